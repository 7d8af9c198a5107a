// Host routes through one gateway or several, whose path flags mark the
// route, against the real coprin6 and coprin4: sent in one batch, where each
// item like the one before but for its prefix takes that item's list and
// first path, they give the replies, routes, flags and listings that the
// same routes give one per batch, each built path by path.
#include <gtest/gtest.h>

#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "rib_scenario_gc.h"
#include "rib_scenario_records.h"

namespace {
using namespace rib_scenario;

constexpr uint8_t kRoutes = 5;
// Path flags that the batch folds into the route's flags.
constexpr uint64_t kPathFlags = (1ull << 43) | (1ull << 23);

class RibBatchShare : public RibRecordScenario {
protected:
    uint8_t plen() const { return afi() == 1 ? 32 : 128; }
    addr prefix(uint8_t i) const
    {
        addr a{};
        if (afi() == 1)
            a.b[0] = 10, a.b[1] = 9, a.b[3] = (uint8_t)(i + 1);
        else
            a.b[0] = 0x20, a.b[1] = 0x01, a.b[2] = 0x0d, a.b[3] = 0xb8, a.b[5] = 9, a.b[15] = (uint8_t)(i + 1);
        return a;
    }
    // With paired metrics, each second item is like the one before and the
    // others differ from it in their path alone.
    uint32_t metric(uint8_t i) const { return paired_metrics_ ? 20u + i / 2u : 20u; }
    bool paired_metrics_ = false;
    uint8_t paths_ = 1;  // each through its own gateway
    std::vector<std::string> send_all(coprin_conn_p c, uint16_t proto, bool one_per_batch)
    {
        std::vector<std::string> v;
        a_.init(buf_, GetParam().table, proto);
        for (uint8_t i = 0; i < kRoutes; i++) {
            EXPECT_EQ(a_.add_route(buf_, prefix(i).b, plen(), 0, 0), 1);
            for (uint8_t k = 0; k < paths_; k++) {
                const addr gw = nexthop(afi(), (uint8_t)(3 + k));
                EXPECT_EQ(a_.add_path(buf_, 0, kPathFlags, gw.b, nullptr, metric(i), 0, 0), 1);
            }
            if (one_per_batch || i + 1 == kRoutes) {
                EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
                for (std::string &r : replies())
                    v.push_back(r);
                a_.init(buf_, GetParam().table, proto);
            }
        }
        return v;
    }
    void delete_all(coprin_conn_p c, uint16_t proto)
    {
        a_.init(buf_, GetParam().table, proto);
        for (uint8_t i = 0; i < kRoutes; i++)
            ASSERT_EQ(a_.add_route(buf_, prefix(i).b, plen(), 0, 1), 1);
        EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    }
    // Each route's record, its flags noted in `flags` first.
    std::vector<std::string> route_records(std::vector<uint32_t> *flags)
    {
        std::vector<std::string> v;
        for (uint8_t i = 0; i < kRoutes; i++)
            v.push_back(
                route_record(prefix(i).b, plen(), [flags](coprin6_edm_route_t &r) { flags->push_back(r.Flags); }));
        return v;
    }
    void batch_as_one_per_batch();
};

void RibBatchShare::batch_as_one_per_batch()
{
    coprin_conn_p c = bind();
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    const std::regex clock("[0-9]{2}:[0-9]{2}:[0-9]{2}");
    auto routes = [&] { return std::regex_replace(plorin("-d -I"), clock, "T"); };

    const std::vector<std::string> batch = send_all(c, st, false);
    ASSERT_EQ(batch.size(), kRoutes);
    std::vector<uint32_t> flags_batch, flags_one;
    const std::vector<std::string> rec_batch = route_records(&flags_batch);
    // Every route has the flags its path gave it, as the first one has.
    ASSERT_EQ(flags_batch.size(), kRoutes);
    for (uint32_t f : flags_batch)
        EXPECT_EQ(f, flags_batch[0]);
    const std::string routes_batch = routes(), lists_batch = plorin("-S -d");
    const coprin6_edm_table_t t1 = table();

    delete_all(c, st);
    ASSERT_EQ(rib_scenario_collect(afi()), 0u);
    const std::vector<std::string> one_by_one = send_all(c, st, true);
    EXPECT_EQ(one_by_one, batch);
    EXPECT_EQ(route_records(&flags_one), rec_batch);
    EXPECT_EQ(flags_one, flags_batch);
    EXPECT_EQ(routes(), routes_batch);
    EXPECT_EQ(plorin("-S -d"), lists_batch);
    const coprin6_edm_table_t t2 = table();
    EXPECT_EQ(t2.current_prefix_count, t1.current_prefix_count);
    EXPECT_EQ(t2.pathlist_stats.num_immutable_pathlists, t1.pathlist_stats.num_immutable_pathlists);
    EXPECT_EQ(t2.pathlist_stats.sum_of_all_refcounts, t1.pathlist_stats.sum_of_all_refcounts);
}

TEST_P(RibBatchShare, MarkedRoutesInOneBatchAsOnePerBatch) { batch_as_one_per_batch(); }

// An item that differs from the one before in its path's metric alone
// builds its own list, in a batch as one per batch.
TEST_P(RibBatchShare, ItemsUnlikeTheOneBeforeInOneBatchAsOnePerBatch)
{
    paired_metrics_ = true;
    batch_as_one_per_batch();
}

// Routes of several paths each, in pairs: an item like the one before
// takes that item's list, and its paths' results and records are that
// item's; the next pair builds its own.
TEST_P(RibBatchShare, RoutesOfSeveralPathsInOneBatchAsOnePerBatch)
{
    paths_ = 3;
    paired_metrics_ = true;
    batch_as_one_per_batch();
}

INSTANTIATE_TEST_SUITE_P(Families, RibBatchShare,
                         ::testing::Values(family{1, "coprin4", 0xE0000000u}, family{2, "coprin6", 0xE0800000u}),
                         [](const auto &i) { return std::string(i.param.prog); });
}  // namespace

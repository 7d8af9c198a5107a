// gRIBI-style entries (a route AFT id of its own on each, paths through
// AFT next hops, some flushing their prefix first) against the real
// coprin6 and coprin4: sent in one batch, where each entry like the one
// before but for its prefix and AFT id takes that entry's list, they give
// the replies, routes, AFT ids, listings and path-list counters that the
// same entries give one per batch, each built path by path.
#include <gtest/gtest.h>

#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "rib_scenario_gc.h"
#include "rib_scenario_records.h"

namespace {
using namespace rib_scenario;

constexpr uint32_t kVrf = 0x60000005;

class RibAftShare : public RibRecordScenario {
protected:
    uint8_t plen() const { return afi() == 1 ? 32 : 128; }
    void prefix(uint8_t i, uint8_t *b) const
    {
        memset(b, 0, 16);
        if (afi() == 1)
            b[0] = 10, b[1] = 7, b[3] = i;
        else
            b[0] = 0x20, b[1] = 0x01, b[2] = 0x0d, b[3] = 0xb8, b[15] = i;
    }
    // Entries 0..3 on group 7 of three next hops, 4..6 on group 8 of two:
    // the batch changes shape midway. Each entry has its own transaction;
    // those of group 7 flush the prefix first, as an add of gRIBI does.
    static uint8_t paths_of(uint8_t i) { return i < 4 ? 3 : 2; }
    static uint64_t group_of(uint8_t i) { return i < 4 ? 7 : 8; }
    static uint64_t txn_of(uint8_t i) { return 1000u + i; }
    void put_entry(coprin_conn_p c, uint8_t i)
    {
        uint8_t p[16];
        prefix(i, p);
        ASSERT_EQ(coprin_batch_buffer_init_route(c, buf_, p, plen()), 1);
        if (group_of(i) == 7) {
            ASSERT_EQ(coprin_batch_buffer_route_set_fields(c, buf_, 0, 0, 0, 0, 1), 1);
        }
        coprin_aft_id a{group_of(i), kVrf, 0, txn_of(i)};
        ASSERT_EQ(coprin_batch_buffer_route_set_aft_id(c, buf_, &a), 1);
        ASSERT_EQ(coprin_batch_buffer_add_route3(c, buf_), 1);
        for (uint8_t k = 0; k < paths_of(i); k++) {
            addr nh = nexthop(afi(), k);
            coprin_batch_path_params prm{};
            prm.entry_flags = 0x04;
            ASSERT_EQ(afi() == 1 ? coprin4_batch_buffer_add_path_init(buf_, nh.b, &prm)
                                 : coprin6_batch_buffer_add_path_init(buf_, nh.b, &prm),
                      1);
            coprin_via_aft_id v{100u + k, kVrf, COPRIN_VIA_AFT_NEXT_HOP, {}};
            ASSERT_EQ(coprin_batch_buffer_path_set_via_aft_id(c, buf_, &v), 1);
            ASSERT_EQ(afi() == 1 ? coprin4_batch_buffer_add_path_done(buf_) : coprin6_batch_buffer_add_path_done(buf_),
                      1);
        }
    }
    static constexpr uint8_t kEntries = 7;
    std::vector<std::string> send_all(coprin_conn_p c, uint16_t proto, bool one_per_batch)
    {
        std::vector<std::string> v;
        a_.init(buf_, GetParam().table, proto);
        for (uint8_t i = 0; i < kEntries; i++) {
            put_entry(c, i);
            if (one_per_batch || i + 1 == kEntries) {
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
        for (uint8_t i = 0; i < kEntries; i++) {
            uint8_t p[16];
            prefix(i, p);
            ASSERT_EQ(a_.add_route(buf_, p, plen(), 0, 1), 1);
        }
        EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    }
    // Entry i's route record; its AFT id is checked.
    std::string route_record(uint8_t i)
    {
        uint8_t p[16];
        prefix(i, p);
        return RibRecordScenario::route_record(p, plen(), [i](coprin6_edm_route_t &r) {
            EXPECT_EQ(r.AFT.AFT_ID, group_of(i)) << int(i);
            EXPECT_EQ(r.AFT.VRF_ID, kVrf) << int(i);
            EXPECT_EQ(r.AFT.TransactionID, txn_of(i)) << int(i);
        });
    }
    std::vector<std::string> route_records()
    {
        std::vector<std::string> v;
        for (uint8_t i = 0; i < kEntries; i++)
            v.push_back(route_record(i));
        return v;
    }
};

TEST_P(RibAftShare, EntriesInOneBatchAsOnePerBatch)
{
    coprin_conn_p c = bind();
    const uint16_t app = reg(c, 20, "", 5);
    ASSERT_NE(app, 0xFFFF);
    const std::regex clock("[0-9]{2}:[0-9]{2}:[0-9]{2}");
    auto routes = [&] { return std::regex_replace(plorin("-d -I"), clock, "T"); };

    const coprin6_edm_table_t t0 = table();
    const std::vector<std::string> batch = send_all(c, app, false);
    const coprin6_edm_table_t t1 = table();
    ASSERT_EQ(batch.size(), kEntries);
    const std::vector<std::string> rec_batch = route_records();
    const std::string routes_batch = routes(), lists_batch = plorin("-S -d");
    ASSERT_NE(routes_batch.find("via"), std::string::npos) << routes_batch;
    EXPECT_EQ(t1.pathlist_stats.num_immutable_pathlists - t0.pathlist_stats.num_immutable_pathlists, 2u);

    delete_all(c, app);
    ASSERT_EQ(rib_scenario_collect(afi()), 0u);
    EXPECT_EQ(routes().find("via"), std::string::npos);
    const coprin6_edm_table_t t2 = table();
    EXPECT_EQ(t2.current_prefix_count, t0.current_prefix_count);

    const std::vector<std::string> one_by_one = send_all(c, app, true);
    const coprin6_edm_table_t t3 = table();
    EXPECT_EQ(one_by_one, batch);
    EXPECT_EQ(route_records(), rec_batch);
    EXPECT_EQ(routes(), routes_batch);
    EXPECT_EQ(plorin("-S -d"), lists_batch);
    EXPECT_EQ(t3.current_prefix_count, t1.current_prefix_count);
    EXPECT_EQ(t3.num_svdlcl_prefix + t3.num_svdrem_prefix, t1.num_svdlcl_prefix + t1.num_svdrem_prefix);
    // Saved and shared as the path by path add counts it.
    auto &a = t1.pathlist_stats, &b = t0.pathlist_stats, &x = t3.pathlist_stats, &y = t2.pathlist_stats;
    EXPECT_EQ(x.num_pathlist_save_ops - y.num_pathlist_save_ops, a.num_pathlist_save_ops - b.num_pathlist_save_ops);
    EXPECT_EQ(x.num_pathlist_clone_ops - y.num_pathlist_clone_ops, a.num_pathlist_clone_ops - b.num_pathlist_clone_ops);
    EXPECT_EQ(x.num_shared_pathlist_search_hit - y.num_shared_pathlist_search_hit,
              a.num_shared_pathlist_search_hit - b.num_shared_pathlist_search_hit);
    EXPECT_EQ(x.num_cumulative_pathlist_creates - y.num_cumulative_pathlist_creates,
              a.num_cumulative_pathlist_creates - b.num_cumulative_pathlist_creates);
    EXPECT_EQ(x.num_immutable_pathlists, a.num_immutable_pathlists);
    EXPECT_EQ(x.sum_of_all_refcounts, a.sum_of_all_refcounts);
}

INSTANTIATE_TEST_SUITE_P(Families, RibAftShare,
                         ::testing::Values(family{1, "coprin4", 0xE0000000u}, family{2, "coprin6", 0xE0800000u}),
                         [](const auto &i) { return std::string(i.param.prog); });
}  // namespace

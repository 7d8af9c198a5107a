// Sequences of route batches with backup paths that once stopped coprin4
// and coprin6, replayed through the real servers: each batch is answered,
// the server goes on serving, and a lookup shows the protection the paths
// are left with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_path.h"
#include "coprin_route.h"
#include "rib_scenario_fixture.h"

namespace {
using namespace rib_scenario;

// One path item: an add (a path id, or a backup protecting the primaries of
// a mask) or a delete. Next hop 0 is an address inside the route's own
// prefix, so the path loops.
struct step {
    uint32_t route;
    bool del;
    uint8_t nh;
    uint16_t path_id;
    uint32_t metric;
    uint64_t protects;
};
using batch = std::vector<step>;
struct sequence {
    const char *name;
    std::vector<batch> batches;
    // (path id, backup id) of route 1's paths after the last batch.
    std::vector<std::pair<uint8_t, uint8_t>> ids;
};

class RibBackupSequence : public RibScenario {
protected:
    bool v4() const { return GetParam().afi == 1; }
    uint8_t plen() const { return v4() ? 24 : 48; }
    addr nh(uint32_t route, uint8_t i) const
    {
        if (i)
            return nexthop(GetParam().afi, i - 1);
        addr a = prefix_of(GetParam().afi, route);
        a.b[v4() ? 3 : 15] = 9;
        return a;
    }
    // Sends one batch: a route item for each run of steps on one route.
    int send(coprin_conn_p c, uint16_t proto, const batch &b)
    {
        a_.init(buf_, GetParam().table, proto);
        uint32_t open = 0;
        for (const step &s : b) {
            if (s.route != open) {
                addr p = prefix_of(GetParam().afi, s.route);
                EXPECT_EQ(a_.add_route(buf_, p.b, plen(), 20, 0), 1);
                open = s.route;
            }
            addr n = nh(s.route, s.nh);
            if (s.del) {
                EXPECT_EQ(a_.delete_path(buf_, n.b, 0, 0), 1);
                continue;
            }
            coprin_batch_path_params prm{};
            bool four = v4();
            EXPECT_EQ(four ? coprin4_batch_buffer_add_path_init(buf_, n.b, &prm)
                           : coprin6_batch_buffer_add_path_init(buf_, n.b, &prm),
                      1);
            EXPECT_EQ(four ? coprin4_batch_buffer_path_set_metrics(buf_, s.metric, 0, s.path_id)
                           : coprin6_batch_buffer_path_set_metrics(buf_, s.metric, 0, s.path_id),
                      1);
            if (s.protects) {
                EXPECT_EQ(four ? coprin4_batch_buffer_backup_add_protected_bitmap(buf_, s.protects, 0, nullptr)
                               : coprin6_batch_buffer_backup_add_protected_bitmap(buf_, s.protects, 0, nullptr),
                          1);
                EXPECT_EQ(four ? coprin4_batch_buffer_add_backup_path_done(buf_)
                               : coprin6_batch_buffer_add_backup_path_done(buf_),
                          1);
            } else {
                EXPECT_EQ(four ? coprin4_batch_buffer_add_path_done(buf_) : coprin6_batch_buffer_add_path_done(buf_),
                          1);
            }
        }
        return a_.send(c, buf_, out_);
    }
    // Every batch answered, then the protection route 1 is left with; the
    // producer goes away and its routes go with it, the server stays.
    void replay(const sequence &seq)
    {
        coprin_conn_p c = bind();
        uint16_t proto = reg(c, 4, seq.name, 20);
        ASSERT_NE(proto, 0xFFFF);
        for (const batch &b : seq.batches)
            EXPECT_GE(send(c, proto, b), 0);
        std::vector<std::pair<uint8_t, uint8_t>> ids;
        ASSERT_TRUE(lookup(c, &ids));
        EXPECT_EQ(ids, seq.ids);
        coprin_unbind(&conns_.back());
        coprin_conn_p d = bind();
        EXPECT_TRUE(tessa_test::wait_for([&] { return !lookup(d, &ids); }));
        EXPECT_TRUE(server_->running());
    }
    // Path ids and backup ids of route 1 as a lookup shows them (pure
    // backups with a server id are left out); false when no route answers.
    bool lookup(coprin_conn_p c, std::vector<std::pair<uint8_t, uint8_t>> *ids)
    {
        ids->clear();
        addr p = prefix_of(GetParam().afi, 1);
        zumet st = 0;
        if (v4()) {
            auto r = std::make_unique<ipv4_routetype>();
            if (coprin4_route_lookup(c, GetParam().table, p.b, plen(), 0, r.get(), &st) != 1)
                return false;
            auto *b = reinterpret_cast<const uint8_t *>(r.get());
            for (uint8_t k = 0; k < b[3]; k++)
                ids->push_back({b[COPRIN4_ROUTE_FIXED_LEN + k * COPRIN4_PATH_SLOT_LEN + 48],
                                b[COPRIN4_ROUTE_FIXED_LEN + k * COPRIN4_PATH_SLOT_LEN + 49]});
        } else {
            auto r = std::make_unique<ipv6_routetype>();
            if (coprin6_route_lookup(c, GetParam().table, p.b, plen(), 0, r.get(), &st) != 1)
                return false;
            auto *b = reinterpret_cast<const uint8_t *>(r.get());
            for (uint8_t k = 0; k < b[3]; k++)
                ids->push_back({b[COPRIN6_ROUTE_FIXED_LEN + k * COPRIN6_PATH_SLOT_LEN + 76],
                                b[COPRIN6_ROUTE_FIXED_LEN + k * COPRIN6_PATH_SLOT_LEN + 77]});
        }
        return true;
    }
};

// Three routes, each with two primaries and a backup of both. In route 1
// the backup has the next hop of primary 1: it is that path, now
// protecting primary 2.
const batch k_three = {
    {1, false, 1, 1, 10, 0}, {1, false, 2, 2, 10, 0}, {1, false, 1, 0, 5, 0x3},
    {2, false, 1, 1, 10, 0}, {2, false, 2, 2, 10, 0}, {2, false, 3, 0, 5, 0x3},
    {3, false, 1, 1, 10, 0}, {3, false, 2, 2, 10, 0}, {3, false, 3, 0, 5, 0x3},
};

// Deleting primary 1 keeps it as a pure backup (id 65); adding it with id 1
// again makes it a primary that still protects primary 2; the next change
// of the route's list found primary 2's backup missing.
const sequence k_backup_given_primary_id_again = {
    "BackupGivenPrimaryIdAgain",
    {k_three, {{1, true, 1, 0, 0, 0}}, {{1, false, 1, 1, 10, 0}}, {{1, false, 3, 3, 10, 0}}},
    {{1, 0}, {2, 1}, {3, 0}}};

// The backup's next hop lies inside the route: the backup goes to loop
// quarantine and primary 1 is left unprotected, not naming it.
const sequence k_backup_quarantined_by_loop = {
    "BackupQuarantinedByLoop",
    {{{1, false, 1, 1, 10, 0}, {1, false, 0, 0, 5, 0x1}}, {{1, false, 2, 2, 10, 0}}},
    {{1, 0}, {2, 0}}};

TEST_P(RibBackupSequence, BackupGivenPrimaryIdAgain) { replay(k_backup_given_primary_id_again); }
TEST_P(RibBackupSequence, BackupQuarantinedByLoop) { replay(k_backup_quarantined_by_loop); }

INSTANTIATE_TEST_SUITE_P(Servers, RibBackupSequence,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });
}  // namespace

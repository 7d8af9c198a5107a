// Best-path order through the real coprin6 and coprin4: for each case two
// or three producers install one prefix with their own distance, metric,
// route flags, priority, cost communities or backup-only paths; the winner
// is read back through a route lookup and through the route listing, and
// deleting it promotes the next.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_route.h"
#include "coprin_route_generic.h"
#include "rib_client_batch_buf.h"
#include "rib_scenario_fixture.h"

namespace {
using namespace rib_scenario;

// One producer's route on the case's prefix, with one primary path (unless
// backup_only) and optionally one backup path protecting it.
struct producer {
    uint16_t distance;
    uint32_t metric;
    uint32_t route_flags = 0;
    uint8_t priority = 0;                // 0: the protocol's default
    std::vector<uint64_t> costs = {};    // cost communities of the primary path
    bool backup_only = false;            // the route's only path is a backup
    std::vector<uint64_t> backup_costs = {};  // a backup path beside the primary, with these
    bool unflagged = false;              // the set does not say it carries a cost community
};

constexpr int kByIds = -2;  // the winner is the producer whose protocol id sorts first

struct best_case {
    const char *name;
    std::vector<producer> producers;
    int winner;  // index into producers, -1 none, kByIds
    int next;    // the winner after the winner's path is deleted; -1 none
};

// A cost community: type 0x43, sub-type 0x01, point of insertion,
// community id, cost.
uint64_t cost(uint8_t poi, uint8_t id, uint32_t c)
{
    return 0x43ull << 56 | 0x01ull << 48 | (uint64_t)poi << 40 | (uint64_t)id << 32 | c;
}

const best_case kCases[] = {
    {"lower distance wins", {{20, 1}, {10, 100}}, 1, 0},
    {"equal distance: lower metric", {{10, 50}, {10, 20}, {10, 30}}, 1, 2},
    {"connected flag breaks a metric tie", {{10, 5}, {10, 5, 0x41}}, 1, 0},
    {"priority does not order routes", {{10, 5, 0, 3}, {20, 5, 0, 12}}, 0, 1},
    {"equal routes: protocol id", {{10, 5}, {10, 5}}, kByIds, -1},
    {"lower cost beats lower distance", {{10, 5, 0, 0, {cost(128, 1, 200)}}, {20, 5, 0, 0, {cost(128, 1, 100)}}}, 1, 0},
    {"lower point of insertion first",
     {{10, 5, 0, 0, {cost(129, 1, 10)}}, {20, 5, 0, 0, {cost(128, 1, 100)}}},
     1,
     0},
    {"lower community id first", {{10, 5, 0, 0, {cost(128, 2, 10)}}, {20, 5, 0, 0, {cost(128, 1, 100)}}}, 1, 0},
    {"lowest cost of a repeated community",
     {{10, 5, 0, 0, {cost(128, 1, 300), cost(128, 1, 50)}}, {20, 5, 0, 0, {cost(128, 1, 100)}}},
     0,
     1},
    {"equal costs fall to distance", {{20, 1, 0, 0, {cost(128, 1, 7)}}, {10, 9, 0, 0, {cost(128, 1, 7)}}}, 1, 0},
    {"cost on one route only: distance", {{20, 5, 0, 0, {cost(128, 1, 1)}}, {10, 5}}, 1, 0},
    {"cost communities of an unflagged set are not read",
     {{10, 5, 0, 0, {cost(128, 1, 200)}, false, {}, true}, {20, 5, 0, 0, {cost(128, 1, 100)}}},
     0,
     1},
    {"other communities are no cost", {{20, 5, 0, 0, {0x0002fde800000064ull}}, {10, 5, 0, 0, {0x0002fde800000001ull}}},
     1,
     0},
    {"a backup path's cost is not read",
     {{20, 5, 0, 0, {}, false, {cost(128, 1, 1)}}, {10, 5, 0, 0, {cost(128, 1, 100)}}},
     1,
     0},
    {"backup-only new prefix is refused", {{10, 5, 0, 0, {}, true}}, -1, -1},
    {"backup-only route beside a primary is refused", {{20, 5}, {10, 5, 0, 0, {}, true}}, 0, -1},
};

class RibBestPath : public RibScenario {
protected:
    bool v4() const { return GetParam().afi == 1; }
    uint8_t plen() const { return v4() ? 24 : 48; }
    void SetUp() override
    {
        RibScenario::SetUp();
        route_.reset(static_cast<coprin_route *>(calloc(1, kRouteSize)));
    }

    // Sends producer k's route of a case; returns the batch result and the
    // first path's result in *path_result.
    int send(coprin_conn_p c, uint16_t proto, const addr &pfx, uint32_t k, const producer &p, int32_t *path_result)
    {
        a_.init(buf_, GetParam().table, proto);
        EXPECT_EQ(coprin_batch_buffer_init_route(c, buf_, pfx.b, plen()), 1);
        EXPECT_EQ(coprin_batch_buffer_route_set_fields(c, buf_, p.distance, p.route_flags, 0, 0, 0), 1);
        if (p.priority)
            rib_batch_open_route_item(buf_)[2] = p.priority;
        EXPECT_EQ(coprin_batch_buffer_add_route3(c, buf_), 1);
        if (!p.backup_only)
            path(c, nexthop(GetParam().afi, k), 1, p.metric, p.costs, false, p.unflagged);
        if (p.backup_only || !p.backup_costs.empty())
            path(c, nexthop(GetParam().afi, 10 + k), 0, p.metric, p.backup_costs, true, false);
        int br = a_.send(c, buf_, out_);
        uint8_t *r = a_.first_route(out_), *pr = r ? a_.first_path(r) : nullptr;
        *path_result = pr ? rib_batch_path_out_result(pr) : -100;
        return br;
    }
    void path(coprin_conn_p c, const addr &nh, uint16_t path_id, uint32_t metric, const std::vector<uint64_t> &comms,
              bool backup, bool unflagged)
    {
        coprin_batch_path_params prm{};
        prm.num_ecomms = (uint32_t)comms.size();
        prm.infosrc_afi = GetParam().afi;
        prm.infosrc = nh.b;
        ASSERT_EQ(coprin_batch_buffer_add_path_init2(c, buf_, nh.b, &prm), 1);
        ASSERT_EQ(coprin_batch_buffer_path_set_metrics(c, buf_, metric, 0, path_id), 1);
        if (!comms.empty()) {
            // Flag bit 0: the set carries a cost community.
            uint16_t flags = 0;
            for (uint64_t v : comms)
                if ((v >> 48) == 0x4301 && !unflagged)
                    flags = 1;
            coprin_batch_ecomm_array ea{(uint16_t)comms.size(), flags, comms.data()};
            ASSERT_EQ(coprin_batch_buffer_path_set_ecomms_array(c, buf_, &ea), 1);
        }
        if (backup) {
            ASSERT_EQ(coprin_batch_buffer_backup_add_protected_bitmap_2(c, buf_, 0x1, 0, nullptr), 1);
            ASSERT_EQ(coprin_batch_buffer_add_backup_path_done(c, buf_), 1);
        } else {
            ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        }
    }
    void del(coprin_conn_p c, uint16_t proto, const addr &pfx, uint32_t k)
    {
        a_.init(buf_, GetParam().table, proto);
        ASSERT_EQ(a_.add_route(buf_, pfx.b, plen(), 0, 0), 1);
        addr nh = nexthop(GetParam().afi, k);
        ASSERT_EQ(a_.delete_path(buf_, nh.b, 0, 0), 1);
        ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    }
    // The active route of the prefix as the lookup shows it; false when none.
    bool lookup(coprin_conn_p c, const addr &pfx)
    {
        zumet st = 0;
        return coprin_route_lookup(c, GetParam().table, pfx.b, plen(), 0, route_.get(), kRouteSize, &st) == 1;
    }
    // The prefix's route as the listing shows it; false when not listed.
    bool listed(coprin_conn_p c, const addr &pfx)
    {
        addr zero{};
        uint8_t flag = 0, *reply = nullptr;
        uint32_t count = 64;
        EXPECT_EQ(coprin_get_routes(c, GetParam().table, "", "", zero.b, 0, nullptr, 0, &flag, &count, 0, &reply), 0u);
        coprin_get_route_iter it{};
        int present = 0;
        bool found = false;
        for (zumet z = coprin_get_route_get_first_route(c, reply, &it, &present, route_.get(), kRouteSize);
             z == 0 && present && !found;
             z = coprin_get_route_get_next_route(c, &it, &present, route_.get(), kRouteSize))
            found = route_->prefix_len == plen() && memcmp(route_->prefix, pfx.b, v4() ? 4 : 16) == 0;
        free(reply);
        return found;
    }
    // The route read back names the expected producer, next hop, metric
    // and priority.
    void expect_winner(const char *how, uint16_t proto, uint32_t k, const producer &p)
    {
        SCOPED_TRACE(how);
        EXPECT_EQ(route_->source, proto);
        EXPECT_EQ(route_->distance, p.distance);
        EXPECT_EQ(route_->metric, p.metric);
        if (p.priority) {
            EXPECT_EQ(route_->priority, p.priority);
        }
        ASSERT_GE(route_->path_count, 1);
        addr nh = nexthop(GetParam().afi, k);
        EXPECT_EQ(memcmp(route_->paths[0].nh_address, nh.b, v4() ? 4 : 16), 0);
    }

    static constexpr size_t kRouteSize = COPRIN_ROUTE_SIZE(4);
    struct freer {
        void operator()(void *p) const { free(p); }
    };
    std::unique_ptr<coprin_route, freer> route_;
};

// The producer whose protocol id sorts first: each id as two bytes, the
// low-order byte first.
uint32_t first_by_id(const std::vector<uint16_t> &ids)
{
    uint32_t best = 0;
    for (uint32_t k = 1; k < ids.size(); k++) {
        uint16_t a = ids[k], b = ids[best];
        if ((a & 0xFF) < (b & 0xFF) || ((a & 0xFF) == (b & 0xFF) && (a >> 8) < (b >> 8)))
            best = k;
    }
    return best;
}

TEST_P(RibBestPath, TableOfCases)
{
    coprin_conn_p c = bind();
    const uint8_t names[] = {3, 4, 7};
    std::vector<uint16_t> protos;
    for (uint8_t n : names) {
        protos.push_back(reg(c, n, "", 100));
        ASSERT_NE(protos.back(), 0xFFFF);
    }
    uint32_t i = 0;
    for (const best_case &bc : kCases) {
        SCOPED_TRACE(bc.name);
        const addr pfx = prefix_of(GetParam().afi, ++i);
        for (uint32_t k = 0; k < bc.producers.size(); k++) {
            const producer &p = bc.producers[k];
            int32_t rr = 0;
            int br = send(c, protos[k], pfx, k, p, &rr);
            if (!p.backup_only) {
                EXPECT_TRUE(br == BATCH_ALL_ACTIVE || br == BATCH_SOME_BACKUP) << k << " " << br;
                continue;
            }
            // A route of backups alone is refused as an invalid parameter
            // and said to be, never answered as installed.
            EXPECT_EQ(br, BATCH_SOME_ERR) << k;
            EXPECT_EQ(rr, -3) << k;
        }
        std::vector<uint16_t> ids(protos.begin(), protos.begin() + (long)bc.producers.size());
        const int w = bc.winner == kByIds ? (int)first_by_id(ids) : bc.winner;
        if (w < 0) {
            EXPECT_FALSE(lookup(c, pfx));
            EXPECT_FALSE(listed(c, pfx));
            continue;
        }
        ASSERT_TRUE(lookup(c, pfx));
        expect_winner("lookup", protos[w], w, bc.producers[w]);
        ASSERT_TRUE(listed(c, pfx));
        expect_winner("listing", protos[w], w, bc.producers[w]);

        // The winner's path goes: the next route takes the prefix.
        del(c, protos[w], pfx, w);
        if (bc.next < 0 && bc.winner != kByIds) {
            EXPECT_FALSE(lookup(c, pfx));
            EXPECT_FALSE(listed(c, pfx));
            continue;
        }
        const int n = bc.winner == kByIds ? 1 - w : bc.next;
        ASSERT_TRUE(lookup(c, pfx));
        expect_winner("lookup after delete", protos[n], n, bc.producers[n]);
        ASSERT_TRUE(listed(c, pfx));
        expect_winner("listing after delete", protos[n], n, bc.producers[n]);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RibBestPath,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });
}  // namespace

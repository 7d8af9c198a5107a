// Explicit deletes of route items against the real coprin6 and coprin4:
// route state, batch result, what stays in the table, and the producer's
// explicit-delete counters read back through the data store.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "bag.h"
#include "coprin.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "coprin_batch.h"
#include "coprin_client.h"
#include "dravo.h"
#include "rib_client_batch_buf.h"
#include "rib_scenario_show.h"
#include "tessa_test.h"

namespace {
using namespace rib_scenario;

class RibExplicitDelete : public RibShowScenario {
protected:
    // 10.<i>.0.0/16 or 2001:db8:0:<i>::/64
    uint8_t prefix(uint8_t i, uint8_t *b) const
    {
        memset(b, 0, 16);
        if (GetParam().afi == 1) {
            b[0] = 10;
            b[1] = i;
            return 16;
        }
        b[0] = 0x20, b[1] = 0x01, b[2] = 0x0d, b[3] = 0xb8, b[7] = i;
        return 64;
    }
    // One route with one path; its path result (3: the sender's route is
    // active, 1: another's is).
    int32_t add(coprin_conn_p c, uint16_t proto, uint8_t i)
    {
        uint8_t p[16], nh[16] = {};
        uint8_t len = prefix(i, p);
        nh[0] = GetParam().afi == 1 ? 192 : 0xfe;
        nh[1] = GetParam().afi == 1 ? 0 : 0x80;
        nh[15] = 1;
        nh[3] = GetParam().afi == 1 ? 1 : 0;
        a_.init(buf_, GetParam().table, proto);
        EXPECT_EQ(a_.add_route(buf_, p, len, 0, 0), 1);
        EXPECT_EQ(a_.add_path(buf_, 0, 0, nh, nullptr, 0, 0, 0), 1);
        EXPECT_GE(a_.send(c, buf_, out_), 0);
        uint8_t *r = a_.first_route(out_);
        uint8_t *pp = r ? a_.first_path(r) : nullptr;
        return pp ? rib_batch_path_out_result(pp) : -100;
    }
    // A route item without paths asking to delete the route and then its
    // paths explicitly; the batch result and the route's state.
    int explicit_delete(coprin_conn_p c, uint16_t proto, uint8_t i, uint16_t distance, int32_t *state)
    {
        uint8_t p[16];
        uint8_t len = prefix(i, p);
        a_.init(buf_, GetParam().table, proto);
        EXPECT_EQ(a_.add_route(buf_, p, len, distance, 1), 1);
        uint8_t *item = rib_batch_open_route_item(buf_);
        EXPECT_NE(item, nullptr);
        if (item)
            item[32] |= 0x04;  // explicit delete, wire bit 2 of the flag byte
        int br = a_.send(c, buf_, out_);
        uint8_t *r = a_.first_route(out_);
        *state = r ? rib_batch_route_out_result(r) : -100;
        return br;
    }
    // The producer's route-operation counters of the table.
    void counters(coprin_conn_p c, uint32_t *created, uint32_t *ignored, uint32_t *invalid)
    {
        char path[96];
        snprintf(path, sizeof path, "client/%u/stats/table/0x%x/proto/", (unsigned)coprin_get_my_client_id(c),
                 GetParam().table);
        std::map<std::string, std::string> protos;
        ASSERT_EQ(datalist(path, &protos), 0u) << path;
        ASSERT_EQ(protos.size(), 1u) << path;  // the producer's one protocol
        const std::string &rec = protos.begin()->second;
        coprin6_edm_client_proto_stats_summary_t ps{};
        const bag_desc_t *d = GetParam().afi == 1 ? &coprin4_edm_client_proto_stats_summary_bag
                                                  : &coprin6_edm_client_proto_stats_summary_bag;
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &ps, d), 0);
        ASSERT_NE(ps.route_op_stats, nullptr);
        *created = ps.route_op_stats->explicit_del_created;
        *ignored = ps.route_op_stats->explicit_del_ignored;
        *invalid = ps.route_op_stats->invalid_parameter;
        bag_free_indirections(&ps, d);
    }
};

// What the prefix holds before the explicit delete.
enum class holder { none, own, better_other, worse_other };

TEST_P(RibExplicitDelete, StatesResultsAndCounters)
{
    coprin_conn_p c = bind(), other = bind(), prober = bind();
    const uint16_t ospf = reg(c, 7, "", 110), bgp = reg(other, 4, "", 20), st = reg(prober, 3, "", 250);
    ASSERT_NE(ospf, 0xFFFF);
    ASSERT_NE(bgp, 0xFFFF);
    ASSERT_NE(st, 0xFFFF);
    struct tc {
        const char *name;
        holder before;
        uint16_t distance;
        int batch;
        int32_t state;
        uint32_t created, ignored, invalid;  // counted by this case
        int32_t probe;                        // the prober's path result afterwards
    } cases[] = {
        // Nothing there: the route is made and withdrawn again.
        {"empty prefix", holder::none, 0, 6, 4, 1, 0, 0, 3},
        // A better route of another protocol stays first: not forwarded.
        {"other protocol first", holder::better_other, 0, BATCH_SOME_BACKUP_EXPLICIT_DELETE,
         BATCH_ROUTE_EXPLICIT_DELETE_BACKUP, 0, 1, 0, 1},
        // The producer's own route goes with the whole-route delete.
        {"own route", holder::own, 0, 6, 4, 0, 1, 0, 3},
        // Own route gone, a worse route of another protocol takes over.
        {"worse other protocol", holder::worse_other, 0, BATCH_SOME_BACKUP_EXPLICIT_DELETE,
         BATCH_ROUTE_EXPLICIT_DELETE_BACKUP, 0, 1, 0, 3},
        // The route cannot be made: refused, nothing changes.
        {"distance out of range", holder::none, 300, 1, 1, 0, 0, 1, 3},
    };
    uint32_t created = 0, ignored = 0, invalid = 0;
    uint8_t i = 1;
    for (const tc &t : cases) {
        SCOPED_TRACE(t.name);
        if (t.before == holder::own || t.before == holder::worse_other) {
            ASSERT_EQ(add(c, ospf, i), 3);
        }
        if (t.before == holder::better_other) {
            ASSERT_EQ(add(other, bgp, i), 3);
        }
        if (t.before == holder::worse_other) {
            ASSERT_EQ(add(prober, st, i), 1);
        }
        int32_t state = 0;
        EXPECT_EQ(explicit_delete(c, ospf, i, t.distance, &state), t.batch);
        EXPECT_EQ(state, t.state);
        created += t.created;
        ignored += t.ignored;
        invalid += t.invalid;
        uint32_t cr = 0, ig = 0, inv = 0;
        counters(c, &cr, &ig, &inv);
        EXPECT_EQ(cr, created);
        EXPECT_EQ(ig, ignored);
        EXPECT_EQ(inv, invalid);
        // No route of the producer is left on the prefix.
        EXPECT_EQ(add(prober, st, i), t.probe);
        i++;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, RibExplicitDelete,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace

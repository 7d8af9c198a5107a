// Redistribution class of a route head from its first route, its current
// class and the next hops that depend on it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <arpa/inet.h>
#include <string.h>

#include "rib_aft.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_gc.h"
#include "rib_proto.h"
#include "rib_route_ops.h"
#include "rib_route_redist_prio.h"
#include "rib_test_db.h"

namespace {
struct prio_case {
    const char *name;
    bool route;           // the head has a first route
    bool paths;           // that route has paths
    uint8_t p;            // its priority
    uint8_t c;            // the head's current class
    uint32_t local_nhs;   // local next hops through the head
    uint32_t tracked;     // next-hop entries that depend on the head
    uint32_t xtbl;        // other tables' next-hop entries through it
    bool held_before;
    uint8_t want;
    bool held_after;
};

TEST(RibRedistPrio, DeriveClass)
{
    const prio_case cases[] = {
        {"no route", false, false, 0, 10, 0, 0, 0, false, 10, false},
        {"no route, tracked next hops", false, false, 0, 10, 0, 1, 0, false, 3, false},
        {"no route, local next hops only", false, false, 0, 10, 1, 0, 0, false, 10, false},
        {"route without paths, tracked next hops", true, false, 7, 10, 0, 1, 0, false, 3, false},
        {"producer priority", true, true, 4, 10, 0, 0, 0, false, 4, false},
        {"unset priority is the default", true, true, 0, 10, 0, 0, 0, false, 10, false},
        {"recursive saved for removal is held", true, true, 12, 10, 0, 0, 0, false, 11, true},
        {"held head stays held", true, true, 12, 11, 0, 0, 0, true, 11, true},
        {"held head with local next hops goes to 10", true, true, 12, 11, 1, 0, 0, true, 10, false},
        {"held head gets a real priority", true, true, 5, 11, 0, 0, 0, true, 5, false},
        {"class 12 stays 12", true, true, 12, 12, 0, 0, 0, false, 12, false},
        {"recursive with other tables' next hops goes to 10", true, true, 12, 10, 0, 0, 1, false, 10, false},
        {"held head with other tables' next hops goes to 10", true, true, 12, 11, 0, 0, 1, true, 10, false},
        {"class 12 with other tables' next hops goes to 10", true, true, 12, 12, 0, 0, 1, false, 10, false},
        {"route without paths on a held head", true, false, 12, 11, 0, 0, 0, true, 10, false},
        {"route without paths, recursive", true, false, 12, 10, 0, 0, 0, false, 11, true},
        {"route without paths keeps its priority", true, false, 7, 10, 0, 0, 0, false, 7, false},
    };
    rib_db_t db{};
    db.tableid = 0xE0800000u;
    for (const auto &k : cases) {
        rib_route_head_t h{};
        rib_route_proto_t r{};
        auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t)));
        pl->count = k.paths ? 1 : 0;
        r.pl = pl;
        r.priority = k.p;
        h.routes = k.route ? &r : nullptr;
        h.redist_prio = k.c;
        h.num_local_nexthops = k.local_nhs;
        h.nexthop_list.count = k.tracked;
        rib_dtl_queue_t xtbl{};
        xtbl.count = k.xtbl;
        h.xtbl_nexthop_list = k.xtbl ? &xtbl : nullptr;
        if (k.held_before)
            h.flags |= RIB_HEAD_FLAG_HELD_RECURSIVE;
        EXPECT_EQ(rib_derive_updated_redist_priority(&db, &h), k.want) << k.name;
        EXPECT_EQ((h.flags & RIB_HEAD_FLAG_HELD_RECURSIVE) != 0, k.held_after) << k.name;
        free(pl);
    }
}

TEST(RibRedistPrio, LoweredDownloadPriorityIsMarked)
{
    rib_db_t db{};
    db.tableid = 0xE0800000u;  // a default table: class 10 downloads at 4
    rib_route_head_t h{};
    rib_route_proto_t r{};
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t)));
    pl->count = 1;
    r.pl = pl;
    r.priority = 3;
    h.routes = &r;
    h.redist_prio = 10;
    EXPECT_EQ(rib_derive_updated_redist_priority(&db, &h), 3);
    EXPECT_TRUE(h.flags & RIB_HEAD_FLAG_PRIO_LOWERED);
    h.flags = 0;
    h.redist_prio = 3;
    r.priority = 9;
    EXPECT_EQ(rib_derive_updated_redist_priority(&db, &h), 9);
    EXPECT_FALSE(h.flags & RIB_HEAD_FLAG_PRIO_LOWERED);
    free(pl);
}

// The update made again at once only moves the version, as the full update
// would; a head that is not its queue's tail, or whose class would change,
// is left to the full update untouched.
TEST(RibRedistPrio, UpdateAgainMovesOnlyTheVersion)
{
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t)));
    pl->count = 1;
    struct table {
        rib_db_t db{};
        rib_route_head_t before{}, h{};
        rib_route_proto_t r{};
    } full, again;
    for (table *t : {&full, &again}) {
        t->db.tableid = 0xE0800000u;
        t->r.pl = pl;
        t->r.priority = 4;
        t->before.routes = t->h.routes = &t->r;
        rib_db_update_route(&t->db, &t->before, rib_derive_updated_redist_priority(&t->db, &t->before));
        rib_db_update_route(&t->db, &t->h, rib_derive_updated_redist_priority(&t->db, &t->h));
    }
    rib_db_update_route(&full.db, &full.h, rib_derive_updated_redist_priority(&full.db, &full.h));
    ASSERT_TRUE(rib_db_update_route_again(&again.db, &again.h));
    EXPECT_EQ(again.h.version, full.h.version);
    EXPECT_EQ(again.db.table_version, full.db.table_version);
    EXPECT_EQ(again.h.change_count, full.h.change_count);
    EXPECT_EQ(again.h.flags, full.h.flags);
    EXPECT_EQ(again.h.redist_prio, full.h.redist_prio);
    EXPECT_EQ(again.db.changeq[4].tail, &again.h.link);
    EXPECT_EQ(again.h.link.prev, &again.before.link);
    EXPECT_EQ(again.db.changeq[4].count, 2u);
    // Not the tail: refused, nothing moved.
    const uint64_t v = again.db.table_version;
    EXPECT_FALSE(rib_db_update_route_again(&again.db, &again.before));
    EXPECT_EQ(again.db.table_version, v);
    // Its class would change: refused too.
    again.r.priority = 5;
    EXPECT_FALSE(rib_db_update_route_again(&again.db, &again.h));
    EXPECT_EQ(again.db.table_version, v);
    free(pl);
}

// Heads re-queued by route add, AFT ids, labels, loops and collection take
// the derived class, not their first route's priority: a recursive route
// saved for removal (priority 12) that displaces a route of class 5 is held
// in class 11, and an AFT id change alone keeps it there.
class RibRedistPrioDb : public rib_test::RibDbTest {
protected:
    rib_proto_t *proto(const char *name)
    {
        rib_protoid_td id = rib_proto_create(&db_->protos, name, "", rib_test::kTable);
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db_->protos, id, &p), 0u);
        return p;
    }
    int add(rib_proto_t *p, const rib_test::pfx &x, uint32_t distance, uint8_t priority)
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = distance;
        a.route.priority = priority;
        inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
        rib_client_proto_t cp{};
        cp.distance = 7;
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        zumet err;
        return rib_server_route_add(db_, p, 1, &cp, &a, &h, nullptr, nullptr, &err);
    }
};

TEST_F(RibRedistPrioDb, HeadsKeepTheDerivedClass)
{
    rib_proto_t *st = proto("static"), *bgp = proto("bgp");
    const rib_test::pfx held = rib_test::v6("2001:db8:1::", 48), fresh = rib_test::v6("2001:db8:2::", 48);
    // A new head starts in its route's class.
    ASSERT_EQ(add(bgp, fresh, 20, 12), 2);
    EXPECT_EQ(rib_server_db_lookup_exact_head(db_, fresh.b, fresh.len)->redist_prio, 12);
    ASSERT_EQ(add(st, held, 200, 5), 2);
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, held.b, held.len);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->redist_prio, 5);
    ASSERT_EQ(add(bgp, held, 20, 12), 2);
    EXPECT_EQ(h->redist_prio, 11);
    EXPECT_TRUE(h->flags & RIB_HEAD_FLAG_HELD_RECURSIVE);
    // Only the AFT id block changes (another transaction): re-queued, still
    // held.
    uint8_t set[28] = {18, 0};
    uint16_t len = 24;
    memcpy(set + 2, &len, 2);
    set[4] = 7;
    set[20] = 1;  // the transaction id
    rib_route_proto_t *r = rib_route_head_find_proto(h, bgp->protoid, 1);
    ASSERT_EQ(h->routes, r);
    const uint64_t version = h->version;
    rib_aft_route_item(db_, h, r, set, sizeof set, 1);
    EXPECT_GT(h->version, version);
    EXPECT_EQ(h->redist_prio, 11);
    EXPECT_TRUE(h->flags & RIB_HEAD_FLAG_HELD_RECURSIVE);
}

// The table counts the per-protocol routes on its protocols' queues.
TEST_F(RibRedistPrioDb, TableCountsItsRoutes)
{
    rib_proto_t *st = proto("static"), *bgp = proto("bgp");
    const rib_test::pfx a = rib_test::v6("2001:db8:1::", 48), b = rib_test::v6("2001:db8:2::", 48);
    ASSERT_EQ(add(st, a, 200, 9), 2);
    ASSERT_EQ(add(bgp, a, 20, 12), 2);
    ASSERT_EQ(add(bgp, b, 20, 12), 2);
    EXPECT_EQ(db_->route_counter.count, 3u);
    EXPECT_EQ(db_->route_counter.bytes, 3 * sizeof(rib_route_proto_t));
    rib_server_route_mod_args d;
    rib_server_route_mod_args_init(&d, a.b, a.len);
    uint32_t n = 0;
    zumet err;
    EXPECT_EQ(rib_server_route_delete(db_, bgp, 1, &d, nullptr, &n, &err), 2);
    // The deleted route stays on its queue until collection frees it.
    EXPECT_EQ(db_->route_counter.count, 3u);
    EXPECT_EQ(rib_gc_proto(db_, bgp), 0);
    EXPECT_EQ(db_->route_counter.count, 2u);
    EXPECT_EQ(db_->route_counter.bytes, 2 * sizeof(rib_route_proto_t));
}
}  // namespace

// Route database through route add and delete: best-path order, shared
// path lists, ECMP and backup limits, backup ids, prefix limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <memory>

#include "bgp_extcomm.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_test_db.h"
#include "rib_test_trace.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_opaque_db.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_route_proto_path.h"
#include "rib_srv6_replica.h"
#include "rib_ti.h"
#include "imc_client.h"
#include "plat_root.h"
#include "srv6_util.h"
#include "tessa_test.h"

namespace {
using namespace rib_test;

class RibRoute : public RibDbTest {
protected:
    rib_proto_t *proto(const char *name, const char *inst = "")
    {
        rib_protoid_td id = rib_proto_create(&db_->protos, name, inst, kTable);
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db_->protos, id, &p), 0u);
        return p;
    }
    struct path_spec {
        const char *nh = "fe80::1";
        uint32_t metric = 0;
        uint16_t path_id = 0;
        uint64_t protects = 0;
        uint64_t flags = 0;
        std::vector<uint64_t> ecomm;
        const char *src = nullptr;  // information source
        uint32_t ifh = 0;
    };
    int add(rib_proto_t *p, uint16_t client, const pfx &x, uint32_t distance, const path_spec &ps, zumet *err,
            uint32_t route_flags = 0, rib_server_route_history *hist = nullptr)
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = distance;
        a.route.route_flags = route_flags;
        inet_pton(AF_INET6, ps.nh, a.path.path.nh);
        a.path.path.metric = ps.metric;
        a.path.path.path_id = ps.path_id;
        a.path.path.client_flags = path_args_of((uint32_t)ps.flags);
        a.path.path.ifh = ps.ifh;
        if (ps.src) {
            inet_pton(AF_INET6, ps.src, a.path.path.infosrc);
            a.path.path.infosrc_af = 2;
        }
        a.path.protected_bm.words[0] = ps.protects;
        a.path.has_protected = ps.protects != 0;
        std::vector<uint8_t> attr;
        if (!ps.ecomm.empty()) {
            uint16_t n = (uint16_t)ps.ecomm.size(), vlen = (uint16_t)(4 + 8 * n);
            attr.resize(4 + vlen);
            attr[0] = 1;
            memcpy(&attr[2], &vlen, 2);
            memcpy(&attr[4], &n, 2);
            // As a producer writes the set: its values as given, flag bit 0
            // when one is a cost community.
            uint16_t flags = 0;
            for (uint64_t v : ps.ecomm)
                if ((v >> 48) == 0x4301)
                    flags = 1;
            memcpy(&attr[6], &flags, 2);
            memcpy(&attr[8], ps.ecomm.data(), 8u * n);
            a.path.path.attr = attr.data();
            a.path.path.attr_len = (uint16_t)attr.size();
        }
        rib_client_proto_t cp{};
        cp.distance = 7;
        cp.reg_flags = 0x100;  // no out-of-sync tracking: this client protocol has no client
        rib_server_route_history h{};
        return rib_server_route_add(db_, p, client, &cp, &a, hist ? hist : &h, nullptr, nullptr, err);
    }
    int del(rib_proto_t *p, uint16_t client, const pfx &x, const char *nh, zumet *err, uint64_t protects = 0)
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        if (nh)
            inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.protected_bm.words[0] = protects;
        a.path.has_protected = protects != 0;
        uint32_t n;
        return rib_server_route_delete(db_, p, client, &a, nullptr, &n, err);
    }
    rib_route_head_t *head(const pfx &x) { return rib_server_db_lookup_exact_route(db_, x.b, x.len); }
};
}  // namespace

TEST_F(RibRoute, IdsCompareLowByteFirst)
{
    EXPECT_LT(rib_route_ids_compare(0x0201, 0x0102, 0, 0), 0);
    EXPECT_GT(rib_route_ids_compare(0x0102, 0x0201, 0, 0), 0);
    EXPECT_LT(rib_route_ids_compare(1, 1, 0x0100, 0x0001), 0);
    EXPECT_EQ(rib_route_ids_compare(3, 3, 4, 4), 0);
}

// Two producers on one prefix: which route is active.
TEST_F(RibRoute, BestPathTable)
{
    rib_proto_t *a = proto("static"), *b = proto("bgp");
    struct tc {
        const char *name;
        uint32_t da, db;
        uint32_t ma, mb;
        uint32_t fa, fb;
        std::vector<uint64_t> ca, cb;
        bool a_wins;
    } cases[] = {
        {"lower distance", 1, 20, 0, 0, 0, 0, {}, {}, true},
        {"higher distance", 200, 20, 0, 0, 0, 0, {}, {}, false},
        {"metric decides on equal distance", 20, 20, 5, 3, 0, 0, {}, {}, false},
        {"connected flag decides", 20, 20, 3, 3, 0, 1, {}, {}, false},
        {"cost community before distance",
         200, 20, 0, 0, 0, 0, {bgp_extcomm_cost_make(128, 1, 5)}, {bgp_extcomm_cost_make(128, 1, 50)}, true},
        {"cost only when both carry one", 200, 20, 0, 0, 0, 0, {bgp_extcomm_cost_make(128, 1, 5)}, {}, false},
        {"ids decide last", 20, 20, 3, 3, 0, 0, {}, {}, a->protoid < b->protoid},
    };
    int i = 0;
    for (auto &c : cases) {
        pfx x = v6("2001:db8::", 64);
        x.b[4] = (uint8_t)i++;
        zumet err;
        path_spec pa, pb;
        pa.metric = c.ma;
        pa.ecomm = c.ca;
        pb.nh = "fe80::2";
        pb.metric = c.mb;
        pb.ecomm = c.cb;
        ASSERT_EQ(add(a, 1, x, c.da, pa, &err, c.fa), 2) << c.name;
        int r = add(b, 2, x, c.db, pb, &err, c.fb);
        EXPECT_EQ(r, c.a_wins ? 3 : 2) << c.name;
        rib_route_head_t *h = head(x);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->routes->protoid, c.a_wins ? a->protoid : b->protoid) << c.name;
        // Deleting the best route promotes the other.
        uint16_t best_proto = h->routes->protoid;
        EXPECT_EQ(del(best_proto == a->protoid ? a : b, best_proto == a->protoid ? 1 : 2, x, nullptr, &err), 2);
        h = head(x);
        ASSERT_NE(h, nullptr);
        EXPECT_NE(h->routes->protoid, best_proto) << c.name;
        // The deleted route stays, last, until collection.
        ASSERT_NE(h->routes->next, nullptr) << c.name;
        EXPECT_EQ(h->routes->next->protoid, best_proto) << c.name;
        EXPECT_FALSE(rib_route_proto_has_paths(h->routes->next)) << c.name;
        EXPECT_EQ(h->routes->next->next, nullptr) << c.name;
    }
}

TEST_F(RibRoute, DistanceRulesAndNoChange)
{
    rib_proto_t *p = proto("static");
    zumet err;
    pfx x = v6("2001:db8:1::", 48);
    EXPECT_EQ(add(p, 1, x, 256, {}, &err), -3);
    EXPECT_EQ(err, 22u);
    EXPECT_EQ(add(p, 1, x, 0, {}, &err), 2);
    EXPECT_EQ(head(x)->routes->distance, 7);  // the client protocol's default
    uint64_t v = head(x)->version;
    EXPECT_EQ(add(p, 1, x, 0, {}, &err), 4);
    EXPECT_EQ(head(x)->version, v);
    EXPECT_EQ(add(p, 1, x, 255, {}, &err), 2);
    EXPECT_GT(head(x)->version, v);
}

TEST_F(RibRoute, IdenticalPathListsStoredOnce)
{
    rib_proto_t *p = proto("static");
    zumet err;
    pfx x = v6("2001:db8:a::", 48), y = v6("2001:db8:b::", 48);
    ASSERT_EQ(add(p, 1, x, 1, {}, &err), 2);
    ASSERT_EQ(add(p, 1, y, 1, {}, &err), 2);
    rib_pathlist_t *pl = head(x)->routes->pl;
    EXPECT_EQ(head(y)->routes->pl, pl);
    EXPECT_EQ(rib_pathlist_shared_users(pl), 2u);
    EXPECT_EQ(rib_pathlist_shared_db_count(db_), 1u);
    // A second path on one prefix gives it its own list; the old one keeps
    // one user.
    path_spec two;
    two.nh = "fe80::9";
    ASSERT_EQ(add(p, 1, x, 1, two, &err), 2);
    EXPECT_NE(head(x)->routes->pl, pl);
    EXPECT_EQ(rib_pathlist_shared_users(pl), 1u);
    EXPECT_EQ(rib_pathlist_shared_db_count(db_), 2u);
    // The last user's delete clones the list, which goes at once (the
    // saved mutable lists of the adds wait for the sweep).
    rib_pathlist_shared_db_sweep_del_list(db_);
    ASSERT_EQ(del(p, 1, y, nullptr, &err), 2);
    EXPECT_EQ(rib_pathlist_shared_db_count(db_), 1u);
    EXPECT_TRUE(db_->pathlist_db->del_list.empty());
    rib_pathlist_shared_db_sweep_del_list(db_);
    EXPECT_TRUE(db_->pathlist_db->del_list.empty());
    EXPECT_EQ(head(y), nullptr);
}

TEST_F(RibRoute, EcmpAndBackupLimits)
{
    rib_proto_t *p = proto("static");
    db_->max_ecmp_paths = 4;
    db_->max_backup_paths = 2;
    zumet err;
    pfx x = v6("2001:db8:c::", 48);
    const char *nhs[] = {"fe80::1", "fe80::2", "fe80::3", "fe80::4", "fe80::5"};
    for (int i = 0; i < 4; i++) {
        path_spec ps;
        ps.nh = nhs[i];
        ps.path_id = (uint16_t)(i + 1);
        EXPECT_EQ(add(p, 1, x, 1, ps, &err), 2) << i;
    }
    path_spec fifth;
    fifth.nh = nhs[4];
    EXPECT_EQ(add(p, 1, x, 1, fifth, &err), -4);
    // Pure backups take server ids 65, 66 up to the backup limit.
    const char *bk[] = {"fe80::b1", "fe80::b2", "fe80::b3"};
    for (int i = 0; i < 3; i++) {
        path_spec ps;
        ps.nh = bk[i];
        ps.protects = 1ull << i;
        EXPECT_EQ(add(p, 1, x, 1, ps, &err), i < 2 ? 2 : -4) << i;
    }
    rib_route_proto_t *r = head(x)->routes;
    EXPECT_EQ(rib_route_proto_num_paths(r), 6u);
    ASSERT_NE(r->backup_bitmap, nullptr);
    EXPECT_EQ(lbitmap_count(r->backup_bitmap), 2u);
    EXPECT_EQ(r->pl->paths[4].path_id, 65);
    EXPECT_EQ(r->pl->paths[0].backup_id, 65);
    EXPECT_EQ(r->pl->paths[1].backup_id, 66);
    // Client path ids above 64 are the server's.
    path_spec bad;
    bad.nh = "fe80::77";
    bad.path_id = 65;
    EXPECT_EQ(add(p, 1, x, 1, bad, &err), -3);
    // Deleting the protected primary leaves an idle backup, which goes too.
    EXPECT_EQ(del(p, 1, x, nhs[0], &err), 2);
    r = head(x)->routes;
    EXPECT_EQ(rib_route_proto_num_paths(r), 4u);
    EXPECT_EQ(lbitmap_count(r->backup_bitmap), 1u);
    EXPECT_EQ(del(p, 1, x, nhs[1], &err), 2);
    EXPECT_EQ(head(x)->routes->backup_bitmap, nullptr);
}

// A list holds at most the table's maximum paths, even where the ECMP and
// backup limits together would allow more.
TEST_F(RibRoute, PathListLimit)
{
    rib_proto_t *p = proto("static");
    const uint16_t saved = db_->max_paths;
    db_->max_ecmp_paths = 4;
    db_->max_backup_paths = 2;
    db_->max_paths = 5;
    zumet err;
    pfx x = v6("2001:db8:c::", 48);
    const char *nhs[] = {"fe80::1", "fe80::2", "fe80::3", "fe80::4", "fe80::b1", "fe80::b2"};
    for (int i = 0; i < 6; i++) {
        path_spec ps;
        ps.nh = nhs[i];
        if (i < 4)
            ps.path_id = (uint16_t)(i + 1);
        else
            ps.protects = 1ull << (i - 4);
        EXPECT_EQ(add(p, 1, x, 1, ps, &err), i < 5 ? 2 : -4) << i;
    }
    rib_route_proto_t *r = head(x)->routes;
    EXPECT_EQ(rib_route_proto_num_paths(r), 5u);
    ASSERT_NE(r->backup_bitmap, nullptr);
    EXPECT_EQ(lbitmap_count(r->backup_bitmap), 1u);  // the refused backup took no id
    EXPECT_EQ(r->pl->paths[1].backup_id, 0);
    db_->max_paths = saved;
}

// A route whose paths are all backups protects nothing: on a new prefix
// nothing is made, refused with the allocation error and logged; on an existing head
// 0xa2d28000 is both result and error.
TEST_F(RibRoute, BackupOnlyRoutesAreRefused)
{
    rib_proto_t *p = proto("static"), *q = proto("bgp");
    zumet err;
    pfx x = v6("2001:db8:d::", 48);
    path_spec b;
    b.protects = 1;
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_ROUTING, true);
    rib_test::trace_buffers();
    const size_t traced = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c8)).size();
    EXPECT_EQ(add(p, 1, x, 1, b, &err), -3);
    rib_debug_set(RIB_DEBUG_ROUTING, false);
    rib_debug_sink_set(nullptr);
    EXPECT_NE(lines.find("Warning: Client (clientid: 1, protoid: " + std::to_string(p->protoid) +
                         ")updated proute (2001:db8:d::/48): proute contains only pure backups"),
              std::string::npos)
        << lines;
    // The warning is traced too: its parties with the reason code, then the
    // prefix.
    auto warned = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c8));
    ASSERT_EQ(warned.size(), traced + 1);
    EXPECT_EQ(warned.back(), (std::vector<uint64_t>{kTable, 1, p->protoid, 76}));
    auto where = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c9));
    ASSERT_FALSE(where.empty());
    rib_trace_prefix want{};
    rib_trace_prefix_pack_af(x.b, x.len, 2, &want);
    EXPECT_EQ(where.back(), std::vector<uint64_t>(want.w, want.w + 5));
    EXPECT_EQ(err, RIB_ERR_NOMEM);
    EXPECT_EQ(rib_server_db_lookup_exact_head(db_, x.b, x.len), nullptr);
    EXPECT_EQ(db_->current_prefix_count, 0u);
    ASSERT_EQ(add(p, 1, x, 1, {}, &err), 2);
    EXPECT_EQ(add(q, 2, x, 1, b, &err), (int)RIB_ERR_INVALID_ARG);
    EXPECT_EQ(err, RIB_ERR_INVALID_ARG);
    EXPECT_EQ(head(x)->routes->next, nullptr);
}

// A route that takes the front of its head from another protocol's route
// takes its active count with it, as a new route or as a backup promoted
// by its distance; a route of the same protocol leaves the count as it was.
TEST_F(RibRoute, ActiveCountsFollowTheFrontRoute)
{
    rib_proto_t *o = proto("ospf"), *s = proto("static"), *b = proto("bgp");
    zumet err = 0;
    pfx x = v6("2001:db8:c1::", 48);
    // Each route that takes the front says so, with the routes behind it
    // that still have paths.
    static std::string lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_ROUTING, true);
    auto flushed = [](const char *n) {
        const std::string want =
            std::string("Closer admin distance for 2001:db8:c1::/48, flushing ") + (n ? n : "") + " routes";
        const bool found = lines.find(want) != std::string::npos;
        const bool any = lines.find("Closer admin distance") != std::string::npos;
        lines.clear();
        return n ? found : !any;
    };
    ASSERT_EQ(add(o, 1, x, 110, {}, &err), 2);
    ASSERT_EQ(add(b, 3, x, 200, {}, &err), 3);
    EXPECT_TRUE(flushed(nullptr));
    EXPECT_EQ(o->num_active_routes, 1u);
    EXPECT_EQ(b->num_active_routes, 0u);
    ASSERT_EQ(add(s, 2, x, 50, {}, &err), 2);  // a new route in front
    EXPECT_TRUE(flushed("2"));
    EXPECT_EQ(s->num_active_routes, 1u);
    EXPECT_EQ(o->num_active_routes, 0u);
    ASSERT_EQ(add(b, 3, x, 20, {}, &err), 2);  // a backup promoted by its distance
    EXPECT_TRUE(flushed("2"));
    EXPECT_EQ(b->num_active_routes, 1u);
    EXPECT_EQ(s->num_active_routes, 0u);
    ASSERT_NE(add(b, 3, x, 120, {}, &err), 2);  // and put behind again
    EXPECT_TRUE(flushed(nullptr));
    EXPECT_EQ(b->num_active_routes, 0u);
    EXPECT_EQ(s->num_active_routes, 1u);
    ASSERT_EQ(add(o, 4, x, 5, {}, &err), 2);  // ospf's second client in front
    EXPECT_TRUE(flushed("3"));
    ASSERT_EQ(add(o, 5, x, 4, {}, &err), 2);  // and a third before it
    EXPECT_TRUE(flushed("4"));
    rib_debug_set(RIB_DEBUG_ROUTING, false);
    rib_debug_sink_set(nullptr);
    EXPECT_EQ(o->num_active_routes, 1u);
    EXPECT_EQ(s->num_active_routes, 0u);
    EXPECT_EQ(b->num_active_routes, 0u);
}

// Each add that changes a route says so in routing debug, as the active or
// a backup route; one that changes the first backup marks it in the history.
TEST_F(RibRoute, AddsAreToldInDebugAndTheFirstBackupInTheHistory)
{
    rib_proto_t *s = proto("static"), *b = proto("bgp"), *o = proto("ospf");
    zumet err = 0;
    pfx x = v6("2001:db8:c2::", 48);
    static std::string lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_ROUTING, true);
    path_spec one;
    one.metric = 5;
    rib_server_route_history h1{}, h2{}, h3{}, h4{};
    ASSERT_EQ(add(s, 1, x, 1, one, &err, 0, &h1), 2);
    ASSERT_EQ(add(b, 2, x, 20, {}, &err, 0, &h2), 3);
    ASSERT_EQ(add(o, 3, x, 110, {}, &err, 0, &h3), 1);
    ASSERT_EQ(add(o, 3, x, 110, {}, &err, 0, &h4), 4);
    rib_debug_set(RIB_DEBUG_ROUTING, false);
    rib_debug_sink_set(nullptr);
    EXPECT_NE(lines.find("Add active route 2001:db8:c2::/48 via fe80::1 interface None, metric [1/5] weight 0"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Add backup route 2001:db8:c2::/48 via fe80::1 interface None, metric [20/0]"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("metric [110/0]"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Add", lines.find("metric [110/0]")), std::string::npos) << "no change, no line";
    EXPECT_EQ(h1.backup_route_changed, 0u);
    EXPECT_EQ(h2.backup_route_changed, 1u);
    EXPECT_EQ(h3.backup_route_changed, 0u);
    EXPECT_EQ(h4.backup_route_changed, 0u);
    // A caller that keeps no history: the event the add raises itself says
    // so too.
    static std::vector<uint32_t> events;
    static decltype(rib_db_hooks.nh_event) real;
    events.clear();
    real = rib_db_hooks.nh_event;
    rib_db_hooks.nh_event = [](rib_db_t **db, rib_server_route_history *hist, const char *caller) {
        events.push_back(hist->backup_route_changed);
        real(db, hist, caller);
    };
    rib_proto_t *r = proto("rip");
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, x.b, x.len);
    a.route.present = true;
    a.route.distance = 10;
    inet_pton(AF_INET6, "fe80::4", a.path.path.nh);
    rib_client_proto_t cp{};
    cp.reg_flags = 0x100;
    const int res = rib_server_route_add(db_, r, 4, &cp, &a, nullptr, nullptr, nullptr, &err);
    rib_db_hooks.nh_event = real;
    EXPECT_EQ(res, 3);
    EXPECT_EQ(events, std::vector<uint32_t>{1});
}

// Route flags start absent in the modification arguments: an add that
// gives attributes but no flags leaves the route its own; flags given, 0
// too, replace them.
TEST_F(RibRoute, AttributesWithoutRouteFlagsKeepTheRoutesFlags)
{
    rib_proto_t *p = proto("static");
    zumet err = 0;
    pfx x = v6("2001:db8:c3::", 48);
    ASSERT_EQ(add(p, 1, x, 1, {}, &err, 0x20), 2);
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, x.b, x.len);
    a.route.present = true;
    a.route.distance = 1;
    inet_pton(AF_INET6, "fe80::2", a.path.path.nh);
    rib_client_proto_t cp{};
    cp.reg_flags = 0x100;
    ASSERT_EQ(rib_server_route_add(db_, p, 1, &cp, &a, nullptr, nullptr, nullptr, &err), 2);
    rib_route_proto_t *r = head(x)->routes;
    EXPECT_EQ(rib_route_proto_num_paths(r), 2u);
    EXPECT_EQ(r->route_flags & 0x20u, 0x20u);
    path_spec three;
    three.nh = "fe80::3";
    ASSERT_EQ(add(p, 1, x, 1, three, &err, 0), 2);
    EXPECT_EQ(r->route_flags & 0x20u, 0u);
}

// A distance of 256 or more is refused and traced; nothing is made.
TEST_F(RibRoute, DistanceAbove255IsRefusedAndTraced)
{
    rib_proto_t *p = proto("static");
    zumet err = 0;
    pfx x = v6("2001:db8:f::", 48);
    rib_test::trace_buffers();
    const size_t before = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c7)).size();
    EXPECT_EQ(add(p, 1, x, 256, {}, &err), -3);
    EXPECT_EQ(err, 22u);
    EXPECT_EQ(rib_server_db_lookup_exact_head(db_, x.b, x.len), nullptr);
    auto refused = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c7));
    ASSERT_EQ(refused.size(), before + 1);
    EXPECT_EQ(refused.back(), (std::vector<uint64_t>{kTable, p->protoid, 1, 256}));
}

// Repositioning a route that is not first walks from its old place: a
// route without paths does not pass the equal (path-less) routes behind it.
TEST(RibRouteOrder, RepositionedRouteWithoutPathsKeepsItsPlaceAmongEqualOnes)
{
    rib_route_head_t h{};
    rib_route_proto_t r[4]{};
    for (uint16_t i = 0; i < 4; i++) {
        r[i].protoid = (uint16_t)(i + 1);
        r[i].head = &h;
        r[i].next = i < 3 ? &r[i + 1] : nullptr;
    }
    h.routes = &r[0];
    auto order = [&] {
        std::vector<uint16_t> ids;
        for (const rib_route_proto_t *o = h.routes; o; o = o->next)
            ids.push_back(o->protoid);
        return ids;
    };
    EXPECT_EQ(rib_route_head_update_proto(&h, &r[1]), 0);
    EXPECT_EQ(order(), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(rib_route_head_update_proto(&h, &r[2]), 0);
    EXPECT_EQ(order(), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(rib_route_head_update_proto(&h, &r[0]), 0);
    EXPECT_EQ(order(), (std::vector<uint16_t>{1, 2, 3, 4}));
}

// A route placed on a head whose list is out of order (here a route's
// distance changed behind the order's back) writes the list and the two
// routes involved to the system log.
TEST_F(RibRoute, OutOfOrderListIsLogged)
{
    rib_proto_t *s = proto("static"), *o = proto("ospf"), *b = proto("bgp"), *r = proto("rip"), *i = proto("isis");
    zumet err = 0;
    pfx x = v6("2001:db8:c4::", 48);
    ASSERT_EQ(add(s, 1, x, 1, {}, &err), 2);
    ASSERT_EQ(add(o, 1, x, 5, {}, &err), 3);
    ASSERT_EQ(add(b, 1, x, 10, {}, &err), 1);
    ASSERT_EQ(add(r, 1, x, 20, {}, &err), 1);
    rib_route_proto_t *last = head(x)->routes->next->next->next;
    ASSERT_EQ(last->protoid, r->protoid);
    last->distance = 3;
    char path[PLAT_PATH_MAX];
    ASSERT_EQ(plat_path("/var/log/syslog", path, sizeof path), 0);
    auto line = [](const char *what, int distance, const rib_proto_t *p) {
        return std::string(what) + " distance " + std::to_string(distance) + " metric 0 protoid " +
               std::to_string(p->protoid) + " clientid 1 numpaths 1";
    };
    const std::string log0 = tessa_test::read_file(path);
    ASSERT_EQ(add(i, 1, x, 7, {}, &err), 1);  // in front of bgp, whose successor now sorts first
    const std::string log = tessa_test::read_file(path).substr(log0.size());
    EXPECT_EQ(count_of(log, line("Route", 1, s)), 1u) << log;
    EXPECT_EQ(count_of(log, line("Route", 3, r)), 1u) << log;
    EXPECT_EQ(count_of(log, line("PrevRoute", 10, b)), 1u) << log;
    EXPECT_EQ(count_of(log, line("Proute", 7, i)), 1u) << log;
    last->distance = 20;  // in order again
    EXPECT_EQ(add(i, 1, x, 7, {}, &err), 4);
    EXPECT_EQ(tessa_test::read_file(path).find("PrevRoute", log0.size() + log.size()), std::string::npos);
}

// Two protocols that refuse ECMP never share a prefix: the second one's add
// is refused with -8 and error 0 and logged; the owner still updates its
// own route, and a protocol without the mark joins the head.
TEST_F(RibRoute, NoEcmpProtocolsDoNotShareAPrefix)
{
    rib_proto_t *p = proto("static"), *q = proto("bgp"), *o = proto("ospf");
    p->flags |= RIB_PROTO_FLAG_NO_ECMP;
    q->flags |= RIB_PROTO_FLAG_NO_ECMP;
    zumet err = 1;
    pfx x = v6("2001:db8:e::", 48);
    ASSERT_EQ(add(p, 1, x, 1, {}, &err), 2);
    char path[PLAT_PATH_MAX];
    ASSERT_EQ(plat_path("/var/log/syslog", path, sizeof path), 0);
    const std::string line = "Path add exceed max number of paths supported by protocol. Table 0x" +
                             [] {
                                 char t[16];
                                 snprintf(t, sizeof t, "%x", kTable);
                                 return std::string(t);
                             }() +
                             ", prefix 2001:db8:e::/48, protocol bgp, intf 0x0, tunnelid 0, nexthop_table 0x0, "
                             "nexthop fe80::1";
    const size_t before = count_of(tessa_test::read_file(path), line);
    EXPECT_EQ(add(q, 2, x, 20, {}, &err), -8);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(count_of(tessa_test::read_file(path), line), before + 1);
    EXPECT_EQ(head(x)->routes->next, nullptr);
    EXPECT_EQ(add(p, 1, x, 1, {}, &err), 4);
    EXPECT_EQ(add(o, 3, x, 110, {}, &err), 3);  // its first backup
    EXPECT_NE(head(x)->routes->next, nullptr);
}

// A delete stamps the prefix's modify time when it touches the active
// route, and leaves it when only a backup route loses paths.
TEST_F(RibRoute, DeleteStampsTheModifyTimeOfTheActiveRoute)
{
    rib_proto_t *p = proto("static"), *q = proto("bgp");
    zumet err;
    pfx x = v6("2001:db8:f::", 48);
    path_spec second;
    second.nh = "fe80::2";
    ASSERT_EQ(add(p, 1, x, 1, {}, &err), 2);
    ASSERT_EQ(add(p, 1, x, 1, second, &err), 2);
    ASSERT_EQ(add(q, 2, x, 20, {}, &err), 3);
    ASSERT_EQ(add(q, 2, x, 20, second, &err), 3);
    const struct {
        rib_proto_t *proto;
        uint16_t client;
        uint64_t stamp, expect;
    } cases[] = {{q, 2, 1000, 0}, {p, 1, 2000, 2000}};
    head(x)->modify_time = 0;
    for (const auto &c : cases) {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        inet_pton(AF_INET6, "fe80::2", a.path.path.nh);
        a.timestamp = c.stamp;
        uint32_t n = 0;
        EXPECT_GE(rib_server_route_delete(db_, c.proto, c.client, &a, nullptr, &n, &err), 0);
        EXPECT_EQ(n, 1u) << c.stamp;
        EXPECT_EQ(head(x)->modify_time, c.expect) << c.stamp;
    }
}

TEST_F(RibRoute, PrefixLimitCountsHeads)
{
    rib_proto_t *p = proto("static");
    rib_db_release(db_, "test");
    rib_db_handle_prefix_limit_change(kTable, 100, 80);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    EXPECT_EQ(db_->warn_prefix_count, 80u);
    zumet err;
    for (int i = 0; i < 101; i++) {
        pfx x = v6("2001:db8::", 64);
        x.b[6] = (uint8_t)(i >> 8);
        x.b[7] = (uint8_t)i;
        int r = add(p, 1, x, 1, {}, &err);
        if (i < 100)
            ASSERT_EQ(r, 2) << i;
        else {
            EXPECT_EQ(r, 8);
            EXPECT_EQ(err, RIB_ERR_PREFIX_LIMIT);
        }
    }
    EXPECT_EQ(db_->current_prefix_count, 100u);
    // The 20 ms notice timer was started; on a slow machine it may already
    // have expired (waiting for its dispatch) or run and marked the table
    // notified.
    EXPECT_TRUE(rib_timer_running(db_->prefix_limit_notify_timer) || rib_timer_expired(db_->prefix_limit_notify_timer) ||
                (db_->flags & RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED));
    // Full, then back to the space threshold.
    rib_db_release(db_, "test");
    rib_db_prefix_limit_process_db_state(kTable, 0);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    EXPECT_TRUE(db_->flags & RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED);
    EXPECT_EQ(rib_db_get_dbs_full_count(), 1u);
    for (int i = 0; i < 3; i++) {
        pfx x = v6("2001:db8::", 64);
        x.b[7] = (uint8_t)i;
        ASSERT_EQ(del(p, 1, x, nullptr, &err), 2);
    }
    // The heads of the deleted routes count until collection frees them.
    EXPECT_EQ(db_->current_prefix_count, 100u);
    EXPECT_EQ(p->num_deleted_routes, 3u);
    EXPECT_EQ(rib_gc_proto(db_, p), 0);
    rib_gc_db(db_);
    EXPECT_EQ(db_->current_prefix_count, 97u);
    rib_db_release(db_, "test");
    rib_db_prefix_limit_process_db_state(kTable, 0);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    EXPECT_FALSE(db_->flags & RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED);
    EXPECT_EQ(rib_db_get_dbs_full_count(), 0u);
}

TEST_F(RibRoute, LookupsSkipDeadHeads)
{
    rib_proto_t *p = proto("static");
    zumet err;
    pfx a = v6("2001:db8::", 32), b = v6("2001:db8:1::", 48);
    ASSERT_EQ(add(p, 1, a, 1, {}, &err), 2);
    ASSERT_EQ(add(p, 1, b, 1, {}, &err), 2);
    uint8_t addr[16];
    inet_pton(AF_INET6, "2001:db8:1::5", addr);
    EXPECT_EQ(rib_server_db_lookup_longest_match(db_, addr, 128), head(b));
    inet_pton(AF_INET6, "2001:db8:2::5", addr);
    EXPECT_EQ(rib_server_db_lookup_longest_match(db_, addr, 128), head(a));
    EXPECT_EQ(rib_server_db_lookup_first_route(db_), head(a));
    EXPECT_EQ(rib_server_db_lookup_next_route(db_, head(a)), head(b));
    EXPECT_EQ(rib_server_db_lookup_next_route(db_, head(b)), nullptr);
    // A head left with its deleted route only is passed over.
    ASSERT_EQ(del(p, 1, b, nullptr, &err), 2);
    ASSERT_NE(rib_server_db_lookup_exact_head(db_, b.b, b.len), nullptr);
    EXPECT_EQ(head(b), nullptr);
    inet_pton(AF_INET6, "2001:db8:1::5", addr);
    EXPECT_EQ(rib_server_db_lookup_longest_match(db_, addr, 128), head(a));
    EXPECT_EQ(rib_server_db_lookup_next_route(db_, head(a)), nullptr);
}

// Another client of the protocol takes a deleted route over: its first
// path replaces what the route had, and the item's further paths, sent with
// the same arguments, add to it.
TEST_F(RibRoute, TakenOverDeletedRouteKeepsTheItemsPaths)
{
    rib_proto_t *p = proto("static");
    zumet err;
    pfx x = v6("2001:db8:e::", 48);
    ASSERT_EQ(add(p, 1, x, 1, {}, &err), 2);
    ASSERT_EQ(del(p, 1, x, nullptr, &err), 2);
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, x.b, x.len);
    a.route.present = true;
    a.route.distance = 1;
    rib_client_proto_t cp{};
    cp.reg_flags = 0x100;
    for (const char *nh : {"fe80::7", "fe80::8"}) {
        inet_pton(AF_INET6, nh, a.path.path.nh);
        EXPECT_GT(rib_server_route_add(db_, p, 2, &cp, &a, nullptr, nullptr, nullptr, &err), 0) << nh;
    }
    rib_route_head_t *h = head(x);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->routes->client_id, 2);
    EXPECT_EQ(h->routes->pl->count, 2u);
    EXPECT_EQ(h->routes->next, nullptr);
}

// A stale route of another client whose backups protect its paths is not
// taken over by an add that keeps a history and names no protection: it
// stays its owner's, paths and all, and the refusal is logged. An add that
// names protection, or one that keeps no history, takes it over.
TEST_F(RibRoute, ProtectedRouteOfAnotherClientIsTakenOverOnlyWithProtection)
{
    struct tc {
        const char *name;
        const char *prefix;
        bool record;
        uint64_t protects;
        bool refused;
    } cases[] = {
        {"history, no protection", "2001:db8:e1::", true, 0, true},
        {"history, protection named", "2001:db8:e2::", true, 1, false},
        {"no history", "2001:db8:e3::", false, 0, false},
    };
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_ROUTING, true);
    rib_proto_t *p = proto("static");
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        zumet err = 0;
        pfx x = v6(c.prefix, 48);
        path_spec primary, backup;
        primary.path_id = 1;
        backup.nh = "fe80::b1";
        backup.protects = 1;
        ASSERT_EQ(add(p, 1, x, 1, primary, &err), 2);
        ASSERT_EQ(add(p, 1, x, 1, backup, &err), 2);
        ASSERT_NE(head(x)->routes->backup_bitmap, nullptr);
        ASSERT_GT(rib_server_mark_client_proto_routes_stale(db_, p->protoid, 1), 0u);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = 1;
        inet_pton(AF_INET6, "fe80::7", a.path.path.nh);
        a.path.path.path_id = 2;
        a.path.protected_bm.words[0] = c.protects;
        a.path.has_protected = c.protects != 0;
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        lines.clear();
        const int res =
            rib_server_route_add(db_, p, 2, &cp, &a, c.record ? &h : nullptr, nullptr, nullptr, &err);
        rib_route_proto_t *r = head(x)->routes;
        if (c.refused) {
            EXPECT_EQ(res, -3);
            EXPECT_EQ(err, 22u);
            EXPECT_EQ(r->client_id, 1);
            EXPECT_EQ(rib_route_proto_num_paths(r), 2u);
            EXPECT_NE(lines.find("Warning: Client (clientid: 2, protoid: " + std::to_string(p->protoid) +
                                 ")updated proute (2001:db8:e1::/48): proute contains only pure backups"),
                      std::string::npos)
                << lines;
        } else {
            EXPECT_GT(res, 0);
            EXPECT_EQ(r->client_id, 2);
            EXPECT_EQ(rib_route_proto_num_paths(r), 1u);
            EXPECT_EQ(lines.find("updated proute"), std::string::npos) << lines;
        }
    }
    rib_debug_set(RIB_DEBUG_ROUTING, false);
    rib_debug_sink_set(nullptr);
}

// A stale route taken over by another client whose path cannot be added
// has lost its paths to the take-over: it is deleted as a delete of its last
// path leaves it, at the front of its head or behind another protocol's.
TEST_F(RibRoute, TakeOverWhosePathFailsDeletesTheRoute)
{
    struct tc {
        const char *name;
        const char *prefix;
        bool behind;
    } cases[] = {
        {"front route", "2001:db8:e4::", false},
        {"backup route", "2001:db8:e5::", true},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        rib_proto_t *p = proto(c.behind ? "ospf" : "isis"), *s = proto("static");
        zumet err = 0;
        pfx x = v6(c.prefix, 48);
        if (c.behind) {
            ASSERT_EQ(add(s, 3, x, 1, {}, &err), 2);
        }
        ASSERT_GT(add(p, 1, x, 110, {}, &err), 0);
        ASSERT_GT(rib_server_mark_client_proto_routes_stale(db_, p->protoid, 1), 0u);
        const uint32_t active = p->num_active_routes;
        path_spec bad;
        bad.nh = "fe80::7";
        bad.path_id = 65;  // a server's backup id: refused by the path add
        EXPECT_EQ(add(p, 2, x, 110, bad, &err), -3);
        EXPECT_EQ(err, RIB_ERR_NOMEM);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, x.b, x.len);
        ASSERT_NE(h, nullptr);
        rib_route_proto_t *r = rib_route_head_find_proto(h, p->protoid, 2);
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(rib_route_proto_has_paths(r));
        EXPECT_EQ(p->num_deleted_routes, 1u);
        EXPECT_EQ(p->num_active_routes, c.behind ? active : active - 1);
        EXPECT_TRUE(p->flags & RIB_PROTO_FLAG_GC_SCHEDULED);
        EXPECT_EQ(h->routes == r, !c.behind);
    }
}

// A route that loses its last path stays on its head, deleted, until the
// protocol's collection; an add before then revives it.
TEST_F(RibRoute, DeletedRouteWaitsForCollection)
{
    rib_proto_t *p = proto("static");
    zumet err;
    pfx x = v6("2001:db8:d::", 48);
    auto any = [&](const pfx &y) { return rib_server_db_lookup_exact_head(db_, y.b, y.len); };
    ASSERT_EQ(add(p, 1, x, 1, {}, &err), 2);
    rib_route_proto_t *r = any(x)->routes;
    ASSERT_EQ(del(p, 1, x, nullptr, &err), 2);
    ASSERT_NE(any(x), nullptr);
    EXPECT_EQ(head(x), nullptr);  // not a route any more
    EXPECT_EQ(any(x)->routes, r);
    EXPECT_FALSE(rib_route_proto_has_paths(r));
    EXPECT_EQ(p->num_deleted_routes, 1u);
    EXPECT_EQ(p->num_active_routes, 0u);
    EXPECT_TRUE(p->flags & RIB_PROTO_FLAG_GC_SCHEDULED);
    // Deleting it again finds nothing to delete.
    EXPECT_EQ(del(p, 1, x, nullptr, &err), 4);
    EXPECT_EQ(err, 2u);
    path_spec two;
    two.nh = "fe80::2";
    two.metric = 5;
    ASSERT_EQ(add(p, 1, x, 1, two, &err), 2);
    EXPECT_EQ(any(x)->routes, r);
    EXPECT_TRUE(rib_route_proto_has_paths(r));
    EXPECT_EQ(p->num_deleted_routes, 0u);
    EXPECT_EQ(p->num_active_routes, 1u);
    // Revived afresh: its metric is the new path's, and a second path adds.
    EXPECT_EQ(r->metric, 5u);
    path_spec three = two;
    three.nh = "fe80::3";
    EXPECT_GT(add(p, 1, x, 1, three, &err), 0);
    EXPECT_EQ(r->pl->count, 2u);
    // Collection passes a live route and frees a deleted one, then its head.
    EXPECT_EQ(rib_gc_proto(db_, p), 0);
    EXPECT_EQ(any(x)->routes, r);
    ASSERT_EQ(del(p, 1, x, nullptr, &err), 2);
    EXPECT_EQ(rib_gc_proto(db_, p), 0);
    ASSERT_NE(any(x), nullptr);
    EXPECT_EQ(any(x)->routes, nullptr);
    EXPECT_EQ(p->num_deleted_routes, 0u);
    rib_gc_db(db_);
    EXPECT_EQ(any(x), nullptr);
    EXPECT_EQ(db_->current_prefix_count, 0u);
}

TEST_F(RibRoute, PathValuesSharedAcrossLists)
{
    rib_proto_t *p = proto("static");
    zumet err;
    pfx x = v6("2001:db8:a::", 48), y = v6("2001:db8:b::", 48);
    path_spec two;
    two.nh = "fe80::9";
    ASSERT_EQ(add(p, 1, x, 1, {}, &err), 2);
    ASSERT_EQ(add(p, 1, y, 1, {}, &err), 2);
    ASSERT_EQ(add(p, 1, y, 1, two, &err), 2);
    rib_pathlist_shared_db_sweep_del_list(db_);
    // Two lists ({fe80::1} and {fe80::1, fe80::9}) hold three paths over two
    // values; fe80::1 is counted by both lists.
    const rib_path_shared_db_stats &st = db_->shared_path_db.stats;
    EXPECT_EQ(rib_pathlist_shared_db_count(db_), 2u);
    EXPECT_EQ(st.num_current_shared_paths, 2u);
    EXPECT_EQ(st.sum_of_all_refcounts, 3u);
    EXPECT_EQ(st.avg_path_shares, 1u);
    rib_path_shared_t *one = head(x)->routes->pl->paths[0].inst.base_shared_path;
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(head(y)->routes->pl->paths[0].inst.base_shared_path, one);
    EXPECT_EQ(one->refcount, 2u);
    EXPECT_EQ(st.num_mutable_paths, 0u);
    // The second path goes: its value is swept after the batch, the first
    // value loses the user of y's old list.
    ASSERT_EQ(del(p, 1, y, "fe80::9", &err), 2);
    rib_pathlist_shared_db_sweep_del_list(db_);
    EXPECT_EQ(st.num_current_shared_paths, 1u);
    EXPECT_EQ(one->refcount, 1u);
    EXPECT_EQ(st.num_mutable_paths, 0u);
    ASSERT_EQ(del(p, 1, x, nullptr, &err), 2);
    ASSERT_EQ(del(p, 1, y, nullptr, &err), 2);
    rib_pathlist_shared_db_sweep_del_list(db_);
    EXPECT_EQ(st.num_current_shared_paths, 0u);
    EXPECT_TRUE(rib_server_path_shared_db_can_be_deleted(&db_->shared_path_db));
}

// "bgp" routes of the default table count their information sources while
// they are first on their head; other protocols and backup routes do not.
TEST_F(RibRoute, InformationSourcesFollowTheActiveRoute)
{
    ASSERT_EQ(rib_ti_db_init(), 0u);
    ASSERT_EQ(rib_server_infosrc_db_init(kTable), 0u);
    rib_proto_t *bgp = proto("bgp"), *st = proto("static");
    auto count = [](const char *a) {
        rib_server_infosrc_update_t k{};
        inet_pton(AF_INET6, a, k.addr);
        k.afi = 2;
        return rib_server_infosrc_count(&k);
    };
    const char *s1 = "2001:db8:f::1", *s2 = "2001:db8:f::2";
    pfx x = v6("2001:db8:1::", 64), y = v6("2001:db8:2::", 64);
    struct step {
        const char *what;
        bool add;
        rib_proto_t *p;
        const pfx *at;
        uint32_t distance;
        const char *nh, *src;
        uint32_t n1, n2;
    } steps[] = {
        {"first path", true, bgp, &x, 20, "fe80::1", s1, 1, 0},
        {"second path", true, bgp, &x, 20, "fe80::2", s2, 1, 1},
        {"same source on another prefix", true, bgp, &y, 20, "fe80::1", s1, 2, 1},
        {"a path's source changes", true, bgp, &y, 20, "fe80::1", s2, 1, 2},
        {"and changes back", true, bgp, &y, 20, "fe80::1", s1, 2, 1},
        {"closer producer takes the prefix", true, st, &x, 1, "fe80::3", s2, 1, 0},
        {"path added to the backup route", true, bgp, &x, 20, "fe80::4", s2, 1, 0},
        {"closer producer leaves", false, st, &x, 0, nullptr, nullptr, 2, 2},
        {"one path deleted", false, bgp, &x, 0, "fe80::2", nullptr, 2, 1},
        {"route deleted", false, bgp, &x, 0, nullptr, nullptr, 1, 0},
        {"last route deleted", false, bgp, &y, 0, nullptr, nullptr, 0, 0},
    };
    for (const step &c : steps) {
        zumet err = 0;
        if (c.add) {
            path_spec ps;
            ps.nh = c.nh;
            ps.src = c.src;
            EXPECT_GE(add(c.p, 1, *c.at, c.distance, ps, &err), 1) << c.what;
        } else {
            EXPECT_GE(del(c.p, 1, *c.at, c.nh, &err), 0) << c.what;
            EXPECT_EQ(err, 0u) << c.what;
        }
        EXPECT_EQ(count(s1), c.n1) << c.what;
        EXPECT_EQ(count(s2), c.n2) << c.what;
    }
    EXPECT_EQ(rib_ti_db_deinit(), 0u);
}

// A next-hop resolution collects the paths whose interface it found, up to
// the table's maximum paths.
TEST_F(RibRoute, NextHopResolutionCollectsPaths)
{
    rib_proto_t *p = proto("static");
    pfx x = v6("2001:db8:9::", 64);
    const char *nhs[] = {"fe80::1", "fe80::2", "fe80::3"};
    for (uint32_t k = 0; k < 3; k++) {
        path_spec ps;
        ps.nh = nhs[k];
        ps.ifh = 11 + k;
        zumet err;
        ASSERT_GE(add(p, 1, x, 1, ps, &err), 1);
    }
    auto pl = std::make_unique<rib_allocated_pathlist_t>();
    const uint16_t saved = db_->max_paths;
    struct {
        uint16_t max_paths;
        uint32_t collected;
    } cases[] = {{8, 3}, {2, 2}};
    for (const auto &c : cases) {
        db_->max_paths = c.max_paths;
        rib_server_route_alloc_plist_init(pl.get(), true);
        rib_next_hop_out o{};
        o.metric = UINT32_MAX;
        o.plist = pl.get();
        pfx a = v6("2001:db8:9::5", 128);
        EXPECT_NE(rib_route_get_next_hop(db_, a.b, 0, 0, RIB_RECURSION_DEPTH, 0, &o), 0u) << c.max_paths;
        ASSERT_EQ(pl->count, c.collected) << c.max_paths;
        for (uint32_t i = 0; i < c.collected; i++)
            EXPECT_EQ(pl->paths[i].ifh, 11 + i);
    }
    db_->max_paths = saved;
}

namespace {
constexpr uint32_t kV4Table = 0xE0000000u;

// The IPv4 server keeps an IPv6 information source only on a path whose
// next hop is IPv6 over IPv4; elsewhere the source is left unspecified.
class RibRouteV4InfoSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(1);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(kV4Table, 1, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_db_lookup(kV4Table, &db_, 1, "test"), 0u);
        rib_protoid_td id = rib_proto_create(&db_->protos, "bgp", "1", kV4Table);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &proto_), 0u);
    }
    void TearDown() override
    {
        if (db_)
            rib_db_release(db_, "test");
        rib_db_collection_destroy();
        rib_db_set_afi(2);
    }
    // One path to 192.0.2.0/24 through nh (IPv4) or v6_nh (IPv6 over IPv4).
    int add(const char *nh, const char *v6_nh, const char *src, uint8_t src_af)
    {
        uint8_t x[16] = {};
        inet_pton(AF_INET, "192.0.2.0", x);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x, 24);
        a.route.present = true;
        a.route.distance = 20;
        if (nh)
            inet_pton(AF_INET, nh, a.path.path.nh);
        if (v6_nh)
            inet_pton(AF_INET6, v6_nh, a.path.path.v6_nh);
        inet_pton(src_af == 1 ? AF_INET : AF_INET6, src, a.path.path.infosrc);
        a.path.path.infosrc_af = src_af;
        rib_client_proto_t cp{};
        cp.distance = 20;
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        zumet err = 0;
        return rib_server_route_add(db_, proto_, 1, &cp, &a, &h, nullptr, nullptr, &err);
    }
    const rib_path_t *path()
    {
        uint8_t x[16] = {};
        inet_pton(AF_INET, "192.0.2.0", x);
        rib_route_head_t *h = rib_server_db_lookup_exact_route(db_, x, 24);
        return h && h->routes && h->routes->pl && h->routes->pl->count ? &h->routes->pl->paths[0] : nullptr;
    }
    rib_db_t *db_ = nullptr;
    rib_proto_t *proto_ = nullptr;
};

TEST_F(RibRouteV4InfoSource, KeptByFamilyAndNextHop)
{
    struct step {
        const char *src;
        uint8_t af;
        const char *want;  // the stored source, in the stored family
        uint8_t want_af;
    };
    struct {
        const char *name;
        const char *nh, *v6_nh;
        std::vector<step> steps;  // an add, then updates of the same path
    } cases[] = {
        {"IPv4 path, IPv6 source", "198.51.100.1", nullptr, {{"5::5", 2, "0.0.0.0", 1}}},
        {"IPv4 path, IPv4 source", "198.51.100.1", nullptr, {{"5.5.5.5", 1, "5.5.5.5", 1}}},
        {"IPv4 path, update to IPv6", "198.51.100.1", nullptr, {{"5.5.5.5", 1, "5.5.5.5", 1}, {"6::6", 2, "0.0.0.0", 1}}},
        {"v6v4 path, IPv6 source", nullptr, "2::2", {{"5::5", 2, "5::5", 2}}},
        {"v6v4 path, IPv4 source", nullptr, "2::2", {{"5.5.5.5", 1, "5.5.5.5", 1}}},
        {"v6v4 path, IPv6 then IPv6", nullptr, "2::2", {{"5::5", 2, "5::5", 2}, {"6::6", 2, "6::6", 2}}},
        {"v6v4 path, IPv4 then IPv6", nullptr, "2::2", {{"5.5.5.5", 1, "5.5.5.5", 1}, {"6::6", 2, "6::6", 2}}},
        {"v6v4 path, IPv6 then IPv4", nullptr, "2::2", {{"5::5", 2, "5::5", 2}, {"6.6.6.6", 1, "6.6.6.6", 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const step &s : c.steps) {
            EXPECT_GE(add(c.nh, c.v6_nh, s.src, s.af), 1);
            const rib_path_t *p = path();
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->infosrc_af, s.want_af) << s.src;
            char text[64] = "";
            inet_ntop(s.want_af == 1 ? AF_INET : AF_INET6, p->infosrc, text, sizeof text);
            EXPECT_STREQ(text, s.want) << s.src;
            if (s.want_af == 1) {
                static const uint8_t zero[12] = {};
                EXPECT_EQ(memcmp(p->infosrc + 4, zero, 12), 0) << s.src;
            }
        }
        uint8_t x[16] = {};
        inet_pton(AF_INET, "192.0.2.0", x);
        rib_server_route_mod_args d;
        rib_server_route_mod_args_init(&d, x, 24);
        uint32_t n;
        zumet err;
        rib_server_route_delete(db_, proto_, 1, &d, nullptr, &n, &err);
        ASSERT_EQ(path(), nullptr);
    }
}
}  // namespace

namespace {
using namespace rib_test;
class RibRouteAttr : public RibDbTest {};

// A route may refer to an attribute only while a client holds it.
TEST_F(RibRouteAttr, AvailableOnlyWhileHeld)
{
    auto add = [&](uint32_t id, int explicit_del) {
        zumet err = 1;
        const uint8_t data[] = {1, 2, 3, 4};
        EXPECT_NE(rib_opaque_add(&db_->opaque_db, nullptr, 1, nullptr, IP_OPAQUE_TYPE_ATTRIBUTE, 4,
                                 reinterpret_cast<const uint8_t *>(&id), 1, 20, sizeof data, data, &err, explicit_del),
                  nullptr);
        EXPECT_EQ(err, 0u);
    };
    auto del = [&](uint32_t id) {
        zumet err = 0;
        rib_opaque_delete(&db_->opaque_db, nullptr, 1, nullptr, IP_OPAQUE_TYPE_ATTRIBUTE, 4,
                          reinterpret_cast<const uint8_t *>(&id), &err);
        EXPECT_EQ(err, 0u);
    };
    struct {
        const char *name;
        uint32_t id;
        std::function<void()> setup;
        bool available;
    } cases[] = {
        {"never added", 0x11, [] {}, false},
        {"added", 0x12, [&] { add(0x12, 0); }, true},
        {"another id added", 0x13, [&] { add(0x14, 0); }, false},
        {"added then deleted", 0x15, [&] { add(0x15, 0), del(0x15); }, false},
        {"marked for deletion", 0x16, [&] { add(0x16, 1); }, false},
    };
    for (auto &c : cases) {
        c.setup();
        EXPECT_EQ(rib_server_route_attr_available(db_, c.id), c.available) << c.name;
    }
}
}  // namespace

// Routes of micro-SID behaviours the platform replicates: the replicas
// come and go with the route, and a local-only replica stays while any
// route replicating to it does.
class RibRouteSrv6Replica : public RibRoute {
protected:
    void replicate(const char *mask)
    {
        plat_mkdirs((root_.path() + "/etc").c_str(), 0755);
        std::ofstream(root_.path() + "/etc/platform.conf") << "srv6_usid_endpoint_replication=" << mask << "\n";
        plat_fact_reload();
    }
    void TearDown() override
    {
        RibRoute::TearDown();
        plat_fact_reload();
    }
    int add_sid(rib_proto_t *p, const pfx &x, uint32_t func, const char *nh = "fe80::1")
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = 1;
        a.route.srv6_func = func;
        a.route.sid_format = SRV6_SID_FORMAT_USID_F3216;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        zumet err;
        int r = rib_server_route_add(db_, p, 1, &cp, &a, &h, nullptr, nullptr, &err);
        EXPECT_EQ(a.route.srv6_func, func) << "the caller's behaviour is restored";
        return r;
    }
    int del_sid(rib_proto_t *p, const pfx &x, uint32_t func, const char *nh = nullptr)
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.srv6_func = func;
        a.route.sid_format = SRV6_SID_FORMAT_USID_F3216;
        if (nh)
            inet_pton(AF_INET6, nh, a.path.path.nh);
        uint32_t n;
        zumet err;
        return rib_server_route_delete(db_, p, 1, &a, nullptr, &n, &err);
    }
    // The route's paths under the prefix, -1 without a route.
    int paths(const pfx &x, uint32_t *ifh = nullptr)
    {
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, x.b, x.len);
        if (!h || !h->routes)
            return -1;
        if (ifh && rib_route_proto_has_paths(h->routes))
            *ifh = h->routes->pl->paths[0].ifh;
        return h->routes->pl ? (int)h->routes->pl->count : 0;
    }
    // The references a local-only replica counts, -1 without the replica:
    // a replica gone too soon fails the test, not the process.
    int local_refs(const pfx &x)
    {
        rib_route_head_t *h = head(x);
        return h && h->routes ? (int)rib_srv6_local_only_refs(h->routes) : -1;
    }
    tessa_test::TempRoot root_;
};

TEST_F(RibRouteSrv6Replica, LoopAndShiftPairsAreDropRoutes)
{
    replicate("42=0x6");
    rib_proto_t *p = proto("local-srv6");
    const pfx un = v6("fccc:cc00:1::", 48), loop = v6("fccc:cc00:1:1::", 64), shift = v6("fccc:cc00:1::", 64);
    ASSERT_EQ(add_sid(p, un, 42), 2);
    uint32_t ifh = 0;
    EXPECT_EQ(paths(loop, &ifh), 1) << "the locator followed by its node id";
    EXPECT_EQ(ifh, IMC_IFH_NULL0);
    ifh = 0;
    EXPECT_EQ(paths(shift, &ifh), 1) << "the prefix one micro-SID longer";
    EXPECT_EQ(ifh, IMC_IFH_NULL0);
    EXPECT_EQ(head(shift)->routes->srv6_func, 0u);
    EXPECT_EQ(paths(un), 1);
    // Behaviours the platform does not name, and the base format, make
    // none; the format's replication info is still written.
    static std::string lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_SIDMGR, true);
    const pfx other = v6("fccc:cc00:2::", 48);
    ASSERT_EQ(add_sid(p, other, 51), 2);
    EXPECT_EQ(paths(v6("fccc:cc00:2::", 64)), -1);
    EXPECT_NE(lines.find("Replication info for RW fccc:cc00:2::/48: local_only:NO, loop:NO, nonshift:NO, copy:NO, "
                         "combo-no-redist:NO"),
              std::string::npos)
        << lines;
    rib_debug_set(RIB_DEBUG_SIDMGR, false);
    rib_debug_sink_set(nullptr);
    // A locator too short for its node micro-SID has no loop replica: the
    // failure is traced and the route and its shift replica are made.
    rib_test::trace_buffers();
    const size_t traced = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2ca)).size();
    const pfx short_loc = v6("fccc:cc01::", 32);
    ASSERT_EQ(add_sid(p, short_loc, 42), 2);
    auto failed = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2ca));
    ASSERT_EQ(failed.size(), traced + 1);
    EXPECT_EQ(failed.back(), (std::vector<uint64_t>{kTable, p->protoid, 1, 22}));
    EXPECT_EQ(paths(v6("fccc:cc01::", 48)), 1);
    EXPECT_EQ(paths(short_loc), 1);

    ASSERT_EQ(del_sid(p, un, 42), 2);
    EXPECT_EQ(paths(un), 0);
    EXPECT_EQ(paths(loop), 0) << "deleted with the route";
    EXPECT_EQ(paths(shift), 0);
}

TEST_F(RibRouteSrv6Replica, CopiedShiftPairKeepsPathsAndTheRouteTakesThePlainBehaviour)
{
    replicate("42=0xc");
    rib_proto_t *p = proto("local-srv6");
    const pfx un = v6("fccc:cc00:1::", 48), shift = v6("fccc:cc00:1::", 64);
    ASSERT_EQ(add_sid(p, un, 42), 2);
    ASSERT_EQ(add_sid(p, un, 42, "fe80::2"), 2);
    uint32_t ifh = 1;
    EXPECT_EQ(paths(shift, &ifh), 2) << "the copy has the route's paths";
    EXPECT_EQ(ifh, 0u);
    EXPECT_EQ(head(un)->routes->srv6_func, 43u);
    EXPECT_EQ(head(shift)->routes->srv6_func, 42u);
    // A named path goes from both.
    EXPECT_EQ(del_sid(p, un, 42, "fe80::2"), 2);
    EXPECT_EQ(paths(un), 1);
    EXPECT_EQ(paths(shift), 1);
}

TEST_F(RibRouteSrv6Replica, LocalOnlyReplicaCountsItsReferences)
{
    replicate("51=0x11");
    rib_proto_t *p = proto("local-srv6");
    const pfx a = v6("fccc:cc00:1:e001::", 64), b = v6("fccc:cc00:2:e001::", 64), lo = v6("fccc:cc00:e001::", 48);
    ASSERT_EQ(add_sid(p, a, 51), 2);
    EXPECT_EQ(paths(lo), 1) << "the SID without its node micro-SID";
    EXPECT_TRUE(head(a)->routes->priv_flags & RIB_PROUTE_PRIV_NO_FIB_REDIST);
    // A second path of the same route takes no second reference; another
    // route replicating to it does.
    ASSERT_EQ(add_sid(p, a, 51, "fe80::2"), 2);
    ASSERT_EQ(add_sid(p, b, 51), 2);
    EXPECT_EQ(local_refs(lo), 2);
    // A named path of one of them goes, the route stays: so do both
    // references.
    ASSERT_EQ(del_sid(p, a, 51, "fe80::2"), 2);
    EXPECT_EQ(paths(a), 1);
    EXPECT_EQ(local_refs(lo), 2) << "a named path's delete took a reference";
    ASSERT_EQ(del_sid(p, a, 51), 2);
    EXPECT_EQ(paths(lo), 1) << "still referenced by the other route";
    EXPECT_EQ(local_refs(lo), 1);
    ASSERT_EQ(del_sid(p, b, 51), 2);
    EXPECT_EQ(paths(lo), 0);
}

TEST_F(RibRoute, DeleteWithAnUnreadableSidListDeletesNothing)
{
    rib_proto_t *p = proto("static");
    zumet err;
    const pfx x = v6("2001:db8:5::", 48);
    ASSERT_EQ(add(p, 1, x, 1, {}, &err), 2);
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, x.b, x.len);
    inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
    uint8_t attr[4 + 16] = {4, 0, 16, 0};  // a SID list of no SIDs
    a.path.path.attr = attr;
    a.path.path.attr_len = sizeof attr;
    uint32_t n = 7;
    EXPECT_EQ(rib_server_route_delete(db_, p, 1, &a, nullptr, &n, &err), -3);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(rib_route_proto_has_paths(head(x)->routes));
}

// Next-hop events on route changes: references to next hops of other
// tables, entries watching the backup route, and the classification of a
// re-evaluation.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string.h>

#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include "rib_client.h"
#include "rib_client_nh.h"
#include "rib_server_config.h"
#include "rib_db.h"
#include "rib_gc.h"
#include "rib_local_label.h"
#include "rib_loop.h"
#include "rib_proto.h"
#include "rib_route_ops.h"
#include "rib_server_nh_db.h"
#include "rib_server_nh_event.h"
#include "rib_server_nh_reg.h"
#include "rib_test_db.h"

namespace {
using namespace rib_test;

constexpr uint32_t kVrf = 0xE0800010u;
// The RIB's key of a next hop referenced from another table.
constexpr uint32_t kXtblFlags = 0xeu;

class RibNhEvent : public RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        rib_nh_enable_damping();
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        c_ = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id_, c_, 0), 0u);
        rib_client_count_inc(c_, 0);
        rib_client_release(c_, "test");
        rib_protoid_td pid = rib_proto_create(&db_->protos, "static", "", kTable);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, pid, &proto_), 0u);
        pid = rib_proto_create(&db_->protos, "ospf", "1", kTable);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, pid, &backup_proto_), 0u);
        rib_db_release(db_, "test");
        db_ = nullptr;
        ASSERT_EQ(rib_server_create_db(kVrf, 2, 1, 1, "blue", "default", 0, 1, 1), 0u);
        rib_db_t *v = nullptr;
        ASSERT_EQ(rib_db_lookup(kVrf, &v, 1, "test"), 0u);
        pid = rib_proto_create(&v->protos, "static", "", kVrf);
        ASSERT_EQ(rib_proto_lookup(&v->protos, pid, &vrf_proto_), 0u);
        rib_db_release(v, "test");
    }
    void after_release() override
    {
        rib_nh_notify_unregister_all_dbs(c_);
        rib_client_collection_destroy();
    }
    rib_db_t *table(uint32_t id = kTable)
    {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(id, &db, 1, "test"), 0u);
        return db;
    }
    void done(rib_db_t *db) { rib_db_release(db, "test"); }

    struct path {
        const char *nh;
        uint32_t ifh;
        uint32_t nh_table;
        uint32_t metric = 0;
        // The SIDs of the path's SID list (their last byte), none when empty.
        std::vector<uint8_t> sids = {};
    };
    // The path attribute set holding a SID-list entry of the SIDs (a
    // 16-byte header with the count, then 32 bytes per SID).
    static std::vector<uint8_t> sid_list_attr(const std::vector<uint8_t> &sids)
    {
        if (sids.empty())
            return {};
        std::vector<uint8_t> v(16 + 32 * sids.size(), 0);
        v[0] = (uint8_t)sids.size();
        for (size_t i = 0; i < sids.size(); i++) {
            v[16 + 32 * i] = 0xca;
            v[16 + 32 * i + 15] = sids[i];
        }
        uint16_t l = (uint16_t)v.size();
        std::vector<uint8_t> set = {4, 0};
        set.insert(set.end(), (uint8_t *)&l, (uint8_t *)&l + 2);
        set.insert(set.end(), v.begin(), v.end());
        return set;
    }
    // Adds (or deletes, whole) the route of the protocol in the table.
    int route(uint32_t tid, rib_proto_t *p, const pfx &x, std::vector<path> paths, bool del = false,
              uint32_t distance = 1, uint8_t priority = 0)
    {
        rib_db_t *db = table(tid);
        zumet err = 0;
        int r = 0;
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        if (del) {
            uint32_t n;
            r = rib_server_route_delete(db, p, 1, &a, nullptr, &n, &err);
        }
        for (const path &pa : paths) {
            if (del)
                break;
            rib_server_route_mod_args_path_init(&a);
            a.route.present = true;
            a.route.distance = distance;
            a.route.priority = priority;
            inet_pton(AF_INET6, pa.nh, a.path.path.nh);
            a.path.path.ifh = pa.ifh;
            a.path.path.nh_tableid = pa.nh_table;
            a.path.path.metric = pa.metric;
            std::vector<uint8_t> set = sid_list_attr(pa.sids);
            a.path.path.attr = set.empty() ? nullptr : set.data();
            a.path.path.attr_len = (uint16_t)set.size();
            rib_client_proto_t cp{};
            cp.reg_flags = 0x100;
            r = rib_server_route_add(db, p, 1, &cp, &a, nullptr, nullptr, nullptr, &err);
        }
        done(db);
        return r;
    }
    // The RIB's cross-table entry of the address in the VRF: its reference
    // count, or -1 without one.
    int xtbl_refs(const char *addr, uint32_t tid = kVrf)
    {
        pfx x = v6(addr, 128);
        rib_db_t *v = table(tid);
        int n = -1;
        if (rib_server_nh_db_t *nh = v->nh_db) {
            rib_server_nh_entry_t *e = rib_nh_tree_find(nh->res_nh_db_avl, x.b, 128, kXtblFlags);
            if (!e)
                e = rib_nh_tree_find(nh->unres_nh_db_avl, x.b, 128, kXtblFlags);
            if (e) {
                EXPECT_TRUE(rib_nh_entry_only_rib(e));
                n = e->num_local_rts;
            }
        }
        done(v);
        return n;
    }
    rib_server_nh_entry_t *entry(rib_db_t *db, const pfx &x, uint32_t flags)
    {
        rib_server_nh_entry_t *e = rib_nh_tree_find(db->nh_db->res_nh_db_avl, x.b, x.len, flags);
        return e ? e : rib_nh_tree_find(db->nh_db->unres_nh_db_avl, x.b, x.len, flags);
    }
    // Registers the client's entry with the flags, as a batch item would.
    void reg(const pfx &x, uint32_t flags)
    {
        rib_db_t *db = table();
        rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
        rib_server_nh_db_lock(nh, "test");
        rib_nh_resolution r;
        rib_nh_lookup(db, x.b, x.len, flags, &r);
        rib_nh_db_add_args a{};
        a.addr = x.b;
        a.plen = x.len;
        a.reg_flags = flags;
        a.origin = 1;
        a.rthead = r.resolved ? r.rthead : nullptr;
        a.res = &r;
        a.copy_resolution = true;
        a.client = c_;
        a.sync = true;
        EXPECT_EQ(rib_nh_notify_db_add(nh, &a, nullptr), 0u);
        rib_server_nh_db_unlock(nh, "test");
        done(db);
    }

    rib_client_t *c_ = nullptr;
    rib_client_id_t id_ = 0;
    rib_proto_t *proto_ = nullptr;
    rib_proto_t *backup_proto_ = nullptr;
    rib_proto_t *vrf_proto_ = nullptr;
};

// A route's next hop in another table is referenced there by the RIB, once
// per route, and given back as the routes go; a next hop of the route's own
// table or over an interface takes none.
TEST_F(RibNhEvent, CrossTableNextHopsAreReferencedInTheirTable)
{
    const char *nh = "2001:db8:77::1";
    // Path metrics differ so that the routes do not share a path list.
    struct {
        const char *what;
        pfx x;
        uint32_t metric;
        bool del;
        int refs;
    } steps[] = {
        {"first route over it", v6("2001:db8:9::", 64), 1, false, 1},
        {"second route over it", v6("2001:db8:a::", 64), 2, false, 2},
        {"first route goes", v6("2001:db8:9::", 64), 1, true, 1},
        {"second route goes", v6("2001:db8:a::", 64), 2, true, -1},
    };
    for (const auto &st : steps) {
        route(kTable, proto_, st.x, {{nh, 0, kVrf, st.metric}}, st.del);
        EXPECT_EQ(xtbl_refs(nh), st.refs) << st.what;
    }
    // Own table, and a path with an interface: no reference.
    route(kTable, proto_, v6("2001:db8:b::", 64), {{"2001:db8:78::1", 0, kTable}});
    route(kTable, proto_, v6("2001:db8:c::", 64), {{"2001:db8:79::1", 4, kVrf}});
    EXPECT_EQ(xtbl_refs("2001:db8:78::1"), -1);
    EXPECT_EQ(xtbl_refs("2001:db8:79::1"), -1);
}

// The reference follows the next hop's resolution in its table: under the
// covering route there (on the head's cross-table list), unresolved when
// that goes.
TEST_F(RibNhEvent, CrossTableEntryFollowsItsCoveringRoute)
{
    const char *nh = "2001:db8:77::1";
    route(kVrf, vrf_proto_, v6("2001:db8:77::", 64), {{"fe80::1", 3, 0}});
    route(kTable, proto_, v6("2001:db8:9::", 64), {{nh, 0, kVrf}});
    pfx x = v6(nh, 128);
    auto state = [&](size_t *on_head) {
        rib_db_t *v = table(kVrf);
        rib_server_nh_entry_t *e = entry(v, x, kXtblFlags);
        bool res = e && e->in_resolved;
        *on_head = e && e->rthead && e->rthead->xtbl_nexthop_list ? e->rthead->xtbl_nexthop_list->count : 0;
        done(v);
        return res;
    };
    size_t n;
    EXPECT_TRUE(state(&n));
    EXPECT_EQ(n, 1u);
    route(kVrf, vrf_proto_, v6("2001:db8:77::", 64), {}, true);
    EXPECT_FALSE(state(&n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(xtbl_refs(nh), 1);
    // The tables go at the end with the reference still held.
}

// A more specific route of the other table takes the reference over from
// the covering one, and a second reference finds it there.
TEST_F(RibNhEvent, CrossTableEntryMovesToAMoreSpecificRoute)
{
    const char *nh = "2001:db8:77::1";
    route(kVrf, vrf_proto_, v6("2001:db8::", 32), {{"fe80::1", 3, 0}});
    route(kTable, proto_, v6("2001:db8:9::", 64), {{nh, 0, kVrf, 1}});
    route(kVrf, vrf_proto_, v6("2001:db8:77::", 64), {{"fe80::2", 4, 0}});
    pfx x = v6(nh, 128);
    rib_db_t *v = table(kVrf);
    rib_server_nh_entry_t *e = entry(v, x, kXtblFlags);
    ASSERT_TRUE(e && e->rthead);
    EXPECT_EQ(e->rthead->prefix_length, 64u);
    ASSERT_NE(e->rthead->xtbl_nexthop_list, nullptr);
    EXPECT_EQ(e->rthead->xtbl_nexthop_list->count, 1u);
    done(v);
    route(kTable, proto_, v6("2001:db8:a::", 64), {{nh, 0, kVrf, 2}});
    EXPECT_EQ(xtbl_refs(nh), 2);
}

// An entry goes down to each new more specific route on its way, whatever
// branches the table holds beside that way, and is handed back up to the
// nearest covering route as they go.
TEST_F(RibNhEvent, EntryFollowsTheNearestCoveringRouteThroughAddsAndDeletes)
{
    const char *nh = "2001:db8:77:5::1";
    pfx x = v6(nh, 128);
    auto holder = [&] {
        rib_db_t *v = table(kVrf);
        rib_server_nh_entry_t *e = entry(v, x, kXtblFlags);
        int len = e && e->rthead ? e->rthead->prefix_length : -1;
        done(v);
        return len;
    };
    route(kVrf, vrf_proto_, v6("2001:db8::", 32), {{"fe80::1", 3, 0}});
    // Siblings of the way: branch points the tree keeps beside it.
    route(kVrf, vrf_proto_, v6("2001:db8:76::", 48), {{"fe80::1", 3, 0}});
    route(kVrf, vrf_proto_, v6("2001:db8:77:4::", 64), {{"fe80::1", 3, 0}});
    route(kTable, proto_, v6("2001:db8:9::", 64), {{nh, 0, kVrf, 1}});
    EXPECT_EQ(holder(), 32);
    const struct {
        const char *what;
        pfx p;
        bool del;
        int expect;
    } steps[] = {
        {"a /48 on the way", v6("2001:db8:77::", 48), false, 48},
        {"a /64 on the way", v6("2001:db8:77:5::", 64), false, 64},
        {"a /56 between the two", v6("2001:db8:77::", 56), false, 64},
        {"a /64 beside the way", v6("2001:db8:77:6::", 64), false, 64},
        {"the /64 goes", v6("2001:db8:77:5::", 64), true, 56},
        {"the /56 goes", v6("2001:db8:77::", 56), true, 48},
        {"a host route of the next hop", x, false, 128},
        {"the host route goes", x, true, 48},
    };
    for (const auto &s : steps) {
        route(kVrf, vrf_proto_, s.p, s.del ? std::vector<path>{} : std::vector<path>{{"fe80::2", 4, 0}}, s.del);
        EXPECT_EQ(holder(), s.expect) << s.what;
    }
    EXPECT_EQ(xtbl_refs(nh), 1);
}

// A reference into a table below the route's own waits for an event of a
// table lower than that one: an event of the referenced table itself does
// not take it, one of the default table does.
TEST_F(RibNhEvent, CrossTableReferenceIntoALowerTableWaitsForALowerEvent)
{
    constexpr uint32_t kHigh = 0xE0800020u;
    ASSERT_EQ(rib_server_create_db(kHigh, 2, 1, 1, "green", "default", 0, 1, 1), 0u);
    rib_db_t *h = table(kHigh);
    rib_proto_t *high_proto = nullptr;
    ASSERT_EQ(rib_proto_lookup(&h->protos, rib_proto_create(&h->protos, "static", "", kHigh), &high_proto), 0u);
    done(h);
    route(kHigh, high_proto, v6("2001:db8:9::", 64), {{"2001:db8:77::1", 0, kVrf}});
    EXPECT_EQ(xtbl_refs("2001:db8:77::1"), -1);
    route(kVrf, vrf_proto_, v6("2001:db8:78::", 64), {{"fe80::2", 4, 0}});
    EXPECT_EQ(xtbl_refs("2001:db8:77::1"), -1);
    route(kTable, proto_, v6("2001:db8:79::", 64), {{"fe80::3", 5, 0}});
    EXPECT_EQ(xtbl_refs("2001:db8:77::1"), 1);
}

// A reference waiting for a lower table goes with that table: a table made
// again under the same id starts with no reference it never had.
TEST_F(RibNhEvent, ReferenceWaitingForATableGoesWithTheTable)
{
    constexpr uint32_t kLow = 0xE0800008u;
    ASSERT_EQ(rib_server_create_db(kLow, 2, 1, 1, "red", "default", 0, 1, 1), 0u);
    route(kVrf, vrf_proto_, v6("2001:db8:9::", 64), {{"2001:db8:77::1", 0, kLow}});
    ASSERT_EQ(rib_server_destroy_db(kLow), 0u);
    rib_server_gc_db(kLow);
    rib_db_t *gone = nullptr;
    ASSERT_NE(rib_db_lookup(kLow, &gone, 1, "test"), 0u);
    ASSERT_EQ(rib_server_create_db(kLow, 2, 1, 1, "red", "default", 0, 1, 1), 0u);
    route(kTable, proto_, v6("2001:db8:79::", 64), {{"fe80::3", 5, 0}});
    EXPECT_EQ(xtbl_refs("2001:db8:77::1", kLow), -1);
}

// A reference into a table below the route's own that does not exist
// fails at once: nothing waits for an event that would never take it, and
// a table of that id made later holds no reference the route never took.
TEST_F(RibNhEvent, ReferenceIntoAnAbsentLowerTableDoesNotWait)
{
    constexpr uint32_t kAbsent = 0xE0800008u;
    pfx x = v6("2001:db8:9::", 64);
    route(kVrf, vrf_proto_, x, {{"2001:db8:77::1", 0, kAbsent}});
    EXPECT_EQ(rib_server_nh_event_waiting(), 0u);
    route(kVrf, vrf_proto_, x, {}, true);
    EXPECT_EQ(rib_server_nh_event_waiting(), 0u);
    route(kVrf, vrf_proto_, x, {{"2001:db8:77::1", 0, kAbsent}});
    ASSERT_EQ(rib_server_create_db(kAbsent, 2, 1, 1, "red", "default", 0, 1, 1), 0u);
    route(kTable, proto_, v6("2001:db8:79::", 64), {{"fe80::3", 5, 0}});
    EXPECT_EQ(xtbl_refs("2001:db8:77::1", kAbsent), -1);
    EXPECT_EQ(rib_server_nh_event_waiting(), 0u);
}

// Routes whose paths are alike, into another table, each hold their own
// reference there, and each gives back only its own: their path lists are
// not shared, as the marks of the references taken are the list's.
TEST_F(RibNhEvent, RoutesWithLikePathsIntoAnotherTableEachHoldAReference)
{
    const char *nh = "2001:db8:77::1";
    route(kTable, proto_, v6("2001:db8:9::", 64), {{nh, 0, kVrf}});
    route(kTable, proto_, v6("2001:db8:a::", 64), {{nh, 0, kVrf}});
    EXPECT_EQ(xtbl_refs(nh), 2);
    route(kTable, proto_, v6("2001:db8:9::", 64), {}, true);
    EXPECT_EQ(xtbl_refs(nh), 1);
    route(kTable, proto_, v6("2001:db8:a::", 64), {}, true);
    EXPECT_EQ(xtbl_refs(nh), -1);
}

// A reference whose table was not there was never taken: once a table of
// that id is made, the route's going gives nothing back, and the reference
// another route took there stands.
TEST_F(RibNhEvent, RouteWhoseReferenceFailedGivesNothingBackToALaterTable)
{
    constexpr uint32_t kLow = 0xE0800008u;
    // Path metrics differ so that the routes do not share a path list.
    route(kVrf, vrf_proto_, v6("2001:db8:9::", 64), {{"2001:db8:77::1", 0, kLow, 1}});
    ASSERT_EQ(rib_server_create_db(kLow, 2, 1, 1, "red", "default", 0, 1, 1), 0u);
    route(kVrf, vrf_proto_, v6("2001:db8:a::", 64), {{"2001:db8:77::1", 0, kLow, 2}});
    route(kTable, proto_, v6("2001:db8:79::", 64), {{"fe80::3", 5, 0}});
    ASSERT_EQ(xtbl_refs("2001:db8:77::1", kLow), 1);
    route(kVrf, vrf_proto_, v6("2001:db8:9::", 64), {}, true);
    route(kTable, proto_, v6("2001:db8:7a::", 64), {{"fe80::3", 5, 0}});
    EXPECT_EQ(rib_server_nh_event_waiting(), 0u);
    EXPECT_EQ(xtbl_refs("2001:db8:77::1", kLow), 1);
}

// A reference waiting for a lower table goes with that table, and so does
// the route's claim on it: once a table of that id is made again, the
// route's going gives nothing back there, and the reference another route
// took there stands.
TEST_F(RibNhEvent, ReferenceWaitingForATableThatWentGivesNothingBackToTheNextOfThatId)
{
    constexpr uint32_t kLow = 0xE0800008u;
    const char *nh = "2001:db8:77::1";
    // Each a new route in the default table: an event below the one named.
    auto lower_event = [&](const char *prefix) { route(kTable, proto_, v6(prefix, 64), {{"fe80::3", 5, 0}}); };
    ASSERT_EQ(rib_server_create_db(kLow, 2, 1, 1, "red", "default", 0, 1, 1), 0u);
    route(kVrf, vrf_proto_, v6("2001:db8:9::", 64), {{nh, 0, kLow}});
    ASSERT_EQ(rib_server_destroy_db(kLow), 0u);
    rib_server_gc_db(kLow);
    rib_db_t *gone = nullptr;
    ASSERT_NE(rib_db_lookup(kLow, &gone, 1, "test"), 0u);
    ASSERT_EQ(rib_server_create_db(kLow, 2, 1, 1, "red", "default", 0, 1, 1), 0u);
    route(kVrf, vrf_proto_, v6("2001:db8:a::", 64), {{nh, 0, kLow}});
    lower_event("2001:db8:79::");
    ASSERT_EQ(xtbl_refs(nh, kLow), 1);
    route(kVrf, vrf_proto_, v6("2001:db8:9::", 64), {}, true);
    lower_event("2001:db8:7a::");
    EXPECT_EQ(rib_server_nh_event_waiting(), 0u);
    EXPECT_EQ(xtbl_refs(nh, kLow), 1);
    route(kVrf, vrf_proto_, v6("2001:db8:a::", 64), {}, true);
    lower_event("2001:db8:7b::");
    EXPECT_EQ(xtbl_refs(nh, kLow), -1);
}

// A route whose waiting reference went with its table claims nothing
// there: at the next event of the route it takes a reference on the table
// of that id made since, as a route whose table was not there does.
TEST_F(RibNhEvent, RouteWhoseWaitingReferenceWentTakesOneOnTheNextOfThatId)
{
    constexpr uint32_t kLow = 0xE0800008u;
    const char *nh = "2001:db8:77::1";
    const pfx x = v6("2001:db8:9::", 64);
    auto lower_event = [&](const char *prefix) { route(kTable, proto_, v6(prefix, 64), {{"fe80::3", 5, 0}}); };
    rib_db_t *v = table(kVrf);
    rib_proto_t *vrf_backup = nullptr;
    ASSERT_EQ(rib_proto_lookup(&v->protos, rib_proto_create(&v->protos, "ospf", "1", kVrf), &vrf_backup), 0u);
    done(v);
    ASSERT_EQ(rib_server_create_db(kLow, 2, 1, 1, "red", "default", 0, 1, 1), 0u);
    route(kVrf, vrf_proto_, x, {{nh, 0, kLow}});
    ASSERT_EQ(rib_server_destroy_db(kLow), 0u);
    rib_server_gc_db(kLow);
    rib_db_t *gone = nullptr;
    ASSERT_NE(rib_db_lookup(kLow, &gone, 1, "test"), 0u);
    ASSERT_EQ(rib_server_create_db(kLow, 2, 1, 1, "red", "default", 0, 1, 1), 0u);
    lower_event("2001:db8:79::");
    ASSERT_EQ(xtbl_refs(nh, kLow), -1);
    // An event of the route: a backup route comes on its head.
    route(kVrf, vrf_backup, x, {{"fe80::2", 4, 0}}, false, 110);
    lower_event("2001:db8:7a::");
    EXPECT_EQ(xtbl_refs(nh, kLow), 1);
    route(kVrf, vrf_proto_, x, {}, true);
    lower_event("2001:db8:7b::");
    EXPECT_EQ(xtbl_refs(nh, kLow), -1);
    EXPECT_EQ(rib_server_nh_event_waiting(), 0u);
}

// A reference taken on a table between the collector finding it empty and
// its removal keeps the table: the reference stays on it, no table of that
// id is made in its place, and the route's going gives the count back there;
// the table is collected once nothing holds it.
TEST_F(RibNhEvent, ReferenceTakenAsItsTableIsCollectedKeepsTheTable)
{
    constexpr uint32_t kHigh = 0xE0800020u;
    const char *nh = "2001:db8:77::1";
    ASSERT_EQ(rib_server_create_db(kHigh, 2, 1, 1, "green", "default", 0, 1, 1), 0u);
    rib_db_t *h = table(kHigh);
    const uint32_t incarnation = h->incarnation;
    done(h);
    ASSERT_EQ(rib_server_destroy_db(kHigh), 0u);
    static std::remove_pointer_t<decltype(this)> *self;
    self = this;
    rib_gc_db_test_point = [](const char *point) {
        if (strcmp(point, "empty"))
            return;
        self->route(kVrf, self->vrf_proto_, v6("2001:db8:9::", 64), {{"2001:db8:77::1", 0, kHigh}});
        EXPECT_EQ(self->xtbl_refs("2001:db8:77::1", kHigh), 1);
    };
    rib_server_gc_db(kHigh);
    rib_gc_db_test_point = nullptr;
    rib_db_t *kept = nullptr;
    ASSERT_EQ(rib_db_lookup(kHigh, &kept, 1, "test"), 0u);
    EXPECT_EQ(kept, h);
    EXPECT_EQ(kept->incarnation, incarnation);
    EXPECT_TRUE(kept->flags & RIB_DB_FLAG_DELETED);
    rib_db_release(kept, "test");
    EXPECT_EQ(xtbl_refs(nh, kHigh), 1);
    route(kVrf, vrf_proto_, v6("2001:db8:9::", 64), {}, true);
    EXPECT_EQ(xtbl_refs(nh, kHigh), -1);
    rib_server_gc_db(kHigh);
    rib_db_t *gone = nullptr;
    EXPECT_NE(rib_db_lookup(kHigh, &gone, 1, "test"), 0u);
}

// A route into a lower table that comes and goes while no lower event
// comes leaves nothing waiting: its reference and its giving back cancel.
// The reference of the route that stays is taken at the next lower event.
TEST_F(RibNhEvent, ReferenceGivenBackWhileWaitingCancels)
{
    constexpr uint32_t kLow = 0xE0800008u;
    ASSERT_EQ(rib_server_create_db(kLow, 2, 1, 1, "red", "default", 0, 1, 1), 0u);
    pfx x = v6("2001:db8:9::", 64);
    for (int i = 0; i < 3; i++) {
        route(kVrf, vrf_proto_, x, {{"2001:db8:77::1", 0, kLow}});
        route(kVrf, vrf_proto_, x, {}, true);
    }
    EXPECT_EQ(rib_server_nh_event_waiting(), 0u);
    route(kVrf, vrf_proto_, x, {{"2001:db8:77::1", 0, kLow}});
    EXPECT_EQ(rib_server_nh_event_waiting(), 1u);
    route(kTable, proto_, v6("2001:db8:79::", 64), {{"fe80::3", 5, 0}});
    EXPECT_EQ(rib_server_nh_event_waiting(), 0u);
    EXPECT_EQ(xtbl_refs("2001:db8:77::1", kLow), 1);
}

// A reference that cannot be taken (a table id of the other family) is
// traced and the route's other references are still taken; the route is
// added all the same.
TEST_F(RibNhEvent, FailedCrossTableReferenceLeavesTheOthers)
{
    constexpr uint32_t kOtherFamily = 0xE0000010u;
    pfx x = v6("2001:db8:9::", 64);
    EXPECT_EQ(route(kTable, proto_, x, {{"2001:db8:76::1", 0, kOtherFamily}, {"2001:db8:77::1", 0, kVrf}}), 2);
    EXPECT_EQ(xtbl_refs("2001:db8:77::1"), 1);
    rib_db_t *db = nullptr;
    EXPECT_NE(rib_db_lookup(kOtherFamily, &db, 0, "test"), 0u);
    // Going: the failed one has nothing to give back, the other does.
    route(kTable, proto_, x, {}, true);
    EXPECT_EQ(xtbl_refs("2001:db8:77::1"), -1);
}

// An entry watching the backup route takes the first backup route of its
// covering head: none ("no route", metric 0xffffffff), then the second
// route's interface, then none again; each change is critical and queued.
TEST_F(RibNhEvent, BackupWatcherFollowsTheFirstBackupRoute)
{
    pfx p = v6("2001:db8::", 32);
    route(kTable, proto_, p, {{"fe80::1", 5, 0}});
    pfx x = v6("2001:db8::1", 128);
    const uint32_t flags = RIB_NH_FLAG_RECURSE | RIB_NH_FLAG_WATCH_BACKUP;
    reg(x, flags);
    auto look = [&](uint32_t *ifh, uint32_t *metric) {
        rib_db_t *db = table();
        rib_server_nh_entry_t *e = entry(db, x, flags);
        ASSERT_NE(e, nullptr);
        // Watchers take no NHIDs of the primary.
        EXPECT_EQ(e->nhid_count, 0u);
        EXPECT_TRUE(e->in_resolved);
        *ifh = e->dest_intf;
        *metric = e->dest_metric;
        done(db);
    };
    uint32_t ifh, metric;
    struct {
        const char *what;
        bool del;
        uint32_t ifh, metric;
    } steps[] = {
        {"a backup route comes", false, 9, 0},
        {"the backup route goes", true, 0, UINT32_MAX},
    };
    for (const auto &st : steps) {
        size_t q = c_->nh_update_critical_queue.count;
        route(kTable, backup_proto_, p, {{"fe80::2", 9, 0}}, st.del, 110);
        look(&ifh, &metric);
        EXPECT_EQ(ifh, st.ifh) << st.what;
        EXPECT_EQ(metric, st.metric) << st.what;
        EXPECT_GE(c_->nh_update_critical_queue.count, q ? q : 1u) << st.what;
    }
    // With nothing changed the re-evaluation says so.
    rib_db_t *db = table();
    rib_server_nh_db_lock(db->nh_db, "test");
    EXPECT_EQ(rib_server_nh_event_compute_brnh_notification(db, entry(db, x, flags), entry(db, x, flags)->rthead),
              RIB_NH_EVENT_TYPE_NO_CHANGE);
    rib_server_nh_db_unlock(db->nh_db, "test");
    done(db);
}

std::vector<std::string> g_debug_lines;
void keep_debug_line(int, const void *, uintptr_t, const char *line) { g_debug_lines.emplace_back(line); }

// A watcher registered under a head takes the head's first backup route at
// once: with none its cleared resolution already says "no route" and the
// registration writes that nothing changed; with one it takes its interface.
TEST_F(RibNhEvent, BackupWatcherRegistersOnTheFirstBackupRoute)
{
    pfx p = v6("2001:db8::", 32);
    route(kTable, proto_, p, {{"fe80::1", 5, 0}});
    const uint32_t flags = RIB_NH_FLAG_RECURSE | RIB_NH_FLAG_WATCH_BACKUP;
    struct {
        const char *what;
        pfx x;
        bool backup;
        uint32_t ifh, metric;
        size_t no_change_lines;
    } cases[] = {
        {"no backup route", v6("2001:db8::1", 128), false, 0, UINT32_MAX, 1},
        {"a backup route", v6("2001:db8::2", 128), true, 9, 0, 0},
    };
    for (const auto &c : cases) {
        if (c.backup)
            route(kTable, backup_proto_, p, {{"fe80::2", 9, 0}}, false, 110);
        g_debug_lines.clear();
        rib_debug_sink_set(keep_debug_line);
        rib_debug_set(RIB_DEBUG_NEXTHOP, true);
        reg(c.x, flags);
        rib_debug_set(RIB_DEBUG_NEXTHOP, false);
        rib_debug_sink_set(nullptr);
        size_t lines = 0;
        for (const std::string &l : g_debug_lines)
            lines += l.find("- no change to nh") != std::string::npos;
        EXPECT_EQ(lines, c.no_change_lines) << c.what;
        rib_db_t *db = table();
        rib_server_nh_entry_t *e = entry(db, c.x, flags);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->dest_intf, c.ifh) << c.what;
        EXPECT_EQ(e->dest_metric, c.metric) << c.what;
        EXPECT_EQ(e->nhid_count, 0u) << c.what;
        done(db);
    }
}

// The classification of a re-evaluation: unchanged, changed, only the
// stored backup array missing (multicast, once), the covering head's path
// mark (multicast), and an unresolved entry staying unresolved (changed,
// since it holds no stored paths).
TEST_F(RibNhEvent, ReEvaluationIsClassified)
{
    pfx p = v6("2001:db8::", 32);
    route(kTable, proto_, p, {{"fe80::1", 5, 0}});
    pfx x = v6("2001:db8::1", 128), u = v6("2001:db9::1", 128);
    reg(x, RIB_NH_FLAG_RECURSE);
    reg(u, RIB_NH_FLAG_RECURSE);
    rib_db_t *db = table();
    rib_server_nh_db_lock(db->nh_db, "test");
    rib_server_nh_entry_t *e = entry(db, x, RIB_NH_FLAG_RECURSE);
    rib_server_nh_entry_t *ue = entry(db, u, RIB_NH_FLAG_RECURSE);
    ASSERT_TRUE(e && ue);
    struct {
        const char *what;
        void (*prepare)(rib_server_nh_entry_t *);
        rib_server_nh_entry_t *entry;
        rib_nh_event_type_t want;
    } cases[] = {
        {"nothing changed", [](rib_server_nh_entry_t *) {}, e, RIB_NH_EVENT_TYPE_NO_CHANGE},
        {"no stored backup array",
         [](rib_server_nh_entry_t *n) {
             free(n->mldp_root_paths);
             n->mldp_root_paths = nullptr;
         },
         e, RIB_NH_EVENT_TYPE_MULTICAST},
        {"the backup array is stored again", [](rib_server_nh_entry_t *) {}, e, RIB_NH_EVENT_TYPE_NO_CHANGE},
        {"the head lost a marked path",
         [](rib_server_nh_entry_t *n) { n->rthead->flags |= RIB_HEAD_FLAG_PATH_MARK; }, e,
         RIB_NH_EVENT_TYPE_MULTICAST},
        {"another interface", [](rib_server_nh_entry_t *n) { n->dest_intf = 77; }, e, RIB_NH_EVENT_TYPE_CRITICAL},
        {"unresolved stays unresolved", [](rib_server_nh_entry_t *) {}, ue, RIB_NH_EVENT_TYPE_CRITICAL},
    };
    for (const auto &c : cases) {
        c.prepare(c.entry);
        EXPECT_EQ(rib_server_nh_event_damp_and_notify(db, c.entry), c.want) << c.what;
        if (c.entry->rthead)
            c.entry->rthead->flags &= (uint16_t)~RIB_HEAD_FLAG_PATH_MARK;
    }
    EXPECT_EQ(e->dest_intf, 5u);
    rib_server_nh_db_unlock(db->nh_db, "test");
    done(db);
}
// A next hop under a route that recurses keeps that route's own paths as its
// multicast roots, each destination path naming its root; a next hop under a
// route with interfaces has none. A root that changed alone is a multicast
// re-evaluation, which stores the roots again.
TEST_F(RibNhEvent, RecursiveRouteKeepsItsOwnPathsAsRoots)
{
    route(kTable, proto_, v6("2001:db8:10::", 48), {{"fe80::1", 5, 0}, {"fe80::2", 6, 0}});
    route(kTable, proto_, v6("2001:db8:20::", 48), {{"fe80::3", 7, 0}, {"fe80::4", 8, 0}});
    route(kTable, backup_proto_, v6("2001:db8:100::", 48), {{"2001:db8:10::1", 0, 0}, {"2001:db8:20::1", 0, 0}});
    pfx x = v6("2001:db8:100::1", 128), d = v6("2001:db8:10::9", 128);
    reg(x, RIB_NH_FLAG_RECURSE);
    reg(d, RIB_NH_FLAG_RECURSE);
    rib_db_t *db = table();
    rib_server_nh_db_lock(db->nh_db, "test");
    rib_server_nh_entry_t *e = entry(db, x, RIB_NH_FLAG_RECURSE);
    rib_server_nh_entry_t *de = entry(db, d, RIB_NH_FLAG_RECURSE);
    ASSERT_TRUE(e && de);
    ASSERT_EQ(e->dest_path_count, 4u);
    ASSERT_EQ(e->backup_path_count, 2u);
    const uint32_t want_roots[] = {0, 0, 1, 1};
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(e->path_values[i], want_roots[i]) << i;
    const char *root_addr[] = {"2001:db8:10::1", "2001:db8:20::1"};
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(memcmp(e->mldp_root_paths[i].addr, v6(root_addr[i], 128).b, 16), 0) << i;
        EXPECT_EQ(e->mldp_root_paths[i].ifh, 0u) << i;
    }
    EXPECT_EQ(de->dest_path_count, 2u);
    EXPECT_EQ(de->backup_path_count, 0u);
    EXPECT_NE(de->mldp_root_paths, nullptr);
    const uint32_t flags = e->mldp_root_paths[1].flags;
    e->mldp_root_paths[1].flags ^= 0x4u;
    EXPECT_EQ(rib_server_nh_event_damp_and_notify(db, e), RIB_NH_EVENT_TYPE_MULTICAST);
    EXPECT_EQ(e->mldp_root_paths[1].flags, flags);
    EXPECT_EQ(rib_server_nh_event_damp_and_notify(db, e), RIB_NH_EVENT_TYPE_NO_CHANGE);
    EXPECT_EQ(rib_server_nh_event_damp_and_notify(db, de), RIB_NH_EVENT_TYPE_NO_CHANGE);
    rib_server_nh_db_unlock(db->nh_db, "test");
    done(db);
}

// An entry that wants label sets (0x10000) keeps a copy of the set of its
// head's label and is re-notified when the set comes, changes a label or a
// metric, or goes; an entry that does not want them is not. Another
// protocol's label counts only while the route does not refuse it.
TEST_F(RibNhEvent, LabelSetChangesAreNotifiedToEntriesThatWantThem)
{
    pfx p = v6("2001:db8::", 32), x = v6("2001:db8::1", 128), y = v6("2001:db8::2", 128);
    route(kTable, proto_, p, {{"fe80::1", 5, 0}});
    reg(x, RIB_NH_FLAG_RECURSE | RIB_NH_FLAG_ALGO_LABELS);
    reg(y, RIB_NH_FLAG_RECURSE);
    rib_db_t *db = table();
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, p.b, p.len);
    ASSERT_NE(h, nullptr);
    rib_server_nh_db_lock(db->nh_db, "test");
    rib_server_nh_entry_t *e = entry(db, x, RIB_NH_FLAG_RECURSE | RIB_NH_FLAG_ALGO_LABELS);
    rib_server_nh_entry_t *plain = entry(db, y, RIB_NH_FLAG_RECURSE);
    ASSERT_TRUE(e && plain);
    EXPECT_EQ(e->algo_label_set, nullptr);
    // The label's set as a route item carries it: the count at 2, then
    // 12-byte entries (algorithm at 3, label, metric).
    struct label {
        rib_proto_t *proto;
        std::vector<std::array<uint32_t, 3>> set;  // algorithm, label, metric
    };
    auto put = [&](const label &l) {
        std::vector<uint8_t> b(4 + 12 * l.set.size(), 0);
        uint16_t n = (uint16_t)l.set.size();
        memcpy(b.data() + 2, &n, 2);
        for (size_t i = 0; i < l.set.size(); i++) {
            b[4 + 12 * i + 3] = (uint8_t)l.set[i][0];
            memcpy(b.data() + 4 + 12 * i + 4, &l.set[i][1], 4);
            memcpy(b.data() + 4 + 12 * i + 8, &l.set[i][2], 4);
        }
        rib_local_label_args a{};
        a.label = 16003;
        a.algo = l.set.empty() ? nullptr : b.data();
        a.distance = RIB_LOCAL_LABEL_KEEP_DISTANCE;
        a.metric = UINT32_MAX;
        bool changed = false;
        EXPECT_EQ(rib_route_local_label_set(db, h, l.proto, nullptr, &a, &changed), 0u);
    };
    auto copy_count = [&] {
        uint16_t n = 0;
        if (e->algo_label_set)
            memcpy(&n, e->algo_label_set, 2);
        return n;
    };
    struct {
        const char *what;
        label l;
        bool refuse_other;
        rib_nh_event_type_t want;
        uint16_t count;
    } cases[] = {
        {"a set comes", {proto_, {{3, 16003, 103}}}, false, RIB_NH_EVENT_TYPE_CRITICAL, 1},
        {"the same set", {proto_, {{3, 16003, 103}}}, false, RIB_NH_EVENT_TYPE_NO_CHANGE, 1},
        {"two more labels", {proto_, {{3, 16003, 103}, {4, 16004, 104}, {5, 16005, 105}}}, false,
         RIB_NH_EVENT_TYPE_CRITICAL, 3},
        {"a label changes", {proto_, {{3, 16003, 103}, {4, 16004, 104}, {5, 16006, 105}}}, false,
         RIB_NH_EVENT_TYPE_CRITICAL, 3},
        {"an algorithm changes", {proto_, {{3, 16003, 103}, {4, 16004, 104}, {6, 16006, 105}}}, false,
         RIB_NH_EVENT_TYPE_CRITICAL, 3},
        {"a metric changes", {proto_, {{3, 16003, 103}, {4, 16004, 204}, {6, 16006, 105}}}, false,
         RIB_NH_EVENT_TYPE_CRITICAL, 3},
        {"the set goes", {proto_, {}}, false, RIB_NH_EVENT_TYPE_CRITICAL, 0},
    };
    for (const auto &c : cases) {
        put(c.l);
        EXPECT_EQ(rib_server_nh_event_damp_and_notify(db, e), c.want) << c.what;
        EXPECT_EQ(copy_count(), c.count) << c.what;
        EXPECT_EQ(e->algo_label_set != nullptr, c.count != 0) << c.what;
        EXPECT_EQ(rib_server_nh_event_damp_and_notify(db, plain), RIB_NH_EVENT_TYPE_NO_CHANGE) << c.what;
    }
    // The label is the only one of the head, now of another protocol: its
    // set counts until the route refuses another protocol's label.
    bool deleted = false;
    rib_route_local_label_delete(db, h, nullptr, proto_, 0, &deleted);
    ASSERT_TRUE(deleted);
    put({backup_proto_, {{3, 16003, 103}}});
    EXPECT_EQ(rib_server_nh_event_damp_and_notify(db, e), RIB_NH_EVENT_TYPE_CRITICAL);
    EXPECT_EQ(copy_count(), 1u);
    // An entry registered while the head has a set keeps no copy unless it
    // wants one.
    rib_server_nh_db_unlock(db->nh_db, "test");
    done(db);
    pfx z = v6("2001:db8::3", 128);
    reg(z, RIB_NH_FLAG_RECURSE);
    db = table();
    rib_server_nh_db_lock(db->nh_db, "test");
    ASSERT_NE(entry(db, z, RIB_NH_FLAG_RECURSE), nullptr);
    EXPECT_EQ(entry(db, z, RIB_NH_FLAG_RECURSE)->algo_label_set, nullptr);
    EXPECT_EQ(plain->algo_label_set, nullptr);
    h->routes->route_flags |= 1u << 29;
    EXPECT_EQ(rib_server_nh_event_damp_and_notify(db, e), RIB_NH_EVENT_TYPE_CRITICAL);
    EXPECT_EQ(e->algo_label_set, nullptr);
    h->routes->route_flags &= ~(1u << 29);
    rib_server_nh_db_unlock(db->nh_db, "test");
    done(db);
}

// A stored destination path differs from a path of the resolving route
// that has another SID list: added, removed, replaced or made longer; the
// same lists are no change.
TEST_F(RibNhEvent, SidListsTakePartInPathComparison)
{
    using sids = std::vector<uint8_t>;
    auto two = [](sids a, sids b) { return std::vector<path>{{"fe80::1", 5, 0, 0, a}, {"fe80::2", 6, 0, 0, b}}; };
    pfx p = v6("2001:db8::", 32);
    route(kTable, proto_, p, two({1}, {2}));
    pfx x = v6("2001:db8::1", 128);
    reg(x, RIB_NH_FLAG_RECURSE);
    struct {
        const char *what;
        std::vector<path> paths;
        bool differ;
    } cases[] = {
        {"the same SID lists", two({1}, {2}), false},
        {"no SID lists", two({}, {}), true},
        {"other SIDs", two({3}, {4}), true},
        {"a longer list", two({1}, {2, 3}), true},
        {"one list gone", two({1}, {}), true},
    };
    // Each list on a route of its own prefix, over the same next hops.
    int k = 0;
    for (const auto &c : cases) {
        char text[40];
        snprintf(text, sizeof text, "2001:db9:%x::", ++k);
        pfx q = v6(text, 48);
        route(kTable, proto_, q, c.paths);
        rib_db_t *db = table();
        rib_server_nh_entry_t *e = entry(db, x, RIB_NH_FLAG_RECURSE);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, q.b, q.len);
        ASSERT_TRUE(e && h && h->routes);
        EXPECT_EQ(rib_server_nh_entry_paths_differ(e, h->routes->pl), c.differ) << c.what;
        done(db);
    }
}

// A route whose only path loops is quarantined: a next hop under it is
// resolved by the nearest ancestor that has a path, while one asking for
// exactly its prefix loops and is left unresolved; once the route has a
// usable path again both come back to it.
// Outside a batch the event itself finds the looping route: its path goes
// to quarantine, and a next hop that only it covered is a loop.
TEST_F(RibNhEvent, LoopingRouteOutsideABatchIsQuarantinedByTheEvent)
{
    const pfx spec = v6("2001:db8:1:2::", 64), a = v6("2001:db8:1:2::9", 128);
    reg(a, 0);
    route(kTable, proto_, spec, {{"2001:db8:1:2::1", 0, 0}});  // through itself
    rib_db_t *db = table();
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, spec.b, spec.len);
    ASSERT_TRUE(h && h->routes);
    EXPECT_TRUE(h->flags & RIB_HEAD_FLAG_QUARANTINED);
    EXPECT_EQ(rib_loop_quarantined_paths(kTable, h, h->routes), 1u);
    rib_server_nh_entry_t *e = entry(db, a, 0);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->in_resolved);
    EXPECT_EQ(e->rthead, nullptr);
    rib_server_nh_db_lock(db->nh_db, "test");
    EXPECT_EQ(rib_server_nh_event_damp_and_notify(db, e), RIB_NH_EVENT_TYPE_LOOP) << "its only cover is quarantined";
    rib_server_nh_db_unlock(db->nh_db, "test");
    done(db);
    rib_loop_table_free(kTable);
}

TEST_F(RibNhEvent, QuarantinedRouteHandsItsNextHopsToTheAncestor)
{
    const pfx agg = v6("2001:db8:1::", 48), spec = v6("2001:db8:1:2::", 64), a = v6("2001:db8:1:2::9", 128);
    route(kTable, proto_, agg, {{"fe80::1", 5, 0}});
    reg(a, 0);
    reg(spec, RIB_NH_FLAG_EXACT);
    route(kTable, proto_, spec, {{"2001:db8:1:2::1", 0, 0}});  // through itself
    rib_db_t *db = table();
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, spec.b, spec.len);
    rib_route_head_t *up = rib_server_db_lookup_exact_head(db, agg.b, agg.len);
    ASSERT_TRUE(h && up);
    // Added outside a batch: the route's own event checked its paths; a
    // later check finds nothing more, and the event again changes nothing.
    EXPECT_EQ(rib_loop_quarantined_paths(kTable, h, h->routes), 1u);
    EXPECT_EQ(rib_server_check_route_loops(db, h), 0u);
    EXPECT_TRUE(h->flags & RIB_HEAD_FLAG_QUARANTINED);
    rib_server_route_history hist{};
    hist.rthead = h;
    hist.route_changed = 1;
    rib_server_nh_event(&db, &hist, "test");
    rib_server_nh_entry_t *ea = entry(db, a, 0), *ex = entry(db, spec, RIB_NH_FLAG_EXACT);
    ASSERT_TRUE(ea && ex);
    EXPECT_EQ(ea->rthead, up) << "held by the ancestor";
    EXPECT_TRUE(ea->in_resolved);
    EXPECT_EQ(ea->dest_intf, 5u);
    EXPECT_EQ(ex->rthead, nullptr);
    EXPECT_FALSE(ex->in_resolved);
    EXPECT_EQ(ex->dest_intf, 0u);
    rib_server_nh_db_lock(db->nh_db, "test");
    EXPECT_EQ(rib_server_nh_event_damp_and_notify(db, ex), RIB_NH_EVENT_TYPE_LOOP);
    rib_server_nh_db_unlock(db->nh_db, "test");
    done(db);

    route(kTable, proto_, spec, {{"fe80::2", 6, 0}});  // a usable path
    db = table();
    EXPECT_FALSE(h->flags & RIB_HEAD_FLAG_QUARANTINED);
    for (rib_server_nh_entry_t *e : {ea, ex}) {
        EXPECT_EQ(e->rthead, h);
        EXPECT_TRUE(e->in_resolved);
        EXPECT_EQ(e->dest_intf, 6u);
    }
    done(db);
    rib_loop_table_free(kTable);  // the looping path still waits there
}

// A route displaced as its head's active route takes back the paths
// quarantine held: as a backup they no longer resolve through the head.
TEST_F(RibNhEvent, DisplacedActiveRouteTakesBackItsQuarantinedPaths)
{
    const pfx prefix = v6("2001:db8:1:2::", 64);
    route(kTable, proto_, prefix, {{"2001:db8:1:2::1", 0, 0}}, false, 5);  // through itself
    rib_db_t *db = table();
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix.b, prefix.len);
    ASSERT_TRUE(h && h->routes);
    rib_route_proto_t *looping = h->routes;
    EXPECT_EQ(rib_loop_quarantined_paths(kTable, h, looping), 1u);
    done(db);

    route(kTable, backup_proto_, prefix, {{"fe80::3", 7, 0}}, false, 1);
    db = table();
    ASSERT_NE(h->routes, looping);
    EXPECT_EQ(h->routes->next, looping);
    EXPECT_EQ(rib_loop_quarantined_paths(kTable, h, looping), 0u);
    ASSERT_TRUE(looping->pl);
    EXPECT_EQ(looping->pl->count, 1u);
    EXPECT_FALSE(h->flags & RIB_HEAD_FLAG_QUARANTINED);
    done(db);
    rib_loop_table_free(kTable);
}

// A route recursing through a more specific one loops through itself once
// that one goes: its path is quarantined and the next hops it held go to
// the nearest ancestor that keeps a path, or become unresolved; the same
// route added alone is quarantined at once.
TEST_F(RibNhEvent, AncestorLeftLoopingByADeletedChildIsQuarantined)
{
    const pfx top = v6("2001:db8::", 32), child = v6("2001:db8:1::", 48), grand = v6("2001::", 16);
    const pfx in_child = v6("2001:db8:1::9", 128), in_top = v6("2001:db8:2::9", 128);
    for (bool with_grand : {false, true}) {
        SCOPED_TRACE(with_grand ? "a grandparent on an interface" : "no route above");
        if (with_grand)
            route(kTable, backup_proto_, grand, {{"fe80::7", 7, 0}});
        route(kTable, proto_, child, {{"fe80::1", 5, 0}});
        route(kTable, proto_, top, {{"2001:db8:1::1", 0, 0}});
        reg(in_child, RIB_NH_FLAG_RECURSE);
        reg(in_top, RIB_NH_FLAG_RECURSE);
        rib_db_t *db = table();
        rib_route_head_t *t = rib_server_db_lookup_exact_head(db, top.b, top.len);
        rib_route_head_t *g = with_grand ? rib_server_db_lookup_exact_head(db, grand.b, grand.len) : nullptr;
        ASSERT_TRUE(t && t->routes);
        EXPECT_FALSE(t->flags & RIB_HEAD_FLAG_QUARANTINED) << "resolves through the child";
        EXPECT_EQ(entry(db, in_top, RIB_NH_FLAG_RECURSE)->rthead, t);
        done(db);

        route(kTable, proto_, child, {}, true);
        db = table();
        EXPECT_TRUE(t->flags & RIB_HEAD_FLAG_QUARANTINED);
        EXPECT_EQ(rib_loop_quarantined_paths(kTable, t, t->routes), 1u);
        EXPECT_FALSE(rib_route_proto_has_paths(t->routes));
        for (const pfx &x : {in_child, in_top}) {
            rib_server_nh_entry_t *e = entry(db, x, RIB_NH_FLAG_RECURSE);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->rthead, g);
            EXPECT_EQ(e->in_resolved, with_grand);
            EXPECT_EQ(e->dest_intf, with_grand ? 7u : 0u);
        }
        done(db);
        // Through the loop timer too it stays so while the loop lasts.
        rib_server_loop_resolution_timer_expired(kTable);
        db = table();
        EXPECT_TRUE(t->flags & RIB_HEAD_FLAG_QUARANTINED);
        EXPECT_EQ(rib_loop_quarantined_paths(kTable, t, t->routes), 1u);
        done(db);

        route(kTable, proto_, top, {}, true);
        rib_loop_table_free(kTable);
        // Alone, the same route is quarantined by its own event.
        route(kTable, proto_, top, {{"2001:db8:1::1", 0, 0}});
        db = table();
        t = rib_server_db_lookup_exact_head(db, top.b, top.len);
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->flags & RIB_HEAD_FLAG_QUARANTINED);
        done(db);
        route(kTable, proto_, top, {}, true);
        if (with_grand)
            route(kTable, backup_proto_, grand, {}, true);
        rib_loop_table_free(kTable);
    }
}

// A route of the default table that next hops resolve through is sent
// earlier while they do, whatever its producer sends meanwhile, and goes
// back once the last one leaves; in another table nothing changes.
TEST_F(RibNhEvent, RouteResolvingNextHopsIsRaisedInTheDefaultTable)
{
    const pfx x = v6("2001:db8:5::", 48), a = v6("2001:db8:5::9", 128);
    route(kTable, proto_, x, {{"fe80::1", 5, 0}}, false, 1, 13);
    rib_db_t *db = table();
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, x.b, x.len);
    ASSERT_TRUE(h && h->routes);
    EXPECT_EQ(h->routes->priority, 13);
    EXPECT_EQ(h->redist_prio, 13);
    done(db);
    reg(a, 0);
    db = table();
    EXPECT_EQ(entry(db, a, 0)->rthead, h);
    EXPECT_EQ(h->routes->priority, 10);
    EXPECT_EQ(h->redist_prio, 10);
    EXPECT_EQ(h->link.index, 10);
    done(db);
    // The producer's update keeps the raised priority.
    route(kTable, proto_, x, {{"fe80::2", 5, 0}}, false, 1, 13);
    db = table();
    EXPECT_EQ(h->routes->priority, 10);
    rib_server_nh_db_lock(db->nh_db, "test");
    bool removed = false;
    rib_nh_notify_db_delete(db->nh_db, nullptr, entry(db, a, 0), c_->client_id, &removed);
    rib_server_nh_db_unlock(db->nh_db, "test");
    EXPECT_TRUE(removed);
    EXPECT_EQ(h->routes->priority, 12);
    EXPECT_GT(h->redist_prio, 10) << "as the class of its lowered priority derives";
    EXPECT_EQ(h->link.index, h->redist_prio);
    done(db);
}
}  // namespace

// A next hop whose resolution recurses through more routes than the
// configured routing depth stays unresolved; configuring a deeper limit
// lets the same chain resolve it, and a change at the chain's root reaches
// it.
TEST_F(RibNhEvent, ResolutionAndReEvaluationFollowTheRoutingDepth)
{
    using rib_test::kTable;
    using rib_test::v6;
    EXPECT_EQ(rib_routing_depth, 15u) << "the depth until one is configured";
    const uint32_t depth = rib_routing_depth;
    auto prefix = [](int i) {
        char t[40];
        snprintf(t, sizeof t, "2001:db8:%x::", 0xa00 + i);
        return std::string(t);
    };
    // Route i recurses through route i - 1; route 0 has an interface.
    const int n = (int)depth + 2;
    route(kTable, proto_, v6(prefix(0).c_str(), 48), {{"fe80::1", 5, 0}});
    for (int i = 1; i < n; i++)
        route(kTable, proto_, v6(prefix(i).c_str(), 48), {{(prefix(i - 1) + "1").c_str(), 0, 0}});
    auto intf = [&](const std::string &addr) {
        rib_db_t *db = table();
        rib_server_nh_db_lock(db->nh_db, "test");
        rib_server_nh_entry_t *e = entry(db, v6(addr.c_str(), 128), RIB_NH_FLAG_RECURSE);
        int v = e && e->in_resolved ? (int)e->dest_intf : -1;
        rib_server_nh_db_unlock(db->nh_db, "test");
        done(db);
        return v;
    };
    const std::string deep = prefix(n - 1) + "1", within = prefix((int)depth - 1) + "1";
    reg(v6(within.c_str(), 128), RIB_NH_FLAG_RECURSE);
    reg(v6(deep.c_str(), 128), RIB_NH_FLAG_RECURSE);
    EXPECT_EQ(intf(within), 5);
    EXPECT_EQ(intf(deep), -1) << "two routes more than the depth";
    rib_routing_depth = depth + 2;
    reg(v6((prefix(n - 1) + "2").c_str(), 128), RIB_NH_FLAG_RECURSE);
    EXPECT_EQ(intf(prefix(n - 1) + "2"), 5);
    // The root's interface changes: the re-evaluation reaches the deepest.
    route(kTable, backup_proto_, v6(prefix(0).c_str(), 48), {{"fe80::2", 6, 0}}, false, 0);
    EXPECT_EQ(intf(prefix(n - 1) + "2"), 6);
    rib_routing_depth = depth;
}

// A head whose last route went keeps its quarantine mark until it is
// collected; a next-hop lookup walking past it must not read a route it no
// longer has (the server crashed there), and it loops through nothing.
TEST(RibNhHead, EmptyHeadStillMarkedQuarantinedIsNotALoop)
{
    rib_route_head_t h;
    memset(&h, 0, sizeof h);
    h.flags = RIB_HEAD_FLAG_QUARANTINED;
    EXPECT_FALSE(rib_nh_head_quarantined(&h));
    EXPECT_FALSE(rib_route_proto_has_paths(nullptr));
}

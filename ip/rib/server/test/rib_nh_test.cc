// Next-hop tracking: entry keys, registrations, events on route changes,
// damping on a fake clock and the next-hop update records.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "event_mgr.h"
#include "imc_client.h"
#include "plat_root.h"
#include "rib_client.h"
#include "rib_client_nh.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_proto.h"
#include "rib_gc.h"
#include "rib_role.h"
#include "rib_route_ops.h"
#include "rib_server_nh_batch.h"
#include "rib_server_nh_db.h"
#include "rib_server_nh_notify.h"
#include "rib_server_nh_reg.h"
#include "rib_server_nhid.h"
#include "rib_server_nhid_unres_db.h"
#include "rib_server_redist.h"
#include "rib_server_redist_nh.h"
#include "rib_route_lookup.h"
#include "rib_test_db.h"
#include "rib_test_trace.h"
#include "rib_wire.h"
#include "tessa_test.h"

namespace {
using namespace rib_test;

int64_t g_now = 1000;
int64_t fake_now() { return g_now; }

// Debug lines written while a case listens.
std::vector<std::string> g_nh_debug_lines;
void keep_nh_debug_line(int, const void *, uintptr_t, const char *line) { g_nh_debug_lines.emplace_back(line); }

class RibNh : public RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        g_now = 1000;
        rib_nh_clock_set(fake_now);
        rib_nh_enable_damping();
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        c_ = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id_, c_, 0), 0u);
        rib_client_count_inc(c_, 0);
        rib_client_release(c_, "test");
        rib_protoid_td pid = rib_proto_create(&db_->protos, "static", "", kTable);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, pid, &proto_), 0u);
        rib_db_release(db_, "test");
        db_ = nullptr;
    }
    void after_release() override
    {
        rib_nh_notify_unregister_all_dbs(c_);
        rib_nh_clock_set(nullptr);
        rib_nh_enable_damping();
        rib_client_collection_destroy();
    }
    // The table for the test body; released by the caller with done().
    rib_db_t *table()
    {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        return db;
    }
    void done(rib_db_t *db) { rib_db_release(db, "test"); }
    int route(const pfx &x, uint32_t ifh, bool del = false, const char *nh = "fe80::1", uint16_t client = 1)
    {
        rib_db_t *db = table();
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        zumet err = 0;
        int r;
        if (del) {
            uint32_t n;
            r = rib_server_route_delete(db, proto_, client, &a, nullptr, &n, &err);
        } else {
            a.route.present = true;
            a.route.distance = 1;
            inet_pton(AF_INET6, nh, a.path.path.nh);
            a.path.path.ifh = ifh;
            rib_client_proto_t cp{};
            cp.reg_flags = 0x100;
            r = rib_server_route_add(db, proto_, client, &cp, &a, nullptr, nullptr, nullptr, &err);
        }
        done(db);
        return r;
    }
    uint32_t reg(const pfx &x, uint32_t exact, uint32_t allow_default, zumet *err)
    {
        rib_nh_reg_result res{};
        return rib_route_next_hop_register(kTable, id_, x.b, x.len, exact, allow_default, 0, &res, err);
    }
    // Resolved and unresolved entries of the table.
    std::pair<size_t, size_t> trees()
    {
        rib_db_t *db = table();
        std::pair<size_t, size_t> n{db->nh_db ? db->nh_db->res_nh_db_avl.size() : 0,
                                    db->nh_db ? db->nh_db->unres_nh_db_avl.size() : 0};
        done(db);
        return n;
    }
    // The entry of the key, with the table held by the caller.
    rib_server_nh_entry_t *entry(rib_db_t *db, const pfx &x, uint32_t flags)
    {
        rib_server_nh_entry_t *e = rib_nh_tree_find(db->nh_db->res_nh_db_avl, x.b, x.len, flags);
        return e ? e : rib_nh_tree_find(db->nh_db->unres_nh_db_avl, x.b, x.len, flags);
    }
    size_t queued() { return c_->nh_update_critical_queue.count + c_->nh_update_noncritical_queue.count; }

    rib_client_t *c_ = nullptr;
    rib_client_id_t id_ = 0;
    rib_proto_t *proto_ = nullptr;
};

// Flags that differ only in client bits or bits 17-23 share an entry; any
// lookup bit or bit 16 makes another.
TEST_F(RibNh, EntryKeyIsAddressLengthAndLookupFlags)
{
    struct {
        uint32_t second;
        size_t entries;
    } cases[] = {{0x0100, 1}, {0x4000, 1}, {0x01000000, 1}, {0x00020000, 1}, {0x1, 2},  {0x2, 2},
                 {0x8, 2},    {0x10, 2},   {0x20, 2},      {0x40, 2},      {0x80, 2}, {0x10000, 2}};
    pfx x = v6("2001:db8::1", 128);
    for (const auto &c : cases) {
        rib_db_t *db = table();
        rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
        rib_server_nh_db_lock(nh, "test");
        for (uint32_t f : {0x4u, 0x4u | c.second}) {
            rib_nh_resolution r{};
            rib_nh_lookup(db, x.b, x.len, f, &r);
            rib_nh_db_add_args a{};
            a.addr = x.b;
            a.plen = x.len;
            a.reg_flags = f;
            a.origin = 1;
            a.res = &r;
            a.client = c_;
            ASSERT_EQ(rib_nh_notify_db_add(nh, &a, nullptr), 0u);
        }
        EXPECT_EQ(nh->unres_nh_db_avl.size(), c.entries) << std::hex << c.second;
        // The same client twice on one entry is one registration, holding
        // the client part of the second word.
        if (c.entries == 1) {
            const rib_nh_client_t *r = (*nh->unres_nh_db_avl.begin())->clients;
            EXPECT_EQ(r->next, nullptr);
            EXPECT_EQ(r->flags, (0x4u | c.second) & 0xff00ff00u & ~0x8000u) << std::hex << c.second;
        }
        rib_server_nh_db_unlock(nh, "test");
        done(db);
        rib_nh_notify_unregister_all_dbs(c_);
        EXPECT_EQ(trees(), std::make_pair((size_t)0, (size_t)0));
    }
}

TEST_F(RibNh, UnregisterOfWhatWasNeverRegisteredChangesNothing)
{
    zumet err = 1;
    pfx x = v6("2001:db8::1", 128);
    EXPECT_EQ(reg(x, 0, 0, &err), 0u);
    ASSERT_EQ(err, 0u);
    rib_route_next_hop_unregister(kTable, x.b, 128, 1, 0, id_, &err);
    EXPECT_EQ(err, 0x42d28c00u);
    EXPECT_EQ(trees(), std::make_pair((size_t)0, (size_t)1));
    rib_route_next_hop_unregister(kTable, x.b, 128, 0, 0, id_, &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(trees(), std::make_pair((size_t)0, (size_t)0));
}

// A synchronous registration always recurses: one address with and without
// exact match is two entries, both with flag 0x4.
TEST_F(RibNh, SynchronousRegistrationRecursesAndExactMatchIsAnotherEntry)
{
    ASSERT_EQ(route(v6("2001:db8:1::", 64), 5), 2);
    pfx x = v6("2001:db8:1::5", 128);
    zumet err;
    EXPECT_EQ(reg(x, 0, 0, &err), 5u);
    ASSERT_EQ(err, 0u);
    EXPECT_EQ(reg(x, 1, 0, &err), 0u);
    ASSERT_EQ(err, 0u);
    EXPECT_EQ(trees(), std::make_pair((size_t)1, (size_t)1));
    rib_db_t *db = table();
    ASSERT_NE(entry(db, x, 0x4), nullptr);
    ASSERT_NE(entry(db, x, 0x5), nullptr);
    EXPECT_EQ(entry(db, x, 0x4)->dest_intf, 5u);
    EXPECT_EQ(entry(db, x, 0x5)->dest_intf, 0u);
    done(db);
}

// Removing a client walks both trees, in key order, while the walk frees
// the entries it has just passed; the entries another client shares stay,
// with that client alone.
TEST_F(RibNh, ClientRemovalWalksBothTreesWhileEntriesAreFreed)
{
    ASSERT_EQ(route(v6("2001:db8:1::", 64), 5), 2);
    rib_client_t *other = rib_client_create(0);
    rib_client_id_t other_id = 0;
    ASSERT_EQ(rib_client_create_element(&other_id, other, 0), 0u);
    rib_client_count_inc(other, 0);
    rib_client_release(other, "test");
    struct {
        const char *addr;
        bool shared;
    } regs[] = {
        {"2001:db8:1::1", false}, {"2001:db8:1::2", true},  {"2001:db8:1::3", false},
        {"2001:db8:1::4", false}, {"2001:db8:9::1", false}, {"2001:db8:9::2", true},
        {"2001:db8:9::3", false}, {"2001:db8:9::4", false},
    };
    for (const auto &r : regs) {
        zumet err;
        rib_nh_reg_result res{};
        pfx x = v6(r.addr, 128);
        rib_route_next_hop_register(kTable, id_, x.b, x.len, 0, 0, 0, &res, &err);
        ASSERT_EQ(err, 0u) << r.addr;
        if (r.shared) {
            rib_route_next_hop_register(kTable, other_id, x.b, x.len, 0, 0, 0, &res, &err);
            ASSERT_EQ(err, 0u) << r.addr;
        }
    }
    ASSERT_EQ(trees(), std::make_pair((size_t)4, (size_t)4));
    rib_nh_notify_unregister_all_dbs(c_);
    EXPECT_EQ(trees(), std::make_pair((size_t)1, (size_t)1));
    rib_db_t *db = table();
    for (const auto &r : regs) {
        rib_server_nh_entry_t *e = entry(db, v6(r.addr, 128), 0x4);
        ASSERT_EQ(e != nullptr, r.shared) << r.addr;
        if (e) {
            ASSERT_NE(e->clients, nullptr);
            EXPECT_EQ(e->clients->client, other) << r.addr;
            EXPECT_EQ(e->clients->next, nullptr) << r.addr;
        }
    }
    done(db);
    rib_nh_notify_unregister_all_dbs(other);
    EXPECT_EQ(trees(), std::make_pair((size_t)0, (size_t)0));
}

// A multicast event is queued only for the registrations whose client flags
// ask for path attributes (0x100 to 0x4000); a critical one for all.
TEST_F(RibNh, MulticastEventReachesOnlyClientsPackingAttributes)
{
    ASSERT_EQ(route(v6("2001:db8::", 32), 5), 2);
    const uint32_t client_flags[] = {0, 0x100, 0x2000, 0x4000, 0x8000, 0x01000000};
    const bool multicast[] = {false, true, true, true, false, false};
    std::vector<rib_client_t *> cs;
    for (size_t i = 0; i < std::size(client_flags); i++) {
        rib_client_t *c = rib_client_create(0);
        rib_client_id_t id = 0;
        ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
        rib_client_count_inc(c, 0);
        rib_client_release(c, "test");
        cs.push_back(c);
    }
    pfx x = v6("2001:db8::1", 128);
    rib_db_t *db = table();
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
    rib_server_nh_db_lock(nh, "test");
    rib_server_nh_entry_t *e = nullptr;
    for (size_t i = 0; i < cs.size(); i++) {
        rib_nh_resolution r{};
        rib_nh_lookup(db, x.b, x.len, 0x4, &r);
        rib_nh_db_add_args a{};
        a.addr = x.b;
        a.plen = x.len;
        a.reg_flags = 0x4 | client_flags[i];
        a.origin = 1;
        a.rthead = r.rthead;
        a.copy_resolution = r.resolved;
        a.res = &r;
        a.client = cs[i];
        a.sync = true;
        ASSERT_EQ(rib_nh_notify_db_add(nh, &a, &e), 0u);
    }
    auto queued_of = [](rib_client_t *c) {
        return c->nh_update_critical_queue.count + c->nh_update_noncritical_queue.count;
    };
    for (rib_client_t *c : cs)
        ASSERT_EQ(queued_of(c), 0u);
    rib_nh_notify_all_clients(db, e, 0, RIB_NH_EVENT_TYPE_MULTICAST);
    for (size_t i = 0; i < cs.size(); i++)
        EXPECT_EQ(queued_of(cs[i]), multicast[i] ? 1u : 0u) << std::hex << client_flags[i];
    rib_nh_notify_all_clients(db, e, 1, RIB_NH_EVENT_TYPE_CRITICAL);
    for (size_t i = 0; i < cs.size(); i++)
        EXPECT_EQ(queued_of(cs[i]), 1u) << std::hex << client_flags[i];
    rib_server_nh_db_unlock(nh, "test");
    done(db);
    for (rib_client_t *c : cs)
        rib_nh_notify_unregister_all_dbs(c);
    EXPECT_EQ(trees(), std::make_pair((size_t)0, (size_t)0));
}

// Route adds and deletes move entries between the trees and the covering
// routes, as far as their match kind lets them.
TEST_F(RibNh, RouteChangesMoveEntries)
{
    zumet err;
    struct {
        const char *what;
        pfx x;
        uint32_t exact, allow_default;
        bool after32, after0, after_del32;  // resolved after each step
    } cases[] = {
        {"host under the /32", v6("2001:db8::1", 128), 0, 0, true, true, false},
        {"less specific than the /32", v6("2001::", 16), 0, 0, false, false, false},
        {"allows the default route", v6("2001:db9::1", 128), 0, 1, false, true, true},
        {"the /32 itself, exact", v6("2001:db8::", 32), 1, 0, true, true, false},
        {"host under the /32, allowing default", v6("2001:db8::2", 128), 0, 1, true, true, true},
    };
    for (const auto &c : cases) {
        reg(c.x, c.exact, c.allow_default, &err);
        ASSERT_EQ(err, 0u) << c.what;
    }
    auto resolved = [&](const pfx &x, uint32_t flags) {
        rib_db_t *db = table();
        rib_server_nh_entry_t *e = entry(db, x, flags);
        bool r = e && e->in_resolved && e->dest_intf != 0;
        done(db);
        return r;
    };
    auto flags = [](uint32_t exact, uint32_t ad) { return (exact ? 1u : 0u) | (ad ? 2u : 0u) | 4u; };
    ASSERT_EQ(route(v6("2001:db8::", 32), 5), 2);
    for (const auto &c : cases)
        EXPECT_EQ(resolved(c.x, flags(c.exact, c.allow_default)), c.after32) << c.what;
    ASSERT_GE(route(v6("::", 0), 9), 1);
    for (const auto &c : cases)
        EXPECT_EQ(resolved(c.x, flags(c.exact, c.allow_default)), c.after0) << c.what;
    route(v6("2001:db8::", 32), 0, true);
    for (const auto &c : cases)
        EXPECT_EQ(resolved(c.x, flags(c.exact, c.allow_default)), c.after_del32) << c.what;
    // Registrations stay as they were through the moves.
    rib_db_t *db = table();
    EXPECT_EQ(rib_nh_reg_count(db, cases[0].x.b, 128, 4), 1u);
    done(db);
}

// A new route takes the unresolved entries under it and no others: routes
// above, below and between the entries' addresses.
TEST_F(RibNh, NewRouteTakesTheUnresolvedEntriesUnderIt)
{
    zumet err;
    const pfx low = v6("2001:db8:1::1", 128), mid = v6("2001:db8:5::1", 128), high = v6("2001:db8:9::1", 128);
    for (const pfx &x : {low, mid, high}) {
        reg(x, 0, 0, &err);
        ASSERT_EQ(err, 0u);
    }
    auto resolved = [&](const pfx &x) {
        rib_db_t *db = table();
        rib_server_nh_entry_t *e = entry(db, x, 4u);
        bool r = e && e->in_resolved && e->dest_intf != 0;
        done(db);
        return r;
    };
    ASSERT_EQ(route(v6("2001:db8:a::", 48), 5), 2);  // above them all
    ASSERT_EQ(route(v6("2001:db7::", 32), 6), 2);    // below them all
    ASSERT_EQ(route(v6("2001:db8:3::", 48), 7), 2);  // between two
    EXPECT_EQ(trees(), (std::pair<size_t, size_t>{0, 3}));
    ASSERT_EQ(route(v6("2001:db8:5::", 48), 8), 2);
    EXPECT_FALSE(resolved(low));
    EXPECT_TRUE(resolved(mid));
    EXPECT_FALSE(resolved(high));
    ASSERT_EQ(route(v6("2001:db8::", 32), 9), 2);
    EXPECT_TRUE(resolved(low));
    EXPECT_TRUE(resolved(high));
    rib_db_t *db = table();
    EXPECT_EQ(entry(db, mid, 4u)->dest_intf, 8u);
    EXPECT_EQ(entry(db, high, 4u)->dest_intf, 9u);
    done(db);
}

// Penalties: nine critical events within a second damp a reachable entry,
// eight do not; an unreachable entry outside the heap is never damped;
// decay is 10 a second; an entry in the heap stays there.
TEST_F(RibNh, DampingByPenalty)
{
    rib_db_t *db = table();
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
    struct {
        const char *what;
        int events;
        int reachable;
        bool damped;
    } cases[] = {
        {"eight events", 8, 1, false},
        {"nine events", 9, 1, true},
        {"nine events, unreachable", 9, 0, false},
    };
    for (const auto &c : cases) {
        rib_server_nh_entry_t e{};
        e.heap_index = -1;
        int r = 0;
        for (int i = 0; i < c.events; i++)
            r = rib_nh_damp_heap_insert(nh, &e, 15, c.reachable);
        EXPECT_EQ(r == 1, c.damped) << c.what;
        EXPECT_EQ(e.heap_index >= 0, c.damped) << c.what;
        if (e.heap_index >= 0)
            rib_nh_damp_heap_remove_elem(nh, &e);
    }
    EXPECT_EQ(nh->heap, nullptr);

    // Penalty 100 whose expiration passed 10 s ago has decayed to 0.
    rib_server_nh_entry_t e{};
    e.heap_index = -1;
    e.accrued_penalty = 100;
    e.expiration_time = g_now - 10;
    EXPECT_EQ(rib_nh_damp_heap_insert(nh, &e, 15, 1), 0);
    EXPECT_EQ(e.accrued_penalty, 15u);
    EXPECT_EQ(e.expiration_time, g_now + 1);

    // In the heap: a later event keeps it damped with a later expiration,
    // even once its penalty has fallen below the threshold.
    rib_server_nh_entry_t d{};
    d.heap_index = -1;
    for (int i = 0; i < 9; i++)
        rib_nh_damp_heap_insert(nh, &d, 15, 1);
    ASSERT_GE(d.heap_index, 0);
    g_now += 5;
    EXPECT_EQ(rib_nh_damp_heap_insert(nh, &d, 15, 1), 1);
    EXPECT_EQ(d.accrued_penalty, 135 - 50 + 15);
    EXPECT_EQ(d.expiration_time, g_now + 10);
    rib_nh_damp_heap_remove_elem(nh, &d);
    done(db);
}

// The undamp timer releases every entry whose time has come in one expiry;
// switching damping off releases the rest, and the loop penalty still
// accrues with damping off.
TEST_F(RibNh, UndampTimerAndDampingSwitch)
{
    ASSERT_EQ(route(v6("2001:db8::", 32), 5), 2);
    zumet err;
    std::vector<pfx> xs = {v6("2001:db8::1", 128), v6("2001:db8::2", 128), v6("2001:db8::3", 128)};
    for (const pfx &x : xs)
        reg(x, 0, 0, &err);
    rib_db_t *db = table();
    rib_server_nh_db_t *nh = db->nh_db;
    std::vector<rib_server_nh_entry_t *> es;
    for (const pfx &x : xs)
        es.push_back(entry(db, x, 4));
    // Two reach the heap now, one five seconds later; the lines name the
    // next hop.
    g_nh_debug_lines.clear();
    rib_debug_sink_set(keep_nh_debug_line);
    rib_debug_set(RIB_DEBUG_NEXTHOP, true);
    for (int k = 0; k < 3; k++) {
        if (k == 2)
            g_now += 5;
        for (int i = 0; i < 9; i++)
            rib_server_nh_event_damp_and_notify_internal(db, es[k], RIB_NH_EVENT_TYPE_CRITICAL);
        ASSERT_GE(es[k]->heap_index, 0) << k;
    }
    rib_debug_set(RIB_DEBUG_NEXTHOP, false);
    rib_debug_sink_set(nullptr);
    for (const char *want : {"Nh 2001:db8::1/128 (", "event type is RIB_NH_EVENT_TYPE_CRITICAL",
                             "Looking at damping nh 2001:db8::1/128 (", "Inserted nh 2001:db8::3/128 ("}) {
        bool seen = false;
        for (const std::string &l : g_nh_debug_lines)
            seen = seen || l.find(want) != std::string::npos;
        EXPECT_TRUE(seen) << want;
    }
    trace_buffers();
    constexpr uint64_t k_undamped = 0x3c00060040000fULL;
    const size_t traced_before = traced(RIB_TRACE_NHID, k_undamped).size();
    // Each damp-less event queued the registration once (a later event
    // finds it queued): drain the queue.
    while (rib_dtl_link_t *l = c_->nh_update_critical_queue.head) {
        rib_server_dtl_remove_middle(&c_->nh_update_critical_queue, l);
        reinterpret_cast<rib_nh_client_t *>(l)->queue_state = RIB_NH_QUEUE_NONE;
    }
    done(db);
    g_now += 10;  // the first two have decayed, the third has not
    rib_nh_undamp_timer_expired(kTable);
    db = table();
    EXPECT_LT(es[0]->heap_index, 0);
    EXPECT_LT(es[1]->heap_index, 0);
    EXPECT_GE(es[2]->heap_index, 0);
    EXPECT_EQ(es[0]->accrued_penalty, 0u);
    EXPECT_EQ(queued(), 2u);
    // Each released entry is traced: table, prefix record, entry.
    const auto recs = traced(RIB_TRACE_NHID, k_undamped);
    ASSERT_EQ(recs.size(), traced_before + 2);
    std::vector<uint64_t> released;
    for (size_t i = traced_before; i < recs.size(); i++) {
        ASSERT_EQ(recs[i].size(), 7u);
        EXPECT_EQ(recs[i][0], kTable);
        released.push_back(recs[i][6]);
    }
    std::sort(released.begin(), released.end());
    std::vector<uint64_t> want = {(uint64_t)(uintptr_t)es[0], (uint64_t)(uintptr_t)es[1]};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(released, want);
    // The timer restarted itself for the third, due in five seconds.
    EXPECT_TRUE(rib_timer_running(nh->undamp_timer));
    EXPECT_LE(rib_timer_remaining_secs(nh->undamp_timer), (uint32_t)(es[2]->expiration_time - g_now));
    EXPECT_GE(rib_timer_remaining_secs(nh->undamp_timer) + 1, (uint32_t)(es[2]->expiration_time - g_now));
    done(db);
    rib_nh_disable_damping();
    db = table();
    EXPECT_LT(es[2]->heap_index, 0);
    EXPECT_EQ(nh->heap, nullptr);
    EXPECT_FALSE(rib_timer_running(nh->undamp_timer));
    EXPECT_EQ(queued(), 3u);
    // With damping off nothing is damped, yet a loop still costs 15.
    for (int i = 0; i < 12; i++)
        rib_server_nh_event_damp_and_notify_internal(db, es[0], RIB_NH_EVENT_TYPE_CRITICAL);
    EXPECT_LT(es[0]->heap_index, 0);
    EXPECT_EQ(es[0]->accrued_penalty, 0u);
    rib_server_nh_entry_clear_resolution(es[1]);
    rib_server_nh_event_damp_and_notify_internal(db, es[1], RIB_NH_EVENT_TYPE_LOOP);
    EXPECT_EQ(es[1]->accrued_penalty, 15u);
    done(db);
}

// Removing the last registration of a damped entry takes it out of the heap.
TEST_F(RibNh, FreedEntryLeavesTheHeap)
{
    ASSERT_EQ(route(v6("2001:db8::", 32), 5), 2);
    zumet err;
    pfx x = v6("2001:db8::1", 128);
    reg(x, 0, 0, &err);
    rib_db_t *db = table();
    rib_server_nh_entry_t *e = entry(db, x, 4);
    for (int i = 0; i < 9; i++)
        rib_server_nh_event_damp_and_notify_internal(db, e, RIB_NH_EVENT_TYPE_CRITICAL);
    ASSERT_GE(e->heap_index, 0);
    done(db);
    rib_route_next_hop_unregister(kTable, x.b, 128, 0, 0, id_, &err);
    ASSERT_EQ(err, 0u);
    db = table();
    EXPECT_EQ(db->nh_db->num_heap_elems, 0);
    EXPECT_EQ(db->nh_db->heap, nullptr);
    done(db);
}

// A producer's queued updates before the table's initial convergence bump
// the next-hop version once until the next convergence check.
TEST_F(RibNh, ProducerBumpsVersionOncePerCheck)
{
    zumet err;
    reg(v6("2001:db8::1", 128), 0, 0, &err);
    c_->nh_producer = 1;
    rib_db_t *db = table();
    db->initial_converge = 0;
    rib_server_nh_entry_t *e = entry(db, v6("2001:db8::1", 128), 4);
    uint32_t v = db->nh_db->version;
    for (int i = 0; i < 3; i++)
        rib_nh_enqueue_nh_client_and_notify(db, c_, e->clients, 1, 1);
    EXPECT_EQ(db->nh_db->version, v + 1);
    rib_server_nh_notify_check_convergence(db);
    EXPECT_EQ(db->nh_db->updated, 0u);
    // The table's own decision ended its start-up (no protocol holds it):
    // put it back before convergence for the next wave.
    db->initial_converge = 0;
    rib_nh_enqueue_nh_client_and_notify(db, c_, e->clients, 1, 1);
    EXPECT_EQ(db->nh_db->version, v + 2);
    done(db);
}

// A critical update moves a registration queued as non-critical to the
// tail of the critical queue, and a later non-critical one leaves it
// there: the client fetches it among the critical updates, in that order,
// and the non-critical ones after them.
TEST_F(RibNh, CriticalUpdateMovesANoncriticalRegistrationToTheCriticalQueue)
{
    ASSERT_EQ(route(v6("2001:db8::", 32), 5), 2);
    zumet err;
    const pfx a = v6("2001:db8::1", 128), b = v6("2001:db8::2", 128), n = v6("2001:db8::3", 128);
    reg(a, 0, 0, &err);
    reg(b, 0, 0, &err);
    reg(n, 0, 0, &err);
    std::vector<uint8_t> buf(RIB_CLIENT_BUF_DEFAULT);
    bool packed = true;
    for (int i = 0; i < 10 && queued(); i++)
        rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
    ASSERT_EQ(queued(), 0u);
    rib_db_t *db = table();
    rib_nh_client_t *ra = entry(db, a, 4)->clients, *rb = entry(db, b, 4)->clients, *rn = entry(db, n, 4)->clients;
    struct Step {
        rib_nh_client_t *r;
        int critical;
        uint32_t crit, noncrit;
    } steps[] = {{rn, 0, 0, 1}, {ra, 0, 0, 2}, {ra, 1, 1, 1}, {rb, 1, 2, 1}, {ra, 0, 2, 1}};
    ASSERT_NE(ra->stats, nullptr);
    const uint32_t suppressed = ra->stats->total_suppress;
    for (const Step &s : steps) {
        rib_nh_enqueue_nh_client_and_notify(db, c_, s.r, s.critical, 1);
        const char *which = s.r == ra ? "a" : s.r == rb ? "b" : "n";
        EXPECT_EQ(c_->nh_update_critical_queue.count, s.crit) << which << " " << s.critical;
        EXPECT_EQ(c_->nh_update_noncritical_queue.count, s.noncrit) << which << " " << s.critical;
    }
    EXPECT_EQ(ra->queue_state, RIB_NH_QUEUE_CRITICAL);
    // Each update queued without a wake is counted as held back, in the
    // record of the client's registrations in the table.
    EXPECT_EQ(rb->stats, ra->stats);
    EXPECT_EQ(ra->stats->total_suppress, suppressed + 5);
    done(db);
    int64_t left = rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
    ASSERT_TRUE(packed);
    const uint8_t *r = buf.data() + RIB_UPDATE_HDR_LEN;
    const int64_t used = (int64_t)buf.size() - RIB_UPDATE_HDR_LEN - left;
    std::vector<const uint8_t *> order;
    for (int64_t at = 0; at < used && order.size() < 4; at += be32(r + at + 12))
        order.push_back(r + at + 24);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(memcmp(order[0], a.b, 16), 0) << "a moved ahead of b";
    EXPECT_EQ(memcmp(order[1], b.b, 16), 0);
    EXPECT_EQ(memcmp(order[2], n.b, 16), 0) << "the non-critical update last";
    EXPECT_EQ(queued(), 0u);
    // Woken: a non-critical update asks for the slow wake, a critical one
    // after it makes the wake prompt.
    db = table();
    ASSERT_EQ(c_->notify_state & RIB_CLIENT_WAKE_PENDING, 0u);
    rib_nh_enqueue_nh_client_and_notify(db, c_, rn, 0, 0);
    EXPECT_EQ(c_->notify_state, RIB_CLIENT_WAKE_PENDING | RIB_CLIENT_WAKE_NONCRITICAL);
    rib_nh_enqueue_nh_client_and_notify(db, c_, ra, 1, 0);
    EXPECT_EQ(c_->notify_state, RIB_CLIENT_WAKE_PENDING);
    EXPECT_EQ(c_->stats.wakes[RIB_DBG_STR_NH_UPDATE_NONCRITICAL], 1u);
    EXPECT_EQ(c_->stats.wakes[RIB_DBG_STR_NH_UPDATE_CRITICAL], 1u);
    done(db);
}

// Record layouts: a synchronous registration's update is type 4 whatever
// its paths; a batch one is type 5 with at most 256 paths and the entry's
// true NHID count; an unresolved one names no protocol; converge notices
// are type 6.
TEST_F(RibNh, UpdateRecords)
{
    ASSERT_EQ(route(v6("2001:db8::", 32), 5), 2);
    zumet err;
    pfx x = v6("2001:db8::1", 128);
    reg(x, 0, 0, &err);
    rib_db_t *db = table();
    rib_server_nh_entry_t *e = entry(db, x, 4);
    ASSERT_NE(e, nullptr);
    rib_nh_enqueue_nh_client_and_notify(db, c_, e->clients, 1, 1);
    done(db);
    std::vector<uint8_t> buf(RIB_CLIENT_BUF_DEFAULT);
    bool packed = false;
    int64_t left = rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
    ASSERT_TRUE(packed);
    const uint8_t *r = buf.data() + RIB_UPDATE_HDR_LEN;
    EXPECT_EQ(be16(r + 4), 4u);                      // record type
    uint32_t len = be32(r + 12);
    EXPECT_EQ(len % 4, 0u);
    EXPECT_EQ((int64_t)len, (int64_t)buf.size() - RIB_UPDATE_HDR_LEN - left);
    EXPECT_EQ(be16(r + 20), 31u);                    // TLV type
    EXPECT_EQ(memcmp(r + 24, x.b, 16), 0);           // registered prefix
    EXPECT_EQ(be32(r + 40), 128u);
    EXPECT_EQ(be32(r + 64), 5u);                     // interface
    EXPECT_EQ(be32(r + 80), proto_->protoid);
    uint32_t n = be32(r + 92);
    EXPECT_EQ(n, 7u);                                // "static" and its zero
    EXPECT_STREQ(reinterpret_cast<const char *>(r + 96), "static");
    EXPECT_EQ(len, 104u + ((n + 3) & ~3u));
    EXPECT_EQ(be32(r + 76) >> 31, 0u);
    // An entry watching the backup route says so in bit 31 of the route
    // flags (its key flags restored before the tree is used again).
    db = table();
    e = entry(db, x, 4);
    const uint32_t route_flags = e->route_flags;
    e->flags |= RIB_NH_FLAG_WATCH_BACKUP;
    rib_nh_enqueue_nh_client_and_notify(db, c_, e->clients, 1, 1);
    done(db);
    rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
    db = table();
    e->flags &= ~RIB_NH_FLAG_WATCH_BACKUP;
    done(db);
    ASSERT_TRUE(packed);
    EXPECT_EQ(be16(r + 4), 4u);
    EXPECT_EQ(be32(r + 76), route_flags | 0x80000000u);

    // Batch form: 300 paths and 300 NHIDs.
    db = table();
    e = entry(db, x, 4);
    e->clients->origin = 1;
    free(e->dest_paths);
    e->dest_paths = static_cast<rib_server_nh_dest_path_t *>(calloc(300, sizeof *e->dest_paths));
    e->dest_path_count = 300;
    e->nhid_count = 300;
    e->nhids = static_cast<uint32_t *>(calloc(300, 4));
    for (uint32_t i = 0; i < 300; i++) {
        e->nhids[i] = 0x20001 + i;
        e->dest_paths[i].ifh = 5;
    }
    rib_nh_enqueue_nh_client_and_notify(db, c_, e->clients, 1, 1);
    done(db);
    left = rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
    ASSERT_TRUE(packed);
    EXPECT_EQ(be16(r + 4), 5u);
    EXPECT_EQ(be16(r + 20), 32u);
    const uint8_t *body = r + 24;
    EXPECT_EQ(be16(body + 84), 256u);                // paths sent
    const uint8_t *t40 = body + 1112;
    EXPECT_EQ(be16(t40 + 4), 40u);
    EXPECT_EQ(be32(t40 + 8), 300u);                  // true NHID count
    EXPECT_EQ(be32(t40 + 12 + 8), 0x20001u);         // first TLV 41
    EXPECT_EQ(be32(t40 + 12 + 255 * 12 + 8), 0x20001u + 255);
    db = table();
    free(e->nhids);
    e->nhids = nullptr;
    e->nhid_count = 0;
    done(db);
    // Unresolved: protocol 0xFFFF.
    db = table();
    e = entry(db, x, 4);
    rib_server_nh_entry_clear_resolution(e);
    rib_nh_enqueue_nh_client_and_notify(db, c_, e->clients, 1, 1);
    done(db);
    rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
    EXPECT_EQ(be32(body + 48), 0xffffu);
    // A converge notice, counted in the table's next-hop statistics when
    // queued and again when packed.
    const rib_stats_nh_t *st = rib_stats_nh_find(&c_->stats, kTable);
    ASSERT_NE(st, nullptr);
    const uint32_t queued = st->total_converge_sent, sent = st->total_converge;
    ASSERT_EQ(rib_client_enqueue_nh_converge_update(c_, kTable, 3, 1), 0u);
    EXPECT_EQ(st->total_converge_sent, queued + 1);
    EXPECT_NE(st->last_converge_sent, 0u);
    left = rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
    EXPECT_EQ((int64_t)buf.size() - left, (int64_t)RIB_UPDATE_HDR_LEN + 44);
    EXPECT_EQ(be16(r + 4), 6u);
    EXPECT_EQ(be32(r + 28), 1u);
    EXPECT_EQ(be32(r + 32), 3u);
    EXPECT_EQ(st->total_converge, sent + 1);
}

// A batch record waits for a fetch with room for its estimated size,
// though its bytes alone would fit (an unresolved entry's label set counts
// in the estimate, not in the record); an empty buffer takes it.
TEST_F(RibNh, BatchRecordWaitsForItsEstimatedRoom)
{
    ASSERT_EQ(route(v6("2001:db8::", 32), 5), 2);
    zumet err;
    pfx a = v6("2001:db8::1", 128), b = v6("2001:db8::2", 128);
    reg(a, 0, 0, &err);
    reg(b, 0, 0, &err);
    rib_db_t *db = table();
    rib_server_nh_entry_t *ea = entry(db, a, 4), *eb = entry(db, b, 4);
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    eb->clients->origin = 1;
    rib_server_nh_entry_clear_resolution(eb);
    eb->flags |= RIB_NH_FLAG_ALGO_LABELS;
    eb->algo_label_set = static_cast<uint8_t *>(calloc(1, 4 + 12 * 2));
    eb->algo_label_set[0] = 2;
    std::vector<uint8_t> rec5;
    rib_server_nh_batch_record(db, eb->clients, eb, &rec5);
    EXPECT_EQ(rib_nh_update_space_needed(eb, eb->clients, 0), rec5.size() + 40);
    rib_nh_enqueue_nh_client_and_notify(db, c_, ea->clients, 1, 1);
    rib_nh_enqueue_nh_client_and_notify(db, c_, eb->clients, 1, 1);
    done(db);
    const size_t rec4 = 112;  // the type-4 record of "static"
    std::vector<uint8_t> buf(RIB_UPDATE_HDR_LEN + rec4 + rec5.size());
    bool packed = false;
    int64_t left = rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
    ASSERT_TRUE(packed);
    EXPECT_EQ(be16(buf.data() + RIB_UPDATE_HDR_LEN + 4), 4u);
    EXPECT_EQ(left, (int64_t)rec5.size());
    EXPECT_EQ(queued(), 1u);
    packed = false;
    // Written in place over what the buffer held: the same bytes as the
    // record made on its own.
    std::fill(buf.begin(), buf.end(), 0xab);
    left = rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
    ASSERT_TRUE(packed);
    EXPECT_EQ(be16(buf.data() + RIB_UPDATE_HDR_LEN + 4), 5u);
    EXPECT_EQ(left, (int64_t)rec4);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + RIB_UPDATE_HDR_LEN, buf.begin() + RIB_UPDATE_HDR_LEN + rec5.size()),
              rec5);
}

// A batch record that does not fit an empty buffer goes with the paths that
// fit instead of blocking the queue.
TEST_F(RibNh, OversizedRecordSendsWhatFits)
{
    ASSERT_EQ(route(v6("2001:db8::", 32), 5), 2);
    zumet err;
    pfx x = v6("2001:db8::1", 128);
    reg(x, 0, 0, &err);
    rib_db_t *db = table();
    rib_server_nh_entry_t *e = entry(db, x, 4);
    e->clients->origin = 1;
    free(e->dest_paths);
    e->dest_paths = static_cast<rib_server_nh_dest_path_t *>(calloc(256, sizeof *e->dest_paths));
    e->dest_path_count = 256;
    rib_nh_enqueue_nh_client_and_notify(db, c_, e->clients, 1, 1);
    done(db);
    std::vector<uint8_t> buf(8192);
    bool packed = false;
    g_nh_debug_lines.clear();
    rib_debug_sink_set(keep_nh_debug_line);
    rib_debug_set(RIB_DEBUG_NEXTHOP, true);
    rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
    rib_debug_set(RIB_DEBUG_NEXTHOP, false);
    rib_debug_sink_set(nullptr);
    ASSERT_TRUE(packed);
    const uint8_t *r = buf.data() + RIB_UPDATE_HDR_LEN;
    uint32_t sent = be16(r + 24 + 84);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 256u);
    EXPECT_EQ(queued(), 0u);
    // The cut is written down, with the paths that went.
    const std::string cut = "cut to " + std::to_string(sent) + " paths to fit";
    size_t lines = 0;
    for (const std::string &l : g_nh_debug_lines)
        lines += l.find(cut) != std::string::npos;
    EXPECT_EQ(lines, 1u) << cut;
}
}  // namespace

namespace {
// One next-hop batch message of the IPv6 layout.
std::vector<uint8_t> nh_batch_msg(const std::vector<std::pair<uint32_t, rib_test::pfx>> &items, uint32_t table,
                                  uint32_t flags = 0x4)
{
    std::vector<uint8_t> m(28);
    for (const auto &it : items) {
        size_t o = m.size();
        m.resize(o + 56);
        uint8_t *p = m.data() + o;
        put16(p + 4, 30);
        put16(p + 6, 40);
        put32(p + 8, it.first);
        put32(p + 12, table);
        memcpy(p + 16, it.second.b, 16);
        put32(p + 32, it.second.len);
        put32(p + 36, flags);
    }
    put32(m.data() + 24, (uint32_t)(m.size() - 28));
    return m;
}
}  // namespace

// A batch of a finish alone wakes the client with its pending updates; a
// batch from no client (id 2500) runs no item.
TEST_F(RibNh, BatchFinishAloneAndUnknownSender)
{
    pfx x = v6("2001:db8::1", 128);
    std::vector<uint8_t> reply;
    auto reg1 = nh_batch_msg({{1, x}}, rib_test::kTable);
    EXPECT_EQ(rib_server_nh_batch_process(RIB_CLIENT_ID_NONE, reg1.data(), reg1.size(), &reply), 0xa2d28000u);
    EXPECT_EQ(trees(), std::make_pair((size_t)0, (size_t)0));
    EXPECT_EQ(rib_server_nh_batch_process(id_, reg1.data(), reg1.size(), &reply), 0u);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(trees(), std::make_pair((size_t)0, (size_t)1));
    EXPECT_EQ(c_->nh_update_critical_queue.count, 1u);
    c_->notify_state = 0;
    auto fin = nh_batch_msg({{6, pfx{}}}, rib_test::kTable);
    EXPECT_EQ(rib_server_nh_batch_process(id_, fin.data(), fin.size(), &reply), 0u);
    EXPECT_NE(c_->notify_state & RIB_CLIENT_WAKE_PENDING, 0u);
    // A synchronous registration answers its record's body alone.
    auto sync = nh_batch_msg({{5, x}}, rib_test::kTable);
    EXPECT_EQ(rib_server_nh_batch_process(id_, sync.data(), sync.size(), &reply), 0u);
    ASSERT_GT(reply.size(), 1112u);
    EXPECT_EQ(memcmp(reply.data() + 8, x.b, 16), 0);
    EXPECT_EQ(be16(reply.data() + 1112 + 4), 40u);
}

// A failed item is told with the error's text, as is the error the batch
// returns.
TEST_F(RibNh, BatchErrorsAreToldByTheirText)
{
    auto unreg = nh_batch_msg({{2, v6("2001:db8::7", 128)}}, rib_test::kTable);
    std::vector<uint8_t> reply;
    g_nh_debug_lines.clear();
    rib_debug_sink_set(keep_nh_debug_line);
    rib_debug_set(RIB_DEBUG_NEXTHOP, true);
    const zumet rc = rib_server_nh_batch_process(id_, unreg.data(), unreg.size(), &reply);
    rib_debug_set(RIB_DEBUG_NEXTHOP, false);
    rib_debug_sink_set(nullptr);
    EXPECT_EQ(rc, 0x42d28c00u);
    const std::string text = zumet_strerror(rc);
    const std::string item = "Error " + text + " on nexthop batch item NH_BATCH_UNREGISTER",
                      back = "Returning error " + text + " to nexthop client";
    size_t items = 0, backs = 0;
    for (const std::string &l : g_nh_debug_lines) {
        items += l.find(item) != std::string::npos;
        backs += l.find(back) != std::string::npos;
    }
    EXPECT_EQ(items, 1u) << item;
    EXPECT_EQ(backs, 1u) << back;
}

// A synchronous registration that watches the backup route answers the
// lookup's resolution, the active route's paths, though the head has no
// backup route for the entry to follow.
TEST_F(RibNh, SyncBackupRouteRegistrationAnswersTheActiveRoute)
{
    ASSERT_EQ(route(v6("2001:db8:c::", 64), 5), 2);
    std::vector<uint8_t> reply;
    struct {
        const char *what;
        pfx x;
        uint32_t flags;
        uint16_t paths;
        uint32_t protoid;
    } cases[] = {
        {"covered, watching the backup route", v6("2001:db8:c::1", 128), 0x44, 1, proto_->protoid},
        {"covered, plain", v6("2001:db8:c::2", 128), 0x4, 1, proto_->protoid},
        {"uncovered, watching the backup route", v6("2001:db8:d::1", 128), 0x44, 0, 0xffff},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto sync = nh_batch_msg({{5, c.x}}, rib_test::kTable, c.flags);
        ASSERT_EQ(rib_server_nh_batch_process(id_, sync.data(), sync.size(), &reply), 0u);
        ASSERT_GT(reply.size(), 1112u);
        EXPECT_EQ(be16(reply.data() + 84), c.paths);
        EXPECT_EQ(be32(reply.data() + 48), c.protoid);
    }
}

// NHIDs: two next hops over one interface and address share one entry
// (two references); the last reference going leaves it pending with its
// number, which the next reference takes back; numbers lie in 0x20001 to
// 0x3FFFF.
TEST_F(RibNh, NextHopIdsAreSharedAndKept)
{
    // Entries are made on the active only.
    rib_server_set_ha_role(ROLE_ACTIVE);
    rib_db_t *db = table();
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    uint32_t before = rib_nhid_pool_used();
    rib_server_nhid_entry_t *e1 = rib_nhid_lookup_and_create_type(db, 7, a, 0, 2);
    rib_server_nhid_entry_t *e2 = rib_nhid_lookup_and_create_type(db, 7, a, 0, 2);
    rib_server_nhid_entry_t *e3 = rib_nhid_lookup_and_create_type(db, 8, a, 0, 2);
    ASSERT_TRUE(e1 && e3);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(e1->refcount, 2);
    EXPECT_NE(e1->nhid, e3->nhid);
    for (auto *e : {e1, e3}) {
        EXPECT_GE(e->nhid, 0x20001u);
        EXPECT_LE(e->nhid, 0x3FFFFu);
    }
    EXPECT_EQ(rib_nhid_id_to_entry(e1->nhid), e1);
    EXPECT_EQ(rib_nhid_id_to_entry(0x20000), nullptr);
    EXPECT_EQ(rib_nhid_dec_refcount(db, e1), 1);
    uint32_t nhid = e1->nhid;
    EXPECT_EQ(rib_nhid_dec_refcount(db, e1), 0);
    EXPECT_NE(e1->pending_time, 0u);
    rib_server_nhid_entry_t *back = rib_nhid_lookup_and_create_type(db, 7, a, 0, 2);
    EXPECT_EQ(back->nhid, nhid);
    EXPECT_EQ(back->pending_time, 0u);
    EXPECT_EQ(rib_nhid_table_count(db), 2u);
    EXPECT_EQ(rib_nhid_free_all(db), 2u);
    EXPECT_EQ(rib_nhid_pool_used(), before);
    done(db);
}

// Recovery of checkpointed NHIDs: the entry holds exactly the recorded
// number without a reference, a second record of it resynchronises the
// entry, and a record outside 0x20001..0x3FFFF is refused instead of
// stopping the server.
TEST_F(RibNh, RecoveredNhidsAreTakenAsRecordedAndBadOnesRefused)
{
    rib_db_t *db = table();
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    uint32_t before = rib_nhid_pool_used();
    struct row {
        uint32_t nhid;
        uint32_t feature;
        bool taken;
    };
    const row rows[] = {{0x20000, 0, false}, {0x40000, 0, false}, {0, 0, false}, {0x30005, 1, false},
                        {0x30005, 0, true}};
    for (const row &r : rows) {
        rib_server_nhid_entry_t *e = rib_nhid_lookup_and_recover(db, 9, a, r.nhid, r.feature, 44, 0);
        EXPECT_EQ(e != nullptr, r.taken) << std::hex << r.nhid;
        if (!e)
            continue;
        EXPECT_EQ(e->nhid, r.nhid);
        EXPECT_EQ(e->refcount, 0);
        EXPECT_EQ(e->chkpt_obj_id, 44u);
        EXPECT_EQ(rib_nhid_id_to_entry(r.nhid), e);
    }
    // The same entry recorded with another number moves to it.
    rib_server_nhid_entry_t *e = rib_nhid_lookup_and_recover(db, 9, a, 0x30009, 0, 45, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->nhid, 0x30009u);
    EXPECT_EQ(rib_nhid_id_to_entry(0x30005), nullptr);
    EXPECT_EQ(rib_nhid_pool_used(), before + 1);
    // A next hop over the pair takes the recovered entry.
    EXPECT_EQ(rib_nhid_lookup_and_create_type(db, 9, a, 0, 2), e);
    EXPECT_EQ(rib_nhid_free_all(db), 1u);
    EXPECT_EQ(rib_nhid_pool_used(), before);
    done(db);
}

// Optional feature types: only 1 and 2 switch; with both on an ordinary
// entry brings one of each; switching one off leaves all its entries
// pending at once. A tracked next hop leaving its entries takes the
// optional ones along but not a statistics entry, which accounting paths
// hold.
TEST_F(RibNh, FeatureEntriesFollowTheOrdinaryOneButStatisticsStay)
{
    rib_db_t *db = table();
    for (uint32_t f : {0u, 3u, 4u}) {
        EXPECT_EQ(rib_nhid_enable_feature(f), 0xa2d28000u) << f;
        EXPECT_EQ(rib_nhid_disable_feature(f), 0xa2d28000u) << f;
    }
    EXPECT_EQ(rib_nhid_feature_enabled(0), 1);
    EXPECT_EQ(rib_nhid_feature_enabled(3), 0);
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
    uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    rib_server_nhid_entry_t *other = rib_nhid_lookup_and_create_type(db, 6, b, 0, 2);
    rib_server_set_ha_role(ROLE_ACTIVE);
    // The switches visit every table: not held meanwhile.
    auto unheld = [&](auto f) {
        done(db);
        zumet rc = f();
        db = table();
        return rc;
    };
    ASSERT_EQ(unheld([] { return rib_nhid_enable_feature(2); }), 0u);  // the existing entry gets its own
    rib_server_nhid_entry_t *other2 = rib_nhid_lookup(db, 6, b, 2);
    ASSERT_NE(other2, nullptr);
    ASSERT_EQ(unheld([] { return rib_nhid_enable_feature(1); }), 0u);
    rib_server_nhid_entry_t *base = rib_nhid_create_all_features(db, 6, a, 2);
    ASSERT_NE(base, nullptr);
    rib_server_nhid_entry_t *f1 = rib_nhid_lookup(db, 6, a, 1), *f2 = rib_nhid_lookup(db, 6, a, 2);
    ASSERT_TRUE(f1 && f2);
    EXPECT_EQ(rib_nhid_table_count(db), 6u);  // both pairs, three types each
    // Held by an accounting path.
    EXPECT_EQ(rib_nhid_lookup_and_create_type(db, 6, a, RIB_NHID_FEATURE_STAT, 13), nullptr);
    rib_stat_nhid_entry_t *st = rib_stat_nhid_lookup_and_create(db, 6, a, nullptr, 13);
    ASSERT_NE(st, nullptr);
    rib_server_nhid_entry_t *stat = &st->nhid;

    rib_server_nh_entry_t nh{};
    nh.nhid_entries = static_cast<rib_server_nhid_entry_t **>(calloc(1, sizeof *nh.nhid_entries));
    nh.nhids = static_cast<uint32_t *>(calloc(1, sizeof *nh.nhids));
    nh.nhid_entries[0] = base;
    nh.nhids[0] = base->nhid;
    nh.nhid_count = 1;
    rib_nhid_unmap_nh_entry(db, &nh, 3);
    EXPECT_EQ(nh.nhid_entries, nullptr);
    for (auto *e : {base, f1, f2}) {
        EXPECT_EQ(e->refcount, 0);
        EXPECT_NE(e->pending_time, 0u);
    }
    EXPECT_EQ(stat->refcount, 1);
    EXPECT_EQ(stat->pending_time, 0u);

    ASSERT_EQ(unheld([] { return rib_nhid_disable_feature(2); }), 0u);
    EXPECT_EQ(other2->refcount, 0);
    EXPECT_NE(other2->pending_time, 0u);
    EXPECT_EQ(other->refcount, 1);
    EXPECT_EQ(rib_nhid_feature_enabled(2), 0);
    ASSERT_EQ(unheld([] { return rib_nhid_disable_feature(1); }), 0u);
    rib_server_set_ha_role(ROLE_NOT_KNOWN);
    rib_nhid_free_all(db);
    done(db);
}

uint64_t g_fake_ns = 0;
uint64_t fake_ns() { return g_fake_ns; }

// An unreferenced entry waits on queue 15 with its number: taken back
// within 120 s it is the same; after 120 s the collector moves it to queue
// 13 for its readers and, with none in the way, frees it (kind 12).
TEST_F(RibNh, UnreferencedEntryIsHeld120SecondsThenCollected)
{
    rib_server_set_ha_role(ROLE_ACTIVE);
    rib_nhid_clock_set(fake_ns);
    g_fake_ns = 1000ull * 1000000000ull;
    const uint64_t s = 1000000000ull;
    rib_db_t *db = table();
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8};
    uint32_t before = rib_nhid_pool_used();
    rib_server_nhid_entry_t *e = rib_nhid_lookup_and_create_type(db, 3, a, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->priority, RIB_NHID_PRIO_ADD);
    EXPECT_EQ(db->changeq[RIB_NHID_PRIO_ADD].tail, &e->link);
    const uint32_t nhid = e->nhid;
    EXPECT_EQ(rib_nhid_dec_refcount(db, e), 0);
    EXPECT_EQ(e->priority, RIB_NHID_PRIO_PENDING);
    EXPECT_EQ(db->changeq15.count, 1u);

    g_fake_ns += 119 * s;
    EXPECT_EQ(rib_gc_db(db), 0);
    EXPECT_EQ(e->priority, RIB_NHID_PRIO_PENDING) << "held for 120 s";
    EXPECT_EQ(rib_nhid_lookup_and_create_type(db, 3, a, 0, 0), e);
    EXPECT_EQ(e->nhid, nhid);
    EXPECT_EQ(e->priority, RIB_NHID_PRIO_ADD);
    EXPECT_EQ(db->changeq15.count, 0u);

    EXPECT_EQ(rib_nhid_dec_refcount(db, e), 0);
    g_fake_ns += 120 * s;
    EXPECT_FALSE(rib_nhid_gc_pending(db));
    EXPECT_EQ(e->priority, RIB_NHID_PRIO_DEL);
    EXPECT_EQ(e->pending_time, 0u);
    EXPECT_EQ(rib_gc_db(db), 0);
    EXPECT_EQ(rib_nhid_lookup(db, 3, a, 0), nullptr) << "freed by the collector";
    EXPECT_EQ(db->changeq[RIB_NHID_PRIO_DEL].count, 0u);
    EXPECT_EQ(rib_nhid_pool_used(), before);
    done(db);
    rib_nhid_clock_set(nullptr);
    rib_server_set_ha_role(ROLE_NOT_KNOWN);
}

// Unresolved records: one per (table, address, length, type, flags); a
// route and a next hop of one prefix are two; removing what is not there
// changes nothing; the walk visits each once.
TEST_F(RibNh, UnresolvedRecordsAreKeptOncePerKey)
{
    const uint32_t kT1 = 0xE0800000u;
    rib_nhid_unres_db_t *u = rib_nhid_unres_db_get();
    ASSERT_EQ(rib_nhid_unres_db_init(u), 0u);
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8};
    const uint32_t t2 = kT1 + 1;
    rib_nhid_unres_entry_t *r = rib_nhid_unres_entry_find_and_add(u, a, 48, 0, kT1, RIB_NHID_UNRES_ROUTE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rib_nhid_unres_entry_find_and_add(u, a, 48, 0, kT1, RIB_NHID_UNRES_ROUTE), r);
    EXPECT_NE(rib_nhid_unres_entry_find_and_add(u, a, 48, 0, t2, RIB_NHID_UNRES_ROUTE), r);
    EXPECT_NE(rib_nhid_unres_entry_find_and_add(u, a, 48, 4, kT1, RIB_NHID_UNRES_NH), r);
    EXPECT_EQ(rib_nhid_unres_db_count(u), 3u);
    rib_nhid_unres_entry_find_and_remove(u, a, 64, 0, kT1, RIB_NHID_UNRES_ROUTE);
    EXPECT_EQ(rib_nhid_unres_db_count(u), 3u);
    uint32_t walked = 0;
    for (auto *e = rib_nhid_unres_db_first_entry(u); e; e = rib_nhid_unres_db_next_entry(u, e))
        walked++;
    EXPECT_EQ(walked, 3u);
    rib_nhid_unres_entry_find_and_remove(u, a, 48, 4, kT1, RIB_NHID_UNRES_NH);
    EXPECT_EQ(rib_nhid_unres_entry_find(u, a, 48, 4, kT1, RIB_NHID_UNRES_NH), nullptr);
    EXPECT_NE(rib_nhid_unres_entry_find(u, a, 48, 0, kT1, RIB_NHID_UNRES_ROUTE), nullptr);
    rib_nhid_unres_entry_find_and_remove(u, a, 48, 0, kT1, RIB_NHID_UNRES_ROUTE);
    rib_nhid_unres_entry_find_and_remove(u, a, 48, 0, t2, RIB_NHID_UNRES_ROUTE);
    EXPECT_EQ(rib_nhid_unres_db_first_entry(u), nullptr);
    rib_nhid_unres_db_free(u);
}

// Only interfaces of a type the platform lists get NHIDs; one the interface
// manager does not know has type 0.
TEST_F(RibNh, InterfaceTypesDecideWhoGetsNhids)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    std::ofstream(root.host("/etc/imc/interfaces")) << "7 GigabitEthernet0/0/0/7 5\n8 tunnel-te8 6\n";
    std::ofstream(root.host("/etc/platform.conf")) << "nhid_ifh_types=5\n";
    plat_fact_reload();
    const struct {
        uint32_t ifh;
        uint16_t type;
        bool nhids;
    } rows[] = {{7, 5, true}, {8, 6, false}, {9, 0, false}};
    for (const auto &r : rows) {
        EXPECT_EQ(rib_imc_ifh_type_get(r.ifh), r.type) << r.ifh;
        EXPECT_EQ(rib_imc_ifh_supports_nhid(r.ifh), r.nhids) << r.ifh;
    }
    EXPECT_EQ(rib_imc_null0_ifh_get(), IMC_IFH_NULL0);
    std::ofstream(root.host("/etc/platform.conf")) << "\n";
    plat_fact_reload();
}

// Paths take the NHID entry of their interface and gateway: two such paths
// share one (two references), removing one leaves it referenced, removing
// the last leaves it pending; a path whose next hop is in another table
// takes none.
TEST_F(RibNh, PathsShareTheEntryOfTheirInterfaceAndGateway)
{
    rib_db_t *db = table();
    uint8_t gw[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    rib_path_t p[3];
    for (rib_path_t &x : p) {
        rib_path_mutable_create(db, &x);
        rib_path_inst_address_afi_set(&x.inst, 2, gw);
        rib_path_inst_ifhandle_set(&x.inst, 0x30);
    }
    rib_path_inst_tableid_set(&p[2].inst, 0xE0800010u);
    rib_route_head_t h{};
    for (rib_path_t &x : p)
        rib_path_inst_nhid_attach(db, &x.inst, &h, 0);
    auto *e = static_cast<rib_server_nhid_entry_t *>(rib_path_inst_nhid_handle_get(&p[0].inst));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(rib_path_inst_nhid_handle_get(&p[1].inst), e);
    EXPECT_EQ(rib_path_inst_nhid_handle_get(&p[2].inst), nullptr) << "next hop in another table";
    EXPECT_EQ(e->refcount, 2);
    EXPECT_EQ(e->priority, RIB_NHID_PRIO_ADD);
    rib_path_inst_nhid_detach(db, &p[0].inst, &h, 1);
    EXPECT_EQ(rib_path_inst_nhid_handle_get(&p[0].inst), nullptr);
    EXPECT_EQ(e->refcount, 1);
    rib_path_inst_nhid_detach(db, &p[1].inst, &h, 1);
    EXPECT_EQ(e->refcount, 0);
    EXPECT_EQ(e->priority, RIB_NHID_PRIO_PENDING);
    EXPECT_NE(e->pending_time, 0u);
    for (rib_path_t &x : p)
        rib_path_mutable_free(db, &x);
    EXPECT_EQ(rib_nhid_free_all(db), 1u);
    done(db);
}

// Interfaces 7 (a type the platform gives NHIDs) and 8 (one it does not)
// under a root of the test's own, and the unresolved-NHID records open;
// both put back when it goes.
struct standby_nhids {
    tessa_test::TempRoot root;
    rib_nhid_unres_db_t *unres = nullptr;
    standby_nhids()
    {
        mkdir(root.host("/etc").c_str(), 0755);
        mkdir(root.host("/etc/imc").c_str(), 0755);
        std::ofstream(root.host("/etc/imc/interfaces")) << "7 GigabitEthernet0/0/0/7 5\n8 tunnel-te8 6\n";
        std::ofstream(root.host("/etc/platform.conf")) << "nhid_ifh_types=5\n";
        plat_fact_reload();
        if (rib_nhid_unres_db_init(rib_nhid_unres_db_get()) == 0)
            unres = rib_nhid_unres_db_get();
    }
    ~standby_nhids()
    {
        if (unres)
            rib_nhid_unres_db_free(unres);
        std::ofstream(root.host("/etc/platform.conf")) << "\n";
        plat_fact_reload();
    }
};

// A path's attach: over an interface whose type the platform supports, in
// its route's table, it takes an NHID on the active; on the standby, with no
// NHID recovered yet, it carries flag 0x8000 and its route is recorded as
// unresolved, until the detach takes both away. A path over an unsupported
// type or into another table gets neither NHID nor record, on either side.
TEST_F(RibNh, PathAttachOnTheStandbyRecordsItsRoute)
{
    standby_nhids sn;
    rib_nhid_unres_db_t *u = sn.unres;
    ASSERT_NE(u, nullptr);
    struct {
        const char *what;
        rib_ha_role_t role;
        uint32_t ifh, table;
        bool nhid, unresolved;
    } cases[] = {
        {"active, supported", ROLE_ACTIVE, 7, 0, true, false},
        {"active, unsupported type", ROLE_ACTIVE, 8, 0, false, false},
        {"active, another table", ROLE_ACTIVE, 7, 0xE0800010u, false, false},
        {"standby, supported", ROLE_STANDBY, 7, 0, false, true},
        {"standby, unsupported type", ROLE_STANDBY, 8, 0, false, false},
        {"standby, another table", ROLE_STANDBY, 7, 0xE0800010u, false, false},
    };
    uint8_t gw[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    pfx r = v6("2001:db8:1::", 64);
    rib_route_head_t h{};
    memcpy(h.prefix, r.b, 16);
    h.prefix_length = r.len;
    for (const auto &c : cases) {
        ASSERT_EQ(rib_server_set_ha_role(c.role), 0) << c.what;
        rib_db_t *db = table();
        rib_path_t p;
        rib_path_mutable_create(db, &p);
        rib_path_inst_address_afi_set(&p.inst, 2, gw);
        rib_path_inst_ifhandle_set(&p.inst, c.ifh);
        if (c.table)
            rib_path_inst_tableid_set(&p.inst, c.table);
        rib_path_inst_nhid_attach(db, &p.inst, &h, 0);
        EXPECT_EQ(rib_path_inst_nhid_handle_get(&p.inst) != nullptr, c.nhid) << c.what;
        EXPECT_EQ((p.pub_flags & RIB_PATH_PUB_NHID_UNRESOLVED) != 0, c.unresolved) << c.what;
        EXPECT_EQ(rib_nhid_unres_entry_find(u, r.b, r.len, 0, rib_test::kTable, RIB_NHID_UNRES_ROUTE) != nullptr, c.unresolved)
            << c.what;
        rib_path_inst_nhid_detach(db, &p.inst, &h, 1);
        EXPECT_EQ(p.pub_flags & RIB_PATH_PUB_NHID_UNRESOLVED, 0u) << c.what;
        EXPECT_EQ(rib_nhid_unres_db_count(u), 0u) << c.what;
        rib_path_mutable_free(db, &p);
        rib_server_set_ha_role(ROLE_ACTIVE);
        rib_nhid_free_all(db);
        done(db);
    }
    rib_server_set_ha_role(ROLE_NOT_KNOWN);
}

// The same through a route add on the standby: a route's first path
// attaches before the route joins its head, and the route is recorded as
// unresolved whether it makes a new head or joins one another client's
// route holds.
TEST_F(RibNh, RouteAddedOnTheStandbyWithoutItsNhidIsRecorded)
{
    standby_nhids sn;
    rib_nhid_unres_db_t *u = sn.unres;
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(rib_server_set_ha_role(ROLE_STANDBY), 0);
    auto add = [&](const pfx &x, uint16_t client, uint32_t ifh) { return route(x, ifh, false, "fe80::1", client); };
    auto recorded = [&](const pfx &x) {
        return rib_nhid_unres_entry_find(u, x.b, x.len, 0, rib_test::kTable, RIB_NHID_UNRES_ROUTE) != nullptr;
    };
    const pfx fresh = v6("2001:db8:2::", 64), joined = v6("2001:db8:3::", 64);
    EXPECT_GT(add(fresh, 1, 7), 0);
    EXPECT_TRUE(recorded(fresh)) << "a route making its head";
    EXPECT_GT(add(joined, 1, 8), 0);
    EXPECT_FALSE(recorded(joined)) << "a type that takes no NHID";
    EXPECT_GT(add(joined, 2, 7), 0);
    EXPECT_TRUE(recorded(joined)) << "a route joining a head";
    rib_server_set_ha_role(ROLE_ACTIVE);
    rib_db_t *db = table();
    rib_nhid_free_all(db);
    done(db);
    rib_server_set_ha_role(ROLE_NOT_KNOWN);
}

// A "Null0" handle once had is never asked for again: the manager's later
// answer is not seen until the cache is forgotten.
TEST_F(RibNh, Null0HandleOnceHadIsKept)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    const std::string file = root.host("/etc/imc/interfaces");
    auto manager_says = [] {
        imc_db_t db = nullptr;
        uint32_t ifh = 0;
        int err = 0;
        if (imc_db_bind(12, 2, &db) != 0)
            return 0u;
        imc_interface_find(db, "Null0", &ifh, &err);
        imc_db_unbind(db);
        return err ? 0u : ifh;
    };
    rib_imc_null0_forget_for_test();
    std::ofstream(file) << "0x99 Null0\n";
    ASSERT_TRUE(tessa_test::wait_for([&] { return manager_says() == 0x99u; }));
    EXPECT_EQ(rib_imc_null0_ifh_get(), 0x99u);
    std::ofstream(file) << "0x77 Null0\n";
    ASSERT_TRUE(tessa_test::wait_for([&] { return manager_says() == 0x77u; }));
    EXPECT_EQ(rib_imc_null0_ifh_get(), 0x99u);
    rib_imc_null0_forget_for_test();
    EXPECT_EQ(rib_imc_null0_ifh_get(), 0x77u);
    unlink(file.c_str());
    rib_imc_null0_forget_for_test();
}

// A failed "Null0" lookup is asked again at each call until one succeeds;
// from then on the handle is kept, whatever the manager says later.
TEST_F(RibNh, FailedNull0LookupIsRetriedUntilItSucceeds)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    const std::string file = root.host("/etc/imc/interfaces");
    const struct {
        const char *file;  // what the manager knows
        uint32_t says, got;
    } steps[] = {
        {"0 Null0\n", 0, 0},                 // unknown: failed
        {"0 Null0\n0x5 Gi0\n", 0, 0},       // failed again
        {"0x55 Null0\n", 0x55, 0x55},        // asked again: found
        {"0x66 Null0\n", 0x66, 0x55},        // never asked again
        {"0 Null0\n", 0, 0x55},              // nor once the manager lost it
        {"0x5 Gi0\n", IMC_IFH_NULL0, 0x55},
    };
    auto manager_says = [] {
        imc_db_t db = nullptr;
        uint32_t ifh = 0;
        int err = 0;
        if (imc_db_bind(12, 2, &db) != 0)
            return 0u;
        imc_interface_find(db, "Null0", &ifh, &err);
        imc_db_unbind(db);
        return err ? 0u : ifh;
    };
    rib_imc_null0_forget_for_test();
    for (const auto &s : steps) {
        std::ofstream(file) << s.file;
        ASSERT_TRUE(tessa_test::wait_for([&] { return manager_says() == s.says; })) << s.file;
        EXPECT_EQ(rib_imc_null0_ifh_get(), s.got) << s.file;
    }
    unlink(file.c_str());
    rib_imc_null0_forget_for_test();
}

TEST_F(RibNh, InterfaceManagerConnectionFollowsTheManager)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    const std::string file = root.host("/etc/imc/interfaces");
    std::ofstream(file) << "7 GigabitEthernet0/0/0/7\n";
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    std::thread loop([evm] {
        event_context_t ctx = {};
        ctx.evm = evm;
        while (event_block(&ctx) == 0 || errno == EINTR)
            if (ctx.kind != EVENT_KIND_NONE)
                vesk_event_dispatch(&ctx);
    });
    ASSERT_EQ(rib_nhid_imc_connect(evm, nullptr), 0u);
    EXPECT_TRUE(rib_imc_ifh_in_sync());
    // Only a down or error condition is a disconnect.
    for (unsigned cond : {0u, 0x1000u, 0x8000u, 0x0001u})
        rib_nhid_imc_condition_for_test(cond);
    EXPECT_TRUE(rib_imc_ifh_in_sync());
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_TRUE(tessa_test::wait_for([] { return !rib_imc_ifh_in_sync(); }));
    std::ofstream(file) << "7 GigabitEthernet0/0/0/7\n";
    EXPECT_TRUE(tessa_test::wait_for([] { return rib_imc_ifh_in_sync(); })) << "reconnected";
    rib_nhid_imc_disconnect_for_test();
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
}

// A thread's interface-manager handle is given back when the thread ends.
TEST_F(RibNh, ThreadsInterfaceHandleIsUnboundWhenItEnds)
{
    trace_buffers();
    constexpr uint64_t k_imc = 0x5A500000ULL + 0x171;
    auto unbinds = [&] {
        size_t n = 0;
        for (const auto &r : traced(RIB_TRACE_STARTUP, k_imc))
            n += !r.empty() && r[0] == 9;
        return n;
    };
    const size_t before = unbinds();
    std::thread([] { (void)rib_imc_ifh_type_get(7); }).join();
    std::thread([] {}).join();  // no lookup: no handle to give back
    EXPECT_EQ(unbinds(), before + 1);
}

// The history keeps the last 10000 records: the 10001st overwrites the
// first.
TEST_F(RibNh, HistoryRingOverwritesItsOldestRecord)
{
    ASSERT_EQ(rib_nhid_hist_init(), 0u);
    rib_server_nhid_entry_t e{};
    for (uint32_t i = 0; i <= RIB_NHID_HIST_SIZE; i++) {
        e.nhid = 0x20001 + i;
        rib_nhid_hist_record(&e, 2, 0);
    }
    std::vector<rib_nhid_hist_rec_t> out(RIB_NHID_HIST_SIZE);
    ASSERT_EQ(rib_nhid_hist_read(out.data(), RIB_NHID_HIST_SIZE), RIB_NHID_HIST_SIZE);
    EXPECT_EQ(out.front().nhid, 0x20002u);
    EXPECT_EQ(out.back().nhid, 0x20001u + RIB_NHID_HIST_SIZE);
    EXPECT_EQ(out.back().operation, 2);
}

// A next hop resolved through a recursive route follows the route its
// path's next hop resolves over: a more specific route taking that next hop
// over, its removal, and the removal of the last covering route.
TEST_F(RibNh, RecursiveResolutionFollowsTheUnderlyingRoute)
{
    ASSERT_EQ(route(v6("2001:db8:1::", 64), 5), 2);
    ASSERT_EQ(route(v6("2001:db8:2::", 64), 0, false, "2001:db8:1::9"), 2);
    zumet err;
    pfx x = v6("2001:db8:2::5", 128);
    EXPECT_EQ(reg(x, 0, 0, &err), 5u);
    ASSERT_EQ(err, 0u);
    auto ifh = [&] {
        rib_db_t *db = table();
        uint32_t v = entry(db, x, 4)->dest_intf;
        done(db);
        return v;
    };
    struct {
        const char *what;
        pfx p;
        uint32_t ifh;
        bool del;
        uint32_t want;
    } steps[] = {
        {"a /120 takes the recursive next hop over", v6("2001:db8:1::", 120), 6, false, 6},
        {"the /120 goes", v6("2001:db8:1::", 120), 0, true, 5},
        {"the underlying /64 goes", v6("2001:db8:1::", 64), 0, true, 0},
        {"it comes back", v6("2001:db8:1::", 64), 7, false, 7},
    };
    for (const auto &st : steps) {
        size_t q = queued();
        route(st.p, st.ifh, st.del);
        EXPECT_EQ(ifh(), st.want) << st.what;
        EXPECT_GE(queued(), q ? q : 1u) << st.what;
        // Read: the queue is drained for the next step.
        std::vector<uint8_t> buf(RIB_CLIENT_BUF_DEFAULT);
        bool packed;
        rib_server_pack_nh_updates(c_, buf.data(), (int64_t)buf.size(), &packed);
        EXPECT_TRUE(packed) << st.what;
    }
}

// A next hop over a chain of recursive routes, added top first, resolves
// once the last route of the chain comes, and goes when the first goes.
TEST_F(RibNh, ChainOfRecursiveRoutesAddedTopFirstResolves)
{
    zumet err;
    pfx x = v6("2001:db8:1::5", 128);
    EXPECT_EQ(reg(x, 0, 0, &err), 0u);
    auto ifh = [&] {
        rib_db_t *db = table();
        uint32_t v = entry(db, x, 4)->dest_intf;
        done(db);
        return v;
    };
    struct {
        const char *what;
        pfx p;
        uint32_t ifh;
        const char *nh;
        bool del;
        uint32_t want;
    } steps[] = {
        {"the top route, over a next hop without a route", v6("2001:db8:1::", 64), 0, "2001:db8:2::1", false, 0},
        {"the middle route, still without an end", v6("2001:db8:2::", 64), 0, "2001:db8:3::1", false, 0},
        {"the end of the chain", v6("2001:db8:3::", 64), 9, "fe80::9", false, 9},
        {"the top route goes", v6("2001:db8:1::", 64), 0, "2001:db8:2::1", true, 0},
    };
    for (const auto &st : steps) {
        ASSERT_GE(route(st.p, st.ifh, st.del, st.nh), 0) << st.what;
        EXPECT_EQ(ifh(), st.want) << st.what;
    }
}

// Routes whose next hops each lie under the route before them, more levels
// of them than the routing depth: a change of the first re-evaluates what
// depends on it level by level and stops at the limit with the "Possible
// loop detected" line; fewer levels give no such line. (Each next hop has a
// route of its own below the level's prefix, so that every level resolves
// within the routing depth.)
TEST_F(RibNh, ChainDeeperThanTheRoutingDepthStopsAtTheLimit)
{
    // Level n: 2001:db8:<n+100>::/64 over 2001:db8:<n+99>::1:1, which a /112
    // over interface 7 covers; level 0 over interface 9.
    auto level = [](int n, const char *host) {
        char t[48];
        snprintf(t, sizeof t, "2001:db8:%x::%s", n + 0x100, host);
        return std::string(t);
    };
    struct {
        const char *what;
        int levels;
        bool loop_line;
    } cases[] = {{"within the depth", 4, false}, {"deeper than the depth", 18, true}};
    for (const auto &c : cases) {
        ASSERT_EQ(route(v6(level(0, "").c_str(), 64), 9), 2) << c.what;
        for (int n = 1; n <= c.levels; n++) {
            ASSERT_EQ(route(v6(level(n - 1, "1:0").c_str(), 112), 7), 2) << c.what << " " << n;
            ASSERT_GE(route(v6(level(n, "").c_str(), 64), 0, false, level(n - 1, "1:1").c_str()), 0) << c.what;
        }
        for (int n = 0; n <= c.levels; n++) {
            zumet err;
            reg(v6(level(n, "5").c_str(), 128), 0, 0, &err);
            ASSERT_EQ(err, 0u) << c.what << " " << n;
        }
        std::vector<std::string> ids;  // each entry as its re-evaluation's line names it
        rib_db_t *db = table();
        for (int n = 0; n <= c.levels; n++) {
            rib_server_nh_entry_t *e = entry(db, v6(level(n, "5").c_str(), 128), 0x4);
            EXPECT_TRUE(e && e->in_resolved) << c.what << " " << n;
            char t[40];
            snprintf(t, sizeof t, " (%p), event type", (void *)e);
            ids.emplace_back(t);
        }
        done(db);
        g_nh_debug_lines.clear();
        rib_debug_sink_set(keep_nh_debug_line);
        rib_debug_set(RIB_DEBUG_NEXTHOP, true);
        int del = route(v6(level(0, "").c_str(), 64), 9, true), add = route(v6(level(0, "").c_str(), 64), 8);
        rib_debug_set(RIB_DEBUG_NEXTHOP, false);
        rib_debug_sink_set(nullptr);
        ASSERT_GE(del, 0) << c.what;
        ASSERT_EQ(add, 2) << c.what;
        size_t loops = 0;
        for (const std::string &l : g_nh_debug_lines)
            loops += l.find("Possible loop detected") != std::string::npos;
        EXPECT_EQ(loops > 0, c.loop_line) << c.what;
        // Re-evaluated: the levels the walk reached, the routing depth at
        // most (15 until one is configured).
        const int depth = (int)rib_route_recursion_depth();
        EXPECT_EQ(depth, 15);
        for (int n = 1; n <= c.levels; n++) {
            bool seen = false;
            for (const std::string &l : g_nh_debug_lines)
                seen = seen || l.find(ids[n]) != std::string::npos;
            EXPECT_EQ(seen, n <= depth) << c.what << " " << n;
        }
        db = table();
        EXPECT_EQ(entry(db, v6(level(0, "5").c_str(), 128), 0x4)->dest_intf, 8u) << c.what;
        done(db);
        rib_nh_notify_unregister_all_dbs(c_);
        for (int n = c.levels; n >= 0; n--) {
            route(v6(level(n, "").c_str(), 64), 0, true);
            route(v6(level(n, "1:0").c_str(), 112), 0, true);
        }
    }
}

// A recursive next hop resolves over its last resolved primary path when
// the route's last path is a BGP backup (flag word bit 33) or finds no
// route; a route with extended flag 0x200 forces its own metric on it.
TEST_F(RibNh, RecursiveNextHopSkipsBackupsAndTakesAForcedMetric)
{
    auto add = [&](const pfx &x, const char *nh, uint32_t ifh, uint32_t metric, uint64_t word, uint16_t ext) {
        rib_db_t *db = table();
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = 1;
        a.route.ext_flags = ext;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.ifh = ifh;
        a.path.path.metric = metric;
        a.path.path.client_flags = word;
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        zumet err = 0;
        int r = rib_server_route_add(db, proto_, 1, &cp, &a, nullptr, nullptr, nullptr, &err);
        done(db);
        return r;
    };
    ASSERT_GE(add(v6("2001:db8:a::", 64), "fe80::a", 5, 10, 0, 0x0080), 0);
    struct {
        const char *what;
        const char *second_nh; /* the route's second path (through 2001:db8:a:: unless said) */
        uint64_t second_word;
        uint16_t ext;
        bool resolved;
        uint32_t metric;
    } cases[] = {
        {"a BGP backup path last", "2001:db8:a::2", 1ull << 33, 0x0080, true, 10},
        {"a last path without a route", "2001:db8:ff::2", 0, 0x0080, true, 10},
        {"a primary path last", "2001:db8:a::2", 0, 0x0080, true, 10},
        {"the forced metric of the route", "2001:db8:a::2", 0, RIB_ROUTE_EXT_FORCE_NH_METRIC, true, 100},
        {"the forced metric over a backup path last", "2001:db8:a::2", 1ull << 33,
         RIB_ROUTE_EXT_FORCE_NH_METRIC, true, 100},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pfx r = v6("2001:db8:b::", (uint8_t)(64 + i++));
        ASSERT_GE(add(r, "2001:db8:a::1", 0, 100, 0, c.ext), 0);
        ASSERT_GE(add(r, c.second_nh, 0, 100, c.second_word, c.ext), 0);
        rib_db_t *db = table();
        rib_nh_resolution out;
        rib_nh_lookup(db, r.b, 128, RIB_NH_FLAG_RECURSE, &out);
        EXPECT_EQ(out.resolved, c.resolved);
        EXPECT_EQ(out.ifh, c.resolved ? 5u : 0u);
        EXPECT_EQ(out.metric, c.metric);
        done(db);
    }
}

// A registration's lookup tells with next-hop debugging how it ended: the
// last resolved path picked when the route walk ended on a backup, the
// metric the route forces, the table boundary a path stops at.
TEST_F(RibNh, NextHopLookupDebugTellsItsSteps)
{
    auto add = [&](const pfx &x, const char *nh, uint32_t ifh, uint32_t nh_table, uint64_t word, uint16_t ext) {
        rib_db_t *db = table();
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = 1;
        a.route.ext_flags = ext;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.ifh = ifh;
        a.path.path.nh_tableid = nh_table;
        a.path.path.metric = ifh ? 10 : 100;
        a.path.path.client_flags = word;
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        zumet err = 0;
        int r = rib_server_route_add(db, proto_, 1, &cp, &a, nullptr, nullptr, nullptr, &err);
        done(db);
        return r;
    };
    ASSERT_GE(add(v6("2001:db8:a::", 64), "fe80::a", 5, 0, 0, 0x0080), 0);
    // Over 2001:db8:a::1, then a BGP backup (flag word bit 33), metric forced.
    ASSERT_GE(add(v6("2001:db8:b::", 64), "2001:db8:a::1", 0, 0, 0, RIB_ROUTE_EXT_FORCE_NH_METRIC), 0);
    ASSERT_GE(add(v6("2001:db8:b::", 64), "2001:db8:a::2", 0, 0, 1ull << 33, RIB_ROUTE_EXT_FORCE_NH_METRIC), 0);
    // A path into another table, no endpoint behaviour looking it up.
    ASSERT_GE(add(v6("2001:db8:c::", 64), "::", 0, 0xE0800010u, 0, 0x0080), 0);
    char tbl[16];
    snprintf(tbl, sizeof tbl, "0x%x", (unsigned)rib_test::kTable);
    struct {
        const char *what, *nh;
        std::vector<std::string> lines;
    } cases[] = {
        {"a backup last, a forced metric", "2001:db8:b::1",
         {"path count is 1, so picking ifhandle 0x5",
          "nh_metric (worst metric) for prefix: 2001:db8:b::1/128 (nh_addr: fe80::a), changed from: 4294967295 to 10",
          "nh_metric (worst metric) for prefix: 2001:db8:b::1/128 (nh_addr: fe80::a), changed from: 10 to 100 (forced)",
          "Looked up 2001:db8:b::1/128, path count 1, ifhandle 0x5, resolving rthead 0x"}},
        {"a table boundary", "2001:db8:c::1",
         {std::string("Nexthop lookup terminated crossed tbl boundary, path tblid = 0xe0800010 dest_addr = :: tblid = ") +
              tbl,
          "Looked up 2001:db8:c::1/128, path count 0, ifhandle 0x0, resolving rthead (nil), loop No"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_nh_debug_lines.clear();
        rib_debug_sink_set(keep_nh_debug_line);
        rib_debug_set(RIB_DEBUG_NEXTHOP, true);
        zumet err;
        reg(v6(c.nh, 128), 0, 0, &err);
        rib_debug_set(RIB_DEBUG_NEXTHOP, false);
        rib_debug_sink_set(nullptr);
        ASSERT_EQ(err, 0u);
        for (const std::string &want : c.lines) {
            bool seen = false;
            for (const std::string &l : g_nh_debug_lines)
                seen = seen || l.find(want) != std::string::npos;
            EXPECT_TRUE(seen) << want;
        }
    }
}

// A route whose SRv6 endpoint behaviour looks a table up resolves its next
// hops on a path naming a table and no interface, whichever table (the
// lookup crosses into it), with metric 0; so does a route recursing over
// it. Without such a behaviour that path recurses on its address, or stops
// at the boundary of the other table.
TEST_F(RibNh, TableLookupEndpointResolvesOnItsTablePath)
{
    auto add = [&](const pfx &x, const char *nh, uint32_t nh_table, uint32_t srv6_func) {
        rib_db_t *db = table();
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = 1;
        a.route.srv6_func = srv6_func;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.nh_tableid = nh_table;
        a.path.path.metric = 7;
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        zumet err = 0;
        int r = rib_server_route_add(db, proto_, 1, &cp, &a, nullptr, nullptr, nullptr, &err);
        done(db);
        return r;
    };
    const uint32_t other = 0xE0800010u;
    struct {
        const char *what;
        uint32_t nh_table, srv6_func;
        bool resolved;
    } cases[] = {
        {"End.DT46 into its own table", rib_test::kTable, 20, true},
        {"End.DT6 into another table", other, 18, true},
        {"uDT4 into another table", other, 63, true},
        {"no behaviour: recursion on ::", rib_test::kTable, 0, false},
        {"no behaviour: the other table's boundary", other, 0, false},
        {"End.X is not a lookup", rib_test::kTable, 5, false},
    };
    uint8_t i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pfx r = v6("1:1::", (uint8_t)(64 + i));
        pfx top = v6("2:2::", (uint8_t)(64 + i));
        char via[64];
        snprintf(via, sizeof via, "1:1::%x", 0x100 + i++);
        ASSERT_GE(add(r, "::", c.nh_table, c.srv6_func), 0);
        ASSERT_GE(add(top, via, 0, 0), 0);
        rib_db_t *db = table();
        for (const pfx *x : {&r, &top}) {
            rib_nh_resolution out;
            rib_nh_lookup(db, x->b, x->len, RIB_NH_FLAG_EXACT | RIB_NH_FLAG_RECURSE, &out);
            EXPECT_EQ(out.resolved, c.resolved);
            ASSERT_EQ(out.dest != nullptr, c.resolved);
            if (!c.resolved)
                continue;
            EXPECT_EQ(out.ifh, 0u);
            EXPECT_EQ(out.metric, 0u);
            ASSERT_EQ(out.dest->count, 1u);
            EXPECT_EQ(out.dest->paths[0].nh_tableid, c.nh_table);
        }
        done(db);
    }
}

// A batch whose items switch tables hands the client its pending updates
// of the first table (a wake) before going on with the second.
// A sender's full batch of 100 registrations, then its continuation that
// begins with a null item for the same table: all 150 land on that table,
// queued without a wake until the finish.
TEST_F(RibNh, ContinuationBatchStartingWithANullItem)
{
    auto host = [](int i) {
        char t[40];
        snprintf(t, sizeof t, "2001:db8::%x", i + 1);
        return v6(t, 128);
    };
    std::vector<std::pair<uint32_t, rib_test::pfx>> first, second{{7, pfx{}}};
    for (int i = 0; i < 100; i++)
        first.push_back({1, host(i)});
    for (int i = 100; i < 150; i++)
        second.push_back({1, host(i)});
    std::vector<uint8_t> reply;
    c_->notify_state = 0;
    for (const auto &items : {first, second}) {
        auto m = nh_batch_msg(items, rib_test::kTable);
        EXPECT_EQ(rib_server_nh_batch_process(id_, m.data(), m.size(), &reply), 0u);
        EXPECT_TRUE(reply.empty());
    }
    EXPECT_EQ(trees(), std::make_pair((size_t)0, (size_t)150));
    EXPECT_EQ(c_->nh_update_critical_queue.count, 150u);
    EXPECT_EQ(c_->notify_state & RIB_CLIENT_WAKE_PENDING, 0u);
    auto fin = nh_batch_msg({{6, pfx{}}}, rib_test::kTable);
    EXPECT_EQ(rib_server_nh_batch_process(id_, fin.data(), fin.size(), &reply), 0u);
    EXPECT_NE(c_->notify_state & RIB_CLIENT_WAKE_PENDING, 0u);
}

// Out of memory for an entry (0xa2d28200) ends the batch: the items after
// it are not run; a synchronous registration that fails so answers the
// 4-byte code, not a record; the next batch is served.
TEST_F(RibNh, OutOfMemoryEndsTheBatchAndASyncItemAnswersItsCode)
{
    pfx x = v6("2001:db8::1", 128), y = v6("2001:db8::2", 128);
    std::vector<uint8_t> reply;
    struct {
        const char *what;
        std::vector<std::pair<uint32_t, rib_test::pfx>> items;
    } cases[] = {
        {"a registration, then another", {{1, x}, {1, y}}},
        {"a synchronous registration", {{5, x}}},
    };
    for (const auto &c : cases) {
        auto m = nh_batch_msg(c.items, rib_test::kTable);
        rib_nh_entry_fail_next_alloc();
        reply.assign(3, 0xee);
        EXPECT_EQ(rib_server_nh_batch_process(id_, m.data(), m.size(), &reply), 0xa2d28200u) << c.what;
        EXPECT_TRUE(reply.empty()) << c.what;
        EXPECT_EQ(trees(), std::make_pair((size_t)0, (size_t)0)) << c.what;
    }
    auto sync = nh_batch_msg({{5, x}}, rib_test::kTable);
    EXPECT_EQ(rib_server_nh_batch_process(id_, sync.data(), sync.size(), &reply), 0u);
    EXPECT_GT(reply.size(), 1112u);
    EXPECT_EQ(trees(), std::make_pair((size_t)0, (size_t)1));
}

TEST_F(RibNh, BatchSwitchingTablesReleasesTheFirstTable)
{
    constexpr uint32_t kOther = 0xE0800010u;
    pfx x = v6("2001:db8::1", 128);
    std::vector<uint8_t> reply;
    auto first = nh_batch_msg({{1, x}}, rib_test::kTable);
    auto second = nh_batch_msg({{1, x}}, kOther);
    std::vector<uint8_t> m(first.begin(), first.end());
    m.insert(m.end(), second.begin() + 28, second.end());
    put32(m.data() + 24, (uint32_t)(m.size() - 28));
    c_->notify_state = 0;
    EXPECT_EQ(rib_server_nh_batch_process(id_, m.data(), m.size(), &reply), 0u);
    // Woken by the switch; both registrations queued.
    EXPECT_NE(c_->notify_state & RIB_CLIENT_WAKE_PENDING, 0u);
    EXPECT_EQ(c_->nh_update_critical_queue.count, 2u);
    rib_nh_notify_unregister_all_dbs(c_);
    rib_db_delete_element(kOther);
}

// An entry left with only the RIB's own registration keeps no resolution.
TEST_F(RibNh, EntryOfTheRibAloneKeepsNoResolution)
{
    ASSERT_EQ(route(v6("2001:db8::", 32), 5), 2);
    zumet err;
    pfx x = v6("2001:db8::1", 128);
    rib_nh_reg_result res{};
    // The RIB's registration key: allow default and recurse.
    rib_route_next_hop_register(rib_test::kTable, id_, x.b, 128, 0, 1, 0, &res, &err);
    ASSERT_EQ(err, 0u);
    rib_db_t *db = table();
    rib_server_nh_entry_t *e = entry(db, x, 6);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->dest_paths, nullptr);
    rib_nh_db_add_args a{};
    a.addr = x.b;
    a.plen = 128;
    a.reg_flags = 6;
    a.origin = 1;
    a.rthead = e->rthead;
    a.sync = true;
    rib_server_nh_db_lock(db->nh_db, "test");
    ASSERT_EQ(rib_nh_notify_db_add(db->nh_db, &a, nullptr), 0u);
    rib_server_nh_db_unlock(db->nh_db, "test");
    done(db);
    rib_route_next_hop_unregister(rib_test::kTable, x.b, 128, 0, 1, id_, &err);
    ASSERT_EQ(err, 0u);
    db = table();
    e = entry(db, x, 6);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dest_paths, nullptr);
    EXPECT_EQ(e->dest_intf, 0u);
    EXPECT_EQ(e->protoid, 0xffffu);
    uint8_t zero[16] = {};
    EXPECT_EQ(memcmp(e->dest_addr, zero, 16), 0);
    bool removed;
    rib_server_nh_db_lock(db->nh_db, "test");
    EXPECT_EQ(rib_nh_notify_db_delete(db->nh_db, nullptr, e, RIB_CLIENT_ID_RIB, &removed), 1);
    rib_server_nh_db_unlock(db->nh_db, "test");
    done(db);
}

// Update groups driven through the producer's callbacks: freezing and
// thawing, a child's delete, and producer input that is refused or
// ignored instead of stopping the server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "event_mgr.h"
#include "mgd_timer.h"
#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_errors.h"
#include "rib_label_rpf.h"
#include "rib_opaque_db.h"
#include "rib_local_label.h"
#include "rib_path.h"
#include "rib_adv.h"
#include "rib_aft.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_redist_history.h"
#include "rib_redist_hooks.h"
#include "rib_route.h"
#include "rib_route_ops.h"
#include "rib_server_acct.h"
#include "rib_server_rcc.h"
#include "rib_server_redist.h"
#include "rib_server_redist_fib.h"
#include "rib_debug.h"
#include "rib_server_update_group.h"
#include "rib_test_db.h"
#include "rib_timer.h"
#include "srv6_util.h"
#include "welk_c.h"

namespace {
// The default IPv6 table, whose id the SRv6 test below spells out as 0xe0800000. Tests that need a
// table of their own add an offset to it, so a group's range and the table created for it have to
// be derived from the same sum.
constexpr uint32_t k_table = 0xe0800000u;

// One table collection serves the whole suite while the group collection is made anew around each
// test. Group ids such as 16 and 17 can therefore be used again in each test, but a table, and
// whatever was set on it, outlives the test that created it. Hence the separate table ids, and the
// flags and timers that are put back at the end of some tests.
class RibUpdateGroup : public ::testing::Test {
protected:
    // The timer event manager is set up ahead of the client and table collections, since the
    // objects used here carry timers: a table its startup_timer and gc_timer, a group its
    // wake_timer.
    static void SetUpTestSuite()
    {
        rib_test_timer_evm();
        rib_client_collection_init(nullptr);
        rib_db_collection_init();
    }
    // The route-field tests after these make a table collection of their own.
    static void TearDownTestSuite() { rib_db_collection_destroy(); }
    // A failure here keeps the test body from running, but TearDown runs all the same. Tests that
    // loop over cases destroy and initialise the collection again by themselves and leave a live
    // one behind for TearDown to destroy.
    void SetUp() override { ASSERT_EQ(rib_ug_collection_init(), 0u); }
    void TearDown() override { rib_ug_collection_destroy(); }

    // Announces a group the way the producer does, with one inclusive table range and one node.
    // Type 1 with parent 0 makes an ordinary group, type 0 with a parent makes a child, and flag
    // 0x1 asks for a creation that starts frozen. The node is 0x100 plus the id, so group 16 has
    // node 0x110 (272) and group 17 has node 0x111 (273), the numbers that the notices below
    // contain. The callback's own status is returned.
    static int create(uint32_t id, uint32_t type, uint32_t parent, uint32_t flags, uint32_t first = k_table,
                      uint32_t last = k_table)
    {
        // The parameter block is static and thus survives the call, so it is assigned a fresh
        // value first. Otherwise a field not set below would keep whatever an earlier call left in
        // it.
        static t_producer_cb_params p;
        p = t_producer_cb_params{};
        p.ug_type = type;
        p.ug_id = id;
        p.parent_id = parent;
        p.num_ranges = 1;
        p.ranges[0][0] = first;
        p.ranges[0][1] = last;
        p.flags = flags;
        p.num_nodes = 1;
        p.nodes[0] = 0x100 + id;
        return rib_fundle_process_new_ug_create(&p);
    }
    // The order of the ids and post_inherit together say which of two steps the producer has
    // finished. flush(17, 16, 1) names the child first and ends the freeze of a creation with flag
    // 0x1. flush(16, 17, 0) names the parent first and answers a child that has caught up.
    static int flush(uint32_t a, uint32_t b, uint32_t post_inherit)
    {
        t_producer_flush_params p{0, a, b, post_inherit};
        return rib_fundle_process_flush_done(&p);
    }
    static int del(uint32_t id)
    {
        t_producer_ug_params p{id};
        return rib_fundle_process_delete_ug(&p);
    }
    // Reads a group's freeze count through a lookup of its own. An id without a group gives
    // 0xffffffff, so the same helper also shows that a group is gone or was never made.
    static uint32_t frozen(uint32_t id)
    {
        rib_server_ug_t *ug;
        uint32_t n = rib_ug_lookup(id, &ug, "test") == 0 ? rib_ug_freeze_count(ug) : 0xffffffffu;
        rib_ug_release("test");
        return n;
    }
};
}  // namespace

// Creation with flag 0x1 takes one freeze on the child and one on its parent, and the flush drops
// both, from 1 and 1 to 0 and 0. The counts are unsigned: a release too many would show as a huge
// number instead of 0.
TEST_F(RibUpdateGroup, ChildCreatedFrozenThawsOnFlushAndARepeatedFlushIsIgnored)
{
    ASSERT_EQ(create(16, 1, 0, 0), 0);
    ASSERT_EQ(create(17, 0, 16, 0x1), 0);
    EXPECT_EQ(frozen(16), 1u);
    EXPECT_EQ(frozen(17), 1u);
    ASSERT_EQ(flush(17, 16, 1), 0);
    EXPECT_EQ(frozen(16), 0u);
    EXPECT_EQ(frozen(17), 0u);
    // A repeated or early producer message leaves the counts at 0.
    EXPECT_EQ(flush(17, 16, 1), 0);
    // The answer to a merge, sent while no merge is under way. It has to return success and find
    // nothing to release on either group.
    EXPECT_EQ(flush(16, 17, 0), 0);
    EXPECT_EQ(frozen(16), 0u);
    EXPECT_EQ(frozen(17), 0u);
}

// Both rows end with the parent at 0, by different routes. In the first the child still holds the
// creation freeze on its parent, and the delete has to release it. In the second the flush has
// released the catch-up freeze already, and the delete must not release it again.
TEST_F(RibUpdateGroup, DeletingAFrozenChildReleasesItsParentOnceUnlessFlushDoneCameFirst)
{
    struct Case {
        const char *what;
        bool flush_first;
        // The freeze count expected of group 16 once group 17 is deleted.
        uint32_t parent_after;
    };
    const Case cases[] = {
        {"frozen child deleted", false, 0},
        {"flush done before the delete", true, 0},
    };
    for (const Case &c : cases) {
        // Drops the groups of the previous case, or the collection SetUp made, so that 16 and 17
        // start without freezes, flags or nodes from before. The other tests that loop over cases
        // with group ids rebuild the collection for the same reason.
        rib_ug_collection_destroy();
        ASSERT_EQ(rib_ug_collection_init(), 0u);
        ASSERT_EQ(create(16, 1, 0, 0), 0) << c.what;
        ASSERT_EQ(create(17, 0, 16, 0x1), 0) << c.what;
        if (c.flush_first) {
            ASSERT_EQ(flush(17, 16, 1), 0);
            rib_server_ug_t *a, *b;
            // Both groups come from one lookup and are given back by one release. Freezing them by
            // hand puts them in the state a sending pass reaches when the child draws level with
            // its parent, without any table data being needed.
            rib_ug_pair_lookup(17, &a, 16, &b, "test");
            rib_ug_freeze(a, RIB_UG_FREEZE_CHILD_CAUGHT_UP);
            rib_ug_freeze(b, RIB_UG_FREEZE_CHILD_CAUGHT_UP);
            rib_ug_release("test");
            // With the parent named first this answers the catch-up and takes both counts from 1
            // back to 0, so the delete that follows has no freeze left to drop.
            ASSERT_EQ(flush(16, 17, 0), 0);
        }
        EXPECT_EQ(del(17), 0);
        EXPECT_EQ(frozen(16), c.parent_after) << c.what;
        EXPECT_EQ(frozen(17), 0xffffffffu) << c.what;
    }
}

// The delete is judged by how many converge markers it adds to the converge queues of three
// tables. None of them lies in the groups' range, which is k_table alone: a merge concerns the
// converged tables in general and not just those the child was reading.
TEST_F(RibUpdateGroup, MergedChildsDeleteGivesEveryConvergedTableAConvergeMarker)
{
    // Converged by its protocols; by its ended start-up alone; still in
    // its start-up (told at its convergence instead).
    constexpr uint32_t k_converged = 5, k_startup_ended = 6, k_in_startup = 7;
    const uint32_t tables[] = {k_converged, k_startup_ended, k_in_startup};
    for (uint32_t id : tables)
        ASSERT_EQ(rib_server_create_db(id, 2, 1, 0, "red", "red", 0, 1, 1), 0u);
    rib_db_t *db;
    ASSERT_EQ(rib_db_lookup(k_converged, &db, 1, "test"), 0u);
    // Set directly on the table to stand for protocols that have converged. Table 6 is left as
    // created, with no start-up timer started here, and table 7 gets a running one.
    db->initial_converge = 1;
    rib_db_release(db, "test");
    ASSERT_EQ(rib_db_lookup(k_in_startup, &db, 1, "test"), 0u);
    // An hour is far longer than the test runs, so the table stays in its start-up for both cases.
    rib_timer_start(db->startup_timer, {3600, 0});
    rib_db_release(db, "test");
    // Counts the converge markers now waiting in the table's converge queue. Other kinds of entry
    // in the same queue are passed over, and the queue is walked while the table is held by the
    // lookup.
    auto markers = [&](uint32_t id) {
        uint32_t n = 0;
        rib_db_t *d;
        EXPECT_EQ(rib_db_lookup(id, &d, 1, "test"), 0u);
        for (rib_dtl_link_t *l = d->changeq[RIB_DB_CONVERGE_QUEUE].head; l; l = l->next)
            n += rib_dtl_kind(l) == RIB_DTL_CONVERGE_MARKER;
        rib_db_release(d, "test");
        return n;
    };
    struct Case {
        const char *what;
        bool caught_up;
        // Markers expected on top of those already there, in the order of tables[]: converged,
        // start-up ended, still in start-up.
        uint32_t added[3];
    };
    // A child that caught up hands its readers to the parent, so the two converged tables gain a
    // marker each. A child destroyed before that hands over nothing and adds no marker at all.
    const Case cases[] = {
        {"merged into its parent", true, {1, 1, 0}},
        {"destroyed before catching up", false, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        rib_ug_collection_destroy();
        ASSERT_EQ(rib_ug_collection_init(), 0u);
        ASSERT_EQ(create(16, 1, 0, 0), 0) << c.what;
        // Created with flags 0, so there is no creation freeze to flush away first. The only
        // freeze in this test is the catch-up one set by hand below.
        ASSERT_EQ(create(17, 0, 16, 0), 0) << c.what;
        if (c.caught_up) {
            rib_server_ug_t *a, *b;
            rib_ug_pair_lookup(17, &a, 16, &b, "test");
            rib_ug_freeze(a, RIB_UG_FREEZE_CHILD_CAUGHT_UP);
            rib_ug_freeze(b, RIB_UG_FREEZE_CHILD_CAUGHT_UP);
            rib_ug_release("test");
            ASSERT_EQ(flush(16, 17, 0), 0);
        }
        // The tables keep their queues from one case to the next, so the expectation is a
        // difference. Markers left by the first case are in before[] of the second and do not
        // count there.
        uint32_t before[3];
        for (int i = 0; i < 3; i++)
            before[i] = markers(tables[i]);
        EXPECT_EQ(del(17), 0) << c.what;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(markers(tables[i]), before[i] + c.added[i]) << c.what << ", table " << tables[i];
    }
    ASSERT_EQ(rib_db_lookup(k_in_startup, &db, 1, "test"), 0u);
    // The table collection lives until the suite ends, so the hour-long timer is stopped instead
    // of being left running behind the later tests.
    rib_timer_stop_if_running(db->startup_timer);
    rib_db_release(db, "test");
}

namespace {
// Routes 2001:db8:i::/48 for i below n in the table, from a client of its own.
void add_routes(uint32_t table, uint32_t n)
{
    // The client gets its element, its count and its names before it is released. The pointer then
    // goes on serving as the owner in each route's client and protocol record, and id is the
    // matching client id passed to the add.
    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id;
    ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
    rib_client_count_inc(c, 0);
    c->proc_name = strdup("static");
    c->node_name = strdup("node0");
    rib_client_release(c, "test");
    rib_db_t *db;
    ASSERT_EQ(rib_db_lookup(table, &db, 1, "test"), 0u);
    rib_proto_t *p = nullptr;
    // rib_proto_create gives an id and not an object, so the id is looked up at once in the same
    // table's protocol list. The routes are added under the object, and their record carries its
    // protoid.
    ASSERT_EQ(rib_proto_lookup(&db->protos, rib_proto_create(&db->protos, "static", "", table), &p), 0u);
    for (uint32_t i = 0; i < n; i++) {
        // The number i fills the third 16-bit group of the address, high byte first: i = 300 is
        // 0x012c and gives 2001:db8:12c::/48. Up to 65536 values stay distinct under a /48, which
        // covers the largest use here, 20000 routes.
        uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8, (uint8_t)(i >> 8), (uint8_t)i};
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, prefix, 48);
        a.route.present = true;
        a.route.distance = 1;
        inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
        rib_client_proto_t cp{};
        cp.client = c;
        cp.tableid = table;
        cp.protoid = p->protoid;
        rib_server_route_history h{};
        zumet err = 0;
        // The add reports in two ways, a return value that is not negative and an error code in
        // err. Both are checked, so a route that was refused cannot quietly make the table smaller
        // than the test counts on.
        EXPECT_GE(rib_server_route_add(db, p, id, &cp, &a, &h, nullptr, nullptr, &err), 0);
        EXPECT_EQ(err, 0u);
    }
    rib_db_release(db, "test");
}
}  // namespace

// A child is caught up once nothing lies between its markers and its
// parent's, whatever either has read: one wake of the child freezes both
// and marks the child merged, also when it has nothing at all to read.
TEST_F(RibUpdateGroup, ChildLevelWithItsParentIsCaughtInOneWake)
{
    // The three switches say what the child finds: whether the table has converged, whether it
    // holds a route, and whether the parent has run a pass before the child is created.
    struct Case {
        const char *what;
        bool converged, route, parent_first;
    };
    const Case cases[] = {
        {"empty table, the parent has read nothing", false, false, false},
        {"empty table, read by the parent first", false, false, true},
        {"converged empty table", true, false, false},
        {"converged empty table, read by the parent first", true, false, true},
        {"a route neither has sent", false, true, false},
        {"a route the parent has sent", true, true, true},
    };
    // Raised before each case creates its table, so the six cases use 0x101 to 0x106 above k_table
    // and none meets a table already read or converged by another. The part after the loop uses
    // the last of them, which holds one route.
    uint32_t table = k_table + 0x100;
    for (const Case &c : cases) {
        rib_ug_collection_destroy();
        ASSERT_EQ(rib_ug_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(++table, 2, 1, 0, "red", "red", 0, 1, 1), 0u) << c.what;
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(table, &db, 1, "test"), 0u);
        db->initial_converge = c.converged;
        rib_db_release(db, "test");
        ASSERT_EQ(create(16, 1, 0, 0, table, table), 0) << c.what;
        if (c.route) {
            ASSERT_NO_FATAL_FAILURE(add_routes(table, 1));
        }
        if (c.parent_first)
            rib_ug_send_data(16);
        ASSERT_EQ(create(17, 0, 16, 0x1, table, table), 0) << c.what;
        // The flush takes both counts from 1 to 0 before the child's single pass. The counts of 1
        // seen after the pass can thus only be the catch-up freeze, not what the creation left.
        ASSERT_EQ(flush(17, 16, 1), 0) << c.what;
        rib_ug_send_data(17);
        EXPECT_EQ(frozen(17), 1u) << c.what;
        EXPECT_EQ(frozen(16), 1u) << c.what;
        rib_server_ug_t *ug;
        ASSERT_EQ(rib_ug_lookup(17, &ug, "test"), 0u);
        EXPECT_TRUE(ug->flags & RIB_UG_FLAG_MERGED) << c.what;
        rib_ug_release("test");
    }
    // A group created without the handshake is never frozen for it.
    rib_ug_collection_destroy();
    ASSERT_EQ(rib_ug_collection_init(), 0u);
    ASSERT_EQ(create(16, 1, 0, 0, table, table), 0);
    // Flag 0x3 still creates the group frozen, which the flush undoes, but it also sets bit 0x2,
    // and the type is 1 although a parent is named. After the same single pass that froze the
    // children above, both counts remain 0.
    ASSERT_EQ(create(18, 1, 16, 0x3, table, table), 0);
    ASSERT_EQ(flush(18, 16, 1), 0);
    rib_ug_send_data(18);
    EXPECT_EQ(frozen(18), 0u);
    EXPECT_EQ(frozen(16), 0u);
}

// A child that has read all it can but is not yet level with its parent
// (list requests still owed) tells forwarding its end of data once, not on
// every pass; once level it is caught as before.
TEST_F(RibUpdateGroup, IdleChildSendsItsEndOfDataOnce)
{
    const uint32_t table = k_table + 0x200;
    ASSERT_EQ(rib_server_create_db(table, 2, 1, 0, "blue", "blue", 0, 1, 1), 0u);
    ASSERT_EQ(create(16, 1, 0, 0, table, table), 0);
    ASSERT_EQ(create(17, 0, 16, 0x1, table, table), 0);
    ASSERT_EQ(flush(17, 16, 1), 0);
    rib_server_ug_t *ug;
    ASSERT_EQ(rib_ug_lookup(17, &ug, "test"), 0u);
    // The client id is copied while the group is held. From then on the client can be looked up by
    // itself, without holding the group during the sending passes.
    const rib_client_id_t id = ug->client_id;
    rib_ug_release("test");
    // Runs f on the group's client between a lookup and its release, so the client is not held
    // while rib_ug_send_data works. The lambda returns nothing because a fatal assertion needs a
    // void function, and such an assertion leaves the lambda alone and not the test.
    auto client = [&](const std::function<void(rib_client_t *)> &f) {
        rib_client_t *c;
        ASSERT_EQ(rib_client_lookup(id, 1, &c, "test"), 0u);
        f(c);
        rib_client_release(c, "test");
    };
    uint64_t eods = 0;
    // The notification counters are a block of their own that may be missing, so a null pointer is
    // read as 0 messages sent.
    auto count = [&](rib_client_t *c) { eods = c->stats.notification ? c->stats.notification->end_of_data : 0; };
    // More requests owed than passes can settle.
    client([](rib_client_t *c) { c->num_child_redist_list_requests = 100; });
    // The first pass has nothing to read and sends the end of data, and the other two find the
    // same state and must stay silent. Were it sent on each pass, the counter would be 3. With
    // requests still owed the child is not level, so it is not frozen either.
    for (int pass = 0; pass < 3; pass++)
        rib_ug_send_data(17);
    client(count);
    EXPECT_EQ(eods, 1u);
    EXPECT_EQ(frozen(17), 0u);
    // A pass that only goes by another reader's marker downloads nothing
    // either.
    rib_db_t *db;
    ASSERT_EQ(rib_db_lookup(table, &db, 1, "test"), 0u);
    rib_dtl_link_t *mine = nullptr;
    client([&](rib_client_t *c) {
        // The child's own marker in the table is the place to insert at: an entry linked right
        // behind it is the next thing the child's pass comes to.
        mine = &rib_redist_tinfo_find(c->redist, table)->complete_table.route_markers[RIB_REDIST_LEVELS - 3];
    });
    ASSERT_TRUE(mine && rib_dtl_is_queued(mine));
    // A marker of no real reader, living on the stack. The kind is stored shifted left by one,
    // leaving the lowest bit of type clear. It has to be taken out of the queue again before the
    // test returns, or the table would keep a link to memory that is gone.
    rib_dtl_link_t other{};
    other.type = (uint32_t)RIB_DTL_ROUTE_MARKER << 1;
    other.index = RIB_REDIST_LEVELS - 1;
    rib_server_dtl_insert_after_item(&db->changeq[RIB_REDIST_LEVELS - 1], &other, mine);
    rib_db_release(db, "test");
    rib_ug_send_data(17);
    client(count);
    EXPECT_EQ(eods, 1u) << "end of data for a pass by a marker";
    ASSERT_EQ(rib_db_lookup(table, &db, 1, "test"), 0u);
    rib_server_dtl_remove_middle(&db->changeq[RIB_REDIST_LEVELS - 1], &other);
    rib_db_release(db, "test");
    // With no requests owed the child is level with its parent, and the next pass does what the
    // earlier ones held back: it freezes both groups for the merge.
    client([](rib_client_t *c) { c->num_child_redist_list_requests = 0; });
    rib_ug_send_data(17);
    EXPECT_EQ(frozen(17), 1u);
    EXPECT_EQ(frozen(16), 1u);
}

// A group's pass over a table says, with redistribution debugging, how
// much of its buffer the FIB messages took and what was left.
TEST_F(RibUpdateGroup, FibPassWritesTheBufferItUsed)
{
    const uint32_t table = k_table + 0x220;
    ASSERT_EQ(rib_server_create_db(table, 2, 1, 0, "green", "green", 0, 1, 1), 0u);
    ASSERT_EQ(create(18, 1, 0, 0, table, table), 0);
    // Static because the debug sink below captures nothing and can reach only names with static
    // storage. It is cleared first, as it would keep its lines if the test ran again in the same
    // process.
    static std::vector<std::string> lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) {
        if (strstr(l, "FIB route pack"))
            lines.emplace_back(l);
    });
    // Debugging is on for the one send only, so lines from creating the table and the group cannot
    // end up first in the list.
    rib_debug_set(RIB_DEBUG_REDIST, true);
    rib_ug_send_data(18);
    rib_debug_set(RIB_DEBUG_REDIST, false);
    // The sink is removed before the first assertion that can end the test, so a failure below
    // leaves no sink behind for other tests.
    rib_debug_sink_set(nullptr);
    ASSERT_FALSE(lines.empty());
    char tbl[16];
    snprintf(tbl, sizeof tbl, "0x%x", table);
    const std::string &l = lines[0];
    EXPECT_NE(l.find(std::string(tbl) + ": FIB route pack: buffer "), std::string::npos) << l;
    size_t used = 0;
    int nbytes = 0, left = 0;
    // Parsing starts at "buffer used" and not at the first "buffer", since the line names the
    // buffer itself earlier on. The three figures are the bytes used, the size and what is left.
    const char *at = strstr(l.c_str(), "buffer used");
    ASSERT_NE(at, nullptr) << l;
    ASSERT_EQ(sscanf(at, "buffer used %zu, nbytes %d, bytesleft %d", &used, &nbytes, &left), 3) << l;
    EXPECT_GT(used, 0u);
    // Used and left have to add up to the size. The sum is made in 64 bits because used is a
    // size_t while the other two are plain ints.
    EXPECT_EQ((int64_t)used + left, nbytes);
}

// Each buffer of a group's send says why it ended: a table larger than a
// buffer ends it for want of room, its last buffer with the end of data.
TEST_F(RibUpdateGroup, GroupBufferSaysWhyItEnded)
{
    const uint32_t table = k_table + 0x230;
    ASSERT_EQ(rib_server_create_db(table, 2, 1, 0, "plum", "plum", 0, 1, 1), 0u);
    ASSERT_NO_FATAL_FAILURE(add_routes(table, 3000));
    ASSERT_EQ(create(19, 1, 0, 0, table, table), 0);
    // reasons gets one text for each buffer that ended, walks one line for each walk over the
    // table. Both are in the order of sending, so front() is the first buffer and back() the last.
    static std::vector<std::string> reasons, walks;
    reasons.clear();
    walks.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) {
        // The line is found by its opening words and then searched for the quoted reason. The nine
        // characters of reason: with its space and opening quote are skipped, and the length is
        // cut by one to lose the closing quote, so the bare text can be compared.
        if (const char *r = strstr(l, "Quitting redist wrapper for client "); r && (r = strstr(r, "reason: \"")))
            reasons.emplace_back(r + 9, strlen(r + 9) - 1);
        if (strstr(l, " entries for client ") && strstr(l, " redisting table 0x"))
            walks.emplace_back(l);
    });
    rib_debug_set(RIB_DEBUG_REDIST, true);
    // Two sends, so that the table's end is reached even if the first one stops early. The checks
    // look only at the first and last buffer and do not depend on how many lie between them.
    rib_ug_send_data(19);
    rib_ug_send_data(19);
    rib_debug_set(RIB_DEBUG_REDIST, false);
    rib_debug_sink_set(nullptr);
    ASSERT_GE(reasons.size(), 2u);
    // 3000 routes do not fit one buffer, so the first has to end for lack of room. The text is
    // compared as a whole and must match the logged words letter for letter.
    EXPECT_EQ(reasons.front(), "Encountered insufficent space to encode");
    EXPECT_EQ(reasons.back(), "End of data needed");
    // The walk of each buffer tells its entries, class and whether it filled.
    ASSERT_GE(walks.size(), 2u);
    EXPECT_NE(walks.front().find(", buffer full"), std::string::npos) << walks.front();
    EXPECT_NE(walks.back().find(", buffer not full"), std::string::npos) << walks.back();
}

// A group's pass over a table's opaques tells per type how much of its
// buffer they took.
TEST_F(RibUpdateGroup, OpaquePassTellsTheBufferItUsed)
{
    const uint32_t table = k_table + 0x232;
    ASSERT_EQ(rib_server_create_db(table, 2, 1, 0, "fig", "fig", 0, 1, 1), 0u);
    rib_db_t *db;
    ASSERT_EQ(rib_db_lookup(table, &db, 1, "test"), 0u);
    // A key of four bytes and a value of six, added as one opaque of type 3. Those are the count
    // and the type the packer's line is expected to name.
    const uint8_t key[4] = {1, 2, 3, 4}, data[6] = {9, 8, 7, 6, 5, 4};
    zumet err = 0;
    ASSERT_NE(rib_opaque_add(&db->opaque_db, nullptr, 1, nullptr, 3, sizeof key, key, 1, 1, sizeof data, data, &err, 0),
              nullptr);
    rib_db_release(db, "test");
    static std::vector<std::string> lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) {
        if (strstr(l, "opaque(s), type 3,"))
            lines.emplace_back(l);
    });
    // Switched on before the group is created here, so a pass over the opaques would be logged
    // from the group's creation onwards.
    rib_debug_set(RIB_DEBUG_REDIST, true);
    ASSERT_EQ(create(20, 1, 0, 0, table, table), 0);
    rib_ug_send_data(20);
    rib_debug_set(RIB_DEBUG_REDIST, false);
    rib_debug_sink_set(nullptr);
    ASSERT_FALSE(lines.empty());
    const std::string &l = lines[0];
    EXPECT_NE(l.find("Packed 1 opaque(s), type 3, client "), std::string::npos) << l;
    const char *at = strstr(l.c_str(), " buffer 0x");
    ASSERT_NE(at, nullptr) << l;
    unsigned long buffer = 0;
    int bytes = 0, used = 0, left = 0;
    // The buffer's address, its size, the bytes used and the bytes left are read in one go. A
    // result of 4 says that all were present. Used and left must add up to the size.
    ASSERT_EQ(sscanf(at, " buffer 0x%lx bytes %d used %d left %d", &buffer, &bytes, &used, &left), 4) << l;
    EXPECT_NE(buffer, 0ul);
    EXPECT_GT(used, 0);
    EXPECT_EQ(used + left, bytes);
}

// After a takeover a forwarding group's pass over a table that holds its
// end of data sends none; a group of a table without the hold sends its.
TEST_F(RibUpdateGroup, TakeoverHoldKeepsForwardingsEndOfDataBack)
{
    const uint32_t held = k_table + 0x240, free = k_table + 0x241;
    ASSERT_EQ(rib_server_create_db(held, 2, 1, 0, "sand", "sand", 0, 1, 1), 0u);
    ASSERT_EQ(rib_server_create_db(free, 2, 1, 0, "moss", "moss", 0, 1, 1), 0u);
    rib_db_t *db;
    ASSERT_EQ(rib_db_lookup(held, &db, 1, "test"), 0u);
    // Set before either group exists, so no pass can slip its end of data out ahead of the hold.
    db->converge_flags |= RIB_DB_CONVERGE_FIB_EOD_HOLD;
    rib_db_release(db, "test");
    ASSERT_EQ(create(16, 1, 0, 0, held, held), 0);
    ASSERT_EQ(create(18, 1, 0, 0, free, free), 0);
    // Gives UINT64_MAX when the group or its client cannot be found. Zero is what the held group
    // is expected to show, so a failed lookup must not look like it.
    auto eods = [&](uint32_t group) {
        rib_server_ug_t *ug;
        uint64_t n = UINT64_MAX;
        if (rib_ug_lookup(group, &ug, "test") != 0)
            return n;
        const rib_client_id_t id = ug->client_id;
        rib_ug_release("test");
        rib_client_t *c;
        if (rib_client_lookup(id, 1, &c, "test") == 0) {
            n = c->stats.notification ? c->stats.notification->end_of_data : 0;
            rib_client_release(c, "test");
        }
        return n;
    };
    // Several passes for both groups: the held one must not give in on a later pass, and the free
    // one must not repeat its end of data, which leaves the counts at 0 and 1.
    for (int pass = 0; pass < 3; pass++) {
        rib_ug_send_data(16);
        rib_ug_send_data(18);
    }
    EXPECT_EQ(eods(16), 0u) << "end of data despite the takeover hold";
    EXPECT_EQ(eods(18), 1u) << "no end of data without a hold";
    ASSERT_EQ(rib_db_lookup(held, &db, 1, "test"), 0u);
    // The table outlives the test, so the hold is taken off again.
    db->converge_flags &= ~RIB_DB_CONVERGE_FIB_EOD_HOLD;
    rib_db_release(db, "test");
}

// A send that leaves data for later starts its wake again and counts that
// in the group client's statistics.
TEST_F(RibUpdateGroup, SendLeavingDataCountsAStartedSend)
{
    const uint32_t table = k_table + 0x280;
    ASSERT_EQ(rib_server_create_db(table, 2, 1, 0, "teal", "teal", 0, 1, 1), 0u);
    // Created while the table is still empty. The routes arrive afterwards as changes to a table
    // the group already reads.
    ASSERT_EQ(create(16, 1, 0, 0, table, table), 0);
    // More routes than eight buffers carry.
    ASSERT_NO_FATAL_FAILURE(add_routes(table, 20000));
    rib_server_ug_t *ug;
    ASSERT_EQ(rib_ug_lookup(16, &ug, "test"), 0u);
    const rib_client_id_t id = ug->client_id;
    rib_ug_release("test");
    // Reads the group client's counter for a wake started again after a send. A missing client or
    // a missing counter block gives 0, which the final check for at least 1 would report as a
    // failure.
    auto started = [&] {
        rib_client_t *c;
        uint64_t n = 0;
        if (rib_client_lookup(id, 1, &c, "test") == 0) {
            n = c->stats.ug_start ? c->stats.ug_start->fundle_ug_notify_num_not_started : 0;
            rib_client_release(c, "test");
        }
        return n;
    };
    EXPECT_EQ(started(), 0u);
    rib_ug_send_data(16);
    // Its wake may run the next sends meanwhile, each counting one more.
    EXPECT_GE(started(), 1u);
}

// A group announced again registers its tables anew and starts them from
// the queue heads. A child of it, or the child itself, that is catching up
// meanwhile still catches up and merges; detached, or owing levels it can
// no longer meet, it would read on as a group of its own for ever.
TEST_F(RibUpdateGroup, ChildCatchingUpWhileAGroupIsAnnouncedAgainMerges)
{
    struct Case {
        const char *what;
        uint32_t again;    // the group announced again
        bool child_read;   // the child has read some of the table before
        int child_passes;  // the child's passes right after, the parent idle
    };
    const Case cases[] = {
        {"parent, the child half way", 16, true, 0},
        {"parent, the child half way, reading on alone first", 16, true, 50},
        {"parent, before the child read anything", 16, false, 0},
        {"child half way", 17, true, 0},
        {"child half way, reading on alone first", 17, true, 50},
    };
    // As each case needs a table that no group has read, the id goes up by one per case, from
    // k_table + 0x301 on.
    uint32_t table = k_table + 0x300;
    for (const Case &c : cases) {
        rib_ug_collection_destroy();
        ASSERT_EQ(rib_ug_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(++table, 2, 1, 0, "green", "green", 0, 1, 1), 0u) << c.what;
        // More than one wake of eight buffers.
        ASSERT_NO_FATAL_FAILURE(add_routes(table, 6000));
        ASSERT_EQ(create(16, 1, 0, 0, table, table), 0) << c.what;
        // Gives the parent passes enough to get through the 6000 routes before the child exists,
        // so the child starts behind it and has something to catch up with.
        for (int i = 0; i < 10; i++)
            rib_ug_send_data(16);
        ASSERT_EQ(create(17, 0, 16, 0x1, table, table), 0) << c.what;
        ASSERT_EQ(flush(17, 16, 1), 0) << c.what;
        if (c.child_read)
            rib_ug_send_data(17);
        // A precondition of the case, not its result. Had the child merged already, announcing a
        // group again would no longer happen during the catch-up.
        ASSERT_EQ(frozen(17), 0u) << c.what << ": not caught up yet";
        // Repeats the group's first announcement: type 1 without a parent for 16, type 0 with
        // parent 16 for 17. The flags are 0 this time, so no new creation freeze is taken that
        // would need another flush.
        ASSERT_EQ(create(c.again, c.again == 16 ? 1 : 0, c.again == 16 ? 0 : 16, 0, table, table), 0) << c.what;
        // Lets the child run far ahead while its parent stands still. This is the order in which
        // it could pass the point where the two should meet.
        for (int i = 0; i < c.child_passes; i++)
            rib_ug_send_data(17);
        bool merged = false;
        // Parent and child take turns, at most 20 times. A child that never meets its parent fails
        // the check below and does not keep the loop running for ever.
        for (int i = 0; i < 20 && !merged; i++) {
            rib_ug_send_data(16);
            rib_ug_send_data(17);
            rib_server_ug_t *ug;
            ASSERT_EQ(rib_ug_lookup(17, &ug, "test"), 0u);
            merged = ug->flags & RIB_UG_FLAG_MERGED;
            rib_ug_release("test");
        }
        EXPECT_TRUE(merged) << c.what;
        // Merged means frozen once on either side, waiting for the producer's answer. A count of 2
        // would show that the pair was caught twice.
        EXPECT_EQ(frozen(17), 1u) << c.what;
        EXPECT_EQ(frozen(16), 1u) << c.what;
    }
}

// A parent that starts its table again takes its children back with it:
// level at once, a child merges in one wake without reading on alone, and
// its forwarding gets the table again through the parent.
TEST_F(RibUpdateGroup, ChildOfAGroupAnnouncedAgainStartsWithItAndMergesInOneWake)
{
    const uint32_t table = k_table + 0x400;
    ASSERT_EQ(rib_server_create_db(table, 2, 1, 0, "teal", "teal", 0, 1, 1), 0u);
    ASSERT_NO_FATAL_FAILURE(add_routes(table, 6000));
    ASSERT_EQ(create(16, 1, 0, 0, table, table), 0);
    // The parent reads the table through first. The child's one pass further down then covers part
    // of it only, as the check that it is not caught up confirms.
    for (int i = 0; i < 10; i++)
        rib_ug_send_data(16);
    ASSERT_EQ(create(17, 0, 16, 0x1, table, table), 0);
    ASSERT_EQ(flush(17, 16, 1), 0);
    rib_ug_send_data(17);
    ASSERT_EQ(frozen(17), 0u) << "not caught up yet";
    // How many entries the group's client has packed from this table. A client that does not read
    // the table has no record of it and gives the largest 64-bit value.
    auto packed = [&](uint32_t ug_id) {
        rib_server_ug_t *ug;
        EXPECT_EQ(rib_ug_lookup(ug_id, &ug, "test"), 0u);
        rib_client_id_t id = ug->client_id;
        rib_ug_release("test");
        rib_client_t *c;
        EXPECT_EQ(rib_client_lookup(id, 1, &c, "test"), 0u);
        rib_client_redist_table_t *t = rib_redist_tinfo_find(c->redist, table);
        uint64_t n = t ? t->entries_packed : ~0ull;
        rib_client_release(c, "test");
        return n;
    };
    // The child has sent something by itself, so an unchanged figure later really means that
    // nothing more was packed, and not that nothing ever was.
    const uint64_t before = packed(17);
    ASSERT_GT(before, 0u);
    // Announcing the parent again puts both groups at the head of the table. The child is then
    // level with a parent that has read nothing yet, and its next pass merges it without packing a
    // single entry.
    ASSERT_EQ(create(16, 1, 0, 0, table, table), 0);
    rib_ug_send_data(17);
    EXPECT_EQ(packed(17), before) << "the child read on alone";
    rib_server_ug_t *ug;
    ASSERT_EQ(rib_ug_lookup(17, &ug, "test"), 0u);
    EXPECT_TRUE(ug->flags & RIB_UG_FLAG_MERGED);
    rib_ug_release("test");
    EXPECT_EQ(frozen(17), 1u);
    EXPECT_EQ(frozen(16), 1u);
}

namespace {
// A client that asked for update-group notices; what it was told, each as
// "kind:first node", taken off its queue.
struct watcher {
    rib_client_t *c = nullptr;
    watcher()
    {
        c = rib_client_create(0);
        rib_client_id_t id;
        EXPECT_EQ(rib_client_create_element(&id, c, 0), 0u);
        rib_client_count_inc(c, 0);
        c->proc_name = strdup("watcher");
        c->node_name = strdup("node0");
        // Notices are collected from this point on. A group made before the watcher is not in its
        // queue, which is why the tests create group 16 first and see only the child's notices.
        c->flags |= RIB_CLIENT_FLAG_FIB_UG_NOTIFY;
        rib_client_release(c, "test");
    }
    ~watcher()
    {
        // The flag goes before the queue is emptied, so nothing is added to the queue once it has
        // been cleaned.
        c->flags &= ~RIB_CLIENT_FLAG_FIB_UG_NOTIFY;
        rib_client_cleanup_fib_ug_notify_queue(c);
    }
    // Returns the notices as text and empties the queue, so each call covers what happened since
    // the last one. In the tests below kind 0 is created, 1 merged, 2 destroyed and 3 pruned:
    // "0:273 1:273 " is node 273 created and then merged. A notice without nodes shows "-" in
    // place of the node.
    std::string take()
    {
        std::string t;
        rib_pthread_mutex_lock(c->mutex, "test");
        for (rib_dtl_link_t *l = c->fib_ug_notify_q.head; l; l = l->next) {
            // The queue holds links, and the notice is reached by a plain cast of the link's
            // address. That works only as long as the link is at the very start of the notice.
            auto *n = reinterpret_cast<rib_client_fib_ug_updates_t *>(l);
            t += std::to_string(n->kind) + ":" + (n->num_nodes ? std::to_string(n->nodes[0]) : "-") + " ";
        }
        rib_pthread_mutex_unlock(c->mutex, "test");
        rib_client_cleanup_fib_ug_notify_queue(c);
        return t;
    }
};

// The nodes now kept as pruned, as many as were copied. The array is as large as the most the copy
// is allowed to write, and only the first k entries are taken over.
std::vector<uint32_t> pruned()
{
    uint32_t n[FUNDLE_MAX_NODES];
    uint32_t k = rib_ug_pruned_nodes_copy(n, FUNDLE_MAX_NODES, "test");
    return std::vector<uint32_t>(n, n + k);
}

// A node's leave as the producer reports it. death is 1 when the node died and 0 when it left
// alive.
int leave(uint32_t node, uint32_t death)
{
    t_producer_leave_params p{0, node, death};
    return rib_fundle_consumer_leave_notification(&p);
}
}  // namespace

// Group 16 (node 0x110) is ordinary, 17 (node 0x111) its child. A leave
// is told as a prune when the node was in a child or died, and the node is
// kept as pruned; a live node of ordinary groups alone goes untold.
TEST_F(RibUpdateGroup, LeavesArePrunedWhenTheNodeWasAChildsOrDied)
{
    // told is what the watcher must hold after the leave, in the form take() gives: 0x111 is 273
    // and 0x110 is 272. pruned is the list kept afterwards.
    struct Case {
        const char *what;
        uint32_t node, death;
        const char *told;
        std::vector<uint32_t> pruned;
    };
    const Case cases[] = {
        {"the child's node, alive", 0x111, 0, "3:273 ", {0x111}},
        {"an ordinary group's node, alive", 0x110, 0, "", {}},
        {"an ordinary group's node, dead", 0x110, 1, "3:272 ", {0x110}},
    };
    for (const Case &c : cases) {
        rib_ug_collection_destroy();
        ASSERT_EQ(rib_ug_collection_init(), 0u);
        ASSERT_EQ(create(16, 1, 0, 0), 0) << c.what;
        // One watcher for each case, made between the parent and the child. Its first take() shows
        // the child's announcement and clears it away, so the second shows the leave alone.
        watcher w;
        ASSERT_EQ(create(17, 0, 16, 0), 0) << c.what;
        EXPECT_EQ(w.take(), "0:273 ") << c.what << ": the child is announced";
        EXPECT_EQ(leave(c.node, c.death), 0) << c.what;
        EXPECT_EQ(w.take(), c.told) << c.what;
        EXPECT_EQ(pruned(), c.pruned) << c.what;
    }
}

// The producer gone, every group goes as destroyed, also a child that had
// caught up: no producer is left to merge it into its parent.
TEST_F(RibUpdateGroup, GroupsDeletedTogetherAreToldDestroyedEvenWhenCaughtUp)
{
    ASSERT_EQ(create(16, 1, 0, 0), 0);
    ASSERT_EQ(create(17, 0, 16, 0), 0);
    rib_server_ug_t *ug;
    ASSERT_EQ(rib_ug_lookup(17, &ug, "test"), 0u);
    // Freezing the child for having caught up sets its merged flag, which is the state in which a
    // delete by the producer would count as a merge. The parent need not be frozen for that.
    rib_ug_freeze(ug, RIB_UG_FREEZE_CHILD_CAUGHT_UP);
    ASSERT_TRUE(ug->flags & RIB_UG_FLAG_MERGED);
    rib_ug_release("test");
    watcher w;
    rib_ug_delete_all();
    // Only the child's node is told, as destroyed (2) and not as merged (1). The ordinary group 16
    // goes without a notice, which is why 272 does not appear.
    EXPECT_EQ(w.take(), "2:273 ");
}

// A pruned node that an ordinary group takes again is told as created and
// merged and leaves the pruned list; a creation callback again for a group
// adds its nodes and tells nothing again.
TEST_F(RibUpdateGroup, PrunedNodeInANewOrdinaryGroupIsToldCreatedAndMergedOnce)
{
    ASSERT_EQ(create(16, 1, 0, 0), 0);
    ASSERT_EQ(create(17, 0, 16, 0), 0);
    watcher w;
    ASSERT_EQ(leave(0x111, 1), 0);
    EXPECT_EQ(w.take(), "3:273 ");
    ASSERT_EQ(del(17), 0);
    // Throws away whatever the child's delete told, so that the next take() shows the new group's
    // notices alone.
    w.take();
    // An ordinary group 17 now, for the same node: one line for the pair.
    static std::vector<std::string> lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) { lines.emplace_back(l); });
    rib_debug_set(RIB_DEBUG_REDIST, true);
    // The same id as the deleted child but now an ordinary group, and by create() again with node
    // 0x111, the node still kept as pruned.
    ASSERT_EQ(create(17, 1, 0, 0), 0);
    rib_debug_set(RIB_DEBUG_REDIST, false);
    rib_debug_sink_set(nullptr);
    EXPECT_EQ(w.take(), "0:273 1:273 ");
    EXPECT_TRUE(pruned().empty());
    int unprune = 0;
    // A line counts only if it has both the wording of the notification and the node. The two
    // notices, created and merged, share one line, so the sum has to be 1 and not 2.
    for (const std::string &l : lines)
        unprune += l.find("FIB UG notification to un-prune node (type COPRIN_FIB_UG_CREATED + COPRIN_FIB_UG_MERGED) "
                          "sent, client ") != std::string::npos &&
                   l.find("nodeid 273") != std::string::npos;
    EXPECT_EQ(unprune, 1);
    // The same creation once more, with the same node. The watcher hears nothing, and the group
    // still has one node and not two.
    ASSERT_EQ(create(17, 1, 0, 0), 0);
    EXPECT_EQ(w.take(), "") << "announced once";
    rib_server_ug_t *ug;
    ASSERT_EQ(rib_ug_lookup(17, &ug, "test"), 0u);
    EXPECT_EQ(ug->num_nodes, 1u) << "a node it holds is not added twice";
    rib_ug_release("test");
}

// An on-demand table check is kept while group 2 reads the table. An abort
// for table 0 stops the kept check, as one for its own table does (group 2
// leaves the table); an abort for another table leaves it reading.
TEST_F(RibUpdateGroup, AbortForTableZeroStopsTheKeptOnDemandCheck)
{
    const uint32_t table = k_table + 0x400;
    ASSERT_EQ(rib_server_create_db(table, 2, 1, 0, "amber", "amber", 0, 1, 1), 0u);
    // Builds a check request on the heap, with calloc leaving the fields not set here at 0. The
    // test does not free it after passing it to rib_ug_start_rcc. The same scan id is used for the
    // start and the abort, so the two differ only in the table and the abort mark.
    auto demand = [](uint32_t tableid, bool abort) {
        auto *r = static_cast<rt_check_req_t *>(calloc(1, sizeof(rt_check_req_t)));
        r->kind = RT_CHECK_KIND_DEMAND;
        r->scan_id = 9;
        r->tableid = tableid;
        r->table_scan = 1;
        r->abort = abort;
        return r;
    };
    // Follows group 2 to its client and asks whether that client has the table registered. No
    // group, no client and no registration all count as not reading.
    auto reading = [&] {
        rib_server_ug_t *ug;
        rib_client_id_t id = rib_ug_lookup(RIB_UG_RCC_ONDEMAND, &ug, "test") == 0 ? ug->client_id : RIB_CLIENT_ID_NONE;
        rib_ug_release("test");
        rib_client_t *c;
        if (id == RIB_CLIENT_ID_NONE || rib_client_lookup(id, 1, &c, "test") != 0)
            return false;
        bool r = c->redist && rib_redist_tinfo_find(c->redist, table);
        rib_client_release(c, "test");
        return r;
    };
    struct Case {
        const char *what;
        // The table named in the abort. The check itself is always started for the test's own
        // table.
        uint32_t abort_table;
        bool stopped;
    };
    const Case cases[] = {
        {"table 0: the kept check's", 0, true},
        {"the kept check's own table", table, true},
        {"another table", table + 1, false},
    };
    // The steps are start, abort and an explicit stop. The stop comes whatever the abort did, so
    // that the row whose abort leaves the check reading ends in the same state as the others.
    for (const Case &c : cases) {
        ASSERT_EQ(rib_ug_start_rcc(demand(table, false)), 0) << c.what;
        ASSERT_TRUE(reading()) << c.what << ": group 2 reads the table";
        ASSERT_EQ(rib_ug_start_rcc(demand(c.abort_table, true)), 0) << c.what;
        EXPECT_EQ(reading(), !c.stopped) << c.what;
        rib_ug_stop_rcc(table, 0);
        EXPECT_FALSE(reading()) << c.what << ": ended";
    }
}

// The frozen child and its parent are tied by the creation freeze, and here the parent is deleted
// first. The child's delete then has no parent left to thaw and still has to succeed and leave the
// collection empty.
TEST_F(RibUpdateGroup, FrozenChildWhoseParentWentFirstIsDeletedAlone)
{
    ASSERT_EQ(create(16, 1, 0, 0), 0);
    ASSERT_EQ(create(17, 0, 16, 0x1), 0);
    EXPECT_EQ(del(16), 0);
    EXPECT_EQ(del(17), 0);
    EXPECT_EQ(rib_ug_count(), 0u);
}

TEST_F(RibUpdateGroup, RefusedProducerInputMakesNoGroup)
{
    struct Case {
        const char *what;
        uint32_t id, type, parent, first, last;
        int rc;
    };
    // Each row has a group id of its own, so a group that slipped through would show in its own
    // lookup and again in the final count. Not every refusal has the same code: a missing parent
    // gives 22, the others the invalid-argument error.
    const Case cases[] = {
        {"reversed range", 20, 1, 0, k_table + 5, k_table, (int)RIB_ERR_INVALID_ARG},
        {"every table id", 21, 1, 0, 0, 0xffffffffu, (int)RIB_ERR_INVALID_ARG},
        {"wider than the registry's ids", 22, 1, 0, k_table, k_table + RIB_UG_RANGE_MAX_WIDTH, (int)RIB_ERR_INVALID_ARG},
        {"child of a missing parent", 23, 0, 99, k_table, k_table, 22},
        {"its own parent", 24, 0, 24, k_table, k_table, (int)RIB_ERR_INVALID_ARG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(create(c.id, c.type, c.parent, 0, c.first, c.last), c.rc) << c.what;
        EXPECT_EQ(frozen(c.id), 0xffffffffu) << c.what;
    }
    EXPECT_EQ(rib_ug_count(), 0u);
    // Naming groups that do not exist is an error for both callbacks. A repeated flush for groups
    // that do exist is not one and returns 0, as the first test shows.
    t_producer_flush_params f{0, 5, 6, 1};
    EXPECT_EQ(rib_fundle_process_flush_done(&f), (int)0x42d2b800u);
    t_producer_ug_params r{5};
    EXPECT_EQ(rib_fundle_process_reset_ug(&r), (int)0x42d2b800u);
}

TEST_F(RibUpdateGroup, GroupWithATableItsClientCouldNotTakeIsRefusedAndNotAnnounced)
{
    // The id before the table's cannot be registered; the table can, and
    // was the only status looked at.
    EXPECT_EQ(create(16, 1, 0, 0, k_table - 1, k_table), (int)RIB_ERR_TABLE_NOT_FOUND);
    rib_server_ug_t *ug;
    // Unlike the inputs refused above, this one leaves the group in the collection, though not
    // announced. The later callback with the proper range finds it there and completes it, which
    // sets created_sent.
    ASSERT_EQ(rib_ug_lookup(16, &ug, "test"), 0u);
    EXPECT_FALSE(ug->created_sent);
    rib_ug_release("test");
    EXPECT_EQ(create(16, 1, 0, 0), 0) << "a later callback that completes it";
    ASSERT_EQ(rib_ug_lookup(16, &ug, "test"), 0u);
    EXPECT_TRUE(ug->created_sent);
    rib_ug_release("test");
}

namespace {
// One call of the SRv6 hooks as the fakes saw it. reg is true for a registration and false for its
// removal.
struct srv6_call {
    uint16_t client;
    uint32_t table;
    uint64_t flags;
    bool reg;
};
// The hooks are plain functions with no argument for a test's own data, so the calls and the
// answer to give are kept in globals.
std::vector<srv6_call> g_srv6_calls;
// What both fakes return: 0 accepts, any other value is a refusal.
zumet g_srv6_answer;
zumet fake_srv6_reg(uint16_t c, uint32_t t, uint64_t f)
{
    g_srv6_calls.push_back({c, t, f, true});
    return g_srv6_answer;
}
zumet fake_srv6_unreg(uint16_t c, uint32_t t, uint64_t f)
{
    g_srv6_calls.push_back({c, t, f, false});
    return g_srv6_answer;
}
}  // namespace

// Forwarding's groups register their client for the SRv6 updates of the
// default IPv6 table (flags 1) and unregister with their tables; the
// checker's groups do not. A refused registration leaves the group made
// and announced.
TEST_F(RibUpdateGroup, ForwardingGroupsReadSrv6UpdatesAndTheCheckersDoNot)
{
    // The hook table belongs to the whole process. It is copied before the fakes go in and put
    // back as the last step.
    auto kept = rib_redist_hooks;
    rib_redist_hooks.srv6_register = fake_srv6_reg;
    rib_redist_hooks.srv6_unregister = fake_srv6_unreg;
    g_srv6_calls.clear();
    g_srv6_answer = 0;
    ASSERT_EQ(create(30, 1, 0, 0), 0);
    rib_server_ug_t *ug;
    ASSERT_EQ(rib_ug_lookup(30, &ug, "test"), 0u);
    const uint16_t client = ug->client_id;
    rib_ug_release("test");
    ASSERT_EQ(g_srv6_calls.size(), 1u);
    EXPECT_EQ(g_srv6_calls[0].client, client);
    EXPECT_EQ(g_srv6_calls[0].table, 0xe0800000u);
    EXPECT_EQ(g_srv6_calls[0].flags, 1u);
    EXPECT_TRUE(g_srv6_calls[0].reg);

    // Giving up the one table of the group's range must undo the registration, with the same
    // client and the same table as before.
    t_producer_unsub_params u{};
    u.ug_id = 30;
    u.num_ranges = 1;
    u.ranges[0][0] = u.ranges[0][1] = k_table;
    EXPECT_EQ(rib_fundle_process_unsubscribe(&u), 0);
    ASSERT_EQ(g_srv6_calls.size(), 2u);
    EXPECT_EQ(g_srv6_calls[1].client, client);
    EXPECT_EQ(g_srv6_calls[1].table, 0xe0800000u);
    EXPECT_FALSE(g_srv6_calls[1].reg);

    g_srv6_calls.clear();
    // Groups 2 and 3 are the checker's by their ids alone: they are created with the same type,
    // flags and range as group 30.
    for (uint32_t id : {2u, 3u})
        EXPECT_EQ(create(id, 1, 0, 0), 0) << id;
    EXPECT_TRUE(g_srv6_calls.empty()) << "a checker group";

    // From here the hook refuses. The one recorded call shows that the registration was tried, and
    // created_sent that its failure did not stop the group.
    g_srv6_answer = RIB_ERR_UNKNOWN_CMD;
    EXPECT_EQ(create(31, 1, 0, 0), 0);
    ASSERT_EQ(rib_ug_lookup(31, &ug, "test"), 0u);
    EXPECT_TRUE(ug->created_sent);
    rib_ug_release("test");
    EXPECT_EQ(g_srv6_calls.size(), 1u);
    rib_redist_hooks = kept;
}

TEST_F(RibUpdateGroup, ResumeListThawsAGroupWaitingForABuffer)
{
    ASSERT_EQ(create(16, 1, 0, 0), 0);
    rib_server_ug_t *ug;
    ASSERT_EQ(rib_ug_lookup(16, &ug, "test"), 0u);
    {
        // The flag is changed under the group's notify mutex. The inner block ends the lock before
        // rib_ug_freeze is called.
        std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
        ug->flags |= RIB_UG_FLAG_WAIT_BUF;
    }
    rib_ug_freeze(ug, RIB_UG_FREEZE_MAX_BUFFERS);
    rib_ug_release("test");
    EXPECT_EQ(frozen(16), 1u);
    t_producer_resume_params p{};
    p.count = 2;
    p.ug_ids[0] = 16;
    p.ug_ids[1] = 77;  // unknown: skipped
    EXPECT_EQ(rib_fundle_process_resume_ug_list(&p), 0);
    EXPECT_EQ(frozen(16), 0u);
    // The same list again, when the group no longer waits for a buffer. It is accepted and must
    // not take the count below 0.
    EXPECT_EQ(rib_fundle_process_resume_ug_list(&p), 0);
    EXPECT_EQ(frozen(16), 0u);
}

// A group that froze for want of a buffer, with data still pending, wakes
// again once the resume list names it: the thaw starts its wake timer, so
// sending goes on without another change to the table. (Nothing runs this
// process's timer events: a started timer stays running.)
TEST_F(RibUpdateGroup, ResumeListStartsTheWakeOfAGroupWithDataPending)
{
    ASSERT_EQ(create(16, 1, 0, 0), 0);
    rib_server_ug_t *ug;
    ASSERT_EQ(rib_ug_lookup(16, &ug, "test"), 0u);
    {
        std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
        // Data pending beside the wait for a buffer is what sets this case apart from the one
        // before: thawing alone is not enough, the sending has to be started again too.
        ug->flags |= RIB_UG_FLAG_WAIT_BUF | RIB_UG_FLAG_DATA_PENDING;
    }
    rib_ug_freeze(ug, RIB_UG_FREEZE_MAX_BUFFERS);
    rib_timer_stop_if_running(ug->wake_timer);  // as a send that found no buffer left it
    rib_ug_release("test");
    t_producer_resume_params p{};
    p.count = 1;
    p.ug_ids[0] = 16;
    // The wake timer was stopped by hand just before, so a timer found running afterwards must
    // have been started by this call.
    EXPECT_EQ(rib_fundle_process_resume_ug_list(&p), 0);
    EXPECT_EQ(frozen(16), 0u);
    ASSERT_EQ(rib_ug_lookup(16, &ug, "test"), 0u);
    EXPECT_TRUE(rib_timer_running(ug->wake_timer)) << "the group's sending is not started again";
    rib_ug_release("test");
}

namespace {
// The timer clock, moved on by each buffer packed.
std::atomic<int64_t> g_wake_now{0};
// How far one packed buffer moves the clock on, in nanoseconds, set for each case.
std::atomic<int64_t> g_pack_ns{0};
// Buffers packed in the current wake. It is reset for each case, as the expected time left depends
// on it.
std::atomic<int> g_packs{0};
// The clock given to the timers. It stands still except when the debug sink below adds to it, so
// the time left on a timer can be compared exactly.
int64_t wake_now() { return g_wake_now.load(); }
}  // namespace

// A wake that leaves data starts the next one a period (1 ms) after it
// began, after the least delay (20 us) when its packing took longer:
// packing time is not added to the period.
TEST_F(RibUpdateGroup, WakeLeavingDataStartsTheNextOnePeriodAfterItBegan)
{
    const uint32_t table = k_table + 0x2a0;
    ASSERT_EQ(rib_server_create_db(table, 2, 1, 0, "plum", "plum", 0, 1, 1), 0u);
    ASSERT_EQ(create(16, 1, 0, 0, table, table), 0);
    // More routes than two wakes of eight buffers carry.
    ASSERT_NO_FATAL_FAILURE(add_routes(table, 20000));
    rib_server_ug_t *ug;
    ASSERT_EQ(rib_ug_lookup(16, &ug, "test"), 0u);
    rib_timer_t *wake = ug->wake_timer;
    rib_ug_release("test");
    // The added routes may have started the wake already. It is stopped before the clock is
    // replaced, so the first measured send starts from a timer at rest.
    rib_timer_stop_if_running(wake);
    // The substitute clock begins at the present time, so timers set by the real clock do not
    // suddenly seem overdue or far away.
    g_wake_now = rib_timer_now_ns();
    mgd_timer_clock_set(wake_now);  // nothing expires by itself meanwhile
    // The packer's debug line serves as the signal that a buffer was packed, and each such line
    // moves the clock on. Redistribution debugging therefore has to stay on for both cases, or no
    // time would pass.
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) {
        if (strstr(l, "FIB route pack")) {
            g_wake_now += g_pack_ns.load();
            g_packs++;
        }
    });
    rib_debug_set(RIB_DEBUG_REDIST, true);
    struct Case {
        int64_t pack_ns;
        // Eight buffers of 100000 ns take 800000 ns of the 1000000 ns period and leave 200000 ns.
        // Eight of 300000 ns take 2400000 ns, more than the period, so the least delay of 20000 ns
        // applies.
        long left_ns;
    } cases[] = {{100000, 200000}, {300000, 20000}};
    for (const Case &c : cases) {
        g_pack_ns = c.pack_ns;
        g_packs = 0;
        rib_ug_send_data(16);
        // The expected times rest on exactly eight buffers a wake, so that number is checked
        // before the timer is read.
        EXPECT_EQ(g_packs.load(), 8) << c.pack_ns;
        rib_timer_period left = rib_timer_remaining(wake);
        EXPECT_EQ(left.sec, 0) << c.pack_ns;
        EXPECT_EQ(left.nsec, c.left_ns) << c.pack_ns;
        EXPECT_TRUE(rib_timer_running(wake)) << c.pack_ns;
        rib_timer_stop_if_running(wake);  // as the expiry walk before the next wake
    }
    // Debugging, sink and clock are shared by the whole process and are all put back, the real
    // clock last.
    rib_debug_set(RIB_DEBUG_REDIST, false);
    rib_debug_sink_set(nullptr);
    mgd_timer_clock_set(nullptr);
}

namespace {
// Routes 2001:db8:i::/48 of one client and protocol in a table, added and
// deleted one at a time.
struct table_routes {
    uint32_t table = 0;
    rib_client_id_t id = 0;
    rib_client_t *c = nullptr;
    // To be called once before change(), which uses the table id, the client and the client id set
    // here. Its assertions end only this function, so callers wrap the call to stop at a failure.
    void open(uint32_t tableid)
    {
        table = tableid;
        c = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
        rib_client_count_inc(c, 0);
        c->proc_name = strdup("static");
        c->node_name = strdup("node0");
        rib_client_release(c, "test");
    }
    // Adds or deletes route i. The number goes into one byte of the prefix, so i has to stay below
    // 256. The table is looked up and released inside, so the caller must not be holding it; the
    // handover hook below relies on that.
    void change(uint32_t i, bool del)
    {
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(table, &db, 1, "test"), 0u);
        rib_proto_t *p = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db->protos, rib_proto_create(&db->protos, "static", "", table), &p), 0u);
        uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8, 0, (uint8_t)i};
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, prefix, 48);
        rib_server_route_history h{};
        zumet err = 0;
        if (del) {
            // The delete wants a place for a count. The test does not look at it; the return value
            // and err decide.
            uint32_t n = 0;
            EXPECT_GE(rib_server_route_delete(db, p, id, &a, &h, &n, &err), 0) << i;
        } else {
            a.route.present = true;
            a.route.distance = 1;
            inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
            rib_client_proto_t cp{};
            cp.client = c;
            cp.tableid = table;
            cp.protoid = p->protoid;
            EXPECT_GE(rib_server_route_add(db, p, id, &cp, &a, &h, nullptr, nullptr, &err), 0) << i;
        }
        EXPECT_EQ(err, 0u) << i;
        rib_db_release(db, "test");
    }
};

// One FIB buffer as forwarding reads it: each route message by the i of
// its prefix, and whether it withdraws the route.
struct fib_msg {
    // The route number read back from byte 5 of the prefix, where table_routes put it.
    uint32_t i;
    bool withdraw;
};
struct fib_buffer_read {
    std::vector<fib_msg> msgs;
    // Whether the message head carried the end-of-data flag. It belongs to the buffer and not to a
    // single route.
    bool eod = false;
};
fib_buffer_read read_fib_buffer(const uint8_t *buf, size_t len)
{
    fib_buffer_read out;
    plat_cursor c;
    cursor_init(&c, buf, len);
    fib_upd_head_t hd;
    EXPECT_EQ(fib_upd_msg_decode_head(&c, &hd), 0);
    out.eod = hd.gflags & FIB_UPD_GFLAG_EOD;
    fib_upd_rec_t rec;
    // One record is used for all the routes of the buffer. What the tests need is copied to msgs
    // before the next route is decoded over it.
    static fib_upd_route_t r;
    while (fib_upd_msg_decode_next(&c, &rec) == 0) {
        // A buffer also holds records that are not routes, and those are passed over. The loop
        // ends when the decoder has no further record to give.
        if (rec.type != FIB_UPD_REC_ROUTE)
            continue;
        EXPECT_EQ(fib_upd_msg_decode_route(&rec, &r), 0);
        out.msgs.push_back({r.prefix[5], (r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW) != 0});
    }
    return out;
}

// The group's internal client, looked up (the caller releases it).
rib_client_t *group_client(uint32_t ug_id)
{
    rib_server_ug_t *ug;
    EXPECT_EQ(rib_ug_lookup(ug_id, &ug, "test"), 0u);
    const rib_client_id_t cid = ug->client_id;
    rib_ug_release("test");
    rib_client_t *c = nullptr;
    EXPECT_EQ(rib_client_lookup(cid, 1, &c, "test"), 0u);
    return c;
}

// The group's pass over its table into a buffer of its own.
fib_buffer_read pack_group(uint32_t ug_id, rib_fib_pack_out *o)
{
    rib_client_t *c = group_client(ug_id);
    // The packer returns the bytes it left free, so the message is the size less that. Only that
    // part is decoded, and the zeros behind it are not taken for records.
    std::vector<uint8_t> buf(0xc000);
    int64_t left = rib_server_redist_pack_fib(c, buf.data(), (int64_t)buf.size(), o);
    rib_client_release(c, "test");
    return read_fib_buffer(buf.data(), buf.size() - (size_t)left);
}

// The newest n entries of the group's route history, oldest first, as a
// show reads them (client mutex held).
std::vector<rib_client_redist_hist_route_t> group_history(uint32_t ug_id, uint32_t n)
{
    rib_client_t *c = group_client(ug_id);
    std::vector<rib_client_redist_hist_route_t> h(n);
    rib_pthread_mutex_lock(c->mutex, "test");
    // The vector starts with room for n entries and is cut to the number really copied. A history
    // shorter than asked for then shows as a wrong size at the caller.
    h.resize(rib_server_client_history_get(c->redist, h.data(), n));
    rib_pthread_mutex_unlock(c->mutex, "test");
    rib_client_release(c, "test");
    return h;
}

// What the current case does while the walk has let go of the table.
std::function<void()> g_yield_do;
// How many times the walk has asked whether anyone is waiting.
int g_yield_asks = 0;
// Set when the table could be locked for writing during the handover, that is, when the walk had
// really let it go.
bool g_yield_table_free = false;
}  // namespace

// A batch waiting for the table gets it between two heads of a group's
// walk. What the walk read before lies behind its marker: a head the batch
// changes then goes again in its new state, one it had not reached yet
// goes only in its new state, and nothing is lost or sent twice in one
// state. A group frozen meanwhile stops at the handover and reads on from
// there once thawed.
TEST_F(RibUpdateGroup, WalkLetsABatchInBetweenHeadsAndSendsEveryHeadInItsState)
{
    // change lets routes come and go during the handover, freeze leaves the table alone and
    // freezes the group.
    enum class meanwhile { change, freeze };
    struct Case {
        const char *what;
        meanwhile act;
    } cases[] = {
        {"routes changed and added", meanwhile::change},
        {"the group frozen", meanwhile::freeze},
    };
    uint32_t table = k_table + 0x500;
    for (const Case &k : cases) {
        rib_ug_collection_destroy();
        ASSERT_EQ(rib_ug_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(++table, 2, 1, 0, "teal", "teal", 0, 1, 1), 0u) << k.what;
        ASSERT_EQ(create(16, 1, 0, 0, table, table), 0) << k.what;
        rib_fib_pack_out o{};
        // Forwarding holds the empty table: from here on a deleted route is
        // a withdrawal to send.
        EXPECT_TRUE(pack_group(16, &o).eod) << k.what;
        rib_db_t *db;
        // The pointer is kept beyond the release because the hook tries the table's lock through
        // it. The table stays in the collection until the suite ends, so the pointer remains good.
        ASSERT_EQ(rib_db_lookup(table, &db, 0, "test"), 0u);
        rib_db_release(db, "test");
        table_routes rt;
        ASSERT_NO_FATAL_FAILURE(rt.open(table));
        for (uint32_t i = 0; i < 40; i++)
            ASSERT_NO_FATAL_FAILURE(rt.change(i, false)) << k.what;
        g_yield_asks = 0;
        g_yield_table_free = false;
        g_yield_do = [&] {
            // A write lock cannot be had while anybody holds the lock, readers included, so
            // success proves that the walk is not holding it. It is dropped at once, because the
            // route changes below take the table themselves.
            g_yield_table_free = pthread_rwlock_trywrlock(&db->lock->lock) == 0;
            if (g_yield_table_free)
                pthread_rwlock_unlock(&db->lock->lock);
            if (!g_yield_table_free)
                return;  // the batch would wait: nothing is changed
            // The handover comes after routes 0 to 6 are read. Route 3 was sent already and goes
            // again as withdrawn, 7 and 20 go only as withdrawn, and 50 is new and goes once.
            if (k.act == meanwhile::change) {
                rt.change(3, true);   // read before the handover
                rt.change(7, true);   // the next to read
                rt.change(20, true);  // not yet read
                rt.change(50, false);
            } else {
                rib_server_ug_t *ug;
                ASSERT_EQ(rib_ug_lookup(16, &ug, "test"), 0u);
                rib_ug_freeze(ug, RIB_UG_FREEZE_RESUME);
                rib_ug_release("test");
            }
        };
        // The walk calls this in two ways. With released false it asks whether to let the table
        // go, and the eighth question is answered yes. With released true it reports that the
        // table is free, and the case acts. Reports are not counted as questions, so there is one
        // handover in the pass.
        rib_fib_walk_yield_hook = [](uint32_t, bool released) {
            if (released)
                g_yield_do();
            return !released && ++g_yield_asks == 8;  // before the eighth head
        };
        fib_buffer_read got = pack_group(16, &o);
        // Taken out straight after the pass, so that the second pass of the frozen case runs
        // without a handover.
        rib_fib_walk_yield_hook = nullptr;
        EXPECT_TRUE(g_yield_table_free) << k.what << ": the walk kept the table";
        std::map<uint32_t, std::vector<bool>> sent;  // by route: withdrawals in order
        for (const fib_msg &m : got.msgs)
            sent[m.i].push_back(m.withdraw);
        if (k.act == meanwhile::change) {
            EXPECT_TRUE(got.eod) << k.what;
            EXPECT_FALSE(o.more) << k.what;
            for (uint32_t i = 0; i < 40; i++) {
                const std::vector<bool> want = i == 3            ? std::vector<bool>{false, true}
                                               : i == 7 || i == 20 ? std::vector<bool>{true}
                                                                   : std::vector<bool>{false};
                EXPECT_EQ(sent[i], want) << k.what << ": route " << i;
            }
            EXPECT_EQ(sent[50], std::vector<bool>{false}) << k.what;
            // Routes 0 to 39 and route 50 make 41 different ones. The buffer has 42 messages, as
            // route 3 is in it twice.
            EXPECT_EQ(sent.size(), 41u) << k.what;
            // Once the pass is back, its history holds every message of the
            // buffer in the buffer's order, the end of data marked on the
            // newest, though the walk let the table go in between.
            std::vector<rib_client_redist_hist_route_t> h = group_history(16, (uint32_t)got.msgs.size());
            ASSERT_EQ(h.size(), got.msgs.size()) << k.what;
            for (size_t at = 0; at < h.size(); at++) {
                // The history is compared with the decoded buffer place by place. A withdrawal is
                // recorded with priority 14, and of all the entries only the last may carry the
                // end of data.
                EXPECT_EQ(h[at].prefix[5], got.msgs[at].i) << k.what << ": entry " << at;
                EXPECT_EQ(h[at].priority == 14, got.msgs[at].withdraw) << k.what << ": entry " << at;
                EXPECT_EQ(h[at].eod != 0, at + 1 == h.size()) << k.what << ": entry " << at;
            }
            continue;
        }
        // Seven heads read before the handover, and they alone.
        EXPECT_FALSE(got.eod) << k.what;
        EXPECT_EQ(got.msgs.size(), 7u) << k.what;
        for (uint32_t i = 0; i < 7; i++)
            EXPECT_EQ(sent[i], std::vector<bool>{false}) << k.what << ": route " << i;
        EXPECT_TRUE(o.more) << k.what;
        rib_server_ug_t *ug;
        ASSERT_EQ(rib_ug_lookup(16, &ug, "test"), 0u);
        // The same reason as in the hook is given for the unfreeze, which lets the group read
        // again.
        rib_ug_unfreeze(ug, RIB_UG_FREEZE_RESUME);
        rib_ug_release("test");
        got = pack_group(16, &o);
        EXPECT_TRUE(got.eod) << k.what;
        // 40 routes less the seven sent leave 33, numbered 7 to 39 in order. A second copy of an
        // early route, or a gap at the handover, would upset the number or the order.
        ASSERT_EQ(got.msgs.size(), 33u) << k.what;
        for (uint32_t i = 0; i < 33; i++)
            EXPECT_EQ(got.msgs[i].i, i + 7) << k.what;
    }
}

namespace {
// One route head with one route of flags F and S and the paths' public
// flags, packed as a FIB route and read back by forwarding's decoder.
struct packed_route {
    // The first record of the message as decoded. It stays all zero when the message has no record
    // to decode.
    fib_upd_route_t r;
    // What the packer returned: 1 when it is done with the head, 0 when the route was not taken
    // into this buffer.
    int rc;
    uint16_t marks;  // the head's, after the packing
};
using route_tweak = std::function<void(rib_route_proto_t &)>;
// Packs a single head for 2000::/32 with one route and returns the message as forwarding would
// read it. Everything is made on the spot, so the table, the lists, the attributes and the history
// may each be left out. Path i gets next hop 2000::i and load metric i + 1, so tests can tell the
// paths apart by the last address byte and by weight.
packed_route pack(uint32_t F, uint16_t S, const std::vector<uint32_t> &path_flags, uint8_t prio = 0,
                  rib_rw_lists_t *lists = nullptr, std::vector<uint8_t> *attr = nullptr, rib_db_t *db = nullptr,
                  const route_tweak &tweak = {}, rib_client_redist_table_t *t = nullptr,
                  rib_client_redist_t *hist = nullptr)
{
    rib_route_head_t h{};
    h.rw_lists = lists;
    h.prefix[0] = 0x20;
    h.prefix_length = 32;
    h.version = 9;
    h.redist_prio = prio;
    rib_route_proto_t r{};
    r.head = &h;
    // Protocol 7 owns the route. The label test relies on this number: a label owned by 7 is the
    // route's own, and one owned by 9 is another protocol's.
    r.protoid = 7;
    r.route_flags = F;
    r.ext_flags = S;
    r.route_precedence = 0xff;
    r.qos_group = 0xff;
    r.pl = rib_pathlist_alloc((uint16_t)path_flags.size());
    r.pl->count = (uint16_t)path_flags.size();
    for (size_t i = 0; i < path_flags.size(); i++) {
        r.pl->paths[i].pub_flags = path_flags[i];
        r.pl->paths[i].load_metric = (uint32_t)i + 1;
        r.pl->paths[i].nh[0] = 0x20;
        r.pl->paths[i].nh[15] = (uint8_t)i;
    }
    if (attr) {
        // The path only borrows the caller's bytes. The pointer is cleared again before the path
        // list is freed, so that the list does not treat them as its own.
        r.pl->paths[0].attr = attr->data();
        r.pl->paths[0].attr_len = (uint16_t)attr->size();
    }
    h.routes = &r;
    // Runs after the defaults are set and the route is linked to its head, so a test can override
    // any of them, including single paths.
    if (tweak)
        tweak(r);
    std::vector<uint8_t> mem(4096);
    fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
    uint16_t entries = 0;
    packed_route out{};
    out.rc = rib_server_redist_pack_fib_route(b, nullptr, &h, t, hist, 0, db, &entries, false);
    out.marks = h.marks;
    // Completes the message in mem and gives its length. The encoder can be freed at once after
    // that, since decoding works on mem alone.
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(b);
    fib_upd_msg_encode_buffer_free(b);
    if (attr)
        r.pl->paths[0].attr = nullptr;  // the caller's
    rib_pathlist_free(r.pl);
    plat_cursor c;
    cursor_init(&c, mem.data(), len);
    fib_upd_head_t hd;
    fib_upd_rec_t rec;
    if (fib_upd_msg_decode_head(&c, &hd) == 0 && fib_upd_msg_decode_next(&c, &rec) == 0)
        fib_upd_msg_decode_route(&rec, &out.r);
    return out;
}
}  // namespace

// Rows set one bit, except where two bits only mean something together: F bit 19 gives 0x1 with
// bit 20 and 0x2 with bit 21, and bit 20 alone gives nothing. Some results have two sources, such
// as F bit 23 and S bit 3 for 0x1 in flags2. All three words are compared whole, so a bit set
// beyond the expected ones fails as well.
TEST(RibFibRoute, RouteFlagsMapToTheEncoderBits)
{
    struct Case {
        uint32_t F;
        uint16_t S;
        uint32_t flags, flags2, ext;
    };
    const Case cases[] = {
        {1u << 0, 0, 0x800, 0, 0},          {1u << 1, 0, 0x4, 0, 0},           {1u << 2, 0, 0x2, 0, 0},
        {1u << 5, 0, 0x10, 0, 0},           {1u << 6, 0, 0x100, 0, 0},         {1u << 7, 0, 0x400000, 0, 0},
        {1u << 8, 0, 0x40, 0, 0},           {1u << 12, 0, 0x8, 0, 0},          {1u << 17, 0, 0x1000000, 0, 0},
        {1u << 23, 0, 0, 0x1, 0},           {0, 1u << 3, 0, 0x1, 0},           {1u << 24, 0, 0, 0x2, 0},
        {0, 1u << 6, 0, 0x2, 0},            {1u << 27, 0, 0, 0x80, 0x100},     {(1u << 19) | (1u << 20), 0, 0, 0, 0x1},
        {(1u << 19) | (1u << 21), 0, 0, 0, 0x2}, {1u << 20, 0, 0, 0, 0},       {0, 1u << 0, 0, 0, 0x20},
        {0, 1u << 4, 0, 0, 0x40},           {0, 1u << 5, 0, 0, 0x80},          {0, 1u << 11, 0, 0, 0x8000},
    };
    for (const Case &c : cases) {
        packed_route p = pack(c.F, c.S, {0});
        ASSERT_EQ(p.rc, 1);
        EXPECT_EQ(p.r.flags, c.flags) << std::hex << c.F << " " << c.S;
        EXPECT_EQ(p.r.flags2, c.flags2) << std::hex << c.F << " " << c.S;
        EXPECT_EQ(p.r.ext_flags, c.ext) << std::hex << c.F << " " << c.S;
    }
    // The class comes from the head and not from the route's flags, so it is the one flag tested
    // with F and S at 0.
    EXPECT_EQ(pack(0, 0, {0}, 11).r.flags, 1u << 23) << "priority class 11 and above";
}

// The tested path comes first, followed by a plain one, and the flags are read from the first. An
// input bit may give more than one output bit, as 0x8 does with 0x60.
TEST(RibFibRoute, PathFlagsWeightsAndRoundRobin)
{
    struct Case {
        uint32_t P;
        uint32_t flags;
    };
    const Case cases[] = {{0x1, 0x4},          {0x2, 0x8},         {0x4, 0x20},      {0x8, 0x60},
                          {0x100, 0x100},      {0x40, 0x400},      {0x200, 0x2000},  {0x400, 0x4000},
                          {1u << 19, 0x10},    {0x4000000, 0x100000}, {0x1000000, 0x10000}, {1u << 27, 1u << 23}};
    for (const Case &c : cases) {
        packed_route p = pack(0, 0, {c.P, 0});
        ASSERT_EQ(p.r.npaths, 2) << std::hex << c.P;
        EXPECT_EQ(p.r.paths[0].flags, c.flags) << std::hex << c.P;
    }
    packed_route one = pack(0, 0, {0});
    EXPECT_EQ(one.r.rr_disabled, 0) << "a single path always enables round robin";
    packed_route four = pack(0, 0, {0, 0, 0, 0});
    ASSERT_EQ(four.r.npaths, 4);
    // The weights are the load metrics that pack() gave the paths, 1 to 4, sent unchanged and in
    // order.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(four.r.paths[i].weight, (uint32_t)i + 1);
    // Not sent: flag 0x1000 without 0x2000.
    EXPECT_EQ(pack(0, 0, {0x1000, 0}).r.npaths, 1);
    EXPECT_EQ(pack(0, 0, {0x3000, 0}).r.npaths, 2);
}

TEST(RibFibRoute, WithdrawalAndTheCheckersView)
{
    rib_route_head_t h{};
    h.prefix_length = 16;
    std::vector<uint8_t> mem(1024);
    fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
    uint16_t entries = 0;
    // The checker's call counts as done, with 1 returned, yet adds nothing to the buffer. The
    // second call, for forwarding, is therefore the only source of the record decoded below.
    EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, &h, nullptr, nullptr, 0, nullptr, &entries, true), 1);
    EXPECT_EQ(entries, 0) << "the checker sends no withdrawal";
    EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, &h, nullptr, nullptr, 0, nullptr, &entries, false), 1);
    EXPECT_EQ(entries, 1);
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(b);
    fib_upd_msg_encode_buffer_free(b);
    plat_cursor c;
    cursor_init(&c, mem.data(), len);
    fib_upd_head_t hd;
    fib_upd_rec_t rec;
    static fib_upd_route_t r;
    ASSERT_EQ(fib_upd_msg_decode_head(&c, &hd), 0);
    ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
    ASSERT_EQ(fib_upd_msg_decode_route(&rec, &r), 0);
    EXPECT_TRUE(r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW);
    // The head has no route at all, so the withdrawal has neither paths nor an origin.
    EXPECT_EQ(r.npaths, 0);
    EXPECT_EQ(r.origin, 0);
}

TEST(RibFibRoute, LocalLabelOfTheHeadAndItsOwner)
{
    // has_label decides whether the head gets a list at all. label is the value forwarding must
    // see; 0x100001 is used for none, and being above the 20 bits of an MPLS label it cannot be a
    // real one. mismatch is flag 0x80 of the route, prefer_aib is 0x40 of the extended flags.
    struct Case {
        const char *what;
        bool has_label;
        uint16_t owner;
        uint32_t F;
        uint32_t label;
        uint8_t type;
        bool mismatch;
        uint8_t label_flags = 0;
        bool prefer_aib = false;
    };
    // The owner is compared with protocol 7, which pack() gives the route. A label of another
    // protocol is still sent, with the mismatch flag, unless F bit 29 is set, and then neither
    // label nor flag goes out.
    const Case cases[] = {
        {"no local label", false, 7, 0, 0x100001, 0, false},
        {"the route's own label", true, 7, 0, 24001, 0, false},
        {"the route's own label, type from F bit 16", true, 7, 1u << 16, 24001, 4, false},
        {"another protocol's label", true, 9, 0, 24001, 0, true},
        {"another protocol's label the route does not take (F bit 29)", true, 9, 1u << 29, 0x100001, 0, false},
        {"another protocol's label preferring its AIB entry", true, 9, 0, 24001, 0, true,
         RIB_LOCAL_LABEL_FLAG_PREFER_AIB, true},
        {"the route's own label preferring its AIB entry", true, 7, 0, 24001, 0, false,
         RIB_LOCAL_LABEL_FLAG_PREFER_AIB, true},
        {"a withheld label is no AIB preference", true, 9, 0, 24001, 0, true, RIB_LOCAL_LABEL_FLAG_WITHHOLD, false},
    };
    for (const Case &c : cases) {
        // The label and the lists are locals that the head only points to, and they last until
        // pack() has returned.
        rib_route_local_label_t l{};
        l.label = 24001;
        l.protoid = c.owner;
        l.flags = c.label_flags;
        rib_rw_lists_t lists{};
        lists.labels = &l;
        packed_route p = pack(c.F, 0, {0}, 0, c.has_label ? &lists : nullptr);
        ASSERT_EQ(p.rc, 1) << c.what;
        EXPECT_EQ(p.r.local_label, c.label) << c.what;
        EXPECT_EQ(p.r.label_type, c.type) << c.what;
        EXPECT_EQ((p.r.flags & 0x80) != 0, c.mismatch) << c.what;
        EXPECT_EQ((p.r.ext_flags & 0x40) != 0, c.prefer_aib) << c.what;
    }
}

// The list on the head gives the neighbours, and its IPv6 flag picks the table id sent with each.
// A list too long for a route is cut to the most a route holds, which does not stop the route
// itself.
TEST(RibFibRoute, LabelNeighboursGoWithTheirFamilysDefaultTable)
{
    struct Case {
        const char *what;
        uint16_t flags, count;
        uint32_t table;
        uint8_t sent;
    };
    const Case cases[] = {
        {"IPv4 neighbours", 0, 2, welk_c_tbl_id_ipv4_ucast_dflt(), 2},
        {"IPv6 neighbours", LABEL_RPF_FLAG_IPV6, 2, welk_c_tbl_id_ipv6_ucast_dflt(), 2},
        {"more than a route holds", 0, FIB_UPD_MAX_LABEL_NBRS + 4, welk_c_tbl_id_ipv4_ucast_dflt(),
         FIB_UPD_MAX_LABEL_NBRS},
    };
    for (const Case &c : cases) {
        std::vector<coprin_rpf_nbr_st> nbrs(c.count);
        // Neighbour i ends in i + 1, so the checks below show that the first ones are sent in
        // order, also when the list is cut.
        for (uint16_t i = 0; i < c.count; i++)
            nbrs[i].addr[15] = (uint8_t)(i + 1);
        label_rpf_head_t rpf{};
        rpf.flags = c.flags;
        rpf.nbr_count = c.count;
        rpf.nbrs = nbrs.data();
        rib_rw_lists_t lists{};
        lists.rpf = &rpf;
        packed_route p = pack(0, 0, {0}, 0, &lists);
        ASSERT_EQ(p.rc, 1) << c.what;
        ASSERT_EQ(p.r.nlabel_nbrs, c.sent) << c.what;
        EXPECT_TRUE(p.marks & RIB_HEAD_MARK_RPF) << c.what << ": the neighbours are marked sent";
        // All the neighbours sent carry the same table id, that of the default unicast table of
        // the list's address family.
        for (uint8_t i = 0; i < c.sent; i++) {
            EXPECT_EQ(p.r.label_nbrs[i].tableid, c.table) << c.what;
            EXPECT_EQ(p.r.label_nbrs[i].addr[15], i + 1) << c.what;
        }
    }
    packed_route none = pack(0, 0, {0});
    EXPECT_EQ(none.r.nlabel_nbrs, 0) << "a head without a list";
    EXPECT_FALSE(none.marks & RIB_HEAD_MARK_RPF) << "a head without a list";
}

// Only a sent add carries the neighbours, so only it marks them sent: not
// a withdrawal, a checker's view, or a list without neighbours.
TEST(RibFibRoute, LabelNeighboursAreMarkedSentOnlyWhenSent)
{
    // One neighbour serves all the rows. In the row without neighbours the pointer is still set
    // and only the count is 0, so it is the count that has to decide.
    coprin_rpf_nbr_st nbr{};
    nbr.afi = 1;
    nbr.addr[3] = 5;
    struct Case {
        const char *what;
        uint16_t count;
        bool paths, checker, marked;
    };
    const Case cases[] = {
        {"sent with its route", 1, true, false, true},
        {"a withdrawal", 1, false, false, false},
        {"the checker's view", 1, true, true, false},
        {"a list without neighbours", 0, true, false, false},
    };
    for (const Case &c : cases) {
        label_rpf_head_t rpf{};
        rpf.nbr_count = c.count;
        rpf.nbrs = &nbr;
        rib_rw_lists_t lists{};
        lists.rpf = &rpf;
        // Built by hand and not by pack(), which has no way to ask for the checker's view.
        rib_route_head_t h{};
        h.rw_lists = &lists;
        h.prefix_length = 32;
        rib_route_proto_t r{};
        r.head = &h;
        r.route_precedence = r.qos_group = 0xff;
        r.pl = rib_pathlist_alloc(1);
        // The list is allocated for one path, but a count of 0 makes the route one without paths,
        // which goes out as a withdrawal.
        r.pl->count = c.paths ? 1 : 0;
        h.routes = &r;
        std::vector<uint8_t> mem(4096);
        fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
        uint16_t entries = 0;
        // The result is 1 in all four rows, so only the mark on the head can tell whether the
        // neighbours were sent.
        EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, &h, nullptr, nullptr, 0, nullptr, &entries, c.checker),
                  1)
            << c.what;
        fib_upd_msg_encode_buffer_free(b);
        rib_pathlist_free(r.pl);
        EXPECT_EQ((h.marks & RIB_HEAD_MARK_RPF) != 0, c.marked) << c.what;
    }
}

TEST(RibFibRoute, AftNextHopReplacesThePlainNextHop)
{
    // Attribute 11: AFT id, VRF id, kind, eight spare bytes (host order).
    auto via = [](uint64_t id, uint32_t vrf, uint32_t kind) {
        // Four header bytes and a value of 24 make 28 bytes. The id is at 4, the VRF at 12, the
        // kind at 16, and the rest stays 0. memcpy writes the numbers in host order and at any
        // alignment.
        std::vector<uint8_t> e{11, 0, 24, 0};
        e.resize(28, 0);
        memcpy(e.data() + 4, &id, 8);
        memcpy(e.data() + 12, &vrf, 4);
        memcpy(e.data() + 16, &kind, 4);
        return e;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> attr;
        uint32_t vrf;
        uint64_t id;
        uint8_t nh0;
    };
    // With VRF 3 the AFT id replaces the next hop, whose first byte becomes 0. With VRF 0 the same
    // id is ignored and the path keeps its own next hop, which begins with 0x20.
    const Case cases[] = {
        {"an AFT next hop", via(0x77, 3, 1), 3, 0x77, 0},
        {"VRF id 0 names none", via(0x77, 0, 1), 0, 0, 0x20},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> attr = c.attr;
        packed_route p = pack(0, 0, {0}, 0, nullptr, &attr);
        ASSERT_EQ(p.rc, 1) << c.what;
        ASSERT_EQ(p.r.npaths, 1) << c.what;
        EXPECT_EQ(p.r.paths[0].via_aft_vrf, c.vrf) << c.what;
        EXPECT_EQ(p.r.paths[0].via_aft_id, c.id) << c.what;
        EXPECT_EQ(p.r.paths[0].nexthop[0], c.nh0) << c.what;
    }
}

TEST(RibFibRoute, PathAttributesDecideWhetherForwardingProgramsThePath)
{
    // An attribute entry: type, a spare byte, the value's length (host
    // order), the value.
    auto entry = [](uint8_t type, uint16_t len) {
        // The value is filled with 0xaa, so rows built with it test the type alone. That is also
        // why the segment-list id made this way has no known type.
        std::vector<uint8_t> e{type, 0, 0, 0};
        memcpy(e.data() + 2, &len, 2);
        e.resize(4u + len, 0xaa);
        return e;
    };
    // The first set is taken by value and extended, so the parts themselves stay as they were.
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> attr;
        uint8_t kinds;
    };
    // Entries that a plain path can do without give 0. A segment-list id is judged by its first
    // word, 1 being SRv6 and 2 MPLS. Sets that cannot be read to the end are not taken for plain:
    // an entry claiming 40 bytes with two present, or two bytes left over, marks the path as NNH.
    const Case cases[] = {
        {"communities only", entry(1, 12), 0},
        {"a VPN route target", entry(0x41, 8), 0},
        {"a grouping id", entry(9, 4), 0},
        {"NNH", entry(2, 20), FIB_UPD_PATH_KIND_NNH},
        {"an AFT next hop", entry(11, 16), FIB_UPD_PATH_KIND_NNH},
        {"an IP tunnel", entry(10, 16), FIB_UPD_PATH_KIND_NNH},
        {"layer-2 encapsulation", entry(6, 16), FIB_UPD_PATH_KIND_NNH},
        {"SRv6 SID list", entry(4, 16), FIB_UPD_PATH_KIND_SRV6},
        {"via SRv6 SID", entry(7, 17), FIB_UPD_PATH_KIND_SRV6},
        {"SRv6 segment-list id", {12, 0, 8, 0, 1, 0, 0, 0, 0, 2, 0, 0}, FIB_UPD_PATH_KIND_SRV6},
        {"MPLS segment-list id", {12, 0, 8, 0, 2, 0, 0, 0, 9, 0, 0, 0}, 0},
        {"segment-list id of no known type", entry(12, 8), 0},
        {"communities then an AFT next hop", cat(entry(1, 12), entry(11, 16)), FIB_UPD_PATH_KIND_NNH},
        {"an entry longer than the set", {1, 0, 40, 0, 1, 2}, FIB_UPD_PATH_KIND_NNH},
        {"a trailing piece", cat(entry(1, 4), {9, 0}), FIB_UPD_PATH_KIND_NNH},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> attr = c.attr;
        packed_route p = pack(0, 0, {0}, 0, nullptr, &attr);
        ASSERT_EQ(p.rc, 1) << c.what;
        ASSERT_EQ(p.r.npaths, 1) << c.what;
        EXPECT_EQ(p.r.paths[0].kinds, c.kinds) << c.what;
    }
}

// The path's attribute chain in its FIB path, entry by entry (values in
// host order, as a client gives them), and what forwarding cannot hold.
TEST(RibFibRoute, PathAttributeChainReachesForwarding)
{
    // Four header bytes and then the value, with the length taken from the value itself. Rows that
    // need a false count inside an entry write the bytes of the value out.
    auto entry = [](uint8_t type, std::vector<uint8_t> v) {
        uint16_t len = (uint16_t)v.size();
        std::vector<uint8_t> e{type, 0, 0, 0};
        memcpy(e.data() + 2, &len, 2);
        e.insert(e.end(), v.begin(), v.end());
        return e;
    };
    auto words = [](std::initializer_list<uint32_t> w) {
        std::vector<uint8_t> v(4 * w.size());
        size_t i = 0;
        for (uint32_t x : w)
            memcpy(v.data() + 4 * i++, &x, 4);
        return v;
    };
    // NNH entries: {u16 kind, u16 spare, u32 value}, after {u16 count, u16}.
    auto nnh = [&](const std::vector<std::pair<uint16_t, uint32_t>> &es) {
        // Entry i has its kind at byte 4 + 8i and its value at 8 + 8i. Two entries make 20 bytes,
        // with the kinds at 4 and 12 and the values at 8 and 16.
        std::vector<uint8_t> v(4 + 8 * es.size(), 0);
        uint16_t n = (uint16_t)es.size();
        memcpy(v.data(), &n, 2);
        for (size_t i = 0; i < es.size(); i++) {
            memcpy(v.data() + 4 + 8 * i, &es[i].first, 2);
            memcpy(v.data() + 8 + 8 * i, &es[i].second, 4);
        }
        return entry(2, v);
    };
    // A SID list: a 16-byte head {count, spare, spare, spare, u32 headend},
    // 32 bytes a SID (the SID at 8).
    auto sid_list = [&](uint8_t n) {
        // SID i begins at 16 + 32i, with its format at 4 and its 16 address bytes from 8 to 23.
        // For three SIDs the entry has 112 bytes, and the last byte of the third SID is byte 103.
        std::vector<uint8_t> v(16 + 32u * n, 0);
        v[0] = n;
        for (uint8_t i = 0; i < n; i++) {
            v[16 + 32 * i + 4] = 2;  // the micro-SID format
            v[16 + 32 * i + 8] = 0xfc;
            v[16 + 32 * i + 23] = (uint8_t)(i + 1);
        }
        return entry(4, v);
    };
    // A SID of 16 bytes followed by one byte with its length, 48. The row using it expects that
    // length twice, as the SID's own and as the path's recursion length.
    std::vector<uint8_t> via(17, 0);
    via[0] = 0xfc, via[15] = 9, via[16] = 48;
    auto tunnel = [&](uint16_t f) {
        // Six words: the flags, two network identifiers, the tunnel id, then the low and the high
        // half of the RTEP. Which of them count is up to the flags in the first word, so the same
        // values serve both tunnel rows.
        std::vector<uint8_t> v = words({f, 0x12345678, 0xabcdef, 77, 0x99, 0x1});  // RTEP 0x100000099
        return entry(10, v);
    };
    // One more than a FIB path can hold, all of the same valid kind, so that the number is the
    // only thing wrong with them.
    std::vector<std::pair<uint16_t, uint32_t>> many(FIB_UPD_MAX_NNH + 1, {2, 5});
    struct Case {
        const char *what;
        std::vector<uint8_t> attr;
        // Looks at the decoded route. The rows share no common set of fields, so each brings its
        // own checks.
        std::function<void(const fib_upd_route_t &)> check;
    };
    // Faulty or excessive input has three outcomes here. A single entry is left out when its kind
    // is unknown or its value too short for a tunnel. A count of 9 over bytes for one entry gives
    // the one that is there. Too many NNHs withdraw the route, so that it does not hold up those
    // behind it.
    const Case cases[] = {
        {"NNH addresses and interfaces; another kind is left out", nnh({{1, 0x0a000001}, {7, 1}, {2, 12}}),
         [](const fib_upd_route_t &r) {
             const fib_upd_path_t &x = r.paths[0];
             ASSERT_EQ(x.nnnh, 2);
             EXPECT_EQ(x.nnh[0].type, FIB_UPD_NNH_ADDR);
             EXPECT_EQ(x.nnh[0].value, 0x0a000001u);
             EXPECT_EQ(x.nnh[1].type, FIB_UPD_NNH_IFINDEX);
             EXPECT_EQ(x.nnh[1].value, 12u);
         }},
        {"more NNHs than a FIB path holds: withdrawn, not stalled", nnh(many),
         [](const fib_upd_route_t &r) {
             EXPECT_TRUE(r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW);
             EXPECT_EQ(r.npaths, 0);
         }},
        {"an NNH count beyond the entry's bytes", entry(2, {9, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}),
         [](const fib_upd_route_t &r) {
             ASSERT_EQ(r.npaths, 1);
             EXPECT_EQ(r.paths[0].nnnh, 1);
         }},
        {"the SRv6 SID stack", sid_list(3),
         [](const fib_upd_route_t &r) {
             const fib_upd_path_t &x = r.paths[0];
             ASSERT_EQ(x.nsids, 3);
             EXPECT_EQ(x.sids[0][0], 0xfc);
             EXPECT_EQ(x.sids[2][15], 3);
             EXPECT_EQ(x.sid_fmt, 2u);
             EXPECT_TRUE(x.kinds & FIB_UPD_PATH_KIND_SRV6);
         }},
        {"a pseudowire", entry(6, words({501, 0x44, 7, 9})),
         [](const fib_upd_route_t &r) {
             const fib_upd_path_t &x = r.paths[0];
             EXPECT_EQ(x.pw_xconnect_id, 501u);
             EXPECT_EQ(x.pw_ac_ifh, 0x44u);
             EXPECT_EQ(x.pw_shg_id, 7u);
             EXPECT_EQ(x.pw_bridge_id, 9u);
         }},
        {"a via SRv6 SID sets the recursion length", entry(7, via),
         [](const fib_upd_route_t &r) {
             const fib_upd_path_t &x = r.paths[0];
             EXPECT_EQ(x.via_sid[0], 0xfc);
             EXPECT_EQ(x.via_sid[15], 9);
             EXPECT_EQ(x.via_sid_rec_len, 48u);
             EXPECT_EQ(x.recursion_len, 48u);
         }},
        {"the path-grouping id", entry(9, words({0x5150})),
         [](const fib_upd_route_t &r) { EXPECT_EQ(r.paths[0].grouping_id, 0x5150u); }},
        {"an auto-created tunnel with EVNI, tunnel id and RTEP, of type 3", tunnel(0x1 | 0x2 | 0x8 | 0x10 | 3 << 5),
         [](const fib_upd_route_t &r) {
             // In the first tunnel row the value 0x12345678 loses its top byte and arrives as
             // 0x345678, since the field has 24 bits. The RTEP is put together from 0x1 and 0x99
             // as 0x100000099, and type 3 comes from the bits above the five flags.
             const fib_upd_path_t &x = r.paths[0];
             EXPECT_EQ(x.flags & 0x3000000u, 0x3000000u);
             EXPECT_EQ(x.tunnel_flags, FIB_UPD_TUNNEL_FLAG_EVNI);
             EXPECT_EQ(x.evni, 0x345678u) << "24 bits";
             EXPECT_EQ(x.tunnel_id, 77u);
             EXPECT_EQ(x.rtep_id, 0x100000099ull);
             EXPECT_EQ(x.tunnel_type, 3);
         }},
        {"a tunnel with only a VNI", tunnel(0x4),
         [](const fib_upd_route_t &r) {
             const fib_upd_path_t &x = r.paths[0];
             EXPECT_EQ(x.flags & 0x3000000u, 0x1000000u);
             EXPECT_EQ(x.tunnel_flags, FIB_UPD_TUNNEL_FLAG_EVNI);
             EXPECT_EQ(x.evni, 0xabcdefu);
             EXPECT_EQ(x.tunnel_id, 0u);
             EXPECT_EQ(x.rtep_id, 0u);
         }},
        {"the SRv6 segment-list id", entry(12, words({1, 0x777})),
         [](const fib_upd_route_t &r) {
             EXPECT_EQ(r.paths[0].sl_id_type, 1u);
             EXPECT_EQ(r.paths[0].sl_id, 0x777u);
             EXPECT_TRUE(r.paths[0].kinds & FIB_UPD_PATH_KIND_SRV6);
         }},
        {"an MPLS segment-list id leaves the path plain", entry(12, words({2, 9})),
         [](const fib_upd_route_t &r) {
             EXPECT_EQ(r.paths[0].sl_id_type, 2u);
             EXPECT_EQ(r.paths[0].sl_id, 9u);
             EXPECT_EQ(r.paths[0].kinds, 0u);
         }},
        {"a tunnel too short for its fields is left out", entry(10, words({0x1f})),
         [](const fib_upd_route_t &r) {
             ASSERT_EQ(r.npaths, 1);
             EXPECT_EQ(r.paths[0].flags & 0x3000000u, 0u);
             EXPECT_EQ(r.paths[0].sec & FIB_UPD_PATH_SEC_TUNNEL, 0u);
         }},
    };
    for (const Case &c : cases) {
        // Names the row in any failure, including those inside the check functions, which do not
        // know which row called them.
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> attr = c.attr;
        packed_route p = pack(0, 0, {0}, 0, nullptr, &attr);
        ASSERT_EQ(p.rc, 1);
        c.check(p.r);
    }
}

namespace {
// A batch attribute entry: type, a spare byte, the value's length (host
// order), the value.
std::vector<uint8_t> attr_entry(uint8_t type, std::vector<uint8_t> v)
{
    // The same layout as the entries built inside the tests above, as a function for the tests
    // that follow.
    uint16_t len = (uint16_t)v.size();
    std::vector<uint8_t> e{type, 0, 0, 0};
    memcpy(e.data() + 2, &len, 2);
    e.insert(e.end(), v.begin(), v.end());
    return e;
}
// The words go in one after another in host order, as the attribute values are read.
std::vector<uint8_t> attr_words(std::initializer_list<uint32_t> w)
{
    std::vector<uint8_t> v(4 * w.size());
    size_t i = 0;
    for (uint32_t x : w)
        memcpy(v.data() + 4 * i++, &x, 4);
    return v;
}
// A SID list of n SIDs with its headend behaviour (a 16-byte head, 32
// bytes a SID, the SID at 8).
std::vector<uint8_t> attr_sid_list(uint8_t n, uint32_t headend)
{
    // Here the headend behaviour is written at byte 4 of the head, while the format word of each
    // SID is left at 0.
    std::vector<uint8_t> v(16 + 32u * n, 0);
    v[0] = n;
    memcpy(v.data() + 4, &headend, 4);
    for (uint8_t i = 0; i < n; i++) {
        v[16 + 32 * i + 8] = 0xfc;
        v[16 + 32 * i + 23] = (uint8_t)(i + 1);
    }
    return attr_entry(4, v);
}
// Joins attribute sets into one chain, so that a row can say which entries it has in the order
// they follow each other.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

// The path's VPN information: a single value is an out label, or the
// subscriber interface or layer-2 cross-connect id of the route; a stack
// is the out labels; a VXLAN tunnel's VNI is a label only under P bit 19.
// The route's LI type says what its paths carried when none carried labels.
TEST(RibFibRoute, VpnValuesOfThePathsAndTheRoutesLiType)
{
    // The value that stands for no label. The table below also uses it in the subscriber and
    // cross-connect columns for something not sent.
    constexpr uint32_t none = 0x100001;
    struct Case {
        const char *what;
        uint32_t F, P;
        std::vector<uint32_t> labels;
        bool vxlan;
        std::vector<uint32_t> out; /* out labels sent */
        uint32_t sub, xcid;        /* none: not sent */
        uint8_t li;
        uint32_t route_flags, ext_flags; /* of those this test looks at */
    };
    // One value can mean four things, and the flags choose: a subscriber interface under F bit 10,
    // a cross-connect under F bit 19 or P 0x2000000, a tunnel's VNI if there is a tunnel entry,
    // otherwise an out label. The LI type is 0 where labels went out or nothing was carried, 1 for
    // a single value that was no label, and 18 for the subscriber route over a stack.
    const Case cases[] = {
        {"no VPN value", 0, 0, {}, false, {}, none, none, 0, 0, 0},
        {"one out label", 0, 0, {16001}, false, {16001}, none, none, 0, 0, 0},
        {"the no-label value is none", 0, 0, {none}, false, {}, none, none, 0, 0, 0},
        {"a label stack", 0, 0, {16001, 16002}, false, {16001, 16002}, none, none, 0, 0, 0},
        {"a subscriber route's interface (F bit 10)", 1u << 10, 0, {0x4050}, false, {}, 0x4050, none, 1, 0, 0},
        {"a subscriber route over a stack", 1u << 10, 0, {1, 2}, false, {}, none, none, 18, 0, 0},
        {"a subscriber route without a value", 1u << 10, 0, {}, false, {}, none, none, 0, 0, 0},
        {"a layer-2 cross-connect (F bit 19)", 1u << 19, 0, {77}, false, {}, none, 77, 1, 0, 0},
        {"a layer-2 cross-connect of the path (P 0x2000000)", 0, 0x2000000, {78}, false, {}, none, 78, 1, 0, 0x200},
        {"a VXLAN tunnel's VNI is no label without P bit 19", 0, 0, {5000}, true, {}, none, none, 1, 0, 0},
        {"a VXLAN path's VNI is its label", 0, 1u << 19, {5000}, true, {5000}, none, none, 0, 0, 0},
        {"P 0x200000 marks the route", 0, 0x200000, {}, false, {}, none, none, 0, 0x40000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The tunnel entry has flag 0x2 and 5000 as its identifier, the same number the path has
        // as its only label value.
        std::vector<uint8_t> attr = c.vxlan ? attr_entry(10, attr_words({0x2, 5000, 0, 0, 0, 0})) : std::vector<uint8_t>{};
        packed_route p = pack(c.F, 0, {c.P}, 0, nullptr, c.vxlan ? &attr : nullptr, nullptr, [&](rib_route_proto_t &r) {
            rib_path_t &x = r.pl->paths[0];
            x.num_labels = (uint8_t)c.labels.size();
            for (size_t i = 0; i < c.labels.size(); i++)
                x.labels[i] = c.labels[i];
        });
        ASSERT_EQ(p.rc, 1);
        ASSERT_EQ(p.r.npaths, 1);
        const fib_upd_path_t &x = p.r.paths[0];
        EXPECT_EQ(std::vector<uint32_t>(x.labels, x.labels + x.nlabels), c.out);
        // The subscriber section depends on the route's flag alone. A subscriber route without a
        // usable value still has the section, with the no-label value in it, which is what sub
        // says for those rows.
        EXPECT_EQ((x.sec & FIB_UPD_PATH_SEC_SUBSCRIBER) != 0, c.F == 1u << 10);
        if (x.sec & FIB_UPD_PATH_SEC_SUBSCRIBER) {
            EXPECT_EQ(x.subscriber_ifh, c.sub);
        }
        // The cross-connect section is different: it is sent only when there is an id to put in
        // it.
        EXPECT_EQ((x.sec & FIB_UPD_PATH_SEC_L2_XCID) != 0, c.xcid != none);
        if (c.xcid != none) {
            EXPECT_EQ(x.l2_xconnect_id, c.xcid);
        }
        EXPECT_EQ(p.r.li_type, c.li);
        EXPECT_EQ(p.r.flags & 0x40000u, c.route_flags);
        EXPECT_EQ(p.r.ext_flags & 0x200u, c.ext_flags);
    }
    // The binding label is the via label; the tunnel id goes with it.
    packed_route b = pack(0, 0, {0}, 0, nullptr, nullptr, nullptr, [](rib_route_proto_t &r) {
        r.pl->paths[0].binding_label = 24005;
        r.pl->paths[0].tunnel_id = 9;
    });
    EXPECT_EQ(b.r.paths[0].via_label, 24005u);
    EXPECT_EQ(b.r.paths[0].tunnel_id, 9u);
    EXPECT_EQ(pack(0, 0, {0}).r.paths[0].via_label, none) << "no binding label";
}

// The first remote backup is the P node, the second the Q node; a
// protected path with remote backups is TI-LFA or PQ protected.
TEST(RibFibRoute, RemoteBackupsAreThePAndQNodes)
{
    // n is how many backups the path claims, P its flags. sec and flags are the sections and the
    // path flags that forwarding must then see.
    struct Case {
        const char *what;
        uint8_t n;
        uint32_t P;
        uint16_t sec;
        uint32_t flags;
    };
    // P 0x80 is the protection and gives 0x200. With a remote backup it adds 0x800 if P 0x10000 is
    // set as well, and 0x8000 if not. Without protection the nodes are still sent, but no flag is.
    const Case cases[] = {
        {"no remote backup", 0, 0x80, 0, 0x200},
        {"a P node, TI-LFA", 1, 0x80 | 0x10000, FIB_UPD_PATH_SEC_PNODE, 0x200 | 0x800},
        {"P and Q nodes, PQ backup", 2, 0x80, FIB_UPD_PATH_SEC_PNODE | FIB_UPD_PATH_SEC_QNODE, 0x200 | 0x8000},
        {"P and Q nodes of a path that is not protected", 2, 0, FIB_UPD_PATH_SEC_PNODE | FIB_UPD_PATH_SEC_QNODE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        packed_route p = pack(0, 0, {c.P}, 0, nullptr, nullptr, nullptr, [&](rib_route_proto_t &r) {
            rib_path_t &x = r.pl->paths[0];
            // Both backup addresses are always filled in and only the count changes. A node that
            // is sent beyond the count would show up with its 0x50 or 0x51.
            x.num_remote_backups = c.n;
            x.remote_backup[0][15] = 0x50;
            x.remote_backup[1][15] = 0x51;
        });
        ASSERT_EQ(p.rc, 1);
        const fib_upd_path_t &x = p.r.paths[0];
        EXPECT_EQ(x.sec & (FIB_UPD_PATH_SEC_PNODE | FIB_UPD_PATH_SEC_QNODE), c.sec);
        EXPECT_EQ(x.pnode[15], c.n >= 1 ? 0x50 : 0);
        EXPECT_EQ(x.qnode[15], c.n >= 2 ? 0x51 : 0);
        EXPECT_EQ(x.flags, c.flags);
    }
}

// What the packer says of a path under the redistribution and backup-path
// debugs: the VXLAN flag with the path's VNI, the kind of remote backup,
// and the path ids of a path that has them; nothing while they are off.
TEST(RibFibRoute, PathFlagAndBackupIdDebugLines)
{
    static std::vector<std::string> lines;
    // Packs four paths with both debugs on or both off and leaves the lines in lines. Path 0 is a
    // VXLAN one with VNI 5000, path 1 protected with one remote backup, path 2 protected with two
    // and with path ids of its own, and path 3 is plain and should cause no line.
    auto pack_logged = [](bool on) {
        lines.clear();
        rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) { lines.emplace_back(l); });
        rib_debug_set(RIB_DEBUG_REDIST, on);
        rib_debug_set(RIB_DEBUG_BKUPPATH, on);
        packed_route p = pack(0, 0, {1u << 19, 0x80 | 0x10000, 0x80, 0}, 0, nullptr, nullptr, nullptr,
                              [](rib_route_proto_t &r) {
                                  r.pl->paths[0].num_labels = 1;
                                  r.pl->paths[0].labels[0] = 5000;
                                  r.pl->paths[1].num_remote_backups = 1;
                                  r.pl->paths[2].num_remote_backups = 2;
                                  r.pl->paths[2].path_id = 3;
                                  r.pl->paths[2].backup_id = 66;
                                  r.pl->paths[2].ifh = 0x4a0;
                              });
        rib_debug_set(RIB_DEBUG_REDIST, false);
        rib_debug_set(RIB_DEBUG_BKUPPATH, false);
        rib_debug_sink_set(nullptr);
        return p;
    };
    packed_route p = pack_logged(true);
    ASSERT_EQ(p.rc, 1);
    ASSERT_EQ(p.r.npaths, 4);
    EXPECT_EQ(p.r.paths[0].flags & 0x10u, 0x10u);
    // Searches for a part of a line, so whatever the logger puts before the expected words does
    // not matter.
    auto has = [](const std::string &text) {
        for (const std::string &l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has(" Pack FIB route attr: Set VXLAN path flag:: [0x00000010] prefix 2000::/32, path 0, "
                    "VNI(label)=0x1388 (5000)"));
    EXPECT_TRUE(has(" Pack FIB route attr: Set FIB_UPDATE_PATH_FLAG_TILFA_PROTECTED path flag: [0x00000a00] prefix "
                    "2000::/32, path 1"));
    EXPECT_TRUE(has(" Pack FIB route attr: Set FIB_UPDATE_PATH_FLAG_LFA_PQ_BACKUP path flag: [0x00008200] prefix "
                    "2000::/32, path 2"));
    EXPECT_TRUE(has(":2000::/32 ifhandle = 0x4a0, path id = 3,backup path id = 66 flags = 0x8200\n"));
    // Three lines for the flags and one for the path ids. A line for the plain path, or a second
    // one for any other, would make it five.
    EXPECT_EQ(lines.size(), 4u);
    pack_logged(false);
    EXPECT_TRUE(lines.empty());
}

// The first route's SRv6 endpoint behaviour: a shift-only micro-SID one
// marks the path SRv6; any one is the path's end operation, with the
// route's SID format as the local SID's. S bit 2 or R
// bit 9 asks for the encapsulation operation: the SID list's headend, else
// the platform's.
TEST(RibFibRoute, Srv6EndAndEncapsulationOperations)
{
    // Asked of the platform at run time, so the rows expect whatever this build uses as its
    // encapsulation.
    const uint32_t platform = srv6_platform_get_encap_func();
    struct Case {
        const char *what;
        uint32_t func;
        uint8_t format; /* the route's SID format */
        uint16_t S, R;
        uint32_t headend; /* a SID list with it; 0 none */
        bool marked;
        uint32_t encap; /* 0: none */
    };
    // The local SID format is sent only beside a behaviour: format 2 without one arrives as 0. In
    // the last row the headend of the SID list, 5, is used in place of the platform's value, and
    // the SID list is also what marks the path as SRv6.
    const Case cases[] = {
        {"no behaviour", 0, 0, 0, 0, 0, false, 0},
        {"no behaviour, no local SID format", 0, 2, 0, 0, 0, false, 0},
        {"uN, shift only", SRV6_END_FUNC_UN_SHIFT, 2, 0, 0, 0, true, 0},
        {"uA, shift only", SRV6_END_FUNC_UA_SHIFT, 0, 0, 0, 0, true, 0},
        {"uDT4 is not shift only", 63, 1, 0, 0, 0, false, 0},
        {"S bit 2: the platform's encapsulation", 0, 0, 1u << 2, 0, 0, false, platform},
        {"R bit 9: the platform's encapsulation", 0, 0, 0, 1u << 9, 0, false, platform},
        {"the SID list's headend", 0, 0, 1u << 2, 0, 5, true, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Always built, but handed to pack() only for a row with a headend, so the other rows have
        // no SID list.
        std::vector<uint8_t> attr = attr_sid_list(2, c.headend);
        packed_route p = pack(0, c.S, {0}, 0, nullptr, c.headend ? &attr : nullptr, nullptr,
                              [&](rib_route_proto_t &r) {
                                  r.srv6_func = c.func;
                                  r.sid_format = c.format & 0xFu;
                                  r.priv_flags = c.R;
                              });
        ASSERT_EQ(p.rc, 1);
        const fib_upd_path_t &x = p.r.paths[0];
        // The mark, the end operation and the encapsulation are checked apart from each other. A
        // behaviour that is not shift only, such as 63, is sent as the end operation but leaves
        // the path unmarked.
        EXPECT_EQ((x.kinds & FIB_UPD_PATH_KIND_SRV6) != 0, c.marked);
        EXPECT_EQ((x.sec & FIB_UPD_PATH_SEC_SRV6_END) != 0, c.func != 0);
        EXPECT_EQ(x.srv6_end_op, c.func);
        EXPECT_EQ(x.srv6_local_sid_fmt, c.func ? c.format : 0u);
        EXPECT_EQ((x.sec & FIB_UPD_PATH_SEC_SRV6_ENCAP) != 0, c.encap != 0);
        EXPECT_EQ(x.srv6_encap_op, c.encap);
    }
}

// What the history keeps of a FIB message: its path, NNH and SRv6 SID
// counts, none for a withdrawal.
TEST(RibFibRoute, HistoryHoldsTheMessagesCounts)
{
    // Four places for three messages: the ring does not wrap, and the number used before a message
    // is the index of its entry.
    std::vector<rib_client_redist_hist_route_t> ring(4);
    rib_client_redist_t hist{};
    hist.hist = ring.data();
    hist.hist_count = (uint32_t)ring.size();
    static rib_client_redist_table_t t{};
    t.tableid = k_table;
    // Has no meaning for this test beyond being different from 0, so that its arrival in the
    // history entry can be seen.
    t.update_mode = 3;
    // A count of 2 and two entries of 8 bytes: kind 1 with value 10 and kind 2 with value 12. Both
    // kinds are ones forwarding holds, so both count.
    std::vector<uint8_t> nnh(4 + 16, 0);
    nnh[0] = 2;
    nnh[4] = 1, nnh[8] = 10;   // an address
    nnh[12] = 2, nnh[16] = 12; // an interface index
    struct Case {
        const char *what;
        std::vector<uint32_t> paths;
        std::vector<uint8_t> attr;
        uint16_t np, nnh, nsids;
    };
    // The first row has its attributes on the first of two paths only, so the counts of 2 NNHs and
    // 3 SIDs are those of the message. The row without paths becomes a withdrawal, recorded with
    // no counts and priority 14.
    const Case cases[] = {
        {"NNHs and SIDs", {0, 0}, attr_entry(2, nnh) + attr_sid_list(3, 0), 2, 2, 3},
        {"a plain path", {0}, {}, 1, 0, 0},
        {"a withdrawal", {}, {}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> attr = c.attr;
        uint32_t before = hist.hist_used;
        packed_route p = pack(0, 0, c.paths, 0, nullptr, c.attr.empty() ? nullptr : &attr, nullptr, {}, &t, &hist);
        ASSERT_EQ(p.rc, 1);
        ASSERT_EQ(hist.hist_used, before + 1);
        const rib_client_redist_hist_route_t &e = ring[before];
        EXPECT_EQ(e.num_paths, c.np);
        EXPECT_EQ(e.num_nnh, c.nnh);
        EXPECT_EQ(e.num_sids, c.nsids);
        EXPECT_EQ(e.tableid, k_table);
        EXPECT_EQ(e.update_mode, 3);
        EXPECT_EQ(e.priority, c.paths.empty() ? 14 : 0);
    }
}

TEST(RibFibRoute, RouteShortOfARefusedPathIsRefusedWhole)
{
    // More paths than a FIB route holds: the route is not sent short.
    std::vector<uint32_t> many(FIB_UPD_MAX_PATHS + 1, 0);
    // No table is passed, so no maximum of the table cuts the list first and all the paths reach
    // the encoder. With a table the list is cut before that, as
    // PathsBeyondTheTablesMaximumAreNotSent shows.
    packed_route p = pack(0, 0, many);
    EXPECT_EQ(p.rc, 0);
}

TEST(RibFibRoute, RouteThatFitsNoBufferIsWithdrawnAndOneThatFitsALaterBufferWaits)
{
    // Behind a table record the helper's buffer (4096 bytes) holds a route
    // of k plain paths, not of k + 1 (the walk's buffers start with one).
    const uint16_t k = (4096 - FIB_UPD_HEAD_LEN - 2 * FIB_UPD_REC_HEAD_LEN - 8 - FIB_UPD_ROUTE_FIXED) / FIB_UPD_PATH_FIXED;
    packed_route fits = pack(0, 0, std::vector<uint32_t>(k, 0));
    EXPECT_EQ(fits.rc, 1);
    EXPECT_EQ(fits.r.npaths, k);
    EXPECT_FALSE(fits.r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW);
    // One path more cannot fit even an empty buffer, so waiting would not help. The packer reports
    // the head as done and sends a withdrawal in the route's place.
    packed_route never = pack(0, 0, std::vector<uint32_t>(k + 1u, 0));
    EXPECT_EQ(never.rc, 1) << "retried, it would hold the table back for ever";
    EXPECT_TRUE(never.r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW) << "forwarding drops what it held of the prefix";
    EXPECT_EQ(never.r.npaths, 0);

    // Behind another route the same buffer has no room: the route waits for
    // the next buffer and nothing of it stays.
    rib_route_head_t h{};
    // A head of its own instead of pack(), because two routes have to go into the same buffer, and
    // pack() starts a new one for each call.
    h.prefix_length = 24;
    rib_route_proto_t r{};
    r.head = &h;
    r.route_precedence = r.qos_group = 0xff;
    r.pl = rib_pathlist_alloc(k);
    r.pl->count = k;
    h.routes = &r;
    std::vector<uint8_t> mem(4096);
    fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
    uint16_t entries = 0;
    EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, &h, nullptr, nullptr, 0, nullptr, &entries, false), 1);
    // Noted between the two calls. The refused route must leave the used space exactly as it was,
    // with no half-written record that forwarding would stumble over.
    size_t used = fib_upd_msg_encode_buffer_get_space_used(b);
    EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, &h, nullptr, nullptr, 0, nullptr, &entries, false), 0);
    EXPECT_EQ(fib_upd_msg_encode_buffer_get_space_used(b), used);
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, &h, nullptr, nullptr, 0, nullptr, &entries, true), 0)
        << "the checker's view waits as well";
    fib_upd_msg_encode_buffer_free(b);
    rib_pathlist_free(r.pl);
}

TEST(RibFibRoute, MessagePriorityOfChangeClasses)
{
    struct Case {
        uint32_t cls, table, prio;
    };
    // The rows take both ends of each step: classes 0 and 4 give 0, 5 and 7 give 1, 8 gives 2, and
    // 9 gives 3, as do 10 and 13. The last two ask for the table after the default one.
    const Case cases[] = {{0, k_table, 0}, {4, k_table, 0}, {5, k_table, 1}, {7, k_table, 1}, {8, k_table, 2},
                          {9, k_table, 3}, {10, k_table + 1, 3}, {13, k_table + 1, 3}};
    for (const Case &c : cases)
        EXPECT_EQ(rib_redist_priority_to_fundle_priority(c.cls, c.table), c.prio) << c.cls;
}

namespace {
// Route fields read from the route's protocol, in a real table.
class RibFibRouteDb : public rib_test::RibDbTest {
protected:
    // Gives the id a protocol name has in the test's table, making the protocol if need be. The
    // packer finds the name again from the id, so the id must come from the same table that is
    // passed to pack().
    uint16_t proto(const char *name)
    {
        return (uint16_t)rib_proto_create(&db_->protos, name, "", db_->tableid);
    }
};
}  // namespace

TEST_F(RibFibRouteDb, OriginIidTypeAndTransactionIdOfTheRoute)
{
    // Asked for at run time, so that one row can use the RIB's own client and another the number
    // after it, which is certainly a different client.
    uint16_t internal = rib_client_internal_client_id_get();
    struct Case {
        const char *what;
        const char *proto;
        uint8_t type_bits;
        uint16_t client;
        uint64_t txn; /* 0: no AFT id */
        uint8_t origin, iid;
    };
    // The layer-2 route type sits above the two lowest type bits: 1 << 2 is type 1 and gives 2, 2
    // << 2 is type 2 and gives 3, and type 3 gives 0. The value 1 is for a local-iid route of the
    // RIB's own client, and a protocol name without a code has origin 0.
    const Case cases[] = {
        {"a static route", "static", 0, 1, 0, 3, 0},
        {"a bgp route", "bgp", 0, 1, 0, 4, 0},
        {"an ospf route", "ospf", 0, 1, 0, 7, 0},
        {"a te-client route", "te-client", 0, 1, 0, 23, 0},
        {"a protocol forwarding has no code for", "frobnicate", 0, 1, 0, 0, 0},
        {"layer-2 route type 1", "bgp", 1u << 2, 1, 0, 4, 2},
        {"layer-2 route type 2", "bgp", 2u << 2, 1, 0, 4, 3},
        {"layer-2 route type 3 is none", "bgp", 3u << 2, 1, 0, 4, 0},
        {"the RIB's own large-SID-stack route", "local-iid", 0, internal, 0, 25, 1},
        {"a large-SID-stack route of another client", "local-iid", 0, (uint16_t)(internal + 1), 0, 25, 0},
        {"a gRIBI route's transaction id", "static", 0, 1, 0x8877665544332211ull, 3, 0},
    };
    for (const Case &c : cases) {
        uint16_t id = proto(c.proto);
        // Lives for one turn of the loop, which is as long as the route pointing to it. The route
        // gets it only in the row with a transaction id.
        rib_route_aft aft{7, 1, c.txn};
        packed_route p = pack(0, 0, {0}, 0, nullptr, nullptr, db_, [&](rib_route_proto_t &r) {
            r.protoid = id;
            r.client_id = c.client;
            r.type_bits = c.type_bits;
            r.aft = c.txn ? &aft : nullptr;
        });
        ASSERT_EQ(p.rc, 1) << c.what;
        EXPECT_EQ(p.r.origin, c.origin) << c.what;
        EXPECT_EQ(p.r.iid_type, c.iid) << c.what;
        EXPECT_EQ(p.r.aft_txn_id, c.txn) << c.what;
    }
    // Only in the default IPv6 table is the RIB's own route an IID.
    rib_db_release(db_, "test");
    // Cleared once released, so that nothing goes on using the table through the fixture's
    // pointer.
    db_ = nullptr;
    ASSERT_EQ(rib_server_create_db(k_table + 5, 2, 1, 0, "v", "default", 0, 1, 1), 0u);
    rib_db_t *other = nullptr;
    ASSERT_EQ(rib_db_lookup(k_table + 5, &other, 1, "test"), 0u);
    // Made again in the second table, as protocol ids belong to a table's own list. The client and
    // the protocol name are the same as in the row that gave 1, so the table is the only
    // difference.
    uint16_t id = (uint16_t)rib_proto_create(&other->protos, "local-iid", "", other->tableid);
    packed_route p = pack(0, 0, {0}, 0, nullptr, nullptr, other, [&](rib_route_proto_t &r) {
        r.protoid = id;
        r.client_id = internal;
    });
    EXPECT_EQ(p.r.iid_type, 0);
    rib_db_release(other, "test");
}

TEST(RibFibRoute, AccountedRoutesCarryTheModesStatisticsType)
{
    struct Case {
        const char *what;
        uint32_t mode, F;
        bool enabled;
        uint8_t type;
    };
    // The type is not the mode's number: mode 1 gives 2, mode 3 gives 1 and mode 2 gives none. It
    // takes all three, accounting switched on, a mode with a type and the route's own flag.
    const Case cases[] = {
        {"accounting off", 1, RIB_ROUTE_FLAG_ACCOUNT, false, 0},
        {"mode 1, accounted route", 1, RIB_ROUTE_FLAG_ACCOUNT, true, 2},
        {"mode 1, route not accounted", 1, 0, true, 0},
        {"mode 2 has no type", 2, RIB_ROUTE_FLAG_ACCOUNT, true, 0},
        {"mode 3, accounted route", 3, RIB_ROUTE_FLAG_ACCOUNT, true, 1},
    };
    for (const Case &c : cases) {
        rib_acct_cfg_t cfg{2, c.mode, 1, {}};
        rib_acct_cfg_update(4, c.enabled, cfg);
        // Two paths with load metrics 1 and 2. A single path would enable round robin in any case
        // and the last check would say nothing.
        packed_route p = pack(c.F, 0, {0, 0});
        ASSERT_EQ(p.rc, 1) << c.what;
        EXPECT_EQ(p.r.stats_type, c.type) << c.what;
        EXPECT_EQ(p.r.rr_disabled, 1) << c.what << ": round robin stays disabled over weighted paths";
    }
    // The accounting settings are not part of a table and would outlast the test, so they are
    // switched off again.
    rib_acct_cfg_update(4, 0, rib_acct_cfg_t{2, 0, 0, {}});
}

TEST_F(RibFibRouteDb, PathsBeyondTheTablesMaximumAreNotSent)
{
    struct Case {
        const char *what;
        uint16_t max;
        std::vector<uint32_t> flags;
        uint16_t sent;
    };
    // The maximum is applied to the route's list before unsent paths are dropped. With a maximum
    // of 3 and an unsent first path, paths 1 and 2 go and path 3 does not take the free place. In
    // the last row the list is cut to 4 before its length could make the encoder refuse it.
    const Case cases[] = {
        {"fewer paths than the maximum", 4, {0, 0}, 2},
        {"as many as the maximum", 3, {0, 0, 0}, 3},
        {"more than the maximum", 3, {0, 0, 0, 0, 0}, 3},
        {"an unsent path counts against the maximum", 3, {0x1000, 0, 0, 0, 0}, 2},
        {"more than a FIB route holds, within the maximum", 4, std::vector<uint32_t>(FIB_UPD_MAX_PATHS + 8, 0), 4},
    };
    uint16_t id = proto("static");
    uint16_t saved = db_->max_paths;
    for (const Case &c : cases) {
        db_->max_paths = c.max;
        packed_route p = pack(0, 0, c.flags, 0, nullptr, nullptr, db_, [&](rib_route_proto_t &r) { r.protoid = id; });
        ASSERT_EQ(p.rc, 1) << c.what;
        ASSERT_EQ(p.r.npaths, c.sent) << c.what;
        // The first paths go, in order.
        uint8_t first = c.flags[0] == 0x1000 ? 1 : 0;
        // The last byte of the next hop is the path's index in the list. For the row with the
        // unsent path the first sent is 1 and the last is 1 + 2 - 1 = 2.
        EXPECT_EQ(p.r.paths[0].nexthop[15], first) << c.what;
        EXPECT_EQ(p.r.paths[c.sent - 1].nexthop[15], first + c.sent - 1) << c.what;
    }
    db_->max_paths = saved;
}

namespace {
// A head of several routes (protocol name, route flags F, path flags; the
// next hops of route k end in 10 k + path index), packed in a real table.
struct route_spec {
    // The name decides the protocol id, and for some rows below it decides whether the route may
    // back another one.
    const char *proto;
    uint32_t F;
    std::vector<uint32_t> paths;
};
struct head_pack {
    // How many routes the selection returned, at most the two that sel in pack_head has room for.
    int nsel;
    uint8_t type;
    std::vector<uint16_t> sel; /* indexes of the selected routes */
    packed_route p;
};
// Builds the head, asks the selection which routes it would use and then packs the same head. A
// test can compare the choice with what was really sent, and tell a wrong choice from a wrong
// packing.
head_pack pack_head(rib_db_t *db, uint16_t head_flags, const std::vector<route_spec> &specs)
{
    rib_route_head_t h{};
    h.prefix[0] = 0x20;
    h.prefix_length = 64;
    h.flags = head_flags;
    // Made in its full size before any route is linked. The routes point to each other inside the
    // vector, so it must not grow afterwards.
    std::vector<rib_route_proto_t> rs(specs.size());
    for (size_t k = 0; k < specs.size(); k++) {
        rib_route_proto_t &r = rs[k];
        r.head = &h;
        r.protoid = (uint16_t)rib_proto_create(&db->protos, specs[k].proto, "", db->tableid);
        r.client_id = 1;
        r.route_flags = specs[k].F;
        r.route_precedence = r.qos_group = 0xff;
        r.pl = rib_pathlist_alloc((uint16_t)specs[k].paths.size());
        r.pl->count = (uint16_t)specs[k].paths.size();
        for (size_t i = 0; i < specs[k].paths.size(); i++) {
            r.pl->paths[i].pub_flags = specs[k].paths[i];
            r.pl->paths[i].load_metric = 1;
            // Path 1 of route 2 ends in 21. This tells route and path apart as long as a route has
            // no more than ten paths.
            r.pl->paths[i].nh[15] = (uint8_t)(10 * k + i);
        }
        r.next = k + 1 < specs.size() ? &rs[k + 1] : nullptr;
    }
    h.routes = rs.empty() ? nullptr : &rs[0];
    head_pack out{};
    const rib_route_proto_t *sel[2] = {};
    out.nsel = rib_server_fib_proutes_select(db, &h, sel, &out.type);
    // The selected routes come back as pointers into rs, and the distance from its start is the
    // route's index.
    for (int i = 0; i < out.nsel; i++)
        out.sel.push_back((uint16_t)(sel[i] - rs.data()));
    std::vector<uint8_t> mem(8192);
    fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
    uint16_t entries = 0;
    out.p.rc = rib_server_redist_pack_fib_route(b, nullptr, &h, nullptr, nullptr, 0, db, &entries, false);
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(b);
    fib_upd_msg_encode_buffer_free(b);
    for (rib_route_proto_t &r : rs)
        rib_pathlist_free(r.pl);
    plat_cursor c;
    cursor_init(&c, mem.data(), len);
    fib_upd_head_t hd;
    fib_upd_rec_t rec;
    if (fib_upd_msg_decode_head(&c, &hd) == 0 && fib_upd_msg_decode_next(&c, &rec) == 0)
        fib_upd_msg_decode_route(&rec, &out.p.r);
    return out;
}
}  // namespace

TEST_F(RibFibRouteDb, ProtocolRoutesOfTheHeadAndTheirPaths)
{
    // The two head flags that make a second route matter: pic lets a bgp route back the first one,
    // div asks for the routes with diversion paths.
    constexpr uint16_t pic = 0x40, div = RIB_HEAD_FLAG_DIVERSION;
    constexpr uint32_t bk = RIB_PATH_PUB_BACKUP, dp = RIB_PATH_PUB_DIVERSION;
    struct Case {
        const char *what;
        uint16_t head_flags;
        std::vector<route_spec> routes;
        // The table's maximum of paths for the row. 0 keeps the one the table was made with.
        uint16_t max;
        uint8_t type;
        std::vector<uint16_t> sel;
        std::vector<uint8_t> nhs; /* next hops sent, in order */
        std::vector<uint32_t> flags; /* their path flags */
    };
    // When bgp backs a route only its backup paths join, so its path 11 is missing between 10 and
    // 12, and they come after the first route's own. The maximum covers the sum: 2 and 2 under a
    // maximum of 3 send 0, 1 and 10. A diversion that finds nothing usable falls back to type 1
    // and the first route.
    const Case cases[] = {
        {"one route", 0, {{"static", 0, {0, 0}}, {"bgp", 0, {bk}}}, 0, 1, {0}, {0, 1}, {0, 0}},
        {"a static route without interfaces backed by bgp: bgp's backup paths join", pic,
         {{"static", 0, {0, 0}}, {"bgp", 0, {bk, 0, bk}}}, 0, 1, {0, 1}, {0, 1, 10, 12}, {0, 0, 0x100, 0x100}},
        {"backed by bgp under a single-path route: no backup flag", pic,
         {{"static", 0, {0}}, {"bgp", 0, {bk}}}, 0, 1, {0, 1}, {0, 10}, {0, 0}},
        {"only bgp backs a route", pic, {{"static", 0, {0}}, {"ospf", 0, {bk}}}, 0, 1, {0}, {0}, {0}},
        {"a route with interfaces is not backed", 0, {{"static", 0, {0}}, {"bgp", 0, {bk}}}, 0, 1, {0}, {0}, {0}},
        {"the sum of both routes, at most the table's maximum", pic,
         {{"static", 0, {0, 0}}, {"bgp", 0, {bk, bk}}}, 3, 1, {0, 1}, {0, 1, 10}, {0, 0, 0x100}},
        {"diversion: the route owning the diversion path", div,
         {{"static", 0, {0, 0}}, {"ospf", 0, {0, dp}}}, 0, 2, {1}, {10, 11}, {0, 0}},
        {"diversion: both routes owning diversion paths", div,
         {{"static", 0, {dp}}, {"ospf", 0, {0}}, {"isis", 0, {bk, dp}}}, 0, 2, {0, 2}, {0, 20, 21},
         {0, 0x100, 0}},
        {"diversion under a route-level diversion mark", div,
         {{"static", 0x1, {0}}, {"ospf", 0x2, {dp}}}, 0, 1, {0}, {0}, {0}},
        {"marked for diversion without a diversion path", div, {{"static", 0, {0}}}, 0, 1, {0}, {0}, {0}},
    };
    uint16_t saved = db_->max_paths;
    for (const Case &c : cases) {
        db_->max_paths = c.max ? c.max : saved;
        head_pack x = pack_head(db_, c.head_flags, c.routes);
        EXPECT_EQ(x.type, c.type) << c.what;
        EXPECT_EQ(x.sel, c.sel) << c.what;
        ASSERT_EQ(x.p.rc, 1) << c.what;
        std::vector<uint8_t> nhs;
        std::vector<uint32_t> flags;
        for (uint16_t i = 0; i < x.p.r.npaths; i++) {
            nhs.push_back(x.p.r.paths[i].nexthop[15]);
            flags.push_back(x.p.r.paths[i].flags);
        }
        EXPECT_EQ(nhs, c.nhs) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
    }
    db_->max_paths = saved;
    const rib_route_proto_t *d = nullptr;
    // A head without any route: the diversion result is still 1, and the pointer for the diversion
    // route stays null.
    rib_route_head_t empty{};
    EXPECT_EQ(rib_server_compute_diversion_paths(db_, &empty, &d), 1);
    EXPECT_EQ(d, nullptr);
}

// A withdrawal of an explicitly deleted first route schedules the table's
// garbage collection; an add or another withdrawal does not.
TEST_F(RibFibRouteDb, ExplicitDeleteSchedulesCollectionOnTheWithdrawal)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> paths;
        uint16_t R;
        bool scheduled;
    };
    const Case cases[] = {
        {"an explicitly deleted route withdrawn", {}, RIB_PROUTE_PRIV_EXPLICIT_DELETE, true},
        {"a withdrawal without the mark", {}, 0, false},
        {"an add keeps the mark for later", {0}, RIB_PROUTE_PRIV_EXPLICIT_DELETE, false},
    };
    uint16_t id = proto("static");
    for (const Case &c : cases) {
        // Stopped before each pack, so a timer that runs afterwards was started by this very row
        // and not by the one before it.
        rib_timer_stop_if_running(db_->gc_timer);
        packed_route p = pack(0, 0, c.paths, 0, nullptr, nullptr, db_, [&](rib_route_proto_t &r) {
            r.protoid = id;
            r.priv_flags = c.R;
        });
        ASSERT_EQ(p.rc, 1) << c.what;
        EXPECT_EQ((p.r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW) != 0, c.paths.empty()) << c.what;
        EXPECT_EQ(rib_timer_running(db_->gc_timer) != 0, c.scheduled) << c.what;
    }
    rib_timer_stop_if_running(db_->gc_timer);
}

namespace {
// What forwarding is sent for a head of the table: nothing, a withdrawal
// or the route with its paths.
enum class fib_sent { nothing, withdrawal, route };
// Found by the test library when it prints a value of this type, so a failed comparison shows
// words and not a number.
void PrintTo(fib_sent s, std::ostream *o)
{
    *o << (s == fib_sent::nothing ? "nothing" : s == fib_sent::withdrawal ? "a withdrawal" : "the route");
}
// npaths means something only when a route was sent. It is 0 when nothing went out.
struct fib_sent_of {
    fib_sent what;
    uint16_t npaths;
};
// Packs the head for forwarding in a buffer of its own and classifies the first record. The entry
// count and the contents must agree: no entry with an empty buffer, or one entry and one record.
// The packer returns 1 in either case, so the return value alone would not show that nothing was
// sent.
fib_sent_of pack_table_head(rib_db_t *db, rib_route_head_t *h)
{
    std::vector<uint8_t> mem(4096);
    fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
    uint16_t entries = 0;
    EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, h, nullptr, nullptr, 0, db, &entries, false), 1);
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(b);
    fib_upd_msg_encode_buffer_free(b);
    plat_cursor c;
    cursor_init(&c, mem.data(), len);
    fib_upd_head_t hd;
    fib_upd_rec_t rec;
    static fib_upd_route_t r;
    EXPECT_EQ(fib_upd_msg_decode_head(&c, &hd), 0);
    if (fib_upd_msg_decode_next(&c, &rec) != 0) {
        EXPECT_EQ(entries, 0) << "counted, yet nothing in the buffer";
        return {fib_sent::nothing, 0};
    }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(fib_upd_msg_decode_route(&rec, &r), 0);
    EXPECT_NE(fib_upd_msg_decode_next(&c, &rec), 0) << "one message per head";
    return {(r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW) ? fib_sent::withdrawal : fib_sent::route, r.npaths};
}
}  // namespace

// A head made without routes (an advertisement's, a label's) is not for
// forwarding: it sends nothing until a change stamps it with a first route,
// from then on it is sent as any other, its route's deletion as a
// withdrawal; a head a route created never had the mark.
TEST_F(RibFibRouteDb, HeadMadeWithoutRoutesIsForForwardingOnceStampedWithARoute)
{
    rib_protoid_td id = rib_proto_create(&db_->protos, "static", "", db_->tableid);
    rib_proto_t *proto = nullptr;
    ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &proto), 0u);
    const rib_test::pfx x = rib_test::v6("2001:db8:55::", 48), y = rib_test::v6("2001:db8:56::", 48);
    // Adds or deletes the static route for a prefix and returns the operation's own result, so
    // that each step states what it expects. The steps take 2 from an add, and any value that is
    // not negative from the delete.
    auto route = [&](const rib_test::pfx &p, bool del) {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, p.b, p.len);
        rib_client_proto_t cp{};
        cp.distance = 1;
        cp.reg_flags = 0x100;  // no client behind it to track out of sync
        rib_server_route_history hist{};
        zumet err = 0;
        uint32_t n = 0;
        if (del)
            return rib_server_route_delete(db_, proto, 1, &a, &hist, &n, &err);
        a.route.present = true;
        a.route.distance = 1;
        inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
        return rib_server_route_add(db_, proto, 1, &cp, &a, &hist, nullptr, nullptr, &err);
    };
    // Filled in by the first step and used by all the later ones. The steps are one story in
    // order, not separate cases, and cannot be rearranged or run alone.
    rib_route_head_t *h = nullptr;
    rib_route_proto_t *unstamped = nullptr;
    // marked is whether the head must still have its no-routes flag after the step, sent is what
    // packing it must give then.
    struct Step {
        const char *event;
        std::function<void()> apply;
        bool marked;
        fib_sent sent;
    };
    // What removes the mark is the stamping and not the linking: a linked route alone changes
    // nothing. The route linked by hand has no path, so the first thing sent is a withdrawal.
    // Deleting the last real route later does not bring the mark back, or forwarding would never
    // be told.
    const Step steps[] = {
        {"made for an advertisement", [&] { ASSERT_EQ(rib_server_route_head_add(db_, x.b, x.len, &h), 0u); }, true,
         fib_sent::nothing},
        {"stamped again with no route", [&] { rib_db_update_route(db_, h, 12); }, true, fib_sent::nothing},
        {"a route linked, not yet stamped",
         [&] {
             rib_route_attrs ra{};
             ra.present = true;
             unstamped = rib_route_proto_create(db_, (uint16_t)id, 9, &ra);
             ASSERT_NE(unstamped, nullptr);
             rib_route_head_insert_proto(h, unstamped);
         },
         true, fib_sent::nothing},
        {"stamped with that route", [&] { rib_db_update_route(db_, h, 10); }, false, fib_sent::withdrawal},
        {"a route with a path added", [&] { EXPECT_EQ(route(x, false), 2); }, false, fib_sent::route},
        {"the route deleted", [&] { EXPECT_GE(route(x, true), 0); }, false, fib_sent::withdrawal},
        {"the route added again", [&] { EXPECT_EQ(route(x, false), 2); }, false, fib_sent::route},
    };
    for (const Step &s : steps) {
        s.apply();
        // Checked before the head is used, so a failed first step ends the test and does not lead
        // to a null pointer.
        ASSERT_NE(h, nullptr) << s.event;
        EXPECT_EQ((h->flags & RIB_HEAD_FLAG_NO_ROUTES) != 0, s.marked) << s.event;
        fib_sent_of got = pack_table_head(db_, h);
        EXPECT_EQ(got.what, s.sent) << s.event;
        if (s.sent == fib_sent::route) {
            EXPECT_EQ(got.npaths, 1) << s.event;
        }
    }
    // A second prefix that no step touched, so its head can only have been made by this add.
    ASSERT_EQ(route(y, false), 2);
    rib_route_head_t *g = rib_server_db_lookup_exact_head(db_, y.b, y.len);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(g->flags & RIB_HEAD_FLAG_NO_ROUTES) << "made by a route";
    EXPECT_EQ(pack_table_head(db_, g).what, fib_sent::route);
}

// Protocol registration: the forward-reference mark is its one out value,
// a producer that joins a full table is woken to learn it, and a producer
// back within its purge time takes its closed record up again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include "plat_root.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_loop.h"
#include "rib_lwm_requests.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_proto_sync.h"
#include "rib_role.h"
#include "rib_route_add_sync.h"
#include "rib_route_ops.h"
#include "rib_stats.h"
#include "rib_test_trace.h"
#include "rib_timer.h"
#include "rib_timer_handlers.h"
#include "rib_util.h"
#include "tessa_test.h"

#include <string>

event_mgr_t *rib_test_timer_evm();

namespace {
constexpr uint32_t kRegTable = 0xE0000000u;
constexpr uint32_t kRegNotCreated = 0xE0000024u;

class RibProtoReg : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(1);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        ASSERT_EQ(rib_server_create_db(kRegTable, 1, 1, 0, "default", "default", 0, 1, 1), 0u);
        c_ = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id_, c_, 0), 0u);
        rib_client_count_inc(c_, 0);
        c_->proc_name = strdup("bgp");
        c_->node_name = strdup("node0");
    }
    void TearDown() override
    {
        rib_client_release(c_, "test");
        rib_client_collection_destroy();
        rib_db_collection_destroy();
        rib_db_set_afi(2);
    }
    void set_full(bool full)
    {
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(kRegTable, &db, 1, "test"), 0u);
        db->flags = full ? db->flags | RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED : db->flags & ~RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
        rib_db_release(db, "test");
    }
    // A converge item of the registered producer, as the batch gives it.
    zumet converge(uint16_t pid, uint32_t final, uint32_t version, bool *outsync)
    {
        rib_db_t *db;
        EXPECT_EQ(rib_db_lookup(kRegTable, &db, 1, "test"), 0u);
        rib_proto_t *proto = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db->protos, pid, &proto), 0u);
        rib_client_proto_t *cp = rib_client_proto_find(c_, kRegTable, pid);
        zumet rc = rib_server_client_proto_converge(db, proto, cp, final, version);
        *outsync = cp->outsync;
        rib_db_release(db, "test");
        return rc;
    }
    rib_client_t *c_ = nullptr;
    uint16_t id_ = 0;
};

// The next-hop side as a converge item reaches it, counted.
struct NhHooks {
    static inline int sent = 0, checked = 0;
    static inline uint32_t version = 0;
    decltype(rib_db_hooks.nh_notify_version) saved_version = rib_db_hooks.nh_notify_version;
    decltype(rib_db_hooks.nh_send_converge) saved_send = rib_db_hooks.nh_send_converge;
    decltype(rib_db_hooks.nh_check_convergence) saved_check = rib_db_hooks.nh_check_convergence;
    static inline decltype(rib_db_hooks.nh_check_convergence) real_check = nullptr;
    NhHooks(uint32_t v)
    {
        sent = checked = 0;
        version = v;
        real_check = saved_check;
        rib_db_hooks.nh_notify_version = [](const rib_db_t *) { return version; };
        rib_db_hooks.nh_send_converge = [](rib_db_t *) { sent++; };
        rib_db_hooks.nh_check_convergence = [](rib_db_t *db) {
            checked++;
            real_check(db);
        };
    }
    ~NhHooks()
    {
        rib_db_hooks.nh_notify_version = saved_version;
        rib_db_hooks.nh_send_converge = saved_send;
        rib_db_hooks.nh_check_convergence = saved_check;
    }
};

TEST_F(RibProtoReg, ForwardReferenceAndFullTable)
{
    struct {
        const char *what;
        uint32_t table;
        const char *instance;
        bool full;
        int fwd;
        uint64_t limit_wakes;
    } cases[] = {
        {"a table that exists", kRegTable, "1", false, 0, 0},
        {"the same registration again", kRegTable, "1", false, 0, 0},
        {"a table not created yet", kRegNotCreated, "1", false, 1, 0},
        {"another protocol in that table", kRegNotCreated, "2", false, 1, 0},
        {"a full table", kRegTable, "2", true, 0, 1},
    };
    for (const auto &c : cases) {
        set_full(c.full);
        const uint64_t before = c_->stats.wakes[RIB_DBG_STR_TABLE_LIMIT_EVENT];
        int fwd = -1;
        zumet err = 1;
        uint16_t id = rib_protocol_register_int(c.table, "bgp", c.instance, 20, 0, 0, 0, c_, &fwd, &err);
        EXPECT_NE(id, RIB_PROTOID_FAILED) << c.what;
        EXPECT_EQ(fwd, c.fwd) << c.what;
        EXPECT_EQ(c_->stats.wakes[RIB_DBG_STR_TABLE_LIMIT_EVENT] - before, c.limit_wakes) << c.what;
        // The client's record of the table is marked as owed the table's
        // creation; the client counts the table once.
        rib_client_table_t *t = rib_client_table_find(c_, c.table);
        ASSERT_NE(t, nullptr) << c.what;
        EXPECT_EQ((t->event_flags & RIB_CTABLE_CREATED_PENDING) != 0, c.fwd == 1) << c.what;
    }
    EXPECT_EQ(c_->table_events_reg, 1u);
    set_full(false);
}

// A client protocol closed with a purge time stays, closed, while its routes
// wait stale; registering it again reopens that record with the new values,
// and the purge that follows sweeps only what was not sent again.
TEST_F(RibProtoReg, ClosedClientProtocolIsReopened)
{
    int fwd = 0;
    zumet err = 0;
    const uint16_t pid = rib_protocol_register_int(kRegTable, "bgp", "1", 20, 0, 120, 0, c_, &fwd, &err);
    ASSERT_NE(pid, RIB_PROTOID_FAILED);
    auto route_add = [&](const char *p, int result) {
        uint8_t a[16] = {};
        inet_pton(AF_INET, p, a);
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(kRegTable, &db, 1, "test"), 0u);
        rib_proto_t *proto = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db->protos, pid, &proto), 0u);
        rib_server_route_mod_args args;
        rib_server_route_mod_args_init(&args, a, 24);
        args.route.present = true;
        args.route.distance = 20;
        inet_pton(AF_INET, "192.0.2.1", args.path.path.nh);
        rib_server_route_history h{};
        zumet e = 0;
        EXPECT_EQ(rib_server_route_add(db, proto, id_, nullptr, &args, &h, nullptr, nullptr, &e), result) << p;
        rib_db_release(db, "test");
    };
    auto count = [&] {
        uint32_t limit = 0, n = 0;
        EXPECT_EQ(rib_server_db_get_status(kRegTable, &limit, &n), 0u);
        return n;
    };
    auto clients = [&] {
        rib_db_t *db;
        EXPECT_EQ(rib_db_lookup(kRegTable, &db, 0, "test"), 0u);
        rib_proto_t *proto = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db->protos, pid, &proto), 0u);
        uint32_t n = proto ? proto->num_clients : 0;
        rib_db_release(db, "test");
        return n;
    };
    route_add("198.51.100.0", 2);
    route_add("203.0.113.0", 2);
    rib_client_proto_t *cp = rib_client_proto_find(c_, kRegTable, pid);
    ASSERT_NE(cp, nullptr);

    rib_client_proto_close_all(c_);
    ASSERT_EQ(rib_client_proto_find(c_, kRegTable, pid), cp) << "kept for its stale routes";
    EXPECT_EQ(cp->closed, 1u);
    EXPECT_EQ(clients(), 0u);
    EXPECT_EQ(count(), 2u);

    EXPECT_EQ(rib_protocol_register_int(kRegTable, "bgp", "1", 30, 0xFFFFFFFFu, 60, 0, c_, &fwd, &err), pid);
    ASSERT_EQ(rib_client_proto_find(c_, kRegTable, pid), cp);
    EXPECT_EQ(cp->closed, 0u);
    EXPECT_EQ(cp->distance, 30u);
    EXPECT_EQ(cp->purge_time, 60u);
    EXPECT_EQ(clients(), 1u);
    route_add("198.51.100.0", 4);  // sent again as it was: no longer stale

    rib_client_release(c_, "test");  // the timer takes the client itself
    rib_server_client_proto_purge_timeout_handler((uint64_t)id_ << 48 | (uint64_t)pid << 32 | kRegTable);
    ASSERT_EQ(rib_client_lookup(id_, 1, &c_, "test"), 0u);
    rib_server_gc_proto(kRegTable, pid);
    rib_server_gc_db(kRegTable);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(rib_client_proto_find(c_, kRegTable, pid), cp) << "held by its registration";
    EXPECT_EQ(rib_protocol_unregister_int(kRegTable, pid, c_, &err), 1);
    EXPECT_EQ(rib_client_proto_find(c_, kRegTable, pid), nullptr);
    // Unregistering what is gone: 22, and the refusal traced.
    rib_test::trace_buffers();
    const size_t traced = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x1eb)).size();
    EXPECT_EQ(rib_protocol_unregister_int(kRegTable, pid, c_, &err), 0);
    EXPECT_EQ(err, 22u);
    auto refused = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x1eb));
    ASSERT_EQ(refused.size(), traced + 1);
    EXPECT_EQ(refused.back(), (std::vector<uint64_t>{id_, kRegTable, pid, 0}));
}

// A final converge item syncs its producer only at the table's next-hop
// version: a version behind it is kept as the protocol's, one ahead of it
// is refused.
TEST_F(RibProtoReg, FinalConvergeSyncsOnlyAtTheTableNextHopVersion)
{
    NhHooks hooks(3);
    int fwd = 0;
    zumet err = 0;
    const uint16_t pid = rib_protocol_register_int(kRegTable, "bgp", "1", 20, 0, 0, 0, c_, &fwd, &err);
    ASSERT_NE(pid, RIB_PROTOID_FAILED);
    const struct {
        uint32_t version;
        zumet rc;
        bool outsync;
        uint32_t kept;
    } cases[] = {{4, RIB_ERR_INVALID_ARG, true, 0}, {2, 0, true, 2}, {3, 0, false, 3}};
    for (const auto &c : cases) {
        bool outsync = false;
        EXPECT_EQ(converge(pid, 1, c.version, &outsync), c.rc) << c.version;
        EXPECT_EQ(outsync, c.outsync) << c.version;
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(kRegTable, &db, 0, "test"), 0u);
        rib_proto_t *proto = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db->protos, pid, &proto), 0u);
        EXPECT_EQ(proto->converge_version, c.kept) << c.version;
        rib_db_release(db, "test");
    }
}

// Before the table's initial convergence a converge item without the final
// flag tells the next-hop clients and ends there; a final one has the
// table's next-hop convergence checked. After it, a non-final item does
// A producer that never says its update is complete is taken as in sync
// when its out-of-sync period ends: the table's next-hop convergence is
// checked, though another producer keeps the table out of sync, and the
// update-timeout message is logged once for the protocol.
TEST_F(RibProtoReg, OutOfSyncPeriodEndChecksConvergenceAndLogsOnce)
{
    NhHooks hooks(0);
    int fwd = 0;
    zumet err = 0;
    const uint16_t pid = rib_protocol_register_int(kRegTable, "bgp", "1", 20, 0, 0, 0, c_, &fwd, &err);
    ASSERT_NE(pid, RIB_PROTOID_FAILED);
    rib_client_proto_t *cp = rib_client_proto_find(c_, kRegTable, pid);
    ASSERT_NE(cp, nullptr);
    // Another producer still sending keeps the table out of sync.
    ASSERT_NE(rib_protocol_register_int(kRegTable, "ospf", "1", 110, 0, 0, 0, c_, &fwd, &err), RIB_PROTOID_FAILED);
    char path[PLAT_PATH_MAX];
    ASSERT_EQ(plat_path("/var/log/syslog", path, sizeof path), 0);
    const std::string told = "UPDATE_TIMEOUT : Client \"bgp\" updated the RIB without signaling update completion";
    auto count = [&] {
        const std::string log = tessa_test::read_file(path);
        size_t n = 0;
        for (size_t at = log.find(told); at != std::string::npos; at = log.find(told, at + 1))
            n++;
        return n;
    };
    const size_t before = count();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(cp->outsync);
        ASSERT_TRUE(rib_timer_running(cp->outsync_timer));
        EXPECT_EQ(rib_timer_remaining_secs(cp->outsync_timer) > 1700, true);
        // The period ends: the timer stops and its handler runs.
        ASSERT_TRUE(rib_timer_stop_if_running(cp->outsync_timer));
        rib_client_release(c_, "test");  // the handler takes the client itself
        NhHooks::checked = 0;
        rib_client_proto_converge_timer((uint64_t)(uintptr_t)cp);
        ASSERT_EQ(rib_client_lookup(id_, 1, &c_, "test"), 0u);
        EXPECT_FALSE(cp->outsync);
        EXPECT_GE(NhHooks::checked, 1);
        EXPECT_EQ(count() - before, 1u);
        // Its next change puts it out of sync again.
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(kRegTable, &db, 1, "test"), 0u);
        rib_proto_t *proto = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db->protos, pid, &proto), 0u);
        rib_server_client_proto_outsync(db, proto, cp, rib_get_timestamp(), "Out of sync, due to starting update");
        rib_db_release(db, "test");
    }
}
// neither.
TEST_F(RibProtoReg, ConvergeBeforeTheTableConvergedReachesTheNextHopSide)
{
    NhHooks hooks(0);
    rib_server_set_ha_role(ROLE_ACTIVE);
    rib_server_db_startup();  // as at go-active: the table waits for its start-up
    int fwd = 0;
    zumet err = 0;
    const uint16_t pid = rib_protocol_register_int(kRegTable, "bgp", "1", 20, 0, 0, 0, c_, &fwd, &err);
    ASSERT_NE(pid, RIB_PROTOID_FAILED);
    bool outsync = false;
    EXPECT_EQ(converge(pid, 0, 0, &outsync), 0u);
    EXPECT_EQ(NhHooks::sent, 1);
    EXPECT_EQ(NhHooks::checked, 0);
    EXPECT_TRUE(outsync);

    EXPECT_EQ(converge(pid, 1, 0, &outsync), 0u);
    EXPECT_EQ(NhHooks::sent, 1);
    EXPECT_GE(NhHooks::checked, 1);
    EXPECT_FALSE(outsync);

    rib_client_release(c_, "test");  // the timer walks the clients itself
    rib_db_end_startup_timer(kRegTable);
    ASSERT_EQ(rib_client_lookup(id_, 1, &c_, "test"), 0u);
    rib_db_t *db;
    ASSERT_EQ(rib_db_lookup(kRegTable, &db, 1, "test"), 0u);
    ASSERT_EQ(db->initial_converge, 1u);
    rib_proto_t *proto = nullptr;
    ASSERT_EQ(rib_proto_lookup(&db->protos, pid, &proto), 0u);
    rib_server_client_proto_outsync(db, proto, rib_client_proto_find(c_, kRegTable, pid), rib_get_timestamp(),
                                    "Out of sync, due to starting update");
    rib_db_release(db, "test");
    NhHooks::sent = NhHooks::checked = 0;
    EXPECT_EQ(converge(pid, 0, 0, &outsync), 0u);
    EXPECT_EQ(NhHooks::sent, 0);
    EXPECT_EQ(NhHooks::checked, 0);
    EXPECT_TRUE(outsync);
    EXPECT_EQ(converge(pid, 1, 0, &outsync), 0u);
    EXPECT_FALSE(outsync);
}

// The synchronous single-route add: the result counted in the producer's
// statistics, quarantined loops resolved at once, and a protocol the
// client did not register refused with a trace.
TEST_F(RibProtoReg, SynchronousAddCountsAndResolvesLoopsAtOnce)
{
    rib_test::trace_buffers();
    int fwd = 0;
    zumet err = 0;
    const uint16_t pid = rib_protocol_register_int(kRegTable, "bgp", "1", 20, 0, 0, 0, c_, &fwd, &err);
    ASSERT_NE(pid, RIB_PROTOID_FAILED);
    // A route whose next hop is its own prefix loops: it waits quarantined
    // for the 10 s pass.
    {
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(kRegTable, &db, 1, "test"), 0u);
        rib_proto_t *proto = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db->protos, pid, &proto), 0u);
        uint8_t a[16] = {};
        inet_pton(AF_INET, "198.51.100.0", a);
        rib_server_route_mod_args args;
        rib_server_route_mod_args_init(&args, a, 24);
        args.route.present = true;
        args.route.distance = 20;
        inet_pton(AF_INET, "198.51.100.1", args.path.path.nh);
        args.path.path.nh_tableid = kRegTable;
        rib_server_route_history h{};
        rib_route_head_t *head = nullptr;
        zumet e = 0;
        ASSERT_EQ(rib_server_route_add(db, proto, id_, nullptr, &args, &h, nullptr, &head, &e), 2);
        ASSERT_EQ(rib_server_check_route_loops(db, head), 1u);
        rib_db_release(db, "test");
    }
    ASSERT_GE(rib_loop_timer_remaining(kRegTable), 9u);

    uint8_t prefix[4], nh[4], src[4] = {};
    inet_pton(AF_INET, "203.0.113.0", prefix);
    inet_pton(AF_INET, "192.0.2.1", nh);
    rib_route_add_req req{pid, kRegTable, prefix, 24, nh, 0, 7, src};
    rib_client_proto_t *cp = rib_client_proto_find(c_, kRegTable, pid);
    ASSERT_NE(cp, nullptr);
    rib_client_release(c_, "test");  // the request takes the client itself
    uint8_t version = 0;
    zumet e = 0;
    EXPECT_EQ(rib_route_add(id_, &req, &version, &e), 2);
    EXPECT_EQ(e, 0u);
    EXPECT_LE(rib_loop_timer_remaining(kRegTable), 1u);
    rib_loop_table_free(kRegTable);
    ASSERT_NE(cp->stats.route_op, nullptr);
    EXPECT_EQ(cp->stats.route_op->prefix_added, 1u);
    EXPECT_EQ(cp->stats.route_op->path_active, 1u);

    const size_t before = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x1ec)).size();
    rib_route_add_req other = req;
    other.protoid = (uint16_t)(pid + 1);
    EXPECT_EQ(rib_route_add(id_, &other, &version, &e), -3);
    EXPECT_EQ(e, RIB_ERR_NOTHING_TO_READ);
    ASSERT_EQ(rib_client_lookup(id_, 1, &c_, "test"), 0u);
    auto refused = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x1ec));
    ASSERT_EQ(refused.size(), before + 1);
    EXPECT_EQ(refused.back(), (std::vector<uint64_t>{id_, kRegTable, (uint64_t)(pid + 1)}));
}

// The internal single-route delete counts its result in the producer's
// statistics, as the batch counts its deletes.
TEST_F(RibProtoReg, SynchronousDeleteCountsItsResult)
{
    int fwd = 0;
    zumet err = 0;
    const uint16_t pid = rib_protocol_register_int(kRegTable, "bgp", "1", 20, 0, 0, 0, c_, &fwd, &err);
    ASSERT_NE(pid, RIB_PROTOID_FAILED);
    uint8_t prefix[16] = {}, nh[16] = {}, src[4] = {};
    inet_pton(AF_INET, "203.0.113.0", prefix);
    inet_pton(AF_INET, "192.0.2.1", nh);
    rib_route_add_req req{pid, kRegTable, prefix, 24, nh, 0, 7, src};
    rib_client_proto_t *cp = rib_client_proto_find(c_, kRegTable, pid);
    ASSERT_NE(cp, nullptr);
    rib_client_release(c_, "test");
    uint8_t version = 0;
    zumet e = 0;
    ASSERT_EQ(rib_route_add(id_, &req, &version, &e), 2);
    ASSERT_EQ(rib_client_lookup(id_, 1, &c_, "test"), 0u);
    rib_db_t *db;
    ASSERT_EQ(rib_db_lookup(kRegTable, &db, 1, "test"), 0u);
    rib_proto_t *proto = nullptr;
    ASSERT_EQ(rib_proto_lookup(&db->protos, pid, &proto), 0u);
    EXPECT_EQ(rib_route_delete_internal(id_, db, proto, cp, prefix, 24, nh, kRegTable, 7, 0, &version, &e), 2);
    rib_db_release(db, "test");
    ASSERT_NE(cp->stats.route_op, nullptr);
    EXPECT_EQ(cp->stats.route_op->prefix_deleted, 1u);
    EXPECT_EQ(cp->stats.route_op->paths_deleted, 1u);
}
}  // namespace

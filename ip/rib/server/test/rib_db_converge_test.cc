// Table start-up and convergence: the start-up counts as a protocol out of
// sync; the last one in sync converges the table once, with a converge
// marker on queue 12 and the table counted converged.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_role.h"
#include "rib_proto.h"
#include "rib_proto_sync.h"
#include "rib_timer.h"
#include "rib_timer_handlers.h"
#include "rib_test_db.h"
#include "rib_test_trace.h"
#include "rib_util.h"
#include "sidmgr_standin.h"
#include "kelvo.h"
#include "tessa_test.h"

event_mgr_t *rib_test_timer_evm();

namespace {
class RibDbConverge : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        ASSERT_EQ(rib_server_create_db(5, 2, 1, 0, "red", "red", 0, 1, 1), 0u);
    }
    void TearDown() override
    {
        rib_client_collection_destroy();
        rib_db_collection_destroy();
    }
    template <class F>
    void with_table(F f, uint32_t tableid = 5)
    {
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(tableid, &db, 1, "t"), 0u);
        f(db);
        rib_db_release(db, "t");
    }
    static uint32_t markers(rib_db_t *db)
    {
        uint32_t n = 0;
        for (rib_dtl_link_t *l = db->changeq[12].head; l; l = l->next)
            n += rib_dtl_kind(l) == RIB_DTL_CONVERGE_MARKER;
        return n;
    }
};
}  // namespace

TEST_F(RibDbConverge, StartupThenProtocolsThenOneInitialConvergence)
{
    uint32_t before = rib_db_data()->num_converged;
    rib_test::trace_buffers();
    const size_t traced = rib_test::traced(RIB_TRACE_SYNC, k_tp_db_converge).size();
    rib_server_set_ha_role(ROLE_ACTIVE);  // the standby waits 180 s
    // A table made in a known role starts its start-up at once, with the
    // first period; the next one is shorter.
    ASSERT_EQ(rib_server_create_db(6, 2, 1, 0, "blue", "blue", 0, 1, 1), 0u);
    with_table(
        [](rib_db_t *db) {
            EXPECT_EQ(db->num_protos_outsync, 1);
            EXPECT_TRUE(rib_timer_running(db->startup_timer));
            EXPECT_EQ(rib_db_startup_period(db), 30u);  // later start-ups wait less
            // Beginning again while the timer runs counts no second start-up.
            rib_db_init_startup_timer(db);
            EXPECT_EQ(db->num_protos_outsync, 1);
            // A producer goes out of sync during the start-up.
            rib_server_db_proto_outsync(db);
            // Marker injection is refused before convergence.
            rib_db_inject_converge_marker(db);
            EXPECT_EQ(markers(db), 0u);
        },
        6);
    // The start-up ends (timer kind 6): one producer still out of sync.
    rib_db_end_startup_timer(6);
    with_table(
        [&](rib_db_t *db) {
            EXPECT_EQ(db->initial_converge, 0u);
            EXPECT_EQ(rib_db_data()->num_converged, before);
            rib_server_db_proto_insync(db);
            EXPECT_EQ(db->initial_converge, 1u);
            EXPECT_EQ(markers(db), 1u);
            EXPECT_EQ(rib_db_data()->num_converged, before + 1);
            // Later out-of-sync periods do not converge it again.
            rib_server_db_proto_outsync(db);
            rib_server_db_proto_insync(db);
            EXPECT_EQ(markers(db), 1u);
            EXPECT_EQ(rib_db_data()->num_converged, before + 1);
            db->converge_marker_requests = 1;
            // Table start-up at a role change leaves a converged table alone.
        },
        6);
    rib_server_db_startup();
    with_table(
        [](rib_db_t *db) {
            EXPECT_EQ(db->initial_converge, 1u);
            EXPECT_EQ(db->num_protos_outsync, 0);
        },
        6);
    // A role change owes one more marker to tables that asked for it.
    EXPECT_EQ(rib_server_db_inject_converge_marker_all_table(), 0u);
    EXPECT_EQ(rib_server_db_inject_converge_marker_all_table(), 0u);
    with_table([](rib_db_t *db) { EXPECT_EQ(markers(db), 2u); }, 6);
    // The table's steps as the trace tells them: out of sync with the
    // start-up, in sync, converged with its marker and counted, out of sync
    // and back once more, the marker the role change owed.
    std::vector<uint64_t> events, counted;
    auto all = rib_test::traced(RIB_TRACE_SYNC, k_tp_db_converge);
    for (size_t i = traced; i < all.size(); i++)
        if (all[i].size() == 3 && all[i][0] == 6) {
            events.push_back(all[i][1]);
            if (all[i][1] == RIB_DB_CONV_COUNTED)
                counted.push_back(all[i][2]);
        }
    EXPECT_EQ(events, (std::vector<uint64_t>{RIB_DB_CONV_OUTSYNC, RIB_DB_CONV_INSYNC, RIB_DB_CONV_INITIAL,
                                             RIB_DB_CONV_MARKER, RIB_DB_CONV_COUNTED, RIB_DB_CONV_OUTSYNC,
                                             RIB_DB_CONV_INSYNC, RIB_DB_CONV_MARKER}));
    EXPECT_EQ(counted, (std::vector<uint64_t>{before + 1}));
}

// A producer whose converge named an older next-hop version than the
// table's is told of at the convergence check; the table converges all the
// same.
TEST_F(RibDbConverge, ProtocolsBehindTheNextHopVersionAreToldNotWaitedFor)
{
    rib_server_set_ha_role(ROLE_ACTIVE);
    struct Hook {
        decltype(rib_db_hooks.nh_notify_version) saved = rib_db_hooks.nh_notify_version;
        ~Hook() { rib_db_hooks.nh_notify_version = saved; }
    } hook;
    rib_db_hooks.nh_notify_version = [](const rib_db_t *) -> uint32_t { return 5; };
    static std::string lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) { lines += l + std::string("\n"); });
    rib_debug_set(RIB_DEBUG_SYNC, true);
    ASSERT_EQ(rib_server_create_db(7, 2, 1, 0, "green", "green", 0, 1, 1), 0u);
    with_table(
        [](rib_db_t *db) {
            struct {
                const char *name;
                bool converged;
                uint32_t version;
            } protos[] = {{"bgp", true, 2}, {"ospf", true, 5}, {"isis", false, 0}};
            for (const auto &p : protos) {
                rib_proto_t *proto = nullptr;
                ASSERT_EQ(rib_proto_lookup(&db->protos, rib_proto_create(&db->protos, p.name, "1", 7), &proto), 0u);
                proto->flags |= p.converged ? RIB_PROTO_FLAG_CONVERGED : 0;
                proto->converge_version = p.version;
            }
        },
        7);
    rib_db_end_startup_timer(7);
    rib_debug_set(RIB_DEBUG_SYNC, false);
    rib_debug_sink_set(nullptr);
    with_table([](rib_db_t *db) { EXPECT_EQ(db->initial_converge, 1u); }, 7);
    EXPECT_NE(lines.find("Proto bgp 1 sync ver not ok, proto sync ver 2 nh db ver 5"), std::string::npos) << lines;
    // Each pass of the check tells it (the quarantine's re-evaluation passes
    // again); a protocol at the table's version, or without a converge, never.
    EXPECT_EQ(rib_test::count_of(lines, "sync ver not ok"), rib_test::count_of(lines, "Proto bgp 1 sync ver")) << lines;
}

// The default table's initial convergence sweeps the SID manager's opcode
// database; another table's does not.
TEST_F(RibDbConverge, DefaultTableConvergenceSweepsTheOpcodes)
{
    rib_server_set_ha_role(ROLE_ACTIVE);
    struct Hook {
        decltype(rib_db_hooks.welk_is_default_tableid) saved = rib_db_hooks.welk_is_default_tableid;
        ~Hook() { rib_db_hooks.welk_is_default_tableid = saved; }
    } hook;
    rib_db_hooks.welk_is_default_tableid = [](uint32_t t) { return t == 8; };
    for (uint32_t t : {8u, 9u}) {
        const uint32_t before = sidmgr_standin_srv6_get()->opcode_sweeps;
        ASSERT_EQ(rib_server_create_db(t, 2, 1, 0, "v", "v", 0, 1, 1), 0u);
        rib_db_end_startup_timer(t);
        with_table([](rib_db_t *db) { EXPECT_EQ(db->initial_converge, 1u); }, t);
        EXPECT_EQ(sidmgr_standin_srv6_get()->opcode_sweeps - before, t == 8 ? 1u : 0u) << std::hex << t;
    }
}

// On the standby a table's later start-ups wait 180 s.
TEST_F(RibDbConverge, StandbyTableWaitsLongerAfterItsFirstStartup)
{
    rib_server_set_ha_role(ROLE_STANDBY);
    ASSERT_EQ(rib_server_create_db(7, 2, 1, 0, "green", "green", 0, 1, 1), 0u);
    with_table(
        [](rib_db_t *db) {
            EXPECT_TRUE(rib_timer_running(db->startup_timer));
            EXPECT_EQ(rib_db_startup_period(db), 180u);
        },
        7);
    rib_server_set_ha_role(ROLE_ACTIVE);
}

TEST_F(RibDbConverge, ForwardReferenceOfTheDefaultTableDoesNotConverge)
{
    rib_db_t *db;
    ASSERT_EQ(rib_db_create_db_fwd_ref_wrlookup(0xE0800009u, &db), 0u);
    free(db->ident.vrf_name);
    db->ident.vrf_name = strdup("default");
    rib_server_db_check_convergence(db);
    EXPECT_EQ(db->initial_converge, 0u);
    rib_db_release(db, "t");
}

// The default table made for real after it was a forward reference gets a
// start-up of its own: as a forward reference it could not converge.
TEST_F(RibDbConverge, DefaultTableMadeForRealStartsItsStartup)
{
    rib_db_t *db;
    ASSERT_EQ(rib_db_create_db_fwd_ref_wrlookup(0xE0800009u, &db), 0u);
    free(db->ident.vrf_name);
    db->ident.vrf_name = strdup("default");
    if (rib_timer_stop_if_running(db->startup_timer))
        rib_db_end_startup_mode(db);  // a start-up begun at creation has ended
    EXPECT_EQ(db->num_protos_outsync, 0);
    EXPECT_EQ(db->initial_converge, 0u);
    rib_db_release(db, "t");
    ASSERT_EQ(rib_server_create_db(0xE0800009u, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
    with_table(
        [](rib_db_t *db) {
            EXPECT_TRUE(rib_timer_running(db->startup_timer));
            EXPECT_EQ(db->num_protos_outsync, 1);
        },
        0xE0800009u);
}

TEST_F(RibDbConverge, GridStandbyMarkingSkipsQueuesWithRouteHeads)
{
    rib_dtl_link_t head_link{}, marker_link{};
    rib_dtl_set_kind(&head_link, 0);
    rib_dtl_set_kind(&marker_link, RIB_DTL_CONVERGE_MARKER);
    with_table([&](rib_db_t *db) {
        rib_server_dtl_insert_tail(&db->changeq[3], &head_link);
        rib_server_dtl_insert_tail(&db->changeq[7], &marker_link);
    });
    ASSERT_EQ(rib_server_db_mark_grid_standby_outsync_all_table(), 0u);
    with_table([&](rib_db_t *db) {
        for (int q = 0; q < RIB_DB_NUM_CHANGEQ; q++)
            EXPECT_EQ(db->grid_standby_outsync[q], q == 3 ? 0 : 1) << q;
        EXPECT_EQ(db->grid_standby_outsync[RIB_DB_NUM_CHANGEQ], 0);
        rib_server_dtl_remove_middle(&db->changeq[3], &head_link);
        rib_server_dtl_remove_middle(&db->changeq[7], &marker_link);
    });
}

TEST_F(RibDbConverge, CheckpointClearAnswersTheLookup)
{
    EXPECT_EQ(rib_server_db_clear_chkpt(5), 0u);
    EXPECT_EQ(rib_server_db_clear_chkpt(0x77), 0x42D29800u);
}

TEST_F(RibDbConverge, ConvergeStatistics)
{
    with_table([](rib_db_t *db) {
        rib_protoid_td id = rib_proto_create(&db->protos, "bgp", "1", 5);
        rib_proto_t *proto = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db->protos, id, &proto), 0u);
        rib_client_proto_t cp{};
        cp.protoid = id;
        cp.tableid = 5;
        // A version beyond the table's next-hop version is refused and
        // counted; an accepted one is counted too.
        EXPECT_EQ(rib_server_client_proto_converge(db, proto, &cp, 1, 9), RIB_ERR_INVALID_ARG);
        EXPECT_EQ(rib_server_client_proto_converge(db, proto, &cp, 1, 0), 0u);
        EXPECT_EQ(rib_server_client_proto_update_complete(db, &cp, proto), 0u);
        ASSERT_NE(cp.stats.batch_converge, nullptr);
        EXPECT_GT(cp.stats.batch_converge->last_converge_msg, 0u);
        EXPECT_EQ(cp.stats.batch_converge->total_converge, 2u);
        EXPECT_EQ(cp.stats.batch_converge->bad_args, 1u);
        EXPECT_EQ(cp.stats.batch_converge->success, 1u);
        EXPECT_EQ(cp.stats.batch_converge->insync, 0u);
        rib_stats_client_proto_delete(&cp.stats);
    });
}

// The start-up period from the environment: 1..3600 seconds, anything else
// keeps the defaults (0).
TEST(RibStartupPeriodText, OnlyWholeSecondsInRangeAreTaken)
{
    const struct {
        const char *text;
        uint64_t secs;
    } cases[] = {{"1", 1},  {"3600", 3600}, {"30", 30}, {"0", 0},   {"3601", 0}, {"-5", 0},
                 {"+5", 0}, {"12x", 0},     {"", 0},    {"abc", 0}, {nullptr, 0}, {"99999999999999999999", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(rib_db_startup_period_parse(c.text), c.secs) << (c.text ? c.text : "(unset)");
}

// Every table converged: a standby or an upgrade's secondary marks the
// state sync done (the secondary also meets milestone 1); more converged
// tables than tables is logged while the sync is not done.
TEST(RibDbConvergedCount, StateSyncDoneOnAMirrorOnly)
{
    const uint32_t ha = rib_server_get_ha_role();
    struct {
        const char *what;
        uint32_t ha, issu, dbs, converged;
        uint32_t all_after, sync_after, milestone1;
        bool unexpected;
    } cases[] = {
        {"active", ROLE_ACTIVE, RIB_ISSU_ROLE_UNKNOWN, 2, 2, 1, 0, 0, false},
        {"not yet", ROLE_STANDBY, RIB_ISSU_ROLE_UNKNOWN, 2, 1, 0, 0, 0, false},
        {"standby", ROLE_STANDBY, RIB_ISSU_ROLE_UNKNOWN, 2, 2, 1, 1, 0, false},
        {"upgrade secondary", ROLE_ACTIVE, RIB_ISSU_ROLE_SECONDARY, 2, 2, 1, 1, 1, false},
        {"more converged than tables", ROLE_STANDBY, RIB_ISSU_ROLE_UNKNOWN, 2, 3, 0, 0, 0, true},
    };
    for (const auto &c : cases) {
        rib_server_issu_reset_for_test();
        rib_server_state_sync_done_set(0);
        ASSERT_EQ(rib_server_set_ha_role(c.ha), 0);
        rib_server_set_issu_role(c.issu);
        rib_db_data_t data{};
        data.num_dbs = c.dbs;
        data.num_converged = c.converged;
        const size_t logged = rib_test::count_of(tessa_test::read_file(kelvo_syslog_path()),
                                                 "Number of DBs converged (3) > Number of DBs (2)");
        rib_db_converged_count_check(&data, 5, 1);
        EXPECT_EQ(data.all_converged, c.all_after) << c.what;
        EXPECT_EQ(rib_server_state_sync_done_get(), c.sync_after) << c.what;
        EXPECT_EQ((rib_server_issu_milestones() >> 1) & 1u, c.milestone1) << c.what;
        EXPECT_EQ(rib_test::count_of(tessa_test::read_file(kelvo_syslog_path()),
                                     "Number of DBs converged (3) > Number of DBs (2)") > logged,
                  c.unexpected)
            << c.what;
    }
    rib_server_state_sync_done_set(0);
    rib_server_issu_reset_for_test();
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
    if (ha == ROLE_ACTIVE || ha == ROLE_STANDBY)
        rib_server_set_ha_role(ha);
}

// Upgrade roles and milestones of the next-hop side: the interface
// manager's report that an upgrade's handle mapping is complete is
// milestone 2 of a secondary, and only of a secondary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "event_mgr.h"
#include "issu_lib.h"
#include "kelvo.h"
#include "procmgr.h"
#include "rib_core_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_role.h"
#include "rib_server_nhid_unres_db.h"
#include "tessa_test.h"

namespace {
TEST(RibNhIssu, MappingCompleteIsMilestoneTwoOfASecondary)
{
    EXPECT_STREQ(rib_server_issu_milestone_name(2), "IFH In Sync");
    rib_server_issu_milestone_met(2);
    // Milestone n is bit 1 << n of the mask, so milestone 2 shows up as 4. With the role still
    // unknown the call must leave that bit clear.
    EXPECT_EQ(rib_server_issu_milestones() & 4u, 0u) << "role not known";

    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    std::ofstream(root.host("/etc/imc/interfaces")) << "7 GigabitEthernet0/0/0/7\n";
    // The map entry is in place before the connection, but its .done marker is held back until
    // later, so the test can look at the state in between, when a handle is mapped and the mapping
    // is not yet complete.
    std::ofstream(root.host("/etc/imc/issu_map")) << "7 0x1007\n";
    // The role has to be set before the manager reports completion, because a milestone met under
    // any other role is not recorded.
    rib_server_set_issu_role(RIB_ISSU_ROLE_SECONDARY);
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    // Events are dispatched on a thread of their own because the test thread blocks in its waits.
    // The loop goes round again on EINTR and ends on any other event_block failure.
    std::thread loop([evm] {
        event_context_t ctx = {};
        ctx.evm = evm;
        while (event_block(&ctx) == 0 || errno == EINTR)
            if (ctx.kind != EVENT_KIND_NONE)
                vesk_event_dispatch(&ctx);
    });
    ASSERT_EQ(rib_nhid_imc_connect(evm, nullptr), 0u);
    EXPECT_FALSE(rib_imc_ifh_in_sync()) << "mapping not complete";
    EXPECT_EQ(rib_server_issu_milestones() & 4u, 0u);
    std::ofstream(root.host("/etc/imc/issu_map.done")) << "";
    // Both waits poll, since the marker is noticed on the loop thread. The milestone gets a wait
    // of its own because the sync flag turning true does not show that the milestone has been
    // recorded yet.
    EXPECT_TRUE(tessa_test::wait_for([] { return rib_imc_ifh_in_sync(); }));
    EXPECT_TRUE(tessa_test::wait_for([] { return (rib_server_issu_milestones() & 4u) != 0; }));
    EXPECT_EQ(rib_server_issu_milestones() & ~4u, 0u) << "only milestone 2";
    // The order matters: disconnect, stop the manager, join the thread, and only then destroy. The
    // loop thread uses the manager until the join returns, so destroying it earlier would pull it
    // from under event_block.
    rib_nhid_imc_disconnect_for_test();
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
    // The role is process-wide, so it goes back to unknown for the tests that run after this one
    // in the same process.
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
}
// The process manager's upgrade notice sets the role and hands it on;
// other notices and roles outside 1 to 3 change nothing.
uint32_t g_heard;
TEST(RibNhIssu, UpgradeNoticeSetsTheRole)
{
    // The listener is a lambda without captures, so what it hears has to land in a variable at
    // namespace scope.
    g_heard = 0;
    rib_server_issu_role_listener_set([](uint32_t role) { g_heard = role; });
    // The rows depend on their order, as nothing resets the role between them. The role 4 row
    // expects primary only because the row before it set primary, and the first four rows expect
    // unknown because no valid notice has come yet.
    struct {
        const char *what;
        uint32_t code, subkind, role;
        int rc;
        uint32_t want;
    } cases[] = {
        {"a notice without a role", RIB_ISSU_NOTICE_CODE, RIB_ISSU_NOTICE_ROLE, 1, -1, RIB_ISSU_ROLE_UNKNOWN},
        {"another sub-kind", RIB_ISSU_NOTICE_CODE_ROLE, 6, 1, -1, RIB_ISSU_ROLE_UNKNOWN},
        {"another code", 0x237D3800u, RIB_ISSU_NOTICE_ROLE, 1, -1, RIB_ISSU_ROLE_UNKNOWN},
        {"role 0", RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 0, -1, RIB_ISSU_ROLE_UNKNOWN},
        {"primary", RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 1, 0, RIB_ISSU_ROLE_PRIMARY},
        {"role 4 keeps primary", RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 4, -1, RIB_ISSU_ROLE_PRIMARY},
        {"secondary", RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 2, 0, RIB_ISSU_ROLE_SECONDARY},
        {"role 3", RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 3, 0, 3},
    };
    // Static storage lets the sink lambda append to the string without a capture.
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_ERRORS, true);
    for (const auto &c : cases) {
        lines.clear();
        EXPECT_EQ(rib_server_issu_role_notify(c.code, c.subkind, c.role), c.rc) << c.what;
        // The line must appear for role 4 and for no other row. Its closing 1 is the primary role
        // left by the previous row, so the message has to be built before anything overwrites the
        // current role.
        EXPECT_EQ(lines.find("ERROR: new issu role is invalid: 4, current issu role is: 1") != std::string::npos,
                  c.role == 4)
            << c.what;
        EXPECT_EQ(rib_server_get_issu_role(), c.want) << c.what;
        // A refused notice must not reach the listener. For role 4 the value heard stays 1 from
        // the primary row, so passing the refused role on would show up here as 4.
        EXPECT_EQ(g_heard, c.want == RIB_ISSU_ROLE_UNKNOWN ? 0u : c.want) << c.what;
        EXPECT_EQ(rib_server_is_issu_role_primary(), c.want == RIB_ISSU_ROLE_PRIMARY) << c.what;
    }
    rib_debug_set(RIB_DEBUG_ERRORS, false);
    rib_debug_sink_set(nullptr);
    rib_server_issu_role_listener_set(nullptr);
    rib_server_issu_reset_for_test();
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
}

// A secondary made primary on the active node drops its connection to the
// old primary; a failure to is logged and the role is taken all the same.
int g_destroys;
TEST(RibNhIssu, SecondaryMadePrimaryDropsItsMirrorConnection)
{
    // The hook table and the HA role are shared by the whole process, so both are saved here and
    // put back at the end.
    auto saved = rib_core_hooks.slave_conn_destroy;
    const uint32_t ha = rib_server_get_ha_role();
    // The hook reports an error each time, so a row that expects a destroy also covers the failure
    // path: one log line, and the new role still taken.
    rib_core_hooks.slave_conn_destroy = [] {
        g_destroys++;
        return (zumet)RIB_ERR_INVALID_ARG;
    };
    const std::string text = "Rib slave conn(to prev ISSU primary) not deleted";
    auto logged = [&] { return tessa_test::read_file(kelvo_syslog_path()).find(text) != std::string::npos; };
    // What counts is leaving the secondary role on the active node, whatever the new role:
    // secondary to role 3 expects one destroy just as secondary to primary does. Staying
    // secondary, or changing on the standby node, expects none.
    struct {
        const char *what;
        uint32_t from, to, ha;
        int destroys;
    } cases[] = {
        {"primary made primary", RIB_ISSU_ROLE_PRIMARY, RIB_ISSU_ROLE_PRIMARY, ROLE_ACTIVE, 0},
        {"secondary on the standby node", RIB_ISSU_ROLE_SECONDARY, RIB_ISSU_ROLE_PRIMARY, ROLE_STANDBY, 0},
        {"secondary made secondary", RIB_ISSU_ROLE_SECONDARY, RIB_ISSU_ROLE_SECONDARY, ROLE_ACTIVE, 0},
        {"secondary made role 3", RIB_ISSU_ROLE_SECONDARY, 3, ROLE_ACTIVE, 1},
        {"secondary made primary", RIB_ISSU_ROLE_SECONDARY, RIB_ISSU_ROLE_PRIMARY, ROLE_ACTIVE, 1},
    };
    // The syslog text stays in the file once written, so the expectation is cumulative. The three
    // rows without a destroy come first, which lets them check that the text is absent.
    bool failed_once = false;
    for (const auto &c : cases) {
        g_destroys = 0;
        // The starting role is set directly and the HA role before the notice, so that only the
        // notice makes the transition being counted.
        rib_server_set_issu_role(c.from);
        ASSERT_EQ(rib_server_set_ha_role(c.ha), 0);
        EXPECT_EQ(rib_server_issu_role_notify(RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, c.to), 0) << c.what;
        EXPECT_EQ(g_destroys, c.destroys) << c.what;
        EXPECT_EQ(rib_server_get_issu_role(), c.to) << c.what;
        failed_once = failed_once || c.destroys > 0;
        EXPECT_EQ(logged(), failed_once) << c.what;
    }
    rib_core_hooks.slave_conn_destroy = saved;
    // The HA role is put back only if it was one of these two; any other saved value is left
    // alone.
    if (ha == ROLE_ACTIVE || ha == ROLE_STANDBY)
        rib_server_set_ha_role(ha);
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
}

// Role 2 starts the upgrade library on the stored event manager, names and
// starts the four milestones and reports at once those reached already;
// the rest are met later, and the library is ready when all are.
int g_slave_ctx;
// These variables feed the readiness hooks, which have no captures and so read them when the
// server asks at library start.
bool g_feid_ready, g_ifh_sync;
int g_tables_empty;
TEST(RibNhIssu, SecondaryStartsItsMilestonesAndReportsThoseReached)
{
    auto saved = rib_core_hooks;
    // met_at_start is a mask by milestone index: the encap-id service is index 0, the handle sync
    // index 2 and the tables index 3. The third row thus expects 4 | 8 = 12. Index 1 has no hook
    // here and is not met at start in any row.
    struct {
        const char *what;
        bool feid, ifh;
        int empty;
        uint32_t met_at_start;
    } cases[] = {
        {"nothing reached", false, false, 0, 0},
        {"encap-id service ready", true, false, 0, 1u},
        {"handles in sync, tables complete", false, true, 1, 4u | 8u},
        {"all three", true, true, 1, 1u | 4u | 8u},
    };
    // The address of this int serves as the event manager handle; no loop runs on it.
    int dummy_evm = 0;
    for (const auto &c : cases) {
        // Each row starts from a fresh library and server state. The manager must be stored and
        // the hooks set before the notice, since the notice itself starts the library and asks the
        // hooks.
        issu_lib_reset();
        rib_server_issu_reset_for_test();
        rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
        rib_server_issu_evm_set(&dummy_evm);
        g_feid_ready = c.feid;
        g_ifh_sync = c.ifh;
        g_tables_empty = c.empty;
        g_slave_ctx = 0;
        rib_core_hooks.feid_init_ready = [] { return g_feid_ready; };
        rib_core_hooks.imc_ifh_in_sync = [] { return g_ifh_sync; };
        rib_core_hooks.chkpt_all_tables_empty = [] { return g_tables_empty; };
        rib_core_hooks.slave_context_init = [] {
            g_slave_ctx++;
            return (zumet)0;
        };
        ASSERT_EQ(rib_server_issu_role_notify(RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 2), 0) << c.what;
        issu_lib_t *lib = rib_server_issu_lib();
        ASSERT_NE(lib, nullptr) << c.what;
        issu_lib_t *same = nullptr;
        // Initialising again with the same manager and name hands back the handle already in use,
        // which shows which name the server registered under.
        ASSERT_EQ(issu_lib_init(&dummy_evm, "COPRIN", &same), 0u);
        EXPECT_EQ(same, lib) << "the library's client is COPRIN";
        EXPECT_EQ(rib_server_issu_milestones(), c.met_at_start) << c.what;
        // The library's ids are not the server's indexes. Indexes 0 to 3 map to ids 512, 513, 514
        // and 2, so id 2 is index 3 (the tables), while the handle sync at index 2 has id 514.
        const uint32_t ids[4] = {512, 513, 514, 2};
        for (uint32_t i = 0; i < 4; i++) {
            EXPECT_TRUE(rib_server_issu_milestone_started(i)) << c.what << " " << i;
            // In the third row, with mask 12, ids 514 and 2 must be met while 512 and 513 are only
            // started.
            EXPECT_EQ(issu_lib_milestone_state(lib, ids[i]),
                      (c.met_at_start & (1u << i)) ? ISSU_MILESTONE_MET : ISSU_MILESTONE_STARTED)
                << c.what << " " << i;
        }
        EXPECT_EQ(g_slave_ctx, 1) << c.what;
        EXPECT_EQ(issu_lib_phase_deliver(lib, 5), 0u) << "phase callback registered: " << c.what;
        int ready = -1;
        // Readiness is checked before each meeting and must hold exactly when all four bits are
        // set. With nothing met at start the masks seen are 0, 1, 3 and 7, so it is never ready
        // inside the loop. With 13 at start, meeting index 1 completes 15 and the last two passes
        // see ready. Meeting a milestone twice must change nothing.
        for (uint32_t i = 0; i < 4; i++) {
            ASSERT_EQ(issu_lib_is_ready(lib, &ready), 0u);
            EXPECT_EQ(ready, rib_server_issu_milestones() == 15u) << c.what << " " << i;
            rib_server_issu_milestone_met(i);
        }
        ASSERT_EQ(issu_lib_is_ready(lib, &ready), 0u);
        EXPECT_EQ(ready, 1) << c.what;
        // Started at most once: a second role-2 notice starts nothing again.
        ASSERT_EQ(rib_server_issu_role_notify(RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 2), 0) << c.what;
        // Id 513 is index 1, which only the loop above met. Starting the milestones again would
        // show it as started instead of met.
        EXPECT_EQ(issu_lib_milestone_state(lib, 513), ISSU_MILESTONE_MET) << c.what;
    }
    // A primary starts and meets nothing.
    rib_server_issu_reset_for_test();
    ASSERT_EQ(rib_server_issu_role_notify(RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 1), 0);
    // Both calls are made directly, so the role check inside start and met is tested, not just the
    // notice path.
    rib_server_issu_milestone_start(1);
    rib_server_issu_milestone_met(1);
    EXPECT_FALSE(rib_server_issu_milestone_started(1));
    EXPECT_EQ(rib_server_issu_milestones(), 0u);
    // The whole table was saved, so one assignment undoes all four hooks.
    rib_core_hooks = saved;
    rib_server_issu_reset_for_test();
    issu_lib_reset();
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
}

// Only a secondary acts on a phase, only on the abort phase, and collects
// the debug log once per process; a primary's phase is an error line.
std::vector<std::string> g_lines;
TEST(RibNhIssu, AbortPhaseCollectsTheDebugLogOnceOnASecondary)
{
    tessa_test::TempRoot root;
    issu_lib_reset();
    // The reset stands before the loop and not inside it: the fourth row expects no log because
    // the third has already used up the one collection.
    rib_server_issu_reset_for_test();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { g_lines.push_back(line); });
    rib_debug_set(RIB_DEBUG_ERRORS, true);
    const std::string log = root.host("/var/log/issu/coprin6.0x0");
    // The text is searched for inside the line, so anything the sink's line carries around it does
    // not matter. The closing 1 is the primary role of the first row.
    const std::string refused = "ERROR: Received issu phase notificationwhen issu role is not secondary!Current ISSU role = 1";
    struct {
        const char *what;
        uint32_t role, phase;
        bool error_line, collected;
    } cases[] = {
        {"abort on a primary", RIB_ISSU_ROLE_PRIMARY, 32, true, false},
        {"another phase on a secondary", RIB_ISSU_ROLE_SECONDARY, 5, false, false},
        {"abort on a secondary", RIB_ISSU_ROLE_SECONDARY, 32, false, true},
        {"a second abort collects nothing more", RIB_ISSU_ROLE_SECONDARY, 32, false, false},
    };
    for (const auto &c : cases) {
        g_lines.clear();
        // The file is removed before each row, so finding it afterwards proves that this row wrote
        // it. Without this the fourth row would find the third row's log. A missing file only
        // makes unlink fail, which is harmless here.
        unlink(log.c_str());
        rib_server_set_issu_role(c.role);
        rib_server_issu_phase_notify(c.phase);
        bool saw = false;
        for (const auto &l : g_lines)
            saw = saw || l.find(refused) != std::string::npos;
        EXPECT_EQ(saw, c.error_line) << c.what;
        EXPECT_EQ(access(log.c_str(), F_OK) == 0, c.collected) << c.what;
        if (c.collected)
            EXPECT_EQ(tessa_test::read_file(log), "rib_issu_debug_script_v6\n") << c.what;
    }
    rib_debug_set(RIB_DEBUG_ERRORS, false);
    rib_debug_sink_set(nullptr);
    rib_server_issu_reset_for_test();
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
}

// An upgrade primary's channel takes the saved attributes with the
// primary's version words; a manager without a channel refuses them, the
// failure goes to syslog and the saved record stays as it was.
TEST(RibNhIssu, PrimaryChannelTakesThePrimaryVersionWords)
{
    tessa_test::TempRoot root;
    uint8_t attr[RIB_ISSU_CHAN_ATTR_LEN] = {}, got[RIB_ISSU_CHAN_ATTR_LEN] = {};
    const uint32_t two = 2;
    // Byte offset 16 is word 4 of the record, the one read back as w[4] below. Copying with memcpy
    // avoids writing a 32-bit value through a byte pointer.
    memcpy(attr + 16, &two, 4);
    int chan = -1;
    event_mgr_t *evm = event_manager_create_xversion(0x10, "/dev/test/rib_issu_chan", 55, attr, &chan);
    ASSERT_NE(evm, nullptr);
    event_mgr_t *bare = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(bare, nullptr);

    // Saving stores the attributes together with the manager they are for; the update takes no
    // arguments and works on what was saved last. The manager without a channel goes first, to
    // provoke the failure with error 2, ENOENT.
    rib_server_issu_chan_save(bare, attr);
    EXPECT_EQ(rib_server_issu_chan_update(), -1);
    EXPECT_NE(tessa_test::read_file(kelvo_syslog_path()).find("msg chan update failed (2) No such file or directory"),
              std::string::npos);

    // This save replaces the manager from the failed attempt, so the next update goes to the one
    // that has a channel.
    rib_server_issu_chan_save(evm, attr);
    EXPECT_EQ(rib_server_issu_chan_update(), 0);
    ASSERT_EQ(event_manager_chan_attr(evm, got), 0);
    // Fourteen words are 56 bytes, which reaches w[13], the last word checked. The copy is bounded
    // by this array, so the attribute record must be at least that long.
    uint32_t w[14];
    memcpy(w, got, sizeof w);
    EXPECT_EQ(w[2], 1u);
    EXPECT_EQ(w[3], 1u);
    EXPECT_EQ(w[4], 2u);
    // The OR is zero only if each of the four words is zero, so one check covers them all.
    EXPECT_EQ(w[0] | w[1] | w[5] | w[13], 0u);
    event_manager_destroy(bare);
    event_manager_destroy(evm);
}

// A node name the platform does not list has no node id: the abort's
// collection says so and creates nothing.
TEST(RibNhIssu, AbortWithoutANodeIdSaysSo)
{
    tessa_test::TempRoot root;
    // The debug log is collected once per process, so an abort handled in an earlier test must not
    // use up the attempt made here.
    rib_server_issu_reset_for_test();
    const char *saved = getenv("TESSA_NODE_NAME");
    // The value is copied because setenv may invalidate the pointer getenv returned. After that,
    // saved serves only to tell whether the variable was set at all.
    std::string keep = saved ? saved : "";
    setenv("TESSA_NODE_NAME", "9/RP9/CPU9", 1);
    // The abort phase, 32, is acted on only by a secondary; under another role the node id would
    // not be looked up.
    rib_server_set_issu_role(RIB_ISSU_ROLE_SECONDARY);
    rib_server_issu_phase_notify(32);
    // A variable that was absent is removed again, since leaving it set to an empty string would
    // be a different state for later tests.
    if (saved)
        setenv("TESSA_NODE_NAME", keep.c_str(), 1);
    else
        unsetenv("TESSA_NODE_NAME");
    EXPECT_NE(tessa_test::read_file(kelvo_syslog_path()).find("rib_issu_debug_invoke_on_abort  Can not get my nodeid"),
              std::string::npos);
    rib_server_issu_reset_for_test();
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
}

// The process manager's upgrade notices reach the role through the
// server's registration: ready, registered for its own notices, and a new
// primary on the active node publishes the two services the notice names.
std::string g_services;
TEST(RibNhIssu, ProcessManagerNoticesReachTheRole)
{
    auto saved = rib_core_hooks;
    const uint32_t ha = rib_server_get_ha_role();
    issu_lib_reset();
    rib_server_issu_reset_for_test();
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
    rib_core_hooks.slave_context_init = [] { return (zumet)0; };
    rib_core_hooks.slave_conn_destroy = [] { return (zumet)0; };
    g_services.clear();
    rib_server_issu_primary_fn_set([](const char *a, const char *b) { g_services = std::string(a) + "," + b; });
    int dummy_evm = 0;
    // Registration gets the manager and the test never stores one itself, so the milestone check
    // below shows that registering stored it for the library.
    ASSERT_EQ(rib_server_procmgr_register(reinterpret_cast<event_mgr_t *>(&dummy_evm)), 0u);
    EXPECT_EQ(procmgr_proc_state(getpid()), 2u) << "ready";
    // The notice is zeroed first, so fields not set here are 0. Every notice carries both service
    // names, which leaves it to the role and the HA role whether they are published.
    auto notice = [](uint32_t code, uint32_t subkind, uint32_t role) {
        procmgr_notice_t n{};
        n.code = code;
        n.subkind = subkind;
        n.value = role;
        snprintf(n.service[0], sizeof n.service[0], "/dev/ip/svc_a");
        snprintf(n.service[1], sizeof n.service[1], "/dev/ip/svc_b");
        return procmgr_deliver(7, getpid(), &n);
    };
    // The 1 returned says that the notice was delivered, not that the role was accepted: here it
    // is 1 although the role stays unknown.
    EXPECT_EQ(notice(RIB_ISSU_NOTICE_CODE, 7, 2), 1u);
    EXPECT_EQ(rib_server_get_issu_role(), RIB_ISSU_ROLE_UNKNOWN) << "a notice without a role";
    EXPECT_EQ(notice(RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 2), 1u);
    EXPECT_TRUE(rib_server_is_issu_role_secondary());
    EXPECT_TRUE(rib_server_issu_milestone_started(0)) << "the library started on the registration's manager";
    // Going to standby before the primary notice separates two effects: the role changes on either
    // node, but the services are published only on the active one.
    ASSERT_EQ(rib_server_set_ha_role(ROLE_STANDBY), 0);
    EXPECT_EQ(notice(RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 1), 1u);
    EXPECT_TRUE(rib_server_is_issu_role_primary());
    EXPECT_EQ(g_services, "") << "not on the standby node";
    ASSERT_EQ(rib_server_set_ha_role(ROLE_ACTIVE), 0);
    // The role is already primary by now, so publishing hangs on the notice arriving on the active
    // node and not on the role changing.
    EXPECT_EQ(notice(RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, 1), 1u);
    EXPECT_EQ(g_services, "/dev/ip/svc_a,/dev/ip/svc_b");
    // No process is registered here under the next pid, so nothing is delivered and the count is
    // 0.
    EXPECT_EQ(procmgr_deliver(7, getpid() + 1, nullptr), 0u);
    // The registration, the service callback and the hooks all outlast the test unless undone, and
    // the callback writes to a variable of this file.
    rib_server_procmgr_unregister_for_test();
    rib_server_issu_primary_fn_set(nullptr);
    rib_core_hooks = saved;
    if (ha == ROLE_ACTIVE || ha == ROLE_STANDBY)
        rib_server_set_ha_role(ha);
    rib_server_issu_reset_for_test();
    issu_lib_reset();
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
}
}  // namespace

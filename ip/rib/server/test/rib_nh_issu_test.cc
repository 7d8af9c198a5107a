// Upgrade roles and milestones of the next-hop side: the interface
// manager's report that an upgrade's handle mapping is complete is
// milestone 2 of a secondary, and only of a secondary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "event_mgr.h"
#include "kelvo.h"
#include "rib_core_hooks.h"
#include "rib_errors.h"
#include "rib_role.h"
#include "rib_server_nhid_unres_db.h"
#include "tessa_test.h"

namespace {
TEST(RibNhIssu, MappingCompleteIsMilestoneTwoOfASecondary)
{
    EXPECT_STREQ(rib_server_issu_milestone_name(2), "IFH In Sync");
    rib_server_issu_milestone_met(2);
    EXPECT_EQ(rib_server_issu_milestones() & 4u, 0u) << "role not known";

    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    std::ofstream(root.host("/etc/imc/interfaces")) << "7 GigabitEthernet0/0/0/7\n";
    std::ofstream(root.host("/etc/imc/issu_map")) << "7 0x1007\n";
    rib_server_set_issu_role(RIB_ISSU_ROLE_SECONDARY);
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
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
    EXPECT_TRUE(tessa_test::wait_for([] { return rib_imc_ifh_in_sync(); }));
    EXPECT_TRUE(tessa_test::wait_for([] { return (rib_server_issu_milestones() & 4u) != 0; }));
    EXPECT_EQ(rib_server_issu_milestones() & ~4u, 0u) << "only milestone 2";
    rib_nhid_imc_disconnect_for_test();
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
}
// The process manager's upgrade notice sets the role and hands it on;
// other notices and roles outside 1 to 3 change nothing.
uint32_t g_heard;
TEST(RibNhIssu, UpgradeNoticeSetsTheRole)
{
    g_heard = 0;
    rib_server_issu_role_listener_set([](uint32_t role) { g_heard = role; });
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
    for (const auto &c : cases) {
        EXPECT_EQ(rib_server_issu_role_notify(c.code, c.subkind, c.role), c.rc) << c.what;
        EXPECT_EQ(rib_server_get_issu_role(), c.want) << c.what;
        EXPECT_EQ(g_heard, c.want == RIB_ISSU_ROLE_UNKNOWN ? 0u : c.want) << c.what;
        EXPECT_EQ(rib_server_is_issu_role_primary(), c.want == RIB_ISSU_ROLE_PRIMARY) << c.what;
    }
    rib_server_issu_role_listener_set(nullptr);
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
}

// A secondary made primary on the active node drops its connection to the
// old primary; a failure to is logged and the role is taken all the same.
int g_destroys;
TEST(RibNhIssu, SecondaryMadePrimaryDropsItsMirrorConnection)
{
    auto saved = rib_core_hooks.slave_conn_destroy;
    const uint32_t ha = rib_server_get_ha_role();
    rib_core_hooks.slave_conn_destroy = [] {
        g_destroys++;
        return (zumet)RIB_ERR_INVALID_ARG;
    };
    const std::string text = "Rib slave conn(to prev ISSU primary) not deleted";
    auto logged = [&] { return tessa_test::read_file(kelvo_syslog_path()).find(text) != std::string::npos; };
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
    bool failed_once = false;
    for (const auto &c : cases) {
        g_destroys = 0;
        rib_server_set_issu_role(c.from);
        ASSERT_EQ(rib_server_set_ha_role(c.ha), 0);
        EXPECT_EQ(rib_server_issu_role_notify(RIB_ISSU_NOTICE_CODE_ROLE, RIB_ISSU_NOTICE_ROLE, c.to), 0) << c.what;
        EXPECT_EQ(g_destroys, c.destroys) << c.what;
        EXPECT_EQ(rib_server_get_issu_role(), c.to) << c.what;
        failed_once = failed_once || c.destroys > 0;
        EXPECT_EQ(logged(), failed_once) << c.what;
    }
    rib_core_hooks.slave_conn_destroy = saved;
    if (ha == ROLE_ACTIVE || ha == ROLE_STANDBY)
        rib_server_set_ha_role(ha);
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
}
}  // namespace

// The SSH debug flags under "/debug/ssh/".
#include "ssh_debug.h"

#include <cstring>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tessa_test.h"

namespace {

TEST(SshDebug, TenFlagsRegisteredOnceByName)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(ssh_debug_init(nullptr), 0);
    const char *names[SSH_DEBUG_COUNT] = {"server", "client", "traffic", "kex",           "sftp",
                                          "sftpsvr", "scp",    "scpsvr",  "backup-server", "telemetry"};
    debug_item_t on;
    memset(&on, 0, sizeof(on));
    on.value_kind = DEBUG_VALUE_BOOL;
    for (int i = 0; i < SSH_DEBUG_COUNT; i++) {
        EXPECT_STREQ(debug_get_name(ssh_debug_arr[i].handle), names[i]);
        EXPECT_FALSE(SSH_DEBUG_ON(i));
        ASSERT_EQ(debug_set("/debug/ssh/", names[i], &on), 0u) << names[i];
        EXPECT_TRUE(SSH_DEBUG_ON(i)) << names[i];
        debug_unset("/debug/ssh/", names[i]);
        EXPECT_FALSE(SSH_DEBUG_ON(i));
    }
    // A second initialisation fails and registers nothing more.
    EXPECT_NE(ssh_debug_init(nullptr), 0);
}

// A flag whose initialisation fails ("scpsvr", its name already taken by
// another slot) ends the set-up there: the four before it are initialised,
// the six others not, nothing is registered and the result is 1. Run in a
// fresh process: the flag registry is the process's.
TEST(SshDebugDeathTest, AFailedFlagStopsTheRestAndRegistersNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tessa_test::TempRoot root;
            if (debug_init_event(&ssh_debug_arr[SSH_DEBUG_TELEMETRY], ssh_debug_arr, SSH_DEBUG_TELEMETRY, 7, "scpsvr",
                                 5) != 0)
                _exit(10);
            if (ssh_debug_init(nullptr) != 1)
                _exit(11);
            for (int i : {SSH_DEBUG_SERVER, SSH_DEBUG_CLIENT, SSH_DEBUG_TRAFFIC, SSH_DEBUG_KEX})
                if (!ssh_debug_arr[i].handle)
                    _exit(12);
            for (int i : {SSH_DEBUG_SFTP, SSH_DEBUG_SFTPSVR, SSH_DEBUG_SCP, SSH_DEBUG_SCPSVR, SSH_DEBUG_BACKUP_SERVER})
                if (ssh_debug_arr[i].handle)
                    _exit(13);
            debug_item_t on;
            memset(&on, 0, sizeof(on));
            on.value_kind = DEBUG_VALUE_BOOL;
            _exit(debug_set("/debug/ssh/", "server", &on) == 0 ? 14 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

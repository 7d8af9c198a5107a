// The SSH debug flags under "/debug/ssh/".
#include "ssh_debug.h"

#include <cstring>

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

}  // namespace

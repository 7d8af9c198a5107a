#include "sysmgr.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tessa_test.h"

namespace {

TEST(Sysmgr, SupervisorRestartsAndCountsUntilExiting)
{
    tessa_test::TempRoot root;
    std::string out;
    int st = tessa_test::run_capture({tessa_test::bin_path("sysmgr"), tessa_test::bin_path("sysmgr_test_child")}, &out);
    EXPECT_EQ(st, 7);
    EXPECT_EQ(tessa_test::read_file(root.host("/child.log")), "1\n2\n3\n");
    EXPECT_EQ(tessa_test::read_file(root.host("/var/run/sysmgr/sysmgr_test_child")), "3\n");
    EXPECT_EQ(tessa_test::run_capture({tessa_test::bin_path("sysmgr"), "relative"}, &out), 2);
}

TEST(Sysmgr, UnsupervisedCallsAnswerAsFirstStart)
{
    tessa_test::TempRoot root;
    unsetenv("TESSA_SYSMGR_FD");
    unsetenv("TESSA_SYSMGR_RESPAWN");
    uint32_t c = 0;
    EXPECT_EQ(sysmgr_get_respawn_count(&c), 0);
    EXPECT_EQ(c, 1u);
    int role = 0;
    EXPECT_EQ(sysmgr_get_proc_role(&role), 0);
    EXPECT_EQ(role, SYSMGR_ROLE_ACTIVE);
    setenv("TESSA_NODE_ROLE", "standby", 1);
    EXPECT_EQ(sysmgr_get_proc_role(&role), 0);
    EXPECT_EQ(role, SYSMGR_ROLE_STANDBY);
    unsetenv("TESSA_NODE_ROLE");
    EXPECT_EQ(sysmgr_proc_ready(), 0);
}

}  // namespace

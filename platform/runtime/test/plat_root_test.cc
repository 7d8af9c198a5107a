#include "plat_root.h"
#include "tessa_test.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>

TEST(PlatRoot, PathsResolveUnderTheRoot)
{
    tessa_test::TempRoot root;
    char out[PLAT_PATH_MAX];
    ASSERT_EQ(0, plat_path("/dev/ip/coprin6", out, sizeof(out)));
    EXPECT_EQ(root.path() + "/dev/ip/coprin6", out);

    struct Bad {
        const char *path;
        int err;
    } bad[] = {{"relative/x", EINVAL}, {"/a/../etc", EINVAL}, {"/..", EINVAL}, {"", EINVAL}};
    for (auto &b : bad) {
        errno = 0;
        EXPECT_EQ(-1, plat_path(b.path, out, sizeof(out))) << b.path;
        EXPECT_EQ(b.err, errno) << b.path;
    }
    // Dots inside a name are fine.
    EXPECT_EQ(0, plat_path("/a/..b/c..", out, sizeof(out)));
    char tiny[4];
    EXPECT_EQ(-1, plat_path("/dev/ip", tiny, sizeof(tiny)));
    EXPECT_EQ(ENAMETOOLONG, errno);
}

TEST(PlatRoot, FactsComeFromTheDescriptionFileWithDefaults)
{
    tessa_test::TempRoot root;
    plat_fact_reload();
    EXPECT_STREQ("dflt", plat_fact("router_type", "dflt"));
    ASSERT_EQ(0, plat_mkdirs((root.path() + "/etc").c_str(), 0755));
    std::ofstream(root.path() + "/etc/platform.conf") << "# comment\n router_type = zorvane \nnoequals\n";
    plat_fact_reload();
    EXPECT_STREQ("zorvane", plat_fact("router_type", "dflt"));
    EXPECT_STREQ("x", plat_fact("noequals", "x"));
}

TEST(PlatRoot, NumberFactsOutsideTheirRangeTakeTheDefault)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(0, plat_mkdirs((root.path() + "/etc").c_str(), 0755));
    std::ofstream(root.path() + "/etc/platform.conf")
        << "ok = 20\nlow = 0\nhigh = 3601\nword = 12s\nempty =\nhuge = 99999999999999999999\n";
    plat_fact_reload();
    EXPECT_EQ(20, plat_fact_range("ok", 1, 3600, 3600));
    for (const char *k : {"low", "high", "word", "empty", "huge", "absent"})
        EXPECT_EQ(3600, plat_fact_range(k, 1, 3600, 3600)) << k;
}

TEST(PlatRoot, NodeScopeFromEnvironment)
{
    setenv("TESSA_NODE_NAME", "0/RP1/CPU0", 1);
    setenv("TESSA_NODE_ID", "0x110", 1);
    EXPECT_STREQ("0/RP1/CPU0", plat_node_name());
    EXPECT_EQ(0x110u, plat_node_id());
    unsetenv("TESSA_NODE_NAME");
    unsetenv("TESSA_NODE_ID");
    EXPECT_STREQ("0/RP0/CPU0", plat_node_name());
}

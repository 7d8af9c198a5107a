// Tables of the SCP server's path functions, its group privilege and its
// record parsers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "plat_root.h"
#include "scp_path.h"
#include "scp_server.h"
#include "tessa_test.h"

TEST(ScpPath, Normalise)
{
    const char *cases[][2] = {
        {"/disk0/../pkg/file", "/pkg/file"}, {"/a/./b/", "/a/b"},     {"/../x", "/x"},     {"/..", "/"},
        {"/a/b/..", "/a"},                   {"//a//b", "/a/b"},      {"/disk0:/x", "/disk0:/x"},
        {"/a/b/../../..", "/"},              {"/tmp/./../etc", "/etc"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c[1], scp_normalize_path(c[0])) << c[0];
}

TEST(ScpPath, Unescape)
{
    const char *cases[][2] = {
        {"a\\$b", "a$b"}, {"a\\\\b", "a\\b"}, {"a\\;b\\#c\\\"d", "a;b#c\"d"}, {"a\\xb", "a\\xb"}, {"end\\", "end\\"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c[1], scp_unescape_path(c[0])) << c[0];
}

TEST(ScpPath, ParsePath)
{
    tessa_test::TempRoot root;
    plat_fact_reload();
    struct Case {
        const char *in;
        bool local;
        const char *user, *host, *file, *name;
    } cases[] = {
        {"/disk0:/x", true, "", "", "/disk0:/x", "x"},
        {"disk0:/d/x", true, "", "", "/disk0:/d/x", "x"},
        {"harddisk:/f", true, "", "", "/harddisk:/f", "f"},
        {":f", true, "", "", ":f", ":f"},
        {"dir/x:y", true, "", "", "dir/x:y", "x:y"},
        {"bob@host:/p/q", false, "bob", "host", "/p/q", "q"},
        {"bob@[fe80::1]:/p", false, "bob", "fe80::1", "/p", "p"},
        {"host:file", false, "", "host", "file", "file"},
    };
    for (const Case &c : cases) {
        scp_path r;
        ASSERT_EQ(0, parse_path(c.in, &r)) << c.in;
        EXPECT_EQ(c.local, r.local) << c.in;
        EXPECT_EQ(c.user, r.user) << c.in;
        EXPECT_EQ(c.host, r.host) << c.in;
        EXPECT_EQ(c.file, r.file) << c.in;
        EXPECT_EQ(c.name, r.name) << c.in;
    }
    scp_path r;
    EXPECT_EQ(0, parse_path(("/" + std::string(254, 'a')).c_str(), &r));
    EXPECT_EQ(-1, parse_path(("/" + std::string(255, 'a')).c_str(), &r));
    EXPECT_EQ(-1, parse_path(nullptr, &r));
}

TEST(ScpPath, LocalSplit)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(0, plat_mkdirs(root.host("/misc/disk1").c_str(), 0755));
    plat_fact_reload();
    unsetenv("PWD");
    struct Case {
        const char *in, *fs, *file;
    } cases[] = {
        {"/tmp/a/b", "/tmp", "a/b"},
        {"/disk0:/a", "/disk0:", "a"},
        {"/disk0://a", "/disk0:", "a"},
        {"/flash:/a", "/harddisk:", "a"},
        {"/misc/x", "/harddisk:", "misc/x"},
    };
    for (const Case &c : cases) {
        std::string fs, file;
        parse_local_path(c.in, &fs, &file);
        EXPECT_EQ(c.fs, fs) << c.in;
        EXPECT_EQ(c.file, file) << c.in;
    }
    setenv("PWD", "/disk0:/home", 1);
    std::string fs, file;
    parse_local_path("/rel", &fs, &file);
    EXPECT_EQ("/disk0:", fs);
    EXPECT_EQ("home/rel", file);
    unsetenv("PWD");
}

TEST(ScpPath, CheckAgainstTheAreas)
{
    tessa_test::TempRoot root;
    for (const char *d : {"/misc/disk0", "/tmp", "/pkg", "/install/instmgr_cache", "/net/node0_RP0_CPU0",
                          "/net/node0_RP0_CPU0/install/instmgr_cache", "/net/node0_RP0_CPU0/misc/config"})
        ASSERT_EQ(0, plat_mkdirs(root.host(d).c_str(), 0755));
    ASSERT_EQ(0, symlink(root.host("/pkg").c_str(), root.host("/tmp/l").c_str()));
    plat_fact_reload();
    struct Case {
        const char *path;
        int mode;
        int ok;
    } cases[] = {
        {"/disk0:/x", SCP_CHECK_WRITE, 1},
        {"/disk0:/x", SCP_CHECK_READ, 1},
        {"/pkg/bin/x", SCP_CHECK_WRITE, 0},
        {"/disk0/../pkg/file", SCP_CHECK_WRITE, 0},
        {"/tmpx/y", SCP_CHECK_WRITE, 1},  // a plain prefix, as the areas are listed
        {"/tmp/l/x", SCP_CHECK_WRITE, 0},  // through a link
        {"/tmp/l", SCP_CHECK_READ, 0},
        {"/install/instmgr_cache/x", SCP_CHECK_WRITE, 1},
        {"/install/instmgr_cache/x", SCP_CHECK_READ, 0},
        {"/disk9:/x", SCP_CHECK_WRITE, 0},  // no such file system
        {"/net/node0_RP0_CPU0/disk0:/f", SCP_CHECK_WRITE, 1},
        {"/net/node0_RP0_CPU0/pkg/f", SCP_CHECK_WRITE, 0},
        // Under /net the rest is judged by the list of the mode too.
        {"/net/node0_RP0_CPU0/install/instmgr_cache/x", SCP_CHECK_WRITE, 1},
        {"/net/node0_RP0_CPU0/install/instmgr_cache/x", SCP_CHECK_READ, 0},
        {"/net/node0_RP0_CPU0/misc/config/x", SCP_CHECK_READ, 1},
        {"/net/node0_RP0_CPU0/misc/config/x", SCP_CHECK_WRITE, 0},
        {"/net/node1_RP1_CPU0/disk0:/f", SCP_CHECK_WRITE, 0},  // listed, no files
        {"/net/node5_RP0_CPU0/disk0:/f", SCP_CHECK_WRITE, 0},
        {"/net/x/disk0:/f", SCP_CHECK_WRITE, 0},
        {"/disk0:/x", 7, 0},
    };
    for (const Case &c : cases) {
        scp_path r;
        ASSERT_EQ(0, parse_path(c.path, &r)) << c.path;
        std::string why;
        EXPECT_EQ(c.ok, check_path(&r, c.mode, &why)) << c.path << " " << c.mode;
        if (!c.ok && c.mode == SCP_CHECK_WRITE) {
            EXPECT_EQ(0u, why.find("Cannot write to system files path:")) << why;
        }
    }
    std::string why;
    EXPECT_EQ(0, check_path(nullptr, SCP_CHECK_READ, &why));
}

TEST(ScpPath, PlatformPaths)
{
    tessa_test::TempRoot root;
    plat_fact_reload();
    const char *cases[][2] = {
        {"/disk0:/x", "/misc/disk0/x"},
        {"/harddisk:/a/b", "/misc/disk1/a/b"},
        {"/tmp/x", "/tmp/x"},
        {"/net/node0_RP0_CPU0/disk0:/f", "/net/node0_RP0_CPU0/misc/disk0/f"},
        {"/disk0:", "/misc/disk0"},
    };
    for (auto &c : cases) {
        std::string out;
        ASSERT_TRUE(scp_platform_path(c[0], &out)) << c[0];
        EXPECT_EQ(c[1], out);
    }
    std::string out;
    EXPECT_FALSE(scp_platform_path("/nodisk:/x", &out));
    EXPECT_FALSE(scp_platform_path("/net/node9_RP0_CPU0/x", &out));
}

TEST(ScpServer, GroupsMatchWholeNames)
{
    struct Case {
        const char *groups;
        unsigned bits;
    } cases[] = {
        {"root-lr", 0x3f},          {"netadmin", 0x3f},         {"sysadmin", 0x2f},
        {"root-system", 0x7f},      {"zorvane-support", 0x7f},  {"nonsysadmin", 0},
        {"operator", 0},            {"root-lrx", 0},            {"operator,sysadmin", 0x2f},
        {"operator root-lr", 0x3f}, {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.bits, scp_group_privilege(c.groups)) << c.groups;
}

TEST(ScpServer, Records)
{
    struct Case {
        const char *line;
        int rc;
        char type;
        unsigned mode;
        uint64_t size;
        const char *name;
    } cases[] = {
        {"C0644 12 a b", 0, 'C', 0644, 12, "a b"},
        {"D4755 0 dir", 0, 'D', 04755, 0, "dir"},
        {"C0644 9223372036854775807 x", 0, 'C', 0644, 9223372036854775807ull, "x"},
        {"C0644 9223372036854775808 x", -1, 0, 0, 0, ""},
        {"C0644 12345678901234567890 x", -1, 0, 0, 0, ""},
        {"C0844 1 x", -1, 0, 0, 0, ""},
        {"C064 1 x", -1, 0, 0, 0, ""},
        {"C0644 1 ..", -1, 0, 0, 0, ""},
        {"C0644 1 a/b", -1, 0, 0, 0, ""},
        {"C0644 1 ", -1, 0, 0, 0, ""},
        {"C0644  x", -1, 0, 0, 0, ""},
        {"C0644 1x", -1, 0, 0, 0, ""},
        {"X0644 1 x", -1, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        scp_record r;
        std::string err;
        std::string l = c.line;
        ASSERT_EQ(c.rc, scp_parse_record(l.data(), l.size(), &r, &err)) << c.line;
        if (c.rc == 0) {
            EXPECT_EQ(c.type, r.type);
            EXPECT_EQ(c.mode, r.mode);
            EXPECT_EQ(c.size, r.size);
            EXPECT_EQ(c.name, r.name);
        } else {
            EXPECT_FALSE(err.empty());
        }
    }
    struct TCase {
        const char *line;
        int rc;
    } tcases[] = {{"T1 2 3 4", 0}, {"T1 2 3", -1}, {"T1 2 3 4 ", -1}, {"T1 1000000 3 4", -1}, {"Tx 2 3 4", -1}};
    for (const TCase &c : tcases) {
        scp_times t;
        std::string err;
        std::string l = c.line;
        EXPECT_EQ(c.rc, scp_parse_times(l.data(), l.size(), &t, &err)) << c.line;
    }
    scp_times t;
    std::string err, l = "T1100000000 5 1000000000 7";
    ASSERT_EQ(0, scp_parse_times(l.data(), l.size(), &t, &err));
    EXPECT_EQ(1100000000, t.mtime_s);
    EXPECT_EQ(5, t.mtime_us);
    EXPECT_EQ(1000000000, t.atime_s);
    EXPECT_EQ(7, t.atime_us);
}

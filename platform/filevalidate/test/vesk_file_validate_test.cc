/*
 * Runs the path checks and the descriptor helpers against small file trees built under a temporary
 * root. Each test lays out folders, files and links, calls plat_fact_reload so that the facts
 * match that root, and then compares return codes, output paths and errno. Two tests write their
 * own etc/platform.conf to replace the areas or the file-system table. The order matters: a
 * changed configuration counts only after the reload that follows it.
 */
#include "vesk_file_validate.h"
#include "plat_root.h"
#include "tessa_test.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(FileValidate, PathsMapIntoTheRootAndRefuseEscapes)
{
    tessa_test::TempRoot root;
    const std::string r = root.path();
    ASSERT_EQ(0, plat_mkdirs((r + "/misc/disk1/sub").c_str(), 0755));
    std::ofstream(r + "/misc/disk1/a.txt") << "a";
    // Two kinds of link: pw leads out of the root to a file, while up leads back to the root
    // itself. The second shows that a link is refused even when its target would be inside.
    ASSERT_EQ(0, symlink("/etc/passwd", (r + "/misc/disk1/pw").c_str()));
    ASSERT_EQ(0, symlink(r.c_str(), (r + "/misc/disk1/up").c_str()));
    ASSERT_EQ(0, plat_mkdirs((r + "/misc/scratch").c_str(), 0755));
    ASSERT_EQ(0, plat_mkdirs((r + "/misc/config/grpc").c_str(), 0755));
    // Shares its first eleven characters with the area /misc/disk1. The area check wants the end
    // of the path or a slash after them, and finds '0', so disk10 stays closed.
    ASSERT_EQ(0, plat_mkdirs((r + "/misc/disk10").c_str(), 0755));
    // These files and folders really exist, so a denial below cannot be explained by a missing
    // file.
    ASSERT_EQ(0, plat_mkdirs((r + "/etc/aaa").c_str(), 0755));
    std::ofstream(r + "/misc/config/grpc/tessal.key") << "key";
    std::ofstream(r + "/misc/disk10/a.txt") << "a";
    std::ofstream(r + "/etc/aaa/demo.password") << "pw";
    // This test writes no platform.conf, so the expected results rest on the default areas and
    // file systems.
    plat_fact_reload();
    // abs is the expected output path: the cleaned platform path on success, "" on refusal.
    struct Case {
        int mode;
        const char *path;
        int code;
        const char *abs;
    } cases[] = {
        {VESK_FV_READ_FILE, "/misc/disk1/a.txt", VESK_FV_OK, "/misc/disk1/a.txt"},
        {VESK_FV_READ_FILE, "harddisk:/a.txt", VESK_FV_OK, "/misc/disk1/a.txt"},
        {VESK_FV_READ_FILE, "harddisk:a.txt", VESK_FV_OK, "/misc/disk1/a.txt"},
        {VESK_FV_READ_FILE, "/misc//disk1/./a.txt", VESK_FV_OK, "/misc/disk1/a.txt"},
        {VESK_FV_READ_FILE, "/misc/disk1/../disk1/a.txt", VESK_FV_ERR_PATH, ""},
        {VESK_FV_READ_FILE, "../../etc/passwd", VESK_FV_ERR_PATH, ""},
        {VESK_FV_READ_FILE, "a.txt", VESK_FV_ERR_PATH, ""},
        {VESK_FV_READ_FILE, "/misc/disk1/pw", VESK_FV_ERR_LINK, ""},
        {VESK_FV_READ_FILE, "/misc/disk1/up/misc/disk1/a.txt", VESK_FV_ERR_LINK, ""},
        {VESK_FV_READ_FILE, "/misc/disk1/*.txt", VESK_FV_ERR_WILDCARD, ""},
        {VESK_FV_READ_FILE, "/misc/disk1/sub", VESK_FV_ERR_SRC_DIR, ""},
        {VESK_FV_READ_FILE, "/misc/disk1/none", VESK_FV_ERR_NOFILE, ""},
        {VESK_FV_READ_FILE, "nofs:/a.txt", VESK_FV_ERR_FS, ""},
        {VESK_FV_WRITE_DIR, "/misc/disk1/sub", VESK_FV_OK, "/misc/disk1/sub"},
        {VESK_FV_WRITE_DIR, "/misc/disk1", VESK_FV_OK, "/misc/disk1"},
        {VESK_FV_WRITE_DIR, "scratch:", VESK_FV_OK, "/misc/scratch"},
        {VESK_FV_WRITE_DIR, "/misc/disk1/a.txt", VESK_FV_ERR_NODIR, ""},
        {VESK_FV_WRITE_DIR, "/misc/disk1/up", VESK_FV_ERR_LINK, ""},
        {VESK_FV_WRITE_DIR, "/misc/disk1/nowhere", VESK_FV_ERR_NODIR, ""},
        {2, "/misc", VESK_FV_ERR_ARGS, ""},
        // Outside the user file areas: refused whether it exists or not.
        {VESK_FV_WRITE_DIR, "/", VESK_FV_ERR_DENIED, ""},
        {VESK_FV_WRITE_DIR, "/misc", VESK_FV_ERR_DENIED, ""},
        {VESK_FV_WRITE_DIR, "/misc/nowhere", VESK_FV_ERR_DENIED, ""},
        {VESK_FV_WRITE_DIR, "/etc/aaa", VESK_FV_ERR_DENIED, ""},
        {VESK_FV_READ_FILE, "/misc/config/grpc/tessal.key", VESK_FV_ERR_DENIED, ""},
        {VESK_FV_READ_FILE, "config:grpc/tessal.key", VESK_FV_ERR_DENIED, ""},
        {VESK_FV_READ_FILE, "/etc/aaa/demo.password", VESK_FV_ERR_DENIED, ""},
        {VESK_FV_READ_FILE, "/etc/platform.conf", VESK_FV_ERR_DENIED, ""},
        {VESK_FV_READ_FILE, "/misc/disk10/a.txt", VESK_FV_ERR_DENIED, ""},
        {VESK_FV_READ_FILE, "/misc/disk1x", VESK_FV_ERR_DENIED, ""},
    };
    for (const Case &c : cases) {
        // Filled beforehand so that an expected "" proves the call cleared the buffer, not that it
        // was empty already.
        char abs[VESK_FV_ABS_MAX] = "x";
        EXPECT_EQ(c.code, vesk_file_validate(c.mode, c.path, abs)) << c.path;
        EXPECT_STREQ(c.abs, abs) << c.path;
    }
    // 6 + 300 = 306 characters, over the limit of 255. The path is also outside the areas, so this
    // code shows that the length is checked before the area.
    std::string longp = "/misc/" + std::string(300, 'a');
    char abs[VESK_FV_ABS_MAX];
    EXPECT_EQ(VESK_FV_ERR_TOO_LONG, vesk_file_validate(VESK_FV_WRITE_DIR, longp.c_str(), abs));
}

TEST(FileValidate, TheAreasAreAPlatformFact)
{
    tessa_test::TempRoot root;
    const std::string r = root.path();
    ASSERT_EQ(0, plat_mkdirs((r + "/misc/disk1").c_str(), 0755));
    ASSERT_EQ(0, plat_mkdirs((r + "/misc/scratch").c_str(), 0755));
    ASSERT_EQ(0, plat_mkdirs((r + "/usr/share/files").c_str(), 0755));
    ASSERT_EQ(0, plat_mkdirs((r + "/etc").c_str(), 0755));
    // Unclean and relative entries count for nothing.
    std::ofstream(r + "/etc/platform.conf") << "file_areas = /usr//share/files/ relative /misc/../etc\n";
    plat_fact_reload();
    char abs[VESK_FV_ABS_MAX];
    // Doubled and trailing slashes drop out when the area is split, so the first entry matches as
    // /usr/share/files.
    EXPECT_EQ(VESK_FV_OK, vesk_file_validate(VESK_FV_WRITE_DIR, "/usr/share/files", abs));
    EXPECT_STREQ("/usr/share/files", abs);
    // The configured list replaces the default areas instead of adding to them.
    EXPECT_EQ(VESK_FV_ERR_DENIED, vesk_file_validate(VESK_FV_WRITE_DIR, "/misc/disk1", abs));
    // The folder exists, but the entry /misc/../etc is dropped for its ".." element and opens
    // nothing.
    EXPECT_EQ(VESK_FV_ERR_DENIED, vesk_file_validate(VESK_FV_WRITE_DIR, "/etc", abs));
    EXPECT_EQ(VESK_FV_ERR_DENIED, vesk_file_validate(VESK_FV_WRITE_DIR, "/misc", abs));
    // Removes the custom areas and reloads, so the facts set here do not outlive the test.
    unlink((r + "/etc/platform.conf").c_str());
    plat_fact_reload();
}

TEST(FileValidate, OpenNeverFollowsALink)
{
    tessa_test::TempRoot root;
    const std::string r = root.path();
    ASSERT_EQ(0, plat_mkdirs((r + "/misc/disk1").c_str(), 0755));
    std::ofstream(r + "/misc/disk1/a.txt") << "abc";
    ASSERT_EQ(0, symlink("/etc/passwd", (r + "/misc/disk1/pw").c_str()));
    // A link as the first element, to test the walk through the folders as well as the final open.
    ASSERT_EQ(0, symlink((r + "/misc").c_str(), (r + "/m").c_str()));
    int fd = vesk_file_open("/misc/disk1/a.txt", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char buf[8];
    EXPECT_EQ(3, read(fd, buf, sizeof buf));
    close(fd);
    EXPECT_EQ(-1, vesk_file_open("/misc/disk1/pw", O_RDONLY, 0));
    EXPECT_EQ(ELOOP, errno);
    // Fails in walk_dirs, before the last element is reached; only the -1 is checked here, not
    // errno.
    EXPECT_EQ(-1, vesk_file_open("/m/disk1/a.txt", O_RDONLY, 0));
    EXPECT_EQ(-1, vesk_file_open("/misc/../etc", O_RDONLY, 0));
    EXPECT_EQ(EINVAL, errno);
    char name[64];
    // new.bin does not exist: only its folder is opened, and the last element is just copied out.
    int dfd = vesk_file_open_parent("/misc/disk1/new.bin", name, sizeof name);
    ASSERT_GE(dfd, 0);
    EXPECT_STREQ("new.bin", name);
    close(dfd);
}

TEST(FileValidate, FileSystemTableIsAFact)
{
    tessa_test::TempRoot root;
    const std::string r = root.path();
    ASSERT_EQ(0, plat_mkdirs((r + "/etc").c_str(), 0755));
    ASSERT_EQ(0, plat_mkdirs((r + "/store/a").c_str(), 0755));
    std::ofstream(r + "/store/a/f") << "f";
    // The relative folder makes "bad" drop out of the table, so two of the three entries remain,
    // in their written order.
    std::ofstream(r + "/etc/platform.conf") << "file_systems=disk0:=/store/a bad:=rel harddisk:=/store\n"
                                            << "file_areas=/store\n";
    plat_fact_reload();
    char **list = nullptr;
    int n = 0;
    ASSERT_EQ(0, platform_get_fslist(&list, &n));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("/disk0:", list[0]);
    EXPECT_STREQ("/harddisk:", list[1]);
    platform_free_fslist(list, n);
    EXPECT_STREQ("/store/a", vesk_fs_folder("disk0"));
    EXPECT_EQ(nullptr, vesk_fs_folder("bad"));
    char abs[VESK_FV_ABS_MAX];
    // The prefix becomes /store/a and the rest is appended, giving /store/a/f, which lies below
    // the area /store.
    EXPECT_EQ(VESK_FV_OK, vesk_file_validate(VESK_FV_READ_FILE, "disk0:/f", abs));
    EXPECT_STREQ("/store/a/f", abs);
    // config is in the default table only, and the fact replaces that table whole.
    EXPECT_EQ(VESK_FV_ERR_FS, vesk_file_validate(VESK_FV_READ_FILE, "config:/f", abs));
    // The changed text makes fs_table parse again instead of returning the entries it kept for
    // this thread.
    std::ofstream(r + "/etc/platform.conf") << "file_systems=\n";
    plat_fact_reload();
    EXPECT_EQ(-1, platform_get_fslist(&list, &n));
    // n still held 2 from the first call, so this shows that the count is reset on failure too.
    EXPECT_EQ(0, n);
}

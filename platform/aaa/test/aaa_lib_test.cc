/*
 * Checks the AAA library against real configuration files written below a temporary root. Both
 * tests write a file, connect, and ask through check, which folds return code and status into one
 * number. The first covers passwords, task coverage and file mode; the second rewrites the file
 * between calls to show that no outdated parse is used.
 */
#include <gtest/gtest.h>

#include <crypt.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>

#include "aaa_lib.h"
#include "plat_root.h"
#include "tessa_test.h"

namespace {

// Rewrites an existing file in place, keeping its inode. The temporary stream closes at the end of
// its statement, so the text is on file before the mode is set.
void write_conf(tessa_test::TempRoot &root, const std::string &text, mode_t mode)
{
    plat_mkdirs((root.path() + "/etc/aaa").c_str(), 0755);
    std::string p = root.host("/etc/aaa/aaa.conf");
    std::ofstream(p) << text;
    chmod(p.c_str(), mode);
}

// Returns 1 for a pass, 2 for a failure, or the negated error code; the codes are positive, so the
// ranges cannot meet.
int check(aaa_conn_t conn, const char *user, const char *pw, const char *list = nullptr)
{
    aaa_authen_result_t res{};
    aaa_user_cred_t cred{const_cast<char *>(user), const_cast<char *>(pw), nullptr};
    int rc = aaa_authenticate(conn, 7, list, &res, &cred, 0);
    return rc != 0 ? -rc : res.status;
}

}  // namespace

TEST(AaaLib, PasswordsTasksAndUnsafeFile)
{
    tessa_test::TempRoot root;
    std::string hash = crypt("s3cret", "$6$saltsalt$");
    write_conf(root, "methodlist default local\nuser alice " + hash + " root-lr:4,filesystem:0\n", 0600);
    aaa_conn_t conn = nullptr;
    ASSERT_EQ(aaa_lib_connect(&conn, 0), 0);
    EXPECT_EQ(check(conn, "alice", "s3cret"), 1);
    EXPECT_EQ(check(conn, "alice", "wrong"), 2);
    EXPECT_EQ(check(conn, "bob", "s3cret"), 2);
    EXPECT_EQ(check(conn, "alice", "s3cret", "nolist"), -AAA_ERR_NOLIST);

    aaa_task_table_t t;
    ASSERT_EQ(aaa_create_task_table(&t, nullptr), 0);
    const char *fs[] = {"filesystem"};
    aaa_add_multiple_tasks(t, 4, fs, 1);
    int r = -1;
    aaa_compare_tasktable_alt("root-lr:4,filesystem:0", t, 1, &r, 8);
    EXPECT_EQ(r, 0) << "read permission does not cover execute";
    aaa_compare_tasktable_alt("*:4", t, 1, &r, 8);
    EXPECT_EQ(r, 1);
    aaa_destroy_task_table(t);

    // Readable by others: refused whole.
    write_conf(root, "methodlist default local\nuser alice " + hash + " x:0\n", 0644);
    EXPECT_EQ(check(conn, "alice", "s3cret"), -AAA_ERR_CONFIG);
    free(conn);
}

// A change between two calls is seen by the second, at the same size, both
// soon after the last change and once the file has stood still long enough
// for its parse to be kept.
TEST(AaaLib, ChangedFileIsReadAgain)
{
    tessa_test::TempRoot root;
    std::string hash = crypt("s3cret", "$6$saltsalt$");
    write_conf(root, "methodlist default local\nuser alice " + hash + " *:4\n", 0600);
    aaa_conn_t conn = nullptr;
    ASSERT_EQ(aaa_lib_connect(&conn, 0), 0);
    EXPECT_EQ(check(conn, "alice", "s3cret"), 1);
    // "alicf" has the length of "alice", so the size stays equal and only the times reveal the
    // change.
    write_conf(root, "methodlist default local\nuser alicf " + hash + " *:4\n", 0600);
    EXPECT_EQ(check(conn, "alice", "s3cret"), 2);
    EXPECT_EQ(check(conn, "alicf", "s3cret"), 1);

    struct stat st {};
    ASSERT_EQ(stat(root.host("/etc/aaa/aaa.conf").c_str(), &st), 0);
    // Waits, for at most about 5 s, until load's own condition for keeping a parse holds. The
    // first check after it stores the parse and the second can reuse it.
    for (int i = 0; i < 100 && time(nullptr) <= st.st_ctim.tv_sec + 1; i++)
        usleep(50 * 1000);
    EXPECT_EQ(check(conn, "alicf", "s3cret"), 1);
    EXPECT_EQ(check(conn, "alicf", "s3cret"), 1);
    write_conf(root, "methodlist default local\nuser alice " + hash + " *:4\n", 0600);
    EXPECT_EQ(check(conn, "alicf", "s3cret"), 2);
    EXPECT_EQ(check(conn, "alice", "s3cret"), 1);
    // The content is untouched, but the mode is checked before the kept parse is considered, so
    // the call is refused.
    chmod(root.host("/etc/aaa/aaa.conf").c_str(), 0640);
    EXPECT_EQ(check(conn, "alice", "s3cret"), -AAA_ERR_CONFIG);
    free(conn);
}

#include <gtest/gtest.h>

#include <crypt.h>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_root.h"
#include "tessa_test.h"
#include "tessal_aaa.h"

TEST(AaaChecks, AuthenticationTaskMapsAndOperations)
{
    tessa_test::TempRoot root;
    plat_mkdirs((root.path() + "/etc/aaa").c_str(), 0755);
    std::string h = crypt("pw", "$6$abcdefgh$");
    std::string p = root.host("/etc/aaa/aaa.conf");
    std::ofstream(p) << "methodlist default local\nmethodlist ttylist local\ntty-author-list ttylist\n"
                     << "user admin " << h << " *:4\n"
                     << "user reader " << h << " filesystem:0,basic-services:0\n";
    chmod(p.c_str(), 0600);
    ASSERT_EQ(tessal_aaa_init(), 0);

    struct Auth {
        const char *user, *pw;
        int taskmap;
        const char *list;
        int want;
    } auths[] = {
        {"admin", "pw", 0, nullptr, 0},   {"admin", "bad", 0, nullptr, -1}, {"admin", "pw", 1, nullptr, 0},
        {"reader", "pw", 1, nullptr, -2},  // lacks most of the daemon's tasks
        {"reader", "pw", 0, nullptr, 0},  {"admin", "pw", 0, "nolist", -1}, {nullptr, "pw", 0, nullptr, -1},
    };
    for (const Auth &a : auths)
        EXPECT_EQ(tessal_authentication_check(a.user, a.pw, a.taskmap, a.list), a.want) << (a.user ? a.user : "-");

    struct Op {
        const char *user;
        int op;
        const char *author;
        int want;
    } ops[] = {
        {"reader", 3, nullptr, 0},    // file get: filesystem, read
        {"reader", 2, nullptr, -1},   // set package: root-lr, execute
        {"admin", 2, "default", 0},   {"reader", 0, "default", 0},  // system time: basic-services
        {"nobody", 3, nullptr, -2},   // the user check fails
        {"admin", 19, nullptr, -1},   // no such operation
    };
    for (const Op &o : ops)
        EXPECT_EQ(tessal_authorization_check(o.user, "pw", o.op, nullptr, o.author), o.want) << o.user << " " << o.op;
    EXPECT_EQ(tessal_authorization_user_check("admin", nullptr), 0);
    EXPECT_EQ(tessal_authorization_user_check("nobody", nullptr), -1);
}

// The authorization check honours a change to the AAA file made between two
// calls: a narrower task map, a user gone, the file gone and back. Once
// with the file just written, once after it stood still long enough for
// its reading to be kept.
TEST(AaaChecks, ChangedFileHoldsFromTheNextCheck)
{
    tessa_test::TempRoot root;
    plat_mkdirs((root.path() + "/etc/aaa").c_str(), 0755);
    std::string h = crypt("pw", "$6$abcdefgh$");
    std::string p = root.host("/etc/aaa/aaa.conf");
    auto write = [&](const std::string &tasks) {
        std::ofstream(p) << "methodlist default local\nuser admin " << h << " " << tasks << "\n";
        chmod(p.c_str(), 0600);
    };
    ASSERT_EQ(tessal_aaa_init(), 0);
    for (bool still : {false, true}) {
        write("*:4");
        if (still) {
            struct stat st {};
            ASSERT_EQ(stat(p.c_str(), &st), 0);
            for (int i = 0; i < 100 && time(nullptr) <= st.st_ctim.tv_sec + 1; i++)
                usleep(50 * 1000);
        }
        EXPECT_EQ(tessal_authorization_check("admin", "pw", 2, nullptr, nullptr), 0) << still;
        EXPECT_EQ(tessal_authorization_check("admin", "pw", 2, nullptr, nullptr), 0) << still;
        write("*:0");  // the same size: read permission only
        EXPECT_EQ(tessal_authorization_check("admin", "pw", 2, nullptr, nullptr), -1) << still;
        EXPECT_EQ(tessal_authorization_check("admin", "pw", 3, nullptr, nullptr), 0) << still;
        std::ofstream(p) << "methodlist default local\n";
        EXPECT_EQ(tessal_authorization_check("admin", "pw", 3, nullptr, nullptr), -2) << still;
        write("*:4");
        EXPECT_EQ(tessal_authorization_check("admin", "pw", 2, nullptr, nullptr), 0) << still;
        ASSERT_EQ(unlink(p.c_str()), 0);
        EXPECT_EQ(tessal_authorization_check("admin", "pw", 3, nullptr, nullptr), -2) << still;
    }
}

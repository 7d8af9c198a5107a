#include "plat_unix.h"
#include "tessa_test.h"

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(PlatUnix, ListenerReplacesStaleFileAndRefusesToStealALiveOne)
{
    tessa_test::TempRoot root;
    std::string path = root.path() + "/sock";
    std::ofstream(path) << "stale";

    ino_t ino = 0;
    int l = plat_unix_listen(path.c_str(), 0, 0600, 4, &ino);
    ASSERT_GE(l, 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(ino, st.st_ino);
    EXPECT_FALSE(tessa_test::file_exists(path + "." + std::to_string(getpid()) + ".new"));

    int c = plat_unix_connect(path.c_str(), 0);
    EXPECT_GE(c, 0) << strerror(errno);
    close(c);

    errno = 0;
    EXPECT_EQ(-1, plat_unix_listen(path.c_str(), 0, 0600, 4, nullptr));
    EXPECT_EQ(EADDRINUSE, errno);
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(ino, st.st_ino);  // the live listener keeps its file
    close(l);

    std::string longp(200, 'x');
    errno = 0;
    EXPECT_EQ(-1, plat_unix_connect(longp.c_str(), 0));
    EXPECT_EQ(ENAMETOOLONG, errno);
    errno = 0;
    EXPECT_EQ(-1, plat_unix_connect((root.path() + "/none").c_str(), 0));
    EXPECT_EQ(ENOENT, errno);
}

#include "plat_io.h"
#include "tessa_test.h"

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> names(const std::string &dir)
{
    std::vector<std::string> v;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            v.push_back(n);
    }
    if (d)
        closedir(d);
    return v;
}

}  // namespace

TEST(PlatIo, ReplaceFileSwapsContentsAndModeAndLeavesNothingBehind)
{
    tessa_test::TempRoot root;
    std::string path = root.path() + "/f";
    ASSERT_EQ(0, plat_replace_file(path.c_str(), "old", 3, 0644, 0));
    ASSERT_EQ(0, plat_replace_file(path.c_str(), "newer", 5, 0600, 1));
    EXPECT_EQ("newer", tessa_test::read_file(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, plat_replace_file(path.c_str(), nullptr, 0, 0600, 0));
    EXPECT_EQ("", tessa_test::read_file(path));
    EXPECT_EQ(std::vector<std::string>{"f"}, names(root.path()));

    // A folder that is not there: an error and no file.
    errno = 0;
    EXPECT_EQ(-1, plat_replace_file((root.path() + "/none/f").c_str(), "x", 1, 0600, 0));
    EXPECT_EQ(ENOENT, errno);
    errno = 0;
    EXPECT_EQ(-1, plat_replace_file("", "x", 1, 0600, 0));
    EXPECT_EQ(EINVAL, errno);
}

TEST(PlatIo, WriteAllSendsEveryByteThroughAPipe)
{
    int p[2];
    ASSERT_EQ(0, pipe(p));
    std::string big(1 << 20, 'z');  // larger than a pipe's buffer
    std::string got;
    std::thread reader([&] {
        char b[65536];
        ssize_t n;
        while ((n = read(p[0], b, sizeof b)) > 0)
            got.append(b, static_cast<size_t>(n));
    });
    EXPECT_EQ(0, plat_write_all(p[1], big.data(), big.size()));
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(big, got);
    errno = 0;
    EXPECT_EQ(-1, plat_write_all(-1, "x", 1));
    EXPECT_EQ(EBADF, errno);
}

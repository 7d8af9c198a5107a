// The private runtime root of a test: gone however its process ends normally.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "tessa_test.h"

namespace {

bool inForkedChild = false;

TEST(TempRoot, OneNeverDestroyedGoesAtItsProcesssExit)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        inForkedChild = true;
        close(fds[0]);
        auto *root = new tessa_test::TempRoot;  // as a fuzzer's fixture holds one
        (void)!write(fds[1], root->path().data(), root->path().size());
        close(fds[1]);
        exit(0);
    }
    close(fds[1]);
    std::string path;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        path.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(tessa_test::file_exists(path)) << path;
}

TEST(TempRoot, ForkedChildsExitLeavesItsParentsRoot)
{
    tessa_test::TempRoot root;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        inForkedChild = true;
        exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(tessa_test::file_exists(root.path()));
}

}  // namespace

// The leak check at the exit of a forked child would count what the
// parent's threads, absent there, hold.
extern "C" int __lsan_is_turned_off()
{
    return inForkedChild ? 1 : 0;
}

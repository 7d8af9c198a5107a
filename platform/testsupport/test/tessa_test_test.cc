// The private runtime root of a test: gone however its process ends normally.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tessa_test.h"

namespace {

bool inForkedChild = false;

// The child's wait status, or -1 when it is still running after 30 s
// (then killed): a hang in its exit must not hang the suite.
int waitBounded(pid_t pid)
{
    int st = 0;
    const bool ended = tessa_test::wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return st;
}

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
    const int st = waitBounded(pid);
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
    const int st = waitBounded(pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(tessa_test::file_exists(root.path()));
}

}  // namespace

// The leak check at the exit of a forked child would count what the
// parent's threads, absent there, hold.
extern "C" int __lsan_is_turned_off()
{
    return inForkedChild ? 1 : 0;
}

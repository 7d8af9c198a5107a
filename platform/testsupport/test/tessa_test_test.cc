// The private runtime root of a test: gone however its process ends normally.
#include <gtest/gtest.h>

#include <cstdio>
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

// The root every test program is given before its code runs (own_root.cc).
TEST(OwnRoot, EveryProgramRunsUnderARootOfItsOwn)
{
    const char *root = getenv("TESSA_ROOT"), *own = getenv("TESSA_OWN_ROOT");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(root, own);
    EXPECT_EQ(std::string(root).rfind("/tmp/tessa-own-", 0), 0u) << root;
    EXPECT_TRUE(tessa_test::file_exists(root)) << root;
}

// Run alone by the test below: names its root.
TEST(OwnRoot, SaysItsRoot) { printf("own root: %s\n", getenv("TESSA_OWN_ROOT")); }

TEST(OwnRoot, OneMadeAfreshGoesAtExit)
{
    // Run as it would be by CTest, this program makes its own root again.
    const std::string mine = getenv("TESSA_OWN_ROOT");
    unsetenv("TESSA_OWN_ROOT");
    std::string out;
    const int rc = tessa_test::run_capture({"/proc/self/exe", "--gtest_filter=OwnRoot.SaysItsRoot"}, &out);
    setenv("TESSA_OWN_ROOT", mine.c_str(), 1);
    ASSERT_EQ(rc, 0) << out;
    const size_t at = out.find("own root: ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string theirs = out.substr(at + 10, out.find('\n', at) - at - 10);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs.rfind("/tmp/tessa-own-", 0), 0u) << theirs;
    EXPECT_FALSE(tessa_test::file_exists(theirs)) << theirs;
    EXPECT_TRUE(tessa_test::file_exists(mine)) << mine;
}

}  // namespace

// The leak check at the exit of a forked child would count what the
// parent's threads, absent there, hold.
extern "C" int __lsan_is_turned_off()
{
    return inForkedChild ? 1 : 0;
}

#include "spawn_plat.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs readlink on the child's descriptor paths with the given map; returns
// its output and exit status.
std::string run_readlink(const std::vector<std::string> &paths, int fd_count, const int *map_tail, int *status)
{
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    int map[8] = {0, p[1], p[1], -1, -1, -1, -1, -1};
    for (int i = 3; i < fd_count; i++)
        map[i] = map_tail[i - 3];
    std::vector<char *> argv{const_cast<char *>("readlink")};
    for (auto &s : paths)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    struct inheritance inh;
    memset(&inh, 0, sizeof(inh));
    inh.flags = SPAWN_SETSIGMASK;
    sigemptyset(&inh.sigmask);
    pid_t pid = spawnp("/usr/bin/readlink", fd_count, map, &inh, argv.data(), nullptr);
    EXPECT_GT(pid, 0);
    close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    waitpid(pid, status, 0);
    return out;
}

TEST(Spawn, DescriptorMapPlacesConnectionOnThreeAndNothingElse)
{
    int f = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    int extra = open("/dev/null", O_RDONLY);  // not close-on-exec, still not inherited
    ASSERT_GE(f, 0);
    int tail[] = {f};
    int st = 0;
    std::string out = run_readlink({"/proc/self/fd/3"}, 4, tail, &st);
    EXPECT_EQ(out, "/dev/zero\n");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    out = run_readlink({"/proc/self/fd/" + std::to_string(extra)}, 4, tail, &st);
    EXPECT_NE(WEXITSTATUS(st), 0) << out;
    close(f);
    close(extra);
}

TEST(Spawn, RefusesPathsThatAreNotAbsolute)
{
    char *argv[] = {const_cast<char *>("readlink"), nullptr};
    int map[] = {0, 1, 2};
    for (const char *p : {"readlink", "bin/readlink", ""}) {
        errno = 0;
        EXPECT_EQ(spawnp(p, 3, map, nullptr, argv, nullptr), -1) << p;
        EXPECT_EQ(errno, EINVAL);
    }
}

}  // namespace

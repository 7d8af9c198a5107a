// spawnp on posix_spawn: the descriptor map becomes dup2 actions from
// private copies above the map, so no entry can clobber another.
#include "spawn_plat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

static_assert(sizeof(struct inheritance) == 416, "inheritance record is 416 bytes");

namespace {

constexpr int kMaxFds = 1024;

struct Closer {
    std::vector<int> fds;
    ~Closer()
    {
        for (int fd : fds)
            close(fd);
    }
};

}  // namespace

extern "C" pid_t spawnp(const char *path, int fd_count, const int fd_map[], const struct inheritance *inherit,
                        char *const argv[], char *const envp[])
{
    if (!path || path[0] != '/' || !argv || !argv[0] || fd_count < 0 || fd_count > kMaxFds ||
        (fd_count > 0 && !fd_map)) {
        errno = EINVAL;
        return -1;
    }
    Closer copies;
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    int rc = 0;
    short aflags = 0;

    for (int i = 0; i < fd_count && rc == 0; i++) {
        if (fd_map[i] == SPAWN_FDCLOSED) {
            rc = posix_spawn_file_actions_addclose(&fa, i);
            if (rc == EBADF)
                rc = 0;
            continue;
        }
        int copy = fcntl(fd_map[i], F_DUPFD_CLOEXEC, fd_count);
        if (copy < 0) {
            rc = errno;
            break;
        }
        copies.fds.push_back(copy);
        rc = posix_spawn_file_actions_adddup2(&fa, copy, i);
    }
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&fa, fd_count);

    if (rc == 0 && inherit) {
        if (inherit->flags & SPAWN_SETSIGMASK) {
            rc = posix_spawnattr_setsigmask(&attr, &inherit->sigmask);
            aflags |= POSIX_SPAWN_SETSIGMASK;
        }
        if (rc == 0 && (inherit->flags & SPAWN_SETSIGDEF)) {
            rc = posix_spawnattr_setsigdefault(&attr, &inherit->sigdefault);
            aflags |= POSIX_SPAWN_SETSIGDEF;
        }
        if (rc == 0 && (inherit->flags & SPAWN_SETGROUP)) {
            rc = posix_spawnattr_setpgroup(&attr, inherit->pgroup);
            aflags |= POSIX_SPAWN_SETPGROUP;
        }
        if (rc == 0)
            rc = posix_spawnattr_setflags(&attr, aflags);
    }

    std::vector<std::string> scope;
    std::vector<char *> scope_env;
    if (!envp) {
        for (const char *k : {"TESSA_ROOT", "TESSA_NODE_NAME", "TESSA_NODE_ID"}) {
            const char *v = getenv(k);
            if (v)
                scope.push_back(std::string(k) + "=" + v);
        }
        for (auto &s : scope)
            scope_env.push_back(s.data());
        scope_env.push_back(nullptr);
    }

    pid_t pid = -1;
    if (rc == 0)
        rc = posix_spawn(&pid, path, &fa, &attr, argv, envp ? envp : scope_env.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

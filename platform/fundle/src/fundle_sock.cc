/*
 * Opens both ends of a unix sequenced-packet socket. The listener is bound under a temporary name
 * and renamed to its real path once it listens, while the connecting side gets the path from
 * plat_path. Each returns a descriptor the caller owns, or -1.
 */
#include "fundle_sock.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "plat_root.h"
#include "plat_unix.h"

namespace {
bool fill_addr(sockaddr_un &sa, const char *path)
{
    // Equal length is refused too, since strcpy also writes the ending zero byte.
    if (strlen(path) >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, path);
    return true;
}
}  // namespace

int fundle_sock_listen(const char *path, int backlog)
{
    sockaddr_un sa{};
    char tmp[PLAT_PATH_MAX];
    snprintf(tmp, sizeof tmp, "%s.%d.tmp", path, (int)getpid());
    if (!fill_addr(sa, tmp))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    unlink(tmp);
    // rename comes last, so whoever finds path meets a socket that already has its mode and is
    // listening.
    if (bind(fd, (sockaddr *)&sa, sizeof sa) != 0 || chmod(tmp, 0660) != 0 || listen(fd, backlog) != 0 ||
        rename(tmp, path) != 0) {
        // unlink and close may change errno, so the first failure's reason is kept across them.
        int e = errno;
        unlink(tmp);
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool fundle_sock_peer_allowed(int fd) { return plat_unix_peer_allowed(fd, nullptr, nullptr) != 0; }

int fundle_sock_connect(const char *plat)
{
    char path[PLAT_PATH_MAX];
    if (plat_path(plat, path, sizeof path) != 0)
        return -1;
    sockaddr_un sa{};
    if (!fill_addr(sa, path))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int sz = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
    if (connect(fd, (sockaddr *)&sa, sizeof sa) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

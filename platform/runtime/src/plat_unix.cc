#include "plat_unix.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int plat_unix_addr(const char *path, struct sockaddr_un *sa)
{
    memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    size_t n = path ? strlen(path) : sizeof sa->sun_path;
    if (n >= sizeof sa->sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(sa->sun_path, path, n + 1);
    return 0;
}

extern "C" int plat_unix_connect(const char *path, int type_flags)
{
    struct sockaddr_un sa;
    if (plat_unix_addr(path, &sa) != 0)
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | type_flags, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

extern "C" int plat_unix_listen(const char *path, int type_flags, mode_t mode, int backlog, ino_t *ino)
{
    std::string tmp = std::string(path ? path : "") + "." + std::to_string(getpid()) + ".new";
    struct sockaddr_un sa, ta;
    if (plat_unix_addr(path, &sa) != 0 || plat_unix_addr(tmp.c_str(), &ta) != 0)
        return -1;
    int probe = plat_unix_connect(path, 0);
    if (probe >= 0) {
        close(probe);
        errno = EADDRINUSE;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | type_flags, 0);
    if (fd < 0)
        return -1;
    unlink(tmp.c_str());
    // Nobody connects before listen(), so the mode is set in time.
    struct stat st;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&ta), sizeof ta) != 0 || chmod(tmp.c_str(), mode) != 0 ||
        listen(fd, backlog) != 0 || stat(tmp.c_str(), &st) != 0 || rename(tmp.c_str(), path) != 0) {
        int e = errno;
        close(fd);
        unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    if (ino)
        *ino = st.st_ino;
    return fd;
}

extern "C" int plat_unix_peer_allowed(int fd, pid_t *pid, uid_t *uid)
{
    struct ucred cr {};
    socklen_t len = sizeof cr;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || len != sizeof cr)
        return 0;
    if (pid)
        *pid = cr.pid;
    if (uid)
        *uid = cr.uid;
    return cr.uid == 0 || cr.uid == geteuid() || cr.gid == getegid();
}

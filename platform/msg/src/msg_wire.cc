// Framing helpers and the peer credential check.
#include "msg_wire.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace msg_wire {

int send_frame(int fd, const Hdr &h, const void *a, size_t alen, const void *b, size_t blen)
{
    struct iovec iov[3] = {{const_cast<Hdr *>(&h), sizeof h},
                           {const_cast<void *>(a), alen},
                           {const_cast<void *>(b), blen}};
    int cnt = 3;
    struct iovec *v = iov;
    while (cnt > 0) {
        if (v->iov_len == 0) {
            v++;
            cnt--;
            continue;
        }
        struct msghdr m = {};
        m.msg_iov = v;
        m.msg_iovlen = (size_t)cnt;
        ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd p = {fd, POLLOUT, 0};
                if (poll(&p, 1, -1) < 0 && errno != EINTR)
                    return -1;
                continue;
            }
            return -1;
        }
        size_t left = (size_t)n;
        while (cnt > 0 && left >= v->iov_len) {
            left -= v->iov_len;
            v++;
            cnt--;
        }
        if (cnt > 0) {
            v->iov_base = (char *)v->iov_base + left;
            v->iov_len -= left;
        }
    }
    return 0;
}

int read_full(int fd, void *buf, size_t n)
{
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0) {
            errno = ECONNRESET;
            return -1;
        }
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

int skip_full(int fd, size_t n)
{
    char scratch[16384];
    while (n > 0) {
        size_t k = n < sizeof scratch ? n : sizeof scratch;
        if (read_full(fd, scratch, k) != 0)
            return -1;
        n -= k;
    }
    return 0;
}

bool peer_allowed(int fd, pid_t *pid, uid_t *uid)
{
    struct ucred cr;
    socklen_t len = sizeof cr;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || len != sizeof cr)
        return false;
    if (pid)
        *pid = cr.pid;
    if (uid)
        *uid = cr.uid;
    return cr.uid == 0 || cr.uid == geteuid() || cr.gid == getegid();
}

}  // namespace msg_wire

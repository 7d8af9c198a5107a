// Framing helpers and the peer credential check.
#include "msg_wire.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "msg_chan.h"
#include "plat_unix.h"

namespace msg_wire {

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int wait_ready(int fd, short events, int64_t deadline)
{
    for (;;) {
        int ms = -1;
        if (deadline != NO_DEADLINE) {
            // The time left is worked out afresh on each pass, so a poll() cut short by a signal
            // does not start the wait over. A deadline already passed fails here without a look at
            // fd, even if it is ready.
            int64_t left = deadline - now_ms();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            // The cap keeps the cast to int in range. A poll() that runs out returns 0 and the
            // loop goes round again: 2500000 ms left becomes waits of 1000000, 1000000 and 500000.
            ms = left > 1000000 ? 1000000 : (int)left;
        }
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, ms);
        // POLLERR and POLLHUP count as ready too; the caller's next sendmsg() or recv() then
        // reports what happened.
        if (r > 0)
            return 0;
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

namespace {

// Writes the iovecs fully, waiting with poll() while the socket is full.
int send_iov(int fd, struct iovec *v, int cnt, int64_t deadline)
{
    while (cnt > 0) {
        if (v->iov_len == 0) {
            v++;
            cnt--;
            continue;
        }
        struct msghdr m = {};
        m.msg_iov = v;
        m.msg_iovlen = (size_t)cnt;
        // MSG_DONTWAIT keeps even a blocking socket from waiting here, where the deadline would
        // not hold; wait_ready() does the waiting.
        ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (wait_ready(fd, POLLOUT, deadline) != 0)
                    return -1;
                continue;
            }
            return -1;
        }
        size_t left = (size_t)n;
        // A short write can end inside a part. With parts of 16, 8 and 100 bytes and 20 sent, the
        // header is dropped, 4 remain, and the second part moves on by 4 with 4 to go. The iovecs
        // are changed, the caller's bytes are not.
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

}  // namespace

int send_frame(int fd, const Hdr &h, const void *a, size_t alen, const void *b, size_t blen, int64_t deadline)
{
    struct iovec iov[3] = {{const_cast<Hdr *>(&h), sizeof h},
                           {const_cast<void *>(a), alen},
                           {const_cast<void *>(b), blen}};
    return send_iov(fd, iov, 3, deadline);
}

int send_bytes(int fd, const void *a, size_t alen, int64_t deadline)
{
    struct iovec iov[1] = {{const_cast<void *>(a), alen}};
    return send_iov(fd, iov, 1, deadline);
}

int read_full(int fd, void *buf, size_t n, int64_t deadline)
{
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (wait_ready(fd, POLLIN, deadline) != 0)
                    return -1;
                continue;
            }
            return -1;
        }
        if (r == 0) {
            // End of file is an error even when part of the n bytes came; that part is already in
            // buf.
            errno = ECONNRESET;
            return -1;
        }
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

int skip_full(int fd, size_t n, int64_t deadline)
{
    char scratch[16384];
    while (n > 0) {
        size_t k = n < sizeof scratch ? n : sizeof scratch;
        if (read_full(fd, scratch, k, deadline) != 0)
            return -1;
        n -= k;
    }
    return 0;
}

void bulk_send_buffer(int fd)
{
    // The kernel doubles the figure for its own bookkeeping.
    int sz = (int)(MSG_MAX_BYTES + 4096);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
}

bool peer_allowed(int fd, pid_t *pid, uid_t *uid) { return plat_unix_peer_allowed(fd, pid, uid) != 0; }

}  // namespace msg_wire

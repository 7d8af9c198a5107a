// Client side of the message channels.
#include "msg_impl.h"
#include "msg_sparse.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "plat_root.h"
#include "plat_unix.h"
#include "qsm.h"

using namespace msg_impl;
using msg_wire::Hdr;

namespace {

// Opens a channel in a fixed order: resolve the name, connect, check the peer, send OPEN, wait for
// OPEN_ACK. The handle is made only once the server has accepted, so a failing path has just the
// descriptor to close. Both public connect calls end here; a null version means that none is sent.
int connect_channel(const char *name, const void *version, msg_conn_t *out)
{
    if (!name || !out) {
        errno = EINVAL;
        return -1;
    }
    char path[PLAT_PATH_MAX];
    // qsm_resolve hands back an errno value, which moves into errno to fit this API.
    int rc = qsm_resolve(name, path, sizeof path);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int fd = plat_unix_connect(path, 0);
    if (fd < 0)
        return -1;
    int e;
    pid_t pid = 0;
    uid_t uid = 0;
    // Checked before the first byte goes out, so a peer that fails learns neither the node name
    // nor the version.
    if (!msg_wire::peer_allowed(fd, &pid, &uid)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    msg_wire::bulk_send_buffer(fd);
    // Zeroed first: the strncpy below stops one byte short, which leaves node terminated even when
    // the name is cut, and unused bytes go out as zeros.
    msg_wire::OpenBody ob = {};
    ob.proto = 1;
    strncpy(ob.node, plat_node_name(), sizeof ob.node - 1);
    if (version) {
        ob.has_version = 1;
        // Copies a fixed size, so the caller's version must point to at least that many bytes.
        memcpy(ob.version, version, sizeof ob.version);
    }
    // The flag only offers zero-elided bodies. They are used if the server's OPEN_ACK carries the
    // flag too, which is kept in c->sparse below.
    Hdr h = {msg_wire::MAGIC, msg_wire::OPEN, msg_wire::FLAG_SPARSE, (uint32_t)sizeof ob, 0};
    Hdr r;
    if (msg_wire::send_frame(fd, h, &ob, sizeof ob) != 0 || msg_wire::read_full(fd, &r, sizeof r) != 0) {
        // Saved because close may change errno. EPIPE becomes ECONNRESET so that callers see one
        // code for a server that went away.
        e = errno == EPIPE ? ECONNRESET : errno;
        close(fd);
        errno = e;
        return -1;
    }
    if (r.magic != msg_wire::MAGIC || r.kind != msg_wire::OPEN_ACK || r.len != 0) {
        close(fd);
        errno = EPROTO;
        return -1;
    }
    // The server's refusal code becomes errno, for instance ECONNREFUSED when its open handler
    // returned 0 without naming an error.
    if (r.status != 0) {
        close(fd);
        errno = r.status;
        return -1;
    }
    ConnP c = conn_new(false);
    // Filled in without c->mu: no caller knows the handle until it is stored in *out.
    c->fd = fd;
    c->pid = pid;
    c->uid = uid;
    c->sparse = (r.flags & msg_wire::FLAG_SPARSE) != 0;
    *out = c->h;
    return 0;
}

// Sets the socket's receive limit to the call's (cached per connection;
// -1 while a call may wait for ever). c->send_mu held.
void recv_limit(ConnRec *c, int fd, int timeout_ms)
{
    // Saves a system call when the limit is unchanged. The cache starts at -1, which matches a new
    // socket that has no limit.
    if (c->rcvtimeo_ms == timeout_ms)
        return;
    // A zero timeval means no limit to the kernel, which is what -1 needs. 1500 ms becomes 1 s and
    // 500000 us.
    struct timeval tv = {};
    if (timeout_ms > 0) {
        tv.tv_sec = timeout_ms / 1000;
        tv.tv_usec = (timeout_ms % 1000) * 1000;
    }
    // The cache changes only on success, so a failed call is tried again at the next exchange.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0)
        c->rcvtimeo_ms = timeout_ms;
}

// Sends a request zero-elided when that pays. 1 sent, 0 not (nothing
// sent), -1 on a failed socket.
int send_sparse(int fd, Hdr h, const void *body, size_t len, int64_t deadline)
{
    uint8_t *scr = msg_sparse::scratch();
    // Without a scratch buffer the request is not lost: 0 makes exchange send it as a plain frame.
    if (!scr)
        return 0;
    h.flags |= msg_wire::FLAG_SPARSE;
    // The first piece travels with the header through send_frame; later pieces are bare bytes of
    // the same frame.
    return msg_sparse::send(static_cast<const uint8_t *>(body), len, scr, [&](const uint8_t *p, size_t n, bool first) {
        return (first ? msg_wire::send_frame(fd, h, p, n, nullptr, 0, deadline)
                      : msg_wire::send_bytes(fd, p, n, deadline)) == 0;
    });
}

// Reads the rest of a zero-elided reply (its first `have` bytes are at the
// start of `reply`) and decodes it into `reply`, cut to cap. 0, or -1 with
// errno.
int sparse_reply(int fd, const Hdr &r, size_t have, void *reply, size_t cap, int64_t deadline)
{
    // Decoding alternates between took, which consumes the bytes that arrived, and want, which
    // says how many to read next. The first round uses the bytes that came with the header,
    // possibly none.
    msg_sparse::Receiver rx;
    rx.buf = msg_sparse::scratch();
    if (!rx.buf) {
        errno = ENOMEM;
        return -1;
    }
    rx.len = r.len;
    uint8_t *dst = static_cast<uint8_t *>(reply);
    if (!reply)
        cap = 0;
    // Moved out before decoding starts, because the decoder writes its output over the same start
    // of reply.
    if (have)
        memcpy(rx.buf, reply, have);
    for (size_t n = have;; n = rx.want()) {
        if (!rx.took(n, dst, cap)) {
            errno = EPROTO;
            return -1;
        }
        if (rx.done)
            return 0;
        if (msg_wire::read_full(fd, rx.buf + rx.got, rx.want(), deadline) != 0)
            return -1;
    }
}

// One exchange: a frame out, its reply in, both before the deadline
// (timeout_ms < 0: none). c->send_mu held.
ssize_t exchange(ConnRec *c, const Hdr &h, const void *body, size_t len, void *reply, size_t cap, int timeout_ms)
{
    int fd;
    {
        // c->mu is held only to copy the state, not during the I/O, so msg_chan_disconnect can
        // take it and shut the socket down under a waiting sender. The copied fd stays open
        // because closing it needs send_mu, held here.
        std::lock_guard<std::mutex> g(c->mu);
        if (c->dead) {
            errno = ECONNRESET;
            return -1;
        }
        fd = c->fd;
    }
    Hdr r;
    size_t have;  // reply bytes already in `reply`
    // The clock starts once send_mu is held, so time spent queued behind another sender is not
    // counted.
    int64_t deadline = timeout_ms < 0 ? msg_wire::NO_DEADLINE : msg_wire::now_ms() + timeout_ms;
    {
        recv_limit(c, fd, timeout_ms < 0 ? -1 : timeout_ms);
        int sent = c->sparse && h.kind == msg_wire::REQ && len >= msg_sparse::MIN_BYTES
                       ? send_sparse(fd, h, body, len, deadline)
                       : 0;
        // A plain frame goes out only when sent is 0, meaning that nothing has left yet. After a
        // partial elided send it would corrupt the stream, so -1 ends the connection.
        if (sent < 0 || (sent == 0 && msg_wire::send_frame(fd, h, body, len, nullptr, 0, deadline) != 0))
            goto broken;
        // The answer's header and its first bytes in one read: nothing else
        // travels on the stream while a request waits. An answer that may
        // come zero-elided gets a first read no larger than the decoder's
        // buffer, to which what it took then moves.
        size_t first = reply ? cap : 0;
        if (c->sparse && first > msg_sparse::CHUNK_MAX)
            first = msg_sparse::CHUNK_MAX;
        struct iovec iov[2] = {{&r, sizeof r}, {reply, first}};
        struct msghdr m = {};
        m.msg_iov = iov;
        m.msg_iovlen = 2;
        ssize_t n;
        // A blocking read bounded by the socket's receive limit.
        for (;;) {
            n = recvmsg(fd, &m, 0);
            if (n >= 0 || errno != EINTR)
                break;
            if (deadline != msg_wire::NO_DEADLINE && msg_wire::now_ms() >= deadline) {
                errno = ETIMEDOUT;
                break;
            }
        }
        // The receive limit shows up as EAGAIN, which callers are to see as ETIMEDOUT.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            errno = ETIMEDOUT;
        if (n == 0)
            errno = ECONNRESET;
        if (n <= 0)
            goto broken;
        // A stream may deliver only part of the header; the rest must be read before any field is
        // used.
        if ((size_t)n < sizeof r &&
            msg_wire::read_full(fd, (char *)&r + n, sizeof r - (size_t)n, deadline) != 0)
            goto broken;
        have = (size_t)n > sizeof r ? (size_t)n - sizeof r : 0;
    }
    if (r.magic != msg_wire::MAGIC || r.kind != msg_wire::REPLY || r.len > MSG_MAX_BYTES) {
        errno = EPROTO;
        goto broken;
    }
    if (r.flags & msg_wire::FLAG_SPARSE) {
        // Only a server that said it takes them answers zero-elided.
        if (!c->sparse) {
            errno = EPROTO;
            goto broken;
        }
        if (sparse_reply(fd, r, have, reply, cap, deadline) != 0)
            goto broken;
        if (r.status != 0) {
            errno = r.status;
            return -1;
        }
        return reply ? (ssize_t)(r.len < cap ? r.len : cap) : 0;
    }
    // The server sends nothing beyond the one reply, so extra bytes mean that the two sides
    // disagree about framing. This check also keeps keep - have below from wrapping.
    if (have > r.len) {
        errno = EPROTO;
        goto broken;
    }
    {
        // With cap 100 and a reply of 300 bytes, 100 are stored, 200 are read and dropped, and 100
        // is returned. Dropping the rest leaves the stream at the next frame.
        size_t keep = r.len < cap ? r.len : cap;
        if (!reply)
            keep = 0;
        if (msg_wire::read_full(fd, (char *)reply + have, keep - have, deadline) != 0 ||
            msg_wire::skip_full(fd, r.len - keep, deadline) != 0)
            goto broken;
        // Tested after the body is consumed: a refused request is a complete exchange, so the
        // connection stays usable.
        if (r.status != 0) {
            errno = r.status;
            return -1;
        }
        return (ssize_t)keep;
    }
broken:
    {
        int e = errno == EPIPE ? ECONNRESET : errno;
        std::lock_guard<std::mutex> g(c->mu);
        c->dead = true;  // a half-read or timed-out exchange cannot be resumed
        errno = e;
    }
    return -1;
}

// Common path of requests, reads and selects. Bad arguments are turned down before the connection
// is touched, so they do not mark it dead.
ssize_t send_kind(msg_conn_t conn, uint16_t kind, const void *msg, size_t len, void *reply, size_t cap,
                  int timeout_ms = MSG_SEND_TIMEOUT_DEFAULT_MS)
{
    if (len > MSG_MAX_BYTES) {
        errno = EMSGSIZE;
        return -1;
    }
    if ((len && !msg) || (cap && !reply)) {
        errno = EINVAL;
        return -1;
    }
    ConnP c = conn_get(conn);
    // Channel clients of a server live in the same handle table but must answer, not send
    // requests.
    if (!c || c->server_side) {
        errno = EBADF;
        return -1;
    }
    Hdr h = {msg_wire::MAGIC, kind, 0, (uint32_t)len, 0};
    // Held for the whole exchange: replies carry no request number, so only strict turn-taking
    // pairs them.
    std::lock_guard<std::mutex> g(c->send_mu);
    return exchange(c.get(), h, msg, len, reply, cap, timeout_ms);
}

}  // namespace

extern "C" {

int msg_chan_connect(const char *name, unsigned, int, msg_conn_t *conn)
{
    return connect_channel(name, nullptr, conn);
}

int msg_chan_connect_xversion(const char *name, unsigned, int, msg_conn_t *conn, const void *version)
{
    return connect_channel(name, version, conn);
}

// Steps in order: forget the handle so that new calls get EBADF, wake a waiting sender, wait for
// it to leave, then close. The local ConnP keeps the record alive after the table has dropped it.
int msg_chan_disconnect(msg_conn_t conn)
{
    ConnP c = conn_get(conn);
    if (!c || c->server_side) {
        errno = EBADF;
        return -1;
    }
    conn_forget(conn);
    {
        // Wakes a sender still waiting for its reply; it fails with ECONNRESET.
        std::lock_guard<std::mutex> g(c->mu);
        // shutdown rather than close: the descriptor number must not be reused while a sender is
        // still reading from it.
        if (c->fd >= 0)
            shutdown(c->fd, SHUT_RDWR);
    }
    // Waits until the woken sender is out of exchange. send_mu is taken before mu, the same order
    // as there.
    std::lock_guard<std::mutex> s(c->send_mu);
    std::lock_guard<std::mutex> g(c->mu);
    close_fd(c->fd);
    c->fd = -1;
    // A call that looked up the handle earlier may get send_mu only now; it then fails with
    // ECONNRESET instead of using fd -1.
    c->dead = true;
    return 0;
}

// The descriptor is lent, not given: it stays owned by the connection and msg_chan_disconnect
// closes it.
int msg_get_conn_connid(msg_conn_t conn, int *connid)
{
    ConnP c = conn_get(conn);
    if (!c || c->server_side || !connid) {
        errno = c ? EINVAL : EBADF;
        return -1;
    }
    std::lock_guard<std::mutex> g(c->mu);
    *connid = c->fd;
    return 0;
}

ssize_t msg_send(msg_conn_t conn, const void *msg, size_t len, void *reply, size_t cap)
{
    return msg_send_timed(conn, msg, len, reply, cap, MSG_SEND_TIMEOUT_DEFAULT_MS);
}

ssize_t msg_send_timed(msg_conn_t conn, const void *msg, size_t len, void *reply, size_t cap, int timeout_ms)
{
    // The first four bytes choose the server's handler, so a shorter message could not be
    // dispatched.
    if (len < sizeof(uint32_t)) {
        errno = EINVAL;
        return -1;
    }
    return send_kind(conn, msg_wire::REQ, msg, len, reply, cap, timeout_ms);
}

ssize_t msg_chan_read(msg_conn_t conn, size_t n, void *reply, size_t cap)
{
    // The server closes the connection unless a READ body is exactly eight bytes, hence the fixed
    // width instead of size_t.
    uint64_t want = n;
    return send_kind(conn, msg_wire::READ, &want, sizeof want, reply, cap);
}

int msg_chan_select(msg_conn_t conn, const void *req, size_t len)
{
    // Refused here because the server drops a connection whose select request is larger.
    if (len > msg_wire::SELECT_MAX) {
        errno = EMSGSIZE;
        return -1;
    }
    uint32_t ready = 0;
    ssize_t n = send_kind(conn, msg_wire::SELECT, req, len, &ready, sizeof ready);
    if (n < 0)
        return -1;
    // A successful answer is exactly one 32-bit flag; a shorter one would leave ready partly
    // unset.
    if (n != (ssize_t)sizeof ready) {
        errno = EPROTO;
        return -1;
    }
    return ready ? 1 : 0;
}

}  // extern "C"

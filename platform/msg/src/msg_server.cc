// Server side of the message channels: the listener of a named event
// manager, the frame reader of each channel client, dispatch by message
// type, replies and pulses.
#include "msg_impl.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "plat_cursor.h"
#include "plat_root.h"
#include "plat_unix.h"

using msg_wire::Hdr;

namespace msg_impl {

struct Server {
    event_mgr_t *evm = nullptr;
    int lfd = -1;
    std::string path;
    ino_t ino = 0;

    std::mutex mu;  // guards everything below
    msg_open_fn open = nullptr;
    msg_close_fn close = nullptr;
    msg_read_fn read = nullptr;
    msg_select_fn select = nullptr;
    std::unordered_map<uint32_t, std::pair<msg_handler_t, void *>> handlers;
    std::set<msg_conn_t> conns;

    // The service thread: writes queued output as sockets drain and drops
    // clients whose frame is late. It never blocks on a socket.
    int wep = -1;     // epoll of sockets with queued output (token: handle)
    int stopfd = -1;  // eventfd: stop the service thread
    std::thread svc;
};

}  // namespace msg_impl

using namespace msg_impl;

namespace {

// Receive buffers up to this size stay with the client between frames.
constexpr size_t KEEP_BODY = 65536;
// Every client starts with a receive buffer of this size.
constexpr size_t SMALL_BODY = 4096;
// Queued output a client may leave unread before it is dropped: one
// largest reply and its header, with room for an open answer.
constexpr size_t OUT_CAP = 2 * (size_t)MSG_MAX_BYTES + 64;
// A frame must arrive whole within this time once its first byte came.
constexpr int64_t FRAME_DEADLINE_MS = 5000;
constexpr int SWEEP_MS = 250;
// A bulk transfer (a large frame in or out, the peer keeping up) may hold
// its thread this long per handler call or reply, so that it does not pay
// a hand-off per socket buffer; a peer that does not keep up goes back to
// the queue and the manager at once.
constexpr int64_t BULK_WAIT_MS = 20;
constexpr size_t BULK_STEP = 16384;  // bytes per step that count as keeping up

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void close_conn(const ConnP &c)
{
    int fd;
    {
        std::lock_guard<std::mutex> w(c->write_mu);
        std::lock_guard<std::mutex> g(c->mu);
        if (c->dead)
            return;
        c->dead = true;
        c->pending = false;
        fd = c->fd;
        c->fd = -1;
        c->outq.clear();
        c->outq.shrink_to_fit();
    }
    event_file_attach(c->evm, fd, EVENT_FILE_DETACH, nullptr, nullptr);
    close_fd(fd);
    c->body.reset();
    c->body_cap = 0;
    c->rx_buf.reset();
    c->rx_on = false;
    Server *s = c->srv;
    msg_close_fn fn;
    {
        std::lock_guard<std::mutex> g(s->mu);
        s->conns.erase(c->h);
        fn = s->close;
    }
    if (c->opened && fn)
        fn(c->h);
    std::lock_guard<std::mutex> g(c->mu);
    if (c->holds == 0)
        conn_forget(c->h);
}

// Writes what the socket takes now; the rest waits in c->outq for the
// service thread. c->write_mu held. False when the socket failed.
bool push_out(ConnRec *c, int fd)
{
    while (!c->outq.empty()) {
        ssize_t n = send(fd, c->outq.data(), c->outq.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c->outq.erase(0, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// Asks the service thread to finish c's output once the socket drains.
void watch_out(ConnRec *c, int fd)
{
    struct epoll_event ev = {};
    ev.events = EPOLLOUT | EPOLLONESHOT;
    ev.data.u64 = c->h;
    if (epoll_ctl(c->srv->wep, EPOLL_CTL_MOD, fd, &ev) != 0)
        epoll_ctl(c->srv->wep, EPOLL_CTL_ADD, fd, &ev);
}

// Sends head and buf (a frame, or more of one) straight from the caller's
// memory while the reader keeps up (the same steps and wait as push_out's
// loop). Returns the bytes now written, or -1 on a failed socket (errno
// set).
ssize_t send_direct(int fd, const void *head, size_t hlen, const void *buf, size_t len)
{
    const size_t total = hlen + len;
    size_t off = 0;
    int64_t until = now_ms() + BULK_WAIT_MS;
    for (;;) {
        size_t before = off;
        while (off < total) {
            struct iovec iov[2];
            int k = 0;
            if (off < hlen)
                iov[k++] = {(char *)head + off, hlen - off};
            size_t boff = off < hlen ? 0 : off - hlen;
            if (len > boff)
                iov[k++] = {(char *)buf + boff, len - boff};
            struct msghdr m = {};
            m.msg_iov = iov;
            m.msg_iovlen = (size_t)k;
            ssize_t n = sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                off += (size_t)n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n == 0)
                errno = EPIPE;
            return -1;
        }
        if (off == total || off - before < BULK_STEP)
            return (ssize_t)off;
        int64_t left = until - now_ms();
        struct pollfd pf = {fd, POLLOUT, 0};
        if (left <= 0 || poll(&pf, 1, (int)left) != 1)
            return (ssize_t)off;
    }
}

// Queues head and buf (a frame, or more of the one just queued) unless the
// client is gone, writing what the socket takes at once. A client over its
// output cap, or whose socket failed, is shut down so that its own handler
// frees it. c->write_mu held.
int send_piece(ConnRec *c, const void *head, size_t hlen, const void *buf, size_t len)
{
    int fd;
    {
        std::lock_guard<std::mutex> g(c->mu);
        if (c->dead) {
            errno = EBADF;
            return -1;
        }
        fd = c->fd;
    }
    if (c->outq.size() + hlen + len > OUT_CAP) {
        shutdown(fd, SHUT_RDWR);
        errno = EPIPE;
        return -1;
    }
    if (c->outq.empty()) {
        // Nothing waits before it: the frame goes from the caller's bytes,
        // and only what the reader did not take in time is copied.
        ssize_t sent = send_direct(fd, head, hlen, buf, len);
        if (sent < 0) {
            int e = errno;
            shutdown(fd, SHUT_RDWR);
            errno = e;
            return -1;
        }
        size_t off = (size_t)sent;
        if (off == hlen + len)
            return 0;
        if (off < hlen)
            c->outq.append((const char *)head + off, hlen - off);
        size_t boff = off < hlen ? 0 : off - hlen;
        if (len > boff)
            c->outq.append((const char *)buf + boff, len - boff);
        watch_out(c, fd);
        return 0;
    }
    if (hlen)
        c->outq.append((const char *)head, hlen);
    if (len)
        c->outq.append((const char *)buf, len);
    int64_t until = now_ms() + BULK_WAIT_MS;
    for (;;) {
        size_t before = c->outq.size();
        if (!push_out(c, fd)) {
            int e = errno;
            shutdown(fd, SHUT_RDWR);
            errno = e;
            return -1;
        }
        if (c->outq.empty() || before - c->outq.size() < BULK_STEP)
            break;
        int64_t left = until - now_ms();
        struct pollfd pf = {fd, POLLOUT, 0};
        if (left <= 0 || poll(&pf, 1, (int)left) != 1)
            break;
    }
    if (!c->outq.empty())
        watch_out(c, fd);
    return 0;
}

int send_locked(ConnRec *c, const Hdr &h, const void *buf, size_t len) { return send_piece(c, &h, sizeof h, buf, len); }

void reply_now(ConnRec *c, int status)
{
    std::lock_guard<std::mutex> w(c->write_mu);
    {
        std::lock_guard<std::mutex> g(c->mu);
        c->pending = false;
    }
    Hdr h = {msg_wire::MAGIC, msg_wire::REPLY, 0, 0, status};
    send_locked(c, h, nullptr, 0);
}

void handle_open(const ConnP &c)
{
    msg_wire::OpenBody ob;
    plat_cursor cur;
    cursor_init(&cur, c->body.get(), c->body_len);
    cursor_get_bytes(&cur, &ob, sizeof ob);
    if (c->opened || cursor_end(&cur) != 0) {
        close_conn(c);
        return;
    }
    {
        std::lock_guard<std::mutex> g(c->mu);
        memcpy(c->node, ob.node, sizeof ob.node);
        c->node[sizeof ob.node] = 0;
        c->in_open = true;
        c->sparse = (c->hdr.flags & msg_wire::FLAG_SPARSE) != 0;
    }
    msg_open_fn fn;
    {
        std::lock_guard<std::mutex> g(c->srv->mu);
        fn = c->srv->open;
    }
    bool ok = fn ? fn(c->h) == 1 : true;
    int status;
    {
        std::lock_guard<std::mutex> g(c->mu);
        c->in_open = false;
        status = ok ? 0 : (c->open_err ? c->open_err : ECONNREFUSED);
    }
    c->opened = ok;
    {
        std::lock_guard<std::mutex> w(c->write_mu);
        Hdr h = {msg_wire::MAGIC, msg_wire::OPEN_ACK, c->sparse ? msg_wire::FLAG_SPARSE : (uint16_t)0, 0, status};
        send_locked(c.get(), h, nullptr, 0);
    }
    if (!ok)
        close_conn(c);
}

void handle_frame(const ConnP &c)
{
    uint16_t kind = c->hdr.kind;
    if (kind == msg_wire::OPEN) {
        handle_open(c);
        return;
    }
    bool busy;
    {
        std::lock_guard<std::mutex> g(c->mu);
        busy = c->pending;
        if (!busy && c->opened)
            c->pending = true;
    }
    // Requests before the open, or while one is unanswered, break the protocol.
    if (!c->opened || busy) {
        close_conn(c);
        return;
    }
    Server *s = c->srv;
    uint8_t *body = c->body.get();
    size_t len = c->body_len;
    plat_cursor cur;
    cursor_init(&cur, body, len);
    if (kind == msg_wire::REQ) {
        uint32_t type;
        if (cursor_get_bytes(&cur, &type, sizeof type) != 0) {
            reply_now(c.get(), EINVAL);
            return;
        }
        std::pair<msg_handler_t, void *> h{nullptr, nullptr};
        {
            std::lock_guard<std::mutex> g(s->mu);
            auto it = s->handlers.find(type);
            if (it != s->handlers.end())
                h = it->second;
        }
        if (!h.first) {
            reply_now(c.get(), ENOSYS);
            return;
        }
        event_context_t ev = {};
        ev.evm = c->evm;
        ev.kind = EVENT_KIND_MSG;
        ev.arg = h.second;
        ev.msg_conn = c->h;
        ev.msg = body;
        ev.msg_len = len;
        h.first(&ev, body);
        return;
    }
    if (kind == msg_wire::READ) {
        uint64_t n = 0;
        cursor_get_bytes(&cur, &n, sizeof n);
        msg_read_fn fn;
        {
            std::lock_guard<std::mutex> g(s->mu);
            fn = s->read;
        }
        if (!fn || cursor_end(&cur) != 0) {
            reply_now(c.get(), fn ? EINVAL : ENOSYS);
            return;
        }
        fn(c->h, n > MSG_MAX_BYTES ? MSG_MAX_BYTES : (size_t)n);
        return;
    }
    // SELECT
    msg_select_fn fn;
    {
        std::lock_guard<std::mutex> g(s->mu);
        fn = s->select;
    }
    if (!fn) {
        reply_now(c.get(), ENOSYS);
        return;
    }
    int err = 0;
    uint32_t ready = fn(c->h, body, len, &err) == 1 ? 1 : 0;
    if (err)
        reply_now(c.get(), err);
    else
        msg_reply(c->h, 0, &ready, sizeof ready);
}

// Decodes and checks a complete header; false closes the connection.
bool header_ok(const ConnP &c)
{
    Hdr &h = c->hdr;
    plat_cursor cur;
    cursor_init(&cur, c->hdr_raw, sizeof c->hdr_raw);
    cursor_get_bytes(&cur, &h.magic, sizeof h.magic);
    cursor_get_bytes(&cur, &h.kind, sizeof h.kind);
    cursor_get_bytes(&cur, &h.flags, sizeof h.flags);
    cursor_get_bytes(&cur, &h.len, sizeof h.len);
    cursor_get_bytes(&cur, &h.status, sizeof h.status);
    if (cursor_end(&cur) != 0 || h.magic != msg_wire::MAGIC)
        return false;
    uint64_t len = h.len;
    switch (h.kind) {
    case msg_wire::OPEN:
        return len == sizeof(msg_wire::OpenBody);
    case msg_wire::READ:
        return len == sizeof(uint64_t);
    case msg_wire::SELECT:
        return len <= msg_wire::SELECT_MAX;
    case msg_wire::REQ:
        // Zero-elided only from a client that asked at the open.
        if ((h.flags & msg_wire::FLAG_SPARSE) && !c->sparse)
            return false;
        if (len > MSG_MAX_BYTES) {
            // Refused to the sender; the stream cannot be resynchronised.
            bool can;
            {
                std::lock_guard<std::mutex> g(c->mu);
                can = c->opened && !c->pending;
                if (can)
                    c->pending = true;
            }
            if (can)
                reply_now(c.get(), EMSGSIZE);
            return false;
        }
        return true;
    default:
        return false;
    }
}

// Reads while the socket has bytes: want() says where and how many to read
// next (none: done), took(n) takes what came (false: malformed). False when
// the connection was closed. A slow sender goes back to the manager and
// holds no thread (the service thread drops it when its frame is late); a
// bulk sender is waited for a little.
template <class Want, class Took>
bool read_loop(const ConnP &c, int fd, Want &&want, Took &&took)
{
    int64_t until = now_ms() + BULK_WAIT_MS;
    size_t step = 0;  // bytes since the last wait
    for (;;) {
        const auto [p, n] = want();
        if (n == 0)
            return true;
        ssize_t r = recv(fd, p, n, MSG_DONTWAIT);
        if (r > 0) {
            if (!took((size_t)r))
                break;
            step += (size_t)r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int64_t left = until - now_ms();
            struct pollfd pf = {fd, POLLIN, 0};
            if (step >= BULK_STEP && left > 0 && poll(&pf, 1, (int)left) == 1) {
                step = 0;
                continue;
            }
            return true;
        }
        break;  // end of file (perhaps mid-frame) or a socket error
    }
    close_conn(c);
    return false;
}

// Reads into p until n bytes arrived or the socket is empty.
bool read_some(const ConnP &c, int fd, uint8_t *p, size_t n, size_t *got)
{
    return read_loop(
        c, fd, [&] { return std::pair<uint8_t *, size_t>(p + *got, n - *got); },
        [&](size_t r) {
            *got += r;
            return true;
        });
}

// Makes room for a body of c->hdr.len bytes, keeping the `have` bytes
// already read into the buffer. False when out of memory.
bool body_room(const ConnP &c, size_t have)
{
    size_t len = c->hdr.len;
    if (len > c->body_cap) {
        std::unique_ptr<uint8_t[]> nb(new (std::nothrow) uint8_t[len]);
        if (!nb)
            return false;
        if (have)
            memcpy(nb.get(), c->body.get(), have);
        c->body = std::move(nb);
        c->body_cap = len;
    }
    c->body_len = len;
    c->body_got = have;
    return true;
}

bool sparse_frame(const ConnP &c) { return c->hdr.kind == msg_wire::REQ && (c->hdr.flags & msg_wire::FLAG_SPARSE); }

// Readies a zero-elided body: its plain bytes go to the body buffer, its
// chunks through rx_buf, where the `have` bytes read with the header move
// first. False when it is malformed or out of memory.
bool sparse_room(const ConnP &c, size_t have)
{
    if (!c->rx_buf)
        c->rx_buf.reset(new (std::nothrow) uint8_t[msg_sparse::BUF_BYTES]);
    if (!c->rx_buf || have > msg_sparse::BUF_BYTES)
        return false;
    if (have)
        memcpy(c->rx_buf.get(), c->body.get(), have);
    if (!body_room(c, 0))
        return false;
    c->rx = msg_sparse::Receiver{};
    c->rx.len = c->body_len;
    c->rx.buf = c->rx_buf.get();
    c->rx_on = true;
    return c->rx.took(have, c->body.get(), c->body_len);
}

// As read_some, for a zero-elided body: takes no byte past the frame and
// decodes each chunk once it is whole, while the next is on its way.
bool read_sparse(const ConnP &c, int fd)
{
    msg_sparse::Receiver &rx = c->rx;
    return read_loop(
        c, fd, [&] { return std::pair<uint8_t *, size_t>(rx.buf + rx.got, rx.done ? 0 : rx.want()); },
        [&](size_t r) { return rx.took(r, c->body.get(), c->body_len); });
}

int on_conn(event_context_t *ctx, void *arg)
{
    ConnP c = conn_get((msg_conn_t)(uintptr_t)arg);
    if (!c)
        return 0;
    int fd = ctx->fd;
    if (c->hdr_got == 0) {
        // Header and a small body usually arrive together: one read for both.
        struct iovec iov[2] = {{c->hdr_raw, sizeof c->hdr_raw}, {c->body.get(), c->body_cap}};
        struct msghdr m = {};
        m.msg_iov = iov;
        m.msg_iovlen = 2;
        ssize_t r;
        do {
            r = recvmsg(fd, &m, MSG_DONTWAIT);
        } while (r < 0 && errno == EINTR);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (r <= 0) {
            close_conn(c);
            return 0;
        }
        size_t n = (size_t)r;
        c->frame_t0.store(now_ms());
        c->hdr_got = n < sizeof c->hdr_raw ? n : sizeof c->hdr_raw;
        if (n >= sizeof c->hdr_raw) {
            size_t extra = n - sizeof c->hdr_raw;
            // Bytes beyond the frame: the client did not wait for its answer.
            if (!header_ok(c) ||
                !(sparse_frame(c) ? sparse_room(c, extra) : extra <= c->hdr.len && body_room(c, extra))) {
                close_conn(c);
                return 0;
            }
        }
    }
    if (c->hdr_got < sizeof c->hdr_raw) {
        if (!read_some(c, fd, c->hdr_raw, sizeof c->hdr_raw, &c->hdr_got))
            return 0;
        if (c->hdr_got < sizeof c->hdr_raw)
            return 0;
        if (!header_ok(c) || !(sparse_frame(c) ? sparse_room(c, 0) : body_room(c, 0))) {
            close_conn(c);
            return 0;
        }
    }
    if (c->rx_on) {
        if (!read_sparse(c, fd) || !c->rx.done)
            return 0;
        c->rx_on = false;
        c->rx_buf.reset();
        c->body_got = c->body_len;
    } else if (c->body_got < c->body_len) {
        if (!read_some(c, fd, c->body.get(), c->body_len, &c->body_got))
            return 0;
        if (c->body_got < c->body_len)
            return 0;
    }
    c->hdr_got = 0;
    c->frame_t0.store(0);
    handle_frame(c);
    bool dead;
    {
        std::lock_guard<std::mutex> g(c->mu);
        dead = c->dead;
    }
    if (c->body_cap > KEEP_BODY && !dead) {
        c->body.reset(new (std::nothrow) uint8_t[SMALL_BODY]);
        c->body_cap = c->body ? SMALL_BODY : 0;
    }
    return 0;
}

int on_accept(event_context_t *, void *arg)
{
    auto *s = static_cast<Server *>(arg);
    for (;;) {
        int fd = accept4(s->lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return 0;  // EAGAIN, or out of descriptors until a client goes
        }
        pid_t pid;
        uid_t uid;
        if (!msg_wire::peer_allowed(fd, &pid, &uid)) {
            close(fd);
            continue;
        }
        msg_wire::bulk_send_buffer(fd);
        ConnP c = conn_new(true);
        c->body.reset(new (std::nothrow) uint8_t[SMALL_BODY]);
        if (!c->body) {
            conn_forget(c->h);
            close(fd);
            continue;
        }
        c->body_cap = SMALL_BODY;
        c->fd = fd;
        c->pid = pid;
        c->uid = uid;
        c->srv = s;
        c->evm = s->evm;
        {
            std::lock_guard<std::mutex> g(s->mu);
            s->conns.insert(c->h);
        }
        if (event_file_attach(s->evm, fd, EVENT_FILE_READ, on_conn, (void *)(uintptr_t)c->h) != 0) {
            std::lock_guard<std::mutex> g(s->mu);
            s->conns.erase(c->h);
            conn_forget(c->h);
            close(fd);
        }
    }
}

// Finishes queued output of the clients whose sockets drained.
void svc_flush(msg_conn_t h)
{
    ConnP c = conn_get(h);
    if (!c || !c->server_side)
        return;
    std::lock_guard<std::mutex> w(c->write_mu);
    int fd;
    {
        std::lock_guard<std::mutex> g(c->mu);
        if (c->dead)
            return;
        fd = c->fd;
    }
    if (!push_out(c.get(), fd))
        shutdown(fd, SHUT_RDWR);
    else if (!c->outq.empty())
        watch_out(c.get(), fd);
}

// Shuts down clients whose frame did not arrive whole in time; their own
// handler then sees the end of file and frees them.
void svc_sweep(Server *s)
{
    int64_t limit = now_ms() - FRAME_DEADLINE_MS;
    std::set<msg_conn_t> conns;
    {
        std::lock_guard<std::mutex> g(s->mu);
        conns = s->conns;
    }
    for (msg_conn_t h : conns) {
        ConnP c = conn_get(h);
        if (!c)
            continue;
        int64_t t0 = c->frame_t0.load();
        if (t0 == 0 || t0 > limit)
            continue;
        std::lock_guard<std::mutex> g(c->mu);
        if (!c->dead)
            shutdown(c->fd, SHUT_RDWR);
    }
}

void svc_loop(Server *s)
{
    int64_t next_sweep = now_ms() + SWEEP_MS;
    for (;;) {
        struct epoll_event evs[64];
        int n = epoll_wait(s->wep, evs, 64, SWEEP_MS);
        for (int i = 0; i < n; i++) {
            if (evs[i].data.u64 == 0)
                return;
            svc_flush((msg_conn_t)evs[i].data.u64);
        }
        if (now_ms() >= next_sweep) {
            svc_sweep(s);
            next_sweep = now_ms() + SWEEP_MS;
        }
    }
}

bool svc_start(Server *s)
{
    s->wep = epoll_create1(EPOLL_CLOEXEC);
    s->stopfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;  // never a handle
    if (s->wep < 0 || s->stopfd < 0 || epoll_ctl(s->wep, EPOLL_CTL_ADD, s->stopfd, &ev) != 0)
        return false;
    s->svc = std::thread(svc_loop, s);
    return true;
}

void svc_stop(Server *s)
{
    if (s->svc.joinable()) {
        uint64_t one = 1;
        if (write(s->stopfd, &one, sizeof one) < 0) {
            // An eventfd write fails only on overflow, which wakes it anyway.
        }
        s->svc.join();
    }
    if (s->wep >= 0)
        close(s->wep);
    if (s->stopfd >= 0)
        close(s->stopfd);
    s->wep = s->stopfd = -1;
}

void release(void *p)
{
    auto *s = static_cast<Server *>(p);
    if (s->lfd >= 0) {
        event_file_attach(s->evm, s->lfd, EVENT_FILE_DETACH, nullptr, nullptr);
        close_fd(s->lfd);
        struct stat st;
        // Leave the name alone when a newer server has taken it.
        if (stat(s->path.c_str(), &st) == 0 && st.st_ino == s->ino)
            unlink(s->path.c_str());
    }
    std::set<msg_conn_t> conns;
    {
        std::lock_guard<std::mutex> g(s->mu);
        conns = s->conns;
    }
    for (msg_conn_t h : conns) {
        ConnP c = conn_get(h);
        if (c)
            close_conn(c);
    }
    svc_stop(s);
    delete s;
}

int listen_on(Server *s, const char *name)
{
    char buf[PLAT_PATH_MAX];
    if (plat_path(name, buf, sizeof buf) != 0 || plat_mkdirs_for(buf) != 0)
        return errno;
    ino_t ino;
    int fd = plat_unix_listen(buf, SOCK_NONBLOCK, 0660, 128, &ino);
    if (fd < 0)
        return errno;
    s->lfd = fd;
    s->path = buf;
    s->ino = ino;
    return 0;
}

std::mutex g_make_mu;  // one listener per manager even when attaches race

int server_get(event_mgr_t *evm, Server **out)
{
    if (!evm)
        return EINVAL;
    std::lock_guard<std::mutex> g(g_make_mu);
    auto *s = static_cast<Server *>(event_manager_chan_state(evm));
    if (s) {
        *out = s;
        return 0;
    }
    const char *name = event_manager_name(evm);
    if (!name)
        return EINVAL;
    s = new Server;
    s->evm = evm;
    int rc = listen_on(s, name);
    if (rc == 0 && !svc_start(s))
        rc = errno ? errno : ENOMEM;
    if (rc != 0) {
        if (s->lfd >= 0) {
            close(s->lfd);
            unlink(s->path.c_str());
        }
        svc_stop(s);
        delete s;
        return rc;
    }
    rc = event_manager_set_chan_state(evm, s, release);
    if (rc != 0) {
        svc_stop(s);
        close(s->lfd);
        unlink(s->path.c_str());
        delete s;
        return rc;
    }
    // From here the manager owns the server and frees it when destroyed.
    rc = event_file_attach(evm, s->lfd, EVENT_FILE_READ, on_accept, s);
    if (rc != 0)
        return rc;
    *out = s;
    return 0;
}

ConnP server_conn(msg_conn_t ci)
{
    ConnP c = conn_get(ci);
    return (c && c->server_side) ? c : nullptr;
}

}  // namespace

extern "C" {

int msg_chan_attach_defaults(event_mgr_t *evm, msg_open_fn open, msg_close_fn close)
{
    Server *s;
    int rc = server_get(evm, &s);
    if (rc != 0)
        return rc;
    std::lock_guard<std::mutex> g(s->mu);
    s->open = open;
    s->close = close;
    return 0;
}

int msg_chan_attach_fileops(event_mgr_t *evm, msg_read_fn read, msg_select_fn select)
{
    Server *s;
    int rc = server_get(evm, &s);
    if (rc != 0)
        return rc;
    std::lock_guard<std::mutex> g(s->mu);
    s->read = read;
    s->select = select;
    return 0;
}

int msg_handler_attach(event_mgr_t *evm, uint32_t type, msg_handler_t handler, void *arg)
{
    if (!handler)
        return EINVAL;
    Server *s;
    int rc = server_get(evm, &s);
    if (rc != 0)
        return rc;
    std::lock_guard<std::mutex> g(s->mu);
    s->handlers[type] = {handler, arg};
    return 0;
}

int msg_reply(msg_conn_t ci, int status, const void *buf, size_t len)
{
    ConnP c = server_conn(ci);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    if (len > MSG_MAX_BYTES || (len && !buf)) {
        errno = len > MSG_MAX_BYTES ? EMSGSIZE : EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> w(c->write_mu);
    bool sparse;
    {
        std::lock_guard<std::mutex> g(c->mu);
        if (c->dead) {
            errno = EBADF;
            return -1;
        }
        if (!c->pending) {
            errno = EINVAL;
            return -1;
        }
        c->pending = false;
        sparse = c->sparse;
    }
    Hdr h = {msg_wire::MAGIC, msg_wire::REPLY, 0, (uint32_t)len, status};
    if (sparse && len >= msg_sparse::MIN_BYTES) {
        // Chunks from this thread's scratch: what the socket does not take
        // at once is copied to the queue before send_piece returns.
        if (uint8_t *scr = msg_sparse::scratch()) {
            h.flags = msg_wire::FLAG_SPARSE;
            int r = msg_sparse::send(static_cast<const uint8_t *>(buf), len, scr,
                                     [&](const uint8_t *p, size_t n, bool first) {
                                         return (first ? send_locked(c.get(), h, p, n)
                                                       : send_piece(c.get(), nullptr, 0, p, n)) == 0;
                                     });
            if (r != 0)
                return r > 0 ? 0 : -1;
            h.flags = 0;
        }
    }
    return send_locked(c.get(), h, buf, len);
}

int msg_error(msg_conn_t ci, int err)
{
    ConnP c = server_conn(ci);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(c->mu);
        if (c->in_open) {
            c->open_err = err;
            return 0;
        }
    }
    return msg_reply(ci, err, nullptr, 0);
}

int lw_fileops_error(msg_conn_t ci, int err)
{
    return msg_reply(ci, err, nullptr, 0);
}

int msg_clinfo_hold(msg_conn_t ci)
{
    ConnP c = server_conn(ci);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    std::lock_guard<std::mutex> g(c->mu);
    if (c->dead) {
        errno = EBADF;
        return -1;
    }
    c->holds++;
    return 0;
}

int msg_clinfo_unhold(msg_conn_t ci)
{
    ConnP c = server_conn(ci);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    std::lock_guard<std::mutex> g(c->mu);
    if (c->holds == 0) {
        errno = EINVAL;
        return -1;
    }
    if (--c->holds == 0 && c->dead)
        conn_forget(c->h);
    return 0;
}

int msg_clinfo_pid(msg_conn_t ci, pid_t *pid)
{
    ConnP c = server_conn(ci);
    if (!c || !pid) {
        errno = c ? EINVAL : EBADF;
        return -1;
    }
    std::lock_guard<std::mutex> g(c->mu);
    *pid = c->pid;
    return 0;
}

int msg_clinfo_uid(msg_conn_t ci, uid_t *uid)
{
    ConnP c = server_conn(ci);
    if (!c || !uid) {
        errno = c ? EINVAL : EBADF;
        return -1;
    }
    std::lock_guard<std::mutex> g(c->mu);
    *uid = c->uid;
    return 0;
}

int msg_clinfo_node_name(msg_conn_t ci, char *buf, size_t len)
{
    ConnP c = server_conn(ci);
    if (!c || !buf || len == 0) {
        errno = c ? EINVAL : EBADF;
        return -1;
    }
    std::lock_guard<std::mutex> g(c->mu);
    size_t n = strnlen(c->node, sizeof c->node);
    if (n >= len)
        n = len - 1;
    memcpy(buf, c->node, n);
    buf[n] = 0;
    return 0;
}

int msg_send_event_value(msg_conn_t ci, const struct sigevent *ev, uint64_t value)
{
    ConnP c = server_conn(ci);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    pid_t pid;
    {
        std::lock_guard<std::mutex> g(c->mu);
        if (c->dead) {
            errno = EBADF;
            return -1;
        }
        pid = c->pid;
    }
    // The peer's own process, from the socket's credentials: a client can
    // name only its own managers.
    return event_pulse_send_to(pid, ev, value);
}

int lw_fileops_select_send_event(msg_conn_t ci, int, const struct sigevent *ev)
{
    if (!ev) {
        errno = EINVAL;
        return -1;
    }
    return msg_send_event_value(ci, ev, (uint64_t)(uintptr_t)event_pulse_ptr(ev));
}

}  // extern "C"

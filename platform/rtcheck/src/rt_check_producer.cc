// The producer side: the family's socket, checkers' requests handed to the
// callbacks on the event manager, data and answers sent back.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "event_mgr.h"
#include "fundle_sock.h"
#include "plat_root.h"
#include "rt_check.h"
#include "rt_check_wire.h"

namespace {
// The two maps describe the same connections from both ends: answers look up a descriptor by
// connection id, events look up the id by descriptor. Entries must be added and removed in both
// together.
struct producer {
    std::mutex mu;  // everything below
    rt_check_producer_cfg_t cfg{};
    int lfd = -1;
    std::map<uint64_t, int> conns;  // by connection id
    std::map<int, uint64_t> by_fd;
    // Ids are not reused while descriptors are, so a late answer for a closed checker finds no
    // entry instead of reaching a newer connection with the same descriptor.
    uint64_t next_conn = 1;
};

producer &P()
{
    static producer *p = new producer;  // lives as long as the process
    return *p;
}

std::atomic<uint64_t> g_sent[4];

// Sends while holding the mutex, so drop_conn cannot close the descriptor, and the system reuse
// its number, in between. The price is that a slow checker can hold up other users of the mutex
// until its send timeout expires.
int send_to(uint64_t conn, const uint8_t *p, size_t n)
{
    producer &pr = P();
    std::lock_guard<std::mutex> g(pr.mu);
    auto it = pr.conns.find(conn);
    if (it == pr.conns.end())
        return -1;
    return send(it->second, p, n, MSG_NOSIGNAL) == (ssize_t)n ? 0 : -1;
}

void send_done(uint64_t conn, uint32_t kind, uint32_t scan_id, uint32_t reason, uint32_t count)
{
    uint8_t m[RT_CHECK_HDR_LEN + 16];
    rt_check_wire_header(m, RT_CHECK_MSG_DONE, sizeof m);
    rt_check_wire_put32(m + 8, kind);
    rt_check_wire_put32(m + 12, scan_id);
    rt_check_wire_put32(m + 16, reason);
    rt_check_wire_put32(m + 20, count);
    send_to(conn, m, sizeof m);
}

// Detaches the descriptor from the event manager before closing it, since its number may be handed
// out again right after the close. It takes the mutex itself, so callers must not hold it.
void drop_conn(int fd)
{
    producer &p = P();
    if (p.cfg.evm)
        event_file_attach(p.cfg.evm, fd, 0, nullptr, nullptr);
    std::lock_guard<std::mutex> g(p.mu);
    auto it = p.by_fd.find(fd);
    if (it != p.by_fd.end()) {
        p.conns.erase(it->second);
        p.by_fd.erase(it);
    }
    close(fd);
}

// Reads packets until none is waiting, and hands each well-formed request to the callback for its
// kind. A refused packet is answered and the connection stays open.
int on_conn(event_context_t *ctx, void *)
{
    int fd = ctx->fd;
    uint64_t conn;
    {
        producer &p = P();
        std::lock_guard<std::mutex> g(p.mu);
        auto it = p.by_fd.find(fd);
        if (it == p.by_fd.end())
            return 0;
        conn = it->second;
    }
    // Kept per thread, so the buffer of about 48 KB is not allocated anew for each event.
    thread_local std::vector<uint8_t> buf(RT_CHECK_MAX_PACKET + 1);
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        if (n <= 0) {
            drop_conn(fd);
            return 0;
        }
        rt_check_req_t *req;
        const char *why = "packet too large";
        // The size is tested first, so a cut packet does not reach the decoder and why keeps its
        // initial text.
        if ((size_t)n > RT_CHECK_MAX_PACKET || rt_check_decode_request(buf.data(), (size_t)n, &req, &why) != 0) {
            fprintf(stderr, "rt_check: request refused: %s\n", why);
            // No decoded request exists here, so the type comes from the raw bytes. Message types
            // 1 to 3 equal the request kinds and can be sent back as the kind; a larger type such
            // as 16 is answered as 0.
            uint16_t type = n >= 2 ? (uint16_t)(buf[0] << 8 | buf[1]) : 0;
            uint32_t scan = n >= 12 ? rt_check_wire_get32(buf.data() + 8) : 0;
            send_done(conn, type <= RT_CHECK_MSG_ERROR ? type : 0, scan, RT_CHECK_REASON_BAD, 0);
            continue;
        }
        // Must be set before the callback runs, as answers find their checker through it.
        req->conn = conn;
        rt_check_cb_t cb = req->kind == RT_CHECK_KIND_DEMAND ? P().cfg.start
                           : req->kind == RT_CHECK_KIND_BG   ? P().cfg.bg_notify
                                                             : P().cfg.send;
        int rc = cb ? cb(req) : (int)RT_CHECK_REASON_BAD;
        // On 0 the request belongs to the callback's side, which may already have freed it, so it
        // is not touched again. Otherwise it is still owned here and is freed only after the
        // answer has read its fields.
        if (rc != 0) {
            send_done(conn, req->kind, req->scan_id, (uint32_t)rc, 0);
            rt_check_req_free(req);
        }
    }
}

int on_listen(event_context_t *, void *)
{
    producer &p = P();
    // One event accepts connections until accept4 fails, which relies on a listening socket that
    // does not block.
    for (;;) {
        int cfd = accept4(p.lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (cfd < 0)
            return 0;
        if (!fundle_sock_peer_allowed(cfd)) {
            close(cfd);
            continue;
        }
        // Sends wait a little for a slow checker, then give it up.
        struct timeval tv{2, 0};
        setsockopt(cfd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int sz = 4 << 20;
        setsockopt(cfd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
        {
            // Registered before the attach below, because on_conn ignores a descriptor it cannot
            // find in by_fd.
            std::lock_guard<std::mutex> g(p.mu);
            uint64_t id = p.next_conn++;
            p.conns[id] = cfd;
            p.by_fd[cfd] = id;
        }
        if (event_file_attach(p.cfg.evm, cfd, EVENT_FILE_READ | EVENT_FILE_DISCONNECT, on_conn, nullptr) != 0)
            drop_conn(cfd);
    }
}
}  // namespace

extern "C" {

// Sets *why ahead of each step, so it names the failing one; after success it merely holds the
// last step's name.
int rt_check_producer_init(uint32_t kind, const rt_check_producer_cfg_t *cfg, const char **why)
{
    producer &p = P();
    if (kind != RT_CHECK_PRODUCER_RIB || !cfg || !cfg->evm || (cfg->family != 1 && cfg->family != 2)) {
        *why = "bad configuration";
        errno = EINVAL;
        return -1;
    }
    // Must come before the new configuration is stored: terminate detaches the old sockets from
    // the event manager in the old one.
    rt_check_producer_terminate();
    p.cfg = *cfg;
    char plat[64], path[PLAT_PATH_MAX];
    snprintf(plat, sizeof plat, "/dev/fundle/rtcheck_coprin%d", cfg->family == 1 ? 4 : 6);
    *why = "socket path";
    if (plat_path(plat, path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
        return -1;
    *why = "socket";
    int fd = fundle_sock_listen(path, 16);
    if (fd < 0)
        return -1;
    // Stored before the attach because on_listen accepts on p.lfd.
    p.lfd = fd;
    *why = "event_file_attach";
    if (int e = event_file_attach(p.cfg.evm, fd, EVENT_FILE_READ, on_listen, nullptr); e != 0) {
        close(fd);
        p.lfd = -1;
        // The attach returns its error as a value; it is put into errno after the close, which
        // could otherwise overwrite it.
        errno = e;
        return -1;
    }
    return 0;
}

// Does nothing when no socket is open, so init can call it the first time as well. The listening
// socket goes first, so no new checker is accepted while the others are dropped.
void rt_check_producer_terminate(void)
{
    producer &p = P();
    if (p.lfd < 0)
        return;
    event_file_attach(p.cfg.evm, p.lfd, 0, nullptr, nullptr);
    close(p.lfd);
    p.lfd = -1;
    // The descriptors are copied out because drop_conn locks the same non-recursive mutex and
    // erases from the map being walked.
    std::vector<int> fds;
    {
        std::lock_guard<std::mutex> g(p.mu);
        for (auto &[id, fd] : p.conns)
            fds.push_back(fd);
    }
    for (int fd : fds)
        drop_conn(fd);
}

int rt_check_send_data(const rt_check_req_t *req, const uint8_t *payload, uint32_t len)
{
    // 16 bytes of header, kind and scan id come before the payload, which leaves 49216 - 16 =
    // 49200 bytes for it.
    if (!req || len > RT_CHECK_MAX_PACKET - RT_CHECK_HDR_LEN - 8)
        return -1;
    std::vector<uint8_t> m(RT_CHECK_HDR_LEN + 8 + len);
    rt_check_wire_header(m.data(), RT_CHECK_MSG_DATA, (uint32_t)m.size());
    rt_check_wire_put32(m.data() + 8, req->kind);
    rt_check_wire_put32(m.data() + 12, req->scan_id);
    // An empty buffer may come with a null payload, which memcpy must not be given.
    if (len)
        memcpy(m.data() + 16, payload, len);
    return send_to(req->conn, m.data(), m.size());
}

// The mask keeps the index within the four counters, so kinds 0 to 3 have their own and 4 would
// share that of 0.
void rt_check_data_sent(uint32_t kind, uint32_t entries) { g_sent[kind & 3] += entries; }

uint64_t rt_check_entries_sent(uint32_t kind) { return g_sent[kind & 3].load(); }

// Only sends the answer: the request stays with the caller, who still has to free it. A null
// request is ignored.
void rt_check_demand_scan_done(const rt_check_req_t *req, uint32_t reason, uint32_t count)
{
    if (req)
        send_done(req->conn, RT_CHECK_KIND_DEMAND, req->scan_id, reason, count);
}

void rt_check_bg_scan_done(const rt_check_req_t *req, uint32_t reason)
{
    if (req)
        send_done(req->conn, RT_CHECK_KIND_BG, req->scan_id, reason, 0);
}

void rt_check_error_check_done(const rt_check_req_t *req, uint32_t reason)
{
    if (req)
        send_done(req->conn, RT_CHECK_KIND_ERROR, req->scan_id, reason, 0);
}

}  // extern "C"

// The handle table of client connections and channel clients, the
// per-connection datum and the pre-close hook.
#include "msg_impl.h"

#include <atomic>
#include <cerrno>
#include <unordered_map>
#include <unistd.h>

namespace msg_impl {

namespace {
// Taken last: the server's close path calls conn_forget while holding a record's mu, so code under
// g_mu must not lock a record.
std::mutex g_mu;
std::unordered_map<msg_conn_t, ConnP> *g_conns;  // guarded by g_mu; leaked on purpose
msg_conn_t g_next = 1;
std::atomic<msg_preclose_fn> g_preclose{nullptr};
}  // namespace

ConnP conn_new(bool server_side)
{
    auto c = std::make_shared<ConnRec>();
    c->server_side = server_side;
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_conns)
        g_conns = new std::unordered_map<msg_conn_t, ConnP>;
    // The counter wraps from 4294967295 to 0, which is skipped, as are numbers still in use, so a
    // long-lived handle is not given out twice.
    do {
        c->h = g_next++;
    } while (c->h == 0 || g_conns->count(c->h));
    (*g_conns)[c->h] = c;
    return c;
}

// Returns a shared reference, so the record outlives a conn_forget on another thread; users must
// still check dead or fd under its mu.
ConnP conn_get(msg_conn_t h)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_conns)
        return nullptr;
    auto it = g_conns->find(h);
    return it == g_conns->end() ? nullptr : it->second;
}

void conn_forget(msg_conn_t h)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (g_conns)
        g_conns->erase(h);
}

void close_fd(int fd)
{
    if (fd < 0)
        return;
    // Loaded once, so the pointer tested is the one called. The hook runs while fd is still open
    // and its number cannot have been reused.
    msg_preclose_fn fn = g_preclose.load();
    if (fn)
        fn(fd);
    close(fd);
}

}  // namespace msg_impl

using namespace msg_impl;

extern "C" {

int msg_conn_save_datum(msg_conn_t conn, uint64_t datum)
{
    ConnP c = conn_get(conn);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    std::lock_guard<std::mutex> g(c->mu);
    c->datum = datum;
    // A separate flag lets 0 be a valid datum, distinct from none saved.
    c->has_datum = true;
    return 0;
}

int msg_conn_get_datum(msg_conn_t conn, uint64_t *datum)
{
    ConnP c = conn_get(conn);
    if (!c || !datum) {
        errno = c ? EINVAL : EBADF;
        return -1;
    }
    std::lock_guard<std::mutex> g(c->mu);
    if (!c->has_datum) {
        errno = ENOENT;
        return -1;
    }
    *datum = c->datum;
    return 0;
}

void msg_set_preclose(msg_preclose_fn fn)
{
    g_preclose.store(fn);
}

}  // extern "C"

// Event connections: open, watch for hang-up, report and re-open.
#include "event_conn.h"

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

// Keeps a connection open through two sources on its manager: a hang-up watch on the descriptor
// that the open callback returned, and a timer that drives the retries. A hang-up marks the
// connection down, reports it and, if a retry is set, arms the timer; the timer's handler runs the
// open callback again and, once the new descriptor is watched, reports the connection up. Handlers
// find their connection by id in a registry, and user callbacks run with the connection's lock
// released.
struct event_conn {
    uint64_t id = 0;
    event_mgr_t *evm = nullptr;
    event_conn_open_fn open = nullptr;
    void *arg = nullptr;

    std::mutex mu;  // guards everything below
    std::condition_variable idle;
    unsigned retry_s = 0;
    int retry_mode = 0;
    bool retry_set = false;
    unsigned mask = 0;
    event_conn_notify_fn notify = nullptr;
    int fd = -1;         // watched descriptor, -1 while down
    int timerfd = -1;
    uint64_t backoff_ms = 0;
    bool destroyed = false;
    bool opening = false;  // an open callback is running
    // Counts handlers and opens in progress, even between their user callbacks; the timer
    // descriptor is closed only at zero.
    int busy = 0;        // callbacks running
};

namespace {

std::mutex g_mu;
std::map<uint64_t, std::shared_ptr<event_conn>> *g_conns;  // leaked on purpose
uint64_t g_next = 1;
thread_local event_conn *tl_current;

// Handlers carry an id, and ids are not reused, so an event handled after a destroy finds nothing
// instead of a freed record. The returned reference keeps the record alive until the handler ends,
// even if a destroy erases the entry meanwhile.
std::shared_ptr<event_conn> find(void *arg)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_conns)
        return nullptr;
    auto it = g_conns->find((uint64_t)(uintptr_t)arg);
    return it == g_conns->end() ? nullptr : it->second;
}

// Marks a callback running; false once the connection is destroyed.
bool enter(event_conn *ec)
{
    std::lock_guard<std::mutex> g(ec->mu);
    if (ec->destroyed)
        return false;
    ec->busy++;
    return true;
}

// When a handler's own callback destroyed the connection, that destroy could not wait for the
// count to drop, so the last handler to leave closes the timer.
void leave(event_conn *ec)
{
    std::lock_guard<std::mutex> g(ec->mu);
    if (--ec->busy == 0) {
        if (ec->destroyed && ec->timerfd >= 0) {
            close(ec->timerfd);
            ec->timerfd = -1;
        }
        ec->idle.notify_all();
    }
}

// Runs the open callback without the lock; ec->mu is held on entry and
// on return. Returns the descriptor or -1.
int run_open(event_conn *ec, std::unique_lock<std::mutex> &g)
{
    event_conn *saved = tl_current;
    g.unlock();
    tl_current = ec;
    int fd = ec->open(ec->arg);
    tl_current = saved;
    g.lock();
    return fd;
}

uint64_t first_delay_ms(event_conn *ec)
{
    if (ec->retry_mode == 1)
        return 10;
    return ec->retry_s ? ec->retry_s * 1000ull : 1000ull;
}

// ec->mu held.
void schedule_retry_locked(event_conn *ec)
{
    if (!ec->retry_set || ec->timerfd < 0 || ec->destroyed)
        return;
    if (ec->backoff_ms == 0)
        ec->backoff_ms = first_delay_ms(ec);
    // The interval stays zero, so the timer fires once and each failed attempt has to arm the
    // next.
    struct itimerspec its = {};
    its.it_value.tv_sec = (time_t)(ec->backoff_ms / 1000);
    its.it_value.tv_nsec = (long)(ec->backoff_ms % 1000) * 1000000L;
    timerfd_settime(ec->timerfd, 0, &its, nullptr);
    // With mode 1 and 1 second the delays are 10, 20, 40, 80, 160, 320, 640 and then 1000 ms, as
    // 1280 exceeds the cap; mode 0 keeps its first delay.
    if (ec->retry_mode == 1) {
        uint64_t cap = ec->retry_s ? ec->retry_s * 1000ull : 1000ull;
        ec->backoff_ms = ec->backoff_ms * 2 > cap ? cap : ec->backoff_ms * 2;
    }
}

int on_hangup(event_context_t *, void *arg);

// Starts watching fd; ec->mu held.
int watch_locked(event_conn *ec, int fd)
{
    ec->fd = fd;
    ec->backoff_ms = 0;
    return event_file_attach(ec->evm, fd, EVENT_FILE_DISCONNECT, on_hangup, (void *)(uintptr_t)ec->id);
}

// Picks the callback under the lock but calls it without, so the callback may use this connection.
// With a mask of EVENT_CONN_DOWN alone, 0x6000 is reported as 0x2000; if no bit is left, nothing
// is called.
void tell(event_conn *ec, unsigned event)
{
    event_conn_notify_fn cb;
    {
        std::lock_guard<std::mutex> g(ec->mu);
        event &= ec->mask;
        cb = event ? ec->notify : nullptr;
    }
    if (cb) {
        event_conn *saved = tl_current;
        tl_current = ec;
        cb(ec, event, ec->arg);
        tl_current = saved;
    }
}

// A pending socket error (a reset) rather than a clean close by the peer.
bool failed(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the error is seen once. On a descriptor that is not a
    // socket the call fails, which counts as a clean close.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0;
}

int on_hangup(event_context_t *, void *arg)
{
    auto ec = find(arg);
    if (!ec || !enter(ec.get()))
        return 0;
    int fd;
    {
        // Marked down before the report, so that event_conn_open() called from the notify callback
        // really opens instead of returning 0 at once.
        std::lock_guard<std::mutex> g(ec->mu);
        fd = ec->fd;
        ec->fd = -1;  // the manager has dropped the watch already
    }
    tell(ec.get(), EVENT_CONN_DOWN | (fd >= 0 && failed(fd) ? EVENT_CONN_ERROR : 0u));
    {
        std::lock_guard<std::mutex> g(ec->mu);
        // The notify callback may have re-opened the connection itself; no retry is needed then.
        if (ec->fd < 0)
            schedule_retry_locked(ec.get());
    }
    leave(ec.get());
    return 0;
}

int on_retry(event_context_t *, void *arg)
{
    auto ec = find(arg);
    if (!ec || !enter(ec.get()))
        return 0;
    uint64_t n;
    if (read(ec->timerfd, &n, sizeof n) < 0) {
        // Spurious wake-up: the timer was re-armed meanwhile.
    }
    bool up = false;
    {
        std::unique_lock<std::mutex> g(ec->mu);
        // event_conn_open() may have connected since the timer was armed, or be inside the open
        // callback now; the opening flag stops a second run while the lock is released.
        if (ec->fd < 0 && !ec->destroyed && !ec->opening) {
            ec->opening = true;
            int fd = run_open(ec.get(), g);
            ec->opening = false;
            // After a destroy the descriptor stays the open callback's owner's.
            if (!ec->destroyed) {
                if (fd >= 0 && watch_locked(ec.get(), fd) == 0)
                    up = true;
                else
                    schedule_retry_locked(ec.get());
            }
        }
    }
    if (up)
        tell(ec.get(), EVENT_CONN_UP);
    leave(ec.get());
    return 0;
}

}  // namespace

extern "C" {

zumet event_conn_create(event_conn_t **out, event_mgr_t *evm, event_conn_open_fn open, void *arg, int)
{
    if (!out || !evm || !open)
        return EINVAL;
    auto ec = std::make_shared<event_conn>();
    ec->evm = evm;
    ec->open = open;
    ec->arg = arg;
    ec->timerfd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (ec->timerfd < 0)
        return errno;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (!g_conns)
            g_conns = new std::map<uint64_t, std::shared_ptr<event_conn>>;
        ec->id = g_next++;
        (*g_conns)[ec->id] = ec;
    }
    int rc = event_file_attach(evm, ec->timerfd, EVENT_FILE_READ, on_retry, (void *)(uintptr_t)ec->id);
    if (rc != 0) {
        // Removes the registry entry and closes the timer; the local shared pointer keeps the
        // record valid through the call.
        event_conn_destroy(ec.get());
        return rc;
    }
    *out = ec.get();
    return 0;
}

zumet event_conn_setretry(event_conn_t *ec, unsigned seconds, int mode)
{
    if (!ec || (mode != 0 && mode != 1))
        return EINVAL;
    std::lock_guard<std::mutex> g(ec->mu);
    ec->retry_s = seconds;
    ec->retry_mode = mode;
    ec->retry_set = true;
    ec->backoff_ms = 0;
    return 0;
}

zumet event_conn_notify(event_conn_t *ec, unsigned mask, event_conn_notify_fn cb)
{
    if (!ec)
        return EINVAL;
    std::lock_guard<std::mutex> g(ec->mu);
    ec->mask = mask;
    ec->notify = cb;
    return 0;
}

zumet event_conn_open(event_conn_t *ec)
{
    if (!ec)
        return EINVAL;
    std::unique_lock<std::mutex> g(ec->mu);
    if (ec->destroyed)
        return EINVAL;
    if (ec->fd >= 0)
        return 0;
    if (ec->opening)
        return EVENT_CONN_OPEN_PENDING;
    ec->opening = true;
    ec->busy++;
    int fd = run_open(ec, g);
    ec->opening = false;
    ec->busy--;
    if (ec->busy == 0)
        ec->idle.notify_all();
    if (ec->destroyed)
        return EINVAL;
    if (fd >= 0) {
        int rc = watch_locked(ec, fd);
        if (rc != 0)
            ec->fd = -1;
        return (zumet)rc;
    }
    if (ec->retry_set) {
        schedule_retry_locked(ec);
        return EVENT_CONN_OPEN_PENDING;
    }
    return ECONNREFUSED;
}

zumet event_conn_destroy(event_conn_t *ec)
{
    if (!ec)
        return EINVAL;
    std::shared_ptr<event_conn> keep;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (g_conns) {
            auto it = g_conns->find(ec->id);
            if (it != g_conns->end()) {
                // Holds the record through the detaches and the wait below, after the registry has
                // dropped it.
                keep = it->second;
                g_conns->erase(it);
            }
        }
    }
    if (!keep)
        return EINVAL;
    int fd, tfd;
    {
        std::lock_guard<std::mutex> g(ec->mu);
        ec->destroyed = true;
        fd = ec->fd;
        ec->fd = -1;
        tfd = ec->timerfd;
    }
    // A detach waits for a running handler, which may want ec->mu.
    if (fd >= 0)
        event_file_attach(ec->evm, fd, EVENT_FILE_DETACH, nullptr, nullptr);
    if (tfd >= 0)
        event_file_attach(ec->evm, tfd, EVENT_FILE_DETACH, nullptr, nullptr);
    std::unique_lock<std::mutex> g(ec->mu);
    // Inside a callback of this connection the count cannot reach zero until this call returns, so
    // waiting would hang.
    if (tl_current != ec)
        ec->idle.wait(g, [&] { return ec->busy == 0; });
    if (ec->timerfd >= 0 && ec->busy == 0) {
        close(ec->timerfd);
        ec->timerfd = -1;
    }
    return 0;
}

}  // extern "C"

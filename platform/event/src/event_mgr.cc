// Event managers: creation, block and dispatch, asynchronous codes, pulses.
#include "event_impl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "plat_root.h"
#include "plat_unix.h"

using namespace evm_impl;

namespace evm_impl {
// Set by pool_main() for its own thread. Threads that call event_block() directly keep null here,
// so a pool's wake-up does not end them.
thread_local const std::atomic<bool> *tl_pool_stop = nullptr;
}

namespace {

// After a descriptor's handler a thread looks for the next event this long
// before it sleeps: a peer in a request/reply exchange usually sends its
// next request within it, and is then served by this warm thread rather
// than by waking a sleeping one.
constexpr int64_t kSpinNs = 50000;
// CLOCK_MONOTONIC nanoseconds at which polling gives way to sleeping; 0 means sleep at once.
// vesk_event_dispatch() sets it and event_block() clears it once the time has passed.
thread_local int64_t tl_spin_until = 0;
// The manager whose handler runs on this thread (event_manager_current).
thread_local event_mgr *tl_dispatching = nullptr;

int64_t mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Guards the registry and both counters below. event_sigevent_send() also holds it over its send,
// so event_manager_destroy() cannot free the manager halfway through.
std::mutex g_reg_mu;
std::map<uint64_t, event_mgr *> *g_reg;  // live managers by id; leaked on purpose
uint64_t g_next_id = 1;
int g_next_chan = 1;
// Limit of 1048576 waiting items per manager; beyond it event_async_send() refuses with EAGAIN
// instead of letting the queue grow.
constexpr size_t ASYNC_QUEUE_MAX = 1u << 20;

int arm(event_mgr *evm, int fd, uint64_t tok, uint32_t events, int op)
{
    struct epoll_event ev = {};
    ev.events = events;
    ev.data.u64 = tok;
    return epoll_ctl(evm->epfd, op, fd, &ev);
}

// The kernel mutes a one-shot descriptor after it reports one event. Whoever takes an event must
// call this even when the read gave nothing, or the source stays silent for good.
void rearm(event_mgr *evm, int fd, uint64_t tok)
{
    arm(evm, fd, tok, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
}

unsigned from_epoll(uint32_t e)
{
    unsigned m = 0;
    if (e & EPOLLIN)
        m |= EVENT_FILE_READ;
    if (e & EPOLLOUT)
        m |= EVENT_FILE_WRITE;
    if (e & EPOLLPRI)
        m |= EVENT_FILE_EXCEPT;
    // epoll reports EPOLLHUP and EPOLLERR without being asked, so a handler attached only for
    // reading can still see a disconnect: EPOLLIN | EPOLLHUP becomes READ | DISCONNECT.
    if (e & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        m |= EVENT_FILE_DISCONNECT;
    return m;
}

event_mgr *create(const char *name, const void *attr)
{
    auto *evm = new (std::nothrow) event_mgr;
    if (!evm) {
        errno = ENOMEM;
        return nullptr;
    }
    sigemptyset(&evm->sigmask);
    if (name) {
        // A null name makes an unnamed manager, which chan_lookup() does not find. A given name
        // must start with '/' and fit PLAT_PATH_MAX with its terminator.
        if (!*name || name[0] != '/' || strlen(name) >= PLAT_PATH_MAX) {
            delete evm;
            errno = EINVAL;
            return nullptr;
        }
        evm->name = name;
        evm->has_name = true;
    }
    if (attr)
        memcpy(evm->chan_attr, attr, sizeof evm->chan_attr);
    evm->epfd = epoll_create1(EPOLL_CLOEXEC);
    evm->asyncfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    evm->wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    // The async eventfd is one-shot, so one readiness goes to one thread. The wake eventfd is
    // level-triggered and stays armed, so a single post reaches every thread waiting in
    // epoll_wait().
    if (evm->epfd < 0 || evm->asyncfd < 0 || evm->wakefd < 0 ||
        arm(evm, evm->asyncfd, TOK_ASYNC, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD) != 0 ||
        arm(evm, evm->wakefd, TOK_WAKE, EPOLLIN, EPOLL_CTL_ADD) != 0) {
        int e = errno;
        // Destroying a half-built manager works because unopened descriptors are still -1 and its
        // id is still 0, while registered ids start at 1. errno is saved because the clean-up may
        // change it.
        event_manager_destroy(evm);
        errno = e;
        return nullptr;
    }
    // Registration comes last, so lookups through the registry meet only fully built managers.
    std::lock_guard<std::mutex> g(g_reg_mu);
    if (!g_reg)
        g_reg = new std::map<uint64_t, event_mgr *>;
    evm->id = g_next_id++;
    evm->chan = g_next_chan++;
    (*g_reg)[evm->id] = evm;
    return evm;
}

// Takes one queued async event; false when the queue was empty.
bool async_pop(event_mgr *evm, AsyncItem *out)
{
    bool got = false;
    {
        std::lock_guard<std::mutex> g(evm->aqmu);
        if (!evm->aq.empty()) {
            *out = evm->aq.front();
            evm->aq.pop_front();
            got = true;
        }
        // The counter is drained only once the queue is empty. After three sends and one pop, two
        // items remain and the eventfd stays readable, so re-arming hands the next item to another
        // thread. Draining under aqmu loses no wake-up: a sender pushes under the same lock and
        // writes afterwards, so an item pushed after the drain still has its write to come.
        if (evm->aq.empty()) {
            uint64_t v;
            while (read(evm->asyncfd, &v, sizeof v) == (ssize_t)sizeof v) {
            }
        }
    }
    // Re-arming before the handler runs lets other threads serve further async events in parallel
    // with it.
    rearm(evm, evm->asyncfd, TOK_ASYNC);
    return got;
}

// Resolves a code to its handler for both local async events and pulses. The handler is copied out
// under mu and called later without it, so it may attach or detach codes itself. The priv_ slots
// carry it to vesk_event_dispatch().
bool fill_async(event_mgr *evm, event_context_t *ctx, int code, uint64_t value)
{
    Handler h;
    {
        std::lock_guard<std::mutex> g(evm->mu);
        auto it = evm->async.find(code);
        if (it == evm->async.end())
            return false;  // nobody listens to this code: dropped
        h = it->second;
    }
    ctx->kind = EVENT_KIND_ASYNC;
    ctx->code = code;
    ctx->value = value;
    ctx->priv_[0] = (void *)h.fn;
    ctx->priv_[1] = h.arg;
    return true;
}

bool take_pulse(event_mgr *evm, event_context_t *ctx)
{
    PulseWire w;
    // With MSG_TRUNC recv() returns the datagram's real length, so an oversized one fails the size
    // check below: 20 bytes sent gives 20, not the 16 that fit in w.
    ssize_t n = recv(evm->pulsefd, &w, sizeof w, MSG_DONTWAIT | MSG_TRUNC);
    // Done before the datagram is judged, so a malformed one cannot mute the socket.
    rearm(evm, evm->pulsefd, TOK_PULSE);
    if (n != (ssize_t)sizeof w || w.magic != PULSE_MAGIC)
        return false;  // not one of ours: dropped
    return fill_async(evm, ctx, w.code, w.value);
}

bool take_signal(event_mgr *evm, event_context_t *ctx)
{
    struct signalfd_siginfo si;
    ssize_t n = read(evm->sigfd, &si, sizeof si);
    // Each read takes one signal record; re-arming at once lets another thread take the next
    // signal while this one's handler runs.
    rearm(evm, evm->sigfd, TOK_SIG);
    if (n != (ssize_t)sizeof si)
        return false;
    Handler h;
    {
        std::lock_guard<std::mutex> g(evm->mu);
        auto it = evm->sigs.find((int)si.ssi_signo);
        if (it == evm->sigs.end())
            return false;
        h = it->second;
    }
    ctx->kind = EVENT_KIND_SIGNAL;
    ctx->signo = (int)si.ssi_signo;
    ctx->priv_[0] = (void *)h.fn;
    ctx->priv_[1] = h.arg;
    return true;
}

// Unlike the other sources, a descriptor is not re-armed here but in vesk_event_dispatch() after
// its handler. Until then it stays muted, so two threads do not run the same attachment's handler
// for it at once.
bool take_file(event_mgr *evm, event_context_t *ctx, uint64_t tok, uint32_t events)
{
    std::lock_guard<std::mutex> g(evm->mu);
    auto it = evm->files.find(tok);
    if (it == evm->files.end())
        return false;  // detached meanwhile
    FileAtt &fa = *it->second;
    unsigned rev = from_epoll(events);
    ctx->kind = EVENT_KIND_FILE;
    ctx->fd = fa.fd;
    ctx->revents = rev;
    ctx->priv_[0] = (void *)fa.h.fn;
    ctx->priv_[1] = fa.h.arg;
    ctx->priv_[2] = (void *)(uintptr_t)tok;
    ctx->priv_[3] = &fa;  // the running mark to clear; alive until then
    fa.running = true;
    fa.runner = std::this_thread::get_id();
    // Only an attachment that asked for disconnects is removed here. Another one that sees a
    // hang-up stays attached and is re-armed after its handler.
    if ((rev & EVENT_FILE_DISCONNECT) && (fa.mode & EVENT_FILE_DISCONNECT)) {
        // The extra reference must be taken before the erase below: the map may hold the last one,
        // and priv_[3] still points at the object.
        evm->retired.push_back(it->second);
        // A hang-up is told once; the handler may close the descriptor.
        epoll_ctl(evm->epfd, EPOLL_CTL_DEL, fa.fd, nullptr);
        evm->fd_tok.erase(fa.fd);
        evm->files.erase(it);
        // A zero token tells vesk_event_dispatch() that there is nothing to re-arm; real file
        // tokens start at 16.
        ctx->priv_[2] = nullptr;
    }
    return true;
}

}  // namespace

namespace evm_impl {

// A mode without any of these bits still yields EPOLLONESHOT, and epoll then reports only errors
// and hang-ups.
uint32_t to_epoll(unsigned mode)
{
    uint32_t e = EPOLLONESHOT;
    if (mode & EVENT_FILE_READ)
        e |= EPOLLIN;
    if (mode & EVENT_FILE_WRITE)
        e |= EPOLLOUT;
    if (mode & EVENT_FILE_EXCEPT)
        e |= EPOLLPRI;
    if (mode & EVENT_FILE_DISCONNECT)
        e |= EPOLLRDHUP;
    return e;
}

// Adds n units to the semaphore. Waiting threads only see it readable and take nothing; units go
// away one at a time through wake_consume().
void wake_post(event_mgr *evm, uint64_t n)
{
    if (write(evm->wakefd, &n, sizeof n) < 0) {
        // Only overflow can fail, and then every waiter wakes anyway.
    }
}

void wake_consume(event_mgr *evm)
{
    uint64_t v;
    if (read(evm->wakefd, &v, sizeof v) < 0) {
        // Nothing to take: the manager was stopped meanwhile.
    }
}

// Receiver and sender both build the socket path here and so must agree on its form: pid 1234 and
// manager 2 give "/run/evm/1234.2", which plat_path() then maps. Non-zero means failure.
int pulse_path(pid_t pid, uint64_t evm_id, char *out, size_t len)
{
    char rel[96];
    snprintf(rel, sizeof rel, "/run/evm/%ld.%llu", (long)pid, (unsigned long long)evm_id);
    return plat_path(rel, out, len);
}

// The name is copied while the registry lock is held, because the manager may be destroyed as soon
// as the lock is released.
bool chan_lookup(int chan, std::string *name)
{
    std::lock_guard<std::mutex> g(g_reg_mu);
    if (!g_reg)
        return false;
    for (auto &kv : *g_reg) {
        if (kv.second->chan == chan && kv.second->has_name) {
            *name = kv.second->name;
            return true;
        }
    }
    return false;
}

}  // namespace evm_impl

namespace {
// A datagram waits in its receiver's queue charged to the socket that sent
// it, so pulses to a manager that stopped reading would, from one shared
// socket, soon fill that socket's buffer and refuse pulses to every other
// manager. Each destination gets a sender of its own: a refusal (EAGAIN)
// then means that its own queue is full, its wake-ups already waiting.
// The least recently used goes when the table is full. g_senders_mu held.
struct Sender {
    std::string path;
    int fd;
    // Value of g_sender_clock at the last use; the smallest one marks the entry to replace.
    uint64_t used;
};
constexpr size_t MAX_SENDERS = 64;
std::mutex g_senders_mu;
std::vector<Sender> *g_senders;  // leaked on purpose, as the registry
uint64_t g_sender_clock = 0;

int sender_for(const char *path)
{
    if (!g_senders)
        g_senders = new std::vector<Sender>;
    Sender *oldest = nullptr;
    for (Sender &s : *g_senders) {
        if (s.path == path) {
            s.used = ++g_sender_clock;
            return s.fd;
        }
        if (!oldest || s.used < oldest->used)
            oldest = &s;
    }
    // The new socket is opened before an old one is given up, so a failure here leaves the table
    // as it was.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A full table has 64 entries, so the loop above has set oldest.
    if (g_senders->size() >= MAX_SENDERS) {
        close(oldest->fd);
        *oldest = Sender{path, fd, ++g_sender_clock};
    } else {
        g_senders->push_back(Sender{path, fd, ++g_sender_clock});
    }
    return fd;
}

// Fills the gap with the last entry. Order in the table carries no meaning, since replacement goes
// by the used stamp.
void sender_drop(const char *path)
{
    for (size_t i = 0; g_senders && i < g_senders->size(); i++)
        if ((*g_senders)[i].path == path) {
            close((*g_senders)[i].fd);
            (*g_senders)[i] = g_senders->back();
            g_senders->pop_back();
            return;
        }
}

}  // namespace

extern "C" {

event_mgr_t *event_manager_create(const char *name, int, int, int)
{
    return create(name, nullptr);
}

// A non-null chan_attr must point to at least 56 readable bytes. *chan is written only on success.
event_mgr_t *event_manager_create_xversion(unsigned, const char *name, int, const void *chan_attr, int *chan)
{
    event_mgr *evm = create(name, chan_attr);
    if (evm && chan)
        *chan = evm->chan;
    return evm;
}

void event_manager_stop(event_mgr_t *evm)
{
    if (!evm)
        return;
    // The flag goes up before the post, so that a thread woken by it finds the manager stopped and
    // does not treat the wake-up as one for a pool.
    evm->stopped.store(true);
    // This is 0x7fffffffffffffff, half of what an eventfd can hold, which leaves room for pool
    // wake-ups or a second stop. Nobody drains it on a stopped manager, so it stays readable for
    // all waiters.
    wake_post(evm, 0xfffffffffffffffeull / 2);
}

// Does not wait for other threads: those in event_block() or in a handler must have left before
// this call.
void event_manager_destroy(event_mgr_t *evm)
{
    if (!evm)
        return;
    {
        // Leaving the registry first ends lookups by id or channel before anything is torn down.
        std::lock_guard<std::mutex> g(g_reg_mu);
        if (g_reg)
            g_reg->erase(evm->id);
    }
    if (evm->chan_release)
        evm->chan_release(evm->chan_state);
    if (evm->pulsefd >= 0) {
        close(evm->pulsefd);
        unlink(evm->pulse_path.c_str());
    }
    if (evm->sigfd >= 0)
        close(evm->sigfd);
    if (evm->asyncfd >= 0)
        close(evm->asyncfd);
    if (evm->wakefd >= 0)
        close(evm->wakefd);
    if (evm->epfd >= 0)
        close(evm->epfd);
    delete evm;
}

const char *event_manager_name(const event_mgr_t *evm)
{
    return (evm && evm->has_name) ? evm->name.c_str() : nullptr;
}

int event_manager_chan(const event_mgr_t *evm)
{
    return evm ? evm->chan : -1;
}

// Only a named manager has attributes to update; an unnamed one gives ENOENT. Exactly 56 bytes are
// read from chan_attr.
int event_manager_chan_update(event_mgr_t *evm, const void *chan_attr)
{
    if (!evm || !chan_attr) {
        errno = EINVAL;
        return -1;
    }
    if (!evm->has_name) {
        errno = ENOENT;
        return -1;
    }
    std::lock_guard<std::mutex> g(evm->mu);
    memcpy(evm->chan_attr, chan_attr, sizeof evm->chan_attr);
    return 0;
}

int event_manager_chan_attr(event_mgr_t *evm, void *out)
{
    if (!evm || !out) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> g(evm->mu);
    memcpy(out, evm->chan_attr, sizeof evm->chan_attr);
    return 0;
}

// Waits for one event and fills ctx, but does not run the handler; the caller passes ctx to
// vesk_event_dispatch(). Events without a taker are dropped and the wait goes on. Returns -1 with
// errno on failure, ESHUTDOWN when the manager or this thread's pool is stopping.
int event_block(event_context_t *ctx)
{
    if (!ctx || !ctx->evm) {
        errno = EINVAL;
        return -1;
    }
    event_mgr *evm = ctx->evm;
    // Keeps a ctx from an earlier event from being dispatched again if this call fails.
    ctx->kind = EVENT_KIND_NONE;
    for (;;) {
        if (evm->stopped.load()) {
            errno = ESHUTDOWN;
            return -1;
        }
        struct epoll_event ev;
        int n = 0;
        // Polls without sleeping until an event, an error or the deadline. An event does not clear
        // the deadline, so later calls within the same 50 microseconds poll too.
        while (tl_spin_until && n == 0) {
            n = epoll_wait(evm->epfd, &ev, 1, 0);
            if (n == 0 && mono_ns() >= tl_spin_until)
                tl_spin_until = 0;
            else if (n == 0)
                sched_yield();  // a peer sharing this core runs meanwhile
        }
        if (n == 0)
            n = epoll_wait(evm->epfd, &ev, 1, -1);
        if (n < 0) {
            if (errno == EINTR)
                return -1;
            return -1;
        }
        if (n == 0)
            continue;
        uint64_t tok = ev.data.u64;
        switch (tok) {
        case TOK_ASYNC: {
            AsyncItem it;
            if (async_pop(evm, &it) && fill_async(evm, ctx, it.code, it.value))
                return 0;
            break;
        }
        case TOK_WAKE:
            if (evm->stopped.load()) {
                errno = ESHUTDOWN;
                return -1;
            }
            // Only threads of the stopping pool leave. For the rest the level-triggered eventfd
            // stays readable, and without the short sleep below they would loop at full speed.
            if (tl_pool_stop && tl_pool_stop->load()) {
                errno = ESHUTDOWN;
                return -1;
            }
            // A wake-up meant for a thread of a pool that is ending; it
            // stays readable until those threads have left.
            usleep(1000);
            break;
        case TOK_SIG:
            if (take_signal(evm, ctx))
                return 0;
            break;
        case TOK_PULSE:
            if (take_pulse(evm, ctx))
                return 0;
            break;
        default:
            if (take_file(evm, ctx, tok, ev.events))
                return 0;
            break;
        }
    }
}

int vesk_event_dispatch(event_context_t *ctx)
{
    if (!ctx || !ctx->evm || ctx->kind == EVENT_KIND_NONE) {
        errno = EINVAL;
        return -1;
    }
    auto fn = (event_handler_t)ctx->priv_[0];
    void *arg = ctx->priv_[1];
    ctx->arg = arg;
    if (fn) {
        // Saved and restored because a handler may itself block and dispatch; the outer handler
        // then finds its own manager current again.
        event_mgr *outer = tl_dispatching;
        tl_dispatching = ctx->evm;
        fn(ctx, arg);
        tl_dispatching = outer;
    }
    if (ctx->kind == EVENT_KIND_FILE) {
        event_mgr *evm = ctx->evm;
        std::lock_guard<std::mutex> g(evm->mu);
        uint64_t tok = (uint64_t)(uintptr_t)ctx->priv_[2];
        auto it = tok ? evm->files.find(tok) : evm->files.end();
        // The mode is read afresh, so a change made during the handler takes effect now. An
        // attachment removed meanwhile is not found and stays unarmed.
        if (it != evm->files.end())
            arm(evm, it->second->fd, tok, to_epoll(it->second->mode), EPOLL_CTL_MOD);
        auto *fa = static_cast<FileAtt *>(ctx->priv_[3]);
        if (fa) {
            fa->running = false;
            if (fa->waiters)
                evm->file_done.notify_all();
        }
        // Runs after the running mark is cleared, so this dispatch's own retired attachment is
        // freed here and those still running elsewhere are kept. fa must not be used after this.
        if (!evm->retired.empty())
            std::erase_if(evm->retired, [](const std::shared_ptr<FileAtt> &f) { return !f->running; });
        tl_spin_until = mono_ns() + kSpinNs;
    }
    // A second dispatch of the same event now fails with EINVAL instead of running the handler
    // twice.
    ctx->kind = EVENT_KIND_NONE;
    return 0;
}

// Attaching to a code already in use replaces its handler. For EVENT_ASYNC_ANY the next free code
// is chosen, from 129 up: with 129 and 130 taken it returns 131.
int event_async_attach(event_mgr_t *evm, int code, event_handler_t handler, void *arg)
{
    if (!evm || !handler || code < 0) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> g(evm->mu);
    if (code == EVENT_ASYNC_ANY) {
        while (evm->async.count(evm->next_code))
            evm->next_code++;
        code = evm->next_code++;
    }
    evm->async[code] = Handler{handler, arg};
    return code;
}

int event_async_detach(event_mgr_t *evm, int code)
{
    if (!evm) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> g(evm->mu);
    if (evm->async.erase(code) == 0) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int event_async_send(event_mgr_t *evm, int code, uint64_t value)
{
    if (!evm) {
        errno = EINVAL;
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(evm->aqmu);
        if (evm->aq.size() >= ASYNC_QUEUE_MAX) {
            errno = EAGAIN;
            return -1;
        }
        evm->aq.push_back(AsyncItem{code, value});
    }
    uint64_t one = 1;
    // EAGAIN means the counter is at its maximum, so the eventfd is already readable and the
    // queued item will be found.
    if (write(evm->asyncfd, &one, sizeof one) < 0 && errno != EAGAIN)
        return -1;
    return 0;
}

// Returns an error number, not -1. The pulse socket is made on the first call and then serves all
// codes of the manager.
int event_init_sigevent(event_mgr_t *evm, int code, int, int, struct sigevent *out)
{
    if (!evm || !out || code < 0)
        return EINVAL;
    {
        std::lock_guard<std::mutex> g(evm->mu);
        if (evm->pulsefd < 0) {
            // Other processes reach this manager's pulses through this socket.
            char path[PLAT_PATH_MAX];
            if (pulse_path(getpid(), evm->id, path, sizeof path) != 0)
                return errno;
            struct sockaddr_un sa;
            if (plat_unix_addr(path, &sa) != 0)
                return ENAMETOOLONG;
            if (plat_mkdirs_for(path) != 0)
                return errno;
            int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return errno;
            unlink(path);  // a leftover of an earlier process with this pid
            if (bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0 || chmod(path, 0660) != 0 ||
                arm(evm, fd, TOK_PULSE, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD) != 0) {
                int e = errno;
                close(fd);
                unlink(path);
                return e;
            }
            evm->pulsefd = fd;
            evm->pulse_path = path;
        }
    }
    // The pid and manager id say where the event belongs. The value stays 0 until
    // event_pulse_ptr_set() fills it.
    SigevLayout l = {};
    l.code = code;
    l.user = SIGEV_NONE;
    l.magic = SIGEV_MAGIC;
    l.pid = (uint32_t)getpid();
    l.evm_id = evm->id;
    memcpy(out, &l, sizeof l);
    return 0;
}

void event_pulse_ptr_set(struct sigevent *ev, void *ptr, int)
{
    if (!ev)
        return;
    uint64_t v = (uint64_t)(uintptr_t)ptr;
    // The value is the record's first field, so only the first 8 bytes change and the address and
    // code stay intact.
    memcpy(ev, &v, sizeof v);
}

void *event_pulse_ptr(const struct sigevent *ev)
{
    if (!ev)
        return nullptr;
    uint64_t v;
    memcpy(&v, ev, sizeof v);
    return (void *)(uintptr_t)v;
}

// The layout behind a sigevent made by event_init_sigevent; false (errno
// EINVAL) for anything else.
static bool sigev_layout(const struct sigevent *ev, SigevLayout *l)
{
    if (ev)
        memcpy(l, ev, sizeof *l);
    if (!ev || l->magic != SIGEV_MAGIC) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Works only inside the process that made the record, while its manager lives; otherwise ESRCH.
// Sends the value stored in the record.
int event_sigevent_send(const struct sigevent *ev)
{
    SigevLayout l;
    if (!sigev_layout(ev, &l))
        return -1;
    std::lock_guard<std::mutex> g(g_reg_mu);
    if (l.pid != (uint32_t)getpid() || !g_reg || !g_reg->count(l.evm_id)) {
        errno = ESRCH;
        return -1;
    }
    return event_async_send((*g_reg)[l.evm_id], l.code, l.value);
}

// Takes only the code and manager id from the record. The target process and the value are the
// arguments, not the pid and value stored in it.
int event_pulse_send_to(pid_t pid, const struct sigevent *ev, uint64_t value)
{
    SigevLayout l;
    if (pid <= 0) {
        errno = EINVAL;
        return -1;
    }
    if (!sigev_layout(ev, &l))
        return -1;
    char path[PLAT_PATH_MAX];
    if (pulse_path(pid, l.evm_id, path, sizeof path) != 0)
        return -1;
    struct sockaddr_un sa;
    if (plat_unix_addr(path, &sa) != 0)
        return -1;
    PulseWire w = {PULSE_MAGIC, l.code, value};
    std::lock_guard<std::mutex> g(g_senders_mu);
    int fd = sender_for(path);
    if (fd < 0)
        return -1;
    if (sendto(fd, &w, sizeof w, MSG_DONTWAIT | MSG_NOSIGNAL, (struct sockaddr *)&sa, sizeof sa) !=
        (ssize_t)sizeof w) {
        int e = errno;
        if (e == ENOENT || e == ECONNREFUSED) {
            sender_drop(path);  // the manager went; a new one under the name gets a new sender
            e = ESRCH;
        }
        errno = e;
        return -1;
    }
    return 0;
}

int event_manager_set_chan_state(event_mgr_t *evm, void *state, void (*release)(void *))
{
    if (!evm)
        return EINVAL;
    std::lock_guard<std::mutex> g(evm->mu);
    // The state can be set once: a second call gets EBUSY. event_manager_destroy() later calls
    // release with it.
    if (evm->chan_state)
        return EBUSY;
    evm->chan_state = state;
    evm->chan_release = release;
    return 0;
}

void *event_manager_chan_state(event_mgr_t *evm)
{
    if (!evm)
        return nullptr;
    std::lock_guard<std::mutex> g(evm->mu);
    return evm->chan_state;
}

event_mgr_t *event_manager_current(void) { return tl_dispatching; }

// Reads until nothing is left, so fd should be non-blocking or the last read() waits. Records have
// variable length, header plus ev->len; those without a name have len 0 and are skipped.
int event_inotify_saw(int fd, const char *name)
{
    alignas(inotify_event) char buf[4096];
    int saw = 0;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; off < n;) {
            auto *ev = reinterpret_cast<inotify_event *>(buf + off);
            if (ev->len && name && strcmp(ev->name, name) == 0)
                saw = 1;
            off += static_cast<ssize_t>(sizeof(inotify_event)) + ev->len;
        }
    }
    return saw;
}

}  // extern "C"

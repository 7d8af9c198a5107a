// Checked mutexes and read/write locks with their operation history.
#include "rib_lock.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <new>

#include "rib_msgcat.h"

namespace {
inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

std::atomic<bool> g_lock_debug{false};

uint64_t self_tid()
{
    static thread_local uint64_t tid = (uint64_t)syscall(SYS_gettid);
    return tid;
}

void hist_write(rib_lock_hist *h, uint32_t n, const char *context, uint32_t op)
{
    rib_lock_hist_entry &e = h->entry[n % RIB_LOCK_HIST];
    e.context = context;
    e.op = op;
    e.thread = self_tid();
}

// Readers of a read/write lock record at once: their slot is taken by an
// atomic add.
void hist_put(rib_lock_hist *h, const char *context, uint32_t op)
{
    hist_write(h, h->counter.fetch_add(1, std::memory_order_relaxed), context, op);
}

// A mutex's history is written only by the thread that holds it (or makes
// it): a plain increment serves, and a route's next-hop event spares the
// locked add twice.
void hist_put_held(rib_lock_hist *h, const char *context, uint32_t op)
{
    const uint32_t n = h->counter.load(std::memory_order_relaxed);
    h->counter.store(n + 1, std::memory_order_relaxed);
    hist_write(h, n, context, op);
}

// Tries the write lock awake for up to 20 us.
int wr_spin(rib_rwlock_t *l)
{
    int rc = EBUSY;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    do {
        for (int i = 0; i < 32 && rc == EBUSY; i++) {
            spin_pause();
            rc = pthread_rwlock_trywrlock(&l->lock);
        }
    } while (rc == EBUSY && std::chrono::steady_clock::now() < until);
    return rc;
}

// Sleeps until the lock is let go or its holder says it soon will be, then
// waits for it awake a while; again until the caller has it.
int wr_sleep(rib_rwlock_t *l)
{
    for (;;) {
        l->sleepers.fetch_add(1, std::memory_order_seq_cst);
        const uint32_t seq = l->wake_seq.load(std::memory_order_seq_cst);
        int rc = pthread_rwlock_trywrlock(&l->lock);
        if (rc != EBUSY) {
            l->sleepers.fetch_sub(1, std::memory_order_relaxed);
            return rc;
        }
        l->wake_seq.wait(seq, std::memory_order_seq_cst);
        l->sleepers.fetch_sub(1, std::memory_order_relaxed);
        rc = wr_spin(l);
        if (rc != EBUSY)
            return rc;
    }
}

// After an unlock, or before a release that comes soon: the sleepers wake.
// The fence orders the unlock before the read of the sleepers, as theirs
// orders their count before their try.
void wake_sleepers(rib_rwlock_t *l)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (l->sleepers.load(std::memory_order_relaxed) != 0) {
        l->wake_seq.fetch_add(1, std::memory_order_seq_cst);
        l->wake_seq.notify_all();
    }
}

void debug_line(const char *what, const char *context)
{
    if (g_lock_debug.load(std::memory_order_relaxed))
        RIB_ERRMSG(info_locking_operation_display, what, context);
}

void dump_line(void *, int n, const char *context, const char *op, uint32_t thread)
{
    RIB_ERRMSG(info_locking_context_display, n, context ? context : "", op, (int)thread);
}
}  // namespace

// Nothing on this machine displays blocked threads; the calls stay as hooks.
extern "C" void ptd_set_mutex_block(void *, const char *, int) {}
extern "C" void ptd_unset_mutex_block(void) {}

void rib_lock_debug_set(bool on) { g_lock_debug.store(on, std::memory_order_relaxed); }
bool rib_lock_debug_on() { return g_lock_debug.load(std::memory_order_relaxed); }

const char *rib_lock_op_text(uint32_t op)
{
    switch (op) {
    case RIB_LOCK_OP_INIT: return "init";
    case RIB_LOCK_OP_RDLOCK: return "rdlock";
    case RIB_LOCK_OP_WRLOCK: return "wrlock";
    case RIB_LOCK_OP_UNLOCK: return "unlock";
    default: return "";
    }
}

void rib_lock_hist_walk(const rib_lock_hist *h, rib_lock_hist_visit_fn fn, void *arg)
{
    uint32_t count = h->counter.load(std::memory_order_relaxed);
    uint32_t start = count % RIB_LOCK_HIST;
    uint32_t n_entries = count < RIB_LOCK_HIST ? count : RIB_LOCK_HIST;
    // Fewer than 12 operations: the oldest entry is slot 0.
    if (count < RIB_LOCK_HIST)
        start = 0;
    for (uint32_t i = 0; i < n_entries; i++) {
        const rib_lock_hist_entry &e = h->entry[(start + i) % RIB_LOCK_HIST];
        char op[20];
        snprintf(op, sizeof op, "%s", rib_lock_op_text(e.op));
        fn(arg, (int)i, e.context, op, (uint32_t)e.thread);
    }
}

void rib_lock_hist_dump(const rib_lock_hist *h) { rib_lock_hist_walk(h, dump_line, nullptr); }

rib_mutex_t *rib_mutex_create(const char *context, int recursive)
{
    auto *m = new (std::nothrow) rib_mutex_t();
    if (!m)
        RIB_NOMEM();
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        delete m;
        return nullptr;
    }
    int rc = pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
    if (rc == 0)
        rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete m;
        return nullptr;
    }
    hist_put_held(&m->hist, context, RIB_LOCK_OP_INIT);
    return m;
}

void rib_pthread_mutex_lock(rib_mutex_t *m, const char *context)
{
    RIB_ASSERT_MSG(m != nullptr, "attempt to lock NULL mutex");
    int rc = pthread_mutex_trylock(&m->mutex);
    if (rc == EBUSY) {
        ptd_set_mutex_block(m, "rib_pthread_mutex_lock", __LINE__);
        rc = pthread_mutex_lock(&m->mutex);
        ptd_unset_mutex_block();
    }
    if (rc != 0) {
        RIB_ERRMSG(err_mutex_fatal, "lock", context, strerror(rc));
        rib_lock_hist_dump(&m->hist);
        RIB_ASSERT_MSG(false, "invalid mutex lock");
    }
    hist_put_held(&m->hist, context, RIB_LOCK_OP_WRLOCK);
    debug_line("locking mutex", context);
}

void rib_pthread_mutex_unlock(rib_mutex_t *m, const char *context)
{
    RIB_ASSERT_MSG(m != nullptr, "attempt to unlock NULL mutex");
    hist_put_held(&m->hist, context, RIB_LOCK_OP_UNLOCK);
    int rc = pthread_mutex_unlock(&m->mutex);
    if (rc == EPERM) {
        RIB_ERRMSG(err_mutex_fatal, "unlock", context, strerror(rc));
        rib_lock_hist_dump(&m->hist);
        RIB_ASSERT_MSG(false, "invalid mutex unlock");
    }
    if (rc != 0) {
        RIB_ERRMSG(err_mutex_fatal, "unlock", context, strerror(rc));
        rib_lock_hist_dump(&m->hist);
        return;
    }
    debug_line("unlocking mutex", context);
}

void rib_mutex_destroy(rib_mutex_t **m)
{
    RIB_ASSERT(m != nullptr && *m != nullptr);
    pthread_mutex_destroy(&(*m)->mutex);
    delete *m;
    *m = nullptr;
}

rib_rwlock_t *rib_rwlock_create(const char *context)
{
    auto *l = new (std::nothrow) rib_rwlock_t();
    if (!l)
        RIB_NOMEM();
    int rc = pthread_rwlock_init(&l->lock, nullptr);
    if (rc != 0) {
        RIB_ERRMSG(err_lock_fatal, "init", strerror(rc));
        delete l;
        return nullptr;
    }
    hist_put(&l->hist, context, RIB_LOCK_OP_INIT);
    debug_line("creating rwlock", context);
    return l;
}

void rib_pthread_rwlock_rdlock(rib_rwlock_t *l, const char *context)
{
    RIB_ASSERT_MSG(l != nullptr, "attempt to rdlock NULL");
    hist_put(&l->hist, context, RIB_LOCK_OP_RDLOCK);
    debug_line("read locking rwlock", context);
    int rc = pthread_rwlock_rdlock(&l->lock);
    if (rc != 0) {
        RIB_ERRMSG(err_lock_fatal, "rdlock", strerror(rc));
        rib_lock_hist_dump(&l->hist);
        RIB_ASSERT_MSG(false, "invalid rdlock");
    }
}

void rib_pthread_rwlock_wrlock(rib_rwlock_t *l, const char *context)
{
    RIB_ASSERT_MSG(l != nullptr, "attempt to wrlock NULL");
    hist_put(&l->hist, context, RIB_LOCK_OP_WRLOCK);
    debug_line("write locking rwlock", context);
    int rc = pthread_rwlock_trywrlock(&l->lock);
    if (rc == EBUSY) {
        l->wr_waiting.fetch_add(1, std::memory_order_relaxed);
        // A holder that hands the lock over does so within a few
        // microseconds: waiting awake spares the waiter a wake-up, which
        // took tens of microseconds on a busy machine.
        if (l->handing.load(std::memory_order_relaxed))
            rc = wr_spin(l);
        if (rc == EBUSY)
            rc = wr_sleep(l);
        l->wr_waiting.fetch_sub(1, std::memory_order_relaxed);
        l->wr_handed.fetch_add(1, std::memory_order_relaxed);
        l->wr_handed.notify_all();
    }
    if (rc != 0) {
        RIB_ERRMSG(err_lock_fatal, "wrlock", strerror(rc));
        rib_lock_hist_dump(&l->hist);
        RIB_ASSERT_MSG(false, "invalid rwlock");
    }
}

void rib_pthread_rwlock_unlock(rib_rwlock_t *l, const char *context)
{
    RIB_ASSERT_MSG(l != nullptr, "attempt to unlock NULL rwlock");
    hist_put(&l->hist, context, RIB_LOCK_OP_UNLOCK);
    debug_line("unlocking rwlock", context);
    int rc = pthread_rwlock_unlock(&l->lock);
    if (rc == 0)
        wake_sleepers(l);
    if (rc != 0) {
        RIB_ERRMSG(err_lock_fatal, "unlock", strerror(rc));
        rib_lock_hist_dump(&l->hist);
        RIB_ASSERT_MSG(false, "unable to unlock rwlock");
    }
}

void rib_rwlock_handing_set(rib_rwlock_t *l, bool on) { l->handing.store(on, std::memory_order_relaxed); }

void rib_rwlock_release_soon(rib_rwlock_t *l) { wake_sleepers(l); }

bool rib_rwlock_writer_waiting(const rib_rwlock_t *l)
{
    return l->wr_waiting.load(std::memory_order_relaxed) != 0;
}

void rib_pthread_rwlock_wr_yield(rib_rwlock_t *l, const char *context)
{
    const uint32_t handed = l->wr_handed.load(std::memory_order_relaxed);
    rib_pthread_rwlock_unlock(l, context);
    // The unlock only wakes a waiter, which still has to be scheduled:
    // taking the lock back at once would win over it nearly every time.
    // A writer counted as waiting while the caller held the lock counts
    // itself handed once it has the lock, so this wait ends.
    if (l->wr_waiting.load(std::memory_order_relaxed) != 0)
        l->wr_handed.wait(handed, std::memory_order_relaxed);
    rib_pthread_rwlock_wrlock(l, context);
}

void rib_rwlock_destroy(rib_rwlock_t **l)
{
    RIB_ASSERT(l != nullptr && *l != nullptr);
    pthread_rwlock_destroy(&(*l)->lock);
    delete *l;
    *l = nullptr;
}

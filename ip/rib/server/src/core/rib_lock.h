/*
 * Checked locks of the RIB server.
 *
 * Every lock remembers its last 12 operations (caller's context text,
 * operation, thread) and stops the process with that history dumped when
 * the system call under it fails.
 *
 * Server lock order, outermost first: client collection, client lock,
 * client mutex; table-creation mutex, table collection, table lock; the
 * locks inside a table; the timer-tree mutex is innermost and is released
 * while a timer handler runs. Two clients are locked in ascending id order.
 */
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#define RIB_LOCK_HIST 12

enum rib_lock_op : uint32_t {
    RIB_LOCK_OP_INIT = 0,
    RIB_LOCK_OP_RDLOCK = 1,
    RIB_LOCK_OP_WRLOCK = 2,
    RIB_LOCK_OP_UNLOCK = 3,
};

struct rib_lock_hist_entry {
    const char *context;
    uint32_t op;
    uint64_t thread;
};

struct rib_lock_hist {
    rib_lock_hist_entry entry[RIB_LOCK_HIST];
    std::atomic<uint32_t> counter{0};
};

typedef struct rib_mutex_s {
    pthread_mutex_t mutex;
    rib_lock_hist hist;
} rib_mutex_t;

typedef struct rib_rwlock_s {
    pthread_rwlock_t lock;
    rib_lock_hist hist;
    /* Writers that found the lock taken, and how many such have had it
     * since: what a holder needs to hand the lock over. */
    std::atomic<uint32_t> wr_waiting{0};
    std::atomic<uint32_t> wr_handed{0};
    /* Set by a writer that hands the lock over while it holds it. */
    std::atomic<bool> handing{false};
    /* Writers asleep for the lock, and the count their sleep waits on: an
     * unlock, or a holder about to let go, moves it. */
    std::atomic<uint32_t> sleepers{0};
    std::atomic<uint32_t> wake_seq{0};
} rib_rwlock_t;

/* Lock debugging (debug kind "locking"); written by the management thread. */
void rib_lock_debug_set(bool on);
bool rib_lock_debug_on();

/* New mutex (recursive when asked) or NULL; out of memory is fatal. */
rib_mutex_t *rib_mutex_create(const char *context, int recursive);
void rib_pthread_mutex_lock(rib_mutex_t *m, const char *context);
void rib_pthread_mutex_unlock(rib_mutex_t *m, const char *context);
void rib_mutex_destroy(rib_mutex_t **m);

rib_rwlock_t *rib_rwlock_create(const char *context);
void rib_pthread_rwlock_rdlock(rib_rwlock_t *l, const char *context);
void rib_pthread_rwlock_wrlock(rib_rwlock_t *l, const char *context);
void rib_pthread_rwlock_unlock(rib_rwlock_t *l, const char *context);
/* Whether a writer waits for the lock (a hint, read by its holder). */
bool rib_rwlock_writer_waiting(const rib_rwlock_t *l);
/* Held for writing: the writers waiting have the lock first, then the
 * caller has it again. */
void rib_pthread_rwlock_wr_yield(rib_rwlock_t *l, const char *context);
/* Held for writing: whether the holder hands the lock to waiting writers
 * between its steps (rib_pthread_rwlock_wr_yield); they wait for it
 * awake for a few microseconds then, instead of sleeping at once. */
void rib_rwlock_handing_set(rib_rwlock_t *l, bool on);
/* Held for writing, to be let go within microseconds: a writer asleep for
 * the lock wakes now and waits for it awake, instead of sleeping through
 * the release and waking tens of microseconds after it. */
void rib_rwlock_release_soon(rib_rwlock_t *l);
void rib_rwlock_destroy(rib_rwlock_t **l);

/*
 * Writes the history as INFO_LOCKING_CONTEXT_DISPLAY lines, oldest first.
 * The visitor form hands each line's fields to a callback (tests, show).
 */
void rib_lock_hist_dump(const rib_lock_hist *h);
typedef void (*rib_lock_hist_visit_fn)(void *arg, int n, const char *context, const char *op, uint32_t thread);
void rib_lock_hist_walk(const rib_lock_hist *h, rib_lock_hist_visit_fn fn, void *arg);
const char *rib_lock_op_text(uint32_t op);

/* Thread-block diagnostics of the OS services. */
extern "C" void ptd_set_mutex_block(void *mutex, const char *func, int line);
extern "C" void ptd_unset_mutex_block(void);

/*
 * Event managers: one epoll set per manager, served by any number of
 * threads that call event_block() and vesk_event_dispatch() (by hand or
 * through a worker pool). Sources are asynchronous events (pulse codes,
 * also reachable from other processes through a notification event),
 * descriptors, signals (signalfd) and, through plat_mgd_timer and plat_msg,
 * timers and message channels.
 *
 * Files: event_mgr.cc (managers, block and dispatch, async codes, pulses),
 * event_file.cc (descriptors and signals), event_pool.cc (worker pools,
 * event queues and boolean events), event_conn.cc (event connections, event_conn.h), qsm.cc
 * (service publication, qsm.h), osag_thread.cc (thread creation,
 * osag_thread.h).
 *
 * Handlers of one manager may run concurrently on its threads; a single
 * source (one descriptor, one channel connection) is never handled by two
 * threads at once: it is re-armed only when its handler returns.
 */
#ifndef EVENT_MGR_H
#define EVENT_MGR_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <pthread.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct event_mgr event_mgr_t;

/* What event_block() received (event_context_t.kind). */
enum {
    EVENT_KIND_NONE = 0,
    EVENT_KIND_ASYNC = 1,   /* pulse code in .code, value in .value */
    EVENT_KIND_FILE = 2,    /* .fd, .revents (EVENT_FILE_* bits) */
    EVENT_KIND_SIGNAL = 3,  /* .signo */
    EVENT_KIND_MSG = 4,     /* channel message, see msg_server.h */
};

/*
 * The receive record given to event_block() and vesk_event_dispatch().
 * The caller fills the first four fields ({manager, 0, buffer, size});
 * event_block() fills the rest. The buffer is not needed by this library
 * (messages come in buffers of their own) and may be null.
 */
typedef struct event_context {
    event_mgr_t *evm;
    int flags;
    void *buf;
    size_t buflen;
    /* filled by event_block() */
    int kind;
    int code;
    uint64_t value;
    int fd;
    unsigned revents;
    int signo;
    void *arg;          /* the handler's argument, set before it runs */
    uint32_t msg_conn;  /* EVENT_KIND_MSG: the channel client (msg_conn_t) */
    void *msg;          /* EVENT_KIND_MSG: the message, valid during dispatch */
    size_t msg_len;
    void *priv_[4];     /* the library's own */
} event_context_t;

/* Every handler of this library: ctx describes the event, arg is the
 * argument given when the handler was attached. The result is ignored. */
typedef int (*event_handler_t)(event_context_t *ctx, void *arg);

/*
 * Creates an event manager. name (may be null) is the platform name of the
 * manager's message channel ("/dev/ip/coprin6_private_42"); the channel's
 * socket is created under the runtime root when plat_msg first attaches a
 * channel handler. The other arguments are kept and have no effect.
 * Returns the manager, or null with errno set.
 */
event_mgr_t *event_manager_create(const char *name, int flags, int kind, int opts);

/*
 * As event_manager_create() with the channel attributes record (56 bytes,
 * copied) and the channel handle returned in *chan (used by qsm.h).
 */
event_mgr_t *event_manager_create_xversion(unsigned flags, const char *name, int version,
                                           const void *chan_attr, int *chan);

/* Makes every event_block() on the manager return -1/ESHUTDOWN from now on
 * and ends its worker pools. Safe from any thread and from handlers. */
void event_manager_stop(event_mgr_t *evm);

/* Frees a stopped or unused manager. No thread may still use it. */
void event_manager_destroy(event_mgr_t *evm);

/* The channel name given at creation, or null. */
const char *event_manager_name(const event_mgr_t *evm);
/* The channel handle (as returned by event_manager_create_xversion). */
int event_manager_chan(const event_mgr_t *evm);
/*
 * Replaces the channel attributes record (56 bytes, copied) of a manager
 * that has a named channel; 0, or -1 with errno (EINVAL: no manager or
 * record; ENOENT: the manager has no channel). */
int event_manager_chan_update(event_mgr_t *evm, const void *chan_attr);
/* Copies the channel attributes record (56 bytes) to out; 0 or -1/EINVAL. */
int event_manager_chan_attr(event_mgr_t *evm, void *out);

/*
 * Waits for one event of ctx->evm and describes it in ctx.
 * Returns 0, or -1 with errno EINTR (interrupted, nothing received) or
 * ESHUTDOWN (manager stopped).
 */
int event_block(event_context_t *ctx);

/* Runs the handler of the event that event_block() received, then re-arms
 * its source. Returns 0, or -1/EINVAL when ctx holds no event. */
int vesk_event_dispatch(event_context_t *ctx);

/* The manager whose handler vesk_event_dispatch() is running on this
 * thread, or null outside a handler. */
event_mgr_t *event_manager_current(void);

/* ---- Asynchronous events (pulse codes) ---- */

#define EVENT_ASYNC_ANY 128  /* event_async_attach(): pick a free code */

/*
 * Attaches handler to pulse code `code` of the manager. Code 128 picks a
 * free code (129 and up), so several users may each attach 128. Another
 * code is attached as given (replacing an earlier handler of that code).
 * Returns the code attached, or -1 (all ones) with errno set.
 */
int event_async_attach(event_mgr_t *evm, int code, event_handler_t handler, void *arg);

/* Removes the handler of a code. 0 or -1/ENOENT. */
int event_async_detach(event_mgr_t *evm, int code);

/* Queues a pulse (code, value) to the manager from any thread of this
 * process. 0 or -1 with errno. */
int event_async_send(event_mgr_t *evm, int code, uint64_t value);

/*
 * Notification events. A notification (a 64-byte struct sigevent) names a
 * manager and a pulse code; event_pulse_ptr_set() stores the value it
 * delivers. It is copied freely (also into messages): a server delivers it
 * with msg_send_event_value() (msg_server.h), which sends the pulse to the
 * notification's manager inside the connection's own peer process only.
 * Bytes 12 to 15 of the record are not used by this library (owners may
 * keep a mark there).
 *
 * event_init_sigevent(manager, pulse code, 0, 0, out): 0 or an errno value.
 */
int event_init_sigevent(event_mgr_t *evm, int code, int prio, int flags, struct sigevent *out);
void event_pulse_ptr_set(struct sigevent *ev, void *ptr, int flags);
void *event_pulse_ptr(const struct sigevent *ev);
/* Delivers a notification of this process: code and the pulse value stored
 * in it. 0, or -1 with errno (ESRCH: not a manager of this process). */
int event_sigevent_send(const struct sigevent *ev);

/* ---- Descriptors and signals ---- */

#define EVENT_FILE_DETACH 0x0     /* mode 0: remove the attachment */
#define EVENT_FILE_READ 0x1
#define EVENT_FILE_WRITE 0x2
#define EVENT_FILE_EXCEPT 0x4
#define EVENT_FILE_DISCONNECT 0x8 /* hang-up; delivered once, then detached */

/*
 * Attaches handler to descriptor fd for the EVENT_FILE_* bits of mode;
 * mode 0 detaches. An attachment replaces any earlier one of fd. The
 * handler sees the bits that happened in ctx->revents; read and write
 * attachments stay until detached (the handler detaches on end of file).
 * A detach returns once a handler of fd running on another thread has
 * ended (so the caller may close fd and free arg); the caller must not
 * hold a lock that handler waits for. Returns 0 or an errno value. The
 * descriptor stays the caller's.
 */
int event_file_attach(event_mgr_t *evm, int fd, unsigned mode, event_handler_t handler, void *arg);

/*
 * Reads every pending event of a non-blocking inotify descriptor (for a
 * handler of it); 1 when one of them names the file name, else 0.
 */
int event_inotify_saw(int fd, const char *name);

/*
 * Delivers signal signo to handler through the manager (ctx->signo). The
 * signal is blocked in the calling thread; the caller blocks it in every
 * other thread (threads made later inherit the mask). 0 or an errno value.
 */
int event_signal_attach(event_mgr_t *evm, int signo, event_handler_t handler, void *arg);

/* ---- Event queues: pointers handed to the manager from any thread ---- */

typedef struct event_queue event_queue_t;

/* A queue of at most `size` pointers; each enqueue sends pulse `code`
 * (from event_async_attach) to the manager. Null with errno on failure. */
event_queue_t *event_queue_create(event_mgr_t *evm, int code, unsigned size);
/* 0, or -1 with errno EAGAIN (full) or EINVAL. */
int event_queue_enqueue(event_queue_t *q, void *item);
/* 0 with *item the oldest pointer, or null when the queue is empty;
 * -1/EINVAL for a bad queue. */
int event_queue_dequeue(event_queue_t *q, void **item);
void event_queue_destroy(event_queue_t *q);

/* ---- Boolean events: a flag whose setting runs a handler ---- */

typedef struct event_boolean event_boolean_t;

/* A boolean event of the manager, FALSE at first. Null with errno. */
event_boolean_t *event_boolean_create(event_mgr_t *evm, event_handler_t handler, void *arg);
/*
 * Sets the flag (0 or 1). Setting it TRUE while FALSE runs the handler once
 * on the manager's threads; it stays TRUE until set FALSE (by the handler,
 * typically), and setting it TRUE meanwhile runs nothing more. 0 or an
 * errno value.
 */
int event_boolean_set(event_boolean_t *b, int value);
/* 1 when TRUE, 0 when FALSE or null. */
int event_boolean_get(event_boolean_t *b);
/* Frees it; no handler of it may be running or queued. */
void event_boolean_destroy(event_boolean_t *b);

/* ---- Worker pools ---- */

/*
 * Worker-pool settings (184 bytes): thread attributes (null: library
 * default) and four settings, in order: low water, increment, high water,
 * maximum. The pool runs `maximum` threads (at least 1), each blocking on
 * the manager and dispatching.
 */
typedef struct event_pool_attr {
    pthread_attr_t *attr;
    uint16_t lo_water;
    uint16_t increment;
    uint16_t hi_water;
    uint16_t maximum;
    uint8_t reserved_[184 - sizeof(void *) - 8];
} event_pool_attr_t;

typedef struct event_pool event_pool_t;

/* Creates (does not start) a pool on the manager; flags and opts (2 and
 * 0x80000 in the callers) are kept. Null with errno on failure. */
event_pool_t *event_pool_create(event_mgr_t *evm, const event_pool_attr_t *attr, int flags, unsigned opts);
/* Starts the pool's threads and waits until the pool stops
 * (event_pool_stop() or event_manager_stop()). 0 or an errno value. */
int event_pool_start(event_pool_t *pool);
/* Ends the pool: its threads finish their current handler and exit (their
 * thread keys' destructors run). Safe from handlers. */
void event_pool_stop(event_pool_t *pool);
/* Frees a pool that is no longer running. */
void event_pool_destroy(event_pool_t *pool);

/* ---- For plat_msg and plat_mgd_timer only ---- */

/* Sends a pulse (the notification's code, `value`) to the notification's
 * manager inside process `pid`. 0, or -1 with errno ESRCH (no such
 * manager), EINVAL (not a notification), EAGAIN (its queue is full). */
int event_pulse_send_to(pid_t pid, const struct sigevent *ev, uint64_t value);

/* One channel-server state per manager, freed by `release` when the
 * manager is destroyed. set fails with EBUSY when one is set already. */
int event_manager_set_chan_state(event_mgr_t *evm, void *state, void (*release)(void *));
void *event_manager_chan_state(event_mgr_t *evm);

#ifdef __cplusplus
}
#endif

#endif

// The server's one timer tree and the dispatch of expired leaves by kind.
#include "rib_timer.h"

#include <errno.h>
#include <signal.h>

#include "rib_debug.h"
#include "rib_lock.h"
#include "rib_msgcat.h"
#include "rib_timer_handlers.h"
#include "rib_trace.h"
#include "rib_errors.h"

namespace {
// Kinds of the folders above the core get their handler from
// rib_timer_kind_handler_set before the tree starts.
rib_timer_kind_def k_kinds[RIB_TIMER_KIND_COUNT] = {
    {nullptr, true, ribio_readwake_client_timer},
    {"Proto garbage collect", true, rib_proto_gc_timer},
    {"DB garbage collect", false, rib_db_gc_timer},
    {"DB prefix limit", true, rib_db_prefix_limit_notify_timer_expired},
    {"DB prefix limit", true, rib_db_prefix_limit_eval_timer_expired},
    {"GC Opaque DB", true, rib_opaque_gc_timer},
    {"End DB Startup", true, rib_db_end_startup_timer},
    {"Proto purge", false, rib_server_client_proto_purge_timeout_handler},
    {"Next-hop undamp timeout", true, nullptr},
    {"Route loop resolution timeout", true, rib_route_loop_timer},
    {"Proto client converge", true, rib_client_proto_converge_timer},
    {"GC client tables", true, rib_client_tables_gc_timer},
    {"Proto notify timer", false, rib_server_proto_notify_timer_expired},
    {"Wake UG timer", false, nullptr},
    {"Feedback cookie evaluate update groups timer", false, nullptr},
    {"Nhid unresolved db timer kicking in", false, nullptr},
    {"Process self restart timer kicking in", false, nullptr},
    {"SRv6 sid-mgr locator retry timer", false, nullptr},
    {"SRv6 sid-mgr opcode holdtime timer", false, nullptr},
    {"Internal id holdtime timer", false, nullptr},
    {"Internal id vrf retry timer", false, nullptr},
    {"SRv6 sid-mgr IMC Resync Request timer", false, nullptr},
    {"SRv6 sid-mgr config EOC timer", false, nullptr},
    {"Table infra GC timer", false, rib_ti_db_gc_timer_handler},
};
// Stands in for any kind outside the table, so callers of rib_timer_kind_get can read the row
// without a null check.
const rib_timer_kind_def k_unknown = {"Unknown", false, nullptr};

mgd_timer_tree_t *g_tree;
rib_mutex_t *g_tree_mutex;

timespec ts(rib_timer_period p) { return timespec{p.sec, p.nsec}; }

// Holds the tree mutex for the enclosing scope, so early returns release it too. The context
// string must outlive the object, as only the pointer is kept; the callers pass literals.
struct tree_lock {
    explicit tree_lock(const char *ctx) : ctx_(ctx) { rib_pthread_mutex_lock(g_tree_mutex, ctx_); }
    ~tree_lock() { rib_pthread_mutex_unlock(g_tree_mutex, ctx_); }
    const char *ctx_;
};

// Bridges the event manager's callback to the expiry walk. One event may stand for several expired
// leaves, as the walk goes on until none is left.
int timeout_event(event_context_t *, void *)
{
    rib_timer_timeout();
    return 0;
}
}  // namespace

// The kind is the row index, so the rows must stay in the order of rib_timer_kind. Kind 23 gives
// the last row and 24 already gives k_unknown.
const rib_timer_kind_def *rib_timer_kind_get(uint16_t kind)
{
    return kind < RIB_TIMER_KIND_COUNT ? &k_kinds[kind] : &k_unknown;
}

// Sets up the chain from tree to walk: the event code is attached first, the signal event is built
// from it, and the tree is created with that signal event. It has to succeed before the timer
// functions are used, as they lock g_tree_mutex.
zumet rib_timer_tree_init(event_mgr_t *evm)
{
    int code = event_async_attach(evm, EVENT_ASYNC_ANY, timeout_event, nullptr);
    if (code == -1)
        return (zumet)errno;
    struct sigevent ev;
    int rc = event_init_sigevent(evm, code, 0, 0, &ev);
    if (rc != 0)
        return (zumet)rc;
    g_tree_mutex = rib_mutex_create("rib_timer_tree_init", 0);
    if (!g_tree_mutex)
        return RIB_ERR_NOMEM;
    g_tree = mgd_timer_tree_new(&ev);
    if (!g_tree)
        return RIB_ERR_NOMEM;
    return 0;
}

// The kind is not checked here. A leaf with an unknown kind still expires, but it is taken off the
// tree without a handler being called.
rib_timer_t *rib_timer_new(uint16_t kind, uint64_t context)
{
    tree_lock l("rib_timer_new");
    return mgd_timer_leaf_new(g_tree, kind, context);
}

void rib_timer_set_context(rib_timer_t *leaf, uint64_t context) { mgd_timer_leaf_set_context(leaf, context); }

void rib_timer_start(rib_timer_t *leaf, rib_timer_period period)
{
    tree_lock l("rib_timer_start");
    timespec t = ts(period);
    mgd_timer_leaf_start(leaf, &t);
}

int rib_timer_running(rib_timer_t *leaf)
{
    tree_lock l("rib_timer_running");
    return mgd_timer_leaf_running(leaf);
}

int rib_timer_expired(rib_timer_t *leaf)
{
    tree_lock l("rib_timer_expired");
    return mgd_timer_leaf_expired(leaf);
}

// A null leaf gives a zero period, the same as a leaf for which the tree reports no time left.
rib_timer_period rib_timer_remaining(rib_timer_t *leaf)
{
    if (!leaf)
        return {0, 0};
    tree_lock l("rib_timer_remaining");
    timespec left{0, 0};
    mgd_timer_leaf_remaining(leaf, &left);
    return {left.tv_sec, left.tv_nsec};
}

// The check and the new start happen under one lock, so the leaf cannot expire or be stopped
// between them. Returns 0 and starts nothing when the leaf is not running.
int rib_timer_restart_if_running(rib_timer_t *leaf, rib_timer_period period)
{
    tree_lock l("rib_timer_restart_if_running");
    if (!mgd_timer_leaf_running(leaf))
        return 0;
    timespec t = ts(period);
    mgd_timer_leaf_start(leaf, &t);
    return 1;
}

int rib_timer_stop_if_running(rib_timer_t *leaf)
{
    tree_lock l("rib_timer_stop_if_running");
    // Past its time but not yet taken by the expiry walk, which takes a leaf
    // under this lock: still running for its owner, as its handler has not
    // run. Stopped here it never does, so the owner drops what the handler
    // would have dropped.
    if (!mgd_timer_leaf_running(leaf) && !mgd_timer_leaf_expired(leaf))
        return 0;
    mgd_timer_leaf_stop(leaf);
    return 1;
}

void rib_timer_kind_handler_set(uint16_t kind, void (*handler)(uint64_t context))
{
    RIB_ASSERT(kind < RIB_TIMER_KIND_COUNT);
    k_kinds[kind].handler = handler;
}

// Null is accepted, so an owner can free a timer it never created. The lock keeps the leaf from
// being freed while the tree is being searched or changed.
void rib_timer_free(rib_timer_t *leaf)
{
    if (!leaf)
        return;
    tree_lock l("rib_timer_free");
    mgd_timer_leaf_free(leaf);
}

// Whole seconds only, with the fraction dropped: 1.9 seconds left gives 1 and 0.9 gives 0, so 0
// does not prove that the timer has expired.
uint32_t rib_timer_remaining_secs(rib_timer_t *leaf)
{
    if (!leaf)
        return 0;
    timespec left{0, 0};
    mgd_timer_leaf_remaining(leaf, &left);
    return (uint32_t)left.tv_sec;
}

int64_t rib_timer_now_ns() { return mgd_timer_now_ns(); }

bool rib_timer_any_due()
{
    tree_lock l("rib_timer_any_due");
    return mgd_timer_tree_first_expired(g_tree) != nullptr;
}

// Takes expired leaves one at a time and runs their handlers with the mutex released. The search
// starts afresh after each handler, because the handler may have started, stopped or freed any
// leaf, and a remembered position could be stale.
void rib_timer_timeout()
{
    rib_pthread_mutex_lock(g_tree_mutex, "rib_timer_timeout");
    mgd_timer_leaf_t *leaf;
    while ((leaf = mgd_timer_tree_first_expired(g_tree)) != nullptr) {
        // The context is copied under the lock, so the handler gets the value the leaf had when it
        // was taken.
        uint64_t context = mgd_timer_leaf_get_context(leaf);
        // Stopping the leaf before the unlock takes it out of the expired set. Otherwise the next
        // search would find it again, and a restart made by its own handler could be undone by a
        // later stop.
        mgd_timer_leaf_stop(leaf);
        rib_pthread_mutex_unlock(g_tree_mutex, "rib_timer_timeout");
        uint16_t kind = mgd_timer_leaf_get_type(leaf);
        const rib_timer_kind_def *k = rib_timer_kind_get(kind);
        // The client wake kind has a null text, so leaving it out also keeps a null pointer from
        // the %s below.
        if (kind != RIB_TIMER_CLIENT_WAKE && rib_debug_on(RIB_DEBUG_TIMERS) && !rib_debug_client_filter_is_set())
            rib_debug_line(RIB_DEBUG_TIMERS, "%s '%s' timer expired", rib_debug_pre(RIB_DEBUG_TIMERS, nullptr),
                           k->text);
        if (k->trace)
            rib_trace(RIB_TRACE_IO, RIB_TP_TIMER, (uint64_t)kind, context);
        // A kind whose owner has set no handler is simply used up: the leaf is stopped and the
        // walk goes on.
        if (k->handler)
            k->handler(context);
        rib_pthread_mutex_lock(g_tree_mutex, "rib_timer_timeout");
    }
    rib_pthread_mutex_unlock(g_tree_mutex, "rib_timer_timeout");
}

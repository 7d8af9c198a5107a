// Library entry, the event thread "evt_mgr", the guard thread and the ways
// the process ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "brevo_vrf.h"
#include "dravo.h"
#include "event_mgr.h"
#include "kit/tessald_vesk.h"
#include "mdt_cfg.h"
#include "osag_thread.h"
#include "plat_root.h"
#include "sysmgr.h"
#include "sysmgr_band.h"
#include "tessald_infra.h"
#include "vesk_inet.h"

// 8 + 8 + 96 + 256 + 8 + 8 = 384 bytes. The next two checks fix the places inside: 8 + 8 + 96 =
// 112 for the host name and 112 + 256 = 368 for slot 13.
static_assert(sizeof(tessal_infra_context_t) == 8 + 8 + 12 * 8 + 256 + 8 + 8, "infra context layout");
static_assert(offsetof(tessal_infra_context_t, hostname) == 112, "host name after slot 12");
static_assert(offsetof(tessal_infra_context_t, slot13) == 368, "slot 13 after the host name");

uint32_t tessald_my_nodeid;
// Holds at most 31 characters and the terminator; tessald_init cuts a longer node name.
char tessald_my_node_name[32];

namespace {

// An asynchronous request to the event thread; kind 0: exit the process.
struct tessald_async_msg {
    uint32_t kind;
};

// Null until the event thread has set it up, so tessald_async_proc_exit checks it before queuing.
event_queue_t *tessald_comm_queue;
pthread_t g_guard_tid;  // 0: no guard
// Handed to the guard thread through this global, so it must be set before the thread is created.
int g_guard_type;

const char *err_text(int rc)
{
    // A positive rc is itself the error number; for zero or a negative one, such as -1, the text
    // comes from errno. It must therefore be called before anything else can change errno.
    return strerror(rc > 0 ? rc : errno);
}

[[noreturn]] void fatal_exit()
{
    exit(1);
}

tessal_infra_context_t *ctx_of(void *arg)
{
    return static_cast<tessal_infra_context_t *>(arg);
}

void tessald_band_cb(void *arg)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s band ready", __func__);
    if (!arg) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Panic: ifctx is NULL in tessald_band_cb!", __func__);
        return;
    }
    // Only the active instance passes the notice on; a standby one just traces it.
    if (tessald_is_active_role() == 1)
        tessald_slot1(ctx_of(arg), TESSALD_ITEM_BAND_READY, 0, nullptr, nullptr);
}

void tessald_fo_tier_cb(void *arg)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s final tier ready", __func__);
    if (!arg) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Panic: ifctx is NULL in tessald_fo_tier_cb!", __func__);
        return;
    }
    if (tessald_is_active_role() == 1)
        tessald_slot1(ctx_of(arg), TESSALD_ITEM_BAND_READY, 0, nullptr, nullptr);
}

void tessald_nodedown_notification_cb(void *arg)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s node down", __func__);
    if (!arg) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Panic: ifctx is NULL in tessald_nodedown_notification_cb!", __func__);
        return;
    }
    // Sent whatever the role, and before the process manager is told that the shutdown is
    // complete, so the callback has run by then.
    tessald_slot1(ctx_of(arg), TESSALD_ITEM_NODE_DOWN, 0, nullptr, nullptr);
    sysmgr_proc_shutdown_completed();
}

int tessald_async_cb_hdlr(event_context_t *, void *)
{
    // Takes messages until the queue is empty, so several requests behind one wake-up are handled
    // in a single call.
    for (;;) {
        void *item = nullptr;
        if (event_queue_dequeue(tessald_comm_queue, &item) != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s Cannot get msg from the queue", __func__);
            return 0;
        }
        if (!item) {
            vesk_trace(VeskInfo, "Tessal-INFO:%s Event buf is empty", __func__);
            return 0;
        }
        auto *m = static_cast<tessald_async_msg *>(item);
        // tessald_proc_exit does not return, so the trace and the free below are reached only for
        // other kinds.
        if (m->kind == 0)
            tessald_proc_exit();
        vesk_trace(VeskInfo, "Tessal-INFO:%s Unhandled msg type", __func__);
        free(m);
    }
}

// The infra context with the callback table's slots; the table is freed.
static tessal_infra_context_t *evt_context_make(void **table, const char *fn)
{
    // Zero-filled, so evm stays null until event_processing sets it. The context is passed to
    // callbacks for the life of the thread and is not freed.
    auto *ctx = static_cast<tessal_infra_context_t *>(calloc(1, sizeof(tessal_infra_context_t)));
    if (!ctx) {
        vesk_trace(VeskErr, "Tessal-ERR:%s no enough memory to initiate infra ctx", fn);
        fatal_exit();
    }
    // Slot n is kept at index n - 1 for slots 1 to 12; slots 13 and 14 are separate members
    // because the host name lies between them in the layout.
    for (int i = 0; i < 12; i++)
        ctx->slot[i] = table[i];
    ctx->slot13 = table[12];
    ctx->slot14 = table[13];
    // Ownership of the table came with the thread argument, so the caller must not use it after
    // this.
    free(table);
    snprintf(ctx->hostname, sizeof ctx->hostname, "%s", "kelvo-vesk");
    return ctx;
}

// Band-ready, tier-ready and shutdown notices from the process manager.
static void evt_sysmgr_register(event_mgr_t *evm, tessal_infra_context_t *ctx, const char *fn)
{
    // Each registration carries ctx as the callback's argument, which is where the null checks in
    // those callbacks get their pointer.
    int rc = sysmgr_register_band_ready(evm, 32, tessald_band_cb, ctx);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s sysmgr_register_band_ready failed, error: %s", fn, err_text(rc));
        fatal_exit();
    }
    rc = sysmgr_register_tier_ready(evm, 0x40000000u, tessald_fo_tier_cb, ctx);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s sysmgr_register_tier_ready failed, error: %s", fn, err_text(rc));
        fatal_exit();
    }
    rc = sysmgr_register_shutdown_notify(evm, tessald_nodedown_notification_cb, ctx);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s sysmgr_register_shutdown_notify failed, error: %s", fn,
                   err_text(rc));
        fatal_exit();
    }
}

// The operational providers and actions; any failure ends the process.
static void evt_providers_init(tessal_infra_context_t *ctx)
{
    // The providers start in a fixed order, and the first failure ends the process, so none runs
    // without the ones before it.
    uint32_t st = grpc_edm_init(ctx);
    if (st != 0) {
        fprintf(stderr, "Error: Panic, grpc_edm_init failed : %s\n", dravo_strerror(st));
        fatal_exit();
    }
    st = tessal_action_edm_init(ctx);
    if (st != 0) {
        printf("Error: Panic, tessal action edm init failed %s\n", dravo_strerror(st));
        fatal_exit();
    }
    st = gnmi_edm_oper_init(ctx);
    if (st != 0) {
        printf("Error: Panic, gNMI EDM init: %s\n", dravo_strerror(st));
        fatal_exit();
    }
    st = gnmi_action_edm_init(ctx);
    if (st != 0) {
        printf("Error: Panic, gnmi action edm init failed %s\n", dravo_strerror(st));
        fatal_exit();
    }
    st = gnoi_edm_oper_init(ctx);
    if (st != 0) {
        printf("Error: Panic, gNOI EDM init: %s\n", dravo_strerror(st));
        fatal_exit();
    }
    st = gnoi_action_edm_init(ctx);
    if (st != 0) {
        printf("Error: Panic, gnoi action edm init failed %s\n", dravo_strerror(st));
        fatal_exit();
    }
    // Takes the event manager alone, not the context.
    st = stats_edm_oper_init(ctx->evm);
    if (st != 0) {
        printf("Error: Panic, STATS EDM init: %s\n", dravo_strerror(st));
        fatal_exit();
    }
    st = gnmi_stats_init(ctx);
    if (st != 0) {
        printf("Failed to register gnmi_service %s\n", dravo_strerror(st));
        fatal_exit();
    }
}

// Blocks on the event manager and dispatches, for ever.
static void evt_loop(event_mgr_t *evm)
{
    // One buffer serves each round in turn, so an event's data is valid only until the next
    // event_block.
    char buf[1024];
    for (;;) {
        event_context_t ev{};
        ev.evm = evm;
        ev.flags = 0;
        ev.buf = buf;
        ev.buflen = sizeof buf;
        // A failed wait is simply tried again; nothing is dispatched for it.
        if (event_block(&ev) == -1)
            continue;
        vesk_event_dispatch(&ev);
    }
}

void *event_processing(void *arg)
{
    pthread_setname_np(pthread_self(), "evt_mgr");
    // The heap table built by tessald_init, holding the callbacks in slot order.
    auto *table = static_cast<void **>(arg);
    if (!table) {
        vesk_trace(VeskErr, "Tessal-ERR:%s no callback passin", __func__);
        fatal_exit();
    }
    tessal_infra_context_t *ctx = evt_context_make(table, __func__);

    event_mgr_t *evm = event_manager_create("/dev/tessald", 0, 1, 0);
    if (!evm) {
        vesk_trace(VeskErr, "Tessal-ERR:%s evm is not created", __func__);
        fatal_exit();
    }
    // Must precede the provider setup, which registers its handlers on ctx->evm.
    ctx->evm = evm;

    evt_sysmgr_register(evm, ctx, __func__);

    int code = event_async_attach(evm, 128, tessald_async_cb_hdlr, ctx);
    // A failed attach skips the queue creation, so one null check covers both failures.
    tessald_comm_queue = code == -1 ? nullptr : event_queue_create(evm, code, 1024);
    if (!tessald_comm_queue) {
        vesk_trace(VeskErr, "Tessal-ERR:%s event queue failed, error: %s", __func__, strerror(errno));
        fatal_exit();
    }

    vesk_trace(VeskInfo, "Tessal_INFO: Initializing MDT");
    // MDT gets the role check, the configuration notice and the checkpoint setup as callbacks,
    // with ctx as their context.
    mdt_init_args_t margs{tessald_is_active_role, tessald_cfg_notify_fn, tessald_chkpt_table_init, ctx};
    int rc = mdt_init(&margs);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR: mdt init failed: %s", err_text(rc));
        fatal_exit();
    }
    rc = tessald_cfg_init(ctx);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s tessald_cfg_init failed, error: %s", __func__, err_text(rc));
        fatal_exit();
    }
    evt_providers_init(ctx);
    rc = tessald_init_sysmgr_reg_role_change(ctx);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s tessald reg role failed, error: %s", __func__, err_text(rc));
        fatal_exit();
    }
    // Reported only when configuration, providers and role notices are in place. From here on
    // failures are traced and the thread carries on, whereas those above end the process.
    rc = sysmgr_proc_ready();
    if (rc != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s sysmgr_proc_ready failed, error: %s", __func__, err_text(rc));
    rc = tessald_vrf_welk_register(evm);
    if (rc != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s WELK registration failed: %s", __func__, err_text(rc));
    rc = tessald_register_smiap(evm, ctx);
    if (rc != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s SMIAP registration failed: %s", __func__, err_text(rc));

    // Does not return; the line after it only satisfies the signature.
    evt_loop(evm);
    return nullptr;
}

void *guard(void *)
{
    pthread_setname_np(pthread_self(), "guard");
    int wait = 0;
    // Type 2 is the only one that leads to a restart, after 5 seconds. Any other type is traced
    // and the thread ends.
    if (g_guard_type == 2) {
        wait = 5;
    } else {
        vesk_trace(VeskConf, "Tessal-CONF:%s unhandled type in guard", __func__);
        return nullptr;
    }
    vesk_trace(VeskConf, "Tessal-CONF:%s start guard at tid(%ld) for type(%d), wait for (%d)s", __func__,
               static_cast<long>(gettid()), g_guard_type, wait);
    // sleep is a cancellation point, so stop_guard can end the thread during this wait and the
    // restart does not happen.
    sleep(static_cast<unsigned>(wait));
    vesk_trace(VeskConf, "Tessal-CONF:%s guard expires", __func__);
    vesk_trace(VeskConf, "Tessal-CONF:%s restarting proc", __func__);
    tessald_proc_restart();
    return nullptr;
}

// The failure texts of a detached thread's creation: the event thread's,
// and the guard's, which name start_guard.
struct ThreadTexts {
    // Each text is used as a trace format with one integer, the return code.
    const char *attr_init, *detach, *create;
};
constexpr ThreadTexts kEventThreadTexts = {"Tessal-ERR: pthread_attr_init failed, rc(%d)",
                                           "Tessal-ERR: pthread_attr_setdetachstate failed, rc(%d)",
                                           "Tessal-ERR: pthread_create failed, rc(%d)"};
constexpr ThreadTexts kGuardTexts = {"Tessal-ERR:start_guard pthread_attr_init failed in start_guard, rc(%d)",
                                     "Tessal-ERR:start_guard pthread_attr_setdetachstate failed in start_guard, rc(%d)",
                                     "Tessal-ERR:start_guard pthread_create failed in start_guard, rc(%d)"};

// Creates a detached thread through the platform wrapper.
int create_detached(pthread_t *tid, void *(*fn)(void *), void *arg, const ThreadTexts &t)
{
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        vesk_trace(VeskErr, t.attr_init, rc);
        return rc;
    }
    // Detached, because nobody joins these threads; their resources are released when they end.
    rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc != 0) {
        vesk_trace(VeskErr, t.detach, rc);
        pthread_attr_destroy(&attr);
        return rc;
    }
    rc = osag_pthread_create(tid, &attr, fn, arg);
    // The attributes are needed only for the creation, so they are destroyed before its result is
    // looked at and no path leaks them.
    pthread_attr_destroy(&attr);
    if (rc != 0)
        vesk_trace(VeskErr, t.create, rc);
    return rc;
}

}  // namespace

void *tessald_slot1(tessal_infra_context_t *ctx, uint32_t code, uint32_t value, const void *text, const char *text2)
{
    // Null is returned when there is no context or callback, which a caller cannot tell from a
    // null returned by the callback itself.
    if (!ctx || !ctx->slot[0])
        return nullptr;
    return reinterpret_cast<tessal_item_fn>(ctx->slot[0])(code, value, text, text2);
}

extern "C" int tessald_init(void *s1, void *s2, void *s3, void *s4, void *s5, void *s6, void *s7, void *s8,
                            void *s9, void *s10, void *s11, void *s12, void *s13, void *s14)
{
    int rc = tessald_trace_init();
    if (rc != 0) {
        // Tracing is not available yet, so this failure goes to stderr.
        fprintf(stderr, "Error: Panic, tessald_trace_init failed: rc(%d): %s\n", rc, strerror(rc));
        exit(1);
    }
    if (tessald_chkpt_init() != 0) {
        vesk_trace(VeskErr, "Tessal-ERR: Failed to init chkpt lib for tessald");
        exit(1);
    }
    // Returns 1 with trace and checkpoint support set up but no event thread started. The other
    // results are 0 for success and -1 for a failed allocation; the remaining failures end the
    // process.
    if (!s1) {
        vesk_trace(VeskInfo, "Tessal_INFO: cfg_notify is NULL (if not used for shell start, it is error)");
        return 1;
    }
    // On the heap because the event thread may read it after this function has returned; the args
    // array below lives only on this stack.
    auto *table = static_cast<void **>(calloc(TESSALD_CB_SLOTS, sizeof(void *)));
    if (!table) {
        vesk_trace(VeskErr, "Tessal-ERR: no memory for calloc");
        return -1;
    }
    void *args[TESSALD_CB_SLOTS] = {s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14};
    memcpy(table, args, sizeof args);
    pthread_t tid;
    // From here the table belongs to the event thread, which runs alongside the rest of this
    // function.
    if (create_detached(&tid, event_processing, table, kEventThreadTexts) != 0)
        exit(1);
    rc = tessal_aaa_init();
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR: aaa init failed, rc(%d)", rc);
        exit(1);
    }
    tessald_my_nodeid = plat_node_id();
    snprintf(tessald_my_node_name, sizeof tessald_my_node_name, "%s", plat_node_name());
    vesk_trace(VeskConf, "Tessal-CONF:%s Initializing brevo translator", __func__);
    if (brevo_translator_init() != 0) {
        vesk_trace(VeskErr, "Tessal-ERR: Failed to initialize brevo translator");
        exit(1);
    }
    vesk_trace(VeskInfo, "Tessal_INFO: done init'ing Tessal");
    return 0;
}

extern "C" void tessald_proc_exit(void)
{
    close_dravolib();
    // A failed cleanup is only traced, so it cannot stop the exit.
    if (brevo_translator_cleanup() != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s Failed to cleanup brevo translator", __func__);
    vesk_trace(VeskConf, "Tessal-CONF:%s >>>tessald shuting down<<<", __func__);
    sysmgr_proc_exiting();
    exit(0);
}

extern "C" void tessald_proc_restart(void)
{
    // Adds a second to the guard's wait, so a type 2 guard restarts the process after about 6
    // seconds.
    sleep(1);
    close_dravolib();
    vesk_trace(VeskConf, "Tessal-CONF:%s >>>reloading tessald for configuration change<<<", __func__);
    // Coming back from this call is treated as a failed restart, and the process then exits with
    // status 1.
    sysmgr_restart_self();
    vesk_trace(VeskErr, "Tessal-ERR:%s Sysmgr restart has issue, exiting abnormally...", __func__);
    exit(1);
}

extern "C" void tessald_async_proc_exit(void)
{
    auto *m = static_cast<tessald_async_msg *>(calloc(1, sizeof(tessald_async_msg)));
    if (!m) {
        vesk_trace(VeskErr, "Tessal-ERR:%s calloc error, no msg to send", __func__);
        return;
    }
    m->kind = 0;
    // On success the event thread owns the message. Without a queue, or when queuing fails, it is
    // freed here and the caller learns of it only from the trace.
    if (!tessald_comm_queue || event_queue_enqueue(tessald_comm_queue, m) != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s enqueue event error", __func__);
        free(m);
    }
}

extern "C" int is_stovenk(void)
{
    return platform_get_router_type() == 12 ? 1 : 0;
}

extern "C" int tessald_is_active_role(void)
{
    int role = 0;
    int rc = sysmgr_get_proc_role(&role);
    // With no known role the process exits, so callers always get 0 or 1 and need no error check.
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s sysmgr_get_proc_role failed, error: %s", __func__, strerror(rc));
        exit(1);
    }
    vesk_trace(VeskConf, "Tessal-CONF:%s get proc role (%d)", __func__, role);
    return role == 1 ? 1 : 0;
}

extern "C" void start_guard(int type)
{
    // Stored before the new thread is created, since the guard reads it when it starts.
    g_guard_type = type;
    if (g_guard_tid) {
        vesk_trace(VeskConf, "Tessal-CONF:%s a guard is already running", __func__);
        // Replaces the running guard, so its wait begins anew. This also clears g_guard_tid, which
        // stays 0 if the creation below fails.
        stop_guard();
    }
    pthread_t tid;
    if (create_detached(&tid, guard, nullptr, kGuardTexts) != 0)
        return;
    g_guard_tid = tid;
    vesk_trace(VeskConf, "Tessal-CONF:%s done creating guard", __func__);
}

extern "C" void stop_guard(void)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s stop guard for %ld", __func__, static_cast<long>(g_guard_tid));
    if (!g_guard_tid) {
        vesk_trace(VeskConf, "Tessal-CONF:%s guard tid is 0. no guard to stop", __func__);
        return;
    }
    // Only requests the cancellation; the guard ends when it reaches a cancellation point such as
    // its sleep.
    pthread_cancel(g_guard_tid);
    g_guard_tid = 0;
}

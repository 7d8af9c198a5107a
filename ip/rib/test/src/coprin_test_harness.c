/* Connections, protocols, operational-data connections and pulse waits. */
#include "coprin_test_harness.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "coprin_generic_calls.h"
#include "coprin_test_addr_agent.h"
#include "ifaddr_plat.h"
#include "plat_root.h"
#include "sysmgr_ctl.h"

/* Sets up and tears down the RIB connections that test cases use, registers protocols on them, and
   waits for the RIB's pulses. Each connection has its own event manager and a thread that blocks
   on it; that thread runs the pulse handler, while cases wait on a condition variable shared by
   the connections. Setup must come before registration, which uses the connection's protocol
   buffer, and teardown releases things in nearly the reverse order. Operational-data bindings,
   standby process control and interface lookups stand beside this and need no RIB connection. Most
   setup and registration steps are hard checks, so a failure ends the process instead of
   returning. */
#define COPRIN_TEST_PULSE_CODE 120

/* One lock and one condition serve the connections together, so a waiter can be woken by another
   connection's pulse and must look at its own ctx->pulse again. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;

uint32_t coprin_test_default_table(uint32_t afi)
{
    return afi == COPRIN_IPV6 ? COPRIN_TEST_V6_DEFAULT_TABLE : COPRIN_TEST_V4_DEFAULT_TABLE;
}

const char *coprin_test_afi_name(uint32_t afi) { return afi == COPRIN_IPV6 ? "ipv6" : "ipv4"; }

/* Runs on the connection's event thread. The flag is set under the lock, so a waiter cannot miss
   it between testing the flag and going to sleep. */
static int on_pulse(event_context_t *ev, void *arg)
{
    (void)ev;
    coprin_test_zeltf_conn_ctx *ctx = arg;
    pthread_mutex_lock(&g_lock);
    ctx->pulse = 1;
    pthread_cond_broadcast(&g_cond);
    pthread_mutex_unlock(&g_lock);
    return 0;
}

/* Handles events until event_block fails with something other than EINTR. The thread uses only the
   event manager, which must outlive it. */
static void *event_thread(void *arg)
{
    event_mgr_t *evm = arg;
    for (;;) {
        event_context_t ev;
        memset(&ev, 0, sizeof(ev));
        ev.evm = evm;
        if (event_block(&ev) != 0) {
            if (errno == EINTR)
                continue;
            return NULL;
        }
        vesk_event_dispatch(&ev);
    }
}

static void stop_events(coprin_test_zeltf_conn_ctx *ctx)
{
    if (!ctx->evm)
        return;
    if (ctx->afi == COPRIN_IPV6)
        coprin6_unnotify(ctx->evm);
    else
        coprin4_unnotify(ctx->evm);
    /* The order is fixed: stop the manager, join the thread that still uses it, and destroy it
       last. Destroying it before the join would leave event_thread blocking on freed memory. */
    event_manager_stop(ctx->evm);
    if (ctx->evthread_started)
        pthread_join(ctx->evthread, NULL);
    event_manager_destroy(ctx->evm);
    ctx->evm = NULL;
    ctx->evthread_started = false;
}

/* The event connection's open: binds the connection once; it stays bound
 * until the teardown unbinds it. */
static int evc_open(void *arg)
{
    coprin_test_zeltf_conn_ctx *ctx = arg;
    /* A further open is refused, so a retry cannot bind a second time and overwrite rib_connp. */
    if (__atomic_load_n(&ctx->bound, __ATOMIC_ACQUIRE))
        return -1;
    int fd = ctx->standby ? coprin_bind_standby_mevm(ctx->afi, ctx->evm, &ctx->rib_connp)
                          : coprin_bind_mevm(ctx->afi, ctx->evm, &ctx->rib_connp);
    /* The release store pairs with the acquire load in the setup loop: once that loop sees bound
       as 1, it also sees the rib_connp written before it. */
    if (fd >= 0 && ctx->rib_connp)
        __atomic_store_n(&ctx->bound, 1, __ATOMIC_RELEASE);
    return fd >= 0 && ctx->rib_connp ? fd : -1;
}

/* Runs on the event manager's thread, where nothing may be logged into the
 * case: the error is kept for whoever looks. */
static void evc_error(event_conn_t *ec, unsigned event, void *arg)
{
    (void)ec;
    coprin_test_zeltf_conn_ctx *ctx = arg;
    __atomic_store_n(&ctx->evc_error, event, __ATOMIC_RELAXED);
}

void coprin_test_zeltf_setup_connection_base(const char *file, const char *func, int line, coprin_test_conn_args a)
{
    coprin_test_zeltf_conn_ctx *ctx = a.ctx;
    /* Wipes the context without releasing anything, so a connection that is still open must be
       torn down before its context is used again. */
    memset(ctx, 0, sizeof(*ctx));
    ctx->afi = a.afi ? a.afi : COPRIN_IPV4;
    ctx->standby = a.standby;
    /* The connection's own event manager: its pulse handler knows the
     * connection it wakes. */
    ctx->evm = event_manager_create(NULL, 0, 0, 0);
    coprin_test_check_true(1, ctx->evm != NULL, "ctx->evm", file, func, line,
                           "zumet=0x%x (%s). Failed to create event connection", 0, "no event manager");
    /* The pulse handler is attached before the event thread starts, so the thread finds it in
       place from its first event. */
    zumet st = coprin_notify_afi(ctx->afi, ctx->evm, COPRIN_TEST_PULSE_CODE, on_pulse, ctx);
    coprin_test_check_err(1, st, "rc", file, func, line, "Failed to setup rib notify");
    if (pthread_create(&ctx->evthread, NULL, event_thread, ctx->evm) == 0)
        ctx->evthread_started = true;
    /* A thread that could not be started is turned into an error code here, so that the check
       below reports it. Without the thread, nothing would handle the manager's events. */
    st = ctx->evthread_started ? event_conn_create(&ctx->evc, ctx->evm, evc_open, ctx, 2) : 0xa2d28000u;
    coprin_test_check_err(1, st, "rc", file, func, line, "Failed to create event connection");
    st = event_conn_notify(ctx->evc, EVENT_CONN_ERROR, evc_error);
    coprin_test_check_err(1, st, "rc", file, func, line, "Failed to create event conn notify");
    /* The server may still be starting: the open is retried until bound. */
    st = event_conn_setretry(ctx->evc, 1, 1);
    if (st == 0)
        st = event_conn_open(ctx->evc);
    /* A pending open is not a failure: the bind is then finished by evc_open, and the loop below
       waits for it. */
    coprin_test_check_err(1, st == EVENT_CONN_OPEN_PENDING ? 0 : st, "rc", file, func, line,
                          "Failed to open event connections");
    bool bound = false;
    /* Looks up to 300 times with 100 ms between looks, which makes the 30 seconds named in the
       message. */
    for (int i = 0; i < 300 && !(bound = __atomic_load_n(&ctx->bound, __ATOMIC_ACQUIRE)); i++) {
        struct timespec ts = {0, 100 * 1000000L};
        nanosleep(&ts, NULL);
    }
    coprin_test_check_true(1, bound, "bound", file, func, line, "Did not get bound to RIB in 30 seconds");
    ctx->client_id = (uint16_t)coprin_get_my_client_id(ctx->rib_connp);
    ctx->buff = coprin_batch_buffer_allocate(ctx->rib_connp);
    coprin_test_check_true(1, ctx->buff != NULL, "NULL != ctx->buff", file, func, line, "");
    ctx->protobuff = coprin_batch_proto_buffer_allocate(ctx->rib_connp, 4);
    coprin_test_check_true(1, ctx->protobuff != NULL, "NULL != ctx->protobuff", file, func, line, "");
    ctx->outargbuff = coprin_batch_args_out_allocate(ctx->rib_connp);
    coprin_test_check_true(1, ctx->outargbuff != NULL, "NULL != ctx->outargbuff", file, func, line, "");
    /* A standby connection is linked to its active one, while any other makes sure the address
       agent is running. The agent's own connections come through here too, and its started flag
       keeps that from recursing. */
    if (a.standby)
        ctx->active = a.active_ctx;
    else
        coprin_test_addr_agent_start();
}

void coprin_test_zeltf_teardown_connection(coprin_test_zeltf_conn_ctx *ctx)
{
    if (!ctx)
        return;
    /* No open runs once it is gone. */
    if (ctx->evc)
        event_conn_destroy(ctx->evc);
    ctx->evc = NULL;
    /* The buffers are freed through the connection they were allocated from, so they must go
       before the unbind. */
    if (ctx->rib_connp) {
        if (ctx->buff)
            coprin_batch_buffer_free(ctx->rib_connp, ctx->buff);
        if (ctx->protobuff)
            coprin_batch_proto_buffer_free(ctx->rib_connp, ctx->protobuff);
        if (ctx->outargbuff)
            coprin_batch_args_out_free(ctx->rib_connp, ctx->outargbuff);
        coprin_unbind(&ctx->rib_connp);
    }
    /* Needs ctx->afi to choose the right unnotify call, so it comes before the context is cleared.
       The clearing lets a second teardown find nothing left to release. */
    stop_events(ctx);
    memset(ctx, 0, sizeof(*ctx));
}

/* Returns NULL for a kind that is neither of the two RIBs; the setup below logs that as an error. */
static const char *oper_root(int type, bool standby)
{
    switch (type) {
    case RLTOT_COPRIN4:
        return standby ? "/oper/coprin-4-stdby/gl/" : "/oper/coprin-4/gl/";
    case RLTOT_COPRIN6:
        return standby ? "/oper/coprin-6-stdby/gl/" : "/oper/coprin-6/gl/";
    default:
        return NULL;
    }
}

bool coprin_test_zeltf_setup_oper_base(const char *file, const char *func, int line, rib_test_client_oper_ctx *oper,
                                       coprin_test_oper_args a)
{
    memset(oper, 0, sizeof(*oper));
    oper->type = a.type;
    const char *root = oper_root(a.type, false);
    if (!root) {
        zeltf_log_error_(file, func, line, "Failed: oper_root(type). No operational data of kind %d", a.type);
        return false;
    }
    zumet st = dravo_bind(&oper->active_dravo, root, DRAVO_BIND_OPTION_OPER);
    if (st) {
        zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not bind %s", st, zumet_strerror(st), root);
        /* Left as NULL so that coprin_test_zeltf_teardown_oper does not unbind a handle that was
           never bound. */
        oper->active_dravo = NULL;
        return false;
    }
    if (coprin_test_zeltf_standby_present()) {
        /* Cannot be NULL here, because the same type already gave a root for the active side. */
        root = oper_root(a.type, true);
        st = dravo_bind(&oper->standby_dravo, root, DRAVO_BIND_OPTION_OPER);
        if (st) {
            zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not bind %s", st, zumet_strerror(st), root);
            oper->standby_dravo = NULL;
            /* The active binding stays open when the standby one fails, so the caller still has to
               run the teardown. */
            return false;
        }
    }
    return true;
}

void coprin_test_zeltf_teardown_oper(rib_test_client_oper_ctx *oper)
{
    if (!oper)
        return;
    if (oper->active_dravo)
        dravo_unbind(oper->active_dravo);
    if (oper->standby_dravo)
        dravo_unbind(oper->standby_dravo);
    oper->active_dravo = NULL;
    oper->standby_dravo = NULL;
}

/* Administrative distance by name id when the caller leaves 255. */
static uint32_t default_distance(uint32_t nameid)
{
    /* The position is the name id: id 3 gives 1 and id 4 gives 200, while ids 1 and 2, the address
       agent's connected and local, give 0. Ids from 8 up fall back to 255. */
    static const uint32_t by_nameid[] = {255, 0, 0, 1, 200, 120, 115, 110};
    return nameid < sizeof(by_nameid) / sizeof(by_nameid[0]) ? by_nameid[nameid] : 255;
}

/* The protocol name of a name id, for the single registration call. */
static const char *proto_name_of(uint32_t nameid)
{
    switch (nameid) {
    case RIB_PROTO_NAMEID_STATIC: return "static";
    case RIB_PROTO_NAMEID_BGP: return "bgp";
    case RIB_PROTO_NAMEID_ISIS: return "isis";
    case RIB_PROTO_NAMEID_LOCAL_SRV6: return "local-srv6";
    default: return "";
    }
}

static void fill_proto(coprin_test_zeltf_protocol_ctx *proto, uint16_t protoid, uint32_t table, uint32_t afi,
                       uint32_t nameid, bool single)
{
    proto->protoid = protoid;
    proto->tableid = table;
    proto->afi = afi;
    proto->nameid = nameid;
    proto->single_call = single;
}

/* Registers one protocol, through the single call or through a batch of one, and fills proto with
   what later calls need. Failed checks abort, so a return means that the results were the expected
   ones. */
int coprin_test_zeltf_register_proto_base(const char *file, const char *func, int line,
                                          coprin_test_zeltf_conn_ctx *conn, coprin_test_zeltf_protocol_ctx *proto,
                                          coprin_test_proto_reg_args a)
{
    /* Table id 0 stands for the family's default table. The resolved id is stored in proto, so
       unregistering names the same table. */
    uint32_t table = a.tableid ? a.tableid : coprin_test_default_table(conn->afi);
    coprin_batch_proto_reg reg;
    memset(&reg, 0, sizeof(reg));
    reg.name_id = (uint8_t)a.proto_nameid;
    /* Only a null proc_id selects the default instance name; an empty string is passed on as it
       is. */
    snprintf(reg.instance, sizeof(reg.instance), "%s", a.proc_id ? a.proc_id : "coprin_test_zeltf");
    reg.tableid = table;
    /* 255 means that the caller chose no distance, so 255 itself cannot be asked for when the name
       id has another default. */
    reg.distance = a.distance == 255 ? default_distance(a.proto_nameid) : a.distance;
    reg.max_metric = a.reg_word1;
    reg.purge_time = a.reg_word2;
    reg.flags = a.proto_flags;
    if (a.non_batching) {
        /* The record holds the address of protoid, and the call writes the assigned id there. */
        uint16_t protoid = 0;
        coprin_proto_reg_record rec = {a.name ? a.name : proto_name_of(a.proto_nameid), reg.instance, table,
                                       reg.distance, a.reg_word1, a.reg_word2, &protoid, a.proto_flags};
        zumet st = coprin_register_protocol_2(conn->rib_connp, &rec);
        coprin_test_check_err(1, st, "coprin_register_protocol_2(conn, &rec)", file, func, line,
                              "Could not register protocol with non-batching API");
        fill_proto(proto, protoid, table, conn->afi, a.proto_nameid, true);
        if (a.mark_update_complete) {
            st = coprin_update_complete(conn->rib_connp, proto->protoid, proto->tableid);
            coprin_test_check_err(1, st, "rc", file, func, line, "Could not send proto update complete");
        }
        return 0;
    }
    /* The connection's protocol buffer is reused for each registration, so it is reset first. One
       protocol goes in, which is why exactly one result is demanded below. */
    coprin_batch_proto_buffer_init(conn->rib_connp, conn->protobuff);
    int res = coprin_batch_buffer_add_proto(conn->rib_connp, conn->protobuff, &reg);
    coprin_test_check_eq_u(1, BATCH_BUFFER_SUCCESS, (uint32_t)res, "BATCH_BUFFER_SUCCESS, res", file, func, line,
                           "Failed to register as protocol in batch");
    coprin_batch_proto_result results[4];
    uint32_t count = 0;
    int br = coprin_batch_proto_buffer_send(conn->rib_connp, conn->protobuff, results, 4, &count);
    /* The caller names the results it expects, so a case can also test that a registration is
       refused. */
    coprin_test_check_eq_u(1, (uint32_t)a.expected_batch_result, (uint32_t)br, "args.expected_batch_result, res",
                           file, func, line, "Unexpected batch result for protoreg");
    coprin_test_check_eq_u(1, 1, count, "1, regnum", file, func, line, "Unexpected Protocol regnum");
    coprin_test_check_eq_u(1, a.expected_protoreg_result, results[0].result,
                           "args.expected_protoreg_result, result", file, func, line, "Unexpected protoreg result");
    proto->protoid = results[0].protoid;
    proto->tableid = table;
    proto->afi = conn->afi;
    proto->nameid = a.proto_nameid;
    /* Remembers which API made the registration, as unregistering has to go through the same one. */
    proto->single_call = false;
    if (a.mark_update_complete) {
        zumet st = coprin_update_complete(conn->rib_connp, proto->protoid, proto->tableid);
        coprin_test_check_err(1, st, "rc", file, func, line, "Could not send proto update complete");
    }
    return 0;
}

void coprin_test_zeltf_unregister_proto_base(const char *file, const char *func, int line,
                                             coprin_test_zeltf_conn_ctx *conn, coprin_test_zeltf_protocol_ctx *proto)
{
    /* A name id of 0 marks a context that was not registered or has been unregistered already,
       since the function clears it when done. Such a context, or a closed connection, is left
       alone. */
    if (!proto->nameid || !conn->rib_connp)
        return;
    if (proto->single_call) {
        zumet st = coprin_protocol_unregister(conn->rib_connp, proto->protoid, proto->tableid);
        memset(proto, 0, sizeof(*proto));
        coprin_test_check_err(1, st, "coprin_protocol_unregister(conn, protoid, tableid)", file, func, line,
                              "Failed to unregister protocol with non-batching API");
        return;
    }
    coprin_batch_proto_buffer_init(conn->rib_connp, conn->protobuff);
    int res = coprin_batch_buffer_del_proto(conn->rib_connp, conn->protobuff, proto->tableid, proto->protoid);
    coprin_test_check_eq_u(1, BATCH_BUFFER_SUCCESS, (uint32_t)res, "BATCH_BUFFER_SUCCESS, res", file, func, line,
                           "Failed to unregister as protocol in batch");
    coprin_batch_proto_result results[4];
    uint32_t count = 0;
    int br = coprin_batch_proto_buffer_send(conn->rib_connp, conn->protobuff, results, 4, &count);
    coprin_test_check_eq_u(1, BATCH_ALL_ACTIVE, (uint32_t)br, "BATCH_ALL_ACTIVE, res", file, func, line,
                           "Failed to send unregister protocol");
    coprin_test_check_eq_u(1, 1, count, "1, regnum", file, func, line, "Unexpected Protocol regnum");
    coprin_test_check_eq_u(1, BATCH_PROTOREG_SUCCESS, results[0].result, "BATCH_PROTOREG_SUCCESS, result", file,
                           func, line, "Failed to unregister protocol succesfully");
    memset(proto, 0, sizeof(*proto));
}

/* Waits up to limit seconds for the pulse and consumes it. */
static bool wait_pulse(coprin_test_zeltf_conn_ctx *ctx, long limit)
{
    /* Each step waits at most 200 ms, so a limit of 3 seconds gives 15 steps. A limit of 0 skips
       the loop and merely reads and clears the flag. */
    long steps = limit * 5;
    pthread_mutex_lock(&g_lock);
    for (long i = 0; i < steps && !ctx->pulse; i++) {
        struct timespec ts;
        /* pthread_cond_timedwait wants an absolute time on the realtime clock, so the deadline is
           worked out anew for each step. */
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += 200 * 1000000L;
        /* tv_nsec must stay below one second: 900000000 plus 200000000 becomes one more second and
           100000000. */
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&g_cond, &g_lock, &ts);
    }
    bool got = ctx->pulse != 0;
    /* The pulse is a flag, not a counter. Several pulses before a wait count as one, and one that
       came before the wait began satisfies it at once. */
    ctx->pulse = 0;
    pthread_mutex_unlock(&g_lock);
    return got;
}

bool coprin_test_zeltf_wait_rib_notify(const char *func, int line, bool expect_pulse, int secs,
                                       coprin_test_zeltf_conn_ctx *ctx)
{
    /* With an error already on record there is no point in waiting; the pulse is not consumed in
       that case. */
    if (zeltf_error_logged()) {
        zeltf_printf("cond wait encountered a previously recorded err. ");
        return false;
    }
    long setting = zeltf_setting_get("WAIT_SECS");
    /* The WAIT_SECS setting can lengthen the caller's time but not shorten it: 5 asked with a
       setting of 20 waits up to 20, and 30 asked waits up to 30. */
    long limit = secs > setting ? secs : setting;
    bool got = wait_pulse(ctx, limit);
    if (expect_pulse && !got)
        zeltf_log_error_(__FILE__, func, line, "zumet=0x%x (%s). cond wait failed at %s:%d after %d seconds\n",
                         (unsigned)ETIMEDOUT, strerror(ETIMEDOUT), func, line, (int)limit);
    /* When no pulse is expected, the full limit has to pass before the check can succeed. */
    if (!expect_pulse && got)
        zeltf_log_error_(__FILE__, func, line, "cond wait should have failed at %s:%d after %d seconds\n", func,
                         line, (int)limit);
    return !zeltf_error_logged();
}

/* The bare wait: it takes secs as given, ignores WAIT_SECS and the error log, and leaves it to the
   caller to judge the result. */
bool coprin_test_zeltf_wait_rib_pulse(coprin_test_zeltf_conn_ctx *ctx, int secs)
{
    return wait_pulse(ctx, secs);
}

bool coprin_test_zeltf_standby_present(void)
{
    const char *node = plat_fact("standby_node", "");
    return node && node[0];
}

bool coprin_test_grid_show_present(void)
{
    char path[PLAT_PATH_MAX];
    /* The tool counts as present only if its path resolves and the file may be executed by this
       process. */
    return plat_path("/pkg/bin/show_grid", path, sizeof(path)) == 0 && access(path, X_OK) == 0;
}

void coprin_test_process_standby_base(const char *file, const char *func, int line, const char *name, bool start)
{
    const char *node = plat_fact("standby_node", "");
    char msg[256] = "the platform names no standby node";
    /* rc and msg start out describing the case without a standby node, so the check below fails
       with that reason when the control call is skipped. */
    int rc = ENXIO;
    if (node && node[0])
        rc = sysmgr_proc_control(node, name, start ? SYSMGR_CTL_START : SYSMGR_CTL_STOP, 120000, msg, sizeof(msg));
    if (rc == 0)
        zeltf_printf("%s on the standby node %s: %s", start ? "Started" : "Stopped", node, msg);
    coprin_test_check_true(1, rc == 0, "sysmgr_proc_control(node, name, op)", file, func, line,
                           "Cannot %s %s on the standby node: %s", start ? "start" : "stop", name ? name : "(none)",
                           msg);
}

uint32_t helper_test_proto_id_to_name_id(int test_proto_id)
{
    static const uint32_t ids[] = {RIB_PROTO_NAMEID_BGP, RIB_PROTO_NAMEID_ISIS, RIB_PROTO_NAMEID_STATIC,
                                   RIB_PROTO_NAMEID_LOCAL_SRV6};
    /* Maps the test ids 0 to 3 to BGP, ISIS, static and local SRv6. Any other id gives 0, the
       value that marks an unregistered protocol context. */
    return test_proto_id >= 0 && test_proto_id < 4 ? ids[test_proto_id] : 0;
}

uint32_t rib_test_get_ifhandle(const char *name)
{
    uint32_t ifh = 0;
    /* 0 means that the interface was not found; the address agent relies on this to skip the
       interface's routes. */
    return interface_find(name, &ifh) == 0 ? ifh : 0;
}

uint32_t rib_test_get_null0_ifhandle(void)
{
    static uint32_t null0;
    /* Only a handle that was found is cached. After a failed lookup null0 is still 0, so the next
       call looks again. */
    if (!null0)
        null0 = rib_test_get_ifhandle("Null0");
    return null0;
}

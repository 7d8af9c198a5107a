// Server start-up, the management thread, roles, SIGTERM and clean-up.
// Built once per family: RIB_AF is 6 (coprin6) or 4 (coprin4).
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>

#include "dravo.h"
#include "event_mgr.h"
#include "msg_server.h"
#include "osag_thread.h"
#include "plat_debug.h"
#include "plat_root.h"
#include "qsm.h"
#include "rib_cfg_standin.h"
#include "rib_server_chkpt.h"
#include "rib_server_slave.h"
#include "rib_server_config.h"
#include "rib_client.h"
#include "rib_core_standin.h"
#include "rib_db_converge.h"
#include "rib_db_standin.h"
#include "rib_debug_reg.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_keys.h"
#include "rib_lwm_msg.h"
#include "rib_lwm_server.h"
#include "rib_msgcat.h"
#include "rib_path.h"
#include "rib_server_feid.h"
#include "rib_server_nh_batch.h"
#include "rib_server_rcc.h"
#include "rib_server_nhid.h"
#include "rib_server_nhid_unres_db.h"
#include "rib_redist_standin.h"
#include "rib_role.h"
#include "rib_server_info.h"
#include "rib_server_welk.h"
#include "rib_stats.h"
#include "rib_batch.h"
#include "rib_db.h"
#include "rib_action.h"
#include "rib_server_edm.h"
#include "rib_ti.h"
#include "rib_vpn_attr.h"
#include "rib_timer.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "sidmgr_standin.h"
#include "sysmgr.h"
#include "rib_server_redist_batch.h"
#include "plat_usage.h"
#include "sysmgr_memstate.h"
#include "sysmgr_role.h"
#include "zumet.h"

#ifndef RIB_AF
#error "RIB_AF must be 4 or 6"
#endif

// Scopes for publish and withdraw. An active server publishes its service name with the first; a
// standby uses the second for the service name and the first for its own standby name.
#define RIB_SCOPE_ALL 0x0FFFFFFFu
#define RIB_SCOPE_STANDBY 4u

namespace {
#if RIB_AF == 6
// Filled by position, so the order must follow the fields of rib_server_info. It is not const
// because rib_io_main replaces the private channel name with one that carries the process id.
rib_server_info g_info = {"coprin6", "/dev/ip/coprin6_private", "/dev/ip/coprin6", "/dev/ip/coprin6_active",
                          "/dev/ip/coprin6_standby", "/dev/ip/coprin6_test", "/oper/coprin-6/gl/",
                          "/oper/coprin-6-stdby/gl/", "/action/rib/gl/ipv6/", "/action/rib/gl/ipv6-stdby/",
                          "/debug/ipv6/rib/", "/debug/ipv6/rib_test/", "/ipc/gl/coprin-6/", 2};
#else
rib_server_info g_info = {"coprin4", "/dev/ip/coprin4_private", "/dev/ip/coprin4", "/dev/ip/coprin4_active",
                          "/dev/ip/coprin4_standby", "/dev/ip/coprin4_test", "/oper/coprin-4/gl/",
                          "/oper/coprin-4-stdby/gl/", "/action/rib/gl/ipv4/", "/action/rib/gl/ipv4-stdby/",
                          "/debug/ipv4/rib/", "/debug/ipv4/rib_test/", "/ipc/gl/coprin-4/", 1};
#endif

// Null until rib_io_main has begun, which is why the SIGTERM handler tests it. The start-up
// table's lambdas also read it.
rib_server_info *g_desc;
// Start-up gates, both created at 0. The role handler posts g_sem_role on the first known role;
// g_sem_config is handed to rib_server_config_init. The main thread waits for both before it
// publishes a service name.
sem_t g_sem_config, g_sem_role;
event_mgr_t *g_main_evm;
int g_main_chan = -1;
event_mgr_t *g_mgmt_evm;
dravo_conn_t g_ipc_conn;
rib_mutex_t *g_edm_sync_mutex;
uint64_t g_rlimit_set;
std::atomic<int> g_preclose_fd{-1};
std::atomic<uint64_t> g_preclose_count{0};
std::atomic<wdsysmon_mem_reg_t *> g_mem_reg{nullptr};
// While the main pool runs, a memory-state handler may be running too.
std::atomic<bool> g_main_pool_running{false};

// Role and start-up flags: written by the management thread, read by all.
std::atomic<uint32_t> g_role_cached{0};
std::atomic<uint32_t> g_role_changes{0}, g_role_to_active{0}, g_role_to_standby{0};
// g_standby_services_added tells a later takeover that the standby name has to be withdrawn.
// g_role_init_done makes the first-role initialization run once, whichever role comes first.
std::atomic<bool> g_main_loop_started{false}, g_go_active_done{false}, g_standby_services_added{false},
    g_role_init_done{false};

uint8_t g_chan_attr[56];

// Ends the process with status 1 and without destructors, since other threads may still be using
// global objects. The exchange with null lets only one caller unregister the memory-state handler.
[[noreturn]] void shutdown_exit(const char *err)
{
    RIB_ERRMSG(shutdown, err);
    // With the main pool running the registration is left to the exit.
    if (!g_main_pool_running.load())
        if (wdsysmon_mem_reg_t *reg = g_mem_reg.exchange(nullptr))
            if (int rc = wdsysmon_unregister_mem_state(reg); rc != 0)
                RIB_ERRMSG(main_init, "OOM state change unregister", strerror(rc));
    _exit(1);
}

// Leaves two messages: one naming the failed step, then the shutdown notice with the same error
// text.
[[noreturn]] void fatal_step(const char *step, const char *err)
{
    RIB_ERRMSG(main_init, step, err);
    shutdown_exit(err);
}

[[noreturn]] void fatal_errno(const char *step, int err) { fatal_step(step, strerror(err)); }

[[noreturn]] void fatal_zumet(const char *step, zumet rc)
{
    // Codes below 256 are taken as system error numbers, others as zumet codes: 12 goes to
    // strerror. The text is copied because strerror may reuse its storage on a later call.
    char text[64];
    if (rc < 256)
        snprintf(text, sizeof text, "%s", strerror((int)rc));
    else
        snprintf(text, sizeof text, "%s", zumet_strerror(rc));
    fatal_step(step, text);
}

// The management thread's counterpart of fatal_zumet. It calls shutdown_exit directly, so that the
// step is reported as mgmnt_init and not as main_init.
[[noreturn]] void mgmt_fatal(const char *step, zumet rc)
{
    char text[64];
    snprintf(text, sizeof text, "%s", rc < 256 ? strerror((int)rc) : zumet_strerror(rc));
    RIB_ERRMSG(mgmnt_init, step, (const char *)text);
    shutdown_exit(text);
}

void trace_step(const char *step) { rib_trace(RIB_TRACE_STARTUP, RIB_TP_STARTUP_STEP, step); }

// The data limit (platform facts stand for the platform's table).
uint64_t fact_u64(const char *key)
{
    // A missing fact reads as 0, and so does text that is not a number. Base 0 accepts hex, so
    // 0x80000000 gives 2147483648, but a leading zero makes the value octal.
    const char *v = plat_fact(key, "0");
    return strtoull(v, nullptr, 0);
}

// Sets the soft data limit. Returns 0 also when the platform fact leaves it unapplied, and -1 with
// errno set when a system call fails.
int wd_set_rlimit(uint64_t limit)
{
    // Applied only where the platform says so: a sanitizer build reserves
    // far more address space than any data limit allows.
    if (strcmp(plat_fact("rlimit_data_apply", "0"), "1") != 0)
        return 0;
    struct rlimit rl;
    if (getrlimit(RLIMIT_DATA, &rl) != 0)
        return -1;
    rl.rlim_cur = limit;
    // An unprivileged process cannot go above the hard limit, so the request is cut to it: asking
    // for 0xC0000000 under a hard limit of 0x80000000 sets 0x80000000.
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_cur > rl.rlim_max)
        rl.rlim_cur = rl.rlim_max;
    return setrlimit(RLIMIT_DATA, &rl);
}

// start is 1 for the trace at server start and 0 for the one after a memory-state change. The
// structure is zeroed first, so a failed read traces zeros and not stack contents.
void rib_server_rlimit_trace(uint32_t start)
{
    struct rlimit rl{};
    getrlimit(RLIMIT_DATA, &rl);
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_RLIMIT, (uint64_t)start, (uint64_t)rl.rlim_cur, (uint64_t)rl.rlim_max,
              g_rlimit_set);
}

int rib_msg_preclose_handler(int fd)
{
    // The fd >= 0 test keeps an invalid descriptor from matching the initial -1.
    if (fd >= 0 && fd == g_preclose_fd.load())
        RIB_ERRMSG(dravo_fd_closed, fd);
    g_preclose_count++;
    return 0;
}

void withdraw(const char *service, uint32_t scope);

// Called by the main event manager as an ordinary event, not in signal context, so it may trace
// and call the service manager.
int rib_io_sigterm_handler(event_context_t *ctx, void *)
{
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_SIGNAL, (uint64_t)ctx->signo);
    // No service name is left naming a channel nobody serves: each goes
    // where it still names ours (a standby that took over keeps its own).
    if (g_desc)
        for (const char *name : {g_desc->service_chan_name, g_desc->active_chan_name, g_desc->standby_chan_name})
            if (name) {
                // The service name may be out under either scope depending on the role, so both
                // are withdrawn without asking for the role.
                withdraw(name, RIB_SCOPE_ALL);
                withdraw(name, RIB_SCOPE_STANDBY);
            }
    // Other threads are running: leave without running destructors.
    _exit(ctx->signo == SIGTERM ? 15 : 0);
}

// An unknown state is reported and ignored. Of the known ones only the critical state acts: it
// sets the data limit to 0xC0000000, 3 GiB, or to the hard limit if that is lower. A failure there
// is traced and the server goes on.
void rib_io_mem_state_change_handler(uint32_t state, void *)
{
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_MEM_STATE, (uint64_t)state);
    if (!wdsysmon_get_mem_state_string(state)) {
        RIB_ERRMSG(unsupported_oom_state, (int)state);
        return;
    }
    if (state == WDSYSMON_MEM_STATE_CRITICAL) {
        RIB_ERRMSG(mem_state_critical, (int)state);
        if (wd_set_rlimit(0xC0000000ull) != 0)
            rib_trace(RIB_TRACE_STARTUP, RIB_TP_MEM_STATE, (uint64_t)state, (uint64_t)errno);
        rib_server_rlimit_trace(0);
    }
}

// The process ends with status 0 for any value; a value of 1 shuts the EDM side down first.
void rib_io_cleanup_notify_handler(uint32_t value, void *)
{
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_CLEANUP, (uint64_t)value);
    if (value == 1)
        rib_edm_shutdown();
    _exit(0);
}

// Makes a service name lead to this process's private channel. The first traced number is 1 here
// and 0 in withdraw. The result goes back to the caller, which decides whether a failure is fatal.
int publish(const char *service, uint32_t scope)
{
    int rc = qsm_add_service(g_main_chan, g_desc->private_chan_name, service, scope);
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_SERVICE, (uint64_t)1, service, (uint64_t)scope, (uint64_t)rc);
    return rc;
}

// A new upgrade primary: the channel's primary attributes, and the
// services the notice names published on every node.
void issu_primary_channel(const char *service1, const char *service2)
{
    // The channel takes its new attributes before the names lead clients to it. An empty name in
    // the notice is skipped.
    rib_server_issu_chan_update();
    for (const char *s : {service1, service2})
        if (*s)
            publish(s, RIB_SCOPE_ALL);
}

// A failure is only traced, so callers may withdraw a name that was not published under that
// scope.
void withdraw(const char *service, uint32_t scope)
{
    int rc = qsm_delete_service(g_main_chan, g_desc->private_chan_name, service, scope);
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_SERVICE, (uint64_t)0, service, (uint64_t)scope, (uint64_t)rc);
}
}  // namespace


// Asks the system manager while no role is known, then answers from the stored value. A failed
// query returns false and stores nothing, so the next call asks again.
bool rib_server_proc_role_is_active()
{
    uint32_t cached = g_role_cached.load();
    if (cached == 0) {
        int role = 0;
        int rc = sysmgr_get_proc_role(&role);
        if (rc != 0) {
            RIB_ERRMSG(sysmgr_node_state, strerror(rc));
            return false;
        }
        cached = (uint32_t)role;
        g_role_cached.store(cached);
    }
    return cached == 1;
}

// Turns the server active. The role handler calls it when the feid manager is ready, and
// rib_feid_mgr_init receives it as a callback. Some failures are logged and passed over, while
// those that return a code stop the sequence where it is.
zumet rib_evm_go_active(rib_server_info *desc)
{
    if (rib_server_is_issu_role_primary() && rib_slave_conn_destroy() != 0)
        RIB_ERRMSG(main_init, "Rib slave conn no deleted", "");
    zumet rc = (zumet)sysmgr_proc_available();
    if (rc != 0)
        return rc;
    // Also done by the NHID go-active of the role change; whichever runs
    // first registers the tables.
    if (!rib_chkpt_all_tables_recovered() && (rc = rib_chkpt_tables_register()) != 0)
        RIB_ERRMSG(main_init, "Checkpoint init", zumet_strerror(rc));
    if (rib_chkpt_map_nhid_to_prev_routes_or_nhs() != 0)
        RIB_ERRMSG(main_init, "Could not associate nhid to routes installed on standby", "");
    if (g_standby_services_added.load())
        withdraw(desc->standby_chan_name, RIB_SCOPE_ALL);
    // The service name leaves the standby scope here, before it is published again for all nodes.
    withdraw(desc->service_chan_name, RIB_SCOPE_STANDBY);
    rc = sidmgr_server_go_active(g_mgmt_evm);
    if (rc != 0)
        return rc;
    rc = iidmgr_go_active(g_mgmt_evm);
    if (rc != 0) {
        RIB_ERRMSG(main_init, "IIDmgr active init failed", zumet_strerror(rc));
        return rc;
    }
    // Before forwarding can join: what the mirror's producers left stale
    // stays in forwarding until they have re-sent it.
    rib_server_db_takeover_hold();
    rib_server_db_startup();
    // This publishes for a takeover after start-up. During start-up rib_io_main has its own
    // publish step, which tests g_go_active_done.
    if (g_main_loop_started.load()) {
        if (rib_server_is_issu_role_primary())
            rib_server_issu_chan_update();
        int prc = publish(desc->service_chan_name, RIB_SCOPE_ALL);
        if (prc == 0)
            prc = publish(desc->active_chan_name, RIB_SCOPE_ALL);
        if (prc != 0) {
            RIB_ERRMSG(main_init, "qsm_add_service", strerror(prc));
            return (zumet)prc;
        }
    }
    g_go_active_done.store(true);
    rib_client_start_proto_converge_timers();
    rib_db_send_default_proto_notifications();
    rib_server_fib_encode_startup(g_main_evm);
    rib_fundle_producer_init(desc->service_chan_name, g_main_evm);
    // This code becomes the return value, but the steps after it still run.
    rc = rib_ug_rcc_producer_init(g_main_evm);
    rib_edm_stdby_to_active_init();
    rib_action_standby_shutdown();
    if (rib_server_lss_is_enabled())
        rib_server_srv6_lss_eod();
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_GO_ACTIVE, (uint64_t)rc);
    return rc;
}

// Runs on the management thread for each reported role. The new role is stored first, then the
// work depends on the pair of old and new role. Once the server has served as active it does not
// step down within the process: that change ends it with status 255.
void rib_evl_node_role_change(uint32_t new_role, void *arg)
{
    auto *desc = static_cast<rib_server_info *>(arg);
    uint32_t old = rib_server_get_ha_role();
    // A refused role changes nothing more; the message tells role 0, shown as Unknown, from other
    // values, shown as Invalid. The old role is range-checked before its text is looked up.
    if (rib_server_set_ha_role(new_role) != 0) {
        char text[96];
        snprintf(text, sizeof text, "Current [%s] Ignore New [%s]", old <= 2 ? rib_role_text(old) : "Invalid",
                 new_role == 0 ? "Unknown" : "Invalid");
        RIB_ERRMSG(generic_error, "Invalid state", (const char *)text);
        return;
    }
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_ROLE_CHANGE, (uint64_t)old, (uint64_t)new_role);
    // A repeated report of the same role must not run the transition work or raise the counters
    // again.
    if (old == new_role)
        return;
    rib_feid_set_ha_role(new_role);
    g_role_changes++;
    if (new_role == ROLE_STANDBY) {
        g_role_to_standby++;
        if (old == ROLE_ACTIVE) {
            RIB_ERRMSG(go_standby);
            _exit(255);
        }
        if (old == ROLE_NOT_KNOWN) {
            // Posted on the first known role, before the work below, so the main thread may pass
            // its wait while these steps are still running.
            sem_post(&g_sem_role);
            if (!g_role_init_done.load()) {
                // In order, each only after the one before it succeeded.
                struct {
                    const char *step;
                    zumet (*run)(rib_server_info *);
                } steps[] = {{"SidMgr Go Standby", [](rib_server_info *) { return sidmgr_server_go_standby(g_mgmt_evm); }},
                             {"IidMgr Go Standby", [](rib_server_info *) { return iidmgr_go_standby(g_mgmt_evm); }},
                             {"RIB init slave", [](rib_server_info *) { return rib_slave_context_init(); }},
                             {"WELK init", [](rib_server_info *d) { return rib_welk_init(d); }}};
                for (auto &s : steps)
                    if (zumet rc = s.run(desc); rc != 0) {
                        RIB_ERRMSG(main_init, s.step, zumet_strerror(rc));
                        // A standby with a failed step cannot go on, because the later steps and
                        // the service names rely on it.
                        RIB_ASSERT_MSG(false, s.step);
                    }
                if (rib_server_lss_is_enabled())
                    rib_server_srv6_lss_eod();
                g_role_init_done.store(true);
            }
        } else {
            RIB_ASSERT_MSG(g_role_init_done.load(), "old_state == ROLE_NOT_KNOWN");
        }
        // The wide scope is withdrawn before the service name is published for standby use, so the
        // name is not left under both.
        withdraw(desc->service_chan_name, RIB_SCOPE_ALL);
        rib_server_db_startup();
        int rc = publish(desc->service_chan_name, RIB_SCOPE_STANDBY);
        if (rc == 0)
            rc = publish(desc->standby_chan_name, RIB_SCOPE_ALL);
        if (rc != 0) {
            RIB_ERRMSG(qsm_add_service, strerror(rc));
            _exit(255);
        }
        g_standby_services_added.store(true);
        return;
    }
    // New role active.
    g_role_to_active++;
    // The connection to the active server exists for a standby only, so it is dropped before this
    // server takes over. A failure does not stop the takeover.
    if (old == ROLE_STANDBY && rib_slave_conn_destroy() != 0)
        RIB_ERRMSG(main_init, "Rib slave conn no deleted", "");
    rib_nhid_go_active();
    if (old == ROLE_NOT_KNOWN) {
        sem_post(&g_sem_role);
        // A server that starts out active needs only this step here; the SID and IID managers go
        // active inside rib_evm_go_active.
        if (!g_role_init_done.load()) {
            zumet rc = rib_welk_init(desc);
            if (rc != 0) {
                RIB_ERRMSG(main_init, "WELK init", zumet_strerror(rc));
                RIB_ASSERT_MSG(false, "WELK init");
            }
            g_role_init_done.store(true);
        }
    } else {
        RIB_ASSERT_MSG(g_role_init_done.load(), "old_state == ROLE_NOT_KNOWN");
    }
    // When the feid manager is not ready, go-active is not run here; that manager received
    // rib_evm_go_active at its initialization.
    if (rib_feid_is_init_ready()) {
        zumet rc = rib_evm_go_active(desc);
        if (rc != 0) {
            RIB_ERRMSG(go_active, zumet_strerror(rc));
            _exit(255);
        }
    }
    // Only a takeover does this; a first start as active skips it.
    if (old == ROLE_STANDBY)
        rib_client_disconnect_non_collocated();
}

// Creates the management event manager, sets up every service on it, then runs its pool on a
// single thread. A failed step ends the whole process. The main thread continues its own start-up
// at the same time.
static void *rib_management_thread_main(void *arg)
{
    auto *desc = static_cast<rib_server_info *>(arg);
    pthread_setname_np(pthread_self(), "rib_management");
    event_pool_attr_t pool{};
    // With one thread at most, handlers on this manager run one after another, so a role change is
    // not overlapped by another one.
    pool.lo_water = pool.increment = pool.hi_water = pool.maximum = 1;
    g_mgmt_evm = event_manager_create(nullptr, 0, 0, 0);
    if (!g_mgmt_evm)
        mgmt_fatal("Event Manager", (zumet)errno);
    zumet rc = rib_feid_mgr_init(g_mgmt_evm, desc, rib_evm_go_active);
    if (rc != 0)
        mgmt_fatal("feid manager init", rc);
    rcmd_lib_init(desc->afi == 1 ? 2 : 3, desc->afi == 1 ? "RIB IPv4" : "RIB IPv6");
    if ((rc = rib_debug_init(g_mgmt_evm, desc->debug_root)) != 0)
        mgmt_fatal("Debug services", rc);
    if ((rc = sidmgr_debug_init(g_mgmt_evm)) != 0)
        mgmt_fatal("SRv6 SIDMgr Debug services", rc);
    if ((rc = rib_edm_init(g_mgmt_evm, desc->edm_root, desc->edm_stdby_root, desc->ipc_root)) != 0)
        mgmt_fatal("EDM server", rc);
    if ((rc = rib_action_init(g_mgmt_evm, desc->action_root, desc->action_stdby_root)) != 0) {
        RIB_ERRMSG(main_init, "'Action' server", zumet_strerror(rc));
        shutdown_exit(zumet_strerror(rc));
    }
    if ((rc = iidmgr_edm_server_init(g_mgmt_evm)) != 0)
        mgmt_fatal("IIDMgr EDM server", rc);
    if ((rc = sidmgr_edm_init(g_mgmt_evm)) != 0)
        mgmt_fatal("SRv6 SIDMgr EDM server", rc);
    if ((rc = sidmgr_edm_action_init(g_mgmt_evm)) != 0)
        mgmt_fatal("SRv6 SIDMgr action EDM server", rc);
    if ((rc = rib_server_config_init(g_mgmt_evm, &g_sem_config)) != 0)
        mgmt_fatal("Config dravo init", rc);
    int src = sysmgr_register_proc_role_change(g_mgmt_evm, rib_evl_node_role_change, desc);
    // From here role changes reach rib_evl_node_role_change with desc as its argument. The debug,
    // EDM, action and configuration services it may touch have been set up above.
    if (src != 0) {
        RIB_ERRMSG(main_init, "Node state registration", strerror(src));
        RIB_ERRMSG(main_init, "Node state registration", strerror(src));
        shutdown_exit(strerror(src));
    }
    rib_server_issu_primary_fn_set(issu_primary_channel);
    if ((rc = rib_server_procmgr_register(g_mgmt_evm)) != 0) {
        RIB_ERRMSG(main_init, "Process Mgr registration", zumet_strerror(rc));
        RIB_ERRMSG(main_init, "Node state registration", zumet_strerror(rc));
        shutdown_exit(zumet_strerror(rc));
    }
    if ((src = sysmgr_register_cleanup_notify_evm(g_mgmt_evm, rib_io_cleanup_notify_handler, nullptr)) != 0) {
        RIB_ERRMSG(main_init, "Process cleanup registration", strerror(src));
        shutdown_exit(strerror(src));
    }
    event_pool_t *p = event_pool_create(g_mgmt_evm, &pool, 2, 0x80000);
    if (!p) {
        RIB_ERRMSG(err_thread_pool, "create", strerror(errno));
        _exit(1);
    }
    if (int err = event_pool_start(p); err != 0) {
        RIB_ERRMSG(err_thread_pool, "start", strerror(err));
        _exit(1);
    }
    // A pool that stops without an error ends the process too: without this thread no role change
    // would be handled.
    shutdown_exit("management pool stopped");
}

// The main thread's start-up, in dependency order: keys and buffers, the private channel, the
// tables, the management thread, message handlers, the wait for configuration and role, and at
// last the main pool. It never returns; each failure exits.
[[noreturn]] static void rib_io_main(rib_server_info *desc)
{
    g_desc = desc;
    rib_server_info_set(desc);
    // The family is the build's: latched once, every route reads it inline.
    rib_db_set_afi(desc->afi);
    if (sem_init(&g_sem_config, 0, 0) != 0 || sem_init(&g_sem_role, 0, 0) != 0)
        fatal_errno("startup semaphore", errno);
    const char *kstep = nullptr;
    // kstep is set by the callee to name the key that failed.
    if (int err = rib_keys_create(&kstep); err != 0)
        fatal_errno(kstep, err);
    if (int err = rib_debug_keys_init(); err != 0)
        shutdown_exit(strerror(err));
    if (zumet rc = rib_vorrik_buffers_init(desc); rc != 0) {
        char text[32];
        snprintf(text, sizeof text, "0x%x", rc);
        RIB_ERRMSG(vorrik_init, "vorrik", (const char *)text);
        _exit(1);
    }
    rib_server_rlimit_trace(1);

    memset(g_chan_attr, 0, sizeof g_chan_attr);
    uint32_t two = 2;
    // Copied bytewise, because the attribute block is a plain byte array.
    memcpy(g_chan_attr + 16, &two, 4);
    if (!desc->private_chan_name) {
        RIB_ERRMSG(main_init, "LWM private channel name for Ribio_evm", zumet_strerror(RIB_ERR_INVALID_ARG));
        shutdown_exit(zumet_strerror(RIB_ERR_INVALID_ARG));
    }
    // Never freed: desc keeps pointing at it for the life of the process, and publish and withdraw
    // pass it on.
    char *priv = static_cast<char *>(malloc(128));
    if (!priv)
        RIB_NOMEM();
    // The process id makes the name unique, so a restarted server does not meet its predecessor's
    // channel. Process 4321 of the IPv6 build gets /dev/ip/coprin6_private_4321.
    snprintf(priv, 128, "%s_%ld", desc->private_chan_name, (long)getpid());
    desc->private_chan_name = priv;
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_PRIVATE_CHAN, (const char *)priv);
    g_main_evm = event_manager_create_xversion(0x10, priv, 55, g_chan_attr, &g_main_chan);
    rib_welk_evm_set(g_main_evm);
    rib_server_issu_chan_save(g_main_evm, g_chan_attr);
    if (!g_main_evm)
        fatal_errno("Event Manager", errno);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    // Blocked before this function creates the management thread, because a new thread inherits
    // its creator's mask. SIGTERM then reaches the attached handler instead of killing the process
    // by default.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (int err = event_signal_attach(g_main_evm, SIGTERM, rib_io_sigterm_handler, nullptr); err != 0)
        fatal_errno("Attach signal handlers.", err);
    if (int err = msg_chan_attach_defaults(g_main_evm, ribio_open, ribio_close); err != 0)
        fatal_errno("Default event handlers", err);
    // Clears a leftover service name before start-up goes on. The result is ignored, as there may
    // be none.
    qsm_delete_service(g_main_chan, priv, desc->service_chan_name, RIB_SCOPE_ALL);
    rib_db_startup_period_init();
    rib_db_startup_role_report_set(rib_server_proc_role_is_active);
    iidmgr_edm_role_report_set(rib_server_proc_role_is_active);

    // Run in this order, stopping at the first failure. The lambdas capture nothing, which lets
    // them convert to plain function pointers; that is why they use g_main_evm and g_desc, not
    // locals. The names serve the start-up trace only.
    struct {
        const char *what;
        zumet (*fn)();
    } inits[] = {
        {"mpls time stamps", mpls_timestamp_init},
        {"clients", [] { return rib_client_collection_init(g_main_evm); }},
        {"tables", rib_db_collection_init},
        {"timers", [] { return rib_timer_tree_init(g_main_evm); }},
        {"table infrastructure", rib_ti_db_init},
        {"update groups", rib_ug_collection_init},
        {"statistics", rib_stats_init},
        {"vpn attributes", rib_vpn_attr_db_init},
        {"nhid pool", [] { return rib_nhid_ovra_pool_init(g_desc); }},
        // Opens the unresolved-NHID records first, for what it recovers.
        {"checkpoint", [] { return rib_chkpt_init(g_desc); }},
        {"internal client", rib_client_internal_client_create},
        {"sid manager", [] { return sidmgr_server_init(g_main_evm); }},
        {"nhid history", rib_nhid_hist_init},
        {"iid manager", [] { return iidmgr_init(g_desc, g_main_evm, 0); }},
        {"lss protocol", rib_server_lss_register_internal_route_proto},
    };
    for (auto &i : inits) {
        trace_step(i.what);
        if (zumet rc = i.fn(); rc != 0)
            fatal_zumet("RIB tables", rc);
    }
    if (zumet rc = _dravo_bind(&g_ipc_conn, desc->ipc_root, 0); rc != 0)
        fatal_zumet("RIB tables", RIB_ERR_NOMEM);
    rib_server_ipc_conn_set(g_ipc_conn);
    if (rib_server_self_pulse_init(g_main_evm) != 0)
        fatal_zumet("RIB server self pulse init", RIB_ERR_LOCK);
    if (int err = msg_chan_attach_fileops(g_main_evm, ribio_read, ribio_select); err != 0)
        fatal_errno("Default event handlers", err);
    rib_errors_declare();
    if (zumet rc = zumet_register_dll(RIB_ZUMET_GROUP, RIB_ZUMET_DLL); rc != 0)
        fatal_zumet("Zumet registration", rc);
    if (zumet rc = rib_nhid_imc_connect(g_main_evm, desc); rc != 0)
        fatal_zumet("Imc connect init", rc);
    g_edm_sync_mutex = rib_mutex_create("rib_io_main", 0);
    if (!g_edm_sync_mutex)
        fatal_zumet("Failed to create rib_io_edm_sync_mutex", RIB_ERR_NOMEM);

    pthread_t mt;
    RIB_ASSERT(osag_block_rt_signals() == 0);
    // The tables and the main event manager must exist by now, since the new thread uses them at
    // once and in parallel with the rest of this function.
    if (int err = osag_pthread_create(&mt, nullptr, rib_management_thread_main, desc); err != 0)
        fatal_errno("Spawn Management thread", err);

    // Message types this server answers on the main channel. The pool that serves them starts at
    // the end of this function, so attaching them here does not yet let requests in.
    struct {
        uint32_t type;
        msg_handler_t fn;
        const char *step;
    } handlers[] = {
        {32883, rib_batch_handler, "Batch event handlers"},
        {32884, rib_server_nh_batch_handler, "Next Hop batch event handlers"},
        {32886, rib_server_redist_batch_handler, "Redist batch event handlers"},
        {32885, rib_server_issu_redist_batch_handler, "Redist batch event handlers"},
        {RIB_LWM_MSG_TYPE, rib_lwm_server_handler, "LWM event handlers"},
    };
    for (auto &h : handlers)
        if (int err = msg_handler_attach(g_main_evm, h.type, h.fn, nullptr); err != 0)
            fatal_errno(h.step, err);
    if (zumet rc = ip_addr_c_init(g_main_evm); rc != 0)
        fatal_zumet("IP-ARM", rc);

    static pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0)
        fatal_errno("thread attr init", err);
    // 8 MiB of stack for each thread of the main pool.
    if (int err = pthread_attr_setstacksize(&attr, 0x800000); err != 0)
        fatal_errno("setting thread stack size", err);
    event_pool_attr_t pool{};
    pool.attr = &attr;
    // Low mark, high mark and maximum are all 6, so the pool keeps a fixed size. Up to six
    // handlers may run at once, which the shared tables have to allow for.
    pool.lo_water = 6;
    pool.increment = 1;
    pool.hi_water = 6;
    pool.maximum = 6;

    wdsysmon_mem_reg_t *mem_reg = nullptr;
    if (int err = wdsysmon_register_mem_state(g_main_evm, -1, rib_io_mem_state_change_handler, nullptr, &mem_reg);
        err != 0)
        fatal_errno("OOM state change register", err);
    // Kept so that shutdown_exit can unregister it when start-up fails before the pool runs.
    g_mem_reg.store(mem_reg);

    if (int err = sysmgr_proc_ready(); err != 0) {
        RIB_ERRMSG(main_init, "Sysmgr ready", strerror(err));
        shutdown_exit(strerror(err));
    }
    for (sem_t *s : {&g_sem_config, &g_sem_role}) {
        int tries = 0;
        while (sem_wait(s) != 0) {
            int err = errno;
            RIB_ERRMSG(main_init, "startup semaphore", strerror(err));
            // A wait broken by a signal is retried up to 100 times per semaphore; the 101st
            // interruption, or any other error, ends the server. Each failure is logged.
            if (err != EINTR || ++tries > 100)
                shutdown_exit(strerror(err));
        }
    }
    // Go-active ran before the main loop was marked as started, so it left the names to this step.
    // A standby publishes its own names in the role handler.
    if (g_go_active_done.load()) {
        if (rib_server_is_issu_role_primary())
            rib_server_issu_chan_update();
        int rc = publish(desc->service_chan_name, RIB_SCOPE_ALL);
        if (rc == 0)
            rc = publish(desc->active_chan_name, RIB_SCOPE_ALL);
        if (rc != 0)
            fatal_errno("qsm_add_service", rc);
    }
    g_main_loop_started.store(true);
    event_pool_t *p = event_pool_create(g_main_evm, &pool, 2, 0x80000);
    if (!p) {
        RIB_ERRMSG(err_thread_pool, "create", strerror(errno));
        _exit(1);
    }
    // Set around the blocking start call. While it is true, a shutdown from another thread leaves
    // the memory-state registration in place, since its handler may be running.
    g_main_pool_running.store(true);
    int perr = event_pool_start(p);
    g_main_pool_running.store(false);
    if (perr != 0) {
        RIB_ERRMSG(err_thread_pool, "start", strerror(perr));
        _exit(1);
    }
    shutdown_exit("main pool stopped");
}

// Two levels are needed so that the argument is expanded first: RIB_STR(RIB_AF) gives "6", while
// RIB_STR_(RIB_AF) alone would give "RIB_AF".
#define RIB_STR(x) RIB_STR_(x)
#define RIB_STR_(x) #x
#ifdef RIB_TEST_NH_EVENT_AFTER_FLUSH
#define RIB_PROG "coprin" RIB_STR(RIB_AF) "_nh_event_after_flush"
#define RIB_PROG_NOTE ", a test-only build that evaluates next hops after a flush too"
#elif defined(RIB_TEST_NO_RECURSE_HOST_FLAG)
#define RIB_PROG "coprin" RIB_STR(RIB_AF) "_no_recurse_host_flag"
#define RIB_PROG_NOTE ", a test-only build that never marks a path's host recursion length"
#elif defined(RIB_TEST_RCC_START_HOLD)
#define RIB_PROG "coprin" RIB_STR(RIB_AF) "_rcc_start_hold"
#define RIB_PROG_NOTE ", a test-only build whose consistency checks can be held in gaps of their start and end"
#else
// The regular name, coprin6 or coprin4. Test builds add a suffix, so their usage text cannot be
// mistaken for the regular server's.
#define RIB_PROG "coprin" RIB_STR(RIB_AF)
#define RIB_PROG_NOTE ""
#endif

#ifdef RIB_TEST_RCC_START_HOLD
// While /rcc-<point>-hold is under the root, a consistency check waits at
// that point (rib_rcc_bg_test_point); /rcc-<point>-held says it does.
static void rib_test_rcc_hold(const char *point)
{
    char hold[PLAT_PATH_MAX], held[PLAT_PATH_MAX], name[64];
    snprintf(name, sizeof name, "/rcc-%s-hold", point);
    // Without a hold file the check passes straight through.
    if (plat_path(name, hold, sizeof hold) != 0 || access(hold, F_OK) != 0)
        return;
    snprintf(name, sizeof name, "/rcc-%s-held", point);
    if (plat_path(name, held, sizeof held) != 0)
        return;
    // Only the existence of this file matters, so it is created empty. It is there before the wait
    // begins, so whoever sees it knows the check has reached the point.
    if (FILE *f = fopen(held, "w"))
        fclose(f);
    // Looks every 10 ms until the hold file is removed.
    while (access(hold, F_OK) == 0)
        usleep(10000);
}
#endif
const char kRibUsage[] =
    "usage: " RIB_PROG "\n"
    "  the IPv" RIB_STR(RIB_AF) " RIB server" RIB_PROG_NOTE ": takes routes from its clients on /dev/ip/coprin" RIB_STR(RIB_AF)
    " under the runtime root (TESSA_ROOT); started by the process manager\n";

// Settles the data limit, the log and any test switches, then hands over to rib_io_main. A
// negative result from the usage check means a normal start.
int main(int argc, char **argv)
{
    // Answered before anything starts.
    if (int rc = plat_usage_check(argc, argv, RIB_PROG, kRibUsage); rc >= 0)
        return rc;
    // The fact is looked up by program name without its directory: a path ending in /coprin6 gives
    // rlimit_data.coprin6.
    const char *base = strrchr(argv[0], '/');
    base = base ? base + 1 : argv[0];
    char key[96];
    snprintf(key, sizeof key, "rlimit_data.%s", base);
    uint64_t a = fact_u64(key);
    uint64_t b = fact_u64("rlimit_data_max");
    // With no maximum configured, 2 GiB is used.
    if (b == 0)
        b = 0x80000000ull;
    // The program's own value counts only when it is set and below the maximum. With the default
    // maximum, 0x40000000 is used as it is, while 0 or 0xC0000000 gives 0x80000000.
    g_rlimit_set = (a != 0 && a < b) ? a : b;
    vesk_openlog(argv[0], LOG_PID | LOG_CONS, LOG_DAEMON);
    // Not fatal: the server starts under the limit it inherited.
    if (wd_set_rlimit(g_rlimit_set) == -1)
        RIB_ERRMSG(main_init, "RIB initial default rlimit changes fails", strerror(errno));
    msg_set_preclose(rib_msg_preclose_handler);
#ifdef RIB_TEST_NH_EVENT_AFTER_FLUSH
    // The test switches are set while the process has not yet started its own threads, so no
    // handler sees them change.
    rib_batch_nh_event_after_flush = true;
    syslog(LOG_WARNING, "test-only server build: next hops are evaluated after a flush too");
#endif
#ifdef RIB_TEST_NO_RECURSE_HOST_FLAG
    rib_path_recurse_host_flag_off = true;
    syslog(LOG_WARNING, "test-only server build: a path's host recursion length is never marked");
#endif
#ifdef RIB_TEST_RCC_START_HOLD
    rib_rcc_bg_test_point = rib_test_rcc_hold;
    syslog(LOG_WARNING, "test-only server build: a consistency check can be held in the gaps of its start and its end");
#endif
    rib_io_main(&g_info);
}

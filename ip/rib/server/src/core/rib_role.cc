// HA role word.
#include "rib_role.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "event_mgr.h"
#include "issu_lib.h"
#include "kelvo.h"
#include "nodeid_text.h"
#include "plat_root.h"
#include "procmgr.h"
#include "rib_core_hooks.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_server_info.h"
#include "rib_trace.h"

namespace {
std::atomic<uint32_t> g_role{ROLE_NOT_KNOWN};
std::atomic<uint32_t> g_issu_role{RIB_ISSU_ROLE_UNKNOWN};
std::atomic<uint32_t> g_milestones{0};
constexpr uint64_t k_tp_issu_milestone = RIB_TP(0x172); // index, role, milestones met
constexpr uint64_t k_tp_issu_notice = RIB_TP(0x173);    // code, sub-kind, role taken (or refused: 0)
constexpr uint64_t k_tp_issu_lib = RIB_TP(0x174);       // step, milestone index or phase, result
std::atomic<void (*)(uint32_t)> g_issu_listener{nullptr};

// The secondary's milestones: started and met marks, the library's id.
struct issu_milestone {
    std::atomic<uint8_t> started{0};
    std::atomic<uint8_t> met{0};
    uint32_t id = 0;
};
issu_milestone g_ms[4];
constexpr uint32_t k_ms_ids[4] = {512, 513, 514, 2};
constexpr const char *k_issu_script = "rib_issu_debug_script_v6";
std::atomic<issu_lib_t *> g_issu_lib{nullptr};
std::atomic<void *> g_issu_evm{nullptr};
std::atomic<bool> g_abort_collected{false};

enum issu_step : uint64_t { k_lib_init = 1, k_ms_register, k_ms_start, k_ms_met, k_ready, k_phase_reg, k_slave_ctx,
                            k_phase, k_pm_create, k_pm_connect, k_pm_ready, k_pm_notify_reg, k_pm_disconnect,
                            k_pm_error };
std::atomic<procmgr_t *> g_procmgr{nullptr};
std::atomic<void (*)(const char *, const char *)> g_primary_fn{nullptr};
constexpr uint32_t k_pm_ready_state = 2;
constexpr uint32_t k_pm_notice_kind = 7;

void issu_trace(issu_step step, uint64_t what, uint64_t rc)
{
    rib_trace(RIB_TRACE_STARTUP, k_tp_issu_lib, (uint64_t)step, what, rc);
}

void issu_debug_invoke_on_abort()
{
    static const char *fn = "rib_issu_debug_invoke_on_abort";
    uint32_t nodeid = 0;
    if (nodeid_from_str_external(plat_node_name(), &nodeid) != 0) {
        vesk_syslog(KELVO_SEV_ERR, "%s  Can not get my nodeid, Err=%s", fn, zumet_strerror(zumet_from_errno(ENOENT)));
        return;
    }
    const rib_server_info *info = rib_server_info_get();
    const char *proc = info && info->rib_server_name ? info->rib_server_name : "coprin6";
    if (zumet rc = issu_debug_log_create(k_issu_script, nodeid, proc); rc != 0)
        vesk_syslog(KELVO_SEV_ERR, "%s issu_debug_log_create failed. Err=%s", fn, zumet_strerror(rc));
}

void issu_phase_cb(issu_lib_t *, uint32_t phase, void *) { rib_server_issu_phase_notify(phase); }

// The process manager's callbacks: connected, the process is ready and
// wants the upgrade notices about itself; the others are traced.
void pm_connect(procmgr_t *h, zumet rc, void *)
{
    issu_trace(k_pm_connect, 0, rc);
    if (rc != 0)
        return;
    issu_trace(k_pm_ready, k_pm_ready_state, procmgr_proc_ready(h, getpid(), k_pm_ready_state));
    issu_trace(k_pm_notify_reg, k_pm_notice_kind, procmgr_notify_register(h, k_pm_notice_kind, getpid()));
}
void pm_disconnect(procmgr_t *, void *) { issu_trace(k_pm_disconnect, 0, 0); }
void pm_error(procmgr_t *, zumet rc, void *) { issu_trace(k_pm_error, 0, rc); }
void pm_notify(procmgr_t *, const procmgr_notice_t *n, void *)
{
    rib_server_issu_role_notify_services(n->code, n->subkind, n->value, n->service[0], n->service[1]);
}

// Role 2: the library on the stored event manager, and on a secondary its
// milestones, those reached already reported met.
void issu_secondary_start()
{
    issu_lib_t *lib = nullptr;
    zumet rc = issu_lib_init(g_issu_evm.load(), "COPRIN", &lib);
    issu_trace(k_lib_init, 0, rc);
    if (rc == 0)
        g_issu_lib.store(lib);
    if (rc == 0 && rib_server_is_issu_role_secondary()) {
        for (uint32_t i = 0; i < 4; i++)
            g_ms[i].id = k_ms_ids[i];
        for (uint32_t i = 0; i < 3; i++)
            issu_trace(k_ms_register, i,
                       issu_lib_milestone_register(lib, g_ms[i].id, rib_server_issu_milestone_name(i), k_issu_script));
        for (uint32_t i = 0; i < 4; i++)
            rib_server_issu_milestone_start(i);
        const auto &h = rib_core_hooks;
        if (h.feid_init_ready && h.feid_init_ready())
            rib_server_issu_milestone_met(0);
        if (h.imc_ifh_in_sync && h.imc_ifh_in_sync())
            rib_server_issu_milestone_met(2);
        if (h.chkpt_all_tables_empty && h.chkpt_all_tables_empty() == 1)
            rib_server_issu_milestone_met(3);
    }
    issu_trace(k_phase_reg, 32, lib ? issu_lib_phase_register(lib, 32, issu_phase_cb, nullptr) : rc);
    if (rib_core_hooks.slave_context_init)
        issu_trace(k_slave_ctx, 0, rib_core_hooks.slave_context_init());
}
}

uint32_t rib_server_get_ha_role() { return g_role.load(); }

int rib_server_set_ha_role(uint32_t role)
{
    if (role != ROLE_ACTIVE && role != ROLE_STANDBY)
        return -1;
    g_role.store(role);
    return 0;
}

bool rib_is_active() { return g_role.load() == ROLE_ACTIVE; }
bool rib_is_standby() { return g_role.load() == ROLE_STANDBY; }

const char *rib_role_text(uint32_t role)
{
    switch (role) {
    case ROLE_NOT_KNOWN: return "Unknown";
    case ROLE_ACTIVE: return "Active";
    case ROLE_STANDBY: return "Standby";
    default: return "Invalid";
    }
}

uint32_t rib_server_get_issu_role() { return g_issu_role.load(); }
void rib_server_set_issu_role(uint32_t role) { g_issu_role.store(role); }
bool rib_server_is_issu_role_secondary() { return g_issu_role.load() == RIB_ISSU_ROLE_SECONDARY; }
bool rib_server_is_issu_role_primary() { return g_issu_role.load() == RIB_ISSU_ROLE_PRIMARY; }
bool rib_server_is_issu_role_unknown() { return g_issu_role.load() == RIB_ISSU_ROLE_UNKNOWN; }

void rib_server_issu_role_listener_set(void (*fn)(uint32_t role)) { g_issu_listener.store(fn); }

int rib_server_issu_role_notify(uint32_t code, uint32_t subkind, uint32_t role)
{
    return rib_server_issu_role_notify_services(code, subkind, role, nullptr, nullptr);
}

int rib_server_issu_role_notify_services(uint32_t code, uint32_t subkind, uint32_t role, const char *service1,
                                         const char *service2)
{
    // Other notices, and the upgrade notices without a role, are traced.
    if (code != RIB_ISSU_NOTICE_CODE_ROLE || subkind != RIB_ISSU_NOTICE_ROLE) {
        rib_trace(RIB_TRACE_STARTUP, k_tp_issu_notice, (uint64_t)code, (uint64_t)subkind, 0ull);
        return -1;
    }
    if (role < RIB_ISSU_ROLE_PRIMARY || role > 3) {
        rib_debug_line(RIB_DEBUG_ERRORS, "%s, ERROR: new issu role is invalid: %d, current issu role is: %d",
                       rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), (int)role, (int)g_issu_role.load());
        rib_trace(RIB_TRACE_STARTUP, k_tp_issu_notice, (uint64_t)code, (uint64_t)subkind, 0ull);
        return -1;
    }
    // A secondary that becomes the primary on the active node no longer
    // mirrors the old primary.
    if (g_issu_role.load() == RIB_ISSU_ROLE_SECONDARY && (role == RIB_ISSU_ROLE_PRIMARY || role == 3) &&
        rib_is_active() && rib_core_hooks.slave_conn_destroy) {
        if (zumet rc = rib_core_hooks.slave_conn_destroy(); rc != 0)
            RIB_ERRMSG(generic_error, "Rib slave conn(to prev ISSU primary) not deleted", zumet_strerror(rc));
    }
    g_issu_role.store(role);
    rib_trace(RIB_TRACE_STARTUP, k_tp_issu_notice, (uint64_t)code, (uint64_t)subkind, (uint64_t)role);
    // The new primary on the active node: the main channel takes the
    // primary's attributes and the notice's two service names.
    if (role == RIB_ISSU_ROLE_PRIMARY && rib_is_active())
        if (auto fn = g_primary_fn.load())
            fn(service1 ? service1 : "", service2 ? service2 : "");
    if (role == RIB_ISSU_ROLE_SECONDARY)
        issu_secondary_start();
    if (auto fn = g_issu_listener.load())
        fn(role);
    return 0;
}

const char *rib_server_issu_milestone_name(uint32_t index)
{
    switch (index) {
    case 0: return "FEID Init Ready";
    case 1: return "DB Init Conv";
    case 2: return "IFH In Sync";
    case 3: return "3";
    default: return "?";
    }
}

void rib_server_issu_milestone_start(uint32_t index)
{
    if (index > 3 || !rib_server_is_issu_role_secondary() || g_ms[index].started.load() || g_ms[index].met.load())
        return;
    issu_lib_t *lib = g_issu_lib.load();
    zumet rc = lib ? issu_lib_milestone_start(lib, g_ms[index].id) : zumet_from_errno(ENXIO);
    g_ms[index].started.store(1);
    issu_trace(k_ms_start, index, rc);
}

void rib_server_issu_milestone_met(uint32_t index)
{
    if (index > 3 || !rib_server_is_issu_role_secondary())
        return;
    issu_lib_t *lib = g_issu_lib.load();
    issu_trace(k_ms_met, index, lib ? issu_lib_milestone_met(lib, g_ms[index].id) : zumet_from_errno(ENXIO));
    g_ms[index].met.store(1);
    uint32_t met = g_milestones.fetch_or(1u << index) | (1u << index);
    rib_trace(RIB_TRACE_STARTUP, k_tp_issu_milestone, (uint64_t)index, (uint64_t)g_issu_role.load(), (uint64_t)met);
    int ready = 0;
    zumet rc = lib ? issu_lib_is_ready(lib, &ready) : zumet_from_errno(ENXIO);
    issu_trace(k_ready, (uint64_t)ready, rc);
}

uint32_t rib_server_issu_milestones() { return g_milestones.load(); }
bool rib_server_issu_milestone_started(uint32_t index) { return index <= 3 && g_ms[index].started.load(); }

void rib_server_issu_evm_set(void *evm) { g_issu_evm.store(evm); }

namespace {
std::mutex g_chan_lock;
event_mgr_t *g_chan_evm = nullptr;
uint8_t g_chan_attr[RIB_ISSU_CHAN_ATTR_LEN];
}  // namespace

void rib_server_issu_chan_save(event_mgr_t *evm, const void *attrs)
{
    std::lock_guard<std::mutex> g(g_chan_lock);
    g_chan_evm = evm;
    if (attrs)
        memcpy(g_chan_attr, attrs, sizeof g_chan_attr);
}

int rib_server_issu_chan_update()
{
    std::lock_guard<std::mutex> g(g_chan_lock);
    uint8_t attrs[RIB_ISSU_CHAN_ATTR_LEN];
    memcpy(attrs, g_chan_attr, sizeof attrs);
    // A primary's channel speaks the version a primary's clients ask for
    // (their connect record: 1 and 1 at bytes 8 and 12).
    const uint32_t one = 1;
    memcpy(attrs + 8, &one, 4);
    memcpy(attrs + 12, &one, 4);
    if (event_manager_chan_update(g_chan_evm, attrs) != 0) {
        int e = errno;
        vesk_syslog(KELVO_SEV_ERR, "msg chan update failed (%d) %s", e, strerror(e));
        return -1;
    }
    memcpy(g_chan_attr, attrs, sizeof g_chan_attr);
    return 0;
}
issu_lib_t *rib_server_issu_lib() { return g_issu_lib.load(); }

void rib_server_issu_phase_notify(uint32_t phase)
{
    if (!rib_server_is_issu_role_secondary()) {
        rib_debug_line(RIB_DEBUG_ERRORS,
                       "%s, ERROR: Received issu phase notificationwhen issu role is not secondary!Current ISSU role = %d",
                       rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), (int)g_issu_role.load());
        issu_trace(k_phase, phase, 0);
        return;
    }
    issu_trace(k_phase, phase, 1);
    if (phase != ISSU_PHASE_ABORT)
        return;
    if (!g_abort_collected.exchange(true))
        issu_debug_invoke_on_abort();
}

void rib_server_issu_reset_for_test()
{
    for (auto &m : g_ms) {
        m.started.store(0);
        m.met.store(0);
    }
    g_milestones.store(0);
    g_issu_lib.store(nullptr);
    g_abort_collected.store(false);
}

zumet rib_server_procmgr_register(event_mgr_t *evm)
{
    g_issu_evm.store(evm);
    procmgr_callbacks_t cbs{pm_connect, pm_disconnect, pm_error, pm_notify};
    procmgr_t *h = nullptr;
    zumet rc = procmgr_create(evm, &cbs, nullptr, &h);
    issu_trace(k_pm_create, 0, rc);
    if (rc != 0)
        return rc;
    g_procmgr.store(h);
    rc = procmgr_connect(h);
    return rc;
}

void rib_server_issu_primary_fn_set(void (*fn)(const char *service1, const char *service2)) { g_primary_fn.store(fn); }

void rib_server_procmgr_unregister_for_test()
{
    procmgr_destroy(g_procmgr.exchange(nullptr));
}

// HA role word.
#include "rib_role.h"

#include <atomic>

#include "rib_core_hooks.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_trace.h"

namespace {
std::atomic<uint32_t> g_role{ROLE_NOT_KNOWN};
std::atomic<uint32_t> g_issu_role{RIB_ISSU_ROLE_UNKNOWN};
std::atomic<uint32_t> g_milestones{0};
constexpr uint64_t k_tp_issu_milestone = RIB_TP(0x172); // index, role, milestones met
constexpr uint64_t k_tp_issu_notice = RIB_TP(0x173);    // code, sub-kind, role taken (or refused: 0)
std::atomic<void (*)(uint32_t)> g_issu_listener{nullptr};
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

void rib_server_issu_milestone_met(uint32_t index)
{
    if (index > 3 || !rib_server_is_issu_role_secondary())
        return;
    uint32_t met = g_milestones.fetch_or(1u << index) | (1u << index);
    rib_trace(RIB_TRACE_STARTUP, k_tp_issu_milestone, (uint64_t)index, (uint64_t)g_issu_role.load(), (uint64_t)met);
}

uint32_t rib_server_issu_milestones() { return g_milestones.load(); }

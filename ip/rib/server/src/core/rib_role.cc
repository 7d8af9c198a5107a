// HA role word.
#include "rib_role.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_role{ROLE_NOT_KNOWN};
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

/*
 * The high-availability role and the start-up flags of the server. Written
 * by the management thread, read everywhere: atomic words.
 */
#pragma once

#include <stdint.h>

enum rib_ha_role_t : uint32_t { ROLE_NOT_KNOWN = 0, ROLE_ACTIVE = 1, ROLE_STANDBY = 2 };

uint32_t rib_server_get_ha_role();
/* 0 when stored; -1 (and nothing changes) for a value other than 1 and 2. */
int rib_server_set_ha_role(uint32_t role);
bool rib_is_active();
bool rib_is_standby();
const char *rib_role_text(uint32_t role);

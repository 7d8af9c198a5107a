/*
 * The VRF and table registry client of the server: the registry announces
 * the unicast tables of the server's family for every VRF; an announced
 * table is created (with the default prefix limit), a withdrawn one marked
 * deleted and handed to garbage collection.
 */
#pragma once

#include <stdint.h>

#include "rib_server_info.h"
#include "zumet.h"

struct event_mgr;

/* The manager whose thread processes registry notifications (set before
 * rib_welk_init). */
void rib_welk_evm_set(event_mgr *evm);
zumet rib_welk_init(rib_server_info *info);
uint32_t rib_welk_get_default_tableid();
bool rib_welk_is_default_tableid(uint32_t tableid);
/* The table of a VRF by name for the family and sub-address family; the
 * table name is empty, "default" or the VRF's own. 0 or the registry's
 * error. */
zumet rib_welk_vrfname2id(const char *vrf_name, uint32_t afi, uint32_t safi, const char *table_name,
                          uint32_t *tableid);

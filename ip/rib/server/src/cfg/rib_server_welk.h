/*
 * The VRF and table registry client of the server: the registry announces
 * the unicast tables of the server's family for every VRF; an announced
 * table is created (with its prefix limit), a withdrawn one marked deleted
 * and handed to garbage collection.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_server_info.h"
#include "zumet.h"

struct event_mgr;
struct welk_c_notif;
struct welk_c_batch;

#define RIB_WELK_ERR_NO_TABLE ((zumet)0x42d29800u)
#define RIB_WELK_ERR_CFG_NOT_REGISTERED ((zumet)0x42d28c00u)
#define RIB_WELK_ERR_CFG_NONE ((zumet)0x42d29600u)
/* Connection events of the close handler. */
#define RIB_WELK_CONN_CLOSED 0x4000u
#define RIB_WELK_CONN_LOST 0x2000u

/* The manager whose thread processes registry notifications (set before
 * rib_welk_init). */
void rib_welk_evm_set(event_mgr *evm);
zumet rib_welk_init(rib_server_info *info);
/* Open handler: binds both instances again and registers for the tables;
 * the descriptor to watch, or -1 to be retried. */
int rib_welk_lookup_init();
void rib_welk_close_handler(uint32_t event);
int rib_welk_batch_handler(struct welk_c_batch *batch);
void rib_welk_table_event_callback(int event, const struct welk_c_notif *n);
void rib_welk_table_eod_callback(int event, const struct welk_c_notif *n);

/* Caches the default unicast table id of the server's family (at table
 * collection start-up); rib_welk_default_tableid() reads the copy. */
void rib_welk_default_tableid_init();
uint32_t rib_welk_default_tableid();
uint32_t rib_welk_get_default_tableid();
bool rib_welk_is_default_tableid(uint32_t tableid);
/* 0 when the id decodes to the server's family, else 0x42d29800. */
zumet rib_welk_tableid_afi_check(uint32_t tableid);
bool rib_welk_is_registered();
bool rib_welk_eod_seen();
/* 0 with the configured pair; 0x42d28c00 while no configuration handlers
 * exist; 0x42d29600 when nothing is configured; 0x42d2aa00 for a value
 * that is not two integers or is negative; the invalid-argument code for
 * names too long for the item's path (nothing written on a failure). */
zumet rib_welk_cfg_prefix_limit_get(const char *vrf_name, const char *table_name, uint32_t afi, uint32_t safi,
                                    uint32_t *max, uint32_t *threshold);
/* The table of a VRF by name for the family and sub-address family; the
 * table name is empty, "default" or the VRF's own. 0 or the registry's
 * error; *tableid 0 when there is none. */
zumet rib_welk_vrfname2id(const char *vrf_name, uint32_t afi, uint32_t safi, const char *table_name,
                          uint32_t *tableid);
zumet rib_welk_vrfname2vrfid(const char *vrf_name, uint32_t *vrf_id);
/* The name of a VRF id from the registry: 0, or an error (no lookup
 * instance bound, or no such VRF). */
zumet rib_welk_vrfid2name(uint32_t vrf_id, char *buf, size_t len);

/*
 * The SRv6 SID manager and the RIB server's SRv6 handling, not built yet
 * (and left out of the IPv4 build), in the least form that lets the server
 * start and serve binds.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

struct event_mgr;
struct rib_db_t;
typedef struct rib_client_s rib_client_t;
struct coprin_srv6_config;
struct coprin_srv6_opcode_entry;
struct coprin_srv6_static_endpoint_entry;

/* Start-up steps of the main thread and the management thread. */
zumet sidmgr_server_init(event_mgr *evm);
zumet rib_server_lss_register_internal_route_proto();
zumet sidmgr_debug_init(event_mgr *evm);
zumet sidmgr_edm_init(event_mgr *evm);
zumet sidmgr_edm_action_init(event_mgr *evm);

/* Roles. */
zumet sidmgr_server_go_active(event_mgr *evm);
zumet sidmgr_server_go_standby(event_mgr *evm);
bool rib_server_lss_is_enabled();
/* The large-SID-stack protocol's id in the default table, 0xFFFF while it
 * does not exist (always, until the SID manager is built). */
uint16_t rib_server_lss_internal_protoid_get();
void rib_server_srv6_lss_eod();
bool sidmgr_srv6_is_supported();
/* The SID manager's own end of configuration: it has no configuration of
 * its own yet, so it has always been received. */
bool sidmgr_cfg_eoc_rcvd();

/* Deferred work of self-pulse codes 2 to 4; each frees its request. */
void rib_server_srv6_update_notify_async_cb(void *req);
void rib_server_gc_clear_srv6_opcodes_by_locator_async_cb(void *req);
void rib_server_gc_clear_srv6_routes_by_prefix_async_cb(void *req);

/* Timer kinds 17, 18, 21 and 22. */
void sidmgr_loc_retry_timer_handler(uint64_t locator);
void sidmgr_opcode_holdtime_timer_handler(uint64_t context);
void sidmgr_imc_sync_pending_max_timer_handler(uint64_t context);
void sidmgr_cfg_eoc_pending_max_timer_handler(uint64_t context);

/* What the standby mirrors of the active's SRv6 settings, opcodes and
 * static endpoints: recorded only (no locator, opcode or endpoint is made),
 * for show and tests. Written on the standby's thread. */
void srv6_sidmgr_set_glb_cfg_state(bool configured, int flag);
void srv6_sidmgr_set_glb_encap_sa(const uint8_t sa[16]);
void srv6_sidmgr_set_glb_encap_hoplimit(uint32_t mode, uint32_t value);
void srv6_sidmgr_clear_glb_encap_hoplimit();
void srv6_sidmgr_set_glb_encap_tc(uint32_t mode, uint32_t value);
void srv6_sidmgr_clear_glb_encap_tc();
void srv6_sidmgr_set_glb_evpn_nexthdr(uint32_t value);
void sidmgr_cfg_usid_oumerge_mode_set(uint32_t mode);
void srv6_sidmgr_set_glb_usid_lib_ranges(uint32_t start, uint32_t end, int flag);
void srv6_sidmgr_set_glb_usid_wlib_ranges(uint32_t start, int flag);
void sidmgr_locator_table_glb_update(uint32_t kind, uint32_t value);
zumet rib_db_sidmgr_slave_locator_update(rib_db_t *db, rib_client_t *client, const coprin_srv6_config *cfg);
void rib_db_sidmgr_slave_opcode_update(rib_db_t *db, rib_client_t *client, const coprin_srv6_opcode_entry *rec,
                                       uint32_t tableid, uint32_t flag, void *none);
zumet rib_db_sidmgr_stby_chkpt_static_endpoint_update(const coprin_srv6_static_endpoint_entry *rec, uint32_t flag,
                                                      rib_db_t *db, int none);
struct sidmgr_standin_srv6 {
    bool configured;
    uint8_t encap_sa[16];
    bool hoplimit_set, tc_set;
    uint32_t hoplimit_mode, hoplimit, tc_mode, tc;
    uint32_t evpn_nexthdr, oumerge_mode, lib_start, lib_end, wlib_start, locator_table;
    uint32_t locator_updates, opcode_updates, endpoint_updates;
    uint32_t last_opcode_table, last_opcode_flag, last_endpoint_flag;
};
const sidmgr_standin_srv6 *sidmgr_standin_srv6_get();
void sidmgr_standin_srv6_reset();

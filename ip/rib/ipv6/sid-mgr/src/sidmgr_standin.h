/*
 * The SRv6 SID manager and the RIB server's SRv6 handling, not built yet
 * (and left out of the IPv4 build), in the least form that lets the server
 * start and serve binds.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

struct event_mgr;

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

/*
 * Redundancy work that is not built yet (registration with the process
 * manager, NHID checkpoint, in-service-upgrade roles) and the IID manager,
 * in the least form that lets the server start and serve binds.
 */
#pragma once

#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include "rib_server_info.h"
#include "zumet.h"

struct event_mgr;

/* Start-up steps of the main thread and the management thread. */
zumet rib_server_procmgr_register(event_mgr *evm);

/* Roles. */
zumet rib_chkpt_map_nhid_to_prev_routes_or_nhs();
bool rib_server_is_issu_role_primary();
void rib_server_issu_chan_save(const void *attrs);
void rib_server_issu_chan_update();

/* The IID manager: start-up, roles and timer kinds 19 and 20
 * (rib_server_iid.cc); not built yet: its show data, the deferred route clear of
 * self-pulse code 5 (frees its request) and the IID library's prefix-to-IID
 * decoding of a 16-byte address. */
zumet iidmgr_init(rib_server_info *info, event_mgr *evm, int flag);
/* The checkpoint record body of an IID entry (rib_server_iid.cc). */
struct iidmgr_entry_t;
zumet rib_server_iid_entry_encode(const iidmgr_entry_t *e, uint8_t *buf, size_t size, size_t *len);
zumet iidmgr_edm_server_init(event_mgr *evm);
zumet iidmgr_go_active(event_mgr *evm);
zumet iidmgr_go_standby(event_mgr *evm);
void iidmgr_holdtime_timer_handler(uint64_t context);
void iidmgr_welk_vrf_retry_timer_handler(uint64_t context);
void rib_server_gc_clear_iid_routes_by_prefix_async_cb(void *req);
zumet iid_prefix_to_iid(const uint8_t *addr, uint32_t format, uint32_t len, uint32_t *out);

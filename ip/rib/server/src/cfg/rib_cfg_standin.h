/*
 * The IID manager's entry points as the rest of the server calls them.
 */
#pragma once

#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include "rib_server_info.h"
#include "zumet.h"

struct event_mgr;


/* The IID manager: start-up, roles and timer kinds 19 and 20
 * (rib_server_iid.cc); its show data below "/oper/coprin-6/gl/iidmgr/gl/"
 * and the prefix-to-IID decoding of a 16-byte address
 * (rib_server_iid_edm.cc). */
zumet iidmgr_init(rib_server_info *info, event_mgr *evm, int flag);
/* Takes it down (the process ends without it); the platform's IID support
 * as start-up found it. */
zumet iidmgr_deinit();
bool iidmgr_is_iid_supported();
/* The checkpoint record body of an IID entry (rib_server_iid.cc). */
struct iidmgr_entry_t;
zumet rib_server_iid_entry_encode(const iidmgr_entry_t *e, uint8_t *buf, size_t size, size_t *len);
/* The process role as the process manager gives it, which the show root
 * follows; unset, the role the server knows so far. */
void iidmgr_edm_role_report_set(bool (*is_active)());
zumet iidmgr_edm_server_init(event_mgr *evm);
void iidmgr_edm_shutdown();
/* A standby's show root moves to the active root. */
zumet iidmgr_edm_stdby_to_active_init(event_mgr *evm);
zumet iidmgr_go_active(event_mgr *evm);
zumet iidmgr_go_standby(event_mgr *evm);
void iidmgr_holdtime_timer_handler(uint64_t context);
/* The IID table converged: the IIDs still stale (recovered or learned
 * from a former active, not claimed again) are swept from the hold-time
 * timer, which takes the tables in their order. */
struct rib_db_t;
void iidmgr_sweep_all_stale_iid_locked(rib_db_t *db);
/* The standby's master mirror client went: its IIDs are marked stale. */
void iidmgr_rib_master_close_locked(rib_db_t *db);
void iidmgr_welk_vrf_retry_timer_handler(uint64_t context);
zumet iid_prefix_to_iid(const uint8_t *addr, uint32_t format, uint32_t len, uint32_t *out);

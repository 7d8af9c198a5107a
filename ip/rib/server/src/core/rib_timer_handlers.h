/*
 * The handlers the timer layer dispatches to, one per timer kind, with the
 * leaf's 64-bit context (an id or a record, by kind).
 */
#pragma once

#include <stdint.h>

void ribio_readwake_client_timer(uint64_t client_id);
void rib_proto_gc_timer(uint64_t proto);
void rib_db_gc_timer(uint64_t table_id);
void rib_db_prefix_limit_notify_timer_expired(uint64_t table_id);
void rib_db_prefix_limit_eval_timer_expired(uint64_t table_id);
void rib_opaque_gc_timer(uint64_t queue);
void rib_db_end_startup_timer(uint64_t table_id);
void rib_server_client_proto_purge_timeout_handler(uint64_t cproto);
void rib_nh_undamp_timer_expired(uint64_t table_id);
void rib_route_loop_timer(uint64_t table_id);
void rib_client_proto_converge_timer(uint64_t cproto);
void rib_client_tables_gc_timer(uint64_t client_id);
void rib_server_proto_notify_timer_expired(uint64_t table_id);
void rib_ug_send_data(uint64_t ug_id);
void rib_server_redist_feedback_cookie_eval_ugs_timeout(uint64_t cookie);
void rib_nhid_unres_timer(uint64_t unused);
void rib_server_config_self_restart_send(uint64_t context);
void sidmgr_loc_retry_timer_handler(uint64_t locator);
void sidmgr_opcode_holdtime_timer_handler(uint64_t context);
void iidmgr_holdtime_timer_handler(uint64_t context);
void iidmgr_welk_vrf_retry_timer_handler(uint64_t context);
void sidmgr_imc_sync_pending_max_timer_handler(uint64_t context);
void sidmgr_cfg_eoc_pending_max_timer_handler(uint64_t context);
void rib_ti_db_gc_timer_handler(uint64_t unused);

/*
 * The handlers the timer layer dispatches to, one per timer kind of the
 * core and the route database, with the leaf's 64-bit context (an id or a
 * record, by kind). The kinds of the folders above come through
 * rib_timer_kind_handler_set (rib_timer.h).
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
void rib_route_loop_timer(uint64_t table_id);
void rib_client_proto_converge_timer(uint64_t cproto);
void rib_client_tables_gc_timer(uint64_t client_id);
void rib_server_proto_notify_timer_expired(uint64_t table_id);
void rib_ti_db_gc_timer_handler(uint64_t unused);

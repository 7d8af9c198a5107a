/*
 * Next-hop damping and notification, as the rest of the server reaches
 * them: the undamp timer (kind 8, table id as context), a table's
 * next-hop convergence check (table held; the database's mutex inside),
 * and the process-wide damping switch (walks every table).
 */
#pragma once

#include <stdint.h>

struct rib_db_t;
struct rib_server_nh_db_t;

void rib_nh_undamp_timer_expired(uint64_t table_id);
void rib_server_nh_notify_check_convergence(rib_db_t *db);
/* Due convergence markers go out (table held; the database's mutex
 * inside). */
void rib_server_nh_notify_converge(rib_db_t *db);
void rib_nh_damp_heap_adjust(rib_server_nh_db_t *nh_db, int index);
void rib_nh_disable_damping();
void rib_nh_enable_damping();

/*
 * Start-up and convergence of a table: the start-up timer counts as one
 * protocol out of sync; once no protocol is out of sync the table reaches
 * its initial convergence, a converge marker goes on change queue 12 and
 * the table counts as converged process-wide. Callers hold the table for
 * writing unless said otherwise.
 */
#pragma once

#include <stdint.h>

#include "rib_db.h"
#include "rib_trace.h"

#define RIB_DB_CONVERGE_QUARANTINE_DONE 0x8u
/* After a takeover: forwarding's end of data waits until the producers the
 * mirror knew have re-sent (or their timers ran out). */
#define RIB_DB_CONVERGE_FIB_EOD_HOLD 0x10u
#define RIB_DTL_CONVERGE_MARKER 4u
/* The change queue that carries the table's converge markers. */
#define RIB_DB_CONVERGE_QUEUE 12

/* The convergence trace point (sync buffer): table, event, value. */
constexpr uint64_t k_tp_db_converge = RIB_TP(0x1e8);
enum rib_db_converge_event : uint64_t {
    RIB_DB_CONV_OUTSYNC = 1,        /* protocols out of sync from 0: the count */
    RIB_DB_CONV_INSYNC = 2,         /* back to 0 */
    RIB_DB_CONV_STARTUP_RUNNING = 3, /* start-up begun while its timer runs: the period */
    RIB_DB_CONV_INITIAL = 4,        /* initial convergence */
    RIB_DB_CONV_MARKER = 5,         /* converge marker queued */
    RIB_DB_CONV_COUNTED = 6,        /* counted converged: the converged count */
    RIB_DB_CONV_ALL = 7,            /* every table converged: the count */
};

/* A converge marker: a link of kind 4 on change queue 12. */
struct rib_db_converge_marker_t {
    rib_dtl_link_t link;
};

void rib_db_begin_startup_timer(rib_db_t *db);
/* As begin, unless the table converged or its timer runs. */
void rib_db_init_startup_timer(rib_db_t *db);
/* A second protocol of the table restarts a running timer. */
void rib_db_reset_startup_timer(rib_db_t *db);
void rib_db_end_startup_mode(rib_db_t *db);
/* The current start-up period (150 s at creation, 30 s after the first). */
uint64_t rib_db_startup_period(const rib_db_t *db);
// The table start-up period: RIB_STARTUP_PERIOD_SECS (1..3600) read once at
// server start replaces every period; otherwise 150 s, then 30 s (180 s on
// the standby). A text outside the range is 0 (keep the defaults).
uint64_t rib_db_startup_period_parse(const char *text);
void rib_db_startup_period_init();
uint64_t rib_db_first_startup_period();
// Starts every table's start-up timer unless the table has converged or the
// timer runs; on go-active and on a role change.
void rib_server_db_startup();
// A new table's start-up: in a known role its timer starts with the first
// period and the next one is 30 s (180 s on the standby); before the role
// is decided no timer starts and the next period follows the process
// manager's role report (180 s when there is none).
void rib_db_startup_at_create(rib_db_t *db);
void rib_db_startup_role_report_set(bool (*is_active)());

/* At go-active: every protocol whose routes a closed producer left stale
 * counts as out of sync until a newcomer's update is complete or the purge
 * timer ends it; tables with such protocols hold forwarding's end of data
 * until the count is back to 0. Takes each table for writing. */
void rib_server_db_takeover_hold();
/* Whether forwarding's end of data of the table waits (table held). */
bool rib_db_fib_eod_held(const rib_db_t *db);
/* The table's protocols are all in sync again (table held for writing). */
void rib_db_takeover_insync(rib_db_t *db);

void rib_server_db_check_convergence(rib_db_t *db);
/* Only on a converged table: a marker at the tail of queue 12, after its
 * readers were woken. 0. */
int rib_db_inject_converge_marker(rib_db_t *db);
/* The marker whatever the table's convergence: for callers that judge it
 * themselves (table held for writing). */
void rib_db_add_converge_marker(rib_db_t *db);
/* Every table with a pending marker request gets one (takes each table). */
zumet rib_server_db_inject_converge_marker_all_table();
void rib_db_mark_converged(rib_db_t *db, int readded);
void rib_db_converged_count_check(rib_db_data_t *data, uint32_t tableid, int kind);
/* Frees the converge markers left on the table's queues (table going). */
void rib_db_free_converge_markers(rib_db_t *db);

/* Role changes. GRID standby out-of-sync: every queue of every table is
 * flagged, except queues that hold route heads (only when the forwarding
 * encap-id version 2 interface is offered). */
zumet rib_server_db_mark_grid_standby_outsync_all_table();
/* Whether the platform offers that interface (fact "fib_encap_id_v2"). */
bool rib_db_feid_v2_supported();
/* Clears the checkpoint records of the table's NHID entries; the lookup's
 * result. */
zumet rib_server_db_clear_chkpt(uint32_t tableid);
int rib_server_db_clear_chkpt_callbk(rib_db_t *db);


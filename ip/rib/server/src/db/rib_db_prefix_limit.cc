// Per-table prefix limit: warning level, full and has-space states, and the
// two timers that debounce and re-evaluate them. Limits times a percentage
// are computed in 64 bits: a 32-bit product overflows past about 44 million
// prefixes.
#include <atomic>

#include "rib_clear.h"
#include "rib_client.h"
#include "rib_debug.h"
#include "rib_io.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_timer_handlers.h"
#include "rib_trace.h"

namespace {
// Number of tables that have RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED set, shared by all tables. Holding
// one table does not keep out a thread that holds another, so the plain field is read and changed
// through an atomic view.
std::atomic<uint32_t> &dbs_full() { return reinterpret_cast<std::atomic<uint32_t> &>(rib_db_data()->num_dbs_full); }
const char *vrf(const rib_db_t *db) { return db->ident.vrf_name ? db->ident.vrf_name : "Unknown"; }
const char *plimit_pre() { return rib_debug_pre(RIB_DEBUG_TABLES, nullptr); }

// Table, outcome: 0 declared full and has space at once, 1 has space again,
// 2 still full, 3 declared full.
constexpr uint64_t k_tp_prefix_limit = RIB_TP(0x1e3);
// Takes the id rather than the table because it is called after the table was released.
void trace_outcome(uint32_t tableid, uint64_t outcome)
{
    rib_trace(RIB_TRACE_IO, k_tp_prefix_limit, (uint64_t)tableid, outcome);
}

// Argument of one client walk. It lives on the stack of walk_clients, so it is valid only until
// that walk returns.
struct table_event_walk {
    uint32_t tableid;
    bool created;
};

// For a created table, records the event on the client before waking it, so that the client finds
// it pending. The mutex is dropped in between because rib_db_table_event_callback takes the same
// mutex itself.
int table_event_step(rib_client_t *c, void *arg)
{
    auto *w = static_cast<table_event_walk *>(arg);
    if (w->created) {
        rib_pthread_mutex_lock(c->mutex, "rib_db_send_table_created_notification");
        rib_client_table_t *t = rib_client_table_find(c, w->tableid);
        // The pending bit keeps table_events_reg at one per table: a second creation event before
        // the first is consumed adds nothing. A client that does not use the table has no entry
        // and is skipped.
        if (t && !(t->event_flags & RIB_CTABLE_CREATED_PENDING)) {
            t->event_flags |= RIB_CTABLE_CREATED_PENDING;
            c->table_events_reg++;
        }
        rib_pthread_mutex_unlock(c->mutex, "rib_db_send_table_created_notification");
    }
    return rib_db_table_event_callback(c, w->tableid);
}

// Wakes every client that uses the table; the table is not held.
void walk_clients(uint32_t tableid, bool created, const char *context)
{
    if (!rib_client_collection_get())  // no clients yet
        return;
    table_event_walk w{tableid, created};
    int rc = rib_client_traverse_collection(table_event_step, nullptr, &w, 1, context);
    if (rc != 0)
        RIB_ERRMSG(generic_error, "Could not traverse client collection", zumet_strerror((zumet)rc));
}
}  // namespace

bool rib_db_prefix_limit_notified(const rib_db_t *db) { return db->flags & RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED; }

void rib_db_incr_dbs_full_count() { dbs_full().fetch_add(1); }

// Pairs with the increment made when a table's notified flag was set. A count of 0 here means that
// flag and count have come apart.
void rib_db_decr_dbs_full_count()
{
    RIB_ASSERT_MSG(dbs_full().load() != 0, "db_data->num_dbs_full != 0");
    dbs_full().fetch_sub(1);
}

// A running timer is left alone, so a burst of adds past the limit ends in one expiry, timed from
// the first of them. A table without the timer is skipped.
void rib_db_prefix_limit_notify_timer_start(rib_db_t *db)
{
    rib_debug_line(RIB_DEBUG_TABLES, "%s starting prefix limit notification timer", plimit_pre());
    if (db->prefix_limit_notify_timer && !rib_timer_running(db->prefix_limit_notify_timer))
        rib_timer_start(db->prefix_limit_notify_timer, {0, 20000000});
}

void rib_db_prefix_limit_notify_timer_stop(rib_db_t *db)
{
    rib_debug_line(RIB_DEBUG_TABLES, "%s stopping prefix limit notification timer", plimit_pre());
    if (db->prefix_limit_notify_timer)
        rib_timer_stop_if_running(db->prefix_limit_notify_timer);
}

// The notified flag must be set first: this timer re-checks a table that was already declared
// full. As with the notify timer, a running one keeps its remaining time.
void rib_db_start_prefix_limit_eval_timer(rib_db_t *db)
{
    RIB_ASSERT_MSG(rib_db_prefix_limit_notified(db), "rib_db_test_db_flags(rib_db, (1 << 2))");
    rib_debug_line(RIB_DEBUG_TABLES, "%s starting prefix limit evaluation timer", plimit_pre());
    if (db->prefix_limit_eval_timer && !rib_timer_running(db->prefix_limit_eval_timer))
        rib_timer_start(db->prefix_limit_eval_timer, {30, 0});
}

void rib_db_stop_prefix_limit_eval_timer(rib_db_t *db)
{
    rib_debug_line(RIB_DEBUG_TABLES, "%s stopping prefix limit eval timer", plimit_pre());
    if (db->prefix_limit_eval_timer)
        rib_timer_stop_if_running(db->prefix_limit_eval_timer);
}

// Ends the full state and wakes the clients. The caller passes in a held table and gets it back
// released on both paths, so it must not touch db afterwards. With the flag already clear nothing
// is sent, which makes a second caller harmless to the count.
void rib_db_send_table_has_space_notification(rib_db_t *db)
{
    if (!rib_db_prefix_limit_notified(db)) {
        rib_debug_line(RIB_DEBUG_TABLES,
                       "%s table has space notification already sent, conf limit %d, current count %d", plimit_pre(),
                       (int)db->conf_prefix_limit, (int)db->current_prefix_count);
        rib_db_release(db, "rib_db_send_table_has_space_notification");
        return;
    }
    rib_debug_line(RIB_DEBUG_TABLES, "%s prefix count has dropped back, conf limit %d, current count %d", plimit_pre(),
                   (int)db->conf_prefix_limit, (int)db->current_prefix_count);
    // The flag and the count change together while the table is held: the
    // timers and a configuration change reach it from different threads.
    db->flags &= ~RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
    rib_db_decr_dbs_full_count();
    if (rib_db_hooks.show_maxthresh)
        rib_db_hooks.show_maxthresh(1, db->tableid, db->current_prefix_count, db->conf_prefix_limit);
    // Both timers are stopped while the table is still held, since db may not be used after the
    // release.
    rib_db_stop_prefix_limit_eval_timer(db);
    rib_db_prefix_limit_notify_timer_stop(db);
    RIB_ERRMSG(prefixes_below_threshold, db->tableid, vrf(db));
    // The id is copied out because the walk runs after the release.
    uint32_t tableid = db->tableid;
    rib_db_release(db, "rib_db_send_table_has_space_notification");
    walk_clients(tableid, false, "rib_db_send_table_has_space_notification");
}

// Like the has-space call, it consumes the caller's hold: the table is released before the clients
// are locked and woken.
void rib_db_send_table_created_notification(rib_db_t *db)
{
    rib_debug_line(RIB_DEBUG_TABLES, "%s sending table create notification, conf limit %d, current count %d", plimit_pre(),
                   (int)db->conf_prefix_limit, (int)db->current_prefix_count);
    uint32_t tableid = db->tableid;
    rib_db_release(db, "rib_db_send_table_created_notification");
    walk_clients(tableid, true, "rib_db_send_table_created_notification");
}

// Returns 0 for a client that does not use the table too, since walk_clients reports a non-zero
// result as a failed walk.
int rib_db_table_event_callback(rib_client_t *c, uint32_t tableid)
{
    rib_pthread_mutex_lock(c->mutex, "rib_db_table_event_callback");
    bool uses = rib_client_table_find(c, tableid) != nullptr;
    if (uses) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s ** Notifying client %s (%s) about table event", plimit_pre(), c->proc_name,
                       c->node_name ? c->node_name : "");
        rib_notify_client(c, 1, RIB_DBG_STR_TABLE_LIMIT_EVENT);
    } else {
        rib_debug_line(RIB_DEBUG_TABLES, "%s ** NOT notifying client %s (%s) about table event", plimit_pre(), c->proc_name,
                       c->node_name ? c->node_name : "");
    }
    rib_pthread_mutex_unlock(c->mutex, "rib_db_table_event_callback");
    return 0;
}

// Rounds down: a limit of 15 at 75 percent gives 1125 / 100 = 11. A percentage of 0 gives 0, and
// callers test the percentage before they use the result.
uint32_t rib_db_warn_prefix_count(uint32_t limit, uint32_t percentage)
{
    return (uint32_t)((uint64_t)limit * percentage / 100);
}
// Space returns at 97 percent of the limit, not just below it, so a table hovering at its limit
// does not flip between states. A limit of 1000 gives 970: a table declared full stays so at 971
// to 999.
uint32_t rib_db_space_threshold(uint32_t limit) { return (uint32_t)((uint64_t)limit * 97 / 100); }
bool rib_db_has_space(const rib_db_t *db) { return db->current_prefix_count <= rib_db_space_threshold(db->conf_prefix_limit); }
uint32_t rib_db_get_dbs_full_count() { return dbs_full().load(); }

// Counts a prefix but refuses none, so the count can pass the limit. The warning tests for
// equality and is raised on the step that lands on the level, again if the count falls and climbs
// back. Reaching the limit only starts the notify timer; the state is decided at its expiry.
void rib_db_prefix_count_inc(rib_db_t *db)
{
    db->current_prefix_count++;
    if (db->warn_percentage && db->current_prefix_count == db->warn_prefix_count) {
        RIB_ERRMSG(prefixes_reached_low_threshold, db->tableid, vrf(db), db->warn_prefix_count);
        if (rib_db_hooks.show_midthresh_exceed)
            rib_db_hooks.show_midthresh_exceed(db->tableid, db->current_prefix_count, db->warn_percentage);
    }
    if (db->current_prefix_count >= db->conf_prefix_limit)
        rib_db_prefix_limit_notify_timer_start(db);
}

void rib_db_prefix_count_dec(rib_db_t *db)
{
    RIB_ASSERT(db->current_prefix_count > 0);
    uint32_t before = db->current_prefix_count--;
    // True only on the step down onto the threshold: with a limit of 1000, going from 971 to 970
    // starts the timer, while 970 to 969 does not.
    if ((uint64_t)before == (uint64_t)rib_db_space_threshold(db->conf_prefix_limit) + 1)
        rib_db_prefix_limit_notify_timer_start(db);
}

// Decides the table's state from its present count, not from the event that led here. It takes the
// table itself, so the caller must not hold it. from_change is 1 after a configuration change,
// where a table with space that was never declared full needs no notification.
void rib_db_prefix_limit_process_db_state(uint32_t tableid, int from_change)
{
    rib_db_t *db;
    zumet rc = rib_db_lookup(tableid, &db, 1, "rib_db_prefix_limit_process_db_state");
    if (rc != 0) {
        RIB_ERRMSG(generic_error, "Could not lock table", zumet_strerror(rc));
        return;
    }
    bool flagged = rib_db_prefix_limit_notified(db);
    // Used for the debug line only. The branches below go by rib_db_has_space, so with a limit of
    // 1000 an unflagged table at 985 is declared full although this is false.
    bool full = db->current_prefix_count >= db->conf_prefix_limit;
    rib_debug_line(RIB_DEBUG_TABLES, "%s notify timer expired, db state %s, client notifications %s", plimit_pre(),
                   full ? "FULL" : "NOT FULL", flagged ? "SENT" : "NOT SENT");
    if (rib_db_has_space(db)) {
        if (!flagged && from_change) {
            rib_db_release(db, "rib_db_prefix_limit_process_db_state");
            return;
        }
        // The count reached the limit and fell back before the timer expired, or just crossed the
        // threshold downwards. Flag and count are raised first because the has-space call returns
        // early on a clear flag; it then undoes both, and the clients are still woken.
        if (!flagged) {
            db->flags |= RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
            rib_db_incr_dbs_full_count();
        }
        rib_db_send_table_has_space_notification(db);
        trace_outcome(tableid, flagged ? 1 : 0);
        return;
    }
    // The clients were already told, so they are not woken again; the evaluation timer watches for
    // space from here on.
    if (flagged) {
        rib_db_start_prefix_limit_eval_timer(db);
        rib_db_release(db, "rib_db_prefix_limit_process_db_state");
        trace_outcome(tableid, 2);
        return;
    }
    // The flag goes first: starting the evaluation timer asserts it.
    db->flags |= RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
    rib_db_incr_dbs_full_count();
    rib_db_start_prefix_limit_eval_timer(db);
    if (rib_db_hooks.show_maxthresh)
        rib_db_hooks.show_maxthresh(0, db->tableid, db->current_prefix_count, db->conf_prefix_limit);
    RIB_ERRMSG(prefixes_full, db->tableid, vrf(db), db->conf_prefix_limit);
    // Released before the walk, which locks each client in turn.
    rib_db_release(db, "rib_db_prefix_limit_process_db_state");
    walk_clients(tableid, false, "rib_db_send_table_full_notification");
    trace_outcome(tableid, 3);
}

// Timers carry the table id instead of a pointer, so a table that is gone by the expiry shows up
// as a failed lookup.
void rib_db_prefix_limit_notify_timer_expired(uint64_t tableid)
{
    rib_db_prefix_limit_process_db_state((uint32_t)tableid, 0);
}

// Periodic re-check of a full table. Until the count is down to the threshold it re-arms itself
// and wakes nobody.
void rib_db_prefix_limit_eval_timer_expired(uint64_t tableid)
{
    rib_db_t *db;
    zumet rc = rib_db_lookup((uint32_t)tableid, &db, 1, "rib_db_prefix_limit_eval_timer_expired");
    if (rc != 0) {
        RIB_ERRMSG(generic_error, "Could not lock table", zumet_strerror(rc));
        return;
    }
    rib_debug_line(RIB_DEBUG_TABLES, "%s eval timer expired, db state %s, client notifications %s", plimit_pre(),
                   db->current_prefix_count >= db->conf_prefix_limit ? "FULL" : "NOT FULL",
                   rib_db_prefix_limit_notified(db) ? "SENT" : "NOT SENT");
    if (rib_db_has_space(db)) {
        rib_db_send_table_has_space_notification(db);
        trace_outcome((uint32_t)tableid, 1);
        return;
    }
    if (db->prefix_limit_eval_timer)
        rib_timer_start(db->prefix_limit_eval_timer, {30, 0});
    rib_db_release(db, "rib_db_prefix_limit_eval_timer_expired");
}

// Stores the new limits, then re-evaluates the state, then clears if needed. For example, lowering
// the limit from 1000 to 800 with 900 prefixes exceeds the new threshold of 776, so the table is
// declared full if it was not already, and is then cleared. With a new limit of exactly 900 it is
// full but not cleared.
void rib_db_handle_prefix_limit_change(uint32_t tableid, uint32_t limit, uint32_t percentage)
{
    rib_db_t *db;
    zumet rc = rib_db_lookup(tableid, &db, 1, "rib_db_handle_prefix_limit_change");
    if (rc != 0) {
        RIB_ERRMSG(generic_error, "Could not lookup table on prefix limit change", zumet_strerror(rc));
        return;
    }
    // A limit below what the table holds clears the table for every client.
    bool clear = limit < db->current_prefix_count;
    rib_debug_line(RIB_DEBUG_TABLES,
                   "%s old prefix limit %u, new prefix limit %u, old warning prefix = %d%% new warn prefix = %d%% clear %s",
                   plimit_pre(), db->conf_prefix_limit, limit, (int)db->warn_percentage, (int)percentage,
                   clear ? "needed" : "not needed");
    uint32_t safi = db->ident.safi;
    db->conf_prefix_limit = limit;
    db->warn_percentage = percentage;
    db->warn_prefix_count = rib_db_warn_prefix_count(limit, percentage);
    // Compares with >= because a new level can land below the present count, which the equality
    // test in rib_db_prefix_count_inc would not notice.
    if (percentage && db->current_prefix_count >= db->warn_prefix_count) {
        RIB_ERRMSG(prefixes_reached_low_threshold, db->tableid, vrf(db), db->warn_prefix_count);
        if (rib_db_hooks.show_midthresh_exceed)
            rib_db_hooks.show_midthresh_exceed(db->tableid, db->current_prefix_count, percentage);
    }
    // Must come before the next call, which looks up and takes the table again.
    rib_db_release(db, "rib_db_handle_prefix_limit_change");
    rib_db_prefix_limit_process_db_state(tableid, 1);
    if (clear)
        rib_clear_table(tableid, safi);
}

// Limit and count are read under one hold, so they belong together. On a failed lookup neither
// output is written.
zumet rib_server_db_get_status(uint32_t tableid, uint32_t *limit, uint32_t *count)
{
    rib_db_t *db;
    zumet rc = rib_db_lookup(tableid, &db, 0, "rib_server_db_get_status");
    if (rc != 0)
        return rc;
    *limit = db->conf_prefix_limit;
    *count = db->current_prefix_count;
    rib_db_release(db, "rib_server_db_get_status");
    return 0;
}

// Per-table prefix limit: warning level, full and has-space states, and the
// two timers that debounce and re-evaluate them. Limits times a percentage
// are computed in 64 bits: a 32-bit product overflows past about 44 million
// prefixes.
#include <atomic>

#include "rib_clear.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_timer_handlers.h"

namespace {
// The counter is reached through an atomic view because it is changed after the table has been
// released, when the table lock no longer protects it.
std::atomic<uint32_t> &dbs_full() { return reinterpret_cast<std::atomic<uint32_t> &>(rib_db_data()->num_dbs_full); }
const char *vrf(const rib_db_t *db) { return db->ident.vrf_name ? db->ident.vrf_name : "Unknown"; }

// Asks for an evaluation later instead of doing it under the caller's table lock. A timer already
// running is left alone, so a burst of count changes leads to one evaluation.
void notify_timer_start(rib_db_t *db)
{
    if (db->prefix_limit_notify_timer && !rib_timer_running(db->prefix_limit_notify_timer))
        rib_timer_start(db->prefix_limit_notify_timer, {0, 20000000});
}
void eval_timer_start(rib_db_t *db)
{
    // The evaluation timer belongs to the full state, so callers set the flag before they start
    // it.
    RIB_ASSERT_MSG(db->flags & RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED, "rib_db_test_db_flags(rib_db, (1 << 2))");
    if (db->prefix_limit_eval_timer && !rib_timer_running(db->prefix_limit_eval_timer))
        rib_timer_start(db->prefix_limit_eval_timer, {30, 0});
}
void stop(rib_timer_t *t)
{
    if (t)
        rib_timer_stop_if_running(t);
}

// The table is written-locked through rib_db_lookup; released here.
void has_space_notification(rib_db_t *db)
{
    // A table that was not marked full has nothing to announce, but the lock handed over by the
    // caller must still be released.
    if (!(db->flags & RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED)) {
        rib_db_release(db, "rib_db_send_table_has_space_notification");
        return;
    }
    db->flags &= ~RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
    stop(db->prefix_limit_eval_timer);
    stop(db->prefix_limit_notify_timer);
    RIB_ERRMSG(prefixes_below_threshold, db->tableid, vrf(db));
    rib_db_release(db, "rib_db_send_table_has_space_notification");
    RIB_ASSERT_MSG(dbs_full().load() != 0, "db_data->num_dbs_full != 0");
    dbs_full().fetch_sub(1);
}
}  // namespace

uint32_t rib_db_warn_prefix_count(uint32_t limit, uint32_t percentage)
{
    // Rounds down: 75 percent of 999 gives 749. With a limit of 60 million and 80 percent the
    // product is 4.8 billion, which needs the 64-bit step.
    return (uint32_t)((uint64_t)limit * percentage / 100);
}
// The gap between this mark and the limit keeps a table from flapping between full and has-space.
// For a limit of 1000 the mark is 970.
uint32_t rib_db_space_threshold(uint32_t limit) { return (uint32_t)((uint64_t)limit * 97 / 100); }
bool rib_db_has_space(const rib_db_t *db) { return db->current_prefix_count <= rib_db_space_threshold(db->conf_prefix_limit); }
uint32_t rib_db_get_dbs_full_count() { return dbs_full().load(); }

void rib_db_prefix_count_inc(rib_db_t *db)
{
    db->current_prefix_count++;
    // Equality reports the crossing once on the way up, not for each prefix above it. A percentage
    // of 0 turns the warning off.
    if (db->warn_percentage && db->current_prefix_count == db->warn_prefix_count)
        RIB_ERRMSG(prefixes_reached_low_threshold, db->tableid, vrf(db), db->warn_prefix_count);
    if (db->current_prefix_count >= db->conf_prefix_limit)
        notify_timer_start(db);
}

void rib_db_prefix_count_dec(rib_db_t *db)
{
    RIB_ASSERT(db->current_prefix_count > 0);
    uint32_t before = db->current_prefix_count--;
    // True only for the step that brings the count down to the mark: with a limit of 1000, the
    // step from 971 to 970. Further removals do not start the timer again.
    if ((uint64_t)before == (uint64_t)rib_db_space_threshold(db->conf_prefix_limit) + 1)
        notify_timer_start(db);
}

// Moves the table between full and has-space. Space is judged by the 97 percent mark, so with a
// limit of 1000 a count of 980 is treated as full here. Each path releases the table exactly once,
// the has-space one inside has_space_notification.
void rib_db_prefix_limit_process_db_state(uint32_t tableid, int from_change)
{
    rib_db_t *db;
    zumet rc = rib_db_lookup(tableid, &db, 1, "rib_db_prefix_limit_process_db_state");
    if (rc != 0) {
        RIB_ERRMSG(generic_error, "Could not lock table", zumet_strerror(rc));
        return;
    }
    bool flagged = db->flags & RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
    if (rib_db_has_space(db)) {
        // A configuration change that finds room in a table not marked full has nothing to report.
        if (!flagged && from_change) {
            rib_db_release(db, "rib_db_prefix_limit_process_db_state");
            return;
        }
        // The timer fired but the count has already fallen back. The table is marked full and
        // counted for a moment, so that has_space_notification passes its flag check and its
        // decrement has a matching increment.
        if (!flagged) {
            db->flags |= RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
            dbs_full().fetch_add(1);
        }
        has_space_notification(db);
        return;
    }
    if (flagged) {
        eval_timer_start(db);
        rib_db_release(db, "rib_db_prefix_limit_process_db_state");
        return;
    }
    db->flags |= RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
    eval_timer_start(db);
    RIB_ERRMSG(prefixes_full, db->tableid, vrf(db), db->conf_prefix_limit);
    rib_db_release(db, "rib_db_prefix_limit_process_db_state");
    dbs_full().fetch_add(1);
}

void rib_db_prefix_limit_notify_timer_expired(uint64_t tableid)
{
    rib_db_prefix_limit_process_db_state((uint32_t)tableid, 0);
}

void rib_db_prefix_limit_eval_timer_expired(uint64_t tableid)
{
    rib_db_t *db;
    zumet rc = rib_db_lookup((uint32_t)tableid, &db, 1, "rib_db_prefix_limit_eval_timer_expired");
    if (rc != 0) {
        RIB_ERRMSG(generic_error, "Could not lock table", zumet_strerror(rc));
        return;
    }
    if (rib_db_has_space(db)) {
        has_space_notification(db);
        return;
    }
    // Re-armed on each expiry while the table stays above the mark, so the check repeats until
    // there is space.
    if (db->prefix_limit_eval_timer)
        rib_timer_start(db->prefix_limit_eval_timer, {30, 0});
    rib_db_release(db, "rib_db_prefix_limit_eval_timer_expired");
}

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
    // Copied while the table is held, since it is needed after the release.
    uint32_t safi = db->ident.safi;
    db->conf_prefix_limit = limit;
    db->warn_percentage = percentage;
    db->warn_prefix_count = rib_db_warn_prefix_count(limit, percentage);
    // The increment path reports only an exact hit, so a warning level moved to or below the
    // current count is reported here.
    if (percentage && db->current_prefix_count >= db->warn_prefix_count)
        RIB_ERRMSG(prefixes_reached_low_threshold, db->tableid, vrf(db), db->warn_prefix_count);
    // Released first because both calls below look the table up for themselves. With 800 prefixes
    // and a new limit of 500, the table is first marked full and then cleared.
    rib_db_release(db, "rib_db_handle_prefix_limit_change");
    rib_db_prefix_limit_process_db_state(tableid, 1);
    if (clear)
        rib_clear_table(tableid, safi);
}

zumet rib_server_db_get_status(uint32_t tableid, uint32_t *limit, uint32_t *count)
{
    rib_db_t *db;
    zumet rc = rib_db_lookup(tableid, &db, 0, "rib_server_db_get_status");
    // On a failed lookup both outputs stay as the caller left them. Otherwise they are read under
    // one hold of the table, so they belong together.
    if (rc != 0)
        return rc;
    *limit = db->conf_prefix_limit;
    *count = db->current_prefix_count;
    rib_db_release(db, "rib_server_db_get_status");
    return 0;
}

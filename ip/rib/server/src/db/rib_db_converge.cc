// Table start-up and convergence, converge markers and the process-wide
// count of converged tables.
#include "rib_db_converge.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_io.h"
#include "rib_loop.h"
#include "rib_queue.h"
#include "rib_msgcat.h"
#include "rib_proto_sync.h"
#include "rib_role.h"
#include "rib_timer_handlers.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "plat_root.h"

namespace {
// Values are seconds. 150 is a table's first wait when the role is already known. Later waits are
// 180 on a standby and 30 in any other role.
constexpr uint64_t k_first_period = 150, k_later_active = 30, k_later_standby = 180;
// Set once at server start; 0 keeps the defaults above.
std::atomic<uint64_t> g_period_override{0};
constexpr uint8_t k_converge_queue = RIB_DB_CONVERGE_QUEUE;

const char *converge_pre() { return rib_debug_pre(RIB_DEBUG_SYNC, nullptr); }
}  // namespace

// Once a start-up has begun, this is the length of the next wait and not of the one running,
// because rib_db_begin_startup_timer replaces startup_sec after arming the timer.
uint64_t rib_db_startup_period(const rib_db_t *db) { return db->startup_sec; }

// Returns 0 for whatever it rejects, and 0 is also the "no override" value, so bad text falls back
// to the defaults. "90" gives 90; "90s", "+90", "0", "3601" and an empty text give 0.
uint64_t rib_db_startup_period_parse(const char *text)
{
    if (!text || !*text)
        return 0;
    char *end = nullptr;
    // strtoull reports overflow through errno and leaves it alone on success, so an old value
    // would make good text look bad.
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    // *end catches trailing characters and text without digits. The sign needs its own test
    // because strtoull accepts a minus and wraps the result: "-18446744073709551516" would come
    // out as 100 and pass the range check.
    if (errno || *end || text[0] == '-' || text[0] == '+' || v < 1 || v > 3600)
        return 0;
    return (uint64_t)v;
}

void rib_db_startup_period_init()
{
    const char *text = getenv("RIB_STARTUP_PERIOD_SECS");
    uint64_t v = rib_db_startup_period_parse(text);
    // Stored even when it is 0, so a rejected setting leaves the built-in periods in force; the
    // messages below tell a rejected text from an unset variable.
    g_period_override.store(v);
    if (v)
        fprintf(stderr, "RIB table start-up period: %llu s (RIB_STARTUP_PERIOD_SECS)\n", (unsigned long long)v);
    else if (text)
        fprintf(stderr,
                "RIB table start-up period: RIB_STARTUP_PERIOD_SECS \"%.32s\" is not 1..3600, "
                "using %llu s, then %llu s (%llu s on the standby)\n",
                text, (unsigned long long)k_first_period, (unsigned long long)k_later_active,
                (unsigned long long)k_later_standby);
    else
        fprintf(stderr, "RIB table start-up period: %llu s, then %llu s (%llu s on the standby)\n",
                (unsigned long long)k_first_period, (unsigned long long)k_later_active,
                (unsigned long long)k_later_standby);
}

uint64_t rib_db_first_startup_period()
{
    uint64_t v = g_period_override.load();
    return v ? v : k_first_period;
}

// The role is read at each call, so a table's next wait reflects the role at the moment its
// current start-up begins.
static uint64_t later_startup_period()
{
    uint64_t v = g_period_override.load();
    if (v)
        return v;
    return rib_server_get_ha_role() == ROLE_STANDBY ? k_later_standby : k_later_active;
}

namespace {
// The process manager's role report, for tables made before the role is
// decided; the server installs it at start.
std::atomic<bool (*)()> g_pm_role_active{nullptr};
}  // namespace

// A null pointer is accepted and means no report; rib_db_startup_at_create then takes the process
// as not active.
void rib_db_startup_role_report_set(bool (*is_active)()) { g_pm_role_active.store(is_active); }

// With the role decided, the start-up begins at once. Otherwise only the period is chosen and no
// timer runs; rib_server_db_startup later starts the tables left waiting like this.
void rib_db_startup_at_create(rib_db_t *db)
{
    db->startup_sec = rib_db_first_startup_period();
    uint32_t role = rib_server_get_ha_role();
    if (role == ROLE_ACTIVE || role == ROLE_STANDBY) {
        // Counts the start-up as a protocol out of sync; the next period
        // follows the role.
        rib_db_begin_startup_timer(db);
        return;
    }
    uint64_t v = g_period_override.load();
    bool (*active)() = g_pm_role_active.load();
    // An override wins, then the report decides: active gives 30, inactive or no report gives 180.
    // This replaces the 150 set above, so a table made before the role is known does not get the
    // long first wait.
    db->startup_sec = v ? v : active && active() ? k_later_active : k_later_standby;
}

// Can be called again without harm to the counts: rib_db_init_startup_timer passes over tables
// that have converged or whose timer runs.
void rib_server_db_startup()
{
    rib_db_walk_all(
        [](rib_db_t *db, void *) {
            rib_db_init_startup_timer(db);
            return 0;
        },
        nullptr, 1, "rib_server_db_startup");
}

// The start-up is counted in num_protos_outsync, which keeps rib_server_db_check_convergence from
// passing while the timer runs. rib_db_end_startup_mode gives that count back, so each begin needs
// its matching end.
void rib_db_begin_startup_timer(rib_db_t *db)
{
    // The wait is read before startup_sec is replaced below. On an active without override, a new
    // table waits 150 s here and keeps 30 for its next start-up.
    uint64_t period = db->startup_sec ? db->startup_sec : rib_db_first_startup_period();
    rib_server_db_proto_outsync(db);
    db->initial_converge = 0;
    rib_debug_line(RIB_DEBUG_SYNC, "%s Begin startup, timer %ds", converge_pre(), (int)period);
    if (!rib_timer_running(db->startup_timer))
        rib_timer_start(db->startup_timer, {(time_t)period, 0});
    else
        rib_trace(RIB_TRACE_SYNC, k_tp_db_converge, (uint64_t)db->tableid, (uint64_t)RIB_DB_CONV_STARTUP_RUNNING,
                  period);
    // Later start-ups of this table wait less.
    db->startup_sec = later_startup_period();
}

void rib_db_init_startup_timer(rib_db_t *db)
{
    // Both tests matter: beginning again on a converged table would clear initial_converge, and
    // beginning while the timer runs would count the start-up a second time.
    if (!db->initial_converge && !rib_timer_running(db->startup_timer))
        rib_db_begin_startup_timer(db);
}

// Acts only while the timer runs and protos.count is exactly 2. startup_sec already holds the
// later period by then, so on an active without override a running 150 s wait is restarted as a 30
// s one.
void rib_db_reset_startup_timer(rib_db_t *db)
{
    if (db->startup_timer && db->protos.count == 2 && rib_timer_running(db->startup_timer)) {
        rib_debug_line(RIB_DEBUG_SYNC, "%s Reset startup timer for %ds", converge_pre(), (int)db->startup_sec);
        rib_timer_restart_if_running(db->startup_timer, {(time_t)db->startup_sec, 0});
    }
}

void rib_db_end_startup_mode(rib_db_t *db)
{
    // The start-up's own count is still included at this point, hence the minus one: the line
    // shows what remains after the call below.
    rib_debug_line(RIB_DEBUG_SYNC, "%s End startup, num proto outsync %d", converge_pre(), db->num_protos_outsync - 1);
    rib_server_db_proto_insync(db);
}

// Timer kind 6: the context is the table id.
void rib_db_end_startup_timer(uint64_t tableid)
{
    // The timer carries an id and not a pointer, so a table that went away in the meantime is
    // simply not found and the expiry does nothing.
    rib_db_t *db;
    if (rib_db_lookup((uint32_t)tableid, &db, 1, "rib_db_end_startup_timer") != 0)
        return;
    rib_db_end_startup_mode(db);
    // The table must be released before the client walk below: the lock order puts the client
    // collection ahead of the table.
    rib_db_release(db, "rib_db_end_startup_timer");
    rib_client_startup_redist_complete((uint32_t)tableid);
    uint32_t id = (uint32_t)tableid;
    rib_client_traverse_collection(rib_db_hooks.redist_startup_wake_full_table, nullptr, &id, 1, "rib_db_end_startup_timer");
}

void rib_server_db_takeover_hold()
{
    rib_db_walk_all(
        [](rib_db_t *db, void *) {
            bool held = false;
            for (rib_index_td i = rib_array_get_first(&db->protos); i != RIB_INDEX_NONE;
                 i = rib_array_get_next(&db->protos, i)) {
                auto *proto = static_cast<rib_proto_t *>(rib_array_get(&db->protos, i));
                if (!proto || proto->num_client_protos_have_stale_data == 0)
                    continue;
                // Set before the skip below, so a protocol that is already counted still causes
                // the table to be held.
                held = true;
                // A producer still out of sync counts the protocol already;
                // its sync leaves it waiting for the stale data.
                if (proto->num_client_protos_outsync > 0 || (proto->flags & RIB_PROTO_FLAG_OUTSYNC_STALE_WAIT))
                    continue;
                // The flag records that this protocol has been counted for its stale data, so a
                // repeated walk does not count it twice. With one protocol already out of sync and
                // a second one only stale, the count goes from 1 to 2.
                proto->flags |= RIB_PROTO_FLAG_OUTSYNC_STALE_WAIT;
                proto->flags &= ~RIB_PROTO_FLAG_INSYNC;
                rib_server_db_proto_outsync(db);
            }
            if (held && db->num_protos_outsync > 0) {
                db->converge_flags |= RIB_DB_CONVERGE_FIB_EOD_HOLD;
                rib_debug_line(RIB_DEBUG_SYNC, "%s (0x%X) Takeover: forwarding end of data waits for %d protos",
                               converge_pre(), db->tableid, db->num_protos_outsync);
            }
            return 0;
        },
        nullptr, 1, "rib_server_db_takeover_hold");
}

bool rib_db_fib_eod_held(const rib_db_t *db) { return (db->converge_flags & RIB_DB_CONVERGE_FIB_EOD_HOLD) != 0; }

void rib_db_takeover_insync(rib_db_t *db)
{
    // Only the first call after a hold does anything; later calls, and tables never held, add no
    // marker.
    if (!(db->converge_flags & RIB_DB_CONVERGE_FIB_EOD_HOLD))
        return;
    db->converge_flags &= ~RIB_DB_CONVERGE_FIB_EOD_HOLD;
    rib_debug_line(RIB_DEBUG_SYNC, "%s (0x%X) Takeover: all protos in sync, forwarding end of data released",
                   converge_pre(), db->tableid);
    // The marker wakes forwarding's readers, whose pass over it ends in the
    // end of data; a table still in its start-up gets one at convergence.
    rib_db_inject_converge_marker(db);
}

namespace {
// Producers whose converge named an older next-hop version than the table's
// have not seen every next-hop change; told, not waited for.
void report_protos_behind(rib_db_t *db)
{
    // table, protocol, its version, the table's
    constexpr uint64_t k_tp_proto_sync_ver = RIB_TP(0x1e5);
    // Without the hook the version is 0, no protocol can be older than that, and nothing is
    // reported.
    const uint32_t nh_ver = rib_db_hooks.nh_notify_version ? rib_db_hooks.nh_notify_version(db) : 0;
    for (rib_index_td i = rib_array_get_first(&db->protos); i != RIB_INDEX_NONE; i = rib_array_get_next(&db->protos, i)) {
        auto *proto = static_cast<rib_proto_t *>(rib_array_get(&db->protos, i));
        if (!proto || !(proto->flags & RIB_PROTO_FLAG_CONVERGED) || proto->converge_version >= nh_ver)
            continue;
        rib_debug_line(RIB_DEBUG_SYNC, "%s Proto %s %s sync ver not ok, proto sync ver %d nh db ver %d", converge_pre(),
                       proto->name, proto->instance, (int)proto->converge_version, (int)nh_ver);
        rib_trace(RIB_TRACE_SYNC, k_tp_proto_sync_ver, (uint64_t)db->tableid, (uint64_t)proto->protoid,
                  (uint64_t)proto->converge_version, (uint64_t)nh_ver);
    }
}
}  // namespace

// Convergence takes two passes through this function. The first sets the quarantine flag and
// starts the re-evaluation; if no path came back, that calls in here again, finds the flag set and
// completes the convergence. The outer call then sees initial_converge set and returns.
void rib_server_db_check_convergence(rib_db_t *db)
{
    const char *not_yet = "%s Db has not converged yet, not marking it as converged";
    if (db->initial_converge) {
        rib_debug_line(RIB_DEBUG_SYNC, "%s Db has already converged", converge_pre());
        return;
    }
    // Other forward-referenced tables may go on to converge, but rib_db_mark_converged leaves them
    // out of the process-wide count. The null test protects strcmp for a table without a VRF name.
    if ((db->flags & RIB_DB_FLAG_FWD_REFERENCED) && (db->tableid == RIB_IID_TABLEID ||
                                                     (db->ident.vrf_name && !strcmp(db->ident.vrf_name, "default")))) {
        rib_debug_line(RIB_DEBUG_SYNC, "%s FWD reference of Default|IID VRF no early convergence", converge_pre());
        rib_debug_line(RIB_DEBUG_SYNC, not_yet, converge_pre());
        return;
    }
    if (db->num_protos_outsync > 0) {
        rib_debug_line(RIB_DEBUG_SYNC, "%s Protos out of sync %d", converge_pre(), db->num_protos_outsync);
        rib_debug_line(RIB_DEBUG_SYNC, not_yet, converge_pre());
        return;
    }
    report_protos_behind(db);
    if (!(db->converge_flags & RIB_DB_CONVERGE_QUARANTINE_DONE)) {
        // Quarantined routes are looked at once more first; when none came
        // back the re-evaluation calls in here again and the table converges.
        db->converge_flags |= RIB_DB_CONVERGE_QUARANTINE_DONE;
        rib_debug_line(RIB_DEBUG_SYNC, "%s Reeval Quarentine before Initial convergence. initial %d", converge_pre(),
                       db->initial_converge);
        rib_server_loop_reeval_quarantine(db);
        // The nested call has already done everything below. Going on would queue a second set of
        // markers and count the table twice.
        if (db->initial_converge)
            return;
        if (db->converge_flags & RIB_DB_CONVERGE_QUARANTINE_DONE) {
            // The nested check did not run (paths came back): retry later.
            rib_debug_line(RIB_DEBUG_SYNC, "%s Reeval Quarentine prevented initial convergence", converge_pre());
            // Left set, the flag would let the next check converge the table without looking at
            // its quarantined routes again.
            db->converge_flags &= ~RIB_DB_CONVERGE_QUARANTINE_DONE;
        }
        return;
    }
    // Must come before the marker: rib_db_inject_converge_marker does nothing while this is 0.
    db->initial_converge = 1;
    rib_debug_line(RIB_DEBUG_SYNC, "%s Initial convergence", converge_pre());
    rib_trace(RIB_TRACE_SYNC, k_tp_db_converge, (uint64_t)db->tableid, (uint64_t)RIB_DB_CONV_INITIAL, 0ull);
    rib_db_inject_converge_marker(db);
    for (rib_index_td i = rib_array_get_first(&db->protos); i != RIB_INDEX_NONE;
         i = rib_array_get_next(&db->protos, i))
        rib_proto_inject_converge_marker(static_cast<rib_proto_t *>(rib_array_get(&db->protos, i)));
    if (db->nh_db)
        rib_db_hooks.nh_notify_converge(db);
    if (rib_db_afi() == 2 && rib_db_hooks.srv6_opcode_db_sweep_all && rib_db_hooks.welk_is_default_tableid &&
        rib_db_hooks.welk_is_default_tableid(db->tableid))
        rib_db_hooks.srv6_opcode_db_sweep_all(db);
    if (db->tableid == RIB_IID_TABLEID && rib_db_hooks.iid_table_converged)
        rib_db_hooks.iid_table_converged(db);
    rib_db_mark_converged(db, 0);
}

// A request before convergence adds nothing, and needs nothing, because convergence queues its own
// marker. The result is 0 in both cases.
int rib_db_inject_converge_marker(rib_db_t *db)
{
    if (!db->initial_converge)
        return 0;
    rib_db_add_converge_marker(db);
    return 0;
}

// The queue owns the marker from the insertion on; rib_db_free_converge_markers unlinks and frees
// those still queued.
void rib_db_add_converge_marker(rib_db_t *db)
{
    auto *m = static_cast<rib_db_converge_marker_t *>(calloc(1, sizeof(rib_db_converge_marker_t)));
    if (!m)
        RIB_NOMEM();
    rib_dtl_set_kind(&m->link, RIB_DTL_CONVERGE_MARKER);
    m->link.index = k_converge_queue;
    rib_notify_list_clients(&db->changeq[k_converge_queue]);
    rib_server_dtl_insert_tail(&db->changeq[k_converge_queue], &m->link);
    rib_debug_line(RIB_DEBUG_SYNC, "%s Add converge marker and Notify proto clients", converge_pre());
    rib_trace(RIB_TRACE_SYNC, k_tp_db_converge, (uint64_t)db->tableid, (uint64_t)RIB_DB_CONV_MARKER, 0ull);
}

zumet rib_server_db_inject_converge_marker_all_table()
{
    int rc = rib_db_walk_all(
        [](rib_db_t *db, void *) {
            // One request is served per call, so three owed markers take three calls. A request on
            // a table that has not converged is used up without a marker.
            if (db->converge_marker_requests > 0) {
                db->converge_marker_requests--;
                rib_db_inject_converge_marker(db);
            }
            return 0;
        },
        nullptr, 1, "rib_server_db_inject_converge_marker_all_table");
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_SYNC, "%s %s inject converge marker for all tables failed. rc=0x%x", converge_pre(),
                       "rib_server_db_inject_converge_marker_all_table", (unsigned)rc);
    return (zumet)rc;
}

void rib_db_mark_converged(rib_db_t *db, int readded)
{
    if (db->flags & RIB_DB_FLAG_FWD_REFERENCED)
        return;
    rib_db_data_t *data = rib_db_data();
    // The count is shared by all tables, and a table's lock does not cover it, so it is changed
    // atomically. The new value goes only to the trace; the check loads the count again.
    const uint32_t n = __atomic_add_fetch(&data->num_converged, 1, __ATOMIC_SEQ_CST);
    rib_trace(RIB_TRACE_SYNC, k_tp_db_converge, (uint64_t)db->tableid, (uint64_t)RIB_DB_CONV_COUNTED, (uint64_t)n);
    rib_db_converged_count_check(data, db->tableid, readded ? 2 : 1);
}

void rib_db_converged_count_check(rib_db_data_t *data, uint32_t tableid, int kind)
{
    (void)kind;
    // all_converged is a latch here: once it is set, later convergences change only the count.
    if (__atomic_load_n(&data->all_converged, __ATOMIC_SEQ_CST))
        return;
    uint32_t converged = __atomic_load_n(&data->num_converged, __ATOMIC_SEQ_CST);
    const bool mirror = rib_is_standby() || rib_server_is_issu_role_secondary();
    // Tests for equality, so with three tables the third convergence sets the latch, while a count
    // that has run past num_dbs does not.
    if (converged == data->num_dbs) {
        __atomic_store_n(&data->all_converged, 1, __ATOMIC_SEQ_CST);
        rib_debug_line(RIB_DEBUG_SYNC, "%s (0x%X) All tables converged (%u)", converge_pre(), tableid, converged);
        rib_trace(RIB_TRACE_SYNC, k_tp_db_converge, (uint64_t)tableid, (uint64_t)RIB_DB_CONV_ALL, (uint64_t)converged);
        // A standby or an upgrade's secondary holds the state of the RIB it
        // mirrors: its clients learn that the state sync is done.
        if (mirror && !rib_server_state_sync_done_get()) {
            rib_server_state_sync_done_set(1);
            if (rib_server_is_issu_role_secondary())
                rib_server_issu_milestone_met(1);
            // The clients are told from the main loop: a walk of the client
            // collection here would take it inside the table's lock. Without
            // the loop there are no bound clients yet, and a client that
            // binds later learns the mark as it binds.
            if (event_mgr *evm = rib_server_self_pulse_evm())
                rib_server_self_pulse_send(evm, 1, nullptr);
        }
    }
    // An overshoot, such as 5 converged of 4 tables, is reported only on a mirror whose state sync
    // is not yet marked done; elsewhere it passes without a message.
    if (converged > data->num_dbs && mirror && !rib_server_state_sync_done_get()) {
        const char *afi = rib_db_afi() == 1 ? "ipv4" : "ipv6";
        RIB_ERRMSG(unexpected_db_converge_count, tableid, afi, converged, data->num_dbs);
        rib_debug_line(RIB_DEBUG_SYNC, "%s (0x%X) Unexpected converged-DB count. #converged-DBs (%u) > #DBs (%u)",
                       converge_pre(), tableid, converged, data->num_dbs);
    }
}

// Empties the numbered change queues of markers and of kind 11 links, leaving other entries
// linked. changeq15 and protoidq are not visited.
void rib_db_free_converge_markers(rib_db_t *db)
{
    for (auto &q : db->changeq)
        for (rib_dtl_link_t *l = q.head, *next; l; l = next) {
            // Read before the link is freed, since the loop could not step on from freed memory.
            next = l->next;
            if (rib_dtl_kind(l) != RIB_DTL_CONVERGE_MARKER && rib_dtl_kind(l) != 11)
                continue;
            rib_server_dtl_remove_middle(&q, l);
            // The cast gives free() the pointer calloc returned only as long as link is the first
            // member of the marker.
            free(reinterpret_cast<rib_db_converge_marker_t *>(l));
        }
}

bool rib_db_feid_v2_supported() { return strcmp(plat_fact("fib_encap_id_v2", "1"), "1") == 0; }

zumet rib_server_db_mark_grid_standby_outsync_all_table()
{
    if (!rib_db_feid_v2_supported())
        return 0;
    int rc = rib_db_walk_all(
        [](rib_db_t *db, void *) {
            rib_debug_line(RIB_DEBUG_SYNC, "Marking all queues outsync for table");
            for (int q = 0; q < RIB_DB_NUM_CHANGEQ; q++) {
                // Each queue starts as out of sync and is cleared at the first kind 0 link. A
                // queue that is empty or holds only markers keeps 1; a marker followed by a kind 0
                // link ends at 0. The array's extra last word is not touched.
                db->grid_standby_outsync[q] = 1;
                for (rib_dtl_link_t *l = db->changeq[q].head; l; l = l->next)
                    if (rib_dtl_kind(l) == 0) {
                        db->grid_standby_outsync[q] = 0;
                        break;
                    }
            }
            return 0;
        },
        nullptr, 1, "rib_server_db_mark_grid_standby_outsync_all_table");
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_SYNC, "%s %s inject converge marker for all tables failed. rc=0x%x", converge_pre(),
                       "rib_server_db_mark_grid_standby_outsync_all_table", (unsigned)rc);
    return (zumet)rc;
}

// No NHID entries are kept in this build, so no table has checkpoint
// records of them to clear.
int rib_server_db_clear_chkpt_callbk(rib_db_t *db)
{
    rib_debug_line(RIB_DEBUG_SYNC, "%s DB chkpoint callbk - clear, table id 0x%x", converge_pre(), db->tableid);
    return 0;
}

// A failed lookup's code, 0x42D29800 for instance, goes back unchanged with no lock held. On
// success the table stays write-locked across the callback and has to be released here.
zumet rib_server_db_clear_chkpt(uint32_t tableid)
{
    rib_debug_line(RIB_DEBUG_SYNC, "%s DB chkpoint - clear, given table id 0x%x", converge_pre(), tableid);
    rib_db_t *db = nullptr;
    zumet rc = rib_db_lookup(tableid, &db, 1, "rib_server_db_clear_chkpt");
    if (rc != 0)
        return rc;
    rib_server_db_clear_chkpt_callbk(db);
    rib_db_release(db, "rib_server_db_clear_chkpt");
    return 0;
}

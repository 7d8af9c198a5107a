// Table-event records: created, full (prefix limit reached), has space.
#include "rib_table_event.h"

#include <string.h>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_server_redist.h"
#include "rib_wire.h"

namespace {
constexpr uint32_t k_rec_len = 32;
constexpr uint16_t k_rec_table_event = 11;

// The event a record is owed for a table at or below its limit; 0 none.
uint32_t event_for(uint32_t flags, bool full)
{
    // A full table owes the full record before a created one. With neither sent, the first call
    // yields full and leaves the created flag set; once RIB_CTABLE_FULL_SENT is on, the next call
    // yields created, then 0.
    if (full)
        return !(flags & RIB_CTABLE_FULL_SENT)      ? RIB_TABLE_EVENT_FULL
               : (flags & RIB_CTABLE_CREATED_PENDING) ? RIB_TABLE_EVENT_CREATED
                                                      : 0;
    if (!(flags & (RIB_CTABLE_FULL_SENT | RIB_CTABLE_CREATED_PENDING | RIB_CTABLE_LIMIT_PENDING)))
        return 0;
    // Has space wins over created when both are owed, and the created flag stays set.
    return flags & (RIB_CTABLE_FULL_SENT | RIB_CTABLE_LIMIT_PENDING) ? RIB_TABLE_EVENT_HAS_SPACE
                                                                    : RIB_TABLE_EVENT_CREATED;
}

const char *event_name(uint32_t e)
{
    return e == RIB_TABLE_EVENT_CREATED ? "created" : e == RIB_TABLE_EVENT_FULL ? "full" : "has space";
}
}  // namespace

// Packs at most one record for the table. Returns 1 to go on with the next table, also when this
// one is skipped, and 0 only when the buffer has no room.
int rib_server_pack_table_event_updates_callback(rib_client_table_t *t, rib_table_event_pack_args *w)
{
    rib_client_t *c = w->c;
    rib_db_t *db;
    if (rib_db_lookup(t->tableid, &db, 1, "rib_server_pack_table_event_updates") != 0)
        return 1;
    // The event flags are left as they are, so whatever is owed stays owed.
    if (db->flags & RIB_DB_FLAG_DELETED) {  // being deleted, or not created yet
        rib_db_release(db, "rib_server_pack_table_event_updates");
        return 1;
    }
    rib_pthread_mutex_lock(c->mutex, "rib_server_pack_table_event_updates");
    uint32_t ev = event_for(t->event_flags, db->flags & RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED);
    int go_on = 1;
    if (ev) {
        // One byte must remain after the record: once the header is counted, 33 bytes left are
        // enough and 32 are not. Stopping here changes no flag or counter, so a later call works
        // out the same event again.
        if (*w->left < k_rec_len + (w->len ? 0 : RIB_UPDATE_HDR_LEN) + 1) {
            *w->eod_needed = false;
            go_on = 0;
        } else {
            // Header room is taken with the first record only, so a walk that packs nothing
            // returns length 0.
            if (!w->len) {
                w->len = RIB_UPDATE_HDR_LEN;
                *w->left -= RIB_UPDATE_HDR_LEN;
            }
            rib_debug_line(RIB_DEBUG_TABLES,
                           "%s Packing table %s notification for client %s %s conf limit %d, current count %d",
                           rib_debug_pre(RIB_DEBUG_TABLES, nullptr), event_name(ev), c->proc_name,
                           c->node_name ? c->node_name : "",
                           (int)db->conf_prefix_limit, (int)db->current_prefix_count);
            uint8_t *p = w->buf + w->len;
            memset(p, 0, k_rec_len);
            rib_update_record_header_v1_put(p, t->tableid, k_rec_table_event, 0, k_rec_len);
            put32(p + 16, t->tableid);
            put32(p + 20, ev);
            put32(p + 24, db->conf_prefix_limit);
            put32(p + 28, db->current_prefix_count);
            w->len += k_rec_len;
            *w->left -= k_rec_len;
            rib_stats_table_event_update(&c->stats, ev);
            if (ev == RIB_TABLE_EVENT_HAS_SPACE) {
                t->event_flags &= ~(RIB_CTABLE_FULL_SENT | RIB_CTABLE_LIMIT_PENDING);
                if (c->table_events_batch)
                    c->table_events_batch--;
            } else if (ev == RIB_TABLE_EVENT_FULL) {
                // A table with RIB_CTABLE_LIMIT_PENDING is already in the batch count. Has space
                // clears both flags but takes off just one, so counting it twice would keep the
                // count above zero.
                if (!(t->event_flags & RIB_CTABLE_LIMIT_PENDING))
                    c->table_events_batch++;
                t->event_flags |= RIB_CTABLE_FULL_SENT;
            } else {
                t->event_flags &= ~RIB_CTABLE_CREATED_PENDING;
                if (c->table_events_reg)
                    c->table_events_reg--;
            }
        }
    }
    rib_pthread_mutex_unlock(c->mutex, "rib_server_pack_table_event_updates");
    rib_db_release(db, "rib_server_pack_table_event_updates");
    return go_on;
}

uint32_t rib_server_pack_table_event_updates(rib_client_t *c, uint8_t *buf, int64_t *left, bool *eod_needed)
{
    // The batch count stays up after a full record is sent, which keeps the walk running until has
    // space is packed.
    if (rib_db_get_dbs_full_count() == 0 && c->table_events_batch == 0 && c->table_events_reg == 0)
        return 0;
    rib_table_event_pack_args w{c, buf, left, 0, eod_needed};
    // Each call starts again at the first table; those already served are passed over by their
    // flags.
    for (auto &e : c->tables_tree)
        if (!rib_server_pack_table_event_updates_callback(e.second, &w))
            break;
    return w.len;
}

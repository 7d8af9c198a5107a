// Clears of a client's routes, and the clear-table notices they owe.
#include "rib_clear.h"

#include <string.h>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_route_ops.h"
#include "rib_server_redist.h"
#include "rib_wire.h"

namespace {
constexpr uint32_t k_iid_table = RIB_IID_TABLEID;
// Fixed size of one record. The packer zeroes all 280 bytes before filling in three fields, so the
// bytes that carry no field go out as zero.
constexpr uint32_t k_clear_rec_len = 280;
constexpr uint16_t k_rec_clear_table = 8;
constexpr int k_reason_clear = 42;  // wake reason "clear"

// One request for the client walk. It lives on the stack of the function that starts the walk and
// is read by the callback for each client. With name_filter false both names are null and must not
// be compared.
struct clear_req {
    uint32_t tableid;  // 0: every table
    uint32_t safi;
    bool name_filter;
    const char *proc_name;
    const char *node_name;
};

// Sweeps every client protocol of the table record; 1 when a notice is
// newly owed (a second clear before the client reads owes nothing more).
bool clear_ctable(rib_client_t *c, rib_client_table_t *t, const clear_req *req)
{
    bool owed = false;
    for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next) {
        if (cp->tableid == k_iid_table)
            continue;
        rib_db_t *db;
        // A protocol whose table cannot be looked up is passed over, and the sweep goes on with
        // the next one.
        if (rib_db_lookup(cp->tableid, &db, 1, "rib_client_clear_table") != 0)
            continue;
        // The SAFI can be read only once the table is held, so a mismatch has to release it before
        // moving on.
        if (db->ident.safi != req->safi) {
            rib_db_release(db, "rib_client_clear_table");
            continue;
        }
        uint32_t n = rib_server_delete_client_proto_routes(db, cp->protoid, c->client_id);
        rib_db_pathlist_sweep(db);
        rib_debug_line(RIB_DEBUG_CLEAR, "%s: %s: Routes have been deleted for client %d (%u)",
                       rib_debug_pre(RIB_DEBUG_CLEAR, nullptr), "rib_client_clear_table", c->client_id, n);
        // Only the notice is merged while an earlier one is unread; the routes above have been
        // deleted again all the same.
        if (!cp->clear_table_owed) {
            cp->clear_table_owed = 1;
            owed = true;
            rib_debug_line(RIB_DEBUG_CLEAR, "%s Proto %u - 'clear table' event ready for collection",
                           rib_debug_pre(RIB_DEBUG_CLEAR, nullptr), cp->protoid);
        }
        rib_db_release(db, "rib_client_clear_table");
    }
    return owed;
}

// Handles one client of the walk: filter, sweep, then a single wake for all its tables. A client
// that is filtered out gives 0, so it does not count as an error.
int clear_callback(rib_client_t *c, void *data)
{
    auto *req = static_cast<const clear_req *>(data);
    if (!c || !req)
        return (int)RIB_ERR_INVALID_ARG;
    if (req->tableid == k_iid_table || (c->proc_name && strcmp(c->proc_name, "rib_internal") == 0))
        return 0;
    // A client with either name missing cannot match a named request.
    if (req->name_filter &&
        (!c->proc_name || !c->node_name || strcmp(c->proc_name, req->proc_name) != 0 ||
         strcmp(c->node_name, req->node_name) != 0))
        return 0;
    uint32_t owed = 0;
    if (req->tableid) {
        rib_client_table_t *t = rib_client_table_find(c, req->tableid);
        // Counts table records, not protocols, because the packer writes one record per table.
        if (t && clear_ctable(c, t, req))
            owed++;
    } else {
        for (auto &e : c->tables_tree)
            if (clear_ctable(c, e.second, req))
                owed++;
    }
    // The client mutex is taken only after the sweeps have released their tables, so it is not
    // held while a table is being locked.
    if (owed) {
        rib_pthread_mutex_lock(c->mutex, "rib_client_clear_table");
        c->pending_clear_count += owed;
        rib_notify_client(c, 1, k_reason_clear);
        rib_pthread_mutex_unlock(c->mutex, "rib_client_clear_table");
    }
    return 0;
}
}  // namespace

int rib_clear_client_all_route(const char *proc_name, const char *node_name)
{
    rib_debug_line(RIB_DEBUG_CLEAR, "%s: Internal client clear request for client %s (%s)",
                   rib_debug_pre(RIB_DEBUG_CLEAR, nullptr), proc_name, node_name);
    // Table 0 selects all table records, but SAFI 1 still applies, so clear_ctable leaves tables
    // of another SAFI untouched.
    clear_req req{0, 1, true, proc_name, node_name};
    return rib_client_traverse_collection(clear_callback, nullptr, &req, 1, "rib_clear_client_all_route");
}

int rib_clear_table(uint32_t tableid, uint32_t safi)
{
    clear_req req{tableid, safi, false, nullptr, nullptr};
    return rib_client_traverse_collection(clear_callback, nullptr, &req, 1, "rib_clear_table");
}

uint32_t rib_server_pack_clear_updates(rib_client_t *c, uint8_t *buf, int64_t *left, bool *eod_needed)
{
    uint32_t len = 0;
    for (auto &e : c->tables_tree) {
        rib_client_table_t *t = e.second;
        bool due = false;
        for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
            due = due || cp->clear_table_owed;
        if (!due)
            continue;
        // The record, the header when none is written yet, and a byte more.
        int64_t need = k_clear_rec_len + (len ? 0 : RIB_UPDATE_HDR_LEN);
        // The first record needs 8 + 280 + 1 = 289 bytes, later ones 281. With 560 left, the first
        // takes 288 and leaves 272, so a second stops the walk and keeps its flags for the next
        // fetch.
        if (*left < need + 1) {
            *eod_needed = false;
            break;
        }
        if (!len) {
            len = RIB_UPDATE_HDR_LEN;
            *left -= RIB_UPDATE_HDR_LEN;
        }
        uint8_t *p = buf + len;
        memset(p, 0, k_clear_rec_len);
        put32(p, t->tableid);
        put16(p + 4, k_rec_clear_table);
        put32(p + 12, k_clear_rec_len);
        len += k_clear_rec_len;
        *left -= k_clear_rec_len;
        // One record stands for the whole table, so the flags of all its protocols are cleared
        // together.
        for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
            cp->clear_table_owed = 0;
        // Guards the unsigned count against wrapping below zero.
        if (c->pending_clear_count)
            c->pending_clear_count--;
        rib_debug_line(RIB_DEBUG_CLEAR, "%s Packed clear table 0x%x for client %s (%d)",
                       rib_debug_pre(RIB_DEBUG_CLEAR, nullptr), t->tableid, c->proc_name, c->client_id);
    }
    // A flag still true here means no record was turned away for lack of room, so a remaining
    // count has no record behind it.
    if (!len && *eod_needed && c->pending_clear_count) {
        // Nothing is owed any more (its protocol went meanwhile).
        rib_debug_line(RIB_DEBUG_CLEAR, "%s Pending clear count %u for client %s with nothing to pack, reset",
                       rib_debug_pre(RIB_DEBUG_CLEAR, nullptr), c->pending_clear_count, c->proc_name);
        c->pending_clear_count = 0;
    }
    return len;
}

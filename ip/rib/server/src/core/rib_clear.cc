// Clears of client routes and the notices they owe.
#include "rib_clear.h"

#include <string.h>
#include <sys/socket.h>

#include "rib_core_hooks.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "rib_wire.h"

namespace {
// Length of a clear record of either type. A SID route notice fills it exactly: the prefix is at
// 16, its length at 32, the kind at 36, and the 240-byte block runs from 40 to 279.
constexpr uint32_t k_clear_rec_len = 280;
constexpr uint16_t k_rec_clear_table = 8;
constexpr uint16_t k_rec_clear_prefix = 9;

constexpr uint64_t k_tp_clear_request = RIB_TP(0x1e0); // table[, prefix record]
constexpr uint64_t k_tp_clear_prefix = RIB_TP(0x1e1);  // table, prefix record
constexpr uint64_t k_tp_clear_table = RIB_TP(0x1e2);   // table, client, protocol

const char *clear_pre() { return rib_debug_pre(RIB_DEBUG_CLEAR, nullptr); }

// A cleared prefix as the decoder prints prefixes: table, then the record.
void trace_prefix(uint64_t id, uint32_t tableid, const uint8_t *prefix, uint32_t len)
{
    rib_trace_prefix p{};
    rib_trace_prefix_pack_af(prefix, (uint8_t)len, (int)rib_db_afi(), &p);
    rib_trace(RIB_TRACE_CLEAR, id, (uint64_t)tableid, p.w[0], p.w[1], p.w[2], p.w[3], p.w[4]);
}

// Wakes the client for its clear notice.
void owe_notice(rib_client_t *c)
{
    // Each call counts one notice, and clear_record takes one off for each record it packs. A
    // protocol record that is destroyed with notices outstanding takes its own share off the
    // count.
    c->pending_clear_count++;
    rib_pthread_mutex_lock(c->mutex, "rib_client_clear_table");
    rib_notify_client(c, 1, (int)rib_debug_string_lookup("clear"));
    rib_pthread_mutex_unlock(c->mutex, "rib_client_clear_table");
}

// Visits the clients with access 1, so the callback may change the client it is given. A nonzero
// callback result ends the walk and becomes the returned status.
zumet walk(rib_clear_request *r, const char *context)
{
    return (zumet)rib_client_traverse_collection(rib_clear_callback, nullptr, r, 1, context);
}
}  // namespace

// Clears what one client produced in one table, protocol by protocol: either the requested prefix
// or everything. Each protocol record is handled under its own hold of the route table and may owe
// its own notice. The result is 1 even when every protocol was skipped, so it doesn't tell whether
// anything was cleared.
int rib_client_clear_table(rib_client_t *c, rib_client_table_t *t, rib_clear_request *r)
{
    rib_debug_line(RIB_DEBUG_CLEAR, "%s: %s for client %d", clear_pre(), "rib_client_clear_table", c->client_id);
    for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next) {
        // The callback already turns away a request that names this table, but a walk over all
        // tables of a client can still arrive here with it.
        if (cp->tableid == RIB_IID_TABLEID)
            continue;
        rib_debug_line(RIB_DEBUG_CLEAR, "%s: %s:cproto->tableid is 0x%x", clear_pre(), "rib_client_clear_table",
                       cp->tableid);
        RIB_ASSERT_MSG(!r->tableid || cp->tableid == r->tableid, "cproto->tableid == tableid");
        rib_db_t *db;
        if (rib_db_lookup(cp->tableid, &db, 1, "rib_client_clear_table") != 0)
            continue;
        rib_proto_t *proto = nullptr;
        // proto starts as null and the message below tests it, because a failed lookup is one of
        // three reasons to skip. The other two are a table of another SAFI and a protocol flagged
        // as local SRv6. The table is held by now, so this path must release it before going on.
        if (rib_proto_lookup(&db->protos, cp->protoid, &proto) != 0 || db->ident.safi != r->safi ||
            (proto->flags & RIB_PROTO_FLAG_LOCAL_SRV6)) {
            const char *vrf = db->ident.vrf_name ? db->ident.vrf_name : "";
            const char *tbl = db->ident.table_name ? db->ident.table_name : "";
            // The SRv6 wording is chosen when that flag is the sole reason for the skip. If the
            // SAFI differs as well, the general text is used.
            rib_debug_line(RIB_DEBUG_CLEAR,
                           proto && (proto->flags & RIB_PROTO_FLAG_LOCAL_SRV6) && db->ident.safi == r->safi
                               ? "%s: %s: Skipping Clear of SRV6 Local client %s, safi = %d, vrf_name = %s, table = %s"
                               : "%s: %s: Skipping client %s, safi = %d, vrf_name = %s, table = %s",
                           clear_pre(), "rib_client_clear_table", c->proc_name ? c->proc_name : "",
                           (int)db->ident.safi, vrf, tbl);
            rib_db_release(db, "rib_client_clear_table");
            continue;
        }
        bool owed = false;
        if (r->has_prefix) {
            rib_server_route_mod_args a;
            rib_server_route_mod_args_init(&a, r->prefix, (uint8_t)r->prefix_len);
            a.timestamp = rib_get_timestamp();
            uint32_t deleted = 0;
            zumet err = 0;
            // Without a history of its own the delete raises the next-hop
            // event for the head.
            int state = rib_server_route_delete(db, proto, c->client_id, &a, nullptr, &deleted, &err);
            // A notice is queued for states 0, 2 and 3. With any other state the client isn't told
            // to advertise the prefix again.
            if (state == 0 || state == 2 || state == 3) {
                rib_clear_prefix_t item{};
                memcpy(item.prefix, r->prefix, 16);
                item.len = r->prefix_len;
                // New notices enter at the front and the packer takes them from the back, which
                // gives the client its cleared prefixes in the order they were cleared.
                cp->pending_clears.push_front(item);
                char text[64];
                rib_debug_line(RIB_DEBUG_CLEAR, "%s Proto '%s' instance '%s' - 'clear' event for prefix %s ready for collection",
                               clear_pre(), proto->name, proto->instance,
                               rib_prefix_text(r->prefix, r->prefix_len, text, sizeof text));
                trace_prefix(k_tp_clear_prefix, cp->tableid, r->prefix, r->prefix_len);
                owed = true;
            }
        } else {
            rib_server_gc_sweep_client_routes(db, proto, c->client_id, 0, nullptr);
            rib_debug_line(RIB_DEBUG_CLEAR, "%s: %s: Routes have been deleted for client %d", clear_pre(),
                           "rib_client_clear_table", c->client_id);
            rib_server_gc_sweep_client_local_labels(db, proto, c->client_id, 0);
            rib_debug_line(RIB_DEBUG_CLEAR, "%s: %s: Local labels have been deleted for client %d", clear_pre(),
                           "rib_client_clear_table", c->client_id);
            // The hook is optional, so a server without it skips the opcode sweep.
            if (rib_core_hooks.srv6_opcode_sweep) {
                rib_core_hooks.srv6_opcode_sweep(db, proto, c->client_id, 0);
                rib_debug_line(RIB_DEBUG_CLEAR, "%s: %s: Opcodes have been deleted for client %d", clear_pre(),
                               "rib_client_clear_table", c->client_id);
            }
            // The mark stays set until the client fetches the notice. A second clear of the table
            // before that fetch still sweeps the routes, but adds no second count and no second
            // wake-up.
            if (!cp->clear_table_owed) {
                cp->clear_table_owed = 1;
                rib_debug_line(RIB_DEBUG_CLEAR, "%s Proto '%s' instance '%s' - 'clear table' event ready for collection",
                               clear_pre(), proto->name, proto->instance);
                rib_trace(RIB_TRACE_CLEAR, k_tp_clear_table, (uint64_t)cp->tableid, (uint64_t)c->client_id,
                          (uint64_t)cp->protoid);
                owed = true;
            }
        }
        // The deletes above can leave shared path lists waiting on the delete list, so it is swept
        // while the table is still held.
        rib_pathlist_shared_db_sweep_del_list(db);
        if (rib_core_hooks.nh_check_convergence)
            rib_core_hooks.nh_check_convergence(db);
        // The table is released before owe_notice takes the client mutex, so on this path the two
        // are not held together.
        rib_db_release(db, "rib_client_clear_table");
        if (owed)
            owe_notice(c);
    }
    rib_debug_line(RIB_DEBUG_CLEAR, "%s: %s:returning %d", clear_pre(), "rib_client_clear_table", 1);
    return 1;
}

void rib_clear_sid_route_for_client(rib_db_t *db, rib_client_t *c, rib_client_table_t *t, rib_proto_t *proto,
                                    const rib_route_head_t *h, uint32_t value, const uint8_t *block)
{
    // The client's record for the protocol is looked up first, because the notice is queued on it.
    // Without a record the function returns early and the route stays as it was.
    rib_client_proto_t *cp = t->cproto_list;
    while (cp && cp->protoid != proto->protoid)
        cp = cp->next;
    char text[64];
    rib_prefix_text(h->prefix, h->prefix_length, text, sizeof text);
    if (!cp) {
        rib_debug_line(RIB_DEBUG_CLEAR, "%s SID route %s: client %d has no protocol %s", clear_pre(), text, c->client_id,
                       proto->name);
        return;
    }
    rib_clear_prefix_t item{};
    // Everything needed from the head, including the text made above, is copied before the delete.
    // The head is not read after that call, which may remove it.
    memcpy(item.prefix, h->prefix, 16);
    item.len = h->prefix_length;
    item.kind = 1;
    memcpy(item.block, block, sizeof item.block);
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, item.prefix, h->prefix_length);
    a.timestamp = rib_get_timestamp();
    uint32_t deleted = 0;
    zumet err = 0;
    // Unlike the prefix clear, the resulting state is not tested here: the notice is queued and
    // the client woken whatever the delete reports.
    rib_server_route_delete(db, proto, c->client_id, &a, nullptr, &deleted, &err);
    rib_pathlist_shared_db_sweep_del_list(db);
    cp->pending_clears.push_front(item);
    rib_debug_line(RIB_DEBUG_CLEAR, "%s Proto '%s' instance '%s' - SID route 'clear' event for prefix %s (0x%x) ready for collection",
                   clear_pre(), proto->name, proto->instance, text, value);
    owe_notice(c);
}

// Visits one client for any of the clear requests. Clients that don't match return 0, the same as
// a cleared one, because a nonzero value would end the walk before the remaining clients were
// seen.
int rib_clear_callback(rib_client_t *c, void *request)
{
    auto *r = static_cast<rib_clear_request *>(request);
    if (!c || !r) {
        rib_debug_line(RIB_DEBUG_CLEAR, "%s client is NULL bail out", clear_pre());
        return (int)RIB_ERR_INVALID_ARG;
    }
    r->client = c;
    if (r->tableid == RIB_IID_TABLEID || c->client_id == rib_client_internal_client_id_get())
        return 0;
    // With the filter on, both names must be present and equal. A client that lacks either name
    // can't match.
    if (r->name_filter && (!c->proc_name || !c->node_name || strcmp(c->proc_name, r->proc_name) != 0 ||
                           strcmp(c->node_name, r->node_name) != 0))
        return 0;
    if (r->tableid) {
        rib_client_table_t *t = rib_client_table_find(c, r->tableid);
        if (t) {
            rib_debug_line(RIB_DEBUG_CLEAR, "%s clear tableid 0x%x for client id = %d", clear_pre(), r->tableid,
                           c->client_id);
            rib_client_clear_table(c, t, r);
        } else
            rib_debug_line(RIB_DEBUG_CLEAR, "%s: %s !ctable for client %d", clear_pre(), "rib_clear_callback", c->client_id);
    } else {
        rib_debug_line(RIB_DEBUG_CLEAR, "%s walking all tables", clear_pre());
        // Table id 0 stands for every table of the client. The request's SAFI still limits the
        // work, since rib_client_clear_table skips tables of another SAFI.
        for (auto &kv : c->tables_tree)
            rib_client_clear_table(c, kv.second, r);
    }
    return 0;
}

// Carries out the operator's order in three stages: names are resolved to a table id, the prefix
// is checked, and the collection is walked. Each error return comes before the walk, so a rejected
// order has cleared nothing.
zumet rib_clear_set(const rib_clear_order *o)
{
    if (!o)
        return RIB_ERR_INVALID_ARG;
    // The server resolves and clears its own family (the IPv4 server's
    // table, not the IPv6 one of the same VRF).
    const uint32_t afi = rib_db_afi();
    // The copies are as large as the source fields, so a terminated name is never cut short. The
    // two default flags take precedence over whatever name the order carries.
    char vrf[sizeof o->vrf_name], tbl[sizeof o->table_name];
    snprintf(vrf, sizeof vrf, "%s", (o->flags & RIB_CLEAR_FLAG_DEFAULT_VRF) ? "default" : o->vrf_name);
    snprintf(tbl, sizeof tbl, "%s", (o->flags & RIB_CLEAR_FLAG_DEFAULT_TABLE) ? "default" : o->table_name);
    if (strcmp(tbl, "all") == 0)
        tbl[0] = '\0';
    // For all VRFs the table id stays 0, which the callback reads as every table. The table name
    // is then not used, and neither the existence check nor the request trace below takes place.
    bool all = strcmp(vrf, "all") == 0;
    uint32_t tableid = 0;
    if (!all) {
        zumet rc = rib_core_hooks.welk_vrfname2id(vrf, afi, o->safi, tbl, &tableid);
        if (rc != 0)
            return rc;
    }
    rib_debug_line(RIB_DEBUG_CLEAR, "%s: vrf name is %s and table id is  0x%x,", clear_pre(), vrf, tableid);
    rib_clear_request r{};
    r.tableid = tableid;
    r.safi = o->safi;
    r.has_prefix = !(o->flags & RIB_CLEAR_FLAG_NO_PREFIX);
    if (r.has_prefix) {
        // The prefix must be of the family this server handles: afi 2 expects AF_INET6 and any
        // other value AF_INET.
        if (o->prefix_af[0] != (afi == 2 ? AF_INET6 : AF_INET))
            return RIB_ERR_BAD_AFI;
        if (o->prefix_len > rib_db_max_prefix_len())
            return RIB_ERR_INVALID_ARG;
        // The request was zeroed, so copying just the family's address width leaves the rest of
        // the 16 bytes at zero.
        memcpy(r.prefix, o->prefix, rib_db_addr_len());
        r.prefix_len = o->prefix_len;
    }
    if (!all) {
        rib_debug_line(RIB_DEBUG_CLEAR, "%s: Clear one vrf ", clear_pre());
        rib_db_t *db;
        // A table that does not exist is reported, not cleared as a success.
        zumet rc = rib_db_lookup(tableid, &db, 0, "rib_clear_set");
        if (rc != 0)
            return rc;
        char text[64];
        if (r.has_prefix)
            rib_debug_line(RIB_DEBUG_CLEAR, "%s Received 'clear' request for prefix %s", clear_pre(),
                           rib_prefix_text(r.prefix, r.prefix_len, text, sizeof text));
        else
            rib_debug_line(RIB_DEBUG_CLEAR, "%s Received 'clear' request for whole table", clear_pre());
        if (r.has_prefix)
            trace_prefix(k_tp_clear_request, tableid, r.prefix, r.prefix_len);
        else
            rib_trace(RIB_TRACE_CLEAR, k_tp_clear_request, (uint64_t)tableid);
        rib_debug_line(RIB_DEBUG_CLEAR, "%s: Release lock on db", clear_pre());
        // The table was looked up to prove that it exists. It has to be released before the walk,
        // because rib_client_clear_table looks up the same table again with access 1 for each
        // client's protocol record.
        rib_db_release(db, "rib_clear_set");
    }
    return walk(&r, "rib_clear_set");
}

// Clears one whole table for every client that has it, without checking first that the table
// exists. A table id of 0 would widen this to all tables of the given SAFI, as in the callback.
zumet rib_clear_table(uint32_t tableid, uint32_t safi)
{
    rib_clear_request r{};
    r.tableid = tableid;
    r.safi = safi;
    zumet rc = walk(&r, "rib_clear_table");
    if (rc != 0)
        RIB_ERRMSG(generic_error, "Could not traverse client collection for clearing table", zumet_strerror(rc));
    return rc;
}

// The names are kept as pointers in the request, so they must stay valid until the walk returns.
// The table id stays 0, so all of the client's tables with SAFI 1 are swept.
zumet rib_clear_client_all_route(const char *proc_name, const char *node_name)
{
    rib_debug_line(RIB_DEBUG_CLEAR, "%s: Internal client clear request for client %s (%s)", clear_pre(), proc_name,
                   node_name);
    rib_clear_request r{};
    r.safi = 1;
    r.name_filter = 1;
    r.proc_name = proc_name;
    r.node_name = node_name;
    return walk(&r, "rib_clear_client_all_route");
}

namespace {
// Room for a record, the header when none is written yet, and a byte more;
// otherwise the notice waits and the fetch carries no end of data.
bool clear_room(rib_clear_pack_args *w)
{
    // The first record needs 280 + 8 + 1 = 289 bytes left, and each later one 281.
    if (*w->left >= k_clear_rec_len + (w->len ? 0 : RIB_UPDATE_HDR_LEN) + 1)
        return true;
    *w->eod_needed = false;
    return false;
}

// Reserves the next record and returns its start for the caller to fill. There is no bounds check
// here, so clear_room must have succeeded just before.
uint8_t *clear_record(rib_clear_pack_args *w, uint32_t tableid, uint16_t type)
{
    // The header's space is set aside with the first record, so an update without records has
    // length 0. Its bytes are not written here.
    if (!w->len) {
        w->len = RIB_UPDATE_HDR_LEN;
        *w->left -= RIB_UPDATE_HDR_LEN;
    }
    uint8_t *p = w->buf + w->len;
    memset(p, 0, k_clear_rec_len);
    rib_core_hooks.redist_update_record_header_v1_put(p, tableid, type, 0, k_clear_rec_len);
    w->len += k_clear_rec_len;
    *w->left -= k_clear_rec_len;
    // The test keeps the count from wrapping below zero.
    if (w->c->pending_clear_count)
        w->c->pending_clear_count--;
    return p;
}
}  // namespace

// Writes what one table owes, with the clear-table record ahead of the prefix records. A notice is
// dropped from its protocol record once it has been packed, so after running out of room a later
// fetch resumes at the first unsent one.
int rib_server_pack_clear_updates_callback(rib_client_table_t *t, rib_clear_pack_args *w)
{
    rib_client_t *c = w->c;
    bool due = false;
    for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
        due = due || cp->clear_table_owed;
    if (due) {
        // Returning before the marks are reset keeps the clear-table notice owed for the next
        // fetch.
        if (!clear_room(w))
            return 0;
        // One record speaks for the whole table, however many of its protocols carry the mark, and
        // all the marks are therefore reset together.
        clear_record(w, t->tableid, k_rec_clear_table);
        for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
            cp->clear_table_owed = 0;
        rib_debug_line(RIB_DEBUG_CLEAR, "%s Packed clear table 0x%x for client %s (%d)",
                       rib_debug_pre(RIB_DEBUG_CLEAR, nullptr), t->tableid, c->proc_name, c->client_id);
    }
    // The cleared prefixes, oldest first.
    for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
        while (!cp->pending_clears.empty()) {
            if (!clear_room(w))
                return 0;
            // This is a reference into the queue, so the entry may be popped only after its last
            // use in the message below.
            const rib_clear_prefix_t &item = cp->pending_clears.back();
            uint8_t *p = clear_record(w, t->tableid, k_rec_clear_prefix);
            memcpy(p + 16, item.prefix, 16);
            put32(p + 32, item.len);
            put32(p + 36, item.kind);
            if (item.kind == 1) {
                // The SID route's block, its three number words in
                // network order.
                memcpy(p + 40, item.block, sizeof item.block);
                // The words are read in host order from the item and written over the copied block
                // in network order. They land at record offsets 40, 48 and 272.
                for (size_t off : {0, 8, 232}) {
                    uint32_t v;
                    memcpy(&v, item.block + off, 4);
                    put32(p + 40 + off, v);
                }
            }
            char text[64];
            rib_debug_line(RIB_DEBUG_CLEAR, "%s Packed clear prefix %s table 0x%x for client %s (%d)",
                           rib_debug_pre(RIB_DEBUG_CLEAR, nullptr),
                           rib_prefix_text(item.prefix, (uint8_t)item.len, text, sizeof text), t->tableid,
                           c->proc_name, c->client_id);
            cp->pending_clears.pop_back();
        }
    return 1;
}

uint32_t rib_server_pack_clear_updates(rib_client_t *c, uint8_t *buf, int64_t *left, bool *eod_needed)
{
    rib_clear_pack_args w{c, buf, left, 0, eod_needed};
    // The tables share one running length and one room counter through w. The first notice that
    // doesn't fit ends the walk, so smaller remaining space is not offered to later tables.
    for (auto &e : c->tables_tree)
        if (!rib_server_pack_clear_updates_callback(e.second, &w))
            break;
    uint32_t len = w.len;
    // An empty result with the end-of-data flag still set means nothing was owed. If the flag was
    // cleared, a notice merely lacked room and its count must survive.
    if (!len && *eod_needed && c->pending_clear_count) {
        // Nothing is owed any more (its protocol went meanwhile).
        rib_debug_line(RIB_DEBUG_CLEAR, "%s Pending clear count %u for client %s with nothing to pack, reset",
                       rib_debug_pre(RIB_DEBUG_CLEAR, nullptr), c->pending_clear_count, c->proc_name);
        // A surplus also arises when two protocols of one table are both marked: the count rises
        // by 2, the single table record lowers it by 1, and the remaining 1 is dropped here.
        c->pending_clear_count = 0;
    }
    return len;
}

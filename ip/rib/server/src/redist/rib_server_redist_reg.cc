// Redistribution registration and the client markers on the change queues.
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>
#include <unordered_map>

#include "rib_db_converge.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_redist_auto_reg.h"
#include "rib_redist_hooks.h"
#include "rib_redist_parent.h"
#include "rib_route.h"
#include "rib_server_redist.h"
#include "rib_timer.h"
#include "rib_trace.h"

namespace {
constexpr zumet k_not_registered = 0x42D28C00u;
constexpr int k_reason_register = 53;  // "redist register"
constexpr int k_reason_reset = 54;     // "redist reset"

// Client markers per table and change queue, so that a deleted head knows
// how many readers it waits for without walking the queue. Changed under
// the table's write lock; the mutex guards the map itself.
std::mutex g_count_mu;
std::unordered_map<uint32_t, std::array<uint32_t, RIB_DB_NUM_CHANGEQ>> g_markers;

uint32_t &marker_count(uint32_t tableid, int q)
{
    std::lock_guard<std::mutex> g(g_count_mu);
    return g_markers[tableid][q];
}

rib_route_head_t *head_of(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_route_head_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(rib_route_head_t, link));
}

bool is_deleted_head(rib_dtl_link_t *l)
{
    return rib_dtl_kind(l) == 0 && (head_of(l)->flags & RIB_HEAD_FLAG_REDIST_DELETED);
}

// One reader fewer; the last one frees the head.
void reader_gone(rib_db_t *db, rib_route_head_t *h)
{
    if (h->redist_readers > 1) {
        h->redist_readers--;
        return;
    }
    rib_route_head_free(&h->node, db);
}

// The deleted heads after a marker lose its reader.
void readers_gone_after(rib_db_t *db, rib_dtl_link_t *m)
{
    for (rib_dtl_link_t *l = m->next; l;) {
        rib_dtl_link_t *next = l->next;
        if (is_deleted_head(l))
            reader_gone(db, head_of(l));
        l = next;
    }
}

void markers_in(rib_db_t *db, rib_client_redist_table_t *t, bool after_parent, bool *waiting)
{
    bool fresh = true;  // no marker of its walk in yet
    for (int q = 2; q < RIB_DB_NUM_CHANGEQ && fresh; q++)
        fresh = !rib_dtl_is_queued(&t->complete_table.route_markers[q - 2]);
    if (fresh)
        t->walk_from_version = db->table_version;
    for (int q = 2; q < RIB_DB_NUM_CHANGEQ; q++) {
        rib_dtl_link_t *m = &t->complete_table.route_markers[q - 2];
        if (rib_dtl_is_queued(m))
            continue;
        rib_dtl_link_t *pm = after_parent && t->parent ? &t->parent->complete_table.route_markers[q - 2] : nullptr;
        if (pm && rib_dtl_is_queued(pm))
            rib_server_dtl_insert_after_item(&db->changeq[q], m, pm);
        else
            rib_server_dtl_insert_head(&db->changeq[q], m);
        marker_count(db->tableid, q)++;
        bool any = false;
        for (rib_dtl_link_t *l = m->next; l; l = l->next) {
            if (is_deleted_head(l))
                head_of(l)->redist_readers++;
            if (rib_dtl_kind(l) != 3)
                any = true;
        }
        if (any) {
            rib_client_redist_table_outsync(t, q);
            *waiting = true;
        }
    }
    // A converged table owes every new reader its converge record, also when
    // the converge marker was collected or the queues hold nothing for it:
    // the reader goes out of sync on the converge queue and is woken.
    if (rib_redist_table_converged(db) && !t->opaque_consumer) {
        rib_client_redist_table_outsync(t, RIB_DB_CONVERGE_QUEUE);
        *waiting = true;
    }
}

bool is_default_table(uint32_t tableid) { return rib_redist_hooks.welk_is_default_tableid(tableid); }

void remove_registration(rib_db_t *db, rib_client_t *c, rib_client_redist_table_t *t)
{
    rib_redist_table_release_protos(db, t);
    rib_redist_full_table_remove(db, t);
    rib_client_redist_remove_table(c->redist, t);
    if (c->redist->num_tables == 0)
        rib_client_redist_free(&c->redist);
}

const char *text(const char *s) { return s ? s : ""; }

bool is_fundle(const rib_client_t *c) { return strncmp(c->proc_name, "fundle", 6) == 0; }

void protoid_marker_out(rib_db_t *db, rib_client_redist_table_t *t)
{
    if (rib_dtl_is_queued(&t->protoid_marker))
        rib_server_dtl_remove_middle(&db->protoidq, &t->protoid_marker);
    if (t->flags & RIB_CLIENT_REDIST_TBL_SEND_PROTO_IDS)
        rib_client_tinfo_set_protoid_insync(t);
    t->flags &= ~RIB_CLIENT_REDIST_TBL_SEND_PROTO_IDS;
}

}  // namespace

// Option 0x80: the registration reads the table's protocols from the head
// of its protocol queue on.
bool rib_redist_proto_ids_marker_set(rib_db_t *db, rib_client_redist_table_t *t)
{
    if (rib_dtl_is_queued(&t->protoid_marker))
        return false;
    t->flags |= RIB_CLIENT_REDIST_TBL_SEND_PROTO_IDS;
    rib_server_dtl_insert_head(&db->protoidq, &t->protoid_marker);
    for (rib_dtl_link_t *l = t->protoid_marker.next; l; l = l->next)
        if (rib_dtl_kind(l) == RIB_DTL_PROTOID) {
            rib_client_tinfo_set_protoid_outsync(t);
            return true;
        }
    return false;
}

void rib_redist_table_release_protos(rib_db_t *db, rib_client_redist_table_t *t)
{
    rib_redist_table_auto_proto_reg_clear(db, t);
    while (t->protos) {
        rib_client_redist_table_proto_t *rp = t->protos;
        uint16_t pid = rp->protoid;
        if (db)
            rib_redist_proto_marker_out(db, rp);
        rib_client_redist_table_proto_remove(t, pid);
        // A protocol only this registration held goes with it.
        rib_proto_t *p = nullptr;
        if (db && rib_proto_lookup(&db->protos, pid, &p) == 0 && p->num_clients == 0 && p->num_redist_clients == 0)
            rib_server_check_and_delete_proto(db, p);
    }
}

void rib_redist_full_table_remove(rib_db_t *db, rib_client_redist_table_t *t)
{
    if (t->children)
        rib_server_redist_reset_parent_marker(db, t);
    rib_redist_child_leave(db, t);
    if (db) {
        if (t->opaque_registered)
            rib_opaque_db_remove_client(&db->opaque_db, t);
        rib_db_remove_client(db, t);
    }
}

void rib_redist_proto_added(rib_db_t *db, rib_proto_s *proto)
{
    if (rib_dtl_is_queued(&proto->link)) {
        // An instance withdrawn and not yet collected comes back: its
        // readers see it added again.
        if (proto->flags & RIB_PROTO_FLAG_WITHDRAWN) {
            rib_notify_clients_and_update_db_protoid_list(db, proto, RIB_PROTO_UPDATE_ADD);
            rib_redist_auto_reg_proto_added(db);
        }
        return;
    }
    rib_notify_list_clients(&db->protoidq);
    rib_server_dtl_insert_tail(&db->protoidq, &proto->link);
    rib_redist_auto_reg_proto_added(db);
}

int rib_db_add_client(rib_db_t *db, rib_client_redist_table_t *t)
{
    bool waiting = false;
    markers_in(db, t, false, &waiting);
    return waiting ? 1 : 0;
}

int rib_db_add_client_from_parent(rib_db_t *db, rib_client_redist_table_t *t, int from_parent)
{
    bool waiting = false;
    markers_in(db, t, from_parent != 0, &waiting);
    return waiting ? 1 : 0;
}

void rib_db_client_markers_to_parent(rib_db_t *db, rib_client_redist_table_t *t)
{
    for (int q = 2; q < RIB_DB_NUM_CHANGEQ; q++) {
        rib_dtl_link_t *m = &t->complete_table.route_markers[q - 2];
        rib_dtl_link_t *pm = t->parent ? &t->parent->complete_table.route_markers[q - 2] : nullptr;
        if (!rib_dtl_is_queued(m) || !pm || !rib_dtl_is_queued(pm) || m->next == pm)
            continue;
        // Counted at the new place before the old one lets go, so no head
        // is freed that this reader still reaches.
        for (rib_dtl_link_t *l = pm->next; l; l = l->next)
            if (is_deleted_head(l))
                head_of(l)->redist_readers++;
        readers_gone_after(db, m);
        rib_server_dtl_remove_middle(&db->changeq[q], m);
        if (pm->prev)
            rib_server_dtl_insert_after_item(&db->changeq[q], m, pm->prev);
        else
            rib_server_dtl_insert_head(&db->changeq[q], m);
        rib_client_redist_table_insync(t, q);
    }
}

void rib_db_remove_client(rib_db_t *db, rib_client_redist_table_t *t)
{
    rib_redist_proto_markers_out(db, t);
    protoid_marker_out(db, t);
    for (int q = 2; q < RIB_DB_NUM_CHANGEQ; q++) {
        rib_dtl_link_t *m = &t->complete_table.route_markers[q - 2];
        if (!rib_dtl_is_queued(m))
            continue;
        readers_gone_after(db, m);
        rib_server_dtl_remove_middle(&db->changeq[q], m);
        uint32_t &n = marker_count(db->tableid, q);
        if (n)
            n--;
        rib_client_redist_table_insync(t, q);
    }
}

namespace {
void links_off(rib_dtl_queue_t *q, std::initializer_list<uint16_t> kinds)
{
    for (rib_dtl_link_t *l = q->head; l;) {
        rib_dtl_link_t *next = l->next;
        if (std::find(kinds.begin(), kinds.end(), rib_dtl_kind(l)) != kinds.end())
            rib_server_dtl_remove_middle(q, l);
        l = next;
    }
}
}  // namespace

// Only the links are touched: a marker is all a queue knows of its reader.
void rib_redist_table_gone(rib_db_t *db)
{
    links_off(&db->protoidq, {15, 26});  // protocol-id and automatic-registration markers
    for (int q = 2; q < RIB_DB_NUM_CHANGEQ; q++)
        links_off(&db->changeq[q], {RIB_DTL_ROUTE_MARKER});
    for (rib_index_td i = rib_array_get_first(&db->protos); i != RIB_INDEX_NONE;
         i = rib_array_get_next(&db->protos, i)) {
        auto *proto = static_cast<rib_proto_t *>(rib_array_get(&db->protos, i));
        for (rib_dtl_link_t *l = proto ? proto->changeq.head : nullptr; l;) {
            rib_dtl_link_t *next = l->next;
            if (rib_dtl_kind(l) == RIB_DTL_PROTO_MARKER)
                rib_proto_remove_client(proto, l);
            l = next;
        }
    }
    if (db->opaque_db.lock) {
        rib_pthread_rwlock_wrlock(db->opaque_db.lock, "rib_redist_table_gone");
        for (rib_dtl_queue_t &q : db->opaque_db.changeq)
            links_off(&q, {RIB_DTL_OPAQUE_MARKER});
        rib_pthread_rwlock_unlock(db->opaque_db.lock, "rib_redist_table_gone");
    }
    std::lock_guard<std::mutex> g(g_count_mu);
    g_markers.erase(db->tableid);
}

void rib_redist_marker_move(rib_db_t *db, rib_dtl_link_t *marker, rib_dtl_link_t *before)
{
    // Taken off with its table: in a table of the same id made since, it
    // would be a reader the deleted heads do not count.
    if (!rib_dtl_is_queued(marker))
        return;
    if (rib_dtl_kind(marker) == 3 && marker->next != before) {
        // Children read up to this marker: what it passes is theirs now.
        auto *t = reinterpret_cast<rib_client_redist_table_t *>(
            reinterpret_cast<uint8_t *>(marker - (marker->index - 2)) -
            offsetof(rib_client_redist_table_t, complete_table.route_markers));
        if (t->children)
            rib_server_redist_mark_child_outsync(t, marker->index);
    }
    rib_dtl_queue_t *q = &db->changeq[marker->index];
    rib_dtl_link_t *l = marker->next;
    rib_server_dtl_remove_middle(q, marker);
    while (l && l != before) {
        rib_dtl_link_t *next = l->next;
        if (is_deleted_head(l))
            reader_gone(db, head_of(l));
        l = next;
    }
    if (before && before->prev)
        rib_server_dtl_insert_after_item(q, marker, before->prev);
    else if (before)
        rib_server_dtl_insert_head(q, marker);
    else
        rib_server_dtl_insert_tail(q, marker);
}

bool rib_redist_keep_deleted_head(rib_db_t *db, rib_route_head_t *h)
{
    uint8_t cls = rib_dtl_is_queued(&h->link) ? h->link.index : h->redist_prio;
    if (cls >= RIB_DB_NUM_CHANGEQ)
        cls = RIB_DB_NUM_CHANGEQ - 1;
    uint32_t readers = marker_count(db->tableid, cls);
    if (readers == 0)
        return false;
    // The delete is a change like any other: to the tail, readers woken.
    if (rib_dtl_is_queued(&h->link))
        rib_server_dtl_remove_middle(&db->changeq[h->link.index % RIB_DB_NUM_CHANGEQ], &h->link);
    h->link.index = cls;
    rib_notify_list_clients(&db->changeq[cls]);
    rib_server_dtl_insert_tail(&db->changeq[cls], &h->link);
    h->version = ++db->table_version;
    h->change_count++;
    h->flags |= RIB_HEAD_FLAG_REDIST_DELETED;
    h->redist_readers = readers;
    return true;
}

bool rib_redist_table_has_readers(rib_db_t *db)
{
    for (rib_dtl_link_t *l = db->protoidq.head; l; l = l->next)
        if (rib_dtl_kind(l) == 15)
            return true;
    std::lock_guard<std::mutex> g(g_count_mu);
    auto it = g_markers.find(db->tableid);
    if (it == g_markers.end())
        return false;
    for (uint32_t n : it->second)
        if (n)
            return true;
    g_markers.erase(it);
    return false;
}

bool rib_redist_table_converged(rib_db_t *db)
{
    return db->initial_converge || !db->startup_timer || !rib_timer_running(db->startup_timer);
}

int rib_redist_startup_wake_full_table(rib_client_t *c, void *arg)
{
    uint32_t tableid = *static_cast<uint32_t *>(arg);
    rib_pthread_mutex_lock(c->mutex, "rib_redist_startup_wake_full_table");
    rib_client_redist_table_t *t = c->redist ? rib_redist_tinfo_find(c->redist, tableid) : nullptr;
    rib_dtl_link_t *m = t ? &t->complete_table.route_markers[RIB_DB_CONVERGE_QUEUE - 2] : nullptr;
    if (t && !t->protos && !(t->flags & RIB_REDIST_TBL_CONVERGE_SENT) && rib_dtl_is_queued(m)) {
        rib_client_redist_table_outsync(t, RIB_DB_CONVERGE_QUEUE);
        rib_notify_client(c, 1, RIB_DBG_STR_REDIST_LIST);
    }
    rib_pthread_mutex_unlock(c->mutex, "rib_redist_startup_wake_full_table");
    return 0;
}

namespace {
// An update group's internal client: no channel, and a group.
bool fib_walker(rib_client_id_t id)
{
    rib_client_t *c;
    if (rib_client_lookup(id, 0, &c, "rib_redist_register") != 0)
        return false;
    bool ug = c->ug != nullptr && c->clinfo == 0;
    rib_client_release(c, "rib_redist_register");
    return ug;
}
}  // namespace

uint16_t rib_redist_register(rib_client_id_t id, uint32_t tableid, const char *proto, const char *inst,
                             uint16_t mode, rib_client_id_t parent, int from_parent, uint32_t opts,
                             uint64_t reg_flags, zumet *status)
{
    proto = text(proto);
    inst = text(inst);
    // Update mode 3 is the FIB walk of update groups' own clients.
    if (mode == RIB_UPD_FIB && !fib_walker(id)) {
        *status = RIB_ERR_UNKNOWN_CMD;
        return RIB_PROTOID_FAILED16;
    }
    if (mode != RIB_UPD_ROUTE && mode != RIB_UPD_ROUTE2 && mode != RIB_UPD_OPAQUES_CONSUMER && mode != RIB_UPD_FIB) {
        *status = RIB_ERR_INVALID_ARG;
        return RIB_PROTOID_FAILED16;
    }
    if (tableid == 0) {
        *status = RIB_ERR_TABLE_NOT_FOUND;
        return RIB_PROTOID_FAILED16;
    }
    uint16_t stored = mode == RIB_UPD_OPAQUES_CONSUMER ? RIB_UPD_ROUTE2 : mode;
    bool full = !proto[0] && mode != RIB_UPD_OPAQUES_CONSUMER;
    uint32_t opaque_types = proto[0] ? 0 : rib_redist_register_flags_convert(reg_flags);
    rib_client_t *c, *pc = nullptr;
    if (parent == 0xFFFF) {
        if ((*status = rib_client_lookup(id, 1, &c, "rib_redist_register")) != 0)
            return RIB_PROTOID_FAILED16;
    } else if (parent == id || !rib_client_id_valid(parent) ||
               rib_client_pair_lookup(id, 1, &c, parent, 0, &pc, "rib_redist_register") != 0) {
        *status = 22;
        return RIB_PROTOID_FAILED16;
    }
    auto release_clients = [&] {
        if (pc)
            rib_client_pair_release(c, pc, "rib_redist_register");
        else
            rib_client_release(c, "rib_redist_register");
    };
    rib_db_t *db;
    if ((*status = rib_db_create_db_fwd_ref_wrlookup(tableid, &db)) != 0) {
        release_clients();
        return RIB_PROTOID_FAILED16;
    }
    bool opaque_hist = opaque_types || mode == RIB_UPD_OPAQUES_CONSUMER || strncmp(c->proc_name, "fundle", 6) == 0;
    if (!c->redist)
        rib_client_redist_alloc(c, opaque_hist);
    else if (opaque_hist)
        rib_client_redist_opaque_hist_alloc(c, 1);
    rib_pthread_mutex_lock(c->mutex, "rib_redist_register");
    rib_client_redist_table_t *t = rib_redist_tinfo_find(c->redist, tableid);
    rib_debug_line(RIB_DEBUG_REDIST,
                   "%s 0x%x Redist reg request from %s client %s (%d) parent %s (%d), dflt_table %d, opaques=%d, "
                   "full=%d, redist=%d, mode %d->%d, flags [rd=0x%04x op=0x%lx->0x%04x]%s%s %s",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), tableid, t ? "OLD" : "NEW", c->proc_name, id,
                   pc ? pc->proc_name : "", pc ? (int)parent : -1, is_default_table(tableid) ? 1 : 0,
                   mode == RIB_UPD_OPAQUES_CONSUMER ? 1 : 0, full ? 1 : 0, proto[0] ? 1 : 0, mode, stored, opts,
                   (unsigned long)reg_flags, opaque_types, proto[0] ? ", redist from " : "", proto, inst);
    uint16_t result = RIB_PROTOID_FAILED16;
    bool waiting = false;
    // The exit line's flags: the registration's, its protocol's, its opaque types.
    uint32_t exit_flags[3] = {0, 0, 0};
    *status = 0;
    // A full-table registration stays one, and no other becomes one;
    // protocols and opaques share a registration.
    if (t && full != (!t->opaque_consumer && !(t->flags & RIB_REDIST_TBL_PROTOS))) {
        *status = RIB_ERR_INVALID_ARG;
    } else {
        bool created = !t;
        if (!t)
            t = rib_client_redist_table_create(c->redist, tableid, stored, opaque_types, is_default_table(tableid), 1);
        t->update_mode = stored;
        rib_client_redist_table_proto_t *rp = nullptr;
        if (mode == RIB_UPD_OPAQUES_CONSUMER) {
            t->opaque_consumer = 1;
            t->opaque_flags |= opaque_types;
            // Markers go back to the queue heads: everything is sent anew.
            waiting = rib_opaque_db_add_client(&db->opaque_db, t);
            if (opts & RIB_REDIST_OPT_FIB_OR_OPAQUE)
                t->flags |= RIB_REDIST_TBL_FIB_OR_OPAQUE;
            result = 0;
        } else if (full) {
            if (created && pc) {
                *status = rib_redist_parent_attach(c, pc, t);
            } else if (!created && t->children) {
                RIB_ERRMSG(parent_reregister, (const char *)c->proc_name, (const char *)c->node_name,
                           (int)c->client_id, text(db->ident.vrf_name), text(db->ident.table_name),
                           db->ident.safi == 1 ? "Unicast" : db->ident.safi == 2 ? "Multicast" : "Unknown", tableid,
                           (int)t->child_refcount);
            }
            if (*status == 0) {
                if (!created) {
                    rib_db_remove_client(db, t);
                    if (strncmp(c->proc_name, "fundle", 6) == 0 || (t->flags & RIB_REDIST_TBL_FIB_OR_OPAQUE)) {
                        if (t->opaque_registered)
                            rib_opaque_db_remove_client(&db->opaque_db, t);
                        rib_client_redist_table_insync(t, 1);
                        if (t->parent)
                            rib_redist_child_give_back_levels(t);
                        t->flags &= ~RIB_REDIST_TBL_FIB_OR_OPAQUE;
                    }
                }
                waiting = rib_db_add_client_from_parent(db, t, from_parent) != 0;
                if (!created && t->children)
                    rib_redist_parent_retarget(db, t);
                if ((opts & RIB_REDIST_OPT_FIB_OR_OPAQUE) && !t->opaque_registered) {
                    waiting = rib_opaque_db_add_client(&db->opaque_db, t) || waiting;
                    t->flags |= RIB_REDIST_TBL_FIB_OR_OPAQUE;
                }
                result = RIB_PROTOID_FULL_TABLE;
            }
        } else {
            rib_protoid_td pid = rib_proto_create(&db->protos, proto, inst, tableid);
            rib_proto_t *p = nullptr;
            if (pid == RIB_PROTOID_NONE || rib_proto_lookup(&db->protos, pid, &p) != 0) {
                *status = 12;
            } else {
                // Not put on the protocol-id update list: a protocol only
                // consumers hold has no id to announce, and linked there it
                // would outlive its last consumer.
                rp = rib_client_redist_table_proto_find(t, pid);
                if (!rp)
                    rp = rib_client_redist_table_proto_create(t, pid, stored, p->priority);
                rp->mode = stored;
                t->flags |= RIB_REDIST_TBL_PROTOS;
                waiting = rib_redist_proto_marker_in(db, rp) != 0;
                result = pid;
            }
        }
        if (*status == 0)
            rib_redist_register_process_flags(c, t, rp, opts);
        if (*status == 0 && (opts & RIB_REDIST_OPT_PROTO_IDS))
            waiting = rib_redist_proto_ids_marker_set(db, t) || waiting;
        else if (*status == 0)
            protoid_marker_out(db, t);
        if (*status != 0 && created && !t->protos) {
            remove_registration(db, c, t);
            t = nullptr;
        }
        if (t) {
            exit_flags[0] = t->flags;
            exit_flags[1] = rp ? rp->flags : 0;
            exit_flags[2] = t->opaque_flags;
        }
    }
    rib_debug_line(RIB_DEBUG_REDIST,
                   "%s 0x%x Redist register exit, client %s (%d), protoid=%d, err=%d], flags 0x%04x:0x%04x:0x%04x",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), tableid, c->proc_name, id, result, *status,
                   (unsigned)exit_flags[0], (unsigned)exit_flags[1], (unsigned)exit_flags[2]);
    if (is_fundle(c))  // no update groups here: group id -1
        rib_trace(RIB_TRACE_FUNDLE, RIB_TP_REDIST_FUNDLE_REG, (uint64_t)tableid, (uint64_t)id, (uint64_t)parent,
                  (uint64_t)from_parent, (int64_t)-1);
    if (waiting)
        rib_notify_client(c, 1, k_reason_register);
    rib_pthread_mutex_unlock(c->mutex, "rib_redist_register");
    rib_db_release(db, "rib_redist_register");
    release_clients();
    return *status == 0 ? result : RIB_PROTOID_FAILED16;
}

uint16_t rib_redist_unregister(rib_client_id_t id, uint32_t tableid, const char *proto, const char *inst,
                               uint32_t opaque_flags, zumet *status)
{
    proto = text(proto);
    inst = text(inst);
    rib_client_t *c;
    if ((*status = rib_client_lookup(id, 1, &c, "rib_redist_unregister")) != 0)
        return RIB_PROTOID_FAILED16;
    if (!c->redist) {
        rib_client_release(c, "rib_redist_unregister");
        *status = k_not_registered;
        return RIB_PROTOID_FAILED16;
    }
    rib_db_t *db;
    if ((*status = rib_db_lookup(tableid, &db, 1, "rib_redist_unregister")) != 0) {
        rib_client_release(c, "rib_redist_unregister");
        return RIB_PROTOID_FAILED16;
    }
    rib_pthread_mutex_lock(c->mutex, "rib_redist_unregister");
    rib_client_redist_table_t *t = rib_redist_tinfo_find(c->redist, tableid);
    uint16_t result = RIB_PROTOID_FAILED16;
    if (!t) {
        *status = k_not_registered;
    } else if (opaque_flags) {
        if (t->opaque_consumer) {
            t->opaque_consumer = 0;
            if (t->opaque_registered)
                rib_opaque_db_remove_client(&db->opaque_db, t);
            t->flags &= ~RIB_REDIST_TBL_FIB_OR_OPAQUE;
            result = RIB_PROTOID_FULL_TABLE;
            if (!t->protos && !rib_dtl_is_queued(&t->complete_table.route_markers[0]))
                remove_registration(db, c, t);
        } else {
            *status = k_not_registered;
        }
    } else if (proto[0]) {
        rib_protoid_td pid = rib_proto_find_index(&db->protos, proto, inst);
        if (pid == RIB_PROTOID_NONE || !rib_client_redist_table_proto_find(t, pid)) {
            *status = k_not_registered;
        } else {
            rib_redist_proto_marker_out(db, rib_client_redist_table_proto_find(t, pid));
            rib_client_redist_table_proto_remove(t, pid);
            result = pid;
            // An opaque consumer keeps its registration.
            if (!t->protos && t->opaque_consumer)
                t->flags &= ~RIB_REDIST_TBL_PROTOS;
            else if (!t->protos)
                remove_registration(db, c, t);
            // A protocol only this registration held goes with it.
            rib_proto_t *p = nullptr;
            if (rib_proto_lookup(&db->protos, pid, &p) == 0 && p->num_clients == 0 && p->num_redist_clients == 0)
                rib_server_check_and_delete_proto(db, p);
        }
    } else {
        remove_registration(db, c, t);
        result = RIB_PROTOID_FULL_TABLE;
    }
    if (is_fundle(c))
        rib_trace(RIB_TRACE_FUNDLE, RIB_TP_REDIST_FUNDLE_UNREG, (uint64_t)tableid, (uint64_t)id, (int64_t)-1,
                  (uint64_t)0, (int64_t)-1);
    rib_pthread_mutex_unlock(c->mutex, "rib_redist_unregister");
    rib_db_release(db, "rib_redist_unregister");
    rib_client_release(c, "rib_redist_unregister");
    return result;
}

void rib_redist_unregister_all(rib_client_t *c)
{
    if (is_fundle(c) && c->redist)
        rib_trace(RIB_TRACE_FUNDLE, RIB_TP_REDIST_FUNDLE_CLOSE, (uint64_t)c->client_id, (int64_t)-1);
    // The SRv6 registration goes too: while it stands the record is kept,
    // and a client holding a record is never collected.
    rib_pthread_mutex_lock(c->mutex, "rib_redist_unregister_all");
    c->srv6_redist_reg = 0;
    rib_pthread_mutex_unlock(c->mutex, "rib_redist_unregister_all");
    while (c->redist) {
        rib_client_redist_table_t *t = nullptr;
        for (auto &q : c->redist->redist_table_list)
            if (q.head) {
                t = reinterpret_cast<rib_client_redist_table_t *>(reinterpret_cast<uint8_t *>(q.head) -
                                                                  offsetof(rib_client_redist_table_t, link));
                break;
            }
        if (!t) {
            rib_client_redist_free(&c->redist);
            break;
        }
        rib_db_t *db = nullptr;
        if (rib_db_lookup(t->tableid, &db, 1, "rib_redist_unregister_all") != 0) {
            RIB_ERRMSG(err_redist_info_clear, "Redist table does not exist, cleaning up", t->tableid,
                       (const char *)c->proc_name, (const char *)c->node_name, c->client_id);
            db = nullptr;
        }
        rib_pthread_mutex_lock(c->mutex, "rib_redist_unregister_all");
        remove_registration(db, c, t);
        rib_pthread_mutex_unlock(c->mutex, "rib_redist_unregister_all");
        if (db)
            rib_db_release(db, "rib_redist_unregister_all");
    }
}

zumet rib_server_redist_reset(rib_client_id_t id, uint32_t tableid)
{
    rib_client_t *c;
    if (rib_client_lookup(id, 1, &c, "rib_server_redist_reset") != 0)
        return k_not_registered;
    if (!c->redist) {
        rib_client_release(c, "rib_server_redist_reset");
        return k_not_registered;
    }
    // The registrations to resend, gathered first: the walk takes table locks.
    std::vector<uint32_t> ids;
    rib_pthread_mutex_lock(c->mutex, "rib_server_redist_reset");
    for (auto &q : c->redist->redist_table_list)
        for (rib_dtl_link_t *l = q.head; l; l = l->next) {
            auto *t = reinterpret_cast<rib_client_redist_table_t *>(reinterpret_cast<uint8_t *>(l) -
                                                                    offsetof(rib_client_redist_table_t, link));
            if (tableid == 0 || t->tableid == tableid)
                ids.push_back(t->tableid);
        }
    rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_reset");
    bool any = false;
    for (uint32_t tid : ids) {
        rib_db_t *db;
        if (rib_db_lookup(tid, &db, 1, "rib_server_redist_reset") != 0)
            continue;
        rib_pthread_mutex_lock(c->mutex, "rib_server_redist_reset");
        rib_client_redist_table_t *t = c->redist ? rib_redist_tinfo_find(c->redist, tid) : nullptr;
        if (t && rib_dtl_is_queued(&t->complete_table.route_markers[0])) {
            rib_db_remove_client(db, t);
            rib_db_add_client_from_parent(db, t, 1);
            if (t->children)
                rib_redist_parent_retarget(db, t);
            t->flags &= ~RIB_REDIST_TBL_CONVERGE_SENT;
            any = true;
        }
        // Opaque readers start again from the heads of their type queues.
        if (t && t->opaque_registered) {
            rib_opaque_db_add_client(&db->opaque_db, t);
            any = true;
        }
        rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_reset");
        rib_db_release(db, "rib_server_redist_reset");
    }
    if (any) {
        rib_pthread_mutex_lock(c->mutex, "rib_server_redist_reset");
        rib_notify_client(c, 1, k_reason_reset);
        rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_reset");
    }
    rib_client_release(c, "rib_server_redist_reset");
    return any ? 0 : RIB_ERR_TABLE_NOT_FOUND;
}

void rib_redist_register_process_flags(rib_client_t *c, rib_client_redist_table_t *t,
                                       rib_client_redist_table_proto_t *rp, uint32_t opts)
{
    if (opts & RIB_REDIST_OPT_CONVERGE_AGAIN)
        t->flags &= ~RIB_REDIST_TBL_CONVERGE_SENT;
    if (rp)
        rp->flags = (rp->flags & ~RIB_REDIST_PROTO_COPY_BITS) | (opts & RIB_REDIST_PROTO_COPY_BITS);
    else if (!(t->flags & RIB_REDIST_TBL_PROTOS) && !t->opaque_consumer)
        rib_redist_pack_flags_apply(c->proc_name, opts, &t->flags);
}

void rib_redist_register_rcmd_enable(rib_client_id_t id, uint32_t tableid, const char *proto, const char *inst,
                                     zumet *status)
{
    proto = text(proto);
    inst = text(inst);
    rib_client_t *c;
    if (rib_client_lookup(id, 1, &c, "rib_redist_register_rcmd_enable") != 0) {
        *status = RIB_ERR_BAD_CLIENT;
        return;
    }
    if (!c->redist) {
        rib_client_release(c, "rib_redist_register_rcmd_enable");
        *status = RIB_ERR_BAD_CLIENT;
        return;
    }
    rib_db_t *db;
    if (rib_db_lookup(tableid, &db, 0, "rib_redist_register_rcmd_enable") != 0) {
        rib_client_release(c, "rib_redist_register_rcmd_enable");
        *status = RIB_ERR_TABLE_NOT_FOUND;
        return;
    }
    rib_pthread_mutex_lock(c->mutex, "rib_redist_register_rcmd_enable");
    rib_client_redist_table_t *t = rib_redist_tinfo_find(c->redist, tableid);
    *status = 0;
    if (!t) {
        *status = RIB_ERR_TABLE_NOT_FOUND;
    } else if (proto[0]) {
        rib_protoid_td pid = rib_proto_find_index(&db->protos, proto, inst);
        rib_client_redist_table_proto_t *p =
            pid == RIB_PROTOID_NONE ? nullptr : rib_client_redist_table_proto_find(t, pid);
        if (!p) {
            *status = RIB_ERR_PROTO_NOT_FOUND;
        } else {
            p->flags |= RIB_REDIST_OPT_RCMD;
            rib_debug_line(RIB_DEBUG_REDIST, "%s:%s Client %s (%d) has registered for rcmd marker\n",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), "rib_redist_register_rcmd_enable", c->proc_name,
                           c->client_id);
        }
    } else {
        for (auto *p = t->protos; p; p = p->next)
            p->flags |= RIB_REDIST_OPT_RCMD;
        rib_debug_line(RIB_DEBUG_REDIST, "%s:%s Client %s (%d) has registered for all rcmd markers\n",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), "rib_redist_register_rcmd_enable", c->proc_name,
                       c->client_id);
    }
    rib_pthread_mutex_unlock(c->mutex, "rib_redist_register_rcmd_enable");
    rib_db_release(db, "rib_redist_register_rcmd_enable");
    rib_client_release(c, "rib_redist_register_rcmd_enable");
}

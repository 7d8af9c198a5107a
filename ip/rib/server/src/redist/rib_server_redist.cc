// The fetch: one update per request, built from what the client is owed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "rib_clear.h"
#include "rib_debug.h"
#include "rib_queue.h"
#include "rib_db_converge.h"
#include "rib_gc.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_path.h"
#include "rib_proto.h"
#include "rib_redist_auto_reg.h"
#include "rib_redist_history.h"
#include "rib_redist_links.h"
#include "rib_queue.h"
#include "rib_redist_marker.h"
#include "rib_redist_parent.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_server_redist.h"
#include "rib_server_grid_enc.h"
#include "rib_server_redist_fib.h"
#include "rib_server_redist_nh.h"
#include "rib_redist_nhid.h"
#include "rib_table_event.h"
#include "rib_timer.h"
#include "rib_util.h"
#include "rib_wire.h"
#include "tarnel/rib_tlv.h"

namespace {
// The status with which a packer says that its entry does not fit in the rest of the buffer. The
// walks below stop on it and leave that entry owed to the next fetch.
constexpr zumet k_no_room = 0x42D29200u;
// Bytes hidden from the entry packers in pack_redist, so a walk that fills the buffer still leaves
// space for the notifications written after it.
constexpr int64_t k_converge_reserve = 32;

// start stays null until something claims the buffer; the fetch relies on that to tell an empty
// result from an update that has a header but no entries.
struct update {
    uint8_t *start;   // the update header
    uint32_t length;  // host order while packing
    uint16_t flags;
};

// Writes nothing to buf. The caller must take RIB_UPDATE_HDR_LEN off its own bytes-left count, or
// the length no longer matches the space used when the fetch asserts it.
void header_begin(update *u, uint8_t *buf)
{
    u->start = buf;
    u->length = RIB_UPDATE_HDR_LEN;
    u->flags = 0;
}

// Steps back from the embedded link to the registration holding it, so it is valid only for links
// taken from a client's redist_table_list.
rib_client_redist_table_t *table_of(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_client_redist_table_t *>(reinterpret_cast<uint8_t *>(l) -
                                                         offsetof(rib_client_redist_table_t, link));
}

// Valid only for a link of kind RIB_DTL_PROUTE. The table's queue also carries markers and other
// elements, so the kind has to be tested first.
rib_route_head_t *redist_head_of(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_route_head_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(rib_route_head_t, link));
}

// The client's most urgent out-of-sync registration and its class
// (client mutex held).
rib_client_redist_table_t *pick(rib_client_t *cl, rib_client_redist_t *r, int *cls)
{
    // The count decides here, not the lists. The checks in this branch catch the two drifting
    // apart, either way round: a table left on an out-of-sync list, or an owing one on the in-sync
    // list.
    if (r->num_tables_outsync == 0) {
        // The lists and the count must agree: a registration on an
        // out-of-sync list would never be served again.
        for (int c = 0; c < RIB_REDIST_LEVELS; c++)
            if (r->redist_table_list[c].head) {
                char text[128];
                snprintf(text, sizeof text, "client %d insync error. outsync=%d num_table=%d nh=%d", cl->client_id,
                         (int)r->num_tables_outsync, (int)r->num_tables, rib_client_nh_updates_pending(cl) ? 1 : 0);
                RIB_ERRMSG(generic_error, "rib_server_pack_redist_updates", text);
                RIB_ASSERT_MSG(false, "client insync error");
            }
        for (rib_dtl_link_t *l = r->redist_table_list[RIB_REDIST_LIST_INSYNC].head; l; l = l->next)
            RIB_ASSERT_MSG(rib_client_redist_table_is_insync(table_of(l)), "rib_client_redist_table_is_insync(tinfo)");
        rib_debug_line(RIB_DEBUG_REDIST, "%s client %s (%d)] [%s] prio=%d", rib_debug_pre(RIB_DEBUG_REDIST, nullptr),
                       cl->proc_name, cl->client_id, "TINFO: No tables (exit)", RIB_REDIST_LIST_INSYNC);
        return nullptr;
    }
    // Lists are scanned from level 0 upwards, so a table on a lower list wins over those on higher
    // ones; within a list the order is that of the queue.
    for (int c = 0; c < RIB_REDIST_LEVELS; c++)
        for (rib_dtl_link_t *l = r->redist_table_list[c].head; l; l = l->next) {
            rib_client_redist_table_t *t = table_of(l);
            // The mask has one bit per owed class and the lowest bit is served first: 0x0c
            // (classes 2 and 3) gives class 2. The test for zero is also needed because
            // __builtin_ctz is undefined for 0.
            if (t->priority_outsync) {
                *cls = __builtin_ctz(t->priority_outsync);
                return t;
            }
        }
    return nullptr;
}

// The registration's sync state at a step of the packing (debug "redist").
void pack_redist_updates_trace(const rib_client_t *c, const rib_client_redist_table_t *t, int cls, const char *what)
{
    // Leaves before the list scan below, so a fetch with debugging off pays only for this test.
    if (!rib_debug_on(RIB_DEBUG_REDIST))
        return;
    const rib_client_redist_t *r = c->redist;
    int highest = RIB_REDIST_LIST_INSYNC;
    // Stops at the first level that has a table. With all of them empty, highest keeps the in-sync
    // list's number, which is how the line shows that nothing is owed.
    for (int l = 0; r && l < RIB_REDIST_LEVELS && highest == RIB_REDIST_LIST_INSYNC; l++)
        if (r->redist_table_list[l].head)
            highest = l;
    rib_debug_line(RIB_DEBUG_REDIST,
                   "%s [0x%08x] client %s (%d) [%s] [prio=%d=0x%04x], rinfo insync=%d [%d=0x%04x::0x%04x=>op insync=%d], tinfo outsync prio=%d [0x%04x], rinfo tbls outsync=%d, highest=%d",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), t->tableid, c->proc_name, c->client_id, what, cls,
                   1u << cls, r && r->num_tables_outsync == 0, (int)t->num_proto_redist_outsync, t->flags,
                   t->opaque_insync_mask, t->opaque_insync_mask == RIB_REDIST_OPAQUE_ALL,
                   rib_client_tinfo_get_highest_outsync(t), t->priority_outsync, r ? (int)r->num_tables_outsync : 0,
                   highest);
}

// What a registration sends of a head: the active route, or a withdrawal
// when the head is gone or its best route is of a protocol it does not
// read.
int route_of(rib_client_redist_table_t *t, rib_route_head_t *h, const rib_route_proto_t **r)
{
    *r = nullptr;
    // *r is still null on this return. The table walk then has no route to take a protocol from
    // and must name it through protoid.
    if (!h->routes || (h->flags & RIB_HEAD_FLAG_REDIST_DELETED))
        return RIB_NOTF_DELETED;
    *r = rib_server_redist_table_walk_route(t, h);
    // *r is already set here, so this withdrawal does carry a route. The filter looks at the
    // protocol of the head's first route, even when the walk route picked above is another one.
    if ((t->flags & RIB_REDIST_TBL_PROTOS) && !rib_client_redist_table_proto_find(t, h->routes->protoid))
        return RIB_NOTF_DELETED;
    return RIB_NOTF_ACTIVE;
}

// Table walk at class cls from the client's marker. Table write-locked,
// client mutex held.
}  // namespace

// pos and left move together as entries are written. The result gives the number of entries packed
// and whether the walk ended for lack of space. A walk can also end early without no_room, when a
// child registration catches up with its parent.
table_walk_out rib_server_redist_pack_table(rib_client_t *c, rib_db_t *db, rib_client_redist_table_t *t, int cls, uint8_t **pos,
                          int64_t *left)
{
    // Only classes from 2 up have a route marker: class 2 uses route_markers[0], class 3 uses
    // route_markers[1]. A lower class would index before the array, so the caller tests cls >= 2
    // first.
    rib_dtl_link_t *marker = &t->complete_table.route_markers[cls - 2];
    table_walk_out o{0, false};
    // The first link that was not consumed. Null after the loop means the walk reached the tail,
    // and that alone clears the class.
    rib_dtl_link_t *stop = nullptr;
    uint64_t now = rib_get_timestamp();
    // What stands before the marker has been read by this client at this class; the walk only
    // looks at what follows it.
    for (rib_dtl_link_t *l = marker->next; l; l = l->next) {
        uint16_t kind = rib_dtl_kind(l);
        if (kind == RIB_DTL_CONVERGE_MARKER || kind == RIB_DTL_RCMD_MARKER)
            rib_server_gc_db_schedule(db);  // collected once every reader passed it
        // Only the RCMD marker is finished here. A converge marker goes on down to
        // rib_server_redist_pack_link like the other non-route links.
        if (kind == RIB_DTL_RCMD_MARKER) {
            o.packed += rib_server_redist_rcmd_marker_step(t, l, pos, left);
            continue;
        }
        if (kind == RIB_DTL_NHID) {
            int n = rib_server_redist_nhid_step(c, db, t->tableid, (uint32_t)cls, l, pos, left);
            // A negative count means that the entry did not fit. It must not be added to packed,
            // which is unsigned.
            if (n < 0) {
                stop = l;
                o.no_room = true;
                break;
            }
            o.packed += (uint32_t)n;
            continue;
        }
        if (kind == RIB_DTL_ROUTE_MARKER) {
            // Without this stop a child could send routes its parent has not yet read. no_room
            // stays false, so the class remains owed although the buffer still has space.
            if (t->parent && rib_server_redist_child_reached_parent(t, cls, l)) {
                stop = l;  // a child reads no further than its parent has
                break;
            }
            continue;  // other clients' markers
        }
        if (kind != RIB_DTL_PROUTE) {
            // NHID entries, SRv6 and IID elements have their packers;
            // feedback cookies and SRv6 changes are for update groups.
            rib_redist_link_step st = rib_server_redist_pack_link(db, l, t, pos, left);
            // Statuses other than no room let the walk pass the link, but only RIB_LINK_PACKED
            // adds to the count.
            if (st == RIB_LINK_NO_ROOM) {
                stop = l;
                o.no_room = true;
                break;
            }
            o.packed += st == RIB_LINK_PACKED;
            continue;
        }
        rib_route_head_t *h = redist_head_of(l);
        const rib_route_proto_t *r;
        int notf = route_of(t, h, &r);
        // The route packer lowers *left but gets the position by value. The bytes written are
        // therefore the difference: 500 before and 440 after moves *pos on by 60.
        int64_t before = *left;
        rib_route_hist_stats_t hs{0, 0, 0};
        // Names the counter inside hs that the packer fills through a.stats, so its value is
        // meaningful only after the pack call.
        uint32_t &paths = hs.paths_packed;
        rib_redist_route_args a{};
        a.r = r;
        a.h = h;
        a.db = db;
        a.tableid = t->tableid;
        a.notf = notf;
        a.pack_flags = t->flags & RIB_REDIST_TBL_PACK_FLAGS;
        a.route_opts = RIB_ROUTE_OPT_MVPN;  // routes of a table walk
        a.stats = &hs;
        if (!r) {
            // A withdrawal names the protocol the prefix came from: the
            // head's first route, or the last one it lost.
            a.protoid = h->routes ? h->routes->protoid : h->value;
            a.protoid_set = true;
        }
        zumet rc = rib_server_redist_pack_route_args(c, t->update_mode, &a, *pos, left);
        // This route becomes the stop, so the next fetch starts with it again.
        if (rc == k_no_room) {
            stop = l;
            o.no_room = true;
            break;
        }
        // A status of 0 with *left unchanged means that nothing was written for this route: it is
        // not counted, gets no history entry, and the walk goes on.
        if (rc == 0 && before != *left) {
            *pos += before - *left;
            o.packed++;
            // With a protocol list the update is charged to the entry of the route's protocol. The
            // registration's own counters are the fallback when there is no list, no route or no
            // matching entry.
            rib_stats_redist_t *st = &t->stats;
            if (t->protos && h->routes)
                if (auto *p = rib_client_redist_table_proto_find(t, h->routes->protoid))
                    st = &p->stats;
            // A withdrawal is counted with 0 paths, whatever the packer left in the path counter.
            rib_stats_redist_route_update(st, notf == RIB_NOTF_DELETED ? 0 : paths, 0);
            rib_redist_hist_counts hc{(uint16_t)paths, 0, 0, notf == RIB_NOTF_DELETED};
            rib_server_client_history_add_route(c->redist, r ? r->protoid : a.protoid, h, r, &hc, t->tableid,
                                                t->update_mode, now, false, false, 0);
        }
    }
    // Also taken when a child meets its parent at the very first link. The class stays out of
    // sync, so the table is picked again by a later fetch.
    if (stop && stop == marker->next)
        return o;  // nothing fitted: the marker stays
    // The next walk begins at marker->next, so the marker has to stand directly before stop, or at
    // the tail when stop is null. Entries packed now would otherwise be sent twice, or unsent ones
    // skipped.
    rib_redist_marker_move(db, marker, stop);
    // Clearing the class after an early stop would lose the rest of the queue for this client,
    // since pick only looks at classes whose bit is set.
    if (!stop) {
        rib_client_redist_table_insync(t, cls);
        if (c->flags & RIB_CLIENT_FLAG_GRID) {
            // The standby has everything of this queue: its later changes
            // go to it one by one.
            rib_debug_line(RIB_DEBUG_REDIST, "%s Marking standby as caught up for queue %u",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), (unsigned)cls);
            db->grid_standby_outsync[cls] = 1;
        }
    }
    return o;
}

// The table's protocols after the client's protocol-id marker.
uint32_t rib_server_redist_pack_protoids(rib_client_t *c, rib_db_t *db, rib_client_redist_table_t *t, uint8_t **pos, int64_t *left)
{
    // Same scheme as the route walk, on the table's protocol queue: the marker splits what the
    // client has read from what it is owed.
    rib_dtl_link_t *marker = &t->protoid_marker;
    uint32_t packed = 0;
    rib_dtl_link_t *stop = nullptr;
    const char *pre = rib_debug_pre(RIB_DEBUG_REDIST, nullptr);
    const int64_t start = *left;
    for (rib_dtl_link_t *l = marker->next; l; l = l->next) {
        // The queue also holds the protocol-id markers of clients; casting one of those to a
        // protocol would read the wrong memory.
        if (rib_dtl_kind(l) != RIB_DTL_PROTOID)
            continue;
        auto *proto = reinterpret_cast<rib_proto_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(rib_proto_t, link));
        int64_t before = *left;
        // As with routes, the position goes in by value and is advanced below by the drop in
        // *left.
        zumet rc = rib_server_redist_pack_protoid(c, t->tableid, proto, *pos, left);
        if (rc == k_no_room) {
            stop = l;
            break;
        }
        if (rc == 0) {
            *pos += before - *left;
            packed++;
            rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x For client (%d) %s packed proto %s (%s)", pre, t->tableid,
                           c->client_id, c->proc_name, proto->name, proto->instance);
        }
    }
    // No protocol was written and the marker is already right. Returning here also keeps the class
    // owed.
    if (stop && stop == marker->next) {
        rib_debug_line(RIB_DEBUG_REDIST, "%s No proto data to pack, reset header for client %s(%d)", pre, c->proc_name,
                       c->client_id);
        return packed;
    }
    // The marker is unlinked first so that stop->prev is a real neighbour. For the queue A,
    // marker, B, C with C as stop, removal leaves A, B, C, and inserting after B gives A, B,
    // marker, C: the next walk starts at C.
    rib_server_dtl_remove_middle(&db->protoidq, marker);
    if (stop && stop->prev)
        rib_server_dtl_insert_after_item(&db->protoidq, marker, stop->prev);
    else if (stop)
        rib_server_dtl_insert_head(&db->protoidq, marker);
    else
        rib_server_dtl_insert_tail(&db->protoidq, marker);
    if (!stop) {
        rib_client_tinfo_set_protoid_insync(t);
        // Still owed after the walk reached the tail: the reader would wait
        // for protocol ids nothing sends.
        constexpr uint32_t owed = RIB_CLIENT_REDIST_TBL_SEND_PROTO_IDS | RIB_CLIENT_REDIST_TBL_PROTO_IDS_OWED;
        // Both bits have to be set for the error: a registration that does not ask for protocol
        // ids, or is no longer owed any, passes quietly.
        if ((t->flags & owed) == owed)
            RIB_ERRMSG(generic_error, "rib_server_redist_pack_protoids",
                       "Exiting even when there is data to read for client");
    }
    rib_debug_line(RIB_DEBUG_REDIST,
                   "%s 0x%x: client (%d) RIB protoid pack successful. buffer bytes used %d, left %d, protoids are %s",
                   pre, t->tableid, c->client_id, (int)(start - *left), (int)*left, stop ? "outsync" : "insync");
    return packed;
}

namespace {
// What a packed table reports to the wrapper. cls is the class first picked, even if another is
// packed after the locks are retaken; converged is set only once the table-converged notification
// was written.
struct redist_out {
    uint32_t tableid;
    int cls;
    bool converged;
};

// Redistribution data of one table (step h of the fetch). Client held,
// mutex not held. Returns true when an update was written.
bool pack_redist(rib_client_t *c, update *u, uint8_t *buf, int64_t *left, redist_out *o)
{
    rib_redist_child_fetch_check(c);
    rib_pthread_mutex_lock(c->mutex, "rib_server_pack_redist_updates");
    int cls = 0;
    rib_client_redist_table_t *t = c->redist ? pick(c, c->redist, &cls) : nullptr;
    // Only the table id is carried past the unlock. The registration may go away while the mutex
    // is free, so t must not be used again until it has been looked up anew.
    uint32_t tableid = t ? t->tableid : 0;
    rib_pthread_mutex_unlock(c->mutex, "rib_server_pack_redist_updates");
    if (!t)
        return false;
    o->tableid = tableid;
    o->cls = cls;
    rib_db_t *db;
    // The table lock is taken before the client mutex, which is why the mutex was dropped after
    // the pick. Taking them the other way round risks a deadlock with a thread that holds the
    // table and wants the client. The walks need the table locked because they move markers in its
    // queues.
    zumet rc = rib_db_lookup(tableid, &db, 1, "rib_server_pack_redist_updates");
    rib_pthread_mutex_lock(c->mutex, "rib_server_pack_redist_updates");
    // The registration may have changed while the mutex was dropped.
    t = c->redist ? rib_redist_tinfo_find(c->redist, tableid) : nullptr;
    // Two cases meet here: the registration went away, or the table did. The table is released
    // only if the lookup succeeded, and nothing has been written to the buffer yet.
    if (!t || rc != 0) {
        if (t)
            rib_client_redist_table_insync(t, cls);  // a table that is gone owes nothing
        rib_pthread_mutex_unlock(c->mutex, "rib_server_pack_redist_updates");
        if (rc == 0)
            rib_db_release(db, "rib_server_pack_redist_updates");
        return false;
    }
    // The picked class may have been cleared meanwhile, so the most urgent one still owed takes
    // its place. With an empty mask cls keeps its value and the tests of the mask below keep the
    // route walks from running.
    if (!(t->priority_outsync & (1u << cls)))
        cls = t->priority_outsync ? __builtin_ctz(t->priority_outsync) : cls;
    header_begin(u, buf);
    // The space before the header and the reserve come off; the check at the end measures the
    // update against it.
    const int64_t bytes = *left;
    *left -= RIB_UPDATE_HDR_LEN;
    uint8_t *pos = buf + RIB_UPDATE_HDR_LEN;
    *left -= k_converge_reserve;
    uint32_t packed = 0;
    bool no_room = false;
    bool stopped = false;
    pack_redist_updates_trace(c, t, cls, "TINFO: redist ready");
    // Both flags are needed: the registration wants automatic registration, and some is still
    // owed. The work is only recorded here because the table lock and the mutex are held;
    // rib_server_notify processes the list after it has dropped its locks.
    if ((t->protos || t->opaque_consumer) &&
        (t->flags & (RIB_CLIENT_REDIST_TBL_AUTO_PROTO_REG | RIB_CLIENT_REDIST_TBL_AUTO_REG_OWED)) ==
            (RIB_CLIENT_REDIST_TBL_AUTO_PROTO_REG | RIB_CLIENT_REDIST_TBL_AUTO_REG_OWED)) {
        // New subscriber protocols are registered first (after this fetch).
        if (rib_redist_auto_proto_reg_record(db, t, 0) != 0)
            RIB_ERRMSG(generic_error, "rib_server_pack_redist_updates", "automatic registrations not recorded");
        // Recording can change what the table owes, so the mask is read again. If nothing is left,
        // the pass ends with neither entries nor convergence notifications.
        stopped = t->priority_outsync == 0;
        if (!(t->priority_outsync & (1u << cls)))
            cls = t->priority_outsync ? __builtin_ctz(t->priority_outsync) : cls;
    }
    if (t->update_mode == RIB_UPD_FIB) {
        // Update groups' FIB walk comes with FIB download; registration
        // refuses the mode, so such a registration owes nothing here.
        RIB_ERRMSG(generic_error, "rib_server_pack_redist_updates", "update mode 3 (FIB walk) is not served");
        // Clearing all levels takes the table off the out-of-sync lists; otherwise pick would
        // return it at once on the next fetch and the client would never reach end of data.
        for (int k = 0; k < RIB_REDIST_LEVELS; k++)
            rib_client_redist_table_insync(t, k);
        stopped = true;
    } else if (stopped)
        ;
    else if (t->protos && cls >= 2 && (t->priority_outsync & (1u << cls))) {
        // A protocol list is read from the protocols' own queues.
        packed = rib_server_redist_pack_protos(db, c, t, &pos, left, &no_room);
        // Only a pass in which everything fitted may clear the later classes; after no_room they
        // stay owed and the next fetch goes on.
        if (!no_room)
            for (int k = 3; k < RIB_REDIST_LEVELS; k++)
                rib_client_redist_table_insync(t, k);
    } else if (cls >= 2 && (t->priority_outsync & (1u << cls))) {
        table_walk_out w = rib_server_redist_pack_table(c, db, t, cls, &pos, left);
        packed = w.packed;
        // A walk that was not stopped reached the tail and cleared the class.
        RIB_ASSERT_MSG(w.no_room || w.packed || t->parent || !(t->priority_outsync & (1u << cls)), "buffer_full");
        pack_redist_updates_trace(c, t, cls, "TINFO: packed table");
    } else if (cls == 0 && (t->flags & RIB_CLIENT_REDIST_TBL_SEND_PROTO_IDS)) {
        packed = rib_server_redist_pack_protoids(c, db, t, &pos, left);
        pack_redist_updates_trace(c, t, cls, "TINFO: protoids packed");
    } else if (cls == 1 && t->opaque_registered) {
        packed = rib_server_redist_opaques_updates(db, c, t, &pos, left);
        pack_redist_updates_trace(c, t, cls, "TINFO: opaques packed");
    } else if (t->priority_outsync & (1u << cls))
        rib_client_redist_table_insync(t, cls);
    *left += k_converge_reserve;
    // The reserve is back in *left by now: the notifications may use it, and the length check
    // below would be 32 bytes off without it. They are considered only when this pass left no
    // class owed.
    if (!stopped && t->priority_outsync == 0 && t->update_mode != RIB_UPD_FIB) {
        uint8_t hdr[4] = {};  // the length is taken from the position at the end
        // This notification is not limited to one: it goes out whenever the registration has
        // nothing more owed and the table is converged. Only the one further down is kept to a
        // single time by a flag.
        if (rib_redist_table_converged(db)) {
            if (rib_server_redist_pack_notification(&pos, hdr, left, tableid, RIB_UPD_CONVERGE) == 0) {
                u->flags |= RIB_UPDATE_FLAG_TABLE_CONVERGED;
                o->converged = true;
                rib_debug_line(RIB_DEBUG_REDIST, "%s client %s (%d) table 0x%x: Redist Table Converged",
                               rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id, tableid);
            }
        }
        // Not while the table is in start-up, nor while a redistributed
        // protocol still owes its first update.
        bool complete = rib_redist_table_converged(db) && (!t->protos || rib_server_redist_protos_complete(db, c, t));
        // The packing call stands last so that nothing is written unless the other conditions
        // hold. The flag is set only after it succeeded, so a notification that did not fit is
        // tried again on a later pass.
        if (!(t->flags & RIB_REDIST_TBL_CONVERGE_SENT) && complete &&
            rib_server_redist_pack_notification(&pos, hdr, left, tableid, RIB_UPD_REDIST_CONVERGE) == 0) {
            t->flags |= RIB_REDIST_TBL_CONVERGE_SENT;
            rib_debug_line(RIB_DEBUG_REDIST, "%s client %s (%d) table 0x%x: All redist routes sent",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id, tableid);
        }
    }
    u->length = (uint32_t)(pos - buf);
    t->entries_packed += packed;
    pack_redist_updates_trace(c, t, cls, t->priority_outsync ? "TINFO: prio outsync" : "TINFO: exit packing");
    // Compares two separate counts, the position and the space left: with 1000 bytes at the start
    // and 700 left, pos must be 300 past buf. A packer that moves only one of them is caught here.
    RIB_ASSERT_MSG((int64_t)u->length <= bytes && (int64_t)u->length == bytes - *left,
                   "header->length <= (uint32_t)bytes");
    rib_debug_line(RIB_DEBUG_REDIST, "%s Packed %u entries for client %s (%d) table 0x%x class %d, insync=%d",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), packed, c->proc_name, c->client_id, tableid, cls,
                   t->priority_outsync == 0);
    pack_redist_updates_trace(c, t, cls, "TINFO:         Exit");
    rib_pthread_mutex_unlock(c->mutex, "rib_server_pack_redist_updates");
    rib_db_release(db, "rib_server_pack_redist_updates");
    // True even with no entries packed: the header has been claimed and the caller must send it,
    // with any convergence notification it carries.
    return true;
}

// Called with the client mutex held. End of data stops the wake-ups, so an item still waiting in
// one of these places would sit unread until some later change woke the client.
bool client_in_sync(const rib_client_t *c)
{
    return (!c->redist || c->redist->num_tables_outsync == 0) && !rib_client_nh_updates_pending(c) &&
           !c->feedback_cookie_q.head && !c->fib_ug_notify_q.head &&
           c->pending_clear_count == 0 && rib_grid_collection_queue_empty(c) &&
           !rib_client_srv6_updates_pending(c);
}

// End of data ends the notification cycle: the next change wakes the
// client anew, and the watchdog no longer re-sends the wake-up. A wake
// still on its timer (the client read before it went) goes too: the next
// change's wake would take a second reference on the one timer.
void end_notification_cycle(rib_client_t *c)
{
    c->notify_state &= ~(RIB_CLIENT_WAKE_PENDING | RIB_CLIENT_WAKE_NONCRITICAL | RIB_CLIENT_WAKE_WATCHDOG);
    // A pending wake holds a reference on the client. It is dropped only when the stop really
    // caught a running timer; otherwise the reference is not this function's to give back.
    if (rib_timer_stop_if_running(c->wake_timer))
        rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
}
// The wrapper over the walk; u receives the update header.
int64_t wrapper(rib_client_t *c, update *u, uint8_t *buf, int budget, int64_t capacity, int64_t bytes_left,
                uint32_t *tableid, int *prio, bool *eod_needed, bool *data_packed)
{
    *data_packed = false;
    // Nothing is packed and u is left alone, so the caller sees a null start and the space
    // unchanged.
    if (budget < 0)
        return bytes_left;
    int64_t left = bytes_left;
    int tables = 0;
    const char *reason = "";
    // The body leaves through one of its breaks in the first pass, so at most one table goes into
    // an update. budget matters only through its sign, tested above.
    for (;;) {
        redist_out o{0, 0, false};
        bool packed = pack_redist(c, u, buf, &left, &o);
        if (packed) {
            tables++;
            *data_packed = true;
            *tableid = o.tableid;
            *prio = o.cls;
        }
        RIB_ASSERT_MSG(left >= 0, "invalid buffer packing");
        rib_server_client_read_trace(c, o.tableid, o.converged, packed ? RIB_FETCH_KIND_REDIST : RIB_FETCH_KIND_UNKNOWN,
                                     (int)(capacity - left));
        if (o.converged)
            rib_debug_line(RIB_DEBUG_REDIST, "%s Client %s (%d), buffer version %d, num tables %d, table 0x%x CONVERGED",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id, 0, tables,
                           o.tableid);
        if (*eod_needed) {
            reason = "End of data needed";
            break;
        }
        if (!packed) {
            reason = "No data found";
            break;
        }
        // Only update groups (not served here) fill a buffer with tables.
        reason = "Non-FIB client";
        break;
    }
    (void)budget;
    rib_debug_line(RIB_DEBUG_REDIST,
                   "%s Quitting redist wrapper for client %s (%d), buffer version %d, num tables %d, bytesleft %d, "
                   "length %d, reason: \"%s\"",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id, 0, tables, (int)left,
                   (int)(bytes_left - left), reason);
    // The new space left, not a length: the caller gets the bytes used by subtracting it from what
    // it passed in.
    return left;
}
}  // namespace

bool rib_client_nh_updates_pending(const rib_client_t *c)
{
    return c->nh_update_critical_queue.head || c->nh_update_noncritical_queue.head || c->nh_converge_updates.head;
}

const rib_route_proto_t *rib_server_redist_table_walk_route(const rib_client_redist_table_t *t, rib_route_head_t *h)
{
    rib_route_proto_t *first = h->routes;
    // The normal answer, null for a head without routes. The search below is for a best route
    // whose paths are PIC paths throughout: with 3 paths and 2 of them PIC the first route is
    // still returned, with 2 of 2 the search starts.
    if (!first || (t->flags & 0x40u) || !first->pl || !first->pic_count || first->pic_count < first->pl->count)
        return first;
    // Only PIC paths are left on the best route: the route that just lost
    // its paths is what the consumer had, until the new one is resolved.
    char pfx[80];
    rib_debug_line(RIB_DEBUG_REDIST, "%s Redisting an active route with only PIC path, protoid %d, prefix %s\n",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), first->protoid,
                   rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx));
    for (rib_route_proto_t *r = first->next; r; r = r->next)
        if (!rib_route_proto_has_paths(r) && (r->priv_flags & RIB_PROUTE_PRIV_OLD_ACTIVE)) {
            // Taking the mark clears it, so this route stands in once. A later call no longer
            // finds it and falls through to the first route. The function thus changes the head's
            // routes although the registration is const.
            r->priv_flags &= ~RIB_PROUTE_PRIV_OLD_ACTIVE;
            rib_debug_line(RIB_DEBUG_REDIST,
                           "%s Found old active proute, redist the old active proute with protoid %d instead",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), r->protoid);
            return r;
        }
    rib_debug_line(RIB_DEBUG_REDIST, "%s Warning! Failed to find the old active proute, redisting the proute with PIC path only", rib_debug_pre(RIB_DEBUG_REDIST, nullptr));
    return first;
}

int64_t rib_server_pack_redist_updates_wrapper(rib_client_t *c, uint8_t *buf, int budget, int64_t capacity,
                                               int64_t bytes_left, uint32_t *tableid, int *prio, bool *eod_needed,
                                               bool *data_packed, bool *caught_parent, uint32_t *fib_entries,
                                               zumet *err)
{
    *err = 0;
    *caught_parent = false;
    *fib_entries = 0;
    // Two output forms part here. An update group's client returns from inside this branch, with
    // no update header written by this function; the code after it serves the other clients and
    // writes one.
    if (c->ug) {
        // An update group's client: the FIB walk into an encoder buffer.
        // The producer's header names one table, so a buffer holds one:
        // the walk of a table ends the buffer whatever the budget.
        *data_packed = false;
        *eod_needed = true;
        if (budget < 0)
            return bytes_left;
        // Shared by the calls for different groups, hence atomic. The first buffer gets version 1,
        // and the number is used only in the debug lines below.
        static std::atomic<uint32_t> buffer_version{0};
        const uint32_t version = ++buffer_version;
        rib_fib_pack_out o{};
        int64_t left = rib_server_redist_pack_fib(c, buf, bytes_left, &o);
        const int tables = o.data_packed ? 1 : 0;
        *tableid = o.tableid;
        *prio = o.prio;
        *data_packed = o.data_packed;
        *caught_parent = o.caught_parent;
        *fib_entries = o.entries;
        *eod_needed = !o.more;
        RIB_ASSERT_MSG(left >= 0, "invalid buffer packing");
        const int64_t used = bytes_left - left;
        rib_server_client_read_trace(c, o.tableid, o.converged,
                                     o.data_packed ? RIB_FETCH_KIND_REDIST : RIB_FETCH_KIND_UNKNOWN, (int)used);
        // The lines below are all this pass has left: their text is made
        // only for a line, not once a buffer.
        if (!rib_debug_on(RIB_DEBUG_REDIST))
            return left;
        if (o.converged)
            rib_debug_line(RIB_DEBUG_REDIST, "%s Client %s (%d), buffer version %d, num tables %d, table 0x%x CONVERGED",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id, (int)version, tables,
                           o.tableid);
        // The first matching reason wins. When the walk has no more to give, the line says end of
        // data, even if no entry was packed.
        const char *reason = *eod_needed     ? "End of data needed"
                             : !o.data_packed ? "No data found"
                             : o.caught_parent ? "FIB global caught parent flag set"
                             : o.out_of_space  ? "Encountered insufficent space to encode"
                                               : "";
        rib_debug_line(RIB_DEBUG_REDIST,
                       "%s Quitting redist wrapper for client %s (%d), buffer version %d, num tables %d, bytesleft %d, "
                       "length %d, reason: \"%s\"",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id, (int)version, tables,
                       (int)bytes_left, (int)used, reason);
        return left;
    }
    update u{nullptr, 0, 0};
    int64_t left = wrapper(c, &u, buf, budget, capacity, bytes_left, tableid, prio, eod_needed, data_packed);
    // start is null when no table was packed; the buffer is then left as it was and the caller
    // sees data_packed false.
    if (u.start) {
        // Host order until the fetch's end turns it around.
        rib_update_header h{u.length, u.flags, 0};
        memcpy(u.start, &h, sizeof h);
    }
    return left;
}

// Called with the client mutex held, as it takes entries off the client's queue. It returns bytes,
// header included, and not the number of notices. 0 means that neither buf nor *left was changed.
uint32_t rib_server_pack_fib_ug_notices(rib_client_t *c, uint8_t *buf, int64_t *left)
{
    // Counts in a local copy, so that the caller's space stays whole for the next packer if no
    // notice fits.
    int64_t l = *left - RIB_UPDATE_HDR_LEN;
    if (l < 0)
        return 0;
    uint8_t *pos = buf + RIB_UPDATE_HDR_LEN;
    uint32_t n = 0;
    while (rib_dtl_link_t *link = c->fib_ug_notify_q.head) {
        auto *e = reinterpret_cast<rib_client_fib_ug_updates_t *>(link);
        // The record header takes 16 bytes, the fixed fields 16 and the nodes 4 apiece; the last
        // 16 are for the opening and the closing TLV stamp. A notice with 3 nodes needs 60 bytes.
        uint16_t need = (uint16_t)(48 + 4 * e->num_nodes);
        // The notice stays at the head of the queue and those behind it wait too, so the client
        // gets them in order. client_in_sync sees the queue and holds back end of data.
        if (l < need)
            break;
        rib_update_record_header_v1_put(pos, 0, 15, 0, need);
        uint8_t *p = pos + 16;
        uint64_t room = (uint64_t)need - 16;
        // The stamp moves p past what it writes, so the fields below start at the TLV's payload,
        // whose length covers four 32-bit fields and the node list.
        rib_tlv_stamp(35, (uint16_t)(16 + 4 * e->num_nodes), &p, &room);
        put32(p, e->kind);
        put32(p + 4, e->default_group);
        put32(p + 8, e->value);
        put32(p + 12, e->num_nodes);
        for (uint32_t i = 0; i < e->num_nodes; i++)
            put32(p + 16 + 4 * i, e->nodes[i]);
        p += 16 + 4 * e->num_nodes;
        rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &p, &room);
        rib_debug_line(RIB_DEBUG_REDIST, "%s   * Packed FIB UG update (type %d, %s) with %d nodes to client %s, bytes %d",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), (int)e->kind,
                       e->kind == 3 ? " - " : e->default_group ? "default UG" : "VPN UG", (int)e->num_nodes,
                       c->proc_name, (int)need);
        pos += need;
        l -= need;
        n++;
        rib_stats_fib_ug_update(&c->stats, e->num_nodes);
        // The queue owns the notices. Once written, the entry is unlinked and then freed, in that
        // order, because the loop reads the queue's head again.
        rib_server_dtl_remove_middle(&c->fib_ug_notify_q, link);
        free(e);
    }
    if (!n)
        return 0;
    // l had the header taken off at the start, so the difference covers it too: two notices of 60
    // bytes give the header length plus 120.
    uint32_t len = (uint32_t)(*left - l);
    rib_update_header h{len, 0, 0};
    memcpy(buf, &h, sizeof h);
    rib_debug_line(RIB_DEBUG_REDIST, "%s Packed %d FIB UG updates to client %s, bytes packed %d",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), (int)n, c->proc_name, (int)len);
    *left = l;
    return len;
}

// One fetch of a client. A disconnect goes first; otherwise the packers are tried in a fixed order
// until one writes something, with redistribution last. Flags are then added under the mutex and
// the header is written at the very end. Returns the bytes used, 0 with *err set on failure, or 0
// with no error when there is nothing to send.
uint32_t rib_server_notify(uint16_t client_id, uint8_t *buf, uint32_t size, uint32_t hdr_size, zumet *err)
{
    *err = 0;
    rib_client_t *c;
    // The lookup leaves the client held, which keeps it valid while the mutex is dropped and
    // retaken below. The returns after this point must release it.
    zumet rc = rib_client_lookup(client_id, 0, &c, "rib_server_notify");
    if (rc != 0) {
        *err = rc;
        return 0;
    }
    // Compares 6 characters, so names that merely begin this way match too. Such a client has its
    // own buffer limit, gets no end-of-data flag and receives its header as a plain struct.
    bool fundle = strncmp(c->proc_name, "fundle", 6) == 0;
    // Others are held to their registered buffer size: with size 8000 and buffer_size 4000 they
    // get 4000. A fundle client gets 8000 here, then at most the default size.
    uint32_t cap = size < c->buffer_size || fundle ? size : c->buffer_size;
    if (fundle && cap > RIB_CLIENT_BUF_DEFAULT)
        cap = RIB_CLIENT_BUF_DEFAULT;
    // Signed on purpose: a buffer of 10 bytes with hdr_size 16 gives -6, which the test below
    // refuses, where an unsigned result would look like a huge buffer.
    int64_t capacity = (int64_t)cap - hdr_size;
    if (capacity < (int64_t)RIB_UPDATE_HDR_LEN) {
        rib_client_release(c, "rib_server_notify");
        *err = RIB_ERR_INVALID_ARG;
        return 0;
    }
    int64_t left = capacity;
    update u{nullptr, 0, 0};
    bool eod_needed = true;  // a notice that did not fit keeps the client reading
    uint32_t kind = RIB_FETCH_KIND_UNKNOWN;
    rib_pthread_mutex_lock(c->mutex, "rib_server_notify");
    // The notice is only a header with a flag. Clearing the client's flag under the same lock
    // makes one fetch carry it, and no other data is packed in that fetch.
    if (c->flags & RIB_CLIENT_FLAG_DISCONNECT) {
        header_begin(&u, buf);
        u.flags = RIB_UPDATE_FLAG_DISCONNECT;
        left -= RIB_UPDATE_HDR_LEN;
        c->flags &= ~RIB_CLIENT_FLAG_DISCONNECT;
        kind = RIB_FETCH_KIND_DISCONNECT;
        rib_pthread_mutex_unlock(c->mutex, "rib_server_notify");
    } else {
        // The mutex is dropped because the steps below differ in their locking: the clear and FIB
        // UG packers are called with it held, while pack_redist takes it itself and would deadlock
        // on a mutex already held.
        rib_pthread_mutex_unlock(c->mutex, "rib_server_notify");
        // The first kind that packs anything fills this update. SRv6
        // updates have no producer in this server: their queue stays empty.
        uint32_t packed = rib_server_pack_table_event_updates(c, buf, &left, &eod_needed);
        if (packed)
            kind = RIB_FETCH_KIND_TABLE_EVENT;
        if (!packed) {
            // packed is a length in bytes, header included, for the packers tried here. It becomes
            // u.length below and has to match the space they took from left.
            rib_pthread_mutex_lock(c->mutex, "rib_server_notify");
            packed = rib_server_pack_clear_updates(c, buf, &left, &eod_needed);
            rib_pthread_mutex_unlock(c->mutex, "rib_server_notify");
            if (packed)
                kind = RIB_FETCH_KIND_CLEAR;
        }
        if (!packed && rib_client_nh_updates_pending(c)) {
            bool any = false;
            int64_t before = left;
            // This packer returns the new space left instead of a length, so the length is worked
            // out from the difference.
            left = rib_server_pack_nh_updates(c, buf, left, &any);
            if (any) {
                packed = (uint32_t)(before - left);
                kind = RIB_FETCH_KIND_NH;
            }
        }
        if (!packed && c->feedback_cookie_q.head) {
            bool any = false;
            int64_t before = left;
            left = rib_server_pack_feedback_cookie_updates(c, buf, left, &any);
            if (any) {
                packed = (uint32_t)(before - left);
                kind = RIB_FETCH_KIND_COOKIES;
                // Answers that did not fit (or one that goes on): read on.
                if (c->feedback_cookie_q.head)
                    eod_needed = false;
            }
        }
        if (!packed && c->fib_ug_notify_q.head) {
            rib_pthread_mutex_lock(c->mutex, "rib_server_notify");
            packed = rib_server_pack_fib_ug_notices(c, buf, &left);
            rib_pthread_mutex_unlock(c->mutex, "rib_server_notify");
            if (packed)
                kind = RIB_FETCH_KIND_FIB_UG;
        }
        if (!packed && !rib_grid_collection_queue_empty(c)) {
            packed = rib_server_pack_grid_updates(c, buf, &left);
            if (packed)
                kind = RIB_FETCH_KIND_GRID;
        }
        if (packed) {
            // u.flags is still 0 at this point. The header at buf is written again at the end from
            // u, so flags added below reach the client without the packers knowing of them.
            u.start = buf;
            u.length = packed;
        } else {
            uint32_t tableid = 0;
            int prio = 0;
            bool data = false;
            // pack_redist may claim the buffer through u; if it does not, u.start stays null and
            // the steps below can still begin a header of their own.
            left = wrapper(c, &u, buf, 1, capacity, left, &tableid, &prio, &eod_needed, &data);
            kind = RIB_FETCH_KIND_REDIST;
        }
    }
    rib_pthread_mutex_lock(c->mutex, "rib_server_notify");
    if (c->flags & RIB_CLIENT_FLAG_STATE_SYNC_DONE) {
        // The flag needs a header to travel in. If nothing was packed one is begun here, and its
        // bytes must come off left as well or the length check fails.
        if (!u.start) {
            header_begin(&u, buf);
            left -= RIB_UPDATE_HDR_LEN;
        }
        u.flags |= RIB_UPDATE_FLAG_STATE_SYNC_DONE;
        c->flags &= ~RIB_CLIENT_FLAG_STATE_SYNC_DONE;
    }
    // The check and the end of the cycle happen under one hold of the mutex, so a change queued
    // under that mutex comes either before the check, and is seen, or after the cycle ended, and
    // wakes the client anew.
    if (eod_needed && client_in_sync(c)) {
        // A fundle client with nothing to read gets no header at all and a result of 0; its
        // notification cycle ends below all the same.
        if (!fundle) {
            if (!u.start) {
                header_begin(&u, buf);
                left -= RIB_UPDATE_HDR_LEN;
            }
            u.flags |= RIB_UPDATE_FLAG_EOD;
            rib_stats_notification_sent_eod(&c->stats);
        }
        end_notification_cycle(c);
        rib_server_client_read_eod(c);
    }
    c->last_read_ts = rib_get_timestamp();
    rib_stats_client_wakeup_update(&c->stats, 0, 0);
    rib_stats_client_read_update(&c->stats);
    rib_pthread_mutex_unlock(c->mutex, "rib_server_notify");
    RIB_ASSERT_MSG(left >= 0, "invalid buffer packing");
    // Measured from the capacity, so it does not include the hdr_size bytes taken off at the
    // start.
    uint32_t result = (uint32_t)(capacity - left);
    if (kind != RIB_FETCH_KIND_REDIST)  // the wrapper traced its own reads
        rib_server_client_read_trace(c, 0, 0, kind, (int)result);
    if (u.start) {
        // u.length was built up by the packers and result from the space left; they have to agree
        // before the header is written, since the reader finds the update's end by that length.
        RIB_ASSERT_MSG(u.length == result, "header->length <= (uint32_t)bytes");
        if (!fundle) {
            rib_update_header_put(u.start, u.length, u.flags);
        } else {
            rib_update_header h{u.length, u.flags, 0};
            memcpy(u.start, &h, sizeof h);
        }
    }
    // Automatic registrations queued meanwhile run outside every lock.
    rib_pthread_mutex_lock(c->mutex, "rib_server_notify");
    // The list is detached under the mutex, so this fetch alone owns it and registrations recorded
    // later start a new one.
    rib_redist_auto_reg_list_t *pending = c->auto_reg_pending;
    c->auto_reg_pending = nullptr;
    rib_pthread_mutex_unlock(c->mutex, "rib_server_notify");
    rib_client_release(c, "rib_server_notify");
    // The client's hold is already gone, so the processing gets the client id and not the pointer,
    // which may no longer be valid.
    if (pending)
        rib_redist_auto_proto_reg_process(client_id, pending);
    return result;
}

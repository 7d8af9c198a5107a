// Per-protocol redistribution: the client's markers on the protocols'
// change queues, the walk from them, the route filter, and the hooks by
// which route and advertisement changes reach those queues.
#include <stddef.h>
#include <string.h>

#include <atomic>

#include "rib_db_converge.h"
#include "rib_debug.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_redist_auto_reg.h"
#include "rib_redist_history.h"
#include "rib_redist_marker.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_server_redist.h"
#include "rib_timer.h"
#include "rib_util.h"

namespace {
// The one result that ends a walk early. rp_walk_proto compares each packer result with it, and
// any other value, zero or not, lets the client's marker go past the entry.
constexpr zumet k_rp_no_room = 0x42D29200u;

// Filter rows: {registration mask, unused word, route-flag mask,
// extended-flag mask, private-flag mask}.
struct rp_filter_row {
    // Tested against the registration's flags. Row 0 acts when the bit is clear, rows 1 and 2 when
    // it is set.
    uint32_t reg_mask;
    uint32_t other;
    uint32_t route_mask;
    uint16_t ext_mask;
    // Chooses between a delete and silence when row 1 or row 2 turns a route away.
    uint16_t priv_mask;
};
constexpr rp_filter_row k_rp_filter[3] = {
    {0x1000u, 0x1u, 0x0u, 0x800u, 0x100u},
    {0x2u, 0x0u, 0x2000u, 0x0u, 0x2u},
    {0x10u, 0x0u, 0x10000u, 0x0u, 0x4u},
};

// Protocol markers on any queue: the route database skips its protocol
// bookkeeping while there are none.
std::atomic<uint32_t> g_rp_markers{0};

const char *rp_pre() { return rib_debug_pre(RIB_DEBUG_REDIST, nullptr); }

// Null when the database does not know the protocol, so callers test the result before they touch
// its queue.
rib_proto_t *rp_proto(rib_db_t *db, uint16_t protoid)
{
    rib_proto_t *p = nullptr;
    rib_proto_lookup(&db->protos, protoid, &p);
    return p;
}

// A change moves to the tail of its queue; the readers whose markers sat
// at the tail (now just before it) are woken.
void rp_requeue_route(rib_db_t *db, rib_route_proto_t *r)
{
    // A null route, an unknown protocol, a protocol without readers and a route not on the queue
    // are all left alone, so callers need not check first.
    rib_proto_t *p = r ? rp_proto(db, r->protoid) : nullptr;
    if (!p || !p->num_redist_clients || !rib_dtl_is_queued(&r->link))
        return;
    // The move comes before the wake-up: the notice goes to the markers in front of the link, and
    // only at the tail does the link have the waiting readers in front of it.
    rib_proto_update_route(p, r);
    rib_notify_preceding_clients(&r->link);
}

const rib_client_redist_table_proto_t *rp_find(const rib_client_redist_table_t *t, uint16_t protoid)
{
    return rib_client_redist_table_proto_find(const_cast<rib_client_redist_table_t *>(t), protoid);
}

// Registration flags for a route that may belong to another protocol than the one being walked.
// dflt serves when the table does not read that protocol, as with a best route sent on behalf of a
// different protocol's change.
uint32_t rp_flags_of(const rib_client_redist_table_t *t, uint16_t protoid, uint32_t dflt)
{
    const rib_client_redist_table_proto_t *p = rp_find(t, protoid);
    return p ? p->flags : dflt;
}

// The head's first route carries 0x1 and its successor 0x2 (a diversion).
bool rp_diverted(const rib_route_head_t *h)
{
    return h->routes && (h->routes->route_flags & 0x1u) && h->routes->next && (h->routes->next->route_flags & 0x2u);
}

// State of one packing run, shared by the walks of all the table's protocols. The record makers
// below reach the buffer only through it.
struct rp_walk {
    rib_db_t *db;
    rib_client_t *c;
    rib_client_redist_table_t *t;
    // Set anew for each protocol before its walk; its flags and statistics are the ones used for
    // the records sent.
    rib_client_redist_table_proto_t *p;
    // Points at the caller's own cursor, as left does at its byte count, so progress is seen by
    // the caller even when the run stops for lack of room.
    uint8_t **pos;
    int64_t *left;
    // Runs on over all protocols and is not reset between them.
    uint32_t packed;
    // Taken once, so all history entries of a run carry the same time.
    uint64_t now;
};

// Packs one record and, if bytes were written, advances the cursor and does the counting. With
// protoid_none set, the protoid argument is sent in place of the route's own; 0xFFFF is what the
// advertisement paths pass for no particular protocol. A null r is allowed and makes a withdrawal.
// The packer's result goes back unchanged so that the walk can tell a full buffer.
zumet rp_send(rp_walk *w, const rib_route_proto_t *r, const rib_route_head_t *h,
              const rib_route_advertisement_t *adv, int notf, uint32_t redist_flags, bool protoid_none,
              uint16_t protoid)
{
    rib_redist_route_args a{};
    a.r = r;
    a.h = h;
    a.db = w->db;
    a.adv = adv;
    a.tableid = w->t->tableid;
    a.notf = notf;
    a.pack_flags = w->t->flags & RIB_REDIST_TBL_PACK_FLAGS;
    a.redist_flags = redist_flags;
    if (protoid_none) {
        a.protoid = protoid;
        a.protoid_set = true;
    } else if (r && (redist_flags & RIB_REDIST_OPT_SUBSCRIBER) &&
               (w->t->flags & RIB_CLIENT_REDIST_TBL_AUTO_PROTO_REG)) {
        // The consumer asked for "subscriber": it knows that id only.
        a.protoid = w->t->auto_reg_protoid;
        a.protoid_set = true;
    }
    char pfx[80];
    rib_debug_line(RIB_DEBUG_REDIST, "%s Redisting route prefix %s/%d notify = %s (%d) proto_id %d for client %s (%d)",
                   rp_pre(), rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx), h->prefix_length,
                   rib_client_route_notify_type_str(notf), notf, protoid_none ? protoid : (r ? r->protoid : 0xFFFF),
                   w->c->proc_name, w->c->client_id);
    int64_t before = *w->left;
    // The packer fills this through a.stats. paths refers into it, so it holds the packed count
    // only after the call below.
    rib_route_hist_stats_t hs{0, 0, 0};
    uint32_t &paths = hs.paths_packed;
    a.stats = &hs;
    zumet rc = rib_server_redist_pack_route_args(w->c, w->t->update_mode, &a, *w->pos, w->left);
    // Success with the byte count unchanged means no record was written, and nothing is counted.
    // Otherwise the difference is the record's size: 500 bytes left before and 380 after moves the
    // cursor on by 120.
    if (rc == 0 && before != *w->left) {
        *w->pos += before - *w->left;
        w->packed++;
        // A record without a route, or with either delete type, counts as a withdrawal and adds no
        // paths to the statistics.
        bool withdrawal = !r || notf == RIB_NOTF_DELETED || notf == RIB_NOTF_DELETED_BACKUP;
        rib_stats_redist_route_update(&w->p->stats, withdrawal ? 0 : paths, protoid_none ? 1 : 0);
        rib_redist_hist_counts hc{(uint16_t)paths, 0, 0, withdrawal};
        rib_server_client_history_add_route(w->c->redist, protoid_none ? protoid : 0xFFFF, h, r, &hc,
                                            w->t->tableid, w->t->update_mode, w->now, false, false, 0);
    }
    return rc;
}

// Type 0: a per-protocol route r of head h.
zumet rp_route(rp_walk *w, rib_route_proto_t *r)
{
    rib_route_head_t *h = r->head;
    const rib_route_proto_t *a = h->routes;
    const rib_route_advertisement_t *adv = h->adverts;
    // The changed route is the head's best, so its own registration filter decides. A suppressed
    // route returns 0 rather than an error, which lets the marker pass it.
    if (r == a) {
        int row;
        int notf = rib_server_redist_route_filter(w->p, r, &row);
        if (notf == RIB_NOTF_SUPPRESS) {
            char pfx[80];
            rib_debug_line(RIB_DEBUG_REDIST, "%s Suppressing redist of prefix %s/%d", rp_pre(),
                           rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx), h->prefix_length);
            return 0;
        }
        // The head's advertisements go along only when the route is part of a diversion, flag 0x1
        // or 0x2.
        return rp_send(w, r, h, (r->route_flags & 0x3u) ? adv : nullptr, notf, w->p->flags, false, 0);
    }
    // The changed route is the diverting one behind a first route flagged 0x1. The record
    // describes the first route a, not r, since r's change only decides whether a is still to be
    // announced.
    if (a && (a->route_flags & 0x1u) && (r->route_flags & 0x3u) == 0x2u) {
        int notf = RIB_NOTF_DELETED;
        if (rp_find(w->t, a->protoid) || (r->pl && r->pl->count))
            notf = RIB_NOTF_ACTIVE;
        else {
            // Reached when the client does not read a's protocol and r has no paths. r itself is
            // counted while it is on the head: a count of 1 leaves the delete in place, while 2
            // means another diverting route remains and the first route stays active.
            uint32_t n = 0;
            for (const rib_route_proto_t *x = h->routes; x; x = x->next)
                n += (x->route_flags & 0x2u) != 0;
            if (n > 1)
                notf = RIB_NOTF_ACTIVE;
        }
        return rp_send(w, a, h, adv, notf, rp_flags_of(w->t, a->protoid, w->p->flags), false, 0);
    }
    const rib_route_advertisement_t *wadv = nullptr;
    bool adv_only = false;
    // r is not the best route. If the client has a reason to hear of the best one, that is sent in
    // r's place; with only an advertisement as the reason, it goes out under 0xFFFF and this
    // registration's flags.
    if (a && rib_server_redist_head_wanted(w->t, a, &wadv, &adv_only)) {
        if (adv_only)
            return rp_send(w, a, h, wadv, RIB_NOTF_ACTIVE, w->p->flags, true, 0xFFFF);
        // A client whose own route lost to the best one is told backup; other clients are told
        // active.
        int notf = r->client_id == w->c->client_id ? RIB_NOTF_BACKUP : RIB_NOTF_ACTIVE;
        return rp_send(w, a, h, wadv, notf, rp_flags_of(w->t, a->protoid, w->p->flags), false, 0);
    }
    // Nothing on the head interests this client beyond r, which is no longer best, so r itself is
    // withdrawn.
    return rp_send(w, r, h, nullptr, RIB_NOTF_DELETED_BACKUP, w->p->flags, false, 0);
}

// Type 1: an advertisement v.
zumet rp_advert(rp_walk *w, rib_route_advertisement_t *v)
{
    rib_route_head_t *h = v->head;
    if (!h)
        return 0;
    // A first route without paths counts as none, so the advertisement is treated as if the prefix
    // had no route.
    const rib_route_proto_t *a = h->routes && rib_route_proto_has_paths(h->routes) ? h->routes : nullptr;
    char pfx[80];
    rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx);
    if (!v->deleted) {
        // A client is not sent its own advertisement.
        if (v->client_id == w->c->client_id)
            return 0;
        // Passing the entry loses nothing: when the head's first route changes,
        // rib_redist_proutes_after puts the head's queued advertisements at the tail again, ahead
        // of this marker.
        if (!a)
            return 0;  // nothing to advertise with until a route comes
        rib_debug_line(RIB_DEBUG_REDIST, "%s Redisting adv prefix %s/%d notify_type = 0x%x", rp_pre(), pfx,
                       h->prefix_length, RIB_NOTF_ACTIVE);
        return rp_send(w, a, h, v, RIB_NOTF_ACTIVE, w->p->flags, true, 0xFFFF);
    }
    if (!a) {
        rib_debug_line(RIB_DEBUG_REDIST, "%s Redisting adv prefix %s/%d notify_type = 0x%x", rp_pre(), pfx,
                       h->prefix_length, RIB_NOTF_DELETED);
        // With no usable route the withdrawal carries the prefix alone, under 0xFFFF.
        return rp_send(w, nullptr, h, nullptr, RIB_NOTF_DELETED, w->p->flags, true, 0xFFFF);
    }
    // The client reads the best route's protocol too, so it still has the prefix from there and a
    // delete would take away a valid route.
    if (rp_find(w->t, a->protoid)) {
        rib_debug_line(RIB_DEBUG_REDIST, "%s Skipping adv delete for prefix %s/%d", rp_pre(), pfx, h->prefix_length);
        return 0;
    }
    // rp_diverted comes first because it proves that the first route has a successor; a->next is
    // read only after that.
    bool diverted = rp_diverted(h) && (rp_find(w->t, a->protoid) || rp_find(w->t, a->next->protoid));
    if (!diverted)
        for (const rib_route_advertisement_t *x = h->adverts; x; x = x->next)
            if (!x->deleted && rp_find(w->t, x->protoid)) {
                // Another live advertisement, from a protocol this table reads, still holds the
                // prefix for the client.
                rib_debug_line(RIB_DEBUG_REDIST, "%s Skipping adv delete for prefix %s/%d", rp_pre(), pfx,
                               h->prefix_length);
                return 0;
            }
    rib_debug_line(RIB_DEBUG_REDIST, "%s Redisting adv prefix %s/%d notify_type = 0x%x", rp_pre(), pfx,
                   h->prefix_length, RIB_NOTF_DELETED);
    // The route is still there, so the delete names its protocol instead of 0xFFFF.
    return rp_send(w, a, h, nullptr, RIB_NOTF_DELETED, w->p->flags, true, a->protoid);
}

// Moves the client's marker to just before `before` (null: the tail).
void rp_marker_move(rib_proto_t *proto, rib_dtl_link_t *marker, rib_dtl_link_t *before)
{
    // The marker leaves the queue before before->prev is read, so that neighbour can never be the
    // marker itself. With M A B C and a stop at C, removal gives A B C and the marker goes in
    // after B: A B M C.
    rib_server_dtl_remove_middle(&proto->changeq, marker);
    if (before && before->prev)
        rib_server_dtl_insert_after_item(&proto->changeq, marker, before->prev);
    else if (before)
        rib_server_dtl_insert_head(&proto->changeq, marker);
    else
        rib_server_dtl_insert_tail(&proto->changeq, marker);
}

// One protocol's changes after the client's marker; false when a record
// did not fit.
bool rp_walk_proto(rp_walk *w, rib_proto_t *proto)
{
    rib_client_redist_table_proto_t *p = w->p;
    rib_debug_line(RIB_DEBUG_REDIST, "%s Redisting routes for client %s (%d),flags(%d) from proto %s %s", rp_pre(),
                   w->c->proc_name, w->c->client_id, (int)p->flags, proto->name, proto->instance);
    rib_dtl_link_t *stop = nullptr;
    bool any = false;
    // Reading starts just behind the marker, so entries already passed are not sent again. Kinds
    // without a case below send nothing but still count as passed.
    for (rib_dtl_link_t *l = p->marker.next; l; l = l->next) {
        zumet rc = 0;
        switch (rib_dtl_kind(l)) {
        case RIB_DTL_PROUTE:
            rc = rp_route(w, rib_proto_route_of_link(l));
            break;
        case RIB_DTL_ADVERT:
            rc = rp_advert(w, rib_proto_advert_of_link(l));
            break;
        case RIB_DTL_CONVERGE_MARKER:
            // This entry makes no record. Collection is scheduled because this reader may have
            // been the last one it was waiting for.
            rib_server_gc_proto_schedule(proto);
            break;
        case RIB_DTL_RCMD_MARKER:
            w->packed += rib_server_redist_proto_rcmd_marker_step(p, l, w->pos, w->left);
            rib_server_gc_proto_schedule(proto);
            break;
        default:
            break;
        }
        if (rc == k_rp_no_room) {
            // The entry that did not fit is kept as the place to resume; it is sent whole by the
            // next fetch.
            stop = l;
            break;
        }
        any = true;
    }
    if (stop) {
        // When the very first entry did not fit, the marker already stands right before it and
        // must not move.
        if (stop != p->marker.next)
            rp_marker_move(proto, &p->marker, stop);
        // The registration is not marked in sync here, so the rest stays due.
        return false;
    }
    // With nothing behind it, the marker is already at the tail.
    if (any)
        rp_marker_move(proto, &p->marker, nullptr);
    rib_client_redist_table_proto_insync(p);
    return true;
}
}  // namespace

// Decides how a route is announced to one registration. Rows are tried in order and the first that
// objects wins; *row gets its index, or 3 when none objects and the route is active. A null route
// gives a delete with row 3.
int rib_server_redist_route_filter(const rib_client_redist_table_proto_t *p, const rib_route_proto_t *r, int *row)
{
    *row = 3;
    if (!r)
        return RIB_NOTF_DELETED;
    int result = RIB_NOTF_ACTIVE;
    for (int i = 0; i < 3; i++) {
        const rp_filter_row &f = k_rp_filter[i];
        bool route_has = (r->route_flags & f.route_mask) || (r->ext_flags & f.ext_mask);
        if (i == 0) {
            // Row 0 works the other way round from the rest: a registration lacking 0x1000 gets a
            // delete for a route with extended flag 0x800.
            if (!(p->flags & f.reg_mask) && route_has) {
                *row = i;
                result = RIB_NOTF_DELETED;
                break;
            }
            continue;
        }
        // Rows 1 and 2 restrict a registration to routes bearing a flag. With registration flag
        // 0x2 and a route lacking 0x2000, row 1 answers: a delete if the route's private flag 0x2
        // is set, otherwise nothing is sent.
        if ((p->flags & f.reg_mask) && !route_has) {
            *row = i;
            result = (r->priv_flags & f.priv_mask) ? RIB_NOTF_DELETED : RIB_NOTF_SUPPRESS;
            break;
        }
    }
    char pfx[80];
    rib_debug_line(RIB_DEBUG_REDIST,
                   "%s notify_type is %s (%d) for %s/%d [FilterIdx: %d, FFLAG: 0x%X, RTF: 0x%X, RTF_EX: 0x%X, "
                   "PRIV: 0x%X]\n",
                   rp_pre(), rib_client_route_notify_type_str(result), result,
                   rib_prefix_text(r->head->prefix, r->head->prefix_length, pfx, sizeof pfx),
                   r->head->prefix_length, *row, p->flags, r->route_flags, r->ext_flags, r->priv_flags);
    return result;
}

// With three paths of which two are PIC the route is active; with three of three it is not. A
// route without a path list fails only if rib_route_proto_has_paths says so.
bool rib_route_proto_is_active(const rib_route_proto_t *r, const rib_route_head_t *h)
{
    // The head's best route, unless only PIC paths are left on it.
    return r && h && h->routes == r && rib_route_proto_has_paths(r) &&
           !(r->pl && r->pic_count && r->pic_count >= r->pl->count);
}

// Tells whether the table has a reason to hear of best route a: its protocol is read and not
// suppressed, a diverting route's protocol is read, or an advertisement comes from a protocol that
// is read. *adv and *adv_only are set on every return, so callers may read them even after false.
bool rib_server_redist_head_wanted(const rib_client_redist_table_t *t, const rib_route_proto_t *a,
                                   const rib_route_advertisement_t **adv, bool *adv_only)
{
    *adv = nullptr;
    *adv_only = false;
    if (!a)
        return false;
    const rib_route_head_t *h = a->head;
    bool wanted = false;
    const rib_client_redist_table_proto_t *pa = rp_find(t, a->protoid);
    int row;
    // Only suppression rules the route out; a filter result of delete still counts as wanted.
    if (pa && rib_server_redist_route_filter(pa, a, &row) != RIB_NOTF_SUPPRESS)
        wanted = true;
    else if (rp_diverted(h) && rp_find(t, h->routes->next->protoid))
        wanted = true;
    // Advertisements count only while a is active, since they are announced with its paths. The
    // loop runs to the end, so the last match is the one returned.
    if (rib_route_proto_is_active(a, h))
        for (const rib_route_advertisement_t *x = h->adverts; x; x = x->next)
            if (rp_find(t, x->protoid)) {
                *adv = x;
                // Set only when the advertisement is the sole reason, which makes rp_route send
                // the record without the route's protocol.
                if (!wanted)
                    *adv_only = true;
            }
    return wanted || *adv;
}

// Walks the table's protocols in list order and returns the number of records packed. Needs a
// protocol list and one of the two route update modes. *pos and *left advance in place; *no_room
// tells the caller that changes remain for another fetch.
uint32_t rib_server_redist_pack_protos(rib_db_t *db, rib_client_t *c, rib_client_redist_table_t *t, uint8_t **pos,
                                       int64_t *left, bool *no_room)
{
    RIB_ASSERT_MSG(t->protos && (t->update_mode == RIB_UPD_ROUTE || t->update_mode == RIB_UPD_ROUTE2),
                   "tinfo->proto_list");
    *no_room = false;
    rp_walk w{db, c, t, nullptr, pos, left, 0, rib_get_timestamp()};
    // The update's header is counted with the records after it.
    const int64_t bytes = *left + RIB_UPDATE_HDR_LEN;
    for (rib_client_redist_table_proto_t *p = t->protos; p; p = p->next) {
        rib_proto_t *proto = rp_proto(db, p->protoid);
        // Without the protocol or a queued marker there is nothing to read, so the registration is
        // marked in sync rather than left waiting for ever.
        if (!proto || !rib_dtl_is_queued(&p->marker)) {
            rib_client_redist_table_proto_insync(p);
            continue;
        }
        w.p = p;
        // A full buffer ends the whole run. Later protocols keep their markers and are read by a
        // later fetch.
        if (!rp_walk_proto(&w, proto)) {
            *no_room = true;
            rib_debug_line(RIB_DEBUG_REDIST,
                           "%s [OUTSYNC EVENT (0x%x] Packed %u entries for client %s (%d), redisting proto %s (%s), "
                           "link=%p, insync=%d, cnt=%d, num=%d",
                           rp_pre(), t->priority_outsync, w.packed, c->proc_name, c->client_id, proto->name,
                           proto->instance, (void *)p->marker.next, p->insync, (int)proto->changeq.count,
                           (int)t->num_proto_redist_outsync);
            break;
        }
        rib_debug_line(RIB_DEBUG_REDIST,
                       "%s Packed %u entries for client %s (%d), redisting proto %s %s, link=%p, insync=%d "
                       "(header->length=%d <- bytes(%d) - bytesleft=%d)",
                       rp_pre(), w.packed, c->proc_name, c->client_id, proto->name, proto->instance,
                       (void *)p->marker.next, p->insync, (int)(bytes - *left), (int)bytes, (int)*left);
    }
    return w.packed;
}

// The first protocol in list order that has no clients, or has clients still out of sync, settles
// the answer: true for the former, false for the latter. Unknown protocols are passed over, and
// true is returned when none settles it.
bool rib_server_redist_protos_complete(rib_db_t *db, rib_client_t *c, const rib_client_redist_table_t *t)
{
    for (const rib_client_redist_table_proto_t *p = t->protos; p; p = p->next) {
        rib_proto_t *proto = rp_proto(db, p->protoid);
        if (!proto)
            continue;
        if (proto->num_clients == 0) {
            rib_debug_line(RIB_DEBUG_REDIST,
                           "%s Client \"%s\" (%s) redisting protocol \"%s %s\" has no proto clients returning TRUE",
                           rp_pre(), c->proc_name, c->node_name, proto->name, proto->instance);
            return true;
        }
        if (proto->num_client_protos_outsync > 0) {
            rib_debug_line(RIB_DEBUG_REDIST,
                           "%s Client \"%s\" (%s) redisting protocol \"%s %s\" has not finished updates returning "
                           "FALSE",
                           rp_pre(), c->proc_name, c->node_name, proto->name, proto->instance);
            return false;
        }
    }
    return true;
}

// Puts the registration's marker on its protocol's queue and returns what rib_proto_add_client
// reports as waiting, or 0 for an unknown protocol.
int rib_redist_proto_marker_in(rib_db_t *db, rib_client_redist_table_proto_t *p)
{
    rib_proto_t *proto = rp_proto(db, p->protoid);
    if (!proto)
        return 0;
    // A marker already queued is taken off first and not counted again, so registering twice
    // restarts the read but keeps g_rp_markers equal to the markers really queued.
    if (rib_dtl_is_queued(&p->marker))
        rib_proto_remove_client(proto, &p->marker);
    else
        g_rp_markers++;
    // A new reader starts from the head: everything the protocol holds.
    int waiting = rib_proto_add_client(proto, rib_redist_table_converged(db), &p->marker);
    // Only a reader with something to fetch is put out of sync.
    if (waiting)
        rib_client_redist_table_proto_outsync(p);
    return waiting;
}

// Does nothing for a null registration or an unqueued marker, so a repeated call cannot lower
// g_rp_markers twice.
void rib_redist_proto_marker_out(rib_db_t *db, rib_client_redist_table_proto_t *p)
{
    if (!p || !rib_dtl_is_queued(&p->marker))
        return;
    rib_proto_t *proto = rp_proto(db, p->protoid);
    RIB_ASSERT_MSG(proto, "protocol of a queued marker");
    rib_proto_remove_client(proto, &p->marker);
    g_rp_markers--;
    // What only this reader held back may go now.
    rib_server_gc_proto_schedule(proto);
}

// Only the markers leave their queues; the registrations stay on the table's list.
void rib_redist_proto_markers_out(rib_db_t *db, rib_client_redist_table_t *t)
{
    for (rib_client_redist_table_proto_t *p = t->protos; p; p = p->next)
        rib_redist_proto_marker_out(db, p);
}

// Gives the head's first route as it stands before a change, to be handed to
// rib_redist_proutes_after as old_first. Null when no markers exist, when the prefix has no head,
// or when the head has no routes.
rib_route_proto_t *rib_redist_proutes_before(rib_db_t *db, const uint8_t *prefix, uint8_t len)
{
    if (g_rp_markers.load() == 0)
        return nullptr;
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix, len);
    return h ? h->routes : nullptr;
}

// Queues what a change to r means for readers. old_first is dereferenced here when it differs from
// r and from the present first route, so it must still exist.
void rib_redist_proutes_after(rib_db_t *db, rib_route_proto_t *r, rib_route_proto_t *old_first)
{
    if (g_rp_markers.load() == 0 || !r)
        return;
    // r is queued even if the best route stayed the same, because its own content may have
    // changed.
    rp_requeue_route(db, r);
    rib_route_head_t *h = r->head;
    if (h->routes == old_first)
        return;
    // Suppose A was first and r = B takes its place: B was queued above, A is queued here so that
    // its readers learn it lost, and the check after this one skips B.
    if (old_first && old_first != r && rib_route_proto_has_paths(old_first))
        rp_requeue_route(db, old_first);
    if (h->routes && h->routes != r && rib_route_proto_has_paths(h->routes))
        rp_requeue_route(db, h->routes);
    // Advertisements are announced with the first route's paths, so a new first route makes them
    // due again.
    rib_server_update_advertisements(db, h);
}

// True means the withdrawn route stays linked for its readers and must not be freed by the caller.
// False means no reader needs it through this queue.
bool rib_redist_proute_keep_deleted(rib_db_t *db, rib_proto_s *proto, rib_route_head_t *h, rib_route_proto_t *r)
{
    (void)db;
    if (g_rp_markers.load() == 0 || !proto->num_redist_clients || !rib_dtl_is_queued(&r->link))
        return false;
    // Sorted behind the routes that still have paths; the protocol's
    // collection frees it once every reader has passed it.
    rib_route_head_update_proto(h, r);
    // At the tail the route lies behind every marker on the queue, so even readers that had
    // already passed it meet the withdrawal.
    rib_proto_update_route(proto, r);
    rib_notify_preceding_clients(&r->link);
    rib_server_gc_proto_schedule(proto);
    return true;
}

// Must run while r is still the head's first route; otherwise the test below returns and the
// successor is not announced.
void rib_redist_first_proute_leaving(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r)
{
    if (g_rp_markers.load() == 0 || h->routes != r)
        return;
    // A withdrawn route behind it has told its readers already.
    if (r->next && rib_route_proto_has_paths(r->next))
        rp_requeue_route(db, r->next);
    // Runs even without a usable successor, so that readers of the advertisements look at the
    // prefix again.
    rib_server_update_advertisements(db, h);
}

void rib_redist_proto_update_complete(rib_proto_s *proto)
{
    if (g_rp_markers.load() == 0 || !proto->num_redist_clients)
        return;
    // The converge marker goes in behind the changes already queued, so a reader meets it only
    // after them.
    rib_proto_inject_converge_marker(proto);
    rib_server_gc_proto_schedule(proto);
}

// Both new and changed advertisements end in a wake-up; an unqueued one has to be added first,
// since only a queued link can be moved.
void rib_redist_advert_changed(rib_db_t *db, rib_route_advertisement_t *a)
{
    rib_proto_t *p = rp_proto(db, a->protoid);
    if (!p)
        return;
    if (!rib_dtl_is_queued(&a->link)) {
        rib_proto_add_advertisement(p, a);
        rib_notify_preceding_clients(&a->link);
        return;
    }
    rib_proto_update_advertisement(p, a);
    rib_notify_preceding_clients(&a->link);
}

// An advertisement not on a queue needs nothing. For a queued one the protocol must still be
// known, or its link would stay on the queue after the caller lets go of it.
void rib_redist_advert_unlink(rib_db_t *db, rib_route_advertisement_t *a)
{
    if (!rib_dtl_is_queued(&a->link))
        return;
    rib_proto_t *p = rp_proto(db, a->protoid);
    RIB_ASSERT_MSG(p, "protocol of a queued advertisement");
    rib_proto_remove_advertisement(p, a);
}

// Makes the head's queued advertisements due again. Unlike rib_redist_advert_changed it does not
// add unqueued ones. The loop follows the head's own list, so moving links on the protocol queues
// does not disturb it.
void rib_server_update_advertisements(rib_db_t *db, rib_route_head_t *h)
{
    RIB_ASSERT_MSG(db && h, "rib_server_update_advertisements");
    for (rib_route_advertisement_t *a = h->adverts; a; a = a->next) {
        rib_proto_t *p = rp_proto(db, a->protoid);
        if (!p || !rib_dtl_is_queued(&a->link))
            continue;
        rib_proto_update_advertisement(p, a);
        rib_notify_preceding_clients(&a->link);
    }
}

// The mode-3 walk: an update group's client reads the change queues of
// one table from its markers into a FIB update buffer.
#include "rib_server_redist_fib.h"
#include "rib_loop.h"

#include <string.h>
#include <algorithm>
#include <memory>

#include "rib_client_redist.h"
#include "rib_db_converge.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_redist_history.h"
#include "rib_gc.h"
#include "rib_queue.h"
#include "rib_redist_links.h"
#include "rib_redist_parent.h"
#include "rib_redist_standin.h"
#include "rib_route.h"
#include "rib_server_feid.h"
#include "rib_server_nh_db.h"
#include "rib_server_redist.h"
#include "rib_server_update_group.h"
#include "rib_util.h"

namespace {
rib_client_redist_table_t *fib_reg_of(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_client_redist_table_t *>(reinterpret_cast<uint8_t *>(l) -
                                                         offsetof(rib_client_redist_table_t, link));
}

rib_route_head_t *fib_head_of(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_route_head_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(rib_route_head_t, link));
}

// A head's lines towards the cache (a prefetch never faults: a link of
// another kind only asks for memory nobody reads).
void fib_prefetch_head(const rib_dtl_link_t *l)
{
    const char *h = reinterpret_cast<const char *>(l) - offsetof(rib_route_head_t, link);
    for (size_t at = 0; at < sizeof(rib_route_head_t); at += 64)
        __builtin_prefetch(h + at);
    __builtin_prefetch(h + sizeof(rib_route_head_t) - 1);
}

// The most urgent out-of-sync registration (client mutex held).
rib_client_redist_table_t *fib_pick(rib_client_redist_t *r, int *cls)
{
    if (!r || r->num_tables_outsync == 0)
        return nullptr;
    for (int c = 0; c < RIB_REDIST_LEVELS; c++)
        for (rib_dtl_link_t *l = r->redist_table_list[c].head; l; l = l->next) {
            rib_client_redist_table_t *t = fib_reg_of(l);
            if (t->priority_outsync) {
                *cls = __builtin_ctz(t->priority_outsync);
                return t;
            }
        }
    return nullptr;
}

// Whether the group has sent forwarding its first end of data.
bool fib_eod_sent(const rib_client_t *c) { return c->stats.notification && c->stats.notification->end_of_data; }

// An in-sync child that can still catch its parent: its first registration,
// read at the last class, where the walk meets the parent's marker (client
// mutex held).
rib_client_redist_table_t *fib_idle_child(rib_client_t *c, int *cls)
{
    if (!c->ug || !c->redist || c->redist->num_tables_outsync)
        return nullptr;
    rib_dtl_link_t *first = c->redist->redist_table_list[RIB_REDIST_LEVELS].head;
    rib_client_redist_table_t *t = first ? fib_reg_of(first) : nullptr;
    if (!t || !t->parent)
        return nullptr;
    std::lock_guard<std::recursive_mutex> n(c->ug->ug_notify.mu);
    if (c->ug->flags & RIB_UG_FLAG_NO_CP_HANDSHAKE)
        return nullptr;
    *cls = RIB_REDIST_LEVELS - 1;
    return t;
}

struct fib_walk_out {
    bool no_room;
    bool reached_parent;
    bool frozen; /* the group froze while the walk let its table go */
    bool gone;   /* the registration went meanwhile: t is not to be read */
};

// The locks a walk holds on its table, which it lets go of between heads
// while a batch waits for the table.
struct fib_hold {
    rib_client_t *c;
    rib_db_t *db;
    rib_server_nh_db_t *nh;
    uint32_t tableid;
};

// Hands the table to the writers waiting for it and takes it back, with the
// next-hop mutex and the client mutex in their order. False when the
// registration t is not the client's any more.
bool fib_yield(fib_hold *h, rib_client_redist_table_t *t)
{
    rib_server_redist_pack_fib_pass(false);  // what the packer kept may change now
    rib_pthread_mutex_unlock(h->c->mutex, "rib_server_redist_pack_fib");
    if (h->nh)
        rib_server_nh_db_unlock(h->nh, "rib_server_redist_pack_fib");
    rib_rwlock_handing_set(h->db->lock, false);
    if (rib_fib_walk_yield_hook) {
        rib_pthread_rwlock_unlock(h->db->lock, "rib_server_redist_pack_fib");
        rib_fib_walk_yield_hook(h->tableid, true);
        rib_pthread_rwlock_wrlock(h->db->lock, "rib_server_redist_pack_fib");
    } else
        rib_pthread_rwlock_wr_yield(h->db->lock, "rib_server_redist_pack_fib");
    rib_rwlock_handing_set(h->db->lock, true);
    // Made meanwhile, or not; the table collection, held throughout, keeps
    // the table and what it has.
    h->nh = rib_server_nh_db_get(h->db, false);
    if (h->nh)
        rib_server_nh_db_lock(h->nh, "rib_server_redist_pack_fib");
    rib_pthread_mutex_lock(h->c->mutex, "rib_server_redist_pack_fib");
    rib_server_redist_pack_fib_pass(true);
    return h->c->redist && rib_redist_tinfo_find(h->c->redist, h->tableid) == t;
}

bool fib_ug_frozen(rib_client_t *c)
{
    if (!c->ug)
        return false;
    std::lock_guard<std::recursive_mutex> n(c->ug->ug_notify.mu);
    return c->ug->ug_notify.freeze_count != 0;
}

// One class of the table from the client's marker (table write-locked,
// its next-hop mutex and the client mutex held). With h, the walk lets a
// waiting batch have the table between heads: what it has read lies
// behind the marker by then, so a head the batch changes is queued after
// it and read again in its new state.
fib_walk_out fib_walk_class(rib_client_t *c, rib_db_t *db, rib_client_redist_table_t *t, int cls, fib_upd_buf_t *b,
                            fib_upd_route_t **cache, uint16_t *entries, bool feid_lock, fib_hold *h = nullptr)
{
    fib_walk_out o{false, false, false, false};
    rib_dtl_link_t *marker = &t->complete_table.route_markers[cls - 2];
    rib_dtl_link_t *stop = nullptr;
    uint64_t now = rib_get_timestamp();
    for (rib_dtl_link_t *l = marker->next; l; l = l->next) {
        uint16_t kind = rib_dtl_kind(l);
        // A waiting batch is let in before each head: a head's packing is
        // a microsecond or so, the batch's wake-up many more.
        if (h && kind == RIB_DTL_PROUTE &&
            (rib_rwlock_writer_waiting(db->lock) ||
             (rib_fib_walk_yield_hook && rib_fib_walk_yield_hook(h->tableid, false)))) {
            if (marker->next != l)
                rib_redist_marker_move(db, marker, l);
            if (!fib_yield(h, t)) {
                o.gone = true;
                return o;
            }
            if (fib_ug_frozen(c) || !(t->priority_outsync & (1u << cls))) {
                o.frozen = true;
                return o;
            }
            now = rib_get_timestamp();
            l = marker->next;
            if (!l)
                break;
            kind = rib_dtl_kind(l);
        }
        if (kind == RIB_DTL_CONVERGE_MARKER || kind == RIB_DTL_RCMD_MARKER) {
            rib_server_gc_db_schedule(db);
            continue;
        }
        if (kind == RIB_DTL_ROUTE_MARKER) {
            if (t->parent && rib_server_redist_child_reached_parent(t, cls, l)) {
                stop = l;
                o.reached_parent = true;
                break;
            }
            continue;
        }
        if (kind == RIB_DTL_FEEDBACK_COOKIE) {
            // The group is past the cookie: it is evaluated again soon.
            rib_feedback_cookie_rearm(rib_feedback_cookie_from_marker(l), true,
                                      "rib_server_redist_handle_feedback_cookie");
            continue;
        }
        if (rib_redist_fib_link_kind(kind)) {
            rib_redist_link_step st = rib_server_redist_pack_fib_link(db, l, t, b);
            if (st == RIB_LINK_NO_ROOM) {
                stop = l;
                o.no_room = true;
                break;
            }
            if (st == RIB_LINK_PACKED)
                (*entries)++;
            continue;
        }
        if (kind != RIB_DTL_PROUTE)
            continue;  // next-hop, IID and opaque entries are not forwarding's
        // Before its first end of data the group holds none of the table:
        // a head whose routes all wait for collection has nothing to tell,
        // unless it changed since the walk began: the walk may have sent it
        // then, and its delete is owed.
        const rib_route_head_t *fh = fib_head_of(l);
        if (!fib_eod_sent(c) && fh->version <= t->walk_from_version && fh->routes &&
            !(fh->flags & RIB_HEAD_FLAG_REDIST_DELETED) && !rib_route_head_count_live_routes(fh) &&
            !rib_loop_quarantined_paths(db->tableid, fh, fh->routes))
            continue;
        // The next head's list is looked for in the service while this one
        // is packed: its first read there is a cache miss.
        if (feid_lock && l->next && rib_dtl_kind(l->next) == RIB_DTL_PROUTE)
            rib_feid_list_prefetch(db, fib_head_of(l->next));
        // The head after it is asked for whole now, so that the list's
        // look-up above and the packing read it from the cache then; the
        // heads lie scattered, a miss on each of their lines apiece.
        if (l->next && l->next->next)
            fib_prefetch_head(l->next->next);
        if (!rib_server_redist_pack_fib_route(b, cache, fib_head_of(l), t, c->redist, now, db, entries, false,
                                              feid_lock)) {
            stop = l;
            o.no_room = true;
            break;
        }
    }
    if (stop && stop == marker->next)
        return o;
    rib_redist_marker_move(db, marker, stop);
    if (!stop)
        rib_client_redist_table_insync(t, cls);
    return o;
}

// The group's cycle ends once nothing is owed (client mutex held).
void fib_cycle_done(rib_client_t *c)
{
    if (c->redist && c->redist->num_tables_outsync)
        return;  // other tables still owed: the group reads on
    // In sync: the cycle ends, the next change wakes the group anew.
    c->notify_state &= ~RIB_CLIENT_WAKE_PENDING;
    if (c->notify_state & RIB_CLIENT_WAKE_WATCHDOG) {
        c->notify_state &= ~(RIB_CLIENT_WAKE_NONCRITICAL | RIB_CLIENT_WAKE_WATCHDOG);
        if (rib_timer_stop_if_running(c->wake_timer))
            rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
    }
    if (rib_server_ug_t *ug = c->ug) {
        std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
        ug->flags &= ~RIB_UG_FLAG_DATA_PENDING;
    }
}

// The buffer finished for the bulk download: the caller's flags go in
// after the encoding (the counts of o are set by then), and the encoder's
// line on the buffer is kept for the send's trace.
size_t fib_bake(fib_upd_buf_t *b, rib_fib_pack_out *o)
{
    if (o->post_encode)
        fib_upd_msg_encode_buffer_conditional_add_global_flags_post_encode(b, o->post_encode, o->post_ctx);
    size_t used = fib_upd_msg_encode_buffer_bake_for_fundle(b);
    fib_upd_msg_encode_trace_fundle_xmit(b, o->xmit, sizeof o->xmit);
    return used;
}
}  // namespace

bool (*rib_fib_walk_yield_hook)(uint32_t tableid, bool released) = nullptr;

void rib_server_mark_eod_for_fib(rib_client_t *c, fib_upd_buf_t *b)
{
    RIB_ASSERT_MSG(strncmp(c->proc_name, "fundle", 6) == 0, "fundle client");
    // Forwarding renews what it holds of the table at end of data.
    fib_upd_msg_encode_buffer_add_global_flag(b, FIB_UPD_GFLAG_EOD);
    rib_server_client_history_mark_eod(c->redist, 1);
    rib_stats_notification_sent_eod(&c->stats);
    fib_cycle_done(c);
}

int64_t rib_server_redist_pack_fib(rib_client_t *c, uint8_t *buf, int64_t capacity, rib_fib_pack_out *o)
{
    // The caller's post-encode callback stays; the rest starts anew.
    rib_fib_pack_out given{};
    given.post_encode = o->post_encode;
    given.post_ctx = o->post_ctx;
    *o = given;
    rib_redist_child_fetch_check(c);
    rib_pthread_mutex_lock(c->mutex, "rib_server_redist_pack_fib");
    int cls = 0;
    rib_client_redist_table_t *t = fib_pick(c->redist, &cls);
    // A child with nothing left to read may be level with its parent: the
    // pass tells, as one that read up to the parent's markers would.
    const bool idle_child = !t && (t = fib_idle_child(c, &cls)) != nullptr;
    uint32_t tableid = t ? t->tableid : 0;
    if (!t) {
        // In sync: the next change wakes the group again.
        c->notify_state &= ~RIB_CLIENT_WAKE_PENDING;
        rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_pack_fib");
        return capacity;
    }
    const bool takes_feids = c->ug && c->ug->ug_id != RIB_UG_RCC_ONDEMAND && c->ug->ug_id != RIB_UG_RCC_BG;
    rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_pack_fib");
    // A pass gets at most one list for each route it packs (16 bytes or
    // more each): the service grows for them now, not while batches wait
    // for the table. A larger pass may still grow it under the table.
    if (takes_feids)
        rib_feid_lists_reserve((uint32_t)std::min<uint64_t>((uint64_t)capacity / 16, 16384));
    rib_db_t *db;
    zumet rc = rib_db_lookup(tableid, &db, 1, "rib_server_redist_pack_fib");
    // Paths name their NHID entries, which the next-hop mutex guards.
    rib_server_nh_db_t *nh = rc == 0 ? rib_server_nh_db_get(db, false) : nullptr;
    if (nh)
        rib_server_nh_db_lock(nh, "rib_server_redist_pack_fib");
    rib_pthread_mutex_lock(c->mutex, "rib_server_redist_pack_fib");
    t = c->redist ? rib_redist_tinfo_find(c->redist, tableid) : nullptr;
    if (!t || rc != 0) {
        if (t)
            for (int k = 0; k < RIB_REDIST_LEVELS; k++)
                rib_client_redist_table_insync(t, k);  // a table that is gone owes nothing
        o->more = c->redist && c->redist->num_tables_outsync;
        rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_pack_fib");
        if (nh)
            rib_server_nh_db_unlock(nh, "rib_server_redist_pack_fib");
        if (rc == 0)
            rib_db_release(db, "rib_server_redist_pack_fib");
        return capacity;
    }
    // A check reads what forwarding should hold: only an ordinary group
    // takes encapsulation ids.
    bool feid_lock = c->ug && c->ug->ug_id != RIB_UG_RCC_ONDEMAND && c->ug->ug_id != RIB_UG_RCC_BG;
    // An ordinary group's bulk read lets the adds in between heads; a
    // check, and a child catching its parent, read their table in one go.
    fib_hold hold{c, db, nh, tableid};
    fib_hold *yield = feid_lock && !t->parent ? &hold : nullptr;
    if (yield)
        rib_rwlock_handing_set(db->lock, true);
    fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(buf, (size_t)capacity, rib_db_afi());
    if (!b)
        RIB_NOMEM();
    fib_upd_msg_encode_table(b, tableid, 0);
    // The route record holds room for every path a route may have: a pass
    // of a few hundred routes spent a good part of its time clearing a new
    // one. Each thread keeps its own; the packer sets what it reads.
    thread_local std::unique_ptr<fib_upd_route_t, void (*)(fib_upd_route_t *)> kept(nullptr,
                                                                                      fib_upd_msg_encode_route_free);
    fib_upd_route_t *cache = kept.get();
    uint16_t entries = 0;
    rib_server_redist_pack_fib_pass(true);
    // The route history is written once the table and the next-hop mutex
    // are let go, before the buffer leaves: the client mutex, which guards
    // the ring, is let go last.
    rib_server_client_history_hold(c->redist);
    auto let_go = [&] {
        rib_server_redist_pack_fib_pass(false);
        if (nh)
            rib_server_nh_db_unlock(nh, "rib_server_redist_pack_fib");
        rib_rwlock_handing_set(db->lock, false);
        rib_db_release(db, "rib_server_redist_pack_fib");
        rib_server_client_history_write_held(c->redist);
        rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_pack_fib");
    };
    o->tableid = tableid;
    o->prio = cls;
    // An idle child's pass that packed nothing downloaded nothing: it owes
    // forwarding no end of data beyond its first. Passing other readers'
    // markers or cookies is not a download.
    bool idle_eod = false;
    if (idle_child) {
        fib_walk_class(c, db, t, cls, b, &cache, &entries, feid_lock);
        idle_eod = entries != 0 || !fib_eod_sent(c);
    }
    while (t->priority_outsync) {
        int k = __builtin_ctz(t->priority_outsync);
        if (k == 1 && t->opaque_registered) {
            // The table's opaques and attributes go alone: nothing else of
            // this table is packed in this pass.
            bool frozen = false;
            rib_server_redist_opaques_updates(db, c, t, nullptr, nullptr, &frozen, b);
            if (frozen)
                break;
            fib_upd_msg_encode_table_add_flags(b, FIB_UPD_TABLE_FLAG_OPAQUES);
            if (t->priority_outsync & 0x2u) {
                if (fib_upd_msg_encode_buffer_out_of_space(b))
                    break;
                rib_client_redist_table_insync(t, 1);  // a type without markers owes nothing
            }
            break;
        }
        if (k < 2) {
            // Protocol ids are not forwarding's.
            rib_client_redist_table_insync(t, k);
            continue;
        }
        fib_walk_out w = fib_walk_class(c, db, t, k, b, &cache, &entries, feid_lock, yield);
        if (w.gone) {
            t = nullptr;
            break;
        }
        if (w.no_room || w.reached_parent || w.frozen)
            break;
    }
    nh = hold.nh;
    if (!t) {
        // Its registration went while the table was let go: what was read
        // before goes, and nothing more of the table.
        o->entries = entries;
        o->data_packed = fib_upd_msg_encode_buffer_get_count(b) > 1;
        o->more = c->redist && c->redist->num_tables_outsync;
        let_go();
        size_t used = fib_bake(b, o);
        fib_upd_msg_encode_buffer_free(b);
        if (cache != kept.get())
            kept.reset(cache);
        return capacity - (int64_t)used;
    }
    // After a takeover forwarding drops at end of data what it was not
    // sent again: not before the producers have re-sent their routes.
    const bool held = feid_lock && rib_db_fib_eod_held(db);
    if (t->priority_outsync == 0 && (!idle_child || idle_eod) && !held) {
        // Only a converged table's end of data lets forwarding drop what it
        // was not sent: in a server's start-up its producers are still to
        // send theirs again.
        if (rib_redist_table_converged(db)) {
            fib_upd_msg_encode_table_add_flags(b, FIB_UPD_TABLE_FLAG_CONVERGED);
            o->converged = true;
        }
        rib_server_mark_eod_for_fib(c, b);
    } else if (t->priority_outsync == 0)
        fib_cycle_done(c);
    // Caught up: nothing owed, no level left to catch, and no change between
    // this table's markers and the parent's; the other tables are looked at
    // once this one is released.
    int prio = 0;
    bool level = t->parent && c->ug && c->redist->num_tables_outsync == 0 &&
                 c->num_child_redist_list_requests == 0 && rib_server_find_route_between_parent_child(t, 0, &prio) == 0;
    o->entries = entries;
    o->data_packed = fib_upd_msg_encode_buffer_get_count(b) > 1 || (fib_upd_msg_encode_buffer_get_global_flags(b) & FIB_UPD_GFLAG_EOD);
    o->more = c->redist->num_tables_outsync != 0;
    t->entries_packed += entries;
    let_go();
    if (level) {
        rib_client_redist_table_t *x = nullptr;
        rib_server_get_outsync_table_for_child(c, &x, nullptr, &prio);
        if (x)
            o->more = true;  // marked out of sync: read before the group is level
        else {
            // The send loop freezes the child and its parent: the group
            // collection is not taken under a table.
            rib_server_ug_t *ug = c->ug;
            std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
            o->caught_parent = !(ug->flags & RIB_UG_FLAG_NO_CP_HANDSHAKE);
        }
        if (o->caught_parent) {
            fib_upd_msg_encode_buffer_add_global_flag(b, FIB_UPD_GFLAG_CAUGHT_PARENT);
            o->data_packed = true;  // the flag goes in a buffer of its own
            rib_debug_line(RIB_DEBUG_REDIST, "%s Setting caught parent for client %s (%d)",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id);
        }
    }
    o->out_of_space = fib_upd_msg_encode_buffer_out_of_space(b) != 0;
    // Each line's prefix is text made anew: made only when the lines go.
    const bool lines = rib_debug_on(RIB_DEBUG_REDIST);
    if (lines)
        rib_debug_line(RIB_DEBUG_REDIST,
                       "%s Packed %u entries for client %s (%d) redisting table 0x%x, prio %u, buffer %s",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), (unsigned)entries, c->proc_name, c->client_id,
                       tableid, (unsigned)cls, o->out_of_space ? "full" : "not full");
    size_t used = fib_bake(b, o);
    if (lines)
        rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x: FIB route pack: buffer %p, buffer used %zu, nbytes %d, bytesleft %d",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), tableid, (void *)buf, used, (int)capacity,
                       (int)(capacity - (int64_t)used));
    fib_upd_msg_encode_buffer_free(b);
    if (cache != kept.get())
        kept.reset(cache);
    if (lines)
        rib_debug_line(RIB_DEBUG_REDIST, "%s Packed %u FIB entries for client %s (%d) table 0x%x class %d",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), (unsigned)entries, c->proc_name, c->client_id,
                       tableid, cls);
    return capacity - (int64_t)used;
}

void rib_server_redist_fib_sent(rib_server_ug_t *, uint32_t tableid)
{
    // Cookies of the table may have been passed: evaluated again soon.
    rib_feedback_cookie_rearm_table(tableid);
}

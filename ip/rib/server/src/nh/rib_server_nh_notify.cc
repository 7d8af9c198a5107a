// Next-hop damping and client notification: penalties that decay with
// time, the per-table heap of damped entries and its undamp timer, the
// clients' update queues and wake-ups, and the convergence markers.
#include "rib_server_nh_notify.h"

#include <stdlib.h>
#include <arpa/inet.h>
#include <string.h>

#include <atomic>

#include "rib_client_nh.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_debug.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_route_lookup.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
// Holds back client notifications for next hops that change too often and sends them once the
// penalty has run out. An event comes in through rib_server_nh_event_damp_and_notify_internal,
// which prices it; rib_nh_damp_heap_insert then either parks the entry on the table's heap or has
// its clients told at once. The heap is ordered by expiry and served by one timer per table, whose
// handler releases what is due. Heap and entry state rely on the next-hop database's mutex, and a
// client's queues on the client's own mutex, taken inside it. Convergence markers carry the
// version that notifications advance.
std::atomic<bool> g_damping_disabled{false};
// An entry the undamp timer released: table, prefix record, entry.
constexpr uint64_t k_tp_undamped = 0x3c00060040000fULL;

// Only built when the line is written: the prefix costs a format per call.
const char *nhnf_pre() { return rib_debug_on(RIB_DEBUG_NEXTHOP) ? rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr) : ""; }

// An entry's registered address as its "%s/%d" debug lines write it.
struct nh_text {
    char t[INET6_ADDRSTRLEN];
    explicit nh_text(const rib_server_nh_entry_t *e)
    {
        // A failed conversion leaves an empty string, so the debug lines still get terminated
        // text.
        if (!inet_ntop(rib_db_addr_len() == 4 ? AF_INET : AF_INET6, e->reg_prefix, t, sizeof t))
            t[0] = '\0';
    }
};

const char *event_name(rib_nh_event_type_t t)
{
    switch (t) {
    case RIB_NH_EVENT_TYPE_LOOP: return "RIB_NH_EVENT_TYPE_LOOP";
    case RIB_NH_EVENT_TYPE_CRITICAL: return "RIB_NH_EVENT_TYPE_CRITICAL";
    case RIB_NH_EVENT_TYPE_NON_CRITICAL: return "RIB_NH_EVENT_TYPE_NON_CRITICAL";
    case RIB_NH_EVENT_TYPE_MULTICAST: return "RIB_NH_EVENT_TYPE_MULTICAST";
    default: return "RIB_NH_EVENT_TYPE_NO_CHANGE";
    }
}

// Entries are placed in the heap only through here, which keeps heap_index equal to the entry's
// slot. Removal relies on that to find an entry without searching; -1 means the entry is not in
// the heap.
void heap_set(rib_server_nh_db_t *nh_db, int i, rib_server_nh_entry_t *e)
{
    nh_db->heap[i] = e;
    e->heap_index = (int16_t)i;
}

// Moves the entry at i up until its parent expires no later than it does. With expiries 10, 20, 15
// and a new 5 at index 3, it swaps with 20 at index 1, then with 10 at index 0, giving 5, 10, 15,
// 20.
void sift_up(rib_server_nh_db_t *nh_db, int i)
{
    while (i > 0) {
        int parent = (i - 1) / 2;
        rib_server_nh_entry_t *a = nh_db->heap[i], *p = nh_db->heap[parent];
        if (a->expiration_time >= p->expiration_time)
            break;
        heap_set(nh_db, parent, a);
        heap_set(nh_db, i, p);
        i = parent;
    }
}

void rib_nh_entry_start_nh_undamp_timer(rib_server_nh_db_t *nh_db, const char *caller)
{
    // The array is freed together with its last entry, so a missing array means nothing is damped
    // and there is nothing to arm.
    if (!nh_db->heap) {
        RIB_ASSERT(nh_db->num_heap_elems == 0);
        return;
    }
    rib_timer_stop_if_running(nh_db->undamp_timer);
    // One timer serves the whole heap and is set for the top entry, the first to expire. It has to
    // be set again whenever the top may have changed.
    int64_t secs = nh_db->heap[0]->expiration_time - rib_nh_now_secs();
    // An entry that is already due gets a short nonzero period, so its release still happens in
    // the timer handler, which takes the next-hop mutex itself, and not inside this call.
    rib_timer_period p = secs > 0 ? rib_timer_period{(time_t)secs, 0} : rib_timer_period{0, 1000000};
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Starting nh damp timer, %u secs, caller %s", nhnf_pre(),
                   (unsigned)(secs > 0 ? secs : 0), caller);
    rib_timer_start(nh_db->undamp_timer, p);
}

// The top of the heap leaves it with its penalty reset.
rib_server_nh_entry_t *heap_pop(rib_server_nh_db_t *nh_db)
{
    rib_server_nh_entry_t *top = nh_db->heap[0];
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        const nh_text nt(top);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Removing nh %s/%d (%p), from top of the heap", nhnf_pre(), nt.t,
                       (int)top->reg_prefix_len, (void *)top);
    }
    top->heap_index = -1;
    // With no penalty left, the next event on this entry is priced as a first one by
    // rib_nh_damp_heap_insert.
    top->accrued_penalty = 0;
    // Popping the last entry frees the array, so a caller that loops has to test heap again after
    // each pop.
    if (--nh_db->num_heap_elems == 0) {
        rib_nh_damp_heap_destroy(nh_db);
        return top;
    }
    // The count is already lowered and now indexes the last entry, which fills the root and then
    // sinks to its place.
    heap_set(nh_db, 0, nh_db->heap[nh_db->num_heap_elems]);
    nh_db->heap[nh_db->num_heap_elems] = nullptr;
    rib_nh_damp_heap_adjust(nh_db, 0);
    return top;
}

}  // namespace

bool rib_nh_damping_disabled() { return g_damping_disabled.load(); }

// Moves the entry at i down, swapping it with the child that expires sooner. Expiries 30, 10, 20
// from index 0 become 10, 30, 20; the next left child would be index 3, past the end, so it stops.
// It reads num_heap_elems, so the count must already leave out a removed entry.
void rib_nh_damp_heap_adjust(rib_server_nh_db_t *nh_db, int i)
{
    int n = nh_db->num_heap_elems;
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Adjusting heap beginning at index %d, num heap elems %d", nhnf_pre(), i, n);
    for (;;) {
        int l = 2 * i + 1, r = l + 1, c = l;
        if (l >= n)
            break;
        if (r < n && nh_db->heap[r]->expiration_time < nh_db->heap[l]->expiration_time)
            c = r;
        if (nh_db->heap[c]->expiration_time >= nh_db->heap[i]->expiration_time)
            break;
        rib_server_nh_entry_t *a = nh_db->heap[i];
        heap_set(nh_db, i, nh_db->heap[c]);
        heap_set(nh_db, c, a);
        i = c;
    }
}

// Stops the timer and frees the array but touches no entry: each entry's heap_index must already
// be -1, or a later removal would index a heap that is gone.
void rib_nh_damp_heap_destroy(rib_server_nh_db_t *nh_db)
{
    RIB_ASSERT(nh_db->heap || nh_db->num_heap_elems == 0);
    rib_timer_stop_if_running(nh_db->undamp_timer);
    free(nh_db->heap);
    nh_db->heap = nullptr;
    nh_db->num_heap_elems = 0;
}

// Takes an entry out of the heap without telling any client. Its accrued_penalty and
// expiration_time stay as they are, because rib_nh_damp_heap_insert works out the decay from them
// afterwards. An entry outside the heap is left alone.
void rib_nh_damp_heap_remove_elem(rib_server_nh_db_t *nh_db, rib_server_nh_entry_t *e)
{
    if (e->heap_index < 0) {
        if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
            const nh_text nt(e);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d (%p) not in heap", nhnf_pre(), nt.t, (int)e->reg_prefix_len,
                           (void *)e);
        }
        return;
    }
    int i = e->heap_index;
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        const nh_text nt(e);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Removing nh %s/%d (%p), index %d, penalty %u from heap, num heap elems %d",
                       nhnf_pre(), nt.t, (int)e->reg_prefix_len, (void *)e, i, e->accrued_penalty,
                       (int)nh_db->num_heap_elems);
    }
    e->heap_index = -1;
    if (--nh_db->num_heap_elems == 0) {
        rib_nh_damp_heap_destroy(nh_db);
        return;
    }
    int last = nh_db->num_heap_elems;
    if (i != last) {
        heap_set(nh_db, i, nh_db->heap[last]);
        rib_nh_damp_heap_adjust(nh_db, i);
    }
    nh_db->heap[last] = nullptr;
    // The timer may have been set for the entry just removed, so it is set again for the present
    // top.
    rib_nh_entry_start_nh_undamp_timer(nh_db, "rib_nh_damp_heap_remove_elem");
}

// Adds an event's penalty to what is left of the earlier ones and decides whether the entry is
// damped. It returns 1 when the entry is in the heap and its clients must wait, and 0 when the
// caller has to notify them now. The new penalty and expiry are stored in both cases.
int rib_nh_damp_heap_insert(rib_server_nh_db_t *nh_db, rib_server_nh_entry_t *e, uint32_t penalty, int reachable)
{
    int64_t now = rib_nh_now_secs();
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        const nh_text nt(e);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Looking at damping nh %s/%d (%p), accrued penalty %u, new penalty %u",
                       nhnf_pre(), nt.t, (int)e->reg_prefix_len, (void *)e, e->accrued_penalty, penalty);
    }
    // Remembered before the removal clears heap_index, since the tests below treat an entry that
    // was already damped differently. It has to come out because its new expiry changes its place
    // in the heap.
    bool was_in = e->heap_index >= 0;
    if (was_in)
        rib_nh_damp_heap_remove_elem(nh_db, e);
    uint32_t p;
    if (!was_in && e->accrued_penalty == 0) {
        p = penalty < RIB_NH_MAX_PENALTY ? penalty : RIB_NH_MAX_PENALTY;
    } else {
        p = e->accrued_penalty;
        if (p) {
            // The time of the last event is not stored but recovered: expiry minus the same
            // truncated quotient that was added to it. At a decay rate of 1 per second, say, a
            // penalty of 15 set at time 100 expires at 115; at time 104, t is 104 - (115 - 15) = 4
            // and 11 is left before the new penalty is added.
            int64_t t = now - (e->expiration_time - (int64_t)(p / RIB_NH_DECAY_RATE));
            // A clock that went backwards counts as no time passed, so the cast to unsigned below
            // cannot produce a huge decay.
            if (t < 0)
                t = 0;
            uint64_t decay = (uint64_t)t * RIB_NH_DECAY_RATE;
            // Compared before subtracting, as the unsigned difference would wrap once the decay
            // exceeds the penalty.
            p = decay >= p ? 0 : p - (uint32_t)decay;
        }
        if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
            const nh_text nt(e);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d (%p) post decay accrued penalty %u", nhnf_pre(), nt.t,
                           (int)e->reg_prefix_len, (void *)e, p);
        }
        p += penalty;
        if (p > RIB_NH_MAX_PENALTY)
            p = RIB_NH_MAX_PENALTY;
    }
    e->accrued_penalty = (uint16_t)p;
    e->expiration_time = now + p / RIB_NH_DECAY_RATE;
    // Losing a next hop is reported at once if the entry is not damped yet. The penalty has been
    // recorded above, so its return soon afterwards may still be damped.
    if (!was_in && !reachable) {
        if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
            const nh_text nt(e);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s NOT damping nh %s/%d (%p), not in heap, and just became unreachable",
                           nhnf_pre(), nt.t, (int)e->reg_prefix_len, (void *)e);
        }
        return 0;
    }
    // The threshold and the switch apply only to entries that were not in the heap. One that was
    // damped goes back in whatever its penalty is now, since its clients are still owed a
    // notification and the timer will deliver it.
    if (!was_in && (rib_nh_damping_disabled() || p <= RIB_NH_DAMP_THRESHOLD))
        return 0;
    // The array exists only while it holds entries, so it is allocated here for the first one,
    // together with the message that the table has damped next hops.
    if (!nh_db->heap) {
        nh_db->heap = static_cast<rib_server_nh_entry_t **>(calloc(RIB_NH_DAMP_HEAP_MAX, sizeof *nh_db->heap));
        if (!nh_db->heap)
            RIB_NOMEM();
        const rib_db_t *db = nh_db->rib_db;
        RIB_ERRMSG(table_nh_damped, db->ident.vrf_name ? db->ident.vrf_name : "NULL!",
                   db->ident.table_name ? db->ident.table_name : "NULL!", db->tableid, rib_safi_text(db->ident.safi));
    }
    // A full heap means the entry is notified now instead of damped. An entry taken out above has
    // freed its own slot, so it does not end up here.
    if (nh_db->num_heap_elems >= RIB_NH_DAMP_HEAP_MAX)
        return 0;
    rib_server_nh_entry_t *old_top = nh_db->num_heap_elems ? nh_db->heap[0] : nullptr;
    int i = nh_db->num_heap_elems++;
    heap_set(nh_db, i, e);
    sift_up(nh_db, i);
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        const nh_text nt(e);
        rib_debug_line(RIB_DEBUG_NEXTHOP,
                       "%s Inserted nh %s/%d (%p), into the heap, index %d, accrued penalty %u, heap elems %d",
                       nhnf_pre(), nt.t, (int)e->reg_prefix_len, (void *)e, (int)e->heap_index, p,
                       (int)nh_db->num_heap_elems);
    }
    if (nh_db->heap[0] == e && rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        const nh_text nt(e);
        rib_debug_line(RIB_DEBUG_NEXTHOP,
                       "%s Insert heap, nh %s/%d (%p), is top of the heap, index %d, accrued penalty %u, heap elems %d",
                       nhnf_pre(), nt.t, (int)e->reg_prefix_len, (void *)e, (int)e->heap_index, p,
                       (int)nh_db->num_heap_elems);
    }
    // The running timer is kept if the top is unchanged, because it is already set for that entry.
    if (nh_db->heap[0] != old_top || !rib_timer_running(nh_db->undamp_timer))
        rib_nh_entry_start_nh_undamp_timer(nh_db, "rib_nh_damp_heap_insert");
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s DUMPING HEAP, Num Heap Elems %d", nhnf_pre(), (int)nh_db->num_heap_elems);
        for (int k = 0; k < nh_db->num_heap_elems; k++) {
            const rib_server_nh_entry_t *h = nh_db->heap[k];
            const nh_text ht(h);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s index %d: nh %s/%d (%p), index %d, accrued penalty %u, timestamp %u",
                           nhnf_pre(), k, ht.t, (int)h->reg_prefix_len, (const void *)h, (int)h->heap_index,
                           (unsigned)h->accrued_penalty, (unsigned)h->expiration_time);
        }
    }
    return 1;
}

// Queues one registration's update for its client and wakes the client unless no_wake is set. A
// registration sits on at most one of the two queues, so several events before the client reads
// them become a single update. A null reg queues nothing and only wakes a client that has updates
// waiting.
void rib_nh_enqueue_nh_client_and_notify(rib_db_t *db, rib_client_t *c, rib_nh_client_t *reg, int critical,
                                         int no_wake)
{
    if (!c)
        return;
    RIB_ASSERT_MSG(!reg || reg->client == c, "registration of the client");
    rib_server_nh_db_t *nh_db = db->nh_db;
    rib_pthread_mutex_lock(c->mutex, "rib_nh_enqueue_nh_client_and_notify");
    // Until the table has first converged, the first update for such a client raises the version.
    // The updated flag lets later updates share that version until
    // rib_server_nh_notify_check_convergence clears it.
    if (!db->initial_converge && nh_db && !nh_db->updated && c->nh_producer) {
        nh_db->version++;
        nh_db->updated = 1;
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s NH DB version updated to %d due to enqueue %s %s", nhnf_pre(),
                       (int)nh_db->version, c->proc_name, critical ? "critical" : "noncritical");
    }
    if (reg) {
        RIB_ASSERT_MSG(rib_dtl_is_queued(&reg->update_link) == (reg->queue_state != RIB_NH_QUEUE_NONE),
                       "registration link matches its state");
        if (reg->queue_state == RIB_NH_QUEUE_NONE) {
            rib_server_dtl_insert_tail(critical ? &c->nh_update_critical_queue : &c->nh_update_noncritical_queue,
                                       &reg->update_link);
            reg->queue_state = critical ? RIB_NH_QUEUE_CRITICAL : RIB_NH_QUEUE_NONCRITICAL;
        } else if (reg->queue_state == RIB_NH_QUEUE_NONCRITICAL && critical) {
            // A waiting noncritical update moves to the critical queue when a critical event
            // follows. The reverse does not happen: an update already queued as critical keeps its
            // place.
            rib_server_dtl_remove_middle(&c->nh_update_noncritical_queue, &reg->update_link);
            rib_server_dtl_insert_tail(&c->nh_update_critical_queue, &reg->update_link);
            reg->queue_state = RIB_NH_QUEUE_CRITICAL;
        }
    }
    // A queued update whose wake waits for the batch's end: the registration's
    // record counts the notification held back.
    if (no_wake && reg && reg->stats)
        reg->stats->total_suppress++;
    if (!no_wake && (c->nh_update_critical_queue.count || c->nh_update_noncritical_queue.count))
        rib_notify_client(c, critical, critical ? RIB_DBG_STR_NH_UPDATE_CRITICAL : RIB_DBG_STR_NH_UPDATE_NONCRITICAL);
    rib_pthread_mutex_unlock(c->mutex, "rib_nh_enqueue_nh_client_and_notify");
}

void rib_nh_notify_all_clients(rib_db_t *db, rib_server_nh_entry_t *e, int critical, rib_nh_event_type_t type)
{
    for (rib_nh_client_t *r = e->clients; r; r = r->next) {
        // Multicast changes concern only the registrations that carry the attributes flag; the
        // others are not woken for them.
        if (type == RIB_NH_EVENT_TYPE_MULTICAST && !(r->flags & RIB_NH_CLIENT_FLAGS_ATTRS))
            continue;
        rib_nh_enqueue_nh_client_and_notify(db, r->client, r, critical, 0);
    }
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        char t[80], v[80];
        rib_prefix_text(e->reg_prefix, e->reg_prefix_len, t, sizeof t);
        rib_prefix_text(e->dest_addr, rib_db_max_prefix_len(), v, sizeof v);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s %s %s, flags - 0x%x, via %s (fl: 0x%x)", nhnf_pre(), "NOTIFY", t, e->flags, v,
                       e->route_flags);
    }
}

// Prices the event, then lets rib_nh_damp_heap_insert choose between damping and immediate
// notification. The type is handed back unchanged.
rib_nh_event_type_t rib_server_nh_event_damp_and_notify_internal(rib_db_t *db, rib_server_nh_entry_t *e,
                                                                 rib_nh_event_type_t type)
{
    const bool dbg = rib_debug_on(RIB_DEBUG_NEXTHOP);
    // These two types end here with no penalty, no notification and no new entry version.
    if (type == RIB_NH_EVENT_TYPE_NO_CHANGE || type == RIB_NH_EVENT_TYPE_RIB_ONLY) {
        if (dbg && type == RIB_NH_EVENT_TYPE_NO_CHANGE) {
            const nh_text nt(e);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d (%p), event type is RIB_NH_EVENT_TYPE_NO_CHANGE, returning",
                           nhnf_pre(), nt.t, (int)e->reg_prefix_len, (void *)e);
        } else if (dbg) {
            const nh_text nt(e);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d (%p), event type is %s, returning", nhnf_pre(), nt.t,
                           (int)e->reg_prefix_len, (void *)e, event_name(type));
        }
        return type;
    }
    if (dbg && type == RIB_NH_EVENT_TYPE_LOOP) {
        const nh_text nt(e);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d (%p), event type is RIB_NH_EVENT_TYPE_LOOP", nhnf_pre(), nt.t,
                       (int)e->reg_prefix_len, (void *)e);
    } else if (dbg) {
        const nh_text nt(e);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d (%p), event type is %s", nhnf_pre(), nt.t,
                       (int)e->reg_prefix_len, (void *)e, event_name(type));
    }
    bool off = rib_nh_damping_disabled();
    uint32_t penalty;
    int critical = 1;
    switch (type) {
    case RIB_NH_EVENT_TYPE_LOOP:
        // A looped next hop has no usable paths, so the insert below sees it as unreachable and,
        // unless the entry is already damped, it is notified at once.
        RIB_ASSERT(e->dest_path_count == 0);
        penalty = 15;
        break;
    case RIB_NH_EVENT_TYPE_CRITICAL:
    case RIB_NH_EVENT_TYPE_MULTICAST:
        // With damping off the event adds nothing, so events from that period do not count against
        // the next hop once damping is enabled again.
        penalty = off ? 0 : 15;
        break;
    case RIB_NH_EVENT_TYPE_NON_CRITICAL:
        penalty = off ? 0 : 5;
        critical = 0;
        break;
    default:
        RIB_ASSERT_MSG(false, "next-hop event type");
    }
    if (rib_nh_damp_heap_insert(db->nh_db, e, penalty, e->dest_path_count != 0))
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s nh_entry %p should be damped", nhnf_pre(), (void *)e);
    else
        rib_nh_notify_all_clients(db, e, critical, type);
    // The time and version advance even for a damped event, because the entry itself has changed
    // although its clients do not know yet.
    e->last_event_time = rib_get_timestamp();
    e->version++;
    return type;
}

// Gets the table id and not a pointer, so a table deleted in the meantime shows up as a failed
// lookup.
void rib_nh_undamp_timer_expired(uint64_t table_id)
{
    rib_db_t *db;
    // The table went with its timer stopped: nothing is due, and a timer
    // that still fires is written down rather than stopping the server.
    if (rib_db_lookup((uint32_t)table_id, &db, 1, "rib_nh_undamp_timer_expired") != 0) {
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s", "table deleted, nh undamp timer running?");
        return;
    }
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (nh_db) {
        rib_server_nh_db_lock(nh_db, "rib_nh_undamp_timer_expired");
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh undamp timer expired", nhnf_pre());
        int64_t now = rib_nh_now_secs();
        bool first = true;
        // The first pass releases the top without checking its expiry, since the timer was set for
        // it and a clock in whole seconds may not have reached that value yet. Later passes take
        // only entries that are due.
        while (nh_db->heap && nh_db->num_heap_elems > 0 && (first || nh_db->heap[0]->expiration_time <= now)) {
            first = false;
            rib_server_nh_entry_t *e = heap_pop(nh_db);
            // The entry does not record which kinds of event were held back, so the release goes
            // out as critical to all its registrations.
            rib_nh_notify_all_clients(db, e, 1, RIB_NH_EVENT_TYPE_CRITICAL);
            rib_trace_prefix tp{};
            rib_trace_prefix_pack_in6(e->reg_prefix, e->reg_prefix_len, &tp);
            rib_trace(RIB_TRACE_NHID, k_tp_undamped, (uint64_t)db->tableid, tp.w[0], tp.w[1], tp.w[2], tp.w[3], tp.w[4],
                      (uint64_t)(uintptr_t)e);
        }
        // Sets the timer for the next entry to expire, or returns without doing so if the loop
        // emptied the heap.
        rib_nh_entry_start_nh_undamp_timer(nh_db, "rib_nh_undamp_timer_expired");
        rib_server_nh_db_unlock(nh_db, "rib_nh_undamp_timer_expired");
    }
    rib_db_release(db, "rib_nh_undamp_timer_expired");
}

namespace {
// Releases each damped entry of one tree. The heap array is not kept in order meanwhile, so both
// trees must be walked under a single hold of the mutex; the count reaches zero at the last damped
// entry and the array is freed there.
void rib_nh_db_disable_damping_nh_tree(rib_db_t *db, rib_nh_tree_t &t)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    for (rib_server_nh_entry_t *e : t) {
        if (e->heap_index < 0)
            continue;
        e->heap_index = -1;
        e->accrued_penalty = 0;
        e->expiration_time = 0;
        if (--nh_db->num_heap_elems == 0)
            rib_nh_damp_heap_destroy(nh_db);
        rib_nh_notify_all_clients(db, e, 1, RIB_NH_EVENT_TYPE_CRITICAL);
    }
}

int rib_nh_db_disable_damping(rib_db_t *db, void *)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (!nh_db)
        return 0;
    rib_server_nh_db_lock(nh_db, "rib_nh_db_disable_damping");
    rib_timer_stop_if_running(nh_db->undamp_timer);
    rib_nh_db_disable_damping_nh_tree(db, nh_db->res_nh_db_avl);
    rib_nh_db_disable_damping_nh_tree(db, nh_db->unres_nh_db_avl);
    rib_server_nh_db_unlock(nh_db, "rib_nh_db_disable_damping");
    return 0;
}
}  // namespace

void rib_nh_disable_damping()
{
    // The switch is set before the walk, so that no entry outside the heap is newly damped in a
    // table the walk has already passed.
    g_damping_disabled.store(true);
    rib_db_walk_all(rib_nh_db_disable_damping, nullptr, 1, "rib_nh_disable_damping");
}

void rib_nh_enable_damping() { g_damping_disabled.store(false); }

// Sends the marker to each client that has not had its final one. Before the table converges sent
// stays 0, so the same client gets a marker on every call, each with the current version; the
// first one after convergence is its last.
void rib_server_nh_notify_send_converge(rib_server_nh_db_t *nh_db)
{
    if (!nh_db->new_converge_clients) {
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Skip nh_client walk for send converge. No new clients", nhnf_pre());
        return;
    }
    rib_db_t *db = nh_db->rib_db;
    for (rib_nh_converge_client_t &n : nh_db->converge_clients) {
        if (n.sent)
            continue;
        if (rib_client_enqueue_nh_converge_update(n.client, db->tableid, nh_db->version, db->initial_converge ? 1 : 0) !=
            0) {
            RIB_ERRMSG(nsf_warn, "nexthop client");
            // Leaves new_converge_clients set, so the next call tries this client and those after
            // it again.
            return;
        }
        n.sent = db->initial_converge ? 1 : 0;
    }
    // Cleared only after a full pass on a converged table, when every client in the list is marked
    // as sent.
    if (db->initial_converge)
        nh_db->new_converge_clients = 0;
}

void rib_server_nh_notify_converge(rib_db_t *db)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (!nh_db)
        return;
    rib_server_nh_db_lock(nh_db, "rib_server_nh_notify_converge");
    rib_server_nh_notify_send_converge(nh_db);
    // The NHID walk needs the mutex: a table held only for reading would
    // race the NHID show otherwise.
    rib_nhid_free_unreferenced(db);
    rib_server_nh_db_unlock(nh_db, "rib_server_nh_notify_converge");
}

void rib_server_nh_notify_check_convergence(rib_db_t *db)
{
    if (rib_server_nh_db_t *nh_db = db->nh_db) {
        rib_server_nh_db_lock(nh_db, "rib_server_nh_notify_check_convergence");
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Convergence check, initial %d updated %d version %d", nhnf_pre(),
                       (int)db->initial_converge, (int)nh_db->updated, (int)nh_db->version);
        if (db->initial_converge || nh_db->updated) {
            // Closes the current version: the next update queued before convergence raises it
            // again.
            nh_db->updated = 0;
            rib_server_nh_notify_send_converge(nh_db);
        }
        rib_server_nh_db_unlock(nh_db, "rib_server_nh_notify_check_convergence");
    }
    if (!db->initial_converge)
        rib_server_db_check_convergence(db);
}

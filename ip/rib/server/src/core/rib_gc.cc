// Garbage collection of routes, protocols and tables.
#include "rib_gc.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <random>
#include <vector>

#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_core_hooks.h"
#include "rib_db_converge.h"
#include "rib_debug.h"
#include "rib_io.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_loop.h"
#include "rib_msgcat.h"
#include "rib_opaque_db.h"
#include "rib_pathlist_shared.h"
#include "rib_queue.h"
#include "rib_route.h"
#include "rib_util.h"
#include "rib_route_ops.h"
#include "rib_route_redist_prio.h"
#include "rib_timer.h"
#include "rib_timer_handlers.h"

namespace {
// Delay between a request for collection and the pass it starts, for protocols and for live
// tables. A sweep deletes what a client left behind, and the collectors free it later, walking
// each queue from the head and stopping at a record that a reader's marker has not passed. A pass
// that is held up starts the timer again.
constexpr rib_timer_period k_gc_period{15, 0};
constexpr int k_gc_reason_proto = 58;  // "gc proto"
constexpr int k_gc_reason_db = 59;     // "gc db"
constexpr uint32_t k_dtl_feedback_cookie = 13;

const char *gc_pre() { return rib_debug_pre(RIB_DEBUG_GC, nullptr); }
constexpr uint64_t k_tp_sweep_routes = RIB_TP(0x2c0); // table, protocol, client, routes, paths
constexpr uint64_t k_tp_sweep_labels = RIB_TP(0x2c1); // table, protocol, client, labels


// True when none of the client's four work queues holds anything. Both callers ask with the
// client's mutex held, and take the client's marker out of sync only when the answer is yes.
bool gc_client_idle(const rib_client_t *c)
{
    return c->nh_update_critical_queue.count == 0 && c->nh_update_noncritical_queue.count == 0 &&
           c->feedback_cookie_q.count == 0 && c->fib_ug_notify_q.count == 0;
}

// Steps back from the embedded link to the head around it; valid only for links of kind 0.
rib_route_head_t *gc_head_of(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_route_head_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(rib_route_head_t, link));
}

// The route markers form an array whose first element has index 2, so a marker with index 5 is
// element 3 and the first lies three links back. From there the offset leads to the table entry
// that holds the array.
rib_client_redist_table_t *gc_route_marker_table(rib_dtl_link_t *l)
{
    auto *first = reinterpret_cast<uint8_t *>(l - (l->index - 2));
    return reinterpret_cast<rib_client_redist_table_t *>(
        first - offsetof(rib_client_redist_table_t, complete_table.route_markers));
}

// Names a route by value, so the sweep holds no pointer into the queue while its deletes rearrange
// it.
struct gc_victim {
    uint8_t prefix[16];
    uint8_t len;
    uint16_t client_id;
};

// Looks at the whole protocol, not at one client, so sweeping one client does not clear the stale
// flag while another still has stale routes or advertisements.
bool gc_stale_left(const rib_proto_t *proto)
{
    for (rib_dtl_link_t *l = proto->changeq.head; l; l = l->next) {
        // A deleted route waiting for collection is no longer stale.
        if (rib_dtl_kind(l) == RIB_DTL_PROUTE &&
            (rib_proto_route_of_link(l)->priv_flags & RIB_PROUTE_PRIV_STALE) &&
            rib_route_proto_has_paths(rib_proto_route_of_link(l)))
            return true;
        if (rib_dtl_kind(l) == RIB_DTL_ADVERT && rib_proto_advert_of_link(l)->stale &&
            !rib_proto_advert_of_link(l)->deleted)
            return true;
    }
    return false;
}

// An empty head still in the route tree leaves it, as a route delete's
// last route would have taken it.
void gc_remove_empty_head(rib_db_t *db, rib_route_head_t *h) { rib_route_head_remove_empty(db, h, true); }
}  // namespace

// Returns the client whose marker holds collection back, or null when the marker can be ignored.
// The text in what selects only the wording of the debug line.
rib_client_t *rib_gc_marker_blocking_client(rib_dtl_link_t *marker, const char *what)
{
    rib_client_t *c = rib_client_from_marker(marker);
    // A marker without a client yields null and so blocks nothing. The comparison covers nine
    // characters, so longer names with the same beginning also go on to the checks below.
    if (!c || !c->proc_name || strncmp(c->proc_name, "fundle_ug", 9) != 0)
        return c;
    // A client may name itself "fundle_ug" without being an update group:
    // it blocks like any other rather than stopping the server, and the
    // error is said at most once a minute, whatever the client repeats.
    if (!c->ug || c->clinfo) {
        static std::atomic<int64_t> said{INT64_MIN};
        const int64_t now = (int64_t)(rib_get_timestamp() / 1000000000u);
        int64_t last = said.load();
        // The first-time value is tested before the subtraction, which would overflow with it. The
        // exchange lets one of several threads arriving together report; the others find last
        // changed and stay silent.
        if ((last == INT64_MIN || now - last >= 60) && said.compare_exchange_strong(last, now))
            rib_check_failed("Invalid client for UG", __func__, __LINE__);
        rib_debug_line(RIB_DEBUG_GC, "%s Client %s(%d) names an update group it is not, blocks gc %s", gc_pre(),
                       c->proc_name, c->client_id, what);
        return c;
    }
    if (!c->ug_rcc)
        return c;
    // A checker reads what it asks for when it asks: it holds nothing back.
    rib_debug_line(RIB_DEBUG_GC,
                   strcmp(what, "proto") == 0 ? "%s Client %s(%d) is RCC, continue gc proto"
                   : strcmp(what, "db") == 0  ? "%s Client %s(%d) is RCC, continue gc db"
                                              : "%s Client %s(%d) is RCC, continue gc opq",
                   gc_pre(), c->proc_name, c->client_id);
    return nullptr;
}

// Deletes one client's routes and advertisements, or those of all clients, and returns the number
// of routes that lost paths. Advertisements are not in that number, but they do cause a
// collection.
uint32_t rib_server_gc_sweep_client_routes(rib_db_t *db, rib_proto_t *proto, uint16_t client_id, int stale_only,
                                           rib_gc_sweep_stats *stats)
{
    rib_debug_line(RIB_DEBUG_GC, "%s Sweep routes : Protocol \"%s\", client %d, stale only %s", gc_pre(),
                   proto->name, client_id, stale_only ? "TRUE" : "FALSE");
    // Gathered first: a delete moves the route to the queue's tail.
    std::vector<gc_victim> victims;
    std::vector<rib_route_advertisement_t *> adverts;
    for (rib_dtl_link_t *l = proto->changeq.head; l; l = l->next) {
        if (rib_dtl_kind(l) == RIB_DTL_ADVERT) {
            rib_route_advertisement_t *a = rib_proto_advert_of_link(l);
            // An advertisement already marked deleted is only waiting for the collector, so it is
            // not handled twice.
            if ((stale_only && !a->stale) || a->deleted ||
                (client_id != RIB_GC_ALL_CLIENTS && a->client_id != client_id))
                continue;
            adverts.push_back(a);
            continue;
        }
        if (rib_dtl_kind(l) != RIB_DTL_PROUTE)
            continue;
        rib_route_proto_t *r = rib_proto_route_of_link(l);
        if ((stale_only && !(r->priv_flags & RIB_PROUTE_PRIV_STALE)) ||
            (client_id != RIB_GC_ALL_CLIENTS && r->client_id != client_id))
            continue;
        gc_victim v{};
        memcpy(v.prefix, r->head->prefix, 16);
        v.len = r->head->prefix_length;
        v.client_id = r->client_id;
        victims.push_back(v);
    }
    // Readers see the head's advertisements again without the swept one.
    for (rib_route_advertisement_t *a : adverts) {
        // The record is only marked here and stays on the change queue; rib_gc_proto unlinks and
        // frees it once no blocking marker stands before it.
        a->deleted = 1;
        rib_server_update_active_route_and_adverts(db, a);
    }
    uint32_t routes = 0, paths = 0;
    for (gc_victim &v : victims) {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, v.prefix, v.len);
        uint32_t del = 0;
        zumet err = 0;
        rib_server_route_delete(db, proto, v.client_id, &a, nullptr, &del, &err);
        // del is the number of paths removed. Two victims that give 3 and 0 add one route and
        // three paths, so a route that had nothing left to delete is not counted.
        if (del) {
            routes++;
            paths += del;
        }
    }
    rib_pathlist_shared_db_sweep_del_list(db);
    // Added to, not overwritten, so a caller can total several sweeps in one structure.
    if (stats) {
        stats->routes += routes;
        stats->paths += paths;
    }
    if (paths) {
        rib_trace(RIB_TRACE_SYNC, k_tp_sweep_routes, (uint64_t)db->tableid, (uint64_t)proto->protoid,
                  (uint64_t)client_id, (uint64_t)routes, (uint64_t)paths);
        rib_debug_line(RIB_DEBUG_GC, "%s Proto %s: swept %u routes, %u paths", gc_pre(), proto->name, routes, paths);
    }
    if (!gc_stale_left(proto))
        proto->flags &= ~RIB_PROTO_FLAG_STALE_ROUTES;
    if (routes || !adverts.empty())
        rib_server_gc_proto_schedule(proto);
    if (rib_core_hooks.nh_check_convergence)
        rib_core_hooks.nh_check_convergence(db);
    return routes;
}

uint32_t rib_server_gc_sweep_client_local_labels(rib_db_t *db, rib_proto_t *proto, uint16_t client_id,
                                                 int stale_only)
{
    uint32_t n = 0;
    for (rib_dtl_link_t *l = proto->local_labelq.head, *next; l; l = next) {
        // Read before the delete, which may take this label off the queue.
        next = l->next;
        RIB_ASSERT_MSG(rib_dtl_kind(l) == RIB_DTL_LOCAL_LABEL, "0");
        auto *lbl = reinterpret_cast<rib_route_local_label_t *>(reinterpret_cast<uint8_t *>(l) -
                                                                offsetof(rib_route_local_label_t, link));
        if ((client_id != RIB_GC_ALL_CLIENTS && lbl->client_id != client_id) || (stale_only && !lbl->stale))
            continue;
        // Kept apart because everything after the delete works on the head and must not read
        // through the label again.
        rib_route_head_t *h = lbl->head;
        bool deleted = false;
        rib_route_local_label_delete(db, h, lbl, proto, lbl->client_id, &deleted);
        if (!deleted)
            continue;
        n++;
        // The head's list goes with its last label.
        if (!h->rw_lists || !h->rw_lists->labels) {
            // The order matters: the RPF list goes first, then its link leaves the queue of the
            // protocol that owns it, and only then is the storage around that link freed. The
            // owner is looked up by id because it need not be the protocol being swept.
            rib_server_route_delete_rpf_list(db, h);
            if (h->rw_lists && rib_dtl_is_queued(&h->rw_lists->rpf_link)) {
                rib_proto_t *owner = nullptr;
                if (rib_proto_lookup(&db->protos, h->rw_lists->rpf_protoid, &owner) == 0)
                    rib_proto_remove_rpf_head_list(owner, h);
            }
            // Tested again because the steps above start even when the head has no lists at all.
            if (h->rw_lists)
                rib_route_head_free_rw_lists(db, h);
        }
        rib_route_proto_t *first = h->routes;
        // A head that still has paths, even if only quarantined ones, is put through an update
        // with a newly derived priority, as its label has just gone.
        if (first && (rib_route_proto_has_paths(first) || rib_loop_quarantined_paths(db->tableid, h, first)))
            rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
    }
    if (n) {
        rib_trace(RIB_TRACE_SYNC, k_tp_sweep_labels, (uint64_t)db->tableid, (uint64_t)proto->protoid,
                  (uint64_t)client_id, (uint64_t)n);
        rib_debug_line(RIB_DEBUG_GC, "%s Swept %d labels for proto %s client %d, stale only %s", gc_pre(), (int)n,
                       proto->name, (int)client_id, stale_only ? "true" : "false");
    }
    rib_server_gc_db_schedule(db);
    proto->flags &= ~RIB_PROTO_FLAG_STALE_LABELS;
    return n;
}

// Here a negative client_id selects every client, unlike the 16-bit id of the other sweeps.
uint32_t rib_server_gc_sweep_client_rpf_lists(rib_db_t *db, rib_proto_t *proto, int client_id, int stale_only)
{
    uint32_t n = 0;
    for (rib_dtl_link_t *l = proto->rpfq.head, *next; l; l = next) {
        next = l->next;
        if (rib_dtl_kind(l) != RIB_DTL_RW_LISTS)
            continue;
        auto *rw = reinterpret_cast<rib_rw_lists_t *>(reinterpret_cast<uint8_t *>(l) -
                                                      offsetof(rib_rw_lists_t, rpf_link));
        rib_route_head_t *h = rw->head;
        label_rpf_head_t *list = rw->rpf;
        // Entries without an RPF list are passed over, as are lists that are not stale in a
        // stale-only sweep and lists of other clients.
        if (!list || (stale_only && !label_rpf_head_flags_test(list, LABEL_RPF_FLAG_STALE)) ||
            (client_id >= 0 && list->client_id != (uint16_t)client_id))
            continue;
        // The link is embedded in the lists structure, so it has to leave rpfq before that
        // structure is freed.
        rib_server_route_delete_rpf_list(db, h);
        rib_proto_remove_rpf_head_list(proto, h);
        rib_route_head_free_rw_lists(db, h);
        // With its lists gone the head may have nothing left; the table's collector then removes
        // it.
        if (!h->routes && !h->adverts && rib_route_head_rw_lists_empty(db, h))
            rib_server_gc_db_schedule(db);
        n++;
    }
    rib_debug_line(RIB_DEBUG_ROUTING, "%s: Swept %d rpf lists, stale only = %d",
                   "rib_server_gc_sweep_client_rpf_lists", (int)n, stale_only);
    proto->flags &= ~RIB_PROTO_FLAG_STALE_RPF;
    return n;
}

void rib_server_gc_sweep_client_proto_data(rib_db_t *db, rib_proto_t *proto, uint16_t client_id, int stale_only)
{
    if (!proto)
        return;
    rib_server_gc_sweep_client_local_labels(db, proto, client_id, stale_only);
    // Translates the all-clients value into the negative id that the RPF sweep expects.
    rib_server_gc_sweep_client_rpf_lists(db, proto, client_id == RIB_GC_ALL_CLIENTS ? -1 : (int)client_id,
                                         stale_only);
    if (rib_core_hooks.srv6_opcode_sweep)
        rib_core_hooks.srv6_opcode_sweep(db, proto, client_id, stale_only);
    if (proto->iid_rwq.count)
        rib_core_hooks.iid_sweep(db, proto, client_id, stale_only ? 1u : 0u, 0);
}

void rib_server_gc_sweep_client_proto_data_by_id(rib_db_t *db, uint16_t protoid, uint16_t client_id)
{
    rib_proto_t *proto = nullptr;
    // An unknown protocol id is ignored. The final 0 means everything of the client goes, stale or
    // not.
    if (rib_proto_lookup(&db->protos, protoid, &proto) == 0)
        rib_server_gc_sweep_client_proto_data(db, proto, client_id, 0);
}

// The protocol id takes the low 16 bits and the table id those above: table 5, protocol 3 gives 5
// * 65536 + 3 = 327683, which the timer handler splits again. Passing ids instead of pointers lets
// an expiry for a deleted protocol end in a failed lookup.
uint64_t rib_gc_proto_timer_context(uint32_t tableid, uint16_t protoid) { return (uint64_t)tableid << 16 | protoid; }

void rib_server_gc_proto_schedule(rib_proto_t *proto)
{
    // A running timer is left alone, so repeated requests share one pass and cannot keep pushing
    // it back.
    if (!proto->gc_timer || rib_timer_running(proto->gc_timer))
        return;
    rib_timer_set_context(proto->gc_timer, rib_gc_proto_timer_context(proto->tableid, proto->protoid));
    rib_timer_start(proto->gc_timer, k_gc_period);
    // rib_gc_db and rib_test_trigger_proto_gc read this flag to learn that a pass is due.
    proto->flags |= RIB_PROTO_FLAG_GC_SCHEDULED;
    rib_debug_line(RIB_DEBUG_GC, "%s Proto %s, garbage collection scheduled", gc_pre(), proto->name);
}

// Maps r in [0, 1) to a whole period from 30 to 38: 0.5 gives 34.5, cut to 34. The negated
// comparison also catches NaN, which like any value out of range counts as 0.
uint32_t rib_gc_deleted_table_period(double r)
{
    if (!(r >= 0.0) || r >= 1.0)
        r = 0.0;
    return (uint32_t)(30.0 + r * 9.0);
}

void rib_server_gc_db_schedule(rib_db_t *db)
{
    if (!db->gc_timer || rib_timer_running(db->gc_timer))
        return;
    rib_timer_period p = k_gc_period;
    if (db->flags & RIB_DB_FLAG_DELETED) {
        // One generator for each thread, so drawing a period needs no lock. The random part
        // spreads out the passes of tables deleted together.
        thread_local std::mt19937 gen{std::random_device{}()};
        p = {(time_t)rib_gc_deleted_table_period(std::uniform_real_distribution<double>(0.0, 1.0)(gen)), 0};
    }
    rib_timer_start(db->gc_timer, p);
    rib_debug_line(RIB_DEBUG_GC, "%s Db garbage collection scheduled", gc_pre());
}

// Timer kind 1.
void rib_proto_gc_timer(uint64_t ctx) { rib_server_gc_proto((uint32_t)(ctx >> 16), (uint16_t)ctx); }

void rib_server_gc_proto(uint32_t tableid, uint16_t protoid)
{
    rib_db_t *db;
    // The table outlives its protocols; a stale expiry finds nothing, and
    // says so rather than stopping the server.
    if (rib_db_lookup(tableid, &db, 1, "rib_server_gc_proto") != 0) {
        rib_debug_line(RIB_DEBUG_GC, "%s %s", gc_pre(), "Cannot find db during proto gc");
        return;
    }
    rib_proto_t *proto = nullptr;
    if (rib_proto_lookup(&db->protos, protoid, &proto) == 0) {
        // Cleared before the pass, because the pass may request another one and set it again, or
        // may delete the protocol, after which it must not be touched.
        proto->flags &= ~RIB_PROTO_FLAG_GC_SCHEDULED;
        rib_gc_proto(db, proto);
    } else {
        rib_debug_line(RIB_DEBUG_GC, "%s Could not lookup protoid 0x%x", gc_pre(), protoid);
    }
    rib_db_release(db, "rib_server_gc_proto");
}

// Walks the change queue from its head, remembering the first marker that blocks. What stands
// before it has been read and can go; the first collectable record behind it ends the pass. With
// route A, marker, route B, all collectable, A is freed and B waits.
int rib_gc_proto(rib_db_t *db, rib_proto_t *proto)
{
    rib_debug_line(RIB_DEBUG_GC, "%s Proto %s, garbage collection started", gc_pre(), proto->name);
    rib_dtl_link_t *blocker = nullptr;
    bool ended = false;
    uint32_t n_route = 0, n_adv = 0, n_conv = 0, n_filtered = 0;
    for (rib_dtl_link_t *l = proto->changeq.head, *next; l && !ended; l = next) {
        // Taken first because several cases below unlink and free the current element.
        next = l->next;
        switch (rib_dtl_kind(l)) {
        case RIB_DTL_PROTO_MARKER:
            if (!blocker && rib_gc_marker_blocking_client(l, "proto"))
                blocker = l;
            break;
        case RIB_DTL_PROUTE: {
            rib_route_proto_t *r = rib_proto_route_of_link(l);
            if (r->priv_flags & RIB_PROUTE_PRIV_GC_REQUESTS) {
                if (blocker) {
                    // The break leaves only the switch; ended is what stops the loop.
                    ended = true;
                    break;
                }
                // Then collected as any route: a pathless one left here
                // would wait for a pass nothing schedules.
                r->priv_flags &= (uint16_t)~RIB_PROUTE_PRIV_GC_REQUESTS;
                n_filtered++;
            }
            rib_route_head_t *h = r->head;
            if (rib_route_proto_has_paths(r) || rib_loop_quarantined_paths(db->tableid, h, r))
                break;
            // The head's first route stays while this flag is set. rib_gc_db clears the flag once
            // the table's own readers have passed the head, and then schedules this collector
            // again.
            if (h->routes == r && (r->priv_flags & RIB_PROUTE_PRIV_EXPLICIT_DELETE))
                break;
            if (blocker) {
                ended = true;
                break;
            }
            // Leaves the head's list first, so that the head never points to freed memory.
            rib_route_head_remove_proto(h, r);
            RIB_ASSERT_MSG(!h->routes || !rib_route_proto_has_paths(h->routes) ||
                               rib_route_head_count_live_routes(h) > 0,
                           "pathless first route before a route with paths");
            // The last route is gone: the head notes the protocol's id, and the table's collector
            // is asked to look at the head.
            if (!h->routes) {
                h->value = proto->protoid;
                rib_server_gc_db_schedule(db);
            }
            // The test keeps the counter from going below zero.
            if (proto->num_deleted_routes)
                proto->num_deleted_routes--;
            rib_proto_remove_route(db, proto, r);
            rib_route_proto_free(db, r);
            n_route++;
            break;
        }
        case RIB_DTL_ADVERT: {
            rib_route_advertisement_t *a = rib_proto_advert_of_link(l);
            if (!a->deleted)
                break;
            if (blocker) {
                ended = true;
                break;
            }
            rib_route_head_t *h = a->head;
            // Follows the pointers that lead to each entry, so the first advertisement is unlinked
            // in the same way as a later one. A record without a head skips the walk.
            for (rib_route_advertisement_t **pp = h ? &h->adverts : nullptr; pp && *pp; pp = &(*pp)->next)
                if (*pp == a) {
                    *pp = a->next;
                    break;
                }
            rib_proto_remove_advertisement(proto, a);
            if (h && !h->adverts)
                rib_server_gc_db_schedule(db);
            free(a);
            n_adv++;
            break;
        }
        case RIB_DTL_CONVERGE_MARKER:
            if (blocker) {
                ended = true;
                break;
            }
            rib_server_dtl_remove_middle(&proto->changeq, l);
            // The link's address is what gets freed, so the link has to remain the first member of
            // the marker record; the next case relies on the same.
            free(reinterpret_cast<rib_db_converge_marker_t *>(l));
            n_conv++;
            break;
        case RIB_DTL_RCMD_MARKER:
            if (blocker) {
                ended = true;
                break;
            }
            rib_server_dtl_remove_middle(&proto->changeq, l);
            free(reinterpret_cast<rib_rcmd_marker_rec *>(l));
            n_conv++;
            break;
        case 17:
            break;
        default:
            RIB_ASSERT_MSG(false, "0 && \"invalid element in proto route list\"");
        }
    }
    rib_debug_line(RIB_DEBUG_GC, "%s Proto %s: collected route=%d, adv=%d, converge=%d, filtered=%d", gc_pre(),
                   proto->name, n_route, n_adv, n_conv, n_filtered);
    // Nothing was held back, so the protocol itself may now be removable. It is not used again
    // after this call.
    if (!ended) {
        rib_debug_line(RIB_DEBUG_GC, "%s Checking if proto %s can be deleted", gc_pre(), proto->name);
        return rib_server_check_and_delete_proto(db, proto);
    }
    rib_server_gc_proto_schedule(proto);
    // ended is set only where a blocker exists, so the marker is not null here.
    rib_client_t *c = rib_client_from_marker(blocker);
    RIB_ASSERT_MSG(c->redist != nullptr, "client->redist != ((void*)0)");
    auto *entry = reinterpret_cast<rib_client_redist_table_proto_t *>(blocker);
    // The idle test, the removal from sync and the notification happen under one hold of the
    // client's mutex, so they act on the same state of its queues.
    rib_pthread_mutex_lock(c->mutex, "rib_gc_proto");
    if (gc_client_idle(c))
        rib_client_redist_table_proto_outsync(entry);
    rib_notify_client(c, 1, k_gc_reason_proto);
    rib_pthread_mutex_unlock(c->mutex, "rib_gc_proto");
    rib_debug_line(RIB_DEBUG_GC, "%s Proto %s, Client %s (%d) preventing gc", gc_pre(), proto->name, c->proc_name,
                   c->client_id);
    return 0;
}

// When set, called with "empty" after the table has been released and before it is removed.
void (*rib_gc_db_test_point)(const char *point);

void rib_server_gc_db(uint32_t tableid)
{
    rib_db_t *db;
    if (rib_db_lookup(tableid, &db, 1, "rib_server_gc_db") != 0) {
        rib_debug_line(RIB_DEBUG_GC, "%s %s", gc_pre(), "Cannot find db during db gc");
        return;
    }
    int gone = rib_gc_db(db);
    // The hold from the lookup is given up before the removal; from here on only the table id is
    // used, not db.
    rib_db_release(db, "rib_server_gc_db");
    if (gone && rib_gc_db_test_point)
        rib_gc_db_test_point("empty");
    if (gone) {
        rib_table_proto_notify_free(tableid);
        rib_loop_table_free(tableid);
        rib_db_delete_element(tableid);
    }
}

namespace {
constexpr uint16_t k_dtl_nhid = 12;  // an NHID entry of the next-hop side
constexpr uint16_t k_dtl_iid_del = 23;  // an IID delete record
constexpr uint16_t k_dtl_srv6_static_del = 30;  // a static endpoint's delete
}  // namespace

// Returns 1 when the deleted table can be removed, which is left to the caller because this
// function still works on a held table. Otherwise it returns 0, having scheduled another pass
// where something remains to be done.
int rib_gc_db(rib_db_t *db)
{
    rib_debug_line(RIB_DEBUG_GC, "%s Db garbage collection started", gc_pre());
    bool again = false;
    rib_dtl_link_t *blocker = nullptr;
    rib_client_t *last_tinfo = nullptr;
    // 1. The protocol-id update list: protocols queued as deleted leave it
    // unless a reader has still to see them go.
    bool pblocked = false;
    for (rib_dtl_link_t *l = db->protoidq.head, *next; l && !pblocked; l = next) {
        next = l->next;
        uint16_t k = rib_dtl_kind(l);
        if (k == 15 || k == 26) {
            // Kept only for the last debug line, which names a client still attached to the table.
            last_tinfo = rib_client_from_marker(l);
            if (!blocker && rib_gc_marker_blocking_client(l, "db"))
                blocker = l;
            continue;
        }
        if (k != RIB_DTL_PROTOID)
            continue;
        auto *proto = reinterpret_cast<rib_proto_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(rib_proto_t, link));
        if (((proto->flags & RIB_PROTO_UPDATE_MASK) >> RIB_PROTO_UPDATE_SHIFT) != RIB_PROTO_UPDATE_DELETE)
            continue;
        // Unlike the change queues below, a hold-up here does not end the function; it only asks
        // for another pass.
        if (blocker) {
            pblocked = true;
            break;
        }
        // Off the list and with its update bits cleared, the protocol is handed to its own
        // collector, which decides whether it can be deleted.
        rib_server_dtl_remove_middle(&db->protoidq, l);
        proto->flags &= ~RIB_PROTO_UPDATE_MASK;
        if (!(proto->flags & RIB_PROTO_FLAG_GC_SCHEDULED))
            rib_server_gc_proto_schedule(proto);
    }
    if (pblocked)
        again = true;
    // 2. NHID entries waiting on queue 15: those 120 s old go to queue 13
    // for their readers; any left keep the collector coming back.
    if (db->changeq15.count && rib_core_hooks.nh_nhid_gc_pending(db))
        again = true;
    // 3. Change queues 2 to 13.
    uint32_t n_route = 0, n_conv = 0, n_cookies = 0;
    rib_dtl_link_t *qblocker = nullptr;
    // The first queue with a held-up record ends the loop; later queues wait for the next pass.
    for (int q = 2; q < RIB_DB_NUM_CHANGEQ && !qblocker; q++) {
        // Starts empty for each queue, since a reader's position on one queue says nothing about
        // another.
        rib_dtl_link_t *first_marker = nullptr;
        for (rib_dtl_link_t *l = db->changeq[q].head, *next; l; l = next) {
            next = l->next;
            uint16_t k = rib_dtl_kind(l);
            if (k == RIB_DTL_ROUTE_MARKER) {
                if (!first_marker && rib_gc_marker_blocking_client(l, "db"))
                    first_marker = l;
                continue;
            }
            if (k == k_dtl_feedback_cookie) {
                // Counted for the debug line and left in place.
                n_cookies++;
                continue;
            }
            if (k == k_dtl_nhid) {
                // Freed once every reader passed it and nothing holds it.
                if (first_marker) {
                    qblocker = first_marker;
                    break;
                }
                rib_core_hooks.nh_nhid_gc_free(db, l);
                continue;
            }
            if (k == k_dtl_iid_del) {
                // An IID delete record is a plain heap record of its own.
                if (first_marker) {
                    qblocker = first_marker;
                    break;
                }
                // Without the hook the record is unlinked and freed here, its link being its
                // start.
                if (rib_core_hooks.iid_del_record_free) {
                    rib_core_hooks.iid_del_record_free(db, l);
                } else {
                    rib_server_dtl_remove_middle(&db->changeq[q], l);
                    free(l);
                }
                continue;
            }
            if (k == k_dtl_srv6_static_del && rib_core_hooks.srv6_static_endpoint_del_free) {
                if (first_marker) {
                    qblocker = first_marker;
                    break;
                }
                rib_core_hooks.srv6_static_endpoint_del_free(db, l);
                continue;
            }
            if (k == RIB_DTL_CONVERGE_MARKER || k == RIB_DTL_RCMD_MARKER) {
                if (first_marker) {
                    qblocker = first_marker;
                    break;
                }
                rib_server_dtl_remove_middle(&db->changeq[q], l);
                // free needs only the address, so one cast serves both marker kinds.
                free(reinterpret_cast<rib_db_converge_marker_t *>(l));
                n_conv++;
                continue;
            }
            if (k != 0)
                continue;
            rib_route_head_t *h = gc_head_of(l);
            // A withdrawn head waits for its readers, who free it.
            if (h->flags & RIB_HEAD_FLAG_REDIST_DELETED)
                continue;
            // Empty means no routes, no advertisements and no lists in use; a head with bit 0x0800
            // set is kept even then.
            if (!h->routes && !h->adverts && rib_route_head_rw_lists_empty(db, h) && !(h->flags & 0x0800)) {
                if (first_marker) {
                    qblocker = first_marker;
                    break;
                }
                const uint64_t version = db->table_version;
                gc_remove_empty_head(db, h);
                n_route++;
                // Its next hops moving on may have queued other heads again
                // (an ancestor that lost looping paths, a raised priority):
                // the link read next may now stand on another queue.
                if (db->table_version != version) {
                    // The walk starts over from this queue's head and forgets its marker, because
                    // it will meet the markers again in their present order.
                    next = db->changeq[q].head;
                    first_marker = nullptr;
                }
            } else if (h->routes && (h->routes->priv_flags & RIB_PROUTE_PRIV_EXPLICIT_DELETE)) {
                // A reader still has to pass this head, so the flag stays and another pass is
                // requested. The walk goes on, and this alone does not get the client notified.
                if (first_marker) {
                    again = true;
                    continue;
                }
                // With the flag gone, rib_gc_proto no longer spares the head's first route, so its
                // protocol is scheduled to collect it.
                h->routes->priv_flags &= (uint16_t)~RIB_PROUTE_PRIV_EXPLICIT_DELETE;
                rib_proto_t *p = nullptr;
                if (rib_proto_lookup(&db->protos, h->routes->protoid, &p) == 0)
                    rib_server_gc_proto_schedule(p);
            }
        }
    }
    rib_debug_line(RIB_DEBUG_GC, "%s Collected route=%d, converge=%d, feedback cookies=%d", gc_pre(), n_route, n_conv,
                   n_cookies);
    // A second request further down does no harm, as a running timer is not restarted.
    if (again)
        rib_server_gc_db_schedule(db);
    if (qblocker) {
        rib_server_gc_db_schedule(db);
        rib_client_t *c = rib_client_from_marker(qblocker);
        rib_pthread_mutex_lock(c->mutex, "rib_gc_db");
        // An idle client is taken out of sync for this marker's queue alone, found through the
        // marker's index.
        if (gc_client_idle(c))
            rib_client_redist_table_outsync(gc_route_marker_table(qblocker), qblocker->index);
        rib_notify_client(c, 1, k_gc_reason_db);
        rib_pthread_mutex_unlock(c->mutex, "rib_gc_db");
        rib_debug_line(RIB_DEBUG_GC, "%s Client %s (%d) preventing garbage collection", gc_pre(), c->proc_name,
                       c->client_id);
        return 0;
    }
    // A live table is never removed, however empty it is.
    if (!(db->flags & RIB_DB_FLAG_DELETED))
        return 0;
    // Protocol notices waiting for the table are the registry's, not the
    // table's: they go before its removal.
    uint32_t nh_res, nh_unres;
    if (!rib_db_held(db, true, &nh_res, &nh_unres) && rib_table_proto_notify_pending(db->tableid) == 0) {
        rib_debug_line(RIB_DEBUG_GC, "%s Garbage collector removing table", gc_pre());
        return 1;
    }
    rib_server_gc_db_schedule(db);
    rib_debug_line(RIB_DEBUG_GC,
                   "%s Nexthop db|proto list|redist tinfo not empty yet, restarted gc timer, res nh db 0x%x, unres nh "
                   "db 0x%x, # protos %d, tinfo %s",
                   gc_pre(), nh_res, nh_unres, (int)db->protos.count, last_tinfo ? last_tinfo->proc_name : "None");
    // The table stays while something holds it, so each protocol still registered gets a pass of
    // its own.
    for (rib_index_td i = rib_array_get_first(&db->protos); i != RIB_INDEX_NONE;
         i = rib_array_get_next(&db->protos, i)) {
        auto *p = static_cast<rib_proto_t *>(rib_array_get(&db->protos, i));
        rib_debug_line(RIB_DEBUG_GC, "%s Proto %s %s still registered, ref cnt %d, inactive %d", gc_pre(), p->name,
                       p->instance, p->num_clients, p->num_routes == 0 ? 1 : 0);
        rib_server_gc_proto_schedule(p);
    }
    return 0;
}

void rib_test_trigger_proto_gc(uint32_t tableid)
{
    rib_db_t *db;
    if (rib_db_lookup(tableid, &db, 1, "rib_test_trigger_proto_gc") != 0)
        return;
    for (rib_index_td i = rib_array_get_first(&db->protos), next; i != RIB_INDEX_NONE; i = next) {
        // The next index is read first, since the pass below may delete this protocol.
        next = rib_array_get_next(&db->protos, i);
        auto *p = static_cast<rib_proto_t *>(rib_array_get(&db->protos, i));
        if (!(p->flags & RIB_PROTO_FLAG_GC_SCHEDULED))
            continue;
        // Timer and flag are reset before the pass, so that a pass which is held up can schedule a
        // new one.
        rib_timer_stop_if_running(p->gc_timer);
        p->flags &= ~RIB_PROTO_FLAG_GC_SCHEDULED;
        rib_gc_proto(db, p);
    }
    rib_db_release(db, "rib_test_trigger_proto_gc");
}

// Runs the pending work at once instead of waiting for the timers: loop resolution, protocols, the
// table, then opaque data. Selector 1 means the IID table, any other value the default table, and
// the result is always 0.
zumet rib_server_gc_trigger(uint32_t selector)
{
    uint32_t tableid = selector == 1 ? RIB_IID_TABLEID : rib_core_hooks.welk_get_default_tableid();
    rib_server_loop_resolution_timer_expired(tableid);
    rib_test_trigger_proto_gc(tableid);
    rib_db_t *db;
    int gone = 0;
    if (rib_db_lookup(tableid, &db, 1, "rib_server_gc_trigger") == 0) {
        gone = rib_gc_db(db);
        rib_db_release(db, "rib_server_gc_trigger");
    }
    // Once the table is removed there is nothing left to collect under its id, so the remaining
    // steps are skipped.
    if (gone) {
        rib_table_proto_notify_free(tableid);
        rib_loop_table_free(tableid);
        rib_db_delete_element(tableid);
        return 0;
    }
    rib_server_trigger_gc_opaque_heads(tableid);
    // A second round, for the protocols that the table pass has just scheduled.
    rib_test_trigger_proto_gc(tableid);
    return 0;
}

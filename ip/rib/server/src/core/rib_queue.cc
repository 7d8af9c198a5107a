// A protocol's change queue, stale marking, its protocol-id updates, its
// data-store notices and its deletion.
#include "rib_queue.h"
#include "rib_trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_core_hooks.h"
#include "rib_db_converge.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_msgcat.h"
#include "rib_srv6_replica.h"
#include "rib_role.h"
#include "rib_ti.h"
#include "rib_timer.h"

namespace {
// Steps back from an embedded queue link to the record that holds it. It works only for types
// whose member is called link, and it checks nothing: the caller must have tested the link's kind
// first, since a wrong T gives a pointer into unrelated memory.
template <class T>
T *rq_owner_of(rib_dtl_link_t *l)
{
    return reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(l) - offsetof(T, link));
}

// One pending data-store notice: the encoded protocol record, its
// protocol id and the operation (1 create, 4 delete).
struct rib_proto_notif_bag_t {
    // Heap record owned by the queue once it is accepted. It is freed when its notice has been
    // sent, or with the whole queue when the table's notices are dropped.
    void *data;
    uint32_t len;
    uint16_t protoid;
    uint32_t op;
};
// A table's notice record: the protocol-notify timer and its queue.
struct rib_proto_notif_timer_t {
    // Created with the table's first notice and then reused for the later ones; one timer serves
    // the whole queue.
    rib_timer_t *timer = nullptr;
    // Sent from the front. A notice stays at the front until its send succeeds, so a create and a
    // later delete of the same protocol cannot change places.
    std::deque<rib_proto_notif_bag_t> edm_bags;
};
// Each table's proto_notif_timer record, by table id. Changed under the
// table's write lock; the mutex guards the map, which the timer reads
// without the table lock.
std::mutex g_rq_mu;
std::map<uint32_t, rib_proto_notif_timer_t> g_proto_notif_timer;
// Null means the default sender, rib_server_proto_notify_send, which the timer picks at each
// expiry. It is atomic because the timer reads it without holding g_rq_mu.
std::atomic<rib_proto_notify_send_fn> g_rq_send{nullptr};

const char *rq_pre() { return rib_debug_pre(RIB_DEBUG_GC, nullptr); }

// A client that only holds a marker but must still see the protocol go
// away from the data store: label distribution and the IPv6 RUMP.
bool rq_notice_client_marker(rib_dtl_link_t *l)
{
    // The kind must be tested first: other records share the change queue, and only a marker link
    // may be turned into a client.
    if (rib_dtl_kind(l) != RIB_DTL_PROTO_MARKER)
        return false;
    rib_client_t *c = rib_client_from_marker(l);
    // The lengths cover just the literals, so these are prefix matches: a process named mpls_ldp
    // followed by a suffix counts as well. A client without a process name does not match.
    return c && c->proc_name &&
           (strncmp(c->proc_name, "ipv6_rump", 9) == 0 || strncmp(c->proc_name, "mpls_ldp", 8) == 0);
}
}  // namespace

rib_route_proto_t *rib_proto_route_of_link(rib_dtl_link_t *l) { return rq_owner_of<rib_route_proto_t>(l); }
rib_route_advertisement_t *rib_proto_advert_of_link(rib_dtl_link_t *l)
{
    return rq_owner_of<rib_route_advertisement_t>(l);
}

// Puts the route at the tail of the change queue and counts it. Only routes enter num_routes;
// advertisements share the queue uncounted, which is why the deletion check looks at both the
// count and the queue.
void rib_proto_add_route(rib_proto_t *proto, rib_route_proto_t *r)
{
    RIB_ASSERT_MSG(proto->protoid == r->protoid, "proto->protoid == proute->protoid");
    // The kind is set before the link goes on the queue, because everything that walks the queue
    // decides from it which record type surrounds the link.
    rib_dtl_set_kind(&r->link, RIB_DTL_PROUTE);
    rib_server_dtl_insert_tail(&proto->changeq, &r->link);
    proto->num_routes++;
}

// The count drops even when the link was not queued, so call this once for each added route. A
// second call for the same route would take another route's share of num_routes, and the protocol
// could look empty too early.
void rib_proto_remove_route(rib_proto_t *proto, rib_route_proto_t *r)
{
    if (rib_dtl_is_queued(&r->link))
        rib_server_dtl_remove_middle(&proto->changeq, &r->link);
    if (proto->num_routes)
        proto->num_routes--;
}

// A route added through this overload must also leave through the overload that takes the table,
// or the table's route counter keeps a record and its bytes that no longer exist.
void rib_proto_add_route(rib_db_t *db, rib_proto_t *proto, rib_route_proto_t *r)
{
    rib_proto_add_route(proto, r);
    rib_counter_add(&db->route_counter, sizeof *r);
}

void rib_proto_remove_route(rib_db_t *db, rib_proto_t *proto, rib_route_proto_t *r)
{
    rib_proto_remove_route(proto, r);
    rib_counter_remove(&db->route_counter, sizeof *r);
}

void rib_counter_add(rib_counter_t *c, uint64_t size)
{
    c->count++;
    c->bytes += size;
}

void rib_counter_remove(rib_counter_t *c, uint64_t size)
{
    if (c->count)
        c->count--;
    // Stops at zero instead of wrapping: with 100 bytes counted, removing 160 leaves 0 rather than
    // a huge unsigned value.
    c->bytes = c->bytes >= size ? c->bytes - size : 0;
}

void rib_proto_update_route(rib_proto_t *proto, rib_route_proto_t *r)
{
    // A route that is off the queue stays off; an update must not bring back one that has been
    // removed. num_routes is untouched, since the route only changes place.
    if (!rib_dtl_is_queued(&r->link))
        return;
    rib_server_dtl_remove_middle(&proto->changeq, &r->link);
    rib_server_dtl_insert_tail(&proto->changeq, &r->link);
}

void rib_proto_add_advertisement(rib_proto_t *proto, rib_route_advertisement_t *a)
{
    rib_dtl_set_kind(&a->link, RIB_DTL_ADVERT);
    rib_server_dtl_insert_tail(&proto->changeq, &a->link);
}

// Same move to the tail as for a route, so readers whose markers stand before the new place meet
// the advertisement again.
void rib_proto_update_advertisement(rib_proto_t *proto, rib_route_advertisement_t *a)
{
    if (!rib_dtl_is_queued(&a->link))
        return;
    rib_server_dtl_remove_middle(&proto->changeq, &a->link);
    rib_server_dtl_insert_tail(&proto->changeq, &a->link);
}

void rib_proto_remove_advertisement(rib_proto_t *proto, rib_route_advertisement_t *a)
{
    if (rib_dtl_is_queued(&a->link))
        rib_server_dtl_remove_middle(&proto->changeq, &a->link);
}

// Walks the whole change queue once and flags the client's records where they stand. Nothing is
// moved, so marking alone does not make readers that are already past a record visit it again.
// Markers of other kinds are stepped over.
uint32_t rib_proto_mark_routes_stale(rib_proto_t *proto, uint16_t client_id)
{
    uint32_t n = 0;
    for (rib_dtl_link_t *l = proto->changeq.head; l; l = l->next) {
        if (rib_dtl_kind(l) == RIB_DTL_PROUTE) {
            rib_route_proto_t *r = rib_proto_route_of_link(l);
            if (r->client_id == client_id) {
                r->priv_flags |= RIB_PROUTE_PRIV_STALE;
                // The replicas that referred to it are the departed
                // client's too: a re-sent one counts afresh.
                if (rib_srv6_local_only_refs(r))
                    rib_srv6_local_only_refs_set(r, 0);
                n++;
            }
        } else if (rib_dtl_kind(l) == RIB_DTL_ADVERT) {
            rib_route_advertisement_t *a = rib_proto_advert_of_link(l);
            if (a->client_id == client_id) {
                a->stale = 1;
                n++;
            }
        }
    }
    // Set even when nothing matched, so the flag says that a marking pass ran, not that stale
    // records exist; the returned count tells the two apart.
    proto->flags |= RIB_PROTO_FLAG_STALE_ROUTES;
    return n;
}

void rib_proto_add_local_label(rib_proto_t *proto, rib_route_local_label_t *l)
{
    rib_dtl_set_kind(&l->link, RIB_DTL_LOCAL_LABEL);
    rib_server_dtl_insert_tail(&proto->local_labelq, &l->link);
}

void rib_proto_remove_local_label(rib_proto_t *proto, rib_route_local_label_t *l)
{
    if (rib_dtl_is_queued(&l->link))
        rib_server_dtl_remove_middle(&proto->local_labelq, &l->link);
}

// Unlike the change queue, this queue holds local labels only, so another kind here is treated as
// corruption and asserted instead of skipped.
uint32_t rib_proto_mark_local_label_stale(rib_proto_t *proto, uint16_t client_id)
{
    uint32_t n = 0;
    for (rib_dtl_link_t *l = proto->local_labelq.head; l; l = l->next) {
        RIB_ASSERT_MSG(rib_dtl_kind(l) == RIB_DTL_LOCAL_LABEL, "0");
        rib_route_local_label_t *lbl = rq_owner_of<rib_route_local_label_t>(l);
        if (lbl->client_id == client_id) {
            lbl->stale = 1;
            n++;
        }
    }
    proto->flags |= RIB_PROTO_FLAG_STALE_LABELS;
    return n;
}

// Links the head's rewrite lists, not the head itself, through their own rpf_link. Without rewrite
// lists, or when they are already queued, nothing happens, so repeated calls are harmless and the
// first protocol keeps the entry.
void rib_proto_add_rpf_head_list(rib_proto_t *proto, rib_route_head_t *h)
{
    rib_rw_lists_t *rw = h->rw_lists;
    if (!rw || rib_dtl_is_queued(&rw->rpf_link))
        return;
    rib_dtl_set_kind(&rw->rpf_link, RIB_DTL_RW_LISTS);
    rib_server_dtl_insert_tail(&proto->rpfq, &rw->rpf_link);
    // Records which protocol's rpfq holds the link; removal resets it to RIB_PROTOID_NONE.
    rw->rpf_protoid = proto->protoid;
}

// The RPF list itself must be gone before the link is taken off, which the assertion enforces. A
// head without rewrite lists, or with unqueued ones, is accepted and left alone.
void rib_proto_remove_rpf_head_list(rib_proto_t *proto, rib_route_head_t *h)
{
    RIB_ASSERT_MSG(h->rw_lists == nullptr || h->rw_lists->rpf == nullptr,
                   "rthead->rw_lists == ((void*)0) || rthead->rw_lists->rpf_head == ((void*)0)");
    if (!h->rw_lists || !rib_dtl_is_queued(&h->rw_lists->rpf_link))
        return;
    rib_server_dtl_remove_middle(&proto->rpfq, &h->rw_lists->rpf_link);
    h->rw_lists->rpf_protoid = RIB_PROTOID_NONE;
}

uint32_t rib_server_mark_rpf_lists_stale(rib_db_t *db, int client_id)
{
    // A negative id is turned into 0xFFFF, the value that stands for all clients in the label RPF
    // database; other ids are cut to 16 bits.
    return label_rpf_db_mark_stale(&db->label_rpf_db, client_id < 0 ? 0xFFFF : (uint16_t)client_id);
}

// Adds up what each kind of data reports. Labels and RPF lists depend on the registration flags,
// whereas SRv6 opcodes and the iid queue are handled whatever the flags are. With reg_flags 0x480
// both flag-controlled parts run; a null protocol yields 0.
uint32_t rib_proto_mark_client_data_stale(rib_db_t *db, rib_proto_t *proto, uint16_t client_id,
                                          uint64_t reg_flags)
{
    uint32_t n = 0;
    if (proto && (reg_flags & 0x80u))
        n += rib_proto_mark_local_label_stale(proto, client_id);
    if (proto && (reg_flags & 0x400u)) {
        // This pass covers the client's RPF lists in the whole table, not just those on this
        // protocol's rpfq, so the number added can exceed what the protocol holds.
        n += rib_server_mark_rpf_lists_stale(db, client_id);
        proto->flags |= RIB_PROTO_FLAG_STALE_RPF;
    }
    if (proto && rib_core_hooks.srv6_opcode_mark_stale)
        n += rib_core_hooks.srv6_opcode_mark_stale(db, proto, client_id);
    if (proto && proto->iid_rwq.count)
        n += rib_core_hooks.iid_mark_stale(db, proto, client_id);
    return n;
}

zumet rib_proto_infosrc_update(int flag, const rib_route_proto_t *r, const uint8_t *infosrc, uint32_t afi)
{
    (void)r;
    // The key starts out zeroed because an afi of 1 fills only 4 of the address bytes. Adding and
    // dropping a reference must build identical keys to meet the same entry.
    rib_server_infosrc_update_t key{};
    memcpy(key.addr, infosrc, afi == 1 ? 4 : 16);
    key.afi = afi;
    return flag ? rib_server_infosrc_ref(&key) : rib_server_infosrc_unref(&key);
}

// The marker goes behind everything now on the queue, so a reader reaches it only after passing
// the changes queued before it.
void rib_proto_inject_converge_marker(rib_proto_t *proto)
{
    auto *m = static_cast<rib_db_converge_marker_t *>(calloc(1, sizeof(rib_db_converge_marker_t)));
    if (!m)
        RIB_NOMEM();
    rib_dtl_set_kind(&m->link, RIB_DTL_CONVERGE_MARKER);
    rib_notify_list_clients(&proto->changeq);
    rib_server_dtl_insert_tail(&proto->changeq, &m->link);
}

void rib_server_send_db_dravo_notification(uint32_t tableid)
{
    rib_db_t *db;
    if (rib_db_lookup(tableid, &db, 1, "rib_server_send_db_dravo_notification") != 0)
        return;
    // Visits every used slot. rib_proto_notify_created skips protocols already announced, so
    // running this again queues no duplicates.
    for (rib_index_td i = rib_array_get_first(&db->protos); i != RIB_INDEX_NONE;
         i = rib_array_get_next(&db->protos, i))
        rib_proto_notify_created(db, static_cast<rib_proto_t *>(rib_array_get(&db->protos, i)));
    rib_db_release(db, "rib_server_send_db_dravo_notification");
}

bool rib_proto_rcmd_enabled(const rib_proto_t *proto)
{
    for (rib_dtl_link_t *l = proto->changeq.head; l; l = l->next)
        if (rib_dtl_kind(l) == RIB_DTL_PROTO_MARKER &&
            (reinterpret_cast<const rib_client_redist_table_proto_t *>(l)->flags & RIB_REDIST_OPT_RCMD))
            return true;
    return false;
}

zumet rib_server_db_rcmd_marker_install(rib_db_t *db, rib_proto_t *proto, uint16_t client_id,
                                        const uint8_t packed[60], uint8_t priority)
{
    // Only the low two bits of the priority count, giving table queues 5 to 8: priority 2 selects
    // queue 7, and so does priority 6, because 6 & 3 is 2.
    uint8_t q = (uint8_t)((priority & 3) + 5);
    // Two separate records are needed since a link can sit on one queue at a time. The table's
    // copy goes first, then the protocol's; both carry the same index q.
    for (uint8_t copy : {1, 0}) {
        auto *m = static_cast<rib_rcmd_marker_rec *>(calloc(1, sizeof(rib_rcmd_marker_rec)));
        if (!m)
            RIB_NOMEM();
        memcpy(m->marker, packed, sizeof m->marker);
        m->protoid = proto->protoid;
        m->client_id = client_id;
        m->copy = copy;
        rib_dtl_set_kind(&m->link, RIB_DTL_RCMD_MARKER);
        m->link.index = q;
        rib_dtl_queue_t *queue = copy ? &db->changeq[q] : &proto->changeq;
        rib_notify_list_clients(queue);
        rib_server_dtl_insert_tail(queue, &m->link);
    }
    return 0;
}

// A protocol has a single link and a two-bit pending field, so it stands on the list at most once
// and the newest operation replaces an unread one. An add followed by a delete leaves one entry,
// at the tail, marked delete.
void rib_notify_clients_and_update_db_protoid_list(rib_db_t *db, rib_proto_t *proto, uint32_t op)
{
    RIB_ASSERT_MSG(rib_dtl_kind(&proto->link) == RIB_DTL_PROTOID, "proto link kind");
    rib_notify_list_clients(&db->protoidq);
    // Both bits are cleared before the new value goes in: add is 0x1000 and delete 0x2000, and
    // merely or-ing them would give 0x3000, which is neither.
    proto->flags = (proto->flags & ~RIB_PROTO_UPDATE_MASK) | (op << RIB_PROTO_UPDATE_SHIFT);
    if (rib_dtl_is_queued(&proto->link))
        rib_server_dtl_remove_middle(&db->protoidq, &proto->link);
    rib_server_dtl_insert_tail(&db->protoidq, &proto->link);
    if (rib_debug_on(RIB_DEBUG_SLAVE)) {
        const char *pre = rib_debug_pre(RIB_DEBUG_SLAVE, nullptr);
        rib_debug_line(RIB_DEBUG_SLAVE, "%s Proto %s[%d]inserted in the update list", pre, proto->name,
                       proto->protoid);
        if (op == RIB_PROTO_UPDATE_DELETE)
            rib_debug_line(RIB_DEBUG_SLAVE, "%s Proto %s[%d] delete queued to the update list", pre, proto->name,
                           proto->protoid);
        else
            rib_debug_line(RIB_DEBUG_SLAVE, "%s Proto %s[%d] add queued to the update list", pre, proto->name,
                           proto->protoid);
    }
}

// Copies the protocol's identity into a record of its own, so the notice can outlive the protocol.
// The protocol must still be in the table's array, because it is looked up by id. On an error, out
// and len are left unwritten.
zumet rib_table_proto_notify_bag_encode(rib_db_t *db, uint16_t protoid, void **out, uint32_t *len)
{
    RIB_ASSERT_MSG(db != nullptr, "db != ((void*)0)");
    rib_proto_t *proto = nullptr;
    if (rib_proto_lookup(&db->protos, protoid, &proto) != 0)
        return RIB_ERR_PROTO_NOT_FOUND;
    auto *rec = static_cast<rib_proto_notify_record *>(calloc(1, sizeof(rib_proto_notify_record)));
    if (!rec)
        return RIB_ERR_NOMEM;
    rec->tableid = db->tableid;
    rec->protoid = protoid;
    // Source and target arrays have the same size, 41 bytes, so the terminator is copied along.
    memcpy(rec->name, proto->name, sizeof rec->name);
    memcpy(rec->instance, proto->instance, sizeof rec->instance);
    *out = rec;
    *len = sizeof *rec;
    return 0;
}

int rib_table_proto_notify_enqueue(rib_db_t *db, void *data, uint32_t len, uint16_t protoid, uint32_t op)
{
    std::lock_guard<std::mutex> g(g_rq_mu);
    rib_proto_notif_timer_t &t = g_proto_notif_timer[db->tableid];
    if (!t.timer) {
        t.timer = rib_timer_new(RIB_TIMER_PROTO_NOTIFY, db->tableid);
        if (!t.timer) {
            // Removes the entry just made, so that no queue without a timer stays behind; the
            // record still belongs to the caller.
            g_proto_notif_timer.erase(db->tableid);
            return 0;
        }
    }
    bool was_empty = t.edm_bags.empty();
    t.edm_bags.push_back({data, len, protoid, op});
    // Only the step from empty to non-empty starts the timer. While notices wait, the timer is
    // already running or the expiry handler starts it again at its end.
    if (was_empty)
        rib_timer_start(t.timer, {1, 0});
    return 1;
}

size_t rib_table_proto_notify_pending(uint32_t tableid)
{
    std::lock_guard<std::mutex> g(g_rq_mu);
    auto it = g_proto_notif_timer.find(tableid);
    return it == g_proto_notif_timer.end() ? 0 : it->second.edm_bags.size();
}

void rib_table_proto_notify_free(uint32_t tableid)
{
    rib_timer_t *timer = nullptr;
    {
        std::lock_guard<std::mutex> g(g_rq_mu);
        auto it = g_proto_notif_timer.find(tableid);
        if (it == g_proto_notif_timer.end())
            return;
        for (rib_proto_notif_bag_t &n : it->second.edm_bags)
            free(n.data);
        timer = it->second.timer;
        g_proto_notif_timer.erase(it);
    }
    // Freed after the mutex is released: the expiry handler takes the same mutex, and a free that
    // waited for a running handler would otherwise block for good.
    if (timer)
        rib_timer_free(timer);
}

void rib_proto_notify_send_set(rib_proto_notify_send_fn fn) { g_rq_send.store(fn); }

// Timer kind 12: up to three notices of the table, in order; what cannot be
// sent is tried again a second later.
void rib_server_proto_notify_timer_expired(uint64_t ctx)
{
    auto tableid = (uint32_t)ctx;
    rib_proto_notify_send_fn send = g_rq_send.load();
    if (!send)
        send = rib_server_proto_notify_send;
    for (int sent = 0; sent < 3; sent++) {
        rib_db_t *db;
        if (rib_db_lookup(tableid, &db, 0, "rib_server_proto_notify_timer_expired") != 0)
            return;
        rib_proto_notif_bag_t n{};
        bool have = false;
        {
            std::lock_guard<std::mutex> g(g_rq_mu);
            auto it = g_proto_notif_timer.find(tableid);
            if (it != g_proto_notif_timer.end() && !it->second.edm_bags.empty()) {
                n = it->second.edm_bags.front();
                have = true;
            }
        }
        rib_db_release(db, "rib_server_proto_notify_timer_expired");
        if (!have)
            return;
        char path[64];
        snprintf(path, sizeof path, "table/%u/proto/%u", (unsigned)tableid, (unsigned)n.protoid);
        // A failed send leaves the notice at the front and ends the round, so later notices wait
        // behind it and the order is kept.
        if (send(n.data, n.len, path, n.op) != 0)
            break;
        rib_debug_line(RIB_DEBUG_GC, "%s %s %s", rq_pre(), path, n.op == RIB_PROTO_NOTIFY_DELETE ? "DELETE(done)"
                                                                                                : "CREATE(done)");
        if (rib_db_lookup(tableid, &db, 1, "rib_server_proto_notify_timer_expired") != 0)
            return;
        {
            std::lock_guard<std::mutex> g(g_rq_mu);
            auto it = g_proto_notif_timer.find(tableid);
            if (it != g_proto_notif_timer.end() && !it->second.edm_bags.empty() &&
                it->second.edm_bags.front().data == n.data) {
                it->second.edm_bags.pop_front();
                free(n.data);
            }
        }
        rib_db_release(db, "rib_server_proto_notify_timer_expired");
    }
    // Reached after three sends or a failed one. The timer is started again only if something is
    // left.
    std::lock_guard<std::mutex> g(g_rq_mu);
    auto it = g_proto_notif_timer.find(tableid);
    if (it != g_proto_notif_timer.end() && !it->second.edm_bags.empty())
        rib_timer_start(it->second.timer, {1, 0});
}

// On a node that is not active this returns 0 without setting the flag, which lets
// rib_server_send_db_dravo_notification announce the protocol when the node becomes active.
zumet rib_proto_notify_created(rib_db_t *db, rib_proto_t *proto)
{
    if ((proto->flags & RIB_PROTO_FLAG_EDM_CREATED) || !rib_is_active())
        return 0;
    void *rec = nullptr;
    uint32_t len = 0;
    zumet rc = rib_table_proto_notify_bag_encode(db, proto->protoid, &rec, &len);
    if (rc == 0 && !rib_table_proto_notify_enqueue(db, rec, len, proto->protoid, RIB_PROTO_NOTIFY_CREATE))
        rc = RIB_ERR_NOMEM;
    if (rc != 0) {
        // The queue did not take the record, so it is freed here; it is null when encoding failed.
        // The flag stays clear and a later call tries again.
        free(rec);
        RIB_ERRMSG(rump_notify, zumet_strerror(rc));
        return rc;
    }
    // Means queued, not yet delivered: the timer sends the notice later.
    proto->flags |= RIB_PROTO_FLAG_EDM_CREATED;
    rib_debug_line(RIB_DEBUG_GC, "%s Proto %s CREATE(queued)", rq_pre(), proto->name);
    rib_trace(RIB_TRACE_IO, RIB_TP_PROTO_NOTIFY, (uint64_t)db->tableid, (uint64_t)proto->protoid, "CREATE(queued)");
    return 0;
}

// Works in three steps: queue the delete notice, reset convergence when no routes are left, then
// delete the record if nothing holds it. With only an mpls_ldp marker left, the first call queues
// the notice and returns 0 because the queue count is 1; once the marker is gone, a later call
// sends no second notice and deletes the protocol.
int rib_server_check_and_delete_proto(rib_db_t *db, rib_proto_t *proto)
{
    // On an empty queue only_markers stays true but notice_marker stays false, so that case must
    // qualify through queues_empty below.
    bool only_markers = true, notice_marker = false;
    for (rib_dtl_link_t *l = proto->changeq.head; l; l = l->next) {
        if (rib_dtl_kind(l) != RIB_DTL_PROTO_MARKER) {
            only_markers = false;
            break;
        }
        notice_marker = notice_marker || rq_notice_client_marker(l);
    }
    bool queues_empty = proto->changeq.count == 0 && proto->local_labelq.count == 0 &&
                        proto->srv6_opcodeq.count == 0 && proto->iid_rwq.count == 0;
    // While the protocol waits on the table's update list its record must stay, since the list
    // points into it.
    bool linked = rib_dtl_is_queued(&proto->link);
    bool gc_pending = (proto->flags & RIB_PROTO_FLAG_GC_SCHEDULED) != 0;
    rib_debug_line(RIB_DEBUG_GC, "%s Proto %s, edm create %d, edm clients only reference %d, proto inactive %d, "
                   "proto clients %d", rq_pre(), proto->name, (proto->flags & RIB_PROTO_FLAG_EDM_CREATED) ? 1 : 0,
                   only_markers && notice_marker ? 1 : 0, proto->num_routes == 0 ? 1 : 0, proto->num_clients);
    // Either nothing refers to the protocol any more, or it has no routes and its queue holds just
    // client markers, at least one from a client named in rq_notice_client_marker. The second case
    // ignores a scheduled collection and the update list.
    if ((proto->flags & RIB_PROTO_FLAG_EDM_CREATED) &&
        ((queues_empty && proto->num_routes == 0 && !gc_pending && !linked) ||
         (proto->num_routes < 1 && only_markers && notice_marker))) {
        void *rec = nullptr;
        uint32_t len = 0;
        // This has to come before the protocol leaves the array, because encoding finds it there
        // by id.
        if (rib_table_proto_notify_bag_encode(db, proto->protoid, &rec, &len) == 0 && len &&
            rib_table_proto_notify_enqueue(db, rec, len, proto->protoid, RIB_PROTO_NOTIFY_DELETE)) {
            proto->flags &= ~RIB_PROTO_FLAG_EDM_CREATED;
            rib_debug_line(RIB_DEBUG_GC, "%s Proto %s DELETE(queued)", rq_pre(), proto->name);
            rib_trace(RIB_TRACE_IO, RIB_TP_PROTO_NOTIFY, (uint64_t)db->tableid, (uint64_t)proto->protoid,
                      "DELETE(queued)");
        } else {
            free(rec);
        }
    }
    // Runs even if the protocol survives: without routes its earlier convergence no longer counts.
    // Before the table's initial convergence this can change the overall result, so it is checked
    // again.
    if (proto->num_routes == 0) {
        proto->converge_version = 0;
        proto->flags &= ~RIB_PROTO_FLAG_CONVERGED;
        if (!db->initial_converge)
            rib_core_hooks.nh_check_convergence(db);
    }
    if (!queues_empty || proto->num_routes || linked || gc_pending)
        return 0;
    auto *removed = static_cast<rib_proto_t *>(rib_array_remove(&db->protos, proto->protoid));
    // The slot must hold this very protocol; anything else means that ids and slots no longer
    // agree.
    RIB_ASSERT_MSG(removed == proto, "tmp_proto == proto && \"protocol id integrity error\"");
    rib_debug_line(RIB_DEBUG_GC, "%s Proto %s deleted", rq_pre(), proto->name);
    rib_proto_delete(proto);
    return 1;
}

void rib_client_proto_deleted(rib_db_t *db, uint16_t protoid)
{
    rib_proto_t *proto = nullptr;
    if (!db || rib_proto_lookup(&db->protos, protoid, &proto) != 0)
        return;
    rib_proto_withdraw_if_unproduced(db, proto);
    // Collection is scheduled even when no withdrawal was queued. The protocol is not deleted
    // directly here, as a withdrawal just queued keeps it linked.
    rib_server_gc_proto_schedule(proto);
}

void rib_proto_withdraw_if_unproduced(rib_db_t *db, rib_proto_t *proto)
{
    // A producer gone whose routes wait out their purge time still produces
    // the protocol: a reader told of its withdrawal (a standby) would drop
    // routes the table keeps, and one that comes later would never learn the
    // protocol of the routes it is sent, once the list has let it go.
    if (proto->num_clients != 0 || proto->num_client_protos_have_stale_data != 0)
        return;
    // Both parts matter: the delete bits remain set after the link has left the list, so only a
    // withdrawal still waiting there counts as queued. Queuing it again would move it to the tail
    // and wake the readers for nothing.
    if (((proto->flags & RIB_PROTO_UPDATE_MASK) >> RIB_PROTO_UPDATE_SHIFT) == RIB_PROTO_UPDATE_DELETE &&
        rib_dtl_is_queued(&proto->link))
        return;
    rib_notify_clients_and_update_db_protoid_list(db, proto, RIB_PROTO_UPDATE_DELETE);
    // Automatic registrations behind the withdrawn instance withdraw theirs.
    rib_core_hooks.redist_auto_reg_proto_added(db);
    rib_server_gc_db_schedule(db);
}

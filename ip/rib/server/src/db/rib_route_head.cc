// Route heads and per-protocol routes: records, lookups on a head and the
// attribute update of a route.
#include <stdlib.h>
#include <string.h>

#include "rib_srv6_replica.h"
#include "rib_aft.h"
#include "rib_adv.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_client_redist.h"
#include "rib_debug.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_local_label.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_route_lookup.h"
#include "rib_route_proto_path.h"
#include "rib_msgcat.h"
#include "rib_pathlist_shared.h"
#include "rib_route.h"
#include "rib_trace.h"

// Returns null when the pool is exhausted, and the caller has to handle that. Routes, adverts and
// the cross-table lists are not set here although later code tests them for null, so the pool is
// relied on to hand out zeroed elements.
rib_route_head_t *rib_route_head_create(chunk_t *pool, const uint8_t *prefix, uint8_t len)
{
    auto *h = static_cast<rib_route_head_t *>(chunk_malloc(pool));
    if (!h)
        return nullptr;
    // The copy takes 16 bytes whatever the length or address family, so the caller must pass a
    // full 16-byte buffer even for a short IPv4 prefix.
    memcpy(h->prefix, prefix, 16);
    h->prefix_length = len;
    h->value = 0xFFFF;
    // 10 is the boundary rib_route_head_remove_empty tests: a head still at 10 is taken off
    // num_svdlcl_prefix when removed, one raised to 11 off num_svdrem_prefix.
    h->redist_prio = 10;
    rib_server_dtl_queue_init(&h->nexthop_list);
    return h;
}

// Creates the queue on first use, so heads without cross-table next hops carry just a null
// pointer. The head owns the queue structure and rib_route_head_free releases it, but not the
// entries on it; those must be gone by then.
rib_dtl_queue_t *rib_route_head_xtbl_nexthop_list(rib_route_head_t *h)
{
    if (!h->xtbl_nexthop_list) {
        h->xtbl_nexthop_list = static_cast<rib_dtl_queue_t *>(calloc(1, sizeof(rib_dtl_queue_t)));
        if (!h->xtbl_nexthop_list)
            RIB_NOMEM();
        rib_server_dtl_queue_init(h->xtbl_nexthop_list);
    }
    return h->xtbl_nexthop_list;
}

// The route tree's free function: frees the head and whatever is still on
// it (used when a whole table goes).
void rib_route_head_free(radix_node_t *node, void *ctx)
{
    auto *db = static_cast<rib_db_t *>(ctx);
    // The cast works in both directions only while node is the first member of the head.
    auto *h = reinterpret_cast<rib_route_head_t *>(node);
    // The list is moved on before the route is freed, so h->routes does not point at freed memory
    // while rib_route_proto_free runs.
    while (rib_route_proto_t *r = h->routes) {
        h->routes = r->next;
        rib_route_proto_free(db, r);
    }
    rib_route_head_release_rw_lists(db, h);
    rib_route_head_free_xtbl_list(h);
    free(h->xtbl_nexthop_list);
    h->xtbl_nexthop_list = nullptr;
    while (rib_route_advertisement_t *a = h->adverts) {
        h->adverts = a->next;
        // The hook needs the record intact to unlink it, so it runs before the free.
        rib_db_hooks.redist_advert_unlink(db, a);
        free(a);
    }
    // A head freed while still on a change queue would leave a dangling link there. The queue is
    // found from the link's own index, reduced modulo the number of queues.
    if (rib_dtl_is_queued(&h->link))
        rib_server_dtl_remove_middle(&db->changeq[h->link.index % RIB_DB_NUM_CHANGEQ], &h->link);
    // Under validation a use of the freed head reads all ones.
    if (rib_dtl_validation_on())
        memset(static_cast<void *>(h), 0xFF, sizeof *h);
    int free_ok = chunk_free(db->rib_route_head_chunk, h);
    RIB_ASSERT_MSG(free_ok, "free_ok");
}

// Takes a head out of the table in a fixed order: change queue, tree, counters, next-hop hook,
// then the free. With leave_changeq false a queued head stays on its queue through the hooks, and
// rib_route_head_free unlinks it if it gets that far.
void rib_route_head_remove_empty(rib_db_t *db, rib_route_head_t *h, bool leave_changeq)
{
    if (leave_changeq && rib_dtl_is_queued(&h->link))
        rib_server_dtl_remove_middle(&db->changeq[h->link.index % RIB_DB_NUM_CHANGEQ], &h->link);
    // Out of the tree first, so that a route lookup made by the hooks below cannot find the head
    // that is going away.
    radix_delete(&db->route_tree, &h->node);
    // The counter is chosen by the current redist_prio, so whoever moves a head across 10 has to
    // move its count from one counter to the other as well, or both drift.
    if (h->redist_prio > 10)
        db->num_svdrem_prefix--;
    else
        db->num_svdlcl_prefix--;
    rib_db_prefix_count_dec(db);
    // Tracked next hops under it, or resolving through it, move on; its
    // references to next hops of other tables are given back.
    if (db->nh_db || h->xtbl_path_list)
        rib_db_hooks.nh_head_removed(db, h);
    // A next hop still on the head would point at freed memory: the head
    // is left allocated instead, and the fault said.
    const bool nh_left = !RIB_CHECK_MSG(h->nexthop_list.count == 0, "rib_server_dtl_empty(&rthead->nexthop_list)");
    // Evaluated even if the first check failed, so that both faults are reported before the return
    // below.
    const bool xtbl_left = !RIB_CHECK_MSG(!h->xtbl_nexthop_list || h->xtbl_nexthop_list->count == 0,
                                          "rib_server_dtl_empty( &rthead->xtbl_nexthop_list)");
    if (nh_left || xtbl_left)
        return;
    // A true result means the hook still needs the head: it is already out of the tree and the
    // counts, but its memory stays.
    if (!rib_db_hooks.redist_keep_deleted_head(db, h))
        rib_route_head_free(&h->node, db);
}

// Makes a route that is not yet on a head; linking it is the caller's task. Null attributes leave
// the attribute fields as the chunk delivered them, and a null return means the pool had no
// element.
rib_route_proto_t *rib_route_proto_create(rib_db_t *db, uint16_t protoid, uint16_t client_id,
                                          const rib_route_attrs *a)
{
    RIB_ASSERT_MSG(db->rib_route_proto_chunk, "rib_route_proto_chunk");
    auto *r = static_cast<rib_route_proto_t *>(chunk_malloc(db->rib_route_proto_chunk));
    if (!r)
        return nullptr;
    if (a) {
        rib_route_init_proute(r, a);
        // route_type and tag are set here because rib_route_init_proute leaves them alone; another
        // caller of that function has to set them itself.
        r->route_type = a->route_type;
        r->tag = a->tag;
    }
    // The metric is not taken from the attributes. It stays at all ones until other code sets it.
    r->metric = 0xFFFFFFFFu;
    r->protoid = protoid;
    r->client_id = client_id;
    if (rib_client_is_mirror(client_id))
        r->priv_flags |= RIB_PROUTE_PRIV_MIRRORED;
    return r;
}

void rib_route_init_proute(rib_route_proto_t *r, const rib_route_attrs *a)
{
    RIB_ASSERT_MSG(r && a, "proute && args");
    r->distance = (uint16_t)a->distance;
    const uint32_t flags = rib_route_client_flags_to_internal(a->route_flags);
    // With the absent marker set, the word carries no client flags to store, so just the server
    // and folded bits survive. Without it the whole word is taken.
    r->route_flags = flags & RIB_ROUTE_FLAGS_ABSENT ? flags & (RIB_ROUTE_FLAGS_SERVER | RIB_ROUTE_FLAGS_FOLDED) : flags;
    r->ext_flags = a->ext_flags;
    r->attr_id = a->attr_id;
    r->traffic_index = a->traffic_index;
    r->route_precedence = a->route_precedence;
    r->qos_group = a->qos_group;
    r->flow_tag = a->flow_tag;
    r->fwd_class = a->fwd_class;
    r->priority = a->priority;
    // type_bits and sid_format keep four bits: an incoming 0x12 is stored as 2. The update
    // function masks the same way before comparing, otherwise such a value would count as a change
    // on each update.
    r->type_bits = a->type_bits & 0xFu;
    r->flex_algo = a->flex_algo;
    r->srv6_func = a->srv6_func;
    r->sid_format = a->sid_format & 0xFu;
    rib_aft_route_take(r, a->aft);
}

// Does not unlink the route: the caller must have taken it off the head's list before. The
// local-only references are dropped first, while the path list is still attached, and the path
// list is released before the element goes back to its chunk.
void rib_route_proto_free(rib_db_t *db, rib_route_proto_t *r)
{
    if (r->priv_flags & RIB_PROUTE_PRIV_LOCAL_ONLY_REFS)
        rib_srv6_local_only_refs_set(r, 0);
    rib_server_pathlist_release(db, r);
    free(r->backup_bitmap);
    rib_feid_paths_bitmap_free(&r->feid_paths_bitmap);
    free(r->aft);
    int free_ok = chunk_free(db->rib_route_proto_chunk, r);
    RIB_ASSERT_MSG(free_ok, "free_ok");
}

// Both ids must match, so two clients of one protocol have separate routes on a head. A route
// without paths is found too; callers that need a live one have to test for paths.
rib_route_proto_t *rib_route_head_find_proto(rib_route_head_t *h, uint16_t protoid, uint16_t client_id)
{
    for (rib_route_proto_t *r = h->routes; r; r = r->next)
        if (r->protoid == protoid && r->client_id == client_id)
            return r;
    return nullptr;
}

// Picks the route an add should reuse. The client's own route wins; failing that, a route of the
// same protocol that has no paths, is stale or is mirrored is offered. Such a candidate comes back
// with its old client_id. Null with nothing_to_do false means no route can be reused. Both output
// pointers may be null.
rib_route_proto_t *rib_route_head_find_proute_for_add(rib_route_head_t *h, uint16_t protoid, uint16_t client_id,
                                                      rib_route_proto_t **mirrored_other, bool *nothing_to_do)
{
    rib_route_proto_t *match = nullptr, *candidate = nullptr, *other = nullptr;
    // A standby's own producer of the protocol holds the prefix: the
    // mirror's copy would be a second route of one protocol.
    const bool mirror = rib_client_is_mirror(client_id);
    bool done = false;
    for (rib_route_proto_t *r = h->routes; r; r = r->next) {
        // The active holds one route per prefix: the one mirrored for the
        // protocol it had before is no longer its.
        if (mirror && r->protoid != protoid && !other && (r->priv_flags & RIB_PROUTE_PRIV_MIRRORED) &&
            rib_route_proto_has_paths(r))
            other = r;
        if (r->protoid != protoid)
            continue;
        if (mirror && !(r->priv_flags & (RIB_PROUTE_PRIV_MIRRORED | RIB_PROUTE_PRIV_STALE)) &&
            rib_route_proto_has_paths(r))
            done = true;
        // Once a local producer is seen, earlier finds are dropped and later ones ignored. The
        // walk still goes on, because a mirrored route of another protocol may follow and has to
        // be reported.
        if (done) {
            match = candidate = nullptr;
            continue;
        }
        // An exact match stops further candidates from being taken, but one noted earlier may
        // remain; the choice after the loop prefers the match. Among several candidates the last
        // one wins.
        if (r->client_id == client_id)
            match = r;
        else if (!match && (!rib_route_proto_has_paths(r) || (r->priv_flags & RIB_PROUTE_PRIV_STALE) ||
                            (r->priv_flags & RIB_PROUTE_PRIV_MIRRORED)))
            candidate = r;
    }
    if (nothing_to_do)
        *nothing_to_do = done;
    if (mirrored_other)
        *mirrored_other = other;
    rib_route_proto_t *found = match ? match : candidate;
    // An emptied route starts a new life with this add, so the mark from its earlier active time
    // must not carry over.
    if (found && !rib_route_proto_has_paths(found))
        found->priv_flags &= ~RIB_PROUTE_PRIV_OLD_ACTIVE;
    return found;
}

// Unlinks without freeing; ownership passes to the caller. Returns 1 if the route was first on the
// head, and 0 both when it stood further down and when it was not on the list, so 0 does not prove
// a removal.
int rib_route_head_remove_proto(rib_route_head_t *h, rib_route_proto_t *r)
{
    rib_route_proto_t **pp = &h->routes;
    int first = 1;
    while (*pp && *pp != r) {
        pp = &(*pp)->next;
        first = 0;
    }
    if (!*pp)
        return 0;
    *pp = r->next;
    r->next = nullptr;
    return first;
}

uint32_t rib_route_head_count_live_routes(const rib_route_head_t *h)
{
    uint32_t n = 0;
    for (const rib_route_proto_t *r = h->routes; r; r = r->next)
        n += rib_route_proto_has_paths(r);
    return n;
}

// Without a protocol to hand, the dropped-flag marks are still set on the route but no garbage
// collection is scheduled for them.
int rib_route_proto_update_attrs(rib_route_proto_t *r, const rib_route_attrs *a)
{
    return rib_route_proto_update_attrs(nullptr, nullptr, r, a);
}

// Bit 0x0080 in the incoming word means leave the stored word as it is. Bits 0x0008 and 0x0040 map
// to route flags 23 and 24: a set bit goes into work_flags for the caller to merge, a clear one is
// removed from the route at once. Going from 0x0008 to 0x0040 thus raises bit 24 in work_flags and
// clears bit 23 on the route.
int rib_route_proto_update_ext_flags(uint32_t *work_flags, uint16_t ext_flags, rib_route_proto_t *r, bool *gc)
{
    if ((ext_flags & 0x0080u) || ext_flags == r->ext_flags)
        return 0;
    // Losing 0x0800 leaves work behind, so it is remembered on the route and gc is raised; gc is
    // not touched otherwise, and the caller must initialise it.
    if ((r->ext_flags & 0x0800u) && !(ext_flags & 0x0800u)) {
        r->priv_flags |= RIB_PROUTE_PRIV_EXT_0800_DROPPED;
        *gc = true;
    }
    r->ext_flags = ext_flags;
    if (ext_flags & 0x0008u)
        *work_flags |= 1u << 23;
    else
        r->route_flags &= ~(1u << 23);
    if (ext_flags & 0x0040u)
        *work_flags |= 1u << 24;
    else
        r->route_flags &= ~(1u << 24);
    return 1;
}

// Returns 2 when bit 30 of the route changed and 4 when nothing was done. For example 0x40000000
// on a route without the bit sets it and returns 2, and the same call again returns 4. Bit 15 in
// flags2 suppresses the change altogether.
int rib_route_delete_flag_update(uint32_t flags2, rib_route_proto_t *r)
{
    if (flags2 & (1u << 15))
        return 4;
    uint32_t want = flags2 & (1u << 30);
    if ((r->route_flags & (1u << 30)) == want)
        return 4;
    r->route_flags = (r->route_flags & ~(1u << 30)) | want;
    return 2;
}

// Applies an item's attributes and returns nonzero if the route changed. A null item, or one not
// marked present, reports a change without comparing the fields. The metric is not handled here.
int rib_route_proto_update_attrs(rib_db_t *db, rib_proto_s *proto, rib_route_proto_t *r, const rib_route_attrs *a)
{
    (void)db;
    // Hearing from the producer again ends staleness, even if no attribute differs.
    r->priv_flags &= ~RIB_PROUTE_PRIV_STALE;
    bool gc = false;
    uint32_t work = rib_route_client_flags_to_internal(a ? a->route_flags : 0);
    // Must come before the flag comparison below, because it adds bits 23 and 24 to work; compared
    // without them, the route would seem to lose those flags.
    int ext = a ? rib_route_proto_update_ext_flags(&work, a->ext_flags, r, &gc) : 0;
    int changed = 1;
    if (a && a->present) {
        changed = ext;
        auto upd = [&changed](auto &field, auto v) {
            if (field != v) {
                field = (std::remove_reference_t<decltype(field)>)v;
                changed = 1;
            }
        };
        upd(r->distance, (uint16_t)a->distance);
        if (work & RIB_ROUTE_FLAGS_ABSENT) {
            // The route keeps its flags; only what the extended word and the
            // item's path flags raised joins them.
            const uint32_t raised = work & ((1u << 23) | (1u << 24) | RIB_ROUTE_FLAGS_FOLDED) & ~r->route_flags;
            r->route_flags |= raised;
            if (raised)
                changed = 1;
        } else if ((r->route_flags & ~RIB_ROUTE_FLAGS_SERVER) != (work & ~RIB_ROUTE_FLAGS_SERVER)) {
            // Taken before route_flags is overwritten, since it needs the old value. With old
            // flags 0x12000 and new 0x10000 it is 0x2000: bit 13 was dropped, bit 16 was kept, so
            // one mark is set.
            uint32_t dropped = r->route_flags & ~work;
            if (dropped & (1u << 13)) {
                r->priv_flags |= RIB_PROUTE_PRIV_BIT13_DROPPED;
                gc = true;
            }
            if (dropped & (1u << 16)) {
                r->priv_flags |= RIB_PROUTE_PRIV_BIT16_DROPPED;
                gc = true;
            }
            // Route flags 23 and 24 have twins 0x0008 and 0x0040 in the extended word. Dropping
            // the flag clears the stored twin too, unless the item itself carries it.
            if ((dropped & (1u << 23)) && !(a->ext_flags & 0x0008u))
                r->ext_flags &= ~0x0008u;
            if ((dropped & (1u << 24)) && !(a->ext_flags & 0x0040u))
                r->ext_flags &= ~0x0040u;
            // The server's own bits are kept from the route, whatever the client sent in those
            // positions; the comparison above masks them out for the same reason.
            r->route_flags = (work & ~RIB_ROUTE_FLAGS_SERVER) | (r->route_flags & RIB_ROUTE_FLAGS_SERVER);
            changed = 1;
        }
        upd(r->attr_id, a->attr_id);
        upd(r->traffic_index, a->traffic_index);
        upd(r->route_precedence, a->route_precedence);
        upd(r->qos_group, a->qos_group);
        upd(r->flow_tag, a->flow_tag);
        upd(r->fwd_class, a->fwd_class);
        // A pinned priority belongs to someone other than the client, so the item's value is
        // ignored and does not count as a change.
        if (!(r->priv_flags & RIB_PROUTE_PRIV_PRIO_PINNED))
            upd(r->priority, a->priority);
        if (r->type_bits != (a->type_bits & 0xFu)) {  // a bit-field: no reference to it
            r->type_bits = a->type_bits & 0xFu;
            changed = 1;
        }
        upd(r->srv6_func, a->srv6_func);
        if (r->sid_format != (a->sid_format & 0xFu)) {
            r->sid_format = a->sid_format & 0xFu;
            changed = 1;
        }
        upd(r->flex_algo, a->flex_algo);
        if (rib_aft_route_take(r, a->aft))
            changed = 1;
        upd(r->route_type, a->route_type);
        upd(r->tag, a->tag);
    }
    if (gc && proto)
        rib_server_gc_proto_schedule(proto);
    return changed;
}

// Runs after r changed and settles accounts for the route now first on the head, which need not be
// r. The route must be linked to its head, and the head's first route must have paths.
void rib_route_proto_update_post_processing(rib_db_t *db, rib_route_proto_t *r, uint64_t timestamp)
{
    rib_route_head_t *h = r->head;
    rib_route_proto_t *first = h->routes;
    RIB_ASSERT_MSG(first && rib_route_proto_has_paths(first), "invalid route backup ordering");
    rib_proto_t *fp = nullptr;
    if (rib_proto_lookup(&db->protos, first->protoid, &fp) != 0)
        return;
    fp->num_active_routes++;
    rib_server_route_infosrc_update(fp, nullptr, first->pl, true, true);
    // When the first route is of the same protocol, updating it is enough: no clients are notified
    // and modify_time stays as it was.
    if (first->protoid == r->protoid) {
        rib_proto_update_route(fp, first);
        return;
    }
    if (rib_dtl_is_queued(&first->link)) {
        rib_proto_update_route(fp, first);
        rib_notify_preceding_clients(&first->link);
    }
    // UINT64_MAX as timestamp means keep the head's modify_time.
    if (timestamp != UINT64_MAX)
        h->modify_time = timestamp;
}

// Owner warning trace points: the refusal's parties, then its prefix.
constexpr uint64_t k_tp_owner_warning = RIB_TP(0x2c8);        // table, client, protocol, reason code
constexpr uint64_t k_tp_owner_warning_prefix = RIB_TP(0x2c9); // prefix

void rib_route_proto_owner_change_warning(rib_db_t *db, rib_route_proto_t *r, uint16_t client_id, unsigned reason)
{
    rib_trace(RIB_TRACE_SYNC, k_tp_owner_warning, (uint64_t)db->tableid, (uint64_t)client_id, (uint64_t)r->protoid,
              (uint64_t)reason);
    rib_trace_prefix p{};
    rib_trace_prefix_pack_af(r->head->prefix, r->head->prefix_length, (int)rib_db_afi(), &p);
    rib_trace(RIB_TRACE_SYNC, k_tp_owner_warning_prefix, p.w[0], p.w[1], p.w[2], p.w[3], p.w[4]);
    // The two trace records above are issued regardless of debugging; just the text line depends
    // on it.
    if (!rib_debug_on(RIB_DEBUG_ROUTING))
        return;
    char pfx[80];
    rib_prefix_text(r->head->prefix, r->head->prefix_length, pfx, sizeof pfx);
    const char *slash = strchr(pfx, '/');
    if (slash)
        pfx[slash - pfx] = 0;
    rib_debug_line(RIB_DEBUG_ROUTING, "%s: Warning: Client (clientid: %d, protoid: %d)updated proute (%s/%u): %s",
                   rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), client_id, r->protoid, pfx, r->head->prefix_length,
                   rib_debug_string(reason));
}

bool rib_route_proto_all_paths_pic(const rib_route_proto_t *r)
{
    // The first test keeps a route with no paths from qualifying through 0 == 0. Three paths with
    // pic_count 3 qualify, with pic_count 2 they do not.
    return r->pic_count != 0 && r->pic_count == rib_pathlist_count(r->pl);
}

bool rib_route_proto_has_pic_paths(const rib_route_proto_t *r) { return r && r->pic_count != 0; }

bool rib_route_proto_is_active_for_redist(const rib_route_proto_t *r, const rib_route_head_t *h)
{
    return h->routes == r && !rib_route_proto_all_paths_pic(r);
}

// Tests the first route on r's head, not r itself; r just leads to the head. A null route, an
// unlinked one or an empty head gives false.
bool rib_route_active_srv6_end_func_set(const rib_route_proto_t *r)
{
    return r && r->head && r->head->routes && r->head->routes->srv6_func != 0;
}

// The client's and the server's flag words are the same.
uint32_t rib_route_client_flags_to_internal(uint32_t flags) { return flags; }
uint32_t rib_route_internal_flags_to_client(uint32_t flags) { return flags; }
bool rib_route_flag_bit7(uint32_t flags) { return (flags >> 7) & 1; }

bool rib_addr_is_zero(const uint8_t *addr)
{
    // A missing address is not a zero address. The comparison covers 16 bytes, so an IPv4 address
    // has to be zero-padded, as rib_addr16 does.
    if (!addr)
        return false;
    static const uint8_t zero[16] = {};
    return memcmp(addr, zero, 16) == 0;
}

// Appends in call order without looking for duplicates, so adding the same address twice gives two
// entries. The head owns the entries and the list; rib_route_head_free_xtbl_list frees both.
void rib_add_path_xtbl_list(rib_route_head_t *h, uint32_t tableid, uint32_t incarnation, const uint8_t *addr,
                            uint32_t value)
{
    RIB_ASSERT_MSG(addr, "addr");
    auto *e = static_cast<rib_xtbl_pl_entry_t *>(calloc(1, sizeof(rib_xtbl_pl_entry_t)));
    if (!e)
        RIB_NOMEM();
    e->tableid = tableid;
    e->incarnation = incarnation;
    memcpy(e->addr, addr, 16);
    e->value = value;
    if (!h->xtbl_path_list) {
        h->xtbl_path_list = static_cast<rib_xtbl_pl_t *>(calloc(1, sizeof(rib_xtbl_pl_t)));
        if (!h->xtbl_path_list)
            rib_log_mem_alloc_failure("RIB XTBL PL", sizeof(rib_xtbl_pl_t));
        rib_server_dtl_queue_init(&h->xtbl_path_list->q);
    }
    rib_server_dtl_insert_tail(&h->xtbl_path_list->q, &e->link);
}

void rib_route_head_free_xtbl_list(rib_route_head_t *h)
{
    rib_xtbl_pl_t *l = h->xtbl_path_list;
    if (!l)
        return;
    while (rib_dtl_link_t *k = l->q.head) {
        rib_server_dtl_remove_middle(&l->q, k);
        // The link pointer is also the address of the allocation because link is the entry's first
        // member; the entry is unlinked before it is freed.
        free(reinterpret_cast<rib_xtbl_pl_entry_t *>(k));
    }
    free(l);
    h->xtbl_path_list = nullptr;
}

rib_route_advertisement_t *rib_route_advertisement_create(uint16_t protoid, uint16_t client_id, uint8_t opaque_flags,
                                                          uint32_t opaque_value, const rib_adv_comms *comms)
{
    // Refused before anything is allocated, since the copy below writes into a fixed array of
    // RIB_ADV_MAX_COMMS values. Each value takes 8 bytes, so three communities copy 24.
    if (comms && comms->count > RIB_ADV_MAX_COMMS)
        return nullptr;
    auto *a = static_cast<rib_route_advertisement_t *>(calloc(1, sizeof(rib_route_advertisement_t)));
    if (!a)
        RIB_NOMEM();
    rib_dtl_set_kind(&a->link, RIB_DTL_ADVERT);
    a->protoid = protoid;
    a->client_id = client_id;
    a->opaque_flags = opaque_flags;
    a->opaque_value = opaque_value;
    if (comms && comms->count) {
        a->comm_count = comms->count;
        a->comm_flags = comms->flags;
        memcpy(a->comms, comms->values, 8u * comms->count);
    }
    return a;
}

// Pushes to the front without a duplicate check, so of two records with the same ids the newer is
// found first. From here on the head owns the record.
void rib_route_head_add_advertisement(rib_route_head_t *h, rib_route_advertisement_t *a)
{
    a->head = h;
    a->next = h->adverts;
    h->adverts = a;
}

// Unlinks without freeing, so the caller owns the record after a return of 1. A return of 0 means
// it was not on this head.
int rib_route_head_remove_advertisement(rib_route_head_t *h, rib_route_advertisement_t *a)
{
    for (rib_route_advertisement_t **pp = &h->adverts; *pp; pp = &(*pp)->next)
        if (*pp == a) {
            *pp = a->next;
            a->next = nullptr;
            return 1;
        }
    return 0;
}

// Stale and deleted records are returned as well; rib_route_head_claim_advertisement relies on
// that to revive a client's own record.
rib_route_advertisement_t *rib_route_head_find_advertisement(rib_route_head_t *h, uint16_t protoid,
                                                             uint16_t client_id)
{
    for (rib_route_advertisement_t *a = h->adverts; a; a = a->next)
        if (a->protoid == protoid && a->client_id == client_id)
            return a;
    return nullptr;
}

rib_route_advertisement_t *rib_route_head_claim_advertisement(rib_route_head_t *h, uint16_t protoid,
                                                              uint16_t client_id)
{
    rib_route_advertisement_t *a = rib_route_head_find_advertisement(h, protoid, client_id);
    // A departed producer's stale or withdrawn record is taken over.
    for (rib_route_advertisement_t *x = h->adverts; x && !a; x = x->next)
        if (x->protoid == protoid && (x->stale || x->deleted)) {
            a = x;
            // Rewriting the owner makes later lookups under the new client id hit this record
            // directly. The old client no longer finds it.
            a->client_id = client_id;
        }
    if (a) {
        // Claiming revives the record whichever way it was found. A null return leaves it to the
        // caller to create and add a new one.
        a->stale = 0;
        a->deleted = 0;
    }
    return a;
}

// Next-hop events on route changes: the tracked next hops that a route
// add, delete or change touches are looked up again, placed under the
// route that covers them now (or among the unresolved ones), and their
// change classified for damping and notification.
#include "rib_server_nh_event.h"

#include <string.h>

#include <array>
#include <set>
#include <vector>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"

namespace {
const char *nhev_pre() { return rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr); }

// The entry's address masked to len bits equals the prefix.
bool falls_under(const uint8_t *addr, const uint8_t *prefix, uint32_t len)
{
    uint32_t bytes = len / 8, bits = len % 8;
    if (memcmp(addr, prefix, bytes))
        return false;
    if (!bits)
        return true;
    uint8_t mask = (uint8_t)(0xff << (8 - bits));
    return (addr[bytes] & mask) == (prefix[bytes] & mask);
}

// Compares the address masked to len bits with the prefix (memcmp order).
int masked_compare(const uint8_t *addr, const uint8_t *prefix, uint32_t len)
{
    uint8_t m[16] = {};
    uint32_t bytes = len / 8, bits = len % 8;
    memcpy(m, addr, bytes);
    if (bits)
        m[bytes] = (uint8_t)(addr[bytes] & (0xff << (8 - bits)));
    return memcmp(m, prefix, 16);
}

void collect_list(rib_dtl_queue_t *q, std::vector<rib_server_nh_entry_t *> &out)
{
    for (rib_dtl_link_t *l = q->head; l; l = l->next)
        out.push_back(rib_nh_entry_from_route_link(l));
}

// Places the entry under the head that covers it now, or among the
// unresolved entries.
void place(rib_server_nh_db_t *nh_db, rib_db_t *db, rib_server_nh_entry_t *e, rib_route_head_t *cover)
{
    if (e->rthead == cover)
        return;
    if (e->rthead)
        rib_server_del_nh_entry_from_route_head(e->rthead, db, e);
    rib_server_nh_event_move_nh_entry(nh_db, e, cover != nullptr);
    if (cover)
        rib_server_add_nh_entry_to_route_head(cover, db, e);
}

// Heads whose recursive paths lead through addresses the prefix covers:
// their resolution may have changed with the route of that prefix. Walked
// breadth first up to the recursion limit.
void walk_recursive(rib_server_nh_db_t *nh_db, rib_db_t *db, const uint8_t *prefix, uint32_t len,
                    rib_route_head_t *origin)
{
    std::vector<std::pair<std::array<uint8_t, 16>, uint32_t>> level{{{}, len}};
    memcpy(level[0].first.data(), prefix, 16);
    std::set<rib_route_head_t *> seen{origin};
    for (int depth = 0; depth < RIB_RECURSION_DEPTH && !level.empty(); depth++) {
        std::vector<rib_route_head_t *> heads;
        for (const auto &pl : level) {
            std::array<uint8_t, 16> lo{}, hi{};
            uint32_t bytes = pl.second / 8, bits = pl.second % 8;
            memcpy(lo.data(), pl.first.data(), bytes);
            memcpy(hi.data(), pl.first.data(), bytes);
            memset(hi.data() + bytes, 0xff, 16 - bytes);
            if (bits) {
                uint8_t mask = (uint8_t)(0xff << (8 - bits));
                lo[bytes] = (uint8_t)(pl.first[bytes] & mask);
                hi[bytes] = (uint8_t)(pl.first[bytes] | (uint8_t)~mask);
            }
            for (auto it = nh_db->rec_index.lower_bound(lo); it != nh_db->rec_index.end() && it->first <= hi; ++it)
                if (seen.insert(it->second).second)
                    heads.push_back(it->second);
        }
        level.clear();
        for (rib_route_head_t *h : heads) {
            std::vector<rib_server_nh_entry_t *> v;
            collect_list(&h->nexthop_list, v);
            for (rib_server_nh_entry_t *e : v)
                rib_server_nh_event_damp_and_notify(db, e);
            std::array<uint8_t, 16> a;
            memcpy(a.data(), h->prefix, 16);
            level.emplace_back(a, h->prefix_length);
        }
    }
}

void reevaluate_all(rib_db_t *db, const std::vector<rib_server_nh_entry_t *> &v)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    std::set<rib_route_head_t *> touched;
    for (rib_server_nh_entry_t *e : v) {
        if (e->rthead)
            touched.insert(e->rthead);
        rib_server_nh_event_damp_and_notify(db, e);
        if (e->rthead)
            touched.insert(e->rthead);
    }
    for (rib_route_head_t *h : touched)
        rib_nh_rec_index_refresh(nh_db, h);
}

// Unresolved entries that fall under the new head and may use it.
void walk_unresolved(rib_server_nh_db_t *nh_db, rib_route_head_t *h, std::vector<rib_server_nh_entry_t *> &out)
{
    rib_server_nh_entry_t key{};
    memcpy(key.reg_prefix, h->prefix, 16);
    key.reg_prefix_len = h->prefix_length;
    for (auto it = nh_db->unres_nh_db_avl.lower_bound(&key); it != nh_db->unres_nh_db_avl.end(); ++it) {
        rib_server_nh_entry_t *e = *it;
        int c = masked_compare(e->reg_prefix, h->prefix, h->prefix_length);
        if (c > 0)
            break;
        RIB_ASSERT_MSG(c == 0, "unresolved walk below the route");
        if (e->reg_prefix_len < h->prefix_length)
            continue;
        if ((e->flags & RIB_NH_FLAG_EXACT) && e->reg_prefix_len != h->prefix_length)
            continue;
        if (h->prefix_length == 0 && !(e->flags & (RIB_NH_FLAG_EXACT | RIB_NH_FLAG_ALLOW_DEFAULT)))
            continue;
        out.push_back(e);
    }
}

// Entries of the parent route that fall under the new, more specific one.
void walk_parent(rib_db_t *db, rib_route_head_t *h, std::vector<rib_server_nh_entry_t *> &out)
{
    if (h->prefix_length == 0)
        return;
    rib_route_head_t *parent = rib_server_routing_find_route_head(db, h->prefix, h->prefix_length - 1u, true, false);
    if (!parent || parent == h)
        return;
    for (rib_dtl_link_t *l = parent->nexthop_list.head; l; l = l->next) {
        rib_server_nh_entry_t *e = rib_nh_entry_from_route_link(l);
        if (e->flags & RIB_NH_FLAG_EXACT)
            continue;
        if (e->reg_prefix_len >= h->prefix_length && falls_under(e->reg_prefix, h->prefix, h->prefix_length))
            out.push_back(e);
    }
}
}  // namespace

rib_nh_event_type_t rib_server_nh_event_damp_and_notify(rib_db_t *db, rib_server_nh_entry_t *e)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    char t[80];
    bool debug = rib_debug_on(RIB_DEBUG_NEXTHOP);
    if (debug)
        rib_prefix_text(e->reg_prefix, e->reg_prefix_len, t, sizeof t);
    rib_nh_resolution r;
    rib_nh_lookup(db, e->reg_prefix, e->reg_prefix_len, e->flags, &r);
    if (rib_nh_entry_only_rib(e)) {
        if (debug)
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s RIB is only client of %s (%p), don't care", nhev_pre(), t, (void *)e);
        place(nh_db, db, e, r.rthead);
        return RIB_NH_EVENT_TYPE_RIB_ONLY;
    }
    bool paths_changed = rib_server_nh_entry_paths_differ(e, r.resolved ? r.pl : nullptr);
    bool changed = paths_changed || e->dest_intf != r.ifh || memcmp(e->dest_addr, r.gateway, 16) != 0 ||
                   e->dest_tableid != r.tableid;
    if (r.resolved && !changed) {
        const rib_route_proto_t *rt = r.rthead->routes;
        uint32_t metric = (rt->route_flags & 0x4000u) ? r.alt_metric : r.metric;
        changed = e->rthead != r.rthead || e->dest_metric != metric || e->distance != (int32_t)rt->distance ||
                  e->route_flags != rt->route_flags || e->protoid != rt->protoid;
    }
    rib_nh_event_type_t type = changed ? RIB_NH_EVENT_TYPE_CRITICAL : RIB_NH_EVENT_TYPE_NO_CHANGE;
    if (changed) {
        if (debug)
            rib_debug_line(RIB_DEBUG_NEXTHOP,
                           "%s Active nh changed, nh %s: metric - %d, distance - %d, flags - 0x%x, protoid - %d.path "
                           "change - %d",
                           nhev_pre(), t, (int)e->dest_metric, e->distance, e->route_flags, (int)e->protoid,
                           paths_changed ? 1 : 0);
        if (r.resolved) {
            rib_server_nh_entry_store_resolution(db, e, &r);
            if (!(e->flags & RIB_NH_FLAG_WATCH_BACKUP))
                rib_nhid_map_nh_entry(db, e, 2);
        } else {
            rib_server_nh_entry_unresolve(db, e);
        }
    }
    place(nh_db, db, e, r.rthead);
    return rib_server_nh_event_damp_and_notify_internal(db, e, type);
}

void rib_server_nh_event(rib_db_t **dbp, rib_server_route_history *hist, const char *caller)
{
    rib_db_t *db = *dbp;
    rib_server_nh_db_t *nh_db = db->nh_db;
    rib_route_head_t *h = hist->rthead;
    if (!nh_db || !h)
        return;
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        char t[80];
        rib_prefix_text(h->prefix, h->prefix_length, t, sizeof t);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh event (caller %s) for route %s", nhev_pre(), caller, t);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s new head %d, head deleted %d, route changed %d, backup changed %d", nhev_pre(),
                       (int)hist->new_head, (int)hist->head_deleted, (int)hist->route_changed,
                       (int)hist->backup_route_changed);
    }
    std::vector<rib_server_nh_entry_t *> v;
    rib_server_nh_db_lock(nh_db, "rib_server_nh_event");
    if (hist->new_head && !hist->head_deleted) {
        walk_unresolved(nh_db, h, v);
        walk_parent(db, h, v);
    }
    collect_list(&h->nexthop_list, v);
    reevaluate_all(db, v);
    rib_nh_rec_index_refresh(nh_db, h);
    walk_recursive(nh_db, db, h->prefix, h->prefix_length, h);
    rib_server_nh_db_unlock(nh_db, "rib_server_nh_event");
}

void rib_server_nh_head_removed(rib_db_t *db, rib_route_head_t *h)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (!nh_db)
        return;
    std::vector<rib_server_nh_entry_t *> v;
    rib_server_nh_db_lock(nh_db, "rib_server_nh_event_route_delete");
    collect_list(&h->nexthop_list, v);
    collect_list(&h->xtbl_nexthop_list, v);
    // Off the deleted head first: the lookup no longer sees it.
    for (rib_server_nh_entry_t *e : v)
        rib_server_del_nh_entry_from_route_head(h, db, e);
    rib_nh_rec_index_refresh(nh_db, h, true);
    reevaluate_all(db, v);
    walk_recursive(nh_db, db, h->prefix, h->prefix_length, h);
    rib_server_nh_db_unlock(nh_db, "rib_server_nh_event_route_delete");
}

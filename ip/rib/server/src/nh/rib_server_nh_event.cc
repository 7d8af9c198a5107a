// Next-hop events on route changes: the tracked next hops that a route
// add, delete or change touches are looked up again, placed under the
// route that covers them now (or among the unresolved ones), and their
// change classified for damping and notification.
#include "rib_server_nh_event.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_loop.h"
#include "rib_msgcat.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "rib_wire.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_route_proto_path.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_io.h"
#include "rib_queue.h"
#include "rib_route_redist_prio.h"
#include "rib_server_feid.h"
#include "rib_server_nh_db.h"
#include "rib_server_nh_reg.h"
#include "rib_server_nhid.h"

namespace {
// Only built when the line is written: the prefix costs a format per call.
const char *nhev_pre() { return rib_debug_on(RIB_DEBUG_NEXTHOP) ? rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr) : ""; }

// An address of the table's family as debug lines write it (before its
// "/length").
struct addr_text {
    char t[INET6_ADDRSTRLEN];
    // Null (debugging off): nothing is formatted.
    explicit addr_text(const uint8_t *a)
    {
        if (!a || !inet_ntop(rib_db_addr_len() == 4 ? AF_INET : AF_INET6, a, t, sizeof t))
            t[0] = '\0';
    }
};

// Item values of a head's cross-table list (a path delete queues 0).
constexpr uint32_t k_xtbl_del = 0, k_xtbl_add = 1;
// The RIB's own key of a next hop referenced from another table.
constexpr uint32_t k_xtbl_flags = RIB_NH_FLAG_ALLOW_DEFAULT | RIB_NH_FLAG_RECURSE | RIB_NH_FLAG_XTABLE;
constexpr uint64_t k_tp_xtbl_item = 0x720000001ULL;
constexpr uint64_t k_tp_xtbl_done = 0x320000002ULL;

// A recursive path whose next hop lives in another table than this one and
// the two default tables.
bool xtbl_path(const rib_db_t *db, const rib_path_t &p) { return rib_path_is_cross_table(db, &p); }

// The path holds its reference: it is marked, and the table it took it on
// is still there. A mark whose table went (with the reference, or the add
// still waiting) holds nothing, and the path takes one again as an
// unmarked one does.
bool xtbl_held(const rib_path_t &p)
{
    return rib_path_inst_test_priv_flags(&p.inst, RIB_PATH_PRIV_XTABLE_NH) &&
           p.xtbl_incarnation == rib_db_incarnation_no_collect(p.nh_tableid);
}

bool on_head(const rib_route_head_t *h, const rib_route_proto_t *r)
{
    for (const rib_route_proto_t *x = h->routes; x; x = x->next)
        if (x == r)
            return true;
    return false;
}

// The route's cross-table next hops are referenced (add) or given back.
void xtbl_queue(rib_db_t *db, rib_route_head_t *h, const rib_route_proto_t *r, bool add)
{
    if (!r || !r->pl)
        return;
    for (uint16_t i = 0; i < r->pl->count; i++) {
        rib_path_t &p = r->pl->paths[i];
        if (!xtbl_path(db, p) ||
            (add ? xtbl_held(p) : !rib_path_inst_test_priv_flags(&p.inst, RIB_PATH_PRIV_XTABLE_NH)))
            continue;
        // The reference is taken on the table there now and given back only
        // to that one: into a table that is not there the add fails (and is
        // traced) when worked, and one that went took the reference (or its
        // waiting add) with it. A table of that id made later may hold
        // another route's reference, never this one's.
        const uint32_t inc = add ? rib_db_incarnation_no_collect(p.nh_tableid) : p.xtbl_incarnation;
        rib_add_path_xtbl_list(h, p.nh_tableid, inc, p.nh, add ? k_xtbl_add : k_xtbl_del);
        p.xtbl_incarnation = add ? inc : 0;
        if (add && inc)
            rib_path_inst_set_priv_flags(&p.inst, RIB_PATH_PRIV_XTABLE_NH);
        else
            rib_path_inst_clr_priv_flags(&p.inst, RIB_PATH_PRIV_XTABLE_NH);
    }
}

bool xtbl_pending(const rib_db_t *db, const rib_route_head_t *h)
{
    if (h->xtbl_path_list && h->xtbl_path_list->q.count)
        return true;
    const rib_route_proto_t *r = h->routes;
    if (!r || !r->pl)
        return false;
    for (uint16_t i = 0; i < r->pl->count; i++)
        if (xtbl_path(db, r->pl->paths[i]) && !xtbl_held(r->pl->paths[i]))
            return true;
    return false;
}

struct xtbl_item {
    uint32_t tableid;
    uint32_t incarnation;
    uint8_t addr[16];
    uint32_t value;
};

// Tables are taken in ascending id order: an item for a table below the
// one held waits here until an event of a lower table works it. Each names
// a table that is there; a table that goes takes its items with it. They
// wait as a net count a next hop: an add and a delete of one reference
// cancel, so a route that comes and goes adds nothing while it waits.
struct xtbl_key {
    uint32_t tableid;
    uint32_t incarnation;
    std::array<uint8_t, 16> addr;
    bool operator<(const xtbl_key &o) const
    {
        if (tableid != o.tableid)
            return tableid < o.tableid;
        return incarnation != o.incarnation ? incarnation < o.incarnation : addr < o.addr;
    }
};
std::mutex g_xtbl_wait_mutex;
std::map<xtbl_key, int64_t> g_xtbl_wait;  // references to take (above 0) or give back
// The references waiting, each counted once.
std::atomic<size_t> g_xtbl_wait_count{0};
// The highest table id waiting: an event of that table or above has none
// to take, and the list (which holds items for tables no event below them
// reaches) is not walked.
std::atomic<uint32_t> g_xtbl_wait_max{0};

void xtbl_take(rib_route_head_t *h, std::vector<xtbl_item> &out)
{
    rib_xtbl_pl_t *l = h->xtbl_path_list;
    if (!l)
        return;
    while (rib_dtl_link_t *k = l->q.head) {
        rib_server_dtl_remove_middle(&l->q, k);
        auto *e = reinterpret_cast<rib_xtbl_pl_entry_t *>(k);
        xtbl_item it{e->tableid, e->incarnation, {}, e->value};
        memcpy(it.addr, e->addr, 16);
        out.push_back(it);
        free(e);
    }
    RIB_ASSERT_MSG(l->q.count == 0, "xtbl queue empty");
    rib_route_head_free_xtbl_list(h);
}

// One reference more on the RIB's entry of the next hop in the item's
// table (made when missing); 0 or the failure.
zumet xtbl_incr(const xtbl_item &it)
{
    rib_db_t *o;
    zumet rc = rib_db_lookup_no_collect(it.tableid, &o, 1, "rib_server_incr_xtbl_nh_refcnt");
    if (rc != 0)
        return rc;
    if (o->incarnation != it.incarnation) {
        rib_db_release_no_collect(o, "rib_server_incr_xtbl_nh_refcnt");
        return RIB_ERR_TABLE_NOT_FOUND;
    }
    rib_server_nh_db_t *nh_db = rib_server_nh_db_get(o, true);
    uint32_t plen = rib_db_max_prefix_len();
    rib_server_nh_db_lock(nh_db, "rib_server_incr_xtbl_nh_refcnt");
    rib_nh_resolution r;
    rib_nh_lookup(o, it.addr, plen, k_xtbl_flags, &r);
    rib_route_head_t *cover = r.resolved ? r.rthead : nullptr;
    rib_server_nh_entry_t *e =
        rib_nh_tree_find(cover ? nh_db->res_nh_db_avl : nh_db->unres_nh_db_avl, it.addr, plen, k_xtbl_flags);
    if (!e) {
        rib_nh_db_add_args a{};
        a.addr = it.addr;
        a.plen = plen;
        a.reg_flags = k_xtbl_flags;
        a.origin = 1;
        a.rthead = cover;
        a.res = &r;
        a.sync = true;
        rc = rib_nh_notify_db_add(nh_db, &a, &e);
    } else if (e->rthead != cover) {
        // Placed by an earlier event of that table: follow the lookup.
        if (e->rthead)
            rib_server_del_nh_entry_from_route_head(e->rthead, o, e);
        rib_server_nh_event_move_nh_entry(nh_db, e, cover != nullptr);
        if (cover)
            rib_server_add_nh_entry_to_route_head(cover, o, e);
    }
    if (rc == 0 && e)
        e->num_local_rts++;
    rib_server_nh_db_unlock(nh_db, "rib_server_incr_xtbl_nh_refcnt");
    rib_db_release_no_collect(o, "rib_server_incr_xtbl_nh_refcnt");
    return rc;
}

zumet xtbl_decr(const xtbl_item &it)
{
    rib_db_t *o;
    zumet rc = rib_db_lookup_no_collect(it.tableid, &o, 1, "rib_server_decr_xtbl_nh_refcnt");
    if (rc != 0)
        return rc;
    // The reference went with the table it was taken on.
    if (o->incarnation != it.incarnation) {
        rib_db_release_no_collect(o, "rib_server_decr_xtbl_nh_refcnt");
        return RIB_ERR_TABLE_NOT_FOUND;
    }
    rc = 2;
    uint32_t plen = rib_db_max_prefix_len();
    if (rib_server_nh_db_t *nh_db = o->nh_db) {
        rib_server_nh_db_lock(nh_db, "rib_server_decr_xtbl_nh_refcnt");
        rib_server_nh_entry_t *e = rib_nh_tree_find(nh_db->res_nh_db_avl, it.addr, plen, k_xtbl_flags);
        if (!e)
            e = rib_nh_tree_find(nh_db->unres_nh_db_avl, it.addr, plen, k_xtbl_flags);
        if (e) {
            RIB_ASSERT_MSG(e->flags & RIB_NH_FLAG_XTABLE, "xtbl entry");
            rc = 0;
            if (e->num_local_rts-- <= 1) {
                bool removed;
                rib_nh_notify_db_delete(nh_db, nullptr, e, RIB_CLIENT_ID_RIB, &removed);
            }
        }
        rib_server_nh_db_unlock(nh_db, "rib_server_decr_xtbl_nh_refcnt");
    }
    rib_db_release_no_collect(o, "rib_server_decr_xtbl_nh_refcnt");
    return rc;
}

// Moves the waiting items of the tables in [from, to) to out (dropped when
// out is null), each count as that many items, and sets the count and
// highest id of the rest. g_xtbl_wait_mutex held.
void take_waiting(uint32_t from, uint64_t to, std::vector<xtbl_item> *out)
{
    auto first = g_xtbl_wait.lower_bound(xtbl_key{from, 0, {}});
    auto last = to > UINT32_MAX ? g_xtbl_wait.end() : g_xtbl_wait.lower_bound(xtbl_key{(uint32_t)to, 0, {}});
    size_t taken = 0;
    for (auto it = first; it != last; ++it) {
        const uint64_t n = (uint64_t)(it->second < 0 ? -it->second : it->second);
        taken += n;
        if (!out)
            continue;
        xtbl_item item{it->first.tableid, it->first.incarnation, {}, it->second > 0 ? k_xtbl_add : k_xtbl_del};
        memcpy(item.addr, it->first.addr.data(), 16);
        out->insert(out->end(), n, item);
    }
    g_xtbl_wait.erase(first, last);
    g_xtbl_wait_count = g_xtbl_wait_count.load() - taken;
    g_xtbl_wait_max = g_xtbl_wait.empty() ? 0 : g_xtbl_wait.rbegin()->first.tableid;
}

// The item waits; its opposite waiting for the same next hop cancels it.
void wait_for_lower(const xtbl_item &it)
{
    xtbl_key k{it.tableid, it.incarnation, {}};
    memcpy(k.addr.data(), it.addr, 16);
    std::lock_guard<std::mutex> g(g_xtbl_wait_mutex);
    int64_t &net = g_xtbl_wait[k];
    const int64_t was = net;
    net += it.value == k_xtbl_add ? 1 : -1;
    const bool grew = (was < 0 ? -was : was) < (net < 0 ? -net : net);
    g_xtbl_wait_count = g_xtbl_wait_count.load() + (grew ? 1 : -1);
    if (!net)
        g_xtbl_wait.erase(k);
    g_xtbl_wait_max = g_xtbl_wait.empty() ? 0 : g_xtbl_wait.rbegin()->first.tableid;
}

}  // namespace

// Items waiting for a table that is gone would otherwise wait for good, and
// be taken by a table of the same id made later, which holds none of the
// references they count.
void rib_server_nh_event_table_gone(uint32_t tableid)
{
    if (!g_xtbl_wait_count.load())
        return;
    std::lock_guard<std::mutex> g(g_xtbl_wait_mutex);
    take_waiting(tableid, (uint64_t)tableid + 1, nullptr);
}

size_t rib_server_nh_event_waiting() { return g_xtbl_wait_count.load(); }

namespace {

// Works the items on their tables, with this table held; an item that
// fails is traced and the rest go on.
void rib_route_process_xtbl_list(rib_db_t *db, const rib_route_head_t *h, std::vector<xtbl_item> &items)
{
    uint32_t tableid = db->tableid;
    if (g_xtbl_wait_count.load() && g_xtbl_wait_max.load() > tableid) {
        std::lock_guard<std::mutex> g(g_xtbl_wait_mutex);
        take_waiting(tableid + 1, (uint64_t)UINT32_MAX + 1, &items);
    }
    if (items.empty())
        return;
    char pfx[80] = "";
    if (h)
        rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx);
    uint32_t adds = 0, dels = 0;
    bool failed = false;
    const uint32_t queued = (uint32_t)items.size();
    for (const xtbl_item &it : items) {
        bool add = it.value == k_xtbl_add;
        zumet rc;
        if (it.tableid >= tableid) {
            rc = add ? xtbl_incr(it) : xtbl_decr(it);
        } else if (it.incarnation && rib_db_incarnation_no_collect(it.tableid) == it.incarnation) {
            wait_for_lower(it);
            continue;
        } else {
            // Not the table of the item (none, or one of that id made
            // since): no event would ever take the item, and waiting items
            // would pile up with every route naming one. It fails here as
            // its lookup would.
            rc = RIB_ERR_TABLE_NOT_FOUND;
        }
        if (rc == 0) {
            (add ? adds : dels)++;
            continue;
        }
        failed = true;
        rib_trace(RIB_TRACE_ERROR, k_tp_xtbl_item, (uint64_t)add, (uint64_t)it.tableid, (uint64_t)tableid,
                  (uint64_t)adds, (uint64_t)dels, (uint64_t)rc, (uint64_t)queued);
        if (rib_debug_on(RIB_DEBUG_ERRORS)) {
            char nh[80];
            rib_prefix_text(it.addr, rib_db_max_prefix_len(), nh, sizeof nh);
            if (char *slash = strrchr(nh, '/'))
                *slash = 0;
            rib_debug_line(RIB_DEBUG_ERRORS,
                           "%s %s xtbl processing %s refcount error - %s, next-hop %s table 0x%x incr %d decr %d "
                           "queue %d.",
                           rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), pfx, add ? "add" : "delete", zumet_strerror(rc),
                           nh, it.tableid, (int)adds, (int)dels, (int)queued);
        }
    }
    items.clear();
    if (failed)
        rib_trace(RIB_TRACE_ERROR, k_tp_xtbl_done, (uint64_t)tableid, (uint64_t)adds, (uint64_t)dels);
}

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
    // As a byte compare of the address cut to len bits (zero behind) with
    // the prefix, in two big-endian words; only the sign is read.
    const uint64_t mhi = len >= 64 ? ~0ull : len ? ~0ull << (64 - len) : 0;
    const uint64_t mlo = len >= 128 ? ~0ull : len > 64 ? ~0ull << (128 - len) : 0;
    const uint64_t a = be64(addr) & mhi, b = be64(prefix);
    if (a != b)
        return a < b ? -1 : 1;
    const uint64_t c = be64(addr + 8) & mlo, d = be64(prefix + 8);
    return c == d ? 0 : c < d ? -1 : 1;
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
    if (e->rthead == cover && e->in_resolved == (cover != nullptr))
        return;
    if (e->rthead && e->rthead != cover)
        rib_server_del_nh_entry_from_route_head(e->rthead, db, e);
    rib_server_nh_event_move_nh_entry(nh_db, e, cover != nullptr);
    if (cover && e->rthead != cover)
        rib_server_add_nh_entry_to_route_head(cover, db, e);
}

// Heads whose recursive paths lead through addresses the prefix covers:
// their resolution may have changed with the route of that prefix. Walked
// breadth first up to the recursion limit.
// The range of addresses the first len bits of prefix cover.
void covered_range(const uint8_t *prefix, uint32_t len, std::array<uint8_t, 16> &lo, std::array<uint8_t, 16> &hi)
{
    uint32_t bytes = len / 8, bits = len % 8;
    lo = {};
    memcpy(lo.data(), prefix, bytes);
    memcpy(hi.data(), prefix, bytes);
    memset(hi.data() + bytes, 0xff, 16 - bytes);
    if (bits) {
        uint8_t mask = (uint8_t)(0xff << (8 - bits));
        lo[bytes] = (uint8_t)(prefix[bytes] & mask);
        hi[bytes] = (uint8_t)(prefix[bytes] | (uint8_t)~mask);
    }
}

void walk_recursive(rib_server_nh_db_t *nh_db, rib_db_t *db, const uint8_t *prefix, uint32_t len,
                    rib_route_head_t *origin, bool only_lost, int max_depth)
{
    if (max_depth > 0) {
        // Most prefixes carry no head's recursive next hop: then the walk
        // has nothing to visit, and nothing is built for it.
        if (nh_db->rec_index.empty())
            return;
        std::array<uint8_t, 16> lo, hi;
        covered_range(prefix, len, lo, hi);
        auto first = nh_db->rec_index.lower_bound(lo);
        if (first == nh_db->rec_index.end() || first->first > hi)
            return;
    }
    std::vector<std::pair<std::array<uint8_t, 16>, uint32_t>> level{{{}, len}};
    memcpy(level[0].first.data(), prefix, 16);
    std::set<rib_route_head_t *> seen{origin};
    int depth = 0;
    for (; depth < max_depth && !level.empty(); depth++) {
        std::vector<rib_route_head_t *> heads;
        for (const auto &pl : level) {
            std::array<uint8_t, 16> lo, hi;
            covered_range(pl.first.data(), pl.second, lo, hi);
            for (auto it = nh_db->rec_index.lower_bound(lo); it != nh_db->rec_index.end() && it->first <= hi; ++it)
                if (seen.insert(it->second).second) {
                    heads.push_back(it->second);
                    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
                        const addr_text rt(it->second->prefix), nt(pl.first.data());
                        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Looking at route %s/%d (%p), nh %s/%d", nhev_pre(),
                                       rt.t, (int)it->second->prefix_length, (void *)it->second, nt.t,
                                       (int)pl.second);
                    }
                }
        }
        level.clear();
        for (rib_route_head_t *h : heads) {
            std::vector<rib_server_nh_entry_t *> v;
            collect_list(&h->nexthop_list, v);
            for (rib_server_nh_entry_t *e : v) {
                if (only_lost) {
                    rib_nh_resolution r;
                    rib_nh_lookup(db, e->reg_prefix, e->reg_prefix_len, e->flags, &r);
                    if (r.resolved)
                        continue;
                }
                rib_server_nh_event_damp_and_notify(db, e);
            }
            // The chain below the head may have grown.
            if (h->nexthop_list.count)
                rib_nh_rec_index_refresh(nh_db, h);
            std::array<uint8_t, 16> a;
            memcpy(a.data(), h->prefix, 16);
            level.emplace_back(a, h->prefix_length);
        }
    }
    if (!level.empty() && origin && rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        char t[80];
        rib_prefix_text(origin->prefix, origin->prefix_length, t, sizeof t);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Possible loop detected with prefix %s (%p), depth %d, quitting",
                       nhev_pre(), t, (void *)origin, depth);
    }
}

// With dep_of, the entries are those resolved by that head.
void reevaluate_all(rib_db_t *db, const std::vector<rib_server_nh_entry_t *> &v, const rib_route_head_t *dep_of = nullptr)
{
    // Most route events have none: no set is built for them.
    if (v.empty())
        return;
    rib_server_nh_db_t *nh_db = db->nh_db;
    std::set<rib_route_head_t *> touched;
    for (rib_server_nh_entry_t *e : v) {
        if (e->rthead)
            touched.insert(e->rthead);
        const bool dbg = dep_of && rib_debug_on(RIB_DEBUG_NEXTHOP);
        const addr_text et(dbg ? e->reg_prefix : nullptr);
        if (dbg)
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d (%p) depends on route, triggering notification", nhev_pre(),
                           et.t, (int)e->reg_prefix_len, (void *)e);
        const rib_nh_event_type_t t = rib_server_nh_event_damp_and_notify(db, e);
        if (dbg && t == RIB_NH_EVENT_TYPE_LOOP) {
            const addr_text ht(dep_of->prefix);
            rib_debug_line(RIB_DEBUG_NEXTHOP,
                           "%s LOOP detected for Nh %s/%d (%p) nh flags 0x%x which depends on route %s/%d (%p)",
                           nhev_pre(), et.t, (int)e->reg_prefix_len, (void *)e, e->flags, ht.t,
                           (int)dep_of->prefix_length, (void *)dep_of);
        }
        if (e->rthead)
            touched.insert(e->rthead);
    }
    for (rib_route_head_t *h : touched)
        rib_nh_rec_index_refresh(nh_db, h);
}

// Unresolved entries that fall under the new head and may use it.
void rib_server_nh_event_walk_unresolved_nexthops(rib_server_nh_db_t *nh_db, rib_route_head_t *h,
                                                   std::vector<rib_server_nh_entry_t *> &out)
{
    if (nh_db->unres_nh_db_avl.empty())
        return;
    // The entries are in address order: with the lowest above the prefix's
    // range or the highest below it, none falls under it (a new route's
    // event asks, and the search reads an entry at every level).
    if (masked_compare((*nh_db->unres_nh_db_avl.begin())->reg_prefix, h->prefix, h->prefix_length) > 0 ||
        memcmp((*nh_db->unres_nh_db_avl.rbegin())->reg_prefix, h->prefix, 16) < 0)
        return;
    // Only the prefix and its length are set; the rest stays zero, so one
    // key per thread serves every walk without clearing it each time.
    static thread_local rib_server_nh_entry_t key{};
    memcpy(key.reg_prefix, h->prefix, 16);
    key.reg_prefix_len = h->prefix_length;
    const bool dbg = rib_debug_on(RIB_DEBUG_NEXTHOP);
    const addr_text rt(dbg ? h->prefix : nullptr);
    const int rl = h->prefix_length;
    if (dbg)
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Route %s/%d added, walking unresolved nh(s)", nhev_pre(), rt.t, rl);
    const size_t before = out.size();
    for (auto it = nh_db->unres_nh_db_avl.lower_bound(&key); it != nh_db->unres_nh_db_avl.end(); ++it) {
        rib_server_nh_entry_t *e = *it;
        const addr_text et(dbg ? e->reg_prefix : nullptr);
        const int el = e->reg_prefix_len;
        if (dbg)
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Unres nh walk: Visiting nh %s/%d 0x%x due to route %s/%d added",
                           nhev_pre(), et.t, el, e->flags, rt.t, rl);
        int c = masked_compare(e->reg_prefix, h->prefix, h->prefix_length);
        if (c > 0) {
            if (dbg)
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s DONE walking", nhev_pre());
            break;
        }
        RIB_ASSERT_MSG(c == 0, "unresolved walk below the route");
        if (e->reg_prefix_len < h->prefix_length) {
            if (dbg)
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s nh %s/%d less specific than route %s/%d, skipping nh",
                               nhev_pre(), et.t, el, rt.t, rl);
            continue;
        }
        if (dbg)
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s nh %s/%d falls in subtrie of %s/%d", nhev_pre(), et.t, el, rt.t, rl);
        if ((e->flags & RIB_NH_FLAG_EXACT) && e->reg_prefix_len != h->prefix_length) {
            if (dbg)
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s NOT exact match, skipping", nhev_pre());
            continue;
        }
        if (h->prefix_length == 0 && !(e->flags & (RIB_NH_FLAG_EXACT | RIB_NH_FLAG_ALLOW_DEFAULT))) {
            if (dbg)
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s NOT using default route to resolve, skipping", nhev_pre());
            continue;
        }
        out.push_back(e);
    }
    if (dbg)
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Examined %d dependent nhs of route %s/%d, moved %d nhs", nhev_pre(),
                       (int)nh_db->unres_nh_db_avl.size(), rt.t, rl, (int)(out.size() - before));
}

// Entries of the parent route that fall under the new, more specific one.
void walk_parent(rib_db_t *db, rib_route_head_t *h, std::vector<rib_server_nh_entry_t *> &out)
{
    // With no entry on any head, the parent has none to give: its search
    // (a walk up the whole tree for a host route) is left out.
    if (h->prefix_length == 0 || !rib_nh_entries_on_heads())
        return;
    rib_route_head_t *parent = rib_server_nh_event_find_parent_route(db, h);
    if (!parent)
        return;
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        const addr_text pt(parent->prefix);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Walking all nh(s) of parent route %s/%d", nhev_pre(), pt.t,
                       (int)parent->prefix_length);
    }
    // The entries of other tables' references move the same way.
    for (rib_dtl_queue_t *q : {&parent->nexthop_list, parent->xtbl_nexthop_list})
        for (rib_dtl_link_t *l = q ? q->head : nullptr; l; l = l->next) {
            rib_server_nh_entry_t *e = rib_nh_entry_from_route_link(l);
            const bool dbg = rib_debug_on(RIB_DEBUG_NEXTHOP);
            if (dbg) {
                const addr_text et(e->reg_prefix);
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Looking at nh %s/%d 0x%x", nhev_pre(), et.t,
                               (int)e->reg_prefix_len, e->flags);
            }
            if (e->flags & RIB_NH_FLAG_EXACT) {
                if (dbg)
                    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s nh requires exact match, skipping", nhev_pre());
                continue;
            }
            if (!falls_under(e->reg_prefix, h->prefix, h->prefix_length))
                continue;
            if (e->reg_prefix_len >= h->prefix_length) {
                if (dbg) {
                    const addr_text et(e->reg_prefix);
                    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d can be moved to child route", nhev_pre(), et.t,
                                   (int)e->reg_prefix_len);
                }
                out.push_back(e);
            } else if (dbg) {
                const addr_text et(e->reg_prefix), rt(h->prefix);
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d less specific than route %s/%d, skipping nh",
                               nhev_pre(), et.t, (int)e->reg_prefix_len, rt.t, (int)h->prefix_length);
            }
        }
}
}  // namespace

// The nearest less specific head with a route that has paths; null when
// none.
rib_route_head_t *rib_server_nh_event_find_parent_route(rib_db_t *db, rib_route_head_t *h)
{
    if (h->prefix_length == 0)
        return nullptr;
    // A head in the table has the heads that cover it above it in the tree,
    // nearest first: a new route finds its parent there instead of in a
    // second search from the root, which reads a key at every level.
    radix_node_t *self = &h->node;
    if (self->parent || db->route_tree.root == self) {
        radix_node_t *n = radix_parent(&db->route_tree, self);
        while (n && !rib_route_head_is_live(reinterpret_cast<rib_route_head_t *>(n)))
            n = radix_parent(&db->route_tree, n);
        return reinterpret_cast<rib_route_head_t *>(n);
    }
    rib_route_head_t *parent = rib_server_routing_find_route_head(db, h->prefix, h->prefix_length - 1u, true, false);
    return parent == h ? nullptr : parent;
}

uint32_t rib_server_nh_event_move_nhs_to_child(rib_db_t *db, rib_route_head_t *h)
{
    std::vector<rib_server_nh_entry_t *> v;
    walk_parent(db, h, v);
    if (v.empty())
        return 0;
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        char t[80];
        rib_prefix_text(h->prefix, h->prefix_length, t, sizeof t);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Looking at NEW child route %s", nhev_pre(), t);
    }
    // The lookup of each places it: under the child unless it loops there.
    reevaluate_all(db, v);
    uint32_t moved = 0;
    for (rib_server_nh_entry_t *e : v)
        moved += e->rthead == h;
    if (rib_debug_on(RIB_DEBUG_NEXTHOP))
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Examined %d nh(s), moved %d nh(s)", nhev_pre(), (int)v.size(),
                       (int)moved);
    return moved;
}

void rib_server_nh_event_notify_dependent_nhs(rib_db_t *db, rib_route_head_t *h, rib_route_head_t *origin, int depth)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (!nh_db)
        return;
    if (depth < 1 || h == origin) {
        if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
            char t[80];
            rib_prefix_text(h->prefix, h->prefix_length, t, sizeof t);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Possible loop detected with prefix %s (%p), depth %d, quitting",
                           nhev_pre(), t, (void *)h, depth);
        }
        return;
    }
    const bool dbg = rib_debug_on(RIB_DEBUG_NEXTHOP);
    const addr_text at(dbg ? h->prefix : nullptr);
    if (dbg)
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Examining all dependent nhs of route %s/%d (%p)", nhev_pre(), at.t,
                       (int)h->prefix_length, (void *)h);
    std::vector<rib_server_nh_entry_t *> v;
    collect_list(&h->nexthop_list, v);
    const bool counts_backup = h->num_backup_route_nhs != 0;
    reevaluate_all(db, v, h);
    if (dbg && counts_backup) {
        int backup = 0;
        for (const rib_server_nh_entry_t *e : v)
            backup += (e->flags & RIB_NH_FLAG_WATCH_BACKUP) ? 1 : 0;
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Examined %d dependent backup nhs of route %s/%d (%p)", nhev_pre(),
                       backup, at.t, (int)h->prefix_length, (void *)h);
    }
    if (dbg)
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Examined %d dependent active nhs of route %s/%d (%p)", nhev_pre(),
                       (int)v.size(), at.t, (int)h->prefix_length, (void *)h);
    rib_nh_rec_index_refresh(nh_db, h);
    // The heads recursing through the prefix, breadth first, each once.
    walk_recursive(nh_db, db, h->prefix, h->prefix_length, origin ? origin : h, false, depth);
}

void rib_server_nh_event_notify_dependent_paths(rib_db_t *db, rib_server_nh_entry_t *e)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (!nh_db || !e->dep.dep_paths.count)
        return;
    RIB_ASSERT_MSG(!(e->flags & RIB_NH_FLAG_WATCH_BACKUP), "a backup watcher has no dependent paths");
    const bool dbg = rib_debug_on(RIB_DEBUG_NEXTHOP);
    const addr_text et(dbg ? e->reg_prefix : nullptr);
    if (dbg)
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Examining dependent paths of nh %s/%d (%p)", nhev_pre(), et.t,
                       (int)e->reg_prefix_len, (void *)e);
    // The heads whose recursive paths lead through the entry's address.
    if (dbg)
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Walk list of paths dependent on nh %s/%d (%p)", nhev_pre(), et.t,
                       (int)e->reg_prefix_len, (void *)e);
    walk_recursive(nh_db, db, e->reg_prefix, e->reg_prefix_len, e->rthead, false, (int)rib_route_recursion_depth());
    if (dbg)
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Examined %d + %d  paths dependent on nh %s/%d (%p)", nhev_pre(),
                       (int)e->dep.dep_paths.count, 0, et.t, (int)e->reg_prefix_len, (void *)e);
}

namespace {
// The route's producer and the clients waiting on it hear that it lost
// paths, and its place in the change queues follows.
void ancestor_paths_changed(rib_db_t *db, rib_route_head_t *a)
{
    rib_proto_t *p = nullptr;
    if (a->routes && rib_proto_lookup(&db->protos, a->routes->protoid, &p) == 0) {
        rib_notify_list_clients(&p->changeq);
        rib_proto_update_route(p, a->routes);
    }
    rib_db_update_route(db, a, rib_derive_updated_redist_priority(db, a));
}
}  // namespace

rib_route_head_t *rib_server_nh_event_settle_ancestor(rib_db_t *db, rib_route_head_t *h,
                                                      std::vector<rib_route_head_t *> *emptied)
{
    rib_route_head_t *a = rib_server_nh_event_find_parent_route(db, h);
    if (!a)
        return nullptr;
    // The ancestor's paths are looked at in their shared form.
    rib_server_pathlist_save_pending_mutables(db);
    for (; a; a = rib_server_nh_event_find_parent_route(db, a)) {
        // Its recursive paths may have resolved through the head, and now
        // come back to it: those go to quarantine.
        const bool lost = rib_server_check_route_loops(db, a) != 0;
        const bool dbg = rib_debug_on(RIB_DEBUG_NEXTHOP);
        const addr_text at(dbg ? a->prefix : nullptr);
        if (rib_route_head_is_live(a)) {
            if (dbg)
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Found non looping ancestor %s/%d", nhev_pre(), at.t,
                               (int)a->prefix_length);
            if (lost)
                ancestor_paths_changed(db, a);
            return a;
        }
        if (dbg)
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Marking parent route %s/%d as quarantined", nhev_pre(), at.t,
                           (int)a->prefix_length);
        a->flags |= RIB_HEAD_FLAG_QUARANTINED;
        ancestor_paths_changed(db, a);
        if (emptied)
            emptied->push_back(a);
    }
    return nullptr;
}

void rib_server_nh_event_move_nhs_to_ancestor(rib_db_t *db, rib_route_head_t *h, rib_route_head_t **ancestor)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        char t[80];
        rib_prefix_text(h->prefix, h->prefix_length, t, sizeof t);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Looking at deleted child route %s", nhev_pre(), t);
    }
    rib_route_head_t *a = rib_server_nh_event_find_parent_route(db, h);
    if (ancestor)
        *ancestor = a;
    if (a && rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        const addr_text pt(a->prefix);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Parent route is %s/%d", nhev_pre(), pt.t, (int)a->prefix_length);
    }
    if (!nh_db)
        return;
    std::vector<rib_server_nh_entry_t *> v;
    collect_list(&h->nexthop_list, v);
    if (h->xtbl_nexthop_list)
        collect_list(h->xtbl_nexthop_list, v);
    // Off the head first: the lookup no longer sees it.
    const bool a_default = a && a->prefix_length == 0;
    for (rib_server_nh_entry_t *e : v) {
        rib_server_del_nh_entry_from_route_head(h, db, e);
        if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
            const addr_text et(e->reg_prefix);
            const int el = (int)e->reg_prefix_len;
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Looking at nh %s/%d 0x%x", nhev_pre(), et.t, el, e->flags);
            if (!a || (e->flags & RIB_NH_FLAG_EXACT) || (a_default && !(e->flags & RIB_NH_FLAG_ALLOW_DEFAULT)))
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d should be moved to unresolved nh tree", nhev_pre(),
                               et.t, el);
            else
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d can be moved to parent", nhev_pre(), et.t, el);
        }
    }
    rib_nh_rec_index_refresh(nh_db, h, true);
    reevaluate_all(db, v);
    if (rib_debug_on(RIB_DEBUG_NEXTHOP))
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s %d nh(s) %s", nhev_pre(), (int)v.size(),
                       a ? "moved to parent" : "now unresolved");
    // Next hops that recursed through the prefix are looked at again when
    // an ancestor takes the prefix over. With none left, the RIB's own
    // entries under them only become unresolved: a next hop that still
    // resolves over its other paths is left as it is, one left with
    // nothing is told.
    walk_recursive(nh_db, db, h->prefix, h->prefix_length, h, !a, (int)rib_route_recursion_depth());
}

namespace {
constexpr uint32_t k_max_loop_paths = 1024;

// A path whose next hop the RIB tracks for itself: no interface, in this
// table, not an IPv4 path over IPv6.
// The values are read as the path's own removal from tracking reads them
// (the shared value of a shared path): a path registered here is always
// given back when it goes.
bool local_recursive(const rib_db_t *db, const rib_path_t &p)
{
    static const uint8_t zero[16] = {};
    const rib_path_instance_t *i = &p.inst;
    if (rib_path_inst_test_priv_flags(i, RIB_PATH_PRIV_MUTABLE))
        return false;
    const uint8_t *a = rib_path_inst_address_get(i);
    return rib_path_inst_ifhandle_get(i) == 0 && a && memcmp(a, zero, rib_db_addr_len()) != 0 &&
           memcmp(p.nh, zero, 16) != 0 && (p.nh_tableid == 0 || p.nh_tableid == db->tableid) &&
           !rib_path_inst_test_priv_flags(i, RIB_PATH_PRIV_V4_OVER_V6);
}

bool has_local_recursive(const rib_db_t *db, const rib_route_proto_t *r)
{
    if (!r || !r->pl)
        return false;
    for (uint16_t i = 0; i < r->pl->count; i++)
        if (local_recursive(db, r->pl->paths[i]))
            return true;
    return false;
}

}  // namespace

int rib_server_nh_event_proute_add_modify(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r)
{
    if (!r || !r->pl || r->pl_mutable)
        return 0;
    int looping = 0;
    for (uint16_t i = 0; i < r->pl->count; i++) {
        rib_path_t &p = r->pl->paths[i];
        // A path shared with another route is registered once.
        if (rib_dtl_is_queued(&p.dep_link) || !local_recursive(db, p) ||
            rib_path_inst_test_priv_flags(&p.inst, RIB_PATH_PRIV_QUARANTINED))
            continue;
        char t[80] = "";
        if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
            rib_prefix_text(p.nh, rib_db_max_prefix_len(), t, sizeof t);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Adding new path %s (%p)", nhev_pre(), t, (void *)&p);
        }
        bool loop = false;
        if (rib_server_add_path_to_nh_db_no_lock(db, h, &p, &loop) != 0) {
            rib_prefix_text(p.nh, rib_db_max_prefix_len(), t, sizeof t);
            if (char *slash = strrchr(t, '/'))
                *slash = 0;
            RIB_ERRMSG(err_nh_path, t, db->ident.vrf_name ? db->ident.vrf_name : "NULL!",
                       db->ident.table_name ? db->ident.table_name : "NULL!", rib_safi_text(db->ident.safi));
        }
        if (loop && looping < (int)k_max_loop_paths)
            looping++;
    }
    return looping;
}

int rib_server_add_active_paths_to_nh_db_no_lock(rib_db_t *db, rib_route_proto_t *r)
{
    if (!r || !r->head || r->head->routes != r || !rib_route_proto_has_paths(r))
        return 0;
    return rib_server_nh_event_proute_add_modify(db, r->head, r);
}

namespace {
// The displaced active route's recursive paths leave the tracking once no
// route of their shared path list is active.
void proute_remove_old(rib_db_t *db, rib_route_proto_t *old)
{
    if (!old || !old->pl || old->pl_mutable || !old->pl->shared || !rib_pathlist_shared_no_active_user(old->pl))
        return;
    for (uint16_t i = 0; i < old->pl->count; i++) {
        rib_path_t &p = old->pl->paths[i];
        if (!local_recursive(db, p) || !rib_dtl_is_queued(&p.dep_link))
            continue;
        if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
            char t[80];
            rib_prefix_text(p.nh, rib_db_max_prefix_len(), t, sizeof t);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Removing old path %s", nhev_pre(), t);
        }
        bool removed = false;
        rib_nh_notify_db_delete_by_addr(db->nh_db, &p, p.nh, rib_db_max_prefix_len(),
                                        RIB_NH_FLAG_ALLOW_DEFAULT | RIB_NH_FLAG_RECURSE, RIB_CLIENT_ID_RIB, &removed);
    }
}
}  // namespace


rib_nh_event_type_t rib_server_nh_event_compute_brnh_notification(rib_db_t *, rib_server_nh_entry_t *e,
                                                                 rib_route_head_t *h)
{
    // The first backup route when it has paths, else "no backup route".
    const rib_route_proto_t *b = h->routes ? h->routes->next : nullptr;
    if (b && !rib_route_proto_has_paths(b))
        b = nullptr;
    uint32_t metric = b ? b->metric : UINT32_MAX, distance = b ? b->distance : 0xffffu;
    uint32_t flags = b ? b->route_flags : 0, protoid = b ? b->protoid : 0xffffu;
    const rib_pathlist_t *pl = b ? b->pl : nullptr;
    // No backup paths and none stored are the same paths.
    bool paths_changed = (pl && pl->count) || e->dest_path_count ? rib_server_nh_entry_paths_differ(e, pl) : false;
    bool same_values = metric == UINT32_MAX
                           ? e->dest_metric == UINT32_MAX && (uint32_t)e->distance == UINT32_MAX
                           : e->dest_metric == metric && (uint32_t)e->distance == distance;
    if (!paths_changed && same_values && e->route_flags == flags && e->protoid == protoid)
        return RIB_NH_EVENT_TYPE_NO_CHANGE;
    if (rib_debug_on(RIB_DEBUG_NEXTHOP))
        rib_debug_line(RIB_DEBUG_NEXTHOP,
                       "%s Backup nh changed,proute: metric - %d, distance - %d, flags - %d, protoid - %d.nh-entry: "
                       "metric - %d, distance - %d, flags - %d, protoid - %d.path change - %d.",
                       nhev_pre(), (int)metric, (int)distance, (int)flags, (int)protoid, (int)e->dest_metric,
                       e->distance, (int)e->route_flags, (int)e->protoid, paths_changed ? 1 : 0);
    const rib_path_t *first = pl && pl->count ? &pl->paths[0] : nullptr;
    e->dest_intf = first ? first->ifh : 0;
    memset(e->dest_addr, 0, 16);
    if (first)
        memcpy(e->dest_addr, first->nh, 16);
    e->dest_tableid = first ? first->nh_tableid : 0;
    e->distance = distance == 0xffffu ? -1 : (int32_t)distance;
    e->dest_metric = metric;
    e->route_flags = flags;
    e->protoid = protoid;
    if (paths_changed)
        rib_server_nh_entry_store_paths(e, pl, false);
    e->last_event_time = rib_get_timestamp();
    return RIB_NH_EVENT_TYPE_CRITICAL;
}

// The entry looked up again, placed, its stored resolution brought up to
// date, and the change classified.
rib_nh_event_type_t rib_server_nh_event_compute_nh_notification(rib_db_t *db, rib_server_nh_entry_t *e)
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
    if (r.loop) {
        // Only looping routes cover it: off its head, unresolved.
        if (e->flags & RIB_NH_FLAG_WATCH_BACKUP) {
            if (e->dest_metric == UINT32_MAX) {
                place(nh_db, db, e, nullptr);
                return RIB_NH_EVENT_TYPE_NO_CHANGE;
            }
            rib_server_nh_entry_clear_resolution(e);
        } else {
            rib_server_nh_entry_unresolve(db, e);
        }
        if (debug)
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s LOOP detected for Nh %s (%p) nh flags 0x%x", nhev_pre(), t, (void *)e,
                           e->flags);
        place(nh_db, db, e, nullptr);
        return RIB_NH_EVENT_TYPE_LOOP;
    }
    // A backup watcher follows the first backup route of its covering head.
    if (e->flags & RIB_NH_FLAG_WATCH_BACKUP) {
        place(nh_db, db, e, r.rthead);
        rib_nh_event_type_t t = r.rthead ? rib_server_nh_event_compute_brnh_notification(db, e, r.rthead)
                                         : RIB_NH_EVENT_TYPE_NO_CHANGE;
        return t;
    }
    bool paths_changed = rib_server_nh_entry_paths_differ(e, r.resolved ? r.dest : nullptr);
    bool changed = paths_changed || e->dest_intf != r.ifh || memcmp(e->dest_addr, r.gateway, 16) != 0 ||
                   e->dest_tableid != r.tableid;
    if (r.resolved && !changed) {
        const rib_route_proto_t *rt = r.rthead->routes;
        uint32_t metric = (rt->route_flags & 0x4000u) ? r.alt_metric : r.metric;
        changed = e->rthead != r.rthead || e->dest_metric != metric || e->distance != (int32_t)rt->distance ||
                  e->route_flags != rt->route_flags || e->protoid != rt->protoid ||
                  e->label_merge_flags != rib_nh_label_merge_flags(r.rthead) ||
                  rib_server_nh_entry_algo_set_differs(r.rthead, e);
    }
    // Only the backup paths changed (or the resolving head lost a marked
    // path): multicast, for the clients that take attributes.
    bool backup_changed = !paths_changed && rib_server_nh_entry_backup_paths_differ(e, &r);
    bool multicast = !changed && (backup_changed || (r.resolved && (r.rthead->flags & RIB_HEAD_FLAG_PATH_MARK)));
    rib_nh_event_type_t type = changed     ? RIB_NH_EVENT_TYPE_CRITICAL
                               : multicast ? RIB_NH_EVENT_TYPE_MULTICAST
                                           : RIB_NH_EVENT_TYPE_NO_CHANGE;
    if (multicast)
        rib_server_nh_entry_store_backup_paths(e, &r);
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
    return type;
}

rib_nh_event_type_t rib_server_nh_event_damp_and_notify(rib_db_t *db, rib_server_nh_entry_t *e)
{
    rib_nh_event_type_t t = rib_server_nh_event_compute_nh_notification(db, e);
    // Only the RIB watches it: nothing to damp or tell.
    if (t == RIB_NH_EVENT_TYPE_RIB_ONLY)
        return t;
    return rib_server_nh_event_damp_and_notify_internal(db, e, t);
}

void rib_server_nh_event(rib_db_t **dbp, rib_server_route_history *hist, const char *caller)
{
    rib_db_t *db = *dbp;
    rib_server_nh_db_t *nh_db = db->nh_db;
    rib_route_head_t *h = hist->rthead;
    if (!h)
        return;
    // The path lists the change left pending are shared first: the RIB's
    // registrations link the shared paths.
    rib_server_pathlist_save_pending_mutables(db);
    // The active route's recursive paths are looked at: those that loop go
    // to quarantine, and when all do the head is quarantined and its next
    // hops go to an ancestor below. A route item of a batch has done this
    // already; any other change has it here.
    const bool loops_known = hist->loops_checked && h->routes == hist->loops_checked &&
                             h->routes->pl == hist->loops_checked_pl && !h->routes->pl_mutable;
    if (!loops_known && !hist->head_deleted && h->routes && rib_route_proto_has_paths(h->routes)) {
        uint32_t looping = rib_server_check_route_loops(db, h);
        if (looping && rib_debug_on(RIB_DEBUG_NEXTHOP)) {
            char t[80];
            rib_prefix_text(h->prefix, h->prefix_length, t, sizeof t);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh event, route %s has %u looping paths", nhev_pre(), t, looping);
        }
    }
    // A head left without a usable path hands its entries to an ancestor:
    // the ancestor's own paths that recursed through it may loop now.
    std::vector<rib_route_head_t *> emptied;
    if (!hist->head_deleted && (h->flags & RIB_HEAD_FLAG_QUARANTINED) && !rib_route_head_is_live(h))
        rib_server_nh_event_settle_ancestor(db, h, &emptied);
    // A quarantined head that has a usable path again leaves quarantine: the
    // entries an ancestor held for it, and those left unresolved, come back.
    const bool leaves_quarantine =
        (h->flags & RIB_HEAD_FLAG_QUARANTINED) && !hist->head_deleted && rib_route_proto_has_paths(h->routes);
    if (leaves_quarantine)
        h->flags &= (uint16_t)~RIB_HEAD_FLAG_QUARANTINED;
    // The displaced active route gives back its paths' encapsulation ids
    // and takes back the paths quarantine held: its paths are looked at
    // for loops again when it is active again.
    if (!hist->head_deleted && hist->old_active_route && hist->old_active_route != h->routes &&
        on_head(h, hist->old_active_route)) {
        rib_feid_proute_release_all(db, hist->old_active_route);
        rib_loop_give_back_route(db, h, hist->old_active_route);
    }
    std::vector<xtbl_item> xtbl;
    if (xtbl_pending(db, h)) {
        // The displaced active route gives its references back, the new
        // one takes its own.
        if (hist->old_active_route && hist->old_active_route != h->routes && on_head(h, hist->old_active_route))
            xtbl_queue(db, h, hist->old_active_route, false);
        xtbl_queue(db, h, h->routes, true);
        xtbl_take(h, xtbl);
    }
    // The RIB tracks the next hops of the active route's recursive paths
    // itself: their table's database is made for them.
    if (!nh_db && !hist->head_deleted && has_local_recursive(db, h->routes))
        nh_db = rib_server_nh_db_get(db, true);
    if (!nh_db) {
        rib_route_process_xtbl_list(db, h, xtbl);
        return;
    }
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        char t[80];
        rib_prefix_text(h->prefix, h->prefix_length, t, sizeof t);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh event (caller %s) for route %s", nhev_pre(), caller, t);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s new head %d, head deleted %d, route changed %d, backup changed %d", nhev_pre(),
                       (int)hist->new_head, (int)hist->head_deleted, (int)hist->route_changed,
                       (int)hist->backup_route_changed);
    }
    const bool added = hist->new_head && !hist->head_deleted;
    const bool primary_changed = hist->old_active_route != h->routes || hist->route_changed;
    const char *owner = added                                          ? "rib_server_nh_event_route_add"
                        : primary_changed || !hist->backup_route_changed ? "rib_server_nh_event_route_change"
                                                                         : "rib_server_nh_event_backup_route_change";
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        const addr_text at(h->prefix);
        const int len = h->prefix_length;
        rib_route_proto_t *old = hist->old_active_route;
        if (added) {
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh event, add route %s/%d, %d paths", nhev_pre(), at.t, len,
                           h->routes && h->routes->pl ? (int)h->routes->pl->count : 0);
        } else if (!hist->head_deleted && (old != h->routes || hist->route_changed)) {
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Route changed flag is %d", nhev_pre(), (int)hist->route_changed);
            if (old && old != h->routes)
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh event, route change, active proto change for %s/%d",
                               nhev_pre(), at.t, len);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Processing new active proto for %s/%d", nhev_pre(), at.t, len);
        } else {
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nothing changed for primary protocol", nhev_pre());
        }
        rib_debug_line(RIB_DEBUG_NEXTHOP,
                       hist->backup_route_changed ? "%s Backup route changed" : "%s Nothing changed for first backup",
                       nhev_pre());
    }
    std::vector<rib_server_nh_entry_t *> v;
    rib_server_nh_db_lock(nh_db, owner);
    if (!hist->head_deleted) {
        rib_route_proto_t *old = hist->old_active_route;
        if (old && old != h->routes && on_head(h, old)) {
            proute_remove_old(db, old);
            rib_server_nh_route_priority_restore(db, h, old);
        }
        if (hist->new_head || old != h->routes || hist->route_changed)
            rib_server_add_active_paths_to_nh_db_no_lock(db, h->routes);
    }
    if ((hist->new_head && !hist->head_deleted) || leaves_quarantine) {
        rib_server_nh_event_walk_unresolved_nexthops(nh_db, h, v);
        reevaluate_all(db, v);
        rib_server_nh_event_move_nhs_to_child(db, h);
    }
    rib_server_nh_event_notify_dependent_nhs(db, h, nullptr, (int)rib_route_recursion_depth());
    for (rib_route_head_t *e : emptied)
        rib_server_nh_event_move_nhs_to_ancestor(db, e, nullptr);
    rib_server_nh_db_unlock(nh_db, owner);
    h->flags &= (uint16_t)~RIB_HEAD_FLAG_PATH_MARK;
    rib_route_process_xtbl_list(db, h, xtbl);
}

void rib_server_nh_head_removed(rib_db_t *db, rib_route_head_t *h)
{
    if (h->xtbl_path_list) {
        std::vector<xtbl_item> left;
        xtbl_take(h, left);
        rib_route_process_xtbl_list(db, h, left);
    }
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (!nh_db)
        return;
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        const addr_text at(h->prefix);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh event, delete route %s/%d", nhev_pre(), at.t, (int)h->prefix_length);
    }
    // Outside the mutex: the quarantine gives back the registrations of
    // the paths it takes, and that takes the mutex.
    std::vector<rib_route_head_t *> emptied;
    rib_server_nh_event_settle_ancestor(db, h, &emptied);
    rib_server_nh_db_lock(nh_db, "rib_server_nh_event_route_delete");
    rib_route_head_t *ancestor = nullptr;
    rib_server_nh_event_move_nhs_to_ancestor(db, h, &ancestor);
    // The ancestors left without a path hand theirs on as well.
    for (rib_route_head_t *e : emptied)
        rib_server_nh_event_move_nhs_to_ancestor(db, e, nullptr);
    rib_server_nh_db_unlock(nh_db, "rib_server_nh_event_route_delete");
}

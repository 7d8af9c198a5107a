// Route loop detection, the quarantine of looping paths and their return.
#include "rib_loop.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "rib_core_hooks.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_trace.h"
#include "rib_msgcat.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_route_redist_prio.h"
#include "rib_timer.h"
#include "rib_route_proto_path.h"
#include "rib_timer_handlers.h"

namespace {
// A quarantined path keeps its own copy of its attributes.
struct loop_qpath {
    rib_path_t path;
    std::vector<uint8_t> attr;
};
// A route's quarantined paths, in mutable form, out of its own list.
struct loop_qroute {
    uint16_t protoid, client_id;
    rib_pathlist_t *qpl = nullptr;
};
struct loop_entry {
    uint8_t prefix[16];
    uint8_t len;
    std::vector<loop_qroute> routes;
};
using loop_key = std::pair<std::array<uint8_t, 16>, uint8_t>;
struct loop_table {
    std::map<loop_key, loop_entry> tree;  // prefix order
    rib_timer_t *timer = nullptr;
};
// Entries change under their table's write lock; the mutex guards the map.
std::mutex g_loop_mu;
std::map<uint32_t, loop_table> g_loop_tables;
// Set by the test trigger: the next return of a quarantined path fails.
std::atomic<bool> g_fail_next_return{false};

const char *loop_pre() { return rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr); }

loop_key loop_key_of(const uint8_t *prefix, uint8_t len)
{
    loop_key k{};
    memcpy(k.first.data(), prefix, 16);
    k.second = len;
    return k;
}

loop_table &loop_table_of(uint32_t tableid)
{
    std::lock_guard<std::mutex> g(g_loop_mu);
    return g_loop_tables[tableid];
}

// One lookup's walk: the heads on the resolution stack, and what each head
// already walked gave (at the depth it had), so a head shared by many paths
// is walked once and a wide tree costs heads times paths.
struct loop_walk {
    struct done {
        int depth, res;
        uint32_t ifh;
        rib_route_head_t *rhead;
    };
    const rib_route_head_t *origin;
    const uint8_t *top; /* the next hop the lookup resolves */
    const rib_route_head_t *expected = nullptr; /* the head the caller found covering top, or none */
    bool log_loop = false;                      /* a loop found is logged */
    std::vector<const rib_route_head_t *> stack;
    std::map<const rib_route_head_t *, done> seen;
    uint32_t expansions = 0;
    uint32_t top_paths = 0; /* paths of the looked-up head that resolved */
};

// An address of a lookup as the messages give it: the address, its length apart.
void loop_addr_text(const uint8_t *addr, uint32_t plen, char *t, size_t n)
{
    rib_prefix_text(addr, plen, t, n);
    if (char *slash = strrchr(t, '/'))
        *slash = 0;
}

void loop_depth_message(const rib_db_t *db, const uint8_t *top, const uint8_t *reached)
{
    const uint32_t plen = rib_db_max_prefix_len();
    char from[80], at[80];
    loop_addr_text(top, plen, from, sizeof from);
    loop_addr_text(reached, plen, at, sizeof at);
    RIB_ERRMSG(nexthop_resolution_depth, from, (int)plen, db->ident.vrf_name ? db->ident.vrf_name : "",
               db->ident.table_name ? db->ident.table_name : "", rib_safi_text(db->ident.safi), at, (int)plen);
}

// The route whose head the lookup came back to is named by its producer.
void loop_found_message(const rib_db_t *db, const uint8_t *top, const rib_route_head_t *h)
{
    char at[80], by[RIB_PROTO_NAME_LEN + 16] = "";
    loop_addr_text(top, rib_db_max_prefix_len(), at, sizeof at);
    rib_proto_t *p = nullptr;
    if (h->routes && rib_proto_lookup(&db->protos, h->routes->protoid, &p) == 0 && p)
        snprintf(by, sizeof by, " added by %s", p->name);
    RIB_ERRMSG(server_routing_depth, at, db->ident.vrf_name ? db->ident.vrf_name : "",
               db->ident.table_name ? db->ident.table_name : "", rib_safi_text(db->ident.safi), by);
}

// Quarantine trace points: the prefix record, then a value.
constexpr uint64_t k_tp_loop_more = RIB_TP(0x1e9);       // prefix, paths found looping at the save
constexpr uint64_t k_tp_loop_unresolved = RIB_TP(0x1ea); // prefix, table: still quarantined after a pass
void loop_trace(uint64_t id, const uint8_t *prefix, uint8_t len, uint64_t value)
{
    rib_trace_prefix p{};
    rib_trace_prefix_pack_af(prefix, len, (int)rib_db_afi(), &p);
    rib_trace(RIB_TRACE_NHID, id, p.w[0], p.w[1], p.w[2], p.w[3], p.w[4], value);
}

// The table answered the caller's lookup with another head than this one.
void loop_head_mismatch(const uint8_t *addr, const rib_route_head_t *found, const rib_route_head_t *passed)
{
    if (!rib_debug_on(RIB_DEBUG_NEXTHOP))
        return;
    const uint32_t plen = rib_db_max_prefix_len();
    char a[80], f[80] = "", p[80];
    loop_addr_text(addr, plen, a, sizeof a);
    if (found)
        loop_addr_text(found->prefix, found->prefix_length, f, sizeof f);
    loop_addr_text(passed->prefix, passed->prefix_length, p, sizeof p);
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Route lookup error looking up %s/%d found %p %s/%d was passed %p %s/%d",
                   loop_pre(), a, (int)plen, (const void *)found, f, found ? (int)found->prefix_length : 0,
                   (const void *)passed, p, (int)passed->prefix_length);
}

int loop_resolve(rib_db_t *db, const uint8_t *addr, loop_walk &w, int depth, uint32_t *ifh,
                 rib_route_head_t **rhead, int *loop)
{
    if (depth < 1) {
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Recursion error routing - probable routing loop", loop_pre());
        loop_depth_message(db, w.top, addr);
        *loop = 1;
        return 0;
    }
    rib_route_head_t *h = rib_server_routing_find_route_head(db, addr, rib_db_max_prefix_len(), true, false);
    if (w.stack.empty() && w.expected && h != w.expected)
        loop_head_mismatch(addr, h, w.expected);
    if (!h)
        return 0;
    // Reaching a head still being resolved is a loop; the origin is one.
    if (h == w.origin || std::find(w.stack.begin(), w.stack.end(), h) != w.stack.end()) {
        *loop = 1;
        if (w.log_loop)
            loop_found_message(db, w.top, h);
        return 0;
    }
    // Walked before with at least this much depth left: the same answer,
    // since less depth can only end sooner.
    auto it = w.seen.find(h);
    if (it != w.seen.end() && it->second.depth >= depth) {
        if (it->second.res) {
            *ifh = it->second.ifh;
            *rhead = it->second.rhead;
        }
        return it->second.res;
    }
    // A bound on the work of one lookup, never taken for a loop.
    if (++w.expansions > RIB_NEXT_HOP_MAX_VISITS * 16u)
        return 0;
    // A head whose first route holds only quarantined paths resolves nothing.
    const rib_pathlist_t *pl = h->routes ? h->routes->pl : nullptr;
    if (!pl)
        return 0;
    w.stack.push_back(h);
    // Every path is walked: one that resolves does not hide a loop under
    // another, and the last resolved path gives the interface.
    int res = 0;
    uint32_t my_ifh = 0;
    rib_route_head_t *my_rhead = nullptr;
    for (uint16_t i = 0; i < pl->count && !*loop; i++) {
        const rib_path_t &p = pl->paths[i];
        if (p.ifh || (p.nh_tableid && p.nh_tableid != db->tableid)) {
            my_ifh = p.ifh;
            my_rhead = h;
            res = 1;
            w.top_paths += w.stack.size() == 1;
            continue;
        }
        uint32_t sub_ifh = 0;
        rib_route_head_t *sub_rhead = nullptr;
        if (loop_resolve(db, p.nh, w, depth - 1, &sub_ifh, &sub_rhead, loop)) {
            my_ifh = sub_ifh;
            my_rhead = sub_rhead;
            res = 1;
            w.top_paths += w.stack.size() == 1;
        }
    }
    w.stack.pop_back();
    if (*loop)
        return 0;
    w.seen[h] = {depth, res, my_ifh, my_rhead};
    if (res) {
        *ifh = my_ifh;
        *rhead = my_rhead;
    }
    return res;
}

rib_path_args loop_args_of(const loop_qpath &q)
{
    rib_path_args a{};
    a.path = q.path;
    a.path.attr = q.attr.empty() ? nullptr : const_cast<uint8_t *>(q.attr.data());
    a.path.attr_len = (uint16_t)q.attr.size();
    lbitmap_init(&a.protected_bm, LBITMAP_BITS);
    return a;
}

loop_qpath loop_copy(const rib_path_t &p)
{
    loop_qpath q{p, {}};
    if (p.attr && p.attr_len)
        q.attr.assign(p.attr, p.attr + p.attr_len);
    q.path.attr = nullptr;
    return q;
}

bool loop_path_loops(rib_db_t *db, const rib_route_head_t *h, const rib_path_t &p, bool log_loop = false)
{
    if (p.ifh || (p.nh_tableid && p.nh_tableid != db->tableid))
        return false;
    // A next hop no route covers resolves nowhere, so loops nowhere: the
    // walk's own first step, without the walk made for it.
    const rib_route_head_t *cover = rib_server_routing_find_route_head(db, p.nh, rib_db_max_prefix_len(), true, false);
    if (!cover)
        return false;
    uint32_t ifh = 0;
    rib_route_head_t *rh = nullptr;
    int loop = 0;
    return !rib_server_routing_nexthop_lookup(db, p.nh, h, &ifh, &rh, &loop, cover, log_loop) && loop;
}

}  // namespace

int rib_server_routing_nexthop_lookup(rib_db_t *db, const uint8_t *nh, const rib_route_head_t *origin,
                                      uint32_t *ifh, rib_route_head_t **rhead, int *loop,
                                      const rib_route_head_t *expected, bool log_loop)
{
    *ifh = 0;
    *rhead = nullptr;
    *loop = 0;
    loop_walk w;
    w.origin = origin;
    w.top = nh;
    w.expected = expected;
    w.log_loop = log_loop;
    int res = loop_resolve(db, nh, w, RIB_RECURSION_DEPTH, ifh, rhead, loop);
    // A loop found anywhere below: no resolution.
    if (*loop) {
        *ifh = 0;
        *rhead = nullptr;
        res = 0;
    }
    rib_nh_lookup_debug(nh, rib_db_max_prefix_len(), res ? w.top_paths : 0, *ifh, *rhead, *loop);
    return res;
}

void rib_nh_lookup_debug(const uint8_t *addr, uint32_t plen, uint32_t paths, uint32_t ifh,
                         const rib_route_head_t *rhead, bool loop)
{
    if (!rib_debug_on(RIB_DEBUG_NEXTHOP))
        return;
    char t[80];
    loop_addr_text(addr, plen, t, sizeof t);
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Looked up %s/%d, path count %d, ifhandle 0x%x, resolving rthead %p, loop %s",
                   loop_pre(), t, (int)plen, (int)paths, ifh, (const void *)rhead, loop ? "Yes" : "No");
}

void rib_server_loop_resolution_timer_start(rib_db_t *db, int immediate)
{
    if (db->flags & RIB_DB_FLAG_LOOP_IMMEDIATE)
        return;
    loop_table &t = loop_table_of(db->tableid);
    if (!t.timer && !(t.timer = rib_timer_new(RIB_TIMER_ROUTE_LOOP, db->tableid)))
        RIB_NOMEM();
    uint32_t secs = immediate ? RIB_LOOP_IMMEDIATE_PERIOD : RIB_LOOP_PERIOD;
    if (immediate) {
        rib_timer_stop_if_running(t.timer);
        db->flags |= RIB_DB_FLAG_LOOP_IMMEDIATE;
    } else if (rib_timer_running(t.timer)) {
        return;
    }
    rib_timer_start(t.timer, {(time_t)secs, 0});
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Starting loop resolution timer, %u secs", loop_pre(), secs);
}

zumet rib_server_handle_loop_paths(rib_db_t *db, rib_route_head_t *head, const rib_path_t *paths, uint32_t count)
{
    char text[64];
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Route %s, has %u looping paths", loop_pre(),
                   rib_prefix_text(head->prefix, head->prefix_length, text, sizeof text), count);
    RIB_ASSERT_MSG(count > 0, "loop_path_count > 0");
    rib_route_proto_t *r = head->routes;
    RIB_ASSERT_MSG(r != nullptr, "rthead->proto_routes != ((void*)0)");
    // Copies first: the paths may live in the list they leave.
    std::vector<loop_qpath> moved;
    for (uint32_t i = 0; i < count; i++)
        moved.push_back(loop_copy(paths[i]));
    loop_table &t = loop_table_of(db->tableid);
    loop_entry &e = t.tree[loop_key_of(head->prefix, head->prefix_length)];
    memcpy(e.prefix, head->prefix, 16);
    e.len = head->prefix_length;
    loop_qroute *qr = nullptr;
    for (loop_qroute &x : e.routes)
        if (x.protoid == r->protoid && x.client_id == r->client_id)
            qr = &x;
    if (!qr) {
        e.routes.push_back({r->protoid, r->client_id, nullptr});
        qr = &e.routes.back();
    }
    // Without a quarantine list the route keeps its looping paths.
    if (!qr->qpl && !(qr->qpl = rib_pathlist_try_alloc(4))) {
        RIB_ERRMSG(generic_error, "rib_server_quarantine_paths_alloc",
                   "Failure in allocating memory for quarantined pathlist");
        return 12;
    }
    rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
    for (loop_qpath &q : moved) {
        rib_path_args a = loop_args_of(q);
        if (rib_route_proto_move_path(&qr->qpl, &r->pl, &a, true, r, db) != 0)
            continue;
        if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
            char nh[64];
            loop_addr_text(q.path.nh, rib_db_max_prefix_len(), nh, sizeof nh);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Moving path %s, ifhandle 0x%x, tableid 0x%x to quarantine paths list",
                           loop_pre(), nh, q.path.ifh, q.path.nh_tableid);
        }
    }
    rib_route_proto_recompute_metric(r);
    rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
    // The paths left were found resolving with these very routes.
    uint32_t new_loop_path_count = 0;
    for (uint16_t i = 0; rib_route_proto_has_paths(r) && i < r->pl->count; i++)
        new_loop_path_count += loop_path_loops(db, head, r->pl->paths[i]);
    (void)RIB_CHECK_MSG(new_loop_path_count == 0, "new_loop_path_count == 0");
    if (!rib_route_proto_has_paths(r)) {
        head->flags |= RIB_HEAD_FLAG_QUARANTINED;
        // Another producer's route may serve the prefix meanwhile.
        if (rib_route_head_update_proto(head, r)) {
            rib_route_head_infosrc_first_changed(db, head, r);
            rib_db_update_route(db, head, rib_derive_updated_redist_priority(db, head));
        }
    }
    rib_server_loop_resolution_timer_start(db, 0);
    return 0;
}

namespace {
bool covers(const rib_route_head_t *h, const uint8_t *a)
{
    const uint32_t bytes = h->prefix_length / 8, bits = h->prefix_length % 8;
    for (uint32_t k = 0; k < bytes; k++)
        if (a[k] != h->prefix[k])
            return false;
    const uint8_t mask = (uint8_t)(0xff << (8 - bits));
    return !bits || ((a[bytes] ^ h->prefix[bytes]) & mask) == 0;
}

bool same16(const uint8_t *a, const uint8_t *b)
{
    uint64_t x[2], y[2];
    memcpy(x, a, 16);
    memcpy(y, b, 16);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// The next hops no head covered stay uncovered while the tree is as it
// was, and after one change more when that was the head's own insert (the
// tree's last insert) or a delete: only that head can cover one now. Each
// new route of a batch checks its paths' next hops, mostly the same ones,
// and for each the search down the tree was the check's cost.
void loop_miss_sync(rib_db_t *db, const rib_route_head_t *head)
{
    const radix_tree_t &t = db->route_tree;
    if (t.gen == db->loop_miss_gen)
        return;
    uint32_t kept = 0;
    if (t.gen == db->loop_miss_gen + 1 && t.finger == &head->node)
        for (uint32_t i = 0; i < db->loop_miss_count; i++)
            if (!covers(head, db->loop_miss[i])) {
                if (kept != i)
                    memcpy(db->loop_miss[kept], db->loop_miss[i], 16);
                kept++;
            }
    db->loop_miss_count = kept;
    db->loop_miss_gen = t.gen;
}

// loop_path_loops, passing over a next hop no head covers. The search
// starts at the path's own place: the same list's paths come in order.
bool loop_path_loops_noted(rib_db_t *db, const rib_route_head_t *h, const rib_path_t &p, uint32_t at, bool log_loop)
{
    if (p.ifh || (p.nh_tableid && p.nh_tableid != db->tableid))
        return false;
    const uint32_t n = db->loop_miss_count;
    for (uint32_t k = 0, i = n ? at % n : 0; k < n; k++, i = i + 1 == n ? 0 : i + 1)
        if (same16(db->loop_miss[i], p.nh))
            return false;
    if (!radix_longest_match(&db->route_tree, p.nh, rib_db_max_prefix_len())) {
        if (db->loop_miss_count < sizeof db->loop_miss / sizeof db->loop_miss[0])
            memcpy(db->loop_miss[db->loop_miss_count++], p.nh, 16);
        return false;
    }
    return loop_path_loops(db, h, p, log_loop);
}
}  // namespace

uint32_t rib_server_check_route_loops(rib_db_t *db, rib_route_head_t *head)
{
    if (!head || !head->routes || !rib_route_proto_has_paths(head->routes))
        return 0;
    loop_miss_sync(db, head);
    std::vector<rib_path_t> looping;
    const rib_pathlist_t *pl = head->routes->pl;
    for (uint16_t i = 0; i < pl->count; i++)
        if (loop_path_loops_noted(db, head, pl->paths[i], i, true))
            looping.push_back(pl->paths[i]);
    if (looping.empty())
        return 0;
    rib_server_handle_loop_paths(db, head, looping.data(), (uint32_t)looping.size());
    return (uint32_t)looping.size();
}

// Timer kind 9.
void rib_route_loop_timer(uint64_t tableid) { rib_server_loop_resolution_timer_expired((uint32_t)tableid); }

void rib_server_loop_resolution_timer_expired(uint32_t tableid)
{
    rib_db_t *db;
    // A table that went took its timer along; any other failure to find
    // it means its timer outlived it.
    if (zumet rc = rib_db_lookup(tableid, &db, 1, "rib_server_loop_resolution_timer_expired"); rc != 0) {
        RIB_ASSERT_MSG(rc == RIB_ERR_TABLE_NOT_FOUND, "table deleted, loop resolution timer running?");
        return;
    }
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Route loop resolution timer expired", loop_pre());
    db->flags &= ~RIB_DB_FLAG_LOOP_IMMEDIATE;
    rib_server_loop_reeval_quarantine(db);
    rib_db_release(db, "rib_server_loop_resolution_timer_expired");
}

void rib_server_loop_reeval_quarantine(rib_db_t *db)
{
    loop_table &t = loop_table_of(db->tableid);
    uint32_t resolved = 0;
    for (auto it = t.tree.begin(); it != t.tree.end();) {
        loop_entry &e = it->second;
        char text[64];
        rib_prefix_text(e.prefix, e.len, text, sizeof text);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Looking at quarantine prefix %s", loop_pre(), text);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, e.prefix, e.len);
        bool done = true;
        char addr[64];
        snprintf(addr, sizeof addr, "%s", text);
        if (char *slash = strchr(addr, '/'))
            *slash = '\0';
        if (!h || !h->routes) {
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Route %s/%d (%p) has no active route or has no proto routes, free it",
                           loop_pre(), addr, (int)e.len, (void *)h);
        } else {
            rib_route_proto_t *first = h->routes;
            uint32_t before = rib_route_proto_has_paths(first) ? first->pl->count : 0;
            rib_route_proto_t *changed = nullptr;
            for (loop_qroute &qr : e.routes) {
                rib_route_proto_t *r = rib_route_head_find_proto(h, qr.protoid, qr.client_id);
                if (!r) {
                    rib_route_proto_free_quarantine(db, &qr.qpl);
                    continue;
                }
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Proto %d has %u quarantined paths", loop_pre(), qr.protoid,
                               rib_pathlist_count(qr.qpl));
                rib_quarantine_args qa;
                rib_quarantine_cached_args(qr.qpl, &qa);
                for (rib_path_args &a : qa.args) {
                    // A path that cannot come back stays in quarantine for
                    // the next round; the others are still tried.
                    if (g_fail_next_return.exchange(false) ||
                        rib_server_pathlist_clone_to_mutable(db, r, 0, __func__) != 0)
                        continue;
                    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
                        char nh[64];
                        rib_prefix_text(a.path.nh, rib_db_max_prefix_len(), nh, sizeof nh);
                        if (char *slash = strchr(nh, '/'))
                            *slash = '\0';
                        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Reevaluating quarantine path %s/%d nh %s", loop_pre(),
                                       addr, (int)e.len, nh);
                    }
                    if (rib_route_proto_move_path(&r->pl, &qr.qpl, &a, false, r, db) != 0) {
                        rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
                        continue;
                    }
                    rib_route_proto_recompute_metric(r);
                    rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
                    if (loop_path_loops(db, h, a.path)) {
                        rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
                        rib_route_proto_move_path(&qr.qpl, &r->pl, &a, true, r, db);
                        rib_route_proto_recompute_metric(r);
                        rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
                    } else {
                        changed = r;
                    }
                }
                if (!rib_quarantine_pathlist_free_if_empty(db, &qr.qpl))
                    done = false;
            }
            rib_route_proto_t *was_first = h->routes;
            if (changed && rib_route_head_update_proto(h, changed))
                rib_route_head_infosrc_first_changed(db, h, was_first);
            first = h->routes;
            uint32_t after = rib_route_proto_has_paths(first) ? first->pl->count : 0;
            bool new_loops = false;
            if (after == before && after) {
                // Paths that came to loop through changes elsewhere go to
                // quarantine now, as the route's next-hop save finds them.
                if (uint32_t more = rib_server_check_route_loops(db, h)) {
                    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Route %s/%d additional %d looping paths found during nh save",
                                   loop_pre(), addr, (int)e.len, (int)more);
                    loop_trace(k_tp_loop_more, e.prefix, e.len, more);
                    new_loops = true;
                    done = false;
                    first = h->routes;
                    after = rib_route_proto_has_paths(first) ? first->pl->count : 0;
                }
            }
            if ((after != before || new_loops) && (before || after)) {
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Route %s path count changed from %u to %u", loop_pre(), text,
                               before, after);
                // A route that had no usable path comes back as a new
                // head: the next-hop side takes back the next hops an
                // ancestor held meanwhile. One that had some is a changed
                // route, also when its last usable paths went to quarantine.
                // The route before is the front before this pass: a path
                // that came back may have moved another route to the front.
                rib_server_route_history hist{};
                hist.rthead = h;
                if (before) {
                    hist.route_changed = 1;
                    hist.old_active_route = was_first;
                } else {
                    h->flags &= (uint16_t)~RIB_HEAD_FLAG_QUARANTINED;
                    hist.new_head = 1;
                }
                hist.new_active_route = h->routes;
                if (rib_db_hooks.nh_event)
                    rib_db_hooks.nh_event(&db, &hist, "rib_server_reeval_route");
                rib_proto_t *p = nullptr;
                if (rib_proto_lookup(&db->protos, first->protoid, &p) == 0) {
                    rib_notify_list_clients(&p->changeq);
                    rib_proto_update_route(p, first);
                }
                rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
            }
        }
        rib_pathlist_shared_db_sweep_del_list(db);
        if (done) {
            resolved++;
            it = t.tree.erase(it);
        } else {
            loop_trace(k_tp_loop_unresolved, e.prefix, e.len, db->tableid);
            ++it;
        }
    }
    if (!t.tree.empty())
        rib_server_loop_resolution_timer_start(db, resolved > 0);
    if (resolved == 0 && !db->initial_converge)
        rib_core_hooks.nh_check_convergence(db);
}

void rib_loop_fail_next_return() { g_fail_next_return = true; }

uint32_t rib_loop_quarantine_count(uint32_t tableid)
{
    std::lock_guard<std::mutex> g(g_loop_mu);
    auto it = g_loop_tables.find(tableid);
    return it == g_loop_tables.end() ? 0 : (uint32_t)it->second.tree.size();
}

uint32_t rib_loop_quarantined_paths(uint32_t tableid, const rib_route_head_t *head, const rib_route_proto_t *r)
{
    std::lock_guard<std::mutex> g(g_loop_mu);
    auto it = g_loop_tables.find(tableid);
    if (it == g_loop_tables.end())
        return 0;
    auto e = it->second.tree.find(loop_key_of(head->prefix, head->prefix_length));
    if (e == it->second.tree.end())
        return 0;
    for (const loop_qroute &qr : e->second.routes)
        if (qr.protoid == r->protoid && qr.client_id == r->client_id)
            return rib_pathlist_count(qr.qpl);
    return 0;
}

void rib_loop_quarantined_path_copy(uint32_t tableid, const rib_route_head_t *head, const rib_route_proto_t *r,
                                    std::vector<rib_path_t> *paths, std::vector<std::vector<uint8_t>> *attrs)
{
    std::lock_guard<std::mutex> g(g_loop_mu);
    auto it = g_loop_tables.find(tableid);
    if (it == g_loop_tables.end())
        return;
    auto e = it->second.tree.find(loop_key_of(head->prefix, head->prefix_length));
    if (e == it->second.tree.end())
        return;
    for (const loop_qroute &qr : e->second.routes) {
        if (qr.protoid != r->protoid || qr.client_id != r->client_id)
            continue;
        uint32_t n = rib_pathlist_count(qr.qpl);
        attrs->resize(n);
        for (uint32_t i = 0; i < n; i++) {
            rib_path_t p = qr.qpl->paths[i];
            if (p.attr && p.attr_len)
                (*attrs)[i].assign(p.attr, p.attr + p.attr_len);
            p.attr = (*attrs)[i].empty() ? nullptr : (*attrs)[i].data();
            p.attr_len = (uint16_t)(*attrs)[i].size();
            p.inst.base_shared_path = nullptr;
            paths->push_back(p);
        }
    }
}

uint32_t rib_loop_timer_remaining(uint32_t tableid)
{
    rib_timer_t *timer = nullptr;
    {
        std::lock_guard<std::mutex> g(g_loop_mu);
        auto it = g_loop_tables.find(tableid);
        if (it != g_loop_tables.end())
            timer = it->second.timer;
    }
    return timer && rib_timer_running(timer) ? rib_timer_remaining_secs(timer) : 0;
}

namespace {
// The quarantined path list of the route on its head, or null; the caller
// holds g_loop_mu.
rib_pathlist_t **loop_route_qpl(const rib_db_t *db, const rib_route_head_t *head, const rib_route_proto_t *r)
{
    auto it = g_loop_tables.find(db->tableid);
    if (it == g_loop_tables.end())
        return nullptr;
    auto e = it->second.tree.find(loop_key_of(head->prefix, head->prefix_length));
    if (e == it->second.tree.end())
        return nullptr;
    for (loop_qroute &qr : e->second.routes)
        if (qr.protoid == r->protoid && qr.client_id == r->client_id)
            return &qr.qpl;
    return nullptr;
}
}  // namespace

bool rib_loop_forget_route(rib_db_t *db, rib_route_head_t *head, const rib_route_proto_t *r)
{
    if (!head || !r)
        return false;
    std::lock_guard<std::mutex> g(g_loop_mu);
    rib_pathlist_t **qpl = loop_route_qpl(db, head, r);
    if (!qpl)
        return false;
    const bool had = rib_pathlist_count(*qpl) != 0;
    rib_route_proto_free_quarantine(db, qpl);
    return had;
}

bool rib_loop_give_back_route(rib_db_t *db, rib_route_head_t *head, rib_route_proto_t *r)
{
    if (!head || !r || r->pl_mutable)
        return false;
    std::lock_guard<std::mutex> g(g_loop_mu);
    rib_pathlist_t **qpl = loop_route_qpl(db, head, r);
    if (!qpl || !rib_pathlist_count(*qpl))
        return false;
    rib_route_proto_move_quarantined_paths(db, r, qpl);
    return true;
}

void rib_loop_table_free(uint32_t tableid)
{
    rib_timer_t *timer = nullptr;
    std::vector<rib_pathlist_t *> lists;
    {
        std::lock_guard<std::mutex> g(g_loop_mu);
        auto it = g_loop_tables.find(tableid);
        if (it == g_loop_tables.end())
            return;
        timer = it->second.timer;
        for (auto &e : it->second.tree)
            for (loop_qroute &qr : e.second.routes)
                if (qr.qpl)
                    lists.push_back(qr.qpl);
        g_loop_tables.erase(it);
    }
    if (timer)
        rib_timer_free(timer);
    if (lists.empty())
        return;
    rib_db_t *db = nullptr;
    bool have_db = rib_db_lookup(tableid, &db, 1, "rib_loop_table_free") == 0;
    for (rib_pathlist_t *pl : lists) {
        if (have_db)
            rib_route_proto_free_quarantine(db, &pl);
        else
            rib_pathlist_free(pl);
    }
    if (have_db)
        rib_db_release(db, "rib_loop_table_free");
}

bool rib_loop_quarantine_next(uint32_t tableid, const uint8_t *prefix, uint8_t len, bool first, uint8_t *out,
                              uint8_t *out_len)
{
    std::lock_guard<std::mutex> g(g_loop_mu);
    auto it = g_loop_tables.find(tableid);
    if (it == g_loop_tables.end())
        return false;
    auto &tree = it->second.tree;
    auto e = first ? tree.begin() : tree.upper_bound(loop_key_of(prefix, len));
    if (e == tree.end())
        return false;
    memcpy(out, e->second.prefix, 16);
    *out_len = e->second.len;
    return true;
}

// The next-hop tracking database of a table: entries, their trees, their
// registrations and their link on the covering route head.
#include "rib_server_nh_db.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_loop.h"
#include "rib_msgcat.h"
#include "rib_pathlist_shared.h"
#include "rib_route_redist_prio.h"
#include "rib_route_lookup.h"
#include "rib_route_proto_path.h"
#include "rib_server_nhid.h"
#include "rib_util.h"

namespace {
// While this is null, rib_nh_now_secs reads the monotonic clock; a function set here takes over
// for every later call until null is set again.
int64_t (*g_clock)() = nullptr;

const char *nhdb_pre() { return rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr); }

// "address/length" of an entry for debug lines.
struct pfx_text {
    char b[80];
    pfx_text(const uint8_t *a, uint32_t len) { rib_prefix_text(a, len, b, sizeof b); }
};

// The address alone of an "address/length" text.
struct addr_part {
    char b[80];
    explicit addr_part(const pfx_text &t)
    {
        memcpy(b, t.b, sizeof b);
        if (char *slash = strrchr(b, '/'))
            *slash = 0;
    }
};

// The head's count of backup watchers after a change, for the debug.
void backup_count_line(const char *how, const rib_route_head_t *h)
{
    if (!rib_debug_on(RIB_DEBUG_NEXTHOP))
        return;
    // The format prints the length as a number of its own, so it is cut from the text first;
    // otherwise the line would show it twice.
    pfx_text t(h->prefix, h->prefix_length);
    if (char *slash = strrchr(t.b, '/'))
        *slash = 0;
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s num_backup_route_nhs of rthead %s/%d to %d", how, t.b, (int)h->prefix_length,
                   (int)h->num_backup_route_nhs);
}
}  // namespace

int64_t rib_nh_now_secs()
{
    if (g_clock)
        return g_clock();
    timespec ts;
    // Monotonic time does not jump when the wall clock is set, so differences between two readings
    // stay meaningful. The reading is no date.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

void rib_nh_clock_set(int64_t (*fn)()) { g_clock = fn; }

// Three-way order of the tracking trees: the 16 address bytes, then the prefix length, then the
// flag bits in RIB_NH_FLAGS_KEY. With equal address bytes, length 8 sorts before length 16.
// Entries that differ just in other flag bits compare equal, so one tree cannot hold both. None of
// the compared fields may change while an entry is in a tree.
int rib_nh_notify_compare(const rib_server_nh_entry_t *a, const rib_server_nh_entry_t *b)
{
    int c = memcmp(a->reg_prefix, b->reg_prefix, 16);
    if (c)
        return c < 0 ? -1 : 1;
    if (a->reg_prefix_len != b->reg_prefix_len)
        return a->reg_prefix_len < b->reg_prefix_len ? -1 : 1;
    uint32_t fa = a->flags & RIB_NH_FLAGS_KEY, fb = b->flags & RIB_NH_FLAGS_KEY;
    return fa == fb ? 0 : fa < fb ? -1 : 1;
}

bool rib_nh_entry_less::operator()(const rib_server_nh_entry_t *a, const rib_server_nh_entry_t *b) const
{
    // Two entries of which neither is less count as the same key for the tree; that is how an
    // insert finds a duplicate.
    return rib_nh_notify_compare(a, b) < 0;
}

// Searches with a key entry on the stack in which just the fields read by rib_nh_notify_compare
// are filled. The flags may carry bits outside the key, since the comparison masks them.
rib_server_nh_entry_t *rib_nh_tree_find(rib_nh_tree_t &t, const uint8_t *addr, uint32_t plen, uint32_t flags)
{
    rib_server_nh_entry_t key{};
    memcpy(key.reg_prefix, addr, 16);
    key.reg_prefix_len = (uint16_t)plen;
    key.flags = flags;
    auto it = t.find(&key);
    return it == t.end() ? nullptr : *it;
}

// Steps back from the embedded link to the entry around it. The link must be the dep_route_link of
// an entry: a link of another kind, or null, gives a meaningless pointer.
rib_server_nh_entry_t *rib_nh_entry_from_route_link(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_server_nh_entry_t *>(reinterpret_cast<char *>(l) -
                                                      offsetof(rib_server_nh_entry_t, dep_route_link));
}

zumet rib_server_nh_db_init(rib_server_nh_db_t *nh_db, rib_db_t *db)
{
    nh_db->rib_db = db;
    nh_db->undamp_timer = rib_timer_new(RIB_TIMER_NH_UNDAMP, db->tableid);
    nh_db->mutex = rib_mutex_create("rib_server_nh_db_init", 0);
    // Either of the two may have failed, so the release has to cope with a half-built state; it
    // tests both before use. The trees are still empty here, as it demands. The structure itself
    // stays with the caller.
    if (!nh_db->undamp_timer || !nh_db->mutex) {
        rib_server_nh_db_free(nh_db);
        return RIB_ERR_NH_NOMEM;
    }
    return 0;
}

zumet rib_server_nh_db_free(rib_server_nh_db_t *nh_db)
{
    // Entries are not freed here, so the trees must have been drained before; what is left in them
    // would leak and keep pointers to a table that is gone.
    RIB_ASSERT_MSG(nh_db->res_nh_db_avl.empty() && nh_db->unres_nh_db_avl.empty(), "nh trees empty");
    nh_db->converge_clients.clear();
    if (nh_db->undamp_timer) {
        // A running timer is stopped before its memory goes, so it cannot expire on a freed
        // object.
        rib_timer_stop_if_running(nh_db->undamp_timer);
        rib_timer_free(nh_db->undamp_timer);
        nh_db->undamp_timer = nullptr;
    }
    free(nh_db->heap);
    nh_db->heap = nullptr;
    if (nh_db->mutex)
        rib_mutex_destroy(&nh_db->mutex);
    return 0;
}

// With create false, null means that the table tracks no next hops. With create true, the tracking
// is built on first use and the same object is returned from then on.
rib_server_nh_db_t *rib_server_nh_db_get(rib_db_t *db, bool create)
{
    if (db->nh_db || !create)
        return db->nh_db;
    auto *n = new (std::nothrow) rib_server_nh_db_t();
    if (!n)
        RIB_NOMEM();
    if (rib_server_nh_db_init(n, db) != 0) {
        delete n;
        RIB_NOMEM();
    }
    // Set after the initialisation succeeded, so a reader of the table finds either null or a
    // tracking database with its timer and mutex.
    db->nh_db = n;
    return n;
}

void rib_server_nh_db_destroy(rib_db_t *db)
{
    // Told even when the table has no tracking database, hence before the test for one.
    rib_server_nh_event_table_gone(db->tableid);
    if (!db->nh_db)
        return;
    // References from routes of other tables may outlive the table; their
    // later release finds nothing and is traced.
    rib_server_nh_db_t *nh_db = db->nh_db;
    // The RIB's own registrations of recursive paths go with the table
    // before its routes do: each path leaves its entry.
    for (rib_nh_tree_t *t : {&nh_db->res_nh_db_avl, &nh_db->unres_nh_db_avl})
        for (auto it = t->begin(); it != t->end();) {
            // The iterator moves on before the entry is touched, because the delete below may
            // erase this entry from the tree and free it. Erasing one element leaves iterators to
            // the others valid.
            rib_server_nh_entry_t *e = *it++;
            while (e->dep.dep_paths.count) {
                rib_dtl_link_t *l = e->dep.dep_paths.head;
                auto *p = reinterpret_cast<rib_path_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(rib_path_t, dep_link));
                // Result 1 means the entry has been freed, so the loop must end before its
                // condition reads the entry again. Nothing removed means no progress, and going on
                // would find the same head path for ever.
                bool removed = false;
                if (rib_nh_notify_db_delete(nh_db, p, e, RIB_CLIENT_ID_RIB, &removed) == 1 || !removed)
                    break;
            }
        }
    for (rib_nh_tree_t *t : {&nh_db->res_nh_db_avl, &nh_db->unres_nh_db_avl})
        for (auto it = t->begin(); it != t->end();) {
            rib_server_nh_entry_t *e = *it++;
            if ((e->flags & RIB_NH_FLAG_XTABLE) && rib_nh_entry_only_rib(e)) {
                bool removed;
                // Cross-table entries held by the RIB alone have no path of this table to give
                // back. The count is zeroed and a null path passed, so the registration goes at
                // once and the entry with it.
                e->num_local_rts = 0;
                rib_nh_notify_db_delete(nh_db, nullptr, e, RIB_CLIENT_ID_RIB, &removed);
            }
        }
    // Deleting an entry unmaps its next-hop id, so the ids are freed after the loops above have
    // deleted entries.
    rib_nhid_free_all(db);
    rib_server_nh_db_free(db->nh_db);
    delete db->nh_db;
    db->nh_db = nullptr;
}

void rib_server_nh_db_lock(rib_server_nh_db_t *nh_db, const char *caller) { rib_pthread_mutex_lock(nh_db->mutex, caller); }
void rib_server_nh_db_unlock(rib_server_nh_db_t *nh_db, const char *caller)
{
    rib_pthread_mutex_unlock(nh_db->mutex, caller);
}

namespace {
// The paths under the head's route: a path with an interface, or into
// another table, is its own; a recursive one gives the paths of the route
// covering its next hop, depth levels down at most, a head already on the
// way passed over. Each path found keeps the index of the top path above it.
struct nh_walk {
    // State shared by all levels of one nh_collect walk. The caller puts the starting head on the
    // way before the walk, so a path that resolves back through that head is passed over.
    rib_db_t *db;
    bool allow_default, backups;
    bool log_boundary = false; /* the lookup's last walk tells where it stopped */
    // Counts the descents of the whole walk, not of one level. It bounds the work where many
    // recursive paths fan out at several levels, which the depth limit alone would not.
    uint32_t visits = 0;
    bool changed = false;  /* the list differs from the route's own */
    bool recursed = false; /* some paths are those of another route */
    // A stack of the heads from the start down to the one being read, not a list of every head
    // seen.
    std::vector<const rib_route_head_t *> way;
    // This list and the four after it run in parallel: index i in each of them speaks of the same
    // path, so a push to one needs a push to all. The pointers are borrowed from the routes' path
    // lists.
    std::vector<const rib_path_t *> out;
    std::vector<uint32_t> roots;
    std::vector<bool> primary; /* no backup on the way to it */
    std::vector<bool> ends;    /* the next hop can resolve on it */
    std::vector<bool> cross;   /* into a table's lookup: no cost known */
};

// Either sign is enough: an id above 64, so that 65 is a backup and 64 is not, or the published
// backup flag.
bool nh_backup_path(const rib_path_t *p) { return p->path_id > 64 || (p->pub_flags & RIB_PATH_PUB_BACKUP); }

// SRv6 endpoint behaviours that end in a lookup of a table (End.T, End.DT4,
// End.DT6, End.DT46, End.DT2U, End.DT2M and their micro-SID forms) or that
// the node handles itself (End, uN, with their flavours).
bool nh_srv6_lookup_or_local(uint32_t f)
{
    // Zero lies in none of the ranges, so a route without a function gives false. For example 17
    // gives false, while 18, 19 and 20 give true.
    return (f >= 1 && f <= 4) || (f >= 9 && f <= 12) || (f >= 18 && f <= 20) || f == 23 || f == 24 ||
           (f >= 28 && f <= 31) || (f >= 36 && f <= 39) || (f >= 42 && f <= 50) || (f >= 62 && f <= 64) ||
           f == 67 || f == 68;
}

// A path of such a route that names a table and no interface hands the
// packet to that table's lookup: the next hop resolves on it, across the
// table boundary, instead of recursing on its address.
bool nh_crossing_path(const rib_route_proto_t *r, const rib_path_t *p)
{
    // The table named may be the walk's own: crossing depends on the function and the missing
    // interface, not on the tables being different.
    return r && !p->ifh && p->nh_tableid && nh_srv6_lookup_or_local(r->srv6_func);
}

// At the top level root is -1 and every path becomes its own root; further down the root is handed
// on unchanged. If path 0 has an interface and path 1 recurses to a route with two interface
// paths, three paths come out with roots 0, 1, 1. Once a backup lies on the way, primary is false
// for everything below it.
void nh_collect(nh_walk &w, const rib_route_head_t *h, int depth, int64_t root, bool primary)
{
    const rib_pathlist_t *pl = h->routes ? h->routes->pl : nullptr;
    for (uint16_t i = 0; pl && i < pl->count; i++) {
        const rib_path_t *p = &pl->paths[i];
        // The limit holds for the whole walk. When an inner level fills the lists, the outer
        // levels meet the same test at their next path and stop as well.
        if (w.out.size() >= RIB_ALLOC_PLIST_MAX) {
            // The lists are full: the paths left are not recorded.
            if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
                pfx_text t(p->nh, rib_db_max_prefix_len());
                char intf[16];
                snprintf(intf, sizeof intf, "0x%x", p->ifh);
                rib_debug_line(RIB_DEBUG_NEXTHOP,
                               "%s couldn't add path to mldp root list,:over limit (%d), addr%s, intf %s", nhdb_pre(),
                               (int)RIB_ALLOC_PLIST_MAX, addr_part(t).b, intf);
            }
            break;
        }
        uint32_t top = root < 0 ? i : (uint32_t)root;
        bool backup = nh_backup_path(p);
        if (backup && !w.backups) {
            // Leaving a path out makes the result differ from the route's own list, so
            // nh_dest_paths has to build a copy instead of sharing that list.
            w.changed = true;
            continue;
        }
        bool crossing = nh_crossing_path(h->routes, p);
        bool other_table = p->nh_tableid && p->nh_tableid != w.db->tableid;
        if (other_table && w.log_boundary && !nh_srv6_lookup_or_local(h->routes->srv6_func) &&
            rib_debug_on(RIB_DEBUG_NEXTHOP)) {
            pfx_text t(p->nh, rib_db_max_prefix_len());
            rib_debug_line(RIB_DEBUG_NEXTHOP,
                           "%s Nexthop lookup terminated crossed tbl boundary, path tblid = 0x%x dest_addr = %s tblid = 0x%x",
                           nhdb_pre(), p->nh_tableid, addr_part(t).b, w.db->tableid);
        }
        // A path into another table that is no crossing is recorded but does not count as an end:
        // it appears among the destination paths, yet nh_last_primary will not resolve on it.
        if (p->ifh || crossing || other_table) {
            w.out.push_back(p);
            w.roots.push_back(top);
            w.primary.push_back(primary && !backup);
            w.ends.push_back(p->ifh || crossing);
            w.cross.push_back(crossing);
            continue;
        }
        // Marked before the lookup, because a recursive path never goes into the result itself. It
        // is replaced by what lies under it, or drops out when nothing is found.
        w.changed = w.recursed = true;
        // Depth 1 allows just the route's own paths. The visit is counted after the depth test, so
        // paths stopped by depth do not use up the allowance.
        if (depth <= 1 || ++w.visits > RIB_NEXT_HOP_MAX_VISITS)
            continue;
        rib_route_head_t *c =
            rib_server_routing_find_route_head(w.db, p->nh, rib_db_max_prefix_len(), w.allow_default, false);
        // A head already on the way would lead back into itself, so it is skipped. Two sibling
        // paths may still go through the same head, since it leaves the way after the first of
        // them.
        if (!c || !c->routes || std::find(w.way.begin(), w.way.end(), c) != w.way.end())
            continue;
        w.way.push_back(c);
        nh_collect(w, c, depth - 1, top, primary && !backup);
        // Must match the push above; a head left on the way would be mistaken for a loop by the
        // paths that follow.
        w.way.pop_back();
    }
}

// The last primary path with an interface, or into a table's lookup, under
// the head; null when none. *count: the paths the walk found.
const rib_path_t *nh_last_primary(rib_db_t *db, const rib_route_head_t *h, int depth, bool allow_default,
                                  size_t *count)
{
    nh_walk w;
    w.db = db;
    w.allow_default = allow_default;
    // Backups are skipped during the walk, together with what lies under them, so they do not
    // enter the count either.
    w.backups = false;
    w.log_boundary = true;
    w.way.push_back(h);
    nh_collect(w, h, depth, -1, true);
    *count = w.out.size();
    // The index is tested before it is lowered, so it runs from size - 1 down to 0, and an empty
    // list gives no turn although the type is unsigned.
    for (size_t i = w.out.size(); i-- > 0;)
        if (w.primary[i] && w.ends[i])
            return w.out[i];
    return nullptr;
}

// The next-hop metric's change by the best or worst path metric choice, or
// by a route forcing its own.
void nh_metric_line(const uint8_t *addr, uint32_t plen, const rib_nh_resolution *out, uint32_t flags, uint32_t from,
                    bool forced)
{
    // The new metric is already in the result when this is called; from is the value before it.
    // Without a change there is no line.
    if (from == out->metric || !rib_debug_on(RIB_DEBUG_NEXTHOP))
        return;
    pfx_text t(addr, plen), g(out->gateway, rib_db_max_prefix_len());
    rib_debug_line(RIB_DEBUG_NEXTHOP, "nh_metric %s for prefix: %s (nh_addr: %s), changed from: %u to %u%s",
                   (flags & RIB_NH_FLAG_BEST_METRIC) ? "(best metric)" : "(worst metric)", t.b, addr_part(g).b, from,
                   out->metric, forced ? " (forced)" : "");
}

// log_boundary: no walk of the lookup before this one told of the table
// boundaries it met.
void nh_dest_paths(rib_db_t *db, const uint8_t *addr, uint32_t plen, const rib_route_head_t *h, int depth,
                   uint32_t flags, bool allow_default, bool log_boundary, rib_nh_resolution *out)
{
    // The starting point is the route's own list, shared and not copied. It stays so when the walk
    // changed nothing, and also when the walk found no path at all.
    out->dest = out->pl;
    nh_walk w;
    w.db = db;
    w.allow_default = allow_default;
    w.backups = flags & RIB_NH_FLAG_PACK_BACKUP;
    w.log_boundary = log_boundary;
    w.way.push_back(h);
    nh_collect(w, h, depth, -1, true);
    if (!w.changed || w.out.empty())
        return;
    // Copies under the table lock: their attributes stay the routes'.
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + w.out.size() * sizeof(rib_path_t)));
    if (!pl)
        RIB_NOMEM();
    // The next hop costs its worst primary path, or its best when asked;
    // backups, and what lies under them, play no part.
    bool best = flags & RIB_NH_FLAG_BEST_METRIC, any = false;
    // This starting value is never compared: the first primary path replaces it, whatever its
    // metric, because any is still false then.
    uint32_t metric = UINT32_MAX;
    for (size_t i = 0; i < w.out.size(); i++) {
        const rib_path_t *p = w.out[i];
        // The count starts at 0 from calloc and ends at the size the array was allocated for. The
        // copy is shallow, so pointers inside a path still belong to the route.
        pl->paths[pl->count++] = *p;
        if (!w.primary[i])
            continue;
        // A path into a table's lookup counts as 0. With metrics 10 and 30 and one such path, the
        // worst is 30 and the best is 0; if it is the sole primary path, both are 0.
        uint32_t m = w.cross[i] ? 0 : p->metric;
        metric = !any ? m : best ? std::min(metric, m) : std::max(metric, m);
        any = true;
    }
    pl->cap = pl->count;
    // With backups alone in the list, the metric found by the route walk stays.
    if (any) {
        uint32_t from = out->metric;
        out->metric = metric;
        nh_metric_line(addr, plen, out, flags, from, false);
    }
    // The owner frees the array and nothing the paths point to, which fits the shallow copies. The
    // plain pointer beside it is a view and lasts no longer than the owner.
    out->dest_own.reset(pl, free);
    out->dest = pl;
    // Values only for paths with a path above them.
    if (w.recursed)
        out->roots = std::move(w.roots);
}
}  // namespace

namespace {
// Every return before resolved is set leaves it false, and out still tells why: loop for a
// quarantined cover, rthead for a live cover that gave no next hop. rthead and pl point into the
// table, so the caller must keep it from changing while it uses the result.
void nh_lookup(rib_db_t *db, const uint8_t *addr, uint32_t plen, uint32_t flags, rib_nh_resolution *out)
{
    *out = rib_nh_resolution{};
    out->metric = UINT32_MAX;
    bool exact = flags & RIB_NH_FLAG_EXACT, allow_default = flags & RIB_NH_FLAG_ALLOW_DEFAULT;
    // Live heads only: a quarantined one, whose paths all loop, is passed
    // over and the nearest ancestor with a usable path serves. A next hop
    // of exactly a quarantined prefix loops.
    rib_route_head_t *h = rib_server_routing_find_route_head(db, addr, plen, allow_default, exact);
    // An exact search does not fall back to a shorter prefix, so a single head is looked at for
    // quarantine.
    if (!h && exact) {
        const rib_route_head_t *q = rib_server_db_lookup_exact_head(db, addr, plen);
        if (q && rib_nh_head_quarantined(q)) {
            out->loop = true;
            return;
        }
    }
    // No live cover, but a quarantined one: it loops as well.
    if (!h && !exact) {
        // Climbs from the longest match through its parents. A quarantined default route counts as
        // a loop just when the caller allows the default.
        for (radix_node_t *n = radix_longest_match(&db->route_tree, addr, plen); n;
             n = radix_parent(&db->route_tree, n)) {
            const auto *q = reinterpret_cast<const rib_route_head_t *>(n);
            if ((q->prefix_length || allow_default) && rib_nh_head_quarantined(q)) {
                out->loop = true;
                return;
            }
        }
    }
    // Set before the route is tested, so a head without a route is still reported as the cover
    // while the result stays unresolved.
    out->rthead = h;
    if (!h || !h->routes)
        return;
    const rib_route_proto_t *r = h->routes;
    out->pl = r->pl;
    out->alt_metric = r->metric;
    rib_next_hop_out o{};
    o.metric = UINT32_MAX;
    rib_addr16_t p = rib_addr16(h->prefix);
    // Without the recursion flag the depth is 1: the route's own paths are looked at and none of
    // them is followed to another route.
    int depth = (flags & RIB_NH_FLAG_RECURSE) ? (int)rib_route_recursion_depth() : 1;
    uint32_t ifh = rib_route_get_next_hop(db, p.b, h->prefix_length, 0, depth,
                                          allow_default || h->prefix_length == 0 ? 0 : RIB_LOOKUP_NO_DEFAULT, &o);
    // When the cover itself has length 0, the default route is in use already, so the walks below
    // may use it as well.
    bool dflt = allow_default || h->prefix_length == 0;
    // The fallback walk logs the table boundaries it meets. walked remembers that it ran, so that
    // nh_dest_paths does not log them a second time.
    bool found = ifh != 0, walked = !ifh;
    if (!ifh) {
        // The route walk ends on a skipped backup path, or on a recursive
        // one that found nothing: the next hop takes its last resolved
        // primary path.
        size_t count = 0;
        const rib_path_t *last = nh_last_primary(db, h, depth, dflt, &count);
        if (last) {
            if (rib_debug_on(RIB_DEBUG_NEXTHOP))
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s path count is %d, so picking ifhandle 0x%x", nhdb_pre(),
                               (int)count, last->ifh);
            // May still be 0 when the path leads into a table's lookup. Success is therefore
            // carried by found, not by a non-zero interface.
            ifh = last->ifh;
            memcpy(o.nh, last->nh, 16);
            o.rhead = h;
            // Marks the metric as not known yet. nh_dest_paths may replace it with that of a
            // primary path; if it is still unset after that, the route's own metric is taken.
            o.metric = UINT32_MAX;
            found = true;
        }
    }
    if (!found || !o.rhead)
        return;
    out->resolved = true;
    out->ifh = ifh;
    memcpy(out->gateway, o.nh, 16);
    out->metric = o.metric;
    out->tableid = db->tableid;
    // Has to run before the metric is settled below, since it writes the metric of the paths. A
    // forced metric, or the 0 of a table's lookup, then overrides it.
    nh_dest_paths(db, addr, plen, h, depth, flags, dflt, !walked, out);
    // A route that forces its own metric on the next hops above it.
    if (r->ext_flags & RIB_ROUTE_EXT_FORCE_NH_METRIC) {
        uint32_t from = out->metric;
        out->metric = r->metric;
        nh_metric_line(addr, plen, out, flags, from, true);
    }
    // Past a table's lookup nothing here knows the cost: none.
    else if (nh_srv6_lookup_or_local(r->srv6_func))
        out->metric = 0;
    else if (out->metric == UINT32_MAX)
        out->metric = r->metric;
}
}  // namespace

void rib_nh_lookup(rib_db_t *db, const uint8_t *addr, uint32_t plen, uint32_t flags, rib_nh_resolution *out)
{
    nh_lookup(db, addr, plen, flags, out);
    if (!rib_debug_on(RIB_DEBUG_NEXTHOP))
        return;
    // An unresolved lookup shows 0 paths, even if the covering route has some.
    uint32_t paths = out->resolved && out->dest ? out->dest->count : 0;
    rib_nh_lookup_debug(addr, plen, paths, out->ifh, out->resolved ? out->rthead : nullptr, out->loop);
}

uint16_t rib_nh_label_merge_flags(const rib_route_head_t *h)
{
    const rib_route_proto_t *r = h ? h->routes : nullptr;
    const rib_route_local_label_t *l = h && h->rw_lists ? h->rw_lists->labels : nullptr;
    if (!r || !l)
        return 0;
    // A local label of another protocol than the active route is ignored when the route has flag
    // bit 29 or private flag 0x8. In other cases the label counts whatever its protocol.
    if (l->protoid != r->protoid && ((r->route_flags & (1u << 29)) || (r->priv_flags & 0x8u)))
        return 0;
    // Label flag 0x1 becomes 0x10 and 0x2 becomes 0x400, so a label with both gives 0x410. Other
    // label flags are dropped.
    return (uint16_t)(((l->flags & 0x1u) ? 0x10u : 0u) | ((l->flags & 0x2u) ? 0x400u : 0u));
}

// Returns the label's own buffer, not a copy, and so lasts no longer than the label. The buffer
// starts with a 16-bit count, and its records of 12 bytes each begin at offset 4. Whenever null is
// returned, the count is 0.
const uint8_t *rib_nh_head_algo_label_set(const rib_route_head_t *h, uint16_t *count)
{
    *count = 0;
    const rib_route_proto_t *r = h ? h->routes : nullptr;
    const rib_route_local_label_t *l = h && h->rw_lists ? h->rw_lists->labels : nullptr;
    if (!r || !l || !l->algo_labels)
        return nullptr;
    if (l->protoid != r->protoid && ((r->route_flags & (1u << 29)) || (r->priv_flags & 0x8u)))
        return nullptr;
    uint16_t n;
    memcpy(&n, l->algo_labels, 2);
    // The bound matters to the callers, which compute sizes and offsets from this count: 3 records
    // make 4 + 36 = 40 bytes. A count outside 1 to RIB_ALGO_LABEL_MAX is treated as no set.
    if (n == 0 || n > RIB_ALGO_LABEL_MAX)
        return nullptr;
    *count = n;
    return l->algo_labels;
}

// Brings the entry's own copy in line with the head's set. The copy is kept so that the entry does
// not depend on the life of the label's buffer. A null head counts as one without a set.
void rib_server_nh_entry_algo_set_update(const rib_route_head_t *h, rib_server_nh_entry_t *e, bool changed)
{
    if (!changed)
        return;
    uint16_t n = 0;
    const uint8_t *set = rib_nh_head_algo_label_set(h, &n);
    uint16_t have = 0;
    if (e->algo_label_set)
        memcpy(&have, e->algo_label_set, 2);
    // The buffer fits exactly one count, so another count needs a new buffer. For an equal count
    // the old one is reused.
    if (e->algo_label_set && (have != n || !set)) {
        // A copy of the same count is written over; no set keeps none.
        free(e->algo_label_set);
        e->algo_label_set = nullptr;
    }
    if (!set)
        return;
    if (!e->algo_label_set) {
        e->algo_label_set = static_cast<uint8_t *>(calloc(1, 4 + 12u * n));
        if (!e->algo_label_set)
            RIB_NOMEM();
    }
    memcpy(e->algo_label_set, set, 4 + 12u * n);
}

bool rib_server_nh_entry_algo_set_differs(const rib_route_head_t *h, const rib_server_nh_entry_t *e)
{
    if (!(e->flags & RIB_NH_FLAG_ALGO_LABELS))
        return false;
    uint16_t n = 0, have = 0;
    const uint8_t *set = rib_nh_head_algo_label_set(h, &n);
    if (e->algo_label_set)
        memcpy(&have, e->algo_label_set, 2);
    // The two negations compare presence alone: a set on one side and none on the other is a
    // difference. Past this test both exist with the same count, or neither does, and the loop can
    // index both.
    if (!set != !e->algo_label_set || n != have)
        return true;
    for (uint16_t i = 0; set && i < n; i++) {
        const uint8_t *a = set + 4 + 12 * i, *b = e->algo_label_set + 4 + 12 * i;
        // Of each record, byte 3 and the eight bytes from 4 on are compared. A change in the first
        // three bytes alone does not count as a difference.
        if (a[3] != b[3] || memcmp(a + 4, b + 4, 8) != 0)
            return true;
    }
    return false;
}

// A head whose last route went may still carry the mark until it is
// collected: it holds nothing, so it loops through nothing either.
bool rib_nh_head_quarantined(const rib_route_head_t *h)
{
    // The mark alone is not enough: once the active route has paths again, the head no longer
    // counts as quarantined.
    return h->routes && (h->flags & RIB_HEAD_FLAG_QUARANTINED) && !rib_route_proto_has_paths(h->routes);
}

void rib_server_nh_entry_unresolve(rib_db_t *db, rib_server_nh_entry_t *e)
{
    // rib_nh_notify_db_add maps an id just for entries that do not watch a backup route, so
    // watchers skip the unmapping. It is done while the entry still holds its resolution, which
    // the next call wipes.
    if (!(e->flags & RIB_NH_FLAG_WATCH_BACKUP))
        rib_nhid_unmap_nh_entry(db, e, 3);
    rib_server_nh_entry_clear_resolution(e);
}

bool rib_nh_entry_only_rib(const rib_server_nh_entry_t *e)
{
    // A registration with a null client is the RIB's own. An entry with no registration at all
    // gives false, as does one with a second registration.
    return e->clients && !e->clients->next && e->clients->client == nullptr;
}

namespace {
// The SIDs of the path's SID list and their byte count (0 without one).
uint16_t sid_list_of(const rib_path_t *p, const uint8_t **sids)
{
    // The SIDs are not copied: the pointer leads into the path's attributes, and a caller that
    // keeps them must copy them.
    rib_sid_list_args sl;
    if (!rib_server_attr_get_sid_list_args_init(&sl, p->attr, p->attr_len)) {
        *sids = nullptr;
        return 0;
    }
    *sids = sl.sids;
    return (uint16_t)(RIB_SID_LIST_SID_LEN * sl.num_sids);
}

void free_sid_lists(rib_server_nh_entry_t *e)
{
    // Each slot owns its SID list. This has to run while dest_paths and dest_path_count still
    // belong together, that is, before the array is freed or the count is changed. The nulled
    // pointers make a second call harmless.
    for (uint32_t i = 0; e->dest_paths && i < e->dest_path_count; i++) {
        free(e->dest_paths[i].sid_list);
        e->dest_paths[i].sid_list = nullptr;
        e->dest_paths[i].sid_list_len = 0;
    }
}
}  // namespace

// Drops what a lookup put into the entry and leaves its key, registrations, head link and tree
// alone. It also serves a new zeroed entry, for which the frees do nothing and the defaults other
// than zero, such as distance -1 and protocol 0xffff, are set. Null dest_paths afterwards means
// that nothing is resolved.
void rib_server_nh_entry_clear_resolution(rib_server_nh_entry_t *e)
{
    free_sid_lists(e);
    free(e->dest_paths);
    free(e->mldp_root_paths);
    free(e->path_values);
    free(e->algo_label_set);
    e->algo_label_set = nullptr;
    e->dest_paths = e->mldp_root_paths = nullptr;
    e->path_values = nullptr;
    e->dest_path_count = e->backup_path_count = 0;
    memset(e->dest_addr, 0, sizeof e->dest_addr);
    e->dest_intf = 0;
    e->distance = -1;
    e->dest_metric = UINT32_MAX;
    e->route_flags = 0;
    e->protoid = 0xffff;
    e->dest_tableid = 0;
    e->label_merge_flags = 0;
}

namespace {
// Overwrites the whole slot, including its SID list pointer, so a slot in use must have that list
// freed first. The SID list is left null for the caller to fill.
void fill_path(rib_server_nh_dest_path_t *d, const rib_path_t *p, bool hide_addr)
{
    *d = rib_server_nh_dest_path_t{};
    d->ifh = p->ifh;
    // For a hidden address, the next hop and the information source stay all zero from the reset
    // above.
    if (!hide_addr) {
        memcpy(d->addr, p->nh, 16);
        memcpy(d->infosrc, p->infosrc, 16);
    }
    d->tableid = p->nh_tableid;
    // A path without an id handle keeps nhid 0.
    if (const auto *id = static_cast<const rib_server_nhid_entry_t *>(rib_path_inst_nhid_handle_get(&p->inst)))
        d->nhid = id->nhid;
    d->flags = p->pub_flags;
    // Just the first remote backup is kept, however many the path has.
    if (p->num_remote_backups)
        memcpy(d->backup, p->remote_backup[0], 16);
}
}  // namespace

// Compares by position, so the same paths in another order count as different. An entry that holds
// no array differs even from an empty list, which makes its first resolution a change.
bool rib_server_nh_entry_paths_differ(const rib_server_nh_entry_t *e, const rib_pathlist_t *pl)
{
    uint32_t n = pl ? pl->count : 0;
    if (!e->dest_paths || e->dest_path_count != n)
        return true;
    for (uint32_t i = 0; i < n; i++) {
        rib_server_nh_dest_path_t d;
        fill_path(&d, &pl->paths[i], false);
        const rib_server_nh_dest_path_t &s = e->dest_paths[i];
        // Addresses stored hidden (route flag 0x2) compare as stored.
        bool hidden = (e->route_flags & 0x2u) != 0;
        // Of the path flags just 0x40, 0x80 and 0x100 matter here. The next-hop id and the backup
        // address are not compared, so a change in them alone reports no difference.
        if (d.ifh != s.ifh || d.tableid != s.tableid || ((d.flags ^ s.flags) & 0x1c0u) ||
            (!hidden && (memcmp(d.addr, s.addr, 16) || memcmp(d.infosrc, s.infosrc, 16))))
            return true;
        const uint8_t *sids;
        uint16_t len = sid_list_of(&pl->paths[i], &sids);
        // The lengths are compared first, so the byte comparison runs over two lists of the same
        // size. The temporary slot owns no list and needs no release.
        if (len != s.sid_list_len || (len && memcmp(sids, s.sid_list, len)))
            return true;
    }
    return false;
}

// Copies the outcome of a lookup into the entry, so that the entry can be read later without the
// route. An unresolved outcome clears the entry instead. A resolved one must still have its head
// with an active route, because distance, flags and protocol are read from there.
void rib_server_nh_entry_store_resolution(rib_db_t *db, rib_server_nh_entry_t *e, const rib_nh_resolution *r)
{
    if (!r->resolved) {
        rib_server_nh_entry_unresolve(db, e);
        return;
    }
    const rib_route_proto_t *rt = r->rthead->routes;
    memcpy(e->dest_addr, r->gateway, 16);
    e->dest_intf = r->ifh;
    e->distance = rt->distance;
    e->route_flags = rt->route_flags;
    // Route flag 0x4000 selects the route's own metric over that of its paths: with route metric
    // 20 and path metric 30, the entry stores 20.
    e->dest_metric = (rt->route_flags & 0x4000u) ? r->alt_metric : r->metric;
    e->protoid = rt->protoid;
    e->dest_tableid = r->tableid;
    e->label_merge_flags = rib_nh_label_merge_flags(r->rthead);
    // Only an entry that wants the label set reads or refreshes its copy.
    if (e->flags & RIB_NH_FLAG_ALGO_LABELS) {
        rib_server_nh_entry_algo_set_update(r->rthead, e, true);
    } else {
        free(e->algo_label_set);
        e->algo_label_set = nullptr;
    }
    rib_server_nh_entry_store_paths(e, r->dest ? r->dest : r->pl, (rt->route_flags & 0x2u) != 0,
                                    r->roots.empty() ? nullptr : r->roots.data());
    // Without roots no values were written, and a reused array may still hold those of the last
    // resolution. At least one slot exists even for zero paths, so clearing one is within bounds.
    if (r->roots.empty())
        memset(e->path_values, 0, (e->dest_path_count ? e->dest_path_count : 1) * sizeof *e->path_values);
    rib_server_nh_entry_store_backup_paths(e, r);
    e->last_event_time = rib_get_timestamp();
}

void rib_server_nh_entry_store_paths(rib_server_nh_entry_t *e, const rib_pathlist_t *pl, bool hide_addr,
                                     const uint32_t *values)
{
    uint32_t n = pl ? pl->count : 0;
    // Runs first, while count and array still describe the old paths; after that the slots can be
    // overwritten or the array freed without losing a SID list.
    free_sid_lists(e);
    // With an unchanged path count, both arrays are reused and written over.
    if (n != e->dest_path_count || !e->dest_paths) {
        free(e->dest_paths);
        free(e->path_values);
        // One slot even without paths: a stored array tells "resolved
        // with these paths" from "never resolved".
        e->dest_paths = static_cast<rib_server_nh_dest_path_t *>(calloc(n ? n : 1, sizeof *e->dest_paths));
        e->path_values = static_cast<uint32_t *>(calloc(n ? n : 1, sizeof *e->path_values));
        if (!e->dest_paths || !e->path_values)
            RIB_NOMEM();
    }
    for (uint32_t i = 0; i < n; i++) {
        rib_server_nh_dest_path_t &d = e->dest_paths[i];
        fill_path(&d, &pl->paths[i], hide_addr);
        // Without values the old contents of path_values stay; the caller has to clear them.
        if (values)
            e->path_values[i] = values[i];
        const uint8_t *sids;
        if (uint16_t len = sid_list_of(&pl->paths[i], &sids)) {
            // The entry takes its own copy, since the SIDs found lie in the attributes of the
            // route's path.
            d.sid_list = static_cast<uint8_t *>(malloc(len));
            if (!d.sid_list) {
                RIB_ERRMSG(err_mem_nhpath, "Out of memory for nh_entry sid_list");
                RIB_NOMEM();
            }
            memcpy(d.sid_list, sids, len);
            d.sid_list_len = len;
        }
    }
    e->dest_path_count = n;
}

namespace {
// Keeps fewer fields than fill_path: no next-hop id, backup address or SID list. Slots filled here
// therefore own no memory, and their array can be freed directly.
void fill_root(rib_server_nh_dest_path_t *d, const rib_path_t *p)
{
    *d = rib_server_nh_dest_path_t{};
    d->ifh = p->ifh;
    memcpy(d->addr, p->nh, 16);
    memcpy(d->infosrc, p->infosrc, 16);
    d->tableid = p->nh_tableid;
    d->flags = p->pub_flags;
}
}  // namespace

const rib_pathlist_t *rib_nh_resolution_root_paths(const rib_nh_resolution *r)
{
    // Roots exist just when the walk went through a path of another route. In that case the
    // route's own paths, which the destination paths replaced, are the ones reported here;
    // otherwise the answer is null and callers count 0.
    return r && r->resolved && !r->roots.empty() ? r->pl : nullptr;
}

bool rib_server_nh_entry_backup_paths_differ(const rib_server_nh_entry_t *e, const rib_nh_resolution *r)
{
    const rib_pathlist_t *pl = rib_nh_resolution_root_paths(r);
    uint32_t n = pl ? pl->count : 0;
    // An array that was never stored counts as a difference, even against zero root paths.
    if (!e->mldp_root_paths || e->backup_path_count != n)
        return true;
    for (uint32_t i = 0; i < n; i++) {
        rib_server_nh_dest_path_t d;
        fill_root(&d, &pl->paths[i]);
        const rib_server_nh_dest_path_t &s = e->mldp_root_paths[i];
        // All path flags are compared here, unlike in the comparison of the destination paths.
        if (d.ifh != s.ifh || d.tableid != s.tableid || d.flags != s.flags || memcmp(d.addr, s.addr, 16) ||
            memcmp(d.infosrc, s.infosrc, 16))
            return true;
    }
    return false;
}

void rib_server_nh_entry_store_backup_paths(rib_server_nh_entry_t *e, const rib_nh_resolution *r)
{
    const rib_pathlist_t *pl = rib_nh_resolution_root_paths(r);
    uint32_t n = pl ? pl->count : 0;
    // One slot is allocated even for zero paths, so a null array keeps meaning that nothing was
    // stored yet.
    if (!e->mldp_root_paths || n != e->backup_path_count) {
        free(e->mldp_root_paths);
        e->mldp_root_paths = static_cast<rib_server_nh_dest_path_t *>(calloc(n ? n : 1, sizeof *e->mldp_root_paths));
        if (!e->mldp_root_paths)
            RIB_NOMEM();
    }
    const bool dbg = n && rib_debug_on(RIB_DEBUG_NEXTHOP);
    for (uint32_t i = 0; i < n; i++) {
        fill_root(&e->mldp_root_paths[i], &pl->paths[i]);
        if (dbg) {
            const rib_server_nh_dest_path_t &d = e->mldp_root_paths[i];
            pfx_text pt(e->reg_prefix, e->reg_prefix_len), rt(d.addr, rib_db_max_prefix_len());
            rib_debug_line(RIB_DEBUG_NEXTHOP, "nh_registered pfx=%s, mldp_root=%s, ifindex=%x,tableid = 0x%x, flags = 0x%x",
                           pt.b, addr_part(rt).b, d.ifh, d.tableid, d.flags);
        }
    }
    e->backup_path_count = n;
}

namespace {
// Entries linked to heads, counted so that a new route finds at once that
// no less specific head has entries to hand it.
std::atomic<uint64_t> g_head_entries{0};
}  // namespace

// Counts entries of every table together, cross-table ones included. The relaxed read tells the
// number alone and orders no other memory access.
bool rib_nh_entries_on_heads() { return g_head_entries.load(std::memory_order_relaxed) != 0; }

namespace {
// The family's own default unicast table.
bool default_unicast(const rib_db_t *db)
{
    // The table id depends on the address length of the running family: 4-byte addresses use the
    // first value, others the second. A null table gives false.
    return db && db->tableid == (rib_db_addr_len() == 4 ? 0xE0000000u : 0xE0800000u);
}

void requeue_head(rib_db_t *db, rib_route_head_t *h)
{
    if (db)
        rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
}

// The priority of a route that the table's tracked next hops resolve
// through, in the default table: sent earlier while next hops depend on it,
// and kept so against its producer's updates (the mark) until none do.
constexpr uint8_t k_nh_raised_priority = 10;
// A lowered route gets this fixed value, not the one it had before. A route of priority 15 is
// raised to 10 while next hops depend on it and goes to 12 afterwards.
constexpr uint8_t k_nh_lowered_priority = 12;
}  // namespace

void rib_server_nh_route_priority_restore(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r)
{
    // Acts just on a route that still has both the raised priority and the mark. A route that
    // carries 10 without the mark was not raised here and keeps it.
    if (!default_unicast(db) || !r || r->priority != k_nh_raised_priority ||
        !(r->priv_flags & RIB_PROUTE_PRIV_PRIO_PINNED))
        return;
    r->priority = k_nh_lowered_priority;
    r->priv_flags &= (uint16_t)~RIB_PROUTE_PRIV_PRIO_PINNED;
    // Queued after the fields are changed, because the priority for sending is derived from the
    // head at this call.
    requeue_head(db, h);
}

// Links an entry to its covering head and updates what the head keeps about its entries. The entry
// must be on no head yet. rib_server_del_nh_entry_from_route_head undoes this and picks the list
// by the same flag, so RIB_NH_FLAG_XTABLE must not change while the entry is linked.
void rib_server_add_nh_entry_to_route_head(rib_route_head_t *h, rib_db_t *db, rib_server_nh_entry_t *e)
{
    RIB_ASSERT_MSG(!rib_dtl_is_queued(&e->dep_route_link) && !e->rthead, "nh entry unlinked");
    rib_dtl_queue_t *q = (e->flags & RIB_NH_FLAG_XTABLE) ? rib_route_head_xtbl_nexthop_list(h) : &h->nexthop_list;
    // Read before the insert; afterwards the list is never empty.
    const bool first = q->count == 0;
    rib_server_dtl_insert_tail(q, &e->dep_route_link);
    g_head_entries.fetch_add(1, std::memory_order_relaxed);
    e->rthead = h;
    if (first && (e->flags & RIB_NH_FLAG_XTABLE))
        requeue_head(db, h);
    if (first && !(e->flags & RIB_NH_FLAG_XTABLE) && h->routes) {
        rib_route_proto_t *r = h->routes;
        rib_server_pathlist_proute_users_link_move_to_head(r);
        // A smaller number goes out earlier, so a route is just ever moved forward: 12 becomes 10,
        // while 8 stays and gets no mark.
        if (default_unicast(db) && r->priority > k_nh_raised_priority) {
            r->priority = k_nh_raised_priority;
            r->priv_flags |= RIB_PROUTE_PRIV_PRIO_PINNED;
            requeue_head(db, h);
        }
    }
    if (!(e->flags & RIB_NH_FLAG_XTABLE)) {
        if (e->flags & RIB_NH_FLAG_WATCH_BACKUP) {
            // Keeps the counter below its largest value, so that adding one cannot wrap it to 0.
            RIB_ASSERT(h->num_backup_route_nhs < 0xfffe);
            h->num_backup_route_nhs++;
            backup_count_line("Increasing", h);
        }
        // An entry counts once however many local paths depend on it. Paths added to a linked
        // entry are counted by rib_nh_notify_db_add when the first of them comes.
        if (e->num_local_rts)
            h->num_local_nexthops++;
    }
    // A head gaining its first entry is watched for recursion.
    if (h->nexthop_list.count == 1 && db && db->nh_db)
        rib_nh_rec_index_refresh(db->nh_db, h);
}

// The recursion index of a head: what it put in goes; a head that has
// entries and an active route with recursive paths puts their addresses in.
void rib_nh_rec_index_refresh(rib_server_nh_db_t *nh_db, rib_route_head_t *h, bool gone)
{
    auto it = nh_db->rec_heads.find(h);
    if (it != nh_db->rec_heads.end()) {
        for (const auto &a : it->second) {
            auto r = nh_db->rec_index.equal_range(a);
            // Several heads may share an address, so just the pair of this head is erased. The
            // erase invalidates the iterator, hence the break; one pair is all there is, because
            // addresses are entered without duplicates.
            for (auto k = r.first; k != r.second; ++k)
                if (k->second == h) {
                    nh_db->rec_index.erase(k);
                    break;
                }
        }
        nh_db->rec_heads.erase(it);
    }
    if (gone || !h->nexthop_list.count || !h->routes || !h->routes->pl)
        return;
    // The recursive paths of the heads below count too, down to the
    // recursion limit: a route that comes for the next hop of a route
    // below, which has no entries of its own, changes this head's next
    // hops.
    std::vector<std::array<uint8_t, 16>> addrs;
    static const uint8_t zero[16] = {};
    // way collects every head reached and never shrinks, unlike the stack in nh_walk, so a head is
    // expanded once and cycles end. level holds the heads to be read in the present round.
    std::vector<const rib_route_head_t *> way{h}, level{h};
    for (int depth = 0; depth < (int)rib_route_recursion_depth() && !level.empty(); depth++) {
        std::vector<const rib_route_head_t *> next;
        for (const rib_route_head_t *x : level) {
            const rib_pathlist_t *pl = x->routes ? x->routes->pl : nullptr;
            for (uint16_t i = 0; pl && i < pl->count; i++) {
                const rib_path_t &p = pl->paths[i];
                // A path with an interface does not recurse, and an all-zero address names no next
                // hop to look up.
                if (p.ifh || !memcmp(p.nh, zero, 16))
                    continue;
                std::array<uint8_t, 16> a;
                memcpy(a.data(), p.nh, 16);
                // Keeps a single index pair for an address and head, which the removal above
                // relies on. The heads below need no second visit either, as the first occurrence
                // led to them.
                if (std::find(addrs.begin(), addrs.end(), a) != addrs.end())
                    continue;
                addrs.push_back(a);
                // Entered even when no route covers the address at present, so that a route coming
                // later for it can still find this head.
                nh_db->rec_index.emplace(a, h);
                const rib_route_head_t *c = nh_db->rib_db ? rib_server_routing_find_route_head(
                                                                nh_db->rib_db, p.nh, rib_db_max_prefix_len(), false, false)
                                                          : nullptr;
                if (c && std::find(way.begin(), way.end(), c) == way.end()) {
                    way.push_back(c);
                    next.push_back(c);
                }
            }
        }
        level = std::move(next);
    }
    // A head without recursive addresses gets no record, so the removal has nothing to do for it
    // next time.
    if (!addrs.empty())
        nh_db->rec_heads.emplace(h, std::move(addrs));
}

// Undoes the linking step by step, and the entry must be linked to exactly this head. The entry
// itself is not freed and stays in its tree.
void rib_server_del_nh_entry_from_route_head(rib_route_head_t *h, rib_db_t *db, rib_server_nh_entry_t *e)
{
    RIB_ASSERT_MSG(e->rthead == h && rib_dtl_is_queued(&e->dep_route_link), "nh entry linked to head");
    rib_dtl_queue_t *q = (e->flags & RIB_NH_FLAG_XTABLE) ? rib_route_head_xtbl_nexthop_list(h) : &h->nexthop_list;
    rib_server_dtl_remove_middle(q, &e->dep_route_link);
    g_head_entries.fetch_sub(1, std::memory_order_relaxed);
    if (!(e->flags & RIB_NH_FLAG_XTABLE)) {
        if (e->flags & RIB_NH_FLAG_WATCH_BACKUP) {
            RIB_ASSERT(h->num_backup_route_nhs > 0);
            // The count is changed by the flag found now, so a watcher has to carry the same flag
            // when it is unlinked as when it was linked.
            h->num_backup_route_nhs--;
            backup_count_line("Decreasing", h);
        }
        if (e->num_local_rts && h->num_local_nexthops)
            h->num_local_nexthops--;
    }
    // Cleared so that the entry can be linked to another head, whose add requires a null head.
    e->rthead = nullptr;
    if (!q->count && (e->flags & RIB_NH_FLAG_XTABLE))
        requeue_head(db, h);
    if (!q->count && !(e->flags & RIB_NH_FLAG_XTABLE) && h->routes) {
        rib_server_pathlist_proute_users_link_move_to_tail(h->routes);
        // The last entry of the table has left the head, so the reason for the raised priority is
        // gone.
        rib_server_nh_route_priority_restore(db, h, h->routes);
    }
    // A head without entries is no longer watched for recursion (it may
    // go without telling next-hop tracking).
    if (!h->nexthop_list.count && db && db->nh_db)
        rib_nh_rec_index_refresh(db->nh_db, h, true);
}

// in_resolved names the tree that holds the entry, and the two must change together: deletion
// picks its tree by it. The link to a route head is not touched here.
void rib_server_nh_event_move_nh_entry(rib_server_nh_db_t *nh_db, rib_server_nh_entry_t *e, bool to_resolved)
{
    if (e->in_resolved == to_resolved)
        return;
    rib_nh_tree_t &from = e->in_resolved ? nh_db->res_nh_db_avl : nh_db->unres_nh_db_avl;
    rib_nh_tree_t &to = to_resolved ? nh_db->res_nh_db_avl : nh_db->unres_nh_db_avl;
    RIB_ASSERT_MSG(from.erase(e) == 1, "nh tree delete");
    // Fails if the target tree already has an entry with the same key, so one key must not be in
    // both trees at once.
    RIB_ASSERT_MSG(to.insert(e).second, "nh tree insert");
    e->in_resolved = to_resolved;
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        pfx_text t(e->reg_prefix, e->reg_prefix_len);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s (%p) nh flags 0x%X moved from %s to %s tree", nhdb_pre(), t.b,
                       (void *)e, e->flags, to_resolved ? "unresolved" : "resolved",
                       to_resolved ? "resolved" : "unresolved");
    }
}

namespace {
// Adds or updates the client's registration; true when an update is due.
bool client_add(rib_server_nh_db_t *nh_db, rib_server_nh_entry_t *e, const rib_nh_db_add_args *a,
                rib_nh_client_t **out)
{
    // A null client stands for the RIB itself and is matched by its fixed id.
    uint16_t id = a->client ? a->client->client_id : RIB_CLIENT_ID_RIB;
    // The wish to be notified again belongs to this one request, so it is not stored with the
    // registration.
    uint32_t cflags = a->reg_flags & RIB_NH_FLAGS_CLIENT & ~RIB_NH_FLAG_NOTIFY_REREG;
    // Points at the link to be filled next. When the loop finds no registration of this client, it
    // is the end of the list, and the new one is appended there.
    rib_nh_client_t **tail = &e->clients;
    for (rib_nh_client_t *r = e->clients; r; r = r->next) {
        uint16_t rid = r->client ? r->client->client_id : RIB_CLIENT_ID_RIB;
        if (rid == id) {
            // The flags are replaced, not merged: what the client does not ask for again is
            // dropped. An update then follows just for an asynchronous request that wants one on
            // re-registration.
            r->flags = cflags;
            *out = r;
            return !a->sync && (a->reg_flags & RIB_NH_FLAG_NOTIFY_REREG);
        }
        tail = &r->next;
    }
    auto *r = new (std::nothrow) rib_nh_client_t{};
    // The caller's pointer stays as it was, null, and that is how the caller recognises the
    // failure; the result false alone also means that no update is due.
    if (!r)
        return false;
    r->origin = a->origin;
    r->queue_state = RIB_NH_QUEUE_NONE;
    r->tableid = e->tableid;
    r->entry = e;
    r->client = a->client;
    r->create_time = rib_get_timestamp();
    r->flags = cflags;
    rib_dtl_set_kind(&r->update_link, RIB_DTL_NH_CLIENT);
    *tail = r;
    if (a->client) {
        // The client's statistics are shared beyond this table, so they are changed under the
        // client's own mutex.
        rib_pthread_mutex_lock(a->client->mutex, "rib_nh_notify_client_add");
        rib_stats_nh_registration_update(&nh_db->rib_db->ident, e->tableid, &a->client->stats, &r->stats,
                                         a->sync ? 1 : 0);
        rib_pthread_mutex_unlock(a->client->mutex, "rib_nh_notify_client_add");
    }
    *out = r;
    // A synchronous request gets its answer in the reply, so no update is queued for it.
    return !a->sync;
}

std::atomic<bool> g_fail_next_entry{false};

rib_server_nh_entry_t *entry_new(rib_server_nh_db_t *nh_db, const rib_nh_db_add_args *a)
{
    // The exchange reads and clears the mark in one step, so exactly one allocation fails for each
    // time it is set.
    if (g_fail_next_entry.exchange(false))
        return nullptr;
    auto *e = static_cast<rib_server_nh_entry_t *>(calloc(1, sizeof(rib_server_nh_entry_t)));
    if (!e)
        return nullptr;
    e->tableid = nh_db->rib_db->tableid;
    memcpy(e->reg_prefix, a->addr, 16);
    e->reg_prefix_len = (uint16_t)a->plen;
    e->flags = a->reg_flags & RIB_NH_FLAGS_ENTRY;
    // Zeroed memory is not the unresolved state: distance, metric and protocol have other
    // defaults, which this sets.
    rib_server_nh_entry_clear_resolution(e);
    rib_server_dtl_queue_init(&e->dep.dep_paths);
    rib_dtl_set_kind(&e->dep_route_link, RIB_DTL_NH_ROUTE);
    // Not on the damping heap. Zero would be a valid position there, and rib_nh_notify_db_delete
    // tests for 0 or above.
    e->heap_index = -1;
    return e;
}
}  // namespace

void rib_nh_entry_fail_next_alloc() { g_fail_next_entry = true; }

// Finds or creates the entry, adds the registration, stores the resolution, links a depending path
// and the route head, and queues the update last. A given entry in entry_io is used without a
// search, and the entry used is returned there. A null route head means that the next hop is not
// resolved.
zumet rib_nh_notify_db_add(rib_server_nh_db_t *nh_db, const rib_nh_db_add_args *a, rib_server_nh_entry_t **entry_io)
{
    rib_db_t *db = nh_db->rib_db;
    bool debug = rib_debug_on(RIB_DEBUG_NEXTHOP);
    pfx_text t(a->addr, a->plen);
    if (debug) {
        if (a->rthead) {
            pfx_text h(a->rthead->prefix, a->rthead->prefix_length);
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s resolved by %s (%p)", nhdb_pre(), t.b, h.b, (void *)a->rthead);
        } else {
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s from %s is NOT resolved", nhdb_pre(), t.b,
                           a->client ? a->client->proc_name : "rib");
        }
    }
    uint32_t key = a->reg_flags & RIB_NH_FLAGS_ENTRY;
    // The outcome of the caller's lookup selects the tree; in_resolved is set to match when an
    // entry is created.
    rib_nh_tree_t &target = a->rthead ? nh_db->res_nh_db_avl : nh_db->unres_nh_db_avl;
    rib_server_nh_entry_t *e = entry_io ? *entry_io : nullptr;
    if (!e)
        e = rib_nh_tree_find(target, a->addr, a->plen, key);
    if (!e && a->rthead && (e = rib_nh_tree_find(nh_db->unres_nh_db_avl, a->addr, a->plen, key)) != nullptr) {
        if (debug)
            rib_debug_line(RIB_DEBUG_NEXTHOP,
                           "%s Found existing Nh %s/%d (%p) nh flags %x"
                           " in unresolved tree. Moving nexthop to resolved tree",
                           nhdb_pre(), addr_part(t).b, (int)a->plen, (void *)e, e->flags);
        // The entry is still filed as unresolved although a covering route is now known, so it is
        // evaluated anew before the registration joins it.
        rib_server_nh_event_damp_and_notify(db, e);
    }
    // The entry may have moved on its re-evaluation: the lookup decides.
    if (!e && !a->rthead)
        e = rib_nh_tree_find(nh_db->res_nh_db_avl, a->addr, a->plen, key);
    bool created = false;
    rib_nh_client_t *reg = nullptr;
    bool want_update;
    if (!e) {
        e = entry_new(nh_db, a);
        if (!e)
            return RIB_ERR_NH_NOMEM;
        // The registration comes before the tree insert, so on failure the entry is known to
        // nobody and can simply be freed.
        want_update = client_add(nh_db, e, a, &reg);
        if (!reg) {
            free(e);
            return RIB_ERR_NH_NOMEM;
        }
        e->in_resolved = a->rthead != nullptr;
        RIB_ASSERT_MSG(target.insert(e).second, "nh tree insert");
        created = true;
        if (debug)
            rib_debug_line(RIB_DEBUG_NEXTHOP,
                           "%s Nh %s (%p) nh flags %x is NEW,created node and adding client %s client flags %x", nhdb_pre(),
                           t.b, (void *)e, e->flags, a->client ? a->client->proc_name : "rib", reg->flags);
    } else {
        if (debug)
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s (%p) nh flags %x alreadyexists, adding client %s client flag %x",
                           nhdb_pre(), t.b, (void *)e, e->flags, a->client ? a->client->proc_name : "rib",
                           a->reg_flags & RIB_NH_FLAGS_CLIENT);
        // An entry held by the RIB alone is expected to store no paths. Stale ones are dropped
        // before a client joins, so the resolution is copied afresh below.
        if (rib_nh_entry_only_rib(e) && e->dest_paths) {
            RIB_ERRMSG(err_nh_attribute, "RIB-only NH entry has paths !");
            rib_server_nh_entry_unresolve(db, e);
        }
        want_update = client_add(nh_db, e, a, &reg);
        if (!reg)
            return RIB_ERR_NH_NOMEM;
    }
    // A resolution already stored is not overwritten. Later changes of the route reach the entry
    // by other ways than a registration.
    if (a->rthead && a->copy_resolution && !e->dest_paths) {
        if (e->flags & RIB_NH_FLAG_WATCH_BACKUP) {
            // A watcher's resolution is the head's first backup route.
            if (rib_server_nh_event_compute_brnh_notification(db, e, a->rthead) == RIB_NH_EVENT_TYPE_NO_CHANGE &&
                debug)
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nh %s/%d (%p) nh flags %x- no change to nh", nhdb_pre(),
                               addr_part(t).b, (int)a->plen, (void *)e, e->flags);
        } else if (a->res) {
            rib_server_nh_entry_store_resolution(db, e, a->res);
            // Mapped after the store, when the entry has its destination paths. The version goes
            // up because the entry's contents have changed.
            rib_nhid_map_nh_entry(db, e, 2);
            e->version++;
        }
    }
    if (a->path) {
        rib_path_inst_dep_nexthop_link_insert(&e->dep, a->path);
        // The head counts the entry once, with its first path: three paths on one entry raise
        // num_local_nexthops by 1. A new entry has no head yet and is counted when it is linked
        // below, where num_local_rts is no longer 0, so it is not counted twice.
        if (e->num_local_rts++ == 0 && e->rthead)
            e->rthead->num_local_nexthops++;
    }
    // An existing entry keeps the head link it has; linking it a second time would break the rule
    // that an entry is on one head at most.
    if (created && a->rthead)
        rib_server_add_nh_entry_to_route_head(a->rthead, db, e);
    // Queued after resolution and head link are in place, so the update describes a complete
    // entry.
    if (want_update && a->client)
        rib_nh_enqueue_nh_client_and_notify(db, a->client, reg, 1, 1);
    if (a->sync)
        reg->read_time = rib_get_timestamp();
    if (entry_io)
        *entry_io = e;
    return 0;
}

// Returns 1 when the entry itself was freed, and the caller must not touch it after that; 0 means
// it still exists. removed_out tells whether the client had a registration, and it can be true
// while the registration stays because other paths still need it.
int rib_nh_notify_db_delete(rib_server_nh_db_t *nh_db, rib_path_t *path, rib_server_nh_entry_t *e,
                            uint16_t client_id, bool *removed_out)
{
    rib_nh_client_t **pp = &e->clients;
    rib_nh_client_t *reg = nullptr;
    // Walks by the address of the link, so that the registration found can be cut out without
    // knowing the one before it.
    for (; *pp; pp = &(*pp)->next) {
        uint16_t rid = (*pp)->client ? (*pp)->client->client_id : RIB_CLIENT_ID_RIB;
        if (rid == client_id) {
            reg = *pp;
            break;
        }
    }
    if (removed_out)
        *removed_out = reg != nullptr;
    // A path that is not on this entry has nothing to give back here.
    if (path && (!rib_dtl_is_queued(&path->dep_link) || path->nh_entry != &e->dep)) {
        if (removed_out)
            *removed_out = false;
        return 0;
    }
    if (!reg) {
        // No registration holds the path: it still leaves the entry, whose
        // list is about to go.
        if (path) {
            // The counters follow the path even here, and the entry stays in place since no
            // registration was taken from it.
            rib_path_inst_dep_nexthop_link_remove(&e->dep, path);
            if (e->num_local_rts > 0 && --e->num_local_rts == 0 && e->rthead && e->rthead->num_local_nexthops)
                e->rthead->num_local_nexthops--;
        }
        return 0;
    }
    if (path) {
        rib_path_inst_dep_nexthop_link_remove(&e->dep, path);
        RIB_ASSERT(e->num_local_rts > 0);
        // The head loses this entry from its count when the last path goes, the reverse of the
        // first path's addition.
        if (--e->num_local_rts == 0 && e->rthead && e->rthead->num_local_nexthops)
            e->rthead->num_local_nexthops--;
        // The registration is shared by all paths that depend on the entry. With three paths, the
        // first two deletes end here and the third goes on to remove the registration.
        if (e->dep.dep_paths.count)
            return 0;
    }
    *pp = reg->next;
    if (rib_client_t *c = reg->client) {
        // The update link sits in one of the client's queues, which the client's mutex guards. It
        // has to leave the queue before the registration is deleted, or the queue would keep a
        // freed element.
        rib_pthread_mutex_lock(c->mutex, "rib_nh_notify_db_delete");
        if (reg->queue_state == RIB_NH_QUEUE_CRITICAL)
            rib_server_dtl_remove_middle(&c->nh_update_critical_queue, &reg->update_link);
        else if (reg->queue_state == RIB_NH_QUEUE_NONCRITICAL)
            rib_server_dtl_remove_middle(&c->nh_update_noncritical_queue, &reg->update_link);
        rib_stats_nh_unregister_update(&reg->stats);
        rib_pthread_mutex_unlock(c->mutex, "rib_nh_notify_db_delete");
    }
    delete reg;
    if (e->clients) {
        // The RIB's own registration needs no stored paths, so the resolution is dropped when the
        // last client leaves.
        if (rib_nh_entry_only_rib(e))
            rib_server_nh_entry_unresolve(nh_db->rib_db, e);
        return 0;
    }
    if (rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        pfx_text t(e->reg_prefix, e->reg_prefix_len);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Deleting nh %s (%p) nh_flags 0x%x from %s tree", nhdb_pre(), t.b, (void *)e,
                       e->flags, e->in_resolved ? "resolved" : "unresolved");
    }
    rib_nh_tree_t &tree = e->in_resolved ? nh_db->res_nh_db_avl : nh_db->unres_nh_db_avl;
    // Erased while the key fields are intact, since the tree finds the entry by them.
    RIB_ASSERT_MSG(tree.erase(e) == 1, "nh tree delete");
    // Unlinking still reads the entry's flags and path count to adjust the head, so it comes
    // before the entry is cleared and freed.
    if (e->rthead)
        rib_server_del_nh_entry_from_route_head(e->rthead, nh_db->rib_db, e);
    RIB_ASSERT_MSG(e->dep.dep_paths.count == 0, "nh entry without dependent paths");
    // An entry still waiting in the damping heap would leave a dangling pointer there.
    if (e->heap_index >= 0)
        rib_nh_damp_heap_remove_elem(nh_db, e);
    if (!(e->flags & RIB_NH_FLAG_WATCH_BACKUP))
        rib_nhid_unmap_nh_entry(nh_db->rib_db, e, 3);
    rib_server_nh_entry_clear_resolution(e);
    // Matches the calloc in entry_new. The resolution was cleared just before, because it owns
    // separate buffers that this call does not reach.
    free(e);
    return 1;
}

// Finds the entry and hands over to rib_nh_notify_db_delete, with the same results. A path linked
// to an entry decides by that link, and address, length and flags are then not used. The cast from
// the link's target to the entry needs dep to be the entry's first member.
int rib_nh_notify_db_delete_by_addr(rib_server_nh_db_t *nh_db, rib_path_t *path, const uint8_t *addr, uint32_t plen,
                                    uint32_t flags, uint16_t client_id, bool *removed_out)
{
    uint32_t key = flags & RIB_NH_FLAGS_ENTRY;
    // A linked path names its entry itself.
    rib_server_nh_entry_t *e = path && rib_dtl_is_queued(&path->dep_link) && path->nh_entry
                                   ? reinterpret_cast<rib_server_nh_entry_t *>(path->nh_entry)
                                   : rib_nh_tree_find(nh_db->res_nh_db_avl, addr, plen, key);
    if (!e)
        e = rib_nh_tree_find(nh_db->unres_nh_db_avl, addr, plen, key);
    // Neither tree has the key: nothing is removed, and that is not an error.
    if (!e) {
        if (removed_out)
            *removed_out = false;
        return 0;
    }
    return rib_nh_notify_db_delete(nh_db, path, e, client_id, removed_out);
}

// Adding a client twice keeps one record and still succeeds; the mark for new clients is set just
// when a record was really added.
zumet rib_server_nh_db_converge_client_add(rib_server_nh_db_t *nh_db, rib_client_t *c)
{
    for (const rib_nh_converge_client_t &n : nh_db->converge_clients)
        if (n.client == c)
            return 0;
    nh_db->converge_clients.push_back(rib_nh_converge_client_t{c, 0});
    nh_db->new_converge_clients = 1;
    return 0;
}

zumet rib_server_nh_db_converge_client_remove(rib_server_nh_db_t *nh_db, rib_client_t *c)
{
    for (auto it = nh_db->converge_clients.begin(); it != nh_db->converge_clients.end(); ++it)
        if (it->client == c) {
            // The erase invalidates the iterator, so the function returns at once; the add allows
            // one record for a client, so there is no second to look for.
            nh_db->converge_clients.erase(it);
            return 0;
        }
    // Unlike a repeated add, removing a client that is not in the list is reported to the caller.
    return RIB_ERR_NH_NOT_REGISTERED;
}

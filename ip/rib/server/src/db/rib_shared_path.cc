// Shared path values of a table: save, reference counts, the deferred
// deletion sweep and the show walk.
#include "rib_shared_path.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_msgcat.h"

namespace {
// Keeps one counted copy of each distinct next-hop value of a table, in a tree ordered by the
// value's own fields. A save takes a candidate from the pool, looks for an equal value and either
// links the candidate or gives it back. Dropping the last reference only queues the value in a
// second tree; the sweep then frees the queued values that are still unreferenced, so a save in
// between can take one up again. The counters move along with these steps, and trees, pool and
// counters belong to one table.
std::atomic<bool> g_shared_pool_fail{false};
// Every table has its own pool and most hold few distinct next hops: small
// blocks keep an idle VRF table from holding megabytes.
constexpr uint32_t k_shared_per_chunk = 1024;

// A queue entry separate from the value, because the value's own node stays in the main tree until
// the sweep. The node comes first so that a node pointer can be cast back to the entry.
struct shared_del_node {
    avl_node_type node;
    rib_path_shared_t *value;
};

// The cast holds only while node is the first member of rib_path_shared_t. Null stays null, which
// the search in rib_path_shared_ref relies on.
rib_path_shared_t *shared_of(avl_node_type *n) { return reinterpret_cast<rib_path_shared_t *>(n); }

template <typename T> avl_compare_t shared_cmp_u(T a, T b)
{
    return a < b ? AVL_LESS : a > b ? AVL_GREATER : AVL_EQUAL;
}

avl_compare_t shared_cmp_addr(const rib_ip_addr_t &a, const rib_ip_addr_t &b)
{
    if (a.afi != b.afi)
        return shared_cmp_u(a.afi, b.afi);
    // Only the bytes of the family count, 4 for IPv4, so whatever follows them in addr cannot make
    // two equal addresses differ.
    int c = memcmp(a.addr, b.addr, a.afi == 1 ? 4 : 16);
    return c < 0 ? AVL_LESS : c > 0 ? AVL_GREATER : AVL_EQUAL;
}

avl_compare_t shared_del_compare(const avl_node_type *a, const avl_node_type *b)
{
    auto *x = reinterpret_cast<const shared_del_node *>(a);
    auto *y = reinterpret_cast<const shared_del_node *>(b);
    // Ordered by where the value lies in memory, not by its contents, so a second entry for the
    // same value compares equal and its insert fails.
    return shared_cmp_u((uintptr_t)x->value, (uintptr_t)y->value);
}

void shared_avg(rib_path_shared_db_stats &s)
{
    // Whole-number average, rounded down: 7 references over 2 values give 3. An empty table gives
    // 0 instead of a division by zero.
    s.avg_path_shares = s.num_current_shared_paths ? s.sum_of_all_refcounts / s.num_current_shared_paths : 0;
}

// The result is the caller's own buffer, so two addresses in one debug line need two buffers.
const char *shared_addr_str(const rib_ip_addr_t &a, char *buf, size_t n)
{
    if (!inet_ntop(a.afi == 1 ? AF_INET : AF_INET6, a.addr, buf, (socklen_t)n))
        snprintf(buf, n, "?");
    return buf;
}

void shared_debug(rib_db_t *db, const char *action, const rib_path_shared_t *v)
{
    if (!rib_debug_on(RIB_DEBUG_PATHSHARE))
        return;
    rib_debug_table_names t{db->ident.vrf_name, db->ident.table_name, db->ident.afi, db->ident.safi};
    char a[64], s[64], ifn[16];
    snprintf(ifn, sizeof ifn, "0x%x", v->ifh);
    rib_debug_line(RIB_DEBUG_PATHSHARE,
                   "%s %s shared path %s, infosource %s, interface %s, metric %u, recursion_len %u, tableid 0x%x, "
                   "ospf_area_id %u, refcount %u",
                   rib_debug_pre(RIB_DEBUG_PATHSHARE, &t), action, shared_addr_str(v->address, a, sizeof a),
                   shared_addr_str(v->infosource, s, sizeof s), ifn, v->metric, (unsigned)v->recursion_len,
                   v->tableid, v->ospf_area_id, (unsigned)v->refcount);
}
}  // namespace

// Decides when two values are one. refcount is left out, so a candidate with no references still
// finds its held twin. The compared fields must not change while a value is in the tree, or
// searches would miss it.
avl_compare_t rib_path_shared_compare_func(const avl_node_type *an, const avl_node_type *bn)
{
    if (an == bn)
        return AVL_EQUAL;
    auto *a = reinterpret_cast<const rib_path_shared_t *>(an);
    auto *b = reinterpret_cast<const rib_path_shared_t *>(bn);
    avl_compare_t c;
    // The first field that differs ends the chain, which works because AVL_EQUAL is zero and the
    // other results are not.
    if ((c = shared_cmp_u(a->tableid, b->tableid)) || (c = shared_cmp_u(a->ifh, b->ifh)) ||
        (c = shared_cmp_addr(a->address, b->address)) || (c = shared_cmp_u(a->metric, b->metric)) ||
        (c = shared_cmp_u((uint32_t)a->recursion_len, (uint32_t)b->recursion_len)) ||
        (c = shared_cmp_u(a->load_metric, b->load_metric)) || (c = shared_cmp_u(a->ospf_area_id, b->ospf_area_id)) ||
        (c = shared_cmp_u((uintptr_t)a->nhid_handle, (uintptr_t)b->nhid_handle)))
        return c;
    return shared_cmp_addr(a->infosource, b->infosource);
}

int rib_server_path_shared_db_init(rib_db_t *db)
{
    rib_path_shared_db_t *s = &db->shared_path_db;
    memset(s, 0, sizeof *s);
    s->db = db;
    avl_tree_init(&s->avl_tree, rib_path_shared_compare_func);
    avl_tree_init(&s->del_tree, shared_del_compare);
    // The exchange reads and clears the test flag in one step, so one init fails and the next
    // makes a real pool.
    s->pool = g_shared_pool_fail.exchange(false)
                  ? nullptr
                  : chunk_create("shared paths", sizeof(rib_path_shared_t),
                                 chunk_compute_max(k_shared_per_chunk, 0, sizeof(rib_path_shared_t), 8209), 0, 0,
                                 nullptr);
    if (!s->pool) {
        rib_debug_line(RIB_DEBUG_ERRORS, "%s ERR: %s failed with rc %d(%s)", rib_debug_pre(RIB_DEBUG_ERRORS, nullptr),
                       "rib_server_path_shared_db_init", 12, "Cannot allocate memory");
        // Trees and counters were emptied above, so the checks in the teardown hold, and it
        // accepts the null pool.
        rib_server_path_shared_db_delete(db);
        return 12;
    }
    return 0;
}

// Needs a swept table: a value whose count fell to 0 is still counted as current until the sweep
// frees it.
void rib_server_path_shared_db_delete(rib_db_t *db)
{
    rib_path_shared_db_t *s = &db->shared_path_db;
    RIB_ASSERT_MSG(s->stats.num_current_shared_paths == 0, "num_current_shared_paths == 0");
    RIB_ASSERT_MSG(s->avl_tree.count == 0 && s->del_tree.count == 0, "avl_tree and del_tree empty");
    if (s->pool)
        chunk_destroy(s->pool);
    s->pool = nullptr;
    memset(&s->stats, 0, sizeof s->stats);
    s->mem_count = 0;
}

bool rib_server_path_shared_db_can_be_deleted(const rib_path_shared_db_t *s)
{
    return s->avl_tree.count == 0 && s->del_tree.count == 0;
}

// With one value held by 2 paths, saving an equal key lifts the current count from 1 to 2 and the
// high-water mark to at least 2, raises the value's refcount to 3, then frees the candidate and
// brings the current count back to 1. The caller gives its reference back through
// rib_path_shared_deref.
rib_path_shared_t *rib_path_shared_ref(rib_db_t *db, const rib_path_shared_t *key, int *existed)
{
    rib_path_shared_db_t *s = &db->shared_path_db;
    rib_path_shared_db_stats &st = s->stats;
    // Allocate first and count at once: the value is dropped again on a hit.
    auto *nv = static_cast<rib_path_shared_t *>(chunk_malloc(s->pool));
    if (!nv)
        RIB_NOMEM();
    st.num_current_shared_paths++;
    st.num_total_shared_path_create++;
    if (st.max_paths_in_db < st.num_current_shared_paths)
        st.max_paths_in_db = st.num_current_shared_paths;
    s->mem_count++;
    shared_avg(st);
    *existed = 0;
    *nv = *key;
    // The copy brought the key's tree links and count along; both are reset so that the candidate
    // starts unlinked and unreferenced.
    nv->node = avl_node_type{};
    nv->refcount = 0;
    st.num_path_save_ops++;
    // This also finds a value with count 0 that waits in del_tree; the new reference makes the
    // sweep pass it over.
    rib_path_shared_t *v = shared_of(avl_search(&s->avl_tree, &nv->node));
    if (v) {
        st.num_shared_path_search_hit++;
    } else {
        st.num_shared_path_search_miss++;
        RIB_ASSERT_MSG(avl_insert(&s->avl_tree, &nv->node), "avl_insert shared path");
        v = nv;
        shared_debug(db, "Created", v);
    }
    // refcount has 24 bits, so one step past 0xFFFFFF would wrap to 0 and a value in use would
    // look free.
    RIB_ASSERT_MSG(v->refcount < 0xFFFFFFu, "path_shr->refcount overflow");
    v->refcount++;
    st.num_shr_refcnt_incr++;
    if (st.max_share_refcnt < v->refcount)
        st.max_share_refcnt = v->refcount;
    st.sum_of_all_refcounts++;
    shared_avg(st);
    shared_debug(db, "Incremented refcount of", v);
    if (v != nv) {
        rib_path_shared_free(s, nv);
        *existed = 1;
    }
    return v;
}

void rib_path_shared_count_held_saves(rib_db_t *db, uint32_t n, uint32_t top)
{
    rib_path_shared_db_stats &st = db->shared_path_db.stats;
    // Each value counted, found equal to the held one, referenced, freed,
    // then the reference dropped: only the totals and the high-water marks
    // move, and the marks only by the highest count.
    st.num_total_shared_path_create += n;
    // During each save the candidate stands beside the held values, hence one more than the
    // current count. The reference mark below works alike: a top of 2 makes it at least 3.
    if (st.max_paths_in_db < st.num_current_shared_paths + 1)
        st.max_paths_in_db = st.num_current_shared_paths + 1;
    st.num_path_save_ops += n;
    st.num_shared_path_search_hit += n;
    st.num_shr_refcnt_incr += n;
    const uint32_t held = top + 1u;
    if (st.max_share_refcnt < held)
        st.max_share_refcnt = held;
    st.num_total_shared_path_delete += n;
    st.num_shr_refcnt_decr += n;
}

void rib_path_shared_count_held_save(rib_db_t *db, rib_path_shared_t *v)
{
    RIB_ASSERT(v);
    RIB_ASSERT_MSG(v->refcount > 0, "path_shr->refcount > 0");
    rib_path_shared_count_held_saves(db, 1, (uint32_t)v->refcount);  // a live value's count is never negative
    if (rib_debug_on(RIB_DEBUG_PATHSHARE)) {
        // Raised and lowered only so that the two debug lines show what a real save and drop
        // would: 3, then 2, for a value held twice.
        v->refcount++;
        shared_debug(db, "Incremented refcount of", v);
        v->refcount--;
        shared_debug(db, "Decremented refcount of", v);
    }
}

void rib_path_shared_deref(rib_path_shared_db_t *s, rib_path_shared_t *v)
{
    RIB_ASSERT(s && v);
    RIB_ASSERT_MSG(v->refcount > 0, "path_shr->refcount > 0");
    RIB_ASSERT_MSG(s->stats.sum_of_all_refcounts > 0, "sum_of_all_refcounts > 0");
    v->refcount--;
    s->stats.num_shr_refcnt_decr++;
    s->stats.sum_of_all_refcounts--;
    shared_avg(s->stats);
    shared_debug(s->db, "Decremented refcount of", v);
    if (v->refcount)
        return;
    auto *d = static_cast<shared_del_node *>(calloc(1, sizeof(shared_del_node)));
    if (!d)
        RIB_NOMEM();
    d->value = v;
    // A value that was dropped to 0, saved and dropped again before a sweep is queued already; the
    // insert fails and the spare entry goes.
    if (!avl_insert(&s->del_tree, &d->node))
        free(d);
}

// Expects a value that is in no tree: a candidate that was never linked, or one the sweep has just
// unlinked.
void rib_path_shared_free(rib_path_shared_db_t *s, rib_path_shared_t *v)
{
    if (!v)
        return;
    memset(v, 0xA5, sizeof *v);
    s->stats.num_current_shared_paths--;
    s->stats.num_total_shared_path_delete++;
    if (s->mem_count)
        s->mem_count--;
    shared_avg(s->stats);
    RIB_ASSERT_MSG(chunk_free(s->pool, v), "chunk_free shared path");
}

void rib_path_shared_db_sweep_del_list(rib_db_t *db)
{
    rib_path_shared_db_t *s = &db->shared_path_db;
    while (avl_node_type *n = avl_first(&s->del_tree)) {
        avl_delete(&s->del_tree, n);
        auto *d = reinterpret_cast<shared_del_node *>(n);
        rib_path_shared_t *v = d->value;
        // A count above 0 means a save took the value back after it was queued. Only the entry is
        // dropped then, and the next fall to 0 queues the value anew.
        if (v->refcount == 0) {
            RIB_ASSERT_MSG(avl_search(&s->avl_tree, &v->node) == &v->node, "avl_delete shared path");
            // Must come before the free, since the tree node lies inside the value.
            avl_delete(&s->avl_tree, &v->node);
            shared_debug(db, "Deleted", v);
            rib_path_shared_free(s, v);
        }
        free(d);
    }
}

void rib_path_shared_fail_next_init() { g_shared_pool_fail = true; }

void rib_path_shared_count_mutable(rib_db_t *db, int created, int cloned)
{
    rib_path_shared_db_stats &st = db->shared_path_db.stats;
    if (created > 0) {
        st.num_mutable_paths += (uint32_t)created;
        st.num_total_mutable_alloc += (uint32_t)created;
    } else if (created < 0) {
        uint32_t n = (uint32_t)-created;
        // Stops at 0 rather than wrapping: 3 live paths and a created of -5 leave 0, while the
        // cleanup total still grows by 5.
        st.num_mutable_paths = st.num_mutable_paths > n ? st.num_mutable_paths - n : 0;
        st.num_total_mutable_cleanup += n;
    }
    st.num_path_clone_ops += (uint32_t)cloned;
}

// An index is a value's position in tree order, counted before the filter, so a caller can go on
// from the last index plus one. With 5 values, first_index 2, max_count 2 and no filter, entries 2
// and 3 come back and more is 1. Positions shift when values come or go between calls.
rib_path_shared_entry *rib_path_shared_db_lookup(uint32_t tableid, uint32_t first_index, uint32_t max_count,
                                                 int filter, uint32_t afi, const uint8_t *addr, uint32_t *count,
                                                 int *more)
{
    *count = 0;
    *more = 0;
    rib_db_t *db = nullptr;
    if (rib_db_lookup(tableid, &db, 0, __func__) != 0)
        return nullptr;
    if (max_count == 0) {
        rib_db_release(db, __func__);
        return nullptr;
    }
    auto *out = static_cast<rib_path_shared_entry *>(calloc(max_count, sizeof(rib_path_shared_entry)));
    if (!out) {
        rib_db_release(db, __func__);
        return nullptr;
    }
    rib_ip_addr_t want{};
    if (filter)
        rib_ip_addr_set(&want, afi, addr);
    uint32_t index = 0;
    for (avl_node_type *n = avl_first(&db->shared_path_db.avl_tree); n; n = avl_next(n), index++) {
        if (index < first_index)
            continue;
        rib_path_shared_t *v = shared_of(n);
        if (filter && shared_cmp_addr(v->address, want) != AVL_EQUAL)
            continue;
        out[(*count)++] = {index, v};
        // When the array is full, more tells that another value follows in the tree, not that it
        // would pass the filter.
        if (*count == max_count) {
            *more = avl_next(n) != nullptr;
            break;
        }
    }
    rib_db_release(db, __func__);
    return out;
}

void rib_ip_addr_set(rib_ip_addr_t *out, uint32_t afi, const uint8_t *addr)
{
    *out = rib_ip_addr_t{};
    // Each code other than 1 becomes 2, so IPv6 addresses given with different codes still compare
    // equal. A null addr leaves the bytes zero.
    out->afi = afi == 1 ? 1 : 2;
    if (addr)
        memcpy(out->addr, addr, out->afi == 1 ? 4 : 16);
}

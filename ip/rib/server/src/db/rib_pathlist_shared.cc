// Shared path lists: the table's database, mutable lists, users and counters.
#include "rib_pathlist_shared.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_path_build.h"
#include "rib_route.h"
#include "rib_route_proto_path.h"
#include "rib_shared_path.h"
#include "rib_vpn_attr.h"

// Stores the path lists of one table by value, so that routes with equal paths point at one
// immutable record. Control runs in a cycle: a route's list is cloned into a mutable copy, paths
// are inserted or removed there, and the save compares the result with the tree, binds the route
// to an equal list or builds a new one, and queues the mutable copy for freeing. The users queue
// of a shared list decides when it leaves the tree, and the sweep at the end frees what was
// queued. The statistics sit beside these steps, and some of them depend on the order in which
// lists, users and nodes are changed.
#define RIB_DTL_PROUTES_USING_PATHLIST 27
#define RIB_PATHLIST_MAX_PATHS 1024

namespace {
// Each access to the table's database goes through the assertion here, except in functions that
// must tolerate a table without one, such as the sweep, which test the pointer first.
rib_pathlist_shared_db_t *pl_db(rib_db_t *db)
{
    RIB_ASSERT_MSG(db && db->pathlist_db, "pathlist_db");
    return db->pathlist_db;
}

// Size comes from the capacity, not the count. For a shared list the two are equal, so the bytes
// added when it enters the tree are the bytes taken off when it leaves.
size_t pl_bytes(const rib_pathlist_t *pl) { return sizeof(rib_pathlist_t) + pl->cap * sizeof(rib_path_t); }

// Steps back from the link embedded in a route to the route itself. The link must be a
// proute_users_link, so callers that walk a queue check the link's kind first.
rib_route_proto_t *route_of_link(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_route_proto_t *>(reinterpret_cast<char *>(l) -
                                                 offsetof(rib_route_proto_t, proute_users_link));
}

// Compares instead of subtracting: a 64-bit difference cut down to int can lose its sign or become
// 0, for example for 0 and 1ull << 32.
int plshared_cmp_u(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

void pl_debug(rib_db_t *db, const char *action, const rib_pathlist_t *pl)
{
    if (!rib_debug_on(RIB_DEBUG_PATHSHARE))
        return;
    rib_debug_table_names t{db->ident.vrf_name, db->ident.table_name, db->ident.afi, db->ident.safi};
    rib_debug_line(RIB_DEBUG_PATHSHARE, "%s shared pathlist %s, length %d, refcount %u",
                   rib_debug_pre(RIB_DEBUG_PATHSHARE, &t), action, (int)pl->count, pl->users_q.count);
}

// Returns the node for this list size and creates it, zeroed, on first use. Nodes are not erased,
// and std::map does not move them, so the cached pointer and a caller's pointer stay valid while
// other sizes are added.
rib_pathlist_stats_node *stats_node_get(rib_pathlist_shared_db_t *pdb, uint16_t size)
{
    if (pdb->stats_last && pdb->stats_last->size == size)
        return pdb->stats_last;
    auto it = pdb->stats_avl_tree.find(size);
    if (it == pdb->stats_avl_tree.end()) {
        rib_pathlist_stats_node n{};
        n.size = size;
        try {
            it = pdb->stats_avl_tree.emplace(size, n).first;
        } catch (const std::bad_alloc &) {
            rib_log_mem_alloc_failure("RIB PLSDB STAT NODE", sizeof n);
        }
    }
    return pdb->stats_last = &it->second;
}

// Frees what each path holds but not the list record. The count goes to 0 so that no later step
// takes the freed slots for live paths.
void pl_free_mutable_paths(rib_db_t *db, rib_pathlist_t *pl)
{
    for (uint16_t i = 0; i < pl->count; i++)
        rib_path_mutable_free(db, &pl->paths[i]);
    pl->count = 0;
}

// A shared list that lost its last user leaves the tree and the counts.
void pl_shared_uncount(rib_db_t *db, rib_pathlist_t *pl)
{
    rib_pathlist_shared_db_t *pdb = pl_db(db);
    // The search compares whole lists by value, so the list's paths must still be intact here. It
    // has to run before the list is destroyed.
    auto it = pdb->tree.find(pl);
    RIB_ASSERT_MSG(it != pdb->tree.end() && *it == pl, "avl_delete shared pathlist");
    pdb->tree.erase(it);
    // The cached list must not outlive its place in the tree, or the next save would compare
    // against, and could bind to, a list that is on its way to being freed.
    if (pdb->last_bound == pl)
        pdb->last_bound = nullptr;
    pl_debug(db, "Deleted", pl);
    // The counts stop at 0 rather than wrap.
    if (pdb->stats.num_immutable_pathlists)
        pdb->stats.num_immutable_pathlists--;
    if (rib_pathlist_stats_node *n = rib_pathlist_stats_find(pdb, pl->count))
        if (n->immutable_count)
            n->immutable_count--;
    if (pdb->mem_count)
        pdb->mem_count--;
    pdb->mem_bytes = pdb->mem_bytes > pl_bytes(pl) ? pdb->mem_bytes - pl_bytes(pl) : 0;
}

// A route's release of the last user: the list waits for the sweep, since
// the route's delete may still read its paths.
void pl_shared_retire(rib_db_t *db, rib_pathlist_t *pl)
{
    // The next-hop database lets go of the paths now, although their memory stays until the sweep.
    for (uint16_t i = 0; i < pl->count; i++)
        rib_path_inst_delete_from_nh_db(db, &pl->paths[i], 1);
    pl_shared_uncount(db, pl);
    pl_db(db)->del_list.push_back(pl);
}

// Expects a list that is already out of the tree and has no users. Each path gives up what it
// holds first, then the header and paths go in one free, since they are one allocation.
void pl_shared_destroy(rib_db_t *db, rib_pathlist_t *pl)
{
    for (uint16_t i = 0; i < pl->count; i++)
        rib_path_immutable_destroy(db, &pl->paths[i]);
    free(pl);
}

// A save that found used, an equal list, counts what building and
// destroying its candidate would have counted on the shared path values.
// marked: a route that takes used, whose marks of the paths holding an
// encapsulation id are set in the same pass over the paths.
void count_candidate_paths(rib_db_t *db, const rib_pathlist_t *used, rib_route_proto_t *marked = nullptr)
{
    // With debug lines on, each path value is counted by its own call, which can print its own
    // line.
    const bool lines = rib_debug_on(RIB_DEBUG_PATHSHARE);
    // Without the lines the counts move as one: a route that takes a
    // shared list pays once for the list, not once for each path.
    uint32_t top = 0;
    for (uint16_t i = 0; i < used->count; i++) {
        const rib_path_t &p = used->paths[i];
        if (marked && (p.inst.priv_flags & RIB_PATH_PRIV_FEID))
            rib_feid_paths_bitmap_set_bit(&marked->feid_paths_bitmap, i);
        rib_path_shared_t *v = p.inst.base_shared_path;
        if (lines) {
            rib_path_shared_count_held_save(db, v);
            continue;
        }
        RIB_ASSERT(v);
        RIB_ASSERT_MSG(v->refcount > 0, "path_shr->refcount > 0");
        // Tracks the highest reference count among the list's values: counts of 3, 7 and 5 end in
        // a single call with 3 paths and a top of 7.
        top = v->refcount > top ? (uint32_t)v->refcount : top;
    }
    if (!lines && used->count)
        rib_path_shared_count_held_saves(db, used->count, top);
}

// The shared list of a saved mutable list: one allocation for the header
// and exactly its paths, each the immutable form of the mutable path at the
// same index.
rib_pathlist_t *pl_shared_build(rib_db_t *db, rib_route_proto_t *r, const rib_pathlist_t *pl)
{
    const size_t bytes = sizeof(rib_pathlist_t) + pl->count * sizeof(rib_path_t);
    auto *sh = static_cast<rib_pathlist_t *>(malloc(bytes));
    if (!sh)
        rib_log_mem_alloc_failure("RIB SHARED PATHLIST", bytes);
    // Only the header is cleared. The path slots are filled one by one by the save below.
    memset(static_cast<void *>(sh), 0, sizeof *sh);
    // Capacity equals the count because a shared list never grows.
    sh->cap = pl->count;
    sh->shared = 1;
    // The flag is carried over because the tree's comparison reads it on the stored list as well
    // as on the candidate.
    sh->cross_table = pl->cross_table;
    rib_server_dtl_queue_init(&sh->users_q);
    for (uint16_t i = 0; i < pl->count; i++) {
        int existed;
        rib_path_save_to_immutable(r, db, const_cast<rib_path_instance_t *>(&pl->paths[i].inst), i, &sh->paths[i],
                                   &existed);
        // The count grows with each finished path, so it covers filled slots only.
        sh->count++;
    }
    RIB_ASSERT_MSG(sh->count == pl->count, "rib_pathlist_instance_size(pl_inst) == path_count");
    // The array never moves: each protected path's record names the
    // immutable path of its backup.
    for (uint16_t i = 0; i < sh->count; i++) {
        rib_path_t &q = sh->paths[i];
        // With paths of ids 1 and 2, where the first has backup_id 2, the first path's record ends
        // up pointing at slot 1 of this same array. Paths without a record or without a backup are
        // left alone.
        if (!q.inst.backup_info || !q.backup_id)
            continue;
        for (uint16_t k = 0; k < sh->count; k++)
            if (k != i && sh->paths[k].path_id == q.backup_id)
                q.inst.backup_info->backup_path = &sh->paths[k].inst;
    }
    return sh;
}

// A save's counters, whether it finds an equal list or not.
rib_pathlist_stats_node *count_save(rib_pathlist_shared_db_t *pdb, uint16_t count)
{
    rib_pathlist_shared_db_counters &st = pdb->stats;
    rib_pathlist_stats_node *node = stats_node_get(pdb, count);
    // The high-water marks are taken as if the candidate list already existed beside the stored
    // ones. With 5 lists in the tree, a save raises the maximum to 6 even if it then finds an
    // equal list and adds none.
    st.num_cumulative_pathlist_creates++;
    node->cumulative_creates++;
    st.num_pathlist_save_ops++;
    uint32_t would_be = st.num_immutable_pathlists + 1;
    if (would_be > st.max_pathlists_in_db)
        st.max_pathlists_in_db = would_be;
    if (node->immutable_count + 1 > node->hw_count)
        node->hw_count = node->immutable_count + 1;
    // The node is handed back so that a save that inserts a list can raise immutable_count without
    // a second search.
    return node;
}

// The route becomes a user of the shared list.
void bind(rib_pathlist_shared_db_t *pdb, rib_route_proto_t *r, rib_pathlist_t *used, bool first)
{
    pdb->last_bound = used;
    r->pl = used;
    r->pl_mutable = 0;
    // The link is reset before it is queued, so nothing remains from the queue of an earlier list.
    r->proute_users_link = rib_dtl_link_t{};
    rib_dtl_set_kind(&r->proute_users_link, RIB_DTL_PROUTES_USING_PATHLIST);
    // The counters step up before the link is inserted, which is why they add 1 to the queue's
    // count themselves.
    rib_pathlist_shared_users_changed(pdb, used, true);
    // Active routes go to the head and others to the tail, so a search for an active user usually
    // ends early.
    if (first)
        rib_server_dtl_insert_head(&used->users_q, &r->proute_users_link);
    else
        rib_server_dtl_insert_tail(&used->users_q, &r->proute_users_link);
}

// wait_pos is the 1-based place in the waiting vector, with 0 for a list that is not queued. The
// slot is nulled instead of erased, because erasing would shift the places the other lists
// remember. With three routes waiting, removing place 2 leaves a null there and the size at 3;
// removing place 3 afterwards shrinks the vector to 2.
void waiting_remove(rib_pathlist_shared_db_t *pdb, rib_pathlist_t *pl)
{
    if (!pl->wait_pos)
        return;
    RIB_ASSERT_MSG(pl->wait_pos <= pdb->waiting.size(), "wait_pos");
    pdb->waiting[pl->wait_pos - 1] = nullptr;
    if (pl->wait_pos == pdb->waiting.size())
        pdb->waiting.pop_back();
    pl->wait_pos = 0;
}

// Gives the route's list only if the route owns it and may change it; a shared list or no list
// yields null.
rib_pathlist_t *route_mutable(const rib_route_proto_t *r)
{
    return r && r->pl_mutable ? r->pl : nullptr;
}

// A shared list names only backups it holds: a protected path whose backup
// left the list (deleted, renumbered, quarantined) is saved unprotected.
// A backup's protecting flag follows its count of protected paths (changed
// in several places) before the list is compared.
void drop_missing_backups(rib_pathlist_t *pl)
{
    // One bit for each path id, in 64-bit words: id 65 is bit 1 of word 1, and id 128 is bit 0 of
    // word 2. The whole list is collected first because a backup may stand after the path it
    // protects.
    uint64_t present[3] = {};  // path ids 0..128
    bool any = false;
    for (uint16_t i = 0; i < pl->count; i++) {
        rib_path_t &p = pl->paths[i];
        if (p.path_id && p.num_protected)
            p.pub_flags |= RIB_PATH_PUB_PROTECTING;
        else
            p.pub_flags &= ~RIB_PATH_PUB_PROTECTING;
        rib_pathid_td id = p.path_id;
        if (id <= RIB_PATHID_MAX_BACKUP)
            present[id / 64] |= 1ull << (id % 64);
        // Notes whether a path names a backup at all; if none does, the second pass is skipped.
        any = any || pl->paths[i].backup_id;
    }
    for (uint16_t i = 0; any && i < pl->count; i++) {
        rib_path_t &q = pl->paths[i];
        rib_pathid_td b = q.backup_id;
        // An id above RIB_PATHID_MAX_BACKUP has no bit in the map and counts as missing; the range
        // test also keeps the word index inside the array.
        if (!b || (b <= RIB_PATHID_MAX_BACKUP && (present[b / 64] >> (b % 64) & 1)))
            continue;
        rib_debug_line(RIB_DEBUG_BKUPPATH, "%s Backup path id %u not in the path list: protection removed",
                       rib_debug_pre(RIB_DEBUG_BKUPPATH, nullptr), (unsigned)b);
        // The id and the flag are cleared together, so the list is compared and stored as plainly
        // unprotected.
        q.backup_id = 0;
        q.pub_flags &= ~RIB_PATH_PUB_PROTECTED;
    }
}
}  // namespace

// Gives a total order over paths, zero meaning that one shared copy can serve for both. The tree
// needs only a consistent order, so the byte order from memcmp is enough and need not be numeric.
int rib_pathlist_path_compare(const rib_path_t *a, const rib_path_t *b)
{
    // The flat next-hop fields hold the shared value and the backup
    // association of both forms.
    int c = memcmp(a, b, offsetof(rib_path_t, attr));
    if (c)
        return c < 0 ? -1 : 1;
    // A path without backup information first.
    if ((c = plshared_cmp_u(a->inst.backup_info != nullptr, b->inst.backup_info != nullptr)))
        return c;
    if ((c = plshared_cmp_u(a->inst.flags, b->inst.flags)))
        return c;
    // Only this bit of the private flags takes part. The mutable mark belongs to the form of the
    // path, and encapsulation ids are recorded per route in a bitmap, so neither may keep a
    // candidate from matching a stored list.
    if ((c = plshared_cmp_u(a->inst.priv_flags & RIB_PATH_PRIV_STAT_NHID, b->inst.priv_flags & RIB_PATH_PRIV_STAT_NHID)))
        return c;
    if ((c = plshared_cmp_u(a->attr_len, b->attr_len)))
        return c;
    // The lengths are equal by now, so the comparison stays within both attributes.
    if (a->attr_len && (c = memcmp(a->attr, b->attr, a->attr_len)))
        return c < 0 ? -1 : 1;
    return rib_vpn_attrib_cont_chain_cmp(a->inst.attr_chain, b->inst.attr_chain);
}

int rib_pathlist_shared_compare_func(const rib_pathlist_shared_t *a, const rib_pathlist_shared_t *b)
{
    if (a == b)
        return 0;
    // The count decides first: a list of 2 paths sorts before one of 3 without a look at the
    // paths. The loop runs only for equal counts, so its index is valid in both lists.
    int c = plshared_cmp_u(a->count, b->count);
    for (uint16_t i = 0; !c && i < a->count; i++)
        c = rib_pathlist_path_compare(&a->paths[i], &b->paths[i]);
    // A list with a next hop in another table is one route's (each route
    // holds its own reference there, marked on its paths): no other list
    // equals it, and equal ones take their places in address order.
    if (!c && (a->cross_table || b->cross_table))
        c = plshared_cmp_u((uintptr_t)a, (uintptr_t)b);
    return c;
}

// Returns 0, or 12 if the allocation fails; in that case the table's pathlist_db is left as it
// was.
int rib_server_pathlist_shared_db_init(rib_db_t *db)
{
    RIB_ASSERT(db);
    auto *pdb = new (std::nothrow) rib_pathlist_shared_db_t();
    if (!pdb)
        return 12;
    pdb->db = db;
    db->pathlist_db = pdb;
    return 0;
}

// Frees the database record alone. The tree and the deletion list hold plain pointers, so the
// lists they name must have been freed by then.
void rib_server_pathlist_shared_db_delete(rib_db_t *db)
{
    RIB_ASSERT(db);
    delete db->pathlist_db;
    db->pathlist_db = nullptr;
}

bool rib_pathlist_shared_db_can_be_deleted(const rib_pathlist_shared_db_t *) { return true; }

rib_pathlist_shared_t *rib_pathlist_shared_get_first(rib_pathlist_shared_db_t *pdb)
{
    return pdb->tree.empty() ? nullptr : *pdb->tree.begin();
}

// Continues from the position of pl's value, not from an iterator, so changes to the tree between
// calls do no harm as long as pl itself can still be read.
rib_pathlist_shared_t *rib_pathlist_shared_get_next(rib_pathlist_shared_db_t *pdb, rib_pathlist_shared_t *pl)
{
    auto it = pdb->tree.upper_bound(pl);
    return it == pdb->tree.end() ? nullptr : *it;
}

uint32_t rib_pathlist_shared_db_count(rib_db_t *db) { return (uint32_t)pl_db(db)->tree.size(); }

int rib_server_pathlist_mutable_alloc(rib_db_t *db, rib_route_proto_t *r, bool no_queue)
{
    rib_pathlist_shared_db_t *pdb = pl_db(db);
    uint16_t cap = 4;
    // Leaves room for a copy of the shared list plus one new path, with a minimum of 4: a list of
    // 6 paths gets 7 slots, a list of 2 gets 4.
    if (r->pl && !r->pl_mutable)
        cap = (uint16_t)(r->pl->count + 1 > 4 ? r->pl->count + 1 : 4);
    rib_pathlist_t *pl = rib_pathlist_try_alloc(cap);
    if (!pl)
        rib_log_mem_alloc_failure("RIB Mutable pathlist", sizeof(rib_pathlist_t) + cap * sizeof(rib_path_t));
    pdb->stats.num_mutable_pathlists++;
    pl->proute = r;
    if (!no_queue) {
        // The vector holds the route, not the list, so the entry stays right when the list is
        // moved by a reallocation. A list without a place here is ignored by the save.
        pdb->waiting.push_back(r);
        pl->wait_pos = (uint32_t)pdb->waiting.size();
    }
    // Overwrites the route's list pointer without releasing the old list. A caller that still
    // needs it, such as the clone, must keep its own copy of the pointer.
    r->pl = pl;
    r->pl_mutable = 1;
    return 0;
}

// Leaves the route and the waiting vector untouched. The sweep relies on this: by then the route
// that owned the list may be bound to a shared one.
void rib_server_pathlist_mutable_destroy(rib_db_t *db, rib_pathlist_mutable_t *pl)
{
    rib_pathlist_shared_db_t *pdb = pl_db(db);
    pl_free_mutable_paths(db, pl);
    free(pl);
    // Saved lists are counted as mutable until the sweep destroys them, not just until their save.
    if (pdb->stats.num_mutable_pathlists)
        pdb->stats.num_mutable_pathlists--;
}

void rib_server_pathlist_mutable_free(rib_db_t *db, rib_route_proto_t *r)
{
    rib_pathlist_t *pl = route_mutable(r);
    if (!pl)
        return;
    // The waiting entry goes first, since the place is stored in the list that is about to be
    // freed.
    waiting_remove(pl_db(db), pl);
    rib_server_pathlist_mutable_destroy(db, pl);
    r->pl = nullptr;
    r->pl_mutable = 0;
}

int rib_server_pathlist_clone_to_mutable(rib_db_t *db, rib_route_proto_t *r, int ctx, const char *)
{
    if (r->pl_mutable) {
        RIB_ASSERT_MSG(!r->pl || r->pl->proute == r, "mutable_pl->proute == proute");
        return 0;
    }
    rib_pathlist_shared_db_t *pdb = pl_db(db);
    // Allocation replaces r->pl, so the shared list is kept here for the copy and the unbind
    // below.
    rib_pathlist_t *old = r->pl;
    rib_server_pathlist_mutable_alloc(db, r, false);
    pdb->stats.num_pathlist_clone_ops++;
    if (!old)
        return 0;
    rib_pathlist_t *pl = r->pl;
    rib_pathlist_shared_users_changed(pdb, old, false);
    // The route leaves the queue before the active users are searched, so it does not count
    // itself.
    if (rib_dtl_is_queued(&r->proute_users_link))
        rib_server_dtl_remove_middle(&old->users_q, &r->proute_users_link);
    // The RIB tracks a list's next hops for its active users only.
    const bool no_active = rib_pathlist_shared_no_active_user(old);
    for (uint16_t i = 0; i < old->count; i++) {
        // The last argument is 0 for contexts 2 and 3, in which the next-hop database mutex is
        // already held, and 1 for the others.
        if (no_active)
            rib_path_inst_delete_from_nh_db(db, &old->paths[i], ctx != 2 && ctx != 3);
        rib_path_clone_to_mutable(r, db, &old->paths[i].inst, &pl->paths[i]);
        // The copy fits without growth, because the allocation sized the new list from the old
        // one's count.
        pl->count++;
    }
    // Every mark the bitmap held is on a mutable path now.
    rib_feid_paths_bitmap_free(&r->feid_paths_bitmap);
    rib_server_pathlist_adjust_backup(pl);
    // The route's paths are its copies now, and no other route names the
    // list: it goes at once.
    if (old->users_q.count == 0) {
        // Leaving the tree needs a comparison of the list's paths, so it comes before the paths
        // are destroyed.
        pl_shared_uncount(db, old);
        pl_shared_destroy(db, old);
    }
    return 0;
}

void rib_pathlist_shared_users_changed(rib_pathlist_shared_db_t *pdb, rib_pathlist_shared_t *pl, bool added)
{
    rib_pathlist_shared_db_counters &st = pdb->stats;
    if (added)
        st.sum_of_all_refcounts++;
    else if (st.sum_of_all_refcounts)
        st.sum_of_all_refcounts--;
    // Integer average: 7 users over 3 lists give 2. A save raises the number of lists before it
    // binds, so a new list is already part of the divisor.
    st.avg_pathlist_shares = st.num_immutable_pathlists ? st.sum_of_all_refcounts / st.num_immutable_pathlists : 0;
    // The users queue is changed after this step on a bind, before on an
    // unbind: the count after the change is what the high-water marks see.
    uint32_t users = pl->users_q.count + (added ? 1 : 0);
    if (rib_pathlist_stats_node *n = rib_pathlist_stats_find(pdb, pl->count)) {
        if (added)
            n->refcount_sum++;
        else if (n->refcount_sum)
            n->refcount_sum--;
        // The node keeps the same average for lists of its own size, with 0 when there are none.
        n->refcount_avg = n->immutable_count ? n->refcount_sum / n->immutable_count : 0;
        if (users > n->hw_sharing)
            n->hw_sharing = users;
    }
    if (users > st.max_share_refcnt)
        st.max_share_refcnt = users;
}

int rib_server_pathlist_save_mutable_to_share_db(rib_db_t *db, rib_route_proto_t *r, const char *)
{
    rib_pathlist_t *pl = route_mutable(r);
    // Nothing is done for a route on a shared list, or for a mutable list that was never queued or
    // has already been taken off the queue.
    if (!r->pl_mutable || (pl && !pl->wait_pos))
        return 0;
    rib_pathlist_shared_db_t *pdb = pl_db(db);
    if (!pl) {
        r->pl_mutable = 0;
        return 0;
    }
    RIB_ASSERT_MSG(pl->count <= RIB_PATHLIST_MAX_PATHS, "rib_pathlist_instance_size(pl_inst) <= 1024");
    // An empty list is never stored: the route ends with no list at all.
    if (pl->count == 0) {
        rib_server_pathlist_mutable_free(db, r);
        return 0;
    }
    // Unqueued before the list is retired, so the pass over the waiting routes does not meet this
    // route again.
    waiting_remove(pdb, pl);
    drop_missing_backups(pl);
    // Worked out afresh before any comparison, because the flag decides whether the candidate may
    // equal another list. With a next hop in another table, the search always misses and the route
    // gets its own list.
    pl->cross_table = 0;
    for (uint16_t i = 0; i < pl->count && !pl->cross_table; i++)
        pl->cross_table = rib_path_is_cross_table(db, &pl->paths[i]);
    // Paths holding an encapsulation id are marked in the route, by index:
    // the shared list may be another route's too.
    rib_feid_paths_bitmap_free(&r->feid_paths_bitmap);
    for (uint16_t i = 0; i < pl->count; i++)
        if (pl->paths[i].inst.priv_flags & RIB_PATH_PRIV_FEID)
            rib_feid_paths_bitmap_set_bit(&r->feid_paths_bitmap, i);
    rib_pathlist_shared_db_counters &st = pdb->stats;
    rib_pathlist_stats_node *node = count_save(pdb, pl->count);
    rib_pathlist_t *used = nullptr;
    // The tree holds one list of each value: an equal last-bound list is
    // the one the search would find.
    if (pdb->last_bound && rib_pathlist_shared_compare_func(pdb->last_bound, pl) == 0) {
        used = pdb->last_bound;
    } else {
        auto it = pdb->tree.find(pl);
        used = it != pdb->tree.end() ? *it : nullptr;
    }
    if (used) {
        // No route is passed here, since the marks were already set from the mutable paths above.
        count_candidate_paths(db, used);
        st.num_shared_pathlist_search_hit++;
    } else {
        st.num_shared_pathlist_search_miss++;
        // The list is built completely before it enters the tree, whose order depends on the
        // contents. Those contents must not change while it is there.
        used = pl_shared_build(db, r, pl);
        st.num_immutable_pathlists++;
        node->immutable_count++;
        pdb->mem_count++;
        pdb->mem_bytes += pl_bytes(used);
        RIB_ASSERT_MSG(pdb->tree.insert(used).second, "avl_insert shared pathlist");
        pl_debug(db, "Created", used);
    }
    // The retired mutable list keeps its paths until the sweep: the
    // processing that follows the save may still read them.
    pdb->del_list.push_back(pl);
    bind(pdb, r, used, r->head && r->head->routes == r);
    return 0;
}

// Skips the mutable copy altogether but moves the counters as a clone followed by a successful
// save would. pl has to be in the tree already, because it becomes the last bound list that later
// saves compare with.
void rib_server_pathlist_bind_shared(rib_db_t *db, rib_route_proto_t *r, rib_pathlist_shared_t *pl)
{
    rib_pathlist_shared_db_t *pdb = pl_db(db);
    RIB_ASSERT_MSG(!r->pl && pl && pl->shared, "a route without a list binds a shared list");
    pdb->stats.num_pathlist_clone_ops++;
    rib_feid_paths_bitmap_free(&r->feid_paths_bitmap);
    count_save(pdb, pl->count);
    // The route is passed so that its encapsulation marks are set in this one pass; the old bitmap
    // was dropped just above.
    count_candidate_paths(db, pl, r);
    pdb->stats.num_shared_pathlist_search_hit++;
    bind(pdb, r, pl, true);
}

bool rib_pathlist_shared_plain(const rib_pathlist_shared_t *pl)
{
    // Null, mutable and empty lists are not plain either.
    if (!pl || !pl->shared || !pl->count || pl->cross_table)
        return false;
    for (uint16_t i = 0; i < pl->count; i++) {
        const rib_path_t &p = pl->paths[i];
        if (p.ifh || p.backup_id || p.protected_ids || p.num_protected || p.path_id > RIB_PATHID_MAX_PRIMARY ||
            (p.pub_flags & (RIB_PATH_PUB_LOCAL | RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP | RIB_PATH_PUB_PROTECTED |
                            RIB_PATH_PUB_DIVERSION)) ||
            (p.inst.priv_flags & (RIB_PATH_PRIV_FEID | RIB_PATH_PRIV_STAT_NHID)))
            return false;
    }
    return true;
}

void rib_server_pathlist_save_pending_mutables(rib_db_t *db)
{
    rib_pathlist_shared_db_t *pdb = pl_db(db);
    // The size is read again on each round because a save clears its own slot and may shorten the
    // vector. Null slots belong to lists that were saved or freed earlier.
    for (size_t i = 0; i < pdb->waiting.size(); i++)
        if (rib_route_proto_t *r = pdb->waiting[i])
            rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
    pdb->waiting.clear();
}

void rib_server_pathlist_release(rib_db_t *db, rib_route_proto_t *r)
{
    if (!r->pl) {
        r->pl_mutable = 0;
        return;
    }
    // A mutable list is freed at once, together with its waiting entry, while a shared list that
    // loses its last user stays readable until the sweep.
    if (r->pl_mutable) {
        rib_server_pathlist_mutable_free(db, r);
        return;
    }
    rib_pathlist_t *pl = r->pl;
    rib_pathlist_shared_db_t *pdb = pl_db(db);
    rib_pathlist_shared_users_changed(pdb, pl, false);
    // The link is taken off before the count is tested, so 0 means that no other route uses the
    // list.
    if (rib_dtl_is_queued(&r->proute_users_link))
        rib_server_dtl_remove_middle(&pl->users_q, &r->proute_users_link);
    if (pl->users_q.count == 0)
        pl_shared_retire(db, pl);
    r->pl = nullptr;
}

void rib_pathlist_shared_db_sweep_del_list(rib_db_t *db)
{
    if (!db->pathlist_db)
        return;
    // Pending saves come first because each one adds its mutable list to the deletion list, which
    // is then emptied in the same sweep.
    rib_server_pathlist_save_pending_mutables(db);
    rib_pathlist_shared_db_t *pdb = pl_db(db);
    for (rib_pathlist_t *pl : pdb->del_list) {
        // Both forms share the one deletion list, and the flag picks the matching way to free
        // their paths.
        if (pl->shared) {
            pl_shared_destroy(db, pl);
        } else {
            rib_server_pathlist_mutable_destroy(db, pl);
        }
    }
    pdb->del_list.clear();
    // Runs last, because destroying the lists above is what gives up their references to the
    // shared path values.
    rib_path_shared_db_sweep_del_list(db);
}

rib_path_instance_t *rib_server_pathlist_instance_path_get(rib_db_t *db, rib_route_proto_t *r,
                                                           const rib_server_path_get_args *a, bool del)
{
    // Only mutable lists are searched. A route without a list gives null, while a shared list that
    // has paths fails the assertion: the caller must clone first.
    if (!r->pl_mutable) {
        RIB_ASSERT_MSG(rib_pathlist_count(r->pl) == 0, "lookup in a shared pathlist");
        return nullptr;
    }
    rib_pathlist_t *pl = r->pl;
    if (!pl || pl->count == 0)
        return nullptr;
    // Same path means same next hop: without one, nothing to build or compare.
    bool same_nh = false;
    // A cheap look at the raw next-hop bytes comes first, 4 for IPv4 tables and 16 otherwise, so
    // that a temporary path is built only when a match is possible.
    if (rib_db_addr_len() == 4) {
        for (uint16_t i = 0; i < pl->count && !same_nh; i++)
            same_nh = memcmp(pl->paths[i].nh, a->nh, 4) == 0;
    } else {
        // Fixed-size compares the compiler inlines: this runs for every
        // path of every route item.
        for (uint16_t i = 0; i < pl->count && !same_nh; i++)
            same_nh = memcmp(pl->paths[i].nh, a->nh, 16) == 0;
    }
    if (!same_nh)
        return nullptr;
    rib_path_t tmp;
    if (!rib_path_create_tmp_mutable_path(db, r, a, &tmp))
        return nullptr;
    // The delete flag is part of what the comparison sees, so it is set on the temporary path
    // before the search.
    rib_path_mutable_set_del_flag(&tmp, del);
    rib_path_instance_t *found = nullptr;
    for (uint16_t i = 0; i < pl->count && !found; i++)
        if (rib_path_mutable_compare_func(&pl->paths[i], &tmp) == 0)
            found = &pl->paths[i].inst;
    // The temporary path is freed whether or not a match was found; the result points into the
    // list, not at it.
    rib_path_mutable_free(db, &tmp);
    return found;
}

// Puts the path in its ordered place and returns its slot. On a duplicate it returns null with the
// list unchanged and p not freed, so p stays with the caller.
rib_path_instance_t *rib_server_pathlist_instance_insert_path(rib_db_t *db, rib_route_proto_t *r,
                                                              rib_path_instance_t *p)
{
    rib_pathlist_t *pl = route_mutable(r);
    RIB_ASSERT_MSG(pl, "mutable pathlist");
    rib_path_t *np = rib_path_mutable_from_inst(p);
    // List order: paths with an interface-index attribute first, each part
    // in identity order. One pass finds the place and a duplicate.
    bool has_index = np->inst.priv_flags & RIB_PATH_PRIV_INTF_INDEX;
    bool del = rib_path_mutable_is_del_flag_set(np);
    // Negative means that the new path goes before q. A path with the delete flag is placed by
    // identity alone, without regard to the interface-index split.
    auto order = [&](const rib_path_t &q) {
        bool q_index = q.inst.priv_flags & RIB_PATH_PRIV_INTF_INDEX;
        return (!del && has_index != q_index) ? (has_index ? -1 : 1) : rib_path_mutable_compare_func(np, &q);
    };
    // at equal to the count means that no earlier place was found, so the path is appended. For
    // paths A and C in identity order, a new B compares above A and below C, which gives 1.
    uint16_t at = pl->count;
    // The list is kept in this order: a path after the last one (paths
    // mostly come in order) is after all of them and equal to none.
    const bool after_last = !del && pl->count && order(pl->paths[pl->count - 1]) > 0;
    for (uint16_t i = 0; i < pl->count && !after_last; i++) {
        const rib_path_t &q = pl->paths[i];
        int c = order(q);
        if (c == 0) {
            rib_debug_line(RIB_DEBUG_PATHSHARE, "%s Tried to add duplicate path to pathlist 0x%x",
                           rib_debug_pre(RIB_DEBUG_PATHSHARE, nullptr), (unsigned)(uintptr_t)pl);
            return nullptr;
        }
        if (c < 0 && at == pl->count)
            at = i;
        // For an ordinary path the sorted order rules out a duplicate further on. With the delete
        // flag the order used here differs from the list's, so the scan goes on to the end.
        if (c < 0 && !del)
            break;
    }
    // The path may have been built in the list's next free slot.
    RIB_ASSERT_MSG(!(np >= pl->paths && np < pl->paths + pl->cap) || np == &pl->paths[pl->count], "path slot");
    if (np == &pl->paths[pl->count] && at == pl->count) {
        pl->count++;  // already in place
        return &np->inst;
    }
    // Copied out first: np may lie in the list's own free slot, which realloc can move and memmove
    // can overwrite.
    rib_path_t path = *np;
    if (pl->count == pl->cap) {
        uint16_t cap = (uint16_t)(pl->cap * 2 > 2048 ? 2048 : pl->cap * 2);
        auto *n = static_cast<rib_pathlist_t *>(realloc(pl, sizeof(rib_pathlist_t) + cap * sizeof(rib_path_t)));
        if (!n)
            RIB_NOMEM();
        n->cap = cap;
        // The list may have moved, so the route must follow it, and path pointers obtained earlier
        // are stale. The waiting entry needs no change, since wait_pos moved along in the header.
        r->pl = pl = n;
    }
    // With 3 paths and at 1, the paths in slots 1 and 2 move to 2 and 3. With at equal to the
    // count, nothing moves.
    memmove(&pl->paths[at + 1], &pl->paths[at], (pl->count - at) * sizeof(rib_path_t));
    pl->paths[at] = path;
    pl->count++;
    (void)db;
    return &pl->paths[at].inst;
}

// A pointer outside the list's live slots is ignored. Otherwise later paths move down one slot, so
// pointers to them name a different path afterwards.
void rib_server_pathlist_instance_remove_path(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *p)
{
    rib_pathlist_t *pl = route_mutable(r);
    RIB_ASSERT_MSG(pl, "mutable pathlist");
    rib_path_t *path = rib_path_mutable_from_inst(p);
    if (path < pl->paths || path >= pl->paths + pl->count)
        return;
    // The cleanup still needs the path's contents, so it runs before they are freed.
    rib_path_inst_cleanup(db, r, p);
    rib_path_mutable_free(db, path);
    uint16_t i = (uint16_t)(path - pl->paths);
    // With 4 paths and index 1, the two paths behind it move down; for the last path the length is
    // 0.
    memmove(path, path + 1, (pl->count - i - 1) * sizeof(rib_path_t));
    pl->count--;
}

// Meant for emptying a list by repeated calls. The route needs a mutable list or none, because a
// shared list with paths fails the assertion in the removal.
bool rib_server_pathlist_remove_first_path(rib_db_t *db, rib_route_proto_t *r)
{
    uint32_t it;
    rib_path_instance_t *p = rib_server_pathlist_instance_first_path(&it, r);
    if (!p)
        return false;
    rib_server_pathlist_instance_remove_path(db, r, p);
    return true;
}

bool rib_server_pathlist_instance_remove_path_from_args(rib_db_t *db, rib_route_proto_t *r,
                                                        const rib_server_path_get_args *a, bool del)
{
    rib_path_instance_t *p = rib_server_pathlist_instance_path_get(db, r, a, del);
    if (!p)
        return false;
    // The flag is set before the removal so that the path's cleanup runs with it.
    rib_path_mutable_set_del_flag(rib_path_mutable_from_inst(p), del);
    rib_server_pathlist_instance_remove_path(db, r, p);
    return true;
}

rib_path_instance_t *rib_server_pathlist_instance_first_path(uint32_t *it, const rib_route_proto_t *r)
{
    *it = 0;
    return rib_pathlist_count(r->pl) ? &r->pl->paths[0].inst : nullptr;
}

rib_path_instance_t *rib_server_pathlist_instance_next_path(uint32_t *it, const rib_route_proto_t *r)
{
    // At the end the position stays where it is, so further calls return null again. Removing the
    // current path during a walk makes the next call skip one, since the following path has taken
    // its slot.
    if (*it + 1 >= rib_pathlist_count(r->pl))
        return nullptr;
    return &r->pl->paths[++*it].inst;
}

// Steps back from a path to the header of its list, which works because both are one allocation
// that never moves. For index 2, p - 2 is slot 0, and the header begins offsetof(paths) bytes
// before it.
rib_pathlist_shared_t *rib_server_immutable_path_to_pathlist_shared(const rib_path_immutable_t *p)
{
    RIB_ASSERT(p && !(p->inst.priv_flags & RIB_PATH_PRIV_MUTABLE));
    uint16_t index = p->inst.pathlist_index;
    auto *base = reinterpret_cast<const char *>(p - index) - offsetof(rib_pathlist_t, paths);
    auto *pl = reinterpret_cast<rib_pathlist_t *>(const_cast<char *>(base));
    RIB_ASSERT_MSG(index < pl->count, "pathlist_index < path_count");
    return pl;
}

rib_route_proto_t *rib_pathlist_shared_proute_users_get_first(const rib_pathlist_shared_t *pl)
{
    rib_dtl_link_t *l = pl->users_q.head;
    return l && rib_dtl_kind(l) == RIB_DTL_PROUTES_USING_PATHLIST ? route_of_link(l) : nullptr;
}

// Reads the link inside prev, so take the next route before prev is unbound, cloned or moved
// within the queue.
rib_route_proto_t *rib_pathlist_shared_proute_users_get_next(const rib_pathlist_shared_t *, rib_route_proto_t *prev)
{
    rib_dtl_link_t *l = prev ? prev->proute_users_link.next : nullptr;
    return l && rib_dtl_kind(l) == RIB_DTL_PROUTES_USING_PATHLIST ? route_of_link(l) : nullptr;
}

// The route only changes its place among the list's users, so the sharing counters need no update.
// Routes without a queued link are left alone.
void rib_server_pathlist_proute_users_link_move_to_head(rib_route_proto_t *r)
{
    if (r->pl_mutable || !r->pl || !rib_dtl_is_queued(&r->proute_users_link))
        return;
    rib_server_dtl_remove_middle(&r->pl->users_q, &r->proute_users_link);
    rib_server_dtl_insert_head(&r->pl->users_q, &r->proute_users_link);
}

void rib_server_pathlist_proute_users_link_move_to_tail(rib_route_proto_t *r)
{
    if (r->pl_mutable || !r->pl || !rib_dtl_is_queued(&r->proute_users_link))
        return;
    rib_server_dtl_remove_middle(&r->pl->users_q, &r->proute_users_link);
    rib_server_dtl_insert_tail(&r->pl->users_q, &r->proute_users_link);
}

// A route is active when it is first on its prefix's route list. A queue without users also gives
// true.
bool rib_pathlist_shared_no_active_user(const rib_pathlist_shared_t *pl)
{
    for (rib_dtl_link_t *l = pl->users_q.head; l; l = l->next) {
        if (rib_dtl_kind(l) != RIB_DTL_PROUTES_USING_PATHLIST)
            break;
        rib_route_proto_t *r = route_of_link(l);
        if (r->head && r->head->routes == r)
            return false;
    }
    return true;
}

uint32_t rib_pathlist_shared_users(const rib_pathlist_shared_t *pl) { return pl && pl->shared ? pl->users_q.count : 0; }

void rib_server_pathlist_adjust_backup(rib_pathlist_t *pl)
{
    // Backups are named by path id, which the copy keeps; what must hold is
    // that every protected path's backup is in the list.
    for (uint16_t i = 0; i < pl->count; i++) {
        rib_pathid_td b = pl->paths[i].backup_id;
        if (!b)
            continue;
        bool found = false;
        for (uint16_t k = 0; k < pl->count && !found; k++)
            found = pl->paths[k].path_id == b;
        RIB_ASSERT_MSG(found, "backup_path->shadow_path");
    }
}

// Unlike stats_node_get, this never creates a node: a size that was never counted gives null.
rib_pathlist_stats_node *rib_pathlist_stats_find(rib_pathlist_shared_db_t *pdb, uint16_t size)
{
    if (pdb->stats_last && pdb->stats_last->size == size)
        return pdb->stats_last;
    auto it = pdb->stats_avl_tree.find(size);
    if (it == pdb->stats_avl_tree.end())
        return nullptr;
    return pdb->stats_last = &it->second;
}

void rib_pathlist_shared_db_stats_get(rib_db_t *db, rib_pathlist_shared_db_stats *out)
{
    rib_pathlist_shared_db_t *pdb = pl_db(db);
    *out = rib_pathlist_shared_db_stats{};
    out->counters = pdb->stats;
    // The map is ordered by size, so the copied array is in ascending order. With no sizes the
    // array pointer stays null.
    out->num_sizes = (uint32_t)pdb->stats_avl_tree.size();
    if (!out->num_sizes)
        return;
    out->sizes = static_cast<rib_pathlist_stats *>(calloc(out->num_sizes, sizeof(rib_pathlist_stats)));
    if (!out->sizes)
        RIB_NOMEM();
    uint32_t i = 0;
    for (auto &kv : pdb->stats_avl_tree) {
        const rib_pathlist_stats_node &n = kv.second;
        // Filled by position, so this order has to follow the fields of rib_pathlist_stats:
        // hw_sharing comes before hw_count there.
        out->sizes[i++] = {n.size,       n.immutable_count, n.cumulative_creates, n.hw_sharing,
                           n.hw_count,   n.refcount_sum,    n.refcount_avg};
    }
}

// Leaves the pointer null and the count 0, so a second call does nothing.
void rib_pathlist_shared_db_stats_free(rib_pathlist_shared_db_stats *s)
{
    free(s->sizes);
    s->sizes = nullptr;
    s->num_sizes = 0;
}

rib_pathlist_shared_entry *rib_pathlist_shared_db_lookup(uint32_t tableid, uint32_t first_index, uint32_t max_count,
                                                         int by_prefix, const uint8_t *prefix, uint8_t prefix_len,
                                                         uint32_t *count, int *more)
{
    *count = 0;
    *more = 0;
    rib_db_t *db = nullptr;
    // A limit of 0 returns before the table is looked up, so there is no reference to release on
    // that path.
    if (max_count == 0 || rib_db_lookup(tableid, &db, 0, __func__) != 0)
        return nullptr;
    auto *out = static_cast<rib_pathlist_shared_entry *>(calloc(max_count, sizeof(rib_pathlist_shared_entry)));
    if (!out) {
        rib_db_release(db, __func__);
        return nullptr;
    }
    uint32_t index = 0;
    if (by_prefix) {
        // A prefix length of 0 asks for the longest match of the address; any other length asks
        // for exactly that prefix.
        rib_route_head_t *h = prefix_len ? rib_server_db_lookup_exact_head(db, prefix, prefix_len)
                                         : rib_server_db_lookup_longest_match(db, prefix, rib_db_max_prefix_len());
        for (rib_route_proto_t *r = h ? h->routes : nullptr; r; r = r->next, index++) {
            if (index < first_index)
                continue;
            if (*count == max_count) {
                *more = 1;
                break;
            }
            // A route whose list is mutable still takes an index and an entry, with a null list.
            out[(*count)++] = {index, r->pl_mutable ? nullptr : r->pl};
        }
    } else {
        for (rib_pathlist_t *pl : db->pathlist_db->tree) {
            // With 5 lists, first_index 2 and max_count 2, the entries carry indexes 2 and 3; the
            // list at index 4 then finds the array full and sets more. A caller can continue from
            // index 4.
            if (index++ < first_index)
                continue;
            if (*count == max_count) {
                *more = 1;
                break;
            }
            out[(*count)++] = {index - 1, pl};
        }
    }
    rib_db_release(db, __func__);
    // If nothing matched, the result is still an array, with a count of 0, and the caller has to
    // free it.
    return out;
}

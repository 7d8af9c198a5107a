/*
 * Shared path lists. The paths of a per-protocol route form its path list;
 * identical lists are stored once per table in the table's path-list
 * database and counted by the routes that use them. To change its paths a
 * route clones its list into a mutable copy owned by the route (queued on
 * the table's waiting queue), changes it, and saves it back: the save looks
 * for an equal list and binds the route to it, or inserts the list itself.
 * A list whose last user clones it goes at once; one whose last user is
 * released waits on the table's deletion list until the sweep after the
 * batch. Everything here runs with the table write-locked.
 *
 * A route's path-list instance is its own pair (pl, pl_mutable): pl is the
 * shared list when pl_mutable is 0 and the route's mutable list when it is
 * 1. Mutable and shared lists are one record (rib_pathlist_t); a save that
 * finds no equal list builds the shared one in its own allocation of
 * exactly its paths, and the saved mutable list waits, with its paths, on
 * the deletion list until the sweep.
 */
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <vector>

#include "rib_path.h"

struct rib_db_t;
struct rib_route_proto_t;
struct rib_server_path_get_args;

typedef rib_pathlist_t rib_pathlist_shared_t;
typedef rib_pathlist_t rib_pathlist_mutable_t;

/* Per-size statistics (show form rib_pathlist_stats). */
struct rib_pathlist_stats {
    uint32_t PathListCount;
    uint32_t ImmutablePathListCount;
    uint32_t CumulativePathListCreateCount;
    uint32_t HighWaterPathSharingCount;
    uint32_t HighWaterPathListCount;
    uint32_t PathlistReferenceCountSum;
    uint32_t PathlistReferenceCountAverage;
};

struct rib_pathlist_stats_node {
    uint16_t size;
    uint32_t immutable_count;
    uint32_t cumulative_creates;
    uint32_t hw_sharing;
    uint32_t hw_count;
    uint32_t refcount_sum;
    uint32_t refcount_avg;
};

/* The database counters, in the order of the show record. */
struct rib_pathlist_shared_db_counters {
    uint32_t num_mutable_pathlists;
    uint32_t num_immutable_pathlists;
    uint32_t num_cumulative_pathlist_creates;
    uint32_t num_pathlist_clone_ops;
    uint32_t num_pathlist_save_ops;
    uint32_t max_share_refcnt;
    uint32_t max_pathlists_in_db;
    uint32_t num_shared_pathlist_search_hit;
    uint32_t num_shared_pathlist_search_miss;
    uint32_t sum_of_all_refcounts;
    uint32_t avg_pathlist_shares;
};

/* Show copy of the counters and the per-size nodes (ascending size). */
struct rib_pathlist_shared_db_stats {
    rib_pathlist_shared_db_counters counters;
    uint32_t num_sizes;
    rib_pathlist_stats *sizes; /* "PER PATHLIST SIZE BAG", null when none */
};

/* Key of the database tree. */
int rib_pathlist_shared_compare_func(const rib_pathlist_shared_t *a, const rib_pathlist_shared_t *b);
/* Order of two paths of lists (value, backup information, flags, attributes). */
int rib_pathlist_path_compare(const rib_path_t *a, const rib_path_t *b);

struct rib_pathlist_less {
    bool operator()(const rib_pathlist_t *a, const rib_pathlist_t *b) const
    {
        return rib_pathlist_shared_compare_func(a, b) < 0;
    }
};

struct rib_pathlist_shared_db_t {
    std::set<rib_pathlist_t *, rib_pathlist_less> tree;
    rib_db_t *db;
    std::map<uint16_t, rib_pathlist_stats_node> stats_avl_tree;
    /* The node of the size asked last (the tree only grows, so it stays):
     * a route's bind asks twice for its list's size. */
    rib_pathlist_stats_node *stats_last = nullptr;
    rib_pathlist_shared_db_counters stats;
    /* Routes whose mutable list waits to be saved (null: saved since). */
    std::vector<rib_route_proto_t *> waiting;
    /* Lists to free at the next sweep. */
    std::vector<rib_pathlist_t *> del_list;
    uint32_t mem_count; /* SharedPathListCount */
    uint64_t mem_bytes;
    /* The list the last save bound (in the tree): routes of a batch mostly
     * carry the same paths, and one compare then stands for the search. */
    rib_pathlist_t *last_bound = nullptr;
};

/* Database. */
int rib_server_pathlist_shared_db_init(rib_db_t *db);
void rib_server_pathlist_shared_db_delete(rib_db_t *db);
bool rib_pathlist_shared_db_can_be_deleted(const rib_pathlist_shared_db_t *pdb);
rib_pathlist_shared_t *rib_pathlist_shared_get_first(rib_pathlist_shared_db_t *pdb);
rib_pathlist_shared_t *rib_pathlist_shared_get_next(rib_pathlist_shared_db_t *pdb, rib_pathlist_shared_t *pl);
/* Number of shared lists in the table's database. */
uint32_t rib_pathlist_shared_db_count(rib_db_t *db);

/* Mutable lists. */
/* The route's list becomes an empty mutable list (queued unless asked). 0. */
int rib_server_pathlist_mutable_alloc(rib_db_t *db, rib_route_proto_t *r, bool no_queue);
/* Frees the route's mutable list and its paths; the route has no list. */
void rib_server_pathlist_mutable_free(rib_db_t *db, rib_route_proto_t *r);
void rib_server_pathlist_mutable_destroy(rib_db_t *db, rib_pathlist_mutable_t *pl);
/* Makes the route's list its own mutable copy (nothing when it already is);
 * contexts 2 and 3 run with the next-hop database mutex held. 0. */
int rib_server_pathlist_clone_to_mutable(rib_db_t *db, rib_route_proto_t *r, int ctx, const char *caller);
/* Saves the route's queued mutable list (an equal list gains a user
 * instead; an empty list leaves the route without one). 0. */
int rib_server_pathlist_save_mutable_to_share_db(rib_db_t *db, rib_route_proto_t *r, const char *caller);
/* Binds a route without a list to pl, a list of the tree, as saving an
 * equal mutable list would: counted as its clone and a save that found pl,
 * the route first on the users queue. */
void rib_server_pathlist_bind_shared(rib_db_t *db, rib_route_proto_t *r, rib_pathlist_shared_t *pl);
/* Whether the list's paths leave their route nothing of their own: no
 * interface (no NHID), no backup or protection, no local, PIC, backup or
 * diversion flag, no encapsulation or statistics id, no next hop in
 * another table. Building such a list's paths again for a new route
 * changes only the list. */
bool rib_pathlist_shared_plain(const rib_pathlist_shared_t *pl);
/* Saves every list still waiting, in queue order. */
void rib_server_pathlist_save_pending_mutables(rib_db_t *db);
/* Drops the route's list whatever its form (a shared list loses a user). */
void rib_server_pathlist_release(rib_db_t *db, rib_route_proto_t *r);
/* Saves what still waits, frees the lists on the deletion list, then sweeps
 * the shared path values they left at zero. */
void rib_pathlist_shared_db_sweep_del_list(rib_db_t *db);

/* Paths in a mutable list. */
rib_path_instance_t *rib_server_pathlist_instance_path_get(rib_db_t *db, rib_route_proto_t *r,
                                                           const rib_server_path_get_args *a, bool del);
/* The path's slot in the list, or null for a duplicate identity. */
rib_path_instance_t *rib_server_pathlist_instance_insert_path(rib_db_t *db, rib_route_proto_t *r,
                                                              rib_path_instance_t *p);
/* Removes the path (its slot closes up) after freeing it. */
void rib_server_pathlist_instance_remove_path(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *p);
/* Removes and frees the first path in list order; false when none. */
bool rib_server_pathlist_remove_first_path(rib_db_t *db, rib_route_proto_t *r);
/* Finds the path, sets its delete flag and removes it; false when none. */
bool rib_server_pathlist_instance_remove_path_from_args(rib_db_t *db, rib_route_proto_t *r,
                                                        const rib_server_path_get_args *a, bool del);
/* Walk in list order: *it is the position. */
rib_path_instance_t *rib_server_pathlist_instance_first_path(uint32_t *it, const rib_route_proto_t *r);
rib_path_instance_t *rib_server_pathlist_instance_next_path(uint32_t *it, const rib_route_proto_t *r);
rib_pathlist_shared_t *rib_server_immutable_path_to_pathlist_shared(const rib_path_immutable_t *p);

/* Users of a shared list. */
/* The routes on the users queue in queue order. */
rib_route_proto_t *rib_pathlist_shared_proute_users_get_first(const rib_pathlist_shared_t *pl);
rib_route_proto_t *rib_pathlist_shared_proute_users_get_next(const rib_pathlist_shared_t *pl, rib_route_proto_t *prev);
void rib_server_pathlist_proute_users_link_move_to_head(rib_route_proto_t *r);
void rib_server_pathlist_proute_users_link_move_to_tail(rib_route_proto_t *r);
bool rib_pathlist_shared_no_active_user(const rib_pathlist_shared_t *pl);
uint32_t rib_pathlist_shared_users(const rib_pathlist_shared_t *pl);
void rib_pathlist_shared_users_changed(rib_pathlist_shared_db_t *pdb, rib_pathlist_shared_t *pl, bool added);
/* Repoints every backup path through shadow_path. */
void rib_server_pathlist_adjust_backup(rib_pathlist_t *pl);

/* Statistics and show. */
rib_pathlist_stats_node *rib_pathlist_stats_find(rib_pathlist_shared_db_t *pdb, uint16_t size);
void rib_pathlist_shared_db_stats_get(rib_db_t *db, rib_pathlist_shared_db_stats *out);
void rib_pathlist_shared_db_stats_free(rib_pathlist_shared_db_stats *s);
struct rib_pathlist_shared_entry {
    uint32_t index;
    rib_pathlist_shared_t *list;
};
/* New array (the caller frees it) of up to max_count lists from first_index
 * on, in tree order, or the routes' lists of one prefix. */
rib_pathlist_shared_entry *rib_pathlist_shared_db_lookup(uint32_t tableid, uint32_t first_index, uint32_t max_count,
                                                         int by_prefix, const uint8_t *prefix, uint8_t prefix_len,
                                                         uint32_t *count, int *more);

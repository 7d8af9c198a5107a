/*
 * Shared path values: the next-hop values that many paths repeat (address,
 * interface, metric, table, load metric, OSPF area, recursion length, NHID
 * handle, information source) are stored once per table and counted by the
 * paths of the table's shared path lists. A value whose count drops to 0 is
 * queued and freed by the next sweep unless a save takes it again first.
 * Called with the table write-locked.
 */
#pragma once

#include <stdint.h>

#include "avl.h"
#include "chunk.h"

struct rib_db_t;

struct rib_ip_addr_t {
    uint32_t afi; /* 1 IPv4, 2 IPv6 */
    uint8_t addr[16];
};

/* An address value from a family code (1 IPv4, else IPv6) and its bytes. */
void rib_ip_addr_set(rib_ip_addr_t *out, uint32_t afi, const uint8_t *addr);

struct rib_path_shared_t {
    avl_node_type node;
    void *nhid_handle;
    rib_ip_addr_t address;
    rib_ip_addr_t infosource;
    uint32_t ifh;
    uint32_t metric;
    uint32_t tableid;
    uint32_t load_metric;
    uint32_t ospf_area_id;
    uint32_t recursion_len : 8;
    uint32_t refcount : 24;
};

/* The counters in the order of the show record. */
struct rib_path_shared_db_stats {
    uint32_t num_mutable_paths;
    uint32_t num_total_mutable_alloc;
    uint32_t num_total_mutable_cleanup;
    uint32_t num_path_clone_ops;
    uint32_t num_path_save_ops;
    uint32_t num_shr_refcnt_incr;
    uint32_t num_shr_refcnt_decr;
    uint32_t num_current_shared_paths;
    uint32_t max_share_refcnt;
    uint32_t max_paths_in_db;
    uint32_t num_shared_path_search_miss;
    uint32_t num_shared_path_search_hit;
    uint32_t num_total_shared_path_create;
    uint32_t num_total_shared_path_delete;
    uint32_t sum_of_all_refcounts;
    uint32_t avg_path_shares;
};

struct rib_path_shared_db_t {
    struct avl_tree avl_tree;
    struct avl_tree del_tree; /* deletion candidates, each value at most once */
    chunk_t *pool;     /* "shared paths" */
    rib_db_t *db;
    rib_path_shared_db_stats stats;
    uint64_t mem_count; /* SharedPathCount */
};

struct rib_path_shared_entry {
    uint32_t index;
    rib_path_shared_t *value;
};

avl_compare_t rib_path_shared_compare_func(const avl_node_type *a, const avl_node_type *b);

/* 0, or 12 when the pool cannot be made (the database is torn down). */
int rib_server_path_shared_db_init(rib_db_t *db);
void rib_server_path_shared_db_delete(rib_db_t *db);
/* Makes the next database's pool fail as on memory exhaustion (tests). */
void rib_path_shared_fail_next_init();
bool rib_server_path_shared_db_can_be_deleted(const rib_path_shared_db_t *sdb);
void rib_path_shared_db_sweep_del_list(rib_db_t *db);

/* The database value equal to key with one more reference (created when
 * new); *existed 1 when an equal value was already there. */
rib_path_shared_t *rib_path_shared_ref(rib_db_t *db, const rib_path_shared_t *key, int *existed);
void rib_path_shared_deref(rib_path_shared_db_t *sdb, rib_path_shared_t *value);
/* The counts (and debug lines) of saving a path whose value v is held
 * already and dropping that save again at once: a path-list save that
 * finds an equal list stands for its candidate's saves and drops so. */
void rib_path_shared_count_held_save(rib_db_t *db, rib_path_shared_t *v);
/* The counts alone of n such saves, top the highest count among their
 * values: what n calls above count while no debug line is written. */
void rib_path_shared_count_held_saves(rib_db_t *db, uint32_t n, uint32_t top);
void rib_path_shared_free(rib_path_shared_db_t *sdb, rib_path_shared_t *value);

/* Mutable path bookkeeping of the counters. */
void rib_path_shared_count_mutable(rib_db_t *db, int created, int cloned);

/* Show walk: entries from first_index on, at most max_count, only those
 * whose next hop equals (afi, addr) when filter is set. A new array (the
 * caller frees it) or null when the table is missing. */
rib_path_shared_entry *rib_path_shared_db_lookup(uint32_t tableid, uint32_t first_index, uint32_t max_count,
                                                 int filter, uint32_t afi, const uint8_t *addr, uint32_t *count,
                                                 int *more);

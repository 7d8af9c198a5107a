/*
 * RIB tables: the process-wide collection of tables (an ordered tree by
 * table id behind one reader/writer lock), the shared chunk pools, the
 * table record with its route tree, change queues, protocols, path limits
 * and prefix limit, creation (also as a forward reference), lookup and
 * release, walks and prefix lookups.
 *
 * Lock order: table-creation mutex, collection lock, table lock. A looked-up
 * table keeps the collection read lock until rib_db_release().
 */
#pragma once

#include <stdint.h>

#include <atomic>
#include <unordered_map>
#include <vector>

#include "avl.h"
#include "chunk.h"
#include "radix.h"
#include "rib_array.h"
#include "rib_dtl.h"
#include "rib_interface_db.h"
#include "rib_label_rpf.h"
#include "rib_lock.h"
#include "rib_opaque_db.h"
#include "rib_shared_path.h"
#include "rib_timer.h"
#include "zumet.h"

struct rib_route_head_t;
struct rib_pathlist_t;

#define RIB_DB_NUM_CHANGEQ 14
/* Table flags. */
enum class rib_db_flag : uint32_t {
    deleted = 0x1u,
    fwd_referenced = 0x2u,        /* made by a client's reference, not by the registry */
    prefix_limit_notified = 0x4u, /* declared full and the clients told */
};
#define RIB_DB_FLAG_DELETED ((uint32_t)rib_db_flag::deleted)
#define RIB_DB_FLAG_FWD_REFERENCED ((uint32_t)rib_db_flag::fwd_referenced)
#define RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED ((uint32_t)rib_db_flag::prefix_limit_notified)
#define RIB_DB_DEFAULT_PREFIX_LIMIT 10000000u
#define RIB_IID_TABLEID 0xE0803FFFu

typedef struct rib_table_s {
    uint32_t afi;
    uint32_t safi;
    uint32_t vrf_id;
    char *vrf_name;
    char *table_name;
} rib_table_t;

/* Objects of one kind and their bytes; neither goes below 0. */
typedef struct rib_counter_s {
    uint32_t count;
    uint64_t bytes;
} rib_counter_t;
void rib_counter_add(rib_counter_t *c, uint64_t size);
void rib_counter_remove(rib_counter_t *c, uint64_t size);

struct rib_db_t {
    avl_node_type avl;
    uint32_t tableid;
    /* Which table of that id this is: a table made after one of the same
     * id went has another. Never 0. */
    uint32_t incarnation;
    rib_rwlock_t *lock;
    uint64_t startup_sec;
    uint64_t startup_nsec;
    radix_tree_t route_tree;
    rib_dtl_queue_t changeq[RIB_DB_NUM_CHANGEQ];
    rib_dtl_queue_t changeq15;
    rib_dtl_queue_t protoidq; /* protocols (kind 14) and client markers (kind 15) */
    uint16_t max_paths;
    uint16_t max_ecmp_paths;
    int16_t max_backup_paths;
    rib_array_t protos;
    rib_dtl_queue_t gcq;
    uint64_t table_version;
    /* Raised by every feedback cookie given on the table: a batch's route
     * change stamps its head with it, so a cookie knows the heads its
     * protocol's batches changed since its last one (rib_route_head_t). */
    uint16_t cookie_epoch;
    rib_table_t ident;
    uint32_t flags;
    rib_timer_t *gc_timer;
    int32_t num_protos_outsync;
    uint32_t initial_converge;
    uint32_t converge_flags;          /* 0x8: quarantine re-evaluated */
    uint32_t converge_marker_requests; /* markers owed by a role change */
    uint16_t auto_reg_protoid;         /* protocol id of the last automatic-registration request */
    rib_timer_t *startup_timer;
    uint32_t warn_prefix_count;
    uint32_t warn_percentage;
    uint32_t conf_prefix_limit;
    uint32_t current_prefix_count;
    int32_t num_svdlcl_prefix;
    int32_t num_svdrem_prefix;
    rib_timer_t *prefix_limit_notify_timer;
    rib_timer_t *prefix_limit_eval_timer;
    chunk_t *rib_route_head_chunk;
    chunk_t *rib_route_proto_chunk;
    chunk_t *rib_local_label_chunk;
    chunk_t *rib_backup_info_chunk;
    chunk_t *rib_fb_cookie_chunk;
    chunk_t *rib_proto_instance_chunk;
    chunk_t *rib_auto_proto_reg_chunk;
    chunk_t *rib_srv6_rw_opcode_chunk;
    chunk_t *rib_iid_rw_chunk;
    chunk_t *rib_rw_lists_chunk;
    /* Rewrite objects of this table's heads: lists, local labels and IID
     * elements (the pools are shared by every table). */
    uint32_t rw_lists_count, rw_local_label_count, rw_iid_count;
    struct rib_pathlist_shared_db_t *pathlist_db; /* shared path lists */
    rib_path_shared_db_t shared_path_db;
    /* GRID standby out-of-sync flag per change queue, and one more word. */
    int32_t grid_standby_outsync[RIB_DB_NUM_CHANGEQ + 1];
    /* Local addresses of each interface, from connected routes. */
    rib_interface_tree_t *ifaddrs;
    rib_opaque_db_t opaque_db;
    label_rpf_db_t label_rpf_db;
    rib_counter_t route_counter; /* per-protocol routes on protocol change queues */
    struct rib_server_nh_db_t *nh_db; /* next-hop tracking: made by the first registration */
    /* Set while a batch route item runs: a head that loses its last route
     * stays in the tree until the item ends, so the item's one next-hop
     * event sees the head it started with. */
    bool hold_empty_heads;
    /* Next hops that no head of the tree covered at its generation
     * loop_miss_gen: a route's loop check passes them over (rib_loop.cc). */
    uint64_t loop_miss_gen;
    uint32_t loop_miss_count;
    uint8_t loop_miss[16][16];
};

/* Collection data. */
struct rib_db_data_t {
    uint32_t all_converged;
    uint32_t num_dbs_full;
    uint32_t num_dbs;
    uint32_t num_converged;
};

/* Address family of the server (1 IPv4, 2 IPv6): the one set (the server
 * sets it at start, tests as they need), else the server description's.
 * Inline: every route asks for it several times. */
extern std::atomic<uint32_t> rib_db_afi_latched;
uint32_t rib_db_afi_of_info();
inline uint32_t rib_db_afi()
{
    uint32_t a = rib_db_afi_latched.load(std::memory_order_relaxed);
    return a ? a : rib_db_afi_of_info();
}
void rib_db_set_afi(uint32_t afi);
/* Prefix bytes of the family: 4 or 16. */
inline uint32_t rib_db_addr_len() { return rib_db_afi() == 1 ? 4 : 16; }
inline uint32_t rib_db_max_prefix_len() { return rib_db_afi() == 1 ? 32 : 128; }

zumet rib_db_collection_init();
void rib_db_collection_destroy();
/* Destroys the pools, the table-creation mutex and the data record (also
 * the failure path of rib_db_collection_init). */
void rib_db_data_free();
rib_db_data_t *rib_db_data();
chunk_t *rib_db_pool(const char *name);

/* Path limits from the platform's maximum load-balancing paths and its
 * simulation flag (platform facts "max_lb_paths", "simulation"). */
void rib_db_path_limits(uint32_t platform_max, bool simulation, uint16_t *max_paths, uint16_t *max_ecmp,
                        int16_t *max_backup, bool *exceeded);

zumet rib_server_create_db(uint32_t tableid, uint32_t afi, uint32_t safi, uint32_t vrf_id, const char *vrf_name,
                           const char *table_name, uint32_t unused, int create, int collect);
zumet rib_server_destroy_db(uint32_t tableid);
zumet rib_server_db_initiate_gc(rib_db_t *db);
/* What a deleted table still holds that keeps it (table write-locked):
 * protocols, routes, collection work, next-hop entries (their counts, for
 * the collector's line), opaque data, shared path lists and, with
 * `changes`, its change queues. Its collection counts them all; its removal
 * leaves the change queues out, as the SID manager's records and readers'
 * markers there go with the table. */
bool rib_db_held(rib_db_t *db, bool changes, uint32_t *nh_res, uint32_t *nh_unres);
/* Frees a collected table unless it was created again or gained a holder
 * since its collection found it empty (then its collection is scheduled
 * again). */
void rib_db_delete_element(uint32_t tableid);

/* access 0 read, 1 write; 0 with the table (and collection) locked, or
 * 0x42D29800. */
zumet rib_db_lookup(uint32_t tableid, rib_db_t **out, int access, const char *caller);
void rib_db_get(uint32_t tableid, rib_db_t **out, int access, const char *caller);
void rib_db_release(rib_db_t *db, const char *caller);
/* A table taken for garbage collection, write-locked: where large SID
 * stacks are split its internal protocol is cached first, so the IIDs the
 * collected paths held go back while the table is held;
 * rib_db_release_for_gc gives the cache and the table back. */
zumet rib_db_lookup_for_gc(uint32_t tableid, rib_db_t **out, const char *caller);
void rib_db_release_for_gc(rib_db_t *db, const char *caller);
zumet rib_db_lookup_no_collect(uint32_t tableid, rib_db_t **out, int access, const char *caller);
/* The collection's write lock, for a caller that then takes tables with
 * the _no_collect calls. */
void rib_db_collection_wrlock(const char *caller);
void rib_db_collection_unlock(const char *caller);
void rib_db_release_no_collect(rib_db_t *db, const char *caller);
/* The incarnation of the table rib_db_lookup_no_collect would find (0:
 * none), taking no lock: for a caller that holds the collection lock, as
 * every holder of a table does, and may not take that table's lock. */
uint32_t rib_db_incarnation_no_collect(uint32_t tableid);
/* A server holds the tables of its own family and the IID table. A process
 * that holds both families' tables (a fuzzer's) turns this on while it
 * serves a client's request: lookups and walks then find only the tables a
 * server of the family rib_db_afi() names would hold. Off unless turned on. */
void rib_db_set_own_family_only(bool on);

/* Write lookup that creates the table as a forward reference when absent. */
zumet rib_db_create_db_fwd_ref_wrlookup(uint32_t tableid, rib_db_t **out);
/* The same for a caller that holds the collection lock for writing. */
zumet rib_db_create_db_fwd_ref_wrlookup_no_collect(uint32_t tableid, rib_db_t **out);
zumet rib_db_create_db_fwd_ref_wrlookup_common(uint32_t tableid, rib_db_t **out, int collect);

typedef int (*rib_db_walk_fn)(rib_db_t *db, void *arg);
int rib_db_walk_all(rib_db_walk_fn fn, void *arg, int access, const char *caller);
typedef int (*rib_db_id_walk_fn)(uint32_t tableid, void *arg);
int rib_db_walk_all_tableids(rib_db_id_walk_fn fn, void *arg, const char *caller);
/* Tables in the collection (forward references included). */
uint32_t rib_db_count();

/* Route lookups; the caller holds the table lock. Live heads only: the
 * first route has paths. */
bool rib_route_head_is_live(const rib_route_head_t *h);
rib_route_head_t *rib_server_db_lookup_first_route(rib_db_t *db);
rib_route_head_t *rib_server_db_lookup_next_route(rib_db_t *db, rib_route_head_t *h);
rib_route_head_t *rib_server_db_lookup_next_route_by_prefix(rib_db_t *db, const uint8_t *prefix, uint32_t len);
rib_route_head_t *rib_server_db_lookup_exact_route(rib_db_t *db, const uint8_t *prefix, uint32_t len);
/* Any head of that prefix, live or not. */
rib_route_head_t *rib_server_db_lookup_exact_head(rib_db_t *db, const uint8_t *prefix, uint32_t len);
/* The same, keeping where the search ended for a head inserted next. */
rib_route_head_t *rib_server_db_lookup_exact_head_hint(rib_db_t *db, const uint8_t *prefix, uint32_t len,
                                                       radix_hint_t *hint);
rib_route_head_t *rib_server_db_lookup_longest_match(rib_db_t *db, const uint8_t *addr, uint32_t len);
rib_route_head_t *rib_server_db_lookup_route_greater_equal(rib_db_t *db, const uint8_t *prefix, uint32_t len);
/* Heads of the table's quarantined prefixes whose first route has
 * quarantined paths, in prefix order; a quarantined prefix without a head
 * ends the walk. */
rib_route_head_t *rib_server_db_lookup_first_quarantine_route(rib_db_t *db);
rib_route_head_t *rib_server_db_lookup_next_quarantine_route(rib_db_t *db, rib_route_head_t *h);
rib_route_head_t *rib_server_db_lookup_next_quarantine_route_by_prefix(rib_db_t *db, const uint8_t *prefix,
                                                                       uint32_t len);
/* First live head under (prefix, length word & 0xffff); when bounded, only
 * heads of length at most length word >> 16. */
rib_route_head_t *rib_server_db_lookup_longer_prefix(rib_db_t *db, const uint8_t *prefix, uint32_t len_word,
                                                     int bounded);

/* Change queues: move the head to the tail of its class's queue with the
 * next table version (the caller holds the table for writing). */
void rib_db_update_route(rib_db_t *db, rib_route_head_t *h, uint8_t prio_class);

/* Prefix limit. */
uint32_t rib_db_warn_prefix_count(uint32_t limit, uint32_t percentage);
uint32_t rib_db_space_threshold(uint32_t limit);
bool rib_db_has_space(const rib_db_t *db);
void rib_db_handle_prefix_limit_change(uint32_t tableid, uint32_t limit, uint32_t percentage);
void rib_db_prefix_limit_process_db_state(uint32_t tableid, int from_change);
/* Counting rules where heads enter and leave the tree. */
void rib_db_prefix_count_inc(rib_db_t *db);
void rib_db_prefix_count_dec(rib_db_t *db);
uint32_t rib_db_get_dbs_full_count();
void rib_db_incr_dbs_full_count();
void rib_db_decr_dbs_full_count();
/* Timers of the limit; the caller holds the table for writing. */
void rib_db_prefix_limit_notify_timer_start(rib_db_t *db);
void rib_db_prefix_limit_notify_timer_stop(rib_db_t *db);
void rib_db_start_prefix_limit_eval_timer(rib_db_t *db);
void rib_db_stop_prefix_limit_eval_timer(rib_db_t *db);
/* The table is held for writing through rib_db_lookup; both release it
 * before they wake the clients. */
void rib_db_send_table_has_space_notification(rib_db_t *db);
void rib_db_send_table_created_notification(rib_db_t *db);
struct rib_client_s;
/* Wakes a client that uses the table (reason "table limit event"); 0. */
int rib_db_table_event_callback(rib_client_s *c, uint32_t tableid);
/* Whether the table was declared full and its clients told. */
bool rib_db_prefix_limit_notified(const rib_db_t *db);
zumet rib_server_db_get_status(uint32_t tableid, uint32_t *limit, uint32_t *count);

/* Makes the next table initialisation fail as on memory exhaustion (the
 * tests of the failure path). */
void rib_db_fail_next_init();


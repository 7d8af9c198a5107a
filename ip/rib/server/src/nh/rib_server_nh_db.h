/*
 * The next-hop tracking database of a table: one entry per distinct
 * watched next hop (address, length and lookup flags), in a tree of
 * resolved entries (a route covers them) or of unresolved ones; each entry
 * keeps its current resolution, the clients that registered it, its link
 * on the covering route head and its damping state.
 *
 * Lock order: table, the database's mutex, client mutex. Every call here
 * runs with the table held and the database's mutex taken unless it says
 * otherwise.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "rib_client.h"
#include "rib_dtl.h"
#include "rib_lock.h"
#include "rib_path.h"
#include "rib_route.h"
#include "rib_stats.h"
#include "rib_timer.h"
#include "zumet.h"

struct rib_db_t;

/* Registration flags: the entry part (0x00ff00ff) and the client part. */
#define RIB_NH_FLAG_EXACT 0x1u
#define RIB_NH_FLAG_ALLOW_DEFAULT 0x2u
#define RIB_NH_FLAG_RECURSE 0x4u
#define RIB_NH_FLAG_XTABLE 0x8u
#define RIB_NH_FLAG_PACK_SFS 0x10u
#define RIB_NH_FLAG_PACK_BACKUP 0x20u
#define RIB_NH_FLAG_WATCH_BACKUP 0x40u
#define RIB_NH_FLAG_BEST_METRIC 0x80u
#define RIB_NH_FLAG_ALGO_LABELS 0x10000u
#define RIB_NH_FLAG_NOTIFY_REREG 0x8000u
#define RIB_NH_CLIENT_FLAG_MLDP 0x2000u
#define RIB_NH_CLIENT_FLAGS_ATTRS 0x7f00u
#define RIB_NH_FLAGS_ENTRY 0x00ff00ffu
#define RIB_NH_FLAGS_KEY 0x000100ffu
#define RIB_NH_FLAGS_CLIENT 0xff00ff00u

/* Result codes. */
#define RIB_ERR_NH_NOT_REGISTERED 0x42d28c00u
#define RIB_ERR_NH_TABLE 0x42d29800u
#define RIB_ERR_NH_NOMEM 0xa2d28200u

/* The client asked for next-hop tracking. */
#define RIB_CLIENT_FLAG_NH_CLIENT 0x4u

/* Link kinds: an entry on its route head, a registration on its client's
 * update queue. */
#define RIB_DTL_NH_ROUTE 8u
#define RIB_DTL_NH_CLIENT 9u

/* Queue states of a registration. */
#define RIB_NH_QUEUE_NONE 1u
#define RIB_NH_QUEUE_CRITICAL 2u
#define RIB_NH_QUEUE_NONCRITICAL 3u

/* Damping. */
#define RIB_NH_MAX_PENALTY 150u
#define RIB_NH_DAMP_THRESHOLD 120u
#define RIB_NH_DECAY_RATE 10u
#define RIB_NH_DAMP_HEAP_MAX 8192

/* At most this many NHIDs, paths and attribute entries go into an update. */
#define RIB_NH_UPDATE_MAX 256u

enum rib_nh_event_type_t {
    RIB_NH_EVENT_TYPE_NO_CHANGE = 0,
    RIB_NH_EVENT_TYPE_LOOP = 1,
    RIB_NH_EVENT_TYPE_CRITICAL = 2,
    RIB_NH_EVENT_TYPE_NON_CRITICAL = 3,
    RIB_NH_EVENT_TYPE_RIB_ONLY = 4,
    RIB_NH_EVENT_TYPE_MULTICAST = 5,
};

/* One path of the resolving route as the entry keeps it. */
struct rib_server_nh_dest_path_t {
    uint32_t ifh;
    uint8_t addr[16];
    uint8_t infosrc[16];
    uint32_t tableid;
    uint32_t nhid;
    uint32_t flags;
    uint8_t backup[16];
    /* The SIDs of the path's SRv6 SID list (owned; null when none): a
     * changed list is a changed path. */
    uint8_t *sid_list;
    uint16_t sid_list_len;
};

struct rib_server_nh_entry_t;
struct rib_server_nhid_entry_t;

/* One client's registration of an entry; the update link comes first so
 * that a client's queue gives back the registration. */
struct rib_nh_client_t {
    rib_dtl_link_t update_link;
    rib_nh_client_t *next;
    uint16_t origin; /* 0 synchronous request, 1 batch or internal */
    uint8_t queue_state;
    uint32_t tableid;
    rib_server_nh_entry_t *entry;
    rib_client_t *client;
    uint64_t create_time;
    uint64_t read_time;
    rib_stats_nh_t *stats;
    uint32_t flags; /* the client part of the registration word */
};

struct rib_server_nh_entry_t {
    rib_nh_dep_paths_t dep; /* the recursive paths through it (first: paths point here) */
    uint32_t tableid;
    uint32_t flags;
    uint8_t reg_prefix[16];
    uint16_t reg_prefix_len;
    uint16_t label_merge_flags;
    uint32_t nhid_count;
    uint32_t *nhids;                      /* the NHID values of nhid_entries */
    rib_server_nhid_entry_t **nhid_entries;
    uint8_t dest_addr[16];
    uint32_t dest_intf;
    int32_t distance;
    uint32_t dest_metric;
    uint32_t route_flags;
    uint32_t protoid;
    uint32_t dest_tableid;
    rib_nh_client_t *clients;
    rib_route_head_t *rthead;
    rib_dtl_link_t dep_route_link;
    uint32_t dest_path_count;
    uint32_t backup_path_count;
    uint32_t *path_values;
    rib_server_nh_dest_path_t *dest_paths;
    rib_server_nh_dest_path_t *mldp_root_paths;
    /* The resolving route's flexible-algorithm label set: a count (u16) in
     * a 4-byte header, then 12-byte entries (algorithm id at 3, label,
     * metric; host order); null when it has none. */
    uint8_t *algo_label_set;
    int16_t heap_index;
    uint16_t accrued_penalty;
    uint32_t version;
    int64_t expiration_time;
    uint64_t last_event_time;
    int32_t num_local_rts;
    bool in_resolved; /* which tree holds it */
};

// A path's entry pointer (its dependants' record) is the entry itself.
static_assert(offsetof(rib_server_nh_entry_t, dep) == 0, "dep first");

struct rib_nh_entry_less {
    bool operator()(const rib_server_nh_entry_t *a, const rib_server_nh_entry_t *b) const;
};
typedef std::set<rib_server_nh_entry_t *, rib_nh_entry_less> rib_nh_tree_t;

struct rib_nh_converge_client_t {
    rib_client_t *client;
    uint8_t sent;
};

struct rib_server_nhid_entry_t;
/* NHID tree key: address, interface, feature type. */
typedef std::tuple<std::array<uint8_t, 16>, uint32_t, uint32_t> rib_nhid_key_t;
struct rib_stat_nhid_entry_t;
/* Statistics NHID key: address, interface, the SID slots' bytes. */
typedef std::tuple<std::array<uint8_t, 16>, uint32_t, std::vector<uint8_t>> rib_stat_nhid_key_t;

struct rib_server_nh_db_t {
    rib_nh_tree_t res_nh_db_avl;
    rib_nh_tree_t unres_nh_db_avl;
    rib_mutex_t *mutex;
    rib_db_t *rib_db;
    uint32_t version;
    uint32_t updated;
    std::vector<rib_nh_converge_client_t> converge_clients;
    uint32_t new_converge_clients;
    rib_timer_t *undamp_timer;
    rib_server_nh_entry_t **heap;
    int32_t num_heap_elems;
    std::map<rib_nhid_key_t, rib_server_nhid_entry_t *> nhid_tree;
    std::map<rib_stat_nhid_key_t, rib_stat_nhid_entry_t *> stat_nhid_tree;
    /* Heads with entries whose active route recurses: the addresses of
     * its recursive paths, so that a change of the route covering one
     * re-evaluates them (and per head what it put in). */
    std::multimap<std::array<uint8_t, 16>, rib_route_head_t *> rec_index;
    std::map<rib_route_head_t *, std::vector<std::array<uint8_t, 16>>> rec_heads;
};

/* The resolution a next-hop lookup found. */
/* The head's active route has no usable path because all its paths loop
 * (quarantine flag 0x2): lookups pass it over. */
bool rib_nh_head_quarantined(const rib_route_head_t *h);
/* The merge bits of the head's active local label (prefer-AIB 0x10,
 * withhold advertisement 0x400), when its protocol is the active route's
 * or that route does not refuse another protocol's label; else 0. */
uint16_t rib_nh_label_merge_flags(const rib_route_head_t *h);

struct rib_nh_resolution {
    bool resolved;
    uint8_t gateway[16];
    uint32_t ifh;
    uint32_t metric;
    uint32_t alt_metric;
    uint32_t tableid;
    rib_route_head_t *rthead;     /* the covering head, resolved or not */
    const rib_pathlist_t *pl;     /* the resolving route's paths */
    bool loop;                    /* only looping routes cover it */
    /* The paths a client is told of: the resolving route's own, or for a
     * route that recurses the paths its next hops resolve over, each with
     * the index of the route's path above it (roots). */
    const rib_pathlist_t *dest = nullptr;
    std::shared_ptr<rib_pathlist_t> dest_own;
    std::vector<uint32_t> roots;
};

/* The table's database, made on first use when create is set (table
 * write-locked); null otherwise when the table has none. */
rib_server_nh_db_t *rib_server_nh_db_get(rib_db_t *db, bool create);
zumet rib_server_nh_db_init(rib_server_nh_db_t *nh_db, rib_db_t *db);
zumet rib_server_nh_db_free(rib_server_nh_db_t *nh_db);
/* The table goes (both trees empty by then). */
void rib_server_nh_db_destroy(rib_db_t *db);
void rib_server_nh_db_lock(rib_server_nh_db_t *nh_db, const char *caller);
void rib_server_nh_db_unlock(rib_server_nh_db_t *nh_db, const char *caller);

int rib_nh_notify_compare(const rib_server_nh_entry_t *a, const rib_server_nh_entry_t *b);
/* The entry of that key in the tree, or null. */
rib_server_nh_entry_t *rib_nh_tree_find(rib_nh_tree_t &t, const uint8_t *addr, uint32_t plen, uint32_t flags);

/* Next-hop lookup of (addr, plen) with the entry flags' lookup bundle. */
void rib_nh_lookup(rib_db_t *db, const uint8_t *addr, uint32_t plen, uint32_t flags, rib_nh_resolution *out);

struct rib_nh_db_add_args {
    const uint8_t *addr;
    uint32_t plen;
    uint32_t reg_flags;
    uint16_t origin;
    rib_route_head_t *rthead;
    rib_path_t *path;
    bool copy_resolution;
    const rib_nh_resolution *res;
    rib_client_t *client; /* null for the RIB itself */
    bool sync;
};
zumet rib_nh_notify_db_add(rib_server_nh_db_t *nh_db, const rib_nh_db_add_args *a, rib_server_nh_entry_t **entry_io);
/* Test trigger: the next new entry cannot be had, as when memory runs out. */
void rib_nh_entry_fail_next_alloc();
/* 1 when the entry was freed. */
int rib_nh_notify_db_delete(rib_server_nh_db_t *nh_db, rib_path_t *path, rib_server_nh_entry_t *e,
                            uint16_t client_id, bool *removed_out);
int rib_nh_notify_db_delete_by_addr(rib_server_nh_db_t *nh_db, rib_path_t *path, const uint8_t *addr, uint32_t plen,
                                    uint32_t flags, uint16_t client_id, bool *removed_out);
void rib_server_nh_event_move_nh_entry(rib_server_nh_db_t *nh_db, rib_server_nh_entry_t *e, bool to_resolved);
void rib_server_add_nh_entry_to_route_head(rib_route_head_t *h, rib_db_t *db, rib_server_nh_entry_t *e);
/* In the family's default unicast table, a route whose priority was raised
 * for the next hops resolving through it goes back to its lowered one, and
 * its head is queued again. */
void rib_server_nh_route_priority_restore(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r);
void rib_server_del_nh_entry_from_route_head(rib_route_head_t *h, rib_db_t *db, rib_server_nh_entry_t *e);
/* Whether any head of any table may hold a next-hop entry (of its own
 * table or another's); false only when none does. */
bool rib_nh_entries_on_heads();
void rib_server_nh_entry_clear_resolution(rib_server_nh_entry_t *e);
/* The entry's NHIDs go and its resolution is cleared. */
void rib_server_nh_entry_unresolve(rib_db_t *db, rib_server_nh_entry_t *e);
/* Copies the resolution into the entry (paths and values). */
void rib_server_nh_entry_store_resolution(rib_db_t *db, rib_server_nh_entry_t *e, const rib_nh_resolution *r);
bool rib_server_nh_entry_paths_differ(const rib_server_nh_entry_t *e, const rib_pathlist_t *pl);
/* The stored path array sized to the list and refilled (one slot at least,
 * so that "stored, no paths" differs from "never stored"). */
/* values: the per-path values (null: kept as they are). */
void rib_server_nh_entry_store_paths(rib_server_nh_entry_t *e, const rib_pathlist_t *pl, bool hide_addr,
                                     const uint32_t *values = nullptr);
/* The multicast root paths of a resolution: the resolving route's own
 * paths when the destination paths were found under them (each path value
 * names its root), else none. */
const rib_pathlist_t *rib_nh_resolution_root_paths(const rib_nh_resolution *r);
/* The stored root path array refilled from the resolution's root paths
 * (one slot at least, as for the destination paths). */
void rib_server_nh_entry_store_backup_paths(rib_server_nh_entry_t *e, const rib_nh_resolution *r);
/* The stored root paths are absent or differ from the resolution's. */
bool rib_server_nh_entry_backup_paths_differ(const rib_server_nh_entry_t *e, const rib_nh_resolution *r);
/* The head's label set that applies to its active route (the set of the
 * head's active local label, unless that label is another protocol's and
 * the route refuses it), or null; *count its labels. */
const uint8_t *rib_nh_head_algo_label_set(const rib_route_head_t *h, uint16_t *count);
/* When changed, the entry's copy of the label set becomes the head's. */
void rib_server_nh_entry_algo_set_update(const rib_route_head_t *h, rib_server_nh_entry_t *e, bool changed);
/* For an entry that wants label sets (0x10000): the head's set differs
 * from its copy in presence, count, or any algorithm, label or metric. */
bool rib_server_nh_entry_algo_set_differs(const rib_route_head_t *h, const rib_server_nh_entry_t *e);
bool rib_nh_entry_only_rib(const rib_server_nh_entry_t *e);
zumet rib_server_nh_db_converge_client_add(rib_server_nh_db_t *nh_db, rib_client_t *c);
zumet rib_server_nh_db_converge_client_remove(rib_server_nh_db_t *nh_db, rib_client_t *c);
/* The recursion index entry of a head follows its entries and active
 * route now (gone: the head leaves it). */
void rib_nh_rec_index_refresh(rib_server_nh_db_t *nh_db, rib_route_head_t *h, bool gone = false);
/* The entry whose route link this is. */
rib_server_nh_entry_t *rib_nh_entry_from_route_link(rib_dtl_link_t *l);

/* Events (rib_server_nh_event.cc). */
/* Cross-table references still waiting for the table go with it. */
void rib_server_nh_event_table_gone(uint32_t tableid);
/* Cross-table references waiting for an event of a lower table. Each
 * names a table that is there: once every table but the default ones is
 * gone, none is left. */
size_t rib_server_nh_event_waiting();
/* The re-evaluation alone: the entry looked up again and placed, its
 * resolution stored, the change classified (no damping, no notice). */
rib_nh_event_type_t rib_server_nh_event_compute_nh_notification(rib_db_t *db, rib_server_nh_entry_t *e);
rib_nh_event_type_t rib_server_nh_event_damp_and_notify(rib_db_t *db, rib_server_nh_entry_t *e);
/* The steps of an event (next-hop DB mutex held). The head's entries and
 * those of the heads whose recursive paths lead through it, depth levels
 * down at most, stopping at origin, are looked at again. */
void rib_server_nh_event_notify_dependent_nhs(rib_db_t *db, rib_route_head_t *h, rib_route_head_t *origin,
                                              int depth);
/* What recurses through the entry's address is looked at again. */
void rib_server_nh_event_notify_dependent_paths(rib_db_t *db, rib_server_nh_entry_t *e);
/* The entries of the nearest less specific route that the new head h
 * covers go to it; the count moved. */
uint32_t rib_server_nh_event_move_nhs_to_child(rib_db_t *db, rib_route_head_t *h);
/* The entries of the head h, deleted, go to the nearest ancestor that
 * covers them, else become unresolved; *ancestor is that route, or null. */
void rib_server_nh_event_move_nhs_to_ancestor(rib_db_t *db, rib_route_head_t *h, rib_route_head_t **ancestor);
rib_route_head_t *rib_server_nh_event_find_parent_route(rib_db_t *db, rib_route_head_t *h);
/* Before the entries of h go to an ancestor (next-hop DB mutex not held):
 * the recursive paths of the nearest ancestor that now loop are
 * quarantined; an ancestor left without a path is marked quarantined,
 * added to *emptied and passed over for the next. The ancestor that keeps
 * a path, or null. */
rib_route_head_t *rib_server_nh_event_settle_ancestor(rib_db_t *db, rib_route_head_t *h,
                                                      std::vector<rib_route_head_t *> *emptied);
/* Re-evaluation of an entry that watches the backup route of the head. */
rib_nh_event_type_t rib_server_nh_event_compute_brnh_notification(rib_db_t *db, rib_server_nh_entry_t *e,
                                                                 rib_route_head_t *h);

/* Damping and notification (rib_server_nh_notify.cc). */
rib_nh_event_type_t rib_server_nh_event_damp_and_notify_internal(rib_db_t *db, rib_server_nh_entry_t *e,
                                                                 rib_nh_event_type_t type);
int rib_nh_damp_heap_insert(rib_server_nh_db_t *nh_db, rib_server_nh_entry_t *e, uint32_t penalty, int reachable);
void rib_nh_damp_heap_remove_elem(rib_server_nh_db_t *nh_db, rib_server_nh_entry_t *e);
void rib_nh_damp_heap_destroy(rib_server_nh_db_t *nh_db);
void rib_nh_notify_all_clients(rib_db_t *db, rib_server_nh_entry_t *e, int critical, rib_nh_event_type_t type);
void rib_nh_enqueue_nh_client_and_notify(rib_db_t *db, rib_client_t *c, rib_nh_client_t *reg, int critical,
                                         int no_wake);
void rib_nh_disable_damping();
void rib_nh_enable_damping();
bool rib_nh_damping_disabled();
void rib_server_nh_notify_send_converge(rib_server_nh_db_t *nh_db);

/* Monotonic seconds of the damping clock; tests may put their own clock
 * in (null: the real one). */
int64_t rib_nh_now_secs();
void rib_nh_clock_set(int64_t (*fn)());

/*
 * What a per-protocol route does around its paths: the bookkeeping when a
 * path leaves, the release of backup protection, idle pure backups, the
 * route that lost its last path, path ids and kinds, attribute-set lookups,
 * SID-list order, information-source counts and the size estimates of paths
 * for update packing. Called with the table write-locked.
 */
#pragma once

#include <stdint.h>

#include <vector>

#include "rib_path.h"
#include "rib_vpn_attr.h"

struct rib_db_t;
struct rib_proto_s;
struct rib_route_proto_t;
struct rib_route_head_t;

/* After a path left the route's list (the slot still holds it): counts,
 * head flags, cross-table record; the path is cleaned and freed. */
void rib_route_proto_path_remove_cleanup(rib_db_t *db, rib_route_proto_t *r, rib_path_t *p);
/* A recursive path whose next hop lives in another table than the route's
 * and the two default tables: the RIB holds a reference on it there for
 * the route. */
bool rib_path_is_cross_table(const rib_db_t *db, const rib_path_t *p);
/* 1 when the path may be removed now, 0 when it stays (as a pure backup or
 * with some protection released). protected_bm null or 0: the whole path
 * goes. */
int rib_route_proto_delete_backup_assoc(rib_db_t *db, rib_route_proto_t *r, rib_path_t *p,
                                        const uint64_t *protected_bm);
/* Removes pure backups that protect nothing; 1 when the route then lost
 * its last path and was handed to rib_route_proto_handle_last_path_gone. */
int rib_delete_unused_pure_backups(rib_db_t *db, rib_route_proto_t *r);
/* The route lost its last path: counts, re-announcement; it stays on its
 * head, sorted last, until the protocol's collection frees it. */
void rib_route_proto_handle_last_path_gone(rib_db_t *db, rib_route_proto_t *r);

rib_pathid_td rib_path_inst_path_id_get(const rib_path_t *p);
rib_pathid_td rib_path_inst_backup_path_id_get(const rib_path_t *p);
bool rib_path_inst_is_backup_path(const rib_path_t *p);
int rib_path_backup_status_changed(rib_pathid_td old_id, rib_pathid_td new_id, uint32_t old_flags,
                                   uint32_t new_flags);

/* A path's attribute set: entries of type byte, a byte, 16-bit length,
 * value. The first entry of the type and its length, or null (a set that
 * runs past len ends the search). */
const uint8_t *rib_attr_set_entry(const uint8_t *set, uint32_t len, uint8_t type, uint16_t *vlen);
/* The value of entry type 11 / 9, or null. */
const uint8_t *rib_attr_set_find_via_aft_id(const uint8_t *set, uint16_t len);
const uint8_t *rib_attr_set_find_grouping_id(const uint8_t *set, uint16_t len);
/* Calls fn for client entry types 2, 3, 5, 6, 7, 9, 10, 11, 12 with the
 * mapped attribute type and the value (null when absent); 1 when any call
 * answered non-zero. */
typedef int (*rib_attr_walk_fn)(void *chain, uint32_t attr_type, const uint8_t *value, uint16_t len);
int rib_path_inst_attr_set_walk(const uint8_t *set, uint16_t len, void *chain, rib_attr_walk_fn fn);
bool rib_path_has_iid_attr(const rib_path_t *p);

/* SID-list arguments of a path's set (entry type 4 as the client writes
 * it: the SID count in its first byte, the headend behaviour at 4, then
 * 32-byte SID records from 16). */
#define RIB_SID_LIST_MAX_SIDS 24
#define RIB_SID_LIST_HDR_LEN 16
#define RIB_SID_LIST_SID_LEN 32
#define RIB_SRV6_SID_FORMAT_USID 2 /* micro-SIDs, packed several to a carrier */
struct rib_sid_list_args {
    uint8_t num_sids;
    const uint8_t *sids;
    uint32_t headend;
};
/* 1 when the set carries a SID list with at least one SID; a count above
 * 24 or beyond the entry's bytes is refused (0). */
int rib_server_attr_get_sid_list_args_init(rib_sid_list_args *out, const uint8_t *set, uint16_t len);
/* Present sorts before absent; then fewer SIDs, format, transit type, and
 * the SID records bytewise. */
int rib_server_compare_sid_lists(const rib_srv6_sid_list_t *a, const rib_srv6_sid_list_t *b);

/* Route counts of information sources (protocols of type 13): the path,
 * or every path of the list when whole. */
void rib_server_route_infosrc_update(rib_proto_s *proto, const rib_path_t *p, const rib_pathlist_t *pl, bool whole,
                                     bool add);
/* The same for a route of the table: the path, or all its paths when p is
 * null; only while the route is first on its head. */
void rib_route_proto_infosrc_update(rib_db_t *db, const rib_route_proto_t *r, const rib_path_t *p, bool add);
/* The head's first route is no longer old_first (which must still be
 * alive, or null): the counts move from its paths to the new first's. */
void rib_route_head_infosrc_first_changed(rib_db_t *db, rib_route_head_t *h, const rib_route_proto_t *old_first);

/* Lookup arguments of existing paths (count must be positive). */
void rib_server_get_cached_args_from_paths(const rib_path_t *const *paths, uint32_t count, rib_path_args *out);
/* The lookup arguments of every path of a quarantine list (each must carry
 * the looping mark), with their own copies of the attribute bytes so that
 * they outlive moves of the paths. */
struct rib_quarantine_args {
    std::vector<rib_path_args> args;
    std::vector<std::vector<uint8_t>> attrs;
};
void rib_quarantine_cached_args(const rib_pathlist_t *qpl, rib_quarantine_args *out);

/* Collected path arrays of one operation. */
#define RIB_ALLOC_PLIST_MAX 1024
struct rib_alloc_plist_insert_args {
    const uint8_t *nh;
    uint32_t ifh;
    uint32_t metric;
    const uint8_t *infosrc;
    uint32_t nh_tableid;
    const void *backup_info;
    void *nhid_handle;
    uint32_t path_flags;
    const uint8_t *attr;
    uint16_t attr_len;
    uint32_t load_metric;
};
struct rib_allocated_pathlist_t {
    uint32_t count;
    rib_path_t paths[RIB_ALLOC_PLIST_MAX];
    int32_t index[RIB_ALLOC_PLIST_MAX];
};
void rib_server_route_alloc_plist_init(rib_allocated_pathlist_t *pl, bool zero);
/* 0, or 0x42D2A800 when the array holds the table's maximum paths. */
uint32_t rib_server_route_alloc_plist_insert(rib_allocated_pathlist_t *pl, const rib_db_t *db,
                                             const rib_alloc_plist_insert_args *a);

/* Bytes a path (list) takes in an update. */
bool rib_tlv_path_is_packed(const rib_path_t *p, bool include_backup_ids, bool skip_pic);
uint32_t rib_tlv_path_size_estimate(const rib_path_t *p);
uint32_t rib_tlv_pathlist_size_estimate(const rib_pathlist_t *pl, uint32_t n, bool include_backup_ids, bool skip_pic);
struct rib_client_s;
struct rib_client_redist_table_t;
uint32_t rib_tlv_pathlist_size_estimate_with_ecomm(const rib_client_s *client, const rib_pathlist_t *pl,
                                                   const rib_client_redist_table_t *ctable, uint32_t n,
                                                   bool include_backup_ids, bool skip_pic);

/* Moves the path named by a from *src to *dst, lists the route owns in
 * mutable form (the route's own list must be mutable; a missing
 * destination is made). quarantine sets the path's looping mark, else
 * clears it; the route's PIC count follows. 0, or -1 when the source does
 * not hold the path. */
int rib_route_proto_move_path(rib_pathlist_t **dst, rib_pathlist_t **src, const rib_path_args *a, bool quarantine,
                              rib_route_proto_t *r, rib_db_t *db);
/* Returns every path of *qpl to the route's list (which must not be
 * mutable) and frees *qpl. */
void rib_route_proto_move_quarantined_paths(rib_db_t *db, rib_route_proto_t *r, rib_pathlist_t **qpl);
/* Frees a list of mutable paths the route no longer holds. */
void rib_route_proto_free_quarantine(rib_db_t *db, rib_pathlist_t **qpl);
/* Frees a quarantine list without paths (1); 0 while it holds some. */
int rib_quarantine_pathlist_free_if_empty(rib_db_t *db, rib_pathlist_t **qpl);

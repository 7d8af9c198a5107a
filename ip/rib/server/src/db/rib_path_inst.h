/*
 * Path instances: the record every path embeds (public and private flags,
 * index in its shared list, attribute chain, backup information and the
 * shared next-hop value), the moves between a path's mutable form (a path of
 * a list being built) and its immutable form (a path of a shared list), the
 * next-hop links of immutable paths and the accessors.
 *
 * One path record (rib_path_t) serves both forms, told apart by private flag
 * 0x0400. Its flat next-hop fields are a mutable path's own value; on an
 * immutable path they stay a copy of the table's value that
 * base_shared_path points at. Mutable paths are slots of their list's array,
 * so create initialises a slot and free leaves its memory to the list.
 * Everything here runs with the table write-locked.
 */
#pragma once

#include <stdint.h>

#include "rib_dtl.h"

struct rib_db_t;
struct rib_route_proto_t;
struct rib_path_t;
struct rib_path_shared_t;
struct rib_vpn_attrib_container_t;

typedef uint16_t rib_pathid_td;

/* Private flags. */
#define RIB_PATH_PRIV_QUARANTINED 0x0001u
#define RIB_PATH_PRIV_VPNPATH_INFO 0x0002u
#define RIB_PATH_PRIV_XTABLE_NH 0x0004u
#define RIB_PATH_PRIV_FEW_REMOTE_LABELS 0x0008u
#define RIB_PATH_PRIV_V4_OVER_V6 0x0010u
#define RIB_PATH_PRIV_MARK 0x0020u
#define RIB_PATH_PRIV_FEID 0x0040u
#define RIB_PATH_PRIV_INFOSRC_V4 0x0080u
#define RIB_PATH_PRIV_MANY_REMOTE_LABELS 0x0100u
#define RIB_PATH_PRIV_INTF_INDEX 0x0200u
#define RIB_PATH_PRIV_MUTABLE 0x0400u
#define RIB_PATH_PRIV_STAT_NHID 0x0800u

/* Public flags these operations set themselves: the recursion length is
 * the family's host length (32 or 128). */
#define RIB_PATH_INST_FLAG_RECURSE_HOST 0x800u
/* Set only by a test-only server build, which never marks the host length. */
extern bool rib_path_recurse_host_flag_off;

/* Kind of an immutable path's link on its next-hop entry. */
#define RIB_DTL_KIND_DEP_NEXTHOP 28

struct rib_path_instance_t;

struct rib_backup_info_t {
    rib_pathid_td path_id;        /* 1-64 primary, 65-128 backup, 0 none */
    uint16_t protected_count;     /* paths this backup protects */
    uint8_t remote_backup_count;  /* 0-2 */
    rib_path_instance_t *backup_path;
    uint8_t remote_backup[2][16];
};

struct rib_path_instance_t {
    uint32_t flags;
    uint16_t priv_flags;
    rib_pathid_td pathlist_index;
    rib_vpn_attrib_container_t *attr_chain;
    rib_backup_info_t *backup_info;
    rib_path_shared_t *base_shared_path; /* immutable paths: the table's value */
};

/* The dependent-path part of a next-hop entry (the entry itself belongs to
 * the next-hop folder and begins with this part). */
struct rib_nh_dep_paths_t {
    rib_dtl_queue_t dep_paths;
};

typedef rib_path_t rib_path_mutable_t;
typedef rib_path_t rib_path_immutable_t;

/* VPN path information (attribute 14). */
struct rib_vpnpath_info_t {
    uint32_t tunnel_id;
    uint32_t binding_label;
    uint8_t num_remote_labels;
    uint32_t remote_labels[10];
};

/* Path forms. */
/* Zeroes the slot and marks it mutable; counts it. */
rib_path_mutable_t *rib_path_mutable_create(rib_db_t *db, rib_path_mutable_t *slot);
/* Releases what the path owns (attribute chain and entries, backup
 * information); counts the clean-up. */
void rib_path_mutable_free(rib_db_t *db, rib_path_mutable_t *p);
/* The backup information first, then as rib_path_mutable_free; nothing for
 * a null path. */
void rib_path_mutable_destroy(rib_db_t *db, rib_path_mutable_t *p);
/* dst becomes a mutable copy of the immutable path src (its own attribute
 * entries, chain and backup information). */
rib_path_mutable_t *rib_path_clone_to_mutable(rib_route_proto_t *r, rib_db_t *db, const rib_path_instance_t *src,
                                              rib_path_mutable_t *dst);
/* Fills dst (another record than the mutable path, which keeps what it
 * owns) with the immutable form at index: its own attribute entries, chain
 * and backup information, and one reference on the table's equal value;
 * *existed 1 when that value was already there. 0. */
int rib_path_save_to_immutable(rib_route_proto_t *r, rib_db_t *db, rib_path_instance_t *mut, rib_pathid_td index,
                               rib_path_immutable_t *dst, int *existed);
/* Before a path leaves its route: the encapsulation id, large-SID-stack
 * SIDs, backup information and attribute chain are released. */
void rib_path_inst_cleanup(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst);
/* Destroying an immutable path: attribute chain and entries, backup
 * information, and one reference on its shared value. */
void rib_path_immutable_destroy(rib_db_t *db, rib_path_immutable_t *p);
void rib_path_inst_free_backup_info(rib_db_t *db, rib_path_instance_t *inst);
/* A zeroed element of the table's backup-information pool, or null when the
 * pool has none. */
rib_backup_info_t *rib_path_inst_backup_info_alloc(rib_db_t *db);
/* Makes the next take from the pool fail as on exhaustion (tests). */
void rib_path_inst_backup_info_fail_next();
/* The path's backup information (when it has one) takes the association the
 * path's own fields hold: its id, protected count and remote backups. */
void rib_path_inst_backup_info_sync(rib_path_t *p);
void rib_path_inst_backup_info_clone(rib_db_t *db, const rib_path_instance_t *src, rib_path_instance_t *dst);

rib_path_mutable_t *rib_path_mutable_from_inst(rib_path_instance_t *inst);
rib_path_instance_t *rib_path_inst_from_mutable(rib_path_mutable_t *p);
rib_path_immutable_t *rib_path_immutable_from_inst(rib_path_instance_t *inst);
rib_path_instance_t *rib_path_inst_from_immutable(rib_path_immutable_t *p);
bool rib_path_mutable_is_del_flag_set(const rib_path_mutable_t *p);
void rib_path_mutable_set_del_flag(rib_path_mutable_t *p, bool on);

/* Next-hop links of immutable paths. */
rib_dtl_link_t *rib_path_inst_dep_nexthop_link_get(rib_path_instance_t *inst);
void rib_path_inst_dep_nexthop_link_insert(rib_nh_dep_paths_t *e, rib_path_immutable_t *p);
/* True when the entry has no dependent path left. */
bool rib_path_inst_dep_nexthop_link_remove(rib_nh_dep_paths_t *e, rib_path_immutable_t *p);
void rib_path_inst_nh_entry_set(rib_path_immutable_t *p, rib_nh_dep_paths_t *e);
/* Null for a quarantined path. */
rib_nh_dep_paths_t *rib_path_inst_nh_entry_get(const rib_path_immutable_t *p);
/* Removes the registration made for the path's next hop (lock 1: under the
 * table's next-hop database mutex). */
void rib_path_inst_delete_from_nh_db(rib_db_t *db, rib_path_immutable_t *p, int lock);

/* Accessors; setters need a mutable path. */
uint32_t rib_path_inst_flags_get(const rib_path_instance_t *i);
bool rib_path_inst_flags_test(const rib_path_instance_t *i, uint32_t bits);
void rib_path_inst_flags_set(rib_path_instance_t *i, uint32_t bits);
void rib_path_inst_flags_clr(rib_path_instance_t *i, uint32_t bits);
uint16_t rib_path_inst_get_priv_flags(const rib_path_instance_t *i);
uint16_t rib_path_inst_priv_flags_get(const rib_path_instance_t *i);
bool rib_path_inst_test_priv_flags(const rib_path_instance_t *i, uint16_t bits);
void rib_path_inst_set_priv_flags(rib_path_instance_t *i, uint16_t bits);
void rib_path_inst_clr_priv_flags(rib_path_instance_t *i, uint16_t bits);
const uint8_t *rib_path_inst_address_get(const rib_path_instance_t *i);
void rib_path_inst_address_afi_set(rib_path_instance_t *i, uint32_t afi, const uint8_t *addr);
/* Text into buf (at least 46 bytes); buf. */
const char *rib_path_inst_address_str_get(const rib_path_instance_t *i, char *buf, uint32_t len);
const uint8_t *rib_path_inst_infosource_get(const rib_path_instance_t *i);
/* Family code (1 or 2) and the 16 address bytes. */
void rib_path_inst_infosource_st_get(const rib_path_instance_t *i, uint32_t *afi, uint8_t *addr);
const char *rib_path_inst_infosource_str_get(const rib_path_instance_t *i, char *buf, uint32_t len);
void rib_path_inst_infosource_afi_set(rib_path_instance_t *i, uint32_t afi, const uint8_t *addr);
void rib_path_inst_infosource_set(rib_path_instance_t *i, uint32_t afi, const uint8_t *addr);
/* IPv4 views of an IPv4-over-IPv6 path (the IPv4 build only). */
const uint8_t *rib_path_inst_v4_over_v6_address_get(const rib_path_instance_t *i);
const uint8_t *rib_path_inst_v4_over_v6_infosource_get(const rib_path_instance_t *i);
uint32_t rib_path_inst_ifhandle_get(const rib_path_instance_t *i);
void rib_path_inst_ifhandle_set(rib_path_instance_t *i, uint32_t v);
uint32_t rib_path_inst_metric_get(const rib_path_instance_t *i);
void rib_path_inst_metric_set(rib_path_instance_t *i, uint32_t v);
void rib_path_inst_metric_reset(rib_path_instance_t *i);
uint8_t rib_path_inst_recursion_len_get(const rib_path_instance_t *i);
void rib_path_inst_recursion_len_set(rib_path_instance_t *i, uint8_t v);
uint32_t rib_path_inst_tableid_get(const rib_path_instance_t *i);
void rib_path_inst_tableid_set(rib_path_instance_t *i, uint32_t v);
uint32_t rib_path_inst_load_metric_get(const rib_path_instance_t *i);
void rib_path_inst_load_metric_set(rib_path_instance_t *i, uint32_t v);
uint32_t rib_path_inst_ospf_area_id_get(const rib_path_instance_t *i);
void rib_path_inst_ospf_area_id_set(rib_path_instance_t *i, uint32_t v);
void *rib_path_inst_nhid_handle_get(const rib_path_instance_t *i);
void rib_path_inst_nhid_handle_set(rib_path_instance_t *i, void *v);
rib_backup_info_t *rib_path_inst_backup_info_get(const rib_path_instance_t *i);
void rib_path_inst_backup_info_set(rib_path_instance_t *i, rib_backup_info_t *b);
rib_pathid_td rib_path_inst_pathlist_index_get(const rib_path_instance_t *i);
uint16_t rib_path_inst_backup_refcnt_get(const rib_path_instance_t *i);
bool rib_path_inst_has_remote_backup(const rib_path_instance_t *i);
uint32_t rib_path_inst_tunnel_id_get(const rib_path_instance_t *i);
uint32_t rib_path_inst_binding_label_get(const rib_path_instance_t *i);
void rib_path_inst_vpnpath_info_get(const rib_path_instance_t *i, rib_vpnpath_info_t *out);
uint32_t rib_path_inst_grouping_id_get(const rib_path_instance_t *i);
uint32_t rib_path_inst_intf_index_get(const rib_path_instance_t *i);
/* The via-AFT-id value (VRF id, AFT id, type: 16 bytes), zeroed when absent. */
void rib_path_inst_via_aft_id_get(const rib_path_instance_t *i, uint8_t out[16]);

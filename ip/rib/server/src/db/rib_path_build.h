/*
 * Building and updating the paths of a per-protocol route from a path item:
 * the arguments of one path, creation of a mutable path, the in-place
 * update, the identity order that decides whether two paths are the same
 * path of a route, the temporary lookup path, and the association between
 * protected paths and their backups (path ids). Called with the table
 * write-locked.
 *
 * A path keeps its path id, the id of its backup and its protected count in
 * its own fields (rib_path_t); the backup of a protected path is named by
 * its id, which survives every copy of the list.
 */
#pragma once

#include <stdint.h>

#include "lbitmap.h"
#include "rib_path.h"

struct rib_db_t;
struct rib_route_proto_t;

/* Backup association of a path item. */
struct rt_add_bpa_t {
    rib_pathid_td path_id;       /* 0 when the client gives none */
    uint8_t num_remote_backups;  /* 0-2 */
    lbitmap_t protected_bm;      /* bit n-1: protects primary id n */
    const uint8_t (*remote_backup)[16];
};

/* What adding one path asks (from the route arguments). */
struct rib_server_path_add_args {
    const rib_path_t *item;      /* the item's path: labels, tag, route type, entries */
    const uint8_t *nh;
    uint32_t nh_tableid;
    const uint8_t *v4_over_v6_nh; /* 16 bytes */
    uint32_t ifh;
    uint32_t metric;
    const uint8_t *infosource;
    uint8_t infosource_afi;
    uint32_t load_metric;
    uint32_t ospf_area_id;
    uint8_t recursion_len;
    rt_add_bpa_t bpa;
    const uint8_t *attr_set; /* typed entries: 8-bit type, a byte, 16-bit length, value */
    uint16_t attr_set_len;
    rib_vpnpath_info_t vpnpath_info;
    uint32_t path_mark;
    uint64_t path_flags;
    uint32_t presence; /* bit 15: only the identity is given */
    uint16_t flags2;
};

/* What finds one path of a route. */
struct rib_server_path_get_args {
    const uint8_t *nh;
    uint32_t nh_tableid;
    uint8_t v4_over_v6_nh[16];
    uint32_t ifh;
    uint32_t intf_index;  /* 0 none */
    uint32_t tunnel_id;
    uint32_t grouping_id; /* 0 none */
    uint8_t num_remote_backups;
    const uint8_t (*remote_backup)[16];
    const uint8_t *srv6_sid_list; /* the SID-list entry's value, or null */
    uint16_t srv6_sid_list_len;
    const uint8_t *via_aft_id; /* the via-AFT-id entry's value, or null */
    uint16_t via_aft_id_len;
};

#define RIB_PATH_PRESENCE_ID_ONLY 0x8000u
/* Client attribute-set entry types a path's identity reads. */
#define RIB_PATH_ENTRY_INTF_INDEX 3
#define RIB_PATH_ENTRY_SL_ID 12
#define RIB_PATH_ENTRY_SRV6_SID_LIST 4
#define RIB_PATH_ENTRY_GROUPING_ID 9
#define RIB_PATH_ENTRY_VIA_AFT_ID 11

void rib_server_path_add_args_fill(rib_server_path_add_args *out, const rib_path_args *a);
void rib_server_path_get_args_fill(rib_server_path_get_args *out, const rib_path_t *item);
/* The value of a path's attribute-set entry of the type, or null. */
const uint8_t *rib_path_entry_get(const rib_path_t *p, uint8_t type, uint16_t *len);

/* The client's 64-bit path flag word and the public flags it sets: bits 9,
 * 11, 12 give public 2, 0, 1; 25 with 26 gives 17, 26 gives 18; 32-36 give
 * 3, 4, 5, 9, 10; 38-41 give 12, 13, 14, 16; 42 gives 19; 44-50 give 21-27. */
#define RIB_PATH_ARGS_MANAGED_PUB 0x0FEF763Fu
uint32_t rib_path_args_flags_to_public(uint64_t args);
/* The path part of the word a standby rebuilds from public flags (the
 * route's own flags give the low 32 bits). */
uint64_t rib_path_public_flags_to_args(uint32_t pub);

/* A new path in the route's next free list slot (not yet counted in the
 * list), or null with *result -10 or -11. */
rib_path_t *rib_path_mutable_alloc(rib_db_t *db, rib_route_proto_t *r, const rib_server_path_add_args *a, int *result);
/* Fills slot as a new mutable path from the arguments; *result 2, or null
 * with -10 (the slot is freed). */
rib_path_t *rib_path_inst_init_from_args(rib_db_t *db, rib_route_proto_t *r, const rib_server_path_add_args *a,
                                         rib_path_t *slot, int *result);
/* 0 with *result 4 (no change) or 2 (changed); 22 with -11 when the backup
 * association is refused. */
int rib_path_inst_update(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst,
                         const rib_server_path_add_args *a, int *result);
/* 1, or 0 when refused. */
int rib_path_inst_add_backup_assoc(rib_db_t *db, rib_route_proto_t *r, rib_path_t *p, const rt_add_bpa_t *a);
/* Undoes q's protection by backup p. */
void rib_path_inst_backup_reset(rib_path_t *q, rib_path_t *p, rib_route_proto_t *r);
void rib_path_inst_path_id_set(rib_path_instance_t *inst, rib_pathid_td id);
/* Whether a path's micro-SIDs pack follows its route's endpoint function:
 * after the function changes to or from no packing, each path's shared
 * SID-list value is built again (the list saved unless the save waits). */
void rib_route_proto_sid_lists_resync(rib_db_t *db, rib_route_proto_t *r, bool defer_save);
/* Temporary path carrying only the lookup's identity, built in out (free
 * it with rib_path_mutable_free); null on failure. */
rib_path_t *rib_path_create_tmp_mutable_path(rib_db_t *db, rib_route_proto_t *r, const rib_server_path_get_args *a,
                                             rib_path_t *out);
/* Path identity order: <0, 0, >0. */
int rib_path_inst_compare_func(const rib_path_instance_t *a, const rib_path_instance_t *b, bool skip_intf_index);
int rib_path_mutable_compare_func(const rib_path_t *a, const rib_path_t *b);
int rib_path_inst_backup_addr_compare(const rib_path_instance_t *a, const rib_path_instance_t *b);
/* False for a path no reader may meet: flags beyond their widths, an
 * unknown family, a path or backup id above 128, more than 10 labels or 2
 * remote backups. The route code refuses such a path. */
bool rib_path_inst_integrity_check(const rib_path_instance_t *inst);
bool rib_path_inst_vpnpath_info_needed(const rib_vpnpath_info_t *v);
void rib_path_inst_process_vpnpath_info_flags(rib_path_instance_t *inst, const rib_vpnpath_info_t *v);
/* True when the length changed (the host length also sets public 0x800). */
bool rib_path_inst_handle_resolv_len_update(rib_path_instance_t *inst, uint8_t len);

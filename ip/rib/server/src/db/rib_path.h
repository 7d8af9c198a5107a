/*
 * Paths and path lists of per-protocol routes. A route's paths live in one
 * path list: while a batch changes the route the list is mutable and owned
 * by the route; afterwards it is saved into the table's shared path-list
 * database, where identical lists are stored once and counted by users.
 * Lists whose last user went are freed by the table's sweep after the
 * batch. Called with the table write-locked.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lbitmap.h"
#include "rib_path_inst.h"
#include "zumet.h"

struct rib_db_t;
struct rib_route_proto_t;
struct rib_path_shared_t;

#define RIB_PATHID_MAX_PRIMARY 64
#define RIB_PATHID_MAX_BACKUP 128
#define RIB_MAX_LABELS 10
#define RIB_MAX_REMOTE_BACKUPS 2
#define RIB_LABEL_NONE 0x100001u

/* Public path flags. */
#define RIB_PATH_PUB_LOCAL 0x2u
#define RIB_PATH_PUB_PIC 0x8u
#define RIB_PATH_PUB_BACKUP 0x10u
#define RIB_PATH_PUB_PROTECTED 0x40u
#define RIB_PATH_PUB_PROTECTING 0x80u /* a backup protecting at least one path */
#define RIB_PATH_PUB_SERVER_BACKUP_ID 0x100u

/* A path's VPN attribute values live in its attribute set as entries of
 * type RIB_PATH_ATTR_VPN_BASE + their VPN bit (0 MVPN, 24 bytes; 1 path
 * route target, 2 VRF-import route target, 3 source-AS route target, 4
 * source route distinguisher, 5 segmented next hop, 8 bytes each). */
#define RIB_PATH_ATTR_VPN_BASE 0x40u

struct rib_path_t {
    uint8_t nh[16];
    uint32_t nh_tableid;
    uint32_t ifh;
    uint32_t metric;
    uint32_t load_metric;
    uint64_t client_flags;
    uint32_t tunnel_id;
    uint32_t tag;
    uint16_t route_type;
    rib_pathid_td path_id;
    rib_pathid_td backup_id; /* the path that protects this one, 0 none */
    uint16_t num_protected;  /* primaries this backup protects */
    uint64_t protected_ids;  /* bit n-1: protects primary id n (1..64) */
    uint8_t num_labels;
    uint8_t num_remote_backups;
    uint8_t infosrc_af;
    uint8_t recursion_len;
    uint32_t labels[RIB_MAX_LABELS];
    uint32_t binding_label;
    uint8_t infosrc[16];
    uint8_t remote_backup[RIB_MAX_REMOTE_BACKUPS][16];
    uint8_t v6_nh[16];
    void *nhid_handle;
    uint32_t ospf_area_id;
    uint32_t vpn_bits;
    uint16_t attr_len;
    uint8_t *attr; /* typed attribute entries, owned */
    /* Not part of a list's identity from here on (pub_flags is compared on
     * its own). pub_flags is the instance's public flag word under the name
     * the readers of paths use. */
    union {
        rib_path_instance_t inst;
        struct {
            uint32_t pub_flags;
        };
    };
    rib_dtl_link_t dep_link;        /* immutable: on its next-hop entry */
    rib_nh_dep_paths_t *nh_entry; /* immutable: the entry it depends on */
    uint32_t del_flag;              /* mutable lookup path serving a delete */
    /* With the mark that the path holds its reference in another table:
     * the incarnation of the table it was taken on. */
    uint32_t xtbl_incarnation;
};

struct rib_pathlist_t {
    rib_dtl_queue_t users_q;   /* shared: the routes using it (their proute_users_link) */
    rib_route_proto_t *proute; /* mutable: the owning route */
    uint32_t wait_pos;         /* mutable: 1 + place on the table's waiting queue, 0 none */
    uint16_t count;
    uint16_t cap;
    uint8_t shared;
    /* shared: a path's next hop is in another table. The marks of the
     * references taken there are the list's: one route's alone. */
    uint8_t cross_table;
    rib_path_t paths[];
};

/* What a route add asks of one path (filled from a path item). */
struct rib_path_args {
    rib_path_t path;          /* attr points into the caller's buffer */
    lbitmap_t protected_bm;   /* primaries this path protects */
    bool has_protected;
};

/* The path an instance is part of: every instance lives in its path. */
inline rib_path_t *rib_path_of_inst(rib_path_instance_t *i)
{
    return reinterpret_cast<rib_path_t *>(reinterpret_cast<char *>(i) - offsetof(rib_path_t, inst));
}
inline const rib_path_t *rib_path_of_inst(const rib_path_instance_t *i)
{
    return reinterpret_cast<const rib_path_t *>(reinterpret_cast<const char *>(i) - offsetof(rib_path_t, inst));
}

/* Inline: the route and list walks ask it of every path. */
inline bool rib_pathid_is_backup(rib_pathid_td id) { return id > RIB_PATHID_MAX_PRIMARY; }
inline bool rib_path_is_backup(const rib_path_t *p)
{
    return rib_pathid_is_backup(p->path_id) || (p->pub_flags & RIB_PATH_PUB_BACKUP);
}
/* Same next hop, table, interface, tunnel (the identity of a path). */
bool rib_path_same(const rib_path_t *a, const rib_path_t *b);
/* Extended communities (attribute type 1) of a path: count and values. */
bool rib_path_ext_comms(const rib_path_t *p, uint16_t *count, const uint8_t **values);
/* The same with the set's flag word (bit 0: it carries a cost community). */
bool rib_path_ext_comm_set(const rib_path_t *p, uint16_t *count, uint16_t *flags, const uint8_t **values);

/* Path lists. */
uint32_t rib_pathlist_count(const rib_pathlist_t *pl);
/* An empty list for cap paths: without memory the process stops, or
 * (try) the answer is null. */
rib_pathlist_t *rib_pathlist_alloc(uint16_t cap);
rib_pathlist_t *rib_pathlist_try_alloc(uint16_t cap);
void rib_pathlist_free(rib_pathlist_t *pl);
/* Making a list mutable, saving and sharing it: rib_pathlist_shared.h. */

/* Paths of a route (the route's list must be mutable for changes). Results
 * are ribresulttype: 2 added or changed, 4 no change, -3 invalid, -4 too
 * many paths, -8 no ECMP. */
int rib_route_proto_add_path(rib_db_t *db, rib_route_proto_t *r, const rib_path_args *a, bool no_ecmp);
/* 0 not found, 1 deleted, 2 kept with its protection changed. */
int rib_route_proto_delete_path(rib_db_t *db, rib_route_proto_t *r, const rib_path_args *a);
uint32_t rib_route_proto_delete_all_paths(rib_db_t *db, rib_route_proto_t *r);
void rib_route_proto_recompute_metric(rib_route_proto_t *r);
bool rib_route_proto_all_backups(const rib_route_proto_t *r);
uint32_t rib_route_proto_num_paths(const rib_route_proto_t *r);

/* Backup ids 65..128 of a route. */
uint32_t rib_server_get_next_available_path_id(rib_route_proto_t *r);
void rib_server_update_proute_bkup_bitmap(rib_route_proto_t *r, uint32_t slot, bool set);
void rib_server_deallocate_path_id(rib_route_proto_t *r, rib_pathid_td id);

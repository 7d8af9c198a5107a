/*
 * Route heads and per-protocol routes. Every prefix of a table is one head
 * in the table's route tree; each (protocol, client) that installs the
 * prefix owns one per-protocol route on it, kept in best-path order (the
 * first is the active route). Called with the table write-locked (the
 * tests with at least the read lock).
 */
#pragma once

#include <stdint.h>

#include "chunk.h"
#include "radix.h"
#include "rib_dtl.h"
#include "rib_path.h"

struct rib_db_t;

/* Head flags. */
/* Created without routes: not for forwarding until a change stamps it with a
 * first route. */
#define RIB_HEAD_FLAG_NO_ROUTES 0x0004u
/* A removed path carried the path mark. */
#define RIB_HEAD_FLAG_PATH_MARK 0x0008u
#define RIB_HEAD_FLAG_PIC 0x0040u
/* Out of the route tree, queued until redistribution clients read it. */
#define RIB_HEAD_FLAG_REDIST_DELETED 0x0100u
/* The active route has a diversion path (public path flag 0x4000). */
#define RIB_HEAD_FLAG_DIVERSION 0x0200u
#define RIB_PATH_PUB_DIVERSION 0x4000u

/* Private flags of a per-protocol route. */
#define RIB_PROUTE_PRIV_STALE 0x0001u
#define RIB_PROUTE_PRIV_BIT13_DROPPED 0x0002u
#define RIB_PROUTE_PRIV_BIT16_DROPPED 0x0004u
#define RIB_PROUTE_PRIV_PRIO_PINNED 0x0008u
#define RIB_PROUTE_PRIV_MIRRORED 0x0020u
/* Was the active route until it lost its paths to a route with only PIC
 * paths. */
#define RIB_PROUTE_PRIV_OLD_ACTIVE 0x0040u
#define RIB_PROUTE_PRIV_NO_FIB_REDIST 0x0080u
#define RIB_PROUTE_PRIV_EXT_0800_DROPPED 0x0100u
/* Extended flag: next hops resolved over the route take its metric. */
#define RIB_ROUTE_EXT_FORCE_NH_METRIC 0x0200u
#define RIB_PROUTE_PRIV_EXPLICIT_DELETE 0x0400u
/* Held when the standby mirrored its IID's free: the deferred IID clear
 * deletes it. An add after the free is newer and takes the mark off. */
#define RIB_PROUTE_PRIV_IID_CLEAR 0x1000u
/* A local-only SRv6 replica that routes replicating to it hold references
 * to; the count is kept beside the route (rib_srv6_replica.h). */
#define RIB_PROUTE_PRIV_LOCAL_ONLY_REFS 0x2000u
/* The active route's prefix lies in a configured SRv6 SID block: its paths
 * are keyed as SRv6 for their encapsulation ids. */
#define RIB_PROUTE_PRIV_SID_BLOCK 0x0200u

/* Route flags the server owns (an attribute update leaves them alone). */
#define RIB_ROUTE_FLAGS_SERVER 0x1804u
/* In the arguments' route flags: no flags given (an update of pure backup
 * paths only). Never a flag of a route. */
#define RIB_ROUTE_FLAGS_ABSENT 0x8000u
/* Route flags an item's path flags fold in (bits 1 and 3): given even when
 * the item's own route flags are absent. */
#define RIB_ROUTE_FLAGS_FOLDED 0x000Au

struct rib_route_advertisement_t;

struct rib_route_head_t {
    radix_node_t node;
    uint8_t prefix[16];
    uint16_t value;
    uint16_t flags;
    uint8_t prefix_length;
    uint8_t redist_prio;
    uint16_t num_backup_route_nhs;
    uint32_t change_count;
    uint32_t num_local_nexthops;
    uint64_t version;
    uint64_t modify_time;
    rib_route_advertisement_t *adverts;
    rib_route_proto_t *routes;
    rib_dtl_link_t link;
    uint32_t redist_readers; /* client markers still ahead of a deleted head */
    uint16_t marks;
    /* The table's cookie epoch when a batch last changed it (rib_db_t):
     * the cookie whose span holds it names forwarding's refusal of it.
     * It fills the room before the pointer after it. */
    uint16_t cookie_epoch;
    struct rib_rw_lists_t *rw_lists; /* label RPF list */
    rib_dtl_queue_t nexthop_list;      /* next-hop entries that depend on the head */
    /* The same from other tables: rare, so made on first use and kept
     * until the head goes (null: none yet). */
    rib_dtl_queue_t *xtbl_nexthop_list;
    struct rib_xtbl_pl_t *xtbl_path_list; /* unregistered next hops in other tables */
};

/* One next hop of the active route resolving in another table. */
struct rib_xtbl_pl_entry_t {
    rib_dtl_link_t link;
    uint32_t tableid;
    uint32_t incarnation; /* of the table the reference is taken on, given back to */
    uint8_t addr[16];
    uint32_t value;
};
struct rib_xtbl_pl_t {
    rib_dtl_queue_t q;
};

/* The head's part of an encapsulation-id key: its local label and its
 * first route's SRv6 endpoint behaviour, attribute word and the marks that
 * make its paths' keys SRv6 keys. */
#define RIB_FEID_TAKEN_ACCOUNTING 0x1u /* the route carries the accounting flag */
#define RIB_FEID_TAKEN_ACCOUNTED 0x2u  /* ... and prefix accounting is on */
struct rib_feid_taken_t {
    uint32_t label;
    uint32_t srv6_behavior;
    uint16_t attr_word;
    uint8_t marks;
};

/* Which paths of a route's shared list hold a FIB encapsulation id: bit n
 * for path n. The next-hop side sets and clears the marks; the route
 * carries them while its paths are shared and hands them back to the
 * paths of its next mutable list. */
#define RIB_FEID_PATHS_BITS 1024u
struct rib_feid_paths_bitmap_t {
    uint64_t words[RIB_FEID_PATHS_BITS / 64];
};
bool rib_feid_paths_bitmap_test(const rib_feid_paths_bitmap_t *bm, uint32_t index);
/* Allocated on the first set (out of memory stops the process). */
void rib_feid_paths_bitmap_set_bit(rib_feid_paths_bitmap_t **bm, uint32_t index);
/* Freed when the last bit goes. */
void rib_feid_paths_bitmap_clear_bit(rib_feid_paths_bitmap_t **bm, uint32_t index);
void rib_feid_paths_bitmap_free(rib_feid_paths_bitmap_t **bm);

struct rib_route_proto_t {
    rib_route_head_t *head;
    rib_route_proto_t *next;
    uint16_t protoid;
    uint16_t client_id;
    uint16_t distance;
    uint16_t route_type;
    uint16_t local_path_count;
    uint16_t pic_count : 15; /* paths of a route stay below 2048 */
    uint16_t pl_mutable : 1;
    uint32_t route_flags;
    uint32_t metric;
    uint32_t tag;
    rib_dtl_link_t link;
    rib_pathlist_t *pl;
    lbitmap_t *backup_bitmap;
    rib_feid_paths_bitmap_t *feid_paths_bitmap; /* null: no shared path holds an id */
    struct rib_route_aft *aft; /* AFT id of a gRIBI entry (rib_aft.h), null none */
    uint8_t priority;
    /* Route properties a producer gives with the route item. */
    uint8_t traffic_index;
    uint8_t route_precedence; /* 0xff unset */
    uint8_t qos_group;        /* 0xff unset */
    uint8_t flow_tag;
    uint8_t fwd_class;
    uint8_t flex_algo;
    uint8_t type_bits : 4; /* bits 0-1 SVD type, 2-3 layer-2 route type */
    uint8_t sid_format : 4; /* SRv6 SID format, 0 none */
    uint16_t priv_flags;
    uint16_t ext_flags;
    uint32_t attr_id;
    uint32_t srv6_func; /* SRv6 endpoint behaviour, 0 none */
    /* What the keys of the encapsulation ids its paths hold (first
     * interface version) or of the head's key list last taken for it
     * (second) read of the head when they were taken: a release names the
     * key they were taken with, whatever changed on the head since. */
    rib_feid_taken_t feid_taken;
    rib_dtl_link_t proute_users_link; /* on the users queue of its shared path list */
};
// One per prefix and protocol: a byte more here is a megabyte more for
// every million routes.
static_assert(sizeof(rib_route_proto_t) <= 152, "per-protocol route grew");

#define RIB_ADV_MAX_COMMS 8
struct rib_route_advertisement_t {
    rib_dtl_link_t link;
    uint16_t protoid;
    uint16_t client_id;
    uint32_t stale;
    uint32_t deleted;
    uint32_t opaque_flags;
    uint32_t opaque_value;
    rib_route_head_t *head;
    rib_route_advertisement_t *next;
    /* Extended communities, 8 bytes each as they came. */
    uint16_t comm_count;
    uint16_t comm_flags;
    uint8_t comms[RIB_ADV_MAX_COMMS][8];
};

/* Route attributes of an add (the route part of the modification
 * arguments). */
struct rib_route_attrs {
    bool present;
    uint32_t distance;
    uint32_t route_flags;
    uint16_t ext_flags;
    uint32_t attr_id;
    uint8_t priority;
    uint16_t route_type;
    uint32_t tag;
    /* Route properties (rib_route_proto_t). */
    uint8_t traffic_index;
    uint8_t route_precedence;
    uint8_t qos_group;
    uint8_t flow_tag;
    uint8_t fwd_class;
    uint8_t type_bits;
    uint8_t flex_algo;
    uint32_t srv6_func;
    /* SRv6 SID format (4 bits, 0: none); with the endpoint behaviour it
     * decides the route's replicas (rib_srv6_replica.h). */
    uint8_t sid_format;
    /* The transaction block (the AFT id block, rib_aft.h), null none. */
    const struct rib_route_aft *aft;
};

rib_route_head_t *rib_route_head_create(chunk_t *pool, const uint8_t *prefix, uint8_t len);
/* The head's queue of other tables' next-hop entries, made when missing. */
rib_dtl_queue_t *rib_route_head_xtbl_nexthop_list(rib_route_head_t *h);
void rib_route_head_free(radix_node_t *node, void *db);
/* An empty head leaves the route tree and the table's prefix counts, and is
 * freed unless redistribution readers still have to see it go;
 * leave_changeq also takes it off its table change queue. */
void rib_route_head_remove_empty(rib_db_t *db, rib_route_head_t *h, bool leave_changeq);
rib_route_proto_t *rib_route_proto_create(rib_db_t *db, uint16_t protoid, uint16_t client_id,
                                          const rib_route_attrs *a);
void rib_route_proto_free(rib_db_t *db, rib_route_proto_t *r);

/* 1 when the route has paths (asked several times per route add). */
inline bool rib_route_proto_has_paths(const rib_route_proto_t *r) { return r && r->pl && r->pl->count > 0; }
rib_route_proto_t *rib_route_head_find_proto(rib_route_head_t *h, uint16_t protoid, uint16_t client_id);
/* The route of (protocol, client) for an add: its own, else a path-less,
 * stale or mirrored route of the same protocol from another client it may
 * take over. For the standby's mirror client, another client's live route
 * of the protocol leaves nothing to do (*nothing_to_do, null and no
 * route), and *mirrored_other is the first mirrored route with paths of
 * another protocol (null: none), which the add deletes first. */
rib_route_proto_t *rib_route_head_find_proute_for_add(rib_route_head_t *h, uint16_t protoid, uint16_t client_id,
                                                      rib_route_proto_t **mirrored_other, bool *nothing_to_do);
/* 1 when the route was first on the head. */
int rib_route_head_remove_proto(rib_route_head_t *h, rib_route_proto_t *r);
uint32_t rib_route_head_count_live_routes(const rib_route_head_t *h);
/* 1 when anything changed (or no attributes were given). */
int rib_route_proto_update_attrs(rib_route_proto_t *r, const rib_route_attrs *a);

/* Best-path order. */
int rib_route_ids_compare(uint16_t pa, uint16_t pb, uint16_t ca, uint16_t cb);
int rib_route_proto_cmp(const rib_route_proto_t *a, const rib_route_proto_t *b);
/* 1 when the route became first. */
int rib_route_head_insert_proto(rib_route_head_t *h, rib_route_proto_t *r);
/* 1 when the first route of the head changed. */
int rib_route_head_update_proto(rib_route_head_t *h, rib_route_proto_t *r);

/* Route copies of the route arguments (distance, flags, properties). */
void rib_route_init_proute(rib_route_proto_t *r, const rib_route_attrs *a);
/* Records a next hop of the active route that resolves in another table
 * (the incarnation of that table it is for). */
void rib_add_path_xtbl_list(rib_route_head_t *h, uint32_t tableid, uint32_t incarnation, const uint8_t *addr,
                            uint32_t value);
/* Drops the head's cross-table path list. */
void rib_route_head_free_xtbl_list(rib_route_head_t *h);

/* Advertisements on a head. */
struct rib_adv_comms;
rib_route_advertisement_t *rib_route_advertisement_create(uint16_t protoid, uint16_t client_id, uint8_t opaque_flags,
                                                          uint32_t opaque_value, const rib_adv_comms *comms);
void rib_route_head_add_advertisement(rib_route_head_t *h, rib_route_advertisement_t *a);
/* 1 when it was on the head's list. */
int rib_route_head_remove_advertisement(rib_route_head_t *h, rib_route_advertisement_t *a);
rib_route_advertisement_t *rib_route_head_find_advertisement(rib_route_head_t *h, uint16_t protoid,
                                                             uint16_t client_id);
/* Exact match, else a stale or deleted record of the protocol taken over
 * for the client; its stale and deleted marks are cleared. */
rib_route_advertisement_t *rib_route_head_claim_advertisement(rib_route_head_t *h, uint16_t protoid,
                                                              uint16_t client_id);

/* Route flag updates. The second flag word has presence bit 0x0080 (set:
 * absent). 1 when the extended flags changed; *gc asks for the protocol's
 * collection. */
int rib_route_proto_update_ext_flags(uint32_t *work_flags, uint16_t ext_flags, rib_route_proto_t *r, bool *gc);
/* 2 when route flag bit 30 changed, 4 when not. */
int rib_route_delete_flag_update(uint32_t flags2, rib_route_proto_t *r);
struct rib_proto_s;
/* As rib_route_proto_update_attrs; a gc request schedules the protocol's
 * collection. */
int rib_route_proto_update_attrs(rib_db_t *db, rib_proto_s *proto, rib_route_proto_t *r, const rib_route_attrs *a);
/* After the first route of the head changed (time stamp all ones: the
 * head's modify time stays). */
void rib_route_proto_update_post_processing(rib_db_t *db, rib_route_proto_t *r, uint64_t timestamp);
/* Reason codes are rib_debug_string indexes. */
#define RIB_DBG_STR_ONLY_PURE_BACKUPS 76u
void rib_route_proto_owner_change_warning(rib_db_t *db, rib_route_proto_t *r, uint16_t client_id, unsigned reason);

/* Small tests. */
bool rib_route_proto_all_paths_pic(const rib_route_proto_t *r);
bool rib_route_proto_has_pic_paths(const rib_route_proto_t *r);
bool rib_route_proto_is_active_for_redist(const rib_route_proto_t *r, const rib_route_head_t *h);
bool rib_route_active_srv6_end_func_set(const rib_route_proto_t *r);
uint32_t rib_route_client_flags_to_internal(uint32_t flags);
uint32_t rib_route_internal_flags_to_client(uint32_t flags);
bool rib_route_flag_bit7(uint32_t flags);
bool rib_addr_is_zero(const uint8_t *addr);

/* Ties of two routes with paths (never 0 for two routes of one head). */
int rib_route_proto_cmp_tie_breaker(const rib_route_proto_t *a, const rib_route_proto_t *b);
/* Wakes the readers of the route's protocol change queue, moves the route
 * to its tail and re-queues every advertisement of its head. */
void rib_server_update_proto_route_and_adverts(rib_db_t *db, rib_proto_s *proto, rib_route_proto_t *r);
/* Re-announces the head of an advertisement that changed. */
void rib_server_update_active_route_and_adverts(rib_db_t *db, rib_route_advertisement_t *a);

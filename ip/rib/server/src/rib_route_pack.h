/*
 * A route with its paths in the legacy client form: a route entry (type 3)
 * whose value is the route's fixed part, one path entry (type 4) per path,
 * each followed by its own (empty) entry list, then the route's attribute
 * entries and a delimiter. Numbers big-endian. Used by the lookup and
 * listing replies.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct rib_db_t;
struct rib_route_head_t;

/* Fixed part of the route and value of one path entry, per family. */
#define RIB_LEGACY_ROUTE_LEN_V6 128u
#define RIB_LEGACY_ROUTE_LEN_V4 112u
#define RIB_LEGACY_PATH_LEN_V6 84u
#define RIB_LEGACY_PATH_LEN_V4 56u
#define RIB_TLV_ROUTE 3u
#define RIB_TLV_ROUTE_PATH 4u
#define RIB_TLV_ROUTE_BYTE 16u
#define RIB_TLV_ROUTE_EXT_FLAGS 19u
#define RIB_TLV_ROUTE_SRV6_FUNC 24u
#define RIB_TLV_ROUTE_ALGO_LABEL 25u
#define RIB_TLV_ROUTE_MODIFY_INFO 108u
#define RIB_CLIENT_ROUTE_PATH_CAP 128u
#define RIB_ALGO_LABELS_MAX 256u

struct rib_route_proto_t;
struct rib_path_t;

/* An algorithm label set of a prefix: the protocol that owns it and one
 * entry per algorithm. */
struct rib_algo_label_entry_t {
    uint8_t algo_id;
    uint32_t label;
    uint32_t value; /* the entry's third word */
};
struct rib_algo_label_set_t {
    uint16_t protoid;
    uint16_t count;
    const rib_algo_label_entry_t *labels;
};

/* Bytes the head's first route takes in the legacy form. */
size_t rib_route_client_size(const rib_db_t *db, const rib_route_head_t *h);
/* Writes the head's first route into rec (room bytes); returns the bytes
 * written, 0 when it does not fit. metric is the route's metric field. */
size_t rib_route_copy_to_client_route(uint8_t *rec, size_t room, const rib_db_t *db, const rib_route_head_t *h,
                                      uint32_t metric);

/* min(limit, paths of the route's list); 0 without a list. */
uint32_t rib_server_num_paths_to_pack(const rib_route_proto_t *r, uint32_t limit);
/* Whether a path of the list goes into a client record: not a server-kept
 * alternative, not a remote backup unless backups are asked for, not a PIC
 * or backup path unless PIC paths are. */
bool rib_route_copy_path_wanted(const rib_path_t *p, bool backups, bool pic);

/* Bytes the label set takes as algorithm-label entries (20 each); a set of
 * 0 or more than 256 labels cannot be sent: 0, with an error logged. */
uint32_t rib_tlv_get_algo_label_stamp_size_internal(uint32_t count);
/* Stamps one algorithm-label entry per label at *pos; false (nothing
 * written) when the set cannot be sent or does not fit. */
bool rib_tlv_stamp_route_algo_label_set(const rib_algo_label_set_t *set, uint8_t **pos, uint64_t *left);

/* Route-head tests of the show data and the FIB download. */
bool rib_route_head_paths_have_no_ifh(const rib_route_head_t *h);
/* The routes to report of a head: the first, and a bgp route without
 * private flag 0x20 when the first route's paths have no interface. */
int rib_server_redist_get_active_proutes(const rib_db_t *db, const rib_route_head_t *h,
                                         const rib_route_proto_t *out[2]);
bool rib_route_path_is_single_backup_match(const rib_path_t *p, uint32_t a, uint32_t b);
bool rib_route_head_first_proute_flagged(const rib_route_head_t *h);

/*
 * The client route record of the lookup and listing replies: a route body
 * (type 3), one path entry (type 4) per copied path, each followed by its
 * own entry list and a delimiter, then the advertising protocols, the
 * route's property entries and a delimiter. rib_route_pack.cc writes the
 * route, rib_route_pack_path.cc the paths.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct rib_db_t;
struct rib_route_head_t;
struct rib_route_advertisement_t;
struct rib_pathlist_t;

struct rib_route_proto_t;
/* A diversion: r carries route flag 0x1 and a following route 0x2, or two
 * routes of the head carry 0x2. */
bool rib_route_proto_has_diversion(const rib_route_head_t *h, const rib_route_proto_t *r);
/* The diversion's route (the first route after r with 0x2), or null. */
const rib_route_proto_t *rib_route_proto_diversion_route(const rib_route_head_t *h, const rib_route_proto_t *r);

/* Route body and path entry values, per family (IPv4: 4-byte addresses,
 * every later field lower). */
#define RIB_LEGACY_ROUTE_LEN_V6 128u
#define RIB_LEGACY_ROUTE_LEN_V4 112u
#define RIB_LEGACY_PATH_LEN_V6 88u
#define RIB_LEGACY_PATH_LEN_V4 60u
#define RIB_TLV_ROUTE 3u
#define RIB_TLV_ROUTE_PATH 4u
#define RIB_TLV_ROUTE_ADV_PROTOS 7u
#define RIB_TLV_ROUTE_BYTE 16u
#define RIB_TLV_ROUTE_EXT_FLAGS 19u
#define RIB_TLV_ROUTE_SRV6_FUNC 24u
#define RIB_TLV_ROUTE_ALGO_LABEL 25u
#define RIB_TLV_ROUTE_ALGO 27u
#define RIB_TLV_ROUTE_L2_INFO 29u
#define RIB_TLV_ROUTE_AFT_ID 107u
#define RIB_TLV_ROUTE_MODIFY_INFO 108u
#define RIB_CLIENT_ROUTE_PATH_CAP 128u
#define RIB_ALGO_LABELS_MAX 256u

/* flags of the copy */
#define RIB_CLIENT_ROUTE_BACKUPS 0x80u
#define RIB_CLIENT_ROUTE_ECOMMS 0x1000u
/* copy flags */
#define RIB_CLIENT_COPY_BACKUPS 0x8u
#define RIB_CLIENT_COPY_PIC 0x40u
#define RIB_CLIENT_COPY_NO_PATH_CAP 0x800u
/* Lookups: each path carries the NHID of its entry (0 without one). */
#define RIB_CLIENT_COPY_PATH_NHID 0x40000000u
#define RIB_CLIENT_COPY_TABLE_PROTOID 0x80000000u
/* extra flags */
#define RIB_CLIENT_EXTRA_QUARANTINE 0x20u

struct rib_route_proto_t;
struct rib_path_t;

/* One word per attribute array (MVPN, path route targets, VRF import route
 * targets, source-AS route targets, source route distinguishers, segmented
 * next hops); a non-zero word asks for it. */
struct rib_client_route_options_t {
    uint32_t w[6];
};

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

/* Writes the record of route r (the head's defaults when null) of head h
 * into rec. pl: the paths to copy instead of the route's own (or null);
 * adv: the advertisement whose paths these are (or null); *room: bytes
 * available in, the record's size out. notf: the notification type
 * (rib_server_redist.h, 0 for none). Returns 1 when written, 0 (nothing
 * written) when it does not fit. The body's numbers stay in host order. */
int rib_route_copy_to_client_route(uint8_t *rec, const rib_route_proto_t *r, const rib_route_head_t *h,
                                   const rib_route_advertisement_t *adv, const rib_pathlist_t *pl, uint32_t *room,
                                   rib_db_t *db, uint32_t tableid, uint32_t flags,
                                   const rib_client_route_options_t *opts, int notf, uint32_t copy_flags,
                                   uint32_t extra_flags);
/* The same, the body's numbers then turned big-endian (the lookup and
 * listing replies). */
int rib_route_copy_to_client_route_swap(uint8_t *rec, const rib_route_proto_t *r, const rib_route_head_t *h,
                                        const rib_route_advertisement_t *adv, const rib_pathlist_t *pl,
                                        uint32_t *room, rib_db_t *db, uint32_t tableid, uint32_t flags,
                                        const rib_client_route_options_t *opts, int notf, uint32_t copy_flags,
                                        uint32_t extra_flags);
/* The record of a lookup or listing reply (rib_db_hooks.h): the head's
 * first route with every attribute array, big-endian. */
int rib_route_lookup_record_put(uint8_t *rec, rib_db_t *db, rib_route_head_t *h, uint32_t *room,
                                uint32_t lookup_flags);
/* Appends path entries of pl to the record at rec + pos, from the body's
 * path count up to limit paths, and updates the body's bytes 2 and 3; the
 * caller sized the record. Returns the new position. */
uint32_t rib_route_copy_add_pathlist(uint8_t *rec, uint32_t route_flags, uint16_t ext_flags, uint32_t copy_flags,
                                     const rib_pathlist_t *pl, uint32_t limit,
                                     const rib_route_advertisement_t *adv, uint32_t flags, uint32_t pos,
                                     rib_db_t *db, const rib_route_proto_t *r);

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
/* The routes of the head, in order, that own a path with the diversion
 * flag, at most two: 0, 1 or 2. */
int rib_server_get_diversion_proutes(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *out[2]);

/*
 * Writing the entries of a client route record (rib_route_pack.h), or,
 * without a buffer, counting the bytes they take: one walk sizes the
 * record and a second writes it, so the two cannot disagree.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include "rib_msgcat.h"
#include "tarnel/rib_tlv.h"

struct rib_db_t;
struct rib_route_head_t;
struct rib_route_proto_t;
struct rib_route_advertisement_t;
struct rib_pathlist_t;
struct rib_path_t;

struct rib_cr_writer {
    uint8_t *pos = nullptr; /* null: counting only */
    uint64_t left = 0;
    uint64_t n = 0;
    uint8_t scratch[4096];

    /* The zero-filled value of a new entry (scratch when counting). */
    uint8_t *tlv(uint16_t type, uint16_t len)
    {
        n += RIB_TLV_HDR_LEN + len;
        if (!pos) {
            RIB_ASSERT_MSG(len <= sizeof scratch, "tlv");
            memset(scratch, 0, len);
            return scratch;
        }
        RIB_ASSERT_MSG(rib_tlv_stamp(type, len, &pos, &left) == 0, "tlv");
        uint8_t *v = pos;
        memset(v, 0, len);
        pos += len;
        return v;
    }
    void delim() { tlv(RIB_TLV_DELIMIT, 0); }
};

/* What the paths of one record share. */
struct rib_cr_path_ctx {
    rib_db_t *db;
    const rib_route_head_t *h;
    const rib_route_advertisement_t *adv;
    uint32_t route_flags;
    uint16_t ext_flags;
    uint32_t flags;      /* RIB_CLIENT_ROUTE_* */
    uint32_t copy_flags; /* RIB_CLIENT_COPY_* */
};

/* The path's sub-entries, each from the path's attribute value v (host
 * order as kept) or its own field. */
void rib_tlv_local_label_ext(rib_cr_writer &w, const rib_path_t *p);
/* The path's SRv6 SID list: entry 23 (version 1, 24-byte records from the
 * SID on) for classic SIDs, entry 102 (version 2, the format at byte 12,
 * the client's 32-byte records) for micro-SIDs. Count at byte 3, headend
 * behaviour at 11. */
void rib_tlv_stamp_path_srv6_sid_list(rib_cr_writer &w, const rib_path_t *p);
void rib_tlv_stamp_path_resolving_prefix(rib_cr_writer &w, const rib_route_head_t *r);
void rib_tlv_stamp_path_iid(rib_cr_writer &w, const uint8_t *v);
void rib_tlv_stamp_path_l2_info(rib_cr_writer &w, const uint8_t *v);
void rib_tlv_stamp_path_grouping_id(rib_cr_writer &w, const uint8_t *v);
void rib_tlv_stamp_path_ip_tunnel_info(rib_cr_writer &w, const uint8_t *v);
void rib_tlv_stamp_path_sl_id_info(rib_cr_writer &w, const uint8_t *v);
void rib_tlv_stamp_path_via_aft_id(rib_cr_writer &w, const uint8_t *v);
void rib_tlv_stamp_path_recursion_len(rib_cr_writer &w, uint8_t len);
void rib_tlv_stamp_path_via_srv6_sid(rib_cr_writer &w, const uint8_t *v);

/* The route's entries: SRv6 function (24), algorithm (27), layer-2
 * information (29), AFT id (107), the head's modification time and table
 * version (108). */
void rib_tlv_stamp_route_srv6_func(rib_cr_writer &w, const rib_route_proto_t *r);
void rib_tlv_stamp_route_algo(rib_cr_writer &w, const rib_route_proto_t *r);
void rib_tlv_stamp_route_l2_info(rib_cr_writer &w, const rib_route_proto_t *r);
void rib_tlv_stamp_route_aft_id(rib_cr_writer &w, const rib_route_proto_t *r);
void rib_tlv_stamp_route_modify_info(rib_cr_writer &w, const rib_route_head_t *h);

/* Whether a path goes into the record under the context's flags. */
bool rib_cr_path_wanted(const rib_cr_path_ctx &c, const rib_path_t *p);
/* Writes the wanted paths of pl numbered start..limit-1 (counting wanted
 * paths only); returns how many were written. */
uint32_t rib_cr_paths(rib_cr_writer &w, const rib_cr_path_ctx &c, const rib_pathlist_t *pl, uint32_t start,
                      uint32_t limit);
/* Writes the n paths given, each whole (the route's quarantined paths);
 * returns n. */
uint32_t rib_cr_path_array(rib_cr_writer &w, const rib_cr_path_ctx &c, const rib_path_t *paths, uint32_t n);

/*
 * Next-next-hop and interface-index attributes of a path: their entries in
 * a client route record, and the writer of route-modification attribute
 * sets (type, one byte, 16-bit length, data; each type at most once).
 */
#pragma once

#include <stdint.h>

#include "rib_route_pack_writer.h"

struct rib_path_t;

#define RIB_ATTR_SET_DATA_MAX 8192u

/* A route-modification attribute set: bytes used by the entries, two
 * further bytes, then the entries. */
typedef struct coprin_attr_set_array_s {
    uint16_t used;
    uint8_t rsvd[2];
    uint8_t data[RIB_ATTR_SET_DATA_MAX];
} coprin_attr_set_array_td;

/* NNH kinds (rib_edm_nnh_type). */
enum rib_edm_nnh_type { rib_edm_nnh_unknown = 0, rib_edm_nnh_ipv4_address = 1, rib_edm_nnh_if_index = 2 };

/* The path's attribute entry of a type with at least want bytes, or null. */
const uint8_t *rib_path_attr_find(const rib_path_t *p, uint8_t type, uint16_t want, uint16_t *len);

/* One TLV per NNH (20 address, 21 interface index; other kinds skipped);
 * *count grows by the TLVs written. 1 when the path has an NNH attribute. */
int rib_tlv_stamp_path_nnh(const rib_path_t *p, rib_cr_writer &cursor, uint32_t *count);
/* TLV 22 with the interface index in network order; none for index 0. 0. */
int rib_tlv_stamp_path_intf_index(const rib_path_t *p, rib_cr_writer &cursor);

typedef uint8_t rib_attr_type_t;

/* Appends an entry of the type from the caller's structure of that type:
 * 1 when appended or nothing to append (no data, a count of 0 for types 1
 * and 2), 0 when the type is present, unknown, or the set is full. */
int rib_copy_var_attr_set(coprin_attr_set_array_td *set, rib_attr_type_t type, const void *data);

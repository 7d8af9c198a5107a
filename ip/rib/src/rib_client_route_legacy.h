/*
 * The legacy route record of one build of the client core (internal).
 */
#pragma once

#include <stdint.h>

#include "tarnel/rib_tlv.h"

#define RIB_LEGACY_FIXED_LEN (RIB_AF == 6 ? 128u : 112u)
#define RIB_LEGACY_SLOT_LEN (RIB_AF == 6 ? 88u : 56u)
#define RIB_TLV_ROUTE 3u
#define RIB_TLV_ROUTE_PATH 4u

/* Parses the route at item (a stripped route entry), or, for a null item,
 * the unwrapped fixed part at the cursor: entry headers converted, paths
 * left in entry form, attribute references set. The cursor ends past the
 * route's delimiter. Null (logged) when the route is malformed. refs_out,
 * when given, receives where the seven references sit. */
uint8_t *rib_client_route_tlv_parse(uint8_t *item, rib_tlv_cursor *cur, uint8_t ***refs_out);
/* Converts the parsed route's numbers and copies its paths' fields into
 * the path slots; end bounds the record. False (logged) when malformed. */
bool rib_strip_tlv_from_path(uint8_t *route, uint8_t *end);
/* The same, moving each path's whole value into its slot. */
bool rib_client_route_xform(uint8_t *route, uint8_t *end);

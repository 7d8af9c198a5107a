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

/* Bytes the head's first route takes in the legacy form. */
size_t rib_route_client_size(const rib_db_t *db, const rib_route_head_t *h);
/* Writes the head's first route into rec (room bytes); returns the bytes
 * written, 0 when it does not fit. metric is the route's metric field. */
size_t rib_route_copy_to_client_route(uint8_t *rec, size_t room, const rib_db_t *db, const rib_route_head_t *h,
                                      uint32_t metric);

/*
 * Advertisements: a protocol's opaque value and extended communities set on
 * a prefix (synchronous command 14), kept on the route head newest first,
 * and the route heads without routes that carry them.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

struct rib_db_t;
struct rib_route_head_t;
struct rib_proto_s;
struct rib_client_proto_s;

/* The advertisement to remove, or its head, does not exist. */
#define RIB_ERR_ADV_NOT_FOUND 0x42d29000u

struct rib_adv_comms {
    uint16_t count;
    uint16_t flags;
    const uint8_t *values; /* count x 8 bytes */
};

/* A head without routes for (prefix, len): 0 and the head, 0x42d2a600 at
 * the prefix limit, 0xa2d28200 when it cannot be made. */
zumet rib_server_route_head_add(rib_db_t *db, const uint8_t *prefix, uint8_t len, rib_route_head_t **out);

zumet rib_route_head_set_advertisement(rib_route_head_t *h, rib_db_t *db, rib_proto_s *proto,
                                       rib_client_proto_s *cp, uint8_t opaque_flags, uint32_t opaque_value,
                                       const rib_adv_comms *comms);
zumet rib_route_head_unset_advertisement(rib_route_head_t *h, rib_db_t *db, rib_proto_s *proto,
                                         rib_client_proto_s *cp);

/* The synchronous entries; the result also goes to *err when given. */
zumet rib_server_set_advertisement(uint32_t tableid, uint16_t protoid, uint16_t client_id, const uint8_t *prefix,
                                   uint32_t len, uint8_t opaque_flags, uint32_t opaque_value,
                                   const rib_adv_comms *comms, zumet *err);
zumet rib_server_unset_advertisement(uint32_t tableid, uint16_t protoid, uint16_t client_id, const uint8_t *prefix,
                                     uint32_t len, zumet *err);

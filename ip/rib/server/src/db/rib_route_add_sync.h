/*
 * The legacy single-route add (synchronous command 1): one route of one
 * path from a protocol the client registered in the table.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

struct rib_route_add_req {
    uint16_t protoid;
    uint32_t tableid;
    const uint8_t *prefix; /* the family's bytes */
    uint32_t prefix_len;
    const uint8_t *next_hop;
    uint32_t nh_tableid; /* 0: the route's own table */
    uint32_t ifh;
    const uint8_t *infosrc;
};

/* The route result (ribresulttype); *version the head's version byte, *err
 * the error code. */
int rib_route_add(uint16_t client_id, const rib_route_add_req *req, uint8_t *version, zumet *err);

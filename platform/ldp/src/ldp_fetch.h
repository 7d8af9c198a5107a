#ifndef LDP_FETCH_H
#define LDP_FETCH_H

#include <stdint.h>

#include "coprin.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ldp_route {
    uint32_t table, afi;
    uint8_t prefix_len;
    uint8_t prefix[16];
    uint16_t source;     /* the route's protocol id */
    uint16_t path_count; /* 0: the route went */
    uint32_t flags, local_label;
} ldp_route;

typedef void (*ldp_route_fn)(const ldp_route *route, void *arg);
/* Reads the pending route updates of conn and hands each route to fn. */
zumet ldp_fetch_routes(coprin_conn_p conn, ldp_route_fn fn, void *arg);

#ifdef __cplusplus
}
#endif

#endif

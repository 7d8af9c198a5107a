/*
 * Maintenance requests of the RIB client.
 */
#ifndef COPRIN_REQUESTS_H
#define COPRIN_REQUESTS_H

#include <stdint.h>

#include "zumet.h"

typedef struct rib_client_struct *coprin_conn_p;

#ifdef __cplusplus
extern "C" {
#endif

/* Lookups and queries, one set per family (addresses of the family's
 * size). Statuses go to *status; lookups report "not found" as no result
 * with status 0. */
#define COPRIN_REQUESTS_DECLARE(P)                                                                              \
    /* Command 0: the interface (0 on failure), the next hop and the route flags. */                          \
    uint32_t P##_next_hop(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t in_ifh, \
                          uint32_t flags, void *nh_out, uint32_t *value_out, zumet *status);                   \
    /* The interface when the resolving route is local (route flag bit 0), else 0. */                         \
    uint32_t P##_is_local(coprin_conn_p conn, uint32_t table, const void *addr, zumet *status);               \
    /* 1 and the local address and interface when the server names an outgoing interface. */                 \
    int P##_best_local_address(coprin_conn_p conn, uint32_t table, const void *dest, uint32_t ifh_hint,        \
                               void *local_out, uint32_t *ifh_out, zumet *status);                             \
    int P##_best_local_address_and_check(coprin_conn_p conn, uint32_t table, const void *dest,                 \
                                         uint32_t ifh_hint, void *local_out, uint32_t *ifh_out,                \
                                         uint32_t *connected_out, zumet *status);                              \
    uint32_t P##_is_connected(coprin_conn_p conn, uint32_t table, const void *addr, zumet *status);           \
    /* 1 when connected and not local. */                                                                      \
    int P##_conn_not_local(coprin_conn_p conn, uint32_t table, const void *addr, zumet *status);              \
    int P##_match_connected_subnet(coprin_conn_p conn, uint32_t table, const void *addr, void *subnet_out,     \
                                   uint32_t *len_out, zumet *status);                                          \
    uint32_t P##_default_netsource(coprin_conn_p conn, uint32_t table, zumet *status);                        \
    /* The configured prefix limit and the current prefix count. */                                           \
    zumet P##_get_table_status(coprin_conn_p conn, uint32_t table, uint32_t pair_out[2]);                      \
    zumet P##_notify_fib_ug_updates(coprin_conn_p conn);                                                       \
    void P##_route_delete(coprin_conn_p conn, uint16_t protoid, uint32_t table, const void *prefix,            \
                          uint32_t plen, const void *nh, uint32_t ifh, uint32_t tunnel_id, uint8_t *version_out, \
                          zumet *status);

COPRIN_REQUESTS_DECLARE(coprin6)
COPRIN_REQUESTS_DECLARE(coprin4)

/* Removes the caller's gRIBI next hops of the protocol in one VRF (0: all)
 * from the AFT table. 0, or -1 with the status. IPv6 only. */
int coprin6_clear_aft_by_vrf(coprin_conn_p conn, uint16_t protoid, uint32_t vrf_id, zumet *status);
/* The generic form: 0xa2d28400 on a connection that is not IPv6. */
zumet coprin_clear_aft_by_vrf(coprin_conn_p conn, uint16_t protoid, uint32_t vrf_id);

#ifdef __cplusplus
}
#endif

#endif

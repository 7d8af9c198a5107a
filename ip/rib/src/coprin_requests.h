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

/* Removes the caller's gRIBI next hops of the protocol in one VRF (0: all)
 * from the AFT table. 0, or -1 with the status. IPv6 only. */
int coprin6_clear_aft_by_vrf(coprin_conn_p conn, uint16_t protoid, uint32_t vrf_id, zumet *status);
/* The generic form: 0xa2d28400 on a connection that is not IPv6. */
zumet coprin_clear_aft_by_vrf(coprin_conn_p conn, uint16_t protoid, uint32_t vrf_id);

#ifdef __cplusplus
}
#endif

#endif

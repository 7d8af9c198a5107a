/*
 * RPF neighbour lists of route items (message 32883): once the paths of a
 * route whose flags carry 0x40000 are written, a list header names the
 * number of neighbours, then each neighbour follows (24 bytes: 32-bit
 * family, 1 IPv4 or 2 IPv6, 4 zero bytes, the address in a 16-byte field).
 * The list travels in host order and does not count as a path.
 *
 * Results: 1 written, 2 written and the buffer is past its limit, -1
 * refused (no open route carrying 0x40000, a path still open, a second
 * header, a neighbour without a header or beyond the count the header
 * announced, no room below the capacity), 3 from the generic forms for a
 * connection without a family. A refused call leaves the buffer as it was.
 * The caller writes exactly as many neighbours as it announced.
 */
#ifndef COPRIN_BATCH_RPF_H
#define COPRIN_BATCH_RPF_H

#include <stdint.h>

#include "coprin_batch.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COPRIN_RPF_LIST_HDR 8u
#define COPRIN_RPF_NBR_SIZE 24u
#define COPRIN_ROUTE_FLAG_RPF_LIST 0x40000u

#define COPRIN_BATCH_RPF_DECLARE(P)                                                                              \
    int P##_batch_buffer_add_rpf_list_init(rib_batch_buffer *b, uint8_t first, uint8_t count);                 \
    int P##_batch_buffer_add_rpf_neighbor(rib_batch_buffer *b, uint32_t family, const void *addr);

COPRIN_BATCH_RPF_DECLARE(coprin6)
COPRIN_BATCH_RPF_DECLARE(coprin4)

uint32_t coprin_client_get_afi(coprin_conn_p conn);

/* The generic forms (libcoprin): the list's place in the buffer follows
 * the route layout of the connection's family, so each hands over to that
 * core. For the neighbour, family 1 reads 4 address bytes, else 16. */
int coprin_batch_buffer_add_rpf_list_init(coprin_conn_p conn, rib_batch_buffer *b, uint8_t first, uint8_t count);
int coprin_batch_buffer_add_rpf_neighbor(coprin_conn_p conn, rib_batch_buffer *b, uint32_t family, const void *addr);

#ifdef __cplusplus
}
#endif

#endif

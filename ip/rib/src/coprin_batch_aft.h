/*
 * Routes of an abstract forwarding table (gRIBI entries): a route item
 * opened in steps takes the route's AFT id entry; a path add item opened in
 * steps takes the AFT object it forwards through (via-AFT-id). Both values
 * are 24 bytes, stored in the items' attribute sets in host order and
 * redistributed to clients as route field 39 and path field 35. A path
 * delete item opened in steps takes the via-AFT-id of the path to delete:
 * paths with one next hop are told apart by it.
 *
 * Results as the other writers: 1 written, 2 written and the buffer is past
 * its limit, -1 refused (no open route or path, no room, a second entry of
 * the same kind, a missing value); 3 for a connection of no family.
 */
#ifndef COPRIN_BATCH_AFT_H
#define COPRIN_BATCH_AFT_H

#include <stdint.h>

#include "coprin_batch.h"
#include "coprin_batch_route.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A route's AFT identity (route entry 18). */
typedef struct coprin_aft_id {
    uint64_t aft_id;
    uint32_t vrf_id;
    uint32_t reserved;
    uint64_t transaction_id;
} coprin_aft_id;

/* What a path forwards through (path entry 11); a VRF id of 0 means none. */
#define COPRIN_VIA_AFT_NONE 0u
#define COPRIN_VIA_AFT_NEXT_HOP 1u
#define COPRIN_VIA_AFT_NEXT_HOP_GROUP 2u
typedef struct coprin_via_aft_id {
    uint64_t aft_id;
    uint32_t vrf_id;
    uint32_t type;
    uint8_t reserved[8];
} coprin_via_aft_id;

#define COPRIN_BATCH_AFT_DECLARE(P)                                                                              \
    /* The route item is opened with init_route and finished with add_route3  \
     * (coprin_batch_route.h). */                                                                           \
    int P##_batch_buffer_route_set_aft_id(rib_batch_buffer *b, const coprin_aft_id *v);                        \
    int P##_batch_buffer_path_set_via_aft_id(rib_batch_buffer *b, const coprin_via_aft_id *v);                \
    int P##_batch_buffer_path_del_via_aft_id(rib_batch_buffer *b, const coprin_via_aft_id *v);

COPRIN_BATCH_AFT_DECLARE(coprin6)
COPRIN_BATCH_AFT_DECLARE(coprin4)

/* Through the connection's family. */
int coprin_batch_buffer_init_route(coprin_conn_p conn, rib_batch_buffer *b, const void *prefix, uint8_t len);
int coprin_batch_buffer_add_route3(coprin_conn_p conn, rib_batch_buffer *b);
int coprin_batch_buffer_route_set_local_label(coprin_conn_p conn, rib_batch_buffer *b, uint32_t label);
int coprin_batch_buffer_route_set_srv6_end_func_type(coprin_conn_p conn, rib_batch_buffer *b, uint32_t type);
int coprin_batch_buffer_route_set_aft_id(coprin_conn_p conn, rib_batch_buffer *b, const coprin_aft_id *v);
int coprin_batch_buffer_path_set_via_aft_id(coprin_conn_p conn, rib_batch_buffer *b, const coprin_via_aft_id *v);
int coprin_batch_buffer_path_del_via_aft_id(coprin_conn_p conn, rib_batch_buffer *b, const coprin_via_aft_id *v);

#ifdef __cplusplus
}
#endif

#endif

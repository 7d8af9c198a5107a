/*
 * Route items written in steps (message 32883): open a route with defaults,
 * add route entries (algorithm, algorithm label set, layer-2 information),
 * finish it; paths follow as after any route item. Results as the other
 * writers; the label set also answers 10 (more than 256 labels), and a
 * refused entry combination 15 (the same type) or 14 (another type).
 */
#ifndef COPRIN_BATCH_ROUTE_H
#define COPRIN_BATCH_ROUTE_H

#include <stdint.h>

#include "coprin_batch.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One algorithm label (12 bytes): the byte at 3 is the algorithm. */
typedef struct coprin_batch_algo_label {
    uint8_t pad[3];
    uint8_t algo;
    uint32_t label;
    uint32_t flags;
} coprin_batch_algo_label;

#define COPRIN_BATCH_ROUTE_DECLARE(P)                                                                        \
    int P##_batch_buffer_init_route(rib_batch_buffer *b, const void *prefix, uint8_t len);                 \
    int P##_batch_buffer_add_route3(rib_batch_buffer *b);                                                  \
    /* Fields of the open route. */                                                                        \
    int P##_batch_buffer_route_set_fields(rib_batch_buffer *b, uint16_t distance, uint32_t flags,          \
                                          uint32_t tag, uint32_t attr_id, int del);                        \
    /* The route's local label (0x100001: none); the server keeps it for a  \
     * protocol registered for local labels. */                             \
    int P##_batch_buffer_route_set_local_label(rib_batch_buffer *b, uint32_t label);                       \
    /* The SRv6 endpoint function type of the open route: -1 for a type the \
     * SRv6 utility does not accept. */                                       \
    int P##_batch_buffer_route_set_srv6_end_func_type(rib_batch_buffer *b, uint32_t type);                 \
    int P##_batch_buffer_route_set_algo(rib_batch_buffer *b, uint32_t algo);                               \
    int P##_batch_buffer_route_set_algo_label_set(rib_batch_buffer *b, uint16_t count,                     \
                                                  const coprin_batch_algo_label *labels);                  \
    int P##_batch_buffer_route_set_l2_info(rib_batch_buffer *b, const uint8_t *l2);                      \
    /* A route entry of type 13 to 18 (-1 for another type). */                                             \
    int P##_batch_buffer_route_set_attr_array(rib_batch_buffer *b, uint8_t type, const void *v, uint16_t len);

COPRIN_BATCH_ROUTE_DECLARE(coprin6)
COPRIN_BATCH_ROUTE_DECLARE(coprin4)

/* Stores the operation byte of an item. */
void coprin6_batch_set_argument_type(void *item, uint8_t op);
void coprin4_batch_set_argument_type(void *item, uint8_t op);
/* The first item of the buffer, or null when it is empty (IPv4 build). */
void *coprin4_batch_buffer_first_route(rib_batch_buffer *b);

#ifdef __cplusplus
}
#endif

#endif

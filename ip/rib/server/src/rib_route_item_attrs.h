/*
 * What a batch route item carries that the route keeps for its readers:
 * the route values of the fixed part (SRv6 endpoint function, traffic
 * index, precedence, QoS group, flow tag, forwarding class, SVD type) and
 * the entries for the flexible algorithm (17) and the layer-2 route type
 * (16). Table held for writing.
 */
#pragma once

#include <stdint.h>

struct rib_db_t;
struct rib_route_head_t;
struct rib_route_proto_t;

/* After a route item that added paths: the route takes the values of the
 * item (`item`, in wire order, its fixed part checked by the caller) and
 * the entries of its route set, or loses those it had when the set has
 * none. A change alone re-queues the head for its readers. */
void rib_route_item_attrs(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r, const uint8_t *item,
                          const uint8_t *set, uint32_t set_len, uint64_t timestamp);

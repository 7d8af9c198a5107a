// Routes of abstract forwarding tables (gRIBI entries): the route's AFT id
// from its batch item (route entry 18) and the AFT object each path
// forwards through (path entry 11, kept in the path's attribute set), and
// their update-stream fields (route field 39, path field 35).
#pragma once

#include <stdint.h>

#include "rib_path.h"
#include "rib_route.h"

struct ondel_rib_route;
struct ondel_rib_path;

struct rib_route_aft {
    uint64_t aft_id;
    uint32_t vrf_id;
    uint64_t transaction_id;
};

/* After a route item that added paths: the route takes the AFT id block
 * of the item's route attribute set as rib_aft_route_take does (a set
 * without one counts as a block of zeros). A change alone re-queues the
 * head for redistribution. */
void rib_aft_route_item(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r, const uint8_t *set,
                        uint32_t set_len, uint64_t timestamp);
void rib_aft_route_free(rib_route_proto_t *r);
/* The AFT id block of a route item's attribute set into *out; false when
 * the set has none. */
bool rib_aft_route_block(const uint8_t *set, uint32_t set_len, rib_route_aft *out);
/* The route takes the block (a delete that changed it); false when no
 * room could be had for it. */
bool rib_aft_route_keep(rib_route_proto_t *r, const rib_route_aft *a);

/* The route's copy of the route arguments' block: taken whole when its
 * transaction id (the word that names the block) differs from the
 * route's, a null block counting as one of zeros; true when it was taken.
 * Out of memory leaves the route without one. */
bool rib_aft_route_take(rib_route_proto_t *r, const rib_route_aft *a);

/* Update-stream route field 39, when present. A path's via-AFT-id stays in
 * its attribute set and goes out with the other path attribute entries. */
void rib_aft_route_encode(ondel_rib_route *m, const rib_route_proto_t *r);

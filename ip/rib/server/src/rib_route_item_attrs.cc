// The flexible algorithm and layer-2 type a route keeps from its batch item.
#include "rib_route_item_attrs.h"

#include <string.h>

#include "rib_db.h"
#include "rib_route.h"

namespace {
// The value of the entry of `type` with at least `want` bytes, or null.
const uint8_t *item_entry(const uint8_t *set, uint32_t set_len, uint8_t type, uint16_t want)
{
    uint32_t off = 0;
    while (set && off + 4 <= set_len) {
        uint16_t len;
        memcpy(&len, set + off + 2, 2);
        if (off + 4u + len > set_len)
            return nullptr;
        if (set[off] == type)
            return len >= want ? set + off + 4 : nullptr;
        off += 4u + len;
    }
    return nullptr;
}
}  // namespace

void rib_route_item_attrs(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r, const uint8_t *set,
                          uint32_t set_len, uint64_t timestamp)
{
    if (!r)
        return;
    const uint8_t *a = item_entry(set, set_len, 17, 1), *l2 = item_entry(set, set_len, 16, 1);
    // The algorithm is one byte (the low byte of the producer's word); the
    // layer-2 information two route bits.
    uint8_t algo = a ? a[0] : 0, l2_type = l2 ? (uint8_t)(l2[0] & 0x3u) : 0;
    if (algo == r->algo && l2_type == r->l2_type)
        return;
    r->algo = algo;
    r->l2_type = l2_type;
    if (h && h->routes == r && rib_route_proto_has_paths(r)) {
        h->modify_time = timestamp;
        rib_db_update_route(db, h, r->priority ? r->priority : 10);
    }
}

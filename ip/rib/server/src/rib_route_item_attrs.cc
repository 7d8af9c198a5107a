// The route values a route keeps from its batch item.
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

void rib_route_item_attrs(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r, const uint8_t *item,
                          const uint8_t *set, uint32_t set_len, uint64_t timestamp)
{
    if (!r)
        return;
    const uint8_t *a = item_entry(set, set_len, 17, 1), *l2 = item_entry(set, set_len, 16, 1);
    // The algorithm is one byte (the low byte of the producer's word); the
    // layer-2 information two route bits.
    rib_route_proto_t v = *r;
    v.algo = a ? a[0] : 0;
    v.l2_type = l2 ? (uint8_t)(l2[0] & 0x3u) : 0;
    if (item) {
        v.srv6_func = (uint32_t)item[36] << 24 | (uint32_t)item[37] << 16 | (uint32_t)item[38] << 8 | item[39];
        v.traffic_index = item[40];
        v.precedence = item[41];
        v.qos_group = item[42];
        v.flow_tag = item[43];
        v.fwd_class = item[44];
        v.svd_type = item[45] & 0x3u;
    }
    if (v.algo == r->algo && v.l2_type == r->l2_type && v.srv6_func == r->srv6_func &&
        v.traffic_index == r->traffic_index && v.precedence == r->precedence && v.qos_group == r->qos_group &&
        v.flow_tag == r->flow_tag && v.fwd_class == r->fwd_class && v.svd_type == r->svd_type)
        return;
    r->algo = v.algo;
    r->l2_type = v.l2_type;
    r->srv6_func = v.srv6_func;
    r->traffic_index = v.traffic_index;
    r->precedence = v.precedence;
    r->qos_group = v.qos_group;
    r->flow_tag = v.flow_tag;
    r->fwd_class = v.fwd_class;
    r->svd_type = v.svd_type;
    if (h && h->routes == r && rib_route_proto_has_paths(r)) {
        h->modify_time = timestamp;
        rib_db_update_route(db, h, r->priority ? r->priority : 10);
    }
}

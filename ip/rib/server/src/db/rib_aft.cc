// AFT ids of routes and via-AFT-ids of paths (see rib_aft.h).
#include "rib_aft.h"

#include <stdlib.h>
#include <string.h>

#include "rib_db.h"
#include "rib_route_redist_prio.h"
#include "tarnel/ondel_codec.h"
#include "tarnel/ondel_msgs.h"

namespace {
constexpr uint8_t kAftRouteEntry = 18;
constexpr uint16_t kAftValueLen = 24;

// The 24-byte value of the entry of `type` in a typed set, or null.
const uint8_t *aft_entry(const uint8_t *set, uint32_t set_len, uint8_t type)
{
    uint32_t off = 0;
    while (set && off + 4 <= set_len) {
        uint16_t len;
        memcpy(&len, set + off + 2, 2);
        if (off + 4u + len > set_len)
            return nullptr;
        if (set[off] == type)
            return len == kAftValueLen ? set + off + 4 : nullptr;
        off += 4u + len;
    }
    return nullptr;
}
}  // namespace

bool rib_aft_route_block(const uint8_t *set, uint32_t set_len, rib_route_aft *out)
{
    const uint8_t *v = aft_entry(set, set_len, kAftRouteEntry);
    if (!v)
        return false;
    // 64-bit AFT id, 32-bit VRF id, 4 unused bytes, 64-bit transaction id.
    memcpy(&out->aft_id, v, 8);
    memcpy(&out->vrf_id, v + 8, 4);
    memcpy(&out->transaction_id, v + 16, 8);
    return true;
}

bool rib_aft_route_keep(rib_route_proto_t *r, const rib_route_aft *a)
{
    if (!r->aft) {
        r->aft = static_cast<rib_route_aft *>(malloc(sizeof *r->aft));
        if (!r->aft)
            return false;
    }
    *r->aft = *a;
    return true;
}

bool rib_aft_route_take(rib_route_proto_t *r, const rib_route_aft *a)
{
    const uint64_t have = r->aft ? r->aft->transaction_id : 0, want = a ? a->transaction_id : 0;
    if (have == want)
        return false;
    if (!a) {
        rib_aft_route_free(r);
        return true;
    }
    if (!rib_aft_route_keep(r, a))
        rib_aft_route_free(r);
    return true;
}

void rib_aft_route_item(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r, const uint8_t *set,
                        uint32_t set_len, uint64_t timestamp)
{
    if (!r)
        return;
    rib_route_aft next{};
    if (!rib_aft_route_take(r, rib_aft_route_block(set, set_len, &next) ? &next : nullptr))
        return;
    // Only the id changed: its readers must still hear of it.
    if (h && h->routes == r && rib_route_proto_has_paths(r)) {
        h->modify_time = timestamp;
        rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
    }
}

void rib_aft_route_free(rib_route_proto_t *r)
{
    free(r->aft);
    r->aft = nullptr;
}

void rib_aft_route_encode(ondel_rib_route *m, const rib_route_proto_t *r)
{
    if (!r || !r->aft)
        return;
    m->aft_id.aft_id = r->aft->aft_id;
    m->aft_id.vrf_id = r->aft->vrf_id;
    m->aft_id.transaction_id = r->aft->transaction_id;
    ondel_rib_route_aft_id_set_has_aft_id(&m->aft_id, 1);
    ondel_rib_route_aft_id_set_has_vrf_id(&m->aft_id, 1);
    ondel_rib_route_aft_id_set_has_transaction_id(&m->aft_id, 1);
    ondel_rib_route_set_has_aft_id(m, 1);
}

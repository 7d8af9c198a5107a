// AFT ids on route and path items: a route opened in steps (init_route,
// add_route3 of coprin_batch_route.h) takes the route's AFT id entry; an
// open path add item takes its via-AFT-id entry, and an open path delete
// item the via-AFT-id that tells which path goes. Entries are typed (type, unused byte, 16-bit length,
// value; host order) and the set's length is counted in the item's size.
#include <string.h>

#include "coprin_batch_aft.h"
#include "rib_client_batch_buf.h"
#include "rib_client_wire.h"

#if RIB_AF == 6
#define P(name) coprin6_##name
#define AFT_ROUTE_FIXED 336u
#define AFT_ROUTE_SET_LEN 64u
#define AFT_ROUTE_SET 68u
#define AFT_PA_FIXED 280u
#define AFT_PA_VPN 228u
#define AFT_PA_SET_LEN 272u
#define AFT_PA_SET 276u
#define AFT_PD_FIXED 280u
#define AFT_PD_SET_LEN 240u
#define AFT_PD_SET 244u
#else
#define P(name) coprin4_##name
#define AFT_ROUTE_FIXED 328u
#define AFT_ROUTE_SET_LEN 52u
#define AFT_ROUTE_SET 56u
#define AFT_PA_FIXED 264u
#define AFT_PA_VPN 212u
#define AFT_PA_SET_LEN 256u
#define AFT_PA_SET 260u
#define AFT_PD_FIXED 264u
#define AFT_PD_SET_LEN 224u
#define AFT_PD_SET 228u
#endif
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr uint32_t kAftHdr = 48;
constexpr uint8_t kEntryRouteAft = 18, kEntryViaAft = 11;
constexpr uint16_t kEntryValue = 24;

uint8_t *aft_items(rib_batch_buffer *b) { return b->msg + kAftHdr; }

// The route item opened by init_route: it sits at the data length, not yet
// counted.
uint8_t *aft_open_route(rib_batch_buffer *b)
{
    if (!b || !b->route_in || b->route_in - 1 != b->data_len || b->path_open)
        return nullptr;
    uint8_t *r = aft_items(b) + b->data_len;
    return r[0] == 1 ? r : nullptr;
}

bool aft_has_entry(const uint8_t *set, uint16_t len, uint8_t type)
{
    uint32_t off = 0;
    while (off + 4 <= len) {
        uint16_t vlen;
        memcpy(&vlen, set + off + 2, 2);
        if (set[off] == type)
            return true;
        off += 4u + vlen;
    }
    return false;
}

// Appends one 24-byte entry to the set whose length is at len_at of an
// item still open (host order); `end` is where the item ends once counted.
// -1 for a second entry of the type or no room below the capacity.
int aft_append(rib_batch_buffer *b, uint8_t *len_at, uint8_t *set, uint64_t end, uint8_t type, const void *v)
{
    const uint16_t len = rib_host_rd<uint16_t>(len_at);
    if (aft_has_entry(set, len, type) || end + 4 + kEntryValue > b->capacity || len + 4u + kEntryValue > 0xFFFFu)
        return -1;
    uint8_t *e = set + len;
    e[0] = type;
    e[1] = 0;
    memcpy(e + 2, &kEntryValue, 2);
    memcpy(e + 4, v, kEntryValue);
    rib_host_wr<uint16_t>(len_at, (uint16_t)(len + 4 + kEntryValue));
    return 1;
}
}  // namespace

EXPORT int P(batch_buffer_route_set_aft_id)(rib_batch_buffer *b, const coprin_aft_id *v)
{
    uint8_t *r = aft_open_route(b);
    if (!r || !v)
        return -1;
    uint16_t set_len;
    memcpy(&set_len, r + AFT_ROUTE_SET_LEN, 2);
    uint64_t end = (uint64_t)b->data_len + AFT_ROUTE_FIXED + set_len;
    return aft_append(b, r + AFT_ROUTE_SET_LEN, r + AFT_ROUTE_SET, end, kEntryRouteAft, v);
}

EXPORT int P(batch_buffer_path_set_via_aft_id)(rib_batch_buffer *b, const coprin_via_aft_id *v)
{
    uint8_t *p = rib_batch_open_path(b, 1);
    if (!p || !v)
        return -1;
    if (p[AFT_PA_VPN] | p[AFT_PA_VPN + 1] | p[AFT_PA_VPN + 2] | p[AFT_PA_VPN + 3])
        return -1;  // no entry after VPN attributes
    uint64_t end = (uint64_t)b->data_len + AFT_PA_FIXED + rib_host_rd<uint16_t>(p + AFT_PA_SET_LEN);
    return aft_append(b, p + AFT_PA_SET_LEN, p + AFT_PA_SET, end, kEntryViaAft, v);
}

EXPORT int P(batch_buffer_path_del_via_aft_id)(rib_batch_buffer *b, const coprin_via_aft_id *v)
{
    uint8_t *p = rib_batch_open_path(b, 2);
    if (!p || !v)
        return -1;
    uint64_t end = (uint64_t)b->data_len + AFT_PD_FIXED + rib_host_rd<uint16_t>(p + AFT_PD_SET_LEN);
    return aft_append(b, p + AFT_PD_SET_LEN, p + AFT_PD_SET, end, kEntryViaAft, v);
}

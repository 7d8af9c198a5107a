// The legacy route record: a route entry whose value is the fixed part,
// one path entry per path with its own entry list, the route's attribute
// entries and a delimiter. Parsed in place, then its numbers converted and
// its paths moved into the record's slots.
#include "rib_client_route_legacy.h"

#include <string.h>

#include "coprin_route.h"
#include "rib_lib_msg.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr uint32_t k_fixed = RIB_LEGACY_FIXED_LEN;
constexpr uint32_t k_slot = RIB_LEGACY_SLOT_LEN;
constexpr uint32_t k_refs = k_fixed - 56;     // seven attribute references
constexpr uint32_t k_d = RIB_AF == 6 ? 0 : 16;  // IPv4: fields from 32 sit lower
constexpr uint16_t k_attr_types[7] = {7, 6, 8, 9, 10, 11, 15};

uint32_t rd_be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void legacy_host16(uint8_t *p)
{
    uint16_t v = (uint16_t)(p[0] << 8 | p[1]);
    memcpy(p, &v, 2);
}
void legacy_host32(uint8_t *p)
{
    uint32_t v = rd_be32(p);
    memcpy(p, &v, 4);
}
void corrupt_route(const char *what) { RIB_LIB_ERRMSG(fetch_update, what); }

// Entries already in host order (the parse converted their headers).
struct host_cursor {
    uint8_t *pos;
    uint8_t *end;
    bool at_delim() const
    {
        return end - pos >= (long)RIB_TLV_HDR_LEN && rib_tlv_type(pos) == 0 && rib_tlv_len(pos) == 0;
    }
    // The next entry, null at a delimiter or when it runs past the end.
    uint8_t *next()
    {
        if (end - pos < (long)RIB_TLV_HDR_LEN || at_delim())
            return nullptr;
        uint8_t *it = pos;
        if (rib_tlv_len(it) > (uint64_t)(end - pos) - RIB_TLV_HDR_LEN)
            return nullptr;
        pos += RIB_TLV_HDR_LEN + rib_tlv_len(it);
        return it;
    }
    bool delim()
    {
        if (!at_delim())
            return false;
        pos += RIB_TLV_HDR_LEN;
        return true;
    }
};

// A path's own entry list; nested types outside allowed (when given) make
// the record corrupt.
bool skip_nested(host_cursor &c, bool xform)
{
    while (uint8_t *it = c.next()) {
        if (!xform)
            continue;
        // Every entry a path of the record may carry; anything else means
        // the record is not what it claims.
        switch (rib_tlv_type(it)) {
        case 5: case 12: case 13: case 17: case 18: case 20: case 21: case 22: case 23: case 26: case 28:
        case 39: case 43: case 100: case 101: case 102: case 103: case 105: case 106: case 109:
            break;
        default:
            return false;
        }
    }
    return c.delim();
}

void path_to_host(uint8_t *v, uint32_t len)
{
#if RIB_AF == 6
    static constexpr uint8_t w32[] = {0, 4, 8, 48, 52, 68, 72}, w16[] = {80, 82};
#else
    static constexpr uint8_t w32[] = {0, 4, 8, 20, 24, 40, 44}, w16[] = {52, 54};
#endif
    for (uint8_t o : w32)
        if (o + 4u <= len)
            legacy_host32(v + o);
    for (uint8_t o : w16)
        if (o + 2u <= len)
            legacy_host16(v + o);
}

void fixed_to_host(uint8_t *r)
{
    legacy_host16(r + 6);
    legacy_host16(r + 8);
    legacy_host16(r + 10);
    legacy_host32(r + 32 - k_d);
    legacy_host32(r + 36 - k_d);
    legacy_host16(r + 40 - k_d);
    for (int i = 0; i < 4; i++)
        legacy_host32(r + 44 - k_d + 4 * i);
    legacy_host32(r + 60 - k_d);
}

// Moves each path into its slot. whole: the path's whole value (xform);
// otherwise the fields the fetch hands over. A slot never reaches past the
// entries already read, so nothing unread is overwritten.
bool paths_to_slots(uint8_t *r, uint8_t *end, bool whole)
{
    fixed_to_host(r);
    host_cursor c{r + k_fixed, end};
    for (uint32_t i = 0; i < r[3]; i++) {
        uint8_t *it = c.next();
        if (!it || rib_tlv_type(it) != RIB_TLV_ROUTE_PATH) {
            corrupt_route("path entry expected");
            return false;
        }
        uint32_t len = rib_tlv_len(it);
        uint8_t v[k_slot] = {};
        memcpy(v, it + RIB_TLV_HDR_LEN, len < k_slot ? len : k_slot);
        path_to_host(v, len < k_slot ? len : k_slot);
        if (!skip_nested(c, whole)) {
            corrupt_route("unknown path entry");
            return false;
        }
        uint8_t *slot = r + k_fixed + i * k_slot;
        if (i >= COPRIN_ROUTE_MAX_SLOTS || slot + k_slot > c.pos) {
            corrupt_route("path slots overrun the record");
            return false;
        }
        if (whole) {
            memcpy(slot, v, k_slot);
            continue;
        }
        uint8_t s[k_slot] = {};
#if RIB_AF == 6
        memcpy(s, v, 12);
        memcpy(s + 16, v + 16, 32);
        memcpy(s + 48, v + 48, 8);
        memcpy(s + 56, v + 56, 12);
        memcpy(s + 68, v + 68, 4);
        memcpy(s + 76, v + 76, 4);
#else
        memcpy(s, v, 28);
        memcpy(s + 28, v + 28, 12);
        memcpy(s + 40, v + 40, 4);
        memcpy(s + 48, v + 48, 4);
#endif
        memcpy(slot, s, k_slot);
    }
    return true;
}
}  // namespace

uint8_t *rib_client_route_tlv_parse(uint8_t *item, rib_tlv_cursor *cur, uint8_t ***refs_out)
{
    uint8_t *r;
    if (item) {
        // The entries follow the item, and every reader of the record looks
        // for them right after the fixed part: a longer item would have them
        // read from the wrong place.
        if (rib_tlv_type(item) != RIB_TLV_ROUTE || rib_tlv_len(item) != k_fixed) {
            corrupt_route("Corrupt buffer? - ROUTE TLV \n");
            return nullptr;
        }
        r = item + RIB_TLV_HDR_LEN;
    } else {
        // Unwrapped form: the fixed part, then the entries.
        if (!cur->pos || cur->left < k_fixed) {
            corrupt_route("Corrupt buffer? - ROUTE TLV \n");
            return nullptr;
        }
        r = cur->pos;
        cur->pos += k_fixed;
        cur->left -= k_fixed;
    }
    uint8_t *refs[7] = {};
    while (uint8_t *it = rib_tlv_fetch(cur)) {
        uint16_t type = rib_tlv_type(it), len = rib_tlv_len(it);
        uint8_t *v = it + RIB_TLV_HDR_LEN;
        if (type == RIB_TLV_ROUTE_PATH) {
            while (rib_tlv_fetch(cur)) {
            }
            if (rib_tlv_handle_delim(cur) != 0) {
                corrupt_route("path entry list cut short");
                return nullptr;
            }
            continue;
        }
        int slot = -1;
        for (int k = 0; k < 7; k++)
            if (k_attr_types[k] == type)
                slot = k;
        if (slot < 0 || len < 4)
            continue;
        if (type == 6) {
            constexpr uint32_t esz = RIB_AF == 6 ? 28 : 16, eoff = RIB_AF == 6 ? 24 : 12;
            legacy_host16(v);
            legacy_host16(v + 2);
            uint16_t n;
            memcpy(&n, v + 2, 2);
            for (uint32_t e = 0; e < n && 4 + (e + 1) * esz <= len; e++)
                legacy_host32(v + 4 + e * esz + eoff);
            if (n)
                refs[slot] = v;
        } else if (type == 7) {
            // Host order: a count, then 16-bit protocol ids, all inside the entry.
            uint32_t n;
            memcpy(&n, v, 4);
            if ((uint64_t)4 + 2ull * n > len) {
                corrupt_route("advertising protocols past their entry");
                return nullptr;
            }
            if (n)
                refs[slot] = v;
        } else if (v[2] || v[3]) {
            refs[slot] = v;
        }
    }
    if (rib_tlv_handle_delim(cur) != 0) {
        corrupt_route("route entry list cut short");
        return nullptr;
    }
    memcpy(r + k_refs, refs, sizeof refs);
    if (refs_out)
        *refs_out = reinterpret_cast<uint8_t **>(r + k_refs);
    return r;
}

bool rib_strip_tlv_from_path(uint8_t *route, uint8_t *end) { return paths_to_slots(route, end, false); }

bool rib_client_route_xform(uint8_t *route, uint8_t *end) { return paths_to_slots(route, end, true); }

#if RIB_AF == 6
EXPORT void coprin6_route_xform(ipv6_routetype *route)
#else
EXPORT void coprin4_route_xform(ipv4_routetype *route)
#endif
{
    if (route)
        rib_client_route_xform(reinterpret_cast<uint8_t *>(route), reinterpret_cast<uint8_t *>(route + 1));
}

#if RIB_AF == 6
namespace {
constexpr uint32_t k_adv_mask_bits = 96;

// The route's advertising protocols through its type-7 reference, whose
// count the parse checked against the entry.
template <typename F>
void each_advertised(const uint8_t *r, F fn)
{
    const uint8_t *ref;
    memcpy(&ref, r + k_refs, sizeof ref);
    if (!ref)
        return;
    uint32_t n;
    memcpy(&n, ref, 4);
    for (uint32_t i = 0; i < n; i++) {
        uint16_t id;
        memcpy(&id, ref + 4 + 2 * i, 2);
        fn(id);
    }
}
uint16_t source_of(const uint8_t *r)
{
    uint16_t v;
    memcpy(&v, r + 10, 2);
    return v;
}
bool mask_bit(const uint8_t *mask, uint32_t id) { return id < k_adv_mask_bits && (mask[id / 8] >> (id % 8)) & 1; }
}  // namespace

EXPORT int coprin6_route_check_advertisement(const ipv6_routetype *route, uint16_t protoid)
{
    if (!route)
        return 0;
    auto *r = reinterpret_cast<const uint8_t *>(route);
    bool hit = source_of(r) == protoid;
    each_advertised(r, [&](uint16_t id) { hit = hit || id == protoid; });
    return hit;
}

EXPORT int coprin6_route_check_advertisement_mask(const ipv6_routetype *route, const uint8_t *mask)
{
    if (!route || !mask)
        return 0;
    auto *r = reinterpret_cast<const uint8_t *>(route);
    bool hit = mask_bit(mask, source_of(r));
    each_advertised(r, [&](uint16_t id) { hit = hit || mask_bit(mask, id); });
    return hit;
}

EXPORT void coprin6_route_copy_advertisement_mask(const ipv6_routetype *route, uint8_t *mask)
{
    if (!mask)
        return;
    memset(mask, 0, k_adv_mask_bits / 8);
    if (route)
        each_advertised(reinterpret_cast<const uint8_t *>(route), [&](uint16_t id) {
            if (id < k_adv_mask_bits)
                mask[id / 8] |= (uint8_t)(1u << (id % 8));
        });
}
#endif

/*
 * Each set is reduced to an ordered map of its lowest cost per key, and the two maps are then
 * walked together until a cost differs; a null set or null values gives an empty map.
 */
#include "bgp_extcomm.h"

#include <map>
#include <utility>

namespace {
bool is_cost(uint64_t v) { return (v >> 56) == 0x43 && ((v >> 48) & 0xFF) == 0x01; }

std::map<uint16_t, uint32_t> costs(const bgp_extcomm_set_t *s)
{
    std::map<uint16_t, uint32_t> m;
    if (!s || !s->values)
        return m;
    for (uint16_t i = 0; i < s->count; i++) {
        uint64_t v = s->values[i];
        if (!is_cost(v))
            continue;
        // Point 128, id 1 gives 0x8001, so map order is point first, then id.
        uint16_t key = (uint16_t)((v >> 32) & 0xFFFF);  // point of insertion, id
        uint32_t cost = (uint32_t)v;
        auto it = m.find(key);
        if (it == m.end() || cost < it->second)
            m[key] = cost;
    }
    return m;
}
}  // namespace

extern "C" uint64_t bgp_extcomm_cost_make(uint8_t poi, uint8_t id, uint32_t cost)
{
    return (0x43ull << 56) | (0x01ull << 48) | ((uint64_t)poi << 40) | ((uint64_t)id << 32) | cost;
}

extern "C" int bgp_extcomm_cost_compare(const bgp_extcomm_set_t *a, const bgp_extcomm_set_t *b, uint32_t)
{
    auto ca = costs(a), cb = costs(b);
    auto ia = ca.begin(), ib = cb.begin();
    while (ia != ca.end() || ib != cb.end()) {
        uint16_t ka = ia != ca.end() ? ia->first : 0xFFFF, kb = ib != cb.end() ? ib->first : 0xFFFF;
        // 0xFFFF stands for a finished side but is also the real key of point 255, id 255, so the
        // end checks must guard each iterator before it is read.
        bool has_a = ia != ca.end() && (ib == cb.end() || ka <= kb);
        bool has_b = ib != cb.end() && (ia == ca.end() || kb <= ka);
        uint32_t xa = has_a ? ia->second : BGP_EXTCOMM_COST_DEFAULT;
        uint32_t xb = has_b ? ib->second : BGP_EXTCOMM_COST_DEFAULT;
        if (xa != xb)
            return xa < xb ? -1 : 1;
        if (has_a)
            ++ia;
        if (has_b)
            ++ib;
    }
    return 0;
}

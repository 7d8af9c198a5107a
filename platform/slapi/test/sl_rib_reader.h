// What a RIB server holds, read by a libcoprin client of its own (tests).
#pragma once

#include <stddef.h>
#include <string.h>

#include <vector>

#include "coprin.h"
#include "coprin_client.h"
#include "rib_lwm_msg.h"

namespace sl_rib_test {

constexpr uint32_t kTable4 = 0xE0000000u, kTable6 = 0xE0800000u;

struct Prefix {
    uint8_t b[16];
};
inline void be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
inline uint32_t rd32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// What the RIB holds, asked by a client of its own.
struct Reader {
    coprin_conn_p c[2] = {nullptr, nullptr};
    ~Reader() { reset(); }
    void reset()
    {
        for (auto &h : c)
            if (h)
                coprin_unbind(&h);
    }
    bool bind(int ai)
    {
        if (c[ai])
            coprin_unbind(&c[ai]);
        return coprin_bind(uint32_t(ai + 1), &c[ai]) >= 0 && c[ai];
    }
    // The count of prefixes in the family's default table (-1: no answer).
    long count(int ai)
    {
        std::vector<uint8_t> req(24 + 64, 0), rep(64);
        be32(req.data() + offsetof(rib_lwm_table_req, table_id), ai ? kTable6 : kTable4);
        auto lwm = ai ? coprin6_lwm_send : coprin4_lwm_send;
        if (!c[ai] || lwm(c[ai], RIB_LWM_TABLE_STATUS, req.data(), 12, rep.data(), 64) != 0)
            return -1;
        return rd32(rep.data() + 8);
    }
    // The next hop the RIB forwards an address to (with host_one, the
    // prefix's address ending in 1), with its interface handle; false when
    // the RIB has no route for it.
    bool first_hop(int ai, const Prefix &p, Prefix *nh, uint32_t *ifh, bool host_one = true)
    {
        std::vector<uint8_t> req(24 + 128, 0), rep(512);
        size_t t = ai ? offsetof(rib_lwm_first_hop_req<6>, table_id) : offsetof(rib_lwm_first_hop_req<4>, table_id);
        size_t a = ai ? offsetof(rib_lwm_first_hop_req<6>, addr) : offsetof(rib_lwm_first_hop_req<4>, addr);
        size_t l = ai ? offsetof(rib_lwm_first_hop_req<6>, prefix_len) : offsetof(rib_lwm_first_hop_req<4>, prefix_len);
        be32(req.data() + t, ai ? kTable6 : kTable4);
        memcpy(req.data() + a, p.b, ai ? 16 : 4);
        if (host_one)
            req[a + (ai ? 15 : 3)] |= 1;
        be32(req.data() + l, ai ? 128 : 32);
        auto lwm = ai ? coprin6_lwm_send : coprin4_lwm_send;
        uint32_t body = ai ? rib_lwm_sizes<6>::cmd[RIB_LWM_FIRST_HOP].body_len
                           : rib_lwm_sizes<4>::cmd[RIB_LWM_FIRST_HOP].body_len;
        if (!c[ai] || lwm(c[ai], RIB_LWM_FIRST_HOP, req.data(), body, rep.data(), 512) != 0)
            return false;
        size_t ri = ai ? offsetof(rib_lwm_first_hop_res<6>, ifh) : offsetof(rib_lwm_first_hop_res<4>, ifh);
        size_t rn = ai ? offsetof(rib_lwm_first_hop_res<6>, next_hop) : offsetof(rib_lwm_first_hop_res<4>, next_hop);
        *ifh = rd32(rep.data() + ri);
        *nh = Prefix{};
        memcpy(nh->b, rep.data() + rn, ai ? 16 : 4);
        return true;
    }
};

}  // namespace sl_rib_test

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

// A path of a route as the RIB's route lookup gives it.
struct RibPath {
    uint32_t nh_table = 0, ifh = 0, load_metric = 0;
    uint8_t nh[16] = {};
    uint32_t labels[3] = {};
    uint8_t num_labels = 0, path_id = 0, backup_id = 0, num_remote = 0;
    bool has_l2 = false;
    uint32_t l2_info[4] = {};  // the path's layer-2 information, host-order words
};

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
    // The paths of the route p/len in the family's default table, every
    // one the RIB holds (backups too); false when it has none.
    bool lookup(int ai, const Prefix &p, uint32_t len, std::vector<RibPath> *out)
    {
        std::vector<uint8_t> req(24 + 128, 0);
        size_t t = ai ? offsetof(rib_lwm_route_lookup_req<6>, table_id) : offsetof(rib_lwm_route_lookup_req<4>, table_id);
        size_t a = ai ? offsetof(rib_lwm_route_lookup_req<6>, addr) : offsetof(rib_lwm_route_lookup_req<4>, addr);
        size_t l = ai ? offsetof(rib_lwm_route_lookup_req<6>, prefix_len)
                      : offsetof(rib_lwm_route_lookup_req<4>, prefix_len);
        be32(req.data() + t, ai ? kTable6 : kTable4);
        memcpy(req.data() + a, p.b, ai ? 16 : 4);
        be32(req.data() + l, len);
        size_t f = ai ? offsetof(rib_lwm_route_lookup_req<6>, flags) : offsetof(rib_lwm_route_lookup_req<4>, flags);
        be32(req.data() + f, 0x80);  // backup paths too
        uint32_t body = ai ? rib_lwm_sizes<6>::cmd[RIB_LWM_ROUTE_LOOKUP].body_len
                           : rib_lwm_sizes<4>::cmd[RIB_LWM_ROUTE_LOOKUP].body_len;
        uint32_t cap = ai ? rib_lwm_sizes<6>::cmd[RIB_LWM_ROUTE_LOOKUP].reply_cap
                          : rib_lwm_sizes<4>::cmd[RIB_LWM_ROUTE_LOOKUP].reply_cap;
        std::vector<uint8_t> rep(cap);
        auto lwm = ai ? coprin6_lwm_send : coprin4_lwm_send;
        if (!c[ai] || lwm(c[ai], RIB_LWM_ROUTE_LOOKUP, req.data(), body, rep.data(), cap) != 0)
            return false;
        // The route entry, then per path an entry, its own entries and a
        // delimiter; 8-byte entry headers with the type at 4 and the length
        // at 6.
        auto ty = [&](size_t at) { return uint32_t(rep[at + 4]) << 8 | rep[at + 5]; };
        auto ln = [&](size_t at) { return uint32_t(rep[at + 6]) << 8 | rep[at + 7]; };
        size_t at = RIB_LWM_LOOKUP_ROUTE_OFF;
        if (ty(at) != 3)
            return false;
        const uint8_t *route = rep.data() + at + 8;
        at += 8 + ln(at);
        out->clear();
        const size_t d = ai ? 0 : 28;
        for (uint8_t i = 0; i < route[3] && at + 8 < rep.size() && ty(at) == 4; i++) {
            const uint8_t *v = rep.data() + at + 8;
            RibPath x;
            x.nh_table = rd32(v);
            x.ifh = rd32(v + 4);
            memcpy(x.nh, v + (ai ? 16 : 12), ai ? 16 : 4);
            x.load_metric = rd32(v + 52 - d);
            memcpy(x.labels, v + 56 - d, 12);  // host order
            x.path_id = v[76 - d];
            x.backup_id = v[77 - d];
            x.num_labels = v[78 - d];
            x.num_remote = v[79 - d];
            // The path's own entries up to their delimiter: a stack of more
            // than three labels comes in entry 43 (count at 3, labels from 4).
            at += 8 + ln(at);
            while (at + 8 <= rep.size() && (ty(at) != 0 || ln(at) != 0)) {
                const uint8_t *e = rep.data() + at + 8;
                if (ty(at) == 28 && ln(at) >= 20) {
                    x.has_l2 = true;
                    for (int k = 0; k < 4; k++)
                        x.l2_info[k] = rd32(e + 4 + 4 * k);
                }
                if (ty(at) == 43 && ln(at) >= 4 && e[3] <= 10 && ln(at) >= 4u + 4u * e[3]) {
                    x.num_labels = e[3];
                    for (int k = 0; k < 3; k++)
                        x.labels[k] = k < e[3] ? rd32(e + 4 + 4 * k) : 0x100001u;
                }
                at += 8 + ln(at);
            }
            at += 8;
            out->push_back(x);
        }
        return true;
    }
};

}  // namespace sl_rib_test

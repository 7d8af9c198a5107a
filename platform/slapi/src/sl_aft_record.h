// gRIBI next hops and groups as opaque records of type 18 in the IPv6 RIB's
// AFT table. The key carries the VRF and AFT ids the RIB reads (length 16,
// then 0,0,0,1, the AFT id's low 32 bits and the VRF id, big-endian), then
// the object's kind and its whole 64-bit AFT id, so a next hop and a group
// of one id are two records. The data is ours: the RIB stores and
// redistributes it unread. Shared by the library and the test probe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace slapi_aft {

constexpr uint32_t kOpaqueType = 18;          // IP_OPAQUE_TYPE_AFT_NH
constexpr uint32_t kTable = 0xE0803FFFu;      // the AFT (IID) table of the IPv6 RIB
constexpr uint64_t kRegFlag = 1ull << 23;     // registration flag of type 18
constexpr uint8_t kNh = 4, kNhg = 5;          // the library's route kinds
constexpr size_t kKeyLen = 1 + 16 + 1 + 8;

inline void put_be(std::vector<uint8_t> &v, uint64_t x, int n)
{
    for (int i = n - 1; i >= 0; i--)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline uint64_t get_be(const uint8_t *p, int n)
{
    uint64_t x = 0;
    for (int i = 0; i < n; i++)
        x = x << 8 | p[i];
    return x;
}

inline std::vector<uint8_t> key(uint8_t kind, uint32_t vrf_id, uint64_t aft_id)
{
    std::vector<uint8_t> k;
    k.push_back(16);
    put_be(k, 1, 4);
    put_be(k, aft_id & 0xFFFFFFFFu, 4);
    put_be(k, vrf_id, 8);
    k.push_back(kind);
    put_be(k, aft_id, 8);
    return k;
}

struct Key {
    uint8_t kind = 0;
    uint32_t vrf_id = 0;
    uint64_t aft_id = 0;
};
// False when the bytes are no key of ours.
inline bool parse_key(const uint8_t *p, size_t n, Key *out)
{
    if (n != kKeyLen || p[0] != 16 || get_be(p + 1, 4) != 1 || (p[17] != kNh && p[17] != kNhg))
        return false;
    out->vrf_id = static_cast<uint32_t>(get_be(p + 9, 8));
    out->kind = p[17];
    out->aft_id = get_be(p + 18, 8);
    return true;
}

// Next hop: family (0 none, 1, 2), 16 address bytes, then the interface
// and the next hop's VRF, each a length byte and the text; then, only
// when it has either, its encapsulation (u32) and the labels it pushes
// (a count byte, u32 each), which forwarding must program or refuse.
struct Nh {
    uint8_t afi = 0;
    uint8_t addr[16] = {};
    std::string intf, vrf;
    uint32_t encap = 0;
    std::vector<uint32_t> labels;
};
// Group: backup group id, member count (16-bit), then (id, weight) each.
struct Nhg {
    uint64_t backup = 0;
    std::vector<std::pair<uint64_t, uint32_t>> members;
};

inline std::vector<uint8_t> encode(const Nh &n)
{
    // Room first: gcc 12 reads the growth of a one-byte vector by insert
    // as an overrun of its first byte (-Warray-bounds), which it is not.
    std::vector<uint8_t> d;
    d.reserve(1 + 16 + 2 + n.intf.size() + n.vrf.size() + 5 + 4 * n.labels.size());
    d.push_back(n.afi);
    d.insert(d.end(), n.addr, n.addr + 16);
    for (const std::string *s : {&n.intf, &n.vrf}) {
        size_t len = s->size() > 255 ? 255 : s->size();
        d.push_back(static_cast<uint8_t>(len));
        d.insert(d.end(), s->begin(), s->begin() + static_cast<long>(len));
    }
    if (n.encap || !n.labels.empty()) {
        size_t count = n.labels.size() > 255 ? 255 : n.labels.size();
        put_be(d, n.encap, 4);
        d.push_back(static_cast<uint8_t>(count));
        for (size_t i = 0; i < count; i++)
            put_be(d, n.labels[i], 4);
    }
    return d;
}
inline std::vector<uint8_t> encode(const Nhg &g)
{
    std::vector<uint8_t> d;
    put_be(d, g.backup, 8);
    put_be(d, g.members.size(), 2);
    for (auto &[id, w] : g.members) {
        put_be(d, id, 8);
        put_be(d, w, 4);
    }
    return d;
}

// Each check of a length is against what is left, so a short or long
// record is refused rather than read past.
inline bool decode(const uint8_t *p, size_t n, Nh *out)
{
    if (n < 17)
        return false;
    out->afi = p[0];
    for (int i = 0; i < 16; i++)
        out->addr[i] = p[1 + i];
    size_t off = 17;
    for (std::string *s : {&out->intf, &out->vrf}) {
        if (off >= n || off + 1 + p[off] > n)
            return false;
        s->assign(reinterpret_cast<const char *>(p + off + 1), p[off]);
        off += 1 + p[off];
    }
    out->encap = 0;
    out->labels.clear();
    if (off == n)
        return true;
    if (n - off < 5 || n - off != 5 + 4 * size_t(p[off + 4]))
        return false;
    out->encap = static_cast<uint32_t>(get_be(p + off, 4));
    for (size_t i = 0; i < p[off + 4]; i++)
        out->labels.push_back(static_cast<uint32_t>(get_be(p + off + 5 + 4 * i, 4)));
    return true;
}
inline bool decode(const uint8_t *p, size_t n, Nhg *out)
{
    if (n < 10)
        return false;
    out->backup = get_be(p, 8);
    uint64_t count = get_be(p + 8, 2);
    if (10 + 12 * count != n)
        return false;
    out->members.clear();
    for (uint64_t i = 0; i < count; i++)
        out->members.emplace_back(get_be(p + 10 + 12 * i, 8), static_cast<uint32_t>(get_be(p + 18 + 12 * i, 4)));
    return true;
}

}  // namespace slapi_aft

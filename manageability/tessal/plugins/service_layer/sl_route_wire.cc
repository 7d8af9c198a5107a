// Reading an IPv4 route batch from its wire bytes (sl_route_wire.h). Every
// field is taken only with the wire type its declaration gives; anything
// else, including bytes the generated parser might refuse, answers false so
// that the generated parser decides.
#include "sl_route_wire.h"

namespace tessal::sl::wire {

namespace {

constexpr uint32_t kVarint = 0, kLen = 2;

constexpr uint64_t key(uint32_t field, uint32_t type)
{
    return (uint64_t(field) << 3) | type;
}

struct Reader {
    const uint8_t *p;
    const uint8_t *end;

    bool varint(uint64_t *v)
    {
        // Tags and small values are one byte; addresses and prefixes of
        // up to five are taken without the general loop.
        if (end - p >= 5) {
            uint64_t r = p[0] & 0x7f;
            if (!(p[0] & 0x80)) {
                p += 1;
                *v = r;
                return true;
            }
            for (int i = 1; i < 5; i++) {
                r |= uint64_t(p[i] & 0x7f) << (7 * i);
                if (!(p[i] & 0x80)) {
                    p += i + 1;
                    *v = r;
                    return true;
                }
            }
        }
        uint64_t r = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (p == end)
                return false;
            const uint8_t b = *p++;
            // A tenth byte carries one bit of the value; more is left to
            // the generated parser.
            if (shift == 63 && b > 1)
                return false;
            r |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) {
                *v = r;
                return true;
            }
        }
        return false;
    }

    bool bytes(Reader *sub)
    {
        uint64_t n = 0;
        if (!varint(&n) || n > static_cast<uint64_t>(end - p))
            return false;
        *sub = {p, p + n};
        p += n;
        return true;
    }
};

// Text read here is plain ASCII, which is valid UTF-8; other text is left
// to the generated parser, which checks it.
bool ascii(const Reader &s)
{
    for (const uint8_t *q = s.p; q < s.end; q++)
        if (*q & 0x80)
            return false;
    return true;
}

bool readAddress(Reader r, IpAddress *a)
{
    while (r.p < r.end) {
        uint64_t k = 0, v = 0;
        Reader s{};
        if (!r.varint(&k))
            return false;
        // One of the two, the last given.
        if (k == key(1, kVarint) && r.varint(&v)) {
            a->which = slpb::SLIpAddress::kV4Address;
            a->v4 = static_cast<uint32_t>(v);
        } else if (k == key(2, kLen) && r.bytes(&s)) {
            a->which = slpb::SLIpAddress::kV6Address;
            a->v6 = std::string_view(reinterpret_cast<const char *>(s.p), static_cast<size_t>(s.end - s.p));
        } else {
            return false;
        }
    }
    return true;
}

bool readPath(Reader r, Path *out)
{
    while (r.p < r.end) {
        uint64_t k = 0, v = 0;
        Reader s{};
        if (!r.varint(&k))
            return false;
        if (k == key(1, kLen)) {
            // A second one merges into the first: the generated parser's.
            if (out->has_nh || !r.bytes(&s) || !readAddress(s, &out->nh))
                return false;
            out->has_nh = true;
        } else if (k == key(3, kVarint) && r.varint(&v)) {
            out->load = static_cast<uint32_t>(v);
        } else if (k == key(5, kVarint) && r.varint(&v)) {
            out->metric_ = static_cast<uint32_t>(v);
        } else if (k == key(6, kVarint) && r.varint(&v)) {
            out->id = static_cast<uint32_t>(v);
        } else {
            return false;
        }
    }
    return true;
}

bool readCommon(Reader r, Common *out)
{
    while (r.p < r.end) {
        uint64_t k = 0, v = 0;
        if (!r.varint(&k) || (k & 7) != kVarint || !r.varint(&v))
            return false;
        const uint32_t x = static_cast<uint32_t>(v);
        if (k == key(1, kVarint))
            out->ad = x;
        else if (k == key(2, kVarint))
            out->label = x;
        else if (k == key(3, kVarint))
            out->tag_ = x;
        else if (k == key(6, kVarint))
            out->flags_ = x;
        else
            return false;
    }
    return true;
}

// One route; its paths are appended to paths.
bool readRoute(Reader r, Route *out, std::vector<Path> &paths)
{
    while (r.p < r.end) {
        uint64_t k = 0, v = 0;
        Reader s{};
        if (!r.varint(&k))
            return false;
        if (k == key(1, kVarint) && r.varint(&v)) {
            out->prefix_ = static_cast<uint32_t>(v);
        } else if (k == key(2, kVarint) && r.varint(&v)) {
            out->len = static_cast<uint32_t>(v);
        } else if (k == key(3, kLen)) {
            if (out->has_common || !r.bytes(&s) || !readCommon(s, &out->common))
                return false;
            out->has_common = true;
        } else if (k == key(4, kLen)) {
            if (!r.bytes(&s) || !readPath(s, &paths.emplace_back()))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool decodeRoutev4Msg(const uint8_t *p, size_t n, Msg *out)
{
    out->oper_ = 0;
    out->corr = 0;
    out->vrf.clear();
    out->routes_.clear();
    out->all_paths.clear();
    // Where each route's paths start in all_paths, which grows as it is read.
    std::vector<size_t> &firsts = out->firsts_;
    firsts.clear();
    Reader r{p, p + n};
    while (r.p < r.end) {
        uint64_t k = 0, v = 0;
        Reader s{};
        if (!r.varint(&k))
            return false;
        if (k == key(1, kVarint) && r.varint(&v)) {
            out->oper_ = static_cast<int32_t>(v);
        } else if (k == key(2, kVarint) && r.varint(&v)) {
            out->corr = v;
        } else if (k == key(3, kLen)) {
            if (!r.bytes(&s) || !ascii(s))
                return false;
            out->vrf.assign(reinterpret_cast<const char *>(s.p), static_cast<size_t>(s.end - s.p));
        } else if (k == key(4, kLen)) {
            firsts.push_back(out->all_paths.size());
            if (!r.bytes(&s) || !readRoute(s, &out->routes_.emplace_back(), out->all_paths))
                return false;
        } else {
            return false;
        }
    }
    for (size_t i = 0; i < out->routes_.size(); i++) {
        const size_t end = i + 1 < firsts.size() ? firsts[i + 1] : out->all_paths.size();
        out->routes_[i].paths = std::span<const Path>(out->all_paths.data() + firsts[i], end - firsts[i]);
    }
    return true;
}

}  // namespace tessal::sl::wire

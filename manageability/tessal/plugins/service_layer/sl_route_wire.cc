// Reading an IPv4 route batch from its wire bytes (sl_route_wire.h). Every
// field is taken only with the wire type its declaration gives; anything
// else, including bytes the generated parser might refuse, answers false so
// that the generated parser decides.
#include "sl_route_wire.h"

#include "plat_cursor.h"

namespace tessal::sl::wire {

namespace {

constexpr uint32_t kVarint = 0, kLen = 2;

constexpr uint64_t key(uint32_t field, uint32_t type)
{
    return (uint64_t(field) << 3) | type;
}

// The bytes of one message, on the platform's bounded reader. Its reads
// run for every field: kept inline, they cost a third of the decoding.
#define SL_WIRE_INLINE __attribute__((always_inline)) inline
// A reader is read only once bytes() or cursor_init set it: left unset
// until then, not zeroed, as zeroing one for every field took a sixth of
// the decoding.
struct Reader {
    plat_cursor c;

    SL_WIRE_INLINE bool more() const { return cursor_left(&c) > 0; }
    SL_WIRE_INLINE bool varint(uint64_t *v) { return cursor_get_varint(&c, v) == 0; }
    // A length-delimited field's bytes, as a reader of their own.
    SL_WIRE_INLINE bool bytes(Reader *sub)
    {
        uint64_t n = 0;
        const uint8_t *p = nullptr;
        if (!varint(&n) || cursor_get_span(&c, &p, n) != 0)
            return false;
        cursor_init(&sub->c, p, static_cast<size_t>(n));
        return true;
    }
    std::string_view view() const
    {
        return std::string_view(reinterpret_cast<const char *>(c.base + c.pos), static_cast<size_t>(cursor_left(&c)));
    }
};

// Text read here is plain ASCII, which is valid UTF-8; other text is left
// to the generated parser, which checks it.
bool ascii(std::string_view s)
{
    for (char ch : s)
        if (static_cast<unsigned char>(ch) & 0x80)
            return false;
    return true;
}

bool readAddress(Reader r, IpAddress *a)
{
    while (r.more()) {
        uint64_t k = 0, v = 0;
        Reader s;
        if (!r.varint(&k))
            return false;
        // One of the two, the last given.
        if (k == key(1, kVarint) && r.varint(&v)) {
            a->which = slpb::SLIpAddress::kV4Address;
            a->v4 = static_cast<uint32_t>(v);
        } else if (k == key(2, kLen) && r.bytes(&s)) {
            a->which = slpb::SLIpAddress::kV6Address;
            a->v6 = s.view();
        } else {
            return false;
        }
    }
    return true;
}

bool readPath(Reader r, Path *out)
{
    while (r.more()) {
        uint64_t k = 0, v = 0;
        Reader s;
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
    while (r.more()) {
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
    while (r.more()) {
        uint64_t k = 0, v = 0;
        Reader s;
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
    Reader r;
    cursor_init(&r.c, p, n);
    while (r.more()) {
        uint64_t k = 0, v = 0;
        Reader s;
        if (!r.varint(&k))
            return false;
        if (k == key(1, kVarint) && r.varint(&v)) {
            out->oper_ = static_cast<int32_t>(v);
        } else if (k == key(2, kVarint) && r.varint(&v)) {
            out->corr = v;
        } else if (k == key(3, kLen)) {
            if (!r.bytes(&s) || !ascii(s.view()))
                return false;
            out->vrf.assign(s.view());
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

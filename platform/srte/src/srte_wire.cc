#include "srte_wire.h"

#include <arpa/inet.h>

#include "plat_cursor.h"

namespace srte {

namespace {

enum : uint8_t { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

struct Field {
    uint32_t num = 0;
    uint8_t type = 0;
    uint64_t value = 0;         // varint
    const uint8_t *data = nullptr;  // length-delimited
    uint64_t len = 0;
};

// The next field of c; false at a malformed one (groups are not used by
// these messages and are refused).
bool next_field(plat_cursor *c, Field *f)
{
    uint64_t tag;
    if (cursor_get_varint(c, &tag) != 0 || (tag >> 3) == 0 || (tag >> 3) > 0x1fffffff)
        return false;
    f->num = static_cast<uint32_t>(tag >> 3);
    f->type = static_cast<uint8_t>(tag & 7);
    switch (f->type) {
    case kVarint:
        return cursor_get_varint(c, &f->value) == 0;
    case kFixed64:
        return cursor_skip(c, 8) == 0;
    case kFixed32:
        return cursor_skip(c, 4) == 0;
    case kLen:
        return cursor_get_varint(c, &f->len) == 0 && cursor_get_span(c, &f->data, f->len) == 0;
    default:
        return false;
    }
}

// Calls fn for each field; false when a field is malformed or fn refuses.
template <class Fn>
bool each_field(const uint8_t *p, uint64_t len, Fn fn)
{
    plat_cursor c;
    cursor_init(&c, p, len);
    while (cursor_left(&c) > 0) {
        Field f;
        if (!next_field(&c, &f) || !fn(f))
            return false;
    }
    return cursor_end(&c) == 0;
}

// A field seen again merges into what is there, as for any singular message.
bool parse_addr(const Field &outer, IpAddr *a)
{
    return each_field(outer.data, outer.len, [a](const Field &f) {
        if (f.num == 1 && f.type == kVarint)
            a->v4 = static_cast<uint32_t>(f.value);
        else if (f.num == 2 && f.type == kLen)
            a->v6.assign(reinterpret_cast<const char *>(f.data), f.len);
        return true;
    });
}

bool parse_key(const Field &outer, PolicyKey *k)
{
    return each_field(outer.data, outer.len, [k](const Field &f) {
        if (f.num == 1 && f.type == kLen)
            return parse_addr(f, &k->headend);
        if (f.num == 2 && f.type == kVarint)
            k->color = static_cast<uint32_t>(f.value);
        else if (f.num == 3 && f.type == kLen)
            return parse_addr(f, &k->endpoint);
        return true;
    });
}

}  // namespace

bool parse_policy(const uint8_t *p, size_t len, WirePolicy *out)
{
    out->bytes.assign(reinterpret_cast<const char *>(p), len);
    return each_field(p, len, [out](const Field &f) {
        if (f.num == 1 && f.type == kLen)
            return parse_key(f, &out->key);
        if (f.num == 3 && f.type == kLen)
            out->candidate_paths++;
        return true;
    });
}

bool parse_policy_msg(const uint8_t *p, size_t len, std::vector<WirePolicy> *out)
{
    out->clear();
    return each_field(p, len, [out](const Field &f) {
        if (f.num != 1 || f.type != kLen)
            return true;
        WirePolicy w;
        if (!parse_policy(f.data, f.len, &w))
            return false;
        out->push_back(std::move(w));
        return true;
    });
}

std::string addr_text(const IpAddr &a)
{
    std::string v4, v6;
    if (a.v4 != 0) {
        char b[INET_ADDRSTRLEN];
        uint32_t n = htonl(a.v4);
        inet_ntop(AF_INET, &n, b, sizeof b);
        v4 = b;
    }
    if (a.v6.size() == 16) {
        char b[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, a.v6.data(), b, sizeof b);
        v6 = b;
    } else if (!a.v6.empty()) {
        static const char hex[] = "0123456789abcdef";
        v6 = "0x";
        for (unsigned char ch : a.v6) {
            v6 += hex[ch >> 4];
            v6 += hex[ch & 15];
        }
    }
    if (v4.empty() && v6.empty())
        return "-";
    if (v4.empty() || v6.empty())
        return v4 + v6;
    return v4 + "/" + v6;
}

std::string key_text(const PolicyKey &k)
{
    return "headend " + addr_text(k.headend) + " color " + std::to_string(k.color) + " endpoint " +
           addr_text(k.endpoint);
}

}  // namespace srte

// Tuples: a count and tagged elements, little-endian.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dravo_tuple.h"
#include "plat_cursor.h"

namespace {

// Packs variadic arguments into a tagged byte buffer and unpacks them again, driven by a format
// such as "%s%d%lu". The format is first turned into slot letters, which double as the tags in the
// buffer. Packing writes 'T', a count byte and the elements; unpacking parses the whole buffer,
// checks tags against slots, allocates texts, and only then writes to the caller's pointers. The
// format must match the argument types exactly, as nothing else describes them.
enum Slot : char { S_STR = 's', S_I32 = 'd', S_U32 = 'u', S_I64 = 'D', S_U64 = 'U', S_BYTES = 'b' };
constexpr char kAbsent = 'n';

bool parse_fmt(const char *fmt, std::vector<char> *slots)
{
    if (!fmt)
        return false;
    for (const char *p = fmt; *p;) {
        if (*p != '%')
            return false;
        p++;
        // Looking at p[1] is fine at the end of the format, where it is the terminator. "%ld"
        // gives 'D' and "%lu" gives 'U'; a plain "%l" is refused.
        if (*p == 'l' && (p[1] == 'd' || p[1] == 'u')) {
            slots->push_back(p[1] == 'd' ? S_I64 : S_U64);
            p += 2;
        } else if (*p == 's' || *p == 'd' || *p == 'u' || *p == 'b') {
            slots->push_back(*p == 's' ? S_STR : *p == 'd' ? S_I32 : *p == 'u' ? S_U32 : S_BYTES);
            p++;
        } else {
            return false;
        }
        if (slots->size() > TUPLE_MAX_ELEMS)
            return false;
    }
    return true;
}

void put32(std::string &b, uint32_t v)
{
    // Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One parsed element. Text and bytes use p and len, numbers use num, and an absent element has
// just its tag. p is not owned: it refers to the parsed buffer, which must outlive the element.
struct Elem {
    char tag = 0;
    const uint8_t *p = nullptr;
    uint32_t len = 0;
    uint64_t num = 0;
};

bool parse_buf(const void *buf, uint32_t len, std::vector<Elem> *out)
{
    plat_cursor c;
    cursor_init(&c, buf, len);
    uint8_t magic, n;
    // The cursor calls return nonzero on failure, so each condition reads as "failed or
    // unacceptable".
    if (cursor_get_u8(&c, &magic) || magic != 'T' || cursor_get_u8(&c, &n) || n > TUPLE_MAX_ELEMS)
        return false;
    for (uint8_t i = 0; i < n; i++) {
        Elem e;
        uint8_t tag;
        if (cursor_get_u8(&c, &tag))
            return false;
        e.tag = static_cast<char>(tag);
        uint32_t u32;
        switch (e.tag) {
        case S_STR:
        case S_BYTES:
            if (cursor_get_u32_le(&c, &e.len) || cursor_get_span(&c, &e.p, e.len))
                return false;
            break;
        case kAbsent: break;
        case S_I32:
        case S_U32:
            if (cursor_get_u32_le(&c, &u32))
                return false;
            // Stored without sign extension; the cast back to int32_t in unpack restores a
            // negative value, so 0xffffffff comes out as -1.
            e.num = u32;
            break;
        case S_I64:
        case S_U64:
            if (cursor_get_u64_le(&c, &e.num))
                return false;
            break;
        default: return false;
        }
        out->push_back(e);
    }
    return cursor_end(&c) == 0;
}

// Fills the caller's pointers from the buffer. A shorter buffer is accepted, with the remaining
// slots set to zero or null, and elements beyond the format are ignored. Until every check and
// allocation has succeeded no output is touched, the mask included.
zumet unpack(const void *buf, uint32_t len, uint64_t *mask, const char *fmt, va_list ap)
{
    std::vector<char> slots;
    std::vector<Elem> elems;
    if (!parse_fmt(fmt, &slots) || !buf || !parse_buf(buf, len, &elems))
        return DRAVO_ERR_BAD_REQUEST;
    for (size_t i = 0; i < slots.size() && i < elems.size(); i++) {
        char t = elems[i].tag, s = slots[i];
        // Signedness may differ but width may not: 'd' accepts 'u', never 'D'. An absent element
        // fits only a text slot.
        bool ok = t == s || (s == S_STR && t == kAbsent) || (s == S_I32 && t == S_U32) || (s == S_U32 && t == S_I32) ||
                  (s == S_I64 && t == S_U64) || (s == S_U64 && t == S_I64);
        if (!ok)
            return DRAVO_ERR_BAD_REQUEST;
    }
    // Allocate every text first so a failure leaves nothing behind.
    std::vector<char *> allocs(slots.size(), nullptr);
    for (size_t i = 0; i < slots.size() && i < elems.size(); i++) {
        if ((slots[i] == S_STR || slots[i] == S_BYTES) && elems[i].tag != kAbsent) {
            // The extra byte holds a terminator, for bytes as well as text; the reported length
            // leaves it out. These blocks pass to the caller.
            allocs[i] = static_cast<char *>(malloc(elems[i].len + 1));
            if (!allocs[i]) {
                for (char *a : allocs)
                    free(a);
                return DRAVO_ERR_NO_MEMORY;
            }
            if (elems[i].len)
                memcpy(allocs[i], elems[i].p, elems[i].len);
            allocs[i][elems[i].len] = 0;
        }
    }
    if (mask)
        *mask = 0;
    for (size_t i = 0; i < slots.size(); i++) {
        // Bit i of the mask tells a real zero or an empty text from a missing element. With "%s%d"
        // and a tuple holding an absent text and a number, the mask is 2.
        bool present = i < elems.size() && elems[i].tag != kAbsent;
        if (present && mask && i < 64)
            *mask |= 1ull << i;
        uint64_t num = present ? elems[i].num : 0;
        switch (slots[i]) {
        case S_STR: *va_arg(ap, char **) = allocs[i]; break;
        case S_I32: *va_arg(ap, int32_t *) = static_cast<int32_t>(num); break;
        case S_U32: *va_arg(ap, uint32_t *) = static_cast<uint32_t>(num); break;
        case S_I64: *va_arg(ap, int64_t *) = static_cast<int64_t>(num); break;
        case S_U64: *va_arg(ap, uint64_t *) = num; break;
        // The one slot that takes two arguments, the pointer and then the length.
        case S_BYTES:
            *va_arg(ap, void **) = allocs[i];
            *va_arg(ap, uint32_t *) = present ? elems[i].len : 0;
            break;
        }
    }
    return 0;
}

}  // namespace

extern "C" zumet tuple_pack(void **out, uint32_t *out_len, const char *fmt, ...)
{
    std::vector<char> slots;
    if (!out || !out_len || !parse_fmt(fmt, &slots))
        return DRAVO_ERR_BAD_REQUEST;
    std::string b;
    b.push_back('T');
    b.push_back(static_cast<char>(slots.size()));
    va_list ap;
    va_start(ap, fmt);
    // A bad argument only clears this flag; the loop runs on so that va_end is reached before the
    // error is returned.
    bool ok = true;
    for (char s : slots) {
        switch (s) {
        case S_STR: {
            const char *t = va_arg(ap, const char *);
            // A null text is packed as an absent tag with no length, which unpacks as null,
            // whereas an empty text keeps its tag and a length of 0.
            if (!t) {
                b.push_back(kAbsent);
                break;
            }
            size_t n = strlen(t);
            ok = ok && n <= DRAVO_VALUE_MAX;
            b.push_back(S_STR);
            put32(b, static_cast<uint32_t>(n));
            b.append(t, n);
            break;
        }
        case S_BYTES: {
            const void *p = va_arg(ap, const void *);
            uint32_t n = va_arg(ap, uint32_t);
            ok = ok && (p || !n) && n <= DRAVO_VALUE_MAX;
            b.push_back(S_BYTES);
            // Once ok is false nothing is copied from p, which may be null. The buffer is then
            // thrown away, so the 0 is never seen.
            put32(b, ok ? n : 0);
            if (ok && n)
                b.append(static_cast<const char *>(p), n);
            break;
        }
        case S_I32:
        case S_U32:
            b.push_back(s);
            put32(b, va_arg(ap, uint32_t));
            break;
        default: {
            uint64_t v = va_arg(ap, uint64_t);
            b.push_back(s);
            // Low half first, so both halves together form one little-endian 64-bit number.
            put32(b, static_cast<uint32_t>(v));
            put32(b, static_cast<uint32_t>(v >> 32));
        }
        }
    }
    va_end(ap);
    // The limit covers the whole tuple, header and tags included: "%u" alone takes 7 bytes, two
    // for the header, one tag and four for the number.
    if (!ok || b.size() > DRAVO_VALUE_MAX)
        return DRAVO_ERR_TOO_BIG;
    *out = malloc(b.size());
    if (!*out)
        return DRAVO_ERR_NO_MEMORY;
    memcpy(*out, b.data(), b.size());
    *out_len = static_cast<uint32_t>(b.size());
    return 0;
}

extern "C" zumet tuple_unpack(const void *buf, uint32_t len, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zumet st = unpack(buf, len, nullptr, fmt, ap);
    va_end(ap);
    return st;
}

extern "C" zumet tuple_unpack_mask(const void *buf, uint32_t len, uint64_t *mask, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zumet st = unpack(buf, len, mask, fmt, ap);
    va_end(ap);
    return st;
}

extern "C" uint32_t tuple_size(const void *buf, uint32_t len)
{
    std::vector<Elem> elems;
    // A malformed buffer and a valid tuple without elements both give 0.
    if (!buf || !parse_buf(buf, len, &elems))
        return 0;
    return static_cast<uint32_t>(elems.size());
}

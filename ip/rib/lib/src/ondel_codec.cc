// The codec engine: one decoder, encoder, duplicate and free driven by the
// generated descriptors. Every read is bounded by [p, end); every length
// from the wire is compared against the bytes left before it is used.
#include <tarnel/ondel_codec.h>

#include "ondel_fast.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

using D = ondel_msg_desc;
using F = ondel_field_desc;

// The descriptor's byte offset is applied to the start of the record and read as a T with no
// check. The caller picks T from the field's kind, so kind, offset and the member's real C type
// must agree, or a neighbouring member is read or overwritten.
template <typename T> inline T &at(void *rec, uint32_t off) { return *reinterpret_cast<T *>(static_cast<uint8_t *>(rec) + off); }
template <typename T> inline const T &at(const void *rec, uint32_t off)
{
    return *reinterpret_cast<const T *>(static_cast<const uint8_t *>(rec) + off);
}

// The presence word is stored in 1, 2, 4 or 8 bytes, as the record's struct declares it, and is
// widened to 64 bits so that the callers work on one type. Every width other than 1, 2 and 4 is
// taken as 8 bytes.
inline uint64_t get_has(const D *d, const void *rec)
{
    switch (d->has_width) {
    case 1: return at<uint8_t>(rec, d->has_offset);
    case 2: return at<uint16_t>(rec, d->has_offset);
    case 4: return at<uint32_t>(rec, d->has_offset);
    default: return at<uint64_t>(rec, d->has_offset);
    }
}

// Stores the low has_width bytes of v and leaves the bytes beside them alone. Bits above the
// stored width are lost: with has_width 1, bits 0 to 7 survive and bit 8 does not, so each field's
// bit must lie within the width.
inline void put_has(const D *d, void *rec, uint64_t v)
{
    switch (d->has_width) {
    case 1: at<uint8_t>(rec, d->has_offset) = static_cast<uint8_t>(v); break;
    case 2: at<uint16_t>(rec, d->has_offset) = static_cast<uint16_t>(v); break;
    case 4: at<uint32_t>(rec, d->has_offset) = static_cast<uint32_t>(v); break;
    default: at<uint64_t>(rec, d->has_offset) = v; break;
    }
}

inline bool has_bit(const D *d, const void *rec, unsigned bit) { return (get_has(d, rec) >> bit) & 1u; }
// The shift is done on a 64-bit one, because a plain int could not reach the upper bits of an
// 8-byte presence word. This is a read, change and write of the whole word, so two threads must
// not do it on the same record at once.
inline void set_bit(const D *d, void *rec, unsigned bit) { put_has(d, rec, get_has(d, rec) | (uint64_t{1} << bit)); }
inline void clear_bit(const D *d, void *rec, unsigned bit) { put_has(d, rec, get_has(d, rec) & ~(uint64_t{1} << bit)); }

// ---------------------------------------------------------------- decode

using ondel_fast::rd_slice;
using ondel_fast::rd_varint;
using ondel_fast::rd_varint_word;

// Skips one value of wire type wt.
inline int skip_value(const uint8_t *&p, const uint8_t *end, uint32_t wt)
{
    // This is the strict skip, used by the counting pass over a repeated field: a value that runs
    // past end is refused with -1, unlike in skip_undeclared. Wire types other than 0, 1, 2 and 5
    // give -2, which the caller turns into its own code.
    uint64_t v;
    const uint8_t *s;
    switch (wt) {
    case 0: return rd_varint(p, end, v) ? -1 : 0;
    case 1:
        if (end - p < 8)
            return -1;
        p += 8;
        return 0;
    case 2: return rd_slice(p, end, s, v) ? -1 : 0;
    case 5:
        if (end - p < 4)
            return -1;
        p += 4;
        return 0;
    default: return -2;
    }
}

// Skips one undeclared field of wire type wt. The bytes a fixed-width or
// length-delimited value claims are not held against the input: a value
// that runs past its end ends the message (p lands at end), keeping what
// was read before it; its tag and length must still be whole.
inline int skip_undeclared(const uint8_t *&p, const uint8_t *end, uint32_t wt)
{
    uint64_t n;
    switch (wt) {
    case 0: return rd_varint(p, end, n) ? -1 : 0;
    case 1: n = 8; break;
    case 5: n = 4; break;
    case 2:
        if (rd_varint(p, end, n))
            return -1;
        break;
    default: return -2;
    }
    // The claimed length is compared with the bytes left before it is added, so no pointer beyond
    // end is formed. With 3 bytes left, a claim of 100 puts p at end and the field loop stops with
    // success; a claim of 2 moves p by 2 and reading goes on.
    p = n < static_cast<uint64_t>(end - p) ? p + n : end;
    return 0;
}

bool holds_memory(const D *d, const void *rec, uint32_t flags);

using Dec = ondel_dec_ctx;

// The decoder has no release function of its own; when the caller
// allocates with the system allocator it can give back what a replaced
// embedded message held.
bool release_known(ondel_alloc_fn a)
{
    // The comparison is on the function pointer, so a wrapper around the system allocator does not
    // count as known. For such an allocator a repeated embedded message that holds memory makes
    // the decode fail rather than lose that memory.
    return a == ondel_sys_alloc;
}

// This is the stride of the array behind a repeated field. Decoder, duplicate and free must agree
// on it. The default case reads f->sub, so it is meant for repeated messages, where the descriptor
// has to supply sub.
size_t elem_size(uint8_t kind, const D *sub)
{
    switch (kind) {
    case ONDEL_K_REP_U32: return 4;
    case ONDEL_K_REP_U64: return 8;
    case ONDEL_K_REP_U8: return 1;
    case ONDEL_K_REP_BYTES: return sizeof(ondel_bytes);
    default: return sub->size;
    }
}

// zeroed: rec is known to hold only zeros (a fresh member or element).
int decode(const D *d, void *rec, const uint8_t *p, const uint8_t *end, const Dec &c, bool zeroed);

// Reads a length and its payload. With ONDEL_FLAG_NOCOPY, out points into the input, so the input
// buffer must outlive the record and the same flag must be given when the record is freed;
// otherwise the pointer would go to the release function. Without the flag the payload is copied
// into memory from c.alloc.
int read_bytes(const uint8_t *&p, const uint8_t *end, ondel_bytes &out, const Dec &c)
{
    const uint8_t *s;
    uint64_t n;
    if (rd_slice(p, end, s, n))
        return -1;
    if (c.flags & ONDEL_FLAG_NOCOPY) {
        out.data = const_cast<uint8_t *>(s);
        out.len = n;
        return 0;
    }
    if (!c.alloc)
        return -4;
    // The allocator is called for an empty value too, and a null answer counts as out of memory
    // even when n is 0. An allocator passed to the decoder therefore has to return a pointer for
    // size 0, as ondel_sys_alloc does by asking for one byte.
    auto *m = static_cast<uint8_t *>(c.alloc(n, c.ctx));
    if (!m)
        return -4;
    if (n)
        memcpy(m, s, n);
    out.data = m;
    out.len = n;
    return 0;
}

// Reads one element into slot i; the tag has already been consumed. Narrow kinds keep the low bits
// of the varint, so 300 read into an 8-bit element becomes 44. Repeated messages do not come here:
// read_run_table handles them in its own loop, and the default case is for byte strings.
int read_elem(const F *f, void *arr, uint32_t i, const uint8_t *&p, const uint8_t *end, const Dec &c)
{
    uint64_t v;
    switch (f->kind) {
    case ONDEL_K_REP_U32:
        if (rd_varint(p, end, v))
            return -1;
        static_cast<uint32_t *>(arr)[i] = static_cast<uint32_t>(v);
        return 0;
    case ONDEL_K_REP_U64:
        if (rd_varint(p, end, v))
            return -1;
        static_cast<uint64_t *>(arr)[i] = v;
        return 0;
    case ONDEL_K_REP_U8:
        if (rd_varint(p, end, v))
            return -1;
        static_cast<uint8_t *>(arr)[i] = static_cast<uint8_t>(v);
        return 0;
    default: return read_bytes(p, end, static_cast<ondel_bytes *>(arr)[i], c);
    }
}

// Past one varint without its value; null when it runs past the end.
inline const uint8_t *skip_varint(const uint8_t *q, const uint8_t *end)
{
    // The last byte of a varint has its top bit clear, so ~x masked with the top bits marks each
    // byte that ends one. For 96 01 the lowest mark is bit 15: 15 / 8 is byte 1, plus one gives q
    // + 2. The byte order matters, since the first byte must be the lowest. With fewer than 8
    // bytes left, or no end among 8, the loop takes over.
    if constexpr (std::endian::native == std::endian::little) {
        if (end - q >= 8) {
            uint64_t x;
            memcpy(&x, q, 8);
            uint64_t stop = ~x & 0x8080808080808080ull;
            if (stop)
                return q + __builtin_ctzll(stop) / 8 + 1;
        }
    }
    while (q < end)
        if (!(*q++ & 0x80))
            return q;
    return nullptr;
}

// 1: not a plain run of varints, left to the general loop.
template <typename T>
int number_run(const F *f, void *rec, void *&arr, const uint8_t *&p, const uint8_t *end, const Dec &c)
{
    // Works in two passes so that the array is allocated once at its exact size. The first pass
    // moves a private q and leaves p and the record alone, so returning 1 lets the general loop
    // start again from the same place.
    const uint8_t *q = p;
    uint32_t k = 0;
    // Cleared for the compiler: the counting pass has read every element
    // the second pass reads again.
    uint64_t v = 0, tag = 0;
    for (;;) {
        if (!(q = skip_varint(q, end)))
            return 1;
        k++;
        if (q >= end)
            break;
        const uint8_t *t = q;
        // The tag is read through t and q moves only once the tag is accepted. A tag of another
        // field thus ends the run without being consumed. A broken tag returns 1, and the general
        // loop then meets it again and reports the error.
        if (rd_varint(t, end, tag))
            return 1;
        if ((static_cast<uint32_t>(tag) >> 3) != f->number)
            break;
        // The same field number with another wire type is left to the general loop, which answers
        // it with -3. The limit on k keeps the count within the 32-bit count member.
        if ((static_cast<uint32_t>(tag) & 7) != f->wire || k == UINT32_MAX)
            return 1;
        q = t;
    }
    auto *m = static_cast<T *>(ondel_fast::dec_alloc(c, size_t{k} * sizeof(T)));
    if (!m)
        return -4;
    arr = m;
    // The first tag was consumed before the call, so a tag is read only from the second element
    // on. For 08 05 08 07 with p at 05, the loop reads 05, then 08, then 07. Afterwards p stands
    // at the next field's tag. Return values are not checked because the first pass went over the
    // same bytes.
    for (uint32_t i = 0; i < k; i++) {
        if (i)
            rd_varint(p, end, tag);
        rd_varint(p, end, v);
        m[i] = static_cast<T>(v);
    }
    // The count is stored after the array has been filled. The presence bit is left to
    // read_run_table, which sets it when this returns 0.
    at<uint32_t>(rec, f->count_offset) = k;
    return 0;
}

// p points just after the first tag of the run.
int read_run_table(const F *f, void *rec, uint64_t &has, const uint8_t *&p, const uint8_t *end, const Dec &c)
{
    // A run seen before has set its bit (its array is set only with it,
    // or the decode has stopped); the array member is not read, it was
    // cleared just before and reading it back stalls.
    if ((has >> f->bit) & 1u)
        return -1;
    // The elements of a repeated field must stand next to each other. The array is sized from one
    // unbroken run, so a second run of the same field after some other field is refused above with
    // -1 instead of being appended.
    void *&arr = at<void *>(rec, f->offset);
    if (!c.alloc)
        return -4;
    // A run of numbers, all of the declared wire type, is counted and read
    // without the general loop below; anything unusual goes there.
    int r = 1;
    switch (f->kind) {
    case ONDEL_K_REP_U32: r = number_run<uint32_t>(f, rec, arr, p, end, c); break;
    case ONDEL_K_REP_U64: r = number_run<uint64_t>(f, rec, arr, p, end, c); break;
    case ONDEL_K_REP_U8: r = number_run<uint8_t>(f, rec, arr, p, end, c); break;
    default: break;
    }
    // Zero means the run was read and negative means it failed, so both end here. The initial
    // value 1 also covers repeated bytes and messages, which have no fast path and go on to the
    // general loop.
    if (r <= 0) {
        if (r == 0)
            has |= uint64_t{1} << f->bit;
        return r;
    }
    // Counting pass: one element, then the next tag while it carries the
    // same field number.
    const uint8_t *q = p;
    // The counting pass starts from the declared wire type because the caller has already matched
    // the first tag against it. Later tags may carry another type: such an element is skipped and
    // counted here, and the reading passes below refuse it with -3.
    uint32_t wt = f->wire;
    uint64_t count = 0;
    for (;;) {
        int r;
        if (wt == 2) {
            const uint8_t *s;
            uint64_t n;
            r = rd_slice(q, end, s, n);
        } else {
            r = skip_value(q, end, wt);
        }
        // A wire type that cannot be skipped is reported as -3, the code for a type that does not
        // match the declaration. A truncated value gives -1 before anything has been allocated.
        if (r)
            return r == -2 ? -3 : -1;
        count++;
        if (q >= end)
            break;
        const uint8_t *t = q;
        uint64_t tag;
        if (rd_varint(t, end, tag))
            return -1;
        if ((static_cast<uint32_t>(tag) >> 3) != f->number)
            break;
        wt = static_cast<uint32_t>(tag) & 7;
        q = t;
    }
    size_t es = elem_size(f->kind, f->sub);
    // The array is allocated only after the whole run has been walked, so its size rests on
    // elements that are really in the input and not on a number the sender claims.
    void *m = ondel_fast::dec_alloc(c, count * es);
    if (!m)
        return -4;
    arr = m;
    uint32_t &n = at<uint32_t>(rec, f->count_offset);
    if (f->kind == ONDEL_K_REP_MSG) {
        // Each element is cleared as its decoding starts, while it is in
        // cache; after an error the rest are cleared, so that the array
        // stays safe to free.
        n = static_cast<uint32_t>(count);
        const D *sub = f->sub;
        auto *a = static_cast<uint8_t *>(m);
        uint64_t i = 0;
        int r = 0;
        for (; i < count; i++) {
            uint8_t *el = a + i * es;
            if (i) {
                uint64_t tag;
                if (rd_varint(p, end, tag)) {
                    r = -1;
                    break;
                }
                if ((static_cast<uint32_t>(tag) & 7) != f->wire) {
                    r = -3;
                    break;
                }
            }
            const uint8_t *s;
            uint64_t len;
            if (rd_slice(p, end, s, len)) {
                r = -1;
                break;
            }
            // Both routes get the bounds of this element alone, so a nested message cannot read
            // into its neighbour. The generated function is used when the descriptor has one. The
            // last argument says that the element is not known to be zero, as the array comes from
            // the allocator uncleared.
            r = sub->decode_fn ? sub->decode_fn(el, s, s + len, &c, 0) : decode(sub, el, s, s + len, c, false);
            if (r) {
                // The failed element is stepped over so that the clearing below starts after it.
                // It may already own memory from fields read before the error, and wiping it would
                // lose those pointers. When the tag or length fails instead, i still names an
                // element that was not started, and that one is cleared too.
                i++;
                break;
            }
        }
        if (r) {
            memset(a + i * es, 0, (count - i) * es);
            return r;
        }
        has |= uint64_t{1} << f->bit;
        return 0;
    }
    // Elements that own memory start empty, so that an error part way
    // leaves the array safe to free; scalar elements count once written.
    bool scalars = f->kind != ONDEL_K_REP_BYTES;
    if (!scalars)
        memset(m, 0, count * es);
    // For scalars the count grows with each value, so after an error it covers just the values
    // that were written. For bytes it is full from the start, which works because the elements not
    // yet read are zero and the free skips null data pointers.
    n = scalars ? 0 : static_cast<uint32_t>(count);
    for (uint64_t i = 0; i < count; i++) {
        if (i) {
            uint64_t tag;
            if (rd_varint(p, end, tag))
                return -1;
            if ((static_cast<uint32_t>(tag) & 7) != f->wire)
                return -3;
        }
        int r = read_elem(f, m, static_cast<uint32_t>(i), p, end, c);
        if (r)
            return r;
        if (scalars)
            n = static_cast<uint32_t>(i + 1);
    }
    has |= uint64_t{1} << f->bit;
    return 0;
}

int decode_fields(const D *d, void *rec, uint64_t &has, const uint8_t *p, const uint8_t *end, const Dec &c);

int decode(const D *d, void *rec, const uint8_t *p, const uint8_t *end, const Dec &c, bool zeroed)
{
    // Clearing matters beyond default values: strings and bytes refuse a member that already holds
    // a pointer, and the free follows every pointer that is not null. An embedded message skips
    // the clearing on its first occurrence, because its parent's clearing covered it.
    if (!zeroed)
        memset(rec, 0, d->size);
    // The presence word stays in a register until the message is done.
    uint64_t has = 0;
    int r = decode_fields(d, rec, has, p, end, c);
    // The presence word is stored after a failure as well, so the fields read before the error are
    // marked as present. A pointer may be held without its bit, for instance by a run that failed
    // part way, so release_all goes by pointers and not by bits.
    put_has(d, rec, has);
    return r;
}

int decode_fields(const D *d, void *rec, uint64_t &has, const uint8_t *p, const uint8_t *end, const Dec &c)
{
    while (p < end) {
        uint64_t tag64;
        if (rd_varint(p, end, tag64))
            return -1;
        uint32_t tag = static_cast<uint32_t>(tag64);
        uint32_t num = tag >> 3, wt = tag & 7;
        // The table turns a field number into an index into fields, with a negative entry for a
        // number that is not declared. The range test must come first, as the number comes from
        // the input. Undeclared fields are skipped, so messages from a sender with more fields
        // still decode.
        int idx = num <= d->max_number ? d->by_number[num] : -1;
        if (idx < 0) {
            int r = skip_undeclared(p, end, wt);
            if (r)
                return r;
            continue;
        }
        const F *f = &d->fields[idx];
        // A declared field with another wire type ends the decode with -3. Numbers packed into one
        // length-delimited value are therefore not accepted for a repeated field declared as
        // varint.
        if (wt != f->wire)
            return -3;
        uint64_t v;
        // Most fields of the RIB messages are 32-bit numbers: tested first,
        // the dispatch below stays off their path.
        if (__builtin_expect(f->kind == ONDEL_K_U32, 1)) {
            if (rd_varint(p, end, v))
                return -1;
            // The low 32 bits are kept. A negative number sent as a sign-extended ten-byte varint
            // therefore arrives as its 32-bit pattern: -1 becomes 0xffffffff. A later occurrence
            // of a scalar simply overwrites the earlier one.
            at<uint32_t>(rec, f->offset) = static_cast<uint32_t>(v);
            has |= uint64_t{1} << f->bit;
            continue;
        }
        switch (f->kind) {
        case ONDEL_K_U32:
            if (rd_varint(p, end, v))
                return -1;
            at<uint32_t>(rec, f->offset) = static_cast<uint32_t>(v);
            break;
        case ONDEL_K_U64:
            if (rd_varint(p, end, v))
                return -1;
            at<uint64_t>(rec, f->offset) = v;
            break;
        case ONDEL_K_BOOL:
            if (rd_varint(p, end, v))
                return -1;
            at<uint8_t>(rec, f->offset) = v != 0;
            break;
        case ONDEL_K_FIXED32:
            if (end - p < 4)
                return -1;
            // The value is put together byte by byte, least significant first, so neither the
            // host's byte order nor the alignment of p matters.
            at<uint32_t>(rec, f->offset) = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
            p += 4;
            break;
        case ONDEL_K_STRING: {
            char *&s = at<char *>(rec, f->offset);
            // A second occurrence is an error, not a replacement, since overwriting s would lose
            // the first copy.
            if (s || ((has >> f->bit) & 1u))
                return -1;
            if (!c.alloc)
                return -4;
            const uint8_t *src;
            uint64_t n;
            if (rd_slice(p, end, src, n))
                return -1;
            // Strings are copied even with ONDEL_FLAG_NOCOPY, because the record needs a
            // terminating zero that the input does not have. The extra byte is for it. The length
            // is not kept: sizing and encoding find it again with strlen, and so stop at the first
            // zero byte.
            auto *m = static_cast<char *>(c.alloc(n + 1, c.ctx));
            if (!m)
                return -4;
            if (n)
                memcpy(m, src, n);
            m[n] = 0;
            s = m;
            break;
        }
        case ONDEL_K_BYTES: {
            ondel_bytes &b = at<ondel_bytes>(rec, f->offset);
            if (b.data || ((has >> f->bit) & 1u))
                return -1;
            int r = read_bytes(p, end, b, c);
            if (r)
                return r;
            break;
        }
        case ONDEL_K_MSG: {
            const uint8_t *s;
            uint64_t n;
            if (rd_slice(p, end, s, n))
                return -1;
            void *sub = static_cast<uint8_t *>(rec) + f->offset;
            // A later occurrence replaces the earlier one; what the earlier
            // one allocated must not be lost. Before the first, the member
            // is still zero.
            bool again = ((has >> f->bit) & 1u);
            // (Memory of an arena stays the arena's until its next reset.)
            if (again && c.alloc != ondel_arena_alloc && f->sub->has_pointers && holds_memory(f->sub, sub, c.flags)) {
                if (!release_known(c.alloc))
                    return -1;
                ondel_msg_free(f->sub, sub, ondel_sys_release, nullptr, c.flags);
            }
            // Replacing means starting over: on a repeat, zeroed is false and decode clears the
            // member first. If the first occurrence set fields 1 and 2 and the second sets only
            // field 1, field 2 is absent afterwards.
            int r = decode(f->sub, sub, s, s + n, c, !again);
            if (r)
                return r;
            break;
        }
        default: {
            int r = read_run_table(f, rec, has, p, end, c);
            if (r)
                return r;
            continue; // read_run sets the bit
        }
        }
        has |= uint64_t{1} << f->bit;
    }
    return 0;
}

bool holds_memory(const D *d, const void *rec, uint32_t flags)
{
    for (uint64_t todo = d->ptr_mask; todo; todo &= todo - 1) {
        const F *f = &d->fields[__builtin_ctzll(todo)];
        switch (f->kind) {
        case ONDEL_K_STRING:
            if (at<char *>(rec, f->offset))
                return true;
            break;
        case ONDEL_K_BYTES:
            // With ONDEL_FLAG_NOCOPY a byte string points into the input and does not count as
            // held. The array of a repeated field does count, with or without the flag, because
            // the decoder allocates it in both cases.
            if (!(flags & ONDEL_FLAG_NOCOPY) && at<ondel_bytes>(rec, f->offset).data)
                return true;
            break;
        case ONDEL_K_MSG:
            if (f->sub->has_pointers && holds_memory(f->sub, static_cast<const uint8_t *>(rec) + f->offset, flags))
                return true;
            break;
        case ONDEL_K_U32: case ONDEL_K_U64: case ONDEL_K_BOOL: case ONDEL_K_FIXED32: break;
        default:
            if (at<void *>(rec, f->offset))
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- encode

using ondel_fast::bool_byte;
using ondel_fast::varint_len;

// When the one-pass writer (below) runs short of room, the encoder sizes
// the record once: the sizing pass keeps, in visiting order, one entry per
// message it will write (the record itself, then each embedded message,
// depth first): the fields that message writes and its size. The writing
// pass reads the entries back in the same order and neither sizes nor
// tests anything again.
struct Entry {
    uint64_t mask;
    uint64_t size;
};

// The list starts in local_ and moves to the heap when 64 entries are not enough. Copying is
// disabled because e_ may point into the object itself or own a heap block. After a failed growth
// push keeps returning kNone, and set and drop ignore that index, so sizing runs on and still
// gives a correct total.
class Plan {
public:
    static constexpr size_t kNone = SIZE_MAX;
    Plan() = default;
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;
    ~Plan()
    {
        if (e_ != local_)
            free(e_);
    }
    // Room for at least `more` further entries, asked for ahead of the rest
    // of a run of embedded messages so that the list grows once.
    void reserve(size_t more)
    {
        // The growth goes to exactly the size asked for, while push doubles the capacity. With n_
        // at 10, a capacity of 64 and 100 more wanted, the list grows to 110. A later failure in
        // push is still noticed, so this is only a hint.
        if (!failed_ && cap_ - n_ < more)
            grow(n_ + more);
    }
    size_t push()
    {
        if (n_ == cap_ && !failed_)
            grow(cap_ * 2);
        if (failed_)
            return kNone;
        return n_++;
    }
    void set(size_t i, uint64_t mask, uint64_t size)
    {
        if (i != kNone)
            e_[i] = Entry{mask, size};
    }
    // Forgets entry i and everything after it: a message not written.
    void drop(size_t i)
    {
        // Cutting the list back to i removes the message's own entry and those of everything below
        // it, because the entries of a subtree follow their parent directly.
        if (i != kNone)
            n_ = i;
    }
    bool failed() const { return failed_; }
    size_t count() const { return n_; }
    const Entry *entries() const { return e_; }

private:
    void grow(size_t want)
    {
        // The test keeps the byte count from wrapping round into a small allocation. On either
        // failure the old entries stay valid and owned, and the destructor still releases them.
        if (want > SIZE_MAX / sizeof(Entry)) {
            failed_ = true;
            return;
        }
        auto *m = static_cast<Entry *>(malloc(want * sizeof(Entry)));
        if (!m) {
            failed_ = true;
            return;
        }
        memcpy(m, e_, n_ * sizeof(Entry));
        if (e_ != local_)
            free(e_);
        e_ = m;
        cap_ = want;
    }
    Entry local_[64];
    Entry *e_ = local_;
    size_t n_ = 0;
    size_t cap_ = 64;
    bool failed_ = false;
};

// Bits of the embedded message fields worth encoding: set, or holding a
// set presence bit somewhere below.
inline uint64_t msgs_to_visit(const D *d, const void *rec, uint64_t has)
{
    // Starts from the embedded messages whose own bit is set and adds those with a nonzero nested
    // presence word. sub_words is sorted into groups of 1, 2, 4 and 8 bytes and w runs on from one
    // group to the next, so the loops must stay in this order. A bit set here means worth a look;
    // the message may still turn out empty.
    uint64_t v = has & d->msg_mask;
    const ondel_sub_word *w = d->sub_words;
    const auto *b = static_cast<const uint8_t *>(rec);
    for (const ondel_sub_word *e = w + d->n_sub_words[0]; w < e; w++)
        v |= uint64_t{b[w->offset] != 0} << w->bit;
    for (const ondel_sub_word *e = w + d->n_sub_words[1]; w < e; w++)
        v |= uint64_t{at<uint16_t>(rec, w->offset) != 0} << w->bit;
    for (const ondel_sub_word *e = w + d->n_sub_words[2]; w < e; w++)
        v |= uint64_t{at<uint32_t>(rec, w->offset) != 0} << w->bit;
    for (const ondel_sub_word *e = w + d->n_sub_words[3]; w < e; w++)
        v |= uint64_t{at<uint64_t>(rec, w->offset) != 0} << w->bit;
    return v;
}

// Size of the encoding of rec; with Record, also fills entry `self` of the
// plan and appends those of the embedded messages.
template <bool Record> uint64_t size_msg(const D *d, const void *rec, Plan *p, size_t self)
{
    uint64_t has = get_has(d, rec);
    const F *fs = d->fields;
    // Scalars by kind, without per-field dispatch.
    uint64_t sum = 0;
    // The position of a presence bit is taken as the index into fields, so field i must own bit i.
    // The scalar kinds have a mask each, which lets these loops add tag and value sizes directly.
    // For instance, 300 behind a one-byte tag counts 1 + 2.
    for (uint64_t t = has & d->u32_mask; t; t &= t - 1) {
        const F *f = &fs[__builtin_ctzll(t)];
        sum += f->tag_len + varint_len(at<uint32_t>(rec, f->offset));
    }
    for (uint64_t t = has & d->u64_mask; t; t &= t - 1) {
        const F *f = &fs[__builtin_ctzll(t)];
        sum += f->tag_len + varint_len(at<uint64_t>(rec, f->offset));
    }
    for (uint64_t t = has & d->bool_mask; t; t &= t - 1)
        sum += fs[__builtin_ctzll(t)].tag_len + 1u;
    for (uint64_t t = has & d->fixed_mask; t; t &= t - 1)
        sum += fs[__builtin_ctzll(t)].tag_len + 4u;
    uint64_t simple = has & (d->u32_mask | d->u64_mask | d->bool_mask | d->fixed_mask);
    uint64_t mask = simple;
    // What remains are strings, bytes and repeated fields with their bit set, plus the embedded
    // messages picked by msgs_to_visit. Messages are taken out of has first so that each is judged
    // by one rule.
    uint64_t rest = (has & ~(simple | d->msg_mask)) | (d->msg_mask ? msgs_to_visit(d, rec, has) : 0);
    for (; rest; rest &= rest - 1) {
        unsigned i = static_cast<unsigned>(__builtin_ctzll(rest));
        const F *f = &fs[i];
        uint64_t bit = uint64_t{1} << i;
        switch (f->kind) {
        case ONDEL_K_STRING: {
            const char *s = at<char *>(rec, f->offset);
            if (!s) {
                bit = 0;
                break;
            }
            size_t n = strlen(s);
            sum += f->tag_len + varint_len(n) + n;
            break;
        }
        case ONDEL_K_BYTES: {
            const ondel_bytes &b = at<ondel_bytes>(rec, f->offset);
            sum += f->tag_len + varint_len(b.len) + b.len;
            break;
        }
        case ONDEL_K_MSG: {
            size_t k = Record ? p->push() : 0;
            uint64_t s = size_msg<Record>(f->sub, static_cast<const uint8_t *>(rec) + f->offset, p, k);
            // An embedded message is written when its bit is set or when it has content. A set but
            // empty one costs its tag and a zero length. An unset one of size 0 is left out, and
            // its plan entries are dropped so that the writing pass does not find entries it has
            // no field for.
            if (s || (has & bit)) {
                sum += f->tag_len + varint_len(s) + s;
            } else {
                bit = 0;
                if (Record)
                    p->drop(k);
            }
            break;
        }
        default: {
            uint32_t n = at<uint32_t>(rec, f->count_offset);
            const void *arr = at<void *>(rec, f->offset);
            if (!n || !arr) {
                bit = 0;
                break;
            }
            // The repeated elements are written unpacked, each behind its own tag, so the tag
            // bytes are n times tag_len. Three elements behind a two-byte tag start at 6 before
            // any value is counted.
            uint64_t t = uint64_t{n} * f->tag_len;
            switch (f->kind) {
            case ONDEL_K_REP_U32:
                for (uint32_t k = 0; k < n; k++)
                    t += varint_len(static_cast<const uint32_t *>(arr)[k]);
                break;
            case ONDEL_K_REP_U64:
                for (uint32_t k = 0; k < n; k++)
                    t += varint_len(static_cast<const uint64_t *>(arr)[k]);
                break;
            case ONDEL_K_REP_U8:
                for (uint32_t k = 0; k < n; k++)
                    t += static_cast<const uint8_t *>(arr)[k] < 0x80 ? 1 : 2;
                break;
            case ONDEL_K_REP_BYTES:
                for (uint32_t k = 0; k < n; k++) {
                    const ondel_bytes &b = static_cast<const ondel_bytes *>(arr)[k];
                    t += varint_len(b.len) + b.len;
                }
                break;
            default: {
                const D *sub = f->sub;
                for (uint32_t k = 0; k < n; k++) {
                    // The entry is reserved before the recursion so that a parent stands ahead of
                    // its children, the order in which write_msg consumes them. It is held as an
                    // index, since a push further down may move the list.
                    size_t e = Record ? p->push() : 0;
                    uint64_t s = size_msg<Record>(sub, static_cast<const uint8_t *>(arr) + size_t{k} * sub->size, p, e);
                    t += varint_len(s) + s;
                    // Elements of a run tend to look alike: room for the
                    // rest as the first one took.
                    if (Record && k == 0 && n > 1 && e != Plan::kNone)
                        p->reserve(size_t{n - 1} * (p->count() - e));
                }
            }
            }
            sum += t;
        }
        }
        mask |= bit;
    }
    if (Record)
        p->set(self, mask, sum);
    return sum;
}

size_t msg_size(const D *d, const void *rec) { return size_msg<false>(d, rec, nullptr, 0); }

struct SpanOut {
    ondel_span *s;
    uint32_t cap;
    uint32_t n;
    void add(const uint8_t *p, uint64_t len)
    {
        // Spans past the capacity are counted but not stored, so n tells the caller how many the
        // message needs. A null array with capacity 0 just counts.
        if (n < cap && s)
            s[n] = ondel_span{p, len};
        n++;
    }
};

// Bytes that do not fit are not stored, yet q always moves on. After a whole encode q is therefore
// the full length, also for a short or null buffer. The byte order of calls is the byte order of
// the output.
struct Out {
    uint8_t *o;
    size_t cap;
    size_t q;
    inline void byte(uint8_t b)
    {
        if (q < cap)
            o[q] = b;
        q++;
    }
    inline void varint(uint64_t v)
    {
        // Ten bytes is the longest a 64-bit varint can be, so one test replaces a test per byte.
        // For 300 the first byte is 0xAC, the low seven bits 0x2C with the top bit set, and the
        // second is 0x02.
        if (q + 10 <= cap) {
            while (v >= 0x80) {
                o[q++] = static_cast<uint8_t>(v | 0x80);
                v >>= 7;
            }
            o[q++] = static_cast<uint8_t>(v);
            return;
        }
        while (v >= 0x80) {
            byte(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        byte(static_cast<uint8_t>(v));
    }
    inline void raw(const void *p, uint64_t n)
    {
        // A payload is copied whole or not at all. q may already be past cap, so q <= cap has to
        // be tested before cap - q, which would wrap round otherwise.
        if (n && q <= cap && n <= cap - q)
            memcpy(o + q, p, n);
        q += n;
    }
};

size_t encode(const D *d, const void *rec, uint8_t *o, size_t cap, SpanOut *so, uint32_t flags);

// s must be exactly what encode will produce for srec, because the length is written before the
// body and q moves on by s whatever the child stored. If the buffer is used up, the child gets a
// null buffer and writes nothing. Flags are passed as 0, so bytes inside an embedded message are
// copied into the buffer and not handed out as spans.
void put_nested(Out &w, const D *sub, const void *srec, size_t s, SpanOut *so)
{
    w.varint(s);
    uint8_t *co = (w.o && w.q < w.cap) ? w.o + w.q : nullptr;
    size_t ccap = co ? w.cap - w.q : 0;
    if (so) {
        SpanOut child{so->n < so->cap ? so->s + so->n : nullptr, so->n < so->cap ? so->cap - so->n : 0, 0};
        encode(sub, srec, co, ccap, &child, 0);
        so->n += child.n;
    } else {
        encode(sub, srec, co, ccap, nullptr, 0);
    }
    w.q += s;
}

size_t encode(const D *d, const void *rec, uint8_t *o, size_t cap, SpanOut *so, uint32_t flags)
{
    Out w{o, o ? cap : 0, 0};
    uint64_t has = get_has(d, rec);
    // Payloads are handed out by reference only with ONDEL_FLAG_NOCOPY and only for bytes fields
    // of this message itself. Embedded messages then get no span list, as their bytes are part of
    // the buffer segment around them.
    bool gathering = (flags & ONDEL_FLAG_NOCOPY) && d->own_bytes;
    size_t seg_start = 0;
    SpanOut *nested_so = gathering ? nullptr : so;
    auto put_payload = [&](const ondel_bytes &b) {
        if (!gathering) {
            w.raw(b.data, b.len);
            return;
        }
        if (so) {
            // The buffer bytes since the last payload form one span and the caller's own data the
            // next. A field with tag 0A and 5 bytes of data gives a 2-byte span for 0A 05 and a
            // 5-byte span at b.data. The payload does not move w.q, so the returned length counts
            // only what goes through the buffer.
            so->add(o ? o + seg_start : nullptr, w.q - seg_start);
            so->add(b.data, b.len);
        }
        seg_start = w.q;
    };
    for (uint32_t i = 0; i < d->nfields; i++) {
        const F *f = &d->fields[i];
        bool present = (has >> f->bit) & 1u;
        uint64_t tag = uint64_t{f->number} << 3 | f->wire;
        switch (f->kind) {
        case ONDEL_K_U32:
            if (present) {
                w.varint(tag);
                w.varint(at<uint32_t>(rec, f->offset));
            }
            continue;
        case ONDEL_K_U64:
            if (present) {
                w.varint(tag);
                w.varint(at<uint64_t>(rec, f->offset));
            }
            continue;
        case ONDEL_K_BOOL:
            if (present) {
                w.varint(tag);
                w.byte(bool_byte(at<uint8_t>(rec, f->offset)));
            }
            continue;
        case ONDEL_K_FIXED32:
            if (present) {
                uint32_t v = at<uint32_t>(rec, f->offset);
                w.varint(tag);
                for (int k = 0; k < 4; k++)
                    w.byte(static_cast<uint8_t>(v >> (8 * k)));
            }
            continue;
        case ONDEL_K_STRING: {
            const char *s = at<char *>(rec, f->offset);
            if (present && s) {
                size_t n = strlen(s);
                w.varint(tag);
                w.varint(n);
                w.raw(s, n);
            }
            continue;
        }
        case ONDEL_K_BYTES:
            if (present) {
                const ondel_bytes &b = at<ondel_bytes>(rec, f->offset);
                w.varint(tag);
                w.varint(b.len);
                put_payload(b);
            }
            continue;
        case ONDEL_K_MSG: {
            const void *srec = static_cast<const uint8_t *>(rec) + f->offset;
            // Each level sizes its embedded messages afresh, so a message nested deeply is
            // measured again by every level above it. That is why this encoder is kept for span
            // output and short buffers, while the plan stores sizes for the ordinary case.
            size_t s = msg_size(f->sub, srec);
            if (s || present) {
                w.varint(tag);
                put_nested(w, f->sub, srec, s, nested_so);
            }
            continue;
        }
        default: break;
        }
        uint32_t n = at<uint32_t>(rec, f->count_offset);
        const void *arr = at<void *>(rec, f->offset);
        if (!present || !n || !arr)
            continue;
        for (uint32_t k = 0; k < n; k++) {
            w.varint(tag);
            switch (f->kind) {
            case ONDEL_K_REP_U32: w.varint(static_cast<const uint32_t *>(arr)[k]); break;
            case ONDEL_K_REP_U64: w.varint(static_cast<const uint64_t *>(arr)[k]); break;
            case ONDEL_K_REP_U8: w.varint(static_cast<const uint8_t *>(arr)[k]); break;
            case ONDEL_K_REP_BYTES: {
                const ondel_bytes &b = static_cast<const ondel_bytes *>(arr)[k];
                w.varint(b.len);
                put_payload(b);
                break;
            }
            default: {
                const void *srec = static_cast<const uint8_t *>(arr) + size_t{k} * f->sub->size;
                put_nested(w, f->sub, srec, msg_size(f->sub, srec), nested_so);
            }
            }
        }
    }
    if (so) {
        if (gathering) {
            // The bytes after the last payload still need a span of their own. Without the test, a
            // message that ends in a bytes field would get an empty span here.
            if (w.q > seg_start)
                so->add(o ? o + seg_start : nullptr, w.q - seg_start);
        } else if (w.q) {
            so->add(o, w.q);
        }
    }
    return w.q;
}


// ------------------------------------------------- encode, common case

using ondel_fast::put_varint;

// A value always follows a tag, so the second byte of a one-byte tag is
// overwritten and stays inside the encoding.
inline uint8_t *put_tag(uint8_t *o, const F *f)
{
    // tag_bytes holds the encoded tag with its first byte in the low half. Field 1 as a varint is
    // 0x0008: the bytes 08 00 are stored and o moves by 1. Field 16 is 0x0180, stored as 80 01,
    // and o moves by 2. Writing two bytes every time avoids a branch, but the caller needs room
    // for a value byte after the tag.
    uint16_t t = f->tag_bytes;
    size_t n = f->tag_len;
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(o, &t, 2);
    } else {
        o[0] = static_cast<uint8_t>(t);
        o[1] = static_cast<uint8_t>(t >> 8);
    }
    return o + n;
}

using ondel_fast::put_fixed32;
using ondel_fast::put_raw;

struct Cur {
    uint8_t *o;
    const Entry *e;
};

// Writes the fields the plan entry of rec names, in declaration order
// (which is bit order), consuming the entries of its subtree. The output
// holds the whole encoding.
Cur write_msg(const D *d, const void *rec, Cur c)
{
    // There are no bounds or null tests here, as the sizing pass has settled both. The record must
    // not change between the two passes: strlen and the varint lengths are worked out again, and a
    // longer value would run past the space measured.
    uint8_t *o = c.o;
    const Entry *e = c.e;
    const F *fs = d->fields;
    // Taking the mask also steps e past this message's own entry. From then on e points at the
    // entry of the next embedded message to be written, so its size is at hand before its body is.
    for (uint64_t todo = (e++)->mask; todo; todo &= todo - 1) {
        const F *f = &fs[__builtin_ctzll(todo)];
        switch (f->kind) {
        case ONDEL_K_U32:
            o = put_varint(put_tag(o, f), at<uint32_t>(rec, f->offset));
            continue;
        case ONDEL_K_U64:
            o = put_varint(put_tag(o, f), at<uint64_t>(rec, f->offset));
            continue;
        case ONDEL_K_BOOL:
            o = put_tag(o, f);
            *o++ = bool_byte(at<uint8_t>(rec, f->offset));
            continue;
        case ONDEL_K_FIXED32: {
            o = put_fixed32(put_tag(o, f), at<uint32_t>(rec, f->offset));
            continue;
        }
        case ONDEL_K_STRING: {
            const char *s = at<char *>(rec, f->offset);
            size_t n = strlen(s);
            o = put_raw(put_varint(put_tag(o, f), n), s, n);
            continue;
        }
        case ONDEL_K_BYTES: {
            const ondel_bytes &b = at<ondel_bytes>(rec, f->offset);
            o = put_raw(put_varint(put_tag(o, f), b.len), b.data, b.len);
            continue;
        }
        case ONDEL_K_MSG: {
            o = put_varint(put_tag(o, f), e->size);
            Cur r = write_msg(f->sub, static_cast<const uint8_t *>(rec) + f->offset, Cur{o, e});
            o = r.o;
            // The child has consumed the entries of its whole subtree, so both cursors have to be
            // taken over. Keeping the old e would give the next embedded message the wrong mask
            // and size.
            e = r.e;
            continue;
        }
        default: break;
        }
        uint32_t n = at<uint32_t>(rec, f->count_offset);
        const void *arr = at<void *>(rec, f->offset);
        switch (f->kind) {
        case ONDEL_K_REP_U32:
            for (uint32_t k = 0; k < n; k++)
                o = put_varint(put_tag(o, f), static_cast<const uint32_t *>(arr)[k]);
            break;
        case ONDEL_K_REP_U64:
            for (uint32_t k = 0; k < n; k++)
                o = put_varint(put_tag(o, f), static_cast<const uint64_t *>(arr)[k]);
            break;
        case ONDEL_K_REP_U8:
            for (uint32_t k = 0; k < n; k++)
                o = put_varint(put_tag(o, f), static_cast<const uint8_t *>(arr)[k]);
            break;
        case ONDEL_K_REP_BYTES:
            for (uint32_t k = 0; k < n; k++) {
                const ondel_bytes &b = static_cast<const ondel_bytes *>(arr)[k];
                o = put_raw(put_varint(put_tag(o, f), b.len), b.data, b.len);
            }
            break;
        default: {
            const D *sub = f->sub;
            const auto *a = static_cast<const uint8_t *>(arr);
            for (uint32_t k = 0; k < n; k++) {
                o = put_varint(put_tag(o, f), e->size);
                Cur r = write_msg(sub, a + size_t{k} * sub->size, Cur{o, e});
                o = r.o;
                e = r.e;
            }
        }
        }
    }
    return Cur{o, e};
}

// ------------------------------------------------- encode, one pass
//
// With room to spare the encoder writes in one pass: an embedded message
// gets a one-byte length slot and its body moves up in the rare case it
// turns out longer than 127 bytes. Short of room it gives up and the
// sizing encoders take over. What it wrote by then lies inside what they
// write again: every byte sits at or before its place in the encoding,
// and a payload is written only when it would fit whole even after every
// open length slot grows to its widest, so it is one they write too.

using ondel_fast::close_slot;
using ondel_fast::kFieldMax;
using ondel_fast::kSlotGrow;
using ondel_fast::payload_fits;
using ondel_fast::room;

// Writes a repeated varint field element by element; nullptr when out of room.
template <typename T>
uint8_t *put_rep_varints(uint8_t *o, const uint8_t *end, const F *f, const T *arr, uint32_t n)
{
    // With at least kFieldMax bytes left the exact length is not worked out, and only near the end
    // of the buffer is each tag and value measured. The test is made anew for every element
    // because o moves on.
    for (uint32_t k = 0; k < n; k++) {
        if (end - o < kFieldMax && !room(o, end, f->tag_len + varint_len(arr[k])))
            return nullptr;
        o = put_varint(put_tag(o, f), arr[k]);
    }
    return o;
}

uint8_t *write_one(const D *d, const void *rec, uint8_t *o, uint8_t *end, size_t slack)
{
    uint64_t has = get_has(d, rec);
    // Fields are picked by presence bit, and embedded messages also when something below them is
    // set. The choice has to match size_msg, because the sizing encoders may write over what this
    // function has left in the buffer.
    uint64_t todo = has & ~d->msg_mask;
    if (d->msg_mask)
        todo |= msgs_to_visit(d, rec, has);
    const F *fs = d->fields;
    for (; todo; todo &= todo - 1) {
        unsigned i = static_cast<unsigned>(__builtin_ctzll(todo));
        const F *f = &fs[i];
        // The distance is measured once per field and covers its tag and a varint. Payloads are
        // tested separately by payload_fits, and the loops over repeated fields measure again for
        // each element.
        bool near_end = end - o < kFieldMax;
        // 32-bit numbers first, off the dispatch (most fields of a route).
        if (__builtin_expect(f->kind == ONDEL_K_U32, 1)) {
            uint32_t v = at<uint32_t>(rec, f->offset);
            if (near_end && !room(o, end, f->tag_len + varint_len(v)))
                return nullptr;
            o = put_varint(put_tag(o, f), v);
            continue;
        }
        switch (f->kind) {
        case ONDEL_K_U32: {
            uint32_t v = at<uint32_t>(rec, f->offset);
            if (near_end && !room(o, end, f->tag_len + varint_len(v)))
                return nullptr;
            o = put_varint(put_tag(o, f), v);
            continue;
        }
        case ONDEL_K_U64: {
            uint64_t v = at<uint64_t>(rec, f->offset);
            if (near_end && !room(o, end, f->tag_len + varint_len(v)))
                return nullptr;
            o = put_varint(put_tag(o, f), v);
            continue;
        }
        case ONDEL_K_BOOL:
            if (near_end && !room(o, end, f->tag_len + 1u))
                return nullptr;
            o = put_tag(o, f);
            *o++ = bool_byte(at<uint8_t>(rec, f->offset));
            continue;
        case ONDEL_K_FIXED32: {
            if (near_end && !room(o, end, f->tag_len + 4u))
                return nullptr;
            o = put_fixed32(put_tag(o, f), at<uint32_t>(rec, f->offset));
            continue;
        }
        case ONDEL_K_STRING: {
            const char *s = at<char *>(rec, f->offset);
            if (!s)
                continue;
            size_t n = strlen(s);
            if (near_end && !room(o, end, f->tag_len + varint_len(n)))
                return nullptr;
            o = put_varint(put_tag(o, f), n);
            if (!payload_fits(o, end, n, slack))
                return nullptr;
            o = put_raw(o, s, n);
            continue;
        }
        case ONDEL_K_BYTES: {
            const ondel_bytes &b = at<ondel_bytes>(rec, f->offset);
            if (near_end && !room(o, end, f->tag_len + varint_len(b.len)))
                return nullptr;
            o = put_varint(put_tag(o, f), b.len);
            if (!payload_fits(o, end, b.len, slack))
                return nullptr;
            o = put_raw(o, b.data, b.len);
            continue;
        }
        case ONDEL_K_MSG: {
            const void *srec = static_cast<const uint8_t *>(rec) + f->offset;
            // Not set but holding bits below: written only if not empty.
            if (!((has >> i) & 1u) && !msg_size(f->sub, srec))
                continue;
            if (near_end && !room(o, end, f->tag_len + 1u))
                return nullptr;
            uint8_t *slot = put_tag(o, f);
            // The body starts right after a one-byte slot. A body of 100 bytes stays where it is;
            // one of 200 needs a two-byte length and has to move up by one. slack grows by
            // kSlotGrow per nesting level, so payloads below leave room for every slot still open
            // above them.
            uint8_t *b = write_one(f->sub, srec, slot + 1, end, slack + kSlotGrow);
            if (!b || !(o = close_slot(slot, b, end)))
                return nullptr;
            continue;
        }
        default: break;
        }
        uint32_t n = at<uint32_t>(rec, f->count_offset);
        const void *arr = at<void *>(rec, f->offset);
        if (!n || !arr)
            continue;
        switch (f->kind) {
        case ONDEL_K_REP_U32:
            o = put_rep_varints(o, end, f, static_cast<const uint32_t *>(arr), n);
            if (!o)
                return nullptr;
            break;
        case ONDEL_K_REP_U64:
            o = put_rep_varints(o, end, f, static_cast<const uint64_t *>(arr), n);
            if (!o)
                return nullptr;
            break;
        case ONDEL_K_REP_U8:
            o = put_rep_varints(o, end, f, static_cast<const uint8_t *>(arr), n);
            if (!o)
                return nullptr;
            break;
        case ONDEL_K_REP_BYTES:
            for (uint32_t k = 0; k < n; k++) {
                const ondel_bytes &b = static_cast<const ondel_bytes *>(arr)[k];
                if (end - o < kFieldMax && !room(o, end, f->tag_len + varint_len(b.len)))
                    return nullptr;
                o = put_varint(put_tag(o, f), b.len);
                if (!payload_fits(o, end, b.len, slack))
                    return nullptr;
                o = put_raw(o, b.data, b.len);
            }
            break;
        default: {
            const D *sub = f->sub;
            const auto *a = static_cast<const uint8_t *>(arr);
            for (uint32_t k = 0; k < n; k++) {
                if (end - o < kFieldMax && !room(o, end, f->tag_len + 1u))
                    return nullptr;
                uint8_t *slot = put_tag(o, f);
                uint8_t *b = write_one(sub, a + size_t{k} * sub->size, slot + 1, end, slack + kSlotGrow);
                if (!b || !(o = close_slot(slot, b, end)))
                    return nullptr;
            }
        }
        }
    }
    return o;
}

size_t encode_plain(const D *d, const void *rec, uint8_t *o, size_t cap)
{
    // Without a buffer the call is a size query. Otherwise the generated writer or write_one gets
    // the first try, and a null result means only that it ran short of room or of slack, so the
    // buffer may still be large enough.
    if (!o || !cap)
        return msg_size(d, rec);
    if (uint8_t *e = d->write_fn ? d->write_fn(rec, o, o + cap, 0) : write_one(d, rec, o, o + cap, 0))
        return static_cast<size_t>(e - o);
    // Short of room somewhere (or only of the slack payloads keep): size
    // first. A buffer that holds the encoding is written over whole, and
    // the one-pass writer wrote nothing past the encoding's end.
    Plan p;
    size_t root = p.push();
    size_t total = size_msg<true>(d, rec, &p, root);
    // Here the exact size is known, so a buffer with cap equal to total is accepted even though
    // the one-pass writer gave up on it. In the fallback below, encode returns the full length,
    // and a result above cap tells the caller that the buffer was too small.
    if (!p.failed() && cap >= total)
        return static_cast<size_t>(write_msg(d, rec, Cur{o, p.entries()}).o - o);
    // A short buffer, or no room for the plan: the recursive encoder gives
    // the same bytes, and writes only the payloads that fit whole.
    return encode(d, rec, o, cap, nullptr, 0);
}

// ------------------------------------------------------ duplicate, free

int dup(const D *d, void *dst, const void *src, ondel_alloc_fn alloc, void *ctx)
{
    if (dst == src)
        return 0;
    // The struct is copied whole first, which settles the scalars, counts and presence bits. It
    // also leaves dst sharing every pointer of src, so the loop below must replace or clear each
    // of them, or both records would release the same memory.
    memcpy(dst, src, d->size);
    if (!d->has_pointers)
        return 0;
    int rc = 0;
    // A missing allocator behaves like one that fails: the pointers are cleared and the result is
    // -4. The loop goes on after a failure, since stopping early would leave pointers shared with
    // src in the remaining fields.
    auto copy = [&](const void *p, size_t n) -> void * {
        void *m = alloc ? alloc(n, ctx) : nullptr;
        if (m && n)
            memcpy(m, p, n);
        return m;
    };
    for (uint64_t todo = d->ptr_mask; todo; todo &= todo - 1) {
        const F *f = &d->fields[__builtin_ctzll(todo)];
        switch (f->kind) {
        case ONDEL_K_U32: case ONDEL_K_U64: case ONDEL_K_BOOL: case ONDEL_K_FIXED32: break;
        case ONDEL_K_STRING: {
            const char *s = at<char *>(src, f->offset);
            if (!s)
                break;
            char *m = static_cast<char *>(copy(s, strlen(s) + 1));
            // The pointer is stored before it is tested, so that a failed copy replaces the shared
            // pointer with null. Clearing the bit then keeps the presence word in line with the
            // missing value.
            at<char *>(dst, f->offset) = m;
            if (!m) {
                clear_bit(d, dst, f->bit);
                rc = -4;
            }
            break;
        }
        case ONDEL_K_BYTES: {
            const ondel_bytes &b = at<ondel_bytes>(src, f->offset);
            ondel_bytes &o = at<ondel_bytes>(dst, f->offset);
            // An empty value needs no memory. The pointer is dropped without an allocation, but
            // the presence bit stays, so a set empty field remains set in the copy.
            if (!b.len || !b.data) {
                o = ondel_bytes{nullptr, 0};
                break;
            }
            o.data = static_cast<uint8_t *>(copy(b.data, b.len));
            if (!o.data) {
                o.len = 0;
                clear_bit(d, dst, f->bit);
                rc = -4;
            }
            break;
        }
        case ONDEL_K_MSG:
            if (f->sub->has_pointers &&
                dup(f->sub, static_cast<uint8_t *>(dst) + f->offset, static_cast<const uint8_t *>(src) + f->offset, alloc, ctx))
                rc = -4;
            break;
        default: {
            uint32_t n = at<uint32_t>(src, f->count_offset);
            const void *arr = at<void *>(src, f->offset);
            void *&oarr = at<void *>(dst, f->offset);
            if (!n || !arr) {
                oarr = nullptr;
                at<uint32_t>(dst, f->count_offset) = 0;
                break;
            }
            size_t es = elem_size(f->kind, f->sub);
            void *m = copy(arr, size_t{n} * es);
            oarr = m;
            if (!m) {
                at<uint32_t>(dst, f->count_offset) = 0;
                clear_bit(d, dst, f->bit);
                rc = -4;
                break;
            }
            if (f->kind == ONDEL_K_REP_MSG && f->sub->has_pointers) {
                // The elements were copied flat, so each still shares its pointers with the source
                // until dup has gone over it. A failure inside one element sets rc but leaves the
                // array and its count in place, and the remaining elements are still processed.
                for (uint32_t k = 0; k < n; k++)
                    if (dup(f->sub, static_cast<uint8_t *>(m) + size_t{k} * es, static_cast<const uint8_t *>(arr) + size_t{k} * es,
                            alloc, ctx))
                        rc = -4;
            } else if (f->kind == ONDEL_K_REP_BYTES) {
                auto *ob = static_cast<ondel_bytes *>(m);
                for (uint32_t k = 0; k < n; k++) {
                    if (!ob[k].len || !ob[k].data) {
                        ob[k] = ondel_bytes{nullptr, 0};
                        continue;
                    }
                    // ob[k] still holds the source's pointer at this moment, so it serves as the
                    // source of the copy and is then replaced by the result.
                    ob[k].data = static_cast<uint8_t *>(copy(ob[k].data, ob[k].len));
                    if (!ob[k].data) {
                        ob[k].len = 0;
                        rc = -4;
                    }
                }
            }
        }
        }
    }
    return rc;
}

void release_all(const D *d, void *rec, ondel_release_fn rel, void *ctx, uint32_t flags)
{
    if (!d->has_pointers)
        return;
    // The flag must match the one used for decoding. With it, bytes members belong to the input
    // buffer and are left untouched, pointers included. Strings and the arrays of repeated fields
    // are released in either case.
    bool keep_bytes = flags & ONDEL_FLAG_NOCOPY;
    for (uint64_t todo = d->ptr_mask; todo; todo &= todo - 1) {
        const F *f = &d->fields[__builtin_ctzll(todo)];
        switch (f->kind) {
        case ONDEL_K_U32: case ONDEL_K_U64: case ONDEL_K_BOOL: case ONDEL_K_FIXED32: break;
        case ONDEL_K_STRING: {
            char *&s = at<char *>(rec, f->offset);
            // Ownership is read from the pointer, not from the presence bit, so partly decoded
            // records are released as well. Released pointers are set to null and a second call
            // finds nothing to release. Presence bits stay as they were.
            if (s) {
                rel(s, ctx);
                s = nullptr;
            }
            break;
        }
        case ONDEL_K_BYTES: {
            ondel_bytes &b = at<ondel_bytes>(rec, f->offset);
            if (!keep_bytes && b.data) {
                rel(b.data, ctx);
                b = ondel_bytes{nullptr, 0};
            }
            break;
        }
        case ONDEL_K_MSG: release_all(f->sub, static_cast<uint8_t *>(rec) + f->offset, rel, ctx, flags); break;
        default: {
            void *&arr = at<void *>(rec, f->offset);
            uint32_t &n = at<uint32_t>(rec, f->count_offset);
            if (arr) {
                if (f->kind == ONDEL_K_REP_MSG && f->sub->has_pointers) {
                    // What the elements own goes first, because the array that holds their
                    // pointers is released right after. The count has to match the elements that
                    // are valid, which is why the decoder and dup keep it in step with the array.
                    for (uint32_t k = 0; k < n; k++)
                        release_all(f->sub, static_cast<uint8_t *>(arr) + size_t{k} * f->sub->size, rel, ctx, flags);
                } else if (f->kind == ONDEL_K_REP_BYTES && !keep_bytes) {
                    auto *b = static_cast<ondel_bytes *>(arr);
                    for (uint32_t k = 0; k < n; k++)
                        if (b[k].data)
                            rel(b[k].data, ctx);
                }
                rel(arr, ctx);
                arr = nullptr;
            }
            n = 0;
        }
        }
    }
}

} // namespace

// ------------------------------------------- helpers of the generated code

namespace ondel_fast {

// Varint of up to ten significant bytes; further continuation bytes are
// skipped. A 32-bit member takes the low 32 bits of the result.
__attribute__((noinline)) Rv rd_varint_long(const uint8_t *p, const uint8_t *end)
{
    // Three routes give the same result. With ten bytes at hand, the word route handles lengths up
    // to ten without a test per byte. The loop with k does the same one byte at a time, and
    // anything longer, or close to the end, goes to the bounded loop at the bottom.
    if (end - p >= 10) {
        // Ten bytes are there: no bound to check per byte.
        if constexpr (std::endian::native == std::endian::little) {
            uint64_t v;
            if (rd_varint_word(p, v))
                return Rv{p, v};
            // Nine or ten bytes (the widest 64-bit values): the first
            // eight carry 56 bits.
            uint64_t x;
            memcpy(&x, p, 8);
            v = ondel_fast::pack_groups(x);
            if (!(p[8] & 0x80))
                return Rv{p + 9, v | static_cast<uint64_t>(p[8]) << 56};
            // The tenth byte supplies only bit 63 and its other bits are shifted out. For the
            // largest 64-bit value, nine bytes FF and then 01, the first eight give bits 0 to 55,
            // the ninth bits 56 to 62 and the tenth bit 63.
            if (!(p[9] & 0x80))
                return Rv{p + 10, v | static_cast<uint64_t>(p[8] & 0x7f) << 56 | static_cast<uint64_t>(p[9]) << 63};
        }
        uint64_t r = p[0] & 0x7f;
        for (unsigned k = 1; k < 10; k++) {
            uint64_t b = p[k];
            r |= (b & 0x7f) << (7 * k);
            if (!(b & 0x80))
                return Rv{p + k + 1, r};
        }
    }
    uint64_t r = 0;
    unsigned i = 0;
    for (;;) {
        // A null position is the sign that the input ended inside the varint; the value beside it
        // means nothing. An empty input ends here at once.
        if (p >= end)
            return Rv{nullptr, 0};
        uint8_t b = *p++;
        // The shift stops at 7 * 9 = 63. From the eleventh byte on the bits are ignored but the
        // bytes are still consumed, as a wider shift would be undefined.
        if (i < 10)
            r |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
        i++;
        if (!(b & 0x80))
            break;
    }
    return Rv{p, r};
}

// A number the descriptor declares gets -3, the answer decode_fields gives for a wire type that
// does not match. Any other field goes through skip_undeclared, which moves p, so the returned
// position must be taken over by the caller.
Step other_field(const ondel_msg_desc *d, uint32_t tag, const uint8_t *p, const uint8_t *end)
{
    uint32_t num = tag >> 3;
    if (num <= d->max_number && d->by_number[num] >= 0)
        return Step{p, -3};
    int rc = skip_undeclared(p, end, tag & 7);
    return Step{p, rc};
}

// The presence bit comes in as had because the caller holds the presence word. The caller also has
// to set the bit after a zero result. On an error s is left as it was, and a refused second
// occurrence keeps the first string.
Step read_string(char *&s, bool had, const uint8_t *p, const uint8_t *end, const Dec &c)
{
    if (s || had)
        return Step{p, -1};
    if (!c.alloc)
        return Step{p, -4};
    const uint8_t *src;
    uint64_t n;
    if (rd_slice(p, end, src, n))
        return Step{p, -1};
    auto *m = static_cast<char *>(c.alloc(n + 1, c.ctx));
    if (!m)
        return Step{p, -4};
    if (n)
        memcpy(m, src, n);
    m[n] = 0;
    s = m;
    return Step{p, 0};
}

Step read_bytes_field(ondel_bytes &b, bool had, const uint8_t *p, const uint8_t *end, const Dec &c)
{
    if (b.data || had)
        return Step{p, -1};
    int rc = read_bytes(p, end, b, c);
    return Step{p, rc};
}

// To be called before a repeated embedded message is decoded over the earlier one. It releases
// memory only: scalars and presence bits of the old message remain, so the record still has to be
// cleared before the new content is read.
int msg_again(const ondel_msg_desc *sub, void *rec, const Dec &c)
{
    // (Memory of an arena stays the arena's until its next reset.)
    if (c.alloc == ondel_arena_alloc || !holds_memory(sub, rec, c.flags))
        return 0;
    if (!release_known(c.alloc))
        return -1;
    ondel_msg_free(sub, rec, ondel_sys_release, nullptr, c.flags);
    return 0;
}

Step read_run(const ondel_field_desc *f, void *rec, const uint8_t *p, const uint8_t *end, const Dec &c)
{
    // The local word starts at zero and is not handed back. The test for a second run inside
    // read_run_table therefore cannot trigger from here, and both refusing a repeated run and
    // setting the presence bit are up to the caller.
    uint64_t has = 0;
    int rc = read_run_table(f, rec, has, p, end, c);
    return Step{p, rc};
}

} // namespace ondel_fast

extern "C" {

void *ondel_sys_alloc(size_t size, void *)
{
    // malloc(0) may answer null; a zero-length value still needs a pointer.
    return malloc(size ? size : 1);
}

void ondel_sys_release(void *ptr, void *) { free(ptr); }

int32_t ondel_msg_decode(const D *d, void *rec, const void *buf, size_t len, ondel_alloc_fn alloc, void *ctx, uint32_t flags)
{
    if (!d || !rec)
        return -1;
    // A null buffer is read as an empty message: the length is forced to 0, so the result is a
    // cleared record and success. On a negative result the record may hold memory from the fields
    // read before the error, and unless an arena owns that memory the caller has to free it.
    if (!buf)
        len = 0;
    const auto *p = static_cast<const uint8_t *>(buf);
    Dec c{alloc, ctx, flags, p + len};
    // A generated decoder replaces the table-driven one when the descriptor has it. Both get a
    // record that is not known to be zero, so the caller may pass uninitialised storage.
    if (d->decode_fn)
        return d->decode_fn(rec, p, p + len, &c, 0);
    return decode(d, rec, p, p + len, c, false);
}

size_t ondel_msg_encode(const D *d, const void *rec, void *buf, size_t len, ondel_span *spans, uint32_t *nspans, uint32_t flags)
{
    if (!d || !rec)
        return 0;
    auto *o = static_cast<uint8_t *>(buf);
    if (!o)
        len = 0;
    // The plain path returns the full size and copies payloads. It is not taken when the flag asks
    // for payloads by reference and the message has bytes fields of its own: without nspans the
    // caller then gets just the buffer part, with the payloads left out of both buffer and length.
    if (!nspans && !((flags & ONDEL_FLAG_NOCOPY) && d->own_bytes))
        return encode_plain(d, rec, o, len);
    if (!nspans)
        return encode(d, rec, o, len, nullptr, flags);
    // On entry *nspans is the capacity of spans, and on return it is the number the message needs,
    // which may be larger. A null spans array counts as capacity 0, so the call can be used to ask
    // for the count.
    SpanOut so{spans, spans ? *nspans : 0, 0};
    size_t n = encode(d, rec, o, len, &so, flags);
    *nspans = so.n;
    return n;
}

// The size includes all payloads, so it is the length of the plain encoding. An encode that hands
// out payloads by reference puts fewer bytes in the buffer.
size_t ondel_msg_size(const D *d, const void *rec) { return d && rec ? msg_size(d, rec) : 0; }

int32_t ondel_msg_duplicate(const D *d, void *dst, const void *src, ondel_alloc_fn alloc, void *ctx)
{
    // On -4 from a failed allocation dst is still a consistent record with some values missing,
    // and what it did receive belongs to the caller, who has to free it. A dst that already owns
    // memory loses it, as it is overwritten without being released.
    if (!d || !dst || !src)
        return -4;
    return dup(d, dst, src, alloc, ctx);
}

void ondel_msg_free(const D *d, void *rec, ondel_release_fn release, void *ctx, uint32_t flags)
{
    if (!d || !rec || !release)
        return;
    // The release function and ctx must belong to the allocator that filled the record. The record
    // itself is not released, only what it points to, so it may live on the stack or inside
    // another struct.
    release_all(d, rec, release, ctx, flags);
}

// The range test also keeps the shift within the presence word. d and rec must not be null, as
// they are read without a check here and in the two functions below.
int ondel_msg_has(const D *d, const void *rec, unsigned bit) { return bit < d->nfields && has_bit(d, rec, bit); }

void ondel_msg_set_has(const D *d, void *rec, unsigned bit, int on)
{
    // An index beyond the fields is ignored. Only the bit changes: clearing it keeps the value and
    // its memory in the record, where a later free still finds them, and setting it makes the
    // encoder write whatever the member holds.
    if (bit >= d->nfields)
        return;
    if (on)
        set_bit(d, rec, bit);
    else
        clear_bit(d, rec, bit);
}

// Looks at this message's own bits only. A record whose only content sits in an embedded message
// with its own bit unset gives 0 here, although the encoder would still write that message.
int ondel_msg_any(const D *d, const void *rec) { return get_has(d, rec) != 0; }

} // extern "C"

// Helpers shared by the codec engine and the per-message code that
// tarnel_gen.py writes for every message. The generated decoder and writer
// of a message follow the engine's rules exactly (result codes, presence,
// what is written where); they only drop the per-field table walk.
//
// The varint readers here are a second bounded reader beside the shared
// cursor (plat_cursor.h), on purpose: the codec's rules are not the
// cursor's (a varint keeps its low 64 bits and skips further continuation
// bytes, where the cursor refuses a tenth byte above 1), and the hot path
// keeps its position in a register and reads up to eight bytes in one load
// within the whole input's end. Every read is still checked against its
// end; ondel_reader_test runs both readers over one table.
#ifndef TARNEL_ONDEL_FAST_H
#define TARNEL_ONDEL_FAST_H

#include <tarnel/ondel_codec.h>

#include <bit>
#include <cstddef>
#include <cstring>

struct ondel_dec_ctx {
    ondel_alloc_fn alloc;
    void *ctx;
    uint32_t flags;
    const uint8_t *buf_end; // the whole input's end: reads up to it are safe
};

#define ONDEL_HIDDEN __attribute__((visibility("hidden")))

namespace ondel_fast {

using Dec = ondel_dec_ctx;

// ---------------------------------------------------------------- decode

// Out-of-line helpers take the input position by value and hand back the
// new one, so that the generated decoders keep theirs in a register.
struct Rv {
    const uint8_t *p; // null: malformed
    uint64_t v;
};
struct Step {
    const uint8_t *p;
    int32_t rc;
};

ONDEL_HIDDEN Rv rd_varint_long(const uint8_t *p, const uint8_t *end);

// The 7-bit groups of eight varint bytes (continuation bits dropped).
inline uint64_t pack_groups(uint64_t x)
{
    x = (x & 0x007f007f007f007full) | ((x & 0x7f007f007f007f00ull) >> 1);
    x = (x & 0x00003fff00003fffull) | ((x & 0x3fff00003fff0000ull) >> 2);
    return (x & 0x000000000fffffffull) | ((x & 0x0fffffff00000000ull) >> 4);
}

// Up to eight bytes of varint from one load, the 7-bit groups packed
// without a branch per byte: pairs of groups, then of 14 and 28 bits.
__attribute__((always_inline)) inline bool rd_varint_word(const uint8_t *&p, uint64_t &v)
{
    uint64_t x;
    memcpy(&x, p, 8);
    uint64_t stop = ~x & 0x8080808080808080ull;
    if (!stop)
        return false;
    unsigned bits = static_cast<unsigned>(__builtin_ctzll(stop)) + 1;
    if (bits < 64)
        x &= (uint64_t{1} << bits) - 1;
    v = pack_groups(x);
    p += bits / 8;
    return true;
}

// Varints of up to eight bytes (every field of a route but the widest
// 64-bit values) are read in the caller.
__attribute__((always_inline)) inline int rd_varint(const uint8_t *&p, const uint8_t *end, uint64_t &v)
{
    if (p < end && !(*p & 0x80)) {
        v = *p++;
        return 0;
    }
    if constexpr (std::endian::native == std::endian::little) {
        if (end - p >= 8 && rd_varint_word(p, v))
            return 0;
    }
    Rv r = rd_varint_long(p, end);
    if (!r.p)
        return -1;
    p = r.p;
    v = r.v;
    return 0;
}

// The continuation bit of a varint's k-th byte in a little-endian word.
template <unsigned K> constexpr uint64_t kStopBit = uint64_t{0x80} << (8 * (K - 1));

// The k-byte varint whose first eight bytes are x, the earlier bytes all
// going on (the bytes after it are cut off; pack_groups drops the
// continuation bits): -1 when it runs past end.
template <unsigned K>
__attribute__((always_inline)) inline int take_bytes(const uint8_t *&p, const uint8_t *end, uint64_t x, uint64_t &v)
{
    if (end - p < static_cast<ptrdiff_t>(K))
        return -1;
    constexpr uint64_t keep = K == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * K)) - 1;
    v = pack_groups(x & keep);
    p += K;
    return 0;
}

// rd_varint inside an embedded message, whose end lies before the input's
// (hard): a word may be loaded across the message's end, and a varint
// that ends past it is malformed, as when read byte by byte.
__attribute__((always_inline)) inline int rd_varint_in(const uint8_t *&p, const uint8_t *end, const uint8_t *hard,
                                                       uint64_t &v)
{
    if (p < end && !(*p & 0x80)) {
        v = *p++;
        return 0;
    }
    if (end - p >= 2 && !(p[1] & 0x80)) {
        v = (p[0] & 0x7fu) | static_cast<uint64_t>(p[1]) << 7;
        p += 2;
        return 0;
    }
    if constexpr (std::endian::native == std::endian::little) {
        if (hard - p >= 8) {
            // Three to eight bytes (wide 32-bit values, communities) by a
            // branch on each stop bit: the position after them then need
            // not wait for the load, as it does when taken from the stop
            // bits' count.
            uint64_t x;
            memcpy(&x, p, 8);
            if (!(x & kStopBit<3>))
                return take_bytes<3>(p, end, x, v);
            if (!(x & kStopBit<4>))
                return take_bytes<4>(p, end, x, v);
            if (!(x & kStopBit<5>))
                return take_bytes<5>(p, end, x, v);
            if (!(x & kStopBit<6>))
                return take_bytes<6>(p, end, x, v);
            if (!(x & kStopBit<7>))
                return take_bytes<7>(p, end, x, v);
            if (!(x & kStopBit<8>))
                return take_bytes<8>(p, end, x, v);
            // Nine bytes: a nanosecond time, read here rather than out of line.
            if (end - p >= 9 && !(p[8] & 0x80)) {
                v = pack_groups(x) | static_cast<uint64_t>(p[8]) << 56;
                p += 9;
                return 0;
            }
        }
    }
    Rv r = rd_varint_long(p, end);
    if (!r.p)
        return -1;
    p = r.p;
    v = r.v;
    return 0;
}

__attribute__((always_inline)) inline int rd_slice_in(const uint8_t *&p, const uint8_t *end, const uint8_t *hard,
                                                      const uint8_t *&s, uint64_t &n)
{
    if (rd_varint_in(p, end, hard, n))
        return -1;
    if (n > static_cast<uint64_t>(end - p))
        return -1;
    s = p;
    p += n;
    return 0;
}

// Reads a length and checks that many bytes remain.
__attribute__((always_inline)) inline int rd_slice(const uint8_t *&p, const uint8_t *end, const uint8_t *&s, uint64_t &n)
{
    if (rd_varint(p, end, n))
        return -1;
    if (n > static_cast<uint64_t>(end - p))
        return -1;
    s = p;
    p += n;
    return 0;
}

inline uint32_t load_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Zeroes a record. The size is hidden from the compiler so that the C
// library's vector stores do it: the string instruction the compiler puts
// in place of a constant-size memset is several times slower at these sizes.
inline void clear(void *m, size_t n)
{
    asm("" : "+r"(n));
    memset(m, 0, n);
}

constexpr size_t kArenaAlign = 16;

// Takes n bytes for the decoder: from the arena's current block without a
// call when they fit there.
__attribute__((always_inline)) inline void *dec_alloc(const Dec &c, size_t n)
{
    if (c.alloc == ondel_arena_alloc) {
        auto *a = static_cast<ondel_arena *>(c.ctx);
        size_t r = ((n ? n : 1) + kArenaAlign - 1) & ~(kArenaAlign - 1);
        if (a && a->base && r <= a->size - a->used) {
            void *m = a->base + a->used;
            a->used += r;
            return m;
        }
    }
    return c.alloc(n, c.ctx);
}

// The arena that what a run decoded in place in a allocates comes from
// (made on first use); null when it cannot be made.
ONDEL_HIDDEN ondel_arena *arena_nested(ondel_arena *a);

// A decoder's way out: the presence word is stored whatever the result.
template <typename R> inline int32_t done(R *r, uint64_t has, int32_t rc)
{
    r->has_bits = static_cast<decltype(r->has_bits)>(has);
    return rc;
}

// A tag no case of the message's decoder took: a declared field with
// another wire type (-3), or an undeclared field, skipped.
ONDEL_HIDDEN Step other_field(const ondel_msg_desc *d, uint32_t tag, const uint8_t *p, const uint8_t *end);
// A string or bytes field; had: its presence bit was already set.
ONDEL_HIDDEN Step read_string(char *&s, bool had, const uint8_t *p, const uint8_t *end, const Dec &c);
ONDEL_HIDDEN Step read_bytes_field(ondel_bytes &b, bool had, const uint8_t *p, const uint8_t *end, const Dec &c);
// A second occurrence of an embedded message field: gives back what the
// first one allocated, or -1 when that memory cannot be given back.
ONDEL_HIDDEN int msg_again(const ondel_msg_desc *sub, void *rec, const Dec &c);
// A run of a repeated field not seen before in the message; p points just
// after its first tag.
ONDEL_HIDDEN Step read_run(const ondel_field_desc *f, void *rec, const uint8_t *p, const uint8_t *end, const Dec &c);

template <uint32_t Tag> constexpr size_t kTagLen = Tag < 0x80 ? 1 : 2;

// Past one varint inside an embedded message; null when it is malformed.
inline const uint8_t *skip_varint_in(const uint8_t *q, const uint8_t *end, const uint8_t *hard)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (hard - q >= 8) {
            uint64_t x;
            memcpy(&x, q, 8);
            uint64_t stop = ~x & 0x8080808080808080ull;
            if (stop) {
                q += __builtin_ctzll(stop) / 8 + 1;
                return q <= end ? q : nullptr;
            }
        }
    }
    uint64_t v;
    return rd_varint(q, end, v) ? nullptr : q;
}

// What follows an element of a run: 1 the run's own tag, 0 another field
// (the run ends), -1 the same field with another wire type or a bad tag.
template <uint32_t Tag>
__attribute__((always_inline)) inline int run_goes_on(const uint8_t *q, const uint8_t *end, const uint8_t *hard)
{
    if constexpr (Tag < 0x80) {
        if (*q == Tag)
            return 1;
    } else {
        if (end - q >= 2 && q[0] == ((Tag & 0x7f) | 0x80) && q[1] == (Tag >> 7))
            return 1;
    }
    uint64_t t;
    if (rd_varint_in(q, end, hard, t))
        return -1;
    return (static_cast<uint32_t>(t) >> 3) == (Tag >> 3) ? -1 : 0;
}

// After an element of a run, at q: 1 when another follows (q is then past
// its tag), 0 when the run ended, -1 when it is no plain run.
template <uint32_t Tag>
__attribute__((always_inline)) inline int run_next(const uint8_t *&q, const uint8_t *end, const uint8_t *hard)
{
    if (q >= end)
        return 0;
    int more = run_goes_on<Tag>(q, end, hard);
    if (more > 0)
        q += kTagLen<Tag>;
    return more;
}

// A run of varints, all with the run's own tag, read without the general
// reader (which takes anything else, from the start of the run): counted
// first, then read into an array of that size.
template <typename T, uint32_t Tag>
__attribute__((noinline)) Step number_run_long(const ondel_field_desc *f, void *rec, T *&arr, uint32_t &n, const uint8_t *p,
                                               const uint8_t *end, const uint8_t *hard, const Dec &c)
{
    const uint8_t *q = p;
    uint32_t k = 0;
    for (;;) {
        if (!(q = skip_varint_in(q, end, hard)))
            return read_run(f, rec, p, end, c);
        k++;
        int more = run_next<Tag>(q, end, hard);
        if (!more)
            break;
        if (more < 0 || k == UINT32_MAX)
            return read_run(f, rec, p, end, c);
    }
    auto *m = static_cast<T *>(dec_alloc(c, size_t{k} * sizeof(T)));
    if (!m)
        return Step{p, -4};
    arr = m;
    for (uint32_t i = 0; i < k; i++) {
        if (i)
            p += kTagLen<Tag>;
        // The counting pass read every element; the cleared value only
        // tells the compiler so.
        uint64_t v = 0;
        rd_varint_in(p, end, hard, v);
        m[i] = static_cast<T>(v);
    }
    n = k;
    return Step{p, 0};
}

// Runs of up to this many elements (label stacks, communities) are read in
// one pass: counting them first cost as much as reading them. They are
// written where the arena's next block would start (the same place and
// size a later allocation gives), or else on the stack and copied out.
constexpr uint32_t kShortRun = 8;

template <typename T, uint32_t Tag>
__attribute__((always_inline)) inline Step number_run(const ondel_field_desc *f, void *rec, T *&arr, uint32_t &n, const uint8_t *p,
                       const uint8_t *end, const uint8_t *hard, const Dec &c)
{
    if (!c.alloc)
        return Step{p, -4};
    T tmp[kShortRun];
    T *w = tmp;
    ondel_arena *a = nullptr;
    if (c.alloc == ondel_arena_alloc) {
        a = static_cast<ondel_arena *>(c.ctx);
        // Room for the largest rounded allocation the run may commit.
        constexpr size_t room = (sizeof tmp + kArenaAlign - 1) & ~(kArenaAlign - 1);
        if (a && a->base && room <= a->size - a->used)
            w = reinterpret_cast<T *>(a->base + a->used);
    }
    const uint8_t *q = p;
    uint32_t k = 0;
    for (;;) {
        uint64_t v;
        if (rd_varint_in(q, end, hard, v))
            return read_run(f, rec, p, end, c);
        if (k == kShortRun)
            return number_run_long<T, Tag>(f, rec, arr, n, p, end, hard, c);
        w[k++] = static_cast<T>(v);
        int more = run_next<Tag>(q, end, hard);
        if (!more)
            break;
        if (more < 0)
            return read_run(f, rec, p, end, c);
    }
    T *m = w;
    if (w != tmp) {
        a->used += (size_t{k} * sizeof(T) + kArenaAlign - 1) & ~(kArenaAlign - 1);
    } else {
        m = static_cast<T *>(dec_alloc(c, size_t{k} * sizeof(T)));
        if (!m)
            return Step{p, -4};
        for (uint32_t i = 0; i < k; i++)
            m[i] = tmp[i];
    }
    arr = m;
    n = k;
    return Step{q, 0};
}

// The least input a run of embedded messages is decoded in place from.
constexpr ptrdiff_t kInPlaceRunBytes = 4096;

// Whether the rest of a run, from just after one of its elements, frames
// as the counting pass wants it: each element's length within the input,
// the run's tag between them.
template <uint32_t Tag> inline bool run_frames(const uint8_t *q, const uint8_t *end, const uint8_t *hard)
{
    for (;;) {
        int more = run_next<Tag>(q, end, hard);
        if (more <= 0)
            return more == 0;
        const uint8_t *s;
        uint64_t len;
        if (rd_slice_in(q, end, hard, s, len))
            return false;
    }
}

using SubDec = int32_t (*)(void *, const uint8_t *, const uint8_t *, const ondel_dec_ctx *, int);

// A run of embedded messages decoded straight into the free part of
// arena a's block, without counting it first (on a long run the count
// cost a twentieth of the decode): what its elements allocate comes from
// the nested arena, so the array grows in one piece. False, with nothing
// taken from a, when the block has no room left for the run, the nested
// arena cannot be made or the run is not plain (an element that does not
// frame, the field again with another wire type): the caller then counts.
// After an element's error the array holds the elements up to it, and
// the answer is the counted form's.
template <uint32_t Tag, typename Sub>
__attribute__((always_inline)) inline bool run_in_place(ondel_arena *a, Sub *&arr, uint32_t &n, const uint8_t *&p,
                                                        const uint8_t *end, const uint8_t *hard, const Dec &c,
                                                        SubDec dec, int32_t &rc)
{
    ondel_arena *in = a->nested ? a->nested : arena_nested(a);
    if (!in)
        return false;
    const size_t room = (a->size - a->used) / sizeof(Sub);
    auto *m = reinterpret_cast<Sub *>(a->base + a->used);
    Dec cn = c;
    cn.ctx = in;
    const uint8_t *q = p;
    uint64_t k = 0;
    rc = 0;
    for (;;) {
        const uint8_t *s;
        uint64_t len;
        if (k == room || k == UINT32_MAX || rd_slice_in(q, end, hard, s, len))
            return false;
        clear(&m[k], sizeof(Sub));
        rc = dec(&m[k], s, s + len, &cn, 1);
        k++;
        if (rc) {
            // The counted form answers so only when the whole run frames:
            // otherwise the general reader's answer holds.
            if (!run_frames<Tag>(q, end, hard))
                return false;
            break;
        }
        int more = run_next<Tag>(q, end, hard);
        if (!more)
            break;
        if (more < 0)
            return false;
    }
    a->used += (k * sizeof(Sub) + kArenaAlign - 1) & ~(kArenaAlign - 1);
    arr = m;
    n = static_cast<uint32_t>(k);
    p = q;
    return true;
}

// A run of embedded messages, all with the run's own tag. After an error
// the array stays safe to free: counted, the elements not decoded are
// cleared; decoded in place, it ends at the element that failed.
template <uint32_t Tag, typename Sub>
__attribute__((always_inline)) inline Step message_run(const ondel_field_desc *f, void *rec, Sub *&arr, uint32_t &n, const uint8_t *p,
                        const uint8_t *end, const uint8_t *hard, const Dec &c, SubDec dec)
{
    if (!c.alloc)
        return Step{p, -4};
    // Into an arena's block as it is read; a nested arena's runs are
    // counted, so the nesting stops there, and so are short runs, whose
    // count costs less than the second arena's memory does.
    if (c.alloc == ondel_arena_alloc && end - p >= kInPlaceRunBytes) {
        auto *a = static_cast<ondel_arena *>(c.ctx);
        int32_t rc;
        if (a && a->base && !a->is_nested && run_in_place<Tag>(a, arr, n, p, end, hard, c, dec, rc))
            return Step{p, rc};
    }
    const uint8_t *q = p;
    uint64_t k = 0;
    for (;;) {
        const uint8_t *s;
        uint64_t len;
        if (rd_slice_in(q, end, hard, s, len))
            return read_run(f, rec, p, end, c);
        k++;
        int more = run_next<Tag>(q, end, hard);
        if (!more)
            break;
        if (more < 0)
            return read_run(f, rec, p, end, c);
    }
    auto *m = static_cast<Sub *>(dec_alloc(c, k * sizeof(Sub)));
    if (!m)
        return Step{p, -4};
    arr = m;
    n = static_cast<uint32_t>(k);
    // Each element is cleared just before its decode writes it: a clear of
    // the whole array first would, for long runs, leave the cache before
    // the decode comes back to it.
    for (uint64_t i = 0; i < k; i++) {
        if (i)
            p += kTagLen<Tag>;
        const uint8_t *s = p;
        uint64_t len = 0;
        rd_slice_in(p, end, hard, s, len);
        clear(&m[i], sizeof(Sub));
        if (int32_t rc = dec(&m[i], s, s + len, &c, 1)) {
            memset(static_cast<void *>(&m[i + 1]), 0, (k - i - 1) * sizeof(Sub));
            return Step{p, rc};
        }
    }
    return Step{p, 0};
}

// ---------------------------------------------------------------- encode

constexpr size_t kSlotGrow = 9; // a length slot grows from 1 to at most 10 bytes
// Room for a tag and the widest varint, the common case near no end.
constexpr ptrdiff_t kFieldMax = 12;

inline size_t varint_len(uint64_t v) { return static_cast<size_t>((63 - __builtin_clzll(v | 1)) * 9 + 73) / 64; }

inline uint8_t bool_byte(uint8_t b) { return b < 0x80 ? b : 1; }

inline uint8_t *put_varint(uint8_t *o, uint64_t v)
{
    while (v >= 0x80) {
        *o++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    *o++ = static_cast<uint8_t>(v);
    return o;
}

template <uint32_t Tag> inline uint8_t *put_tag(uint8_t *o)
{
    if constexpr (Tag < 0x80) {
        *o = static_cast<uint8_t>(Tag);
        return o + 1;
    } else {
        o[0] = static_cast<uint8_t>(Tag | 0x80);
        o[1] = static_cast<uint8_t>(Tag >> 7);
        return o + 2;
    }
}

inline uint8_t *put_fixed32(uint8_t *o, uint32_t v)
{
    o[0] = static_cast<uint8_t>(v);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v >> 16);
    o[3] = static_cast<uint8_t>(v >> 24);
    return o + 4;
}

inline uint8_t *put_raw(uint8_t *o, const void *p, uint64_t n)
{
    if (n)
        memcpy(o, p, n);
    return o + n;
}

inline bool room(const uint8_t *o, const uint8_t *end, uint64_t need) { return need <= static_cast<uint64_t>(end - o); }

// A payload is written only when it fits whole even after every open
// length slot grows to its widest.
inline bool payload_fits(const uint8_t *o, const uint8_t *end, uint64_t n, size_t slack)
{
    uint64_t r = static_cast<uint64_t>(end - o);
    return r >= slack && n <= r - slack;
}

// Fills the length slot of a body that ends at b.
inline uint8_t *close_slot(uint8_t *slot, uint8_t *b, uint8_t *end)
{
    size_t len = static_cast<size_t>(b - (slot + 1));
    if (__builtin_expect(len < 0x80, 1)) {
        *slot = static_cast<uint8_t>(len);
        return b;
    }
    size_t grow = varint_len(len) - 1;
    if (!room(b, end, grow))
        return nullptr;
    memmove(slot + 1 + grow, slot + 1, len);
    put_varint(slot, len);
    return b + grow;
}

// The writers below return the new output position, or nullptr when the
// field does not fit before end.
template <uint32_t Tag> __attribute__((always_inline)) inline uint8_t *w_varint(uint8_t *o, const uint8_t *end, uint64_t v)
{
    if (__builtin_expect(end - o < kFieldMax, 0) && !room(o, end, kTagLen<Tag> + varint_len(v)))
        return nullptr;
    return put_varint(put_tag<Tag>(o), v);
}

template <uint32_t Tag> __attribute__((always_inline)) inline uint8_t *w_bool(uint8_t *o, const uint8_t *end, uint8_t v)
{
    if (__builtin_expect(end - o < kFieldMax, 0) && !room(o, end, kTagLen<Tag> + 1u))
        return nullptr;
    o = put_tag<Tag>(o);
    *o++ = bool_byte(v);
    return o;
}

template <uint32_t Tag> inline uint8_t *w_fixed32(uint8_t *o, const uint8_t *end, uint32_t v)
{
    if (__builtin_expect(end - o < kFieldMax, 0) && !room(o, end, kTagLen<Tag> + 4u))
        return nullptr;
    return put_fixed32(put_tag<Tag>(o), v);
}

template <uint32_t Tag> uint8_t *w_payload(uint8_t *o, const uint8_t *end, const void *data, uint64_t n, size_t slack)
{
    if (end - o < kFieldMax && !room(o, end, kTagLen<Tag> + varint_len(n)))
        return nullptr;
    o = put_varint(put_tag<Tag>(o), n);
    if (!payload_fits(o, end, n, slack))
        return nullptr;
    return put_raw(o, data, n);
}

template <uint32_t Tag> inline uint8_t *w_string(uint8_t *o, const uint8_t *end, const char *s, size_t slack)
{
    return s ? w_payload<Tag>(o, end, s, strlen(s), slack) : o;
}

template <uint32_t Tag, typename T> uint8_t *w_rep_varints(uint8_t *o, const uint8_t *end, const T *arr, uint32_t n)
{
    for (uint32_t k = 0; k < n; k++)
        if (!(o = w_varint<Tag>(o, end, arr[k])))
            return nullptr;
    return o;
}

template <uint32_t Tag> uint8_t *w_rep_bytes(uint8_t *o, const uint8_t *end, const ondel_bytes *arr, uint32_t n, size_t slack)
{
    for (uint32_t k = 0; k < n; k++)
        if (!(o = w_payload<Tag>(o, end, arr[k].data, arr[k].len, slack)))
            return nullptr;
    return o;
}

// An embedded message behind a one-byte length slot. Not set but holding
// presence bits below, it is written only when its body is not empty.
template <uint32_t Tag, typename Rec>
__attribute__((always_inline)) inline uint8_t *w_msg(uint8_t *o, uint8_t *end, const Rec *r, bool set, size_t slack,
                                                     uint8_t *(*body)(const void *, uint8_t *, uint8_t *, size_t))
{
    if (__builtin_expect(end - o < kFieldMax, 0) && !room(o, end, kTagLen<Tag> + 1u))
        return nullptr;
    uint8_t *slot = put_tag<Tag>(o);
    uint8_t *b = body(r, slot + 1, end, slack + kSlotGrow);
    if (!b)
        return nullptr;
    if (!set && b == slot + 1)
        return o;
    return close_slot(slot, b, end);
}

template <uint32_t Tag, typename Rec>
uint8_t *w_rep_msg(uint8_t *o, uint8_t *end, const Rec *arr, uint32_t n, size_t slack,
                   uint8_t *(*body)(const void *, uint8_t *, uint8_t *, size_t))
{
    for (uint32_t k = 0; k < n; k++)
        if (!(o = w_msg<Tag>(o, end, &arr[k], true, slack, body)))
            return nullptr;
    return o;
}

} // namespace ondel_fast

#endif

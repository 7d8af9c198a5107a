// Keys of the encapsulation-id service folded to the bytes that are not
// zero, and back.
#include <stddef.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "feid_mgr.h"

namespace feid {
// A word map of more than one byte (map bytes at out + 1, the words' bytes
// from out + 1 + map to out + n) as a bit per map byte that is not zero and
// those bytes: most of a path key's eight-word groups are zero. The new
// length.
size_t compact_map(uint8_t *out, size_t map, size_t n)
{
    uint8_t m[(folded_key::kWords + 7) / 8];
    memcpy(m, out + 1, map);
    const size_t top = (map + 7) / 8;
    size_t at = 1 + top;
    memset(out + 1, 0, top);
    const size_t data = n - 1 - map;
    uint8_t groups[sizeof m];
    size_t ng = 0;
    for (size_t g = 0; g < map; g++)
        if (m[g]) {
            out[1 + g / 8] |= static_cast<uint8_t>(1u << (g % 8));
            groups[ng++] = m[g];
        }
    memmove(out + at + ng, out + 1 + map, data);
    memcpy(out + at, groups, ng);
    return at + ng + data;
}

// One to one for keys of one length: the tag, a bit per 8-byte word that
// is not zero (for keys of more than eight words, a bit per group of eight
// words that is not zero, then the group's bits), then for each such word
// a bit per byte that is not zero and those bytes. Most of a key is zero
// words, and most bytes of the others.
static_assert(sizeof(fib_encap_id_path_key_t) % 8 == 0 && sizeof(fib_encap_id_nhid_key_t) % 8 == 0);
// head: when given, the key's first four words are read from there.
void fold_key(char tag, const void *k, size_t n, folded_key *f, const void *head)
{
    const auto *b = static_cast<const uint8_t *>(k);
    const auto *hb = static_cast<const uint8_t *>(head);
    auto word_at = [&](size_t i) { return hb && i < 4 ? hb + 8 * i : b + 8 * i; };
    auto *out = reinterpret_cast<uint8_t *>(f->b);
    const size_t words = n / 8, map = (words + 7) / 8;
    out[0] = static_cast<uint8_t>(tag);
    memset(out + 1, 0, map);
    size_t o = 1 + map;
#ifdef __SSE2__
    // Two words at a time: one compare gives the bit per byte that is not
    // zero, where a word's own was gathered by a multiply (and the test of
    // four zero words read them back through memory).
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 2 <= words; i += 2) {
        if (i % 8 == 0 && i + 8 <= words && !(hb && i == 0)) {
            // Most of a path key is runs of zero: 64 bytes passed at once.
            const auto *q = reinterpret_cast<const __m128i *>(b + 8 * i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                             _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xffff) {
                i += 6;
                continue;
            }
        }
        const uint8_t *wp = word_at(i);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(wp));
        uint32_t nz = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu;
        for (size_t j = i; nz; j++, nz >>= 8) {
            auto bits = static_cast<uint8_t>(nz);
            if (!bits)
                continue;
            out[1 + j / 8] |= static_cast<uint8_t>(1u << (j % 8));
            out[o++] = bits;
            for (; bits; bits &= static_cast<uint8_t>(bits - 1))
                out[o++] = wp[8 * (j - i) + __builtin_ctz(bits)];
        }
    }
    for (; i < words; i++) {
        uint64_t w[1];
        memcpy(w, word_at(i), 8);
#else
    for (size_t i = 0; i < words; i++) {
        uint64_t w[4];
        if (i + 4 <= words && !(hb && i < 4)) {
            memcpy(w, b + 8 * i, 32);
            if (!(w[0] | w[1] | w[2] | w[3])) {
                i += 3;
                continue;
            }
        } else {
            memcpy(w, word_at(i), 8);
        }
#endif
        if (!w[0])
            continue;
        out[1 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        // A bit per byte that is not zero, the byte's low bit gathered.
        uint64_t t = w[0] | (w[0] >> 4);
        t |= t >> 2;
        t |= t >> 1;
        t &= 0x0101010101010101ull;
        auto bits = static_cast<uint8_t>((t * 0x0102040810204080ull) >> 56);
        out[o++] = bits;
        for (; bits; bits &= static_cast<uint8_t>(bits - 1))
            out[o++] = static_cast<uint8_t>(w[0] >> (8 * __builtin_ctz(bits)));
    }
    f->n = map > 1 ? compact_map(out, map, o) : o;
}

// The key fold_key folded (n bytes).
void unfold_key(const char *f, size_t len, void *k, size_t n)
{
    auto *out = static_cast<uint8_t *>(k);
    const auto *in = reinterpret_cast<const uint8_t *>(f);
    const size_t words = n / 8, map = (words + 7) / 8;
    memset(out, 0, n);
    uint8_t m[(folded_key::kWords + 7) / 8] = {};
    size_t o = 1;
    if (map > 1) {
        const size_t top = (map + 7) / 8;
        o = 1 + top;
        for (size_t g = 0; g < map && o < len; g++)
            if (in[1 + g / 8] >> (g % 8) & 1)
                m[g] = in[o++];
    } else if (map == 1 && len > 1) {
        m[0] = in[o++];
    }
    for (size_t i = 0; i < words && o < len; i++) {
        if (!(m[i / 8] >> (i % 8) & 1))
            continue;
        const uint8_t bits = in[o++];
        for (size_t j = 0; j < 8 && o < len; j++)
            if (bits >> j & 1)
                out[8 * i + j] = in[o++];
    }
}

folded_key nhid_key_of(const fib_encap_id_nhid_key_t &k)
{
    folded_key f;
    fold_key('n', &k, sizeof k, &f);
    f.hv = bytes_hash(f.view());
    return f;
}

// A single key's folded bytes and place in the table of keys.
folded_key single_of(const fib_encap_id_path_key_t &k, uint64_t *prefix_hv)
{
    folded_key f;
    fold_key('p', &k, sizeof k, &f);
    *prefix_hv = prefix_hash_of(k);
    f.hv = path_hash(*prefix_hv, f);
    return f;
}

// A key of its prefix's own list is kept without what the list says of it
// (its table, address and length), tag 'l': the keys of a route's list are
// most of what the service holds, and each of them repeated the prefix.
void fold_listed(const fib_encap_id_path_key_t &k, folded_key *f)
{
    static_assert(offsetof(fib_encap_id_path_key_t, prefix_len) < 32);
    uint8_t head[32];
    memcpy(head, &k, sizeof head);
    memset(head + offsetof(fib_encap_id_path_key_t, table_id), 0, sizeof k.table_id);
    memset(head + offsetof(fib_encap_id_path_key_t, prefix), 0, sizeof k.prefix);
    head[offsetof(fib_encap_id_path_key_t, prefix_len)] = 0;
    fold_key('l', &k, sizeof k, f, head);
}

// Two keys alike but for their prefix's table, address and length, which
// a listed key is folded without.
bool same_but_prefix(const fib_encap_id_path_key_t &a, const fib_encap_id_path_key_t &b)
{
    constexpr size_t tail = offsetof(fib_encap_id_path_key_t, prefix_len) + 1;
    static_assert(offsetof(fib_encap_id_path_key_t, table_id) == sizeof a.version);
    const auto *x = reinterpret_cast<const char *>(&a), *y = reinterpret_cast<const char *>(&b);
    return a.version == b.version && memcmp(x + tail, y + tail, sizeof a - tail) == 0;
}

// fold_listed of the key at place i of a list, through the memo of the
// last list; the folded bytes' hash.
uint64_t fold_listed_at(fib_encap_id_mgr *h, uint32_t i, const fib_encap_id_path_key_t &k, folded_key *f)
{
    if (h->memo.size() <= i)
        h->memo.resize(i + 1);
    fib_encap_id_mgr::fold_memo &m = h->memo[i];
    if (m.valid && same_but_prefix(m.key, k)) {
        memcpy(f->b, m.f.b, m.f.n);
        f->n = m.f.n;
        return m.hash;
    }
    fold_listed(k, f);
    m.key = k;
    memcpy(m.f.b, f->b, f->n);
    m.f.n = f->n;
    m.hash = bytes_hash(f->view());
    m.valid = true;
    return m.hash;
}

// A listed key's bytes folded whole again, as a key held on its own is.
folded_key full_of_listed(const char *b, size_t len, const prefix_key &p)
{
    fib_encap_id_path_key_t k;
    unfold_key(b, len, &k, sizeof k);
    memcpy(&k.table_id, p.data(), sizeof k.table_id);
    memcpy(&k.prefix, p.data() + sizeof k.table_id, sizeof k.prefix);
    k.prefix_len = static_cast<uint8_t>(p.back());
    folded_key f;
    fold_key('p', &k, sizeof k, &f);
    return f;
}
}  // namespace feid

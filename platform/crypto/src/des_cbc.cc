// DES in CBC mode: the standard's tables folded into eight S-box and
// permutation tables at compile time, the rounds on halves kept rotated
// left by one bit (so each round's expansion is one rotate and two masks a
// box), and the interleaved pass over several chains.
#include "des_cbc.h"

#include <cstring>
#include <utility>

namespace {

constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

constexpr uint32_t rotl(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }
constexpr uint32_t rotr(uint32_t v, unsigned n) { return (v >> n) | (v << (32 - n)); }

// Box b's outputs for each 6-bit input (first expansion bit highest), put
// through the round permutation and rotated left by one, as the halves are;
// a plain array, so that a lookup is an address in every build.
struct sp_table {
    uint32_t t[8][64];
};

constexpr sp_table make_sp()
{
    sp_table s{};
    for (int b = 0; b < 8; b++)
        for (uint32_t x = 0; x < 64; x++) {
            uint32_t row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 0xf;
            uint32_t in = static_cast<uint32_t>(kS[b][row * 16 + col]) << (28 - 4 * b), out = 0;
            for (int i = 0; i < 32; i++)
                out |= ((in >> (32 - kP[i])) & 1) << (31 - i);
            s.t[b][x] = rotl(out, 1);
        }
    return s;
}
constexpr sp_table kSpTable = make_sp();
constexpr const uint32_t (&kSp)[8][64] = kSpTable.t;

inline uint32_t be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Swaps the bits of a under mask << n with those of b under mask.
inline void exchange(uint32_t &a, uint32_t &b, unsigned n, uint32_t mask)
{
    uint32_t w = ((a >> n) ^ b) & mask;
    b ^= w;
    a ^= w << n;
}

// The initial permutation as exchanges of bit groups between the halves,
// then the rotation of both; fp undoes it step by step.
inline void ip(uint32_t &l, uint32_t &r)
{
    exchange(l, r, 4, 0x0f0f0f0fu);
    exchange(l, r, 16, 0x0000ffffu);
    exchange(r, l, 2, 0x33333333u);
    exchange(r, l, 8, 0x00ff00ffu);
    r = rotl(r, 1);
    exchange(l, r, 0, 0xaaaaaaaau);
    l = rotl(l, 1);
}

inline void fp(uint32_t &l, uint32_t &r)
{
    l = rotr(l, 1);
    exchange(l, r, 0, 0xaaaaaaaau);
    r = rotr(r, 1);
    exchange(r, l, 8, 0x00ff00ffu);
    exchange(r, l, 2, 0x33333333u);
    exchange(l, r, 16, 0x0000ffffu);
    exchange(l, r, 4, 0x0f0f0f0fu);
}

// One round: l ^= f(r, subkey k[0..1]). k[0] holds the odd boxes' key
// bits, k[1] the even ones', each box's six in the low six bits of a byte.
// The eight lookups are folded pairwise, not in one long chain.
inline void round(uint32_t &l, uint32_t r, const uint32_t *k)
{
    uint32_t u = rotr(r, 4) ^ k[0], v = r ^ k[1];
    uint32_t a = kSp[6][u & 0x3f] ^ kSp[4][(u >> 8) & 0x3f];
    uint32_t b = kSp[2][(u >> 16) & 0x3f] ^ kSp[0][(u >> 24) & 0x3f];
    uint32_t c = kSp[7][v & 0x3f] ^ kSp[5][(v >> 8) & 0x3f];
    uint32_t d = kSp[3][(v >> 16) & 0x3f] ^ kSp[1][(v >> 24) & 0x3f];
    l ^= (a ^ b) ^ (c ^ d);
}

// Sixteen rounds of independent blocks, one a lane, their rounds side by
// side so the processor overlaps them; the halves come back swapped, as
// the cipher's output is.
template <size_t... J>
inline void rounds(const uint32_t *const *ks, uint32_t *l, uint32_t *r, std::index_sequence<J...>)
{
#pragma GCC unroll 8
    for (int i = 0; i < 32; i += 4) {
        (round(l[J], r[J], ks[J] + i), ...);
        (round(r[J], l[J], ks[J] + i + 2), ...);
    }
    (std::swap(l[J], r[J]), ...);
}

template <size_t N>
void pass(des_cbc_chain *const *ch, uint8_t *data, size_t blocks)
{
    const uint32_t *ks[N];
    for (size_t k = 0; k < N; k++)
        ks[k] = ch[k]->ks;
    // Chain k's output of the last step: chain k + 1's input in this one.
    uint32_t hl[N] = {}, hr[N] = {};
    for (size_t s = 0; s < blocks + N - 1; s++) {
        uint32_t inl[N], inr[N], l[N], r[N];
        for (size_t k = 0; k < N; k++) {
            if (k > 0) {
                inl[k] = hl[k - 1];
                inr[k] = hr[k - 1];
            } else if (s < blocks) {
                inl[0] = be32(data + 8 * s);
                inr[0] = be32(data + 8 * s + 4);
                ip(inl[0], inr[0]);
            } else {
                inl[0] = inr[0] = 0;  // past the end: worked and thrown away
            }
            l[k] = inl[k];
            r[k] = inr[k];
            if (ch[k]->enc) {
                l[k] ^= ch[k]->iv[0];
                r[k] ^= ch[k]->iv[1];
            }
        }
        rounds(ks, l, r, std::make_index_sequence<N>());
        for (size_t k = 0; k < N; k++) {
            if (s < k || s - k >= blocks)
                continue;  // this chain has no block in this step
            if (ch[k]->enc) {
                ch[k]->iv[0] = l[k];
                ch[k]->iv[1] = r[k];
            } else {
                l[k] ^= ch[k]->iv[0];
                r[k] ^= ch[k]->iv[1];
                ch[k]->iv[0] = inl[k];
                ch[k]->iv[1] = inr[k];
            }
            hl[k] = l[k];
            hr[k] = r[k];
        }
        if (s + 1 >= N) {
            uint32_t ol = hl[N - 1], or_ = hr[N - 1];
            fp(ol, or_);
            put_be32(data + 8 * (s + 1 - N), ol);
            put_be32(data + 8 * (s + 1 - N) + 4, or_);
        }
    }
}

}  // namespace

void des_cbc_init(des_cbc_chain *c, const uint8_t key[8], const uint8_t iv[8], bool enc)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; i++)
        k = (k << 8) | key[i];
    uint32_t cd_c = 0, cd_d = 0;  // the two 28-bit registers
    for (int i = 0; i < 28; i++) {
        cd_c |= static_cast<uint32_t>((k >> (64 - kPc1[i])) & 1) << (27 - i);
        cd_d |= static_cast<uint32_t>((k >> (64 - kPc1[i + 28])) & 1) << (27 - i);
    }
    uint32_t sub[32];
    for (int n = 0; n < 16; n++) {
        for (int s = 0; s < kShifts[n]; s++) {
            cd_c = ((cd_c << 1) | (cd_c >> 27)) & 0x0fffffffu;
            cd_d = ((cd_d << 1) | (cd_d >> 27)) & 0x0fffffffu;
        }
        uint64_t cd = (static_cast<uint64_t>(cd_c) << 28) | cd_d;
        uint64_t kn = 0;  // the round's 48 key bits, first highest
        for (int i = 0; i < 48; i++)
            kn |= ((cd >> (56 - kPc2[i])) & 1) << (47 - i);
        uint32_t odd = 0, even = 0;
        for (int b = 0; b < 8; b++) {
            uint32_t six = static_cast<uint32_t>(kn >> (42 - 6 * b)) & 0x3f;
            // Boxes 1, 3, 5, 7 (b even) and 2, 4, 6, 8 at bytes 3, 2, 1, 0.
            (b % 2 == 0 ? odd : even) |= six << (24 - 8 * (b / 2));
        }
        sub[2 * n] = odd;
        sub[2 * n + 1] = even;
    }
    for (int n = 0; n < 16; n++) {
        int from = enc ? n : 15 - n;
        c->ks[2 * n] = sub[2 * from];
        c->ks[2 * n + 1] = sub[2 * from + 1];
    }
    uint32_t l = be32(iv), r = be32(iv + 4);
    ip(l, r);
    c->iv[0] = l;
    c->iv[1] = r;
    c->enc = enc;
    volatile uint32_t *wipe = sub;
    for (int i = 0; i < 32; i++)
        wipe[i] = 0;
}

void des_cbc_pass(des_cbc_chain *const *chains, size_t n, uint8_t *data, size_t len)
{
    size_t blocks = len / 8;
    if (blocks == 0)
        return;
    if (n == 1)
        pass<1>(chains, data, blocks);
    else if (n == 2)
        pass<2>(chains, data, blocks);
    else
        pass<3>(chains, data, blocks);
}

/*
 * Keeps a fixed set of 512 bits in a record that the caller owns, with no other state.
 * Initialising writes the header, and the bit operations touch only the words, so a header stays
 * valid while bits change. Single-bit calls find their place with bit / 64 and bit % 64 and ignore
 * numbers out of range. The counts and searches go through the words from the lowest up, cutting
 * any limit to 512.
 */
#include "lbitmap.h"

#include <arpa/inet.h>
#include <string.h>

extern "C" void lbitmap_init(lbitmap_t *bm, uint32_t nbits)
{
    memset(bm, 0, sizeof *bm);
    (void)nbits;  // one size only: callers asking for less get the same record
    bm->nbits_be = htonl(LBITMAP_BITS);
    bm->nwords_be = htonl(LBITMAP_WORDS);
}

extern "C" int lbitmap_valid(const lbitmap_t *bm)
{
    // A zero header passes only when no bit is set; bits under a header that was never written are
    // refused.
    if (bm->nbits_be == 0 && bm->nwords_be == 0)
        return lbitmap_is_empty(bm);
    return ntohl(bm->nbits_be) == LBITMAP_BITS && ntohl(bm->nwords_be) == LBITMAP_WORDS;
}

extern "C" void lbitmap_set(lbitmap_t *bm, uint32_t bit)
{
    if (bit < LBITMAP_BITS)
        bm->words[bit / 64] |= 1ull << (bit % 64);
}

extern "C" void lbitmap_clear(lbitmap_t *bm, uint32_t bit)
{
    if (bit < LBITMAP_BITS)
        bm->words[bit / 64] &= ~(1ull << (bit % 64));
}

extern "C" int lbitmap_test(const lbitmap_t *bm, uint32_t bit)
{
    return bit < LBITMAP_BITS && (bm->words[bit / 64] >> (bit % 64)) & 1;
}

extern "C" void lbitmap_clear_all(lbitmap_t *bm) { memset(bm->words, 0, sizeof bm->words); }

extern "C" uint32_t lbitmap_count(const lbitmap_t *bm) { return lbitmap_count_below(bm, LBITMAP_BITS); }

extern "C" uint32_t lbitmap_count_below(const lbitmap_t *bm, uint32_t limit)
{
    if (limit > LBITMAP_BITS)
        limit = LBITMAP_BITS;
    uint32_t n = 0;
    for (uint32_t w = 0; w * 64 < limit; w++) {
        uint64_t v = bm->words[w];
        // Masks the last, partly covered word: limit 70 takes all of word 0 and the low 6 bits of
        // word 1. A full word skips this, as a shift by 64 is undefined.
        if (limit - w * 64 < 64)
            v &= (1ull << (limit - w * 64)) - 1;
        n += (uint32_t)__builtin_popcountll(v);
    }
    return n;
}

extern "C" uint32_t lbitmap_first_clear(const lbitmap_t *bm, uint32_t limit)
{
    if (limit > LBITMAP_BITS)
        limit = LBITMAP_BITS;
    for (uint32_t w = 0; w * 64 < limit; w++) {
        uint64_t inv = ~bm->words[w];
        // A full word inverts to 0, for which __builtin_ctzll is undefined.
        if (inv) {
            uint32_t b = w * 64 + (uint32_t)__builtin_ctzll(inv);
            // The clear bit found may lie at or past the limit in the last word; then the limit
            // itself is the answer.
            return b < limit ? b : limit;
        }
    }
    return limit;
}

extern "C" uint32_t lbitmap_first_set(const lbitmap_t *bm)
{
    for (uint32_t w = 0; w < LBITMAP_WORDS; w++)
        if (bm->words[w])
            return w * 64 + (uint32_t)__builtin_ctzll(bm->words[w]);
    return LBITMAP_BITS;
}

extern "C" int lbitmap_is_empty(const lbitmap_t *bm)
{
    for (uint64_t w : bm->words)
        if (w)
            return 0;
    return 1;
}

/*
 * Large bitmap: 512 bits in one 72-byte record that travels inside batch
 * path items. Layout, fixed: 32-bit bit count and 32-bit word count, both
 * big-endian (512 and 8), then eight 64-bit bit words in host order; bit n
 * is bit n % 64 of word n / 64.
 */
#ifndef LBITMAP_H
#define LBITMAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LBITMAP_BITS 512u
#define LBITMAP_WORDS 8u

typedef struct lbitmap_s {
    uint32_t nbits_be;
    uint32_t nwords_be;
    uint64_t words[LBITMAP_WORDS];
} lbitmap_t;

#ifdef __cplusplus
static_assert(sizeof(lbitmap_t) == 72, "lbitmap record is 72 bytes");
#endif

/* Empties the record and writes its header (bits above 512 are cut). */
void lbitmap_init(lbitmap_t *bm, uint32_t nbits);
/* 1 when the header is the one lbitmap_init writes: the check for a record
 * read from outside. An all-zero record (header never written) counts as an
 * empty bitmap and is accepted too. */
int lbitmap_valid(const lbitmap_t *bm);
/* Bit operations ignore bits at or above 512. */
void lbitmap_set(lbitmap_t *bm, uint32_t bit);
void lbitmap_clear(lbitmap_t *bm, uint32_t bit);
int lbitmap_test(const lbitmap_t *bm, uint32_t bit);
void lbitmap_clear_all(lbitmap_t *bm);
uint32_t lbitmap_count(const lbitmap_t *bm);
/* Count of set bits below `limit`. */
uint32_t lbitmap_count_below(const lbitmap_t *bm, uint32_t limit);
/* Lowest clear bit below `limit`, or `limit` when all are set. */
uint32_t lbitmap_first_clear(const lbitmap_t *bm, uint32_t limit);
/* Lowest set bit, or 512 when empty. */
uint32_t lbitmap_first_set(const lbitmap_t *bm);
int lbitmap_is_empty(const lbitmap_t *bm);

#ifdef __cplusplus
}
#endif

#endif

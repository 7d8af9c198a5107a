/*
 * Checks the bitmap record from two sides: its bytes in memory, with the headers that are accepted
 * or refused, and the results of the bit operations. The second test builds on one bitmap step by
 * step, so each expectation depends on the calls before it.
 */
#include "lbitmap.h"

#include <gtest/gtest.h>
#include <string.h>

TEST(Lbitmap, LayoutIsFixed)
{
    lbitmap_t bm;
    lbitmap_init(&bm, 512);
    const auto *b = reinterpret_cast<const uint8_t *>(&bm);
    // Header big-endian: 512 bits, 8 words.
    const uint8_t hdr[8] = {0, 0, 2, 0, 0, 0, 0, 8};
    EXPECT_EQ(memcmp(b, hdr, 8), 0);
    lbitmap_set(&bm, 64);
    uint64_t w;
    // Bit 64 is bit 0 of word 1, which starts at byte 8 + 8 = 16.
    memcpy(&w, b + 16, 8);
    EXPECT_EQ(w, 1u);
    EXPECT_TRUE(lbitmap_valid(&bm));
    bm.nbits_be = 7;
    EXPECT_FALSE(lbitmap_valid(&bm));
    lbitmap_t zero{};
    EXPECT_TRUE(lbitmap_valid(&zero));
    // One bit under a zero header is enough to have the record refused.
    zero.words[7] = 1;
    EXPECT_FALSE(lbitmap_valid(&zero));
}

TEST(Lbitmap, Operations)
{
    lbitmap_t bm;
    lbitmap_init(&bm, 512);
    EXPECT_TRUE(lbitmap_is_empty(&bm));
    EXPECT_EQ(lbitmap_first_clear(&bm, 64), 0u);
    EXPECT_EQ(lbitmap_first_set(&bm), 512u);
    for (uint32_t b : {0u, 1u, 63u, 64u, 511u, 512u, 9999u})
        lbitmap_set(&bm, b);
    // Of the seven numbers, 512 and 9999 are out of range and leave no trace.
    EXPECT_EQ(lbitmap_count(&bm), 5u);
    EXPECT_EQ(lbitmap_count_below(&bm, 64), 3u);
    EXPECT_TRUE(lbitmap_test(&bm, 511));
    EXPECT_FALSE(lbitmap_test(&bm, 512));
    EXPECT_EQ(lbitmap_first_clear(&bm, 64), 2u);
    EXPECT_EQ(lbitmap_first_set(&bm), 0u);
    for (uint32_t b = 0; b < 64; b++)
        lbitmap_set(&bm, b);
    EXPECT_EQ(lbitmap_first_clear(&bm, 64), 64u);
    // Bits 0 to 64 are now set, so with limit 66 the search goes on into word 1 and finds 65.
    EXPECT_EQ(lbitmap_first_clear(&bm, 66), 65u);
    lbitmap_clear(&bm, 5);
    EXPECT_EQ(lbitmap_first_clear(&bm, 64), 5u);
    lbitmap_clear_all(&bm);
    EXPECT_TRUE(lbitmap_is_empty(&bm));
    EXPECT_TRUE(lbitmap_valid(&bm));
}

// gRIBI opaque keys: what the encoder writes decodes to the same prefix and
// tail, a key written by the gRIBI library's layout (prefix of 16 bytes,
// then the object's kind and id) gives its prefix, and bytes that are no
// key are refused.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "fib_opaque_gribi.h"

namespace {

TEST(FibOpaqueGribi, WhatIsEncodedDecodes)
{
    uint8_t prefix[16];
    for (int i = 0; i < 16; i++)
        prefix[i] = (uint8_t)(0xa0 + i);
    const uint8_t tail[9] = {4, 0, 0, 0, 0, 0, 0, 0, 7};
    uint8_t key[5121];
    const int len = ondel_fib_opaque_gribi_key_encode_ext(prefix, 128, tail, sizeof tail, key, sizeof key);
    ASSERT_EQ(len, 1 + 16 + 9);
    EXPECT_EQ(key[0], 16);
    ondel_fib_gribi_key_t *k = nullptr;
    ASSERT_EQ(ondel_fib_opaque_gribi_key_decode(key, (uint32_t)len, &k), 0);
    EXPECT_EQ(k->has_prefix, 1u);
    EXPECT_EQ(k->prefix_bits, 128u);
    EXPECT_EQ(memcmp(k->prefix, prefix, 16), 0);
    ASSERT_EQ(k->tail_len, 9u);
    EXPECT_EQ(memcmp(k->tail, tail, 9), 0);
    ondel_fib_opaque_gribi_key_free(k);
    // The prefix alone, and a key without a prefix.
    ASSERT_EQ(ondel_fib_opaque_gribi_key_encode_ext(prefix, 128, nullptr, 0, key, sizeof key), 17);
    ASSERT_EQ(ondel_fib_opaque_gribi_key_decode(key, 17, &k), 0);
    EXPECT_EQ(k->tail_len, 0u);
    ondel_fib_opaque_gribi_key_free(k);
    ASSERT_EQ(ondel_fib_opaque_gribi_key_encode_ext(nullptr, 0, tail, 1, key, sizeof key), 2);
    ASSERT_EQ(ondel_fib_opaque_gribi_key_decode(key, 2, &k), 0);
    EXPECT_EQ(k->has_prefix, 0u);
    ondel_fib_opaque_gribi_key_free(k);
}

TEST(FibOpaqueGribi, BadArgumentsAndBytesAreRefused)
{
    uint8_t prefix[16] = {}, key[32];
    EXPECT_EQ(ondel_fib_opaque_gribi_key_encode_ext(prefix, 127, nullptr, 0, key, sizeof key), -1);
    EXPECT_EQ(ondel_fib_opaque_gribi_key_encode_ext(prefix, 2048, nullptr, 0, key, sizeof key), -1);
    EXPECT_EQ(ondel_fib_opaque_gribi_key_encode_ext(prefix, 128, nullptr, 0, key, 16), -1);
    EXPECT_EQ(ondel_fib_opaque_gribi_key_encode_ext(nullptr, 128, nullptr, 0, key, sizeof key), -1);
    ondel_fib_gribi_key_t *k = reinterpret_cast<ondel_fib_gribi_key_t *>(1);
    const std::vector<std::vector<uint8_t>> bad = {{}, {16, 1, 2}, {255}, {1}};
    for (const auto &b : bad) {
        EXPECT_EQ(ondel_fib_opaque_gribi_key_decode(b.data(), (uint32_t)b.size(), &k), -1) << b.size();
        EXPECT_EQ(k, nullptr);
    }
    EXPECT_EQ(ondel_fib_opaque_gribi_key_decode(nullptr, 4, &k), -1);
}

}  // namespace

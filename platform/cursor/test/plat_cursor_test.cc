#include "plat_cursor.h"

#include <cstring>

#include <gtest/gtest.h>

TEST(Cursor, ReadsInOrderAndChecksTheEnd)
{
    const uint8_t buf[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xac, 0x02};
    plat_cursor c;
    cursor_init(&c, buf, sizeof(buf));
    uint8_t a;
    uint16_t b;
    uint32_t d;
    uint64_t v;
    ASSERT_EQ(0, cursor_get_u8(&c, &a));
    ASSERT_EQ(0, cursor_get_u16_be(&c, &b));
    ASSERT_EQ(0, cursor_get_u32_le(&c, &d));
    EXPECT_EQ(1, a);
    EXPECT_EQ(0x0203, b);
    EXPECT_EQ(0x07060504u, d);
    EXPECT_EQ(-1, cursor_end(&c));
    ASSERT_EQ(0, cursor_get_varint(&c, &v));
    EXPECT_EQ(300u, v);
    EXPECT_EQ(0, cursor_end(&c));
}

TEST(Cursor, ShortReadsFailAndStayFailed)
{
    const uint8_t buf[] = {1, 2, 3};
    plat_cursor c;
    cursor_init(&c, buf, sizeof(buf));
    uint32_t d;
    EXPECT_EQ(-1, cursor_get_u32_be(&c, &d));
    uint8_t a;
    EXPECT_EQ(-1, cursor_get_u8(&c, &a));  // failure is sticky
    EXPECT_EQ(-1, cursor_end(&c));

    cursor_init(&c, buf, sizeof(buf));
    EXPECT_EQ(-1, cursor_skip(&c, UINT64_MAX));  // no wrap-around
    const uint8_t over[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02};
    uint64_t v;
    cursor_init(&c, over, sizeof(over));
    EXPECT_EQ(-1, cursor_get_varint(&c, &v));
    const uint8_t unterminated[] = {0x80, 0x80};
    cursor_init(&c, unterminated, sizeof(unterminated));
    EXPECT_EQ(-1, cursor_get_varint(&c, &v));
    EXPECT_EQ(-1, cursor_get_u8(&c, &a));  // a failed varint leaves the cursor failed
    const uint8_t eleven[] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    cursor_init(&c, eleven, sizeof(eleven));
    EXPECT_EQ(-1, cursor_get_varint(&c, &v));
    cursor_init(&c, nullptr, 0);  // nothing to read, and no buffer behind it
    EXPECT_EQ(-1, cursor_get_varint(&c, &v));
    EXPECT_EQ(-1, cursor_end(&c));
}

TEST(Cursor, VarintsOfEveryLengthReadWhole)
{
    // The widest value, ten bytes, then a one-byte and a five-byte one.
    const uint8_t buf[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,
                           0x05, 0x81, 0x80, 0x80, 0x80, 0x0c};
    plat_cursor c;
    cursor_init(&c, buf, sizeof(buf));
    uint64_t v = 0;
    ASSERT_EQ(0, cursor_get_varint(&c, &v));
    EXPECT_EQ(UINT64_MAX, v);
    ASSERT_EQ(0, cursor_get_varint(&c, &v));
    EXPECT_EQ(5u, v);
    ASSERT_EQ(0, cursor_get_varint(&c, &v));
    EXPECT_EQ(0xc0000001u, v);
    EXPECT_EQ(0, cursor_end(&c));
}

// Each length from one to ten bytes, with more bytes after it and as the
// buffer's last, reads the value it encodes and no byte past it.
TEST(Cursor, VarintsReadAlikeWhateverFollows)
{
    for (unsigned len = 1; len <= 10; len++) {
        const uint64_t want = len == 10 ? UINT64_MAX : (uint64_t(1) << (7 * len)) - 1 - (len > 1 ? 5 : 0);
        uint8_t enc[10];
        unsigned n = 0;
        for (uint64_t x = want;; x >>= 7) {
            enc[n++] = static_cast<uint8_t>((x & 0x7f) | (x > 0x7f ? 0x80 : 0));
            if (x <= 0x7f)
                break;
        }
        ASSERT_EQ(len, n);
        for (unsigned tail : {0u, 12u}) {
            uint8_t buf[24] = {};
            memcpy(buf, enc, n);
            plat_cursor c;
            cursor_init(&c, buf, n + tail);
            uint64_t v = 0;
            ASSERT_EQ(0, cursor_get_varint(&c, &v)) << len << " bytes, " << tail << " after";
            EXPECT_EQ(want, v) << len << " bytes, " << tail << " after";
            EXPECT_EQ(tail, cursor_left(&c));
            if (len > 1) {  // cut short by one byte, it fails
                cursor_init(&c, buf, n - 1);
                EXPECT_EQ(-1, cursor_get_varint(&c, &v)) << len << " bytes";
            }
        }
    }
}

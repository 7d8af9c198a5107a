// The codec's own varint reader (ondel_fast.h) against the shared bounded
// reader (plat_cursor.h), over one table of inputs: a 64-bit field of one
// message, as the generated decoder reads it and as the cursor reads it.
#include <tarnel/ondel_msgs.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plat_cursor.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Read {
    bool ok;
    uint64_t v;
};

// The message holding only field 1 (a 64-bit varint) with these bytes.
Bytes field1(const Bytes &varint)
{
    // Room first: gcc 12 reads the growth of a one-byte vector by insert
    // as an overrun of its first byte (-Warray-bounds), which it is not.
    Bytes b;
    b.reserve(1 + varint.size());
    b.push_back(0x08);
    b.insert(b.end(), varint.begin(), varint.end());
    return b;
}

Read by_codec(const Bytes &msg)
{
    ondel_rib_encap_id rec;
    memset(&rec, 0, sizeof rec);
    if (ondel_rib_encap_id_decode_ext(&rec, msg.data(), msg.size()) != 0)
        return {false, 0};
    return {true, rec.encap_id};
}

Read by_cursor(const Bytes &msg)
{
    plat_cursor c;
    cursor_init(&c, msg.data(), msg.size());
    uint64_t tag = 0, v = 0;
    if (cursor_get_varint(&c, &tag) != 0 || tag != 0x08 || cursor_get_varint(&c, &v) != 0 || cursor_end(&c) != 0)
        return {false, 0};
    return {true, v};
}

// The smallest and largest value of each length and the cuts of each; past
// 64 bits the two part: the codec keeps the low 64 bits of a tenth byte
// above 1 and skips further continuation bytes, the cursor refuses both.
TEST(OndelReader, CodecAndCursorReadOneTable)
{
    struct Row {
        Bytes varint;
        bool codec_ok, cursor_ok;
        uint64_t v;
    };
    std::vector<Row> rows;
    for (unsigned len = 1; len <= 10; len++) {
        uint64_t lo = len == 1 ? 0 : uint64_t{1} << (7 * (len - 1));
        uint64_t hi = len >= 10 ? ~uint64_t{0} : (uint64_t{1} << (7 * len)) - 1;
        for (uint64_t v : {lo, hi}) {
            Bytes b;
            for (uint64_t x = v;; x >>= 7) {
                b.push_back(static_cast<uint8_t>((x & 0x7f) | (x >= 0x80 ? 0x80 : 0)));
                if (x < 0x80)
                    break;
            }
            ASSERT_EQ(b.size(), len);
            rows.push_back({b, true, true, v});
            for (size_t cut = 1; cut < len; cut++)
                rows.push_back({Bytes(b.begin(), b.begin() + cut), false, false, 0});
        }
    }
    Bytes eleven(10, 0xff);
    eleven.push_back(0x01);
    rows.push_back({eleven, true, false, ~uint64_t{0}});
    Bytes tenth(9, 0xff);
    tenth.push_back(0x02);
    rows.push_back({tenth, true, false, ~uint64_t{0} >> 1});
    for (const Row &r : rows) {
        Bytes msg = field1(r.varint);
        SCOPED_TRACE(::testing::PrintToString(r.varint));
        Read a = by_codec(msg), b = by_cursor(msg);
        EXPECT_EQ(a.ok, r.codec_ok);
        EXPECT_EQ(b.ok, r.cursor_ok);
        if (r.codec_ok) {
            EXPECT_EQ(a.v, r.v);
        }
        if (r.cursor_ok) {
            EXPECT_EQ(b.v, r.v);
        }
    }
}

}  // namespace

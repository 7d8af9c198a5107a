// Route-modification attribute sets, and the NNH and interface-index
// entries a path writes into a client route record.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "rib_path.h"
#include "rib_path_nnh.h"
#include "rib_test_trace.h"
#include "tarnel/rib_tlv.h"

namespace {
uint16_t entry_len(const coprin_attr_set_array_td &s, uint8_t type)
{
    for (uint32_t off = 0; off + 4 <= s.used;) {
        uint16_t l;
        memcpy(&l, s.data + off + 2, 2);
        if (s.data[off] == type)
            return l;
        off += 4 + l;
    }
    return 0xffff;
}
}  // namespace

TEST(RibAttrSet, AppendsOncePerTypeWithItsLength)
{
    static coprin_attr_set_array_td set;
    memset(&set, 0, sizeof set);
    uint8_t src[2048] = {};
    struct {
        uint8_t type;
        uint16_t count_at2;  // count written at byte 2 (type 13)
        uint8_t count_at0;   // count written at byte 0
        int result;
        uint16_t len;  // 0xffff: no entry
    } const cases[] = {
        {1, 0, 3, 1, 3 * 8 + 4},
        {1, 0, 1, 0, 3 * 8 + 4},  // present already: refused, unchanged
        {2, 0, 0, 1, 0xffff},     // a count of 0: nothing to append
        {2, 0, 2, 1, 2 * 8 + 4},
        {3, 0, 0, 1, 4},
        {4, 0, 2, 1, 2 * 32 + 16},
        {13, 0, 0, 1, 4},  // count 0 still appends
        {14, 0, 0, 1, 256},
        {16, 0, 0, 1, 1},
        {8, 0, 0, 0, 0xffff},  // not a type of the sets
        {19, 0, 0, 0, 0xffff},
    };
    for (const auto &c : cases) {
        memset(src, 0, sizeof src);
        src[0] = c.count_at0;
        memcpy(src + 2, &c.count_at2, 2);
        uint16_t used = set.used;
        EXPECT_EQ(rib_copy_var_attr_set(&set, c.type, src), c.result) << (int)c.type;
        EXPECT_EQ(entry_len(set, c.type), c.len) << (int)c.type;
        if (!c.result) {
            EXPECT_EQ(set.used, used) << (int)c.type;
        }
    }
    EXPECT_EQ(rib_copy_var_attr_set(&set, 6, nullptr), 1);
    EXPECT_EQ(entry_len(set, 6), 0xffff);
    // Type 4 keeps the first 32 bytes of each 48-byte source entry.
    memset(&set, 0, sizeof set);
    memset(src, 0, sizeof src);
    src[0] = 2;
    for (int i = 0; i < 48; i++)
        src[16 + 48 + i] = (uint8_t)(i + 1);
    ASSERT_EQ(rib_copy_var_attr_set(&set, 4, src), 1);
    EXPECT_EQ(set.data[4], 2);
    EXPECT_EQ(set.data[4 + 16 + 32], 1);
    EXPECT_EQ(set.data[4 + 16 + 32 + 31], 32);
    EXPECT_EQ(set.used, 4 + 2 * 32 + 16);
}

// A path with NNHs of kinds 1, 2 and 3 writes two TLVs (20 and 21); an
// interface index of 0 writes nothing.
TEST(RibAttrSet, NnhAndInterfaceIndexEntries)
{
    std::vector<uint8_t> attr;
    auto put_entry = [&attr](uint8_t type, const std::vector<uint8_t> &data) {
        attr.push_back(type);
        attr.push_back(0);
        uint16_t l = (uint16_t)data.size();
        attr.insert(attr.end(), (uint8_t *)&l, (uint8_t *)&l + 2);
        attr.insert(attr.end(), data.begin(), data.end());
    };
    std::vector<uint8_t> nnh(4 + 3 * 8, 0);
    nnh[0] = 3;
    uint8_t kinds[3] = {1, 2, 3};
    for (int i = 0; i < 3; i++) {
        nnh[4 + 8 * i] = kinds[i];
        nnh[4 + 8 * i + 1] = 0x7;  // the byte after the kind is not part of it
        uint32_t v = 0x0a000001u + i;
        memcpy(&nnh[4 + 8 * i + 4], &v, 4);
    }
    put_entry(2, nnh);
    put_entry(3, {0, 0, 0, 0});
    rib_path_t p{};
    p.attr = attr.data();
    p.attr_len = (uint16_t)attr.size();

    rib_cr_writer w;
    std::vector<uint8_t> buf(256);
    w.pos = buf.data();
    w.left = buf.size();
    uint32_t count = 5;
    rib_test::trace_buffers();
    auto skipped = [] { return rib_test::traced(RIB_TRACE_IO, RIB_TP(0x1f5)); };
    const size_t skipped_before = skipped().size();
    EXPECT_EQ(rib_tlv_stamp_path_nnh(&p, w, &count), 1);
    auto skips = skipped();
    ASSERT_EQ(skips.size() - skipped_before, 1u);
    EXPECT_EQ(skips.back(), (std::vector<uint64_t>{3, 2}));
    EXPECT_EQ(rib_tlv_stamp_path_intf_index(&p, w), 0);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(w.n, 2u * (RIB_TLV_HDR_LEN + 8));
    // The interface index goes in network order.
    const uint8_t *second = buf.data() + RIB_TLV_HDR_LEN + 8 + RIB_TLV_HDR_LEN;
    EXPECT_EQ(second[4], 0x0a);
    EXPECT_EQ(second[7], 0x02);

    rib_path_t none{};
    rib_cr_writer counter;
    EXPECT_EQ(rib_tlv_stamp_path_nnh(&none, counter, nullptr), 0);
    EXPECT_EQ(counter.n, 0u);
}

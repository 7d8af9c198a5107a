// Path-protection bitmaps, SRv6 SID result texts and IID prefix encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <string.h>

#include <string>

#include "coprin_srv6.h"
#include "rib_errors.h"

TEST(CoprinPathProtection, BitsByPathId)
{
    coprin_path_protected_bitmap_t bm, copy;
    coprin_path_protected_bitmap_legacy_copy(&bm, 0x5);
    EXPECT_EQ(bm.nbits, 512u);
    EXPECT_TRUE(coprin_path_protected_bitmap_test(&bm, 1));
    EXPECT_FALSE(coprin_path_protected_bitmap_test(&bm, 2));
    EXPECT_TRUE(coprin_path_protected_bitmap_test(&bm, 3));
    EXPECT_EQ(coprin_path_protected_bitmap_get_set_bit_cnt(&bm), 2u);
    uint32_t id = 0;
    ASSERT_EQ(coprin_path_protected_bitmap_find_first_clear(&bm, &id), 1);
    EXPECT_EQ(id, 2u);
    coprin_path_protected_bitmap_set(&bm, 64);
    coprin_path_protected_bitmap_clear(&bm, 1);
    coprin_path_protected_bitmap_copy(&copy, &bm);
    EXPECT_TRUE(coprin_path_protected_bitmap_test(&copy, 64));
    EXPECT_FALSE(coprin_path_protected_bitmap_test(&copy, 1));
    coprin_path_protected_bitmap_legacy_copy(&bm, ~0ull);
    id = 99;
    EXPECT_EQ(coprin_path_protected_bitmap_find_first_clear(&bm, &id), 0);  // all 64 taken
    EXPECT_EQ(id, 99u);
    coprin_path_protected_bitmap_clear_all(&bm);
    EXPECT_TRUE(coprin_path_protected_bitmap_is_empty(&bm));
}

TEST(CoprinPathProtectionDeathTest, PathIdOutsideItsRangeStops)
{
    coprin_path_protected_bitmap_t bm;
    coprin_path_protected_bitmap_init(&bm);
    EXPECT_DEATH(coprin_path_protected_bitmap_set(&bm, 65), "path id");
    EXPECT_DEATH(coprin_path_protected_bitmap_test(&bm, 0), "path id");
    EXPECT_DEATH(coprin_path_protected_bitmap_init(nullptr), "no bitmap");
}

TEST(CoprinSrv6, ResultTextsAndFormatBits)
{
    struct {
        uint32_t result;
        const char *text;
    } rows[] = {{0, "Valid SRv6 SID"},
                {5, "Invalid SRv6 SID address"},
                {11, "Error in getting block addrress from uSID"},
                {17, "End function not supported by platform"},
                {18, "Invalid SRv6 SID result"},
                {0xffffffffu, "Invalid SRv6 SID result"}};
    for (const auto &r : rows)
        EXPECT_STREQ(coprin_srv6_sid_result_to_string(r.result), r.text) << r.result;
    EXPECT_EQ(coprin_srv6_get_fmt_bitmap_from_fmt_type(1), 1u);
    EXPECT_EQ(coprin_srv6_get_fmt_bitmap_from_fmt_type(2), 2u);
    EXPECT_EQ(coprin_srv6_get_fmt_bitmap_from_fmt_type(3), 0u);
}

// The list init clears the head and count SIDs, nothing past them.
TEST(CoprinSrv6, SidInfoListInit)
{
    std::vector<uint8_t> mem(16 + 48 * 4, 0xEE);
    auto *l = reinterpret_cast<coprin_srv6_sid_info_list *>(mem.data());
    coprin_batch_buffer_srv6_sid_info_list_init(l, 3);
    EXPECT_EQ(std::count(mem.begin(), mem.begin() + 16 + 48 * 3, 0), 16 + 48 * 3);
    EXPECT_EQ(std::count(mem.begin() + 16 + 48 * 3, mem.end(), 0xEE), 48);
}

TEST(CoprinIid, PrefixEncodingsReadBack)
{
    EXPECT_EQ(coprin6_batch_get_iid_tableid(), 0xe0803fffu);
    coprin_iid_prefix p;
    ASSERT_EQ(rib_lib_iid_get_prefix_from_vrf_aft_ids(0x0102030405060708ull, 0x0a0b0c0d, &p), 0);
    const uint8_t want[16] = {0, 0, 0, 1, 0x0a, 0x0b, 0x0c, 0x0d, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(p.addr, want, 16), 0);
    EXPECT_EQ(p.afi, 2u);
    EXPECT_EQ(p.prefix_len, 128u);
    uint64_t vrf = 0;
    uint32_t aft = 0;
    ASSERT_EQ(rib_lib_iid_get_vrf_aft_ids_from_prefix(&p, &vrf, &aft), 0);
    EXPECT_EQ(vrf, 0x0102030405060708ull);
    EXPECT_EQ(aft, 0x0a0b0c0du);
    EXPECT_EQ(rib_lib_iid_get_prefix_from_vrf_aft_ids(1, 2, nullptr), 22);

    // A kind-4 context: tag 2, then the AFT and VRF ids; read back as one.
    coprin_iid_ctx ctx{}, back{};
    ctx.kind = 4;
    ctx.vrf_id = 77;
    ctx.aft_id = 9;
    ASSERT_EQ(coprin_iid_get_prefix_from_iid(2, 5, &ctx, &p), 0u);
    EXPECT_EQ(p.addr[3], 2);
    uint32_t iid = 1;
    ASSERT_EQ(coprin_iid_get_iid_from_prefix(&p, &iid, nullptr, 0, 0, &back), 0u);
    EXPECT_EQ(iid, 0u);
    EXPECT_EQ(back.kind, 4u);
    EXPECT_EQ(back.vrf_id, 77u);
    EXPECT_EQ(back.aft_id, 9u);

    // No context: the IPv4-mapped form.
    ASSERT_EQ(coprin_iid_get_prefix_from_iid(2, 0x01020304, nullptr, &p), 0u);
    ASSERT_EQ(coprin6_iid_get_iid_from_prefix(&p, &iid, nullptr, 0, 0, nullptr), 0u);
    EXPECT_EQ(iid, 0x01020304u);
    char text[64];
    ASSERT_EQ(rib_lib_iid_get_str(0x01020304, text, sizeof text), 0);
    EXPECT_STREQ(text, "::ffff:1.2.3.4");
    EXPECT_EQ(rib_lib_iid_get_str(1, text, 0), 22);
    EXPECT_EQ(coprin_iid_get_prefix_from_iid(1, 5, nullptr, &p), RIB_ERR_BAD_AFI);
    EXPECT_EQ(coprin6_iid_get_prefix_from_iid(5, nullptr, nullptr), RIB_ERR_INVALID_ARG);
    p.afi = 1;
    EXPECT_EQ(coprin_iid_get_iid_from_prefix(&p, &iid, nullptr, 0, 0, nullptr), RIB_ERR_BAD_AFI);
}

TEST(CoprinIid, EsiText)
{
    const uint8_t esi[10] = {0, 1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xff};
    char buf[32];
    EXPECT_EQ(coprin_iid_esi_to_string(esi, buf, 24), RIB_ERR_INVALID_ARG);
    ASSERT_EQ(coprin_iid_esi_to_string(esi, buf, 25), 0u);
    EXPECT_STREQ(buf, "0001.2233.4455.6677.88ff");
    EXPECT_EQ(strlen(buf), 24u);
}

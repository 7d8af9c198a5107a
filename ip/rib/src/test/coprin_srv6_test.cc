// Path-protection bitmaps, SRv6 SID result texts and IID prefix encodings.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <string.h>

#include <string>

#include <stdio.h>
#include <sys/stat.h>

#include "coprin_iid.h"
#include "coprin_srv6.h"
#include "plat_root.h"
#include "rib_errors.h"
#include "tessa_test.h"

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

// A large SID stack's IID in the block of the stack's first SID, and back
// from that prefix; without a block, or without SIDs, the address is zero.
TEST(CoprinIid, LargeSidStackPrefixInTheFirstSidsBlock)
{
    coprin_iid_req_t q{};
    q.kind = COPRIN_IID_CTX_LSS;
    q.u.lss.fmt = 2;
    q.u.lss.num_sids = 2;
    ASSERT_EQ(inet_pton(AF_INET6, "fc00:12:100:200::", q.u.lss.sids[0]), 1);
    ASSERT_EQ(inet_pton(AF_INET6, "fd00::", q.u.lss.sids[1]), 1);
    coprin_iid_ctx ctx;
    memcpy(&ctx, &q, sizeof ctx);
    coprin_iid_prefix p{};
    ASSERT_EQ(coprin_iid_get_prefix_from_iid(2, 0x0a012345, &ctx, &p), 0u);
    char text[64];
    inet_ntop(AF_INET6, p.addr, text, sizeof text);
    EXPECT_STREQ(text, "fc00:12:fffe:2345::");
    EXPECT_EQ(p.prefix_len, 128u);

    uint8_t block[16] = {};
    memcpy(block, q.u.lss.sids[0], 4);
    uint32_t iid = 0;
    ASSERT_EQ(coprin_iid_get_iid_from_prefix(&p, &iid, block, 0x0a000000, 2, nullptr), 0u);
    EXPECT_EQ(iid, 0x0a002345u);
    // Another block: the prefix is read as the other forms are.
    block[1] = 0x01;
    ASSERT_EQ(coprin_iid_get_iid_from_prefix(&p, &iid, block, 0x0a000000, 2, nullptr), 0u);
    EXPECT_EQ(iid, 0u);

    const uint8_t zero[16] = {};
    for (auto bad : {+[](coprin_iid_req_t *r) { r->u.lss.fmt = 1; }, +[](coprin_iid_req_t *r) { r->u.lss.fmt = 9; },
                     +[](coprin_iid_req_t *r) { r->u.lss.num_sids = 0; }}) {
        coprin_iid_req_t b = q;
        bad(&b);
        memcpy(&ctx, &b, sizeof ctx);
        ASSERT_EQ(coprin_iid_get_prefix_from_iid(2, 7, &ctx, &p), 0u);
        EXPECT_EQ(memcmp(p.addr, zero, 16), 0);
    }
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

namespace {
// 2001:db8:100::/40 for the base format, fcbb:bb00::/32 for micro-SIDs.
struct sid_case_env {
    coprin_srv6_sid_block_t blocks[COPRIN_SRV6_SID_BLOCK_TABLE_LEN] = {};
    sid_case_env()
    {
        blocks[0] = {1, {0x20, 0x01, 0x0d, 0xb8, 0x01}, 40};
        blocks[1] = {1, {0xfc, 0xbb, 0xbb, 0x00}, 32};
    }
};
std::vector<uint8_t> sid_of(std::initializer_list<uint8_t> b)
{
    std::vector<uint8_t> s(16, 0);
    std::copy(b.begin(), b.end(), s.begin());
    return s;
}
void write_facts(const tessa_test::TempRoot &root, const std::string &text)
{
    std::string dir = root.host("/etc");
    mkdir(dir.c_str(), 0755);
    FILE *f = fopen((dir + "/platform.conf").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
    plat_fact_reload();
}
}  // namespace

// Filling by format: the format allowed and its block starting the SID,
// the structure from the format, the length grown over the carriers that
// follow it, and then the validation's answer.
TEST(CoprinSrv6, FillAndValidateSidByFormat)
{
    tessa_test::TempRoot root;
    write_facts(root, "srv6_unsupported_behaviors=19\n");
    sid_case_env env;
    struct {
        const char *what;
        uint32_t fmt, behavior, allowed;
        bool blocks;
        std::vector<uint8_t> sid;
        uint32_t want;
        uint8_t sid_len, func_len;
        uint32_t behavior_after;
    } cases[] = {
        {"micro-SID node", 2, 42, 3, true, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01, 0x00}), 0, 48, 0, 42},
        {"micro-SID with a second carrier", 2, 42, 3, true,
         sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01, 0x00, 0x02, 0x00}), 0, 64, 16, 42},
        {"base format", 1, 0xffff, 1, true, sid_of({0x20, 0x01, 0x0d, 0xb8, 0x01, 0x00, 0x00, 0x07}), 0, 80, 16,
         0xffff},
        {"overlay behaviour under micro-SIDs", 2, 18, 2, true, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01, 0x00, 0x00, 0x09}),
         0, 64, 16, 62},
        {"format not allowed", 2, 42, 1, true, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01}), 1, 0, 0, 0},
        {"another block", 2, 42, 2, true, sid_of({0xfc, 0xbb, 0xbb, 0x01, 0x01}), 1, 0, 0, 0},
        {"no block table", 2, 42, 2, false, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01}), 6, 0, 0, 0},
        {"no allowed formats", 2, 42, 0, true, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01}), 6, 0, 0, 0},
        {"behaviour the platform lacks", 1, 19, 1, true, sid_of({0x20, 0x01, 0x0d, 0xb8, 0x01, 0x00, 0x00, 0x07}), 17, 80,
         16, 19},
    };
    for (const auto &c : cases) {
        coprin_srv6_sid_info info;
        memset(&info, 0xee, sizeof info);
        uint32_t rc = coprin_srv6_fill_and_validate_sid_info_by_fmt(c.fmt, c.behavior, c.blocks ? env.blocks : nullptr,
                                                                    c.allowed, &info, c.sid.data());
        EXPECT_EQ(rc, c.want) << c.what << ": " << coprin_srv6_sid_result_to_string(rc);
        if (c.sid_len) {
            EXPECT_EQ(info.sid_len, c.sid_len) << c.what;
            EXPECT_EQ(info.func_len, c.func_len) << c.what;
            EXPECT_EQ(info.behavior, c.behavior_after) << c.what;
            EXPECT_EQ(info.cleared, 0) << c.what;
        }
    }
    // The format found from the blocks: the base format's, then none.
    coprin_srv6_sid_info info{};
    auto base = sid_of({0x20, 0x01, 0x0d, 0xb8, 0x01, 0x00, 0x00, 0x07});
    EXPECT_EQ(coprin_srv6_fill_and_validate_sid_info(0xffff, nullptr, env.blocks, 3, &info, base.data()), 0u);
    EXPECT_EQ(info.fmt, 1u);
    auto none = sid_of({0x30});
    EXPECT_EQ(coprin_srv6_fill_and_validate_sid_info(0xffff, nullptr, env.blocks, 3, &info, none.data()), 1u);
    // The caller's structure replaces the format's.
    const uint8_t st[5] = {40, 24, 32, 0, 0};
    EXPECT_EQ(coprin_srv6_fill_and_validate_sid_info(0xffff, st, env.blocks, 3, &info, base.data()), 0u);
    EXPECT_EQ(info.func_len, 32);
    EXPECT_EQ(info.sid_len, 96);
    uint8_t out[16];
    EXPECT_EQ(rib_srv6_update_sid_struct(2, 42, nullptr, out), 0);
    EXPECT_EQ(out[0], 32);
    EXPECT_EQ(out[1], 16);
    EXPECT_EQ(out[2], 0);
    EXPECT_NE(rib_srv6_update_sid_struct(3, 42, nullptr, out), 0);
}

// Validation of a filled record and of lists: format, structure, block,
// address, block id, the micro-SID packing and the network-I/O mark.
TEST(CoprinSrv6, ValidateSidsAndLists)
{
    tessa_test::TempRoot root;
    write_facts(root, "srv6_block_id_mask=0xfe\nsrv6_max_carriers=2\n");
    sid_case_env env;
    auto rec = [](uint32_t fmt, std::vector<uint8_t> sid, uint8_t len, uint8_t b, uint8_t n, uint8_t f) {
        coprin_srv6_sid_info r{};
        r.behavior = 0xffff;
        r.fmt = fmt;
        memcpy(r.sid, sid.data(), 16);
        r.sid_len = len;
        r.block_len = b;
        r.node_len = n;
        r.func_len = f;
        return r;
    };
    struct {
        const char *what;
        coprin_srv6_sid_info r;
        uint32_t want;
    } cases[] = {
        {"valid", rec(2, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01}), 48, 32, 16, 0), 0},
        {"unknown format", rec(3, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01}), 48, 32, 16, 0), 3},
        {"micro-SID without structure or length", rec(2, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01}), 0, 0, 0, 0), 4},
        {"structure the format refuses", rec(2, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01}), 48, 40, 8, 0), 4},
        {"block base mismatch", rec(2, sid_of({0xfc, 0xbb, 0xbc, 0x00, 0x01}), 48, 32, 16, 0), 2},
        {"bits past the SID length", rec(2, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01, 0x00, 0x01}), 48, 32, 16, 0), 5},
        {"format not allowed", rec(1, sid_of({0x20, 0x01, 0x0d, 0xb8, 0x01, 0, 0, 1}), 80, 40, 24, 16), 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(coprin_srv6_validate_sid(&c.r, env.blocks, 2), c.want) << c.what;
    EXPECT_EQ(coprin_srv6_validate_sid(nullptr, env.blocks, 2), 6u);
    // A block id outside the platform's mask.
    coprin_srv6_sid_block_t odd[2] = {env.blocks[0], {1, {0xfc, 0xbb, 0xbb, 0x01}, 32}};
    auto r = rec(2, sid_of({0xfc, 0xbb, 0xbb, 0x01, 0x01}), 48, 32, 16, 0);
    EXPECT_EQ(coprin_srv6_validate_sid(&r, odd, 2), 7u);

    std::vector<uint8_t> mem(16 + 48 * 3);
    auto *l = reinterpret_cast<coprin_srv6_sid_info_list *>(mem.data());
    ASSERT_EQ(coprin_batch_buffer_srv6_sid_info_list_init(l, 3), 1);
    l->count = 3;
    l->sids[0] = rec(2, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x01}), 48, 32, 16, 0);
    l->sids[1] = rec(2, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x02}), 48, 32, 16, 0);
    l->sids[2] = rec(2, sid_of({0xfc, 0xbb, 0xbb, 0x00, 0x03}), 48, 32, 16, 0);
    EXPECT_EQ(coprin_srv6_validate_sid_list(l, env.blocks, 2), 0u) << "one carrier";
    // Three blocks need three carriers; the platform packs two.
    coprin_srv6_sid_block_t any[2] = {env.blocks[0], {1, {0xfc}, 8}};
    l->sids[1].sid[2] = 0xbc;
    l->sids[2].sid[2] = 0xbd;
    EXPECT_EQ(coprin_srv6_validate_sid_list(l, any, 2), 12u);
    EXPECT_STREQ(coprin_srv6_sid_result_to_string(12), "Max number of carriers exceeded during uSID list packing");
    // The first SID refused is the answer.
    l->sids[1].fmt = 3;
    EXPECT_EQ(coprin_srv6_validate_sid_list(l, any, 2), 3u);
    // Marked for the network I/O path: the netio form validates it, the
    // other refuses it.
    l->sids[1].fmt = 2;
    l->sids[1].sid[2] = 0xbb;
    l->sids[2].sid[2] = 0xbb;
    EXPECT_EQ(coprin_srv6_validate_sid_list_for_netio(l, env.blocks, 2), 0u);
    EXPECT_EQ(coprin_srv6_validate_sid_list(l, env.blocks, 2), 15u);
}

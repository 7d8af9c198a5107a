// Batch item walk and reply records: positions never leave the message,
// records never leave the 512 KiB reply.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "rib_batch.h"
#include "rib_batch_args.h"
#include "rib_db.h"
#include "rib_wire.h"

namespace {
struct msg_builder {
    std::vector<uint8_t> m = std::vector<uint8_t>(RIB_BATCH_HDR_LEN, 0);
    uint8_t *add(uint8_t kind, size_t n)
    {
        size_t at = m.size();
        m.resize(at + n, 0);
        m[at] = kind;
        put32(m.data() + 20, (uint32_t)m.size());
        return m.data() + at;
    }
    void finish() { put32(m.data() + 20, (uint32_t)m.size()); }
};

class RibBatchArgs : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { rib_db_set_afi(GetParam()); }
    void TearDown() override { rib_db_set_afi(2); }
};

TEST_P(RibBatchArgs, HeaderOnlyMessageHasNoItems)
{
    msg_builder b;
    b.finish();
    EXPECT_EQ(rib_batch_first_arg_in(b.m.data()), nullptr);
}

TEST_P(RibBatchArgs, FixedSizeItemsFollowEachOther)
{
    struct {
        uint8_t kind;
        size_t size;
    } const cases[] = {{3, 4}, {4, 12}, {7, 72}, {8, 64}, {9, 8}};
    msg_builder b;
    for (auto &c : cases)
        b.add(c.kind, c.size);
    const uint8_t *it = rib_batch_first_arg_in(b.m.data());
    for (auto &c : cases) {
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it[0], c.kind);
        bool bad = false;
        const uint8_t *next = rib_batch_next_arg_in(b.m.data(), it, false, &bad);
        EXPECT_FALSE(bad);
        if (next) {
            EXPECT_EQ((size_t)(next - it), c.size) << "kind " << (int)c.kind;
        }
        it = next;
    }
    EXPECT_EQ(it, nullptr);
}

TEST_P(RibBatchArgs, LengthsRoundUpAndTableDataIsSkippedOnlyWhenAsked)
{
    msg_builder b;
    uint8_t *attr = b.add(2, 12 + 8);  // 5 data bytes take 8
    put32(attr + 4, 5);
    uint8_t *table = b.add(6, 12 + 16);
    put32(table + 4, 16);
    b.finish();
    const uint8_t *m = b.m.data();
    const uint8_t *t = rib_batch_next_arg_in(m, rib_batch_first_arg_in(m), false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], 6);
    const uint8_t *inside = rib_batch_next_arg_in(m, t, false);
    EXPECT_EQ(inside, t + 12);
    EXPECT_EQ(rib_batch_next_arg_in(m, t, true), nullptr);  // skipping reaches the end
}

TEST_P(RibBatchArgs, ItemRunningPastTheEndIsMalformed)
{
    msg_builder b;
    uint8_t *attr = b.add(2, 12);
    put32(attr + 4, 0xFFFFFFF0u);  // a length far beyond the message
    bool bad = false;
    EXPECT_EQ(rib_batch_next_arg_in(b.m.data(), attr, false, &bad), nullptr);
    EXPECT_TRUE(bad);
}

TEST_P(RibBatchArgs, UnknownKindEndsTheWalk)
{
    msg_builder b;
    uint8_t *it = b.add(10, 16);
    b.add(3, 4);
    bool bad = false;
    EXPECT_EQ(rib_batch_next_arg_in(b.m.data(), it, false, &bad), nullptr);
    EXPECT_FALSE(bad);
}

TEST_P(RibBatchArgs, RouteWithTwoPathsAndThreeRpfNeighbours)
{
    const rib_batch_layout &L = *rib_batch_layout_get();
    msg_builder b;
    size_t size = L.route_fixed + L.pa_fixed + L.pd_fixed + 8 + 3 * 24;
    uint8_t *r = b.add(1, size);
    put16(r + 4, 2);
    put32(r + 8, 1u << 18);  // carries an RPF list
    r[L.route_fixed] = 1;
    r[L.route_fixed + L.pa_fixed] = 2;
    uint8_t *rpf = r + L.route_fixed + L.pa_fixed + L.pd_fixed;
    rpf[1] = 3;
    b.add(3, 4);
    const uint8_t *m = b.m.data();
    r = b.m.data() + RIB_BATCH_HDR_LEN;
    const uint8_t *next = rib_batch_next_arg_in(m, r, false);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next, r + L.route_fixed + L.pa_fixed + L.pd_fixed + 8 + 2 * 24 + 24);
    EXPECT_EQ(next[0], 3);
    const uint8_t *p1 = rib_batch_arg_in_first_path(r);
    ASSERT_EQ(p1, r + L.route_fixed);
    const uint8_t *p2 = rib_batch_arg_in_next_path(r, p1);
    ASSERT_EQ(p2, p1 + L.pa_fixed);
    EXPECT_EQ(p2[0], 2);
    // Behind the second path lies the RPF list, whose first byte is no path.
    EXPECT_EQ(rib_batch_arg_in_next_path(r, p2), nullptr);
    // One neighbour more than the message holds.
    rpf = b.m.data() + RIB_BATCH_HDR_LEN + L.route_fixed + L.pa_fixed + L.pd_fixed;
    rpf[1] = 4;
    bool bad = false;
    EXPECT_EQ(rib_batch_next_arg_in(m, r, false, &bad), nullptr);
    EXPECT_TRUE(bad);
}

TEST_P(RibBatchArgs, ReplyHoldsExactly1560RouteRecords)
{
    std::vector<uint8_t> out(RIB_BATCH_REPLY_MAX);
    rib_batch_args_out_reset(out.data());
    EXPECT_EQ(rib_batch_args_out_len(out.data()), RIB_BATCH_HDR_LEN);
    uint8_t prefix[16] = {0x20, 0x01};
    int n = 0;
    while (rib_batch_args_out_add_route(out.data(), prefix, 32, 4, 0, nullptr))
        n++;
    EXPECT_EQ(n, 1560);
    EXPECT_EQ(rib_batch_args_out_len(out.data()), RIB_BATCH_HDR_LEN + 1560u * 336u);
    EXPECT_EQ(rib_batch_args_out_add_table(out.data(), 1, 1, 4, nullptr), 1);
    EXPECT_EQ(rib_batch_args_out_add_route(nullptr, prefix, 32, 4, 0, nullptr), 0);
}

TEST_P(RibBatchArgs, PathRecordsFollowTheirRouteAndStopAt2048)
{
    std::vector<uint8_t> out(RIB_BATCH_REPLY_MAX);
    uint8_t *o = out.data();
    rib_batch_args_out_reset(o);
    rib_path_args pa{};
    uint8_t prefix[16] = {};
    uint8_t *route;
    ASSERT_EQ(rib_batch_args_out_add_route(o, prefix, 0, 4, 0, &route), 1);
    int n = 0;
    while (rib_batch_args_out_add_path(o, &pa, 1))
        n++;
    EXPECT_EQ(n, (int)((RIB_BATCH_REPLY_MAX - RIB_BATCH_HDR_LEN - 336) / 280));  // the reply fills first
    EXPECT_EQ(be16(route + 4), n);
    // A route that already counts 2048 path results takes no more.
    rib_batch_args_out_reset(o);
    ASSERT_EQ(rib_batch_args_out_add_route(o, prefix, 0, 4, 0, &route), 1);
    put16(route + 4, RIB_BATCH_PATH_RESULTS_MAX);
    EXPECT_EQ(rib_batch_args_out_delete_path(o, &pa, 3), 0);
    put16(route + 4, 0);
    EXPECT_EQ(rib_batch_args_out_delete_path(o, &pa, 3), 1);
    EXPECT_EQ(o[RIB_BATCH_HDR_LEN + 336], 2);
}

TEST_P(RibBatchArgs, CopiedPathRecordIsTheSourceButForItsResult)
{
    std::vector<uint8_t> out(RIB_BATCH_REPLY_MAX);
    uint8_t *o = out.data();
    rib_batch_args_out_reset(o);
    rib_path_args pa{};
    pa.path.ifh = 0x1234;
    pa.path.nh[0] = 192;
    pa.path.nh[3] = 7;
    pa.path.infosrc[1] = 9;
    pa.path.nh_tableid = 0xE0000000u;
    pa.path.num_labels = 1;
    pa.path.labels[0] = 16005;
    uint8_t prefix[16] = {10};
    uint8_t *first, *second;
    ASSERT_EQ(rib_batch_args_out_add_route(o, prefix, 8, 4, 0, &first), 1);
    ASSERT_EQ(rib_batch_args_out_add_path(o, &pa, 3), 1);
    const uint8_t *src = first + 336;
    prefix[0] = 11;
    ASSERT_EQ(rib_batch_args_out_add_route(o, prefix, 8, 4, 0, &second), 1);
    // Stale bytes where the copy goes: none of them may remain.
    memset(o + rib_batch_args_out_len(o), 0xAB, RIB_BATCH_PATH_REC_LEN);
    ASSERT_EQ(rib_batch_args_out_add_path(o, &pa, 1), 1);
    const uint8_t *made = second + 336;
    std::vector<uint8_t> expect(made, made + RIB_BATCH_PATH_REC_LEN);
    memset(o + rib_batch_args_out_len(o), 0xAB, RIB_BATCH_PATH_REC_LEN);
    ASSERT_EQ(rib_batch_args_out_copy_path(o, src, 1), 1);
    EXPECT_EQ(be16(second + 4), 2);
    EXPECT_EQ(be32(src + 48), 3u);
    EXPECT_EQ(0, memcmp(made + RIB_BATCH_PATH_REC_LEN, expect.data(), RIB_BATCH_PATH_REC_LEN));
    EXPECT_EQ(rib_batch_args_out_len(o), RIB_BATCH_HDR_LEN + 2 * 336u + 3 * RIB_BATCH_PATH_REC_LEN);
    // A full route takes no copy either.
    put16(second + 4, RIB_BATCH_PATH_RESULTS_MAX);
    EXPECT_EQ(rib_batch_args_out_copy_path(o, src, 1), 0);
}

TEST_P(RibBatchArgs, FinishWritesTheHeaderBigEndian)
{
    std::vector<uint8_t> out(RIB_BATCH_REPLY_MAX);
    uint8_t *o = out.data();
    rib_batch_args_out_reset(o);
    uint8_t prefix[16] = {};
    rib_batch_args_out_add_route(o, prefix, 0, 4, 0, nullptr);
    rib_batch_args_out_header_set(o, 0xE0800000u, 7, -3);
    rib_batch_args_out_finish(o);
    EXPECT_EQ(be32(o), RIB_BATCH_HDR_LEN + 336u);
    EXPECT_EQ(be32(o + 4), RIB_BATCH_HDR_LEN);
    EXPECT_EQ(be32(o + 8), 0xE0800000u);
    EXPECT_EQ(be16(o + 12), 7);
    EXPECT_EQ((int16_t)be16(o + 24), -3);
    EXPECT_EQ(be16(o + 26), GetParam());
}

TEST(RibBatchFlags, FoldBothWays)
{
    struct {
        uint32_t route_in;
        uint64_t path_in;
        uint32_t route_out;
        uint64_t path_out;
    } const cases[] = {
        {0, 0, 0, 0},
        {0, 1ull << 43, 2, 1ull << 43},
        {0, 1ull << 23, 8, 1ull << 23 | 1ull << 43},
        {64, 0, 64, 1ull << 46},
        {8, 0, 8, 1ull << 43},
    };
    for (auto &c : cases) {
        uint32_t r = c.route_in;
        uint64_t p = c.path_in;
        rib_batch_path_flags_fold(&r, &p);
        EXPECT_EQ(r, c.route_out);
        EXPECT_EQ(p, c.path_out);
    }
}

// Bit 0 stands for a 24-byte value, bits 1 to 5 for 8 bytes each; higher
// bits carry nothing.
TEST(RibBatchVpn, ValueBytesFollowThePresenceBits)
{
    EXPECT_EQ(rib_batch_vpn_bytes(0), 0u);
    EXPECT_EQ(rib_batch_vpn_bytes(1), 24u);
    EXPECT_EQ(rib_batch_vpn_bytes(0x3f), 64u);
    EXPECT_EQ(rib_batch_vpn_bytes(0x22), 16u);
    EXPECT_EQ(rib_batch_vpn_bytes(0xffffffc0u), 0u);
    EXPECT_EQ(rib_batch_vpn_bytes(0xffffffffu), 64u);
}

INSTANTIATE_TEST_SUITE_P(Families, RibBatchArgs, ::testing::Values(2u, 1u));
}  // namespace

// NHID checkpoint records: both tables' layouts, and the records storage or
// the active may hand over that are refused.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "rib_server_chkpt.h"

namespace {
rib_chkpt_nhid_rec entry(uint8_t feature, uint8_t sids)
{
    rib_chkpt_nhid_rec r{};
    r.addr[0] = 0xfe;
    r.addr[15] = 1;
    r.ifh = 0x1234;
    r.tableid = 0xe0800000u;
    r.nhid = 0x10001;
    r.feature = feature;
    r.num_sids = sids;
    for (uint8_t i = 0; i < sids; i++)
        memset(r.sids[i], i + 1, RIB_CHKPT_SID_ENTRY_LEN);
    return r;
}
}  // namespace

TEST(RibChkptNhid, RecordsRoundTripInNetworkOrder)
{
    uint8_t buf[RIB_CHKPT_STAT_NHID_REC_LEN];
    uint32_t len = 0;
    rib_chkpt_nhid_rec plain = entry(1, 0), out{};
    ASSERT_EQ(rib_chkpt_nhid_encode(&plain, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(len, RIB_CHKPT_NHID_REC_LEN);
    EXPECT_EQ(buf[24], 0x00);
    EXPECT_EQ(buf[25], 0x01);
    EXPECT_EQ(buf[26], 0x00);
    EXPECT_EQ(buf[27], 0x01);
    ASSERT_EQ(rib_chkpt_nhid_decode(1, buf, len, &out), 0u);
    EXPECT_EQ(out.nhid, 0x10001u);
    EXPECT_EQ(out.tableid, 0xe0800000u);
    EXPECT_EQ(rib_chkpt_nhid_table_index(1), 1);
    EXPECT_EQ(rib_chkpt_nhid_table_index(3), 2);

    // 12 SIDs fill the list; 0 leave it zero.
    for (uint8_t n : {(uint8_t)12, (uint8_t)0}) {
        rib_chkpt_nhid_rec stat = entry(3, n);
        ASSERT_EQ(rib_chkpt_nhid_encode(&stat, buf, sizeof buf, &len), 0u);
        EXPECT_EQ(len, RIB_CHKPT_STAT_NHID_REC_LEN);
        EXPECT_EQ(buf[328], n);
        EXPECT_EQ(buf[40 + 11 * 24], n == 12 ? 12 : 0);
        ASSERT_EQ(rib_chkpt_nhid_decode(2, buf, len, &out), 0u);
        EXPECT_EQ(out.num_sids, n);
        EXPECT_EQ(memcmp(out.sids, stat.sids, sizeof out.sids), 0);
    }
}

TEST(RibChkptNhid, RecordsThatDoNotFitTheirTableAreRefused)
{
    uint8_t stat_rec[RIB_CHKPT_STAT_NHID_REC_LEN], plain_rec[RIB_CHKPT_STAT_NHID_REC_LEN];
    uint32_t len = 0;
    rib_chkpt_nhid_rec s = entry(3, 2), p = entry(1, 0), out{};
    ASSERT_EQ(rib_chkpt_nhid_encode(&s, stat_rec, sizeof stat_rec, &len), 0u);
    ASSERT_EQ(rib_chkpt_nhid_encode(&p, plain_rec, sizeof plain_rec, &len), 0u);
    std::vector<uint8_t> too_many(stat_rec, stat_rec + sizeof stat_rec);
    too_many[328] = 13;
    std::vector<uint8_t> all_ones(stat_rec, stat_rec + sizeof stat_rec);
    all_ones[328] = 0xff;
    struct {
        const char *what;
        int table;
        const uint8_t *data;
        uint32_t len;
    } const cases[] = {
        {"a 40-byte record for table 2", 2, plain_rec, 40},
        {"a 336-byte record for table 1", 1, stat_rec, 336},
        {"a stat record in table 1", 1, stat_rec, 40},
        {"13 SIDs", 2, too_many.data(), 336},
        {"255 SIDs", 2, all_ones.data(), 336},
        {"table 3", 3, plain_rec, 40},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rib_chkpt_nhid_decode(c.table, c.data, c.len, &out), 22u) << c.what;
    rib_chkpt_nhid_rec big = entry(3, 12);
    big.num_sids = 13;
    EXPECT_EQ(rib_chkpt_nhid_encode(&big, stat_rec, sizeof stat_rec, &len), 22u);
}

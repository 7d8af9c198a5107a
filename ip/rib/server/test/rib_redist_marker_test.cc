// Marker and clear-prefix records of the update stream: layout and room.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "rcmd_lib.h"
#include "rib_clear.h"
#include "rib_redist_marker.h"
#include "rib_wire.h"

namespace {
TEST(RibRedistMarker, RecordCarriesThePackedMarkerOrNothingWithoutRoom)
{
    rcmd_marker_t m{};
    m.version = RCMD_MARKER_VERSION;
    m.priority = 2;
    m.tableid = 0xE0800000u;
    m.protoid = 3;
    m.marker_id = 0x1122334455667788ull;
    uint8_t packed[60];
    rcmd_lib_pack_marker(&m, packed);
    struct {
        int64_t left;
        zumet want;
    } rows[] = {{76, 0}, {200, 0}, {75, 0x42D29200u}, {0, 0x42D29200u}};
    for (auto &r : rows) {
        std::vector<uint8_t> buf(200, 0xEE);
        uint8_t *pos = buf.data();
        int64_t left = r.left;
        EXPECT_EQ(rib_server_pack_rcmd_marker_update(packed, 0xE0800000u, &pos, &left), r.want) << r.left;
        if (r.want) {
            EXPECT_EQ(pos, buf.data());
            EXPECT_EQ(left, r.left);
            EXPECT_EQ(buf[0], 0xEE);
            continue;
        }
        EXPECT_EQ(pos - buf.data(), 76);
        EXPECT_EQ(left, r.left - 76);
        EXPECT_EQ(be32(buf.data()), 0xE0800000u);
        EXPECT_EQ(be16(buf.data() + 4), 13);
        EXPECT_EQ(be32(buf.data() + 12), 76u);
        rcmd_marker_t back{};
        ASSERT_EQ(rcmd_lib_unpack_marker(buf.data() + 16, 60, &back), 0);
        EXPECT_EQ(back.marker_id, m.marker_id);
        EXPECT_EQ(back.priority, 2);
        EXPECT_EQ(buf[76], 0xEE);
    }
}

// A clear-table record and two cleared prefixes go out in one update when
// there is room; with room for one the prefixes wait for the next fetch.
TEST(RibRedistMarker, ClearPrefixesFollowTheTableClear)
{
    struct row {
        int64_t room;
        size_t records;
        bool eod_needed;
    } rows[] = {{8 + 3 * 280 + 1, 3, true}, {8 + 280 + 1, 1, false}, {8 + 2 * 280 + 1, 2, false}};
    for (const row &r : rows) {
        rib_client_t c{};
        c.proc_name = const_cast<char *>("prod");
        rib_client_proto_t cp{};
        rib_client_table_t t{};
        t.tableid = 0xE0000000u;
        t.cproto_list = &cp;
        cp.tableid = t.tableid;
        cp.clear_table_owed = 1;
        for (uint8_t k : {7, 9}) {
            rib_clear_prefix_t item{};
            item.prefix[0] = 10;
            item.prefix[2] = k;
            item.len = 24;
            cp.pending_clears.push_front(item);
        }
        c.tables_tree[t.tableid] = &t;
        c.pending_clear_count = 3;
        std::vector<uint8_t> buf(r.room);
        int64_t left = r.room;
        bool eod = true;
        uint32_t len = rib_server_pack_clear_updates(&c, buf.data(), &left, &eod);
        EXPECT_EQ(len, 8 + 280 * r.records) << r.room;
        EXPECT_EQ(eod, r.eod_needed) << r.room;
        EXPECT_EQ(c.pending_clear_count, 3 - r.records);
        EXPECT_EQ(cp.pending_clears.size(), 3 - r.records);
        EXPECT_EQ(be16(buf.data() + 8 + 4), 8);
        for (size_t i = 1; i < r.records; i++) {
            const uint8_t *rec = buf.data() + 8 + 280 * i;
            EXPECT_EQ(be16(rec + 4), 9);
            EXPECT_EQ(be32(rec + 12), 280u);
            EXPECT_EQ(rec[18], i == 1 ? 7 : 9);  // oldest first
            EXPECT_EQ(be32(rec + 32), 24u);
            EXPECT_EQ(be32(rec + 36), 0u);
        }
    }
}
// A SID route cleared for the client carries its kind and block, the
// block's number words in network order.
TEST(RibRedistMarker, SidRouteClearCarriesItsBlock)
{
    rib_client_t c{};
    c.proc_name = const_cast<char *>("prod");
    rib_client_proto_t cp{};
    rib_client_table_t t{};
    t.tableid = 0xE0800000u;
    t.cproto_list = &cp;
    rib_clear_prefix_t item{};
    item.prefix[0] = 0xfc;
    item.len = 64;
    item.kind = 1;
    for (size_t i = 0; i < sizeof item.block; i++)
        item.block[i] = (uint8_t)i;
    uint32_t words[3] = {0x01020304u, 0xA0B0C0D0u, 7u};
    memcpy(item.block + 0, &words[0], 4);
    memcpy(item.block + 8, &words[1], 4);
    memcpy(item.block + 232, &words[2], 4);
    cp.pending_clears.push_front(item);
    c.tables_tree[t.tableid] = &t;
    c.pending_clear_count = 1;
    std::vector<uint8_t> buf(8 + 280 + 1);
    int64_t left = (int64_t)buf.size();
    bool eod = true;
    ASSERT_EQ(rib_server_pack_clear_updates(&c, buf.data(), &left, &eod), 8u + 280u);
    const uint8_t *rec = buf.data() + 8;
    EXPECT_EQ(be16(rec + 4), 9);
    EXPECT_EQ(rec[16], 0xfc);
    EXPECT_EQ(be32(rec + 32), 64u);
    EXPECT_EQ(be32(rec + 36), 1u);
    EXPECT_EQ(be32(rec + 40), words[0]);
    EXPECT_EQ(be32(rec + 48), words[1]);
    EXPECT_EQ(be32(rec + 272), words[2]);
    EXPECT_EQ(rec[40 + 4], 4);  // the rest as handed over
    EXPECT_EQ(rec[40 + 100], 100);
}
}  // namespace

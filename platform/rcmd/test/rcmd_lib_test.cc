/*
 * Packs one marker, checks byte order and the round trip, then feeds in damaged copies and
 * exercises the stage counters.
 */
#include "rcmd_lib.h"

#include <gtest/gtest.h>
#include <string.h>

TEST(Rcmd, PackUnpackAndRefusals)
{
    rcmd_marker_t m{};
    m.version = 1;
    m.priority = 2;
    m.attr_type = 3;
    m.tableid = 0xE0000000;
    m.protoid = 7;
    m.instance_id = 9;
    m.marker_id = 0x0102030405060708ull;
    m.timestamp_ns = 42;
    m.attr[23] = 0xAA;
    uint8_t b[RCMD_MARKER_PACKED_LEN];
    rcmd_lib_pack_marker(&m, b);
    EXPECT_EQ(b[4], 0xE0);
    EXPECT_EQ(b[16], 0x01);
    rcmd_marker_t u;
    ASSERT_EQ(rcmd_lib_unpack_marker(b, sizeof b, &u), 0);
    EXPECT_EQ(memcmp(&u.attr, &m.attr, sizeof m.attr), 0);
    EXPECT_EQ(u.marker_id, m.marker_id);
    EXPECT_EQ(u.tableid, m.tableid);
    EXPECT_EQ(u.protoid, 7);
    struct {
        int at;
        uint8_t v;
    } bad[] = {{0, 2}, {1, 4}, {10, 1}, {59, 1}};
    // Each case spoils one byte of a good copy: version 2, priority 4, then a reserved byte in the
    // middle and the last one.
    for (auto &c : bad) {
        uint8_t x[RCMD_MARKER_PACKED_LEN];
        memcpy(x, b, sizeof x);
        x[c.at] = c.v;
        EXPECT_EQ(rcmd_lib_unpack_marker(x, sizeof x, &u), 22) << c.at;
    }
    EXPECT_EQ(rcmd_lib_unpack_marker(b, 59, &u), 22);
    // The counters last for the whole process, so only the difference is checked; stage 99 must
    // add nothing.
    uint64_t before = rcmd_lib_trace_count(1);
    rcmd_lib_trace_marker(&m, 1);
    rcmd_lib_trace_marker(&m, 99);
    EXPECT_EQ(rcmd_lib_trace_count(1), before + 1);
    EXPECT_EQ(rcmd_lib_trace_last_id(1), m.marker_id);
}

#include "p4rt_lib.h"

#include <gtest/gtest.h>

#include <cstring>

// Entries marked skipped on the way in are left alone; the others get the
// steered result, and only programmed ones count as present.
TEST(P4rtLib, TableWriteHonoursSkippedEntries)
{
    p4rt_api_table_info_s t{};
    ASSERT_EQ(p4rt_api_table_alloc_entries(&t, 2), 0u);
    ASSERT_EQ(t.num_entries, 2u);
    p4rt_api_table_entry_s *a = p4rt_api_table_entry_get_index(&t, 0);
    p4rt_api_table_entry_s *b = p4rt_api_table_entry_get_index(&t, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(p4rt_api_table_entry_get_index(&t, 2), nullptr);
    a->update = P4RT_API_TABLE_ENTRY_INSERT;
    b->update = P4RT_API_TABLE_ENTRY_INSERT;
    b->rc = P4RT_RC_MISSING;
    EXPECT_EQ(p4rt_api_table_write(&t), 0u);
    EXPECT_EQ(a->rc, 0u);
    EXPECT_EQ(b->rc, P4RT_RC_MISSING);
    p4rt_api_table_free_entries(&t);
    EXPECT_EQ(t.entries, nullptr);
}

TEST(P4rtLib, PacketBufferAreaFollowsHeader)
{
    p4rt_packet_buffer_s *b = p4rt_packet_buf_alloc(60);
    ASSERT_NE(b, nullptr);
    uint8_t *p = p4rt_packet_buf_get_pkt_ptr(b);
    EXPECT_EQ(p, reinterpret_cast<uint8_t *>(b) + 44);
    memset(p, 0xab, 60);
    b->packet_len = 60;
    EXPECT_EQ(p4rt_packet_buf_inject(b), 0u);
}

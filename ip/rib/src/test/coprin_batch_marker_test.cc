// Marker items in a batch buffer of either family: the item's bytes and
// the buffer's space rules.
#include <gtest/gtest.h>

#include <string.h>

#include "coprin_batch_marker.h"
#include "rib_client_batch_buf.h"

namespace {
struct family_buffers {
    rib_batch_buffer *(*alloc)(int);
    void (*free)(rib_batch_buffer *);
};

class CoprinBatchMarker : public ::testing::TestWithParam<family_buffers> {};

TEST_P(CoprinBatchMarker, ItemCarriesThePackedMarkerAndFollowsTheSpaceRules)
{
    rib_batch_buffer *b = GetParam().alloc(1);
    ASSERT_NE(b, nullptr);
    rcmd_marker_t m{};
    m.version = RCMD_MARKER_VERSION;
    m.priority = 2;
    m.marker_id = 0x1122334455667788ull;
    ASSERT_EQ(coprin_batch_buffer_add_rcmd_marker(b, &m), 1);
    EXPECT_EQ(b->data_len, COPRIN_RCMD_MARKER_ITEM);
    EXPECT_EQ(b->committed, COPRIN_RCMD_MARKER_ITEM);
    const uint8_t *it = b->msg + kRibBatchHdr;
    EXPECT_EQ(it[0], 8);
    rcmd_marker_t back{};
    ASSERT_EQ(rcmd_lib_unpack_marker(it + 4, RCMD_MARKER_PACKED_LEN, &back), 0);
    EXPECT_EQ(back.marker_id, m.marker_id);
    EXPECT_EQ(back.priority, 2);

    // Fill to the limit: the marker that crosses it is written but held
    // for the next send; after it the buffer refuses.
    int r = 1;
    while (r == 1) {
        EXPECT_EQ(coprin_batch_buffer_rcmd_marker_fit(b), b->data_len + 68 <= b->limit ? 1 : 0);
        r = coprin_batch_buffer_add_rcmd_marker(b, &m);
    }
    EXPECT_EQ(r, 2);
    EXPECT_GT(b->data_len, b->limit);
    EXPECT_EQ(b->committed, b->data_len - COPRIN_RCMD_MARKER_ITEM);
    uint32_t len = b->data_len;
    EXPECT_EQ(coprin_batch_buffer_add_rcmd_marker(b, &m), -1);
    EXPECT_EQ(coprin_batch_buffer_rcmd_marker_fit(b), 0);
    EXPECT_EQ(b->data_len, len);
    GetParam().free(b);
}

INSTANTIATE_TEST_SUITE_P(Families, CoprinBatchMarker,
                         ::testing::Values(family_buffers{coprin6_batch_buffer_allocate, coprin6_batch_buffer_free},
                                           family_buffers{coprin4_batch_buffer_allocate, coprin4_batch_buffer_free}));
}  // namespace

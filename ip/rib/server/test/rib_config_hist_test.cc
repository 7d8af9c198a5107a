// A client's route-history ring resized while it holds entries: the newest
// are kept in ring order and every dropped entry's data is freed (the leak
// checker of the test build sees any that is not).
#include <gtest/gtest.h>

#include <stdlib.h>

#include "rib_client_redist.h"
#include "rib_server_acct.h"
#include "rib_server_config.h"

namespace {
// A full ring of `count` entries, entry i marked i and owning data.
rib_client_redist_t full_ring(uint32_t count, uint32_t index)
{
    rib_client_redist_t r{};
    r.hist_count = r.hist_used = count;
    r.hist_index = index;
    r.hist = static_cast<rib_client_redist_hist_route_t *>(calloc(count, sizeof *r.hist));
    for (uint32_t i = 0; i < count; i++) {
        r.hist[i].tableid = i;
        r.hist[i].deleted_path_ids = static_cast<uint16_t *>(malloc(sizeof(uint16_t)));
        r.hist[i].num_deleted_path_ids = 1;
    }
    return r;
}

void free_ring(rib_client_redist_t &r)
{
    for (uint32_t i = 0; i < r.hist_count; i++)
        free(r.hist[i].deleted_path_ids);
    free(r.hist);
}
}  // namespace

TEST(RibConfigHist, ShrinkKeepsTheNewestEntriesInRingOrder)
{
    struct {
        uint32_t index;
        uint32_t first_old; // old position of the entry kept at new position 0
        uint32_t index_after;
        uint32_t wrap_at;   // new positions from here hold entries from the ring's end
        uint32_t wrap_from; // old position of the entry at wrap_at
    } const cases[] = {
        {30, 0, 30, 30, 4930},
        {3000, 2900, 0, 100, 0},
        {100, 0, 0, 100, 0},
    };
    for (const auto &k : cases) {
        rib_client_redist_t r = full_ring(5000, k.index);
        rib_resize_redist_hist_ring(&r, 100);
        EXPECT_EQ(r.hist_count, 100u) << k.index;
        EXPECT_EQ(r.hist_index, k.index_after) << k.index;
        EXPECT_EQ(r.hist_used, 100u) << k.index;
        for (uint32_t i = 0; i < 100; i++) {
            uint32_t want = i < k.wrap_at ? k.first_old + i : k.wrap_from + (i - k.wrap_at);
            ASSERT_EQ(r.hist[i].tableid, want) << "write index " << k.index << ", position " << i;
            ASSERT_NE(r.hist[i].deleted_path_ids, nullptr);
        }
        free_ring(r);
    }
}

TEST(RibConfigHist, GrowKeepsPositionsAndIndex)
{
    rib_client_redist_t r = full_ring(10, 4);
    rib_resize_redist_hist_ring(&r, 25);
    EXPECT_EQ(r.hist_count, 25u);
    EXPECT_EQ(r.hist_index, 4u);
    for (uint32_t i = 0; i < 10; i++)
        EXPECT_EQ(r.hist[i].tableid, i);
    for (uint32_t i = 10; i < 25; i++)
        EXPECT_EQ(r.hist[i].deleted_path_ids, nullptr);
    free_ring(r);
}

TEST(RibConfigHist, CountersAndAccountingRecordsOfAnotherFamily)
{
    uint32_t c = 0;
    rib_counter_dec(&c);
    EXPECT_EQ(c, 0u);
    rib_counter_inc(&c);
    rib_counter_inc(&c);
    rib_counter_dec(&c);
    EXPECT_EQ(c, 1u);
    uint32_t block[4] = {1, 2, 3, 4};
    rib_pathlist_shared_counter_reset(block);
    EXPECT_EQ(block[0] | block[1] | block[2] | block[3], 0u);

    rib_acct_reset();
    rib_acct_cfg_t v4{1, 1, 1, "p"};
    rib_acct_cfg_update(4, 1, v4);
    EXPECT_FALSE(rib_acct_cfg_is_enabled());
    rib_acct_cfg_t v6{2, 3, 1, "p"};
    rib_acct_cfg_update(3, 1, v6); // another callback type
    EXPECT_FALSE(rib_acct_cfg_is_enabled());
    rib_acct_cfg_update(4, 1, v6);
    EXPECT_EQ(rib_acct_cfg_enabled_get(), 3u);
    rib_acct_cfg_update(4, 0, v6);
    EXPECT_FALSE(rib_acct_cfg_is_enabled());
    rib_acct_reset();
}

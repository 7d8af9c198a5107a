// Index arrays: lowest free slot, high-water index, walks.
#include <gtest/gtest.h>

#include "rib_array.h"
#include "rib_errors.h"

TEST(RibArray, SizeThreeEdgeCases)
{
    rib_array_t a;
    ASSERT_EQ(rib_array_init(&a, 3), 1);
    int objs[4];
    rib_index_td id;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(rib_array_insert(&a, &objs[i], &id), 0u);
        EXPECT_EQ(id, i);
    }
    EXPECT_EQ(rib_array_insert(&a, &objs[3], &id), RIB_ERR_TABLE_FULL);
    EXPECT_EQ(id, 0xFFFF);
    EXPECT_EQ(rib_array_remove(&a, 1), &objs[1]);
    ASSERT_EQ(rib_array_insert(&a, &objs[3], &id), 0u);
    EXPECT_EQ(id, 1);
    rib_array_remove(&a, 2);
    rib_array_remove(&a, 1);
    EXPECT_EQ(a.high_index, 1);
    EXPECT_EQ(rib_array_get(&a, 0), &objs[0]);
    EXPECT_EQ(rib_array_get(&a, 1), nullptr);
    EXPECT_EQ(rib_array_get(&a, -1), nullptr);
    rib_array_free_items(&a);
}

TEST(RibArray, OnlyObjectRemovedLeavesHighIndexOne)
{
    rib_array_t *a = rib_array_alloc(5);
    int x;
    rib_index_td id;
    rib_array_insert(a, &x, &id);
    rib_array_remove(a, 0);
    EXPECT_EQ(a->high_index, 1);
    EXPECT_EQ(rib_array_get_first(a), RIB_INDEX_NONE);
    rib_array_free_items(a);
    free(a);
}

TEST(RibArray, WalkAscendingSkipsHoles)
{
    rib_array_t a;
    rib_array_init(&a, 10);
    int o[5];
    rib_index_td id;
    for (auto &x : o)
        rib_array_insert(&a, &x, &id);
    rib_array_remove(&a, 1);
    rib_array_remove(&a, 3);
    std::vector<int> seen;
    for (rib_index_td i = rib_array_get_first(&a); i != RIB_INDEX_NONE; i = rib_array_get_next(&a, i))
        seen.push_back(i);
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 4}));
    rib_array_free_items(&a);
}

// ovra id pools: lowest free id first, reservations, contexts, and the
// codes of ids out of the pool, held twice or not held.
#include <gtest/gtest.h>

#include "ovra_idm.h"

TEST(OvraIdm, GetReserveLookupDelete)
{
    ovra_idm_pool_t *p = nullptr;
    ASSERT_EQ(ovra_idm_pool_create_by_slots("test", 2, 4, 1, &p), OVRA_IDM_OK);
    int a, b;
    uint32_t id = 99;
    ASSERT_EQ(ovra_idm_reserve_id(p, 0, &a), OVRA_IDM_OK);
    ASSERT_EQ(ovra_idm_get_id(p, &b, &id), OVRA_IDM_OK);
    EXPECT_EQ(id, 1u);
    void *ctx = nullptr;
    ASSERT_EQ(ovra_idm_lookup_id(p, 1, &ctx), OVRA_IDM_OK);
    EXPECT_EQ(ctx, &b);
    struct {
        const char *what;
        uint32_t got, want;
    } cases[] = {
        {"reserve a held id", ovra_idm_reserve_id(p, 1, &a), OVRA_IDM_EEXIST},
        {"reserve past the pool", ovra_idm_reserve_id(p, 8, &a), OVRA_IDM_EINVAL},
        {"look up a free id", ovra_idm_lookup_id(p, 5, &ctx), OVRA_IDM_ENOENT},
        {"delete a free id", ovra_idm_delete_id(p, 5), OVRA_IDM_ENOENT},
        {"delete past the pool", ovra_idm_delete_id(p, 100), OVRA_IDM_EINVAL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    for (uint32_t i = 2; i < 8; i++)
        ASSERT_EQ(ovra_idm_get_id(p, &a, &id), OVRA_IDM_OK);
    EXPECT_EQ(ovra_idm_get_id(p, &a, &id), OVRA_IDM_EFULL);
    EXPECT_EQ(ovra_idm_pool_used(p), 8u);
    // A freed id is the next one handed out.
    ASSERT_EQ(ovra_idm_delete_id(p, 3), OVRA_IDM_OK);
    ASSERT_EQ(ovra_idm_get_id(p, &a, &id), OVRA_IDM_OK);
    EXPECT_EQ(id, 3u);
    ovra_idm_pool_destroy(p);
    EXPECT_EQ(ovra_idm_pool_create_by_slots("test", 0, 4, 1, &p), OVRA_IDM_EINVAL);
}

// Update groups driven through the producer's callbacks: freezing and
// thawing, a child's delete, and producer input that is refused or
// ignored instead of stopping the server.
#include <gtest/gtest.h>

#include "event_mgr.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_server_update_group.h"
#include "rib_timer.h"

namespace {
constexpr uint32_t k_table = 0xe0800000u;

class RibUpdateGroup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
        rib_timer_tree_init(evm);
        rib_client_collection_init(nullptr);
        rib_db_collection_init();
    }
    void SetUp() override { ASSERT_EQ(rib_ug_collection_init(), 0u); }
    void TearDown() override { rib_ug_collection_destroy(); }

    static int create(uint32_t id, uint32_t type, uint32_t parent, uint32_t flags, uint32_t first = k_table,
                      uint32_t last = k_table)
    {
        static t_producer_cb_params p;
        p = t_producer_cb_params{};
        p.ug_type = type;
        p.ug_id = id;
        p.parent_id = parent;
        p.num_ranges = 1;
        p.ranges[0][0] = first;
        p.ranges[0][1] = last;
        p.flags = flags;
        p.num_nodes = 1;
        p.nodes[0] = 0x100 + id;
        return rib_fundle_process_new_ug_create(&p);
    }
    static int flush(uint32_t a, uint32_t b, uint32_t post_inherit)
    {
        t_producer_flush_params p{0, a, b, post_inherit};
        return rib_fundle_process_flush_done(&p);
    }
    static int del(uint32_t id)
    {
        t_producer_ug_params p{id};
        return rib_fundle_process_delete_ug(&p);
    }
    static uint32_t frozen(uint32_t id)
    {
        rib_server_ug_t *ug;
        uint32_t n = rib_ug_lookup(id, &ug, "test") == 0 ? rib_ug_freeze_count(ug) : 0xffffffffu;
        rib_ug_release("test");
        return n;
    }
};
}  // namespace

TEST_F(RibUpdateGroup, ChildCreatedFrozenThawsOnFlushAndARepeatedFlushIsIgnored)
{
    ASSERT_EQ(create(16, 1, 0, 0), 0);
    ASSERT_EQ(create(17, 0, 16, 0x1), 0);
    EXPECT_EQ(frozen(16), 1u);
    EXPECT_EQ(frozen(17), 1u);
    ASSERT_EQ(flush(17, 16, 1), 0);
    EXPECT_EQ(frozen(16), 0u);
    EXPECT_EQ(frozen(17), 0u);
    // A repeated or early producer message leaves the counts at 0.
    EXPECT_EQ(flush(17, 16, 1), 0);
    EXPECT_EQ(flush(16, 17, 0), 0);
    EXPECT_EQ(frozen(16), 0u);
    EXPECT_EQ(frozen(17), 0u);
}

TEST_F(RibUpdateGroup, DeletingAFrozenChildReleasesItsParentOnceUnlessFlushDoneCameFirst)
{
    struct Case {
        const char *what;
        bool flush_first;
        uint32_t parent_after;
    };
    const Case cases[] = {
        {"frozen child deleted", false, 0},
        {"flush done before the delete", true, 0},
    };
    for (const Case &c : cases) {
        rib_ug_collection_destroy();
        ASSERT_EQ(rib_ug_collection_init(), 0u);
        ASSERT_EQ(create(16, 1, 0, 0), 0) << c.what;
        ASSERT_EQ(create(17, 0, 16, 0x1), 0) << c.what;
        if (c.flush_first) {
            ASSERT_EQ(flush(17, 16, 1), 0);
            rib_server_ug_t *a, *b;
            rib_ug_pair_lookup(17, &a, 16, &b, "test");
            rib_ug_freeze(a, RIB_UG_FREEZE_CHILD_CAUGHT_UP);
            rib_ug_freeze(b, RIB_UG_FREEZE_CHILD_CAUGHT_UP);
            rib_ug_release("test");
            ASSERT_EQ(flush(16, 17, 0), 0);
        }
        EXPECT_EQ(del(17), 0);
        EXPECT_EQ(frozen(16), c.parent_after) << c.what;
        EXPECT_EQ(frozen(17), 0xffffffffu) << c.what;
    }
}

TEST_F(RibUpdateGroup, FrozenChildWhoseParentWentFirstIsDeletedAlone)
{
    ASSERT_EQ(create(16, 1, 0, 0), 0);
    ASSERT_EQ(create(17, 0, 16, 0x1), 0);
    EXPECT_EQ(del(16), 0);
    EXPECT_EQ(del(17), 0);
    EXPECT_EQ(rib_ug_count(), 0u);
}

TEST_F(RibUpdateGroup, RefusedProducerInputMakesNoGroup)
{
    struct Case {
        const char *what;
        uint32_t id, type, parent, first, last;
        int rc;
    };
    const Case cases[] = {
        {"reversed range", 20, 1, 0, k_table + 5, k_table, (int)RIB_ERR_INVALID_ARG},
        {"every table id", 21, 1, 0, 0, 0xffffffffu, (int)RIB_ERR_INVALID_ARG},
        {"wider than the registry's ids", 22, 1, 0, k_table, k_table + RIB_UG_RANGE_MAX_WIDTH, (int)RIB_ERR_INVALID_ARG},
        {"child of a missing parent", 23, 0, 99, k_table, k_table, 22},
        {"its own parent", 24, 0, 24, k_table, k_table, (int)RIB_ERR_INVALID_ARG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(create(c.id, c.type, c.parent, 0, c.first, c.last), c.rc) << c.what;
        EXPECT_EQ(frozen(c.id), 0xffffffffu) << c.what;
    }
    EXPECT_EQ(rib_ug_count(), 0u);
    t_producer_flush_params f{0, 5, 6, 1};
    EXPECT_EQ(rib_fundle_process_flush_done(&f), (int)0x42d2b800u);
    t_producer_ug_params r{5};
    EXPECT_EQ(rib_fundle_process_reset_ug(&r), (int)0x42d2b800u);
}

TEST_F(RibUpdateGroup, ResumeListThawsAGroupWaitingForABuffer)
{
    ASSERT_EQ(create(16, 1, 0, 0), 0);
    rib_server_ug_t *ug;
    ASSERT_EQ(rib_ug_lookup(16, &ug, "test"), 0u);
    {
        std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
        ug->flags |= RIB_UG_FLAG_WAIT_BUF;
    }
    rib_ug_freeze(ug, RIB_UG_FREEZE_MAX_BUFFERS);
    rib_ug_release("test");
    EXPECT_EQ(frozen(16), 1u);
    t_producer_resume_params p{};
    p.count = 2;
    p.ug_ids[0] = 16;
    p.ug_ids[1] = 77;  // unknown: skipped
    EXPECT_EQ(rib_fundle_process_resume_ug_list(&p), 0);
    EXPECT_EQ(frozen(16), 0u);
    EXPECT_EQ(rib_fundle_process_resume_ug_list(&p), 0);
    EXPECT_EQ(frozen(16), 0u);
}

// Producer blocks in a table-infrastructure instance: only producer 10,
// which brings its IID table; refusals leave the root as it was; deleted
// blocks and the root go with the sweep.
#include <gtest/gtest.h>

#include "iidmgr_db.h"
#include "iidmgr_prod_blk.h"
#include "ti.h"

namespace {
ti_handle_t g_ti;
void *g_root;

class ProdBlk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ti_infra_args_t args;
        ti_infra_init_args(&args, 16, 1, 2, 2);
        ASSERT_EQ(ti_infra_init(&args, &g_ti), 0u);
        iidmgr_prod_blk_hooks = {[] { return g_ti; }, [] { return g_root; }, [](void *r) { g_root = r; }};
        ASSERT_EQ(iidmgr_prod_blk_register(), 0u);
        ASSERT_NE(g_root, nullptr);
    }
    void TearDown() override
    {
        iidmgr_prod_blk_root_delete();
        ti_nfn_sweep_all_del_txlist(g_ti);
        ti_infra_deinit(&g_ti);
        iidmgr_prod_blk_hooks = {};
        iidmgr_db_destroy();
    }
};
}  // namespace

TEST_F(ProdBlk, OnlyProducerTenWithItsIidTable)
{
    for (uint32_t id : {0u, 11u, 0xFFu}) {
        EXPECT_EQ(iidmgr_prod_blk_add_blk(id), IIDMGR_ERR_INVALID_ARG) << id;
        EXPECT_EQ(iidmgr_prod_blk_count(), 0u) << id;
        EXPECT_EQ(iidmgr_db_table(), nullptr) << id;
    }
    ASSERT_EQ(iidmgr_prod_blk_add_blk(IIDMGR_PRODUCER), 0u);
    iidmgr_prod_blk_t *b = iidmgr_prod_blk_lookup(IIDMGR_PRODUCER);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, IIDMGR_PRODUCER);
    EXPECT_NE(b->create_stamp, 0u);
    ASSERT_NE(iidmgr_db_table(), nullptr);
    EXPECT_EQ(b->child, iidmgr_db_table());
    // Asked again: the same block and table.
    EXPECT_EQ(iidmgr_prod_blk_add_blk(IIDMGR_PRODUCER), 0u);
    EXPECT_EQ(iidmgr_prod_blk_lookup(IIDMGR_PRODUCER), b);
    EXPECT_EQ(iidmgr_prod_blk_count(), 1u);

    // The block's table operations as the table infrastructure calls them.
    ti_op_args_t a{};
    a.obj = &b->hdr;
    ASSERT_EQ(ti_op_call(g_ti, IIDMGR_TI_PROD_BLK, TI_OP_HAS_CHILDREN, &a), 0u);
    EXPECT_EQ(a.flag, 1);
    a = {};
    a.obj = &b->hdr;
    a.child = reinterpret_cast<ti_obj_hdr_t *>(iidmgr_db_table());
    EXPECT_NE(ti_op_call(g_ti, IIDMGR_TI_PROD_BLK, TI_OP_BIND_CHILD, &a), 0u);  // one child only
    a = {};
    a.obj = static_cast<ti_obj_hdr_t *>(g_root);
    const uint32_t id = IIDMGR_PRODUCER;
    a.key = &id;
    ASSERT_EQ(ti_op_call(g_ti, IIDMGR_TI_PROD_BLK_TABLE, TI_OP_LOOKUP_CHILD, &a), 0u);
    EXPECT_EQ(a.result, &b->hdr);

    // Deleted: out of the root at once, destroyed with its table by the sweep.
    EXPECT_EQ(iidmgr_prod_blk_delete_blk(IIDMGR_PRODUCER), 0u);
    EXPECT_EQ(iidmgr_prod_blk_lookup(IIDMGR_PRODUCER), nullptr);
    EXPECT_EQ(ti_del_pending(g_ti), 1u);
    EXPECT_EQ(ti_nfn_sweep_all_del_txlist(g_ti), 1u);
    EXPECT_EQ(iidmgr_db_table(), nullptr);
    EXPECT_NE(iidmgr_prod_blk_delete_blk(IIDMGR_PRODUCER), 0u);
}

TEST_F(ProdBlk, TheRootTakesItsBlocksAlong)
{
    ASSERT_EQ(iidmgr_prod_blk_add_blk(IIDMGR_PRODUCER), 0u);
    ASSERT_EQ(iidmgr_prod_blk_root_delete(), 0u);
    EXPECT_EQ(ti_nfn_sweep_all_del_txlist(g_ti), 1u);
    EXPECT_EQ(g_root, nullptr);
    EXPECT_EQ(iidmgr_db_table(), nullptr);
    // Without a root nothing is made.
    EXPECT_EQ(iidmgr_prod_blk_add_blk(IIDMGR_PRODUCER), IIDMGR_ERR_INVALID_ARG);
    EXPECT_EQ(iidmgr_db_table(), nullptr);
}

// The IID manager brought up in the server and taken down: without IID
// support nothing but the trace buffers; with it producer block 10 and its
// IID table, the event-history class; the take-down undoes them.
#include <gtest/gtest.h>

#include "event_mgr.h"
#include "evhist.h"
#include "iidmgr_cfg.h"
#include "iidmgr_db.h"
#include "iidmgr_diag.h"
#include "iidmgr_prod_blk.h"
#include "rib_cfg_standin.h"
#include "rib_db.h"
#include "rib_dtl.h"
#include "rib_redist_links.h"
#include "rib_server_info.h"
#include "rib_server_iid_rw.h"
#include "rib_server_welk.h"
#include "rib_ti.h"
#include "rib_timer.h"
#include "rib_timer_handlers.h"

namespace {
class IidLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        static event_mgr_t *evm = [] {
            event_mgr_t *e = event_manager_create(nullptr, 0, 0, 0);
            rib_timer_tree_init(e);
            return e;
        }();
        evm_ = evm;
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_ti_db_init(), 0u);
    }
    void TearDown() override
    {
        rib_ti_db_deinit();
        rib_db_collection_destroy();
        iidmgr_db_destroy();
    }
    rib_server_info info(uint32_t afi)
    {
        rib_server_info i{};
        i.rib_server_name = afi == 2 ? "coprin6" : "coprin4";
        i.afi = afi;
        return i;
    }
    event_mgr_t *evm_ = nullptr;
};
}  // namespace

TEST_F(IidLifecycle, WithoutSupportOnlyTheTraceBuffers)
{
    rib_server_info i = info(1);
    ASSERT_EQ(iidmgr_init(&i, evm_, 1), 0u);
    EXPECT_FALSE(iidmgr_is_iid_supported());
    EXPECT_NE(iidmgr_trace_handle(IIDMGR_TRACE_SVR), nullptr);
    EXPECT_EQ(rib_ti_iidmgr_table_get(), nullptr);
    EXPECT_EQ(iidmgr_db_table(), nullptr);
    EXPECT_EQ(evh_class_find("IIDMGR-IID-EVENT-CLASS"), nullptr);
    EXPECT_EQ(iidmgr_deinit(), 0u);
    iidmgr_trace_close();
}

TEST_F(IidLifecycle, UpAndDown)
{
    rib_server_info i = info(2);
    ASSERT_EQ(iidmgr_init(&i, evm_, 1), 0u);
    EXPECT_TRUE(iidmgr_is_iid_supported());
    ASSERT_NE(rib_ti_iidmgr_table_get(), nullptr);
    iidmgr_prod_blk_t *b = iidmgr_prod_blk_lookup(IIDMGR_PRODUCER);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->child, iidmgr_db_table());
    EXPECT_NE(evh_class_find("IIDMGR-IID-EVENT-CLASS"), nullptr);

    // A recovered IID nobody claims goes with the hold-time timer's next
    // expiry once the IID table has converged; a claimed one stays.
    coprin_iid_req_t lost{}, kept{};
    lost.kind = kept.kind = COPRIN_IID_CTX_EVPN_VPWS;
    lost.u.evpn_vpws.evi = 1;
    kept.u.evpn_vpws.evi = 2;
    iidmgr_db_lock();
    ASSERT_EQ(iidmgr_recover_iid(&lost, IIDMGR_IID_MIN + 4, 0x51), 0u);
    ASSERT_EQ(iidmgr_recover_iid(&kept, IIDMGR_IID_MIN + 5, 0x52), 0u);
    iidmgr_add_req_t claim{IIDMGR_PRODUCER, 0, kept};
    coprin_iid_info_t info{};
    ASSERT_EQ(iidmgr_add_iid(&claim, &info), 0u);
    EXPECT_EQ(info.iid, IIDMGR_IID_MIN + 5);
    iidmgr_db_unlock();
    iidmgr_holdtime_timer_handler(0);
    EXPECT_NE(iidmgr_entry_by_value(IIDMGR_IID_MIN + 4), nullptr);  // not before convergence
    iidmgr_sweep_all_stale_iid_locked(nullptr);
    iidmgr_holdtime_timer_handler(0);
    EXPECT_EQ(iidmgr_entry_by_value(IIDMGR_IID_MIN + 4), nullptr);
    EXPECT_NE(iidmgr_entry_by_value(IIDMGR_IID_MIN + 5), nullptr);

    // An IID deleted at once leaves its table at once; the entry waits on
    // the deleted list for the collection timer's sweep, which takes the
    // IID manager's tables and lock: a sweep without them leaves it.
    ti_handle_t ti = rib_ti_handle_get();
    const uint32_t pending = ti_del_pending(ti);
    rib_server_iid_tables_get();
    iidmgr_db_lock();
    ASSERT_EQ(iidmgr_delete_iid_by_value(IIDMGR_IID_MIN + 5, 1), 0u);
    EXPECT_EQ(iidmgr_entry_by_value(IIDMGR_IID_MIN + 5), nullptr);
    iidmgr_db_unlock();
    rib_server_iid_tables_release();
    EXPECT_EQ(ti_del_pending(ti), pending + 1);
    EXPECT_EQ(ti_nfn_sweep_all_del_txlist(ti), 0u);
    EXPECT_EQ(ti_del_pending(ti), pending + 1);
    rib_ti_db_gc_timer_handler(0);
    EXPECT_EQ(ti_del_pending(ti), pending);

    // One deleted at once just before the take-down does not outlive the
    // IID manager: the take-down sweeps it while it holds the tables.
    coprin_iid_req_t last{};
    last.kind = COPRIN_IID_CTX_EVPN_VPWS;
    last.u.evpn_vpws.evi = 3;
    iidmgr_add_req_t add{IIDMGR_PRODUCER, 0, last};
    rib_server_iid_tables_get();
    iidmgr_db_lock();
    ASSERT_EQ(iidmgr_add_iid(&add, &info), 0u);
    ASSERT_EQ(iidmgr_delete_iid_by_value(info.iid, 1), 0u);
    iidmgr_db_unlock();
    rib_server_iid_tables_release();
    EXPECT_EQ(ti_del_pending(ti), pending + 1);

    EXPECT_EQ(iidmgr_deinit(), 0u);
    EXPECT_EQ(evh_class_find("IIDMGR-IID-EVENT-CLASS"), nullptr);
    EXPECT_EQ(iidmgr_trace_handle(IIDMGR_TRACE_ERROR), nullptr);
    // Only the root and the block wait for the collection's sweep.
    EXPECT_EQ(ti_nfn_sweep_all_del_txlist(rib_ti_handle_get()), 1u);
    EXPECT_EQ(ti_del_pending(ti), pending);
    EXPECT_EQ(rib_ti_iidmgr_table_get(), nullptr);
    EXPECT_EQ(iidmgr_db_table(), nullptr);
    // The delete records of IIDs that went on the active leave the IID
    // tables' change queues with the IID table.
    for (uint32_t id : {(uint32_t)RIB_IID_TABLEID, rib_welk_get_default_tableid()}) {
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(id, &db, 0, "test"), 0u) << std::hex << id;
        uint32_t records = 0;
        for (int q = 0; q < RIB_DB_NUM_CHANGEQ; q++)
            for (rib_dtl_link_t *l = db->changeq[q].head; l; l = l->next)
                records += rib_dtl_kind(l) == RIB_DTL_IID_DEL;
        rib_db_release(db, "test");
        EXPECT_EQ(records, 0u) << std::hex << id;
    }
}


// Clients that use a table are woken when it is created for real, declared
// full, or has space again; others are left alone.
#include <gtest/gtest.h>

#include <string.h>

#include <utility>
#include <vector>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_table_event.h"
#include "rib_test_trace.h"
#include "rib_timer_handlers.h"

event_mgr_t *rib_test_timer_evm();

namespace {
constexpr uint32_t kNoticeTable = 0xE0800021u, kNoticeOther = 0xE0800022u;

class RibDbTableNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        for (rib_client_t **c : {&user_, &bystander_}) {
            *c = rib_client_create(0);
            rib_client_id_t id;
            ASSERT_EQ(rib_client_create_element(&id, *c, 0), 0u);
            rib_client_count_inc(*c, 0);
            (*c)->proc_name = strdup("consumer");
            (*c)->node_name = strdup("node0");
            rib_client_release(*c, "test");
        }
        rib_client_proto_create(user_, 100, 0, 0, 3, kNoticeTable, 0);
        rib_client_proto_create(bystander_, 100, 0, 0, 3, kNoticeOther, 0);
    }
    void TearDown() override
    {
        rib_client_collection_destroy();
        rib_db_collection_destroy();
    }
    bool woken(rib_client_t *c)
    {
        rib_pthread_mutex_lock(c->mutex, "test");
        bool w = c->notify_state & RIB_CLIENT_WAKE_PENDING;
        c->notify_state &= ~RIB_CLIENT_WAKE_PENDING;
        rib_pthread_mutex_unlock(c->mutex, "test");
        return w;
    }
    rib_client_t *user_ = nullptr, *bystander_ = nullptr;
};
}  // namespace

TEST_F(RibDbTableNotice, CreatedFullAndHasSpace)
{
    // A client's route names the table before the registry creates it.
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_create_db_fwd_ref_wrlookup(kNoticeTable, &db), 0u);
    rib_db_release(db, "t");
    woken(user_);
    woken(bystander_);
    ASSERT_EQ(rib_server_create_db(kNoticeTable, 2, 1, 4, "red", "red", 0, 1, 1), 0u);
    EXPECT_TRUE(woken(user_));
    EXPECT_FALSE(woken(bystander_));
    EXPECT_TRUE(rib_client_table_find(user_, kNoticeTable)->event_flags & RIB_CTABLE_CREATED_PENDING);
    EXPECT_EQ(user_->table_events_reg, 1u);
    // An update of an existing table is no creation.
    ASSERT_EQ(rib_server_create_db(kNoticeTable, 2, 1, 4, "red", "red", 0, 1, 1), 0u);
    EXPECT_FALSE(woken(user_));

    // Full: the state processing flags it, counts it and wakes the user.
    ASSERT_EQ(rib_db_lookup(kNoticeTable, &db, 1, "t"), 0u);
    db->conf_prefix_limit = 10;
    db->current_prefix_count = 10;
    rib_db_release(db, "t");
    rib_test::trace_buffers();
    const size_t traced_before = rib_test::traced(RIB_TRACE_IO, RIB_TP(0x1e3)).size();
    rib_db_prefix_limit_process_db_state(kNoticeTable, 0);
    EXPECT_TRUE(woken(user_));
    EXPECT_FALSE(woken(bystander_));
    EXPECT_EQ(rib_db_get_dbs_full_count(), 1u);
    // Still full: the evaluation goes on, no second notice.
    rib_db_prefix_limit_process_db_state(kNoticeTable, 0);
    EXPECT_FALSE(woken(user_));
    EXPECT_EQ(rib_db_get_dbs_full_count(), 1u);
    ASSERT_EQ(rib_db_lookup(kNoticeTable, &db, 1, "t"), 0u);
    EXPECT_TRUE(rib_db_prefix_limit_notified(db));
    EXPECT_TRUE(rib_timer_running(db->prefix_limit_eval_timer));
    db->current_prefix_count = 9;  // 10 x 97 / 100 = 9: space again
    rib_db_release(db, "t");
    rib_db_prefix_limit_eval_timer_expired(kNoticeTable);
    EXPECT_TRUE(woken(user_));
    EXPECT_EQ(rib_db_get_dbs_full_count(), 0u);
    ASSERT_EQ(rib_db_lookup(kNoticeTable, &db, 1, "t"), 0u);
    EXPECT_FALSE(rib_db_prefix_limit_notified(db));
    EXPECT_FALSE(rib_timer_running(db->prefix_limit_eval_timer));
    rib_db_release(db, "t");
    // A table that has space and was not declared full wakes nobody.
    rib_db_prefix_limit_process_db_state(kNoticeTable, 1);
    EXPECT_FALSE(woken(user_));
    // Unless the notify timer asks: it is declared full and has space at once.
    rib_db_prefix_limit_process_db_state(kNoticeTable, 0);
    EXPECT_TRUE(woken(user_));
    EXPECT_EQ(rib_db_get_dbs_full_count(), 0u);
    // Each outcome is traced with its table.
    auto traced = rib_test::traced(RIB_TRACE_IO, RIB_TP(0x1e3));
    traced.erase(traced.begin(), traced.begin() + (long)traced_before);
    const std::vector<std::vector<uint64_t>> outcomes = {
        {kNoticeTable, 3}, {kNoticeTable, 2}, {kNoticeTable, 1}, {kNoticeTable, 0}};
    EXPECT_EQ(traced, outcomes);
}

// The limit's timers and a configuration change reach a table from different
// threads, so whoever holds the table must see the full-table count agree
// with its flag; otherwise a has-space notice can find nothing to uncount.
TEST_F(RibDbTableNotice, FullCountAgreesWithTheFlagWhileTheTableIsHeld)
{
    ASSERT_EQ(rib_server_create_db(kNoticeTable, 2, 1, 4, "red", "red", 0, 1, 1), 0u);
    static std::vector<std::pair<uint32_t, uint32_t>> seen;  // (clear, count)
    seen.clear();
    struct Hook {
        decltype(rib_db_hooks.show_maxthresh) saved = rib_db_hooks.show_maxthresh;
        ~Hook() { rib_db_hooks.show_maxthresh = saved; }
    } hook;
    rib_db_hooks.show_maxthresh = [](uint32_t clear, uint32_t, uint32_t, uint32_t) {
        seen.emplace_back(clear, rib_db_get_dbs_full_count());
    };
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kNoticeTable, &db, 1, "t"), 0u);
    db->conf_prefix_limit = 10;
    db->current_prefix_count = 10;
    rib_db_release(db, "t");
    rib_db_prefix_limit_process_db_state(kNoticeTable, 0);
    ASSERT_EQ(rib_db_lookup(kNoticeTable, &db, 1, "t"), 0u);
    db->conf_prefix_limit = 1000;
    rib_db_release(db, "t");
    rib_db_prefix_limit_process_db_state(kNoticeTable, 1);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 0}}));
    EXPECT_EQ(rib_db_get_dbs_full_count(), 0u);
}

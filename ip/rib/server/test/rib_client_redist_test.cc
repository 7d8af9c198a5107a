// Client redistribution state: levels, lists, default-table order, opaques.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <vector>

#include "rib_client_redist.h"
#include "rib_core_hooks.h"
#include "rib_io.h"
#include "rib_server_welk.h"
#include "rib_timer.h"

event_mgr_t *rib_test_timer_evm();

namespace {
class RibRedist : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        c_ = rib_client_create(0);
        c_->proc_name = strdup("ospf");
        r_ = rib_client_redist_alloc(c_, 0);
    }
    void TearDown() override
    {
        for (auto &q : r_->redist_table_list)
            while (q.head)
                rib_client_redist_remove_table(r_, reinterpret_cast<rib_client_redist_table_t *>(q.head));
        rib_client_redist_free(&c_->redist);
        EXPECT_EQ(c_->redist, nullptr);
        rib_client_delete(c_);
    }
    std::vector<uint32_t> list(int n)
    {
        std::vector<uint32_t> ids;
        for (rib_dtl_link_t *l = r_->redist_table_list[n].head; l; l = l->next)
            ids.push_back(reinterpret_cast<rib_client_redist_table_t *>(l)->tableid);
        return ids;
    }
    rib_client_t *c_;
    rib_client_redist_t *r_;
};
const uint32_t kDefault = 0xE0800000u;
}  // namespace

// A registration waits on the list of its most urgent class; found on
// another one, or asked about a class past the last, the state is broken.
TEST(RibRedistDeath, RegistrationOffItsClassListIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int bad_level : {0, 1}) {
        EXPECT_DEATH(
            {
                rib_test_timer_evm();
                rib_client_t *c = rib_client_create(0);
                c->proc_name = strdup("ospf");
                rib_client_redist_t *r = rib_client_redist_alloc(c, 0);
                rib_client_redist_table_t *t = rib_client_redist_table_create(r, 0xE0800010u, 0, 0, 0, 1);
                rib_client_redist_table_outsync(t, 5);
                if (bad_level)
                    rib_client_redist_table_insync(t, 14);
                t->list = 13;  // behind its class-5 changes
                rib_client_redist_table_insync(t, 5);
            },
            "tinfo has bad list outsync");
    }
}

TEST_F(RibRedist, FullTableWalksLevelsDownToInSync)
{
    rib_client_redist_table_t *t = rib_client_redist_table_create(r_, 0xE0800010u, 0, 0, 0, 1);
    EXPECT_EQ(list(14), std::vector<uint32_t>{0xE0800010u});
    rib_client_redist_table_outsync(t, 5);
    EXPECT_EQ(t->priority_outsync, (1u << 5) | (1u << 13));  // with the last pass
    EXPECT_EQ(list(5), std::vector<uint32_t>{0xE0800010u});
    EXPECT_EQ(r_->num_tables_outsync, 1u);
    EXPECT_EQ(rib_client_redist_table_insync(t, 5), 1);
    EXPECT_EQ(list(13), std::vector<uint32_t>{0xE0800010u});
    EXPECT_EQ(rib_client_redist_table_insync(t, 7), 0);  // not pending
    EXPECT_EQ(rib_client_redist_table_insync(t, 13), 1);
    EXPECT_EQ(list(14), std::vector<uint32_t>{0xE0800010u});
    EXPECT_EQ(r_->num_tables_outsync, 0u);
}

TEST_F(RibRedist, DefaultTableFirstOnHighListsLastOnLowOnes)
{
    auto *d = rib_client_redist_table_create(r_, kDefault, 0, 0, 0, 1);
    auto *a = rib_client_redist_table_create(r_, 0xE0800001u, 0, 0, 0, 1);
    auto *b = rib_client_redist_table_create(r_, 0xE0800002u, 0, 0, 0, 1);
    rib_client_redist_table_outsync(a, 4);
    rib_client_redist_table_outsync(d, 4);
    rib_client_redist_table_outsync(b, 4);
    EXPECT_EQ(list(4), (std::vector<uint32_t>{kDefault, 0xE0800001u, 0xE0800002u}));
    for (auto *t : {a, d, b})
        rib_client_redist_table_insync(t, 4);  // all move to list 13
    EXPECT_EQ(list(13), (std::vector<uint32_t>{0xE0800001u, 0xE0800002u, kDefault}));
}

TEST_F(RibRedist, ProtocolEntriesDriveLevelTwo)
{
    auto *t = rib_client_redist_table_create(r_, 0xE0800003u, 0, 0, 0, 0);
    auto *p1 = rib_client_redist_table_proto_create(t, 1, 0, 8);
    auto *p2 = rib_client_redist_table_proto_create(t, 2, 0, 3);
    auto *p3 = rib_client_redist_table_proto_create(t, 3, 0, 8);
    EXPECT_EQ(t->protos, p2);  // ascending priority, newest first among equals
    EXPECT_EQ(p2->next, p3);
    EXPECT_EQ(p3->next, p1);
    rib_client_redist_table_proto_outsync(p1);
    rib_client_redist_table_proto_outsync(p3);
    EXPECT_EQ(t->priority_outsync, 1u << 2);  // no last pass for per-protocol tables
    rib_client_redist_table_proto_insync(p1);
    EXPECT_EQ(t->priority_outsync, 1u << 2);
    rib_client_redist_table_proto_insync(p3);
    EXPECT_EQ(t->priority_outsync, 0u);
    EXPECT_EQ(rib_client_from_marker(&p2->marker), c_);
    EXPECT_EQ(rib_client_from_marker(&t->complete_table.opaque_markers[5]), c_);
    EXPECT_EQ(rib_client_from_marker(&t->protoid_marker), c_);
}

TEST_F(RibRedist, OpaqueLevelNeedsEveryTrackedType)
{
    auto *t = rib_client_redist_table_create(r_, 0xE0800004u, 0, 0, 0, 0);
    t->opaque_consumer = 1;  // opaques-only table
    auto *m = t->complete_table.opaque_markers;
    for (int o : {3, 7})
        rib_client_tinfo_set_optype_outsync(t, &m[o]);
    EXPECT_EQ(t->priority_outsync, 1u << 1);
    rib_client_tinfo_set_optype_insync(t, &m[3]);
    EXPECT_EQ(t->priority_outsync, 1u << 1);
    rib_client_tinfo_set_optype_insync(t, &m[7]);
    EXPECT_EQ(t->priority_outsync, 0u);
    EXPECT_EQ(t->opaque_insync_mask, 0x3FEFFFu);  // type 12 is not tracked
    EXPECT_EQ(rib_client_redist_table_from_opaque_marker(&m[21]), t);
}

// An update group's child registration reads the opaques and catches up
// with the opaque class once; leaving the opaque queues afterwards marks
// every type in sync again and owes its parent nothing more.
TEST_F(RibRedist, ChildCatchesUpWithTheOpaqueClassOnce)
{
    auto *parent = rib_client_redist_table_create(r_, 0xE0800006u, 3, 0, 0, 1);
    auto *t = rib_client_redist_table_create(r_, 0xE0800007u, 3, 0, 0, 1);
    t->parent = parent;
    auto *m = t->complete_table.opaque_markers;
    rib_client_tinfo_set_optype_outsync(t, &m[1]);
    rib_client_tinfo_set_optype_outsync(t, &m[18]);
    // The opaque class is owed, beside the last pass of the full table.
    const uint32_t owed = c_->num_child_redist_list_requests;
    EXPECT_EQ(owed, 2u);
    EXPECT_EQ(t->caught_up_with_parent & 0x2u, 0u);
    rib_client_tinfo_set_optype_insync(t, &m[1]);
    EXPECT_EQ(t->caught_up_with_parent & 0x2u, 0u);
    rib_client_tinfo_set_optype_insync(t, &m[18]);
    EXPECT_EQ(t->caught_up_with_parent & 0x2u, 0x2u);
    EXPECT_EQ(c_->num_child_redist_list_requests, owed - 1);
    EXPECT_EQ(t->priority_outsync & 0x2u, 0u);
    for (int o = 0; o < RIB_REDIST_OPAQUE_TYPES; o++)
        rib_client_tinfo_set_optype_insync(t, &m[o]);
    EXPECT_EQ(c_->num_child_redist_list_requests, owed - 1);
    EXPECT_EQ(t->caught_up_with_parent & 0x2u, 0x2u);
    EXPECT_EQ(t->opaque_insync_mask, 0x3FEFFFu) << "type 12 stays out of the mask";
    // A new opaque after that puts the class out of sync again.
    rib_client_tinfo_set_optype_outsync(t, &m[12]);
    EXPECT_EQ(t->priority_outsync & 0x2u, 0u) << "type 12 is never sent";
    rib_client_tinfo_set_optype_outsync(t, &m[5]);
    EXPECT_EQ(t->priority_outsync & 0x2u, 0x2u);
    rib_client_tinfo_set_optype_insync(t, &m[5]);
    EXPECT_EQ(t->priority_outsync & 0x2u, 0u);
    t->parent = nullptr;
}

TEST_F(RibRedist, RemovingTablePendingLevelZero)
{
    auto *t = rib_client_redist_table_create(r_, 0xE0800005u, 0, 0, 0, 1);
    t->flags |= RIB_CLIENT_REDIST_TBL_SEND_PROTO_IDS;
    rib_client_tinfo_set_protoid_outsync(t);
    EXPECT_EQ(list(0), std::vector<uint32_t>{0xE0800005u});
    rib_client_redist_remove_table(r_, t);
    EXPECT_TRUE(list(0).empty());
    EXPECT_TRUE(list(13).empty());
    EXPECT_EQ(r_->num_tables, 0);
    EXPECT_EQ(r_->num_tables_outsync, 0u);
}

TEST(RibRedistHistory, SizeByProcessName)
{
    rib_test_timer_evm();
    for (auto [name, size] : {std::pair<const char *, uint32_t>{"fundle_lc0", 100000u}, {"bgp", 5000u}}) {
        rib_client_t *c = rib_client_create(0);
        c->proc_name = strdup(name);
        rib_client_redist_t *r = rib_client_redist_alloc(c, 1);
        EXPECT_EQ(r->hist_count, size) << name;
        EXPECT_EQ(rib_client_redist_opaque_hist_alloc(c, 1), 1);
        EXPECT_EQ(r->opaque_hist_count, 1000u);
        rib_client_redist_free(&c->redist);
        rib_client_delete(c);
    }
}

TEST(RibRedistStartup, FirstProtocolEntryOfEachClientGoesOutOfSync)
{
    rib_test_timer_evm();
    ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
    std::vector<rib_client_id_t> ids;
    for (const char *name : {"bgp", "fundle_lc0", "isis"}) {
        rib_client_t *c = rib_client_create(0);
        rib_client_id_t id;
        ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
        c->proc_name = strdup(name);
        rib_client_count_inc(c, 0);
        rib_client_redist_t *r = rib_client_redist_alloc(c, 0);
        auto *t = rib_client_redist_table_create(r, 0xE0800000u, 0, 0, 0, 0);
        rib_client_redist_table_proto_create(t, 1, 0, 8);
        rib_client_redist_table_proto_create(t, 2, 0, 3);
        rib_client_release(c, "test");
        ids.push_back(id);
    }
    rib_client_startup_redist_complete(0xE0800000u);
    for (size_t i = 0; i < ids.size(); i++) {
        rib_client_t *c = rib_client_from_id(ids[i]);
        auto *t = rib_redist_tinfo_find(c->redist, 0xE0800000u);
        bool fundle = i == 1;
        EXPECT_EQ(t->protos->protoid, 2);
        EXPECT_EQ(t->protos->insync, fundle ? 1 : 0) << c->proc_name;
        EXPECT_EQ(t->protos->next->insync, 1);
        EXPECT_EQ((c->notify_state & RIB_CLIENT_WAKE_PENDING) != 0, !fundle) << c->proc_name;
        rib_client_redist_remove_table(c->redist, t);
        rib_client_redist_free(&c->redist);
        rib_server_close_client(ids[i]);
    }
    // Wake timers that expired meanwhile drop their references when handled.
    usleep(5000);
    rib_timer_timeout();
    rib_client_gc();
    EXPECT_EQ(rib_client_count(), 0u);
    rib_client_collection_destroy();
}

// While the configuration keeps bulk-download history, a closing
// "fundle" client keeps its state (and its place in the collection); any
// other client is cleaned up at once.
TEST(RibRedistHistory, KeptBulkDownloadClientSurvivesItsClose)
{
    rib_test_timer_evm();
    ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
    auto saved = rib_core_hooks.config_keep_fundle_hist;
    rib_core_hooks.config_keep_fundle_hist = [] { return true; };
    std::vector<rib_client_id_t> ids;
    for (const char *name : {"fundle_lc0", "bgp"}) {
        rib_client_t *c = rib_client_create(0);
        rib_client_id_t id;
        ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
        c->proc_name = strdup(name);
        rib_client_count_inc(c, 0);
        rib_client_release(c, "test");
        ids.push_back(id);
        EXPECT_EQ(rib_server_close_client(id), 0u);
    }
    rib_client_gc();
    rib_client_t *kept = rib_client_from_id(ids[0]);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept->flags.load() & RIB_CLIENT_FLAG_KEPT, 0u);
    EXPECT_EQ(rib_client_from_id(ids[1]), nullptr);
    EXPECT_EQ(rib_client_count(), 1u);
    rib_core_hooks.config_keep_fundle_hist = saved;
    rib_server_cleanup_client_state(kept);
    rib_client_gc();
    EXPECT_EQ(rib_client_count(), 0u);
    rib_client_collection_destroy();
}

// Wake-ups along a change queue: the clients whose markers sit at its end
// (a change queued behind them) or just before a change go out of sync.
TEST_F(RibRedist, MarkersAtTheEndOrBeforeAChangeAreWoken)
{
    rib_client_redist_table_t *t = rib_client_redist_table_create(r_, 0xE0800010u, 0, 0, 0, 1);
    rib_dtl_link_t *m = &t->complete_table.route_markers[3];
    ASSERT_EQ(rib_dtl_kind(m), 3);
    // A closed client: the walk marks it out of sync without arming its
    // wake timer, whose expiry would look for it in the collection.
    c_->notify_state = RIB_CLIENT_WAKE_DELETED;
    rib_dtl_link_t change{};
    rib_dtl_queue_t q;
    rib_server_dtl_queue_init(&q);
    // [change, marker]: the marker is at the end.
    rib_server_dtl_insert_tail(&q, &change);
    rib_server_dtl_insert_tail(&q, m);
    rib_notify_preceding_clients(&change);
    EXPECT_EQ(t->priority_outsync, 0u);
    rib_notify_list_clients(&q);
    EXPECT_TRUE(t->priority_outsync & (1u << m->index));
    EXPECT_FALSE(rib_timer_running(c_->wake_timer));
    rib_client_redist_table_insync(t, m->index);
    rib_client_redist_table_insync(t, 13);
    // [marker, change]: nothing at the end; the change wakes what precedes it.
    rib_server_dtl_remove_middle(&q, &change);
    rib_server_dtl_insert_head(&q, &change);
    rib_server_dtl_remove_middle(&q, m);
    rib_server_dtl_remove_middle(&q, &change);
    rib_server_dtl_insert_tail(&q, m);
    rib_server_dtl_insert_tail(&q, &change);
    uint32_t before = t->priority_outsync;
    rib_notify_list_clients(&q);
    EXPECT_EQ(t->priority_outsync, before);
    rib_notify_preceding_clients(&change);
    EXPECT_TRUE(t->priority_outsync & (1u << m->index));
    rib_server_dtl_remove_middle(&q, m);
    rib_server_dtl_remove_middle(&q, &change);
}

TEST_F(RibRedist, OpaqueHistoryIsARingOfKeyCopies)
{
    rib_client_redist_opaque_hist_add(r_, 1, 18, (const uint8_t *)"k", 1, 0, 3, 5);  // no history yet: nothing
    ASSERT_EQ(rib_client_redist_opaque_hist_alloc(c_, 1), 1);
    ASSERT_EQ(r_->opaque_hist_count, 1000u);
    for (uint32_t i = 0; i < 1002; i++) {
        uint8_t key[2] = {(uint8_t)(i >> 8), (uint8_t)i};
        rib_client_redist_opaque_hist_add(r_, 7, 18, key, sizeof key, i & 1, i, 100 + i);
    }
    // The two newest overwrote the two oldest.
    EXPECT_EQ(r_->opaque_hist_index, 2u);
    EXPECT_EQ(r_->opaque_hist[0].data_len, 1000u);
    EXPECT_EQ(r_->opaque_hist[1].key[1], (uint8_t)1001);
    EXPECT_EQ(r_->opaque_hist[1].deleted, 1u);
    EXPECT_EQ(r_->opaque_hist[2].time_sent, 102u);
    EXPECT_EQ(r_->opaque_hist[2].tableid, 7u);
}

// The registrations are found by table id whatever list they are on.
TEST_F(RibRedist, RegistrationsAreFoundByTableWhileTheyMove)
{
    std::vector<rib_client_redist_table_t *> ts;
    for (uint32_t i = 0; i < 40; i++)
        ts.push_back(rib_client_redist_table_create(r_, 0xE0800000u + (i * 17) % 40, 0, 0, 0, 1));
    for (uint32_t i = 0; i < 40; i += 3)
        rib_client_redist_table_outsync(ts[i], 2 + i % 10);
    for (rib_client_redist_table_t *t : ts)
        EXPECT_EQ(rib_redist_tinfo_find(r_, t->tableid), t);
    for (uint32_t i = 0; i < 40; i += 2)
        rib_client_redist_remove_table(r_, ts[i]);
    for (uint32_t i = 0; i < 40; i++)
        EXPECT_EQ(rib_redist_tinfo_find(r_, 0xE0800000u + (i * 17) % 40), i % 2 ? ts[i] : nullptr) << i;
    EXPECT_EQ(r_->num_tables, 20u);
    EXPECT_EQ(rib_redist_tinfo_find(r_, 0x1234), nullptr);
}

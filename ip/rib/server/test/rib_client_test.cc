// Clients: ids, lookups and their locks, pair order, references and gc.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "event_mgr.h"
#include "rib_client.h"
#include "rib_errors.h"
#include "rib_timer.h"
#include "rib_timer_handlers.h"

// Runs the client collection through its life cycle, with a new collection for each fixture test
// and one event manager for the suite. add_client enters a client and leaves it unlocked with one
// reference; drop_client takes that reference away, and a later rib_client_gc removes the client.
// collection_unlocked probes for a lock left behind by a failed lookup. The death test stands
// outside the fixture and builds its own state.
event_mgr_t *rib_test_timer_evm();

namespace {
class RibClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        evm_ = rib_test_timer_evm();
    }
    void SetUp() override { ASSERT_EQ(rib_client_collection_init(nullptr), 0u); }
    void TearDown() override { rib_client_collection_destroy(); }

    // Enters a client holding one "Open" reference, as the channel open does.
    static rib_client_id_t add_client()
    {
        rib_client_t *c = rib_client_create(0);
        rib_client_id_t id;
        // EXPECT, because ASSERT returns without a value and so cannot compile in a function that
        // returns an id.
        EXPECT_EQ(rib_client_create_element(&id, c, 0), 0u);
        rib_client_count_inc(c, 0);
        rib_client_release(c, "test");
        return id;
    }
    static void drop_client(rib_client_id_t id)
    {
        rib_client_t *c;
        ASSERT_EQ(rib_client_lookup(id, 1, &c, "test"), 0u);
        rib_client_count_dec(c, 1);
        rib_client_release(c, "test");
    }
    static bool collection_unlocked()
    {
        rib_collection_t *coll = rib_client_collection_get();
        // The try fails while a reader or a writer holds the lock, so a leaked read lock shows up
        // too, and the test does not hang.
        if (pthread_rwlock_trywrlock(&coll->lock->lock) != 0)
            return false;
        pthread_rwlock_unlock(&coll->lock->lock);
        return true;
    }
    static event_mgr_t *evm_;
};
event_mgr_t *RibClient::evm_;
}  // namespace

TEST_F(RibClient, FullCollectionRefusesAndLastIdIsReused)
{
    // Ids are given out from 0 upwards, so the loop index is the expected id and the last one is
    // 2499.
    for (int i = 0; i < RIB_CLIENT_MAX; i++)
        ASSERT_EQ(add_client(), i);
    rib_client_t *extra = rib_client_create(0);
    // 0 is a valid id, so finding the invalid one afterwards proves the refused call wrote it.
    rib_client_id_t id = 0;
    EXPECT_EQ(rib_client_create_element(&id, extra, 0), RIB_ERR_TABLE_FULL);
    EXPECT_EQ(id, RIB_CLIENT_ID_INVALID);
    EXPECT_TRUE(collection_unlocked());
    rib_client_delete(extra);

    drop_client(2499);
    // Dropping the reference alone does not free the id; the gc has to remove the client first.
    rib_client_gc();
    EXPECT_EQ(rib_client_count(), 2499u);
    EXPECT_EQ(add_client(), 2499);
    // 17 is now the only free id, so the search must find a hole in the middle, not just at the
    // end.
    drop_client(17);
    rib_client_gc();
    EXPECT_EQ(add_client(), 17);
}

TEST_F(RibClient, LookupOfMissingIdHoldsNothing)
{
    // A non-null start value shows that the failed lookup itself clears the pointer.
    rib_client_t *c = reinterpret_cast<rib_client_t *>(1);
    EXPECT_EQ(rib_client_lookup(5, 0, &c, "test"), RIB_ERR_BAD_CLIENT);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(collection_unlocked());
    EXPECT_EQ(rib_client_from_id(RIB_CLIENT_ID_RIB)->client_id, RIB_CLIENT_ID_RIB);
    EXPECT_STREQ(rib_client_from_id(RIB_CLIENT_ID_RIB)->proc_name, "rib");
}

TEST_F(RibClient, PairLookupWithMissingSideHoldsNothing)
{
    rib_client_id_t a = add_client();
    rib_client_t *c1, *c2;
    EXPECT_EQ(rib_client_pair_lookup(a, 1, &c1, 9, 1, &c2, "test"), RIB_ERR_BAD_CLIENT);
    EXPECT_NE(c1, nullptr);
    EXPECT_EQ(c2, nullptr);
    EXPECT_TRUE(collection_unlocked());
    // The found client is not left locked either.
    EXPECT_EQ(pthread_rwlock_trywrlock(&c1->lock->lock), 0);
    pthread_rwlock_unlock(&c1->lock->lock);
}

TEST_F(RibClient, PairLookupsInBothOrdersDoNotDeadlock)
{
    rib_client_id_t a = add_client(), b = add_client();
    auto worker = [](rib_client_id_t x, rib_client_id_t y) {
        for (int i = 0; i < 2000; i++) {
            rib_client_t *c1, *c2;
            ASSERT_EQ(rib_client_pair_lookup(x, 1, &c1, y, 1, &c2, "pair"), 0u);
            EXPECT_EQ(c1->client_id, x);
            EXPECT_EQ(c2->client_id, y);
            rib_client_pair_release(c1, c2, "pair");
        }
    };
    // The threads name the same two clients in opposite order. Locking in argument order could
    // leave each holding one client and waiting for the other, and the joins would never return.
    std::thread t1(worker, a, b), t2(worker, b, a);
    t1.join();
    t2.join();
}

TEST_F(RibClient, ReferencedClientSurvivesGcUntilReleased)
{
    rib_client_id_t a = add_client();
    rib_client_gc();
    EXPECT_NE(rib_client_from_id(a), nullptr);
    drop_client(a);
    rib_client_gc();
    EXPECT_EQ(rib_client_from_id(a), nullptr);
}

TEST_F(RibClient, TablesKeepClosedClientUntilTablesGc)
{
    rib_client_id_t a = add_client();
    rib_client_t *c;
    ASSERT_EQ(rib_client_lookup(a, 1, &c, "test"), 0u);
    rib_client_proto_t *cp = rib_client_proto_create(c, 1, 2, 3, 4, 0xE0800000u, 0);
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(rib_client_proto_find(c, 0xE0800000u, 4), cp);
    EXPECT_EQ(rib_client_proto_find(c, 0xE0800000u, 5), nullptr);
    EXPECT_EQ(c->ref_count, 2u);  // Open + Tables count
    rib_client_proto_count_inc(cp, 8);
    // cp is dangling from here on.
    rib_client_proto_count_dec(cp, nullptr, 9);  // last reference: deleted
    EXPECT_EQ(rib_timer_running(c->tables_gc_timer), 1);
    EXPECT_EQ(c->ref_count, 3u);  // + Tables gc timer
    // Must come before drop_client, which write-locks the same client by id.
    rib_client_release(c, "test");
    drop_client(a);  // closed
    rib_client_gc();
    ASSERT_NE(rib_client_from_id(a), nullptr);  // still has its table
    // Calls the expiry handler directly instead of waiting; the references of the table and its
    // timer go, so the next gc can remove the client.
    rib_client_tables_gc_timer(a);
    rib_client_gc();
    EXPECT_EQ(rib_client_from_id(a), nullptr);
}

TEST_F(RibClient, NotifyTypeTexts)
{
    EXPECT_STREQ(rib_client_route_notify_type_str(0), "None");
    EXPECT_STREQ(rib_client_route_notify_type_str(5), "Suppress");
    EXPECT_STREQ(rib_client_route_notify_type_str(6), "Invalid Client Route Notify type");
}

TEST(RibClientDeath, ZeroReferenceDecrementIsFatal)
{
    // The child process runs the binary afresh instead of only forking, so threads of the parent
    // cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
            rib_timer_tree_init(evm);
            rib_client_collection_init(nullptr);
            rib_client_t *c = rib_client_create(0);
            rib_client_count_dec(c, 1);
        },
        "client ref_count zero");
}

// Change queues: order, insert-after, removal of unqueued links, checks.
#include <gtest/gtest.h>

#include <vector>

#include "rib_collection.h"
#include "rib_dtl.h"

namespace {
// Lists a queue's links from head to tail, and checks that the walk back from the tail meets the
// same links and that count agrees. Each order check in the tests below thus proves both
// directions of the chain as well as the sequence; an empty queue gives an empty list.
std::vector<rib_dtl_link_t *> order(const rib_dtl_queue_t &q)
{
    std::vector<rib_dtl_link_t *> v;
    for (auto *l = q.head; l; l = l->next)
        v.push_back(l);
    std::vector<rib_dtl_link_t *> back;
    for (auto *l = q.tail; l; l = l->prev)
        back.insert(back.begin(), l);
    EXPECT_EQ(v, back);
    EXPECT_EQ(v.size(), q.count);
    return v;
}

// The parameter switches validation, so each test runs once without and once with it and has to
// give the same result. The switch is global, hence TearDown turns it off.
class RibDtl : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { rib_dtl_validation_set(GetParam()); }
    void TearDown() override { rib_dtl_validation_set(false); }
};
}  // namespace

TEST_P(RibDtl, InsertsKeepOrderAndMarks)
{
    rib_dtl_queue_t q;
    rib_server_dtl_queue_init(&q);
    rib_dtl_link_t a{}, b{}, c{}, d{};
    rib_dtl_set_kind(&a, 2);
    rib_server_dtl_insert_tail_1(&q, &a);
    rib_server_dtl_insert_tail_1(&q, &b);
    rib_server_dtl_insert_head_1(&q, &c);
    EXPECT_EQ(order(q), (std::vector<rib_dtl_link_t *>{&c, &a, &b}));
    EXPECT_TRUE(rib_dtl_is_queued(&a));
    EXPECT_EQ(rib_dtl_kind(&a), 2);
    // After an item: between it and its former successor; also at the tail.
    rib_server_dtl_insert_after_item_1(&q, &d, &c);
    EXPECT_EQ(order(q), (std::vector<rib_dtl_link_t *>{&c, &d, &a, &b}));
    rib_server_dtl_remove_middle_1(&q, &d);
    // A removed link can be queued again without being reset.
    rib_server_dtl_insert_after_item_1(&q, &d, &b);
    EXPECT_EQ(order(q), (std::vector<rib_dtl_link_t *>{&c, &a, &b, &d}));
    EXPECT_EQ(q.tail, &d);
    rib_server_dtl_remove_middle_1(&q, &c);
    rib_server_dtl_remove_middle_1(&q, &d);
    EXPECT_EQ(order(q), (std::vector<rib_dtl_link_t *>{&a, &b}));
    EXPECT_FALSE(rib_dtl_is_queued(&c));
    // The kind was set before queuing and has to survive the link's own insertion and the changes
    // around it.
    EXPECT_EQ(rib_dtl_kind(&a), 2);
}

TEST_P(RibDtl, RemovingUnqueuedLinkChangesNothing)
{
    rib_dtl_queue_t q;
    rib_server_dtl_queue_init(&q);
    rib_dtl_link_t a{}, stray{};
    rib_server_dtl_insert_tail_1(&q, &a);
    // stray was never queued; both removal forms have to notice that and leave a in place.
    rib_server_dtl_remove_middle_1(&q, &stray);
    rib_server_dtl_remove_middle(&q, &stray);
    EXPECT_EQ(order(q), (std::vector<rib_dtl_link_t *>{&a}));
}

INSTANTIATE_TEST_SUITE_P(Validation, RibDtl, ::testing::Values(false, true));

TEST(RibDtlDeath, ValidationCatchesBrokenCount)
{
    // This style runs the test binary anew for the child instead of only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            rib_dtl_validation_set(true);
            rib_dtl_queue_t q;
            rib_server_dtl_queue_init(&q);
            rib_dtl_link_t a = {}; rib_dtl_link_t b = {};
            rib_server_dtl_insert_tail_1(&q, &a);
            q.count = 2;  // corrupt
            rib_server_dtl_insert_tail_1(&q, &b);
        },
        "tl_q->tl_count == h_count && tl_q->tl_count == t_count");
}

TEST(RibDtlDeath, DoubleInsertIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Validation is not turned on here: queuing a link that is already queued ends the process by
    // itself.
    EXPECT_DEATH(
        {
            rib_dtl_queue_t q;
            rib_server_dtl_queue_init(&q);
            rib_dtl_link_t a = {};
            rib_server_dtl_insert_tail(&q, &a);
            rib_server_dtl_insert_head(&q, &a);
        },
        "retcode");
}

TEST(RibCollection, CreateAndDestroy)
{
    rib_collection_t *c = rib_collection_create("client");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "client");
    EXPECT_EQ(c->array, nullptr);
    rib_pthread_rwlock_wrlock(c->lock, "t");
    rib_pthread_rwlock_unlock(c->lock, "t");
    // Takes the pointer's address and sets it to null, which makes the second call harmless.
    rib_collection_destroy(&c);
    EXPECT_EQ(c, nullptr);
    rib_collection_destroy(&c);  // NULL is ignored
}

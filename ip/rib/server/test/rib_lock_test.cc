// Checked locks: history order and fatal misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rib_lock.h"

namespace {
struct seen {
    int n;
    std::string ctx, op;
};
void collect(void *arg, int n, const char *ctx, const char *op, uint32_t)
{
    static_cast<std::vector<seen> *>(arg)->push_back({n, ctx ? ctx : "", op});
}
std::vector<seen> hist(const rib_lock_hist &h)
{
    std::vector<seen> v;
    rib_lock_hist_walk(&h, collect, &v);
    return v;
}
}  // namespace

TEST(RibLock, HistoryShowsAllEntriesBeforeWrap)
{
    rib_mutex_t *m = rib_mutex_create("create", 0);
    ASSERT_NE(m, nullptr);
    rib_pthread_mutex_lock(m, "a");
    rib_pthread_mutex_unlock(m, "b");
    rib_pthread_mutex_lock(m, "c");
    rib_pthread_mutex_unlock(m, "d");
    auto v = hist(m->hist);  // init + 4 = 5 operations
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].ctx, "create");
    EXPECT_EQ(v[0].op, "init");
    EXPECT_EQ(v[1].op, "wrlock");
    EXPECT_EQ(v[2].op, "unlock");
    EXPECT_EQ(v[4].ctx, "d");
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(v[i].n, i);
    rib_mutex_destroy(&m);
    EXPECT_EQ(m, nullptr);
}

TEST(RibLock, HistoryAfterWrapStartsWithOldest)
{
    rib_rwlock_t *l = rib_rwlock_create("init");
    ASSERT_NE(l, nullptr);
    static const char *ctx[30];
    static char names[30][8];
    for (int i = 1; i < 30; i++) {  // 29 more operations: 30 in all
        snprintf(names[i], sizeof names[i], "op%d", i);
        ctx[i] = names[i];
        if (i % 2)
            rib_pthread_rwlock_rdlock(l, ctx[i]);
        else
            rib_pthread_rwlock_unlock(l, ctx[i]);
    }
    auto v = hist(l->hist);
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v.front().ctx, "op18");  // operations 18..29 are the last 12
    EXPECT_EQ(v.back().ctx, "op29");
    EXPECT_EQ(v.front().op, "unlock");
    EXPECT_EQ(v.back().op, "rdlock");
    rib_rwlock_destroy(&l);
}

TEST(RibLock, RecursiveMutexNestsAndOthersWait)
{
    rib_mutex_t *m = rib_mutex_create("rec", 1);
    rib_pthread_mutex_lock(m, "outer");
    rib_pthread_mutex_lock(m, "inner");
    std::atomic<bool> got{false};
    std::thread t([&] {
        rib_pthread_mutex_lock(m, "other");
        got = true;
        rib_pthread_mutex_unlock(m, "other");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    rib_pthread_mutex_unlock(m, "inner");
    rib_pthread_mutex_unlock(m, "outer");
    t.join();
    EXPECT_TRUE(got.load());
    rib_mutex_destroy(&m);
}

namespace {
// A writer that takes the lock, notes its turn in at and lets go.
std::thread waiter(rib_rwlock_t *l, std::atomic<int> &order, int &at)
{
    return std::thread([l, &order, &at] {
        rib_pthread_rwlock_wrlock(l, "waiter");
        at = ++order;
        rib_pthread_rwlock_unlock(l, "waiter");
    });
}
}  // namespace

// A holder that hands its lock over lets every writer waiting at that
// moment have it first, whether it waits awake (the holder said it hands
// over) or asleep; with none waiting it goes on at once.
TEST(RibLock, WriteYieldHandsTheLockToTheWaitingWriterFirst)
{
    for (bool handing : {true, false}) {
        rib_rwlock_t *l = rib_rwlock_create("create");
        ASSERT_NE(l, nullptr);
        rib_pthread_rwlock_wrlock(l, "holder");
        EXPECT_FALSE(rib_rwlock_writer_waiting(l));
        rib_pthread_rwlock_wr_yield(l, "holder");  // nobody to wait for
        rib_rwlock_handing_set(l, handing);
        std::atomic<int> order{0};
        int waiter_at = 0;
        std::thread w = waiter(l, order, waiter_at);
        while (!rib_rwlock_writer_waiting(l))
            std::this_thread::yield();
        rib_rwlock_handing_set(l, false);
        rib_pthread_rwlock_wr_yield(l, "holder");
        const int holder_at = ++order;
        rib_pthread_rwlock_unlock(l, "holder");
        w.join();
        EXPECT_EQ(waiter_at, 1) << (handing ? "awake" : "asleep");
        EXPECT_EQ(holder_at, 2) << (handing ? "awake" : "asleep");
        EXPECT_FALSE(rib_rwlock_writer_waiting(l));
        rib_rwlock_destroy(&l);
    }
}

// A writer asleep for the lock gets it once it is let go, by its writer
// or by its last reader; one woken early by a holder that said it lets go
// soon, but kept on past its awake wait, sleeps again and still gets it
// after that holder.
TEST(RibLock, WriterAsleepGetsTheLockAfterItsHolders)
{
    for (bool readers : {false, true}) {
        rib_rwlock_t *l = rib_rwlock_create("create");
        ASSERT_NE(l, nullptr);
        if (readers) {
            rib_pthread_rwlock_rdlock(l, "reader 1");
            rib_pthread_rwlock_rdlock(l, "reader 2");
        } else
            rib_pthread_rwlock_wrlock(l, "holder");
        std::atomic<int> order{0};
        int waiter_at = 0;
        std::thread w = waiter(l, order, waiter_at);
        while (l->sleepers.load() == 0)
            std::this_thread::yield();
        int holder_at = 0;
        if (readers) {
            rib_pthread_rwlock_unlock(l, "reader 1");
            holder_at = ++order;
            rib_pthread_rwlock_unlock(l, "reader 2");
        } else {
            const uint32_t woken = l->wake_seq.load();
            rib_rwlock_release_soon(l);
            while (l->wake_seq.load() == woken || l->sleepers.load() == 0)
                std::this_thread::yield();
            holder_at = ++order;
            rib_pthread_rwlock_unlock(l, "holder");
        }
        w.join();
        EXPECT_EQ(holder_at, 1) << (readers ? "readers" : "writer");
        EXPECT_EQ(waiter_at, 2) << (readers ? "readers" : "writer");
        EXPECT_EQ(l->sleepers.load(), 0u);
        rib_rwlock_destroy(&l);
    }
}

TEST(RibLockDeath, UnlockByOtherThreadStopsProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            rib_mutex_t *m = rib_mutex_create("owner", 0);
            rib_pthread_mutex_lock(m, "owner-lock");
            std::thread t([&] { rib_pthread_mutex_unlock(m, "thief"); });
            t.join();
        },
        "ERR_MUTEX_FATAL.*unlock.*thief(.|\n)*INFO_LOCKING_CONTEXT_DISPLAY(.|\n)*invalid mutex unlock");
}

TEST(RibLockDeath, NullLocksAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(rib_pthread_mutex_lock(nullptr, "x"), "attempt to lock NULL mutex");
    EXPECT_DEATH(rib_pthread_rwlock_wrlock(nullptr, "x"), "attempt to wrlock NULL");
    EXPECT_DEATH(rib_pthread_rwlock_unlock(nullptr, "x"), "attempt to unlock NULL rwlock");
}

// Managed timers: order of expiry on a test clock, stop and restart, and
// delivery on an event manager with handlers that free their own leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "event_mgr.h"
#include "mgd_timer.h"
#include "tessa_test.h"

namespace {

// Exercises managed timer trees by pulling expired leaves from a tree by hand, and by letting
// expiries travel through an event manager to a handler. All tests but the real-clock one install
// FakeClock, so g_now moves only when a test advances it and deadlines are exact. In the manager
// tests mgd_timer_tree_poll turns due leaves into a notification, which is then dispatched by the
// test itself or by EventLoop's thread. That thread runs on_leaf, which reports to the test
// through a mutex-guarded Fired. g_now is shared by the tests and never reset, so they rely on
// elapsed time, not on absolute values.
std::atomic<int64_t> g_now{1000000000};
int64_t fake_now()
{
    return g_now.load();
}

// Scope of the clock override: the destructor clears it, so a test that fails an ASSERT and
// returns early does not leave the next one on a frozen clock.
struct FakeClock {
    FakeClock() { mgd_timer_clock_set(fake_now); }
    ~FakeClock() { mgd_timer_clock_set(nullptr); }
    void advance(int64_t ns) { g_now += ns; }
};

// Splits nanoseconds so that tv_nsec stays below one second, which mgd_timer_leaf_start insists
// on: 1500000000 becomes 1 s and 500000000 ns. Meant for ns of zero or more.
struct timespec ts(int64_t ns)
{
    struct timespec t;
    t.tv_sec = (time_t)(ns / 1000000000);
    t.tv_nsec = (long)(ns % 1000000000);
    return t;
}

constexpr int64_t MS = 1000000;

TEST(MgdTimerTest, ExpiryOrderAcrossKindsAndPeriods)
{
    FakeClock clock;
    mgd_timer_tree_t *tree = mgd_timer_tree_new(nullptr);
    ASSERT_NE(tree, nullptr);
    // The 24 kinds, periods from 1 ms to 10 minutes, started in shuffled order;
    // kinds 22 and 23 expire together and keep their start order.
    std::vector<int64_t> period(24);
    // Kinds 0 to 11 get 1 to 12 ms and kinds 12 to 23 get 50 to 600 s, so a rising kind number is
    // also the expected order of expiry.
    for (int k = 0; k < 24; k++)
        period[k] = (k < 12 ? (int64_t)(k + 1) * MS : (int64_t)(k - 11) * 50000 * MS);
    // Kind 23 drops from 600 s to kind 22's 550 s, which makes the one tie.
    period[23] = period[22];
    std::vector<int> start_order(24);
    for (int k = 0; k < 24; k++)
        start_order[k] = k;
    // The last two entries stay out of the shuffle: 22 must start before 23, as only the start
    // order decides between equal deadlines.
    std::shuffle(start_order.begin(), start_order.end() - 2, std::mt19937(7));
    std::vector<mgd_timer_leaf_t *> leaf(24);
    for (int k : start_order) {
        leaf[k] = mgd_timer_leaf_new(tree, (uint16_t)k, 1000u + (uint64_t)k);
        struct timespec p = ts(period[k]);
        ASSERT_EQ(mgd_timer_leaf_start(leaf[k], &p), 0);
        EXPECT_EQ(mgd_timer_leaf_running(leaf[k]), 1);
    }
    std::vector<int> got;
    int64_t elapsed = 0;
    // The limit of 660 s lies past the longest period, so a lost expiry ends in a failed
    // comparison below and not in an endless loop.
    while (got.size() < 24 && elapsed < 11 * 60 * 1000 * MS) {
        // Fine steps through the millisecond timers, coarse ones after.
        int64_t step = elapsed < 20 * MS ? MS / 2 : 250 * MS;
        clock.advance(step);
        elapsed += step;
        // The inner loop drains all that is due at this instant. It moves on only because each
        // leaf is stopped below; a leaf left expired would be returned again.
        while (mgd_timer_leaf_t *l = mgd_timer_tree_first_expired(tree)) {
            EXPECT_EQ(mgd_timer_leaf_expired(l), 1);
            EXPECT_EQ(mgd_timer_leaf_running(l), 0);
            int k = mgd_timer_leaf_get_type(l);
            EXPECT_EQ(mgd_timer_leaf_get_context(l), 1000u + (uint64_t)k);
            // Together these two bound the expiry to the step just taken. The 50 s timer shows up
            // at 50.020 s, after a step from 49.770 s.
            EXPECT_LE(period[k], elapsed);
            EXPECT_GT(period[k], elapsed - step);
            mgd_timer_leaf_stop(l);
            EXPECT_EQ(mgd_timer_leaf_expired(l), 0);
            got.push_back(k);
        }
    }
    std::vector<int> want(24);
    for (int k = 0; k < 24; k++)
        want[k] = k;
    EXPECT_EQ(got, want);
    mgd_timer_tree_free(tree);
}

TEST(MgdTimerTest, StopRestartRemainingAndContext)
{
    FakeClock clock;
    mgd_timer_tree_t *tree = mgd_timer_tree_new(nullptr);
    mgd_timer_leaf_t *a = mgd_timer_leaf_new(tree, 3, 7);
    mgd_timer_leaf_t *b = mgd_timer_leaf_new(tree, 4, 8);
    struct timespec left;
    // A leaf that was not started has zero time left, and a null leaf reads the same way.
    EXPECT_EQ(mgd_timer_leaf_remaining(a, &left), 0);
    EXPECT_EQ(left.tv_sec, 0);
    EXPECT_EQ(mgd_timer_leaf_remaining(nullptr, &left), 0);
    EXPECT_EQ(left.tv_nsec, 0);
    EXPECT_EQ(mgd_timer_leaf_running(nullptr), 0);

    // Counted from the start, a is due at 3 s and b at 1.5 s. At 1 s b is started again for 3 s,
    // which moves it to 4 s, so at 3 s only a is due.
    struct timespec three = {3, 0}, one = {1, 500000000};
    mgd_timer_leaf_start(a, &three);
    mgd_timer_leaf_start(b, &one);
    clock.advance(1000 * MS);
    mgd_timer_leaf_remaining(a, &left);
    EXPECT_EQ(left.tv_sec, 2);
    EXPECT_EQ(left.tv_nsec, 0);
    // A restart moves the expiry later; a stop removes it.
    mgd_timer_leaf_start(b, &three);
    clock.advance(2000 * MS);
    // The clock stands exactly on a's deadline, so this also pins that a deadline counts as
    // expired once reached.
    EXPECT_EQ(mgd_timer_tree_first_expired(tree), a);
    mgd_timer_leaf_stop(a);
    EXPECT_EQ(mgd_timer_tree_first_expired(tree), nullptr);
    EXPECT_EQ(mgd_timer_leaf_running(b), 1);
    mgd_timer_leaf_stop(b);
    clock.advance(10000 * MS);
    EXPECT_EQ(mgd_timer_tree_first_expired(tree), nullptr);
    mgd_timer_leaf_set_context(b, 99);
    EXPECT_EQ(mgd_timer_leaf_get_context(b), 99u);
    // One nanosecond past the largest valid tv_nsec.
    struct timespec bad = {0, 1000000000};
    EXPECT_EQ(mgd_timer_leaf_start(a, &bad), EINVAL);
    mgd_timer_leaf_free(a);
    mgd_timer_leaf_free(nullptr);
    mgd_timer_tree_free(tree);  // frees b too
}

TEST(MgdTimerTest, OneNotificationPerEarliestExpiry)
{
    tessa_test::TempRoot root;
    FakeClock clock;
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    std::atomic<int> pulses{0};
    int code = event_async_attach(evm, 128, [](event_context_t *, void *arg) {
        ++*static_cast<std::atomic<int> *>(arg);
        return 0;
    }, &pulses);
    struct sigevent se;
    ASSERT_EQ(event_init_sigevent(evm, code, 0, 0, &se), 0);
    mgd_timer_tree_t *tree = mgd_timer_tree_new(&se);
    mgd_timer_leaf_t *a = mgd_timer_leaf_new(tree, 0, 1), *b = mgd_timer_leaf_new(tree, 0, 2);
    struct timespec p1 = ts(MS), p2 = ts(2 * MS);
    mgd_timer_leaf_start(a, &p1);
    mgd_timer_leaf_start(b, &p2);
    EXPECT_EQ(mgd_timer_tree_poll(tree), 0);
    clock.advance(5 * MS);
    EXPECT_EQ(mgd_timer_tree_poll(tree), 1);  // both due: one notification
    EXPECT_EQ(mgd_timer_tree_poll(tree), 0);  // not again while nobody took them
    mgd_timer_leaf_stop(a);
    mgd_timer_leaf_start(a, &p1);
    // The restarted leaf is due at 6 ms and the clock now reads 10 ms. Leaf b has stayed expired
    // since 2 ms but was announced before, so a alone causes the next notification.
    clock.advance(5 * MS);
    EXPECT_EQ(mgd_timer_tree_poll(tree), 1);  // a restarted leaf is announced anew
    event_context_t ctx = {};
    ctx.evm = evm;
    // Takes exactly the two notifications polled above, on this thread; a third event_block would
    // have nothing to wait for.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(event_block(&ctx), 0);
        vesk_event_dispatch(&ctx);
    }
    EXPECT_EQ(pulses.load(), 2);
    mgd_timer_tree_free(tree);
    event_manager_destroy(evm);
}

// Expiries reach handlers on the manager's thread; handlers free or restart
// their own leaves.
struct Fired {
    // Guards the fields below, which the test thread and the manager's thread both use.
    std::mutex mu;
    std::vector<uint64_t> contexts;
    mgd_timer_leaf_t *periodic = nullptr;
    int periodic_runs = 0;
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return contexts.size();
    }
};

// Holds f->mu from the push until the leaf is freed or restarted. A test that sees the new count
// therefore knows that the handler is done with its leaf, and may advance the clock or free the
// tree.
void on_leaf(mgd_timer_leaf_t *leaf, void *arg)
{
    auto *f = static_cast<Fired *>(arg);
    uint64_t ctx = mgd_timer_leaf_get_context(leaf);
    EXPECT_EQ(mgd_timer_leaf_running(leaf), 0);  // stopped before its handler
    EXPECT_EQ(mgd_timer_leaf_expired(leaf), 0);
    std::lock_guard<std::mutex> g(f->mu);
    f->contexts.push_back(ctx);
    if (leaf == f->periodic) {
        // A periodic timer starts itself again, three runs in all.
        if (++f->periodic_runs < 3) {
            struct timespec p = ts(MS);
            mgd_timer_leaf_start(leaf, &p);
        }
        return;
    }
    mgd_timer_leaf_free(leaf);  // a handler frees its own leaf
}

struct EventLoop {
    // Must be set before the thread starts, since the thread reads evm; the constructor body runs
    // after this initializer.
    event_mgr_t *evm = event_manager_create(nullptr, 0, 3, 0);
    std::thread th;
    EventLoop()
    {
        th = std::thread([this] {
            event_context_t ctx = {};
            ctx.evm = evm;
            while (event_block(&ctx) == 0)
                vesk_event_dispatch(&ctx);
        });
    }
    ~EventLoop()
    {
        // Stopping makes event_block return non-zero, which ends the thread's loop. The join must
        // come before the destroy, as the thread uses evm until then.
        event_manager_stop(evm);
        th.join();
        event_manager_destroy(evm);
    }
};

TEST(MgdTimerTest, EventTimersOnTheRealClock)
{
    EventLoop loop;
    Fired f;
    mgd_timer_tree_t *tree = event_timer_attach(loop.evm, 1, on_leaf, &f);
    ASSERT_NE(tree, nullptr);
    for (uint64_t i = 1; i <= 3; i++) {
        mgd_timer_leaf_t *l = event_timer_leaf_new(tree, i);
        EXPECT_EQ(mgd_timer_leaf_get_type(l), 1);
        struct timespec p = ts((int64_t)i * MS);
        mgd_timer_leaf_start(l, &p);
    }
    ASSERT_TRUE(tessa_test::wait_for([&] { return f.count() == 3; }));
    mgd_timer_tree_free(tree);
}

TEST(MgdTimerTest, EventTimersRunInExpiryOrderAndMayFreeOrRestartTheirLeaf)
{
    FakeClock clock;
    EventLoop loop;
    Fired f;
    mgd_timer_tree_t *tree = event_timer_attach(loop.evm, 1, on_leaf, &f);
    for (uint64_t i = 1; i <= 5; i++) {
        mgd_timer_leaf_t *l = event_timer_leaf_new(tree, i);
        struct timespec p = ts((int64_t)(6 - i) * 2 * MS);  // 10 ms down to 2 ms
        mgd_timer_leaf_start(l, &p);
    }
    {
        // on_leaf compares against f.periodic on the other thread, so it is set under the lock.
        std::lock_guard<std::mutex> g(f.mu);
        f.periodic = event_timer_leaf_new(tree, 100);
        struct timespec p = ts(MS);
        mgd_timer_leaf_start(f.periodic, &p);
    }
    // Six leaves, due at 1, 2, 4, 6, 8 and 10 ms, pass together and need one notification. The
    // periodic leaf restarts at 12 ms and is next due at 13 ms.
    clock.advance(12 * MS);
    EXPECT_EQ(mgd_timer_tree_poll(tree), 1);
    ASSERT_TRUE(tessa_test::wait_for([&] { return f.count() == 6; }));
    // Runs two and three of the periodic leaf. Waiting for the count before the next advance
    // matters, because the restart takes its deadline from the clock at that moment.
    for (size_t want = 7; want <= 8; want++) {
        clock.advance(MS);
        EXPECT_EQ(mgd_timer_tree_poll(tree), 1);
        ASSERT_TRUE(tessa_test::wait_for([&] { return f.count() == want; }));
    }
    clock.advance(MS);
    EXPECT_EQ(mgd_timer_tree_poll(tree), 0);  // the periodic one stopped itself
    {
        std::lock_guard<std::mutex> g(f.mu);
        // The periodic leaf (1 ms) comes first, then contexts 5 to 1, whose periods grow from 2 to
        // 10 ms, then the two repeats.
        EXPECT_EQ(f.contexts, (std::vector<uint64_t>{100, 5, 4, 3, 2, 1, 100, 100}));
    }
    mgd_timer_tree_free(tree);
}

}  // namespace

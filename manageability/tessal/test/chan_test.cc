#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kit/chan.h"
#include "kit/spin_budget.h"

using namespace tessal;
using namespace std::chrono_literals;

TEST(Chan, UnbufferedSendWaitsForReceiver)
{
    Chan<int> ch(0);
    std::atomic<bool> sent{false};
    std::thread t([&] {
        EXPECT_EQ(ch.send(7), ChanStatus::Ok);
        sent = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(sent.load());
    int v = 0;
    EXPECT_EQ(ch.recv(&v), ChanStatus::Ok);
    EXPECT_EQ(v, 7);
    t.join();
    EXPECT_TRUE(sent.load());
}

TEST(Chan, DeadlineCancelAndClose)
{
    Chan<int> ch(0);
    EXPECT_EQ(ch.send(1, nullptr, after(20ms)), ChanStatus::Timeout);
    int v;
    EXPECT_EQ(ch.try_recv(&v), ChanStatus::Timeout) << "a timed-out send is withdrawn";
    EXPECT_EQ(ch.recv(&v, nullptr, after(20ms)), ChanStatus::Timeout);
    Cancel c;
    std::thread t([&] { EXPECT_EQ(ch.recv(&v, &c), ChanStatus::Cancelled); });
    std::this_thread::sleep_for(20ms);
    c.cancel();
    t.join();
    std::thread t2([&] { EXPECT_EQ(ch.send(3), ChanStatus::Closed); });
    std::this_thread::sleep_for(20ms);
    ch.close();
    t2.join();
    EXPECT_EQ(ch.recv(&v), ChanStatus::Closed);
}

TEST(Chan, BoundedAndSelect)
{
    Chan<int> a(2), b(2);
    EXPECT_EQ(a.send(1), ChanStatus::Ok);
    EXPECT_EQ(a.send(2), ChanStatus::Ok);
    EXPECT_EQ(a.send(3, nullptr, after(10ms)), ChanStatus::Timeout);
    size_t which = 9;
    int v = 0;
    EXPECT_EQ(select_recv<int>({&b, &a}, &which, &v), ChanStatus::Ok);
    EXPECT_EQ(which, 1u);
    EXPECT_EQ(v, 1);
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        b.send(9);
    });
    EXPECT_EQ(a.recv(&v), ChanStatus::Ok);
    EXPECT_EQ(select_recv<int>({&a, &b}, &which, &v, nullptr, after(2s)), ChanStatus::Ok);
    EXPECT_EQ(which, 1u);
    EXPECT_EQ(v, 9);
    t.join();
    Cancel c;
    c.cancel();
    EXPECT_EQ(select_recv<int>({&a, &b}, &which, &v, &c), ChanStatus::Cancelled);
    EXPECT_EQ(select_recv<int>({&a, &b}, &which, &v, nullptr, after(10ms)), ChanStatus::Timeout);
}

// Lookers beyond the budget are turned away at once, a slot comes back when
// its look ends (found or not), and a look ends as soon as the answer is there.
// A non-blocking send adds while there is room, leaves the value with the
// caller when there is none, and wakes a receiver waiting in a select.
TEST(Chan, TrySend)
{
    Chan<std::string> ch(1), unbuffered(0);
    std::string v = "first";
    EXPECT_EQ(unbuffered.try_send(v), ChanStatus::Timeout);
    EXPECT_EQ(v, "first");
    std::string got;
    size_t which = 9;
    std::thread r([&] {
        EXPECT_EQ(select_recv<std::string>({&ch}, &which, &got, nullptr, after(10s)), ChanStatus::Ok);
    });
    EXPECT_EQ(ch.try_send(v), ChanStatus::Ok);
    r.join();
    EXPECT_EQ(got, "first");
    EXPECT_EQ(which, 0u);
    std::string a = "a", b = "b";
    EXPECT_EQ(ch.try_send(a), ChanStatus::Ok);
    EXPECT_EQ(ch.try_send(b), ChanStatus::Timeout);
    EXPECT_EQ(b, "b") << "a refused value stays with the caller";
    EXPECT_EQ(ch.size_hint(), 1u);
    ch.close();
    EXPECT_EQ(ch.try_send(b), ChanStatus::Closed);
}

// Taking many at once keeps the order, stops at the bound, and makes room
// for a sender that waits for it.
TEST(Chan, TryRecvMany)
{
    Chan<int> ch(3);
    std::vector<int> got;
    auto take = [&got](int &&v) { got.push_back(v); };
    EXPECT_EQ(ch.try_recv_many(8, take), 0u);
    for (int i = 1; i <= 3; i++)
        ASSERT_EQ(ch.send(i), ChanStatus::Ok);
    std::thread s([&] { EXPECT_EQ(ch.send(4, nullptr, after(10s)), ChanStatus::Ok); });
    EXPECT_EQ(ch.try_recv_many(2, take), 2u);
    s.join();
    EXPECT_EQ(ch.try_recv_many(8, take), 2u);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ch.size_hint(), 0u);
}

TEST(SpinBudget, CapsLookersAndReturnsSlots)
{
    SpinBudget b(2);
    std::atomic<bool> release{false};
    std::atomic<int> looking{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; i++)
        ts.emplace_back([&] {
            bool counted = false;
            EXPECT_TRUE(b.look(Clock::now() + 60s, [&] {
                if (!counted)
                    looking++;
                counted = true;
                return release.load();
            }));
        });
    auto until = Clock::now() + 30s;
    while (looking.load() < 2 && Clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(looking.load(), 2);
    bool asked = false;
    EXPECT_FALSE(b.look(Clock::now() + 60s, [&] { return asked = true; }));
    EXPECT_FALSE(asked);
    release = true;
    for (auto &t : ts)
        t.join();
    // Both slots are free again: a look that never finds times out, and
    // then one that finds at once succeeds.
    EXPECT_FALSE(b.look(Clock::now() + 1ms, [] { return false; }));
    EXPECT_TRUE(b.look(Clock::now() + 60s, [] { return true; }));
    EXPECT_TRUE(b.look(Clock::now() + 60s, [] { return true; }));
}

// A look that ran out without its answer makes the next kSkip waits of its
// kind sleep at once (ready never asked), then one looks again; a look that
// finds keeps the kind looking. A look turned away by the budget notes
// nothing.
TEST(SpinBudget, MemoSkipsLooksAfterAMissAndLooksAgain)
{
    SpinBudget b(1);
    LookMemo memo;
    int asked = 0;
    auto never = [&] {
        asked++;
        return false;
    };
    auto found = [&] {
        asked++;
        return true;
    };
    EXPECT_TRUE(b.look(Clock::now() + 60s, found, &memo));
    EXPECT_TRUE(b.look(Clock::now() + 60s, found, &memo));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(b.look(Clock::now() + 1ms, never, &memo));
    ASSERT_GT(asked, 2);
    asked = 0;
    for (int i = 0; i < LookMemo::kSkip; i++)
        EXPECT_FALSE(b.look(Clock::now() + 60s, found, &memo)) << i;
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(b.look(Clock::now() + 60s, found, &memo));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(b.look(Clock::now() + 60s, found, &memo));
    EXPECT_EQ(asked, 2);

    // The only slot taken: the wait is turned away and the memo keeps its
    // state, so the next wait still looks.
    std::atomic<bool> in{false}, release{false};
    std::thread holder([&] { b.look(Clock::now() + 60s, [&] { in = true; return release.load(); }); });
    auto until = Clock::now() + 30s;
    while (!in.load() && Clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE(in.load());
    EXPECT_FALSE(b.look(Clock::now() + 60s, found, &memo));
    release = true;
    holder.join();
    asked = 0;
    EXPECT_TRUE(b.look(Clock::now() + 60s, found, &memo));
    EXPECT_EQ(asked, 1);
}

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chan.h"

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

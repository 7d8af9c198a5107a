#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kit/utils/spare_threads.h"

using namespace tessal;
using namespace std::chrono_literals;

namespace {

// Waits (up to a generous deadline) until n spare threads wait.
bool waitForSpares(size_t n)
{
    auto end = std::chrono::steady_clock::now() + 30s;
    while (spareThreadsWaiting() < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The threads the jobs of this process ran on.
std::mutex g_seen_mu;
std::set<std::thread::id> g_seen;

void noteThread()
{
    std::lock_guard<std::mutex> g(g_seen_mu);
    g_seen.insert(std::this_thread::get_id());
}

bool ranAJob(std::thread::id id)
{
    std::lock_guard<std::mutex> g(g_seen_mu);
    return g_seen.count(id) != 0;
}

}  // namespace

TEST(SpareThread, JoinReturnsOnceTheJobAndWhatItHeldAreGone)
{
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<bool> ran{false};
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> seen = token;
    SpareThread t([&, token = std::move(token)] {
        noteThread();
        std::lock_guard<std::mutex> g(gate);
        ran = true;
    });
    EXPECT_TRUE(t.joinable());
    EXPECT_FALSE(ran.load());
    held.unlock();
    t.join();
    EXPECT_TRUE(ran.load());
    // The job's captures were freed before join returned.
    EXPECT_TRUE(seen.expired());
    EXPECT_FALSE(t.joinable());
}

TEST(SpareThread, ALaterJobRunsOnAThreadAnEarlierJobLeft)
{
    // No thread of this process has ended yet (a spare waits far longer
    // than the tests take), so a thread id seen before is a thread reused.
    std::thread::id first, second;
    SpareThread a([&] {
        noteThread();
        first = std::this_thread::get_id();
    });
    a.join();
    ASSERT_TRUE(waitForSpares(1));
    SpareThread b([&] { second = std::this_thread::get_id(); });
    b.join();
    EXPECT_NE(first, std::thread::id());
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_TRUE(second == first || ranAJob(second)) << "a new thread for the second job";
}

TEST(SpareThread, JobsAtOnceEachGetAThreadAndAtMostTheCapWaitAfter)
{
    constexpr int kJobs = static_cast<int>(kSpareMax) + 4;
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<int> started{0};
    std::vector<SpareThread> jobs;
    for (int i = 0; i < kJobs; i++)
        jobs.emplace_back([&] {
            started++;
            std::lock_guard<std::mutex> g(gate);
        });
    // Every job runs while the others still wait on the gate.
    auto end = std::chrono::steady_clock::now() + 30s;
    while (started.load() < kJobs && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(started.load(), kJobs);
    held.unlock();
    for (SpareThread &j : jobs)
        j.join();
    ASSERT_TRUE(waitForSpares(kSpareMax));
    EXPECT_EQ(spareThreadsWaiting(), kSpareMax);
}

TEST(SpareThread, DetachedJobRunsToItsEnd)
{
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    SpareThread([&] {
        std::lock_guard<std::mutex> g(mu);
        done = true;
        cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, 30s, [&] { return done; }));
}

// The reply threads under one user's many requests: that user's calls run
// on no more than their share of the threads, another user's call is
// answered beside them, and what a caller that left had queued is dropped;
// reads of the whole tree, of any users, run two at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "tessa_test.h"
#include "yfed_api.h"

namespace {

// Calls whose answer holds its reply thread until released.
struct Held {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0, most = 0;
    bool released = false;
    std::set<int64_t> answered;
};
Held &held = *new Held();

int on_held(int64_t req, int32_t, const void *, uint32_t, const char *, int32_t, int64_t)
{
    std::unique_lock<std::mutex> lk(held.mu);
    held.most = std::max(held.most, ++held.running);
    held.cv.notify_all();
    held.cv.wait(lk, [] { return held.released; });
    held.running--;
    held.answered.insert(req);
    held.cv.notify_all();
    return 0;
}

std::mutex free_mu;
std::set<int64_t> free_answered;
int on_free(int64_t req, int32_t, const void *, uint32_t, const char *, int32_t, int64_t)
{
    std::lock_guard<std::mutex> lk(free_mu);
    free_answered.insert(req);
    return 0;
}

bool answered_free(int64_t req)
{
    std::lock_guard<std::mutex> lk(free_mu);
    return free_answered.count(req) != 0;
}

const char *kEcho = R"({"tessa-yfe:echo":{"n":1}})";

// Answers that hold their reply thread until the test lets one go.
struct Turns {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0, most = 0, let_go = 0, answered = 0;
};
Turns &turns = *new Turns();

int on_turn(int64_t, int32_t, const void *, uint32_t, const char *, int32_t, int64_t)
{
    std::unique_lock<std::mutex> lk(turns.mu);
    turns.most = std::max(turns.most, ++turns.running);
    turns.cv.notify_all();
    turns.cv.wait(lk, [] { return turns.let_go > 0; });
    turns.let_go--;
    turns.running--;
    turns.answered++;
    turns.cv.notify_all();
    return 0;
}

}  // namespace

TEST(YfedQueue, OneUsersCallsTakeTheirShareAndACallerGoneIsDropped)
{
    tessa_test::TempRoot root;
    // Forty calls of one user, every answer held: they take their share of
    // the threads and wait there.
    for (int64_t i = 0; i < 40; i++)
        ASSERT_EQ(0u, yfed_api_action_JSON(1000 + i, kEcho, "busy", "", on_held, 1000 + i, 0));
    // Ten more on a channel whose caller goes before they run.
    for (int64_t i = 0; i < 10; i++)
        ASSERT_EQ(0u, yfed_api_action_JSON(2000 + i, kEcho, "busy", "", on_held, 77, 0));
    ASSERT_TRUE(tessa_test::wait_for([] {
        std::lock_guard<std::mutex> lk(held.mu);
        return held.running == 4;
    }));
    EXPECT_EQ(0u, yfed_client_close(77));
    // Another user's call beside them is answered.
    ASSERT_EQ(0u, yfed_api_action_JSON(3000, kEcho, "other", "", on_free, 3000, 0));
    EXPECT_TRUE(tessa_test::wait_for([] { return answered_free(3000); }));
    {
        std::lock_guard<std::mutex> lk(held.mu);
        EXPECT_EQ(4, held.most) << "one user's calls took more than half of the reply threads";
        held.released = true;
    }
    held.cv.notify_all();
    // The busy user's later call runs after everything it queued before:
    // once it is answered, what the gone caller had queued would have run.
    ASSERT_EQ(0u, yfed_api_action_JSON(4000, kEcho, "busy", "", on_free, 4000, 0));
    EXPECT_TRUE(tessa_test::wait_for([] { return answered_free(4000); }));
    EXPECT_TRUE(tessa_test::wait_for([] {
        std::lock_guard<std::mutex> lk(held.mu);
        return held.answered.size() == 40;
    }));
    std::lock_guard<std::mutex> lk(held.mu);
    for (int64_t i = 0; i < 10; i++)
        EXPECT_EQ(0u, held.answered.count(2000 + i)) << "a call of a caller gone ran: " << 2000 + i;
}

TEST(YfedQueue, ReadsOfTheWholeTreeTakeTwoTurnsAtOnce)
{
    tessa_test::TempRoot root;
    // A gNMI Get of one path without elements: the root. Three of each of
    // two users, within each user's share of the threads; every answer is
    // held, and a read keeps its turn until its answer went.
    const std::string whole(std::string("\x12\x00", 2));
    for (int64_t i = 0; i < 6; i++)
        ASSERT_EQ(0u, yfed_api_gnmi_get_config(5000 + i, nullptr, i % 2 ? "one" : "two", "", on_turn, 5000 + i, 0,
                                               whole.data(), static_cast<uint32_t>(whole.size()), 0));
    for (int left = 6; left > 0; left--) {
        ASSERT_TRUE(tessa_test::wait_for([&] {
            std::lock_guard<std::mutex> lk(turns.mu);
            return turns.running == std::min(2, left);
        })) << left << " reads left";
        {
            std::lock_guard<std::mutex> lk(turns.mu);
            turns.let_go++;
        }
        turns.cv.notify_all();
        ASSERT_TRUE(tessa_test::wait_for([&] {
            std::lock_guard<std::mutex> lk(turns.mu);
            return turns.answered == 7 - left;
        }));
    }
    std::lock_guard<std::mutex> lk(turns.mu);
    EXPECT_EQ(2, turns.most) << "more than two reads of the whole tree at once";
}

// Timer layer: dispatch order, unknown kinds, null leaves, restart/stop.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "event_mgr.h"
#include "mgd_timer.h"
#include "rib_debug.h"
#include "rib_timer.h"

// Runs the timer layer on a hand-moved clock and checks which leaves are dispatched, in what order
// and with what debug text. The suite installs fake_now before it asks for the timer tree; tests
// then start leaves, move g_now with advance_ms and call rib_timer_timeout themselves, so no test
// has to wait. Dispatch is observed through the debug sink, which gathers its lines in g_lines.
event_mgr_t *rib_test_timer_evm();

namespace {
// In nanoseconds, starting at one second. It is not reset between tests, so each goes on from the
// time the one before reached.
std::atomic<int64_t> g_now{1000000000};
int64_t fake_now() { return g_now.load(); }
std::mutex g_mu;
std::vector<std::string> g_lines;
void sink(int, const void *, uintptr_t, const char *line)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_lines.emplace_back(line);
}

class RibTimer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mgd_timer_clock_set(fake_now);
        evm_ = rib_test_timer_evm();
        ASSERT_NE(evm_, nullptr);
    }
    // Takes the fake clock away again, so that suites run later in the process do not see a clock
    // that stands still.
    static void TearDownTestSuite() { mgd_timer_clock_set(nullptr); }
    void SetUp() override
    {
        g_lines.clear();
        rib_debug_sink_set(sink);
        rib_debug_set(RIB_DEBUG_TIMERS, true);
        // The filter test sets this to 3 and does not put it back, so the reset here keeps the
        // tests independent of their order.
        rib_debug_client_filter_set(-1);
    }
    void TearDown() override
    {
        rib_debug_set(RIB_DEBUG_TIMERS, false);
        rib_debug_sink_set(nullptr);
    }
    // Widened before multiplying: as a plain 32-bit int the product would overflow from 2148 ms
    // on.
    static void advance_ms(int ms) { g_now += (int64_t)ms * 1000000; }
    static event_mgr_t *evm_;
};
event_mgr_t *RibTimer::evm_;
}  // namespace

TEST_F(RibTimer, ExpiredLeavesDispatchInExpiryOrderWithKindTexts)
{
    rib_timer_t *a = rib_timer_new(RIB_TIMER_DB_PREFIX_LIMIT_NOTIFY, 7);
    rib_timer_t *b = rib_timer_new(RIB_TIMER_DB_GC, 8);
    rib_timer_t *u = rib_timer_new(30, 9);
    rib_timer_t *w = rib_timer_new(RIB_TIMER_PROTO_NOTIFY, 10);
    // Periods are seconds and nanoseconds: 5 ms, 2 ms, 3 ms and 60 s. After 10 ms the first three
    // are due, and their lines must come as b, u, a, not in the order of starting.
    rib_timer_start(a, {0, 5000000});
    rib_timer_start(b, {0, 2000000});
    rib_timer_start(u, {0, 3000000});
    rib_timer_start(w, {60, 0});
    advance_ms(10);
    rib_timer_timeout();
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0], "RIB Timers: 'DB garbage collect' timer expired");
    EXPECT_EQ(g_lines[1], "RIB Timers: 'Unknown' timer expired");
    EXPECT_EQ(g_lines[2], "RIB Timers: 'DB prefix limit' timer expired");
    // Handled leaves are stopped; the far one still runs.
    EXPECT_EQ(rib_timer_running(a), 0);
    EXPECT_EQ(rib_timer_expired(a), 0);
    EXPECT_EQ(rib_timer_running(w), 1);
    // 59.99 s are left, and the part second is dropped.
    EXPECT_EQ(rib_timer_remaining_secs(w), 59u);
    for (auto *l : {a, b, u, w})
        rib_timer_free(l);
}

TEST_F(RibTimer, ClientFilterSilencesDispatchDebug)
{
    rib_debug_client_filter_set(3);
    rib_timer_t *a = rib_timer_new(RIB_TIMER_DB_GC, 1);
    rib_timer_start(a, {0, 1000000});
    advance_ms(2);
    rib_timer_timeout();
    EXPECT_TRUE(g_lines.empty());
    // The filter silences the debug line but not the work: the leaf is still handled and stopped.
    EXPECT_EQ(rib_timer_running(a), 0);
    rib_timer_free(a);
}

TEST_F(RibTimer, NullLeavesAndRestartStop)
{
    rib_timer_period p = rib_timer_remaining(nullptr);
    EXPECT_EQ(p.sec, 0);
    EXPECT_EQ(p.nsec, 0);
    EXPECT_EQ(rib_timer_remaining_secs(nullptr), 0u);

    rib_timer_t *a = rib_timer_new(RIB_TIMER_GC_OPAQUE, 1);
    // A leaf that is not running is left alone, and the 0 says so.
    EXPECT_EQ(rib_timer_restart_if_running(a, {5, 0}), 0);
    EXPECT_EQ(rib_timer_running(a), 0);
    rib_timer_start(a, {5, 0});
    EXPECT_EQ(rib_timer_restart_if_running(a, {20, 0}), 1);
    // The new period replaces the old 5 s rather than adding to it. The clock has not moved, so
    // the value is exact.
    EXPECT_EQ(rib_timer_remaining(a).sec, 20);
    rib_timer_set_context(a, 42);
    EXPECT_EQ(mgd_timer_leaf_get_context(a), 42u);
    EXPECT_EQ(rib_timer_stop_if_running(a), 1);
    EXPECT_EQ(rib_timer_stop_if_running(a), 0);
    rib_timer_free(a);
    rib_timer_free(nullptr);
}

TEST(RibTimerKinds, TableCoversAllKinds)
{
    EXPECT_EQ(rib_timer_kind_get(RIB_TIMER_CLIENT_WAKE)->text, nullptr);
    EXPECT_STREQ(rib_timer_kind_get(RIB_TIMER_TI_GC)->text, "Table infra GC timer");
    EXPECT_STREQ(rib_timer_kind_get(RIB_TIMER_END_DB_STARTUP)->text, "End DB Startup");
    // An unknown kind yields an entry with a null handler, not a null pointer, so a caller has to
    // check the handler before using it.
    EXPECT_STREQ(rib_timer_kind_get(24)->text, "Unknown");
    EXPECT_EQ(rib_timer_kind_get(24)->handler, nullptr);
    for (uint16_t k = 0; k < RIB_TIMER_KIND_COUNT; k++)
        EXPECT_NE(rib_timer_kind_get(k)->handler, nullptr) << k;
    // Kinds with a trace point: 0, 1, 3, 4, 5, 6, 8, 9, 10, 11.
    for (uint16_t k : {0, 1, 3, 4, 5, 6, 8, 9, 10, 11})
        EXPECT_TRUE(rib_timer_kind_get(k)->trace) << k;
    for (uint16_t k : {2, 7, 12, 13, 23})
        EXPECT_FALSE(rib_timer_kind_get(k)->trace) << k;
}

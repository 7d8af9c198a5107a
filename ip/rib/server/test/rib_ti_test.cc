// Information-source counts in the table infrastructure and the pace of its
// collection timer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "rib_db.h"
#include "rib_errors.h"
#include "rib_test_trace.h"
#include "rib_ti.h"
#include "rib_timer.h"
#include "rib_timer_handlers.h"
#include "sidmgr_server.h"

event_mgr_t *rib_test_timer_evm();

namespace {
rib_server_infosrc_update_t key4(const char *a)
{
    rib_server_infosrc_update_t k{};
    inet_pton(AF_INET, a, k.addr);
    k.afi = 1;
    return k;
}
rib_server_infosrc_update_t key6(const char *a)
{
    rib_server_infosrc_update_t k{};
    inet_pton(AF_INET6, a, k.addr);
    k.afi = 2;
    return k;
}

class RibTi : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        ASSERT_EQ(rib_ti_db_init(), 0u);
        ti_update_t u{};
        u.obj_type = RIB_TI_INFOSRC_TABLE_TYPE;
        u.data = &u;
        ASSERT_EQ(rib_ti_obj_update_or_delete(rib_ti_handle_get(), &u, RIB_TI_INFOSRC_TABLE_TYPE), 0u);
    }
    void TearDown() override { EXPECT_EQ(rib_ti_db_deinit(), 0u); }
};
}  // namespace

TEST_F(RibTi, CountsPerSource)
{
    rib_server_infosrc_update_t a = key6("2001:db8::1"), b = key6("2001:db8::2");
    EXPECT_EQ(rib_server_infosrc_ref(&a), 0u);
    EXPECT_EQ(rib_server_infosrc_count(&a), 1u);
    EXPECT_EQ(rib_server_infosrc_ref(&a), 0u);
    EXPECT_EQ(rib_server_infosrc_ref(&b), 0u);
    EXPECT_EQ(rib_server_infosrc_count(&a), 2u);
    EXPECT_EQ(rib_server_infosrc_unref(&a), 0u);
    EXPECT_EQ(rib_server_infosrc_count(&a), 1u);
    EXPECT_EQ(rib_server_infosrc_unref(&a), 0u);
    EXPECT_EQ(rib_server_infosrc_count(&a), 0u);
    EXPECT_EQ(rib_server_infosrc_count(&b), 1u);
    EXPECT_EQ(rib_server_infosrc_unref(&a), 0u);  // no entry: nothing to do
    // The emptied entry waits for the collection sweep.
    EXPECT_EQ(ti_del_pending(rib_ti_handle_get()), 1u);
    EXPECT_TRUE(rib_timer_running(static_cast<rib_timer_t *>(rib_ti_gc_timer_get())));
    rib_timer_stop_if_running(static_cast<rib_timer_t *>(rib_ti_gc_timer_get()));
    rib_ti_db_gc_timer_handler(0);
    EXPECT_EQ(ti_del_pending(rib_ti_handle_get()), 0u);
    EXPECT_EQ(rib_ti_gc_start_count(), 0u);
    // An all-zero source never gets an entry.
    rib_server_infosrc_update_t zero4 = key4("0.0.0.0"), zero6 = key6("::");
    EXPECT_EQ(rib_server_infosrc_ref(&zero4), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(rib_server_infosrc_ref(&zero6), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(rib_server_infosrc_count(&zero6), 0u);
}

// The collection sweep holds the IID manager's tables; for its time the SID
// manager works on the default IPv6 table it holds (none when it holds
// another or none), and is given it back before the tables go.
namespace {
ti_op_fn g_entry_destroy;
std::vector<std::string> g_steps;
rib_db_t *g_hold_db;

std::string seen(rib_db_t *db) { return db ? "table " + std::to_string(db->tableid) : "none"; }
zumet destroy_seeing(ti_op_args_t *a)
{
    g_steps.push_back("sweep sees " + seen(sidmgr_locked_db()));
    return g_entry_destroy(a);
}
rib_db_t *test_hold(int take)
{
    g_steps.push_back(take ? "hold" : "release, SID manager has " + seen(sidmgr_locked_db()));
    return take ? g_hold_db : nullptr;
}
}  // namespace

TEST_F(RibTi, SweepHandsTheHeldDefaultTableToTheSidManager)
{
    ti_handle_t h = rib_ti_handle_get();
    ti_op_fn ops[TI_OP_POSITIONS];
    for (uint32_t i = 0; i < TI_OP_POSITIONS; i++)
        ops[i] = ti_op_get(h, RIB_TI_INFOSRC_ENTRY_TYPE, i);
    g_entry_destroy = ops[TI_OP_DESTROY];
    ops[TI_OP_DESTROY] = destroy_seeing;
    ASSERT_EQ(ti_register_ops(h, RIB_TI_INFOSRC_ENTRY_TYPE, ops), 0u);
    static rib_db_t dflt, other;
    dflt.tableid = 0xE0800000u;
    other.tableid = 0xE0800001u;
    struct {
        rib_db_t *held;
        const char *sees;
    } cases[] = {{&dflt, "table 3766484992"}, {&other, "none"}, {nullptr, "none"}};
    rib_ti_gc_iid_hold_set(test_hold);
    for (const auto &c : cases) {
        rib_server_infosrc_update_t a = key6("2001:db8::7");
        ASSERT_EQ(rib_server_infosrc_ref(&a), 0u);
        ASSERT_EQ(rib_server_infosrc_unref(&a), 0u);
        ASSERT_EQ(ti_del_pending(h), 1u);
        g_steps.clear();
        g_hold_db = c.held;
        rib_ti_db_gc_timer_handler(0);
        EXPECT_EQ(g_steps, (std::vector<std::string>{"hold", std::string("sweep sees ") + c.sees,
                                                     "release, SID manager has none"}));
        EXPECT_EQ(sidmgr_locked_db(), nullptr);
    }
    rib_ti_gc_iid_hold_set(nullptr);
    rib_timer_stop_if_running(static_cast<rib_timer_t *>(rib_ti_gc_timer_get()));
}

TEST(RibTiKey, Order)
{
    struct {
        rib_server_infosrc_update_t a, b;
        int want;
    } rows[] = {
        {key4("10.0.0.2"), key4("9.255.255.255"), 1},  // by value
        {key4("1.2.3.4"), key4("1.2.3.4"), 0},
        {key6("2001:db8::1"), key6("2001:db8::100"), -1},  // bytewise
        {key6("fe80::1"), key6("2001:db8::1"), 1},
    };
    for (auto &r : rows)
        EXPECT_EQ(rib_server_infosrc_key_compare(&r.a, &r.b), r.want);
    EXPECT_EQ(rib_server_infosrc_key_compare(nullptr, &rows[0].a), -1);
    EXPECT_EQ(rib_server_infosrc_key_compare(nullptr, nullptr), 0);
}

// Thirteen starts without a sweep: twelve of 15 s, then 60 s, and the
// twelfth is traced once; a sweep that does not restart the timer brings
// 15 s back.
TEST_F(RibTi, CollectionTimerPace)
{
    rib_test::trace_buffers();
    auto slow_records = [] { return rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x1f4)); };
    size_t before = slow_records().size();
    auto *t = static_cast<rib_timer_t *>(rib_ti_gc_timer_get());
    for (int i = 1; i <= 13; i++) {
        rib_ti_gc_timer_start();
        rib_ti_gc_timer_start();  // running: no second start
        uint32_t left = rib_timer_remaining_secs(t);
        if (i <= 12)
            EXPECT_LE(left, 15u) << i;
        else
            EXPECT_GT(left, 15u) << i;
        EXPECT_EQ(slow_records().size() - before, i >= 12 ? 1u : 0u) << i;
        rib_timer_stop_if_running(t);
    }
    auto slow = slow_records();
    ASSERT_EQ(slow.size() - before, 1u);
    EXPECT_EQ(slow.back(), std::vector<uint64_t>{12});
    EXPECT_EQ(rib_ti_gc_start_count(), 13u);
    rib_ti_db_gc_timer_handler(0);
    EXPECT_EQ(rib_ti_gc_start_count(), 0u);
    rib_ti_gc_timer_start();
    EXPECT_LE(rib_timer_remaining_secs(t), 15u);
    rib_timer_stop_if_running(t);
}

// A round that frees something is a sweep even when the timer runs again
// for objects not yet ready: the pace goes back to 15 s.
TEST_F(RibTi, RoundThatFreesCountsAsASweep)
{
    auto *t = static_cast<rib_timer_t *>(rib_ti_gc_timer_get());
    for (int i = 0; i < 13; i++) {
        rib_ti_gc_timer_start();
        rib_timer_stop_if_running(t);
    }
    ASSERT_EQ(rib_ti_gc_start_count(), 13u);
    rib_server_infosrc_update_t a = key6("2001:db8::9");
    ASSERT_EQ(rib_server_infosrc_ref(&a), 0u);
    ASSERT_EQ(rib_server_infosrc_unref(&a), 0u);
    ASSERT_EQ(ti_del_pending(rib_ti_handle_get()), 1u);
    rib_ti_gc_timer_start();  // running, as when the sweep re-arms it
    ASSERT_TRUE(rib_timer_running(t));
    rib_ti_db_gc_timer_handler(0);
    EXPECT_EQ(ti_del_pending(rib_ti_handle_get()), 0u);
    EXPECT_EQ(rib_ti_gc_start_count(), 0u);
    rib_timer_stop_if_running(t);
}

TEST(RibTiArgs, NoUpdateIsRefused)
{
    EXPECT_EQ(rib_ti_obj_update_or_delete(nullptr, nullptr, 21), RIB_ERR_INVALID_ARG);
}

// Allocation failures injected one at a time into the instance's start-up:
// every failure leaves no instance and no timer behind.
namespace {
thread_local int g_rib_ti_new_countdown = -1;  // this thread's allocation that fails, counted down
}  // namespace

void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    if (g_rib_ti_new_countdown >= 0 && g_rib_ti_new_countdown-- == 0)
        return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

TEST(RibTiInit, FailedStartLeavesNothingRunning)
{
    rib_test_timer_evm();
    int failures = 0;
    for (int nth = 0; nth < 16; nth++) {
        g_rib_ti_new_countdown = nth;
        zumet rc = rib_ti_db_init();
        bool hit = g_rib_ti_new_countdown < 0;  // the injected failure was reached
        g_rib_ti_new_countdown = -1;
        if (!hit) {
            ASSERT_EQ(rc, 0u);
            break;
        }
        failures++;
        EXPECT_NE(rc, 0u) << nth;
        EXPECT_EQ(rib_ti_handle_get(), nullptr) << nth;
        EXPECT_EQ(rib_ti_gc_timer_get(), nullptr) << nth;
        rib_ti_gc_timer_start();  // the library's callback finds no timer
    }
    EXPECT_GE(failures, 2);  // the instance and its timer
    EXPECT_NE(rib_ti_handle_get(), nullptr);
    EXPECT_EQ(rib_ti_db_deinit(), 0u);
}

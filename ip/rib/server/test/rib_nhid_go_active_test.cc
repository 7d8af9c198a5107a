// The NHID steps of a transition to active: the checkpoint's go-active and
// recovery as the checkpoint side offers them, then every table's entries
// without an NHID or without a record; and at a table's convergence the
// entries nothing holds.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "rib_db.h"
#include "rib_gc.h"
#include "rib_role.h"
#include "rib_server_nh_db.h"
#include "rib_server_nh_notify.h"
#include "rib_server_nhid.h"
#include "rib_test_db.h"

namespace {
using namespace rib_test;

std::vector<std::string> g_calls;
bool g_recovered = false;
zumet g_goactive_rc = 0;
uint32_t g_next_obj = 100;

class RibNhidGoActive : public RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        saved_ = rib_nhid_chkpt_hooks;
        g_calls.clear();
        g_recovered = false;
        g_goactive_rc = 0;
        // A standby's entries come from checkpoint records (the role is
        // never cleared once set).
        rib_server_set_ha_role(ROLE_STANDBY);
        rib_server_nh_db_get(db_, true);
        rib_db_release(db_, "test");
        db_ = nullptr;
    }
    void after_release() override
    {
        rib_nhid_chkpt_hooks = saved_;
        rib_nhid_chkpt_set(nullptr, nullptr, nullptr);
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        rib_nhid_free_all(db);
        rib_db_release(db, "test");
    }
    void fake_checkpoint()
    {
        rib_nhid_chkpt_hooks.goactive = [] {
            g_calls.push_back("goactive");
            return g_goactive_rc;
        };
        rib_nhid_chkpt_hooks.all_tables_recovered = [] { return g_recovered; };
        rib_nhid_chkpt_hooks.tables_register = [] {
            g_calls.push_back("register");
            return (zumet)0;
        };
        rib_nhid_chkpt_hooks.map_nhid_to_prev_routes_or_nhs = [] {
            g_calls.push_back("map");
            return (zumet)0;
        };
        // The same creator that gives new entries their records.
        rib_nhid_chkpt_set(
            [](rib_server_nhid_entry_t *e) {
                e->chkpt_obj_id = g_next_obj++;
                return (zumet)0;
            },
            [](rib_server_nhid_entry_t *e) { e->chkpt_obj_id = 0; },
            [](const rib_server_nhid_entry_t *e) { return e->chkpt_obj_id == 0; });
    }
    // n entries over interface 7, the addresses ::1 to ::n, recovered
    // from records that name no object.
    std::vector<rib_server_nhid_entry_t *> entries(uint32_t n)
    {
        std::vector<rib_server_nhid_entry_t *> v;
        rib_db_t *db = table();
        for (uint32_t i = 1; i <= n; i++) {
            uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8};
            a[15] = (uint8_t)i;
            v.push_back(rib_nhid_lookup_and_recover(db, 7, a, 0x3f100 + i, 0, 0, 7));
        }
        rib_db_release(db, "test");
        return v;
    }
    // The entry asks to be resynchronised to the number another entry
    // holds: the pool refuses and the entry is left without one.
    void lose_number(rib_server_nhid_entry_t *e, const rib_server_nhid_entry_t *holder)
    {
        rib_db_t *db = table();
        rib_server_nh_db_lock(db->nh_db, "test");
        EXPECT_EQ(rib_nhid_lookup_and_recover(db, e->ifindex, e->nh_addr, holder->nhid, 0, e->chkpt_obj_id, 7), e);
        rib_server_nh_db_unlock(db->nh_db, "test");
        rib_db_release(db, "test");
        EXPECT_EQ(e->nhid, 0u);
    }
    rib_db_t *table()
    {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        return db;
    }
    rib_nhid_chkpt_hooks_t saved_{};
};

// An entry that lost its number (a resynchronisation the pool refused)
// gets a new one in range; the others keep theirs; each entry without a
// record gets one, once.
TEST_F(RibNhidGoActive, EntriesGetTheirMissingNumbersAndRecords)
{
    fake_checkpoint();
    auto v = entries(3);
    ASSERT_TRUE(v[0] && v[1] && v[2]);
    uint32_t kept = v[1]->nhid;
    lose_number(v[0], v[1]);
    v[2]->chkpt_obj_id = 7;
    rib_db_t *db = table();
    rib_nhid_resolve_counts c{};
    rib_nhid_resolve_missing_chkpt(db, &c);
    rib_db_release(db, "test");
    EXPECT_EQ(c.visited, 3u);
    EXPECT_EQ(c.nhid_assigned, 1u);
    EXPECT_EQ(c.nhid_failed, 0u);
    EXPECT_EQ(c.chkpt_added, 2u);
    EXPECT_GE(v[0]->nhid, RIB_NHID_MIN);
    EXPECT_LE(v[0]->nhid, RIB_NHID_MAX);
    EXPECT_EQ(rib_nhid_id_to_entry(v[0]->nhid), v[0]);
    EXPECT_EQ(v[1]->nhid, kept);
    EXPECT_EQ(v[2]->chkpt_obj_id, 7u);
    EXPECT_NE(v[0]->chkpt_obj_id, 0u);
    // A second pass has nothing left to do.
    db = table();
    rib_nhid_resolve_counts again{};
    rib_nhid_resolve_missing_chkpt(db, &again);
    rib_db_release(db, "test");
    EXPECT_EQ(again.visited, 3u);
    EXPECT_EQ(again.nhid_assigned + again.chkpt_added, 0u);
}

// Go-active: the checkpoint's go-active always (a failure is logged and the
// step goes on), recovery only while the tables are not recovered, and the
// tables' missing numbers last; without a checkpoint side the steps it
// would take are skipped and the tables still resolved.
TEST_F(RibNhidGoActive, GoActiveRunsTheCheckpointStepsItHas)
{
    struct {
        const char *what;
        bool checkpoint, recovered;
        zumet goactive_rc;
        std::vector<std::string> calls;
    } cases[] = {
        {"tables not recovered", true, false, 0, {"goactive", "register", "map"}},
        {"tables recovered", true, true, 0, {"goactive"}},
        {"go-active fails", true, true, 0x42d29800u, {"goactive"}},
        {"no checkpoint side", false, false, 0, {}},
    };
    auto v = entries(2);
    for (const auto &c : cases) {
        rib_nhid_chkpt_hooks = rib_nhid_chkpt_hooks_t{};
        if (c.checkpoint)
            fake_checkpoint();
        g_calls.clear();
        g_recovered = c.recovered;
        g_goactive_rc = c.goactive_rc;
        lose_number(v[0], v[1]);
        rib_nhid_go_active();
        EXPECT_EQ(g_calls, c.calls) << c.what;
        EXPECT_GE(v[0]->nhid, RIB_NHID_MIN) << c.what;
    }
}
uint64_t g_ns = 0;
uint64_t fake_ns() { return g_ns; }

// A recovered entry that no route or next hop took by the end of the
// go-active is left pending: taken within 120 s it stays, else the collector
// frees it and its number.
TEST_F(RibNhidGoActive, RecoveredEntriesNobodyTookAreCollected)
{
    rib_server_set_ha_role(ROLE_ACTIVE);
    rib_nhid_clock_set(fake_ns);
    g_ns = 1000ull * 1000000000ull;
    rib_db_t *db = table();
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21};
    uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22};
    rib_server_nhid_entry_t *taken = rib_nhid_lookup_and_recover(db, 7, a, 0x23001, 0, 5, 9);
    rib_server_nhid_entry_t *left = rib_nhid_lookup_and_recover(db, 7, b, 0x23002, 0, 6, 9);
    ASSERT_TRUE(taken && left);
    EXPECT_EQ(rib_nhid_lookup_and_create_type(db, 7, a, 0, 7), taken);
    rib_nhid_resolve_counts c{};
    rib_nhid_resolve_missing_chkpt(db, &c);
    EXPECT_EQ(c.unclaimed, 1u);
    EXPECT_EQ(taken->priority, RIB_NHID_PRIO_ADD);
    EXPECT_EQ(left->priority, RIB_NHID_PRIO_PENDING);
    EXPECT_NE(left->pending_time, 0u);
    g_ns += (uint64_t)RIB_NHID_HOLD_SECS * 1000000000ull;
    rib_gc_db(db);
    EXPECT_EQ(rib_nhid_lookup(db, 7, b, 0), nullptr);
    EXPECT_EQ(rib_nhid_id_to_entry(0x23002), nullptr);
    EXPECT_EQ(rib_nhid_lookup(db, 7, a, 0), taken);
    rib_db_release(db, "test");
    rib_nhid_clock_set(nullptr);
}

// The table's convergence starts the hold of every entry nothing holds (a
// recovered number no route took), only on the active; held, pending and
// deleting entries stay as they are. After the hold the unheld one goes.
TEST_F(RibNhidGoActive, ConvergenceStartsTheHoldOfEntriesNothingHolds)
{
    rib_nhid_clock_set(fake_ns);
    g_ns = 5000ull * 1000000000ull;
    const uint64_t hold = (uint64_t)RIB_NHID_HOLD_SECS * 1000000000ull;
    rib_db_t *db = table();
    uint8_t a[4][16] = {};
    rib_server_nhid_entry_t *e[4] = {};
    for (int i = 0; i < 4; i++) {
        a[i][0] = 0x20;
        a[i][15] = (uint8_t)(0x31 + i);
        e[i] = rib_nhid_lookup_and_recover(db, 7, a[i], 0x23011 + i, 0, 20 + i, 9);
        ASSERT_NE(e[i], nullptr);
    }
    rib_server_nhid_entry_t *idle = e[0], *held = e[1], *pending = e[2], *deleting = e[3];
    ASSERT_EQ(rib_nhid_lookup_and_create_type(db, 7, a[1], 0, 7), held);
    EXPECT_EQ(rib_nhid_free_unreferenced(db), 0u) << "standby";
    EXPECT_FALSE(rib_dtl_is_queued(&idle->link));
    rib_server_set_ha_role(ROLE_ACTIVE);
    ASSERT_EQ(rib_nhid_lookup_and_create_type(db, 7, a[3], 0, 7), deleting);
    EXPECT_EQ(rib_nhid_dec_refcount(db, deleting), 0);
    g_ns += hold;
    rib_nhid_gc_pending(db);
    ASSERT_EQ(deleting->priority, RIB_NHID_PRIO_DEL);
    ASSERT_EQ(rib_nhid_lookup_and_create_type(db, 7, a[2], 0, 7), pending);
    EXPECT_EQ(rib_nhid_dec_refcount(db, pending), 0);
    const uint64_t pending_since = pending->pending_time;
    g_ns += 1000000000ull;
    rib_server_nh_notify_converge(db);
    EXPECT_EQ(idle->priority, RIB_NHID_PRIO_PENDING);
    EXPECT_EQ(idle->pending_time, g_ns);
    EXPECT_EQ(held->priority, RIB_NHID_PRIO_ADD);
    EXPECT_EQ(held->refcount, 1);
    EXPECT_EQ(pending->pending_time, pending_since);
    EXPECT_EQ(deleting->priority, RIB_NHID_PRIO_DEL);
    EXPECT_EQ(rib_nhid_free_unreferenced(db), 0u) << "nothing left to start";
    g_ns += hold;
    rib_gc_db(db);
    EXPECT_EQ(rib_nhid_lookup(db, 7, a[0], 0), nullptr);
    EXPECT_EQ(rib_nhid_id_to_entry(0x23011), nullptr);
    EXPECT_EQ(rib_nhid_lookup(db, 7, a[1], 0), held);
    EXPECT_EQ(rib_nhid_dec_refcount(db, held), 0);
    rib_db_release(db, "test");
    rib_nhid_clock_set(nullptr);
}
}  // namespace

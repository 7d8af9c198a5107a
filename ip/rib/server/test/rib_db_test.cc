// Tables: creation, forward references, lookups, path limits, prefix limit.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_errors.h"
#include "rib_route.h"
#include "rib_test_trace.h"
#include "rib_timer.h"

// Drives the table collection through its calls: tables are created, forward-referenced, marked
// deleted and removed, and the tests read back flags, counts and return codes. The fixture sets
// family 2 and builds a new collection for each test, so ids and counts start from nothing.
// rib_server_destroy_db only marks a table; the tests call rib_db_delete_element themselves to
// carry out the removal. A table that was looked up is released before the next call acts on it by
// id. A second suite checks the arithmetic of path and prefix limits and needs no collection.
event_mgr_t *rib_test_timer_evm();

namespace {
// All three lie in a range that family 2 accepts for forward references. kT6 is never created, so
// it serves as the missing table.
constexpr uint32_t kT3 = 0xE0800003u, kT5 = 0xE0800005u, kT6 = 0xE0800006u;

class RibDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
        // A fatal failure here skips the test body, while TearDown still runs.
        ASSERT_EQ(rib_db_collection_init(), 0u);
    }
    void TearDown() override { rib_db_collection_destroy(); }
};
}  // namespace

TEST_F(RibDb, CreateLookupAndForwardReference)
{
    EXPECT_EQ(rib_server_create_db(0, 2, 1, 0, "x", "x", 0, 1, 1), RIB_ERR_TABLE_NOT_FOUND);
    rib_db_t *db = nullptr;
    EXPECT_EQ(rib_db_create_db_fwd_ref_wrlookup(0, &db), RIB_ERR_TABLE_NOT_FOUND);
    EXPECT_EQ(rib_db_lookup(kT5, &db, 0, "t"), RIB_ERR_TABLE_NOT_FOUND);

    // A forward reference exists, is marked deleted and not counted; its
    // collection is due already, should nothing claim it.
    ASSERT_EQ(rib_db_create_db_fwd_ref_wrlookup(kT5, &db), 0u);
    EXPECT_EQ(db->flags & (RIB_DB_FLAG_DELETED | RIB_DB_FLAG_FWD_REFERENCED),
              RIB_DB_FLAG_DELETED | RIB_DB_FLAG_FWD_REFERENCED);
    EXPECT_TRUE(rib_timer_running(db->gc_timer));
    rib_db_release(db, "t");
    // num_dbs counts tables that were really created, rib_db_count every element held, so a lone
    // forward reference reads 0 against 1.
    EXPECT_EQ(rib_db_data()->num_dbs, 0u);
    EXPECT_EQ(rib_db_count(), 1u);

    // The registry then creates it: counted once, marks cleared, names set.
    ASSERT_EQ(rib_server_create_db(kT5, 2, 1, 7, "red", "red-t", 0, 1, 1), 0u);
    // Repeating the creation with another table name renames in place: red-t becomes red-t2 and
    // num_dbs stays 1.
    ASSERT_EQ(rib_server_create_db(kT5, 2, 1, 7, "red", "red-t2", 0, 1, 1), 0u);
    EXPECT_EQ(rib_db_data()->num_dbs, 1u);
    ASSERT_EQ(rib_db_lookup(kT5, &db, 0, "t"), 0u);
    EXPECT_EQ(db->flags & (RIB_DB_FLAG_DELETED | RIB_DB_FLAG_FWD_REFERENCED), 0u);
    EXPECT_STREQ(db->ident.table_name, "red-t2");
    EXPECT_EQ(db->ident.vrf_id, 7u);
    EXPECT_EQ(db->conf_prefix_limit, RIB_DB_DEFAULT_PREFIX_LIMIT);
    rib_db_release(db, "t");
    // A forward reference of an existing table changes nothing.
    ASSERT_EQ(rib_server_create_db(kT5, 2, 1, 9, "blue", "b", 0, 0, 1), 0u);
    ASSERT_EQ(rib_db_lookup(kT5, &db, 0, "t"), 0u);
    // Still 7 and not 9: the call above passed 0 as its last argument but one, where the real
    // creations pass 1.
    EXPECT_EQ(db->ident.vrf_id, 7u);
    rib_db_release(db, "t");

    // Walks visit tables in id order; deletion marks the table.
    ASSERT_EQ(rib_server_create_db(kT3, 2, 1, 0, "a", "a", 0, 1, 1), 0u);
    std::vector<uint32_t> ids;
    rib_db_walk_all(
        [](rib_db_t *d, void *a) {
            static_cast<std::vector<uint32_t> *>(a)->push_back(d->tableid);
            return 0;
        },
        &ids, 0, "t");
    // kT3 was created after kT5 yet comes first, so the order is that of the ids, not of creation.
    EXPECT_EQ(ids, (std::vector<uint32_t>{kT3, kT5}));
    EXPECT_EQ(rib_db_data()->num_dbs, 2u);
    EXPECT_EQ(rib_server_destroy_db(kT5), 0u);
    EXPECT_EQ(rib_db_data()->num_dbs, 2u) << "counted until removed";
    EXPECT_EQ(rib_server_destroy_db(kT6), RIB_ERR_TABLE_NOT_FOUND);
    ASSERT_EQ(rib_db_lookup(kT5, &db, 0, "t"), 0u);
    EXPECT_TRUE(db->flags & RIB_DB_FLAG_DELETED);
    rib_db_release(db, "t");
    // Created again before its removal ran: the removal leaves it.
    ASSERT_EQ(rib_server_create_db(kT5, 2, 1, 7, "red", "red-t2", 0, 1, 1), 0u);
    // The removal acts only on a table still marked deleted. Creation cleared the mark, so this
    // call does nothing, while the same call after the next destroy takes the table out.
    rib_db_delete_element(kT5);
    ASSERT_EQ(rib_db_lookup(kT5, &db, 0, "t"), 0u);
    EXPECT_FALSE(db->flags & RIB_DB_FLAG_DELETED);
    rib_db_release(db, "t");
    EXPECT_EQ(rib_db_data()->num_dbs, 2u) << "the same table again";
    EXPECT_EQ(rib_server_destroy_db(kT5), 0u);
    rib_db_delete_element(kT5);
    EXPECT_EQ(rib_db_lookup(kT5, &db, 0, "t"), RIB_ERR_TABLE_NOT_FOUND);
    EXPECT_EQ(rib_db_data()->num_dbs, 1u);
    // A converged table's removal takes it from the converged count, and
    // is traced.
    ASSERT_EQ(rib_db_lookup(kT3, &db, 1, "t"), 0u);
    const uint32_t converged = rib_db_data()->num_converged;
    db->initial_converge = 1;
    rib_db_mark_converged(db, 0);
    rib_db_release(db, "t");
    EXPECT_EQ(rib_db_data()->num_converged, converged + 1);
    rib_test::trace_buffers();
    // Records of this trace point may exist already, so their number is kept and exactly one more
    // is expected below.
    const size_t traced = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c6)).size();
    EXPECT_EQ(rib_server_destroy_db(kT3), 0u);
    rib_db_delete_element(kT3);
    EXPECT_EQ(rib_db_data()->num_dbs, 0u);
    EXPECT_EQ(rib_db_data()->num_converged, converged);
    auto removed = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c6));
    ASSERT_EQ(removed.size(), traced + 1);
    // The last value is the converged count after the removal, already back at the number read
    // before the table was marked.
    EXPECT_EQ(removed.back(), (std::vector<uint64_t>{kT3, 4, converged}));
}

// Only unicast tables join and leave the background consistency check.
TEST_F(RibDb, OnlyUnicastTablesGoToTheConsistencyChecker)
{
    // Static, so that the hook's lambda can reach it without a capture; cleared because it
    // outlives one run of the test.
    static std::vector<std::pair<uint32_t, int>> seen;
    seen.clear();
    auto saved = rib_db_hooks.rcc_table_changed;
    rib_db_hooks.rcc_table_changed = [](uint32_t t, int reg) { seen.emplace_back(t, reg); };
    ASSERT_EQ(rib_server_create_db(kT3, 2, 1, 0, "u", "u", 0, 1, 1), 0u);
    ASSERT_EQ(rib_server_create_db(kT5, 2, 2, 0, "m", "m", 0, 1, 1), 0u);  // multicast
    EXPECT_EQ(rib_server_destroy_db(kT3), 0u);
    EXPECT_EQ(rib_server_destroy_db(kT5), 0u);
    // Put back only after both deletions, since they report to the hook too.
    rib_db_hooks.rcc_table_changed = saved;
    // Creating kT3 reports 1 and destroying it reports 0, without waiting for the element's
    // removal. kT5, of sub-family 2, reports neither.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, int>>{{kT3, 1}, {kT3, 0}}));
}

// A table whose initialisation failed has lost its timers: it must not stay
// in the collection waiting for a collector that needs them.
TEST_F(RibDb, FailedInitLeavesNothingBehind)
{
    // Arms one failure only: the next creation gets RIB_ERR_NOMEM, and the later one with the same
    // id succeeds.
    rib_db_fail_next_init();
    EXPECT_EQ(rib_server_create_db(9, 2, 1, 0, "x", "x", 0, 1, 1), RIB_ERR_NOMEM);
    rib_db_t *db = nullptr;
    EXPECT_EQ(rib_db_lookup(9, &db, 0, "t"), RIB_ERR_TABLE_NOT_FOUND);
    EXPECT_EQ(rib_db_count(), 0u);
    EXPECT_EQ(rib_db_data()->num_dbs, 0u);
    // The same id can be created afterwards.
    EXPECT_EQ(rib_server_create_db(9, 2, 1, 0, "x", "x", 0, 1, 1), 0u);
    EXPECT_EQ(rib_db_count(), 1u);
}

TEST(RibDbLimits, PathLimitsFromPlatform)
{
    // In these rows the path limit is twice m, held to 1024: 8 gives 16, 512 gives 1024, and 600
    // would give 1200, so it is cut and the exceeded flag set. 1024 stands apart, with 64 backups
    // and no flag. With sim set, 8 gives the results of 64.
    struct {
        uint32_t m;
        bool sim;
        uint16_t paths, ecmp;
        int16_t backup;
        bool exceeded;
    } cases[] = {
        {1024, false, 1024, 1024, 64, false}, {600, false, 1024, 600, 600, true}, {64, false, 128, 64, 64, false},
        {8, false, 16, 8, 8, false},          {8, true, 128, 64, 64, false},      {512, false, 1024, 512, 512, false},
    };
    for (auto &c : cases) {
        uint16_t p, e;
        int16_t b;
        bool x;
        rib_db_path_limits(c.m, c.sim, &p, &e, &b, &x);
        EXPECT_EQ(p, c.paths) << c.m;
        EXPECT_EQ(e, c.ecmp) << c.m;
        EXPECT_EQ(b, c.backup) << c.m;
        EXPECT_EQ(x, c.exceeded) << c.m;
    }
}

// Limits times a percentage in 64 bits: past about 44 million prefixes a
// 32-bit product wraps.
TEST(RibDbLimits, PrefixLimitArithmeticIn64Bits)
{
    // 50000000 * 90 is 4500000000, more than a uint32_t holds; divided by 100 it gives 45000000,
    // where a wrapped product would give 2050327. The space threshold is 97 percent of the limit,
    // and a percentage of 0 gives a warning count of 0.
    struct {
        uint32_t limit, pct, warn, space;
    } cases[] = {
        {100, 80, 80, 97},
        {10000000, 0, 0, 9700000},
        {50000000, 90, 45000000, 48500000},
        {4000000000u, 100, 4000000000u, 3880000000u},
    };
    for (auto &c : cases) {
        EXPECT_EQ(rib_db_warn_prefix_count(c.limit, c.pct), c.warn) << c.limit;
        EXPECT_EQ(rib_db_space_threshold(c.limit), c.space) << c.limit;
    }
}

// Only table ids of the server's family can be forward-referenced; nothing
// is created for the others.
TEST_F(RibDb, ForwardReferenceNeedsATableIdOfTheFamily)
{
    // The id's range has to fit the family in force: 0xE0000007 is refused under family 2 and
    // taken under 1, and 0xE0800007 the other way round.
    struct {
        uint32_t afi, tableid;
        zumet rc;
    } const cases[] = {
        {2, 0xE0800007u, 0},
        {2, 0xE0C00007u, 0},  // multicast table of the family
        {2, 0xE0000007u, RIB_ERR_TABLE_NOT_FOUND},
        {2, 7, RIB_ERR_TABLE_NOT_FOUND},
        {2, 0, RIB_ERR_TABLE_NOT_FOUND},
        {1, 0xE0000007u, 0},
        {1, 0xE0800007u, RIB_ERR_TABLE_NOT_FOUND},
    };
    for (const auto &c : cases) {
        rib_db_set_afi(c.afi);
        rib_db_t *db = nullptr;
        uint32_t before = rib_db_count();
        EXPECT_EQ(rib_db_create_db_fwd_ref_wrlookup(c.tableid, &db), c.rc) << std::hex << c.tableid;
        if (c.rc == 0) {
            ASSERT_NE(db, nullptr);
            EXPECT_STREQ(db->ident.vrf_name, "Unknown");
            EXPECT_STREQ(db->ident.table_name, "Fwd Referenced");
            EXPECT_EQ(db->ident.afi, c.afi);
            rib_db_release(db, "t");
            // A forward reference is marked deleted from the start, so its element can go without
            // a destroy call first.
            rib_db_delete_element(c.tableid);
        } else {
            EXPECT_EQ(db, nullptr);
            EXPECT_EQ(rib_db_count(), before);
        }
    }
    // The last cases leave family 1 in force.
    rib_db_set_afi(2);
}

TEST_F(RibDb, TablesTakeEveryPoolOfTheCollection)
{
    ASSERT_EQ(rib_server_create_db(kT3, 2, 1, 0, "a", "a", 0, 1, 1), 0u);
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kT3, &db, 0, "t"), 0u);
    chunk_t *const pools[] = {db->rib_route_head_chunk,    db->rib_route_proto_chunk,   db->rib_local_label_chunk,
                              db->rib_backup_info_chunk,   db->rib_fb_cookie_chunk,     db->rib_proto_instance_chunk,
                              db->rib_auto_proto_reg_chunk, db->rib_srv6_rw_opcode_chunk, db->rib_iid_rw_chunk,
                              db->rib_rw_lists_chunk};
    for (chunk_t *p : pools)
        EXPECT_NE(p, nullptr);
    // The table's pointer is the very pool the collection gives out by name, so tables share pools
    // and do not own them.
    EXPECT_EQ(db->rib_iid_rw_chunk, rib_db_pool("RIB server RW IID"));
    rib_db_release(db, "t");
    // The data record goes with the pools.
    rib_db_collection_destroy();
    EXPECT_EQ(rib_db_pool("route_head"), nullptr);
    // Built again so that TearDown has a collection to destroy; db and the pool pointers taken
    // above are not used past the destroy.
    ASSERT_EQ(rib_db_collection_init(), 0u);
}

// NHID references of the optional feature types: each holder of an ordinary
// entry holds the entries of the features that were on, gives them back as it
// goes, also when it could not get them all, and switching a feature on
// counts the holders there are. The records of next hops left without an id,
// kept while any path lacks one, and the retry timer that reads them.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "rib_db.h"
#include "rib_path.h"
#include "rib_path_inst.h"
#include "rib_role.h"
#include "rib_route.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"
#include "rib_server_nhid_unres_db.h"
#include "rib_test_db.h"

namespace {
using namespace rib_test;

class RibNhidRelease : public RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        ASSERT_EQ(rib_nhid_hist_init(), 0u);
        rib_server_nh_db_get(db_, true);
        rib_server_set_ha_role(ROLE_ACTIVE);
        // The feature switches visit every table: none is held meanwhile.
        rib_db_release(db_, "test");
        db_ = nullptr;
    }
    void after_release() override
    {
        rib_nhid_disable_feature(1);
        rib_nhid_disable_feature(2);
        rib_db_t *db = table();
        rib_nhid_free_all(db);
        rib_db_release(db, "test");
    }
    rib_db_t *table()
    {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        return db;
    }
    // Runs f on the held table, then switches with none held.
    void held(const std::function<void(rib_db_t *)> &f)
    {
        rib_db_t *db = table();
        f(db);
        rib_db_release(db, "test");
    }
    // Every number left taken by pairs of another interface.
    static void exhaust_pool(rib_db_t *db)
    {
        uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8};
        for (uint32_t i = 0;; i++) {
            memcpy(a + 12, &i, 4);
            if (!rib_nhid_lookup_and_create_type(db, 0x31, a, 0, 0))
                break;
            ASSERT_LT(i, RIB_NHID_MAX - RIB_NHID_OFFSET);
        }
    }
    uint8_t gw_[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
};

// Two paths over one adjacency with both features on: each of the three
// entries is held twice; the first path going leaves each held once, the
// second leaves all three pending.
TEST_F(RibNhidRelease, PathsGiveBackTheFeatureEntriesTheyTook)
{
    ASSERT_EQ(rib_nhid_enable_feature(1), 0u);
    ASSERT_EQ(rib_nhid_enable_feature(2), 0u);
    held([&](rib_db_t *db) {
        rib_path_t p[2];
        rib_route_head_t h{};
        for (rib_path_t &x : p) {
            rib_path_mutable_create(db, &x);
            rib_path_inst_address_afi_set(&x.inst, 2, gw_);
            rib_path_inst_ifhandle_set(&x.inst, 0x30);
            rib_path_inst_nhid_attach(db, &x.inst, &h, 0);
        }
        rib_server_nhid_entry_t *e[3];
        for (uint32_t f = 0; f < 3; f++) {
            e[f] = rib_nhid_lookup(db, 0x30, gw_, f);
            ASSERT_NE(e[f], nullptr) << f;
            EXPECT_EQ(e[f]->refcount, 2) << f;
        }
        const int32_t after[2] = {1, 0};
        for (int i = 0; i < 2; i++) {
            rib_path_inst_nhid_detach(db, &p[i].inst, &h, 1);
            for (uint32_t f = 0; f < 3; f++) {
                EXPECT_EQ(e[f]->refcount, after[i]) << "path " << i << " type " << f;
                EXPECT_EQ(e[f]->priority, after[i] ? RIB_NHID_PRIO_ADD : RIB_NHID_PRIO_PENDING)
                    << "path " << i << " type " << f;
            }
        }
        for (rib_path_t &x : p)
            rib_path_mutable_free(db, &x);
    });
}

// Switching a feature on gives a pair held twice a feature entry held twice,
// which its two holders give back; an unreferenced pair gets none.
TEST_F(RibNhidRelease, SwitchingOnCountsTheHoldersOfEachPair)
{
    uint8_t other[16];
    memcpy(other, gw_, 16);
    other[15] = 2;
    rib_server_nhid_entry_t *held_twice = nullptr;
    held([&](rib_db_t *db) {
        held_twice = rib_nhid_lookup_and_create_type(db, 0x30, gw_, 0, 0);
        ASSERT_EQ(rib_nhid_lookup_and_create_type(db, 0x30, gw_, 0, 0), held_twice);
        rib_server_nhid_entry_t *unheld = rib_nhid_lookup_and_create_type(db, 0x30, other, 0, 0);
        ASSERT_NE(unheld, nullptr);
        EXPECT_EQ(rib_nhid_dec_refcount(db, unheld), 0);
    });
    ASSERT_EQ(rib_nhid_enable_feature(1), 0u);
    ASSERT_EQ(rib_nhid_enable_feature(1), 0u) << "a second switch adds nothing";
    held([&](rib_db_t *db) {
        EXPECT_EQ(rib_nhid_lookup(db, 0x30, other, 1), nullptr) << "unreferenced pair";
        rib_server_nhid_entry_t *f1 = rib_nhid_lookup(db, 0x30, gw_, 1);
        ASSERT_NE(f1, nullptr);
        EXPECT_EQ(f1->refcount, 2);
        rib_nhid_release_all_features(db, held_twice, 1);
        EXPECT_EQ(f1->refcount, 1);
        rib_nhid_release_all_features(db, held_twice, 1);
        EXPECT_EQ(f1->refcount, 0);
        EXPECT_EQ(f1->priority, RIB_NHID_PRIO_PENDING);
        EXPECT_EQ(held_twice->priority, RIB_NHID_PRIO_PENDING);
    });
}

// With no number left for a feature's entry the call fails and the ordinary
// entry keeps only the reference it had.
TEST_F(RibNhidRelease, FailedCallGivesBackWhatItTook)
{
    rib_server_nhid_entry_t *base = nullptr;
    held([&](rib_db_t *db) {
        base = rib_nhid_lookup_and_create_type(db, 0x30, gw_, 0, 0);
        ASSERT_NE(base, nullptr);
        exhaust_pool(db);
    });
    ASSERT_EQ(rib_nhid_enable_feature(1), 0u);
    held([&](rib_db_t *db) {
        EXPECT_EQ(rib_nhid_lookup(db, 0x30, gw_, 1), nullptr);
        EXPECT_EQ(rib_nhid_create_all_features(db, 0x30, gw_, 0), nullptr);
        EXPECT_EQ(base->refcount, 1);
        EXPECT_EQ(base->priority, RIB_NHID_PRIO_ADD);
    });
}
// On the standby a next hop whose first path's id was not recovered keeps
// its retry record though its second path's was; once the first is
// recovered too the record goes.
TEST_F(RibNhidRelease, RetryRecordStaysWhileAnyPathLacksItsId)
{
    rib_nhid_unres_db_t *u = rib_nhid_unres_db_get();
    ASSERT_EQ(rib_nhid_unres_db_init(u), 0u);
    rib_server_set_ha_role(ROLE_STANDBY);
    held([&](rib_db_t *db) {
        rib_server_nh_dest_path_t paths[2] = {};
        paths[0].ifh = 0x32;
        paths[1].ifh = 0x30;
        rib_server_nh_entry_t nh{};
        nh.tableid = kTable;
        memcpy(nh.reg_prefix, gw_, 16);
        nh.reg_prefix_len = 128;
        nh.route_flags = 0x2;
        nh.dest_paths = paths;
        nh.dest_path_count = 2;
        ASSERT_NE(rib_nhid_lookup_and_recover(db, 0x30, gw_, 0x20031, 0, 7, 7), nullptr);
        EXPECT_EQ(rib_nhid_map_nh_entry(db, &nh, 2), 1);
        EXPECT_EQ(nh.nhid_count, 1u);
        EXPECT_EQ(nh.nhids[0], 0x20031u);
        EXPECT_NE(rib_nhid_unres_entry_find(u, gw_, 128, 0, kTable, RIB_NHID_UNRES_NH), nullptr);
        ASSERT_NE(rib_nhid_lookup_and_recover(db, 0x32, gw_, 0x20032, 0, 8, 7), nullptr);
        EXPECT_EQ(rib_nhid_map_nh_entry(db, &nh, 2), 1);
        EXPECT_EQ(nh.nhid_count, 2u);
        EXPECT_EQ(rib_nhid_unres_entry_find(u, gw_, 128, 0, kTable, RIB_NHID_UNRES_NH), nullptr);
        rib_nhid_unmap_nh_entry(db, &nh, 3);
    });
    rib_server_set_ha_role(ROLE_ACTIVE);
    rib_nhid_unres_db_free(u);
}

// A server that is not active takes no number of its own: an ordinary or a
// statistics lookup that finds nothing makes nothing and leaves the pool as
// it was; an entry recovered from a checkpoint record is found and held.
TEST_F(RibNhidRelease, StandbyCreatesNoEntryAndTakesNoNumber)
{
    rib_server_set_ha_role(ROLE_STANDBY);
    held([&](rib_db_t *db) {
        const uint32_t used = rib_nhid_pool_used();
        const uint32_t entries = rib_nhid_table_count(db);
        EXPECT_EQ(rib_nhid_lookup_and_create_type(db, 0x30, gw_, 0, 0), nullptr);
        EXPECT_EQ(rib_nhid_create_all_features(db, 0x30, gw_, 0), nullptr);
        EXPECT_EQ(rib_stat_nhid_lookup_and_create(db, 0x30, gw_, nullptr, 0), nullptr);
        EXPECT_EQ(rib_nhid_pool_used(), used);
        EXPECT_EQ(rib_nhid_table_count(db), entries);
        rib_server_nhid_entry_t *r = rib_nhid_lookup_and_recover(db, 0x30, gw_, 0x20040, 0, 9, 7);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(rib_nhid_lookup_and_create_type(db, 0x30, gw_, 0, 7), r);
        EXPECT_EQ(r->refcount, 1);
        EXPECT_EQ(r->nhid, 0x20040u);
        EXPECT_EQ(rib_nhid_dec_refcount(db, r), 0);
    });
    rib_server_set_ha_role(ROLE_ACTIVE);
}

int g_retries = 0;
zumet count_retry()
{
    g_retries++;
    return 0;
}

// The retry timer maps only while records wait; freeing the database takes
// its records with it.
TEST_F(RibNhidRelease, RetryTimerMapsOnlyWhileRecordsWait)
{
    rib_nhid_unres_db_t *u = rib_nhid_unres_db_get();
    ASSERT_EQ(rib_nhid_unres_db_init(u), 0u);
    rib_nhid_unres_retry_set(count_retry);
    g_retries = 0;
    rib_nhid_unres_timer(0);
    EXPECT_EQ(g_retries, 0) << "no records";
    ASSERT_NE(rib_nhid_unres_entry_find_and_add(u, gw_, 64, 0, kTable, RIB_NHID_UNRES_ROUTE), nullptr);
    ASSERT_NE(rib_nhid_unres_entry_find_and_add(u, gw_, 128, 0, kTable, RIB_NHID_UNRES_NH), nullptr);
    rib_nhid_unres_timer(0);
    EXPECT_EQ(g_retries, 1);
    rib_nhid_unres_retry_set(nullptr);
    rib_nhid_unres_db_free(u);
    ASSERT_EQ(rib_nhid_unres_db_init(u), 0u);
    EXPECT_EQ(rib_nhid_unres_db_count(u), 0u);
    EXPECT_EQ(rib_nhid_unres_db_first_entry(u), nullptr);
    rib_nhid_unres_db_free(u);
}
}  // namespace

// NHID checkpoint records: both tables' layouts, the records storage or
// the active may hand over that are refused, and routes waiting for their
// NHIDs taking the ones recovered since.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "chkpt.h"
#include "rib_pathlist_shared.h"
#include "rib_path_inst.h"
#include "rib_proto.h"
#include "rib_role.h"
#include "rib_route.h"
#include "rib_route_ops.h"
#include "rib_server_chkpt.h"
#include "rib_server_info.h"
#include "rib_server_nhid.h"
#include "rib_server_nhid_unres_db.h"
#include "rib_test_db.h"

namespace {
// Builds the record that the encode and decode tests start from. The caller passes at most 12
// SIDs, the size of the list, because the loop writes one list entry for each.
rib_chkpt_nhid_rec entry(uint8_t feature, uint8_t sids)
{
    rib_chkpt_nhid_rec r{};
    r.addr[0] = 0xfe;
    r.addr[15] = 1;
    r.ifh = 0x1234;
    r.tableid = 0xe0800000u;
    r.nhid = 0x10001;
    r.feature = feature;
    r.num_sids = sids;
    // Each SID is filled with its own position counted from 1, so the twelfth (index 11) is all
    // 12s and a shifted or swapped entry shows up in a compare.
    for (uint8_t i = 0; i < sids; i++)
        memset(r.sids[i], i + 1, RIB_CHKPT_SID_ENTRY_LEN);
    return r;
}
}  // namespace

TEST(RibChkptNhid, RecordsRoundTripInNetworkOrder)
{
    uint8_t buf[RIB_CHKPT_STAT_NHID_REC_LEN];
    uint32_t len = 0;
    rib_chkpt_nhid_rec plain = entry(1, 0), out{};
    ASSERT_EQ(rib_chkpt_nhid_encode(&plain, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(len, RIB_CHKPT_NHID_REC_LEN);
    // 0x10001 in network order is 00 01 00 01; in little-endian order it would be 01 00 01 00, so
    // these four bytes tell the two apart.
    EXPECT_EQ(buf[24], 0x00);
    EXPECT_EQ(buf[25], 0x01);
    EXPECT_EQ(buf[26], 0x00);
    EXPECT_EQ(buf[27], 0x01);
    ASSERT_EQ(rib_chkpt_nhid_decode(1, buf, len, &out), 0u);
    EXPECT_EQ(out.nhid, 0x10001u);
    EXPECT_EQ(out.tableid, 0xe0800000u);
    // The argument is the record's feature: 1 belongs to table 1 and 3 to table 2, the pairs the
    // decodes in this test use.
    EXPECT_EQ(rib_chkpt_nhid_table_index(1), 1);
    EXPECT_EQ(rib_chkpt_nhid_table_index(3), 2);

    // 12 SIDs fill the list; 0 leave it zero.
    for (uint8_t n : {(uint8_t)12, (uint8_t)0}) {
        rib_chkpt_nhid_rec stat = entry(3, n);
        ASSERT_EQ(rib_chkpt_nhid_encode(&stat, buf, sizeof buf, &len), 0u);
        EXPECT_EQ(len, RIB_CHKPT_STAT_NHID_REC_LEN);
        EXPECT_EQ(buf[328], n);
        // The last SID starts at 40 + 11 * 24 = 304 and ends at 328, where the count byte sits.
        // The pass with 0 SIDs reuses the buffer still holding the 12-SID record, so the encoder
        // has to write zeros over the unused entries.
        EXPECT_EQ(buf[40 + 11 * 24], n == 12 ? 12 : 0);
        ASSERT_EQ(rib_chkpt_nhid_decode(2, buf, len, &out), 0u);
        EXPECT_EQ(out.num_sids, n);
        // The whole list is compared, not just the first n entries: out still holds the 12 SIDs of
        // the pass before when the record with none is decoded.
        EXPECT_EQ(memcmp(out.sids, stat.sids, sizeof out.sids), 0);
    }
}

TEST(RibChkptNhid, RecordsThatDoNotFitTheirTableAreRefused)
{
    uint8_t stat_rec[RIB_CHKPT_STAT_NHID_REC_LEN], plain_rec[RIB_CHKPT_STAT_NHID_REC_LEN];
    uint32_t len = 0;
    rib_chkpt_nhid_rec s = entry(3, 2), p = entry(1, 0), out{};
    ASSERT_EQ(rib_chkpt_nhid_encode(&s, stat_rec, sizeof stat_rec, &len), 0u);
    ASSERT_EQ(rib_chkpt_nhid_encode(&p, plain_rec, sizeof plain_rec, &len), 0u);
    // The bad counts go into copies, since stat_rec itself has to keep its valid count of 2 for
    // the other cases.
    std::vector<uint8_t> too_many(stat_rec, stat_rec + sizeof stat_rec);
    too_many[328] = 13;
    std::vector<uint8_t> all_ones(stat_rec, stat_rec + sizeof stat_rec);
    all_ones[328] = 0xff;
    // Each case differs from an accepted record in a single respect where it can. The stat record
    // cut to 40 bytes has the right length for table 1, which leaves its content to refuse it.
    struct {
        const char *what;
        int table;
        const uint8_t *data;
        uint32_t len;
    } const cases[] = {
        {"a 40-byte record for table 2", 2, plain_rec, 40},
        {"a 336-byte record for table 1", 1, stat_rec, 336},
        {"a stat record in table 1", 1, stat_rec, 40},
        {"13 SIDs", 2, too_many.data(), 336},
        {"255 SIDs", 2, all_ones.data(), 336},
        {"table 3", 3, plain_rec, 40},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rib_chkpt_nhid_decode(c.table, c.data, c.len, &out), 22u) << c.what;
    // The count is raised afterwards because entry(3, 13) would itself write past the end of the
    // SID list.
    rib_chkpt_nhid_rec big = entry(3, 12);
    big.num_sids = 13;
    EXPECT_EQ(rib_chkpt_nhid_encode(&big, stat_rec, sizeof stat_rec, &len), 22u);
}

namespace {
using namespace rib_test;

// Runs on a standby with a table, one protocol and the database of unresolved NHIDs. The role and
// that database are not part of the fixture object, so what SetUp changes there has to be undone
// for the next test.
class RibChkptMap : public RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        rib_server_set_ha_role(ROLE_STANDBY);
        ASSERT_EQ(rib_nhid_unres_db_init(unres_), 0u);
        rib_protoid_td pid = rib_proto_create(&db_->protos, "static", "", kTable);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, pid, &proto_), 0u);
    }
    void after_release() override
    {
        rib_nhid_unres_db_free(unres_);
        rib_server_set_ha_role(ROLE_NOT_KNOWN);
    }
    // Adds or deletes a one-path route through gw on interface kIfh and returns the route call's
    // own result; err and the delete's count are dropped.
    int route(const pfx &x, const uint8_t *gw, bool del = false)
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        zumet err = 0;
        int r;
        if (del) {
            uint32_t n;
            r = rib_server_route_delete(db_, proto_, 1, &a, nullptr, &n, &err);
        } else {
            a.route.present = true;
            a.route.distance = 1;
            memcpy(a.path.path.nh, gw, 16);
            a.path.path.ifh = kIfh;
            rib_client_proto_t cp{};
            cp.reg_flags = 0x100;
            r = rib_server_route_add(db_, proto_, 1, &cp, &a, nullptr, nullptr, nullptr, &err);
        }
        // Path lists the change left on the delete list are freed here, so the next step does not
        // start with leftovers.
        rib_pathlist_shared_db_sweep_del_list(db_);
        return r;
    }
    // The NHID entry of the route's first path, or null.
    void *nhid_of(const pfx &x)
    {
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, x.b, x.len);
        // Null also means a missing route or an empty path list, so a test that wants to prove a
        // path has no NHID must first check that the path exists.
        if (!h || !h->routes || !h->routes->pl || !h->routes->pl->count)
            return nullptr;
        return rib_path_inst_nhid_handle_get(&h->routes->pl->paths[0].inst);
    }
    bool recorded(const pfx &x) { return rib_nhid_unres_entry_find(unres_, x.b, x.len, 0, kTable, RIB_NHID_UNRES_ROUTE); }
    // Gives up the fixture's hold on the table for the duration of the mapping and takes it back
    // afterwards. db_ is null in between.
    zumet map()
    {
        rib_db_release(db_, "test");
        db_ = nullptr;
        zumet rc = rib_chkpt_map_nhid_to_prev_routes_or_nhs();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
        return rc;
    }
    static constexpr uint32_t kIfh = 0x30;
    rib_nhid_unres_db_t *unres_ = rib_nhid_unres_db_get();
    rib_proto_t *proto_ = nullptr;
};

// A route that found no NHID on the standby (its path marked, the route
// recorded, as a path attach leaves them when the entry cannot be had)
// takes the entry recovered since; its record goes, and so do records of
// a prefix that no longer exists and of a next hop nobody tracks.
TEST_F(RibChkptMap, WaitingRoutesTakeRecoveredNhidsAndStaleRecordsGo)
{
    const uint8_t gw[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const pfx r1 = v6("2001:db8:1::", 64), r2 = v6("2001:db8:2::", 64), gone = v6("2001:db8:9::", 64);
    ASSERT_EQ(route(r1, gw), 2);
    ASSERT_EQ(route(r2, gw), 2);
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, r1.b, r1.len);
    ASSERT_TRUE(h && h->routes && h->routes->pl && h->routes->pl->count == 1);
    // The list is edited between this clone and the save below. inst is taken only after the
    // clone, so that it points into the list being edited.
    ASSERT_EQ(rib_server_pathlist_clone_to_mutable(db_, h->routes, 7, "test"), 0);
    rib_path_instance_t *inst = &h->routes->pl->paths[0].inst;
    rib_path_inst_nhid_detach(db_, inst, h, 1);
    rib_path_mutable_from_inst(inst)->pub_flags |= RIB_PATH_PUB_NHID_UNRESOLVED;
    rib_server_pathlist_save_mutable_to_share_db(db_, h->routes, "test");
    rib_pathlist_shared_db_sweep_del_list(db_);
    ASSERT_EQ(nhid_of(r1), nullptr);
    // gone was never added as a route, so its record names a prefix the table does not have, while
    // r2 is recorded although its path was never detached.
    for (const pfx *x : {&r1, &r2, &gone})
        ASSERT_NE(rib_nhid_unres_entry_find_and_add(unres_, x->b, x->len, 0, kTable, RIB_NHID_UNRES_ROUTE), nullptr);
    ASSERT_NE(rib_nhid_unres_entry_find_and_add(unres_, gw, 128, 4, kTable, RIB_NHID_UNRES_NH), nullptr);

    // Same interface and gateway as both routes' paths, which is what ties the recovered entry to
    // them.
    rib_server_nhid_entry_t *e = rib_nhid_lookup_and_recover(db_, kIfh, gw, 0x30009, 0, 44, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(map(), 0u);
    // Nothing touched r1 between the null check above and the mapping except the recovery, so the
    // mapping is what attached the entry.
    EXPECT_EQ(nhid_of(r1), e);
    EXPECT_EQ(e->nhid, 0x30009u);
    EXPECT_EQ(nhid_of(r2), e) << "both routes over the one entry";
    EXPECT_EQ(rib_nhid_unres_db_count(unres_), 0u);

    // The routes go before the NHIDs are freed, so that no path still refers to an entry.
    EXPECT_GE(route(r1, gw, true), 0);
    EXPECT_GE(route(r2, gw, true), 0);
    rib_nhid_free_all(db_);
}
}  // namespace

// The NHID go-active takes the checkpoint service active with it, which
// needs the service started.
TEST_F(RibChkptMap, GoActiveTakesTheCheckpointServiceActive)
{
    EXPECT_EQ(rib_chkpt_goactive(), CHKPT_ERR_NOT_INIT);
    rib_server_info info{};
    info.afi = 2;
    ASSERT_EQ(rib_chkpt_init(&info), 0u);
    // Starting the service does not make it active; that is left to the go-active below.
    EXPECT_EQ(chkpt_is_active(), 0);
    rib_db_release(db_, "test");
    db_ = nullptr;
    rib_server_set_ha_role(ROLE_ACTIVE);
    rib_nhid_go_active();
    EXPECT_EQ(chkpt_is_active(), 1);
    EXPECT_TRUE(rib_chkpt_all_tables_done());  // registered, found empty
    rib_nhid_chkpt_set(nullptr, nullptr, nullptr);
    chkpt_shutdown();
    // Takes the table back so that teardown finds it held, as it does after the other test.
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}

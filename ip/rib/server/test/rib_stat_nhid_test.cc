// Statistics NHIDs: entries keyed further by the path's SID list, shared by
// the accounted paths over one adjacency and list, taken and given back as
// accounting changes, recovered from checkpoint, and kept from forwarding
// clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rib_client.h"
#include "rib_server_acct.h"
#include "rib_db.h"
#include "rib_path_inst.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_redist_nhid.h"
#include "rib_role.h"
#include "rib_route_ops.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"
#include "rib_test_db.h"
#include "rib_vpn_attr.h"

namespace {
using namespace rib_test;

class RibStatNhid : public RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        ASSERT_EQ(rib_nhid_hist_init(), 0u);
        rib_protoid_td pid = rib_proto_create(&db_->protos, "static", "", kTable);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, pid, &proto_), 0u);
        rib_server_nh_db_get(db_, true);
        // Only the active makes entries; no checkpoint side is set here.
        rib_server_set_ha_role(ROLE_ACTIVE);
    }
    void TearDown() override
    {
        for (void *p : carriers_)
            free(p);
        rib_nhid_free_all(db_);
        RibDbTest::TearDown();
    }
    // A SID list of n carriers 2001:db8:ff::<base + i>/64.
    rib_srv6_sid_list_t sids(uint32_t n, uint8_t base)
    {
        rib_srv6_sid_list_t l{};
        l.num_carriers = (uint8_t)n;
        for (uint32_t i = 0; i < n && i < RIB_SRV6_MAX_CARRIERS; i++) {
            auto *c = static_cast<rib_vpn_attrib_t *>(calloc(1, sizeof(rib_vpn_attrib_t) + 32));
            carriers_.push_back(c);
            inet_pton(AF_INET6, "2001:db8:ff::", c->value);
            c->value[15] = (uint8_t)(base + i);
            c->value[RIB_SRV6_CARRIER_LEN_OFF] = 64;
            l.carriers[i] = c;
        }
        return l;
    }
    rib_stat_nhid_entry_t *get(const rib_srv6_sid_list_t *l, uint32_t ifh = 7)
    {
        return rib_stat_nhid_lookup_and_create(db_, ifh, addr_, l, 0);
    }
    rib_nhid_hist_rec_t newest()
    {
        std::vector<rib_nhid_hist_rec_t> v(RIB_NHID_HIST_SIZE);
        uint32_t n = rib_nhid_hist_read(v.data(), (uint32_t)v.size());
        return n ? v[n - 1] : rib_nhid_hist_rec_t{};
    }
    rib_proto_t *proto_ = nullptr;
    uint8_t addr_[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::vector<void *> carriers_;
};

// One entry per (interface, address, SID list): the same list shares it, a
// different list or interface makes another, no list is a key of its own;
// numbers come from the pool and differ from the ordinary entry's.
TEST_F(RibStatNhid, EntriesAreKeyedByTheirSidList)
{
    rib_srv6_sid_list_t a = sids(2, 1), a2 = sids(2, 1), b = sids(2, 5);
    rib_stat_nhid_entry_t *s1 = get(&a);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(get(&a2), s1);
    EXPECT_EQ(s1->nhid.refcount, 2);
    struct {
        const char *what;
        rib_stat_nhid_entry_t *other;
    } cases[] = {
        {"another SID list", get(&b)},
        {"no SID list", get(nullptr)},
        {"another interface", get(&a, 8)},
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.other, nullptr) << c.what;
        EXPECT_NE(c.other, s1) << c.what;
        EXPECT_NE(c.other->nhid.nhid, s1->nhid.nhid) << c.what;
        EXPECT_GE(c.other->nhid.nhid, RIB_NHID_MIN) << c.what;
        EXPECT_TRUE(rib_nhid_entry_is_stat(&c.other->nhid)) << c.what;
    }
    rib_server_nhid_entry_t *plain = rib_nhid_lookup_and_create_type(db_, 7, addr_, 0, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(rib_nhid_entry_is_stat(plain));
    EXPECT_NE(plain->nhid, s1->nhid.nhid);
    EXPECT_EQ(rib_stat_nhid_lookup(db_, 7, addr_, &a), s1);
    EXPECT_EQ(s1->num_sids, 2u);
    EXPECT_EQ(s1->sids[1].sid[15], 2u);
    EXPECT_EQ(s1->sids[1].word[0], 64u);
    // The history names the first carrier and the count.
    rib_stat_nhid_lookup_and_create(db_, 9, addr_, &b, 13);
    rib_nhid_hist_rec_t r = newest();
    EXPECT_EQ(r.feature_type, RIB_NHID_FEATURE_STAT);
    EXPECT_EQ(r.num_srv6_carriers, 2u);
    EXPECT_EQ(r.first_srv6_carrier[15], 5u);
    EXPECT_EQ(r.operation, 13u);
}

// A list longer than twelve SIDs is keyed by its first twelve.
TEST_F(RibStatNhid, LongSidListIsKeyedByItsFirstTwelve)
{
    rib_srv6_sid_list_t l12 = sids(12, 1), l13 = sids(12, 1);
    l13.num_carriers = 13;
    rib_stat_nhid_entry_t *s = get(&l12);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(get(&l13), s);
    EXPECT_EQ(s->num_sids, 12u);
}

// Recovery takes the recorded number without a reference; a number out of
// range is refused; a second record resynchronises the entry.
TEST_F(RibStatNhid, RecoveryTakesTheRecordedNumber)
{
    rib_stat_nhid_sid_t p[2] = {};
    inet_pton(AF_INET6, "2001:db8:ff::1", p[0].sid);
    p[0].word[0] = 64;
    inet_pton(AF_INET6, "2001:db8:ff::2", p[1].sid);
    p[1].word[0] = 64;
    EXPECT_EQ(rib_stat_nhid_lookup_and_recover(db_, 7, addr_, 2, p, 0x40000, 1, 7), nullptr);
    EXPECT_EQ(rib_stat_nhid_lookup_and_recover(db_, 7, addr_, 2, p, 0x20000, 1, 7), nullptr);
    rib_stat_nhid_entry_t *s = rib_stat_nhid_lookup_and_recover(db_, 7, addr_, 2, p, 0x23456, 9, 7);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nhid.nhid, 0x23456u);
    EXPECT_EQ(s->nhid.refcount, 0);
    EXPECT_EQ(s->nhid.chkpt_obj_id, 9u);
    EXPECT_EQ(rib_nhid_id_to_entry(0x23456), &s->nhid);
    // The same SIDs from a path's list find it.
    rib_srv6_sid_list_t l = sids(2, 1);
    EXPECT_EQ(rib_stat_nhid_lookup(db_, 7, addr_, &l), s);
    EXPECT_EQ(rib_stat_nhid_lookup_and_recover(db_, 7, addr_, 2, p, 0x23457, 10, 7), s);
    EXPECT_EQ(s->nhid.nhid, 0x23457u);
    EXPECT_EQ(rib_nhid_id_to_entry(0x23456), nullptr);
}

// A record keeps each SID's whole word, more than its length: the entry it
// recovers is the one a path with that list finds, and a live entry of
// that list is resynchronised, not doubled.
TEST_F(RibStatNhid, RecoveryKeysTheWholeWordOfEachSid)
{
    rib_srv6_sid_list_t l = sids(2, 1);
    for (uint32_t i = 0; i < 2; i++)
        l.carriers[i]->value[RIB_SRV6_CARRIER_LEN_OFF + 1] = (uint8_t)(0x30 + i);
    rib_stat_nhid_sid_t rec[2] = {};
    for (uint32_t i = 0; i < 2; i++) {
        memcpy(rec[i].sid, l.carriers[i]->value, 16);
        memcpy(rec[i].word, l.carriers[i]->value + 16, 8);
    }
    rib_stat_nhid_entry_t *s = rib_stat_nhid_lookup_and_recover(db_, 7, addr_, 2, rec, 0x23458, 12, 7);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rib_stat_nhid_lookup(db_, 7, addr_, &l), s);
    EXPECT_EQ(rib_stat_nhid_lookup_sids(db_, 7, addr_, 2, rec), s);
    EXPECT_EQ(get(&l), s) << "the path takes the recovered entry";
    EXPECT_EQ(rib_stat_nhid_lookup_and_recover(db_, 7, addr_, 2, rec, 0x23459, 13, 7), s);
    EXPECT_EQ(rib_stat_nhid_lookup_sids(db_, 7, addr_, 13, rec), nullptr) << "more than twelve";
}

int g_saved = 0;
zumet count_save(rib_server_nhid_entry_t *e)
{
    e->chkpt_obj_id = (uint32_t)++g_saved;
    return 0;
}

// On the active a new statistics entry gets its checkpoint record, as an
// ordinary one does, and keeps it when taken again.
TEST_F(RibStatNhid, NewEntriesAreCheckpointedOnTheActive)
{
    rib_nhid_chkpt_set(count_save, nullptr, nullptr);
    rib_server_set_ha_role(ROLE_ACTIVE);
    g_saved = 0;
    rib_srv6_sid_list_t l = sids(1, 1);
    rib_stat_nhid_entry_t *s = get(&l);
    rib_stat_nhid_entry_t *again = get(&l);
    rib_server_set_ha_role(ROLE_STANDBY);  // no record is deleted at the end
    rib_nhid_chkpt_set(nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(again, s);
    EXPECT_EQ(g_saved, 1);
    EXPECT_EQ(s->nhid.chkpt_obj_id, 1u);
}

// An accounting change gives each path of the route its statistics entry,
// then takes it back (the entry left pending); paths that already are as
// A path the producer gave a SID list among its attributes (no attribute
// chain) keys its statistics entry by that list: each SID with the word
// after it, the first twelve of a longer list; its detach finds the entry.
TEST_F(RibStatNhid, PathsGivenSidListKeysItsEntry)
{
    struct {
        uint8_t given, kept;
    } cases[] = {{3, 3}, {12, 12}, {14, 12}};
    for (const auto &c : cases) {
        SCOPED_TRACE((int)c.given);
        std::vector<uint8_t> set(4 + 16 + 32 * c.given, 0);
        set[0] = 4;
        const uint16_t len = (uint16_t)(set.size() - 4);
        memcpy(&set[2], &len, 2);
        set[4] = c.given;
        for (uint8_t i = 0; i < c.given; i++) {
            uint8_t *r = &set[4 + 16 + 32 * i];
            inet_pton(AF_INET6, "fcbb:bb00::", r + 8);
            r[13] = (uint8_t)(0x10 + i);
            r[24] = 48;
            r[25] = 32;
        }
        rib_path_t p{};
        rib_path_mutable_create(db_, &p);
        rib_path_inst_address_afi_set(&p.inst, 2, addr_);
        rib_path_inst_ifhandle_set(&p.inst, 7);
        p.attr = set.data();
        p.attr_len = (uint16_t)set.size();
        rib_path_inst_stat_nhid_attach(db_, &p.inst, nullptr, 0);
        rib_stat_nhid_entry_t *s = rib_path_inst_stat_nhid_get(db_, &p.inst);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->num_sids, c.kept);
        for (uint8_t i = 0; i < c.kept; i++) {
            EXPECT_EQ(s->sids[i].sid[0], 0xfc);
            EXPECT_EQ(s->sids[i].sid[5], 0x10 + i);
            EXPECT_EQ(s->sids[i].word[0], 48);
            EXPECT_EQ(s->sids[i].word[1], 32);
        }
        EXPECT_EQ(s->nhid.refcount, 1);
        rib_path_inst_stat_nhid_detach(db_, &p.inst, nullptr, 1);
        EXPECT_EQ(s->nhid.refcount, 0);
        p.attr = nullptr;
        p.attr_len = 0;
        rib_path_mutable_free(db_, &p);
    }
}

// asked are counted unchanged; a path's plain detach gives it back too.
TEST_F(RibStatNhid, AccountingChangeAttachesAndDetaches)
{
    pfx x = v6("2001:db8:5::", 64);
    for (const char *nh : {"fe80::1", "fe80::2"}) {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = 1;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.ifh = 7;
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        zumet err = 0;
        ASSERT_GE(rib_server_route_add(db_, proto_, 1, &cp, &a, nullptr, nullptr, nullptr, &err), 1);
    }
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, x.b, x.len);
    ASSERT_TRUE(h && h->routes && h->routes->pl && h->routes->pl->count == 2);
    auto flagged = [&] {
        uint32_t n = 0;
        for (uint16_t i = 0; i < h->routes->pl->count; i++)
            n += rib_path_inst_test_priv_flags(&h->routes->pl->paths[i].inst, RIB_PATH_PRIV_STAT_NHID);
        return n;
    };
    uint32_t same = 0;
    ASSERT_EQ(rib_route_proto_stat_nhid_update(db_, h->routes, true, &same), 0u);
    EXPECT_EQ(flagged(), 2u);
    EXPECT_EQ(same, 0u);
    uint8_t nh2[16];
    inet_pton(AF_INET6, "fe80::2", nh2);
    rib_stat_nhid_entry_t *s = rib_stat_nhid_lookup(db_, 7, nh2, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nhid.refcount, 1);
    ASSERT_EQ(rib_route_proto_stat_nhid_update(db_, h->routes, true, &same), 0u);
    EXPECT_EQ(same, 2u);
    ASSERT_EQ(rib_route_proto_stat_nhid_update(db_, h->routes, false, &same), 0u);
    EXPECT_EQ(flagged(), 0u);
    EXPECT_EQ(s->nhid.refcount, 0);
    EXPECT_NE(s->nhid.pending_time, 0u);
    // Attached again, the plain detach of a path gives its entry back.
    ASSERT_EQ(rib_route_proto_stat_nhid_update(db_, h->routes, true, &same), 0u);
    EXPECT_EQ(s->nhid.refcount, 1);
    rib_server_pathlist_clone_to_mutable(db_, h->routes, 6, "test");
    rib_path_inst_nhid_detach(db_, &h->routes->pl->paths[1].inst, h, 1);
    EXPECT_FALSE(rib_path_inst_test_priv_flags(&h->routes->pl->paths[1].inst, RIB_PATH_PRIV_STAT_NHID));
    rib_server_pathlist_save_mutable_to_share_db(db_, h->routes, "test");
    EXPECT_EQ(s->nhid.refcount, 0);
}

// While accounting is on, a path added to an accounted route takes its
// statistics entry at once, and gives it back when it goes; a route that is
// not accounted, or any route with accounting off, takes none.
TEST_F(RibStatNhid, PathAddedWhileAccountingIsOnTakesItsEntry)
{
    struct {
        const char *what;
        pfx x;
        bool acct_on;
        bool takes;
    } rows[] = {
        {"accounted route", v6("::", 0), true, true},
        {"route not accounted", v6("2001:db8:6::", 64), true, false},
        {"accounting off", v6("::", 0), false, false},
    };
    uint8_t nh[16];
    inet_pton(AF_INET6, "fe80::9", nh);
    for (const auto &r : rows) {
        rib_acct_reset();
        if (r.acct_on) {
            // The change walks the default table: not held meanwhile.
            rib_db_release(db_, "test");
            rib_acct_cfg_t on{2, 1, 1, "p"};
            rib_acct_cfg_update(4, 1, on);
            ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
        }
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, r.x.b, r.x.len);
        a.route.present = true;
        a.route.distance = 1;
        memcpy(a.path.path.nh, nh, 16);
        a.path.path.ifh = 7;
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        zumet err = 0;
        ASSERT_GE(rib_server_route_add(db_, proto_, 1, &cp, &a, nullptr, nullptr, nullptr, &err), 1) << r.what;
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, r.x.b, r.x.len);
        ASSERT_TRUE(h && h->routes && h->routes->pl && h->routes->pl->count == 1) << r.what;
        rib_stat_nhid_entry_t *s = rib_stat_nhid_lookup(db_, 7, nh, nullptr);
        EXPECT_EQ(rib_path_inst_test_priv_flags(&h->routes->pl->paths[0].inst, RIB_PATH_PRIV_STAT_NHID), r.takes)
            << r.what;
        EXPECT_EQ(s && s->nhid.refcount == 1, r.takes) << r.what;
        rib_server_route_mod_args d;
        rib_server_route_mod_args_init(&d, r.x.b, r.x.len);
        uint32_t n = 0;
        ASSERT_GE(rib_server_route_delete(db_, proto_, 1, &d, nullptr, &n, &err), 0) << r.what;
        if (s) {
            EXPECT_EQ(s->nhid.refcount, 0) << r.what;
        }
    }
    rib_acct_reset();
}

// The table walk passes statistics entries over: forwarding clients never
// see them.
TEST_F(RibStatNhid, WalkPassesStatisticsEntriesOver)
{
    rib_stat_nhid_entry_t *s = get(nullptr);
    ASSERT_NE(s, nullptr);
    s->nhid.feid = 77;
    rib_client_t c{};
    c.proc_name = const_cast<char *>("fib");
    c.version = 2;
    std::vector<uint8_t> buf(4096);
    uint8_t *pos = buf.data();
    int64_t left = (int64_t)buf.size();
    EXPECT_EQ(rib_server_redist_nhid_step(&c, db_, kTable, RIB_PRIORITY_NHID_ADD, &s->nhid.link, &pos, &left), 0);
    EXPECT_EQ(pos, buf.data());
}
}  // namespace

// A FIB walk pass's key lists taken once its table is released: the ids
// written into the pass's buffer, and what the producers do to the table
// in the meantime.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "fib_upd_msg_encode.h"
#include "plat_root.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_local_label.h"
#include "rib_path.h"
#include "rib_path_inst.h"
#include "rib_proto.h"
#include "rib_role.h"
#include "rib_route.h"
#include "rib_route_ops.h"
#include "rib_server_feid.h"
#include "rib_server_feid_defer.h"
#include "rib_server_nhid.h"
#include "rib_server_redist_fib.h"
#include "rib_stats.h"
#include "rib_test_db.h"
#include "rib_vpn_attr.h"
#include "tessa_test.h"

event_mgr_t *rib_test_timer_evm();

namespace {
using rib_test::kTable;

class RibFeidDefer : public ::testing::Test {
protected:
    void open(const char *facts = "")
    {
        rib_test_timer_evm();
        ASSERT_EQ(rib_stats_init(), 0u);
        plat_mkdirs((root_.path() + "/etc").c_str(), 0755);
        std::ofstream(root_.path() + "/etc/platform.conf") << "fib_encap_id_v2=1\n" << facts;
        plat_fact_reload();
        rib_server_set_ha_role(ROLE_ACTIVE);
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_vpn_attrib_db_create(), 0u);
        ASSERT_EQ(rib_server_create_db(kTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
        ASSERT_EQ(rib_feid_mgr_init(loop_.evm, nullptr, nullptr), 0u);
        ASSERT_TRUE(tessa_test::wait_for([] { return rib_feid_is_init_ready(); }));
        cp_ = rib_client_proto_t{};
        cp_.reg_flags = 0x100;
        proto_ = protocol("static", "");
        ASSERT_NE(proto_, nullptr);
    }
    void TearDown() override
    {
        if (!db_)
            return;
        rib_db_release(db_, "test");
        rib_client_gc();
        rib_client_collection_destroy();
        rib_feid_mgr_close_for_test();
        rib_db_collection_destroy();
        rib_vpn_attrib_db_delete();
        rib_server_set_ha_role(ROLE_NOT_KNOWN);
        plat_fact_reload();
        db_ = nullptr;
    }
    rib_proto_t *protocol(const char *name, const char *inst)
    {
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db_->protos, rib_proto_create(&db_->protos, name, inst, kTable), &p), 0u);
        return p;
    }
    // The route of 2001:db8:1::/64 over nh, through the database.
    void add_route(const char *nh)
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, pfx_, 64);
        a.route.present = true;
        a.route.distance = 5;
        a.route.ext_flags = 0x80;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.ifh = 0x40;
        zumet err = 0;
        EXPECT_GE(rib_server_route_add(db_, proto_, 1, &cp_, &a, nullptr, nullptr, nullptr, &err), 0);
    }
    void del_route()
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, pfx_, 64);
        zumet err = 0;
        uint32_t n = 0;
        rib_server_route_delete(db_, proto_, 1, &a, nullptr, &n, &err);
    }
    void set_label(uint32_t value)
    {
        rib_client_t client{};
        client.client_id = 1;
        rib_local_label_args la{};
        la.label = value;
        rib_server_route_history hist{};
        zumet err = 0;
        rib_server_route_local_label_update(db_, proto_, &client, &cp_, pfx_, 64, &la, false, 0, nullptr, 0, nullptr,
                                            &err, &hist);
    }
    rib_route_head_t *head() { return rib_server_db_lookup_exact_head(db_, pfx_, 64); }
    // The head packed into a buffer of its own: in place, or with its list
    // left waiting (the pass then still open: run() ends it).
    std::vector<uint8_t> pack(rib_route_head_t *h, bool defer)
    {
        mem_.assign(8192, 0);
        buf_ = fib_upd_msg_encode_buffer_init(mem_.data(), mem_.size(), 2);
        if (defer)
            rib_feid_defer_begin(db_, buf_);
        uint16_t entries = 0;
        rib_server_redist_pack_fib_pass(true);
        EXPECT_EQ(rib_server_redist_pack_fib_route(buf_, nullptr, h, nullptr, nullptr, 0, db_, &entries, false, true), 1);
        rib_server_redist_pack_fib_pass(false);
        if (defer)
            return {};
        return bake();
    }
    // The deferred pass ends: the lists are taken (and any owed head put
    // right, as the walk does under the table again).
    std::vector<uint8_t> run()
    {
        if (rib_feid_defer_run())
            rib_feid_defer_correct(db_);
        return bake();
    }
    std::vector<uint8_t> bake()
    {
        std::vector<uint8_t> out(mem_.begin(), mem_.begin() + (long)fib_upd_msg_encode_buffer_bake_for_fundle(buf_));
        fib_upd_msg_encode_buffer_free(buf_);
        buf_ = nullptr;
        return out;
    }
    uint32_t held() { return fib_encap_id_mpls_count(rib_feid_handle_get()); }

    tessa_test::TempRoot root_;
    rib_test::EventLoop loop_;
    rib_db_t *db_ = nullptr;
    rib_proto_t *proto_ = nullptr;
    rib_client_proto_t cp_{};
    uint8_t pfx_[16] = {0x20, 0x01, 0x0d, 0xb8, 0x00, 0x01};
    std::vector<uint8_t> mem_;
    fib_upd_buf_t *buf_ = nullptr;
};

// The first route of a decoded buffer.
fib_upd_route_t decoded(const std::vector<uint8_t> &mem)
{
    fib_upd_route_t r{};
    plat_cursor c;
    cursor_init(&c, mem.data(), mem.size());
    fib_upd_head_t uh;
    fib_upd_rec_t rec;
    EXPECT_EQ(fib_upd_msg_decode_head(&c, &uh), 0);
    for (uint32_t k = 0; k < uh.count && fib_upd_msg_decode_next(&c, &rec) == 0; k++)
        if (rec.type == FIB_UPD_REC_ROUTE) {
            EXPECT_EQ(fib_upd_msg_decode_route(&rec, &r), 0);
            break;
        }
    return r;
}

// While the head's list waits, the producer deletes the route or changes
// it: the delete waits for the list and gives it back, a change is sent
// in the next pass; either way the service holds nothing once the route
// is gone, and the ids sent are those the service gave.
TEST_F(RibFeidDefer, TableChangesWhileTheListWaitsLeaveNoIdBehind)
{
    enum change { Delete, Relabel, NextHop };
    struct {
        const char *what;
        change op;
    } rows[] = {{"route deleted", Delete}, {"label changed", Relabel}, {"next hop changed", NextHop}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        open();
        add_route("fe80::1");
        set_label(24001);
        rib_route_head_t *h = head();
        ASSERT_NE(h, nullptr);
        pack(h, true);
        EXPECT_EQ(held(), 0u) << "the list waits for the table's release";
        EXPECT_TRUE(h->flags & RIB_HEAD_FLAG_FEID) << "the head reads as holding its list";
        // The producer's change, with the table as the walk left it.
        std::atomic<bool> done{false};
        std::thread producer([&] {
            if (row.op == Delete)
                del_route();
            else if (row.op == Relabel)
                set_label(24002);
            else
                add_route("fe80::2");
            done = true;
        });
        // A call to the service waits for the list: the walk goes on once
        // the producer is done or waiting.
        EXPECT_TRUE(tessa_test::wait_for([&] { return done || rib_feid_defer_waiting() > 0; }));
        const fib_upd_route_t sent = decoded(run());
        producer.join();
        if (row.op != Delete) {
            // The list taken matches what was sent, until the change is.
            fib_encap_id_path_key_t pk;
            fib_encap_id_t id = FIB_ENCAP_ID_NONE;
            ASSERT_EQ(rib_feid_key_create_taken(db_, h, nullptr, &pk, h->routes->feid_taken, false), 0u);
            if (fib_encap_id_mpls_lookup(rib_feid_handle_get(), &pk, 1, &id) == 0)
                EXPECT_EQ((int64_t)id, sent.prefix_encap_id);
            EXPECT_TRUE(rib_feid_is_valid((fib_encap_id_t)sent.prefix_encap_id));
            EXPECT_TRUE(rib_feid_is_valid((fib_encap_id_t)sent.pl_encap_id));
            pack(h, false);
            ASSERT_TRUE(h->routes && h->routes->pl);
            EXPECT_EQ(held(), h->routes->pl->count + 2u) << "the route's list as it is now";
            del_route();
        }
        EXPECT_EQ(held(), 0u);
        rib_route_head_t *gone = head();
        EXPECT_TRUE(!gone || !(gone->flags & RIB_HEAD_FLAG_FEID));
        TearDown();
    }
}

// A list that comes back holding nothing (no key type programmed) leaves
// the head without its flag once the walk is under the table again, and
// forwarding got what a list taken in place gives.
TEST_F(RibFeidDefer, ListComingBackInvalidLeavesTheHeadUnflagged)
{
    open("fib_encap_id_noprog_types=1,2,3,4\n");
    add_route("fe80::1");
    rib_route_head_t *h = head();
    ASSERT_NE(h, nullptr);
    const fib_upd_route_t in_place = decoded(pack(h, false));
    EXPECT_FALSE(h->flags & RIB_HEAD_FLAG_FEID);
    pack(h, true);
    EXPECT_TRUE(h->flags & RIB_HEAD_FLAG_FEID);
    const fib_upd_route_t late = decoded(run());
    EXPECT_FALSE(h->flags & RIB_HEAD_FLAG_FEID);
    EXPECT_EQ(late.prefix_encap_id, in_place.prefix_encap_id);
    EXPECT_EQ(late.pl_encap_id, in_place.pl_encap_id);
    ASSERT_EQ(late.npaths, in_place.npaths);
    for (uint16_t i = 0; i < late.npaths; i++)
        EXPECT_EQ(late.paths[i].encap_id, in_place.paths[i].encap_id);
    EXPECT_EQ(held(), 0u);
}
// Heads packed in turn into one buffer with their lists waiting (a head
// packed again in the pass reads as holding its list, and the walk's own
// call to the service takes the waiting ones first) get the records they
// get with their lists taken in place: every id in its place, whatever
// labels and paths come before it.
TEST_F(RibFeidDefer, ListsTakenLateGiveTheRecordsTakenInPlace)
{
    open();
    rib_server_nhid_entry_t nhids[3]{};
    auto list = [&](uint16_t n, uint8_t nh_byte) {
        rib_pathlist_t *pl = rib_pathlist_alloc(n);
        pl->count = n;
        for (uint16_t i = 0; i < n; i++) {
            rib_path_t *p = &pl->paths[i];
            rib_path_mutable_create(db_, p);
            uint8_t nh[16];
            inet_pton(AF_INET6, "fe80::1", nh);
            nh[15] = (uint8_t)(nh_byte + i);
            rib_path_inst_address_afi_set(&p->inst, 2, nh);
            rib_path_inst_ifhandle_set(&p->inst, 0x40u + i);
            nhids[i % 3].nhid = 0x20000u + i;
            p->nhid_handle = &nhids[i % 3];
        }
        return pl;
    };
    // Paths with two VPN labels before the others: their ids lie further on.
    auto labelled = [&](rib_path_t *p) {
        uint8_t v[64] = {};
        ASSERT_LE(rib_vpn_attrib_value_size(rib_attrib_vpnpath_info), sizeof v);
        uint32_t binding = 0x100001, n = 2, l0 = 24001, l1 = 24002;
        memcpy(v + 4, &binding, 4);
        memcpy(v + 8, &n, 4);
        memcpy(v + 12, &l0, 4);
        memcpy(v + 16, &l1, 4);
        ASSERT_EQ(rib_add_vpn_attrib(&p->inst.attr_chain, rib_attrib_vpnpath_info, v), 1);
    };
    rib_pathlist_t *three = list(3, 0x10), *one = list(1, 0x20), *two = list(2, 0x30);
    labelled(&three->paths[0]);
    labelled(&two->paths[1]);
    rib_route_head_t heads[4]{};
    rib_route_proto_t routes[4]{};
    const char *prefixes[] = {"2001:db8::a", "2001:db8::b", "2001:db8::c", "2001:db8::d"};
    rib_pathlist_t *lists[] = {three, one, three, two};
    for (int i = 0; i < 4; i++) {
        inet_pton(AF_INET6, prefixes[i], heads[i].prefix);
        heads[i].prefix_length = 128;
        heads[i].version = 7u + (uint64_t)i;
        heads[i].routes = &routes[i];
        routes[i].head = &heads[i];
        routes[i].pl = lists[i];
    }
    // The record bodies of a baked buffer.
    auto bodies = [](const std::vector<uint8_t> &mem) {
        std::vector<std::vector<uint8_t>> out;
        plat_cursor c;
        cursor_init(&c, mem.data(), mem.size());
        fib_upd_head_t uh;
        fib_upd_rec_t rec;
        if (fib_upd_msg_decode_head(&c, &uh) == 0)
            for (uint32_t k = 0; k < uh.count && fib_upd_msg_decode_next(&c, &rec) == 0; k++)
                if (rec.type == FIB_UPD_REC_ROUTE)
                    out.emplace_back(rec.body, rec.body + rec.len);
        return out;
    };
    std::vector<uint8_t> alone[4];
    for (int i = 0; i < 4; i++) {
        alone[i] = bodies(pack(&heads[i], false)).at(0);
        EXPECT_TRUE(heads[i].flags & RIB_HEAD_FLAG_FEID);
    }
    const uint32_t lists_held = held();
    // The service keeps the lists, so taken again they give the same ids;
    // the heads read as holding none, so their lists wait.
    for (rib_route_head_t &h : heads)
        h.flags &= (uint16_t)~RIB_HEAD_FLAG_FEID;
    const int order[] = {0, 2, 3, 1, 2, 0};
    mem_.assign(16384, 0);
    buf_ = fib_upd_msg_encode_buffer_init(mem_.data(), mem_.size(), 2);
    rib_feid_defer_begin(db_, buf_);
    fib_upd_route_t *cache = nullptr;
    uint16_t entries = 0;
    rib_server_redist_pack_fib_pass(true);
    for (int i : order)
        EXPECT_EQ(rib_server_redist_pack_fib_route(buf_, &cache, &heads[i], nullptr, nullptr, 0, db_, &entries, false, true),
                  1);
    rib_server_redist_pack_fib_pass(false);
    const auto together = bodies(run());
    ASSERT_EQ(together.size(), std::size(order));
    for (size_t k = 0; k < together.size(); k++)
        EXPECT_EQ(together[k], alone[order[k]]) << prefixes[order[k]] << " at " << k;
    EXPECT_EQ(held(), lists_held);
    fib_upd_msg_encode_route_free(cache);
    for (rib_route_head_t &h : heads) {
        EXPECT_TRUE(h.flags & RIB_HEAD_FLAG_FEID);
        rib_feid_del_all_for_prefix(db_, &h);
    }
    EXPECT_EQ(held(), 0u);
    for (rib_pathlist_t *pl : {three, one, two}) {
        for (uint16_t i = 0; i < pl->count; i++)
            rib_path_mutable_free(db_, &pl->paths[i]);
        rib_pathlist_free(pl);
    }
}
}  // namespace

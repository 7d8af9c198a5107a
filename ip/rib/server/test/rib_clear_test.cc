// Clears through the client collection in the IPv4 server: the order's
// table is the server family's, a missing table is reported, and each
// client that lost routes is owed one notice.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "rib_adv.h"
#include "rib_clear.h"
#include "rib_client.h"
#include "rib_core_hooks.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_local_label.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_route_ops.h"
#include "rib_test_trace.h"
#include "welk_c.h"

event_mgr_t *rib_test_timer_evm();

namespace {
constexpr uint32_t kV4 = 0xE0000000u;

class RibClear : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(1);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        ASSERT_EQ(rib_server_create_db(kV4, 1, 1, 0, "default", "default", 0, 1, 1), 0u);
        rib_client_t *c = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id_, c, 0), 0u);
        rib_client_count_inc(c, 0);
        c->proc_name = strdup("bgp");
        c->node_name = strdup("node0");
        int fwd = 0;
        zumet err = 0;
        protoid_ = rib_protocol_register_int(kV4, "bgp", "1", 20, 0, 0, 0, c, &fwd, &err);
        rib_client_release(c, "test");
        ASSERT_NE(protoid_, RIB_PROTOID_NONE);
    }
    void TearDown() override
    {
        rib_client_collection_destroy();
        rib_db_collection_destroy();
        rib_db_set_afi(2);
    }
    // want: 2 for a new best route, 3 for one behind another protocol's.
    void add(const char *p, uint8_t len, uint32_t table = kV4, uint16_t protoid = RIB_PROTOID_NONE, int want = 2)
    {
        uint8_t a[16] = {}, nh[16] = {};
        inet_pton(AF_INET, p, a);
        inet_pton(AF_INET, "192.0.2.1", nh);
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(table, &db, 1, "test"), 0u);
        rib_proto_t *proto = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db->protos, protoid == RIB_PROTOID_NONE ? protoid_ : protoid, &proto), 0u);
        rib_server_route_mod_args args;
        rib_server_route_mod_args_init(&args, a, len);
        args.route.present = true;
        args.route.distance = 20;
        memcpy(args.path.path.nh, nh, 16);
        rib_server_route_history h{};
        zumet err = 0;
        EXPECT_EQ(rib_server_route_add(db, proto, id_, nullptr, &args, &h, nullptr, nullptr, &err), want);
        rib_db_release(db, "test");
    }
    // The table's prefix count once the cleared routes, which stay deleted
    // on their heads until then, and their heads are collected.
    uint32_t routes()
    {
        if (protoid_ != RIB_PROTOID_NONE)
            rib_server_gc_proto(kV4, protoid_);
        rib_server_gc_db(kV4);
        uint32_t limit = 0, count = 0;
        EXPECT_EQ(rib_server_db_get_status(kV4, &limit, &count), 0u);
        return count;
    }
    // Pending prefix notices and clear-table marks of the client.
    void owed(size_t *prefixes, uint32_t *table_marks, uint32_t *count)
    {
        rib_client_t *c;
        ASSERT_EQ(rib_client_lookup(id_, 0, &c, "test"), 0u);
        rib_client_proto_t *cp = rib_client_proto_find(c, kV4, protoid_);
        ASSERT_NE(cp, nullptr);
        *prefixes = cp->pending_clears.size();
        *table_marks = cp->clear_table_owed;
        *count = c->pending_clear_count;
        rib_client_release(c, "test");
    }
    rib_clear_order order(const char *prefix, uint8_t len, uint8_t af)
    {
        rib_clear_order o{};
        o.safi = 1;
        o.flags = RIB_CLEAR_FLAG_DEFAULT_VRF | RIB_CLEAR_FLAG_DEFAULT_TABLE;
        if (prefix) {
            o.prefix_af[0] = af;
            inet_pton(AF_INET, prefix, o.prefix);
            o.prefix_len = len;
        } else {
            o.flags |= RIB_CLEAR_FLAG_NO_PREFIX;
        }
        return o;
    }
    rib_client_id_t id_ = 0;
    uint16_t protoid_ = RIB_PROTOID_NONE;
};

TEST_F(RibClear, PrefixAndTableClearsOfTheServersFamily)
{
    add("10.1.0.0", 16);
    add("10.2.0.0", 16);
    add("10.3.0.0", 16);
    ASSERT_EQ(routes(), 3u);
    size_t prefixes;
    uint32_t marks, count;
    struct tc {
        const char *name;
        rib_clear_order o;
        zumet status;
        uint32_t routes;
        size_t prefixes;
        uint32_t marks, count;
        // Trace records written: the request, a cleared prefix, a cleared table.
        size_t traced_requests, traced_prefixes, traced_tables;
    };
    const tc cases[] = {
        // An IPv6 family byte is not this server's prefix.
        {"IPv6 family byte", order("10.1.0.0", 16, AF_INET6), RIB_ERR_BAD_AFI, 3, 0, 0, 0, 0, 0, 0},
        {"one prefix", order("10.1.0.0", 16, AF_INET), 0, 2, 1, 0, 1, 1, 1, 0},
        {"a prefix the client does not have", order("10.9.0.0", 16, AF_INET), 0, 2, 1, 0, 1, 1, 0, 0},
        {"whole table", order(nullptr, 0, 0), 0, 0, 1, 1, 2, 1, 0, 1},
        {"whole table again: swept, no second notice", order(nullptr, 0, 0), 0, 0, 1, 1, 2, 1, 0, 0},
    };
    rib_test::trace_buffers();
    auto records = [](uint64_t n) { return rib_test::traced(RIB_TRACE_CLEAR, RIB_TP(n)); };
    for (const tc &k : cases) {
        if (k.marks)
            add("10.4.0.0", 16);
        const size_t req = records(0x1e0).size(), pfx = records(0x1e1).size(), tbl = records(0x1e2).size();
        EXPECT_EQ(rib_clear_set(&k.o), k.status) << k.name;
        EXPECT_EQ(routes(), k.routes) << k.name;
        owed(&prefixes, &marks, &count);
        EXPECT_EQ(prefixes, k.prefixes) << k.name;
        EXPECT_EQ(marks, k.marks) << k.name;
        EXPECT_EQ(count, k.count) << k.name;
        EXPECT_EQ(records(0x1e0).size() - req, k.traced_requests) << k.name;
        EXPECT_EQ(records(0x1e1).size() - pfx, k.traced_prefixes) << k.name;
        EXPECT_EQ(records(0x1e2).size() - tbl, k.traced_tables) << k.name;
    }
    // The prefix as the decoder reads prefixes: length x 4 + family, then the address.
    const std::vector<uint64_t> cleared = {kV4, 16 * 4 + 1, 0x0A010000u, 0, 0, 0};
    ASSERT_FALSE(records(0x1e1).empty());
    EXPECT_EQ(records(0x1e1).back(), cleared);
    ASSERT_FALSE(records(0x1e2).empty());
    EXPECT_EQ(records(0x1e2).back(), (std::vector<uint64_t>{kV4, id_, protoid_}));
    // Unregistering drops the notices the client was still owed.
    rib_client_t *c;
    ASSERT_EQ(rib_client_lookup(id_, 1, &c, "test"), 0u);
    zumet err = 0;
    EXPECT_EQ(rib_protocol_unregister_int(kV4, protoid_, c, &err), 1);
    EXPECT_EQ(rib_client_proto_find(c, kV4, protoid_), nullptr);
    EXPECT_EQ(c->pending_clear_count, 0u);
    rib_client_release(c, "test");
}

// A SID route cleared by the SID manager: the client's route goes, and one
// clear-prefix record of kind 1 carries the SID route's block with its
// three number words in network order.
TEST_F(RibClear, SidRouteClearOwesAKindOneNotice)
{
    add("10.5.0.0", 16);
    ASSERT_EQ(routes(), 1u);
    uint8_t block[240];
    for (int i = 0; i < 240; i++)
        block[i] = (uint8_t)i;
    const uint32_t w0 = 0x01020304u, w8 = 7u, w232 = 0xA0B0C0D0u;
    memcpy(block, &w0, 4);
    memcpy(block + 8, &w8, 4);
    memcpy(block + 232, &w232, 4);
    rib_client_t *c;
    ASSERT_EQ(rib_client_lookup(id_, 1, &c, "test"), 0u);
    rib_db_t *db;
    ASSERT_EQ(rib_db_lookup(kV4, &db, 1, "test"), 0u);
    rib_proto_t *proto = nullptr;
    ASSERT_EQ(rib_proto_lookup(&db->protos, protoid_, &proto), 0u);
    uint8_t a[16] = {};
    inet_pton(AF_INET, "10.5.0.0", a);
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, a, 16);
    ASSERT_NE(h, nullptr);
    rib_client_table_t *t = rib_client_table_find(c, kV4);
    ASSERT_NE(t, nullptr);
    rib_clear_sid_route_for_client(db, c, t, proto, h, 9, block);
    rib_db_release(db, "test");
    EXPECT_EQ(routes(), 0u);
    size_t prefixes;
    uint32_t marks, count;
    rib_client_release(c, "test");
    owed(&prefixes, &marks, &count);
    EXPECT_EQ(prefixes, 1u);
    EXPECT_EQ(marks, 0u);
    EXPECT_EQ(count, 1u);

    ASSERT_EQ(rib_client_lookup(id_, 1, &c, "test"), 0u);
    std::vector<uint8_t> buf(4096);
    int64_t left = (int64_t)buf.size();
    bool eod = true;
    rib_pthread_mutex_lock(c->mutex, "test");
    uint32_t len = rib_server_pack_clear_updates(c, buf.data(), &left, &eod);
    rib_pthread_mutex_unlock(c->mutex, "test");
    ASSERT_EQ(len, 8u + 280u);
    const uint8_t *r = buf.data() + 8;
    auto be = [](const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; };
    EXPECT_EQ(be(r), kV4);
    EXPECT_EQ(r[4] << 8 | r[5], 9);
    EXPECT_EQ(memcmp(r + 16, a, 4), 0);
    EXPECT_EQ(be(r + 32), 16u);
    EXPECT_EQ(be(r + 36), 1u);  // kind 1: a SID route
    EXPECT_EQ(be(r + 40), w0);
    EXPECT_EQ(be(r + 48), w8);
    EXPECT_EQ(be(r + 40 + 232), w232);
    EXPECT_EQ(r[40 + 100], 100);  // the rest of the block as it came
    EXPECT_EQ(c->pending_clear_count, 0u);
    rib_client_release(c, "test");
}

TEST_F(RibClear, LimitBelowTheCountClearsTheTable)
{
    add("10.1.0.0", 16);
    add("10.2.0.0", 16);
    rib_db_handle_prefix_limit_change(kV4, 5, 0);
    EXPECT_EQ(routes(), 2u);
    rib_db_handle_prefix_limit_change(kV4, 1, 0);
    EXPECT_EQ(routes(), 0u);
    size_t prefixes;
    uint32_t marks, count;
    owed(&prefixes, &marks, &count);
    EXPECT_EQ(marks, 1u);
    EXPECT_EQ(count, 1u);
}

// A whole-table clear takes the client's local labels of the protocol with
// its routes; a prefix clear leaves them.
TEST_F(RibClear, TableClearSweepsTheClientsLocalLabels)
{
    add("10.6.0.0", 16);
    auto labels = [&] {
        rib_db_t *db;
        EXPECT_EQ(rib_db_lookup(kV4, &db, 0, "test"), 0u);
        rib_proto_t *proto = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db->protos, protoid_, &proto), 0u);
        uint32_t n = proto ? proto->local_labelq.count : 0;
        rib_db_release(db, "test");
        return n;
    };
    {
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(kV4, &db, 1, "test"), 0u);
        rib_proto_t *proto = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db->protos, protoid_, &proto), 0u);
        uint8_t a[16] = {};
        inet_pton(AF_INET, "10.6.0.0", a);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, a, 16);
        ASSERT_NE(h, nullptr);
        rib_client_t *c;
        ASSERT_EQ(rib_client_lookup(id_, 0, &c, "test"), 0u);
        rib_local_label_args la{};
        la.label = 16006;
        la.distance = RIB_LOCAL_LABEL_KEEP_DISTANCE;
        la.metric = UINT32_MAX;
        bool changed = false;
        EXPECT_EQ(rib_route_local_label_set(db, h, proto, c, &la, &changed), 0u);
        rib_client_release(c, "test");
        rib_db_release(db, "test");
    }
    ASSERT_EQ(labels(), 1u);
    rib_clear_order o = order("10.7.0.0", 16, AF_INET);
    EXPECT_EQ(rib_clear_set(&o), 0u);
    EXPECT_EQ(labels(), 1u);
    o = order(nullptr, 0, 0);
    EXPECT_EQ(rib_clear_set(&o), 0u);
    EXPECT_EQ(labels(), 0u);
    EXPECT_EQ(routes(), 0u);
}

// A whole-table clear also sweeps the client's SRv6 opcodes of the
// protocol, and says so; a prefix clear leaves them.
TEST_F(RibClear, TableClearSweepsTheClientsSrv6Opcodes)
{
    add("10.6.0.0", 16);
    static std::vector<std::pair<uint16_t, uint16_t>> sweeps;  // (client, protocol)
    static std::string lines;
    sweeps.clear();
    lines.clear();
    auto saved = rib_core_hooks.srv6_opcode_sweep;
    rib_core_hooks.srv6_opcode_sweep = [](rib_db_t *, rib_proto_s *proto, uint16_t client_id, int stale_only) {
        EXPECT_EQ(stale_only, 0);
        sweeps.emplace_back(client_id, proto->protoid);
        return 0u;
    };
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_CLEAR, true);
    rib_clear_order o = order("10.6.0.0", 16, AF_INET);
    EXPECT_EQ(rib_clear_set(&o), 0u);
    EXPECT_TRUE(sweeps.empty());
    o = order(nullptr, 0, 0);
    EXPECT_EQ(rib_clear_set(&o), 0u);
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].first, (uint16_t)id_);
    EXPECT_EQ(sweeps[0].second, protoid_);
    const std::string said = "rib_client_clear_table: Opcodes have been deleted for client " + std::to_string(id_);
    EXPECT_NE(lines.find(said), std::string::npos) << lines;
    rib_debug_set(RIB_DEBUG_CLEAR, false);
    rib_debug_sink_set(nullptr);
    rib_core_hooks.srv6_opcode_sweep = saved;
}

// A whole-table clear takes the client's advertisements of the protocol
// with its routes.
TEST_F(RibClear, TableClearSweepsTheClientsAdvertisements)
{
    add("10.8.0.0", 16);
    uint8_t a[16] = {};
    inet_pton(AF_INET, "10.8.0.0", a);
    zumet err = 0;
    ASSERT_EQ(rib_server_set_advertisement(kV4, protoid_, id_, a, 16, 0, 1, nullptr, &err), 0u);
    auto advert_deleted = [&] {
        rib_db_t *db;
        EXPECT_EQ(rib_db_lookup(kV4, &db, 0, "test"), 0u);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, a, 16);
        int state = !h || !h->adverts ? -1 : (int)h->adverts->deleted;
        rib_db_release(db, "test");
        return state;
    };
    ASSERT_EQ(advert_deleted(), 0);
    rib_clear_order o = order(nullptr, 0, 0);
    EXPECT_EQ(rib_clear_set(&o), 0u);
    EXPECT_EQ(advert_deleted(), 1);
    EXPECT_EQ(routes(), 0u);
}

// Each cleared table lets the next-hop side look at its convergence, a
// prefix clear as a table clear.
TEST_F(RibClear, ClearsLetTheNextHopSideLookAtTheTable)
{
    add("10.9.0.0", 16);
    static int checks;
    checks = 0;
    auto saved = rib_core_hooks.nh_check_convergence;
    rib_core_hooks.nh_check_convergence = [](rib_db_t *) { checks++; };
    rib_clear_order o = order("10.9.0.0", 16, AF_INET);
    EXPECT_EQ(rib_clear_set(&o), 0u);
    EXPECT_GE(checks, 1);
    rib_core_hooks.nh_check_convergence = saved;
    EXPECT_EQ(routes(), 0u);
}

// A clear of every VRF takes the prefix from the client's tables of the
// order's family, but never from the IID table nor a local SRv6 protocol.
TEST_F(RibClear, EveryVrfClearSkipsTheIidTableAndLocalSrv6)
{
    ASSERT_EQ(rib_server_create_db(RIB_IID_TABLEID, 1, 1, 0, "**iid", "default", 0, 1, 1), 0u);
    rib_client_t *c;
    ASSERT_EQ(rib_client_lookup(id_, 1, &c, "test"), 0u);
    int fwd = 0;
    zumet err = 0;
    uint16_t iid_bgp = rib_protocol_register_int(RIB_IID_TABLEID, "bgp", "1", 20, 0, 0, 0, c, &fwd, &err);
    uint16_t srv6 = rib_protocol_register_int(kV4, "local-srv6", "", 20, 0, 0, 0, c, &fwd, &err);
    rib_client_release(c, "test");
    ASSERT_NE(iid_bgp, RIB_PROTOID_NONE);
    ASSERT_NE(srv6, RIB_PROTOID_NONE);
    add("10.1.0.0", 16);
    add("10.1.0.0", 16, kV4, srv6, 3);
    add("10.1.0.0", 16, RIB_IID_TABLEID, iid_bgp);
    auto has = [&](uint32_t table, uint16_t protoid) {
        uint8_t a[16] = {};
        inet_pton(AF_INET, "10.1.0.0", a);
        rib_db_t *db;
        EXPECT_EQ(rib_db_lookup(table, &db, 0, "test"), 0u);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, a, 16);
        rib_route_proto_t *r = h ? rib_route_head_find_proto(h, protoid, id_) : nullptr;
        bool live = r && rib_route_proto_has_paths(r);
        rib_db_release(db, "test");
        return live;
    };
    rib_clear_order o = order("10.1.0.0", 16, AF_INET);
    o.flags &= ~RIB_CLEAR_FLAG_DEFAULT_VRF;
    snprintf(o.vrf_name, sizeof o.vrf_name, "all");
    EXPECT_EQ(rib_clear_set(&o), 0u);
    EXPECT_FALSE(has(kV4, protoid_));
    EXPECT_TRUE(has(kV4, srv6));
    EXPECT_TRUE(has(RIB_IID_TABLEID, iid_bgp));
    size_t prefixes;
    uint32_t marks, count;
    owed(&prefixes, &marks, &count);
    EXPECT_EQ(prefixes, 1u);
    EXPECT_EQ(count, 1u);
    // A clear of the IID table itself does nothing either.
    EXPECT_EQ(rib_clear_table(RIB_IID_TABLEID, 1), 0u);
    EXPECT_TRUE(has(RIB_IID_TABLEID, iid_bgp));
}

TEST_F(RibClear, MissingTableIsReportedAndClientsByName)
{
    add("10.1.0.0", 16);
    // Multicast table of the default VRF: resolved, but not in this server.
    rib_clear_order o = order(nullptr, 0, 0);
    o.safi = 2;
    EXPECT_EQ(rib_clear_set(&o), RIB_ERR_TABLE_NOT_FOUND);
    // A VRF unknown to the registry has no table: the same answer.
    o = order(nullptr, 0, 0);
    o.flags &= ~RIB_CLEAR_FLAG_DEFAULT_VRF;
    snprintf(o.vrf_name, sizeof o.vrf_name, "nosuchvrf");
    EXPECT_EQ(rib_clear_set(&o), RIB_ERR_TABLE_NOT_FOUND);
    EXPECT_EQ(routes(), 1u);
    // A name no client has clears nothing; the client's own name clears it.
    EXPECT_EQ(rib_clear_client_all_route("ospf", "node0"), 0u);
    EXPECT_EQ(routes(), 1u);
    EXPECT_EQ(rib_clear_client_all_route("bgp", "node0"), 0u);
    EXPECT_EQ(routes(), 0u);
}
}  // namespace

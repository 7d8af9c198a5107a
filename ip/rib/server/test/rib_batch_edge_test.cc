// The batch handler's answers to the edge cases of its message: an empty
// batch, a multi-table batch that starts with a route, route prefixes
// longer than the family or with host bits, what a path delete leaves
// on the route it changed, and the path records of items that repeat the
// one before.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kelvo.h"

#include "rib_aft.h"
#include "rib_batch.h"
#include "rib_batch_records.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_proto_reg.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_vpn_attr.h"
#include "rib_test_trace.h"
#include "tessa_test.h"

event_mgr_t *rib_test_timer_evm();

namespace {
constexpr uint32_t kEdgeTable = 0xE0800000u;

void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, (uint16_t)(v >> 16));
    put16(p + 2, (uint16_t)v);
}

class RibBatchEdge : public ::testing::Test {
protected:
    // The producer's route of 2001:db8:5::/64 in the table, or none.
    rib_route_proto_t *edge_route()
    {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kEdgeTable, &db, 0, "test"), 0u);
        uint8_t prefix[16] = {};
        inet_pton(AF_INET6, "2001:db8:5::", prefix);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix, 64);
        rib_route_proto_t *r = h ? rib_route_head_find_proto(h, proto_, id_) : nullptr;
        rib_db_release(db, "test");
        return r;
    }
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
        // Paths keep their attributes there, as the server makes it at start.
        own_attrs_ = !rib_vpn_attrib_db_initialized(1);
        if (own_attrs_) {
            ASSERT_EQ(rib_vpn_attrib_db_create(), 0u);
        }
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        ASSERT_EQ(rib_server_create_db(kEdgeTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        rib_client_t *c = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id_, c, 0), 0u);
        rib_client_count_inc(c, 0);
        c->proc_name = strdup("static");
        c->node_name = strdup("node0");
        int fwd = 0;
        zumet err = 0;
        proto_ = rib_protocol_register_int(kEdgeTable, "static", "", 1, 0, 0, 0, c, &fwd, &err);
        rib_client_release(c, "test");
        ASSERT_NE(proto_, RIB_PROTOID_FAILED);
    }
    void TearDown() override
    {
        rib_client_collection_destroy();
        rib_db_collection_destroy();
        if (own_attrs_)
            rib_vpn_attrib_db_delete();
    }
    std::vector<uint8_t> header(uint16_t kind, uint32_t total)
    {
        std::vector<uint8_t> m(total, 0);
        uint32_t type = RIB_BATCH_MSG_TYPE;
        memcpy(m.data(), &type, 4);
        put32(m.data() + offsetof(rib_batch_hdr_in, bai_total_len), total);
        put32(m.data() + offsetof(rib_batch_hdr_in, bai_tableid), kEdgeTable);
        put16(m.data() + offsetof(rib_batch_hdr_in, bai_protoid), proto_);
        put16(m.data() + offsetof(rib_batch_hdr_in, bai_kind), kind);
        return m;
    }
    // A route item of 2001:db8:5::/64 with its route flags, second flag
    // word and an AFT id block of transaction txn (AFT id aft_id), then one
    // path item per next hop (kind 1 add, 2 delete).
    std::vector<uint8_t> route_batch(uint32_t flags, uint16_t ext_flags, uint64_t txn,
                                     const std::vector<std::pair<uint8_t, uint8_t>> &paths, uint64_t aft_id = 7)
    {
        constexpr uint16_t set_len = 28;
        const uint32_t total = RIB_BATCH_HDR_LEN + 336 + set_len + 280 * (uint32_t)paths.size();
        auto m = header(0, total);
        uint8_t *it = m.data() + RIB_BATCH_HDR_LEN;
        using R = rib_batch_route_fixed_in<16>;
        it[offsetof(R, borfi_type)] = 1;
        it[offsetof(R, borfi_prefix_len)] = 64;
        put16(it + offsetof(R, borfi_num_paths), (uint16_t)paths.size());
        put16(it + offsetof(R, borfi_distance), 1);
        put32(it + offsetof(R, borfi_flags), flags);
        put32(it + offsetof(R, borfi_local_label), 0x100001);  // none
        put32(it + offsetof(R, borfi_ext_flags) + 4, ext_flags);
        inet_pton(AF_INET6, "2001:db8:5::", it + offsetof(R, borfi_prefix));
        put16(it + offsetof(rib_batch_route_in<16>, bori_set_len), set_len);
        uint8_t *e = it + offsetof(rib_batch_route_in<16>, bori_set);
        const uint16_t vlen = 24;
        const uint32_t vrf = 5;
        e[0] = 18;
        memcpy(e + 2, &vlen, 2);
        memcpy(e + 4, &aft_id, 8);
        memcpy(e + 12, &vrf, 4);
        memcpy(e + 20, &txn, 8);
        uint8_t *p = it + 336 + set_len;
        for (auto [kind, last] : paths) {
            p[0] = kind;
            uint8_t *nh = p + (kind == 1 ? offsetof(rib_batch_add_path_in<16>, bapfi_nh)
                                         : offsetof(rib_batch_del_path_in<16>, bdpfi_nh));
            inet_pton(AF_INET6, "fe80::", nh);
            nh[15] = last;
            p += 280;
        }
        return m;
    }
    uint16_t id_ = 0, proto_ = 0;
    bool own_attrs_ = false;
};

TEST_F(RibBatchEdge, EmptyAndRouteFirstInAMultiTableBatch)
{
    // A route item right behind the header (operation 1, no paths).
    const uint32_t route_len = 336;
    auto multi = header(1, RIB_BATCH_HDR_LEN + route_len);
    multi[RIB_BATCH_HDR_LEN] = 1;
    multi[RIB_BATCH_HDR_LEN + 1] = 64;
    // An item of kind 10, then a route: the walk ends at the unknown item.
    auto unknown = header(0, RIB_BATCH_HDR_LEN + 8 + route_len);
    unknown[RIB_BATCH_HDR_LEN] = 10;
    unknown[RIB_BATCH_HDR_LEN + 8] = 1;
    unknown[RIB_BATCH_HDR_LEN + 8 + 1] = 64;
    struct {
        const char *what;
        std::vector<uint8_t> m;
        int status;
        uint32_t reply_len;
        const char *logged;
    } cases[] = {
        {"an empty batch", header(0, RIB_BATCH_HDR_LEN), 0, RIB_BATCH_HDR_LEN, nullptr},
        {"a multi-table batch starting with a route", multi, -1, 0, nullptr},
        {"an item of kind 10", unknown, -1, 0, "Received invalid batch operation from client: 10"},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> reply(524288, 0);
        uint32_t len = 99;
        EXPECT_EQ(rib_batch_process(id_, c.m.data(), c.m.size(), reply.data(), &len), c.status) << c.what;
        EXPECT_EQ(len, c.reply_len) << c.what;
        if (c.logged)
            EXPECT_NE(tessa_test::read_file(kelvo_syslog_path()).find(c.logged), std::string::npos) << c.what;
    }

}

// The route record of the reply keeps the prefix the route went in with.
TEST_F(RibBatchEdge, RoutePrefixIsCutToTheFamilyAndMasked)
{
    struct {
        const char *what;
        uint8_t len;
        const char *sent, *kept;
        uint8_t kept_len;
        bool traced, logged;
    } cases[] = {
        {"length 130 is handled as 128", 130, "2001:db8::1", "2001:db8::1", 128, true, false},
        {"host bits are masked and logged", 64, "2001:db8::1", "2001:db8::", 64, false, true},
        {"a clean prefix is neither", 64, "2001:db8:1::", "2001:db8:1::", 64, false, false},
    };
    rib_test::trace_buffers();
    for (const auto &c : cases) {
        const uint32_t route_len = 336;
        auto m = header(0, RIB_BATCH_HDR_LEN + route_len);
        uint8_t *it = m.data() + RIB_BATCH_HDR_LEN;
        it[offsetof(rib_batch_route_fixed_in<16>, borfi_type)] = 1;
        it[offsetof(rib_batch_route_fixed_in<16>, borfi_prefix_len)] = c.len;
        put16(it + offsetof(rib_batch_route_fixed_in<16>, borfi_distance), 1);
        put32(it + offsetof(rib_batch_route_fixed_in<16>, borfi_local_label), 0x100001);  // none
        inet_pton(AF_INET6, c.sent, it + offsetof(rib_batch_route_fixed_in<16>, borfi_prefix));
        const size_t traced = rib_test::traced(RIB_TRACE_IO, RIB_TP(0x1e4)).size();
        const std::string logline = std::string("Received improper prefix, mask length ") + c.sent + "/" +
                                    std::to_string(c.len) +
                                    " from client: \"static\" proto: \"static\" for Vrf: \"default\" Tbl Id: 0xe0800000";
        const size_t logged = tessa_test::read_file(kelvo_syslog_path()).find(logline) != std::string::npos;

        std::vector<uint8_t> reply(524288, 0);
        uint32_t len = 0;
        ASSERT_EQ(rib_batch_process(id_, m.data(), m.size(), reply.data(), &len), 0) << c.what;
        const uint8_t *r = reply.data() + ntohl(*(const uint32_t *)(reply.data() + offsetof(rib_batch_hdr_out, bao_last_route)));
        uint8_t want[16] = {};
        inet_pton(AF_INET6, c.kept, want);
        EXPECT_EQ(r[offsetof(rib_batch_route_result_out, boro_prefix_len)], c.kept_len) << c.what;
        EXPECT_EQ(memcmp(r + offsetof(rib_batch_route_result_out, boro_prefix), want, 16), 0) << c.what;
        auto records = rib_test::traced(RIB_TRACE_IO, RIB_TP(0x1e4));
        EXPECT_EQ(records.size() - traced, c.traced ? 1u : 0u) << c.what;
        if (c.traced && records.size() > traced)
            EXPECT_EQ(records.back(), (std::vector<uint64_t>{id_, kEdgeTable, 130, 128})) << c.what;
        EXPECT_EQ(!logged && tessa_test::read_file(kelvo_syslog_path()).find(logline) != std::string::npos, c.logged)
            << c.what;
    }
}
// A path delete that leaves the route standing leaves it the item's AFT
// id block (its transaction), second flag word and route flag bit 30; a
// delete that finds nothing to take changes none of them.
TEST_F(RibBatchEdge, PathDeleteLeavesTheItemsTransactionAndFlagsOnTheRoute)
{
    std::vector<uint8_t> reply(524288, 0);
    uint32_t len = 0;
    auto m = route_batch(0, 0x0080, 1, {{1, 1}, {1, 2}});
    ASSERT_EQ(rib_batch_process(id_, m.data(), m.size(), reply.data(), &len), 0);
    auto route = [&] { return edge_route(); };
    rib_route_proto_t *r = route();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->aft, nullptr);
    EXPECT_EQ(r->aft->transaction_id, 1u);
    EXPECT_EQ(r->pl->count, 2u);
    EXPECT_EQ(r->route_flags & (1u << 30), 0u);

    struct {
        const char *what;
        uint8_t nh;
        uint32_t paths_left;
        uint64_t txn;
        bool bit30, bit23;
    } cases[] = {
        {"a next hop the route does not have", 9, 2, 1, false, false},
        {"one of its two paths", 1, 1, 2, true, true},
    };
    for (const auto &c : cases) {
        m = route_batch(1u << 30, 0x0008, 2, {{2, c.nh}});
        ASSERT_EQ(rib_batch_process(id_, m.data(), m.size(), reply.data(), &len), 0) << c.what;
        r = route();
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(r->pl->count, c.paths_left) << c.what;
        EXPECT_EQ(r->aft->transaction_id, c.txn) << c.what;
        EXPECT_EQ((r->route_flags & (1u << 30)) != 0, c.bit30) << c.what;
        EXPECT_EQ((r->route_flags & (1u << 23)) != 0, c.bit23) << c.what;
        EXPECT_EQ(r->ext_flags, c.bit23 ? 0x0008 : 0x0080) << c.what;
    }
}

// A route item's AFT id block is the route's only when its transaction id
// differs from the route's: the same transaction with another AFT id
// leaves the route's block as it was.
TEST_F(RibBatchEdge, AftBlockIsTakenOnlyForAnotherTransaction)
{
    std::vector<uint8_t> reply(524288, 0);
    uint32_t len = 0;
    auto route = [&] { return edge_route(); };
    struct {
        const char *what;
        uint64_t txn, aft_id;
        uint8_t nh;
        uint64_t want_aft_id;
    } steps[] = {
        {"the first block", 1, 7, 1, 7},
        {"the same transaction, another AFT id", 1, 8, 2, 7},
        {"another transaction", 2, 8, 3, 8},
    };
    for (const auto &s : steps) {
        auto m = route_batch(0, 0x0080, s.txn, {{1, s.nh}}, s.aft_id);
        ASSERT_EQ(rib_batch_process(id_, m.data(), m.size(), reply.data(), &len), 0) << s.what;
        rib_route_proto_t *r = route();
        ASSERT_NE(r, nullptr) << s.what;
        ASSERT_NE(r->aft, nullptr) << s.what;
        EXPECT_EQ(r->aft->transaction_id, s.txn) << s.what;
        EXPECT_EQ(r->aft->aft_id, s.want_aft_id) << s.what;
    }
}
// Items the same but for their prefix take the list of the item before,
// and their path records are that item's: each route of the reply has its
// own records, with the next hops it sent and the results the first gave.
TEST_F(RibBatchEdge, RepeatedItemsReplyWithEveryPathRecord)
{
    constexpr uint32_t kRoutes = 4, kPaths = 3, kItem = 336 + 280 * kPaths;
    auto m = header(0, RIB_BATCH_HDR_LEN + kItem * kRoutes);
    using R = rib_batch_route_fixed_in<16>;
    for (uint32_t r = 0; r < kRoutes; r++) {
        uint8_t *it = m.data() + RIB_BATCH_HDR_LEN + kItem * r;
        it[offsetof(R, borfi_type)] = 1;
        it[offsetof(R, borfi_prefix_len)] = 64;
        put16(it + offsetof(R, borfi_num_paths), kPaths);
        put16(it + offsetof(R, borfi_distance), 1);
        put32(it + offsetof(R, borfi_local_label), 0x100001);  // none
        inet_pton(AF_INET6, "2001:db8:6::", it + offsetof(R, borfi_prefix));
        it[offsetof(R, borfi_prefix) + 5] = (uint8_t)r;
        for (uint32_t p = 0; p < kPaths; p++) {
            uint8_t *path = it + 336 + 280 * p;
            path[0] = 1;
            uint8_t *nh = path + offsetof(rib_batch_add_path_in<16>, bapfi_nh.addr);
            inet_pton(AF_INET6, "2001:db8:ff::", nh);
            nh[15] = (uint8_t)(p + 1);
        }
    }
    std::vector<uint8_t> reply(524288, 0xAB);
    uint32_t len = 0;
    ASSERT_EQ(rib_batch_process(id_, m.data(), m.size(), reply.data(), &len), 0);
    ASSERT_EQ(len, RIB_BATCH_HDR_LEN + kItem * kRoutes);
    auto get16 = [](const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); };
    const uint8_t *first = reply.data() + RIB_BATCH_HDR_LEN + 336;
    for (uint32_t r = 0; r < kRoutes; r++) {
        const uint8_t *rec = reply.data() + RIB_BATCH_HDR_LEN + kItem * r;
        EXPECT_EQ(rec[0], 1) << r;
        EXPECT_EQ(rec[offsetof(rib_batch_route_result_out, boro_prefix) + 5], r) << r;
        EXPECT_EQ(get16(rec + 4), kPaths) << r;
        for (uint32_t p = 0; p < kPaths; p++) {
            const uint8_t *path = rec + 336 + 280 * p;
            EXPECT_EQ(path[0], 1) << r << "/" << p;
            uint8_t nh[16] = {};
            inet_pton(AF_INET6, "2001:db8:ff::", nh);
            nh[15] = (uint8_t)(p + 1);
            EXPECT_EQ(memcmp(path + 8, nh, 16), 0) << r << "/" << p;
            EXPECT_EQ(memcmp(path, first + 280 * p, 280), 0) << r << "/" << p;
        }
    }
    // Every route went in with its paths.
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kEdgeTable, &db, 0, "test"), 0u);
    for (uint32_t r = 0; r < kRoutes; r++) {
        uint8_t prefix[16] = {};
        inet_pton(AF_INET6, "2001:db8:6::", prefix);
        prefix[5] = (uint8_t)r;
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix, 64);
        rib_route_proto_t *rt = h ? rib_route_head_find_proto(h, proto_, id_) : nullptr;
        EXPECT_TRUE(rt && rt->pl && rt->pl->count == kPaths) << r;
    }
    rib_db_release(db, "test");
}
}  // namespace

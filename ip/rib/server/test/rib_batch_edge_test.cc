// The batch handler's answers to the edge cases of its message: an empty
// batch, a multi-table batch that starts with a route, and route prefixes
// longer than the family or with host bits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kelvo.h"

#include "rib_batch.h"
#include "rib_batch_records.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_proto_reg.h"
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
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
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
    uint16_t id_ = 0, proto_ = 0;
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
}  // namespace

// Redistribution and next-hop registration batches, and redistribution
// registrations, as the server sees them: a stand-in on the RIB channel
// keeps every message and answers each with success.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_fetch.h"
#include "coprin_batch_generic.h"
#include "coprin_generic_calls.h"
#include "coprin_nh_update.h"
#include "coprin_requests.h"
#include "coprin_srv6.h"
#include "event_loop.h"
#include "event_mgr.h"
#include "kelvo.h"
#include "msg_server.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "tessa_test.h"

namespace {
constexpr uint32_t k_client_id = 77;

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
void put_be(uint8_t *p, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

struct seen {
    uint32_t type;
    std::vector<uint8_t> bytes;
};
std::mutex g_mu;
std::vector<seen> g_seen;

std::vector<seen> taken()
{
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<seen> out;
    out.swap(g_seen);
    return out;
}

int on_open(msg_conn_t) { return 1; }
int on_close(msg_conn_t) { return 0; }

int on_msg(event_context_t *ev, void *msg)
{
    const auto *m = static_cast<const uint8_t *>(msg);
    uint32_t type;
    memcpy(&type, m, 4);
    // Kept: every message but the requests of the bind.
    if (type != RIB_LWM_MSG_TYPE || (ev->msg_len >= 24 && be32(m + 20) != RIB_LWM_BIND_DATA)) {
        std::lock_guard<std::mutex> g(g_mu);
        g_seen.push_back({type, std::vector<uint8_t>(m, m + ev->msg_len)});
    }
    if (type != RIB_LWM_MSG_TYPE) {
        const uint32_t ok = 0;  // batch replies are a status in host order
        return msg_reply(ev->msg_conn, 0, &ok, sizeof ok), 0;
    }
    uint8_t reply[300] = {};
    put_be(reply + offsetof(rib_lwm_redist_proto_res, protoid), 5, 2);
    put_be(reply + offsetof(rib_lwm_redist_proto_res, client_id), k_client_id, 4);
    return msg_reply(ev->msg_conn, 0, reply, sizeof reply), 0;
}

struct stand_in {
    event_mgr_t *evm = nullptr;
    std::thread loop;
    stand_in()
    {
        evm = event_manager_create("/dev/ip/coprin6", 0, 0, 0);
        EXPECT_NE(evm, nullptr);
        EXPECT_EQ(msg_chan_attach_defaults(evm, on_open, on_close), 0);
        for (uint32_t t : {RIB_LWM_MSG_TYPE, 32884u, 32885u, 32886u})
            EXPECT_EQ(msg_handler_attach(evm, t, on_msg, nullptr), 0);
        loop = tessa_test::serve_events(evm);
    }
    ~stand_in()
    {
        tessa_test::stop_events(evm, loop);
    }
};

class CoprinRegBatch : public ::testing::Test {
protected:
    tessa_test::TempRoot root_;
    stand_in server_;
    coprin_conn_p c_ = nullptr;
    void SetUp() override
    {
        taken();
        ASSERT_GE(coprin_bind(COPRIN_AFI_IPV6, &c_), 0);
    }
    void TearDown() override { coprin_unbind(&c_); }
};

// One redistribution batch message: its header and items (16 bytes, or 12
// in upgrade mode).
void expect_redist(const seen &m, uint32_t type, uint16_t mode, uint16_t count, uint32_t item, uint64_t init_value)
{
    ASSERT_EQ(m.type, type);
    const uint8_t *b = m.bytes.data();
    EXPECT_EQ(be16(b + 20), mode);
    EXPECT_EQ(be16(b + 22), count);
    const uint32_t len = be32(b + 24);
    EXPECT_EQ(len, (count + 2u) * item);  // INIT, the registers, FINISH
    ASSERT_EQ(m.bytes.size(), 28u + len);
    EXPECT_EQ(be32(b + 28), 0u);  // INIT
    if (item == 12) {
        EXPECT_EQ(be16(b + 36), init_value);
        EXPECT_EQ(be16(b + 38), 0u);
    } else {
        EXPECT_EQ((uint64_t)be32(b + 36) << 32 | be32(b + 40), init_value);
    }
    const uint8_t *fin = b + 28 + len - item;
    EXPECT_EQ(be32(fin), 3u);
    EXPECT_EQ(be32(fin + 4), 0u);
}
}  // namespace

// The 499th register of a batch (16-byte items) finds it full and the count
// out holds 498; in upgrade mode the 665th does, after 664. A finished batch
// is not sent again, and takes no item until the next init.
TEST_F(CoprinRegBatch, RedistBatchFillsAtItsLimitAndEndsAtFinish)
{
    struct {
        const char *what;
        uint64_t flags;
        uint32_t limit, type, item;
        uint64_t init_value;
    } cases[] = {
        {"route redistribution", 0x10001, 498, 32886, 16, 0x10001},
        {"upgrade mode", 0x10003, 664, 32885, 12, 0x0003},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(coprin_redist_batch_init2(c_, 10, c.flags), 0u) << c.what;
        uint32_t count = 0;
        for (uint32_t i = 1; i <= c.limit; i++)
            ASSERT_EQ(coprin_redist_batch_register(c_, 1, 0xE0800000u, 10, 0x3, &count), 0u) << c.what << i;
        count = 0;
        EXPECT_EQ(coprin_redist_batch_register(c_, 1, 0xE0800000u, 10, 0x3, &count), RIB_ERR_REDIST_FULL) << c.what;
        EXPECT_EQ(count, c.limit) << c.what;
        EXPECT_EQ(coprin_redist_batch_finish(c_, &count), 0u) << c.what;
        EXPECT_EQ(count, c.limit) << c.what;
        EXPECT_EQ(coprin_redist_batch_finish(c_, &count), RIB_ERR_INVALID_ARG) << c.what;
        std::vector<seen> sent = taken();
        ASSERT_EQ(sent.size(), 1u) << c.what;
        expect_redist(sent[0], c.type, 10, (uint16_t)c.limit, c.item, c.init_value);
    }
    // Upgrade mode is the connection's for good: a new buffer, a batch
    // opened without the flag, is still an upgrade batch, where opaque
    // consumers have no place.
    coprin_redist_batch_free(c_);
    ASSERT_EQ(coprin_redist_batch_init(c_, 10), 0u);
    uint32_t count = 0;
    ASSERT_EQ(coprin_redist_batch_register(c_, 0, 0xE0800000u, 10, 0x1, &count), 0u);
    ASSERT_EQ(coprin_redist_batch_finish(c_, &count), 0u);
    EXPECT_EQ(coprin_redist_batch_register(c_, 1, 0xE0800000u, 10, 0x3, &count), RIB_ERR_UNKNOWN_CMD);
    std::vector<seen> sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    expect_redist(sent[0], 32885, 10, 1, 12, 0);
    EXPECT_EQ(be32(sent[0].bytes.data() + 40), 2u);  // UNREGISTER
    EXPECT_EQ(coprin_redist_batch_init(c_, 18), RIB_ERR_INVALID_ARG);
    EXPECT_NE(tessa_test::read_file(kelvo_syslog_path()).find("invalid ISSU update mode"), std::string::npos);
    coprin_redist_batch_free(c_);
}

// The 100th next-hop register fills the buffer and goes at once; the next
// message starts with NULL carrying the table. Every send empties the
// buffer, so registrations go on after a finish; bad addresses are
// refused; a synchronous registration without a table sends nothing.
TEST_F(CoprinRegBatch, NextHopBatchFlushesAtOneHundredAndEndsAtFinish)
{
    constexpr uint32_t table = 0xE0800005u, item = 56, value = 8;  // value after the TLV header
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8};
    ASSERT_EQ(coprin_nh_batch_init(c_, 7), 0u);
    for (int i = 0; i < 100; i++) {
        a[15] = (uint8_t)i;
        ASSERT_EQ(coprin_nh_batch_register2(c_, table, a, 128, 0x4), 0u) << i;
    }
    ASSERT_EQ(coprin_nh_batch_finish(c_), 0u);
    std::vector<seen> sent = taken();
    ASSERT_EQ(sent.size(), 3u);
    const uint8_t *init = sent[0].bytes.data();
    ASSERT_EQ(sent[0].bytes.size(), 28u + item);
    EXPECT_EQ(be32(init + 28 + value), 0u);        // INIT
    EXPECT_EQ(init[28 + value + 8 + 16 + 8], 7u);  // its flag, after the prefix length and flags
    const uint8_t *full = sent[1].bytes.data();
    ASSERT_EQ(sent[1].bytes.size(), 28u + 100 * item);
    EXPECT_EQ(be32(full + 20), table);
    EXPECT_EQ(be32(full + 24), 100 * item);
    EXPECT_EQ(be32(full + 28 + 99 * item + value), 1u);  // REGISTER
    const uint8_t *rest = sent[2].bytes.data();
    ASSERT_EQ(sent[2].bytes.size(), 28u + 2 * item);
    EXPECT_EQ(be32(rest + 28 + value), 7u);  // NULL
    EXPECT_EQ(be32(rest + 28 + value + 4), table);
    EXPECT_EQ(be32(rest + 28 + item + value), 6u);  // FINISH
    EXPECT_EQ(be32(rest + 20), table);

    ASSERT_EQ(coprin_nh_batch_init(c_, 0), 0u);
    EXPECT_EQ(taken().size(), 1u);
    uint8_t ones[16];
    memset(ones, 0xFF, sizeof ones);
    EXPECT_EQ(coprin_nh_batch_register2(c_, table, ones, 128, 0), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_nh_batch_register2(c_, table, a, 129, 0), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_nh_batch_register2(c_, table, a, 64, 0), 0u);
    auto u = std::make_unique<coprin_nh_batch_update>();
    EXPECT_EQ(coprin_nh_batch_sync_register2(c_, 0, a, 128, 0, u.get()), RIB_ERR_TABLE_NOT_FOUND);
    EXPECT_EQ(coprin_nh_batch_finish(c_), 0u);
    EXPECT_EQ(coprin_nh_batch_register2(c_, table, a, 64, 0), 0u);
    EXPECT_EQ(coprin_nh_batch_finish(c_), 0u);
    sent = taken();  // no synchronous message: the two batches alone
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes.size(), 28u + 2 * item);  // REGISTER, FINISH
    coprin_nh_batch_free(c_);
}

// A connection registered for redistribution keeps the client id the
// server gave it, so a child connection can name it as its parent.
TEST_F(CoprinRegBatch, RedistRegistrationKeepsItsClientIdForChildren)
{
    uint16_t pid = 0;
    ASSERT_EQ(coprin_protocol_redist2(c_, "bgp", "1", 0xE0800000u, 1, 10, &pid), 0u);
    EXPECT_EQ(pid, 5u);
    coprin_conn_p child = nullptr;
    ASSERT_GE(coprin_bind(COPRIN_AFI_IPV6, &child), 0);
    pid = 0;
    EXPECT_EQ(coprin_child_protocol_redist(child, "bgp", "1", 0xE0800000u, 1, 10, c_, 0x8, &pid), 0u);
    EXPECT_EQ(pid, 5u);
    coprin_unbind(&child);
    std::vector<seen> sent = taken();
    ASSERT_EQ(sent.size(), 2u);
    using R = rib_lwm_redist_proto_req;
    struct {
        uint32_t parent, child_flags;
    } want[] = {{0xFFFF, 0}, {k_client_id, 0x8}};
    for (size_t i = 0; i < 2; i++) {
        const uint8_t *m = sent[i].bytes.data();
        ASSERT_EQ(sent[i].bytes.size(), RIB_LWM_HDR_LEN + 112u) << i;
        EXPECT_EQ(be32(m + 20), 12u) << i;
        EXPECT_STREQ(reinterpret_cast<const char *>(m + offsetof(R, proto_name)), "bgp") << i;
        EXPECT_EQ(be32(m + offsetof(R, parent_client_id)), want[i].parent) << i;
        EXPECT_EQ(be32(m + offsetof(R, child_flags)), want[i].child_flags) << i;
        EXPECT_EQ(be32(m + offsetof(R, update_mode)), 10u) << i;
    }
}

// Each single-shot request goes out with its command's own body length,
// not the size of the request area.
TEST_F(CoprinRegBatch, RequestsGoWithTheirCommandsBodyLength)
{
    const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    zumet st = 0;
    uint32_t pair[2] = {};
    uint8_t version = 0;
    coprin6_is_local(c_, 0xE0800000u, a, &st);
    coprin6_is_connected(c_, 0xE0800000u, a, &st);
    coprin6_default_netsource(c_, 0xE0800000u, &st);
    coprin6_get_table_status(c_, 0xE0800000u, pair);
    coprin6_notify_fib_ug_updates(c_);
    coprin6_route_delete(c_, 5, 0xE0800000u, a, 128, a, 0, 0, &version, &st);
    coprin6_clear_aft_by_vrf(c_, 5, 1, &st);
    coprin6_redist_reset(c_, 0xE0800000u, &st);
    coprin6_purge_client(c_, "bgp", "node0");
    const struct {
        uint32_t cmd, body;
    } want[] = {{0, 48}, {4, 32}, {5, 12}, {23, 12}, {27, 8}, {2, 64}, {31, 16}, {17, 12}, {29, 84}};
    std::vector<seen> sent = taken();
    ASSERT_EQ(sent.size(), std::size(want));
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(be32(sent[i].bytes.data() + 20), want[i].cmd) << i;
        EXPECT_EQ(sent[i].bytes.size(), RIB_LWM_HDR_LEN + want[i].body) << "command " << want[i].cmd;
    }
}

// A generic path add names the information-source family of its
// connection, with or without a source address.
TEST_F(CoprinRegBatch, GenericPathAddNamesTheConnectionsFamily)
{
    rib_batch_buffer *b = coprin_batch_buffer_allocate(c_);
    ASSERT_NE(b, nullptr);
    coprin_batch_buffer_init(c_, b, 0xE0800000u, 1);
    const uint8_t prefix[16] = {0x20, 0x01}, nh[16] = {0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(coprin_batch_buffer_add_route(c_, b, prefix, 32, 0, 0), 1);
    for (uint32_t afi : {0u, 1u})
        EXPECT_EQ(coprin_batch_buffer_add_path(c_, b, 1, 0, nh, afi, nullptr, 0, 0, 0), 3) << afi;
    EXPECT_EQ(coprin_batch_buffer_add_path(c_, b, 1, 0, nh, 2, nullptr, 0, 0, 0), 1);
    coprin_batch_buffer_free(c_, b);
}

// IID updates as the update stream carries them, decoded by libcoprin, and
// IID request entries written into an IPv6 route buffer.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "coprin_batch.h"
#include "coprin_batch_route.h"
#include "coprin_fetch.h"
#include "coprin_iid.h"
#include "coprin_srv6.h"
#include "rib_client_batch_buf.h"
#include "rib_client_stream.h"
#include "tarnel/ondel_codec.h"
#include "tarnel/ondel_msgs.h"
#include "welk_c.h"

namespace {
void has(const ondel_msg_desc *d, void *rec, uint32_t field) { ondel_msg_set_has(d, rec, d->by_number[field], 1); }
void clear(const ondel_msg_desc *d, void *rec, uint32_t field) { ondel_msg_set_has(d, rec, d->by_number[field], 0); }

struct update_msg {
    ondel_coprin_iid_update m{};
    std::vector<ondel_srv6_prefix> sids;
    uint8_t sid_bytes[2][16] = {{0xfc, 0, 1}, {0xfc, 0, 2}};
    uint8_t esi[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t nh[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    char name[8] = "sl-blue";

    explicit update_msg(uint32_t type, bool with_ctx = true)
    {
        const ondel_msg_desc *cd = &ondel_coprin_iid_ctx_desc;
        ondel_coprin_iid_ctx &c = m.iid_ctx;
        c.type = type;
        has(cd, &c, 1);
        switch (type) {
        case 1:
            c.evpn_vpws.evi = 5, c.evpn_vpws.eth_tag = 6, c.evpn_vpws.type = 7;
            for (uint32_t f = 1; f <= 3; f++)
                has(&ondel_coprin_iid_evpn_vpws_ctx_desc, &c.evpn_vpws, f);
            break;
        case 2:
            c.lss.headend_type = 3;
            c.lss.nh_prefix = {nh, 16};
            sids.resize(2);
            for (int i = 0; i < 2; i++) {
                sids[i].addr = {sid_bytes[i], 16};
                has(&ondel_srv6_prefix_desc, &sids[i], 1);
            }
            c.lss.sids = sids.data();
            c.lss.n_sids = 2;
            for (uint32_t f = 2; f <= 6; f++)
                has(&ondel_coprin_iid_lss_ctx_desc, &c.lss, f);
            break;
        case 3:
            c.evpn_elan.evi = 9;
            c.evpn_elan.esi = {esi, 10};
            c.evpn_elan.nh = {nh, 16};
            c.evpn_elan.opaque_id = 11;
            for (uint32_t f = 1; f <= 6; f++)  // no encapsulation
                has(&ondel_coprin_iid_evpn_elan_ctx_desc, &c.evpn_elan, f);
            break;
        case 4:
            c.aft_nhg.vrf_id = 0x60000001;
            c.aft_nhg.aft_id = 0x123456789ull;
            has(&ondel_coprin_iid_aft_nhg_ctx_desc, &c.aft_nhg, 1);
            has(&ondel_coprin_iid_aft_nhg_ctx_desc, &c.aft_nhg, 2);
            break;
        case 6:
            c.sl_id.policy_id = 77, c.sl_id.preference = 200, c.sl_id.sl_name = name;
            for (uint32_t f = 2; f <= 4; f++)
                has(&ondel_coprin_iid_sl_id_ctx_desc, &c.sl_id, f);
            break;
        default:
            break;
        }
        if (type >= 1 && type <= 6)
            has(cd, &c, type + 1);
        if (with_ctx)
            has(&ondel_coprin_iid_update_desc, &m, 1);
        else
            memset(&m.iid_ctx, 0, sizeof m.iid_ctx);
        m.is_delete = true;
        m.iid = 0x2a;
        m.proto_id = 3;
        m.oor = true;
        for (uint32_t f = 2; f <= 5; f++)
            has(&ondel_coprin_iid_update_desc, &m, f);
    }
    std::vector<uint8_t> bytes()
    {
        std::vector<uint8_t> b(1024);
        size_t n = ondel_msg_encode(&ondel_coprin_iid_update_desc, &m, b.data(), b.size(), nullptr, nullptr, 0);
        b.resize(n);
        return b;
    }
};

struct seen {
    int calls = 0;
    uint32_t table = 0, op = 0;
    coprin_iid_update_t rec{};
};
void on_iid(uint32_t table, coprin_iid_update_t *rec, uint32_t op, void *user)
{
    auto *s = static_cast<seen *>(user);
    s->calls++;
    s->table = table;
    s->op = op;
    s->rec = *rec;
}

zumet decode(const std::vector<uint8_t> &msg, seen *s)
{
    void *h[COPRIN_FETCH_KINDS] = {};
    h[COPRIN_FETCH_IID] = (void *)on_iid;
    return rib_server_decode_iid_update(0xe0803fff, msg.data(), (uint32_t)msg.size(), h, s);
}

TEST(CoprinIid, UpdatesOfEveryContextKind)
{
    seen s;
    ASSERT_EQ(decode(update_msg(1).bytes(), &s), 0u);
    ASSERT_EQ(s.calls, 1);
    EXPECT_EQ(s.table, 0xe0803fffu);
    EXPECT_EQ(s.op, 1u);
    EXPECT_EQ(s.rec.iid, 0x2au);
    EXPECT_EQ(s.rec.proto_id, 3u);
    EXPECT_EQ(s.rec.oor, 1u);
    EXPECT_EQ(s.rec.req.kind, 1u);
    EXPECT_EQ(s.rec.req.u.evpn_vpws.evi, 5u);
    EXPECT_EQ(s.rec.req.u.evpn_vpws.type, 7u);

    ASSERT_EQ(decode(update_msg(3).bytes(), &s), 0u);
    EXPECT_EQ(memcmp(s.rec.req.u.evpn_elan.esi, update_msg(3).esi, 10), 0);
    EXPECT_EQ(s.rec.req.u.evpn_elan.nh[15], 1);
    EXPECT_EQ(s.rec.req.u.evpn_elan.opaque_id, 11u);
    EXPECT_EQ(s.rec.req.u.evpn_elan.encap, 255);  // absent

    ASSERT_EQ(decode(update_msg(4).bytes(), &s), 0u);
    EXPECT_EQ(s.rec.req.u.aft_nhg.vrf_id, 0x60000001u);
    EXPECT_EQ(s.rec.req.u.aft_nhg.aft_id, 0x123456789ull);
    // The prefix helpers read the same context.
    coprin_iid_ctx ctx;
    memcpy(&ctx, &s.rec.req, sizeof ctx);
    EXPECT_EQ(ctx.vrf_id, 0x60000001u);

    ASSERT_EQ(decode(update_msg(6).bytes(), &s), 0u);
    EXPECT_EQ(s.rec.req.u.sl_id.policy_id, 77);
    EXPECT_EQ(s.rec.req.u.sl_id.preference, 200u);
    EXPECT_STREQ(s.rec.req.u.sl_id.name, "sl-blue");
    EXPECT_EQ(s.calls, 4);
}

TEST(CoprinIid, RefusedUpdatesReachNoHandler)
{
    std::vector<uint8_t> garbage = {0x0a, 0x7f, 0x01};
    update_msg sl_reserved(6), sl_empty(6);
    sl_reserved.m.iid_ctx.sl_id.reserved = 1;
    has(&ondel_coprin_iid_sl_id_ctx_desc, &sl_reserved.m.iid_ctx.sl_id, 1);
    memset(&sl_empty.m.iid_ctx.sl_id, 0, sizeof sl_empty.m.iid_ctx.sl_id);
    clear(&ondel_coprin_iid_ctx_desc, &sl_empty.m.iid_ctx, 7);
    struct tc {
        const char *what;
        std::vector<uint8_t> msg;
        zumet want;
    } cases[] = {
        {"LSS context", update_msg(2).bytes(), 0x42d2c400u},
        {"no context", update_msg(1, false).bytes(), 0x42d2c400u},
        {"unknown kind", update_msg(9).bytes(), 0x42d2c400u},
        {"does not decode", garbage, 0xa2d28000u},
        {"SL-ID carrying reserved", sl_reserved.bytes(), 0x42d2c400u},
        {"SL-ID with nothing in it", sl_empty.bytes(), 0x42d2c400u},
    };
    for (auto &c : cases) {
        seen s;
        EXPECT_EQ(decode(c.msg, &s), c.want) << c.what;
        EXPECT_EQ(s.calls, 0) << c.what;
    }
    EXPECT_EQ(rib_server_decode_iid_update(0, nullptr, 0, nullptr, nullptr), 0xa2d28000u);
}

// A kind member is read only when it was sent; a group key only whole; a
// segment-list name keeps 128 characters.
TEST(CoprinIid, ContextMembersTakenOnlyWhenSent)
{
    seen s;
    update_msg elan(3);
    memset(&elan.m.iid_ctx.evpn_elan, 0, sizeof elan.m.iid_ctx.evpn_elan);
    clear(&ondel_coprin_iid_ctx_desc, &elan.m.iid_ctx, 4);
    ASSERT_EQ(decode(elan.bytes(), &s), 0u);
    EXPECT_EQ(s.rec.req.kind, 3u);
    EXPECT_EQ(s.rec.req.u.evpn_elan.encap, 0);  // nothing read, not even the default

    update_msg half(4);
    clear(&ondel_coprin_iid_aft_nhg_ctx_desc, &half.m.iid_ctx.aft_nhg, 2);
    ASSERT_EQ(decode(half.bytes(), &s), 0u);
    EXPECT_EQ(s.rec.req.kind, 4u);
    EXPECT_EQ(s.rec.req.u.aft_nhg.vrf_id, 0u);
    EXPECT_EQ(s.rec.req.u.aft_nhg.aft_id, 0u);

    update_msg longname(6);
    std::string name(140, 'n');
    longname.m.iid_ctx.sl_id.sl_name = name.data();
    ASSERT_EQ(decode(longname.bytes(), &s), 0u);
    EXPECT_EQ(strlen(s.rec.req.u.sl_id.name), 128u);
    EXPECT_EQ(s.calls, 3);
}

TEST(CoprinIid, EntryCarriesLssSids)
{
    coprin_iid_entry_t e;
    auto msg = update_msg(2).bytes();
    ASSERT_EQ(rib_server_decode_iid_entry(msg.data(), (uint32_t)msg.size(), &e), 0u);
    EXPECT_EQ(e.iid, 0x2au);
    EXPECT_EQ(e.req.kind, 2u);
    ASSERT_EQ(e.req.u.lss.num_sids, 2);
    EXPECT_EQ(e.req.u.lss.sids[1][2], 2);
    EXPECT_EQ(e.req.u.lss.headend_type, 3u);
    EXPECT_EQ(rib_server_decode_iid_entry(nullptr, 0, &e), 22u);
    EXPECT_EQ(rib_server_decode_iid_entry(msg.data(), (uint32_t)msg.size(), nullptr), 22u);
}

// The stream's IID record (type 21, TLV 48) reaches the kind-24 slot with
// the message; a record whose TLV is not 48 is dropped.
struct raw_seen {
    std::vector<uint8_t> msg;
    uint32_t table = 0;
};
void on_raw(uint32_t table, const uint8_t *m, uint32_t len, void *user)
{
    auto *r = static_cast<raw_seen *>(user);
    r->table = table;
    r->msg.assign(m, m + len);
}
std::vector<uint8_t> block(const std::vector<uint8_t> &msg, uint16_t tlv)
{
    std::vector<uint8_t> r;
    auto be = [&r](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--)
            r.push_back((uint8_t)(v >> (8 * i)));
    };
    uint32_t rec = 16 + 8 + (uint32_t)msg.size() + 8;
    be(8 + rec, 4), be(1, 2), be(0, 2);
    be(0xe0803fff, 4), be(21, 2), be(0, 2), be(48, 4), be(rec, 4);
    be(0, 4), be(tlv, 2), be(msg.size(), 2);
    r.insert(r.end(), msg.begin(), msg.end());
    be(0, 8);
    return r;
}
TEST(CoprinIid, StreamRecordReachesTheIidSlot)
{
    auto msg = update_msg(1).bytes();
    for (uint16_t tlv : {48, 47}) {
        void *h[COPRIN_FETCH_KINDS] = {};
        h[COPRIN_FETCH_IID] = (void *)on_raw;
        raw_seen r;
        auto blk = block(msg, tlv);
        uint16_t flags;
        rib_client_process_update_block(blk.data(), (uint32_t)blk.size(), 1, h, false, &r, &flags);
        if (tlv == 48) {
            EXPECT_EQ(r.msg, msg);
            EXPECT_EQ(r.table, 0xe0803fffu);
        } else {
            EXPECT_TRUE(r.msg.empty());
        }
    }
}

class CoprinIidReq : public ::testing::Test {
protected:
    void SetUp() override { b_ = coprin6_batch_buffer_allocate(0); }
    void TearDown() override { coprin6_batch_buffer_free(b_); }
    // The route entries of the route item at offset off of the items.
    std::vector<uint8_t> entry(uint32_t off, uint8_t type)
    {
        const uint8_t *r = b_->msg + kRibBatchHdr + off;
        uint16_t len = (uint16_t)(r[64] << 8 | r[65]);
        for (uint32_t o = 0; o + 4 <= len;) {
            uint16_t l;
            memcpy(&l, r + 68 + o + 2, 2);
            if (r[68 + o] == type)
                return std::vector<uint8_t>(r + 68 + o + 4, r + 68 + o + 4 + l);
            o += 4u + l;
        }
        return {};
    }
    rib_batch_buffer *b_ = nullptr;
};

TEST_F(CoprinIidReq, EntriesOnTheIidAndDefaultTablesOnly)
{
    coprin_iid_req_t req{};
    req.kind = 4;
    req.u.aft_nhg.vrf_id = 7;
    static const uint8_t any[16] = {};
    struct tc {
        uint32_t table;
        int want;
    } cases[] = {{COPRIN_IID_TABLE_ID, 1}, {welk_c_tbl_id_ipv6_ucast_dflt(), 1}, {welk_c_tbl_id_ipv4_ucast_dflt(), 1},
                 {0xe0800011u, 13}};
    for (auto &c : cases) {
        coprin6_batch_buffer_clear(b_);
        coprin6_batch_buffer_init(b_, c.table, 1);
        ASSERT_EQ(coprin6_batch_buffer_init_route(b_, any, 0), 1);
        EXPECT_EQ(coprin6_batch_buffer_free_iid_req(b_, &req, 0x33, 0xabcdefull), c.want) << std::hex << c.table;
    }
    // The last accepted one: request, free flag, IID, context.
    coprin6_batch_buffer_clear(b_);
    coprin6_batch_buffer_init(b_, COPRIN_IID_TABLE_ID, 1);
    ASSERT_EQ(coprin6_batch_buffer_init_route(b_, any, 0), 1);
    ASSERT_EQ(coprin6_batch_buffer_free_iid_req(b_, &req, 0x33, 0xabcdefull), 1);
    auto e = entry(0, 15);
    ASSERT_EQ(e.size(), 168u);
    EXPECT_EQ(memcmp(e.data(), &req, 152), 0);
    uint32_t flag, iid;
    uint64_t ctx;
    memcpy(&flag, e.data() + 152, 4);
    memcpy(&iid, e.data() + 156, 4);
    memcpy(&ctx, e.data() + 160, 8);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(iid, 0x33u);
    EXPECT_EQ(ctx, 0xabcdefull);
    // A second request on the same route is refused by the entry rules.
    EXPECT_EQ(coprin6_batch_buffer_add_iid_req(b_, &req, 1), 15);

    // A multi-table batch needs its open table item.
    coprin6_batch_buffer_init2(b_);
    EXPECT_EQ(coprin6_batch_buffer_add_iid_req(b_, &req, 1), BATCH_BUFFER_INVALID_IID_TABLE_ID);
    // The IID-only form: table item, route ::/0 with the request, finished.
    ASSERT_EQ(coprin6_batch_buffer_add_iid_only_req(b_, 9, &req, 5), 1);
    const uint8_t *t = b_->msg + kRibBatchHdr;
    EXPECT_EQ(t[0], 6);
    EXPECT_EQ((uint32_t)(t[8] << 24 | t[9] << 16 | t[10] << 8 | t[11]), COPRIN_IID_TABLE_ID);
    EXPECT_EQ(b_->msg[kRibBatchHdr + 12], 1);  // the route item
    EXPECT_EQ(entry(12, 15).size(), 168u);
    EXPECT_EQ(b_->data_len, 12u + 336u + 172u);
}

}  // namespace

namespace {
TEST_F(CoprinIidReq, SidRequestEntries)
{
    uint8_t req[240] = {};
    uint32_t locator = 7;
    memcpy(req, &locator, 4);
    static const uint8_t any[16] = {};
    uint8_t pfx[16] = {0x20, 0x01};
    coprin6_batch_buffer_init(b_, welk_c_tbl_id_ipv6_ucast_dflt(), 1);
    ASSERT_EQ(coprin6_batch_buffer_init_route(b_, pfx, 32), BATCH_BUFFER_SUCCESS);
    EXPECT_EQ(coprin6_batch_buffer_add_srv6_sid_req(b_, req, 1), BATCH_BUFFER_PREFIX_WITH_ALLOC_REQ);  // not ::
    coprin6_batch_buffer_clear(b_);
    ASSERT_EQ(coprin6_batch_buffer_init_route(b_, any, 0), BATCH_BUFFER_SUCCESS);
    uint8_t bad[240] = {};
    EXPECT_EQ(coprin6_batch_buffer_add_srv6_sid_req(b_, bad, 1), BATCH_BUFFER_INVALID_SRV6_LOCATOR_ID);
    memset(bad, 0xff, 4);
    EXPECT_EQ(coprin6_batch_buffer_add_srv6_sid_req(b_, bad, 1), BATCH_BUFFER_INVALID_SRV6_LOCATOR_ID);
    ASSERT_EQ(coprin6_batch_buffer_immediate_free_srv6_sid_req(b_, req, 0x77), BATCH_BUFFER_SUCCESS);
    auto e = entry(0, 14);
    ASSERT_EQ(e.size(), 256u);
    EXPECT_EQ(memcmp(e.data(), req, 240), 0);
    uint64_t ctx;
    uint32_t fr, imm;
    memcpy(&ctx, e.data() + 240, 8);
    memcpy(&fr, e.data() + 248, 4);
    memcpy(&imm, e.data() + 252, 4);
    EXPECT_EQ(ctx, 0x77u);
    EXPECT_EQ(fr, 1u);
    EXPECT_EQ(imm, 1u);
    // One request per route; an IID request does not go with it.
    EXPECT_EQ(coprin6_batch_buffer_add_srv6_sid_req(b_, req, 1), BATCH_BUFFER_ATTR_EXISTS);
    coprin_iid_req_t iid{};
    coprin6_batch_buffer_init(b_, COPRIN_IID_TABLE_ID, 1);
    EXPECT_EQ(coprin6_batch_buffer_add_iid_req(b_, &iid, 1), BATCH_BUFFER_INCOMPATIBLE_ATTR_SET);
    EXPECT_EQ(coprin6_batch_buffer_add_route3(b_), BATCH_BUFFER_SUCCESS);
}
}  // namespace

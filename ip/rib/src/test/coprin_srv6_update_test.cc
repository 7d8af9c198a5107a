// SRv6 updates of the stream into the records their handlers take.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "coprin_fetch.h"
#include "coprin_srv6_update.h"
#include "rib_client_stream.h"
#include "rib_errors.h"
#include "tarnel/ondel_msgs.h"
#include "tessa_test.h"

namespace {
struct seen {
    int opcode = 0, endpoint = 0;
    uint32_t table = 0, op = 0;
    coprin_srv6_opcode_entry oe{};
    coprin_srv6_static_endpoint_entry ee{};
};
void on_opcode(uint32_t table, coprin_srv6_opcode_entry *e, uint32_t op, void *u)
{
    auto *s = static_cast<seen *>(u);
    s->opcode++;
    s->table = table;
    s->op = op;
    memcpy(&s->oe, e, sizeof s->oe);
}
void on_endpoint(uint32_t table, coprin_srv6_static_endpoint_entry *e, uint32_t op, void *u)
{
    auto *s = static_cast<seen *>(u);
    s->endpoint++;
    s->table = table;
    s->op = op;
    memcpy(&s->ee, e, sizeof s->ee);
}

std::vector<uint8_t> encode(const ondel_coprin_srv6_update &u)
{
    size_t n = ondel_coprin_srv6_update_encode_ext(&u, nullptr, 0, nullptr, nullptr, 0);
    std::vector<uint8_t> b(n);
    ondel_coprin_srv6_update_encode_ext(&u, b.data(), n, nullptr, nullptr, 0);
    return b;
}

uint8_t g_sid[16] = {0xfc, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
char g_if[] = "Gi0/0/0/1", g_diff[] = "blue";

// An opcode update of an End.X SID (message behaviour 6).
ondel_coprin_srv6_update opcode_update(bool with_opcode)
{
    ondel_coprin_srv6_update u{};
    u.type = (ondel_coprin_srv6_update_type)2;
    ondel_coprin_srv6_update_set_has_type(&u, 1);
    auto &o = u.opcode_update;
    o.locator_id = 3;
    ondel_coprin_srv6_opcode_update_set_has_locator_id(&o, 1);
    if (with_opcode) {
        o.sid_opcode = 0x40;
        ondel_coprin_srv6_opcode_update_set_has_sid_opcode(&o, 1);
    }
    o.proto_id = 9;
    ondel_coprin_srv6_opcode_update_set_has_proto_id(&o, 1);
    o.is_delete = 1;
    ondel_coprin_srv6_opcode_update_set_has_is_delete(&o, 1);
    auto &c = o.sid_ctx;
    c.end_func_type = (ondel_coprin_srv6_end_func_type)6;
    ondel_coprin_srv6_sid_ctx_set_has_end_func_type(&c, 1);
    c.x_ctx.is_protected = 1;
    ondel_coprin_srv6_x_ctx_set_has_is_protected(&c.x_ctx, 1);
    c.x_ctx.opaque_id = 77;
    ondel_coprin_srv6_x_ctx_set_has_opaque_id(&c.x_ctx, 1);
    c.x_ctx.nh_addr.addr = ondel_bytes{g_sid, 16};
    ondel_coprin_srv6_prefix_set_has_addr(&c.x_ctx.nh_addr, 1);
    ondel_coprin_srv6_x_ctx_set_has_nh_addr(&c.x_ctx, 1);
    c.x_ctx.ifname = g_if;
    ondel_coprin_srv6_x_ctx_set_has_ifname(&c.x_ctx, 1);
    c.x_ctx.differentiator = g_diff;
    ondel_coprin_srv6_x_ctx_set_has_differentiator(&c.x_ctx, 1);
    ondel_coprin_srv6_sid_ctx_set_has_x_ctx(&c, 1);
    ondel_coprin_srv6_opcode_update_set_has_sid_ctx(&o, 1);
    ondel_coprin_srv6_update_set_has_opcode_update(&u, 1);
    return u;
}

// A static endpoint (message behaviour 39, uDT2U) with or without its SID.
ondel_coprin_srv6_update endpoint_update(bool with_sid)
{
    ondel_coprin_srv6_update u{};
    u.type = (ondel_coprin_srv6_update_type)3;
    ondel_coprin_srv6_update_set_has_type(&u, 1);
    auto &e = u.static_endpoint_update;
    if (with_sid) {
        e.sid.addr = ondel_bytes{g_sid, 16};
        ondel_coprin_srv6_prefix_set_has_addr(&e.sid, 1);
        e.sid.prefix_len = 64;
        ondel_coprin_srv6_prefix_set_has_prefix_len(&e.sid, 1);
        ondel_coprin_srv6_static_endpoint_update_set_has_sid(&e, 1);
    }
    e.behavior = 39;
    ondel_coprin_srv6_static_endpoint_update_set_has_behavior(&e, 1);
    e.sid_ctx.udt2u_ctx.evi = 100;
    e.sid_ctx.udt2u_ctx.opaque_id = 5;
    ondel_coprin_srv6_udt2u_ctx_set_has_evi(&e.sid_ctx.udt2u_ctx, 1);
    ondel_coprin_srv6_udt2u_ctx_set_has_opaque_id(&e.sid_ctx.udt2u_ctx, 1);
    ondel_coprin_srv6_sid_ctx_set_has_udt2u_ctx(&e.sid_ctx, 1);
    ondel_coprin_srv6_static_endpoint_update_set_has_sid_ctx(&e, 1);
    ondel_coprin_srv6_update_set_has_static_endpoint_update(&u, 1);
    return u;
}
}  // namespace

TEST(CoprinSrv6Update, UpdatesReachTheirHandlers)
{
    void *h[COPRIN_FETCH_KINDS] = {};
    h[COPRIN_FETCH_SRV6_OPCODE] = (void *)on_opcode;
    h[COPRIN_FETCH_SRV6_STATIC_END] = (void *)on_endpoint;

    seen s;
    auto msg = encode(opcode_update(true));
    ASSERT_EQ(rib_server_decode_srv6_update(0xe0800000u, msg.data(), (uint32_t)msg.size(), h, &s), 0u);
    ASSERT_EQ(s.opcode, 1);
    EXPECT_EQ(s.op, 1u);
    EXPECT_EQ(s.oe.opcode, 0x40u);
    EXPECT_EQ(s.oe.behavior, 6u);
    EXPECT_EQ(s.oe.locator_id, 3u);
    EXPECT_EQ(s.oe.value, 9u);
    EXPECT_EQ(s.oe.ctx.value, 77u);
    EXPECT_EQ(s.oe.ctx.value8, 1);
    EXPECT_EQ(memcmp(s.oe.ctx.addr, g_sid, 16), 0);
    EXPECT_STREQ(s.oe.ctx.name2, g_if);
    EXPECT_STREQ(s.oe.ctx.name, g_diff);

    msg = encode(endpoint_update(true));
    ASSERT_EQ(rib_server_decode_srv6_update(0xe0800000u, msg.data(), (uint32_t)msg.size(), h, &s), 0u);
    ASSERT_EQ(s.endpoint, 1);
    EXPECT_EQ(s.ee.behavior, 67u);
    EXPECT_EQ(memcmp(s.ee.sid.addr, g_sid, 16), 0);
    EXPECT_EQ(s.ee.sid.len, 64);
    EXPECT_EQ(s.ee.ctx.table_id, 100u);
    EXPECT_EQ(s.ee.ctx.value, 5u);

    // Without its SID the endpoint still goes on, with the missing-SID result.
    msg = encode(endpoint_update(false));
    EXPECT_EQ(rib_server_decode_srv6_update(0xe0800000u, msg.data(), (uint32_t)msg.size(), h, &s), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(s.endpoint, 2);
    // An opcode update without its opcode is not handed on.
    msg = encode(opcode_update(false));
    EXPECT_EQ(rib_server_decode_srv6_update(0xe0800000u, msg.data(), (uint32_t)msg.size(), h, &s), 0u);
    EXPECT_EQ(s.opcode, 1);
    coprin_srv6_opcode_entry oe;
    EXPECT_EQ(rib_server_decode_srv6_opcode_entry_from_msg(nullptr, 0, &oe), 22u);
    // A configuration or opcode update with nothing in its part is refused.
    for (uint32_t type : {1u, 2u}) {
        ondel_coprin_srv6_update empty{};
        empty.type = (ondel_coprin_srv6_update_type)type;
        ondel_coprin_srv6_update_set_has_type(&empty, 1);
        msg = encode(empty);
        EXPECT_EQ(rib_server_decode_srv6_update(0xe0800000u, msg.data(), (uint32_t)msg.size(), h, &s), 22u) << type;
    }
    // Bytes that are no message reach no handler.
    uint8_t junk[] = {0x0a, 0x05, 0x01};
    EXPECT_EQ(rib_server_decode_srv6_update(0xe0800000u, junk, sizeof junk, h, &s), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(s.opcode + s.endpoint, 3);
}

// Application data: at most eight bytes into an opcode entry; a static
// endpoint keeps none.
TEST(CoprinSrv6Update, ApplicationDataOnlyOnOpcodeEntries)
{
    void *h[COPRIN_FETCH_KINDS] = {};
    h[COPRIN_FETCH_SRV6_OPCODE] = (void *)on_opcode;
    h[COPRIN_FETCH_SRV6_STATIC_END] = (void *)on_endpoint;
    uint8_t app[9] = {1, 2, 3, 4, 5, 6, 7, 200, 9};
    seen s;
    ondel_coprin_srv6_update u = opcode_update(true);
    u.opcode_update.sid_ctx.app_data = app;
    u.opcode_update.sid_ctx.n_app_data = 9;
    ondel_coprin_srv6_sid_ctx_set_has_app_data(&u.opcode_update.sid_ctx, 1);
    auto msg = encode(u);
    ASSERT_EQ(rib_server_decode_srv6_update(0xe0800000u, msg.data(), (uint32_t)msg.size(), h, &s), 0u);
    ASSERT_EQ(s.opcode, 1);
    EXPECT_EQ(memcmp(s.oe.ctx.app_data, app, 8), 0);
    EXPECT_EQ(s.oe.ctx.pad2[0], 0);
    size_t n = ondel_coprin_srv6_opcode_update_encode_ext(&u.opcode_update, nullptr, 0, nullptr, nullptr, 0);
    std::vector<uint8_t> rec(n);
    ondel_coprin_srv6_opcode_update_encode_ext(&u.opcode_update, rec.data(), n, nullptr, nullptr, 0);
    coprin_srv6_opcode_entry oe;
    ASSERT_EQ(rib_server_decode_srv6_opcode_entry_from_msg(rec.data(), (uint32_t)rec.size(), &oe), 0u);
    EXPECT_EQ(memcmp(oe.ctx.app_data, app, 8), 0);

    ondel_coprin_srv6_update e = endpoint_update(true);
    e.static_endpoint_update.sid_ctx.app_data = app;
    e.static_endpoint_update.sid_ctx.n_app_data = 8;
    ondel_coprin_srv6_sid_ctx_set_has_app_data(&e.static_endpoint_update.sid_ctx, 1);
    msg = encode(e);
    ASSERT_EQ(rib_server_decode_srv6_update(0xe0800000u, msg.data(), (uint32_t)msg.size(), h, &s), 0u);
    ASSERT_EQ(s.endpoint, 1);
    const uint8_t none[8] = {};
    EXPECT_EQ(memcmp(s.ee.ctx.app_data, none, 8), 0);
}

// The behaviour chooses the member: one of another behaviour is ignored,
// one sent without its bit in the context still counts, numbers keep their
// native widths, and an adjacency without a name is named by its handle.
TEST(CoprinSrv6Update, BehaviourChoosesTheContextMember)
{
    tessa_test::TempRoot root;
    std::string dir = root.host("/etc/imc");
    ASSERT_EQ(system(("mkdir -p " + dir + " && echo '0x1a0 Hu0/0/0/7' > " + dir + "/interfaces").c_str()), 0);
    auto entry = [](const ondel_coprin_srv6_update &u) {
        size_t n = ondel_coprin_srv6_opcode_update_encode_ext(&u.opcode_update, nullptr, 0, nullptr, nullptr, 0);
        std::vector<uint8_t> msg(n);
        ondel_coprin_srv6_opcode_update_encode_ext(&u.opcode_update, msg.data(), n, nullptr, nullptr, 0);
        coprin_srv6_opcode_entry oe;
        memset(&oe, 0xee, sizeof oe);
        EXPECT_EQ(rib_server_decode_srv6_opcode_entry_from_msg(msg.data(), (uint32_t)msg.size(), &oe), 0u);
        return oe;
    };
    coprin_srv6_end_ctx zero;
    memset(&zero, 0, sizeof zero);

    // End.X carrying an End member: no parameters.
    ondel_coprin_srv6_update other = opcode_update(true);
    auto &oc = other.opcode_update.sid_ctx;
    memset(&oc.x_ctx, 0, sizeof oc.x_ctx);
    ondel_coprin_srv6_sid_ctx_set_has_x_ctx(&oc, 0);
    oc.e_ctx.table_id = 5;
    ondel_coprin_srv6_e_ctx_set_has_table_id(&oc.e_ctx, 1);
    ondel_coprin_srv6_sid_ctx_set_has_e_ctx(&oc, 1);
    coprin_srv6_opcode_entry oe = entry(other);
    EXPECT_EQ(oe.behavior, 6u);
    EXPECT_EQ(memcmp(&oe.ctx, &zero, sizeof zero), 0);

    // End.X with its own bits only, an opaque id past 8 bits and no name.
    ondel_coprin_srv6_update bare = opcode_update(true);
    auto &x = bare.opcode_update.sid_ctx.x_ctx;
    ondel_coprin_srv6_sid_ctx_set_has_x_ctx(&bare.opcode_update.sid_ctx, 0);
    x.opaque_id = 300;
    x.ifname = nullptr;
    ondel_coprin_srv6_x_ctx_set_has_ifname(&x, 0);
    x.if_handle = 0x1a0;
    ondel_coprin_srv6_x_ctx_set_has_if_handle(&x, 1);
    oe = entry(bare);
    EXPECT_EQ(oe.ctx.value, 44u);
    EXPECT_EQ(oe.ctx.value2, 0x1a0u);
    EXPECT_STREQ(oe.ctx.name2, "Hu0/0/0/7");
    EXPECT_STREQ(oe.ctx.name, g_diff);

    // End (wire 2): a 16-bit opaque id.
    ondel_coprin_srv6_update end = other;
    end.opcode_update.sid_ctx.end_func_type = (ondel_coprin_srv6_end_func_type)2;
    end.opcode_update.sid_ctx.e_ctx.opaque_id = 0x12345;
    ondel_coprin_srv6_e_ctx_set_has_opaque_id(&end.opcode_update.sid_ctx.e_ctx, 1);
    oe = entry(end);
    EXPECT_EQ(oe.behavior, 2u);
    EXPECT_EQ(oe.ctx.table_id, 5u);
    EXPECT_EQ(oe.ctx.value, 0x2345u);
}

TEST(CoprinSrv6Update, BehaviourTable)
{
    struct {
        uint32_t msg, want;
    } cases[] = {{2, 2}, {6, 6}, {16, 16}, {21, 21}, {22, 0}, {23, 23}, {29, 51}, {33, 48},
                 {37, 29}, {39, 67}, {44, 72}, {47, 53}, {48, 0}, {0, 0}, {1, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(coprin_srv6_behavior_to_end_func(c.msg), c.want) << c.msg;
}

// A stream record of type 20 reaches the SRv6 slot undecoded.
TEST(CoprinSrv6Update, StreamRecordReachesTheSrv6Slot)
{
    auto msg = encode(opcode_update(true));
    std::vector<uint8_t> b;
    auto be = [&b](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--)
            b.push_back((uint8_t)(v >> (8 * i)));
    };
    uint32_t rec = 16 + (uint32_t)msg.size();
    be(8 + rec, 4), be(1, 2), be(0, 2);
    be(0xe0800000u, 4), be(20, 2), be(0, 2), be(0, 4), be(rec, 4);
    b.insert(b.end(), msg.begin(), msg.end());
    struct raw {
        std::vector<uint8_t> m;
    } r;
    void *h[COPRIN_FETCH_KINDS] = {};
    h[COPRIN_FETCH_SRV6] = (void *)+[](uint32_t, const uint8_t *m, uint32_t len, void *u) {
        static_cast<raw *>(u)->m.assign(m, m + len);
    };
    uint16_t flags;
    rib_client_process_update_block(b.data(), (uint32_t)b.size(), 1, h, false, &r, &flags);
    EXPECT_EQ(r.m, msg);
}

// A configuration of 20 locators hands the first 16 to the handler, with
// the global part; the second source address stands in for an empty first.
TEST(CoprinSrv6Update, ConfigurationKeepsSixteenLocators)
{
    static char names[20][16];
    static ondel_coprin_srv6_locator locs[20];
    ondel_coprin_srv6_update u{};
    u.type = (ondel_coprin_srv6_update_type)1;
    ondel_coprin_srv6_update_set_has_type(&u, 1);
    auto &c = u.cfg_update;
    auto &g = c.glb_info;
    g.state = 1;
    ondel_coprin_srv6_glb_info_set_has_state(&g, 1);
    static uint8_t zero16[16] = {};
    g.encap_info.default_sa.addr = ondel_bytes{zero16, 16};
    ondel_coprin_srv6_prefix_set_has_addr(&g.encap_info.default_sa, 1);
    ondel_coprin_srv6_glb_encap_info_set_has_default_sa(&g.encap_info, 1);
    g.encap_info.configured_sa.addr = ondel_bytes{g_sid, 16};
    ondel_coprin_srv6_prefix_set_has_addr(&g.encap_info.configured_sa, 1);
    ondel_coprin_srv6_glb_encap_info_set_has_configured_sa(&g.encap_info, 1);
    ondel_coprin_srv6_glb_info_set_has_encap_info(&g, 1);
    ondel_coprin_srv6_cfg_update_set_has_glb_info(&c, 1);
    for (int i = 0; i < 20; i++) {
        snprintf(names[i], sizeof names[i], "loc%d", i);
        locs[i] = ondel_coprin_srv6_locator{};
        locs[i].name = names[i];
        ondel_coprin_srv6_locator_set_has_name(&locs[i], 1);
        locs[i].id = 100 + i;
        ondel_coprin_srv6_locator_set_has_id(&locs[i], 1);
    }
    c.locator = locs;
    c.n_locator = 20;
    ondel_coprin_srv6_cfg_update_set_has_locator(&c, 1);
    ondel_coprin_srv6_update_set_has_cfg_update(&u, 1);
    auto msg = encode(u);

    struct got {
        int calls = 0;
        coprin_srv6_config cfg;
    };
    static got g_got;
    g_got.calls = 0;
    void *h[COPRIN_FETCH_KINDS] = {};
    h[COPRIN_FETCH_SRV6_CONFIG] = (void *)+[](uint32_t, coprin_srv6_config *rec, void *) {
        g_got.calls++;
        memcpy(&g_got.cfg, rec, sizeof g_got.cfg);
    };
    ASSERT_EQ(rib_server_decode_srv6_update(0xe0800000u, msg.data(), (uint32_t)msg.size(), h, nullptr), 0u);
    ASSERT_EQ(g_got.calls, 1);
    EXPECT_EQ(g_got.cfg.glb.state, 1u);
    EXPECT_EQ(memcmp(g_got.cfg.glb.encap_sa.addr, g_sid, 16), 0);
    EXPECT_EQ(g_got.cfg.glb.encap_sa.len, 128);
    EXPECT_EQ(g_got.cfg.glb.evpn_nexthdr, 143u);
    EXPECT_EQ(g_got.cfg.glb.lib_start, 0xffffu);
    EXPECT_STREQ(g_got.cfg.locators[0].name, "loc0");
    EXPECT_EQ(g_got.cfg.locators[15].id, 115u);

    coprin_srv6_locator_record l;
    auto one = std::vector<uint8_t>(1, 0);
    size_t n = ondel_coprin_srv6_locator_encode_ext(&locs[3], nullptr, 0, nullptr, nullptr, 0);
    one.resize(n);
    ondel_coprin_srv6_locator_encode_ext(&locs[3], one.data(), n, nullptr, nullptr, 0);
    ASSERT_EQ(rib_server_srv6_decode_locator_from_msg(one.data(), (uint32_t)n, &l), 0u);
    EXPECT_STREQ(l.name, "loc3");
    EXPECT_EQ(l.lib_ranges[0], 0xffffu);  // not given

    // One range value given; a SID without a format takes the locator's.
    ondel_coprin_srv6_locator loc = locs[3];
    loc.fmt = 2;
    ondel_coprin_srv6_locator_set_has_fmt(&loc, 1);
    loc.lib_ranges.elib_start = 0xfe00;
    ondel_coprin_srv6_lib_ranges_set_has_elib_start(&loc.lib_ranges, 1);
    ondel_coprin_srv6_sid_info sid{};
    sid.behavior = 34;
    ondel_coprin_srv6_sid_info_set_has_behavior(&sid, 1);
    loc.sid_info = &sid;
    loc.n_sid_info = 1;
    ondel_coprin_srv6_locator_set_has_sid_info(&loc, 1);
    n = ondel_coprin_srv6_locator_encode_ext(&loc, nullptr, 0, nullptr, nullptr, 0);
    one.assign(n, 0);
    ondel_coprin_srv6_locator_encode_ext(&loc, one.data(), n, nullptr, nullptr, 0);
    ASSERT_EQ(rib_server_srv6_decode_locator_from_msg(one.data(), (uint32_t)n, &l), 0u);
    EXPECT_EQ(l.lib_ranges[0], 0xffffu);
    EXPECT_EQ(l.lib_ranges[2], 0xfe00u);
    ASSERT_EQ(l.n_sid_fmts, 1u);
    EXPECT_EQ(l.sid_fmts[0].behavior, 42u);
    EXPECT_EQ(l.sid_fmts[0].fmt, 2u);
    EXPECT_EQ(rib_server_srv6_decode_locator_from_msg(one.data(), (uint32_t)n, nullptr), 22u);
    uint8_t junk[] = {0x0a, 0x05};
    EXPECT_NE(rib_server_srv6_decode_locator_from_msg(junk, sizeof junk, &l), 0u);
}

// The configured source address wins over a set default one; the ranges
// are those of the format-2 entry, each 0xffff unless given; a hop limit is
// read with its propagation flag only.
TEST(CoprinSrv6Update, GlobalInformationRules)
{
    static uint8_t dflt[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    ondel_coprin_srv6_glb_info g{};
    auto &e = g.encap_info;
    e.default_sa.addr = ondel_bytes{dflt, 16};
    ondel_coprin_srv6_prefix_set_has_addr(&e.default_sa, 1);
    e.configured_sa.addr = ondel_bytes{g_sid, 16};
    ondel_coprin_srv6_prefix_set_has_addr(&e.configured_sa, 1);
    e.hop_limit = 64;  // without hop_limit_propagate
    ondel_coprin_srv6_glb_encap_info_set_has_hop_limit(&e, 1);
    ondel_coprin_srv6_glb_info_set_has_encap_info(&g, 1);
    ondel_coprin_srv6_fmt_config_info fmts[2] = {};
    fmts[0].fmt = 1;
    ondel_coprin_srv6_fmt_config_info_set_has_fmt(&fmts[0], 1);
    fmts[0].usid_wlib_ranges.ewlib_start = 7;
    ondel_coprin_srv6_usid_wlib_ranges_set_has_ewlib_start(&fmts[0].usid_wlib_ranges, 1);
    ondel_coprin_srv6_fmt_config_info_set_has_usid_wlib_ranges(&fmts[0], 1);
    fmts[1].fmt = 2;
    ondel_coprin_srv6_fmt_config_info_set_has_fmt(&fmts[1], 1);
    fmts[1].usid_lib_ranges.lib_start = 0xe000;
    ondel_coprin_srv6_usid_lib_ranges_set_has_lib_start(&fmts[1].usid_lib_ranges, 1);
    ondel_coprin_srv6_fmt_config_info_set_has_usid_lib_ranges(&fmts[1], 1);
    g.fmt_config_info = fmts;
    g.n_fmt_config_info = 2;
    ondel_coprin_srv6_glb_info_set_has_fmt_config_info(&g, 1);
    size_t n = ondel_coprin_srv6_glb_info_encode_ext(&g, nullptr, 0, nullptr, nullptr, 0);
    std::vector<uint8_t> msg(n);
    ondel_coprin_srv6_glb_info_encode_ext(&g, msg.data(), n, nullptr, nullptr, 0);
    coprin_srv6_glb_record r;
    ASSERT_EQ(rib_server_srv6_decode_glb_info_from_msg(msg.data(), (uint32_t)n, &r), 0u);
    EXPECT_EQ(memcmp(r.encap_sa.addr, g_sid, 16), 0);
    EXPECT_EQ(r.hop_limit, 0u);
    EXPECT_EQ(r.lib_start, 0xe000u);
    EXPECT_EQ(r.elib_start, 0xffffu);
    EXPECT_EQ(r.ewlib_start, 0xffffu);
}

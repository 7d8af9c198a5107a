// The codec engine through the generated operations: the
// reference byte vectors of the messages, every decode result, spans, duplicate, free.
#include "tarnel_test_util.h"

#include <tarnel/ondel_msgs.h>
#include <tarnel/ondel_srv6_sid_ctx.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>

using namespace tarnel_test;

namespace {

template <typename R> R zero()
{
    R r;
    memset(&r, 0, sizeof r);
    return r;
}

TEST(TarnelVectors, MessagePrefixAndOperType)
{
    auto p = zero<ondel_rib_msg_prefix>();
    p.afi = 2;
    p.addr_len = 32;
    p.ipv4_addr = 300;
    p.has_bits = 0x7;
    Bytes b = enc(&ondel_rib_msg_prefix_desc, &p);
    EXPECT_EQ(b, hex("08 02 10 20 18 AC 02"));
    auto q = zero<ondel_rib_msg_prefix>();
    ASSERT_EQ(ondel_rib_msg_prefix_decode_ext(&q, b.data(), b.size(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(q.afi, 2u);
    EXPECT_EQ(q.addr_len, 32u);
    EXPECT_EQ(q.ipv4_addr, 300u);
    EXPECT_EQ(q.has_bits, 0x7);

    // A zero-length bytes field still travels.
    p.has_bits = 0x8;
    EXPECT_EQ(enc(&ondel_rib_msg_prefix_desc, &p), hex("22 00"));

    auto o = zero<ondel_rib_srv6_oper_type>();
    o.use_first = 1;
    o.has_bits = 1;
    EXPECT_EQ(enc(&ondel_rib_srv6_oper_type_desc, &o), hex("08 01"));
    o.use_first = 5;
    b = enc(&ondel_rib_srv6_oper_type_desc, &o);
    EXPECT_EQ(b, hex("08 05"));
    auto o2 = zero<ondel_rib_srv6_oper_type>();
    ASSERT_EQ(ondel_rib_srv6_oper_type_decode_ext(&o2, b.data(), b.size()), 0);
    EXPECT_EQ(o2.use_first, 1);
    // A stored byte that is not a valid one-byte varint is written as 1.
    o.use_first = 0x90;
    EXPECT_EQ(enc(&ondel_rib_srv6_oper_type_desc, &o), hex("08 01"));
}

TEST(TarnelVectors, EncapKeyFixed32AndIds)
{
    auto k = zero<ondel_rib_encap_id_key>();
    k.value_6 = 0x01020304;
    ondel_rib_encap_id_key_set_has_value_6(&k, 1);
    Bytes b = enc(&ondel_rib_encap_id_key_desc, &k);
    EXPECT_EQ(b, hex("35 04 03 02 01"));
    auto k2 = zero<ondel_rib_encap_id_key>();
    ASSERT_EQ(ondel_rib_encap_id_key_decode_ext(&k2, b.data(), b.size(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(k2.value_6, 0x01020304u);
    Bytes wrong = hex("30 04");
    EXPECT_EQ(ondel_rib_encap_id_key_decode_ext(&k2, wrong.data(), wrong.size(), nullptr, nullptr, 0), -3);
    Bytes shortfix = hex("35 04 03 02");
    EXPECT_EQ(ondel_rib_encap_id_key_decode_ext(&k2, shortfix.data(), shortfix.size(), nullptr, nullptr, 0), -1);

    auto id = zero<ondel_rib_encap_id>();
    id.encap_id = ~0ull;
    id.has_bits = 1;
    b = enc(&ondel_rib_encap_id_desc, &id);
    EXPECT_EQ(b.size(), 11u);
    auto id2 = zero<ondel_rib_encap_id>();
    ASSERT_EQ(ondel_rib_encap_id_decode_ext(&id2, b.data(), b.size()), 0);
    EXPECT_EQ(id2.encap_id, ~0ull);
}

TEST(TarnelVectors, IidContextAndUpdate)
{
    auto u = zero<ondel_coprin_iid_update>();
    u.iid_ctx.type = 1;
    ondel_coprin_iid_ctx_set_has_type(&u.iid_ctx, 1);
    ondel_coprin_iid_ctx_set_has_evpn_vpws(&u.iid_ctx, 1);
    u.iid_ctx.evpn_vpws = {1, 101, 1, 0x7};
    Bytes ctx = enc(&ondel_coprin_iid_ctx_desc, &u.iid_ctx);
    EXPECT_EQ(ctx, hex("08 01 12 06 08 01 10 65 18 01"));

    u.iid = 300;
    u.proto_id = 3;
    u.has_bits = 0x1e; // context bit clear: written because not empty
    EXPECT_EQ(enc(&ondel_coprin_iid_update_desc, &u), hex("0a 0a 08 01 12 06 08 01 10 65 18 01 10 00 18 ac 02 20 03 28 00"));
    u.has_bits = 0x04;
    Bytes ck = enc(&ondel_coprin_iid_update_desc, &u);
    EXPECT_EQ(ck, hex("0a 0a 08 01 12 06 08 01 10 65 18 01 18 ac 02"));
    auto d = zero<ondel_coprin_iid_update>();
    ASSERT_EQ(ondel_coprin_iid_update_decode_ext(&d, ck.data(), ck.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_TRUE(ondel_coprin_iid_update_has_iid_ctx(&d));
    EXPECT_EQ(d.iid_ctx.evpn_vpws.eth_tag, 101u);
    EXPECT_EQ(d.iid_ctx.evpn_vpws.has_bits, 0x7);
    ondel_coprin_iid_update_free_ext(&d, ondel_sys_release, nullptr, 0);

    auto empty = zero<ondel_coprin_iid_update>();
    EXPECT_TRUE(enc(&ondel_coprin_iid_update_desc, &empty).empty());
    Bytes only_ctx = hex("0a 00");
    ASSERT_EQ(ondel_coprin_iid_update_decode_ext(&d, only_ctx.data(), only_ctx.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_EQ(d.has_bits, 1);
    EXPECT_EQ(d.iid_ctx.has_bits, 0);

    // One byte string decodes the same as ELAN and as L2VPN IP tunnel.
    auto elan = zero<ondel_coprin_iid_evpn_elan_ctx>();
    auto tun = zero<ondel_coprin_iid_l2vpn_ip_tunnel_ctx>();
    Bytes e = hex("08 07 12 02 aa bb 18 05 38 09");
    ASSERT_EQ(ondel_coprin_iid_evpn_elan_ctx_decode_ext(&elan, e.data(), e.size(), ondel_sys_alloc, nullptr, 0), 0);
    ASSERT_EQ(ondel_coprin_iid_l2vpn_ip_tunnel_ctx_decode_ext(&tun, e.data(), e.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_EQ(elan.evi, tun.evi);
    EXPECT_EQ(elan.has_bits, tun.has_bits);
    EXPECT_EQ(0, memcmp(elan.esi.data, tun.esi.data, 2));
    ondel_coprin_iid_evpn_elan_ctx_free_ext(&elan, ondel_sys_release, nullptr, 0);
    ondel_coprin_iid_l2vpn_ip_tunnel_ctx_free_ext(&tun, ondel_sys_release, nullptr, 0);
}

TEST(TarnelVectors, LssSidsAndSeparatedRun)
{
    auto l = zero<ondel_coprin_iid_lss_ctx>();
    uint8_t addr[3][16];
    ondel_srv6_prefix sids[3];
    memset(sids, 0, sizeof sids);
    for (int i = 0; i < 3; i++) {
        memset(addr[i], i + 1, 16);
        sids[i].addr = {addr[i], 16};
        sids[i].has_bits = 1;
    }
    l.sids = sids;
    l.n_sids = 3;
    ondel_coprin_iid_lss_ctx_set_has_sids(&l, 1);
    Bytes b = enc(&ondel_coprin_iid_lss_ctx_desc, &l);
    ASSERT_EQ(b.size(), 3u * 20);
    EXPECT_EQ(b[0], 0x32);
    EXPECT_EQ(b[1], 18);
    EXPECT_EQ(b[2], 0x0a);
    EXPECT_EQ(b[3], 16);
    CountingAlloc ca;
    auto d = zero<ondel_coprin_iid_lss_ctx>();
    ASSERT_EQ(ondel_coprin_iid_lss_ctx_decode_ext(&d, b.data(), b.size(), CountingAlloc::alloc, &ca, 0), 0);
    EXPECT_EQ(d.n_sids, 3u);
    EXPECT_EQ(ca.live, 4); // one array, three address copies
    ondel_coprin_iid_lss_ctx_free_ext(&d, CountingAlloc::release, &ca, 0);
    EXPECT_EQ(ca.live, 0);

    Bytes split = b;
    split.insert(split.begin() + 20, {0x20, 0x01}); // field 4 between two SIDs
    EXPECT_EQ(ondel_coprin_iid_lss_ctx_decode_ext(&d, split.data(), split.size(), CountingAlloc::alloc, &ca, 0), -1);
    ondel_coprin_iid_lss_ctx_free_ext(&d, CountingAlloc::release, &ca, 0);
    EXPECT_EQ(ca.live, 0);
}

TEST(TarnelVectors, Srv6UpdatesAndSidContext)
{
    auto op = zero<ondel_coprin_srv6_opcode_update>();
    op.locator_id = 1;
    op.sid_opcode = 64;
    op.proto_id = 5;
    op.has_bits = 0x1f;
    EXPECT_EQ(enc(&ondel_coprin_srv6_opcode_update_desc, &op), hex("08 01 10 40 18 05 22 00 28 00"));

    auto up = zero<ondel_coprin_srv6_update>();
    up.type = ONDEL_COPRIN_SRV6_UPDATE_TYPE_OPCODE;
    up.has_bits = 1;
    up.opcode_update = op;
    Bytes b = enc(&ondel_coprin_srv6_update_desc, &up);
    EXPECT_EQ(b, hex("08 02 1a 0a 08 01 10 40 18 05 22 00 28 00"));
    auto d = zero<ondel_coprin_srv6_update>();
    ASSERT_EQ(ondel_coprin_srv6_update_decode_ext(&d, b.data(), b.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_TRUE(ondel_coprin_srv6_update_has_opcode_update(&d));
    ondel_coprin_srv6_update_free_ext(&d, ondel_sys_release, nullptr, 0);

    auto empty = zero<ondel_coprin_srv6_update>();
    EXPECT_TRUE(enc(&ondel_coprin_srv6_update_desc, &empty).empty());
    empty.type = ONDEL_COPRIN_SRV6_UPDATE_TYPE_CFG;
    empty.has_bits = 1;
    EXPECT_EQ(enc(&ondel_coprin_srv6_update_desc, &empty), hex("08 01"));

    auto se = zero<ondel_coprin_srv6_static_endpoint_update>();
    uint8_t sid[16];
    memset(sid, 0xfc, sizeof sid);
    se.sid.addr = {sid, 16};
    se.sid.has_bits = 1;
    se.is_delete = 1;
    se.behavior = 2;
    se.has_bits = 0xd;
    b = enc(&ondel_coprin_srv6_static_endpoint_update_desc, &se);
    Bytes want = hex("0a 12 0a 10");
    want.insert(want.end(), sid, sid + 16);
    for (uint8_t x : hex("18 01 20 02"))
        want.push_back(x);
    EXPECT_EQ(b, want);
    // No-copy decode points into the input; free with the flag releases
    // only what the SID context allocated.
    CountingAlloc ca;
    auto sd = zero<ondel_coprin_srv6_static_endpoint_update>();
    ASSERT_EQ(ondel_coprin_srv6_static_endpoint_update_decode_ext(&sd, b.data(), b.size(), CountingAlloc::alloc, &ca,
                                                                  ONDEL_FLAG_NOCOPY),
              0);
    EXPECT_EQ(sd.sid.addr.data, b.data() + 4);
    EXPECT_EQ(ca.live, 0);
    ondel_coprin_srv6_static_endpoint_update_free_ext(&sd, CountingAlloc::release, &ca, ONDEL_FLAG_NOCOPY);

    // SID context: 31 with udt_ctx (1, "a").
    auto sc = zero<ondel_coprin_srv6_sid_ctx>();
    sc.end_func_type = ONDEL_COPRIN_SRV6_END_FUNC_TYPE_UDT4;
    ondel_coprin_srv6_sid_ctx_set_has_end_func_type(&sc, 1);
    ondel_coprin_srv6_sid_ctx_set_has_udt_ctx(&sc, 1);
    sc.udt_ctx.table_id = 1;
    sc.udt_ctx.differentiator = const_cast<char *>("a");
    sc.udt_ctx.has_bits = 3;
    b = enc(&ondel_coprin_srv6_sid_ctx_desc, &sc);
    EXPECT_EQ(b, hex("08 1F 62 05 08 01 12 01 61"));
    auto sd2 = zero<ondel_coprin_srv6_sid_ctx>();
    ASSERT_EQ(ondel_coprin_srv6_sid_ctx_decode_ext(&sd2, b.data(), b.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_EQ(sd2.has_bits, (1u << 0) | (1u << 9));
    EXPECT_EQ(sd2.udt_ctx.has_bits, 3);
    EXPECT_STREQ(sd2.udt_ctx.differentiator, "a");
    ondel_coprin_srv6_sid_ctx_free_ext(&sd2, ondel_sys_release, nullptr, 0);

    // app_data: 200 takes two bytes; 300 keeps its low 8 bits; packed is -3.
    uint8_t app[1] = {200};
    auto sc2 = zero<ondel_coprin_srv6_sid_ctx>();
    sc2.app_data = app;
    sc2.n_app_data = 1;
    ondel_coprin_srv6_sid_ctx_set_has_app_data(&sc2, 1);
    EXPECT_EQ(enc(&ondel_coprin_srv6_sid_ctx_desc, &sc2), hex("10 C8 01"));
    Bytes big = hex("10 ac 02");
    ASSERT_EQ(ondel_coprin_srv6_sid_ctx_decode_ext(&sd2, big.data(), big.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_EQ(sd2.app_data[0], 44);
    ondel_coprin_srv6_sid_ctx_free_ext(&sd2, ondel_sys_release, nullptr, 0);
    Bytes packed = hex("12 02 01 02");
    EXPECT_EQ(ondel_coprin_srv6_sid_ctx_decode_ext(&sd2, packed.data(), packed.size(), ondel_sys_alloc, nullptr, 0), -3);
    ondel_coprin_srv6_sid_ctx_free_ext(&sd2, ondel_sys_release, nullptr, 0);

    // dt2m_ctx (field 16) takes the two tag bytes 82 01.
    auto sc3 = zero<ondel_coprin_srv6_sid_ctx>();
    ondel_coprin_srv6_sid_ctx_set_has_dt2m_ctx(&sc3, 1);
    EXPECT_EQ(enc(&ondel_coprin_srv6_sid_ctx_desc, &sc3), hex("82 01 00"));
    ondel_coprin_srv6_sid_ctx_init(&sc3);
    EXPECT_EQ(sc3.has_bits, 0u);
}

TEST(TarnelVectors, LocatorAndGlobalInformation)
{
    auto wl = zero<ondel_coprin_srv6_usid_wlib_ranges>();
    wl.ewlib_start = 0xFFF7;
    wl.has_bits = 1;
    auto f = zero<ondel_coprin_srv6_fmt_config_info>();
    f.usid_wlib_ranges = wl;
    EXPECT_EQ(enc(&ondel_coprin_srv6_fmt_config_info_desc, &f), hex("1A 04 08 F7 FF 03"));

    auto loc = zero<ondel_coprin_srv6_locator>();
    ondel_coprin_srv6_locator_set_has_lib_ranges(&loc, 1);
    EXPECT_EQ(enc(&ondel_coprin_srv6_locator_desc, &loc), hex("72 00"));
    Bytes withnine = hex("0a 03 61 62 63 48 07");
    auto dl = zero<ondel_coprin_srv6_locator>();
    ASSERT_EQ(ondel_coprin_srv6_locator_decode_ext(&dl, withnine.data(), withnine.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_STREQ(dl.name, "abc");
    EXPECT_EQ(dl.has_bits, 1);
    ondel_coprin_srv6_locator_free_ext(&dl, ondel_sys_release, nullptr, 0);
    Bytes twice = hex("0a 01 61 0a 01 62");
    EXPECT_EQ(ondel_coprin_srv6_locator_decode_ext(&dl, twice.data(), twice.size(), ondel_sys_alloc, nullptr, 0), -1);
    ondel_coprin_srv6_locator_free_ext(&dl, ondel_sys_release, nullptr, 0);
    // A SID inside a sid_info element that claims more than the element.
    Bytes over = hex("62 04 1a 05 0a 01");
    EXPECT_EQ(ondel_coprin_srv6_locator_decode_ext(&dl, over.data(), over.size(), ondel_sys_alloc, nullptr, 0), -1);
    ondel_coprin_srv6_locator_free_ext(&dl, ondel_sys_release, nullptr, 0);

    auto g = zero<ondel_coprin_srv6_glb_info>();
    ondel_coprin_srv6_mode_info modes[2];
    memset(modes, 0, sizeof modes);
    modes[0].enabled = 1;
    modes[0].has_bits = 1;
    g.mode_info = modes;
    g.n_mode_info = 2;
    ondel_coprin_srv6_glb_info_set_has_mode_info(&g, 1);
    ondel_coprin_srv6_glb_info_set_has_fmt_config_info(&g, 1); // count 0: not written
    Bytes b = enc(&ondel_coprin_srv6_glb_info_desc, &g);
    EXPECT_EQ(b, hex("32 02 08 01 32 00"));
    auto dg = zero<ondel_coprin_srv6_glb_info>();
    Bytes b2 = b;
    for (uint8_t x : hex("18 05 2a 00"))
        b2.push_back(x); // undeclared fields 3 and 5
    ASSERT_EQ(ondel_coprin_srv6_glb_info_decode_ext(&dg, b2.data(), b2.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_EQ(dg.n_mode_info, 2u);
    EXPECT_EQ(dg.mode_info[1].has_bits, 0);
    EXPECT_EQ(dg.has_bits, 1u << 3);
    ondel_coprin_srv6_glb_info_free_ext(&dg, ondel_sys_release, nullptr, 0);
}

TEST(TarnelVectors, RibMessages)
{
    auto pfx = zero<ondel_rib_prefix>();
    pfx.address.family = 2;
    pfx.address.ipv6.high = 1;
    pfx.address.ipv6.low = 2;
    pfx.address.ipv6.has_bits = 3;
    pfx.address.has_bits = 0x5;
    pfx.prefix_len = 64;
    pfx.has_bits = 3;
    Bytes b = enc(&ondel_rib_prefix_desc, &pfx);
    EXPECT_EQ(b, hex("0A 08 08 02 1A 04 08 01 10 02 10 40"));
    ondel_span sp[4];
    uint32_t n = 4;
    Bytes out(12);
    EXPECT_EQ(ondel_rib_prefix_encode_ext(&pfx, out.data(), out.size(), sp, &n, 0), 12u);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(sp[0].start, out.data() + 6);
    EXPECT_EQ(sp[0].len, 4u);
    EXPECT_EQ(sp[1].start, out.data() + 2);
    EXPECT_EQ(sp[1].len, 8u);
    EXPECT_EQ(sp[2].start, out.data());
    EXPECT_EQ(sp[2].len, 12u);
    n = 0;
    ondel_rib_prefix_encode_ext(&pfx, out.data(), out.size(), nullptr, &n, 0);
    EXPECT_EQ(n, 3u);

    auto a = zero<ondel_rib_address>();
    a.family = 1;
    a.ipv4 = 0x0100000A;
    a.has_bits = 3;
    EXPECT_EQ(enc(&ondel_rib_address_desc, &a), hex("08 01 10 8A 80 80 08"));
    auto v6 = zero<ondel_rib_ipv6_address>();
    v6.has_bits = 3;
    EXPECT_EQ(enc(&ondel_rib_ipv6_address_desc, &v6), hex("08 00 10 00"));

    auto br = zero<ondel_rib_bind_reply>();
    br.server_version = 1;
    br.has_bits = 1;
    uint8_t one[1] = {0xEE};
    EXPECT_EQ(ondel_rib_bind_reply_encode_ext(&br, one, 1, nullptr, nullptr, 0), 2u);
    EXPECT_EQ(one[0], 0x08);

    auto pu = zero<ondel_coprin_proto_update>();
    pu.proto_id = 5;
    pu.proto_name = const_cast<char *>("bgp");
    pu.has_bits = 0xf;
    EXPECT_EQ(enc(&ondel_coprin_proto_update_desc, &pu), hex("08 05 10 00 18 00 22 03 62 67 70"));
    pu.proto_name = const_cast<char *>("");
    b = enc(&ondel_coprin_proto_update_desc, &pu);
    auto dpu = zero<ondel_coprin_proto_update>();
    ASSERT_EQ(ondel_coprin_proto_update_decode_ext(&dpu, b.data(), b.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_STREQ(dpu.proto_name, "");
    EXPECT_EQ(dpu.proto_instance, nullptr);
    ondel_coprin_proto_update_free_ext(&dpu, ondel_sys_release, nullptr, 0);

    // Path: field 40 goes before 34; a set but empty grouping writes C2 02 00.
    auto p = zero<ondel_rib_path>();
    ondel_rib_path_set_has_grouping_info(&p, 1);
    p.ip_tunnel_info.vni = 7;
    p.ip_tunnel_info.has_bits = 1u << 5;
    b = enc(&ondel_rib_path_desc, &p);
    EXPECT_EQ(b, hex("C2 02 00 92 02 02 48 07"));
    auto dp = zero<ondel_rib_path>();
    ASSERT_EQ(ondel_rib_path_decode_ext(&dp, b.data(), b.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_EQ(enc(&ondel_rib_path_desc, &dp), b);
    ondel_rib_path_free_ext(&dp, ondel_sys_release, nullptr, 0);
}

// The small messages' listed cases: a path of a next-hop table and an
// information source only, a route without paths, a community list set
// but empty, and attribute values of length 0 and in place.
TEST(TarnelVectors, PathRouteCommunityAndAttributeEdges)
{
    auto p = zero<ondel_rib_path>();
    p.nh_table_id = 3;
    p.infosource.family = 1;
    p.infosource.ipv4 = 0x0100000A;
    p.infosource.has_bits = 3;
    p.has_bits = 1u | 1u << 4;
    EXPECT_EQ(enc(&ondel_rib_path_desc, &p), hex("08 03 2A 07 08 01 10 8A 80 80 08"));

    auto r = zero<ondel_rib_route>();
    r.table_id = 9;
    ondel_rib_route_set_has_table_id(&r, 1);
    ondel_rib_route_set_has_paths(&r, 1);  // set, but no path counted
    Bytes rb = enc(&ondel_rib_route_desc, &r);
    EXPECT_EQ(rb, hex("48 09"));
    auto dr = zero<ondel_rib_route>();
    ASSERT_EQ(ondel_rib_route_decode_ext(&dr, rb.data(), rb.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_EQ(dr.paths, nullptr);
    EXPECT_EQ(dr.n_paths, 0u);
    EXPECT_FALSE(ondel_rib_route_has_paths(&dr));

    auto ec = zero<ondel_rib_ecomm_array>();
    ec.ecomm_flags = 4;
    ec.has_bits = 3;  // flags and the (empty) list
    EXPECT_EQ(enc(&ondel_rib_ecomm_array_desc, &ec), hex("08 04"));

    auto ai = zero<ondel_rib_generic_attr_info>();
    ondel_rib_generic_attr_info_set_has_value(&ai, 1);
    Bytes ab = enc(&ondel_rib_generic_attr_info_desc, &ai);
    EXPECT_EQ(ab, hex("12 00"));
    CountingAlloc ca;
    auto dai = zero<ondel_rib_generic_attr_info>();
    ASSERT_EQ(ondel_rib_generic_attr_info_decode_ext(&dai, ab.data(), ab.size(), CountingAlloc::alloc, &ca, 0), 0);
    EXPECT_EQ(ca.calls, 1);  // a buffer of 0 bytes from the allocator
    EXPECT_EQ(dai.value.len, 0u);
    ondel_rib_generic_attr_info_free_ext(&dai, CountingAlloc::release, &ca, 0);
    EXPECT_EQ(ca.live, 0);

    // An array decoded in place: its free gives back the element array only.
    Bytes arr = hex("12 05 08 01 12 01 aa 12 05 08 02 12 01 bb");
    auto da = zero<ondel_rib_generic_attr_array>();
    CountingAlloc cb;
    ASSERT_EQ(ondel_rib_generic_attr_array_decode_ext(&da, arr.data(), arr.size(), CountingAlloc::alloc, &cb,
                                                      ONDEL_FLAG_NOCOPY),
              0);
    ASSERT_EQ(da.n_attrs, 2u);
    EXPECT_EQ(da.attrs[1].value.data, arr.data() + 13);
    EXPECT_EQ(cb.live, 1);
    ondel_rib_generic_attr_array_free_ext(&da, CountingAlloc::release, &cb, ONDEL_FLAG_NOCOPY);
    EXPECT_EQ(cb.live, 0);
}

// Every decode result, on a few messages.
TEST(TarnelDecode, ResultCodes)
{
    struct Case {
        const char *name;
        const ondel_msg_desc *d;
        const char *hex;
        bool alloc;
        int32_t want;
    } cases[] = {
        {"empty", &ondel_rib_route_desc, "", true, 0},
        {"undeclared wt0", &ondel_rib_path_desc, "38 05", true, 0},
        {"undeclared wt1", &ondel_rib_path_desc, "39 01 02 03 04 05 06 07 08", true, 0},
        {"undeclared wt2", &ondel_rib_path_desc, "3a 01 00", true, 0},
        {"undeclared wt5", &ondel_rib_path_desc, "3d 01 02 03 04", true, 0},
        {"field 0", &ondel_rib_path_desc, "00 01", true, 0},
        {"undeclared wt3", &ondel_rib_path_desc, "3b", true, -2},
        {"undeclared wt4", &ondel_rib_path_desc, "3c", true, -2},
        {"undeclared wt6", &ondel_rib_path_desc, "3e", true, -2},
        {"undeclared wt7", &ondel_rib_path_desc, "3f", true, -2},
        {"declared wrong wt", &ondel_rib_path_desc, "0a 00", true, -3},
        {"nested wrong wt", &ondel_rib_path_desc, "20 01", true, -3},
        {"varint cut", &ondel_rib_path_desc, "08 80", true, -1},
        {"tag cut", &ondel_rib_path_desc, "80", true, -1},
        {"length past end", &ondel_rib_path_desc, "22 05 08", true, -1},
        // An undeclared value that claims more bytes than are left ends the
        // message; its tag and length must still be whole.
        {"skipped field past end", &ondel_rib_path_desc, "3a 05 00", true, 0},
        {"skipped fixed64 short", &ondel_rib_path_desc, "39 01", true, 0},
        {"skipped fixed32 short", &ondel_rib_path_desc, "3d 01 02", true, 0},
        {"skipped field length cut", &ondel_rib_path_desc, "3a 80", true, -1},
        {"string twice", &ondel_coprin_proto_update_desc, "22 00 22 00", true, -1},
        {"bytes twice", &ondel_coprin_opaque_desc, "2a 00 2a 00", true, -1},
        {"second run", &ondel_rib_path_desc, "48 01 08 01 48 02", true, -1},
        {"packed repeated", &ondel_rib_path_desc, "4a 01 01", true, -3},
        {"string no alloc", &ondel_coprin_proto_update_desc, "22 01 41", false, -4},
        {"bytes no alloc", &ondel_coprin_opaque_desc, "2a 01 41", false, -4},
        {"repeated no alloc", &ondel_rib_path_desc, "48 01", false, -4},
        {"nested error passes up", &ondel_rib_route_desc, "0a 02 0a 05", true, -1},
        {"huge length", &ondel_coprin_opaque_desc, "2a ff ff ff ff ff ff ff ff 7f", true, -1},
        // A varint may not run on past the end of its embedded message,
        // even where the input goes on.
        {"varint past nested end", &ondel_rib_path_desc, "22 02 10 80 01 00 00 00 00 00 00 00", true, -1},
        {"run element past nested end", &ondel_rib_route_desc, "d2 01 02 48 80 01 00 00 00 00 00 00 00 00", true, -1},
        {"length past nested end", &ondel_rib_route_desc, "d2 01 02 22 05 00 00 00 00 00 00 00 00", true, -1},
        {"run then other wire type", &ondel_rib_path_desc, "48 01 4a 01 01", true, -3},
        {"message run then other wire type", &ondel_rib_route_desc, "d2 01 00 d0 01 05", true, -3},
        {"message run element error", &ondel_rib_route_desc, "d2 01 02 08 80 d2 01 00", true, -1},
        {"message run second time", &ondel_rib_route_desc, "d2 01 00 10 01 d2 01 00", true, -1},
        {"run with a long-form tag", &ondel_rib_path_desc, "48 01 c8 00 02 48 03", true, 0},
        {"message run no alloc", &ondel_rib_route_desc, "d2 01 00", false, -4},
        // Nine-byte varints (nanosecond times) and two-byte tags, inside
        // an embedded message and cut at its end.
        {"nine-byte varint nested", &ondel_rib_path_desc, "92 01 0a 08 ff ff ff ff ff ff ff ff 01", true, 0},
        {"nine-byte varint past nested end", &ondel_rib_path_desc, "92 01 09 08 ff ff ff ff ff ff ff ff 01 00", true, -1},
        {"nine-byte varint cut", &ondel_rib_route_desc, "c0 01 ff ff ff ff ff ff ff ff", true, -1},
        {"two-byte tag cut", &ondel_rib_route_desc, "c0", true, -1},
        {"two-byte tag past nested end", &ondel_rib_route_desc, "d2 01 01 92 01 00", true, -1},
    };
    for (const Case &c : cases) {
        Bytes b = hex(c.hex);
        // The generated decoder and the table engine alone answer alike.
        ondel_msg_desc table = *c.d;
        table.decode_fn = nullptr;
        for (const ondel_msg_desc *d : {c.d, static_cast<const ondel_msg_desc *>(&table)}) {
            std::vector<uint8_t> rec(d->size);
            int32_t r = ondel_msg_decode(d, rec.data(), b.data(), b.size(), c.alloc ? ondel_sys_alloc : nullptr, nullptr, 0);
            EXPECT_EQ(r, c.want) << c.name << (d == c.d ? "" : " (table)");
            ondel_msg_free(d, rec.data(), ondel_sys_release, nullptr, 0);
        }
    }
    // The fields before such a value are kept; inside an embedded message
    // it ends that message only, and its parent reads on.
    Bytes cut = hex("d2 01 04 08 07 3a 05 10 02");
    auto rc = zero<ondel_rib_route>();
    ASSERT_EQ(ondel_rib_route_decode_ext(&rc, cut.data(), cut.size(), ondel_sys_alloc, nullptr, 0), 0);
    ASSERT_EQ(rc.n_paths, 1u);
    EXPECT_EQ(rc.paths[0].nh_table_id, 7u);
    EXPECT_TRUE(ondel_rib_path_has_nh_table_id(&rc.paths[0]));
    EXPECT_EQ(rc.num_paths, 2u);
    ondel_rib_route_free_ext(&rc, ondel_sys_release, nullptr, 0);

    // A run whose second tag takes a long form is still one run.
    Bytes lt = hex("48 01 c8 00 02 48 03");
    auto path = zero<ondel_rib_path>();
    ASSERT_EQ(ondel_rib_path_decode_ext(&path, lt.data(), lt.size(), ondel_sys_alloc, nullptr, 0), 0);
    ASSERT_EQ(path.n_labelstk, 3u);
    EXPECT_EQ(path.labelstk[2], 3u);
    ondel_rib_path_free_ext(&path, ondel_sys_release, nullptr, 0);

    // A nine-byte varint keeps all 64 bits.
    Bytes t9 = hex("c0 01 81 80 80 80 80 80 80 80 7f");
    auto route = zero<ondel_rib_route>();
    ASSERT_EQ(ondel_rib_route_decode_ext(&route, t9.data(), t9.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_EQ(route.extended_flags, 0x7f00000000000001ull);
    ondel_rib_route_free_ext(&route, ondel_sys_release, nullptr, 0);

    // 10-byte varint into a 32-bit member keeps the low 32 bits.
    Bytes b = hex("08 ff ff ff ff ff ff ff ff ff 01");
    auto r = zero<ondel_rib_bind_reply>();
    ASSERT_EQ(ondel_rib_bind_reply_decode_ext(&r, b.data(), b.size(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(r.server_version, 0xFFFFFFFFu);
    // A scalar sent twice keeps the second value.
    b = hex("08 01 08 02");
    ASSERT_EQ(ondel_rib_bind_reply_decode_ext(&r, b.data(), b.size(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(r.server_version, 2u);
    // Failing allocator: zero-length bytes still ask for memory.
    CountingAlloc ca;
    ca.fail_at = 0;
    auto o = zero<ondel_coprin_opaque>();
    b = hex("2a 00");
    EXPECT_EQ(ondel_coprin_opaque_decode_ext(&o, b.data(), b.size(), CountingAlloc::alloc, &ca, 0), -4);
    EXPECT_EQ(ca.calls, 1);
    // No-copy bytes need no allocator and point into the input.
    b = hex("2a 02 aa bb");
    ASSERT_EQ(ondel_coprin_opaque_decode_ext(&o, b.data(), b.size(), nullptr, nullptr, ONDEL_FLAG_NOCOPY), 0);
    EXPECT_EQ(o.key.data, b.data() + 2);
    ondel_coprin_opaque_free_ext(&o, CountingAlloc::release, &ca, ONDEL_FLAG_NOCOPY);
    EXPECT_EQ(ca.live, 0);
}

// A member met twice decodes afresh, and what its first copy allocated is
// given back (system allocator) or refused (other allocators).
TEST(TarnelDecode, RepeatedEmbeddedMessageDoesNotLeak)
{
    Bytes b = hex("62 05 08 01 12 01 61  62 05 08 02 12 01 62");
    auto sc = zero<ondel_coprin_srv6_sid_ctx>();
    ASSERT_EQ(ondel_coprin_srv6_sid_ctx_decode_ext(&sc, b.data(), b.size(), ondel_sys_alloc, nullptr, 0), 0);
    EXPECT_EQ(sc.udt_ctx.table_id, 2u);
    EXPECT_STREQ(sc.udt_ctx.differentiator, "b");
    ondel_coprin_srv6_sid_ctx_free_ext(&sc, ondel_sys_release, nullptr, 0);
    // (LeakSanitizer checks that the first "a" was released.)

    CountingAlloc ca;
    EXPECT_EQ(ondel_coprin_srv6_sid_ctx_decode_ext(&sc, b.data(), b.size(), CountingAlloc::alloc, &ca, 0), -1);
    ondel_coprin_srv6_sid_ctx_free_ext(&sc, CountingAlloc::release, &ca, 0);
    EXPECT_EQ(ca.live, 0);

    // Scalar-only members are simply replaced, whatever the allocator.
    Bytes v = hex("12 02 08 01 12 02 08 02");
    auto ctx = zero<ondel_coprin_iid_ctx>();
    ASSERT_EQ(ondel_coprin_iid_ctx_decode_ext(&ctx, v.data(), v.size(), CountingAlloc::alloc, &ca, 0), 0);
    EXPECT_EQ(ctx.evpn_vpws.evi, 2u);
}

TEST(TarnelEncode, TruncatedBufferAndPresenceRules)
{
    auto o = zero<ondel_coprin_opaque>();
    uint8_t key[5] = {1, 2, 3, 4, 5};
    uint8_t data[3] = {7, 8, 9};
    o.opaque_type = 3;
    o.deleted = 0;
    o.key = {key, 5};
    o.data = {data, 3};
    o.has_bits = 0x36;
    Bytes full = enc(&ondel_coprin_opaque_desc, &o);
    for (size_t cap = 0; cap < full.size(); cap++) {
        Bytes out(cap + 1, 0xEE);
        EXPECT_EQ(ondel_coprin_opaque_encode_ext(&o, out.data(), cap, nullptr, nullptr, 0), full.size());
        EXPECT_EQ(out[cap], 0xEE) << cap; // nothing past the bound
        // Key bytes land only when they fit whole.
        if (cap >= 6 && cap < 11) {
            EXPECT_EQ(out[6], 0xEE);
        }
    }
    // In-place payloads: gather list of four spans.
    ondel_span sp[8];
    uint32_t n = 8;
    Bytes out(64);
    size_t sz = ondel_coprin_opaque_encode_ext(&o, out.data(), out.size(), sp, &n, ONDEL_FLAG_NOCOPY);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(sz, full.size() - 8);
    Bytes joined;
    for (uint32_t i = 0; i < n; i++)
        joined.insert(joined.end(), sp[i].start, sp[i].start + sp[i].len);
    EXPECT_EQ(joined, full);
    EXPECT_EQ(sp[1].start, key);
    EXPECT_EQ(sp[3].start, data);

    // Repeated with bit set and count 0, and a null string, are not written.
    auto p = zero<ondel_rib_path>();
    ondel_rib_path_set_has_labelstk(&p, 1);
    auto pu = zero<ondel_coprin_proto_update>();
    ondel_coprin_proto_update_set_has_proto_name(&pu, 1);
    EXPECT_TRUE(enc(&ondel_rib_path_desc, &p).empty());
    EXPECT_TRUE(enc(&ondel_coprin_proto_update_desc, &pu).empty());
}

// The common encoder sizes embedded messages once, through a bounded
// record of sizes; past its room it sizes on the fly. Both must give the
// bytes of the plain recursive encoder (the one that also lists spans).
TEST(TarnelEncode, SizeRecordOverflowMatchesRecursiveEncoder)
{
    std::vector<ondel_rib_path> paths(3500);
    memset(paths.data(), 0, paths.size() * sizeof(ondel_rib_path));
    for (size_t i = 0; i < paths.size(); i++) {
        auto &p = paths[i];
        p.nh_table_id = static_cast<uint32_t>(i);
        p.nexthop.family = 2;
        p.nexthop.ipv6.high = i;
        p.nexthop.ipv6.has_bits = 1;
        p.nexthop.has_bits = 1;
        p.has_bits = 1;
    }
    auto r = zero<ondel_rib_route>();
    r.paths = paths.data();
    r.n_paths = static_cast<uint32_t>(paths.size());
    ondel_rib_route_set_has_paths(&r, 1);
    r.table_version = 5;
    ondel_rib_route_set_has_table_version(&r, 1);
    Bytes fast = enc(&ondel_rib_route_desc, &r);
    uint32_t ns = 0;
    Bytes slow(fast.size());
    ASSERT_EQ(ondel_rib_route_encode_ext(&r, slow.data(), slow.size(), nullptr, &ns, 0), fast.size());
    EXPECT_EQ(fast, slow);
    Bytes cut(fast.size() / 3 + 1, 0), cut2(cut.size(), 0);
    EXPECT_EQ(ondel_rib_route_encode_ext(&r, cut.data(), cut.size() - 1, nullptr, nullptr, 0), fast.size());
    ns = 0;
    EXPECT_EQ(ondel_rib_route_encode_ext(&r, cut2.data(), cut2.size() - 1, nullptr, &ns, 0), fast.size());
    EXPECT_EQ(cut, cut2);
    EXPECT_EQ(cut.back(), 0);
}

TEST(TarnelDuplicate, CopiesDeepAndReportsFailure)
{
    Bytes b = hex("0a 03 61 62 63 12 04 0a 02 aa bb 62 04 1a 02 0a 00 62 00");
    auto loc = zero<ondel_coprin_srv6_locator>();
    ASSERT_EQ(ondel_coprin_srv6_locator_decode_ext(&loc, b.data(), b.size(), ondel_sys_alloc, nullptr, 0), 0);
    auto cp = zero<ondel_coprin_srv6_locator>();
    ASSERT_EQ(ondel_coprin_srv6_locator_duplicate(&cp, &loc, ondel_sys_alloc, nullptr), 0);
    EXPECT_NE(cp.name, loc.name);
    EXPECT_EQ(enc(&ondel_coprin_srv6_locator_desc, &cp), enc(&ondel_coprin_srv6_locator_desc, &loc));
    ondel_coprin_srv6_locator_free_ext(&cp, ondel_sys_release, nullptr, 0);

    // Fail each allocation in turn: the result is -4, the member is empty
    // with its bit clear, and nothing leaks.
    for (long k = 0; k < 6; k++) {
        CountingAlloc ca;
        ca.fail_at = k;
        auto c2 = zero<ondel_coprin_srv6_locator>();
        int32_t r = ondel_coprin_srv6_locator_duplicate(&c2, &loc, CountingAlloc::alloc, &ca);
        EXPECT_EQ(r, ca.calls > k ? -4 : 0) << k;
        if (k == 0) {
            EXPECT_EQ(c2.name, nullptr);
            EXPECT_FALSE(ondel_coprin_srv6_locator_has_name(&c2));
            EXPECT_EQ(c2.id, loc.id);
        }
        ondel_coprin_srv6_locator_free_ext(&c2, CountingAlloc::release, &ca, 0);
        EXPECT_EQ(ca.live, 0);
    }
    ondel_coprin_srv6_locator_free_ext(&loc, ondel_sys_release, nullptr, 0);
    // A second free releases nothing.
    ondel_coprin_srv6_locator_free_ext(&loc, ondel_sys_release, nullptr, 0);
    EXPECT_EQ(loc.name, nullptr);
    EXPECT_EQ(loc.n_sid_info, 0u);
}

} // namespace

// Decoding into one reused arena gives what the allocator form gives, for
// message after message, and a message that outgrows the arena's block is
// still whole.
TEST(TarnelArena, ReusedArenaDecodesLikeTheAllocator)
{
    auto route = [](unsigned npaths, uint32_t base) {
        auto r = zero<ondel_rib_route>();
        static std::vector<ondel_rib_path> paths;
        static uint32_t labels[2] = {16000, 24001};
        paths.assign(npaths, zero<ondel_rib_path>());
        for (unsigned i = 0; i < npaths; i++) {
            paths[i].ifhandle = base + i;
            paths[i].labelstk = labels;
            paths[i].n_labelstk = 2;
            ondel_msg_set_has(&ondel_rib_path_desc, &paths[i], 1, 1);
            ondel_msg_set_has(&ondel_rib_path_desc, &paths[i], 7, 1);
        }
        r.metric = base;
        ondel_msg_set_has(&ondel_rib_route_desc, &r, 14, 1);
        r.paths = paths.data();
        r.n_paths = npaths;
        ondel_rib_route_set_has_paths(&r, 1);
        return enc(&ondel_rib_route_desc, &r);
    };
    ondel_arena arena = ONDEL_ARENA_INIT;
    for (unsigned npaths : {1u, 3000u, 2u, 3000u}) {
        SCOPED_TRACE(npaths);
        Bytes b = route(npaths, npaths * 10);
        auto a = zero<ondel_rib_route>(), s = zero<ondel_rib_route>();
        ASSERT_EQ(ondel_msg_decode_arena(&ondel_rib_route_desc, &a, b.data(), b.size(), &arena, 0), 0);
        ASSERT_EQ(ondel_rib_route_decode_ext(&s, b.data(), b.size(), ondel_sys_alloc, nullptr, 0), 0);
        EXPECT_EQ(enc(&ondel_rib_route_desc, &a), enc(&ondel_rib_route_desc, &s));
        ASSERT_EQ(a.n_paths, npaths);
        EXPECT_EQ(a.paths[npaths - 1].ifhandle, npaths * 10 + npaths - 1);
        EXPECT_EQ(a.paths[npaths - 1].labelstk[1], 24001u);
        ondel_rib_route_free_ext(&s, ondel_sys_release, nullptr, 0);
    }
    // A replaced embedded message is simply left to the arena.
    Bytes b = hex("62 05 08 01 12 01 61  62 05 08 02 12 01 62");
    auto sc = zero<ondel_coprin_srv6_sid_ctx>();
    ASSERT_EQ(ondel_msg_decode_arena(&ondel_coprin_srv6_sid_ctx_desc, &sc, b.data(), b.size(), &arena, 0), 0);
    EXPECT_STREQ(sc.udt_ctx.differentiator, "b");
    ondel_arena_release(&arena);
    EXPECT_EQ(ondel_msg_decode_arena(&ondel_rib_route_desc, &sc, b.data(), b.size(), nullptr, 0), -4);
}

namespace {

// Wire bytes built field by field.
struct Wire {
    Bytes b;
    Wire &varint(uint64_t v)
    {
        for (; v >= 0x80; v >>= 7)
            b.push_back(static_cast<uint8_t>(v | 0x80));
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Wire &num(uint32_t field, uint64_t v) { return varint(field << 3).varint(v); }
    Wire &data(uint32_t field, const Bytes &d)
    {
        varint(field << 3 | 2).varint(d.size());
        b.insert(b.end(), d.begin(), d.end());
        return *this;
    }
    Wire &text(uint32_t field, const std::string &s) { return data(field, Bytes(s.begin(), s.end())); }
    Wire &msg(uint32_t field, const Wire &w) { return data(field, w.b); }
};

// Member by member through the descriptor: presence words, absent members
// included (a fresh decode leaves them zero), and what pointers hold.
void expect_same(const ondel_msg_desc *d, const void *a, const void *b, const std::string &where)
{
    auto *pa = static_cast<const uint8_t *>(a);
    auto *pb = static_cast<const uint8_t *>(b);
    EXPECT_EQ(memcmp(pa + d->has_offset, pb + d->has_offset, d->has_width), 0) << where << " presence";
    for (uint32_t i = 0; i < d->nfields; i++) {
        const ondel_field_desc &f = d->fields[i];
        std::string at = where + "." + f.name;
        const uint8_t *ma = pa + f.offset, *mb = pb + f.offset;
        switch (f.kind) {
        case ONDEL_K_U32:
        case ONDEL_K_FIXED32: EXPECT_EQ(memcmp(ma, mb, 4), 0) << at; break;
        case ONDEL_K_U64: EXPECT_EQ(memcmp(ma, mb, 8), 0) << at; break;
        case ONDEL_K_BOOL: EXPECT_EQ(*ma, *mb) << at; break;
        case ONDEL_K_STRING: {
            const char *sa, *sb;
            memcpy(&sa, ma, sizeof sa);
            memcpy(&sb, mb, sizeof sb);
            ASSERT_EQ(sa == nullptr, sb == nullptr) << at;
            if (sa) {
                EXPECT_STREQ(sa, sb) << at;
            }
            break;
        }
        case ONDEL_K_BYTES: {
            ondel_bytes ba, bb;
            memcpy(&ba, ma, sizeof ba);
            memcpy(&bb, mb, sizeof bb);
            ASSERT_EQ(ba.len, bb.len) << at;
            ASSERT_EQ(ba.data == nullptr, bb.data == nullptr) << at;
            if (ba.len) {
                EXPECT_EQ(memcmp(ba.data, bb.data, ba.len), 0) << at;
            }
            break;
        }
        case ONDEL_K_MSG: expect_same(f.sub, ma, mb, at); break;
        default: {
            uint32_t na, nb;
            memcpy(&na, pa + f.count_offset, 4);
            memcpy(&nb, pb + f.count_offset, 4);
            ASSERT_EQ(na, nb) << at << " count";
            const uint8_t *xa, *xb;
            memcpy(&xa, ma, sizeof xa);
            memcpy(&xb, mb, sizeof xb);
            ASSERT_EQ(xa == nullptr, xb == nullptr) << at;
            for (uint32_t k = 0; k < na; k++) {
                std::string el = at + "[" + std::to_string(k) + "]";
                switch (f.kind) {
                case ONDEL_K_REP_U32: EXPECT_EQ(memcmp(xa + 4 * k, xb + 4 * k, 4), 0) << el; break;
                case ONDEL_K_REP_U64: EXPECT_EQ(memcmp(xa + 8 * k, xb + 8 * k, 8), 0) << el; break;
                case ONDEL_K_REP_U8: EXPECT_EQ(xa[k], xb[k]) << el; break;
                case ONDEL_K_REP_BYTES: {
                    ondel_bytes ba, bb;
                    memcpy(&ba, xa + k * sizeof ba, sizeof ba);
                    memcpy(&bb, xb + k * sizeof bb, sizeof bb);
                    ASSERT_EQ(ba.len, bb.len) << el;
                    if (ba.len) {
                        EXPECT_EQ(memcmp(ba.data, bb.data, ba.len), 0) << el;
                    }
                    break;
                }
                default: expect_same(f.sub, xa + size_t{k} * f.sub->size, xb + size_t{k} * f.sub->size, el);
                }
            }
        }
        }
    }
}

Wire address(uint32_t v4) { return Wire{}.num(1, 1).num(2, v4); }

// A path with everything the route decoders see most, or a bare one.
Wire path(uint32_t i, bool full)
{
    Wire p;
    if (!full)
        return p.num(2, 0x1000 + i);
    p.num(1, 0xe0000000).num(2, 0x1000 + i).num(3, 0x201).msg(4, address(0x0a000001 + i)).msg(5, address(0x0a000001 + i));
    p.msg(6, Wire{}.msg(1, address(0x0b000000)).num(2, 24)).num(8, 1).num(9, 16000).num(9, 24001).num(12, i);
    p.msg(18, Wire{}.num(1, 0xfe80).num(2, 7)).num(19, 77);
    p.msg(26, Wire{}.num(1, 3).num(2, 0x0002fde800000001ull).num(2, 0x0003000000000064ull));
    p.msg(30, Wire{}.num(5, 9).num(8, 10));
    return p;
}

Wire route(uint32_t npaths, bool full)
{
    Wire r;
    r.msg(1, Wire{}.msg(1, address(0x0001a8c0)).num(2, 24));
    if (full)
        r.num(8, 3).num(9, 0xe0000000).num(13, 99).num(14, 0x40);
    r.num(15, 20);
    if (full) {
        r.msg(17, Wire{}.num(1, 16001).num(2, 128)).msg(17, Wire{}.num(1, 16002).num(2, 129));
        r.num(24, 0x104);
    }
    for (uint32_t i = 0; i < npaths; i++)
        r.msg(26, path(i, full));
    if (full) {
        r.msg(27, Wire{}.num(1, 5).num(1, 6).num(1, 7));
        r.msg(28, Wire{}.num(1, 1).msg(2, Wire{}.num(1, 0).text(2, "a-longer-attribute-value")));
        r.msg(39, Wire{}.num(5, 123456789012ull).num(6, 4).num(7, 55));
        r.num(40, 123456789).num(41, 1765900000000000000ull);
    }
    return r;
}

struct ReuseCase {
    const char *name;
    const ondel_msg_desc *d;
    Bytes a, b;
    int32_t a_rc; // what decoding a gives
};

} // namespace

// A decode into a record (and arena) that held another message gives, member
// by member, what a decode into a fresh record gives: fewer paths, absent
// optional fields, shorter strings and bytes, an empty message, a failed
// decode before, and a message that outgrows the arena's block.
TEST(TarnelReuse, SecondDecodeMatchesAFreshOne)
{
    Bytes truncated = route(4, true).b;
    truncated.resize(truncated.size() - 3);
    const ReuseCase cases[] = {
        {"fewer paths", &ondel_rib_route_desc, route(16, true).b, route(1, true).b, 0},
        {"absent optional fields", &ondel_rib_route_desc, route(16, true).b, route(3, false).b, 0},
        {"no paths", &ondel_rib_route_desc, route(16, true).b, route(0, false).b, 0},
        {"empty message", &ondel_rib_route_desc, route(2, true).b, Bytes{}, 0},
        {"after a failed decode", &ondel_rib_route_desc, truncated, route(2, false).b, -1},
        {"outgrows the block", &ondel_rib_route_desc, route(1, false).b, route(300, true).b, 0},
        {"path alone", &ondel_rib_path_desc, path(1, true).b, path(2, false).b, 0},
        {"shorter strings", &ondel_coprin_proto_update_desc,
         Wire{}.num(1, 7).num(2, 1).num(3, 9).text(4, "a-long-protocol-name").text(5, "instance-one").b,
         Wire{}.num(1, 8).text(4, "b").b, 0},
        {"shorter bytes", &ondel_coprin_opaque_desc,
         Wire{}.num(1, 3).data(5, Bytes(40, 0xab)).data(6, Bytes(100, 0xcd)).b,
         Wire{}.num(2, 1).data(5, Bytes(2, 0x11)).b, 0},
    };
    for (const ReuseCase &c : cases) {
        // The generated decoders and the table engine alone.
        ondel_msg_desc table = *c.d;
        table.decode_fn = nullptr;
        for (const ondel_msg_desc *d : {c.d, static_cast<const ondel_msg_desc *>(&table)}) {
            std::string where = std::string(c.name) + (d == c.d ? "" : " (table)");
            SCOPED_TRACE(where);
            std::vector<uint8_t> fresh(d->size, 0), reused(d->size, 0), again(d->size, 0);
            ASSERT_EQ(ondel_msg_decode(d, fresh.data(), c.b.data(), c.b.size(), ondel_sys_alloc, nullptr, 0), 0);
            // One record and one arena, message after message.
            ondel_arena arena = ONDEL_ARENA_INIT;
            ASSERT_EQ(ondel_msg_decode_arena(d, reused.data(), c.a.data(), c.a.size(), &arena, 0), c.a_rc);
            ASSERT_EQ(ondel_msg_decode_arena(d, reused.data(), c.b.data(), c.b.size(), &arena, 0), 0);
            expect_same(d, fresh.data(), reused.data(), d->name);
            EXPECT_EQ(enc(d, reused.data()), c.b);
            ondel_arena_release(&arena);
            // The allocator form into a record freed after its last decode.
            EXPECT_EQ(ondel_msg_decode(d, again.data(), c.a.data(), c.a.size(), ondel_sys_alloc, nullptr, 0), c.a_rc);
            ondel_msg_free(d, again.data(), ondel_sys_release, nullptr, 0);
            ASSERT_EQ(ondel_msg_decode(d, again.data(), c.b.data(), c.b.size(), ondel_sys_alloc, nullptr, 0), 0);
            expect_same(d, fresh.data(), again.data(), d->name);
            ondel_msg_free(d, again.data(), ondel_sys_release, nullptr, 0);
            ondel_msg_free(d, fresh.data(), ondel_sys_release, nullptr, 0);
        }
    }
}

// Varints of every length and runs of numbers of every length around the
// one-pass limit, whole, cut by the input's end, and cut by the end of the
// embedded message that holds them while the input goes on: the generated
// decoders, from the allocator and into a reused arena, answer as the table
// engine.
TEST(TarnelDecode, VarintAndRunLengthsMatchTheEngine)
{
    // A wide field after the path: a word read past the path's end stays
    // inside the input.
    const Bytes wide = Wire{}.num(41, 1765900000000000000ull).b;
    std::vector<Bytes> inputs;
    auto whole_and_truncated = [&](const Wire &path) {
        Bytes b = Wire{}.msg(26, path).b;
        b.insert(b.end(), wide.begin(), wide.end());
        for (size_t cut = 1; cut <= b.size(); cut++)
            inputs.emplace_back(b.begin(), b.begin() + cut);
    };
    for (unsigned len = 1; len <= 10; len++) {
        // The smallest value that takes len bytes, and the largest.
        uint64_t lo = len == 1 ? 0 : uint64_t{1} << (7 * (len - 1));
        uint64_t hi = len >= 10 ? ~uint64_t{0} : (uint64_t{1} << (7 * len)) - 1;
        for (uint64_t v : {lo, hi}) {
            whole_and_truncated(Wire{}.num(1, v));
            whole_and_truncated(Wire{}.num(9, v).num(9, 1));
            whole_and_truncated(Wire{}.num(9, 1).num(9, v));
            whole_and_truncated(Wire{}.msg(26, Wire{}.num(2, v).num(2, v)));
            whole_and_truncated(Wire{}.msg(4, Wire{}.num(1, 1).num(2, v)).num(12, v));
        }
        // A varint whose last `less` bytes fall past the end of its message.
        // Every 7-bit group is 0x78: those bytes then read, in the message
        // around, as the tag of a 32-bit or undeclared field, whose value
        // follows.
        Bytes v(len - 1, 0xf8);
        v.push_back(0x78);
        auto cat = [](std::initializer_list<Bytes> parts) {
            Bytes out;
            for (const Bytes &x : parts)
                out.insert(out.end(), x.begin(), x.end());
            return out;
        };
        auto sized = [](Bytes body, unsigned less) {
            Bytes out{static_cast<uint8_t>(body.size() - less)};
            out.insert(out.end(), body.begin(), body.end());
            if (less)
                out.push_back(0x01);
            return out;
        };
        for (unsigned less = 0; less < len; less++) {
            // In the path, alone and as a run's second element; the rest
            // falls to the route.
            for (const Bytes &head : {Bytes{0x08}, Bytes{0x48, 0x01, 0x48}})
                inputs.push_back(cat({{0xd2, 0x01}, sized(cat({head, v}), less), wide}));
            // In the next hop and as a community run's second element; the
            // rest falls to the path.
            for (const Bytes &head : {Bytes{0x22}, Bytes{0xd2, 0x01}}) {
                Bytes inner = head[0] == 0x22 ? cat({{0x10}, v}) : cat({{0x10, 0x01, 0x10}, v});
                Bytes path = cat({head, sized(inner, less)});
                inputs.push_back(cat({{0xd2, 0x01, static_cast<uint8_t>(path.size())}, path, wide}));
            }
        }
    }
    for (unsigned n = 1; n <= 20; n++) {
        Wire labels, ecomms;
        for (unsigned k = 0; k < n; k++) {
            labels.num(9, 16000 + k * 1000003);
            ecomms.num(2, 0x0002fde800000001ull * (k + 1));
        }
        whole_and_truncated(labels);
        whole_and_truncated(Wire{}.msg(26, ecomms));
        // Broken by another field and taken up again: a second run.
        whole_and_truncated(Wire(labels).num(12, 1).num(9, 7));
    }
    // Long runs of paths, which a reused arena's block takes as they are
    // read: whole, then with an element that does not decode, one whose
    // length runs past the input, the field again with another wire type,
    // and an element with an undeclared group field, each after many
    // elements already decoded.
    {
        const Bytes path = Wire{}
                               .msg(26, Wire{}.num(2, 0x1234).num(9, 16000).num(9, 24001).msg(
                                            26, Wire{}.num(2, 0x0002fde800000001ull)))
                               .b;
        // Malformed (-1), an undeclared field of wire type 3 (-2), and a
        // length past the input.
        const Bytes bad = Wire{}.data(26, Bytes{0x10, 0x80}).b, odd_type = Wire{}.data(26, Bytes{0xa3, 0x06}).b,
                    unframed{0xd2, 0x01, 0xff, 0x7f};
        auto run = [&](std::map<unsigned, Bytes> odd) {
            Bytes b;
            for (unsigned i = 0; i < 300; i++) {
                const Bytes &e = odd.count(i) ? odd[i] : path;
                b.insert(b.end(), e.begin(), e.end());
            }
            b.insert(b.end(), wide.begin(), wide.end());
            return b;
        };
        inputs.push_back(run({}));
        inputs.push_back(run({{200, bad}}));
        inputs.push_back(run({{299, unframed}}));
        inputs.push_back(run({{200, Wire{}.num(26, 5).b}}));
        inputs.push_back(run({{150, odd_type}}));
        // An element that does not decode before one that does not frame:
        // the run's answer is the one it has when counted first.
        inputs.push_back(run({{150, odd_type}, {299, unframed}}));
        inputs.push_back(run({}));
    }
    // The table engine all the way down: runs of messages otherwise call
    // their elements' generated decoders.
    std::vector<std::unique_ptr<ondel_msg_desc>> descs;
    std::vector<std::unique_ptr<std::vector<ondel_field_desc>>> fields;
    std::function<const ondel_msg_desc *(const ondel_msg_desc *)> engine_only = [&](const ondel_msg_desc *d) {
        descs.push_back(std::make_unique<ondel_msg_desc>(*d));
        ondel_msg_desc *t = descs.back().get();
        t->decode_fn = nullptr;
        fields.push_back(std::make_unique<std::vector<ondel_field_desc>>(d->fields, d->fields + d->nfields));
        std::vector<ondel_field_desc> &fs = *fields.back();
        for (ondel_field_desc &f : fs)
            if (f.sub)
                f.sub = engine_only(f.sub);
        t->fields = fs.data();
        return t;
    };
    const ondel_msg_desc &table = *engine_only(&ondel_rib_route_desc);
    // Memory that holds no earlier decode's values.
    auto poisoned = [](size_t n, void *) {
        void *m = malloc(n ? n : 1);
        memset(m, 0xa5, n);
        return m;
    };
    ondel_arena arena = ONDEL_ARENA_INIT;
    std::vector<uint8_t> reused(ondel_rib_route_desc.size, 0);
    int decoded = 0;
    for (const Bytes &b : inputs) {
        std::vector<uint8_t> want(table.size, 0), got(table.size, 0);
        int32_t rc = ondel_msg_decode(&table, want.data(), b.data(), b.size(), ondel_sys_alloc, nullptr, 0);
        SCOPED_TRACE(&b - inputs.data());
        ASSERT_EQ(ondel_msg_decode(&ondel_rib_route_desc, got.data(), b.data(), b.size(), poisoned, nullptr, 0), rc);
        for (ondel_arena *a = &arena; a; a = a->nested)
            if (a->base)
                memset(a->base, 0xa5, a->size);
        ASSERT_EQ(ondel_msg_decode_arena(&ondel_rib_route_desc, reused.data(), b.data(), b.size(), &arena, 0), rc);
        if (rc == 0) {
            decoded++;
            expect_same(&table, want.data(), got.data(), "route");
            expect_same(&table, want.data(), reused.data(), "route");
        }
        ondel_msg_free(&table, want.data(), ondel_sys_release, nullptr, 0);
        ondel_msg_free(&table, got.data(), ondel_sys_release, nullptr, 0);
    }
    ondel_arena_release(&arena);
    // The cut varints above decode (to the route's or path's other fields).
    EXPECT_GT(decoded, 300);
}

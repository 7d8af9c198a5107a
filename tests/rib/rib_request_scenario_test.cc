// Synchronous commands against the real coprin6 and coprin4 under a private
// runtime root, with routes sent through libcoprin batches and requests
// written straight on the client's channel.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_client.h"
#include "dravo_testsupport.h"
#include "msg_chan.h"
#include "rib_lwm_msg.h"
#include "rib_scenario_fixture.h"
#include "tessa_test.h"

namespace {
using namespace rib_scenario;

// Offsets of a request or reply field in the family's layout.
#define OFF(afi, T, f) ((afi) == 1 ? offsetof(T<4>, f) : offsetof(T<6>, f))

void wr32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
uint32_t rd32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// 10.<i>.<j>.0 or 2001:db8:<i>:<j>::
addr pfx(uint32_t afi, uint8_t i, uint8_t j, uint8_t last = 0)
{
    addr a{};
    if (afi == 1) {
        a.b[0] = 10, a.b[1] = i, a.b[2] = j, a.b[3] = last;
    } else {
        a.b[0] = 0x20, a.b[1] = 0x01, a.b[2] = 0x0d, a.b[3] = 0xb8, a.b[5] = i, a.b[7] = j, a.b[15] = last;
    }
    return a;
}

class RibRequest : public RibScenario {
protected:
    uint32_t afi() const { return GetParam().afi; }
    uint32_t max_len() const { return afi() == 1 ? 32 : 128; }
    // One route of one path; the batch result.
    int route(coprin_conn_p c, uint16_t proto, const addr &p, uint8_t len, uint16_t distance, uint32_t ifh,
              const addr &nh, uint32_t metric)
    {
        a_.init(buf_, GetParam().table, proto);
        EXPECT_EQ(a_.add_route(buf_, p.b, len, distance, 0), 1);
        EXPECT_EQ(a_.add_path(buf_, ifh, 0, nh.b, nullptr, metric, 0, 0), 1);
        return a_.send(c, buf_, out_);
    }
    // A request of the command with the body the test wrote; the reply.
    std::vector<uint8_t> req(uint32_t cmd) const
    {
        std::vector<uint8_t> m(RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA, 0);
        uint32_t type = RIB_LWM_MSG_TYPE;
        memcpy(m.data(), &type, 4);
        wr32(m.data() + 20, cmd);
        return m;
    }
    std::vector<uint8_t> send(coprin_conn_p c, std::vector<uint8_t> m)
    {
        std::vector<uint8_t> reply(RIB_LWM_FETCH_CAP, 0);
        ssize_t n = msg_send(coprin_conn_p_get_msg_conn(c), m.data(), m.size(), reply.data(), reply.size());
        EXPECT_GE(n, 4) << errno;
        reply.resize(n < 0 ? 0 : (size_t)n);
        return reply;
    }
    void put_addr(std::vector<uint8_t> &m, size_t off, const addr &a) const
    {
        memcpy(m.data() + off, a.b, afi() == 1 ? 4 : 16);
    }
};

struct nh_answer {
    uint32_t status, ifh, distance, metric, protoid, table;
    addr gw;
    std::string name;
    uint8_t name_len;
};

// Next-hop registration answers from the live table, and unregistration
// finds only what the client registered.
TEST_P(RibRequest, NextHopRegisterAndUnregister)
{
    const uint32_t af = afi();
    coprin_conn_p c = bind(), other = bind();
    uint16_t st = reg(c, 3, "blue", 1);
    ASSERT_NE(st, 0xFFFF);
    addr gw{};
    if (af == 1)
        gw.b[0] = 192, gw.b[1] = 0, gw.b[2] = 2, gw.b[3] = 1;
    else
        gw.b[0] = 0xfe, gw.b[1] = 0x80, gw.b[15] = 1;
    // A route on interface 7, and one through a next hop nothing resolves.
    ASSERT_EQ(route(c, st, pfx(af, 1, 0), af == 1 ? 24 : 64, 20, 7, gw, 33), BATCH_ALL_ACTIVE);
    ASSERT_EQ(route(c, st, pfx(af, 2, 0), af == 1 ? 24 : 64, 20, 0, pfx(af, 99, 0, 1), 5), BATCH_ALL_ACTIVE);

    auto reg_nh = [&](coprin_conn_p conn, uint32_t table, const addr &a, uint32_t len, uint32_t exact,
                      uint32_t dflt) {
        auto m = req(RIB_LWM_NEXT_HOP_REGISTER);
        wr32(m.data() + OFF(af, rib_lwm_nh_register_req, table_id), table);
        put_addr(m, OFF(af, rib_lwm_nh_register_req, addr), a);
        wr32(m.data() + OFF(af, rib_lwm_nh_register_req, prefix_len), len);
        wr32(m.data() + OFF(af, rib_lwm_nh_register_req, v1), exact);
        wr32(m.data() + OFF(af, rib_lwm_nh_register_req, v2), dflt);
        auto r = send(conn, m);
        nh_answer n{};
        n.status = r.size() >= 4 ? rd32(r.data()) : 0xFFFFFFFFu;
        if (r.size() < OFF(af, rib_lwm_nh_register_res, tlv) + RIB_LWM_TLV_HDR)
            return n;  // a refusal: the status alone
        n.status = rd32(r.data());
        n.ifh = rd32(r.data() + OFF(af, rib_lwm_nh_register_res, ifh));
        memcpy(n.gw.b, r.data() + OFF(af, rib_lwm_nh_register_res, resolved), af == 1 ? 4 : 16);
        n.distance = rd32(r.data() + OFF(af, rib_lwm_nh_register_res, distance));
        n.metric = rd32(r.data() + OFF(af, rib_lwm_nh_register_res, metric));
        n.protoid = rd32(r.data() + OFF(af, rib_lwm_nh_register_res, protoid));
        n.table = rd32(r.data() + OFF(af, rib_lwm_nh_register_res, table_id));
        n.name_len = r[OFF(af, rib_lwm_nh_register_res, name_len)];
        n.name = (const char *)r.data() + OFF(af, rib_lwm_nh_register_res, name);
        return n;
    };
    auto unreg_nh = [&](coprin_conn_p conn, const addr &a, uint32_t len, uint32_t exact, uint32_t dflt) {
        auto m = req(RIB_LWM_NEXT_HOP_UNREGISTER);
        wr32(m.data() + OFF(af, rib_lwm_nh_unregister_req, table_id), GetParam().table);
        put_addr(m, OFF(af, rib_lwm_nh_unregister_req, addr), a);
        wr32(m.data() + OFF(af, rib_lwm_nh_unregister_req, v1), len);
        wr32(m.data() + OFF(af, rib_lwm_nh_unregister_req, v2), exact);
        wr32(m.data() + OFF(af, rib_lwm_nh_unregister_req, v3), dflt);
        auto r = send(conn, m);
        return r.size() >= 4 ? rd32(r.data()) : 0xFFFFFFFFu;
    };

    const addr host = pfx(af, 1, 0, 5), nowhere = pfx(af, 77, 0, 1), unres = pfx(af, 2, 0, 9);
    // Resolved through the interface route: its distance, metric, protocol.
    nh_answer n = reg_nh(c, GetParam().table, host, max_len(), 0, 1);
    EXPECT_EQ(n.status, 0u);
    EXPECT_EQ(n.ifh, 7u);
    EXPECT_EQ(memcmp(n.gw.b, gw.b, 16), 0);
    EXPECT_EQ(n.distance, 20u);
    EXPECT_EQ(n.metric, 33u);
    EXPECT_EQ(n.protoid, st);
    EXPECT_EQ(n.table, GetParam().table);
    EXPECT_GT(n.name.size(), 5u);
    EXPECT_EQ(n.name.substr(n.name.size() - 5), " blue");
    EXPECT_EQ(n.name_len, n.name.size() + 1);

    struct unresolved_case {
        const char *what;
        addr a;
        uint32_t len, exact;
        uint32_t metric;
    } cases[] = {
        {"exact match of a host no route has", host, max_len(), 1, 0},
        {"no route at all", nowhere, max_len(), 0, 0},
        {"covered, next hop unresolved", unres, max_len(), 0, 0xFFFFFFFFu},
    };
    for (const auto &k : cases) {
        n = reg_nh(c, GetParam().table, k.a, k.len, k.exact, 1);
        EXPECT_EQ(n.status, 0u) << k.what;
        EXPECT_EQ(n.ifh, 0u) << k.what;
        EXPECT_EQ(n.protoid, 0xFFFFu) << k.what;
        EXPECT_EQ(n.distance, 0u) << k.what;
        EXPECT_EQ(n.table, 0u) << k.what;
        EXPECT_EQ(n.name_len, 0u) << k.what;
        EXPECT_EQ(n.metric, k.metric) << k.what;
    }
    // A table not known yet is created as a forward reference.
    EXPECT_EQ(reg_nh(c, GetParam().table + 0x55, host, max_len(), 0, 1).status, 0u);
    // Too long a prefix is refused.
    EXPECT_EQ(reg_nh(c, GetParam().table, host, max_len() + 1, 0, 1).status, 0xa2d28000u);

    // Unregistration takes the key the registration stored; another client
    // and flags that differ find nothing.
    EXPECT_EQ(unreg_nh(other, host, max_len(), 0, 1), 0x42d28c00u);
    EXPECT_EQ(unreg_nh(c, host, max_len(), 0, 0), 0x42d28c00u);
    EXPECT_EQ(unreg_nh(c, host, max_len(), 0, 1), 0u);
    EXPECT_EQ(unreg_nh(c, host, max_len(), 0, 1), 0x42d28c00u);
    EXPECT_EQ(unreg_nh(c, host, max_len(), 1, 1), 0u);
    // A closing client's registrations go with it: a re-registration by a
    // new client followed by its unregistration still finds exactly one.
    EXPECT_EQ(reg_nh(other, GetParam().table, nowhere, max_len(), 0, 1).status, 0u);
    coprin_unbind(&conns_[1]);
    coprin_conn_p third = bind();
    EXPECT_EQ(unreg_nh(third, nowhere, max_len(), 0, 1), 0x42d28c00u);
    EXPECT_EQ(unreg_nh(c, nowhere, max_len(), 0, 1), 0u);
}

struct range_reply {
    uint32_t status = 0xFFFFFFFFu, last_len = 0, data_len = 0, not_ready = 0, done = 0;
    addr last{};
    uint32_t gflags = 0, routes = 0, tables = 0;
};

// The RIB's view of a prefix range for a consistency checker, in replies
// of the size the checker asks for.
TEST_P(RibRequest, ConsistencyCheckRange)
{
    const uint32_t af = afi();
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    addr gw = pfx(af, 200, 0, 1);
    const uint8_t len = af == 1 ? 24 : 64;
    for (uint8_t j = 0; j < 5; j++)
        ASSERT_EQ(route(c, st, pfx(af, 3, j), len, 0, 4, gw, 0), BATCH_ALL_ACTIVE);
    ASSERT_EQ(route(c, st, pfx(af, 2, 9), len, 0, 4, gw, 0), BATCH_ALL_ACTIVE);
    ASSERT_EQ(route(c, st, pfx(af, 4, 0), len, 0, 4, gw, 0), BATCH_ALL_ACTIVE);
    // The range 10.3/16 or 2001:db8:0:3::/64's first 48 bits plus 16.
    const uint32_t range_len = af == 1 ? 16 : 64 - 16;
    addr mask{};
    for (uint32_t i = 0; i < range_len; i++)
        mask.b[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    addr base{};
    if (af == 1)
        base = pfx(af, 3, 0);
    else
        base = pfx(af, 3, 0), base.b[7] = 0;
    auto check = [&](uint32_t table, const addr &start, uint32_t start_len, uint32_t inclusive, uint32_t size,
                     uint32_t client = 0xffff) {
        auto m = req(RIB_LWM_CHECK_RANGE);
        wr32(m.data() + OFF(af, rib_lwm_check_range_req, table_id), table);
        wr32(m.data() + OFF(af, rib_lwm_check_range_req, client_id2), client);
        put_addr(m, OFF(af, rib_lwm_check_range_req, start), start);
        wr32(m.data() + OFF(af, rib_lwm_check_range_req, start_len), start_len);
        put_addr(m, OFF(af, rib_lwm_check_range_req, mask), mask);
        wr32(m.data() + OFF(af, rib_lwm_check_range_req, inclusive), inclusive);
        wr32(m.data() + OFF(af, rib_lwm_check_range_req, reply_size), size);
        auto r = send(c, m);
        range_reply rr;
        if (r.size() < 4)
            return rr;
        rr.status = rd32(r.data());
        size_t head = af == 1 ? sizeof(rib_lwm_check_range_res<4>) : sizeof(rib_lwm_check_range_res<6>);
        if (r.size() < head)
            return rr;
        memcpy(rr.last.b, r.data() + OFF(af, rib_lwm_check_range_res, last), af == 1 ? 4 : 16);
        rr.last_len = rd32(r.data() + OFF(af, rib_lwm_check_range_res, last_len));
        rr.data_len = rd32(r.data() + OFF(af, rib_lwm_check_range_res, data_len));
        rr.not_ready = rd32(r.data() + OFF(af, rib_lwm_check_range_res, not_ready));
        rr.done = rd32(r.data() + OFF(af, rib_lwm_check_range_res, done));
        if (!rr.data_len)
            return rr;
        EXPECT_EQ(r.size(), head + rr.data_len + 8);  // the data TLV, then the delimiter
        EXPECT_LE(r.size(), std::min<size_t>(size, 16384));
        // The encoded buffer: family, global flags, count, then records.
        const uint8_t *enc = r.data() + head + 8, *end = r.data() + head + rr.data_len;
        EXPECT_EQ(rd32(enc), af);
        rr.gflags = rd32(enc + 4);
        uint32_t count = rd32(enc + 8);
        const uint8_t *p = enc + 12;
        for (uint32_t i = 0; i < count && p + 8 <= end; i++) {
            uint16_t type = (uint16_t)(p[0] << 8 | p[1]);
            (type == 1 ? rr.tables : rr.routes)++;
            p += 8 + rd32(p + 4);
        }
        EXPECT_EQ(p, end);
        return rr;
    };
    const uint32_t tb = GetParam().table;

    // The whole range in one reply: five routes, start and end marked.
    range_reply r = check(tb, base, range_len, 1, 16384);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.tables, 1u);
    EXPECT_EQ(r.routes, 5u);
    EXPECT_EQ(r.gflags, 0x30u);
    EXPECT_EQ(memcmp(r.last.b, pfx(af, 3, 4).b, 16), 0);
    EXPECT_EQ(r.last_len, len);

    // Starting after the range's last prefix: done, no route.
    r = check(tb, pfx(af, 3, 4), len, 0, 16384);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.routes, 0u);
    EXPECT_EQ(r.gflags, 0x20u);

    // Small replies: each ends without the end mark and names its last
    // prefix; the next starts after it; together they hold the range once.
    uint32_t total = 0, replies = 0;
    addr from = base;
    uint32_t from_len = range_len, incl = 1;
    for (r = range_reply{}; !r.done && replies < 20; replies++) {
        r = check(tb, from, from_len, incl, 300);
        ASSERT_EQ(r.status, 0u);
        ASSERT_TRUE(r.done || r.routes > 0) << replies;
        if (!r.done) {
            EXPECT_EQ(r.gflags & 0x20u, 0u);
        }
        total += r.routes;
        from = r.last, from_len = r.last_len, incl = 0;
    }
    EXPECT_EQ(total, 5u);
    EXPECT_GT(replies, 1u);

    // A missing table; a second connection that is not there: nothing.
    EXPECT_EQ(check(0x1234, base, range_len, 1, 16384).status, 0x42d29800u);
    r = check(tb, base, range_len, 1, 16384, 2000);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.done, 0u);
    EXPECT_EQ(r.data_len, 0u);
}

// Advertisements: a set on a prefix without a route makes a head that
// counts as a prefix but routes nothing; unsetting finds only the
// protocol's own advertisement of this client.
TEST_P(RibRequest, AdvertisementSetAndUnset)
{
    const uint32_t af = afi();
    coprin_conn_p c = bind(), other = bind();
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    const uint8_t len = af == 1 ? 24 : 64;
    const uint8_t cover_len = af == 1 ? 16 : 48;
    addr gw = pfx(af, 200, 0, 1);
    ASSERT_EQ(route(c, st, pfx(af, 5, 0), cover_len, 0, 3, gw, 0), BATCH_ALL_ACTIVE);

    auto adv = [&](coprin_conn_p conn, const addr &p, uint32_t plen, uint16_t proto, uint32_t set,
                   uint16_t ncomms = 0) {
        auto m = req(RIB_LWM_ADVERTISEMENT);
        wr32(m.data() + OFF(af, rib_lwm_advertisement_req, table_id), GetParam().table);
        put_addr(m, OFF(af, rib_lwm_advertisement_req, prefix), p);
        wr32(m.data() + OFF(af, rib_lwm_advertisement_req, prefix_len), plen);
        size_t po = OFF(af, rib_lwm_advertisement_req, protoid);
        m[po] = (uint8_t)(proto >> 8), m[po + 1] = (uint8_t)proto;
        wr32(m.data() + OFF(af, rib_lwm_advertisement_req, adv_flag), set);
        m[OFF(af, rib_lwm_advertisement_req, opaque_flags)] = 1;
        wr32(m.data() + OFF(af, rib_lwm_advertisement_req, opaque_value), 0x1234);
        size_t co = OFF(af, rib_lwm_advertisement_req, comm_count);
        m[co] = (uint8_t)(ncomms >> 8), m[co + 1] = (uint8_t)ncomms;
        auto r = send(conn, m);
        EXPECT_EQ(r.size(), r.size() >= 4 && rd32(r.data()) == 0 ? 12u : 4u);
        return r.size() >= 4 ? rd32(r.data()) : 0xFFFFFFFFu;
    };
    auto status_count = [&]() {
        auto m = req(RIB_LWM_TABLE_STATUS);
        wr32(m.data() + 24, GetParam().table);
        auto r = send(c, m);
        return r.size() >= 12 ? rd32(r.data() + 8) : 0xFFFFFFFFu;
    };
    auto first_hop_ifh = [&](const addr &a) {
        auto m = req(RIB_LWM_FIRST_HOP);
        wr32(m.data() + OFF(af, rib_lwm_first_hop_req, table_id), GetParam().table);
        put_addr(m, OFF(af, rib_lwm_first_hop_req, addr), a);
        auto r = send(c, m);
        return r.size() >= 8 && rd32(r.data()) == 0 ? rd32(r.data() + 4) : 0u;
    };

    const addr inside = pfx(af, 5, 1), host = pfx(af, 5, 1, 1);
    uint32_t before = status_count();
    // Host bits are cleared: the set lands on the /len prefix.
    EXPECT_EQ(adv(c, host, len, st, 1, 2), 0u);
    EXPECT_EQ(status_count(), before + 1);
    // The head without routes does not hide the covering route.
    EXPECT_EQ(first_hop_ifh(host), 3u);
    // Setting again updates the same advertisement.
    EXPECT_EQ(adv(c, inside, len, st, 1), 0u);
    EXPECT_EQ(status_count(), before + 1);
    // A route on that prefix: it routes, and it goes again with its delete.
    ASSERT_EQ(route(c, st, inside, len, 0, 9, gw, 0), BATCH_ALL_ACTIVE);
    EXPECT_EQ(first_hop_ifh(host), 9u);
    EXPECT_EQ(status_count(), before + 1);

    struct refusal {
        const char *what;
        coprin_conn_p conn;
        addr p;
        uint16_t proto;
        uint32_t set;
        uint16_t ncomms;
        uint32_t status;
    } cases[] = {
        {"unset where no head is", c, pfx(af, 6, 0), st, 0, 0, 0x42d29000u},
        {"unset of another client's advertisement", other, inside, st, 0, 0, 0u},  // not its protocol: nothing
        {"unknown protocol", c, inside, 90, 1, 0, 0x42d29a00u},
        {"more communities than fit", c, inside, st, 1, 9, 0xa2d28000u},
        {"unset", c, inside, st, 0, 0, 0u},
    };
    for (const auto &k : cases)
        EXPECT_EQ(adv(k.conn, k.p, len, k.proto, k.set, k.ncomms), k.status) << k.what;
    // The other client registers the protocol too: a set takes over the
    // withdrawn advertisement, and its unset of a prefix it never
    // advertised finds nothing.
    EXPECT_EQ(reg(other, 3, "", 1), st);
    EXPECT_EQ(adv(other, pfx(af, 5, 7), len, st, 0), 0x42d29000u);
    EXPECT_EQ(adv(other, inside, len, st, 1), 0u);
    EXPECT_EQ(adv(other, inside, len, st, 0), 0u);
    EXPECT_EQ(first_hop_ifh(host), 9u);
}

// The legacy single-route add: one path, host bits cleared, refused for a
// protocol the client did not register.
TEST_P(RibRequest, LegacyRouteAdd)
{
    const uint32_t af = afi();
    coprin_conn_p c = bind(), other = bind();
    uint16_t st = reg(c, 3, "", 7);
    ASSERT_NE(st, 0xFFFF);
    const uint8_t len = af == 1 ? 24 : 64;
    auto add = [&](coprin_conn_p conn, uint16_t proto, const addr &p, uint32_t ifh, uint32_t *result,
                   uint8_t *version) {
        auto m = req(RIB_LWM_ROUTE_ADD);
        size_t po = OFF(af, rib_lwm_route_add_req, protoid);
        m[po] = (uint8_t)(proto >> 8), m[po + 1] = (uint8_t)proto;
        wr32(m.data() + OFF(af, rib_lwm_route_add_req, table_id), GetParam().table);
        put_addr(m, OFF(af, rib_lwm_route_add_req, prefix), p);
        m[OFF(af, rib_lwm_route_add_req, prefix_len)] = len;
        put_addr(m, OFF(af, rib_lwm_route_add_req, next_hop), pfx(af, 200, 0, 1));
        wr32(m.data() + OFF(af, rib_lwm_route_add_req, v76), ifh);
        m.resize(RIB_LWM_HDR_LEN + (af == 1 ? 160 : 216));
        auto r = send(conn, m);
        if (r.size() >= 12) {
            *result = rd32(r.data() + 4);
            *version = r[8];
        }
        return r.size() >= 4 ? rd32(r.data()) : 0xFFFFFFFFu;
    };
    auto first_hop_ifh = [&](const addr &a) {
        auto m = req(RIB_LWM_FIRST_HOP);
        wr32(m.data() + OFF(af, rib_lwm_first_hop_req, table_id), GetParam().table);
        put_addr(m, OFF(af, rib_lwm_first_hop_req, addr), a);
        auto r = send(c, m);
        return r.size() >= 8 && rd32(r.data()) == 0 ? rd32(r.data() + 4) : 0u;
    };
    uint32_t result = 0;
    uint8_t v1 = 0, v2 = 0;
    // Host bits beyond the length are cleared: the /len prefix is stored.
    EXPECT_EQ(add(c, st, pfx(af, 8, 0, 5), 11, &result, &v1), 0u);
    EXPECT_EQ(result, 2u);
    EXPECT_NE(v1, 0);
    EXPECT_EQ(first_hop_ifh(pfx(af, 8, 0, 9)), 11u);
    // The same route again: no change, and the head keeps its version.
    EXPECT_EQ(add(c, st, pfx(af, 8, 0), 11, &result, &v2), 0u);
    EXPECT_EQ(result, 4u);
    EXPECT_EQ(v2, v1);
    // A second path on another interface joins the route.
    EXPECT_EQ(add(c, st, pfx(af, 8, 0), 12, &result, &v2), 0u);
    EXPECT_EQ(result, 2u);
    // Not registered by this client, or no such protocol.
    EXPECT_EQ(add(other, st, pfx(af, 9, 0), 11, &result, &v2), 0x42d29600u);
    EXPECT_EQ(add(c, 60, pfx(af, 9, 0), 11, &result, &v2), 0x42d29600u);
    EXPECT_EQ(first_hop_ifh(pfx(af, 9, 0, 1)), 0u);
    // Freeing SRv6 SIDs goes to the SID manager: the IPv4 server has none,
    // and the IPv6 one has no table 0 (its answer when it frees is in the
    // SID manager's own scenarios).
    auto r = send(c, req(RIB_LWM_FREE_ALL_SRV6_SID));
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(rd32(r.data()), af == 1 ? 0xa2d28400u : 0x42d29800u);
}

INSTANTIATE_TEST_SUITE_P(Families, RibRequest,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace

// Route batches against the real coprin6 and coprin4 under a private
// runtime root: protocol registration, route add and delete with their
// results, producers taking a prefix over and giving it back, purge times,
// and malformed batches the server answers while it keeps serving.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_client.h"
#include "dravo_testsupport.h"
#include "msg_chan.h"
#include "plat_root.h"
#include "rib_lwm_msg.h"
#include "rib_scenario_fixture.h"
#include "rib_scenario_gc.h"
#include "tessa_test.h"
#include "welk_c.h"

namespace {
using namespace rib_scenario;

struct route_result {
    int32_t route;
    std::vector<int32_t> paths;
};

class RibBatch : public RibScenario {
protected:
    std::vector<route_result> results()
    {
        std::vector<route_result> v;
        for (uint8_t *r = a_.first_route(out_); r; r = a_.next_route(out_, r)) {
            if (r[0] != 1)
                continue;
            route_result rr{rib_batch_route_out_result(r), {}};
            for (uint8_t *p = a_.first_path(r); p; p = a_.next_path(r, p))
                rr.paths.push_back(rib_batch_path_out_result(p));
            v.push_back(rr);
        }
        return v;
    }
    // One route with n paths; returns the batch result.
    int send_route(coprin_conn_p c, uint16_t proto, uint32_t i, uint16_t distance, uint32_t npaths,
                   uint32_t metric = 0)
    {
        a_.init(buf_, GetParam().table, proto);
        addr p = prefix_of(GetParam().afi, i);
        EXPECT_EQ(a_.add_route(buf_, p.b, GetParam().afi == 1 ? 24 : 48, distance, 0), 1);
        for (uint32_t k = 0; k < npaths; k++) {
            addr nh = nexthop(GetParam().afi, k);
            EXPECT_EQ(a_.add_path(buf_, 0, 0, nh.b, nullptr, metric, 0, 0), 1);
        }
        return a_.send(c, buf_, out_);
    }
    // The path result of re-sending the route: 3 while this producer's
    // route is the active one, 1 while another's is.
    int32_t probe(coprin_conn_p c, uint16_t proto, uint32_t i, uint16_t distance)
    {
        send_route(c, proto, i, distance, 1);
        auto r = results();
        return r.size() == 1 && r[0].paths.size() == 1 ? r[0].paths[0] : -100;
    }
    // A raw message straight on the client's channel: the reply status
    // (0, or the server's refusal) and the reply.
    int raw(coprin_conn_p c, std::vector<uint8_t> msg, std::vector<uint8_t> *reply)
    {
        reply->assign(524288, 0);
        msg_conn_t mc = coprin_conn_p_get_msg_conn(c);
        ssize_t n = msg_send(mc, msg.data(), msg.size(), reply->data(), reply->size());
        if (n < 0)
            return errno ? errno : -1;
        reply->resize((size_t)n);
        return 0;
    }
};

TEST_P(RibBatch, RegisterAddDeleteWithResults)
{
    coprin_conn_p c = bind();
    uint32_t item = 0;
    int br = 0;
    uint16_t st = reg(c, 3, "", 1, 0, &item, &br);
    ASSERT_NE(st, 0xFFFF);
    EXPECT_EQ(item, (uint32_t)BATCH_PROTOREG_SUCCESS);
    EXPECT_EQ(br, BATCH_ALL_ACTIVE);
    // The same registration again: the same id, registered as before.
    EXPECT_EQ(reg(c, 3, "", 1, 0, &item, &br), st);
    EXPECT_EQ(item, (uint32_t)BATCH_PROTOREG_SUCCESS);
    EXPECT_EQ(br, BATCH_ALL_ACTIVE);
    // In a table not created yet: a table forward reference, "Table not
    // created".
    {
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        coprin_batch_proto_reg r{};
        r.name_id = 3;
        r.tableid = GetParam().table + 0x24;
        r.distance = 1;
        ASSERT_EQ(a_.add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        EXPECT_EQ(a_.proto_send(c, ch, res, 1, &n), BATCH_TABLE_NOT_CREATED);
        a_.proto_free(ch);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(res[0].result, (uint32_t)BATCH_PROTOREG_TBLFWDREF);
        EXPECT_STREQ(rib_batch_result_to_string(BATCH_TABLE_NOT_CREATED), "Table not created Error");
    }
    // Protocol-name index 26 is refused and the batch answered without data.
    EXPECT_EQ(reg(c, 26, "", 1, 0, &item, &br), 0xFFFF);
    EXPECT_EQ(br, BATCH_INVALID_PARAMETER);

    // Routes with 1 to 64 paths: all active.
    for (uint32_t n : {1u, 2u, 8u, 64u}) {
        EXPECT_EQ(send_route(c, st, n, 0, n), BATCH_ALL_ACTIVE) << n;
        auto r = results();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].route, 4);
        EXPECT_EQ(r[0].paths, std::vector<int32_t>(n, 3)) << n;
        EXPECT_EQ(rib_out_arg_get_afi(out_), GetParam().afi);
    }
    // A 65th path is over the platform's ECMP limit.
    EXPECT_EQ(send_route(c, st, 100, 0, 65), BATCH_SOME_ERR);
    auto r = results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].paths.back(), -4);
    EXPECT_STREQ(rib_batch_path_result_to_string(r[0].paths.back()), "Error Too Many Paths");

    // Delete one path of the 2-path route, then the rest.
    a_.init(buf_, GetParam().table, st);
    addr p = prefix_of(GetParam().afi, 2), nh0 = nexthop(GetParam().afi, 0), nh1 = nexthop(GetParam().afi, 1);
    ASSERT_EQ(a_.add_route(buf_, p.b, GetParam().afi == 1 ? 24 : 48, 0, 0), 1);
    ASSERT_EQ(a_.delete_path(buf_, nh0.b, 0, 0), 1);
    ASSERT_EQ(a_.delete_path(buf_, nh1.b, 0, 0), 1);
    EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    r = results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].paths, (std::vector<int32_t>{3, 3}));
    // A path of a route that is gone: nothing to delete.
    a_.init(buf_, GetParam().table, st);
    ASSERT_EQ(a_.add_route(buf_, p.b, GetParam().afi == 1 ? 24 : 48, 0, 0), 1);
    ASSERT_EQ(a_.delete_path(buf_, nh0.b, 0, 0), 1);
    EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);

    // An unregistered protocol id: the batch is refused.
    EXPECT_EQ(send_route(c, 77, 1, 0, 1), BATCH_INVALID_PARAMETER);
}

// Full buffers go out whole: every route gets its result, also where the
// results take more room than the routes (IPv4), and a route too large for
// any message is refused instead of being carried over for ever.
TEST_P(RibBatch, FullBuffersAndOversizedRoutes)
{
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1, 0);
    const uint32_t afi = GetParam().afi;
    a_.init(buf_, GetParam().table, st);
    size_t routes = 0, sends = 0;
    const uint32_t n = 3000;
    for (uint32_t i = 0; i < n; i++) {
        addr p = prefix_of(afi, i), nh = nexthop(afi, 0);
        ASSERT_GE(a_.add_route(buf_, p.b, afi == 1 ? 24 : 48, 0, 0), 1) << i;
        int rc = a_.add_path(buf_, 0, 0, nh.b, nullptr, 0, 0, 0);
        ASSERT_GE(rc, 1);
        if (rc == 2) {
            ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE) << i;
            routes += results().size();
            sends++;
        }
    }
    auto is_empty = afi == 1 ? coprin4_batch_buffer_is_empty : coprin6_batch_buffer_is_empty;
    while (!is_empty(buf_)) {
        ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
        routes += results().size();
        sends++;
    }
    EXPECT_EQ(routes, n);
    EXPECT_GE(sends, 2u);
    for (const auto &r : results())
        EXPECT_EQ(r.route, 4);

    // 2000 paths: more than one message can carry or answer.
    addr p = prefix_of(afi, 9999);
    ASSERT_EQ(a_.add_route(buf_, p.b, afi == 1 ? 24 : 48, 0, 0), 1);
    for (uint32_t k = 0; k < 2000; k++) {
        addr nh = nexthop(afi, k);
        ASSERT_GE(a_.add_path(buf_, 0, 0, nh.b, nullptr, 0, 0, 0), 1);
    }
    EXPECT_EQ(a_.send(c, buf_, out_), BATCH_INVALID_PARAMETER);
    EXPECT_TRUE(is_empty(buf_));
    EXPECT_EQ(send_route(c, st, 1, 0, 1), BATCH_ALL_ACTIVE);
}

TEST_P(RibBatch, SecondProducerTakesOverAndGivesBack)
{
    coprin_conn_p c1 = bind(), c2 = bind(), c3 = bind();
    uint16_t st = reg(c1, 3, "", 10, 0);
    uint16_t bgp = reg(c2, 4, "", 5, 0);     // purge time 0
    uint16_t ospf = reg(c3, 7, "", 3, 5);    // purge time 5 s
    ASSERT_NE(st, 0xFFFF);
    ASSERT_NE(bgp, 0xFFFF);
    ASSERT_NE(ospf, 0xFFFF);
    EXPECT_EQ(probe(c1, st, 1, 0), 3);
    // Lower distance takes over: the newcomer is active, the first a backup.
    EXPECT_EQ(send_route(c2, bgp, 1, 0, 1), BATCH_ALL_ACTIVE);
    EXPECT_EQ(probe(c1, st, 1, 0), 1);
    // A higher distance from a third producer lands as a backup.
    EXPECT_EQ(send_route(c3, ospf, 2, 200, 1), BATCH_ALL_ACTIVE);
    EXPECT_EQ(send_route(c1, st, 2, 0, 1), BATCH_ALL_ACTIVE);
    EXPECT_EQ(send_route(c3, ospf, 2, 200, 1), BATCH_SOME_BACKUP);
    EXPECT_EQ(results()[0].route, 2);

    // The producer with purge time 0 closes: its routes go at once.
    coprin_unbind(&conns_[1]);
    EXPECT_TRUE(tessa_test::wait_for([&] { return probe(c1, st, 1, 0) == 3; }));

    // Purge time 5: the closing producer's route stays, stale, then goes.
    EXPECT_EQ(send_route(c3, ospf, 3, 0, 1), BATCH_ALL_ACTIVE);
    EXPECT_EQ(probe(c1, st, 3, 0), 1);
    coprin_unbind(&conns_[2]);
    EXPECT_EQ(probe(c1, st, 3, 0), 1);
    EXPECT_TRUE(tessa_test::wait_for([&] { return probe(c1, st, 3, 0) == 3; }, std::chrono::seconds(40)));
}

TEST_P(RibBatch, MultiTableBatchAndForwardReference)
{
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1, 0);
    a_.init2(buf_);
    // A route before any table item: no table, answered without data.
    addr p = prefix_of(GetParam().afi, 5), nh = nexthop(GetParam().afi, 0);
    ASSERT_EQ(a_.add_route(buf_, p.b, GetParam().afi == 1 ? 24 : 48, 0, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.b, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(a_.send(c, buf_, out_), BATCH_INVALID_PARAMETER);
    // An unknown table is created as a forward reference and its routes
    // skipped; the known one takes its route.
    a_.init2(buf_);
    ASSERT_EQ(a_.table_init(buf_, 0x1234, st), 1);
    ASSERT_EQ(a_.add_route(buf_, p.b, GetParam().afi == 1 ? 24 : 48, 0, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.b, nullptr, 0, 0, 0), 1);
    ASSERT_EQ(a_.table_init(buf_, GetParam().table, st), 1);
    ASSERT_EQ(a_.add_route(buf_, p.b, GetParam().afi == 1 ? 24 : 48, 0, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.b, nullptr, 0, 0, 0), 1);
    int br = a_.send(c, buf_, out_);
    EXPECT_EQ(br, BATCH_INVALID_PARAMETER);  // the forward table names no registered protocol
    std::vector<uint16_t> tables;
    for (uint8_t *t = a_.next_table(out_, nullptr); t; t = a_.next_table(out_, t))
        tables.push_back(rib_batch_table_out_result(t));
    EXPECT_EQ(tables, (std::vector<uint16_t>{0, 4}));
    auto r = results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].paths, std::vector<int32_t>{3});
}

namespace {
void be16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void be32(uint8_t *p, uint32_t v)
{
    be16(p, (uint16_t)(v >> 16));
    be16(p + 2, (uint16_t)v);
}
uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t be32r(const uint8_t *p) { return (uint32_t)rd16(p) << 16 | rd16(p + 2); }

// A single-table batch of one route with one path, laid out as the client
// core writes it, for a case to spoil.
struct raw_batch {
    std::vector<uint8_t> m;
    uint32_t route = 48, path = 0;
    bool v4;
    raw_batch(uint32_t afi, uint32_t table, uint16_t proto) : v4(afi == 1)
    {
        uint32_t rf = v4 ? 328 : 336, pf = v4 ? 264 : 280;
        m.assign(48 + rf + pf, 0);
        uint32_t type = 32883;
        memcpy(m.data(), &type, 4);
        be32(&m[24], table);
        be16(&m[28], proto);
        uint8_t *r = &m[48];
        r[0] = 1;
        r[1] = v4 ? 24 : 48;
        r[2] = 14;
        be16(r + 4, 1);
        be32(r + 20, 0x100001);
        r[48] = v4 ? 10 : 0x20;
        r[49] = v4 ? 9 : 0x01;
        path = 48 + rf;
        uint8_t *p = &m[path];
        p[0] = 1;
        be32(p + 80, 512);
        be32(p + 84, 8);
        p[v4 ? 156 : 160] = v4 ? 192 : 0xfe;
        p[v4 ? 159 : 175] = 1;
        fix();
    }
    void fix() { be32(&m[20], (uint32_t)m.size()); }
    uint8_t *p() { return &m[path]; }
    // Appends a route attribute entry (host order) to the route's set.
    void route_entry(uint8_t type, const std::vector<uint8_t> &value)
    {
        uint32_t set_len_off = route + (v4 ? 52 : 64);
        uint16_t old = rd16(&m[set_len_off]);
        std::vector<uint8_t> e(4 + value.size());
        e[0] = type;
        uint16_t n = (uint16_t)value.size();
        memcpy(&e[2], &n, 2);
        memcpy(&e[4], value.data(), value.size());
        // Entries sit inside the fixed part; the item grows by them.
        m.insert(m.begin() + route + (v4 ? 56 : 68) + old, e.begin(), e.end());
        be16(&m[set_len_off], (uint16_t)(old + e.size()));
        path += (uint32_t)e.size();
        fix();
    }
};
}  // namespace

TEST_P(RibBatch, MalformedBatchesAreAnsweredAndTheServerGoesOn)
{
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1, 0);
    ASSERT_NE(st, 0xFFFF);
    const uint32_t afi = GetParam().afi, table = GetParam().table;
    const bool v4 = afi == 1;
    struct tc {
        const char *name;
        std::function<void(raw_batch &)> spoil;
        int status;      // reply status (0: a reply with records)
        int batch;       // batch result when status is 0
        int path;        // first path result, or 99 when there is no route record
        bool v6_only;
    };
    std::vector<tc> cases = {
        {"well formed", [](raw_batch &) {}, 0, 6, 3, false},
        {"client path id 65", [](raw_batch &b) { be16(b.p() + 18, 65); }, 0, 1, -3, false},
        {"client path id 200", [](raw_batch &b) { be16(b.p() + 18, 200); }, 0, 1, -3, false},
        {"eleven labels", [](raw_batch &b) { b.p()[2] = 11; }, 0, 1, -3, false},
        {"three remote backups", [](raw_batch &b) { b.p()[3] = 3; }, 0, 1, -3, false},
        {"information-source family 3",
         [v4](raw_batch &b) {
             b.p()[v4 ? 168 : 184] = 1;
             b.p()[v4 ? 208 : 224] = 3;
         },
         0, 1, -3, false},
        {"bitmap header spoilt", [](raw_batch &b) { be32(b.p() + 80, 7); }, 0, 1, -3, false},
        {"IPv4 next hop over IPv6", [](raw_batch &b) { b.p()[208] = 1; }, 0, 1, -3, true},
        {"path set length past the message", [v4](raw_batch &b) { be16(b.p() + (v4 ? 256 : 272), 60000); }, 0,
         -3, 99, false},
        {"route claims three paths", [](raw_batch &b) { be16(&b.m[48 + 4], 3); }, 0, -3, 99, false},
        {"total length beyond the bytes", [](raw_batch &b) { be32(&b.m[20], (uint32_t)b.m.size() + 4); }, -1, 0,
         99, false},
        {"unknown operation",
         [](raw_batch &b) {
             b.m.push_back(0x55);
             b.m.resize(b.m.size() + 3);
             b.fix();
         },
         -1, 0, 99, false},
    };
    // Algorithm-label sets: 1..256 entries only.
    for (uint16_t n : {0, 257, 300}) {
        cases.push_back({"algorithm labels", [n](raw_batch &b) {
                             std::vector<uint8_t> v(4 + 12 * (n ? n : 1));
                             memcpy(&v[2], &n, 2);
                             b.route_entry(13, v);
                         },
                         0, 1, -4, false});
    }
    cases.push_back({"one algorithm label", [](raw_batch &b) {
                         std::vector<uint8_t> v(16);
                         uint16_t n = 1;
                         memcpy(&v[2], &n, 2);
                         b.route_entry(13, v);
                     },
                     0, 6, 3, false});
    for (auto &k : cases) {
        if (k.v6_only && v4)
            continue;
        raw_batch b(afi, table, st);
        k.spoil(b);
        std::vector<uint8_t> reply;
        int status = raw(c, b.m, &reply);
        EXPECT_EQ(status, k.status) << k.name;
        if (status != 0 || k.status != 0)
            continue;
        ASSERT_GE(reply.size(), 48u) << k.name;
        EXPECT_EQ((int16_t)rd16(&reply[24]), k.batch) << k.name;
        if (k.path == 99) {
            EXPECT_LE(reply.size(), 48u + 336u) << k.name;
            continue;
        }
        ASSERT_GE(reply.size(), 48u + 336u) << k.name;
        if (k.path == -4) {
            // The route itself is refused: no path is applied.
            EXPECT_EQ((int32_t)(reply[48 + 332] << 24 | reply[48 + 333] << 16 | reply[48 + 334] << 8 |
                                reply[48 + 335]),
                      -3)
                << k.name;
            continue;
        }
        ASSERT_GE(reply.size(), 48u + 336u + 280u) << k.name;
        const uint8_t *pr = &reply[48 + 336];
        EXPECT_EQ((int32_t)(pr[48] << 24 | pr[49] << 16 | pr[50] << 8 | pr[51]), k.path) << k.name;
    }
    // Still serving.
    EXPECT_EQ(send_route(c, st, 9, 0, 1), BATCH_ALL_ACTIVE);
    // A protocol item with a sub-operation other than register or
    // unregister is refused.
    std::vector<uint8_t> pm(48 + 72, 0);
    uint32_t type = 32883;
    memcpy(pm.data(), &type, 4);
    be32(&pm[20], (uint32_t)pm.size());
    be16(&pm[40], 2);
    pm[48] = 7;
    pm[49] = 3;
    std::vector<uint8_t> reply;
    EXPECT_NE(raw(c, pm, &reply), 0);
    EXPECT_EQ(send_route(c, st, 9, 0, 1), BATCH_ALL_ACTIVE);

    // IPv4 results take more room than their routes: a message of 880
    // one-path routes would need a reply over 512 KiB. The server applies
    // and reports what fits and says the rest was not done.
    if (v4) {
        raw_batch one(afi, table, st);
        std::vector<uint8_t> item(one.m.begin() + 48, one.m.end());
        std::vector<uint8_t> m(one.m.begin(), one.m.begin() + 48);
        for (uint32_t i = 0; i < 880; i++) {
            item[48 + 1] = (uint8_t)(i >> 8);
            item[48 + 2] = (uint8_t)i;
            m.insert(m.end(), item.begin(), item.end());
        }
        be32(&m[20], (uint32_t)m.size());
        ASSERT_LE(m.size(), 524288u);
        ASSERT_EQ(raw(c, m, &reply), 0);
        EXPECT_EQ((int16_t)rd16(&reply[24]), -4);
        size_t routes = (reply.size() - 48) / (336 + 280);
        EXPECT_GT(routes, 800u);
        EXPECT_LT(routes, 880u);
        EXPECT_EQ(send_route(c, st, 9, 0, 1), BATCH_ALL_ACTIVE);
    }
}

TEST_P(RibBatch, SynchronousRequestsFromLiveData)
{
    coprin_conn_p c = bind();
    const uint32_t afi = GetParam().afi, table = GetParam().table;
    auto lwm = afi == 1 ? coprin4_lwm_send : coprin6_lwm_send;
    auto body = [afi](uint32_t cmd) {
        return afi == 1 ? rib_lwm_sizes<4>::cmd[cmd].body_len : rib_lwm_sizes<6>::cmd[cmd].body_len;
    };
    std::vector<uint8_t> req(24 + 512), reply(4096);
    auto send = [&](uint32_t cmd) { return lwm(c, cmd, req.data(), body(cmd), reply.data(), (uint32_t)reply.size()); };
    // Register through command 9 and find the protocol again (command 8).
    using reg_req = rib_lwm_protocol_register_req;
    std::fill(req.begin(), req.end(), 0);
    strcpy((char *)req.data() + offsetof(reg_req, proto_name), "static");
    be32(req.data() + offsetof(reg_req, table_id), table);
    be32(req.data() + offsetof(reg_req, distance), 1);
    ASSERT_EQ(send(RIB_LWM_PROTOCOL_REGISTER), 0u);
    uint16_t st = rd16(reply.data() + 4);
    std::fill(req.begin(), req.end(), 0);
    strcpy((char *)req.data() + offsetof(rib_lwm_find_proto_req, proto_name), "static");
    be32(req.data() + offsetof(rib_lwm_find_proto_req, table_id), table);
    ASSERT_EQ(send(RIB_LWM_FIND_PROTO), 0u);
    EXPECT_EQ(rd16(reply.data() + 4), st);

    // A connected prefix on interface 5 and a route resolving through it.
    addr conn_pfx = prefix_of(afi, 1), far_pfx = prefix_of(afi, 2), gw = prefix_of(afi, 1);
    gw.b[afi == 1 ? 3 : 15] = 7;
    a_.init(buf_, table, st);
    auto add2 = afi == 1 ? coprin4_batch_buffer_add_route2 : coprin6_batch_buffer_add_route2;
    uint8_t len = afi == 1 ? 24 : 48;
    ASSERT_EQ(add2(buf_, conn_pfx.b, len, 0, 1, 0, 0, 0, 0), 1);
    addr zero{};
    ASSERT_EQ(a_.add_path(buf_, 5, 0, zero.b, nullptr, 0, 0, 0), 1);
    ASSERT_EQ(a_.add_route(buf_, far_pfx.b, len, 0, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, gw.b, nullptr, 0, 0, 0), 1);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);

    // Counted once the collectors freed what deletes left on the heads.
    auto table_count = [&]() {
        EXPECT_EQ(rib_scenario_collect(afi), 0u);
        std::fill(req.begin(), req.end(), 0);
        be32(req.data() + offsetof(rib_lwm_table_req, table_id), table);
        EXPECT_EQ(send(RIB_LWM_TABLE_STATUS), 0u);
        return be32r(reply.data() + 8);
    };
    EXPECT_EQ(table_count(), 2u);
    EXPECT_EQ(be32r(reply.data() + 4), 10000000u);

    // First hop of an address behind the recursive route: the gateway on
    // interface 5.
    addr dst = far_pfx;
    dst.b[afi == 1 ? 3 : 15] = 9;
    std::fill(req.begin(), req.end(), 0);
    size_t fh_table = afi == 1 ? offsetof(rib_lwm_first_hop_req<4>, table_id) : offsetof(rib_lwm_first_hop_req<6>, table_id);
    size_t fh_addr = afi == 1 ? offsetof(rib_lwm_first_hop_req<4>, addr) : offsetof(rib_lwm_first_hop_req<6>, addr);
    size_t fh_len = afi == 1 ? offsetof(rib_lwm_first_hop_req<4>, prefix_len) : offsetof(rib_lwm_first_hop_req<6>, prefix_len);
    be32(req.data() + fh_table, table);
    memcpy(req.data() + fh_addr, dst.b, afi == 1 ? 4 : 16);
    be32(req.data() + fh_len, afi == 1 ? 32 : 128);
    ASSERT_EQ(send(RIB_LWM_FIRST_HOP), 0u);
    size_t r_ifh = afi == 1 ? offsetof(rib_lwm_first_hop_res<4>, ifh) : offsetof(rib_lwm_first_hop_res<6>, ifh);
    size_t r_nh = afi == 1 ? offsetof(rib_lwm_first_hop_res<4>, next_hop) : offsetof(rib_lwm_first_hop_res<6>, next_hop);
    EXPECT_EQ(be32r(reply.data() + r_ifh), 5u);
    EXPECT_EQ(memcmp(reply.data() + r_nh, gw.b, afi == 1 ? 4 : 16), 0);

    // Is-connected: inside the connected prefix yes, behind the gateway no.
    auto connected = [&](const addr &a) {
        std::fill(req.begin(), req.end(), 0);
        size_t t = afi == 1 ? offsetof(rib_lwm_is_connected_req<4>, table_id) : offsetof(rib_lwm_is_connected_req<6>, table_id);
        size_t ad = afi == 1 ? offsetof(rib_lwm_is_connected_req<4>, addr) : offsetof(rib_lwm_is_connected_req<6>, addr);
        be32(req.data() + t, table);
        memcpy(req.data() + ad, a.b, afi == 1 ? 4 : 16);
        uint32_t s = send(RIB_LWM_IS_CONNECTED);
        return s ? s : be32r(reply.data() + 4);
    };
    EXPECT_EQ(connected(gw), 1u);
    // Behind the gateway: no connected subnet holds it.
    EXPECT_EQ(connected(dst), 0x42d29400u);

    // Purge the protocol's routes: the table is empty again.
    std::fill(req.begin(), req.end(), 0);
    be16(req.data() + offsetof(rib_lwm_purge_protocol_req, protoid), st);
    be32(req.data() + offsetof(rib_lwm_purge_protocol_req, table_id), table);
    EXPECT_EQ(send(RIB_LWM_PURGE_PROTOCOL), 0u);
    EXPECT_EQ(table_count(), 0u);
    // A table that does not exist.
    std::fill(req.begin(), req.end(), 0);
    be32(req.data() + offsetof(rib_lwm_table_req, table_id), 0x4242);
    EXPECT_EQ(send(RIB_LWM_TABLE_STATUS), 0x42d29800u);
}

// The family-generic batch calls reach the connection's own server.
TEST_P(RibBatch, GenericBatchCalls)
{
    coprin_conn_p c = bind();
    const uint32_t afi = GetParam().afi, other = afi == 1 ? 2 : 1;
    rib_batch_proto_chain *ch = coprin_batch_proto_buffer_allocate(c, 1);
    ASSERT_NE(ch, nullptr);
    coprin_batch_proto_reg reg{};
    reg.name_id = 3;
    reg.tableid = GetParam().table;
    reg.distance = 1;
    ASSERT_EQ(coprin_batch_buffer_add_proto(c, ch, &reg), 1);
    coprin_batch_proto_result res[1];
    uint32_t n = 0;
    EXPECT_EQ(coprin_batch_proto_buffer_send(c, ch, res, 1, &n), BATCH_ALL_ACTIVE);
    EXPECT_EQ(coprin_batch_proto_buffer_free(c, ch), afi);
    ASSERT_EQ(n, 1u);

    rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
    rib_batch_args_out *out = coprin_batch_args_out_allocate(c);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(coprin_batch_buffer_init(c, b, GetParam().table, res[0].protoid), afi);
    addr p = prefix_of(afi, 7), nh = nexthop(afi, 0), src{};
    ASSERT_EQ(coprin_batch_buffer_add_route_lite(c, b, p.b, afi == 1 ? 24 : 48, 0, 0, 0), 1);
    // An information source of the other family is refused.
    EXPECT_EQ(coprin_batch_buffer_add_path(c, b, 0, 0, nh.b, other, src.b, 0, 0, 0), 3);
    ASSERT_EQ(coprin_batch_buffer_add_path(c, b, 0, 0, nh.b, afi, src.b, 0, 0, 0), 1);
    EXPECT_EQ(coprin_batch_buffer_send(c, b, out), BATCH_ALL_ACTIVE);
    uint8_t *r = a_.first_route(out);
    ASSERT_NE(r, nullptr);
    uint8_t *pr = a_.first_path(r);
    ASSERT_NE(pr, nullptr);
    EXPECT_EQ(rib_batch_path_out_result(pr), 3);
    EXPECT_EQ(coprin_batch_buffer_is_empty(c, b), 1);
    EXPECT_EQ(coprin_batch_args_out_free(c, out), afi);
    EXPECT_EQ(coprin_batch_buffer_free(c, b), afi);
}

// A route in the legacy client form: its fixed part and its paths.
struct legacy_route {
    uint8_t plen = 0, npaths = 0;
    addr prefix{};
    uint32_t metric = 0, flags = 0;
    std::vector<uint32_t> ifh;
    std::vector<addr> nh;
    size_t size = 0;
};
// Passes a list of entries and its delimiter; false when it is cut short.
bool skip_entries(const uint8_t *&p, size_t &left)
{
    for (;;) {
        if (left < 8)
            return false;
        uint16_t t = rd16(p + 4), l = rd16(p + 6);
        if (left < 8u + l)
            return false;
        p += 8 + l;
        left -= 8 + l;
        if (t == 0 && l == 0)
            return true;
    }
}

bool parse_legacy(uint32_t afi, const uint8_t *p, size_t left, legacy_route *r)
{
    const bool v4 = afi == 1;
    const size_t rlen = v4 ? 112 : 128, plen = v4 ? 60 : 88, d = v4 ? 16 : 0;
    const uint8_t *start = p;
    if (left < 8 + rlen || rd16(p + 4) != 3 || rd16(p + 6) != rlen)
        return false;
    const uint8_t *v = p + 8;
    r->plen = v[0];
    r->npaths = v[3];
    memcpy(r->prefix.b, v + (v4 ? 12 : 16), v4 ? 4 : 16);
    r->flags = be32r(v + 48 - d);
    r->metric = be32r(v + 52 - d);
    p += 8 + rlen;
    left -= 8 + rlen;
    for (int i = 0; i < r->npaths; i++) {
        if (left < 16 + plen || rd16(p + 4) != 4 || rd16(p + 6) != plen)
            return false;
        r->ifh.push_back(be32r(p + 8 + 4));
        addr a{};
        memcpy(a.b, p + 8 + (v4 ? 12 : 16), v4 ? 4 : 16);
        r->nh.push_back(a);
        p += 8 + plen;
        left -= 8 + plen;
        if (!skip_entries(p, left))  // the path's own entries
            return false;
    }
    if (!skip_entries(p, left))  // the route's entries
        return false;
    r->size = (size_t)(p - start);
    return true;
}

// Route lookup, route listing, best local address and default source answer
// from what the batches put into the table.
TEST_P(RibBatch, LookupsListingsAndLocalAddresses)
{
    coprin_conn_p c = bind();
    const uint32_t afi = GetParam().afi, table = GetParam().table;
    const bool v4 = afi == 1;
    const uint32_t alen = v4 ? 4 : 16;
    const uint8_t len = v4 ? 24 : 48;
    auto lwm = v4 ? coprin4_lwm_send : coprin6_lwm_send;
    auto body = [afi](uint32_t cmd) {
        return afi == 1 ? rib_lwm_sizes<4>::cmd[cmd].body_len : rib_lwm_sizes<6>::cmd[cmd].body_len;
    };
    std::vector<uint8_t> req(24 + 512), reply(524288);
    auto send = [&](uint32_t cmd) { return lwm(c, cmd, req.data(), body(cmd), reply.data(), (uint32_t)reply.size()); };
    uint16_t st = reg(c, 3, "", 1, 0);
    ASSERT_NE(st, 0xFFFF);

    // 1: connected on interface 5; 2: recursive via a gateway on 1;
    // 3: interface 5 with the gateway as next hop; 4: an unresolvable
    // recursive route; 5: connected on interface 6; 6: via fe80::1 on
    // interface 6.
    addr gw = prefix_of(afi, 1), lost = nexthop(afi, 200), ll{};
    gw.b[v4 ? 3 : 15] = 7;
    lost.b[0] = v4 ? 198 : 0x3f;
    ll.b[0] = 0xfe;
    ll.b[1] = 0x80;
    ll.b[15] = 1;
    auto add2 = v4 ? coprin4_batch_buffer_add_route2 : coprin6_batch_buffer_add_route2;
    addr zero{};
    a_.init(buf_, table, st);
    struct rt {
        uint32_t i, flags, ifh, metric;
        addr nh;
    };
    std::vector<rt> routes = {{1, 1, 5, 0, zero}, {2, 0, 0, 20, gw}, {3, 0, 5, 30, gw}, {4, 0, 0, 40, lost}};
    if (!v4) {
        routes.push_back({5, 1, 6, 0, zero});
        routes.push_back({6, 0, 6, 60, ll});
    }
    for (const rt &r : routes) {
        addr p = prefix_of(afi, r.i);
        ASSERT_EQ(add2(buf_, p.b, len, 0, r.flags, 0, 0, 0, 0), 1);
        ASSERT_EQ(a_.add_path(buf_, r.ifh, 0, r.nh.b, nullptr, r.metric, 0, 0), 1);
    }
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);

    // Route lookup (command 6).
    auto lookup = [&](const addr &a, uint32_t plen, uint32_t flags, legacy_route *out) {
        std::fill(req.begin(), req.end(), 0);
        using r4 = rib_lwm_route_lookup_req<4>;
        using r6 = rib_lwm_route_lookup_req<6>;
        be32(req.data() + (v4 ? offsetof(r4, table_id) : offsetof(r6, table_id)), table);
        memcpy(req.data() + (v4 ? offsetof(r4, addr) : offsetof(r6, addr)), a.b, alen);
        be32(req.data() + (v4 ? offsetof(r4, prefix_len) : offsetof(r6, prefix_len)), plen);
        be32(req.data() + (v4 ? offsetof(r4, flags) : offsetof(r6, flags)), flags);
        uint32_t s = send(RIB_LWM_ROUTE_LOOKUP);
        if (s == 0 && out) {
            EXPECT_TRUE(parse_legacy(afi, reply.data() + 8, reply.size() - 8, out));
            // The attribute list that follows is just its delimiter.
            EXPECT_EQ(rd16(reply.data() + 8 + out->size + 4), 0);
        }
        return s;
    };
    addr inside2 = prefix_of(afi, 2), nowhere = prefix_of(afi, 99);
    inside2.b[v4 ? 3 : 15] = 9;
    struct lc {
        const char *name;
        addr a;
        uint32_t plen, flags, status, want_prefix, want_metric;
    };
    const uint32_t NF = 0x42d29400u;
    std::vector<lc> lcs = {
        {"exact", prefix_of(afi, 2), len, 0, 0, 2, 20},
        {"exact, wrong length", prefix_of(afi, 2), len + 1u, 0, NF, 0, 0},
        {"longest match of an address", inside2, 0, 0, 0, 2, 20},
        {"no route", nowhere, 0, 0, NF, 0, 0},
        {"recursive through the gateway", prefix_of(afi, 2), len, 0x8, 0, 2, 0},
        {"recursive, next hop unresolved", prefix_of(afi, 4), len, 0x8, NF, 0, 0},
        {"recursive, unresolved accepted", prefix_of(afi, 4), len, 0x48, 0, 4, 0xFFFFFFFFu},
        {"longer prefix under the covering /8", prefix_of(afi, 0), v4 ? 8u : 16u, 0x4, 0, 1, 0},
        {"range bounded below the routes", prefix_of(afi, 0), (uint32_t)(len - 1) << 16 | (v4 ? 8u : 16u), 0x4000,
         NF, 0, 0},
    };
    for (const lc &k : lcs) {
        legacy_route r;
        ASSERT_EQ(lookup(k.a, k.plen, k.flags, &r), k.status) << k.name;
        if (k.status)
            continue;
        addr want = prefix_of(afi, k.want_prefix);
        EXPECT_EQ(memcmp(r.prefix.b, want.b, alen), 0) << k.name;
        EXPECT_EQ(r.plen, len) << k.name;
        EXPECT_EQ(r.metric, k.want_metric) << k.name;
        ASSERT_EQ(r.npaths, 1) << k.name;
    }
    legacy_route r2;
    ASSERT_EQ(lookup(prefix_of(afi, 2), len, 0, &r2), 0u);
    EXPECT_EQ(memcmp(r2.nh[0].b, gw.b, alen), 0);
    EXPECT_EQ(r2.ifh[0], 0u);

    // Route listing (command 26): two at a time until the table is read.
    auto list = [&](const addr &start, uint32_t start_len, bool inclusive, uint32_t max, const char *proto,
                    const char *inst, std::vector<legacy_route> *got) {
        std::fill(req.begin(), req.end(), 0);
        using g4 = rib_lwm_get_routes_req<4>;
        using g6 = rib_lwm_get_routes_req<6>;
        strcpy((char *)req.data() + offsetof(g6, proto_name), proto);
        strcpy((char *)req.data() + offsetof(g6, instance), inst);
        be32(req.data() + (v4 ? offsetof(g4, table_id) : offsetof(g6, table_id)), table);
        memcpy(req.data() + (v4 ? offsetof(g4, start) : offsetof(g6, start)), start.b, alen);
        be32(req.data() + (v4 ? offsetof(g4, start_len) : offsetof(g6, start_len)), start_len);
        req[v4 ? offsetof(g4, inclusive) : offsetof(g6, inclusive)] = inclusive;
        be32(req.data() + (v4 ? offsetof(g4, max_routes) : offsetof(g6, max_routes)), max);
        be32(req.data() + (v4 ? offsetof(g4, room) : offsetof(g6, room)), 524276);
        EXPECT_EQ(send(RIB_LWM_GET_ROUTES), 0u);
        uint32_t n = be32r(reply.data() + 4);
        size_t off = 9;
        for (uint32_t i = 0; i < n; i++) {
            legacy_route r;
            if (!parse_legacy(afi, reply.data() + off, reply.size() - off, &r)) {
                ADD_FAILURE() << "route " << i << " unreadable";
                break;
            }
            off += r.size;
            got->push_back(r);
        }
        return reply[8] != 0;
    };
    std::vector<legacy_route> all;
    addr start{};
    uint32_t start_len = 0, calls = 0;
    bool inclusive = true;
    for (;;) {
        std::vector<legacy_route> got;
        bool more = list(start, start_len, inclusive, 2, "", "", &got);
        EXPECT_LE(got.size(), 2u);
        all.insert(all.end(), got.begin(), got.end());
        ASSERT_LT(++calls, 10u);
        if (!more)
            break;
        EXPECT_EQ(got.size(), 2u);
        start = got.back().prefix;
        start_len = got.back().plen;
        inclusive = false;
    }
    ASSERT_EQ(all.size(), routes.size());
    for (size_t i = 0; i < all.size(); i++)
        EXPECT_EQ(memcmp(all[i].prefix.b, prefix_of(afi, routes[i].i).b, alen), 0) << i;
    std::vector<legacy_route> none, st_routes, filtered;
    EXPECT_FALSE(list(zero, 0, true, 100, "bgp", "1", &none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(list(zero, 0, true, 100, "static", "", &st_routes));
    EXPECT_EQ(st_routes.size(), routes.size());
    // Only routes inside the filter prefix (the /len of route 3).
    using g6 = rib_lwm_get_routes_req<6>;
    using g4 = rib_lwm_get_routes_req<4>;
    std::fill(req.begin(), req.end(), 0);
    be32(req.data() + (v4 ? offsetof(g4, table_id) : offsetof(g6, table_id)), table);
    memcpy(req.data() + (v4 ? offsetof(g4, filter) : offsetof(g6, filter)), prefix_of(afi, 3).b, alen);
    be32(req.data() + (v4 ? offsetof(g4, filter_len) : offsetof(g6, filter_len)), len);
    be32(req.data() + (v4 ? offsetof(g4, max_routes) : offsetof(g6, max_routes)), 100);
    be32(req.data() + (v4 ? offsetof(g4, room) : offsetof(g6, room)), 524276);
    ASSERT_EQ(send(RIB_LWM_GET_ROUTES), 0u);
    EXPECT_EQ(be32r(reply.data() + 4), 1u);

    // Best local address (command 3).
    struct bl {
        const char *name;
        addr dest;
        uint32_t hint, status, ifh, connected;
        addr want;
        bool v6_only;
    };
    addr in3 = prefix_of(afi, 3), in6 = prefix_of(afi, 6), ones;
    in3.b[v4 ? 3 : 15] = 3;
    in6.b[v4 ? 3 : 15] = 3;
    memset(ones.b, 0xff, 16);
    std::vector<bl> bls = {
        {"next hop on a connected subnet", in3, 0, 0, 5, 1, prefix_of(afi, 1), false},
        {"recursive route", inside2, 0, 0, 5, 1, prefix_of(afi, 1), false},
        {"no route", nowhere, 0, 11, 0, 0, zero, false},
        {"no destination, interface hint", zero, 5, 0, 5, 0, prefix_of(afi, 1), false},
        {"no destination, no hint", zero, 0, 0, 0, 0, ones, false},
        {"link-local next hop", in6, 0, 0, 6, 0, prefix_of(afi, 5), true},
    };
    auto best = [&](const addr &d, uint32_t hint) {
        std::fill(req.begin(), req.end(), 0);
        using b4 = rib_lwm_best_local_addr_req<4>;
        using b6 = rib_lwm_best_local_addr_req<6>;
        be32(req.data() + (v4 ? offsetof(b4, table_id) : offsetof(b6, table_id)), table);
        memcpy(req.data() + (v4 ? offsetof(b4, dest) : offsetof(b6, dest)), d.b, alen);
        be32(req.data() + (v4 ? offsetof(b4, ifh_hint) : offsetof(b6, ifh_hint)), hint);
        return send(RIB_LWM_BEST_LOCAL_ADDR);
    };
    using l4 = rib_lwm_best_local_addr_res<4>;
    using l6 = rib_lwm_best_local_addr_res<6>;
    const size_t o_local = v4 ? offsetof(l4, local) : offsetof(l6, local);
    const size_t o_ifh = v4 ? offsetof(l4, out_ifh) : offsetof(l6, out_ifh);
    const size_t o_conn = v4 ? offsetof(l4, connected) : offsetof(l6, connected);
    for (const bl &k : bls) {
        if (k.v6_only && v4)
            continue;
        ASSERT_EQ(best(k.dest, k.hint), k.status) << k.name;
        if (k.status)
            continue;
        EXPECT_EQ(memcmp(reply.data() + o_local, k.want.b, alen), 0) << k.name;
        EXPECT_EQ(be32r(reply.data() + o_ifh), k.ifh) << k.name;
        EXPECT_EQ(be32r(reply.data() + o_conn), k.connected) << k.name;
    }

    // The first-hop and best-local-address lines name the asking client.
    {
        dravo_conn_t dbg = nullptr;
        ASSERT_EQ(dravo_bind(&dbg, v4 ? "/debug/ipv4/rib/" : "/debug/ipv6/rib/", DRAVO_BIND_OPTION_DEFAULT), 0u);
        int32_t one = 1;
        ASSERT_EQ(dravo_item_set(dbg, "lookup", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
        dravo_unbind(dbg);
    }
    auto first_hop = [&](const addr &a, uint32_t plen) {
        std::fill(req.begin(), req.end(), 0);
        using f4 = rib_lwm_first_hop_req<4>;
        using f6 = rib_lwm_first_hop_req<6>;
        be32(req.data() + (v4 ? offsetof(f4, table_id) : offsetof(f6, table_id)), table);
        memcpy(req.data() + (v4 ? offsetof(f4, addr) : offsetof(f6, addr)), a.b, alen);
        be32(req.data() + (v4 ? offsetof(f4, prefix_len) : offsetof(f6, prefix_len)), plen);
        return send(RIB_LWM_FIRST_HOP);
    };
    char in3_text[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(v4 ? AF_INET : AF_INET6, in3.b, in3_text, sizeof in3_text), nullptr);
    const std::string who = std::string(", client rib_batch_scenario_test ") + plat_node_name();
    const std::string first_line = std::string("First hop address lookup for ") + in3_text + "/" +
                                   std::to_string(alen * 8) + who,
                      best_line = std::string("Best local address lookup for ") + in3_text + "/" +
                                  std::to_string(alen * 8) + who;
    std::string log;
    EXPECT_TRUE(tessa_test::wait_for([&] {
        EXPECT_EQ(first_hop(in3, alen * 8), 0u);
        EXPECT_EQ(best(in3, 0), 0u);
        log = tessa_test::read_file(root_->host("/var/log/debug"));
        return log.find(first_line) != std::string::npos && log.find(best_line) != std::string::npos;
    })) << first_line << "\n" << best_line << "\n" << log;

    // Default source (command 5): 0 for a table, the lookup error without.
    std::fill(req.begin(), req.end(), 0);
    be32(req.data() + offsetof(rib_lwm_table_req, table_id), table);
    EXPECT_EQ(send(RIB_LWM_DEFAULT_SOURCE), 0u);
    EXPECT_EQ(be32r(reply.data() + 4), 0u);
    be32(req.data() + offsetof(rib_lwm_table_req, table_id), 0x4242);
    EXPECT_EQ(send(RIB_LWM_DEFAULT_SOURCE), 0x42d29800u);

    // The connected route goes, and with it the interface's address.
    a_.init(buf_, table, st);
    addr p1 = prefix_of(afi, 1);
    ASSERT_EQ(a_.add_route(buf_, p1.b, len, 0, 1), 1);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    ASSERT_EQ(best(zero, 5), 0u);
    EXPECT_EQ(be32r(reply.data() + o_ifh), 0u);
    EXPECT_EQ(memcmp(reply.data() + o_local, ones.b, alen), 0);
    EXPECT_EQ(best(in3, 0), 0u);
    EXPECT_EQ(be32r(reply.data() + o_ifh), 0u);

    // Purge of a client name nobody has (command 29): answered, nothing gone.
    std::fill(req.begin(), req.end(), 0);
    strcpy((char *)req.data() + offsetof(rib_lwm_purge_client_req, proc_name), "nosuchclient");
    strcpy((char *)req.data() + offsetof(rib_lwm_purge_client_req, node_name), "nosuchnode");
    EXPECT_EQ(send(RIB_LWM_PURGE_CLIENT), 0u);
    std::vector<legacy_route> left;
    EXPECT_FALSE(list(zero, 0, true, 100, "", "", &left));
    EXPECT_EQ(left.size(), routes.size() - 1);

    // Protocol names by id (command 28).
    std::fill(req.begin(), req.end(), 0);
    be32(req.data() + offsetof(rib_lwm_protoid_names_req, table_id), table);
    uint16_t ids[3] = {st, 0xFFFF, 50}, n = 3;
    memcpy(req.data() + offsetof(rib_lwm_protoid_names_req, protoids), ids, sizeof ids);
    memcpy(req.data() + offsetof(rib_lwm_protoid_names_req, count), &n, 2);
    ASSERT_EQ(send(RIB_LWM_PROTOID_TO_NAMES), 0u);
    const auto *names = reinterpret_cast<const rib_lwm_protoid_name_entry *>(
        reply.data() + offsetof(rib_lwm_protoid_names_res, entry));
    EXPECT_STREQ(names[st].proto_name, "static");
    EXPECT_STREQ(names[st].instance, "");
    EXPECT_STREQ(names[50].proto_name, "");

    // Single-route delete (command 2) of route 3's path.
    auto del = [&](uint16_t proto) {
        std::fill(req.begin(), req.end(), 0);
        using d4 = rib_lwm_route_delete_req<4>;
        using d6 = rib_lwm_route_delete_req<6>;
        be16(req.data() + offsetof(d6, protoid), proto);
        be32(req.data() + offsetof(d6, table_id), table);
        memcpy(req.data() + (v4 ? offsetof(d4, prefix) : offsetof(d6, prefix)), prefix_of(afi, 3).b, alen);
        be16(req.data() + (v4 ? offsetof(d4, prefix_len) : offsetof(d6, prefix_len)), len);
        memcpy(req.data() + (v4 ? offsetof(d4, next_hop) : offsetof(d6, next_hop)), gw.b, alen);
        be32(req.data() + (v4 ? offsetof(d4, ifh) : offsetof(d6, ifh)), 5);
        return send(RIB_LWM_ROUTE_DELETE);
    };
    EXPECT_EQ(del(60), 0x42d29600u);
    // Ids up to 95 and the internal -2 are looked up; 96 and above are refused.
    for (auto [proto, want] : {std::pair<uint16_t, uint32_t>{95, 0x42d29600u}, {96, 22u}, {0xFFFE, 0x42d29600u}})
        EXPECT_EQ(del(proto), want) << proto;
    EXPECT_EQ(lookup(prefix_of(afi, 3), len, 0, nullptr), 0u);
    EXPECT_EQ(del(st), 0u);
    EXPECT_EQ(lookup(prefix_of(afi, 3), len, 0, nullptr), NF);
    EXPECT_EQ(del(st), 2u);

    // Update complete (command 19) of a registered protocol, and of one the
    // client never registered.
    for (auto [proto, want] : {std::pair<uint16_t, uint32_t>{st, 0u}, {60, 0xa2d28000u}}) {
        std::fill(req.begin(), req.end(), 0);
        be32(req.data() + offsetof(rib_lwm_update_complete_req, table_id), table);
        be16(req.data() + offsetof(rib_lwm_update_complete_req, protoid), proto);
        EXPECT_EQ(send(RIB_LWM_UPDATE_COMPLETE), want) << proto;
    }

    // Two routes of 8 paths each resolving through one another: the first
    // hop search gives up instead of trying 8^16 ways.
    a_.init(buf_, table, st);
    for (uint32_t i : {20u, 21u}) {
        addr p = prefix_of(afi, i);
        ASSERT_EQ(a_.add_route(buf_, p.b, len, 0, 0), 1);
        for (uint8_t k = 0; k < 8; k++) {
            addr via = prefix_of(afi, i == 20 ? 21 : 20);
            via.b[v4 ? 3 : 15] = (uint8_t)(k + 1);
            ASSERT_EQ(a_.add_path(buf_, 0, 0, via.b, nullptr, 0, 0, 0), 1);
        }
    }
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    addr looped = prefix_of(afi, 20);
    looped.b[v4 ? 3 : 15] = 9;
    std::fill(req.begin(), req.end(), 0);
    using f4 = rib_lwm_first_hop_req<4>;
    using f6 = rib_lwm_first_hop_req<6>;
    be32(req.data() + (v4 ? offsetof(f4, table_id) : offsetof(f6, table_id)), table);
    memcpy(req.data() + (v4 ? offsetof(f4, addr) : offsetof(f6, addr)), looped.b, alen);
    EXPECT_EQ(send(RIB_LWM_FIRST_HOP), NF);
    EXPECT_EQ(lookup(prefix_of(afi, 20), len, 0x8, nullptr), NF);
}

// A producer that comes back after a restart re-sends what it still has
// and says its update is complete: what it had before and did not send
// again goes then, and not before; the rest stays.
TEST_P(RibBatch, StaleRoutesGoWhenTheReturningProducerSyncs)
{
    const uint32_t afi = GetParam().afi, table = GetParam().table;
    auto complete = afi == 1 ? coprin4_batch_buffer_complete : coprin6_batch_buffer_complete;
    auto converge = afi == 1 ? coprin4_batch_buffer_converge : coprin6_batch_buffer_converge;
    auto lwm = afi == 1 ? coprin4_lwm_send : coprin6_lwm_send;
    enum how_t { SYNC_ITEM, CONVERGE_ITEM, UPDATE_COMPLETE, NOTHING };
    struct end_case {
        const char *name;
        how_t how;
        uint32_t final_flag, version;
        bool b_gone;
    };
    const end_case cases[] = {
        {"sync item", SYNC_ITEM, 0, 0, true},
        {"final converge item", CONVERGE_ITEM, 1, 0, true},
        {"update-complete request", UPDATE_COMPLETE, 0, 0, true},
        {"converge item ahead of the table", CONVERGE_ITEM, 1, 1, false},
        {"converge item without the final flag", CONVERGE_ITEM, 0, 0, false},
        {"no end of update", NOTHING, 0, 0, false},
    };
    // The observer's static routes (distance 200) are active only where
    // no producer's route is.
    coprin_conn_p obs = bind();
    uint16_t st = reg(obs, 3, "", 200, 0);
    ASSERT_NE(st, 0xFFFF);
    uint32_t k = 0;
    for (const end_case &tc : cases) {
        SCOPED_TRACE(tc.name);
        const uint32_t a = 100 + 3 * k, b = a + 1, mark = a + 2;
        const std::string inst = std::to_string(++k);
        // First life: ospf (purge time 60 s) owns A and B; a rip instance
        // with purge time 0 registered before it owns the marker route.
        size_t first = conns_.size();
        coprin_conn_p c1 = bind();
        uint16_t rip = reg(c1, 5, inst.c_str(), 120, 0);
        uint16_t ospf = reg(c1, 7, inst.c_str(), 110, 60);
        ASSERT_NE(rip, 0xFFFF);
        ASSERT_NE(ospf, 0xFFFF);
        EXPECT_EQ(send_route(c1, rip, mark, 0, 1), BATCH_ALL_ACTIVE);
        EXPECT_EQ(send_route(c1, ospf, a, 0, 1), BATCH_ALL_ACTIVE);
        EXPECT_EQ(send_route(c1, ospf, b, 0, 1), BATCH_ALL_ACTIVE);
        for (uint32_t i : {a, b, mark})
            EXPECT_EQ(probe(obs, st, i, 200), 1) << i;
        // The close takes the newest protocol first: once the marker is
        // gone, A and B are stale.
        coprin_unbind(&conns_[first]);
        ASSERT_TRUE(tessa_test::wait_for([&] { return probe(obs, st, mark, 200) == 3; }));
        EXPECT_EQ(probe(obs, st, b, 200), 1);

        // Second life: register again, send A only.
        coprin_conn_p c2 = bind();
        uint16_t ospf2 = reg(c2, 7, inst.c_str(), 110, 60);
        ASSERT_EQ(ospf2, ospf);
        EXPECT_EQ(send_route(c2, ospf2, a, 0, 1), BATCH_ALL_ACTIVE);
        EXPECT_EQ(probe(obs, st, b, 200), 1) << "stale route gone before the end of update";

        switch (tc.how) {
        case SYNC_ITEM:
        case CONVERGE_ITEM:
            a_.init(buf_, table, ospf2);
            ASSERT_EQ(tc.how == SYNC_ITEM ? complete(buf_) : converge(buf_, tc.final_flag, tc.version), 1);
            EXPECT_GE(a_.send(c2, buf_, out_), 0);
            break;
        case UPDATE_COMPLETE: {
            std::vector<uint8_t> req(24 + 512), reply(4096);
            be32(req.data() + offsetof(rib_lwm_update_complete_req, table_id), table);
            be16(req.data() + offsetof(rib_lwm_update_complete_req, protoid), ospf2);
            const uint32_t body = afi == 1 ? rib_lwm_sizes<4>::cmd[RIB_LWM_UPDATE_COMPLETE].body_len
                                           : rib_lwm_sizes<6>::cmd[RIB_LWM_UPDATE_COMPLETE].body_len;
            EXPECT_EQ(lwm(c2, RIB_LWM_UPDATE_COMPLETE, req.data(), body, reply.data(), (uint32_t)reply.size()), 0u);
            break;
        }
        case NOTHING:
            break;
        }
        EXPECT_EQ(probe(obs, st, b, 200), tc.b_gone ? 3 : 1) << "route B";
        EXPECT_EQ(probe(obs, st, a, 200), 1) << "route A";
        // Whatever happened, the producer goes on: a new route lands.
        EXPECT_EQ(send_route(c2, ospf2, mark, 0, 1), BATCH_ALL_ACTIVE);
        EXPECT_EQ(probe(obs, st, mark, 200), 1);
    }
}

// The purge time of a departed producer still runs out after another
// registered the protocol again without ending its update: its stale
// routes go, the newcomer's stay.
TEST_P(RibBatch, PurgeAfterReregistrationRemovesOnlyStaleRoutes)
{
    coprin_conn_p obs = bind();
    uint16_t st = reg(obs, 3, "", 200, 0);
    size_t first = conns_.size();
    coprin_conn_p c1 = bind();
    uint16_t rip = reg(c1, 5, "", 120, 0);
    uint16_t ospf = reg(c1, 7, "", 110, 2);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_NE(rip, 0xFFFF);
    ASSERT_NE(ospf, 0xFFFF);
    EXPECT_EQ(send_route(c1, rip, 3, 0, 1), BATCH_ALL_ACTIVE);
    EXPECT_EQ(send_route(c1, ospf, 1, 0, 1), BATCH_ALL_ACTIVE);
    EXPECT_EQ(send_route(c1, ospf, 2, 0, 1), BATCH_ALL_ACTIVE);
    coprin_unbind(&conns_[first]);
    ASSERT_TRUE(tessa_test::wait_for([&] { return probe(obs, st, 3, 200) == 3; }));
    coprin_conn_p c2 = bind();
    ASSERT_EQ(reg(c2, 7, "", 110, 2), ospf);
    EXPECT_EQ(send_route(c2, ospf, 1, 0, 1), BATCH_ALL_ACTIVE);
    EXPECT_TRUE(tessa_test::wait_for([&] { return probe(obs, st, 2, 200) == 3; }, std::chrono::seconds(40)));
    EXPECT_EQ(probe(obs, st, 1, 200), 1);
    // The producer can still end its update and the server goes on.
    a_.init(buf_, GetParam().table, ospf);
    ASSERT_EQ((GetParam().afi == 1 ? coprin4_batch_buffer_complete : coprin6_batch_buffer_complete)(buf_), 1);
    EXPECT_GE(a_.send(c2, buf_, out_), 0);
    EXPECT_EQ(probe(obs, st, 1, 200), 1);
}

// A VRF namespace under the root brings its table; removing it deletes the
// table, which its collector then removes.
TEST_P(RibBatch, VrfNamespacesCreateAndDeleteTables)
{
    coprin_conn_p c = bind();
    const uint32_t afi = GetParam().afi;
    auto lwm = afi == 1 ? coprin4_lwm_send : coprin6_lwm_send;
    std::vector<uint8_t> req(24 + 64), reply(512);
    auto status = [&](uint32_t table) {
        std::fill(req.begin(), req.end(), 0);
        be32(req.data() + offsetof(rib_lwm_table_req, table_id), table);
        return lwm(c, RIB_LWM_TABLE_STATUS, req.data(), 12, reply.data(), (uint32_t)reply.size());
    };
    EXPECT_EQ(status(GetParam().table), 0u);
    std::string ns = root_->host("/var/run/netns/blue");
    FILE *f = fopen(ns.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_LOOKUP, "test", nullptr, nullptr, nullptr), 0u);
    uint32_t vrf = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id("blue", &vrf), 0u);
    uint32_t table = (afi == 1 ? welk_c_tbl_id_ipv4_ucast_dflt() : welk_c_tbl_id_ipv6_ucast_dflt()) +
                     (vrf - welk_c_vrf_id_dflt());
    ASSERT_NE(table, GetParam().table);
    EXPECT_TRUE(tessa_test::wait_for([&] { return status(table) == 0; }));
    EXPECT_EQ(be32r(reply.data() + 4), 10000000u);
    unlink(ns.c_str());
    // A deleted table's collector runs every 30 to 38 s.
    EXPECT_TRUE(tessa_test::wait_for([&] { return status(table) == 0x42d29800u; }, std::chrono::seconds(90)));
    EXPECT_EQ(status(GetParam().table), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, RibBatch,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace

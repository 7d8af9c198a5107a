// Next-hop tracking against the real coprin6 and coprin4: a client that
// registered a next hop is woken and fetches its new resolution whenever
// the covering route changes, and a flapping next hop is damped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coprin_fetch.h"
#include "coprin_generic_calls.h"
#include "coprin_nh_update.h"
#include "coprin_registrations.h"
#include "msg_chan.h"
#include "rib_client_lwm.h"
#include "rib_scenario_events.h"
#include "rib_scenario_show.h"

namespace {
using namespace rib_scenario;

// One next-hop notice as the watcher read it.
struct seen_nh {
    uint8_t prefix[16];
    uint32_t prefix_len;
    uint8_t gateway[16];
    uint32_t ifh, distance, metric, protoid, table;
    std::string name;
};

// A client with its own event manager that registers next hops and reads
// the notices its fetches bring.
struct watcher {
    uint32_t afi;
    event_mgr_t *evm = nullptr;
    std::thread loop;
    coprin_conn_p conn = nullptr;
    std::atomic<int> pulses{0};
    std::mutex mu;
    std::vector<seen_nh> seen;
    std::vector<coprin_nh_batch_update> batch;  // the fixed parts and first paths
    int converges = 0;

    static int on_pulse(event_context_t *, void *arg)
    {
        static_cast<watcher *>(arg)->pulses++;
        return 0;
    }
    static void on_nh(uint32_t table, const coprin_nh_notice *n, void *user)
    {
        auto *w = static_cast<watcher *>(user);
        seen_nh s{};
        memcpy(s.prefix, n->prefix, w->afi == 1 ? 4 : 16);
        s.prefix_len = n->prefix_len;
        memcpy(s.gateway, n->addr2, w->afi == 1 ? 4 : 16);
        s.ifh = n->values[0];
        s.distance = n->values[1];
        s.metric = n->values[2];
        s.protoid = n->values[4];
        s.table = table;
        if (n->name)
            s.name = n->name;
        std::lock_guard<std::mutex> g(w->mu);
        w->seen.push_back(s);
    }
    static void on_batch(uint32_t, coprin_nh_batch_update *n, void *user)
    {
        auto *w = static_cast<watcher *>(user);
        std::lock_guard<std::mutex> g(w->mu);
        w->batch.push_back(*n);
    }
    static void on_converge(uint32_t, uint32_t, uint32_t, void *user)
    {
        auto *w = static_cast<watcher *>(user);
        std::lock_guard<std::mutex> g(w->mu);
        w->converges++;
    }
    explicit watcher(uint32_t family) : afi(family)
    {
        evm = event_manager_create(nullptr, 0, 0, 0);
        EXPECT_NE(evm, nullptr);
        EXPECT_EQ(coprin_notify_afi(afi, evm, 120, on_pulse, this), 0u);
        loop = event_loop(evm);
        EXPECT_GE(coprin_bind_mevm(afi, evm, &conn), 0);
    }
    ~watcher()
    {
        if (conn)
            coprin_unbind(&conn);
        afi == 2 ? coprin6_unnotify(evm) : coprin4_unnotify(evm);
        event_manager_stop(evm);
        loop.join();
        event_manager_destroy(evm);
    }
    zumet fetch()
    {
        return coprin_fetch_update(conn, this, COPRIN_FETCH_NEXTHOP, (void *)on_nh, COPRIN_FETCH_NEXTHOP_BATCH,
                                   (void *)on_batch, COPRIN_FETCH_NEXTHOP_CONVERGE, (void *)on_converge,
                                   COPRIN_FETCH_END);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return seen.size();
    }
    seen_nh last()
    {
        std::lock_guard<std::mutex> g(mu);
        return seen.empty() ? seen_nh{} : seen.back();
    }
    // Fetches on every pulse until done() holds (asked under mu).
    template <class F>
    bool read_while(F done, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return tessa_test::wait_for(
            [&] {
                if (pulses.load() > 0) {
                    pulses = 0;
                    EXPECT_EQ(fetch(), 0u);
                }
                std::lock_guard<std::mutex> g(mu);
                return done();
            },
            limit);
    }
    // Until n notices were read.
    bool read_until(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return read_while([&] { return seen.size() >= n; }, limit);
    }
};

class RibNextHop : public RibShowScenario {
protected:
    bool v4() const { return GetParam().afi == 1; }
    uint32_t host_len() const { return v4() ? 32 : 128; }
    // The family's address: a:b:c::d scaled to 10.a.b.d for IPv4.
    addr at(uint8_t a, uint8_t b, uint8_t d) const
    {
        addr x{};
        if (v4()) {
            x.b[0] = 10;
            x.b[1] = a;
            x.b[2] = b;
            x.b[3] = d;
        } else {
            x.b[0] = 0x20;
            x.b[1] = 0x01;
            x.b[2] = 0x0d;
            x.b[3] = 0xb8;
            x.b[5] = a;
            x.b[7] = b;
            x.b[15] = d;
        }
        return x;
    }
    // Lengths of the IPv6 test, scaled for IPv4 (48 -> 16, 64 -> 24, 120 -> 28).
    uint8_t len(uint8_t l6) const
    {
        if (!v4())
            return l6;
        return l6 == 0 ? 0 : l6 <= 48 ? 16 : l6 <= 64 ? 24 : 28;
    }
    // A route with one path over interface ifh to gateway gw (no interface:
    // a recursive path), or its removal.
    void route(coprin_conn_p c, uint16_t proto, const addr &p, uint8_t plen, uint32_t ifh, const addr &gw,
               bool del = false, uint16_t distance = 0)
    {
        a_.init(buf_, GetParam().table, proto);
        ASSERT_EQ(a_.add_route(buf_, p.b, plen, distance, del ? 1 : 0), 1);
        if (!del) {
            ASSERT_EQ(a_.add_path(buf_, ifh, 0, gw.b, nullptr, 20, 0, 0), 1);
        }
        ASSERT_GE(a_.send(c, buf_, out_), 0);
    }
    zumet reg_nh(coprin_conn_p c, const addr &x, uint32_t plen, uint32_t exact, uint32_t allow_default,
                 coprin_nh_result *r, uint32_t *ifh)
    {
        memset(r, 0, sizeof *r);
        *ifh = 0xdead;
        return coprin_next_hop_register(c, GetParam().table, x.b, plen, exact, allow_default, r, ifh);
    }
};

// A registered next hop follows its covering route: none, a /64, a more
// specific /120 taking over, back to the /64, and unresolved again.
TEST_P(RibNextHop, RegisteredNextHopFollowsItsCoveringRoute)
{
    watcher w(GetParam().afi);
    coprin_conn_p prod = bind();
    uint16_t proto = reg(prod, 3, "nh", 5);
    ASSERT_NE(proto, 0xFFFF);
    addr x = at(1, 0, 5), gw1 = nexthop(GetParam().afi, 1), gw2 = nexthop(GetParam().afi, 2);

    coprin_nh_result r;
    uint32_t ifh;
    ASSERT_EQ(reg_nh(w.conn, x, host_len(), 0, 0, &r, &ifh), 0u);
    EXPECT_EQ(ifh, 0u);
    EXPECT_EQ(r.distance, 0u);
    EXPECT_EQ(r.protoid, 0xffffu);
    EXPECT_EQ(r.name_len, 0u);

    route(prod, proto, at(1, 0, 0), len(64), 7, gw1);
    ASSERT_TRUE(w.read_until(1));
    seen_nh s = w.last();
    EXPECT_EQ(memcmp(s.prefix, x.b, v4() ? 4 : 16), 0);
    EXPECT_EQ(s.prefix_len, host_len());
    EXPECT_EQ(memcmp(s.gateway, gw1.b, v4() ? 4 : 16), 0);
    EXPECT_EQ(s.ifh, 7u);
    EXPECT_EQ(s.distance, 5u);
    EXPECT_EQ(s.metric, 20u);
    EXPECT_EQ(s.protoid, proto);
    EXPECT_EQ(s.table, GetParam().table);
    // The registering protocol, name id 3, instance "nh".
    EXPECT_EQ(s.name, "static nh");

    route(prod, proto, at(1, 0, 0), len(120), 8, gw2);
    ASSERT_TRUE(w.read_until(2));
    s = w.last();
    EXPECT_EQ(s.ifh, 8u);
    EXPECT_EQ(memcmp(s.gateway, gw2.b, v4() ? 4 : 16), 0);

    route(prod, proto, at(1, 0, 0), len(120), 0, gw2, true);
    ASSERT_TRUE(w.read_until(3));
    EXPECT_EQ(w.last().ifh, 7u);

    route(prod, proto, at(1, 0, 0), len(64), 0, gw1, true);
    ASSERT_TRUE(w.read_until(4));
    s = w.last();
    EXPECT_EQ(s.ifh, 0u);
    EXPECT_EQ(s.protoid, 0xffffu);
    EXPECT_EQ(s.metric, 0xffffffffu);
    const addr zero{};
    EXPECT_EQ(memcmp(s.gateway, zero.b, 16), 0);
    EXPECT_TRUE(s.name.empty());

    EXPECT_EQ(coprin_next_hop_unregister(w.conn, GetParam().table, x.b, host_len(), 0, 0), 0u);
    EXPECT_EQ(coprin_next_hop_unregister(w.conn, GetParam().table, x.b, host_len(), 0, 0), 0x42d28c00u);
}

// What a registration answers, by its flags, over a /64 through interface
// 7, a default route through interface 9 and a route whose path recurses
// through the /64.
TEST_P(RibNextHop, RegistrationAnswersByMatchKind)
{
    watcher w(GetParam().afi);
    coprin_conn_p prod = bind();
    uint16_t proto = reg(prod, 3, "nh", 5);
    ASSERT_NE(proto, 0xFFFF);
    addr gw1 = nexthop(GetParam().afi, 1), gw9 = nexthop(GetParam().afi, 9), zero{};
    route(prod, proto, at(1, 0, 0), len(64), 7, gw1);
    route(prod, proto, at(2, 0, 0), len(64), 0, at(1, 0, 9));  // recursive

    struct {
        const char *what;
        addr x;
        uint32_t plen, exact, allow_default, ifh;
    } cases[] = {
        {"host under the /64", at(1, 0, 5), host_len(), 0, 0, 7},
        {"exact match of a host the /64 only covers", at(1, 0, 5), host_len(), 1, 0, 0},
        {"exact match of the /64 itself", at(1, 0, 0), len(64), 1, 0, 7},
        {"uncovered, no default route yet", at(3, 0, 5), host_len(), 0, 1, 0},
        {"through the recursive route", at(2, 0, 5), host_len(), 0, 0, 7},
    };
    for (const auto &c : cases) {
        coprin_nh_result r;
        uint32_t ifh;
        ASSERT_EQ(reg_nh(w.conn, c.x, c.plen, c.exact, c.allow_default, &r, &ifh), 0u) << c.what;
        EXPECT_EQ(ifh, c.ifh) << c.what;
        EXPECT_EQ(r.protoid, c.ifh ? proto : 0xffffu) << c.what;
    }

    route(prod, proto, zero, 0, 9, gw9);
    struct {
        const char *what;
        uint32_t allow_default, ifh;
    } def[] = {{"uncovered without allow default", 0, 0}, {"uncovered with allow default", 1, 9}};
    for (const auto &c : def) {
        coprin_nh_result r;
        uint32_t ifh;
        ASSERT_EQ(reg_nh(w.conn, at(4, 0, 5), host_len(), 0, c.allow_default, &r, &ifh), 0u) << c.what;
        EXPECT_EQ(ifh, c.ifh) << c.what;
    }
}

// A next hop whose /64 flaps over a /48 fallback: eight flips give one
// update each, the ninth damps it and later flips send nothing, and the
// release brings one update with the last state.
TEST_P(RibNextHop, FlappingNextHopIsDampedAndReleased)
{
    watcher w(GetParam().afi);
    coprin_conn_p prod = bind();
    uint16_t proto = reg(prod, 3, "nh", 5);
    ASSERT_NE(proto, 0xFFFF);
    addr x = at(1, 0, 5), gw1 = nexthop(GetParam().afi, 1), gw2 = nexthop(GetParam().afi, 2);
    route(prod, proto, at(1, 0, 0), len(48), 4, gw2);
    route(prod, proto, at(1, 0, 0), len(64), 7, gw1);
    coprin_nh_result r;
    uint32_t ifh;
    ASSERT_EQ(reg_nh(w.conn, x, host_len(), 0, 0, &r, &ifh), 0u);
    ASSERT_EQ(ifh, 7u);

    for (int flip = 1; flip <= 8; flip++) {
        bool gone = flip % 2 == 1;
        route(prod, proto, at(1, 0, 0), len(64), 7, gw1, gone);
        ASSERT_TRUE(w.read_until((size_t)flip)) << flip;
        EXPECT_EQ(w.last().ifh, gone ? 4u : 7u) << flip;
    }
    for (int flip = 9; flip <= 12; flip++)
        route(prod, proto, at(1, 0, 0), len(64), 7, gw1, flip % 2 == 1);
    // Damped: a fetch finds nothing for the next hop.
    EXPECT_EQ(w.fetch(), 0u);
    EXPECT_EQ(w.count(), 8u);
    // The penalty decays to zero within 15 s; the release sends the state
    // of the last flip (the /64 back).
    ASSERT_TRUE(w.read_until(9, std::chrono::seconds(60)));
    EXPECT_EQ(w.last().ifh, 7u);
    EXPECT_EQ(w.count(), 9u);
}

// 250 registrations by batch (three messages, the later two carrying the
// table on with a null item) are answered after the finish with one batch
// update each, all naming the NHID of the one path's interface and gateway;
// a convergence registration brings a convergence record; a synchronous
// registration answers with the record.
TEST_P(RibNextHop, BatchRegistrationsAndSyncRegistration)
{
    watcher w(GetParam().afi);
    coprin_conn_p prod = bind();
    uint16_t proto = reg(prod, 3, "nh", 5);
    ASSERT_NE(proto, 0xFFFF);
    route(prod, proto, at(1, 0, 0), len(64), 7, nexthop(GetParam().afi, 1));
    const uint32_t table = GetParam().table;
    // The producer's protocol is in sync: the table may converge.
    EXPECT_EQ(coprin_update_complete(prod, proto, table), 0u);
    ASSERT_EQ(coprin_nh_batch_init(w.conn, 0), 0u);
    for (int i = 0; i < 250; i++) {
        addr x = at(1, 0, (uint8_t)(i + 1));
        ASSERT_EQ(coprin_nh_batch_register2(w.conn, table, x.b, host_len(), 0x4), 0u) << i;
    }
    ASSERT_EQ(coprin_nh_batch_register_converge(w.conn, table), 0u);
    ASSERT_EQ(coprin_nh_batch_finish(w.conn), 0u);
    ASSERT_TRUE(w.read_while([&] { return w.batch.size() >= 250 && w.converges > 0; }))
        << w.batch.size() << " updates, " << w.converges << " convergence records";
    {
        std::lock_guard<std::mutex> g(w.mu);
        EXPECT_EQ(w.batch.size(), 250u);
        for (const coprin_nh_batch_update &u : w.batch) {
            ASSERT_EQ(u.n_paths, 1u);
            EXPECT_EQ(u.paths[0].ifhandle, 7u);
            EXPECT_EQ(u.value48, proto);  // resolving protocol
            EXPECT_EQ(u.prefix_len, host_len());
            // The path's NHID, of its interface and gateway: one for all
            // 250 addresses. The entry's own list stays empty under a route
            // of neither flag 0x2 nor 0x1000.
            EXPECT_GE(u.paths[0].nhid, 0x20001u);
            EXPECT_LE(u.paths[0].nhid, 0x3FFFFu);
            EXPECT_EQ(u.paths[0].nhid, w.batch[0].paths[0].nhid);
            EXPECT_EQ(u.first_value, 0u);
        }
    }
    coprin_nh_batch_update *u = new coprin_nh_batch_update;
    addr y = at(1, 0, 222);
    EXPECT_EQ(coprin_nh_batch_sync_register2(w.conn, table, y.b, host_len(), 0x4, u), 0u);
    EXPECT_EQ(memcmp(u->prefix, y.b, v4() ? 4 : 16), 0);
    EXPECT_EQ(u->n_paths, 1u);
    EXPECT_EQ(u->paths[0].ifhandle, 7u);
    // A table of the other family cannot be made: the answer is the
    // refusal alone, not a record.
    uint32_t other = v4() ? 0xE0800000u : 0xE0000000u;
    EXPECT_EQ(coprin_nh_batch_sync_register2(w.conn, other, y.b, host_len(), 0x4, u), 0x42d29800u);
    delete u;
    coprin_nh_batch_free(w.conn);
}

// Next hops under a route of flag 0x2 through interface 7 carry the NHIDs
// of their interface and registered address (the route's path takes none):
// one address registered with two flag words shares one, another address
// has its own.
TEST_P(RibNextHop, NextHopsOverOneAdjacencyShareAnNhid)
{
    watcher w(GetParam().afi);
    coprin_conn_p prod = bind();
    uint16_t proto = reg(prod, 3, "nh", 5);
    ASSERT_NE(proto, 0xFFFF);
    addr p = at(1, 0, 0), gw = nexthop(GetParam().afi, 1), x = at(1, 0, 5), y = at(1, 0, 6);
    a_.init(buf_, GetParam().table, proto);
    ASSERT_EQ(v4() ? coprin4_batch_buffer_add_route2(buf_, p.b, len(64), 0, 0x2, 0, 0, 0, 0)
                   : coprin6_batch_buffer_add_route2(buf_, p.b, len(64), 0, 0x2, 0, 0, 0, 0),
              1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, gw.b, nullptr, 0, 0, 0), 1);
    ASSERT_GE(a_.send(prod, buf_, out_), 0);
    const uint32_t table = GetParam().table;
    ASSERT_EQ(coprin_nh_batch_init(w.conn, 0), 0u);
    ASSERT_EQ(coprin_nh_batch_register2(w.conn, table, x.b, host_len(), 0x4), 0u);
    ASSERT_EQ(coprin_nh_batch_register2(w.conn, table, x.b, host_len(), 0x6), 0u);
    ASSERT_EQ(coprin_nh_batch_register2(w.conn, table, y.b, host_len(), 0x4), 0u);
    ASSERT_EQ(coprin_nh_batch_finish(w.conn), 0u);
    ASSERT_TRUE(w.read_while([&] { return w.batch.size() >= 3; }));
    std::lock_guard<std::mutex> g(w.mu);
    ASSERT_EQ(w.batch.size(), 3u);
    const uint32_t alen = v4() ? 4 : 16;
    for (const coprin_nh_batch_update &u : w.batch) {
        ASSERT_EQ(u.first_value, 1u);
        ASSERT_EQ(u.n_paths, 1u);
        EXPECT_GE(u.values[0], 0x20001u);
        EXPECT_LE(u.values[0], 0x3FFFFu);
        EXPECT_EQ(u.paths[0].nhid, 0u);
    }
    ASSERT_EQ(memcmp(w.batch[2].prefix, y.b, alen), 0);
    EXPECT_EQ(w.batch[1].values[0], w.batch[0].values[0]);
    EXPECT_NE(w.batch[2].values[0], w.batch[0].values[0]);
    coprin_nh_batch_free(w.conn);
}

// A next hop under a recursive route of flag 0x2 whose path resolves over a
// /64 through interface 7: its destination path carries the /64 path's own
// NHID, so a synchronous registration answers an NHID count of 0, while the
// batch update counts the entry's NHID.
TEST_P(RibNextHop, SyncRecordCountsNoNhidWhenItsPathsCarryTheirOwn)
{
    watcher w(GetParam().afi);
    coprin_conn_p prod = bind();
    uint16_t proto = reg(prod, 3, "nh", 5);
    ASSERT_NE(proto, 0xFFFF);
    route(prod, proto, at(1, 0, 0), len(64), 7, nexthop(GetParam().afi, 1));
    addr p = at(2, 0, 0), x = at(2, 0, 5), y = at(2, 0, 6);
    a_.init(buf_, GetParam().table, proto);
    ASSERT_EQ(v4() ? coprin4_batch_buffer_add_route2(buf_, p.b, len(64), 0, 0x2, 0, 0, 0, 0)
                   : coprin6_batch_buffer_add_route2(buf_, p.b, len(64), 0, 0x2, 0, 0, 0, 0),
              1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, at(1, 0, 9).b, nullptr, 0, 0, 0), 1);
    ASSERT_GE(a_.send(prod, buf_, out_), 0);
    const uint32_t table = GetParam().table;
    ASSERT_EQ(coprin_nh_batch_init(w.conn, 0), 0u);
    ASSERT_EQ(coprin_nh_batch_register2(w.conn, table, y.b, host_len(), 0x4), 0u);
    ASSERT_EQ(coprin_nh_batch_finish(w.conn), 0u);
    ASSERT_TRUE(w.read_while([&] { return w.batch.size() >= 1; }));
    auto u = std::make_unique<coprin_nh_batch_update>();
    ASSERT_EQ(coprin_nh_batch_sync_register2(w.conn, table, x.b, host_len(), 0x4, u.get()), 0u);
    ASSERT_EQ(u->n_paths, 1u);
    EXPECT_EQ(u->paths[0].ifhandle, 7u);
    EXPECT_GE(u->paths[0].nhid, 0x20001u);
    EXPECT_LE(u->paths[0].nhid, 0x3FFFFu);
    EXPECT_EQ(u->first_value, 0u);
    std::lock_guard<std::mutex> g(w.mu);
    ASSERT_EQ(w.batch[0].n_paths, 1u);
    EXPECT_EQ(w.batch[0].paths[0].nhid, u->paths[0].nhid);
    EXPECT_EQ(w.batch[0].first_value, 1u);
    coprin_nh_batch_free(w.conn);
}

// A next hop registered to watch the backup route (flag 0x40) follows the
// second route of its covering /64: another protocol's route of a greater
// distance comes (its interface and metric), then goes (no path, metric
// 0xffffffff), each change a batch update.
TEST_P(RibNextHop, BackupWatcherFollowsTheSecondRoute)
{
    watcher w(GetParam().afi);
    coprin_conn_p prod = bind();
    uint16_t primary = reg(prod, 3, "nh", 5), backup = reg(prod, 3, "nhb", 110);
    ASSERT_NE(primary, 0xFFFF);
    ASSERT_NE(backup, 0xFFFF);
    addr p = at(1, 0, 0), x = at(1, 0, 5), gw1 = nexthop(GetParam().afi, 1), gw2 = nexthop(GetParam().afi, 2);
    route(prod, primary, p, len(64), 7, gw1, false, 5);
    const uint32_t table = GetParam().table;
    ASSERT_EQ(coprin_nh_batch_init(w.conn, 0), 0u);
    ASSERT_EQ(coprin_nh_batch_register2(w.conn, table, x.b, host_len(), 0x44), 0u);
    ASSERT_EQ(coprin_nh_batch_finish(w.conn), 0u);
    ASSERT_TRUE(w.read_while([&] { return w.batch.size() >= 1; }));
    struct {
        const char *what;
        bool del;
        uint16_t paths;
        uint32_t ifh, metric;
    } steps[] = {
        {"the backup route comes", false, 1, 9, 20},
        {"the backup route goes", true, 0, 0, 0xffffffffu},
    };
    for (const auto &st : steps) {
        size_t before;
        {
            std::lock_guard<std::mutex> g(w.mu);
            before = w.batch.size();
        }
        route(prod, backup, p, len(64), 9, gw2, st.del, 110);
        ASSERT_TRUE(w.read_while([&] { return w.batch.size() > before; })) << st.what;
        std::lock_guard<std::mutex> g(w.mu);
        const coprin_nh_batch_update &u = w.batch.back();
        EXPECT_EQ(u.n_paths, st.paths) << st.what;
        if (st.paths) {
            EXPECT_EQ(u.paths[0].ifhandle, st.ifh) << st.what;
        }
        EXPECT_EQ(u.dest_metric, st.metric) << st.what;
    }
    coprin_nh_batch_free(w.conn);
}

// A next hop under a route with two recursive paths, each over its own /64,
// registered for multicast roots (0x2000): the update carries both
// destination paths, each naming its root, and the route's two paths as the
// roots; registered without 0x2000 it carries no roots.
TEST_P(RibNextHop, RecursiveNextHopNamesItsMulticastRoots)
{
    watcher w(GetParam().afi);
    coprin_conn_p prod = bind();
    uint16_t igp = reg(prod, 3, "nh", 5), bgp = reg(prod, 3, "nhb", 110);
    ASSERT_NE(igp, 0xFFFF);
    ASSERT_NE(bgp, 0xFFFF);
    route(prod, igp, at(1, 0, 0), len(64), 7, nexthop(GetParam().afi, 1));
    route(prod, igp, at(2, 0, 0), len(64), 8, nexthop(GetParam().afi, 2));
    const addr roots[2] = {at(1, 0, 1), at(2, 0, 1)};
    a_.init(buf_, GetParam().table, bgp);
    ASSERT_EQ(a_.add_route(buf_, at(3, 0, 0).b, len(64), 110, 0), 1);
    for (const addr &r : roots)
        ASSERT_EQ(a_.add_path(buf_, 0, 0, r.b, nullptr, 20, 0, 0), 1);
    ASSERT_GE(a_.send(prod, buf_, out_), 0);
    const uint32_t table = GetParam().table, alen = v4() ? 4 : 16;
    struct {
        const char *what;
        addr x;
        uint32_t flags;
        uint16_t roots;
    } cases[] = {
        {"roots asked for", at(3, 0, 5), 0x2004, 2},
        {"roots not asked for", at(3, 0, 6), 0x4, 0},
    };
    for (const auto &c : cases) {
        size_t before;
        {
            std::lock_guard<std::mutex> g(w.mu);
            before = w.batch.size();
        }
        ASSERT_EQ(coprin_nh_batch_init(w.conn, 0), 0u);
        ASSERT_EQ(coprin_nh_batch_register2(w.conn, table, c.x.b, host_len(), c.flags), 0u) << c.what;
        ASSERT_EQ(coprin_nh_batch_finish(w.conn), 0u);
        ASSERT_TRUE(w.read_while([&] { return w.batch.size() > before && w.batch.back().n_paths == 2; })) << c.what;
        coprin_nh_batch_free(w.conn);
        std::lock_guard<std::mutex> g(w.mu);
        const coprin_nh_batch_update &u = w.batch.back();
        EXPECT_EQ(memcmp(u.prefix, c.x.b, alen), 0) << c.what;
        EXPECT_EQ(u.paths[0].ifhandle, 7u) << c.what;
        EXPECT_EQ(u.paths[1].ifhandle, 8u) << c.what;
        ASSERT_EQ(u.n_mldp_paths, c.roots) << c.what;
        for (uint32_t i = 0; i < c.roots; i++) {
            EXPECT_EQ(u.mldp_index[i], i) << c.what;
            EXPECT_EQ(memcmp(u.mldp_paths[i].nexthop, roots[i].b, alen), 0) << c.what << " root " << i;
            EXPECT_EQ(u.mldp_paths[i].ifhandle, 0u) << c.what << " root " << i;
        }
    }
}

// A client that closes with batch registrations, resolved and unresolved,
// leaves no entry behind; another client's registration stays.
TEST_P(RibNextHop, ClosingClientLeavesNoBatchRegistration)
{
    watcher other(GetParam().afi);
    coprin_conn_p prod = bind();
    uint16_t proto = reg(prod, 3, "nh", 5);
    ASSERT_NE(proto, 0xFFFF);
    route(prod, proto, at(1, 0, 0), len(64), 7, nexthop(GetParam().afi, 1));
    const uint32_t table = GetParam().table;
    coprin_nh_result r;
    uint32_t ifh;
    ASSERT_EQ(reg_nh(other.conn, at(1, 0, 200), host_len(), 0, 0, &r, &ifh), 0u);
    const std::string all =
        std::string("vrf/default/afi/") + (v4() ? "IPv4" : "IPv6") + "/safi/Unicast/table/default/nexthops/NULL/all/0/";
    auto entries = [&] {
        std::vector<std::string> names;
        dravo_list_t list = nullptr;
        uint32_t more = 0;
        if (dravo_list_page(show_, all.c_str(), nullptr, 0, &list, &more, 0) != 0)
            return names;
        const char *name;
        int32_t type;
        const void *d;
        uint32_t dlen, word;
        while (dravo_datalist_next(list, &name, &type, &d, &dlen, &word) == 0)
            names.emplace_back(name);
        dravo_list_free(list);
        return names;
    };
    {
        watcher w(GetParam().afi);
        ASSERT_EQ(coprin_nh_batch_init(w.conn, 0), 0u);
        for (uint8_t i = 1; i <= 10; i++) {
            addr x = i <= 5 ? at(1, 0, i) : at(3, 0, i);  // the second five uncovered
            ASSERT_EQ(coprin_nh_batch_register2(w.conn, table, x.b, host_len(), 0x4), 0u) << (int)i;
        }
        ASSERT_EQ(coprin_nh_batch_finish(w.conn), 0u);
        ASSERT_TRUE(w.read_while([&] { return w.batch.size() >= 10; }));
        EXPECT_EQ(entries().size(), 11u);
        coprin_nh_batch_free(w.conn);
    }
    std::vector<std::string> left;
    EXPECT_TRUE(tessa_test::wait_for([&] {
        left = entries();
        return left.size() == 1;
    })) << left.size() << " entries";
    ASSERT_EQ(left.size(), 1u);
    char t[64];
    inet_ntop(v4() ? AF_INET : AF_INET6, at(1, 0, 200).b, t, sizeof t);
    EXPECT_EQ(left[0].substr(0, left[0].find(',')), t);
}

// Raw next-hop batch messages: an item area longer than what was sent, a
// prefix length past the family's and an unknown item type are refused
// with 0xa2d28000, later items still run, the server keeps serving, and a
// synchronous registration's reply is its record alone.
TEST_P(RibNextHop, MalformedBatchesAreRefused)
{
    watcher w(GetParam().afi);
    const uint32_t alen = v4() ? 4 : 16, vlen = v4() ? 24 : 40, ilen = 8 + vlen + 8;
    auto item = [&](std::vector<uint8_t> &m, uint32_t type, const addr &x, uint32_t plen) {
        size_t o = m.size();
        m.resize(o + ilen);
        uint8_t *p = m.data() + o;
        p[5] = 30;
        p[7] = (uint8_t)vlen;
        uint8_t *v = p + 8;
        auto be = [](uint8_t *q, uint32_t n) {
            q[0] = (uint8_t)(n >> 24);
            q[1] = (uint8_t)(n >> 16);
            q[2] = (uint8_t)(n >> 8);
            q[3] = (uint8_t)n;
        };
        be(v, type);
        be(v + 4, GetParam().table);
        memcpy(v + 8, x.b, alen);
        be(v + 8 + alen, plen);
        be(v + 12 + alen, 0x4);
    };
    auto send = [&](std::vector<uint8_t> m, uint32_t claimed, std::vector<uint8_t> *reply = nullptr) {
        uint32_t type = 32884;
        memcpy(m.data(), &type, 4);
        m[24] = (uint8_t)(claimed >> 24);
        m[25] = (uint8_t)(claimed >> 16);
        m[26] = (uint8_t)(claimed >> 8);
        m[27] = (uint8_t)claimed;
        std::vector<uint8_t> r(524288);
        // The connection's own channel: the library has no call that sends
        // a message as it stands.
        long n = msg_send(w.conn->conn, m.data(), m.size(), r.data(), r.size());
        if (reply)
            reply->assign(r.begin(), r.begin() + (n > 0 ? n : 0));
        zumet st = 0xffffffffu;
        if (n == 4)
            memcpy(&st, r.data(), 4);
        return st;
    };
    addr x = at(1, 0, 5);
    struct {
        const char *what;
        std::vector<std::pair<uint32_t, uint32_t>> items;  // type, prefix length
        int extra;                                         // bytes claimed past what is sent
        zumet result;
    } cases[] = {
        {"item area past the bytes sent", {{1, host_len()}}, (int)ilen, 0xa2d28000u},
        {"prefix length past the family's", {{1, host_len() + 1}}, 0, 0xa2d28000u},
        {"unknown item type", {{8, host_len()}}, 0, 0xa2d28000u},
        {"a failing item, then a good one", {{8, host_len()}, {1, host_len()}}, 0, 0},
        {"unregister of what is not there", {{2, host_len() - 1}}, 0, 0x42d28c00u},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> m(28);
        for (const auto &i : c.items)
            item(m, i.first, x, i.second);
        EXPECT_EQ(send(m, (uint32_t)(m.size() - 28 + c.extra)), c.result) << c.what;
    }
    std::vector<uint8_t> m(28), reply;
    item(m, 5, x, host_len());
    EXPECT_EQ(send(m, ilen, &reply), 0xffffffffu);
    EXPECT_GT(reply.size(), 1080u);
    EXPECT_LT(reply.size(), 16384u);
    // Still serving: a registration answers.
    coprin_nh_result r;
    uint32_t ifh;
    EXPECT_EQ(reg_nh(w.conn, x, host_len(), 0, 0, &r, &ifh), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, RibNextHop,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

}  // namespace

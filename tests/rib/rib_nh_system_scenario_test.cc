// Next-hop tracking against the RIB servers as the run command starts
// them, clients through the library: a registered next hop follows the
// covering route another client adds and deletes, and registrations by
// batch (three messages, as the server counts them) are answered after the
// finish with the NHIDs of their path.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bag.h"
#include "coprin.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "coprin_fetch.h"
#include "coprin_generic_calls.h"
#include "coprin_nh_update.h"
#include "coprin_registrations.h"
#include "dravo.h"
#include "rib_scenario_events.h"
#include "rib_scenario_fixture.h"
#include "rib_scenario_system.h"
#include "tessa_test.h"

namespace {
using namespace rib_scenario;

// One next-hop notice (fetch kind 3) as the watcher read it.
struct seen_nh {
    uint8_t prefix[16];
    uint32_t prefix_len;
    uint8_t gateway[16];
    uint32_t ifh, distance, metric, protoid;
    std::string name;
};

// A client on its own event manager that registers next hops and reads
// what its fetches bring.
struct watcher {
    uint32_t afi;
    event_mgr_t *evm = nullptr;
    std::thread loop;
    coprin_conn_p conn = nullptr;
    std::atomic<int> pulses{0};
    std::mutex mu;
    std::vector<seen_nh> seen;
    std::vector<std::unique_ptr<coprin_nh_batch_update>> batch;

    static int on_pulse(event_context_t *, void *arg)
    {
        static_cast<watcher *>(arg)->pulses++;
        return 0;
    }
    static void on_nh(uint32_t, const coprin_nh_notice *n, void *user)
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
        if (n->name)
            s.name = n->name;
        std::lock_guard<std::mutex> g(w->mu);
        w->seen.push_back(s);
    }
    static void on_batch(uint32_t, coprin_nh_batch_update *n, void *user)
    {
        auto *w = static_cast<watcher *>(user);
        std::lock_guard<std::mutex> g(w->mu);
        w->batch.push_back(std::make_unique<coprin_nh_batch_update>(*n));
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
    watcher(const watcher &) = delete;
    watcher &operator=(const watcher &) = delete;
    // Fetches on every pulse until done() holds (asked under mu).
    template <class F>
    bool read_while(F done)
    {
        return tessa_test::wait_for(
            [&] {
                if (pulses.load() > 0) {
                    pulses = 0;
                    EXPECT_EQ(coprin_fetch_update(conn, this, COPRIN_FETCH_NEXTHOP, (void *)on_nh,
                                                  COPRIN_FETCH_NEXTHOP_BATCH, (void *)on_batch, COPRIN_FETCH_END),
                              0u);
                }
                std::lock_guard<std::mutex> g(mu);
                return done();
            },
            std::chrono::seconds(30));
    }
};

// The servers and every other process of the run command, started once
// for both families under a private root.
class RibNhSystem : public ::testing::TestWithParam<family> {
protected:
    static void SetUpTestSuite()
    {
        root_ = new tessa_test::TempRoot;
        const int port = free_port();
        out_ = new std::string(root_->host("/run.out"));
        if (port)
            run_ = run_system(port, *out_).release();
    }
    static void TearDownTestSuite()
    {
        std::unique_ptr<tessa_test::Proc> run(run_);
        stop_system(run);
        run_ = nullptr;
        delete out_;
        delete root_;
    }
    void SetUp() override
    {
        ASSERT_NE(run_, nullptr) << "no free port";
        ASSERT_TRUE(system_up(*run_, *out_)) << tessa_test::read_file(*out_);
        a_ = v4() ? API(coprin4) : API(coprin6);
        buf_ = a_.alloc(0);
        o_ = a_.out_alloc();
    }
    void TearDown() override
    {
        if (buf_)
            a_.free_buf(buf_);
        if (o_)
            a_.out_free(o_);
        if (prod_)
            coprin_unbind(&prod_);
    }
    bool v4() const { return GetParam().afi == 1; }
    uint32_t alen() const { return v4() ? 4 : 16; }
    uint32_t host_len() const { return v4() ? 32 : 128; }
    uint8_t net_len() const { return v4() ? 24 : 64; }
    // 2001:db8:54:<net>::<host>, or 10.54.<net>.<host>.
    addr at(uint8_t net, uint8_t host) const
    {
        addr x{};
        const uint8_t v6[] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x54, 0, net};
        if (v4()) {
            x.b[0] = 10;
            x.b[1] = 0x54;
            x.b[2] = net;
            x.b[3] = host;
        } else {
            memcpy(x.b, v6, sizeof v6);
            x.b[15] = host;
        }
        return x;
    }
    // A second client, the producer of the covering routes, and its
    // protocol: name id 3 (static), instance "nh", distance 5.
    uint16_t producer()
    {
        EXPECT_GE(coprin_bind(GetParam().afi, &prod_), 0);
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        coprin_batch_proto_reg r{};
        r.name_id = 3;
        snprintf(r.instance, sizeof r.instance, "%s", "nh");
        r.tableid = GetParam().table;
        r.distance = 5;
        EXPECT_EQ(a_.add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        a_.proto_send(prod_, ch, res, 1, &n);
        a_.proto_free(ch);
        return n == 1 ? res[0].protoid : (uint16_t)0xFFFF;
    }
    // The /net route over interface ifh to gw, metric 20, or its removal.
    void route(uint16_t proto, uint8_t net, uint32_t ifh, const addr &gw, bool del)
    {
        const addr p = at(net, 0);
        a_.init(buf_, GetParam().table, proto);
        ASSERT_EQ(a_.add_route(buf_, p.b, net_len(), 0, del ? 1 : 0), 1);
        if (!del) {
            ASSERT_EQ(a_.add_path(buf_, ifh, 0, gw.b, nullptr, 20, 0, 0), 1);
        }
        ASSERT_GE(a_.send(prod_, buf_, o_), 0);
    }
    // The server's next-hop batch counters.
    struct nh_counts {
        uint32_t messages = 0, init = 0, reg = 0, null = 0, finish = 0, last_client = 0;
        bool operator==(const nh_counts &) const = default;
        friend std::ostream &operator<<(std::ostream &os, const nh_counts &c)
        {
            return os << c.messages << " messages: init " << c.init << ", register " << c.reg << ", null " << c.null
                      << ", finish " << c.finish << ", last client " << c.last_client;
        }
    };
    nh_counts counts()
    {
        nh_counts n;
        dravo_conn_t c = nullptr;
        EXPECT_EQ(dravo_bind(&c, v4() ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER), 0u);
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        const bag_desc_t *d = v4() ? &coprin4_edm_stats_summary_bag : &coprin6_edm_stats_summary_bag;
        coprin6_edm_stats_summary_t s{};
        EXPECT_EQ(dravo_item_get(c, "statistics/summary", &type, &buf, &len, 0), 0u);
        if (buf) {
            EXPECT_EQ(bag_decode(buf, len, &s, d), 0u);
            if (const rib_edm_stats_nh_batch_summary_t *b = s.nh_batch_stats)
                n = {b->total_nh_batch_requests, b->batch_init,   b->batch_register,
                     b->batch_null,              b->batch_finish, b->last_client};
            bag_free_indirections(&s, d);
            free(buf);
        }
        dravo_unbind(c);
        return n;
    }

    static tessa_test::TempRoot *root_;
    static std::string *out_;
    static tessa_test::Proc *run_;
    api a_{};
    rib_batch_buffer *buf_ = nullptr;
    rib_batch_args_out *o_ = nullptr;
    coprin_conn_p prod_ = nullptr;
};
tessa_test::TempRoot *RibNhSystem::root_ = nullptr;
std::string *RibNhSystem::out_ = nullptr;
tessa_test::Proc *RibNhSystem::run_ = nullptr;

TEST_P(RibNhSystem, NextHopsFollowTheirRoutesAndBatchesAreAnswered)
{
    const uint32_t table = GetParam().table;
    watcher w(GetParam().afi);
    ASSERT_NE(w.conn, nullptr);
    const uint16_t proto = producer();
    ASSERT_NE(proto, 0xFFFF);
    const addr x = at(1, 5), gw = nexthop(GetParam().afi, 1), none{};

    // Uncovered: no interface, distance 0, no protocol.
    coprin_nh_result r{};
    uint32_t ifh = 0xdead;
    ASSERT_EQ(coprin_next_hop_register(w.conn, table, x.b, host_len(), 0, 0, &r, &ifh), 0u);
    EXPECT_EQ(ifh, 0u);
    EXPECT_EQ(r.distance, 0u);
    EXPECT_EQ(r.protoid, 0xffffu);

    // Each change of the covering route wakes the watcher with one notice.
    const struct {
        const char *what;
        bool del;
        uint32_t ifh;
        const addr *gateway;
        uint32_t distance, metric, protoid;
        const char *name;
    } steps[] = {
        {"the covering route comes", false, 7, &gw, 5, 20, proto, "static nh"},
        // Unresolved: the entry keeps distance -1 and the greatest metric.
        {"it goes: unresolved", true, 0, &none, 0xffffffffu, 0xffffffffu, 0xffff, ""},
    };
    size_t n = 0;
    for (const auto &s : steps) {
        route(proto, 1, 7, gw, s.del);
        n++;
        ASSERT_TRUE(w.read_while([&] { return w.seen.size() >= n; })) << s.what;
        std::lock_guard<std::mutex> g(w.mu);
        ASSERT_EQ(w.seen.size(), n) << s.what;
        const seen_nh &u = w.seen.back();
        EXPECT_EQ(memcmp(u.prefix, x.b, alen()), 0) << s.what;
        EXPECT_EQ(u.prefix_len, host_len()) << s.what;
        EXPECT_EQ(memcmp(u.gateway, s.gateway->b, alen()), 0) << s.what;
        EXPECT_EQ(u.ifh, s.ifh) << s.what;
        EXPECT_EQ(u.distance, s.distance) << s.what;
        EXPECT_EQ(u.metric, s.metric) << s.what;
        EXPECT_EQ(u.protoid, s.protoid) << s.what;
        EXPECT_EQ(u.name, s.name) << s.what;
    }
    EXPECT_EQ(coprin_next_hop_unregister(w.conn, table, x.b, host_len(), 0, 0), 0u);
    EXPECT_EQ(coprin_next_hop_unregister(w.conn, table, x.b, host_len(), 0, 0), 0x42d28c00u);

    // 250 registrations by batch under a /net 2 route: the opening item
    // goes alone; the library sends the registrations each time its 100
    // items fill, the later messages opening with a null item that carries
    // the table on, and the rest with the finish. The server's counts of
    // what it received show each message as it comes.
    route(proto, 2, 7, gw, false);
    const nh_counts before = counts();
    const uint32_t me = coprin_get_my_client_id(w.conn);
    auto since = [&](uint32_t messages, uint32_t reg, uint32_t null, uint32_t finish) {
        return nh_counts{before.messages + messages, before.init + 1, before.reg + reg, before.null + null,
                         before.finish + finish, me};
    };
    ASSERT_EQ(coprin_nh_batch_init(w.conn, 0), 0u);
    const struct {
        int registered;  // before the counts are read
        nh_counts want;
    } marks[] = {
        {0, since(1, 0, 0, 0)},
        {99, since(1, 0, 0, 0)},      // 99 items wait in the library
        {100, since(2, 100, 0, 0)},   // the 100th sends them
        {199, since(3, 199, 1, 0)},   // a null item and 99 more
        {250, since(3, 199, 1, 0)},
    };
    int registered = 0;
    for (const auto &m : marks) {
        for (; registered < m.registered; registered++) {
            const addr h = at(2, (uint8_t)(registered + 1));
            ASSERT_EQ(coprin_nh_batch_register2(w.conn, table, h.b, host_len(), 0x4), 0u) << registered;
        }
        EXPECT_EQ(counts(), m.want) << "after " << m.registered << " registrations";
    }
    ASSERT_EQ(coprin_nh_batch_finish(w.conn), 0u);
    EXPECT_EQ(counts(), since(4, 250, 2, 1));
    ASSERT_TRUE(w.read_while([&] { return w.batch.size() >= 250; })) << w.batch.size() << " updates";
    {
        std::lock_guard<std::mutex> g(w.mu);
        ASSERT_EQ(w.batch.size(), 250u);
        std::vector<bool> hosts(251, false);
        for (const auto &u : w.batch) {
            EXPECT_EQ(u->prefix_len, host_len());
            EXPECT_EQ(memcmp(u->prefix, at(2, 0).b, alen() - 1), 0);
            hosts[u->prefix[alen() - 1]] = true;
            ASSERT_EQ(u->n_paths, 1u);
            EXPECT_EQ(u->paths[0].ifhandle, 7u);
            EXPECT_EQ(u->value48, proto);
            // One NHID, of the path's interface and gateway, for all.
            EXPECT_GE(u->paths[0].nhid, 0x20001u);
            EXPECT_LE(u->paths[0].nhid, 0x3FFFFu);
            EXPECT_EQ(u->paths[0].nhid, w.batch[0]->paths[0].nhid);
        }
        for (int h = 1; h <= 250; h++)
            EXPECT_TRUE(hosts[h]) << "no update for host " << h;
    }
    coprin_nh_batch_free(w.conn);
}

INSTANTIATE_TEST_SUITE_P(Families, RibNhSystem,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

}  // namespace

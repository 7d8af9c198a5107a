// Redistribution against the real coprin6 and coprin4 under a private
// runtime root: consumers register for a table (whole or per protocol),
// are woken by pulse, fetch the update stream and get decoded routes, while
// producers add, replace and delete routes through batches.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_marker.h"
#include "coprin_fetch.h"
#include "rib_client_batch_buf.h"
#include "coprin_requests.h"
#include "coprin_registrations.h"
#include "coprin_srv6.h"
#include "coprin_route.h"
#include "coprin_route_generic.h"
#include "dravo_testsupport.h"
#include "event_mgr.h"
#include "msg_chan.h"
#include "plat_root.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "rib_scenario_addr.h"
#include "rib_scenario_events.h"
#include "rib_scenario_gc.h"
#include "tarnel/rib_lib_api.h"
#include "tessa_test.h"

namespace {
using rib_scenario::addr;
using rib_scenario::nexthop;
using rib_scenario::prefix_of;
using tessa_test::Proc;
using tessa_test::TempRoot;

struct family {
    uint32_t afi;
    const char *prog;
    uint32_t table;
};

// The key a consumer files a route under: the prefix's distinguishing byte
// pair, as prefix_of() wrote it.
uint32_t index_of(uint32_t afi, const uint8_t *p) { return afi == 1 ? (p[1] << 8 | p[2]) : (p[4] << 8 | p[5]); }

// One change as a consumer saw it.
struct seen_route {
    uint32_t index;
    uint16_t source;  // protocol id
    uint16_t paths;
    uint8_t nh_last;  // last byte of the first path's next hop
    uint32_t flags = 0;  // route flags (0x10: a backup notification)
    uint64_t marker = 0;  // a route-command marker's id (index kMarkerSeen)
};
constexpr uint32_t kMarkerSeen = 0xFFFFFFFFu;

// A consumer: its own event manager and loop, woken by pulse; everything it
// reads is recorded in arrival order.
struct consumer {
    uint32_t afi;
    event_mgr_t *evm = nullptr;
    std::thread loop;
    coprin_conn_p conn = nullptr;
    std::atomic<int> pulses{0};
    std::mutex mu;
    std::vector<seen_route> log;
    std::map<uint32_t, seen_route> table;  // prefixes with paths
    int converged = 0, redist_converged = 0, buffers = 0;
    std::map<uint16_t, std::string> protocols;
    int protoid_records = 0;
    std::vector<uint32_t> clears;  // tables of clear-table notices
    struct seen_opaque {
        uint32_t type;
        std::string key, data;
        uint32_t deleted;
        uint16_t proto;
    };
    std::vector<seen_opaque> opaques;

    static int on_pulse(event_context_t *, void *arg)
    {
        static_cast<consumer *>(arg)->pulses++;
        return 0;
    }
    static void on_route(uint32_t, coprin_route2 *r, void *user)
    {
        auto *c = static_cast<consumer *>(user);
        seen_route s{index_of(c->afi, r->prefix), r->source, r->path_count, 0};
        s.flags = r->flags;
        if (r->path_count) {
            auto *p = reinterpret_cast<const coprin_path *>(r->paths);
            s.nh_last = c->afi == 1 ? p->nh_address[3] : p->nh_address[15];
        }
        std::lock_guard<std::mutex> g(c->mu);
        c->log.push_back(s);
        if (s.paths)
            c->table[s.index] = s;
        else
            c->table.erase(s.index);
    }
    static void on_clear(uint32_t table, void *prefix, uint32_t, void *user)
    {
        auto *c = static_cast<consumer *>(user);
        std::lock_guard<std::mutex> g(c->mu);
        if (!prefix)
            c->clears.push_back(table);
    }
    static void on_opaque(uint32_t, uint32_t deleted, rib_opaque_update_t *r, void *user)
    {
        auto *c = static_cast<consumer *>(user);
        std::lock_guard<std::mutex> g(c->mu);
        c->opaques.push_back({r->opaque_value, std::string((const char *)r->key, r->key_size),
                              r->data ? std::string((const char *)r->data, r->data_size) : std::string(), deleted,
                              r->proto_id});
    }
    static void on_marker(uint32_t, void *data, void *user)
    {
        auto *c = static_cast<consumer *>(user);
        rcmd_marker_t m{};
        seen_route s{kMarkerSeen, 0, 0, 0};
        s.marker = rcmd_lib_unpack_marker(static_cast<const uint8_t *>(data), RCMD_MARKER_PACKED_LEN, &m) == 0
                       ? m.marker_id
                       : 0;
        std::lock_guard<std::mutex> g(c->mu);
        c->log.push_back(s);
    }
    static void on_converge(uint32_t, void *user) { static_cast<consumer *>(user)->converged++; }
    static void on_redist_converge(uint32_t, void *user) { static_cast<consumer *>(user)->redist_converged++; }
    static void on_buffer(void *user) { static_cast<consumer *>(user)->buffers++; }
    static void on_protoid(uint32_t, rib_protoid_map_t *m, void *user)
    {
        auto *c = static_cast<consumer *>(user);
        std::lock_guard<std::mutex> g(c->mu);
        c->protocols[m->proto_id] = m->proto_name;
        c->protoid_records++;
    }

    explicit consumer(uint32_t family) : afi(family)
    {
        evm = event_manager_create(nullptr, 0, 0, 0);
        EXPECT_NE(evm, nullptr);
        EXPECT_EQ(coprin_notify_afi(afi, evm, 120, on_pulse, this), 0u);
        loop = rib_scenario::event_loop(evm);
        EXPECT_GE(coprin_bind_mevm(afi, evm, &conn), 0);
    }
    ~consumer()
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
        return coprin_fetch_update(conn, this, COPRIN_FETCH_ROUTE2, (void *)on_route, COPRIN_FETCH_CONVERGE,
                                   (void *)on_converge, COPRIN_FETCH_REDIST_CONVERGE, (void *)on_redist_converge,
                                   COPRIN_FETCH_BUFFER_END, (void *)on_buffer, COPRIN_FETCH_PROTOID_MAP,
                                   (void *)on_protoid, COPRIN_FETCH_CLEAR, (void *)on_clear, COPRIN_FETCH_OPAQUE,
                                   (void *)on_opaque, COPRIN_FETCH_MARKER, (void *)on_marker, COPRIN_FETCH_END);
    }
    // Waits for a pulse, then fetches until end of data; repeats until
    // done() holds.
    template <class F>
    bool read_until(F done)
    {
        return tessa_test::wait_for([&] {
            if (pulses.load() > 0) {
                pulses = 0;
                EXPECT_EQ(fetch(), 0u);
            }
            std::lock_guard<std::mutex> g(mu);
            return done();
        });
    }
    size_t count() { std::lock_guard<std::mutex> g(mu); return table.size(); }
};

class RibRedist : public ::testing::TestWithParam<family> {
protected:
    void SetUp() override
    {
        root_ = std::make_unique<TempRoot>();
        broker_ = std::make_unique<dravo_test::Broker>();
        ASSERT_TRUE(broker_->ready());
        server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                         std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", period()}},
                                         root_->host("/server.out"));
        const std::string svc = root_->host(std::string("/dev/ip/") + GetParam().prog);
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
        v6_ = GetParam().afi == 2;
        buf_ = v6_ ? coprin6_batch_buffer_allocate(0) : coprin4_batch_buffer_allocate(0);
        out_ = v6_ ? coprin6_batch_args_out_allocate() : coprin4_batch_args_out_allocate();
        // The tests read converge records: let the table's start-up end first.
        if (period() == std::string("1")) {
            consumer probe(GetParam().afi);
            redist(probe);
            ASSERT_TRUE(probe.read_until([&] { return probe.converged > 0; }));
        }
    }
    void TearDown() override
    {
        consumers_.clear();
        v6_ ? coprin6_batch_buffer_free(buf_) : coprin4_batch_buffer_free(buf_);
        v6_ ? coprin6_batch_args_out_free(out_) : coprin4_batch_args_out_free(out_);
        for (coprin_conn_p &c : producers_)
            if (c)
                coprin_unbind(&c);
        server_.reset();
        broker_.reset();
        root_.reset();
    }
    consumer &add_consumer()
    {
        consumers_.push_back(std::make_unique<consumer>(GetParam().afi));
        return *consumers_.back();
    }
    coprin_conn_p producer()
    {
        coprin_conn_p h = nullptr;
        EXPECT_GE(coprin_bind(GetParam().afi, &h), 0);
        producers_.push_back(h);
        return h;
    }
    uint16_t reg(coprin_conn_p c, uint8_t name_id, uint32_t distance, uint32_t purge, uint64_t flags = 0)
    {
        rib_batch_proto_chain *ch = v6_ ? coprin6_batch_proto_buffer_allocate(1) : coprin4_batch_proto_buffer_allocate(1);
        coprin_batch_proto_reg r{};
        r.name_id = name_id;
        r.tableid = GetParam().table;
        r.distance = distance;
        r.purge_time = purge;
        r.flags = flags;
        EXPECT_EQ(v6_ ? coprin6_batch_buffer_add_proto(ch, &r) : coprin4_batch_buffer_add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        v6_ ? coprin6_batch_proto_buffer_send(c, ch, res, 1, &n) : coprin4_batch_proto_buffer_send(c, ch, res, 1, &n);
        v6_ ? coprin6_batch_proto_buffer_free(ch) : coprin4_batch_proto_buffer_free(ch);
        return n == 1 ? res[0].protoid : 0xFFFF;
    }
    uint8_t plen() const { return GetParam().afi == 1 ? 24 : 48; }
    // Routes first..first+n-1, one path each (next hop nh); or their delete.
    int send(coprin_conn_p c, uint16_t proto, uint32_t first, uint32_t n, uint32_t nh, bool del = false,
             uint16_t distance = 0)
    {
        v6_ ? coprin6_batch_buffer_init(buf_, GetParam().table, proto)
            : coprin4_batch_buffer_init(buf_, GetParam().table, proto);
        for (uint32_t i = first; i < first + n; i++) {
            addr p = prefix_of(GetParam().afi, i), h = nexthop(GetParam().afi, nh);
            EXPECT_EQ(v6_ ? coprin6_batch_buffer_add_route(buf_, p.b, plen(), distance, 0)
                          : coprin4_batch_buffer_add_route(buf_, p.b, plen(), distance, 0),
                      1);
            if (del)
                EXPECT_EQ(v6_ ? coprin6_batch_buffer_delete_path(buf_, h.b, 0, 0)
                              : coprin4_batch_buffer_delete_path(buf_, h.b, 0, 0),
                          1);
            else
                EXPECT_EQ(v6_ ? coprin6_batch_buffer_add_path(buf_, 0, 0, h.b, nullptr, 0, 0, 0)
                              : coprin4_batch_buffer_add_path(buf_, 0, 0, h.b, nullptr, 0, 0, 0),
                          1);
        }
        return v6_ ? coprin6_batch_buffer_send(c, buf_, out_) : coprin4_batch_buffer_send(c, buf_, out_);
    }
    // One opaque item (sub-op 1 add, 2 delete, 3 delete with data).
    int opaque(coprin_conn_p c, uint16_t proto, int sub, uint32_t type, const std::string &key,
               const std::string &data = "")
    {
        coprin_batch_buffer_init(c, buf_, GetParam().table, proto);
        int r = sub == 1   ? coprin_batch_buffer_opaque_add_init(c, buf_, type, key.size(), data.size())
                : sub == 2 ? coprin_batch_buffer_opaque_del_init(c, buf_, type, key.size())
                           : coprin_batch_buffer_opaque_del_w_data_init(c, buf_, type, key.size(), data.size());
        EXPECT_EQ(r, 1);
        EXPECT_EQ(coprin_batch_buffer_opaque_set_key(buf_, key.size(), key.data()), 1);
        if (sub != 2) {
            EXPECT_EQ(coprin_batch_buffer_opaque_set_data(buf_, data.size(), data.data()), 1);
        }
        EXPECT_EQ(coprin_batch_buffer_opaque_set_done(buf_), 1);
        return coprin_batch_buffer_send(c, buf_, out_);
    }
    // An opaque consumer of the table for the types of the client flags.
    zumet redist_opaques(consumer &c, uint64_t flags)
    {
        bool v6 = GetParam().afi == 2;
        uint32_t n = 0;
        EXPECT_EQ(v6 ? coprin6_redist_batch_init(c.conn, 18) : coprin4_redist_batch_init(c.conn, 18), 0u);
        EXPECT_EQ(v6 ? coprin6_redist_batch_register(c.conn, 1, GetParam().table, 18, 0, flags, &n)
                     : coprin4_redist_batch_register(c.conn, 1, GetParam().table, 18, 0, flags, &n),
                  0u);
        EXPECT_EQ(n, 1u);
        zumet st = v6 ? coprin6_redist_batch_finish(c.conn, &n) : coprin4_redist_batch_finish(c.conn, &n);
        EXPECT_EQ(n, 1u);
        return st;
    }
    virtual const char *period() const { return "1"; }
    // One pass of a fresh whole-table consumer: does it end with the table's
    // converge record?
    bool converged_for_a_new_consumer(uint32_t table = 0)
    {
        consumer probe(GetParam().afi);
        if (table) {
            uint16_t pid = 0;
            EXPECT_EQ(coprin_protocol_redist2(probe.conn, "", "", table, COPRIN_REDIST_REGISTER,
                                              COPRIN_UPDATE_MODE_ROUTE2, &pid),
                      0u);
        } else {
            redist(probe);
        }
        bool ended = tessa_test::wait_for(
            [&] {
                if (probe.pulses.exchange(0) > 0) {
                    EXPECT_EQ(probe.fetch(), 0u);
                }
                return probe.buffers > 0;
            },
            std::chrono::seconds(5));
        return ended && probe.converged > 0;
    }
    uint16_t redist(consumer &c, const char *proto = "", uint32_t flags = 0)
    {
        uint16_t pid = 0;
        EXPECT_EQ(coprin_protocol_redist2(c.conn, proto, "", GetParam().table, COPRIN_REDIST_REGISTER | flags,
                                          COPRIN_UPDATE_MODE_ROUTE2, &pid),
                  0u);
        return pid;
    }

    bool v6_ = true;
    std::unique_ptr<TempRoot> root_;
    std::unique_ptr<dravo_test::Broker> broker_;
    std::unique_ptr<Proc> server_;
    rib_batch_buffer *buf_ = nullptr;
    rib_batch_args_out *out_ = nullptr;
    std::vector<coprin_conn_p> producers_;
    std::vector<std::unique_ptr<consumer>> consumers_;
};

TEST_P(RibRedist, ConsumerSeesProducersRoutesWithEndOfDataAndConvergence)
{
    coprin_conn_p p = producer();
    uint16_t st = reg(p, 3, 1, 0);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_EQ(send(p, st, 1, 3, 0), BATCH_ALL_ACTIVE);

    consumer &c = add_consumer();
    EXPECT_EQ(redist(c), 0xFFFEu);  // the whole table
    // What was there before the registration arrives first.
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 3; }));
    // Later changes wake the consumer again.
    ASSERT_EQ(send(p, st, 10, 2, 5), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 5; }));
    // End of data ends the wake-up cycle: no more pulses until the next
    // change (the watchdog used to re-send one every second).
    c.pulses = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(c.pulses.load(), 0);
    std::lock_guard<std::mutex> g(c.mu);
    EXPECT_EQ(c.table[10].nh_last, 6);
    EXPECT_EQ(c.table[1].source, st);
    EXPECT_EQ(c.table[1].paths, 1);
    EXPECT_EQ(c.log.size(), 5u);  // each change once
    EXPECT_EQ(c.redist_converged, 1);
    EXPECT_GE(c.converged, 1);
    EXPECT_GE(c.buffers, 2);
}

// A consumer of a converged table with nothing queued for it (no routes,
// its converge marker read and collected) is still woken and told the
// table converged; so is one that comes after it.
TEST_P(RibRedist, NewConsumerOfAnIdleConvergedTableGetsTheConvergeRecords)
{
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        consumer &c = add_consumer();
        EXPECT_EQ(redist(c), 0xFFFEu);
        ASSERT_TRUE(c.read_until([&] { return c.converged > 0 && c.redist_converged == 1 && c.buffers > 0; }));
        std::lock_guard<std::mutex> g(c.mu);
        EXPECT_TRUE(c.log.empty());
    }
}

TEST_P(RibRedist, BestPathFlipAndDeleteArriveInOrderToEveryConsumer)
{
    coprin_conn_p a = producer(), b = producer();
    uint16_t st = reg(a, 3, 10, 0);
    uint16_t bgp = reg(b, 4, 5, 0);
    consumer &c1 = add_consumer();
    consumer &c2 = add_consumer();
    redist(c1);
    redist(c2);
    ASSERT_EQ(send(a, st, 7, 1, 0), BATCH_ALL_ACTIVE);
    for (consumer *c : {&c1, &c2})
        ASSERT_TRUE(c->read_until([&] { return c->log.size() == 1; }));
    // A lower distance takes over, gives back, then the last route goes.
    ASSERT_EQ(send(b, bgp, 7, 1, 1), BATCH_ALL_ACTIVE);
    for (consumer *c : {&c1, &c2})
        ASSERT_TRUE(c->read_until([&] { return c->log.size() == 2; }));
    ASSERT_EQ(send(b, bgp, 7, 1, 1, true), BATCH_ALL_ACTIVE);
    for (consumer *c : {&c1, &c2})
        ASSERT_TRUE(c->read_until([&] { return c->log.size() == 3; }));
    ASSERT_EQ(send(a, st, 7, 1, 0, true), BATCH_ALL_ACTIVE);
    for (consumer *c : {&c1, &c2}) {
        ASSERT_TRUE(c->read_until([&] { return c->log.size() == 4; }));
        std::lock_guard<std::mutex> g(c->mu);
        ASSERT_EQ(c->log.size(), 4u);
        EXPECT_EQ(c->log[0].source, st);
        EXPECT_EQ(c->log[1].source, bgp);
        EXPECT_EQ(c->log[1].nh_last, 2);
        EXPECT_EQ(c->log[2].source, st);
        EXPECT_EQ(c->log[3].paths, 0);  // the withdrawal
        EXPECT_TRUE(c->table.empty());
    }
}

TEST_P(RibRedist, ConsumerThatStopsReadingHoldsDeletesUntilItReads)
{
    coprin_conn_p p = producer();
    uint16_t st = reg(p, 3, 1, 0);
    consumer &c = add_consumer();
    redist(c);
    ASSERT_EQ(send(p, st, 1, 50, 0), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 50; }));
    // Deleted while the consumer does not read: it still learns of each.
    ASSERT_EQ(send(p, st, 1, 50, 0, true), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p, st, 100, 1, 0), BATCH_ALL_ACTIVE);
    EXPECT_EQ(c.fetch(), 0u);
    std::lock_guard<std::mutex> g(c.mu);
    EXPECT_EQ(c.table.size(), 1u);
    EXPECT_EQ(c.log.size(), 101u);
    // A consumer that comes later never sees what was deleted before it.
}

TEST_P(RibRedist, PerProtocolRegistrationSeesOnlyItsProtocol)
{
    coprin_conn_p a = producer(), b = producer();
    uint16_t st = reg(a, 3, 10, 0);
    uint16_t bgp = reg(b, 4, 5, 0);
    ASSERT_EQ(send(a, st, 1, 2, 0), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(b, bgp, 20, 3, 1), BATCH_ALL_ACTIVE);
    consumer &c = add_consumer();
    EXPECT_EQ(redist(c, "bgp"), bgp);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 3; }));
    std::lock_guard<std::mutex> g(c.mu);
    for (auto &[i, r] : c.table)
        EXPECT_EQ(r.source, bgp) << i;
}

// A producer's route-command marker travels between its routes: a
// per-protocol consumer that asked for markers reads it once, in its place;
// one that did not ask reads only the routes.
TEST_P(RibRedist, RouteCommandMarkerArrivesOnceInOrderWithTheRoutes)
{
    coprin_conn_p a = producer();
    uint16_t bgp = reg(a, 4, 5, 0);
    consumer &with = add_consumer(), &without = add_consumer();
    EXPECT_EQ(redist(with, "bgp", 0x20), bgp);
    EXPECT_EQ(redist(without, "bgp"), bgp);

    rcmd_marker_t m{};
    m.version = RCMD_MARKER_VERSION;
    m.tableid = GetParam().table;
    m.protoid = bgp;
    m.marker_id = 77;
    EXPECT_EQ(coprin_batch_buffer_add_rcmd_marker(nullptr, &m), -1);
    EXPECT_EQ(coprin_batch_buffer_add_rcmd_marker(buf_, nullptr), -1);
    coprin_batch_buffer_init(a, buf_, GetParam().table, bgp);
    auto route = [&](uint32_t i) {
        addr p = prefix_of(GetParam().afi, i), h = nexthop(GetParam().afi, 0);
        EXPECT_EQ(coprin_batch_buffer_add_route(a, buf_, p.b, plen(), 0, 0), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path(a, buf_, 0, 0, h.b, GetParam().afi, nullptr, 0, 0, 0), 1);
    };
    route(1);
    route(2);
    EXPECT_EQ(coprin_batch_buffer_rcmd_marker_fit(buf_), 1);
    EXPECT_EQ(coprin_batch_buffer_add_rcmd_marker(buf_, &m), 1);
    // The marker closed the route: a path now has nowhere to go.
    addr h = nexthop(GetParam().afi, 1);
    EXPECT_EQ(coprin_batch_buffer_add_path(a, buf_, 0, 0, h.b, GetParam().afi, nullptr, 0, 0, 0), -1);
    route(3);
    ASSERT_EQ(coprin_batch_buffer_send(a, buf_, out_), BATCH_ALL_ACTIVE);

    ASSERT_TRUE(with.read_until([&] { return with.table.size() == 3; }));
    ASSERT_TRUE(without.read_until([&] { return without.table.size() == 3; }));
    // A later change is read behind the marker, which is not read again.
    ASSERT_EQ(send(a, bgp, 4, 1, 0), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(with.read_until([&] { return with.table.size() == 4; }));
    std::lock_guard<std::mutex> g(with.mu);
    std::vector<uint32_t> order;
    for (const seen_route &s : with.log)
        order.push_back(s.index);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, kMarkerSeen, 3, 4}));
    for (const seen_route &s : with.log)
        if (s.index == kMarkerSeen) {
            EXPECT_EQ(s.marker, 77u);
        }
    std::lock_guard<std::mutex> g2(without.mu);
    for (const seen_route &s : without.log)
        EXPECT_NE(s.index, kMarkerSeen);
}

// A whole-table consumer learns which protocol a withdrawn prefix came
// from.
TEST_P(RibRedist, WithdrawalCarriesTheProtocolOfTheLastRoute)
{
    coprin_conn_p a = producer(), b = producer();
    uint16_t st = reg(a, 3, 10, 0), bgp = reg(b, 4, 20, 0);
    consumer &c = add_consumer();
    EXPECT_EQ(redist(c), 0xFFFEu);
    ASSERT_EQ(send(a, st, 1, 1, 0), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(b, bgp, 2, 1, 1), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 2; }));
    ASSERT_EQ(send(a, st, 1, 1, 0, true), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(b, bgp, 2, 1, 1, true), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.empty(); }));
    std::lock_guard<std::mutex> g(c.mu);
    std::map<uint32_t, uint16_t> withdrawn;
    for (const seen_route &s : c.log)
        if (!s.paths)
            withdrawn[s.index] = s.source;
    EXPECT_EQ(withdrawn, (std::map<uint32_t, uint16_t>{{1, st}, {2, bgp}}));
}

// A per-protocol consumer reads its protocols' own queues: it follows its
// protocol's route through another protocol taking the prefix over and
// giving it back, and learns of its protocol's delete while another
// protocol still holds the prefix.
TEST_P(RibRedist, PerProtocolConsumersFollowTheirProtocolThroughFlipsAndDeletes)
{
    coprin_conn_p a = producer(), b = producer();
    uint16_t st = reg(a, 3, 10, 0);
    uint16_t bgp = reg(b, 4, 5, 0);
    consumer &cs = add_consumer();
    consumer &cb = add_consumer();
    EXPECT_EQ(redist(cs, "static"), st);
    EXPECT_EQ(redist(cb, "bgp"), bgp);
    ASSERT_EQ(send(a, st, 7, 1, 0), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(cs.read_until([&] { return cs.log.size() == 1; }));
    // bgp takes the prefix over: the static consumer sees its route go,
    // the bgp consumer sees bgp's route.
    ASSERT_EQ(send(b, bgp, 7, 1, 1), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(cs.read_until([&] { return cs.log.size() == 2; }));
    ASSERT_TRUE(cb.read_until([&] { return cb.log.size() == 1; }));
    // bgp gives it back, then static goes too.
    ASSERT_EQ(send(b, bgp, 7, 1, 1, true), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(cs.read_until([&] { return cs.log.size() == 3; }));
    ASSERT_TRUE(cb.read_until([&] { return cb.log.size() == 2; }));
    ASSERT_EQ(send(a, st, 7, 1, 0, true), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(cs.read_until([&] { return cs.log.size() == 4; }));
    EXPECT_EQ(cb.fetch(), 0u);
    std::lock_guard<std::mutex> g(cs.mu), g2(cb.mu);
    ASSERT_EQ(cs.log.size(), 4u);
    EXPECT_EQ(cs.log[0].source, st);
    EXPECT_EQ(cs.log[0].paths, 1);
    EXPECT_EQ(cs.log[1].source, st);  // static is no longer best
    EXPECT_EQ(cs.log[1].paths, 0);
    EXPECT_EQ(cs.log[1].flags & 0x10u, 0x10u);
    EXPECT_EQ(cs.log[2].source, st);
    EXPECT_EQ(cs.log[2].paths, 1);
    EXPECT_EQ(cs.log[3].paths, 0);
    EXPECT_TRUE(cs.table.empty());
    ASSERT_EQ(cb.log.size(), 2u);
    EXPECT_EQ(cb.log[0].source, bgp);
    EXPECT_EQ(cb.log[0].nh_last, 2);
    EXPECT_EQ(cb.log[1].source, bgp);  // withdrawn while static holds it
    EXPECT_EQ(cb.log[1].paths, 0);
    EXPECT_TRUE(cb.table.empty());
}

// A protocol that advertises a prefix someone else routes gets that route
// through its own queue, under protocol id 0xFFFF; the withdrawal of the
// advertisement takes it away again.
TEST_P(RibRedist, AdvertisementBringsTheActiveRouteToTheAdvertisersConsumer)
{
    coprin_conn_p a = producer(), b = producer();
    uint16_t st = reg(a, 3, 10, 0);
    uint16_t bgp = reg(b, 4, 5, 0);
    ASSERT_EQ(send(a, st, 9, 1, 4), BATCH_ALL_ACTIVE);
    consumer &cb = add_consumer();
    EXPECT_EQ(redist(cb, "bgp"), bgp);
    addr pfx = prefix_of(GetParam().afi, 9);
    auto adv = v6_ ? coprin6_set_advertising_flag : coprin4_set_advertising_flag;
    ASSERT_EQ(adv(b, GetParam().table, pfx.b, plen(), bgp, 1), 0);
    ASSERT_TRUE(cb.read_until([&] { return cb.log.size() == 1; }));
    ASSERT_EQ(adv(b, GetParam().table, pfx.b, plen(), bgp, 0), 0);
    ASSERT_TRUE(cb.read_until([&] { return cb.log.size() == 2; }));
    std::lock_guard<std::mutex> g(cb.mu);
    EXPECT_EQ(cb.log[0].source, 0xFFFFu);
    EXPECT_EQ(cb.log[0].paths, 1);
    EXPECT_EQ(cb.log[0].nh_last, 5);
    EXPECT_EQ(cb.log[1].source, st);
    EXPECT_EQ(cb.log[1].paths, 0);
}

// A prefix that is only advertised holds no route of the table: a
// whole-table consumer is told nothing of it, not even a withdrawal, until
// a route is added to it.
TEST_P(RibRedist, AdvertisedPrefixWithoutARouteIsNoRouteOfTheTable)
{
    coprin_conn_p p = producer();
    uint16_t st = reg(p, 3, 1, 0);
    auto adv = v6_ ? coprin6_set_advertising_flag : coprin4_set_advertising_flag;
    for (uint32_t i : {5u, 6u}) {
        addr x = prefix_of(GetParam().afi, i);
        ASSERT_EQ(adv(p, GetParam().table, x.b, plen(), st, 1), 0);
    }
    ASSERT_EQ(send(p, st, 1, 1, 0), BATCH_ALL_ACTIVE);
    consumer &c = add_consumer();
    EXPECT_EQ(redist(c), 0xFFFEu);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 1 && c.converged > 0; }));
    ASSERT_EQ(send(p, st, 5, 1, 0), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.count(5) == 1; }));
    std::lock_guard<std::mutex> g(c.mu);
    for (const auto &e : c.log)
        EXPECT_NE(e.index, 6u) << "a record of the prefix that is only advertised";
    EXPECT_EQ(c.log.size(), 2u);
    EXPECT_EQ(c.table.count(6), 0u);
}

// When the best route loses its paths to a route that has only PIC paths,
// a whole-table consumer is told of the route it had (its protocol, no
// paths) rather than of the PIC-only one.
TEST_P(RibRedist, PicOnlyBestRouteIsReportedAsTheRouteItReplaced)
{
    coprin_conn_p a = producer(), b = producer();
    uint16_t st = reg(a, 3, 1, 0);
    uint16_t bgp = reg(b, 4, 200, 0);
    consumer &full = add_consumer();
    consumer &per = add_consumer();
    redist(full);
    EXPECT_EQ(redist(per, "static"), st);  // keeps static's withdrawn route for its reader
    ASSERT_EQ(send(a, st, 1, 1, 0), BATCH_ALL_ACTIVE);
    v6_ ? coprin6_batch_buffer_init(buf_, GetParam().table, bgp) : coprin4_batch_buffer_init(buf_, GetParam().table, bgp);
    addr p = prefix_of(GetParam().afi, 1), h = nexthop(GetParam().afi, 5);
    ASSERT_EQ(v6_ ? coprin6_batch_buffer_add_route(buf_, p.b, plen(), 0, 0)
                  : coprin4_batch_buffer_add_route(buf_, p.b, plen(), 0, 0),
              1);
    // Flag word bit 32: a PIC path.
    ASSERT_EQ(v6_ ? coprin6_batch_buffer_add_path(buf_, 0, 1ull << 32, h.b, nullptr, 0, 0, 0)
                  : coprin4_batch_buffer_add_path(buf_, 0, 1ull << 32, h.b, nullptr, 0, 0, 0),
              1);
    ASSERT_EQ(v6_ ? coprin6_batch_buffer_send(b, buf_, out_) : coprin4_batch_buffer_send(b, buf_, out_),
              BATCH_SOME_BACKUP);  // behind static's
    ASSERT_TRUE(full.read_until([&] { return full.table.count(1) && full.table[1].source == st; }));
    size_t before = full.log.size();
    ASSERT_EQ(send(a, st, 1, 1, 0, true), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(full.read_until([&] { return full.log.size() > before; }));
    std::lock_guard<std::mutex> g(full.mu);
    const seen_route &last = full.log.back();
    EXPECT_EQ(last.index, 1u);
    EXPECT_EQ(last.source, st);
    EXPECT_EQ(last.paths, 0);
}

// A consumer that also produces a route of a protocol it reads learns of
// the better route of another protocol it reads twice: as that protocol's
// route, and as the backup notice of its own route.
TEST_P(RibRedist, OwnRouteBehindABetterOneComesBackAsBackup)
{
    coprin_conn_p b = producer();
    consumer &c = add_consumer();
    uint16_t st = reg(c.conn, 3, 10, 0);
    uint16_t bgp = reg(b, 4, 5, 0);
    EXPECT_EQ(redist(c, "static"), st);
    EXPECT_EQ(redist(c, "bgp"), bgp);
    ASSERT_EQ(send(b, bgp, 7, 1, 1), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.log.size() == 1; }));
    ASSERT_EQ(send(c.conn, st, 7, 1, 0), BATCH_SOME_BACKUP);  // behind bgp
    ASSERT_TRUE(c.read_until([&] { return c.log.size() == 2; }));
    std::lock_guard<std::mutex> g(c.mu);
    EXPECT_EQ(c.log[0].source, bgp);
    EXPECT_EQ(c.log[0].flags & 0x10u, 0u);
    EXPECT_EQ(c.log[1].source, bgp);  // the best route, as the backup notice of static's
    EXPECT_EQ(c.log[1].paths, 1);
    EXPECT_EQ(c.log[1].nh_last, 2);
    EXPECT_EQ(c.log[1].flags & 0x10u, 0x10u);
}

// Registration flag 0x2 suppresses routes that lack the matching route and
// private flags; the redistribution converge waits until every registered
// protocol has finished its first update.
TEST_P(RibRedist, FilterSuppressesAndConvergeWaitsForTheFirstUpdate)
{
    coprin_conn_p a = producer();
    uint16_t st = reg(a, 3, 10, 0);
    ASSERT_EQ(send(a, st, 1, 3, 0), BATCH_ALL_ACTIVE);
    consumer &filtered = add_consumer();
    consumer &early = add_consumer();
    EXPECT_EQ(redist(filtered, "static", 0x2), st);
    EXPECT_EQ(redist(early, "static"), st);
    ASSERT_TRUE(early.read_until([&] { return early.table.size() == 3; }));
    ASSERT_TRUE(tessa_test::wait_for([&] { return filtered.pulses.load() > 0; }));
    EXPECT_EQ(filtered.fetch(), 0u);
    {
        std::lock_guard<std::mutex> g(early.mu);
        EXPECT_EQ(early.redist_converged, 0);
    }
    EXPECT_EQ((v6_ ? coprin6_update_complete : coprin4_update_complete)(a, st, GetParam().table), 0u);
    // The reader that waited is woken for it; a later one gets it at once.
    ASSERT_TRUE(early.read_until([&] { return early.redist_converged == 1; }));
    consumer &late = add_consumer();
    EXPECT_EQ(redist(late, "static"), st);
    ASSERT_TRUE(late.read_until([&] { return late.table.size() == 3 && late.redist_converged == 1; }));
    std::lock_guard<std::mutex> g(filtered.mu), g2(early.mu);
    EXPECT_TRUE(filtered.log.empty());
    EXPECT_EQ(early.table.size(), 3u);  // nothing sent twice
    EXPECT_EQ(early.log.size(), 3u);
}

TEST_P(RibRedist, ClosedProducerIsWithdrawnAfterItsPurgeTime)
{
    coprin_conn_p p = producer();
    uint16_t bgp = reg(p, 4, 5, 1);  // purge time 1 s
    consumer &c = add_consumer();
    consumer &per_proto = add_consumer();
    redist(c);
    EXPECT_EQ(redist(per_proto, "bgp"), bgp);
    ASSERT_EQ(send(p, bgp, 1, 4, 0), BATCH_ALL_ACTIVE);
    for (consumer *x : {&c, &per_proto})
        ASSERT_TRUE(x->read_until([&] { return x->table.size() == 4; }));
    coprin_unbind(&producers_[0]);
    for (consumer *x : {&c, &per_proto}) {
        ASSERT_TRUE(x->read_until([&] { return x->table.empty(); }));
        std::lock_guard<std::mutex> g(x->mu);
        EXPECT_EQ(x->log.size(), 8u);
    }
}

// A producer process that is killed: its routes go to the consumers as
// withdrawals once its purge time has passed.
TEST_P(RibRedist, KilledProducerIsWithdrawnAfterItsPurgeTime)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The producer: no threads of the parent come along.
        coprin_conn_p p = producer();
        uint16_t bgp = reg(p, 4, 5, 1);  // purge time 1 s
        char ok = send(p, bgp, 1, 6, 0) == BATCH_ALL_ACTIVE ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 1);
    consumer &c = add_consumer();
    redist(c);
    EXPECT_TRUE(c.read_until([&] { return c.table.size() == 6; }));
    kill(child, SIGKILL);
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st));
    ASSERT_TRUE(c.read_until([&] { return c.table.empty(); }));
    std::lock_guard<std::mutex> g(c.mu);
    EXPECT_EQ(c.log.size(), 12u);
}

// Reset and a second full-table registration send the whole table again;
// unregistering stops the flow.
TEST_P(RibRedist, ResetAndReregistrationResendTheTable)
{
    coprin_conn_p p = producer();
    uint16_t st = reg(p, 3, 1, 0);
    ASSERT_EQ(send(p, st, 1, 3, 0), BATCH_ALL_ACTIVE);
    consumer &c = add_consumer();
    redist(c);
    ASSERT_TRUE(c.read_until([&] { return c.log.size() == 3; }));
    EXPECT_EQ(coprin_redist_reset(c.conn, GetParam().table), 0u);
    ASSERT_TRUE(c.read_until([&] { return c.log.size() == 6; }));
    EXPECT_EQ(redist(c), 0xFFFEu);
    ASSERT_TRUE(c.read_until([&] { return c.log.size() == 9; }));
    uint16_t pid = 0;
    EXPECT_EQ(coprin_protocol_redist2(c.conn, "", "", GetParam().table, 0, COPRIN_UPDATE_MODE_ROUTE2, &pid), 0u);
    EXPECT_EQ(coprin_redist_reset(c.conn, GetParam().table), 0x42D28C00u);  // nothing left to reset
    ASSERT_EQ(send(p, st, 10, 1, 0), BATCH_ALL_ACTIVE);
    EXPECT_EQ(c.fetch(), 0u);
    std::lock_guard<std::mutex> g(c.mu);
    EXPECT_EQ(c.log.size(), 9u);
}

// With option 0x80 a consumer learns the table's protocols: those there
// before it registered, and each new one once.
TEST_P(RibRedist, ProtocolIdMapsArriveOnceEach)
{
    coprin_conn_p a = producer(), b = producer();
    uint16_t st = reg(a, 3, 10, 0);
    consumer &c = add_consumer();
    consumer &plain = add_consumer();
    EXPECT_EQ(redist(c, "", 0x80), 0xFFFEu);
    redist(plain);
    ASSERT_TRUE(c.read_until([&] { return c.protocols.size() == 1; }));
    uint16_t bgp = reg(b, 4, 5, 0);
    ASSERT_EQ(send(b, bgp, 1, 1, 0), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.protocols.size() == 2 && c.table.size() == 1; }));
    ASSERT_TRUE(plain.read_until([&] { return plain.table.size() == 1; }));
    std::lock_guard<std::mutex> g(c.mu);
    EXPECT_EQ(c.protocols[st], "static");
    EXPECT_EQ(c.protocols[bgp], "bgp");
    EXPECT_EQ(c.protoid_records, 2);
    EXPECT_TRUE(plain.protocols.empty());
}

// Kinds the generic fetch does not serve (2, 21) take no argument: the
// word after each is the next kind.
TEST_P(RibRedist, IgnoredFetchKindsTakeNoArgument)
{
    coprin_conn_p p = producer();
    uint16_t st = reg(p, 3, 1, 0);
    ASSERT_EQ(send(p, st, 1, 2, 0), BATCH_ALL_ACTIVE);
    consumer &c = add_consumer();
    redist(c);
    ASSERT_TRUE(tessa_test::wait_for([&] { return c.pulses.load() > 0; }));
    EXPECT_EQ(coprin_fetch_update(c.conn, &c, 2, COPRIN_FETCH_ROUTE2, (void *)consumer::on_route, 21, COPRIN_FETCH_END),
              0u);
    EXPECT_EQ(c.count(), 2u);
}

// A consumer that leaves with changes unread, and one that closes, leave
// no marker behind: later changes and deletes of the table go on.
TEST_P(RibRedist, ConsumersLeavingWithUnreadChangesLeaveNoMarkers)
{
    coprin_conn_p p = producer();
    uint16_t st = reg(p, 3, 1, 0);
    consumer &stay = add_consumer();
    redist(stay);
    {
        consumer gone(GetParam().afi), closed(GetParam().afi);
        redist(gone);
        redist(closed);
        ASSERT_EQ(send(p, st, 1, 20, 0), BATCH_ALL_ACTIVE);
        ASSERT_EQ(send(p, st, 1, 10, 0, true), BATCH_ALL_ACTIVE);
        uint16_t pid = 0;
        EXPECT_EQ(coprin_protocol_redist2(gone.conn, "", "", GetParam().table, 0, COPRIN_UPDATE_MODE_ROUTE2, &pid),
                  0u);
        EXPECT_EQ(pid, 0xFFFEu);
    }  // closed unbinds here
    ASSERT_EQ(send(p, st, 11, 10, 0, true), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p, st, 30, 5, 0), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(stay.read_until([&] { return stay.table.size() == 5; }));
    std::lock_guard<std::mutex> g(stay.mu);
    EXPECT_EQ(stay.log.size(), 25u);  // 20 withdrawals and 5 routes: each change once
}

// A version-1 client reads routes in the short-header form (TLV-wrapped
// protocol-buffer route) and converge records in the long form.
TEST_P(RibRedist, VersionOneClientGetsShortHeaderRoutes)
{
    coprin_conn_p p = producer();
    uint16_t st = reg(p, 3, 1, 0);
    ASSERT_EQ(send(p, st, 5, 1, 3), BATCH_ALL_ACTIVE);
    // A raw client whose bind data carries no version: version 1.
    msg_conn_t h = 0;
    std::string chan = std::string("/dev/ip/") + GetParam().prog;
    ASSERT_EQ(msg_chan_connect(chan.c_str(), 0x20000, 0, &h), 0);
    auto request = [](uint32_t cmd) {
        std::vector<uint8_t> req(RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA, 0);
        uint32_t type = RIB_LWM_MSG_TYPE;
        memcpy(req.data(), &type, 4);
        req[23] = (uint8_t)cmd;
        return req;
    };
    auto put = [](uint8_t *p, uint32_t v) {
        for (int i = 0; i < 4; i++)
            p[i] = (uint8_t)(v >> (24 - 8 * i));
    };
    std::vector<uint8_t> bind = request(RIB_LWM_BIND_DATA), reply(512);
    put(bind.data() + offsetof(rib_bind_data_arg, no_notification), 1);
    memcpy(bind.data() + offsetof(rib_bind_data_arg, node_name), "0/RP0/CPU0", 10);
    memcpy(bind.data() + offsetof(rib_bind_data_arg, proc_name), "old_client", 10);
    uint8_t *pos = bind.data() + offsetof(rib_bind_data_arg, tlv);
    uint64_t left = 8;
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);
    ASSERT_GE(msg_send(h, bind.data(), bind.size(), reply.data(), reply.size()), 4);
    ASSERT_EQ(reply[0] | reply[1] | reply[2] | reply[3], 0);
    std::vector<uint8_t> reg12 = request(RIB_LWM_REDIST_PROTO);
    put(reg12.data() + offsetof(rib_lwm_redist_proto_req, redist_flags), 1);
    put(reg12.data() + offsetof(rib_lwm_redist_proto_req, update_mode), COPRIN_UPDATE_MODE_ROUTE2);
    put(reg12.data() + offsetof(rib_lwm_redist_proto_req, table_id), GetParam().table);
    put(reg12.data() + offsetof(rib_lwm_redist_proto_req, parent_client_id), 0xFFFF);
    pos = reg12.data() + offsetof(rib_lwm_redist_proto_req, tlv);
    left = 8;
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);
    ASSERT_GE(msg_send(h, reg12.data(), reg12.size(), reply.data(), reply.size()), 4);
    ASSERT_EQ(reply[0] | reply[1] | reply[2] | reply[3], 0);
    std::vector<uint8_t> req = request(RIB_LWM_FETCH), buf(RIB_LWM_FETCH_CAP);
    auto be32 = [&](size_t o) { return (uint32_t)buf[o] << 24 | buf[o + 1] << 16 | buf[o + 2] << 8 | buf[o + 3]; };
    auto be16 = [&](size_t o) { return (uint16_t)(buf[o] << 8 | buf[o + 1]); };
    // First update: the route, 8-byte header (table, u16 length, u16 type),
    // TLV 51 (the codec's header: type and length big-endian), route,
    // delimiter.
    ssize_t n = msg_send(h, req.data(), req.size(), buf.data(), buf.size());
    ASSERT_GT(n, 12);
    EXPECT_EQ(be32(0) + 4, (uint32_t)n);
    EXPECT_EQ(be32(4), be32(0));
    size_t r = 12;
    EXPECT_EQ(be32(r), GetParam().table);
    uint16_t len = be16(r + 4);
    EXPECT_EQ(be16(r + 6), COPRIN_UPDATE_MODE_ROUTE2);
    EXPECT_EQ(be16(r + 8 + 4), 51);
    uint16_t mlen = be16(r + 8 + 6);
    EXPECT_EQ(len, mlen + 24u);
    EXPECT_EQ(r + len, (size_t)n);
    rib_routetype *route = nullptr;
    ASSERT_EQ(rib_lib_route_decode(buf.data() + r + 16, mlen, &route), 0u);
    EXPECT_EQ(index_of(GetParam().afi, route->prefix), 5u);
    EXPECT_EQ(route->path_count, 1);
    rib_lib_route_release(route);
    // Then the last pass: end of data, table converged, and the two
    // converge records in the long form. The pass over the converge queue,
    // owed by every new reader of a converged table, may come first and
    // carry nothing.
    for (int pass = 0; pass < 3; pass++) {
        n = msg_send(h, req.data(), req.size(), buf.data(), buf.size());
        if (n != 4 + 8)
            break;
    }
    ASSERT_EQ(n, 4 + 8 + 32);
    EXPECT_EQ(be16(8), 0x5);
    EXPECT_EQ(be16(12 + 4), 7);
    EXPECT_EQ(be32(12 + 12), 16u);
    EXPECT_EQ(be16(28 + 4), 12);
    msg_chan_disconnect(h);
}

// What waits for other subsystems is refused in so many words.
TEST_P(RibRedist, UpdateGroupsNextHopsAndRedistributionBatchesAreRefused)
{
    consumer &c = add_consumer();
    uint16_t pid = 0;
    EXPECT_EQ(coprin_protocol_redist2(c.conn, "", "", GetParam().table, COPRIN_REDIST_REGISTER, 3, &pid),
              RIB_ERR_UNKNOWN_CMD);
    EXPECT_EQ(pid, 0xFFFF);
    EXPECT_EQ(coprin_redist_reset(c.conn, GetParam().table), 0x42D28C00u);  // nothing registered
    auto lwm = GetParam().afi == 1 ? coprin4_lwm_send : coprin6_lwm_send;
    std::vector<uint8_t> req(RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA), reply(64);
    // Next-hop registration is served; table 0 is no table.
    EXPECT_EQ(lwm(c.conn, RIB_LWM_NEXT_HOP_REGISTER, req.data(), RIB_LWM_REQ_AREA, reply.data(), 64),
              0x42d29800u);
    // A next-hop batch without items does nothing and says so with 0; an
    // upgrade batch without a whole item is malformed, as the normal one.
    for (uint32_t type : {32884u, 32885u}) {
        std::vector<uint8_t> m(64, 0);
        memcpy(m.data(), &type, 4);
        uint32_t st = 1;  // host order, as every batch reply
        ASSERT_EQ(msg_send(coprin_conn_p_get_msg_conn(c.conn), m.data(), m.size(), &st, 4), 4) << type;
        EXPECT_EQ(st, type == 32884u ? 0u : RIB_ERR_INVALID_ARG) << type;
    }
    // A redistribution batch without a whole item is answered (host order).
    {
        std::vector<uint8_t> m(64, 0);
        uint32_t type = 32886;
        memcpy(m.data(), &type, 4);
        zumet st = 0;
        ASSERT_EQ(msg_send(coprin_conn_p_get_msg_conn(c.conn), m.data(), m.size(), &st, 4), 4);
        EXPECT_EQ(st, RIB_ERR_INVALID_ARG);
    }
    // A registration keeps its kind: opaque-only twice is fine, the whole
    // table on top of it is refused.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(coprin_protocol_redist2(c.conn, "", "", GetParam().table, COPRIN_REDIST_REGISTER, 18, &pid), 0u);
        EXPECT_EQ(pid, 0u);
    }
    EXPECT_EQ(coprin_protocol_redist2(c.conn, "", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                      COPRIN_UPDATE_MODE_ROUTE2, &pid),
              RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_protocol_redist2(c.conn, "", "", GetParam().table, 0, COPRIN_UPDATE_MODE_ROUTE2, &pid), 0u);
    // The server goes on serving.
    EXPECT_EQ(redist(c), 0xFFFEu);
    EXPECT_EQ(coprin_redist_reset(c.conn, GetParam().table), 0u);
}

// Protocols and opaques share a table's registration, taken in either
// order, and it lasts while either is left; the whole table on top stays
// refused.
TEST_P(RibRedist, ProtocolAndOpaqueRegistrationsShareATable)
{
    const uint32_t table = GetParam().table;
    auto opaques = [&](consumer &c, bool on) {
        uint32_t count = 0;
        EXPECT_EQ(coprin_redist_batch_init2(c.conn, 18, 0), 0u);
        EXPECT_EQ(coprin_batch_register_as_opaque_consumer(c.conn, on, table, 1u << 1, &count), 0u);
        return coprin_redist_batch_finish(c.conn, &count);
    };
    auto proto = [&](consumer &c, uint32_t flags) {
        uint16_t pid = 0;
        return coprin_protocol_redist2(c.conn, "bgp", "100", table, flags, COPRIN_UPDATE_MODE_ROUTE2, &pid);
    };
    consumer &a = add_consumer(), &b = add_consumer();
    EXPECT_EQ(proto(a, COPRIN_REDIST_REGISTER), 0u);
    EXPECT_EQ(opaques(a, true), 0u);
    uint16_t pid = 0;
    EXPECT_EQ(coprin_protocol_redist2(a.conn, "", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid),
              RIB_ERR_INVALID_ARG);
    EXPECT_EQ(proto(a, 0), 0u);
    EXPECT_EQ(opaques(a, false), 0u);
    EXPECT_EQ(proto(a, 0), 0x42D28C00u);  // nothing left registered

    EXPECT_EQ(opaques(b, true), 0u);
    EXPECT_EQ(proto(b, COPRIN_REDIST_REGISTER), 0u);
    EXPECT_EQ(opaques(b, false), 0u);
    EXPECT_EQ(proto(b, 0), 0u);
    EXPECT_EQ(proto(b, 0), 0x42D28C00u);
}

// The last path component of this process's program, as the server knows it.
std::string own_name()
{
    char buf[257] = {};
    FILE *f = fopen("/proc/self/cmdline", "r");
    if (!f)
        return "";
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *base = strrchr(buf, '/');
    return std::string(base ? base + 1 : buf).substr(0, 39);
}

// A purge by process and node name clears the client's routes: consumers
// see them withdrawn, and the cleared client, woken, reads one clear-table
// notice although it was cleared twice before reading.
TEST_P(RibRedist, PurgedClientReadsOneClearTableNotice)
{
    consumer &prod = add_consumer();  // a producer with a wake-up of its own
    uint16_t st = reg(prod.conn, 3, 1, 0);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_EQ(send(prod.conn, st, 1, 4, 0), BATCH_ALL_ACTIVE);
    consumer &c = add_consumer();
    redist(c);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 4; }));

    coprin_conn_p admin = producer();
    auto purge = GetParam().afi == 1 ? coprin4_purge_client : coprin6_purge_client;
    const std::string me = own_name();
    ASSERT_FALSE(me.empty());
    EXPECT_EQ(purge(admin, me.c_str(), plat_node_name()), 0u);
    EXPECT_EQ(purge(admin, me.c_str(), plat_node_name()), 0u);
    ASSERT_TRUE(c.read_until([&] { return c.table.empty(); }));
    ASSERT_TRUE(prod.read_until([&] { return !prod.clears.empty(); }));
    // Reads until end of data: still the one notice.
    EXPECT_EQ(prod.fetch(), 0u);
    {
        std::lock_guard<std::mutex> g(prod.mu);
        EXPECT_EQ(prod.clears, std::vector<uint32_t>{GetParam().table});
    }

    // A name no client has clears nothing; names missing or without their
    // end are refused by the library and by the server.
    EXPECT_EQ(purge(admin, "nobody", plat_node_name()), 0u);
    EXPECT_EQ(purge(admin, "", plat_node_name()), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(purge(admin, me.c_str(), nullptr), RIB_ERR_INVALID_ARG);
    auto lwm = GetParam().afi == 1 ? coprin4_lwm_send : coprin6_lwm_send;
    std::vector<uint8_t> req(RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA), reply(64);
    memset(req.data() + offsetof(rib_lwm_purge_client_req, proc_name), 'a', RIB_LWM_PROC_NAME_LEN);
    memcpy(req.data() + offsetof(rib_lwm_purge_client_req, node_name), "n", 2);
    EXPECT_EQ(lwm(admin, RIB_LWM_PURGE_CLIENT, req.data(), RIB_LWM_REQ_AREA, reply.data(), 64), RIB_ERR_INVALID_ARG);

    // The cleared producer goes on adding; a clear is not a close.
    ASSERT_EQ(send(prod.conn, st, 20, 1, 0), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 1; }));
    std::lock_guard<std::mutex> g(prod.mu);
    EXPECT_EQ(prod.clears.size(), 1u);
}

// Opaque data: a producer stores records of the types it registered for;
// a consumer of the table gets the adds and deletes of the types it asked
// for, in order, and nothing of the others.
TEST_P(RibRedist, OpaqueConsumerGetsTheTypesItRegisteredFor)
{
    coprin_conn_p p = producer();
    uint16_t st = reg(p, 3, 5, 0, (1u << 23) | (1u << 1));
    ASSERT_NE(st, 0xFFFF);
    ASSERT_EQ(opaque(p, st, 1, 18, "nh-1", "abc"), BATCH_ALL_ACTIVE);
    ASSERT_EQ(opaque(p, st, 1, 1, "frr", "zz"), BATCH_ALL_ACTIVE);
    // Types the protocol did not register for, type 12 and unknown types
    // are refused; a delete-with-data of another type too.
    for (uint32_t type : {5u, 12u, 22u, 1000u})
        EXPECT_EQ(opaque(p, st, 1, type, "k", "d"), BATCH_SOME_ERR) << type;
    EXPECT_EQ(opaque(p, st, 3, 1, "frr", "zz"), BATCH_SOME_ERR);
    EXPECT_EQ(opaque(p, st, 2, 18, "never-stored"), BATCH_SOME_ERR);

    consumer &c = add_consumer();
    ASSERT_EQ(redist_opaques(c, 1u << 23), 0u);
    ASSERT_TRUE(c.read_until([&] { return c.opaques.size() == 1; }));
    ASSERT_EQ(opaque(p, st, 1, 18, "nh-1", "abd"), BATCH_ALL_ACTIVE);
    ASSERT_EQ(opaque(p, st, 1, 1, "frr", "yy"), BATCH_ALL_ACTIVE);
    ASSERT_EQ(opaque(p, st, 2, 18, "nh-1"), BATCH_ALL_ACTIVE);
    ASSERT_EQ(opaque(p, st, 1, 18, "nh-2", ""), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.opaques.size() >= 3 && c.opaques.back().key == "nh-2"; }));
    size_t seen;
    {
        std::lock_guard<std::mutex> g(c.mu);
        // The add, then the latest state of nh-1 (its delete: one head, one
        // record per read), then nh-2.
        std::vector<std::string> got;
        for (auto &o : c.opaques) {
            EXPECT_EQ(o.type, 18u);
            got.push_back(o.key + "/" + o.data + "/" + std::to_string(o.deleted));
        }
        EXPECT_EQ(got.front(), "nh-1/abc/0");
        EXPECT_EQ(got.back(), "nh-2//0");
        EXPECT_EQ(got[got.size() - 2], "nh-1//1");
        EXPECT_EQ(c.opaques.front().proto, st);
        seen = c.opaques.size();
    }
    // A reset sends what is stored again.
    EXPECT_EQ(coprin_redist_reset(c.conn, GetParam().table), 0u);
    ASSERT_TRUE(c.read_until([&] { return c.opaques.size() > seen && c.opaques.back().key == "nh-2"; }));
}

// The lower distance is in force; a producer that closes without a purge
// time takes its data at once, and the other's comes back.
TEST_P(RibRedist, OpaqueOfLowerDistanceWinsAndClosingProducersWithdraw)
{
    coprin_conn_p a = producer(), b = producer();
    uint16_t st = reg(a, 3, 20, 0, 1u << 23);
    uint16_t bgp = reg(b, 4, 10, 0, 1u << 23);
    consumer &c = add_consumer();
    ASSERT_EQ(redist_opaques(c, 1u << 23), 0u);
    ASSERT_EQ(opaque(a, st, 1, 18, "K", "from-a"), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return !c.opaques.empty() && c.opaques.back().data == "from-a"; }));
    ASSERT_EQ(opaque(b, bgp, 1, 18, "K", "from-b"), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.opaques.back().data == "from-b"; }));
    EXPECT_EQ(c.opaques.back().proto, bgp);
    // A change of the data behind stays behind until the winner goes.
    EXPECT_EQ(opaque(a, st, 1, 18, "K", "from-a2"), BATCH_ALL_ACTIVE);
    coprin_unbind(&producers_[1]);
    ASSERT_TRUE(c.read_until([&] { return c.opaques.back().data == "from-a2"; }));
    EXPECT_EQ(c.opaques.back().proto, st);
    coprin_unbind(&producers_[0]);
    ASSERT_TRUE(c.read_until([&] { return c.opaques.back().deleted == 1; }));
    EXPECT_EQ(c.opaques.back().key, "K");
}

// The client's lookups and queries against live data.
TEST_P(RibRedist, ClientQueriesAnswerFromLiveData)
{
    const uint32_t afi = GetParam().afi, table = GetParam().table, alen = afi == 1 ? 4 : 16;
    const bool v6 = afi == 2;
    coprin_conn_p c = producer();
    uint16_t st = reg(c, 3, 1, 0);
    ASSERT_NE(st, 0xFFFF);
    // A connected prefix on interface 5 and a route resolving through it.
    addr conn_pfx = prefix_of(afi, 1), far_pfx = prefix_of(afi, 2), gw = prefix_of(afi, 1), zero{};
    gw.b[alen - 1] = 7;
    coprin_batch_buffer_init(c, buf_, table, st);
    ASSERT_EQ(coprin_batch_buffer_add_route2(c, buf_, conn_pfx.b, plen(), 0, 1, 0, 0, 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 5, 0, zero.b, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_route2(c, buf_, far_pfx.b, plen(), 0, 0, 0, 0, 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 0, 0, gw.b, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE);

    addr dst = far_pfx, nh{};
    dst.b[alen - 1] = 9;
    zumet s = 1;
    uint32_t rflags = 0;
    EXPECT_EQ((v6 ? coprin6_next_hop : coprin4_next_hop)(c, table, dst.b, alen * 8, 0, 0, nh.b, &rflags, &s), 5u);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(memcmp(nh.b, gw.b, alen), 0);
    // The resolving route is the connected one, added with route flag bit 0.
    EXPECT_EQ(rflags & 1, 1u);
    EXPECT_EQ((v6 ? coprin6_is_local : coprin4_is_local)(c, table, dst.b, &s), 5u);

    // Connected checks: a not-found answer is no result with status 0.
    auto is_conn = v6 ? coprin6_is_connected : coprin4_is_connected;
    EXPECT_EQ(is_conn(c, table, gw.b, &s), 1u);
    EXPECT_EQ(s, 0u);
    s = 1;
    EXPECT_EQ(is_conn(c, table, dst.b, &s), 0u);
    EXPECT_EQ(s, 0u);
    addr subnet{};
    uint32_t slen = 0;
    EXPECT_EQ((v6 ? coprin6_match_connected_subnet : coprin4_match_connected_subnet)(c, table, gw.b, subnet.b, &slen, &s),
              1);
    EXPECT_EQ(memcmp(subnet.b, conn_pfx.b, alen), 0);
    EXPECT_EQ(slen, plen());
    EXPECT_EQ((v6 ? coprin6_match_connected_subnet : coprin4_match_connected_subnet)(c, table, dst.b, subnet.b, &slen,
                                                                                  &s),
              0);

    // Table status, then a single-route delete, then a missing table.
    auto status = v6 ? coprin6_get_table_status : coprin4_get_table_status;
    uint32_t pair[2] = {};
    ASSERT_EQ(status(c, table, pair), 0u);
    EXPECT_EQ(pair[0], 10000000u);
    EXPECT_EQ(pair[1], 2u);
    uint8_t version = 0;
    (v6 ? coprin6_route_delete : coprin4_route_delete)(c, st, table, far_pfx.b, plen(), gw.b, 0, 0, &version, &s);
    EXPECT_EQ(s, 0u);
    // The deleted route's head goes at collection.
    ASSERT_EQ(rib_scenario_collect(GetParam().afi), 0u);
    ASSERT_EQ(status(c, table, pair), 0u);
    EXPECT_EQ(pair[1], 1u);
    EXPECT_EQ(status(c, 0x4242, pair), RIB_ERR_TABLE_NOT_FOUND);
    EXPECT_EQ((v6 ? coprin6_default_netsource : coprin4_default_netsource)(c, 0x4242, &s), 0u);
    EXPECT_EQ(s, RIB_ERR_TABLE_NOT_FOUND);
    // A missing connection.
    EXPECT_EQ(is_conn(nullptr, table, gw.b, &s), 0u);
    EXPECT_EQ(s, RIB_ERR_INVALID_ARG);
}

// The AFT clear is an IPv6 request on the AFT table, the IID manager's own
// table, which the server makes once the manager's VRF exists: a protocol
// the client has not registered there is refused.
TEST_P(RibRedist, ClearAftAnswersByFamilyAndTable)
{
    coprin_conn_p p = producer();
    if (GetParam().afi != 2) {
        EXPECT_EQ(coprin_clear_aft_by_vrf(p, 1, 0), RIB_ERR_BAD_AFI);
    } else {
        EXPECT_TRUE(tessa_test::wait_for([&] { return coprin_clear_aft_by_vrf(p, 1, 0) != RIB_ERR_TABLE_NOT_FOUND; }));
        EXPECT_EQ(coprin_clear_aft_by_vrf(p, 1, 0), RIB_ERR_NOTHING_TO_READ);
        zumet st = 0;
        EXPECT_EQ(coprin6_clear_aft_by_vrf(p, 1, 7, &st), -1);
        EXPECT_EQ(st, RIB_ERR_NOTHING_TO_READ);
        EXPECT_EQ(coprin6_clear_aft_by_vrf(nullptr, 1, 7, &st), -1);
        EXPECT_EQ(st, RIB_ERR_INVALID_ARG);
    }
}

// Lookups and listings hand back the routes as the server holds them, in the
// legacy record: a lookup converted with its paths in their slots, a listing
// parsed in place.
TEST_P(RibRedist, LookupsAndListingsReturnTheServersRoutes)
{
    const uint32_t afi = GetParam().afi, table = GetParam().table, alen = afi == 1 ? 4 : 16;
    const bool v6 = afi == 2;
    const uint32_t fixed = v6 ? 128 : 112, d = v6 ? 0 : 16, pfx_off = v6 ? 16 : 12, nh_off = v6 ? 16 : 12;
    coprin_conn_p c = producer();
    uint16_t st = reg(c, 3, 1, 0);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_EQ(send(c, st, 1, 3, 4), BATCH_ALL_ACTIVE);
    auto u16at = [](const uint8_t *p) { uint16_t v; memcpy(&v, p, 2); return v; };
    auto u32at = [](const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; };

    std::vector<uint64_t> rec(sizeof(ipv6_routetype) / 8);
    auto *r = reinterpret_cast<uint8_t *>(rec.data());
    auto lookup = [&](const addr &a, uint32_t len, uint32_t flags, zumet *s) {
        return v6 ? coprin6_route_lookup(c, table, a.b, len, flags, reinterpret_cast<ipv6_routetype *>(r), s)
                  : coprin4_route_lookup(c, table, a.b, len, flags, reinterpret_cast<ipv4_routetype *>(r), s);
    };
    addr p2 = prefix_of(afi, 2), inside = p2, nh = nexthop(afi, 4), none = prefix_of(afi, 9);
    inside.b[alen - 1] = 1;
    struct {
        const addr *a;
        uint32_t len;
        int found;
    } cases[] = {{&p2, plen(), 1}, {&inside, 0, 1}, {&none, plen(), 0}, {&inside, alen * 8, 0}};
    for (const auto &k : cases) {
        zumet s = 1;
        memset(r, 0, 256);
        EXPECT_EQ(lookup(*k.a, k.len, 0, &s), k.found) << k.len;
        EXPECT_EQ(s, 0u);  // not found is no result, not an error
        if (!k.found)
            continue;
        EXPECT_EQ(r[0], plen());
        EXPECT_EQ(r[3], 1);
        EXPECT_EQ(memcmp(r + pfx_off, p2.b, alen), 0);
        EXPECT_EQ(u16at(r + 10), st);
        EXPECT_EQ(u32at(r + 32 - d), table);
        EXPECT_EQ(memcmp(r + fixed + nh_off, nh.b, alen), 0);  // the path in its slot
    }
    // The form without conversion keeps the numbers as they came.
    zumet s = 1;
    ASSERT_EQ(v6 ? coprin6_route_lookup_internal(c, table, p2.b, plen(), 0, reinterpret_cast<ipv6_routetype *>(r), &s)
                 : coprin4_route_lookup_internal(c, table, p2.b, plen(), 0, reinterpret_cast<ipv4_routetype *>(r), &s),
              1);
    EXPECT_EQ(u32at(r + 32 - d), htonl(table));
    // More specific routes of a covering prefix, and a range that cannot hold.
    addr cover{};
    cover.b[0] = p2.b[0];
    ASSERT_EQ(v6 ? coprin6_route_lookup_longer_internal(c, table, cover.b, 8, reinterpret_cast<ipv6_routetype *>(r), &s)
                 : coprin4_route_lookup_longer_internal(c, table, cover.b, 8, reinterpret_cast<ipv4_routetype *>(r), &s),
              1);
    EXPECT_EQ(r[0], plen());
    s = 1;
    EXPECT_EQ(v6 ? coprin6_route_lookup_longer_range_internal(c, table, cover.b, 64, 48, reinterpret_cast<ipv6_routetype *>(r), &s)
                 : coprin4_route_lookup_longer_range_internal(c, table, cover.b, 30, 20, reinterpret_cast<ipv4_routetype *>(r), &s),
              0);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(lookup(p2, plen(), 0x1000, &s), 0);
    EXPECT_EQ(s, RIB_ERR_INVALID_ARG);
    // The family-independent form.
    std::vector<uint8_t> gbuf(COPRIN_ROUTE_SIZE(1));
    auto *g = reinterpret_cast<coprin_route *>(gbuf.data());
    ASSERT_EQ(coprin_route_lookup(c, table, p2.b, plen(), 0, g, gbuf.size(), &s), 1);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(g->afi, afi);
    EXPECT_EQ(g->prefix_len, plen());
    EXPECT_EQ(memcmp(g->prefix, p2.b, alen), 0);
    EXPECT_EQ(g->source, st);
    EXPECT_EQ(g->table_id, table);
    ASSERT_EQ(g->path_count, 1);
    EXPECT_EQ(memcmp(g->paths[0].nh_address, nh.b, alen), 0);
    EXPECT_EQ(g->paths[0].labels[9], RIB_NO_LABEL);
    EXPECT_EQ(g->paths[0].nh_prefix_len, -1);
    EXPECT_EQ(coprin_route_path_compare(c, &g->paths[0], &g->paths[0]), 0);
    EXPECT_EQ(coprin_route_lookup(c, table, p2.b, plen(), 0, g, sizeof(coprin_route), &s), 0);
    EXPECT_EQ(s, RIB_ERR_TABLE_FULL);  // no room for its path

    // The listing: all three in order, or two with the more-data mark.
    addr zero{};
    for (uint32_t max : {10u, 2u}) {
        uint8_t flag = 1, *reply = nullptr;
        uint32_t count = max;
        ASSERT_EQ(v6 ? coprin6_get_routes(c, table, "", "", zero.b, 0, nullptr, 0, &flag, &count, 0, &reply)
                     : coprin4_get_routes(c, table, "", "", zero.b, 0, nullptr, 0, &flag, &count, 0, &reply),
                  0u);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(count, max == 10 ? 3u : 2u);
        EXPECT_EQ(flag, max == 10 ? 0 : 1);
        coprin_get_route_iter it{};
        uint8_t *route = nullptr;
        zumet z = v6 ? coprin6_get_route_get_first_route(reply, &it, reinterpret_cast<ipv6_routetype **>(&route))
                     : coprin4_get_route_get_first_route(reply, &it, reinterpret_cast<ipv4_routetype **>(&route));
        for (uint32_t i = 1; z == 0; i++) {
            ASSERT_LE(i, count);
            EXPECT_EQ(index_of(afi, route + pfx_off), i);
            EXPECT_EQ(route[3], 1);
            z = v6 ? coprin6_get_route_get_next_route(&it, reinterpret_cast<ipv6_routetype **>(&route))
                   : coprin4_get_route_get_next_route(&it, reinterpret_cast<ipv4_routetype **>(&route));
        }
        EXPECT_EQ(z, RIB_ERR_NOT_FOUND);
        EXPECT_EQ(it.next, count);
        free(reply);
    }
    // A start past the filter lists nothing and asks nothing.
    addr p1 = prefix_of(afi, 1), p3 = prefix_of(afi, 3);
    uint8_t flag = 0, *reply = nullptr;
    uint32_t count = 10;
    EXPECT_EQ(v6 ? coprin6_get_routes(c, table, "", "", p3.b, plen(), p1.b, plen(), &flag, &count, 0, &reply)
                 : coprin4_get_routes(c, table, "", "", p3.b, plen(), p1.b, plen(), &flag, &count, 0, &reply),
              0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(v6 ? coprin6_get_routes(c, table, "a-protocol-name-of-thirty", "an-instance-of-16", zero.b, 0, nullptr, 0,
                                      &flag, &count, 0, &reply)
                 : coprin4_get_routes(c, table, "a-protocol-name-of-thirty", "an-instance-of-16", zero.b, 0, nullptr, 0,
                                      &flag, &count, 0, &reply),
              36u);

    // Names of protocol ids, and the limit of 96 ids.
    std::vector<coprin_proto_info> info(COPRIN_PROTO_INFO_ENTRIES);
    uint16_t ids[97] = {st, 0xFFFF};
    auto names = v6 ? coprin6_batch_protoid_to_proto_info : coprin4_batch_protoid_to_proto_info;
    ASSERT_EQ(names(c, table, ids, 2, info.data()), 0u);
    EXPECT_STREQ(info[st].proto_name, "static");
    EXPECT_EQ(names(c, table, ids, 96, info.data()), 0u);
    EXPECT_EQ(names(c, table, ids, 97, info.data()), 22u);
    EXPECT_EQ(names(c, 0x4242, ids, 1, info.data()), RIB_ERR_TABLE_NOT_FOUND);

    // The legacy add refuses what it cannot send; what the server answers
    // otherwise comes back through the status.
    coprin_route_add_args a;
    (v6 ? coprin6_route_add_args_init : coprin4_route_add_args_init)(&a);
    EXPECT_EQ(a.labels[0], RIB_NO_LABEL);
    auto add = v6 ? coprin6_route_add : coprin4_route_add;
    EXPECT_EQ(add(&a, nullptr), -7);
    a.conn = c;
    a.table_id = table;
    a.protoid = st;
    memcpy(a.prefix, p2.b, alen);
    a.prefix_len = 8;
    EXPECT_EQ(add(&a, nullptr), -3);
    a.prefix_len = (uint8_t)plen();
    zumet add_st = 1;
    a.status_out = &add_st;
    int rc = add(&a, nullptr);
    EXPECT_TRUE((rc == -5 && add_st == RIB_ERR_UNKNOWN_CMD) || (rc >= 0 && add_st == 0)) << rc << " " << add_st;
    // More communities than the request holds are refused before sending.
    std::vector<uint8_t> comms(4 + 9 * 8);
    comms[0] = 9;
    auto adv2 = v6 ? coprin6_set_advertising_flag2 : coprin4_set_advertising_flag2;
    EXPECT_EQ(adv2(c, table, p2.b, plen(), st, 1, reinterpret_cast<rib_ecomm_block *>(comms.data())), -1);
    EXPECT_EQ(adv2(nullptr, table, p2.b, plen(), st, 1, nullptr), -1);
}

// Protocol registrations by synchronous request, child registrations and
// next-hop tracking, answered as this server answers them.
TEST_P(RibRedist, ProtocolCallsChildRegistrationsAndNextHops)
{
    const uint32_t table = GetParam().table, alen = GetParam().afi == 1 ? 4 : 16;
    const bool v6 = GetParam().afi == 2;
    coprin_conn_p p = producer();
    zumet s = 1;
    auto regp = v6 ? coprin6_register_protocol : coprin4_register_protocol;
    auto find = v6 ? coprin6_findpdb : coprin4_findpdb;
    uint16_t pid = regp(p, "static", "", table, 1, 0xFFFFFFFFu, 0, &s);
    ASSERT_NE(pid, 0xFFFF);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(regp(p, "static", "", table, 1, 0, 0, nullptr), 0xFFFF);  // the status is required
    EXPECT_EQ(regp(p, "a-protocol-name-of-thirty", "an-instance-of-16", table, 1, 0, 0, &s), 0xFFFF);
    EXPECT_EQ(s, 36u);
    EXPECT_EQ(find(p, "static", "", table, &s), pid);
    EXPECT_EQ(find(p, "ospf", "", table, &s), 0xFFFF);
    EXPECT_EQ(s, RIB_ERR_PROTO_NAME_UNKNOWN);
    auto modify = v6 ? coprin6_modify_protocol : coprin4_modify_protocol;
    EXPECT_EQ(modify(p, pid, table, 5, 0xFFFFFFFFu, 0xFFFFFFFFu, &s), 1);
    EXPECT_EQ(modify(p, (uint16_t)(pid + 1), table, 5, 0xFFFFFFFFu, 0xFFFFFFFFu, &s), 0);
    EXPECT_NE(s, 0u);

    // Routes of the protocol, purged by request.
    ASSERT_EQ(send(p, pid, 1, 4, 0), BATCH_ALL_ACTIVE);
    auto status = v6 ? coprin6_get_table_status : coprin4_get_table_status;
    uint32_t pair[2] = {};
    ASSERT_EQ(status(p, table, pair), 0u);
    EXPECT_EQ(pair[1], 4u);
    EXPECT_EQ((v6 ? coprin6_update_complete : coprin4_update_complete)(p, pid, table), 0u);
    EXPECT_EQ((v6 ? coprin6_purge_protocol : coprin4_purge_protocol)(p, pid, table, 0, 0, &s), 0);
    ASSERT_EQ(rib_scenario_collect(GetParam().afi), 0u);
    ASSERT_EQ(status(p, table, pair), 0u);
    EXPECT_EQ(pair[1], 0u);
    EXPECT_EQ((v6 ? coprin6_purge_protocol : coprin4_purge_protocol)(p, pid, 0x4242, 0, 0, &s), -1);
    EXPECT_EQ(s, RIB_ERR_TABLE_NOT_FOUND);
    EXPECT_EQ((v6 ? coprin6_protocol_unregister : coprin4_protocol_unregister)(p, pid, table), 0u);

    // A child registration without a parent is a plain one; its connection
    // then names its client to later children.
    consumer &c = add_consumer();
    auto child = v6 ? coprin6_child_protocol_redist : coprin4_child_protocol_redist;
    EXPECT_EQ(child(c.conn, "", "", table, 1, COPRIN_UPDATE_MODE_ROUTE2, nullptr, 0, &s), 0xFFFE);
    EXPECT_EQ(s, 0u);
    uint64_t datum = 0;
    ASSERT_EQ(msg_conn_get_datum(coprin_conn_p_get_msg_conn(c.conn), &datum), 0);
    EXPECT_EQ(datum, coprin_get_my_client_id(c.conn));
    consumer &kid = add_consumer();
    EXPECT_EQ(child(kid.conn, "", "", table, 1, COPRIN_UPDATE_MODE_ROUTE2, c.conn, 1, &s), 0xFFFE);
    EXPECT_EQ(s, 0u);  // inherits from the client of c

    // A next-hop registration is answered; so are next-hop batches, and
    // the batch checks its items before sending.
    addr gw = nexthop(GetParam().afi, 1), ones;
    memset(ones.b, 0xFF, sizeof ones.b);
    coprin_nh_result res{};
    EXPECT_EQ((v6 ? coprin6_next_hop_register : coprin4_next_hop_register)(p, table, gw.b, alen * 8, 0, 0, &res, &s), 0u);
    EXPECT_EQ(s, 0u);
    auto nreg = v6 ? coprin6_nh_batch_register : coprin4_nh_batch_register;
    EXPECT_EQ(nreg(p, 1, table, gw.b, alen * 8, 0), RIB_ERR_INVALID_ARG);  // no batch yet
    EXPECT_EQ((v6 ? coprin6_nh_batch_init : coprin4_nh_batch_init)(p, 1), 0u);
    EXPECT_EQ(nreg(p, 1, table, ones.b, alen * 8, 0), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(nreg(p, 1, table, gw.b, alen * 8 + 1, 0), RIB_ERR_INVALID_ARG);
    for (int i = 0; i < 99; i++)
        ASSERT_EQ(nreg(p, 1, table, gw.b, alen * 8, 0), 0u) << i;
    EXPECT_EQ(nreg(p, 1, table, gw.b, alen * 8, 0), 0u);  // the 100th goes out
    EXPECT_EQ((v6 ? coprin6_nh_batch_finish : coprin4_nh_batch_finish)(p), 0u);
    (v6 ? coprin6_nh_batch_free : coprin4_nh_batch_free)(p);
    std::vector<uint8_t> upd(RIB_LWM_FETCH_CAP);
    auto sync = v6 ? coprin6_nh_batch_sync_register : coprin4_nh_batch_sync_register;
    EXPECT_EQ(sync(p, 0, gw.b, alen * 8, 0, upd.data()), RIB_ERR_TABLE_NOT_FOUND);
    EXPECT_EQ(sync(p, table, gw.b, alen * 8 + 1, 0, upd.data()), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(sync(p, table, gw.b, alen * 8, 0, upd.data()), 0u);
    EXPECT_EQ(memcmp(upd.data() + (v6 ? 8 : 4), gw.b, alen), 0);  // the record's registered prefix
    // The server goes on serving.
    EXPECT_EQ(find(p, "static", "", table, &s), pid);
}

// An explicit delete of a prefix the table does not hold still tells the
// consumers that the prefix is withdrawn; nothing stays in the table.
TEST_P(RibRedist, ExplicitDeleteOfAnUnknownPrefixReachesConsumers)
{
    coprin_conn_p p = producer();
    uint16_t ospf = reg(p, 7, 110, 0);
    consumer &c = add_consumer();
    redist(c);
    ASSERT_EQ(send(p, ospf, 1, 1, 0), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 1; }));
    addr x = prefix_of(GetParam().afi, 9);
    v6_ ? coprin6_batch_buffer_init(buf_, GetParam().table, ospf)
        : coprin4_batch_buffer_init(buf_, GetParam().table, ospf);
    ASSERT_EQ(v6_ ? coprin6_batch_buffer_add_route(buf_, x.b, plen(), 0, 1)
                  : coprin4_batch_buffer_add_route(buf_, x.b, plen(), 0, 1),
              1);
    uint8_t *item = rib_batch_open_route_item(buf_);
    ASSERT_NE(item, nullptr);
    item[32] |= 0x04;  // explicit delete, wire bit 2 of the flag byte
    v6_ ? coprin6_batch_buffer_send(p, buf_, out_) : coprin4_batch_buffer_send(p, buf_, out_);
    ASSERT_TRUE(c.read_until([&] {
        return !c.log.empty() && c.log.back().index == 9;
    }));
    std::lock_guard<std::mutex> g(c.mu);
    EXPECT_EQ(c.log.back().paths, 0);  // a withdrawal
    EXPECT_EQ(c.log.back().source, ospf);
    EXPECT_EQ(c.table.size(), 1u);
    EXPECT_EQ(c.table.count(9), 0u);
}

// A table stays unconverged for its whole start-up period, however much its
// producers send; the period comes from the environment.
class RibStartupPeriod : public RibRedist {
protected:
    const char *period() const override { return "3600"; }
};

TEST_P(RibStartupPeriod, TableStaysUnconvergedUntilThePeriodEnds)
{
    EXPECT_NE(tessa_test::read_file(root_->host("/server.out")).find("RIB table start-up period: 3600 s"),
              std::string::npos);
    coprin_conn_p p = producer();
    uint16_t st = reg(p, 3, 1, 0);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_EQ(send(p, st, 1, 2, 0), BATCH_ALL_ACTIVE);
    consumer &c = add_consumer();
    EXPECT_EQ(redist(c), 0xFFFEu);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 2 && c.buffers > 0; }));
    EXPECT_FALSE(converged_for_a_new_consumer());
    std::lock_guard<std::mutex> g(c.mu);
    EXPECT_EQ(c.converged, 0);
    EXPECT_EQ(c.redist_converged, 0);  // a whole-table reader waits for the start-up too
}

// A table made once the role is known starts its own start-up at once.
TEST_P(RibStartupPeriod, TableMadeLaterHasItsOwnStartup)
{
    EXPECT_FALSE(converged_for_a_new_consumer(GetParam().table + 0x10));
}

// The start-up ends while a producer is still out of sync, so the table
// does not converge and nothing changes: a whole-table reader that read
// everything during the start-up is woken for its redistribution-converged
// record all the same.
class RibStartupEnd : public RibRedist {
protected:
    const char *period() const override { return "2"; }
};

TEST_P(RibStartupEnd, WholeTableReaderGetsItsRecordWhenTheStartupEnds)
{
    consumer &c = add_consumer();
    EXPECT_EQ(redist(c), 0xFFFEu);
    coprin_conn_p p = producer();
    uint16_t st = reg(p, 3, 1, 0);  // out of sync until it says otherwise
    ASSERT_NE(st, 0xFFFF);
    ASSERT_EQ(send(p, st, 1, 2, 0), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 2 && c.redist_converged == 1; }));
}

// The upgrade batch (32885) registers the whole table in the route mode
// like the normal one; its SRv6 items stay refused, and an item after a
// refusal still counts: the last item's status is the answer.
TEST_P(RibRedist, UpgradeBatchRegistersTheTable)
{
    coprin_conn_p p = producer();
    uint16_t ospf = reg(p, 7, 110, 0);
    ASSERT_EQ(send(p, ospf, 1, 2, 0), BATCH_ALL_ACTIVE);
    consumer &c = add_consumer();
    const uint32_t table = GetParam().table;
    uint32_t n = 0;
    auto init2 = v6_ ? coprin6_redist_batch_init2 : coprin4_redist_batch_init2;
    auto item = v6_ ? coprin6_redist_batch_register : coprin4_redist_batch_register;
    auto finish = v6_ ? coprin6_redist_batch_finish : coprin4_redist_batch_finish;
    ASSERT_EQ(init2(c.conn, COPRIN_UPDATE_MODE_ROUTE2, 0x2), 0u);
    ASSERT_EQ(item(c.conn, 1, table, COPRIN_UPDATE_MODE_ROUTE2, 0, 0, &n), 0u);
    EXPECT_EQ(finish(c.conn, &n), 0u);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 2; }));
    // An upgrade batch answers its last item: the FINISH after the SRv6
    // item decides the answer.
    consumer &d = add_consumer();
    ASSERT_EQ(init2(d.conn, 20, 0x2), 0u);
    ASSERT_EQ(item(d.conn, 1, table, 20, 0, 0, &n), 0u);
    EXPECT_EQ(finish(d.conn, &n), 0u);
    (v6_ ? coprin6_redist_batch_free : coprin4_redist_batch_free)(d.conn);
    (v6_ ? coprin6_redist_batch_free : coprin4_redist_batch_free)(c.conn);
    // By hand: a batch ending in an SRv6 item answers it (taken by the
    // IPv6 server's SID manager, refused by the IPv4 server); one begun in
    // the opaque mode (18) is malformed for an upgrade batch.
    struct {
        const char *what;
        uint16_t mode;
        uint32_t last_kind;
        zumet want;
    } cases[] = {{"SRv6 item last", 20, 6, v6_ ? 0u : RIB_ERR_UNKNOWN_CMD},
                 {"opaque mode", 18, 3, RIB_ERR_INVALID_ARG},
                 {"route mode, finish last", 10, 3, 0}};
    for (const auto &k : cases) {
        std::vector<uint8_t> m(28 + 24, 0);
        uint32_t type = 32885;
        memcpy(m.data(), &type, 4);
        m[20] = (uint8_t)(k.mode >> 8);
        m[21] = (uint8_t)k.mode;
        m[27] = 24;
        m[28 + 12 + 3] = (uint8_t)k.last_kind;  // item 0 is INIT (kind 0, table 0)
        m[28 + 12 + 4] = (uint8_t)(table >> 24);
        m[28 + 12 + 5] = (uint8_t)(table >> 16);
        zumet st = 1;
        ASSERT_EQ(msg_send(coprin_conn_p_get_msg_conn(d.conn), m.data(), m.size(), &st, 4), 4) << k.what;
        EXPECT_EQ(st, k.want) << k.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, RibStartupEnd,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

// With the short period of the other tests the table converges once it ends.
TEST_P(RibRedist, TableConvergesWhenTheStartupPeriodEnds)
{
    EXPECT_NE(tessa_test::read_file(root_->host("/server.out")).find("RIB table start-up period: 1 s"),
              std::string::npos);
    EXPECT_TRUE(converged_for_a_new_consumer());
}

INSTANTIATE_TEST_SUITE_P(Families, RibStartupPeriod,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

INSTANTIATE_TEST_SUITE_P(Families, RibRedist,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace

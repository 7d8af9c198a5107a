// The standby at scale: a producer sends 60k routes over 16 next hops,
// labelled routes whose paths take FIB encapsulation ids (GRIDs) and, on
// the IPv6 server, IIDs. The standby holds every route and the active's
// NHIDs; when the active node's process group is killed it takes over
// with all of them, the IIDs the active gave and the encapsulation ids of
// the labelled paths included, and while the producer sends everything
// again no sample of the table holds fewer routes.
#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "addr_text.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_route.h"
#include "coprin_srv6.h"
#include "rib_batch_records.h"
#include "rib_mirror_fixture.h"
#include "tarnel/rib_lib_api.h"

namespace {
using namespace rib_mirror;

constexpr uint32_t k_labelled = 16, k_label = 16000;

// A GRID consumer: the encapsulation id each label's path key was given.
// A server has one GRID receiver, so this one takes the place of a bound
// standby: it is only used on a server that has none.
struct grid_reader {
    bound conn;
    std::mutex mu;
    std::map<uint32_t, fib_encap_id_t> ids;
    // The labels whose path key the server let go of, after their last add.
    std::set<uint32_t> gone;

    explicit grid_reader(int (*bind_fn)(uint32_t, coprin_conn_p *), uint32_t afi)
    {
        uint32_t count = 0;
        EXPECT_GE(bind_fn(afi, &conn.c), 0);
        EXPECT_EQ(coprin_redist_batch_init2(conn.c, 10, 0x1), 0u);
        EXPECT_EQ(coprin_redist_batch_finish(conn.c, &count), 0u);
    }
    static void on_grid(void *record, void *user, uint32_t item_type)
    {
        if (item_type != RIB_ITEM_GRID_LIST)
            return;
        auto *l = static_cast<grid_sync_list *>(record);
        auto *r = static_cast<grid_reader *>(user);
        std::lock_guard<std::mutex> g(r->mu);
        for (uint32_t i = 0; i < l->num_keys; i++) {
            if (l->encap_id_key_list[i].u.label.key_num_labels != 1)
                continue;
            const uint32_t label = l->encap_id_key_list[i].u.label.key_labels[0];
            if (l->with_ids) {
                r->ids[label] = l->encap_id_list[i];
                r->gone.erase(label);
            } else {
                r->gone.insert(label);
            }
        }
    }
    // Fetches until n labels have ids (gone: until n were let go of).
    bool read_until(size_t n, bool deleted = false)
    {
        return tessa_test::wait_for([&] {
            EXPECT_EQ(coprin_fetch_update(conn.c, this, COPRIN_FETCH_GRID, (void *)on_grid, COPRIN_FETCH_END), 0u);
            std::lock_guard<std::mutex> g(mu);
            return (deleted ? gone.size() : ids.size()) >= n;
        });
    }
};

class RibMirrorScale : public MirrorNodes {
protected:
    // 60k: the most that keeps a family's run near a minute in the
    // sanitizer build on a shared machine; TESSA_MIRROR_SCALE_ROUTES asks
    // for another count (at least 1,000) when there is time.
    RibMirrorScale()
    {
        routes_ = 60000;
        if (const char *n = getenv("TESSA_MIRROR_SCALE_ROUTES"); n && atoi(n) >= 1000)
            routes_ = (uint32_t)atoi(n);
    }
    void SetUp() override
    {
        // A labelled path's encapsulation id follows its labels.
        std::filesystem::create_directories(root_.host("/etc"));
        std::ofstream(root_.host("/etc/platform.conf")) << "fib_encap_id_v2=0\n";
        MirrorNodes::SetUp();
    }
    // Node A's supervisor leads a process group of its own, so the node
    // dies at once, server and all, as a node does.
    Proc sup_leader(const std::string &node)
    {
        return Proc({"/usr/bin/setsid", tessa_test::bin_path("sysmgr"), "-r", "-w", "/var/run/dravo/dravod.sock",
                     tessa_test::bin_path(GetParam().prog)},
                    {{"TESSA_NODE_NAME", node}, {"RIB_STARTUP_PERIOD_SECS", "1"}},
                    root_.host("/sup-" + node.substr(2, 3) + ".out"));
    }
    // Labelled route routes_ + i over next hop 16 + i (next hops of their
    // own), label k_label + i; sent
    // twice, as a path takes its id when it is updated in place.
    void add_labelled(coprin_conn_p c, uint16_t proto)
    {
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        for (int round = 0; round < 2; round++) {
            coprin_batch_buffer_init(c, b, GetParam().table, proto);
            for (uint32_t i = 0; i < k_labelled; i++) {
                rib_scenario::addr p = prefix_of(GetParam().afi, routes_ + i), h = nexthop(GetParam().afi, k_next_hops + i);
                uint32_t label = k_label + i;
                EXPECT_EQ(coprin_batch_buffer_add_route(c, b, p.b, plen(), 0, 0), 1);
                EXPECT_EQ(coprin_batch_buffer_add_path_init(c, b, 7, h.b, 0, 0, GetParam().afi, nullptr), 1);
                EXPECT_EQ(coprin_batch_buffer_path_set_remote_label_stack(c, b, 1, &label), 1);
                EXPECT_EQ(coprin_batch_buffer_add_path_done(c, b), 1);
            }
            EXPECT_GE(coprin_batch_buffer_send(c, b, o), 0);
        }
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
    }
    // The labelled routes withdrawn, path by path.
    void delete_labelled(coprin_conn_p c, uint16_t proto)
    {
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        coprin_batch_buffer_init(c, b, GetParam().table, proto);
        for (uint32_t i = 0; i < k_labelled; i++) {
            rib_scenario::addr p = prefix_of(GetParam().afi, routes_ + i), h = nexthop(GetParam().afi, k_next_hops + i);
            EXPECT_EQ(coprin_batch_buffer_add_route(c, b, p.b, plen(), 0, 0), 1);
            EXPECT_EQ(coprin_batch_buffer_delete_path(c, b, h.b, 7, 0), 1);
        }
        EXPECT_GE(coprin_batch_buffer_send(c, b, o), 0);
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
    }
    // The encapsulation id each labelled route's path shows (by its label)
    // on the active, or under another show root; a route not shown yet is
    // left out.
    std::map<uint32_t, fib_encap_id_t> feids(const char *root = nullptr)
    {
        std::map<uint32_t, fib_encap_id_t> out;
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, root ? root : active_root(), DRAVO_BIND_OPTION_OPER) != 0)
            return out;
        const bag_desc_t *d = v4() ? &coprin4_edm_route_bag : &coprin6_edm_route_bag;
        for (uint32_t i = 0; i < k_labelled; i++) {
            ip_addr_text_t a{};
            a.family = v4() ? 2 : 10;
            a.length = v4() ? 4 : 16;
            memcpy(a.addr, prefix_of(GetParam().afi, routes_ + i).b, a.length);
            char hex[40], path[160];
            if (ip_addr2hex_string(&a, hex, sizeof hex) != 0)
                continue;
            snprintf(path, sizeof path, "vrf/default/afi/%s/safi/Unicast/table/default/route/%s/%x",
                     v4() ? "IPv4" : "IPv6", hex, plen());
            int32_t type = 0;
            void *buf = nullptr;
            uint32_t len = 0;
            coprin6_edm_route_t r{};
            if (dravo_item_get(show, path, &type, &buf, &len, 0) == 0 && bag_decode(buf, len, &r, d) == 0 &&
                r.RoutePath)
                out[k_label + i] = r.RoutePath->mpls_feid;
            bag_free_indirections(&r, d);
            free(buf);
        }
        dravo_unbind(show);
        return out;
    }
    // Every labelled path holds a valid id (-1 to -3 are sentinels).
    static bool all_valid(const std::map<uint32_t, fib_encap_id_t> &m)
    {
        return m.size() == k_labelled &&
               std::all_of(m.begin(), m.end(), [](const auto &e) { return e.second < (fib_encap_id_t)-3; });
    }
    // The table's prefix count as a server's show data gives it (the
    // active's, or under another root); -1 while none answers.
    int64_t prefix_count(const char *root = nullptr)
    {
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, root ? root : active_root(), DRAVO_BIND_OPTION_OPER) != 0)
            return -1;
        int64_t n = -1;
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        const std::string path = std::string("vrf/default/afi/") + (v4() ? "IPv4" : "IPv6") +
                                 "/safi/Unicast/table/default/info";
        if (dravo_item_get(show, path.c_str(), &type, &buf, &len, 0) == 0) {
            const bag_desc_t *d = v4() ? &coprin4_edm_table_bag : &coprin6_edm_table_bag;
            coprin6_edm_table_t t{};
            if (bag_decode(buf, len, &t, d) == 0)
                n = t.current_prefix_count;
            bag_free_indirections(&t, d);
        }
        free(buf);
        dravo_unbind(show);
        return n;
    }
};

TEST_P(RibMirrorScale, StandbyHoldsEveryRouteAndTakesOverWithoutLosingOne)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup_leader(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for(
        [&] { return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b)); }))
        << out();
    const pid_t pid_b = server_pid(node_b);

    bound prod;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    const uint16_t proto = reg(prod.c);
    ASSERT_NE(proto, 0xFFFF);
    std::vector<uint32_t> given;
    if (!v4()) {
        given = ask_iids(prod.c);
        ASSERT_EQ(given.size(), k_iids);
        EXPECT_EQ(std::count(given.begin(), given.end(), 0u), 0);
    }
    add_routes(prod.c, proto, routes_, 0, false);
    if (HasFatalFailure())
        return;
    bound on_a, on_b;
    ASSERT_GE(coprin_bind_active(GetParam().afi, &on_a.c), 0);
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_b.c), 0) << out();
    ASSERT_TRUE(mirrored(on_b.c)) << out();
    // The standby mirrors, so it is the active's GRID receiver (it
    // registers as one before its tables): the ids the labelled paths take
    // now reach it. The active shows them (a GRID consumer of the test
    // would take the standby's place).
    add_labelled(prod.c, proto);
    std::map<uint32_t, fib_encap_id_t> grids;
    ASSERT_TRUE(tessa_test::wait_for([&] { return all_valid(grids = feids()); })) << grids.size() << " ids";
    // Every route, the labelled ones too, on each node; a sample of 1,000
    // looked up on each node's own channel.
    const int64_t held = prefix_count();
    ASSERT_EQ(held, (int64_t)(routes_ + k_labelled));
    EXPECT_TRUE(tessa_test::wait_for([&] { return prefix_count(stdby_root()) == held; })) << prefix_count(stdby_root());
    const std::vector<std::string> before = sample(on_a.c);
    EXPECT_EQ(sample(on_b.c), before);
    // The NHIDs the active gave, on the standby too; the IIDs the active
    // shows, for after the takeover.
    const std::map<int, uint32_t> ids = nhids();
    ASSERT_EQ(ids.size(), k_next_hops + k_labelled);
    EXPECT_TRUE(tessa_test::wait_for([&] { return nhids(stdby_root()) == ids; })) << out();
    std::map<std::string, std::string> iids_a, named_a;
    if (!v4()) {
        iids_a = iids();
        named_a = iids(k_iid_act, false);
        ASSERT_EQ(iids_a.size(), k_iids);
        EXPECT_TRUE(tessa_test::wait_for([&] { return iids(k_iid_stby) == iids_a; }))
            << text(iids(k_iid_stby)) << "not\n" << text(iids_a);
    }
    // The standby holds the ids the active sent it.
    EXPECT_TRUE(tessa_test::wait_for([&] { return feids(stdby_root()) == grids; })) << out();
    coprin_unbind(&on_a.c);
    coprin_unbind(&on_b.c);

    // Node A dies: its supervisor's process group, server included.
    ASSERT_EQ(kill(-a.pid(), SIGKILL), 0);
    a.wait();
    ASSERT_TRUE(tessa_test::wait_for([&] { return role_of(node_b) == "active\n"; })) << out();
    ASSERT_TRUE(tessa_test::wait_for([&] { return served_by(prog(), pid_b) && served_by(prog() + "_active", pid_b); }))
        << out();
    coprin_unbind(&prod.c);
    bound on_new;
    ASSERT_GE(coprin_bind_active(GetParam().afi, &on_new.c), 0);
    EXPECT_TRUE(tessa_test::wait_for([&] { return prefix_count() == held; })) << prefix_count();
    EXPECT_EQ(sample(on_new.c), before);
    EXPECT_TRUE(tessa_test::wait_for([&] { return nhids() == ids; })) << out();
    if (!v4()) {
        EXPECT_TRUE(tessa_test::wait_for([&] { return iids(k_iid_act, false) == named_a; }))
            << text(iids()) << "not\n" << text(named_a);
    }
    // The mirrored labelled paths hold the ids they kept before any is
    // sent again.
    EXPECT_TRUE(tessa_test::wait_for([&] { return feids() == grids; })) << out();

    // The producer binds again, registers again and re-sends everything;
    // a sampler reads the table's count all the while, and a consumer of
    // the table sees no route deleted. A last route marks the end.
    table_consumer cons(GetParam().afi, prefix_of(GetParam().afi, routes_ + 100), plen());
    uint16_t cpid = 0;
    ASSERT_EQ(coprin_protocol_redist2(cons.conn, "", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                      COPRIN_UPDATE_MODE_ROUTE2, &cpid),
              0u);
    grid_reader grid_b(coprin_bind_active, GetParam().afi);
    // Each sample: the table's count, and 100 routes spread over the
    // table looked up on a channel of its own.
    std::atomic<bool> done{false};
    std::atomic<int64_t> low{INT64_MAX};
    std::atomic<uint32_t> samples{0}, low_found{UINT32_MAX};
    std::thread sampler([&] {
        bound look;
        if (coprin_bind_active(GetParam().afi, &look.c) < 0)
            return;
        while (!done) {
            int64_t n = prefix_count();
            uint32_t found = 0;
            for (uint32_t i = 0; i < routes_; i += routes_ / 100) {
                coprin_route2 *r;
                found += lookup(look.c, i, &r) == 1;
                free(r);
            }
            if (n >= 0) {
                samples++;
                low = std::min(low.load(), n);
                low_found = std::min(low_found.load(), found);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    bound again;
    ASSERT_GE(coprin_bind(GetParam().afi, &again.c), 0);
    const uint16_t proto_again = reg(again.c);
    EXPECT_NE(proto_again, 0xFFFF);
    if (proto_again != 0xFFFF) {
        add_labelled(again.c, proto_again);
        if (!v4()) {
            EXPECT_EQ(ask_iids(again.c), given);
            EXPECT_EQ(iids(), iids_a) << text(iids()) << "not\n" << text(iids_a);
        }
        add_routes(again.c, proto_again, routes_, 0, false);
        rib_batch_buffer *mb = coprin_batch_buffer_allocate(again.c);
        rib_batch_args_out *mo = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        coprin_batch_buffer_init(again.c, mb, GetParam().table, proto_again);
        rib_scenario::addr mp = prefix_of(GetParam().afi, routes_ + 100), mh = nexthop(GetParam().afi, 0);
        EXPECT_EQ(coprin_batch_buffer_add_route(again.c, mb, mp.b, plen(), 0, 0), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path(again.c, mb, k_ifh, 0, mh.b, coprin_client_get_afi(again.c), nullptr, 0, 0, 0), 1);
        EXPECT_GE(coprin_batch_buffer_send(again.c, mb, mo), 0);
        v4() ? coprin4_batch_args_out_free(mo) : coprin6_batch_args_out_free(mo);
        coprin_batch_buffer_free(again.c, mb);
    }
    EXPECT_TRUE(cons.read_until([&] { return cons.marker_seen; })) << out();
    done = true;
    sampler.join();
    EXPECT_GT(samples.load(), 0u);
    EXPECT_GE(low.load(), held) << samples.load() << " samples";
    EXPECT_EQ(low_found.load(), 100u) << samples.load() << " samples";
    {
        std::lock_guard<std::mutex> g(cons.mu);
        EXPECT_EQ(cons.deletes, 0u);
    }
    // The re-sent labelled paths keep the encapsulation ids the old
    // active gave them, in the show data and the GRID stream.
    EXPECT_TRUE(tessa_test::wait_for([&] { return feids() == grids; })) << out();
    EXPECT_TRUE(grid_b.read_until(k_labelled)) << out();
    {
        std::lock_guard<std::mutex> g(grid_b.mu);
        EXPECT_EQ(grid_b.ids, grids) << out();
    }
    EXPECT_EQ(prefix_count(), held + 1);
    EXPECT_EQ(sample(on_new.c), before);
    EXPECT_EQ(nhids(), ids);

    // The producer withdraws the labelled routes: every reference to their
    // ids goes, the old active's included, so the GRID stream lets each key
    // go and no route shows one.
    if (proto_again != 0xFFFF) {
        delete_labelled(again.c, proto_again);
        EXPECT_TRUE(tessa_test::wait_for([&] { return feids().empty(); })) << out();
        EXPECT_TRUE(grid_b.read_until(k_labelled, true)) << out();
        std::lock_guard<std::mutex> g(grid_b.mu);
        EXPECT_EQ(grid_b.gone.size(), k_labelled) << grid_b.gone.size() << " of " << k_labelled << " let go\n"
                                                  << out();
    }
    b.stop();
}

// A few routes: what the standby must get when it starts late.
class RibMirrorLate : public RibMirrorScale {
protected:
    RibMirrorLate() { routes_ = 16; }
};

// A standby that starts after the labelled paths took their encapsulation
// ids gets them in its table walk: the active looks each marked path's id
// up as it sends the route, which queues it to its new GRID receiver.
TEST_P(RibMirrorLate, StandbyStartedAfterTheIdsWereTakenGetsThem)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    bound prod;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    const uint16_t proto = reg(prod.c);
    ASSERT_NE(proto, 0xFFFF);
    add_routes(prod.c, proto, routes_, 0, false);
    add_labelled(prod.c, proto);
    std::map<uint32_t, fib_encap_id_t> grids;
    ASSERT_TRUE(tessa_test::wait_for([&] { return all_valid(grids = feids()); })) << grids.size() << " ids";

    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for(
        [&] { return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b)); }))
        << out();
    bound on_b;
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_b.c), 0) << out();
    ASSERT_TRUE(mirrored(on_b.c)) << out();
    std::map<uint32_t, fib_encap_id_t> held;
    EXPECT_TRUE(tessa_test::wait_for([&] { return (held = feids(stdby_root())) == grids; }))
        << held.size() << " of " << grids.size() << " ids\n" << out();
    coprin_unbind(&on_b.c);
    b.stop();
}

INSTANTIATE_TEST_SUITE_P(Families, RibMirrorLate,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });

INSTANTIATE_TEST_SUITE_P(Families, RibMirrorScale,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });

}  // namespace

// A pair of RIB servers under one root while a producer streams batches
// of routes, each batch with a feedback cookie: the active is killed in
// mid-stream, again and again; after each takeover the producer re-binds
// and replays, and every route of every acknowledged batch is on the new
// active, counted one by one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "coprin_batch_generic.h"
#include "coprin_nh_update.h"
#include "coprin_fetch.h"
#include "rib_mirror_fixture.h"

namespace {
using namespace rib_mirror;

constexpr uint32_t k_batch = 100;
// Batches the producer keeps in flight past the last one acknowledged, as a
// producer pacing itself on its feedback does: without a bound each round
// streamed for as long as the first cookie took, and the replays and
// rejoins of the later rounds grew with it.
constexpr uint32_t k_window = 30;

class RibMirrorStream : public MirrorNodes {
protected:
    // Batch k: routes k*100 .. k*100+99, with cookie k+1 after them.
    int send_batch(coprin_conn_p c, uint16_t proto, uint32_t k, bool cookie)
    {
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        coprin_batch_buffer_init(c, b, GetParam().table, proto);
        int rc = 0;
        for (uint32_t i = k * k_batch; i < (k + 1) * k_batch && rc == 0; i++) {
            rib_scenario::addr p = prefix_of(GetParam().afi, i), h = nexthop(GetParam().afi, i % k_next_hops);
            if (coprin_batch_buffer_add_route(c, b, p.b, plen(), 0, 0) != 1 ||
                coprin_batch_buffer_add_path(c, b, k_ifh, 0, h.b, coprin_client_get_afi(c), nullptr, 0, 0, 0) != 1)
                rc = -100;
        }
        if (rc == 0 && cookie && coprin_batch_buffer_feedback_cookie(c, b, k + 1) != 1)
            rc = -101;
        if (rc == 0)
            rc = coprin_batch_buffer_send(c, b, o);
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
        return rc;
    }
    // The cookies the server answered so far, added to acked.
    void fetch_cookies(coprin_conn_p c, std::set<uint32_t> *acked)
    {
        coprin_fetch_update(c, acked, COPRIN_FETCH_FIB_FEEDBACK,
                            (void *)+[](uint32_t, uint16_t, uint32_t cookie, void *u) {
                                static_cast<std::set<uint32_t> *>(u)->insert(cookie);
                            },
                            COPRIN_FETCH_END);
    }
    // How many of the routes of the batches whose cookies are in acked the
    // server of c holds.
    uint32_t acked_held(coprin_conn_p c, const std::set<uint32_t> &acked)
    {
        if (acked.empty())
            return 0;
        const std::vector<bool> held = routes_listed(c, *acked.rbegin() * k_batch);
        uint32_t n = 0;
        for (uint32_t cookie : acked)
            for (uint32_t i = (cookie - 1) * k_batch; i < cookie * k_batch; i++)
                n += held[i];
        return n;
    }
};

TEST_P(RibMirrorStream, EveryAcknowledgedRouteOutlivesFiveKillsOfTheActive)
{
    const std::string nodes[2] = {"0/RP0/CPU0", "0/RP1/CPU0"};
    Proc sups[2];
    sups[0] = sup(nodes[0]);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(nodes[0]) > 0 && served_by(prog(), server_pid(nodes[0])); }))
        << out();
    sups[1] = sup(nodes[1]);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(nodes[1]) > 0 && served_by(prog() + "_standby", server_pid(nodes[1]));
    })) << out();

    bound prod;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    uint16_t proto = reg(prod.c);
    ASSERT_NE(proto, 0xFFFF);
    uint32_t sent = 0;  // batches sent, 0..sent-1
    int act = 0;
    for (int round = 0; round < 5; round++) {
        const std::string &an = nodes[act], &sn = nodes[1 - act];
        const pid_t apid = server_pid(an), spid = server_pid(sn);
        // The producer streams; its cookies come back as forwarding (here:
        // no consumer) passes them.
        std::set<uint32_t> acked;
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> streamed{sent};
        std::atomic<uint32_t> acked_hi{sent};  // cookie k+1 names batch k
        std::thread stream([&] {
            for (uint32_t k = sent; !stop.load(); k++) {
                while (k >= acked_hi.load() + k_window && !stop.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (stop.load() || send_batch(prod.c, proto, k, true) < 0)
                    return;
                streamed.store(k + 1);
            }
        });
        // Killed once some batches are acknowledged and more are on the way.
        const uint32_t want = round == 0 ? 5 : 1;
        bool some = tessa_test::wait_for([&] {
            fetch_cookies(prod.c, &acked);
            if (!acked.empty())
                acked_hi.store(std::max(acked_hi.load(), *acked.rbegin()));
            uint32_t fresh = 0;
            for (uint32_t c : acked)
                fresh += c > sent;
            return fresh >= want && streamed.load() > *acked.rbegin();
        });
        sups[act].stop(SIGKILL);
        kill(apid, SIGKILL);
        stop.store(true);
        stream.join();
        ASSERT_TRUE(some) << out();
        sent = streamed.load();
        ASSERT_TRUE(tessa_test::wait_for([&] { return role_of(sn) == "active\n"; })) << out();
        ASSERT_TRUE(tessa_test::wait_for([&] { return served_by(prog(), spid); })) << out();
        // Every route of a batch acknowledged before the kill is on the new
        // active once the producer re-bound and replayed.
        bound look;
        // A server just made active takes binds once its go-active is done.
        ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_active(GetParam().afi, &look.c) >= 0; })) << out();
        const uint32_t want_routes = (uint32_t)acked.size() * k_batch;
        // What the standby had fetched is all there; the block the active
        // had not sent yet comes back with the replay.
        const uint32_t before = acked_held(look.c, acked);
        RecordProperty("round" + std::to_string(round) + "_held_before_replay",
                       std::to_string(before) + " of " + std::to_string(want_routes));
        EXPECT_EQ(tessa_test::read_file(root_.host("/var/log/debug")).find("dropping update"), std::string::npos)
            << out();
        ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_rebind(prod.c) >= 0; })) << out();
        proto = reg(prod.c);
        ASSERT_NE(proto, 0xFFFF);
        for (uint32_t k = 0; k < sent; k++)
            ASSERT_GE(send_batch(prod.c, proto, k, false), 0) << "batch " << k;
        EXPECT_EQ(acked_held(look.c, acked), want_routes) << out();
        // The old active comes back as standby.
        sups[act] = sup(an);
        ASSERT_TRUE(tessa_test::wait_for([&] {
            pid_t p = server_pid(an);
            return p > 0 && p != apid && served_by(prog() + "_standby", p);
        })) << out();
        bound on_sb;
        ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_standby(GetParam().afi, &on_sb.c) >= 0; })) << out();
        // In sync, it holds every route of the round's acknowledged
        // batches too: the next kill starts from there.
        ASSERT_TRUE(tessa_test::wait_for([&] { return sync_state(stdby_root()) == "in sync"; }, std::chrono::seconds(120)))
            << sync_state(stdby_root()) << "\n" << out();
        // Counted as soon as it says so: "in sync" means it holds them.
        ASSERT_EQ(acked_held(on_sb.c, acked), want_routes) << out();
        act = 1 - act;
    }
    sups[0].stop();
    sups[1].stop();
}

// Producers on a line card stream and go with the active they bound to,
// never re-registering: each new active holds their routes for the client
// that mirrored them. The old active rejoins as standby, and when it says
// "in sync" it holds every route the active holds, whatever protocols of
// producers long gone it has to learn first; a takeover right then loses
// nothing.
TEST_P(RibMirrorStream, RejoinedStandbyInSyncHoldsEveryRouteOfProducersGone)
{
    {
        // The servers' collection passes are waited on below.
        dravo_conn_t dbg = nullptr;
        int32_t one = 1;
        ASSERT_EQ(dravo_bind(&dbg, v4() ? "/debug/ipv4/rib/" : "/debug/ipv6/rib/", DRAVO_BIND_OPTION_DEFAULT), 0u);
        ASSERT_EQ(dravo_item_set(dbg, "gc", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
        dravo_unbind(dbg);
    }
    const std::string nodes[2] = {"0/RP0/CPU0", "0/RP1/CPU0"};
    Proc sups[2];
    sups[0] = sup(nodes[0]);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(nodes[0]) > 0 && served_by(prog(), server_pid(nodes[0])); }))
        << out();
    sups[1] = sup(nodes[1]);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(nodes[1]) > 0 && served_by(prog() + "_standby", server_pid(nodes[1]));
    })) << out();
    constexpr uint32_t k_round_batches = 1000;  // each round's producer owns its own range
    constexpr int k_rounds = 2;
    const uint32_t all = k_rounds * k_round_batches * k_batch;
    int act = 0;
    // The standby restarted on node n has joined, said "in sync", and holds
    // then what the active holds.
    auto rejoin_in_sync = [&](int n, pid_t old) {
        sups[n] = sup(nodes[n]);
        ASSERT_TRUE(tessa_test::wait_for([&] {
            pid_t p = server_pid(nodes[n]);
            return p > 0 && p != old && served_by(prog() + "_standby", p);
        })) << out();
        bound on_sb, on_act;
        ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_standby(GetParam().afi, &on_sb.c) >= 0; })) << out();
        ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_active(GetParam().afi, &on_act.c) >= 0; })) << out();
        ASSERT_TRUE(tessa_test::wait_for([&] { return sync_state(stdby_root()) == "in sync"; }, std::chrono::seconds(120)))
            << sync_state(stdby_root()) << ": " << sync_reason() << "\n" << out();
        EXPECT_EQ(sync_reason(), "");
        const std::vector<bool> on_active = routes_listed(on_act.c, all), on_standby = routes_listed(on_sb.c, all);
        const auto held = [](const std::vector<bool> &v) { return std::count(v.begin(), v.end(), true); };
        ASSERT_GT(held(on_active), 0) << out();
        ASSERT_EQ(held(on_standby), held(on_active)) << out();
        ASSERT_TRUE(on_standby == on_active) << out();
    };
    for (int round = 0; round < k_rounds; round++) {
        const pid_t apid = server_pid(nodes[act]), spid = server_pid(nodes[1 - act]);
        {
            // A producer of its own protocol instance on the line card.
            bound prod;
            setenv("TESSA_NODE_NAME", "0/0/CPU0", 1);
            const int b = coprin_bind(GetParam().afi, &prod.c);
            unsetenv("TESSA_NODE_NAME");
            ASSERT_GE(b, 0);
            const uint16_t proto = reg(prod.c, 3, 0, 0, ("r" + std::to_string(round)).c_str());
            ASSERT_NE(proto, 0xFFFF);
            const uint32_t first = round * k_round_batches;
            std::set<uint32_t> acked;
            std::atomic<bool> stop{false};
            std::atomic<uint32_t> streamed{first}, acked_hi{first};
            std::thread stream([&] {
                for (uint32_t k = first; k < first + k_round_batches && !stop.load(); k++) {
                    while (k >= acked_hi.load() + k_window && !stop.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (stop.load() || send_batch(prod.c, proto, k, true) < 0)
                        return;
                    streamed.store(k + 1);
                }
            });
            // Killed in mid-stream, some batches acknowledged.
            bool some = tessa_test::wait_for([&] {
                fetch_cookies(prod.c, &acked);
                if (!acked.empty())
                    acked_hi.store(std::max(acked_hi.load(), *acked.rbegin()));
                return acked.size() >= 5 && streamed.load() > *acked.rbegin();
            });
            sups[act].stop(SIGKILL);
            kill(apid, SIGKILL);
            stop.store(true);
            stream.join();
            ASSERT_TRUE(some) << out();
        }
        ASSERT_TRUE(tessa_test::wait_for([&] { return served_by(prog(), spid); })) << out();
        // The old active comes back once the new one has collected its
        // table: a protocol whose withdrawal it queued is off its lists then.
        // A protocol registered and left makes it collect.
        {
            const std::string gc_line = "[" + std::to_string(spid) + "]: ";
            auto collections = [&] {
                std::istringstream log(tessa_test::read_file(root_.host("/var/log/debug")));
                uint32_t n = 0;
                for (std::string line; std::getline(log, line);)
                    n += line.find(gc_line) != std::string::npos &&
                         line.find("Db garbage collection started") != std::string::npos;
                return n;
            };
            const uint32_t before = collections();
            bound poke;
            ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_active(GetParam().afi, &poke.c) >= 0; }));
            ASSERT_NE(reg(poke.c, 3, 0, 0, "poke", 0), 0xFFFF);
            coprin_unbind(&poke.c);
            ASSERT_TRUE(tessa_test::wait_for([&] { return collections() > before; }, std::chrono::seconds(60))) << out();
        }
        rejoin_in_sync(act, apid);
        if (HasFatalFailure())
            return;
        // At once a second takeover: the standby just in sync takes over
        // with every route, and rejoins the other way round.
        act = 1 - act;
        const pid_t a2 = server_pid(nodes[act]), s2 = server_pid(nodes[1 - act]);
        uint32_t before = 0;
        {
            bound on_act;
            ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_active(GetParam().afi, &on_act.c) >= 0; }));
            const std::vector<bool> was = routes_listed(on_act.c, all);
            before = (uint32_t)std::count(was.begin(), was.end(), true);
        }
        sups[act].stop(SIGKILL);
        kill(a2, SIGKILL);
        ASSERT_TRUE(tessa_test::wait_for([&] { return served_by(prog(), s2); })) << out();
        {
            bound on_new;
            ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_active(GetParam().afi, &on_new.c) >= 0; }));
            const std::vector<bool> now = routes_listed(on_new.c, all);
            EXPECT_EQ((uint32_t)std::count(now.begin(), now.end(), true), before) << out();
        }
        rejoin_in_sync(act, a2);
        if (HasFatalFailure())
            return;
        act = 1 - act;
    }
    sups[0].stop();
    sups[1].stop();
}

// The old active restarted beside the new one, before any producer came
// back: it mirrors every route the new active kept for the producer, its
// protocol first, without a "No matching proto" line, and says when it is
// in sync.
TEST_P(RibMirrorStream, OldActiveRejoinsAndMirrorsWithoutTheProducer)
{
    // Nor does the standby wait for an interface manager that is not there.
    std::filesystem::remove(root_.host("/etc/imc/interfaces"));
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    const pid_t pid_a = server_pid(node_a);
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    const pid_t pid_b = server_pid(node_b);
    routes_ = 2000;
    {
        bound prod;
        ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
        const uint16_t proto = reg(prod.c);
        ASSERT_NE(proto, 0xFFFF);
        add_routes(prod.c, proto, routes_, 0, false);
        bound on_b;
        ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_standby(GetParam().afi, &on_b.c) >= 0; }));
        ASSERT_TRUE(tessa_test::wait_for([&] { return routes_held(on_b.c) == routes_; })) << out();
        a.stop(SIGKILL);
        kill(pid_a, SIGKILL);
    }
    ASSERT_TRUE(tessa_test::wait_for([&] { return served_by(prog(), pid_b); })) << out();
    a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        pid_t p = server_pid(node_a);
        return p > 0 && p != pid_a && served_by(prog() + "_standby", p);
    })) << out();
    bound on_a, on_new;
    ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_standby(GetParam().afi, &on_a.c) >= 0; }));
    ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_active(GetParam().afi, &on_new.c) >= 0; }));
    EXPECT_EQ(routes_held(on_new.c), routes_);
    EXPECT_TRUE(tessa_test::wait_for([&] { return sync_state(stdby_root()) == "in sync"; }, std::chrono::seconds(10)))
        << sync_state(stdby_root()) << "\n" << out();
    EXPECT_EQ(routes_held(on_a.c), routes_) << out();
    // A lookup names each path's NHID, the one the show lists, on both.
    const std::map<int, uint32_t> ids = nhids();
    for (coprin_conn_p c : {on_new.c, on_a.c}) {
        coprin_route2 *r = nullptr;
        ASSERT_EQ(lookup(c, 1, &r), 1);
        coprin_redist_path_iter it;
        const coprin_path *p = nullptr;
        coprin_redist_route_get_first_path(r, &it, &p);
        ASSERT_NE(p, nullptr);
        const int nh = p->nh_address[v4() ? 3 : 15];
        EXPECT_NE(p->nhid, 0u);
        EXPECT_EQ(ids.count(nh) ? ids.at(nh) : 0u, p->nhid);
        free(r);
    }
    EXPECT_EQ(out().find("No matching proto"), std::string::npos) << out();
    a.stop();
    b.stop();
}

// A route's recursive path (no interface) is the RIB's own next-hop
// registration (client 2501) of the path's address, on the active and,
// through the mirrored route, on the standby; it goes with the route. A
// client's next hop under the recursive route follows a change of the route
// that resolves the path.
TEST_P(RibMirrorStream, RecursivePathsAreTheRibsOwnNextHopsOnBoth)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    bound prod;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    const uint16_t proto = reg(prod.c);
    ASSERT_NE(proto, 0xFFFF);
    const uint32_t alen = v4() ? 4 : 16;
    // h resolves through the interface route of its subnet (gateway g1,
    // later g2); p recurses through h; x is an address under p.
    const rib_scenario::addr p = prefix_of(GetParam().afi, 7), h = nexthop(GetParam().afi, 3),
                             g1 = nexthop(GetParam().afi, 40), g2 = nexthop(GetParam().afi, 41);
    rib_scenario::addr net = h, x = p;
    memset(net.b + (v4() ? 3 : 8), 0, v4() ? 1 : 8);
    const uint8_t net_len = v4() ? 24 : 64;
    x.b[alen - 1] = 1;
    auto send = [&](auto &&items) {
        rib_batch_buffer *buf = coprin_batch_buffer_allocate(prod.c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        coprin_batch_buffer_init(prod.c, buf, GetParam().table, proto);
        items(buf);
        int rc = coprin_batch_buffer_send(prod.c, buf, o);
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(prod.c, buf);
        return rc;
    };
    ASSERT_GE(send([&](rib_batch_buffer *buf) {
                  ASSERT_EQ(coprin_batch_buffer_add_route(prod.c, buf, net.b, net_len, 0, 0), 1);
                  ASSERT_EQ(coprin_batch_buffer_add_path(prod.c, buf, k_ifh, 0, g1.b, coprin_client_get_afi(prod.c), nullptr, 0, 0, 0), 1);
                  ASSERT_EQ(coprin_batch_buffer_add_route(prod.c, buf, p.b, plen(), 0, 0), 1);
                  ASSERT_EQ(coprin_batch_buffer_add_path(prod.c, buf, 0, 0, h.b, coprin_client_get_afi(prod.c), nullptr, 0, 0, 0), 1);
              }),
              0);
    auto text = [&](const rib_scenario::addr &v) {
        char t[64];
        inet_ntop(v4() ? AF_INET : AF_INET6, v.b, t, sizeof t);
        return std::string(t);
    };
    // The RIB's own registrations ("rib" client filter) as a reader on node
    // sees them: the datalist tool's text, empty while none answers.
    auto tracked = [&](const std::string &node) {
        const std::string f = root_.host("/nh.out");
        std::filesystem::remove(f);
        const std::string path = std::string(active_root()) + "vrf/default/afi/" + (v4() ? "IPv4" : "IPv6") +
                                 "/safi/Unicast/table/default/nexthops/rib/all/0/";
        int st = Proc({tessa_test::bin_path("dravo"), "datalist", path}, {{"TESSA_NODE_NAME", node}}, f).wait();
        return st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? tessa_test::read_file(f) : std::string();
    };
    // The show of one tracked address, with its clients, on a node.
    auto shown = [&](const std::string &node, const rib_scenario::addr &v) {
        const std::string f = root_.host("/nh9.out");
        std::filesystem::remove(f);
        int st = Proc({tessa_test::bin_path(v4() ? "plorin4" : "plorin6"), "-X", v4() ? "0x1" : "0x2", "-Y", "0x1",
                       "-Z", "default", "-V", "default", "-9", text(v), "-N", node},
                      {}, f)
                     .wait();
        return st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? tessa_test::read_file(f) : std::string();
    };
    // Each record is named "<address>,<length>,<unresolved>,...": h, a
    // host prefix, resolved.
    const std::string entry = text(h) + (v4() ? ",20," : ",80,");
    for (const std::string &node : {node_a, node_b})
        EXPECT_TRUE(tessa_test::wait_for([&] { return tracked(node).find(entry + "0,") != std::string::npos; }))
            << node << ": " << tracked(node) << out();

    // A client tracks x: it resolves through p's path, over g1.
    bound watcher;
    ASSERT_GE(coprin_bind(GetParam().afi, &watcher.c), 0);
    auto *upd = static_cast<coprin_nh_batch_update *>(calloc(1, sizeof(coprin_nh_batch_update)));
    ASSERT_NE(upd, nullptr);
    EXPECT_EQ(coprin_nh_batch_sync_register(watcher.c, GetParam().table, x.b, v4() ? 32 : 128, 0, 0, 1, upd), 0u);
    free(upd);
    EXPECT_TRUE(tessa_test::wait_for([&] { return shown(node_a, x).find(text(g1)) != std::string::npos; }))
        << shown(node_a, x);
    // The resolving route moves to g2: x is looked at again and follows.
    ASSERT_GE(send([&](rib_batch_buffer *buf) {
                  ASSERT_EQ(coprin_batch_buffer_add_route(prod.c, buf, net.b, net_len, 0, 0), 1);
                  ASSERT_EQ(coprin_batch_buffer_delete_path(prod.c, buf, g1.b, k_ifh, 0), 1);
                  ASSERT_EQ(coprin_batch_buffer_add_path(prod.c, buf, k_ifh, 0, g2.b, coprin_client_get_afi(prod.c), nullptr, 0, 0, 0), 1);
              }),
              0);
    EXPECT_TRUE(tessa_test::wait_for([&] {
        const std::string s = shown(node_a, x);
        return s.find(text(g2)) != std::string::npos && s.find(text(g1)) == std::string::npos;
    })) << shown(node_a, x);

    // The route's recursive path moves to another address: the old
    // address's registration goes as its path does, on both; the new one is
    // registered.
    const rib_scenario::addr h3 = nexthop(GetParam().afi, 4);
    const std::string entry3 = text(h3) + (v4() ? ",20," : ",80,");
    ASSERT_GE(send([&](rib_batch_buffer *buf) {
                  ASSERT_EQ(coprin_batch_buffer_add_route(prod.c, buf, p.b, plen(), 0, 0), 1);
                  ASSERT_EQ(coprin_batch_buffer_delete_path(prod.c, buf, h.b, 0, 0), 1);
                  ASSERT_EQ(coprin_batch_buffer_add_path(prod.c, buf, 0, 0, h3.b, coprin_client_get_afi(prod.c), nullptr, 0, 0, 0), 1);
              }),
              0);
    for (const std::string &node : {node_a, node_b})
        EXPECT_TRUE(tessa_test::wait_for(
            [&] {
                const std::string t = tracked(node);
                return t.find(entry) == std::string::npos && t.find(entry3 + "0,") != std::string::npos;
            },
            std::chrono::seconds(90)))
            << node << ": " << tracked(node);

    // The recursive route goes: so does the RIB's registration, on both,
    // once the deleted route's path list is collected (a collection period
    // or two).
    ASSERT_GE(send([&](rib_batch_buffer *buf) {
                  ASSERT_EQ(coprin_batch_buffer_add_route(prod.c, buf, p.b, plen(), 0, 1), 1);
              }),
              0);
    for (const std::string &node : {node_a, node_b})
        EXPECT_TRUE(tessa_test::wait_for([&] { return tracked(node).find(entry3) == std::string::npos; },
                                         std::chrono::seconds(90)))
            << node << ": " << tracked(node);
    a.stop();
    b.stop();
}

// coprin_try holding its routes follows the takeover: it re-binds to the
// new active and sends its protocol and routes again.
TEST_P(RibMirrorStream, CoprinTryReBindsToTheNewActive)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    const pid_t pid_a = server_pid(node_a);
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    const pid_t pid_b = server_pid(node_b);
    const std::string o = root_.host("/try.out");
    Proc t({tessa_test::bin_path("coprin_try"), v4() ? "4" : "6", "3", "", "60"}, {}, o);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(o).find("holding") != std::string::npos; }))
        << tessa_test::read_file(o);
    a.stop(SIGKILL);
    kill(pid_a, SIGKILL);
    ASSERT_TRUE(tessa_test::wait_for([&] { return served_by(prog(), pid_b); })) << out();
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return tessa_test::read_file(o).find("sent 3 routes again: ") != std::string::npos;
    })) << tessa_test::read_file(o) << out();
    EXPECT_NE(tessa_test::read_file(o).find("sent 3 routes again: Success with all Active Routes"), std::string::npos)
        << tessa_test::read_file(o);
    t.stop();
    b.stop();
}

INSTANTIATE_TEST_SUITE_P(Families, RibMirrorStream,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });
}  // namespace

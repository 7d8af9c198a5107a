// A pair of RIB servers under one root with forwarding in the kernel of a
// namespace of the test's own (root; skipped otherwise): a fib_consumer
// programs it from whichever server is active. A producer streams batches
// of routes, each with a feedback cookie, plus routes over recursive paths
// and labelled routes that take encapsulation ids (the kernel here takes
// neither: the recursive ones name no connected gateway, and it has no
// MPLS). The active is killed -9 twice in one run: each time the standby
// goes active, the producer re-binds, re-sends and its next add lands, the
// old active rejoins as standby and, once it says it is in sync, holds
// every route, and the
// kernel, sampled every 0.2 s while the takeover runs, never lacks a route
// of an acknowledged batch. NHIDs read by plorin and encapsulation ids by
// the show data match on both nodes before and after.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "addr_text.h"
#include "coprin_batch_generic.h"
#include "coprin_fetch.h"
#include "rib_mirror_fixture.h"

namespace {
using namespace rib_mirror;

// One period of a standby's unresolved-NHID retry (60 s), and some.
constexpr std::chrono::seconds k_nhid_retry{75};
constexpr uint32_t k_batch = 100, k_first = 2000, k_recursive = 100, k_labelled = 4;
// Routes above the streamed ones: recursive paths, then labelled routes.
// The stream stops short of them: on a loaded host it runs long before the
// kill, and a streamed batch of their prefixes would replace them (and a
// replay of them the batch's acknowledged routes, which the kernel cannot
// take over a recursive path).
constexpr uint32_t k_rec_base = 8u << 16, k_lab_base = k_rec_base + 0x1000, k_label = 17000;
// Batches the stream may reach: each round adds one more after it.
constexpr uint32_t k_stream_max = k_rec_base / k_batch - 4;

int run(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    std::string o;
    int rc = tessa_test::run_capture(argv, &o);
    if (out)
        *out = o;
    return rc;
}

// Stops and joins a helper thread however the block that started it ends:
// a failed assertion returns early, and a thread left joinable would abort
// the program, and with it the cases after this one.
struct stopped_on_exit {
    std::atomic<bool> &flag;
    bool stop_value;
    std::thread &t;
    ~stopped_on_exit()
    {
        flag.store(stop_value);
        if (t.joinable())
            t.join();
    }
};

class RibMirrorFib : public MirrorNodes {
protected:
    void SetUp() override
    {
        // A labelled path's encapsulation id follows its labels.
        std::filesystem::create_directories(root_.host("/etc"));
        std::ofstream(root_.host("/etc/platform.conf")) << "fib_encap_id_v2=0\n";
        MirrorNodes::SetUp();
    }
    void TearDown() override
    {
        if (!ns_.empty())
            run({"/usr/sbin/ip", "netns", "del", ns_});
    }
    // The namespace forwarding programs: a veth pair, one end the interface
    // the paths name, with the next hops' subnet.
    bool make_ns()
    {
        const std::string tag = std::to_string(getpid() % 100000) + (v4() ? "f" : "s");
        ns_ = "tmf" + tag;
        dev_ = "tmd" + tag;
        if (run({"/usr/sbin/ip", "netns", "add", ns_}) != 0) {
            ns_.clear();
            return false;
        }
        std::vector<std::vector<std::string>> cmds = {
            {"/usr/sbin/ip", "-n", ns_, "link", "add", dev_, "type", "veth", "peer", "name", dev_ + "p"},
            {"/usr/sbin/ip", "-n", ns_, "link", "set", dev_ + "p", "up"},
            {"/usr/sbin/ip", "-n", ns_, "link", "set", dev_, "up"},
            {"/usr/sbin/ip", "-n", ns_, "link", "set", "lo", "up"},
        };
        if (v4())
            cmds.push_back({"/usr/sbin/ip", "-n", ns_, "-4", "addr", "add", "192.0.2.254/24", "dev", dev_});
        for (auto &c : cmds)
            if (run(c) != 0)
                return false;
        // The paths' interface is the namespace's link.
        std::ofstream(root_.host("/etc/imc/interfaces")) << "0x100 " << dev_ << "\n";
        const std::string dir = root_.host("/var/run/fib");
        std::filesystem::create_directories(dir);
        std::error_code ec;
        std::filesystem::create_symlink("/var/run/netns/" + ns_, dir + "/" + ns_, ec);
        return !ec;
    }
    Proc fib()
    {
        return Proc({tessa_test::bin_path("fib_consumer"), "-f", v4() ? "4" : "6", "-n", "/var/run/fib/" + ns_}, {},
                    root_.host("/fib.out"));
    }
    // The route indexes of ours the namespace's kernel holds.
    std::set<uint32_t> kernel()
    {
        std::string o;
        std::set<uint32_t> got;
        run({"/usr/sbin/ip", "-n", ns_, v4() ? "-4" : "-6", "route", "show", "proto", "200"}, &o);
        std::istringstream in(o);
        for (std::string line; std::getline(in, line);) {
            const std::string net = line.substr(0, line.find_first_of("/ "));
            rib_scenario::addr a{};
            if (inet_pton(v4() ? AF_INET : AF_INET6, net.c_str(), a.b) != 1)
                continue;
            // prefix_of's inverse: two bytes of index, the 65536s above.
            got.insert(v4() ? (uint32_t)(a.b[0] - 10) << 16 | a.b[1] << 8 | a.b[2]
                            : (uint32_t)(a.b[3] - 0xb8) << 16 | a.b[4] << 8 | a.b[5]);
        }
        return got;
    }
    // Batch k: routes k*100 .. k*100+99, with cookie k+1 after them.
    // With del, the routes' deletes; with cookie, cookie's value instead.
    int send_batch(coprin_conn_p c, uint16_t proto, uint32_t k, bool cookie, bool del = false, uint32_t value = 0)
    {
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        coprin_batch_buffer_init(c, b, GetParam().table, proto);
        int rc = 0;
        for (uint32_t i = k * k_batch; i < (k + 1) * k_batch && rc == 0; i++) {
            rib_scenario::addr p = prefix_of(GetParam().afi, i), h = nexthop(GetParam().afi, i % k_next_hops);
            if (coprin_batch_buffer_add_route(c, b, p.b, plen(), 0, 0) != 1 ||
                (del ? coprin_batch_buffer_delete_path(c, b, h.b, k_ifh, 0)
                     : coprin_batch_buffer_add_path(c, b, k_ifh, 0, h.b, coprin_client_get_afi(c), nullptr, 0, 0, 0)) != 1)
                rc = -100;
        }
        if (rc == 0 && cookie && coprin_batch_buffer_feedback_cookie(c, b, value ? value : k + 1) != 1)
            rc = -101;
        if (rc == 0)
            rc = coprin_batch_buffer_send(c, b, o);
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
        return rc;
    }
    // Route k_rec_base + j over the address one above route j's prefix, no
    // interface: a recursive path through route j. Then the labelled
    // routes over next hops of their own, sent twice (a path takes its
    // encapsulation id when updated in place).
    int send_extra(coprin_conn_p c, uint16_t proto, int labelled_rounds = 2)
    {
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        int rc = 0;
        coprin_batch_buffer_init(c, b, GetParam().table, proto);
        for (uint32_t j = 0; j < k_recursive && rc == 0; j++) {
            rib_scenario::addr p = prefix_of(GetParam().afi, k_rec_base + j), h = prefix_of(GetParam().afi, j);
            h.b[v4() ? 3 : 15] = 1;
            if (coprin_batch_buffer_add_route(c, b, p.b, plen(), 0, 0) != 1 ||
                coprin_batch_buffer_add_path(c, b, 0, 0, h.b, coprin_client_get_afi(c), nullptr, 0, 0, 0) != 1)
                rc = -100;
        }
        if (rc == 0)
            rc = coprin_batch_buffer_send(c, b, o) < 0 ? -102 : 0;
        for (int round = 0; round < labelled_rounds && rc == 0; round++) {
            coprin_batch_buffer_init(c, b, GetParam().table, proto);
            for (uint32_t i = 0; i < k_labelled && rc == 0; i++) {
                rib_scenario::addr p = prefix_of(GetParam().afi, k_lab_base + i), h = nexthop(GetParam().afi, 32 + i);
                uint32_t label = k_label + i;
                if (coprin_batch_buffer_add_route(c, b, p.b, plen(), 0, 0) != 1 ||
                    coprin_batch_buffer_add_path_init(c, b, k_ifh, h.b, 0, 0, GetParam().afi, nullptr) != 1 ||
                    coprin_batch_buffer_path_set_remote_label_stack(c, b, 1, &label) != 1 ||
                    coprin_batch_buffer_add_path_done(c, b) != 1)
                    rc = -100;
            }
            if (rc == 0)
                rc = coprin_batch_buffer_send(c, b, o) < 0 ? -102 : 0;
        }
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
        return rc;
    }
    // The producer's update is complete: what it did not send again goes.
    int converged(coprin_conn_p c, uint16_t proto)
    {
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        coprin_batch_buffer_init(c, b, GetParam().table, proto);
        int rc = coprin_batch_buffer_converge(c, b, 1, 0) == 1 ? coprin_batch_buffer_send(c, b, o) : -100;
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
        return rc;
    }
    void fetch_cookies(coprin_conn_p c, std::set<uint32_t> *acked)
    {
        coprin_fetch_update(c, acked, COPRIN_FETCH_FIB_FEEDBACK,
                            (void *)+[](uint32_t, uint16_t, uint32_t cookie, void *u) {
                                static_cast<std::set<uint32_t> *>(u)->insert(cookie);
                            },
                            COPRIN_FETCH_END);
    }
    // How many of the routes of the batches acked the server of c holds.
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
    // Whether the server of c holds route i yet: a mirror gets a
    // producer's routes in the order sent.
    bool holds(coprin_conn_p c, uint32_t i)
    {
        coprin_route2 *r;
        bool found = lookup(c, i, &r) == 1;
        free(r);
        return found;
    }
    // How far the mirror of c has come: it gets the routes in the order
    // sent, so the first one it lacks is found by halving.
    uint32_t mirrored_up_to(coprin_conn_p c, uint32_t n)
    {
        uint32_t lo = 0, hi = n;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (holds(c, mid))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    // Until the mirror of c holds the first n routes, for as long as it
    // gains: behind a long stream on a loaded machine it catches up at its
    // own pace (3,760 routes took well over 30 s on two busy cores), while
    // one that gains nothing for a minute is stuck.
    bool catches_up(coprin_conn_p c, uint32_t n, std::string *why)
    {
        auto gained = std::chrono::steady_clock::now();
        for (uint32_t had = 0;;) {
            const uint32_t now = mirrored_up_to(c, n);
            if (now >= n)
                return true;
            if (now > had) {
                had = now;
                gained = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - gained > std::chrono::seconds(60)) {
                *why = std::to_string(had) + " of " + std::to_string(n) + " routes mirrored, none more for 60 s";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    uint32_t extra_held(coprin_conn_p c)
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < k_recursive + k_labelled; i++) {
            coprin_route2 *r;
            n += lookup(c, i < k_recursive ? k_rec_base + i : k_lab_base + i - k_recursive, &r) == 1;
            free(r);
        }
        return n;
    }
    static std::string text_of(const rib_scenario::addr &a, bool v4, uint8_t len)
    {
        char b[64];
        inet_ntop(v4 ? AF_INET : AF_INET6, a.b, b, sizeof b);
        return std::string(b) + "/" + std::to_string(len);
    }
    // What plorin shows on a node of a sample of the routes (the recursive
    // ones, or the others), paths' NHIDs included; the routes' ages, which
    // differ between a route and its mirror, left out.
    std::string shown(const std::string &node, bool recursive = false)
    {
        std::string all;
        std::vector<uint32_t> which = {k_rec_base, k_rec_base + 1, k_rec_base + k_recursive - 1};
        if (!recursive) {
            which = {0, 1, 15, k_first / 2 + 321, k_first - 1};
            for (uint32_t i = 0; i < k_labelled; i++)
                which.push_back(k_lab_base + i);
        }
        static const std::regex age(", [0-9]+:[0-9][0-9]:[0-9][0-9],|, refcount [0-9]+");
        for (uint32_t i : which) {
            std::string o;
            run({tessa_test::bin_path(v4() ? "plorin4" : "plorin6"), "-X", v4() ? "0x1" : "0x2", "-Y", "0x1", "-Z",
                 "default", "-V", "default", "-N", node, "-d", "-I", "-p",
                 text_of(prefix_of(GetParam().afi, i), v4(), plen())},
                &o);
            all += std::regex_replace(o, age, "");
        }
        return all;
    }
    // The encapsulation id each labelled route's path shows (by its label)
    // under a server's root; a route not shown yet is left out.
    std::map<uint32_t, fib_encap_id_t> feids(const char *root)
    {
        std::map<uint32_t, fib_encap_id_t> out;
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, root, DRAVO_BIND_OPTION_OPER) != 0)
            return out;
        const bag_desc_t *d = v4() ? &coprin4_edm_route_bag : &coprin6_edm_route_bag;
        for (uint32_t i = 0; i < k_labelled; i++) {
            ip_addr_text_t a{};
            a.family = v4() ? 2 : 10;
            a.length = v4() ? 4 : 16;
            memcpy(a.addr, prefix_of(GetParam().afi, k_lab_base + i).b, a.length);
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

    // The consumer's lines but its refusals.
    std::string fib_lines()
    {
        std::istringstream in(tessa_test::read_file(root_.host("/fib.out")));
        std::string s;
        for (std::string line; std::getline(in, line);)
            if (line.find("not programmed") == std::string::npos)
                s += line + "\n";
        return s;
    }

    void takeovers(bool mid_stream);

    std::string ns_, dev_;
};

// Two takeovers; with mid_stream the producer is still sending when the
// active dies, else its stream has paused and the standby holds every
// route acknowledged so far.
void RibMirrorFib::takeovers(bool mid_stream)
{
    ASSERT_TRUE(make_ns()) << "namespace " << ns_;
    const std::string nodes[2] = {"0/RP0/CPU0", "0/RP1/CPU0"};
    Proc sups[2];
    sups[0] = sup(nodes[0]);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(nodes[0]) > 0 && served_by(prog(), server_pid(nodes[0])); }))
        << out();
    sups[1] = sup(nodes[1]);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(nodes[1]) > 0 && served_by(prog() + "_standby", server_pid(nodes[1]));
    })) << out();
    Proc consumer = fib();

    bound prod;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    uint16_t proto = reg(prod.c);
    ASSERT_NE(proto, 0xFFFF);
    std::mutex mu;
    std::set<uint32_t> acked;  // cookies answered: their batches are in forwarding
    auto fetch = [&] {
        std::set<uint32_t> got;
        fetch_cookies(prod.c, &got);
        std::lock_guard<std::mutex> g(mu);
        acked.insert(got.begin(), got.end());
        return acked.size();
    };
    // The first routes, then the recursive and labelled ones.
    uint32_t sent = 0;
    for (; sent < k_first / k_batch; sent++)
        ASSERT_GE(send_batch(prod.c, proto, sent, true), 0) << "batch " << sent;
    ASSERT_EQ(send_extra(prod.c, proto), 0);
    ASSERT_GE(converged(prod.c, proto), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return fetch() == sent; }, std::chrono::seconds(120)))
        << acked.size() << " of " << sent << " batches acknowledged\n" << tessa_test::read_file(root_.host("/fib.out"));
    int act = 0;
    for (int round = 0; round < 2; round++) {
        const std::string &an = nodes[act], &sn = nodes[1 - act];
        const pid_t apid = server_pid(an), spid = server_pid(sn);
        bound on_sb;
        ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_standby(GetParam().afi, &on_sb.c) >= 0; }));
        ASSERT_TRUE(tessa_test::wait_for([&] { return sync_state(stdby_root()) == "in sync"; }, std::chrono::seconds(60)))
            << sync_state(stdby_root()) << "\n" << out();
        // Counted once the last route sent is there.
        ASSERT_TRUE(tessa_test::wait_for([&] { return holds(on_sb.c, *acked.rbegin() * k_batch - 1); })) << out();
        ASSERT_EQ(acked_held(on_sb.c, acked), acked.size() * k_batch) << out();
        ASSERT_TRUE(tessa_test::wait_for([&] { return extra_held(on_sb.c) == k_recursive + k_labelled; })) << out();
        // NHIDs (none zero) and encapsulation ids, as plorin shows them on
        // each node. A standby's path mirrored before the NHID record it
        // takes stays without one until the standby's unresolved-NHID retry,
        // which runs once a minute: the limit holds one retry.
        std::string before, rec_before;
        ASSERT_TRUE(tessa_test::wait_for([&] { return (before = shown(an)) == shown(sn); }, k_nhid_retry))
            << before << shown(sn);
        EXPECT_EQ(before.find("NHID: 0x0,"), std::string::npos) << before;
        EXPECT_NE(before.find("NHID: 0x2"), std::string::npos) << before;
        ASSERT_TRUE(tessa_test::wait_for([&] { return (rec_before = shown(an, true)) == shown(sn, true); }, k_nhid_retry))
            << rec_before << shown(sn, true);
        std::map<uint32_t, fib_encap_id_t> encaps;
        ASSERT_TRUE(tessa_test::wait_for([&] { return all_valid(encaps = feids(active_root())); }))
            << encaps.size() << " encapsulation ids";
        EXPECT_TRUE(tessa_test::wait_for([&] { return feids(stdby_root()) == encaps; }));
        const std::map<int, uint32_t> ids = nhids();
        ASSERT_FALSE(ids.empty());
        for (const auto &[nh, id] : ids)
            EXPECT_NE(id, 0u) << "next hop " << nh;
        if (round == 0)
            RecordProperty("shown", before);

        // The kernel, sampled every 0.2 s from before the kill until the
        // producer's replay and next add are done: what was acknowledged
        // when a sample starts is all in it.
        std::atomic<bool> sampling{true};
        std::atomic<uint32_t> samples{0};
        std::string dips;
        std::thread sampler([&] {
            while (sampling.load()) {
                std::set<uint32_t> want;
                {
                    std::lock_guard<std::mutex> g(mu);
                    want = acked;
                }
                std::set<uint32_t> have = kernel();
                uint32_t missing = 0;
                std::string which;
                for (uint32_t cookie : want) {
                    uint32_t gone = 0;
                    for (uint32_t i = (cookie - 1) * k_batch; i < cookie * k_batch; i++)
                        gone += have.count(i) == 0;
                    if (gone && which.size() < 60)
                        which += " " + std::to_string(cookie);
                    missing += gone;
                }
                samples++;
                if (missing && dips.size() < 2000)
                    dips += std::to_string(missing) + " of " + std::to_string(want.size() * k_batch) +
                            " acknowledged routes missing from the kernel at sample " + std::to_string(samples.load()) +
                            " (batches" + which + " of " + std::to_string(*want.rbegin()) + ")\n";
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        stopped_on_exit sampler_end{sampling, false, sampler};
        // The producer streams on through the kill.
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> streamed{sent};
        std::thread stream([&] {
            for (uint32_t k = sent; !stop.load() && k < k_stream_max; k++) {
                if (send_batch(prod.c, proto, k, true) < 0)
                    return;
                streamed.store(k + 1);
            }
        });
        stopped_on_exit stream_end{stop, true, stream};
        const size_t had = acked.size();
        bool more = tessa_test::wait_for([&] { return fetch() >= had + 2; });
        if (!mid_stream) {
            // The stream pauses; what it sent is acknowledged and mirrored.
            stop.store(true);
            stream.join();
            sent = streamed.load();
            // Every cookie the stream gave is answered; the message names
            // those that are not, and any answer no batch asked for.
            auto unanswered = [&] {
                fetch();
                std::lock_guard<std::mutex> g(mu);
                std::string s;
                for (uint32_t k = 1; k <= sent; k++)
                    if (!acked.count(k))
                        s += " " + std::to_string(k);
                for (auto it = acked.upper_bound(sent); it != acked.end(); ++it)
                    s += " unasked " + std::to_string(*it);
                return s;
            };
            std::string left;
            EXPECT_TRUE(tessa_test::wait_for([&] { return (left = unanswered()).empty(); }, std::chrono::seconds(60)))
                << "cookies not answered of " << sent << ":" << left << "\n" << out();
            std::string why;
            EXPECT_TRUE(catches_up(on_sb.c, sent * k_batch, &why)) << why << "\n" << out();
            EXPECT_EQ(acked_held(on_sb.c, acked), acked.size() * k_batch);
        }
        const auto t0 = std::chrono::steady_clock::now();
        sups[act].stop(SIGKILL);
        kill(apid, SIGKILL);
        if (mid_stream) {
            stop.store(true);
            stream.join();
        }
        EXPECT_TRUE(more) << "no batch acknowledged while streaming";
        sent = streamed.load();
        ASSERT_TRUE(tessa_test::wait_for([&] { return role_of(sn) == "active\n" && served_by(prog(), spid); }))
            << out();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        RecordProperty("round" + std::to_string(round) + "_go_active_s", std::to_string(took));
        // The mirrored labelled paths hold their ids before any is sent
        // again.
        EXPECT_TRUE(tessa_test::wait_for([&] { return feids(active_root()) == encaps; }));
        // The producer re-binds, registers again and re-sends what it had
        // sent; its next add lands, in forwarding too.
        ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_rebind(prod.c) >= 0; })) << out();
        proto = reg(prod.c);
        ASSERT_NE(proto, 0xFFFF);
        for (uint32_t k = 0; k < sent; k++)
            ASSERT_GE(send_batch(prod.c, proto, k, false), 0) << "batch " << k;
        ASSERT_EQ(send_extra(prod.c, proto, 1), 0);
        ASSERT_GE(converged(prod.c, proto), 0);
        ASSERT_GE(send_batch(prod.c, proto, sent, true), 0);
        sent++;
        ASSERT_TRUE(tessa_test::wait_for([&] {
            fetch();
            std::lock_guard<std::mutex> g(mu);
            return acked.count(sent) == 1;
        }, std::chrono::seconds(60)))
            << tessa_test::read_file(root_.host("/fib.out")) << out();
        // A few samples past the replay, then every acknowledged route is
        // counted on the new active and in the kernel.
        const uint32_t at = samples.load();
        tessa_test::wait_for([&] { return samples.load() >= at + 3; });
        sampling.store(false);
        sampler.join();
        EXPECT_EQ(dips, "") << fib_lines();
        RecordProperty("round" + std::to_string(round) + "_samples", std::to_string(samples.load()));
        bound look;
        ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_active(GetParam().afi, &look.c) >= 0; })) << out();
        EXPECT_EQ(acked_held(look.c, acked), acked.size() * k_batch);
        EXPECT_EQ(extra_held(look.c), k_recursive + k_labelled);
        {
            const std::set<uint32_t> have = kernel();
            uint32_t missing = 0;
            for (uint32_t cookie : acked)
                for (uint32_t i = (cookie - 1) * k_batch; i < cookie * k_batch; i++)
                    missing += have.count(i) == 0;
            EXPECT_EQ(missing, 0u);
        }
        // The old active comes back as standby, in sync with every route
        // (the deadline only catches a hang; how long it took is recorded,
        // the time itself is the mirror bench's), without a "No matching
        // proto" line.
        const auto t_rejoin = std::chrono::steady_clock::now();
        sups[act] = sup(an);
        ASSERT_TRUE(tessa_test::wait_for([&] {
            pid_t p = server_pid(an);
            return p > 0 && p != apid && served_by(prog() + "_standby", p);
        })) << out();
        coprin_unbind(&on_sb.c);
        ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind_standby(GetParam().afi, &on_sb.c) >= 0; }));
        ASSERT_TRUE(tessa_test::wait_for([&] { return sync_state(stdby_root()) == "in sync"; }, std::chrono::seconds(120)))
            << sync_state(stdby_root()) << "\n" << out();
        const double rejoin_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_rejoin).count();
        RecordProperty("round" + std::to_string(round) + "_rejoin_in_sync_s", std::to_string(rejoin_s));
        printf("round %d: the old active rejoined as standby, in sync after %.3f s\n", round, rejoin_s);
        // Counted as soon as it says so: "in sync" means it holds them.
        EXPECT_EQ(acked_held(on_sb.c, acked), acked.size() * k_batch) << out();
        EXPECT_EQ(extra_held(on_sb.c), k_recursive + k_labelled);
        EXPECT_EQ(out().find("No matching proto"), std::string::npos) << out();
        // The same NHIDs and encapsulation ids on both nodes as before.
        std::string after;
        EXPECT_TRUE(tessa_test::wait_for([&] { return (after = shown(sn)) == before && shown(an) == before; },
                                         k_nhid_retry))
            << "before:\n" << before << "new active:\n" << after << "new standby:\n" << shown(an);
        EXPECT_TRUE(tessa_test::wait_for(
            [&] { return shown(sn, true) == rec_before && shown(an, true) == rec_before; }, k_nhid_retry))
            << rec_before << shown(sn, true);
        EXPECT_EQ(nhids(), ids);
        EXPECT_EQ(feids(active_root()), encaps);
        EXPECT_TRUE(tessa_test::wait_for([&] { return feids(stdby_root()) == encaps; }));
        act = 1 - act;
    }
    consumer.stop();
    sups[0].stop();
    sups[1].stop();
}

TEST_P(RibMirrorFib, TwoTakeoversUnderForwardingKeepEveryAcknowledgedRoute)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    takeovers(false);
}

// Killed while the producer streams, a batch the active acknowledged but
// had not yet passed to the mirror stays in the kernel: the new active's
// end of data waits for the producer's replay.
TEST_P(RibMirrorFib, KilledInMidStreamForwardingKeepsEveryAcknowledgedRoute)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    takeovers(true);
}

// Forwarding's consumer killed -9 five times, each with 25,000 deletes of
// a producer pending (the consumer held while they were sent) and the
// producer deleting on while the consumer comes back: once it has every
// delete acknowledged and the table's end of data, the kernel holds
// exactly the active's routes.
TEST_P(RibMirrorFib, ConsumerKilledWithDeletesPendingLeavesExactlyTheRibsRoutes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(make_ns()) << "namespace " << ns_;
    const std::string nodes[2] = {"0/RP0/CPU0", "0/RP1/CPU0"};
    Proc a = sup(nodes[0]);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(nodes[0]) > 0 && served_by(prog(), server_pid(nodes[0])); }))
        << out();
    Proc b = sup(nodes[1]);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(nodes[1]) > 0 && served_by(prog() + "_standby", server_pid(nodes[1]));
    })) << out();
    ASSERT_TRUE(tessa_test::wait_for([&] { return sync_state(stdby_root()) == "in sync"; }, std::chrono::seconds(60)))
        << out();
    Proc consumer = fib();
    bound prod, look;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    ASSERT_GE(coprin_bind_active(GetParam().afi, &look.c), 0);
    const uint16_t proto = reg(prod.c);
    ASSERT_NE(proto, 0xFFFF);
    constexpr uint32_t k_routes = 50000, k_kept = 1000, k_pending = 25000;  // the first k_kept are not deleted
    std::set<uint32_t> acked;
    auto eods = [&] {
        const std::string log = tessa_test::read_file(root_.host("/fib.out"));
        int n = 0;
        for (size_t at = log.find("stale routes removed at end of data"); at != std::string::npos;
             at = log.find("stale routes removed at end of data", at + 1))
            n++;
        return n;
    };
    uint32_t cookie = 0;
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (uint32_t k = 0; k < k_routes / k_batch; k++)
            ASSERT_GE(send_batch(prod.c, proto, k, true, false, ++cookie), 0);
        ASSERT_TRUE(tessa_test::wait_for([&] { return kernel().size() >= k_routes; }, std::chrono::seconds(300)))
            << kernel().size() << "\n" << fib_lines();
        // Held while the deletes are sent, then killed with them pending
        // while more come.
        ASSERT_EQ(kill(consumer.pid(), SIGSTOP), 0);
        const uint32_t first = cookie + 1, last = cookie + (k_routes - k_kept) / k_batch;
        std::atomic<uint32_t> sent{0};
        std::atomic<bool> stop{false};
        std::thread stream([&] {
            for (uint32_t k = k_kept / k_batch; k < k_routes / k_batch && !stop.load(); k++) {
                if (send_batch(prod.c, proto, k, true, true, first + k - k_kept / k_batch) < 0)
                    return;
                sent++;
            }
        });
        stopped_on_exit stream_end{stop, true, stream};
        ASSERT_TRUE(tessa_test::wait_for([&] { return sent.load() * k_batch >= k_pending; }, std::chrono::seconds(120)));
        consumer.stop(SIGKILL);
        const int eods_before = eods();
        consumer = fib();
        stream.join();
        ASSERT_EQ(sent.load(), (k_routes - k_kept) / k_batch);
        cookie = last;
        auto all_acked = [&] {
            fetch_cookies(prod.c, &acked);
            for (uint32_t k = first; k <= cookie; k++)
                if (!acked.count(k))
                    return false;
            return true;
        };
        ASSERT_TRUE(tessa_test::wait_for([&] { return all_acked() && eods() > eods_before; }, std::chrono::seconds(300)))
            << fib_lines();
        const std::vector<bool> held = routes_listed(look.c, k_routes);
        std::set<uint32_t> rib;
        for (uint32_t i = 0; i < k_routes; i++)
            if (held[i])
                rib.insert(i);
        ASSERT_EQ(rib.size(), k_kept);
        const std::set<uint32_t> have = kernel();
        std::vector<uint32_t> extra;
        std::set_difference(have.begin(), have.end(), rib.begin(), rib.end(), std::back_inserter(extra));
        EXPECT_EQ(have.size(), rib.size()) << extra.size() << " deleted routes still in the kernel, the first "
                                           << (extra.empty() ? 0 : extra[0]) << "\n" << fib_lines();
        EXPECT_TRUE(std::includes(have.begin(), have.end(), rib.begin(), rib.end()));
    }
    consumer.stop();
    a.stop();
    b.stop();
}

INSTANTIATE_TEST_SUITE_P(Families, RibMirrorFib,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });
}  // namespace

// Forwarding in the kernel (root; skipped otherwise): namespaces A, F and
// B joined by veths, forwarding on in F, whose kernel a fib_consumer
// programs from the RIB server under test. A prefix of B sent to the RIB
// shows in F's routes with its next hop and our protocol and carries A's
// ping to B; deleted, it goes and the ping fails; four next hops give four
// weighted hops; after a kill -9 of the consumer and changes meanwhile,
// the restarted consumer leaves the kernel as the RIB has it.
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "coprin_batch.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_generic.h"
#include "coprin_fetch.h"
#include "dravo.h"
#include "fundle.h"
#include "plat_root.h"
#include "welk_c.h"
#include "rib_scenario_fixture.h"
#include "rib_scenario_kernel.h"
#include "sl_aft_record.h"

namespace {
using namespace rib_scenario;

struct plan {
    const char *a, *fa, *fb, *b, *len, *target, *target_len, *target_net, *extra_net, *hops[4];
};
// IPv4 and IPv6 addresses of the links and of B's own prefix.
const plan k_v4{"10.77.1.2", "10.77.1.1", "10.77.2.1", "10.77.2.2", "24", "198.51.100.1", "32", "198.51.100.0",
                "203.0.113.0", {"10.77.2.2", "10.77.2.3", "10.77.2.4", "10.77.2.5"}};
const plan k_v6{"fd77:1::2", "fd77:1::1", "fd77:2::1", "fd77:2::2", "64", "2001:db8:77::1", "128", "2001:db8:77::",
                "2001:db8:78::", {"fd77:2::2", "fd77:2::3", "fd77:2::4", "fd77:2::5"}};

int run(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    std::string o;
    int rc = tessa_test::run_capture(argv, &o);
    if (out)
        *out = o;
    return rc;
}

// Three namespaces and two veth pairs, named after this process; deleted
// whatever happens.
struct topo {
    std::string a, f, b;
    bool ok = false;
    topo() = default;
    explicit topo(bool v6) { make(v6); }
    topo(const topo &) = delete;
    topo &operator=(const topo &) = delete;
    ~topo() { drop(); }
    void make(bool v6)
    {
        std::string tag = std::to_string(getpid() % 100000) + (v6 ? "s" : "f");
        a = "tfa" + tag;
        f = "tff" + tag;
        b = "tfb" + tag;
        for (const std::string &n : {a, f, b})
            if (run({"/usr/sbin/ip", "netns", "add", n}) != 0)
                return;
        const plan &p = v6 ? k_v6 : k_v4;
        const char *fam = v6 ? "-6" : "-4";
        std::string nd = v6 ? "nodad" : "";
        std::vector<std::vector<std::string>> cmds = {
            {"/usr/sbin/ip", "link", "add", "va" + tag, "netns", a, "type", "veth", "peer", "name", "vfa" + tag, "netns", f},
            {"/usr/sbin/ip", "link", "add", "vb" + tag, "netns", b, "type", "veth", "peer", "name", "vfb" + tag, "netns", f},
        };
        auto addr = [&](const std::string &ns, const std::string &dev, const std::string &ad) {
            std::vector<std::string> c{"/usr/sbin/ip", "-n", ns, fam, "addr", "add", ad, "dev", dev};
            if (!nd.empty())
                c.push_back(nd);
            cmds.push_back(c);
        };
        addr(a, "va" + tag, std::string(p.a) + "/" + p.len);
        addr(f, "vfa" + tag, std::string(p.fa) + "/" + p.len);
        addr(f, "vfb" + tag, std::string(p.fb) + "/" + p.len);
        addr(b, "vb" + tag, std::string(p.b) + "/" + p.len);
        addr(b, "lo", std::string(p.target) + "/" + p.target_len);
        for (auto [ns, dev] : std::vector<std::pair<std::string, std::string>>{
                 {a, "va" + tag}, {f, "vfa" + tag}, {f, "vfb" + tag}, {b, "vb" + tag}, {a, "lo"}, {b, "lo"}, {f, "lo"}})
            cmds.push_back({"/usr/sbin/ip", "-n", ns, "link", "set", dev, "up"});
        cmds.push_back({"/usr/sbin/ip", "-n", a, fam, "route", "add", "default", "via", p.fa});
        cmds.push_back({"/usr/sbin/ip", "-n", b, fam, "route", "add", "default", "via", p.fb});
        cmds.push_back({"/usr/sbin/ip", "netns", "exec", f, "/usr/sbin/sysctl", "-qw",
                        v6 ? "net.ipv6.conf.all.forwarding=1" : "net.ipv4.ip_forward=1"});
        for (auto &c : cmds)
            if (run(c) != 0)
                return;
        ok = true;
    }
    void drop()
    {
        for (const std::string &n : {a, f, b})
            if (!n.empty())
                run({"/usr/sbin/ip", "netns", "del", n});
        a.clear();
        f.clear();
        b.clear();
        ok = false;
    }
};

struct cookies {
    std::mutex mu;
    std::vector<uint32_t> answered;
    static void on_cookie(uint32_t, uint16_t, uint32_t cookie, void *user)
    {
        auto *k = static_cast<cookies *>(user);
        std::lock_guard<std::mutex> g(k->mu);
        k->answered.push_back(cookie);
    }
    size_t fetch(coprin_conn_p c)
    {
        coprin_fetch_update(c, this, COPRIN_FETCH_FIB_FEEDBACK, (void *)on_cookie, COPRIN_FETCH_END);
        std::lock_guard<std::mutex> g(mu);
        return answered.size();
    }
};
class RibFibKernel : public RibScenario {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        RibScenario::SetUp();
    }
    // start()'s consumer and namespaces go first, while the server they
    // use still runs.
    void TearDown() override
    {
        fib.reset();
        t.drop();
        RibScenario::TearDown();
    }
    bool v6() const { return GetParam().afi == 2; }
    const plan &p() const { return v6() ? k_v6 : k_v4; }
    uint8_t plen() const { return v6() ? 48 : 24; }
    addr ip(const char *t)
    {
        addr a{};
        EXPECT_EQ(inet_pton(v6() ? AF_INET6 : AF_INET, t, a.b), 1) << t;
        return a;
    }
    int send(coprin_conn_p c, uint16_t proto, const char *net, const std::vector<const char *> &hops,
             const std::vector<uint32_t> &weights, bool del = false, uint32_t cookie = 0)
    {
        a_.init(buf_, GetParam().table, proto);
        addr n = ip(net), zero{};
        EXPECT_EQ(a_.add_route(buf_, n.b, plen(), 0, 0), 1);
        for (size_t k = 0; k < hops.size(); k++) {
            addr h = ip(hops[k]);
            if (del)
                EXPECT_EQ(a_.delete_path(buf_, h.b, 0, 0), 1);
            else
                EXPECT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h.b, 0, GetParam().afi, zero.b, 0, 0,
                                                        weights[k], 0x100001, nullptr),
                          1);
        }
        if (cookie) {
            EXPECT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, cookie), 1);
        }
        return a_.send(c, buf_, out_);
    }
    // One route sent (or deleted) through its paths, weighted alike, with
    // the next cookie: true once that is answered, which forwarding's
    // acknowledgement (after the objects the route left are removed) lets
    // the RIB do.
    bool apply(const char *to, const std::vector<const char *> &via, bool del)
    {
        EXPECT_EQ(send(c, proto, to, via, std::vector<uint32_t>(via.size(), 1), del, ++cookie_), BATCH_ALL_ACTIVE);
        return tessa_test::wait_for([&] { return answers_.fetch(c) == cookie_; });
    }
    // N with the length the scenarios give their prefixes.
    std::string net(const char *n) const { return std::string(n) + "/" + std::to_string(plen()); }
    // The Ith prefix of a run: V6_FROM + I as its third group, or
    // V4_FIRST.(V4_FROM + I / 256).(I % 256).0.
    std::string nth_net(int i, int v6_from, int v4_first, int v4_from) const
    {
        char b[64];
        if (v6())
            snprintf(b, sizeof b, "2001:db8:%x::", v6_from + i);
        else
            snprintf(b, sizeof b, "%d.%d.%d.0", v4_first, v4_from + i / 256, i % 256);
        return b;
    }
    // Adds to the buffer a route to TO through B, its path pushing LABELS
    // (none: a plain path).
    void add_via_b(const std::string &to, const std::vector<uint32_t> &labels)
    {
        addr n = ip(to.c_str()), h = ip(p().b), zero{};
        ASSERT_EQ(a_.add_route(buf_, n.b, plen(), 0, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 0, h.b, 0, 0, GetParam().afi, zero.b), 1);
        if (!labels.empty()) {
            ASSERT_EQ(coprin_batch_buffer_path_set_remote_label_stack(c, buf_, (uint8_t)labels.size(), labels.data()),
                      1);
        }
        ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    }
    std::string routes(const topo &t)
    {
        std::string out;
        run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "show", "proto", "200"}, &out);
        return rib_scenario::one_hop_as_carried(out);
    }
    bool pings(const topo &t)
    {
        return run({"/usr/sbin/ip", "netns", "exec", t.a, "/usr/bin/ping", v6() ? "-6" : "-4", "-c1", "-W1",
                    p().target}) == 0;
    }
    // F is the forwarding node's own namespace, not a VRF's: outside the
    // VRFs' folder.
    void link_forwarding_ns(const topo &t)
    {
        std::string dir = root_->host("/var/run/fib");
        plat_mkdirs(dir.c_str(), 0755);
        ASSERT_EQ(symlink(("/var/run/netns/" + t.f).c_str(), (dir + "/" + t.f).c_str()), 0);
    }
    void vrf_route(bool late);
    // The update groups the server shows, by id.
    std::set<std::string> groups()
    {
        std::set<std::string> out;
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, v6() ? "/oper/coprin-6/gl/" : "/oper/coprin-4/gl/", DRAVO_BIND_OPTION_OPER) != 0)
            return out;
        dravo_list_t list = nullptr;
        if (dravo_list_page(show, "updategroup/", nullptr, 0, &list, nullptr, 0) == 0) {
            const char *name;
            int32_t type;
            uint32_t len;
            while (dravo_list_next(list, &name, &type, &len) == 0)
                out.emplace(name, len);
            dravo_list_free(list);
        }
        dravo_unbind(show);
        return out;
    }
    std::vector<std::string> checker(const topo &t, const char *kind)
    {
        return {tessa_test::bin_path("fib_consumer"), "-f", v6() ? "6" : "4", "-n", "/var/run/fib/" + t.f, "-C", kind};
    }
    // prog: the product's, or the test-only build whose next send goes
    // unanswered (/fib-deaf) and whose removals are refused
    // (/fib-refuse-removal).
    std::unique_ptr<Proc> consumer(const topo &t, const char *prog = "fib_consumer")
    {
        const std::string bin =
            tessa_test::bin_path(strcmp(prog, "fib_consumer") == 0 ? prog : std::string("../test-bin/") + prog);
        return std::make_unique<Proc>(
            std::vector<std::string>{bin, "-f", v6() ? "6" : "4", "-n", "/var/run/fib/" + t.f},
            std::map<std::string, std::string>{}, root_->host("/fib.out"));
    }
    // What most scenarios start from: the namespaces, F where the consumer
    // looks for it, a client with protocol 3 registered, and the consumer
    // PROG (as consumer() takes it) programming F. It stops at a failed
    // step; under ASSERT_NO_FATAL_FAILURE, so does the test.
    void start(const char *prog = "fib_consumer")
    {
        t.make(v6());
        ASSERT_TRUE(t.ok);
        ASSERT_NO_FATAL_FAILURE(link_forwarding_ns(t));
        c = bind();
        proto = reg(c, 3, "", 1);
        fib = consumer(t, prog);
    }
    // Set by start(), named as the tests use them.
    topo t;
    coprin_conn_p c = nullptr;
    uint16_t proto = 0;
    std::unique_ptr<Proc> fib;
    // The cookies answered, and the last one apply() sent.
    cookies answers_;
    uint32_t cookie_ = 0;
};

bool has(const std::string &s, const std::string &what) { return s.find(what) != std::string::npos; }

// Cookie answers with the routes forwarding refused, as the answers name
// them: prefix text and why, by cookie.
struct refusals {
    std::mutex mu;
    std::set<uint32_t> answered;
    std::map<uint32_t, std::vector<std::pair<std::string, std::string>>> named;
    const int afi;
    explicit refusals(uint32_t family) : afi((int)family) {}
    static void on_cookie(uint32_t, uint16_t, uint32_t cookie, void *user)
    {
        auto *k = static_cast<refusals *>(user);
        std::lock_guard<std::mutex> g(k->mu);
        k->answered.insert(cookie);
    }
    static void on_refused(uint32_t, uint16_t, uint32_t cookie, uint8_t len, const uint8_t *prefix, const char *why,
                           uint32_t why_len, void *user)
    {
        auto *k = static_cast<refusals *>(user);
        char b[64] = "more";
        if (prefix)
            inet_ntop(k->afi == 2 ? AF_INET6 : AF_INET, prefix, b, sizeof b);
        std::lock_guard<std::mutex> g(k->mu);
        k->named[cookie].emplace_back(std::string(b) + "/" + std::to_string(len), std::string(why, why_len));
    }
    std::vector<std::pair<std::string, std::string>> of(uint32_t cookie)
    {
        std::lock_guard<std::mutex> g(mu);
        return named[cookie];
    }
    bool answered_now(coprin_conn_p c, uint32_t cookie)
    {
        coprin_fetch_update(c, this, COPRIN_FETCH_FIB_REFUSED, (void *)on_refused, COPRIN_FETCH_FIB_FEEDBACK,
                            (void *)on_cookie, COPRIN_FETCH_END);
        std::lock_guard<std::mutex> g(mu);
        return answered.count(cookie) != 0;
    }
};
}  // namespace

// A route forwarding cannot program is not installed: a label push where
// the kernel has no MPLS and, for IPv6, a link-local next hop naming no
// interface. Its refusal is logged with the prefix and the table, and the
// answer of the cookie sent after it names it; a route it installs is not
// named.
TEST_P(RibFibKernel, RefusedRoutesAreNamedInTheCookiesAnswer)
{
    ASSERT_NO_FATAL_FAILURE(start());
    refusals k(GetParam().afi);
    char tbl[16];
    snprintf(tbl, sizeof tbl, "0x%x", GetParam().table);
    const std::string net = std::string(p().target_net) + "/" + std::to_string(plen());
    const std::string extra = std::string(p().extra_net) + "/" + std::to_string(plen());
    const bool mpls = access("/proc/sys/net/mpls", F_OK) == 0;

    // A plain route and a labelled one, then the cookie.
    ASSERT_EQ(send(c, proto, p().target_net, {p().b}, {0}), BATCH_ALL_ACTIVE);
    a_.init(buf_, GetParam().table, proto);
    ASSERT_NO_FATAL_FAILURE(add_via_b(p().extra_net, {16001, 16002}));
    ASSERT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, 7), 1);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.answered_now(c, 7); }, std::chrono::seconds(60)))
        << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_TRUE(has(routes(t), net + " via " + p().b)) << routes(t);
    const auto seven = k.of(7);
    if (!mpls) {
        EXPECT_FALSE(has(routes(t), extra)) << routes(t);
        ASSERT_EQ(seven.size(), 1u) << "only the labelled route is named";
        EXPECT_EQ(seven[0].first, extra);
        EXPECT_TRUE(has(seven[0].second, "MPLS label push")) << seven[0].second;
        EXPECT_TRUE(has(tessa_test::read_file(root_->host("/fib.out")),
                        "route " + extra + ", table " + tbl + ": not programmed: an MPLS label push"))
            << tessa_test::read_file(root_->host("/fib.out"));
    } else {
        EXPECT_TRUE(seven.empty()) << seven[0].second;
    }
    if (!v6())
        return;
    // A link-local next hop without an interface names no link.
    ASSERT_EQ(send(c, proto, p().target_net, {"fe80::1"}, {0}, false, 8), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.answered_now(c, 8); }, std::chrono::seconds(60)));
    const auto eight = k.of(8);
    ASSERT_EQ(eight.size(), 1u);
    EXPECT_EQ(eight[0].first, net);
    EXPECT_TRUE(has(eight[0].second, "fe80::1 is link-local and names no interface")) << eight[0].second;
    EXPECT_FALSE(has(routes(t), net)) << "what the kernel held of it goes: " << routes(t);
}

// Many refused in batches before one cookie, forwarding refusing the first
// ones long before the cookie comes: its answer names each of them, over
// as many records as it takes, and none of the routes forwarding took, so
// only the refused fail. 40 of 100; then 5000 of 5100, more than one fetch
// buffer holds.
TEST_P(RibFibKernel, AnswerNamesEveryRefusalOfABatch)
{
    if (access("/proc/sys/net/mpls", F_OK) == 0)
        GTEST_SKIP() << "this kernel has MPLS: label pushes are programmed, none is refused";
    ASSERT_NO_FATAL_FAILURE(start());
    refusals k(GetParam().afi);
    auto prefix = [&](int i) { return nth_net(i, 0x1000, 10, 100); };
    // Prefixes of their own each round: one the RIB has already is not sent again.
    struct round {
        int routes, refused;
        uint32_t cookie;
        int base;
    };
    for (round r : {round{100, 40, 21, 0}, round{5100, 5000, 22, 100}}) {
        SCOPED_TRACE(r.routes);
        std::set<std::string> want;
        const int per_batch = 25;
        auto pfx = [&](int i) { return prefix(r.base + i); };
        for (int first = 0; first < r.routes; first += per_batch) {
            a_.init(buf_, GetParam().table, proto);
            for (int i = first; i < std::min(r.routes, first + per_batch); i++) {
                std::vector<uint32_t> labels;
                // The refused are spread through the batch, not at its end.
                if (r.refused == 40 ? i % 5 < 2 : i % 51 != 0) {
                    labels.push_back(16000 + i);
                    want.insert(pfx(i) + "/" + std::to_string(plen()));
                }
                ASSERT_NO_FATAL_FAILURE(add_via_b(pfx(i), labels));
            }
            if (first + per_batch >= r.routes) {
                ASSERT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, r.cookie), 1);
            }
            ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
        }
        ASSERT_EQ((int)want.size(), r.refused);
        ASSERT_TRUE(tessa_test::wait_for([&] { return k.answered_now(c, r.cookie); }, std::chrono::seconds(120)))
            << tessa_test::read_file(root_->host("/fib.out")).substr(0, 4000);
        std::set<std::string> named;
        for (const auto &[pfx, why] : k.of(r.cookie)) {
            EXPECT_NE(pfx, "more/255") << "every refusal is named";
            EXPECT_TRUE(named.insert(pfx).second) << pfx << " named twice";
        }
        EXPECT_EQ(named, want);
        std::string in = routes(t);
        EXPECT_TRUE(has(in, pfx(r.refused == 40 ? 2 : 0) + "/" + std::to_string(plen()) + " via " + p().b)) << in;
        EXPECT_FALSE(has(in, pfx(1) + "/" + std::to_string(plen()) + " ")) << "refused: not in the kernel";
    }
}

// Batches sent back to back, each with its cookie: a good one, four whose
// routes forwarding refuses, a good one. Each answer names the refusals of
// its own batch, once: none for the good ones (the first answered after
// the refused ones went), every route of a refused batch in its cookie's
// answer and in no other.
TEST_P(RibFibKernel, EachRefusalIsNamedOnceByTheCookieOfItsBatch)
{
    if (access("/proc/sys/net/mpls", F_OK) == 0)
        GTEST_SKIP() << "this kernel has MPLS: label pushes are programmed, none is refused";
    ASSERT_NO_FATAL_FAILURE(start());
    refusals k(GetParam().afi);
    auto pfx = [&](int i) { return nth_net(i, 0x3000, 10, 130); };
    const int per_batch = 20;
    const bool refused_batch[] = {false, true, true, true, true, false};
    std::map<uint32_t, std::set<std::string>> want;
    for (int b = 0; b < 6; b++) {
        const uint32_t cookie = 41 + b;
        want[cookie];
        a_.init(buf_, GetParam().table, proto);
        for (int i = b * per_batch; i < (b + 1) * per_batch; i++) {
            std::vector<uint32_t> labels;
            if (refused_batch[b]) {
                labels.push_back(17000 + i);
                want[cookie].insert(pfx(i) + "/" + std::to_string(plen()));
            }
            ASSERT_NO_FATAL_FAILURE(add_via_b(pfx(i), labels));
        }
        ASSERT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, cookie), 1);
        ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    }
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.answered_now(c, 46); }, std::chrono::seconds(60)))
        << tessa_test::read_file(root_->host("/fib.out")).substr(0, 4000);
    std::set<std::string> all;
    for (auto &[cookie, routes] : want) {
        SCOPED_TRACE(cookie);
        std::set<std::string> named;
        for (const auto &[pfx, why] : k.of(cookie)) {
            EXPECT_TRUE(all.insert(pfx).second) << pfx << " named twice";
            named.insert(pfx);
        }
        EXPECT_EQ(named, routes);
    }
}

// A route refused, then deleted, then sent again and installed, all before
// one cookie: the answer names what is still refused, not that route.
// Forwarding gets the delete in a buffer of its own (a refused route sent
// with it shows when that buffer was applied).
TEST_P(RibFibKernel, RouteRefusedDeletedAndInstalledAgainIsNotNamed)
{
    if (access("/proc/sys/net/mpls", F_OK) == 0)
        GTEST_SKIP() << "this kernel has MPLS: label pushes are programmed, none is refused";
    ASSERT_NO_FATAL_FAILURE(start());
    refusals k(GetParam().afi);
    char tbl[16];
    snprintf(tbl, sizeof tbl, "0x%x", GetParam().table);
    const std::string x = net(p().target_net), y = net(p().extra_net);
    auto refused_in_log = [&](const std::string &pfx) {
        return has(tessa_test::read_file(root_->host("/fib.out")),
                   "route " + pfx + ", table " + tbl + ": not programmed");
    };
    a_.init(buf_, GetParam().table, proto);
    ASSERT_NO_FATAL_FAILURE(add_via_b(p().target_net, {16001}));
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return refused_in_log(x); }))
        << tessa_test::read_file(root_->host("/fib.out"));
    a_.init(buf_, GetParam().table, proto);
    addr n = ip(p().target_net);
    ASSERT_EQ(a_.add_route(buf_, n.b, plen(), 0, 1), 1);
    ASSERT_NO_FATAL_FAILURE(add_via_b(p().extra_net, {16001}));
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return refused_in_log(y); }))
        << tessa_test::read_file(root_->host("/fib.out"));
    ASSERT_EQ(send(c, proto, p().target_net, {p().b}, {0}, false, 9), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.answered_now(c, 9); }, std::chrono::seconds(60)))
        << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_TRUE(has(routes(t), x + " via " + p().b)) << routes(t);
    const auto nine = k.of(9);
    ASSERT_EQ(nine.size(), 1u) << (nine.size() > 1 ? nine[0].first + ", " + nine[1].first : "");
    EXPECT_EQ(nine[0].first, y);
}

// Where the kernel has MPLS, a labelled route goes in with its label stack.
TEST_P(RibFibKernel, LabelledRouteGoesInWithItsStackWhereTheKernelHasMpls)
{
    if (access("/proc/sys/net/mpls", F_OK) != 0)
        GTEST_SKIP() << "this kernel has no MPLS (no /proc/sys/net/mpls): label pushes are refused, not programmed";
    ASSERT_NO_FATAL_FAILURE(start());
    a_.init(buf_, GetParam().table, proto);
    ASSERT_NO_FATAL_FAILURE(add_via_b(p().extra_net, {16001, 16002}));
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    const std::string extra = net(p().extra_net);
    EXPECT_TRUE(tessa_test::wait_for([&] { return has(routes(t), extra + " encap mpls 16001/16002 via " + p().b); }))
        << routes(t) << tessa_test::read_file(root_->host("/fib.out"));
}

TEST_P(RibFibKernel, RoutesForwardInTheKernelAndAfterARestartNothingStaleStays)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string net = std::string(p().target_net) + "/" + std::to_string(plen());
    const std::string extra = std::string(p().extra_net) + "/" + std::to_string(plen());

    EXPECT_FALSE(pings(t)) << "no route in F yet";
    ASSERT_EQ(send(c, proto, p().target_net, {p().b}, {0}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return has(routes(t), net + " via " + p().b); }))
        << routes(t) << tessa_test::read_file(root_->host("/fib.out"));
    // The first ping may wait for neighbour discovery: tried until it
    // goes through.
    EXPECT_TRUE(tessa_test::wait_for([&] { return pings(t); }));

    ASSERT_EQ(send(c, proto, p().extra_net, {p().hops[0], p().hops[1], p().hops[2], p().hops[3]}, {1, 2, 3, 4}),
              BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return has(routes(t), "weight 4"); })) << routes(t);
    std::string r = routes(t);
    for (int k = 0; k < 4; k++)
        EXPECT_TRUE(has(r, std::string("nexthop via ") + p().hops[k] + " dev vfb")) << r;
    for (int k = 1; k <= 4; k++)
        EXPECT_TRUE(has(r, "weight " + std::to_string(k))) << r;

    ASSERT_EQ(send(c, proto, p().target_net, {p().b}, {0}, true), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return !has(routes(t), net); })) << routes(t);
    EXPECT_FALSE(pings(t));

    // Killed; meanwhile one route goes, one comes and one is re-pointed.
    ASSERT_EQ(send(c, proto, p().target_net, {p().b}, {0}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return has(routes(t), net + " via " + p().b); })) << routes(t);
    fib->stop(SIGKILL);
    fib.reset();
    ASSERT_EQ(send(c, proto, p().extra_net, {p().hops[0], p().hops[1], p().hops[2], p().hops[3]}, {1, 2, 3, 4}, true),
              BATCH_ALL_ACTIVE);
    const char *third = v6() ? "2001:db8:79::" : "192.0.2.0";
    ASSERT_EQ(send(c, proto, third, {p().b}, {0}), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, p().target_net, {p().b}, {0}, true), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, p().target_net, {p().hops[1]}, {0}), BATCH_ALL_ACTIVE);
    fib = consumer(t);
    const std::string third_net = std::string(third) + "/" + std::to_string(plen());
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::string x = routes(t);
        return !has(x, extra) && has(x, third_net + " via " + p().b) && has(x, net + " via " + p().hops[1]);
    })) << routes(t) << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_FALSE(has(routes(t), "nexthop")) << "the deleted multipath route stayed";
}

// Routes of ours an earlier run left in the kernel, in the default table's
// namespace and in a VRF's, of tables the RIB has no route of: within 5 s
// of forwarding's start they are gone, though the fresh RIB's start-up
// (its own length, 150 s) holds its tables' end of data back.
TEST_P(RibFibKernel, EarlierRunsRoutesOfTablesWithoutRoutesGoAtStart)
{
    server_.reset();
    server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                     std::map<std::string, std::string>{}, root_->host("/server.out"));
    const std::string svc = root_->host(v6() ? "/dev/ip/coprin6" : "/dev/ip/coprin4");
    ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0 && server_->running(); }));
    t.make(v6());
    ASSERT_TRUE(t.ok);
    ASSERT_NO_FATAL_FAILURE(link_forwarding_ns(t));
    const std::string vrf = "red" + std::to_string(getpid() % 100000), host_ns = "tfr" + vrf.substr(3);
    ASSERT_EQ(run({"/usr/sbin/ip", "netns", "add", host_ns}), 0);
    struct drop {
        std::string n;
        ~drop() { run({"/usr/sbin/ip", "netns", "del", n}); }
    } d{host_ns};
    const char *fam = v6() ? "-6" : "-4";
    const char *local = v6() ? "fd88::1/64" : "10.88.0.1/24", *gw = v6() ? "fd88::2" : "10.88.0.2";
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", host_ns, "link", "add", "dv", "type", "veth", "peer", "name", "dw"}), 0);
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", host_ns, "link", "set", "dv", "up"}), 0);
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", host_ns, "link", "set", "dw", "up"}), 0);
    std::vector<std::string> a{"/usr/sbin/ip", "-n", host_ns, fam, "addr", "add", local, "dev", "dv"};
    if (v6())
        a.push_back("nodad");
    ASSERT_EQ(run(a), 0);
    const std::string nsdir = root_->host("/var/run/netns");
    plat_mkdirs(nsdir.c_str(), 0755);
    ASSERT_EQ(symlink(("/var/run/netns/" + host_ns).c_str(), (nsdir + "/" + vrf).c_str()), 0);
    uint32_t vrf_id = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id(vrf.c_str(), &vrf_id), 0u);
    const std::string net = std::string(p().target_net) + "/" + std::to_string(plen());
    const std::string extra = std::string(p().extra_net) + "/" + std::to_string(plen());
    for (const std::string &n : {net, extra}) {
        ASSERT_EQ(run({"/usr/sbin/ip", "-n", t.f, fam, "route", "add", n, "via", p().b, "proto", "200"}), 0);
        ASSERT_EQ(run({"/usr/sbin/ip", "-n", host_ns, fam, "route", "add", n, "via", gw, "proto", "200"}), 0);
    }
    auto vrf_routes = [&] {
        std::string out;
        run({"/usr/sbin/ip", "-n", host_ns, fam, "route", "show", "proto", "200"}, &out);
        return out;
    };
    ASSERT_TRUE(has(routes(t), extra) && has(vrf_routes(), extra)) << routes(t) << vrf_routes();
    fib = consumer(t);
    EXPECT_TRUE(tessa_test::wait_for([&] { return routes(t).empty() && vrf_routes().empty(); },
                                     std::chrono::seconds(5)))
        << "default table's namespace:\n" << routes(t) << "VRF's:\n" << vrf_routes()
        << tessa_test::read_file(root_->host("/fib.out"));
}

// A route of ours the RIB does not hold is in the kernel when the
// consumer's channel drops (a send whose answers went unread) and it joins
// again the server, which did not restart: that join's end of data is the
// converged table's, and the route goes at it; the RIB's routes stay. A
// second drop with nothing stale: the download sends every route the join
// found again, and its end of data says that none was left.
TEST_P(RibFibKernel, ConsumerRejoiningARunningServerDropsWhatItWasNotSentAtEndOfData)
{
    ASSERT_NO_FATAL_FAILURE(start("fib_consumer_aft_hold"));
    const char *kept = p().target_net, *later = p().extra_net, *stale = v6() ? "2001:db8:7b::" : "198.18.4.0";
    const char *last = v6() ? "2001:db8:7c::" : "198.18.5.0";
    ASSERT_TRUE(apply(kept, {p().b}, false)) << tessa_test::read_file(root_->host("/fib.out"));
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "add", net(stale), "via", p().b, "proto",
                   "200"}),
              0);
    auto count = [&](const std::string &what) {
        const std::string log = tessa_test::read_file(root_->host("/fib.out"));
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            n++;
        return n;
    };
    const std::string deaf = root_->host("/fib-deaf"), rejoined = "producer went; rejoining",
                      removed = " stale routes removed at end of data";
    auto drop_channel = [&](const char *to) {
        FILE *f = fopen(deaf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        const int before = count(rejoined);
        ASSERT_TRUE(apply(to, {p().b}, false)) << tessa_test::read_file(root_->host("/fib.out"));
        ASSERT_EQ(count(rejoined), before + 1) << tessa_test::read_file(root_->host("/fib.out"));
    };
    ASSERT_NO_FATAL_FAILURE(drop_channel(later));
    EXPECT_TRUE(tessa_test::wait_for([&] { return !has(routes(t), net(stale)); }, std::chrono::seconds(30)))
        << routes(t) << tessa_test::read_file(root_->host("/fib.out"));
    std::string r = routes(t);
    EXPECT_TRUE(has(r, net(kept) + " via " + p().b) && has(r, net(later) + " via " + p().b)) << r;

    const int said = count(removed), none_left = count(": 0" + removed);
    ASSERT_NO_FATAL_FAILURE(drop_channel(last));
    EXPECT_TRUE(tessa_test::wait_for([&] { return count(removed) > said; }, std::chrono::seconds(30)))
        << "no end of data after the second rejoin\n" << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_EQ(count(": 0" + removed), none_left + 1) << tessa_test::read_file(root_->host("/fib.out"));
    r = routes(t);
    for (const char *n : {kept, later, last})
        EXPECT_TRUE(has(r, net(n) + " via " + p().b)) << n << "\n" << r;
}

// The RIB server killed -9 with routes in forwarding and started again: its
// start-up (20 s here, longer than the producer takes to come back) holds
// the table's end of data back while the producer sends but one route
// again and says its update is complete, and until that end of data every
// route stays in the kernel; then the routes not sent again go.
TEST_P(RibFibKernel, RestartingServersRoutesStayInForwardingUntilItsEndOfData)
{
    ASSERT_NO_FATAL_FAILURE(start());
    constexpr int k_routes = 40;
    auto net_of = [&](int i) { return nth_net(i, 0x2000, 10, 150); };
    for (int i = 0; i < k_routes; i++)
        ASSERT_EQ(send(c, proto, net_of(i).c_str(), {p().b}, {0}, false, i + 1 == k_routes ? ++cookie_ : 0),
                  BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return answers_.fetch(c) == cookie_; }));
    auto held = [&] {
        const std::string r = routes(t);
        int n = 0;
        for (int i = 0; i < k_routes; i++)
            n += has(r, net(net_of(i).c_str()) + " via " + p().b);
        return n;
    };
    ASSERT_EQ(held(), k_routes) << routes(t);
    auto removals = [&] {
        const std::string log = tessa_test::read_file(root_->host("/fib.out"));
        int n = 0;
        for (size_t at = log.find("stale routes removed"); at != std::string::npos;
             at = log.find("stale routes removed", at + 1))
            n++;
        return n;
    };
    const int removed_before = removals();

    server_->stop(SIGKILL);
    server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                     std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "20"}},
                                     root_->host("/server2.out"));
    ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_rebind(c) >= 0; }))
        << tessa_test::read_file(root_->host("/server2.out"));
    proto = reg(c, 3, "", 1);
    ASSERT_NE(proto, 0xFFFF);
    // Sampled until forwarding has the route sent again.
    ASSERT_EQ(send(c, proto, net_of(0).c_str(), {p().b}, {0}, false, ++cookie_), BATCH_ALL_ACTIVE);
    a_.init(buf_, GetParam().table, proto);
    ASSERT_EQ(coprin_batch_buffer_converge(c, buf_, 1, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    int least = k_routes;
    ASSERT_TRUE(tessa_test::wait_for(
        [&] {
            least = std::min(least, held());
            return answers_.fetch(c) == cookie_;
        },
        std::chrono::seconds(60)))
        << tessa_test::read_file(root_->host("/fib.out"));
    least = std::min(least, held());
    EXPECT_EQ(least, k_routes) << "routes left forwarding before the server's end of data\n"
                               << tessa_test::read_file(root_->host("/fib.out"));
    ASSERT_TRUE(tessa_test::wait_for([&] { return removals() > removed_before; }, std::chrono::seconds(60)))
        << "no end of data after the restart\n" << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_TRUE(tessa_test::wait_for([&] { return held() == 1; })) << routes(t);
    EXPECT_TRUE(has(routes(t), net(net_of(0).c_str()) + " via " + p().b)) << routes(t);
}

// Routes through gRIBI next hops and groups (records of the IPv6 server's
// AFT table) with that server killed -9 and started again: its producer
// writes one of the two next hops and one of the two groups again (both
// groups hold the next hop written again) and the routes are sent again,
// and every route stays in the kernel through the server's start-up (6 s
// here) until the AFT table's converged end of data; then the next hop and
// the group not written again go, with the routes through them.
TEST_P(RibFibKernel, RoutesThroughGribiNextHopsStayUntilTheServersEndOfData)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // IPv4's routes go through the IPv6 server's records: that server runs
    // beside the one under test.
    std::unique_ptr<Proc> aft_server;
    auto start_aft_server = [&](const char *out, const char *startup) {
        aft_server = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path("coprin6")},
                                            std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", startup}},
                                            root_->host(out));
    };
    if (!v6())
        start_aft_server("/aft-server.out", "1");
    coprin_conn_p a = nullptr;
    ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_bind(COPRIN_AFI_IPV6, &a) >= 0; }));
    conns_.push_back(a);
    std::unique_ptr<rib_batch_buffer, void (*)(rib_batch_buffer *)> abuf(coprin6_batch_buffer_allocate(0),
                                                                         coprin6_batch_buffer_free);
    std::unique_ptr<rib_batch_args_out, void (*)(rib_batch_args_out *)> aout(coprin6_batch_args_out_allocate(),
                                                                             coprin6_batch_args_out_free);
    ASSERT_TRUE(abuf && aout);
    rib_batch_buffer *ab = abuf.get();
    auto aft_reg = [&] {
        rib_batch_proto_chain *ch = coprin6_batch_proto_buffer_allocate(1);
        coprin_batch_proto_reg r{};
        r.tableid = slapi_aft::kTable;
        r.name_id = 20;  // "application"
        r.flags = slapi_aft::kRegFlag;
        r.distance = 5;
        r.purge_time = 600;
        coprin_batch_proto_result res[1]{};
        uint32_t n = 0;
        EXPECT_EQ(coprin6_batch_buffer_add_proto(ch, &r), 1);
        coprin6_batch_proto_buffer_send(a, ch, res, 1, &n);
        coprin6_batch_proto_buffer_free(ch);
        const bool ok = n == 1 && (res[0].result == BATCH_PROTOREG_SUCCESS || res[0].result == BATCH_PROTOREG_TBLFWDREF);
        return ok ? res[0].protoid : (uint16_t)0xFFFF;
    };
    constexpr uint32_t k_vrf = 0x60000000u;  // the default VRF's
    // Next hop I (1 or 2) forwards to hops[I]; groups 11 and 12 hold next
    // hop 1.
    auto write_aft = [&](uint16_t aft_proto, const std::vector<uint64_t> &nhs, const std::vector<uint64_t> &groups) {
        coprin6_batch_buffer_init(ab, slapi_aft::kTable, aft_proto);
        auto put = [&](const std::vector<uint8_t> &key, const std::vector<uint8_t> &data) {
            EXPECT_EQ(coprin_batch_buffer_opaque_add_init(a, ab, slapi_aft::kOpaqueType, (uint32_t)key.size(),
                                                          (uint32_t)data.size()),
                      1);
            EXPECT_EQ(coprin_batch_buffer_opaque_set_key(ab, (uint32_t)key.size(), key.data()), 1);
            EXPECT_EQ(coprin_batch_buffer_opaque_set_data(ab, (uint32_t)data.size(), data.data()), 1);
            EXPECT_EQ(coprin_batch_buffer_opaque_set_done(ab), 1);
        };
        for (uint64_t id : nhs) {
            slapi_aft::Nh n;
            n.afi = v6() ? 2 : 1;
            addr h = ip(p().hops[id]);
            memcpy(n.addr, h.b, sizeof n.addr);
            put(slapi_aft::key(slapi_aft::kNh, k_vrf, id), slapi_aft::encode(n));
        }
        for (uint64_t id : groups) {
            slapi_aft::Nhg g;
            g.members = {{1, 1}};
            put(slapi_aft::key(slapi_aft::kNhg, k_vrf, id), slapi_aft::encode(g));
        }
        return coprin6_batch_buffer_send(a, ab, aout.get());
    };
    uint16_t aft_proto = aft_reg();
    ASSERT_NE(aft_proto, 0xFFFF);
    ASSERT_EQ(write_aft(aft_proto, {1, 2}, {11, 12}), BATCH_ALL_ACTIVE);

    // Route I goes through next hop 1, next hop 2, group 11 or group 12.
    constexpr int k_routes = 12;
    auto net_of = [&](int i) { return nth_net(i, 0x2100, 10, 160); };
    auto via_of = [](int i) {
        const int k = i % 4;
        return coprin_via_aft_id{k < 2 ? (uint64_t)(1 + k) : (uint64_t)(9 + k), k_vrf,
                                 k < 2 ? COPRIN_VIA_AFT_NEXT_HOP : COPRIN_VIA_AFT_NEXT_HOP_GROUP, {}};
    };
    // The next hop a route's kernel route goes through.
    auto nh_of = [](int i) { return (uint64_t)(i % 4 == 1 ? 2 : 1); };
    auto send_routes = [&] {
        a_.init(buf_, GetParam().table, proto);
        for (int i = 0; i < k_routes; i++) {
            addr n = ip(net_of(i).c_str()), h = ip(p().b), zero{};
            EXPECT_EQ(a_.add_route(buf_, n.b, plen(), 0, 0), 1);
            EXPECT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 0, h.b, 0, 0, GetParam().afi, zero.b), 1);
            coprin_via_aft_id via = via_of(i);
            EXPECT_EQ(coprin_batch_buffer_path_set_via_aft_id(c, buf_, &via), 1);
            EXPECT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        }
        EXPECT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, ++cookie_), 1);
        return a_.send(c, buf_, out_);
    };
    ASSERT_EQ(send_routes(), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return answers_.fetch(c) == cookie_; }))
        << tessa_test::read_file(root_->host("/fib.out"));
    // The routes in the kernel through their next hop's address, of those
    // whose I % 4 is KIND (-1: all).
    auto held = [&](int kind = -1) {
        const std::string r = routes(t);
        int n = 0;
        for (int i = 0; i < k_routes; i++)
            n += (kind < 0 || i % 4 == kind) && has(r, net(net_of(i).c_str()) + " via " + p().hops[nh_of(i)]);
        return n;
    };
    ASSERT_TRUE(tessa_test::wait_for([&] { return held() == k_routes; }))
        << routes(t) << tessa_test::read_file(root_->host("/fib.out"));
    const std::string swept = "gRIBI next hops and groups not sent again removed at end of data";
    auto sweeps = [&] {
        const std::string log = tessa_test::read_file(root_->host("/fib.out"));
        int n = 0;
        for (size_t at = log.find(swept); at != std::string::npos; at = log.find(swept, at + 1))
            n++;
        return n;
    };
    const int swept_before = sweeps();

    if (v6()) {
        server_->stop(SIGKILL);
        server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                         std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "6"}},
                                         root_->host("/server2.out"));
    } else {
        aft_server->stop(SIGKILL);
        start_aft_server("/aft-server2.out", "6");
    }
    ASSERT_TRUE(tessa_test::wait_for([&] { return coprin_rebind(a) >= 0 && (!v6() || coprin_rebind(c) >= 0); }));
    aft_proto = aft_reg();
    ASSERT_NE(aft_proto, 0xFFFF);
    ASSERT_EQ(write_aft(aft_proto, {1}, {11}), BATCH_ALL_ACTIVE);
    if (v6()) {
        proto = reg(c, 3, "", 1);
        ASSERT_NE(proto, 0xFFFF);
    }
    ASSERT_EQ(send_routes(), BATCH_ALL_ACTIVE);
    // The routes sent again are answered within the server's start-up,
    // which holds the AFT table's converged end of data back: nothing was
    // dropped by then.
    int least = k_routes;
    ASSERT_TRUE(tessa_test::wait_for(
        [&] {
            least = std::min(least, held());
            return answers_.fetch(c) == cookie_;
        },
        std::chrono::seconds(60)))
        << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_EQ(sweeps(), swept_before) << "next hop 2 or group 12 dropped before the server's end of data\n"
                                      << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_TRUE(tessa_test::wait_for(
        [&] {
            // The kernel read before the log: the log says the drop before
            // the routes go.
            const int now = held();
            if (sweeps() > swept_before)
                return true;
            least = std::min(least, now);
            return false;
        },
        std::chrono::seconds(60)))
        << "next hop 2 and group 12 were not dropped at the end of data after the restart\n"
        << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_EQ(least, k_routes) << "routes left forwarding before the server's end of data\n"
                               << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_TRUE(tessa_test::wait_for([&] {
        return held(0) == k_routes / 4 && held(2) == k_routes / 4 && held(1) == 0 && held(3) == 0;
    })) << routes(t);
}

// The next-hop group a route of the kernel's listing goes through; 0 when
// it carries its next hops itself (or is not there).
unsigned long nhid_of(const std::string &routes, const std::string &net)
{
    size_t at = routes.find(net + " nhid ");
    if (at == std::string::npos || (at && routes[at - 1] != '\n'))
        return 0;
    return strtoul(routes.c_str() + at + net.size() + 6, nullptr, 10);
}

// Our next-hop objects in a namespace: id, and the line the kernel lists.
std::map<unsigned long, std::string> nexthop_lines(const std::string &ns)
{
    std::string out;
    tessa_test::run_capture({"/usr/sbin/ip", "-n", ns, "nexthop", "show", "protocol", "200"}, &out);
    std::map<unsigned long, std::string> ids;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.compare(0, 3, "id ") == 0)
            ids[strtoul(line.c_str() + 3, nullptr, 10)] = line;
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return ids;
}

std::set<unsigned long> object_ids(const std::string &ns)
{
    std::set<unsigned long> out;
    for (const auto &e : nexthop_lines(ns))
        out.insert(e.first);
    return out;
}

// The next hop of the listing through the gateway; 0 when none.
unsigned long hop_id(const std::map<unsigned long, std::string> &lines, const char *gw)
{
    for (const auto &[id, line] : lines)
        if (has(line, std::string(" via ") + gw + " dev "))
            return id;
    return 0ul;
}

// Our next-hop objects in a namespace: id, and whether it is a group.
std::map<unsigned long, bool> our_nexthops(const std::string &ns)
{
    std::map<unsigned long, bool> ids;
    for (const auto &[id, line] : nexthop_lines(ns))
        ids[id] = has(line, " group ");
    return ids;
}

// Multipath routes go through next-hop groups, one per set of next hops
// and weights, shared by the routes through it; the checker reads them
// with or without the namespace showing their next hops in the routes. A
// group removed behind the consumer's back is made again for the next
// route through those hops, and after a restart nothing of the last run's
// objects stays in the kernel.
TEST_P(RibFibKernel, MultipathRoutesShareTheGroupOfTheirNextHops)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<const char *> hops{p().hops[0], p().hops[1], p().hops[2], p().hops[3]};
    const char *second = v6() ? "2001:db8:79::" : "192.0.2.0";
    const char *other = v6() ? "2001:db8:7a::" : "198.18.0.0";
    const char *later = v6() ? "2001:db8:7b::" : "198.18.1.0";
    ASSERT_EQ(send(c, proto, p().extra_net, hops, {1, 2, 3, 4}), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, second, hops, {1, 2, 3, 4}), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, other, hops, {1, 1, 1, 1}), BATCH_ALL_ACTIVE);
    std::string r;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        r = routes(t);
        return nhid_of(r, net(p().extra_net)) && nhid_of(r, net(second)) && nhid_of(r, net(other));
    })) << r << tessa_test::read_file(root_->host("/fib.out"));
    const unsigned long shared = nhid_of(r, net(p().extra_net)), own = nhid_of(r, net(other));
    EXPECT_EQ(nhid_of(r, net(second)), shared) << r;
    EXPECT_NE(own, shared) << "other weights, another group: " << r;
    for (int k = 1; k <= 4; k++)
        EXPECT_TRUE(has(r, "weight " + std::to_string(k))) << r;
    std::map<unsigned long, bool> objects = our_nexthops(t.f);
    EXPECT_EQ(objects.size(), 6u) << "four next hops and two groups";
    EXPECT_TRUE(objects[shared] && objects[own]);

    std::string out;
    EXPECT_EQ(run(checker(t, "bg"), &out), 0) << out;
    EXPECT_TRUE(has(out, "check done: 0 mismatches")) << out;
    const std::vector<std::string> compat{"/usr/sbin/ip", "netns", "exec", t.f, "/usr/sbin/sysctl", "-qw"};
    auto set_compat = [&](const char *v) {
        std::vector<std::string> c2 = compat;
        c2.push_back(std::string("net.ipv4.nexthop_compat_mode=") + v);
        return run(c2);
    };
    if (set_compat("0") == 0) {
        EXPECT_FALSE(has(routes(t), "nexthop via")) << "the routes show their groups only: " << routes(t);
        EXPECT_EQ(run(checker(t, "bg"), &out), 0) << out;
        EXPECT_TRUE(has(out, "check done: 0 mismatches")) << out;
        EXPECT_EQ(set_compat("1"), 0);
    }

    // Removed by hand, with the route through it; the next route through
    // the same hops gets a group of its own again.
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", t.f, "nexthop", "del", "id", std::to_string(own)}), 0);
    ASSERT_EQ(send(c, proto, later, hops, {1, 1, 1, 1}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return has(r = routes(t), net(later)); }))
        << r << tessa_test::read_file(root_->host("/fib.out"));
    const unsigned long again = nhid_of(r, net(later));
    EXPECT_NE(again, 0u) << r;
    EXPECT_NE(again, own) << r;
    EXPECT_TRUE(our_nexthops(t.f)[again]);

    // Killed; meanwhile the routes through the shared group go.
    objects = our_nexthops(t.f);
    fib->stop(SIGKILL);
    fib.reset();
    ASSERT_EQ(send(c, proto, p().extra_net, hops, {1, 2, 3, 4}, true), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, second, hops, {1, 2, 3, 4}, true), BATCH_ALL_ACTIVE);
    fib = consumer(t);
    std::map<unsigned long, bool> now;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        r = routes(t);
        now = our_nexthops(t.f);
        bool old = std::any_of(objects.begin(), objects.end(), [&](const auto &e) { return now.count(e.first); });
        return !old && nhid_of(r, net(other)) && nhid_of(r, net(later)) && !has(r, net(p().extra_net)) &&
               !has(r, net(second));
    })) << r << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_EQ(nhid_of(r, net(other)), nhid_of(r, net(later))) << r;
    EXPECT_EQ(now.size(), 5u) << "four next hops and the one group in use";
}

// A next-hop group leaves the kernel once its last route went or moved to
// another group, and a next hop once its last group went; while another
// route or group still refers to one, it stays. A restarted consumer makes
// its own, and the last run's go at the end of data.
TEST_P(RibFibKernel, NextHopObjectsLeaveTheKernelWithTheirLastRoute)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // One change of the route: from's paths go, to's come.
    auto move = [&](const char *to, const std::vector<const char *> &from, const std::vector<const char *> &via) {
        a_.init(buf_, GetParam().table, proto);
        addr n = ip(to), zero{};
        EXPECT_EQ(a_.add_route(buf_, n.b, plen(), 0, 0), 1);
        for (const char *f : from) {
            addr a = ip(f);
            EXPECT_EQ(a_.delete_path(buf_, a.b, 0, 0), 1);
        }
        for (const char *v : via) {
            addr a = ip(v);
            EXPECT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, a.b, 0, GetParam().afi, zero.b, 0, 0, 1, 0x100001,
                                                    nullptr),
                      1);
        }
        EXPECT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, ++cookie_), 1);
        EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
        return tessa_test::wait_for([&] { return answers_.fetch(c) == cookie_; });
    };
    auto ids = [&] { return object_ids(t.f); };
    const auto &h = p().hops;
    const std::vector<const char *> x{h[0], h[1]}, y{h[2], h[3]}, z{h[1], h[2]};
    const char *r1 = p().extra_net, *r2 = v6() ? "2001:db8:79::" : "192.0.2.0";
    const char *r3 = v6() ? "2001:db8:7a::" : "198.18.0.0", *r4 = v6() ? "2001:db8:7b::" : "198.18.1.0";
    ASSERT_TRUE(apply(r1, x, false)) << tessa_test::read_file(root_->host("/fib.out"));
    ASSERT_TRUE(apply(r2, x, false));
    ASSERT_TRUE(apply(r3, y, false));
    ASSERT_TRUE(apply(r4, z, false));
    std::string r = routes(t);
    const unsigned long gx = nhid_of(r, net(r1)), gy = nhid_of(r, net(r3)), gz = nhid_of(r, net(r4));
    ASSERT_TRUE(gx && gy && gz) << r;
    EXPECT_EQ(nhid_of(r, net(r2)), gx) << r;
    const std::map<unsigned long, std::string> lines = nexthop_lines(t.f);
    ASSERT_EQ(lines.size(), 7u) << "four next hops and three groups";
    auto hop_of = [&](const char *gw) { return hop_id(lines, gw); };
    const unsigned long n0 = hop_of(h[0]), n1 = hop_of(h[1]), n2 = hop_of(h[2]), n3 = hop_of(h[3]);
    ASSERT_TRUE(n0 && n1 && n2 && n3) << lines.size();

    // x's group is still the second route's.
    ASSERT_TRUE(apply(r1, x, true));
    EXPECT_FALSE(has(routes(t), net(r1)));
    EXPECT_EQ(ids(), (std::set<unsigned long>{n0, n1, n2, n3, gx, gy, gz}));
    // The second moves to y's group: x's goes, and with it the next hop
    // only x's held; z's still holds the other.
    ASSERT_TRUE(move(r2, x, y));
    EXPECT_EQ(nhid_of(routes(t), net(r2)), gy) << routes(t);
    EXPECT_EQ(ids(), (std::set<unsigned long>{n1, n2, n3, gy, gz}));
    // z's only route goes: z's group and its next hop that y's does not hold.
    ASSERT_TRUE(apply(r4, z, true));
    EXPECT_EQ(ids(), (std::set<unsigned long>{n2, n3, gy}));
    EXPECT_EQ(nhid_of(routes(t), net(r3)), gy);
    EXPECT_TRUE(has(routes(t), net(r2) + " nhid " + std::to_string(gy))) << routes(t);

    // Killed; meanwhile the second route goes and the first comes back.
    fib->stop(SIGKILL);
    fib.reset();
    ASSERT_EQ(send(c, proto, r2, y, {1, 1}, true), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, r1, x, {1, 1}), BATCH_ALL_ACTIVE);
    fib = consumer(t);
    std::set<unsigned long> now;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        r = routes(t);
        now = ids();
        return !now.count(n2) && !now.count(n3) && !now.count(gy) && nhid_of(r, net(r1)) &&
               nhid_of(r, net(r3)) && !has(r, net(r2));
    })) << r << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_EQ(now.size(), 6u) << "four next hops and the two groups in use";
    EXPECT_FALSE(has(tessa_test::read_file(root_->host("/fib.out")), "not removed"))
        << tessa_test::read_file(root_->host("/fib.out"));
}

// A group of ours someone else changed is not used again and still goes
// with its last route; a next hop of ours someone else took (another
// protocol) is theirs: it stays, and its groups are not used again.
TEST_P(RibFibKernel, NextHopObjectsChangedByOthers)
{
    ASSERT_NO_FATAL_FAILURE(start());
    auto nhid = [&](const char *n) { return nhid_of(routes(t), net(n)); };
    auto ids = [&] { return object_ids(t.f); };
    const auto &h = p().hops;
    const std::vector<const char *> x{h[0], h[1]}, y{h[2], h[3]};
    const char *r1 = p().extra_net, *r2 = v6() ? "2001:db8:79::" : "192.0.2.0";
    const char *r3 = v6() ? "2001:db8:7a::" : "198.18.0.0", *r4 = v6() ? "2001:db8:7b::" : "198.18.1.0";
    ASSERT_TRUE(apply(r1, x, false)) << tessa_test::read_file(root_->host("/fib.out"));
    ASSERT_TRUE(apply(r3, y, false));
    const unsigned long gx = nhid(r1), gy = nhid(r3);
    ASSERT_TRUE(gx && gy) << routes(t);
    std::map<unsigned long, std::string> lines = nexthop_lines(t.f);
    auto hop_of = [&](const char *gw) { return hop_id(lines, gw); };
    const unsigned long n0 = hop_of(h[0]), n1 = hop_of(h[1]), n2 = hop_of(h[2]), n3 = hop_of(h[3]);
    ASSERT_TRUE(n0 && n1 && n2 && n3) << lines.size();
    const std::string dev = "vfb" + t.f.substr(3);
    // The kernel's next hops, for a change it refuses (ip says why on the
    // test's error output).
    auto all_nexthops = [&] {
        std::string o;
        run({"/usr/sbin/ip", "-d", "-n", t.f, "nexthop", "show"}, &o);
        return o;
    };

    // Replaced by hand, as it was: not ours as made any more.
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", t.f, "nexthop", "replace", "id", std::to_string(gx), "group",
                   std::to_string(n0) + "/" + std::to_string(n1)}),
              0)
        << all_nexthops();
    ASSERT_TRUE(apply(r2, x, false));
    const unsigned long gx2 = nhid(r2);
    EXPECT_TRUE(gx2 && gx2 != gx) << routes(t);
    ASSERT_TRUE(apply(r1, x, true));
    EXPECT_EQ(ids(), (std::set<unsigned long>{n0, n1, n2, n3, gx2, gy}));

    // Taken with another protocol: someone else's. The keyword as ip's
    // usage spells it: an abbreviation is ip's own to take or refuse (exit
    // 255, before the kernel is asked), and releases differ.
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", t.f, "nexthop", "replace", "id", std::to_string(n2), "via", h[2], "dev", dev,
                   "protocol", "99"}),
              0)
        << all_nexthops();
    ASSERT_TRUE(apply(r4, y, false));
    const unsigned long gy2 = nhid(r4);
    EXPECT_TRUE(gy2 && gy2 != gy) << routes(t);
    ASSERT_TRUE(apply(r3, y, true));
    lines = nexthop_lines(t.f);
    const unsigned long n2b = hop_of(h[2]);
    EXPECT_TRUE(n2b && n2b != n2) << "a next hop of ours for the one taken";
    EXPECT_EQ(ids(), (std::set<unsigned long>{n0, n1, n2b, n3, gx2, gy2}));
    std::string theirs;
    EXPECT_EQ(run({"/usr/sbin/ip", "-n", t.f, "nexthop", "show", "id", std::to_string(n2)}, &theirs), 0);
    EXPECT_TRUE(has(theirs, std::string("via ") + h[2])) << "theirs stays: " << theirs;
}

// Many groups coming and going at once (more than one send of removals,
// more changes than a socket of the default size holds the kernel's
// notices of): a group made is found again for its hops, every one leaves
// with its route, the next hops with them, and the next route gets a
// group again.
TEST_P(RibFibKernel, ManyNextHopGroupsLeaveTogether)
{
    ASSERT_NO_FATAL_FAILURE(start());
    cookies k;
    constexpr int n = 300;
    auto prefix_of = [&](int i) { return nth_net(i, 0x100, 172, 16); };
    // In one batch, route i through the four next hops, weighted as no
    // other route is.
    auto all = [&](bool del, uint32_t cookie) {
        a_.init(buf_, GetParam().table, proto);
        for (int i = 0; i < n; i++) {
            addr pfx = ip(prefix_of(i).c_str()), zero{};
            ASSERT_EQ(a_.add_route(buf_, pfx.b, plen(), 0, 0), 1);
            const uint32_t w[4] = {1u + i % 5, 1u + i / 5 % 5, 1u + i / 25 % 5, 1u + i / 125 % 5};
            for (int j = 0; j < 4; j++) {
                addr h = ip(p().hops[j]);
                if (del)
                    ASSERT_EQ(a_.delete_path(buf_, h.b, 0, 0), 1);
                else
                    ASSERT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h.b, 0, GetParam().afi, zero.b, 0, 0, w[j],
                                                            0x100001, nullptr),
                              1);
            }
        }
        ASSERT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, cookie), 1);
        ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
        ASSERT_TRUE(tessa_test::wait_for([&] { return k.fetch(c) == cookie; }))
            << tessa_test::read_file(root_->host("/fib.out"));
    };
    const std::string extra = std::string(p().extra_net) + "/" + std::to_string(plen());
    const std::vector<const char *> hops{p().hops[0], p().hops[1], p().hops[2], p().hops[3]};
    all(false, 1);
    // The first route's group is still known as the one of its hops.
    ASSERT_EQ(send(c, proto, p().extra_net, hops, {1, 1, 1, 1}, false, 2), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.fetch(c) == 2; }));
    std::string r = routes(t);
    EXPECT_EQ(nhid_of(r, extra), nhid_of(r, prefix_of(0) + "/" + std::to_string(plen()))) << r;
    std::map<unsigned long, bool> objects = our_nexthops(t.f);
    EXPECT_EQ(objects.size(), n + 4u) << "a group per route and the four next hops";
    // The others go; that one's group is still the one of its hops.
    all(true, 3);
    const char *later = v6() ? "2001:db8:79::" : "192.0.2.0";
    ASSERT_EQ(send(c, proto, later, hops, {1, 1, 1, 1}, false, 4), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.fetch(c) == 4; }));
    r = routes(t);
    EXPECT_EQ(nhid_of(r, std::string(later) + "/" + std::to_string(plen())), nhid_of(r, extra)) << r;
    EXPECT_EQ(our_nexthops(t.f).size(), 5u);
    ASSERT_EQ(send(c, proto, p().extra_net, hops, {1, 1, 1, 1}, true), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, later, hops, {1, 1, 1, 1}, true, 5), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.fetch(c) == 5; }));
    EXPECT_TRUE(our_nexthops(t.f).empty()) << our_nexthops(t.f).size() << " left";
    EXPECT_FALSE(has(routes(t), "nhid")) << routes(t);

    ASSERT_EQ(send(c, proto, p().extra_net, {p().hops[0], p().hops[1]}, {1, 1}, false, 6), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.fetch(c) == 6; }));
    r = routes(t);
    const unsigned long g = nhid_of(r, extra);
    EXPECT_NE(g, 0u) << r;
    objects = our_nexthops(t.f);
    EXPECT_EQ(objects.size(), 3u);
    EXPECT_TRUE(objects[g]);
    const std::string log = tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_FALSE(has(log, "not removed")) << log;
    EXPECT_FALSE(has(log, "notices of next-hop objects lost")) << log;
}

// Routes removed by someone else's hand no longer count for their group:
// it goes with the last one, and its next hops with it, without a buffer
// coming. A route of another protocol through a group of ours keeps it
// (the kernel would take that route with it), said so in the log, until
// that route goes too.
TEST_P(RibFibKernel, RoutesRemovedByOthersNoLongerHoldTheirGroup)
{
    ASSERT_NO_FATAL_FAILURE(start());
    auto by_hand = [&](const std::vector<std::string> &args) {
        std::vector<std::string> cmd{"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return run(cmd);
    };
    const auto &h = p().hops;
    const std::vector<const char *> x{h[0], h[1]}, y{h[2], h[3]};
    const char *r1 = p().extra_net, *r2 = v6() ? "2001:db8:79::" : "192.0.2.0";
    const char *r3 = v6() ? "2001:db8:7a::" : "198.18.0.0", *r4 = v6() ? "2001:db8:7b::" : "198.18.1.0";
    ASSERT_TRUE(apply(r1, x, false)) << tessa_test::read_file(root_->host("/fib.out"));
    ASSERT_TRUE(apply(r2, x, false));
    ASSERT_TRUE(apply(r3, y, false));
    const std::string r = routes(t);
    const unsigned long gx = nhid_of(r, net(r1)), gy = nhid_of(r, net(r3));
    ASSERT_TRUE(gx && gy && nhid_of(r, net(r2)) == gx) << r;
    const auto lines = nexthop_lines(t.f);
    const unsigned long n0 = hop_id(lines, h[0]), n1 = hop_id(lines, h[1]), n2 = hop_id(lines, h[2]),
                        n3 = hop_id(lines, h[3]);
    ASSERT_TRUE(n0 && n1 && n2 && n3) << lines.size();

    // One of x's routes removed by hand: the other still holds the group
    // (a buffer through y's, answered, shows the consumer has heard it).
    ASSERT_EQ(by_hand({"del", net(r1)}), 0);
    ASSERT_TRUE(apply(r4, y, false));
    EXPECT_EQ(object_ids(t.f), (std::set<unsigned long>{n0, n1, n2, n3, gx, gy}));
    // The other too: the group and its next hops go.
    ASSERT_EQ(by_hand({"del", net(r2)}), 0);
    EXPECT_TRUE(tessa_test::wait_for([&] { return object_ids(t.f) == std::set<unsigned long>{n2, n3, gy}; }))
        << object_ids(t.f).size() << tessa_test::read_file(root_->host("/fib.out"));

    // A route of another protocol through y's group holds it past our last.
    const char *theirs = v6() ? "2001:db8:7c::" : "198.18.2.0";
    ASSERT_EQ(by_hand({"add", net(theirs), "nhid", std::to_string(gy), "proto", "99"}), 0);
    ASSERT_TRUE(apply(r3, y, true));
    ASSERT_TRUE(apply(r4, y, true));
    EXPECT_EQ(object_ids(t.f), (std::set<unsigned long>{n2, n3, gy}));
    std::string kept;
    run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "show", net(theirs)}, &kept);
    EXPECT_TRUE(has(kept, "nhid " + std::to_string(gy))) << "their route stays: " << kept;
    const std::string log = tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_TRUE(has(log, "next-hop group " + std::to_string(gy) +
                             ": no route of ours uses it; kept, as 1 routes not ours do"))
        << log;
    ASSERT_EQ(by_hand({"del", net(theirs)}), 0);
    EXPECT_TRUE(tessa_test::wait_for([&] { return object_ids(t.f).empty(); }))
        << object_ids(t.f).size() << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_FALSE(has(tessa_test::read_file(root_->host("/fib.out")), "not removed"));

    // With no object of ours left, the consumer hears routes again from
    // before it makes the next: one not ours through it holds it as well.
    const char *r6 = v6() ? "2001:db8:7e::" : "198.18.4.0";
    ASSERT_TRUE(apply(r6, y, false));
    const unsigned long g2 = nhid_of(routes(t), net(r6));
    ASSERT_NE(g2, 0u) << routes(t);
    ASSERT_EQ(by_hand({"add", net(theirs), "nhid", std::to_string(g2), "proto", "99"}), 0);
    ASSERT_TRUE(apply(r6, y, true));
    EXPECT_TRUE(has(tessa_test::read_file(root_->host("/fib.out")),
                    "next-hop group " + std::to_string(g2) + ": no route of ours uses it; kept, as 1 routes not ours do"))
        << tessa_test::read_file(root_->host("/fib.out"));
    kept.clear();
    run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "show", net(theirs)}, &kept);
    EXPECT_TRUE(has(kept, "nhid " + std::to_string(g2))) << "their route stays: " << kept;
    ASSERT_EQ(by_hand({"del", net(theirs)}), 0);
    EXPECT_TRUE(tessa_test::wait_for([&] { return object_ids(t.f).empty(); }))
        << object_ids(t.f).size() << tessa_test::read_file(root_->host("/fib.out"));

    // Across a restart: the last run's group that a route not ours uses
    // stays at the end of data, with its next hops, and goes at the next
    // end of data once that route is gone.
    // (r1 and r2 are still the RIB's: sent again, they would change nothing.)
    const char *r5 = v6() ? "2001:db8:7d::" : "198.18.3.0";
    ASSERT_TRUE(apply(r5, x, false));
    const unsigned long g1 = nhid_of(routes(t), net(r5));
    ASSERT_NE(g1, 0u) << routes(t);
    ASSERT_EQ(by_hand({"add", net(theirs), "nhid", std::to_string(g1), "proto", "99"}), 0);
    const std::set<unsigned long> last = object_ids(t.f);
    ASSERT_EQ(last.size(), 3u);
    fib->stop(SIGKILL);
    fib.reset();
    ASSERT_EQ(send(c, proto, r5, x, {1, 1}, true), BATCH_ALL_ACTIVE);
    fib = consumer(t);
    EXPECT_TRUE(tessa_test::wait_for([&] {
        return has(tessa_test::read_file(root_->host("/fib.out")),
                   "3 next-hop objects of the last run stay: routes or groups not ours refer to them");
    })) << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_FALSE(has(routes(t), net(r5))) << routes(t);
    // (The RIB's r1 and r2 came again, through a group of this run.)
    auto left_of_last = [&] {
        std::set<unsigned long> now = object_ids(t.f), out;
        std::set_intersection(now.begin(), now.end(), last.begin(), last.end(), std::inserter(out, out.end()));
        return out;
    };
    EXPECT_EQ(left_of_last(), last);
    kept.clear();
    run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "show", net(theirs)}, &kept);
    EXPECT_TRUE(has(kept, "nhid " + std::to_string(g1))) << "their route stays: " << kept;
    ASSERT_EQ(by_hand({"del", net(theirs)}), 0);
    ASSERT_EQ(kill(fib->pid(), SIGHUP), 0);
    EXPECT_TRUE(tessa_test::wait_for([&] { return left_of_last().empty(); }))
        << left_of_last().size() << tessa_test::read_file(root_->host("/fib.out"));
}

// A route of one gateway refers to that gateway's object, shared by every
// such route and gone with the last one, and held past it by a route not
// ours.
TEST_P(RibFibKernel, RouteOfOneGatewayGoesThroughItsObject)
{
    ASSERT_NO_FATAL_FAILURE(start());
    auto shown = [&] {
        std::string out;
        run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "show", "proto", "200"}, &out);
        return out;
    };
    const char *gw = p().hops[0];
    const char *r1 = p().extra_net, *r2 = v6() ? "2001:db8:79::" : "192.0.2.0";
    ASSERT_TRUE(apply(r1, {gw}, false)) << tessa_test::read_file(root_->host("/fib.out"));
    ASSERT_TRUE(apply(r2, {gw}, false));
    std::string r = shown();
    const unsigned long o = nhid_of(r, net(r1));
    ASSERT_NE(o, 0u) << r;
    EXPECT_EQ(nhid_of(r, net(r2)), o) << r;
    EXPECT_TRUE(has(r, net(r1) + " nhid " + std::to_string(o) + " via " + gw)) << r;
    EXPECT_EQ(object_ids(t.f), (std::set<unsigned long>{o}));

    const char *theirs = v6() ? "2001:db8:7c::" : "198.18.2.0", *fam = v6() ? "-6" : "-4";
    ASSERT_EQ(
        run({"/usr/sbin/ip", "-n", t.f, fam, "route", "add", net(theirs), "nhid", std::to_string(o), "proto", "99"}),
        0);
    ASSERT_TRUE(apply(r1, {gw}, true));
    ASSERT_TRUE(apply(r2, {gw}, true));
    EXPECT_EQ(object_ids(t.f), (std::set<unsigned long>{o}));
    EXPECT_TRUE(has(tessa_test::read_file(root_->host("/fib.out")),
                    "next-hop object " + std::to_string(o) + ": no route of ours uses it; kept, as 1 routes not ours do"))
        << tessa_test::read_file(root_->host("/fib.out"));
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", t.f, fam, "route", "del", net(theirs)}), 0);
    EXPECT_TRUE(tessa_test::wait_for([&] { return object_ids(t.f).empty(); }))
        << object_ids(t.f).size() << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_FALSE(has(shown(), net(r1))) << shown();
}

// Notices lost (more of others' route changes than the socket holds while
// the consumer is stopped): the counts are read again from the kernel. A
// group whose last route was removed by hand meanwhile goes; one still in
// use stays and is used again.
TEST_P(RibFibKernel, LostNoticesAreReadAgainFromTheKernel)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto &h = p().hops;
    const std::vector<const char *> x{h[0], h[1]}, y{h[2], h[3]};
    const char *r1 = p().extra_net, *r2 = v6() ? "2001:db8:79::" : "192.0.2.0";
    const char *r3 = v6() ? "2001:db8:7a::" : "198.18.0.0";
    ASSERT_TRUE(apply(r1, x, false)) << tessa_test::read_file(root_->host("/fib.out"));
    ASSERT_TRUE(apply(r3, y, false));
    const std::string r = routes(t);
    const unsigned long gx = nhid_of(r, net(r1)), gy = nhid_of(r, net(r3));
    ASSERT_TRUE(gx && gy) << r;
    const auto lines = nexthop_lines(t.f);
    const unsigned long n2 = hop_id(lines, h[2]), n3 = hop_id(lines, h[3]);

    // A table of someone else's far past what the socket holds.
    const std::string batch = root_->host("/flood");
    {
        FILE *f = fopen(batch.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 40000; i++) {
            if (v6())
                fprintf(f, "route add 2001:db8:ff:%x::/64 dev lo table 77 proto 99\n", i);
            else
                fprintf(f, "route add 10.%d.%d.%d/32 dev lo table 77 proto 99\n", 200 + i / 65536, i / 256 % 256,
                        i % 256);
        }
        fclose(f);
    }
    ASSERT_EQ(kill(fib->pid(), SIGSTOP), 0);
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "del", net(r1)}), 0);
    std::string out;
    const int rc = run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "-batch", batch}, &out);
    ASSERT_EQ(kill(fib->pid(), SIGCONT), 0);
    ASSERT_EQ(rc, 0) << out;
    unlink(batch.c_str());
    ASSERT_TRUE(apply(r2, y, false));
    EXPECT_EQ(nhid_of(routes(t), net(r2)), gy) << routes(t);
    EXPECT_EQ(object_ids(t.f), (std::set<unsigned long>{n2, n3, gy}));
    const std::string log = tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_TRUE(has(log, "notices of next-hop objects or routes lost; reading the kernel's view again")) << log;
    ASSERT_TRUE(apply(r2, y, true));
    ASSERT_TRUE(apply(r3, y, true));
    EXPECT_TRUE(object_ids(t.f).empty()) << object_ids(t.f).size();
}

// A send of routes the kernel took but whose answers never came: the
// consumer rejoins, and its groups' counts are read back from the kernel
// rather than held for those answers, so the group still goes with its
// last route.
TEST_P(RibFibKernel, GroupOfAnUnansweredSendStillGoesWithItsLastRoute)
{
    ASSERT_NO_FATAL_FAILURE(start("fib_consumer_aft_hold"));
    const auto &h = p().hops;
    const std::vector<const char *> x{h[0], h[1]}, y{h[2], h[3]};
    const char *r1 = p().extra_net, *r3 = v6() ? "2001:db8:7a::" : "198.18.0.0";
    ASSERT_TRUE(apply(r3, y, false)) << tessa_test::read_file(root_->host("/fib.out"));
    const std::string deaf = root_->host("/fib-deaf");
    FILE *f = fopen(deaf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(send(c, proto, r1, x, {1, 1}), BATCH_ALL_ACTIVE);
    std::string r;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return has(tessa_test::read_file(root_->host("/fib.out")), "not read (test)") &&
               access(deaf.c_str(), F_OK) != 0 && nhid_of(r = routes(t), net(r1));
    })) << r << tessa_test::read_file(root_->host("/fib.out"));
    ASSERT_TRUE(has(tessa_test::read_file(root_->host("/fib.out")), "rejoining"));
    // The route goes (after the tables came again); its group and next
    // hops with it.
    const unsigned long gx = nhid_of(routes(t), net(r1));
    ASSERT_TRUE(apply(r1, x, true)) << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_FALSE(has(routes(t), net(r1))) << routes(t);
    std::set<unsigned long> left = object_ids(t.f);
    EXPECT_FALSE(left.count(gx)) << "the group of the unanswered send stayed";
    EXPECT_EQ(left.size(), 3u) << "y's group and its next hops";
}

// A removal the kernel refuses: the group stays, logged with why, and the
// consumer still knows it as its hops' group (the next route through them
// uses it). It is tried again once unused again, and at the end of data.
TEST_P(RibFibKernel, RemovalTheKernelRefusesIsKeptAndTriedAgain)
{
    ASSERT_NO_FATAL_FAILURE(start("fib_consumer_aft_hold"));
    const auto &h = p().hops;
    const std::vector<const char *> x{h[0], h[1]};
    const char *r1 = p().extra_net, *r2 = v6() ? "2001:db8:79::" : "192.0.2.0";
    ASSERT_TRUE(apply(r1, x, false)) << tessa_test::read_file(root_->host("/fib.out"));
    const unsigned long gx = nhid_of(routes(t), net(r1));
    ASSERT_NE(gx, 0u) << routes(t);
    const std::set<unsigned long> all = object_ids(t.f);
    ASSERT_EQ(all.size(), 3u);
    const std::string refuse = root_->host("/fib-refuse-removal");
    auto refusing = [&](bool on) {
        if (!on)
            return unlink(refuse.c_str()) == 0;
        FILE *f = fopen(refuse.c_str(), "w");
        return f && fclose(f) == 0;
    };

    ASSERT_TRUE(refusing(true));
    ASSERT_TRUE(apply(r1, x, true));
    EXPECT_EQ(object_ids(t.f), all);
    std::string log = tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_TRUE(has(log, "next-hop group " + std::to_string(gx) +
                             ": not removed, though no route of ours uses it: the kernel refused it: Invalid "
                             "argument; kept (1 such kept)"))
        << log;
    // Still the group of its hops.
    ASSERT_TRUE(apply(r2, x, false));
    EXPECT_EQ(nhid_of(routes(t), net(r2)), gx) << routes(t);
    // Unused again, tried again: now taken.
    ASSERT_TRUE(refusing(false));
    ASSERT_TRUE(apply(r2, x, true));
    EXPECT_TRUE(object_ids(t.f).empty()) << object_ids(t.f).size();

    // Refused again; at the next end of data (the tables asked for again)
    // it is tried again and goes.
    ASSERT_TRUE(apply(r1, x, false));
    ASSERT_TRUE(refusing(true));
    ASSERT_TRUE(apply(r1, x, true));
    EXPECT_EQ(object_ids(t.f).size(), 3u);
    ASSERT_TRUE(refusing(false));
    ASSERT_EQ(kill(fib->pid(), SIGHUP), 0);
    EXPECT_TRUE(tessa_test::wait_for([&] { return object_ids(t.f).empty(); }))
        << object_ids(t.f).size() << tessa_test::read_file(root_->host("/fib.out"));
}

// The producer's obituary: every update group but the background scan's
// goes, the consumer joins the new producer and, once the tables' end of
// data came again, the kernel holds what the RIB has, a route deleted while
// it was away included.
TEST_P(RibFibKernel, ObituaryLeavesTheScanGroupAndNothingStaleInTheKernel)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string net = std::string(p().target_net) + "/" + std::to_string(plen());
    const std::string extra = std::string(p().extra_net) + "/" + std::to_string(plen());
    ASSERT_EQ(send(c, proto, p().target_net, {p().b}, {0}), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, p().extra_net, {p().hops[0], p().hops[1]}, {1, 2}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::string r = routes(t);
        return has(r, net + " via " + p().b) && has(r, "weight 2");
    })) << routes(t) << tessa_test::read_file(root_->host("/fib.out"));
    std::string out;
    EXPECT_EQ(run(checker(t, "bg"), &out), 0) << out;
    EXPECT_TRUE(has(out, "check done: 0 mismatches")) << out;
    // A consumer of another table, in a group of its own.
    const uint32_t other[1][2] = {{GetParam().table + 40, GetParam().table + 40}};
    fundle_consumer_t *x = nullptr;
    ASSERT_TRUE(tessa_test::wait_for([&] { return (x = fundle_consumer_open(v6() ? 3 : 2, 0x300, 1, other)) != nullptr; }));
    std::set<std::string> before;
    ASSERT_TRUE(tessa_test::wait_for([&] { return (before = groups()).size() == 3; }))
        << "the scan's, the card's and the other consumer's groups: " << before.size();
    ASSERT_TRUE(before.count("3/")) << *before.begin();

    // The card is held while the producer goes and is made again, and a
    // route goes meanwhile: the card finds out once it runs on.
    ASSERT_EQ(kill(fib->pid(), SIGSTOP), 0);
    ASSERT_EQ(fundle_consumer_control(x, FUNDLE_CTRL_OBITUARY), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return groups() == std::set<std::string>{"3/"}; }))
        << "every group but the scan's goes: " << groups().size();
    ASSERT_EQ(send(c, proto, p().extra_net, {p().hops[0], p().hops[1]}, {1, 2}, true), BATCH_ALL_ACTIVE);
    EXPECT_TRUE(has(routes(t), extra)) << "still in the kernel while the card is held";
    ASSERT_EQ(kill(fib->pid(), SIGCONT), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return !has(routes(t), extra); }))
        << "nothing stale stays: " << routes(t) << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_TRUE(has(routes(t), net + " via " + p().b)) << routes(t);
    EXPECT_TRUE(has(tessa_test::read_file(root_->host("/fib.out")), "producer went; rejoining"));
    std::set<std::string> after = groups();
    EXPECT_EQ(after.size(), 2u) << "the scan's and the card's new group";
    EXPECT_TRUE(after.count("3/"));
    for (const std::string &g : before)
        if (g != "3/") {
            EXPECT_FALSE(after.count(g)) << g << " was the card's or the other consumer's";
        }
    EXPECT_EQ(run(checker(t, "bg"), &out), 0) << "the scan still runs: " << out;
    EXPECT_TRUE(has(out, "check done: 0 mismatches")) << out;
    fundle_consumer_close(x);
    EXPECT_TRUE(server_->running());
}

// A cookie is answered only once the kernel has the route: while the
// consumer is stopped nothing is answered and the kernel lacks the route;
// once it goes on, the route is there when the answer comes, and answers
// keep their order.
TEST_P(RibFibKernel, CookieIsAnsweredOnlyOnceTheKernelHasTheRoute)
{
    ASSERT_NO_FATAL_FAILURE(start());
    cookies k;
    const std::string net = std::string(p().target_net) + "/" + std::to_string(plen());
    const std::string extra = std::string(p().extra_net) + "/" + std::to_string(plen());
    ASSERT_EQ(send(c, proto, p().extra_net, {p().b}, {0}, false, 1), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.fetch(c) == 1; }));
    EXPECT_TRUE(has(routes(t), extra)) << "answered with the route in the kernel";

    ASSERT_EQ(kill(fib->pid(), SIGSTOP), 0);
    ASSERT_EQ(send(c, proto, p().target_net, {p().b}, {0}, false, 2), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, p().extra_net, {p().b}, {0}, true, 3), BATCH_ALL_ACTIVE);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(k.fetch(c), 1u) << "answered while forwarding is stopped";
    EXPECT_FALSE(has(routes(t), net));
    ASSERT_EQ(kill(fib->pid(), SIGCONT), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.fetch(c) == 3; }));
    std::string r = routes(t);
    EXPECT_TRUE(has(r, net + " via " + p().b)) << r;
    EXPECT_FALSE(has(r, extra)) << r;
    std::lock_guard<std::mutex> g(k.mu);
    EXPECT_EQ(k.answered, (std::vector<uint32_t>{1, 2, 3}));
}

// A route of a VRF's table lands in the VRF's own namespace, not in F's;
// LATE: the namespace comes only after the route was sent. Its set-up is
// its own, not start()'s: the VRF's namespace comes between.
void RibFibKernel::vrf_route(bool late)
{
    topo t(v6());
    ASSERT_TRUE(t.ok);
    const std::string vrf = "blue" + std::to_string(getpid() % 100000), host_ns = "tfv" + vrf.substr(4);
    ASSERT_EQ(run({"/usr/sbin/ip", "netns", "add", host_ns}), 0);
    struct drop {
        std::string n;
        ~drop() { run({"/usr/sbin/ip", "netns", "del", n}); }
    } d{host_ns};
    const char *fam = v6() ? "-6" : "-4";
    const char *local = v6() ? "fd88::1/64" : "10.88.0.1/24", *gw = v6() ? "fd88::2" : "10.88.0.2";
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", host_ns, "link", "add", "dv", "type", "veth", "peer", "name", "dw"}), 0);
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", host_ns, "link", "set", "dv", "up"}), 0);
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", host_ns, "link", "set", "dw", "up"}), 0);
    std::vector<std::string> a{"/usr/sbin/ip", "-n", host_ns, fam, "addr", "add", local, "dev", "dv"};
    if (v6())
        a.push_back("nodad");
    ASSERT_EQ(run(a), 0);
    link_forwarding_ns(t);
    std::string nsdir = root_->host("/var/run/netns");
    plat_mkdirs(nsdir.c_str(), 0755);
    ASSERT_EQ(symlink(("/var/run/netns/" + host_ns).c_str(), (nsdir + "/" + vrf).c_str()), 0);
    uint32_t vrf_id = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id(vrf.c_str(), &vrf_id), 0u);
    const uint32_t table = GetParam().table + (vrf_id - welk_c_vrf_id_dflt());
    ASSERT_NE(table, GetParam().table);
    const std::string vrf_file = nsdir + "/" + vrf;
    if (late) {
        ASSERT_EQ(unlink(vrf_file.c_str()), 0);  // the registry keeps its id
    }
    coprin_conn_p c = bind();
    auto fib = consumer(t);
    rib_batch_proto_chain *ch = a_.proto_alloc(1);
    coprin_batch_proto_reg r{};
    r.name_id = 3;
    r.tableid = table;
    r.distance = 1;
    r.flags = BATCH_PROTOREG_TBLFWDREF;
    ASSERT_EQ(a_.add_proto(ch, &r), 1);
    coprin_batch_proto_result res[1];
    uint32_t n = 0;
    a_.proto_send(c, ch, res, 1, &n);
    a_.proto_free(ch);
    ASSERT_EQ(n, 1u);
    uint16_t proto = res[0].protoid;
    a_.init(buf_, table, proto);
    addr net = ip(p().extra_net), h = ip(gw), zero{};
    ASSERT_EQ(a_.add_route(buf_, net.b, plen(), 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h.b, 0, GetParam().afi, zero.b, 0, 0, 0, 0x100001, nullptr),
              1);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    char tbl[16];
    snprintf(tbl, sizeof tbl, "0x%x", table);
    const std::string missing = std::string("table ") + tbl + ": no namespace for it";
    if (late) {
        ASSERT_TRUE(tessa_test::wait_for([&] { return has(tessa_test::read_file(root_->host("/fib.out")), missing); }))
            << tessa_test::read_file(root_->host("/fib.out"));
        ASSERT_EQ(symlink(("/var/run/netns/" + host_ns).c_str(), vrf_file.c_str()), 0);
    }
    const std::string want = std::string(p().extra_net) + "/" + std::to_string(plen()) + " via " + gw;
    auto vrf_routes = [&] {
        std::string out;
        run({"/usr/sbin/ip", "-n", host_ns, fam, "route", "show", "proto", "200"}, &out);
        return rib_scenario::one_hop_as_carried(out);
    };
    ASSERT_TRUE(tessa_test::wait_for([&] { return has(vrf_routes(), want); }))
        << vrf_routes() << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_FALSE(has(routes(t), std::string(p().extra_net))) << "not in the default table's namespace";
    std::string log = tessa_test::read_file(root_->host("/fib.out"));
    size_t said = 0;
    for (size_t at = log.find(missing); at != std::string::npos; at = log.find(missing, at + 1))
        said++;
    EXPECT_EQ(said, late ? 1u : 0u) << "a missing namespace is said once\n" << log;
}

TEST_P(RibFibKernel, VrfRouteLandsInItsNamespace)
{
    vrf_route(false);
}

TEST_P(RibFibKernel, VrfRouteThatCameBeforeItsNamespaceLandsOnceItIsThere)
{
    vrf_route(true);
}


INSTANTIATE_TEST_SUITE_P(Families, RibFibKernel,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

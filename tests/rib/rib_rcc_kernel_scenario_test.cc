// The consistency checker of forwarding against the kernel (root; skipped
// otherwise): a fib_consumer programs namespace F from the RIB server under
// test; a route deleted behind the RIB's back with `ip route del` is what
// a background scan, an on-demand table scan and a check of the prefix
// report, an extra route of ours is reported as such, and a clean table
// gives nothing.
#include <arpa/inet.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "coprin_batch_generic.h"
#include "plat_root.h"
#include "rib_scenario_fixture.h"

namespace {
using namespace rib_scenario;

int run(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    std::string o;
    int rc = tessa_test::run_capture(argv, &o);
    if (out)
        *out = o;
    return rc;
}

bool has(const std::string &s, const std::string &what) { return s.find(what) != std::string::npos; }

// Namespace F with an interface on the next hops' link; deleted whatever
// happens.
struct forwarding_ns {
    std::string f;
    bool ok = false;
    explicit forwarding_ns(bool v6)
    {
        f = "tcf" + std::to_string(getpid() % 100000) + (v6 ? "s" : "f");
        if (run({"/usr/sbin/ip", "netns", "add", f}) != 0)
            return;
        std::vector<std::string> addr{"/usr/sbin/ip", "-n", f, "addr", "add", v6 ? "fd79:2::1/64" : "10.79.2.1/24",
                                      "dev", "d0"};
        if (v6)
            addr.push_back("nodad");
        ok = run({"/usr/sbin/ip", "-n", f, "link", "add", "d0", "type", "veth", "peer", "name", "d1"}) == 0 &&
             run(addr) == 0 && run({"/usr/sbin/ip", "-n", f, "link", "set", "d1", "up"}) == 0 &&
             run({"/usr/sbin/ip", "-n", f, "link", "set", "d0", "up"}) == 0;
    }
    ~forwarding_ns() { run({"/usr/sbin/ip", "netns", "del", f}); }
};

class RibRccKernel : public RibScenario {
protected:
    bool v6() const { return GetParam().afi == 2; }
    const char *gw() const { return v6() ? "fd79:2::2" : "10.79.2.2"; }
    const char *net(int i) const
    {
        static const char *const v4[] = {"198.51.100.0", "203.0.113.0", "192.0.2.0"};
        static const char *const v6n[] = {"2001:db8:70::", "2001:db8:71::", "2001:db8:72::"};
        return v6() ? v6n[i] : v4[i];
    }
    std::string pfx(int i) const { return std::string(net(i)) + "/" + (v6() ? "48" : "24"); }
    int send(coprin_conn_p c, uint16_t proto, int i)
    {
        a_.init(buf_, GetParam().table, proto);
        addr n{}, h{}, zero{};
        inet_pton(v6() ? AF_INET6 : AF_INET, net(i), n.b);
        inet_pton(v6() ? AF_INET6 : AF_INET, gw(), h.b);
        EXPECT_EQ(a_.add_route(buf_, n.b, v6() ? 48 : 24, 0, 0), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h.b, 0, GetParam().afi, zero.b, 0, 0, 0, 0x100001,
                                                nullptr),
                  1);
        return a_.send(c, buf_, out_);
    }
    std::string ns_path(const forwarding_ns &t)
    {
        std::string dir = root_->host("/var/run/fib");
        plat_mkdirs(dir.c_str(), 0755);
        symlink(("/var/run/netns/" + t.f).c_str(), (dir + "/" + t.f).c_str());
        return "/var/run/fib/" + t.f;
    }
    std::vector<std::string> fib_consumer(const std::string &ns, std::vector<std::string> more = {})
    {
        std::vector<std::string> a{tessa_test::bin_path("fib_consumer"), "-f", v6() ? "6" : "4", "-n", ns};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::string routes(const forwarding_ns &t)
    {
        std::string out;
        run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "show", "proto", "200"}, &out);
        return out;
    }
};
}  // namespace

TEST_P(RibRccKernel, ARouteDeletedBehindTheRibsBackIsReported)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    forwarding_ns t(v6());
    ASSERT_TRUE(t.ok);
    std::string ns = ns_path(t);
    coprin_conn_p c = bind();
    uint16_t proto = reg(c, 3, "", 1);
    Proc fib(fib_consumer(ns), {}, root_->host("/fib.out"));
    ASSERT_EQ(send(c, proto, 0), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, 1), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::string r = routes(t);
        return has(r, pfx(0) + " via " + gw()) && has(r, pfx(1) + " via " + gw());
    })) << routes(t) << tessa_test::read_file(root_->host("/fib.out"));

    std::string out;
    EXPECT_EQ(run(fib_consumer(ns, {"-C", "bg"}), &out), 0) << out;
    EXPECT_TRUE(has(out, "check done: 0 mismatches")) << out;

    ASSERT_EQ(run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "del", pfx(0)}), 0);
    const std::string missing = pfx(0) + " in the RIB, not in forwarding";
    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"background scan", {"-C", "bg"}},
        {"on-demand table scan", {"-C", "table"}},
        {"on-demand prefix", {"-C", "prefix", "-p", pfx(0)}},
        {"error check", {"-C", "error", "-p", pfx(0), "-p", pfx(1)}},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(run(fib_consumer(ns, k.args), &out), 1) << k.what << ": " << out;
        EXPECT_TRUE(has(out, missing)) << k.what << ": " << out;
        EXPECT_TRUE(has(out, "check done: 1 mismatches")) << k.what << ": just that prefix: " << out;
    }
    EXPECT_EQ(run(fib_consumer(ns, {"-C", "prefix", "-p", pfx(1)}), &out), 0) << "a prefix that is there: " << out;

    // An extra route of ours the RIB does not have.
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "add", pfx(2), "via", gw(), "proto", "200"}),
              0);
    EXPECT_EQ(run(fib_consumer(ns, {"-C", "bg"}), &out), 1) << out;
    EXPECT_TRUE(has(out, pfx(2) + " in forwarding, not in the RIB")) << out;
    EXPECT_TRUE(has(out, "check done: 2 mismatches")) << out;
    EXPECT_TRUE(server_->running());
}

INSTANTIATE_TEST_SUITE_P(Families, RibRccKernel,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

// The consistency checker of forwarding against the kernel (root; skipped
// otherwise): a fib_consumer programs namespace F from the RIB server under
// test; a route deleted behind the RIB's back with `ip route del` is what
// a background scan, an on-demand table scan and a check of the prefix
// report, an extra route of ours is reported as such, and a clean table
// gives nothing. A VRF route leaves by the interface its path names in the
// VRF's own namespace.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "coprin_batch_generic.h"
#include "plat_root.h"
#include "rib_scenario_fixture.h"
#include "rib_scenario_kernel.h"
#include "welk_c.h"

namespace {
using namespace rib_scenario;

// Returns the command's exit code. When out is given it is overwritten, not appended to, so one
// string can serve several runs in a row.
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
    // A constructor cannot use ASSERT, so a failed setup shows here and each test checks it before
    // going on.
    bool ok = false;
    explicit forwarding_ns(bool v6)
    {
        // The process id keeps parallel runs apart and the last letter the families: process
        // 123456 with IPv6 gives "tcf23456s".
        f = "tcf" + std::to_string(getpid() % 100000) + (v6 ? "s" : "f");
        if (run({"/usr/sbin/ip", "netns", "add", f}) != 0)
            return;
        std::vector<std::string> addr{"/usr/sbin/ip", "-n", f, "addr", "add", v6 ? "fd79:2::1/64" : "10.79.2.1/24",
                                      "dev", "d0"};
        // Without nodad the IPv6 address stays tentative until duplicate address detection is
        // over, and routes through it could not be relied on right away.
        if (v6)
            addr.push_back("nodad");
        // The && chain stops at the first failure. The link must exist before it can take an
        // address, and both ends of the veth pair must be up for d0 to have carrier.
        ok = run({"/usr/sbin/ip", "-n", f, "link", "add", "d0", "type", "veth", "peer", "name", "d1"}) == 0 &&
             run(addr) == 0 && run({"/usr/sbin/ip", "-n", f, "link", "set", "d1", "up"}) == 0 &&
             run({"/usr/sbin/ip", "-n", f, "link", "set", "d0", "up"}) == 0;
    }
    // Deleting the namespace takes the veth pair with it, as both ends live there.
    ~forwarding_ns() { run({"/usr/sbin/ip", "netns", "del", f}); }
};

class RibRccKernel : public RibScenario {
protected:
    bool v6() const { return GetParam().afi == 2; }
    // The next hop lies in d0's subnet, so the kernel accepts it as directly reachable. No
    // interface has this address.
    const char *gw() const { return v6() ? "fd79:2::2" : "10.79.2.2"; }
    // Valid for i from 0 to 2. The tests install 0 and 1 from the RIB and keep 2 for the route the
    // RIB does not know.
    const char *net(int i) const
    {
        static const char *const v4[] = {"198.51.100.0", "203.0.113.0", "192.0.2.0"};
        static const char *const v6n[] = {"2001:db8:70::", "2001:db8:71::", "2001:db8:72::"};
        return v6() ? v6n[i] : v4[i];
    }
    std::string pfx(int i) const { return std::string(net(i)) + "/" + (v6() ? "48" : "24"); }
    // Sends one route in a buffer of its own and returns the send's result. The path's interface
    // index is 0, so the outgoing interface follows from the next hop.
    int send(coprin_conn_p c, uint16_t proto, int i)
    {
        a_.init(buf_, GetParam().table, proto);
        // Zeroed first, since inet_pton fills just 4 of the bytes for IPv4.
        addr n{}, h{}, zero{};
        inet_pton(v6() ? AF_INET6 : AF_INET, net(i), n.b);
        inet_pton(v6() ? AF_INET6 : AF_INET, gw(), h.b);
        EXPECT_EQ(a_.add_route(buf_, n.b, v6() ? 48 : 24, 0, 0), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h.b, 0, GetParam().afi, zero.b, 0, 0, 0, 0x100001,
                                                nullptr),
                  1);
        return a_.send(c, buf_, out_);
    }
    // Links the real namespace into the test root and returns the path without the root's prefix,
    // which is the form passed to fib_consumer.
    std::string ns_path(const forwarding_ns &t)
    {
        std::string dir = root_->host("/var/run/fib");
        plat_mkdirs(dir.c_str(), 0755);
        symlink(("/var/run/netns/" + t.f).c_str(), (dir + "/" + t.f).c_str());
        return "/var/run/fib/" + t.f;
    }
    // Without more, this is the command that stays running and programs routes; with -C it runs
    // one check and ends with 0 for a match or 1 for mismatches.
    std::vector<std::string> fib_consumer(const std::string &ns, std::vector<std::string> more = {})
    {
        std::vector<std::string> a{tessa_test::bin_path("fib_consumer"), "-f", v6() ? "6" : "4", "-n", ns};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // The filter on protocol 200 leaves out the kernel's own connected routes, so what remains is
    // what the consumer installed or the test added under that number.
    std::string routes(const forwarding_ns &t)
    {
        std::string out;
        run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "show", "proto", "200"}, &out);
        return rib_scenario::one_hop_as_carried(out);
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
    // Declared after t, so it is destroyed first: the consumer is gone before its namespace is
    // deleted.
    Proc fib(fib_consumer(ns), {}, root_->host("/fib.out"));
    ASSERT_EQ(send(c, proto, 0), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(c, proto, 1), BATCH_ALL_ACTIVE);
    // The consumer installs routes in its own time. A check started before both are in the kernel
    // could report mismatches that are mere delay.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::string r = routes(t);
        return has(r, pfx(0) + " via " + gw()) && has(r, pfx(1) + " via " + gw());
    })) << routes(t) << tessa_test::read_file(root_->host("/fib.out"));

    std::string out;
    // The clean result comes first, so the mismatch found later can be put down to the deletion.
    EXPECT_EQ(run(fib_consumer(ns, {"-C", "bg"}), &out), 0) << out;
    EXPECT_TRUE(has(out, "check done: 0 mismatches")) << out;

    // This goes straight to the kernel; the RIB still holds the route and is not told.
    ASSERT_EQ(run({"/usr/sbin/ip", "-n", t.f, v6() ? "-6" : "-4", "route", "del", pfx(0)}), 0);
    const std::string missing = pfx(0) + " in the RIB, not in forwarding";
    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    // All four share the one missing route, so each also shows that the check before it reported
    // the route without putting it back. The error check names a present prefix too, which must
    // not be counted.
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
    // Two: pfx(0), still missing since the deletion, and pfx(2), the extra one.
    EXPECT_TRUE(has(out, "check done: 2 mismatches")) << out;
    EXPECT_TRUE(server_->running());
}

// Thousands of routes in one buffer: every one is answered by the kernel
// and installed (the answers once overflowed the netlink socket, so the
// buffer was never acknowledged and the stand-in rejoined for ever).
TEST_P(RibRccKernel, ABufferOfThousandsOfRoutesIsInstalledWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    forwarding_ns t(v6());
    ASSERT_TRUE(t.ok);
    std::string ns = ns_path(t);
    coprin_conn_p c = bind();
    uint16_t proto = reg(c, 3, "", 1);
    const uint32_t n = 4000;
    addr h{}, zero{};
    inet_pton(v6() ? AF_INET6 : AF_INET, gw(), h.b);
    for (uint32_t i = 0; i < n; i++) {
        // Every 200 routes the full buffer is sent and a new one begun; at i = 0 there is nothing
        // to send yet. With n = 4000 the loop sends 19 buffers.
        if (i % 200 == 0) {
            if (i) {
                ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
            }
            a_.init(buf_, GetParam().table, proto);
        }
        addr p{};
        if (v6()) {
            p.b[0] = 0x20, p.b[1] = 0x01, p.b[2] = 0x0d, p.b[3] = 0xb8, p.b[14] = (uint8_t)(i >> 8), p.b[15] = (uint8_t)i;
        } else
            p.b[0] = 11, p.b[2] = (uint8_t)(i >> 8), p.b[3] = (uint8_t)i;
        ASSERT_EQ(a_.add_route(buf_, p.b, v6() ? 128 : 32, 0, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h.b, 0, GetParam().afi, zero.b, 0, 0, 0, 0x100001,
                                                nullptr),
                  1);
    }
    // The twentieth buffer, routes 3800 to 3999, which the loop filled but did not send.
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    // Sent before the stand-in joins: the table comes to it in full buffers.
    Proc fib(fib_consumer(ns), {}, root_->host("/fib.out"));
    // Counts lines, which equals routes as long as each route is printed on one line.
    auto count = [&] {
        std::string r = routes(t);
        return (uint32_t)std::count(r.begin(), r.end(), '\n');
    };
    ASSERT_TRUE(tessa_test::wait_for([&] { return count() == n; }, std::chrono::seconds(60)))
        << count() << "\n" << tessa_test::read_file(root_->host("/fib.out"));
    // The full count alone is not enough: it could also be reached after a rejoin, so the log must
    // show none.
    EXPECT_FALSE(has(tessa_test::read_file(root_->host("/fib.out")), "rejoining"));
}

// A VRF's route whose path names an interface goes out of that interface
// of the VRF's own namespace: the index is looked up there, not in the
// consumer's namespace (where the VRF's interfaces are not). Two
// interfaces share the next hop's subnet, so without the index the kernel
// would pick the first.
TEST_P(RibRccKernel, VrfRouteLeavesByTheInterfaceItsPathNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    forwarding_ns t(v6());
    ASSERT_TRUE(t.ok);
    std::string ns = ns_path(t);
    // Both names share the digits: "red4711" is the VRF, "tcv4711" the real namespace behind it.
    const std::string vrf = "red" + std::to_string(getpid() % 100000), host_ns = "tcv" + vrf.substr(3);
    ASSERT_EQ(run({"/usr/sbin/ip", "netns", "add", host_ns}), 0);
    // Removes the second namespace even when an ASSERT returns early; it is set up after the add
    // succeeded.
    struct drop {
        std::string n;
        ~drop() { run({"/usr/sbin/ip", "netns", "del", n}); }
    } d{host_ns};
    const char *fam = v6() ? "-6" : "-4";
    auto in_vrf = [&](std::vector<std::string> a) {
        a.insert(a.begin(), {"/usr/sbin/ip", "-n", host_ns});
        return run(a);
    };
    // dv is made first and dx second, both in one subnet, and the path will name dx. Each peer is
    // brought up so that its device has carrier.
    for (auto [dev, peer, ad] : {std::tuple<const char *, const char *, const char *>{"dv", "dw", v6() ? "fd88::1/64" : "10.88.0.1/24"},
                                 {"dx", "dy", v6() ? "fd88::3/64" : "10.88.0.3/24"}}) {
        ASSERT_EQ(in_vrf({"link", "add", dev, "type", "veth", "peer", "name", peer}), 0);
        ASSERT_EQ(in_vrf({"link", "set", "dev", peer, "up"}), 0);
        ASSERT_EQ(in_vrf({"link", "set", "dev", dev, "up"}), 0);
        std::vector<std::string> a{fam, "addr", "add", ad, "dev", dev};
        if (v6())
            a.push_back("nodad");
        ASSERT_EQ(in_vrf(a), 0);
    }
    // Under the test root the VRF's name leads to the real namespace. The link is in place before
    // the VRF id is looked up below.
    std::string nsdir = root_->host("/var/run/netns");
    plat_mkdirs(nsdir.c_str(), 0755);
    ASSERT_EQ(symlink(("/var/run/netns/" + host_ns).c_str(), (nsdir + "/" + vrf).c_str()), 0);
    plat_mkdirs(root_->host("/etc/imc").c_str(), 0755);
    {
        // Gives the interface indexes their device names, 0x7702 being dx; written before the
        // consumer starts.
        FILE *f = fopen(root_->host("/etc/imc/interfaces").c_str(), "w");
        ASSERT_TRUE(f);
        fputs("0x7701 dv\n0x7702 dx\n", f);
        fclose(f);
    }
    uint32_t vrf_id = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id(vrf.c_str(), &vrf_id), 0u);
    // The VRF's table lies as far from the family's default table as its id lies from the default
    // VRF's: an id 3 higher makes 0xE0000000 into 0xE0000003.
    const uint32_t table = GetParam().table + (vrf_id - welk_c_vrf_id_dflt());
    coprin_conn_p c = bind();
    Proc fib(fib_consumer(ns), {}, root_->host("/fib.out"));
    // Registered by hand because the protocol must belong to the VRF's table, which reg is not
    // given.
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
    // Freed before the count is checked, so a failing ASSERT does not leak the chain.
    a_.proto_free(ch);
    ASSERT_EQ(n, 1u);
    a_.init(buf_, table, res[0].protoid);
    addr dst{}, h{}, zero{};
    inet_pton(v6() ? AF_INET6 : AF_INET, net(1), dst.b);
    // Hides the fixture's gw(): this next hop is in the subnet that dv and dx share.
    const char *gw = v6() ? "fd88::2" : "10.88.0.2";
    inet_pton(v6() ? AF_INET6 : AF_INET, gw, h.b);
    ASSERT_EQ(a_.add_route(buf_, dst.b, v6() ? 48 : 24, 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0x7702, 0, h.b, 0, GetParam().afi, zero.b, 0, 0, 0, 0x100001,
                                            nullptr),
              1);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    auto vrf_routes = [&] {
        std::string out;
        run({"/usr/sbin/ip", "-n", host_ns, fam, "route", "show", "proto", "200"}, &out);
        return rib_scenario::one_hop_as_carried(out);
    };
    // Waits for the route by whatever interface, and the device is checked afterwards: a wrong one
    // then fails at once with the route printed, not as a timeout.
    ASSERT_TRUE(tessa_test::wait_for([&] { return has(vrf_routes(), pfx(1) + " via " + gw); }))
        << vrf_routes() << tessa_test::read_file(root_->host("/fib.out"));
    EXPECT_TRUE(has(vrf_routes(), pfx(1) + " via " + gw + " dev dx")) << vrf_routes();
}

INSTANTIATE_TEST_SUITE_P(Families, RibRccKernel,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

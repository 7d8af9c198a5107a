// The forwarding stand-in's show against a live RIB server: routes sent
// through the client library reach a fib_consumer without a network
// namespace, which keeps them; fib_show4/fib_show6 print an entry as a
// table of expected outputs gives it, follow a replace and a delete, say
// when the prefix is absent or the consumer not running, and after a
// kill -9 the restarted consumer shows the RIB's routes again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "coprin_batch_generic.h"
#include "rib_scenario_fixture.h"

namespace {
using namespace rib_scenario;

struct shown {
    // Stays -1 when the pipe cannot be made or the program dies by a signal, so a crash never
    // matches an expected exit code.
    int status = -1;
    std::string out;  // standard output and error
};

// Runs argv with both outputs into one pipe.
shown run_both(const std::vector<std::string> &argv)
{
    shown r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        // Standard output and error share one pipe, so a stray message on either one breaks the
        // comparisons of the whole text below.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        // execv wants a null-terminated array of mutable char pointers. The strings themselves
        // stay in argv, which the child holds its own copy of until the exec.
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        // execv does not search PATH, so argv[0] has to be the full path, as prog() gives it.
        execv(a[0], a.data());
        // Reached only when execv failed. _exit skips the exit handlers and the unflushed stdio
        // buffers the child copied from the test process, which would otherwise run or print
        // twice.
        _exit(127);
    }
    // The parent's write end has to go before the loop: while it is open, read never reports end
    // of file and the test hangs.
    close(fds[1]);
    char b[4096];
    ssize_t n;
    // Drained before waitpid: a program printing more than the pipe holds would block on its write
    // while the parent waited for its exit.
    while ((n = read(fds[0], b, sizeof b)) > 0)
        r.out.append(b, (size_t)n);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The route's version is the RIB's count: shown as N.
std::string versionless(const std::string &s)
{
    // "table 0xe0000000, version 17, 2 paths" becomes "table 0xe0000000, version N, 2 paths", so
    // expected texts hold whatever number the server has reached.
    return std::regex_replace(s, std::regex("version [0-9]+"), "version N");
}

// Each test runs once per address family, with GetParam() choosing addresses, programs and table.
// The helpers fill the fixture's buf_ and out_, so one batch has to be sent before the next is
// begun.
class RibFibShow : public RibScenario {
protected:
    bool v6() const { return GetParam().afi == 2; }
    std::string prog() const { return tessa_test::bin_path(v6() ? "fib_show6" : "fib_show4"); }
    // Starts from zeros, so an IPv4 address fills the first four bytes and the rest stay zero. A
    // literal of the wrong family fails the test, but the call still returns.
    addr ip(const char *t)
    {
        addr a{};
        EXPECT_EQ(inet_pton(v6() ? AF_INET6 : AF_INET, t, a.b), 1) << t;
        return a;
    }
    // The caller owns the process through the returned pointer and has to keep it for as long as
    // the consumer is needed. Its output goes to fib.out, which the failure messages print.
    std::unique_ptr<Proc> consumer()
    {
        return std::make_unique<Proc>(
            std::vector<std::string>{tessa_test::bin_path("fib_consumer"), "-f", v6() ? "6" : "4"},
            std::map<std::string, std::string>{}, root_->host("/fib.out"));
    }
    struct hop {
        const char *nh;
        // 0x100001 gives no labels line in the show, while 16001 gives "labels imposed {16001}";
        // the expected texts below rely on both.
        uint32_t weight, label;
    };
    // Sends one route in a batch of its own and returns the batch's result. Paths named here are
    // added or updated, and paths sent earlier stay until delete_path or the route's delete. A
    // delete passes no hops and del_route true.
    int send(coprin_conn_p c, uint16_t proto, const char *net, uint8_t len, const std::vector<hop> &hops,
             bool del_route = false)
    {
        a_.init(buf_, GetParam().table, proto);
        addr n = ip(net), zero{};
        EXPECT_EQ(a_.add_route(buf_, n.b, len, 0, del_route ? 1 : 0), 1);
        // The paths belong to the route added just before them, so add_route has to come first.
        for (const hop &h : hops) {
            addr x = ip(h.nh);
            EXPECT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, x.b, 0, GetParam().afi, zero.b, 0, 0, h.weight,
                                                    h.label, nullptr),
                      1);
        }
        return a_.send(c, buf_, out_);
    }
    shown show(const std::string &pfx, std::vector<std::string> opts = {})
    {
        std::vector<std::string> a{prog(), pfx};
        a.insert(a.end(), opts.begin(), opts.end());
        return run_both(a);
    }
};

TEST_P(RibFibShow, RoutesGivenToForwardingAreShown)
{
    const bool six = v6();
    const std::string net = six ? "2001:db8:5::/48" : "198.51.100.0/24";
    const char *net_addr = six ? "2001:db8:5::" : "198.51.100.0";
    const uint8_t len = six ? 48 : 24;
    const char *h1 = six ? "fd00::2" : "10.0.0.2";
    const char *h2 = six ? "fd00::3" : "10.0.0.3";
    // The table ids of the suite's parameters as the show prints them, in lower case; a change
    // there has to be made here too.
    const std::string table = six ? "0xe0800000" : "0xe0000000";

    // Asked before a consumer is started. The exit codes this test relies on are 0 for an entry
    // shown, 1 for an absent one, 2 for a refused command line and 3 for no consumer.
    shown none = show(net);
    EXPECT_EQ(none.status, 3) << none.out;
    EXPECT_NE(none.out.find("is not running"), std::string::npos) << none.out;

    coprin_conn_p c = bind();
    uint16_t proto = reg(c, 3, "", 1);
    ASSERT_NE(proto, 0xFFFF);
    auto fib = consumer();
    ASSERT_EQ(send(c, proto, net_addr, len, {{h1, 1, 0x100001}, {h2, 2, 16001}}), BATCH_ALL_ACTIVE);
    shown s;
    // The send returns before forwarding has the route, so the show is repeated until it exits
    // with 0. s keeps the last try for the message and for the comparison below.
    ASSERT_TRUE(tessa_test::wait_for([&] { return (s = show(net)).status == 0; }))
        << s.out << tessa_test::read_file(root_->host("/fib.out"));

    // The first path's 0x100001 adds no line of its own, while the second's 16001 adds the labels
    // line, so two paths make four lines in all.
    const std::string two_paths = net + ", table " + table + ", version N, 2 paths\n" + "   via " + h1 +
                                  ", ifh 0x0, weight 1\n" + "   via " + h2 + ", ifh 0x0, weight 2\n" +
                                  "     labels imposed {16001}\n";
    EXPECT_EQ(versionless(s.out), two_paths);
    // The detail and internal forms hold the plain one's lines and more.
    const struct {
        std::vector<std::string> opts;
        // lacks keeps the two options apart: -d alone must not bring the internal line, nor
        // --internal alone the path ids.
        std::vector<std::string> has, lacks;
    } forms[] = {
        {{"-d"}, {"path-id 0, backup-id 0", "nh-table " + table, "via-label none", "labelled"}, {"internal:"}},
        {{"--internal"}, {"internal: flags 0x", "rr-disabled 1", "path-flags 0x0"}, {"path-id"}},
        {{"-d", "--internal"}, {"path-id", "internal:", "labels imposed {16001}"}, {}},
    };
    for (const auto &f : forms) {
        shown d = show(net, f.opts);
        EXPECT_EQ(d.status, 0) << d.out;
        for (const std::string &t : f.has)
            EXPECT_NE(d.out.find(t), std::string::npos) << t << "\n" << d.out;
        for (const std::string &t : f.lacks)
            EXPECT_EQ(d.out.find(t), std::string::npos) << t << "\n" << d.out;
    }

    // A replace with one path, then the route's delete.
    ASSERT_EQ(send(c, proto, net_addr, len, {{h2, 0, 0x100001}}), BATCH_ALL_ACTIVE);
    // Sending h2 alone changed its weight from 2 to 0 and its label, but left h1 in the route. The
    // path over h1 goes with a delete of its own, named by next hop under the same prefix.
    a_.init(buf_, GetParam().table, proto);
    addr n = ip(net_addr);
    ASSERT_EQ(a_.add_route(buf_, n.b, len, 0, 0), 1);
    ASSERT_EQ(a_.delete_path(buf_, ip(h1).b, 0, 0), 1);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    const std::string one_path = net + ", table " + table + ", version N, 1 path\n" + "   via " + h2 +
                                 ", ifh 0x0, weight 0\n";
    // Waits on the text and not on the exit status, since the earlier entry is shown with status 0
    // as well until the change arrives.
    EXPECT_TRUE(tessa_test::wait_for([&] { return versionless((s = show(net)).out) == one_path; })) << s.out;

    // What is not there, and command lines that are refused.
    const struct {
        // The consumer is still running and holds net here, so status 1 comes from the prefix or
        // table asked for and not from a missing consumer. Lengths 129 and 33 are one past each
        // family's longest, and 0x1ffffffff does not fit in 32 bits.
        std::vector<std::string> args;
        int status;
        std::string text;
    } refusals[] = {
        {{six ? "2001:db8:6::/48" : "198.51.101.0/24"}, 1, "is not in forwarding table " + table},
        {{net, "-t", "0x5"}, 1, "is not in forwarding table 0x5"},
        {{six ? "2001:db8:5::/129" : "198.51.100.0/33"}, 2, "bad IPv"},
        {{six ? "198.51.100.0/24" : "2001:db8:5::/48"}, 2, "bad IPv"},
        {{net, "-x"}, 2, "unknown option -x"},
        {{net, net}, 2, "one prefix only"},
        {{net, "-t"}, 2, "unknown option -t"},
        {{net, "-t", "0x1ffffffff"}, 2, "bad table id"},
        {{}, 2, "a prefix is needed"},
    };
    for (const auto &r : refusals) {
        // An empty args list leaves the program name alone, which is the case of the missing
        // prefix.
        std::vector<std::string> a{prog()};
        a.insert(a.end(), r.args.begin(), r.args.end());
        shown x = run_both(a);
        EXPECT_EQ(x.status, r.status) << x.out;
        EXPECT_NE(x.out.find(r.text), std::string::npos) << r.text << "\n" << x.out;
    }

    // kill -9 and a restart: the consumer shows what the RIB downloads
    // again (the path added meanwhile beside the one kept), not what it
    // held before.
    fib->stop(SIGKILL);
    ASSERT_FALSE(fib->running());
    // Sent while no consumer runs, and still all active: the batch result speaks for the RIB, not
    // for forwarding. Weight 4 is new, so a show with it cannot come from what the killed consumer
    // held.
    ASSERT_EQ(send(c, proto, net_addr, len, {{h1, 4, 0x100001}}), BATCH_ALL_ACTIVE);
    auto again = consumer();
    const std::string after = net + ", table " + table + ", version N, 2 paths\n" + "   via " + h1 +
                              ", ifh 0x0, weight 4\n" + "   via " + h2 + ", ifh 0x0, weight 0\n";
    EXPECT_TRUE(tessa_test::wait_for([&] { return versionless((s = show(net)).out) == after; }))
        << s.out << tessa_test::read_file(root_->host("/fib.out"));

    ASSERT_EQ(send(c, proto, net_addr, len, {}, true), BATCH_ALL_ACTIVE);
    // Status 1 needs a running consumer that lacks the prefix; a consumer that had died would give
    // 3 and fail the wait.
    EXPECT_TRUE(tessa_test::wait_for([&] { return (s = show(net)).status == 1; })) << s.out;
}

// Through a live server: a subscriber route's one VPN value is its
// interface, a binding label the via label, a backup's remote backups its
// P and Q nodes, and (IPv6) a local SID's behaviour its end operation, each
// where the detail show puts it.
TEST_P(RibFibShow, VpnValuesRemoteBackupsAndSrv6EndpointsReachTheDetailShow)
{
    const bool six = v6();
    const uint8_t len = six ? 48 : 24;
    coprin_conn_p c = bind();
    uint16_t proto = reg(c, 3, "", 1);
    ASSERT_NE(proto, 0xFFFF);
    auto fib = consumer();
    const uint32_t afi = GetParam().afi;
    addr zero{};

    const char *sub = six ? "2001:db8:7::" : "198.51.102.0";
    addr n = ip(sub), h1 = ip(six ? "fd00::2" : "10.0.0.2");
    a_.init(buf_, GetParam().table, proto);
    // This route is built in steps: init_route opens it, the setters fill it in, and add_route3
    // completes it before its path is added.
    ASSERT_EQ(coprin_batch_buffer_init_route(c, buf_, n.b, len), 1);
    ASSERT_EQ(coprin_batch_buffer_route_set_fields(c, buf_, 1, 1u << 10, 0, 0, 0), 1);
    if (six) {
        ASSERT_EQ(coprin_batch_buffer_route_set_srv6_end_func_type(c, buf_, 63), 1);
    }
    ASSERT_EQ(coprin_batch_buffer_add_route3(c, buf_), 1);
    // 0x4050 goes in the argument that send() uses for a label. For this route the show has to
    // print it as subscriber-intf 0x4050, and the lacks list checks that no imposed label appears.
    ASSERT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h1.b, 0, afi, zero.b, 0, 0, 1, 0x4050, nullptr), 1);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);

    const char *prot = six ? "2001:db8:8::" : "198.51.103.0";
    addr m = ip(prot), h2 = ip(six ? "fd00::3" : "10.0.0.3"), pn = ip(six ? "fd00::50" : "10.0.0.80"),
         qn = ip(six ? "fd00::51" : "10.0.0.81");
    // The order matters: the first address is shown as the p-node, the second as the q-node.
    const uint8_t *remotes[2] = {pn.b, qn.b};
    a_.init(buf_, GetParam().table, proto);
    ASSERT_EQ(a_.add_route(buf_, m.b, len, 0, 0), 1);
    coprin_batch_path_params prm;
    // Filled by the library before one field is set, then used for both the path and its backup.
    ASSERT_EQ(coprin_batch_buffer_path_params_init(&prm), 1);
    prm.infosrc_afi = afi;
    ASSERT_EQ(coprin_batch_buffer_add_path_init2(c, buf_, h1.b, &prm), 1);
    // The setters act on the path opened by the init call before them, so they have to stay
    // between it and its done call; the backup below follows the same pattern.
    ASSERT_EQ(coprin_batch_buffer_path_set_metrics(c, buf_, 10, 1, 1), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_binding_label(c, buf_, 24005), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    ASSERT_EQ(coprin_batch_buffer_add_backup_init2(c, buf_, h2.b, &prm), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_metrics(c, buf_, 20, 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_backup_add_protected_bitmap_2(c, buf_, 1, 2, remotes), 1);
    ASSERT_EQ(coprin_batch_buffer_add_backup_done(c, buf_), 1);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);

    const std::string pfx_sub = std::string(sub) + "/" + std::to_string(len);
    const std::string pfx_prot = std::string(prot) + "/" + std::to_string(len);
    const struct {
        std::string pfx;
        // Each route's lacks list names what belongs to the other one, so a value attached to the
        // wrong route is caught.
        std::vector<std::string> has, lacks;
    } cases[] = {
        {pfx_sub,
         six ? std::vector<std::string>{"  li-type 1\n", "     subscriber-intf 0x4050\n",
                                        "     srv6 end-op 63, local-sid fmt:0\n"}
             : std::vector<std::string>{"  li-type 1\n", "     subscriber-intf 0x4050\n"},
         {"labels imposed", "remote backup", "l2-subscriber-xcid"}},
        {pfx_prot,
         {"via-label 24005", std::string("     remote backup p-node ") + (six ? "fd00::50" : "10.0.0.80") +
                                 ", q-node " + (six ? "fd00::51" : "10.0.0.81") + "\n"},
         {"li-type", "subscriber-intf", "srv6 "}},
    };
    for (const auto &k : cases) {
        shown d;
        // Each prefix is waited for on its own, as the two routes went out in separate batches.
        ASSERT_TRUE(tessa_test::wait_for([&] { return (d = show(k.pfx, {"-d"})).status == 0; }))
            << k.pfx << "\n" << d.out << tessa_test::read_file(root_->host("/fib.out"));
        for (const std::string &t : k.has)
            EXPECT_NE(d.out.find(t), std::string::npos) << t << "\n" << d.out;
        for (const std::string &t : k.lacks)
            EXPECT_EQ(d.out.find(t), std::string::npos) << t << "\n" << d.out;
    }
}

// A table's route attributes reach forwarding with the routes, and go with
// their delete.
TEST_P(RibFibShow, AttributesGivenToForwardingAreShown)
{
    coprin_conn_p c = bind();
    // Registers through a chain and not through reg(), because the protocol needs the route
    // attributes flag. The assigned id comes back in res, which outlives the chain freed below.
    rib_batch_proto_chain *ch = a_.proto_alloc(1);
    coprin_batch_proto_reg r{};
    r.name_id = 3;
    r.tableid = GetParam().table;
    r.distance = 1;
    r.flags = 1u << 0;  // route attributes
    ASSERT_EQ(a_.add_proto(ch, &r), 1);
    coprin_batch_proto_result res[1];
    uint32_t n = 0;
    a_.proto_send(c, ch, res, 1, &n);
    a_.proto_free(ch);
    ASSERT_EQ(n, 1u);
    auto fib = consumer();
    // Adds or deletes the attribute under the one key 0x1234, so the delete finds what the add
    // made.
    auto attribute = [&](bool add) {
        const std::string data = "attr-data";
        a_.init(buf_, GetParam().table, res[0].protoid);
        EXPECT_EQ(add ? coprin_batch_buffer_add_attribute(c, buf_, data.size(), 0x1234, data.data())
                      : coprin_batch_buffer_delete_attribute(buf_, 0x1234),
                  1);
        return a_.send(c, buf_, out_);
    };
    ASSERT_EQ(attribute(true), BATCH_ALL_ACTIVE);
    const std::string table = v6() ? "0xe0800000" : "0xe0000000";
    shown s;
    ASSERT_TRUE(tessa_test::wait_for([&] { return (s = run_both({prog(), "--opaques"})).status == 0; }))
        << s.out << tessa_test::read_file(root_->host("/fib.out"));
    // The nine bytes of "attr-data" in hex: 61 is a, 74 is t, 2d the hyphen. Comparing the whole
    // output also shows that no second attribute is there.
    EXPECT_EQ(s.out, "attribute 0x1234, 9 bytes: 617474722d64617461\n");
    ASSERT_EQ(attribute(false), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return (s = run_both({prog(), "--opaques"})).status == 1; })) << s.out;
    EXPECT_EQ(s.out, std::string(v6() ? "fib_show6" : "fib_show4") + ": no opaque data in forwarding table " +
                         table + "\n");
    // --opaques takes no prefix; with one, the command line is refused with 2, not answered with 1
    // for nothing found.
    EXPECT_EQ(run_both({prog(), "--opaques", "1.1.1.1"}).status, 2);
}

// The tests are named after the program, so their names end in coprin6 or coprin4.
INSTANTIATE_TEST_SUITE_P(Families, RibFibShow,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace

// FIB download through coprin4/coprin6 and the forwarding stand-in into a
// kernel (root only): N routes (IPv4 /32 with 1 and 4 next hops, IPv6 /128)
// from a producer's first batch to the answer of the feedback cookie in its
// last batch, which comes once the stand-in acknowledged the buffer holding
// the last route, i.e. once the kernel installed it. Beside each, in the
// same run, `ip -batch` replaces the same routes in a fresh namespace: the
// floor of a route per netlink message. Fresh server, runtime root and
// namespaces per case (dravod, the servers and fib_consumer from TESSA_BIN,
// or the bin folder beside this program's).
//
//   rib_fib_bench [routes]   (default 1000000)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_generic.h"
#include "coprin_fetch.h"
#include "broker_wait.h"
#include "bench_root.h"
#include "cookie_wait.h"

// Puts the same routes into a kernel namespace by two ways and compares the seconds. For each case
// main calls rib_road, then ip_batch, one after the other so that neither loads the machine while
// the other is timed. Both take their addresses from prefix and hop and their namespace from
// make_ns, which keeps the two sets of routes alike. Each returns -1 on failure, and main then
// prints a failed row and goes on to the next case.
extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;

// Starts a program without waiting; the caller has to reap it, with stop or waitpid. argv[0] must
// be a path, because posix_spawn does not search PATH.
pid_t spawn(const std::vector<std::string> &argv, const char *log = nullptr, bool quiet = false)
{
    std::vector<char *> a;
    for (const std::string &s : argv)
        a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet)
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // File actions run in the order added, so a log given together with quiet takes stderr back
    // from /dev/null. O_APPEND lets several processes share one log without overwriting each
    // other.
    if (log) {
        posix_spawn_file_actions_addopen(&fa, 1, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    pid_t pid;
    int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Returns the program's exit code, or -1 if it did not start or was ended by a signal, so
// comparing with 0 covers every failure.
int run(const std::vector<std::string> &argv, bool quiet = false)
{
    pid_t pid = spawn(argv, nullptr, quiet);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void stop(pid_t pid)
{
    // The test matters: a failed spawn leaves -1, and kill(-1) would signal every process this
    // user may reach, which for root is nearly the whole system.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// afi 1 selects IPv4 and 2 IPv6; hops is the number of next hops on each route.
struct bench_case {
    const char *name;
    uint32_t afi;
    uint32_t hops;
};

std::string addr_text(bool v4, const uint8_t *p)
{
    char b[64];
    if (v4)
        snprintf(b, sizeof b, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    else {
        // Writes eight hex groups without "::" shortening, at most 39 characters, with n as the
        // running offset into b.
        int n = 0;
        for (int i = 0; i < 16; i += 2)
            n += snprintf(b + n, sizeof b - (size_t)n, "%s%x", i ? ":" : "", (unsigned)(p[i] << 8 | p[i + 1]));
    }
    return b;
}

void prefix(bool v4, long i, uint8_t p[16])
{
    memset(p, 0, 16);
    if (v4) {
        uint32_t a = 0x0B000000u + (uint32_t)i;
        p[0] = (uint8_t)(a >> 24), p[1] = (uint8_t)(a >> 16), p[2] = (uint8_t)(a >> 8), p[3] = (uint8_t)a;
    } else {
        p[0] = 0x20, p[1] = 0x01, p[2] = 0x0d, p[3] = 0xb8;
        for (int k = 0; k < 8; k++)
            p[15 - k] = (uint8_t)((uint64_t)i >> (8 * k));
    }
}

// The last byte starts at 2 because make_ns gives 1 to the interface itself; k = 3 gives 5. All
// hops lie in that interface's subnet, so the kernel can resolve them as directly connected.
void hop(bool v4, uint32_t k, uint8_t h[16])
{
    memset(h, 0, 16);
    if (v4)
        h[0] = 10, h[1] = 99, h[3] = (uint8_t)(2 + k);
    else
        h[0] = 0xfd, h[1] = 0x99, h[15] = (uint8_t)(2 + k);
}

// A namespace with an interface on the next hops' link.
bool make_ns(const std::string &ns, bool v4)
{
    // The order counts: the namespace, then the pair, then both ends up. A veth end has carrier
    // only while its peer is up, so d1 is raised too.
    std::vector<std::vector<std::string>> cmds = {
        {"/usr/sbin/ip", "netns", "add", ns},
        {"/usr/sbin/ip", "-n", ns, "link", "add", "dev", "d0", "type", "veth", "peer", "name", "d1"},
        {"/usr/sbin/ip", "-n", ns, "link", "set", "dev", "d1", "up"},
        {"/usr/sbin/ip", "-n", ns, "link", "set", "dev", "d0", "up"},
        {"/usr/sbin/ip", "-n", ns, v4 ? "-4" : "-6", "addr", "add", v4 ? "10.99.0.1/16" : "fd99::1/64", "dev", "d0"}};
    // Appends to the last command, so the address command must stay last. nodad skips duplicate
    // address detection, which would keep the IPv6 address tentative for a while.
    if (!v4)
        cmds.back().push_back("nodad");
    for (auto &c : cmds)
        if (run(c) != 0)
            return false;
    return true;
}

// A namespace's routes go with its interface, at once; the namespace
// itself goes later, in the kernel's own time, so a million routes left
// in it would be torn down while the next case is timed.
void drop_ns(const std::string &ns)
{
    run({"/usr/sbin/ip", "-n", ns, "link", "del", "dev", "d0"}, true);
    run({"/usr/sbin/ip", "netns", "del", ns});
}

// ip -batch of the same routes; its seconds, or -1.
double ip_batch(const bench_case &bc, long n, const std::string &dir)
{
    bool v4 = bc.afi == 1;
    std::string ns = bench::netns_name("rfbip", dir);
    // Clears a namespace of the same name if one is left. Failing is the normal case, so the
    // message is hidden and the result ignored.
    run({"/usr/sbin/ip", "netns", "del", ns}, true);
    if (!make_ns(ns, v4))
        return -1;
    std::string file = dir + "/routes.batch";
    FILE *f = fopen(file.c_str(), "w");
    if (!f)
        return -1;
    uint8_t p[16], h[16];
    // One line per route. A single hop is written as "via", several as repeated "nexthop via ...
    // weight 1", which makes one multipath route with equal shares.
    for (long i = 0; i < n; i++) {
        prefix(v4, i, p);
        fprintf(f, "route replace %s/%d proto 200", addr_text(v4, p).c_str(), v4 ? 32 : 128);
        for (uint32_t k = 0; k < bc.hops; k++) {
            hop(v4, k, h);
            if (bc.hops == 1)
                fprintf(f, " via %s", addr_text(v4, h).c_str());
            else
                fprintf(f, " nexthop via %s weight 1", addr_text(v4, h).c_str());
        }
        fprintf(f, "\n");
    }
    // Closing flushes the last buffered lines before ip reads the file; writing it stays outside
    // the clock.
    fclose(f);
    auto t0 = Clock::now();
    int rc = run({"/usr/sbin/ip", "-n", ns, v4 ? "-4" : "-6", "-batch", file});
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    drop_ns(ns);
    return rc == 0 ? s : -1;
}

// The RIB road; its seconds, or -1.
double rib_road(const std::string &bin, const bench_case &bc, long n)
{
    bool v4 = bc.afi == 1;
    std::string root_path = bench::run_dir() + "/rib-fib-bench-XXXXXX";
    char *root = root_path.data();
    if (!mkdtemp(root))
        return -1;
    // Set anew for each case and before the spawns, so the broker, the server and the consumer all
    // inherit this case's root.
    setenv("TESSA_ROOT", root, 1);
    std::string ns = bench::netns_name("rfbrib", root);
    run({"/usr/sbin/ip", "netns", "del", ns}, true);
    if (!make_ns(ns, v4))
        return -1;
    std::string fibdir = std::string(root) + "/var/run/fib";
    run({"/usr/bin/mkdir", "-p", fibdir});
    // The link leads to where ip keeps named namespaces. The consumer is given the same path below
    // without the root in front.
    symlink(("/var/run/netns/" + ns).c_str(), (fibdir + "/" + ns).c_str());
    std::string log = std::string(root) + "/bench.log";
    pid_t broker = spawn({bin + "/dravod"}, log.c_str());
    bench::wait_for_broker();
    pid_t server = spawn({bin + (v4 ? "/coprin4" : "/coprin6")}, log.c_str());
    coprin_conn_p prod = nullptr;
    // Up to 300 tries with 50 ms between them, about 15 s. If prod stays null, the steps up to the
    // teardown are skipped.
    for (int i = 0; i < 300 && coprin_bind(bc.afi, &prod) < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t fib = spawn({bin + "/fib_consumer", "-f", v4 ? "4" : "6", "-n", "/var/run/fib/" + ns}, log.c_str());
    // Stays -1 unless the second cookie is answered, so every other way through reports failure.
    double secs = -1;
    uint32_t table = v4 ? 0xE0000000u : 0xE0800000u;
    if (prod) {
        rib_batch_proto_chain *ch = (v4 ? coprin4_batch_proto_buffer_allocate : coprin6_batch_proto_buffer_allocate)(1);
        coprin_batch_proto_reg reg{};
        reg.name_id = 3;
        reg.tableid = table;
        reg.distance = 1;
        (v4 ? coprin4_batch_buffer_add_proto : coprin6_batch_buffer_add_proto)(ch, &reg);
        // The registration's result supplies the protoid that each later init of a route batch
        // needs.
        coprin_batch_proto_result pr[1];
        uint32_t cnt = 0;
        (v4 ? coprin4_batch_proto_buffer_send : coprin6_batch_proto_buffer_send)(prod, ch, pr, 1, &cnt);
        (v4 ? coprin4_batch_proto_buffer_free : coprin6_batch_proto_buffer_free)(ch);
        auto init = v4 ? coprin4_batch_buffer_init : coprin6_batch_buffer_init;
        auto add_route = v4 ? coprin4_batch_buffer_add_route : coprin6_batch_buffer_add_route;
        auto fits = v4 ? coprin4_batch_buffer_route_fits : coprin6_batch_buffer_route_fits;
        auto send = v4 ? coprin4_batch_buffer_send : coprin6_batch_buffer_send;
        rib_batch_buffer *b = (v4 ? coprin4_batch_buffer_allocate : coprin6_batch_buffer_allocate)(0);
        rib_batch_args_out *out = (v4 ? coprin4_batch_args_out_allocate : coprin6_batch_args_out_allocate)();
        uint8_t zero[16] = {}, p[16], h[16];
        // Adds one route with all its hops to the current batch without checking for room; the
        // caller makes sure of that first. p and h are shared scratch buffers, overwritten on each
        // call.
        auto add = [&](long i) {
            prefix(v4, i, p);
            add_route(b, p, v4 ? 32 : 128, 0, 0);
            for (uint32_t k = 0; k < bc.hops; k++) {
                hop(v4, k, h);
                coprin_batch_buffer_add_path2(prod, b, 0, 0, h, 0, bc.afi, zero, 0, 0, 1, 0x100001, nullptr);
            }
        };
        // One route with a cookie first: the stand-in has joined and
        // installs once it is answered.
        cookie_wait w;
        init(b, table, pr[0].protoid);
        // Index 0x800000 is 8,388,608, beyond the default million, so there this warm-up route is
        // not one of the timed ones.
        add(0x800000);
        coprin_batch_buffer_feedback_cookie(prod, b, 1);
        send(prod, b, out);
        if (w.until(prod, 1, 60)) {
            // The clock starts after the first answer, so starting and joining are not counted,
            // but building the batches is.
            auto t0 = Clock::now();
            init(b, table, pr[0].protoid);
            for (long i = 0; i < n; i++) {
                // Asks before adding, so that a route is not split from its hops. A full batch is
                // sent and started again before the route goes in.
                if (!fits(b, bc.hops)) {
                    send(prod, b, out);
                    init(b, table, pr[0].protoid);
                }
                add(i);
            }
            // The loop sends only just before an add, so with n above zero the batch still holds
            // at least the last route here, and the cookie travels with it.
            coprin_batch_buffer_feedback_cookie(prod, b, 2);
            send(prod, b, out);
            if (w.until(prod, 2, 3600))
                secs = std::chrono::duration<double>(Clock::now() - t0).count();
            else
                fprintf(stderr, "%s: the last batch's cookie was not answered; log %s\n", bc.name, log.c_str());
        } else
            fprintf(stderr, "%s: the stand-in did not install the first route; log %s\n", bc.name, log.c_str());
    } else
        fprintf(stderr, "%s: the server did not start; log %s\n", bc.name, log.c_str());
    // Stops in the reverse of the starting order, whether or not the run succeeded; stop ignores a
    // process that never started.
    stop(fib);
    stop(server);
    stop(broker);
    drop_ns(ns);
    run({"/usr/bin/rm", "-rf", root});
    return secs;
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        printf("usage: rib_fib_bench [routes]   (default 1000000; root only)\n"
               "Times routes from a libcoprin producer through coprin4/coprin6 and fib_consumer into a kernel\n"
               "namespace, until the last batch's feedback cookie is answered, beside `ip -batch` of the same\n"
               "routes into a fresh namespace.\n");
        return 0;
    }
    long n = argc > 1 ? strtol(argv[1], nullptr, 10) : 1000000;
    // Text that is not a number parses as 0 and is refused here too. A positive n also guarantees
    // a last route for the cookie to follow.
    if (n <= 0) {
        fprintf(stderr, "usage: rib_fib_bench [routes]\n");
        return 2;
    }
    if (geteuid() != 0) {
        fprintf(stderr, "rib_fib_bench: network namespaces need root\n");
        return 2;
    }
    std::string bin;
    if (const char *b = getenv("TESSA_BIN"))
        bin = b;
    else {
        char self[4096];
        // readlink does not end the text with a zero, so one byte is kept back for it.
        ssize_t l = readlink("/proc/self/exe", self, sizeof self - 1);
        if (l <= 0)
            return 2;
        self[l] = 0;
        bin = self;
        bin.resize(bin.rfind('/'));
        bin += "/../bin";
    }
    const bench_case cases[] = {{"ipv4 /32, 1 next hop", 1, 1}, {"ipv4 /32, 4 next hops", 1, 4}, {"ipv6 /128, 1 next hop", 2, 1}};
    printf("%-24s %10s %10s %12s %10s %7s  (goal: ratio <= 0.50)\n", "case", "routes", "RIB s", "RIB routes/s",
           "ip -batch", "ratio");
    int rc = 0;
    for (const bench_case &bc : cases) {
        double rib = rib_road(bin, bc, n);
        std::string tmp_path = bench::run_dir() + "/rib-fib-bench-ip-XXXXXX";
        char *tmp = tmp_path.data();
        // A failed mkdtemp counts as a failed ip run and gives the same failed row.
        double ip = mkdtemp(tmp) ? ip_batch(bc, n, tmp) : -1;
        // The batch file is as large as the routes (over 150 MB at a million).
        run({"/usr/bin/rm", "-rf", tmp});
        if (rib < 0 || ip < 0) {
            printf("%-24s %10ld %10s\n", bc.name, n, "failed");
            rc = 1;
            continue;
        }
        // With a million routes, 1.50 s against 5.00 s prints 666667 routes/s and a ratio of 0.30;
        // below 1 the RIB road is the faster. Missing the goal does not change the exit code.
        printf("%-24s %10ld %10.2f %12.0f %10.2f %7.2f\n", bc.name, n, rib, (double)n / rib, ip, rib / ip);
        fflush(stdout);
    }
    return rc;
}

// The standby mirror of coprin4 and coprin6, a supervisor per node under
// fresh runtime roots. Baseline first: one client sends N host routes in
// full batches to an active without a standby (add rate, first send to
// last reply); then a standby starts beside it, and the time until it says
// "in sync" and holds the last route is its catch-up time. Then the same
// routes go to an active whose standby is in sync from the start: the add
// rate beside the baseline's (the mirror's cost), and the rate at which
// the standby came to hold them all. Last, the active node is killed -9:
// the time until the new active answers with the last route, beside a
// cold start of an empty server (spawn to its service channel), and the
// old active's rejoin: restarted, the time until its server, standby now,
// says "in sync" and holds the last route. Servers,
// dravod, dravo and sysmgr come from TESSA_BIN, or this program's folder.
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_route_generic.h"
#include "dravo.h"
#include "bench_usage.h"
#include "bench_root.h"

extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

void stop(pid_t pid, int sig = SIGTERM)
{
    if (pid > 0) {
        kill(pid, sig);
        waitpid(pid, nullptr, 0);
    }
}

struct fam {
    uint32_t afi;
    const char *prog;
    uint32_t table;
};

std::string host(const std::string &root, const std::string &p) { return root + p; }

bool exists(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Waits (bounded) for a condition; false when it did not come.
template <class F>
bool wait_until(F f, int seconds)
{
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void prefix_of(bool v4, long i, uint8_t *p)
{
    memset(p, 0, 16);
    if (v4) {
        uint32_t a = 0x0B000000u + (uint32_t)i;  // 11.0.0.0 up
        p[0] = (uint8_t)(a >> 24);
        p[1] = (uint8_t)(a >> 16);
        p[2] = (uint8_t)(a >> 8);
        p[3] = (uint8_t)a;
    } else {
        p[0] = 0x20;
        p[1] = 0x01;
        p[2] = 0x0d;
        p[3] = 0xb8;
        for (int k = 0; k < 8; k++)
            p[15 - k] = (uint8_t)((uint64_t)i >> (8 * k));
    }
}

bool holds(coprin_conn_p c, const fam &f, long i)
{
    uint8_t p[16];
    prefix_of(f.afi == 1, i, p);
    int found = 0;
    coprin_route2 *r = nullptr;
    zumet st = coprin_route_lookup2(c, f.table, p, f.afi == 1 ? 32 : 128, 0, &found, &r);
    free(r);
    return st == 0 && found == 1;
}

pid_t read_pid(const std::string &file)
{
    std::ifstream in(file);
    long v = 0;
    in >> v;
    return (pid_t)v;
}

// A fresh root with the broker, the end of configuration and the
// interface manager's file.
pid_t fresh_root(const std::string &bin, char *root)
{
    if (!mkdtemp(root))
        return -1;
    setenv("TESSA_ROOT", root, 1);
    mkdir(host(root, "/etc").c_str(), 0755);
    mkdir(host(root, "/etc/imc").c_str(), 0755);
    std::ofstream(host(root, "/etc/imc/interfaces")) << "0x100 HundredGigE0/0/0/0\n";
    pid_t broker = spawn({bin + "/dravod"});
    wait_until([&] { return exists(host(root, "/var/run/dravo/dravod.sock")); }, 10);
    pid_t set = spawn({bin + "/dravo", "set", "-t", "int32", "/ipc/gl/config/startup/done", "1"});
    if (set > 0)
        waitpid(set, nullptr, 0);
    return broker;
}

double cold_start(const std::string &bin, const fam &f)
{
    std::string root_path = bench::run_dir() + "/rib-mirror-bench-XXXXXX";
    char *root = root_path.data();
    pid_t broker = fresh_root(bin, root);
    auto t0 = Clock::now();
    pid_t server = spawn({bin + "/" + f.prog});
    bool up = wait_until([&] { return exists(host(root, std::string("/dev/ip/") + f.prog)); }, 30);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    stop(server);
    stop(broker);
    std::string cmd = std::string("rm -rf ") + root;
    if (system(cmd.c_str()) != 0 || !up)
        return -1;
    return secs;
}

// The standby mirror's state under the standby's show root: "in sync",
// "not in sync"; empty while none answers.
std::string sync_state(const fam &f)
{
    dravo_conn_t show = nullptr;
    if (dravo_bind(&show, f.afi == 1 ? "/oper/coprin-4-stdby/gl/" : "/oper/coprin-6-stdby/gl/", DRAVO_BIND_OPTION_OPER) != 0)
        return "";
    int32_t type = 0;
    void *buf = nullptr;
    uint32_t len = 0;
    std::string text;
    if (dravo_item_get(show, "standby/sync", &type, &buf, &len, 0) == 0 && type == DRAVO_ITEM_DATATYPE_STRING && len)
        text.assign(static_cast<const char *>(buf), strnlen(static_cast<const char *>(buf), len));
    free(buf);
    dravo_unbind(show);
    return text;
}

// One root's nodes: A's supervisor first, B's when asked.
struct pair {
    std::string bin, root;
    const fam &f;
    pid_t broker = -1, sup_a = -1, sup_b = -1;
    pair(const std::string &b, const fam &fa) : bin(b), f(fa) {}
    pid_t sup(const char *node)
    {
        setenv("TESSA_NODE_NAME", node, 1);
        return spawn({bin + "/sysmgr", "-r", "-w", "/var/run/dravo/dravod.sock", bin + "/" + f.prog});
    }
    bool start_a()
    {
        std::string r_path = bench::run_dir() + "/rib-mirror-bench-XXXXXX";
        char *r = r_path.data();
        broker = fresh_root(bin, r);
        root = r;
        if (broker <= 0)
            return false;
        sup_a = sup("0/RP0/CPU0");
        return wait_until([&] { return exists(host(root, std::string("/dev/ip/") + f.prog + "_active")); }, 30);
    }
    bool start_b()
    {
        sup_b = sup("0/RP1/CPU0");
        return wait_until([&] { return exists(host(root, std::string("/dev/ip/") + f.prog + "_standby")); }, 30);
    }
    pid_t server_a() { return read_pid(host(root, std::string("/var/run/sysmgr/procs/0_RP0_CPU0/") + f.prog)); }
    ~pair()
    {
        setenv("TESSA_ROOT", root.c_str(), 1);
        stop(sup_b);
        stop(sup_a);
        stop(broker);
        if (!root.empty() && system(("rm -rf " + root).c_str()) != 0)
            fprintf(stderr, "%s: %s not removed\n", f.prog, root.c_str());
    }
};

// N host routes over 16 next hops in full batches on c; the seconds from
// the first send to the last reply, negative when batches failed.
double add_routes(coprin_conn_p c, const fam &f, long n)
{
    bool v4 = f.afi == 1;
    rib_batch_proto_chain *ch = (v4 ? coprin4_batch_proto_buffer_allocate : coprin6_batch_proto_buffer_allocate)(1);
    coprin_batch_proto_reg reg{};
    reg.name_id = 3;
    reg.tableid = f.table;
    reg.distance = 1;
    reg.purge_time = 600;
    (v4 ? coprin4_batch_buffer_add_proto : coprin6_batch_buffer_add_proto)(ch, &reg);
    coprin_batch_proto_result pr[1];
    uint32_t cnt = 0;
    (v4 ? coprin4_batch_proto_buffer_send : coprin6_batch_proto_buffer_send)(c, ch, pr, 1, &cnt);
    (v4 ? coprin4_batch_proto_buffer_free : coprin6_batch_proto_buffer_free)(ch);
    if (cnt != 1)
        return -1;
    rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
    rib_batch_args_out *out = (v4 ? coprin4_batch_args_out_allocate : coprin6_batch_args_out_allocate)();
    coprin_batch_buffer_init(c, b, f.table, pr[0].protoid);
    long failed = 0;
    auto t0 = Clock::now();
    for (long i = 0; i < n; i++) {
        uint8_t p[16], nh[16] = {};
        prefix_of(v4, i, p);
        if (v4) {
            nh[0] = 192;
            nh[2] = 2;
            nh[3] = (uint8_t)(i % 16 + 1);
        } else {
            nh[0] = 0xfe;
            nh[1] = 0x80;
            nh[15] = (uint8_t)(i % 16 + 1);
        }
        coprin_batch_buffer_add_route(c, b, p, v4 ? 32 : 128, 0, 0);
        int rc = coprin_batch_buffer_add_path(c, b, 0x100, 0, nh, coprin_client_get_afi(c), nullptr, 0, 0, 0);
        if (rc == 2 && coprin_batch_buffer_send(c, b, out) <= 0)
            failed++;
    }
    while (!coprin_batch_buffer_is_empty(c, b))
        if (coprin_batch_buffer_send(c, b, out) <= 0 && ++failed > 1000)
            break;
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    (v4 ? coprin4_batch_args_out_free : coprin6_batch_args_out_free)(out);
    coprin_batch_buffer_free(c, b);
    return failed ? -secs : secs;
}

int run(const std::string &bin, const fam &f, long n)
{
    // Baseline: the active alone. Then a standby starts beside it and
    // catches up with the N routes.
    double alone = -1, catch_up = -1;
    {
        pair solo(bin, f);
        coprin_conn_p c = nullptr;
        if (!solo.start_a() || coprin_bind(f.afi, &c) < 0) {
            fprintf(stderr, "%s: the active did not start\n", f.prog);
            return 1;
        }
        alone = add_routes(c, f, n);
        auto t0 = Clock::now();
        coprin_conn_p sb = nullptr;
        bool synced = solo.start_b() && coprin_bind_standby(f.afi, &sb) >= 0 &&
                      wait_until([&] { return sync_state(f) == "in sync" && holds(sb, f, n - 1); }, 600);
        if (synced)
            catch_up = std::chrono::duration<double>(Clock::now() - t0).count();
        coprin_unbind(&sb);
        coprin_unbind(&c);
    }
    // With a standby in sync from the start: the same routes, the time
    // until the standby holds them all, then the active node's death.
    pair two(bin, f);
    coprin_conn_p c = nullptr, sb = nullptr;
    bool ok = two.start_a() && two.start_b() && coprin_bind(f.afi, &c) >= 0 && coprin_bind_standby(f.afi, &sb) >= 0 &&
              wait_until([&] { return sync_state(f) == "in sync"; }, 60);
    if (!ok) {
        fprintf(stderr, "%s: the two nodes did not start\n", f.prog);
        coprin_unbind(&sb);
        coprin_unbind(&c);
        return 1;
    }
    const pid_t server_a = two.server_a();
    auto t0 = Clock::now();
    double paired = add_routes(c, f, n);
    bool mirrored = wait_until([&] { return holds(sb, f, n - 1); }, 600);
    double mirror_secs = std::chrono::duration<double>(Clock::now() - t0).count();
    auto rate = [&](double secs) { return secs > 0 ? n / secs : 0.0; };
    printf("%s: %ld routes over 16 next hops: without a standby %.0f routes/s, with a standby %.0f routes/s "
           "(%.2fx the rate without)%s\n",
           f.prog, n, rate(alone), rate(paired), alone > 0 && paired > 0 ? alone / paired : 0.0,
           alone < 0 || paired < 0 ? " [some batches failed]" : "");
    printf("%s: the standby holds all %ld at %.0f routes/s (%.2fx the active's)%s\n", f.prog, n,
           mirrored ? n / mirror_secs : 0.0, mirrored && paired > 0 ? paired / mirror_secs : 0.0,
           mirrored ? "" : " [standby never held them all]");
    printf("%s: a standby started after %ld routes is in sync with them all in %.3f s%s\n", f.prog, n, catch_up,
           catch_up < 0 ? " [never in sync]" : "");
    fflush(stdout);

    // The active node dies: kill -9 to the new active answering with the
    // last route.
    coprin_unbind(&sb);
    auto t1 = Clock::now();
    stop(two.sup_a, SIGKILL);
    two.sup_a = -1;
    kill(server_a, SIGKILL);
    coprin_conn_p na = nullptr;
    bool took = wait_until(
        [&] {
            if (!na && coprin_bind_active(f.afi, &na) < 0)
                na = nullptr;
            return na && holds(na, f, n - 1);
        },
        120);
    double takeover = std::chrono::duration<double>(Clock::now() - t1).count();
    // The old active's node comes back: its server rejoins as standby,
    // with the new active's next hops checkpointed, until it says "in
    // sync" and holds the last route.
    double rejoin = -1;
    if (took) {
        auto t2 = Clock::now();
        two.sup_a = two.sup("0/RP0/CPU0");
        coprin_conn_p rb = nullptr;
        if (wait_until(
                [&] {
                    if (!rb && coprin_bind_standby(f.afi, &rb) < 0)
                        rb = nullptr;
                    return rb && sync_state(f) == "in sync" && holds(rb, f, n - 1);
                },
                600))
            rejoin = std::chrono::duration<double>(Clock::now() - t2).count();
        coprin_unbind(&rb);
    }
    coprin_unbind(&na);
    coprin_unbind(&c);
    double cold = cold_start(bin, f);
    printf("%s: takeover with %ld routes %.3f s (kill -9 to the new active answering), cold start of an empty server "
           "%.3f s%s\n",
           f.prog, n, takeover, cold, took ? "" : " [no takeover]");
    printf("%s: the old active restarted rejoins as standby in sync with all %ld in %.3f s%s\n", f.prog, n, rejoin,
           rejoin < 0 ? " [never in sync]" : "");
    fflush(stdout);
    return mirrored && took && rejoin >= 0 && catch_up >= 0 && alone > 0 && paired > 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char **argv)
{
    static const char usage[] =
        "usage: rib_mirror_bench [routes [coprin4|coprin6]]\n"
        "  routes: how many host routes each case sends (default 1000000)\n"
        "  Prints per family the add rate without and with a standby, the standby's catch-up time\n"
        "  after the routes and the takeover time after a kill -9 of the active.\n";
    if (bench::help_asked(argc, argv, usage))
        return 0;
    long n = argc > 1 ? atol(argv[1]) : 1000000;
    if (n < 1) {
        fprintf(stderr, "rib_mirror_bench: routes is a positive number\n%s", usage);
        return 2;
    }
    std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN")
                                          : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/')) + "/../bin";
    const fam fams[] = {{2, "coprin6", 0xE0800000u}, {1, "coprin4", 0xE0000000u}};
    const char *only = argc > 2 ? argv[2] : nullptr;
    if (only && strcmp(only, "coprin4") != 0 && strcmp(only, "coprin6") != 0) {
        fprintf(stderr, "rib_mirror_bench: the family is coprin4 or coprin6\n%s", usage);
        return 2;
    }
    // The tables converge at once: the standby's first fetch then finds
    // the active's end of data and says it is in sync.
    setenv("RIB_STARTUP_PERIOD_SECS", "1", 1);
    int rc = 0;
    for (const fam &f : fams)
        if (!only || strcmp(only, f.prog) == 0)
            rc |= run(bin, f, n);
    return rc;
}

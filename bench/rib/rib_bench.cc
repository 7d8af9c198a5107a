// Route add rate and memory per route of coprin4 and coprin6: one client
// sends N host routes (IPv4 /32, IPv6 /128) with 1 and with 8 next hops in
// full batches. Each run gets a fresh server under a fresh runtime root
// (dravod and the server from TESSA_BIN, or the bin folder beside this program's).
// Prints routes per second from the first send to the last result, and the
// server's resident memory grown per route and its CPU seconds (all its
// threads) over the add. With "fib" each case runs
// twice in the same run: without and then with a forwarding consumer of
// the server's FIB download that acknowledges each buffer without a kernel
// (this program again, as "--ack-consumer 4|6"); that run's clock stops at
// the answer of the feedback cookie in the last batch, which comes once the
// consumer acknowledged the buffer holding the last route, and the resident
// memory is read there, with every route downloaded. The ratio of the two
// rates is printed. The 1 next hop cases then run a third time, beside the
// shipped forwarding consumer without a namespace to program, which
// refuses every route: its row gives the server's CPU per refused route
// and what that is over an accepted one (the run before it), the refusals
// travelling back through the last batch's feedback cookie.
// With "readd" each case then deletes every route (a delete item without
// paths) and adds them all again before the collection frees their heads
// (15 s after the first delete), printing the rate and the server's CPU
// seconds of the fresh add, the delete and the add again.
// With "scale" each case runs at the routes given and at four times as
// many, three times each, and the median rate at the larger table is
// printed beside the smaller one's: the add costs the same per route
// however full the table is.
// Usage: rib_bench [routes [coprin4|coprin6|all [1|8|0 [fib|readd|scale]]]]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_generic.h"
#include "coprin_fetch.h"
#include "fundle.h"
#include "plat_root.h"
#include "broker_wait.h"
#include "bench_usage.h"
#include "proc_cpu.h"
#include "bench_root.h"
#include "cookie_wait.h"

extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;

// Runs of each table size in the scaling case.
constexpr int kScaleRuns = 3;

template <size_t N> double median(std::array<double, N> v)
{
    std::sort(v.begin(), v.end());
    return N % 2 ? v[N / 2] : (v[N / 2 - 1] + v[N / 2]) / 2;
}

pid_t spawn(const std::string &path, const char *arg1 = nullptr, const char *arg2 = nullptr,
            const char *log = nullptr)
{
    char *args[] = {const_cast<char *>(path.c_str()), const_cast<char *>(arg1), const_cast<char *>(arg2), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (log) {
        posix_spawn_file_actions_addopen(&fa, 1, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

bool file_has(const std::string &path, const char *text)
{
    std::ifstream in(path);
    std::stringstream t;
    t << in.rdbuf();
    return t.str().find(text) != std::string::npos;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// Resident anonymous memory of a process, in bytes.
uint64_t rss(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return strtoull(line.c_str() + 8, nullptr, 10) * 1024;
    return 0;
}


// The acknowledge-only consumer: joins the family's download for the
// default table and the VRFs, as fib_consumer does, and acknowledges every
// buffer as it comes. Says "joined" on stdout once connected.
int ack_consumer(uint32_t afi)
{
    const uint32_t base = 0xe0000000u | (afi == 2 ? 0x800000u : 0);
    const uint32_t ranges[2][2] = {{base, base}, {base + 1, base + 63}};
    signal(SIGPIPE, SIG_IGN);
    fundle_consumer_t *c = nullptr;
    for (int i = 0; i < 300 && !(c = fundle_consumer_open(afi == 1 ? 2 : 3, plat_node_id(), 2, ranges)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!c)
        return 1;
    printf("joined\n");
    fflush(stdout);
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    int rc;
    while ((rc = fundle_consumer_recv(c, buf.data(), buf.size(), &d, -1)) >= 0)
        if (rc == 1 && fundle_consumer_ack(c, d.ug_id, d.seq) != 0)
            break;
    fundle_consumer_close(c);
    return 0;
}

struct fam {
    uint32_t afi;
    const char *prog;
    uint32_t table;
};

// Routes per second of one case, or -1.
double run(const std::string &bin, const std::string &self, const fam &f, long n, uint32_t nhops, bool fib,
           bool readd = false, bool refuse = false, double *cpu_per_route = nullptr, double *cpu_out = nullptr)
{
    std::string root_path = bench::run_dir() + "/rib-bench-XXXXXX";
    char *root = root_path.data();
    if (!mkdtemp(root))
        return -1;
    setenv("TESSA_ROOT", root, 1);
    pid_t broker = spawn(bin + "/dravod");
    bench::wait_for_broker();
    pid_t server = spawn(bin + "/" + f.prog);
    coprin_conn_p c = nullptr;
    for (int i = 0; i < 300 && coprin_bind(f.afi, &c) < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t consumer = -1;
    bool joined = !fib;
    if (c && fib) {
        // The shipped consumer under this fresh root has no namespace fact:
        // it keeps and refuses every route.
        const std::string log = std::string(root) + (refuse ? "/fib_consumer.out" : "/ack_consumer.out");
        const char *fam_arg = f.afi == 1 ? "4" : "6";
        consumer = refuse ? spawn(bin + "/fib_consumer", "-f", fam_arg, log.c_str())
                          : spawn(self, "--ack-consumer", fam_arg, log.c_str());
        const std::string said = refuse ? std::string("joined fundles_coprin") + fam_arg : "joined";
        for (int i = 0; i < 300 && consumer > 0 && !(joined = file_has(log, said.c_str())); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!c || !joined) {
        fprintf(stderr, "%s did not start\n", c ? "fib_consumer" : f.prog);
        stop(consumer);
        stop(server);
        stop(broker);
        return -1;
    }
    bool v4 = f.afi == 1;
    auto proto_alloc = v4 ? coprin4_batch_proto_buffer_allocate : coprin6_batch_proto_buffer_allocate;
    rib_batch_proto_chain *ch = proto_alloc(1);
    coprin_batch_proto_reg reg{};
    reg.name_id = 3;
    reg.tableid = f.table;
    reg.distance = 1;
    (v4 ? coprin4_batch_buffer_add_proto : coprin6_batch_buffer_add_proto)(ch, &reg);
    coprin_batch_proto_result pr[1];
    uint32_t cnt = 0;
    (v4 ? coprin4_batch_proto_buffer_send : coprin6_batch_proto_buffer_send)(c, ch, pr, 1, &cnt);
    (v4 ? coprin4_batch_proto_buffer_free : coprin6_batch_proto_buffer_free)(ch);
    if (cnt != 1) {
        fprintf(stderr, "registration failed\n");
        return -1;
    }
    auto alloc = v4 ? coprin4_batch_buffer_allocate : coprin6_batch_buffer_allocate;
    auto init = v4 ? coprin4_batch_buffer_init : coprin6_batch_buffer_init;
    auto add_route = v4 ? coprin4_batch_buffer_add_route : coprin6_batch_buffer_add_route;
    auto add_path = v4 ? coprin4_batch_buffer_add_path : coprin6_batch_buffer_add_path;
    auto send = v4 ? coprin4_batch_buffer_send : coprin6_batch_buffer_send;
    auto empty = v4 ? coprin4_batch_buffer_is_empty : coprin6_batch_buffer_is_empty;
    rib_batch_buffer *b = alloc(0);
    rib_batch_args_out *out = (v4 ? coprin4_batch_args_out_allocate : coprin6_batch_args_out_allocate)();
    init(b, f.table, pr[0].protoid);
    long failed = 0;
    cookie_wait w;
    if (fib) {
        // One route first, with a cookie: the group has joined and sent its
        // first end of data once it is answered.
        uint8_t p[16] = {10, 255, 255, 1}, nh[16] = {192, 0, 2, 1};
        if (!v4)
            p[0] = 0x20, p[1] = 0x02, nh[0] = 0xfe, nh[1] = 0x80, nh[2] = nh[3] = 0, nh[15] = 1;
        add_route(b, p, v4 ? 32 : 128, 0, 0);
        add_path(b, 0, 0, nh, nullptr, 0, 0, 0);
        coprin_batch_buffer_feedback_cookie(c, b, 1);
        if (send(c, b, out) <= 0 || !w.until(c, 1, 60)) {
            fprintf(stderr, "%s: the forwarding consumer did not answer the first cookie\n", f.prog);
            failed++;
        }
        init(b, f.table, pr[0].protoid);
    }
    uint64_t before = rss(server);
    // The next hops, at hand before the routes as a protocol has them.
    std::vector<std::array<uint8_t, 16>> nhs(nhops);
    for (uint32_t h = 0; h < nhops; h++) {
        uint8_t *nh = nhs[h].data();
        nhs[h].fill(0);
        if (v4) {
            nh[0] = 192;
            nh[1] = 0;
            nh[2] = 2;
            nh[3] = (uint8_t)(h + 1);
        } else {
            nh[0] = 0xfe;
            nh[1] = 0x80;
            nh[15] = (uint8_t)(h + 1);
        }
    }
    // One pass over the routes: added with their next hops, or deleted.
    auto pass = [&](bool del) {
        for (long i = 0; i < n; i++) {
            uint8_t p[16] = {};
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
            int rc = add_route(b, p, v4 ? 32 : 128, 0, del ? 1 : 0);
            for (uint32_t h = 0; h < nhops && !del; h++)
                rc = add_path(b, 0, 0, nhs[h].data(), nullptr, 0, 0, 0);
            if (rc == 2) {
                int r = send(c, b, out);
                if (r <= 0 && !failed++)
                    fprintf(stderr, "batch result %d (%s)\n", r, rib_batch_result_to_string(r));
            }
        }
        // With a consumer the last batch carries the cookie the clock
        // stops at (a batch of its own when the last one just went).
        if (fib && !del) {
            if (empty(b))
                init(b, f.table, pr[0].protoid);
            coprin_batch_buffer_feedback_cookie(c, b, 2);
            if (send(c, b, out) <= 0)
                failed++;
            else if (!w.until(c, 2, 3600)) {
                fprintf(stderr, "%s: the last batch's cookie was not answered\n", f.prog);
                failed++;
            }
            return;
        }
        while (!empty(b))
            if (send(c, b, out) <= 0 && ++failed > 1000)
                break;
    };
    double cpu0 = bench::proc_cpu_secs(server);
    auto t0 = Clock::now();
    pass(false);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    uint64_t after = rss(server);
    const double fresh_cpu = bench::proc_cpu_secs(server) - cpu0;
    if (cpu_out)
        *cpu_out = fresh_cpu;
    if (readd) {
        double cpu1 = cpu0 + fresh_cpu;
        auto t1 = Clock::now();
        pass(true);
        double cpu2 = bench::proc_cpu_secs(server);
        auto t2 = Clock::now();
        pass(false);
        double cpu3 = bench::proc_cpu_secs(server);
        auto t3 = Clock::now();
        auto s_ = [](Clock::time_point a, Clock::time_point z) { return std::chrono::duration<double>(z - a).count(); };
        printf("%s: %ld routes, %u next hop%s: fresh add %.0f routes/s (server %.2f CPU s), delete %.0f routes/s "
               "(%.2f CPU s), add again %.0f routes/s (%.2f CPU s), %.1f s from the first delete%s\n",
               f.prog, n, nhops, nhops == 1 ? "" : "s", n / secs, cpu1 - cpu0, n / s_(t1, t2), cpu2 - cpu1,
               n / s_(t2, t3), cpu3 - cpu2, s_(t1, t3), s_(t1, t3) > 14.0 ? " [the collection may have run]" : "");
    }
    // The goals are the forwarding rows': to the consumer's answer, with
    // every route downloaded.
    const double us = n ? fresh_cpu * 1e6 / (double)n : 0.0;
    if (refuse) {
        const double accepted = cpu_per_route ? *cpu_per_route : 0.0;
        printf("%s to the refusing forwarding consumer's answer: %ld routes, %u next hop%s: %.0f routes/s, server %.2f "
               "CPU s, %.2f us CPU per refused route, %.2f us over an accepted one%s (goal <= 1.00 us/route over)\n",
               f.prog, n, nhops, nhops == 1 ? "" : "s", n / secs, fresh_cpu, us, us - accepted,
               failed ? " [some batches failed]" : "");
    } else {
        char goal[96] = "";
        if (fib)
            snprintf(goal, sizeof goal, " (goal >= %s routes/s, <= %s bytes/route)", nhops == 1 ? "1000000" : "400000",
                     nhops == 1 ? "550" : "1000");
        printf("%s%s: %ld routes, %u next hop%s: %.0f routes/s, %.1f bytes/route (resident %lu -> %lu), server %.2f "
               "CPU s, %.2f us CPU per route%s%s\n",
               f.prog, fib ? " to the forwarding consumer's answer" : "", n, nhops, nhops == 1 ? "" : "s", n / secs,
               n ? (double)(after - before) / (double)n : 0.0, (unsigned long)before, (unsigned long)after, fresh_cpu,
               us, failed ? " [some batches failed]" : "", goal);
        if (cpu_per_route)
            *cpu_per_route = us;
    }
    fflush(stdout);
    (v4 ? coprin4_batch_args_out_free : coprin6_batch_args_out_free)(out);
    (v4 ? coprin4_batch_buffer_free : coprin6_batch_buffer_free)(b);
    coprin_unbind(&c);
    stop(consumer);
    stop(server);
    stop(broker);
    std::string cmd = std::string("rm -rf ") + root;
    if (system(cmd.c_str()) != 0)
        return -1;
    return failed ? -1 : n / secs;
}
}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: rib_bench [routes [coprin4|coprin6|all [1|8|0 [fib|readd|scale]]]]   (default 1000000 all 0)\nRoute add rate and resident memory per route of coprin4 and coprin6 with 1 and 8 next hops; with\n\"fib\" each case also runs with a forwarding consumer, and the ratio is printed, and the 1 next hop cases\nwith a consumer that refuses every route; with \"readd\" each case then deletes its routes and adds them again\nbefore their heads are collected; with \"scale\" each case also runs at four times the routes, and the ratio\nof the two rates is printed.\n"))
        return 0;
    long n = argc > 1 ? atol(argv[1]) : 1000000;
    if (argc == 3 && strcmp(argv[1], "--ack-consumer") == 0)
        return ack_consumer(strcmp(argv[2], "6") == 0 ? 2 : 1);
    std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN")
                                          : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/')) + "/../bin";
    char exe[4096];
    ssize_t el = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (el <= 0)
        return 2;
    const std::string self(exe, (size_t)el);
    const fam fams[] = {{1, "coprin4", 0xE0000000u}, {2, "coprin6", 0xE0800000u}};
    int rc = 0;
    // Optional: only one server ("coprin4", "coprin6") and one next-hop count.
    const char *only = argc > 2 && strcmp(argv[2], "all") != 0 ? argv[2] : nullptr;
    uint32_t only_nh = argc > 3 ? (uint32_t)atoi(argv[3]) : 0;
    bool fib = argc > 4 && strcmp(argv[4], "fib") == 0;
    bool readd = argc > 4 && strcmp(argv[4], "readd") == 0;
    bool scale = argc > 4 && strcmp(argv[4], "scale") == 0;
    for (const fam &f : fams)
        for (uint32_t nh : {1u, 8u})
            if ((!only || strcmp(only, f.prog) == 0) && (!only_nh || only_nh == nh)) {
                if (scale) {
                    // Each size three times, in turn, and the medians: one
                    // run of a million routes lasts under half a second, so
                    // one burst of the machine's other work can move it by
                    // a tenth.
                    std::array<double, kScaleRuns> rate{}, cpu_s{}, big_rate{}, big_cpu_s{};
                    bool ok = true;
                    for (int i = 0; i < kScaleRuns; i++) {
                        rate[i] = run(bin, self, f, n, nh, false, false, false, nullptr, &cpu_s[i]);
                        big_rate[i] = run(bin, self, f, 4 * n, nh, false, false, false, nullptr, &big_cpu_s[i]);
                        ok = ok && rate[i] > 0 && big_rate[i] > 0;
                    }
                    rc |= !ok;
                    if (ok) {
                        double base = median(rate), big = median(big_rate);
                        printf("%s ingest scaling, %u next hop%s: %ld routes %.0f routes/s (server %.2f CPU us/route), "
                               "%ld routes %.0f routes/s (%.2f CPU us/route): %.2fx (goal >= 0.90; medians of %d runs "
                               "each, %.0f-%.0f and %.0f-%.0f routes/s)\n",
                               f.prog, nh, nh == 1 ? "" : "s", n, base, median(cpu_s) * 1e6 / (double)n, 4 * n, big,
                               median(big_cpu_s) * 1e6 / (double)(4 * n), big / base, kScaleRuns,
                               *std::min_element(rate.begin(), rate.end()), *std::max_element(rate.begin(), rate.end()),
                               *std::min_element(big_rate.begin(), big_rate.end()),
                               *std::max_element(big_rate.begin(), big_rate.end()));
                    }
                    fflush(stdout);
                    continue;
                }
                double cpu = 0;
                double base = run(bin, self, f, n, nh, false, readd, false, nullptr, &cpu);
                rc |= base < 0;
                if (!fib)
                    continue;
                double accepted_cpu = 0;
                double with = run(bin, self, f, n, nh, true, false, false, &accepted_cpu);
                rc |= with < 0;
                if (base > 0 && with > 0)
                    printf("%s, %u next hop%s: with a forwarding consumer %.0f routes/s, without %.0f: %.2fx\n",
                           f.prog, nh, nh == 1 ? "" : "s", with, base, with / base);
                fflush(stdout);
                if (nh == 1)
                    rc |= run(bin, self, f, n, nh, true, false, true, &accepted_cpu) < 0;
            }
    return rc;
}

// Paging a table's routes through the data store as datalists, as the
// show tool reads them: a fresh coprin6 or coprin4 (dravod and the server
// from TESSA_BIN, or the bin folder beside this program's) gets N host routes with one next
// hop; then, three times, every page of 100 route records is read from the
// first to the last and, as the baseline of that round, the bare encoding
// of as many of the same records (bag_encode of a route record decoded
// from the first page). Prints each round, then the minimum, median and
// maximum of records per second of both and of their ratio (goal 0.3 or
// better), and checks that every round read every route once, in order.
// Last, the family's show tool lists the table: its route lines are
// counted and checked for order and repeats, and its peak resident size
// printed (run at two sizes, that shows whether it grows with the table).
// Run it on cores of its own (taskset -c ...): the servers it starts keep
// its affinity, which the output names.
// Usage: rib_show_bench [routes [coprin4|coprin6]]
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bag.h"
#include "coprin.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "coprin_batch.h"
#include "dravo.h"
#include "broker_wait.h"
#include "bench_usage.h"
#include "bench_root.h"

extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;

pid_t spawn(const std::string &path)
{
    char *args[] = {const_cast<char *>(path.c_str()), nullptr};
    pid_t pid;
    return posix_spawn(&pid, args[0], nullptr, nullptr, args, environ) == 0 ? pid : -1;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

struct fam {
    uint32_t afi;
    const char *prog;
    uint32_t table;
    const char *tool;
};

// The show tool's route listing of the default table, read as it prints:
// route lines ("<code>    <prefix>/<len> [...] via ..."), whether they came
// in prefix order with no repeat, its wall time and peak resident size.
struct listing {
    long routes = 0, disorder = 0;
    double secs = 0;
    long rss_kb = 0;
    int status = -1;
};

listing list_with_tool(const std::string &bin, const fam &f)
{
    listing l;
    int fds[2];
    if (pipe(fds) != 0)
        return l;
    const std::string tool = bin + "/" + f.tool;
    char *args[] = {const_cast<char *>(tool.c_str()), const_cast<char *>("-X"),
                    const_cast<char *>(f.afi == 1 ? "0x1" : "0x2"), const_cast<char *>("-Y"), const_cast<char *>("0x1"),
                    const_cast<char *>("-Z"), const_cast<char *>("default"), const_cast<char *>("-V"),
                    const_cast<char *>("________"), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid;
    auto t0 = Clock::now();
    const int sp = posix_spawn(&pid, args[0], &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (sp != 0) {
        close(fds[0]);
        return l;
    }
    FILE *in = fdopen(fds[0], "r");
    char line[512];
    uint8_t prev[16] = {}, cur[16];
    bool first = true;
    while (in && fgets(line, sizeof line, in)) {
        if (line[0] == ' ' || strncmp(line + 1, "    ", 4) != 0 || !strstr(line, " via "))
            continue;
        const char *p = line + 5;
        const char *slash = strchr(p, '/');
        if (!slash || slash - p >= 64)
            continue;
        char addr[64];
        memcpy(addr, p, (size_t)(slash - p));
        addr[slash - p] = '\0';
        memset(cur, 0, sizeof cur);
        if (inet_pton(f.afi == 1 ? AF_INET : AF_INET6, addr, cur) != 1)
            continue;
        if (!first && memcmp(cur, prev, sizeof cur) <= 0)
            l.disorder++;
        memcpy(prev, cur, sizeof cur);
        first = false;
        l.routes++;
    }
    if (in)
        fclose(in);
    else
        close(fds[0]);
    rusage ru{};
    int st = 0;
    if (wait4(pid, &st, 0, &ru) == pid) {
        l.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        l.rss_kb = ru.ru_maxrss;
    }
    l.secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return l;
}

bool fill(coprin_conn_p c, const fam &f, long n)
{
    bool v4 = f.afi == 1;
    rib_batch_proto_chain *ch = (v4 ? coprin4_batch_proto_buffer_allocate : coprin6_batch_proto_buffer_allocate)(1);
    coprin_batch_proto_reg reg{};
    reg.name_id = 3;
    reg.tableid = f.table;
    reg.distance = 1;
    (v4 ? coprin4_batch_buffer_add_proto : coprin6_batch_buffer_add_proto)(ch, &reg);
    coprin_batch_proto_result pr[1];
    uint32_t cnt = 0;
    (v4 ? coprin4_batch_proto_buffer_send : coprin6_batch_proto_buffer_send)(c, ch, pr, 1, &cnt);
    (v4 ? coprin4_batch_proto_buffer_free : coprin6_batch_proto_buffer_free)(ch);
    if (cnt != 1)
        return false;
    auto send = v4 ? coprin4_batch_buffer_send : coprin6_batch_buffer_send;
    auto empty = v4 ? coprin4_batch_buffer_is_empty : coprin6_batch_buffer_is_empty;
    rib_batch_buffer *b = (v4 ? coprin4_batch_buffer_allocate : coprin6_batch_buffer_allocate)(0);
    rib_batch_args_out *out = (v4 ? coprin4_batch_args_out_allocate : coprin6_batch_args_out_allocate)();
    (v4 ? coprin4_batch_buffer_init : coprin6_batch_buffer_init)(b, f.table, pr[0].protoid);
    for (long i = 0; i < n; i++) {
        uint8_t p[16] = {}, nh[16] = {};
        if (v4) {
            uint32_t a = 0x0B000000u + (uint32_t)i;
            p[0] = (uint8_t)(a >> 24), p[1] = (uint8_t)(a >> 16), p[2] = (uint8_t)(a >> 8), p[3] = (uint8_t)a;
            nh[0] = 192, nh[2] = 2, nh[3] = 1;
        } else {
            p[0] = 0x20, p[1] = 0x01, p[2] = 0x0d, p[3] = 0xb8;
            for (int k = 0; k < 8; k++)
                p[15 - k] = (uint8_t)((uint64_t)i >> (8 * k));
            nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
        }
        (v4 ? coprin4_batch_buffer_add_route : coprin6_batch_buffer_add_route)(b, p, v4 ? 32 : 128, 0, 0);
        if ((v4 ? coprin4_batch_buffer_add_path : coprin6_batch_buffer_add_path)(b, 0, 0, nh, nullptr, 0, 0, 0) == 2)
            send(c, b, out);
    }
    while (!empty(b))
        if (send(c, b, out) <= 0)
            break;
    (v4 ? coprin4_batch_args_out_free : coprin6_batch_args_out_free)(out);
    (v4 ? coprin4_batch_buffer_free : coprin6_batch_buffer_free)(b);
    return true;
}

int run(const std::string &bin, const fam &f, long n)
{
    std::string root_path = bench::run_dir() + "/rib-show-bench-XXXXXX";
    char *root = root_path.data();
    if (!mkdtemp(root))
        return 1;
    setenv("TESSA_ROOT", root, 1);
    pid_t broker = spawn(bin + "/dravod");
    bench::wait_for_broker();
    pid_t server = spawn(bin + "/" + f.prog);
    coprin_conn_p c = nullptr;
    for (int i = 0; i < 300 && coprin_bind(f.afi, &c) < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int rc = 1;
    dravo_conn_t show = nullptr;
    const bag_desc_t *d = f.afi == 1 ? &coprin4_edm_route_bag : &coprin6_edm_route_bag;
    const std::string path = std::string("vrf/default/afi/") + (f.afi == 1 ? "IPv4" : "IPv6") +
                             "/safi/Unicast/table/default/route/";
    std::string sample;
    constexpr int k_rounds = 3;
    std::vector<double> paged, raw, ratio;
    bool ok = true;
    if (!c || !fill(c, f, n) ||
        dravo_bind(&show, f.afi == 1 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER) != 0) {
        fprintf(stderr, "%s: set-up failed\n", f.prog);
        goto out;
    }
    for (int round = 0; round < k_rounds; round++) {
        std::string start, prev;
        long got = 0, pages = 0, disorder = 0;
        auto t0 = Clock::now();
        for (;;) {
            dravo_list_t list = nullptr;
            uint32_t more = 0;
            if (dravo_list_page(show, path.c_str(), start.empty() ? nullptr : start.c_str(), 100, &list, &more, 1) != 0)
                break;
            pages++;
            const char *name;
            int32_t type;
            const void *data;
            uint32_t len, word;
            std::string last;
            while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
                last = name;
                // Host routes of one length: the names' address texts order as the prefixes.
                if (!prev.empty() && last <= prev)
                    disorder++;
                prev = last;
                if (sample.empty())
                    sample.assign(static_cast<const char *>(data), len);
                got++;
            }
            dravo_list_free(list);
            if (!more || last.empty())
                break;
            start = last;
        }
        const double p = got / std::chrono::duration<double>(Clock::now() - t0).count();
        double r = 0;
        coprin6_edm_route_t rec{};
        if (!sample.empty() && bag_decode(sample.data(), (uint32_t)sample.size(), &rec, d) == 0) {
            auto t1 = Clock::now();
            for (long i = 0; i < got; i++) {
                void *buf = nullptr;
                uint32_t len = 0;
                bag_encode(&buf, &len, &rec, d);
                free(buf);
            }
            r = got / std::chrono::duration<double>(Clock::now() - t1).count();
            bag_free_indirections(&rec, d);
        }
        printf("%s: round %d: %ld read in %ld pages%s%s; paged %.0f records/s, bare encoding %.0f records/s, "
               "ratio %.2f\n",
               f.prog, round + 1, got, pages, got == n ? "" : " [COUNT DIFFERS]", disorder ? " [OUT OF ORDER]" : "",
               p, r, r > 0 ? p / r : 0.0);
        ok = ok && got == n && !disorder;
        paged.push_back(p);
        raw.push_back(r);
        ratio.push_back(r > 0 ? p / r : 0.0);
    }
    {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int ncpu = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
        auto mmm = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            char t[96];
            snprintf(t, sizeof t, "%.2f/%.2f/%.2f", v.front(), v[v.size() / 2], v.back());
            return std::string(t);
        };
        auto krec = [](std::vector<double> v) {
            for (double &x : v)
                x /= 1000;
            return v;
        };
        printf("%s: %ld routes, %zu-byte records, %d cores; min/median/max of %d: paged %s k records/s, bare "
               "encoding %s k records/s, ratio %s (goal >= 0.3)\n",
               f.prog, n, sample.size(), ncpu, k_rounds, mmm(krec(paged)).c_str(), mmm(krec(raw)).c_str(),
               mmm(ratio).c_str());
    }
    {
        const listing l = list_with_tool(bin, f);
        printf("%s: %s listed %ld of %ld routes%s%s in %.1f s, exit %d, peak resident size %ld KB\n", f.prog, f.tool,
               l.routes, n, l.routes == n ? "" : " [COUNT DIFFERS]", l.disorder ? " [OUT OF ORDER OR REPEATED]" : "",
               l.secs, l.status, l.rss_kb);
        ok = ok && l.routes == n && !l.disorder && l.status == 0;
    }
    fflush(stdout);
    rc = ok ? 0 : 1;
out:
    if (show)
        dravo_unbind(show);
    if (c)
        coprin_unbind(&c);
    stop(server);
    stop(broker);
    std::string cmd = std::string("rm -rf ") + root;
    if (system(cmd.c_str()) != 0)
        return 1;
    return rc;
}
}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: rib_show_bench [routes [coprin4|coprin6]]   (default 1000000, both)\nPaging a table's routes through the data store as the show tool reads them, beside the bare\nencoding of the same records, then the show tool's listing of the table.\n"))
        return 0;
    long n = argc > 1 ? atol(argv[1]) : 1000000;
    std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN")
                                          : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/')) + "/../bin";
    const fam fams[] = {{1, "coprin4", 0xE0000000u, "plorin4"}, {2, "coprin6", 0xE0800000u, "plorin6"}};
    const char *only = argc > 2 ? argv[2] : nullptr;
    int rc = 0;
    for (const fam &f : fams)
        if (!only || strcmp(only, f.prog) == 0)
            rc |= run(bin, f, n);
    return rc;
}

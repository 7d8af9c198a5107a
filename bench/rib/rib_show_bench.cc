// Paging a table's routes through the data store as datalists, as the
// show tool reads them: a fresh coprin6 or coprin4 (dravod and the server
// from TESSA_BIN, or this program's folder) gets N host routes with one next
// hop; then, three times, every page of 100 route records is read from the
// first to the last and, as the baseline of that round, the bare encoding
// of as many of the same records (bag_encode of a route record decoded
// from the first page). Prints each round, then the minimum, median and
// maximum of records per second of both and of their ratio (goal 0.3 or
// better), and checks that every round read every route once, in order.
// Run it on cores of its own (taskset -c ...): the servers it starts keep
// its affinity, which the output names.
// Usage: rib_show_bench [routes [coprin4|coprin6]]
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
};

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
    char root[] = "/tmp/rib-show-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("TESSA_ROOT", root, 1);
    pid_t broker = spawn(bin + "/dravod");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
    long n = argc > 1 ? atol(argv[1]) : 1000000;
    std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN")
                                          : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
    const fam fams[] = {{1, "coprin4", 0xE0000000u}, {2, "coprin6", 0xE0800000u}};
    const char *only = argc > 2 ? argv[2] : nullptr;
    int rc = 0;
    for (const fam &f : fams)
        if (!only || strcmp(only, f.prog) == 0)
            rc |= run(bin, f, n);
    return rc;
}

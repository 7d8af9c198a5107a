// Data store costs that must not grow with what the store holds, each as a
// ratio of two runs side by side in one program, next to a bare Unix-socket
// round trip. Starts private dravod brokers under fresh runtime roots;
// TESSA_BIN (or this program's folder) holds dravod.
//
//   dravo_bench [operations]
//
// Each figure is the best of a few rounds. Lines printed:
//   registrations=10|12000 get_per_s=... oper_set_per_s=...
//   registrations ratio get=... oper_set=...          (10 over 12000; goal <= 1.5)
//   config_items=100|100000 cfg_set_per_s=...
//   config ratio set=...                              (100 over 100000; goal <= 2)
//   raw unix-socket round trip: ... ops/s
//   raw round trip + fdatasync: ... ops/s
//   config set clients=1|4|16 cfg_set_per_s=... (each client its own connection and item)
//   config set c=1 over raw+fdatasync=...               (goal >= 0.7)
//   config set c=16 over c=1=...                        (group commit; goal >= 5)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dravo.h"
#include "bench_root.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double per_sec(Clock::time_point t0, long n)
{
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return s > 0 ? n / s : 0;
}

// The zeroed length of the durable baseline's file.
constexpr off_t kLaid = 4 << 20;

// A request of the size a get sends, echoed by a thread.
double raw_round_trip(long n)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    std::thread echo([fd = sv[1], n] {
        char buf[128];
        for (long i = 0; i < n; i++) {
            ssize_t r = read(fd, buf, 64);
            if (r <= 0 || write(fd, buf, static_cast<size_t>(r)) != r)
                return;
        }
    });
    char msg[64] = "GET /cfg/gl/bench/item";
    auto t0 = Clock::now();
    for (long i = 0; i < n; i++) {
        if (write(sv[0], msg, sizeof msg) != sizeof msg || read(sv[0], msg, sizeof msg) <= 0)
            break;
    }
    double r = per_sec(t0, n);
    echo.join();
    close(sv[0]);
    close(sv[1]);
    return r;
}

// The same round trip with the durable write a configuration set needs: the
// echo side writes the request into a file in `dir` (the store's disk) and
// flushes it before it answers, as the broker must before it acknowledges.
// The file is laid out with zeros first, as the broker's journal is, so
// each flush writes data blocks only and never the file's size.
double raw_round_trip_fdatasync(long n, const std::string &dir)
{
    std::string file = dir + "/raw-journal";
    int jfd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (jfd < 0)
        return 0;
    {
        std::string zeros(1 << 16, '\0');
        for (off_t at = 0; at < kLaid; at += static_cast<off_t>(zeros.size()))
            if (pwrite(jfd, zeros.data(), zeros.size(), at) != static_cast<ssize_t>(zeros.size()))
                break;
        fsync(jfd);
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        close(jfd);
        return 0;
    }
    std::thread echo([fd = sv[1], n, jfd] {
        char buf[128];
        off_t at = 0;
        for (long i = 0; i < n; i++) {
            ssize_t r = read(fd, buf, 64);
            if (r <= 0 || pwrite(jfd, buf, static_cast<size_t>(r), at) != r || fdatasync(jfd) != 0)
                return;
            at = (at + r) % (kLaid - 128);
            if (write(fd, buf, static_cast<size_t>(r)) != r)
                return;
        }
    });
    char msg[64] = "SET /cfg/gl/bench/item value";
    auto t0 = Clock::now();
    long done = 0;
    for (; done < n; done++) {
        if (write(sv[0], msg, sizeof msg) != sizeof msg || read(sv[0], msg, sizeof msg) <= 0)
            break;
    }
    double r = per_sec(t0, done);
    close(sv[0]);
    echo.join();
    close(sv[1]);
    close(jfd);
    unlink(file.c_str());
    return r;
}

void put32(std::string &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_str(std::string &b, const std::string &s)
{
    put32(b, static_cast<uint32_t>(s.size()));
    b += s;
}

// A configuration file of `items` items in the plain format every broker
// reads, so that a large store needs no slow filling.
bool seed_config(const std::string &root, long items)
{
    std::string dir = root + "/var/lib/dravo";
    std::string cmd = dir;
    for (size_t at = 1; (at = cmd.find('/', at)) != std::string::npos; at++)
        mkdir(cmd.substr(0, at).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    std::string b;
    put_str(b, "DRAVOCF1");
    put32(b, static_cast<uint32_t>(items));
    char path[96];
    for (long i = 0; i < items; i++) {
        snprintf(path, sizeof path, "/cfg/gl/seed/if%06ld/description", i);
        put_str(b, path);
        put32(b, 4);  // string
        put_str(b, std::string("interface number ") + std::to_string(i) + '\0');
    }
    int fd = open((dir + "/cfg.db").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = fd >= 0 && write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
    if (fd >= 0)
        close(fd);
    return ok;
}

class BrokerRun {
public:
    BrokerRun(const std::string &bin, long seed_items)
    {
        std::string tmpl_path = bench::run_dir() + "/dravo-bench-XXXXXX";
        char *tmpl = tmpl_path.data();
        if (!mkdtemp(tmpl))
            return;
        root_ = tmpl;
        setenv("TESSA_ROOT", tmpl, 1);
        if (seed_items > 0 && !seed_config(root_, seed_items))
            return;
        std::string dravod = bin + "/dravod";
        char *args[] = {const_cast<char *>(dravod.c_str()), nullptr};
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args, environ) != 0) {
            fprintf(stderr, "cannot start %s\n", dravod.c_str());
            pid_ = -1;
        }
    }
    ~BrokerRun()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (root_.empty())
            return;
        char *rmargs[] = {const_cast<char *>("/bin/rm"), const_cast<char *>("-rf"), const_cast<char *>(root_.c_str()),
                          nullptr};
        pid_t rp;
        if (posix_spawn(&rp, rmargs[0], nullptr, nullptr, rmargs, environ) == 0)
            waitpid(rp, nullptr, 0);
    }
    const std::string &root() const { return root_; }
    // A connection once the broker answers (it may be loading a large file).
    dravo_conn_t bind(const char *root, uint32_t mode)
    {
        dravo_conn_t c = nullptr;
        for (int i = 0; pid_ > 0 && i < 1500 && _dravo_bind(&c, root, mode) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return c;
    }

private:
    std::string root_;
    pid_t pid_ = -1;
};

void nop_notify(dravo_conn_t, void *, const dravo_notif_t *) {}
int nop_verify(dravo_conn_t, void *, const dravo_change_t *, char **, int *accept)
{
    *accept = 1;
    return 0;
}
zumet nop_edm(dravo_conn_t, void *, dravo_edm_info_t *) { return DRAVO_ERR_NOT_FOUND; }

// Registrations of all three kinds on unrelated paths, as many processes'
// subtrees would be: one in three each.
dravo_conn_t oper, cfg;

bool add_registrations(long from, long to)
{
    static dravo_vrfn_fns_t *vf;
    static dravo_edm_fns_t *ef;
    if (!oper) {
        if (_dravo_bind(&oper, "/oper/", 1) || _dravo_bind(&cfg, "/cfg/", 0) ||
            dravo_vrfn_fns_init(&vf, nop_verify, nullptr, nullptr) || dravo_edm_fns_init(&ef))
            return false;
        dravo_edm_fns_get_init(ef, nop_edm);
    }
    char p[96];
    for (long i = from; i < to; i++) {
        dravo_reg_t h;
        zumet st;
        switch (i % 3) {
        case 0:
            snprintf(p, sizeof p, "notif/n%05ld/.*/state", i);
            st = _dravo_register_notification(oper, p, 7, 0, nop_notify, nullptr, 0, nullptr, 0, &h);
            break;
        case 1:
            snprintf(p, sizeof p, "gl/vrf/v%05ld/", i);
            st = dravo_register_verification3(cfg, p, 7, vf, nullptr, nullptr, 0, 0, &h);
            break;
        default:
            snprintf(p, sizeof p, "prov/p%05ld/", i);
            st = dravo_register_edm2(oper, p, ef, nullptr, nullptr, 0, &h);
            break;
        }
        if (st) {
            fprintf(stderr, "registration %ld: 0x%x\n", i, st);
            return false;
        }
    }
    return true;
}

struct Rates {
    double get = 0, oper_set = 0;
};

Rates get_and_set_once(dravo_conn_t o, long n)
{
    Rates r;
    uint32_t v = 1;
    auto t0 = Clock::now();
    for (long i = 0; i < n; i++) {
        v = static_cast<uint32_t>(i);
        dravo_item_set(o, "item", DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0);
    }
    r.oper_set = per_sec(t0, n);
    t0 = Clock::now();
    for (long i = 0; i < n; i++) {
        int32_t t = DRAVO_ITEM_DATATYPE_UINT32;
        void *val = nullptr;
        uint32_t len;
        dravo_item_get(o, "item", &t, &val, &len, 0);
        free(val);
    }
    r.get = per_sec(t0, n);
    return r;
}

// The best of five rounds: the machine's other load only slows rounds down.
Rates get_and_set(dravo_conn_t o, long n)
{
    Rates best;
    for (int i = 0; i < 5; i++) {
        Rates r = get_and_set_once(o, n / 5 + 1);
        best.get = std::max(best.get, r.get);
        best.oper_set = std::max(best.oper_set, r.oper_set);
    }
    return best;
}

double cfg_sets(dravo_conn_t c, long n, const char *item = "if000001/description")
{
    auto t0 = Clock::now();
    for (long i = 0; i < n; i++) {
        std::string v = "value " + std::to_string(i);
        if (dravo_item_set(c, item, DRAVO_ITEM_DATATYPE_STRING, v.c_str(),
                           static_cast<uint32_t>(v.size() + 1), 0) != 0)
            return 0;
    }
    return per_sec(t0, n);
}

// Configuration sets from `clients` connections at once, each on an item of
// its own; sets per second of them all.
double concurrent_cfg_sets(BrokerRun &b, int clients, long per_client)
{
    std::vector<dravo_conn_t> conns;
    for (int i = 0; i < clients; i++) {
        dravo_conn_t c = b.bind("/cfg/gl/seed/", 0);
        if (!c)
            break;
        conns.push_back(c);
    }
    double rate = 0;
    if (static_cast<int>(conns.size()) == clients) {
        std::vector<std::string> items;
        for (int i = 0; i < clients; i++)
            items.push_back("if0000" + std::to_string(10 + i) + "/description");
        for (int i = 0; i < clients; i++)
            cfg_sets(conns[i], 3, items[i].c_str());
        std::vector<std::thread> th;
        std::vector<long> ok(clients, 0);
        auto t0 = Clock::now();
        for (int i = 0; i < clients; i++)
            th.emplace_back([&, i] { ok[i] = cfg_sets(conns[i], per_client, items[i].c_str()) > 0 ? per_client : 0; });
        for (auto &t : th)
            t.join();
        long total = 0;
        for (long v : ok)
            total += v;
        rate = total == per_client * clients ? per_sec(t0, total) : 0;
    }
    for (dravo_conn_t c : conns)
        _dravo_unbind(c);
    return rate;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        printf("usage: dravo_bench [operations]\n"
               "Starts private data store brokers (dravod from TESSA_BIN or this program's folder) and prints\n"
               "get and set rates with few and many registrations, configuration set rates with few and many\n"
               "items and with 1, 4 and 16 clients at once, beside a raw Unix-socket round trip with and\n"
               "without an fdatasync.\n");
        return 0;
    }
    long n = argc > 1 ? atol(argv[1]) : 20000;
    std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN")
                                          : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/')) + "/../bin";
    int rc = 0;
    {
        // Registrations: the same gets and sets with 10, then 12,000.
        BrokerRun b(bin, 0);
        dravo_conn_t o = b.bind("/oper/bench/gl/", 1);
        if (!o || !add_registrations(0, 10))
            return 1;
        get_and_set(o, n / 10);  // warm up
        Rates few = get_and_set(o, n);
        printf("registrations=10 get_per_s=%.0f oper_set_per_s=%.0f\n", few.get, few.oper_set);
        if (!add_registrations(10, 12000))
            return 1;
        Rates many = get_and_set(o, n);
        printf("registrations=12000 get_per_s=%.0f oper_set_per_s=%.0f\n", many.get, many.oper_set);
        printf("registrations ratio get=%.2f oper_set=%.2f (10 over 12000 registrations; goal <= 1.5)\n",
               many.get > 0 ? few.get / many.get : 0, many.oper_set > 0 ? few.oper_set / many.oper_set : 0);
        // Registrations go before their broker does (else the library
        // would register them again with the next one).
        _dravo_unbind(oper);
        _dravo_unbind(cfg);
        _dravo_unbind(o);
    }
    // Configuration sets are flushed to disk each: fewer rounds.
    long ncfg = n / 50 + 20;
    double rate[2] = {0, 0};
    const long sizes[2] = {100, 100000};
    for (int k = 0; k < 2; k++) {
        BrokerRun b(bin, sizes[k]);
        dravo_conn_t c = b.bind("/cfg/gl/seed/", 0);
        if (!c)
            return 1;
        cfg_sets(c, 5);
        for (int i = 0; i < 3; i++)
            rate[k] = std::max(rate[k], cfg_sets(c, ncfg / 3 + 1));
        printf("config_items=%ld cfg_set_per_s=%.0f\n", sizes[k], rate[k]);
        _dravo_unbind(c);
        if (rate[k] == 0)
            rc = 1;
    }
    printf("config ratio set=%.2f (100 over 100000 items; goal <= 2)\n", rate[1] > 0 ? rate[0] / rate[1] : 0);
    printf("raw unix-socket round trip: %.0f ops/s\n", raw_round_trip(n));
    {
        // Durability costs the same in both: the baseline flushes on the
        // store's own disk, in the broker's root, the rounds interleaved.
        BrokerRun b(bin, 100);
        const int counts[3] = {1, 4, 16};
        double by[3] = {0, 0, 0}, raw = 0;
        for (int round = 0; round < 3; round++) {
            raw = std::max(raw, raw_round_trip_fdatasync(ncfg / 3 + 1, b.root()));
            for (int k = 0; k < 3; k++)
                by[k] = std::max(by[k], concurrent_cfg_sets(b, counts[k], ncfg / 3 + 1));
        }
        printf("raw round trip + fdatasync: %.0f ops/s\n", raw);
        for (int k = 0; k < 3; k++) {
            printf("config set clients=%d cfg_set_per_s=%.0f\n", counts[k], by[k]);
            if (by[k] == 0)
                rc = 1;
        }
        printf("config set c=1 over raw+fdatasync=%.2f (goal >= 0.7)\n", raw > 0 ? by[0] / raw : 0);
        printf("config set c=16 over c=1=%.2f (group commit; goal >= 5)\n", by[0] > 0 ? by[2] / by[0] : 0);
    }
    return rc;
}

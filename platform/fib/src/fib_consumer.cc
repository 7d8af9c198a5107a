// The forwarding stand-in: one bulk-download consumer of a RIB server that
// programs the Linux kernel of each table's network namespace by rtnetlink.
//
//   fib_consumer -f 4|6 [-n /platform/path/of/netns] [-t first-last]...
//                [-C bg|table|prefix|error [-p prefix/len]...]
//
// The node comes from the environment (TESSA_NODE_ID). The default table's
// namespace is the file -n names, else the platform fact "fib_default_netns"
// (a platform path under the runtime root, outside the VRFs' folder
// /var/run/netns/); without one the routes are kept for the show and
// refused, so this machine's own routing table is never touched. Other
// tables are VRFs: the table id's VRF index names the VRF in the registry
// (platform/welk), whose namespace file it opens. Routes get our own
// rtm_protocol; paths through gRIBI next hops and groups are resolved from
// the IPv6 RIB's AFT table. A route the kernel cannot take (labels without
// MPLS, SRv6, next-next-hop, pseudowire paths, or the kernel's refusal) is
// not installed, and the buffer's ack carries its refusal with why. A
// buffer is acknowledged once the kernel answered every route of it. At
// start every route of ours is stale until its table's end of data; the
// stale ones then go. Those of a table the RIB gives nothing of go once it
// is quiet: at forwarding's start after its first download, after a
// rejoin once every table it gave had its end of data. SIGHUP asks for the
// tables again.
//
// Every route given, programmed or not, is kept per table as the decoder
// read it (bounded) and shown by fib_show4/fib_show6 through a Unix socket
// under the runtime root (/dev/fib/show4_0xNODE, /dev/fib/show6_0xNODE).
//
// With -C it is the checker instead: it asks the RIB's consistency-check
// producer once for its view (every table, one table, or given prefixes),
// compares it with our routes in each table's kernel and prints every
// difference; it programs nothing.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "fib_consumer.h"
#include "plat_root.h"
#include "plat_usage.h"
#include "sysmgr.h"

namespace fibc {
uint32_t g_afi = 2;
std::string g_default_ns;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resend_asked = 0;

namespace {
// Refusal lines wait here and go out in one write ahead of the buffer's
// ack, or of any other line: a write each (three, with the line's parts)
// was most of what a refused route cost forwarding.
std::mutex g_log_mu;
std::string g_log_pending;
constexpr size_t k_log_pending_max = 64 * 1024;

void write_pending_locked()
{
    if (g_log_pending.empty())
        return;
    fwrite(g_log_pending.data(), 1, g_log_pending.size(), stderr);
    g_log_pending.clear();
}

void append_line(std::string *out, const char *fmt, va_list ap)
{
    *out += "fib_consumer: ";
    // Formatted once where the line fits the stack's room, as most do.
    char room[512];
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(room, sizeof room, fmt, ap);
    if (n > 0 && (size_t)n < sizeof room) {
        out->append(room, (size_t)n);
    } else if (n > 0) {
        const size_t at = out->size();
        out->resize(at + (size_t)n + 1);
        vsnprintf(out->data() + at, (size_t)n + 1, fmt, again);
        out->resize(at + (size_t)n);
    }
    va_end(again);
    *out += '\n';
}
}  // namespace

void log_line(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::lock_guard<std::mutex> g(g_log_mu);
    append_line(&g_log_pending, fmt, ap);
    va_end(ap);
    write_pending_locked();
}

void log_refusal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::lock_guard<std::mutex> g(g_log_mu);
    append_line(&g_log_pending, fmt, ap);
    va_end(ap);
    if (g_log_pending.size() > k_log_pending_max)
        write_pending_locked();
}

void log_flush()
{
    std::lock_guard<std::mutex> g(g_log_mu);
    write_pending_locked();
}
}  // namespace fibc

namespace {
using namespace fibc;

bool parse_range(const char *t, uint32_t r[2])
{
    char *end;
    r[0] = (uint32_t)strtoul(t, &end, 0);
    if (*end != '-')
        return false;
    r[1] = (uint32_t)strtoul(end + 1, &end, 0);
    return *end == 0 && r[0] <= r[1];
}

const char *const k_usage =
    "usage: fib_consumer -f 4|6 [-n /PLATFORM/PATH/OF/NETNS] [-t FIRST-LAST]...\n"
    "                    [-C bg|table|prefix|error [-p PREFIX/LEN]...]\n"
    "  the forwarding stand-in: a bulk-download consumer of the RIB server of\n"
    "  family 4 or 6 that programs each table's network namespace and keeps\n"
    "  every route it is given for fib_show4 / fib_show6\n"
    "  -n the default table's namespace file (else the platform fact\n"
    "     fib_default_netns; without one routes are kept and refused, not programmed)\n"
    "  -t a table range to consume (at most 8; default: the default table\n"
    "     and VRF tables 1 to 63)\n"
    "  -C bg|table|prefix|error: compares the RIB's view with the kernel\n"
    "     once and exits (0 clean, 1 mismatches, 2 failure): the background\n"
    "     scan of every table, an on-demand scan of the first -t table (or\n"
    "     the default table), or the RIB's view of the -p prefixes\n"
    "  -p PREFIX/LEN a prefix to check (-C prefix: one; -C error: many)\n";
}  // namespace

#ifdef FIB_TEST_AFT_HOLD
// While /fib-aft-hold is under the root, the AFT table's download is not
// read, and each buffer of the routes acknowledged meanwhile is logged.
bool fib_test_aft_hold(const char *point)
{
    char hold[PLAT_PATH_MAX];
    if (plat_path("/fib-aft-hold", hold, sizeof hold) != 0 || access(hold, F_OK) != 0)
        return false;
    if (strcmp(point, "acked") == 0) {
        log_line("a buffer of the routes acknowledged, the AFT download held (test)");
        return false;
    }
    // The download's socket stays readable: a pause, not a spin.
    struct timespec ts{0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    return true;
}

bool under_root(const char *name)
{
    char path[PLAT_PATH_MAX];
    return plat_path(name, path, sizeof path) == 0 && access(path, F_OK) == 0;
}

// /fib-deaf under the root: the answers of the next send of routes are not
// read (the file goes with it).
bool fib_test_deaf(const char *)
{
    char path[PLAT_PATH_MAX];
    return plat_path("/fib-deaf", path, sizeof path) == 0 && unlink(path) == 0;
}

// While /fib-refuse-removal is under the root, the kernel is asked to
// remove next-hop objects in a way it refuses.
bool fib_test_refuse_removal() { return under_root("/fib-refuse-removal"); }
#endif

int main(int argc, char **argv)
{
    std::vector<std::array<uint32_t, 2>> ranges;
    const char *ns = nullptr;
    std::string check;
    std::vector<std::string> prefix_args;
    int opt;
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(k_usage);
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--", 2) == 0 && argv[i][2])
            return plat_usage_error("fib_consumer", argv[i], k_usage);
    opterr = 0;
    while ((opt = getopt(argc, argv, "f:n:t:C:p:")) != -1) {
        if (opt == 'C') {
            check = optarg;
            if (check != "bg" && check != "table" && check != "prefix" && check != "error") {
                fprintf(stderr, "fib_consumer: unknown check %s\n", optarg);
                return plat_usage_error("fib_consumer", nullptr, k_usage);
            }
        } else if (opt == 'p')
            prefix_args.push_back(optarg);
        else if (opt == 'f')
            g_afi = strcmp(optarg, "4") == 0 ? 1 : 2;
        else if (opt == 'n')
            ns = optarg;
        else if (opt == 't') {
            uint32_t r[2];
            if (!parse_range(optarg, r) || ranges.size() >= FUNDLE_MAX_RANGES) {
                fprintf(stderr, "fib_consumer: bad table range %s (first-last, at most %u)\n", optarg,
                        FUNDLE_MAX_RANGES);
                return plat_usage_error("fib_consumer", nullptr, k_usage);
            }
            ranges.push_back({r[0], r[1]});
        } else {
            char bad[3] = {'-', (char)optopt, 0};
            return plat_usage_error("fib_consumer", bad, k_usage);
        }
    }
    g_default_ns = ns ? ns : plat_fact("fib_default_netns", "");
#ifdef FIB_TEST_AFT_HOLD
    fib_aft_test_point = fib_test_aft_hold;
    fib_send_test_point = fib_test_deaf;
    fib_nhobj::refused_removal_test_point = fib_test_refuse_removal;
    log_line("test-only build: the AFT table's download is held while /fib-aft-hold is under the root; "
             "/fib-deaf, /fib-refuse-removal");
#endif
    if (ranges.empty()) {
        uint32_t base = k_tbl_base | (g_afi == 2 ? 0x800000u : 0);
        ranges.push_back({base, base});
        ranges.push_back({base + 1, base + 63});
    }
    imc_db_bind(0, 0, &g_imc);
    signal(SIGPIPE, SIG_IGN);
    if (!check.empty()) {
        std::vector<prefix> px;
        for (const std::string &t : prefix_args) {
            prefix p;
            if (!parse_prefix(t.c_str(), &p)) {
                fprintf(stderr, "fib_consumer: bad prefix %s\n", t.c_str());
                return plat_usage_error("fib_consumer", nullptr, k_usage);
            }
            px.push_back(p);
        }
        if ((check == "prefix" && px.size() != 1) || (check == "error" && px.empty())) {
            fprintf(stderr, "fib_consumer: -C %s needs %s -p prefix\n", check.c_str(), check == "prefix" ? "one" : "a");
            return plat_usage_error("fib_consumer", nullptr, k_usage);
        }
        return run_check(check, ranges[0][0], px);
    }
    // Without restarting calls, so a stop ends a wait on the kernel too.
    struct sigaction sa{};
    sa.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = [](int) { g_resend_asked = 1; };
    sigaction(SIGHUP, &sa, nullptr);
    g_store = new fib_store::store(g_afi, k_keep_routes, k_keep_paths);
    std::string why;
    const std::string show_sock = fib_store::socket_path(g_afi, plat_node_id());
    if (!fib_store::serve(*g_store, show_sock, &why))
        log_line("no show of the routes: %s", why.c_str());
    uint32_t raw[FUNDLE_MAX_RANGES][2];
    for (size_t i = 0; i < ranges.size(); i++) {
        raw[i][0] = ranges[i][0];
        raw[i][1] = ranges[i][1];
    }
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    uint32_t svc = g_afi == 1 ? 2 : 3;
    log_line("node 0x%x, family %u, default namespace \"%s\"", plat_node_id(), g_afi, g_default_ns.c_str());
    // Forwarding's start: a table the RIB has no route of keeps nothing of
    // an earlier run, even while the RIB's start-up holds its end of data
    // back.
    bool started = true;
    while (!g_stop) {
        fundle_consumer_t *c = fundle_consumer_open(svc, plat_node_id(), (uint32_t)ranges.size(), raw);
        if (!c) {
            struct timespec ts{0, 200 * 1000 * 1000};
            nanosleep(&ts, nullptr);
            continue;
        }
        // A buffer's refusals go in one packet with its ack.
        fundle_consumer_gather(c, 1);
        log_line("joined %s", fundles_name[svc]);
        joined();
        open_known_tables(ranges);
        int64_t last_data = now_ms();
        uint32_t last_ug = 0, last_seq = 0;  // the group's last buffer acknowledged
        // Up for the process manager: a start request is answered now.
        static bool said_ready = false;
        if (!said_ready) {
            sysmgr_proc_ready();
            said_ready = true;
        }
        while (!g_stop) {
            fundle_data_t d;
            struct pollfd pf[2] = {{fundle_consumer_fd(c), POLLIN, 0}, {g_aft ? fundle_consumer_fd(g_aft) : -1, POLLIN, 0}};
            poll(pf, 2, g_aft_owed.empty() ? 500 : 0);  // an AFT ack owed goes without a wait
            g_aft_defer = true;
            aft_pump(0);
            g_aft_defer = false;
            if (!aft_follow())
                log_line("routes through changed gRIBI next hops not all made again");
            if ((!g_follow_refused.empty() || !g_follow_installed.empty()) && last_ug) {
                bool told = true;
                // Taken back first: a route refused again after it comes next.
                for (const refusal &x : g_follow_installed)
                    told = told && fundle_consumer_installed_object(c, last_ug, last_seq, x.tableid, x.object, x.p.len,
                                                                    x.p.a) == 0;
                g_follow_installed.clear();
                for (const refusal &x : g_follow_refused)
                    told = told && fundle_consumer_refused(c, last_ug, last_seq, x.tableid, x.p.len, x.p.a,
                                                           x.why.c_str()) == 0;
                g_follow_refused.clear();
                // The producer hears of them before the AFT ack of the
                // change that caused them goes.
                told = told && fundle_consumer_flush(c) == 0;
                log_flush();
                if (!told) {
                    aft_ack_owed();
                    break;
                }
            }
            aft_ack_owed();
            int rc = fundle_consumer_recv(c, buf.data(), buf.size(), &d, 0);
            if (rc < 0)
                break;
            look_again();
            tend_objects();
            if (g_resend_asked) {
                g_resend_asked = 0;
                log_line("asked for the tables again");
                g_reset_wanted = true;
            }
            if (rc == 0 && !g_reset_wanted) {
                if (!sweep_untold(last_data, started)) {
                    log_line("stale routes of tables the RIB gave nothing of not all removed; rejoining");
                    break;
                }
                continue;
            }
            last_data = now_ms();
            if (rc == 0) {
                g_reset_wanted = false;
                if (fundle_consumer_control(c, FUNDLE_CTRL_RESET) != 0)
                    break;
                continue;
            }
            // A buffer the kernel did not take whole is not acknowledged:
            // rejoining brings the tables whole again.
            if (!apply(d)) {
                log_line("buffer %u of group %u not installed; rejoining", d.seq, d.ug_id);
                break;
            }
            // The routes not installed go with the ack: the cookies the
            // buffer passes answer with them.
            bool told = true;
            for (const refusal &x : g_installed)
                told = told && fundle_consumer_installed_object(c, d.ug_id, d.seq, x.tableid, x.object, x.p.len,
                                                                x.p.a) == 0;
            for (const refusal &x : g_refused)
                told = told && fundle_consumer_refused_object(c, d.ug_id, d.seq, x.tableid, x.object, x.p.len, x.p.a,
                                                              x.why.c_str()) == 0;
            log_flush();
            if (!told || fundle_consumer_ack(c, d.ug_id, d.seq) != 0)
                break;
            if (fib_aft_test_point)
                fib_aft_test_point("acked");
            last_ug = d.ug_id;
            last_seq = d.seq;
            if (g_reset_wanted) {
                g_reset_wanted = false;
                if (fundle_consumer_control(c, FUNDLE_CTRL_RESET) != 0)
                    break;
            }
        }
        fundle_consumer_close(c);
        started = false;
        g_first_join = false;
        {
            std::lock_guard<std::mutex> g(g_store->mu);
            g_store->rejoin();
        }
        if (g_stop)
            break;
        // Rejoining: what the kernel holds is stale until the tables' end
        // of data comes again.
        for (auto &[id, s] : g_tables)
            if (s.nl)
                dump_ours(s);
        log_line("producer went; rejoining");
    }
    log_flush();
    char host[PLAT_PATH_MAX];
    if (plat_path(show_sock.c_str(), host, sizeof host) == 0)
        unlink(host);
    return 0;
}

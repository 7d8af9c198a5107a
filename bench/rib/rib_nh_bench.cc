// Next-hop tracking through coprin4 and coprin6: N next hops registered by
// batch (and N/10 by the synchronous request, for type-4 records) under a
// covering route with a shorter fallback, then eight flips of the covering
// route (below the damping threshold): the time from the flip's batch reply
// to the first and to the last next-hop update read, and updates/s. Beside
// them, in the same run, round trips on a bare message channel to an echo
// child moving the same bytes in as many fetches as the last flip's read
// took. Fresh server and runtime root per family (dravod and the servers
// from TESSA_BIN, or the bin folder beside this program's).
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_fetch.h"
#include "coprin_generic_calls.h"
#include "coprin_nh_update.h"
#include "coprin_registrations.h"
#include "event_mgr.h"
#include "msg_chan.h"
#include "msg_server.h"
#include "rib_client_lwm.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "broker_wait.h"
#include "bench_usage.h"
#include "bench_root.h"

// Measures how fast next-hop updates reach a client after a route change and sets the times
// against a plain message channel. For each family, run() forks the echo child, starts a broker
// and a server, installs two nested routes and registers hosts under the longer one on two watcher
// connections. An event thread only counts pulses; the main thread sees the count and fetches the
// updates, which land in one shared watcher. Seven flips are read through the client library and
// the eighth by raw_fetch(), whose byte and fetch totals size the echo round trips at the end.
extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;

// The path is used as given, with no PATH search. The child inherits environ, so TESSA_ROOT has to
// be set before the call.
pid_t spawn(const std::string &path)
{
    char *args[] = {const_cast<char *>(path.c_str()), nullptr};
    pid_t pid;
    return posix_spawn(&pid, args[0], nullptr, nullptr, args, environ) == 0 ? pid : -1;
}

// A failed spawn leaves -1 here, and kill(-1) would signal every process the user may signal,
// hence the test. The wait has no time limit.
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

// One watcher serves both connections. pulses is raised on the event thread and cleared on the
// main one, so it is atomic; first is a plain field, written during a fetch and read after it.
struct watcher {
    std::atomic<int> pulses{0};
    std::atomic<uint64_t> updates{0};
    Clock::time_point first;  // when the first update of a read came
    static int on_pulse(event_context_t *, void *arg)
    {
        static_cast<watcher *>(arg)->pulses++;
        return 0;
    }
    void seen()
    {
        // The old value is 0 only for the first update after a reset, so setting updates to 0 is
        // what makes the next read take a new first time.
        if (updates++ == 0)
            first = Clock::now();
    }
    static void on_nh(uint32_t, const coprin_nh_notice *, void *user) { static_cast<watcher *>(user)->seen(); }
    static void on_batch(uint32_t, coprin_nh_batch_update *, void *user) { static_cast<watcher *>(user)->seen(); }
};

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// The covering route (IPv6 /64, IPv4 /12), its fallback (/48, /8) and the
// i-th host under the covering route.
void cover(bool v4, uint8_t p[16], uint8_t *len)
{
    memset(p, 0, 16);
    if (v4) {
        p[0] = 10;
        p[1] = 16;
        *len = 12;
    } else {
        p[0] = 0x20, p[1] = 0x01, p[2] = 0x0d, p[3] = 0xb8, p[5] = 1;
        *len = 64;
    }
}
void fallback(bool v4, uint8_t p[16], uint8_t *len)
{
    // The length is shorter than the covering route's, so longest-prefix match picks the fallback
    // only while the covering route is gone.
    cover(v4, p, len);
    *len = v4 ? 8 : 48;
}
void host(bool v4, long i, uint8_t p[16])
{
    uint8_t len;
    cover(v4, p, &len);
    uint32_t v = (uint32_t)i + 1;
    if (v4) {
        p[1] = (uint8_t)(16 | ((v >> 16) & 0x0f));
        p[2] = (uint8_t)(v >> 8);
        p[3] = (uint8_t)v;
    } else {
        p[12] = (uint8_t)(v >> 24);
        p[13] = (uint8_t)(v >> 16);
        p[14] = (uint8_t)(v >> 8);
        p[15] = (uint8_t)v;
    }
}

// Echo peer: a request names the size of its reply (bytes 4..7).
const char *kEchoChan = "/dev/bench/rib-nh-echo";
constexpr uint32_t kEchoType = 1;
uint8_t g_echo_buf[MSG_MAX_BYTES];

int on_echo(event_context_t *ev, void *msg)
{
    uint32_t want = 0;
    if (ev->msg_len >= 8)
        memcpy(&want, static_cast<uint8_t *>(msg) + 4, 4);
    // The reply is cut from g_echo_buf, so a wanted size above the buffer's is refused, as is a
    // request too short to carry the size.
    if (ev->msg_len < 8 || want > MSG_MAX_BYTES)
        msg_error(ev->msg_conn, EINVAL);
    else
        msg_reply(ev->msg_conn, 0, g_echo_buf, want);
    return 0;
}

pid_t spawn_echo()
{
    // The parent returns at once with the child's pid, or -1 when fork failed; the child stays in
    // this function until it exits.
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Written bytes, as the server's replies are: a buffer never written
    // reads from one shared zero page that always sits in the cache.
    for (size_t i = 0; i < sizeof g_echo_buf; i++)
        g_echo_buf[i] = (uint8_t)(i * 131 + 7);
    event_mgr_t *evm = event_manager_create(kEchoChan, 0, 0, 0);
    if (!evm || msg_handler_attach(evm, kEchoType, on_echo, nullptr) != 0)
        _exit(1);
    event_pool_attr_t pa = {};
    pa.lo_water = 2;
    pa.increment = 1;
    pa.hi_water = 2;
    pa.maximum = 2;
    event_pool_t *pool = event_pool_create(evm, &pa, 2, 0x80000);
    event_pool_start(pool);
    // _exit rather than exit, because exit would also flush stdio buffers copied from the parent
    // and run its exit handlers.
    _exit(0);
}

// A fetch request sent by hand on the watcher's own channel; counts the
// next-hop records (types 4 and 5) of the reply. Returns the reply bytes,
// 0 when the server had nothing, -1 on failure.
long raw_fetch(coprin_conn_p conn, std::vector<uint8_t> &buf, uint64_t *records)
{
    // The message type is copied in host byte order, while the command in bytes 20 to 23 is
    // big-endian. The rest of the request stays zero.
    uint8_t req[RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA] = {};
    uint32_t type = RIB_LWM_MSG_TYPE;
    memcpy(req, &type, 4);
    req[20] = (uint8_t)(RIB_LWM_FETCH >> 24);
    req[21] = (uint8_t)(RIB_LWM_FETCH >> 16);
    req[22] = (uint8_t)(RIB_LWM_FETCH >> 8);
    req[23] = (uint8_t)RIB_LWM_FETCH;
    buf.resize(MSG_MAX_BYTES);
    ssize_t n = msg_send(conn->conn, req, sizeof req, buf.data(), buf.size());
    // An empty queue arrives as a failed send with this errno. It has to be told apart from real
    // failures, as polling meets it often.
    if (n < 0)
        return errno == (int)RIB_ERR_NOTHING_TO_READ ? 0 : -1;
    if (n < 12)
        return n;
    const uint8_t *blk = buf.data() + 4;
    // The block starts 4 bytes into the reply and states its own length, which is clipped to the
    // bytes that really came.
    uint32_t blen = std::min<uint32_t>(be32(blk), (uint32_t)n - 4);
    // Records follow the block's 8-byte head, each with a 16-byte header: type in bytes 4 and 5,
    // length with header in 12 to 15. In a 56-byte block with two 24-byte records, off goes 8, 32,
    // 56 and stops there.
    for (uint32_t off = 8; off + 16 <= blen;) {
        const uint8_t *p = blk + off;
        uint32_t rtype = (uint32_t)(p[4] << 8 | p[5]), rlen = be32(p + 12);
        // A length below the header's own size, zero above all, would let the walk stand still or
        // step into the same record again.
        if (rlen < 16)
            break;
        // The count is added to, not set, so the caller can sum over many fetches and both
        // connections.
        if (rtype == 4 || rtype == 5)
            ++*records;
        off += rlen;
    }
    return n;
}

int run(const std::string &bin, const fam &f, long n)
{
    std::string root_path = bench::run_dir() + "/rib-nh-bench-XXXXXX";
    char *root = root_path.data();
    if (!mkdtemp(root))
        return 1;
    // Set before any child starts, since the echo child, the broker and the server all take the
    // root from their environment.
    setenv("TESSA_ROOT", root, 1);
    // A forked child has only the calling thread, so a lock held by another thread at that moment
    // would stay locked in it for good.
    pid_t echo = spawn_echo();  // forked before any thread starts
    pid_t broker = spawn(bin + "/dravod");
    bench::wait_for_broker();
    pid_t server = spawn(bin + "/" + f.prog);
    bool v4 = f.afi == 1;
    coprin_conn_p prod = nullptr, w1 = nullptr, w2 = nullptr;
    // Retries while the server comes up, sleeping 15 s at most in all; prod still null afterwards
    // counts as not started.
    for (int i = 0; i < 300 && coprin_bind(f.afi, &prod) < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    watcher w;
    std::atomic<bool> done{false};
    std::thread loop([&] {
        // done is looked at only between events, so setting it does not end a thread that is
        // blocked. An interrupted wait is retried; any other error ends the thread.
        while (!done) {
            event_context_t ctx{};
            ctx.evm = evm;
            if (event_block(&ctx) == 0)
                vesk_event_dispatch(&ctx);
            else if (errno != EINTR)
                return;
        }
    });
    if (!prod || coprin_notify_afi(f.afi, evm, 120, watcher::on_pulse, &w) != 0 ||
        coprin_bind_mevm(f.afi, evm, &w1) < 0 || coprin_bind_mevm(f.afi, evm, &w2) < 0) {
        fprintf(stderr, "%s did not start\n", f.prog);
        stop(server);
        stop(broker);
        stop(echo);
        return 1;
    }
    rib_batch_proto_chain *ch = (v4 ? coprin4_batch_proto_buffer_allocate : coprin6_batch_proto_buffer_allocate)(1);
    coprin_batch_proto_reg reg{};
    reg.name_id = 3;
    reg.tableid = f.table;
    reg.distance = 1;
    (v4 ? coprin4_batch_buffer_add_proto : coprin6_batch_buffer_add_proto)(ch, &reg);
    // The protoid returned here goes into each batch that route() builds, so this registration has
    // to come before the first route.
    coprin_batch_proto_result pr[1];
    uint32_t cnt = 0;
    (v4 ? coprin4_batch_proto_buffer_send : coprin6_batch_proto_buffer_send)(prod, ch, pr, 1, &cnt);
    (v4 ? coprin4_batch_proto_buffer_free : coprin6_batch_proto_buffer_free)(ch);
    auto init = v4 ? coprin4_batch_buffer_init : coprin6_batch_buffer_init;
    auto add_route = v4 ? coprin4_batch_buffer_add_route : coprin6_batch_buffer_add_route;
    auto add_path = v4 ? coprin4_batch_buffer_add_path : coprin6_batch_buffer_add_path;
    auto send = v4 ? coprin4_batch_buffer_send : coprin6_batch_buffer_send;
    rib_batch_buffer *b = (v4 ? coprin4_batch_buffer_allocate : coprin6_batch_buffer_allocate)(0);
    rib_batch_args_out *out = (v4 ? coprin4_batch_args_out_allocate : coprin6_batch_args_out_allocate)();
    uint8_t gw[16] = {};
    gw[0] = v4 ? 192 : 0xfe;
    gw[v4 ? 3 : 15] = 1;
    // Sends one route per batch, starting from a fresh init each time. A delete carries no path.
    auto route = [&](bool is_cover, bool del, uint32_t ifh) {
        uint8_t p[16], len;
        is_cover ? cover(v4, p, &len) : fallback(v4, p, &len);
        init(b, f.table, pr[0].protoid);
        add_route(b, p, len, 0, del ? 1 : 0);
        if (!del)
            add_path(b, ifh, 0, gw, nullptr, 0, 0, 0);
        send(prod, b, out);
    };
    // The fallback goes in first and through another interface (4, not 7), so each later flip
    // changes what the hosts resolve to instead of leaving them without a route.
    route(false, false, 4);
    route(true, false, 7);
    // The argument list is variadic: pairs of a kind and its callback, closed by COPRIN_FETCH_END.
    // Leaving out the end mark would make the call read past its arguments.
    auto fetch = [&](coprin_conn_p c) {
        coprin_fetch_update(c, &w, COPRIN_FETCH_NEXTHOP, (void *)watcher::on_nh, COPRIN_FETCH_NEXTHOP_BATCH,
                            (void *)watcher::on_batch, COPRIN_FETCH_END);
    };
    // Reads until `want` updates came or nothing came for 30 s.
    auto read_all = [&](uint64_t want, double *first_us, Clock::time_point t0) {
        // The 30 s run from the last progress, not from the start, so a long read that still moves
        // is not cut off.
        auto idle = Clock::now();
        while (w.updates.load() < want && Clock::now() - idle < std::chrono::seconds(30)) {
            if (w.pulses.load() == 0) {
                std::this_thread::yield();
                continue;
            }
            // Cleared before the fetches: a pulse that comes during them then stays counted and
            // causes another round. Cleared afterwards, it would be lost and its updates would
            // wait for a later pulse. A pulse does not tell the connection, so both are read.
            w.pulses = 0;
            uint64_t before = w.updates.load();
            fetch(w1);
            fetch(w2);
            if (w.updates.load() != before)
                idle = Clock::now();
        }
        // Without an update in this read, w.first would still hold an earlier read's time.
        if (first_us && w.updates.load())
            *first_us = std::chrono::duration<double, std::micro>(w.first - t0).count();
        return w.updates.load() >= want;
    };

    // Registrations: N by batch on w1, N/10 by command 20 on w2.
    long m = n / 10;
    auto r0 = Clock::now();
    coprin_nh_batch_init(w1, 0);
    for (long i = 0; i < n; i++) {
        uint8_t p[16];
        host(v4, i, p);
        coprin_nh_batch_register2(w1, f.table, p, v4 ? 32 : 128, 0x4);
    }
    coprin_nh_batch_finish(w1);
    bool all = read_all((uint64_t)n, nullptr, r0);
    double reg_s = std::chrono::duration<double>(Clock::now() - r0).count();
    for (long i = 0; i < m; i++) {
        uint8_t p[16];
        // Starts at n, after the hosts registered by batch, so the two groups do not share
        // addresses.
        host(v4, n + i, p);
        coprin_nh_result res;
        uint32_t ifh;
        coprin_next_hop_register(w2, f.table, p, v4 ? 32 : 128, 0, 0, &res, &ifh);
    }
    printf("%s: %ld batch registrations answered in %.2f s%s; %ld synchronous registrations\n", f.prog, n, reg_s,
           all ? "" : " (not all read)", m);

    // Eight flips; the last read by hand for its bytes and fetches.
    uint64_t per_flip = (uint64_t)(n + m);
    std::vector<uint8_t> buf;
    uint64_t raw_bytes = 0;
    long raw_fetches = 0;
    double last_first_us = 0, last_last_s = 0;
    uint64_t first_bytes = 0;  // the first reply of flip 8 that carried data
    for (int flip = 1; flip <= 8; flip++) {
        // Odd flips delete the covering route and even ones put it back, so flip 8 measures the
        // return to it.
        bool gone = flip % 2 == 1;
        w.updates = 0;
        route(true, gone, 7);
        // Taken once route() is back, so the time of the route change itself is left out.
        auto t0 = Clock::now();
        double first_us = 0;
        bool ok;
        if (flip < 8) {
            ok = read_all(per_flip, &first_us, t0);
        } else {
            uint64_t records = 0;
            auto idle = Clock::now();
            // This read polls both connections without looking at pulses, so its first update does
            // not include the pulse's way through the event thread. A failed fetch counts like an
            // empty one, and the idle limit ends the loop.
            while (records < per_flip && Clock::now() - idle < std::chrono::seconds(30)) {
                long r = 0;
                for (coprin_conn_p c : {w1, w2}) {
                    long k = raw_fetch(c, buf, &records);
                    if (k > 0) {
                        // Zero stands for nothing read yet, so only the first reply with data sets
                        // the time and size that the single round trip is later compared with.
                        if (!first_us) {
                            first_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
                            first_bytes = (uint64_t)k;
                        }
                        raw_bytes += (uint64_t)k;
                        raw_fetches++;
                        r += k;
                    }
                }
                if (r > 0)
                    idle = Clock::now();
                else
                    std::this_thread::yield();
            }
            ok = records >= per_flip;
        }
        double last_s = std::chrono::duration<double>(Clock::now() - t0).count();
        last_first_us = first_us;
        last_last_s = last_s;
        printf("%s: flip %d (%s): first update %.1f us, last %.3f s, %.0f updates/s%s%s\n", f.prog, flip,
               gone ? "to the fallback" : "back", first_us, last_s, (double)per_flip / last_s, ok ? "" : " (not all read)",
               flip == 8 ? " (read by hand)" : "");
        fflush(stdout);
    }

    // The same bytes on a bare message channel, in as many round trips.
    msg_conn_t ech = 0;
    for (int i = 0; i < 300 && msg_chan_connect(kEchoChan, 0, 0, &ech) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The test on raw_fetches also guards the divisions below against a zero divisor.
    if (ech && raw_fetches > 0) {
        std::vector<uint8_t> req(RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA), rep(MSG_MAX_BYTES);
        // The remainder is spread one byte at a time over the first trips, so the total matches
        // exactly: 11 bytes in 3 fetches go as 4, 4 and 3.
        uint64_t each = raw_bytes / (uint64_t)raw_fetches, extra = raw_bytes % (uint64_t)raw_fetches;
        memcpy(req.data(), &kEchoType, 4);
        auto e0 = Clock::now();
        bool ok = true;
        for (long i = 0; ok && i < raw_fetches; i++) {
            uint32_t back = (uint32_t)(each + ((uint64_t)i < extra));
            memcpy(req.data() + 4, &back, 4);
            // A refused request or a reply of another size ends the loop, and the result is
            // printed as failed.
            ok = msg_send(ech, req.data(), req.size(), rep.data(), rep.size()) == (ssize_t)back;
        }
        double es = std::chrono::duration<double>(Clock::now() - e0).count();
        printf("%s: bare channel, %ld round trips, %llu bytes back in all: %.3f s%s\n", f.prog, raw_fetches,
               (unsigned long long)raw_bytes, es, ok ? "" : " (failed)");
        // The first update came with the first reply: one round trip of
        // its size, the median of five.
        std::vector<double> one;
        uint32_t back = (uint32_t)first_bytes;
        memcpy(req.data() + 4, &back, 4);
        for (int i = 0; ok && i < 5; i++) {
            auto o0 = Clock::now();
            ok = msg_send(ech, req.data(), req.size(), rep.data(), rep.size()) == (ssize_t)back;
            one.push_back(std::chrono::duration<double, std::micro>(Clock::now() - o0).count());
        }
        std::sort(one.begin(), one.end());
        // ok means that all five trips ran, so one[2] exists and is the median; after a failure
        // the vector may be shorter or empty. es is a divisor below.
        if (ok && es > 0) {
            printf("%s: bare channel, one round trip of the first reply's %llu bytes: %.1f us\n", f.prog,
                   (unsigned long long)first_bytes, one[2]);
            // Values above 1 say how many times longer flip 8 took than the bare channel. The
            // last_ variables were overwritten by each flip, so they hold flip 8's times here.
            printf("%s: flip 8 against the bare channel: last update %.2fx, first update %.2fx\n", f.prog,
                   last_last_s / es, last_first_us / one[2]);
        }
        msg_chan_disconnect(ech);
    } else {
        printf("%s: bare channel round trips: not measured\n", f.prog);
    }
    fflush(stdout);
    // The batch state goes before the connection it belongs to, and the connections before the
    // event manager they are bound to.
    coprin_nh_batch_free(w1);
    (v4 ? coprin4_batch_args_out_free : coprin6_batch_args_out_free)(out);
    (v4 ? coprin4_batch_buffer_free : coprin6_batch_buffer_free)(b);
    coprin_unbind(&w1);
    coprin_unbind(&w2);
    coprin_unbind(&prod);
    // Set before the manager is stopped, so the thread finds it true when event_block returns. The
    // join comes before the destroy because the thread still uses evm.
    done = true;
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
    stop(server);
    stop(broker);
    stop(echo);
    std::string cmd = std::string("rm -rf ") + root;
    // The root goes only after its users have ended. Reads that fell short are marked in the
    // output but do not change the result.
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: rib_nh_bench [next hops]   (default 100000)\nNext-hop tracking through coprin4 and coprin6: time from a covering route's flip to the first and\nlast next-hop update, beside bare message-channel round trips moving the same bytes.\n"))
        return 0;
    long n = argc > 1 ? atol(argv[1]) : 100000;
    // Without TESSA_BIN the folder comes from argv[0]: out/bench/rib_nh_bench gives
    // out/bench/../bin.
    std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN")
                                          : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/')) + "/../bin";
    const fam fams[] = {{1, "coprin4", 0xE0000000u}, {2, "coprin6", 0xE0800000u}};
    int rc = 0;
    // Results are or-ed, so a failure in coprin4 still lets coprin6 run and shows in the exit
    // status.
    for (const fam &f : fams)
        rc |= run(bin, f, n);
    return rc;
}

// Redistribution through coprin4 and coprin6: the latency from a producer's
// batch reply to the consumer's handler for one route (and to the end of
// the fetch that brought it, which asks once more for the end of data),
// and the time to redistribute N routes to one consumer; beside them, a synchronous
// request/reply round trip on the same channel (table status), the floor
// any wake-and-fetch must stand on, and round trips of the same bytes on a
// message channel to an echo child with no RIB logic: the one-route batch
// message out and the consumer's one-route fetch reply back, then as many
// round trips as the N-route read took fetches carrying the bytes it
// fetched. The one-route latency and its bare round trip are measured in
// three alternating rounds and printed on one line with their ratio (min /
// median / max of the rounds' medians). Fresh server and runtime root per
// family (dravod and the servers from TESSA_BIN, or the bin folder beside this program's).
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
#include "coprin_route_generic.h"
#include "event_mgr.h"
#include "msg_chan.h"
#include "msg_server.h"
#include "rib_client_batch_buf.h"
#include "rib_client_lwm.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "tarnel/rib_lib_api.h"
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
};

struct consumer {
    std::atomic<int> pulses{0};
    uint64_t routes = 0;
    uint32_t last = 0;
    bool v4 = false;
    Clock::time_point at; // the last route's arrival at the handler
    static int on_pulse(event_context_t *, void *arg)
    {
        static_cast<consumer *>(arg)->pulses++;
        return 0;
    }
    static void on_route(uint32_t, coprin_route2 *r, void *user)
    {
        auto *c = static_cast<consumer *>(user);
        c->routes++;
        c->at = Clock::now();
        const uint8_t *p = r->prefix;
        c->last = c->v4 ? ((uint32_t)p[1] << 16 | p[2] << 8 | p[3]) : ((uint32_t)p[13] << 16 | p[14] << 8 | p[15]);
    }
};

void prefix(bool v4, long i, uint8_t p[16])
{
    memset(p, 0, 16);
    if (v4) {
        uint32_t a = 0x0B000000u + (uint32_t)i;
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

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// Echo peer: a request names the size of its reply (bytes 4..7).
const char *kEchoChan = "/dev/bench/rib-echo";
constexpr uint32_t kEchoType = 1;
uint8_t g_echo_buf[MSG_MAX_BYTES];

int on_echo(event_context_t *ev, void *msg)
{
    uint32_t want = 0;
    if (ev->msg_len >= 8)
        memcpy(&want, static_cast<uint8_t *>(msg) + 4, 4);
    if (ev->msg_len < 8 || want > MSG_MAX_BYTES)
        msg_error(ev->msg_conn, EINVAL);
    else
        msg_reply(ev->msg_conn, 0, g_echo_buf, want);
    return 0;
}

pid_t spawn_echo()
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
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
    _exit(0);
}

// One echo round trip: `out` bytes out, `back` bytes back; -1 on failure.
double echo_rtt(msg_conn_t ch, std::vector<uint8_t> &req, std::vector<uint8_t> &rep, uint32_t out, uint32_t back)
{
    if (req.size() < out)
        req.resize(out);
    if (rep.size() < back)
        rep.resize(back);
    memcpy(req.data(), &kEchoType, 4);
    memcpy(req.data() + 4, &back, 4);
    auto t0 = Clock::now();
    ssize_t n = msg_send(ch, req.data(), out, rep.data(), rep.size());
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    return n == (ssize_t)back ? us : -1;
}

// A fetch request sent by hand on the consumer's own channel, to learn the
// size of the reply the library reads; adds up the route records in it.
// Returns the reply bytes, 0 when the server had nothing, -1 on failure.
long raw_fetch(coprin_conn_p conn, std::vector<uint8_t> &buf, uint64_t *routes)
{
    uint8_t req[RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA] = {};
    uint32_t type = RIB_LWM_MSG_TYPE;
    memcpy(req, &type, 4);
    req[20] = (uint8_t)(RIB_LWM_FETCH >> 24);
    req[21] = (uint8_t)(RIB_LWM_FETCH >> 16);
    req[22] = (uint8_t)(RIB_LWM_FETCH >> 8);
    req[23] = (uint8_t)RIB_LWM_FETCH;
    buf.resize(MSG_MAX_BYTES);
    ssize_t n = msg_send(conn->conn, req, sizeof req, buf.data(), buf.size());
    if (n < 0)
        return errno == (int)RIB_ERR_NOTHING_TO_READ ? 0 : -1;
    if (n < 12)
        return n;
    const uint8_t *blk = buf.data() + 4;
    uint32_t blen = std::min<uint32_t>(be32(blk), (uint32_t)n - 4);
    uint32_t hdr = conn->server_version == 0 ? 8 : 16;
    for (uint32_t off = 8; off + hdr <= blen;) {
        const uint8_t *p = blk + off;
        uint32_t rtype = hdr == 8 ? (uint32_t)(p[6] << 8 | p[7]) : (uint32_t)(p[4] << 8 | p[5]);
        uint32_t rlen = hdr == 8 ? (uint32_t)(p[4] << 8 | p[5]) : be32(p + 12);
        if (rlen < hdr)
            break;
        if (rtype == 2 || rtype == 10)
            ++*routes;
        off += rlen;
    }
    return n;
}

double pct(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, (size_t)(q * (double)v.size()))];
}

int run(const std::string &bin, const fam &f, long n)
{
    std::string root_path = bench::run_dir() + "/rib-redist-bench-XXXXXX";
    char *root = root_path.data();
    if (!mkdtemp(root))
        return 1;
    setenv("TESSA_ROOT", root, 1);
    // Forked before this process starts any thread.
    pid_t echo = spawn_echo();
    pid_t broker = spawn(bin + "/dravod");
    bench::wait_for_broker();
    pid_t server = spawn(bin + "/" + f.prog);
    bool v4 = f.afi == 1;
    coprin_conn_p prod = nullptr, cons = nullptr;
    for (int i = 0; i < 300 && coprin_bind(f.afi, &prod) < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    consumer c;
    c.v4 = v4;
    std::atomic<bool> done{false};
    std::thread loop([&] {
        while (!done) {
            event_context_t ctx{};
            ctx.evm = evm;
            if (event_block(&ctx) == 0)
                vesk_event_dispatch(&ctx);
            else if (errno != EINTR)
                return;
        }
    });
    if (!prod || coprin_notify_afi(f.afi, evm, 120, consumer::on_pulse, &c) != 0 ||
        coprin_bind_mevm(f.afi, evm, &cons) < 0) {
        fprintf(stderr, "%s did not start\n", f.prog);
        done = true;
        event_manager_stop(evm);
        loop.join();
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
    coprin_batch_proto_result pr[1];
    uint32_t cnt = 0;
    (v4 ? coprin4_batch_proto_buffer_send : coprin6_batch_proto_buffer_send)(prod, ch, pr, 1, &cnt);
    (v4 ? coprin4_batch_proto_buffer_free : coprin6_batch_proto_buffer_free)(ch);
    auto init = v4 ? coprin4_batch_buffer_init : coprin6_batch_buffer_init;
    auto add_route = v4 ? coprin4_batch_buffer_add_route : coprin6_batch_buffer_add_route;
    auto add_path = v4 ? coprin4_batch_buffer_add_path : coprin6_batch_buffer_add_path;
    auto send = v4 ? coprin4_batch_buffer_send : coprin6_batch_buffer_send;
    auto empty = v4 ? coprin4_batch_buffer_is_empty : coprin6_batch_buffer_is_empty;
    rib_batch_buffer *b = (v4 ? coprin4_batch_buffer_allocate : coprin6_batch_buffer_allocate)(0);
    rib_batch_args_out *out = (v4 ? coprin4_batch_args_out_allocate : coprin6_batch_args_out_allocate)();
    uint8_t nh[16] = {};
    nh[0] = v4 ? 192 : 0xfe;
    nh[15] = 1;
    if (v4)
        nh[3] = 1;
    auto fetch = [&] {
        coprin_fetch_update(cons, &c, COPRIN_FETCH_ROUTE2, (void *)consumer::on_route, COPRIN_FETCH_END);
    };

    // Raw round trip: a synchronous request and its reply.
    std::vector<uint8_t> req(RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA), rep(300);
    auto lwm = v4 ? coprin4_lwm_send : coprin6_lwm_send;
    std::vector<double> rtt;
    for (int i = 0; i < 2000; i++) {
        req[24] = (uint8_t)(f.table >> 24);
        req[25] = (uint8_t)(f.table >> 16);
        auto t0 = Clock::now();
        lwm(prod, RIB_LWM_TABLE_STATUS, req.data(), RIB_LWM_REQ_AREA, rep.data(), (uint32_t)rep.size());
        rtt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }

    uint16_t pid = 0;
    coprin_protocol_redist2(cons, "", "", f.table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid);
    // The size of the consumer's fetch reply carrying one route, and of the
    // one-route batch message.
    long fetch_bytes = 0;
    uint32_t batch_bytes = 0;
    {
        uint8_t p[16];
        prefix(v4, 0x1F0000, p);
        init(b, f.table, pr[0].protoid);
        add_route(b, p, v4 ? 32 : 128, 0, 0);
        add_path(b, 0, 0, nh, nullptr, 0, 0, 0);
        send(prod, b, out);
        memcpy(&batch_bytes, b->msg + 20, 4);  // host order again after the send
        std::vector<uint8_t> buf;
        uint64_t got = 0;
        auto until = Clock::now() + std::chrono::seconds(10);
        while (fetch_bytes == 0 && Clock::now() < until) {
            if (c.pulses.load() == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            c.pulses = 0;
            fetch_bytes = raw_fetch(cons, buf, &got);
        }
        fetch();
        if (fetch_bytes <= 0 || got != 1)
            fprintf(stderr, "%s: one-route fetch reply not read (%ld bytes, %llu routes)\n", f.prog, fetch_bytes,
                    (unsigned long long)got);
    }

    msg_conn_t ech = 0;
    for (int i = 0; i < 300 && msg_chan_connect(kEchoChan, 0, 0, &ech) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<uint8_t> ereq, erep;
    const uint32_t fetch_req_bytes = RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA;

    // Rounds of: one route, batch reply to handler; then round trips of the
    // same bytes on the bare channel (the one-route batch message out, the
    // one-route fetch reply back).
    constexpr int kRounds = 3;
    std::vector<double> lat, ended, ertt, lat_med, ended_med, ertt_med;
    for (int round = 0; round < kRounds; round++) {
        std::vector<double> rl, rd, re;
        for (long i = 0; i < 500; i++) {
            uint8_t p[16];
            prefix(v4, 0x100000 + round * 500 + i, p);
            init(b, f.table, pr[0].protoid);
            add_route(b, p, v4 ? 32 : 128, 0, 0);
            add_path(b, 0, 0, nh, nullptr, 0, 0, 0);
            send(prod, b, out);
            auto t0 = Clock::now();
            uint64_t want = c.routes + 1;
            while (c.routes < want) {
                while (c.pulses.load() == 0)
                    std::this_thread::yield();
                c.pulses = 0;
                fetch();
            }
            // The route reaches the handler in the fetch's first reply; the
            // fetch then asks once more and ends on the end-of-data mark.
            rl.push_back(std::chrono::duration<double, std::micro>(c.at - t0).count());
            rd.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        for (int i = 0; ech && fetch_bytes > 0 && i < 2000; i++) {
            double us = echo_rtt(ech, ereq, erep, std::max<uint32_t>(batch_bytes, 8), (uint32_t)fetch_bytes);
            if (us < 0)
                break;
            re.push_back(us);
        }
        lat_med.push_back(pct(rl, 0.5));
        ended_med.push_back(pct(rd, 0.5));
        if (re.size() == 2000)
            ertt_med.push_back(pct(re, 0.5));
        lat.insert(lat.end(), rl.begin(), rl.end());
        ended.insert(ended.end(), rd.begin(), rd.end());
        ertt.insert(ertt.end(), re.begin(), re.end());
    }

    printf("%s: raw request/reply round trip: median %.1f us, p99 %.1f us\n", f.prog, pct(rtt, 0.5), pct(rtt, 0.99));
    printf("%s: one route, producer's batch reply to consumer's handler: median %.1f us, p99 %.1f us\n", f.prog,
           pct(lat, 0.5), pct(lat, 0.99));
    printf("%s: one route, producer's batch reply to the end of the consumer's fetch: median %.1f us, p99 %.1f us\n",
           f.prog, pct(ended, 0.5), pct(ended, 0.99));
    if (ertt_med.size() == (size_t)kRounds) {
        printf("%s: bare channel round trip, %u bytes out (one-route batch), %ld back (one-route fetch reply): "
               "median %.1f us, p99 %.1f us\n",
               f.prog, batch_bytes, fetch_bytes, pct(ertt, 0.5), pct(ertt, 0.99));
        // Per round: the medians and their ratio; min / median / max over
        // the rounds.
        std::vector<double> ratio, ended_ratio;
        for (int r = 0; r < kRounds; r++) {
            ratio.push_back(lat_med[r] / ertt_med[r]);
            ended_ratio.push_back(ended_med[r] / ertt_med[r]);
        }
        auto mmm = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return std::vector<double>{v.front(), v[v.size() / 2], v.back()};
        };
        auto l3 = mmm(lat_med), e3 = mmm(ertt_med), r3 = mmm(ratio), d3 = mmm(ended_med), dr3 = mmm(ended_ratio);
        printf("%s: redist one route %.1f/%.1f/%.1f us, bare channel round trip %.1f/%.1f/%.1f us, ratio "
               "%.1f/%.1f/%.1fx; to the fetch's end %.1f/%.1f/%.1f us, ratio %.1f/%.1f/%.1fx "
               "[min/median/max of %d rounds]\n",
               f.prog, l3[0], l3[1], l3[2], e3[0], e3[1], e3[2], r3[0], r3[1], r3[2], d3[0], d3[1], d3[2], dr3[0],
               dr3[1], dr3[2], kRounds);
    } else {
        printf("%s: bare channel round trip of the one-route bytes: not measured\n", f.prog);
    }

    // N routes: added first, then one consumer registers and reads them.
    init(b, f.table, pr[0].protoid);
    for (long i = 0; i < n; i++) {
        uint8_t p[16];
        prefix(v4, i, p);
        add_route(b, p, v4 ? 32 : 128, 0, 0);
        if (add_path(b, 0, 0, nh, nullptr, 0, 0, 0) == 2)
            send(prod, b, out);
    }
    while (!empty(b))
        send(prod, b, out);
    coprin_conn_p cons2 = nullptr;
    consumer c2;
    c2.v4 = v4;
    coprin_bind(f.afi, &cons2);
    auto t0 = Clock::now();
    coprin_protocol_redist2(cons2, "", "", f.table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid);
    long fetches = 0;
    while (c2.routes < (uint64_t)n) {
        coprin_fetch_update(cons2, &c2, COPRIN_FETCH_ROUTE2, (void *)consumer::on_route, COPRIN_FETCH_READ_LIMIT,
                            1u, COPRIN_FETCH_END);
        fetches++;
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    printf("%s: %ld routes to one consumer: %.2f s, %.0f routes/s, %ld fetches (%.2f s of bare round trips)\n",
           f.prog, n, secs, (double)n / secs, fetches, fetches * pct(rtt, 0.5) / 1e6);
    fflush(stdout);
    coprin_unbind(&cons2);

    // The bytes that read carried: a third consumer reads the same table
    // by hand, then the echo child moves them in as many round trips.
    coprin_conn_p cons3 = nullptr;
    coprin_bind(f.afi, &cons3);
    coprin_protocol_redist2(cons3, "", "", f.table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid);
    uint64_t total = 0, got = 0;
    long raw_reads = 0;
    std::vector<uint8_t> buf;
    auto idle_since = Clock::now();
    while (cons3 && got < (uint64_t)n && Clock::now() - idle_since < std::chrono::seconds(30)) {
        long r = raw_fetch(cons3, buf, &got);
        if (r < 0)
            break;
        if (r == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        total += (uint64_t)r;
        raw_reads++;
        idle_since = Clock::now();
    }
    coprin_unbind(&cons3);
    if (got >= (uint64_t)n && ech && fetches > 0) {
        uint64_t each = total / (uint64_t)fetches, extra = total % (uint64_t)fetches;
        bool ok = true;
        auto e0 = Clock::now();
        for (long i = 0; ok && i < fetches; i++)
            ok = echo_rtt(ech, ereq, erep, fetch_req_bytes, (uint32_t)(each + ((uint64_t)i < extra))) >= 0;
        double esecs = std::chrono::duration<double>(Clock::now() - e0).count();
        if (ok)
            printf("%s: bare channel, %ld round trips of %u bytes out, %llu bytes back in all (%ld fetch replies "
                   "when read by hand): %.2f s\n",
                   f.prog, fetches, fetch_req_bytes, (unsigned long long)total, raw_reads, esecs);
        else
            printf("%s: bare channel round trips of the %ld-route bytes: failed (%llu bytes in %ld round trips)\n",
                   f.prog, n, (unsigned long long)total, fetches);
    } else {
        printf("%s: bare channel round trips of the %ld-route bytes: not measured (%llu routes read by hand)\n",
               f.prog, n, (unsigned long long)got);
    }
    fflush(stdout);
    if (ech)
        msg_chan_disconnect(ech);
    (v4 ? coprin4_batch_args_out_free : coprin6_batch_args_out_free)(out);
    (v4 ? coprin4_batch_buffer_free : coprin6_batch_buffer_free)(b);
    coprin_unbind(&cons);
    coprin_unbind(&prod);
    done = true;
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
    stop(server);
    stop(broker);
    stop(echo);
    std::string cmd = std::string("rm -rf ") + root;
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: rib_redist_bench [routes]   (default 1000000)\nRedistribution through coprin4 and coprin6: one route's latency to the consumer's handler and the\ntime to redistribute N routes, beside synchronous and bare message-channel round trips.\n"))
        return 0;
    long n = argc > 1 ? atol(argv[1]) : 1000000;
    std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN")
                                          : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/')) + "/../bin";
    const fam fams[] = {{1, "coprin4", 0xE0000000u}, {2, "coprin6", 0xE0800000u}};
    int rc = 0;
    for (const fam &f : fams)
        rc |= run(bin, f, n);
    return rc;
}

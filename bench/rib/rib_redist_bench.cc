// Redistribution through coprin4 and coprin6: the latency from a producer's
// batch reply to the consumer's handler for one route, and the time to
// redistribute N routes to one consumer; beside them, a synchronous
// request/reply round trip on the same channel (table status), the floor
// any wake-and-fetch must stand on. Fresh server and runtime root per
// family (dravod and the servers from TESSA_BIN, or this program's folder).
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
#include "event_mgr.h"
#include "rib_lwm_msg.h"
#include "tarnel/rib_lib_api.h"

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
    static int on_pulse(event_context_t *, void *arg)
    {
        static_cast<consumer *>(arg)->pulses++;
        return 0;
    }
    static void on_route(uint32_t, rib_routetype *r, void *user)
    {
        auto *c = static_cast<consumer *>(user);
        c->routes++;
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

double pct(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, (size_t)(q * (double)v.size()))];
}

int run(const std::string &bin, const fam &f, long n)
{
    char root[] = "/tmp/rib-redist-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("TESSA_ROOT", root, 1);
    pid_t broker = spawn(bin + "/dravod");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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

    // One route: batch reply to handler.
    uint16_t pid = 0;
    coprin_protocol_redist2(cons, "", "", f.table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid);
    std::vector<double> lat;
    for (long i = 0; i < 500; i++) {
        uint8_t p[16];
        prefix(v4, 0x100000 + i, p);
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
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    printf("%s: raw request/reply round trip: median %.1f us, p99 %.1f us\n", f.prog, pct(rtt, 0.5), pct(rtt, 0.99));
    printf("%s: one route, producer's batch reply to consumer's handler: median %.1f us, p99 %.1f us\n", f.prog,
           pct(lat, 0.5), pct(lat, 0.99));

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
    std::string cmd = std::string("rm -rf ") + root;
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 1000000;
    std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN")
                                          : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
    const fam fams[] = {{1, "coprin4", 0xE0000000u}, {2, "coprin6", 0xE0800000u}};
    int rc = 0;
    for (const fam &f : fams)
        rc |= run(bin, f, n);
    return rc;
}

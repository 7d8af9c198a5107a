// Routes per second, first send to last reply, of IPv4 /32 routes with 1 and
// 8 paths through SLRoutev4Op (one call per batch) and SLRoutev4OpStream (all
// batches on one stream) of a real tessald whose service-layer library is in
// RIB mode (its own dravod, coprin4 and coprin6 under a fresh runtime root),
// beside the same routes sent as full batch messages (the count of them
// printed) by a libcoprin client straight
// to coprin4 in the same run, with the ratio. Each add, figure or
// baseline, is of prefixes new to the run. Figure and baseline run
// interleaved, round after round (three unless given), so the machine's
// load hits both alike; the last lines give each ratio's median and range.
// Before each timed add the RIB's collectors run, so the heads the deletes
// before it left are freed outside every window.
// "sl_route_bench N memory" keeps the library in memory instead (no
// baseline). "sl_route_bench N fib" is RIB mode with forwarding: the
// platform fact fib_default_netns names a namespace of the bench's own
// (made as root) that a forwarding consumer of coprin4 programs, so each
// reply waits for forwarding's answer to a feedback cookie behind its
// routes; the baseline is the same as in RIB mode. Prints one line per
// figure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "kit/utils/utils.h"
#include "rib_scenario_gc.h"
#include "sl_global.grpc.pb.h"
#include "sl_route_ipv4.grpc.pb.h"

using bench::Clock;

namespace {

constexpr uint32_t kBatch = 1024;

// Every add of the run, figure or baseline, takes prefixes of its own that
// nothing added before: a prefix deleted seconds before keeps its empty
// head in the RIB's tree until the RIB collects it, and an add over such a
// head is another, costlier add than one of a fresh prefix, so re-adding
// would tilt a ratio whichever side did it.
constexpr uint32_t kFirst = 0x0a000000u;  // 10.0.0.0
constexpr uint32_t kEnd = 0x7f000000u;    // 127.0.0.0, not reached

// Refills m with one batch. Each call site keeps one message for all its
// batches, cleared and refilled, as the libcoprin baseline re-inits and
// refills one batch buffer: a cleared message keeps its routes and paths
// built, so the client's cost per batch is filling and encoding, not
// building and tearing down thousands of objects.
void batch(service_layer::SLRoutev4Msg *m, uint32_t first, uint32_t n, int paths, int oper)
{
    m->Clear();
    m->set_oper(static_cast<service_layer::SLObjectOp>(oper));
    m->set_vrfname("default");
    for (uint32_t i = 0; i < n; i++) {
        auto *r = m->add_routes();
        r->set_prefix(first + i);
        r->set_prefixlen(32);
        for (int p = 0; p < paths; p++) {
            auto *path = r->add_pathlist();
            path->mutable_nexthopaddress()->set_v4address(0xc0a80001u + static_cast<uint32_t>(p));
            path->set_pathid(static_cast<uint32_t>(p + 1));
        }
    }
}

// Routes first to first+routes-1.
double unary(service_layer::SLRoutev4Oper::Stub &stub, uint32_t first, uint32_t routes, int paths, int oper)
{
    service_layer::SLRoutev4Msg m;
    auto t0 = Clock::now();
    for (uint32_t i = 0; i < routes; i += kBatch) {
        grpc::ClientContext ctx;
        bench::login(ctx);
        service_layer::SLRoutev4MsgRsp rsp;
        batch(&m, first + i, std::min(kBatch, routes - i), paths, oper);
        if (!stub.SLRoutev4Op(&ctx, m, &rsp).ok() || rsp.statussummary().status() != 0)
            bench::fail("SLRoutev4Op", static_cast<int>(rsp.statussummary().status()));
    }
    return routes / std::chrono::duration<double>(Clock::now() - t0).count();
}

double stream(service_layer::SLRoutev4Oper::Stub &stub, uint32_t first, uint32_t routes, int paths, int oper)
{
    grpc::ClientContext ctx;
    bench::login(ctx);
    auto s = stub.SLRoutev4OpStream(&ctx);
    auto t0 = Clock::now();
    std::thread reader([&] {
        service_layer::SLRoutev4MsgRsp rsp;
        while (s->Read(&rsp))
            if (rsp.statussummary().status() != 0)
                bench::fail("SLRoutev4OpStream batch", static_cast<int>(rsp.statussummary().status()));
    });
    // A blocking Write is done with the message when it returns, so the
    // next batch may refill it.
    service_layer::SLRoutev4Msg m;
    for (uint32_t i = 0; i < routes; i += kBatch) {
        batch(&m, first + i, std::min(kBatch, routes - i), paths, oper);
        s->Write(m);
    }
    s->WritesDone();
    reader.join();
    s->Finish();
    return routes / std::chrono::duration<double>(Clock::now() - t0).count();
}

// "median (min-max)" of v.
std::string spread(std::vector<double> v)
{
    if (v.empty())
        return "none";
    std::sort(v.begin(), v.end());
    char b[96];
    snprintf(b, sizeof b, "%.2f (%.2f-%.2f)", v[v.size() / 2], v.front(), v.back());
    return b;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        printf("usage: sl_route_bench [routes [rib|fib|memory [rounds]]]   (default 1000000 rib 3)\n"
               "Routes per second through SLRoutev4Op and SLRoutev4OpStream of a private tessald, each round\n"
               "beside the same routes sent by a libcoprin client straight to coprin4, then each ratio's\n"
               "median and range over the rounds; every add is of prefixes new to the run. fib: RIB mode\n"
               "with a forwarding consumer programming a namespace of its own (root only), replies waiting\n"
               "for forwarding.\n");
        return 0;
    }
    // The service-layer clients run with the daemon's lock checks, not the
    // library's debug ones, as the daemon itself does.
    tessal::lockOrderChecksForBuild();
    uint32_t routes = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 1000000;
    const std::string mode_arg = argc > 2 ? argv[2] : "rib";
    bool rib = mode_arg != "memory";
    bool fib = mode_arg == "fib";
    int rounds = argc > 3 ? atoi(argv[3]) : 3;
    if (routes == 0 || rounds <= 0 || (mode_arg != "rib" && mode_arg != "fib" && mode_arg != "memory")) {
        fprintf(stderr, "usage: sl_route_bench [routes [rib|fib|memory [rounds]]]\n");
        return 2;
    }
    // Three adds a round for each path count, each of fresh prefixes.
    if (6ull * static_cast<uint64_t>(rounds) * routes > kEnd - kFirst) {
        fprintf(stderr, "sl_route_bench: %u routes for %d rounds need more fresh prefixes than 10.0.0.0 to "
                        "126.255.255.255 hold\n", routes, rounds);
        return 2;
    }
    uint32_t next = kFirst;
    auto fresh = [&] {
        uint32_t b = next;
        next += routes;
        return b;
    };
    std::string ns;
    if (fib && (ns = bench::fib_netns_make("slbench")).empty()) {
        fprintf(stderr, "sl_route_bench fib: no forwarding namespace (one is made as root only)\n");
        return 2;
    }
    bench::Daemon d("sl-bench", rib, argv[0], false, fib ? bench::fib_netns_fact(ns) : "");
    pid_t consumer = -1;
    if (fib && (!bench::fib_netns_link(ns) || (consumer = bench::fib_consumer_start(argv[0], 4)) < 0)) {
        bench::fib_netns_remove(ns);
        bench::fail("forwarding consumer start", 0);
    }
    auto ch = d.channel();
    auto glob = service_layer::SLGlobal::NewStub(ch);
    auto stub = service_layer::SLRoutev4Oper::NewStub(ch);

    // The client's init stream, open for the whole run once accepted.
    grpc::ClientContext init_ctx;
    bench::login(init_ctx);
    service_layer::SLInitMsg im;
    im.set_majorver(0);
    im.set_minorver(5);
    std::unique_ptr<grpc::ClientReader<service_layer::SLGlobalNotif>> init;
    service_layer::SLGlobalNotif ev;
    if (!bench::wait_until([&] {
            grpc::ClientContext c;
            bench::login(c);
            service_layer::SLGlobalsGetMsg gm;
            service_layer::SLGlobalsGetMsgRsp gr;
            return glob->SLGlobalsGet(&c, gm, &gr).ok() && gr.errstatus().status() == 1;  // ready, no client yet
        }))
        bench::fail("library readiness", 0);
    init = glob->SLGlobalInitNotif(&init_ctx, im);
    if (!init->Read(&ev) || ev.errstatus().status() > 0x502)
        bench::fail("init stream", static_cast<int>(ev.errstatus().status()));
    std::thread init_reader([&] {
        service_layer::SLGlobalNotif e;
        while (init->Read(&e)) {
        }
    });
    {
        grpc::ClientContext ctx;
        bench::login(ctx);
        service_layer::SLVrfRegMsg reg;
        reg.set_oper(service_layer::SL_REGOP_REGISTER);
        reg.add_vrfregmsgs()->set_vrfname("default");
        reg.mutable_vrfregmsgs(0)->set_admindistance(1);
        service_layer::SLVrfRegMsgRsp rsp;
        if (!stub->SLRoutev4VrfRegOp(&ctx, reg, &rsp).ok() || rsp.statussummary().status() != 0)
            bench::fail("VRF registration", static_cast<int>(rsp.statussummary().status()));
    }
    const char *mode = fib ? "RIB mode, replies wait for forwarding" : rib ? "RIB mode" : "in memory";
    // The deletes before a timed add leave heads the RIB collects on a
    // timer; collected first, they cost no timed add anything, whichever
    // side's window the timer would have fallen in.
    auto collect = [&] {
        if (rib && rib_scenario_collect(1) != 0)
            bench::fail("RIB collection", 0);
    };
    for (int paths : {1, 8}) {
        std::vector<double> ru, rs;
        for (int round = 1; round <= rounds; round++) {
            const uint32_t ub = fresh(), sb = fresh(), bb = fresh();
            collect();
            double u = unary(*stub, ub, routes, paths, 1);
            unary(*stub, ub, routes, paths, 3);
            collect();
            double st = stream(*stub, sb, routes, paths, 1);
            unary(*stub, sb, routes, paths, 3);
            printf("round %d SLRoutev4Op       %u routes x %d paths (%s): %.0f routes/s\n", round, routes, paths, mode,
                   u);
            printf("round %d SLRoutev4OpStream %u routes x %d paths (%s): %.0f routes/s\n", round, routes, paths, mode,
                   st);
            fflush(stdout);
            if (!rib)
                continue;
            collect();
            uint32_t sent = 0;
            double base = bench::libcoprin_routes(routes, paths, bb, &sent);
            if (base <= 0) {
                printf("round %d libcoprin batches to coprin4 %u routes x %d paths: failed\n", round, routes,
                       paths);
                continue;
            }
            ru.push_back(u / base);
            rs.push_back(st / base);
            printf("round %d libcoprin %u batches to coprin4 %u routes x %d paths: %.0f routes/s; "
                   "service/libcoprin: SLRoutev4Op %.2f, SLRoutev4OpStream %.2f\n",
                   round, sent, routes, paths, base, u / base, st / base);
            fflush(stdout);
        }
        if (rib)
            printf("%d paths over %d rounds, service/libcoprin median (min-max): SLRoutev4Op %s, "
                   "SLRoutev4OpStream %s\n",
                   paths, rounds, spread(ru).c_str(), spread(rs).c_str());
    }
    init_ctx.TryCancel();
    init_reader.join();
    init.reset();
    stub.reset();
    glob.reset();
    ch.reset();
    bench::fib_consumer_stop(consumer);
    bench::fib_netns_remove(ns);
    return d.stop();
}

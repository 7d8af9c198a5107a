// Routes per second, first send to last reply, of IPv4 /32 routes with 1 and
// 8 paths through SLRoutev4Op (one call per batch) and SLRoutev4OpStream (all
// batches on one stream), against an in-process server whose library keeps
// its routes in memory. Prints one line per figure.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "services.h"
#include "sl_route.h"

using namespace tessal::sl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kBatch = 1024;

service_layer::SLRoutev4Msg batch(uint32_t first, uint32_t n, int paths, int oper)
{
    service_layer::SLRoutev4Msg m;
    m.set_oper(static_cast<service_layer::SLObjectOp>(oper));
    m.set_vrfname("default");
    for (uint32_t i = 0; i < n; i++) {
        auto *r = m.add_routes();
        r->set_prefix(0x0a000000u + first + i);
        r->set_prefixlen(32);
        for (int p = 0; p < paths; p++) {
            auto *path = r->add_pathlist();
            path->mutable_nexthopaddress()->set_v4address(0xc0a80001u + static_cast<uint32_t>(p));
            path->set_pathid(static_cast<uint32_t>(p + 1));
        }
    }
    return m;
}

double unary(service_layer::SLRoutev4Oper::Stub &stub, uint32_t routes, int paths, int oper)
{
    auto t0 = Clock::now();
    for (uint32_t i = 0; i < routes; i += kBatch) {
        grpc::ClientContext ctx;
        service_layer::SLRoutev4MsgRsp rsp;
        auto m = batch(i, std::min(kBatch, routes - i), paths, oper);
        if (!stub.SLRoutev4Op(&ctx, m, &rsp).ok() || rsp.statussummary().status() != 0) {
            fprintf(stderr, "batch at %u failed: %d\n", i, rsp.statussummary().status());
            exit(1);
        }
    }
    return routes / std::chrono::duration<double>(Clock::now() - t0).count();
}

double stream(service_layer::SLRoutev4Oper::Stub &stub, uint32_t routes, int paths, int oper)
{
    grpc::ClientContext ctx;
    auto s = stub.SLRoutev4OpStream(&ctx);
    auto t0 = Clock::now();
    std::thread reader([&] {
        service_layer::SLRoutev4MsgRsp rsp;
        while (s->Read(&rsp))
            if (rsp.statussummary().status() != 0) {
                fprintf(stderr, "stream batch failed: %d\n", rsp.statussummary().status());
                exit(1);
            }
    });
    for (uint32_t i = 0; i < routes; i += kBatch)
        s->Write(batch(i, std::min(kBatch, routes - i), paths, oper));
    s->WritesDone();
    reader.join();
    s->Finish();
    return routes / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t routes = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 1000000;
    char tmpl[] = "/tmp/sl-bench-XXXXXX";
    setenv("TESSA_ROOT", mkdtemp(tmpl), 1);
    if (tessal::SlLibInit() != 0)
        return 1;
    while (!slLibReady())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    slInitStream().streamConnected = true;
    SLRoutev4OperServer svc;
    int port = 0;
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.SetMaxReceiveMessageSize(64 << 20);
    b.RegisterService(&svc);
    auto server = b.BuildAndStart();
    grpc::ChannelArguments args;
    args.SetMaxSendMessageSize(64 << 20);
    auto stub = service_layer::SLRoutev4Oper::NewStub(grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args));
    {
        grpc::ClientContext ctx;
        service_layer::SLVrfRegMsg reg;
        reg.set_oper(service_layer::SL_REGOP_REGISTER);
        reg.add_vrfregmsgs()->set_vrfname("default");
        reg.mutable_vrfregmsgs(0)->set_admindistance(1);
        service_layer::SLVrfRegMsgRsp rsp;
        stub->SLRoutev4VrfRegOp(&ctx, reg, &rsp);
    }
    for (int paths : {1, 8}) {
        printf("SLRoutev4Op       %u routes x %d paths: %.0f routes/s\n", routes, paths, unary(*stub, routes, paths, 1));
        unary(*stub, routes, paths, 3);
        printf("SLRoutev4OpStream %u routes x %d paths: %.0f routes/s\n", routes, paths, stream(*stub, routes, paths, 1));
        unary(*stub, routes, paths, 3);
    }
    printf("coprin4 32883 batches from libcoprin: not measured (route batches are not served by the RIB in this "
           "build)\n");
    server->Shutdown();
    return 0;
}

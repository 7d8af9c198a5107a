// gNMI Set, Get and Subscribe requests of any shape through the real
// service in process, against the front-end and telemetry stand-ins. The
// first byte picks the RPC, the rest is the request. The front end's
// configuration is kept across inputs (a Set changes what the next Get
// reads) and emptied every 256 inputs so that it stays small.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "chan/yfed_mgmt.h"
#include "gnmi/gnmi_server.h"
#include "gnmi/gnmi_subscribe.h"
#include "mdt_api.h"
#include "test/fuzz_server.h"

namespace {

using namespace tessal;

struct Fixture {
    tessalSev::TessalService bridge;
    // Fronted by the guard, as the daemon registers it: Subscribe is served
    // beside it, on its own queue.
    gnmi_srv::GNMIServer *gnmi = nullptr;
    fuzz::Server server{[this] {
        gnmi_srv::gnmiSubscribeInit();
        auto inner = std::make_unique<gnmi_srv::GNMIServer>(bridge, daemonContext());
        gnmi = inner.get();
        std::vector<std::unique_ptr<grpc::Service>> s;
        s.push_back(guard_service("gnmi.gNMI", std::move(inner)));
        return s;
    }(), {gnmi}};
    std::unique_ptr<gnmi::gNMI::Stub> stub = gnmi::gNMI::NewStub(server.channel());
    unsigned inputs = 0;
};

Fixture &fixture()
{
    static Fixture *f = [] {
        // The front end is in process and up, and the stream limits are the
        // ones the daemon starts with: otherwise a Subscribe waits for the
        // front end, or is refused for the limit, before its request is read.
        tessal::yfedMgmt().SetRdy(true);
        tessal::daemonContext().cfg.SetConfigMaxStreams(32);
        tessal::daemonContext().cfg.SetConfigMaxStreamsPerUser(32);
        return new Fixture;
    }();
    return *f;
}

void set(Fixture &f, const gnmi::SetRequest &req)
{
    grpc::ClientContext ctx;
    fuzz::Server::prepare(&ctx);
    gnmi::SetResponse rsp;
    (void)f.stub->Set(&ctx, req, &rsp);
}

void get_one(Fixture &f, const gnmi::GetRequest &req)
{
    grpc::ClientContext ctx;
    fuzz::Server::prepare(&ctx);
    gnmi::GetResponse rsp;
    (void)f.stub->Get(&ctx, req, &rsp);
}

// Reads until the sync marker, the end of the call, or a few responses: a
// STREAM subscription goes on after the client's half-close, for as long
// as the call.
void subscribe(Fixture &f, const gnmi::SubscribeRequest &req)
{
    grpc::ClientContext ctx;
    fuzz::Server::prepare(&ctx, 5);
    auto call = f.stub->Subscribe(&ctx);
    // A call whose reads ended is over: only one that goes on is cancelled
    // (a cancel took a fifteenth of a short call's time).
    bool over = false;
    if (call->Write(req) && call->WritesDone()) {
        gnmi::SubscribeResponse rsp;
        int i = 0;
        for (; i < 8 && call->Read(&rsp); i++)
            if (rsp.has_sync_response())
                break;
        over = i < 8 && !rsp.has_sync_response();
    }
    if (!over)
        ctx.TryCancel();
    (void)call->Finish();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tessal::fuzz::noLeakCheckPerInput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Fixture &f = fixture();
    if (++f.inputs % 256 == 0) {
        gnmi::SetRequest clear;
        clear.add_delete_();
        set(f, clear);
    }
    const char *body = reinterpret_cast<const char *>(data + 1);
    int len = static_cast<int>(size - 1);
    switch (data[0] % 3) {
    case 0: {
        gnmi::SetRequest req;
        if (req.ParseFromArray(body, len))
            set(f, req);
        break;
    }
    case 1: {
        gnmi::GetRequest req;
        if (req.ParseFromArray(body, len))
            get_one(f, req);
        break;
    }
    default: {
        gnmi::SubscribeRequest req;
        if (req.ParseFromArray(body, len))
            subscribe(f, req);
        break;
    }
    }
    // The telemetry stand-in's threads of the input's subscription, told to
    // stop as the call ended, have ended: none reads the front end's state
    // into the next input, or at exit after its statics are gone.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mdt_stub_session_threads() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (mdt_stub_session_threads() > 0)
        abort();  // a session thread that outlives its subscription
    return 0;
}

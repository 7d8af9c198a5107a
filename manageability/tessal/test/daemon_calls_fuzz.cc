// The daemon across calls: one in-process server with its gNMI, gNOI
// System and reflection services as a start registers them (early caller
// check included), kept for the whole run, and a sequence of calls in each
// input. Input: records of a method byte, a two-byte big-endian length and
// the request; bit 7 of the method byte makes the call without
// credentials. Every input starts from an empty configuration (the one
// reset, made when the input before set anything). No data store runs
// behind the front end here, so a Set that reaches its commit is refused
// there ("store down"): what an input exercises is every step before it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cfg_mgmt.h"
#include "daemon.h"
#include "fuzz_call.h"
#include "gnmi/gnmi.grpc.pb.h"
#include "gnmi/gnmi_server.h"
#include "gnoi/tessal_gnoi.h"
#include "mdt_api.h"
#include "yfed_mgmt.h"

namespace {

const char *const kMethods[] = {
    "/gnmi.gNMI/Capabilities",
    "/gnmi.gNMI/Get",
    "/gnmi.gNMI/Set",
    "/gnmi.gNMI/Subscribe",
    "/gnoi.system.System/Time",
    "/gnoi.system.System/RebootStatus",
    "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
};
constexpr size_t kSet = 2;
constexpr size_t kSubscribe = 3;

struct Fixture {
    tessal::fuzz::Server server;
    std::unique_ptr<gnmi::gNMI::Stub> stub;
    std::string clear;  // a Set that deletes the whole configuration
};

Fixture &fixture()
{
    static Fixture *f = [] {
        tessal::fuzz::make_root();
        tessal::gnmi_srv::gnmiInit();
        tessal::gnoi::gnoiSystemInit();
        // The front end is in process and up: a Subscribe otherwise waits
        // for it in steps of a second and never reaches its request.
        tessal::yfedMgmt().SetRdy(true);
        // The stream limits the daemon starts with: unset, every Subscribe
        // was refused before its request was read.
        tessal::daemonContext().cfg.SetConfigMaxStreams(32);
        tessal::daemonContext().cfg.SetConfigMaxStreamsPerUser(32);
        auto *f = new Fixture{tessal::fuzz::Server({"gnmi.gNMI", "gnoi.system.System",
                                                     "grpc.reflection.v1alpha.ServerReflection"}),
                              nullptr, ""};
        f->stub = gnmi::gNMI::NewStub(f->server.channel());
        gnmi::SetRequest clear;
        clear.add_delete_();
        f->clear = clear.SerializeAsString();
        return f;
    }();
    return *f;
}

// A subscription is read until its sync marker, its end, a few answers or
// 25 ms: a stream goes on after the client's half-close for as long as the
// call. The telemetry stand-in marks the sync of every list mode it serves,
// so the limit only ends a stream that stops short of it.
void subscribe(Fixture &f, const std::string &msg, bool creds)
{
    gnmi::SubscribeRequest req;
    if (!req.ParseFromString(msg))
        return;
    grpc::ClientContext ctx;
    if (creds) {
        ctx.AddMetadata("username", "fuzz");
        ctx.AddMetadata("password", "fuzz-pw");
    }
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(25));
    auto call = f.stub->Subscribe(&ctx);
    if (call->Write(req) && call->WritesDone()) {
        gnmi::SubscribeResponse rsp;
        for (int i = 0; i < 8 && call->Read(&rsp); i++)
            if (rsp.has_sync_response())
                break;
    }
    ctx.TryCancel();
    (void)call->Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    if (size > 65536)
        return 0;
    // Only a Set that succeeds changes the configuration (a refused one
    // changes nothing): after an input without one it is still empty.
    static bool dirty = false;
    if (dirty)
        f.server.call("/gnmi.gNMI/Set", {f.clear}, true);
    dirty = false;
    for (size_t off = 0, calls = 0; off + 3 <= size && calls < 16; calls++) {
        uint8_t sel = data[off];
        size_t len = std::min<size_t>(size_t(data[off + 1]) << 8 | data[off + 2], size - off - 3);
        std::string msg(reinterpret_cast<const char *>(data + off + 3), len);
        off += 3 + len;
        size_t m = (sel & 0x7f) % (sizeof kMethods / sizeof kMethods[0]);
        bool creds = !(sel & 0x80);
        if (m == kSubscribe)
            subscribe(f, msg, creds);
        else if (f.server.call(kMethods[m], {msg}, creds) && m == kSet)
            dirty = true;
    }
    // The telemetry stand-in's threads of the input's subscriptions, told
    // to stop as each call ended, have ended: none reads the front end's
    // state into the next input, or at exit after its statics are gone.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mdt_stub_session_threads() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (mdt_stub_session_threads() > 0)
        abort();  // a session thread that outlives its subscription
    return 0;
}

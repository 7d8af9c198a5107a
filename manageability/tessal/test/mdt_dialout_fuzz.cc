// Telemetry dial-out against a collector the fuzzer plays: the daemon
// dials it (through the VRF's dialer and the dial relay), opens the
// dial-out stream and forwards the library's data, while the collector
// reads, answers and ends the call as the input says. Input: a flags byte
// (bit 0 gzip, bit 1 deflate, bit 2 a target text with the VRF and a
// suffix), then records of an op byte, a two-byte big-endian length and a
// payload:
//   op % 4 == 0: the library sends the payload on the channel;
//   op % 4 == 1: the collector reads one message;
//   op % 4 == 2: the collector writes the payload (MdtDialoutArgs bytes);
//   op % 4 == 3: the collector ends the call, status code payload[0] % 17.
// The library's records go in order on the fuzzer's thread, the
// collector's on its handler's. An input ends with the library's close,
// and the next starts once the channel is gone from the dial-out table.
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include "fuzz_call.h"
#include "gnmi/mdt_dialer.h"
#include "gnmi/mdt_dialout.h"
#include "mdt_dialout.grpc.pb.h"

namespace {

using tessal::mdt::dialoutTable;

struct Op {
    uint8_t code;
    std::string payload;
};

struct Script {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Op> ops;  // the collector's
    int calls = 0;        // collector handlers running
};
Script g_script;

struct Collector final : mdt_dialout::gRPCMdtDialout::Service {
    grpc::Status MdtDialout(grpc::ServerContext *,
                            grpc::ServerReaderWriter<mdt_dialout::MdtDialoutArgs, mdt_dialout::MdtDialoutArgs> *s)
        override
    {
        std::vector<Op> ops;
        {
            std::lock_guard<std::mutex> g(g_script.mu);
            ops = g_script.ops;
            g_script.calls++;
        }
        grpc::Status st = grpc::Status::OK;
        mdt_dialout::MdtDialoutArgs a;
        bool ended = false;
        for (const Op &op : ops) {
            if (op.code % 4 == 1) {
                if (!s->Read(&a))
                    break;
            } else if (op.code % 4 == 2) {
                mdt_dialout::MdtDialoutArgs out;
                if (out.ParseFromString(op.payload) && !s->Write(out))
                    break;
            } else if (op.code % 4 == 3) {
                int code = op.payload.empty() ? 0 : static_cast<uint8_t>(op.payload[0]) % 17;
                st = grpc::Status(static_cast<grpc::StatusCode>(code), op.payload.size() > 1 ? op.payload.substr(1) : "");
                ended = true;
                break;
            }
        }
        // Otherwise it reads until the daemon's side ends.
        while (!ended && s->Read(&a)) {
        }
        std::lock_guard<std::mutex> g(g_script.mu);
        g_script.calls--;
        g_script.cv.notify_all();
        return st;
    }
};

struct World {
    Collector col;
    std::unique_ptr<grpc::Server> server;
    int port = 0;
};

World *world()
{
    static World *w = [] {
        signal(SIGPIPE, SIG_IGN);
        tessal::fuzz::make_root();
        // The default VRF's namespace is the process's own.
        std::string netns = std::string(getenv("TESSA_ROOT")) + "/var/run/netns";
        std::filesystem::create_directories(netns);
        if (symlink("/proc/self/ns/net", (netns + "/global-vrf").c_str()) != 0)
            abort();
        auto *w = new World;
        grpc::ServerBuilder b;
        b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &w->port);
        b.RegisterService(&w->col);
        w->server = b.BuildAndStart();
        if (!w->server)
            abort();
        tessal::mdt::mdtDialoutInit();
        atexit([] {
            World *w = world();
            w->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
            w->server->Wait();
        });
        return w;
    }();
    return w;
}

// The channel the daemon made for req: channel numbers count up, and
// only this fuzzer's dials make them.
int64_t channel_of(int64_t req)
{
    static int64_t last = 0;
    for (int64_t c = last + 1; c <= last + 8; c++) {
        auto e = dialoutTable().findMdtChan(c);
        if (e && e->connHandle == static_cast<uint64_t>(req))
            return last = c;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World *w = world();
    if (size < 1 || size > 16384)
        return 0;
    static int64_t req = 1000;
    req++;
    uint8_t flags = data[0];
    std::vector<Op> lib;
    {
        std::lock_guard<std::mutex> g(g_script.mu);
        g_script.ops.clear();
        for (size_t off = 1; off + 3 <= size && g_script.ops.size() + lib.size() < 64;) {
            Op op;
            op.code = data[off];
            size_t len = std::min<size_t>(size_t(data[off + 1]) << 8 | data[off + 2], size - off - 3);
            op.payload.assign(reinterpret_cast<const char *>(data + off + 3), len);
            off += 3 + len;
            (op.code % 4 == 0 ? lib : g_script.ops).push_back(op);
        }
    }
    std::string addr = "127.0.0.1:" + std::to_string(w->port);
    std::string target = (flags & 4) ? "default#" + addr + "$7,x" : addr;
    const char *compression = (flags & 1) ? "gzip" : (flags & 2) ? "deflate" : "";
    if (tessal::mdt::mdtConnEstablish(req, req, false, target, "", "", 1, &tessal::mdt::dialerTable(flags & 8 ? 1 : 0),
                                      compression) == 0) {
        int64_t chan = channel_of(req);
        if (chan < 0)
            abort();  // established, but no channel for the request
        for (const Op &op : lib)
            if (tessal_grpc_dialout_send(static_cast<uint64_t>(chan), op.payload.data(),
                                         static_cast<uint32_t>(op.payload.size()), 0) != 0)
                break;
        tessal_grpc_dialout_close(static_cast<uint64_t>(chan));
        // The agent ends and drops the channel (after the 100 ms it waits
        // on a second close: most of an input's time); looked at each
        // millisecond, so the wait does not take a core from the agent.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (dialoutTable().findMdtChan(chan) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (dialoutTable().findMdtChan(chan))
            abort();  // a dial-out agent that outlives its channel's close
    }
    std::unique_lock<std::mutex> g(g_script.mu);
    if (!g_script.cv.wait_for(g, std::chrono::seconds(20), [] { return g_script.calls == 0; }))
        abort();  // a collector call the daemon's side never ended
    return 0;
}

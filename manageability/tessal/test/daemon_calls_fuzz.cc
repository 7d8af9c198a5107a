// The daemon across calls: one in-process server with its gNMI, gNOI
// System and reflection services as a start registers them (early caller
// check included), kept for the whole run, and a sequence of calls in each
// input. Input: records of a method byte, a two-byte big-endian length and
// the request; bit 7 of the method byte makes the call without
// credentials. The data store's broker runs in the process, on the
// fuzzer's own root, so a Set commits and a Get after it reads what it
// stored. Every input starts from the store as the set-up left it (the one
// reset, made when the input before set anything).
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "chan/yfed_mgmt.h"
#include "dravo.h"
#include "dravod_broker.h"
#include "fuzz_call.h"
#include "gnmi/gnmi.grpc.pb.h"
#include "gnmi/gnmi_server.h"
#include "gnmi/gnmi_subscribe.h"
#include "gnoi/tessal_gnoi.h"
#include "mdt_api.h"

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

// The broker on a thread of its own for the whole run, and a binding of
// the whole tree to put it back as it was after the set-up.
class Store {
public:
    Store()
    {
        th_ = std::thread([this] { broker_.run(); });
        // A binding connects on first use: the broker answers once it is up.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (!conn_ && _dravo_bind(&conn_, "/", DRAVO_BIND_OPTION_OPER) != 0)
                conn_ = nullptr;
            if (conn_ && snapshot(&start_))
                break;
            if (std::chrono::steady_clock::now() > until)
                abort();  // no store: every Set would be refused before its commit
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Every item as the set-up left it, and nothing else; false when the
    // store was already so. With TESSA_FUZZ_CHECK_RESET set, the store is
    // read back after each reset, and one that did not put it back stops
    // the run.
    bool reset()
    {
        std::map<std::string, Item> now;
        if (!snapshot(&now))
            abort();
        if (now == start_)
            return false;
        std::vector<dravo_batch_op_t> ops;
        for (const auto &[path, item] : now)
            if (!start_.count(path))
                ops.push_back({path.c_str(), 0, nullptr, 0});
        for (const auto &[path, item] : start_) {
            auto it = now.find(path);
            if (it == now.end() || it->second.type != item.type || it->second.data != item.data)
                ops.push_back({path.c_str(), item.type, item.data.data(), static_cast<uint32_t>(item.data.size())});
        }
        if (!ops.empty() && dravo_batch_apply(conn_, ops.data(), static_cast<uint32_t>(ops.size()), 0) != 0)
            abort();  // the next input would start from this one's configuration
        if (tessal::fuzz::RootState::check() && (!snapshot(&now) || now != start_))
            abort();
        return true;
    }

    // Ends the broker (its stop signal, told to its own thread) before the
    // statics it uses go.
    void stop()
    {
        pthread_kill(th_.native_handle(), SIGTERM);
        th_.join();
    }

private:
    struct Item {
        int32_t type;
        std::string data;
        bool operator==(const Item &o) const { return type == o.type && data == o.data; }
    };

    bool snapshot(std::map<std::string, Item> *out)
    {
        out->clear();
        uint32_t count = 0;
        dravo_datalist_t list = nullptr;
        zumet st = dravo_find_data(conn_, "", nullptr, &count, &list, 0, 0);
        if (st == DRAVO_ERR_NOT_FOUND)
            return true;
        if (st != 0)
            return false;
        const char *name;
        int32_t type;
        const void *data;
        uint32_t len, word;
        while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0)
            (*out)[name] = Item{type, data ? std::string(static_cast<const char *>(data), len) : std::string()};
        dravo_datalist_free(list);
        return true;
    }

    dravod::Broker broker_;
    std::thread th_;
    dravo_conn_t conn_ = nullptr;
    std::map<std::string, Item> start_;
};

struct Fixture {
    tessal::fuzz::Server server;
    std::unique_ptr<gnmi::gNMI::Stub> stub;
    Store *store;
};

Fixture &fixture()
{
    static Fixture *f = [] {
        tessal::fuzz::make_root();
        // Never destroyed: the daemon's threads may still call its client
        // at exit. The broker stops at exit after the server, whose exit
        // handler, registered later, runs first.
        static Store *store = new Store;
        atexit([] { store->stop(); });
        tessal::gnmi_srv::gnmiSubscribeInit();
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
                              nullptr, store};
        f->stub = gnmi::gNMI::NewStub(f->server.channel());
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
    // Only a Set changes the store: after an input without one it is as
    // the set-up left it. Any Set counts, not only those answered success:
    // one whose answer was lost may still have committed.
    // With the resets checked, the store is looked at after every input,
    // and one without a Set that changed it stops the run.
    static bool dirty = false;
    if ((dirty || tessal::fuzz::RootState::check()) && f.store->reset() && !dirty)
        abort();  // a call other than Set that changed the store
    dirty = false;
    for (size_t off = 0, calls = 0; off + 3 <= size && calls < 16; calls++) {
        uint8_t sel = data[off];
        size_t len = std::min<size_t>(size_t(data[off + 1]) << 8 | data[off + 2], size - off - 3);
        std::string msg(reinterpret_cast<const char *>(data + off + 3), len);
        off += 3 + len;
        size_t m = (sel & 0x7f) % (sizeof kMethods / sizeof kMethods[0]);
        bool creds = !(sel & 0x80);
        if (m == kSubscribe) {
            subscribe(f, msg, creds);
        } else {
            f.server.call(kMethods[m], {msg}, creds);
            dirty = dirty || m == kSet;
        }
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

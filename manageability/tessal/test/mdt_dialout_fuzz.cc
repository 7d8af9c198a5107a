// Telemetry dial-out against a collector the fuzzer plays: the daemon
// dials it (through the VRF's dialer and the dial relay), opens the
// dial-out stream and forwards the library's data, while the collector
// reads, answers and ends the call as the input says. Input: a flags byte
// (bit 0 gzip, bit 1 deflate, bit 2 a target text with the VRF and a
// suffix, bit 3 the second dialer, bit 4 the library closes the channel at
// the end, else the collector goes away), then records of an op byte, a
// two-byte big-endian length and a payload:
//   op % 4 == 0: the library sends the payload on the channel;
//   op % 4 == 1: the collector reads one message;
//   op % 4 == 2: the collector writes the payload (MdtDialoutArgs bytes);
//   op % 4 == 3: the collector ends the call, status code payload[0] % 17.
// The library's records go in order on the fuzzer's thread, the
// collector's on its handler's. An input ends with the library's close or
// with the collector's connection cut, and the next starts once the
// channel is gone from the dial-out table. The agent's pause after the
// close's second marker (100 ms, most of such an input's time) is off.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include "fuzz_call.h"
#include "gnmi/mdt_chan_table.h"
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

// The way to the collector: the daemon dials this listener, and each
// connection it takes is joined to the collector's port. Cutting the
// joined connections is the collector going away, which ends the agent
// with no wait of its own. One thread, kept for the run.
class Link {
public:
    void start(int to)
    {
        to_ = to;
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        if (lfd_ < 0 || bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lfd_, 16) != 0 ||
            getsockname(lfd_, reinterpret_cast<sockaddr *>(&a), &l) != 0)
            abort();
        port = ntohs(a.sin_port);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        th_ = std::thread([this] { loop(); });
    }
    // Cuts every joined connection; returns once they are closed.
    void cut()
    {
        std::unique_lock<std::mutex> g(mu_);
        uint64_t asked = ++cutsAsked_;
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        cv_.wait(g, [&] { return cutsDone_ >= asked; });
    }
    void stop()
    {
        stop_ = true;
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        th_.join();
    }
    int port = 0;

private:
    static bool pump(int from, int to)
    {
        char buf[16384];
        ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            return true;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            off += w;
        }
        return n > 0;
    }
    void closeAll()
    {
        for (auto [a, b] : pairs_) {
            close(a);
            close(b);
        }
        pairs_.clear();
    }
    void loop()
    {
        while (!stop_) {
            std::vector<pollfd> p = {{lfd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            for (auto [a, b] : pairs_) {
                p.push_back({a, POLLIN, 0});
                p.push_back({b, POLLIN, 0});
            }
            if (poll(p.data(), p.size(), -1) <= 0)
                continue;
            if (p[1].revents & POLLIN) {
                uint64_t n;
                (void)!read(wake_, &n, sizeof n);
                closeAll();
                std::lock_guard<std::mutex> g(mu_);
                cutsDone_ = cutsAsked_;
                cv_.notify_all();
                continue;
            }
            std::vector<std::pair<int, int>> kept;
            for (size_t i = 0; i < pairs_.size(); i++) {
                auto [a, b] = pairs_[i];
                bool ok = (!(p[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) || pump(a, b)) &&
                          (!(p[3 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) || pump(b, a));
                if (ok) {
                    kept.emplace_back(a, b);
                } else {
                    close(a);
                    close(b);
                }
            }
            pairs_ = std::move(kept);
            if (p[0].revents & POLLIN) {
                int a = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
                int b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in c{};
                c.sin_family = AF_INET;
                c.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                c.sin_port = htons(static_cast<uint16_t>(to_));
                if (a >= 0 && b >= 0 && connect(b, reinterpret_cast<sockaddr *>(&c), sizeof c) == 0) {
                    // Frames go on as they come, as on the daemon's own
                    // socket: with Nagle's wait a small frame sat behind
                    // the peer's delayed acknowledgement, about half of an
                    // input that ends with the library's close.
                    int one = 1;
                    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    pairs_.emplace_back(a, b);
                } else {
                    if (a >= 0)
                        close(a);
                    if (b >= 0)
                        close(b);
                }
            }
        }
        closeAll();
        close(lfd_);
        close(wake_);
    }
    int to_ = 0, lfd_ = -1, wake_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<std::pair<int, int>> pairs_;  // the link thread's
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t cutsAsked_ = 0, cutsDone_ = 0;
    std::thread th_;
};

struct World {
    Collector col;
    std::unique_ptr<grpc::Server> server;
    int port = 0;
    Link link;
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
        w->link.start(w->port);
        tessal::mdt::mdtDialoutInit();
        tessal::mdt::mdtCloseGraceUs = 0;
        atexit([] {
            World *w = world();
            w->link.stop();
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
    std::string addr = "127.0.0.1:" + std::to_string(w->link.port);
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
        if (flags & 0x10)
            tessal_grpc_dialout_close(static_cast<uint64_t>(chan));
        else
            w->link.cut();
        // The agent ends and drops the channel; looked at every 200 us, so
        // the wait does not take a core from the agent.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (dialoutTable().findMdtChan(chan) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (dialoutTable().findMdtChan(chan))
            abort();  // a dial-out agent that outlives its channel's close
    }
    std::unique_lock<std::mutex> g(g_script.mu);
    if (!g_script.cv.wait_for(g, std::chrono::seconds(20), [] { return g_script.calls == 0; }))
        abort();  // a collector call the daemon's side never ended
    return 0;
}

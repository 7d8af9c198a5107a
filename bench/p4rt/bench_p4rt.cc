// Packet-ins per second from the device library to a primary controller,
// beside a bare gRPC C++ stream writing packet-ins of the same payload, one
// by one and in batches as the daemon sends a run of queued packet-ins, and
// in batches of the daemon's own messages with a read pending: the servers
// run in this process on loopback, one client reads each stream. The
// batching streams take their packets as the daemon does, from the same
// stand-in device through a queue of the same size, each copied into a
// message of its own, so the device's waits for room and the moving of
// every packet's bytes between threads weigh on both.
// Every P4Runtime call authenticates, so both clients log in as one local
// user (the bare server ignores the metadata). The streams take turns for
// a few rounds, after one that warms the process up and is not counted;
// each ratio is taken within a round, and the medians printed.
// Usage: bench_p4rt [packets] [payload bytes] [rounds]   (default 400000 256 3)
#include <crypt.h>
#include <time.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "kit/chan.h"
#include "p4rt_cgo.h"
#include "p4rt_device.h"
#include "src/tessal_aaa.h"
#include "front/user_auth.h"
#include "p4rt_fixture.h"
#include "p4rt_server.h"
#include "p4rt_server_env.h"
#include "front/services.h"
#include "kit/utils/utils.h"
#include "bench_usage.h"
#include "bench_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// The punting side's wait for room in the device's packet-in queue. A
// yield here spun on the cores the device task and the stream writer
// need: half the punting thread's time, and the daemon's rate with it.
// 100 us drains most of the queue (kPktQCap packets) at these rates, so a
// wake later than that lets it run dry, for the daemon and the batching
// streams alike; with the default timer slack (50 us) the wait was about
// 180 us, longer than the queue takes to drain, and the rate followed the
// sleep. The punting thread takes a slack of 1 ns first.
void pause_punt_setup() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void pause_punt()
{
    struct timespec ts {
        0, 100 * 1000
    };
    nanosleep(&ts, nullptr);
}

// The stand-in device's punt path, the same for every stream it feeds:
// n packets, each put with put, waiting for room while the queue is full.
// Another refusal ends it: the reader then finds the stream short.
template <class Put>
void punt_all(int n, Put put)
{
    pause_punt_setup();
    for (int i = 0; i < n;) {
        zumet rc = put();
        if (rc == 0)
            i++;
        else if (rc == P4RT_RC_PUNT_Q_FULL)
            pause_punt();
        else
            return;
    }
}

// The daemon's packet-in queue as a bare stream meets it: as many places,
// a place taken before the put and given back as the writer takes the
// packet, and a run taken under one lock.
class PuntQueue {
public:
    static constexpr int32_t kCap = p4rt::P4RTServerDevice::kPktQCap;
    zumet put(const p4rt::MsgPtr &m)
    {
        if (stop_.load(std::memory_order_acquire))
            return P4RT_RC_PUNT_REFUSED;
        int32_t q = count_.load();
        do {
            if (q >= kCap)
                return P4RT_RC_PUNT_Q_FULL;
        } while (!count_.compare_exchange_weak(q, q + 1));
        p4rt::MsgPtr v = m;
        if (ch_.try_send(v) != tessal::ChanStatus::Ok) {
            count_--;
            return P4RT_RC_PUNT_Q_FULL;
        }
        return 0;
    }
    // Waits for a packet, then takes those behind it, up to max in all.
    bool take(std::vector<p4rt::MsgPtr> *run, size_t max)
    {
        p4rt::MsgPtr first;
        if (ch_.recv(&first) != tessal::ChanStatus::Ok)
            return false;
        run->push_back(std::move(first));
        ch_.try_recv_many(max - 1, [run](p4rt::MsgPtr &&m) { run->push_back(std::move(m)); });
        count_ -= static_cast<int32_t>(run->size());
        return true;
    }
    bool more() const { return ch_.maybe_ready(); }
    // The writer is done: the punting side stops rather than wait for room.
    void stop()
    {
        stop_.store(true, std::memory_order_release);
        ch_.close();
    }

private:
    tessal::Chan<p4rt::MsgPtr> ch_{static_cast<size_t>(kCap)};
    std::atomic<int32_t> count_{0};
    std::atomic<bool> stop_{false};
};

// The baseline: a stream that writes n packet-ins as fast as it can; with
// batch above 1, the packets come from the stand-in device through a
// PuntQueue, taken in runs of up to batch, and all but the last of a run
// (and that too when more wait behind it) may wait in the transport, as the
// daemon lets a run of queued packet-ins wait. likeDaemon writes the
// daemon's messages (with the two metadata entries) while a read is pending
// on the call, as the daemon's handler always has one: this shows the
// transport's own cost of a stream that is read while written.
class BareStream final : public p4::v1::P4Runtime::Service {
public:
    BareStream(int n, size_t len, int batch = 1, bool likeDaemon = false)
        : n_(n), len_(len), batch_(batch), like_(likeDaemon)
    {
    }
    grpc::Status StreamChannel(
        grpc::ServerContext *,
        grpc::ServerReaderWriter<p4::v1::StreamMessageResponse, p4::v1::StreamMessageRequest> *rw) override
    {
        p4::v1::StreamMessageRequest req;
        if (!rw->Read(&req))
            return grpc::Status::OK;
        p4::v1::StreamMessageResponse m;
        m.mutable_packet()->set_payload(std::string(len_, 'x'));
        std::thread reader;
        if (like_) {
            for (auto [id, v] : {std::pair<uint32_t, const char *>{1, "17"}, {2, "4"}}) {
                auto *md = m.mutable_packet()->add_metadata();
                md->set_metadata_id(id);
                md->set_value(v);
            }
            reader = std::thread([rw] {
                p4::v1::StreamMessageRequest q;
                while (rw->Read(&q)) {
                }
            });
        }
        if (batch_ > 1) {
            writeRuns(rw, std::make_shared<const p4::v1::StreamMessageResponse>(m));
        } else {
            for (int i = 0; i < n_ && rw->Write(m); i++) {
            }
        }
        // The client ends the call once it has read all: the read ends then.
        if (reader.joinable())
            reader.join();
        return grpc::Status::OK;
    }

private:
    void writeRuns(grpc::ServerReaderWriter<p4::v1::StreamMessageResponse, p4::v1::StreamMessageRequest> *rw,
                   const p4rt::MsgPtr &m)
    {
        PuntQueue q;
        // Each packet the device punts is its own bytes: the punting side
        // copies it into a message of its own, from the daemon's spares as
        // the daemon does, and keeps it for the next try when the queue is
        // full; the writer gives the messages of a run back once written.
        std::thread punter([&] {
            p4rt::PktMsg next;
            punt_all(n_, [&] {
                if (!next) {
                    next = p4rt::TakeSparePktMsg();
                    next->CopyFrom(*m);
                }
                zumet rc = q.put(next);
                if (rc == 0)
                    next.reset();
                return rc;
            });
        });
        std::vector<p4rt::MsgPtr> run;
        run.reserve(static_cast<size_t>(batch_));
        bool ok = true;
        for (int done = 0; ok && done < n_;) {
            p4rt::KeepSparePktMsgs(&run);
            if (!q.take(&run, static_cast<size_t>(batch_)))
                break;
            for (size_t j = 0; j < run.size(); j++) {
                grpc::WriteOptions o;
                // The first write carries the headers and must not wait.
                if (done > 0 && (j + 1 < run.size() || q.more()))
                    o.set_buffer_hint();
                if (!rw->Write(*run[j], o)) {
                    ok = false;
                    break;
                }
                done++;
            }
        }
        q.stop();
        punter.join();
    }

    int n_;
    size_t len_;
    int batch_;
    bool like_;
};

std::unique_ptr<grpc::Server> serve(grpc::Service *svc, int *port)
{
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), port);
    b.RegisterService(svc);
    return b.BuildAndStart();
}

// Reads packet-ins until n have come, arbitrating with election id eid
// first; afterArbitration runs on its own thread once the reply came. The
// time runs from the first packet to the last, for every stream alike: the
// daemon's pipeline set-up before its first punt is not timed.
double readPackets(int port, int n, uint64_t eid, const std::function<void()> &afterArbitration)
{
    auto ch = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    auto stub = p4::v1::P4Runtime::NewStub(ch);
    grpc::ClientContext ctx;
    ctx.AddMetadata("username", "bench");
    ctx.AddMetadata("password", "bench-pw");
    auto stream = stub->StreamChannel(&ctx);
    p4::v1::StreamMessageRequest req;
    req.mutable_arbitration()->set_device_id(1);
    req.mutable_arbitration()->mutable_election_id()->set_low(eid);
    stream->Write(req);
    p4::v1::StreamMessageResponse r;
    Clock::time_point start{};
    int got = 0;
    bool arbitrated = false;
    std::thread feeder;
    while (got < n && stream->Read(&r)) {
        if (r.has_arbitration() && !arbitrated) {
            arbitrated = true;
            feeder = std::thread(afterArbitration);
        } else if (r.has_packet()) {
            if (got == 0)
                start = Clock::now();
            got++;
        }
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    ctx.TryCancel();
    if (feeder.joinable())
        feeder.join();
    return got == n && secs > 0 ? (n - 1) / secs : 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: bench_p4rt [packets [payload bytes [rounds]]]   (default 400000 256 3)\nPacket-ins per second from the device library to a primary controller through tessald, beside a\nbare gRPC stream writing packet-ins of the same payload, one by one and in batches (fed by the same\nstand-in device through a queue of the same size), in turns round by round after one round not\ncounted; each round and the medians of the rounds.\n"))
        return 0;
    // The daemon's services run in this process: with the daemon's lock
    // checks, not the library's debug ones (the bare streams share them).
    tessal::lockOrderChecksForBuild();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Long enough for a steady figure: 20000 packets were under a tenth of
    // a second of each stream, and their ratio moved by a third run to run.
    int n = argc > 1 ? atoi(argv[1]) : 400000;
    size_t len = argc > 2 ? static_cast<size_t>(atoi(argv[2])) : 256;
    int rounds = argc > 3 ? atoi(argv[3]) : 3;
    if (n < 2 || len < 1 || len > 65535 || rounds < 1) {
        fprintf(stderr, "bench_p4rt: packets at least 2, payload 1-65535 bytes, rounds at least 1\n");
        return 2;
    }
    std::string tmpl_path = bench::run_dir() + "/bench_p4rt_XXXXXX";
    char *tmpl = tmpl_path.data();
    if (!mkdtemp(tmpl))
        return 1;
    std::string root = tmpl;
    setenv("TESSA_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/platform.conf") << "p4rt_supported=1\np4rt_devices=1:0:0\n";
    std::filesystem::create_directories(root + "/etc/aaa");
    {
        struct crypt_data cd = {};
        std::string aaa = root + "/etc/aaa/aaa.conf";
        std::ofstream(aaa) << "methodlist default local\nuser bench " << crypt_r("bench-pw", "$6$p4rtbnch$", &cd)
                           << " *:4\n";
        chmod(aaa.c_str(), 0600);
    }
    if (tessal_aaa_init() != 0) {
        fprintf(stderr, "bench_p4rt: aaa init failed\n");
        return 1;
    }
    tessal::initAuthenticators(tessal::daemonContext());

    if (tessal::P4RTServerInit() != 0) {
        fprintf(stderr, "bench_p4rt: init failed\n");
        return 1;
    }
    for (int i = 0; i < 200 && !p4rt::p4rtServerEnv().DeviceGetByDeviceId(1); i++)
        usleep(10000);
    p4rt::DeviceRef dev = p4rt::p4rtServerEnv().DeviceGetByDeviceId(1);
    if (!dev) {
        fprintf(stderr, "bench_p4rt: no device\n");
        return 1;
    }

    // The service as the daemon registers it: fronted, its stream on its own queue.
    std::unique_ptr<grpc::Service> svc;
    int port = 0;
    std::unique_ptr<grpc::Server> server;
    {
        grpc::ServerBuilder b;
        b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        svc = tessal::make_service("p4.v1.P4Runtime", b);
        if (!svc) {
            fprintf(stderr, "bench_p4rt: no service\n");
            return 1;
        }
        b.RegisterService(svc.get());
        server = b.BuildAndStart();
    }
    std::vector<uint8_t> mem(sizeof(p4rt_packet_buffer_s) + len, 'x');
    auto *buf = reinterpret_cast<p4rt_packet_buffer_s *>(mem.data());
    buf->packet_len = static_cast<uint16_t>(len);
    buf->ingress_port_id = 17;
    buf->egress_port_id = 4;
    buf->node_id = 0;
    buf->npu_id = 0;
    // Each round arbitrates with a higher election id than the last, so it
    // is primary even before the last round's session has left.
    auto daemon = [&](uint64_t eid) {
        return readPackets(port, n, eid, [&, eid] {
            p4::v1::ForwardingPipelineConfig cfg;
            *cfg.mutable_p4info() = p4rt_test::AclP4Info();
            p4::v1::Uint128 e;
            e.set_low(eid);
            if (!dev->SetForwardingPipelineConfig(cfg, e).ok())
                return;
            punt_all(n, [buf] { return p4rt_packet_punt_func(buf); });
        });
    };

    const int run = static_cast<int>(p4rt::P4RTServerDevice::kPktRun);
    BareStream bare(n, len), batched(n, len, run), likeDaemon(n, len, run, true);
    int bport = 0, cport = 0, dport = 0;
    auto bserver = serve(&bare, &bport);
    auto cserver = serve(&batched, &cport);
    auto dserver = serve(&likeDaemon, &dport);
    // The streams take turns, round by round, the daemon's first in one
    // round and last in the next, so that what else runs on the machine
    // weighs on each alike; each ratio is taken within a round. A round
    // before the first is not counted: a cold process's first stream paid
    // for its heap and the transport's first buffers, and that was the daemon.
    std::vector<double> p4s, bases, cbases, dbases, r1, r2, r3;
    for (int round = -1; round < rounds; round++) {
        double p4 = 0, base = 0, cbase = 0, dbase = 0;
        auto bareRounds = [&] {
            base = readPackets(bport, n, 1, [] {});
            cbase = readPackets(cport, n, 1, [] {});
            dbase = readPackets(dport, n, 1, [] {});
        };
        if (round % 2 == 0) {
            p4 = daemon(static_cast<uint64_t>(round) + 2);
            bareRounds();
        } else {
            bareRounds();
            p4 = daemon(static_cast<uint64_t>(round) + 2);
        }
        if (p4 <= 0 || base <= 0 || cbase <= 0 || dbase <= 0) {
            fprintf(stderr, "bench_p4rt: a stream of round %d did not finish\n", round + 1);
            break;
        }
        if (round < 0)
            continue;
        p4s.push_back(p4);
        bases.push_back(base);
        cbases.push_back(cbase);
        dbases.push_back(dbase);
        r1.push_back(p4 / base);
        r2.push_back(p4 / cbase);
        r3.push_back(p4 / dbase);
        printf("round %d: p4rt %.0f bare %.0f ratio %.4f batching %.0f ratio %.4f daemon's messages %.0f ratio %.4f\n",
               round + 1, p4, base, p4 / base, cbase, p4 / cbase, dbase, p4 / dbase);
    }
    for (auto *s : {&server, &bserver, &cserver, &dserver})
        (*s)->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));

    p4rt::p4rtServerEnv().DeviceDelete({0, 0, 0});
    dev->WaitExited(std::chrono::seconds(20));
    bool done = static_cast<int>(p4s.size()) == rounds;
    if (done)
        printf("p4rt packet-ins/s to a primary (%zu-byte payload, medians of %d rounds): %.0f bare gRPC C++ stream:"
               " %.0f ratio: %.4f bare stream batching %d: %.0f ratio: %.4f (%.4f-%.4f)"
               " same with the daemon's messages and a read pending: %.0f ratio: %.4f (%.4f-%.4f)"
               " (goal: the ratio over bare batching >= 0.70)\n",
               len, rounds, median(p4s), median(bases), median(r1), run, median(cbases), median(r2),
               *std::min_element(r2.begin(), r2.end()), *std::max_element(r2.begin(), r2.end()), median(dbases),
               median(r3), *std::min_element(r3.begin(), r3.end()), *std::max_element(r3.begin(), r3.end()));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return done ? 0 : 1;
}

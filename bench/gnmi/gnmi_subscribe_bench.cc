// gNMI Subscribe STREAM through the real tessald (TLS, authentication,
// telemetry library and front-end stand-ins) next to a bare gRPC C++ server
// streaming the same SubscribeResponse, in the same run. Prints updates/s
// delivered to 1 and 100 subscribers, and how many of them each server
// served. The daemon serves at most 32 streams (its default limit) and
// refuses the rest; the bare server keeps the same limit with the same
// refusal, so both serve 32 of the 100 and answer 68 refusals. The bare
// server writes as the daemon does when records queue up: runs of writes
// with the buffer hint, one without it every 32 KiB (a server writing each
// record without the hint flushes every one, which the daemon does not,
// and is no like for like). A SAMPLE path yields at most one
// update per millisecond (the shortest interval a client may ask for), so
// each subscriber asks for the same path several times over: the figure is
// then what the daemon can deliver, not the sampling period. Each ratio
// line names that cap (paths x 1000/s for each subscriber served) and says
// when the daemon's figure is within a tenth of it. The bare servers run in
// a child process of its own (this program again, with --serve-bare), so
// each server's CPU time over the measured window is read from /proc and
// printed per update beside the daemon's (tessald, and the data store).
// The two servers take turns in slices of at most a second, and each
// figure sums its slices: the machine's speed drifts between windows of a
// few seconds by more than the ratios differ, and a drift then falls on
// both alike. The bare server drops abseil's lock-order graph as the
// daemon's release build does, so neither side pays for it.
//
// Usage: gnmi_subscribe_bench [seconds per figure, default 6] [paths per subscriber, default 512]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <crypt.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "gnmi.grpc.pb.h"
#include "proc_cpu.h"
#include "bench_root.h"
#include "kit/utils/utils.h"

extern char **environ;
using Clock = std::chrono::steady_clock;

namespace {

const char *kHost = "tessa-bench";

std::string slurp(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

gnmi::Path sysPath()
{
    gnmi::Path p;
    p.add_elem()->set_name("tessa-sys:system");
    return p;
}

// The daemon's default limit of open streams.
constexpr int kStreamLimit = 32;

class Bare final : public gnmi::gNMI::Service {
public:
    Bare(gnmi::SubscribeResponse r, bool hinted) : r_(std::move(r)), hinted_(hinted) {}
    grpc::Status Subscribe(grpc::ServerContext *ctx,
                           grpc::ServerReaderWriter<gnmi::SubscribeResponse, gnmi::SubscribeRequest> *s) override
    {
        gnmi::SubscribeRequest req;
        if (!s->Read(&req))
            return grpc::Status::OK;
        if (open_.fetch_add(1) >= kStreamLimit) {
            open_--;
            return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                "gNMI: subscribe: exceeded the maximum number of streaming gRPCs: 32");
        }
        // The daemon's hinted bytes stay below 32 KiB before a plain write.
        size_t run = std::max<size_t>(1, 32 * 1024 / std::max<size_t>(1, r_.ByteSizeLong()));
        for (uint64_t i = 0; !ctx->IsCancelled(); i++) {
            grpc::WriteOptions o;
            if (hinted_ && i > 0 && i % run != 0)
                o.set_buffer_hint();
            if (!s->Write(r_, o))
                break;
        }
        open_--;
        return grpc::Status::OK;
    }

private:
    gnmi::SubscribeResponse r_;
    bool hinted_;
    std::atomic<int> open_{0};
};

struct Figure {
    double rate = 0;      // updates/s over the measured time
    uint64_t errors = 0;  // streams refused or failed
    int served = 0;       // subscribers that got an update in the measured time
    uint64_t updates = 0; // received in the measured time
    double secs = 0;      // the measured time
    std::vector<double> cpu;  // CPU seconds of each watched process in that time

    // Adds a slice: counts and times sum; served and errors are the worst
    // slice's, as each slice opens its streams anew.
    void add(const Figure &s)
    {
        served = secs == 0 ? s.served : std::min(served, s.served);
        errors = std::max(errors, s.errors);
        updates += s.updates;
        secs += s.secs;
        rate = secs > 0 ? static_cast<double>(updates) / secs : 0;
        cpu.resize(s.cpu.size());
        for (size_t i = 0; i < s.cpu.size(); i++)
            cpu[i] += s.cpu[i];
    }
};

// User and system CPU seconds process pid has used, or -1.

// Updates/s received by conc STREAM subscribers over secs seconds, and the
// CPU time the processes in watch spent meanwhile.
Figure run(const std::string &target, const std::string &cert, int conc, int paths, double secs,
           const std::vector<pid_t> &watch)
{
    grpc::SslCredentialsOptions o;
    o.pem_root_certs = cert;
    grpc::ChannelArguments args;
    args.SetSslTargetNameOverride(kHost);
    auto ch = grpc::CreateCustomChannel(target, grpc::SslCredentials(o), args);
    std::atomic<uint64_t> updates{0}, errs{0};
    std::atomic<bool> measuring{false};
    std::atomic<int> served{0};
    std::vector<std::unique_ptr<grpc::ClientContext>> ctxs;
    for (int i = 0; i < conc; i++)
        ctxs.push_back(std::make_unique<grpc::ClientContext>());
    std::vector<std::thread> ts;
    for (int t = 0; t < conc; t++) {
        ts.emplace_back([&, t] {
            auto stub = gnmi::gNMI::NewStub(ch);
            grpc::ClientContext &ctx = *ctxs[static_cast<size_t>(t)];
            ctx.AddMetadata("username", "bench");
            ctx.AddMetadata("password", "bench-pw");
            auto st = stub->Subscribe(&ctx);
            gnmi::SubscribeRequest req;
            auto *l = req.mutable_subscribe();
            l->set_mode(gnmi::SubscriptionList::STREAM);
            l->set_encoding(gnmi::JSON_IETF);
            for (int i = 0; i < paths; i++) {
                auto *s = l->add_subscription();
                *s->mutable_path() = sysPath();
                s->set_mode(gnmi::SAMPLE);
                s->set_sample_interval(1000000);
            }
            st->Write(req);
            gnmi::SubscribeResponse r;
            bool counted = false;
            while (st->Read(&r))
                if (r.has_update()) {
                    updates++;
                    if (!counted && measuring.load(std::memory_order_relaxed)) {
                        counted = true;
                        served++;
                    }
                }
            grpc::Status fs = st->Finish();
            if (!fs.ok() && fs.error_code() != grpc::StatusCode::CANCELLED && errs++ == 0)
                fprintf(stderr, "first refusal: %d %s\n", fs.error_code(), fs.error_message().c_str());
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // subscriptions set up
    std::vector<double> c0;
    for (pid_t p : watch)
        c0.push_back(bench::proc_cpu_secs(p));
    uint64_t u0 = updates.load();
    measuring = true;
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    uint64_t u1 = updates.load();
    measuring = false;
    std::vector<double> cpu;
    for (size_t i = 0; i < watch.size(); i++)
        cpu.push_back(bench::proc_cpu_secs(watch[i]) - c0[i]);
    double el = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto &c : ctxs)
        c->TryCancel();
    for (auto &t : ts)
        t.join();
    Figure f;
    f.rate = static_cast<double>(u1 - u0) / el;
    f.errors = errs.load();
    f.served = served.load();
    f.updates = u1 - u0;
    f.secs = el;
    f.cpu = cpu;
    return f;
}

// Microseconds of CPU per update received, or 0.
double us_per_update(double cpu, uint64_t updates)
{
    return updates ? cpu * 1e6 / static_cast<double>(updates) : 0;
}

// The child that serves the bare stream: the response from a file of the
// parent's, the daemon's certificate, its port. Runs until it is killed.
int serve_bare(const std::string &root, int hport)
{
    gnmi::SubscribeResponse same;
    if (!same.ParseFromString(slurp(root + "/bare.resp")))
        return 1;
    Bare hinted(same, true);
    grpc::SslServerCredentialsOptions so;
    so.pem_key_cert_pairs.push_back({slurp(root + "/misc/config/grpc/tessal.key"),
                                     slurp(root + "/misc/config/grpc/tessal.pem")});
    grpc::ServerBuilder hb;
    hb.AddListeningPort("127.0.0.1:" + std::to_string(hport), grpc::SslServerCredentials(so));
    hb.RegisterService(&hinted);
    auto hsrv = hb.BuildAndStart();
    if (!hsrv)
        return 1;
    hsrv->Wait();
    return 0;
}

bool wait_port(int port)
{
    for (int i = 0; i < 600; i++) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (ok)
            return true;
        usleep(100000);
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        printf("usage: gnmi_subscribe_bench [seconds per figure, default 6] [paths per subscriber, default 512]\n"
               "Updates/s of gNMI Subscribe STREAM through a private tessald beside a bare gRPC server streaming\n"
               "the same response, for 1 and 100 subscribers, with each server's CPU per update; the servers take\n"
               "turns in slices of at most a second, summed.\n");
        return 0;
    }
    // The bare server and the clients run with the daemon's lock checks,
    // not the library's debug ones.
    tessal::lockOrderChecksForBuild();
    if (argc == 4 && !strcmp(argv[1], "--serve-bare"))
        return serve_bare(argv[2], atoi(argv[3]));
    double secs = argc > 1 ? atof(argv[1]) : 6.0;
    int paths = argc > 2 ? std::max(1, atoi(argv[2])) : 512;
    std::string bindir = argv[0];
    bindir = bindir.substr(0, bindir.rfind('/') == std::string::npos ? 0 : bindir.rfind('/') + 1) + "../bin/";
    std::string tmpl_path = bench::run_dir() + "/gnmi-bench-XXXXXX";
    char *tmpl = tmpl_path.data();
    std::string root = mkdtemp(tmpl);
    for (const char *d : {"/etc/aaa", "/var/run/netns", "/pkg/yang", "/etc/yfed"})
        system(("mkdir -p " + root + d).c_str());
    std::ofstream(root + "/etc/platform.conf") << "tessald_cert_host=" << kHost << "\n";
    std::ofstream(root + "/var/run/netns/global-vrf");
    std::ofstream(root + "/etc/mdt.conf") << "min_interval_ms=1\n";
    {
        std::random_device rd;
        char salt[32];
        snprintf(salt, sizeof salt, "$6$%08x%08x$", rd(), rd());
        struct crypt_data cd = {};
        std::string line = std::string("methodlist default local\nuser bench ") +
                           crypt_r("bench-pw", salt, &cd) + " *:4\n";
        std::string p = root + "/etc/aaa/aaa.conf";
        std::ofstream(p) << line;
        chmod(p.c_str(), 0600);
    }
    int port = free_port();
    std::string exe = bindir + "tessald";
    std::vector<std::string> a = {exe,           "-shell-start", "-socket_ns_path=", "-sl=false", "-p4rt=false",
                                  "-port=" + std::to_string(port), "-max-request-total=100000",
                                  "-max-request-per-user=100000"};
    std::vector<char *> av;
    for (auto &s : a)
        av.push_back(s.data());
    av.push_back(nullptr);
    std::string envroot = "TESSA_ROOT=" + root;
    std::vector<char *> ev;
    for (char **e = environ; *e; e++)
        ev.push_back(*e);
    ev.push_back(envroot.data());
    ev.push_back(nullptr);
    // The front end keeps its tree in the data store.
    std::string store = bindir + "dravod";
    char *sav[] = {store.data(), nullptr};
    pid_t spid;
    if (posix_spawn(&spid, store.c_str(), nullptr, nullptr, sav, ev.data()) != 0) {
        fprintf(stderr, "cannot start %s\n", store.c_str());
        return 1;
    }
    std::string sock = root + "/var/run/dravo/dravod.sock";
    for (int i = 0; i < 300 && access(sock.c_str(), F_OK) != 0; i++)
        usleep(20000);
    pid_t pid;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, av.data(), ev.data()) != 0) {
        fprintf(stderr, "cannot start %s\n", exe.c_str());
        kill(spid, SIGTERM);
        waitpid(spid, nullptr, 0);
        return 1;
    }
    int rc = 0;
    if (!wait_port(port)) {
        fprintf(stderr, "tessald did not listen\n");
        rc = 1;
    } else {
        std::string cert = slurp(root + "/misc/config/grpc/tessal.pem");
        std::string target = "127.0.0.1:" + std::to_string(port);
        // The daemon's tree gets the data the bare server streams.
        gnmi::SubscribeResponse same;
        {
            grpc::SslCredentialsOptions o;
            o.pem_root_certs = cert;
            grpc::ChannelArguments args;
            args.SetSslTargetNameOverride(kHost);
            auto stub = gnmi::gNMI::NewStub(grpc::CreateCustomChannel(target, grpc::SslCredentials(o), args));
            grpc::ClientContext ctx;
            ctx.AddMetadata("username", "bench");
            ctx.AddMetadata("password", "bench-pw");
            gnmi::SetRequest sr;
            auto *u = sr.add_update();
            *u->mutable_path() = sysPath();
            u->mutable_val()->set_json_ietf_val(R"({"config":{"hostname":"bench","motd":")" +
                                                std::string(900, 'm') + R"("}})");
            gnmi::SetResponse sp;
            grpc::Status s = stub->Set(&ctx, sr, &sp);
            if (!s.ok())
                fprintf(stderr, "Set: %s\n", s.error_message().c_str());
            auto *n = same.mutable_update();
            n->set_timestamp(1);
            auto *nu = n->add_update();
            *nu->mutable_path() = sysPath();
            nu->mutable_val()->set_json_ietf_val(u->val().json_ietf_val());
        }
        std::ofstream(root + "/bare.resp", std::ios::binary) << same.SerializeAsString();
        int hport = free_port();
        // This program again (it is not among the programs bindir holds).
        char selfbuf[4096];
        ssize_t sl = readlink("/proc/self/exe", selfbuf, sizeof selfbuf - 1);
        std::string self = sl > 0 ? std::string(selfbuf, static_cast<size_t>(sl)) : std::string(argv[0]);
        std::vector<std::string> ba = {self, "--serve-bare", root, std::to_string(hport)};
        std::vector<char *> bav;
        for (auto &x : ba)
            bav.push_back(x.data());
        bav.push_back(nullptr);
        pid_t bpid = -1;
        if (posix_spawn(&bpid, self.c_str(), nullptr, nullptr, bav.data(), environ) != 0 || !wait_port(hport)) {
            fprintf(stderr, "the bare server did not start\n");
            rc = 1;
        } else {
            printf("%-8s %5s %6s %14s %7s %14s\n", "server", "subs", "served", "updates/s", "errors", "cpu us/update");
            for (int c : {1, 100}) {
                Figure d, h;
                const int slices = std::max(1, static_cast<int>(secs + 0.999));
                for (int i = 0; i < slices; i++) {
                    d.add(run(target, cert, c, paths, secs / slices, {pid, spid}));
                    h.add(run("127.0.0.1:" + std::to_string(hport), cert, c, paths, secs / slices, {bpid}));
                }
                double dcpu = us_per_update(d.cpu[0], d.updates), scpu = us_per_update(d.cpu[1], d.updates);
                double hcpu = us_per_update(h.cpu[0], h.updates);
                printf("%-8s %5d %6d %14.0f %7llu %14.3f (data store %.3f)\n", "tessald", c, d.served, d.rate,
                       static_cast<unsigned long long>(d.errors), dcpu, scpu);
                printf("%-8s %5d %6d %14.0f %7llu %14.3f\n", "hinted", c, h.served, h.rate,
                       static_cast<unsigned long long>(h.errors), hcpu);
                // The most the sampling lets through to the daemon's subscribers.
                double cap = 1000.0 * paths * std::max(1, d.served);
                const char *atCap = d.rate >= 0.9 * cap ? " (at the sampling cap)" : "";
                printf("ratio updates/s tessald/hinted subs=%d served=%d/%d paths=%d: tessald %.0f hinted %.0f ratio %.4f "
                       "cap %.0f%s\n",
                       c, d.served, h.served, paths, d.rate, h.rate, h.rate > 0 ? d.rate / h.rate : 0.0, cap, atCap);
                printf("ratio cpu per update tessald/hinted subs=%d: tessald %.3f us hinted %.3f us ratio %.2f "
                       "(with the data store's: %.2f)\n",
                       c, dcpu, hcpu, hcpu > 0 ? dcpu / hcpu : 0.0, hcpu > 0 ? (dcpu + scpu) / hcpu : 0.0);
                fflush(stdout);
            }
        }
        if (bpid > 0) {
            kill(bpid, SIGKILL);
            waitpid(bpid, nullptr, 0);
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    kill(spid, SIGTERM);
    waitpid(spid, nullptr, 0);
    if (!getenv("TESSALD_BENCH_KEEP"))
        system(("rm -rf " + root).c_str());
    else
        fprintf(stderr, "runtime root kept: %s\n", root.c_str());
    return rc;
}

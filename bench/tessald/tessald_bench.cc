// GetConfig and MergeConfig through the real tessald (TLS, authentication,
// front-end stand-in) next to bare gRPC C++ servers answering the same
// payload with the same certificate, in the same run. Prints requests/s,
// p50 and p99 per server, method and concurrency. The daemon terminates TLS
// in its own relay (its listener, OpenSSL and a socket pair in front of a
// gRPC server without TLS), which gRPC's TLS cannot stand in for, so its
// goals are against the bare service behind that same relay:
//   bare+rly   GetConfig: the bare service behind the daemon's relay.
//   rly+sync   MergeConfig: the same, storing each merge before it answers
//              (see bare+sync).
// The other servers are information, with gRPC's own TLS:
//   bare       the bare service; bare+rly minus bare is the relay's share.
//   bare+acc   GetConfig: over connections accepted outside gRPC and handed
//              to it whole, what an accept loop of our own costs without
//              the relay.
//   bare+sync  MergeConfig: flushing each merge to a file on the same disk
//              before it answers, the share of the gap that storing before
//              replying costs.
// The bare servers run in a process of their own, as the daemon does, not
// in the callers'. For each figure it also prints the CPU time the daemon
// and its data store spent per request, busy waits included, and how often
// their threads went to sleep a request, by thread name: each such sleep is
// a wake-up, so the line shows which hand-offs a call takes; the same for
// the bare servers' process over the goal line's baseline's turns. The
// servers of one figure take turns in slices of a tenth of its time, so a
// change in the machine's load falls on each alike.
//
// Usage: tessald_bench [seconds per figure, default 2] [method] [concurrency]
// The optional method (GetConfig or MergeConfig) and concurrency narrow the
// run to those figures, e.g. to profile the daemon during one of them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <crypt.h>
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "front/call_guard.h"
#include "svr/conn_relay.h"
#include "tessal_grpc.grpc.pb.h"
#include "bench_usage.h"
#include "proc_cpu.h"
#include "bench_root.h"

extern char **environ;

using namespace KelvoVeskCordaneService;
using Clock = std::chrono::steady_clock;

namespace {

const char *kHost = "tessa-bench";
// Slices a figure's time is cut into, each server taking its turn.
constexpr int kSlices = 10;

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

// TESSALD_BENCH_TEXT sets the size of the text in the payload (900 bytes
// unless set), e.g. to see a reply of many TLS records.
std::string payload()
{
    const char *n = getenv("TESSALD_BENCH_TEXT");
    std::string s = R"({"tessa-sys:system":{"config":{"hostname":"bench","motd":")";
    s += std::string(n ? strtoul(n, nullptr, 10) : 900, 'm');
    return s + R"("}}})";
}

// With a journal (durable), each MergeConfig writes its payload into the
// file and flushes it to disk before it answers, one call at a time: the
// least a server that stores before replying must wait for. The data
// store's pattern: the journal is laid out ahead (zeros, 256 KiB at a
// time) and each record overwrites it in place, so a flush writes the data
// and not the file's growing size as an append does.
class Bare final : public gRPCConfigOper::Service {
public:
    explicit Bare(std::string p, int journal = -1) : p_(std::move(p)), journal_(journal) {}
    // Behind the daemon's relay: each call marks its connection as the
    // daemon's authentication does, or the relay closes it after its wait.
    void behind_relay() { relayed_ = true; }
    grpc::Status GetConfig(grpc::ServerContext *ctx, const ConfigGetArgs *a,
                           grpc::ServerWriter<ConfigGetReply> *w) override
    {
        if (relayed_)
            tessal::note_authenticated(ctx);
        ConfigGetReply r;
        r.set_resreqid(a->reqid());
        r.set_yangjson(p_);
        w->Write(r);
        return grpc::Status::OK;
    }
    grpc::Status MergeConfig(grpc::ServerContext *ctx, const ConfigArgs *a, ConfigReply *r) override
    {
        if (relayed_)
            tessal::note_authenticated(ctx);
        if (journal_ >= 0) {
            std::lock_guard<std::mutex> g(mu_);
            const std::string &j = a->yangjson();
            if (!lay_out(at_ + j.size()) ||
                pwrite(journal_, j.data(), j.size(), static_cast<off_t>(at_)) != static_cast<ssize_t>(j.size()) ||
                fdatasync(journal_) != 0)
                return grpc::Status(grpc::StatusCode::INTERNAL, "bench journal not written");
            at_ += j.size();
        }
        r->set_resreqid(a->reqid());
        r->set_commitid(++id_);
        return grpc::Status::OK;
    }

private:
    static constexpr uint64_t kAhead = 256u << 10;
    // Zeros up to past need, as the store grows its journal (the next
    // record's flush writes them).
    bool lay_out(uint64_t need)
    {
        if (need <= laid_)
            return true;
        const uint64_t to = (need + kAhead - 1) / kAhead * kAhead;
        const std::string zeros(static_cast<size_t>(to - laid_), '\0');
        if (pwrite(journal_, zeros.data(), zeros.size(), static_cast<off_t>(laid_)) !=
            static_cast<ssize_t>(zeros.size()))
            return false;
        laid_ = to;
        return true;
    }
    std::string p_;
    int journal_;
    bool relayed_ = false;
    std::mutex mu_;
    uint64_t at_ = 0, laid_ = 0;  // guarded by mu_
    std::atomic<uint32_t> id_{0};
};

struct Figures {
    double rps, p50_us, p99_us;
    uint64_t errors;
};

// One server's channels (distinct, not one shared subchannel) and what its
// slices measured so far.
struct Target {
    std::vector<std::shared_ptr<grpc::Channel>> chans;
    std::vector<double> lat;
    uint64_t errors = 0;
    std::string first_error;  // what the first failed request got
    double secs = 0;
    Target(const std::string &target, const std::string &cert, int conc)
    {
        grpc::SslCredentialsOptions o;
        o.pem_root_certs = cert;
        grpc::ChannelArguments args;
        args.SetSslTargetNameOverride(kHost);
        for (int i = 0; i < std::min(conc, 8); i++) {
            args.SetInt("bench.channel", i);
            chans.push_back(grpc::CreateCustomChannel(target, grpc::SslCredentials(o), args));
        }
    }
    Figures figures()
    {
        std::sort(lat.begin(), lat.end());
        auto pct = [&](double q) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, size_t(q * lat.size()))]; };
        return {secs > 0 ? lat.size() / secs : 0.0, pct(0.50), pct(0.99), errors};
    }
};

// conc callers in a loop for secs, their latencies added to t's.
void run(Target &t, bool get, int conc, double secs, const std::string &merge_json)
{
    const size_t nch = t.chans.size();
    std::vector<std::vector<double>> lat(static_cast<size_t>(conc));
    std::atomic<uint64_t> errors{0};
    std::mutex first_mu;
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    for (int k = 0; k < conc; k++) {
        ts.emplace_back([&, k] {
            auto stub = gRPCConfigOper::NewStub(t.chans[static_cast<size_t>(k) % nch]);
            while (!stop) {
                grpc::ClientContext ctx;
                ctx.AddMetadata("username", "bench");
                ctx.AddMetadata("password", "bench-pw");
                ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
                auto t0 = Clock::now();
                bool ok;
                grpc::Status st;
                if (get) {
                    ConfigGetArgs a;
                    a.set_reqid(k);
                    auto rd = stub->GetConfig(&ctx, a);
                    ConfigGetReply r;
                    size_t bytes = 0;
                    bool errs = false;
                    while (rd->Read(&r)) {
                        bytes += r.yangjson().size();
                        errs |= !r.errors().empty();
                    }
                    st = rd->Finish();
                    ok = st.ok() && bytes > 0 && !errs;
                } else {
                    ConfigArgs a;
                    a.set_reqid(k);
                    a.set_yangjson(merge_json);
                    ConfigReply r;
                    st = stub->MergeConfig(&ctx, a, &r);
                    ok = st.ok() && r.errors().empty() && r.commitid() != 0;
                }
                double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
                if (ok) {
                    lat[static_cast<size_t>(k)].push_back(us);
                } else if (errors++ == 0) {
                    std::lock_guard<std::mutex> g(first_mu);
                    if (t.first_error.empty())
                        t.first_error = st.ok() ? std::string("an answer with errors or no data")
                                                : "status " + std::to_string(st.error_code()) + ": " + st.error_message();
                }
            }
        });
    }
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    stop = true;
    for (auto &th : ts)
        th.join();
    t.secs += std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto &v : lat)
        t.lat.insert(t.lat.end(), v.begin(), v.end());
    t.errors += errors.load();
}

// The bare service behind the daemon's listener and relay, with the same
// certificate and TLS versions; port 0 when it could not be set up.
struct Relayed {
    std::shared_ptr<tessal::ServingServer> srv;
    std::shared_ptr<tessal::ListenerWrapper> lis;
    int port = 0;
};

Relayed relayed(grpc::Service *svc, const std::string &cert, const std::string &key)
{
    Relayed r;
    SSL_CTX *raw = SSL_CTX_new(TLS_server_method());
    if (!raw)
        return r;
    std::shared_ptr<SSL_CTX> ctx(raw, SSL_CTX_free);
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION);
    BIO *cb = BIO_new_mem_buf(cert.data(), static_cast<int>(cert.size()));
    BIO *kb = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
    X509 *x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    EVP_PKEY *k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    bool ok = x && k && SSL_CTX_use_certificate(raw, x) == 1 && SSL_CTX_use_PrivateKey(raw, k) == 1;
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cb);
    BIO_free(kb);
    if (!ok)
        return r;
    SSL_CTX_set_alpn_select_cb(
        raw,
        [](SSL *, const unsigned char **out, unsigned char *outlen, const unsigned char *in, unsigned int inlen,
           void *) -> int {
            static const unsigned char h2[] = {2, 'h', '2'};
            unsigned char *sel = nullptr;
            if (SSL_select_next_proto(&sel, outlen, h2, sizeof h2, in, inlen) != OPENSSL_NPN_NEGOTIATED)
                return SSL_TLSEXT_ERR_NOACK;
            *out = sel;
            return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    r.srv = std::make_shared<tessal::ServingServer>();
    r.srv->tls = ctx;
    grpc::ServerBuilder b;
    b.RegisterService(svc);
    r.srv->server = b.BuildAndStart();
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (!r.srv->server || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &l) != 0) {
        close(s);
        return r;
    }
    r.lis = tessal::make_listener(s, true, "bench", 0);
    r.lis->serve(r.srv, nullptr);
    r.port = ntohs(a.sin_port);
    return r;
}

// The bare service with gRPC's own TLS over connections accepted outside
// gRPC and handed to it whole (the external connection acceptor): what a
// daemon keeping its own accept loop but no relay would pay. Port 0 when
// it could not be set up.
struct Accepted {
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor;
    int lfd = -1;
    int port = 0;
    std::thread loop;
    void stop()
    {
        if (lfd >= 0)
            shutdown(lfd, SHUT_RDWR);
        if (loop.joinable())
            loop.join();
        if (server)
            server->Shutdown();
        server.reset();
        if (lfd >= 0)
            close(lfd);
        lfd = -1;
    }
    ~Accepted() { stop(); }
};

void accepted(Accepted &r, grpc::Service *svc, const grpc::SslServerCredentialsOptions &so)
{
    grpc::ServerBuilder b;
    b.RegisterService(svc);
    r.acceptor = b.experimental().AddExternalConnectionAcceptor(
        grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, grpc::SslServerCredentials(so));
    r.server = b.BuildAndStart();
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (!r.server || !r.acceptor || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &l) != 0) {
        close(s);
        return;
    }
    r.lfd = s;
    r.port = ntohs(a.sin_port);
    r.loop = std::thread([&r] {
        for (;;) {
            // A blocking descriptor would stall gRPC's pollers: non-blocking, as
            // its own listeners make theirs.
            int c = accept4(r.lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters p;
            p.listener_fd = r.lfd;
            p.fd = c;
            r.acceptor->HandleNewConnection(&p);
        }
    });
}


// The daemon's and its data store's thread sleeps by thread name (the
// store's threads under "dravod:").
std::map<std::string, unsigned long long> sleeps(pid_t daemon, pid_t store)
{
    auto all = bench::proc_sleeps(daemon);
    for (const auto &[name, n] : bench::proc_sleeps(store))
        all["dravod:" + name] += n;
    return all;
}

// Wake-ups a request took between two reads, all of them and by thread
// name, most first (names under 0.05 a request left out).
std::string sleeps_text(const std::map<std::string, unsigned long long> &a,
                        const std::map<std::string, unsigned long long> &b, double requests)
{
    if (requests <= 0)
        return "no requests";
    std::vector<std::pair<double, std::string>> by;
    double total = 0;
    for (const auto &[name, n] : b) {
        auto it = a.find(name);
        unsigned long long was = it == a.end() ? 0 : it->second;
        double per = n > was ? static_cast<double>(n - was) / requests : 0.0;
        total += per;
        if (per >= 0.05)
            by.emplace_back(per, name);
    }
    std::sort(by.rbegin(), by.rend());
    char head[64];
    snprintf(head, sizeof head, "%.1f per request (", total);
    std::string out = head;
    for (size_t i = 0; i < by.size(); i++) {
        char one[96];
        snprintf(one, sizeof one, "%s%s %.1f", i ? ", " : "", by[i].second.c_str(), by[i].first);
        out += one;
    }
    return out + ")";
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


// Ports of the baselines' process, 0 for a server it could not set up.
struct Ports {
    int bare = 0, rly = 0, acc = 0, sync = 0, rsync = 0;
};

// The baselines in a process of their own, as the daemon is: in the
// callers' process their gRPC threads would also poll the callers'
// connections (one poller set a process), and the callers' the servers'.
// Prints the ports on standard output, then serves until standard input
// closes. Its own lines (the relay's) go to a file in root.
int serve_baselines(const std::string &root)
{
    int out = dup(STDOUT_FILENO);
    int lf = open((root + "/baselines.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0 || lf < 0)
        return 1;
    dup2(lf, STDOUT_FILENO);
    dup2(lf, STDERR_FILENO);
    close(lf);
    std::string cert = slurp(root + "/misc/config/grpc/tessal.pem");
    std::string key = slurp(root + "/misc/config/grpc/tessal.key");
    std::string p = payload();
    Bare bare(p);
    grpc::SslServerCredentialsOptions so;
    so.pem_key_cert_pairs.push_back({key, cert});
    int bport = free_port();
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:" + std::to_string(bport), grpc::SslServerCredentials(so));
    b.RegisterService(&bare);
    auto srv = b.BuildAndStart();
    Bare behind(p);
    behind.behind_relay();
    Relayed rel = relayed(&behind, cert, key);
    Bare handed(p);
    Accepted acc;
    accepted(acc, &handed, so);
    // The same bare server storing each merge in a file beside the
    // daemon's data store, on the same disk; and a second one, with its
    // own journal, behind the daemon's relay.
    int jfd = open((root + "/bare-journal").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Bare durable(p, jfd);
    int dport = free_port();
    grpc::ServerBuilder db;
    db.AddListeningPort("127.0.0.1:" + std::to_string(dport), grpc::SslServerCredentials(so));
    db.RegisterService(&durable);
    auto dsrv = db.BuildAndStart();
    int rjfd = open((root + "/bare-journal-relayed").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Bare rdurable(p, rjfd);
    rdurable.behind_relay();
    Relayed rsync;
    if (rjfd >= 0)
        rsync = relayed(&rdurable, cert, key);
    Ports pt;
    pt.bare = srv ? bport : 0;
    pt.rly = rel.port;
    pt.acc = acc.port;
    pt.sync = dsrv && jfd >= 0 ? dport : 0;
    pt.rsync = rsync.port;
    dprintf(out, "%d %d %d %d %d\n", pt.bare, pt.rly, pt.acc, pt.sync, pt.rsync);
    close(out);
    for (;;) {
        char ch;
        ssize_t r = read(STDIN_FILENO, &ch, 1);
        if (r == 0 || (r < 0 && errno != EINTR))
            break;
    }
    acc.stop();
    if (rel.lis)
        rel.lis->Close();
    if (rel.srv)
        rel.srv->stop();
    if (rsync.lis)
        rsync.lis->Close();
    if (rsync.srv)
        rsync.srv->stop();
    if (dsrv)
        dsrv->Shutdown();
    if (srv)
        srv->Shutdown();
    if (jfd >= 0)
        close(jfd);
    if (rjfd >= 0)
        close(rjfd);
    return 0;
}

// Starts the baselines' process (this program, as serve_baselines) with
// the environment env; its pid, or -1. *in is its standard input, closed
// to end it.
pid_t start_baselines(const std::string &root, char **env, Ports *pt, int *in)
{
    const char *self = "/proc/self/exe";
    int i[2], o[2];
    if (pipe2(i, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(o, O_CLOEXEC) != 0) {
        close(i[0]);
        close(i[1]);
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, i[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, o[1], STDOUT_FILENO);
    std::string exe = "tessald_bench", mode = "--baselines", dir = root;
    char *av[] = {exe.data(), mode.data(), dir.data(), nullptr};
    pid_t pid;
    int sp = posix_spawn(&pid, self, &fa, nullptr, av, env);
    posix_spawn_file_actions_destroy(&fa);
    close(i[0]);
    close(o[1]);
    if (sp != 0) {
        close(i[1]);
        close(o[0]);
        return -1;
    }
    *in = i[1];
    FILE *f = fdopen(o[0], "r");
    bool ok = f && fscanf(f, "%d %d %d %d %d", &pt->bare, &pt->rly, &pt->acc, &pt->sync, &pt->rsync) == 5;
    if (f)
        fclose(f);
    else
        close(o[0]);
    if (!ok) {
        close(*in);
        *in = -1;
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--baselines")
        return serve_baselines(argv[2]);
    if (bench::help_asked(argc, argv,
                          "usage: tessald_bench [seconds per figure [method [concurrency]]]   (default 2, all)\n"
                          "GetConfig and MergeConfig through a private tessald beside bare gRPC servers (in a process\n"
                          "of their own) answering the same payload: requests/s, p50 and p99, and the CPU and wake-ups\n"
                          "per request of the daemon and of the bare servers' process during the goal line's baseline.\n"
                          "  bare+rly   GetConfig: the bare service behind the daemon's own TLS relay (goal line)\n"
                          "  rly+sync   MergeConfig: the same, storing each merge before it answers (goal line)\n"
                          "  bare       the bare service with gRPC's TLS (information)\n"
                          "  bare+acc   GetConfig: gRPC's TLS over connections accepted outside gRPC (information)\n"
                          "  bare+sync  MergeConfig: gRPC's TLS, storing each merge before it answers (information)\n"))
        return 0;
    double secs = argc > 1 ? atof(argv[1]) : 2.0;
    std::string bindir = argv[0];
    bindir = bindir.substr(0, bindir.rfind('/') == std::string::npos ? 0 : bindir.rfind('/') + 1) + "../bin/";
    std::string tmpl_path = bench::run_dir() + "/tessald-bench-XXXXXX";
    char *tmpl = tmpl_path.data();
    std::string root = mkdtemp(tmpl);
    for (const char *d : {"/etc/aaa", "/var/run/netns", "/pkg/yang"})
        system(("mkdir -p " + root + d).c_str());
    std::ofstream(root + "/etc/platform.conf") << "tessald_cert_host=" << kHost << "\n";
    std::ofstream(root + "/var/run/netns/global-vrf");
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
    // The daemon's traces go to its log file, as on the router, not into
    // the figures.
    std::string log = root + "/tessald.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    // The front end keeps its tree in the data store.
    std::string store = bindir + "dravod";
    char *sav[] = {store.data(), nullptr};
    pid_t spid;
    if (posix_spawn(&spid, store.c_str(), &fa, nullptr, sav, ev.data()) != 0) {
        fprintf(stderr, "cannot start %s\n", store.c_str());
        return 1;
    }
    std::string sock = root + "/var/run/dravo/dravod.sock";
    for (int i = 0; i < 300 && access(sock.c_str(), F_OK) != 0; i++)
        usleep(20000);
    pid_t pid;
    int sp = posix_spawn(&pid, exe.c_str(), &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    if (sp != 0) {
        fprintf(stderr, "cannot start %s\n", exe.c_str());
        kill(spid, SIGTERM);
        waitpid(spid, nullptr, 0);
        return 1;
    }
    if (getenv("TESSALD_BENCH_KEEP"))
        fprintf(stderr, "tessald pid %d\n", static_cast<int>(pid));
    int rc = 0;
    if (!wait_port(port)) {
        fprintf(stderr, "tessald did not listen\n");
        rc = 1;
    } else {
        std::string cert = slurp(root + "/misc/config/grpc/tessal.pem");
        std::string key = slurp(root + "/misc/config/grpc/tessal.key");
        std::string p = payload();
        // The daemon's tree holds the same payload the bare server answers.
        {
            Target warm("127.0.0.1:" + std::to_string(port), cert, 1);
            run(warm, false, 1, 0.2, p);
        }
        Ports pt;
        int bin = -1;
        pid_t bpid = start_baselines(root, environ, &pt, &bin);
        if (bpid < 0) {
            fprintf(stderr, "the baselines' process did not start\n");
            rc = 1;
        }
        printf("%-9s %-12s %5s %12s %10s %10s %7s\n", "server", "method", "conc", "req/s", "p50_us", "p99_us",
               "errors");
        std::string only_m = argc > 2 ? argv[2] : "";
        int only_c = argc > 3 ? atoi(argv[3]) : 0;
        for (const char *m : {"GetConfig", "MergeConfig"}) {
            bool get = std::string(m) == "GetConfig";
            if (!only_m.empty() && only_m != m)
                continue;
            for (int c : {1, 10, 100}) {
                if (only_c > 0 && only_c != c)
                    continue;
                // The servers take turns in short slices, so that a change
                // of the machine's load during the figure falls on each of
                // them alike; the daemon's CPU and sleeps are counted over
                // its own slices.
                const std::string lo = "127.0.0.1:";
                Target dt(lo + std::to_string(port), cert, c);
                // The baselines of this method, in the order they take their
                // turns; a server that could not be set up is left out.
                std::vector<std::pair<const char *, std::unique_ptr<Target>>> base;
                auto add = [&](const char *name, int at) {
                    if (at > 0)
                        base.emplace_back(name, std::make_unique<Target>(lo + std::to_string(at), cert, c));
                };
                add("bare", pt.bare);
                if (get) {
                    add("bare+rly", pt.rly);
                    add("bare+acc", pt.acc);
                } else {
                    add("bare+sync", pt.sync);
                    add("rly+sync", pt.rsync);
                }
                double cpu = 0;
                std::map<std::string, unsigned long long> sleeps0, sleeps1;
                // The baselines' process is counted over the slices of the
                // goal line's baseline, as the daemon over its own.
                const char *front = get ? "bare+rly" : "rly+sync";
                double fcpu = 0;
                std::map<std::string, unsigned long long> fsleeps;
                for (int k = 0; k < kSlices; k++) {
                    double c0 = (bench::proc_cpu_secs(pid) + bench::proc_cpu_secs(spid)) * 1e6;
                    auto s0 = sleeps(pid, spid);
                    run(dt, get, c, secs / kSlices, p);
                    cpu += (bench::proc_cpu_secs(pid) + bench::proc_cpu_secs(spid)) * 1e6 - c0;
                    auto s1 = sleeps(pid, spid);
                    for (const auto &[name, n] : s1) {
                        auto it = s0.find(name);
                        sleeps1[name] += n - (it == s0.end() ? 0 : std::min(n, it->second));
                    }
                    for (auto &[name, t] : base) {
                        bool counted = std::string(name) == front;
                        auto b0 = counted ? bench::proc_sleeps(bpid) : decltype(fsleeps){};
                        double bc0 = counted ? bench::proc_cpu_secs(bpid) * 1e6 : 0;
                        run(*t, get, c, secs / kSlices, p);
                        if (!counted)
                            continue;
                        fcpu += bench::proc_cpu_secs(bpid) * 1e6 - bc0;
                        for (const auto &[tn, n] : bench::proc_sleeps(bpid)) {
                            auto it = b0.find(tn);
                            fsleeps[tn] += n - (it == b0.end() ? 0 : std::min(n, it->second));
                        }
                    }
                }
                auto line = [&](const char *name, const Figures &f, const Target &t) {
                    printf("%-9s %-12s %5d %12.0f %10.0f %10.0f %7llu\n", name, m, c, f.rps, f.p50_us, f.p99_us,
                           static_cast<unsigned long long>(f.errors));
                    if (f.errors)
                        printf("  %s: the first failed request got %s\n", name, t.first_error.c_str());
                };
                Figures d = dt.figures();
                line("tessald", d, dt);
                std::map<std::string, Figures> f;
                for (auto &[name, t] : base) {
                    f[name] = t->figures();
                    line(name, f[name], *t);
                }
                auto p50 = [&](const char *name) { return f.count(name) ? f[name].p50_us : 0.0; };
                auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
                const char *goal = c == 1 ? " (goal <= 1.30)" : "";
                // The goals are against a server behind the same TLS front
                // as the daemon's, its relay; the lines against gRPC's own
                // TLS are information only, since the daemon cannot use it.
                if (d.p50_us <= 0 || p50(front) <= 0) {
                    // A side that answered nothing has no figure to compare.
                    printf("ratio p50 tessald/%s %s c=%d: no figure: %s answered no request%s\n", front, m, c,
                           d.p50_us <= 0 ? "tessald" : front, goal);
                    rc = 1;
                } else {
                    printf("ratio p50 tessald/%s %s c=%d: %.2f%s\n", front, m, c, ratio(d.p50_us, p50(front)), goal);
                }
                printf("ratio p50 tessald/bare %s c=%d: %.2f (gRPC's TLS, information)\n", m, c,
                       ratio(d.p50_us, p50("bare")));
                if (get && f.count("bare+rly")) {
                    printf("ratio p50 bare+rly/bare %s c=%d: %.2f (relay %+.0f us of tessald's %+.0f us)\n", m, c,
                           ratio(p50("bare+rly"), p50("bare")), p50("bare+rly") - p50("bare"),
                           d.p50_us - p50("bare"));
                }
                if (get && f.count("bare+acc")) {
                    printf("ratio p50 bare+acc/bare %s c=%d: %.2f\n", m, c, ratio(p50("bare+acc"), p50("bare")));
                }
                if (!get && f.count("bare+sync")) {
                    printf("ratio p50 tessald/bare+sync %s c=%d: %.2f (gRPC's TLS, information)\n", m, c,
                           ratio(d.p50_us, p50("bare+sync")));
                    if (f.count("rly+sync"))
                        printf("ratio p50 rly+sync/bare+sync %s c=%d: %.2f (relay %+.0f us of tessald's %+.0f us)\n",
                               m, c, ratio(p50("rly+sync"), p50("bare+sync")), p50("rly+sync") - p50("bare+sync"),
                               d.p50_us - p50("bare+sync"));
                }
                // Spent by the daemon and its data store, busy waits included.
                printf("cpu tessald+dravod %s c=%d: %.0f us per request\n", m, c,
                       !dt.lat.empty() ? cpu / static_cast<double>(dt.lat.size()) : 0.0);
                printf("wake-ups tessald+dravod %s c=%d: %s\n", m, c,
                       sleeps_text(sleeps0, sleeps1, static_cast<double>(dt.lat.size())).c_str());
                for (auto &[name, t] : base) {
                    if (std::string(name) != front)
                        continue;
                    const double n = static_cast<double>(t->lat.size());
                    printf("cpu %s %s c=%d: %.0f us per request\n", front, m, c, n > 0 ? fcpu / n : 0.0);
                    printf("wake-ups %s %s c=%d: %s\n", front, m, c, sleeps_text({}, fsleeps, n).c_str());
                }
                fflush(stdout);
            }
        }
        if (bin >= 0)
            close(bin);
        // Its figures read "answered no request" once it is gone: say why.
        int bst = 0;
        if (bpid > 0 && waitpid(bpid, &bst, 0) == bpid && WIFSIGNALED(bst))
            fprintf(stderr, "tessald_bench: the baselines' process ended on signal %d (%s)\n", WTERMSIG(bst),
                    strsignal(WTERMSIG(bst)));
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

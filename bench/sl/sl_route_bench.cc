// Routes per second, first send to last reply, of IPv4 /32 routes with 1 and
// 8 paths through SLRoutev4Op (one call per batch) and SLRoutev4OpStream (all
// batches on one stream) of a real tessald whose service-layer library is in
// RIB mode (its own dravod, coprin4 and coprin6 under a fresh runtime root),
// beside the same routes sent as 32883 batches by a libcoprin client straight
// to coprin4 in the same run, with the ratio. "sl_route_bench N memory" keeps
// the library in memory instead (no baseline). Prints one line per figure.
#include <arpa/inet.h>
#include <crypt.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "sl_global.grpc.pb.h"
#include "sl_route_ipv4.grpc.pb.h"

extern char **environ;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kBatch = 1024;
const char *kHost = "tessa-bench";
std::vector<pid_t> g_procs;

pid_t spawn(const std::vector<std::string> &argv)
{
    std::vector<char *> av;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, av[0], nullptr, nullptr, av.data(), environ) != 0)
        return -1;
    g_procs.push_back(pid);
    return pid;
}

void stop_all()
{
    for (auto it = g_procs.rbegin(); it != g_procs.rend(); ++it) {
        kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    g_procs.clear();
}

[[noreturn]] void fail(const char *what, int code)
{
    fprintf(stderr, "%s failed: %d\n", what, code);
    stop_all();
    exit(1);
}

bool wait_until(const std::function<bool()> &cond)
{
    for (int i = 0; i < 1500; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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

bool port_open(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

std::string slurp(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The runtime root: the default VRF, the daemon's host name and one user.
void prepare(const std::string &root)
{
    for (const char *d : {"/etc/aaa", "/var/run/netns", "/pkg/yang"}) {
        std::string cmd = "mkdir -p " + root + d;
        if (system(cmd.c_str()) != 0)
            fail("mkdir", 0);
    }
    std::ofstream(root + "/etc/platform.conf") << "tessald_cert_host=" << kHost << "\n";
    std::ofstream(root + "/var/run/netns/global-vrf");
    std::random_device rd;
    char salt[32];
    snprintf(salt, sizeof salt, "$6$%08x%08x$", rd(), rd());
    struct crypt_data cd = {};
    std::string p = root + "/etc/aaa/aaa.conf";
    std::ofstream(p) << "methodlist default local\nuser bench " << crypt_r("bench-pw", salt, &cd) << " *:4\n";
    chmod(p.c_str(), 0600);
}

void login(grpc::ClientContext &ctx)
{
    ctx.AddMetadata("username", "bench");
    ctx.AddMetadata("password", "bench-pw");
}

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
        login(ctx);
        service_layer::SLRoutev4MsgRsp rsp;
        auto m = batch(i, std::min(kBatch, routes - i), paths, oper);
        if (!stub.SLRoutev4Op(&ctx, m, &rsp).ok() || rsp.statussummary().status() != 0)
            fail("SLRoutev4Op", static_cast<int>(rsp.statussummary().status()));
    }
    return routes / std::chrono::duration<double>(Clock::now() - t0).count();
}

double stream(service_layer::SLRoutev4Oper::Stub &stub, uint32_t routes, int paths, int oper)
{
    grpc::ClientContext ctx;
    login(ctx);
    auto s = stub.SLRoutev4OpStream(&ctx);
    auto t0 = Clock::now();
    std::thread reader([&] {
        service_layer::SLRoutev4MsgRsp rsp;
        while (s->Read(&rsp))
            if (rsp.statussummary().status() != 0)
                fail("SLRoutev4OpStream batch", static_cast<int>(rsp.statussummary().status()));
    });
    for (uint32_t i = 0; i < routes; i += kBatch)
        s->Write(batch(i, std::min(kBatch, routes - i), paths, oper));
    s->WritesDone();
    reader.join();
    s->Finish();
    return routes / std::chrono::duration<double>(Clock::now() - t0).count();
}

// The same /32 routes (from 12.0.0.0, apart from the service's) as full
// 32883 batches of one libcoprin client to coprin4 in the "static"
// protocol, then deleted; routes per second of the adds, or 0.
double libcoprin(uint32_t routes, int paths)
{
    coprin_conn_p c = nullptr;
    if (coprin_bind(COPRIN_AFI_IPV4, &c) < 0 || !c)
        return 0;
    const uint32_t table = 0xE0000000u;
    rib_batch_proto_chain *ch = coprin4_batch_proto_buffer_allocate(1);
    coprin_batch_proto_reg reg{};
    reg.name_id = 3;
    reg.tableid = table;
    reg.distance = 1;
    coprin4_batch_buffer_add_proto(ch, &reg);
    coprin_batch_proto_result pr[1]{};
    uint32_t cnt = 0;
    coprin4_batch_proto_buffer_send(c, ch, pr, 1, &cnt);
    coprin4_batch_proto_buffer_free(ch);
    if (cnt != 1) {
        coprin_unbind(&c);
        return 0;
    }
    rib_batch_buffer *b = coprin4_batch_buffer_allocate(0);
    rib_batch_args_out *out = coprin4_batch_args_out_allocate();
    long failed = 0;
    double rate = 0;
    for (int del = 0; del < 2; del++) {
        coprin4_batch_buffer_init(b, table, pr[0].protoid);
        auto t0 = Clock::now();
        for (uint32_t i = 0; i < routes; i++) {
            uint32_t a = 0x0c000000u + i;
            uint8_t p[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
            int rc = coprin4_batch_buffer_add_route(b, p, 32, 0, del);
            for (int h = 0; h < paths && !del; h++) {
                uint32_t nh = 0xc0a80001u + static_cast<uint32_t>(h);
                uint8_t n[4] = {uint8_t(nh >> 24), uint8_t(nh >> 16), uint8_t(nh >> 8), uint8_t(nh)};
                rc = coprin4_batch_buffer_add_path(b, 0, 0, n, nullptr, 0, 0, 0);
            }
            if (rc == 2 && coprin4_batch_buffer_send(c, b, out) <= 0)
                failed++;
        }
        while (!coprin4_batch_buffer_is_empty(b))
            if (coprin4_batch_buffer_send(c, b, out) <= 0 && ++failed > 1000)
                break;
        if (!del)
            rate = routes / std::chrono::duration<double>(Clock::now() - t0).count();
    }
    coprin4_batch_args_out_free(out);
    coprin4_batch_buffer_free(b);
    coprin_unbind(&c);
    return failed ? 0 : rate;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t routes = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 1000000;
    bool rib = !(argc > 2 && std::string(argv[2]) == "memory");
    const std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN")
                                                : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
    char tmpl[] = "/tmp/sl-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    setenv("TESSA_ROOT", root.c_str(), 1);
    setenv("SLAPI_BACKEND", rib ? "rib" : "memory", 1);
    prepare(root);
    if (rib) {
        spawn({bin + "/dravod"});
        const std::string sock = root + "/var/run/dravo/dravod.sock";
        if (!wait_until([&] { return access(sock.c_str(), F_OK) == 0; }))
            fail("dravod start", 0);
        spawn({bin + "/coprin4"});
        spawn({bin + "/coprin6"});
    }
    int port = free_port();
    spawn({bin + "/tessald", "-shell-start", "-socket_ns_path=", "-sl=true", "-p4rt=false",
           "-port=" + std::to_string(port), "-max-request-total=100000", "-max-request-per-user=100000"});
    if (!wait_until([&] { return port_open(port); }))
        fail("tessald listen", 0);

    grpc::SslCredentialsOptions o;
    o.pem_root_certs = slurp(root + "/misc/config/grpc/tessal.pem");
    grpc::ChannelArguments args;
    args.SetSslTargetNameOverride(kHost);
    args.SetMaxSendMessageSize(64 << 20);
    args.SetMaxReceiveMessageSize(64 << 20);
    auto ch = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::SslCredentials(o), args);
    auto glob = service_layer::SLGlobal::NewStub(ch);
    auto stub = service_layer::SLRoutev4Oper::NewStub(ch);

    // The client's init stream, open for the whole run once accepted.
    grpc::ClientContext init_ctx;
    login(init_ctx);
    service_layer::SLInitMsg im;
    im.set_majorver(0);
    im.set_minorver(5);
    std::unique_ptr<grpc::ClientReader<service_layer::SLGlobalNotif>> init;
    service_layer::SLGlobalNotif ev;
    if (!wait_until([&] {
            grpc::ClientContext c;
            login(c);
            service_layer::SLGlobalsGetMsg gm;
            service_layer::SLGlobalsGetMsgRsp gr;
            return glob->SLGlobalsGet(&c, gm, &gr).ok() && gr.errstatus().status() == 1;  // ready, no client yet
        }))
        fail("library readiness", 0);
    init = glob->SLGlobalInitNotif(&init_ctx, im);
    if (!init->Read(&ev) || ev.errstatus().status() > 0x502)
        fail("init stream", static_cast<int>(ev.errstatus().status()));
    std::thread init_reader([&] {
        service_layer::SLGlobalNotif e;
        while (init->Read(&e)) {
        }
    });
    {
        grpc::ClientContext ctx;
        login(ctx);
        service_layer::SLVrfRegMsg reg;
        reg.set_oper(service_layer::SL_REGOP_REGISTER);
        reg.add_vrfregmsgs()->set_vrfname("default");
        reg.mutable_vrfregmsgs(0)->set_admindistance(1);
        service_layer::SLVrfRegMsgRsp rsp;
        if (!stub->SLRoutev4VrfRegOp(&ctx, reg, &rsp).ok() || rsp.statussummary().status() != 0)
            fail("VRF registration", static_cast<int>(rsp.statussummary().status()));
    }
    const char *mode = rib ? "RIB mode" : "in memory";
    for (int paths : {1, 8}) {
        double u = unary(*stub, routes, paths, 1);
        printf("SLRoutev4Op       %u routes x %d paths (%s): %.0f routes/s\n", routes, paths, mode, u);
        unary(*stub, routes, paths, 3);
        double st = stream(*stub, routes, paths, 1);
        printf("SLRoutev4OpStream %u routes x %d paths (%s): %.0f routes/s\n", routes, paths, mode, st);
        unary(*stub, routes, paths, 3);
        fflush(stdout);
        if (!rib)
            continue;
        double base = libcoprin(routes, paths);
        if (base <= 0) {
            printf("libcoprin 32883 batches to coprin4 %u routes x %d paths: failed\n", routes, paths);
            continue;
        }
        printf("libcoprin 32883 batches to coprin4 %u routes x %d paths: %.0f routes/s; service/libcoprin: "
               "SLRoutev4Op %.2f, SLRoutev4OpStream %.2f\n",
               routes, paths, base, u / base, st / base);
        fflush(stdout);
    }
    init_ctx.TryCancel();
    init_reader.join();
    stop_all();
    std::string cmd = "rm -rf " + root;
    return system(cmd.c_str()) == 0 ? 0 : 1;
}

// Entries per second, first send to last FIB_PROGRAMMED, of IPv4 /32 entries
// on one next-hop group sent as ModifyRequests of 1024 operations over one
// gRIBI Modify stream of a real tessald (its own dravod, coprin4 and coprin6
// under a fresh runtime root; its library in RIB mode, entries into
// coprin4, or in memory with "gribi_modify_bench N memory"),
// beside the same routes sent as 32883 batches by a libcoprin client
// straight to coprin4 in the same run, with the ratio. Prints one line per
// figure.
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

#include <atomic>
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
#include "gribi/gribi.grpc.pb.h"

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

gribi::AFTOperation entryOp(uint64_t id, uint32_t addr)
{
    gribi::AFTOperation o;
    o.set_id(id);
    o.set_network_instance("default");
    o.set_op(gribi::AFTOperation::ADD);
    o.mutable_election_id()->set_low(1);
    char buf[32];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u/32", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
    o.mutable_ipv4()->set_prefix(buf);
    o.mutable_ipv4()->mutable_ipv4_entry()->mutable_next_hop_group()->set_value(1);
    return o;
}

// Entries per second from the first send to the last FIB_PROGRAMMED, or 0.
double gribiModify(gribi::gRIBI::Stub &stub, uint32_t entries)
{
    grpc::ClientContext ctx;
    login(ctx);
    auto s = stub.Modify(&ctx);
    gribi::ModifyRequest req;
    gribi::ModifyResponse rsp;
    auto *p = req.mutable_params();
    p->set_redundancy(gribi::SessionParameters::SINGLE_PRIMARY);
    p->set_persistence(gribi::SessionParameters::PRESERVE);
    p->set_ack_type(gribi::SessionParameters::RIB_AND_FIB_ACK);
    if (!s->Write(req) || !s->Read(&rsp))
        fail("session parameters", 0);
    req.Clear();
    req.mutable_election_id()->set_low(1);
    if (!s->Write(req) || !s->Read(&rsp))
        fail("election", 0);
    // The next hop and its group first.
    req.Clear();
    auto *nh = req.add_operation();
    nh->set_id(1);
    nh->set_network_instance("default");
    nh->set_op(gribi::AFTOperation::ADD);
    nh->mutable_election_id()->set_low(1);
    nh->mutable_next_hop()->set_index(1);
    nh->mutable_next_hop()->mutable_next_hop()->mutable_ip_address()->set_value("192.168.0.1");
    auto *g = req.add_operation();
    g->set_id(2);
    g->set_network_instance("default");
    g->set_op(gribi::AFTOperation::ADD);
    g->mutable_election_id()->set_low(1);
    g->mutable_next_hop_group()->set_id(1);
    auto *m = g->mutable_next_hop_group()->mutable_next_hop_group()->add_next_hop();
    m->set_index(1);
    m->mutable_next_hop()->mutable_weight()->set_value(1);
    if (!s->Write(req))
        fail("group write", 0);
    for (int fibs = 0; fibs < 2;) {
        if (!s->Read(&rsp))
            fail("group results", 0);
        for (const auto &r : rsp.result()) {
            if (r.status() == gribi::AFTResult::FIB_PROGRAMMED)
                fibs++;
            else if (r.status() != gribi::AFTResult::RIB_PROGRAMMED)
                fail("group result", r.status());
        }
    }
    std::atomic<uint32_t> done{0};
    std::atomic<bool> bad{false};
    auto t0 = Clock::now();
    Clock::time_point t1;
    std::thread reader([&] {
        gribi::ModifyResponse r;
        while (done.load() < entries && s->Read(&r)) {
            for (const auto &x : r.result()) {
                if (x.status() == gribi::AFTResult::FIB_PROGRAMMED)
                    done++;
                else if (x.status() != gribi::AFTResult::RIB_PROGRAMMED)
                    bad = true;
            }
        }
        t1 = Clock::now();
    });
    for (uint32_t i = 0; i < entries; i += kBatch) {
        gribi::ModifyRequest b;
        for (uint32_t j = i; j < std::min(entries, i + kBatch); j++)
            *b.add_operation() = entryOp(100 + j, 0x0b000000u + j);
        if (!s->Write(b))
            break;
    }
    reader.join();
    s->WritesDone();
    ctx.TryCancel();
    s->Finish();
    if (bad || done.load() < entries)
        return 0;
    return entries / std::chrono::duration<double>(t1 - t0).count();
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
    uint32_t entries = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 100000;
    bool rib = !(argc > 2 && std::string(argv[2]) == "memory");
    const std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN")
                                                : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
    char tmpl[] = "/tmp/gribi-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    setenv("TESSA_ROOT", root.c_str(), 1);
    setenv("SLAPI_BACKEND", rib ? "rib" : "memory", 1);
    prepare(root);
    spawn({bin + "/dravod"});
    const std::string sock = root + "/var/run/dravo/dravod.sock";
    if (!wait_until([&] { return access(sock.c_str(), F_OK) == 0; }))
        fail("dravod start", 0);
    spawn({bin + "/coprin4"});
    spawn({bin + "/coprin6"});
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
    auto stub = gribi::gRIBI::NewStub(ch);
    if (!wait_until([&] {
            grpc::ClientContext c;
            login(c);
            gribi::GetRequest gr;
            gr.set_name("default");
            gr.set_aft(gribi::NEXTHOP);
            auto rd = stub->Get(&c, gr);
            gribi::GetResponse r;
            while (rd->Read(&r)) {
            }
            return rd->Finish().ok();
        }))
        fail("gRIBI readiness", 0);
    double rate = gribiModify(*stub, entries);
    if (rate <= 0)
        fail("gRIBI Modify", 0);
    printf("gRIBI Modify %u IPv4 /32 entries, 1 group, %u per request (%s): %.0f entries/s\n", entries, kBatch,
           rib ? "RIB mode" : "library in memory", rate);
    fflush(stdout);
    double base = libcoprin(entries, 1);
    if (base <= 0)
        printf("libcoprin 32883 batches to coprin4 %u routes x 1 path: failed\n", entries);
    else
        printf("libcoprin 32883 batches to coprin4 %u routes x 1 path: %.0f routes/s; gRIBI/libcoprin %.2f\n",
               entries, base, rate / base);
    stop_all();
    std::string cmd = "rm -rf " + root;
    return system(cmd.c_str()) == 0 ? 0 : 1;
}

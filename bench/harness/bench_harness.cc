// See bench_harness.h.
#include "bench_harness.h"
#include "bench_root.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_generic.h"
#include "coprin_fetch.h"
#include "plat_root.h"

// Builds a private runtime root, starts the servers under it and opens a TLS channel to them, then
// times route batches sent straight to coprin4 for comparison. The Daemon constructor has to run
// first: it sets TESSA_ROOT, which the started processes inherit and which the forwarding
// namespace link and consumer read back. Pids of the servers collect in g_procs and the namespace
// name in g_netns, so that fail can clean up from any depth. The forwarding consumer is kept out
// of g_procs; its caller holds the pid and stops it.
extern char **environ;

namespace bench {

namespace {

// Written to platform.conf as the certificate host and used again as the channel's target name;
// the two must match, since the client dials 127.0.0.1.
const char *kHost = "tessa-bench";
std::vector<pid_t> g_procs;
std::string g_netns;  // removed by fail

// Runs argv[0] as a path, with no PATH search, and passes on the current environment, so variables
// must be set before the call. The pointers in av borrow from argv, which outlives posix_spawn.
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

// Newest first, so tessald ends before the RIB servers and dravod last. Each pid is waited for
// before the next is signalled, and clearing the list makes a second call, as from stop and then
// the destructor, do nothing.
void stop_all()
{
    for (auto it = g_procs.rbegin(); it != g_procs.rend(); ++it) {
        kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    g_procs.clear();
}

// Binding to port 0 lets the kernel choose; getsockname then reads back the number it chose.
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

// A file that does not exist gives an empty string, which lets fib_consumer_start poll a log the
// child has yet to create.
std::string slurp(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The runtime root: the default VRF, the daemon's host name and one user.
void prepare(const std::string &root, const std::string &facts)
{
    for (const char *d : {"/etc/aaa", "/var/run/netns", "/pkg/yang"})
        if (plat_mkdirs((root + d).c_str(), 0755) != 0)
            fail("mkdir", errno);
    std::ofstream(root + "/etc/platform.conf") << "tessald_cert_host=" << kHost << "\n" << facts;
    std::ofstream(root + "/var/run/netns/global-vrf");
    std::random_device rd;
    char salt[32];
    // Two 32-bit values in hex make a 16-character salt; with "$6$", which selects SHA-512 crypt,
    // and the closing "$" that is 20 characters, within the 32 of the buffer.
    snprintf(salt, sizeof salt, "$6$%08x%08x$", rd(), rd());
    // crypt_r needs its work area zeroed before the first use.
    struct crypt_data cd = {};
    std::string p = root + "/etc/aaa/aaa.conf";
    // The name and password hashed here must stay the same as those login sends. The temporary
    // stream closes at the end of the statement, so the file is complete before its mode changes.
    std::ofstream(p) << "methodlist default local\nuser bench " << crypt_r("bench-pw", salt, &cd) << " *:4\n";
    chmod(p.c_str(), 0600);
}

}  // namespace

// exit does not unwind the caller's stack, so a Daemon living there is never destroyed; the
// processes and the namespace are therefore released here. The runtime root stays on disk.
void fail(const char *what, int code)
{
    fprintf(stderr, "%s failed: %d\n", what, code);
    stop_all();
    fib_netns_remove(g_netns);
    exit(1);
}

bool wait_until(const std::function<bool()> &cond)
{
    // 1500 tries with 20 ms after each make 30 s of sleeping; time spent inside cond comes on top.
    for (int i = 0; i < 1500; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void login(grpc::ClientContext &ctx)
{
    ctx.AddMetadata("username", "bench");
    ctx.AddMetadata("password", "bench-pw");
}

Daemon::Daemon(const char *prefix, bool rib, const char *argv0, bool servers, const std::string &facts) : rib_(rib)
{
    const std::string self = argv0;
    const std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN") : self.substr(0, self.rfind('/')) + "/../bin";
    std::string tmpl = bench::run_dir() + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so root_ is taken from tmpl only afterwards.
    if (!mkdtemp(tmpl.data()))
        fail("mkdtemp", 0);
    root_ = tmpl;
    setenv("TESSA_ROOT", root_.c_str(), 1);
    setenv("SLAPI_BACKEND", rib ? "rib" : "memory", 1);
    prepare(root_, facts);
    if (rib || servers) {
        spawn({bin + "/dravod"});
        // The RIB servers are started once dravod's socket exists.
        const std::string sock = root_ + "/var/run/dravo/dravod.sock";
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
    // Read only after the port answers: the root is new and prepare does not write this
    // certificate.
    grpc::SslCredentialsOptions o;
    o.pem_root_certs = slurp(root_ + "/misc/config/grpc/tessal.pem");
    grpc::ChannelArguments args;
    args.SetSslTargetNameOverride(kHost);
    // 64 << 20 is 67108864 bytes, 64 MiB, in each direction.
    args.SetMaxSendMessageSize(64 << 20);
    args.SetMaxReceiveMessageSize(64 << 20);
    ch_ = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::SslCredentials(o), args);
}

Daemon::~Daemon()
{
    stop_all();
}

int Daemon::stop()
{
    // Drops this object's reference before the server goes away; a stub made from the channel
    // holds its own, so callers reset theirs first.
    ch_.reset();
    stop_all();
    std::string cmd = "rm -rf " + root_;
    return system(cmd.c_str()) == 0 ? 0 : 1;
}

namespace {

void on_cookie(uint32_t, uint16_t, uint32_t cookie, void *user)
{
    static_cast<std::vector<uint32_t> *>(user)->push_back(cookie);
}

// Polled, not woken: a wake-up registration would be one more thing the
// baseline does that the figure it is compared with does not.
bool cookie_answered(coprin_conn_p c, uint32_t cookie)
{
    // The deadline keeps a cookie that never comes back from hanging the benchmark; a fetch error
    // ends the wait at once.
    auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        std::vector<uint32_t> got;
        if (coprin_fetch_update(c, &got, COPRIN_FETCH_FIB_FEEDBACK, (void *)on_cookie, COPRIN_FETCH_END) != 0)
            return false;
        for (uint32_t k : got)
            if (k == cookie)
                return true;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

// Two passes over one connection: pass 0 adds the routes and is timed, pass 1 deletes them so the
// table is left as found. With to_fib the clock also covers the wait for the cookie. Any failure
// in either pass turns the result into 0.
double batches(uint32_t routes, int paths, bool to_fib, uint32_t first, uint32_t *sent)
{
    uint32_t adds = 0;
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
    // The protocol id returned in pr goes into every batch below, so nothing can be sent without
    // exactly one registration result.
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
            uint32_t a = first + i;
            // Network byte order by hand: first 0x0d000000 with i = 256 gives 13.0.1.0.
            uint8_t p[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
            int rc = coprin4_batch_buffer_add_route(b, p, 32, 0, del);
            for (int h = 0; h < paths && !del; h++) {
                uint32_t nh = 0xc0a80001u + static_cast<uint32_t>(h);
                uint8_t n[4] = {uint8_t(nh >> 24), uint8_t(nh >> 16), uint8_t(nh >> 8), uint8_t(nh)};
                rc = coprin4_batch_buffer_add_path(b, 0, 0, n, nullptr, 0, 0, 0);
            }
            // A result of 2 is the signal to send the batch now and go on filling the same buffer.
            if (rc == 2 && coprin4_batch_buffer_send(c, b, out) <= 0)
                failed++;
            else if (rc == 2 && !del)
                adds++;
        }
        // 1 for the adds and 2 for the deletes, so a late answer to the first pass is not taken
        // for the second.
        const uint32_t cookie = 1 + static_cast<uint32_t>(del);
        if (to_fib && coprin_batch_buffer_feedback_cookie(c, b, cookie) != 1)
            failed++;
        // Sends what the route loop left in the buffer. A failed send is tried again until the
        // failure count passes 1000, which keeps a dead connection from looping forever.
        while (!coprin4_batch_buffer_is_empty(b)) {
            if (coprin4_batch_buffer_send(c, b, out) > 0)
                adds += del ? 0 : 1;
            else if (++failed > 1000)
                break;
        }
        // Skipped once something has failed, as the result is 0 anyway and the wait could last 60
        // s.
        if (to_fib && !failed && !cookie_answered(c, cookie))
            failed++;
        if (!del)
            rate = routes / std::chrono::duration<double>(Clock::now() - t0).count();
    }
    coprin4_batch_args_out_free(out);
    coprin4_batch_buffer_free(b);
    coprin_unbind(&c);
    if (sent)
        *sent = adds;
    return failed ? 0 : rate;
}

}  // namespace

double libcoprin_routes(uint32_t routes, int paths, uint32_t first, uint32_t *sent)
{
    return batches(routes, paths, false, first, sent);
}

double libcoprin_routes_to_fib(uint32_t routes, int paths, uint32_t *sent)
{
    return batches(routes, paths, true, 0x0c000000u, sent);
}

std::string fib_netns_make(const char *tag)
{
    if (geteuid() != 0)
        return "";
    const std::string ns = bench::netns_name(tag);
    const std::vector<std::vector<std::string>> steps = {
        {"netns", "add", ns},
        {"-n", ns, "link", "add", "fb0", "type", "veth", "peer", "name", "fb1"},
        {"-n", ns, "addr", "add", "192.168.0.254/24", "dev", "fb0"},
        {"-n", ns, "link", "set", "fb1", "up"},
        {"-n", ns, "link", "set", "fb0", "up"}};
    // Order matters: the namespace must exist before "-n" can enter it, and the link before its
    // address. A failing step removes what the earlier ones made.
    for (const auto &st : steps) {
        std::string cmd = "/usr/sbin/ip";
        for (const std::string &a : st)
            cmd += " " + a;
        if (system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
            fib_netns_remove(ns);
            return "";
        }
    }
    g_netns = ns;
    return ns;
}

std::string fib_netns_fact(const std::string &ns)
{
    return "fib_default_netns=/var/run/fib/" + ns + "\n";
}

// The fact's path is taken under the runtime root, so the link is made there and points to where
// ip keeps the namespace. Needs TESSA_ROOT, hence a constructed Daemon.
bool fib_netns_link(const std::string &ns)
{
    const std::string root = getenv("TESSA_ROOT");
    return plat_mkdirs((root + "/var/run/fib").c_str(), 0755) == 0 &&
           symlink(("/var/run/netns/" + ns).c_str(), (root + "/var/run/fib/" + ns).c_str()) == 0;
}

void fib_netns_remove(const std::string &ns)
{
    if (ns.empty())
        return;
    system(("/usr/sbin/ip netns del " + ns + " >/dev/null 2>&1").c_str());
    // Forgetting the name keeps a later fail from deleting it again.
    if (ns == g_netns)
        g_netns.clear();
}

pid_t fib_consumer_start(const char *argv0, int family)
{
    const std::string self = argv0;
    const std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN") : self.substr(0, self.rfind('/')) + "/../bin";
    const std::string prog = bin + "/fib_consumer";
    const std::string log = std::string(getenv("TESSA_ROOT")) + "/fib_consumer.out";
    const std::string fam = std::to_string(family);
    pid_t pid = fork();
    if (pid == 0) {
        // Set in the child and kept across exec, so the consumer is killed even when this program
        // leaves through fail, which does not know its pid.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The copies on 1 and 2 do not inherit close-on-exec, so output survives exec while
            // the original descriptor closes.
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execl(prog.c_str(), prog.c_str(), "-f", fam.c_str(), static_cast<char *>(nullptr));
        // _exit skips the parent's exit handlers and buffered output, both copied by fork. The
        // parent sees a failed exec as the joined line never appearing.
        _exit(127);
    }
    if (pid < 0)
        return -1;
    const std::string joined = "joined fundles_coprin" + fam;
    if (!wait_until([&] { return slurp(log).find(joined) != std::string::npos; })) {
        fib_consumer_stop(pid);
        return -1;
    }
    return pid;
}

void fib_consumer_stop(pid_t pid)
{
    // Not just a shortcut for "no consumer": kill with -1 would signal every process it may, and
    // with 0 the caller's own group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace bench

// Bulk output of one interactive session with triple DES: PuTTY's plink -1
// through the session-program stand-in to sessard and a terminal line,
// next to OpenSSH's sshd and ssh with -c 3des-cbc on loopback, in the
// same run. OpenSSH no longer speaks protocol 1, but plink speaks both, so
// plink with protocol 2 and 3des-cbc against sshd is the same-client
// baseline; OpenSSH's own pair is shown too. Beside each figure the bench
// shows the CPU share of its client (near 100%: the client is the bound)
// and the server's own CPU per MiB, the like-for-like server comparison.
// The three take turns for three rounds; the median round of each counts.
// Starts a private dravod and sshd under a fresh runtime root; TESSA_BIN
// (or the bin folder beside this program's) holds the programs.
//
//   ssh1_bench [megabytes]
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vty.h"
#include "bench_usage.h"
#include "proc_cpu.h"
#include "bench_root.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
std::string g_bin, g_root;
std::atomic<pid_t> g_handler{-1};  // the session program of the current connection
pid_t g_sshd = -1;
pid_t handler_root() { return g_handler; }
pid_t sshd_root() { return g_sshd; }

pid_t spawn(const std::vector<std::string> &args, int in = -1, int out = -1, int err = -1)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&fa, in, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&fa, out, 1);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&fa, err, 2);
    std::vector<char *> av;
    for (auto &a : args)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int run(const std::vector<std::string> &args)
{
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t p = spawn(args, devnull, devnull, devnull);
    close(devnull);
    int st = -1;
    if (p > 0)
        waitpid(p, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof(a);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

// CPU seconds a process has used so far: the scheduler's nanosecond
// count where the kernel keeps one, else user + system ticks.
double proc_cpu(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/schedstat", static_cast<int>(pid));
    if (FILE *f = fopen(path, "re")) {
        unsigned long long ns = 0;
        int got = fscanf(f, "%llu", &ns);
        fclose(f);
        if (got == 1)
            return static_cast<double>(ns) / 1e9;
    }
    return bench::proc_cpu_secs(pid);
}

struct Proc {
    pid_t pid, ppid;
    std::string comm;
};

std::vector<Proc> all_procs()
{
    std::vector<Proc> v;
    DIR *d = opendir("/proc");
    if (!d)
        return v;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string st;
        std::getline(in, st);
        size_t l = st.find('('), r = st.rfind(')');
        if (l == std::string::npos || r == std::string::npos || r < l)
            continue;
        int ppid = 0;
        if (sscanf(st.c_str() + r + 1, " %*c %d", &ppid) != 1)
            continue;
        v.push_back({static_cast<pid_t>(atoi(e->d_name)), static_cast<pid_t>(ppid), st.substr(l + 1, r - l - 1)});
    }
    closedir(d);
    return v;
}

// CPU seconds, per process, of the server's own processes: `root` and its
// descendants whose name is one of `names` (the shell and the command the
// session runs are not the server's cost; both servers run the same ones).
std::map<pid_t, double> server_cpu(pid_t root, const std::vector<std::string> &names)
{
    std::vector<Proc> ps = all_procs();
    std::vector<pid_t> tree = {root};
    for (size_t i = 0; i < tree.size(); i++)
        for (const Proc &p : ps)
            if (p.ppid == tree[i])
                tree.push_back(p.pid);
    std::map<pid_t, double> m;
    for (pid_t t : tree)
        for (const Proc &p : ps)
            if (p.pid == t && std::find(names.begin(), names.end(), p.comm) != names.end())
                m[t] = proc_cpu(t);
    return m;
}

// What the processes alive at the end used since the start; one that
// started in between counts from zero.
double used(const std::map<pid_t, double> &from, const std::map<pid_t, double> &to)
{
    double s = 0;
    for (auto &[pid, t] : to) {
        auto it = from.find(pid);
        s += t - (it == from.end() ? 0 : it->second);
    }
    return s;
}

struct Result {
    double mib_s = 0;        // MiB per second of output
    double client_share = 0; // client CPU seconds per wall second
    double server_s_mib = 0; // server CPU seconds per MiB
};

// Runs a client with pipes; `script` is typed after `prompt` shows (or at
// once without one). Counts output bytes after `start_mark` until `want`
// and, over the same span, the CPU of the client and of the server's
// processes under `server_root()` named in `server_names`.
Result measure(const std::vector<std::string> &client, const std::string &prompt, const std::string &script,
               const std::string &start_mark, size_t want, pid_t (*server_root)(),
               const std::vector<std::string> &server_names)
{
    Result res;
    int pi[2], po[2];
    if (pipe2(pi, O_CLOEXEC) != 0 || pipe2(po, O_CLOEXEC) != 0)
        return res;
    pid_t pid = spawn(client, pi[0], po[1], po[1]);
    close(pi[0]);
    close(po[1]);
    if (pid <= 0)
        return res;
    std::string seen;
    char buf[65536];
    bool typed = prompt.empty();
    if (typed)
        (void)!write(pi[1], script.data(), script.size());
    size_t count = 0;
    bool counting = false;
    Clock::time_point t0{}, t1{};
    double c0 = 0, c1 = 0;
    std::map<pid_t, double> s0, s1;
    for (;;) {
        pollfd p = {po[0], POLLIN, 0};
        if (poll(&p, 1, 120000) <= 0)
            break;
        ssize_t n = read(po[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        if (!counting) {
            seen.append(buf, static_cast<size_t>(n));
            if (!typed && seen.find(prompt) != std::string::npos) {
                (void)!write(pi[1], script.data(), script.size());
                typed = true;
            }
            size_t m = seen.find(start_mark);
            if (typed && m != std::string::npos) {
                counting = true;
                c0 = proc_cpu(pid);
                s0 = server_cpu(server_root(), server_names);
                t0 = Clock::now();
                count = seen.size() - m - start_mark.size();
            }
        } else {
            count += static_cast<size_t>(n);
        }
        if (counting && count >= want) {
            t1 = Clock::now();
            c1 = proc_cpu(pid);
            s1 = server_cpu(server_root(), server_names);
            break;
        }
    }
    close(pi[1]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(po[0]);
    if (!counting || count < want) {
        fprintf(stderr, "ssh1_bench: %s: no full output (%zu bytes); it showed:\n%.2000s\n", client[0].c_str(),
                count, seen.c_str());
        return res;
    }
    double s = std::chrono::duration<double>(t1 - t0).count();
    double mib = static_cast<double>(count) / 1048576.0;
    if (s > 0) {
        res.mib_s = mib / s;
        res.client_share = (c1 - c0) / s;
        res.server_s_mib = used(s0, s1) / mib;
    }
    return res;
}

// The protocol-1 fingerprint plink takes: MD5 of modulus then exponent.
std::string ssh1_fingerprint(const std::string &pem)
{
    FILE *f = fopen(pem.c_str(), "r");
    if (!f)
        return "";
    EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    BIGNUM *n = nullptr, *e = nullptr;
    std::string out;
    if (k && EVP_PKEY_get_bn_param(k, "n", &n) == 1 && EVP_PKEY_get_bn_param(k, "e", &e) == 1) {
        std::vector<uint8_t> b(static_cast<size_t>(BN_num_bytes(n) + BN_num_bytes(e)));
        BN_bn2bin(n, b.data());
        BN_bn2bin(e, b.data() + BN_num_bytes(n));
        uint8_t md[16];
        unsigned len = 0;
        EVP_Digest(b.data(), b.size(), md, &len, EVP_md5(), nullptr);
        char h[4];
        for (unsigned i = 0; i < len; i++) {
            snprintf(h, sizeof(h), i ? ":%02x" : "%02x", md[i]);
            out += h;
        }
    }
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(k);
    return out;
}

// The protocol-2 fingerprint plink takes: "SHA256:" and the unpadded
// base64 of the SHA-256 of the public key blob.
std::string ssh2_fingerprint(const std::string &pub)
{
    std::ifstream in(pub);
    std::string type, b64;
    in >> type >> b64;
    std::vector<uint8_t> blob(b64.size());
    int n = EVP_DecodeBlock(blob.data(), reinterpret_cast<const uint8_t *>(b64.data()), static_cast<int>(b64.size()));
    if (n <= 0)
        return "";
    n -= static_cast<int>(std::count(b64.end() - std::min<size_t>(2, b64.size()), b64.end(), '='));
    uint8_t md[32];
    unsigned len = 0;
    EVP_Digest(blob.data(), static_cast<size_t>(n), md, &len, EVP_sha256(), nullptr);
    char out[64];
    int m = EVP_EncodeBlock(reinterpret_cast<uint8_t *>(out), md, static_cast<int>(len));
    std::string s(out, static_cast<size_t>(m));
    while (!s.empty() && s.back() == '=')
        s.pop_back();
    return "SHA256:" + s;
}

// The acceptor the session program needs: one connection at a time.
void acceptor(int l, std::atomic<bool> *stop)
{
    std::string prog = g_root + "/pkg/bin/sshd_child_handler";
    while (!*stop) {
        pollfd p = {l, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, c, 3);
        const char *av[] = {"sshd_child_handler", "3", "1", "22", "2", "1", "0", nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, const_cast<char **>(av), environ) == 0)
            g_handler = pid;
        posix_spawn_file_actions_destroy(&fa);
        close(c);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Rounds {
    std::vector<double> mib_s, share, cpu;
    void add(const Result &r)
    {
        mib_s.push_back(r.mib_s);
        share.push_back(r.client_share);
        cpu.push_back(r.server_s_mib);
    }
    bool ok() const { return std::find(mib_s.begin(), mib_s.end(), 0.0) == mib_s.end(); }
};

void row(const char *what, const Rounds &r)
{
    auto mm = [](const std::vector<double> &v, double k, const char *f) {
        char b[64];
        snprintf(b, sizeof(b), f, median(v) * k, *std::min_element(v.begin(), v.end()) * k,
                 *std::max_element(v.begin(), v.end()) * k);
        return std::string(b);
    };
    printf("  %-40s %-22s %-16s %s\n", what, mm(r.mib_s, 1, "%.2f (%.2f-%.2f)").c_str(),
           mm(r.share, 100, "%.0f%% (%.0f-%.0f)").c_str(), mm(r.cpu, 1000, "%.1f (%.1f-%.1f)").c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: ssh1_bench [megabytes]   (default 8)\nBulk output of one interactive session through sessard under plink -1, beside sshd under plink -2\nand OpenSSH's own pair, with client CPU shares and server CPU per MiB.\n"))
        return 0;
    size_t mb = argc > 1 ? strtoul(argv[1], nullptr, 10) : 8;
    if (mb == 0 || mb > 4096) {
        fprintf(stderr, "usage: ssh1_bench [megabytes]\n");
        return 2;
    }
    size_t want = mb << 20;
    const char *b = getenv("TESSA_BIN");
    if (b) {
        g_bin = b;
    } else {
        char self[PATH_MAX];
        if (!realpath(argv[0], self))
            return 1;
        g_bin = std::string(self).substr(0, std::string(self).rfind('/')) + "/../bin";
    }
    std::string tmpl_path = bench::run_dir() + "/ssh1_bench.XXXXXX";
    char *tmpl = tmpl_path.data();
    if (!mkdtemp(tmpl))
        return 1;
    g_root = tmpl;
    setenv("TESSA_ROOT", g_root.c_str(), 1);
    signal(SIGCHLD, SIG_DFL);
    mkdir((g_root + "/pkg").c_str(), 0755);
    mkdir((g_root + "/pkg/bin").c_str(), 0755);
    for (const char *p : {"sshd_child_handler", "sessard", "vty_login"})
        symlink((g_bin + "/" + p).c_str(), (g_root + "/pkg/bin/" + p).c_str());
    // The line's exec prompt answers no bulk command, so this private
    // install runs a plain shell in its place: both servers then run the
    // same command.
    {
        std::string ex = g_root + VTY_EXEC_PATH;
        std::ofstream(ex) << "#!/bin/sh\nPATH=/usr/bin:/bin exec /bin/sh\n";
        chmod(ex.c_str(), 0755);
    }
    pid_t dravod = spawn({g_bin + "/dravod"});
    std::string key = g_root + "/var/crypto/keys/ssh-host-rsa.257";
    run({"/usr/bin/mkdir", "-p", g_root + "/var/crypto/keys"});
    run({"/usr/bin/openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key});
    chmod(key.c_str(), 0600);
    const char *pw = "bench-Pass1";
    vty_password_set("bench", pw);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the broker's start-up, not a measurement

    // protocol 1 through sessard
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof(a);
    bind(l, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(l, 4);
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &al);
    int p1 = ntohs(a.sin_port);
    std::atomic<bool> stop{false};
    std::thread acc(acceptor, l, &stop);
    std::string fp = ssh1_fingerprint(key);
    if (fp.empty())
        fprintf(stderr, "ssh1_bench: no host key fingerprint from plink\n");

    // OpenSSH with 3des-cbc
    mkdir("/run/sshd", 0755);  // sshd's privilege-separation folder
    std::string d = g_root + "/openssh";
    mkdir(d.c_str(), 0700);
    run({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", d + "/host"});
    run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/user"});
    run({"/usr/bin/cp", d + "/user.pub", d + "/authorized_keys"});
    int p2 = free_port();
    std::ofstream(d + "/sshd_config") << "Port " << p2 << "\nListenAddress 127.0.0.1\nHostKey " << d
                                      << "/host\nAuthorizedKeysFile " << d
                                      << "/authorized_keys\nCiphers 3des-cbc\nPasswordAuthentication no\n"
                                         "StrictModes no\nUsePAM no\nPidFile none\nLogLevel ERROR\n";
    g_sshd = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"});
    // plink for protocol 2: its key, and a saved session that ranks 3DES
    // above the warning line (in batch mode a warning is a refusal). It
    // asks for agent forwarding only so that it keeps a flow-control
    // window: without one sshd buffers the whole output in memory.
    run({"/usr/bin/puttygen", d + "/user", "-o", d + "/user.ppk", "-O", "private"});
    std::string home = d + "/home";
    run({"/usr/bin/mkdir", "-p", home + "/.putty/sessions"});
    std::ofstream(home + "/.putty/sessions/bench") << "Cipher\\3des,aes,chacha20,aesgcm,blowfish,arcfour,des,WARN\\\n";
    std::string fp2 = ssh2_fingerprint(d + "/host.pub");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // sshd's start-up

    // The session stays a moment after its output, so its server is still
    // there to be measured when the client has read the last byte.
    std::string body = "yes 0123456789abcdef0123456789abcdef | head -c " + std::to_string(want) + "; sleep 3";
    Rounds ours, base, own;
    for (int round = 0; round < 3; round++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the session table's rate window
        ours.add(measure({"/usr/bin/plink", "-1", "-batch", "-hostkey", fp, "-P", std::to_string(p1), "-l", "bench",
                          "127.0.0.1"},
                         "Password: ", std::string(pw) + "\nstty -echo; echo go""o; " + body + "; exit\n", "goo\r\n",
                         want, handler_root, {"sshd_child_hand", "sessard"}));
        // The session block is reused: the last session ends first.
        if (pid_t h = g_handler.exchange(-1); h > 0)
            waitpid(h, nullptr, 0);
        base.add(measure({"/usr/bin/env", "HOME=" + home, "/usr/bin/plink", "-load", "bench", "-ssh", "-2", "-A", "-batch",
                          "-hostkey", fp2, "-i", d + "/user.ppk", "-P", std::to_string(p2), "-l", "root", "127.0.0.1",
                          "echo goo; " + body},
                         "", "", "goo\n", want, sshd_root, {"sshd"}));
        own.add(measure({"/usr/bin/ssh", "-T", "-c", "3des-cbc", "-i", d + "/user", "-p", std::to_string(p2), "-o",
                          "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                          "-o", "LogLevel=ERROR", "root@127.0.0.1", "echo goo; " + body},
                         "", "", "goo\n", want, sshd_root, {"sshd"}));
    }
    stop = true;
    acc.join();
    close(l);
    kill(g_sshd, SIGTERM);
    waitpid(g_sshd, nullptr, 0);
    kill(dravod, SIGTERM);
    waitpid(dravod, nullptr, 0);
    if (!getenv("SSH1_BENCH_KEEP"))
        run({"/usr/bin/rm", "-rf", g_root});

    printf("bulk output of one session, 3DES, %zu MiB of text on loopback; median (min-max) of 3 rounds\n", mb);
    if (!ours.ok() || !base.ok() || !own.ok()) {
        printf("  failed\n");
        return 1;
    }
    printf("  %-40s %-22s %-16s %s\n", "", "MiB/s", "client CPU", "server CPU ms/MiB");
    row("plink -1 -> session program -> sessard", ours);
    row("plink -2 (3des-cbc) -> OpenSSH sshd", base);
    row("ssh -c 3des-cbc -> OpenSSH sshd", own);
    double f = median(ours.mib_s), bl = median(base.mib_s);
    printf("bulk MiB/s, same client: figure %.2f, baseline %.2f, ratio %.2f (goal >= 0.80)\n", f, bl, f / bl);
    // Server CPU per MiB: a ratio of baseline to figure, so that above 1
    // means cheaper than sshd, like a throughput ratio.
    double fc = median(ours.cpu);
    for (auto [what, r] : {std::pair<const char *, const Rounds *>{"sshd under plink -2", &base}, {"sshd under ssh", &own}}) {
        double bc = median(r->cpu);
        printf("server CPU ms/MiB against %s: figure %.1f, baseline %.1f, ratio %.2f (goal >= 0.80)\n", what,
               fc * 1000, bc * 1000, fc > 0 ? bc / fc : 0);
    }
    return 0;
}

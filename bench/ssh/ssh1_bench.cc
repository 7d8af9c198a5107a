// Bulk output of one interactive session with triple DES: PuTTY's plink -1
// through the session-program stand-in to sessard and a terminal line,
// next to OpenSSH's sshd and ssh with -c 3des-cbc on loopback, in the
// same run. Starts a private dravod and sshd under a fresh runtime root;
// TESSA_BIN (or this program's folder) holds the programs.
//
//   ssh1_bench [megabytes]
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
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

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
std::string g_bin, g_root;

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

// Runs a client with pipes; `script` is typed after `prompt` shows (or at
// once without one). Counts output bytes after `start_mark` until the end;
// bytes per second, or 0.
double measure(const std::vector<std::string> &client, const std::string &prompt, const std::string &script,
               const std::string &start_mark, size_t want)
{
    int pi[2], po[2];
    if (pipe2(pi, O_CLOEXEC) != 0 || pipe2(po, O_CLOEXEC) != 0)
        return 0;
    pid_t pid = spawn(client, pi[0], po[1], po[1]);
    close(pi[0]);
    close(po[1]);
    if (pid <= 0)
        return 0;
    std::string seen;
    char buf[65536];
    bool typed = prompt.empty();
    if (typed)
        (void)!write(pi[1], script.data(), script.size());
    size_t count = 0;
    bool counting = false;
    Clock::time_point t0{}, t1{};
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
                t0 = Clock::now();
            }
            size_t m = seen.find(start_mark);
            if (typed && m != std::string::npos) {
                counting = true;
                if (t0 == Clock::time_point{})
                    t0 = Clock::now();
                count = seen.size() - m - start_mark.size();
            }
        } else {
            count += static_cast<size_t>(n);
        }
        if (counting && count >= want) {
            t1 = Clock::now();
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
        return 0;
    }
    double s = std::chrono::duration<double>(t1 - t0).count();
    return s > 0 ? static_cast<double>(count) / s : 0;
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
        pid_t pid;
        posix_spawn(&pid, prog.c_str(), &fa, nullptr, const_cast<char **>(av), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(c);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    size_t mb = argc > 1 ? strtoul(argv[1], nullptr, 10) : 8;
    size_t want = mb << 20;
    const char *b = getenv("TESSA_BIN");
    if (b) {
        g_bin = b;
    } else {
        char self[PATH_MAX];
        if (!realpath(argv[0], self))
            return 1;
        g_bin = std::string(self).substr(0, std::string(self).rfind('/'));
    }
    char tmpl[] = "/tmp/ssh1_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_root = tmpl;
    setenv("TESSA_ROOT", g_root.c_str(), 1);
    signal(SIGCHLD, SIG_DFL);
    mkdir((g_root + "/pkg").c_str(), 0755);
    mkdir((g_root + "/pkg/bin").c_str(), 0755);
    for (const char *p : {"sshd_child_handler", "sessard", "vty_login"})
        symlink((g_bin + "/" + p).c_str(), (g_root + "/pkg/bin/" + p).c_str());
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the session table's rate window
    std::string cmd = "stty -echo; echo go""o; yes 0123456789abcdef0123456789abcdef | head -c " + std::to_string(want) + "; exit\n";
    double v1 = measure({"/usr/bin/plink", "-1", "-batch", "-hostkey", fp, "-P", std::to_string(p1), "-l", "bench",
                         "127.0.0.1"},
                        "Password: ", std::string(pw) + "\n" + cmd, "goo\r\n", want);
    stop = true;
    acc.join();
    close(l);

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
                                         "StrictModes no\nUsePAM no\nPidFile none\n";
    pid_t sshd = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // sshd's start-up
    double v2 = measure({"/usr/bin/ssh", "-T", "-c", "3des-cbc", "-i", d + "/user", "-p", std::to_string(p2), "-o",
                         "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                         "root@127.0.0.1", "echo goo; yes 0123456789abcdef0123456789abcdef | head -c " + std::to_string(want) + ""},
                        "", "", "goo\n", want);
    kill(sshd, SIGTERM);
    waitpid(sshd, nullptr, 0);
    kill(dravod, SIGTERM);
    waitpid(dravod, nullptr, 0);
    if (!getenv("SSH1_BENCH_KEEP"))
        run({"/usr/bin/rm", "-rf", g_root});

    printf("bulk output of one session, 3DES, %zu MiB of text on loopback\n", mb);
    printf("  %-44s %8.2f MiB/s\n", "plink -1 -> session program -> sessard", v1 / 1048576.0);
    printf("  %-44s %8.2f MiB/s\n", "ssh -c 3des-cbc -> OpenSSH sshd", v2 / 1048576.0);
    return v1 > 0 && v2 > 0 ? 0 : 1;
}

// The protocol-1 client against sessard on port 22 in a test network
// namespace (an acceptor there hands connections to the session-program
// stand-in), on a pseudo-terminal as a user would run it: the known-host
// prompt on first contact, acceptance next time, refusal after the host
// key changes, refusal without a known-hosts file.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "crypto_engine_ssh1.h"
#include "dravo_testsupport.h"
#include "plat_root.h"
#include "ssh1_test_client.h"
#include "ssh_scenario.h"
#include "tessa_test.h"
#include "vty.h"

using namespace ssh_scenario;
using tessa_test::wait_for;

extern char **environ;

namespace {

const char *const kUser = "tester";
const char *const kPassword = "c0rrect-Horse";

// Listens on port 22 inside the namespace and starts the session program
// for every connection, with the connection on descriptor 3.
class Acceptor {
public:
    explicit Acceptor(const std::string &ns_path)
    {
        std::atomic<int> ready{0};
        t_ = std::thread([this, ns_path, &ready] {
            int ns = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
                ready = -1;
                return;
            }
            close(ns);
            int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(22);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(l, 4) != 0) {
                ready = -1;
                return;
            }
            ready = 1;
            std::string prog = tessa_test::bin_path("sshd_child_handler");
            while (!stop_) {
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
                if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, const_cast<char **>(av), environ) == 0)
                    children_.push_back(pid);
                posix_spawn_file_actions_destroy(&fa);
                close(c);
            }
            close(l);
        });
        while (ready == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ok_ = ready == 1;
    }
    ~Acceptor()
    {
        stop_ = true;
        t_.join();
        for (pid_t p : children_) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }

private:
    std::thread t_;
    std::atomic<bool> stop_{false};
    std::vector<pid_t> children_;
    bool ok_ = false;
};

// A protocol-1 server of the test's own: it offers the given ciphers and
// authentication methods, and either accepts the user name at once or asks
// for a password (answers the user name with failure) and records it.
class FakeServer {
public:
    FakeServer(const std::string &ns_path, uint32_t cipher_mask, ce_keypair_t *host, uint32_t auth_mask = 8,
               bool user_ok = false)
        : mask_(cipher_mask), auth_(auth_mask), user_ok_(user_ok), hkey_(host)
    {
        std::atomic<int> ready{0};
        t_ = std::thread([this, ns_path, &ready] {
            int ns = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
                ready = -1;
                return;
            }
            close(ns);
            int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(22);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(l, 1) != 0) {
                ready = -1;
                return;
            }
            ready = 1;
            pollfd p = {l, POLLIN, 0};
            int c = poll(&p, 1, 60000) == 1 ? accept4(l, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            close(l);
            if (c >= 0)
                serve(c);
        });
        while (ready == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ok_ = ready == 1;
    }
    ~FakeServer() { join(); }
    void join()
    {
        if (t_.joinable())
            t_.join();
    }
    bool ok() const { return ok_; }
    std::string password, log;

private:
    void serve(int sock)
    {
        using namespace ssh1_test;
        Client k(sock);  // the same packet layer, on the server's side
        (void)!write(sock, "SSH-1.5-fake\n", 13);
        uint8_t *line = nullptr;
        uint32_t n = 0;
        if (ssh_receive(&line, &n, SSH1_MODE_RAW, &k.c) != 0)
            return;
        free(line);
        ce_keypair_req_t r768 = {"s", 1, 0, 768, 256};
        ce_keypair_t *skey = nullptr, *hkey = hkey_;
        crypto_engine_generate_keypair(&r768, &skey);
        auto mp = [](const uint8_t *p, uint32_t len) {
            return std::string(1, static_cast<char>((len * 8) >> 8)) + static_cast<char>(len * 8) +
                   std::string(reinterpret_cast<const char *>(p), len);
        };
        std::string cookie = "COOKIE!!";
        std::string pub = cookie + u32(768) + mp(skey->pub.exponent, skey->pub.exponent_len) +
                          mp(skey->pub.modulus, skey->pub.modulus_len) + u32(1024) +
                          mp(hkey->pub.exponent, hkey->pub.exponent_len) + mp(hkey->pub.modulus, hkey->pub.modulus_len) +
                          u32(0) + u32(mask_) + u32(auth_);
        std::string d;
        int t;
        if (k.send(SSH1_SMSG_PUBLIC_KEY, pub) && (t = k.recv(&d)) == SSH1_CMSG_SESSION_KEY && d.size() > 11) {
            log += "key;";
            // Unwrap with the larger (host) key, then the server key.
            uint32_t bits = (static_cast<uint8_t>(d[9]) << 8) | static_cast<uint8_t>(d[10]);
            std::string in = d.substr(11, (bits + 7) / 8);
            std::string mid = rsa_dec(hkey, in), key = rsa_dec(skey, std::string(96 - std::min<size_t>(96, mid.size()), '\0') + mid);
            uint8_t sid[16];
            ssh_session_id_compute(sid, reinterpret_cast<const uint8_t *>(cookie.data()), hkey->pub.modulus_len,
                                   hkey->pub.modulus, skey->pub.modulus_len, skey->pub.modulus);
            key = std::string(32 - std::min<size_t>(32, key.size()), '\0') + key;
            for (int i = 0; i < 16; i++)
                key[static_cast<size_t>(i)] = static_cast<char>(key[static_cast<size_t>(i)] ^ sid[i]);
            ssh_set_cipher(SSH1_CIPHER_3DES, reinterpret_cast<const uint8_t *>(key.data()), 32, &k.c);
            k.send(SSH1_SMSG_SUCCESS, "");
            bool logged_in = false;
            if (k.recv(&d) == SSH1_CMSG_USER) {
                if (user_ok_) {
                    logged_in = k.send(SSH1_SMSG_SUCCESS, "");
                } else if (k.send(SSH1_SMSG_FAILURE, "") && (t = k.recv(&d)) == SSH1_CMSG_AUTH_PASSWORD &&
                           d.size() >= 4) {
                    password = d.substr(4);
                    logged_in = k.send(SSH1_SMSG_SUCCESS, "");
                } else {
                    log += "no password;";
                }
            }
            if (logged_in) {
                if (k.recv(&d) == SSH1_CMSG_REQUEST_PTY && k.send(SSH1_SMSG_SUCCESS, "") &&
                    k.recv(&d) == SSH1_CMSG_EXEC_SHELL) {
                    k.send(SSH1_SMSG_STDOUT_DATA, str("fake-shell\r\n"));
                    k.send(SSH1_SMSG_EXITSTATUS, u32(0));
                    if (k.recv(&d) == SSH1_CMSG_EXIT_CONFIRMATION)
                        log += "confirmed;";
                }
            }
        } else {
            log += "no key;";
        }
        crypto_engine_free_keypair(skey);
    }
    static std::string rsa_dec(ce_keypair_t *kp, const std::string &in)
    {
        ce_rsa_req_t req;
        memset(&req, 0, sizeof(req));
        req.op = CE_OP_RSA_DECRYPT;
        req.in = reinterpret_cast<const uint8_t *>(in.data());
        req.in_len = static_cast<uint32_t>(in.size());
        req.key_sel = CE_KEY_SEL_GENERATED;
        req.priv = kp->priv;
        if (crypto_engine_decrypt(&req) != 0)
            return "";
        std::string out(reinterpret_cast<char *>(req.out), req.out_len);
        free(req.out);
        return out;
    }
    uint32_t mask_, auth_;
    bool user_ok_;
    ce_keypair_t *hkey_;
    std::thread t_;
    bool ok_ = false;
};

// clepsy on a pseudo-terminal of its own (its controlling terminal).
struct Terminal {
    pid_t pid = -1;
    int master = -1;
    std::string got;
    bool wait_text(const std::string &t)
    {
        int err = 0;
        got += read_until(master, t, &err, 60000);
        return got.find(t) != std::string::npos;
    }
    void type(const std::string &s) { (void)!write(master, s.data(), s.size()); }
    // Waits for the end of the output and of the process; the terminal stays.
    int wait_keep()
    {
        int err = 0;
        got += read_until(master, "", &err, 60000);
        int st = -1;
        for (int i = 0; i < 6000 && waitpid(pid, &st, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return st;
    }
    int wait()
    {
        int st = wait_keep();
        close(master);
        return st;
    }
};

class Clepsy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        ASSERT_TRUE(ns_.ok());
        ASSERT_TRUE(broker_.ready());
        ssh1_test::link_programs(root_);
        ASSERT_EQ(vty_password_set(kUser, kPassword), 0);
        ssh1_test::make_host_key(root_, 2048);
    }

    Terminal run(const std::vector<std::string> &extra = {}, const std::string &host = "127.0.0.1")
    {
        Terminal t;
        t.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(t.master);
        unlockpt(t.master);
        char slave[64];
        ptsname_r(t.master, slave, sizeof(slave));
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, slave, O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&fa, 0, 1);
        posix_spawn_file_actions_adddup2(&fa, 0, 2);
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
        std::string prog = tessa_test::bin_path("clepsy");
        std::vector<std::string> args = {"/usr/sbin/ip", "netns", "exec", ns_.name(), prog, host, "-l", kUser};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> av;
        for (auto &a : args)
            av.push_back(a.data());
        av.push_back(nullptr);
        std::vector<std::string> env;
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "TERM=", 5) != 0)
                env.push_back(*e);
        env.push_back("TERM=vt100");
        std::vector<char *> ev;
        for (auto &e : env)
            ev.push_back(e.data());
        ev.push_back(nullptr);
        posix_spawn(&t.pid, av[0], &fa, &at, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&at);
        return t;
    }

    // Logs in at the remote line and tries the exec prompt; `end` ends it.
    void shell(Terminal &t, const std::string &tag, const std::string &end = "exit\n")
    {
        ASSERT_TRUE(t.wait_text("Password: ")) << t.got;
        t.type(std::string(kPassword) + "\n");
        t.type("show " + tag + "\n");
        ASSERT_TRUE(t.wait_text("% Unknown command: show " + tag)) << t.got;
        t.type("show version\n");
        ASSERT_TRUE(t.wait_text("software, version")) << t.got;
        t.type(end);
        int st = t.wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << t.got;
        EXPECT_EQ(t.got.find(kPassword), std::string::npos);
    }

    std::string known()
    {
        std::string out;
        dravo_cli({"list", "/oper/crypto-ssh/client/host_pubkey/127.0.0.1/"}, &out);
        return out;
    }

    tessa_test::TempRoot root_;
    NetNs ns_;
    dravo_test::Broker broker_;
};

TEST_F(Clepsy, KnownHostPromptAcceptanceAndChangedKey)
{
    Acceptor acc(ns_.path());
    ASSERT_TRUE(acc.ok());

    // No known-hosts file configured: the key cannot be checked, refused.
    Terminal t = run();
    t.wait();
    EXPECT_EQ(t.got.find("Password: "), std::string::npos) << t.got;
    EXPECT_EQ(t.got.find("Are you sure"), std::string::npos) << t.got;

    std::string out;
    ASSERT_EQ(dravo_cli({"set", "-t", "string", "/cfg/gl/crypto/ssh/client/host_pubkey", "disk0/known_hosts"}, &out),
              0)
        << out;

    // First contact: asked; "no" refuses and stores nothing.
    t = run();
    ASSERT_TRUE(t.wait_text("Are you sure you want to continue connecting")) << t.got;
    t.type("no\n");
    t.wait();
    EXPECT_EQ(t.got.find("Password: "), std::string::npos) << t.got;
    EXPECT_EQ(known().find("rsa1-2048"), std::string::npos) << known();

    // "yes" stores the key in the data store and in the file.
    t = run();
    ASSERT_TRUE(t.wait_text("Are you sure you want to continue connecting")) << t.got;
    t.type("yes\n");
    shell(t, "first");
    EXPECT_NE(known().find("rsa1-2048"), std::string::npos) << known();
    std::string file = tessa_test::read_file(root_.host("/disk0/known_hosts"));
    EXPECT_NE(file.find("host_pubkey/127.0.0.1/rsa1-2048\t6\t"), std::string::npos) << file;

    // Next time: accepted without a question. A "~" inside a line is data.
    t = run();
    shell(t, "second", "show a~b\nexit\n");
    EXPECT_NE(t.got.find("Unknown command: show a~b"), std::string::npos) << t.got;
    EXPECT_EQ(t.got.find("Are you sure"), std::string::npos) << t.got;

    // A fresh store learns the key again from the file. The connection
    // leaves from the loopback interface's address.
    ASSERT_EQ(dravo_cli({"delete", "/oper/crypto-ssh/client/host_pubkey/127.0.0.1/rsa1-2048"}, &out), 0) << out;
    t = run({"-s", "lo"});
    shell(t, "third");
    EXPECT_EQ(t.got.find("Are you sure"), std::string::npos) << t.got;

    // A source interface that does not exist: no connection.
    t = run({"-s", "nosuch0"});
    t.wait();
    EXPECT_EQ(t.got.find("Password: "), std::string::npos) << t.got;

    // The server's host key changes: reported and refused, no question.
    ssh1_test::make_host_key(root_, 2048);
    t = run();
    t.wait();
    EXPECT_NE(t.got.find("CHANGED"), std::string::npos) << t.got;
    EXPECT_EQ(t.got.find("Are you sure"), std::string::npos) << t.got;
    EXPECT_EQ(t.got.find("Password: "), std::string::npos) << t.got;

    // The client's session records are gone once it ended.
    dravo_cli({"list", "/oper/crypto-ssh/client/"}, &out);
    EXPECT_EQ(out.find("&&"), std::string::npos) << out;
}

// The server asks for a password: typed with echo off, sent whole (only
// the line end is dropped), and the terminal's mode comes back at the end.
// A server without triple DES is refused.
// A link-local peer over a veth pair between the client's namespace and a
// second one: the client sends from its interface's link-local address.
TEST_F(Clepsy, LinkLocalPeerGetsTheInterfaceAddress)
{
    NetNs peer;
    ASSERT_TRUE(peer.ok());
    std::string out;
    const std::string ip = "/usr/sbin/ip";
    for (const std::vector<std::string> &cmd : std::vector<std::vector<std::string>>{
             {ip, "-n", ns_.name(), "link", "add", "va", "type", "veth", "peer", "name", "vb", "netns", peer.name()},
             {ip, "-n", ns_.name(), "link", "set", "va", "addrgenmode", "none"},
             {ip, "-n", peer.name(), "link", "set", "vb", "addrgenmode", "none"},
             {ip, "-n", ns_.name(), "addr", "add", "fe80::a/64", "dev", "va", "nodad"},
             {ip, "-n", peer.name(), "addr", "add", "fe80::b/64", "dev", "vb", "nodad"},
             {ip, "-n", ns_.name(), "link", "set", "va", "up"},
             {ip, "-n", peer.name(), "link", "set", "vb", "up"}})
        ASSERT_EQ(0, ssh_scenario::run_all(cmd, &out)) << cmd[4] << " " << out;
    // The peer accepts one connection and notes where it came from.
    std::atomic<int> ready{0};
    std::string from;
    std::thread server([&] {
        int ns = open(peer.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
            ready = -1;
            return;
        }
        close(ns);
        int l = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(22);
        inet_pton(AF_INET6, "fe80::b", &a.sin6_addr);
        a.sin6_scope_id = if_nametoindex("vb");
        if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0) {
            ready = -1;
            close(l);
            return;
        }
        ready = 1;
        struct pollfd p = {l, POLLIN, 0};
        if (poll(&p, 1, 30000) == 1) {
            sockaddr_in6 c{};
            socklen_t cl = sizeof c;
            int fd = accept(l, reinterpret_cast<sockaddr *>(&c), &cl);
            char txt[INET6_ADDRSTRLEN] = "";
            inet_ntop(AF_INET6, &c.sin6_addr, txt, sizeof txt);
            from = txt;
            if (fd >= 0)
                close(fd);
        }
        close(l);
    });
    ASSERT_TRUE(tessa_test::wait_for([&] { return ready != 0; }));
    ASSERT_EQ(1, ready.load());
    Terminal t = run({"-s", "va"}, "fe80::b");
    server.join();
    t.wait();
    EXPECT_EQ("fe80::a", from) << t.got;
}

volatile sig_atomic_t g_tstp = 0;

TEST_F(Clepsy, EscapesSuspendAndResume)
{
    Acceptor acc(ns_.path());
    ASSERT_TRUE(acc.ok());
    std::string out;
    ASSERT_EQ(dravo_cli({"set", "-t", "string", "/cfg/gl/crypto/ssh/client/host_pubkey", "disk0/known_hosts"}, &out),
              0)
        << out;
    // "~^Z" stops the client's parent, this test: it only counts the signal.
    g_tstp = 0;
    struct sigaction sa {}, old {};
    sa.sa_handler = [](int) { g_tstp = 1; };
    sigaction(SIGTSTP, &sa, &old);
    Terminal t = run();
    ASSERT_TRUE(t.wait_text("Are you sure you want to continue connecting")) << t.got;
    t.type("yes\n");
    ASSERT_TRUE(t.wait_text("Password: ")) << t.got;
    t.type(std::string(kPassword) + "\n");
    t.type("show esc1\n");
    ASSERT_TRUE(t.wait_text("% Unknown command: show esc1")) << t.got;
    t.type("~?");
    EXPECT_TRUE(t.wait_text("Supported escape sequences")) << t.got;
    t.type("show a~b\n");  // a tilde inside a line is data
    EXPECT_TRUE(t.wait_text("% Unknown command: show a~b")) << t.got;
    t.type("~xshow tilde\n");  // after a line end, a tilde and another byte are both data
    EXPECT_TRUE(t.wait_text("% Unknown command: ~xshow tilde")) << t.got;
    t.type("~\x1a");
    EXPECT_TRUE(tessa_test::wait_for([] { return g_tstp != 0; })) << t.got;
    kill(t.pid, SIGUSR1);  // resume: the terminal is read again
    t.type("show esc2\n");
    EXPECT_TRUE(t.wait_text("% Unknown command: show esc2")) << t.got;
    t.type("~.");
    int st = t.wait();
    sigaction(SIGTSTP, &old, nullptr);
    EXPECT_TRUE(WIFEXITED(st)) << st << t.got;
}

TEST_F(Clepsy, PasswordPromptAndCipherOffer)
{
    std::string out;
    ASSERT_EQ(dravo_cli({"set", "-t", "string", "/cfg/gl/crypto/ssh/client/host_pubkey", "known"}, &out), 0) << out;
    ce_keypair_req_t req = {"h", 1, 0, 1024, 256};
    ce_keypair_t *host = nullptr;
    ASSERT_EQ(crypto_engine_generate_keypair(&req, &host), 0u);
    {
        FakeServer fake(ns_.path(), 1u << SSH1_CIPHER_3DES, host);
        ASSERT_TRUE(fake.ok());
        Terminal t = run();
        ASSERT_TRUE(t.wait_text("continue connecting")) << t.got;
        t.type("yes\n");
        ASSERT_TRUE(t.wait_text("Password: ")) << t.got;
        t.type("pw-secret9\r");
        ASSERT_TRUE(t.wait_text("fake-shell")) << t.got;
        int st = t.wait_keep();
        struct termios tio;
        ASSERT_EQ(tcgetattr(t.master, &tio), 0);
        EXPECT_TRUE((tio.c_lflag & ECHO) && (tio.c_lflag & ICANON)) << std::hex << tio.c_lflag;
        close(t.master);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        EXPECT_EQ(t.got.find("pw-secret9"), std::string::npos) << t.got;
        fake.join();
        EXPECT_EQ(fake.password, "pw-secret9");
        EXPECT_EQ(fake.log, "key;confirmed;");
        std::string traces;
        ASSERT_EQ(tessa_test::run_capture({tessa_test::bin_path("vintral"), "-O"}, &traces), 0);
        EXPECT_NE(traces.find(std::string("Userid:=") + kUser + ", ssh client authenticated\n"), std::string::npos)
            << traces;
        EXPECT_NE(traces.find("[SId:=0] SSH Major client version = 1\n"), std::string::npos) << traces;
    }
    {
        FakeServer fake(ns_.path(), 1u << SSH1_CIPHER_DES, host);
        ASSERT_TRUE(fake.ok());
        Terminal t = run();  // the host key is known by now
        int st = t.wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        fake.join();
        EXPECT_EQ(fake.log, "no key;");
        EXPECT_EQ(t.got.find("Password: "), std::string::npos) << t.got;
    }
    crypto_engine_free_keypair(host);
}

// A server that accepts the user name at once needs no password; one that
// offers no password method and refuses the name ends the client with
// "Authentication failed." before any password is asked for.
TEST_F(Clepsy, UserAcceptedAtOnceOrNoPasswordMethod)
{
    std::string out;
    ASSERT_EQ(dravo_cli({"set", "-t", "string", "/cfg/gl/crypto/ssh/client/host_pubkey", "known"}, &out), 0) << out;
    ce_keypair_req_t req = {"h", 1, 0, 1024, 256};
    ce_keypair_t *host = nullptr;
    ASSERT_EQ(crypto_engine_generate_keypair(&req, &host), 0u);
    {
        FakeServer fake(ns_.path(), 1u << SSH1_CIPHER_3DES, host, 8, true);
        ASSERT_TRUE(fake.ok());
        Terminal t = run();
        ASSERT_TRUE(t.wait_text("continue connecting")) << t.got;
        t.type("yes\n");
        ASSERT_TRUE(t.wait_text("fake-shell")) << t.got;
        int st = t.wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        fake.join();
        EXPECT_EQ(fake.log, "key;confirmed;");
        EXPECT_EQ(t.got.find("Password: "), std::string::npos) << t.got;
    }
    {
        FakeServer fake(ns_.path(), 1u << SSH1_CIPHER_3DES, host, 0, false);
        ASSERT_TRUE(fake.ok());
        Terminal t = run();  // the host key is known by now
        int st = t.wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        fake.join();
        EXPECT_EQ(fake.log, "key;no password;");
        EXPECT_EQ(t.got.find("Password: "), std::string::npos) << t.got;
        std::string log = tessa_test::read_file(root_.host("/var/log/syslog"));
        EXPECT_NE(log.find("Authentication failed."), std::string::npos) << log;
    }
    crypto_engine_free_keypair(host);
}

// Without a host the command line is bad (status 2); sftp
// and a missing user end the program before any connection with status 0.
TEST(ClepsyArgs, EndsBeforeConnecting)
{
    tessa_test::TempRoot root;
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2}, {{"-l", "u"}, 2}, {{"192.0.2.1", "-f", "-l", "u"}, 0}, {{"192.0.2.1"}, 0},  // no user: AAA_USER unset
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{tessa_test::bin_path("clepsy")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(tessa_test::run_capture(argv, &out, {{"AAA_USER", ""}}), c.status) << out;
    }
}

}  // namespace

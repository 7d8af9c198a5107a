// The SFTP test tool against a real SSH server's file transfer subsystem:
// the server runs in a mount namespace of its own in which a test user is
// added to copies of the password files bound over the system's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "plat_root.h"
#include "ssh_scenario.h"
#include "tessa_test.h"

namespace {

constexpr uid_t kUid = 4711;
const char kUser[] = "tessapin";
const char kPassword[] = "Pin-test-9q";

int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs pindle with `input` on standard input; standard output and error apart.
Result pindle(const std::vector<std::string> &args, const std::string &input)
{
    int in[2], out[2], err[2];
    Result r;
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        setsid();  // no controlling terminal: the password comes from standard input
        std::vector<std::string> a = {tessa_test::bin_path("pindle")};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char *> v;
        for (auto &s : a)
            v.push_back(s.data());
        v.push_back(nullptr);
        execv(v[0], v.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && poll(p, 2, 60000) > 0) {
        for (int i = 0; i < 2; i++) {
            if (p[i].fd < 0 || !p[i].revents)
                continue;
            char b[4096];
            ssize_t n = read(p[i].fd, b, sizeof b);
            if (n > 0) {
                (i ? r.err : r.out).append(b, static_cast<size_t>(n));
            } else {
                close(p[i].fd);
                p[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto &f : p)
        if (f.fd >= 0)
            close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

class Pindle : public ::testing::Test {
protected:
    void SetUp() override
    {
        r_ = root_.path();
        for (const char *d : {"/misc/disk0", "/etc/ssh", "/sshd", "/home"})
            ASSERT_EQ(0, plat_mkdirs((r_ + d).c_str(), 0755));
        home_ = r_ + "/home";
        ASSERT_EQ(0, chown(home_.c_str(), kUid, kUid));
        ASSERT_EQ(0, chmod(r_.c_str(), 0755));
        plat_fact_reload();
    }
    void TearDown() override
    {
        if (sshd_ > 0) {
            kill(sshd_, SIGTERM);
            waitpid(sshd_, nullptr, 0);
        }
    }

    // Starts the server; false (and a skip) where it cannot run here.
    bool start_server()
    {
        if (geteuid() != 0 || access("/usr/sbin/sshd", X_OK) != 0)
            return false;
        std::string d = r_ + "/sshd", o;
        std::string hash;
        if (tessa_test::run_capture({"/usr/bin/openssl", "passwd", "-6", "-salt", "tessasalt", kPassword}, &hash) != 0)
            return false;
        hash.erase(hash.find_last_not_of("\n") + 1);
        std::ofstream(d + "/passwd") << tessa_test::read_file("/etc/passwd") << kUser << ":x:" << kUid << ":" << kUid
                                     << "::" << home_ << ":/bin/sh\n";
        std::ofstream(d + "/group") << tessa_test::read_file("/etc/group") << kUser << ":x:" << kUid << ":\n";
        std::ofstream(d + "/shadow") << tessa_test::read_file("/etc/shadow") << kUser << ":" << hash
                                     << ":19000:0:99999:7:::\n";
        chmod((d + "/shadow").c_str(), 0600);
        for (const char *k : {"host", "other"})
            if (ssh_scenario::run_all({"/usr/bin/ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-f", d + "/" + k}, &o))
                return false;
        port_ = free_port();
        ssh_scenario::sshd_dirs();
        std::ofstream(d + "/sshd_config") << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << d
                                          << "/host\nPidFile " << d << "/pid\nUsePAM no\nPasswordAuthentication yes\n"
                                          << "KbdInteractiveAuthentication no\nPubkeyAuthentication no\n"
                                          << "AllowUsers " << kUser << "\nStrictModes no\nMaxAuthTries 2\n"
                                          << "Subsystem sftp internal-sftp\nForceCommand internal-sftp\n";
        sshd_ = fork();
        if (sshd_ == 0) {
            int log = open((d + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 2);
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(126);
            for (const char *f : {"passwd", "group", "shadow"})
                if (mount((d + "/" + f).c_str(), (std::string("/etc/") + f).c_str(), nullptr, MS_BIND, nullptr) != 0)
                    _exit(126);
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (d + "/sshd_config").c_str(), nullptr);
            _exit(127);
        }
        bool gone = false;
        bool up = tessa_test::wait_for([&] {
            if (waitpid(sshd_, nullptr, WNOHANG) == sshd_) {
                gone = true;
                sshd_ = -1;
                return true;
            }
            int fd = ssh_scenario::connect_in("", AF_INET, "127.0.0.1", port_);
            if (fd >= 0)
                close(fd);
            return fd >= 0;
        });
        up = up && !gone;
        EXPECT_TRUE(up) << tessa_test::read_file(d + "/log");
        know("host");
        return up;
    }

    // Lists a host key of the server's address in the known-hosts file.
    void know(const char *key)
    {
        std::string pub = tessa_test::read_file(r_ + "/sshd/" + key + ".pub");
        std::istringstream in(pub);
        std::string type, data;
        in >> type >> data;
        std::ofstream(r_ + "/etc/ssh/known_hosts") << "[127.0.0.1]:" << port_ << " " << type << " " << data << "\n";
    }

    std::string url(const std::string &file)
    {
        return "sftp://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(port_) + home_ + "/" + file;
    }

    tessa_test::TempRoot root_;
    std::string r_, home_;
    int port_ = -1;
    pid_t sshd_ = -1;
};

TEST_F(Pindle, UsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{}, "Usage: pindle <upload/download/stat> <source> <destination>\n\n"},
        {{"upload", "/misc/disk0/x"}, "Usage: pindle <upload/download> <source> <destination>\n\n"},
        {{"download"}, "Usage: pindle <upload/download> <source> <destination>\n\n"},
        {{"stat"}, "Usage: pindle stat <source>\n\n"},
        {{"copy", "a", "b"}, "pindle: The first argument should be 'upload' | 'download' | 'stat' \n"},
    };
    for (const Case &c : cases) {
        Result r = pindle(c.args, kPassword);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    }
    Result r = pindle({}, "");
    EXPECT_EQ("Usage: pindle <upload/download/stat> <source> <destination>\n\n", r.err);
    r = pindle({"copy", "a", "b"}, "");
    EXPECT_EQ("Entered: pindle copy a b\npindle argv[1] =  copy\n"
              "pindle: The first argument should be 'upload' | 'download' | 'stat' \n",
              r.err);
    // No password at all: nothing is attempted.
    r = pindle({"stat", "sftp://u@127.0.0.1:1/x"}, "");
    EXPECT_EQ(1, r.status);
}

TEST_F(Pindle, TransfersAndStatsThroughTheServer)
{
    if (!start_server())
        GTEST_SKIP() << "needs root and an SSH server";
    std::ofstream(r_ + "/misc/disk0/up.txt") << std::string(70000, 'u');
    Result r = pindle({"upload", "/misc/disk0/up.txt", url("up.txt")}, std::string(kPassword) + "\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("  Upload/stat succeeded.\n", r.out) << r.err;
    EXPECT_EQ(std::string(70000, 'u'), tessa_test::read_file(home_ + "/up.txt"));

    std::ofstream(home_ + "/down.txt") << "from the server";
    ASSERT_EQ(0, chown((home_ + "/down.txt").c_str(), kUid, kUid));
    chmod((home_ + "/down.txt").c_str(), 0640);
    r = pindle({"download", url("down.txt"), "/misc/disk0/got.txt"}, kPassword);
    EXPECT_EQ("  Download succeeded.\n", r.out) << r.err;
    EXPECT_EQ("from the server", tessa_test::read_file(r_ + "/misc/disk0/got.txt"));

    r = pindle({"stat", url("down.txt")}, kPassword);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("  Upload/stat succeeded.\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("argc:3 [2]:" + url("down.txt") + "\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("rc:0. a->size:15, a->perm:81a0\n")) << r.err;

    // A missing remote file: no attributes, no "rc:" line.
    r = pindle({"stat", url("none.txt")}, kPassword);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(std::string::npos, r.err.find("rc:")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("  Upload/stat aborted.\n"));
    EXPECT_EQ(std::string::npos, (r.out + r.err).find(kPassword));
}

TEST_F(Pindle, RefusedPasswordAndHostKeys)
{
    if (!start_server())
        GTEST_SKIP() << "needs root and an SSH server";
    std::ofstream(home_ + "/f") << "f";
    ASSERT_EQ(0, chown((home_ + "/f").c_str(), kUid, kUid));
    Result r = pindle({"download", url("f"), "/misc/disk0/f"}, "wrong-password");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("  Download aborted.\n")) << r.err;
    EXPECT_FALSE(tessa_test::file_exists(r_ + "/misc/disk0/f"));

    know("other");  // the server's key changed
    r = pindle({"stat", url("f")}, kPassword);
    EXPECT_NE(std::string::npos, r.err.find("  Upload/stat aborted.\n")) << r.err;
    std::ofstream(r_ + "/etc/ssh/known_hosts", std::ios::trunc).flush();  // unknown
    std::ofstream(r_ + "/misc/disk0/x") << "x";
    r = pindle({"upload", "/misc/disk0/x", url("x")}, kPassword);
    EXPECT_NE(std::string::npos, r.err.find("  Upload/stat aborted.\n")) << r.err;
    EXPECT_FALSE(tessa_test::file_exists(home_ + "/x"));
}

TEST_F(Pindle, PasswordFromTheTerminalIsNotEchoed)
{
    if (!start_server())
        GTEST_SKIP() << "needs root and an SSH server";
    std::ofstream(home_ + "/t") << "tt";
    ASSERT_EQ(0, chown((home_ + "/t").c_str(), kUid, kUid));
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string bin = tessa_test::bin_path("pindle"), u = url("t");
        execl(bin.c_str(), "pindle", "stat", u.c_str(), nullptr);
        _exit(127);
    }
    std::string got;
    auto read_until = [&](const std::string &what) {
        return tessa_test::wait_for([&] {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char b[512];
                ssize_t n = read(master, b, sizeof b);
                if (n > 0)
                    got.append(b, static_cast<size_t>(n));
            }
            return got.find(what) != std::string::npos;
        });
    };
    ASSERT_TRUE(read_until("Password: ")) << got;
    struct termios tio;
    ASSERT_EQ(0, tcgetattr(master, &tio));
    EXPECT_FALSE(tio.c_lflag & ECHO);
    std::string line = std::string(kPassword) + "\n";
    ASSERT_EQ(static_cast<ssize_t>(line.size()), write(master, line.data(), line.size()));
    EXPECT_TRUE(read_until("succeeded")) << got;
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(std::string::npos, got.find(kPassword)) << got;
}

TEST(PindleExports, CatalogueAndDebugFlagsOnly)
{
    auto defined = [](const std::string &prog) {
        std::string out;
        EXPECT_EQ(0, tessa_test::run_capture({"/usr/bin/nm", "-D", "--defined-only", tessa_test::bin_path(prog)}, &out));
        std::set<std::string> syms;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            size_t sp = line.rfind(' ');
            if (sp != std::string::npos)
                syms.insert(line.substr(sp + 1));
        }
        return syms;
    };
    auto count = [](const std::set<std::string> &syms, const std::string &prefix, bool getfn) {
        int n = 0;
        for (const std::string &s : syms)
            if (s.rfind(prefix, 0) == 0 && (s.size() > 6 && s.compare(s.size() - 6, 6, "_getfn") == 0) == getfn)
                n++;
        return n;
    };
    std::set<std::string> p = defined("pindle");
    EXPECT_EQ(173, count(p, "kelvo_msg_rec_", true) + count(p, "kelvo_msg_limit_", true));
    EXPECT_EQ(173, count(p, "kelvo_msg_rec_", false) + count(p, "kelvo_msg_limit_", false));
    EXPECT_TRUE(p.count("ssh_debug_arr"));
    EXPECT_TRUE(p.count("ssh_debug_init"));
    for (const char *prog : {"scoppa", "vintral"}) {
        std::set<std::string> s = defined(prog);
        EXPECT_EQ(0, count(s, "kelvo_msg_", true) + count(s, "kelvo_msg_", false)) << prog;
        EXPECT_FALSE(s.count("ssh_debug_arr")) << prog;
        EXPECT_FALSE(s.count("ssh_debug_init")) << prog;
    }
}

}  // namespace

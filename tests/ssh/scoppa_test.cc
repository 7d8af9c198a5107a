// The SCP server under a real SCP client (legacy protocol, the server
// started through a remote-shell stand-in), and on raw pipes for records no
// client would send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dravo_testsupport.h"
#include "plat_root.h"
#include "ssh_scenario.h"
#include "tessa_test.h"

namespace {

using tessa_test::TempRoot;

class Scoppa : public ::testing::Test {
protected:
    void SetUp() override
    {
        umask(022);
        r_ = root_.path();
        for (const char *d : {"/misc/disk0", "/tmp", "/etc", "/pkg/bin", "/install/instmgr_cache",
                              "/net/node0_RP0_CPU0/misc/disk0"})
            ASSERT_EQ(0, plat_mkdirs((r_ + d).c_str(), 0755));
        std::ofstream(r_ + "/etc/platform.conf") << "debug_flags=/debug/ssh/scpsvr /debug/ssh/sftp\n";
        plat_fact_reload();
        local_ = r_ + "/client";
        ASSERT_EQ(0, plat_mkdirs(local_.c_str(), 0755));
        setenv("SCOPPA", tessa_test::bin_path("scoppa").c_str(), 1);
        setenv("SCOPPA_STATUS", (r_ + "/status").c_str(), 1);
        groups("root-lr");
    }

    static void groups(const char *g) { setenv("SCOPPA_GROUPS", g, 1); }

    // scp -O through the stand-in; the status of scp, its output in *out.
    int scp(const std::vector<std::string> &args, std::string *out = nullptr)
    {
        std::vector<std::string> argv = {"/usr/bin/scp", "-O", "-q", "-S", tessa_test::bin_path("scp_wrap")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string o;
        int rc = ssh_scenario::run_all(argv, &o);
        if (out)
            *out = o;
        return rc;
    }
    int server_status() { return atoi(tessa_test::read_file(r_ + "/status").c_str()); }
    std::string debug_log() { return tessa_test::read_file(r_ + "/var/log/debug"); }

    std::string make_file(const std::string &name, size_t size, unsigned mode = 0644)
    {
        std::string p = local_ + "/" + name;
        std::ofstream f(p, std::ios::binary);
        std::string block(65536, '\0');
        for (size_t i = 0; i < block.size(); i++)
            block[i] = static_cast<char>((i * 7 + size) & 0xff);
        for (size_t left = size; left > 0;) {
            size_t n = left < block.size() ? left : block.size();
            f.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        f.close();
        chmod(p.c_str(), mode);
        return p;
    }

    TempRoot root_;
    std::string r_, local_;
};

bool same_file(const std::string &a, const std::string &b)
{
    std::string o;
    return ssh_scenario::run_all({"/usr/bin/cmp", a, b}, &o) == 0;
}

// The server on raw pipes: its input and output ends, and the process.
struct Raw {
    int to = -1, from = -1;
    pid_t pid = -1;
    Raw(const std::vector<std::string> &args)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<std::string> a = {tessa_test::bin_path("scoppa"), "-i", "0", "-o", "1"};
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
        to = in[1];
        from = out[0];
    }
    ~Raw()
    {
        if (to >= 0)
            close(to);
        if (from >= 0)
            close(from);
        if (pid > 0)
            wait_exit();
    }
    void send(const std::string &s) { ASSERT_EQ(static_cast<ssize_t>(s.size()), write(to, s.data(), s.size())); }
    // Everything the server writes until it closes its output.
    std::string rest()
    {
        std::string o;
        char b[4096];
        ssize_t n;
        while ((n = read(from, b, sizeof b)) > 0)
            o.append(b, static_cast<size_t>(n));
        return o;
    }
    std::string take(size_t n)
    {
        std::string o;
        char c;
        while (o.size() < n && read(from, &c, 1) == 1)
            o += c;
        return o;
    }
    int wait_exit()
    {
        int st = 0;
        if (waitpid(pid, &st, 0) != pid)
            return -1;
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

TEST_F(Scoppa, UploadsKeepBytesTimesAndOnlyPermissionBits)
{
    // The last, shorter file over the longest shows the old tail cut off.
    for (size_t size : {size_t{0}, size_t{1}, size_t{61440}, size_t{61441}, size_t{200} << 20, size_t{1}}) {
        SCOPED_TRACE(size);
        std::string src = make_file("f" + std::to_string(size), size);
        ASSERT_EQ(0, scp({src, "h:/disk0:/x"}));
        EXPECT_TRUE(same_file(src, r_ + "/misc/disk0/x"));
        EXPECT_EQ(0, server_status());
    }
    // -p: the times arrive; set-user-id and the other high bits never do.
    std::string src = make_file("suid", 100, 04777);
    struct timeval tv[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(0, utimes(src.c_str(), tv));
    ASSERT_EQ(0, scp({"-p", src, "h:/disk0:/"}));
    struct stat sb;
    ASSERT_EQ(0, stat((r_ + "/misc/disk0/suid").c_str(), &sb));
    EXPECT_EQ(1100000000, sb.st_mtime);
    EXPECT_EQ(1000000000, sb.st_atime);
    EXPECT_EQ(0755u, sb.st_mode & 07777);
}

TEST_F(Scoppa, RecursiveUploadOfThreeLevels)
{
    ASSERT_EQ(0, plat_mkdirs((local_ + "/t/a/b").c_str(), 0755));
    std::ofstream(local_ + "/t/top") << "top";
    std::ofstream(local_ + "/t/a/mid") << "mid";
    std::ofstream(local_ + "/t/a/b/low") << "low";
    std::ofstream(local_ + "/t/a/b/low2") << "low2";
    chmod((local_ + "/t/a").c_str(), 0750);
    // A directory's times are set after its files arrived.
    struct timeval tv[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(0, utimes((local_ + "/t/a").c_str(), tv));
    std::string scp_out;
    ASSERT_EQ(0, scp({"-r", "-p", local_ + "/t", "h:/disk0:/"}, &scp_out)) << scp_out;
    std::string o;
    EXPECT_EQ(0, ssh_scenario::run_all({"/usr/bin/diff", "-r", local_ + "/t", r_ + "/misc/disk0/t"}, &o)) << o;
    struct stat sb;
    ASSERT_EQ(0, stat((r_ + "/misc/disk0/t/a").c_str(), &sb));
    EXPECT_EQ(0750u, sb.st_mode & 07777);
    EXPECT_EQ(1200000000, sb.st_mtime);
}

TEST_F(Scoppa, SinkPathsOutsideTheWritableAreasAreRefused)
{
    ASSERT_EQ(0, symlink((r_ + "/pkg").c_str(), (r_ + "/tmp/l").c_str()));
    std::string src = make_file("s", 10);
    for (const std::string &target : std::vector<std::string>{"/pkg/bin/x", "/disk0/../pkg/file", "/tmp/l/x",
                                                             "/disk0:/" + std::string(248, 'n')}) {
        SCOPED_TRACE(target);
        std::string out;
        EXPECT_NE(0, scp({src, "h:" + target}, &out));
        EXPECT_NE(std::string::npos, out.find("Cannot write to system files path:")) << out;
    }
    EXPECT_FALSE(tessa_test::file_exists(r_ + "/pkg/bin/x"));
    EXPECT_FALSE(tessa_test::file_exists(r_ + "/pkg/file"));
    EXPECT_FALSE(tessa_test::file_exists(r_ + "/pkg/x"));
    EXPECT_FALSE(tessa_test::file_exists(r_ + "/misc/disk0/" + std::string(247, 'n')));
}

TEST_F(Scoppa, BadRecordsGetAnErrorRecord)
{
    for (const char *rec : {"C0644 3 ..\n", "C0644 3 a/b\n", "C0844 3 x\n", "D0644 0 ..\n",
                            "C0644 12345678901234567890 x\n", "C0644 9223372036854775808 x\n", "Q\n"}) {
        SCOPED_TRACE(rec);
        Raw s({"-g", "root-lr", "-r", "-t", "/disk0:/"});
        EXPECT_EQ(std::string(1, '\0'), s.take(1));
        s.send(rec);
        std::string reply = s.take(1);
        EXPECT_EQ("\001", reply);
        close(s.to);
        s.to = -1;
        std::string msg = s.rest();
        EXPECT_EQ('\n', msg.empty() ? 0 : msg.back()) << msg;
        EXPECT_EQ(0, s.wait_exit());
    }
    EXPECT_FALSE(tessa_test::file_exists(r_ + "/misc/disk0/x"));
    EXPECT_FALSE(tessa_test::file_exists(r_ + "/misc/disk0/b"));
}

TEST_F(Scoppa, RecursiveSinkAcknowledgesEachRecordOnce)
{
    Raw s({"-g", "root-lr", "-r", "-t", "/disk0:/"});
    s.send("D0755 0 d\n");
    s.send("C0644 2 f\nhi");
    s.send(std::string(1, '\0'));
    s.send("E\n");
    // Ready, the directory, the file record, the file's data, the end.
    EXPECT_EQ(std::string(5, '\0'), s.take(5));
    close(s.to);
    s.to = -1;
    EXPECT_EQ("", s.rest());
    EXPECT_EQ(0, s.wait_exit());
    EXPECT_EQ("hi", tessa_test::read_file(r_ + "/misc/disk0/d/f"));
}

// A debug flag turned on in the data store before the short-lived server
// starts reaches it there; turned off, the server writes no debug lines.
TEST_F(Scoppa, DebugFlagFromTheDataStore)
{
    std::ofstream(r_ + "/etc/platform.conf") << "\n";
    plat_fact_reload();
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    ASSERT_EQ(0, ssh_scenario::dravo_cli({"set", "-t", "flag", "/debug/ssh/scpsvr"}, &out)) << out;
    std::string src = make_file("dbg", 10);
    groups("operator");
    EXPECT_NE(0, scp({src, "h:/disk0:/dbg"}));
    EXPECT_EQ(1, server_status());
    EXPECT_NE(std::string::npos, debug_log().find("Permission denied ")) << debug_log();
    ASSERT_EQ(0, ssh_scenario::dravo_cli({"delete", "/debug/ssh/scpsvr"}, &out)) << out;
    ASSERT_EQ(0, unlink((r_ + "/var/log/debug").c_str()));
    EXPECT_NE(0, scp({src, "h:/disk0:/dbg"}));
    EXPECT_EQ(1, server_status());
    EXPECT_EQ("", debug_log());
}

TEST_F(Scoppa, OnlyWholeAdministrativeGroupsAreServed)
{
    std::string src = make_file("g", 10);
    for (const char *g : {"operator", "nonsysadmin", "root-lrx operator"}) {
        SCOPED_TRACE(g);
        groups(g);
        EXPECT_NE(0, scp({src, "h:/disk0:/g"}));
        EXPECT_EQ(1, server_status());
    }
    EXPECT_NE(std::string::npos, debug_log().find("Permission denied "));
    EXPECT_FALSE(tessa_test::file_exists(r_ + "/misc/disk0/g"));
    groups("operator root-lr");
    EXPECT_EQ(0, scp({src, "h:/disk0:/g"}));
    EXPECT_TRUE(same_file(src, r_ + "/misc/disk0/g"));
}

TEST_F(Scoppa, NetPathsReachTheNodesTree)
{
    std::string src = make_file("n", 10);
    EXPECT_EQ(0, scp({src, "h:/net/node0_RP0_CPU0/disk0:/f"}));
    EXPECT_TRUE(same_file(src, r_ + "/net/node0_RP0_CPU0/misc/disk0/f"));
    EXPECT_NE(0, scp({src, "h:/net/node7_RP0_CPU0/disk0:/f"}));
    EXPECT_NE(0, scp({src, "h:/net/node0_RP0_CPU0/pkg/f"}));
}

TEST_F(Scoppa, DownloadsFromTheRouter)
{
    std::string f = r_ + "/misc/disk0/file";
    std::ofstream(f) << std::string(100000, 'z');
    for (const char *w : {"w1", "w2", "w3"})
        std::ofstream(r_ + "/misc/disk0/" + w) << w;
    ASSERT_EQ(0, plat_mkdirs((r_ + "/misc/disk0/dir").c_str(), 0755));
    ASSERT_EQ(0, mkfifo((r_ + "/misc/disk0/fifo").c_str(), 0644));
    std::ofstream(r_ + "/install/instmgr_cache/x") << "x";
    ASSERT_EQ(0, symlink((r_ + "/pkg").c_str(), (r_ + "/tmp/l").c_str()));
    std::ofstream(r_ + "/pkg/secret") << "s";

    ASSERT_EQ(0, scp({"h:/disk0:/file", local_ + "/file"}));
    EXPECT_TRUE(same_file(f, local_ + "/file"));
    EXPECT_EQ(0, server_status());

    ASSERT_EQ(0, plat_mkdirs((local_ + "/w").c_str(), 0755));
    ASSERT_EQ(0, scp({"h:/disk0:/w*", local_ + "/w/"}));
    EXPECT_EQ("w1", tessa_test::read_file(local_ + "/w/w1"));
    EXPECT_FALSE(tessa_test::file_exists(local_ + "/w/w2"));

    struct Case {
        const char *path;
        const char *says;
    } cases[] = {
        {"/disk0:/dir", "SCP Server upload: Directory upload not allowed"},
        {"/install/instmgr_cache/x", "Cannot read from system files path:"},
        {"/tmp/l/secret", "Cannot read from system files path:"},
        {"/disk0:/missing", "No files found"},
        {"/disk0:/fifo", "not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string out;
        EXPECT_NE(0, scp({std::string("h:") + c.path, local_ + "/got"}, &out));
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
        EXPECT_EQ(1, server_status());
        EXPECT_FALSE(tessa_test::file_exists(local_ + "/got"));
    }
}

TEST_F(Scoppa, ClientGoneMidFileEndsWithOne)
{
    Raw s({"-g", "root-lr", "-t", "/disk0:/x"});
    s.send("C0644 1000 x\n");
    EXPECT_EQ(std::string(2, '\0'), s.take(2));
    s.send("only ten b");
    close(s.to);
    s.to = -1;
    EXPECT_EQ(1, s.wait_exit());
}

TEST_F(Scoppa, FullDiskAtTheLastBlockFailsTheClient)
{
    std::string small = r_ + "/misc/disk0/small";
    ASSERT_EQ(0, plat_mkdirs(small.c_str(), 0755));
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
    std::string src = make_file("big", (1u << 20) + 1000);
    std::string out;
    EXPECT_NE(0, scp({src, "h:/disk0:/small/big"}, &out));
    EXPECT_NE(std::string::npos, out.find("No space left on device")) << out;
    umount2(small.c_str(), MNT_DETACH);
}

// An existing directory whose mode cannot be set (a read-only file system)
// is answered with an error record, not as done.
TEST_F(Scoppa, DirectoryWhoseModeCannotBeSetIsNotAnsweredAsDone)
{
    std::string ro = r_ + "/misc/disk0/ro";
    ASSERT_EQ(0, plat_mkdirs(ro.c_str(), 0755));
    if (mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
    ASSERT_EQ(0, mkdir((ro + "/d").c_str(), 0700));
    if (mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        umount2(ro.c_str(), MNT_DETACH);
        GTEST_SKIP() << "cannot make the tmpfs read-only: " << strerror(errno);
    }
    {
        Raw s({"-g", "root-lr", "-r", "-t", "/disk0:/ro"});
        EXPECT_EQ(std::string(1, '\0'), s.take(1));
        s.send("D0755 0 d\n");
        EXPECT_EQ("\001", s.take(1));
        close(s.to);
        s.to = -1;
        std::string msg = s.rest();
        EXPECT_NE(std::string::npos, msg.find(strerror(EROFS))) << msg;
        EXPECT_EQ(0, s.wait_exit());
    }
    umount2(ro.c_str(), MNT_DETACH);
}

// A port nobody listens on now.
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

TEST_F(Scoppa, ThroughAnSshServersForcedCommand)
{
    if (geteuid() != 0 || access("/usr/sbin/sshd", X_OK) != 0)
        GTEST_SKIP() << "needs root and an SSH server";
    std::string d = r_ + "/sshd", o;
    ASSERT_EQ(0, plat_mkdirs(d.c_str(), 0700));
    for (const char *k : {"host", "user"})
        ASSERT_EQ(0, ssh_scenario::run_all({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/" + k}, &o))
            << o;
    ASSERT_EQ(0, rename((d + "/user.pub").c_str(), (d + "/authorized_keys").c_str()));
    int port = free_port();
    ASSERT_GT(port, 0);
    std::ofstream(d + "/sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << d
                                      << "/host\nPidFile " << d << "/pid\nAuthorizedKeysFile " << d
                                      << "/authorized_keys\nPermitRootLogin yes\nStrictModes no\n"
                                         "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                                         "ForceCommand "
                                      << tessa_test::bin_path("scp_wrap") << "\nSetEnv SCOPPA="
                                      << tessa_test::bin_path("scoppa") << " SCOPPA_GROUPS=netadmin TESSA_ROOT=" << r_
                                      << "\n";
    ssh_scenario::sshd_dirs();
    tessa_test::Proc sshd({"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"}, {}, d + "/log");
    ASSERT_TRUE(tessa_test::wait_for([&] {
        int fd = ssh_scenario::connect_in("", AF_INET, "127.0.0.1", port);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    })) << tessa_test::read_file(d + "/log");
    std::vector<std::string> ssh_opts = {"-P", std::to_string(port), "-i", d + "/user", "-o", "BatchMode=yes", "-o",
                                         "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null"};
    auto scp_ssh = [&](const std::string &from, const std::string &to, std::string *out) {
        std::vector<std::string> argv = {"/usr/bin/scp", "-O", "-q"};
        argv.insert(argv.end(), ssh_opts.begin(), ssh_opts.end());
        argv.push_back(from);
        argv.push_back(to);
        return ssh_scenario::run_all(argv, out);
    };
    std::string src = make_file("viassh", 100000);
    EXPECT_EQ(0, scp_ssh(src, "root@127.0.0.1:/disk0:/viassh", &o)) << o;
    EXPECT_TRUE(same_file(src, r_ + "/misc/disk0/viassh"));
    EXPECT_EQ(0, scp_ssh("root@127.0.0.1:/disk0:/viassh", local_ + "/back", &o)) << o;
    EXPECT_TRUE(same_file(src, local_ + "/back"));
    EXPECT_NE(0, scp_ssh(src, "root@127.0.0.1:/pkg/x", &o));
    EXPECT_NE(std::string::npos, o.find("Cannot write to system files path:")) << o;
    sshd.stop();
}

}  // namespace

// The backup SSH server end to end: configuration through the data store,
// listeners inside a network namespace, the hand-off to the session
// program, the session and rate limits, session records, and its exits.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dravo_testsupport.h"
#include "plat_root.h"
#include "ssh_scenario.h"
#include "ssh_shmem.h"
#include "tessa_test.h"

using namespace ssh_scenario;
using tessa_test::wait_for;
using Clock = std::chrono::steady_clock;

namespace {

const char *const kItem = "/cfg/gl/crypto/ssh/sshd_backup/portnvrf";
const char *const kCiphers =
    "aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com";

class Ossery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker_.ready());
        std::string bin = root_.host("/pkg/bin");
        plat_mkdirs(bin.c_str(), 0755);
        ASSERT_EQ(symlink(tessa_test::bin_path("sshd_child_handler").c_str(), (bin + "/sshd_child_handler").c_str()),
                  0);
        // The session program reports what it was given instead of serving.
        std::string mark = root_.host("/pkg/etc/sshd_child_handler.report");
        plat_mkdirs_for(mark.c_str());
        std::ofstream(mark).put('r');
    }

    void start(const std::vector<std::string> &args = {}, const std::map<std::string, std::string> &env = {})
    {
        std::vector<std::string> argv{tessa_test::bin_path("ossery")};
        argv.insert(argv.end(), args.begin(), args.end());
        proc_ = tessa_test::Proc(argv, env, root_.host("/ossery.out"));
    }

    int set_raw(const std::string &hex, std::string *out)
    {
        return dravo_cli({"set", "-t", "raw", kItem, hex}, out);
    }

    // The server reached its event loop (it told the process manager).
    bool ready()
    {
        return tessa_test::file_exists(root_.host("/var/run/sysmgr/ready/" + std::to_string(proc_.pid())));
    }

    ssh_shmem_hdr_t header()
    {
        ssh_shmem_hdr_t h{};
        std::string t = tessa_test::read_file(root_.host(SSH_BACKUP_SHMEM_NAME));
        if (t.size() >= sizeof(h))
            memcpy(&h, t.data(), sizeof(h));
        return h;
    }

    ssh_shmem_block_t block()
    {
        ssh_shmem_block_t b{};
        std::string t = tessa_test::read_file(root_.host(SSH_BACKUP_SHMEM_NAME));
        if (t.size() >= SSH_BACKUP_SHMEM_SIZE)
            memcpy(&b, t.data() + SSH_BACKUP_SHMEM_HDR_SIZE, sizeof(b));
        return b;
    }

    std::string sessions()
    {
        std::string out;
        dravo_cli({"list", "/oper/crypto-ssh/gl/server/"}, &out);
        return out;
    }

    tessa_test::TempRoot root_;
    dravo_test::Broker broker_;
    tessa_test::Proc proc_;
};

std::string expected_report(int port, int family, int seq)
{
    const std::string v[] = {"sshd_child_handler", "3", "1", std::to_string(port), std::to_string(family),
                             std::to_string(seq), "0", "30", "64", "3600", "1073741824", "1", "0", "0", "0", "", "2",
                             "0", "2", "0 0 1 1 0 0 0", kCiphers, "", "0", "", "20", "0", "0", "0", "65536", "65536",
                             "", "1", "1", "1", "0", "", "", "0", ""};
    std::string r = "argc 39\n";
    for (size_t i = 0; i < 39; i++)
        r += "arg " + std::to_string(i) + " [" + v[i] + "]\n";
    return r;
}

// Ports of the listening TCP sockets process pid holds in its own network
// namespace: its socket descriptors matched against that namespace's tables,
// so other programs' listeners do not count.
std::set<int> own_listening_ports(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;
    if (DIR *d = opendir((proc + "/fd").c_str())) {
        while (dirent *e = readdir(d)) {
            char link[64] = {};
            std::string p = proc + "/fd/" + e->d_name;
            ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
            std::string l(link, n > 0 ? static_cast<size_t>(n) : 0);
            if (l.rfind("socket:[", 0) == 0)
                inodes.insert(l.substr(8, l.size() - 9));
        }
        closedir(d);
    }
    std::set<int> ports;
    for (const char *table : {"/net/tcp", "/net/tcp6"}) {
        std::istringstream in(tessa_test::read_file(proc + table));
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream w(line);
            std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
            if (!(w >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode))
                continue;
            if (st == "0A" && inodes.count(inode))
                ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return ports;
}

std::string netns_of(pid_t pid)
{
    char link[64] = {};
    std::string p = "/proc/" + std::to_string(pid) + "/ns/net";
    ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
    return std::string(link, n > 0 ? static_cast<size_t>(n) : 0);
}

// The part of a report that names the arguments and the descriptors.
std::string args_of(const std::string &report) { return report.substr(0, report.find("fd 0 ")); }

TEST_F(Ossery, ListensInVrfNamespaceAndHandsConnectionsToTheSessionProgram)
{
    NetNs ns;
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(ns.ok());
    std::string nsdir = root_.host("/var/run/netns");
    plat_mkdirs(nsdir.c_str(), 0755);
    ASSERT_EQ(symlink(ns.path().c_str(), (nsdir + "/blue").c_str()), 0);

    // Any port of the allowed range is free in a namespace made for this
    // test; one that differs between runs keeps a stray report apart.
    const int port = 11000 + static_cast<int>(getpid() % 4000);
    const std::string p = ":" + std::to_string(port) + " ";
    std::string out;
    ASSERT_EQ(set_raw(tuple_hex_port_vrf(port, "blue"), &out), 0) << out;
    start();
    ASSERT_TRUE(wait_for([&] {
        std::string l = ns.listening();
        return l.find("0.0.0.0" + p) != std::string::npos && l.find("[::]" + p) != std::string::npos;
    })) << ns.listening() << tessa_test::read_file(root_.host("/ossery.out"));
    // The server's own namespace holds none of its listeners.
    ASSERT_EQ(netns_of(proc_.pid()), netns_of(getpid()));
    EXPECT_TRUE(own_listening_ports(proc_.pid()).empty());

    // First connection: the session program gets the argument vector and
    // the connection on descriptor 3.
    int a = connect_in(ns.path(), AF_INET, "127.0.0.1", port);
    ASSERT_GE(a, 0);
    int err = 0;
    std::string rep = read_until(a, "end\n", &err);
    EXPECT_EQ(args_of(rep), expected_report(port, AF_INET, 1));
    EXPECT_NE(rep.find("fd 3 socket\n"), std::string::npos) << rep;
    EXPECT_NE(rep.find("fd 4 closed\n"), std::string::npos) << rep;
    EXPECT_NE(rep.find("attach 0\n"), std::string::npos) << rep;
    EXPECT_NE(rep.find("record 0\n"), std::string::npos) << rep;
    EXPECT_EQ(header().session_count, 1u);
    EXPECT_EQ(header().sequence, 1u);
    ssh_shmem_block_t blk = block();
    EXPECT_EQ(blk.type, SSH_BLOCK_IN_USE);
    EXPECT_GT(blk.pid, 0u);
    EXPECT_STREQ(blk.user, "stand-in");  // written by the session process
    std::string record = "session_" + std::to_string(blk.pid);
    EXPECT_NE(sessions().find(record), std::string::npos) << sessions();

    // A second connection while the session runs is reset.
    int b = connect_in(ns.path(), AF_INET6, "::1", port);
    ASSERT_GE(b, 0);
    std::string got = read_until(b, "", &err);
    EXPECT_EQ(err, ECONNRESET) << got;
    EXPECT_TRUE(got.empty());
    close(b);

    // The session ends: the block is released and the record goes.
    close(a);
    ASSERT_TRUE(wait_for([&] { return header().session_count == 0; })) << header().session_count;
    EXPECT_EQ(block().type, SSH_BLOCK_RELEASED);
    EXPECT_TRUE(wait_for([&] { return sessions().find(record) == std::string::npos; })) << sessions();

    // A reconnect inside the rate window (1 s from the last admitted
    // connection) is reset although no session runs. Sessions that end at
    // once make the window reachable; a loaded machine keeps trying for a
    // minute, since one quick round is enough.
    std::string quick = root_.host("/pkg/etc/sshd_child_handler.quick");
    plat_mkdirs_for(quick.c_str());
    std::ofstream(quick).put('q');
    bool tested = false;
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (!tested && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        auto t0 = Clock::now();
        int q = connect_in(ns.path(), AF_INET, "127.0.0.1", port);
        ASSERT_GE(q, 0);
        EXPECT_EQ(read_until(q, "quick\n", &err), "quick\n");
        close(q);
        ASSERT_TRUE(wait_for([&] { return header().session_count == 0; }));
        if (Clock::now() - t0 > std::chrono::milliseconds(800))
            continue;
        int c = connect_in(ns.path(), AF_INET, "127.0.0.1", port);
        ASSERT_GE(c, 0);
        got = read_until(c, "", &err);
        EXPECT_EQ(err, ECONNRESET) << got;
        close(c);
        tested = true;
    }
    EXPECT_TRUE(tested) << "sessions ended too slowly to reach the rate window";
    unlink(quick.c_str());

    // After the window a new session is admitted, over IPv6 this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    uint32_t seq = header().sequence + 1;
    int d = connect_in(ns.path(), AF_INET6, "::1", port);
    ASSERT_GE(d, 0);
    rep = read_until(d, "end\n", &err);
    EXPECT_EQ(args_of(rep), expected_report(port, AF_INET6, static_cast<int>(seq)));
    EXPECT_TRUE(proc_.running());

    // SIGUSR2 ends the running session, removes the table and asks for a
    // restart.
    kill(proc_.pid(), SIGUSR2);
    int st = proc_.wait(std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    got = read_until(d, "", &err);  // the session process is gone
    EXPECT_TRUE(got.empty());
    close(d);
    EXPECT_FALSE(tessa_test::file_exists(root_.host(SSH_BACKUP_SHMEM_NAME)));
}

TEST_F(Ossery, PortAndVrfItemIsVerifiedThroughTheDataStoreTool)
{
    start();
    ASSERT_TRUE(wait_for([&] { return ready(); }));
    struct Case {
        std::string hex;
        bool accept;
        const char *msg;
    } cases[] = {
        {tuple_hex_port_vrf(10999, "nosuch"), false, "Port:=10999, Invalid Port"},
        {tuple_hex_port_vrf(11000, "nosuch"), true, ""},
        {tuple_hex_port_vrf(15000, "nosuch"), true, ""},
        {tuple_hex_port_vrf(15001, "nosuch"), false, "Port:=15001, Invalid Port"},
        {tuple_hex_port(12000), false, "Both port and vrf should be provided"},
        {tuple_hex_vrf("nosuch"), false, "Both port and vrf should be provided"},
        {tuple_hex_port_vrf(12000, "bad,vrf"), false, "Invalid characters in vrf name"},
        {tuple_hex_port_vrf(12000, "sp ace"), false, "Invalid characters in vrf name"},
        {tuple_hex_port_vrf(12000, ""), true, ""},
        {tuple_hex_port_vrf(14000, "nosuch"), true, ""},
    };
    for (auto &c : cases) {
        std::string out;
        int rc = set_raw(c.hex, &out);
        EXPECT_EQ(rc == 0, c.accept) << c.hex << ": " << out;
        if (!c.accept) {
            EXPECT_NE(out.find(c.msg), std::string::npos) << out;
        }
    }
    std::string out;
    ASSERT_EQ(dravo_cli({"get", kItem}, &out), 0);
    EXPECT_NE(out.find("6e6f73756368"), std::string::npos) << out;  // "nosuch", the last accepted
    EXPECT_EQ(dravo_cli({"delete", kItem}, &out), 0) << out;
    EXPECT_TRUE(proc_.running());
}

TEST_F(Ossery, CommandLineAndSignalsEndTheProcessAsSpecified)
{
    struct Run {
        std::vector<std::string> args;
        int sig;  // 0: expect the process to end by itself
        int status;
    } runs[] = {
        {{"a"}, 0, 253},                     // -3: wrong count
        {{"a", "b", "c", "d"}, 0, 253},      // -3
        {{"debug", "22"}, 0, 252},           // -4: first word not -debug
        {{"-debug", "22"}, SIGHUP, SIGHUP},  // like no argument; SIGHUP ends with 1
        {{}, SIGINT, SIGINT},
        {{}, SIGQUIT, SIGQUIT},
        {{}, SIGUSR1, 0},
        {{}, SIGTERM, 0},  // a restart request; no supervisor restarts it here
    };
    for (auto &r : runs) {
        start(r.args);
        if (r.sig) {
            ASSERT_TRUE(wait_for([&] { return ready(); }));
            kill(proc_.pid(), SIGPIPE);
            kill(proc_.pid(), SIGCHLD);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(proc_.running()) << "SIGPIPE or SIGCHLD ended the process";
            kill(proc_.pid(), r.sig);
        }
        int st = proc_.wait(std::chrono::seconds(10));
        EXPECT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), r.status) << r.sig;
    }
}

TEST_F(Ossery, StartIsReadBackByTheTraceDecoder)
{
    start();
    ASSERT_TRUE(wait_for([&] { return ready(); }));
    std::string out;
    ASSERT_EQ(0, tessa_test::run_capture({tessa_test::bin_path("vintral"), "-P"}, &out));
    EXPECT_NE(std::string::npos, out.find("[SId:=0] Respawn-count:=1, Starting SSH Server\n")) << out;
    EXPECT_NE(std::string::npos, out.find("[SId:=0] Shared memory does not exist during server start\n")) << out;
    EXPECT_NE(std::string::npos, out.find("[SId:=0] Shmem-address:=0x")) << out;
    EXPECT_EQ(std::string::npos, out.find("Unknown")) << out;
    proc_.stop();
}

TEST_F(Ossery, ForgedOrStaleSessionTableAtStart)
{
    std::string path = root_.host(SSH_BACKUP_SHMEM_NAME);
    plat_mkdirs_for(path.c_str());
    auto write_table = [&](const ssh_shmem_hdr_t &h, const ssh_shmem_block_t &b, size_t size, mode_t mode) {
        std::string t(size, '\0');
        memcpy(t.data(), &h, std::min(size, sizeof(h)));
        if (size >= SSH_BACKUP_SHMEM_SIZE)
            memcpy(t.data() + SSH_BACKUP_SHMEM_HDR_SIZE, &b, sizeof(b));
        unlink(path.c_str());
        std::ofstream(path, std::ios::binary) << t;
        chmod(path.c_str(), mode);
    };
    ssh_shmem_hdr_t good{SSH_SHMEM_MAGIC, 1, SSH_SHMEM_DIRTY, SSH_BACKUP_SHMEM_SIZE, 1, 1, 7, 32};
    ssh_shmem_block_t blk{};
    blk.magic = SSH_SHMEM_MAGIC;
    blk.type = SSH_BLOCK_IN_USE;
    blk.pid = 0x7ffffff0;  // no such process

    struct Case {
        const char *what;
        ssh_shmem_hdr_t h;
        int32_t index;
        size_t size;
        mode_t mode;
    } bad[] = {
        {"header size 76", {SSH_SHMEM_MAGIC, 1, SSH_SHMEM_DIRTY, SSH_BACKUP_SHMEM_SIZE, 1, 1, 7, 76}, 0, 2092, 0600},
        {"magic", {0x12345678, 1, SSH_SHMEM_DIRTY, SSH_BACKUP_SHMEM_SIZE, 1, 1, 7, 32}, 0, 2092, 0600},
        {"block index 1", good, 1, 2092, 0600},
        {"short object", good, 0, 40, 0600},
        {"writable by others", good, 0, 2092, 0666},
    };
    for (auto &c : bad) {
        blk.index = c.index;
        write_table(c.h, blk, c.size, c.mode);
        start();
        int st = proc_.wait(std::chrono::seconds(10));
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 238) << c.what << " " << st;  // -18
        EXPECT_FALSE(tessa_test::file_exists(path)) << c.what;
    }

    // A respawn finds the block of a session whose process is gone: the
    // block is released and the count drops; index -1 passes validation.
    blk.index = -1;
    write_table(good, blk, SSH_BACKUP_SHMEM_SIZE, 0600);
    start({}, {{"TESSA_SYSMGR_RESPAWN", "2"}});
    ASSERT_TRUE(wait_for([&] { return block().type == SSH_BLOCK_RELEASED; })) << block().type;
    EXPECT_EQ(header().session_count, 0u);
    EXPECT_EQ(header().sequence, 7u);
    EXPECT_TRUE(proc_.running());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    proc_.stop(SIGKILL);

    // A fresh table is created owner-only.
    unlink(path.c_str());
    start();
    ASSERT_TRUE(wait_for([&] { return header().magic == SSH_SHMEM_MAGIC; }));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(block().type, SSH_BLOCK_FREE);
    EXPECT_EQ(block().all_ones[0], 0xffffffffu);
}

TEST_F(Ossery, Sigusr2SignalsOnlyItsOwnSessionProcess)
{
    std::string path = root_.host(SSH_BACKUP_SHMEM_NAME);
    plat_mkdirs_for(path.c_str());
    pid_t stranger = fork();
    if (stranger == 0) {
        pause();
        _exit(0);
    }
    // Tables naming process id 0 (our own process group, if it were
    // signalled) and a live process that is not the server's child.
    for (uint32_t pid : {0u, static_cast<uint32_t>(stranger)}) {
        ssh_shmem_hdr_t h{SSH_SHMEM_MAGIC, 1, SSH_SHMEM_DIRTY, SSH_BACKUP_SHMEM_SIZE, 1, 1, 3, 32};
        ssh_shmem_block_t b{};
        b.magic = SSH_SHMEM_MAGIC;
        b.type = SSH_BLOCK_IN_USE;
        b.pid = pid;
        std::string t(SSH_BACKUP_SHMEM_SIZE, '\0');
        memcpy(t.data(), &h, sizeof(h));
        memcpy(t.data() + SSH_BACKUP_SHMEM_HDR_SIZE, &b, sizeof(b));
        std::ofstream(path, std::ios::binary) << t;
        chmod(path.c_str(), 0600);
        start({}, {{"TESSA_SYSMGR_RESPAWN", "2"}});
        ASSERT_TRUE(wait_for([&] { return ready(); }));
        EXPECT_EQ(block().orphan, pid ? 1u : 0u);
        kill(proc_.pid(), SIGUSR2);
        int st = proc_.wait(std::chrono::seconds(10));
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;  // asked to be restarted
        EXPECT_FALSE(tessa_test::file_exists(path));
        EXPECT_EQ(kill(stranger, 0), 0) << "a process that is not a session child was signalled";
    }
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
    EXPECT_NE(tessa_test::read_file(root_.host("/ossery.out"))
                  .find("Successfully cleared all incoming sessions. Restarting ssh server"),
              std::string::npos);
}

}  // namespace

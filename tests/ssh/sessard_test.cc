// The protocol-1 server session: a test client against sessard on
// loopback for the key exchange and request tables, and PuTTY's plink -1
// through ossery and the session-program stand-in to sessard and the
// terminal line's login and exec prompt.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "dravo_tuple.h"
#include "plat_root.h"
#include "ssh1_test_client.h"
#include "ssh_scenario.h"
#include "ssh_shmem.h"
#include "tessa_test.h"
#include "vty.h"

using namespace ssh_scenario;
using ssh1_test::Client;
using ssh1_test::str;
using ssh1_test::u32;
using ssh1_test::link_programs;
using ssh1_test::make_host_key;
using ssh1_test::ssh1_fingerprint;
using tessa_test::wait_for;

// start() hands this to posix_spawn(), so sessard inherits the variables the test process has at
// that moment. plink() builds its own short environment instead.
extern char **environ;

namespace {

const char *const kUser = "tester";
// Besides logging in with it, the tests search terminal output and logs for this text to show that
// it is not echoed or recorded, so it must be a string that would not turn up there by chance.
const char *const kPassword = "c0rrect-Horse";

// sessard on one end of a loopback TCP connection; the test holds the other.
class SessardDirect : public ::testing::Test {
protected:
    // No host key is made here: each test picks its size and must call make_host_key() before
    // start().
    void SetUp() override
    {
        ASSERT_TRUE(broker_.ready());
        link_programs(root_);
        ASSERT_EQ(vty_password_set(kUser, kPassword), 0);
    }
    void TearDown() override
    {
        // exit_status() puts pid_ back to -1 once it has reaped the child, so a process number
        // that may have been reused is not signalled. Tests that stop without calling
        // exit_status() leave their sessard to be ended and reaped here.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st;
            waitpid(pid_, &st, 0);
        }
    }
    // Starts sessard; the client's socket.
    int start()
    {
        int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sl = sizeof(a);
        // The port in the address is still 0, so bind() lets the kernel choose a free one, and
        // getsockname() writes it back into the same structure for the connect() below.
        if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(l, 1) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr *>(&a), &sl) != 0)
            return -1;
        // Close-on-exec matters here: a copy of the client's end inside sessard would keep the
        // connection open after the test closes its own, and sessard would not see the end of
        // file.
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // One thread can connect before it accepts because the kernel completes the handshake from
        // the listen queue.
        if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
            return -1;
        int s = accept4(l, nullptr, nullptr, 0);
        close(l);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // sessard gets the accepted connection as descriptor 0.
        posix_spawn_file_actions_adddup2(&fa, s, 0);
        std::string prog = tessa_test::bin_path("sessard");
        char *av[] = {const_cast<char *>("sessard"), const_cast<char *>("0"), const_cast<char *>("0"),
                      const_cast<char *>("2"), nullptr};
        int rc = posix_spawn(&pid_, prog.c_str(), &fa, nullptr, av, environ);
        posix_spawn_file_actions_destroy(&fa);
        // With the parent's copy gone, the connection closes when sessard lets go of it, which is
        // what lets the client's recv() report a refused exchange.
        close(s);
        return rc == 0 ? c : -1;
    }
    // The session up to an accepted user.
    bool to_user(Client &k, const std::string &user = kUser)
    {
        std::string d;
        // The chain follows the protocol's order and stops at the first step that fails. The first
        // success confirms the session key, the second the user name. No password goes over the
        // protocol itself; the terminal line's login asks for it later.
        return k.read_public_key() && k.send_session_key(SSH1_CIPHER_3DES, false) && k.recv() == SSH1_SMSG_SUCCESS &&
               k.send(SSH1_CMSG_USER, str(user)) && k.recv() == SSH1_SMSG_SUCCESS;
    }
    int exit_status()
    {
        // The result is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS. The
        // starting value -1 does not count as a normal exit (its low seven bits are all set), so a
        // timeout or a failed waitpid() fails the callers' checks.
        int st = -1;
        auto t0 = std::chrono::steady_clock::now();
        while (waitpid(pid_, &st, WNOHANG) == 0) {
            // On a timeout pid_ keeps its value, so TearDown() still ends the process.
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60))
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return st;
    }

    // Members are built in this order and destroyed in reverse, so the temporary root exists
    // before the broker object and outlives it.
    tessa_test::TempRoot root_;
    dravo_test::Broker broker_;
    // The value -1 means there is no child to signal or wait for.
    pid_t pid_ = -1;
};

TEST_F(SessardDirect, HostKeySizesMustDifferFromTheServerKeyBy128Bits)
{
    // The server key has 768 bits, so the three host keys differ from it by 0, 64 and 256 bits.
    // Only the last reaches the required 128.
    const struct {
        int bits;
        bool served;
    } cases[] = {{768, false}, {832, false}, {1024, true}};
    for (auto k : cases) {
        // The key has to be replaced before start(), so that the new sessard process finds the
        // size under test.
        make_host_key(root_, k.bits);
        Client c(start());
        ASSERT_GE(c.c.sock, 0);
        EXPECT_EQ(c.read_public_key(), k.served) << k.bits;
        if (k.served) {
            EXPECT_EQ(c.h_n.size() * 8, 1024u);
            EXPECT_EQ(c.s_n.size() * 8, 768u);
            // The mask has one bit per cipher number: 12 is 4 + 8, bits 2 and 3, which are DES and
            // 3DES in protocol 1.
            EXPECT_EQ(c.cipher_mask, 12u);
            EXPECT_EQ(c.auth_mask, 8u);
        }
        // Closing the client's end lets sessard finish, so exit_status() need not run into its
        // time limit. The -1 keeps the closed number from being used again through the client.
        close(c.c.sock);
        c.c.sock = -1;
        // The child must be reaped before the next round, because start() overwrites pid_. A
        // refused key size is still expected to give exit status 0.
        int st = exit_status();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << k.bits << " " << st;
    }
}

// A trace buffer it cannot make is logged with the reason, as the system
// names it.
TEST_F(SessardDirect, TraceBufferFailureNamesItsReason)
{
    make_host_key(root_, 1024);
    // A file where the buffers' folder goes: no buffer can be made.
    ASSERT_EQ(0, system(("mkdir -p '" + root_.host("/dev/shmem") + "' && : > '" + root_.host("/dev/shmem/vorrik") +
                         "'").c_str()));
    Client c(start());
    ASSERT_GE(c.c.sock, 0);
    EXPECT_TRUE(c.read_public_key());
    close(c.c.sock);
    c.c.sock = -1;
    // Waiting for sessard to end makes sure that its log lines are written before the file is
    // read.
    exit_status();
    std::string log = tessa_test::read_file(root_.host("/var/log/syslog"));
    // A regular file used as a folder in a path gives ENOTDIR, so its text is the reason to
    // expect. "Unknown error" is how strerror() words a number that is no errno value, and would
    // show that something else had been passed to it.
    EXPECT_NE(std::string::npos, log.find(strerror(ENOTDIR))) << log;
    EXPECT_EQ(std::string::npos, log.find("Unknown error")) << log;
}

TEST_F(SessardDirect, SessionKeyAndUserNameChecks)
{
    make_host_key(root_, 1024);
    struct Case {
        const char *what;
        // With a wrong cookie the exchange ends before a user name is sent, so the user and
        // accepted fields have no effect in that row.
        bool bad_cookie;
        std::string user;
        bool accepted;
        std::string flags;  // what follows the session-key integer
    };
    // The name limit is tested on both sides: 64 characters pass and 65 do not. The 64-character
    // name belongs to no account set up here, so acceptance at this stage says nothing about a
    // login. Missing or short protocol flags do not stop the session.
    const Case cases[] = {
        {"wrong cookie", true, kUser, false, u32(0)},
        {"64-character user", false, std::string(64, 'u'), true, u32(0)},
        {"65-character user", false, std::string(65, 'u'), false, u32(0)},
        {"no protocol flags", false, kUser, true, ""},
        {"two bytes of flags", false, kUser, true, "\x01\x02"},
    };
    for (const Case &k : cases) {
        Client c(start());
        ASSERT_TRUE(c.read_public_key()) << k.what;
        std::string flags = k.flags;
        ASSERT_TRUE(c.send_session_key(SSH1_CIPHER_3DES, k.bad_cookie, &flags)) << k.what;
        if (k.bad_cookie) {
            EXPECT_EQ(c.recv(), -1) << k.what;  // closed without a confirmation
        } else {
            EXPECT_EQ(c.recv(), SSH1_SMSG_SUCCESS) << k.what;
            ASSERT_TRUE(c.send(SSH1_CMSG_USER, str(k.user)));
            // A refused name ends the session: only the exit status follows.
            EXPECT_EQ(c.recv(), k.accepted ? SSH1_SMSG_SUCCESS : SSH1_SMSG_EXITSTATUS) << k.what;
        }
        close(c.c.sock);
        c.c.sock = -1;
        // The status is not checked; the call reaps the child before start() stores the next
        // process number.
        exit_status();
    }
}

TEST_F(SessardDirect, SessionKeyLongerThan32BytesIsRefused)
{
    make_host_key(root_, 1024);
    Client c(start());
    ASSERT_TRUE(c.read_public_key());
    // A well-formed exchange around a 40-byte key.
    std::string extra = u32(0);
    // The cookie is right and the flags are complete, which leaves the key length of 40 bytes as
    // the reason for the refusal.
    ASSERT_TRUE(c.send_session_key(SSH1_CIPHER_3DES, false, &extra, 40));
    EXPECT_EQ(c.recv(), -1);
}

TEST_F(SessardDirect, PacketSizeRequestsAndUnknownRequests)
{
    make_host_key(root_, 1024);
    Client c(start());
    ASSERT_TRUE(to_user(c));
    // The accepted range is 1024 to 1262144 with both ends included, so each limit is paired with
    // its neighbour outside. The requests share one connection, which shows that a refused size
    // does not end the session.
    const struct {
        uint32_t size;
        int answer;
    } cases[] = {{1023, SSH1_SMSG_FAILURE}, {1024, SSH1_SMSG_SUCCESS}, {1262144, SSH1_SMSG_SUCCESS},
                 {1262145, SSH1_SMSG_FAILURE}};
    for (auto k : cases) {
        ASSERT_TRUE(c.send(SSH1_CMSG_MAX_PACKET_SIZE, u32(k.size)));
        EXPECT_EQ(c.recv(), k.answer) << k.size;
    }
    // The size 2048 would be accepted by itself; the extra byte makes the message five bytes long,
    // and that is what is refused.
    ASSERT_TRUE(c.send(SSH1_CMSG_MAX_PACKET_SIZE, u32(2048) + "x"));  // not 4 bytes of size
    EXPECT_EQ(c.recv(), SSH1_SMSG_FAILURE);
    ASSERT_TRUE(c.send(13, str("ls")));  // no exec-command message
    EXPECT_EQ(c.recv(), SSH1_SMSG_FAILURE);
    // No recv() follows because an ignore message has no answer. A failure sent for it would be
    // read by the next check in place of the terminal request's success.
    ASSERT_TRUE(c.send(SSH1_MSG_IGNORE, str("")));
    ASSERT_TRUE(c.send(SSH1_CMSG_REQUEST_PTY, str("vt100")));  // 5 + 4 bytes: no window size
    EXPECT_EQ(c.recv(), SSH1_SMSG_SUCCESS);
}

// The exec prompt over the test client: the login asks for the password; the
// end of file ends the session with state 10 in the block.
TEST_F(SessardDirect, ExecPromptThroughTheLineLoginAndEndOfFile)
{
    make_host_key(root_, 1024);
    Client c(start());
    ASSERT_TRUE(to_user(c));
    ASSERT_TRUE(c.send(SSH1_CMSG_REQUEST_PTY, str("xterm") + u32(24) + u32(80) + u32(0) + u32(0) + "\0"));
    ASSERT_EQ(c.recv(), SSH1_SMSG_SUCCESS);
    ASSERT_TRUE(c.send(SSH1_CMSG_EXEC_SHELL, ""));
    // Returns only what this call has read, so text that arrived with an earlier match is not seen
    // again. Any message other than output or ignore ends the wait, and its type is added to the
    // text so that a failed check shows what came instead.
    auto output_until = [&](const std::string &want) {
        std::string all, d;
        while (all.find(want) == std::string::npos) {
            int t = c.recv(&d);
            if (t == SSH1_MSG_IGNORE)
                continue;
            if (t != SSH1_SMSG_STDOUT_DATA)
                return all + "[type " + std::to_string(t) + "]";
            // The first four bytes are the string's length field. substr() throws if a message is
            // shorter than that.
            all += d.substr(4);
        }
        return all;
    };
    EXPECT_NE(output_until("Password: ").find("Password: "), std::string::npos);
    ASSERT_TRUE(c.send(SSH1_CMSG_STDIN_DATA, str(std::string(kPassword) + "\n")));
    ASSERT_TRUE(c.send(SSH1_CMSG_WINDOW_SIZE, u32(30) + u32(100) + u32(0) + u32(0)));  // ignored
    // The line runs the exec prompt, not a shell.
    ASSERT_TRUE(c.send(SSH1_CMSG_STDIN_DATA, str("echo sum-$((40+2))\n")));
    // The line must repeat the command as typed. A shell would have worked out the sum and printed
    // sum-42, which is checked to be absent further down.
    std::string out = output_until("% Unknown command: echo sum-$((40+2))");
    ASSERT_TRUE(c.send(SSH1_CMSG_STDIN_DATA, str("show version\n")));
    out += output_until("Node: 0/RP0/CPU0");
    // The window size of the terminal request reached the line.
    ASSERT_TRUE(c.send(SSH1_CMSG_STDIN_DATA, str("show terminal\n")));
    // The size is still the 24 by 80 of the terminal request, although a message with 30 by 100
    // was sent after the shell started.
    std::string size = output_until("Terminal length 24, width 80");
    EXPECT_NE(size.find("Terminal length 24, width 80"), std::string::npos) << size;
    // Output of many messages arrives whole and in order, none above 768 bytes.
    std::string many;
    for (int i = 0; i < 30; i++)
        many += "help\n";
    ASSERT_TRUE(c.send(SSH1_CMSG_STDIN_DATA, str(many)));
    {
        std::string all, d;
        size_t largest = 0, helps = 0;
        // This is taken as the closing line of one help reply, so counting it counts complete
        // replies.
        const std::string last = "exit           end the session";
        while (helps < 30) {
            int t = c.recv(&d);
            if (t == SSH1_MSG_IGNORE)
                continue;
            // The loop handles messages itself, without output_until(), because the size of each
            // one has to be measured.
            ASSERT_EQ(t, SSH1_SMSG_STDOUT_DATA) << all;
            ASSERT_GE(d.size(), 4u);
            largest = std::max(largest, d.size() - 4);
            all += d.substr(4);
            // The count starts afresh over the whole text after each message, since the closing
            // line may be split between two messages and would be missed by searching them one at
            // a time.
            helps = 0;
            for (size_t at = all.find(last); at != std::string::npos; at = all.find(last, at + 1))
                helps++;
        }
        EXPECT_EQ(helps, 30u) << all;
        EXPECT_LE(largest, 768u);
        // More than 2304 bytes in pieces of at most 768 needs at least four messages, so the
        // output really was split.
        EXPECT_GT(all.size(), 3u * 768) << all;
        EXPECT_NE(all.find("Commands:\r\n  show version"), std::string::npos) << all;
    }
    EXPECT_NE(out.find("Kelvo Vesk software, version 7.11.1"), std::string::npos) << out;
    EXPECT_EQ(out.find("sum-42"), std::string::npos) << out;
    // The collected text starts after the password was sent, so an echo of it by the terminal
    // would be found here.
    EXPECT_EQ(out.find(kPassword), std::string::npos) << out;
    ASSERT_TRUE(c.send(SSH1_CMSG_EOF, ""));
    std::string d;
    int t;
    // Output still on its way is read and dropped. The first message of another type ends the loop
    // and has to be the exit status.
    while ((t = c.recv(&d)) == SSH1_SMSG_STDOUT_DATA) {
    }
    EXPECT_EQ(t, SSH1_SMSG_EXITSTATUS);
    // The session waits for this confirmation in protocol 1, so it is sent before the process is
    // waited for.
    c.send(SSH1_CMSG_EXIT_CONFIRMATION, "");
    int st = exit_status();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::string log = tessa_test::read_file(root_.host("/var/log/vty_login.log"));
    EXPECT_NE(log.find("user 'tester' on /dev/pts/"), std::string::npos) << log;
    EXPECT_NE(log.find("accepted"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    // No session table here: the decoder shows the failed attach and each
    // session-record update that found no block.
    std::string traces;
    // The traces are decoded after sessard has exited, so the records of its clean-up are
    // included.
    ASSERT_EQ(tessa_test::run_capture({tessa_test::bin_path("vintral"), "-H"}, &traces), 0);
    EXPECT_NE(traces.find("[SId:=0] Error:=No such file or directory, Shared memory open failed\n"), std::string::npos)
        << traces;
    EXPECT_NE(traces.find("[SId:=0] current_session_info is NULL\n"), std::string::npos) << traces;
    EXPECT_EQ(traces.find("Unexpected"), std::string::npos) << traces;
}

// With the backup server's session table: a terminal request of five bytes
// takes the default terminal and sets no window size (rows and columns 0,
// which the line shows), nor does a window-size message during the shell;
// the end of file ends the session, whose block keeps channel state 3 and
// the end time.
TEST_F(SessardDirect, ShortTerminalRequestAndEndOfFileWithASessionTable)
{
    sshd_backup_respawn_count = 1;
    // The table has to exist before start(), so that sessard finds it. This process keeps it
    // attached and reads the block from it after the session.
    ASSERT_EQ(sshd_backup_shmem_init(nullptr), 0);
    ASSERT_NE(sshd_backup_session_block_get(), nullptr);
    make_host_key(root_, 1024);
    Client c(start());
    ASSERT_TRUE(to_user(c));
    ASSERT_TRUE(c.send(SSH1_CMSG_REQUEST_PTY, u32(0)));  // type and 4 bytes
    ASSERT_EQ(c.recv(), SSH1_SMSG_SUCCESS);
    ASSERT_TRUE(c.send(SSH1_CMSG_EXEC_SHELL, ""));
    // The text is kept outside the lambda, so it grows over all calls, and a wait returns at once
    // if its text has already arrived.
    std::string all, d;
    auto output_until = [&](const std::string &want) {
        while (all.find(want) == std::string::npos) {
            int t = c.recv(&d);
            if (t == SSH1_MSG_IGNORE)
                continue;
            if (t != SSH1_SMSG_STDOUT_DATA)
                return false;
            all += d.substr(4);
        }
        return true;
    };
    ASSERT_TRUE(output_until("Password: ")) << all;
    ASSERT_TRUE(c.send(SSH1_CMSG_STDIN_DATA, str(std::string(kPassword) + "\n")));
    ASSERT_TRUE(c.send(SSH1_CMSG_WINDOW_SIZE, u32(30) + u32(100) + u32(0) + u32(0)));
    ASSERT_TRUE(c.send(SSH1_CMSG_STDIN_DATA, str("show terminal\n")));
    ASSERT_TRUE(output_until("Terminal length ")) << all;
    size_t at = all.find("Terminal length ");
    // A message can end in the middle of the line, so reading goes on until the newline is there;
    // otherwise the comparison below could see only part of the sizes.
    while (all.find('\n', at) == std::string::npos) {
        ASSERT_EQ(c.recv(&d), SSH1_SMSG_STDOUT_DATA) << all;
        all += d.substr(4);
    }
    // The carriage return stays in the extracted text because the terminal ends lines in CR LF.
    // Zeros show that neither a default size nor the later 30 by 100 was applied.
    EXPECT_EQ(all.substr(at, all.find('\n', at) - at), "Terminal length 0, width 0\r") << all;
    ASSERT_TRUE(c.send(SSH1_CMSG_EOF, ""));
    int t;
    while ((t = c.recv(&d)) == SSH1_SMSG_STDOUT_DATA) {
    }
    EXPECT_EQ(t, SSH1_SMSG_EXITSTATUS);
    c.send(SSH1_CMSG_EXIT_CONFIRMATION, "");
    int st = exit_status();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    // The block is read only after sessard has exited, when its last updates are done.
    const ssh_shmem_block_t *b = sshd_backup_shmem_block();
    ASSERT_NE(b, nullptr);
    // The end of file's row (state 10) is followed by the clean-up's own,
    // which writes state 9.
    EXPECT_EQ(b->session_state, 9u);
    EXPECT_EQ(b->chan_state[0], 3u);
    EXPECT_NE(b->end_time, 0u);
    EXPECT_STREQ(b->user, kUser);
    // The block pointer refers to the table, so the table is closed after the last check on it.
    sshd_backup_shmem_close();
}

// ---- plink -1 through ossery ----

class SessardPlink : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        ASSERT_TRUE(ns_.ok());
        ASSERT_TRUE(broker_.ready());
        link_programs(root_);
        ASSERT_EQ(vty_password_set(kUser, kPassword), 0);
        make_host_key(root_, 2048);
        std::string out;
        // plink runs with -batch and cannot ask about an unknown key, so it is given this
        // fingerprint. It has to be taken after the host key is made.
        fingerprint_ = ssh1_fingerprint(root_.host("/var/crypto/keys/ssh-host-rsa.257"));
        ASSERT_FALSE(fingerprint_.empty());
        std::string nsdir = root_.host("/var/run/netns");
        plat_mkdirs(nsdir.c_str(), 0755);
        // The link gives the test's namespace the name "blue" under the temporary root, the same
        // name that the port setting below uses.
        ASSERT_EQ(symlink(ns_.path().c_str(), (nsdir + "/blue").c_str()), 0);
        ASSERT_EQ(dravo_cli({"set", "-t", "raw", "/cfg/gl/crypto/ssh/sshd_backup/portnvrf",
                             tuple_hex_port_vrf(kPort, "blue")},
                            &out),
                  0)
            << out;
        home_ = root_.host("/home");
        plat_mkdirs((home_ + "/.putty/sessions").c_str(), 0700);
        proc_ = tessa_test::Proc({tessa_test::bin_path("ossery")}, {}, root_.host("/ossery.out"));
        // Starting the process does not mean that its port is open. Without this wait an early
        // plink could be refused.
        ASSERT_TRUE(wait_for([&] { return ns_.listening().find("0.0.0.0:" + std::to_string(kPort)) != std::string::npos; }));
    }

    ssh_shmem_block_t block()
    {
        // The result is a snapshot of the first block after the header, so callers must fetch it
        // again to see later changes. It stays all zero when the file is missing or too short.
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
    // The session state in the session record ("session_<pid>"), or -1.
    int record_state()
    {
        dravo_conn_t c = nullptr;
        if (_dravo_bind(&c, "/oper/crypto-ssh/gl/server/", DRAVO_BIND_OPTION_OPER) != 0)
            return -1;
        uint32_t count = 0;
        dravo_datalist_t l = nullptr;
        int state = -1;
        if (dravo_datalist(c, "", nullptr, &count, &l, 0) == 0) {
            const char *name;
            int32_t type;
            const void *data;
            uint32_t len, word;
            while (dravo_datalist_next(l, &name, &type, &data, &len, &word) == 0) {
                if (strncmp(name, "session_", 8) != 0)
                    continue;
                char *tty = nullptr;
                int32_t pid = 0, st = 0;
                // The state is the third field of the record. If several session records exist,
                // the last one that unpacks decides the result. The terminal name is freed in each
                // round, and freeing a null pointer does nothing.
                if (tuple_unpack(data, len, "%s%d%d", &tty, &pid, &st) == 0)
                    state = st;
                free(tty);
            }
            dravo_datalist_free(l);
        }
        _dravo_unbind(c);
        return state;
    }

    // plink in the namespace with pipes on its standard input and output.
    struct Plink {
        pid_t pid = -1;
        int in = -1, out = -1;
        std::string got;
        bool wait_text(const std::string &t)
        {
            int err = 0;
            got += read_until(out, t, &err, 60000);
            // The search covers everything read so far, so a match divided between two calls still
            // counts, and so does one from an earlier call.
            return got.find(t) != std::string::npos;
        }
        void type(const std::string &s) { (void)!write(in, s.data(), s.size()); }
        int finish()
        {
            // Closing standard input first tells plink that no more is coming. The output is read
            // before waitpid(), because plink could otherwise block on a full pipe and not exit.
            close(in);
            int err = 0;
            got += read_until(out, "", &err, 60000);
            int st = -1;
            waitpid(pid, &st, 0);
            return st;
        }
    };
    Plink plink(const std::vector<std::string> &extra)
    {
        std::vector<std::string> args = {"/usr/sbin/ip", "netns", "exec", ns_.name(), "/usr/bin/plink", "-1", "-batch", "-v",
                                         "-hostkey", fingerprint_, "-P", std::to_string(kPort), "-l", kUser};
        args.insert(args.end(), extra.begin(), extra.end());
        int pi[2], po[2];
        // The copies made on descriptors 0, 1 and 2 stay open across exec, while the original pipe
        // ends close. If plink kept the writing end of its own input, it would not see the end of
        // file when the test closes it.
        EXPECT_EQ(pipe2(pi, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(po, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pi[0], 0);
        posix_spawn_file_actions_adddup2(&fa, po[1], 1);
        // Standard error goes into the same pipe, so the messages from -v are mixed into the
        // collected text.
        posix_spawn_file_actions_adddup2(&fa, po[1], 2);
        std::vector<char *> av;
        // The pointers lead into the strings of args, which must not change until the spawn is
        // done.
        for (auto &s : args)
            av.push_back(const_cast<char *>(s.c_str()));
        av.push_back(nullptr);
        std::string h = "HOME=" + home_;
        char *ev[] = {h.data(), const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
        Plink p;
        posix_spawn(&p.pid, av[0], &fa, nullptr, av.data(), ev);
        posix_spawn_file_actions_destroy(&fa);
        close(pi[0]);
        // While the parent held this writing end, reading the output would not reach end of file
        // even after plink had exited.
        close(po[1]);
        p.in = pi[1];
        p.out = po[0];
        return p;
    }
    // The "Uid:" fields (real, effective, saved, file system) of the exec
    // prompt on a line; "" when none runs there.
    static std::string exec_ids(const std::string &line)
    {
        // The arguments in /proc/<pid>/cmdline each end in a NUL byte, so explicit lengths keep
        // those bytes in the search texts. The NUL after the line name stops /dev/pts/1 from
        // matching /dev/pts/12.
        const std::string want = std::string("vty_exec\0", 9), arg = std::string("-l\0", 3) + line + '\0';
        std::string found;
        DIR *d = opendir("/proc");
        while (struct dirent *e = d ? readdir(d) : nullptr) {
            std::string pid = e->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string cmd = tessa_test::read_file("/proc/" + pid + "/cmdline");
            if (cmd.rfind(want, 0) != 0 || cmd.find(arg) == std::string::npos)
                continue;
            std::string st = tessa_test::read_file("/proc/" + pid + "/status");
            size_t u = st.find("\nUid:\t");
            // The match begins at the newline before "Uid:" and is six characters long. With the
            // match at 100 and the next newline at 120, the result is the 14 characters from 106
            // on. The search for the end starts at u + 1 so as not to find the first newline
            // again.
            if (u != std::string::npos)
                found = st.substr(u + 6, st.find('\n', u + 1) - u - 6);
        }
        if (d)
            closedir(d);
        return found;
    }
    // The previous session is over and the rate window has passed.
    void idle()
    {
        ASSERT_TRUE(wait_for([&] { return block().type != SSH_BLOCK_IN_USE; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }

    static constexpr int kPort = 11722;
    tessa_test::TempRoot root_;
    NetNs ns_;
    dravo_test::Broker broker_;
    // Declared after the root, the namespace and the broker, the process object is destroyed
    // before them, so ossery does not outlast what it was started with.
    tessa_test::Proc proc_;
    std::string fingerprint_, home_;
};

TEST_F(SessardPlink, ExecPromptWith3desAndDesAndAWrongPassword)
{
    // 3DES, PuTTY's first choice: the line's exec prompt, as an
    // unprivileged account, with its few commands and no shell.
    Plink p = plink({"127.0.0.1"});
    ASSERT_TRUE(p.wait_text("Password: ")) << p.got;
    p.type(std::string(kPassword) + "\n");
    ASSERT_TRUE(p.wait_text("router> ")) << p.got;
    p.type("id\n");
    ASSERT_TRUE(p.wait_text("% Unknown command: id")) << p.got;
    // The copy is taken while the prompt is running. The checks for state 8, user, cipher and
    // terminal below refer to this moment, not to the end of the session.
    ssh_shmem_block_t b = block();
    std::string tty = b.tty[0];
    p.type("show users\n");
    // The session's row ends in its state; the terminal ends lines in CR LF.
    ASSERT_TRUE(p.wait_text(" exec\r\n")) << p.got;
    ASSERT_NE(p.got.find("* " + tty), std::string::npos) << p.got;
    std::string row = p.got.substr(p.got.find("* " + tty));
    row = row.substr(0, row.find('\n'));
    EXPECT_NE(row.find(kUser), std::string::npos) << row;
    EXPECT_NE(row.find("127.0.0.1"), std::string::npos) << row;
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::string id = std::to_string(nobody->pw_uid);
    // All four ids must be those of nobody; a saved or real id of another account would let the
    // process switch back to it.
    EXPECT_EQ(exec_ids(tty), id + "\t" + id + "\t" + id + "\t" + id) << exec_ids(tty);
    EXPECT_EQ(b.session_state, 8u);
    EXPECT_STREQ(b.user, kUser);
    EXPECT_EQ(b.line, SSH1_CIPHER_3DES);
    EXPECT_EQ(std::string(b.tty[0]).rfind("/dev/pts/", 0), 0u) << b.tty[0];
    std::string rec = "session_";
    // The record is polled, as it need not have reached its new state when the prompt's output
    // arrives.
    EXPECT_TRUE(wait_for([&] { return record_state() == 8; })) << sessions();
    p.type("exit\n");
    int st = p.finish();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << p.got;
    EXPECT_EQ(p.got.find(kPassword), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return sessions().find(rec) == std::string::npos; })) << sessions();
    // The earlier copy still holds state 8, so the block is read again once the session's record
    // is gone.
    b = block();
    EXPECT_EQ(b.session_state, 9u);
    EXPECT_EQ(b.chan_state[0], 3u);
    EXPECT_NE(b.end_time, 0u);

    // DES through a saved session that prefers it.
    idle();
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before plink loads it. DES comes first in the list, so it is preferred to 3DES.
    std::ofstream(home_ + "/.putty/sessions/des1") << "Cipher=des,3des,WARN,aes,blowfish,chacha20,arcfour\n"
                                                   << "HostName=127.0.0.1\nPortNumber=" << kPort << "\n";
    p = plink({"-load", "des1"});
    ASSERT_TRUE(p.wait_text("Password: ")) << p.got;
    p.type(std::string(kPassword) + "\n");
    p.type("show version\n");
    ASSERT_TRUE(p.wait_text("software, version")) << p.got;
    // The line field holds the session's cipher, so it shows whether the saved preference took
    // effect.
    EXPECT_EQ(block().line, SSH1_CIPHER_DES);
    p.type("exit\n");
    st = p.finish();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << p.got;

    // A wrong password ends the session without the exec prompt.
    idle();
    p = plink({"127.0.0.1"});
    ASSERT_TRUE(p.wait_text("Password: ")) << p.got;
    p.type("not-the-password\n");
    // The login refuses and the session ends by itself: stdin stays open.
    ASSERT_TRUE(p.wait_text("Login incorrect")) << p.got;
    p.type("echo never-$((1+1))\n");
    int err = 0;
    p.got += read_until(p.out, "", &err, 60000);
    EXPECT_EQ(err, 0);
    st = p.finish();
    EXPECT_TRUE(WIFEXITED(st)) << st;
    EXPECT_NE(p.got.find("Login incorrect"), std::string::npos) << p.got;
    // The terminal may echo the typed text, so the search is for never-2, which only a shell
    // working out the sum would print.
    EXPECT_EQ(p.got.find("never-2"), std::string::npos) << p.got;
    std::string log = tessa_test::read_file(root_.host("/var/log/vty_login.log"));
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("not-the-password"), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    // Each session found its block in the backup server's table.
    std::string traces;
    ASSERT_EQ(tessa_test::run_capture({tessa_test::bin_path("vintral"), "-H"}, &traces), 0);
    // These are the messages that the direct test without a session table expects; here their
    // absence shows that the sessions could attach.
    EXPECT_EQ(traces.find("current_session_info is NULL"), std::string::npos) << traces;
    EXPECT_EQ(traces.find("Shared memory open failed"), std::string::npos) << traces;
}

}  // namespace

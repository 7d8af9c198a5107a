#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include "svr/conn_relay.h"
#include "svr/svr_mgmt.h"
#include "tessal_grpc.grpc.pb.h"
#include "kit/addr_diff.h"
#include "tessa_test.h"
#include "kit/utils/spare_threads.h"
#include "kit/utils/utils.h"

using namespace tessal;

TEST(Listeners, AddressTextAndDiff)
{
    EXPECT_EQ(listen_address_text("2001:db8::1", 57400), "[2001:db8::1]:57400");
    EXPECT_EQ(listen_address_text("10.0.0.1", 57400), "10.0.0.1:57400");
    EXPECT_EQ(listen_address_text("::ffff:10.0.0.1", 57400), "::ffff:10.0.0.1:57400");
    EXPECT_EQ(listen_address_text("", 57400), ":57400");

    using V = std::vector<std::string>;
    struct {
        V existing, wanted, rm, add;
    } cases[] = {
        {{"A", "B"}, {"B", "C"}, {"A"}, {"C"}},
        {{"any"}, {"A", "B"}, {"any"}, {"A", "B"}},
        {{"/misc/app_host/tessal/grpc.sock", "A"}, {"A"}, {"/misc/app_host/tessal/grpc.sock"}, {}},
        {{}, {"A", "A"}, {}, {"A", "A"}},
        {{"a"}, {"A"}, {"a"}, {"A"}},
    };
    for (auto &k : cases) {
        auto [rm, add] = GetAddrDiff(k.existing, k.wanted);
        EXPECT_EQ(rm, k.rm);
        EXPECT_EQ(add, k.add);
    }
}

// A socket path left by an earlier process, a file or a directory with
// files in it, is removed and the listen succeeds.
TEST(Listeners, UnixListenRemovesWhatIsLeft)
{
    tessa_test::TempRoot root;
    std::string sock = root.path() + "/grpc.sock";
    for (bool as_dir : {false, true}) {
        if (as_dir) {
            ASSERT_EQ(mkdir(sock.c_str(), 0755), 0);
            std::ofstream(sock + "/inside") << "x";
        } else {
            std::ofstream(sock) << "stale";
        }
        std::string err;
        int fd = UnixListen(sock, &err);
        ASSERT_GE(fd, 0) << err;
        struct stat st;
        ASSERT_EQ(lstat(sock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        close(fd);
        unlink(sock.c_str());
    }
}

TEST(Utils, AddressesAndNumbers)
{
    EXPECT_TRUE(IsValidIPv4("10.0.0.1"));
    EXPECT_TRUE(IsValidIPv4("::ffff:10.0.0.1"));
    EXPECT_FALSE(IsValidIPv4("2001:db8::1"));
    EXPECT_TRUE(IsValidIPv6("2001:db8::1"));
    EXPECT_FALSE(IsValidIPv6("::ffff:10.0.0.1"));
    EXPECT_FALSE(IsValidIPv6("host"));

    tessa_test::TempRoot root;
    std::string f = root.path() + "/n";
    EXPECT_EQ(getNumFromFile(f, 75), 75) << "missing file";
    struct {
        const char *text;
        int64_t want;
    } cases[] = {{"50\n", 50}, {"50\r", 50}, {"", 75}, {"5x", 75}, {"abc", 75}, {"50\n\n", 75}, {"-3", -3}};
    for (auto &k : cases) {
        std::ofstream(f, std::ios::trunc) << k.text;
        EXPECT_EQ(getNumFromFile(f, 75), k.want) << k.text;
    }
    EXPECT_EQ(host_path("/misc/../etc"), "");
    EXPECT_EQ(host_path("/misc/config/grpc"), root.path() + "/misc/config/grpc");
}

#include "kit/tessallog.h"

TEST(LineFilters, ShowAndCliConfig)
{
    std::string text = "show version\r\nconf t\n\nadmin show platform";
    EXPECT_EQ(tessalGrepShow(text, false), "show version\nadmin show platform\n");
    EXPECT_EQ(tessalGrepShow(text, true), "conf t\n");
    EXPECT_EQ(tessalGrepShow("Show version", false), "");
    EXPECT_EQ(tessalGrepShow("  \n", true), "");
    EXPECT_EQ(tessalGrepCliConfig("do show run\ndomain x\n"), "do show run\n");
}

// A listening Unix socket under a root of the test's own, and its clients.
struct Door {
    tessa_test::TempRoot root;
    std::string path = root.path() + "/door";
    sockaddr_un a{};
    int fd = -1;
    // The listening socket, or -1.
    int open()
    {
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0)) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
    // A connected client, or -1.
    int client() const
    {
        int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c >= 0 && connect(c, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
            close(c);
            c = -1;
        }
        return c;
    }
};

// A connection's relay runs on a spare thread, which waits for the next
// connection once the relay has ended: a client that connects again and
// again does not start a thread each time.
TEST(Listeners, AnEndedRelayLeavesItsThreadSpare)
{
    Door door;
    ASSERT_GE(door.open(), 0);
    // No gRPC server behind it: the relay ends as soon as it has the
    // connection.
    auto srv = std::make_shared<ServingServer>();
    auto lis = make_listener(door.fd, false, door.path, 0);
    lis->serve(srv, nullptr);
    size_t spare = spareThreadsWaiting();
    for (int i = 0; i < 3; i++) {
        int c = door.client();
        ASSERT_GE(c, 0);
        char b;
        EXPECT_EQ(read(c, &b, 1), 0);  // the relay closed its end
        close(c);
        tessa_test::wait_for([&] { return lis->open_connections() == 0 && spareThreadsWaiting() > spare; },
                             std::chrono::seconds(10));
        // One spare thread after each: the same one each time.
        EXPECT_EQ(spareThreadsWaiting(), spare + 1) << "connection " << i;
    }
    lis->Close();
    srv->stop();
}

// A client gone while the server's bytes are on their way to it ends that
// connection only, in a program that keeps the default SIGPIPE (as this
// test does): the relay's write to it fails, and the next client is served.
TEST(Listeners, AClientGoneMidReplyEndsItsRelayOnly)
{
    struct DefaultSigpipe {
        void (*was)(int) = signal(SIGPIPE, SIG_DFL);
        ~DefaultSigpipe() { signal(SIGPIPE, was); }
    } dfl;
    Door door;
    ASSERT_GE(door.open(), 0);
    auto srv = std::make_shared<ServingServer>();
    // A server with a service of its own, its calls unanswered.
    KelvoVeskCordaneService::gRPCConfigOper::Service none;
    grpc::ServerBuilder b;
    b.RegisterService(&none);
    srv->server = b.BuildAndStart();
    ASSERT_TRUE(srv->server);
    auto lis = make_listener(door.fd, false, door.path, 0);
    lis->serve(srv, nullptr);
    // The client's preface and settings, each answered by the server's
    // settings: bytes for the relay to write to a client that has gone.
    const std::string preface = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9);
    for (int i = 0; i < 3; i++) {
        int c = door.client();
        ASSERT_GE(c, 0);
        ASSERT_EQ(write(c, preface.data(), preface.size()), static_cast<ssize_t>(preface.size()));
        close(c);
    }
    EXPECT_TRUE(tessa_test::wait_for([&] { return lis->open_connections() == 0; }, std::chrono::seconds(10)));
    int c = door.client();
    ASSERT_GE(c, 0);
    ASSERT_EQ(write(c, preface.data(), preface.size()), static_cast<ssize_t>(preface.size()));
    char got[9];
    EXPECT_EQ(read(c, got, sizeof got), static_cast<ssize_t>(sizeof got)) << "the next client is answered";
    EXPECT_EQ(got[3], 4) << "a settings frame";
    close(c);
    lis->Close();
    srv->stop();
}

// A relay that looks for its answer is not woken by a poke, which would
// wake no one and, left behind, end its next wait at once; the look's end
// tells of it instead. A relay not looking is woken.
TEST(Listeners, APokeWhileTheRelayLooksIsToldAtTheLooksEnd)
{
    AnswerHint h;
    ASSERT_GE(h.fd(), 0);
    auto pending = [&] {
        pollfd p{h.fd(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    h.begin_look();
    EXPECT_FALSE(h.end_look());
    h.begin_look();
    h.poke();
    h.poke();
    EXPECT_FALSE(pending());
    EXPECT_TRUE(h.end_look());
    EXPECT_FALSE(h.end_look());
    h.poke();
    EXPECT_TRUE(pending());
    h.drain();
    EXPECT_FALSE(pending());
}

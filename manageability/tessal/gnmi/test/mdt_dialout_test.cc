// Dial-out: target texts, trust-file names, the VRF dialer agents on real
// sockets, the type-0 queue refusal, statistics, and a whole connection to
// an in-process collector.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "../../test/capture.h"
#include "gnmi/dial_relay.h"
#include "gnmi/mdt_dialer.h"
#include "gnmi/mdt_dialout.h"
#include "gnmi/private_socket_dir.h"
#include "mdt_api.h"
#include "mdt_dialout.grpc.pb.h"
#include "tessa_test.h"

using namespace tessal;
using namespace tessal::mdt;

namespace {

void mkdirs(const std::string &p)
{
    for (size_t i = 1; i <= p.size(); i++)
        if (i == p.size() || p[i] == '/')
            mkdir(p.substr(0, i).c_str(), 0755);
}

// A loopback listener; its port.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 16);
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
};

void setTarget(const std::string &t)
{
    std::unique_lock<std::shared_mutex> g(targetLock());
    currentTarget() = t;
}

int tosOf(int fd)
{
    int v = -1;
    socklen_t l = sizeof v;
    getsockopt(fd, IPPROTO_IP, IP_TOS, &v, &l);
    return v;
}

TEST(Dialout, TargetAndCertificateNames)
{
    struct {
        const char *target, *dial;
    } targets[] = {
        {"vrf1#10.1.1.1:57500,10.0.0.5$46", "10.1.1.1:57500"},
        {"10.1.1.1:57500", "10.1.1.1:57500"},
        {"[2001:db8::1]:57500$10", "[2001:db8::1]:57500"},
        {"red#host.example:1,::1", "host.example:1"},
    };
    for (auto &c : targets)
        EXPECT_EQ(extractTarget(c.target), c.dial) << c.target;

    tessa_test::TempRoot root;
    mkdirs(root.host("/misc/config/grpc/dialout"));
    const std::string pem = "/misc/config/grpc/dialout/dialout.pem";
    struct {
        const char *target, *domain, *suffix;
        bool perHost, generic;
        std::string want;
    } certs[] = {
        {"[2001:db8::1]:57500", "", "2001:db8::1:57500", true, true, pem + ".2001:db8::1:57500"},
        {"10.1.1.1:57500", "collector.example.com", "collector:57500", true, true, pem + ".collector:57500"},
        {"10.1.1.1:57500", "collector.example.com", "collector:57500", false, true, pem},
        {"10.1.1.1:57500", "", "10.1.1.1:57500", false, false, ""},
        // A domain whose first label leaves the directory: only the generic
        // file is used.
        {"10.1.1.1:57500", "up/../../x", "up/:57500", false, true, pem},
    };
    for (auto &c : certs) {
        unlink(root.host(pem).c_str());
        if (c.generic)
            std::ofstream(root.host(pem)) << "x";
        if (c.perHost)
            std::ofstream(root.host(pem + "." + c.suffix)) << "x";
        std::string suffix;
        EXPECT_EQ(dialoutCertFile(c.target, c.domain, &suffix), c.want) << c.target << " " << c.domain;
        EXPECT_EQ(suffix, c.suffix);
        if (c.perHost)
            unlink(root.host(pem + "." + c.suffix).c_str());
    }
}

// A network namespace made with ip(8); a listener inside it.
struct TestNs {
    std::string name;
    bool ok = false;
    TestNs() : name("t18-" + std::to_string(getpid())) { ok = make(); }
    ~TestNs() { system(("ip netns del " + name + " 2>/dev/null").c_str()); }
    bool make()
    {
        return system(("ip netns add " + name + " && ip -n " + name + " link set lo up").c_str()) == 0;
    }
    bool remake()
    {
        system(("ip netns del " + name).c_str());
        return ok = make();
    }
    // Port of a loopback listener inside the namespace (fd kept in *fd).
    int listen(int *fd)
    {
        int port = 0;
        std::thread([&] {
            int ns = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                return;
            close(ns);
            auto *l = new Listener();
            *fd = dup(l->fd);
            port = l->port;
            delete l;
        }).join();
        return port;
    }
};

TEST(Dialout, DialerAgents)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create a network namespace";
    TestNs ns;
    if (!ns.ok)
        GTEST_SKIP() << "cannot create a network namespace";
    tessa_test::TempRoot root;
    mkdirs(root.host("/var/run/netns"));
    ASSERT_EQ(symlink(("/run/netns/" + ns.name).c_str(), root.host("/var/run/netns/vrf1").c_str()), 0);
    mdtDialerTable t;
    mdtDialerTableInit(&t, 1, false);
    int lfd = -1;
    int port = ns.listen(&lfd);
    ASSERT_GT(port, 0);
    std::string addr = "127.0.0.1:" + std::to_string(port);
    std::string err;

    // No dial in flight, or one for another address: refused.
    setTarget("");
    EXPECT_EQ(mdtDialer(&t, addr, &err), -1);
    EXPECT_EQ(err, "dial: missing context of '" + addr + "'");
    setTarget("vrf1#10.9.9.9:1");
    EXPECT_EQ(mdtDialer(&t, addr, &err), -1);
    EXPECT_NE(err.find("dial: mismatch context"), std::string::npos);

    // The listener lives only in the VRF's namespace: these dials reach it
    // only from the VRF's agent.
    struct {
        std::string target;
        int tos;
        const char *log;
    } dials[] = {
        {"vrf1#" + addr + ",127.0.0.1$46", 0xb8, "1: Create dialerChan"},
        {"vrf1#" + addr + "$abc", 0, "1: Reuse dialerChan"},
        {"vrf1#" + addr, 0, "1: Reuse dialerChan"},
    };
    for (auto &d : dials) {
        setTarget(d.target);
        int fd = -1;
        std::string out = capture_traces([&] { fd = mdtDialer(&t, addr, &err); });
        ASSERT_GE(fd, 0) << d.target << ": " << err;
        EXPECT_EQ(tosOf(fd), d.tos) << d.target;
        EXPECT_NE(out.find(d.log), std::string::npos) << out;
        close(fd);
    }
    {
        std::lock_guard<std::mutex> g(t.dialerLock);
        EXPECT_EQ(t.dialerMap.size(), 1u);
    }

    // The namespace is recreated: the old agent is closed, a new one enters
    // the new namespace.
    close(lfd);
    ASSERT_TRUE(ns.remake());
    port = ns.listen(&lfd);
    addr = "127.0.0.1:" + std::to_string(port);
    setTarget("vrf1#" + addr);
    int fd = -1;
    std::string out = capture_traces([&] { fd = mdtDialer(&t, addr, &err); });
    ASSERT_GE(fd, 0) << err;
    close(fd);
    close(lfd);
    EXPECT_NE(out.find("Closing the dialer for namespace vrf1"), std::string::npos) << out;
    EXPECT_NE(out.find("1: Create dialerChan"), std::string::npos) << out;

    // A connection refused comes back as the dial's error.
    Listener gone;
    std::string deadAddr = "127.0.0.1:" + std::to_string(gone.port);
    close(gone.fd);
    gone.fd = -1;
    setTarget("vrf1#" + deadAddr);
    EXPECT_EQ(mdtDialer(&t, deadAddr, &err), -1);
    EXPECT_NE(err.find("refused"), std::string::npos) << err;

    // The VRF's namespace is not there: the agent removes itself and answers
    // with an error.
    setTarget("vrf2#" + addr);
    std::ofstream(root.host("/var/run/netns/vrf2")) << "";
    EXPECT_EQ(mdtDialer(&t, addr, &err), -1);
    EXPECT_TRUE(err == "namespace doesn't exsit" || err.find("closed") != std::string::npos) << err;
    EXPECT_TRUE(tessa_test::wait_for([&] {
        std::lock_guard<std::mutex> g(t.dialerLock);
        return t.dialerMap.count("vrf2") == 0;
    }));

    // Closing: a VRF without an agent is only logged.
    out = capture_traces([&] { EXPECT_EQ(deleteDialer(&t, "vrf9"), -1); });
    EXPECT_NE(out.find("1: Failed to find namespace vrf9"), std::string::npos);
    EXPECT_EQ(deleteDialer(&t, "vrf1"), 0);
    setTarget("");
}

TEST(Dialout, Type0RequestNeverBlocksOnAFullQueue)
{
    mdtDialerTable t;
    mdtDialerTableInit(&t, 0, false);
    mdtDialReq r;
    r.AddrStr = "10.1.1.1:1";
    for (size_t i = 0; i < kDialReqCap; i++)
        ASSERT_TRUE(tryQueueDialRequest(&t, r));
    EXPECT_FALSE(tryQueueDialRequest(&t, r));
    EXPECT_EQ(t.dialReqChan->size(), kDialReqCap);
}

TEST(Dialout, StatisticsBlock)
{
    mdtChanTable &t = dialoutTable();
    std::vector<int64_t> ids;
    for (int i = 0; i < 200; i++) {
        mdtChanParam e;
        e.chanID = t.newChanID();
        e.rspChan = std::make_shared<MdtQueue>(4);
        e.srcRspChan = std::make_shared<MdtQueue>(4);
        e.connHandle = 7;
        ASSERT_EQ(t.insertMdtChan(e.chanID, e), 0);
        ids.push_back(e.chanID);
    }
    ASSERT_EQ(t.sendChanData(ids[0], MdtChanData{ids[0], "x", 0, nullptr}, 0, "dialout"), 0);
    uint32_t count = 0;
    void *recs = nullptr;
    EXPECT_EQ(tessal_mdt_stats_collect(2, &count, &recs), 0);
    EXPECT_EQ(count, 128u);
    ASSERT_NE(recs, nullptr);
    auto *first = static_cast<TchanStat *>(recs);
    EXPECT_EQ(first->mdt_go_stat_conn_hdl, 7u);
    EXPECT_EQ(first->mdt_go_stat_chan_id, static_cast<uint64_t>(ids[0]));
    EXPECT_EQ(first->mdt_go_stat_chan_bufnum, 1u);
    EXPECT_EQ(static_cast<char *>(tessal_mdt_next_stat_p(recs)) - static_cast<char *>(recs), 40);
    free(recs);
    EXPECT_EQ(tessal_mdt_stats_collect(9, &count, &recs), 0);
    EXPECT_EQ(count, 0u);
    for (int64_t id : ids)
        t.deleteMdtChan(id);
}

// A collector that keeps what it receives.
struct Collector final : mdt_dialout::gRPCMdtDialout::Service {
    std::mutex mu;
    std::vector<mdt_dialout::MdtDialoutArgs> got;
    grpc::Status MdtDialout(grpc::ServerContext *,
                            grpc::ServerReaderWriter<mdt_dialout::MdtDialoutArgs, mdt_dialout::MdtDialoutArgs> *s)
        override
    {
        mdt_dialout::MdtDialoutArgs a;
        while (s->Read(&a)) {
            std::lock_guard<std::mutex> g(mu);
            got.push_back(a);
        }
        return grpc::Status::OK;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu);
        return got.size();
    }
};

// A collector that counts the calls whose stream has ended.
struct EndCounter final : mdt_dialout::gRPCMdtDialout::Service {
    std::atomic<int> ended{0};
    grpc::Status MdtDialout(grpc::ServerContext *,
                            grpc::ServerReaderWriter<mdt_dialout::MdtDialoutArgs, mdt_dialout::MdtDialoutArgs> *s)
        override
    {
        mdt_dialout::MdtDialoutArgs a;
        while (s->Read(&a)) {
        }
        ended++;
        return grpc::Status::OK;
    }
};

// The agent closes its connection before it joins the connection's
// watcher: the watcher waits for a change and looks at the agent's end only
// between its waits, so joining it first held the collector's call (and
// whoever waits for the agent) for up to a whole wait. Here the wait is
// longer than the test: the call can end only through the close, and the
// close's end of the connection is what lets the watcher go.
TEST(Dialout, AgentClosesItsConnectionBeforeJoiningItsWatcher)
{
    EndCounter col;
    int port = 0;
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(&col);
    auto srv = b.BuildAndStart();
    ASSERT_TRUE(srv);
    DialRelay relay;
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(relay.start([addr](std::string *e) { return dialTCP(addr, "", std::chrono::seconds(5), e); }), "");
    auto channel = grpc::CreateChannel(relay.target(), grpc::InsecureChannelCredentials());
    ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(20)));
    auto stub = mdt_dialout::gRPCMdtDialout::NewStub(channel);
    grpc::ClientContext ctx;
    auto stream = stub->MdtDialout(&ctx);

    mdtChanTable t;
    t.streamSendFunc = [](void *, void *s, const MdtChanData &r) -> std::optional<std::string> {
        mdt_dialout::MdtDialoutArgs a;
        a.set_data(r.Data.data(), r.Data.size());
        if (!static_cast<grpc::ClientReaderWriter<mdt_dialout::MdtDialoutArgs, mdt_dialout::MdtDialoutArgs> *>(s)
                 ->Write(a))
            return std::string("EOF");
        return std::nullopt;
    };
    mdtChanParam e;
    e.chanID = t.newChanID();
    e.rspChan = std::make_shared<MdtQueue>(16);
    e.srcRspChan = std::make_shared<MdtQueue>(16);
    ASSERT_EQ(t.insertMdtChan(e.chanID, e), 0);
    ClientConn conn{channel, [&] {
                        ctx.TryCancel();
                        relay.close();
                    }};
    conn.watchPeriod = std::chrono::hours(1);
    std::atomic<int> result{0};
    std::thread agent([&] {
        result = mdtSendAgent(t, nullptr, nullptr, nullptr, "mdt_dialout", 1, e.chanID, e.rspChan, stream.get(),
                              e.srcRspChan, 16, &conn);
    });
    ASSERT_EQ(t.sendChanBytes(e.chanID, "x", 1, 0, nullptr, "dialout"), 0);
    ASSERT_EQ(t.sendChanBytes(e.chanID, nullptr, 0, kFlagClose, nullptr, "dialout"), 0);
    bool ended = tessa_test::wait_for([&] { return col.ended > 0 && result != 0; });
    EXPECT_TRUE(ended) << "the collector's call (" << col.ended << " ended) or the agent (result " << result
                       << ") waited for the connection's watcher";
    if (!ended)
        relay.close();  // the change the watcher waits for
    agent.join();
    EXPECT_EQ(result, kClosedByLib);
    stream->Finish();
    srv->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

std::string results()
{
    char buf[4096];
    mdt_stub_dialout_results(buf, sizeof buf);
    return buf;
}

TEST(Dialout, ConnectionToACollector)
{
    tessa_test::TempRoot root;
    mkdirs(root.host("/var/run/netns"));
    ASSERT_EQ(symlink("/proc/self/ns/net", root.host("/var/run/netns/global-vrf").c_str()), 0);
    Collector col;
    int port = 0;
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(&col);
    auto srv = b.BuildAndStart();
    ASSERT_TRUE(srv);
    mdtDialoutInit();
    std::string target = "127.0.0.1:" + std::to_string(port) + "$46";

    // TLS without any trust file: refused before dialing.
    EXPECT_EQ(mdtConnEstablish(11, 11, true, target, "", "", 1, &dialerTable(1), ""), -1);
    EXPECT_NE(results().find("11 1 -1\n"), std::string::npos) << results();
    // Nobody listens: the stream call fails.
    Listener gone;
    std::string dead = "127.0.0.1:" + std::to_string(gone.port);
    close(gone.fd);
    gone.fd = -1;
    EXPECT_EQ(mdtConnEstablish(12, 12, false, dead, "", "", 1, &dialerTable(1), ""), -1);
    EXPECT_NE(results().find("12 1 -1\n"), std::string::npos) << results();

    ASSERT_EQ(mdtConnEstablish(13, 13, false, target, "", "", 5, &dialerTable(1), "gzip"), 0);
    std::string r = results();
    size_t at = r.find("13 0 ");
    ASSERT_NE(at, std::string::npos) << r;
    int64_t chan = std::stoll(r.substr(at + 5));
    auto e = dialoutTable().findMdtChan(chan);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->connHandle, 13u);
    EXPECT_EQ(e->subID, 5u);
    {
        std::shared_lock<std::shared_mutex> g(targetLock());
        EXPECT_EQ(currentTarget(), "");
    }
    for (const char *d : {"one", "", "three"})
        EXPECT_EQ(tessal_grpc_dialout_send(static_cast<uint64_t>(chan), d, static_cast<uint32_t>(strlen(d)), 0), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return col.size() == 3; }));
    {
        std::lock_guard<std::mutex> g(col.mu);
        EXPECT_EQ(col.got[0].reqid(), chan);
        EXPECT_EQ(col.got[0].data(), "one");
        EXPECT_EQ(col.got[1].data(), "");
        EXPECT_EQ(col.got[2].data(), "three");
        EXPECT_EQ(col.got[2].errors(), "");
    }
    // The library's close ends the channel.
    tessal_grpc_dialout_close(static_cast<uint64_t>(chan));
    EXPECT_EQ(tessal_grpc_dialout_send(static_cast<uint64_t>(chan), "x", 1, 0), 16);
    ASSERT_TRUE(tessa_test::wait_for([&] { return !dialoutTable().findMdtChan(chan); }));

    // A second connection ends when the collector goes away.
    ASSERT_EQ(mdtConnEstablish(14, 14, false, target, "", "", 1, &dialerTable(1), ""), 0);
    r = results();
    at = r.find("14 0 ");
    ASSERT_NE(at, std::string::npos) << r;
    chan = std::stoll(r.substr(at + 5));
    srv->Shutdown(std::chrono::system_clock::now());
    EXPECT_TRUE(tessa_test::wait_for([&] { return !dialoutTable().findMdtChan(chan); }, std::chrono::seconds(60)));
}

// A file that the child of a death test, which runs the test afresh, and
// its parent both name.
std::string sharedNote(const tessa_test::TempRoot &root)
{
    if (!getenv("DIALOUT_TEST_NOTE"))
        setenv("DIALOUT_TEST_NOTE", root.host("/note").c_str(), 1);
    return getenv("DIALOUT_TEST_NOTE");
}

std::string lateNote;

// Registered before the folders' exit handler, so it runs after it.
void askForAFolderLate()
{
    std::string err;
    const std::string dir = privateSocketDir("tessald-dialout", &err);
    std::ofstream(lateNote) << (dir.empty() ? err : "made " + dir);
}

TEST(Dialout, RelayFolderIsPrivateAndGoesAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tessa_test::TempRoot root;
    const std::string note = sharedNote(root);
    EXPECT_EXIT(
        {
            lateNote = note + ".late";
            atexit(askForAFolderLate);
            static DialRelay *relay = new DialRelay;  // still open at the exit
            if (!relay->start([](std::string *e) { *e = "no dial"; return -1; }).empty())
                _exit(3);
            const std::string sock = relay->target().substr(5);
            std::ofstream(note) << sock;
            struct stat st;
            const std::string dir = sock.substr(0, sock.rfind('/'));
            exit(stat(dir.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("DIALOUT_TEST_NOTE");
    const std::string sock = tessa_test::read_file(note);
    EXPECT_EQ(sock.rfind("/tmp/tessald-dialout-", 0), 0u) << sock;
    EXPECT_FALSE(tessa_test::file_exists(sock.substr(0, sock.rfind('/')))) << sock;
    EXPECT_EQ(tessa_test::read_file(note + ".late"), "process exiting");
}

TEST(Dialout, RelayFolderReplacedByALinkIsNotFollowedAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tessa_test::TempRoot root;
    const std::string note = sharedNote(root);
    const std::string victim = note + ".victim";
    EXPECT_EXIT(
        {
            static DialRelay *relay = new DialRelay;
            if (!relay->start([](std::string *e) { *e = "no dial"; return -1; }).empty())
                _exit(3);
            const std::string sock = relay->target().substr(5);
            const std::string dir = sock.substr(0, sock.rfind('/'));
            mkdir(victim.c_str(), 0755);
            std::ofstream(victim + sock.substr(sock.rfind('/'))) << "kept";
            std::ofstream(victim + "/other") << "kept";
            if (rename(dir.c_str(), (dir + "-moved").c_str()) != 0 || symlink(victim.c_str(), dir.c_str()) != 0)
                _exit(4);
            std::ofstream(note) << sock;
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("DIALOUT_TEST_NOTE");
    const std::string sock = tessa_test::read_file(note);
    const std::string dir = sock.substr(0, sock.rfind('/'));
    ASSERT_EQ(sock.rfind("/tmp/tessald-dialout-", 0), 0u) << sock;
    EXPECT_TRUE(tessa_test::file_exists(victim + sock.substr(sock.rfind('/'))));
    EXPECT_TRUE(tessa_test::file_exists(victim + "/other"));
    unlink(dir.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir + "-moved", ec);
}

}  // namespace

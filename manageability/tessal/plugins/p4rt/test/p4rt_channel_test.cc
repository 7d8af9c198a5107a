// StreamChannel calls across a stop of the server that serves them: once
// the stop returned, their sessions have left the device.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "front/call_guard.h"
#include "front/services.h"
#include "front/user_auth.h"
#include "p4rt_device.h"
#include "p4rt_fixture.h"
#include "p4rt_server.h"
#include "p4rt_server_env.h"
#include "src/tessal_aaa.h"
#include "svr/conn_relay.h"

namespace {

class Channel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/p4rt_channel_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root_ = tmpl;
        setenv("TESSA_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(root_ + "/etc/aaa");
        std::ofstream(root_ + "/etc/platform.conf") << "p4rt_supported=1\np4rt_devices=1:0:0\n";
        struct crypt_data cd = {};
        std::string aaa = root_ + "/etc/aaa/aaa.conf";
        std::ofstream(aaa) << "methodlist default local\nuser ctl " << crypt_r("ctl-pw", "$6$p4rtchan$", &cd)
                           << " *:4\n";
        chmod(aaa.c_str(), 0600);
        ASSERT_EQ(tessal_aaa_init(), 0);
        tessal::initAuthenticators(tessal::daemonContext());
        ASSERT_EQ(tessal::P4RTServerInit(), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!p4rt::p4rtServerEnv().DeviceGetByDeviceId(1) && std::chrono::steady_clock::now() < until)
            usleep(10000);
        dev_ = p4rt::p4rtServerEnv().DeviceGetByDeviceId(1);
        ASSERT_TRUE(dev_);
    }
    static void TearDownTestSuite()
    {
        p4rt::p4rtServerEnv().DeviceDelete({0, 0, 0});
        if (dev_)
            dev_->WaitExited(std::chrono::seconds(20));
        dev_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // The service as a start registers it, on a server of its own.
    static std::shared_ptr<tessal::ServingServer> start(int *port)
    {
        auto srv = std::make_shared<tessal::ServingServer>();
        grpc::ServerBuilder b;
        b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), port);
        auto svc = std::make_unique<p4rt::P4RTServer>();
        svc->AddTo(b);
        srv->queued.push_back(svc.get());
        srv->services.push_back(tessal::guard_service("p4.v1.P4Runtime", std::move(svc)));
        b.RegisterService(srv->services.back().get());
        srv->server = b.BuildAndStart();
        return srv;
    }

    struct Ctl {
        grpc::ClientContext ctx;
        std::unique_ptr<p4::v1::P4Runtime::Stub> stub;
        std::unique_ptr<grpc::ClientReaderWriter<p4::v1::StreamMessageRequest, p4::v1::StreamMessageResponse>> rw;
    };

    // Arbitrates for device 1 with election id low; the reply's code, or
    // -1 when the call ended first.
    static int arbitrate(Ctl &c, int port, uint64_t low)
    {
        c.stub = p4::v1::P4Runtime::NewStub(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
        c.ctx.AddMetadata("username", "ctl");
        c.ctx.AddMetadata("password", "ctl-pw");
        c.ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        c.rw = c.stub->StreamChannel(&c.ctx);
        p4::v1::StreamMessageRequest req;
        req.mutable_arbitration()->set_device_id(1);
        req.mutable_arbitration()->mutable_election_id()->set_low(low);
        if (!c.rw->Write(req))
            return -1;
        p4::v1::StreamMessageResponse r;
        if (!c.rw->Read(&r) || !r.has_arbitration())
            return -1;
        return r.arbitration().status().code();
    }

    static std::string root_;
    static p4rt::DeviceRef dev_;
};

std::string Channel::root_;
p4rt::DeviceRef Channel::dev_;

// Restarts with a primary's stream open: the same controller is accepted
// again at once, each time.
TEST_F(Channel, RestartWithLiveStream)
{
    int port = 0;
    auto srv = start(&port);
    ASSERT_TRUE(srv->server);
    auto ctl = std::make_unique<Ctl>();
    ASSERT_EQ(arbitrate(*ctl, port, 5), 0);
    for (int i = 0; i < 10; i++) {
        ASSERT_TRUE(dev_->getPrimarySession()) << i;
        srv->stop();
        EXPECT_FALSE(dev_->getPrimarySession()) << i;
        auto next = start(&port);
        ASSERT_TRUE(next->server);
        auto again = std::make_unique<Ctl>();
        ASSERT_EQ(arbitrate(*again, port, 5), 0) << i;
        ctl->ctx.TryCancel();
        srv = std::move(next);
        ctl = std::move(again);
    }
    srv->stop();
    EXPECT_FALSE(dev_->getPrimarySession());
    ctl->ctx.TryCancel();
}

// Streams that end while the server stops, and the server gone at once.
TEST_F(Channel, StreamEndsWhileServerStops)
{
    for (int i = 0; i < 10; i++) {
        int port = 0;
        auto srv = start(&port);
        ASSERT_TRUE(srv->server);
        Ctl c;
        ASSERT_EQ(arbitrate(c, port, 7), 0);
        std::thread ender([&] {
            if (i % 2)
                c.ctx.TryCancel();
            else
                c.rw->WritesDone();
        });
        srv->stop();
        ender.join();
        EXPECT_FALSE(dev_->getPrimarySession()) << i;
        srv.reset();
        c.ctx.TryCancel();
    }
}

// The acceptor held between its first call and asking for the next until
// the stop has shut its queue down: it asks for no more calls (one asked
// for on the shut queue ends the process), and the stop comes to its end.
namespace held {
std::mutex mu;
std::condition_variable cv;
int asks = 0;
bool holding = false, shut = false;
void acceptHold()
{
    std::unique_lock<std::mutex> lk(mu);
    if (++asks != 2)
        return;
    holding = true;
    cv.notify_all();
    cv.wait_for(lk, std::chrono::seconds(30), [] { return shut; });
}
void queueShut()
{
    std::lock_guard<std::mutex> g(mu);
    shut = true;
    cv.notify_all();
}
}  // namespace held

TEST_F(Channel, AcceptorAsksNothingOfAShutQueue)
{
    tessal::OwnQueueGate::g_accept_hold = held::acceptHold;
    tessal::OwnQueueGate::g_queue_shut_hold = held::queueShut;
    int port = 0;
    auto srv = start(&port);
    ASSERT_TRUE(srv->server);
    Ctl c;
    ASSERT_EQ(arbitrate(c, port, 9), 0);
    {
        std::unique_lock<std::mutex> lk(held::mu);
        ASSERT_TRUE(held::cv.wait_for(lk, std::chrono::seconds(30), [] { return held::holding; }));
    }
    c.ctx.TryCancel();
    srv->stop();
    EXPECT_TRUE(held::shut);
    EXPECT_FALSE(dev_->getPrimarySession());
    tessal::OwnQueueGate::g_accept_hold = nullptr;
    tessal::OwnQueueGate::g_queue_shut_hold = nullptr;
}

// Packet-ins written whole on a controller's stream go back to the spares
// for the next punts: the stream hands each run back to the device task,
// which is then its only holder.
TEST_F(Channel, WrittenPacketInsComeBackAsSpares)
{
    int port = 0;
    auto srv = start(&port);
    ASSERT_TRUE(srv->server);
    Ctl c;
    ASSERT_EQ(arbitrate(c, port, 11), 0);
    p4::v1::ForwardingPipelineConfig cfg;
    *cfg.mutable_p4info() = p4rt_test::AclP4Info();
    p4::v1::Uint128 eid;
    eid.set_low(11);
    ASSERT_TRUE(dev_->SetForwardingPipelineConfig(cfg, eid).ok());
    const int n = 8;
    std::vector<const void *> punted;
    for (int i = 0; i < n; i++) {
        auto m = std::make_shared<p4::v1::StreamMessageResponse>();
        m->mutable_packet()->set_payload("spare" + std::to_string(i));
        punted.push_back(m.get());
        ASSERT_EQ(dev_->PacketTxInsert(std::move(m), {17, 4}), 0u);
    }
    for (int i = 0; i < n; i++) {
        p4::v1::StreamMessageResponse r;
        ASSERT_TRUE(c.rw->Read(&r));
        ASSERT_EQ(r.packet().payload(), "spare" + std::to_string(i));
    }
    // Every spare is taken, and those that held a packet given back: a
    // message made anew has no payload (also one at a freed message's
    // address), and is dropped so that the look leaves no less room.
    auto back = [&] {
        std::vector<p4rt::MsgPtr> all;
        int found = 0;
        for (int i = 0; i < 300; i++) {
            p4rt::PktMsg m = p4rt::TakeSparePktMsg();
            if (m->packet().payload().empty())
                continue;
            for (int j = 0; j < n; j++)
                if (m.get() == punted[static_cast<size_t>(j)] && m->packet().payload() == "spare" + std::to_string(j))
                    found++;
            all.push_back(std::move(m));
        }
        p4rt::KeepSparePktMsgs(&all);
        return found == n;
    };
    bool seen = false;
    for (int i = 0; i < 2000 && !(seen = back()); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(seen);
    c.ctx.TryCancel();
    srv->stop();
}

}  // namespace

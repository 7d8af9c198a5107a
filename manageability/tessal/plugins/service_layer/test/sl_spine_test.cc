// The service-layer spine: reply functions that never wait for room under the
// table lock, queues closed behind an unsubscription, and streams that never
// take a late answer for the next request's (in-process server, library in
// memory, slapi_ctl as another process).
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <crypt.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "plat_root.h"
#include "front/services.h"
#include "src/tessal_aaa.h"
#include "front/user_auth.h"
#include "sl_route.h"
#include "sl_services.h"
#include "sl_route_ipv4.grpc.pb.h"
#include "stream_read.h"
#include "tessa_test.h"

namespace tessal::sl {
namespace {

using namespace std::chrono_literals;

TEST(SlSpine, ReplyNeverWaitsForRoomAndOthersGoOn)
{
    SlChanParam slow, other;
    ASSERT_TRUE(slNewChan(2, &slow));
    ASSERT_TRUE(slNewChan(2, &other));
    // Three answers for a queue of two whose reader is stalled.
    auto f = std::async(std::launch::async, [&] {
        int delivered = 0;
        for (int i = 0; i < 3; i++)
            delivered += slChanTable().deliver(slow.chanID, slBatchResult{nullptr, 0, slow.chanID}) ? 1 : 0;
        return delivered;
    });
    ASSERT_EQ(std::future_status::ready, f.wait_for(30s)) << "a reply function waited for room";
    EXPECT_EQ(2, f.get());
    EXPECT_TRUE(slow.overrun->load());
    // Other channels and the stalled one's removal are not held up.
    EXPECT_TRUE(slChanTable().deliver(other.chanID, slBatchResult{nullptr, 5, other.chanID}));
    EXPECT_EQ(0, slChanTable().deleteChan(slow.chanID));
    EXPECT_EQ(0, slChanTable().deleteChan(other.chanID));
}

TEST(SlSpine, OperationNamesAndFixedBufferTexts)
{
    const struct {
        int op;
        const char *name;
    } ops[] = {{0, "unknown slOp"}, {30, "unknown slOp"}, {-1, "unknown slOp"}, {1, "slOpRoutev4Add"},
               {5, "sLOpRoutev4VrfEOF"}, {13, "slOpRouteNotifEnable"}, {29, "slL2OpBdRegDelete"}};
    for (const auto &c : ops)
        EXPECT_STREQ(c.name, SlOpStr(c.op)) << c.op;
    char full[128], empty[128] = {}, mid[128] = {};
    memset(full, 'v', sizeof full);
    memcpy(mid, "red\0blue", 8);
    EXPECT_EQ(std::string(128, 'v'), slGetCString(full, sizeof full));
    EXPECT_EQ("", slGetCString(empty, sizeof empty));
    EXPECT_EQ("red", slGetCString(mid, sizeof mid));
}

TEST(SlSpine, TableKeepsTheFirstEntryOfAnIdAndRefusesUnknownIds)
{
    SlChanParam e, other;
    ASSERT_TRUE(slNewChan(2, &e));
    other.chanID = e.chanID;
    other.rspChan = std::make_shared<ReplyQueue>(2);
    EXPECT_EQ(-1, slChanTable().insertChan(e.chanID, other));
    EXPECT_TRUE(slChanTable().deliver(e.chanID, slBatchResult{nullptr, 7, e.chanID}));
    slBatchResult r;
    EXPECT_EQ(ChanStatus::Ok, e.rspChan->try_recv(&r));
    EXPECT_EQ(7u, r.batchErr);
    EXPECT_EQ(ChanStatus::Timeout, other.rspChan->try_recv(&r)) << "the second entry took the record";
    EXPECT_EQ(0, slChanTable().deleteChan(e.chanID));
    EXPECT_EQ(-1, slChanTable().deleteChan(e.chanID));
    EXPECT_FALSE(slChanTable().deliver(e.chanID, slBatchResult{nullptr, 0, e.chanID}));
    // A drain whose queue the final answer already closed returns at once.
    SlChanParam d;
    ASSERT_TRUE(slNewChan(2, &d));
    EXPECT_TRUE(slChanTable().deliver(d.chanID, slBatchResult{nullptr, 0, d.chanID}, true));
    auto f = std::async(std::launch::async, [&] { slChannelDrain(d, sl_api_route_batch_dtor); });
    EXPECT_EQ(std::future_status::ready, f.wait_for(30s));
    slChanTable().deleteChan(d.chanID);
}

TEST(SlSpine, QueueClosedByTheFinalAnswerRefusesLaterRecords)
{
    SlChanParam e;
    ASSERT_TRUE(slNewChan(10, &e));
    EXPECT_TRUE(slChanTable().deliver(e.chanID, slBatchResult{nullptr, 0, e.chanID}, true));
    EXPECT_FALSE(slChanTable().deliver(e.chanID, slBatchResult{nullptr, 0, e.chanID}));
    slBatchResult r;
    EXPECT_EQ(ChanStatus::Ok, e.rspChan->try_recv(&r));
    EXPECT_EQ(ChanStatus::Closed, e.rspChan->try_recv(&r));
    slChanTable().deleteChan(e.chanID);
}

class SlStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tmp_root_ = std::make_unique<tessa_test::TempRoot>();
        root_ = tmp_root_->path();
        // The services authenticate every caller: one local user.
        plat_mkdirs((root_ + "/etc/aaa").c_str(), 0755);
        std::string aaa = root_ + "/etc/aaa/aaa.conf";
        std::ofstream(aaa) << "methodlist default local\nuser alice " << crypt("pw", "$6$abcdefgh$") << " *:4\n";
        chmod(aaa.c_str(), 0600);
        ASSERT_EQ(tessal_aaa_init(), 0);
        initAuthenticators(tessal::daemonContext());
        ASSERT_EQ(0, SlLibInit());
        auto end = std::chrono::steady_clock::now() + 30s;
        while (!slLibReady() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(slLibReady());
        slInitStream().streamConnected = true;  // as if a client's init stream was accepted
        server_ = serve(&svc_, &port_);
        ASSERT_TRUE(server_);
        stub_ = service_layer::SLRoutev4Oper::NewStub(channel(port_));
        grpc::ClientContext ctx;
        login(&ctx);
        service_layer::SLVrfRegMsg reg;
        reg.set_oper(service_layer::SL_REGOP_REGISTER);
        auto *v = reg.add_vrfregmsgs();
        v->set_vrfname("default");
        v->set_admindistance(1);
        service_layer::SLVrfRegMsgRsp rsp;
        ASSERT_TRUE(stub_->SLRoutev4VrfRegOp(&ctx, reg, &rsp).ok());
        ASSERT_EQ(0, rsp.statussummary().status());
    }
    static void TearDownTestSuite()
    {
        if (server_)  // a set-up that stopped early left it unset
            server_->Shutdown(std::chrono::system_clock::now() + 5s);
        slWaitSeconds = 3600;
        tmp_root_.reset();
    }
    // A server of svc alone, on a loopback port of its own (*port).
    static std::unique_ptr<grpc::Server> serve(grpc::Service *svc, int *port)
    {
        grpc::ServerBuilder b;
        b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), port);
        b.RegisterService(svc);
        return b.BuildAndStart();
    }
    static std::shared_ptr<grpc::Channel> channel(int port)
    {
        return grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    }
    static void login(grpc::ClientContext *ctx)
    {
        ctx->AddMetadata("username", "alice");
        ctx->AddMetadata("password", "pw");
    }
    static void ctl(const std::string &args)
    {
        std::string cmd = std::string(getenv("TESSA_BIN")) + "/slapi_ctl " + args + " >/dev/null";
        ASSERT_EQ(0, system(cmd.c_str())) << args;
    }

    static std::unique_ptr<tessa_test::TempRoot> tmp_root_;
    static std::string root_;
    static int port_;
    static SLRoutev4OperServer svc_;
    static std::unique_ptr<grpc::Server> server_;
    static std::unique_ptr<service_layer::SLRoutev4Oper::Stub> stub_;
};
std::unique_ptr<tessa_test::TempRoot> SlStreams::tmp_root_;
std::string SlStreams::root_;
int SlStreams::port_;
SLRoutev4OperServer SlStreams::svc_;
std::unique_ptr<grpc::Server> SlStreams::server_;
std::unique_ptr<service_layer::SLRoutev4Oper::Stub> SlStreams::stub_;

TEST_F(SlStreams, GetStreamDropsAnAnswerThatCameAfterItsWait)
{
    grpc::ClientContext ctx;
    login(&ctx);
    auto s = stub_->SLRoutev4GetStream(&ctx);
    service_layer::SLRoutev4GetMsg req;
    req.set_vrfname("default");
    req.set_entriescount(1);
    service_layer::SLRoutev4GetMsgRsp rsp;
    slWaitSeconds = 1;
    ctl("delay 2500");
    req.set_correlator(1);
    ASSERT_TRUE(s->Write(req));
    ASSERT_TRUE(s->Read(&rsp));
    EXPECT_EQ(kSlTimeout, static_cast<uint32_t>(rsp.errstatus().status()));
    ctl("delay 0");
    slWaitSeconds = 60;
    // The library answers the first request before the second: that late
    // answer must not become the second's.
    req.set_correlator(2);
    ASSERT_TRUE(s->Write(req));
    ASSERT_TRUE(s->Read(&rsp));
    EXPECT_EQ(2u, rsp.correlator());
    EXPECT_EQ(0, rsp.errstatus().status());
    s->WritesDone();
    EXPECT_TRUE(s->Finish().ok());
}

TEST_F(SlStreams, OpStreamDropsAnAnswerThatCameAfterItsWait)
{
    grpc::ClientContext ctx;
    login(&ctx);
    auto s = stub_->SLRoutev4OpStream(&ctx);
    service_layer::SLRoutev4Msg req;
    req.set_oper(service_layer::SL_OBJOP_ADD);
    req.set_vrfname("default");
    auto *r = req.add_routes();
    r->set_prefix(0x0a000000);
    r->set_prefixlen(8);
    r->add_pathlist()->mutable_nexthopaddress()->set_v4address(0x01010101);
    service_layer::SLRoutev4MsgRsp rsp;
    slWaitSeconds = 1;
    ctl("delay 2500");
    req.set_correlator(1);
    ASSERT_TRUE(s->Write(req));
    ASSERT_TRUE(s->Read(&rsp));
    EXPECT_EQ(kSlTimeout, static_cast<uint32_t>(rsp.statussummary().status()));
    ctl("delay 0");
    slWaitSeconds = 60;
    // The same route again: the library refuses it as existing, which only
    // the second request's own answer says.
    req.set_correlator(2);
    ASSERT_TRUE(s->Write(req));
    ASSERT_TRUE(s->Read(&rsp));
    EXPECT_EQ(2u, rsp.correlator());
    ASSERT_EQ(kSlSomeErr, static_cast<uint32_t>(rsp.statussummary().status()));
    ASSERT_EQ(1, rsp.results_size());
    EXPECT_EQ(service_layer::SLErrorStatus::SL_ROUTE_EEXIST, rsp.results(0).errstatus().status());
    s->WritesDone();
    EXPECT_TRUE(s->Finish().ok());
}

// The init stream: a client init the library never answers ends with one
// error event of 11 and one timeout call; a fatal notification with no init
// stream finds no channel.
TEST_F(SlStreams, UnansweredInitEndsWithTimeoutAndFatalWithoutStreamIsRefused)
{
    SLGlobalServer global;
    int port = 0;
    auto server = serve(&global, &port);
    ASSERT_TRUE(server);
    auto stub = service_layer::SLGlobal::NewStub(channel(port));
    auto timeouts = [] {
        std::string cmd = std::string(getenv("TESSA_BIN")) + "/slapi_ctl show";
        FILE *f = popen(cmd.c_str(), "r");
        char line[256] = {};
        if (f) {
            if (!fgets(line, sizeof line, f))
                line[0] = 0;
            pclose(f);
        }
        unsigned long n = 0;
        const char *t = strstr(line, "timeouts ");
        return t && sscanf(t, "timeouts %lu", &n) == 1 ? n : ~0UL;
    };
    unsigned long before = timeouts();
    slWaitSeconds = 1;
    ctl("drop 1");
    {
        grpc::ClientContext ctx;
        login(&ctx);
        service_layer::SLInitMsg init;
        init.set_majorver(SL_API_MAJOR_VERSION);
        init.set_minorver(SL_API_MINOR_VERSION);
        auto r = stub->SLGlobalInitNotif(&ctx, init);
        service_layer::SLGlobalNotif ev;
        ASSERT_TRUE(r->Read(&ev));
        EXPECT_EQ(service_layer::SL_GLOBAL_EVENT_TYPE_ERROR, ev.eventtype());
        EXPECT_EQ(kSlTimeout, static_cast<uint32_t>(ev.errstatus().status()));
        EXPECT_FALSE(r->Read(&ev));
        EXPECT_TRUE(r->Finish().ok());
    }
    slWaitSeconds = 60;
    EXPECT_EQ(before + 1, timeouts());
    EXPECT_EQ(0u, slInitStream().currentChanID.load());
    EXPECT_EQ(kSlNotConnected, slIsServiceReady());
    EXPECT_EQ(-1, slFatalNfn(nullptr, 0x2010));
    slInitStream().streamConnected = true;  // the fixture's accepted client again
    server->Shutdown(std::chrono::system_clock::now() + 5s);
}

// An accepted init stream: the client that has read the library's answer
// finds the service connected at once, with no call of its refused as
// not connected (each round a new stream, the one before it ended).
TEST_F(SlStreams, AcceptedInitIsConnectedBeforeTheClientHearsOfIt)
{
    SLGlobalServer global;
    int port = 0;
    auto server = serve(&global, &port);
    ASSERT_TRUE(server);
    auto stub = service_layer::SLGlobal::NewStub(channel(port));
    int refused = 0;
    for (int i = 0; i < 100; i++) {
        grpc::ClientContext ctx;
        login(&ctx);
        service_layer::SLInitMsg init;
        init.set_majorver(SL_API_MAJOR_VERSION);
        init.set_minorver(SL_API_MINOR_VERSION);
        auto r = stub->SLGlobalInitNotif(&ctx, init);
        service_layer::SLGlobalNotif ev;
        ASSERT_TRUE(r->Read(&ev));
        ASSERT_EQ(service_layer::SL_GLOBAL_EVENT_TYPE_VERSION, ev.eventtype());
        refused += slIsServiceReady() != 0;
        ctx.TryCancel();
        r->Finish();
    }
    EXPECT_EQ(0, refused);
    slInitStream().streamConnected = true;  // the fixture's accepted client again
    server->Shutdown(std::chrono::system_clock::now() + 5s);
}

// A reply that is not UTF-8 is never sent, and a request that is not stops
// with the text that says so; the framework's traits are replaced for these
// messages only.
TEST(SlWire, StringsThatAreNotUtf8)
{
    service_layer::SLRoutev4MsgRsp rsp;
    rsp.set_vrfname("\xff");
    grpc::ByteBuffer bb;
    bool own = false;
    grpc::Status st = grpc::SerializationTraits<service_layer::SLRoutev4MsgRsp>::Serialize(rsp, &bb, &own);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(st.error_message(), "grpc: error while marshaling: string field contains invalid UTF-8");
    rsp.set_vrfname("default");
    EXPECT_TRUE(grpc::SerializationTraits<service_layer::SLRoutev4MsgRsp>::Serialize(rsp, &bb, &own).ok());

    service_layer::SLRoutev4Msg req;
    req.set_vrfname("default");
    std::string wire = req.SerializeAsString();
    wire[wire.size() - 1] = '\xff';  // the name's last byte
    grpc::Slice slice(wire);
    grpc::ByteBuffer in(&slice, 1);
    service_layer::SLRoutev4Msg back;
    st = grpc::SerializationTraits<service_layer::SLRoutev4Msg>::Deserialize(&in, &back);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(st.error_message(), "grpc: error unmarshalling request: string field contains invalid UTF-8");
}

// A message of a stream in both directions that does not decode is told
// from the client's end: the traits note it for the reader on this thread.
TEST(SlWire, StreamMessageThatDoesNotDecode)
{
    auto decode = [](const std::string &wire, service_layer::SLRouteGetNotifMsg *m) {
        grpc::Slice slice(wire);
        grpc::ByteBuffer in(&slice, 1);
        tessal::wire::readStarts();
        return grpc::SerializationTraits<service_layer::SLRouteGetNotifMsg>::Deserialize(&in, m).ok();
    };
    service_layer::SLRouteGetNotifMsg req, other;
    req.set_vrfname("default");
    ASSERT_TRUE(decode(req.SerializeAsString(), &req));
    EXPECT_TRUE(tessal::wire::readEnd(req).ok());
    ASSERT_FALSE(decode("\x0a\x05" "ab", &req));
    EXPECT_TRUE(tessal::wire::readEnd(other).ok());  // noted for req only, and taken
    ASSERT_FALSE(decode("\x0a\x05" "ab", &req));
    grpc::Status end = tessal::wire::readEnd(req);
    EXPECT_EQ(end.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(end.error_message(),
              "grpc: failed to unmarshal the received message: failed to unmarshal service_layer.SLRouteGetNotifMsg");
    EXPECT_TRUE(tessal::wire::readEnd(req).ok());
    ASSERT_FALSE(decode("\x1a\x01\xff", &req));
    EXPECT_EQ(tessal::wire::readEnd(req).error_message(),
              "grpc: failed to unmarshal the received message: string field contains invalid UTF-8");
}

}  // namespace
}  // namespace tessal::sl

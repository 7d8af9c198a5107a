// MPLS and L2 streams never take a late answer for the next message's
// (in-process server, library in memory, slapi_ctl as another process to
// delay answers).
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <crypt.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "plat_root.h"
#include "sl_api.h"
#include "front/services.h"
#include "sl_bfd.h"
#include "sl_l2_route.h"
#include "sl_mpls.h"
#include "src/tessal_aaa.h"
#include "front/user_auth.h"
#include "tessa_test.h"
#include "vorrik.h"

// The library's count of statistics objects, raised by this much: the
// stand-in always answers one.
static std::atomic<uint32_t> g_extra_mpls_stats{0}, g_extra_bfd_stats{0};

// Stands in front of the library's function of the same name. It calls the real one, found with
// RTLD_NEXT, and adds the test's surplus, so a real count of 1 with a surplus of 1 is reported as
// 2.
extern "C" sl_api_errcode_t sl_api_bfd_global_stats_batch_get_stats_count(sl_api_batch_t batch, uint32_t *count)
{
    using fn = sl_api_errcode_t (*)(sl_api_batch_t, uint32_t *);
    // A function-local static, so the symbol is looked up once, on the first call, even when
    // library or server threads arrive together.
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "sl_api_bfd_global_stats_batch_get_stats_count"));
    sl_api_errcode_t e = real(batch, count);
    // A failed call keeps its error and leaves the count as the real function left it.
    if (e == 0 && count)
        *count += g_extra_bfd_stats;
    return e;
}

// The MPLS twin of the function above, with a surplus of its own, so that one test can disturb its
// statistics without touching the other's.
extern "C" sl_api_errcode_t sl_api_mpls_global_stats_batch_get_stats_count(sl_api_batch_t batch, uint32_t *count)
{
    using fn = sl_api_errcode_t (*)(sl_api_batch_t, uint32_t *);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "sl_api_mpls_global_stats_batch_get_stats_count"));
    sl_api_errcode_t e = real(batch, count);
    if (e == 0 && count)
        *count += g_extra_mpls_stats;
    return e;
}

namespace tessal::sl {
namespace {

using namespace std::chrono_literals;
namespace pb = service_layer;

// True when a line of the library's trace buffer begins with prefix.
bool slTraced(const std::string &prefix)
{
    // The callback below captures nothing, so that it can be passed as a plain function pointer.
    // The prefix and the result therefore travel through the context pointer, which stays valid
    // because want outlives the read.
    struct Want {
        const std::string &prefix;
        bool seen = false;
    } want{prefix};
    vorrik_read_buffer(
        "sl_api",
        [](const vorrik_record_t *r, void *ctx) {
            auto *w = static_cast<Want *>(ctx);
            // Bit 0 of str_mask says the first argument is a string. Without that check a plain
            // number would be followed as a pointer. rfind with position 0 matches at the start of
            // the text alone, and seen stays true once set.
            if (r->nargs >= 1 && (r->str_mask & 1))
                w->seen = w->seen || std::string((const char *)(uintptr_t)r->args[0]).rfind(w->prefix, 0) == 0;
            return 0;
        },
        &want, nullptr, nullptr, 0);
    return want.seen;
}

// The suite shares one library, one in-process server and one registration for each service.
// Entries stay in the library between tests, so the tests use labels of their own (16100, 16200,
// 16300, 16400), and those that change the wait or the delay put them back before they end.
class SlMplsStreams : public ::testing::Test {
protected:
    // The order matters: the account file exists before AAA reads it, the library is ready before
    // the server takes calls, and the registrations are done before a test sends routes or labels.
    // An ASSERT that fails here leaves this function at once.
    static void SetUpTestSuite()
    {
        tmp_root_ = std::make_unique<tessa_test::TempRoot>();
        root_ = tmp_root_->path();
        plat_mkdirs((root_ + "/etc/aaa").c_str(), 0755);
        std::string aaa = root_ + "/etc/aaa/aaa.conf";
        // The account must match what login() sends, since each call in these tests authenticates
        // with that metadata.
        std::ofstream(aaa) << "methodlist default local\nuser alice " << crypt("pw", "$6$abcdefgh$") << " *:4\n";
        chmod(aaa.c_str(), 0600);
        ASSERT_EQ(tessal_aaa_init(), 0);
        initAuthenticators(tessal::daemonContext());
        ASSERT_EQ(0, SlLibInit());
        // SlLibInit returning 0 does not yet mean the library is usable, so readiness is polled
        // for up to 30 seconds and asserted afterwards.
        auto end = std::chrono::steady_clock::now() + 30s;
        while (!slLibReady() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(slLibReady());
        slInitStream().streamConnected = true;  // as if a client's init stream was accepted
        grpc::ServerBuilder b;
        // Port 0 lets the system choose a free port. The number is stored in port_ by
        // BuildAndStart, so the channels can only be made after it.
        b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
        b.RegisterService(&svc_);
        b.RegisterService(&l2svc_);
        b.RegisterService(&bfdsvc_);
        server_ = b.BuildAndStart();
        ASSERT_TRUE(server_);
        stub_ = pb::SLMplsOper::NewStub(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials()));
        // A ClientContext serves a single call, which is why each registration below has its own.
        grpc::ClientContext ctx;
        login(&ctx);
        pb::SLMplsRegMsg reg;
        reg.set_oper(pb::SL_REGOP_REGISTER);
        pb::SLMplsRegMsgRsp rsp;
        ASSERT_TRUE(stub_->SLMplsRegOp(&ctx, reg, &rsp).ok());
        ASSERT_EQ(0, rsp.errstatus().status());
        l2_ = pb::SLL2Oper::NewStub(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials()));
        grpc::ClientContext c2;
        login(&c2);
        pb::SLL2RegMsg l2reg;
        l2reg.set_oper(pb::SL_REGOP_REGISTER);
        pb::SLL2RegMsgRsp l2rsp;
        ASSERT_TRUE(l2_->SLL2RegOp(&c2, l2reg, &l2rsp).ok());
        ASSERT_EQ(0, l2rsp.regstatus().status());
        // The L2 route tests name bridge domain bd1, so it is registered here once for all of
        // them.
        grpc::ClientContext c3;
        login(&c3);
        pb::SLL2BdRegMsg bd;
        bd.set_oper(pb::SL_REGOP_REGISTER);
        bd.add_bdregname("bd1");
        pb::SLL2BdRegMsgRsp bdrsp;
        ASSERT_TRUE(l2_->SLL2BdRegOp(&c3, bd, &bdrsp).ok());
        ASSERT_EQ(0, bdrsp.statussummary().status());
    }
    static void TearDownTestSuite()
    {
        if (server_)  // a set-up that stopped early left it unset
            server_->Shutdown(std::chrono::system_clock::now() + 5s);
        // A long wait again, so nothing that outlives the suite runs with a test's short one. The
        // temporary root goes last, after the server that used it has shut down.
        slWaitSeconds = 3600;
        tmp_root_.reset();
    }
    static void login(grpc::ClientContext *ctx)
    {
        ctx->AddMetadata("username", "alice");
        ctx->AddMetadata("password", "pw");
    }
    // Runs slapi_ctl as a separate process and waits for it, so the setting is in force when this
    // returns. A failed ASSERT leaves only this helper: the calling test is marked failed but goes
    // on.
    static void ctl(const std::string &args)
    {
        std::string cmd = std::string(getenv("TESSA_BIN")) + "/slapi_ctl " + args + " >/dev/null";
        ASSERT_EQ(0, system(cmd.c_str())) << args;
    }
    // The library's count of handled timeouts ("timeouts N" of its show).
    static long timeouts()
    {
        // Reads at most 511 bytes of the output and takes the number after the nine characters of
        // "timeouts ", so "timeouts 3" gives 3. Without that text the result is -1.
        std::string cmd = std::string(getenv("TESSA_BIN")) + "/slapi_ctl show";
        FILE *f = popen(cmd.c_str(), "r");
        char buf[512] = {};
        size_t n = f ? fread(buf, 1, sizeof(buf) - 1, f) : 0;
        if (f)
            pclose(f);
        std::string out(buf, n);
        size_t at = out.find("timeouts ");
        return at == std::string::npos ? -1 : strtol(out.c_str() + at + 9, nullptr, 10);
    }
    // Builds an add of one incoming label with a single pop-and-lookup path. The correlator comes
    // back in the reply, which lets a test tell which message was answered.
    static pb::SLMplsIlmMsg addOf(uint32_t label, uint64_t corr)
    {
        pb::SLMplsIlmMsg m;
        m.set_oper(pb::SL_OBJOP_ADD);
        m.set_correlator(corr);
        auto *e = m.add_mplsilms();
        e->mutable_key()->set_locallabel(label);
        e->add_paths()->set_action(pb::SL_LABEL_ACTION_POP_AND_LOOKUP);
        return m;
    }

    static std::unique_ptr<tessa_test::TempRoot> tmp_root_;
    static std::string root_;
    static int port_;
    static SLMplsOperServer svc_;
    static SLL2OperServer l2svc_;
    static SLBfdv4OperServer bfdsvc_;
    static std::unique_ptr<grpc::Server> server_;
    static std::unique_ptr<pb::SLMplsOper::Stub> stub_;
    static std::unique_ptr<pb::SLL2Oper::Stub> l2_;
};
// Statics of one file are destroyed in reverse order of definition. server_ is defined after the
// three services, so it goes first and never holds a pointer to a service already destroyed.
std::unique_ptr<tessa_test::TempRoot> SlMplsStreams::tmp_root_;
std::string SlMplsStreams::root_;
int SlMplsStreams::port_;
SLMplsOperServer SlMplsStreams::svc_;
SLL2OperServer SlMplsStreams::l2svc_;
SLBfdv4OperServer SlMplsStreams::bfdsvc_;
std::unique_ptr<pb::SLL2Oper::Stub> SlMplsStreams::l2_;
std::unique_ptr<grpc::Server> SlMplsStreams::server_;
std::unique_ptr<pb::SLMplsOper::Stub> SlMplsStreams::stub_;

TEST_F(SlMplsStreams, OpStreamDropsAnAnswerThatCameAfterItsWait)
{
    grpc::ClientContext ctx;
    login(&ctx);
    auto s = stub_->SLMplsIlmOpStream(&ctx);
    pb::SLMplsIlmMsgRsp rsp;
    // Set before the write, so this message's wait is the short one. The delay set next outlasts
    // it, and the reply is still on its way when the handler gives up.
    slWaitSeconds = 1;
    ctl("delay 2500");
    ASSERT_TRUE(s->Write(addOf(16100, 1)));
    ASSERT_TRUE(s->Read(&rsp));
    EXPECT_EQ(kSlTimeout, static_cast<uint32_t>(rsp.statussummary().status()));
    ctl("delay 0");
    // Long enough for the second message to get its own answer, even with the first one's still
    // arriving ahead of it.
    slWaitSeconds = 60;
    // The same entry again: only this message's own answer says it exists;
    // the late answer of the first (success) must not be taken for it.
    ASSERT_TRUE(s->Write(addOf(16100, 2)));
    ASSERT_TRUE(s->Read(&rsp));
    EXPECT_EQ(2u, rsp.correlator());
    // Adding label 16100 again must fail with a result for that entry. A success here would mean
    // that the first add's answer was handed to the second message.
    ASSERT_EQ(kSlSomeErr, static_cast<uint32_t>(rsp.statussummary().status()));
    ASSERT_EQ(1, rsp.results_size());
    EXPECT_EQ(pb::SLErrorStatus::SL_ILM_EEXIST, rsp.results(0).errstatus().status());
    s->WritesDone();
    EXPECT_TRUE(s->Finish().ok());
}

TEST_F(SlMplsStreams, GetStreamDropsAnAnswerThatCameAfterItsWait)
{
    {
        // The entry must exist before the delayed read, so that the late answer carries one entry
        // and can't be confused with the empty answer expected later. The block ends this call's
        // context before the stream opens its own.
        grpc::ClientContext ctx;
        login(&ctx);
        pb::SLMplsIlmMsgRsp rsp;
        ASSERT_TRUE(stub_->SLMplsIlmOp(&ctx, addOf(16200, 9), &rsp).ok());
    }
    grpc::ClientContext ctx;
    login(&ctx);
    auto s = stub_->SLMplsIlmGetStream(&ctx);
    pb::SLMplsIlmGetMsg req;
    req.mutable_key()->set_locallabel(16200);
    req.set_entriescount(1);
    pb::SLMplsIlmGetMsgRsp rsp;
    slWaitSeconds = 1;
    ctl("delay 2500");
    req.set_correlator(1);
    ASSERT_TRUE(s->Write(req));
    ASSERT_TRUE(s->Read(&rsp));
    EXPECT_EQ(kSlTimeout, static_cast<uint32_t>(rsp.errstatus().status()));
    // The trace is matched as a prefix because the channel number that follows differs from run to
    // run.
    EXPECT_TRUE(slTraced("SLMpls: slMplsIlmGetWrapper timeout chanID "));
    ctl("delay 0");
    slWaitSeconds = 60;
    // A read of a label past every entry: empty, which the late answer of
    // the first read (one entry) is not.
    req.set_correlator(2);
    req.mutable_key()->set_locallabel(1000000);
    ASSERT_TRUE(s->Write(req));
    ASSERT_TRUE(s->Read(&rsp));
    // Correlator, success, no entries and end of data together show that this is the second
    // request's own answer. One entry here would be the late answer to the first.
    EXPECT_EQ(2u, rsp.correlator());
    EXPECT_EQ(0, rsp.errstatus().status());
    EXPECT_EQ(0, rsp.entries_size());
    EXPECT_TRUE(rsp.eof());
    s->WritesDone();
    EXPECT_TRUE(s->Finish().ok());
    EXPECT_TRUE(slTraced("SLMpls: SLMplsIlmGetStreamSendMsg: Corr 2 Status SL_SUCCESS len 0"));
    EXPECT_TRUE(slTraced("SLMpls: SLMplsIlmGetStream: Exiting EOF - chanId "));
}

// The statistics come as exactly one object: two are the library's fault,
// an internal error, and no count is taken from either.
TEST_F(SlMplsStreams, GetStatsTakesExactlyOneStatisticsObject)
{
    {
        grpc::ClientContext ctx;
        login(&ctx);
        pb::SLMplsIlmMsgRsp rsp;
        ASSERT_TRUE(stub_->SLMplsIlmOp(&ctx, addOf(16300, 11), &rsp).ok());
    }
    // The first pass, with no surplus, shows that the call works. The second reports two objects,
    // so the error can only come from the count.
    for (uint32_t extra : {0u, 1u}) {
        g_extra_mpls_stats = extra;
        grpc::ClientContext ctx;
        login(&ctx);
        pb::SLMplsGetMsg req;
        pb::SLMplsGetStatsMsgRsp rsp;
        ASSERT_TRUE(stub_->SLMplsGetStats(&ctx, req, &rsp).ok());
        if (extra == 0) {
            EXPECT_EQ(0, rsp.errstatus().status());
            // At least one and not exactly one, because entries added by earlier tests may still
            // be held. Label 16300, added above, makes it hold when this test runs alone.
            EXPECT_GE(rsp.ilmcount(), 1u);
        } else {
            EXPECT_EQ(kSlInternal, static_cast<uint32_t>(rsp.errstatus().status()));
            EXPECT_EQ(0u, rsp.ilmcount());
            EXPECT_EQ(0u, rsp.labelblockcount());
        }
    }
    g_extra_mpls_stats = 0;
}

// The same for the BFD statistics.
TEST_F(SlMplsStreams, BfdGetStatsTakesExactlyOneStatisticsObject)
{
    auto bfd = pb::SLBfdv4Oper::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials()));
    for (uint32_t extra : {0u, 1u}) {
        g_extra_bfd_stats = extra;
        grpc::ClientContext ctx;
        login(&ctx);
        pb::SLBfdGetMsg req;
        pb::SLBfdGetStatsMsgRsp rsp;
        ASSERT_TRUE(bfd->SLBfdv4GetStats(&ctx, req, &rsp).ok());
        // With no surplus the status must be 0, with one it must be the internal error. The
        // streamed value names the failing pass.
        EXPECT_EQ(extra ? kSlInternal : 0u, static_cast<uint32_t>(rsp.errstatus().status())) << extra;
        if (extra) {
            EXPECT_EQ(0u, rsp.seqnum());
        }
    }
    g_extra_bfd_stats = 0;
}

TEST_F(SlMplsStreams, L2RouteStreamDropsAnAnswerThatCameAfterItsWait)
{
    // Builds a message with one MAC route in bd1. The address is given with its length of 6
    // because it holds zero bytes: as a plain C string it would end after the first byte.
    auto routeMsg = [](int oper, uint64_t corr) {
        pb::SLL2RouteMsg m;
        m.set_oper(static_cast<pb::SLObjectOp>(oper));
        m.set_correlator(corr);
        auto *r = m.add_routes();
        r->set_bdname("bd1");
        r->set_type(pb::SL_L2_ROUTE_MAC);
        r->mutable_macroute()->mutable_routekey()->set_macaddress(std::string("\x02\x00\x00\x00\x00\x07", 6));
        return m;
    };
    grpc::ClientContext ctx;
    login(&ctx);
    auto s = l2_->SLL2RouteOpStream(&ctx);
    pb::SLL2RouteMsgRsp rsp;
    slWaitSeconds = 1;
    ctl("delay 2500");
    ASSERT_TRUE(s->Write(routeMsg(pb::SL_OBJOP_ADD, 1)));
    ASSERT_TRUE(s->Read(&rsp));
    EXPECT_EQ(kSlTimeout, static_cast<uint32_t>(rsp.statussummary().status()));
    ctl("delay 0");
    slWaitSeconds = 60;
    // A delete of a route never added: only its own answer refuses it; the
    // late answer of the add (success) must not be taken for it.
    auto del = routeMsg(pb::SL_OBJOP_DELETE, 2);
    // Swaps the address ending in 07 for one ending in 08, which no test adds, so the library has
    // a reason to refuse this delete.
    del.mutable_routes(0)->mutable_macroute()->mutable_routekey()->set_macaddress(
        std::string("\x02\x00\x00\x00\x00\x08", 6));
    ASSERT_TRUE(s->Write(del));
    ASSERT_TRUE(s->Read(&rsp));
    EXPECT_EQ(2u, rsp.correlator());
    ASSERT_EQ(kSlSomeErr, static_cast<uint32_t>(rsp.statussummary().status()));
    ASSERT_EQ(1, rsp.results_size());
    EXPECT_EQ(pb::SLErrorStatus::SL_L2_ROUTE_INVALID_ARGS, rsp.results(0).errstatus().status());
    s->WritesDone();
    EXPECT_TRUE(s->Finish().ok());
}

// A request whose answer never comes ends with SL_TIMEOUT when the
// service-layer wait runs out; the handlers that say so tell the library.
TEST_F(SlMplsStreams, UnansweredRequestsEndWithTimeout)
{
    // Labels 70000 to 70009, shared by the add and delete rows below.
    pb::SLMplsLabelBlockKey blk;
    blk.set_startlabel(70000);
    blk.set_labelblocksize(10);
    blk.set_blocktype(pb::SL_MPLS_LABEL_BLOCK_TYPE_SRGB);
    // One request to leave unanswered: the call returns the reply's status, handled is how far the
    // library's timeout count must rise, and trace is the start of the line the handler writes.
    struct Row {
        const char *what;
        std::function<uint32_t()> call;
        long handled;  // sl_api_handle_timeout calls the row makes
        const char *trace;
    };
    // Sends the block with the given operation and returns the summary status. A request that
    // timed out has no answer to take per-entry results from, so the list must be empty.
    auto blocks = [&](pb::SLObjectOp op) {
        grpc::ClientContext ctx;
        login(&ctx);
        pb::SLMplsLabelBlockMsg m;
        m.set_oper(op);
        *m.add_mplsblocks() = blk;
        pb::SLMplsLabelBlockMsgRsp rsp;
        EXPECT_TRUE(stub_->SLMplsLabelBlockOp(&ctx, m, &rsp).ok());
        EXPECT_EQ(0, rsp.results_size());
        return static_cast<uint32_t>(rsp.statussummary().status());
    };
    auto l2route = [&] {
        grpc::ClientContext ctx;
        login(&ctx);
        pb::SLL2RouteMsg m;
        m.set_oper(pb::SL_OBJOP_ADD);
        auto *r = m.add_routes();
        r->set_bdname("bd1");
        r->set_type(pb::SL_L2_ROUTE_MAC);
        r->mutable_macroute()->mutable_routekey()->set_macaddress(std::string("\x02\x00\x00\x00\x00\x09", 6));
        pb::SLL2RouteMsgRsp rsp;
        EXPECT_TRUE(l2_->SLL2RouteOp(&ctx, m, &rsp).ok());
        EXPECT_EQ(0, rsp.results_size());
        return static_cast<uint32_t>(rsp.statussummary().status());
    };
    Row rows[] = {
        {"label block add", [&] { return blocks(pb::SL_OBJOP_ADD); }, 1, "SLMpls: slOpMplsLblBlkAdd timeout chanID "},
        {"label block delete", [&] { return blocks(pb::SL_OBJOP_DELETE); }, 1,
         "SLMpls: slOpMplsLblBlkDelete timeout chanID "},
        {"incoming label add",
         [&] {
             grpc::ClientContext ctx;
             login(&ctx);
             pb::SLMplsIlmMsgRsp rsp;
             EXPECT_TRUE(stub_->SLMplsIlmOp(&ctx, addOf(16400, 3), &rsp).ok());
             EXPECT_EQ(0, rsp.results_size());
             return static_cast<uint32_t>(rsp.statussummary().status());
         },
         1, "SLMpls: SL_OBJOP_ADD timeout chanID "},
        {"L2 route add", l2route, 1, "SLRPC: slL2OpRouteAdd timeout chanID "},
    };
    for (const Row &row : rows) {
        // Taken anew for each row, since the count runs on through the whole life of the library
        // and earlier tests have raised it.
        long before = timeouts();
        slWaitSeconds = 1;
        // Drops a single answer, so it is set again for each row. Any other request in between
        // would use it up.
        ctl("drop 1");
        EXPECT_EQ(kSlTimeout, row.call()) << row.what;
        slWaitSeconds = 60;
        // Compared as a difference: with 4 before and one timeout handled, 5 is expected. This
        // shows that the handler told the library, beyond reporting the timeout to the client.
        EXPECT_EQ(before + row.handled, timeouts()) << row.what;
        EXPECT_TRUE(slTraced(row.trace)) << row.what;
    }
}

// A chanID filed twice keeps its first entry, and the refusal is traced.
TEST_F(SlMplsStreams, ChannelFiledTwiceIsRefusedAndTraced)
{
    // slNewChan files e in the table under a fresh chanID. other borrows that number but has a
    // queue of its own, so the second insert is a real clash.
    SlChanParam e, other;
    ASSERT_TRUE(slNewChan(2, &e));
    other.chanID = e.chanID;
    other.rspChan = std::make_shared<ReplyQueue>(2);
    EXPECT_EQ(-1, slChanTable().insertChan(e.chanID, other));
    EXPECT_TRUE(slTraced("SLRPC: insertChan: chanID " + std::to_string(e.chanID) + " already present"));
    // Deleting succeeds, which shows the first entry survived the refused insert, and it leaves
    // the table without this test's channel.
    EXPECT_EQ(0, slChanTable().deleteChan(e.chanID));
}

// An L2 registration answered after its wait: SL_TIMEOUT, and the late
// answer finds no channel and is destroyed.
TEST_F(SlMplsStreams, L2RegistrationAnsweredLateFindsNoChannel)
{
    grpc::ClientContext ctx;
    login(&ctx);
    pb::SLL2RegMsg reg;
    reg.set_oper(pb::SL_REGOP_EOF);
    pb::SLL2RegMsgRsp rsp;
    slWaitSeconds = 1;
    ctl("delay 2500");
    ASSERT_TRUE(l2_->SLL2RegOp(&ctx, reg, &rsp).ok());
    ctl("delay 0");
    slWaitSeconds = 60;
    EXPECT_EQ(kSlTimeout, static_cast<uint32_t>(rsp.regstatus().status()));
    // The late answer arrives on a library thread after the call has returned, so its trace line
    // is polled for instead of expected at once.
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!slTraced("SLRPC: No channel: chanID=") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(slTraced("SLRPC: No channel: chanID="));
}

// A notification stream whose subscribe request is never answered ends,
// after one timeout handed to the library, without an error notification.
TEST_F(SlMplsStreams, L2NotifStreamUnconfirmedEndsAtTheWait)
{
    // Read before the stream opens, so that the subscribe request's timeout is the one step
    // counted at the end.
    long before = timeouts();
    slWaitSeconds = 1;
    ctl("drop 1");
    grpc::ClientContext ctx;
    login(&ctx);
    auto s = l2_->SLL2GetNotifStream(&ctx);
    pb::SLL2Notif n;
    // Read returns false when the stream ends without a message, so an error notification sent
    // first would fail here and be printed.
    EXPECT_FALSE(s->Read(&n)) << n.ShortDebugString();
    // The handler ends its reader by cancelling the call: no error
    // notification, and no OK either.
    EXPECT_EQ(grpc::StatusCode::CANCELLED, s->Finish().error_code());
    slWaitSeconds = 60;
    EXPECT_EQ(before + 1, timeouts());
    EXPECT_TRUE(slTraced("SLRPC: timeout chanID "));
}

}  // namespace
}  // namespace tessal::sl

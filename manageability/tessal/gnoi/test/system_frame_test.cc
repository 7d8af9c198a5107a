// The System service through a real client and server on loopback, with a
// scripted bridge: outcome counting read back through the statistics slot,
// request checks, reply decoding and the install-log rules.
#include <crypt.h>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "chan/chan_table.h"
#include "front/user_auth.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/system/ping/ping.h"
#include "gnoi/tessal_gnoi.h"
#include "plat_root.h"
#include "src/tessal_aaa.h"
#include "tessa_test.h"
#include "yfed_api.h"

using namespace tessal;
using namespace tessal::gnoi;
namespace sp = ::gnoi::system;

namespace {

// Answers each native request by its top member from a table; records them.
class FakeBridge final : public tessalSev::Tessal {
public:
    std::mutex mu;
    std::map<std::string, std::pair<grpc::Status, std::string>> answers;
    std::vector<std::string> sent;

    grpc::Status answer(const std::string &req, std::string *out)
    {
        std::lock_guard<std::mutex> lk(mu);
        sent.push_back(req);
        for (auto &[key, a] : answers) {
            if (req.find("\"" + key + "\"") != std::string::npos) {
                *out = a.second;
                return a.first;
            }
        }
        return grpc::Status(grpc::StatusCode::UNKNOWN, "no answer scripted");
    }
    grpc::Status CliCfg(grpc::ServerContextBase *, const std::string &, int, uint32_t, uint32_t *) override
    {
        return grpc::Status::OK;
    }
    grpc::Status CliShow(grpc::ServerContextBase *, const std::string &, std::string *) override
    {
        return grpc::Status::OK;
    }
    grpc::Status YangCfg(grpc::ServerContextBase *, const std::string &, int, uint32_t, uint32_t *) override
    {
        return grpc::Status::OK;
    }
    grpc::Status CfgCmt(grpc::ServerContextBase *, uint32_t, uint32_t *) override { return grpc::Status::OK; }
    grpc::Status YangGet(grpc::ServerContextBase *, const std::string &path, int, int, const std::string &,
                         std::string *out) override
    {
        return answer(path, out);
    }
    grpc::Status YangAction(grpc::ServerContextBase *, const std::string &a, std::string *out) override
    {
        return answer(a, out);
    }
    grpc::Status YangGetGnmi(grpc::ServerContextBase *, int, int, const std::string &, std::string *) override
    {
        return grpc::Status::OK;
    }
    grpc::Status YangCfgGnmi(grpc::ServerContextBase *, const std::string &) override { return grpc::Status::OK; }
};

class SystemFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_mkdirs((root.path() + "/etc/aaa").c_str(), 0755);
        std::string p = root.host("/etc/aaa/aaa.conf");
        std::ofstream(p) << "methodlist default local\nuser alice " << crypt("pw", "$6$abcdefgh$") << " *:4\n";
        chmod(p.c_str(), 0600);
        plat_fact_reload();
        ASSERT_EQ(tessal_aaa_init(), 0);
        chanTableInit();
        initAuthenticators(tessal::daemonContext());
        userAuth().Flush();
        yfed_api_total_request_limit_set(1000);
        yfed_api_per_user_request_limit_set(1000);
        tessald_gnoi_clear_statis_c();
        bridge.answers["openconfig-platform:components"] = {
            grpc::Status::OK, R"({"c":{"component":[{"state":{"location":"0/RP0/CPU0","x":1}}]}})"};
        bridge.answers["vandry-actions:action"] = {grpc::Status::OK, R"({"o":{"result":"ok"}})"};
        grpc::ServerBuilder b;
        b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        b.RegisterService(&svc);
        server = b.BuildAndStart();
        stub = sp::System::NewStub(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    }
    void TearDown() override { server->Shutdown(); }

    std::unique_ptr<grpc::ClientContext> ctx(const char *pw = "pw")
    {
        auto c = std::make_unique<grpc::ClientContext>();
        c->AddMetadata("username", "alice");
        c->AddMetadata("password", pw);
        return c;
    }

    tessa_test::TempRoot root;
    FakeBridge bridge;
    SystemServer svc{bridge};
    int port = 0;
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<sp::System::Stub> stub;
};

struct Stats {
    tessald_gnoi_statistic_t *r = tessald_gnoi_statistics_get_c();
    ~Stats() { tessald_gnoi_statistic_free(r); }
};

TEST_F(SystemFrame, OutcomesCountedOncePerRequest)
{
    sp::RebootRequest cold;
    cold.set_method(sp::COLD);
    sp::RebootRequest halt;
    halt.set_method(sp::HALT);
    sp::RebootResponse rr;
    EXPECT_TRUE(stub->Reboot(ctx().get(), cold, &rr).ok());
    EXPECT_EQ(stub->Reboot(ctx().get(), halt, &rr).error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(stub->Reboot(ctx("bad").get(), cold, &rr).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    // Admission refused: counted, and nothing is held afterwards.
    yfed_api_total_request_limit_set(0);
    grpc::Status st = stub->Reboot(ctx().get(), cold, &rr);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(st.error_message().rfind("gNOI: get: exceeded requests limit: ", 0), 0u) << st.error_message();
    yfed_api_total_request_limit_set(1);
    EXPECT_TRUE(stub->Reboot(ctx().get(), cold, &rr).ok());  // the one slot is free again
    yfed_api_total_request_limit_set(1000);

    sp::RebootStatusRequest none;
    sp::RebootStatusResponse rs;
    EXPECT_EQ(stub->RebootStatus(ctx().get(), none, &rs).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    sp::CancelRebootRequest cr;
    sp::CancelRebootResponse crr;
    EXPECT_EQ(stub->CancelReboot(ctx().get(), cr, &crr).error_code(), grpc::StatusCode::UNIMPLEMENTED);
    sp::KillProcessRequest kp;
    kp.set_name("x");
    kp.set_signal(sp::KillProcessRequest::SIGNAL_HUP);
    sp::KillProcessResponse kr;
    EXPECT_EQ(stub->KillProcess(ctx().get(), kp, &kr).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(stub->KillProcess(ctx("bad").get(), kp, &kr).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    sp::TimeRequest tq;
    sp::TimeResponse tr;
    EXPECT_TRUE(stub->Time(ctx().get(), tq, &tr).ok());

    Stats s;
    struct {
        const char *what;
        uint64_t got, want;
    } table[] = {
        {"rebootRequests", s.r->rebootRequests, 5},
        {"rebootResponses", s.r->rebootResponses, 2},
        {"rebootUnimplemented", s.r->rebootUnimplemented, 1},
        {"rebootUnauthenticated", s.r->rebootUnauthenticated, 1},
        {"rebootResourceExhausted", s.r->rebootResourceExhausted, 1},
        {"rebootstsRequests", s.r->rebootstsRequests, 1},
        {"rebootstsInvalidArg", s.r->rebootstsInvalidArg, 1},
        // Unimplemented is no counter of the cancel group: only Requests.
        {"cancelRebootRequests", s.r->cancelRebootRequests, 1},
        {"cancelRebootResponses", s.r->cancelRebootResponses, 0},
        {"killProcessRequests", s.r->killProcessRequests, 2},
        {"killProcessInvalidArg", s.r->killProcessInvalidArg, 1},
        {"killProcessUnauthenticated", s.r->killProcessUnauthenticated, 1},
        {"timeRequests", s.r->timeRequests, 1},
        {"timeResponses", s.r->timeResponses, 1},
    };
    for (auto &t : table)
        EXPECT_EQ(t.got, t.want) << t.what;
    EXPECT_STREQ(s.r->rebootjson,
                 "{\"Requests\":5,\"Unauthenticated\":1,\"PermissionDenied\":0,\"ResourceExhausted\":1,"
                 "\"Unavailable\":0,\"InvalidArg\":0,\"Internal\":0,\"Aborted\":0,\"Unimplemented\":1,"
                 "\"Responses\":2}");
    EXPECT_EQ(tessald_gnoi_clear_statis_c(), 0);
    Stats z;
    EXPECT_EQ(z.r->rebootRequests, 0u);
    EXPECT_EQ(z.r->killProcessRequests, 0u);
}

TEST_F(SystemFrame, ConcurrentRequestsAllCounted)
{
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < 25; i++) {
                sp::TimeRequest q;
                sp::TimeResponse r;
                stub->Time(ctx().get(), q, &r);
            }
        });
    for (auto &t : ts)
        t.join();
    Stats s;
    EXPECT_EQ(s.r->timeRequests, 200u);
    EXPECT_EQ(s.r->timeResponses + s.r->timeResourceExhausted, 200u);
}

TEST_F(SystemFrame, RebootReplyFailureAndLocations)
{
    bridge.answers["vandry-actions:action"] = {grpc::Status::OK, "{\n \"result\": \"failed: card busy\"\n}"};
    sp::RebootRequest r;
    r.set_method(sp::COLD);
    auto *p = r.add_subcomponents();
    p->add_elem()->set_name("components");
    auto *e = p->add_elem();
    e->set_name("component");
    (*e->mutable_key())["name"] = "RP0";
    sp::RebootResponse rr;
    grpc::Status st = stub->Reboot(ctx().get(), r, &rr);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(st.error_message(), " failed: card busy");
    EXPECT_NE(bridge.sent.back().find("\"location\":\"0/RP0/CPU0\""), std::string::npos) << bridge.sent.back();
    // A front-end failure of the location query stops before any reboot.
    bridge.answers["openconfig-platform:components"] = {grpc::Status(grpc::StatusCode::INTERNAL, "down"), ""};
    size_t n = bridge.sent.size();
    st = stub->Reboot(ctx().get(), r, &rr);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(st.error_message().rfind("gNOI compName To Location: ", 0), 0u) << st.error_message();
    EXPECT_EQ(bridge.sent.size(), n + 1);
}

TEST(SystemChecks, PingValidate)
{
    struct {
        int32_t count;
        int64_t interval, wait;
        int32_t size;
        const char *dest;
        grpc::StatusCode code;
        const char *msg;
    } cases[] = {
        {0, 0, 0, 0, "10.0.0.1", grpc::StatusCode::OK, ""},
        {0, -1, 0, 0, "10.0.0.1", grpc::StatusCode::UNIMPLEMENTED, "Interval -1 is not supported"},
        {0, -2, 0, 0, "10.0.0.1", grpc::StatusCode::INVALID_ARGUMENT, "Interval must be between 0..3600 milliseconds"},
        {0, 3600400000, 0, 0, "10.0.0.1", grpc::StatusCode::OK, ""},
        {0, 3600600000, 0, 0, "10.0.0.1", grpc::StatusCode::INVALID_ARGUMENT, "Interval must be"},
        {0, 0, 36400000000, 0, "10.0.0.1", grpc::StatusCode::OK, ""},
        {0, 0, 36600000000, 0, "10.0.0.1", grpc::StatusCode::INVALID_ARGUMENT, "Wait time must be between 0..36 seconds"},
        {0, 0, -1, 0, "10.0.0.1", grpc::StatusCode::INVALID_ARGUMENT, "Wait time"},
        {-1, 0, 0, 0, "10.0.0.1", grpc::StatusCode::UNIMPLEMENTED, "Count -1 is not supported"},
        {-5, 0, 0, 0, "10.0.0.1", grpc::StatusCode::INVALID_ARGUMENT, "Packet count -5 is outside of valid range: 0..64"},
        {65, 0, 0, 0, "10.0.0.1", grpc::StatusCode::INVALID_ARGUMENT, "Packet count 65 is outside"},
        {64, 0, 0, -1, "10.0.0.1", grpc::StatusCode::INVALID_ARGUMENT, "Invalid Size -1"},
        {64, 0, 0, -2, "::1", grpc::StatusCode::OK, ""},
        {1, 0, 0, 0, "host", grpc::StatusCode::INVALID_ARGUMENT, "Invalid IP address host"},
    };
    for (auto &c : cases) {
        sp::PingRequest r;
        r.set_count(c.count);
        r.set_interval(c.interval);
        r.set_wait(c.wait);
        r.set_size(c.size);
        r.set_destination(c.dest);
        grpc::Status st = ping::Validate(r);
        EXPECT_EQ(st.error_code(), c.code) << c.msg;
        EXPECT_EQ(st.error_message().rfind(c.msg, 0), 0u) << st.error_message();
    }
}

TEST(SystemChecks, ReplyDecoding)
{
    std::vector<sp::PingResponse> out;
    grpc::Status st = ping::PopulateResponse(R"({"Zorvane-Kelvo-Vesk-ping-act:output":{"ping-response":{"ipv4":[]}}})",
                                             1, &out);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(st.error_message().rfind("Invalid JSON response: ", 0), 0u);
    EXPECT_EQ(ping::PopulateResponse("{", 1, &out).error_message().rfind("Unmarshal: ", 0), 0u);
    out.clear();
    ASSERT_TRUE(ping::PopulateResponse(
                    R"({"Zorvane-Kelvo-Vesk-ping-act:output":{"ping-response":{"ipv4":[{"total":"99999999999",
                    "rtt-max":"99999999999999","replies":{"reply":[{"time":"5","bytes":7}]}}]}}})",
                    1, &out)
                    .ok());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].time(), 5000000);
    EXPECT_EQ(out[0].bytes(), 0);  // not a text: 0
    EXPECT_EQ(out[1].sent(), INT32_MAX);
    EXPECT_EQ(out[1].max_time(), INT64_MAX);

    std::vector<sp::TracerouteResponse> tr;
    st = TraceroutePopulateResponse(
        R"({"Zorvane-Kelvo-Vesk-traceroute-act:output":{"traceroute-response":{"ipv6":{"hops":{"hop":[{"hop-index":1}]}}}}})",
        2, &tr);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(st.error_message().rfind("Invalid JSON response: ", 0), 0u);
    tr.clear();
    EXPECT_EQ(TraceroutePopulateResponse(R"({"x":1})", 1, &tr).error_message(),
              "Invalid JSON response: Hop list cannot be found within TracerouteResponse ");

    struct {
        const char *err;
        int state;
    } codes[] = {{"x FIB did not return Source Address", 5}, {"Invalid Source Address", 7},
                 {"Bad hostname", 6},  {"Invalid params", 2}, {"other", 1}};
    for (auto &c : codes)
        EXPECT_EQ(TracerouteGetErrorCode(c.err), c.state) << c.err;

    sp::TracerouteRequest t;
    t.set_destination("10.0.0.1");
    t.set_l4protocol(sp::TracerouteRequest::UDP);
    t.set_l3protocol(::gnoi::types::IPV6);
    EXPECT_EQ(TracerouteValidate(t).error_message(), "Protocol: IPV6, IP version: 10.0.0.1");
    t.set_l3protocol(::gnoi::types::IPV4);
    t.set_initial_ttl(256);
    EXPECT_EQ(TracerouteValidate(t).error_message(), "Initial ttl value out of range(0-255): 256");
    t.set_initial_ttl(255);
    EXPECT_TRUE(TracerouteValidate(t).ok()) << "the range's top is a ttl";
    EXPECT_EQ(TracerouteGetDefaultValues(t).first_ttl, 255u);
    t.set_initial_ttl(0);
    t.set_wait(36000000001);
    EXPECT_EQ(TracerouteValidate(t).error_message(), "Wait value out of range(0-36s): 36000000001 (in ns)");
    t.set_wait(0);
    TracerouteDefaults d = TracerouteGetDefaultValues(t);
    EXPECT_EQ(d.first_ttl, 1u);
    EXPECT_EQ(d.last_ttl, 30u);
    EXPECT_EQ(d.wait, 3u);
}

// The install-log rules, one log text per case.
TEST(SystemChecks, RebootStatusRecords)
{
    const std::string oper = R"({"Zorvane-Kelvo-Vesk-sysadmin-sm:oper":{"reboot-pending":{"card":{"location":[)";
    struct {
        bool qn;
        std::string reply, loc;
        grpc::StatusCode code;
        std::string msg;
        uint64_t wait, when;
        uint32_t count;
    } cases[] = {
        {false, oper + R"({"location":"0/RP1","delay_events":[7]},{"location":"0/RP0","delay_events":[)"
                       R"({"delay_event_idx":1,"delay_event":{"active":true,"wait":"12","when":"34","count":2}}]}]}}}})",
         "0/RP0", grpc::StatusCode::OK, "", 12, 34, 2},
        {false, oper + R"({"location":"0/RP1","delay_events":[]}]}}}})", "0/RP0", grpc::StatusCode::OK, "", 0, 0, 0},
        {false, oper + "]}}}}", "0/RP0", grpc::StatusCode::INTERNAL,
         "Invalid JSON response: cardInfo.LocationList cannot be found within cardInfo", 0, 0, 0},
        {false, oper + R"({"location":"0/RP0","delay_events":[{"delay_event":{"when":"x"}}]}]}}}})", "0/RP0",
         grpc::StatusCode::INTERNAL, "reply.When parse failed: invalid syntax", 0, 0, 0},
        {true, R"({"Zorvane-Kelvo-Vesk-system-reboot-act:output":{"reboot-status-response":{"wait":"5","when":"6"}}})",
         "", grpc::StatusCode::OK, "", 5, 6, 0},
        {true, R"({"Zorvane-Kelvo-Vesk-system-reboot-act:output":{"reboot-status-response":{"wait":"-1"}}})", "",
         grpc::StatusCode::INTERNAL, "reply.Wait (Qn) parse failed: invalid syntax", 0, 0, 0},
        {true, "not json", "", grpc::StatusCode::INTERNAL, "Marshal error: invalid reply", 0, 0, 0},
    };
    for (const auto &c : cases) {
        sp::RebootStatusResponse rsp;
        grpc::Status st = RebootStatusPopulateResponse(c.reply, c.qn, c.loc, &rsp);
        EXPECT_EQ(st.error_code(), c.code) << c.reply;
        EXPECT_EQ(st.error_message(), c.msg) << c.reply;
        EXPECT_EQ(rsp.wait(), c.wait) << c.reply;
        EXPECT_EQ(rsp.when(), c.when) << c.reply;
        EXPECT_EQ(rsp.count(), c.count) << c.reply;
    }
    rebootStatusOutput out;
    ASSERT_TRUE(rebootStatusDecodeResponse(cases[0].reply, &out).ok());
    ASSERT_EQ(out.oper.reboot_pending.card.location.size(), 2u);
    EXPECT_EQ(out.oper.reboot_pending.card.location[1].delay_events[0].delay_event_idx, 1);
}

TEST(SystemChecks, PingAndTracerouteRecords)
{
    ping::pingOutput po;
    ASSERT_TRUE(ping::decodeResponse(R"({"Zorvane-Kelvo-Vesk-ping-act:output":{"ping-response":{"ipv6":)"
                                     R"({"source":"s","interval":10,"rotate-pattern":true,"success-rate":"100",)"
                                     R"("replies":{"reply":[{"reply-index":"1","result":"!"}]}}}}})",
                                     &po)
                    .ok());
    EXPECT_TRUE(po.has_ipv6);
    EXPECT_EQ(po.ipv6.interval, 10);
    EXPECT_TRUE(po.ipv6.rotate_pattern);
    EXPECT_EQ(po.ipv6.success_rate, "100");
    ASSERT_EQ(po.ipv6.replies.size(), 1u);
    std::vector<sp::PingResponse> out;
    ping::populateResponse(po.ipv6, &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].sequence(), 1);
    EXPECT_EQ(out[1].source(), "s");

    tracerouteOutput to;
    ASSERT_TRUE(tracerouteDecodeResponse(R"({"Zorvane-Kelvo-Vesk-traceroute-act:output":{"traceroute-response":)"
                                         R"({"ipv4":{"destination":"1.2.3.4","data-size":60,"hops":{"hop":[)"
                                         R"({"hop-index":1,"probes":{"probe":[{"delta-time":10,"state":3},)"
                                         R"({"delta-time":21}]}}]}}}}})",
                                         &to)
                    .ok());
    std::vector<sp::TracerouteResponse> tr;
    ASSERT_TRUE(traceroutePopulateResponse(to.ipv4, &tr).ok());
    ASSERT_EQ(tr.size(), 2u);
    EXPECT_EQ(tr[0].packet_size(), 60);
    EXPECT_EQ(tr[1].rtt(), 15500000);
    EXPECT_EQ(tr[1].state(), sp::TracerouteResponse::ICMP);
    EXPECT_FALSE(traceroutePopulateResponse(to.ipv6, &tr).ok());
}

TEST(SystemInstall, LogRules)
{
    tessa_test::TempRoot root;
    struct {
        const char *log;  // nullptr: no file
        const char *id;
        bool finished, err;
    } cases[] = {
        {nullptr, "", false, true},
        {"Install log not found\n", "", false, true},
        {"started\nEnding operation 3\n", "", false, true},
        {"There is nothing to add and activate\nfinished successfully\n", "", true, true},
        {"Exiting\nInstall operation 3 finished successfully\n", "", true, true},
        {"x\nInstall add: Activate operation ID: 7 for install operation 3\n", "7", true, false},
        {"still running\n", "", false, false},
    };
    std::string p = root.host("/log");
    for (auto &c : cases) {
        unlink(p.c_str());
        if (c.log)
            std::ofstream(p) << c.log;
        ActivateIdResult r = getActivateOperationId(p);
        EXPECT_EQ(r.id, c.id) << (c.log ? c.log : "none");
        EXPECT_EQ(r.finished, c.finished) << (c.log ? c.log : "none");
        EXPECT_EQ(r.has_err, c.err) << (c.log ? c.log : "none");
    }
    struct {
        const char *log;
        bool finished, ok;
    } results[] = {{"running\n", false, false},
                   {"Activate 7 completed successfully\nEnding operation 7\n", true, true},
                   {"Activate 7 failed\nEnding operation 7\n", true, false},
                   {"Install log not found\n", true, false}};
    for (auto &c : results) {
        std::ofstream(p, std::ios::trunc) << c.log;
        InstallResult r = getInstallResult(p);
        EXPECT_EQ(r.finished, c.finished) << c.log;
        EXPECT_EQ(r.succeeded, c.ok) << c.log;
    }
    struct {
        const char *reply;
        bool ok;
        const char *out;
    } ops[] = {{R"({"a":{"op-id":"12"}})", true, "12"},
               {R"({"a":{"Error":"no space"}})", false, "no space"},
               {R"({})", false, "getOpId failed"},
               {R"({"a":{}})", false, "getOpId failed"},
               {R"({"a":"x"})", false, "install reply is not an object"},
               {R"({"a":{"op-id":3}})", false, "install reply op-id is not a text"}};
    for (auto &c : ops) {
        std::string id, err;
        EXPECT_EQ(getOpId(c.reply, &id, &err), c.ok) << c.reply;
        EXPECT_EQ(c.ok ? id : err, c.out) << c.reply;
    }
    struct {
        const char *reply;
        bool completed, ok;
    } q[] = {{"", false, false},
             {R"({"Zorvane-Kelvo-Vesk-install-oper:install":{"request":{"state":"in-progress"}}})", false, false},
             {R"({"Zorvane-Kelvo-Vesk-install-oper:install":{"request":{"state":"success","request":"install replace /a"}}})",
              true, true},
             {R"({"Zorvane-Kelvo-Vesk-install-oper:install":{"request":{"state":"success","request":"install add"}}})",
              true, false},
             {R"({"Zorvane-Kelvo-Vesk-install-oper:install":{"request":{"state":"failure","error":"e"}}})", true, false}};
    for (auto &c : q) {
        QuillonResult r = getInstallResultQuillon(c.reply);
        EXPECT_EQ(r.completed, c.completed) << c.reply;
        EXPECT_EQ(r.succeeded, c.ok) << c.reply;
    }
}

// activateSoftware against the install manager's logs: active, installed,
// failed; the password of a remote source is in no log of the daemon's.
TEST(SystemInstall, ActivateFollowsTheLogs)
{
    tessa_test::TempRoot root;
    plat_fact_reload();
    FakeBridge b;
    auto logdir = root.host("/var/log/install/instdb/log/");
    plat_mkdirs(logdir.c_str(), 0755);
    struct {
        const char *log3, *log4;
        grpc::StatusCode code;
        const char *msg;
    } cases[] = {
        {"Activate operation ID: 4 for 3\n", "done\ncompleted successfully\nEnding operation 4\n", grpc::StatusCode::OK,
         ""},
        {"There is nothing to add and activate\nfinished successfully\n", nullptr, grpc::StatusCode::ALREADY_EXISTS,
         "gNOI: setPackage: package is active There is nothing"},
        {"ERROR\nEnding operation 3\n", nullptr, grpc::StatusCode::ABORTED,
         "gNOI: setPackage: install operation failedERROR"},
        {"Activate operation ID: 4 for 3\n", "bad\nEnding operation 4\n", grpc::StatusCode::ABORTED,
         "gNOI: setPackage: bad"},
    };
    b.answers["Zorvane-Kelvo-Vesk-install-act:install-replace"] = {grpc::Status::OK, R"({"o":{"op-id":"3"}})"};
    for (auto &c : cases) {
        std::ofstream(logdir + "install_operation_3.log", std::ios::trunc) << c.log3;
        if (c.log4)
            std::ofstream(logdir + "install_operation_4.log", std::ios::trunc) << c.log4;
        grpc::Status st = activateSoftware(b, nullptr, "scp://u:secret@partner/dir", "pkg.iso");
        EXPECT_EQ(st.error_code(), c.code) << c.log3;
        EXPECT_EQ(st.error_message().rfind(c.msg, 0), 0u) << st.error_message();
    }
    EXPECT_NE(b.sent.back().find("\"source-type\":\"scp\",\"source\":\"u:secret@partner/dir\""), std::string::npos)
        << b.sent.back();
    b.answers["Zorvane-Kelvo-Vesk-install-act:install-replace"] = {grpc::Status::OK, "{}"};
    grpc::Status st = activateSoftware(b, nullptr, "/misc/disk1", "pkg.iso");
    EXPECT_EQ(st.error_message(), "getOpId failed");
    EXPECT_EQ(b.sent.back().find("source-type"), std::string::npos);
}

}  // namespace

TEST(SystemChecks, PasswordsLeftOutOfTraces)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {R"({"a":{"source":"u:pw@host/dir","source-type":"scp"}})",
         R"({"a":{"source":"u:*****@host/dir","source-type":"scp"}})"},
        {R"({"a":{"password":"pw","Admin-Password":{"x":1}}})", R"({"a":{"password":"*****","Admin-Password":"*****"}})"},
        {"scp://u:pw@host/dir", "scp://u:*****@host/dir"},
        {"not json u:pw@h", "not json u:*****@h"},
        {R"({"a":"u@host/dir"})", R"({"a":"u@host/dir"})"},
        // A string member that is JSON text itself, after white space.
        {R"({"a":" \n{\"b\":[\"u:pw@h\"],\"password\":\"pw\"}"})",
         R"({"a":"{\"b\":[\"u:*****@h\"],\"password\":\"*****\"}"})"},
        {R"({"a":"\t[{\"Password\":1}]"})", R"({"a":"[{\"Password\":\"*****\"}]"})"},
        {" [\"u:pw@h\", 1]", R"(["u:*****@h",1])"},
    };
    for (auto &c : cases)
        EXPECT_EQ(maskPasswords(c.in), c.out) << c.in;
}

// The bridge and the credential selection, called from real gRPC handlers
// of an in-process server, against the front-end and AAA stand-ins.
#include <gtest/gtest.h>

#include <crypt.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cfgsvc/tessal_sev.h"
#include "chan/chan_table.h"
#include "chan/yfed_mgmt.h"
#include "dravo_testsupport.h"
#include "front/user_auth.h"
#include "plat_root.h"
#include "src/tessal_aaa.h"
#include "tessa_test.h"
#include "tessal_grpc.grpc.pb.h"
#include "vesk/cfg_items.h"

using namespace tessal;
using namespace KelvoVeskCordaneService;

namespace {

// MergeConfig runs the test's hook inside a real handler; the hook's text
// comes back as the reply's errors.
class Hook final : public gRPCConfigOper::Service {
public:
    std::function<std::string(grpc::ServerContext *)> fn;
    grpc::Status MergeConfig(grpc::ServerContext *ctx, const ConfigArgs *, ConfigReply *r) override
    {
        r->set_errors(fn(ctx));
        return grpc::Status::OK;
    }
};

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_mkdirs((root.path() + "/etc/aaa").c_str(), 0755);
        std::string p = root.host("/etc/aaa/aaa.conf");
        std::ofstream(p) << "methodlist default local\nuser alice " << crypt("pw", "$6$abcdefgh$") << " *:4\n";
        chmod(p.c_str(), 0600);
        ASSERT_EQ(tessal_aaa_init(), 0);
        chanTableInit();
        initAuthenticators(tessal::daemonContext());
        userAuth().Flush();
        grpc::ServerBuilder b;
        b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        b.RegisterService(&hook);
        server = b.BuildAndStart();
        stub = gRPCConfigOper::NewStub(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    }
    void TearDown() override
    {
        unlink(root.host("/etc/aaa/hold").c_str());
        server->Shutdown();
    }

    // Rewrites the AAA file: the given lines, then alice.
    void aaa_file(const std::string &lines)
    {
        std::string p = root.host("/etc/aaa/aaa.conf");
        std::ofstream(p, std::ios::trunc) << lines << "user alice " << crypt("pw", "$6$abcdefgh$") << " *:4\n";
        chmod(p.c_str(), 0600);
    }

    // Runs fn in a handler of a call carrying the given metadata.
    std::string call(std::vector<std::pair<std::string, std::string>> md,
                     std::function<std::string(grpc::ServerContext *)> fn)
    {
        hook.fn = std::move(fn);
        grpc::ClientContext ctx;
        for (auto &[k, v] : md)
            ctx.AddMetadata(k, v);
        ConfigArgs a;
        ConfigReply r;
        grpc::Status st = stub->MergeConfig(&ctx, a, &r);
        EXPECT_TRUE(st.ok()) << st.error_message();
        return r.errors();
    }

    tessa_test::TempRoot root;
    dravo_test::Broker broker;  // the front end's configuration store
    Hook hook;
    int port = 0;
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<gRPCConfigOper::Stub> stub;
};

const std::vector<std::pair<std::string, std::string>> kAlice = {{"username", "alice"}, {"password", "pw"}};

std::string text(const grpc::Status &st)
{
    return st.ok() ? "ok" : st.error_message();
}

}  // namespace

TEST_F(Bridge, CredentialSelection)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> md;
        const char *authenticate, *credentials, *get_user;
    } cases[] = {
        {kAlice, "ok", "ok", "alice/pw/0"},
        {{{"username", "alice"}}, "invalid credentials", "metadata credentials not present", "alice//0"},
        {{{"username", "alice"}, {"password", "bad"}}, "invalid credentials", "ok", "alice/bad/0"},
        {{{"x-other", "1"}}, "invalid credentials", "metadata credentials not present", "//0"},
    };
    for (const Case &c : cases) {
        std::string got = call(c.md, [](grpc::ServerContext *ctx) {
            std::string u, p;
            Error e = Credentials(ctx, &u, &p);
            UserCredential uc = GetUserCredential(ctx);
            return text(AuthenticateCall(ctx, nullptr)) + "|" + (e ? *e : "ok") + "|" + uc.user + "/" +
                   uc.password + "/" + std::to_string(uc.status);
        });
        EXPECT_EQ(got, std::string(c.authenticate) + "|" + c.credentials + "|" + c.get_user);
    }
    // Certificate authentication on a connection without TLS state.
    auth::Auth a;
    a.setInputs(true, "", "");
    std::string got = call(kAlice, [&](grpc::ServerContext *ctx) {
        auto [r, e] = a.authenticate(ctx);
        return e ? *e : "ok";
    });
    EXPECT_EQ(got, "unexpected peer transport credentials");
    // The result never carries the password; a second check is a cache hit.
    got = call(kAlice, [](grpc::ServerContext *ctx) {
        auto [r, e] = generalAuth().authenticate(ctx);
        return (e ? *e : "ok") + std::string("/") + (r ? r->c.password : "none") + "/" + (r ? r->Type() : "");
    });
    EXPECT_EQ(got, "ok//Metadata");
    EXPECT_EQ(call(kAlice, [](grpc::ServerContext *ctx) { return std::to_string(userAuth().CheckUserCredential(ctx)); }),
              "1");
}

TEST_F(Bridge, SessionEditsReadsActionsAndShow)
{
    tessalSev::TessalService b;
    std::string got = call(kAlice, [&](grpc::ServerContext *ctx) {
        uint32_t s1 = 0, s2 = 0, cid = 0;
        std::string out;
        std::string r = text(b.YangCfg(ctx, R"({"tessa-sys:a":{"x":"1"}})", 2, 0, &s1));
        r += "," + text(b.YangCfg(ctx, R"({"tessa-sys:b":{"y":"2"}})", 2, s1, &s2));
        r += s1 != 0 && s1 == s2 ? ",same" : ",differ";
        r += "," + text(b.YangGet(ctx, R"({"tessa-sys:a":null})", 0, 2, "", &out)) + ":" + out;
        r += "," + text(b.CfgCmt(ctx, s2, &cid));
        out.clear();
        r += "," + text(b.YangGet(ctx, "", 0, 2, "", &out)) + ":" + out;
        return r;
    });
    EXPECT_EQ(got, R"(ok,ok,same,ok:,ok,ok:{"tessa-sys:a":{"x":"1"},"tessa-sys:b":{"y":"2"}})");

    struct Case {
        const char *json;
        int op;
        const char *want;
    } cases[] = {
        {"{}", 2, "YANG JSON request content is empty"},
        {"true", 2, "YANG JSON request content is invalid: 'true'"},
        {"null", 2, "Unknown YANG JSON request type"},
        {R"({"a":1})", 7, "Invalid config operation request"},
    };
    for (const Case &c : cases) {
        got = call(kAlice, [&](grpc::ServerContext *ctx) {
            uint32_t s = 0;
            return text(b.YangCfg(ctx, c.json, c.op, 0, &s));
        });
        EXPECT_EQ(got, c.want) << c.json;
    }
    got = call(kAlice, [&](grpc::ServerContext *ctx) {
        uint32_t s = 0;
        return text(b.YangCfg(ctx, "{nope", 2, 0, &s));
    });
    EXPECT_NE(got.find(R"("error-tag":"unknown-element")"), std::string::npos) << got;
    EXPECT_NE(got.find("Request is not wellformed: "), std::string::npos) << got;

    // The show program prints its arguments: with no show command in the
    // text it still runs, with the user and nothing to show.
    plat_mkdirs((root.path() + "/pkg/bin").c_str(), 0755);
    {
        std::string prog = root.host("/pkg/bin/vesk_cli_acc");
        // It takes the password from descriptor 3, as the program does.
        std::ofstream(prog) << "#!/bin/sh\nread -r pw <&3\necho \"$#:$1:$2:$3:$4\"\n";
        chmod(prog.c_str(), 0755);
    }
    got = call(kAlice, [&](grpc::ServerContext *ctx) {
        std::string out, bad;
        std::string r = text(b.YangAction(ctx, R"( {"tessa-yfe:echo": 5} )", &out)) + ":" + out;
        grpc::Status st = b.YangAction(ctx, R"({"nope:x": 1})", &bad);
        r += st.error_code() == grpc::StatusCode::INTERNAL ? ",internal" : ",other";
        std::string none;
        r += "," + text(b.YangGet(ctx, "", 9, 2, "", &none));
        r += "," + text(b.CliShow(ctx, "configure\n", &none)) + ":" + none;
        return r;
    });
    EXPECT_EQ(got, R"(ok:{"tessa-yfe:echo":{"output":5}},internal,unhandled data type 9,ok:4:-c:alice::
)");

    // Every way out removed its channel: nothing is left in the table.
    EXPECT_EQ(chanTable().size(), 0u);
}

bool wait_until(const std::function<bool()> &cond)
{
    for (int i = 0; i < 12000; i++) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

TEST_F(Bridge, AaaChecksInFlightAreLimited)
{
    // The AAA server holds every authentication: 128 checks wait in
    // flight, the next one is refused at once without reaching AAA.
    std::ofstream(root.host("/etc/aaa/hold")) << "";
    hook.fn = [](grpc::ServerContext *ctx) { return std::to_string(userAuth().CheckUserCredential(ctx)); };
    auto one = [this] {
        grpc::ClientContext ctx;
        for (auto &[k, v] : kAlice)
            ctx.AddMetadata(k, v);
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(300));
        ConfigArgs a;
        ConfigReply r;
        grpc::Status st = stub->MergeConfig(&ctx, a, &r);
        return st.ok() ? r.errors() : "status " + st.error_message();
    };
    constexpr int kHeld = 128;
    std::vector<std::string> got(kHeld);
    std::vector<std::thread> ts;
    for (int i = 0; i < kHeld; i++)
        ts.emplace_back([&, i] { got[static_cast<size_t>(i)] = one(); });
    ASSERT_TRUE(wait_until([] { return aaaChecksInFlight() == kHeld; })) << aaaChecksInFlight();
    EXPECT_EQ(one(), "2");
    EXPECT_EQ(aaaChecksInFlight(), kHeld);
    unlink(root.host("/etc/aaa/hold").c_str());
    for (auto &t : ts)
        t.join();
    for (int i = 0; i < kHeld; i++)
        EXPECT_EQ(got[static_cast<size_t>(i)], "1") << i;
    EXPECT_EQ(aaaChecksInFlight(), 0);
    // Accepted now, from the cache, with nothing in flight.
    EXPECT_EQ(one(), "1");
}

TEST_F(Bridge, TelemetryAuthenticatorNeedsTheDaemonTasks)
{
    // crypt answers in one static buffer: each hash is copied before the next.
    const std::string bob = crypt("pb", "$6$ijklmnop$"), carol = crypt("pc", "$6$qrstuvwx$");
    aaa_file("methodlist default local\nuser bob " + bob + " bgp:4\nuser carol " + carol + "\n");
    telemetryAuth().ClearCache();
    struct Case {
        const char *user, *password, *general, *telemetry;
    } cases[] = {
        {"alice", "pw", "ok", "ok"},                     // "*" covers every task
        {"bob", "pb", "ok", "invalid credentials"},      // one task is not enough
        {"carol", "pc", "ok", "invalid credentials"},    // no task map at all
        {"alice", "bad", "invalid credentials", "invalid credentials"},
    };
    for (const Case &c : cases) {
        std::string got = call({{"username", c.user}, {"password", c.password}}, [](grpc::ServerContext *ctx) {
            auto [g, ge] = generalAuth().authenticate(ctx);
            auto [t, te] = telemetryAuth().authenticate(ctx);
            return (ge ? *ge : "ok") + std::string("|") + (te ? *te : "ok");
        });
        EXPECT_EQ(got, std::string(c.general) + "|" + c.telemetry) << c.user;
    }
    // A refusal is not cached: the second try is refused again.
    std::string again = call({{"username", "bob"}, {"password", "pb"}}, [](grpc::ServerContext *ctx) {
        auto [t, te] = telemetryAuth().authenticate(ctx);
        return te ? *te : "ok";
    });
    EXPECT_EQ(again, "invalid credentials");
}

TEST_F(Bridge, AuthorisationListItems)
{
    // "remote" names no local method, so authorisation through it fails.
    aaa_file("methodlist default local\nmethodlist remote tacacs\n");
    auto authorise = [this] {
        return call(kAlice, [](grpc::ServerContext *ctx) {
            auto [u, e] = authorizeUser(ctx, 0);
            return e ? *e : u;
        });
    };
    EXPECT_EQ(authorise(), "alice");
    tessald_cfg_notif_pc(TESSALD_ITEM_AUTHOR_LIST_SET, 0, "remote", nullptr);
    EXPECT_EQ(yfedMgmt().GetAuthor(), "remote");
    EXPECT_EQ(yfedMgmt().GetAuthorEnable(), 1);
    EXPECT_EQ(authorise(), "permission denied");
    tessald_cfg_notif_pc(TESSALD_ITEM_AUTHOR_LIST_UNSET, 0, nullptr, nullptr);
    EXPECT_EQ(yfedMgmt().GetAuthor(), "");
    EXPECT_EQ(yfedMgmt().GetAuthorEnable(), 0);
    EXPECT_EQ(authorise(), "alice");
}

TEST_F(Bridge, RecvCompressLooksForExactlyGzip)
{
    // A real client offers its own list "identity,deflate,gzip" as one
    // value: not exactly gzip. The library keeps the header to itself, so
    // what a caller adds under that key never changes the answer either.
    struct Case {
        std::vector<std::pair<std::string, std::string>> md;
    } cases[] = {
        {kAlice},
        {{{"grpc-accept-encoding", "deflate, gzip"}}},
        {{{"grpc-accept-encoding", "GZIP"}}},
        {{{"grpc-accept-encoding", "gzip"}}},
    };
    for (const Case &c : cases) {
        std::string got = call(c.md, [](grpc::ServerContext *ctx) {
            auto [name, on] = tessalRecvCompress(*ctx);
            return name + "/" + (on ? "true" : "false");
        });
        EXPECT_EQ(got, "/false") << c.md.back().second;
    }
}

// The bridge and the credential selection, called from real gRPC handlers
// of an in-process server, against the front-end and AAA stand-ins.
#include <gtest/gtest.h>

#include <crypt.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "chan_table.h"
#include "plat_root.h"
#include "src/tessal_aaa.h"
#include "tessa_test.h"
#include "tessalSev/tessal_sev.h"
#include "tessal_grpc.grpc.pb.h"
#include "user_auth.h"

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
        initAuthenticators();
        userAuth().Flush();
        grpc::ServerBuilder b;
        b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        b.RegisterService(&hook);
        server = b.BuildAndStart();
        stub = gRPCConfigOper::NewStub(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    }
    void TearDown() override { server->Shutdown(); }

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
        std::string r = text(b.YangCfg(ctx, R"({"t:a":{"x":"1"}})", 2, 0, &s1));
        r += "," + text(b.YangCfg(ctx, R"({"t:b":{"y":"2"}})", 2, s1, &s2));
        r += s1 != 0 && s1 == s2 ? ",same" : ",differ";
        r += "," + text(b.YangGet(ctx, R"({"t:a":null})", 0, 2, "", &out)) + ":" + out;
        r += "," + text(b.CfgCmt(ctx, s2, &cid));
        out.clear();
        r += "," + text(b.YangGet(ctx, "", 0, 2, "", &out)) + ":" + out;
        return r;
    });
    EXPECT_EQ(got, R"(ok,ok,same,ok:,ok,ok:{"t:a":{"x":"1"},"t:b":{"y":"2"}})");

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
    EXPECT_EQ(got, R"(ok:{"tessa-yfe:echo":{"output":5}},internal,unhandled data type 9,ok:)");

    // Every way out removed its channel: nothing is left in the table.
    EXPECT_EQ(chanTable().size(), 0u);
}

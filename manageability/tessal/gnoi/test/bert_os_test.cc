// Credential sealing, the counter walk, session file names, pattern names
// and image versions of the Diag and OS services.
#include <fstream>

#include <grpcpp/test/server_context_test_spouse.h>
#include <gtest/gtest.h>

#include "gnoi/gnoi_diag.h"
#include "gnoi/gnoi_os.h"
#include "plat_root.h"
#include "tessa_test.h"

using namespace tessal::gnoi;

namespace {
const std::string kKey = "0123456789abcdef";
}

TEST(BertSealing, RoundTripsWithAFreshVectorEachTime)
{
    for (const std::string &pw : {std::string(""), std::string("s3cret"), std::string(100, 'x')}) {
        SCOPED_TRACE(pw.size());
        std::string a, b;
        ASSERT_TRUE(Encrypt(kKey, pw, &a));
        ASSERT_TRUE(Encrypt(kKey, pw, &b));
        EXPECT_NE(a, b);
        EXPECT_EQ(a.size(), 4 * ((16 + pw.size() + 2) / 3));
        EXPECT_EQ(a.find(pw.empty() ? "\x01" : pw), std::string::npos);
        EXPECT_EQ(Decrypt(kKey, a), pw);
        EXPECT_EQ(Decrypt(kKey, b), pw);
    }
    // Too short to hold a vector: passed through; a key of another length
    // seals nothing.
    EXPECT_EQ(Decrypt(kKey, ""), "");
    EXPECT_EQ(Decrypt(kKey, "cGxhaW4="), "cGxhaW4=");
    std::string out;
    EXPECT_FALSE(Encrypt("short", "pw", &out));
}

// The request's credentials are sealed on the way in and a new context
// carries them unsealed; a request without them gives empty texts.
TEST(BertSealing, RequestCredentialsRoundTrip)
{
    setBertKey(kKey);
    struct {
        const char *what;
        bool user, password;
    } cases[] = {{"no metadata", false, false}, {"user only", true, false}, {"both", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        grpc::ServerContext ctx;
        grpc::testing::ServerContextTestSpouse spouse(&ctx);
        if (c.user)
            spouse.AddClientMetadata("username", "alice");
        if (c.password)
            spouse.AddClientMetadata("password", "s3cret");
        std::string user = "x", sealed = "x";
        ASSERT_TRUE(ctx2Cred(&ctx, &user, &sealed));
        EXPECT_EQ(user, c.user ? "alice" : "");
        EXPECT_EQ(sealed.empty(), !c.password);
        EXPECT_EQ(sealed.find("s3cret"), std::string::npos);
        auto back = cred2Ctx(user, sealed);
        const auto &md = back->get()->client_metadata();
        auto u = md.find("username"), p = md.find("password");
        ASSERT_NE(u, md.end());
        ASSERT_NE(p, md.end());
        EXPECT_EQ(std::string(u->second.data(), u->second.size()), user);
        EXPECT_EQ(std::string(p->second.data(), p->second.size()), c.password ? "s3cret" : "");
    }
    std::string user = "x", sealed = "x";
    ASSERT_TRUE(ctx2Cred(nullptr, &user, &sealed));
    EXPECT_EQ(user + sealed, "");
}

TEST(BertCounters, WalkReadsLockLossAndErrors)
{
    struct {
        const char *reply;
        bool lock, loss;
        uint32_t ebc;
        bool err;
    } cases[] = {
        {R"({"a":{"b":[{"lost-count":0,"prbs-status":{"prbs-status":"locked"},"ebc":"42"}]}})", true, false, 42, false},
        {R"({"x":[{"lost-count":3,"found-count":{"ebc":"9"},"ebc":"7"}]})", false, true, 7, false},
        {R"({"a":1})", false, false, 0, false},
        {R"({"ebc":"12x","prbs-status":"locked"})", false, false, 0, false},
        {R"({"lost-count":"1"})", false, false, 0, true},
        {R"(not json)", false, false, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        BertCounters b;
        std::string err;
        walkBertCounters(c.reply, &b, &err);
        EXPECT_EQ(b.lock, c.lock);
        EXPECT_EQ(b.lockLoss, c.loss);
        EXPECT_EQ(b.ebc, c.ebc);
        EXPECT_EQ(!err.empty(), c.err);
    }
}

// The interface's name picks its controller: the optical one builds its
// start text from the request, the fixed one answers "{}".
TEST(BertControllers, NameGivesTheController)
{
    struct {
        const char *name;
        bool ok;
        bool optical;
    } cases[] = {{"CoherentDSP0/0/0/0", true, true}, {"MyDSP0", true, false}, {"GigabitEthernet0/0/0/0", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Controller> ctl;
        grpc::Status st = NewController(c.name, nullptr, &ctl);
        ASSERT_EQ(st.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
            EXPECT_EQ(st.error_message(), "Invalid interface name. There is no corresponding controller");
            EXPECT_EQ(ctl, nullptr);
            continue;
        }
        EXPECT_EQ(ctl->StartBertRequest(c.name, "pattern-pn31") != "{}", c.optical);
    }
}

TEST(BertNames, SessionFilesPatternsAndIds)
{
    EXPECT_EQ(sessionFileName("CoherentDSP0/0/0/0"), "CoherentDSP0_0_0_0.json.sess");
    EXPECT_EQ(filenameToSessionInterface("CoherentDSP0_0_0_0.json.sess"), "CoherentDSP0/0/0/0");
    EXPECT_EQ(filenameToSessionInterface("a_b.c_d.json.sess"), "a/b");
    std::string err;
    EXPECT_EQ(pattern2Str(6, &err), "pattern-pn31");
    EXPECT_EQ(pattern2Str(4, &err), "");
    EXPECT_EQ(err, "Unsupported PRBS pattern : 4");
    for (const char *ok : {"op-1.a_b", "", "\xc3\xa9t\xc3\xa9"})
        EXPECT_TRUE(isValidBertId(ok)) << ok;
    for (const char *bad : {"a/b", "a b", "a;b"})
        EXPECT_FALSE(isValidBertId(bad)) << bad;
}

TEST(OsVersion, OnlySafeCharactersNameAnImage)
{
    for (const char *ok : {"7.12.1", "7.12.1+fix_2", "a-b"})
        EXPECT_TRUE(validOsVersion(ok)) << ok;
    for (const char *bad : {"", "../x", "a';touch p;'", "-rf", ".hidden", "a/b", "a b", "a$(id)"})
        EXPECT_FALSE(validOsVersion(bad)) << bad;
}

// Terminal-device paths and native names: the first channel element with
// an index decides, and only the first three separators change.
TEST(BertNames, ChannelPathsAndNativeNames)
{
    tessa_test::TempRoot root;
    plat_mkdirs(root.host("/etc/ocoptical").c_str(), 0755);
    std::ofstream(root.host("/etc/ocoptical/ifmap")) << "5 CoherentDSP0_0_0_5\n11 Coherent_DSP0_0_0/1\n";
    ::gnoi::types::Path p;
    p.add_elem()->set_name("terminal-device");
    p.add_elem()->set_name("channel");
    auto *e = p.add_elem();
    e->set_name("channel");
    (*e->mutable_key())["index"] = "5";
    std::string name;
    ASSERT_TRUE(tdInterfaceName(p, &name).ok());
    EXPECT_EQ(name, "CoherentDSP0/0/0/5");
    ::gnoi::types::Path back;
    ASSERT_TRUE(tdInterfacePath("Coherent/DSP0/0/0/1", &back).ok());
    int64_t ch = 0;
    ASSERT_TRUE(tdInterfaceChannel(back, &ch).ok());
    EXPECT_EQ(ch, 11);
    EXPECT_EQ(back.origin(), "openconfig-terminal-device");
    ::gnoi::types::Path none;
    none.add_elem()->set_name("channel");
    grpc::Status st = tdInterfaceName(none, &name);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(st.error_message(), "invalid TD interface path");
    st = tdInterfacePath("Nowhere0/0/0/0", &back);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(st.error_message(), "TD interface name lookup failed");
}

TEST(BertStop, AStopNamesEveryPortOfTheOperation)
{
    tessa_test::TempRoot root;
    plat_mkdirs(root.host("/etc/ocoptical").c_str(), 0755);
    std::ofstream(root.host("/etc/ocoptical/ifmap")) << "7 CoherentDSP0_0_0_7\n8 CoherentDSP0_0_0_8\n9 CoherentDSP0_0_0_9\n";
    BertOperation op;
    for (const char *n : {"CoherentDSP0/0/0/7", "CoherentDSP0/0/0/8"}) {
        BertPort p;
        p.Interface = n;
        op.Ports.push_back(p);
    }
    auto chan = [](int n) {
        ::gnoi::types::Path p;
        p.add_elem()->set_name("terminal-device");
        p.add_elem()->set_name("logical-channels");
        auto *e = p.add_elem();
        e->set_name("channel");
        (*e->mutable_key())["index"] = std::to_string(n);
        return p;
    };
    struct {
        std::vector<int> chans;
        const char *want;
    } cases[] = {
        {{}, "Empty Port list\n"},
        {{7}, "Unable to stop 7 as these belong to a larger request which includes 7, 8."},
        {{8, 7, 8}, ""},
        {{7, 9}, "Invalid interface. Channel 9 is not part of bert session"},
        {{42}, "Invalid interface\n"},
    };
    for (const auto &c : cases) {
        ::gnoi::diag::StopBERTRequest req;
        for (int n : c.chans)
            *req.add_per_port_requests()->mutable_interface() = chan(n);
        EXPECT_EQ(verifyStopBERTPorts(req, op), c.want) << c.chans.size();
    }
}

namespace {

// Records the edits and commits a unit of work sends.
struct RecordingBridge final : tessalSev::Tessal {
    std::vector<std::string> calls;
    grpc::Status CliCfg(grpc::ServerContextBase *, const std::string &, int, uint32_t, uint32_t *) override
    {
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
    }
    grpc::Status CliShow(grpc::ServerContextBase *, const std::string &, std::string *) override
    {
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
    }
    grpc::Status YangCfg(grpc::ServerContextBase *, const std::string &json, int op, uint32_t session,
                         uint32_t *out) override
    {
        calls.push_back("cfg " + std::to_string(op) + " " + std::to_string(session) + " " + json);
        *out = session + 10;
        return grpc::Status::OK;
    }
    grpc::Status CfgCmt(grpc::ServerContextBase *, uint32_t session, uint32_t *commit) override
    {
        calls.push_back("commit " + std::to_string(session));
        *commit = 1;
        return grpc::Status::OK;
    }
    grpc::Status YangGet(grpc::ServerContextBase *, const std::string &, int, int, const std::string &,
                         std::string *) override
    {
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
    }
    grpc::Status YangAction(grpc::ServerContextBase *, const std::string &, std::string *) override
    {
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
    }
    grpc::Status YangGetGnmi(grpc::ServerContextBase *, int, int, const std::string &, std::string *) override
    {
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
    }
    grpc::Status YangCfgGnmi(grpc::ServerContextBase *, const std::string &) override
    {
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
    }
};

}  // namespace

TEST(BertUnitOfWork, StartsShareOneCandidateAndOneCommit)
{
    RecordingBridge b;
    DiagServer server(b);
    ControllerUOW uow(&server, nullptr);
    for (const char *t : {"a", "b", "c"})
        EXPECT_EQ(uow.RegisterStart(t), "");
    ASSERT_TRUE(uow.Commit().ok());
    EXPECT_EQ(b.calls, (std::vector<std::string>{"cfg 2 0 a", "cfg 2 10 b", "cfg 2 20 c", "commit 30"}));
}

// An optical port's start is one edit and its commit, and says it is done.
TEST(BertControllers, OpticalStartEditsCommitsAndSaysSo)
{
    RecordingBridge b;
    DiagServer server(b);
    std::unique_ptr<Controller> ctl;
    ASSERT_TRUE(NewController("CoherentDSP0/0/0/7", &server, &ctl).ok());
    testing::internal::CaptureStdout();
    grpc::Status st = ctl->StartBert(nullptr, "CoherentDSP0/0/0/7", "pattern-pn31");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(st.ok()) << st.error_message();
    ASSERT_EQ(b.calls.size(), 2u);
    EXPECT_EQ(b.calls[0].rfind("cfg 2 0 ", 0), 0u) << b.calls[0];
    EXPECT_EQ(b.calls[1], "commit 10");
    EXPECT_NE(out.find("gNOI Start BERT Config commit done\n"), std::string::npos) << out;
}

TEST(BertSessions, StoreAndSessionsKeepTheirFiles)
{
    tessa_test::TempRoot root;
    setBertKey(kKey);
    RecordingBridge b;
    DiagServer server(b);
    const std::string dir = root.host("/bert");
    std::string err;
    std::unique_ptr<BertStore> store = NewBertStore(dir, &err);
    ASSERT_TRUE(store) << err;
    BertOperation op;
    op.ID = "op1";
    BertPort p;
    p.Interface = "MyDSP0/1";
    p.Duration = 600;
    op.Ports.push_back(p);
    ASSERT_EQ(store->AddBert("op1", op), "");
    EXPECT_EQ(store->AddBert("op1", op), "failed to add BERT, duplicate BERT ID : op1");
    BertOperation bad = op;
    bad.Ports[0].Interface = "MyDSP0/\xff";
    EXPECT_EQ(store->AddBert("op2", bad).rfind("failed to marshal new Bert operation : ", 0), 0u);
    EXPECT_EQ(store->GetAllBert().count("op2"), 0u);
    EXPECT_EQ(store->GetAllBert().count("op1"), 1u);
    BertPort none;
    EXPECT_EQ(store->GetPort("MyDSP9", &none), "invalid port : MyDSP9");

    std::unique_ptr<SessionManager> sm = NewSessionManager(dir, &server, store.get(), &err);
    ASSERT_TRUE(sm) << err;
    ASSERT_EQ(sm->Create("MyDSP0/1"), "");
    EXPECT_EQ(sm->Create("MyDSP0/1"), "Duplicate interface ID");
    std::vector<std::string> names;
    std::vector<std::shared_ptr<PortSession>> read;
    ASSERT_EQ(readAllFromBackup(dir, &names, &read), "");
    EXPECT_EQ(names, std::vector<std::string>{"MyDSP0/1"});

    EXPECT_FALSE(sm->Start("MyDSP9").ok());
    ASSERT_TRUE(sm->Start("MyDSP0/1").ok());
    bool running = false;
    ASSERT_EQ(sm->Running("MyDSP0/1", &running), "");
    EXPECT_TRUE(running);
    EXPECT_EQ(sm->StartBulk({}), "Interface list is empty");
    EXPECT_EQ(sm->StartBulk({"MyDSP0/1", "MyDSP9"}), "Invalid interface ID");
    EXPECT_TRUE(b.calls.empty());  // the fixed controller configures nothing
    // A read hands out the copy taken before it stamps its own time.
    PortStats first, second;
    ASSERT_EQ(sm->GetStatistics("MyDSP0/1", &first), "");
    ASSERT_EQ(sm->GetStatistics("MyDSP0/1", &second), "");
    EXPECT_EQ(first.LastGetTime, 0);
    EXPECT_GT(second.LastGetTime, 0);
    EXPECT_EQ(sm->GetStatistics("MyDSP9", &second), "Invalid interface ID");

    EXPECT_EQ(sm->Stop("MyDSP0/1"), "");
    EXPECT_EQ(sm->Delete("MyDSP0/1"), "");
    EXPECT_EQ(removeFromBackup(dir, "MyDSP0/1").rfind("failed to cleanup Session json file from disk for MyDSP0/1: ", 0),
              0u);
    EXPECT_EQ(sm->Running("MyDSP0/1", &running), "Invalid interface ID");

    // The store comes back from its file.
    sm.reset();
    store.reset();
    store = NewBertStore(dir, &err);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->IsActiveBertId("op1"));
    store->Cleanup();
    EXPECT_TRUE(store->GetAllBert().empty());
}

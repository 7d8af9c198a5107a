// Credential sealing, the counter walk, session file names, pattern names
// and image versions of the Diag and OS services.
#include <fstream>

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

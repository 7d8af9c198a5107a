// Elections against the role map and its file, the file's encoding, model
// version texts and the statistics callback.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gnmi/gnmi_role.h"
#include "gnmi/gnmi_server.h"
#include "gnmi/gnmi_stats.h"

using namespace tessal::gnmi_srv;

namespace {

// Checks master elections against the role map in memory and in its file, the map's JSON encoding,
// model version texts, the per-RPC counters and the decoding of Get answers. The fixture gives
// each election test a new root folder and loads the map from it, so elections start with no
// roles. arb() builds the request for parseMasterArbExt, while file() and write() reach the file
// directly, to see what an election stored or to plant what the next load reads. The counters
// outlive a test, so the statistics test clears them before and after its counts.
class RoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/gnmi-role-XXXXXX";
        root = mkdtemp(tmpl);
        // The root must be set before the load below, which looks for the role file under it. A
        // new folder has no such file, so the map starts empty.
        setenv("TESSA_ROOT", root.c_str(), 1);
        gnmiRoleMapInit();
    }
    void TearDown() override { (void)system(("rm -rf " + root).c_str()); }
    std::string file() const
    {
        // A file that cannot be opened reads as an empty string, the same as an empty file.
        std::ifstream in(root + "/misc/config/grpc/gnmiRoleFile");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write(const std::string &text) const
    {
        // mkdir makes one level at a time, so the parents come first. On a second call the folders
        // exist already and the ignored failures do no harm.
        mkdir((root + "/misc").c_str(), 0755);
        mkdir((root + "/misc/config").c_str(), 0755);
        mkdir((root + "/misc/config/grpc").c_str(), 0755);
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before a following gnmiRoleMapInit reads it.
        std::ofstream(root + "/misc/config/grpc/gnmiRoleFile") << text;
    }
    std::string root;
};

// With id false the election id is absent, which differs from an id of 0,0: the first is refused,
// the second accepted. A null role leaves the role out and "" sets an empty one, and both land on
// the entry "default".
gnmi_ext::MasterArbitration arb(uint64_t high, uint64_t low, const char *role = nullptr, bool id = true)
{
    gnmi_ext::MasterArbitration m;
    if (id) {
        m.mutable_election_id()->set_high(high);
        m.mutable_election_id()->set_low(low);
    }
    if (role)
        m.mutable_role()->set_id(role);
    return m;
}

TEST_F(RoleTest, ElectionsInOrder)
{
    // The steps build on each other: each runs on the map left by those before it, so a new or
    // moved row changes the file text of the later ones. The high half is compared first, so
    // 0,UINT64_MAX loses to a stored 1,0. An equal id is accepted again, as the second 0,7 shows.
    // Roles are written in sorted order and zero halves are left out, so 0,0 becomes {}.
    struct Step {
        gnmi_ext::MasterArbitration ext;
        grpc::StatusCode code;
        const char *msg;
        const char *file;  // after the step
        bool prefix = false;  // msg begins the message
    } steps[] = {
        {arb(0, 7), grpc::StatusCode::OK, "", R"({"default":{"low":7}})"},
        {arb(1, 0, "ops"), grpc::StatusCode::OK, "", R"({"default":{"low":7},"ops":{"high":1}})"},
        {arb(0, 6, ""), grpc::StatusCode::PERMISSION_DENIED, "master election Id: low:7",
         R"({"default":{"low":7},"ops":{"high":1}})"},
        {arb(0, UINT64_MAX, "ops"), grpc::StatusCode::PERMISSION_DENIED, "master election Id: high:1",
         R"({"default":{"low":7},"ops":{"high":1}})"},
        {arb(0, 7), grpc::StatusCode::OK, "", R"({"default":{"low":7},"ops":{"high":1}})"},
        {arb(0, 0, nullptr, false), grpc::StatusCode::INVALID_ARGUMENT, "election Id is empty",
         R"({"default":{"low":7},"ops":{"high":1}})"},
        {arb(0, 300, "a"), grpc::StatusCode::OK, "", R"({"a":{"low":300},"default":{"low":7},"ops":{"high":1}})"},
        // A shorter encoding leaves nothing of the longer one behind.
        {arb(1, 0, "a"), grpc::StatusCode::OK, "", R"({"a":{"high":1},"default":{"low":7},"ops":{"high":1}})"},
        {arb(0, 0, "z"), grpc::StatusCode::OK, "", R"({"a":{"high":1},"default":{"low":7},"ops":{"high":1},"z":{}})"},
        // A role id that is not UTF-8 cannot be written: refused, not kept.
        {arb(0, 1, "\xff"), grpc::StatusCode::INTERNAL, "gNMI: failed to marshal role map ",
         R"({"a":{"high":1},"default":{"low":7},"ops":{"high":1},"z":{}})", true},
        {arb(0, 1, "b"), grpc::StatusCode::OK, "",
         R"({"a":{"high":1},"b":{"low":1},"default":{"low":7},"ops":{"high":1},"z":{}})"},
    };
    int i = 0;
    for (const Step &s : steps) {
        grpc::Status st = parseMasterArbExt(s.ext);
        EXPECT_EQ(st.error_code(), s.code) << "step " << i;
        // Where prefix is set, the text after msg gives the encoder's own reason, so the message
        // is cut to msg's length before comparing.
        EXPECT_EQ(s.prefix ? st.error_message().substr(0, strlen(s.msg)) : st.error_message(), s.msg) << "step " << i;
        // Checked after refused steps too: a denied or failed election must leave the file as it
        // was.
        EXPECT_EQ(file(), s.file) << "step " << i;
        i++;
    }
    struct stat sb;
    ASSERT_EQ(stat((root + "/misc/config/grpc/gnmiRoleFile").c_str(), &sb), 0);
    // The mask drops the file type bits. Only the owner may read or write the role file, also
    // after it has been rewritten.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST_F(RoleTest, ReloadAndBadFile)
{
    // The stored id is high 2, low 1, so 2,0 is lower and denied while 2,1 is equal and accepted.
    write(R"({"default":{"high":2,"low":1}})");
    gnmiRoleMapInit();
    EXPECT_EQ(parseMasterArbExt(arb(2, 0)).error_code(), grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_TRUE(parseMasterArbExt(arb(2, 1)).ok());

    // This is valid JSON, but the role's value is a number where an object is needed, so the load
    // fails on its shape.
    write("{\"default\": 7}");
    gnmiRoleMapInit();  // fails: the map is emptied, the flag stays set
    bool init = false;
    EXPECT_TRUE(roleMapSnapshot(&init).empty());
    EXPECT_TRUE(init);
}

TEST(RoleMapCodec, DecodeCases)
{
    // Accepted texts are also compared with their re-encoding, so such a row must be in the
    // encoder's own form: no spaces, high before low, no zero fields. The largest 64-bit value has
    // to come back exactly, which a double or a signed integer could not do.
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {
        {R"({})", true},
        {R"({"r":{}})", true},
        {R"({"r":{"high":1,"low":18446744073709551615}})", true},
        {R"([])", false},
        {R"({"r":{"low":-1}})", false},
        {R"({"r":{"low":"1"}})", false},
        {R"({"r":7})", false},
        {R"({"r":{}} x)", false},
    };
    for (const Case &c : cases) {
        RoleMap m;
        std::string err;
        EXPECT_EQ(decodeRoleMap(c.text, &m, &err), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(encodeRoleMap(m), c.text) << c.text;
        }
    }
}

TEST(GnmiServer, ModelVersionsAndVersion)
{
    // The text before the colon wins. When it is empty the text after the colon is used, and
    // without a colon the whole string is.
    EXPECT_EQ(modelVersion("2016-12-20:1.0"), "2016-12-20");
    EXPECT_EQ(modelVersion(":abc"), "abc");
    EXPECT_EQ(modelVersion("1.0"), "1.0");
    std::string v;
    ASSERT_TRUE(getVersion(&v).ok());
    EXPECT_EQ(v, "0.8.0");
}

TEST(GnmiStats, ServiceCallbackAndSlot)
{
    tessald_gnmi_clear_statis_go();
    countOutcome(Rpc::Set, grpc::Status::OK);
    countOutcome(Rpc::Set, grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "x"));
    // Which codes have a counter depends on the RPC: UNIMPLEMENTED leaves the Set record at 0 but
    // gives 1 for Get.
    countOutcome(Rpc::Set, grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "only logged"));
    countOutcome(Rpc::Get, grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "x"));
    countOutcome(Rpc::Capability, grpc::Status(grpc::StatusCode::NOT_FOUND, "x"));
    // countOutcome does not touch requests: after three Set outcomes the count read back is just
    // the 3 added here.
    counters(Rpc::Set).requests += 3;

    // filled tells whether the callback wrote the record. GNMI_Foo has the right form but no
    // counters, so it gets a record of zeros. A name without a second part, or with a third,
    // leaves the record alone, and the callback still returns 0.
    struct Case {
        const char *name;
        bool filled;
        uint64_t requests, responses, permissionDenied, unimplemented, notFound;
    } cases[] = {
        {"GNMI_Set", true, 3, 1, 1, 0, 0},      {"GNMI_Get", true, 0, 0, 0, 1, 0},
        {"GNMI_Capability", true, 0, 0, 0, 0, 1}, {"GNMI_Foo", true, 0, 0, 0, 0, 0},
        {"GNMI", false, 0, 0, 0, 0, 0},          {"GNMI_Get_x", false, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ServiceStats st;
        st.rpc = "unset";
        EXPECT_EQ(gnmiServiceCb(c.name, nullptr, nullptr, &st), 0);
        EXPECT_EQ(st.rpc != "unset", c.filled) << c.name;
        EXPECT_EQ(st.c.requests, c.requests) << c.name;
        EXPECT_EQ(st.c.responses, c.responses) << c.name;
        EXPECT_EQ(st.c.permissionDenied, c.permissionDenied) << c.name;
        EXPECT_EQ(st.c.unimplemented, c.unimplemented) << c.name;
        EXPECT_EQ(st.c.notFound, c.notFound) << c.name;
    }
    tessald_gnmi_statistic_t *r = tessald_gnmi_statistics_get_go();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->gnmi_set_common_stats.requests, 3u);
    EXPECT_EQ(r->gnmi_get_common_stats.unimplemented, 1u);
    // The record is the caller's to release, with free and not delete.
    free(r);
    tessald_gnmi_clear_statis_go();
    EXPECT_EQ(counters(Rpc::Set).requests.load(), 0u);
}

// The front end's answer is used only when it decodes whole: a cut answer
// is refused rather than answered with what decoded of it.
TEST(GnmiServer, GetAnswerDecodesWholeOrIsRefused)
{
    gnmi::GetResponse r;
    for (int i = 0; i < 2; i++) {
        gnmi::Notification *n = r.add_notification();
        n->set_timestamp(1234567 + i);
        n->add_update()->mutable_val()->set_json_ietf_val("{\"a\":\"" + std::string(40, 'x') + "\"}");
    }
    std::string bytes = r.SerializeAsString();
    gnmi::GetResponse whole;
    ASSERT_TRUE(decodeGetAnswer(bytes, &whole).ok());
    EXPECT_EQ(whole.notification_size(), 2);
    // Each cut falls inside a notification, whose length prefix then promises more bytes than are
    // left. A cut exactly between the two would decode as a shorter but valid answer. At 20 bytes
    // from the end the first notification is still whole, so the refusal must cover the entire
    // answer.
    for (size_t cut : {bytes.size() - 1, bytes.size() - 20, (size_t)3}) {
        gnmi::GetResponse part;
        grpc::Status s = decodeGetAnswer(bytes.substr(0, cut), &part);
        EXPECT_EQ(s.error_code(), grpc::StatusCode::INTERNAL) << cut;
        EXPECT_EQ(s.error_message(), "gNMI: get: the front end's answer does not decode");
    }
}

}  // namespace

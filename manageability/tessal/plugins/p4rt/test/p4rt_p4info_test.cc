// P4Info parsing and match-field extraction, as tables of cases.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "p4rt_cgo.h"
#include "p4rt_error.h"
#include "plat_root.h"
#include "p4rt_fixture.h"

using namespace p4rt;
namespace cfgv1 = p4::config::v1;

namespace {

// Parses a copy of the description in a fresh object and gives the refusal's text, or an empty
// string when it was accepted.
std::string parse(const cfgv1::P4Info &p)
{
    P4RTP4Info info;
    info.P4info = p;
    grpc::Status st = info.ParseP4Info();
    return st.ok() ? "" : st.error_message();
}

TEST(P4Info, ParseChecks)
{
    // Each case makes one edit to a valid description and names the exact refusal it expects, with
    // an empty text for acceptance. Packet metadata may be absent altogether or have extra
    // entries, but a header that is present needs its expected ones.
    struct Case {
        const char *what;
        std::function<void(cfgv1::P4Info &)> edit;
        const char *want;
    } cases[] = {
        {"valid", [](cfgv1::P4Info &) {}, ""},
        {"no packet metadata", [](cfgv1::P4Info &p) { p.clear_controller_packet_metadata(); }, ""},
        {"extra packet_out metadata",
         [](cfgv1::P4Info &p) {
             auto *m = p.mutable_controller_packet_metadata(1)->add_metadata();
             m->set_id(3);
             m->set_name("extra");
         },
         ""},
        {"packet_in metadata 2 misnamed",
         [](cfgv1::P4Info &p) { p.mutable_controller_packet_metadata(0)->mutable_metadata(1)->set_name("egress_port"); },
         "Expecting target_egress_port Metadata"},
        {"packet_out without metadata 2",
         [](cfgv1::P4Info &p) { p.mutable_controller_packet_metadata(1)->mutable_metadata()->RemoveLast(); },
         "Expecting Metadata 2 in P4Info"},
        {"duplicate table", [](cfgv1::P4Info &p) { *p.add_tables() = p.tables(0); }, "Table Id Already Exists"},
        {"duplicate action ref", [](cfgv1::P4Info &p) { p.mutable_tables(0)->add_action_refs()->set_id(16777479); },
         "ActionRef Id Already Exists"},
        {"action ref to no action", [](cfgv1::P4Info &p) { p.mutable_tables(0)->add_action_refs()->set_id(16777999); },
         "ActionRef Id Not Found"},
        {"table id 0", [](cfgv1::P4Info &p) { p.mutable_tables(0)->mutable_preamble()->set_id(0); }, "Table Id 0"},
        {"match field without name", [](cfgv1::P4Info &p) { p.mutable_tables(0)->mutable_match_fields(0)->clear_name(); },
         "Matchfield Name Empty"},
        {"action without preamble", [](cfgv1::P4Info &p) { p.mutable_actions(0)->clear_preamble(); }, "Nil Preamble"},
        {"param id 0", [](cfgv1::P4Info &p) { p.mutable_actions(0)->add_params()->set_name("x"); }, "Param Id 0"},
    };
    for (auto &c : cases) {
        // Built anew for each case, so that one edit cannot leak into the next.
        cfgv1::P4Info p = p4rt_test::AclP4Info();
        c.edit(p);
        EXPECT_EQ(parse(p), c.want) << c.what;
    }
}

TEST(P4Info, PacketIdsFound)
{
    P4RTP4Info info;
    info.P4info = p4rt_test::AclP4Info();
    ASSERT_TRUE(info.ParseP4Info().ok());
    // The lengths count the metadata entries of each packet header, two apiece in the shared
    // description, and the id is the one in the packet_out preamble.
    EXPECT_EQ(info.PktInMetaLen, 2);
    EXPECT_EQ(info.PktOutMetaLen, 2);
    EXPECT_EQ(info.PktOutId, 76689799u);
}

TEST(P4Info, ExtractField)
{
    cfgv1::MatchField mf;
    mf.set_id(5);
    mf.set_name("outer_vlan_id");
    mf.set_bitwidth(12);
    mf.set_match_type(cfgv1::MatchField::EXACT);
    // The matcher is given the address of mf, which must outlive it; the change of match type
    // further down relies on this too.
    P4RTMatchField f{&mf};
    // A 12-bit field fits in two bytes, with only the low four bits of the first in use, so the
    // largest value is 0x0fff. Bytes 10 00 are 4096, one too many, while 00 01 23 loses its
    // leading zero and passes as 01 23. Code 11 is out of range and 3 is invalid argument.
    struct Case {
        std::string value;
        int code;  // 0: passes
        // The cases give explicit lengths because the bytes include zeros, at which a plain
        // literal would end.
        std::string fitted;
    } cases[] = {
        {std::string("\x0a", 1), 0, std::string("\x00\x0a", 2)},         // shorter: widened
        {std::string("\x0f\xff", 2), 0, std::string("\x0f\xff", 2)},      // exact width
        {std::string("\x00\x01\x23", 3), 0, std::string("\x01\x23", 2)},  // leading zero dropped
        {std::string("\x10\x00", 2), 11, ""},                              // bit 12 set: too wide
        {std::string("\x01\x00\x00", 3), 11, ""},                          // three significant bytes
        {"", 3, ""},                                                       // no value
    };
    for (auto &c : cases) {
        p4::v1::FieldMatch fm;
        fm.set_field_id(5);
        fm.mutable_exact()->set_value(c.value);
        P4RTMatchFieldValue v;
        p4::v1::Error err;
        // The width and match type passed here are what the caller expects of the field, and both
        // have to agree with its description.
        bool ok = f.ExtractField(fm, 12, MT_EXACT, &v, &err);
        EXPECT_EQ(ok, c.code == 0) << c.value.size();
        if (ok)
            EXPECT_EQ(v.Value, c.fitted);
        else
            EXPECT_EQ(err.canonical_code(), c.code) << err.message();
    }
    // A ternary value offered to an exact field is refused for its type.
    p4::v1::FieldMatch fm;
    fm.set_field_id(5);
    fm.mutable_ternary()->set_value("\x01");
    p4::v1::Error err;
    P4RTMatchFieldValue v;
    EXPECT_FALSE(f.ExtractField(fm, 12, MT_EXACT, &v, &err));
    EXPECT_EQ(err.message(), "Invalid match type for FieldMatch 5");
    // The same ternary message now fails on width instead, which shows that the width is checked
    // before the type of the value.
    EXPECT_FALSE(f.ExtractField(fm, 16, MT_EXACT, &v, &err));
    EXPECT_EQ(err.message(), "Wrong bitwidth (12 != 16) for MatchField 5");
    mf.set_match_type(cfgv1::MatchField::LPM);
    EXPECT_FALSE(f.ExtractField(fm, 12, MT_LPM, &v, &err));
    // Code 12 is unimplemented: an LPM field is turned down even when the caller asks for LPM.
    EXPECT_EQ(err.canonical_code(), 12);
}

TEST(P4Info, PortText)
{
    // Text is read as decimal, so 0042 is 42 and not octal. The limit is 4294967295; 4294967297
    // has to be refused rather than wrap round to 1, and -1 must not turn into the largest value.
    struct Case {
        const char *text;
        bool ok;
        uint32_t v;
    } cases[] = {{"0042", true, 42},   {"4294967295", true, 4294967295u}, {"4294967297", false, 0},
                 {"-1", false, 0},     {"abc", false, 0},                 {"", false, 0},
                 {"99999999999999999999", false, 0}};
    for (auto &c : cases) {
        uint32_t v = 0;
        std::string err;
        EXPECT_EQ(ExtractUin32FromSDNString(c.text, &v, &err), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.v);
        }
    }
    // A code without a name is printed as its number.
    EXPECT_EQ(P4RTErrorString(16), "P4RTErrors(16)");
    EXPECT_EQ(P4RTErrorString(9), "P4RT_ERROR_PACKET_LEN");
}

TEST(P4InfoMgr, SharesIdenticalDescriptions)
{
    P4RTP4InfoMgr mgr;
    ASSERT_EQ(mgr.Init(), 0u);
    EXPECT_EQ(mgr.Init(), 7u);
    std::shared_ptr<P4RTP4Info> a, b;
    cfgv1::P4Info p = p4rt_test::AclP4Info();
    ASSERT_TRUE(mgr.P4RTP4InfoCreate(&p, &a).ok());
    ASSERT_TRUE(mgr.P4RTP4InfoCreate(&p, &b).ok());
    // Equal descriptions give the same object, with one reference counted for each create.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->RefCnt, 2u);
    mgr.P4RTP4InfoDelete(a);
    // The first delete only drops a reference; the entry goes with the last one.
    EXPECT_EQ(mgr.Size(), 1u);
    mgr.P4RTP4InfoDelete(b);
    EXPECT_EQ(mgr.Size(), 0u);
    p.mutable_controller_packet_metadata(1)->mutable_metadata(0)->set_name("port");
    EXPECT_EQ(mgr.P4RTP4InfoCreate(&p, &a).error_message(), "Expecting egress_port Metadata");
    // A description that fails to parse leaves no entry behind in the manager.
    EXPECT_EQ(mgr.Size(), 0u);
}

}  // namespace

// Trace lines go out with the "GRPC: " prefix; debug lines only while the
// device library asks for them.
TEST(P4rtTrace, DebugOnlyWhenAskedFor)
{
    char log[PLAT_PATH_MAX], conf[PLAT_PATH_MAX];
    ASSERT_EQ(plat_path("/var/log/p4rt_lib.log", log, sizeof log), 0);
    ASSERT_EQ(plat_path("/etc/platform.conf", conf, sizeof conf), 0);
    // Opens the log afresh on each call, so lines written since the last look are included.
    auto text = [&log] {
        std::ifstream in(log);
        std::stringstream b;
        b << in.rdbuf();
        return b.str();
    };
    p4rtDebug("quiet %d", 1);
    p4rtTraceString("said %d", 2);
    // Finding the trace line first proves that the log is being written, which gives the missing
    // debug line its meaning.
    EXPECT_NE(text().find("trace: GRPC: said 2\n"), std::string::npos) << text();
    EXPECT_EQ(text().find("quiet"), std::string::npos) << text();
    ASSERT_EQ(plat_mkdirs_for(conf), 0);
    // The temporary stream is closed at the end of this statement, so the setting is on disk
    // before the reload reads it.
    std::ofstream(conf) << "p4rt_debug = 1\n";
    plat_fact_reload();
    p4rtDebug("loud %d", 3);
    EXPECT_NE(text().find("debug: loud 3\n"), std::string::npos) << text();
    // Removes the setting and reloads, so that debug output does not stay on for tests that run
    // later in this process.
    std::remove(conf);
    plat_fact_reload();
}

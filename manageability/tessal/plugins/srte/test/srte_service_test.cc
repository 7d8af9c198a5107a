/*
 * Pins the byte and JSON forms of the SR-TE policy messages, then the refusals and counters of the
 * request path. The schema tests read the generated descriptor or compare serialized bytes through
 * one helper, and touch no service state. The service test moves the service through start-up,
 * enabling and switch-off, and after each refusal compares the counters in the state file with its
 * own tally. It needs a process in which SRTEInit has not yet run, since its first step expects
 * the refusal given before that.
 */
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/json_util.h>

#include "srte-pcalc.pb.h"
#include "srte_api.h"
#include "srte_state.h"
#include "tessa_test.h"
#include "vesk_srte.h"

namespace {

// Uses EXPECT, not ASSERT, because a fatal gtest assertion needs a function returning void; a
// failed serialization is reported and the comparison in the caller still runs.
std::string wire(const google::protobuf::Message &m)
{
    std::string s;
    EXPECT_TRUE(m.SerializeToString(&s));
    return s;
}

}  // namespace

// The file's declarations in their order, with the message and enumeration
// counts a reflection client sees.
TEST(SrteSchema, DeclarationOrder)
{
    google::protobuf::FileDescriptorProto fd;
    SRTE::PolicyMsg::descriptor()->file()->CopyTo(&fd);
    EXPECT_EQ(fd.name(), "srte-pcalc.proto");
    EXPECT_EQ(fd.package(), "SRTE");
    EXPECT_EQ(fd.dependency_size(), 0);
    std::vector<std::string> msgs, enums;
    for (const auto &m : fd.message_type())
        msgs.push_back(m.name());
    for (const auto &e : fd.enum_type())
        enums.push_back(e.name());
    EXPECT_EQ(msgs, (std::vector<std::string>{"IPv4Address", "IPv6Address", "IpAddress", "PolicyKey",
                                              "CandidatePathKey", "PolicyOpRsp", "PerflowCP", "CompositeCP", "Segment",
                                              "SegmentList", "ExplicitCP", "TEConstraints", "DynamicCP",
                                              "CandidatePath", "SRv6BindingSID", "Policy", "PolicyMsg"}));
    EXPECT_EQ(enums, (std::vector<std::string>{"Dataplane", "CandidatePathType", "OptimizationMetric",
                                               "BindingSIDAllocationMode", "ReturnCode"}));
    int nested = 0, nested_enums = 0;
    // Counts the enumerations of the message it is given, then recurses into nested messages, so
    // every depth is included. File-level messages and enumerations are left out of both totals.
    // It is a std::function so that the lambda can call itself by name.
    std::function<void(const google::protobuf::DescriptorProto &)> walk = [&](const auto &m) {
        nested_enums += m.enum_type_size();
        for (const auto &n : m.nested_type()) {
            nested++;
            walk(n);
        }
    };
    for (const auto &m : fd.message_type())
        walk(m);
    EXPECT_EQ(nested, 19);
    EXPECT_EQ(nested_enums, 2);
    // Fatal on a mismatch, as the lines below index service 0.
    ASSERT_EQ(fd.service_size(), 1);
    EXPECT_EQ(fd.service(0).name(), "SRTEPolicy");
    EXPECT_EQ(fd.service(0).method(0).name(), "SRTEPolicyAdd");
    EXPECT_EQ(fd.service(0).method(1).name(), "SRTEPolicyDelete");
}

// Wire forms the library depends on: zero values absent, both address
// fields kept, oneof members by their own numbers, last member wins.
TEST(SrteSchema, WireForms)
{
    SRTE::IpAddress both;
    both.set_v4(0x0a000001);
    both.set_v6(std::string(16, '\x20'));
    // The low seven bits of 0x0a000001 are 1, and more bytes follow, so the first varint byte is
    // 0x81 after tag 0x08.
    EXPECT_EQ(wire(both).substr(0, 2), std::string("\x08\x81", 2));
    // The v4 part is a tag and a four-byte varint, as the value is below 2^28; the v6 part is a
    // tag, a length byte and 16 bytes.
    EXPECT_EQ(wire(both).size(), 5u + 18u);
    EXPECT_EQ(wire(SRTE::IpAddress()), "");

    SRTE::Segment d, i;
    d.mutable_typed()->set_flexalgo(128);
    i.mutable_typei()->set_flexalgo(128);
    // A tag is the field number shifted left by three, plus wire type 2 for a nested message: 4
    // gives 0x22, and 9 below gives 0x4a.
    EXPECT_EQ(static_cast<uint8_t>(wire(d)[0]), 4u << 3 | 2);
    EXPECT_EQ(static_cast<uint8_t>(wire(i)[0]), 9u << 3 | 2);
    SRTE::Segment back;
    ASSERT_TRUE(back.ParseFromString(wire(i)));
    EXPECT_EQ(back.SID_case(), SRTE::Segment::kTypeI);
    EXPECT_EQ(wire(SRTE::Segment()), "");

    SRTE::Segment c, a;
    c.mutable_typec()->set_flexalgo(1);
    a.mutable_typea()->set_label(16001);
    // Joined encodings parse as one message with the fields merged, so typec is read first and
    // typea then replaces it. Parsing clears the target beforehand, so the TypeI from above has no
    // part in this.
    ASSERT_TRUE(back.ParseFromString(wire(c) + wire(a)));
    EXPECT_EQ(back.SID_case(), SRTE::Segment::kTypeA);
    EXPECT_EQ(back.typea().label(), 16001u);

    SRTE::SegmentList sl;
    sl.set_name("sl1");
    EXPECT_EQ(wire(sl), std::string("\x0a\x03sl1", 5));

    SRTE::PolicyOpRsp::PolicyRsp r;
    r.set_returncode(SRTE::SUCCESS);
    r.mutable_key()->set_color(7);
    // Only the key is written: field 2 with length 2, holding color as field 2 (0x10) with value
    // 7. The return code is zero and so absent.
    EXPECT_EQ(wire(r), std::string("\x12\x02\x10\x07", 4));

    SRTE::Policy p;
    p.set_mplsbindingsid(0);
    p.set_bindingsidallocation(SRTE::BSID_EXPLICIT);
    EXPECT_EQ(wire(p), "");
    EXPECT_EQ(wire(SRTE::PolicyMsg()), "");

    // Zero enumeration values are never written; metric bounds alone are
    // field 2 alone, and the affinities read back empty.
    SRTE::DynamicCP dyn;
    dyn.set_ometric(SRTE::TE);
    dyn.mutable_metricmargin()->set_type(SRTE::DynamicCP::MetricMargin::RELATIVE);
    dyn.mutable_constraints()->mutable_segmentconstraints()->set_protection(
        SRTE::TEConstraints::SegmentConstraints::PROTECTED_PREFERRED);
    // A nested message that was set is written even when empty, as a tag and length 0. Here 12 02
    // 1a 00 is the constraints around an empty segment constraints, and 1a 00 is the margin. The
    // explicit length 6 keeps the zero bytes, at which a plain literal would end.
    EXPECT_EQ(wire(dyn), std::string("\x12\x02\x1a\x00\x1a\x00", 6));
    SRTE::CandidatePath mpls;
    mpls.set_dataplane(SRTE::MPLS);
    EXPECT_EQ(wire(mpls), "");
    SRTE::TEConstraints tc;
    tc.mutable_metricbounds()->set_igp(10);
    EXPECT_EQ(wire(tc), std::string("\x12\x02\x08\x0a", 4));
    SRTE::TEConstraints tc2;
    ASSERT_TRUE(tc2.ParseFromString(wire(tc)));
    // Sizes cannot be negative, so a sum of zero means that all three lists are empty.
    EXPECT_EQ(tc2.affinities().includeany_size() + tc2.affinities().includeall_size() +
                  tc2.affinities().excludeany_size(),
              0);

    // An enumeration number the schema does not name survives.
    SRTE::CandidatePath cp;
    cp.set_dataplane(static_cast<SRTE::Dataplane>(9));
    SRTE::CandidatePath cp2;
    ASSERT_TRUE(cp2.ParseFromString(wire(cp)));
    EXPECT_EQ(static_cast<int>(cp2.dataplane()), 9);
    EXPECT_EQ(cp2.CP_case(), SRTE::CandidatePath::CP_NOT_SET);
}

TEST(SrteSchema, JsonNamesAsWritten)
{
    SRTE::PerflowCP pf;
    pf.set_defaultforwardingclass(3);
    pf.add_mappings()->set_forwardingclass(2);
    SRTE::CandidatePathKey k;
    k.mutable_originatorid()->set_asn(65000);
    k.mutable_originatorid()->mutable_nodeid()->set_v4(1);
    std::string j1, j2;
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(pf, &j1).ok());
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(k, &j2).ok());
    // The setters are in lower case whatever the schema's spelling, so only the JSON text shows
    // the capitals that clients see.
    EXPECT_EQ(j1, R"({"DefaultForwardingclass":3,"mappings":[{"forwardingClass":2}]})");
    EXPECT_EQ(j2, R"({"originatorID":{"ASN":65000,"nodeID":{"v4":1}}})");
}

// The request path's order of checks, as the library counts them: state
// before credentials, each refusal one error of its kind, every call one
// request and one response.
TEST(SrteService, RefusalsInOrderAndCounted)
{
    tessa_test::TempRoot root;
    SRTE::PolicyMsg req;
    req.add_policies()->mutable_key()->set_color(5);
    // The steps build on each other: each before() advances the state left by the previous one, so
    // they cannot be reordered or run alone.
    struct Step {
        void (*before)();
        const char *text;
        size_t kind;
    } steps[] = {
        {[] {}, "SRTE initialization not done", SRTE_RPC_ERR_NOT_READY},
        {[] { tessal::SRTEInit(); }, "SRTE policy service not enabled", SRTE_RPC_ERR_NOT_READY},
        {[] { tessal::EnableSRTEPolicyServices(); }, "Authentication failed: invalid context", SRTE_RPC_ERR_AUTHEN},
    };
    uint64_t errors[SRTE_RPC_ERR_KINDS + 1] = {};
    uint64_t n = 0;
    for (const Step &s : steps) {
        s.before();
        for (bool add : {true, false}) {
            SRTE::PolicyOpRsp rsp;
            // A leftover response is put in first, so that the size check below proves a refusal
            // empties the reply.
            rsp.add_responses();
            grpc::Status st = tessal::srtePolicyRequest(nullptr, req, &rsp, add);
            EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
            EXPECT_EQ(st.error_message(), s.text);
            EXPECT_EQ(rsp.responses_size(), 0);
        }
        // Raised once per step although two calls were made, because add and delete keep separate
        // counters. After the last step each side has 3 requests, 2 not-ready errors and 1
        // authentication error.
        errors[s.kind]++;
        n++;
        srte::State state;
        ASSERT_TRUE(srte::read_state_file(&state)) << s.text;
        for (const srte::Counters *c : {&state.add, &state.del}) {
            EXPECT_EQ(c->requests, n) << s.text;
            EXPECT_EQ(c->responses, n) << s.text;
            // Compares every slot, the last index included, so an error counted under a wrong kind
            // fails too.
            for (size_t k = 0; k <= SRTE_RPC_ERR_KINDS; k++)
                EXPECT_EQ(c->errors[k], errors[k]) << s.text << " kind " << k;
        }
    }
    // Initialised once only: a second start-up call does nothing and
    // traces nothing, while the switch-off beside it is traced.
    testing::internal::CaptureStdout();
    tessal::SRTEInit();
    tessal::DisableSRTEPolicyServices();
    const std::string traced = testing::internal::GetCapturedStdout();
    EXPECT_NE(srte_api_is_initialized(), 0);
    // Finding this text also shows that the capture works, without which the missing start-up text
    // below would prove nothing.
    EXPECT_NE(traced.find("SRTE services disabled"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("initializ"), std::string::npos) << traced;
}

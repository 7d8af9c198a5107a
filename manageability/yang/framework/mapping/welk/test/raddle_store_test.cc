// Round trips through the data store: an IETF routing edit committed by
// yfwmap on libraddle, read back with a get-config whose native reply comes
// from the store through the native VRF root, gives the same IETF leaves,
// but for those no native leaf carries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libraddle.so", "manageability/yang/framework/mapping/welk/test"};
const char *const kRouting = "ymap_iv_ietf_rtg_ietfrouting_lvla_routing";
const char *const kVrfs = "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_vrfs";

std::string req(const std::string &name) { return kPlug.here("requests/" + name); }

int yfwmap(const std::vector<std::string> &args, std::string *out)
{
    int status = 0;
    *out = kPlug.run(args, true, &status);
    return status;
}

using ymap_test::leaves;

struct Trip {
    const char *name;
    const char *edit;
    std::vector<std::string> not_back;  // leaves no native leaf carries
    bool refused;                       // the edit answers 55 and commits nothing
};

TEST(RaddleStore, EditsReadBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const Trip trips[] = {
        // Name and description come back as the VRF's name and description.
        {"description", "description.xml", {}, false},
        // The interfaces of an instance go to the interface configurations,
        // which the VRF root does not read back.
        {"interfaces", "road.xml", {"/routing/routing-instance/interfaces/interface = I"}, false},
        // type is accepted and written nowhere.
        {"type", "round_trip_type.xml", {"/routing/routing-instance/type = vrf-routing-instance"}, false},
        // enabled, router-id and RIB leaves have no counterpart (55): the
        // edit is refused as a whole.
        {"enabled", "round_trip_enabled.xml", {"/routing/routing-instance/enabled = true"}, true},
        {"router_id", "round_trip_router_id.xml", {"/routing/routing-instance/router-id = 1.1.1.1"}, true},
        {"rib", "rib_named.xml", {"/routing/routing-instance/ribs/rib/name = r1"}, true},
    };
    for (const Trip &t : trips) {
        std::string out;
        const bool refused = t.refused;
        ASSERT_EQ(yfwmap({"--bind-ov", kRouting, "--kind", "1", "--request", req(t.edit), "--commit"}, &out),
                  refused ? 1 : 0)
            << t.name << out;
        std::set<std::string> want;
        for (const std::string &w : leaves(out, "request: kind=1"))
            want.insert(w);
        ASSERT_FALSE(want.empty()) << t.name << out;
        for (const std::string &n : t.not_back) {
            EXPECT_TRUE(want.count(n)) << t.name << ": " << n;
            want.erase(n);
        }
        if (refused) {
            EXPECT_EQ(out.find("commit: done"), std::string::npos) << t.name << out;
            continue;
        }
        ASSERT_NE(out.find("commit: done"), std::string::npos) << t.name << out;
        ASSERT_EQ(yfwmap({"--bind-ov", kRouting, "--bind-vo", kVrfs, "--kind", "0", "--request",
                          req("routing_bare.xml"), "--reply-store"},
                         &out),
                  0)
            << t.name << out;
        std::multiset<std::string> read = leaves(out, "oc:");
        std::set<std::string> got(read.begin(), read.end());
        for (const std::string &w : want)
            EXPECT_TRUE(got.count(w)) << t.name << ": " << w << "\n" << out;
        for (const std::string &n : t.not_back)
            EXPECT_FALSE(got.count(n)) << t.name << ": " << n << "\n" << out;
    }
}

}  // namespace

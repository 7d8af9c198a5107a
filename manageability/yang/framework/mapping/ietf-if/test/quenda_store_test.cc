// Round trips through the data store: an IETF interfaces edit committed by
// yfwmap on libquenda, read back with a get-config whose native reply comes
// from the store through the native-to-IETF root, gives the same IETF
// leaves, but for those no native leaf carries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libquenda.so", "manageability/yang/framework/mapping/ietf-if/test"};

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
};

TEST(QuendaStore, EditsReadBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const Trip trips[] = {
        // Name, description, enabled true.
        {"entry", "entry_merge.xml", {}},
        // enabled false: the interface is shut natively.
        {"disabled", "enabled_false.xml", {}},
        // ACL names of every family in both directions.
        {"acls", "acl_all.xml", {}},
        // type and link-up-down-trap-enable have no native counterpart (55).
        {"type", "round_trip_type.xml",
         {"/interfaces/interface/type = ethernetCsmacd", "/interfaces/interface/link-up-down-trap-enable = enabled"}},
    };
    for (const Trip &t : trips) {
        std::string out;
        ASSERT_EQ(yfwmap({"--bind-ov", "ymap_iv_ietf_if_ietfinterfaces_lvla_interfaces", "--kind", "1", "--request",
                          req(t.edit), "--commit"},
                         &out),
                  t.not_back.empty() ? 0 : 1)
            << t.name << out;
        std::set<std::string> want;
        for (const std::string &w : leaves(out, "request: kind=1"))
            want.insert(w);
        ASSERT_FALSE(want.empty()) << t.name << out;
        if (!t.not_back.empty()) {
            // Refused as a whole: nothing is committed, and the leaves
            // without counterpart are the reason.
            EXPECT_EQ(out.find("commit: done"), std::string::npos) << t.name << out;
            for (const std::string &n : t.not_back)
                EXPECT_TRUE(want.count(n)) << t.name << ": " << n;
            continue;
        }
        ASSERT_NE(out.find("commit: done"), std::string::npos) << t.name << out;
        ASSERT_EQ(yfwmap({"--bind-ov", "ymap_iv_ietf_if_ietfinterfaces_lvla_interfaces", "--bind-vo",
                          "ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations", "--kind", "0",
                          "--request", req("interfaces_bare.xml"), "--reply-store"},
                         &out),
                  0)
            << t.name << out;
        std::multiset<std::string> read = leaves(out, "oc:");
        std::set<std::string> got(read.begin(), read.end());
        for (const std::string &w : want)
            EXPECT_TRUE(got.count(w)) << t.name << ": " << w << "\n" << out;
    }
}

}  // namespace

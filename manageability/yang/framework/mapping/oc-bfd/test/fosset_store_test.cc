// Round trips through the data store: an OpenConfig BFD interface edit
// committed by yfwmap on libfosset, read back with a get-config whose
// native reply comes from the store, gives the same OpenConfig leaves,
// but for what the native model does not keep.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libfosset.so", "manageability/yang/framework/mapping/oc-bfd/test"};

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
    std::vector<std::string> not_back;  // leaves the native model does not give back
};

TEST(FossetStore, EditsReadBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const Trip trips[] = {
        // Local address, both intervals and the multiplier.
        {"interface", "interface_merge.xml", {}},
        // Disabled: the native flag leaf is there.
        {"enabled false", "enabled_false.xml", {}},
        // Enabled is the flag's absence: nothing says so natively.
        {"enabled true", "enabled_true.xml", {"/bfd/interfaces/interface/config/enabled = true"}},
    };
    const std::string scope = "/bfd/interfaces/interface";
    for (const Trip &t : trips) {
        std::string out;
        ASSERT_EQ(yfwmap({"--kind", "1", "--request", req(t.edit), "--commit"}, &out), 0) << t.name << out;
        ASSERT_NE(out.find("commit: done"), std::string::npos) << t.name << out;
        std::set<std::string> want;
        for (const std::string &w : leaves(out, "request: kind=1"))
            if (w.rfind(scope, 0) == 0)
                want.insert(w);
        for (const std::string &n : t.not_back)
            EXPECT_EQ(want.erase(n), 1u) << t.name << ": " << n;
        ASSERT_FALSE(want.empty()) << t.name << out;
        ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("interface_entry.xml"), "--reply-store"}, &out), 0)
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

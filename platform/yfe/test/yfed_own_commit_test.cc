// gNMI Sets of the front end's own tree at once: with no plug-in for its
// model, each Set changes the own tree, so a group commits one of them and
// the others wait for later groups. Every Set answered must be in the tree.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "yfed_test_calls.h"

namespace {

std::string entry(int i) { return "ietf-interfaces:interfaces/interface[name=Gi0/0/2/" + std::to_string(i) + "]"; }

std::string value(int i, const std::string &desc)
{
    return R"({"name":"Gi0/0/2/)" + std::to_string(i) + R"(","description":")" + desc + R"("})";
}

TEST(YfedOwnCommit, OwnTreeSetsAtOnceAreEachInTheTree)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    yfed_test::install_models(root);
    // No plug-in folder: the interfaces model is the front end's own.
    setenv("YFW_PLUGIN_DIR", root.host("/no-plugins").c_str(), 1);
    ASSERT_EQ(yfed_test::gnmi_set(1, entry(99), value(99, "first")), "set:");
    constexpr int kSets = 24;
    for (int round = 0; round < 3; round++) {
        const std::string tag = "r" + std::to_string(round) + "-";
        std::vector<std::string> got(kSets);
        std::vector<std::thread> th;
        for (int i = 0; i < kSets; i++)
            th.emplace_back([&, i] {
                int e = 100 * round + i;
                got[i] = yfed_test::gnmi_set(1000 * (round + 1) + i, entry(e), value(e, tag + std::to_string(i)));
            });
        for (std::thread &t : th)
            t.join();
        for (int i = 0; i < kSets; i++) {
            ASSERT_EQ(got[i], "set:") << "Set " << i;
            // Each round's entries are new: an answered Set left out of the
            // tree leaves its entry absent.
            EXPECT_EQ(yfed_test::gnmi_get(5000 * (round + 1) + i, entry(100 * round + i)), "get: data")
                << "entry " << i << " of round " << round;
        }
    }
}

}  // namespace

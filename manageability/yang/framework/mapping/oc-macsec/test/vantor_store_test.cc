// Round trips through the data store: an OpenConfig MKA policy edit
// committed by yfwmap on libvantor, read back with a get-config whose
// native reply comes from the store, gives the same OpenConfig leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libvantor.so", "manageability/yang/framework/mapping/oc-macsec/test"};

std::string req(const std::string &name) { return kPlug.here("requests/" + name); }

int yfwmap(const std::vector<std::string> &args, std::string *out)
{
    int status = 0;
    *out = kPlug.run(args, true, &status);
    return status;
}

using ymap_test::leaves;

void install_model(const tessa_test::TempRoot &root)
{
    mkdir(root.host("/pkg").c_str(), 0755);
    mkdir(root.host("/pkg/yang").c_str(), 0755);
    std::ofstream(root.host("/pkg/yang/openconfig-macsec.yang")) << "module openconfig-macsec {}\n";
}

TEST(VantorStore, PolicyReadsBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    install_model(root);
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("rt_policy.xml"), "--commit"}, &out), 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    const std::string scope = "/macsec/mka/policies/policy";
    std::set<std::string> want;
    for (const std::string &w : leaves(out, "request: kind=1"))
        if (w.rfind(scope, 0) == 0)
            want.insert(w);
    ASSERT_EQ(want.size(), 8u) << out;
    ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("rt_policy_read.xml"), "--reply-store"}, &out), 0) << out;
    std::multiset<std::string> read = leaves(out, "oc:");
    std::set<std::string> got(read.begin(), read.end());
    for (const std::string &w : want)
        EXPECT_TRUE(got.count(w)) << w << "\n" << out;
}

// A key chain with two MKA keys (one expiring, one without expiration)
// reads back as the same leaves, but the clear text, which the store
// never gives back.
TEST(VantorStore, KeyChainReadsBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    install_model(root);
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("rt_keychain.xml"), "--commit"}, &out), 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    const std::string scope = "/macsec/mka/key-chains/key-chain";
    const std::string clear_text = "/config/key-clear-text";
    std::set<std::string> want;
    int skipped = 0;
    for (const std::string &w : leaves(out, "request: kind=1")) {
        if (w.rfind(scope, 0) != 0)
            continue;
        if (w.find(clear_text) != std::string::npos) {
            skipped++;
            continue;
        }
        want.insert(w);
    }
    ASSERT_EQ(skipped, 1) << out;
    ASSERT_EQ(want.size(), 12u) << out;
    // The store holds the native key string: only its owner reads it.
    int files = 0;
    for (const auto &f : std::filesystem::directory_iterator(root.host("/var/lib/dravo"))) {
        if (!f.is_regular_file())
            continue;
        files++;
        EXPECT_EQ(f.status().permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read |
                                                                              std::filesystem::perms::owner_write)
            << f.path();
    }
    EXPECT_GT(files, 0);
    ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("rt_keychain_read.xml"), "--reply-store"}, &out), 0) << out;
    std::multiset<std::string> read = leaves(out, "oc:");
    std::set<std::string> got(read.begin(), read.end());
    for (const std::string &w : want)
        EXPECT_TRUE(got.count(w)) << w << "\n" << out;
    for (const std::string &g : got)
        EXPECT_EQ(g.find(clear_text), std::string::npos) << g;
}

// An interface's MKA policy and key chain read back as the same leaves.
TEST(VantorStore, InterfaceMkaReadsBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    install_model(root);
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("rt_interface.xml"), "--commit"}, &out), 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    const std::string scope = "/macsec/interfaces/interface/mka/config/";
    std::set<std::string> want;
    for (const std::string &w : leaves(out, "request: kind=1"))
        if (w.rfind(scope, 0) == 0)
            want.insert(w);
    ASSERT_EQ(want.size(), 2u) << out;
    ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("rt_interface_read.xml"), "--reply-store"}, &out), 0) << out;
    std::multiset<std::string> read = leaves(out, "oc:");
    std::set<std::string> got(read.begin(), read.end());
    for (const std::string &w : want)
        EXPECT_TRUE(got.count(w)) << w << "\n" << out;
}

// An interface's MKA settings and the key chain they name, edited in one
// request, come back in one read whose store answer holds both native top
// nodes, each walked by its own root: the same leaves but the clear text.
TEST(VantorStore, InterfaceAndKeyChainReadBackInOneRead)
{
    tessa_test::TempRoot root;
    install_model(root);
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("rt_if_keychain.xml"), "--commit"}, &out), 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    const std::string clear_text = "/config/key-clear-text";
    std::set<std::string> want;
    int skipped = 0;
    for (const std::string &w : leaves(out, "request: kind=1")) {
        if (w.rfind("/macsec/mka/key-chains/key-chain", 0) != 0 &&
            w.rfind("/macsec/interfaces/interface/mka/config/", 0) != 0)
            continue;
        if (w.find(clear_text) != std::string::npos) {
            skipped++;
            continue;
        }
        want.insert(w);
    }
    ASSERT_EQ(skipped, 1) << out;
    ASSERT_EQ(want.size(), 9u) << out;
    ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("rt_if_keychain_read.xml"), "--reply-store", "--bind-vo",
                      "interface-configurations=ymap_vo_oc_macsec_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
                      "--bind-vo", "keychains=ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_lvla_keychains"},
                     &out),
              0)
        << out;
    // Both tops were read from the store and walked.
    EXPECT_NE(out.find("native-to-oc: ymap_vo_oc_macsec_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("native-to-oc: ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_lvla_keychains"),
              std::string::npos)
        << out;
    std::multiset<std::string> read = leaves(out, "oc:");
    std::set<std::string> got(read.begin(), read.end());
    for (const std::string &w : want)
        EXPECT_TRUE(got.count(w)) << w << "\n" << out;
    for (const std::string &g : got)
        EXPECT_EQ(g.find(clear_text), std::string::npos) << g;
}

}  // namespace

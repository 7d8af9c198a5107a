// Round trips through the data store: an attenuator's configuration
// edited with yfwmap --commit on libtirrow and read back by a get-config
// whose native reply comes from the store gives the same leaves, with the
// attenuation truncated to tenths.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libtirrow.so", "manageability/yang/framework/mapping/oc-attenuator/test"};

// Runs the tool with the fixed bindings placed before the caller's arguments. The printed text
// replaces *out even when the run fails, so the assertions can show it, and the tool's status is
// the result.
int yfwmap(std::vector<std::string> args, std::string *out)
{
    // One OpenConfig-to-native function serves edits and read requests. The native-to-OpenConfig
    // side needs two, each bound to the root element of the native tree it converts.
    std::vector<std::string> a = {
        "--bind-ov", "ymap_ov_ocopticalattenuator_openconfigopticalattenuator_lvla_opticalattenuator",
        "--bind-vo", "interface-configurations=ymap_vo_ocopticalattenuator_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
        "--bind-vo", "ots-oper=ymap_vo_ocopticalattenuator_zorvanekelvoveskcontrollerotsoper_lvla_otsoper"};
    a.insert(a.end(), args.begin(), args.end());
    int status = 0;
    *out = kPlug.run(a, true, &status);
    return status;
}

// An empty config leaves out the whole config element, so the same builder makes both the edit and
// the read that selects an attenuator by name. The config text is inserted unescaped because
// callers pass markup in it.
std::string att_request(const std::string &name, const std::string &config)
{
    return "<optical-attenuator xmlns=\"http://openconfig.net/yang/optical-attenuator\"><attenuators><attenuator>"
           "<name>" +
           name + "</name>" + (config.empty() ? "" : "<config>" + config + "</config>") +
           "</attenuator></attenuators></optical-attenuator>\n";
}

TEST(TirrowStore, AttenuationReadsBackInTenths)
{
    // Both objects live for the whole test, so what one commit stores is still there for later
    // rounds. The broker is declared second and therefore ends before the temporary root goes.
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    // The second row overwrites the first one's value on the same attenuator. The last row stores
    // 20, the highest value accepted here, and the refusal checks further down depend on it still
    // being there.
    const struct {
        const char *att, *value, *back;
    } trips[] = {
        {"0/0-VOA-BST0", "12.3", "12.30"},
        {"0/0-VOA-BST0", "0.5", "0.50"},
        {"0/0-VOA-BST2", "20", "20.00"},
    };
    const std::string edit = root.host("/edit.xml"), read = root.host("/read.xml");
    for (const auto &t : trips) {
        SCOPED_TRACE(std::string(t.att) + " " + t.value);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the tool opens it.
        std::ofstream(edit) << att_request(t.att, std::string("<attenuation>") + t.value + "</attenuation>");
        std::ofstream(read) << att_request(t.att, "");
        std::string out;
        ASSERT_EQ(yfwmap({"--kind", "1", "--request", edit, "--commit"}, &out), 0) << out;
        ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
        ASSERT_EQ(yfwmap({"--kind", "0", "--request", read, "--reply-store"}, &out), 0) << out;
        // A multiset keeps repeated leaves, so a count of exactly 1 fails on a leaf written twice
        // as well as on a missing one.
        std::multiset<std::string> got = ymap_test::leaves(out, "oc:");
        const std::string a = "/optical-attenuator/attenuators/attenuator/";
        EXPECT_EQ(got.count(a + "name = " + t.att), 1u) << out;
        EXPECT_EQ(got.count(a + "config/name = " + t.att), 1u) << out;
        EXPECT_EQ(got.count(a + "config/attenuation = " + t.back), 1u) << out;
    }
    // A refused value changes nothing in the store: out of range, or finer
    // than the native tenths (never stored truncated).
    for (const char *bad : {"20.01", "12.34", "0.05"}) {
        SCOPED_TRACE(bad);
        std::string out;
        std::ofstream(edit) << att_request("0/0-VOA-BST2", std::string("<attenuation>") + bad + "</attenuation>");
        // The status check matters most for 20.01: cut to tenths it would be 20.0 and read back as
        // 20.00, just like the untouched value. The read below does expose the others, as 12.34
        // would come back as 12.30.
        EXPECT_NE(yfwmap({"--kind", "1", "--request", edit, "--commit"}, &out), 0) << out;
        std::ofstream(read) << att_request("0/0-VOA-BST2", "");
        ASSERT_EQ(yfwmap({"--kind", "0", "--request", read, "--reply-store"}, &out), 0) << out;
        EXPECT_EQ(
            ymap_test::leaves(out, "oc:").count("/optical-attenuator/attenuators/attenuator/config/attenuation = 20.00"),
            1u)
            << out;
    }
}

}  // namespace

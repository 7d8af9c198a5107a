// Round trips through the data store and the OTS stand-in: an amplifier's
// configuration edited with yfwmap --commit on libgelmar, taken up by the
// stand-in as the controller's operational record and history, and read
// back by a get of that amplifier whose native reply comes from the store,
// gives the same config and state leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libgelmar.so", "manageability/yang/framework/mapping/oc-amplifier-OSTRELLA/test"};

std::vector<std::string> binds()
{
    return {"--bind-ov", "ymap_ov_oc_opt_ampli_openconfigopticalamplifier_lvla_opticalamplifier",
            "--bind-vo", "interface-configurations=ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
            "--bind-vo", "ots-oper=ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskcontrollerotsoper_lvla_otsoper",
            "--bind-vo", "performance-management-history=ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskpmengineoper_lvla_performancemanagementhistory"};
}

int yfwmap(std::vector<std::string> args, std::string *out)
{
    std::vector<std::string> a = binds();
    a.insert(a.end(), args.begin(), args.end());
    int status = 0;
    *out = kPlug.run(a, true, &status);
    return status;
}

std::string amp_request(const std::string &name, const std::string &config)
{
    return "<optical-amplifier xmlns=\"http://openconfig.net/yang/optical-amplfier\"><amplifiers><amplifier><name>" +
           name + "</name>" + (config.empty() ? "" : "<config>" + config + "</config>") +
           "</amplifier></amplifiers></optical-amplifier>\n";
}

struct Trip {
    const char *amp, *gain, *tilt, *range, *enabled;
    // What comes back, with the two fraction digits of the published type.
    const char *gain_back, *tilt_back;
};

TEST(GelmarStore, AmplifierReadsBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/ocoptical").c_str(), 0755);
    std::ofstream(root.host("/etc/ocoptical/ots")) << "# port and amplifier sides\n0 ingress egress\n2 egress\n";
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const Trip trips[] = {
        {"0/0-AMP-PRE0", "12.5", "-1.2", "MID_GAIN_RANGE", "true", "12.50", "-1.20"},
        {"0/0-AMP-BST0", "12.5", "-1.2", "HIGH_GAIN_RANGE", "false", "12.50", "-1.20"},
        {"0/0-AMP-BST2", "12.5", "-1.2", "MID_GAIN_RANGE", "false", "12.50", "-1.20"},
        {"0/0-AMP-PRE0", "12.3", "0.5", "HIGH_GAIN_RANGE", "false", "12.30", "0.50"},
        {"0/0-AMP-BST2", "-3.9", "1.20", "HIGH_GAIN_RANGE", "true", "-3.90", "1.20"},
    };
    const std::string edit = root.host("/edit.xml"), read = root.host("/read.xml");
    for (const Trip &t : trips) {
        SCOPED_TRACE(std::string(t.amp) + " " + t.gain);
        std::ofstream(edit) << amp_request(t.amp, std::string("<target-gain>") + t.gain + "</target-gain><target-gain-tilt>" +
                                                      t.tilt + "</target-gain-tilt><gain-range>" + t.range +
                                                      "</gain-range><enabled>" + t.enabled + "</enabled>");
        std::ofstream(read) << amp_request(t.amp, "");
        std::string out;
        ASSERT_EQ(yfwmap({"--kind", "1", "--request", edit, "--commit"}, &out), 0) << out;
        ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
        ASSERT_EQ(tessa_test::run_capture({tessa_test::bin_path("ocoptical_ots"), "sync"}, &out), 0) << out;
        ASSERT_NE(out.find("stand-in"), std::string::npos) << out;
        ASSERT_EQ(yfwmap({"--kind", "10", "--request", read, "--reply-store"}, &out), 0) << out;
        std::multiset<std::string> got = ymap_test::leaves(out, "oc:");
        const std::string a = "/optical-amplifier/amplifiers/amplifier/";
        for (const char *part : {"config/", "state/"}) {
            for (const std::string &want :
                 {a + part + "name = " + t.amp, a + part + "target-gain = " + t.gain_back,
                  a + part + "target-gain-tilt = " + t.tilt_back, a + part + "gain-range = " + t.range,
                  a + part + "enabled = " + t.enabled})
                EXPECT_EQ(got.count(want), 1u) << want << "\n" << out;
        }
        EXPECT_EQ(got.count(a + "state/actual-gain/instant = " + t.gain_back), 1u) << out;
        // The store answers with every port's history, and the history hook makes an entry for the
        // other controller's amplifier of the named side too.
        EXPECT_GE(got.count(a + "state/actual-gain/interval = 30000000000"), 1u) << out;
    }
    // A value finer than the native tenths is refused, never stored
    // truncated: the last values stay.
    for (const char *leaf : {"target-gain", "target-gain-tilt"}) {
        SCOPED_TRACE(leaf);
        std::string out;
        std::ofstream(edit) << amp_request("0/0-AMP-BST2", std::string("<") + leaf + ">3.99</" + leaf + ">");
        EXPECT_NE(yfwmap({"--kind", "1", "--request", edit, "--commit"}, &out), 0) << out;
        EXPECT_NE(out.find("count tenths of a dB"), std::string::npos) << out;
        std::ofstream(read) << amp_request("0/0-AMP-BST2", "");
        ASSERT_EQ(yfwmap({"--kind", "0", "--request", read, "--reply-store"}, &out), 0) << out;
        std::multiset<std::string> got = ymap_test::leaves(out, "oc:");
        const std::string a = "/optical-amplifier/amplifiers/amplifier/config/";
        EXPECT_EQ(got.count(a + "target-gain = -3.90"), 1u) << out;
        EXPECT_EQ(got.count(a + "target-gain-tilt = 1.20"), 1u) << out;
    }
}

// Another process changes an operational value; the next read shows it.
TEST(GelmarStore, StandInValueChangedByAnotherProcess)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/ocoptical").c_str(), 0755);
    std::ofstream(root.host("/etc/ocoptical/ots")) << "0 ingress egress\n2 egress\n";
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    ASSERT_EQ(tessa_test::run_capture({tessa_test::bin_path("ocoptical_ots"), "sync"}, &out), 0) << out;
    ASSERT_EQ(tessa_test::run_capture({tessa_test::bin_path("ocoptical_ots"), "set", "2", "egress-ampli-gain", "88"},
                                      &out),
              0)
        << out;
    EXPECT_NE(tessa_test::run_capture({tessa_test::bin_path("ocoptical_ots"), "set", "1", "egress-ampli-gain", "8"}, &out),
              0);
    EXPECT_NE(tessa_test::run_capture({tessa_test::bin_path("ocoptical_ots"), "set", "2", "shutdown", "8"}, &out), 0);
    const std::string read = root.host("/read.xml");
    std::ofstream(read) << amp_request("0/0-AMP-BST2", "");
    ASSERT_EQ(yfwmap({"--kind", "10", "--request", read, "--reply-store"}, &out), 0) << out;
    EXPECT_EQ(ymap_test::leaves(out, "oc:").count("/optical-amplifier/amplifiers/amplifier/state/target-gain = 8.80"), 1u)
        << out;
}

// A port the system does not have, or a side a port does not have, is
// refused by line before anything is written.
TEST(GelmarStore, StandInRefusesABadPortsFile)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/ocoptical").c_str(), 0755);
    for (const char *text : {"0 ingress egress\n1 egress\n", "2 ingress\n", "x\n"}) {
        std::ofstream(root.host("/etc/ocoptical/ots")) << text;
        std::string out;
        EXPECT_EQ(tessa_test::run_capture({tessa_test::bin_path("ocoptical_ots"), "sync"}, &out), 1) << text;
        EXPECT_EQ(out, "") << text;  // nothing claimed written
    }
}

}  // namespace

// Round trips through the data store: a channel monitor created with
// yfwmap --commit on libchamlet is stored as its controller's interface
// configuration only, so it reads back by its controller: under the name a
// read asks for, else as the controller's default monitor.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libchamlet.so", "manageability/yang/framework/mapping/oc-chmon/test"};

int yfwmap(std::vector<std::string> args, std::string *out)
{
    std::vector<std::string> a = {
        "--bind-ov", "ymap_ov_oc_ostrella_chmon_openconfigchannelmonitor_lvla_channelmonitors",
        "--bind-vo", "interface-configurations=ymap_vo_oc_ostrella_chmon_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
        "--bind-vo", "ots-oper=ymap_vo_oc_ostrella_chmon_zorvanekelvoveskcontrollerotsoper_lvla_otsoper"};
    a.insert(a.end(), args.begin(), args.end());
    int status = 0;
    *out = kPlug.run(a, true, &status);
    return status;
}

std::string monitors(const std::string &body)
{
    return "<channel-monitors xmlns=\"http://openconfig.net/yang/channel-monitor\">" + body + "</channel-monitors>\n";
}

TEST(ChamletStore, MonitorReadsBackByItsController)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const std::string edit = root.host("/edit.xml"), read = root.host("/read.xml");
    std::ofstream(edit) << monitors("<channel-monitor><name>0/0-CHMON-BST2-RX</name><config><name>0/0-CHMON-BST2-RX</name>"
                                    "</config></channel-monitor>");
    std::string out;
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", edit, "--commit"}, &out), 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;

    const std::string c = "/channel-monitors/channel-monitor/config/";
    std::ofstream(read) << monitors("<channel-monitor><name>0/0-CHMON-BST2-RX</name></channel-monitor>");
    ASSERT_EQ(yfwmap({"--kind", "0", "--request", read, "--reply-store"}, &out), 0) << out;
    std::multiset<std::string> got = ymap_test::leaves(out, "oc:");
    EXPECT_EQ(got.count(c + "name = 0/0-CHMON-BST2-RX"), 1u) << out;
    EXPECT_EQ(got.count(c + "monitor-port = 0/0-CHMON-BST2-RX"), 1u) << out;

    // Named by no read, the stored controller is its transmit booster monitor.
    std::ofstream(read) << monitors("");
    ASSERT_EQ(yfwmap({"--kind", "0", "--request", read, "--reply-store"}, &out), 0) << out;
    got = ymap_test::leaves(out, "oc:");
    EXPECT_EQ(got.count(c + "name = 0/0-CHMON-BST2-TX"), 1u) << out;
    EXPECT_EQ(got.count(c + "name = 0/0-CHMON-BST2-RX"), 0u) << out;
}

}  // namespace

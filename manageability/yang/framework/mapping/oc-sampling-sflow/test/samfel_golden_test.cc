// libsamfel through the real yfwmap with a data store and the interface
// manager's interface list: one request (and native reply) per case, the
// printed trees, status, error node and path compared with the case's
// golden file. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libsamfel.so", "manageability/yang/framework/mapping/oc-sampling-sflow/test"};

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

std::vector<std::string> req(const char *kind, const char *file, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--kind", kind, std::string("R:") + file};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// A read of /sampling: both native trees answered, each by its own root.
std::vector<std::string> read(const char *kind, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--kind", kind, "R:get_sampling.xml", "--reply", "R:reply_netflow.xml", "--reply",
                                  "R:reply_interfaces.xml", "--bind-vo", "net-flow=ymap_vo_oc_sampling_top_level",
                                  "--bind-vo",
                                  "interface-configurations=ymap_vo_oc_sampling_sflow_interfaces_vesk_to_ext_ifmgr_level"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

void interfaces(tessa_test::TempRoot &root)
{
    std::string dir = root.host("/etc/imc");
    std::string ignored;
    ASSERT_EQ(tessa_test::run_capture({"/bin/mkdir", "-p", dir}, &ignored), 0);
    std::ofstream(dir + "/interfaces") << "0x100 GigabitEthernet0/0/0/0\n0x101 GigabitEthernet0/0/0/1\n";
}

void set(dravo_conn_t c, const char *path, const char *value)
{
    ASSERT_EQ(dravo_item_set(c, path, DRAVO_ITEM_DATATYPE_STRING, value, (uint32_t)strlen(value) + 1, 0), 0u) << path;
}

// sFlow as configured before the request: the global monitor map, a
// collector's and the reserved exporter maps, global and interface sampler
// maps, and GigabitEthernet0/0/0/0 attached on ingress with the global rate.
void seed()
{
    dravo_conn_t g = nullptr, i = nullptr;
    ASSERT_EQ(_dravo_bind(&g, "/cfg/gl/netflow/", 0), 0u);
    set(g, "fmm/netflow/OC-FMM-GLOBAL/record", "sflow");
    set(g, "fem/OC-FEM-192_0_2_10-6343/version", "sflow");
    set(g, "fem/OC-FEM-GLOBAL/dscp", "46");
    set(g, "fem/OTHER-MAP/dscp", "8");
    set(g, "fsm/OC-FSM-GLOBAL-INGRESS/interval", "4000");
    set(g, "fsm/OC-FSM-INTF-2000/interval", "2000");
    _dravo_unbind(g);
    ASSERT_EQ(_dravo_bind(&i, "/cfg/if/act/", 0), 0u);
    set(i, "GigabitEthernet0_0_0_0/netflow/0xd/0x0/OC-FMM-GLOBAL,OC-FSM-GLOBAL-INGRESS", "1");
    _dravo_unbind(i);
}

const std::vector<Case> &fresh_cases()
{
    static const std::vector<Case> c = {
        {"registrations", req("1", "enabled_true.xml", {"--debug", "3"})},
        {"enabled_true", req("1", "enabled_true.xml")},
        {"collectors_only", req("1", "collectors_only.xml")},
        {"disabled_alone", req("1", "disabled_alone.xml")},
        {"disabled_size", req("1", "disabled_size.xml")},
        {"disabled_collectors", req("1", "disabled_collectors.xml")},
        // Fault mended: DSCP is 0 to 63 in decimal, written as the number.
        {"dscp_hex", req("1", "dscp_hex.xml")},
        {"dscp_zero", req("1", "dscp_zero.xml")},
        {"dscp_big", req("1", "dscp_big.xml")},
        {"dscp_46", req("1", "dscp_46.xml")},
        {"rates", req("1", "rates.xml")},
        // The default sample size is written only beside a monitor map.
        {"size_128", req("1", "size_128.xml")},
        {"rate_octal", req("1", "rate_octal.xml")},
        {"agent_ids", req("1", "agent_ids.xml")},
        {"agent_v4_wrong", req("1", "agent_v4_wrong.xml")},
        {"port_default", req("1", "port_default.xml")},
        {"port_mismatch", req("1", "port_mismatch.xml")},
        {"collector_v6", req("1", "collector_v6.xml")},
        {"collector_no_address", req("1", "collector_no_address.xml")},
        {"collector_delete", req("1", "collector_delete.xml")},
        {"collector_replace_config", req("1", "collector_replace_config.xml")},
        // Fault mended: one exporter map per collector.
        {"collector_two_ni", req("1", "collector_two_ni.xml")},
        {"intf_global", req("1", "intf_global.xml")},
        {"intf_2000", req("1", "intf_2000.xml")},
        {"intf_egress500", req("1", "intf_egress500.xml")},
        {"intf_unknown", req("1", "intf_unknown.xml")},
        {"intf_disabled", req("1", "intf_disabled.xml")},
        // Below /sampling only the sFlow model's sflow is taken.
        {"sflow_foreign_ns", req("1", "sflow_foreign_ns.xml")},
        {"sampling_other_child", req("1", "sampling_other_child.xml")},
        {"get_config", read("0")},
        {"get_state", read("10")},
        {"get_state_only", read("10", {"--read-options", "1", "--data-type", "2"})},
    };
    return c;
}

const std::vector<Case> &seeded_cases()
{
    static const std::vector<Case> c = {
        {"disabled_configured", req("1", "disabled_alone.xml")},
        {"size_128_configured", req("1", "size_128.xml")},
        {"intf_reattach", req("1", "intf_2000.xml")},
        {"intf_again", req("1", "intf_global.xml")},
        // Fault mended: only the interface's sFlow flow protocol goes.
        {"intf_delete", req("1", "intf_delete.xml")},
        {"intf_rate_delete", req("1", "intf_rate_delete.xml")},
        {"delete_sampling", req("1", "delete_sampling.xml")},
        {"replace_sampling", req("1", "replace_sampling.xml")},
        {"delete_sflow", req("1", "delete_sflow.xml")},
        {"replace_sflow", req("1", "replace_sflow.xml")},
        // Fault mended: collectors and attachments stay.
        {"delete_config", req("1", "delete_config.xml")},
        {"delete_collectors", req("1", "delete_collectors.xml")},
        {"delete_interfaces", req("1", "delete_interfaces.xml")},
    };
    return c;
}

void run_cases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        int status = 0;
        kPlug.check_golden(c.name, kPlug.run(c.args, std::string(c.name) != "registrations", &status));
    }
}

TEST(SamfelGolden, NothingConfigured)
{
    tessa_test::TempRoot root;
    interfaces(root);
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    run_cases(fresh_cases());
}

TEST(SamfelGolden, WithConfiguration)
{
    tessa_test::TempRoot root;
    interfaces(root);
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    run_cases(seeded_cases());
}

}  // namespace

namespace {

using ymap_test::leaves;

// Committed sFlow settings, a collector and an interface rate read back
// through the store as the same OpenConfig leaves. What cannot come back:
// the interface is stored under the interface manager's internal name, so
// its entry returns under that name (GigabitEthernet0_0_0_0), and the
// collector's network instance returns as "DEFAULT" only because the
// native VRF is "default".
TEST(SamfelStore, EditsReadBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    interfaces(root);
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    int status = 0;
    std::string out = kPlug.run({"--kind", "1", "R:round_trip_edit.xml", "--commit"}, true, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    std::set<std::string> want;
    for (const std::string &w : leaves(out, "request: kind=1"))
        if (w.find("/interfaces/") == std::string::npos)
            want.insert(w);
    ASSERT_FALSE(want.empty()) << out;
    out = kPlug.run({"--kind", "0", "R:get_sampling.xml", "--reply-store", "--bind-vo",
                     "net-flow=ymap_vo_oc_sampling_top_level", "--bind-vo",
                     "interface-configurations=ymap_vo_oc_sampling_sflow_interfaces_vesk_to_ext_ifmgr_level"},
                    true, &status);
    ASSERT_EQ(status, 0) << out;
    std::multiset<std::string> read = leaves(out, "oc:");
    for (const std::string &w : want)
        EXPECT_TRUE(read.count(w)) << w << "\n" << out;
    EXPECT_TRUE(read.count(
        "/sampling/sflow/interfaces/interface/config/ingress-sampling-rate = 2000"))
        << out;
}

}  // namespace

namespace {

// A native write that fails fails the request, whichever write it is: an
// edit that writes the monitor, sampler and exporter maps and an interface
// attachment, a delete that walks the configured maps, and a read whose
// OpenConfig tree is written leaf by leaf.
TEST(SamfelFailedWrite, EveryWriteFailsTheRequest)
{
    tessa_test::TempRoot root;
    interfaces(root);
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    EXPECT_GT(kPlug.check_failed_writes(req("1", "round_trip_edit.xml")), 10u);
    seed();
    EXPECT_GT(kPlug.check_failed_writes(req("1", "delete_sflow.xml")), 5u);
    EXPECT_GT(kPlug.check_failed_writes(read("10")), 10u);
}

}  // namespace

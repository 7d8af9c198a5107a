// libquenda through the real yfwmap, its roots bound by name: one request
// (and native reply) per case, the printed trees, status, error node and
// path compared with the case's golden file. libmirrel is loaded as the
// library libquenda needs. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libquenda.so", "manageability/yang/framework/mapping/ietf-if/test"};

const char *const kIfs = "ymap_iv_ietf_if_ietfinterfaces_lvla_interfaces";
const char *const kState = "ymap_iv_ietf_if_ietfinterfaces_lvla_interfacesstate";
const char *const kCfgs = "ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations";
const char *const kGlobal = "ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_globalinterfaceconfiguration";
const char *const kOper = "ymap_vi_ietf_if_zorvanekelvoveskpfiimcmdoper_lvla_interfaces";

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &more)
{
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// IETF to native through a root.
std::vector<std::string> iv(const char *root, const char *kind, const char *req, std::vector<std::string> more = {})
{
    return with({"--bind-ov", root, "--kind", kind, std::string("R:") + req}, more);
}

// A read of /interfaces whose native reply goes through a native root.
std::vector<std::string> vi(const char *root, const char *kind, const char *reply, std::vector<std::string> more = {})
{
    return with({"--bind-ov", kIfs, "--bind-vo", root, "--kind", kind, "R:interfaces_bare.xml", "--reply",
                 std::string("R:") + reply},
                more);
}

// A read of /interfaces-state whose native operational reply goes through
// the operational root.
std::vector<std::string> oper(const char *kind, const char *reply, std::vector<std::string> more = {})
{
    return with({"--bind-ov", kState, "--bind-vo", kOper, "--kind", kind, "R:state_bare.xml", "--reply",
                 std::string("R:") + reply},
                more);
}

// Each traced case has a trace buffer of its own: the cases run side by side.
std::vector<std::string> traced(const char *reply)
{
    return oper("10", reply, {"--trace", std::string("quenda-") + reply, "--dump-trace"});
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // IETF interfaces: edits.
        {"no_bind", {"--kind", "1", "R:entry_merge.xml"}},
        {"entry_merge", iv(kIfs, "1", "entry_merge.xml")},
        {"entry_delete", iv(kIfs, "1", "entry_delete.xml")},
        {"description_delete", iv(kIfs, "1", "description_delete.xml")},
        {"enabled_false", iv(kIfs, "1", "enabled_false.xml")},
        {"enabled_bad_value", iv(kIfs, "1", "enabled_bad.xml", {"--debug", "0"})},
        {"key_not_first", iv(kIfs, "1", "key_not_first.xml", {"--debug", "0"})},
        {"key_empty_edit", iv(kIfs, "1", "key_empty.xml", {"--debug", "0"})},
        {"key_empty_read", iv(kIfs, "0", "key_empty.xml")},
        {"key_delete", iv(kIfs, "1", "key_delete.xml", {"--debug", "0"})},
        {"type_answers_55", iv(kIfs, "1", "type_then_description.xml")},
        {"link_trap_answers_55", iv(kIfs, "15", "link_trap.xml")},
        {"interfaces_unknown_child_edit", iv(kIfs, "1", "interfaces_unknown_child.xml")},
        {"interfaces_unknown_child_read", iv(kIfs, "0", "interfaces_unknown_child.xml", {"--debug", "0"})},
        {"foreign_add_refused", iv(kIfs, "1", "foreign_add.xml")},
        {"foreign_delete_accepted", iv(kIfs, "1", "foreign_delete.xml")},
        // IETF interfaces: reads.
        {"interfaces_read_bare", iv(kIfs, "0", "interfaces_bare.xml", {"--trace", "quenda-bare", "--dump-trace"})},
        {"entry_read", iv(kIfs, "10", "entry_merge.xml")},
        // The ACL extension handed to libmirrel: once in an edit, twice in a read.
        {"acl_edit_once", iv(kIfs, "1", "acl_child.xml", {"--debug", "3"})},
        {"acl_read_twice", iv(kIfs, "0", "acl_child.xml", {"--debug", "3"})},
        {"acl_all_merge", iv(kIfs, "1", "acl_all.xml")},
        {"acl_in_delete", iv(kIfs, "1", "acl_in_delete.xml")},
        // interfaces-state.
        {"state_get_config_bare", iv(kState, "0", "state_bare.xml", {"--debug", "3"})},
        {"state_get_bare", iv(kState, "10", "state_bare.xml")},
        {"state_get_named", iv(kState, "10", "state_named.xml", {"--debug", "0"})},
        {"state_get_config_named", iv(kState, "0", "state_named.xml", {"--debug", "0"})},
        {"state_edit_refused", iv(kState, "1", "state_named.xml")},
        {"state_get_stats_child", iv(kState, "10", "state_stats.xml")},
        // Native interface configuration to IETF.
        {"native_entry", vi(kCfgs, "0", "native_entry.xml", {"--debug", "3"})},
        {"native_no_children", vi(kCfgs, "10", "native_no_children.xml", {"--debug", "0"})},
        {"native_two_entries", vi(kCfgs, "0", "native_two.xml")},
        {"native_pfilter_read", vi(kCfgs, "0", "native_pfilter.xml", {"--debug", "3"})},
        {"native_pfilter_edit", iv(kCfgs, "1", "native_pfilter.xml", {"--debug", "3"})},
        {"native_pfilter_other_ns_read", vi(kCfgs, "0", "native_pfilter_other_ns.xml", {"--debug", "3"})},
        {"native_pfilter_other_ns_edit", iv(kCfgs, "1", "native_pfilter_other_ns.xml", {"--debug", "3"})},
        {"native_foreign_below", vi(kCfgs, "0", "native_foreign_below.xml")},
        {"native_global", vi(kGlobal, "0", "global.xml")},
        // Native interface operational reads to IETF interface state.
        {"oper_two_interfaces", oper("10", "oper_two.xml")},
        {"oper_get_config_ignores_children", oper("0", "oper_two.xml", {"--debug", "3"})},
        {"oper_full_counters", oper("10", "oper_full_all.xml")},
        {"oper_basic_counters", oper("10", "oper_basic_all.xml")},
        {"oper_statistics_without_children", oper("10", "oper_stats_empty.xml")},
        {"oper_entry_without_children", oper("10", "oper_entry_empty.xml", {"--debug", "0"})},
        {"oper_encapsulation", traced("oper_encap.xml")},
        {"oper_type_information", oper("10", "oper_type_info.xml")},
        {"oper_rates_l2_optical", oper("10", "oper_rates_l2_nv.xml")},
        {"oper_briefs_summaries", oper("10", "oper_briefs_summaries.xml", {"--debug", "0"})},
        {"oper_children_in_reply_order", oper("10", "oper_order.xml")},
        {"oper_foreign_children", traced("oper_foreign.xml")},
        {"oper_round_trip", oper("10", "oper_round_trip.xml")},
        {"oper_top_without_children", oper("10", "oper_top_empty.xml")},
        // The interface list is found by its tag in any namespace; each name
        // child is handed over in turn.
        {"oper_foreign_vesk_two_names", traced("oper_foreign_vesk_two_names.xml")},
        // Trace lines name the hooks in full: when checks, hand-written leaves, levels.
        {"oper_trace_when_and_manual", traced("oper_trace_when.xml")},
        {"oper_trace_side_b", traced("oper_trace_side_b.xml")},
        {"oper_trace_interface_counts", traced("oper_trace_counts.xml")},
    };
    return c;
}

// A fresh runtime root: trace buffers start empty.
TEST(QuendaGolden, Cases)
{
    tessa_test::TempRoot root;
    kPlug.check_all(cases());
}

// A write the framework refuses is the answer, even when a later write of
// the same callback succeeds: the interface name before "active", the ACL
// name before its is-common-array flag (which is still written).
TEST(QuendaGolden, FirstRefusedWriteIsTheAnswer)
{
    const struct {
        const char *name, *path, *req;
    } cases[] = {
        {"refused_interface_name", "/interface-configurations/interface-configuration/interface-name",
         "entry_merge.xml"},
        {"refused_acl_name",
         "/interface-configurations/interface-configuration/ipv4-packet-filter/inbound/acl-name-array",
         "acl_child.xml"},
    };
    for (const auto &c : cases) {
        int status = 0;
        std::string out = kPlug.run(iv(kIfs, "1", c.req), true, &status, {{"YFW_TEST_REFUSE_PATH", c.path}});
        EXPECT_EQ(status, 1) << c.name;
        kPlug.check_golden(c.name, out);
    }
}

// A refused physical address ends the walk of the operational reply with the
// framework's answer: the first entry's name stays, its counters and the
// second entry are not walked, and every walker on the way is left.
TEST(QuendaGolden, OperRefusedWriteEndsTheWalk)
{
    int status = 0;
    std::string out = kPlug.run(oper("10", "oper_two.xml", {"--debug", "0"}), true, &status,
                                {{"YFW_TEST_REFUSE_PATH", "/interfaces-state/interface/phys-address"}});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.find("hierarchy"), std::string::npos) << out;
    kPlug.check_golden("oper_refused_phys_address", out);
}

// The state read's native request, answered with a value at each path it
// names, gives back every IETF state leaf but those no native leaf feeds.
TEST(QuendaGolden, StateRoundTripGivesBackEveryMappedLeaf)
{
    const std::set<std::string> never = {"type",       "admin-status",    "oper-status",      "last-change",
                                         "speed",      "discontinuity-time", "in-unicast-pkts", "out-unicast-pkts",
                                         "out-discards"};
    const char *const entry[] = {"name", "type", "admin-status", "oper-status", "last-change", "phys-address",
                                 "speed"};
    const char *const stats[] = {"discontinuity-time", "in-octets",         "in-unicast-pkts",   "in-broadcast-pkts",
                                 "in-multicast-pkts",  "in-discards",       "in-errors",         "in-unknown-protos",
                                 "out-octets",         "out-unicast-pkts",  "out-broadcast-pkts", "out-multicast-pkts",
                                 "out-discards",       "out-errors"};
    int status = 0;
    std::string out = kPlug.run(oper("10", "oper_round_trip.xml"), true, &status);
    ASSERT_EQ(status, 0) << out;
    std::set<std::string> got;
    for (const std::string &l : ymap_test::leaves(out, "oc:"))
        got.insert(l.substr(0, l.find(" = ")));
    auto check = [&](const std::string &base, const char *leaf) {
        bool want = !never.count(leaf);
        EXPECT_EQ(got.count(base + leaf), want ? 1u : 0u) << leaf << "\n" << out;
    };
    for (const char *l : entry)
        check("/interfaces-state/interface/", l);
    for (const char *l : stats)
        check("/interfaces-state/interface/statistics/", l);
    EXPECT_EQ(out.find("warning:"), std::string::npos) << out;
}

// No case leaves entries on the node hierarchy.
TEST(QuendaGolden, OperWalksLeaveTheHierarchyBalanced)
{
    for (const Case &c : cases()) {
        if (std::string(c.name).rfind("oper_", 0) != 0)
            continue;
        int status = 0;
        std::string out = kPlug.run(c.args, true, &status);
        EXPECT_EQ(out.find("hierarchy"), std::string::npos) << c.name << "\n" << out;
    }
}

}  // namespace

// libmirrel through the real yfwmap, its entries bound as roots: one
// request per case, the printed output tree, status, error node and path
// compared with the case's golden file. The IETF-to-native entry is handed
// ACL-extension nodes as libquenda hands them; the native-to-IETF entries
// are handed packet-filter containers. YMAP_UPDATE_GOLDEN=1 rewrites the
// golden files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libmirrel.so", "manageability/yang/framework/mapping/ip-pfilter/test"};

const char *const kIv = "ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_augment_lvla_interface";
const char *const kV6 = "ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvla_interface_configuration";
const char *const kEs = "ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvlb_interface_configuration";
const char *const kV4 = "ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvlc_interface_configuration";

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

std::vector<std::string> iv(const char *kind, const char *req, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--bind-ov", kIv, "--kind", kind, std::string("R:") + req};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::vector<std::string> vi(const char *entry, const char *req, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--bind-ov", entry, "--kind", "1", std::string("R:") + req};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::vector<std::string> traced(const char *buffer) { return {"--trace", buffer, "--dump-trace"}; }

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // IETF to native: reads.
        {"bare_interface_get_config", iv("0", "bare_interface.xml", traced("mirrel-bare"))},
        {"bare_interface_get", iv("10", "bare_interface.xml")},
        {"foreign_node_read", iv("0", "foreign_node.xml")},
        {"in_ipv4_read", iv("0", "in_ipv4_read.xml")},
        {"unknown_tag_read", iv("0", "unknown_tag.xml", {"--debug", "0"})},
        {"three_children_unknown_read", iv("0", "three_children_unknown.xml", {"--debug", "0"})},
        // IETF to native: edits per family and direction.
        {"in_all_merge", iv("1", "in_all_merge.xml")},
        {"out_all_merge", iv("1", "out_all_merge.xml")},
        {"out_eth_merge", iv("1", "out_eth_merge.xml")},
        {"in_names_delete", iv("1", "in_names_delete.xml")},
        {"out_names_delete", iv("15", "out_names_delete.xml")},
        {"in_ipv6_delete", iv("1", "in_ipv6_delete.xml", {"--show-request-after"})},
        {"in_delete", iv("1", "in_delete.xml", {"--show-request-after"})},
        {"out_delete", iv("1", "out_delete.xml")},
        {"in_ipv4_childless_merge", iv("1", "in_ipv4_childless.xml")},
        {"ipv4_other_ns", iv("1", "ipv4_other_ns.xml")},
        {"empty_name", iv("1", "empty_name.xml")},
        // IETF to native: refusals.
        {"unknown_tag_edit", iv("1", "unknown_tag.xml", {"--debug", "0"})},
        {"three_children_unknown_edit", iv("1", "three_children_unknown.xml")},
        {"eth_foreign_add", iv("1", "eth_foreign_add.xml")},
        {"eth_foreign_delete", iv("1", "eth_foreign_delete.xml")},
        {"foreign_node_add", iv("1", "foreign_node.xml")},
        // A childless family container deleted whose own write fails: its
        // leaves are still removed, and the container's failure is the answer.
        {"in_ipv6_delete_container_refused", iv("1", "in_ipv6_delete.xml", {"--fail-write", "1"})},
        // Native to IETF.
        {"pf6_bare", vi(kV6, "pf6_bare.xml")},
        {"pf6_inbound_empty", vi(kV6, "pf6_inbound_empty.xml")},
        {"pf4_outbound_three", vi(kV4, "pf4_outbound_three.xml", traced("mirrel-three"))},
        {"pf6_hardware_count", vi(kV6, "pf6_hardware_count.xml", {"--debug", "3"})},
        {"pf4_hardware_count", vi(kV4, "pf4_hardware_count.xml")},
        {"pf4_misplaced", vi(kV4, "pf4_misplaced.xml", {"--debug", "3"})},
        {"pf4_names_only", vi(kV4, "pf4_names_only.xml")},
        {"es_both", vi(kEs, "es_both.xml")},
        {"es_bare", vi(kEs, "es_bare.xml")},
        {"entry_wrong_tag_pf_ns", vi(kV6, "pf4_in_pf_ns.xml", {"--debug", "3"})},
        {"entry_wrong_tag_other_ns", vi(kV6, "pf4_in_other_ns.xml", {"--debug", "3"})},
        {"pf6_foreign_children", vi(kV6, "pf6_foreign_children.xml")},
        // The first name refused ends the walk: neither the second inbound
        // name nor outbound is walked, and every walker writes its End.
        {"pf6_first_name_refused",
         vi(kV6, "pf6_in_two_out_one.xml", {"--fail-write", "1", "--trace", "mirrel-refused", "--dump-trace"})},
    };
    return c;
}

// A fresh runtime root: trace buffers start empty.
TEST(MirrelGolden, Cases)
{
    tessa_test::TempRoot root;
    kPlug.check_all(cases());
}

}  // namespace

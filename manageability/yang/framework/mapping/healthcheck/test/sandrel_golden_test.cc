// libsandrel through the real yfwmap: one request and native reply per
// case, the printed trees, status, error node and path compared with the
// case's golden file. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libsandrel.so", "manageability/yang/framework/mapping/healthcheck/test"};

// The health-check root walker: the registrations come later, so the
// roots are bound by name.
const char *const kHcRoot = "ymap_ov_qlhc_openconfighc_lvla_metrics";

struct Case {
    const char *name;
    std::vector<std::string> args;
};

const std::string kVo = "ymap_vo_qlhc_zorvanekelvovesk";

// A get (or get-config) of metrics answered by one native module.
Case native(const char *name, const char *kind, const std::string &root, const char *reply,
            std::vector<std::string> more = {})
{
    Case c{name, {"--kind", kind, "--bind-ov", kHcRoot, "R:metrics_dravo.xml", "--bind-vo", kVo + root, "--reply",
                  std::string("R:") + reply}};
    c.args.insert(c.args.end(), more.begin(), more.end());
    return c;
}

const std::vector<Case> &native_cases()
{
    static const std::vector<Case> c = {
        native("cpu_two_nodes", "10", "wdsysmonfdoper_lvla_systemmonitoring", "reply_cpu.xml"),
        native("cpu_get_config", "0", "wdsysmonfdoper_lvla_systemmonitoring", "reply_cpu.xml", {"--debug", "3"}),
        native("cpu_edges", "10", "wdsysmonfdoper_lvla_systemmonitoring", "reply_cpu_edges.xml", {"--debug", "3"}),
        native("mem_two_lists", "10", "ntomiscoper_lvla_memorysummary", "reply_mem.xml", {"--debug", "3"}),
        native("dravo_four_leaves", "10", "dravooper_lvla_dravo", "reply_dravo.xml"),
        native("dravo_empty", "10", "dravooper_lvla_dravo", "reply_dravo_empty.xml", {"--debug", "3"}),
        native("dravo_ipc_only", "10", "dravooper_lvla_dravo", "reply_dravo_ipc.xml"),
        native("fpd_entries", "10", "showfpdlocngoper_lvla_showfpd", "reply_fpd.xml", {"--debug", "3"}),
        native("fpd_get_config", "0", "showfpdlocngoper_lvla_showfpd", "reply_fpd.xml"),
        native("red_pairs", "10", "infrarmfoper_lvla_redundancy", "reply_red.xml", {"--debug", "3"}),
        native("fabric_health", "10", "fabricplanehealthoper_lvla_fabric", "reply_fabric.xml", {"--debug", "3"}),
        native("fabric_get_config", "0", "fabricplanehealthoper_lvla_fabric", "reply_fabric.xml", {"--debug", "3"}),
        native("fabric_bare", "10", "fabricplanehealthoper_lvla_fabric", "reply_fabric_bare.xml", {"--debug", "3"}),
        native("oor_summed", "10", "dpaportmapperoper_lvla_oor", "reply_oor.xml", {"--debug", "3"}),
        native("oor_bad_count", "10", "dpaportmapperoper_lvla_oor", "reply_oor_bad_count.xml", {"--debug", "0"}),
        native("oor_get_config", "0", "dpaportmapperoper_lvla_oor", "reply_oor.xml"),
        native("fs_partitions", "10", "shellutilfilesystemoper_lvla_filesystem", "reply_fs.xml", {"--debug", "3"}),
        native("fs_get_config", "0", "shellutilfilesystemoper_lvla_filesystem", "reply_fs.xml", {"--debug", "3"}),
        native("platform_inventory", "10", "platformoper_lvla_platform", "reply_platform.xml", {"--debug", "3"}),
        native("platform_get_config", "0", "platformoper_lvla_platform", "reply_platform.xml", {"--debug", "3"}),
        native("mem_traced", "10", "ntomiscoper_lvla_memorysummary", "reply_mem.xml",
               {"--trace", "sandrel-native", "--dump-trace"}),
    };
    return c;
}

// A request on the health-check tree through its root walker.
Case hc(const char *name, const char *kind, const char *request, std::vector<std::string> more = {})
{
    Case c{name, {"--kind", kind, "--bind-ov", kHcRoot, std::string("R:") + request}};
    c.args.insert(c.args.end(), more.begin(), more.end());
    return c;
}

const std::vector<Case> &hc_cases()
{
    static const std::vector<Case> c = {
        // Empty metrics: every subtree on get, the configurable four on get-config.
        hc("hc_get_empty", "10", "metrics_empty.xml", {"--debug", "3"}),
        hc("hc_get_config_empty", "0", "metrics_empty.xml"),
        // Named leaves: a valued leaf alone folds into a walk of its container.
        hc("hc_named_leaves", "10", "hc_leaves.xml", {"--show-request-after"}),
        hc("hc_key_added", "10", "hc_key_added.xml", {"--show-request-after"}),
        hc("hc_key_only", "0", "hc_key_only.xml", {"--show-request-after"}),
        // Edits: key errors, merges, unknown tags.
        hc("hc_entry_empty_edit", "1", "hc_entry_empty.xml", {"--debug", "0"}),
        hc("hc_entry_empty_get", "10", "hc_entry_empty.xml", {"--debug", "0"}),
        hc("hc_entry_no_key_edit", "1", "hc_entry_no_key.xml", {"--debug", "0"}),
        hc("hc_entry_two_keys_edit", "1", "hc_entry_two_keys.xml", {"--debug", "0"}),
        hc("hc_entry_two_keys_get", "10", "hc_entry_two_keys.xml", {"--debug", "0"}),
        hc("hc_key_delete_edit", "1", "hc_key_delete.xml", {"--debug", "0"}),
        hc("hc_key_no_value_edit", "1", "hc_key_no_value.xml", {"--debug", "0"}),
        hc("hc_key_no_value_copy", "8", "hc_key_no_value.xml", {"--debug", "0"}),
        hc("hc_edit_merge", "1", "hc_edit_merge.xml"),
        hc("hc_edit_unknown_tag", "1", "hc_edit_unknown.xml", {"--debug", "0"}),
        hc("hc_get_unknown_tag", "10", "hc_edit_unknown.xml", {"--debug", "0"}),
        // Deletes and replaces.
        hc("hc_delete_empty", "1", "hc_delete_empty.xml", {"--show-request-after"}),
        hc("hc_delete_with_children", "1", "hc_delete_children.xml", {"--debug", "3"}),
        hc("hc_delete_by_key", "1", "hc_delete_by_key.xml", {"--show-request-after"}),
        hc("hc_replace_container", "1", "hc_replace.xml", {"--show-request-after"}),
        hc("hc_replace_entry", "1", "hc_replace_entry.xml", {"--show-request-after"}),
        // The top container itself: an empty delete removes the four
        // configurable subtrees; a replace removes them, then merges its content.
        hc("hc_delete_metrics", "1", "hc_delete_metrics.xml", {"--show-request-after"}),
        hc("hc_replace_metrics", "1", "hc_replace_metrics.xml", {"--show-request-after"}),
        hc("hc_delete_dravo_child", "1", "hc_delete_dravo_child.xml", {"--debug", "3"}),
        // Operational subtrees: gets only; refused on edits, ignored on get-config.
        hc("hc_oper_edit", "1", "hc_oper_edit.xml", {"--debug", "0"}),
        hc("hc_oper_get_config", "0", "hc_oper_edit.xml", {"--debug", "0"}),
        hc("hc_foreign_add", "1", "hc_foreign.xml"),
        hc("hc_foreign_get", "10", "hc_foreign.xml"),
        hc("hc_fpd_filter", "10", "hc_fpd_filter.xml", {"--show-request-after"}),
        hc("hc_fs_key_only", "10", "hc_fs_key_only.xml"),
        hc("hc_fs_partition", "10", "hc_fs_partition.xml", {"--show-request-after"}),
        hc("hc_oor_yellow", "10", "hc_oor_yellow.xml"),
        hc("hc_fabric_empty", "10", "hc_fabric_empty.xml"),
        hc("hc_fabric_lists", "10", "hc_fabric_lists.xml"),
        hc("hc_platform", "10", "hc_platform.xml", {"--show-request-after"}),
        // A slot's unknown child of the tree's own namespace leaves its key
        // alone, so the slot is walked whole; a foreign child does not; a
        // rack naming no key gets one added.
        hc("hc_slot_unsupported", "10", "hc_slot_unsupported.xml", {"--debug", "0", "--show-request-after"}),
        // Entries without children, keys without values, unknown children.
        hc("hc_fs_entries", "10", "hc_fs_entries.xml", {"--debug", "0", "--show-request-after"}),
        hc("hc_fpd_unknown", "10", "hc_fpd_unknown.xml", {"--debug", "0"}),
        hc("hc_oor_entries", "10", "hc_oor_entries.xml", {"--debug", "0"}),
        hc("hc_fabric_entries", "10", "hc_fabric_entries.xml"),
        hc("hc_redundancy", "10", "hc_redundancy.xml", {"--debug", "0"}),
        // Trace-buffer lines name each walker, leaf walker and hook.
        hc("hc_key_added_traced", "10", "hc_key_added.xml", {"--trace", "sandrel-hc", "--dump-trace"}),
    };
    return c;
}

const char *const kPfmRoot = "ymap_ov_qlhcpfm_openconfigpfmhc_lvla_pfmstatsmetrics";
const std::string kVoPfm = "ymap_vo_qlhcpfm_zorvanekelvovesk";

// A request on the platform-fault tree through its root walker.
Case pfm(const char *name, const char *kind, const char *request, std::vector<std::string> more = {})
{
    Case c{name, {"--kind", kind, "--bind-ov", kPfmRoot, std::string("R:") + request}};
    c.args.insert(c.args.end(), more.begin(), more.end());
    return c;
}

// A native answer through one native walker (root given in full).
Case answer(const char *name, const char *kind, const std::string &root, const char *reply,
            std::vector<std::string> more = {})
{
    Case c{name, {"--kind", kind, "--bind-ov", kPfmRoot, "R:pfm_empty.xml", "--bind-vo", root, "--reply",
                  std::string("R:") + reply}};
    c.args.insert(c.args.end(), more.begin(), more.end());
    return c;
}

const std::vector<Case> &pfm_cases()
{
    static const std::string ctrl_pfm = kVoPfm + "sysadmincontrollerskandor_lvla_controller";
    static const std::string ctrl_hc = kVo + "sysadmincontrollerskandor_lvla_controller";
    static const std::vector<Case> c = {
        // Empty tree: all three subtrees on get, the counters only on get-config.
        pfm("pfm_get_empty", "10", "pfm_empty.xml"),
        pfm("pfm_get_config_empty", "0", "pfm_empty.xml"),
        // Interface counters on every kind: keys, key errors, completion, deletes, replaces.
        pfm("pfm_intf_keyed_get", "10", "pfm_intf_keyed.xml", {"--show-request-after"}),
        pfm("pfm_intf_keyed_edit", "1", "pfm_intf_keyed.xml"),
        // A copy edits like an edit; a deleted counter goes without its value.
        pfm("pfm_intf_keyed_copy", "8", "pfm_intf_keyed.xml"),
        pfm("pfm_intf_counter_delete_edit", "1", "pfm_intf_counter_delete.xml"),
        // Only valued counters fold into a default walk of intf-list, which
        // hands the entry walker the list node: its entry is an unsupported
        // tag there, and only a bare list path is added.
        pfm("pfm_intf_valued_counter_get", "10", "pfm_intf_valued_counter.xml", {"--debug", "0", "--show-request-after"}),
        pfm("pfm_intf_nokey_edit", "1", "pfm_intf_nokey.xml", {"--debug", "0"}),
        pfm("pfm_intf_nokey_get", "10", "pfm_intf_nokey.xml", {"--show-request-after"}),
        pfm("pfm_intf_key_novalue_edit", "1", "pfm_intf_key_novalue.xml", {"--debug", "0"}),
        pfm("pfm_intf_key_only_get", "10", "pfm_intf_key_only.xml", {"--show-request-after"}),
        // One valued key passes the key check; the empty one after it stops
        // the dispatch and is named as the error node.
        pfm("pfm_intf_key_empty_edit", "1", "pfm_intf_key_empty.xml", {"--debug", "0", "--show-request-after"}),
        pfm("pfm_intf_key_delete_edit", "1", "pfm_intf_key_delete.xml", {"--debug", "0"}),
        // An entry without children: refused on an edit, walked whole on a read.
        pfm("pfm_intf_bare_edit", "1", "pfm_intf_bare.xml", {"--debug", "3"}),
        pfm("pfm_intf_bare_get_config", "0", "pfm_intf_bare.xml", {"--debug", "0"}),
        pfm("pfm_intf_delete", "1", "pfm_intf_delete.xml", {"--show-request-after"}),
        pfm("pfm_intf_replace", "1", "pfm_intf_replace.xml", {"--show-request-after"}),
        pfm("pfm_intf_counters_delete", "1", "pfm_intf_counters_delete.xml", {"--show-request-after"}),
        // A replace of the top container: every counter path removed by the
        // delete pass, then the request's entry merged; the node reads
        // replace again afterwards.
        pfm("pfm_root_replace", "1", "pfm_root_replace.xml", {"--show-request-after"}),
        // A replace inside a replace: the inner one's finish clears the shared
        // pending word, so the top container is left at merge.
        pfm("pfm_nested_replace", "1", "pfm_nested_replace.xml", {"--debug", "0", "--show-request-after"}),
        // A key whose config copy disagrees fails its leafref check: nothing
        // is mapped and the entry is popped again.
        pfm("pfm_intf_leafref_edit", "1", "pfm_intf_leafref.xml", {"--debug", "3", "--show-request-after"}),
        // A delete of intf-counters that still holds a subtree is refused.
        pfm("pfm_intf_counters_delete_children", "1", "pfm_intf_counters_delete_children.xml", {"--debug", "3"}),
        // ASIC errors and fabric planes: gets only; ignored on get-config, refused on edits.
        pfm("pfm_asic_get", "10", "pfm_asic.xml"),
        // A node entry naming its key without a value reads only the list
        // and the key; one naming all-errors and no key gets the key added.
        pfm("pfm_asic_key_novalue_get", "10", "pfm_asic_key_novalue.xml", {"--show-request-after"}),
        pfm("pfm_asic_nokey_get", "10", "pfm_asic_nokey.xml", {"--show-request-after"}),
        // The key and all-errors together: neither completion runs.
        pfm("pfm_asic_key_and_errors_get", "10", "pfm_asic_key_and_errors.xml", {"--show-request-after"}),
        // A valued count under nodes folds into a default walk of nodes: the
        // entry walker takes its entry as an unsupported tag and adds only
        // what its list hook adds.
        pfm("pfm_asic_valued_counter_get", "10", "pfm_asic_valued_counter.xml", {"--debug", "0", "--show-request-after"}),
        pfm("pfm_asic_get_config", "0", "pfm_asic.xml", {"--debug", "0"}),
        pfm("pfm_asic_edit", "1", "pfm_asic.xml", {"--debug", "0"}),
        pfm("pfm_fabric_get", "10", "pfm_fabric.xml"),
        // A valued planeid is a match leaf: no keys-only completion.
        pfm("pfm_fabric_planeid_valued_get", "10", "pfm_fabric_planeid_valued.xml", {"--show-request-after"}),
        pfm("pfm_fabric_edit", "15", "pfm_fabric.xml", {"--debug", "0"}),
        // A plane named by its key beside an unknown child of the tree's own
        // namespace is read whole; beside a foreign child it is not. An ASIC
        // node named by its key alone is read whole; beside a foreign child not.
        pfm("pfm_fabric_unsupported_get", "10", "pfm_fabric_unsupported.xml", {"--debug", "0"}),
        pfm("pfm_asic_entries_get", "10", "pfm_asic_entries.xml", {"--show-request-after"}),
        pfm("pfm_foreign_add", "1", "pfm_foreign.xml"),
        // Native answers into the platform-fault tree.
        answer("pfm_native_intf", "10", kVoPfm + "pfiimcmdoper_lvla_interfaces", "reply_intf.xml", {"--debug", "3"}),
        answer("pfm_native_intf_get_config", "0", kVoPfm + "pfiimcmdoper_lvla_interfaces", "reply_intf.xml"),
        answer("pfm_native_asic", "10", kVoPfm + "asicerroroper_lvla_asicerrors", "reply_asic.xml", {"--debug", "3"}),
        answer("pfm_native_planes", "10", kVoPfm + "fabricplanehealthoper_lvla_fabric", "reply_fabric_planes.xml",
               {"--debug", "3"}),
        // A node entry with its key only, one without children, and one whose
        // two ASIC entries each give an all-errors entry (a foreign child
        // beside them maps nothing); get-config writes nothing.
        answer("pfm_native_asic_entries", "10", kVoPfm + "asicerroroper_lvla_asicerrors", "reply_asic_entries.xml",
               {"--debug", "3"}),
        answer("pfm_native_asic_get_config", "0", kVoPfm + "asicerroroper_lvla_asicerrors", "reply_asic.xml"),
        answer("pfm_native_planes_get_config", "0", kVoPfm + "fabricplanehealthoper_lvla_fabric",
               "reply_fabric_planes.xml"),
        // The controllers model into both trees, and its set tree.
        answer("ctrl_pfm_get", "10", ctrl_pfm, "reply_ctrl_pfm.xml", {"--debug", "3"}),
        answer("ctrl_pfm_get_config", "0", ctrl_pfm, "reply_ctrl_pfm.xml", {"--debug", "3"}),
        answer("ctrl_hc_get", "10", ctrl_hc, "reply_ctrl_hc.xml", {"--debug", "3"}),
        answer("ctrl_hc_get_config", "0", ctrl_hc, "reply_ctrl_hc.xml", {"--debug", "3"}),
        // Unmapped, foreign and childless nodes at each level, in both trees:
        // ignored or handed to their dispatcher, the walk going on.
        answer("ctrl_pfm_edges", "10", ctrl_pfm, "reply_ctrl_pfm_edges.xml", {"--debug", "3"}),
        answer("ctrl_hc_edges", "10", ctrl_hc, "reply_ctrl_hc_edges.xml", {"--debug", "3"}),
        // Only a native entry carrying a delete or remove hands its
        // operation to the entry it becomes.
        answer("ctrl_pfm_entry_ops", "10", ctrl_pfm, "reply_ctrl_ops.xml"),
        answer("ctrl_hc_entry_ops", "10", ctrl_hc, "reply_ctrl_ops.xml"),
        answer("pfm_native_asic_entry_ops", "10", kVoPfm + "asicerroroper_lvla_asicerrors", "reply_asic_ops.xml"),
        answer("ctrl_set_get", "10", kVo + "sysadmincontrollerskandor_lvla_set", "reply_set.xml", {"--debug", "3"}),
        answer("ctrl_set_get_config", "0", kVoPfm + "sysadmincontrollerskandor_lvla_set", "reply_set.xml",
               {"--debug", "3"}),
        answer("ctrl_hc_traced", "10", ctrl_hc, "reply_ctrl_hc.xml", {"--trace", "sandrel-ctrl-hc", "--dump-trace"}),
        answer("ctrl_pfm_traced", "10", ctrl_pfm, "reply_ctrl_pfm.xml", {"--trace", "sandrel-ctrl-pfm", "--dump-trace"}),
        // The set tree's containers go through aliases of the default hook,
        // whose name their trace lines carry.
        answer("ctrl_set_traced", "10", kVo + "sysadmincontrollerskandor_lvla_set", "reply_set.xml",
               {"--trace", "sandrel-ctrl-set", "--dump-trace"}),
    };
    return c;
}

// The fourteen registrations as the framework records them.
TEST(SandrelGolden, Registrations)
{
    tessa_test::TempRoot root;
    int status = 0;
    std::string out = kPlug.run({"--kind", "10", "R:pfm_empty.xml"}, false, &status);
    EXPECT_EQ(status, 0) << out;
    kPlug.check_golden("registrations", out);
}

// A controller namespace that does not fit its field leaves both
// registrations of the controllers model without walkers.
TEST(SandrelGolden, RegistrationTextTooLong)
{
    tessa_test::TempRoot root;
    std::filesystem::create_directories(root.host("/etc"));
    std::ofstream(root.host("/etc/platform.conf"))
        << "yfw.controller_ns_base = urn:example:a-controller-namespace-base-far-too-long-for-its-field:\n";
    int status = 0;
    std::string out = kPlug.run({"--kind", "10", "R:pfm_empty.xml"}, false, &status);
    kPlug.check_golden("registrations_ns_too_long", out);
}

TEST(SandrelGolden, PlatformFault)
{
    tessa_test::TempRoot root;
    kPlug.check_all(pfm_cases());
}

TEST(SandrelGolden, HealthCheckToNative)
{
    tessa_test::TempRoot root;
    kPlug.check_all(hc_cases());
}

TEST(SandrelGolden, NativeToHealthCheck)
{
    tessa_test::TempRoot root;
    kPlug.check_all(native_cases());
}

// One printed tree (after its label line): its nodes as depth, tag,
// value (or none) and namespace (or empty).
struct Line {
    size_t depth;
    std::string tag, ns;
    bool valued;
    std::string value;
};

std::vector<Line> printed(const std::string &out, const std::string &label)
{
    std::vector<Line> got;
    size_t at = out.find("\n" + label + "\n");
    if (at == std::string::npos)
        return got;
    std::istringstream in(out.substr(at + label.size() + 2));
    for (std::string line; std::getline(in, line);) {
        size_t indent = line.find_first_not_of(' ');
        if (line.empty() || indent == std::string::npos || !isalpha((unsigned char)line[indent]) ||
            line.back() == ':')
            break;
        Line l{indent / 2, "", "", false, ""};
        std::string body = line.substr(indent);
        l.tag = body.substr(0, body.find(' '));
        if (l.tag.back() == ':')  // the next label ("oc-to-native: ...")
            break;
        if (size_t q = body.find(" = \""); q != std::string::npos) {
            l.valued = true;
            l.value = body.substr(q + 4, body.find('"', q + 4) - q - 4);
        }
        if (size_t b = body.rfind('{'); b != std::string::npos && body.back() == '}')
            l.ns = body.substr(b + 1, body.size() - b - 2);
        got.push_back(l);
    }
    return got;
}

// The leaves (nodes without children) of a printed tree, as paths.
std::set<std::string> leaf_paths(const std::vector<Line> &t)
{
    std::set<std::string> paths;
    std::vector<std::string> stack;
    for (size_t i = 0; i < t.size(); i++) {
        stack.resize(t[i].depth);
        stack.push_back(t[i].tag);
        if (i + 1 < t.size() && t[i + 1].depth > t[i].depth)
            continue;
        std::string p;
        for (const std::string &s : stack)
            p += "/" + s;
        paths.insert(p);
    }
    return paths;
}

// The printed native tree whose top node is `top`, as XML with a value at
// every leaf the request left without one.
std::string reply_xml(const std::vector<Line> &t, const std::string &top)
{
    std::string xml;
    std::vector<std::string> open;
    bool in = false;
    int n = 0;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i].depth == 0)
            in = t[i].tag == top;
        if (!in)
            continue;
        while (open.size() > t[i].depth) {
            xml += "</" + open.back() + ">";
            open.pop_back();
        }
        xml += "<" + t[i].tag + (t[i].ns.empty() ? "" : " xmlns=\"" + t[i].ns + "\"") + ">";
        bool leaf = !(i + 1 < t.size() && t[i + 1].depth > t[i].depth);
        if (leaf) {
            xml += t[i].valued ? t[i].value : std::to_string(++n);  // counts must be numbers
            xml += "</" + t[i].tag + ">";
        } else {
            open.push_back(t[i].tag);
        }
    }
    while (!open.empty()) {
        xml += "</" + open.back() + ">";
        open.pop_back();
    }
    return xml;
}

// Every leaf a get names comes back: the request through the health-check
// root, a native reply holding a value at exactly each native path it
// asked for, and that reply through the module's native walker.
TEST(SandrelGolden, GetsRoundTrip)
{
    tessa_test::TempRoot root;
    const struct {
        const char *subtree, *native_root, *top;
        std::vector<std::string> not_back;
    } trips[] = {
        {"cpu", "wdsysmonfdoper_lvla_systemmonitoring", "system-monitoring", {}},
        {"free-mem", "ntomiscoper_lvla_memorysummary", "memory-summary", {}},
        {"shared-mem", "ntomiscoper_lvla_memorysummary", "memory-summary", {}},
        {"dravo-health", "dravooper_lvla_dravo", "dravo", {}},
        {"file-system", "shellutilfilesystemoper_lvla_filesystem", "file-system", {}},
        {"fpd", "showfpdlocngoper_lvla_showfpd", "show-fpd", {}},
        {"intf-oor", "dpaportmapperoper_lvla_oor", "oor", {}},
        {"fabric-health", "fabricplanehealthoper_lvla_fabric", "fabric", {}},
        {"platform", "platformoper_lvla_platform", "platform", {}},
        {"redundancy", "infrarmfoper_lvla_redundancy", "redundancy", {}},
    };
    for (const auto &t : trips) {
        int status = 0;
        std::string req = std::string("R:rt_") + t.subtree + "_all.xml";
        std::string out = kPlug.run({"--kind", "10", "--bind-ov", kHcRoot, req}, true, &status);
        ASSERT_EQ(status, 0) << t.subtree << out;
        std::set<std::string> named = leaf_paths(printed(out, "request: kind=10"));
        for (const std::string &n : t.not_back)
            named.erase(n);
        ASSERT_GT(named.size(), 1u) << t.subtree << out;
        std::string reply = root.host(std::string("/reply_") + t.subtree + ".xml");
        std::ofstream(reply) << reply_xml(printed(out, "native:"), t.top) << "\n";
        out = kPlug.run({"--kind", "10", "--bind-ov", kHcRoot, req, "--bind-vo", kVo + t.native_root, "--reply", reply},
                        true, &status);
        ASSERT_EQ(status, 0) << t.subtree << out;
        std::set<std::string> back = leaf_paths(printed(out, "oc:"));
        for (const std::string &n : named)
            EXPECT_TRUE(back.count(n)) << t.subtree << ": " << n << " does not come back\n" << out;
    }
}

// Every leaf a platform-fault get names comes back, through each native
// module that answers it (the planes through both of theirs).
TEST(SandrelGolden, PlatformFaultGetsRoundTrip)
{
    tessa_test::TempRoot root;
    const struct {
        const char *subtree, *native_root, *top;
    } trips[] = {
        {"intf-counters", "pfiimcmdoper_lvla_interfaces", "interfaces"},
        {"asic-errors", "asicerroroper_lvla_asicerrors", "asic-errors"},
        {"fabric-stats", "fabricplanehealthoper_lvla_fabric", "fabric"},
        {"fabric-stats", "sysadmincontrollerskandor_lvla_controller", "controller"},
    };
    for (const auto &t : trips) {
        int status = 0;
        std::string req = std::string("R:rt_pfm_") + t.subtree + "_all.xml";
        std::string out = kPlug.run({"--kind", "10", "--bind-ov", kPfmRoot, req}, true, &status);
        ASSERT_EQ(status, 0) << t.subtree << out;
        std::set<std::string> named = leaf_paths(printed(out, "request: kind=10"));
        ASSERT_FALSE(named.empty()) << out;
        std::string reply = root.host(std::string("/reply_") + t.top + ".xml");
        std::ofstream(reply) << reply_xml(printed(out, "native:"), t.top) << "\n";
        out = kPlug.run({"--kind", "10", "--bind-ov", kPfmRoot, req, "--bind-vo", kVoPfm + t.native_root, "--reply",
                         reply},
                        true, &status);
        ASSERT_EQ(status, 0) << t.subtree << out;
        std::set<std::string> back = leaf_paths(printed(out, "oc:"));
        for (const std::string &n : named)
            EXPECT_TRUE(back.count(n)) << t.top << ": " << n << " does not come back\n" << out;
    }
}

}  // namespace

// libquenda through the real yfwmap, its roots bound by name: one request
// (and native reply) per case, the printed trees, status, error node and
// path compared with the case's golden file. libmirrel is loaded as the
// library libquenda needs. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libquenda.so", "manageability/yang/framework/mapping/ietf-if/test"};

const char *const kIfs = "ymap_iv_ietf_if_ietfinterfaces_lvla_interfaces";
const char *const kState = "ymap_iv_ietf_if_ietfinterfaces_lvla_interfacesstate";
const char *const kCfgs = "ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations";
const char *const kGlobal = "ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_globalinterfaceconfiguration";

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

}  // namespace

// libraddle through the real yfwmap, its roots bound by name: one request
// per case, the printed trees, status, error node and path compared with
// the case's golden file. The outside IETF static-route and OSPF libraries
// are the platform stand-ins, whose markers show what they were handed.
// YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "plat_root.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libraddle.so", "manageability/yang/framework/mapping/welk/test"};

const char *const kRouting = "ymap_iv_ietf_rtg_ietfrouting_lvla_routing";
const char *const kState = "ymap_iv_ietf_rtg_ietfrouting_lvla_routingstate";
const char *const kIfAug = "ymap_iv_ietf_rtg_ietfrouting_augment_lvla_interface";
#define VI_CFG "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_"
#define VI_AGENT "ymap_vi_ietf_rtg_zorvanekelvoveskwelkagentoper_"

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

std::vector<std::string> iv(const char *root, const char *kind, const char *req, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--bind-ov", root, "--kind", kind, std::string("R:") + req};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::vector<std::string> rt(const char *kind, const char *req, std::vector<std::string> more = {})
{
    return iv(kRouting, kind, req, std::move(more));
}

// A read whose native reply goes through a native root; the request (a
// routing-state tree that maps to nothing native) keeps the IETF-to-native
// half of the output empty.
std::vector<std::string> vi(const char *root, const char *kind, const char *reply, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--bind-ov", kState, "--bind-vo", root, "--kind", kind, "R:state_quiet.xml",
                                  "--reply", std::string("R:") + reply};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        {"no_bind", {"--kind", "1", "R:road.xml"}},
        // The road: instance B with interface I becomes VRF B, created, and
        // the interface active in it.
        {"road_edit", rt("1", "road.xml", {"--debug", "3"})},
        {"road_get", rt("10", "road.xml")},
        {"default_edit", rt("1", "default.xml")},
        // Deleted by its key: the VRF entry carries the delete, its name is
        // written but no create (fault mended), the rest walked as removes.
        {"delete_by_key", rt("1", "delete_by_key.xml", {"--show-request-after"})},
        {"delete_by_key_copy", rt("8", "delete_by_key.xml")},
        // Deleted with a leaf beside its key: no walk of the rest, and
        // still no create.
        {"delete_with_description", rt("1", "delete_with_description.xml", {"--show-request-after"})},
        // Read by its key alone: every other child walked with the entry.
        {"get_by_key", rt("10", "name_only.xml", {"--trace", "raddle-key", "--dump-trace"})},
        // Bare roots.
        {"routing_bare_get", rt("10", "routing_bare.xml")},
        {"routing_bare_get_config", rt("0", "routing_bare.xml")},
        {"routing_bare_edit", rt("1", "routing_bare.xml")},
        {"routing_bare_delete", rt("1", "routing_bare_delete.xml", {"--show-request-after"})},
        {"state_bare_get", iv(kState, "10", "state_bare.xml", {"--trace", "raddle-state", "--dump-trace"})},
        {"state_bare_get_config", iv(kState, "0", "state_bare.xml")},
        {"state_bare_edit", iv(kState, "1", "state_bare.xml")},
        {"state_named_get", iv(kState, "10", "state_named.xml")},
        {"state_named_get_config", iv(kState, "0", "state_named.xml", {"--debug", "0"})},
        {"state_named_edit", iv(kState, "1", "state_named.xml")},
        {"state_type_get", iv(kState, "10", "state_type.xml")},
        // The state tree's leaves and entries map nothing but the VRF name
        // and the interfaces: the first one named ends the get with 55; an
        // entry without children is read whole and writes nothing; a
        // foreign child passes and its next sibling is walked.
        {"state_interface_entries_get", iv(kState, "10", "state_interface_entries.xml", {"--debug", "3"})},
        {"state_rib_name_get", iv(kState, "10", "state_rib_name.xml")},
        {"state_rib_empty_get", iv(kState, "10", "state_rib_empty.xml")},
        {"state_protocol_keys_get", iv(kState, "10", "state_protocol_keys.xml")},
        {"state_protocol_valueless_key_get", iv(kState, "10", "state_protocol_valueless_key.xml")},
        {"state_route_preference_get", iv(kState, "10", "state_route_preference.xml", {"--trace", "raddle-route", "--dump-trace"})},
        {"state_foreign_get", iv(kState, "10", "state_foreign.xml")},
        // Leaves without counterpart answer 55 and end the dispatch.
        {"leaves_55", rt("1", "leaves_55.xml")},
        {"rib_named", rt("1", "rib_named.xml")},
        {"description_edit", rt("1", "description.xml")},
        {"description_get", rt("10", "description.xml")},
        {"description_delete", rt("1", "description_delete.xml")},
        // Keys.
        {"key_not_first", rt("1", "key_not_first.xml", {"--debug", "0"})},
        {"key_empty_edit", rt("1", "key_empty.xml", {"--debug", "0"})},
        {"key_empty_get", rt("10", "key_empty.xml", {"--show-request-after"})},
        {"key_deleted", rt("1", "key_deleted.xml", {"--debug", "0"})},
        {"entry_no_keys_edit", rt("1", "entry_no_keys.xml", {"--debug", "0"})},
        {"entry_no_keys_get_config", rt("0", "entry_no_keys.xml")},
        // Interfaces: a delete takes the interface out of the VRF (fault mended).
        {"interface_delete", rt("1", "interface_delete.xml")},
        // Routing protocols: two keys, static routes by instance type, OSPF.
        {"static4_vrf_edit", rt("1", "protocol_static4.xml")},
        {"static4_vrf_get", rt("10", "protocol_static4.xml")},
        {"static6_default_edit", rt("1", "protocol_static6_default.xml")},
        {"static_notype_edit", rt("1", "protocol_static_notype.xml")},
        {"static_notype_get", rt("10", "protocol_static_notype.xml")},
        {"static_own_ns_child_edit", rt("1", "static_own_ns_child.xml")},
        {"static_own_ns_child_get", rt("10", "static_own_ns_child.xml")},
        {"protocol_description_55", rt("1", "protocol_description.xml")},
        {"protocol_name_first", rt("1", "protocol_name_first.xml", {"--debug", "0"})},
        // Deleted by both keys: walked whole (fault mended), static routes
        // of an instance of another type with the walk-all word raised.
        {"protocol_delete_keys", rt("1", "protocol_delete_keys.xml", {"--show-request-after"})},
        {"protocol_no_children", rt("1", "protocol_no_children.xml", {"--debug", "0"})},
        // A protocol entry of its type alone; a protocol key without value
        // or carrying a delete, and a RIB name without value, refused on an
        // edit.
        {"protocol_type_only_edit", rt("1", "protocol_type_only.xml")},
        {"protocol_key_valueless_edit", rt("1", "protocol_key_valueless.xml", {"--debug", "0"})},
        {"protocol_key_deleted_edit", rt("1", "protocol_key_deleted.xml", {"--debug", "0"})},
        {"rib_name_valueless_edit", rt("1", "rib_name_valueless.xml", {"--debug", "0"})},
        // The interfaces container deleted or removed whole, bare or with an
        // interface, is refused with a message: the request names no
        // interface to take out of the VRF, and a listed one, carrying no
        // delete of its own, would be put into it (fault mended).
        {"interfaces_delete_bare", rt("1", "interfaces_delete_bare.xml", {"--trace", "raddle-ifdel", "--dump-trace"})},
        {"interfaces_remove_bare", rt("1", "interfaces_remove_bare.xml")},
        {"interfaces_delete_listed", rt("1", "interfaces_delete_listed.xml")},
        // The routing-protocols container deleted with an OSPF entry is
        // refused (the entry would create and start the process: fault
        // mended); deleted bare, it is walked whole.
        {"protocols_delete_listed", rt("1", "protocols_delete_listed.xml")},
        {"protocols_delete_bare", rt("1", "protocols_delete_bare.xml")},
        // Likewise static routes: deleted with a route listed, refused (the
        // route would be handed on as an edit); deleted bare, the VRF's
        // native static-route entry is deleted.
        {"static_delete_listed", rt("1", "static_delete_listed.xml")},
        {"static_delete_bare", rt("1", "static_delete_bare.xml")},
        {"protocols_bare_get_config", rt("0", "protocols_bare.xml", {"--debug", "0"})},
        {"ospfv2_vrf_edit", rt("1", "ospfv2_vrf.xml")},
        {"ospfv2_default_edit", rt("1", "ospfv2_default.xml")},
        {"ospfv3_edit", rt("1", "ospfv3.xml")},
        // A deleted OSPF starts nothing (fault mended).
        {"ospfv2_delete", rt("1", "ospfv2_delete.xml")},
        // Foreign augmentations.
        {"foreign_add", rt("1", "foreign_add.xml")},
        {"foreign_get", rt("0", "foreign_add.xml")},
        // The interface augmentation.
        {"interface_augment_edit", iv(kIfAug, "1", "instance_augment.xml", {"--debug", "3"})},
        {"interface_augment_get", iv(kIfAug, "10", "instance_augment.xml")},
        {"interface_augment_other_edit", iv(kIfAug, "1", "instance_augment_other.xml", {"--debug", "0"})},
        // Native VRFs to IETF routing instances.
        {"vrfs_two_get_config", vi(VI_CFG "lvla_vrfs", "0", "reply_vrfs_two.xml", {"--trace", "raddle-vrfs", "--dump-trace"})},
        {"vrfs_two_get", vi(VI_CFG "lvla_vrfs", "10", "reply_vrfs_two.xml")},
        {"vrfs_empty", vi(VI_CFG "lvla_vrfs", "0", "reply_vrfs_empty.xml", {"--debug", "3"})},
        {"vrf_keyless", vi(VI_CFG "lvla_vrfs", "0", "reply_vrf_keyless.xml", {"--debug", "0"})},
        {"vrf_delete", vi(VI_CFG "lvla_vrfs", "0", "reply_vrf_delete.xml")},
        {"vrf_unlisted", vi(VI_CFG "lvla_vrfs", "0", "reply_vrf_unlisted.xml", {"--debug", "3"})},
        {"global_af", vi(VI_CFG "lvla_globalaf", "0", "reply_global_af.xml")},
        // A "vrf" of another namespace under vrfs is a VRF all the same.
        {"vrf_foreign_tag", vi(VI_CFG "lvla_vrfs", "0", "reply_vrf_foreign_tag.xml")},
        // An afs of another namespace goes to the interface augment's dispatcher.
        {"aug_if_afs_foreign", vi(VI_CFG "augment_lvla_interface_configuration", "0", "reply_if_afs_foreign.xml", {"--debug", "3"})},
        {"srlg_full", vi(VI_CFG "lvla_srlg", "0", "reply_srlg_full.xml", {"--debug", "0"})},
        // Foreign enable and groups are walked as the native ones; an
        // unlisted and a foreign tag of an interface pass and the next
        // child is walked; a bare srlg only calls its hook.
        {"srlg_odd", vi(VI_CFG "lvla_srlg", "0", "reply_srlg_odd.xml", {"--trace", "raddle-srlg", "--dump-trace"})},
        {"srlg_empty", vi(VI_CFG "lvla_srlg", "0", "reply_srlg_empty.xml", {"--debug", "3"})},
        {"vrf_groups", vi(VI_CFG "lvla_vrfgroups", "0", "reply_vrf_groups.xml", {"--trace", "raddle-vrfgroups", "--dump-trace"})},
        {"selective_download", vi(VI_CFG "lvla_selectivevrfdownload", "0", "reply_selective.xml")},
        // The three augment walkers, each with its own tag and another one.
        {"aug_if_vrf", vi(VI_CFG "augment_lvla_interface_configuration", "0", "reply_if_vrf.xml", {"--debug", "3"})},
        {"aug_if_vrf_other_tag", vi(VI_CFG "augment_lvla_interface_configuration", "0", "reply_if_afs.xml", {"--debug", "3"})},
        {"aug_if_afs", vi(VI_CFG "augment_lvlb_interface_configuration", "0", "reply_if_afs.xml", {"--trace", "raddle-afs", "--dump-trace"})},
        {"aug_notification", vi(VI_CFG "augment_lvla_notification", "0", "reply_notification.xml", {"--debug", "3"})},
        // The VRF agent's tree to IETF routing state, on gets only.
        {"agent_interfaces_get", vi(VI_AGENT "lvla_welkagent", "10", "reply_agent_interfaces.xml")},
        {"agent_interfaces_get_config", vi(VI_AGENT "lvla_welkagent", "0", "reply_agent_interfaces.xml", {"--debug", "3"})},
        {"agent_empty_interfaces_get", vi(VI_AGENT "lvla_welkagent", "10", "reply_agent_empty_interfaces.xml")},
        {"agent_full_get", vi(VI_AGENT "lvla_welkagent", "10", "reply_agent_full.xml", {"--debug", "0"})},
    };
    return c;
}

TEST(RaddleGolden, Cases)
{
    tessa_test::TempRoot root;
    kPlug.check_all(cases());
}

// The outside libraries' statuses, from the stand-ins' platform facts:
// OSPFv2 hands its status up only for an instance of neither known type
// (and, writing nothing else, for a delete), OSPFv3 never; a static-route failure is the answer of an edit, not of a read.
TEST(RaddleGolden, OutsideStatus)
{
    tessa_test::TempRoot root;
    std::string conf = root.host("/etc/platform.conf");
    ASSERT_EQ(plat_mkdirs_for(conf.c_str()), 0);
    std::ofstream(conf) << "ietfrtg.ospf.status=0xaaf2ee00\nietfrtg.static4.status=0xaaf2f400\n";
    const std::vector<Case> c = {
        {"outside_ospfv2_vrf", rt("1", "ospfv2_vrf.xml")},
        {"outside_ospfv2_other_type", rt("1", "ospfv2_other_type.xml")},
        {"outside_ospfv2_delete", rt("1", "ospfv2_delete.xml")},
        {"outside_ospfv3", rt("1", "ospfv3.xml")},
        {"outside_static4_edit", rt("1", "protocol_static4.xml")},
        {"outside_static4_get", rt("10", "protocol_static4.xml")},
    };
    kPlug.check_all(c);
}

// A failed write of a VRF's name ends the walk: the entry's later leaves
// and the later VRFs are not written, and its status is the answer.
TEST(RaddleGolden, FailedVrfNameWrite)
{
    tessa_test::TempRoot root;
    int status = 0;
    std::string out = kPlug.run(vi(VI_CFG "lvla_vrfs", "0", "reply_vrfs_two.xml"), true, &status,
                                {{"YFW_TEST_REFUSE_PATH", "/routing/routing-instance/name"}});
    EXPECT_NE(status, 0) << out;
    kPlug.check_golden("vrf_name_write_refused", out);
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is: the default routing instance and an IPv6 static protocol.
TEST(RaddleFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    writes += kPlug.check_failed_writes(rt("1", "default.xml"));
    writes += kPlug.check_failed_writes(rt("1", "protocol_static6_default.xml"));
    EXPECT_GE(writes, 8u);
}

}  // namespace

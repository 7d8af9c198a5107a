// libpavonel through the real yfwmap and the network-instance stand-in,
// with a data store seeded by polmgr: pbr policy maps P1 (rules 10_P1 and
// 20_P1) and Q (10_Q), a qos policy map P1, and the traffic class maps of
// those rules beside 10_P10, 10_xP1 and a name without "_". One request
// per case, the printed trees, status, error node and path compared with
// the case's golden file. The class maps 10_P1 (two IPv4 sources, source
// ports 80 and 1000-2000), 20_P1 (one IPv4 source, destination ports
// 5000-5010), 50_P1 (IPv6 source 2001:db8::/32) and 60_P1 (ethertype, protocol
// and DSCP) hold matches. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bag.h"
#include "dravo.h"
#include "dravo_testsupport.h"
#include "ocqos_records_bag.h"
#include "tessa_test.h"
#include "yfw_dispatch.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

#include <set>

namespace {

const ymap_test::Plugin kPlug{"libpavonel.so", "manageability/yang/framework/mapping/oc-ni/policy-forwarding/test"};
const char kOv[] = "ymap_ov_ocni_openconfignetworkinstance_lvla_network_instances";

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

std::vector<std::string> req(const char *kind, const char *file, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--bind-ov", kOv, "--kind", kind, std::string("R:") + file};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

const char kVo[] = "ymap_vo_ocni_vesk_policymgr_lvla_policymanager";

const char kVoIntf[] = "ymap_vo_ocni_vesk_ifmgr_lvla_interfaceconfigurations";
const char kVoVrf[] = "ymap_vo_ocni_vesk_pbrvrfpolicy_lvla_vrfpolicy";
const char kVoOper[] = "ymap_vo_ocni_vesk_privateocnipfoper_lvla_ocnipf";

std::vector<std::string> reply(const char *kind, const char *request, const char *answer,
                               std::vector<std::string> more = {}, const char *vo = kVo)
{
    std::vector<std::string> a = {"--bind-ov", kOv, "--bind-vo", vo, "--kind", kind, std::string("R:") + request,
                                  "--reply", std::string("R:") + answer};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

const std::vector<std::string> kErrors = {"--debug", "0"};

void seed(const tessa_test::TempRoot &root)
{
    std::string out;
    ASSERT_EQ(tessa_test::run_capture({tessa_test::bin_path("polmgr"), "load", kPlug.here("seed_policies.xml"),
                                       kPlug.here("seed_interfaces.xml")},
                                      &out),
              0)
        << out;
    const std::string imc = root.host("/etc/imc/interfaces");
    ASSERT_EQ(tessa_test::run_capture({"/bin/mkdir", "-p", imc.substr(0, imc.rfind('/'))}, &out), 0);
    std::ofstream(imc) << "1 Ethernet0/0/0/1\n2 Ethernet0/0/0/2\n3 Ethernet0/0/0/3\n9 Ethernet0/0/0/9\n";
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // Network instances other than "DEFAULT": an edit is refused, a
        // read or a remove skipped, a delete refused.
        {"ni_red_merge", req("1", "ni_red_merge.xml", kErrors)},
        {"ni_red_get", req("0", "ni_red_merge.xml")},
        {"ni_red_remove", req("1", "ni_red_policies.xml")},
        {"ni_red_delete", req("1", "ni_red_delete.xml")},
        {"ni_lower_default", req("1", "ni_lower_default.xml")},
        {"ni_lower_default_get", req("10", "ni_lower_default.xml")},
        // Deletes: every pbr policy map with its class maps; one policy
        // with only the class maps named after it.
        {"policies_delete", req("1", "policies_delete.xml", kErrors)},
        {"policy_delete_p1", req("1", "policy_delete_p1.xml")},
        {"rule_delete", req("1", "rule_delete.xml")},
        // A new policy needs its type; an existing one takes rules without.
        {"policy_new_no_type", req("1", "policy_new_no_type.xml", kErrors)},
        {"policy_new_bad_type", req("1", "policy_new_bad_type.xml", kErrors)},
        {"policy_new_pbr", req("1", "policy_new_pbr.xml")},
        {"policy_merge_existing", req("1", "policy_merge_existing.xml")},
        {"policy_slash", req("1", "policy_slash.xml")},
        {"type_delete", req("1", "type_delete.xml")},
        {"type_replace", req("1", "type_replace.xml")},
        // Sequence ids are digits only, on reads too.
        {"seq_1a", req("1", "seq_1a.xml")},
        {"seq_1a_get", req("0", "seq_1a.xml")},
        // Reads: get-config lays out the rule; get-oper only the containers
        // and fails on the valueless type.
        {"get_policy", req("0", "get_policy.xml")},
        {"get_policy_oper", req("10", "get_policy.xml", {"--read-options", "1", "--data-type", "2"})},
        // New rules: one address family, no l2 beside a protocol.
        {"rule_v4_and_l2", req("1", "rule_v4_and_l2.xml", kErrors)},
        {"rule_v4_and_v6", req("1", "rule_v4_and_v6.xml", kErrors)},
        {"rule_transport_only", req("1", "rule_transport_only.xml", kErrors)},
        {"rule_l2_bad_ethertype", req("1", "rule_l2_bad_ethertype.xml")},
        // Addresses: a host source over the two stored, lengths of the
        // destination, an IPv6 delete without value, the last family match,
        // another family over a stored IPv4 match, an IPv6 text passed on.
        {"addr_src_over_two", req("1", "addr_src_over_two.xml")},
        {"addr_src_24", req("1", "addr_src_24.xml")},
        {"addr_dst_24", req("1", "addr_dst_24.xml")},
        {"addr_dst_0", req("1", "addr_dst_0.xml")},
        {"addr_dst_33", req("1", "addr_dst_33.xml", kErrors)},
        {"addr_dst_1a_get", req("0", "addr_dst_1a.xml", kErrors)},
        {"addr_dst_bare", req("1", "addr_dst_bare.xml", kErrors)},
        {"addr_v6_delete", req("1", "addr_v6_delete.xml")},
        {"addr_last_delete", req("1", "addr_last_delete.xml", kErrors)},
        {"addr_v6_conflict", req("1", "addr_v6_conflict.xml", kErrors)},
        {"addr_get", req("0", "addr_get.xml")},
        {"addr_get_oper", req("10", "addr_get.xml", {"--read-options", "1", "--data-type", "2"})},
        {"addr_new_rule", req("1", "addr_new_rule.xml")},
        // A delete without value: a rule without class map fails, a class
        // map without a match of the kind gives nothing to delete.
        {"addr_delete_unread", req("1", "addr_delete_unread.xml", kErrors)},
        {"addr_delete_none", req("1", "addr_delete_none.xml")},
        // Ports: 443 over 80 and 1000-2000, ANY, deletes without value.
        {"port_443", req("1", "port_443.xml")},
        {"port_any", req("1", "port_any.xml", kErrors)},
        // Only the capital letters refuse, at the start of any value; "any"
        // goes on to validation.
        {"port_any_lower", req("1", "port_any_lower.xml", kErrors)},
        {"port_any_prefix", req("1", "port_any_prefix.xml", kErrors)},
        {"port_dst_delete", req("1", "port_dst_delete.xml")},
        {"port_dst_delete_none", req("1", "port_dst_delete_none.xml")},
        {"port_get", req("0", "port_get.xml")},
        // A get-oper request is refused; a delete with a value removes that
        // value as given; a range is written as it came.
        {"port_get_oper", req("10", "port_get.xml", {"--read-options", "1", "--data-type", "2"})},
        {"port_src_delete_value", req("1", "port_src_delete_value.xml")},
        {"port_range", req("1", "port_range.xml")},
        // Protocols, DSCP sets, ethertypes and MAC addresses; 60_P1 holds
        // ethertype ipv4, protocol udp and DSCP af11 (by name) and 5.
        {"proto_gre_over_udp", req("1", "proto_gre_over_udp.xml")},
        {"proto_v6_41", req("1", "proto_v6_41.xml", kErrors)},
        {"proto_new_udp", req("1", "proto_new_udp.xml")},
        {"proto_delete_stored", req("1", "proto_delete_stored.xml")},
        {"proto_get", req("0", "proto_get.xml")},
        // IPv4 protocol 41 written and deleted as "41"; a protocol outside
        // the four refused on write, its delete read back from the store;
        // the last family match kept; get-oper reads of the protocol and
        // DSCP leaves laid out as any read.
        {"proto_v4_41", req("1", "proto_v4_41.xml")},
        {"proto_v4_41_delete", req("1", "proto_v4_41_delete.xml")},
        {"proto_unmapped", req("1", "proto_unmapped.xml", kErrors)},
        {"proto_unmapped_delete", req("1", "proto_unmapped_delete.xml")},
        {"proto_last_delete", req("1", "proto_last_delete.xml", kErrors)},
        {"proto_get_oper", req("10", "proto_get.xml", {"--read-options", "1", "--data-type", "2"})},
        {"dscp_get_oper", req("10", "dscp_get.xml", {"--read-options", "1", "--data-type", "2"})},
        {"dscp_delete_named", req("1", "dscp_delete_named.xml")},
        {"dscp_v6_over_v4", req("1", "dscp_v6_over_v4.xml", kErrors)},
        {"ethertype_v6", req("1", "ethertype_v6.xml")},
        {"ethertype_hex", req("1", "ethertype_hex.xml")},
        {"ethertype_delete", req("1", "ethertype_delete.xml")},
        {"ethertype_get_oper", req("10", "ethertype_v6.xml", {"--read-options", "1", "--data-type", "2"})},
        {"mac_delete", req("1", "mac_delete.xml")},
        {"mac_null", req("1", "mac_null.xml")},
        // Interfaces: Ethernet0/0/0/1 has P1 applied, 0/0/0/2 Q, 0/0/0/3
        // both; 0/0/0/9 nothing.
        {"intf_merge", req("1", "intf_merge.xml")},
        {"intf_replace_one", req("1", "intf_replace_one.xml")},
        {"intf_replace_none", req("1", "intf_replace_none.xml")},
        {"intf_replace_two", req("1", "intf_replace_two.xml", kErrors)},
        {"intf_ref_mismatch", req("1", "intf_ref_mismatch.xml")},
        {"intf_apply_delete", req("1", "intf_apply_delete.xml")},
        {"intf_delete_one", req("1", "intf_delete_one.xml")},
        {"intf_delete_all", req("1", "intf_delete_all.xml")},
        {"intf_red", req("1", "intf_red.xml")},
        {"intf_get_oper", req("10", "intf_merge.xml", {"--read-options", "1", "--data-type", "2"})},
        // Actions: P2's rules hold a next hop (10_P2), a VRF redirect
        // (20_P2, IPv6), drop and decap-gre (30_P2), and a VRF redirect
        // before ten next hops (40_P2).
        {"act_ni_default", req("1", "act_ni_default.xml")},
        {"act_ni_default_get", req("0", "act_ni_default.xml")},
        {"act_ni_default_vrf", req("1", "act_ni_default_vrf.xml")},
        {"act_ni_on_pbr", req("1", "act_ni_on_pbr.xml", kErrors)},
        {"act_ni_on_pbr_copy", req("8", "act_ni_on_pbr.xml")},
        {"act_ni_new_rule", req("1", "act_ni_new_rule.xml")},
        {"act_nh_v4", req("1", "act_nh_v4.xml")},
        {"act_nh_v6_on_v4", req("1", "act_nh_v6_on_v4.xml")},
        {"act_nh_mapped", req("1", "act_nh_mapped.xml")},
        {"act_nh_three_groups", req("0", "act_nh_three_groups.xml")},
        {"act_nh_host", req("1", "act_nh_host.xml")},
        {"act_nh_delete", req("1", "act_nh_delete.xml")},
        {"act_nh_many", req("1", "act_nh_many.xml")},
        {"act_discard_false", req("1", "act_discard_false.xml")},
        {"act_discard_yes", req("1", "act_discard_yes.xml")},
        {"act_gre_yes", req("1", "act_gre_yes.xml")},
        {"act_discard_on_vrf", req("1", "act_discard_on_vrf.xml")},
        {"act_type_excl", req("1", "act_type_excl.xml")},
        {"act_type_excl_ni", req("1", "act_type_excl_ni.xml")},
        {"act_delete_container", req("1", "act_delete_container.xml")},
        // Address families of VRF "default": both set, IPV6 deleted, the
        // list deleted whole, an entry without its key, a read.
        {"af_both", req("1", "af_both.xml")},
        {"af_v6_delete", req("1", "af_v6_delete.xml")},
        {"af_all_delete", req("1", "af_all_delete.xml")},
        {"af_no_key", req("1", "af_no_key.xml")},
        {"af_get", req("0", "af_both.xml")},
        // Native policy maps and class maps read back: names split at the
        // first "_", sequence ids of 32 bits with a leading number, a rule
        // of Q naming P's class, no policy-maps container, get-oper.
        {"reply_names", reply("0", "get_all.xml", "reply_names.xml", kErrors)},
        {"reply_no_pmaps", reply("0", "get_all.xml", "reply_no_pmaps.xml", kErrors)},
        {"reply_oper", reply("10", "get_all.xml", "reply_names.xml", {"--read-options", "1", "--data-type", "2"})},
        // Matches and actions read back into their rules: netmasks
        // 255.255.0.0, 255.0.255.0 and 0.0.0.0, a missing prefix length,
        // protocols gre, 17 and 6, DSCP names kept, ranges kept, flag
        // actions "true"; an unknown ethertype; interfaces and VRF policies.
        {"reply_matches", reply("0", "get_all.xml", "reply_matches.xml", kErrors)},
        {"reply_bad_ethertype", reply("0", "get_all.xml", "reply_bad_ethertype.xml", kErrors)},
        {"reply_missing_key", reply("0", "get_all.xml", "reply_missing_key.xml", kErrors)},
        {"reply_interfaces", reply("0", "get_all.xml", "reply_interfaces.xml", {}, kVoIntf)},
        {"reply_interfaces_oper",
         reply("10", "get_all.xml", "reply_interfaces.xml", {"--read-options", "1", "--data-type", "2"}, kVoIntf)},
        {"reply_vrf", reply("0", "get_all.xml", "reply_vrf.xml", {}, kVoVrf)},
        // Rule state leaves are asked for on gets only.
        {"state_get", req("10", "state_leaves.xml")},
        {"state_get_config", req("0", "state_leaves.xml")},
        // The reported rule state, walked from the operational tree into
        // its rules: gets and get-oper requests only; protocols by name and
        // number, 6 without a name; a rule without its sequence id passed
        // over; an unknown ethertype refused.
        {"state_reply_get", reply("10", "state_leaves.xml", "reply_state.xml", {}, kVoOper)},
        {"state_reply_oper",
         reply("10", "state_leaves.xml", "reply_state.xml", {"--read-options", "1", "--data-type", "2"}, kVoOper)},
        {"state_reply_get_config", reply("0", "state_leaves.xml", "reply_state.xml", {}, kVoOper)},
        {"state_reply_bad_ethertype", reply("10", "state_leaves.xml", "reply_state_bad_ethertype.xml", kErrors, kVoOper)},
    };
    return c;
}

TEST(PavonelGolden, Cases)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed(root);
    kPlug.check_all(cases());
}

// Without the data-store client library a new policy cannot be looked up:
// the status says so and nothing is bound.
TEST(PavonelGolden, MarkerAbsent)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    ASSERT_EQ(unlink(root.host(DRAVO_LIB_PATH).c_str()), 0);
    int status = 0;
    kPlug.check_golden("marker_absent", kPlug.run(req("1", "policy_new_pbr.xml", kErrors), true, &status));
}

// With no pbr policy map in the store, a delete of all policies writes
// only the policy-maps container and is handled.
TEST(PavonelGolden, EmptyStore)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    kPlug.check_all(std::vector<Case>{{"policies_delete_empty", req("1", "policies_delete.xml", kErrors)}});
}

// Stored records put in the store as they are, most of them records
// polmgr never writes: class map 70_P1 with two IPv6 DSCP match entries (af11 by name; 5 and 46),
// class map 80_P1 whose match count (5) exceeds its list (IPv4 DSCP 5 and
// source port 80), and an interface listing whose input service policy has
// an empty name (a provider answers for Ethernet0/0/0/9).
using Match = class_match_info_st_t;

void put_class_map(dravo_conn_t conn, const char *name, Match *head, uint32_t count)
{
    class_map_bg_t rec = {};
    rec.name = const_cast<char *>(name);
    rec.type = static_cast<decltype(rec.type)>(3);
    rec.match_count = count;
    rec.match_infop = head;
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(bag_encode(&buf, &len, &rec, &class_map_bg_bag), 0u);
    const std::string path = std::string("classmap/type/0x3/name/") + name + "/def";
    EXPECT_EQ(dravo_item_set(conn, path.c_str(), DRAVO_ITEM_DATATYPE_BAG, buf, len, 0), 0u) << path;
    free(buf);
}

zumet empty_policy_name(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    zumet s = dravo_edm_list_create(&info->list);
    return s != 0 ? s : dravo_edm_list_add(info->list, "", DRAVO_ITEM_DATATYPE_FLAG, 0);
}

TEST(PavonelGolden, RecordsPolmgrNeverWrites)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed(root);
    dravo_conn_t pol = nullptr, intf = nullptr;
    ASSERT_EQ(_dravo_bind(&pol, "/cfg/gl/policymgr/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    policymgr_type35_t af11[] = {{10, 10}}, v6[] = {{5, 5}, {46, 46}}, v4[] = {{5, 5}};
    policymgr_type36_t port[] = {{80, 0}};
    Match d6b = {}, d6a = {};
    d6b.match_data.value.disc = 3;
    d6b.match_data.value.u.ipv6_dscp.value = {2, v6};
    d6a.match_data.value.disc = 3;
    d6a.match_data.value.u.ipv6_dscp.value = {1, af11};
    d6a.flags = 4;
    d6a.next = &d6b;
    put_class_map(pol, "70_P1", &d6a, 2);
    Match sp = {}, d4 = {};
    sp.match_data.value.disc = 67;
    sp.match_data.value.u.src_port.value = {1, port};
    d4.match_data.value.disc = 1;
    d4.match_data.value.u.ipv4_dscp.value = {1, v4};
    d4.next = &sp;
    put_class_map(pol, "80_P1", &d4, 5);
    ASSERT_EQ(_dravo_bind(&intf, "/cfg/if/act/", 1), 0u);
    dravo_edm_fns_t *fns = nullptr;
    ASSERT_EQ(dravo_edm_fns_init(&fns), 0u);
    dravo_edm_fns_list_init(fns, empty_policy_name);
    dravo_reg_t reg;
    ASSERT_EQ(dravo_register_edm2(intf, "Ethernet0_0_0_9/pbr/service_policy_in/", fns, nullptr, nullptr, 0, &reg), 0u);
    dravo_edm_fns_free(fns);
    // 91_P1: protocol 6 only; 92_P1: IPv4 DSCP 10, 11 and 5 not by name;
    // 93_P1: one IPv6 source beside a source port.
    policymgr_type36_t tcp[] = {{6, 0}};
    Match p6 = {};
    p6.match_data.value.disc = 17;
    p6.match_data.value.u.proto.value = {1, tcp};
    put_class_map(pol, "91_P1", &p6, 1);
    policymgr_type35_t numbers[] = {{10, 10}, {11, 11}, {5, 5}};
    Match d4n = {};
    d4n.match_data.value.disc = 1;
    d4n.match_data.value.u.ipv4_dscp.value = {3, numbers};
    put_class_map(pol, "92_P1", &d4n, 1);
    policymgr_type59_t v6src[] = {{{0x20, 0x01, 0x0d, 0xb8}, 32}};
    Match s6 = {}, sp6 = {};
    s6.match_data.value.disc = 64;
    s6.match_data.value.u.src_addr_ipv6.value = {1, v6src};
    sp6.match_data.value.disc = 67;
    sp6.match_data.value.u.src_port.value = {1, port};
    s6.next = &sp6;
    put_class_map(pol, "93_P1", &s6, 2);
    kPlug.check_all(std::vector<Case>{
        // A stored protocol without a mapped value: only its ethertype is
        // removed. DSCP values not configured by name read back as numbers.
        // The one IPv6 match beside a port is not deleted by its protocol.
        {"proto_gre_over_unmapped", req("1", "proto_gre_over_unmapped.xml")},
        {"dscp_delete_numbers", req("1", "dscp_delete_numbers.xml")},
        {"proto_v6_last_delete", req("1", "proto_v6_last_delete.xml", kErrors)},
        // Every IPv6 DSCP entry is taken, not only the first.
        {"dscp_v6_delete_all", req("1", "dscp_v6_delete_all.xml")},
        // The walks of the matches end with the list: the write passes the
        // stored matches, the delete finds the DSCP the last family match.
        {"count_over_list_write", req("1", "count_over_list_write.xml")},
        {"count_over_list_delete", req("1", "count_over_list_delete.xml", kErrors)},
        // An applied policy without a name is none: the replace removes nothing.
        {"intf_replace_empty_name", req("1", "intf_replace_none.xml")},
    });
    _dravo_unbind(intf);
    _dravo_unbind(pol);
}

}  // namespace

namespace {

// Rules using every match and action but the protocol, an interface
// binding and both address families, committed and read back from the
// store, give back the OpenConfig leaves they were set with. Not given
// back: the protocol and ethertype (a written protocol stores the
// ethertype as its number, which the reader takes only as a keyword), and
// the type of a policy that mixes kinds (the first rule read sets it).
TEST(PavonelStore, CommittedPolicyForwardingReadsBack)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    const std::string imc = root.host("/etc/imc/interfaces");
    ASSERT_EQ(tessa_test::run_capture({"/bin/mkdir", "-p", imc.substr(0, imc.rfind('/'))}, &out), 0);
    std::ofstream(imc) << "1 Ethernet0/0/0/1\n";
    std::string log = root.path() + "/polmgrd.log";
    tessa_test::Proc polmgrd({tessa_test::bin_path("polmgrd")}, {}, log);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(log).find("polmgrd: ready") != std::string::npos; }))
        << tessa_test::read_file(log);
    int status = 0;
    out = kPlug.run({"--bind-ov", kOv, "--kind", "1", "R:round_trip_edit.xml", "--commit"}, true, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    ASSERT_EQ(tessa_test::run_capture({tessa_test::bin_path("polmgr"), "sync"}, &out), 0) << out;
    out = kPlug.run({"--bind-ov", kOv, "--bind-vo", std::string("policy-manager=") + kVo, "--bind-vo",
                     std::string("interface-configurations=") + kVoIntf, "--bind-vo", std::string("vrf-policy=") + kVoVrf,
                     "--kind", "0", "R:round_trip_get.xml", "--reply-store"},
                    true, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("warning: walk left"), std::string::npos) << out;
    std::multiset<std::string> read = ymap_test::leaves(out, "oc:");
    const std::string pf = "/network-instances/network-instance/policy-forwarding/";
    const std::string r = pf + "policies/policy/rules/rule/";
    for (const std::string &want :
         {std::string("/network-instances/network-instance/name = DEFAULT"), pf + "policies/policy/policy-id = RT",
          pf + "policies/policy/config/type = PBR_POLICY", r + "sequence-id = 10", r + "sequence-id = 20",
          r + "ipv4/config/source-address = 10.9.9.9/32", r + "ipv4/config/destination-address = 10.8.0.0/16",
          r + "ipv4/config/dscp-set = 10", r + "transport/config/source-port = 80",
          r + "transport/config/destination-port = 443", r + "l2/config/source-mac = 00:11:22:33:44:55",
          r + "action/config/next-hop = 192.0.2.1", r + "action/config/discard = true",
          r + "action/config/decapsulate-gre = true", r + "action/config/decapsulate-gue = true",
          r + "ipv6/config/source-address = 2001:db8::/48",
          pf + "interfaces/interface/interface-id = Ethernet0/0/0/1",
          pf + "interfaces/interface/config/apply-vrf-selection-policy = RT", pf + "afi/af/afi-name = IPV4",
          pf + "afi/af/afi-name = IPV6", pf + "afi/af/config/apply-forwarding-policy = RT"})
        EXPECT_TRUE(read.count(want)) << want << "\n" << out;
}

}  // namespace

namespace {

std::string printed(const ondel_yfw_datatree *t)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    yfw_tree_print(f, t);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

size_t count_of(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

// An IPv4 source written while a replace is pending (the framework runs
// the replace as a remove pass before): only the new match is added, the
// two stored ones are not read back for removal. A source port written
// while a replace is pending still removes the two stored ports first. The
// network-instance walker is called in the process, with the request's
// flag set as the framework sets it; yfwmap itself never sets it for this
// walker.
TEST(PavonelReplace, PendingReplaceReadsBackPortsButNotAddresses)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed(root);
    void *h = dlopen(tessa_test::bin_path("../lib/libpavonel.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_TRUE(h) << dlerror();
    auto ov = reinterpret_cast<zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *)>(dlsym(h, kOv));
    ASSERT_TRUE(ov);
    const struct {
        const char *file, *removed;
        size_t removes, removes_pending;
        const char *merged;
    } kCases[] = {
        {"addr_src_over_two.xml", "source-address-ipv4 op=remove", 2, 0, "address = \"10.1.1.1\" op=merge"},
        {"port_443.xml", "op=remove", 2, 2, "source-port = \"443\" op=merge"},
    };
    std::string err;
    for (const auto &c : kCases) {
        const std::string text = tessa_test::read_file(kPlug.here(std::string("requests/") + c.file));
        for (uint32_t pending : {0u, 1u}) {
            ondel_yfw_datatree *req = yfw::parse_tree(text.data(), text.size(), {}, &err);
            ASSERT_TRUE(req) << err;
            yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
            ctx->request->root_node = req;
            ctx->request->replace_pending = pending;
            ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
            EXPECT_EQ(ov(ctx, req, out), 0u) << c.file;
            const std::string native = printed(out);
            EXPECT_EQ(count_of(native, c.removed), pending ? c.removes_pending : c.removes) << c.file << "\n" << native;
            EXPECT_EQ(count_of(native, c.merged), 1u) << c.file << "\n" << native;
            yfw_tree_free(out);
            yfw_request_free(ctx);
            yfw_tree_free(req);
        }
    }
    dlclose(h);
}

}  // namespace

namespace {

// The data-store client library, once seen, is taken as present for the
// life of the process: with its file removed afterwards, a new policy is
// still looked up in the store instead of failing with 0x8081c200.
TEST(PavonelStoreGuard, SeenOnceStaysSeen)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed(root);
    void *h = dlopen(tessa_test::bin_path("../lib/libpavonel.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_TRUE(h) << dlerror();
    auto ov = reinterpret_cast<zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *)>(dlsym(h, kOv));
    ASSERT_TRUE(ov);
    const std::string text = tessa_test::read_file(kPlug.here("requests/policy_new_pbr.xml"));
    for (bool present : {true, false}) {
        if (!present)
            ASSERT_EQ(unlink(root.host(DRAVO_LIB_PATH).c_str()), 0);
        std::string err;
        ondel_yfw_datatree *req = yfw::parse_tree(text.data(), text.size(), {}, &err);
        ASSERT_TRUE(req) << err;
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
        ctx->request->root_node = req;
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(ov(ctx, req, out), 0u) << (present ? "present" : "removed");
        EXPECT_NE(printed(out).find("type = \"pbr\""), std::string::npos) << printed(out);
        yfw_tree_free(out);
        yfw_request_free(ctx);
        yfw_tree_free(req);
    }
    dlclose(h);
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is: policies with their rules and actions, and interfaces of both families.
TEST(PavonelFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed(root);
    unsigned writes = 0;
    writes += kPlug.check_failed_writes(req("1", "round_trip_edit.xml"));
    writes += kPlug.check_failed_writes(req("1", "policy_new_pbr.xml"));
    writes += kPlug.check_failed_writes(req("1", "af_both.xml"));
    EXPECT_GE(writes, 50u);
}

}  // namespace

// The policy-forwarding table of the network-instance stand-in: which
// callback of the policy-forwarding plug-in serves which node below a
// network instance's policy-forwarding container.
#include "ymap_ocni.h"

namespace {

#define PF_POL "policies/policy"
#define PF_RULE PF_POL "/rules/rule"
#define PF_INTF "interfaces/interface"

const ocni_row kPfOc[] = {
    {"policies", OCNI_CONTAINER, "pf_oc_vesk_policies", nullptr},
    {PF_POL, OCNI_LIST, "pf_oc_vesk_policy_list", "policy-id"},
    {PF_POL "/policy-id", OCNI_LEAF, "pf_oc_vesk_policy_forwarding_policy_map", nullptr},
    {PF_POL "/config/policy-id", OCNI_LEAF, "pf_oc_vesk_config_policyid_ignore", nullptr},
    {PF_POL "/config/type", OCNI_LEAF, "pf_oc_vesk_policy_forwarding_policy_map_type", nullptr},
    {PF_RULE, OCNI_LIST, "pf_oc_vesk_rule_list", "sequence-id"},
    {PF_RULE "/sequence-id", OCNI_LEAF, "pf_oc_vesk_sequence_id_class_name", nullptr},
    {PF_RULE "/config/sequence-id", OCNI_LEAF, "pf_oc_vesk_config_seqid_ignore", nullptr},
    {PF_RULE "/ipv4/config/source-address", OCNI_LEAF, "pf_oc_vesk_source_address", nullptr},
    {PF_RULE "/ipv4/config/destination-address", OCNI_LEAF, "pf_oc_vesk_ipv4_destination_address", nullptr},
    {PF_RULE "/ipv6/config/source-address", OCNI_LEAF, "pf_oc_vesk_ipv6_source_address", nullptr},
    {PF_RULE "/ipv6/config/destination-address", OCNI_LEAF, "pf_oc_vesk_ipv6_destination_address", nullptr},
    {PF_RULE "/transport/config/source-port", OCNI_LEAF, "pf_oc_vesk_source_port", nullptr},
    {PF_RULE "/transport/config/destination-port", OCNI_LEAF, "pf_oc_vesk_destination_port", nullptr},
    {PF_RULE "/l2/config/ethertype", OCNI_LEAF, "pf_oc_vesk_policy_l2_ethertype", nullptr},
    {PF_RULE "/l2/config/source-mac", OCNI_LEAF, "pf_oc_vesk_policy_rule_l2_source_mac", nullptr},
    {PF_RULE "/l2/config/destination-mac", OCNI_LEAF, "pf_oc_vesk_policy_rule_l2_destination_mac", nullptr},
    {PF_RULE "/ipv4/config/protocol", OCNI_LEAF, "pf_oc_vesk_policy_ipv4_protocol", nullptr},
    {PF_RULE "/ipv6/config/protocol", OCNI_LEAF, "pf_oc_vesk_policy_ipv6_protocol", nullptr},
    {PF_RULE "/ipv4/config/dscp-set", OCNI_LEAF, "pf_oc_vesk_ipv4_dscpset", nullptr},
    {PF_RULE "/ipv6/config/dscp-set", OCNI_LEAF, "pf_oc_vesk_ipv6_dscpset", nullptr},
    {PF_RULE "/l2/state/ethertype", OCNI_LEAF, "pf_oc_vesk_state_l2_ethertype", nullptr},
    {PF_RULE "/ipv4/state/protocol", OCNI_LEAF, "pf_oc_vesk_state_ipv4_protocol", nullptr},
    {PF_RULE "/ipv6/state/protocol", OCNI_LEAF, "pf_oc_vesk_state_ipv6_protocol", nullptr},
    {PF_RULE "/action", OCNI_DELETES, "pf_oc_vesk_action_redirect", nullptr},
    {PF_RULE "/action", OCNI_DELETES, "pf_oc_vesk_action_nexthop", nullptr},
    {PF_RULE "/action/config/network-instance", OCNI_LEAF, "pf_oc_vesk_action_redirect", nullptr},
    {PF_RULE "/action/config/discard", OCNI_LEAF, "pf_oc_vesk_action_discard_drop", nullptr},
    {PF_RULE "/action/config/decapsulate-gre", OCNI_LEAF, "pf_oc_vesk_action_decapgre", nullptr},
    {PF_RULE "/action/config/decapsulate-gue", OCNI_LEAF, "pf_oc_vesk_action_decapgue", nullptr},
    {PF_RULE "/action/config/next-hop", OCNI_LEAF, "pf_oc_vesk_action_nexthop", nullptr},
    {PF_INTF, OCNI_LIST, "pf_oc_vesk_interface_list", "interface-id"},
    {PF_INTF "/config/interface-id", OCNI_LEAF, "pf_oc_vesk_config_interface_id_ignore", nullptr},
    {PF_INTF "/config/apply-vrf-selection-policy", OCNI_LEAF, "pf_oc_vesk_apply_vrf_selection", nullptr},
    {PF_INTF "/interface-ref/config/interface", OCNI_LEAF, "pf_oc_vesk_config_intfref_name", nullptr},
    {"afi/af", OCNI_LIST, "pf_oc_vesk_afi_list", "afi-name"},
    {"afi/af/config/afi-name", OCNI_LEAF, "pf_oc_vesk_config_afi_name_ignore", nullptr},
    {"afi/af/config/apply-forwarding-policy", OCNI_LEAF, "pf_oc_vesk_vrf_policy", nullptr},
};

#undef PF_POL
#undef PF_RULE
#undef PF_INTF

const ocni_table kPfOcTable = {kPfOc, sizeof kPfOc / sizeof kPfOc[0], nullptr, 0};

#define PF_PMAP "policy-maps/policy-map"
#define PF_PRULE PF_PMAP "/policy-map-rule"
#define PF_CMAP "class-maps/class-map"
#define PF_CMATCH PF_CMAP "/match/"

// Below the native policy-manager node.
const ocni_row kPfNative[] = {
    {"policy-maps", OCNI_CONTAINER, "pf_vesk_oc_policies", nullptr},
    {PF_PMAP, OCNI_LIST, "pf_vesk_oc_policy_list", "name type"},
    {PF_PMAP "/name", OCNI_LEAF, "pf_vesk_oc_policy_forwarding_policy_map", nullptr},
    {PF_PMAP "/type", OCNI_LEAF, "pf_vesk_oc_policy_forwarding_policy_map_type", nullptr},
    {PF_PRULE, OCNI_LIST, "pf_vesk_oc_rule_list", "class-name class-type"},
    {PF_PRULE "/class-name", OCNI_LEAF, "pf_vesk_oc_sequence_id_class_name", nullptr},
    {PF_PRULE "/pbr-redirect/ipv4/vrf", OCNI_LEAF, "pf_vesk_oc_action_redirect", nullptr},
    {PF_PRULE "/pbr-redirect/ipv6/vrf", OCNI_LEAF, "pf_vesk_oc_action_redirect", nullptr},
    {PF_PRULE "/pbr-redirect/ipv4/ipv4-next-hop", OCNI_LEAF, "pf_vesk_oc_action_nexthop", nullptr},
    {PF_PRULE "/pbr-redirect/ipv6/ipv6-next-hop", OCNI_LEAF, "pf_vesk_oc_action_nexthop", nullptr},
    {PF_PRULE "/drop", OCNI_LEAF, "pf_vesk_oc_action_drop_discard", nullptr},
    {PF_PRULE "/decap-gre", OCNI_LEAF, "pf_vesk_oc_action_decapgre", nullptr},
    {PF_PRULE "/decap-gue-v1", OCNI_LEAF, "pf_vesk_oc_action_decapgue", nullptr},
    {PF_CMAP, OCNI_LIST, "pf_vesk_oc_rule_list", "name"},
    {PF_CMATCH "protocol", OCNI_LEAF, "pf_vesk_oc_policy_ipv4_protocol", nullptr},
    {PF_CMATCH "ethertype", OCNI_LEAF, "pf_vesk_oc_policy_ipv4_protocol", nullptr},
    {PF_CMATCH "ipv4-dscp", OCNI_LEAF, "pf_vesk_oc_ipv4_dscpset", nullptr},
    {PF_CMATCH "ipv6-dscp", OCNI_LEAF, "pf_vesk_oc_ipv6_dscpset", nullptr},
    {PF_CMATCH "source-address-ipv4", OCNI_LIST, "pf_vesk_oc_source_address", "address netmask"},
    {PF_CMATCH "destination-address-ipv4", OCNI_LIST, "pf_vesk_oc_ipv4_destination_address", "address netmask"},
    {PF_CMATCH "source-address-ipv6", OCNI_LIST, "pf_vesk_oc_ipv6_source_address", "address prefix-length"},
    {PF_CMATCH "destination-address-ipv6", OCNI_LIST, "pf_vesk_oc_ipv6_destination_address", "address prefix-length"},
    {PF_CMATCH "source-port", OCNI_LEAF, "pf_vesk_oc_source_port", nullptr},
    {PF_CMATCH "destination-port", OCNI_LEAF, "pf_vesk_oc_destination_port", nullptr},
    {PF_CMATCH "source-mac", OCNI_LEAF, "pf_vesk_oc_source_mac", nullptr},
    {PF_CMATCH "destination-mac", OCNI_LEAF, "pf_vesk_oc_destination_mac", nullptr},
};

#undef PF_PMAP
#undef PF_PRULE
#undef PF_CMAP
#undef PF_CMATCH

const ocni_table kPfNativeTable = {kPfNative, sizeof kPfNative / sizeof kPfNative[0], nullptr, 0};

// Below the native interface-configurations node.
const ocni_row kPfIntf[] = {
    {"interface-configuration", OCNI_LIST, nullptr, "interface-name"},
    {"interface-configuration/pbr/service-policies/service-policy/service-policy", OCNI_LEAF,
     "pf_vesk_oc_apply_vrf_selection", nullptr},
};
const ocni_table kPfIntfTable = {kPfIntf, sizeof kPfIntf / sizeof kPfIntf[0], nullptr, 0};

// Below the native vrf-policy node.
const ocni_row kPfVrf[] = {
    {"vrf", OCNI_LIST, nullptr, "vrf-name"},
    {"vrf/afi", OCNI_LIST, "pf_vesk_oc_afi_list", "afi-type"},
    {"vrf/afi/service-policy-in", OCNI_LEAF, "pf_vesk_oc_vrf_policy", nullptr},
};
const ocni_table kPfVrfTable = {kPfVrf, sizeof kPfVrf / sizeof kPfVrf[0], nullptr, 0};

// Below a rules entry of the native ocni-pf operational tree.
const ocni_row kPfOper[] = {
    {"l2/state/ethertype", OCNI_LEAF, "pf_vesk_oc_state_l2_ethertype", nullptr},
    {"ipv4/state/protocol", OCNI_LEAF, "pf_vesk_oc_state_ipv4_protocol", nullptr},
    {"ipv6/state/protocol", OCNI_LEAF, "pf_vesk_oc_state_ipv6_protocol", nullptr},
};
const ocni_table kPfOperTable = {kPfOper, sizeof kPfOper / sizeof kPfOper[0], nullptr, 0};

}  // namespace

extern "C" const ocni_table *ocni_pf_oper_table(void) { return &kPfOperTable; }
extern "C" const ocni_table *ocni_pf_oc_table(void) { return &kPfOcTable; }
extern "C" const ocni_table *ocni_pf_native_table(void) { return &kPfNativeTable; }
extern "C" const ocni_table *ocni_pf_intf_table(void) { return &kPfIntfTable; }
extern "C" const ocni_table *ocni_pf_vrf_table(void) { return &kPfVrfTable; }

// Native matches, actions and interface service policies read back into
// the OpenConfig rule that the stitch left current, and into the
// interfaces of network instance "DEFAULT".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pavonel_man.h"

namespace {

// Class-map matches and rule actions become leaves of the current rule. value_leaf copies a node's
// value or a constant as a table row tells it, address joins two list keys into a prefix, and
// l2_ethertype writes either a protocol or an ethertype. All three write through rule_leaf, so the
// stitch has to come before them. apply_vrf_selection needs no current rule: it finds or makes the
// network instance and the interface entry itself. Leaves are written for configuration reads
// only.
const char kMatchOcNs[] = "http://openconfig.net/yang/network-instance";
const char kMatchTypesNs[] = "http://openconfig.net/yang/packet-match-types";
const char kMatchNi[] = "/network-instances/network-instance";
const char kIntf[] = "/network-instances/network-instance/policy-forwarding/interfaces/interface";

// The same test as config_read in the policy reader. Both are local to their files, so a change to
// one has to be made in the other, or policies and their leaves would be read for different
// requests.
bool match_config_read(yfw_map_ctx ctx)
{
    const uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || (k == YFW_MAP_REQ_GET && !pf_is_get_oper(ctx));
}

// The suffix has no leading slash, as one is put in here. A caller that must still work on the new
// leaf passes made; the others leave it out.
zumet rule_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *suffix, const char *value, int list,
                ondel_yfw_datatree **made = nullptr)
{
    const std::string path = std::string(PF_RULE_LIST) + "/" + suffix;
    return yfw_map_datatree_add_path_flagged(ctx, out, path.c_str(), kMatchOcNs, value, nullptr, made, list, 0);
}

// One row for each leaf that needs no conversion, so that value_leaf can serve them all.
struct Value {
    const char *suffix;
    const char *constant;  // NULL: the node's value
    // Is 1 for the two dscp-set rows, as dscp-set is a leaf-list in the OpenConfig model and can
    // take several values, and 0 for the single leaves.
    int list;
    // Used as a format with one string argument, so the text needs exactly one %s. NULL means no
    // trace line.
    const char *trace;
};

const Value kDscp4 = {"ipv4/config/dscp-set", nullptr, 1, nullptr};
const Value kDscp6 = {"ipv6/config/dscp-set", nullptr, 1, nullptr};
const Value kSport = {"transport/config/source-port", nullptr, 0, nullptr};
const Value kDport = {"transport/config/destination-port", nullptr, 0, nullptr};
const Value kSmac = {"l2/config/source-mac", nullptr, 0, "Vesk to OC source-mac: %s"};
const Value kDmac = {"l2/config/destination-mac", nullptr, 0, "Vesk to OC destination-mac: %s"};
const Value kVrf = {"action/config/network-instance", nullptr, 0, nullptr};
const Value kNh = {"action/config/next-hop", nullptr, 0, nullptr};
// For this row and the two below, the presence of the native node is what counts: its value is
// ignored and "true" is written.
const Value kDrop = {"action/config/discard", "true", 0, nullptr};
const Value kGre = {"action/config/decapsulate-gre", "true", 0, nullptr};
const Value kGue = {"action/config/decapsulate-gue", "true", 0, nullptr};

zumet value_leaf(yfw_map_ctx ctx, const Value &v, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    if (!match_config_read(ctx))
        return 0;
    if (v.trace)
        YFW_TRC(ctx, v.trace, src->value ? src->value : "(null)");
    return rule_leaf(ctx, out, v.suffix, v.constant ? v.constant : src->value, v.list);
}

// The key called second gives the length of the prefix. With v4 set it is a netmask and has to be
// converted; otherwise it is a number already and is used as text. A null missing text, as in
// kSrc4, means that the error is returned without a log line.
struct Address {
    const char *list, *second, *suffix, *missing;
    bool v4;
};

// Ends in a slash because the list names below are joined to it as adjacent string literals.
#define PF_NATIVE_MATCH "/policy-manager/class-maps/class-map/match/"
const Address kSrc4 = {PF_NATIVE_MATCH "source-address-ipv4", "netmask", "ipv4/config/source-address", nullptr, true};
const Address kDst4 = {PF_NATIVE_MATCH "destination-address-ipv4", "netmask", "ipv4/config/destination-address",
                       "dst_addr/dst_mask not found", true};
const Address kSrc6 = {PF_NATIVE_MATCH "source-address-ipv6", "prefix-length", "ipv6/config/source-address",
                       "src_addr/src_prefixlen not found", false};
const Address kDst6 = {PF_NATIVE_MATCH "destination-address-ipv6", "prefix-length", "ipv6/config/destination-address",
                       "dst_addr/dst_prefixlen not found", false};

zumet address(yfw_map_ctx ctx, const Address &a, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    (void)src;
    if (!match_config_read(ctx))
        return 0;
    const char *addr = pf_key(ctx, a.list, "address");
    const char *second = pf_key(ctx, a.list, a.second);
    // Half a pair makes no prefix, so nothing is written and the caller gets an error.
    if (!addr || !second) {
        if (a.missing)
            YFW_ERR(ctx, "%s", a.missing);
        return YFW_MAP_ERR_NATIVE_KEY;
    }
    // Built whole: a fixed buffer cut a long stored address, and the cut
    // text read back as another prefix length.
    const std::string prefix = std::string(addr) + "/" +
                               (a.v4 ? std::to_string(pf_vesk_oc_netmask_to_prefix_length(second)) : std::string(second));
    YFW_TRC(ctx, "### %s : %s : %s ###", addr, second, prefix.c_str());
    return rule_leaf(ctx, out, a.suffix, prefix.c_str(), 0);
}

// Writes one leaf for the pair of ethertype and protocol. IPv4 with a protocol gives
// ipv4/config/protocol, where the container already tells the family; IPv4 without one gives
// l2/config/ethertype with ETHERTYPE_IPV4. A kind other than PF_ETHERTYPE_IPV4 is taken as IPv6.
zumet l2_ethertype(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    const char *fn = "pf_vesk_oc_policy_l2_ethertype";
    YFW_TRC_AT(ctx, fn, "Start");
    zumet s = 0;
    uint32_t kind = 0;
    // The status is assigned inside the condition: a failed lookup of the kind skips the block and
    // is returned after the "End" trace, while a request that is not a configuration read leaves
    // it 0.
    if (match_config_read(ctx) && (s = pf_util_get_l2_ethertype_matchtype(ctx, src, &kind)) == 0) {
        const ondel_yfw_datatree *proto = yfw_map_get_node(ctx, "/policy-manager/class-maps/class-map/match", "protocol");
        YFW_TRC_AT(ctx, fn, "protocol value: %s", proto && proto->value ? proto->value : "NULL");
        ondel_yfw_datatree *made = nullptr;
        if (proto)
            s = rule_leaf(ctx, out, kind == PF_ETHERTYPE_IPV4 ? "ipv4/config/protocol" : "ipv6/config/protocol",
                          pf_util_vesk_oc_protocol_value(proto), 0, &made);
        else
            s = rule_leaf(ctx, out, "l2/config/ethertype", kind == PF_ETHERTYPE_IPV4 ? "ETHERTYPE_IPV4" : "ETHERTYPE_IPV6",
                          0, &made);
        // Both values are identities of the packet-match-types module, while rule_leaf gives the
        // leaf the network-instance namespace, so the namespace of the value is set separately.
        if (s == 0 && made)
            s = pf_util_set_identityref_ns(ctx, made, kMatchTypesNs);
    }
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// Only the ethertype node leads to output. A protocol node returns 0 here, as l2_ethertype fetches
// the protocol itself; handling both would write the leaf twice.
zumet protocol(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    YFW_TRC(ctx, "tag: (%s)", src->tag ? src->tag : "");
    if (!src->tag || strcmp(src->tag, "ethertype") != 0)
        return 0;
    return l2_ethertype(ctx, src, out);
}

zumet apply_vrf_selection(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    const char *ifname = pf_key(ctx, "/interface-configurations/interface-configuration", "interface-name");
    // An operational get is answered with an error and a message, where the rule leaves return 0
    // without output. It has to come before the test below, which would turn it into a quiet 0.
    if (pf_is_get_oper(ctx)) {
        pf_set_message(ctx, "Oper request not currently supported");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    YFW_TRC(ctx, "interface(%s) data(%s)", ifname ? ifname : "(null)", src->value ? src->value : "(null)");
    if (!match_config_read(ctx))
        return 0;
    ondel_yfw_datatree *ni = nullptr;
    zumet s = 0;
    // A found instance is not made current, because the additions below start at the ni and entry
    // nodes themselves.
    if (yfw_map_search_list(ctx, out, &ni, kMatchNi, "DEFAULT", "name", kMatchOcNs) != 0 || !ni) {
        s = yfw_map_datatree_add_path_flagged(ctx, out, kMatchNi, kMatchOcNs, nullptr, nullptr, &ni, 1, 8);
        if (s == 0)
            s = yfw_map_datatree_add_path_flagged(ctx, out, "/network-instances/network-instance/name", kMatchOcNs,
                                                  "DEFAULT", nullptr, nullptr, 0, 0);
        if (s == 0)
            s = yfw_map_datatree_add_path_flagged(ctx, out, "/network-instances/network-instance/config/name", kMatchOcNs,
                                                  "DEFAULT", nullptr, nullptr, 0, 0);
        if (s != 0)
            return s;
    }
    ondel_yfw_datatree *entry = nullptr;
    if (yfw_map_search_list(ctx, ni, &entry, "/policy-forwarding/interfaces/interface", ifname, "interface-id",
                            kMatchOcNs) != 0 ||
        !entry) {
        // The trim path has to match the node that is passed: the network instance here, the
        // interface for the config leaves further down. Each is freed before its status is tested.
        yfw_map_copy_trim_path_list_ctx(ctx, kMatchNi);
        s = yfw_map_datatree_add_path_flagged(ctx, ni, kIntf, kMatchOcNs, nullptr, nullptr, &entry, 1, YFW_MAP_PATH_TRIM);
        if (s == 0)
            s = yfw_map_datatree_add_path_flagged(ctx, ni, std::string(kIntf).append("/interface-id").c_str(), kMatchOcNs,
                                                  ifname, nullptr, nullptr, 0, YFW_MAP_PATH_TRIM);
        yfw_map_free_trim_path_list_ctx(ctx);
        if (s != 0)
            return s;
    }
    // Reached for a new and for a found interface entry alike, so the policy is written in both
    // cases.
    yfw_map_copy_trim_path_list_ctx(ctx, kIntf);
    s = yfw_map_datatree_add_path_flagged(ctx, entry, std::string(kIntf).append("/config/interface-id").c_str(), kMatchOcNs,
                                          ifname, nullptr, nullptr, 0, YFW_MAP_PATH_TRIM);
    if (s == 0)
        s = yfw_map_datatree_add_path_flagged(ctx, entry,
                                              std::string(kIntf).append("/config/apply-vrf-selection-policy").c_str(),
                                              kMatchOcNs, src->value, nullptr, nullptr, 0, YFW_MAP_PATH_TRIM);
    yfw_map_free_trim_path_list_ctx(ctx);
    return s;
}

}  // namespace

int pf_vesk_oc_netmask_to_prefix_length(const char *mask)
{
    unsigned o[4] = {0, 0, 0, 0};
    if (mask)
        sscanf(mask, "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]);
    int bits = 0;
    for (unsigned v : o) {
        // An entry's index plus one is its number of leading ones: 240 is at index 3 and adds 4.
        // An octet that is not in the table, such as 0, adds nothing.
        static const unsigned kMasks[] = {128, 192, 224, 240, 248, 252, 254, 255};
        for (int i = 0; i < 8; i++)
            if (v == kMasks[i])
                bits += i + 1;
    }
    return bits;
}

// The body is an expression that uses the parameter names ctx, node and out. Its status is kept so
// that the "End" trace is written on failure too.
#define PF_VO_CB(name, body)                                                                                       \
    PF_EXPORT zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                  \
    {                                                                                                               \
        PF_FRAME(ctx, node, out);                                                                                   \
        zumet s = body;                                                                                             \
        YFW_TRC(ctx, "End");                                                                                        \
        return s;                                                                                                   \
    }
// The rows and helpers above are bound to their exported names here. pf_vesk_oc_source_address is
// the IPv4 one, and pf_vesk_oc_policy_ipv4_protocol serves IPv6 as well, since l2_ethertype picks
// the family.
PF_VO_CB(pf_vesk_oc_ipv4_dscpset, value_leaf(ctx, kDscp4, node, out))
PF_VO_CB(pf_vesk_oc_ipv6_dscpset, value_leaf(ctx, kDscp6, node, out))
PF_VO_CB(pf_vesk_oc_source_port, value_leaf(ctx, kSport, node, out))
PF_VO_CB(pf_vesk_oc_destination_port, value_leaf(ctx, kDport, node, out))
PF_VO_CB(pf_vesk_oc_source_mac, value_leaf(ctx, kSmac, node, out))
PF_VO_CB(pf_vesk_oc_destination_mac, value_leaf(ctx, kDmac, node, out))
PF_VO_CB(pf_vesk_oc_action_redirect, value_leaf(ctx, kVrf, node, out))
PF_VO_CB(pf_vesk_oc_action_nexthop, value_leaf(ctx, kNh, node, out))
PF_VO_CB(pf_vesk_oc_action_drop_discard, value_leaf(ctx, kDrop, node, out))
PF_VO_CB(pf_vesk_oc_action_decapgre, value_leaf(ctx, kGre, node, out))
PF_VO_CB(pf_vesk_oc_action_decapgue, value_leaf(ctx, kGue, node, out))
PF_VO_CB(pf_vesk_oc_source_address, address(ctx, kSrc4, node, out))
PF_VO_CB(pf_vesk_oc_ipv4_destination_address, address(ctx, kDst4, node, out))
PF_VO_CB(pf_vesk_oc_ipv6_source_address, address(ctx, kSrc6, node, out))
PF_VO_CB(pf_vesk_oc_ipv6_destination_address, address(ctx, kDst6, node, out))
PF_VO_CB(pf_vesk_oc_policy_ipv4_protocol, protocol(ctx, node, out))
PF_VO_CB(pf_vesk_oc_apply_vrf_selection, apply_vrf_selection(ctx, node, out))

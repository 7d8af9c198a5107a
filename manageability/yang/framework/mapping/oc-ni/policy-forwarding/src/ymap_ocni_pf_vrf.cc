// The address-family list of the default network instance to the native
// VRF policy of VRF "default", and the rule state leaves read back.
#include <string.h>

#include "pavonel_man.h"

namespace {

const char kVrfModule[] = "Zorvane-Kelvo-Vesk-pbr-vrf-policy-cfg";
const char kOcNs[] = "http://openconfig.net/yang/network-instance";
const char kPacketMatchNs[] = "http://openconfig.net/yang/packet-match-types";
const char kAfList[] = "/network-instances/network-instance/policy-forwarding/afi/af";

zumet add_vrf(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
              const ondel_yfw_datatree *src, int list)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, yfw_map_native_ns(kVrfModule), value, src, nullptr, list,
                                             0);
}

// The read filter, or the setting, of one address family of VRF "default".
zumet vrf_af(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *afi, const ondel_yfw_datatree *af_src)
{
    zumet s = add_vrf(ctx, out, "/vrf-policy/vrf", nullptr, nullptr, 1);
    if (s == 0)
        s = add_vrf(ctx, out, "/vrf-policy/vrf/vrf-name", "default", nullptr, 0);
    if (s == 0)
        s = add_vrf(ctx, out, "/vrf-policy/vrf/afi", nullptr, af_src, 1);
    return s != 0 ? s : add_vrf(ctx, out, "/vrf-policy/vrf/afi/afi-type", afi, nullptr, 0);
}

zumet afi_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    zumet s = pf_util_validate_network_instance(ctx, src);
    if (s != 0)
        return s;
    if (src->tag && strcmp(src->tag, "afi-name") == 0) {
        YFW_TRC(ctx, "Call for 'afi-name' key. Return as processing done in list cb");
        return 0;
    }
    const char *oc = pf_key(ctx, kAfList, "afi-name");
    const char *native = pf_util_get_vesk_afi_name(oc);
    YFW_TRC(ctx, "Key for afi-list: OC: %s, Vesk: %s", oc ? oc : "(null)", native ? native : "(null)");
    if (pf_is_read(ctx))
        return vrf_af(ctx, out, native, nullptr);
    if (yfw_map_is_request_delete(src)) {
        const uint32_t saved = ctx->request->walk_all;
        ctx->request->walk_all = 0;
        if (src->tag && strcmp(src->tag, "af") == 0) {
            s = vrf_af(ctx, out, native, src);
        } else {
            s = add_vrf(ctx, out, "/vrf-policy/vrf", nullptr, src, 1);
            if (s == 0)
                s = add_vrf(ctx, out, "/vrf-policy/vrf/vrf-name", "default", nullptr, 0);
        }
        ctx->request->walk_all = saved;
        return s != 0 ? s : YFW_MAP_HANDLED;
    }
    if (!oc) {
        pf_set_message(ctx, "afi-name leaf cannot be NULL");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    return vrf_af(ctx, out, native, nullptr);
}

bool vrf_config_read(yfw_map_ctx ctx)
{
    const uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || (k == YFW_MAP_REQ_GET && !pf_is_get_oper(ctx));
}

const char kExtModule[] = "Zorvane-Kelvo-Vesk-openconfig-policy-forwarding-ext";

zumet native_afi(yfw_map_ctx ctx, ondel_yfw_datatree *out)
{
    const char *native = pf_key(ctx, "/vrf-policy/vrf/afi", "afi-type");
    const char *oc = pf_util_get_oc_afi_name(native);
    YFW_TRC(ctx, "Key for afi-list: Vesk: %s, OC: %s", native ? native : "(null)", oc ? oc : "(null)");
    if (!vrf_config_read(ctx))
        return 0;
    // An address family without an OpenConfig name has no entry to show.
    if (!oc)
        return 0;
    const char *ext = yfw_map_native_ns(kExtModule);
    ondel_yfw_datatree *ni = nullptr;
    zumet s = 0;
    if (yfw_map_search_list(ctx, out, &ni, "/network-instances/network-instance", "DEFAULT", "name", kOcNs) != 0 ||
        !ni) {
        YFW_TRC(ctx, "### Creating network-instance: '%s'", "DEFAULT");
        s = yfw_map_datatree_add_path_flagged(ctx, out, "/network-instances/network-instance", kOcNs, nullptr, nullptr,
                                              &ni, 1, 8);
        if (s == 0)
            s = yfw_map_datatree_add_path_flagged(ctx, out, "/network-instances/network-instance/name", kOcNs,
                                                  "DEFAULT", nullptr, nullptr, 0, 0);
        if (s == 0)
            s = yfw_map_datatree_add_path_flagged(ctx, out, "/network-instances/network-instance/config/name", kOcNs,
                                                  "DEFAULT", nullptr, nullptr, 0, 0);
        if (s != 0)
            return s;
    }
    ondel_yfw_datatree *pf = nullptr;
    yfw_map_copy_trim_path_list_ctx(ctx, "/network-instances/network-instance");
    s = yfw_map_datatree_add_path_flagged(ctx, ni, "/network-instances/network-instance/policy-forwarding", kOcNs,
                                          nullptr, nullptr, &pf, 0, 40);
    yfw_map_free_trim_path_list_ctx(ctx);
    if (s != 0 || !pf)
        return s;
    ondel_yfw_datatree *af = nullptr;
    if (yfw_map_search_list(ctx, pf, &af, "/afi/af", oc, "afi-name", ext) != 0 || !af) {
        YFW_TRC(ctx, "### Creating af list: '%s'", oc);
        yfw_map_copy_trim_path_list_ctx(ctx, "/network-instances/network-instance/policy-forwarding");
        s = yfw_map_datatree_add_path_flagged(ctx, pf, kAfList, ext, nullptr, nullptr, &af, 1, 32);
        if (s == 0)
            s = yfw_map_datatree_add_path_flagged(ctx, pf, "/network-instances/network-instance/policy-forwarding/afi/af/afi-name",
                                                  ext, oc, nullptr, nullptr, 0, 32);
        if (s == 0)
            s = yfw_map_datatree_add_path_flagged(
                ctx, pf, "/network-instances/network-instance/policy-forwarding/afi/af/config/afi-name", ext, oc,
                nullptr, nullptr, 0, 32);
        yfw_map_free_trim_path_list_ctx(ctx);
        if (s != 0)
            return s;
    }
    ctx->request->plist = af;
    yfw_map_copy_trim_path_list_ctx(ctx, kAfList);
    return 0;
}

zumet native_policy(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    if (!vrf_config_read(ctx))
        return 0;
    YFW_TRC(ctx, "service-policy applied: %s", src->value ? src->value : "(null)");
    return yfw_map_datatree_add_path_flagged(ctx, out,
                                             "/network-instances/network-instance/policy-forwarding/afi/af/config/"
                                             "apply-forwarding-policy",
                                             yfw_map_native_ns(kExtModule), src->value, nullptr, nullptr, 0, 1);
}

zumet state_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const char *path,
                 bool ether)
{
    if (ctx->request->request_msg->kind != YFW_MAP_REQ_GET && !pf_is_get_oper(ctx))
        return 0;
    const char *value = nullptr;
    if (ether) {
        uint32_t kind = 0;
        zumet s = pf_util_get_l2_ethertype_matchtype(ctx, src, &kind);
        if (s != 0)
            return s;
        value = kind == PF_ETHERTYPE_IPV4 ? "ETHERTYPE_IPV4" : "ETHERTYPE_IPV6";
    } else {
        value = pf_util_vesk_oc_protocol_value(src);
    }
    ondel_yfw_datatree *made = nullptr;
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, path, kOcNs, value, nullptr, &made, 0, 0);
    if (s != 0)
        return s;
    return made ? pf_util_set_identityref_ns(ctx, made, kPacketMatchNs) : 0;
}

}  // namespace

PF_TAGGED_CB(pf_oc_vesk_afi_list, afi_list(ctx, node, out))

PF_EXPORT zumet pf_oc_vesk_config_afi_name_ignore(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    (void)node, (void)out;
    YFW_TRC(ctx, "Start");
    YFW_TRC(ctx, "End");
    return 0;
}

PF_FRAMED_CB(pf_oc_vesk_vrf_policy, add_vrf(ctx, out, "/vrf-policy/vrf/afi/service-policy-in", node->value, node, 0))

#define PF_VO_STATE_CB(name, path, ether) PF_FRAMED_CB(name, state_leaf(ctx, node, out, path, ether))
PF_VO_STATE_CB(pf_vesk_oc_state_l2_ethertype, PF_RULE_LIST "/l2/state/ethertype", true)
PF_VO_STATE_CB(pf_vesk_oc_state_ipv4_protocol, PF_RULE_LIST "/ipv4/state/protocol", false)
PF_VO_STATE_CB(pf_vesk_oc_state_ipv6_protocol, PF_RULE_LIST "/ipv6/state/protocol", false)

PF_FRAMED_CB(pf_vesk_oc_afi_list, native_afi(ctx, out))

PF_FRAMED_CB(pf_vesk_oc_vrf_policy, native_policy(ctx, node, out))

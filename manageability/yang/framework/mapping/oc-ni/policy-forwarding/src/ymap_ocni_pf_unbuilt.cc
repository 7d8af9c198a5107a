// The callbacks whose mapping is not built yet. Each keeps the frame; an
// edit that reaches one is refused with a message saying so, so that no
// change is claimed that was not mapped, and a read maps nothing.
#include "pavonel_man.h"

namespace {

zumet unbuilt(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *fn, bool oc_side)
{
    if (!oc_side || pf_is_read(ctx)) {
        YFW_TRC_AT(ctx, fn, "'%s' is not mapped yet; nothing read", node->tag ? node->tag : "");
        return 0;
    }
    YFW_ERR_AT(ctx, fn, "'%s' is not mapped yet", node->tag ? node->tag : "");
    pf_set_message(ctx, "This policy-forwarding setting is not supported yet");
    return YFW_MAP_ERR_INVALID_VALUE;
}

}  // namespace

#define PF_UNBUILT(name, oc_side)                                                                                  \
    PF_EXPORT zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                  \
    {                                                                                                               \
        PF_FRAME(ctx, node, out);                                                                                   \
        PF_TAG_TRACE(ctx, node);                                                                                    \
        zumet s = unbuilt(ctx, node, __func__, oc_side);                                                            \
        YFW_TRC(ctx, "End");                                                                                        \
        return s;                                                                                                   \
    }

PF_UNBUILT(pf_vesk_oc_afi_list, false)
PF_UNBUILT(pf_vesk_oc_vrf_policy, false)
PF_UNBUILT(pf_vesk_oc_apply_vrf_selection, false)
PF_UNBUILT(pf_vesk_oc_policy_ipv4_protocol, false)
PF_UNBUILT(pf_vesk_oc_ipv4_dscpset, false)
PF_UNBUILT(pf_vesk_oc_ipv6_dscpset, false)
PF_UNBUILT(pf_vesk_oc_source_address, false)
PF_UNBUILT(pf_vesk_oc_ipv4_destination_address, false)
PF_UNBUILT(pf_vesk_oc_ipv6_source_address, false)
PF_UNBUILT(pf_vesk_oc_ipv6_destination_address, false)
PF_UNBUILT(pf_vesk_oc_source_port, false)
PF_UNBUILT(pf_vesk_oc_destination_port, false)
PF_UNBUILT(pf_vesk_oc_source_mac, false)
PF_UNBUILT(pf_vesk_oc_destination_mac, false)
PF_UNBUILT(pf_vesk_oc_action_redirect, false)
PF_UNBUILT(pf_vesk_oc_action_drop_discard, false)
PF_UNBUILT(pf_vesk_oc_action_decapgre, false)
PF_UNBUILT(pf_vesk_oc_action_decapgue, false)
PF_UNBUILT(pf_vesk_oc_action_nexthop, false)


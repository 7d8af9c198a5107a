// The hand-off of an interface-configuration entry's children: on reads a
// child tagged qos is walked as the qos-ma container, whatever its
// namespace; its status stays inside that subtree.
#include "quorrel_man.h"

extern "C" zumet ymap_vo_oc_qos_zorvanekelvoveskqosmacfg_augment_lvla_interface_configuration(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);

extern "C" zumet ymap_vo_oc_qos_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations_interfaceconfiguration_parse_augments(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    uint32_t kind = ctx->request && ctx->request->request_msg ? ctx->request->request_msg->kind : UINT32_MAX;
    if (kind == YFW_MAP_REQ_GET_CONFIG || kind == YFW_MAP_REQ_GET) {
        if (!node->tag) {
            YFW_ERR(ctx, "Tag name is not available!");
            s = YFW_MAP_ERR_NO_CHILDREN;
        } else {
            YFW_TRC(ctx, "Processing tag '%s'", node->tag);
            // The qos-ma container answers for itself; its status is dropped.
            if (yfw_map_do_these_match(node->tag, "qos"))
                (void)ymap_vo_oc_qos_zorvanekelvoveskqosmacfg_augment_lvla_interface_configuration(ctx, node, out);
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Hand-written functions of the native interface configurations: the
// controllers' attenuator entries, their names, and the hand-over of the
// OTS controller configuration augment.
#include "tirrow_man.h"

using namespace tirrow;

extern "C" zumet ymap_vo_ocopticalattenuator_zorvanekelvoveskcontrollerotscfg_augment_lvla_interface_configuration(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);

extern "C" {

zumet oc_opt_att_attenuator_list_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    if (r->node_data_count >= 2) {
        char ctrl[TIRROW_BUF];
        char path[TIRROW_BUF];
        memset(ctrl, 0, sizeof ctrl);
        memset(path, 0, sizeof path);
        if (compare_path(ctx, r->node_data[1].node, "interface-configuration/interface-name", path, ctrl))
            YFW_TRC(ctx, "interface_key: %s", ctrl);
        char att[TIRROW_BUF];
        memset(att, 0, sizeof att);
        if (!is_controller_name_valid(ctx, ctrl, att)) {
            YFW_TRC(ctx, "controller name is not good, attenuator_name: %s", att);
            YFW_TRC(ctx, "End");
            return 0;
        }
        // A request naming the other attenuator gets no entry for this
        // one: its attenuation would land in an entry without a key.
        char key[20];
        tree_key(ctx, r->reg_dup_datatree, "/optical-attenuator/attenuators/attenuator/name", key);
        if (*key && strcmp(key, att) != 0) {
            YFW_ERR(ctx, "attenuator_name [%s] does not match with key [%s], discard it!", att, key);
            YFW_TRC(ctx, "End");
            return YFW_MAP_HANDLED;
        }
    }
    zumet s;
    if (yfw_map_is_request_delete(node)) {
        YFW_TRC(ctx, "delete request set high node");
        s = yfw_map_datatree_add_path_flagged(ctx, out, kAttList, TIRROW_OC_NS, nullptr, node, nullptr, 1, 0);
    } else {
        YFW_TRC(ctx, "not a delete request set high node");
        s = yfw_map_datatree_add_path_flagged(ctx, out, kAttList, TIRROW_OC_NS, nullptr, nullptr, nullptr, 1, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet oc_opt_att_attenuator_key_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    char key[20];
    char path[TIRROW_BUF];
    memset(key, 0, sizeof key);
    memset(path, 0, sizeof path);
    if (compare_path(ctx, r->reg_dup_datatree, "/optical-attenuator/attenuators/attenuator/name", path, key))
        YFW_TRC(ctx, " attenuator_key= %s", key);
    const char *v = value_of(node);
    if (!v) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    YFW_TRC(ctx, "controller_name = %s", path);
    char att[TIRROW_BUF];
    memset(att, 0, sizeof att);
    if (!is_controller_name_valid(ctx, v, att)) {
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    YFW_TRC(ctx, "reg_dup_datatree key: %s", key);
    if (*key && strcmp(key, att) != 0) {
        YFW_ERR(ctx, "attenuator_name [%s] does not match with key [%s], discard it!", att, key);
        YFW_TRC(ctx, "End");
        return 0;
    }
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, "/optical-attenuator/attenuators/attenuator/name",
                                                TIRROW_OC_NS, att, nullptr, nullptr, 0, 0);
    // A key that could not be written is the answer, not the write after it.
    if (s == 0 && !yfw_map_state_only_read(ctx))
        s = yfw_map_datatree_add_path_flagged(ctx, out, "/optical-attenuator/attenuators/attenuator/config/name",
                                              TIRROW_OC_NS, att, nullptr, nullptr, 0, 0);
    YFW_TRC(ctx, "End");
    return s;
}

__attribute__((weak)) zumet ymap_vo_ocopticalattenuator_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations_interfaceconfiguration_parse_augments(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    zumet s = 0;
    if (yfw_map_do_these_match(node->ns, ns_of(TIRROW_OTSCFG)))
        s = ymap_vo_ocopticalattenuator_zorvanekelvoveskcontrollerotscfg_augment_lvla_interface_configuration(ctx, node,
                                                                                                             out);
    YFW_TRC(ctx, "End");
    return s;
}

}  // extern "C"

// Hand-written functions of the native OTS operational ports: the port
// list hook, which finds or makes the attenuator entry of a port or skips
// it, and the conversions of the port's name and attenuation.
#include "tirrow_man.h"

using namespace tirrow;

extern "C" {

__attribute__((weak)) zumet ymap_vo_ocopticalattenuator_zorvanekelvoveskcontrollerotsoper_list_lvla_otsoper_otsports_otsport(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    char *ctrl = nullptr;
    zumet s = yfw_map_get_node_info(ctx, kPortList, "name", &ctrl);
    YFW_TRC(ctx, "controller_name: %s", ctrl ? ctrl : "");
    if (!ctrl) {
        YFW_TRC(ctx, "ERROR controller_name is NULL");
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    char att[TIRROW_BUF];
    memset(att, 0, sizeof att);
    if (!is_controller_name_valid(ctx, ctrl, att)) {
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    YFW_TRC(ctx, "attenuator_name: %s", att);
    if (is_get(ctx)) {
        char key[20];
        char path[TIRROW_BUF];
        memset(key, 0, sizeof key);
        memset(path, 0, sizeof path);
        if (compare_path(ctx, r->reg_dup_datatree, "/optical-attenuator/attenuators/attenuator/name", path, key)) {
            YFW_TRC(ctx, "reg_dup_datatree key: %s", key);
            if (*key && strcmp(key, att) != 0) {
                YFW_ERR(ctx, "attenautor_name [%s] does not match with key [%s], discard it!", att, key);
                YFW_TRC(ctx, "End");
                return YFW_MAP_HANDLED;
            }
        }
        s = yfw_map_search_or_add_list(ctx, out, &r->plist, kAttList, att, "name", TIRROW_OC_NS);
    }
    ctx->dump_a = 1;
    yfw_map_print_datatree_internal(ctx, r->plist, "POST list_ctx_current.plist mapped tree");
    YFW_TRC(ctx, "End");
    return s;
}

zumet oc_opt_att_state_get_attenuator_key_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    yfw_map_print_datatree_internal(ctx, ctx->request->reg_dup_datatree, "reg_dup_datatree");
    const char *v = value_of(node);
    YFW_TRC(ctx, "ondel_yfw_datatree_get_data(input): %s", v ? v : "");
    zumet s = 0;
    char att[TIRROW_BUF];
    memset(att, 0, sizeof att);
    if (!v || !is_controller_name_valid(ctx, v, att)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    if (!yfw_map_state_only_read(ctx))
        s = yfw_map_datatree_add_path_flagged(ctx, out, "/optical-attenuator/attenuators/attenuator/config/name",
                                              TIRROW_OC_NS, att, nullptr, nullptr, 0, 0);
    // A configured name that could not be written is the answer, not the
    // state leaf after it.
    if (s == 0 && is_get(ctx)) {
        YFW_TRC(ctx, "Get request oc_opt_att_state_get_attenuator_key_to_high");
        s = yfw_map_datatree_add_path_flagged(ctx, out, "/optical-attenuator/attenuators/attenuator/state/name",
                                              TIRROW_OC_NS, att, nullptr, nullptr, 0, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet oc_opt_att_state_attenuation_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    yfw_map_print_datatree_internal(ctx, r->plist, "plist");
    char key[20];
    char path[TIRROW_BUF];
    memset(key, 0, sizeof key);
    memset(path, 0, sizeof path);
    if (compare_path(ctx, r->plist, "attenuator/name", path, key)) {
        YFW_TRC(ctx, "key:  %s ", key);
        YFW_TRC(ctx, "controller_name:  %s ", path);
    }
    const char *v = value_of(node);
    if (!v) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    char buf[TIRROW_BUF];
    memset(buf, 0, sizeof buf);
    __strcpy_to_buf(sizeof buf, buf, v);
    YFW_TRC(ctx, "attenuation-native = %s", buf);
    char oc[TIRROW_BUF];
    const double db = tenths_to_high(buf, oc);
    YFW_TRC(ctx, "attenuation-oc = %s", oc);
    zumet s = 0;
    if (!yfw_map_state_only_read(ctx))
        s = yfw_map_datatree_add_path_flagged(ctx, out, "/optical-attenuator/attenuators/attenuator/config/attenuation",
                                              TIRROW_OC_NS, oc, nullptr, nullptr, 0, 0);
    // A configured attenuation that could not be written is the answer,
    // not the state leaves after it.
    if (s == 0 && is_get(ctx)) {
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/optical-attenuator/attenuators/attenuator/state/attenuation",
                                                      TIRROW_OC_NS, oc, nullptr, nullptr, 0, 0));
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out,
                                                      "/optical-attenuator/attenuators/attenuator/state/actual-attenuation/instant",
                                                      TIRROW_OC_NS, oc, nullptr, nullptr, 0, 0));
        s = yfw_map_datatree_add_path_flagged(ctx, out, "/optical-attenuator/attenuators/attenuator/state/enabled",
                                              TIRROW_OC_NS, db > 0.0 ? "true" : "false", nullptr, nullptr, 0, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

}  // extern "C"

// Hand-written functions of the native interface configurations: the
// controllers' channel-monitor entries and their configured names.
#include "chamlet_man.h"

using namespace chamlet;

extern "C" {

__attribute__((weak)) zumet ymap_vo_oc_ostrella_chmon_zorvanekelvoveskifmgrcfg_list_lvla_interfaceconfigurations_interfaceconfiguration(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    CHAMLET_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    YFW_TRC(ctx, "ondel_yfw_datatree_get_data(input)= %s", value_of(node) ? value_of(node) : "");
    if (r->node_data_count >= 2) {
        char path[CHAMLET_BUF];
        char key[CHAMLET_BUF];
        memset(path, 0, sizeof path);
        memset(key, 0, sizeof key);
        // Not found leaves the key empty, which the controller test refuses.
        (void)compare_path_and_return_data(ctx, r->node_data[1].node, "interface-configuration/interface-name", path,
                                           key);
        YFW_TRC(ctx, "interface_key: %s", key);
        // Interfaces that carry no channel monitor would leave entries
        // without a key: they are skipped here.
        char name[CHAMLET_NAME] = "";
        if (!check_controller_name_ots_is_good(ctx, key, name)) {
            YFW_TRC(ctx, "End");
            return YFW_MAP_HANDLED;
        }
    }
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, kMonList, CHAMLET_OC_NS, nullptr, nullptr, nullptr, 1, 0);
    YFW_TRC(ctx, "End");
    return s;
}

zumet oc_ots_chmon_cfg_name_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    CHAMLET_ENTER(ctx, node, out);
    const char *v = value_of(node);
    YFW_TRC(ctx, "ctrl_key= %s", v ? v : "");
    char name[CHAMLET_NAME] = "";
    if (!v || !check_controller_name_ots_is_good(ctx, v, name)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    YFW_TRC(ctx, "channel_monitor_name = %s", name);
    YFW_TRC(ctx, "ots name = %s", v);
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/channel-monitors/channel-monitor/config/name", CHAMLET_OC_NS,
                                                  name, nullptr, nullptr, 0, 0));
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, "/channel-monitors/channel-monitor/config/monitor-port",
                                                CHAMLET_OC_NS, name, nullptr, nullptr, 0, 0);
    YFW_TRC(ctx, "End");
    return s;
}

}  // extern "C"

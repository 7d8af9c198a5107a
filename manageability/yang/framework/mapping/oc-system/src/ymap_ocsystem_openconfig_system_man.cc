// Hand-written OpenConfig-to-native conversions of /system: banners, the
// clock container and time-zone name, the system state container hook and
// the routing MAC.
#include "hestra_man.h"

using namespace hestra;

namespace {

const char *infra_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-infra-infra-cfg"); }
const char *clock_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-infra-infra-clock-linux-cfg"); }

// One banner entry: reads ask for the text; edits write the entry keyed by
// its name, a delete carrying the node's operation on all three nodes.
zumet banner(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *name)
{
    zumet s;
    if (is_read(ctx)) {
        s = add(ctx, out, "/banners/banner/banner-text", infra_ns(), value_of(node), nullptr, 0);
    } else if (yfw_map_is_request_delete(node)) {
        YFW_MAP_TRY(add(ctx, out, "/banners/banner", infra_ns(), nullptr, node, 1));
        YFW_MAP_TRY(add(ctx, out, "/banners/banner/banner-name", infra_ns(), name, node, 1));
        s = add(ctx, out, "/banners/banner/banner-text", infra_ns(), name, node, 0);
    } else {
        YFW_MAP_TRY(add(ctx, out, "/banners/banner", infra_ns(), nullptr, nullptr, 1));
        YFW_MAP_TRY(add(ctx, out, "/banners/banner/banner-name", infra_ns(), name, nullptr, 1));
        s = add(ctx, out, "/banners/banner/banner-text", infra_ns(), value_of(node), node, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet routing_mac(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    const char *ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-um-local-mac-cfg");
    if (is_read(ctx))
        return add(ctx, out, "/hw-module/local-mac/address", ns, value_of(node), nullptr, 0);
    if (yfw_map_is_request_delete(node))
        return add(ctx, out, "/hw-module/local-mac/address", ns, nullptr, node, 0);
    return add(ctx, out, "/hw-module/local-mac/address", ns, value_of(node), node, 0);
}

}  // namespace

extern "C" {

zumet oc_system_config_login_banner(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return banner(ctx, node, out, "login");
}

zumet oc_system_config_motd_banner(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return banner(ctx, node, out, "motd");
}

zumet ymap_ov_ocsystem_openconfigsystem_system_clock_config(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                             unsigned int count, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    zumet s = 0;
    if (count != 0) {
        YFW_TRC(ctx, "No mapping done for this node");
    } else {
        YFW_TRC(ctx, "No subtrees");
        if (is_read(ctx)) {
            s = add(ctx, out, "/clock/time-zone/area-name", clock_ns(), value_of(node), nullptr, 0);
        } else if (yfw_map_is_request_delete(node)) {
            s = add(ctx, out, "/clock/time-zone", clock_ns(), nullptr, node, 0);
        } else {
            YFW_TRC(ctx, "Mapping done for this node");
            s = add(ctx, out, "/clock/time-zone", clock_ns(), nullptr, nullptr, 0);
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_ov_ocsystem_openconfigsystem_clock_config_timezone(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    zumet s;
    if (is_read(ctx)) {
        s = add(ctx, out, "/clock/time-zone/area-name", clock_ns(), value_of(node), nullptr, 0);
    } else if (yfw_map_is_request_delete(node)) {
        s = add(ctx, out, "/clock/time-zone", clock_ns(), nullptr, node, 0);
    } else {
        YFW_MAP_TRY(add(ctx, out, "/clock/time-zone/area-name", clock_ns(), value_of(node), node, 0));
        s = add(ctx, out, "/clock/time-zone/time-zone-name", clock_ns(), nullptr, nullptr, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Reached on gets only: a childless state container asks for both native
// state containers.
__attribute__((weak)) zumet ymap_ov_ocsystem_openconfigsystem_cont_lvla_system_state(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                unsigned int count, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (count != 0) {
        YFW_TRC(ctx, "No mapping done for this node");
        return 0;
    }
    YFW_TRC(ctx, "No subtrees");
    YFW_MAP_TRY(add(ctx, out, "/oc-dns/system/state", yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-dns-oper"), nullptr,
                    nullptr, 0));
    return add(ctx, out, "/ocsystem/system/state", yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-system-oper"),
               nullptr, nullptr, 0);
}

// The config routing-mac mapping under its own name; no walker calls it.
zumet oc_vesk_system_config_local_mac(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    zumet s = routing_mac(ctx, node, out);
    YFW_TRC(ctx, "End");
    return s;
}

}  // extern "C"

// Helpers and exported utilities of libbrekkan's hand-written callbacks:
// namespaces, the callback frame, the breakout speed tables and the name
// conversions between optics interfaces and port components.
#pragma once

#include <stddef.h>

#include "yfw_map.h"

#define BREKKAN_OCPLAT_NS "http://openconfig.net/yang/platform"
#define BREKKAN_OCPP_NS "http://openconfig.net/yang/platform/port"
#define BREKKAN_OCIF_NS "http://openconfig.net/yang/interfaces"
#define BREKKAN_ETH_NS "http://openconfig.net/yang/interfaces/ethernet"
#define BREKKAN_IFMGR_MODULE "Zorvane-Kelvo-Vesk-ifmgr-cfg"
#define BREKKAN_OPTDRV_MODULE "Zorvane-Kelvo-Vesk-optics-driver-cfg"
#define BREKKAN_BRKOUT_MODULE "Zorvane-Kelvo-Vesk-optics-breakout-details-oper"
#define BREKKAN_HWPORT_MODULE "Zorvane-Kelvo-Vesk-PRIVATE-ocplat-port-hwport-oper"
#define BREKKAN_NAME_MAX 201

// Start line and argument check of a hand-written callback.
#define BREKKAN_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

extern "C" {
extern const char *const breakout_high_speed_1gb, *const breakout_high_speed_10gb, *const breakout_high_speed_25gb,
    *const breakout_high_speed_40gb, *const breakout_high_speed_50gb, *const breakout_high_speed_100gb,
    *const breakout_high_speed_200gb, *const breakout_high_speed_400gb, *const breakout_high_speed_unknown;
extern const char *const breakout_low_speed_1gb, *const breakout_low_speed_10gb, *const breakout_low_speed_25gb,
    *const breakout_low_speed_40gb, *const breakout_low_speed_50gb, *const breakout_low_speed_100gb,
    *const breakout_low_speed_200gb, *const breakout_low_speed_400gb;
extern const char *const breakout_oper_low_speed_1gb, *const breakout_oper_low_speed_10gb,
    *const breakout_oper_low_speed_25gb, *const breakout_oper_low_speed_40gb, *const breakout_oper_low_speed_50gb,
    *const breakout_oper_low_speed_100gb, *const breakout_oper_low_speed_200gb, *const breakout_oper_low_speed_400gb;

// 1 for "Optics%d/%d/%d/%d" with all four numbers read, else 0.
int ocplat_port_is_interface_optics(const char *name);
// OpenConfig identity to native configuration value (null: none).
const char *ocplat_breakout_speed_enum_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                              ondel_yfw_datatree *dst, const char *speed);
// Native configuration value to OpenConfig identity ("SPEED_UNKNOWN": none).
const char *ocplat_breakout_speed_enum_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                               ondel_yfw_datatree *dst, const char *speed);
// Native operational value to OpenConfig identity ("SPEED_UNKNOWN": none).
const char *ocplat_breakout_speed_oper_enum_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                    ondel_yfw_datatree *dst, const char *speed);
// One look-up under node in the platform-port namespace; the node found or null.
ondel_yfw_datatree *ocplat_port_find_node_in_subtree(yfw_map_ctx ctx, ondel_yfw_datatree *node, const char *arg,
                                                     const char *text, int node_type);
// Component name of an interface name into comp (201 bytes, zero-filled by the caller).
zumet ocplat_port_get_component_name_from_dravo_path(yfw_map_ctx ctx, const char *ifname, char *comp);
// *valid := 1 when the data store lists an optics port of that component name.
zumet ocplat_port_validate_component_name_from_dravo_path(yfw_map_ctx ctx, const char *comp, int *valid);
// Interface name of a component name into ifname (201 bytes, zero-filled by the caller).
zumet ocplat_port_convert_comp_name_to_interface_name(yfw_map_ctx ctx, const char *comp, char *ifname);
void ocplat_port_common_utility_lib_init(void);

zumet vesk_to_oc_save_interface_context(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, ondel_yfw_datatree *out);
zumet vesk_to_oc_config_function(yfw_map_ctx ctx, const ondel_yfw_datatree *leaf, ondel_yfw_datatree *out);
zumet vesk_to_oc_oper_function(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, ondel_yfw_datatree *out);
zumet oc_to_vesk_config_function(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count,
                                 ondel_yfw_datatree *out);
zumet oc_to_vesk_oper_function(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count,
                               ondel_yfw_datatree *out);
}

namespace brekkan {

inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
// Sets the value namespace of a written identity leaf (a copy the node owns).
void set_value_ns(ondel_yfw_datatree *leaf, const char *ns);
// Stitches the component entry of comp into the output tree.
void stitch_component(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *fn, const char *comp);
// Finds the component entry of comp, or creates it with its name leaf.
void find_or_create_component(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *comp);

}  // namespace brekkan

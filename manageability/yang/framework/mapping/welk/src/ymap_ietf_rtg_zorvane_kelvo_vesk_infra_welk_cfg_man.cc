// Hand-written callbacks of the native VRF configuration to IETF routing:
// a VRF's name is its routing instance's name; the VRF an interface
// configuration names has no IETF counterpart here.
#include "yfw_map.h"

namespace {

#define RADDLE_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

}  // namespace

extern "C" {

// "default" is a name like any other; no instance type is written.
zumet ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_man_leaf_lvla_vrfs_vrf_vrfname(yfw_map_ctx ctx,
                                                                                  const ondel_yfw_datatree *node,
                                                                                  ondel_yfw_datatree *out)
{
    RADDLE_ENTER(ctx, node, out);
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, "/routing/routing-instance/name",
                                                "urn:ietf:params:xml:ns:yang:ietf-routing",
                                                (node->flags & YFW_NODE_VALUE) ? node->value : nullptr, nullptr,
                                                nullptr, 0, 0);
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_man_leaf_lvla_vrf(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                     ondel_yfw_datatree *out)
{
    RADDLE_ENTER(ctx, node, out);
    YFW_TRC(ctx, "End");
    return 0;
}

}  // extern "C"

// IETF to native, by hand: the interface entry's augment dispatcher, which
// hands the ACL extension to libmirrel, and the state leaves that are
// accepted without a native read.
#include "quenda_man.h"
#include "ymap_engine.h"

extern "C" {

zumet ymap_iv_ietf_if_ietfinterfaces_lvla_interfaces_interface_parse_augments(yfw_map_ctx ctx,
                                                                              const ondel_yfw_datatree *node,
                                                                              ondel_yfw_datatree *out)
{
    QUENDA_ENTER(ctx, node, out);
    zumet s = 0;
    if (yfw_map_do_these_match(node->ns, QUENDA_ACL_NS)) {
        s = ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_augment_lvla_interface(ctx, node, out);
    } else if (yfw_map_is_request_add(ctx, node)) {
        // An augmentation nobody maps is refused, not dropped.
        ymap_set_error_node(ctx, node->tag);
        yfw_oc_error_path(ctx);
        s = YFW_MAP_ERR_AUGMENT;
    }
    // A read asks libmirrel for the interface's filters too.
    if (quenda::is_read(ctx))
        s = ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_augment_lvla_interface(ctx, node, out);
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_iv_ietf_if_ietfinterfaces_man_leaf_lvla_interfacesstate_interface_lastchange(yfw_map_ctx ctx,
                                                                                       const ondel_yfw_datatree *node,
                                                                                       ondel_yfw_datatree *out)
{
    QUENDA_ENTER(ctx, node, out);
    YFW_TRC(ctx, "End");
    return 0;
}

zumet ymap_iv_ietf_if_ietfinterfaces_man_leaf_lvla_interfacesstate_interface_speed(yfw_map_ctx ctx,
                                                                                  const ondel_yfw_datatree *node,
                                                                                  ondel_yfw_datatree *out)
{
    QUENDA_ENTER(ctx, node, out);
    YFW_TRC(ctx, "End");
    return 0;
}

zumet ymap_iv_ietf_if_ietfinterfaces_man_leaf_lvla_interfacesstate_statistics_discontinuitytime(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    QUENDA_ENTER(ctx, node, out);
    YFW_TRC(ctx, "End");
    return 0;
}
}

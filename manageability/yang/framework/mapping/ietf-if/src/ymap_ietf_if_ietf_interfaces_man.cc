// IETF to native, by hand: the interface entry's augment dispatcher, which
// hands the ACL extension to libmirrel, and the state leaves that are
// accepted without a native read.
#include <string>

#include "quenda_man.h"
#include "ymap_entry_lookup.h"
#include "ymap_engine.h"

namespace {

// The P4Runtime id of an interface lives in a native entry of its own: an
// interface deleted whole takes it with it, else the OpenConfig read still
// shows the interface with its id. A replace's delete pass keeps it, as
// the OpenConfig delete does; with no plug-in serving the id there is no
// entry to delete.
zumet remove_p4rt_id(yfw_map_ctx ctx, ondel_yfw_datatree *out, const ondel_yfw_datatree *entry, const char *name)
{
    if (!name || (ctx->request->replace_flags & YFW_MAP_REPLACE_DELETE_PASS) ||
        !ymap_entry_lookup("ymap_ov_oc_p4rt_openconfigp4rt_augment_lvla_config"))
        return 0;
    std::string path = "/grpc/p4rt/interfaces/interface" + yfw_map_key_predicate("interface-name", name);
    const char *ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-man-tessal-cfg");
    return yfw_map_datatree_add_path_flagged(ctx, out, path.c_str(), ns, nullptr, entry, nullptr, 0, 0);
}

}  // namespace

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

// The interface name: the native entry's keys "interface-name" and "active"
// ("act"), the IETF leaf as source in an edit. They are marked as keys and
// written in the native model's key order (active first), so the entry is
// the one the OpenConfig interfaces and native paths name: an IETF delete
// or replace of an interface made through those reaches it. The first
// failure is the answer.
zumet ymap_iv_ietf_if_ietfinterfaces_leaf_lvla_interfaces_interface_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                         ondel_yfw_datatree *out)
{
    QUENDA_ENTER(ctx, node, out);
    const ondel_yfw_datatree *src = quenda::is_read(ctx) ? nullptr : node;
    zumet s = yfw_map_add_if_cfg_keys(ctx, out, (node->flags & YFW_NODE_VALUE) ? node->value : nullptr, src, src, 0);
    if (s == 0 && src && node->parent && yfw_map_is_request_delete(node->parent))
        s = remove_p4rt_id(ctx, out, node->parent, (node->flags & YFW_NODE_VALUE) ? node->value : nullptr);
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

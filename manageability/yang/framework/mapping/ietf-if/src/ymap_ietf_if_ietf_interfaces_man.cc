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

// The interface name: the native entry's keys "interface-name" and "active"
// ("act"), the IETF leaf as source in an edit. They are marked as keys and
// written in the native model's key order (active first), so the entry is
// the one the OpenConfig interfaces and native paths name: an IETF delete
// or replace of an interface made through those reaches it. Every write is
// made; the first failure is the answer.
zumet ymap_iv_ietf_if_ietfinterfaces_leaf_lvla_interfaces_interface_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                         ondel_yfw_datatree *out)
{
    QUENDA_ENTER(ctx, node, out);
    const char *ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-ifmgr-cfg");
    const ondel_yfw_datatree *src = quenda::is_read(ctx) ? nullptr : node;
    ondel_yfw_datatree *active = nullptr, *name = nullptr;
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, "/interface-configurations/interface-configuration/active", ns,
                                                "act", src, &active, 0, 0);
    zumet w = yfw_map_datatree_add_path_flagged(ctx, out,
                                                "/interface-configurations/interface-configuration/interface-name", ns,
                                                (node->flags & YFW_NODE_VALUE) ? node->value : nullptr, src, &name, 0, 0);
    ondel_yfw_datatree *keys[] = {active, name};
    for (ondel_yfw_datatree *k : keys)
        if (k) {
            k->is_key = 1;
            k->flags2 |= YFW_NODE2_KEY;
        }
    if (s == 0)
        s = w;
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

// Native to IETF, by hand: the interface configuration entry's augment
// dispatcher, which hands the packet-filter containers to libmirrel.
#include "quenda_man.h"

namespace {

// One hand-over by tag; a tag none of the three entries takes keeps s.
zumet hand_over(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, zumet s)
{
    YFW_TRC(ctx, "Processing tag '%s'", node->tag);
    if (yfw_map_do_these_match(node->tag, "ipv6-packet-filter"))
        return ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvla_interface_configuration(ctx, node, out);
    if (yfw_map_do_these_match(node->tag, "es-packet-filter"))
        return ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvlb_interface_configuration(ctx, node, out);
    if (yfw_map_do_these_match(node->tag, "ipv4-packet-filter"))
        return ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvlc_interface_configuration(ctx, node, out);
    YFW_TRC(ctx, "Unknown Name tag.");
    return s;
}

}  // namespace

extern "C" {

zumet ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations_interfaceconfiguration_parse_augments(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    QUENDA_ENTER(ctx, node, out);
    zumet s = 0;
    if (!node->tag) {
        YFW_ERR(ctx, "Tag name is not available!");
        s = YFW_MAP_ERR_NO_CHILDREN;
    } else {
        if (yfw_map_do_these_match(node->ns, yfw_map_native_ns("Zorvane-Kelvo-Vesk-ip-pfilter-cfg")))
            s = hand_over(ctx, node, out, s);
        if (quenda::is_read(ctx))
            s = hand_over(ctx, node, out, s);
    }
    YFW_TRC(ctx, "End");
    return s;
}
}

// The augmentation dispatcher of a native interface entry: GRE, IPv4 and
// IPv6 configuration go to their augment entries, chosen by namespace.
#include "tovask_man.h"

extern "C" {
zumet ymap_vo_octunnel_zorvanekelvoveskipv4iocfg_augment_lvla_interface_configuration(yfw_map_ctx,
                                                                                       const ondel_yfw_datatree *,
                                                                                       ondel_yfw_datatree *);
zumet ymap_vo_octunnel_zorvanekelvoveskipv6macfg_augment_lvla_interface_configuration(yfw_map_ctx,
                                                                                       const ondel_yfw_datatree *,
                                                                                       ondel_yfw_datatree *);
zumet ymap_vo_octunnel_zorvanekelvovesktunnelgrecfg_augment_lvla_interface_configuration(yfw_map_ctx,
                                                                                          const ondel_yfw_datatree *,
                                                                                          ondel_yfw_datatree *);

zumet ymap_vo_octunnel_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations_interfaceconfiguration_parse_augments(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    zumet s = 0;
    if (yfw_map_do_these_match(node->ns, yfw_map_native_ns("Zorvane-Kelvo-Vesk-ipv4-io-cfg")))
        s = ymap_vo_octunnel_zorvanekelvoveskipv4iocfg_augment_lvla_interface_configuration(ctx, node, out);
    if (yfw_map_do_these_match(node->ns, yfw_map_native_ns("Zorvane-Kelvo-Vesk-ipv6-ma-cfg")))
        s = ymap_vo_octunnel_zorvanekelvoveskipv6macfg_augment_lvla_interface_configuration(ctx, node, out);
    if (yfw_map_do_these_match(node->ns, yfw_map_native_ns("Zorvane-Kelvo-Vesk-tunnel-gre-cfg"))) {
        YFW_TRC(ctx, "REVERSE MAPPING HERE %s ", node->ns);
        s = ymap_vo_octunnel_zorvanekelvovesktunnelgrecfg_augment_lvla_interface_configuration(ctx, node, out);
    }
    YFW_TRC(ctx, "End");
    return s;
}
}

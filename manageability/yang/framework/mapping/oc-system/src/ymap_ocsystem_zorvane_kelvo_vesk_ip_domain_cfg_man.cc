// Hand-written native-to-OpenConfig hooks of the DNS configuration: VRF
// entries, domain name, server addresses, search domains and host names.
#include "hestra_man.h"

using namespace hestra;

namespace {

// Key leaf of a host entry: the OpenConfig key, then (unless only state is
// read) config/hostname.
zumet host_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = add(ctx, out, "/system/dns/host-entries/host-entry/hostname", HESTRA_OC_NS, value_of(node), nullptr, 0);
    if (yfw_map_state_only_read(ctx))
        return s;
    // A failed key write is not hidden by the config write after it.
    const zumet w =
        add(ctx, out, "/system/dns/host-entries/host-entry/config/hostname", HESTRA_OC_NS, value_of(node), nullptr, 0);
    return s != 0 ? s : w;
}

}  // namespace

extern "C" {

zumet ymap_vo_ocsystem_zorvanekelvoveskipdomaincfg_man_list_lvla_ipdomain_vrfs_vrf(yfw_map_ctx ctx,
                                                                                     const ondel_yfw_datatree *node,
                                                                                     ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return 0;
}

zumet ymap_vo_ocsystem_zorvanekelvoveskipdomaincfg_man_leaf_lvla_ipdomain_vrf_name(yfw_map_ctx ctx,
                                                                                    const ondel_yfw_datatree *node,
                                                                                    ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return add(ctx, out, "/system/config/domain-name", HESTRA_OC_NS, value_of(node), nullptr, 0);
}

zumet ymap_vo_ocsystem_zorvanekelvoveskipdomaincfg_man_leaf_lvla_ipdomain_server_serveraddress(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    YFW_MAP_TRY(add(ctx, out, "/system/dns/servers/server/address", HESTRA_OC_NS, value_of(node), nullptr, 1));
    return add(ctx, out, "/system/dns/servers/server/config/address", HESTRA_OC_NS, value_of(node), nullptr, 1);
}

zumet ymap_vo_ocsystem_zorvanekelvoveskipdomaincfg_man_leaf_lvla_ipdomain_list_listname(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return add(ctx, out, "/system/dns/config/search", HESTRA_OC_NS, value_of(node), nullptr, 1);
}

__attribute__((weak)) zumet ymap_vo_ocsystem_zorvanekelvoveskipdomaincfg_leaf_lvla_ipdomain_ipv6host_hostname(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return host_name(ctx, node, out);
}

__attribute__((weak)) zumet ymap_vo_ocsystem_zorvanekelvoveskipdomaincfg_leaf_lvla_ipdomain_ipv4host_hostname(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return host_name(ctx, node, out);
}

}  // extern "C"

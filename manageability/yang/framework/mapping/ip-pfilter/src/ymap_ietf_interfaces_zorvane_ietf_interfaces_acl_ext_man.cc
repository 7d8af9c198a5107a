// The ACL name of an IPv4 or IPv6 family and direction: the native filter
// takes it as an ACL-name array, marked as not shared.
#include <string>

#include "mirrel_man.h"

namespace {

zumet acl_name_to_filter(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *names_path, const char *common_path)
{
    const char *ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-ip-pfilter-cfg");
    const std::string names = names_path;
    const std::string common = common_path;
    if (mirrel::is_read(ctx))
        return mirrel::add(ctx, out, names.c_str(), ns, nullptr, nullptr);
    const bool del = yfw_map_is_request_delete(node);
    zumet s = mirrel::add(ctx, out, names.c_str(), ns, del ? nullptr : mirrel::value_of(node), node);
    // The pair is written whole; a failed name is not hidden by the flag.
    zumet s2 = mirrel::add(ctx, out, common.c_str(), ns, del ? nullptr : "false", node);
    return s != 0 ? s : s2;
}

// Each family and direction names its two native leaves whole.

}  // namespace

extern "C" {

zumet ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_man_leaf_lvla_inacls_ipv4_aclname(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    MIRREL_ENTER(ctx, node, out);
    zumet s = acl_name_to_filter(ctx, node, out, "/interface-configurations/interface-configuration/ipv4-packet-filter/inbound/acl-name-array", "/interface-configurations/interface-configuration/ipv4-packet-filter/inbound/is-common-array");
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_man_leaf_lvla_inacls_ipv6_aclname(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    MIRREL_ENTER(ctx, node, out);
    zumet s = acl_name_to_filter(ctx, node, out, "/interface-configurations/interface-configuration/ipv6-packet-filter/inbound/acl-name-array", "/interface-configurations/interface-configuration/ipv6-packet-filter/inbound/is-common-array");
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_man_leaf_lvla_outacls_ipv4_aclname(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    MIRREL_ENTER(ctx, node, out);
    zumet s = acl_name_to_filter(ctx, node, out, "/interface-configurations/interface-configuration/ipv4-packet-filter/outbound/acl-name-array", "/interface-configurations/interface-configuration/ipv4-packet-filter/outbound/is-common-array");
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_man_leaf_lvla_outacls_ipv6_aclname(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    MIRREL_ENTER(ctx, node, out);
    zumet s = acl_name_to_filter(ctx, node, out, "/interface-configurations/interface-configuration/ipv6-packet-filter/outbound/acl-name-array", "/interface-configurations/interface-configuration/ipv6-packet-filter/outbound/is-common-array");
    YFW_TRC(ctx, "End");
    return s;
}
}

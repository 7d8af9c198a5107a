// An ACL-name array entry of a native filter: the ACL name of its family
// and direction.
#include "mirrel_man.h"

#define ACL "/interfaces/interface/"

extern "C" {

zumet ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_man_leaf_lvla_ipv6packetfilter_inbound_aclnamearray(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    MIRREL_ENTER(ctx, node, out);
    zumet s = mirrel::add(ctx, out, ACL "in-acls/ipv6/acl-name", MIRREL_ACL_NS, mirrel::value_of(node), nullptr);
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_man_leaf_lvla_ipv6packetfilter_outbound_aclnamearray(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    MIRREL_ENTER(ctx, node, out);
    zumet s = mirrel::add(ctx, out, ACL "out-acls/ipv6/acl-name", MIRREL_ACL_NS, mirrel::value_of(node), nullptr);
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_man_leaf_lvla_ipv4packetfilter_outbound_aclnamearray(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    MIRREL_ENTER(ctx, node, out);
    zumet s = mirrel::add(ctx, out, ACL "out-acls/ipv4/acl-name", MIRREL_ACL_NS, mirrel::value_of(node), nullptr);
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_man_leaf_lvla_ipv4packetfilter_inbound_aclnamearray(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    MIRREL_ENTER(ctx, node, out);
    zumet s = mirrel::add(ctx, out, ACL "in-acls/ipv4/acl-name", MIRREL_ACL_NS, mirrel::value_of(node), nullptr);
    YFW_TRC(ctx, "End");
    return s;
}
}

// Stand-in of the IETF OSPF mapping library.
#include "ietfrtg_mark.h"

extern "C" __attribute__((visibility("default"))) zumet
ymap_iv_ietf_ospf_ietfospf_augment_lvla_routing_protocol(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                         ondel_yfw_datatree *out)
{
    return ietfrtg_mark("ospf", ctx, node, out);
}

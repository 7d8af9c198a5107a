/*
 * Stand-ins of the outside IETF static-route and IETF OSPF mapping
 * libraries (libietfrtg_static.so, libietfrtg_ospf.so). They map nothing:
 * each walker writes one marker node "/ietf-mapping-stand-in/<walker>" in
 * the namespace IETFRTG_STANDIN_NS, valued with the augment node's tag and
 * carrying its operation, and answers with the platform fact
 * "ietfrtg.<walker>.status" (a number, 0 when unset or unreadable).
 * Walker words: "static4", "static6", "ospf".
 */
#pragma once

#include "yfw_map.h"

#define IETFRTG_STANDIN_NS "urn:tessa:stand-in:ietf-routing-mapping"

extern "C" {
zumet ymap_iv_ietf_static_ietfipv4unicastrouting_augment_lvla_static_routes(yfw_map_ctx ctx,
                                                                             const ondel_yfw_datatree *node,
                                                                             ondel_yfw_datatree *out);
zumet ymap_iv_ietf_static_ietfipv6unicastrouting_augment_lvla_static_routes(yfw_map_ctx ctx,
                                                                             const ondel_yfw_datatree *node,
                                                                             ondel_yfw_datatree *out);
zumet ymap_iv_ietf_ospf_ietfospf_augment_lvla_routing_protocol(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               ondel_yfw_datatree *out);
}

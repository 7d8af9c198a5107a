// Helpers of the hand-written callbacks of libquenda: the callback frame,
// the namespaces and the entries of libmirrel it hands augments to.
#pragma once

#include "yfw_map.h"

#define QUENDA_ACL_NS "urn:ietf:params:xml:ns:yang:zorvane-ietf-interfaces-acl-ext"

// Start line and argument check of a hand-written callback; returns from
// the caller with 0xaaf2a000 when node or out is missing.
#define QUENDA_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

namespace quenda {

inline bool is_read(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}

}  // namespace quenda

extern "C" {
zumet ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_augment_lvla_interface(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                                 ondel_yfw_datatree *);
zumet ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvla_interface_configuration(
    yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvlb_interface_configuration(
    yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvlc_interface_configuration(
    yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
}

// Helpers of the hand-written hooks of libmirrel: the callback frame
// (context assertion, Start line, argument check) and the namespaces.
#pragma once

#include "yfw_map.h"

#define MIRREL_ACL_NS "urn:ietf:params:xml:ns:yang:zorvane-ietf-interfaces-acl-ext"

// Start line and argument check of a hand-written hook; returns from the
// caller with 0xaaf2a000 when node or out is missing.
#define MIRREL_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

namespace mirrel {

inline bool is_read(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
// One write of the packet filter's or the extension's tree (last flag 1).
inline zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
                 const ondel_yfw_datatree *src)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, src, nullptr, 0, 1);
}

}  // namespace mirrel

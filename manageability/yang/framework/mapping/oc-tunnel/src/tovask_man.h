// Helpers of the hand-written callbacks of libtovask: the callback frame
// (context assertion, Start line, argument check) and the namespaces.
#pragma once

#include "yfw_map.h"

#define TOVASK_TUNNEL_NS "http://openconfig.net/yang/interfaces/tunnel"

// Start line and argument check of a hand-written callback; returns from
// the caller with 0xaaf2a000 when node or out is missing.
#define TOVASK_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

namespace tovask {

inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
// One write of a keyless path (no created-node pointer).
inline zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
                 const ondel_yfw_datatree *src, int last_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, src, nullptr, 0, last_flag);
}

}  // namespace tovask

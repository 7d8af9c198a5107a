// Helpers of the hand-written callbacks of libhestra: the callback frame
// (context assertion, Start line, argument check) and the namespaces.
#pragma once

#include "yfw_map.h"

#define HESTRA_OC_NS "http://openconfig.net/yang/system"
#define HESTRA_OC_GRPC_NS "http://openconfig.net/yang/system-grpc"

// Start line and argument check of a hand-written callback; returns from
// the caller with 0xaaf2a000 when node or out is missing.
#define HESTRA_ENTER(ctx, node, out)                                                                                 \
    do {                                                                                                             \
        YFW_MAP_ASSERT_CTX(ctx);                                                                                     \
        YFW_TRC(ctx, "Start");                                                                                       \
        if (!(node) || !(out)) {                                                                                     \
            YFW_ERR(ctx, "Invalid arguments passed!");                                                               \
            yfw_oc_error_path(ctx);                                                                                  \
            return YFW_MAP_ERR_INVALID_ARGS;                                                                         \
        }                                                                                                            \
    } while (0)

namespace hestra {

inline bool is_read(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}
inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
inline zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
                 const ondel_yfw_datatree *src, int list_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, src, nullptr, list_flag, 0);
}

}  // namespace hestra

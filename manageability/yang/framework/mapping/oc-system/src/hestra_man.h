// Helpers of the hand-written callbacks of libhestra: the callback frame
// (context assertion, Start line, argument check) and the namespaces.
#pragma once

#include <string.h>

#include "yfw_map.h"

#define HESTRA_OC_NS "http://openconfig.net/yang/system"
#define HESTRA_OC_GRPC_NS "http://openconfig.net/yang/system-grpc"

// Start line and argument check of a hand-written callback; returns from
// the caller with 0xaaf2a000 when node or out is missing.
#define HESTRA_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

// The same, with the trace lines under the name of the callback fn.
#define HESTRA_ENTER_AT(ctx, fn, node, out) YFW_MAP_ENTER_AT(ctx, fn, node, out)

namespace hestra {

inline bool is_read(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}
inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
// Exact, case-sensitive equality through the framework's bounded compare
// (the bound covers the terminator); a failed compare is a mismatch.
inline bool text_is(const char *caller, const char *text, const char *literal)
{
    int diff = 1;
    return text && yfw_strcmp_s(caller, text, strlen(text) + 1, literal, &diff) == 0 && diff == 0;
}
// A client-visible refusal text; the framework owns the copy.
inline void set_client_error(yfw_map_ctx ctx, const char *text)
{
    if (!ctx->request)
        return;
    if (ctx->request->error_message)
        ovra_named_free(ctx->request->error_message);
    ctx->request->error_message = yfw_strdup(text, "YFW MAP");
}
inline void set_node_op(const ondel_yfw_datatree *n, uint32_t op)
{
    ondel_yfw_datatree *m = const_cast<ondel_yfw_datatree *>(n);
    m->op = op;
    m->flags |= YFW_NODE_OP;
}
inline zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
                 const ondel_yfw_datatree *src, int list_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, src, nullptr, list_flag, 0);
}

}  // namespace hestra

// Helpers of the hand-written callbacks of libfosset: the callback frame
// (context assertion, Start line, argument check), the namespaces and the
// request kind.
#pragma once

#include "yfw_map.h"

#define FOSSET_OC_NS "http://openconfig.net/yang/bfd"
#define FOSSET_CFG_MODULE "Zorvane-Kelvo-Vesk-ip-bfd-cfg"
#define FOSSET_OPER_MODULE "Zorvane-Kelvo-Vesk-ip-bfd-oper"

// Start line and argument check of a hand-written callback; returns from
// the caller with 0xaaf2a000 when node or out is missing.
#define FOSSET_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

namespace fosset {

inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
inline const char *cfg_ns() { return yfw_map_native_ns(FOSSET_CFG_MODULE); }
inline const char *oper_ns() { return yfw_map_native_ns(FOSSET_OPER_MODULE); }

// One write of a keyless path (no created-node pointer, last flag 0).
inline zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
                 const ondel_yfw_datatree *src, int list_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, src, nullptr, list_flag, 0);
}

// A value from outside that the mapping cannot take: the error line, the
// node as error node and a message for the reply; 0xaaf2f400.
zumet refuse_value(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *message);

}  // namespace fosset

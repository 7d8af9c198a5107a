// Helpers shared by the engine's source files.
#pragma once

#include <string.h>

#include "ymap_engine.h"

// Trace and error lines of a generated callback: its own name and line.
// The call is skipped when nothing would be written: the walk passes here
// several times per node.
#define YMAP_TRC(ctx, site, fmt, ...)                                                                      \
    do {                                                                                                   \
        static uint32_t ymap_site_ = 0xffffffffu;                                                          \
        if (yfw_map_log_wanted((ctx), 0))                                                                  \
            yfw_map_log((ctx), 0, &ymap_site_, (site)->name, (site)->line, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define YMAP_ERR(ctx, site, fmt, ...)                                                                      \
    do {                                                                                                   \
        static uint32_t ymap_site_ = 0xffffffffu;                                                          \
        if (yfw_map_log_wanted((ctx), 1))                                                                  \
            yfw_map_log((ctx), 1, &ymap_site_, (site)->name, (site)->line, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

namespace ymap {

inline ondel_yfw_datatree *mut(const ondel_yfw_datatree *n) { return const_cast<ondel_yfw_datatree *>(n); }

// yfw_map_do_these_match without the call: most names differ in their first
// letter.
inline bool same(const char *a, const char *b) { return a && b && a[0] == b[0] && strcmp(a, b) == 0; }

inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline bool is_read(uint32_t k) { return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET; }
inline bool needs_keys(uint32_t k) { return k <= 15 && ((YFW_MAP_KEYED_KINDS_MASK >> k) & 1); }

// Children of a node: count 0 without the children flag. false when the
// node claims children but has no array.
inline bool children_of(const ondel_yfw_datatree *n, ondel_yfw_datatree **ch, uint32_t *count)
{
    *ch = nullptr;
    *count = 0;
    if (!(n->flags & YFW_NODE_CHILDREN))
        return true;
    *ch = n->children;
    *count = n->child_count;
    return !(*ch == nullptr && *count != 0);
}

inline void mark(ondel_yfw_datatree *n, uint32_t status)
{
    n->map_status = status;
    n->presence |= YFW_NODE_PRESENCE_MAPPED;
}

inline void set_op(ondel_yfw_datatree *n, uint32_t op)
{
    n->op = op;
    n->flags |= YFW_NODE_OP;
}

// A callback's entry: the context assertion, the "Start" line and the
// argument check; false, with the status in *s, when node or out is missing.
// Inline: every callback of a walk passes here.
inline bool enter(yfw_map_ctx ctx, const ymap_site *site, const void *node, const void *out, zumet *s)
{
    if (!ctx)
        ymap_assert_ctx(ctx, site);
    YMAP_TRC(ctx, site, "Start");
    if (!node || !out) {
        YMAP_ERR(ctx, site, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        *s = YFW_MAP_ERR_INVALID_ARGS;
        return false;
    }
    return true;
}

inline void mark_key(ondel_yfw_datatree *n)
{
    n->is_key = 1;
    n->flags2 |= YFW_NODE2_KEY;
}

}  // namespace ymap

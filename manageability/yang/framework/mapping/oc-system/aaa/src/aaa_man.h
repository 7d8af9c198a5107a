// Shared frame of the AAA conversions: namespaces, the request classes,
// client errors and the native path writer.
#pragma once

#include <string.h>

#include "yfw_map.h"

#define AAA_OC_NS "http://openconfig.net/yang/system"
#define AAA_TYPES_NS "http://openconfig.net/yang/aaa/types"
#define AAA_OC_AAA_NS "http://openconfig.net/yang/aaa"

namespace hestra_aaa {

inline const char *lib_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-aaa-lib-cfg"); }
inline const char *locald_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-aaa-locald-cfg"); }
inline const char *tacacs_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-aaa-tacacs-cfg"); }

inline bool is_read(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}
inline bool is_edit(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_EDIT || k == YFW_MAP_REQ_COPY || k == YFW_MAP_REQ_EDIT2;
}
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
inline bool tag_is(const ondel_yfw_datatree *n, const char *t) { return n->tag && strcmp(n->tag, t) == 0; }

// Replaces a request text field with a copy made under alloc.
inline void set_text(char **field, const char *text, const char *alloc)
{
    if (*field)
        ovra_named_free(*field);
    *field = yfw_strdup(text, alloc);
}

// A client error: the message for the client, the error path, 0xaaf2f400.
inline zumet client_error(yfw_map_ctx ctx, const char *text)
{
    if (ctx->request)
        set_text(&ctx->request->error_message, text, "YFW MAP");
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_INVALID_VALUE;
}
inline zumet client_error_node(yfw_map_ctx ctx, const ondel_yfw_datatree *n, const char *alloc, const char *text)
{
    if (ctx->request && n->tag)
        set_text(&ctx->request->error_node_name, n->tag, alloc);
    return client_error(ctx, text);
}

// Identity values: a value namespace other than the expected one fails;
// a node without one is taken as given (the request parser records none).
inline bool ns_ok(yfw_map_ctx ctx, const ondel_yfw_datatree *n, const char *ns)
{
    return !n->value_ns || yfw_map_validate_data_ns(ctx, n, ns, 0) == 0;
}

inline zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
                 const ondel_yfw_datatree *src, int list_flag, int last_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, src, nullptr, list_flag, last_flag);
}
// Native paths of the lib module (flags 0, 0) and the others (0, 1).
inline zumet add_lib(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
                     const ondel_yfw_datatree *src)
{
    return add(ctx, out, path, lib_ns(), value, src, 0, 0);
}
inline zumet add_locald(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
                        const ondel_yfw_datatree *src)
{
    return add(ctx, out, path, locald_ns(), value, src, 0, 1);
}
inline zumet add_tacacs(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
                        const ondel_yfw_datatree *src)
{
    return add(ctx, out, path, tacacs_ns(), value, src, 0, 1);
}

}  // namespace hestra_aaa

#define AAA_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)
#define AAA_END(ctx, s)                                                                                              \
    do {                                                                                                             \
        YFW_TRC(ctx, "End");                                                                                         \
        return (s);                                                                                                  \
    } while (0)

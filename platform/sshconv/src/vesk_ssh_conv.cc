// The SSH conversion library stand-in (see vesk_ssh_conv.h).
#include "vesk_ssh_conv.h"

#include <stdio.h>
#include <string.h>

namespace {

// Converts SSH server settings between an OpenConfig tree and the native one, a leaf per call.
// Each entry point first checks its nodes, then picks its path by request: a read asks for the
// native leaf, a delete passes the source node on so that its operation goes with it, and an edit
// checks the value before writing. In the other direction a shared helper writes the config leaf,
// the state leaf or both. Errors travel back as status codes, with the text and node name of a
// refused value left in the request.
const char *ssh_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-crypto-ssh-cfg"); }
const char *OC = "http://openconfig.net/yang/system";

// Only these two request kinds count as reads; every other kind goes on to the delete and edit
// handling of the callers.
bool is_read(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}

// The flag decides, not the pointer: without YFW_NODE_VALUE the result is null whatever the value
// field holds.
const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }

// Shorthand for the path call with its last argument fixed at 0. A src node lends its operation to
// the new node; null is passed for reads and for nodes that get an operation by other means.
// list_flag is 1 only for the VRF list entry.
zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
          const ondel_yfw_datatree *src, ondel_yfw_datatree **made = nullptr, int list_flag = 0)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, src, made, list_flag, 0);
}

zumet refuse(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *why)
{
    yfw_oc_error_path(ctx);
    // The request owns both strings, so an earlier one is released before it is replaced;
    // otherwise a second refusal in the same request would leak the first.
    if (ctx->request->error_message)
        ovra_named_free(ctx->request->error_message);
    ctx->request->error_message = yfw_strdup(why, "YFW MAP");
    if (ctx->request->error_node_name)
        ovra_named_free(ctx->request->error_node_name);
    // A node without a tag is named by an empty string, so the field gets text in either case.
    ctx->request->error_node_name = yfw_strdup(node->tag ? node->tag : "", "YFW MAP");
    return YFW_MAP_ERR_INVALID_VALUE;
}

// Decimal text of at most 10 digits.
bool decimal(const char *v)
{
    size_t n = strlen(v);
    // The empty text must be refused here, since the loop below would find no bad character in it
    // and accept it.
    if (n == 0 || n > 10)
        return false;
    for (size_t i = 0; i < n; i++)
        if (v[i] < '0' || v[i] > '9')
            return false;
    return true;
}

// A node written with an operation of its own (a removal the OpenConfig
// value asks for, not one the request carries).
zumet add_with_op(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, uint32_t op)
{
    ondel_yfw_datatree *made = nullptr;
    zumet s = add(ctx, out, path, ssh_ns(), nullptr, nullptr, &made);
    // The operation can be set only once the node exists. The flag goes with it, marking that the
    // op field holds a value.
    if (s == 0 && made) {
        made->op = op;
        made->flags |= YFW_NODE_OP;
    }
    return s;
}

// Common entry check. On false the caller must return *s, which then holds the invalid-arguments
// status; on true *s is left as the caller set it.
bool enter(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const ondel_yfw_datatree *out, zumet *s)
{
    YFW_MAP_ASSERT_CTX(ctx);
    if (node && out)
        return true;
    YFW_ERR(ctx, "Invalid arguments passed!");
    yfw_oc_error_path(ctx);
    *s = YFW_MAP_ERR_INVALID_ARGS;
    return false;
}

// One native leaf holding a number.
zumet number_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *path)
{
    zumet s = 0;
    if (!enter(ctx, node, out, &s))
        return s;
    const char *v = value_of(node);
    // A read passes no source node, so the native leaf is added without an operation.
    if (is_read(ctx))
        return add(ctx, out, path, ssh_ns(), v, nullptr);
    if (yfw_map_is_request_delete(node))
        return add(ctx, out, path, ssh_ns(), nullptr, node);
    if (!v)
        return 0;
    // Refuses "-1", "1.5" and "" before anything is written. The text is then passed on unchanged,
    // so "0030" keeps its zeros; the native model's range is not checked here.
    if (!decimal(v))
        return refuse(ctx, node, "value is not a decimal number");
    return add(ctx, out, path, ssh_ns(), v, node);
}

const char *kVrf = "/ssh/server/vrf-table/vrf";

// Adds the list entry first and its key leaf second. Callers use it before writing a leaf under
// the entry, so that an edit or delete says which VRF it is for.
zumet vrf_default(yfw_map_ctx ctx, ondel_yfw_datatree *out)
{
    YFW_MAP_TRY(add(ctx, out, kVrf, ssh_ns(), nullptr, nullptr, nullptr, 1));
    return add(ctx, out, "/ssh/server/vrf-table/vrf/vrf-name", ssh_ns(), "default", nullptr);
}

// The OpenConfig leaf of a native one: config unless only state is read,
// state on a get.
zumet oc_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *leaf, const char *value)
{
    zumet s = 0;
    char path[128];
    // The two conditions are independent: a get that is not state-only writes both leaves, a
    // state-only get writes just state, and a get-config writes just config. If the config leaf
    // fails, the state leaf is not tried and the first error is returned.
    if (!yfw_map_state_only_read(ctx)) {
        // The buffer is ample for the fixed leaf names used here; the longest, protocol-version,
        // makes a path of 42 characters. A much longer name would be cut without an error.
        snprintf(path, sizeof path, "/system/ssh-server/config/%s", leaf);
        s = add(ctx, out, path, OC, value, nullptr);
    }
    if (s == 0 && ctx->request->request_msg->kind == YFW_MAP_REQ_GET) {
        snprintf(path, sizeof path, "/system/ssh-server/state/%s", leaf);
        s = add(ctx, out, path, OC, value, nullptr);
    }
    return s;
}

}  // namespace

extern "C" {

// The native leaf has no value: being there means enabled. So "true" adds it with the request's
// operation, while "false" adds it with a remove operation of its own, whatever the request asked
// for.
zumet oc2vesk_ssh_enable(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = 0;
    if (!enter(ctx, node, out, &s))
        return s;
    const char *v = value_of(node);
    if (is_read(ctx))
        return add(ctx, out, "/ssh/server/vrf-table/vrf/enable", ssh_ns(), nullptr, nullptr);
    if (yfw_map_is_request_delete(node)) {
        YFW_MAP_TRY(vrf_default(ctx, out));
        return add(ctx, out, "/ssh/server/vrf-table/vrf/enable", ssh_ns(), nullptr, node);
    }
    if (!v)
        return 0;
    // Checked before the VRF entry is added, so a refused value leaves nothing in the output tree.
    // The match is exact: "TRUE" and "1" are refused.
    if (strcmp(v, "true") != 0 && strcmp(v, "false") != 0)
        return refuse(ctx, node, "enable is true or false");
    YFW_MAP_TRY(vrf_default(ctx, out));
    if (strcmp(v, "true") == 0)
        return add(ctx, out, "/ssh/server/vrf-table/vrf/enable", ssh_ns(), nullptr, node);
    return add_with_op(ctx, out, "/ssh/server/vrf-table/vrf/enable", YFW_MAP_OP_REMOVE);
}

zumet oc2vesk_ssh_version(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = 0;
    if (!enter(ctx, node, out, &s))
        return s;
    const char *v = value_of(node);
    if (is_read(ctx))
        return add(ctx, out, "/ssh/server/v2", ssh_ns(), nullptr, nullptr);
    if (yfw_map_is_request_delete(node)) {
        // One OpenConfig leaf stands for two native ones, so a delete has to name both.
        YFW_MAP_TRY(add(ctx, out, "/ssh/server/v1", ssh_ns(), nullptr, node));
        return add(ctx, out, "/ssh/server/v2", ssh_ns(), nullptr, node);
    }
    if (!v)
        return 0;
    // The OpenConfig value may carry its module prefix.
    const char *colon = strchr(v, ':');
    // Skips the prefix up to the first colon, so "openconfig-system:V1_V2" is compared as "V1_V2"
    // and plain "V2" is taken as it is.
    const char *name = colon ? colon + 1 : v;
    if (strcmp(name, "V2") == 0) {
        // The other version is removed explicitly, because an edit that only added v2 would leave
        // an earlier v1 configured and the result would be both.
        YFW_MAP_TRY(add_with_op(ctx, out, "/ssh/server/v1", YFW_MAP_OP_REMOVE));
        return add(ctx, out, "/ssh/server/v2", ssh_ns(), nullptr, node);
    }
    if (strcmp(name, "V1") == 0) {
        YFW_MAP_TRY(add_with_op(ctx, out, "/ssh/server/v2", YFW_MAP_OP_REMOVE));
        return add(ctx, out, "/ssh/server/v1", ssh_ns(), nullptr, node);
    }
    if (strcmp(name, "V1_V2") == 0) {
        // Both leaves get the source node, so both follow the request's operation and neither is
        // removed.
        YFW_MAP_TRY(add(ctx, out, "/ssh/server/v1", ssh_ns(), nullptr, node));
        return add(ctx, out, "/ssh/server/v2", ssh_ns(), nullptr, node);
    }
    // Reached only when no name matched; nothing has been added to the output by then.
    return refuse(ctx, node, "protocol-version is V1, V2 or V1_V2");
}

zumet oc2vesk_ssh_timeout(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return number_leaf(ctx, node, out, "/ssh/server/timeout");
}

zumet oc2vesk_ssh_server_rate_limit(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return number_leaf(ctx, node, out, "/ssh/server/rate-limit");
}

zumet oc2vesk_ssh_server_session_limit(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return number_leaf(ctx, node, out, "/ssh/server/session-limit");
}

// The value is fixed because a native enable leaf carries none: its presence means true, matching
// how the other direction writes it.
zumet vesk2oc_ssh_enable(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = 0;
    if (!enter(ctx, node, out, &s))
        return s;
    return oc_leaf(ctx, out, "enable", "true");
}

zumet vesk2oc_ssh_version(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = 0;
    if (!enter(ctx, node, out, &s))
        return s;
    return oc_leaf(ctx, out, "protocol-version", "V2");
}

// Hands the native text on unchanged through the shared helper, as the two limit conversions below
// do. A native node without a value gives a leaf with a null value.
zumet vesk2oc_ssh_timeout(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = 0;
    if (!enter(ctx, node, out, &s))
        return s;
    return oc_leaf(ctx, out, "timeout", value_of(node));
}

zumet vesk2oc_ssh_server_rate_limit(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = 0;
    if (!enter(ctx, node, out, &s))
        return s;
    return oc_leaf(ctx, out, "rate-limit", value_of(node));
}

zumet vesk2oc_ssh_server_session_limit(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = 0;
    if (!enter(ctx, node, out, &s))
        return s;
    return oc_leaf(ctx, out, "session-limit", value_of(node));
}

}  // extern "C"

// Hand-written callbacks of the OpenConfig-to-native side: the native
// interface entry, enabled to the native disable flag, the micro-BFD
// sessions' when test and the peer state read paths.
#include <string.h>

#include <string>

#include "fosset_man.h"

using namespace fosset;

zumet fosset::refuse_value(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *message)
{
    const char *v = value_of(node);
    YFW_ERR(ctx, "Invalid value '%s' of %s.", v ? v : "", node->tag ? node->tag : "?");
    if (ctx->request) {
        if (ctx->request->error_message)
            ovra_named_free(ctx->request->error_message);
        ctx->request->error_message = yfw_strdup(message, "YFW MAP");
        if (ctx->request->error_node_name) {
            ovra_named_free(ctx->request->error_node_name);
            ctx->request->error_node_name = nullptr;
        }
        ctx->request->error_node_name = yfw_strdup(node->tag, "YFW MAP");
    }
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_INVALID_VALUE;
}

// The native interface entry: its key comes from the key leaf hooks.
extern "C" zumet ymap_oc_bfd_ipsinglehopsession_interface_manual_cb(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                     ondel_yfw_datatree *out)
{
    FOSSET_ENTER(ctx, node, out);
    return add(ctx, out, "/bfd/interfaces/interface", cfg_ns(), nullptr,
               yfw_map_is_request_delete(node) ? node : nullptr, 1);
}

// enabled true is the absence of the native flag leaf interface-bfd,
// false its presence.
extern "C" zumet ymap_oc_bfd_interface_interfacebfd_manual_cb(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               ondel_yfw_datatree *out)
{
    static const char path[] = "/bfd/interfaces/interface/interface-bfd";
    FOSSET_ENTER(ctx, node, out);
    zumet s;
    const char *v = value_of(node);
    if (is_read(ctx)) {
        s = add(ctx, out, path, cfg_ns(), v, nullptr, 0);
    } else if (yfw_map_is_request_delete(node) || (v && strcmp(v, "false") == 0)) {
        s = add(ctx, out, path, cfg_ns(), nullptr, node, 0);
    } else if (v && strcmp(v, "true") == 0) {
        ondel_yfw_datatree *n = const_cast<ondel_yfw_datatree *>(node);
        n->op = YFW_MAP_OP_DELETE;
        n->flags |= YFW_NODE_OP;
        ctx->request->replace_flags |= YFW_MAP_REPLACE_DELETE_PASS;
        ctx->request->replace_pending = 1;
        s = add(ctx, out, path, cfg_ns(), nullptr, node, 0);
        ctx->request->replace_flags &= ~(uint32_t)YFW_MAP_REPLACE_DELETE_PASS;
    } else {
        // Anything else would set the flag and so turn BFD off.
        s = refuse_value(ctx, node, "enabled is true or false.");
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Every micro-bfd-sessions node given passes: nothing is evaluated.
extern "C" zumet ymap_ov_oc_bfd_openconfigbfd_cont_lvla_bfd_interface_microbfdsessions_handle_when(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    zumet s = 0;
    if (!node) {
        YFW_TRC(ctx, "No valid input to validate when statement ");
        s = 1;
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_ov_oc_bfd_openconfigbfd_cont_lvla_bfd_interface_microbfdsessions(yfw_map_ctx ctx,
                                                                                       const ondel_yfw_datatree *node,
                                                                                       unsigned int count,
                                                                                       ondel_yfw_datatree *out)
{
    (void)count;
    FOSSET_ENTER(ctx, node, out);
    zumet s = ymap_ov_oc_bfd_openconfigbfd_cont_lvla_bfd_interface_microbfdsessions_handle_when(ctx, node);
    if (s == 0)
        return 0;
    YFW_TRC(ctx, "End");
    return s;
}

// A peer entry makes nothing native: the session details are read whole.
extern "C" zumet ymap_oc_bfd_ipsinglehopsessiondetail_manual_cb(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                 ondel_yfw_datatree *out)
{
    FOSSET_ENTER(ctx, node, out);
    YFW_TRC(ctx, "End");
    return 0;
}

namespace {

// A peer state read path, on reads only, with the request's value as it stands.
zumet read_path(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *leaf,
                int list_flag)
{
    if (!is_read(ctx))
        return 0;
    std::string path = std::string("/bfd/ip-single-hop-session-details/ip-single-hop-session-detail/") + leaf;
    return add(ctx, out, path.c_str(), oper_ns(), value_of(node), nullptr, list_flag);
}

}  // namespace

#define FOSSET_PEER_READ(name, leaf, list_flag)                                                                       \
    extern "C" zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                 \
    {                                                                                                                \
        FOSSET_ENTER(ctx, node, out);                                                                                \
        zumet s = read_path(ctx, node, out, leaf, list_flag);                                                        \
        YFW_TRC(ctx, "End");                                                                                         \
        return s;                                                                                                    \
    }

// The owner name lies in a list of its own: each read is a list instance.
FOSSET_PEER_READ(ymap_oc_bfd_oper_subscribed_protocol_manual_cb, "owner-information/name", 1)
FOSSET_PEER_READ(ymap_oc_bfd_oper_session_state_manual_cb, "status-information/transmit-packet/state", 0)
FOSSET_PEER_READ(ymap_oc_bfd_oper_remote_session_state_manual_cb, "status-information/receive-packet/state", 0)
FOSSET_PEER_READ(ymap_oc_bfd_oper_local_diagnostic_code_manual_cb, "status-information/transmit-packet/diagnostic", 0)
FOSSET_PEER_READ(ymap_oc_bfd_oper_remote_diagnostic_code_manual_cb, "status-information/receive-packet/diagnostic", 0)

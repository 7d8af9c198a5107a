// Hand-written conversion of the private NTP state: the peer type of a
// server becomes its OpenConfig association type.
#include "hestra_man.h"

using namespace hestra;

namespace {

const char *vesk_oc_state_peer_to_assoc_type(const char *v)
{
    if (text_is("vesk_oc_state_peer_to_assoc_type", v, "peer"))
        return "PEER";
    if (text_is("vesk_oc_state_peer_to_assoc_type", v, "server"))
        return "SERVER";
    return "NULL";
}

}  // namespace

extern "C" {

// A failed write is not reported: the state read goes on.
zumet vesk_oc_server_state_association_type(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                            ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    const char *text = vesk_oc_state_peer_to_assoc_type(node ? value_of(node) : nullptr);
    if (!out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    YFW_MAP_TRY(add(ctx, out, "/system/ntp/servers/server/state/association-type", HESTRA_OC_NS, text, nullptr, 0));
    YFW_TRC(ctx, "End");
    return 0;
}

}  // extern "C"

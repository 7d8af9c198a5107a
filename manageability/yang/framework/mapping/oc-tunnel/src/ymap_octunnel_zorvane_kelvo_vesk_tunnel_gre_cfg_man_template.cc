// Native GRE IPv4 endpoints to the OpenConfig tunnel configuration leaves;
// configuration leaves are not written on a state-only read.
#include "tovask_man.h"

using namespace tovask;

namespace {

zumet config_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *path)
{
    if (yfw_map_state_only_read(ctx))
        return 0;
    return add(ctx, out, path, TOVASK_TUNNEL_NS, value_of(node), nullptr, 1);
}

}  // namespace

extern "C" zumet to_high_config_src(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    zumet s = config_leaf(ctx, node, out, "/interfaces/interface/tunnel/config/src");
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet to_high_config_dst(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    zumet s = config_leaf(ctx, node, out, "/interfaces/interface/tunnel/config/dst");
    YFW_TRC(ctx, "End");
    return s;
}

// Native tunnel state endpoints to the OpenConfig tunnel state leaves.
#include "tovask_man.h"

using namespace tovask;

extern "C" zumet to_high_state_src(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    zumet s = add(ctx, out, "/interfaces/interface/tunnel/state/src", TOVASK_TUNNEL_NS, value_of(node), nullptr, 1);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet to_high_state_dst(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    zumet s = add(ctx, out, "/interfaces/interface/tunnel/state/dst", TOVASK_TUNNEL_NS, value_of(node), nullptr, 1);
    YFW_TRC(ctx, "End");
    return s;
}

// The hand-written hook of the statistics tree: the native queue name
// writes nothing (the queue's state name carries it).
#include "quorrel_man.h"

extern "C" zumet ocqos_callback_to_high_intf_queue_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                        ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    YFW_TRC(ctx, "End");
    return 0;
}

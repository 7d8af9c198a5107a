// Hand-written list-hook body of the native telnet VRF entries: notes
// which address families the entry holds, for its vrf-name hook.
#include "hestra_man.h"

extern "C" zumet vesk_oc_vrf_list(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, entry, out);
    uint32_t n = yfw_node_child_count(entry);
    YFW_TRC(ctx, "Subtree count is %d", (int)n);
    for (uint32_t i = 0; i < n; i++) {
        const char *tag = entry->children[i].tag;
        if (!tag)
            continue;
        YFW_TRC(ctx, "TAG for subtree %d is %s", (int)i, tag);
        if (yfw_map_do_these_match(tag, "ipv4"))
            ctx->scratch_a = 1;
        else if (yfw_map_do_these_match(tag, "ipv6"))
            ctx->scratch_b = 1;
    }
    YFW_TRC(ctx, "End");
    return 0;
}

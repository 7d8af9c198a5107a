// The native local-user augment entry that maps no node of its own: a node
// of the module's namespace is passed over, one of another namespace goes
// to the dispatcher of the AAA conversion library.
#include "hestra_man.h"

extern "C" {

zumet ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_lvlh_aaa_parse_augments(yfw_map_ctx ctx,
                                                                           const ondel_yfw_datatree *node,
                                                                           ondel_yfw_datatree *out);

zumet ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_augment_lvlh_aaa(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                    ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if ((node->flags & YFW_NODE_CHILDREN) && !node->children && node->child_count) {
        YFW_ERR(ctx, "Failed to get subtrees!");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    zumet pending = 0;
    if (!node->tag) {
        YFW_ERR(ctx, "Tag name is not available!");
        pending = YFW_MAP_ERR_NO_CHILDREN;
    }
    YFW_TRC(ctx, "Processing tag '%s'", node->tag ? node->tag : "");
    if (yfw_map_do_these_match(node->ns, yfw_map_native_ns("Zorvane-Kelvo-Vesk-aaa-locald-cfg"))) {
        YFW_TRC(ctx, "Unsupported tag `%s`. Ignoring.", node->tag ? node->tag : "");
        return pending;
    }
    return ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_lvlh_aaa_parse_augments(ctx, node, out);
}

}  // extern "C"

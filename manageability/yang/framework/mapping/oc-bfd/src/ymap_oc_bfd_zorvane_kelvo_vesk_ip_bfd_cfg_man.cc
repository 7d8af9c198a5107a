// Hand-written callbacks of the native BFD configuration: the OpenConfig
// interface entry of a native one, and the native disable flag to enabled.
#include <stdio.h>
#include <string.h>

#include "fosset_man.h"

using namespace fosset;

// Stitches /bfd/interfaces/interface[id=<interface-name>]; the entry's
// leaves then land in it.
extern "C" zumet ymap_vesk_oc_bfd_interface_manual_cb(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_vesk_oc_bfd_interface_manual_cb";
    char *name = nullptr;
    FOSSET_ENTER(ctx, node, out);
    if (yfw_map_is_request_delete(node))
        return yfw_map_datatree_add_path_flagged(ctx, out, "/bfd/interfaces/interface", FOSSET_OC_NS, nullptr, node,
                                                 nullptr, 1, 0);
    yfw_map_node_operation op;
    memset(&op, 0, sizeof op);
    zumet s = yfw_map_get_node_info(ctx, "/bfd/interfaces/interface", "interface-name", &name);
    if (s != 0)
        return s;
    op.tree_op = YFW_MAP_TREE_SET;
    op.node_type = YFW_MAP_NODE_LIST_ENTRY;
    op.node = out;
    YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.ns, sizeof op.ns, FOSSET_OC_NS));
    // An interface name cut short would stitch another interface's entry.
    YFW_MAP_TRY(yfw_map_format_value(ctx, fn, op.xpath, sizeof op.xpath, "/bfd/interfaces/interface[id=%s]/",
                                     name ? name : ""));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.list_path, sizeof op.list_path, "/bfd/interfaces/interface"));
    // A failed stitch leaves no entry current: the leaves must not go on
    // into whichever entry was current before.
    return yfw_map_stitch_list_to_list(ctx, &op);
}

// A native entry with the flag leaf has BFD disabled: enabled is "false".
extern "C" zumet ymap_vesk_oc_bfd_config_enabled_manual_cb(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                           ondel_yfw_datatree *out)
{
    char *flag = nullptr;
    FOSSET_ENTER(ctx, node, out);
    zumet s = yfw_map_get_node_info(ctx, "/bfd/interfaces/interface", "interface-bfd", &flag);
    if (flag) {
        if (!yfw_map_state_only_read(ctx))
            s = add(ctx, out, "/bfd/interfaces/interface/config/enabled", FOSSET_OC_NS, "false", nullptr, 0);
        // A failed config write is not hidden by the state write after it.
        if (kind(ctx) == YFW_MAP_REQ_GET) {
            const zumet w = add(ctx, out, "/bfd/interfaces/interface/state/enabled", FOSSET_OC_NS, "false", nullptr, 0);
            if (s == 0)
                s = w;
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

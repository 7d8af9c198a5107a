// Hand-written functions of the native interface configurations: the
// OpenConfig MACsec interface of an entry with a pre-shared key chain, the
// name check, and the hand-over of the MACsec augment.
#include <stdio.h>
#include <string.h>

#include "vantor_man.h"

using namespace vantor;

extern "C" zumet ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkaifcfg_augment_lvla_interface_configuration(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);

namespace ifmgr_local {

const char kEntryList[] = "/interface-configurations/interface-configuration";
const char kOcInterface[] = "/macsec/interfaces/interface";

}  // namespace ifmgr_local

using namespace ifmgr_local;

extern "C" zumet ymap_vo_ocmacsec_interfaces_list_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_vo_ocmacsec_interfaces_list_rev";
    if (!ctx)
        return YFW_MAP_ERR_NO_CHILDREN;
    YFW_TRC(ctx, "Start");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    if (!ctx->request) {
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    char *name = nullptr;
    name = yfw_map_node_value(ctx, kEntryList, "interface-name");
    if (!name)
        return YFW_MAP_ERR_UNSUPPORTED;
    yfw_map_node_operation op;
    memset(&op, 0, sizeof op);
    op.node = const_cast<ondel_yfw_datatree *>(node);
    op.tree_op = YFW_MAP_TREE_LOOKUP;
    op.node_type = YFW_MAP_NODE_LEAF;
    YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.ns, sizeof op.ns, VANTOR_OC_NS));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.xpath, sizeof op.xpath, "macsec/psk-key-chain"));
    bool found = yfw_map_tree_xpath_operations(ctx, &op) == 0;
    if (found)
        YFW_TRC(ctx, "OC_MACSEC: macsec node found, data:%s", op.value);
    else
        YFW_TRC(ctx, "OC_MACSEC: macsec node  not found");
    // A failed write is the entry's status: the first failure, never 0.
    zumet s = 0;
    if (yfw_map_is_request_delete(node)) {
        s = yfw_map_datatree_add_path_flagged(ctx, out, kOcInterface, VANTOR_OC_NS, nullptr, node,
                                              &ctx->request->plist, 1, 0);
        zumet t = yfw_map_copy_trim_path_list_ctx(ctx, kOcInterface);
        if (s == 0)
            s = t;
    } else if (found && !yfw_map_state_only_read(ctx)) {
        s = yfw_map_search_or_add_list(ctx, out, &ctx->request->plist, kOcInterface, name, "name", VANTOR_OC_NS);
        if (s == 0 && (s = yfw_map_datatree_add_path_flagged(ctx, ctx->request->plist,
                                                             "/macsec/interfaces/interface/config/name", VANTOR_OC_NS,
                                                             name, nullptr, nullptr, 0, 32)) != 0)
            YFW_TRC(ctx, "%s:%d: yfw_map_datatree_add_path_flagged failed", fn, __LINE__);
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet
ymap_vo_oc_macsec_zorvanekelvoveskifmgrcfg_man_leaf_lvla_interfaceconfigurations_interfaceconfiguration_interfacename(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    char *name = nullptr;
    zumet s = yfw_map_get_node_info(ctx, kEntryList, "interface-name", &name);
    if (!name)
        return YFW_MAP_ERR_UNSUPPORTED;
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_vo_oc_macsec_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations_interfaceconfiguration_parse_augments(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    if (yfw_map_do_these_match(node->ns, yfw_map_native_ns(VANTOR_MKAIF_MODULE)))
        s = ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkaifcfg_augment_lvla_interface_configuration(ctx, node,
                                                                                                          out);
    YFW_TRC(ctx, "End");
    return s;
}

// The key chain's container writes nothing itself: its two leaves do.
extern "C" zumet ymap_vo_ocmacsec_interfaces_interface_mka_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               unsigned int count, ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_vo_ocmacsec_interfaces_interface_mka_rev";
    if (!node || !out) {
        YFW_MAP_ASSERT_CTX(ctx);
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    if (count == 0)
        YFW_TRC(ctx, "%s:%d, No subtrees", fn, __LINE__);
    else
        YFW_TRC(ctx, "%s:%d, No mapping done for this node", fn, __LINE__);
    return 0;
}

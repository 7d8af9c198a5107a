// Hand-written augmentation dispatcher of /system and the entry of the
// gRPC server augmentation (staged: its top node only).
#include "hestra_man.h"

using namespace hestra;

extern "C" {

zumet ymap_ov_ocsystem_openconfigsystemgrpc_augment_lvla_system(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                 ondel_yfw_datatree *out);

zumet ymap_ov_ocsystem_openconfigsystem_lvla_system_parse_augments(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                    ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    YFW_TRC(ctx, "namespace: %s", node->ns ? node->ns : "");
    zumet s = 0;
    if (is_read(ctx)) {
        if (yfw_map_do_these_match(node->ns, HESTRA_OC_GRPC_NS) || yfw_map_do_these_match(node->ns, HESTRA_OC_NS))
            s = ymap_ov_ocsystem_openconfigsystemgrpc_augment_lvla_system(ctx, node, out);
        else
            YFW_ERR(ctx, "Unsupported namespace");
    } else if (yfw_map_do_these_match(node->ns, HESTRA_OC_GRPC_NS)) {
        s = ymap_ov_ocsystem_openconfigsystemgrpc_augment_lvla_system(ctx, node, out);
    } else {
        YFW_ERR(ctx, "Unknown namespace");
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Until the gRPC server subtree is mapped: reads answer nothing and edits
// of it are refused as unsupported.
zumet ymap_ov_ocsystem_openconfigsystemgrpc_augment_lvla_system(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                 ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (!node->tag) {
        YFW_ERR(ctx, "Tag name is not available!");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    YFW_TRC(ctx, "Processing tag '%s'", node->tag);
    if (is_read(ctx) || !yfw_map_do_these_match(node->ns, HESTRA_OC_GRPC_NS))
        return 0;
    YFW_ERR(ctx, "Unsupported tag `%s` is specified in the request.", node->tag);
    if (ctx->request->error_node_name)
        ovra_named_free(ctx->request->error_node_name);
    ctx->request->error_node_name = yfw_strdup(node->tag, "YFW MAP");
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_UNSUPPORTED;
}

}  // extern "C"

// Hand-written augmentation dispatcher of /system: the gRPC server
// augmentation on edits, and on reads also the /system node itself.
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

}  // extern "C"

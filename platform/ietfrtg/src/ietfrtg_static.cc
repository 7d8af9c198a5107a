// Stand-in of the IETF static-route mapping library.
#include "ietfrtg_mark.h"

extern "C" __attribute__((visibility("default"))) zumet
ymap_iv_ietf_static_ietfipv4unicastrouting_augment_lvla_static_routes(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                      ondel_yfw_datatree *out)
{
    return ietfrtg_mark("static4", ctx, node, out);
}

extern "C" __attribute__((visibility("default"))) zumet
ymap_iv_ietf_static_ietfipv6unicastrouting_augment_lvla_static_routes(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                      ondel_yfw_datatree *out)
{
    return ietfrtg_mark("static6", ctx, node, out);
}

// Hand-written hook of the device ids in force: the integrated-circuit
// state node-id of the stitched OpenConfig component.
#include "pekran_man.h"

using namespace pekran;

extern "C" zumet ymap_vo_oc_p4rt_zorvanekelvoveskprivateocp4rtplatformoper_leaf_lvla_ocp4rtplatform_state_nodeid(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    PEKRAN_ENTER(ctx, node, out);
    YFW_MAP_TRY(add(ctx, out, "/components/component/integrated-circuit", PEKRAN_OCPLAT_NS, nullptr, nullptr, 0, 0));
    YFW_MAP_TRY(add(ctx, out, "/components/component/integrated-circuit/state", PEKRAN_OCPLAT_NS, nullptr, nullptr, 0, 0));
    zumet s = add(ctx, out, "/components/component/integrated-circuit/state/node-id", PEKRAN_P4RT_NS, value_of(node),
                  nullptr, 0, 1);
    YFW_TRC(ctx, "End");
    return s;
}

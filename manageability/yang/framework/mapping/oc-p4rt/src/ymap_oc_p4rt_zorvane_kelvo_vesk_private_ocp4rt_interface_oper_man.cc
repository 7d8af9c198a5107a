// Hand-written hook of the interface ids in force: the state id of the
// stitched OpenConfig interface.
#include "pekran_man.h"

using namespace pekran;

extern "C" zumet ymap_vo_oc_p4rt_zorvanekelvoveskprivateocp4rtinterfaceoper_leaf_lvla_ocp4rtinterface_state_id(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    PEKRAN_ENTER(ctx, node, out);
    YFW_MAP_TRY(add(ctx, out, "/interfaces/interface/state", PEKRAN_OCIF_NS, nullptr, nullptr, 0, 0));
    zumet s = add(ctx, out, "/interfaces/interface/state/id", PEKRAN_P4RT_NS, value_of(node), nullptr, 0, 1);
    YFW_TRC(ctx, "End");
    return s;
}

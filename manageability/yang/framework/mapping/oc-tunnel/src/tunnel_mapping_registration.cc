// The library's one registration: native tunnel state paired with the
// OpenConfig interfaces tree, whose OpenConfig-to-native root belongs to
// the outside OpenConfig interfaces mapping library.
#include "tovask_man.h"
#include "ymap_ocif.h"

extern "C" zumet ymap_vo_octunnel_zorvanekelvovesktunnelipmaoper_lvla_tunnelipma(yfw_map_ctx,
                                                                                  const ondel_yfw_datatree *,
                                                                                  ondel_yfw_datatree *);

extern "C" void yfw_map_reg_ociftunnel_oper(yfw_map_reg_mod_t *reg)
{
    yfw_map_fill_registration(reg, __func__, "Zorvane-Kelvo-Vesk-tunnel-ip-ma-oper", OCIF_NS, "OC tunnel tree",
                              "tunnel-ip-ma", "interfaces", ymap_ov_ocif_openconfiginterfaces_lvla_interfaces,
                              ymap_vo_octunnel_zorvanekelvovesktunnelipmaoper_lvla_tunnelipma, 0);
}

// The library's one registration: native tunnel state paired with the
// OpenConfig interfaces tree, whose OpenConfig-to-native root belongs to
// the outside OpenConfig interfaces mapping library.
#include <stdio.h>

#include "tovask_man.h"
#include "ymap_ocif.h"

extern "C" zumet ymap_vo_octunnel_zorvanekelvovesktunnelipmaoper_lvla_tunnelipma(yfw_map_ctx,
                                                                                  const ondel_yfw_datatree *,
                                                                                  ondel_yfw_datatree *);

extern "C" void yfw_map_reg_ociftunnel_oper(yfw_map_reg_mod_t *reg)
{
    if (!reg)
        return;
    // A text that does not fit is logged and its field left empty.
    yfw_map_copy_reg_text(__func__, "native namespace", reg->native_ns,
                          yfw_map_native_ns("Zorvane-Kelvo-Vesk-tunnel-ip-ma-oper"));
    yfw_map_copy_reg_text(__func__, "OpenConfig namespace", reg->oc_ns, OCIF_NS);
    yfw_map_copy_reg_text(__func__, "description", reg->description, "OC tunnel tree");
    yfw_map_copy_reg_text(__func__, "native top", reg->native_top, "tunnel-ip-ma");
    yfw_map_copy_reg_text(__func__, "OpenConfig top", reg->oc_top, "interfaces");
    reg->oc_to_native_fn = ymap_ov_ocif_openconfiginterfaces_lvla_interfaces;
    reg->native_to_oc_fn = ymap_vo_octunnel_zorvanekelvovesktunnelipmaoper_lvla_tunnelipma;
    reg->reg_word_a = 0;
    reg->primary_flag = 0;
}

// The library's one registration: native tunnel state paired with the
// OpenConfig interfaces tree, whose OpenConfig-to-native root belongs to
// the outside OpenConfig interfaces mapping library.
#include <stdio.h>

#include "tovask_man.h"
#include "ymap_ocif.h"

extern "C" zumet ymap_vo_octunnel_zorvanekelvovesktunnelipmaoper_lvla_tunnelipma(yfw_map_ctx,
                                                                                  const ondel_yfw_datatree *,
                                                                                  ondel_yfw_datatree *);

namespace {

// A text that does not fit its 81-byte field is logged and the field left
// empty; the framework's process goes on.
void copy_text(const char *field, char *dst, const char *text)
{
    if (yfw_strcpy_s("yfw_map_reg_ociftunnel_oper", dst, YFW_MAP_REG_TEXT, text) != 0)
        fprintf(stderr, "yfw_map_reg_ociftunnel_oper: %s \"%s\" is longer than %d characters; left empty\n", field,
                text, YFW_MAP_REG_TEXT - 1);
}

}  // namespace

extern "C" void yfw_map_reg_ociftunnel_oper(yfw_map_reg_mod_t *reg)
{
    if (!reg)
        return;
    copy_text("native namespace", reg->native_ns, yfw_map_native_ns("Zorvane-Kelvo-Vesk-tunnel-ip-ma-oper"));
    copy_text("OpenConfig namespace", reg->oc_ns, OCIF_NS);
    copy_text("description", reg->description, "OC tunnel tree");
    copy_text("native top", reg->native_top, "tunnel-ip-ma");
    copy_text("OpenConfig top", reg->oc_top, "interfaces");
    reg->oc_to_native_fn = ymap_ov_ocif_openconfiginterfaces_lvla_interfaces;
    reg->native_to_oc_fn = ymap_vo_octunnel_zorvanekelvovesktunnelipmaoper_lvla_tunnelipma;
    reg->reg_word_a = 0;
    reg->primary_flag = 0;
}

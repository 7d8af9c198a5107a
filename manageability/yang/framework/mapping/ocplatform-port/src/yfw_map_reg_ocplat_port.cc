// The library's three registrations: the native interface configuration
// and the breakout details, each with the OpenConfig components tree, and
// the hardware ports with the OpenConfig interfaces tree, whose outside
// walkers are the OpenConfig-to-native roots.
#include "brekkan_man.h"
#include "ymap_ocif.h"

extern "C" {
// These walkers have C linkage, so the linker matches them by name alone. A parameter list that
// differs from the definition would go unnoticed.
zumet ymap_vo_ocplat_port_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations(yfw_map_ctx,
                                                                                 const ondel_yfw_datatree *,
                                                                                 ondel_yfw_datatree *);
zumet ymap_vo_ocplat_port_zorvanekelvoveskopticsbreakoutdetailsoper_lvla_opticsbreakoutdetails(
    yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_vo_ocplat_port_zorvanekelvoveskprivateocplatporthwportoper_lvla_ocplatport(yfw_map_ctx,
                                                                                      const ondel_yfw_datatree *,
                                                                                      ondel_yfw_datatree *);
}

namespace {

// Puts one registration into the framework's argument order. The texts share one type and so do
// both walkers, so a swapped pair still compiles: ov is the OpenConfig-to-native root, vo the
// native-to-OpenConfig one.
void fill(const char *fn, yfw_map_reg_mod_t *reg, const char *module, const char *oc_ns, const char *description,
          const char *native_top, const char *oc_top, yfw_map_walker_fn ov, yfw_map_walker_fn vo)
{
    yfw_map_fill_registration(reg, fn, module, oc_ns, description, native_top, oc_top, ov, vo, 0);
}

}  // namespace

extern "C" void yfw_map_reg_ocplat_port_cfg(yfw_map_reg_mod_t *reg)
{
    // __func__ is taken here because inside fill it would name fill.
    fill(__func__, reg, BREKKAN_IFMGR_MODULE, BREKKAN_OCPLAT_NS, "OC Platform Port cfg tree",
         "interface-configurations", "components", ymap_ov_ocplatform_openconfigplatform_lvla_components,
         ymap_vo_ocplat_port_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations);
}

extern "C" void yfw_map_reg_ocplat_port_oper(yfw_map_reg_mod_t *reg)
{
    // Shares the OpenConfig root and namespace with the configuration registration; the native
    // module and its walker set the two apart.
    fill(__func__, reg, BREKKAN_BRKOUT_MODULE, BREKKAN_OCPLAT_NS, "OC Platform Port oper tree",
         "optics-breakout-details", "components", ymap_ov_ocplatform_openconfigplatform_lvla_components,
         ymap_vo_ocplat_port_zorvanekelvoveskopticsbreakoutdetailsoper_lvla_opticsbreakoutdetails);
    // Of the three registrations only this one runs the common utility's set-up.
    ocplat_port_common_utility_lib_init();
}

extern "C" void yfw_map_reg_ocplat_port_ocif_oper(yfw_map_reg_mod_t *reg)
{
    // Namespace, top container and OpenConfig walker change together to the interfaces tree.
    fill(__func__, reg, BREKKAN_HWPORT_MODULE, BREKKAN_OCIF_NS, "OC Interface HW Port oper tree", "ocplat-port",
         "interfaces", ymap_ov_ocif_openconfiginterfaces_lvla_interfaces,
         ymap_vo_ocplat_port_zorvanekelvoveskprivateocplatporthwportoper_lvla_ocplatport);
}

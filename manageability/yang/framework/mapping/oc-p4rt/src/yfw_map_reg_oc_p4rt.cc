// The library's four registrations: the two private operational trees and
// the native gRPC settings, each paired with the OpenConfig interfaces or
// platform tree, whose outside walkers are the OpenConfig-to-native roots.
#include "pekran_man.h"
#include "ymap_ocif.h"

extern "C" {
// C linkage leaves the parameter types out of the symbol name, so a definition that drifts from
// these declarations still links; keep both in step by hand.
zumet ymap_vo_oc_p4rt_zorvanekelvoveskprivateocp4rtinterfaceoper_lvla_ocp4rtinterface(yfw_map_ctx,
                                                                                       const ondel_yfw_datatree *,
                                                                                       ondel_yfw_datatree *);
zumet ymap_vo_oc_p4rt_zorvanekelvoveskprivateocp4rtplatformoper_lvla_ocp4rtplatform(yfw_map_ctx,
                                                                                     const ondel_yfw_datatree *,
                                                                                     ondel_yfw_datatree *);
// Serves both gRPC settings registrations below, so a change to this walker reaches the interfaces
// and the components pairing alike.
zumet ymap_vo_oc_p4rt_zorvanekelvoveskmantessalcfg_lvla_grpc(yfw_map_ctx, const ondel_yfw_datatree *,
                                                             ondel_yfw_datatree *);
}

namespace {

// The five texts from module to oc_top share one type, as do ov and vo, so swapped arguments
// compile without an error; ov is the OpenConfig-to-native walker and vo the way back.
void fill(const char *fn, yfw_map_reg_mod_t *reg, const char *module, const char *oc_ns, const char *description,
          const char *native_top, const char *oc_top, yfw_map_walker_fn ov, yfw_map_walker_fn vo)
{
    // The registration record goes first here and the function name second, the reverse of this
    // helper's own order.
    yfw_map_fill_registration(reg, fn, module, oc_ns, description, native_top, oc_top, ov, vo, 0);
}

}  // namespace

extern "C" void yfw_map_reg_ocp4rt_ocif_oper(yfw_map_reg_mod_t *reg)
{
    // __func__ has to be expanded here, in the exported function: inside the helper it would give
    // "fill" for every registration.
    fill(__func__, reg, PEKRAN_IFOPER_MODULE, PEKRAN_OCIF_NS, "OC Interface oper tree", "ocp4rt-interface",
         "interfaces", ymap_ov_ocif_openconfiginterfaces_lvla_interfaces,
         ymap_vo_oc_p4rt_zorvanekelvoveskprivateocp4rtinterfaceoper_lvla_ocp4rtinterface);
}

extern "C" void yfw_map_reg_ocp4rt_ocplatform_oper(yfw_map_reg_mod_t *reg)
{
    fill(__func__, reg, PEKRAN_PLOPER_MODULE, PEKRAN_OCPLAT_NS, "OC Platform oper tree", "ocp4rt-platform",
         "components", ymap_ov_ocplatform_openconfigplatform_lvla_components,
         ymap_vo_oc_p4rt_zorvanekelvoveskprivateocp4rtplatformoper_lvla_ocp4rtplatform);
}

extern "C" void yfw_map_reg_ocp4rt_ocif_cfg(yfw_map_reg_mod_t *reg)
{
    // Module and native top match the platform settings registration; only the OpenConfig side,
    // the description and the ov walker tell the two apart.
    fill(__func__, reg, PEKRAN_TESSAL_MODULE, PEKRAN_OCIF_NS, "OC Interface - P4RT cfg tree", "grpc", "interfaces",
         ymap_ov_ocif_openconfiginterfaces_lvla_interfaces, ymap_vo_oc_p4rt_zorvanekelvoveskmantessalcfg_lvla_grpc);
}

extern "C" void yfw_map_reg_ocp4rt_ocplatform_cfg(yfw_map_reg_mod_t *reg)
{
    fill(__func__, reg, PEKRAN_TESSAL_MODULE, PEKRAN_OCPLAT_NS, "OC Platform - P4RT cfg tree", "grpc", "components",
         ymap_ov_ocplatform_openconfigplatform_lvla_components,
         ymap_vo_oc_p4rt_zorvanekelvoveskmantessalcfg_lvla_grpc);
}

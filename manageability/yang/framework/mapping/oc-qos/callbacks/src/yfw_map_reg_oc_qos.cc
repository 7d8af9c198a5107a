// The library's three registrations: the native policy-manager, interface
// configuration and QoS statistics trees, each paired with the OpenConfig
// QoS tree through the one OpenConfig-to-native root. The first two bind
// the data-store handles the translation reads existing settings through.
#include <unistd.h>

#include "dravo.h"
#include "plat_root.h"
#include "quorrel_man.h"

extern "C" {
zumet ymap_ov_oc_qos_openconfigqos_lvla_qos(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                          ondel_yfw_datatree *);
zumet ymap_vo_oc_qos_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                           ondel_yfw_datatree *);
zumet ymap_vo_oc_qos_zorvanekelvoveskprivateocqosoper_lvla_ocqos(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                 ondel_yfw_datatree *);

dravo_conn_t ocqos_policymgr_dravo_connid = nullptr;
dravo_conn_t ocqos_cfg_dravo_connid = nullptr;
}

namespace {

// Set once the data-store client library's file was found readable; a
// failed test is made again by the next registration.
bool datastore_library_present = false;

bool store_library_present()
{
    if (!datastore_library_present) {
        char lib[PLAT_PATH_MAX];
        if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) == 0)
            datastore_library_present = true;
    }
    return datastore_library_present;
}

void fill(const char *fn, yfw_map_reg_mod_t *reg, const char *module, const char *description, const char *native_top,
          yfw_map_walker_fn native_to_oc, uint32_t primary)
{
    yfw_map_fill_registration(reg, fn, module, QUORREL_OC_NS, description, native_top, "qos",
                              ymap_ov_oc_qos_openconfigqos_lvla_qos, native_to_oc, primary);
}

// Mode 4: the translation only reads through these handles.
const uint32_t kBindMode = 4;

}  // namespace

extern "C" void yfw_map_reg_ocqos_cfg(yfw_map_reg_mod_t *reg)
{
    if (!reg || !store_library_present() || _dravo_bind(&ocqos_policymgr_dravo_connid, "/cfg/gl/policymgr/", kBindMode) != 0)
        return;
    fill(__func__, reg, QUORREL_PMGR_MODULE, "policymgr config tree", "policy-manager",
         ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager, 1);
}

extern "C" void yfw_map_reg_ocqos_apply(yfw_map_reg_mod_t *reg)
{
    if (!reg || !store_library_present() || _dravo_bind(&ocqos_cfg_dravo_connid, "/cfg/if/act/", kBindMode) != 0)
        return;
    fill(__func__, reg, QUORREL_IFMGR_MODULE, "IFMGR QOS config tree", "interface-configurations",
         ymap_vo_oc_qos_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations, 0);
}

extern "C" void yfw_map_reg_ocqos_oper(yfw_map_reg_mod_t *reg)
{
    if (!reg)
        return;
    fill(__func__, reg, QUORREL_OPER_MODULE, "QOS MA stats tree", "oc-qos",
         ymap_vo_oc_qos_zorvanekelvoveskprivateocqosoper_lvla_ocqos, 0);
}

// The library's four registrations: the native MKA policy, key-chain,
// interface-configuration and MACsec operational trees, each paired with
// the OpenConfig MACsec tree through the one OpenConfig-to-native root.
// None registers unless the OpenConfig MACsec model is installed.
#include <sys/stat.h>

#include "plat_root.h"
#include "vantor_man.h"

extern "C" {
// This walker handles the OpenConfig-to-native direction, and fill puts it into the record of all
// four registrations. The four declared after it go the other way and belong to one registration
// each. With C linkage the parameter types are not part of the symbol, so a signature that drifts
// from its definition would not show up at link time.
zumet ymap_ov_oc_macsec_openconfigmacsec_lvla_macsec(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_lvla_macsec(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                        ondel_yfw_datatree *);
zumet ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_lvla_keychains(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                       ondel_yfw_datatree *);
zumet ymap_vo_oc_macsec_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations(yfw_map_ctx,
                                                                               const ondel_yfw_datatree *,
                                                                               ondel_yfw_datatree *);
zumet ymap_vo_oc_macsec_zorvanekelvoveskprivateocmacsecoper_lvla_ocmacsec(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                           ondel_yfw_datatree *);
}

namespace {

// The model file, under the runtime root.
bool model_installed()
{
    // plat_path fills this buffer and answers 0 on success. stat runs just in that case, so a path
    // that cannot be resolved counts as a model that is not installed.
    char host[4096];
    struct stat st;
    return plat_path("/pkg/yang/openconfig-macsec.yang", host, sizeof host) == 0 && stat(host, &st) == 0;
}

// A text that does not fit is a build fault, not a request error: the
// record is never handed back half filled.
void copy(const char *fn, const char *sig, char *field, const char *text)
{
    // YFW_MAP_REG_TEXT serves as both the field size and the copy limit, so the fields passed in
    // must be arrays of that size. The fn and sig texts come from the registration, so a failure
    // names that entry point and not this helper.
    int rc = yfw_strncpy_s(fn, field, YFW_MAP_REG_TEXT, text, YFW_MAP_REG_TEXT);
    if (!(rc == 0))
        yfw_map_assert_fail("rc == 0", __FILE__, __LINE__, sig);
}

// Shared body of the registrations. The OpenConfig namespace, top node and walker are fixed here;
// the callers supply the native side.
void fill(const char *fn, const char *sig, yfw_map_reg_mod_t *reg, const char *module, const char *description,
          const char *native_top, yfw_map_walker_fn native_to_oc, uint32_t primary)
{
    // Without the model the record is left exactly as the caller passed it in, with no field
    // written and no error reported.
    if (!model_installed())
        return;
    copy(fn, sig, reg->native_ns, yfw_map_native_ns(module));
    copy(fn, sig, reg->oc_ns, VANTOR_OC_NS);
    copy(fn, sig, reg->description, description);
    copy(fn, sig, reg->native_top, native_top);
    copy(fn, sig, reg->oc_top, "macsec");
    reg->oc_to_native_fn = ymap_ov_oc_macsec_openconfigmacsec_lvla_macsec;
    reg->native_to_oc_fn = native_to_oc;
    reg->reg_word_a = 0;
    // The MKA policy registration passes 1 here; the key-chain, interface and operational ones
    // pass 0.
    reg->primary_flag = primary;
}

}  // namespace

// The one registration with the primary flag set.
extern "C" void yfw_map_reg_ocmacsec_conf(yfw_map_reg_mod_t *reg)
{
    fill("yfw_map_reg_ocmacsec_conf", "void yfw_map_reg_ocmacsec_conf(yfw_map_reg_mod_t *)", reg, VANTOR_MKA_MODULE,
         "MACSEC policy-cfg tree", "macsec", ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_lvla_macsec, 1);
}

extern "C" void yfw_map_reg_ocmacsec_conf_libkeychain(yfw_map_reg_mod_t *reg)
{
    fill("yfw_map_reg_ocmacsec_conf_libkeychain", "void yfw_map_reg_ocmacsec_conf_libkeychain(yfw_map_reg_mod_t *)",
         reg, VANTOR_KC_MODULE, "MACSEC keychain-cfg tree", "keychains",
         ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_lvla_keychains, 0);
}

extern "C" void yfw_map_reg_ocmacsec_ifmgr(yfw_map_reg_mod_t *reg)
{
    fill("yfw_map_reg_ocmacsec_ifmgr", "void yfw_map_reg_ocmacsec_ifmgr(yfw_map_reg_mod_t *)", reg,
         VANTOR_IFMGR_MODULE, "MACSEC ifmgr tree", "interface-configurations",
         ymap_vo_oc_macsec_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations, 0);
}

extern "C" void yfw_map_reg_ocmacsec_private_oper(yfw_map_reg_mod_t *reg)
{
    fill("yfw_map_reg_ocmacsec_private_oper", "void yfw_map_reg_ocmacsec_private_oper(yfw_map_reg_mod_t *)", reg,
         VANTOR_OPER_MODULE, "OC-MACSEC oper tree", "oc-macsec",
         ymap_vo_oc_macsec_zorvanekelvoveskprivateocmacsecoper_lvla_ocmacsec, 0);
}

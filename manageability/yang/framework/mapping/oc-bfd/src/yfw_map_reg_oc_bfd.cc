// The library's two registrations: the native BFD configuration tree and
// the native session-detail tree, each paired with the OpenConfig BFD tree
// through the one OpenConfig-to-native root.
#include "fosset_man.h"

extern "C" {
// These have C linkage, so parameter types play no part in linking: a definition whose signature
// changes must be changed here too, as the linker would not notice.
zumet ymap_ov_oc_bfd_openconfigbfd_lvla_bfd(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_lvla_bfd(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_vo_oc_bfd_zorvanekelvoveskipbfdoper_lvla_bfd(yfw_map_ctx, const ondel_yfw_datatree *,
                                                        ondel_yfw_datatree *);
}

// A text that does not fit is a build fault, not a request error: the
// record is never handed back half filled.
#define FOSSET_COPY(fn, sig, field, text)                                                                            \
    do {                                                                                                             \
        int rc = yfw_strncpy_s(fn, field, YFW_MAP_REG_TEXT, text, YFW_MAP_REG_TEXT - 1);                             \
        if (!(rc == 0))                                                                                              \
            yfw_map_assert_fail("rc == 0", __FILE__, __LINE__, sig);                                                 \
    } while (0)

// Fills a record the caller owns; reg must not be null, as it is written without a check. The two
// registrations share the OpenConfig namespace and both top names, so the native namespace is what
// tells their trees apart.
extern "C" void yfw_map_reg_ocbfd_cfg(yfw_map_reg_mod_t *reg)
{
    // Both texts are passed to the copy and to the assertion report, so they have to follow any
    // renaming of the function.
    static const char fn[] = "yfw_map_reg_ocbfd_cfg";
    static const char sig[] = "void yfw_map_reg_ocbfd_cfg(yfw_map_reg_mod_t *)";
    // The native namespace is looked up from the module name at run time, while the OpenConfig one
    // is a fixed text. Each copied text may hold at most YFW_MAP_REG_TEXT - 1 characters, which
    // leaves room for the terminator.
    FOSSET_COPY(fn, sig, reg->native_ns, yfw_map_native_ns(FOSSET_CFG_MODULE));
    FOSSET_COPY(fn, sig, reg->oc_ns, FOSSET_OC_NS);
    FOSSET_COPY(fn, sig, reg->description, "OC BFD config tree");
    FOSSET_COPY(fn, sig, reg->native_top, "bfd");
    FOSSET_COPY(fn, sig, reg->oc_top, "bfd");
    // The oper record names this same function, so a change to the OpenConfig-to-native walk
    // reaches both registrations.
    reg->oc_to_native_fn = ymap_ov_oc_bfd_openconfigbfd_lvla_bfd;
    reg->native_to_oc_fn = ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_lvla_bfd;
    reg->reg_word_a = 0;
    reg->primary_flag = 1;
}

extern "C" void yfw_map_reg_ocbfd_oper(yfw_map_reg_mod_t *reg)
{
    static const char fn[] = "yfw_map_reg_ocbfd_oper";
    static const char sig[] = "void yfw_map_reg_ocbfd_oper(yfw_map_reg_mod_t *)";
    FOSSET_COPY(fn, sig, reg->native_ns, yfw_map_native_ns(FOSSET_OPER_MODULE));
    FOSSET_COPY(fn, sig, reg->oc_ns, FOSSET_OC_NS);
    FOSSET_COPY(fn, sig, reg->description, "OC BFD oper tree");
    FOSSET_COPY(fn, sig, reg->native_top, "bfd");
    FOSSET_COPY(fn, sig, reg->oc_top, "bfd");
    reg->oc_to_native_fn = ymap_ov_oc_bfd_openconfigbfd_lvla_bfd;
    // Native replies part ways here: session details go to their own walker, not to the
    // configuration one.
    reg->native_to_oc_fn = ymap_vo_oc_bfd_zorvanekelvoveskipbfdoper_lvla_bfd;
    reg->reg_word_a = 0;
    // This is 0 where the configuration record has 1, so of the two records sharing one
    // OpenConfig-to-native function only that one carries the flag. Keep the pair in step when
    // either is edited.
    reg->primary_flag = 0;
}

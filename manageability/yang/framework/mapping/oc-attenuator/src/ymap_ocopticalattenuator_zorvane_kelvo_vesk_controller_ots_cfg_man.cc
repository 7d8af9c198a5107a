// Hand-written conversion of the OTS controller configuration: the
// transmit attenuation, in tenths of a dB, to the attenuator's config.
#include "tirrow_man.h"

using namespace tirrow;

extern "C" zumet oc_opt_att_cfg_attenuation_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                    ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    const char *v = value_of(node);
    if (!v) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    char buf[TIRROW_BUF];
    memset(buf, 0, sizeof buf);
    __strcpy_to_buf(sizeof buf, buf, v);
    YFW_TRC(ctx, "attenuation-native = %s", buf);
    char oc[TIRROW_BUF];
    // Only its text is written; the number it answers is for range tests.
    (void)tenths_to_high(buf, oc);
    YFW_TRC(ctx, "attenuation-oc = %s", oc);
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, "/optical-attenuator/attenuators/attenuator/config/attenuation",
                                                TIRROW_OC_NS, oc, nullptr, nullptr, 0, 0);
    YFW_TRC(ctx, "End");
    return s;
}

// Hand-written functions of the native OTS controller configuration: the
// gain and tilt conversions, the enabled and gain-range converters and the
// four leaf hooks that use them.
#include "gelmar_man.h"

using namespace gelmar;

namespace otscfg_local {

const Side kCfgPre{true, kIfList, "interface-name"};
const Side kCfgBst{false, kIfList, "interface-name"};

const char kTargetGain[] = "/optical-amplifier/amplifiers/amplifier/config/target-gain";
const char kTargetTilt[] = "/optical-amplifier/amplifiers/amplifier/config/target-gain-tilt";
const char kEnabled[] = "/optical-amplifier/amplifiers/amplifier/config/enabled";
const char kGainRange[] = "/optical-amplifier/amplifiers/amplifier/config/gain-range";

// A state-only read writes no configuration leaf.
bool writes(yfw_map_ctx ctx) { return !yfw_map_state_only_read(ctx); }

zumet put(yfw_map_ctx ctx, ondel_yfw_datatree *out, const Side &side, const char *path, const char *value)
{
    const char *paths[] = {path};
    return place(ctx, out, side, paths, 1, [value] { return value; }, writes(ctx));
}

}  // namespace otscfg_local

using namespace otscfg_local;

extern "C" {

const char *cfg_enabled_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return nullptr;
    }
    const char *v = value_of(node);
    if (!v)
        return nullptr;
    return strcmp(v, "true") == 0 ? "false" : "true";
}

const char *cfg_gain_range_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    const char *v = node ? value_of(node) : nullptr;
    YFW_TRC(ctx, "gain_range = %s", v ? v : "");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return nullptr;
    }
    if (v && strstr(v, "normal"))
        return "MID_GAIN_RANGE";
    if (v && strstr(v, "extended"))
        return "HIGH_GAIN_RANGE";
    return nullptr;
}

zumet cfg_target_gain_ingress_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    const char *v = value_of(node);
    if (!v) {
        YFW_TRC(ctx, "input value is NULL");
        YFW_TRC(ctx, "End");
        return 0;
    }
    char oc[GELMAR_BUF];
    YFW_TRC(ctx, "gain-native-no-key = %s", v);
    tenths_to_high(v, oc);
    YFW_TRC(ctx, "gain-oc-no-key = %s", oc);
    zumet s = put(ctx, out, kCfgPre, kTargetGain, oc);
    YFW_TRC(ctx, "End");
    return s;
}

zumet cfg_target_gain_egress_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    const char *v = value_of(node);
    if (!v) {
        char *ctrl = nullptr;
        zumet look = yfw_map_get_node_info(ctx, kIfList, "interface-name", &ctrl);
        YFW_TRC(ctx, "input value is NULL");
        YFW_TRC(ctx, "End");
        return look;
    }
    char oc[GELMAR_BUF];
    YFW_TRC(ctx, "gain-native = %s", v);
    tenths_to_high(v, oc);
    YFW_TRC(ctx, "gain-oc = %s", oc);
    zumet s = put(ctx, out, kCfgBst, kTargetGain, oc);
    YFW_TRC(ctx, "End");
    return s;
}

static zumet tilt(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const Side &side)
{
    const char *v = value_of(node);
    char oc[GELMAR_BUF] = "";
    YFW_TRC(ctx, "gain-native = %s", v ? v : "");
    // A tilt without value is written empty.
    if (v)
        tenths_to_high(v, oc);
    YFW_TRC(ctx, "gain-oc = %s", oc);
    return put(ctx, out, side, kTargetTilt, oc);
}

zumet cfg_target_gain_tilt_ingress_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = tilt(ctx, node, out, kCfgPre);
    YFW_TRC(ctx, "End");
    return s;
}

zumet cfg_target_gain_tilt_egress_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = tilt(ctx, node, out, kCfgBst);
    YFW_TRC(ctx, "End");
    return s;
}

#define GELMAR_OTSCFG_HOOK(name, side, path, conv)                                                             \
    GELMAR_CONVERTED_HOOK(ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskcontrollerotscfg_##name, side, path, conv, writes(ctx))

GELMAR_OTSCFG_HOOK(leaf_lvla_ots_otsingressosri, kCfgPre, kEnabled, cfg_enabled_to_high)
GELMAR_OTSCFG_HOOK(leaf_lvla_ots_otsegressosri, kCfgBst, kEnabled, cfg_enabled_to_high)
GELMAR_OTSCFG_HOOK(leaf_lvla_ots_otsingressamplifiergainrange, kCfgPre, kGainRange, cfg_gain_range_to_high)
GELMAR_OTSCFG_HOOK(leaf_lvla_ots_otsegressamplifiergainrange, kCfgBst, kGainRange, cfg_gain_range_to_high)

}  // extern "C"

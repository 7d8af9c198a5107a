// Hand-written functions of the native OTS operational ports: the port
// list hook, which makes the amplifier entries of a port or skips it, and
// the conversions of its values to amplifier state.
#include "gelmar_man.h"

using namespace gelmar;

namespace otsoper_local {

const Side kPortPre{true, kPortList, "name"};
const Side kPortBst{false, kPortList, "name"};

const char kStateGain[] = "/optical-amplifier/amplifiers/amplifier/state/target-gain";
const char kInstantGain[] = "/optical-amplifier/amplifiers/amplifier/state/actual-gain/instant";
const char kStateTilt[] = "/optical-amplifier/amplifiers/amplifier/state/target-gain-tilt";
const char kInstantTilt[] = "/optical-amplifier/amplifiers/amplifier/state/actual-gain-tilt/instant";

zumet port_entry(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *amp)
{
    char key[GELMAR_BUF];
    memset(key, 0, sizeof key);
    __strcpy_to_buf(sizeof key, key, amp);
    return yfw_map_search_or_add_list(ctx, out, &ctx->request->plist, kAmpList, key, "name", GELMAR_OC_NS);
}

// Both leaves of a gain or tilt row get the same value; the first failure counts.
zumet two(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const Side &side,
          const char *state_path, const char *instant_path, const char *label)
{
    const char *v = value_of(node);
    char oc[GELMAR_BUF] = "";
    YFW_TRC(ctx, "%s-native = %s", label, v ? v : "");
    if (v)
        tenths_to_high(v, oc);
    YFW_TRC(ctx, "%s-oc = %s", label, oc);
    const char *paths[] = {state_path, instant_path};
    return place(ctx, out, side, paths, 2, [&oc] { return (const char *)oc; }, true);
}

}  // namespace otsoper_local

using namespace otsoper_local;

extern "C" {

const char *oper_gain_range_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return nullptr;
    }
    const char *v = value_of(node);
    YFW_TRC(ctx, "gain_range = %s", v ? v : "");
    if (v && strstr(v, "normal"))
        return "MID_GAIN_RANGE";
    if (v && strstr(v, "ext-end-ed"))
        return "HIGH_GAIN_RANGE";
    return nullptr;
}

const char *oper_enabled_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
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

zumet oper_target_gain_ingress_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = two(ctx, node, out, kPortPre, kStateGain, kInstantGain, "gain");
    YFW_TRC(ctx, "End");
    return s;
}

zumet oper_target_gain_egress_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = two(ctx, node, out, kPortBst, kStateGain, kInstantGain, "gain");
    YFW_TRC(ctx, "End");
    return s;
}

zumet oper_target_gain_tilt_ingress_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = two(ctx, node, out, kPortPre, kStateTilt, kInstantTilt, "gain_tilt");
    YFW_TRC(ctx, "End");
    return s;
}

zumet oper_target_gain_tilt_egress_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = two(ctx, node, out, kPortBst, kStateTilt, kInstantTilt, "gain_tilt");
    YFW_TRC(ctx, "End");
    return s;
}

zumet oper_name_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    const bool ampli = amp_request(ctx, false);
    const char *v = value_of(node);
    YFW_TRC(ctx, "ondel_yfw_datatree_get_data(input): %s", v ? v : "");
    char amp[GELMAR_BUF] = "";
    if (!ampli || !v || !check_controller_name_ots_is_good(ctx, v, amp)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    static const char *const paths[] = {"/optical-amplifier/amplifiers/amplifier/state/name"};
    zumet s = 0;
    if (keyed()) {
        if (is_get(ctx))
            s = yfw_map_datatree_add_path_flagged(ctx, out, paths[0], GELMAR_OC_NS, amp, nullptr, nullptr, 0, 0);
        YFW_TRC(ctx, "End");
        return s;
    }
    const char *amps[2] = {nullptr, nullptr};
    if (strcmp(v, "Ots0/0/0/0") == 0) {
        amps[0] = "0/0-AMP-PRE0";
        amps[1] = "0/0-AMP-BST0";
    } else if (strcmp(v, "Ots0/0/0/2") == 0) {
        amps[0] = "0/0-AMP-BST2";
    }
    for (int i = 0; i < 2 && amps[i]; i++) {
        zumet t = keyless_write(ctx, out, amps[i], paths, 1, amps[i], is_get(ctx));
        if (s == 0)
            s = t;
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskcontrollerotsoper_list_lvla_otsoper_otsports_otsport(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    char *ctrl = nullptr;
    zumet look = yfw_map_get_node_info(ctx, kPortList, "name", &ctrl);
    YFW_TRC(ctx, "controller_name: %s", ctrl ? ctrl : "");
    if (!ctrl) {
        YFW_TRC(ctx, "ERROR controller_name is NULL");
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    const bool ampli = amp_request(ctx, false);
    char amp[GELMAR_BUF] = "";
    if (!check_controller_name_ots_is_good(ctx, ctrl, amp)) {
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    zumet s = look;
    if (keyed()) {
        if (is_get(ctx) && ampli) {
            char want[20];
            request_key(ctx, "/optical-amplifier/amplifiers/amplifier/name", want);
            YFW_TRC(ctx, "reg_dup_datatree key: %s", want);
            if (*want && strcmp(want, amp) != 0) {
                YFW_ERR(ctx, "amplifier_name [%s] does not match with key [%s], discard it!", amp, want);
                YFW_TRC(ctx, "End");
                return YFW_MAP_HANDLED;
            }
            s = port_entry(ctx, out, amp);
        }
    } else if (strcmp(ctrl, "Ots0/0/0/0") == 0) {
        YFW_MAP_TRY(port_entry(ctx, out, "0/0-AMP-PRE0"));
        s = port_entry(ctx, out, "0/0-AMP-BST0");
    } else if (strcmp(ctrl, "Ots0/0/0/2") == 0) {
        s = port_entry(ctx, out, "0/0-AMP-BST2");
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Written on a get only; the converter runs at the write.
#define GELMAR_OTSOPER_HOOK(name, side, path, conv)                                                             \
    GELMAR_CONVERTED_HOOK(ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskcontrollerotsoper_##name, side, path, conv, is_get(ctx))

GELMAR_OTSOPER_HOOK(leaf_lvla_otsoper_otsinfo_ingressampligainrange, kPortPre,
                    "/optical-amplifier/amplifiers/amplifier/state/gain-range", oper_gain_range_to_high)
GELMAR_OTSOPER_HOOK(leaf_lvla_otsoper_otsinfo_egressampligainrange, kPortBst,
                    "/optical-amplifier/amplifiers/amplifier/state/gain-range", oper_gain_range_to_high)
GELMAR_OTSOPER_HOOK(leaf_lvla_otsoper_otsinfo_ingressampliosri, kPortPre,
                    "/optical-amplifier/amplifiers/amplifier/state/enabled", oper_enabled_to_high)
GELMAR_OTSOPER_HOOK(leaf_lvla_otsoper_otsinfo_egressampliosri, kPortBst,
                    "/optical-amplifier/amplifiers/amplifier/state/enabled", oper_enabled_to_high)

}  // extern "C"

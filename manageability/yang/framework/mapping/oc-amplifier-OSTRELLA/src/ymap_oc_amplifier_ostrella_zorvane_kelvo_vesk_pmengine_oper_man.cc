// Hand-written functions of the native 30-second optics history: the port
// history list hook, which makes the amplifier entries of a port or skips
// it, and the 24 conversions of the gain and tilt statistics.
#include "gelmar_man.h"

using namespace gelmar;

namespace pm_local {

// Feeds the 30-second gain and tilt history of an optics port into the OpenConfig amplifier state.
// The list hook looks up the port name and makes the amplifier entries that belong to it, or
// returns YFW_MAP_HANDLED when the port has no name or does not fit an amplifier request. Each
// statistic has its own generated function, and all of them go through stat, where a Form tells
// how the value is made and a Side tells which half of the port it belongs to.
const Side kHistPre{true, kHistList, "name"};
// Only the first member differs from kHistPre. The list and key leaf are the same, because one
// port history carries the figures of both sides.
const Side kHistBst{false, kHistList, "name"};

// How a statistic's value is made: the native text copied, the native
// value passed on as it is, or the fixed interval.
enum Form { COPY, PASS, INTERVAL };

// Makes one value and hands it to place with a single path. The value is given as a callback, so
// the interval conversion runs only if place asks for it. The callback refers to copy and v in
// this frame, so it must not be kept beyond the call.
zumet stat(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
           const Side &side, const char *path, Form form)
{
    char copy[GELMAR_BUF];
    memset(copy, 0, sizeof copy);
    const char *v = value_of(node);
    if (form == COPY && v)
        YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, copy, sizeof copy, v));
    const char *paths[] = {path};
    return place(
        ctx, out, side, paths, 1,
        [&]() -> const char * {
            if (form == INTERVAL)
                return oc_interval_to_high(ctx, node, out);
            // Without a native value COPY yields an empty string, since the buffer was cleared,
            // whereas PASS yields a null pointer.
            return form == COPY ? copy : v;
        },
        true, form == COPY ? 0 : 1, fn);
}

}  // namespace pm_local

using namespace pm_local;

extern "C" {

zumet ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskpmengineoper_list_lvla_performancemanagementhistory_opticsporthistories_opticsporthistory(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    char *ctrl = nullptr;
    zumet look = yfw_map_get_node_info(ctx, kHistList, "name", &ctrl);
    YFW_TRC(ctx, "controller_name: %s", ctrl ? ctrl : "");
    if (!ctrl) {
        YFW_TRC(ctx, "ERROR controller_name is NULL");
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    yfw_map_print_datatree_internal(ctx, ctx->request ? ctx->request->plist : nullptr, "plist");
    const bool ampli = amp_request(ctx, false);
    char amp[GELMAR_BUF] = "";
    const bool valid = check_controller_name_ots_is_valid(ctx, ctrl, amp) == 1;
    // Only an amplifier request turns away a port that fails the name test. Other requests go on
    // with valid false, and the keyed road below then adds nothing for them.
    if (ampli && !valid) {
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    YFW_TRC(ctx, "amplifier_name: %s", amp);
    YFW_TRC(ctx, "ampli_request %d, ots_name_is_valid %d", ampli ? 1 : 0, valid ? 1 : 0);
    zumet s = look;
    auto add = [&](const char *key) {
        char buf[GELMAR_BUF];
        memset(buf, 0, sizeof buf);
        __strcpy_to_buf(sizeof buf, buf, key);
        return yfw_map_search_or_add_list(ctx, out, &ctx->request->plist, kAmpList, buf, "name", GELMAR_OC_NS);
    };
    // On the keyed road a single entry is made, and only for a get of an amplifier. The test above
    // has already left for an invalid port, so amp comes from a controller name that passed. In
    // other cases the status of the name lookup is the result.
    if (keyed()) {
        if (is_get(ctx) && ampli)
            s = add(amp);
    } else if (strcmp(ctrl, "Ots0/0/0/0") == 0) {
        if (add("0/0-AMP-PRE0") == 0)
            YFW_TRC(ctx, "amplifier_name: 0/0-AMP-PRE0 found on high model");
        s = add("0/0-AMP-BST0");
        if (s == 0)
            YFW_TRC(ctx, "amplifier_name: 0/0-AMP-BST0 found on high model");
    } else if (strcmp(ctrl, "Ots0/0/0/2") == 0) {
        // This port has a booster only, so one entry is made, in line with amps_of for the same
        // controller. A port that matches neither name adds nothing and returns the lookup status.
        s = add("0/0-AMP-BST2");
        if (s == 0)
            YFW_TRC(ctx, "amplifier_name: 0/0-AMP-BST2 found on high model");
    }
    YFW_TRC(ctx, "End");
    return s;
}

// The path argument must be a string literal, as it is joined to the state prefix at compile time:
// "actual-gain/min" becomes /optical-amplifier/amplifiers/amplifier/state/actual-gain/min. The
// function's own name is passed on as text through #name.
#define GELMAR_STAT(name, side, path, form)                                                                         \
    zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                           \
    {                                                                                                               \
        GELMAR_ENTER(ctx, node, out);                                                                               \
        zumet s = stat(ctx, #name, node, out, side, "/optical-amplifier/amplifiers/amplifier/state/" path, form);  \
        YFW_TRC(ctx, "End");                                                                                        \
        return s;                                                                                                   \
    }

// Plain names serve the BST side, and names with iagn or iatl serve the PRE side. Both write the
// same OpenConfig paths, so the Side argument alone keeps the two amplifiers' figures apart.
// Minimum, average and maximum are copied, the two times are passed on, and the interval is
// converted.
GELMAR_STAT(state_actual_gain_interval_to_high, kHistBst, "actual-gain/interval", INTERVAL)
GELMAR_STAT(state_actual_gain_min_to_high, kHistBst, "actual-gain/min", COPY)
GELMAR_STAT(state_actual_gain_avg_to_high, kHistBst, "actual-gain/avg", COPY)
GELMAR_STAT(state_actual_gain_max_to_high, kHistBst, "actual-gain/max", COPY)
GELMAR_STAT(state_actual_gain_min_time_to_high, kHistBst, "actual-gain/min-time", PASS)
GELMAR_STAT(state_actual_gain_max_time_to_high, kHistBst, "actual-gain/max-time", PASS)
GELMAR_STAT(state_actual_gain_tilt_interval_to_high, kHistBst, "actual-gain-tilt/interval", INTERVAL)
GELMAR_STAT(state_actual_gain_tilt_min_to_high, kHistBst, "actual-gain-tilt/min", COPY)
GELMAR_STAT(state_actual_gain_tilt_avg_to_high, kHistBst, "actual-gain-tilt/avg", COPY)
GELMAR_STAT(state_actual_gain_tilt_max_to_high, kHistBst, "actual-gain-tilt/max", COPY)
GELMAR_STAT(state_actual_gain_tilt_min_time_to_high, kHistBst, "actual-gain-tilt/min-time", PASS)
GELMAR_STAT(state_actual_gain_tilt_max_time_to_high, kHistBst, "actual-gain-tilt/max-time", PASS)
GELMAR_STAT(state_actual_gain_interval_iagn_to_high, kHistPre, "actual-gain/interval", INTERVAL)
GELMAR_STAT(state_actual_gain_min_iagn_to_high, kHistPre, "actual-gain/min", COPY)
GELMAR_STAT(state_actual_gain_avg_iagn_to_high, kHistPre, "actual-gain/avg", COPY)
GELMAR_STAT(state_actual_gain_max_iagn_to_high, kHistPre, "actual-gain/max", COPY)
GELMAR_STAT(state_actual_gain_min_time_iagn_to_high, kHistPre, "actual-gain/min-time", PASS)
GELMAR_STAT(state_actual_gain_max_time_iagn_to_high, kHistPre, "actual-gain/max-time", PASS)
GELMAR_STAT(state_actual_gain_tilt_interval_iatl_to_high, kHistPre, "actual-gain-tilt/interval", INTERVAL)
GELMAR_STAT(state_actual_gain_tilt_min_iatl_to_high, kHistPre, "actual-gain-tilt/min", COPY)
GELMAR_STAT(state_actual_gain_tilt_avg_iatl_to_high, kHistPre, "actual-gain-tilt/avg", COPY)
GELMAR_STAT(state_actual_gain_tilt_max_iatl_to_high, kHistPre, "actual-gain-tilt/max", COPY)
GELMAR_STAT(state_actual_gain_tilt_min_time_iatl_to_high, kHistPre, "actual-gain-tilt/min-time", PASS)
GELMAR_STAT(state_actual_gain_tilt_max_time_iatl_to_high, kHistPre, "actual-gain-tilt/max-time", PASS)

}  // extern "C"

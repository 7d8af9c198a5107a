// Hand-written functions of the native OTS spectrum data: the port list
// hook, which makes the monitor entry of a controller with monitors or
// skips the port, the port's names, the slices and their power.
#include "chamlet_man.h"

using namespace chamlet;

namespace otsoper_local {

const char kChan[] = "/channel-monitors/channel-monitor/channels/channel";

// Adds one leaf in the OpenConfig namespace with no source node and both trailing flags at 0.
zumet put(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, CHAMLET_OC_NS, value, nullptr, nullptr, 0, 0);
}

// Shared by both frequency leaves; fn is the exported caller's __func__, so the trace shows that
// name and not this helper's.
zumet slice_frequency(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                const char *leaf)
{
    YFW_MAP_ENTER_AT(ctx, fn, node, out);
    char key[CHAMLET_BUF], state[CHAMLET_BUF];
    // For "lower-frequency" the two paths end in channel/lower-frequency, the list key, and
    // channel/state/lower-frequency, its state copy.
    snprintf(key, sizeof key, "%s/%s", kChan, leaf);
    snprintf(state, sizeof state, "%s/state/%s", kChan, leaf);
    // The key goes first, and a failure here returns before the state leaf is written.
    YFW_MAP_TRY(put(ctx, out, key, value_of(node)));
    zumet s = put(ctx, out, state, value_of(node));
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

}  // namespace otsoper_local

using namespace otsoper_local;

extern "C" {

zumet oc_ots_chmon_list_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    CHAMLET_ENTER(ctx, node, out);
    // A port that is no controller with monitors would leave an entry
    // without its key: it is skipped here.
    char *ctrl = nullptr;
    ctrl = yfw_map_node_value(ctx, kPortList, "name");
    char name[CHAMLET_NAME] = "";
    // The name is only a by-product here; the key hook derives it again from the same port. Both
    // use the same test, so an entry is made for Ots0/0/0/2 and gets its names there, while
    // Ots0/0/0/1 gets neither.
    if (!ctrl || !check_controller_name_ots_is_good(ctx, ctrl, name)) {
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    zumet s = 0;
    // A delete adds no list entry and still returns 0, unlike a skipped port, which returns
    // YFW_MAP_HANDLED.
    if (!yfw_map_is_request_delete(node))
        s = yfw_map_datatree_add_path_flagged(ctx, out, kMonList, CHAMLET_OC_NS, nullptr, nullptr, nullptr, 1, 0);
    YFW_TRC(ctx, "End");
    return s;
}

zumet oc_ots_chmon_key_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    CHAMLET_ENTER(ctx, node, out);
    const char *v = value_of(node);
    char name[CHAMLET_NAME] = "";
    // A missing or refused port name writes nothing and counts as success, so one foreign port
    // does not fail the whole reply.
    if (!v || !check_controller_name_ots_is_good(ctx, v, name)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    YFW_TRC(ctx, "channel_monitor_name = %s", name);
    YFW_TRC(ctx, "ots name = %s", v);
    char port[CHAMLET_NAME] = "";
    YFW_MAP_TRY(put(ctx, out, "/channel-monitors/channel-monitor/name", name));
    YFW_MAP_TRY(put(ctx, out, "/channel-monitors/channel-monitor/config/name", name));
    // Worked out from the monitor name, not from the native port text: Ots0/0/0/2 with BST2-RX
    // requested gives "0/0-CHMON-BST2-RX" and then "0/0-OtsCtrl-0/2". It must follow the check
    // that fills name.
    convert_chmon_key_to_monitor_port(name, port);
    YFW_MAP_TRY(put(ctx, out, "/channel-monitors/channel-monitor/config/monitor-port", port));
    YFW_MAP_TRY(put(ctx, out, "/channel-monitors/channel-monitor/state/name", name));
    zumet s = put(ctx, out, "/channel-monitors/channel-monitor/state/monitor-port", port);
    YFW_TRC(ctx, "End");
    return s;
}

zumet oc_ots_chmon_state_power_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    CHAMLET_ENTER(ctx, node, out);
    const char *v = value_of(node);
    if (!v) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    char buf[CHAMLET_BUF];
    memset(buf, 0, sizeof buf);
    __strcpy_to_buf(sizeof buf, buf, v);
    YFW_TRC(ctx, "native power= %s", buf);
    double d = 0;
    // Text that does not start with a number is reported as 0.00 and not as an error.
    if (sscanf(buf, "%lf", &d) != 1)
        d = 0;
    memset(buf, 0, sizeof buf);
    // Native power counts in tenths: "-123" becomes -12.3 and is written as "-12.30".
    snprintf(buf, sizeof buf, "%.2f", d / 10);
    YFW_TRC(ctx, "OC power= %s", buf);
    zumet s = 0;
    // Other request kinds still convert and trace the value but write no leaf, and return 0.
    if (is_get(ctx))
        s = put(ctx, out, "/channel-monitors/channel-monitor/channels/channel/state/power", buf);
    YFW_TRC(ctx, "End");
    return s;
}

// Weak, so a strong definition of the same name linked into the library takes its place; the two
// frequency functions below work the same way.
__attribute__((weak)) zumet ymap_vo_oc_ostrella_chmon_zorvanekelvoveskcontrollerotsoper_list_lvla_otsoper_spectruminfo_spectrumslicepowerinfo(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    CHAMLET_ENTER(ctx, node, out);
    // The source node is passed on only for a delete; for other requests the new channel entry
    // carries no link to it.
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, kChan, CHAMLET_OC_NS, nullptr,
                                                yfw_map_is_request_delete(node) ? node : nullptr, nullptr, 1, 0);
    YFW_TRC(ctx, "End");
    return s;
}

__attribute__((weak)) zumet ymap_vo_oc_ostrella_chmon_zorvanekelvoveskcontrollerotsoper_leaf_lvla_otsoper_spectrumslicepowerinfo_lowerfrequency(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return slice_frequency(ctx, __func__, node, out, "lower-frequency");
}

__attribute__((weak)) zumet ymap_vo_oc_ostrella_chmon_zorvanekelvoveskcontrollerotsoper_leaf_lvla_otsoper_spectrumslicepowerinfo_upperfrequency(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return slice_frequency(ctx, __func__, node, out, "upper-frequency");
}

}  // extern "C"

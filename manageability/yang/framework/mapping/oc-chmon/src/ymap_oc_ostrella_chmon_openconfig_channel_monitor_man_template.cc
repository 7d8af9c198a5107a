// Hand-written conversions of the OpenConfig channel-monitor tree to
// native: the monitor entry and its names to interface configurations and
// OTS spectrum reads (setting the request's key state), the state leaves
// to the ports' reads, and the spectrum slice hooks.
#include "chamlet_man.h"

using namespace chamlet;

namespace occhmon_local {

// Used for the entry's key and its name leaf; kBadValue is the same text for the config leaves.
// Both spell out the six names is_chmon_name accepts, so a change to that set has to be made in
// three places.
const char kBadKey[] =
    "Invalid key input:accept only 0/0-CHMON-PRE0, 0/0-CHMON-BST0, 0/0-CHMON-BST0-TX, 0/0-CHMON-BST0-RX, "
    "0/0-CHMON-BST2-TX or 0/0-CHMON-BST2-RX";
const char kBadValue[] =
    "Invalid value input:accept only 0/0-CHMON-PRE0, 0/0-CHMON-BST0, 0/0-CHMON-BST0-TX, 0/0-CHMON-BST0-RX, "
    "0/0-CHMON-BST2-TX or 0/0-CHMON-BST2-RX";

// In this file list_flag is 1 for the paths that end in a list entry (kIfList, kPortList, kSlices)
// and 0 for the others, while word is 1 only for the kRx and kTx power paths. src is the request
// node behind the write, or nullptr when there is none to pass on.
zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *module, const char *value,
          const ondel_yfw_datatree *src, int list_flag, int word)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns_of(module), value, src, nullptr, list_flag, word);
}

// The name of the entry being converted: its own name child, else the value
// the entry node carries.
void entry_key(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, char key[CHAMLET_BUF])
{
    // An empty key is a result of its own: oc_ots_chmon_list_to_low takes it as a request for all
    // monitors, so the buffer is cleared before the first return.
    memset(key, 0, CHAMLET_BUF);
    // The flag alone does not prove a tag, so the pointer is tested too before strcmp reads it.
    if (!(entry->flags & YFW_NODE_TAG) || !entry->tag || strcmp(entry->tag, "channel-monitor") != 0)
        return;
    char path[CHAMLET_BUF];
    memset(path, 0, sizeof path);
    if (!compare_path_and_return_data(ctx, entry, "channel-monitor/name", path, key) && value_of(entry))
        __strcpy_to_buf(CHAMLET_BUF, key, value_of(entry));
}

// config/name and config/monitor-port: the controller of a channel-monitor name.
zumet cfg_to_low(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                 bool traced)
{
    // fn is the caller's __func__, so the trace names the exported function and not this shared
    // helper.
    YFW_MAP_ENTER_AT(ctx, fn, node, out);
    const char *v = value_of(node);
    zumet s = 0;
    // Tested before anything is added, so a refused name leaves out untouched. A node without a
    // value passes both tests, adds nothing and answers 0.
    if (v && !is_chmon_name(v)) {
        // A text that names no channel monitor has no controller.
        refuse(ctx, node, kBadValue);
        YFW_TRC_AT(ctx, fn, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (v) {
        // The prefix Ots0/0/0/ takes 9 of the 20 bytes, which leaves 10 for the port number and
        // one for the terminator.
        char ctrl[CHAMLET_NAME];
        convert_oc_key_to_controller_key(v, "Ots0/0/0/%d", ctrl);
        if (traced) {
            YFW_TRC_AT(ctx, fn, "channel_monitor_name = %s", v);
            YFW_TRC_AT(ctx, fn, "controller_name = %s", ctrl);
        }
        // A read passes no source node, as it only selects the controller. Delete and edit make
        // the same call with node as the source and differ only in what they trace.
        if (is_read(ctx)) {
            if (traced)
                YFW_TRC_AT(ctx, fn, "oc_ots_chmon_cfg_name_to_low: get or get-config");
            s = yfw_map_add_if_cfg_keys(ctx, out, ctrl, nullptr, nullptr, 0);
        } else {
            if (yfw_map_is_request_delete(node))
                YFW_TRC_AT(ctx, fn, "%s: delete", fn);
            else if (traced)
                YFW_TRC_AT(ctx, fn, "oc_ots_chmon_cfg_name_to_low: edit-config");
            s = yfw_map_add_if_cfg_keys(ctx, out, ctrl, node, nullptr, 0);
        }
    }
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

zumet port_name_read(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    // The node's value is not used: both state leaves that come here ask for the same native leaf,
    // the name of the port.
    YFW_MAP_ENTER_AT(ctx, fn, node, out);
    zumet s = add(ctx, out, kPortName, CHAMLET_OTSOPER, nullptr, nullptr, 0, 0);
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// The frequency leaves of a channel and of its state: the native leaf with
// the request's value, on reads only.
zumet frequency(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                const char *leaf)
{
    YFW_MAP_ENTER_AT(ctx, fn, node, out);
    zumet s = 0;
    // On other kinds the leaf answers 0 and adds nothing.
    if (is_read(ctx)) {
        char path[CHAMLET_BUF];
        // kSlices is 86 characters and either leaf adds 16 with its slash, so the path fills 103
        // of the 200 bytes with its terminator.
        snprintf(path, sizeof path, "%s/%s", kSlices, leaf);
        s = add(ctx, out, path, CHAMLET_OTSOPER, value_of(node), nullptr, 0, 0);
    }
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

}  // namespace occhmon_local

using namespace occhmon_local;

extern "C" {

// Has to run before the power leaf of the same entry, because oc_ots_chmon_state_power_to_low
// decides from the pre and bst left here. An entry takes one of three ways: a delete, a named
// monitor, or no name, which stands for each controller in controller_chmon_ots_list that passes
// the check. Reads then add the port side.
zumet oc_ots_chmon_list_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    CHAMLET_ENTER(ctx, node, out);
    KeyState *k = key_state(ctx, true);
    // The slot may hold another owner's data; the entry is refused then and nothing is written
    // over it.
    if (!k) {
        YFW_ERR(ctx, "no key state for this request");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    // pre and bst belong to one entry, while names collects over the whole request. If PRE0 were
    // followed by BST0-TX without this reset, the power leaf of the second entry would add
    // rx-power as well as tx-power.
    memset(k->pre, 0, sizeof k->pre);
    memset(k->bst, 0, sizeof k->bst);
    // The entry's own name is its key: another entry of the request names
    // its own monitor.
    char key[CHAMLET_BUF];
    entry_key(ctx, node, key);
    YFW_TRC(ctx, "node_data key: %s", key);
    if (*key && !is_chmon_name(key)) {
        // A shallow copy on the stack makes the error name the leaf and not the list entry,
        // without touching the const request tree. It shares its pointers with node and must not
        // be freed. A key that is not empty means the tag flag was set, so the copied flags fit
        // the new tag.
        ondel_yfw_datatree named = *node;
        named.tag = (char *)"name";
        refuse(ctx, &named, kBadKey);
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    zumet s = 0;
    // Each write's failure is the answer: the reads added after it would
    // otherwise report a request that lost its interface entry.
    if (yfw_map_is_request_delete(node)) {
        YFW_TRC(ctx, "\ndeleteting......");
        YFW_MAP_TRY(add(ctx, out, kIfList, CHAMLET_IFMGR, nullptr, node, 1, 0));
    } else if (*key) {
        // The whole name is kept, and its upper-case PRE or BST is what the power leaf looks for
        // later. At most one of the two buffers is filled per entry.
        if (has(key, "PRE")) {
            __strcpy_to_buf(sizeof k->pre, k->pre, key);
            YFW_TRC(ctx, "chmon_key_pre = %s", k->pre);
        } else if (has(key, "BST")) {
            __strcpy_to_buf(sizeof k->bst, k->bst, key);
            YFW_TRC(ctx, "chmon_key_bst = %s", k->bst);
        }
        bool seen = false;
        for (int i = 0; i < k->nnames; i++)
            seen = seen || strcmp(k->names[i], key) == 0;
        // A repeated name is stored once. As only six names pass is_chmon_name, the eight slots
        // cannot run out, and the longest, 0/0-CHMON-BST0-TX, needs 18 of the 20 bytes.
        if (!seen && k->nnames < (int)(sizeof k->names / sizeof k->names[0]))
            __strcpy_to_buf(CHAMLET_NAME, k->names[k->nnames++], key);
        // Added without a controller name; the conversions of the name leaves supply that key.
        YFW_MAP_TRY(add(ctx, out, kIfList, CHAMLET_IFMGR, nullptr, nullptr, 1, 0));
    } else {
        // The list ends at its nullptr, so its three slots hold two controllers at most. One that
        // fails the check is skipped and does not fail the request.
        for (int i = 0; controller_chmon_ots_list[i]; i++) {
            YFW_TRC(ctx, "get_config or edit_config\n");
            char name[CHAMLET_BUF] = "";
            if (check_controller_name_ots_is_good(ctx, controller_chmon_ots_list[i], name) != 1)
                continue;
            YFW_TRC(ctx, "name is matching......\n");
            YFW_MAP_TRY(add(ctx, out, kIfList, CHAMLET_IFMGR, nullptr, node, 1, 0));
            YFW_MAP_TRY(yfw_map_add_if_cfg_keys(ctx, out, controller_chmon_ots_list[i], node, nullptr, 1));
        }
    }
    if (is_read(ctx)) {
        if (*key) {
            YFW_TRC(ctx, "Get request with key");
            if (!yfw_map_is_request_delete(node)) {
                YFW_MAP_TRY(add(ctx, out, kPortList, CHAMLET_OTSOPER, nullptr, nullptr, 1, 0));
                YFW_MAP_TRY(add(ctx, out, kSlices, CHAMLET_OTSOPER, nullptr, nullptr, 1, 0));
                // PRE0, BST0-RX and BST2-RX read rx-power; the other three, BST0, BST0-TX and
                // BST2-TX, read tx-power.
                const bool rx = has(key, "PRE0") || has(key, "BST0-RX") || has(key, "BST2-RX");
                s = add(ctx, out, rx ? kRx : kTx, CHAMLET_OTSOPER, nullptr, nullptr, 0, 1);
            }
        } else {
            YFW_TRC(ctx, "Get request without key");
            YFW_TRC(ctx, "Get request without key where pre = %s, bst = %s", k->pre, k->bst);
            // These marks are lower case on purpose of the test in the power leaf: strstr is
            // case-sensitive, so neither "bst" nor "pre" matches there, and a read without a key
            // gets its port fields from add_ots_field.
            snprintf(k->bst, sizeof k->bst, "bst");
            for (int i = 0; controller_chmon_ots_list[i]; i++) {
                char name[CHAMLET_BUF] = "";
                if (check_controller_name_ots_is_good(ctx, controller_chmon_ots_list[i], name) != 1)
                    continue;
                YFW_TRC(ctx, "controller_chmon_ots: %s", controller_chmon_ots_list[i]);
                YFW_TRC(ctx, "chmon_key: %s", name);
                YFW_MAP_TRY(add_ots_field(ctx, node, out, controller_chmon_ots_list[i]));
                // The marks flip after the first accepted controller: its add_ots_field runs with
                // bst set and pre empty, the next one with pre set and bst empty. A skipped
                // controller does not flip them.
                snprintf(k->pre, sizeof k->pre, "pre");
                k->bst[0] = '\0';
            }
            // Whatever the loop accepted, the entry ends with pre empty and bst holding the
            // lower-case mark.
            k->pre[0] = '\0';
            snprintf(k->bst, sizeof k->bst, "bst");
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet oc_ots_chmon_key_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    CHAMLET_ENTER(ctx, node, out);
    const char *v = value_of(node);
    zumet s = 0;
    if (v && !is_chmon_name(v)) {
        refuse(ctx, node, kBadKey);
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (v) {
        char ctrl[CHAMLET_NAME];
        convert_oc_key_to_controller_key(v, "Ots0/0/0/%d", ctrl);
        YFW_TRC(ctx, "channel_monitor_name = %s", v);
        YFW_TRC(ctx, "controller_name = %s", ctrl);
        // The three kinds differ in the nodes handed on: a read gives none, a delete gives node
        // once and adds the interface entry first, an edit gives node twice.
        if (is_read(ctx)) {
            YFW_TRC(ctx, "oc_opt_chmon_key_to_low: get or get-config");
            s = yfw_map_add_if_cfg_keys(ctx, out, ctrl, nullptr, nullptr, 0);
        } else if (yfw_map_is_request_delete(node)) {
            YFW_TRC(ctx, "oc_opt_chmon_key_to_low: delete");
            YFW_MAP_TRY(add(ctx, out, kIfList, CHAMLET_IFMGR, nullptr, node, 1, 0));
            s = yfw_map_add_if_cfg_keys(ctx, out, ctrl, node, nullptr, 0);
        } else {
            YFW_TRC(ctx, "oc_opt_chmon_key_to_low: edit-config");
            s = yfw_map_add_if_cfg_keys(ctx, out, ctrl, node, node, 0);
        }
    } else if (is_get(ctx)) {
        // Reached by a name without a value. Only a get asks the ports for their names; get-config
        // and edits add nothing and answer 0.
        s = add(ctx, out, kPortName, CHAMLET_OTSOPER, "", nullptr, 0, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet oc_ots_chmon_cfg_name_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return cfg_to_low(ctx, __func__, node, out, true);
}

// The port is written as a channel-monitor name too and becomes the same controller as
// config/name; false only leaves out some trace lines.
zumet oc_ots_chmon_cfg_monitor_port_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return cfg_to_low(ctx, __func__, node, out, false);
}

zumet oc_chmon_state_name_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return port_name_read(ctx, __func__, node, out);
}

zumet oc_chmon_state_monitor_port_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return port_name_read(ctx, __func__, node, out);
}

zumet oc_ots_chmon_state_power_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    CHAMLET_ENTER(ctx, node, out);
    YFW_TRC(ctx, "getting chmon power");
    // With make false this leaf does not create the state; without one it adds nothing and answers
    // 0.
    const KeyState *k = key_state(ctx, false);
    zumet s = 0;
    // For an entry named 0/0-CHMON-PRE0, pre holds that name and bst is empty, so only kRx is
    // added. As the list conversion fills one buffer at most, the second assignment to s does not
    // hide a failure of the first.
    if (k && has(k->pre, "PRE"))
        s = add(ctx, out, kRx, CHAMLET_OTSOPER, nullptr, nullptr, 0, 1);
    if (k && has(k->bst, "BST"))
        s = add(ctx, out, kTx, CHAMLET_OTSOPER, nullptr, nullptr, 0, 1);
    YFW_TRC(ctx, "End");
    return s;
}

// The spectrum slice of a channel, on every kind.
__attribute__((weak)) zumet ymap_ov_oc_ostrella_chmon_openconfigchannelmonitor_list_lvla_channelmonitors_channels_channel(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    CHAMLET_ENTER(ctx, node, out);
    // The node goes along as the source only for a delete; otherwise the slice is added without
    // one.
    zumet s = add(ctx, out, kSlices, CHAMLET_OTSOPER, nullptr, yfw_map_is_request_delete(node) ? node : nullptr, 1, 0);
    YFW_TRC(ctx, "End");
    return s;
}

// Weak, so a strong definition of the same name in another object takes its place at link time
// without a clash.
__attribute__((weak)) zumet ymap_ov_oc_ostrella_chmon_openconfigchannelmonitor_leaf_lvla_channelmonitors_channel_lowerfrequency(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return frequency(ctx, __func__, node, out, "lower-frequency");
}

__attribute__((weak)) zumet ymap_ov_oc_ostrella_chmon_openconfigchannelmonitor_leaf_lvla_channelmonitors_channel_upperfrequency(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return frequency(ctx, __func__, node, out, "upper-frequency");
}

// The state leaf reads the same native slice leaf as the channel's own lower-frequency.
__attribute__((weak)) zumet ymap_ov_oc_ostrella_chmon_openconfigchannelmonitor_leaf_lvla_channelmonitors_state_lowerfrequency(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return frequency(ctx, __func__, node, out, "lower-frequency");
}

__attribute__((weak)) zumet ymap_ov_oc_ostrella_chmon_openconfigchannelmonitor_leaf_lvla_channelmonitors_state_upperfrequency(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return frequency(ctx, __func__, node, out, "upper-frequency");
}

}  // extern "C"

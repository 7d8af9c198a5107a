// Hand-written conversions of the OpenConfig attenuator tree to native:
// the entry and its names to interface configurations and OTS ports, the
// attenuation to the native tenths, the state leaves to the ports' reads.
#include <math.h>
#include <stdlib.h>

#include "tirrow_man.h"

using namespace tirrow;

namespace ocatt_local {

// Takes the module by name and looks up its native namespace through ns_of. In this file the list
// entry paths are passed with list_flag 1 and word 0, the leaf paths with list_flag 0.
zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *module, const char *value,
          const ondel_yfw_datatree *src, int list_flag, int word)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns_of(module), value, src, nullptr, list_flag, word);
}

const char kBadKey[] = "Invalid key input:accept only 0/0-VOA-BST0 or 0/0-VOA-BST2";
// The limits are in native tenths, so the highest OpenConfig value taken is 20.0.
const char kRange[] = "Invalid argument:Vesk support range from 0 to 200";
const char kNotTenths[] = "Invalid argument:Vesk attenuation counts tenths of a dB";

// The operational read of one path, on read kinds only.
zumet state_read(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                 const char *path)
{
    // fn is the calling hook's __func__, so the traces are issued under that hook's name and not
    // under state_read.
    YFW_MAP_ENTER_AT(ctx, fn, node, out);
    zumet s = 0;
    // An edit adds nothing here and still returns 0, because these leaves are state and have no
    // native configuration to write.
    if (is_read(ctx))
        s = add(ctx, out, path, TIRROW_OTSOPER, nullptr, nullptr, 0, 0);
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

}  // namespace ocatt_local

using namespace ocatt_local;

extern "C" {

// Opens the native list entries for an attenuator entry. The key is looked up in the request's
// first data node: when it is found, one entry is added and the names are left to the key hooks.
// Without a key the controllers in controller_att_ots_list are walked and their names are added
// here.
zumet oc_opt_att_attenuator_list_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    char key[20];
    memset(key, 0, sizeof key);
    // node_data[0] is read only when the request carries data. Otherwise key stays empty, and an
    // empty key is what selects the walks over all controllers below.
    if (r->node_data_count >= 1) {
        char path[TIRROW_BUF];
        memset(path, 0, sizeof path);
        if (compare_path(ctx, r->node_data[0].node, "optical-attenuator/attenuators/attenuator/name", path, key))
            YFW_TRC(ctx, "node_data key: %s", key);
    }
    zumet s = 0;
    // Each write's failure is the answer: the reads added after it would
    // otherwise report a request that lost part of its native form.
    if (yfw_map_is_request_delete(node)) {
        // Delete is tested before the key, so it adds a single entry with or without one. It
        // passes node as the source, which the keyed branch below does not.
        YFW_MAP_TRY(add(ctx, out, kIfList, TIRROW_IFMGR, nullptr, node, 1, 0));
    } else if (*key) {
        YFW_MAP_TRY(add(ctx, out, kIfList, TIRROW_IFMGR, nullptr, nullptr, 1, 0));
    } else {
        // The walk ends at a null pointer, so the last element of controller_att_ots_list has to
        // stay null. att only receives the name from the check and is not used afterwards.
        for (int i = 0; controller_att_ots_list[i]; i++) {
            char att[TIRROW_BUF];
            memset(att, 0, sizeof att);
            if (!is_controller_name_valid(ctx, controller_att_ots_list[i], att))
                continue;
            // The entry is added before its keys on each pass, so that the keys follow the entry
            // they belong to.
            YFW_MAP_TRY(add(ctx, out, kIfList, TIRROW_IFMGR, nullptr, node, 1, 0));
            YFW_MAP_TRY(yfw_map_add_if_cfg_keys(ctx, out, controller_att_ots_list[i], node, nullptr, 1));
        }
    }
    if (is_get(ctx)) {
        if (*key) {
            YFW_TRC(ctx, "Get request with key = %s", key);
            // Two tests apply to a keyed get: the key found in the request picks this branch, but
            // the port entry is added only if this node's own value is one of the two names.
            if (is_att_name(value_of(node)))
                s = add(ctx, out, kPortList, TIRROW_OTSOPER, nullptr, nullptr, 1, 0);
        } else {
            YFW_TRC(ctx, "Get request without key");
            for (int i = 0; controller_att_ots_list[i]; i++) {
                char att[TIRROW_BUF];
                memset(att, 0, sizeof att);
                if (!is_controller_name_valid(ctx, controller_att_ots_list[i], att))
                    continue;
                YFW_TRC(ctx, "controller_att_ots: %s", controller_att_ots_list[i]);
                // Three writes per controller: the port entry, its name as the selecting value,
                // and the attenuation leaf with no value because it is what the get asks for.
                YFW_MAP_TRY(add(ctx, out, kPortList, TIRROW_OTSOPER, nullptr, nullptr, 1, 0));
                YFW_MAP_TRY(add(ctx, out, kPortName, TIRROW_OTSOPER, controller_att_ots_list[i], node, 0, 1));
                YFW_MAP_TRY(add(ctx, out, kPortVoa, TIRROW_OTSOPER, nullptr, nullptr, 0, 1));
            }
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Turns the entry's key into the native interface keys; 0/0-VOA-BST2, for example, leads to the
// controller of port 2. A wrong name is refused before anything is added to out, while a node
// without a value is not an error.
zumet oc_opt_att_attenuator_key_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    const char *v = value_of(node);
    char ctrl[TIRROW_BUF];
    memset(ctrl, 0, sizeof ctrl);
    // Only the two names exactly: any other key would reach a controller
    // that carries no attenuator, on an edit as well as on a read.
    if (v && !is_att_name(v)) {
        refuse(ctx, node, "ocatt-tag", kBadKey);
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    zumet s = 0;
    if (v) {
        atten_key_to_ots_ctrl_key(v, ctrl);
        YFW_TRC(ctx, "attenuator_name = %s", v);
        YFW_TRC(ctx, "controller_name = %s", ctrl);
        if (!is_read(ctx) && yfw_map_is_request_delete(node)) {
            YFW_TRC(ctx, "oc_opt_att_attenuator_key_to_low: delete");
            // Delete adds the list entry itself and then its keys; the edit and read branches add
            // the keys alone.
            YFW_MAP_TRY(add(ctx, out, kIfList, TIRROW_IFMGR, nullptr, node, 1, 0));
            YFW_MAP_TRY(yfw_map_add_if_cfg_keys(ctx, out, ctrl, node, nullptr, 0));
        } else if (!is_read(ctx)) {
            YFW_TRC(ctx, "oc_opt_att_attenuator_key_to_low: edit-config");
            YFW_MAP_TRY(yfw_map_add_if_cfg_keys(ctx, out, ctrl, node, nullptr, 0));
        } else {
            YFW_TRC(ctx, "oc_opt_att_attenuator_key_to_low: get or get-config");
            YFW_MAP_TRY(yfw_map_add_if_cfg_keys(ctx, out, ctrl, nullptr, nullptr, 0));
        }
    }
    // Only a get asks for the operational port name as well; a get-config ends with the interface
    // keys. This also runs when node has no value, with ctrl still empty.
    if (is_get(ctx))
        s = add(ctx, out, kPortName, TIRROW_OTSOPER, ctrl, nullptr, 0, 0);
    YFW_TRC(ctx, "End");
    return s;
}

// Handles the name leaf under config. Unlike the key hook it does not refuse another name: it adds
// nothing and returns 0.
zumet oc_opt_att_cfg_get_attenuator_key_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                               ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    const char *v = value_of(node);
    zumet s = 0;
    if (is_att_name(v)) {
        char ctrl[TIRROW_BUF];
        memset(ctrl, 0, sizeof ctrl);
        atten_key_to_ots_ctrl_key(v, ctrl);
        YFW_TRC(ctx, "attenuator_name = %s", v);
        YFW_TRC(ctx, "controller_name = %s", ctrl);
        if (is_read(ctx)) {
            YFW_TRC(ctx, "oc_opt_att_cfg_get_attenuator_key_to_low: get or get-config");
            YFW_MAP_TRY(yfw_map_add_if_cfg_keys(ctx, out, ctrl, nullptr, nullptr, 0));
        } else {
            // Delete and edit differ only in their trace; both make the same call, with node as
            // the source.
            if (yfw_map_is_request_delete(node))
                YFW_TRC(ctx, "oc_opt_att_cfg_get_attenuator_key_to_low: delete");
            else
                YFW_TRC(ctx, "oc_opt_att_cfg_get_attenuator_key_to_low: edit-config");
            YFW_MAP_TRY(yfw_map_add_if_cfg_keys(ctx, out, ctrl, node, nullptr, 0));
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Converts the decimal attenuation to whole native tenths: "12.50" becomes 125. The value is
// checked before the request kind is looked at, so a bad value is refused on a read or a delete
// too. Without a value native stays empty.
zumet oc_opt_att_cfg_attenuation_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    const char *v = value_of(node);
    char native[TIRROW_BUF];
    memset(native, 0, sizeof native);
    if (v) {
        char in[TIRROW_BUF];
        memset(in, 0, sizeof in);
        // A value longer than the copy fails rather than being read from its first characters.
        YFW_MAP_TRY(yfw_map_copy_value(ctx, __func__, in, sizeof in, v));
        YFW_TRC(ctx, "attenuation-oc = %s", in);
        double d = 0;
        // A text that is no number is refused as out of range rather than
        // written as 0.
        const bool number = sscanf(in, "%lf", &d) == 1;
        const double tenths = d * 10.0;
        // Written as a negated range test so that a NaN, which sscanf can read and which fails
        // every comparison, is refused too. 20.0 gives 200 and passes; 20.1 gives 201 and is
        // refused.
        if (!number || !(tenths >= 0.0 && tenths <= 200.0)) {
            refuse(ctx, node, "ocatt-tag", kRange);
            YFW_TRC(ctx, "End");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        // The native leaf counts tenths: a finer value would be stored
        // changed while the edit is acknowledged as given.
        const double whole = nearbyint(tenths);
        // The tolerance absorbs binary rounding in d * 10, so 12.3 passes as 123. 12.34 gives
        // 123.4, which is 0.4 away from a whole tenth, and is refused.
        if (fabs(tenths - whole) > 1e-6) {
            refuse(ctx, node, "ocatt-tag", kNotTenths);
            YFW_TRC(ctx, "End");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        // The range test above keeps whole within 0 to 200, so the cast to int cannot overflow.
        snprintf(native, sizeof native, "%d", (int)whole);
        YFW_TRC(ctx, "attenuation-native = %s", native);
    }
    zumet s;
    if (is_read(ctx)) {
        YFW_TRC(ctx, "oc_opt_att_cfg_attenuation_to_low: get or get-config");
        s = add(ctx, out, kVoa, TIRROW_OTSCFG, native, nullptr, 0, 1);
    } else if (yfw_map_is_request_delete(node)) {
        YFW_TRC(ctx, "oc_opt_att_cfg_attenuation_to_low: delete");
        // A delete passes no value, only node, even when the request gave one.
        s = add(ctx, out, kVoa, TIRROW_OTSCFG, nullptr, node, 0, 1);
    } else {
        YFW_TRC(ctx, "oc_opt_att_cfg_attenuation_to_low: edit-config");
        s = add(ctx, out, kVoa, TIRROW_OTSCFG, native, node, 0, 1);
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet oc_opt_att_state_get_attenuator_key_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                 ondel_yfw_datatree *out)
{
    TIRROW_ENTER(ctx, node, out);
    const char *v = value_of(node);
    zumet s = 0;
    if (v) {
        char ctrl[TIRROW_BUF];
        memset(ctrl, 0, sizeof ctrl);
        atten_key_to_ots_ctrl_key(v, ctrl);
        YFW_TRC(ctx, "oc_opt_att_state_get_attenuator_key_to_low - attenuator_name = %s", v);
        YFW_TRC(ctx, "oc_opt_att_state_get_attenuator_key_to_low - controller_name = %s", ctrl);
        // Both read kinds add the port name here, whereas the key hook adds it on a get only. An
        // edit of this state leaf adds nothing.
        if (is_read(ctx)) {
            YFW_TRC(ctx, "get request oc_opt_att_state_get_attenuator_key_to_low");
            s = add(ctx, out, kPortName, TIRROW_OTSOPER, ctrl, nullptr, 0, 0);
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// This leaf, enabled and the instant attenuation are all served by the same native leaf,
// tx-voa-attenuation, so each of the three hooks asks for that one path.
zumet oc_opt_att_state_attenuation_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return state_read(ctx, __func__, node, out, kPortVoa);
}

zumet oc_opt_att_enabled_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return state_read(ctx, __func__, node, out, kPortVoa);
}

zumet oc_opt_att_state_actual_atten_instant_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                   ondel_yfw_datatree *out)
{
    return state_read(ctx, __func__, node, out, kPortVoa);
}

// The egress port is answered from the port's name, not from its attenuation leaf.
zumet oc_opt_att_state_egress_port_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return state_read(ctx, __func__, node, out, kPortName);
}

}  // extern "C"

// Hand-written functions of the OpenConfig amplifier tree: the amplifier
// list entry and its names to native (with the amplifier selection), the
// amplifier values to native, the native select fields of a get, and the
// gain-range and enabled hooks.
#include <stdint.h>

#include "gelmar_man.h"
#include "zumet.h"

using namespace gelmar;

namespace ocamp_local {

// Maps OpenConfig amplifier requests to native paths and keeps the side that is meant in the
// shared slots amp_key_pre and amp_key_bst. amplifier_list_to_low has to run before the leaf
// callbacks, because it sets the slots that cfg_write and read_write test; PRE leads to the
// ingress leaves and BST to the egress ones. A request without key ends with both slots empty, so
// the leaf callbacks add no leaf for a side and the list callback adds the native leaves of each
// controller itself. Configuration leaves go to the interface model, state leaves to the
// operational and history models.
const char kPortName[] = "/ots-oper/ots-ports/ots-port/name";
const char kHist[] =
    "/performance-management-history/global/periodic/optics-history/optics-port-histories/optics-port-history/"
    "optics-second30-history/optics-second30-optics-histories/optics-second30-optics-history";
// Starts with the whole of kHist and goes two levels deeper. The two texts must change together,
// or the time-line entry would no longer lie under the history entry that history() adds.
const char kTime[] =
    "/performance-management-history/global/periodic/optics-history/optics-port-histories/optics-port-history/"
    "optics-second30-history/optics-second30-optics-histories/optics-second30-optics-history/"
    "optics-second30-optics-time-line-instances/optics-second30-optics-time-line-instance";
// The row is the operation (get, edit, delete) and the column the side (PRE, BST). The texts serve
// as trace formats with one argument, so each must keep exactly one %s.
const char *const kAddFailed[3][2] = {{" yfw_map_datatree_add_path_flagged failed in get rc: %s with PRE key", " yfw_map_datatree_add_path_flagged failed in get rc: %s with BST key"}, {" yfw_map_datatree_add_path_flagged failed in edit rc: %s with PRE key", " yfw_map_datatree_add_path_flagged failed in edit rc: %s with BST key"}, {" yfw_map_datatree_add_path_flagged failed in delete rc: %s with PRE key", " yfw_map_datatree_add_path_flagged failed in delete rc: %s with BST key"}};
// Ends with a slash, unlike the list paths, so leaf names are joined to it bare, while kHistList
// and kTime are joined with "/name" or "/number".
const char kInfo[] = "/ots-oper/ots-ports/ots-port/ots-info/";

// Takes a module constant and looks up its namespace, so callers name the model and not the
// namespace. The order of value and src matters: value is the text to write, src the OpenConfig
// node it came from, and either may be null.
zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *module, const char *value,
          const ondel_yfw_datatree *src, int list_flag, int word)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns_of(module), value, src, nullptr, list_flag, word);
}


// Returns a temporary. The c_str() of a result is valid only to the end of the calling statement,
// so it may be passed straight to add but must not be stored.
std::string join(const char *a, const char *b) { return std::string(a) + b; }

// The slot must have room for GELMAR_BUF bytes, as that size is passed whatever the slot points
// to. Call it only after ensure_selection has succeeded.
void set_slot(char *slot, const char *text) { __strcpy_to_buf(GELMAR_BUF, slot, text); }

// The history of one side of one controller: port history, 30-second
// history and time-line instance "1", and the gain and tilt statistics.
zumet history(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *ctrl, bool pre)
{
    // These six leaves are the ones the GELMAR_HIST functions select for a named amplifier. A leaf
    // added there has to be added here too, or a get without key will not ask for it.
    static const char *const leaves[] = {"/average", "/minimum", "/maximum", "/valid", "/min-time", "/max-time"};
    zumet s = 0;
    // Every path is tried even after a failure, and the first non-zero status is the one returned.
    auto keep = [&s](zumet t) {
        if (s == 0)
            s = t;
    };
    // Each list entry is added before its key leaf, from the outer list inwards. A key added
    // without its entry would fall to an entry made earlier.
    keep(add(ctx, out, kHistList, GELMAR_PM, nullptr, nullptr, 1, 0));
    keep(add(ctx, out, join(kHistList, "/name").c_str(), GELMAR_PM, ctrl, node, 0, 1));
    keep(add(ctx, out, kHist, GELMAR_PM, nullptr, nullptr, 1, 0));
    keep(add(ctx, out, join(kHist, "/number").c_str(), GELMAR_PM, "1", nullptr, 0, 0));
    keep(add(ctx, out, kTime, GELMAR_PM, nullptr, nullptr, 1, 1));
    keep(add(ctx, out, join(kTime, "/number").c_str(), GELMAR_PM, "1", nullptr, 0, 1));
    // Two groups of six leaves make 12 paths, and with the six adds above a call adds 18. The PRE
    // side reads iagn and iatl, the BST side eagn and eatl.
    for (const char *group : {pre ? "/iagn" : "/eagn", pre ? "/iatl" : "/eatl"})
        for (const char *leaf : leaves)
            keep(add(ctx, out, (std::string(kTime) + group + leaf).c_str(), GELMAR_PM, nullptr, nullptr, 0, 0));
    return s;
}

// A value the client gave that no native count of tenths holds.
zumet refuse_value(yfw_map_ctx ctx, const char *why)
{
    // The request owns its message, so the old one is freed before the new copy takes its place.
    // Without a request the text is dropped, but the caller still gets the error status.
    if (ctx->request) {
        ovra_named_free(ctx->request->error_message);
        ctx->request->error_message = yfw_strdup(why, "YFW MAP");
    }
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_INVALID_VALUE;
}

// The configuration template: the selected side's native leaf, with the
// OpenConfig leaf as source on edits. The last add is the result.
zumet cfg_write(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *fn,
                const char *path_pre, const char *path_bst, const std::function<const char *()> &value,
                bool trace_failures = false)
{
    // The slots are read once, before anything is added. If neither names a side, as after a list
    // request without key, nothing is written and the result is 0.
    const bool pre = has(amp_key_pre, "PRE"), bst = has(amp_key_bst, "BST");
    const std::string ppre = path_pre, pbst = path_bst;
    int road = 0;  // get, edit, delete: the row of kAddFailed
    zumet s = 0;
    // Adds one leaf and records its status. The column of kAddFailed comes from the first letter
    // of the side, so "BST" picks column 1 and "PRE" column 0.
    auto one = [&](const std::string &path, const char *v, const ondel_yfw_datatree *src, const char *side) {
        zumet t = add(ctx, out, path.c_str(), GELMAR_OTSCFG, v, src, 0, 1);
        if (t != 0 && trace_failures)
            YFW_TRC(ctx, kAddFailed[road][side[0] == 'B'],
                    zumet_strerror(t));
        s = t;
    };
    if (!is_read(ctx)) {
        if (yfw_map_is_request_delete(node)) {
            // A delete passes the OpenConfig node but no value, and value() is not called, so the
            // converters do not run for it.
            road = 2;
            YFW_TRC(ctx, "%s: delete", fn);
            if (pre)
                one(ppre, nullptr, node, "PRE");
            if (bst)
                one(pbst, nullptr, node, "BST");
        } else {
            road = 1;
            YFW_TRC(ctx, "%s: edit-config", fn);
            if (pre)
                one(ppre, value(), node, "PRE");
            if (bst)
                one(pbst, value(), node, "BST");
        }
    } else {
        YFW_TRC(ctx, "%s: get or get-config", fn);
        // On a read the source node is left out. value() is still called, once for each selected
        // side, so a converter passed in must bear being run twice.
        if (pre)
            one(ppre, value(), nullptr, "PRE");
        if (bst)
            one(pbst, value(), nullptr, "BST");
    }
    return s;
}

// The read template: on reads, the selected side's native path.
zumet read_write(yfw_map_ctx ctx, ondel_yfw_datatree *out, const std::string &pre_path, const std::string &bst_path,
                 const char *module, const std::function<const char *()> &value, zumet s = 0)
{
    // An edit or delete adds nothing and hands back the status the caller passed in, which is 0
    // unless given.
    if (!is_read(ctx))
        return s;
    // With an empty value function the path is added without a value, which only selects the leaf.
    // A null pointer passed as the function counts as empty.
    if (has(amp_key_pre, "PRE"))
        s = add(ctx, out, pre_path.c_str(), module, value ? value() : nullptr, nullptr, 0, 0);
    if (has(amp_key_bst, "BST"))
        s = add(ctx, out, bst_path.c_str(), module, value ? value() : nullptr, nullptr, 0, 0);
    return s;
}

// Shared by target gain and tilt, whose native leaves count in tenths: 17.5 is 175 tenths. The
// conversion comes before any add, so a refused value leaves the output tree untouched.
zumet gain_like(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *fn,
                const char *oc_label, const char *native_label, const char *path_pre, const char *path_bst)
{
    char n[GELMAR_BUF] = "";
    const char *v = value_of(node);
    if (v) {
        // decimal_to_tenths gives back a reason on failure and null on success, hence the test
        // that looks reversed.
        if (const char *why = decimal_to_tenths(v, n))
            return refuse_value(ctx, why);
        YFW_TRC(ctx, "%s = %s", oc_label, v);
        YFW_TRC(ctx, "%s = %s", native_label, n);
    }
    // The lambda refers to the local buffer, which works because cfg_write calls it before
    // returning. If the node had no value, n is still empty and an empty string is passed.
    return cfg_write(ctx, node, out, fn, path_pre, path_bst, [&n] { return (const char *)n; });
}

}  // namespace ocamp_local

using namespace ocamp_local;

extern "C" {

// Selects the configuration leaves of one controller for a request without key. Row 0 holds the
// ingress leaves of the PRE side and row 1 the egress leaves of the BST side. The same paths stand
// in the single leaf callbacks and must be kept in step with them.
zumet add_ots_cfg_select_field(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                               const char *ctrl_name)
{
    static const char *const leaves[2][4] = {
        {"/interface-configurations/interface-configuration/ots/ots-ingress-amplifier-gain", "/interface-configurations/interface-configuration/ots/ots-ingress-amplifier-tilt", "/interface-configurations/interface-configuration/ots/ots-ingress-amplifier-gain-range",
         "/interface-configurations/interface-configuration/ots/ots-ingress-osri"},
        {"/interface-configurations/interface-configuration/ots/ots-egress-amplifier-gain", "/interface-configurations/interface-configuration/ots/ots-egress-amplifier-tilt", "/interface-configurations/interface-configuration/ots/ots-egress-amplifier-gain-range",
         "/interface-configurations/interface-configuration/ots/ots-egress-osri"}};
    zumet s = 0;
    auto keep = [&s](zumet t) {
        if (s == 0)
            s = t;
    };
    for (int side = 0; side < 2; side++) {
        const char *slot = side == 0 ? amp_key_pre : amp_key_bst;
        // A side counts when its slot names it or is empty. The lower-case markers "pre" and "bst"
        // are neither, and so switch their side off.
        if (!slot || !(has(slot, side == 0 ? "PRE" : "BST") || blank(slot)))
            continue;
        // The entry comes first, then its keys, then the leaves, so that they land in this
        // controller's entry. If both sides count, the controller gets an entry for each.
        keep(add(ctx, out, kIfList, GELMAR_IFMGR, nullptr, node, 1, 0));
        keep(yfw_map_add_if_cfg_keys(ctx, out, ctrl_name, node, nullptr, 1));
        for (const char *leaf : leaves[side])
            keep(add(ctx, out, leaf, GELMAR_OTSCFG, nullptr, nullptr, 0, 1));
    }
    return s;
}

// The operational twin of add_ots_cfg_select_field, with the same choice of sides. It names the
// port where the other adds interface keys, and its bare leaf names are put behind kInfo.
zumet add_ots_select_field(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                           const char *ctrl_name)
{
    static const char *const leaves[2][4] = {
        {"ingress-ampli-gain", "ingress-ampli-tilt", "ingress-ampli-gain-range", "ingress-ampli-osri"},
        {"egress-ampli-gain", "egress-ampli-tilt", "egress-ampli-gain-range", "egress-ampli-osri"}};
    zumet s = 0;
    auto keep = [&s](zumet t) {
        if (s == 0)
            s = t;
    };
    for (int side = 0; side < 2; side++) {
        const char *slot = side == 0 ? amp_key_pre : amp_key_bst;
        if (!slot || !(has(slot, side == 0 ? "PRE" : "BST") || blank(slot)))
            continue;
        keep(add(ctx, out, kPortList, GELMAR_OTSOPER, nullptr, nullptr, 1, 0));
        keep(add(ctx, out, kPortName, GELMAR_OTSOPER, ctrl_name, node, 0, 1));
        for (const char *leaf : leaves[side])
            keep(add(ctx, out, join(kInfo, leaf).c_str(), GELMAR_OTSOPER, nullptr, nullptr, 0, 1));
    }
    return s;
}

// Settles the side selection and opens the native lists. There are three roads: a delete adds the
// interface list with the node as source, a named amplifier sets one slot to its key, and a
// request without key walks all controllers. A get then adds the operational and history parts as
// well.
zumet amplifier_list_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    char key[20] = "";
    char amp[GELMAR_BUF] = "";
    if (!ensure_selection()) {
        YFW_TRC(ctx, "End");
        return 12;
    }
    // The slots outlast a single callback, so they are cleared first; otherwise a side chosen by
    // an earlier call could steer this one.
    set_slot(amp_key_pre, "");
    set_slot(amp_key_bst, "");
    yfw_map_request *r = ctx->request;
    int found = 0;
    if (r && r->node_data_count >= 1) {
        char path[GELMAR_BUF] = "";
        found = compare_path(ctx, r->node_data[0].node, "optical-amplifier/amplifiers/amplifier/name", path, key);
    }
    YFW_TRC(ctx, "node_data key: %s and path_check: %d", key, found);
    // Replaces the key found through the request's node data with the one from the list node
    // itself. The buffer is wiped first, so a missing name leaves it empty. Its 20 bytes hold
    // 0/0-AMP-PRE0, 12 characters and the terminator, with room to spare.
    auto own_key = [&] {
        char *v = nullptr;
        v = yfw_map_node_value(ctx, kAmpList, "name");
        memset(key, 0, sizeof key);
        if (v)
            __strcpy_to_buf(sizeof key, key, v);
        YFW_TRC(ctx, "node_data key: %s and amplifier_key: %s", v ? v : "", key);
    };
    zumet s = 0;
    auto keep = [&s](zumet t) {
        if (s == 0)
            s = t;
    };
    // Must be fixed before own_key runs, because own_key rewrites key and the get part below still
    // needs to know whether the request came with one.
    const bool named = *key != '\0';
    if (yfw_map_is_request_delete(node)) {
        own_key();
        s = add(ctx, out, kIfList, GELMAR_IFMGR, nullptr, node, 1, 0);
    } else if (named) {
        own_key();
        // Only the three amplifier names select a side.
        if (is_amp_name(key) && strstr(key, "PRE")) {
            set_slot(amp_key_pre, key);
            set_slot(amp_key_bst, "bst");
            YFW_TRC(ctx, "amp_key_pre = %s", amp_key_pre);
        } else if (is_amp_name(key) && strstr(key, "BST")) {
            // For 0/0-AMP-BST2 this slot gets the full name and the other the marker "pre", so the
            // leaf callbacks write the egress leaves only. A name that is none of the three leaves
            // both slots empty.
            set_slot(amp_key_bst, key);
            set_slot(amp_key_pre, "pre");
            YFW_TRC(ctx, "amp_key_bst = %s", amp_key_bst);
        }
        s = add(ctx, out, kIfList, GELMAR_IFMGR, nullptr, nullptr, 1, 0);
    } else {
        YFW_TRC(ctx, "Get/Get-Config request without key where pre = %s, bst = %s", amp_key_pre, amp_key_bst);
        // The first accepted controller is taken with an empty PRE slot and the BST side switched
        // off, so it yields ingress leaves. The order of controller_amp_ots_list therefore decides
        // which controller is treated as the preamplifier.
        set_slot(amp_key_bst, "bst");
        set_slot(amp_key_pre, "");
        for (int i = 0; controller_amp_ots_list[i]; i++) {
            memset(amp, 0, sizeof amp);
            if (check_controller_name_ots_is_good(ctx, controller_amp_ots_list[i], amp) != 1)
                continue;
            YFW_TRC(ctx, "controller_amp_ots: %s", controller_amp_ots_list[i]);
            YFW_TRC(ctx, "amplifier_key: %s", amp);
            keep(add_ots_cfg_select_field(ctx, node, out, controller_amp_ots_list[i]));
            // From the second accepted controller on, the sides are swapped and only egress leaves
            // follow. A skipped controller does not reach this line and so does not use up the PRE
            // turn.
            set_slot(amp_key_pre, "pre");
            set_slot(amp_key_bst, "");
        }
        // The loop's markers must not remain. Empty slots tell the leaf callbacks that no side is
        // named.
        set_slot(amp_key_pre, "");
        set_slot(amp_key_bst, "");
    }
    if (is_get(ctx)) {
        if (named) {
            YFW_TRC(ctx, "Get request with key = %s", key);
            if (is_amp_name(value_of(node))) {
                // Only the bare entries of the port and its history are made here. name_to_low
                // fills in their names and the time-line number later.
                YFW_MAP_TRY(add(ctx, out, kPortList, GELMAR_OTSOPER, nullptr, nullptr, 1, 0));
                s = add(ctx, out, kHistList, GELMAR_PM, nullptr, nullptr, 1, 0);
            }
        } else {
            YFW_TRC(ctx, "Get request without key");
            YFW_TRC(ctx, "Get request without key where pre = %s, bst = %s", amp_key_pre, amp_key_bst);
            // The loop above has emptied both slots, so the same starting position is set again
            // for the operational pass. The two passes must use the same pattern, or a controller
            // would get configuration leaves of one side and state leaves of the other.
            set_slot(amp_key_bst, "bst");
            set_slot(amp_key_pre, "");
            for (int i = 0; controller_amp_ots_list[i]; i++) {
                const char *ctrl = controller_amp_ots_list[i];
                memset(amp, 0, sizeof amp);
                if (check_controller_name_ots_is_good(ctx, ctrl, amp) != 1)
                    continue;
                YFW_TRC(ctx, "controller_amp_ots: %s", ctrl);
                YFW_TRC(ctx, "amplifier_key: %s", amp);
                keep(add_ots_select_field(ctx, node, out, ctrl));
                // The side test is the one used in add_ots_select_field, so the history asked for
                // belongs to the same side as the port leaves just added. The slots may change
                // only after both calls.
                if (has(amp_key_pre, "PRE") || blank(amp_key_pre))
                    keep(history(ctx, node, out, ctrl, true));
                if (has(amp_key_bst, "BST") || blank(amp_key_bst))
                    keep(history(ctx, node, out, ctrl, false));
                set_slot(amp_key_pre, "pre");
                set_slot(amp_key_bst, "");
            }
            set_slot(amp_key_pre, "");
            set_slot(amp_key_bst, "");
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Translates the list key into the controller name and writes it as key of each native list the
// operation touches. Configuration keys are added for every operation with a known name, while the
// port and history keys follow only on a get.
zumet name_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    const char *v = value_of(node);
    const bool valid = is_amp_name(v);
    char ctrl[GELMAR_BUF] = "";
    zumet s = 0;
    if (valid) {
        ampli_key_to_ots_ctrl_key(v, ctrl);
        YFW_TRC(ctx, "amplifier_name = %s", v);
        YFW_TRC(ctx, "controller_name = %s", ctrl);
        if (is_read(ctx)) {
            YFW_TRC(ctx, "name_to_low: get or get-config");
            YFW_MAP_TRY(yfw_map_add_if_cfg_keys(ctx, out, ctrl, nullptr, nullptr, 0));
        } else if (yfw_map_is_request_delete(node)) {
            YFW_TRC(ctx, "name_to_low: delete");
            // A delete names the list entry itself as well as its keys, both with the OpenConfig
            // node as source. An edit adds the keys alone.
            YFW_MAP_TRY(add(ctx, out, kIfList, GELMAR_IFMGR, nullptr, node, 1, 0));
            YFW_MAP_TRY(yfw_map_add_if_cfg_keys(ctx, out, ctrl, node, nullptr, 0));
        } else {
            YFW_TRC(ctx, "name_to_low: edit-config");
            YFW_MAP_TRY(yfw_map_add_if_cfg_keys(ctx, out, ctrl, node, nullptr, 0));
        }
    }
    if (is_get(ctx)) {
        // A get for an unknown amplifier is refused with an error the client can read. For the
        // other operations such a name adds nothing and the status stays 0.
        if (v && !valid) {
            if (ctx->request) {
                // The request owns both error strings, so each old one is freed just before it is
                // replaced.
                ovra_named_free(ctx->request->error_node_name);
                ctx->request->error_node_name = yfw_strdup(node->tag, "ocamp-tag");
                ovra_named_free(ctx->request->error_message);
                ctx->request->error_message = yfw_strdup(
                    "Invalid key input:accept only 0/0-AMP-PRE0, 0/0-AMP-BST0 or 0/0-AMP-BST2", "YFW MAP");
            }
            yfw_oc_error_path(ctx);
            YFW_TRC(ctx, "End");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        // A name without value comes only with no amplifier named, whose
        // list callback has named every port already: an empty port name
        // here would rename the last of them and lose its data.
        if (v) {
            // These keys complete the entries that amplifier_list_to_low opened for the named
            // amplifier. For 0/0-AMP-BST2 the port and the history get the same controller name,
            // and the time line is instance "1", as in history().
            YFW_MAP_TRY(add(ctx, out, kPortName, GELMAR_OTSOPER, ctrl, nullptr, 0, 0));
            YFW_MAP_TRY(add(ctx, out, join(kHistList, "/name").c_str(), GELMAR_PM, ctrl, nullptr, 0, 0));
            s = add(ctx, out, join(kTime, "/number").c_str(), GELMAR_PM, "1", nullptr, 0, 0);
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// The name leaf below config repeats the list key, so only the interface keys are added, with the
// node as source on edits and deletes. An unknown name is passed over with status 0; the refusal
// on a get is left to name_to_low.
zumet cfg_name_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    const char *v = value_of(node);
    zumet s = 0;
    if (is_amp_name(v)) {
        char ctrl[GELMAR_BUF] = "";
        ampli_key_to_ots_ctrl_key(v, ctrl);
        YFW_TRC(ctx, "amplifier_name = %s", v);
        YFW_TRC(ctx, "controller_name = %s", ctrl);
        if (is_read(ctx)) {
            YFW_TRC(ctx, "cfg_name_to_low: get or get-config");
            s = yfw_map_add_if_cfg_keys(ctx, out, ctrl, nullptr, nullptr, 0);
        } else {
            YFW_TRC(ctx, yfw_map_is_request_delete(node) ? "cfg_name_to_low: delete" : "cfg_name_to_low: edit-config");
            s = yfw_map_add_if_cfg_keys(ctx, out, ctrl, node, nullptr, 0);
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet oper_name_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    const char *v = value_of(node);
    zumet s = 0;
    if (v) {
        char ctrl[GELMAR_BUF] = "";
        ampli_key_to_ots_ctrl_key(v, ctrl);
        YFW_TRC(ctx, "amplifier_name = %s", v);
        YFW_TRC(ctx, "controller_name = %s", ctrl);
        // State is read-only towards native, so an edit or delete is traced and ends with status 0
        // without adding anything.
        if (is_read(ctx)) {
            YFW_TRC(ctx, "oper_name_to_low");
            s = add(ctx, out, kPortName, GELMAR_OTSOPER, ctrl, nullptr, 0, 0);
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet cfg_target_gain_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = gain_like(ctx, node, out, "cfg_target_gain_to_low", "target-gain-oc", "target-gain-native",
                        "/interface-configurations/interface-configuration/ots/ots-ingress-amplifier-gain", "/interface-configurations/interface-configuration/ots/ots-egress-amplifier-gain");
    YFW_TRC(ctx, "End");
    return s;
}

zumet cfg_target_gain_tilt_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = gain_like(ctx, node, out, "cfg_target_gain_tilt_to_low", "gain-oc", "gain-native",
                        "/interface-configurations/interface-configuration/ots/ots-ingress-amplifier-tilt", "/interface-configurations/interface-configuration/ots/ots-egress-amplifier-tilt");
    YFW_TRC(ctx, "End");
    return s;
}

// The converters' frame: Start under the caller's name, the argument
// check; the source leaf's value.
static const char *checked(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *node,
                           const ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC_AT(ctx, fn, "Start");
    // Null is returned both for bad arguments and for a leaf without value. Only the first case
    // logs an error and sets the error path, so callers cannot tell the two apart by the result.
    if (!node || !out) {
        YFW_ERR_AT(ctx, fn, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return nullptr;
    }
    return value_of(node);
}

// The match is exact and knows two values, MID_GAIN_RANGE to normal and HIGH_GAIN_RANGE to
// extended. Any other text gives null, and the hooks then add the native leaf without a value.
static const char *range_to_low(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *node,
                                const ondel_yfw_datatree *out)
{
    const char *v = checked(ctx, fn, node, out);
    YFW_TRC_AT(ctx, fn, "gain_range = %s", v ? v : "");
    if (v && strcmp(v, "MID_GAIN_RANGE") == 0)
        return "normal";
    if (v && strcmp(v, "HIGH_GAIN_RANGE") == 0)
        return "extended";
    return nullptr;
}

const char *cfg_gain_range_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return range_to_low(ctx, "cfg_gain_range_to_low", node, out);
}

const char *oper_gain_range_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return range_to_low(ctx, "oper_gain_range_to_low", node, out);
}

// The native osri leaf has the opposite sense, so the value is turned round: enabled "true" writes
// "false". Text that is neither "true" nor "false" gives null and is not guessed at.
const char *cfg_enabled_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    const char *v = checked(ctx, "cfg_enabled_to_low", node, out);
    if (v && strcmp(v, "true") == 0)
        return "false";
    if (v && strcmp(v, "false") == 0)
        return "true";
    return nullptr;
}

const char *oper_enabled_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    const char *v = checked(ctx, "oper_enabled_to_low", node, out);
    if (!v)
        return nullptr;
    // Less strict than cfg_enabled_to_low: every value other than "true" comes out as "true".
    return strcmp(v, "true") == 0 ? "false" : "true";
}

zumet ymap_ov_oc_opt_ampli_openconfigopticalamplifier_leaf_lvla_opticalamplifier_config_gainrange(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    // The conversion is wrapped in a lambda, so cfg_write runs it only on reads and edits. The
    // final true turns on the kAddFailed traces, which the other users of cfg_write leave off.
    zumet s = cfg_write(ctx, node, out, "cfg_gain_range_to_low", "/interface-configurations/interface-configuration/ots/ots-ingress-amplifier-gain-range",
                        "/interface-configurations/interface-configuration/ots/ots-egress-amplifier-gain-range", [&] { return cfg_gain_range_to_low(ctx, node, out); }, true);
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_ov_oc_opt_ampli_openconfigopticalamplifier_leaf_lvla_opticalamplifier_config_enabled(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = cfg_write(ctx, node, out, "cfg_enabled_to_low", "/interface-configurations/interface-configuration/ots/ots-ingress-osri", "/interface-configurations/interface-configuration/ots/ots-egress-osri",
                        [&] { return cfg_enabled_to_low(ctx, node, out); });
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_ov_oc_opt_ampli_openconfigopticalamplifier_leaf_lvla_opticalamplifier_state_gainrange(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    // Uses the operational range converter, so a value present in the request is passed along with
    // the selected leaf; without one the leaf is simply selected.
    zumet s = read_write(ctx, out, join(kInfo, "ingress-ampli-gain-range"), join(kInfo, "egress-ampli-gain-range"),
                         GELMAR_OTSOPER, [&] { return oper_gain_range_to_low(ctx, node, out); });
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_ov_oc_opt_ampli_openconfigopticalamplifier_leaf_lvla_opticalamplifier_state_enabled(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = read_write(ctx, out, join(kInfo, "ingress-ampli-osri"), join(kInfo, "egress-ampli-osri"),
                         GELMAR_OTSOPER, [&] { return oper_enabled_to_low(ctx, node, out); });
    YFW_TRC(ctx, "End");
    return s;
}

zumet oper_target_gain_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    // No converter is given, so the native leaf is selected without a value even if the request
    // node carries one.
    zumet s = read_write(ctx, out, join(kInfo, "ingress-ampli-gain"), join(kInfo, "egress-ampli-gain"),
                         GELMAR_OTSOPER, nullptr);
    YFW_TRC(ctx, "End");
    return s;
}

zumet oper_target_gain_tilt_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = read_write(ctx, out, join(kInfo, "ingress-ampli-tilt"), join(kInfo, "egress-ampli-tilt"),
                         GELMAR_OTSOPER, nullptr);
    YFW_TRC(ctx, "End");
    return s;
}

// Selects the current reading of one side. Unlike the other state reads it adds the port list
// itself first, with list_flag 0, and does so before the operation is tested.
static zumet instant(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path_pre, const char *path_bst)
{
    zumet s = add(ctx, out, kPortList, GELMAR_OTSOPER, nullptr, nullptr, 0, 0);
    // The list's status is passed in and remains the result only if no leaf is added; otherwise
    // the leaf's status takes its place.
    return read_write(ctx, out, join(kInfo, path_pre), join(kInfo, path_bst), GELMAR_OTSOPER, nullptr, s);
}

zumet oper_actual_gain_instant_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    // Reads the same native leaves as oper_target_gain_to_low, so a change to these names concerns
    // both callbacks.
    zumet s = instant(ctx, out, "ingress-ampli-gain", "egress-ampli-gain");
    YFW_TRC(ctx, "End");
    return s;
}

zumet oper_actual_gain_tilt_instant_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = instant(ctx, out, "ingress-ampli-tilt", "egress-ampli-tilt");
    YFW_TRC(ctx, "End");
    return s;
}

// The groups and the leaf must be string literals, as they are joined at compile time. With
// "iagn", "eagn" and "average" the PRE path ends in /iagn/average and the BST path in
// /eagn/average. Only a slot that names its side adds a path, so without a key these functions add
// nothing and history() does the work.
#define GELMAR_HIST(name, group_pre, group_bst, leaf)                                                              \
    zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                           \
    {                                                                                                               \
        GELMAR_ENTER(ctx, node, out);                                                                               \
        zumet s = read_write(ctx, out, std::string(kTime) + "/" group_pre "/" leaf,                                 \
                             std::string(kTime) + "/" group_bst "/" leaf, GELMAR_PM, nullptr);                      \
        YFW_TRC(ctx, "End");                                                                                        \
        return s;                                                                                                   \
    }

// The OpenConfig interval has no native leaf of that name here and is served by valid. Together
// the rows cover six leaves for gain and six for tilt, the same set that history() adds.
GELMAR_HIST(state_actual_gain_avg_to_low, "iagn", "eagn", "average")
GELMAR_HIST(state_actual_gain_min_to_low, "iagn", "eagn", "minimum")
GELMAR_HIST(state_actual_gain_max_to_low, "iagn", "eagn", "maximum")
GELMAR_HIST(state_actual_gain_interval_to_low, "iagn", "eagn", "valid")
GELMAR_HIST(state_actual_gain_min_time_to_low, "iagn", "eagn", "min-time")
GELMAR_HIST(state_actual_gain_max_time_to_low, "iagn", "eagn", "max-time")
GELMAR_HIST(state_actual_gain_tilt_avg_to_low, "iatl", "eatl", "average")
GELMAR_HIST(state_actual_gain_tilt_min_to_low, "iatl", "eatl", "minimum")
GELMAR_HIST(state_actual_gain_tilt_max_to_low, "iatl", "eatl", "maximum")
GELMAR_HIST(state_actual_gain_tilt_interval_to_low, "iatl", "eatl", "valid")
GELMAR_HIST(state_actual_gain_tilt_min_time_to_low, "iatl", "eatl", "min-time")
GELMAR_HIST(state_actual_gain_tilt_max_time_to_low, "iatl", "eatl", "max-time")

}  // extern "C"

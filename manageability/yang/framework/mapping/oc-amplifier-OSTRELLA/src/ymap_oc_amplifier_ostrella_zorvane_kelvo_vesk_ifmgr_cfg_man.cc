// Hand-written functions of the native interface configurations: the
// controllers' amplifier entries, their names, and the hand-over of the
// OTS controller configuration augment.
#include "gelmar_man.h"

using namespace gelmar;

// Turns the native controller of an interface configuration into OpenConfig amplifier entries and
// names. A request takes one of two roads, chosen by keyed(): a named amplifier gets at most one
// entry, checked against the key asked for, while a request without key gets one for every
// amplifier that amps_of lists for the controller. The list callback reads the controller name
// from the request's node data, the name callback from its own leaf. Subtrees in the GELMAR_OTSCFG
// namespace go on to the augment function declared here.
extern "C" zumet ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskcontrollerotscfg_augment_lvla_interface_configuration(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);

namespace ifmgr_local {

// The amplifiers of a controller, in the order they are made (nullptr ends).
void amps_of(const char *ctrl, const char *amps[3])
{
    // At most two names are set, so the third element stays nullptr and ends the callers' loops.
    // Ots0/0/0/0 gives PRE0 and then BST0, Ots0/0/0/2 gives BST2 alone, and a null or other name
    // gives an empty list. A third amplifier on one controller would need a larger array in each
    // caller.
    amps[0] = amps[1] = amps[2] = nullptr;
    if (!ctrl)
        return;
    if (strcmp(ctrl, "Ots0/0/0/0") == 0) {
        amps[0] = "0/0-AMP-PRE0";
        amps[1] = "0/0-AMP-BST0";
    } else if (strcmp(ctrl, "Ots0/0/0/2") == 0) {
        amps[0] = "0/0-AMP-BST2";
    }
}

// Needs ctx->request to be set, because plist is reached without a test. amplifier_list_to_high
// keeps to this on both roads: the keyed one leaves early without a request, and the other then
// has an empty controller name and so no amplifier to add.
zumet if_entry(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *amp)
{
    char key[GELMAR_BUF];
    memset(key, 0, sizeof key);
    __strcpy_to_buf(sizeof key, key, amp);
    return yfw_map_search_or_add_list(ctx, out, &ctx->request->plist, kAmpList, key, "name", GELMAR_OC_NS);
}

}  // namespace ifmgr_local

using namespace ifmgr_local;

extern "C" {

zumet amplifier_list_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    char ctrl[20] = "";
    char amp[GELMAR_BUF] = "";
    if (r && r->node_data_count >= 2) {
        char path[GELMAR_BUF] = "";
        // Not found leaves the key empty, which the controller test refuses.
        (void)compare_path(ctx, r->node_data[1].node, "interface-configuration/interface-name", path, ctrl);
        YFW_TRC(ctx, "interface_key: %s", ctrl);
        if (!check_controller_name_ots_is_good(ctx, ctrl, amp)) {
            YFW_TRC(ctx, "controller name is not good, amplifier_name: %s", amp);
            YFW_TRC(ctx, "End");
            return 0;
        }
    }
    const bool ampli = amp_request(ctx, true);
    if (!ensure_selection()) {
        YFW_TRC(ctx, "End");
        return 12;
    }
    zumet s = 0;
    if (keyed()) {
        // A named amplifier keeps the selection for the later callbacks of
        // this reply; its entry is found or made by name, as the
        // operational and history list hooks do, so the roots may come in
        // either order.
        if (!ampli || !r || r->node_data_count < 2) {
            YFW_TRC(ctx, "End");
            return 0;
        }
        char want[20];
        request_key(ctx, "/optical-amplifier/amplifiers/amplifier/name", want);
        // An empty want means there is no key to compare with, so the amplifier found for the
        // controller is accepted. With want 0/0-AMP-BST2 and amp 0/0-AMP-BST0 the entry is
        // discarded.
        if (!*amp || (*want && strcmp(want, amp) != 0)) {
            YFW_ERR(ctx, "amplifier_name [%s] does not match with key [%s], discard it!", amp, want);
            YFW_TRC(ctx, "End");
            return YFW_MAP_HANDLED;
        }
        s = if_entry(ctx, out, amp);
        YFW_TRC(ctx, "End");
        return s;
    }
    const char *amps[3];
    amps_of(ctrl, amps);
    // A failed entry does not stop the loop: if PRE0 fails, BST0 is still tried, and the PRE0
    // status is what the caller gets.
    for (int i = 0; amps[i]; i++) {
        zumet t = if_entry(ctx, out, amps[i]);
        if (s == 0)
            s = t;
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet name_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    const bool ampli = amp_request(ctx, true);
    const char *v = value_of(node);
    YFW_TRC(ctx, "ondel_yfw_datatree_get_data(input) %s", v ? v : "");
    if (!ampli || !v) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    char want[20];
    request_key(ctx, "/optical-amplifier/amplifiers/amplifier/name", want);
    YFW_TRC(ctx, "controller_name = %s", want);
    char amp[GELMAR_BUF] = "";
    if (!check_controller_name_ots_is_good(ctx, v, amp)) {
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    YFW_TRC(ctx, "reg_dup_datatree key: %s", want);
    // The same key test as in amplifier_list_to_high, but a mismatch ends with 0 here, while
    // YFW_MAP_HANDLED is kept for a controller that the name test refuses.
    if (*want && strcmp(want, amp) != 0) {
        YFW_ERR(ctx, "amplifier_name [%s] does not match with key [%s], discard it!", amp, want);
        YFW_TRC(ctx, "End");
        return 0;
    }
    const bool config = !yfw_map_state_only_read(ctx);
    zumet s = 0;
    if (keyed()) {
        s = yfw_map_datatree_add_path_flagged(ctx, out, "/optical-amplifier/amplifiers/amplifier/name", GELMAR_OC_NS,
                                              amp, nullptr, nullptr, 0, 0);
        if (config) {
            zumet t = yfw_map_datatree_add_path_flagged(ctx, out, "/optical-amplifier/amplifiers/amplifier/config/name",
                                                        GELMAR_OC_NS, amp, nullptr, nullptr, 0, 0);
            if (s == 0)
                s = t;
        }
        YFW_TRC(ctx, "End");
        return s;
    }
    // The list key must stay first: a state-only read passes a count of 1, which cuts off
    // config/name.
    static const char *const paths[] = {"/optical-amplifier/amplifiers/amplifier/name",
                                         "/optical-amplifier/amplifiers/amplifier/config/name"};
    const char *amps[3];
    amps_of(v, amps);
    for (int i = 0; amps[i]; i++) {
        // Every amplifier of the controller counts: the first failure is the result.
        zumet t = keyless_write(ctx, out, amps[i], paths, config ? 2 : 1, amps[i], true);
        if (s == 0)
            s = t;
    }
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations_interfaceconfiguration_parse_augments(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    GELMAR_ENTER(ctx, node, out);
    zumet s = 0;
    // A node of any other namespace is passed over with status 0 and nothing written.
    if (yfw_map_do_these_match(node->ns, ns_of(GELMAR_OTSCFG)))
        s = ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskcontrollerotscfg_augment_lvla_interface_configuration(ctx, node,
                                                                                                             out);
    YFW_TRC(ctx, "End");
    return s;
}

}  // extern "C"

// OpenConfig to native: a breakout group's configuration becomes the
// optics driver's breakout leaf of the controller's interface
// configuration; reads of a group's configuration or state, and of an
// interface's hardware port, name the native paths to fetch.
#include <stdio.h>
#include <string.h>

#include <string>

#include "brekkan_man.h"

// Pastes the module's prefix onto a hook name. A search for a hook's full name does not find its
// definition here, only the part after the prefix.
#define P(name) ymap_ov_ocplat_port_openconfigplatformport_##name

namespace brekkan_ov {

// The first three are OpenConfig paths from which keys and leaves of the request are read; kIfc is
// the native list entry that gets written.
const char *const kComp = "/components/component";
const char *const kGroupList = "/components/component/port/breakout-mode/groups/group";
const char *const kConfig = "/components/component/port/breakout-mode/groups/group/config";
const char *const kIfc = "/interface-configurations/interface-configuration";

const char *ifmgr_ns() { return yfw_map_native_ns(BREKKAN_IFMGR_MODULE); }

// Writes the closing trace line and hands the code back unchanged, so that it can wrap any return.
zumet finish(yfw_map_ctx ctx, zumet rc)
{
    YFW_TRC(ctx, "End");
    return rc;
}

// For writes whose new node is not needed. list_flag is 1 for list entries, and last_flag is 1 for
// the breakout leaf that closes an interface entry.
zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
          const ondel_yfw_datatree *src, int list_flag, int last_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, src, nullptr, list_flag, last_flag);
}

// The field owns its text, so the old one is freed before the copy is stored. The new text must
// therefore not point into the old one.
void replace_text(char **field, const char *text)
{
    if (*field) {
        ovra_named_free(*field);
        *field = nullptr;
    }
    *field = yfw_strdup(text, "YFW MAP");
}

// A refused value: the client gets the message and the leaf that holds it;
// nothing has been written for the group.
zumet refuse(yfw_map_ctx ctx, const char *leaf, const std::string &message)
{
    YFW_ERR(ctx, "%s", message.c_str());
    // Message and leaf name are copied into the request, so the caller's temporary string may end
    // with the call.
    replace_text(&ctx->request->error_message, message.c_str());
    replace_text(&ctx->request->error_node_name, leaf);
    yfw_oc_error_path(ctx);
    // The End line is written here. oc_to_vesk_config_function recognises this code and does not
    // write a second one.
    return finish(ctx, YFW_MAP_ERR_INVALID_VALUE);
}

// Folds a failed look-up and an absent value into null, which leaves it to the caller whether a
// missing leaf is an error.
const char *info(yfw_map_ctx ctx, const char *path, const char *leaf)
{
    char *v = nullptr;
    if (yfw_map_get_node_info(ctx, path, leaf, &v) != 0 || !v)
        return nullptr;
    return v;
}

// A whole decimal text from 1 to 255.
bool breakout_count(const char *text, unsigned *n)
{
    // At most three characters keep the sum at 999 or less, so it cannot overflow before the range
    // check.
    if (!text || !*text || strlen(text) > 3)
        return false;
    unsigned v = 0;
    // Signs, blanks and trailing letters are refused, while leading zeros pass: "007" gives 7. For
    // "25" v goes from 2 to 25. "0" and "256" fail the range check, and n is written only on
    // success.
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (unsigned)(*p - '0');
    }
    if (v < 1 || v > 255)
        return false;
    *n = v;
    return true;
}

// Sets both key marks on a leaf, and accepts null for a write that returned no node.
void mark_key(ondel_yfw_datatree *leaf)
{
    if (leaf) {
        leaf->is_key = 1;
        leaf->flags2 |= YFW_NODE2_KEY;
    }
}

// The controller's interface configuration entry with its keys, marked so
// that the entry is told apart from other interfaces' entries; the first
// failed write.
zumet write_entry(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *ifname)
{
    ondel_yfw_datatree *leaf = nullptr;
    // The list entry comes first, then its two keys. Each YFW_MAP_TRY ends the function at a
    // failed write, so a key is not added to an entry that could not be made.
    YFW_MAP_TRY(add(ctx, out, kIfc, ifmgr_ns(), nullptr, nullptr, 1, 0));
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/interface-configurations/interface-configuration/active",
                                                  ifmgr_ns(), "act", nullptr, &leaf, 0, 0));
    mark_key(leaf);
    // Cleared so that the second mark cannot fall on the "active" leaf, should the next write
    // return no node.
    leaf = nullptr;
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out,
                                                  "/interface-configurations/interface-configuration/interface-name",
                                                  ifmgr_ns(), ifname, nullptr, &leaf, 0, 0));
    mark_key(leaf);
    return 0;
}

// The breakout leaf without value, taking the config node's removal.
zumet remove_breakout(yfw_map_ctx ctx, ondel_yfw_datatree *cfg, ondel_yfw_datatree *out)
{
    // The written leaf takes its operation from the source node, so the node is switched to a
    // removal for this one write and gets its own operation back afterwards.
    const uint32_t op = cfg->op;
    cfg->op = YFW_MAP_OP_REMOVE;
    cfg->flags |= YFW_NODE_OP;
    // The code is kept in a variable instead of going through YFW_MAP_TRY, which would return on
    // failure before the operation is restored.
    zumet rc = add(ctx, out, "/interface-configurations/interface-configuration/breakout",
                   yfw_map_native_ns(BREKKAN_OPTDRV_MODULE), nullptr, cfg, 0, 1);
    cfg->op = op;
    cfg->flags |= YFW_NODE_OP;
    return rc;
}

// A leaf that the edit does not carry counts as not deleted.
bool deleted_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *cfg, const char *leaf)
{
    ondel_yfw_datatree *n = ocplat_port_find_node_in_subtree(ctx, cfg, nullptr, leaf, YFW_MAP_NODE_LEAF);
    return n && yfw_map_is_request_delete(n);
}

// Turns one group's edit into the native breakout leaf. The native side holds count and speed in a
// single text, so deleting either one removes the whole leaf. In each branch the interface entry
// is written only once that branch's checks have passed.
zumet config_edit(yfw_map_ctx ctx, ondel_yfw_datatree *cfg, ondel_yfw_datatree *out, const char *ifname)
{
    // Deleting the whole config node needs neither index nor values: the leaf is written without a
    // value and takes the delete from cfg itself.
    if (yfw_map_is_request_delete(cfg)) {
        YFW_MAP_TRY(write_entry(ctx, out, ifname));
        return add(ctx, out, "/interface-configurations/interface-configuration/breakout",
                   yfw_map_native_ns(BREKKAN_OPTDRV_MODULE), nullptr, cfg, 0, 1);
    }
    const char *idx = info(ctx, kGroupList, "index");
    YFW_TRC(ctx, "group idx %s", idx ? idx : "");
    // Starts as different, so a comparison that fails without setting diff refuses the group
    // rather than accepting it.
    int diff = 1;
    // The index is the list key. A missing one is refused like any number but "1", because the
    // native leaf has room for one group only.
    if (!idx || yfw_strcmp_s(__func__, "1", 2, idx, &diff) != 0 || diff != 0)
        return refuse(ctx, "index", std::string("breakout group ") + (idx ? idx : "(none)") +
                                        " cannot be set: only group 1 of a port is mapped");
    // Tested before the count is read, since a deleted count need not carry a usable value.
    if (deleted_leaf(ctx, cfg, "num-breakouts")) {
        YFW_MAP_TRY(write_entry(ctx, out, ifname));
        return remove_breakout(ctx, cfg, out);
    }
    const char *nb = info(ctx, kConfig, "num-breakouts");
    YFW_TRC(ctx, "num_breakouts %s", nb ? nb : "");
    unsigned count = 0;
    // A delete of the speed alone names no count, and still removes the breakout.
    const bool speed_deleted = deleted_leaf(ctx, cfg, "breakout-speed");
    // An absent count passes only together with a deleted speed. A count that is present must be
    // valid even then, so "0" with a deleted speed is still refused.
    if (!breakout_count(nb, &count) && !(speed_deleted && !nb))
        return refuse(ctx, "num-breakouts",
                      std::string("num-breakouts ") + (nb ? nb : "(none)") + " is not a whole number from 1 to 255");
    if (speed_deleted) {
        YFW_MAP_TRY(write_entry(ctx, out, ifname));
        return remove_breakout(ctx, cfg, out);
    }
    const char *sp = info(ctx, kConfig, "breakout-speed");
    YFW_TRC(ctx, "breakout_speed %s", sp ? sp : "");
    // The text "0" is treated like an absent speed. Both give null, as does a speed that the table
    // does not map, and all three end in the refusal below.
    const char *low = sp && strcmp(sp, "0") != 0 ? ocplat_breakout_speed_enum_to_low(ctx, cfg, out, sp) : nullptr;
    if (!low)
        return refuse(ctx, "breakout-speed",
                      std::string("breakout-speed ") + (sp ? sp : "(none)") + " has no native breakout speed");
    char value[200];
    // Count and native speed are joined by an "x": a count of 4 gives "4x" followed by the speed
    // text.
    snprintf(value, sizeof value, "%ux%s", count, low);
    YFW_TRC(ctx, "breakout_list %s", value);
    // The first write of a set; nothing after this point refuses the values.
    YFW_MAP_TRY(write_entry(ctx, out, ifname));
    return add(ctx, out, "/interface-configurations/interface-configuration/breakout",
               yfw_map_native_ns(BREKKAN_OPTDRV_MODULE), value, cfg, 0, 1);
}

}  // namespace brekkan_ov
using namespace brekkan_ov;

extern "C" zumet oc_to_vesk_config_function(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int,
                                            ondel_yfw_datatree *out)
{
    BREKKAN_ENTER(ctx, node, out);
    // The node arrives as const, but a removal changes its operation for the length of one write,
    // as remove_breakout does.
    ondel_yfw_datatree *cfg = const_cast<ondel_yfw_datatree *>(node);
    const bool read = brekkan::is_read(ctx);
    char *comp = nullptr;
    zumet rc = yfw_map_get_node_info(ctx, kComp, "name", &comp);
    if (rc != 0 || !comp || !*comp) {
        // Without a component name, a read asks for every interface configuration entry. An edit
        // writes nothing and passes on the look-up's own code, which is 0 when the name is merely
        // empty.
        if (read)
            rc = add(ctx, out, kIfc, ifmgr_ns(), nullptr, nullptr, 1, 0);
        return finish(ctx, rc);
    }
    // Every check comes before the first write: a refused group leaves
    // nothing behind.
    if (!strstr(comp, "Optics Port"))
        return refuse(ctx, "name", std::string("component ") + comp + " is not an optics port");
    int valid = 0;
    zumet v = ocplat_port_validate_component_name_from_dravo_path(ctx, comp, &valid);
    // A failed look-up and an unlisted port get the same refusal here, whereas the state callback
    // tells them apart.
    if (v != 0 || valid != 1) {
        YFW_TRC(ctx, "Invalid Component Name %s", comp);
        return refuse(ctx, "name", std::string("component ") + comp + " is not an optics port of this system");
    }
    char ifname[BREKKAN_NAME_MAX] = {0};
    zumet c = ocplat_port_convert_comp_name_to_interface_name(ctx, comp, ifname);
    YFW_TRC(ctx, "Interface Name %s", ifname);
    // An empty name counts as a failure even when the conversion answers 0, since the entry
    // written below would have an empty key.
    if (c != 0 || !ifname[0])
        return refuse(ctx, "name", std::string("component ") + comp + " names no optics controller");
    // A delete reaches only this group's leaf, not a walk of everything.
    yfw_map_request *r = ctx->request;
    // The request is shared with the callbacks that follow, so its setting is saved here and put
    // back below. No return may come between the two, not even for a refused edit.
    const uint32_t walk_all = r->walk_all;
    if (yfw_map_is_request_delete(cfg))
        r->walk_all = 0;
    if (read) {
        // A read needs only the entry with its keys to say what to fetch; no value is written.
        rc = write_entry(ctx, out, ifname);
    } else {
        rc = config_edit(ctx, cfg, out, ifname);
    }
    r->walk_all = walk_all;
    if (rc == YFW_MAP_ERR_INVALID_VALUE)
        return rc;  // refuse() wrote the End line
    return finish(ctx, rc);
}

extern "C" zumet oc_to_vesk_oper_function(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int,
                                          ondel_yfw_datatree *out)
{
    BREKKAN_ENTER(ctx, node, out);
    // State cannot be configured, so an edit is accepted and writes nothing.
    if (!brekkan::is_read(ctx))
        return finish(ctx, 0);
    const char *ctrl_ns = yfw_map_native_ns(BREKKAN_BRKOUT_MODULE);
    char *comp = nullptr;
    zumet rc = 0;
    // Without a component name the whole controller list is requested.
    if (yfw_map_get_node_info(ctx, kComp, "name", &comp) != 0 || !comp || !*comp) {
        rc = add(ctx, out, "/optics-breakout-details/controllers/controller", ctrl_ns, nullptr, nullptr, 1, 0);
        return finish(ctx, rc);
    }
    // A component that is no optics port simply adds nothing to a state read, where the config
    // callback refuses it.
    if (!strstr(comp, "Optics Port"))
        return finish(ctx, rc);
    int valid = 0;
    zumet v = ocplat_port_validate_component_name_from_dravo_path(ctx, comp, &valid);
    // A look-up that fails is reported as an error, while a port that is not listed answers 0 with
    // nothing written.
    if (v != 0)
        return finish(ctx, v);
    if (!valid)
        return finish(ctx, 0);
    char ifname[BREKKAN_NAME_MAX] = {0};
    zumet c = ocplat_port_convert_comp_name_to_interface_name(ctx, comp, ifname);
    YFW_TRC(ctx, "Controller Name %s", ifname);
    if (c != 0)
        return finish(ctx, c);
    if (!ifname[0])
        return finish(ctx, 0);
    // The controller's list entry has to exist before its name can be written into it.
    YFW_MAP_TRY(add(ctx, out, "/optics-breakout-details/controllers/controller", ctrl_ns, nullptr, nullptr, 1, 0));
    rc = add(ctx, out, "/optics-breakout-details/controllers/controller/controller-name", ctrl_ns, ifname, nullptr, 0,
             0);
    return finish(ctx, rc);
}

// ---- The accepting callbacks of the group's leaves ----
// The container callbacks read the values themselves; the leaves write nothing.
#define BREKKAN_DUMMY(name)                                                                                          \
    extern "C" zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *)                     \
    {                                                                                                                \
        /* The delete test's answer is not used: these leaves write nothing. */                                  \
        if (!brekkan::is_read(ctx))                                                                                  \
            (void)yfw_map_is_request_delete(node);                                                                   \
        return 0;                                                                                                    \
    }
// Eight callbacks share one body that answers 0 and leaves the output alone. A refusal of a bad
// count or speed therefore comes from config_edit, not from the leaf itself.
BREKKAN_DUMMY(oc_port_dummy)
BREKKAN_DUMMY(oc_to_vesk_config_dummy)
BREKKAN_DUMMY(oc_to_vesk_num_breakouts_dummy)
BREKKAN_DUMMY(oc_to_vesk_breakout_speed_dummy)
BREKKAN_DUMMY(oc_to_vesk_state_index_dummy)
BREKKAN_DUMMY(oc_to_vesk_state_num_breakouts_dummy)
BREKKAN_DUMMY(oc_to_vesk_state_breakout_speed_dummy)
BREKKAN_DUMMY(oc_to_vesk_state_num_phychannels_dummy)

namespace brekkan_ov {

// The context is asserted first because both the log line and the error path use it.
zumet arg_refusal(yfw_map_ctx ctx)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_ERR(ctx, "Invalid arguments passed!");
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_INVALID_ARGS;
}

// Common opening of the container hooks and the hardware-port leaf. Callers go on only when it
// answers 0, which guarantees that node and out are both set.
zumet start(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    return node && out ? 0 : arg_refusal(ctx);
}

}  // namespace brekkan_ov
using namespace brekkan_ov;

// Checks the arguments in the hook, because the accepting callbacks do not look at out and pass
// node on unchecked.
#define BREKKAN_FWD_LEAF(hook, callback)                                                                             \
    extern "C" zumet P(hook)(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)               \
    {                                                                                                                \
        return node && out ? callback(ctx, node, out) : arg_refusal(ctx);                                            \
    }
// Pairs each schema leaf with its accepting callback. Config and state leaves of the same name
// have separate callbacks, so the pairs have to be kept apart.
BREKKAN_FWD_LEAF(leaf_lvla_breakoutmode_group_index, oc_port_dummy)
BREKKAN_FWD_LEAF(leaf_lvla_breakoutmode_config_index, oc_to_vesk_config_dummy)
BREKKAN_FWD_LEAF(leaf_lvla_breakoutmode_config_numbreakouts, oc_to_vesk_num_breakouts_dummy)
BREKKAN_FWD_LEAF(leaf_lvla_breakoutmode_config_breakoutspeed, oc_to_vesk_breakout_speed_dummy)
BREKKAN_FWD_LEAF(leaf_lvla_breakoutmode_state_index, oc_to_vesk_state_index_dummy)
BREKKAN_FWD_LEAF(leaf_lvla_breakoutmode_state_numbreakouts, oc_to_vesk_state_num_breakouts_dummy)
BREKKAN_FWD_LEAF(leaf_lvla_breakoutmode_state_breakoutspeed, oc_to_vesk_state_breakout_speed_dummy)
BREKKAN_FWD_LEAF(leaf_lvla_breakoutmode_state_numphysicalchannels, oc_to_vesk_state_num_phychannels_dummy)

extern "C" zumet P(cont_lvla_breakoutmode)(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int,
                                           ondel_yfw_datatree *out)
{
    // This container has no native counterpart; the config and state containers below it do the
    // writing.
    return start(ctx, node, out);
}

extern "C" zumet P(cont_lvla_breakoutmode_groups)(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int,
                                                  ondel_yfw_datatree *out)
{
    return start(ctx, node, out);
}

extern "C" zumet P(cont_lvla_breakoutmode_group_config)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                        unsigned int count, ondel_yfw_datatree *out)
{
    // The callback runs only after this check has passed, so a missing node or output is reported
    // once.
    zumet s = start(ctx, node, out);
    return s != 0 ? s : oc_to_vesk_config_function(ctx, node, count, out);
}

extern "C" zumet P(cont_lvla_breakoutmode_group_state)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       unsigned int count, ondel_yfw_datatree *out)
{
    zumet s = start(ctx, node, out);
    return s != 0 ? s : oc_to_vesk_oper_function(ctx, node, count, out);
}

// Channels follow from the optics: the leaf is refused on every kind.
extern "C" zumet P(leaf_lvla_breakoutmode_config_numphysicalchannels)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                      ondel_yfw_datatree *out)
{
    if (!node || !out)
        return arg_refusal(ctx);
    yfw_oc_error_path(ctx);
    // The request may be absent here, so the leaf name is recorded only when there is one; the
    // answer is the same either way.
    if (ctx->request)
        replace_text(&ctx->request->error_node_name, "num-physical-channels");
    return YFW_MAP_ERR_UNSUPPORTED;
}

extern "C" zumet P(leaf_lvla_hardwareport)(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = start(ctx, node, out);
    // An edit ends here with 0 and writes nothing, since only reads have a path to name.
    if (s != 0 || !brekkan::is_read(ctx))
        return s;
    // Runs from the native top container down the OpenConfig path to the leaf. The 5 passed in the
    // call is the length of this array and has to change with it.
    static const char *const comps[] = {"/ocplat-port", "/interfaces", "/interface", "/state", "/hardware-port"};
    return yfw_map_add_leaf_from_xpath(ctx, node, out, "/ocplat-port", yfw_map_native_ns(BREKKAN_HWPORT_MODULE), comps,
                                       5);
}

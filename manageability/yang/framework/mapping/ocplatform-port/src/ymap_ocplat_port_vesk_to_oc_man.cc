// Native to OpenConfig: the optics driver's breakout leaf of an optics
// controller's interface configuration becomes breakout group 1 of its
// port component; the breakout details become that group's state; a
// hardware port becomes the interface state leaf.
#include <stdio.h>
#include <string.h>

#include <string>

#include "brekkan_man.h"

#define V(name) ymap_vo_ocplat_port_zorvanekelvoveskifmgrcfg_##name
#define D(name) ymap_vo_ocplat_port_zorvanekelvoveskopticsdrivercfg_##name
#define B(name) ymap_vo_ocplat_port_zorvanekelvoveskopticsbreakoutdetailsoper_##name
#define H(name) ymap_vo_ocplat_port_zorvanekelvoveskprivateocplatporthwportoper_##name

extern "C" {
zumet D(augment_lvla_interface_configuration)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
}

namespace brekkan_vo {

const char *const kIfcList = "/interface-configurations/interface-configuration";
const char *const kCtrlList = "/optics-breakout-details/controllers/controller";
const char *const kPort = "/components/component/port";
const char *const kGroup = "/components/component/port/breakout-mode/groups/group/";

// The request's saved interface name: the framework stand-in's request
// record has no field of its own for it, and nothing reads it back.
thread_local char g_saved_ifname[BREKKAN_NAME_MAX];

zumet end(yfw_map_ctx ctx, zumet rc)
{
    YFW_TRC(ctx, "End");
    return rc;
}

zumet group_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *leaf, const char *value,
                 ondel_yfw_datatree **created = nullptr)
{
    // The port box is the platform model's; the port model only augments
    // it with breakout-mode.
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, kPort, BREKKAN_OCPLAT_NS, nullptr, nullptr, nullptr, 0,
                                                  YFW_MAP_PATH_TRIM));
    std::string path = std::string(kGroup) + leaf;
    return yfw_map_datatree_add_path_flagged(ctx, out, path.c_str(), BREKKAN_OCPP_NS, value, nullptr, created, 0,
                                             YFW_MAP_PATH_TRIM);
}

bool has_optics_names(const char *ifname, const char *comp)
{
    return ifname && comp[0] && strstr(ifname, "Optics") && strstr(comp, "Optics Port");
}

}  // namespace brekkan_vo
using namespace brekkan_vo;

void brekkan::set_value_ns(ondel_yfw_datatree *leaf, const char *ns)
{
    if (!leaf)
        return;
    if (leaf->value_ns && strcmp(leaf->value_ns, ns) == 0)
        return;
    // The tree owns the text and frees it with its own allocator. The value
    // namespace only qualifies the leaf, which stays written without it.
    (void)yfw_map_datatree_add_data_ns(nullptr, leaf, nullptr, ns);
    leaf->flags2 |= 0x10;
}

void brekkan::stitch_component(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *fn, const char *comp)
{
    yfw_map_node_operation getinput;
    memset(&getinput, 0, sizeof getinput);
    getinput.tree_op = YFW_MAP_TREE_SET;
    getinput.node = out;
    getinput.node_type = YFW_MAP_NODE_LIST_ENTRY;
    yfw_strncpy_s(fn, getinput.ns, sizeof getinput.ns, BREKKAN_OCPLAT_NS, sizeof getinput.ns);
    snprintf(getinput.xpath, sizeof getinput.xpath, "/components/component[name=%s]/", comp);
    yfw_strncpy_s(fn, getinput.list_path, sizeof getinput.list_path, "/components/component",
                  sizeof getinput.list_path);
    YFW_TRC_AT(ctx, fn, "%s, getinput.ns: %s", fn, getinput.ns);
    YFW_TRC_AT(ctx, fn, "%s, getinput.xpath: %s", fn, getinput.xpath);
    YFW_TRC_AT(ctx, fn, "%s, getinput.trim_path: %s", fn, getinput.list_path);
    // Its result is not looked at: the entry was found or written before.
    (void)yfw_map_stitch_list_to_list(ctx, &getinput);
}

void brekkan::find_or_create_component(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *comp)
{
    ondel_yfw_datatree *entry = nullptr;
    // Not found leaves entry null, the answer looked at.
    (void)yfw_map_search_list(ctx, out, &entry, "/components/component", comp, "name", BREKKAN_OCPLAT_NS);
    if (entry) {
        YFW_TRC(ctx, "comp_name: %s found on high model", comp);
        return;
    }
    YFW_TRC(ctx, "comp_name: %s not found on high model, creating one", comp);
    if (yfw_map_datatree_add_path_flagged(ctx, out, "/components/component/name", BREKKAN_OCPLAT_NS, comp, nullptr,
                                          nullptr, 0, 0) == 0)
        YFW_TRC(ctx, "comp_name: %s created on high model", comp);
}

extern "C" zumet vesk_to_oc_save_interface_context(yfw_map_ctx ctx, const ondel_yfw_datatree *entry,
                                                   ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    if (!entry || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    char *ifname = nullptr;
    ifname = yfw_map_node_value(ctx, kIfcList, "interface-name");
    yfw_strcpy_s(__func__, g_saved_ifname, sizeof g_saved_ifname, ifname ? ifname : "");
    YFW_TRC(ctx, "Interface context save: Interface Name: %s", g_saved_ifname);
    return 0;
}

extern "C" zumet V(list_lvla_interfaceconfigurations_interfaceconfiguration)(yfw_map_ctx ctx,
                                                                              const ondel_yfw_datatree *node,
                                                                              ondel_yfw_datatree *out)
{
    BREKKAN_ENTER(ctx, node, out);
    if (!ctx->request) {
        YFW_ERR(ctx, "Context or req context is not available!");
        return end(ctx, YFW_MAP_ERR_NO_CHILDREN);
    }
    char *ifname = nullptr;
    zumet rc = yfw_map_get_node_info(ctx, kIfcList, "interface-name", &ifname);
    if (!ocplat_port_is_interface_optics(ifname))
        return end(ctx, rc);
    zumet saved = vesk_to_oc_save_interface_context(ctx, node, out);
    // The component of the entry's own controller: the stand-in framework
    // keeps no component name of its own in the request.
    char comp[BREKKAN_NAME_MAX] = {0};
    // Its result is not looked at: a name not found leaves comp empty.
    (void)ocplat_port_get_component_name_from_dravo_path(ctx, ifname, comp);
    YFW_TRC(ctx, "OCOP: intf_name: %s, comp_name: %s", ifname, comp);
    if (node->flags & YFW_NODE_CHILDREN) {
        if (!node->children && node->child_count != 0) {
            YFW_ERR(ctx, "Failed to get subtrees!");
            return end(ctx, YFW_MAP_ERR_NO_CHILDREN);
        }
        for (uint32_t i = 0; saved == 0 && i < node->child_count; i++) {
            const ondel_yfw_datatree *c = &node->children[i];
            if (!c->tag) {
                YFW_ERR(ctx, "Tag name is not available!");
                break;
            }
            if (yfw_map_do_these_match(c->tag, "breakout")) {
                ondel_yfw_datatree *slot = nullptr;
                return end(ctx, yfw_map_search_or_add_list(ctx, out, &slot, "/components/component", comp, "name",
                                                           BREKKAN_OCPLAT_NS));
            }
        }
    }
    YFW_TRC(ctx, "comp_name: %s reduced", comp);
    return end(ctx, YFW_MAP_HANDLED);
}

extern "C" zumet V(lvla_interfaceconfigurations_interfaceconfiguration_parse_augments)(yfw_map_ctx ctx,
                                                                                        const ondel_yfw_datatree *node,
                                                                                        ondel_yfw_datatree *out)
{
    BREKKAN_ENTER(ctx, node, out);
    if (!brekkan::is_read(ctx))
        return end(ctx, 0);
    if (!node->tag) {
        YFW_ERR(ctx, "Tag name is not available!");
        return end(ctx, YFW_MAP_ERR_NO_CHILDREN);
    }
    YFW_TRC(ctx, "Processing tag '%s'", node->tag);
    zumet rc = yfw_map_do_these_match(node->tag, "breakout") ? D(augment_lvla_interface_configuration)(ctx, node, out)
                                                             : 0;
    return end(ctx, rc);
}

extern "C" zumet D(leaf_lvla_breakout)(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    if (node && out)
        return vesk_to_oc_config_function(ctx, node, out);
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_ERR(ctx, "Invalid arguments passed!");
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_INVALID_ARGS;
}

extern "C" zumet vesk_to_oc_config_function(yfw_map_ctx ctx, const ondel_yfw_datatree *leaf, ondel_yfw_datatree *out)
{
    BREKKAN_ENTER(ctx, leaf, out);
    char *ifname = nullptr, *breakout = nullptr;
    ifname = yfw_map_node_value(ctx, kIfcList, "interface-name");
    zumet rc = yfw_map_get_node_info(ctx, kIfcList, "breakout", &breakout);
    if (rc != 0)
        return end(ctx, rc);
    YFW_TRC(ctx, "Interface Name: %s", ifname ? ifname : "");
    char comp[BREKKAN_NAME_MAX] = {0};
    // Its result is not looked at: a name not found leaves comp empty.
    if (ifname)
        (void)ocplat_port_get_component_name_from_dravo_path(ctx, ifname, comp);
    YFW_TRC(ctx, "Component Name: %s", comp);
    char value[BREKKAN_NAME_MAX] = {0};
    yfw_strncpy_s(__func__, value, sizeof value, breakout ? breakout : "", BREKKAN_NAME_MAX - 1);
    int num = 0, speed = 0;
    // The count is not used: a number not read stays 0.
    (void)sscanf(value, "%dx%d", &num, &speed);
    YFW_TRC(ctx, "Num Breakouts: %d Breakout Speed %d", num, speed);
    if (!has_optics_names(ifname, comp))
        return end(ctx, 0);
    brekkan::find_or_create_component(ctx, out, comp);
    if (!yfw_map_state_only_read(ctx))
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/components/component/config/name", BREKKAN_OCPLAT_NS, comp,
                                                      nullptr, nullptr, 0, 0));
    brekkan::stitch_component(ctx, out, __func__, comp);
    ondel_yfw_datatree *entry = nullptr;
    rc = yfw_map_search_list(ctx, out, &entry, "/components/component", comp, "name", BREKKAN_OCPLAT_NS);
    if (!entry)
        return end(ctx, rc != 0 ? rc : YFW_MAP_ERR_NO_CHILDREN);
    char nbuf[200], sbuf[200];
    snprintf(nbuf, sizeof nbuf, "%d", num);
    snprintf(sbuf, sizeof sbuf, "%d", speed);
    YFW_MAP_TRY(group_leaf(ctx, out, "index", "1"));
    YFW_MAP_TRY(group_leaf(ctx, out, "config/index", "1"));
    YFW_MAP_TRY(group_leaf(ctx, out, "config/num-breakouts", nbuf));
    ondel_yfw_datatree *made = nullptr;
    rc = group_leaf(ctx, out, "config/breakout-speed", ocplat_breakout_speed_enum_to_high(ctx, leaf, out, sbuf),
                    &made);
    brekkan::set_value_ns(made, BREKKAN_ETH_NS);
    return end(ctx, rc);
}

extern "C" zumet B(list_lvla_opticsbreakoutdetails_controllers_controller)(yfw_map_ctx ctx,
                                                                            const ondel_yfw_datatree *node,
                                                                            ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (node && out)
        return vesk_to_oc_oper_function(ctx, node, out);
    YFW_ERR(ctx, "Invalid arguments passed!");
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_INVALID_ARGS;
}

extern "C" zumet vesk_to_oc_oper_function(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, ondel_yfw_datatree *out)
{
    BREKKAN_ENTER(ctx, entry, out);
    char *ctrl = nullptr, *num = nullptr, *speed = nullptr, *chans = nullptr;
    zumet rc = yfw_map_get_node_info(ctx, kCtrlList, "controller-name", &ctrl);
    if (rc != 0)
        return end(ctx, rc);
    YFW_TRC(ctx, "Controller Name: %s", ctrl ? ctrl : "");
    num = yfw_map_node_value(ctx, kCtrlList, "num-of-breakouts");
    speed = yfw_map_node_value(ctx, kCtrlList, "breakout-speed");
    rc = yfw_map_get_node_info(ctx, kCtrlList, "num-of-physical-channels", &chans);
    if (rc != 0)
        return end(ctx, rc);
    char comp[BREKKAN_NAME_MAX] = {0};
    // Its result is not looked at: a name not found leaves comp empty.
    if (ctrl)
        (void)ocplat_port_get_component_name_from_dravo_path(ctx, ctrl, comp);
    YFW_TRC(ctx, "Component Name: %s", comp);
    if (!has_optics_names(ctrl, comp))
        return end(ctx, 0);
    brekkan::find_or_create_component(ctx, out, comp);
    brekkan::stitch_component(ctx, out, __func__, comp);
    ondel_yfw_datatree *e = nullptr;
    rc = yfw_map_search_list(ctx, out, &e, "/components/component", comp, "name", BREKKAN_OCPLAT_NS);
    if (!e)
        return end(ctx, rc != 0 ? rc : YFW_MAP_ERR_NO_CHILDREN);
    YFW_MAP_TRY(group_leaf(ctx, out, "index", "1"));
    YFW_MAP_TRY(group_leaf(ctx, out, "state/index", "1"));
    YFW_MAP_TRY(group_leaf(ctx, out, "state/num-breakouts", num));
    char sbuf[200];
    snprintf(sbuf, sizeof sbuf, "%s", ocplat_breakout_speed_oper_enum_to_high(ctx, entry, out, speed));
    ondel_yfw_datatree *made = nullptr;
    YFW_MAP_TRY(group_leaf(ctx, out, "state/breakout-speed", sbuf, &made));
    brekkan::set_value_ns(made, BREKKAN_ETH_NS);
    rc = group_leaf(ctx, out, "state/num-physical-channels", chans);
    return end(ctx, rc);
}

extern "C" zumet H(leaf_lvla_ocplatport_state_hardwareport)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                             ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/interfaces/interface/state", BREKKAN_OCIF_NS, nullptr, nullptr,
                                                  nullptr, 0, 0));
    const char *v = (node->flags & YFW_NODE_VALUE) ? node->value : nullptr;
    return yfw_map_datatree_add_path_flagged(ctx, out, "/interfaces/interface/state/hardware-port", BREKKAN_OCPP_NS, v,
                                             nullptr, nullptr, 0, 1);
}

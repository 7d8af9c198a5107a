// Hand-written part of the terminal VRF extension: the entry dispatcher of
// the telnet server, the module's dispatcher under it, the configuration
// session-limit hooks, the path tables and their list-key callbacks.
#include <string.h>

#include <initializer_list>

#include "hestra_man.h"
#include "ymap_engine.h"

using namespace hestra;

namespace {

const char *tcp_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-ip-tcp-cfg"); }
const char *own_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-openconfig-system-terminal-ext"); }

// Selects the first entry on a native configuration path ("/ip/...").
zumet select_config(yfw_map_ctx ctx, int count, xpath_list_type_t *table, bool trace)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    for (int i = 0; table && i < count; i++)
        if (strncmp(table[i].xpath, "/ip/", 4) == 0) {
            table[i].selected = 1;
            if (trace)
                YFW_TRC(ctx, "Setting TRUE for path %s", table[i].xpath);
            break;
        }
    YFW_TRC(ctx, "End");
    return 0;
}

zumet session_limit(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *path)
{
    zumet s = 0;
    if (!yfw_map_state_only_read(ctx) && !yfw_map_is_request_delete(node))
        s = add(ctx, out, path, tcp_ns(), value_of(node), nullptr, 0);
    YFW_TRC(ctx, "End");
    return s;
}

}  // namespace

extern "C" {

char *hestra_node_value(yfw_map_ctx, const ondel_yfw_datatree *node);

// Path tables (namespaces filled when the library loads).
xpath_list_type_t hestra_telnet_ipv4_vrf_list[4] = {
    {"/octelnet/system/telnet-server/ipv4s/ipv4", "", hestra_node_value, 0, 0, "NULL"},
    {"/ip/zinetd/services/telnet/vrfs/vrf", "", hestra_node_value, 0, 0, "NULL"},
    {"/octelnet/system/telnet-server/ipv4s/ipv4", "", hestra_node_value, 0, 0, "NULL"},
    {"NULL", "NULL", hestra_node_value, 0, 0, "None"},
};
xpath_list_type_t hestra_telnet_ipv6_vrf_list[4] = {
    {"/ip/zinetd/services/telnet/vrfs/vrf", "", hestra_node_value, 0, 0, "NULL"},
    {"/octelnet/system/telnet-server/ipv6s/ipv6", "", hestra_node_value, 0, 0, "NULL"},
    {"/octelnet/system/telnet-server/ipv6s/ipv6", "", hestra_node_value, 0, 0, "NULL"},
    {"NULL", "NULL", hestra_node_value, 0, 0, "None"},
};
xpath_list_type_t hestra_telnet_ipv4_vrf_key[3] = {
    {"/ip/zinetd/services/telnet/vrfs/vrf/vrf-name", "", hestra_node_value, 0, 0, "NULL"},
    {"/octelnet/system/telnet-server/ipv4s/ipv4/vrf-name", "", hestra_node_value, 0, 0, "NULL"},
    {"NULL", "NULL", hestra_node_value, 0, 0, "None"},
};
xpath_list_type_t hestra_telnet_ipv6_vrf_key[3] = {
    {"/ip/zinetd/services/telnet/vrfs/vrf/vrf-name", "", hestra_node_value, 0, 0, "NULL"},
    {"/octelnet/system/telnet-server/ipv6s/ipv6/vrf-name", "", hestra_node_value, 0, 0, "NULL"},
    {"NULL", "NULL", hestra_node_value, 0, 0, "None"},
};

}  // extern "C"

namespace {

const int tables_filled = [] {
    const char *oper = yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-octelnet-oper");
    int rc = 0;
    for (xpath_list_type_t *t : {hestra_telnet_ipv4_vrf_list, hestra_telnet_ipv6_vrf_list, hestra_telnet_ipv4_vrf_key,
                                 hestra_telnet_ipv6_vrf_key})
        for (; strcmp(t->xpath, "NULL") != 0; t++)
            rc |= yfw_strcpy_s("hestra_telnet", t->ns, sizeof t->ns, strncmp(t->xpath, "/ip/", 4) == 0 ? tcp_ns() : oper);
    return rc;
}();

}  // namespace

extern "C" {

zumet ymap_vo_ocsystem_zorvanekelvoveskopenconfigsystemterminalext_augment_lvla_telnet_server(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
zumet ymap_vo_ocsystem_zorvanekelvoveskopenconfigsystemterminalext_lvla_ipv4(yfw_map_ctx ctx,
                                                                              const ondel_yfw_datatree *node,
                                                                              ondel_yfw_datatree *out);
zumet ymap_vo_ocsystem_zorvanekelvoveskopenconfigsystemterminalext_lvla_ipv6(yfw_map_ctx ctx,
                                                                              const ondel_yfw_datatree *node,
                                                                              ondel_yfw_datatree *out);

zumet ymap_ov_ocsystem_openconfigsystem_lvla_system_telnetserver_parse_augments(yfw_map_ctx ctx,
                                                                                 const ondel_yfw_datatree *node,
                                                                                 ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    YFW_TRC(ctx, "TAG is %s", node->tag ? node->tag : "");
    zumet s = 0;
    if (yfw_map_do_these_match(node->ns, HESTRA_OC_NS) || yfw_map_do_these_match(node->ns, own_ns()))
        s = ymap_vo_ocsystem_zorvanekelvoveskopenconfigsystemterminalext_augment_lvla_telnet_server(ctx, node, out);
    else
        YFW_ERR(ctx, "Unknown namespace");
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_vo_ocsystem_zorvanekelvoveskopenconfigsystemterminalext_lvla_telnet_server_parse_augments(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (is_read(ctx))
        YFW_TRC(ctx, "Subtree count %d", (node->flags & YFW_NODE_CHILDREN) ? (int)node->child_count : 0);
    YFW_TRC(ctx, "Processing tag '%s'", node->tag ? node->tag : "");
    if (yfw_map_do_these_match(node->ns, HESTRA_OC_NS)) {
        YFW_TRC(ctx, "MATCHED PARENT NAMESPACE");
    } else if (yfw_map_do_these_match(node->ns, own_ns())) {
        YFW_TRC(ctx, "MATCHED PRIVATE EXT NAMESPACE");
    } else {
        return 0;
    }
    // Both families are walked whatever the first answers; a failed write
    // of either still fails the request.
    ymap_walk_statuses kept;
    kept(ymap_vo_ocsystem_zorvanekelvoveskopenconfigsystemterminalext_lvla_ipv4(ctx, node, out));
    const zumet s = kept.after(ymap_vo_ocsystem_zorvanekelvoveskopenconfigsystemterminalext_lvla_ipv6(ctx, node, out));
    YFW_TRC(ctx, "End");
    return s;
}

zumet ymap_vo_ocsystem_zorvanekelvoveskopenconfigsystemterminalext_leaf_lvla_ipv4_config_sessionlimit(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return session_limit(ctx, node, out, "/ip/zinetd/services/telnet/vrfs/vrf/ipv4/tcp/maximum-server");
}

zumet ymap_vo_ocsystem_zorvanekelvoveskopenconfigsystemterminalext_leaf_lvla_ipv6_config_sessionlimit(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return session_limit(ctx, node, out, "/ip/zinetd/services/telnet/vrfs/vrf/ipv6/tcp/maximum-server");
}

zumet oc_vesk_ipv4_vrf_list(yfw_map_ctx ctx, int count, xpath_list_type_t *table)
{
    return select_config(ctx, count, table, true);
}

zumet oc_vesk_ipv6_vrf_list(yfw_map_ctx ctx, int count, xpath_list_type_t *table)
{
    return select_config(ctx, count, table, false);
}

zumet oc_vesk_ipv4_vrf_vrfname(yfw_map_ctx ctx, int count, xpath_list_type_t *table)
{
    return select_config(ctx, count, table, true);
}

zumet oc_vesk_ipv6_vrf_vrfname(yfw_map_ctx ctx, int count, xpath_list_type_t *table)
{
    return select_config(ctx, count, table, false);
}

}  // extern "C"

// The vrf-name key of a native telnet VRF entry: one OpenConfig list
// instance per family the entry holds (noted by its list hook).
extern "C" __attribute__((weak)) zumet ymap_vo_ocsystem_zorvanekelvoveskiptcpcfg_leaf_lvla_ip_vrf_vrfname(yfw_map_ctx ctx,
                                                                                     const ondel_yfw_datatree *node,
                                                                                     ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    const char *ns = own_ns();
    if (ctx->scratch_a) {
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/system/telnet-server/ipv4/vrf", ns, nullptr, nullptr,
                                                      nullptr, 1, 1));
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/system/telnet-server/ipv4/vrf/vrf-name", ns,
                                                      value_of(node), nullptr, nullptr, 0, 1));
        ctx->scratch_a = 0;
    }
    if (ctx->scratch_b) {
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/system/telnet-server/ipv6/vrf", ns, nullptr, nullptr,
                                                      nullptr, 1, 1));
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/system/telnet-server/ipv6/vrf/vrf-name", ns,
                                                      value_of(node), nullptr, nullptr, 0, 1));
        ctx->scratch_b = 0;
    }
    return yfw_map_datatree_update_namespace(ctx, out, "/system/telnet-server", HESTRA_OC_NS, 0);
}

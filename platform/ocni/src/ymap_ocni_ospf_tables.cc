// The OSPF tables of the network-instance stand-in: which callback of the
// OSPF plug-in serves which node.
#include <string>
#include <vector>

#include "ymap_ocni.h"

namespace {

#define INTF "ospfv2/areas/area/interfaces/interface"

const ocni_row kOc[] = {
    {"ospfv2", OCNI_CONTAINER, "oc_ospf_toplevel", nullptr},
    {"ospfv2/global/config/router-id", OCNI_LEAF, "oc_ospf_router_id", nullptr},
    {"ospfv2/global/config/igp-shortcuts", OCNI_LEAF, "oc_ospf_igp_shortcuts", nullptr},
    {"ospfv2/global/config/hide-transit-only-networks", OCNI_LEAF, "oc_ospf_prefix_suppression_primary", nullptr},
    {"ospfv2/global/config/log-adjacency-changes", OCNI_LEAF, "oc_ospf_log_adjacency", nullptr},
    {"ospfv2/global/graceful-restart", OCNI_CONTAINER, "oc_ospf_graceful_restart", nullptr},
    {"ospfv2/global/graceful-restart/config/enabled", OCNI_LEAF, "oc_ospf_graceful_restart_enable", nullptr},
    {"ospfv2/global/mpls", OCNI_CONTAINER, "oc_ospf_mpls", nullptr},
    {"ospfv2/global/mpls/igp-ldp-sync/config/enabled", OCNI_LEAF, "oc_ospf_mpls_igp_ldp_sync_enabled", nullptr},
    {"ospfv2/areas", OCNI_CONTAINER, "oc_ospf_areas", nullptr},
    {"ospfv2/areas/area", OCNI_LIST, "oc_ospf_area_list", "identifier"},
    {"ospfv2/areas/area/config/identifier", OCNI_LEAF, "oc_ospf_area_config_name", nullptr},
    {"ospfv2/areas/area/mpls/config/traffic-engineering-enabled", OCNI_LEAF,
     "oc_ospf_mpls_traffic_engineering_enabled", nullptr},
    {"ospfv2/areas/area/virtual-links", OCNI_CONTAINER, "oc_ospf_areas_virtual_links", nullptr},
    {"ospfv2/areas/area/virtual-links/virtual-link", OCNI_LIST, "oc_ospf_areas_virtual_link_list",
     "remote-router-id"},
    {"ospfv2/areas/area/virtual-links/virtual-link/config/remote-router-id", OCNI_LEAF,
     "oc_ospf_areas_virtual_link_config_remote_router_id", nullptr},
    {"ospfv2/areas/area/interfaces", OCNI_CONTAINER, "oc_ospf_area_interfaces", nullptr},
    {INTF, OCNI_LIST, "oc_ospf_area_interface_list", "id"},
    {INTF "/config/id", OCNI_LEAF, "oc_ospf_area_interface_config_id", nullptr},
    {INTF "/config/network-type", OCNI_LEAF, "oc_ospf_areas_interfaces_config_network_type", nullptr},
    {INTF "/config/priority", OCNI_LEAF, "oc_ospf_areas_interfaces_config_priority", nullptr},
    {INTF "/config/metric", OCNI_LEAF, "oc_ospf_areas_interfaces_config_metric", nullptr},
    {INTF "/config/passive", OCNI_LEAF, "oc_ospf_areas_interfaces_config_passive", nullptr},
    {INTF "/config/hide-network", OCNI_LEAF, "oc_ospf_areas_interfaces_config_hide_network", nullptr},
    {INTF "/timers/config/dead-interval", OCNI_LEAF, "oc_ospf_area_intf_timer_deadinterval", nullptr},
    {INTF "/timers/config/hello-interval", OCNI_LEAF, "oc_ospf_area_intf_timer_hellointerval", nullptr},
    {INTF "/timers/config/retransmission-interval", OCNI_LEAF, "oc_area_intf_timer_retrans_interval", nullptr},
    {INTF "/lsa-filter/config/all", OCNI_LEAF, "oc_ospf_area_intf_lsa_filter_all", nullptr},
    {INTF "/mpls/igp-ldp-sync/config/enabled", OCNI_LEAF, "oc_area_intf_mpls_igp_ldp_sync_enabled", nullptr},
    {INTF "/enable-bfd", OCNI_CONTAINER, "oc_ospf_area_interface_bfd_enable", nullptr},
    {INTF "/enable-bfd/config/enabled", OCNI_LEAF, "oc_ospf_area_interface_bfd_fdm", nullptr},
    {INTF "/interface-ref/config/interface", OCNI_LEAF, "oc_ospf_area_intf_ref_interface", nullptr},
    {INTF "/interface-ref/config/subinterface", OCNI_LEAF, "oc_ospf_area_intf_ref_subinterface", nullptr},
    {INTF "/neighbors", OCNI_CONTAINER, "oc_ospf_areas_intf_neighbors", nullptr},
    {INTF "/neighbors/neighbor", OCNI_LIST, "oc_ospf_area_intf_neighbor_list", "router-id"},
    {INTF "/neighbors/neighbor/router-id", OCNI_LEAF, "oc_ospf_area_intf_neighbor_router_id", nullptr},
    {INTF "/neighbors/neighbor/config/router-id", OCNI_LEAF, "oc_ospf_area_intf_neighbor_conf_router_id", nullptr},
    {INTF "/neighbors/neighbor/config/metric", OCNI_LEAF, "oc_ospf_area_intf_neighbor_conf_metric", nullptr},
};

std::vector<ocni_row> native_rows()
{
    std::vector<ocni_row> r = {
        {"router-id", OCNI_LEAF, "vesk_ospf_router_id", nullptr},
        {"adjacency-changes", OCNI_LEAF, "vesk_ospf_log_adjacency", nullptr},
        {"nsf", OCNI_CONTAINER, "vesk_ospf_nsf", nullptr},
        {"nsf/ietf", OCNI_LEAF, "vesk_ospf_nsf_enable", nullptr},
        {"process-scope", OCNI_CONTAINER, "vesk_ospf_mpls", nullptr},
        {"process-scope/ldp-sync-igp-shortcuts", OCNI_LEAF, "vesk_ospf_igp_shortcuts", nullptr},
        {"process-scope/prefix-suppression-primary", OCNI_LEAF, "vesk_ospf_prefix_suppression_primary", nullptr},
        {"process-scope/ldp-sync", OCNI_LEAF, "vesk_ospf_ldp_sync", nullptr},
        {"area-addresses", OCNI_CONTAINER, "vesk_ospf_areas", nullptr},
    };
    struct Sub {
        const char *path;
        int kind;
        const char *fn;
        const char *keys;
    };
    static const Sub kArea[] = {
        {"", OCNI_LIST, "vesk_ospf_area_list", nullptr},
        {"/mpls-traffic-eng", OCNI_LEAF, "vesk_ospf_mpls_traffic_engineering_enabled", nullptr},
        {"/virtual-link-scopes", OCNI_CONTAINER, "vesk_ospf_areas_virtual_link_scopes", nullptr},
        {"/virtual-link-scopes/virtual-link-scope", OCNI_LIST, "vesk_ospf_areas_virtual_link_scope_list", "address"},
        {"/name-scopes", OCNI_CONTAINER, "vesk_ospf_area_name_scopes", nullptr},
        {"/name-scopes/name-scope", OCNI_LIST, "vesk_ospf_area_name_scope_list", "interface-name"},
        {"/name-scopes/name-scope/network-type", OCNI_LEAF, "vesk_ospf_areas_name_scopes_network_type", nullptr},
        {"/name-scopes/name-scope/priority", OCNI_LEAF, "vesk_ospf_areas_name_scopes_priority", nullptr},
        {"/name-scopes/name-scope/dead-interval-minimal/interval", OCNI_LEAF, "vesk_ospf_area_intf_timer_deadinterval",
         nullptr},
        {"/name-scopes/name-scope/hello-interval", OCNI_LEAF, "vesk_ospf_area_intf_timer_hellointerval", nullptr},
        {"/name-scopes/name-scope/retransmit-interval", OCNI_LEAF, "vesk_area_intf_timer_retrans_interval", nullptr},
        {"/name-scopes/name-scope/database-filter", OCNI_LEAF, "vesk_ospf_area_intf_lsa_filter_all", nullptr},
        {"/name-scopes/name-scope/bfd", OCNI_CONTAINER, "vesk_ospf_area_interface_bfd_enable", nullptr},
        {"/name-scopes/name-scope/bfd/fast-detect-mode", OCNI_LEAF, "vesk_ospf_area_interface_bfd_fdm", nullptr},
        {"/name-scopes/name-scope/cost", OCNI_LEAF, "vesk_ospf_areas_name_scopes_cost", nullptr},
        {"/name-scopes/name-scope/passive", OCNI_LEAF, "vesk_ospf_areas_name_scopes_passive", nullptr},
        {"/name-scopes/name-scope/prefix-suppression-primary", OCNI_LEAF,
         "vesk_ospf_areas_name_scopes_prefix_suppression_primary", nullptr},
        {"/name-scopes/name-scope/ldp-sync", OCNI_LEAF, "vesk_area_intf_mpls_igp_ldp_sync_enabled", nullptr},
        {"/name-scopes/name-scope/neighbors", OCNI_CONTAINER, "vesk_ospf_areas_intf_neighbors", nullptr},
        {"/name-scopes/name-scope/neighbors/neighbor", OCNI_LIST, nullptr, "neighbor-address"},
        {"/name-scopes/name-scope/neighbors/neighbor/neighbor-address", OCNI_LEAF, "vesk_ospf_area_intf_neighbor_list",
         nullptr},
        {"/name-scopes/name-scope/neighbors/neighbor/cost", OCNI_LEAF, "vesk_ospf_area_intf_neighbor_conf_metric",
         nullptr},
    };
    static std::vector<std::string> paths;
    for (const char *a : {"area-addresses/area-address", "area-addresses/area-area-id"})
        for (const Sub &s : kArea)
            paths.push_back(std::string(a) + s.path);
    size_t k = 0;
    for (const char *a : {"address", "area-id"})
        for (const Sub &s : kArea) {
            const std::string &p = paths[k++];
            r.push_back({p.c_str(), s.kind, s.fn, s.path[0] ? s.keys : a});
        }
    return r;
}

}  // namespace

// Each config leaf's state twin goes to the same callback, which writes
// nothing for it on an edit.
std::vector<ocni_row> oc_rows()
{
    static std::vector<std::string> twins;
    std::vector<ocni_row> r(std::begin(kOc), std::end(kOc));
    for (const ocni_row &row : kOc) {
        std::string p = row.path;
        size_t at = p.rfind("/config/");
        if (row.kind == OCNI_LEAF && at != std::string::npos)
            twins.push_back(p.replace(at, 8, "/state/"));
    }
    size_t k = 0;
    for (const ocni_row &row : kOc) {
        std::string p = row.path;
        if (row.kind == OCNI_LEAF && p.rfind("/config/") != std::string::npos)
            r.push_back({twins[k++].c_str(), OCNI_LEAF, row.fn, nullptr});
    }
    return r;
}

extern "C" const ocni_table *ocni_ospf_oc_table(void)
{
    static const std::vector<ocni_row> rows = oc_rows();
    static const ocni_table t{rows.data(), (unsigned)rows.size(), "oc_ospf_do_nothing", 1};
    return &t;
}

extern "C" const ocni_table *ocni_ospf_native_table(void)
{
    static const std::vector<ocni_row> rows = native_rows();
    static const ocni_table t{rows.data(), (unsigned)rows.size(), "vesk_ospf_do_nothing", 0};
    return &t;
}

// libmorrat, native to OpenConfig: network-instance and protocol entries
// per process and VRF, the global settings, areas, virtual links, area
// interfaces and neighbors. The frame of every native key read follows
// the context record's vrf_name, which each selection sets.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "morrat_man.h"

using namespace morrat;

namespace {

#define CTX_OR_FAIL(ctx)                                                                                            \
    do {                                                                                                            \
        if (!octx(ctx)) {                                                                                           \
            YFW_ERR(ctx, "OSPF context doesn't exists");                                                            \
            return YFW_MAP_ERR_NO_CHILDREN;                                                                         \
        }                                                                                                           \
    } while (0)

#define OC_PROTO NI_PROTO
#define OC_OSPF "/network-instances/network-instance/protocols/protocol/ospfv2"
#define OC_GLOBAL "/network-instances/network-instance/protocols/protocol/ospfv2/global"

uint8_t g_vesk_gr_present = 0;

std::string vframe(yfw_map_ctx ctx) { return is_ospf_default_vrf(octx(ctx)->vrf_name) ? V_DEF : V_VRF; }

// The native virtual-link entry path of the walked area in the context's frame.
const char *vvlink_entry_path(yfw_map_ctx ctx, bool by_address)
{
    if (is_ospf_default_vrf(octx(ctx)->vrf_name))
        return by_address
                   ? "/ospf/processes/process/default-vrf/area-addresses/area-address/virtual-link-scopes/virtual-link-scope"
                   : "/ospf/processes/process/default-vrf/area-addresses/area-area-id/virtual-link-scopes/virtual-link-scope";
    return by_address ? "/ospf/processes/process/vrfs/vrf/area-addresses/area-address/virtual-link-scopes/virtual-link-scope"
                      : "/ospf/processes/process/vrfs/vrf/area-addresses/area-area-id/virtual-link-scopes/virtual-link-scope";
}

// The native interface entry path of the walked area in the context's frame.
const char *vintf_entry_path(yfw_map_ctx ctx, bool by_address)
{
    if (is_ospf_default_vrf(octx(ctx)->vrf_name))
        return by_address ? "/ospf/processes/process/default-vrf/area-addresses/area-address/name-scopes/name-scope"
                          : "/ospf/processes/process/default-vrf/area-addresses/area-area-id/name-scopes/name-scope";
    return by_address ? "/ospf/processes/process/vrfs/vrf/area-addresses/area-address/name-scopes/name-scope"
                      : "/ospf/processes/process/vrfs/vrf/area-addresses/area-area-id/name-scopes/name-scope";
}

// The walked area's key (address first) in the context's frame.
const char *walked_area(yfw_map_ctx ctx, bool *by_address)
{
    const std::string f = vframe(ctx);
    const char *a = key_of(ctx, (f + "/area-addresses/area-address").c_str(), "address");
    const char *n = key_of(ctx, (f + "/area-addresses/area-area-id").c_str(), "area-id");
    if (by_address)
        *by_address = a != nullptr;
    return a ? a : n;
}

// The area entry of the walked process and VRF: none when the protocol
// entry is missing (status 0).
ondel_yfw_datatree *area_entry(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *area, zumet *status)
{
    *status = 0;
    ondel_yfw_datatree *proto = vesk_ospf_search_instance(ctx, out);
    if (!proto)
        return nullptr;
    ondel_yfw_datatree *a = nullptr;
    *status = yfw_map_ocni_ospf_search_or_add_subtree_list(ctx, proto, &a, OC_PROTO, "ospfv2/areas/area", area,
                                                           "identifier", MORRAT_NI_NS);
    return a;
}

zumet containers(yfw_map_ctx ctx, ondel_yfw_datatree *out, std::initializer_list<const char *> paths)
{
    zumet s = 0;
    if (state_only(ctx))
        return 0;
    for (const char *p : paths)
        s = oc_put(ctx, out, p, nullptr, 0);
    return s;
}

zumet selection(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const char *ni)
{
    CTX_OR_FAIL(ctx);
    ocni_ospf_ctx *c = octx(ctx);
    if (ni) {
        if (yfw_strncpy_s(__func__, c->vrf_name, sizeof c->vrf_name, ni, strlen(ni)) != 0) {
            YFW_ERR(ctx, "Invalid input parameters provided to yfw_strncpy_s");
            return YFW_MAP_ERR_NO_CHILDREN;
        }
    } else {
        c->vrf_name[0] = 0;
    }
    const char *proc = key_of(ctx, V_PROC, "process-name");
    if (!proc) {
        YFW_ERR(ctx, "vesk_oc_protocol_list_selection: missing ospf instance-name");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    yfw_remove_from_output_list_ctx(ctx, src, out);
    // Every way out from here gives the walk its output-list key back.
    struct Restore {
        yfw_map_ctx ctx;
        const ondel_yfw_datatree *src;
        ondel_yfw_datatree *out;
        ~Restore() { yfw_add_to_output_list_ctx(ctx, src, out); }
    } restore{ctx, src, out};
    ondel_yfw_datatree *nie = nullptr;
    zumet s = yfw_map_search_or_add_list(ctx, out, &nie, NI_LIST, ni, "name", MORRAT_NI_NS);
    if (s != 0 || !nie) {
        YFW_ERR(ctx, "Couldnt find/add vrf-list %s", ni ? ni : "");
        return s;
    }
    yfw_map_ocni_ospf_update_ctx_current_list_ptr(ctx, nie);
    if (is_read(ctx) && !state_only(ctx)) {
        s = oc_put(ctx, nie, "/network-instances/network-instance/config/name", ni, 32);
        if (s != 0)
            return s;
    }
    yfw_map_free_trim_path_list_ctx(ctx);
    const char *values[2] = {"OSPF", proc};
    const char *names[2] = {"identifier", "name"};
    const char *vns[2] = {MORRAT_POLICY_TYPES_NS, nullptr};
    ondel_yfw_datatree *proto = nullptr;
    s = yfw_map_ocni_ospf_search_or_add_subtree_list_multi_keys2(ctx, nie, &proto, NI_LIST, "protocols/protocol", 2,
                                                                 values, names, vns, MORRAT_NI_NS);
    if (s != 0) {
        YFW_ERR(ctx, "Couldnt add OSPF instance %s under network-instance %s", proc, ni ? ni : "");
        return s;
    }
    if (proto)
        yfw_map_ocni_ospf_update_ctx_current_list_ptr(ctx, proto);
    yfw_map_ocni_ospf_set_trim_path_list_ctx(ctx, OC_PROTO);
    const std::string list_path = std::string(NI_LIST) + "/" + "protocols/protocol";
    if (char *p = yfw_strdup(list_path.c_str(), "YFW MAP search list")) {
        yfw_map_copy_trim_path_list_ctx(ctx, p);
        ovra_named_free(p);
    }
    char key[257] = {0};
    // Names that would aim the key at another item are not looked up.
    if (name_ok(proc) && name_ok(c->vrf_name)) {
        if (is_ospf_default_vrf(c->vrf_name))
            snprintf(key, sizeof key, "proc/%s/ord_f/default/ord_h/nsf/ietf/nsfietf", proc);
        else
            snprintf(key, sizeof key, "proc/%s/ord_g/%s/ord_h/nsf/ietf/nsfietf", proc, ni ? ni : "");
    }
    bool exists = false;
    if (key[0]) {
        s = item_exists(&g_vesk_gr_present, key, &exists);
        if (s != 0) {
            yfw_map_free_trim_path_list_ctx(ctx);
            return s;
        }
    }
    s = oc_put(ctx, out, "/network-instances/network-instance/protocols/protocol/ospfv2/global/graceful-restart/config/enabled", exists ? "true" : "false", 0);
    yfw_map_free_trim_path_list_ctx(ctx);
    return s;
}

}  // namespace

extern "C" zumet vesk_ospf_oc_protocol_list_selection(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                      ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    zumet s = selection(ctx, src, out, "DEFAULT");
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet vesk_ospf_vrf(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    YFW_TRC_AT(ctx, "vesk_ospf_vrf_name", "Start");
    const char *vrf = key_of(ctx, V_VRF, "vrf-name");
    YFW_TRC_AT(ctx, "vesk_ospf_vrf_name", "End");
    if (!vrf) {
        YFW_ERR(ctx, "Missing VRF name");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    // A read that named one VRF answers for it alone: another VRF the
    // native data holds is passed over whole.
    const ocni_ospf_ctx *c = octx(ctx);
    if (c && c->read_scope == 1 && strcmp(c->read_vrf, vrf) != 0) {
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    // A failed selection is the VRF's failure, not a success.
    zumet s = selection(ctx, src, out, vrf);
    YFW_TRC(ctx, "End");
    return s;
}

#define VESK_CONTAINER(name, ...)                                                                                   \
    extern "C" zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *src, unsigned int count,                       \
                          ondel_yfw_datatree *out)                                                                  \
    {                                                                                                               \
        YFW_MAP_ASSERT_CTX(ctx);                                                                                    \
        (void)count;                                                                                                \
        YFW_TRC(ctx, "Start");                                                                                      \
        ARGS_OR_FAIL(ctx, src, out);                                                                                \
        zumet s = containers(ctx, out, {__VA_ARGS__});                                                              \
        YFW_TRC(ctx, "End");                                                                                        \
        return s;                                                                                                   \
    }
VESK_CONTAINER(vesk_ospf_areas, OC_OSPF, "/network-instances/network-instance/protocols/protocol/ospfv2/areas")
VESK_CONTAINER(vesk_ospf_nsf, OC_OSPF, OC_GLOBAL, "/network-instances/network-instance/protocols/protocol/ospfv2/global/graceful-restart")
VESK_CONTAINER(vesk_ospf_mpls, OC_OSPF, OC_GLOBAL, "/network-instances/network-instance/protocols/protocol/ospfv2/global/mpls")

#define VESK_CTX_CONTAINER(name, path)                                                                              \
    extern "C" zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *src, unsigned int count,                       \
                          ondel_yfw_datatree *out)                                                                  \
    {                                                                                                               \
        YFW_MAP_ASSERT_CTX(ctx);                                                                                    \
        (void)count;                                                                                                \
        YFW_TRC(ctx, "Start");                                                                                      \
        ARGS_OR_FAIL(ctx, src, out);                                                                                \
        CTX_OR_FAIL(ctx);                                                                                           \
        zumet s = containers(ctx, out, {path});                                                                     \
        YFW_TRC(ctx, "End");                                                                                        \
        return s;                                                                                                   \
    }
VESK_CTX_CONTAINER(vesk_ospf_areas_virtual_link_scopes, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/virtual-links")
VESK_CTX_CONTAINER(vesk_ospf_area_name_scopes, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces")
VESK_CTX_CONTAINER(vesk_ospf_areas_intf_neighbors, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/neighbors")
VESK_CTX_CONTAINER(vesk_ospf_area_interface_bfd_enable, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/enable-bfd")

extern "C" zumet vesk_ospf_router_id(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    zumet s = state_only(ctx) ? 0 : oc_put(ctx, out, "/network-instances/network-instance/protocols/protocol/ospfv2/global/config/router-id", value_of(src), 0);
    YFW_TRC(ctx, "End");
    return s;
}

namespace {

enum class Conv { Copy, Adjacency, Nsf, TrueElseFalse, CopyOrNone };

zumet global_value(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const char *under_def,
                   const char *under_vrf, const char *leaf, const char *oc_path, Conv conv)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    CTX_OR_FAIL(ctx);
    const char *v = key_of(ctx, is_ospf_default_vrf(octx(ctx)->vrf_name) ? under_def : under_vrf, leaf);
    if (!v && conv != Conv::Nsf && conv != Conv::CopyOrNone)
        return YFW_MAP_ERR_INVALID_ARGS;
    const char *w = v;
    switch (conv) {
    case Conv::Adjacency:
        w = yfw_map_do_these_match(v, "detail") ? "true" : yfw_map_do_these_match(v, "suppress") ? "false" : nullptr;
        break;
    case Conv::Nsf: w = yfw_map_do_these_match(v, "all") ? "true" : "false"; break;
    case Conv::TrueElseFalse: w = yfw_map_do_these_match(v, "true") ? "true" : "false"; break;
    default: break;
    }
    zumet s = state_only(ctx) ? 0 : oc_put(ctx, out, oc_path, w, 0);
    YFW_TRC(ctx, "End");
    return s;
}

}  // namespace

extern "C" zumet vesk_ospf_igp_shortcuts(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    return global_value(ctx, src, out, "/ospf/processes/process/default-vrf/process-scope", "/ospf/processes/process/vrfs/vrf/process-scope", "ldp-sync-igp-shortcuts", "/network-instances/network-instance/protocols/protocol/ospfv2/global/config/igp-shortcuts",
                        Conv::Copy);
}

extern "C" zumet vesk_ospf_log_adjacency(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    return global_value(ctx, src, out, "/ospf/processes/process/default-vrf", "/ospf/processes/process/vrfs/vrf", "adjacency-changes", "/network-instances/network-instance/protocols/protocol/ospfv2/global/config/log-adjacency-changes",
                        Conv::Adjacency);
}

extern "C" zumet vesk_ospf_nsf_enable(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    return global_value(ctx, src, out, "/ospf/processes/process/default-vrf/nsf", "/ospf/processes/process/vrfs/vrf/nsf", "ietf", "/network-instances/network-instance/protocols/protocol/ospfv2/global/graceful-restart/config/enabled", Conv::Nsf);
}

extern "C" zumet vesk_ospf_prefix_suppression_primary(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                      ondel_yfw_datatree *out)
{
    return global_value(ctx, src, out, "/ospf/processes/process/default-vrf/process-scope", "/ospf/processes/process/vrfs/vrf/process-scope", "prefix-suppression-primary",
                        "/network-instances/network-instance/protocols/protocol/ospfv2/global/config/hide-transit-only-networks", Conv::TrueElseFalse);
}

extern "C" zumet vesk_ospf_ldp_sync(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    return global_value(ctx, src, out, "/ospf/processes/process/default-vrf/process-scope", "/ospf/processes/process/vrfs/vrf/process-scope", "ldp-sync", "/network-instances/network-instance/protocols/protocol/ospfv2/global/mpls/igp-ldp-sync/config/enabled",
                        Conv::CopyOrNone);
}

extern "C" zumet vesk_ospf_do_nothing(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    (void)src, (void)out;
    YFW_TRC(ctx, "End");
    return 0;
}

// ---- Areas and virtual links ----

namespace {
uint8_t g_vesk_te_present = 0;
}

extern "C" zumet vesk_ospf_area_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    CTX_OR_FAIL(ctx);
    bool by_address = false;
    const char *area = walked_area(ctx, &by_address);
    if (!area) {
        YFW_ERR(ctx, "Invalid area");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    zumet s = 0;
    ondel_yfw_datatree *a = area_entry(ctx, out, area, &s);
    if (s != 0 || !a) {
        YFW_TRC(ctx, "End");
        return s;
    }
    yfw_map_ocni_ospf_update_ctx_current_list_ptr(ctx, a);
    yfw_map_ocni_ospf_set_trim_path_list_ctx(ctx, NI_AREA);
    if (is_read(ctx) && !state_only(ctx))
        s = oc_put(ctx, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/config/identifier", area, 0);
    if (is_ospf_default_vrf(octx(ctx)->vrf_name)) {
        const char *proc = key_of(ctx, V_PROC, "process-name");
        const std::string key = te_item(proc, area, by_address);
        bool exists = false;
        zumet d = !key.empty() ? item_exists(&g_vesk_te_present, key.c_str(), &exists) : 0;
        s = d != 0 ? d : oc_put(ctx, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/mpls/config/traffic-engineering-enabled",
                                exists ? "true" : "false", 0);
    }
    yfw_map_free_trim_path_list_ctx(ctx);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet vesk_ospf_mpls_traffic_engineering_enabled(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                            ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    CTX_OR_FAIL(ctx);
    const char *area = is_ospf_default_vrf(octx(ctx)->vrf_name) ? walked_area(ctx, nullptr) : nullptr;
    if (!area) {
        YFW_ERR(ctx, "Invalid area");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    zumet s = 0;
    ondel_yfw_datatree *a = area_entry(ctx, out, area, &s);
    if (s != 0 || !a) {
        YFW_TRC(ctx, "End");
        return s;
    }
    yfw_map_ocni_ospf_update_ctx_current_list_ptr(ctx, a);
    yfw_map_ocni_ospf_set_trim_path_list_ctx(ctx, NI_AREA);
    if (!state_only(ctx))
        s = oc_put(ctx, a, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/mpls/config/traffic-engineering-enabled", value_of(src) ? "true" : nullptr, 32);
    yfw_map_free_trim_path_list_ctx(ctx);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet vesk_ospf_areas_virtual_link_scope_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                         ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    CTX_OR_FAIL(ctx);
    bool by_address = false;
    const char *area = walked_area(ctx, &by_address);
    const char *vl = nullptr;
    if (area)
        vl = key_of(ctx, vvlink_entry_path(ctx, by_address), "address");
    if (!area || !vl) {
        YFW_ERR(ctx, "Invalid area/virtual router");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    zumet s = 0;
    ondel_yfw_datatree *a = area_entry(ctx, out, area, &s);
    if (!a) {
        YFW_TRC(ctx, "End");
        return s;
    }
    ondel_yfw_datatree *v = nullptr;
    s = yfw_map_ocni_ospf_search_or_add_subtree_list(ctx, a, &v, NI_AREA, "virtual-links/virtual-link", vl,
                                                     "remote-router-id", MORRAT_NI_NS);
    if (s != 0)
        return s;
    yfw_map_ocni_ospf_update_ctx_current_list_ptr(ctx, v);
    yfw_map_ocni_ospf_set_trim_path_list_ctx(ctx, NI_VLINK);
    if (is_read(ctx) && !state_only(ctx))
        s = oc_put(ctx, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/virtual-links/virtual-link/config/remote-router-id", vl, 0);
    yfw_map_free_trim_path_list_ctx(ctx);
    YFW_TRC(ctx, "End");
    return s;
}

// ---- Area interfaces and neighbors ----

namespace {

// The interface entry rule of the name-scope list and the timers: the
// entry in *entry, or the status to return.
zumet interface_rule(yfw_map_ctx ctx, ondel_yfw_datatree *out, ondel_yfw_datatree **entry, std::string *name)
{
    *entry = nullptr;
    bool by_address = false;
    const char *area = walked_area(ctx, &by_address);
    const char *n = nullptr;
    if (area)
        n = key_of(ctx, vintf_entry_path(ctx, by_address), "interface-name");
    if (!area || !n) {
        YFW_ERR(ctx, "Invalid area/interface name");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    *name = n;
    zumet s = 0;
    ondel_yfw_datatree *a = area_entry(ctx, out, area, &s);
    if (!a)
        return s;
    ondel_yfw_datatree *i = nullptr;
    s = yfw_map_ocni_ospf_search_or_add_subtree_list(ctx, a, &i, NI_AREA, "interfaces/interface", n, "id",
                                                     MORRAT_NI_NS);
    if (s != 0)
        return s;
    yfw_map_ocni_ospf_update_ctx_current_list_ptr(ctx, i);
    yfw_map_ocni_ospf_set_trim_path_list_ctx(ctx, NI_INTF);
    *entry = i;
    return 0;
}

// The interface name's split: false (status in *s) when it does not fit.
bool split_name(yfw_map_ctx ctx, const char *name, std::string *base, std::string *sub, zumet *s)
{
    char whole[65], b[65] = {0}, p[65] = {0};
    *s = 0;
    if (yfw_strncpy_s(__func__, whole, sizeof whole, name, strlen(name)) != 0) {
        YFW_ERR(ctx, "Invalid input parameters provided to yfw_strncpy_s");
        *s = YFW_MAP_ERR_NO_CHILDREN;
        return false;
    }
    char *dot = strchr(whole, '.');
    std::string first = dot ? std::string(whole, dot) : std::string(whole);
    std::string second;
    if (dot) {
        second = dot + 1;
        size_t more = second.find('.');
        if (more != std::string::npos)
            second.resize(more);
    }
    if (yfw_strncpy_s(__func__, b, sizeof b, first.c_str(), first.size()) != 0) {
        YFW_ERR(ctx, "Invalid input paramenters provided to yfw_strncpy_s");
        *s = YFW_MAP_ERR_NO_CHILDREN;
        return false;
    }
    if (dot && yfw_strncpy_s(__func__, p, sizeof p, second.c_str(), second.size()) != 0) {
        YFW_ERR(ctx, "Invalid input parameters provided to yfw_strncpy_s");
        *s = YFW_MAP_ERR_NO_CHILDREN;
        return false;
    }
    *base = b;
    *sub = p;
    return true;
}

}  // namespace

extern "C" zumet vesk_ospf_area_name_scope_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    CTX_OR_FAIL(ctx);
    bool by_address = false;
    const char *area = walked_area(ctx, &by_address);
    const char *n = area ? key_of(ctx, vintf_entry_path(ctx, by_address), "interface-name") : nullptr;
    if (!area || !n) {
        YFW_ERR(ctx, "Invalid area/interface name");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    std::string base, sub;
    zumet s = 0;
    if (!split_name(ctx, n, &base, &sub, &s))
        return s;
    // An empty or non-numeric part counts as 0; beyond 32 bits nothing is written.
    unsigned long long number = strtoull(sub.c_str(), nullptr, 10);
    if (number >= 4294967296ULL) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    ondel_yfw_datatree *i = nullptr;
    std::string name;
    s = interface_rule(ctx, out, &i, &name);
    if (!i) {
        YFW_TRC(ctx, "End");
        return s;
    }
    if (!is_read(ctx) || state_only(ctx)) {
        yfw_map_free_trim_path_list_ctx(ctx);
        YFW_TRC(ctx, "End");
        return 0;
    }
    if (!sub.empty()) {
        s = oc_put(ctx, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/interface-ref/config/interface", base.c_str(), 0);
        if (s == 0)
            s = oc_put(ctx, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/interface-ref/config/subinterface", sub.c_str(), 0);
    }
    if (s == 0)
        s = oc_put(ctx, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/config/id", name.c_str(), 0);
    yfw_map_free_trim_path_list_ctx(ctx);
    YFW_TRC(ctx, "End");
    return s;
}

namespace {

zumet timer(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const char *oc_path)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    CTX_OR_FAIL(ctx);
    ondel_yfw_datatree *i = nullptr;
    std::string name;
    zumet s = interface_rule(ctx, out, &i, &name);
    if (!i) {
        YFW_TRC(ctx, "End");
        return s;
    }
    if (is_read(ctx) && !state_only(ctx))
        s = oc_put(ctx, i, oc_path, value_of(src), 32);
    yfw_map_free_trim_path_list_ctx(ctx);
    YFW_TRC(ctx, "End");
    return s;
}

enum class Leaf { Copy, NetworkType, Bfd };

zumet intf_value(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const char *oc_path,
                 Leaf how)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    ondel_yfw_datatree *i = vesk_ospf_search_or_add_intf_list(ctx, src, out);
    if (!i) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    const char *v = value_of(src);
    if (how == Leaf::NetworkType) {
        v = vesk2oc_ospf_network_type(v);
        if (!v) {
            YFW_TRC(ctx, "End");
            return 0;
        }
    } else if (how == Leaf::Bfd) {
        v = yfw_map_do_these_match(v, "default") ? "true" : yfw_map_do_these_match(v, "disable") ? "false" : nullptr;
    }
    yfw_map_ocni_ospf_set_trim_path_list_ctx(ctx, NI_INTF);
    if (how == Leaf::Bfd && !is_read(ctx)) {
        yfw_map_free_trim_path_list_ctx(ctx);
        YFW_TRC(ctx, "End");
        return 0;
    }
    zumet s = 0;
    if (!state_only(ctx)) {
        ondel_yfw_datatree *made = nullptr;
        s = oc_put(ctx, i, oc_path, v, 32, &made);
        if (s == 0 && made && how == Leaf::NetworkType) {
            // A network type without its identity's module is not answered.
            if (!made->value_ns || strncmp(made->value_ns, MORRAT_OSPF_TYPES_NS, 250) != 0) {
                s = yfw_map_datatree_add_data_ns(ctx, made, nullptr, MORRAT_OSPF_TYPES_NS);
                if (s == 0)
                    made->flags2 |= 0x10;
            }
        }
    }
    yfw_map_free_trim_path_list_ctx(ctx);
    YFW_TRC(ctx, "End");
    return s;
}

zumet neighbor(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, bool metric)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    ondel_yfw_datatree *n = vesk_ospf_search_or_add_nbr_list(ctx, src, out);
    if (!n) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    yfw_map_ocni_ospf_set_trim_path_list_ctx(ctx, NI_NBR);
    zumet s = 0;
    if (metric) {
        if (!state_only(ctx))
            s = oc_put(ctx, n, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/neighbors/neighbor/config/metric", value_of(src), 32);
    } else if (is_read(ctx) && !state_only(ctx)) {
        s = oc_put(ctx, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/neighbors/neighbor/config/router-id", value_of(src), 0);
    }
    yfw_map_free_trim_path_list_ctx(ctx);
    YFW_TRC(ctx, "End");
    return s;
}

}  // namespace

extern "C" zumet vesk_ospf_area_intf_timer_deadinterval(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                        ondel_yfw_datatree *out)
{
    return timer(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/timers/config/dead-interval");
}
extern "C" zumet vesk_ospf_area_intf_timer_hellointerval(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                         ondel_yfw_datatree *out)
{
    return timer(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/timers/config/hello-interval");
}
extern "C" zumet vesk_area_intf_timer_retrans_interval(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                       ondel_yfw_datatree *out)
{
    return timer(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/timers/config/retransmission-interval");
}
extern "C" zumet vesk_ospf_areas_name_scopes_network_type(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                          ondel_yfw_datatree *out)
{
    return intf_value(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/config/network-type", Leaf::NetworkType);
}
extern "C" zumet vesk_ospf_areas_name_scopes_priority(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                      ondel_yfw_datatree *out)
{
    return intf_value(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/config/priority", Leaf::Copy);
}
extern "C" zumet vesk_ospf_area_intf_lsa_filter_all(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                    ondel_yfw_datatree *out)
{
    return intf_value(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/lsa-filter/config/all", Leaf::Copy);
}
extern "C" zumet vesk_ospf_area_interface_bfd_fdm(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                  ondel_yfw_datatree *out)
{
    return intf_value(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/enable-bfd/config/enabled", Leaf::Bfd);
}
extern "C" zumet vesk_ospf_areas_name_scopes_cost(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                  ondel_yfw_datatree *out)
{
    return intf_value(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/config/metric", Leaf::Copy);
}
extern "C" zumet vesk_ospf_areas_name_scopes_passive(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                     ondel_yfw_datatree *out)
{
    return intf_value(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/config/passive", Leaf::Copy);
}
extern "C" zumet vesk_ospf_areas_name_scopes_prefix_suppression_primary(yfw_map_ctx ctx,
                                                                        const ondel_yfw_datatree *src,
                                                                        ondel_yfw_datatree *out)
{
    return intf_value(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/config/hide-network", Leaf::Copy);
}
extern "C" zumet vesk_area_intf_mpls_igp_ldp_sync_enabled(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                          ondel_yfw_datatree *out)
{
    return intf_value(ctx, src, out, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/mpls/igp-ldp-sync/config/enabled", Leaf::Copy);
}
extern "C" zumet vesk_ospf_area_intf_neighbor_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                   ondel_yfw_datatree *out)
{
    return neighbor(ctx, src, out, false);
}
extern "C" zumet vesk_ospf_area_intf_neighbor_conf_metric(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                          ondel_yfw_datatree *out)
{
    return neighbor(ctx, src, out, true);
}

// Hand-written OpenConfig-to-native DNS conversions: domain name, search
// list, name servers and static host entries, all under VRF "default".
#include <string.h>

#include <initializer_list>

#include "hestra_man.h"

using namespace hestra;

extern "C" {

// Address families of the host entry being converted. They describe one
// entry: the entry's list hook starts them afresh and the root walker
// clears them when a request starts.
int ipv4_host_is_present = 0;
int ipv6_host_is_present = 0;

char *hestra_node_value(yfw_map_ctx, const ondel_yfw_datatree *node) { return node ? node->value : nullptr; }

// Path table of the server list hook: operational entry on a get,
// configuration entry otherwise; the namespaces are filled at init.
xpath_list_type_t hestra_dns_server_paths[3] = {
    {"/oc-dns/system/dns/servers/server", "", hestra_node_value, 0, 0, "NULL"},
    {"/ip-domain/vrfs/vrf/servers/server", "", hestra_node_value, 0, 0, "NULL"},
    {"NULL", "NULL", hestra_node_value, 0, 0, "None"},
};

}  // extern "C"

namespace {

const char *dns_cfg_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-ip-domain-cfg"); }
const char *oper() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-dns-oper"); }

zumet vrf_key(yfw_map_ctx ctx, ondel_yfw_datatree *out)
{
    return add(ctx, out, "/ip-domain/vrfs/vrf/vrf-name", dns_cfg_ns(), "default", nullptr, 0);
}


void set_remove(const ondel_yfw_datatree *n)
{
    ondel_yfw_datatree *m = const_cast<ondel_yfw_datatree *>(n);
    m->op = YFW_MAP_OP_REMOVE;
    m->flags |= YFW_NODE_OP;
}

zumet dns_done(yfw_map_ctx ctx, zumet s)
{
    YFW_TRC(ctx, "End");
    return s;
}

}  // namespace

namespace {

// The namespaces of the server path table, filled when the library loads.
const int table_filled = [] {
    int rc = yfw_strcpy_s("hestra_dns", hestra_dns_server_paths[0].ns, sizeof hestra_dns_server_paths[0].ns, oper());
    return rc | yfw_strcpy_s("hestra_dns", hestra_dns_server_paths[1].ns, sizeof hestra_dns_server_paths[1].ns, dns_cfg_ns());
}();

}  // namespace

extern "C" {

zumet oc_vesk_system_config_domain_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    YFW_MAP_TRY(vrf_key(ctx, out));
    int flag = (!is_read(ctx) && !yfw_map_is_request_delete(node)) ? 1 : 0;
    return dns_done(ctx, add(ctx, out, "/ip-domain/vrfs/vrf/name", dns_cfg_ns(), value_of(node), node, flag));
}

zumet oc_vesk_system_dns(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count, ondel_yfw_datatree *out)
{
    (void)count;
    HESTRA_ENTER(ctx, node, out);
    if (kind(ctx) == YFW_MAP_REQ_GET)
        return dns_done(ctx, add(ctx, out, "/oc-dns/system/dns", oper(), nullptr, nullptr, 0));
    if (yfw_node_has_children(node))
        return dns_done(ctx, vrf_key(ctx, out));
    YFW_TRC(ctx, "No subtrees");
    if (kind(ctx) == YFW_MAP_REQ_GET_CONFIG || !yfw_map_is_request_delete(node)) {
        YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf", dns_cfg_ns(), nullptr, nullptr, 1));
        return dns_done(ctx, vrf_key(ctx, out));
    }
    if (node->op == YFW_MAP_OP_DELETE)
        set_remove(node);
    YFW_MAP_TRY(vrf_key(ctx, out));
    for (const char *p : {"/ip-domain/vrfs/vrf/servers", "/ip-domain/vrfs/vrf/ipv4-hosts",
                          "/ip-domain/vrfs/vrf/ipv6-hosts", "/ip-domain/vrfs/vrf/lists"})
        YFW_MAP_TRY(add(ctx, out, p, dns_cfg_ns(), nullptr, node, 0));
    return dns_done(ctx, YFW_MAP_HANDLED);
}

zumet oc_vesk_system_dns_servers(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count,
                                 ondel_yfw_datatree *out)
{
    (void)count;
    HESTRA_ENTER(ctx, node, out);
    if (kind(ctx) == YFW_MAP_REQ_GET)
        return dns_done(ctx, add(ctx, out, "/oc-dns/system/dns/servers", oper(), nullptr, nullptr, 0));
    if (yfw_node_has_children(node))
        return dns_done(ctx, vrf_key(ctx, out));
    YFW_TRC(ctx, "No subtrees");
    if (kind(ctx) == YFW_MAP_REQ_GET_CONFIG)
        return dns_done(ctx, 0);
    if (yfw_map_is_request_delete(node)) {
        YFW_MAP_TRY(vrf_key(ctx, out));
        YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf/servers", dns_cfg_ns(), nullptr, node, 0));
        return dns_done(ctx, YFW_MAP_HANDLED);
    }
    YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf", dns_cfg_ns(), nullptr, nullptr, 1));
    return dns_done(ctx, vrf_key(ctx, out));
}

zumet oc_vesk_system_dns_host_entries(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count,
                                      ondel_yfw_datatree *out)
{
    (void)count;
    HESTRA_ENTER(ctx, node, out);
    if (kind(ctx) == YFW_MAP_REQ_GET)
        return dns_done(ctx, add(ctx, out, "/oc-dns/system/dns/host-entries", oper(), nullptr, nullptr, 0));
    if (yfw_node_has_children(node))
        return dns_done(ctx, vrf_key(ctx, out));
    YFW_TRC(ctx, "No subtrees");
    if (is_read(ctx) || !yfw_map_is_request_delete(node))
        return dns_done(ctx, 0);
    YFW_MAP_TRY(vrf_key(ctx, out));
    YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf/ipv4-hosts", dns_cfg_ns(), value_of(node), node, 0));
    YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf/ipv6-hosts", dns_cfg_ns(), value_of(node), node, 0));
    return dns_done(ctx, YFW_MAP_HANDLED);
}

zumet oc_vesk_system_dns_config_search(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    zumet s = 0;
    if (kind(ctx) == YFW_MAP_REQ_GET_CONFIG) {
        YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf", dns_cfg_ns(), nullptr, nullptr, 0));
        YFW_MAP_TRY(vrf_key(ctx, out));
        s = add(ctx, out, "/ip-domain/vrfs/vrf/lists", dns_cfg_ns(), nullptr, nullptr, 1);
    } else if (kind(ctx) == YFW_MAP_REQ_GET) {
        s = 0;
    } else if (!yfw_map_is_request_delete(node)) {
        YFW_MAP_TRY(vrf_key(ctx, out));
        YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf/lists/list", dns_cfg_ns(), nullptr, nullptr, 1));
        YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf/lists/list/order", dns_cfg_ns(), "0", node, 1));
        s = add(ctx, out, "/ip-domain/vrfs/vrf/lists/list/list-name", dns_cfg_ns(), value_of(node), node, 1);
    } else {
        uint32_t count = 0;
        if (node->flags & YFW_NODE_CHILDREN) {
            if (!node->children && node->child_count == 0)
                YFW_ERR(ctx, "Failed to get subtrees information!");
            count = node->child_count;
        }
        if (!node->tag) {
            YFW_ERR(ctx, "Unable to fetch Tag name information!");
            return dns_done(ctx, 0);
        }
        YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf", dns_cfg_ns(), nullptr, nullptr, 0));
        YFW_MAP_TRY(vrf_key(ctx, out));
        if (count == 0 && strcmp(node->tag, "config") == 0) {
            s = add(ctx, out, "/ip-domain/vrfs/vrf/lists", dns_cfg_ns(), nullptr, node, 1);
        } else {
            YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf/lists/list", dns_cfg_ns(), nullptr, node, 1));
            YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf/lists/list/order", dns_cfg_ns(), "0", node, 0));
            s = add(ctx, out, "/ip-domain/vrfs/vrf/lists/list/list-name", dns_cfg_ns(), value_of(node), node, 0);
        }
    }
    return dns_done(ctx, s);
}

zumet oc_vesk_system_dns_servers_server(yfw_map_ctx ctx, int count, xpath_list_type_t *table)
{
    (void)count;
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (!table) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    table[kind(ctx) == YFW_MAP_REQ_GET ? 0 : 1].selected = 1;
    return dns_done(ctx, 0);
}

zumet oc_vesk_system_dns_server_address(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (kind(ctx) == YFW_MAP_REQ_GET_CONFIG)
        return dns_done(ctx, 0);
    if (kind(ctx) == YFW_MAP_REQ_GET)
        return dns_done(ctx, add(ctx, out, "/oc-dns/system/dns/servers/server/address", oper(), value_of(node), nullptr, 0));
    YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf/servers/server/server-address", dns_cfg_ns(), value_of(node), nullptr, 0));
    return dns_done(ctx, add(ctx, out, "/ip-domain/vrfs/vrf/servers/server/order", dns_cfg_ns(), "0", nullptr, 0));
}

zumet oc_vesk_system_dns_server_config_address(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                               ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (is_read(ctx))
        return dns_done(ctx, 0);
    return dns_done(ctx, add(ctx, out, "/ip-domain/vrfs/vrf/servers/server/order", dns_cfg_ns(), "0", nullptr, 0));
}

zumet oc_vesk_system_dns_hostentries_hostentry(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                               ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (kind(ctx) == YFW_MAP_REQ_GET)
        return dns_done(ctx, 0);
    // The families are those of this entry alone.
    ipv4_host_is_present = 0;
    ipv6_host_is_present = 0;
    ondel_yfw_datatree *kids = nullptr;
    uint32_t n = 0;
    zumet s = yfw_map_get_subtrees(ctx, node, &kids, &n);
    bool last_had_children = false;
    zumet failed = 0; // a failed host write is the answer, whatever the later children give
    if (s == 0 && kids) {
        bool v4 = false, v6 = false;
        for (uint32_t i = 0; i < n; i++) {
            ondel_yfw_datatree *grand = nullptr;
            uint32_t gn = 0;
            zumet gs = yfw_map_get_subtrees(ctx, &kids[i], &grand, &gn);
            last_had_children = gs == 0 && grand && gn > 0;
            if (gs != 0) {
                s = gs;
                continue;
            }
            s = 0;
            for (uint32_t j = 0; grand && j < gn; j++) {
                const char *tag = grand[j].tag;
                if (tag && strcmp(tag, "ipv4-address") == 0 && !v4) {
                    v4 = true;
                    s = add(ctx, out, "/ip-domain/vrfs/vrf/ipv4-hosts/ipv4-host", dns_cfg_ns(), nullptr, node, 1);
                    failed = failed != 0 ? failed : s;
                    ipv4_host_is_present = 1;
                } else if (tag && strcmp(tag, "ipv6-address") == 0 && !v6) {
                    v6 = true;
                    s = add(ctx, out, "/ip-domain/vrfs/vrf/ipv6-hosts/ipv6-host", dns_cfg_ns(), nullptr, node, 1);
                    failed = failed != 0 ? failed : s;
                    ipv6_host_is_present = 1;
                }
            }
        }
    }
    if (last_had_children)
        return dns_done(ctx, failed != 0 ? failed : s);
    if (failed != 0)
        return dns_done(ctx, failed);
    if (node->op == YFW_MAP_OP_DELETE)
        set_remove(node);
    YFW_MAP_TRY(add(ctx, out, "/ip-domain/vrfs/vrf/ipv4-hosts/ipv4-host", dns_cfg_ns(), nullptr, node, 1));
    return dns_done(ctx, add(ctx, out, "/ip-domain/vrfs/vrf/ipv6-hosts/ipv6-host", dns_cfg_ns(), nullptr, node, 1));
}

zumet oc_vesk_system_dns_hostentry_hostname(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    const char *v4 = "/ip-domain/vrfs/vrf/ipv4-hosts/ipv4-host/host-name";
    const char *v6 = "/ip-domain/vrfs/vrf/ipv6-hosts/ipv6-host/host-name";
    zumet s = 0;
    if (kind(ctx) == YFW_MAP_REQ_GET)
        return dns_done(ctx, 0);
    // With both families, both names are written; the first failed write is the answer.
    auto keep = [&s](zumet w) {
        if (s == 0)
            s = w;
    };
    if (kind(ctx) == YFW_MAP_REQ_GET_CONFIG) {
        if (ipv4_host_is_present)
            s = add(ctx, out, v4, dns_cfg_ns(), value_of(node), nullptr, 0);
        if (ipv6_host_is_present)
            keep(add(ctx, out, v6, dns_cfg_ns(), value_of(node), nullptr, 0));
    } else if (!yfw_map_is_request_delete(node)) {
        if (!ipv4_host_is_present && !ipv6_host_is_present) {
            YFW_MAP_TRY(add(ctx, out, v4, dns_cfg_ns(), value_of(node), nullptr, 0));
            s = add(ctx, out, v6, dns_cfg_ns(), value_of(node), nullptr, 0);
        }
    } else if (!ipv4_host_is_present && !ipv6_host_is_present) {
        YFW_MAP_TRY(add(ctx, out, v4, dns_cfg_ns(), value_of(node), node, 0));
        s = add(ctx, out, v6, dns_cfg_ns(), value_of(node), node, 0);
    } else {
        if (ipv4_host_is_present)
            s = add(ctx, out, v4, dns_cfg_ns(), value_of(node), node, 0);
        if (ipv6_host_is_present)
            keep(add(ctx, out, v6, dns_cfg_ns(), value_of(node), node, 0));
    }
    return dns_done(ctx, s);
}

zumet oc_vesk_system_dns_hostentries_config_hostname(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (kind(ctx) == YFW_MAP_REQ_GET)
        return dns_done(ctx, 0);
    const ondel_yfw_datatree *src = (!is_read(ctx) && yfw_map_is_request_delete(node)) ? node : nullptr;
    zumet s = 0;
    if (ipv4_host_is_present) {
        s = add(ctx, out, "/ip-domain/vrfs/vrf/ipv4-hosts/ipv4-host/host-name", dns_cfg_ns(), value_of(node), src, 0);
        ipv4_host_is_present = 0;
    }
    if (ipv6_host_is_present) {
        // A failed IPv4 write is not hidden by the IPv6 one.
        const zumet w =
            add(ctx, out, "/ip-domain/vrfs/vrf/ipv6-hosts/ipv6-host/host-name", dns_cfg_ns(), value_of(node), src, 0);
        if (s == 0)
            s = w;
        ipv6_host_is_present = 0;
    }
    return dns_done(ctx, s);
}

zumet oc_vesk_system_dns_hostentries_config_ipv4_address(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                         ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (kind(ctx) == YFW_MAP_REQ_GET)
        return dns_done(ctx, 0);
    return dns_done(ctx, add(ctx, out, "/ip-domain/vrfs/vrf/ipv4-hosts/ipv4-host/address", dns_cfg_ns(), value_of(node),
                         is_read(ctx) ? nullptr : node, 1));
}

zumet oc_vesk_system_dns_hostentries_config_ipv6_address(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                         ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (kind(ctx) == YFW_MAP_REQ_GET)
        return dns_done(ctx, 0);
    return dns_done(ctx, add(ctx, out, "/ip-domain/vrfs/vrf/ipv6-hosts/ipv6-host/address", dns_cfg_ns(), value_of(node),
                         is_read(ctx) ? nullptr : node, 1));
}

}  // extern "C"

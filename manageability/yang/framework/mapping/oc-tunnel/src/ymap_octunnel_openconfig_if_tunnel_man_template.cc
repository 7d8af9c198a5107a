// Hand-written conversions of the OpenConfig tunnel: endpoints with their
// family, type and mode codes, the tunnel-state read paths keyed by the
// tunnel id, and the IPv4 prefix length as a dotted netmask.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

#include "tovask_man.h"
#include "vesk_inet.h"
#include "ymap_engine.h"

using namespace tovask;

extern "C" int get_ntwk_family(const char *text);

namespace {

#define GRE_MODULE "Zorvane-Kelvo-Vesk-tunnel-gre-cfg"
#define TUNNEL_OPER_MODULE "Zorvane-Kelvo-Vesk-tunnel-ip-ma-oper"
#define IPV4_CFG_MODULE "Zorvane-Kelvo-Vesk-ipv4-io-cfg"
#define TUNNEL_IP "/interface-configurations/interface-configuration/tunnel-ip"
#define TUNNEL_ID "/tunnel-ip-ma/database/tunnel-ids/tunnel-id"
#define NETMASK "/interface-configurations/interface-configuration/ipv4-network/addresses/primary/netmask"
#define PRIMARY_ADDRESS "/interface-configurations/interface-configuration/ipv4-network/addresses/primary/address"

// The router type without IPv6 tunnels.
constexpr int kNoIpv6TunnelRouter = 13;
// Characters of an interface name before its tunnel id ("tunnel-ip").
constexpr size_t kTunnelIdAt = 9;

void set_error_message(yfw_map_ctx ctx, const char *text)
{
    yfw_map_request *r = ctx->request;
    if (r->error_message)
        ovra_named_free(r->error_message);
    r->error_message = yfw_strdup(text, "YFW MAP");
}

// One endpoint, source or destination, of the GRE tunnel.
struct Endpoint {
    const char *trace_v4, *trace_v6, *bad_text, *bad_message;
    const char *container, *v4_leaf, *v6_leaf, *type_leaf;
    const char *v4_type, *v6_type;
    const char *delete_order[4];
};

const Endpoint kSource = {
    "SRC IP :%s is ipv4", "SRC IP :%s is ipv6", "SRC IP :%s is neither ipv4 nor ipv6",
    "Tunnel source is neither an IPv4 nor an IPv6 address.",
    "/interface-configurations/interface-configuration/tunnel-ip/source", "/interface-configurations/interface-configuration/tunnel-ip/source/address", "/interface-configurations/interface-configuration/tunnel-ip/source/ipv6-address", "/interface-configurations/interface-configuration/tunnel-ip/source/type",
    "2", "3",
    {"/interface-configurations/interface-configuration/tunnel-ip/source", "/interface-configurations/interface-configuration/tunnel-ip/source/address", "/interface-configurations/interface-configuration/tunnel-ip/source/type", "/interface-configurations/interface-configuration/tunnel-ip/source/ipv6-address"},
};

const Endpoint kDestination = {
    "Dst IP :%s is ipv4", "Dst IP :%s is ipv6", "Dst IP :%s is neither ipv4 nor ipv6",
    "Tunnel destination is neither an IPv4 nor an IPv6 address.",
    "/interface-configurations/interface-configuration/tunnel-ip/destination", "/interface-configurations/interface-configuration/tunnel-ip/destination/address", "/interface-configurations/interface-configuration/tunnel-ip/destination/ipv6-address",
    "/interface-configurations/interface-configuration/tunnel-ip/destination/type", "1", "2",
    {"/interface-configurations/interface-configuration/tunnel-ip/destination", "/interface-configurations/interface-configuration/tunnel-ip/destination/type", "/interface-configurations/interface-configuration/tunnel-ip/destination/address",
     "/interface-configurations/interface-configuration/tunnel-ip/destination/ipv6-address"},
};

// The endpoint conversion; the caller has made its Start line and check.
zumet endpoint_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const Endpoint &ep,
                      const char *fn)
{
    const char *gre = yfw_map_native_ns(GRE_MODULE);
    const char *v = value_of(node);
    int family = get_ntwk_family(v);
    if (family == 2) {
        YFW_TRC_AT(ctx, fn, ep.trace_v4, v);
    } else if (family == 10) {
        if (platform_get_router_type() == kNoIpv6TunnelRouter) {
            YFW_ERR_AT(ctx, fn, "IPV6 Mode not supported");
            set_error_message(ctx, "IPV6 mode not supported.");
            YFW_TRC_AT(ctx, fn, "End");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        YFW_TRC_AT(ctx, fn, ep.trace_v6, v);
    }
    // Every write of a step counts: the first that fails ends the step with
    // its status, so no failed write is hidden behind a later success.
    zumet s = 0;
    if (is_read(ctx)) {
        s = add(ctx, out, ep.v4_leaf, gre, v, nullptr, 1);
        if (s == 0)
            s = add(ctx, out, ep.v6_leaf, gre, v, nullptr, 1);
    } else if (yfw_map_is_request_delete(node)) {
        for (const char *p : ep.delete_order)
            if (s == 0)
                s = add(ctx, out, p, gre, nullptr, node, 1);
    } else if (family == 2 || family == 10) {
        s = add(ctx, out, family == 2 ? ep.v4_leaf : ep.v6_leaf, gre, v, node, 1);
        if (s == 0)
            s = add(ctx, out, ep.type_leaf, gre, family == 2 ? ep.v4_type : ep.v6_type, node, 1);
        if (s == 0)
            s = add(ctx, out, "/interface-configurations/interface-configuration/tunnel-ip/mode/value", gre,
                    family == 2 ? "1" : "2", node, 1);
        // The other family's address of the endpoint goes: kept, it would be
        // read back as the endpoint next to (or in place of) the new one.
        ondel_yfw_datatree *other = nullptr;
        if (s == 0)
            s = yfw_map_datatree_add_path_flagged(ctx, out, family == 2 ? ep.v6_leaf : ep.v4_leaf, gre, nullptr,
                                                  nullptr, &other, 0, 1);
        if (s == 0 && other) {
            other->op = YFW_MAP_OP_REMOVE;
            other->flags |= YFW_NODE_OP;
        }
    } else {
        // An edit that would write nothing must not report success.
        YFW_ERR_AT(ctx, fn, ep.bad_text, v ? v : "");
        set_error_message(ctx, ep.bad_message);
        ymap_set_error_node(ctx, node->tag);
        s = YFW_MAP_ERR_INVALID_VALUE;
    }
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// The tunnel id of the enclosing interface: its name from the tenth
// character on. NULL, with *s set, when there is none.
const char *tunnel_id(yfw_map_ctx ctx, zumet *s, const char *fn)
{
    char *name = nullptr;
    *s = yfw_map_get_node_info(ctx, "/interfaces/interface", "name", &name);
    if (!name)
        return nullptr;
    if (strlen(name) < kTunnelIdAt) {
        YFW_ERR_AT(ctx, fn, "Interface name %s is too short for a tunnel id", name);
        set_error_message(ctx, "Interface name too short for a tunnel id.");
        *s = YFW_MAP_ERR_INVALID_VALUE;
        return nullptr;
    }
    return name + kTunnelIdAt;
}

// Tunnel-state read paths: the tunnel id first, then the leaves.
zumet state_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *leaf1,
                   const char *leaf2, const char *fn)
{
    zumet s = 0;
    if (!is_read(ctx)) {
        char *name = nullptr;
        s = yfw_map_get_node_info(ctx, "/interfaces/interface", "name", &name);
        YFW_TRC_AT(ctx, fn, "End");
        return s;
    }
    const char *tid = tunnel_id(ctx, &s, fn);
    if (tid) {
        const char *ns = yfw_map_native_ns(TUNNEL_OPER_MODULE);
        s = add(ctx, out, "/tunnel-ip-ma/database/tunnel-ids/tunnel-id/tid", ns, tid, nullptr, 0);
        if (s == 0)
            s = add(ctx, out, leaf1, ns, value_of(node), nullptr, 0);
        if (s == 0 && leaf2)
            s = add(ctx, out, leaf2, ns, value_of(node), nullptr, 0);
    }
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// The interface's one primary IPv4 address, from an address entry's key
// (the value also on a delete) or its config/ip (none on a delete). Every
// entry of the OpenConfig list lands on the same native leaf, so a second,
// different address in one edit is refused: written, it would replace the
// first and the edit would answer success for an address it dropped. An
// address the same edit deletes may be replaced.
zumet primary_address_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, bool key,
                             const char *fn)
{
    const char *ns = yfw_map_native_ns(IPV4_CFG_MODULE);
    const char *v = value_of(node);
    zumet s = 0;
    if (is_read(ctx)) {
        s = add(ctx, out, PRIMARY_ADDRESS, ns, v, nullptr, 1);
    } else if (yfw_map_is_request_delete(node)) {
        s = add(ctx, out, PRIMARY_ADDRESS, ns, key ? v : nullptr, node, 1);
    } else {
        ondel_yfw_datatree *have = nullptr;
        s = yfw_map_datatree_add_path_flagged(ctx, out, PRIMARY_ADDRESS, ns, nullptr, nullptr, &have, 0, 1);
        if (s == 0 && v && have && value_of(have) && strcmp(value_of(have), v) != 0 &&
            !yfw_map_is_request_delete(have)) {
            YFW_ERR_AT(ctx, fn, "IPv4 address %s would replace %s: a tunnel has one", v, value_of(have));
            set_error_message(ctx, "A tunnel has one IPv4 address.");
            ymap_set_error_node(ctx, node->tag);
            yfw_oc_error_path(ctx);
            s = YFW_MAP_ERR_INVALID_VALUE;
        }
        if (s == 0)
            s = add(ctx, out, PRIMARY_ADDRESS, ns, v, node, 1);
    }
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// A prefix length: optional blanks and sign, then only digits. false for
// any other text.
bool prefix_number(const char *text, long *n)
{
    if (!text)
        return false;
    while (*text == ' ' || *text == '\t')
        text++;
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-')
        text++;
    // Digits up to the first other character; none read as 0. A long run is
    // held at a bound past every prefix length, so it stays out of range.
    long v = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        v = v > 100000 ? v : v * 10 + (*text - '0');
    *n = negative ? -v : v;
    return true;
}

}  // namespace

extern "C" {

// Address family of a numeric address text: 10 IPv6, 2 IPv4 (dotted
// decimal only), -1 neither. Never looks a name up.
int get_ntwk_family(const char *text)
{
    if (!text)
        return -1;
    struct addrinfo hints;
    struct addrinfo *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = 10;
    if (getaddrinfo_vesk(text, nullptr, &hints, &res) == 0) {
        freeaddrinfo_vesk(res);
        return 10;
    }
    hints.ai_family = 2;
    res = nullptr;
    if (getaddrinfo_vesk(text, nullptr, &hints, &res) == 0) {
        freeaddrinfo_vesk(res);
        // The resolver also reads short and octal forms ("1", "010.0.0.1"),
        // which the native side would read as another address or not at
        // all: only the four dotted decimals are an IPv4 address here.
        unsigned char v4[4];
        return inet_pton(AF_INET, text, v4) == 1 ? 2 : -1;
    }
    return -1;
}

zumet to_low_config_src(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    return endpoint_to_low(ctx, node, out, kSource, __func__);
}

zumet to_low_config_dst(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    return endpoint_to_low(ctx, node, out, kDestination, __func__);
}

zumet to_low_state_src(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    return state_to_low(ctx, node, out, "/tunnel-ip-ma/database/tunnel-ids/tunnel-id/idb-array/source-address/ipv4",
                        "/tunnel-ip-ma/database/tunnel-ids/tunnel-id/idb-array/source-address/ipv6", __func__);
}

zumet to_low_state_dst(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    return state_to_low(ctx, node, out, "/tunnel-ip-ma/database/tunnel-ids/tunnel-id/idb-array/destination-address/ipv4",
                        "/tunnel-ip-ma/database/tunnel-ids/tunnel-id/idb-array/destination-address/ipv6", __func__);
}

zumet ymap_ov_octunnel_openconfigiftunnel_leaf_lvla_tunnel_state_ttl(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                     ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    return state_to_low(ctx, node, out, "/tunnel-ip-ma/database/tunnel-ids/tunnel-id/idb-array/ttl", nullptr, __func__);
}

zumet ymap_ov_octunnel_openconfigiftunnel_leaf_lvla_tunnel_state_grekey(yfw_map_ctx ctx,
                                                                        const ondel_yfw_datatree *node,
                                                                        ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    return state_to_low(ctx, node, out, "/tunnel-ip-ma/database/tunnel-ids/tunnel-id/idb-array/key", nullptr, __func__);
}

// The IPv4 address hooks keep the weak binding of the hooks they stand for.
__attribute__((weak)) zumet ymap_ov_octunnel_openconfigiftunnel_leaf_lvla_tunnel_address_ip(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                      ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    return primary_address_to_low(ctx, node, out, true, __func__);
}

__attribute__((weak)) zumet ymap_ov_octunnel_openconfigiftunnel_leaf_lvla_tunnel_config_ip(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                     ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    return primary_address_to_low(ctx, node, out, false, __func__);
}

// The dotted netmask of a prefix length of 0 to 32, the text read up to its
// first non-digit ("24x" is 24, a text without digits 0); NULL for no value
// or a length out of range. The text is the address library's and is used
// at once.
const char *oc_tunnel_plat_to_vesk_inv_name_conv_prefixlength(yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    (void)ctx;
    long n = 0;
    if (!node || !prefix_number(value_of(node), &n) || n < 0 || n > 32)
        return nullptr;
    uint32_t mask = n == 0 ? 0 : 0xffffffffu << (32 - n);
    return vesk_inet_ntoa(htonl(mask));
}

zumet to_low_config_preLen(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    const char *ns = yfw_map_native_ns(IPV4_CFG_MODULE);
    zumet s = 0;
    const char *v = value_of(node);
    const char *mask = oc_tunnel_plat_to_vesk_inv_name_conv_prefixlength(ctx, node);
    if (is_read(ctx)) {
        // A filter value that is no prefix length matches nothing: refused
        // rather than read as a read of every netmask.
        if (v && !mask) {
            YFW_ERR(ctx, "Invalid prefix-length");
            YFW_TRC(ctx, "End");
            return 16;
        }
        s = add(ctx, out, NETMASK, ns, mask, nullptr, 1);
    } else if (yfw_map_is_request_delete(node)) {
        // The netmask goes with the deleted prefix length; an edit that left
        // it would answer success for a delete it did not make.
        s = add(ctx, out, NETMASK, ns, nullptr, node, 1);
    } else {
        if (!mask) {
            YFW_ERR(ctx, "Invalid prefix-length");
            YFW_TRC(ctx, "End");
            return 16;
        }
        s = add(ctx, out, NETMASK, ns, mask, node, 1);
    }
    YFW_TRC(ctx, "End");
    return s;
}

}  // extern "C"

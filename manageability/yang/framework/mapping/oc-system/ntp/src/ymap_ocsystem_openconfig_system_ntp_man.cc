// Hand-written OpenConfig-to-native NTP conversions: the global switches,
// authentication keys and servers (peers of VRF "default"), and the state
// association type read.
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "hestra_man.h"
#include "vesk_inet.h"

using namespace hestra;

namespace {

const char *ntp_cfg_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-ip-ntp-cfg"); }
const char *oper() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-ocsystem-ntp-telemetry-oper"); }

const char *const SERVER_LIST = "/system/ntp/servers/server";
const char *const KEY_LIST = "/system/ntp/ntp-keys/ntp-key";
const char *const BAD_ADDRESS = "Invalid NTP server address.";

// End line under the name of the callback that finishes.
zumet ntp_done(yfw_map_ctx ctx, zumet s, const char *fn = __builtin_FUNCTION())
{
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// The native paths of one address family's peer.
struct Family {
    const char *entry, *address, *peer_type, *version, *iburst, *prefer;
};
const Family V4 = {"/ntp/peer-vrfs/peer-vrf/peer-ipv4s/peer-ipv4",
                   "/ntp/peer-vrfs/peer-vrf/peer-ipv4s/peer-ipv4/address-ipv4",
                   "/ntp/peer-vrfs/peer-vrf/peer-ipv4s/peer-ipv4/peer-type-ipv4/peer-type",
                   "/ntp/peer-vrfs/peer-vrf/peer-ipv4s/peer-ipv4/peer-type-ipv4/ntp-version",
                   "/ntp/peer-vrfs/peer-vrf/peer-ipv4s/peer-ipv4/peer-type-ipv4/iburst",
                   "/ntp/peer-vrfs/peer-vrf/peer-ipv4s/peer-ipv4/peer-type-ipv4/preferred-peer"};
const Family V6 = {"/ntp/peer-vrfs/peer-vrf/peer-ipv6s/peer-ipv6",
                   "/ntp/peer-vrfs/peer-vrf/peer-ipv6s/peer-ipv6/address-ipv6",
                   "/ntp/peer-vrfs/peer-vrf/peer-ipv6s/peer-ipv6/peer-type-ipv6/peer-type",
                   "/ntp/peer-vrfs/peer-vrf/peer-ipv6s/peer-ipv6/peer-type-ipv6/ntp-version",
                   "/ntp/peer-vrfs/peer-vrf/peer-ipv6s/peer-ipv6/peer-type-ipv6/iburst",
                   "/ntp/peer-vrfs/peer-vrf/peer-ipv6s/peer-ipv6/peer-type-ipv6/preferred-peer"};

// One numeric rule for the list entry and its leaves: the text is parsed
// as an IPv4, then an IPv6 address; a name is never looked up.
const char *oc_vesk_address_family(const char *address)
{
    unsigned char buf[16];
    if (!address)
        return "NULL";
    if (vesk_inet_pton(AF_INET, address, buf) == 1)
        return "ipv4";
    if (vesk_inet_pton(AF_INET6, address, buf) == 1)
        return "ipv6";
    return "NULL";
}

const Family *family_of(const char *address)
{
    const char *f = oc_vesk_address_family(address);
    if (strcmp(f, "ipv4") == 0)
        return &V4;
    if (strcmp(f, "ipv6") == 0)
        return &V6;
    return nullptr;
}

// Whether the stored configuration has a version for the peer at address
// (VRF "default").
bool stored_version(const Family &f, const char *address, char *out, size_t len)
{
    const bool v6 = &f == &V6;
    std::string p = std::string("/ntp/peer-vrfs/peer-vrf[vrf-name='default']/") + (v6 ? "peer-ipv6s/peer-ipv6[address-ipv6='"
                                                                                      : "peer-ipv4s/peer-ipv4[address-ipv4='") +
                    address + "']/" + (v6 ? "peer-type-ipv6" : "peer-type-ipv4") + "/ntp-version";
    return yfw_map_stored_value(ntp_cfg_ns(), p.c_str(), out, len) == 1;
}

char *server_address(yfw_map_ctx ctx)
{
    char *a = nullptr;
    a = yfw_map_node_value(ctx, SERVER_LIST, "address");
    return a;
}

// The request's walk-all word is 0 while the list conversions write.
struct WalkAllOff {
    yfw_map_ctx ctx;
    uint32_t saved;
    explicit WalkAllOff(yfw_map_ctx c) : ctx(c), saved(c->request->walk_all) { c->request->walk_all = 0; }
    ~WalkAllOff() { ctx->request->walk_all = saved; }
};

zumet refuse_address(yfw_map_ctx ctx, const char *fn)
{
    set_client_error(ctx, BAD_ADDRESS);
    return ntp_done(ctx, YFW_MAP_ERR_INVALID_VALUE, fn);
}

const char *peer_to_assoc_type(const char *v)
{
    if (text_is("oc_vesk_peer_to_assoc_type", v, "PEER"))
        return "peer";
    if (text_is("oc_vesk_peer_to_assoc_type", v, "SERVER"))
        return "server";
    return "NULL";
}

enum class PeerLeaf { Version, AssocType, Iburst, Prefer };

// version, association-type, iburst and prefer of the entry's peer.
zumet peer_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, PeerLeaf which,
                const char *caller)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC_AT(ctx, caller, "Start");
    const char *value = node ? value_of(node) : nullptr;
    if (!out || !node) {
        YFW_ERR_AT(ctx, caller, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    auto path = [which](const Family &f) {
        switch (which) {
        case PeerLeaf::Version:
            return f.version;
        case PeerLeaf::AssocType:
            return f.peer_type;
        case PeerLeaf::Iburst:
            return f.iburst;
        default:
            return f.prefer;
        }
    };
    if (is_read(ctx)) {
        YFW_MAP_TRY(add(ctx, out, path(V4), ntp_cfg_ns(), value, nullptr, 0));
        return ntp_done(ctx, add(ctx, out, path(V6), ntp_cfg_ns(), value, nullptr, 0), caller);
    }
    if (!value)
        return ntp_done(ctx, 0, caller);
    const bool del = yfw_map_is_request_delete(node);
    const bool flag = which == PeerLeaf::Iburst || which == PeerLeaf::Prefer;
    const bool on = text_is(caller, value, "true");
    if (flag && !del && !on)
        set_node_op(node, YFW_MAP_OP_REMOVE);
    const Family *f = family_of(server_address(ctx));
    if (!f)
        return refuse_address(ctx, caller);
    const char *v = nullptr;
    if (!del) {
        if (which == PeerLeaf::Version)
            v = value;
        else if (which == PeerLeaf::AssocType)
            v = peer_to_assoc_type(value);
        else
            v = on ? "" : nullptr;
    }
    return ntp_done(ctx, add(ctx, out, path(*f), ntp_cfg_ns(), v, node, 0), caller);
}

// A do-nothing callback: both nodes checked, nothing written.
zumet nothing(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
              const char *fn = __builtin_FUNCTION())
{
    HESTRA_ENTER_AT(ctx, fn, node, out);
    return ntp_done(ctx, 0, fn);
}

}  // namespace

extern "C" {

zumet oc_vesk_ntp_config_enabled(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (is_read(ctx))
        return ntp_done(ctx, add(ctx, out, "/ntp/max-associations", ntp_cfg_ns(), value_of(node), nullptr, 0));
    if (yfw_map_is_request_delete(node))
        return ntp_done(ctx, add(ctx, out, "/ntp/max-associations", ntp_cfg_ns(), "100", node, 0));
    const char *v = value_of(node);
    if (text_is("oc_vesk_ntp_config_enabled", v, "false"))
        return ntp_done(ctx, add(ctx, out, "/ntp/max-associations", ntp_cfg_ns(), "99", node, 0));
    if (text_is("oc_vesk_ntp_config_enabled", v, "true"))
        return ntp_done(ctx, add(ctx, out, "/ntp/max-associations", ntp_cfg_ns(), "101", node, 0));
    set_client_error(ctx, "Invalid value for NTP enabled parameter.");
    return ntp_done(ctx, YFW_MAP_ERR_INVALID_VALUE);
}

zumet oc_vesk_ntp_config_auth_enabled(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    static const char *const path = "/ntp/authentication/enable";
    HESTRA_ENTER(ctx, node, out);
    if (is_read(ctx))
        return ntp_done(ctx, add(ctx, out, path, ntp_cfg_ns(), value_of(node), nullptr, 0));
    if (yfw_map_is_request_delete(node))
        return ntp_done(ctx, add(ctx, out, path, ntp_cfg_ns(), nullptr, node, 0));
    const char *v = value_of(node);
    if (text_is("oc_vesk_ntp_config_auth_enabled", v, "false")) {
        set_node_op(node, YFW_MAP_OP_REMOVE);
        return ntp_done(ctx, add(ctx, out, path, ntp_cfg_ns(), nullptr, node, 0));
    }
    if (text_is("oc_vesk_ntp_config_auth_enabled", v, "true"))
        return ntp_done(ctx, add(ctx, out, path, ntp_cfg_ns(), "", node, 0));
    set_client_error(ctx, "Invalid value for NTP auth enabled parameter.");
    return ntp_done(ctx, YFW_MAP_ERR_INVALID_VALUE);
}

zumet oc_vesk_ntp_key_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    char *key = nullptr;
    key = yfw_map_node_value(ctx, KEY_LIST, "key-id");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    WalkAllOff walk(ctx);
    if (is_read(ctx))
        return ntp_done(ctx, add(ctx, out, "/ntp/authentication/keys/key", ntp_cfg_ns(), value_of(node), nullptr, 1));
    if (yfw_map_is_request_delete(node) && !key)
        return ntp_done(ctx, add(ctx, out, "/ntp/authentication/keys", ntp_cfg_ns(), nullptr, node, 0));
    YFW_MAP_TRY(add(ctx, out, "/ntp/authentication/keys/key", ntp_cfg_ns(), nullptr, node, 1));
    return ntp_done(ctx, add(ctx, out, "/ntp/authentication/keys/key/key-number", ntp_cfg_ns(), key, nullptr, 0));
}

zumet oc_vesk_key_id(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return nothing(ctx, node, out);
}

zumet oc_vesk_config_key_id_do_nothing(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return nothing(ctx, node, out);
}

zumet oc_vesk_config_keytype(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    const char *v = value_of(node);
    int diff = 0;
    if (!is_read(ctx) && !yfw_map_is_request_delete(node) && v &&
        yfw_strcmp_s("oc_vesk_config_keytype", v, strlen(v) + 1, "NTP_AUTH_MD5", &diff) == 0 && diff != 0) {
        YFW_ERR(ctx, "invalid key-type");
        return ntp_done(ctx, YFW_MAP_ERR_NO_CHILDREN);
    }
    return ntp_done(ctx, 0);
}

// The key text goes to the native tree unchanged and never into a line.
zumet oc_vesk_config_key_value(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    static const char *const path = "/ntp/authentication/keys/key/authentication-key";
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    const char *v = node ? value_of(node) : nullptr;
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    if (is_read(ctx))
        return ntp_done(ctx, add(ctx, out, path, ntp_cfg_ns(), v, nullptr, 0));
    if (!v)
        return ntp_done(ctx, 0);
    if (yfw_map_is_request_delete(node))
        return ntp_done(ctx, add(ctx, out, path, ntp_cfg_ns(), nullptr, node, 0));
    return ntp_done(ctx, add(ctx, out, path, ntp_cfg_ns(), v, node, 0));
}

zumet oc_vesk_server_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    char *address = server_address(ctx);
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    WalkAllOff walk(ctx);
    if (is_read(ctx)) {
        YFW_MAP_TRY(add(ctx, out, V4.entry, ntp_cfg_ns(), value_of(node), nullptr, 1));
        return ntp_done(ctx, add(ctx, out, V6.entry, ntp_cfg_ns(), value_of(node), nullptr, 1));
    }
    const bool del = yfw_map_is_request_delete(node);
    // The entry and its leaves take the family by the same rule; an
    // address of neither family writes nothing.
    const Family *f = family_of(address);
    if (!f && (address || !del))
        return refuse_address(ctx, __func__);
    zumet s;
    if (del) {
        set_node_op(node, YFW_MAP_OP_MERGE);
        YFW_MAP_TRY(add(ctx, out, "/ntp/peer-vrfs/peer-vrf", ntp_cfg_ns(), nullptr, node, 1));
        YFW_MAP_TRY(add(ctx, out, "/ntp/peer-vrfs/peer-vrf/vrf-name", ntp_cfg_ns(), "default", node, 0));
        set_node_op(node, YFW_MAP_OP_REMOVE);
        if (!f) {
            YFW_MAP_TRY(add(ctx, out, "/ntp/peer-vrfs/peer-vrf/peer-ipv4s", ntp_cfg_ns(), nullptr, node, 0));
            return ntp_done(ctx, add(ctx, out, "/ntp/peer-vrfs/peer-vrf/peer-ipv6s", ntp_cfg_ns(), nullptr, node, 0));
        }
    } else {
        const uint32_t op = node->op;
        const bool had_op = (node->flags & YFW_NODE_OP) != 0;
        set_node_op(node, YFW_MAP_OP_MERGE);
        YFW_MAP_TRY(add(ctx, out, "/ntp/peer-vrfs/peer-vrf", ntp_cfg_ns(), nullptr, node, 1));
        YFW_MAP_TRY(add(ctx, out, "/ntp/peer-vrfs/peer-vrf/vrf-name", ntp_cfg_ns(), "default", nullptr, 0));
        ondel_yfw_datatree *m = const_cast<ondel_yfw_datatree *>(node);
        m->op = op;
        if (!had_op)
            m->flags &= ~YFW_NODE_OP;
    }
    YFW_MAP_TRY(add(ctx, out, f->entry, ntp_cfg_ns(), nullptr, node, 1));
    YFW_MAP_TRY(add(ctx, out, f->address, ntp_cfg_ns(), address, nullptr, 0));
    YFW_MAP_TRY(add(ctx, out, f->peer_type, ntp_cfg_ns(), "server", nullptr, 0));
    // Version 4 is the default of an entry without one: a version already
    // configured stays when an update leaves it out.
    char stored[16];
    if (!del && address && stored_version(*f, address, stored, sizeof stored))
        return ntp_done(ctx, 0);
    s = add(ctx, out, f->version, ntp_cfg_ns(), "4", nullptr, 0);
    return ntp_done(ctx, s);
}

zumet oc_vesk_server_address_key(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return nothing(ctx, node, out);
}

zumet oc_vesk_config_server_do_nothing(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return nothing(ctx, node, out);
}

zumet oc_vesk_config_port(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    const char *v = value_of(node);
    int diff = 0;
    if (!is_read(ctx) && !yfw_map_is_request_delete(node) && v &&
        yfw_strcmp_s("oc_vesk_config_port", v, strlen(v) + 1, "123", &diff) == 0 && diff != 0) {
        YFW_ERR(ctx, "invalid port");
        return ntp_done(ctx, YFW_MAP_ERR_NO_CHILDREN);
    }
    return ntp_done(ctx, 0);
}

zumet oc_vesk_ntp_config_version(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return peer_leaf(ctx, node, out, PeerLeaf::Version, "oc_vesk_ntp_config_version");
}

zumet oc_vesk_ntp_config_assoc_type(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return peer_leaf(ctx, node, out, PeerLeaf::AssocType, "oc_vesk_ntp_config_assoc_type");
}

zumet oc_vesk_server_config_iburst(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return peer_leaf(ctx, node, out, PeerLeaf::Iburst, "oc_vesk_server_config_iburst");
}

zumet oc_vesk_server_config_prefer(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return peer_leaf(ctx, node, out, PeerLeaf::Prefer, "oc_vesk_server_config_prefer");
}

zumet oc_vesk_server_state_association_type(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                            ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (!is_read(ctx))
        return ntp_done(ctx, 0);
    return ntp_done(ctx, add(ctx, out, "/ocntp/system/ntp/servers/server/state/association-type", oper(),
                         value_of(node), node, 0));
}

}  // extern "C"

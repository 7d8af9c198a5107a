// Hand-written native-to-OpenConfig NTP conversions: peers of every VRF
// become /system/ntp servers, authentication keys become NTP keys, and the
// two global switches their OpenConfig leaves. No key text reaches a line.
#include <string.h>

#include <initializer_list>

#include "hestra_man.h"

using namespace hestra;

namespace {

const char *ntpcfg_cfg_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-ip-ntp-cfg"); }

// End line under the name of the callback that finishes.
zumet ntpcfg_done(yfw_map_ctx ctx, zumet s, const char *fn = __builtin_FUNCTION())
{
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// Frame of the callbacks that read their value before testing the output.
#define VALUE_FIRST_ENTER(ctx, node, out, v)                                                                         \
    YFW_MAP_ASSERT_CTX(ctx);                                                                                         \
    YFW_TRC(ctx, "Start");                                                                                           \
    const char *v = (node) ? value_of(node) : nullptr;                                                               \
    if (!(out)) {                                                                                                    \
        YFW_ERR(ctx, "Invalid arguments passed!");                                                                   \
        yfw_oc_error_path(ctx);                                                                                      \
        return YFW_MAP_ERR_INVALID_ARGS;                                                                             \
    }

const char *empty_leaf(const char *v) { return (v && v[0] == '\0') ? "true" : "false"; }

const char *peer_to_assoc_type(const char *caller, const char *v)
{
    if (text_is(caller, v, "peer"))
        return "PEER";
    if (text_is(caller, v, "server"))
        return "SERVER";
    return "NULL";
}

zumet config_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
                  const char *fn = __builtin_FUNCTION())
{
    if (yfw_map_state_only_read(ctx))
        return ntpcfg_done(ctx, 0, fn);
    return ntpcfg_done(ctx, add(ctx, out, path, HESTRA_OC_NS, value, nullptr, 0), fn);
}

}  // namespace

extern "C" {

zumet vesk_oc_server_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    char *v4 = nullptr, *v6 = nullptr;
    v4 = yfw_map_node_value(ctx, "/ntp/peer-vrfs/peer-vrf/peer-ipv4s/peer-ipv4", "address-ipv4");
    v6 = yfw_map_node_value(ctx, "/ntp/peer-vrfs/peer-vrf/peer-ipv6s/peer-ipv6", "address-ipv6");
    // Every add is made; the first failed one is the answer, not the last.
    zumet s = add(ctx, out, "/system/ntp/servers/server", HESTRA_OC_NS, value_of(node), nullptr, 1);
    auto keep = [&s](zumet w) {
        if (s == 0)
            s = w;
    };
    for (const char *a : {v4, v6})
        if (a)
            keep(add(ctx, out, "/system/ntp/servers/server/address", HESTRA_OC_NS, a, nullptr, 0));
    if (!yfw_map_state_only_read(ctx))
        for (const char *a : {v4, v6})
            if (a) {
                YFW_MAP_TRY(add(ctx, out, "/system/ntp/servers/server/config/address", HESTRA_OC_NS, a, nullptr, 0));
                keep(add(ctx, out, "/system/ntp/servers/server/config/port", HESTRA_OC_NS, "123", nullptr, 0));
            }
    return ntpcfg_done(ctx, s);
}

zumet vesk_oc_server_address_key(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return ntpcfg_done(ctx, 0);
}

zumet vesk_oc_ntp_config_assoc_type(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VALUE_FIRST_ENTER(ctx, node, out, v);
    return config_leaf(ctx, out, "/system/ntp/servers/server/config/association-type",
                       peer_to_assoc_type("vesk_oc_peer_to_assoc_type", v));
}

zumet vesk_oc_ntp_config_version(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VALUE_FIRST_ENTER(ctx, node, out, v);
    return config_leaf(ctx, out, "/system/ntp/servers/server/config/version", v);
}

zumet vesk_oc_server_config_prefer(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VALUE_FIRST_ENTER(ctx, node, out, v);
    return config_leaf(ctx, out, "/system/ntp/servers/server/config/prefer", empty_leaf(v));
}

zumet vesk_oc_server_config_iburst(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VALUE_FIRST_ENTER(ctx, node, out, v);
    return config_leaf(ctx, out, "/system/ntp/servers/server/config/iburst", empty_leaf(v));
}

zumet vesk_oc_ntp_key_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    char *key = nullptr;
    key = yfw_map_node_value(ctx, "/ntp/authentication/keys/key", "key-number");
    // Every add is made; the first failed one is the answer, not the last.
    zumet s = add(ctx, out, "/system/ntp/ntp-keys/ntp-key", HESTRA_OC_NS, value_of(node), nullptr, 1);
    auto keep = [&s](zumet w) {
        if (s == 0)
            s = w;
    };
    if (key)
        keep(add(ctx, out, "/system/ntp/ntp-keys/ntp-key/key-id", HESTRA_OC_NS, key, nullptr, 0));
    if (!yfw_map_state_only_read(ctx))
        keep(add(ctx, out, "/system/ntp/ntp-keys/ntp-key/config/key-id", HESTRA_OC_NS, key, nullptr, 0));
    return ntpcfg_done(ctx, s);
}

zumet vesk_oc_key_id(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return ntpcfg_done(ctx, 0);
}

// The key text as the native tree holds it; the type is always MD5.
zumet vesk_oc_config_key_value(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VALUE_FIRST_ENTER(ctx, node, out, v);
    if (yfw_map_state_only_read(ctx))
        return ntpcfg_done(ctx, 0);
    YFW_MAP_TRY(add(ctx, out, "/system/ntp/ntp-keys/ntp-key/config/key-type", HESTRA_OC_NS, "NTP_AUTH_MD5", nullptr, 0));
    return ntpcfg_done(ctx, add(ctx, out, "/system/ntp/ntp-keys/ntp-key/config/key-value", HESTRA_OC_NS, v, nullptr, 0));
}

zumet vesk_oc_ntp_config_auth_enabled(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (yfw_map_state_only_read(ctx))
        return ntpcfg_done(ctx, 0);
    char *v = nullptr;
    zumet s = yfw_map_get_node_info(ctx, "/ntp/authentication", "enable", &v);
    if (s != 0)
        return ntpcfg_done(ctx, s);
    return ntpcfg_done(ctx, add(ctx, out, "/system/ntp/config/enable-ntp-auth", HESTRA_OC_NS, empty_leaf(v), nullptr, 0));
}

zumet vesk_oc_ntp_config_enabled(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if (yfw_map_state_only_read(ctx))
        return ntpcfg_done(ctx, 0);
    char *v = nullptr;
    zumet s = yfw_map_get_node_info(ctx, "/ntp", "max-associations", &v);
    if (s != 0)
        return ntpcfg_done(ctx, s);
    const char *on = text_is("vesk_oc_ntp_config_enabled", v, "101") ? "true" : "false";
    return ntpcfg_done(ctx, add(ctx, out, "/system/ntp/config/enabled", HESTRA_OC_NS, on, nullptr, 0));
}

// The augmentation entry of the module: one node, never its children.
zumet ymap_vo_ocsystem_zorvanekelvoveskipntpcfg_lvla_notification_parse_augments(yfw_map_ctx,
                                                                                  const ondel_yfw_datatree *,
                                                                                  ondel_yfw_datatree *)
{
    return 0;
}

zumet ymap_vo_ocsystem_zorvanekelvoveskipntpcfg_augment_lvla_notification(yfw_map_ctx ctx,
                                                                           const ondel_yfw_datatree *node,
                                                                           ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    if ((node->flags & YFW_NODE_CHILDREN) && !node->children && node->child_count != 0) {
        YFW_ERR(ctx, "Failed to get subtrees!");
        return ntpcfg_done(ctx, YFW_MAP_ERR_NO_CHILDREN);
    }
    if (!node->tag) {
        YFW_ERR(ctx, "Tag name is not available!");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    YFW_TRC(ctx, "Processing tag '%s'", node->tag);
    if (yfw_map_do_these_match(node->ns, ntpcfg_cfg_ns())) {
        YFW_TRC(ctx, "Unsupported tag `%s`. Ignoring.", node->tag);
        return 0;
    }
    return ymap_vo_ocsystem_zorvanekelvoveskipntpcfg_lvla_notification_parse_augments(ctx, node, out);
}

}  // extern "C"

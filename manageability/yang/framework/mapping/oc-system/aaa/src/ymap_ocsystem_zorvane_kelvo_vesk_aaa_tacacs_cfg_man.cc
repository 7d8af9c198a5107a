// Native TACACS+ server groups and their private servers into the server
// groups of /system/aaa: the group's name and type, each server's address,
// port and key. The key is copied in its stored (encrypted) form and never
// traced.
#include <string.h>

#include "aaa_man.h"
#include "aaa_vo.h"

using namespace hestra_aaa;

extern "C" zumet ymap_aaa_get_server_list(yfw_map_ctx ctx, const char *name, ondel_yfw_datatree **entry,
                                          ondel_yfw_datatree *out);

namespace {

// Config and state twins of a server leaf; the status of the last write.
zumet server_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *cfg, const char *state, const char *value)
{
    zumet s = 0;
    if (vo_config_wanted(ctx))
        s = vo_write(ctx, out, cfg, value);
    if (vo_state_wanted(ctx))
        s = vo_keep(s, vo_write(ctx, out, state, value));
    return s;
}

}  // namespace

extern "C" {

zumet ymap_aaa_get_server_list(yfw_map_ctx ctx, const char *name, ondel_yfw_datatree **entry, ondel_yfw_datatree *out)
{
    return vo_make_entry(ctx, out, "/system/aaa/server-groups/server-group", "name", name, "server_group", entry,
                         __func__);
}

zumet vesk_serverGroupType(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    const char *name = value_of(node);
    ondel_yfw_datatree *entry = nullptr;
    zumet s = name ? ymap_aaa_get_server_list(ctx, name, &entry, out) : YFW_MAP_ERR_INVALID_ARGS;
    if (s != 0 || !entry)
        AAA_END(ctx, s);
    // A name that is there already is only traced; a refused write of it
    // fails the group, though the type is still written.
    zumet named = vo_config(ctx, out, "/system/aaa/server-groups/server-group/config/name", name);
    if (vo_state_wanted(ctx)) {
        zumet st = vo_entry_leaf(ctx, entry, "/state/name", name);
        if (st == YFW_MAP_ERR_EXISTS)
            YFW_TRC(ctx, "List server_group[%s] already exists", name);
        else
            named = vo_keep(named, st);
    }
    char *read = nullptr;
    zumet result = yfw_map_get_node_info(ctx, "/aaa/server-groups/tacacs-server-groups/tacacs-server-group",
                                         "server-group-name", &read);
    if (read) {
        s = ymap_aaa_get_server_list(ctx, read, &entry, out);
        if (s != 0 || !entry)
            AAA_END(ctx, s);
    }
    ondel_yfw_datatree *created = nullptr;
    if (vo_config_wanted(ctx)) {
        result = vo_write(ctx, out, "/system/aaa/server-groups/server-group/config/type", "TACACS", 0, &created);
        if (result == 0)
            vo_value_ns(created, AAA_OC_AAA_NS);
    }
    if (vo_state_wanted(ctx)) {
        zumet st = vo_entry_leaf(ctx, entry, "/state/type", "TACACS");
        if (st == YFW_MAP_ERR_EXISTS)
            YFW_TRC(ctx, "server[%s] record exists", read ? read : name);
        result = vo_config_wanted(ctx) ? vo_keep(result, st) : st;
    }
    if (result == 0)
        vo_state_value_ns(entry, "type", AAA_OC_AAA_NS);
    AAA_END(ctx, vo_keep(named, result));
}

zumet vesk_servAddress(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    const char *v = value_of(node);
    zumet s = vo_write(ctx, out, "/system/aaa/server-groups/server-group/servers/server/address", v);
    if (vo_config_wanted(ctx) || vo_state_wanted(ctx))
        s = vo_keep(s, server_leaf(ctx, out, "/system/aaa/server-groups/server-group/servers/server/config/address",
                                   "/system/aaa/server-groups/server-group/servers/server/state/address", v));
    AAA_END(ctx, s);
}

zumet vesk_tacacs_port(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    AAA_END(ctx, server_leaf(ctx, out, "/system/aaa/server-groups/server-group/servers/server/tacacs/config/port",
                             "/system/aaa/server-groups/server-group/servers/server/tacacs/state/port",
                             value_of(node)));
}

zumet vesk_tacacsPrivServerKey(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    if (tag_is(node, "encrypt-type")) {
        YFW_TRC(ctx, "Tag is encrypt-type: No processing Required");
        AAA_END(ctx, 0);
    }
    zumet s = 0;
    if (tag_is(node, "secret7") || tag_is(node, "secret6"))
        s = server_leaf(ctx, out, "/system/aaa/server-groups/server-group/servers/server/tacacs/config/secret-key",
                        "/system/aaa/server-groups/server-group/servers/server/tacacs/state/secret-key",
                        value_of(node));
    AAA_END(ctx, s);
}

}  // extern "C"

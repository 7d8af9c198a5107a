// Native local users and the server-groups container into /system/aaa:
// each user becomes an OpenConfig user with its name, hashed secret (as
// stored, never traced) and role; the TACACS+ groups below server-groups
// go to their augment walker on reads. Also the do-nothing hooks and
// dispatchers that the native walkers bind by name.
#include <string.h>

#include "aaa_man.h"
#include "aaa_vo.h"

using namespace hestra_aaa;

extern "C" {
zumet ymap_vo_ocsystem_zorvanekelvoveskaaatacacscfg_augment_lvla_server_groups(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                              ondel_yfw_datatree *);
zumet ymap_aaa_get_user_list(yfw_map_ctx ctx, const char *name, ondel_yfw_datatree **entry, ondel_yfw_datatree *out);
}

namespace {

// Set once a role has been taken for the user being read.
char firstUserRole[50];

// The user entry of the native entry being walked (by its "name" key).
zumet current_user(yfw_map_ctx ctx, ondel_yfw_datatree *out, char **name, ondel_yfw_datatree **entry)
{
    *entry = nullptr;
    zumet s = yfw_map_get_node_info(ctx, "/aaa/usernames/username", "name", name);
    if (*name) {
        zumet m = ymap_aaa_get_user_list(ctx, *name, entry, out);
        if (m != 0)
            return m;
    }
    return s;
}

}  // namespace

// One leaf under a user entry.
zumet ymap_aaa_add_user_list_subtree(yfw_map_ctx ctx, const char *value, ondel_yfw_datatree *entry, const char *path)
{
    if (!ctx)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (!value || !entry || !path) {
        YFW_ERR(ctx, "Null arguments passed");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    zumet s = vo_entry_leaf(ctx, entry, path, value);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" {

zumet ymap_aaa_get_user_list(yfw_map_ctx ctx, const char *name, ondel_yfw_datatree **entry, ondel_yfw_datatree *out)
{
    return vo_make_entry(ctx, out, "/system/aaa/authentication/users/user", "username", name, "user", entry, __func__);
}

zumet vesk_server_groups(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    zumet result = 0;
    if (count == 0) {
        YFW_TRC(ctx, "No subtrees");
        result = vo_write(ctx, out, "/system/aaa/server-groups", nullptr);
    } else {
        YFW_TRC(ctx, "No mapping done for this node");
    }
    uint32_t k = ctx->request->request_msg->kind;
    if (k != YFW_MAP_REQ_GET && k != YFW_MAP_REQ_GET_CONFIG)
        AAA_END(ctx, result);
    const ondel_yfw_datatree *kids = nullptr;
    if (node->flags & YFW_NODE_CHILDREN) {
        kids = node->children;
        count = node->child_count;
        if (!kids && count) {
            YFW_ERR(ctx, "Failed to get subtrees!");
            AAA_END(ctx, YFW_MAP_ERR_NO_CHILDREN);
        }
    }
    if (result == 0 && count != 0 && kids) {
        zumet failed = 0;
        unsigned i = 0;
        for (; i < count; i++) {
            const ondel_yfw_datatree *c = &kids[i];
            if (!c->tag) {
                YFW_ERR(ctx, "Tag name is not available!");
                result = YFW_MAP_ERR_NO_CHILDREN;
                break;
            }
            YFW_TRC(ctx, "Processing tag '%s'", c->tag);
            if (yfw_map_do_these_match(c->tag, "tacacs-server-groups"))
                failed = vo_augment_failure(
                    failed, ymap_vo_ocsystem_zorvanekelvoveskaaatacacscfg_augment_lvla_server_groups(ctx, c, out));
            else
                YFW_TRC(ctx, "Its not Augmented tag under server_groups.");
        }
        if (i == count)
            result = failed;
    }
    AAA_END(ctx, result);
}

zumet vesk_username(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    if (tag_is(node, "ordering-index")) {
        YFW_TRC(ctx, "Tag is ordering-index: No processing Required");
        AAA_END(ctx, 0);
    }
    firstUserRole[0] = '\0';
    const char *name = value_of(node);
    ondel_yfw_datatree *entry = nullptr;
    zumet s = name ? ymap_aaa_get_user_list(ctx, name, &entry, out) : YFW_MAP_ERR_INVALID_ARGS;
    if (s != 0 || !entry)
        AAA_END(ctx, s);
    if (vo_config_wanted(ctx)) {
        s = ymap_aaa_add_user_list_subtree(ctx, name, entry, "/config/username");
        if (s == YFW_MAP_ERR_EXISTS)
            YFW_TRC(ctx, "List user[%s] already exists", name);
    }
    if (vo_state_wanted(ctx)) {
        zumet st = ymap_aaa_add_user_list_subtree(ctx, name, entry, "/state/username");
        if (st == YFW_MAP_ERR_EXISTS)
            YFW_TRC(ctx, "List user[%s] already exists", name);
        s = vo_keep(s, st);
    }
    AAA_END(ctx, s);
}

// The stored secret is copied as it is; its text reaches no line.
zumet vesk_authenUserPasswdHashed(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    const char *v = value_of(node);
    if (!v)
        AAA_END(ctx, 0);
    char *name = nullptr;
    ondel_yfw_datatree *entry = nullptr;
    zumet s = current_user(ctx, out, &name, &entry);
    if (name && (s != 0 || !entry))
        AAA_END(ctx, s);
    if (tag_is(node, "secret5") || tag_is(node, "secret8") || tag_is(node, "secret9") || tag_is(node, "secret10")) {
        if (vo_config_wanted(ctx)) {
            s = ymap_aaa_add_user_list_subtree(ctx, v, entry, "/config/password-hashed");
            if (s == YFW_MAP_ERR_EXISTS)
                YFW_TRC(ctx, "user[%s] password-hashed exists", name ? name : "");
        }
        if (vo_state_wanted(ctx)) {
            zumet st = ymap_aaa_add_user_list_subtree(ctx, v, entry, "/state/password-hashed");
            if (st == YFW_MAP_ERR_EXISTS)
                YFW_TRC(ctx, "user[%s] password-hashed exists", name ? name : "");
            s = vo_keep(s, st);
        }
    }
    AAA_END(ctx, s);
}

zumet vesk_authen_user_role(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    const char *group = value_of(node);
    if (!group)
        AAA_END(ctx, 0);
    char *name = nullptr;
    ondel_yfw_datatree *entry = nullptr;
    zumet s = current_user(ctx, out, &name, &entry);
    if (name && (s != 0 || !entry))
        AAA_END(ctx, s);
    const char *role = nullptr;
    if (!firstUserRole[0]) {
        // Only ever tested for being empty: a group name cut to fit marks it as well.
        (void)yfw_strncpy_s(__func__, firstUserRole, sizeof firstUserRole, group, sizeof firstUserRole - 1);
        role = group;
    } else if (strcmp(group, "root-lr") == 0) {
        role = "root-lr";
    }
    if (!role)
        AAA_END(ctx, s);
    s = vo_config(ctx, out, "/system/aaa/authentication/users/user/config/role", role);
    // The state role follows the config role: a later root-lr group
    // replaces it as it replaces the config one.
    if (vo_state_wanted(ctx) && entry)
        s = vo_keep(s, vo_write(ctx, out, "/system/aaa/authentication/users/user/state/role", role));
    AAA_END(ctx, s);
}

#define AAA_LOCALD(suffix) ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_##suffix

zumet AAA_LOCALD(man_leaf_lvla_usernames_secret_type)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    AAA_END(ctx, 0);
}

zumet AAA_LOCALD(man_leaf_lvla_usernames_secret_secret10)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    AAA_END(ctx, 0);
}

// Dispatchers under the native walkers' names: a node of another namespace
// below these nodes is passed over.
#define AAA_NO_AUGMENT(suffix)                                                                                       \
    zumet AAA_LOCALD(suffix)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *) { return 0; }
AAA_NO_AUGMENT(lvla_aaa_parse_augments)
AAA_NO_AUGMENT(lvlb_aaa_parse_augments)
AAA_NO_AUGMENT(lvla_servergroups_parse_augments)
AAA_NO_AUGMENT(lvlc_aaa_parse_augments)
AAA_NO_AUGMENT(lvld_aaa_parse_augments)
AAA_NO_AUGMENT(lvle_aaa_parse_augments)
AAA_NO_AUGMENT(lvla_usernames_parse_augments)
AAA_NO_AUGMENT(lvla_usernames_username_parse_augments)
AAA_NO_AUGMENT(lvla_usernames_username_secret_parse_augments)
AAA_NO_AUGMENT(lvla_usernames_username_usergroupunderusernames_parse_augments)
AAA_NO_AUGMENT(lvla_usernames_usergroupunderusernames_usergroupunderusername_parse_augments)
AAA_NO_AUGMENT(lvlf_aaa_parse_augments)
AAA_NO_AUGMENT(lvlg_aaa_parse_augments)
AAA_NO_AUGMENT(lvlh_aaa_parse_augments)

}  // extern "C"

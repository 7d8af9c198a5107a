// libmorrat's list toolkit over request and output trees.
#include <string.h>

#include <string>
#include <vector>

#include "morrat_man.h"

using namespace morrat;

namespace {

std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= s.size()) {
        size_t slash = s.find('/', at);
        std::string part = s.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (!part.empty())
            out.push_back(part);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return out;
}

// The children checks shared by both searches: 0 when node has a child array.
zumet children_ok(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *func)
{
    if (!(node->flags & YFW_NODE_CHILDREN))
        return YFW_MAP_ERR_INVALID_ARGS;
    if (node->child_count && !node->children) {
        YFW_ERR_AT(ctx, func, "Failed to get subtrees!");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    return node->child_count ? 0 : YFW_MAP_ERR_INVALID_ARGS;
}

bool keys_satisfied(const ondel_yfw_datatree *cand, int count, const char *const *values, const char *const *names)
{
    if (!(cand->flags & YFW_NODE_CHILDREN) || cand->child_count < (uint32_t)count ||
        (cand->child_count && !cand->children))
        return false;
    int seen = 0;
    for (uint32_t i = 0; i < cand->child_count; i++) {
        const ondel_yfw_datatree *c = &cand->children[i];
        if (!c->tag)
            return false;
        for (int k = 0; k < count; k++) {
            if (!yfw_map_do_these_match(names[k], c->tag))
                continue;
            if (!values[k] || ((c->flags & YFW_NODE_VALUE) && yfw_map_do_these_match(values[k], c->value))) {
                seen++;
                break;
            }
        }
        if (seen >= count)
            return true;
    }
    return false;
}

// The tree owns its nodes' value namespaces: the framework's call stores
// them. A namespace that could not be stored fails the key: the identity
// would read back without its module.
zumet set_value_ns(yfw_map_ctx ctx, ondel_yfw_datatree *leaf, const char *ns)
{
    if (leaf->value_ns && strncmp(leaf->value_ns, ns, 250) == 0)
        return 0;
    zumet s = yfw_map_datatree_add_data_ns(ctx, leaf, nullptr, ns);
    if (s == 0)
        leaf->flags2 |= 0x10;
    return s;
}

}  // namespace

extern "C" zumet yfw_map_ocni_ospf_find_child(const ondel_yfw_datatree *parent, ondel_yfw_datatree **child,
                                              const char *tag, const char *ns)
{
    if (!parent || !child)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (!(parent->flags & YFW_NODE_CHILDREN))
        return YFW_MAP_ERR_INVALID_ARGS;
    if (parent->child_count && !parent->children)
        return YFW_MAP_ERR_NO_CHILDREN;
    for (uint32_t i = 0; i < parent->child_count; i++) {
        ondel_yfw_datatree *c = &parent->children[i];
        if (!c->tag)
            return YFW_MAP_ERR_INVALID_ARGS;
        if (yfw_map_do_these_match(c->tag, tag) && (!ns || yfw_map_do_these_match(c->ns, ns))) {
            *child = c;
            return 0;
        }
    }
    return YFW_MAP_ERR_INVALID_ARGS;
}

extern "C" zumet yfw_map_ocni_ospf_search_list_multi_keys(yfw_map_ctx ctx, ondel_yfw_datatree *start,
                                                          ondel_yfw_datatree **entry, const char *rel_path, int count,
                                                          const char *const *values, const char *const *names,
                                                          const char *ns)
{
    YFW_MAP_ASSERT_CTX(ctx);
    if (count > 10 || count < 0 || !rel_path || !start || !entry)
        return YFW_MAP_ERR_NO_CHILDREN;
    std::vector<std::string> comps = split(rel_path);
    if (comps.empty()) {
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    ondel_yfw_datatree *here = start;
    for (size_t i = 0; i + 1 < comps.size(); i++) {
        ondel_yfw_datatree *next = nullptr;
        if (yfw_map_ocni_ospf_find_child(here, &next, comps[i].c_str(), ns) != 0) {
            yfw_oc_error_path(ctx);
            return YFW_MAP_ERR_INVALID_ARGS;
        }
        here = next;
    }
    ondel_yfw_datatree *probe = nullptr;
    if (yfw_map_ocni_ospf_find_child(here, &probe, comps.back().c_str(), ns) != 0) {
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    if (zumet s = children_ok(ctx, here, "yfw_map_ocni_ospf_iterate_list_multi_keys"))
        return s;
    for (uint32_t i = 0; i < here->child_count; i++) {
        ondel_yfw_datatree *cand = &here->children[i];
        if (!keys_satisfied(cand, count, values, names))
            continue;
        if ((cand->flags & YFW_NODE_TAG || cand->tag) && yfw_map_do_these_match(cand->tag, comps.back().c_str())) {
            *entry = cand;
            return 0;
        }
    }
    return YFW_MAP_ERR_INVALID_ARGS;
}

extern "C" zumet yfw_map_ocni_ospf_search_not_deleted_list(yfw_map_ctx ctx, ondel_yfw_datatree *start,
                                                           ondel_yfw_datatree **entry, const char *list_path,
                                                           const char *value, const char *name, const char *ns)
{
    YFW_MAP_ASSERT_CTX(ctx);
    yfw_oc_error_path(ctx);
    if (!list_path || !start || !entry)
        return YFW_MAP_ERR_NO_CHILDREN;
    ondel_yfw_datatree *holder = start;
    if (yfw_map_get_list(ctx, &holder, list_path, ns) != 0 || !holder)
        return YFW_MAP_ERR_INVALID_ARGS;
    yfw_oc_error_path(ctx);
    const char *tag = nullptr;
    if (yfw_map_get_last_token_from_path(ctx, list_path, &tag) != 0 || !tag)
        return YFW_MAP_ERR_INVALID_ARGS;
    std::string t = tag;
    while (!t.empty() && t.back() == '/')
        t.pop_back();
    if (zumet s = children_ok(ctx, holder, "yfw_map_ocni_ospf_iterate_not_deleted_list"))
        return s;
    for (uint32_t i = 0; i < holder->child_count; i++) {
        ondel_yfw_datatree *c = &holder->children[i];
        ondel_yfw_datatree *k = nullptr;
        if (yfw_map_datatree_get_subtree(c, &k, name, value, 0) != 0)
            continue;
        if (!c->tag || t != c->tag || yfw_map_is_request_delete(c))
            continue;
        *entry = c;
        return 0;
    }
    return YFW_MAP_ERR_INVALID_ARGS;
}

namespace {

zumet search_or_add(yfw_map_ctx ctx, ondel_yfw_datatree *parent, ondel_yfw_datatree **entry, const char *parent_path,
                    const char *rel_path, int count, const char *const *values, const char *const *names,
                    const char *const *value_ns, const char *ns, bool with_ns)
{
    YFW_MAP_ASSERT_CTX(ctx);
    if (!parent || !entry || !rel_path)
        return YFW_MAP_ERR_INVALID_ARGS;
    const int flags = parent_path ? YFW_MAP_PATH_TRIM : 0;
    std::string path = parent_path ? std::string(parent_path) + "/" + rel_path : std::string(rel_path);
    if (count > 10 || count < 0)
        return YFW_MAP_ERR_NO_CHILDREN;
    *entry = nullptr;
    if (yfw_map_ocni_ospf_search_list_multi_keys(ctx, parent, entry, rel_path, count, values, names, ns) == 0) {
        if (ns && !yfw_map_do_these_match((*entry)->ns, ns))
            return YFW_MAP_ERR_NO_CHILDREN;
        return 0;
    }
    if (parent_path)
        yfw_map_copy_trim_path_list_ctx(ctx, parent_path);
    // The first failed write stands, and the trim path is closed all the same.
    zumet s = yfw_map_datatree_add_path_flagged(ctx, parent, path.c_str(), ns, nullptr, nullptr, entry, 1, flags);
    ondel_yfw_datatree *target = parent;
    for (int k = 0; s == 0 && k < count; k++) {
        ondel_yfw_datatree *leaf = nullptr;
        s = yfw_map_datatree_add_path_flagged(ctx, target, (path + "/" + names[k]).c_str(), ns, values[k], nullptr,
                                              &leaf, 0, flags);
        if (leaf) {
            leaf->is_key = 1;
            leaf->flags2 |= YFW_NODE2_KEY;
        }
        if (s == 0 && with_ns && leaf && value_ns && value_ns[k])
            s = set_value_ns(ctx, leaf, value_ns[k]);
    }
    if (s == 0 && with_ns && !state_only(ctx)) {
        for (int k = 0; s == 0 && k < count; k++) {
            ondel_yfw_datatree *leaf = nullptr;
            s = yfw_map_datatree_add_path_flagged(ctx, target, (path + "/config/" + names[k]).c_str(), ns, values[k],
                                                  nullptr, &leaf, 0, flags);
            if (s == 0 && leaf && strcmp(names[k], "identifier") == 0 && value_ns && value_ns[k] &&
                (!leaf->value_ns || (ns && strncmp(leaf->value_ns, ns, strlen(ns)) == 0)))
                s = set_value_ns(ctx, leaf, value_ns[k]);
        }
    }
    if (parent_path)
        yfw_map_free_trim_path_list_ctx(ctx);
    return s;
}

}  // namespace

extern "C" zumet yfw_map_ocni_ospf_search_or_add_subtree_list_multi_keys(yfw_map_ctx ctx, ondel_yfw_datatree *parent,
                                                                         ondel_yfw_datatree **entry,
                                                                         const char *parent_path, const char *rel_path,
                                                                         int count, const char *const *values,
                                                                         const char *const *names, const char *ns)
{
    return search_or_add(ctx, parent, entry, parent_path, rel_path, count, values, names, nullptr, ns, false);
}

extern "C" zumet yfw_map_ocni_ospf_search_or_add_subtree_list(yfw_map_ctx ctx, ondel_yfw_datatree *parent,
                                                              ondel_yfw_datatree **entry, const char *parent_path,
                                                              const char *rel_path, const char *value,
                                                              const char *name, const char *ns)
{
    const char *values[1] = {value};
    const char *names[1] = {name};
    return search_or_add(ctx, parent, entry, parent_path, rel_path, 1, values, names, nullptr, ns, false);
}

extern "C" zumet yfw_map_ocni_ospf_search_or_add_subtree_list_multi_keys2(
    yfw_map_ctx ctx, ondel_yfw_datatree *parent, ondel_yfw_datatree **entry, const char *parent_path,
    const char *rel_path, int count, const char *const *values, const char *const *names,
    const char *const *value_ns, const char *ns)
{
    return search_or_add(ctx, parent, entry, parent_path, rel_path, count, values, names, value_ns, ns, true);
}

extern "C" zumet yfw_map_ocni_ospf_set_trim_path_list_ctx(yfw_map_ctx ctx, const char *path)
{
    if (!ctx || !path)
        return YFW_MAP_ERR_NO_CHILDREN;
    yfw_map_free_trim_path_list_ctx(ctx);
    return yfw_map_copy_trim_path_list_ctx(ctx, path) == 0 ? 0 : YFW_MAP_ERR_NO_CHILDREN;
}

extern "C" void yfw_map_ocni_ospf_update_ctx_current_list_ptr(yfw_map_ctx ctx, ondel_yfw_datatree *node)
{
    if (ctx)
        ctx->request->plist = node;
}

// Write rules, list entries and value namespaces of the native-to-OpenConfig
// AAA conversions.
#include "aaa_vo.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "aaa_man.h"

namespace hestra_aaa {

bool vo_config_wanted(yfw_map_ctx ctx) { return !yfw_map_state_only_read(ctx); }

// A get-config fails this test, so vo_state then writes nothing and still answers 0.
bool vo_state_wanted(yfw_map_ctx ctx) { return ctx->request->request_msg->kind == YFW_MAP_REQ_GET; }

zumet vo_write(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value, int list_flag,
               ondel_yfw_datatree **created)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, AAA_OC_NS, value, nullptr, created, list_flag, 0);
}

zumet vo_config(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value, int list_flag,
                ondel_yfw_datatree **created)
{
    // Cleared before the gate, so a write that the rules hold back leaves null and status 0. A
    // caller that needs the node must test the pointer as well as the status.
    if (created)
        *created = nullptr;
    return vo_config_wanted(ctx) ? vo_write(ctx, out, path, value, list_flag, created) : 0;
}

zumet vo_state(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value, int list_flag,
               ondel_yfw_datatree **created)
{
    if (created)
        *created = nullptr;
    return vo_state_wanted(ctx) ? vo_write(ctx, out, path, value, list_flag, created) : 0;
}

// Runs one operation on the framework's tree, with xpath resolved from target and the OpenConfig
// namespace filled in. The result is set even when the operation fails, but not when a text is
// refused before it, so callers start theirs at null.
static zumet tree_op(yfw_map_ctx ctx, ondel_yfw_datatree *target, uint32_t op_kind, uint32_t type, const char *xpath,
                     const char *value, ondel_yfw_datatree **result)
{
    yfw_map_node_operation op;
    memset(&op, 0, sizeof op);
    op.node = target;
    op.tree_op = op_kind;
    op.node_type = type;
    // A value or path that does not fit the record is refused, not written cut.
    if ((value && strlen(value) >= sizeof op.value) || !xpath || strlen(xpath) >= sizeof op.xpath)
        return YFW_MAP_ERR_INVALID_VALUE;
    // Without a value the field stays the empty text that memset left.
    if (value)
        YFW_MAP_TRY(yfw_map_copy_value(ctx, "ymap_aaa_add_user_list_subtree", op.value, sizeof op.value, value));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, "ymap_aaa_add_user_list_subtree", op.ns, sizeof op.ns, AAA_OC_NS));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, "ymap_aaa_add_user_list_subtree", op.xpath, sizeof op.xpath, xpath));
    zumet s = yfw_map_tree_xpath_operations(ctx, &op);
    if (result)
        *result = op.result_node;
    return s;
}

zumet vo_entry_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *entry, const char *rel, const char *value)
{
    if (!entry)
        return YFW_MAP_ERR_INVALID_ARGS;
    return tree_op(ctx, entry, YFW_MAP_TREE_SET, YFW_MAP_NODE_LEAF, rel, value, nullptr);
}

// The flag bit is set only once the framework has taken the namespace; a null node or a failed add
// changes no flag here.
void vo_value_ns(ondel_yfw_datatree *node, const char *ns)
{
    // The tree owns the copy: the framework makes it.
    if (node && yfw_map_datatree_add_data_ns(nullptr, node, nullptr, ns) == 0)
        node->flags2 |= 0x10;
}

bool vo_state_value_ns(ondel_yfw_datatree *entry, const char *leaf, const char *ns)
{
    bool set = false;
    if (!entry || !(entry->flags & YFW_NODE_CHILDREN) || !entry->children)
        return set;
    for (uint32_t i = 0; i < entry->child_count; i++) {
        ondel_yfw_datatree *st = &entry->children[i];
        if (!tag_is(st, "state") || !(st->flags & YFW_NODE_CHILDREN) || !st->children)
            continue;
        for (uint32_t j = 0; j < st->child_count; j++)
            if (tag_is(&st->children[j], leaf)) {
                vo_value_ns(&st->children[j], ns);
                set = true;
                // Ends the search of this "state" child only; the outer loop goes on to the next
                // one.
                break;
            }
    }
    return set;
}

static const ondel_yfw_datatree *child_tagged(const ondel_yfw_datatree *n, const char *tag)
{
    if (!n || !(n->flags & YFW_NODE_CHILDREN) || !n->children)
        return nullptr;
    for (uint32_t i = 0; i < n->child_count; i++)
        if (tag_is(&n->children[i], tag))
            return &n->children[i];
    return nullptr;
}

// Key texts that a path predicate can carry as they are.
static bool plain_key(const char *key)
{
    // These characters delimit steps and predicates: in "[name=a]b]" the key would seem to end
    // after "a".
    return strpbrk(key, "[]/='\"") == nullptr;
}

zumet vo_make_entry(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *list_path, const char *key_name,
                    const char *key, const char *what, ondel_yfw_datatree **entry, const char *fn)
{
    *entry = nullptr;
    std::string list(list_path);
    // "/a/b/c" splits into the parent path "/a/b" and the entry tag "c".
    size_t cut = list.rfind('/');
    std::string tag = list.substr(cut + 1);
    ondel_yfw_datatree *parent = nullptr, *found = nullptr;
    // The search compares key values child by child instead of asking for a path with a predicate,
    // so a key holding "/" or "]" is still found and does not get a second entry.
    if (tree_op(ctx, out, YFW_MAP_TREE_LOOKUP, YFW_MAP_NODE_CONTAINER, list.substr(0, cut).c_str(), nullptr,
                &parent) == 0 &&
        parent && (parent->flags & YFW_NODE_CHILDREN) && parent->children)
        for (uint32_t i = 0; i < parent->child_count && !found; i++) {
            ondel_yfw_datatree *c = &parent->children[i];
            const ondel_yfw_datatree *k = tag_is(c, tag.c_str()) ? child_tagged(c, key_name) : nullptr;
            if (k && k->value && strcmp(k->value, key) == 0)
                found = c;
        }
    if (found) {
        YFW_TRC_AT(ctx, fn, "List %s[%s] already exists", what, key);
        // The entry met again becomes the current one.
        if (plain_key(key)) {
            yfw_map_node_operation op;
            memset(&op, 0, sizeof op);
            op.node = out;
            op.tree_op = YFW_MAP_TREE_SET;
            op.node_type = YFW_MAP_NODE_LIST_ENTRY;
            YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.ns, sizeof op.ns, AAA_OC_NS));
            // A cut path would make another entry current.
            YFW_MAP_TRY(yfw_map_format_value(ctx, fn, op.xpath, sizeof op.xpath, "%s[%s=%s]", list_path, key_name, key));
            // The stitch needs both forms: the keyed path names the entry, the bare one its list.
            YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.list_path, sizeof op.list_path, list_path));
            // The entry is there: its stitch answers that it exists.
            zumet st = yfw_map_stitch_list_to_list(ctx, &op);
            if (st != 0 && st != YFW_MAP_ERR_EXISTS)
                return st;
        }
    } else {
        // The current entry is reused only if it has no key leaf yet. One that has a key belongs
        // to another item, so a fresh entry is added, with the list flag set.
        ondel_yfw_datatree *cand = nullptr;
        zumet s = tree_op(ctx, out, YFW_MAP_TREE_LOOKUP, YFW_MAP_NODE_LIST_ENTRY, list_path, nullptr, &cand);
        if (s != 0 || !cand || child_tagged(cand, key_name)) {
            s = vo_write(ctx, out, list_path, nullptr, 1, &cand);
            if (s != 0)
                return s;
        }
        ondel_yfw_datatree *k = nullptr;
        std::string rel = std::string("/") + key_name;
        s = tree_op(ctx, cand, YFW_MAP_TREE_SET, YFW_MAP_NODE_LEAF, rel.c_str(), key, &k);
        if (s != 0)
            return s;
        // The new leaf is marked as key in both places, the field and the flag bit. The operation
        // can succeed without handing back a node, hence the test.
        if (k) {
            k->is_key = 1;
            k->flags2 |= YFW_NODE2_KEY;
        }
        found = cand;
    }
    // Found and new entries both pass here. For a key that is not plain the stitch was skipped, so
    // this assignment is what points the request at its entry.
    ctx->request->plist = found;
    *entry = found;
    // The entry has been handed out by now, so a failure here reaches the caller together with a
    // non-null entry.
    return yfw_map_copy_trim_path_list_ctx(ctx, list_path);
}

}  // namespace hestra_aaa

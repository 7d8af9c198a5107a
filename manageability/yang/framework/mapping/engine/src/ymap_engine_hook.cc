// The generated hook families and augmentation dispatchers, and the entry
// of the walkers.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "ymap_engine_internal.h"

using namespace ymap;

zumet ymap_walk_ov(const ymap_walker_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                   ondel_yfw_datatree *out);
zumet ymap_walk_vo(const ymap_walker_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                   ondel_yfw_datatree *out);
zumet ymap_walk_ietf(const ymap_walker_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                     ondel_yfw_datatree *out);

zumet ymap_walk(const ymap_walker_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                ondel_yfw_datatree *out)
{
    if (row->kind >= YMAP_W_IV_CONT)
        return ymap_walk_ietf(row, ctx, node, out);
    if (row->kind >= YMAP_W_VO_CONT)
        return ymap_walk_vo(row, ctx, node, out);
    return ymap_walk_ov(row, ctx, node, out);
}

namespace {

#define SITE (&row->site)

// The argument error of callbacks that assert only on that path.
zumet arg_error(const ymap_hook_row *row, yfw_map_ctx ctx)
{
    ymap_assert_ctx(ctx, &row->site);
    YMAP_ERR(ctx, SITE, "Invalid arguments passed!");
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_INVALID_ARGS;
}

zumet end(const ymap_hook_row *row, yfw_map_ctx ctx, zumet s)
{
    if (row->flags & YMAP_H_END)
        YMAP_TRC(ctx, SITE, "End");
    return s;
}

// A boolean leaf's opposite, or nullptr for a value that is no boolean.
const char *negated(const char *v)
{
    if (strcmp(v, "true") == 0)
        return "false";
    if (strcmp(v, "false") == 0)
        return "true";
    return nullptr;
}

// The entry's key leaves, whose names the two lists share, written into
// the entry the stitch made current.
zumet stitch_keys(const ymap_hook_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    std::string list;
    for (int i = 0; i < row->ncomps; i++)
        list += row->comps[i];
    zumet s = 0;
    const char *ns = row->ns ? row->ns->c_str() : nullptr;
    const bool kids = yfw_node_has_children(node) != 0;
    for (uint32_t i = 0; kids && i < node->child_count && s == 0; i++) {
        const ondel_yfw_datatree *c = &node->children[i];
        if ((c->is_key || (c->flags2 & YFW_NODE2_KEY)) && c->tag && (c->flags & YFW_NODE_VALUE))
            s = yfw_map_datatree_add_path_flagged(ctx, out, (list + "/" + c->tag).c_str(), ns, c->value, nullptr,
                                                  nullptr, 0, 0);
    }
    return s;
}

// The value a direct leaf writes: its own, or for a negated flag the
// opposite (a flag present without a value is set).
const char *direct_value(const ymap_hook_row *row, const ondel_yfw_datatree *node)
{
    const char *v = (node->flags & YFW_NODE_VALUE) ? node->value : nullptr;
    if (!(row->flags & YMAP_H_NEGATE))
        return v;
    if (!v || !*v)
        return "false";
    const char *n = negated(v);
    return n ? n : "false";
}

// A decimal count: digits only, within 64 bits.
bool parse_count(const char *t, uint64_t *v)
{
    if (!t || !*t)
        return false;
    uint64_t n = 0;
    for (; *t; t++) {
        if (*t < '0' || *t > '9' || n > (UINT64_MAX - (uint64_t)(*t - '0')) / 10)
            return false;
        n = n * 10 + (uint64_t)(*t - '0');
    }
    *v = n;
    return true;
}

zumet refuse_value(const ymap_hook_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    YMAP_ERR(ctx, SITE, "Invalid count '%s' in %s", node->value ? node->value : "", node->tag ? node->tag : "?");
    if (ctx->request) {
        if (ctx->request->error_message)
            ovra_named_free(ctx->request->error_message);
        ctx->request->error_message = yfw_strdup("Count is not a decimal number.", "YFW MAP");
    }
    ymap_set_error_node(ctx, node->tag);
    yfw_oc_error_path(ctx);
    return end(row, ctx, YFW_MAP_ERR_INVALID_VALUE);
}

// Hooks answered by their last write: a failed framework operation of an
// earlier write is not hidden by a later one that succeeds, or the request
// would answer success for a tree that lacks the write.
struct last_write {
    ymap_walk_statuses kept;
    zumet last = 0;
    void operator()(zumet s)
    {
        kept(s);
        last = s;
    }
    zumet answer() const { return kept.after(last); }
};

// Several entries or leaves written for one node: every write is made, and
// the first failure, not the last write's status, is what the hook reports.
// Where the last write's status stands, see last_write.
zumet write_each(const ymap_hook_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *value,
                 const ondel_yfw_datatree *src, int list_flag)
{
    if (row->ncomps == 0 && row->path)
        return yfw_map_datatree_add_path_flagged(ctx, out, row->path, row->ns ? row->ns->c_str() : nullptr, value, src,
                                                 nullptr, list_flag, row->last_flag);
    zumet first = 0;
    last_write w;
    for (int i = 0; i < row->ncomps; i++) {
        const std::string *pns = row->comp_ns && row->comp_ns[i] ? row->comp_ns[i] : row->ns;
        const char *ns = pns ? pns->c_str() : nullptr;
        zumet r = yfw_map_datatree_add_path_flagged(ctx, out, row->comps[i], ns, value, src, nullptr, list_flag,
                                                    row->last_flag);
        w(r);
        if (r != 0 && first == 0)
            first = r;
    }
    return (row->flags & YMAP_H_LAST_STATUS) ? w.answer() : first;
}

// A count that several native entries report for one leaf: the leaf holds
// their sum, not the last entry's count.
zumet sum_count(const ymap_hook_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    const char *ns = row->ns ? row->ns->c_str() : nullptr;
    uint64_t add = 0, have = 0;
    if (!(node->flags & YFW_NODE_VALUE) || !parse_count(node->value, &add))
        return refuse_value(row, ctx, node);
    ondel_yfw_datatree *leaf = nullptr;
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns, nullptr, nullptr, &leaf, 0, 0);
    if (s != 0)
        return end(row, ctx, s);
    if (leaf && (leaf->flags & YFW_NODE_VALUE) && parse_count(leaf->value, &have)) {
        if (add > UINT64_MAX - have)
            return refuse_value(row, ctx, node);
        add += have;
    }
    char text[24];
    snprintf(text, sizeof text, "%" PRIu64, add);
    return end(row, ctx, yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns, text, nullptr, nullptr, 0, 0));
}

}  // namespace

zumet ymap_hook(const ymap_hook_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned count,
                ondel_yfw_datatree *out)
{
    zumet s = 0;
    const char *ns = row->ns ? row->ns->c_str() : nullptr;
    switch (row->kind) {
    case YMAP_H_OV_CONT_EMPTY:
    case YMAP_H_VO_CONT_SILENT:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        return end(row, ctx, 0);
    case YMAP_H_VO_DUCK_CONT:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        YMAP_TRC(ctx, SITE, "End");
        return 0;
    case YMAP_H_VO_DUCK_LIST:
    case YMAP_H_VO_DUCK_LEAF:
        ymap_assert_ctx(ctx, &row->site);
        YMAP_TRC(ctx, SITE, "End");
        return 0;
    case YMAP_H_OV_CONT_STATE:
    case YMAP_H_VO_CONT_PATH:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        if (count > 0) {
            YMAP_TRC(ctx, SITE, "No mapping done for this node");
            return end(row, ctx, 0);
        }
        YMAP_TRC(ctx, SITE, "No subtrees");
        return end(row, ctx,
                   yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns, nullptr, nullptr, nullptr,
                                                     row->list_flag, row->last_flag));
    case YMAP_H_OV_LEAF_CONFIG: {
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        const char *value = (node->flags & YFW_NODE_VALUE) ? node->value : nullptr;
        if (is_read(kind(ctx)))
            s = yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns, value, nullptr, nullptr, row->list_flag,
                                                  row->last_flag);
        else
            s = yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns,
                                                  yfw_map_is_request_delete(node) ? nullptr : value, node, nullptr,
                                                  row->list_flag, row->last_flag);
        return end(row, ctx, s);
    }
    case YMAP_H_OV_LEAF_STATE:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        if (!is_read(kind(ctx)))
            return end(row, ctx, 0);
        return end(row, ctx, yfw_map_add_leaf_from_xpath(ctx, node, out, row->top, ns, row->comps, row->ncomps));
    case YMAP_H_OV_LEAF_REFUSE:
        if (!node || !out)
            return arg_error(row, ctx);
        yfw_oc_error_path(ctx);
        if (ctx && ctx->request) {
            if (ctx->request->error_node_name) {
                ovra_named_free(ctx->request->error_node_name);
                ctx->request->error_node_name = nullptr;
            }
            ctx->request->error_node_name = yfw_strdup(node->tag, node->tag);
        }
        return YFW_MAP_ERR_UNSUPPORTED;
    case YMAP_H_OV_LIST_TABLE: {
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        // The callback picks entries from a copy; the template stays as it is.
        xpath_list_type_t table[16];
        int n = row->ntable > 16 ? 16 : row->ntable;
        memcpy(table, row->table, sizeof(xpath_list_type_t) * (size_t)n);
        s = row->key_fn(ctx, n, table);
        if (s != 0)
            return end(row, ctx, s);
        const ondel_yfw_datatree *src = yfw_map_is_request_delete(node) ? node : nullptr;
        last_write w;
        for (int i = 0; i < n; i++)
            if (table[i].selected == 1)
                w(yfw_map_datatree_add_path_flagged(ctx, out, table[i].xpath, table[i].ns, nullptr, src, nullptr, 1,
                                                    (int)table[i].list_flag));
        return end(row, ctx, w.answer());
    }
    case YMAP_H_OV_LEAF_TABLE: {
        // No Start line and no argument check; the callback's status stands
        // unless an entry is written.
        ymap_assert_ctx(ctx, &row->site);
        xpath_list_type_t table[16];
        int n = row->ntable > 16 ? 16 : row->ntable;
        memcpy(table, row->table, sizeof(xpath_list_type_t) * (size_t)(n + 1 > 16 ? 16 : n + 1));
        last_write w;
        w.last = row->key_fn(ctx, n, table);
        const char *value = node && (node->flags & YFW_NODE_VALUE) ? node->value : nullptr;
        for (int i = 0; node && out && i < n; i++) {
            if (table[i].selected != 1)
                continue;
            if (is_read(kind(ctx)))
                w(yfw_map_datatree_add_path_flagged(ctx, out, table[i].xpath, table[i].ns, value, nullptr, nullptr, 0,
                                                    (int)table[i].list_flag));
            else if (yfw_map_is_request_delete(node))
                w(yfw_map_datatree_add_path_flagged(ctx, out, table[i].xpath, table[i].ns, nullptr, node, nullptr, 0,
                                                    (int)table[i].list_flag));
            else
                w(yfw_map_datatree_add_path_flagged(ctx, out, table[i].xpath, table[i].ns, value, node, nullptr, 0,
                                                    (int)table[i].list_flag));
            if (is_read(kind(ctx)) && strcmp(table[i].text, "NULL") != 0 && table[i].text[0])
                w(yfw_map_datatree_add_path_flagged(ctx, out, table[i].text, table[i].ns, value, nullptr, nullptr, 0,
                                                    0));
        }
        YMAP_TRC(ctx, SITE, "End");
        return w.answer();
    }
    case YMAP_H_OV_AUG_STUB:
        if (!node || !out)
            return arg_error(row, ctx);
        if (!yfw_map_is_request_add(ctx, node))
            return 0;
        ymap_set_error_node(ctx, node->tag);
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_AUGMENT;
    case YMAP_H_VO_LIST_STITCH:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        s = yfw_map_auto_stitch_list_to_list(ctx, node, out, ns, row->comps, row->ncomps);
        if (s == 0 && (row->flags & YMAP_H_STITCH_KEYS))
            s = stitch_keys(row, ctx, node, out);
        return end(row, ctx, s);
    case YMAP_H_VO_LEAF_DIRECT:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        return end(row, ctx,
                   yfw_map_datatree_add_path_flagged(
                       ctx, out, row->path, ns, direct_value(row, node),
                       ((row->flags & YMAP_H_SRC_DEL) && yfw_map_is_request_delete(node)) ? node : nullptr, nullptr,
                       row->list_flag, row->last_flag));
    case YMAP_H_VO_LEAF_CONFIG:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        if (yfw_map_state_only_read(ctx))
            return end(row, ctx, 0);
        return end(row, ctx,
                   yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns,
                                                     (node->flags & YFW_NODE_VALUE) ? node->value : nullptr, nullptr,
                                                     nullptr, row->list_flag, row->last_flag));
    case YMAP_H_VO_AUG_BARE:
    case YMAP_H_NOP:
        return 0;
    case YMAP_H_FWD:
        if (!node || !out)
            return arg_error(row, ctx);
        return row->conv_cont ? row->conv_cont(ctx, node, count, out) : row->conv(ctx, node, out);
    case YMAP_H_FWD_START:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        if (row->when && (s = (zumet)row->when(ctx, node)) != 0)
            return end(row, ctx, s);
        // A when-gated hook without conversion answers with its when callback.
        if (!row->conv_cont && !row->conv)
            return end(row, ctx, 0);
        return end(row, ctx, row->conv_cont ? row->conv_cont(ctx, node, count, out) : row->conv(ctx, node, out));
    case YMAP_H_OV_LEAF_READ:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        if (!is_read(kind(ctx)))
            return end(row, ctx, 0);
        return end(row, ctx,
                   yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns,
                                                     (node->flags & YFW_NODE_VALUE) ? node->value : nullptr, nullptr,
                                                     nullptr, row->list_flag, row->last_flag));
    case YMAP_H_OV_CONT_WRITE:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        if (count > 0) {
            YMAP_TRC(ctx, SITE, "Mapping done for this node");
            return end(row, ctx,
                       yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns, nullptr, nullptr, nullptr, 0,
                                                         row->last_flag));
        }
        YMAP_TRC(ctx, SITE, "No subtrees");
        if (!is_read(kind(ctx)) && yfw_map_is_request_delete(node))
            s = yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns, nullptr, node, nullptr, 0, row->last_flag);
        return end(row, ctx, s);
    case YMAP_H_OV_LEAF_KEY:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        return end(row, ctx,
                   yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns,
                                                     (node->flags & YFW_NODE_VALUE) ? node->value : nullptr,
                                                     is_read(kind(ctx)) ? nullptr : node, nullptr, row->list_flag,
                                                     row->last_flag));
    case YMAP_H_OV_LEAF_UNSUP:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        yfw_oc_error_path(ctx);
        if (ctx->request) {
            if (ctx->request->error_node_name) {
                ovra_named_free(ctx->request->error_node_name);
                ctx->request->error_node_name = nullptr;
            }
            ctx->request->error_node_name = yfw_strdup(node->tag, node->tag);
        }
        YMAP_TRC(ctx, SITE, "End");
        return YFW_MAP_ERR_UNSUPPORTED;
    case YMAP_H_OV_AUG_TRACED:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        if (yfw_map_is_request_add(ctx, node)) {
            ymap_set_error_node(ctx, node->tag);
            yfw_oc_error_path(ctx);
            s = YFW_MAP_ERR_AUGMENT;
        }
        YMAP_TRC(ctx, SITE, "End");
        return s;
    case YMAP_H_VO_LEAF_MULTI: {
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        const char *value = (node->flags & YFW_NODE_VALUE) ? node->value : nullptr;
        last_write w;
        if (row->path)
            w(yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns, value, nullptr, nullptr, row->list_flag,
                                                row->last_flag));
        if (!yfw_map_state_only_read(ctx))
            for (int i = 0; i < row->ncomps; i++)
                w(yfw_map_datatree_add_path_flagged(ctx, out, row->comps[i], ns, value, nullptr, nullptr,
                                                    row->list_flag, row->last_flag));
        return end(row, ctx, w.answer());
    }
    case YMAP_H_VO_AUG_TRACED:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        YMAP_TRC(ctx, SITE, "End");
        return 0;
    case YMAP_H_IV_LEAF_CONFIG: {
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        if (is_read(kind(ctx)))
            return end(row, ctx, yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns, nullptr, nullptr, nullptr,
                                                                   row->list_flag, row->last_flag));
        const bool del = yfw_map_is_request_delete(node);
        const char *value = del || !(node->flags & YFW_NODE_VALUE) ? nullptr : node->value;
        if (value && (row->flags & YMAP_H_NEGATE) && !(value = negated(value))) {
            YMAP_ERR(ctx, SITE, "Invalid boolean value '%s'.", node->value);
            ymap_set_error_node(ctx, node->tag);
            yfw_oc_error_path(ctx);
            return end(row, ctx, YFW_MAP_ERR_INVALID_VALUE);
        }
        return end(row, ctx,
                   yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns, value, node, nullptr, row->list_flag,
                                                     row->last_flag));
    }
    case YMAP_H_IV_LEAF_READ:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        if (!is_read(kind(ctx)))
            return end(row, ctx, 0);
        // With comps, one IETF leaf fed from several native leaves asks for each.
        return end(row, ctx, write_each(row, ctx, out, nullptr, nullptr, row->list_flag));
    case YMAP_H_IV_NONE:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        return end(row, ctx, YMAP_NO_COUNTERPART);
    case YMAP_H_IV_LEAF_CONST: {
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        const ondel_yfw_datatree *src = is_read(kind(ctx)) ? nullptr : node;
        s = yfw_map_datatree_add_path_flagged(ctx, out, row->path, ns,
                                              (node->flags & YFW_NODE_VALUE) ? node->value : nullptr, src, nullptr,
                                              row->list_flag, row->last_flag);
        // Every write is made; the first failure is the answer.
        for (int i = 0; i < row->ncomps; i++) {
            const char *eq = strchr(row->comps[i], '=');
            std::string path(row->comps[i], eq ? (size_t)(eq - row->comps[i]) : strlen(row->comps[i]));
            zumet w = yfw_map_datatree_add_path_flagged(ctx, out, path.c_str(), ns, eq ? eq + 1 : nullptr, src,
                                                        nullptr, row->list_flag, row->last_flag);
            if (s == 0)
                s = w;
        }
        return end(row, ctx, s);
    }
    case YMAP_H_VO_LEAF_PATHS:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        if ((row->flags & YMAP_H_READS_ONLY) && !is_read(kind(ctx)))
            return end(row, ctx, 0);
        return end(row, ctx,
                   write_each(row, ctx, out, (node->flags & YFW_NODE_VALUE) ? node->value : nullptr, nullptr, 0));
    case YMAP_H_LIST_ENTRY:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        return end(row, ctx, write_each(row, ctx, out, nullptr, yfw_map_is_request_delete(node) ? node : nullptr, 1));
    case YMAP_H_VO_LEAF_SUM:
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        return sum_count(row, ctx, node, out);
    case YMAP_H_VO_LEAF_CFGTEST: {
        if (!enter(ctx, &row->site, node, out, &s))
            return s;
        const char *value = (node->flags & YFW_NODE_VALUE) ? node->value : nullptr;
        auto add = [&](const char *path) {
            return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, nullptr, nullptr, row->list_flag,
                                                     row->last_flag);
        };
        last_write w;
        if (!yfw_map_state_only_read(ctx))
            w(add(row->path));
        if (row->ncomps == 2)
            w(add(row->comps[0]));
        if (kind(ctx) == YFW_MAP_REQ_GET && row->ncomps > 0)
            w(add(row->comps[row->ncomps - 1]));
        return end(row, ctx, w.answer());
    }
    case YMAP_H_VO_LEAF_UNMAPPED:
        if (!node || !out)
            return arg_error(row, ctx);
        return 0;
    }
    return YFW_MAP_ERR_INVALID_ARGS;
}

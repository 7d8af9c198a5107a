// Native-to-OpenConfig walkers: container, list entry and leaf.
#include "ymap_engine_internal.h"

using namespace ymap;

namespace {

#define SITE (&row->site)

zumet dispatch_child(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *child, ondel_yfw_datatree *out)
{
    if (!child->tag) {
        YMAP_ERR(ctx, SITE, "Tag name is not available!");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    if (!(row->flags & YMAP_F_GUARDED) || kind(ctx) == YFW_MAP_REQ_GET)
        for (unsigned i = 0; i < row->nchildren; i++) {
            const ymap_child &c = row->children[i];
            if (!same(child->tag, c.tag))
                continue;
            if ((c.flags & YMAP_C_GET_ONLY) && kind(ctx) != YFW_MAP_REQ_GET)
                continue;
            if (row->kind == YMAP_W_VO_LIST && row->nkeys)
                for (unsigned j = 0; j < row->nkeys; j++)
                    if (same(child->tag, row->keys[j]))
                        mark_key(child);
            zumet s = c.walker(ctx, child, out);
            if (row->kind == YMAP_W_VO_LIST && (row->flags & YMAP_F_NESTED_ENDS))
                return s;
            return ((c.flags & YMAP_C_LIST) && s == YFW_MAP_HANDLED) ? 0 : s;
        }
    if (same(row->own_ns->c_str(), child->ns)) {
        if (row->ignore_fmt)
            YMAP_TRC(ctx, SITE, row->ignore_fmt, child->tag);
        else if (row->flags & YMAP_F_TAG_TRACE)
            YMAP_TRC(ctx, SITE, "Unsupported tag `%s`. Ignoring.", child->tag);
        else
            YMAP_TRC(ctx, SITE, "Unsupported tag. Ignoring.");
        return 0;
    }
    return row->augments(ctx, child, out);
}

zumet vo_cont(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    if (row->set_flag)
        *row->set_flag = 1;
    if (row->skip_flag && *row->skip_flag) {
        *row->skip_flag = 0;
        YMAP_TRC(ctx, SITE, "End");
        return 0;
    }
    ondel_yfw_datatree *ch;
    uint32_t c;
    if (!children_of(n, &ch, &c)) {
        YMAP_ERR(ctx, SITE, "Failed to get subtrees!");
        YMAP_TRC(ctx, SITE, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    yfw_map_add_to_node_hierarchy(ctx, n, YFW_MAP_LEVEL_CONTAINER);
    zumet s = row->cont_hook(ctx, n, c, out);
    if (c != 0 && s == 0)
        for (uint32_t i = 0; i < c && s == 0; i++)
            s = dispatch_child(row, ctx, &ch[i], out);
    yfw_map_remove_from_node_hierarchy(ctx, n);
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

zumet vo_list(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *e, ondel_yfw_datatree *out)
{
    ondel_yfw_datatree *ch;
    uint32_t c;
    if (!children_of(e, &ch, &c)) {
        YMAP_ERR(ctx, SITE, "Failed to get subtrees!");
        YMAP_TRC(ctx, SITE, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    if (c == 0)
        YMAP_ERR(ctx, SITE, "No keys specified with a list node.");
    yfw_map_add_to_node_hierarchy(ctx, e, YFW_MAP_LEVEL_LIST_ENTRY);
    zumet s = yfw_map_update_current_list_node(ctx, row->list_path);
    if (s == 0) {
        for (uint32_t i = 0; i < c; i++)
            for (unsigned j = 0; j < row->nkeys; j++)
                if (same(ch[i].tag, row->keys[j]))
                    mark_key(&ch[i]);
        s = row->node_hook(ctx, e, out);
        if (s == YFW_MAP_HANDLED) {
            yfw_map_remove_from_node_hierarchy(ctx, e);
            YMAP_TRC(ctx, SITE, "End");
            return YFW_MAP_HANDLED;
        }
    }
    uint8_t before = ctx->request->output_list_count;
    yfw_add_to_output_list_ctx(ctx, e, out);
    uint8_t after = ctx->request->output_list_count;
    if (c != 0 && s == 0)
        for (uint32_t i = 0; i < c && s == 0; i++)
            s = dispatch_child(row, ctx, &ch[i], out);
    yfw_map_remove_from_node_hierarchy(ctx, e);
    if (after > before)
        yfw_remove_from_output_list_ctx(ctx, e, out);
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

zumet vo_leaf(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    if (!(row->flags & YMAP_F_NO_XPATH_TEST) && (n->flags2 & YFW_NODE2_XPATH) &&
        n->node_marker == YFW_NODE_MARKER_ERROR) {
        YMAP_TRC(ctx, SITE, "got xpath error node ");
        ctx->request->replace_flags |= YFW_MAP_REPLACE_ERROR_NODE;
    }
    zumet s = row->node_hook(ctx, n, out);
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

// The dispatcher whose only End line follows a missing child array: every
// other way out answers at once with what it met.
zumet vo_augment_quiet(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    if (!n->tag) {
        YMAP_ERR(ctx, SITE, "Tag name is not available!");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    YMAP_TRC(ctx, SITE, "Processing tag '%s'", n->tag);
    for (unsigned i = 0; i < row->nchildren; i++)
        if (same(n->tag, row->children[i].tag))
            return row->children[i].walker ? row->children[i].walker(ctx, n, out) : 0;
    if (same(row->own_ns->c_str(), n->ns)) {
        YMAP_TRC(ctx, SITE, "Unsupported tag `%s`. Ignoring.", n->tag);
        return 0;
    }
    return row->augments(ctx, n, out);
}

// A native augmentation's entry: the node it is given is matched by its own
// tag, with no request gate; it stays off the node hierarchy.
zumet vo_augment(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    ondel_yfw_datatree *ch;
    uint32_t c;
    if (!children_of(n, &ch, &c)) {
        YMAP_ERR(ctx, SITE, "Failed to get subtrees!");
        YMAP_TRC(ctx, SITE, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    if (row->flags & YMAP_F_AUG_END_SUBTREES)
        return vo_augment_quiet(row, ctx, n, out);
    zumet pending = 0;
    if (!n->tag) {
        YMAP_ERR(ctx, SITE, "Tag name is not available!");
        if (!(row->flags & YMAP_F_TAGLESS_ON)) {
            YMAP_TRC(ctx, SITE, "End");
            return YFW_MAP_ERR_NO_CHILDREN;
        }
        // The node still goes on: a missing tag matches no name.
        pending = YFW_MAP_ERR_NO_CHILDREN;
    }
    YMAP_TRC(ctx, SITE, "Processing tag '%s'", n->tag ? n->tag : "");
    zumet s = pending;
    const ymap_child *hit = nullptr;
    for (unsigned i = 0; n->tag && i < row->nchildren && !hit; i++)
        if (same(n->tag, row->children[i].tag))
            hit = &row->children[i];
    if (hit) {
        if (hit->walker)
            s = hit->walker(ctx, n, out);
    } else if (same(n->ns, row->own_ns->c_str())) {
        if (((row->flags & YMAP_F_AUG_NO_END) && (row->flags & YMAP_F_TAG_TRACE)) ||
            (row->flags & YMAP_F_AUG_TAG_IGNORE))
            YMAP_TRC(ctx, SITE, "Unsupported tag `%s`. Ignoring.", n->tag ? n->tag : "");
        else
            YMAP_TRC(ctx, SITE, "Unsupported tag. Ignoring.");
        if (row->flags & YMAP_F_AUG_NO_END)
            return s;
    } else {
        s = row->augments(ctx, n, out);
        if (row->flags & YMAP_F_AUG_NO_END)
            return s;
    }
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

}  // namespace

zumet ymap_walk_vo(const ymap_walker_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                   ondel_yfw_datatree *out)
{
    zumet s = 0;
    if (!enter(ctx, &row->site, node, out, &s))
        return s;
    switch (row->kind) {
    case YMAP_W_VO_CONT:
        return vo_cont(row, ctx, mut(node), out);
    case YMAP_W_VO_LIST:
        return vo_list(row, ctx, mut(node), out);
    case YMAP_W_VO_AUGMENT:
        return vo_augment(row, ctx, mut(node), out);
    default:
        return vo_leaf(row, ctx, mut(node), out);
    }
}

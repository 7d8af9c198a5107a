// The IETF variant of the walkers, both directions: no request words, no
// node marks, no replace passes. IETF to native: container, list entry with
// its key test, state list entry and augmentation entry; native to IETF:
// list entry and augmentation entry (its containers are the native ones).
#include "ymap_engine_internal.h"

using namespace ymap;

namespace {

#define SITE (&row->site)

// A child row taken in this request kind (state children on a get only).
bool taken(const ymap_child &c, uint32_t k) { return !(c.flags & YMAP_C_STATE) || k == YFW_MAP_REQ_GET; }

// An own-namespace tag that no row takes: ignored on reads, refused on edits.
zumet unsupported(const ymap_walker_row *row, yfw_map_ctx ctx, const char *tag)
{
    YMAP_ERR(ctx, SITE, "Unsupported tag is specified in the request.");
    if (is_read(kind(ctx)))
        return 0;
    ymap_set_error_node(ctx, tag);
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_UNSUPPORTED;
}

// One child of an IETF container or entry (not a key).
zumet iv_child(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *child, ondel_yfw_datatree *out)
{
    const uint32_t k = kind(ctx);
    for (unsigned i = 0; i < row->nchildren; i++) {
        const ymap_child &c = row->children[i];
        if (same(child->tag, c.tag) && taken(c, k))
            return c.walker(ctx, child, out);
    }
    if (same(row->own_ns->c_str(), child->ns))
        return unsupported(row, ctx, child->tag);
    return row->augments(ctx, child, out);
}

// Every child walker with the node itself, then its dispatcher; the
// status is the first failure ymap_walk_statuses keeps. A delete is walked as a
// remove.
zumet iv_whole(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    const uint32_t k = kind(ctx);
    const bool switched = n->op == YFW_MAP_OP_DELETE && (n->flags & YFW_NODE_OP);
    if (switched)
        set_op(n, YFW_MAP_OP_REMOVE);
    ymap_walk_statuses kept;
    for (unsigned i = 0; i < row->nchildren; i++)
        if (taken(row->children[i], k))
            kept(row->children[i].walker(ctx, n, out));
    if (switched)
        set_op(n, YFW_MAP_OP_DELETE);
    kept(row->augments(ctx, n, out));
    return kept.first;
}

zumet iv_cont(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    ondel_yfw_datatree *ch;
    uint32_t c;
    if (!children_of(n, &ch, &c)) {
        YMAP_ERR(ctx, SITE, "Failed to get subtrees!");
        YMAP_TRC(ctx, SITE, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    yfw_map_add_to_node_hierarchy(ctx, n, YFW_MAP_LEVEL_CONTAINER);
    zumet s = row->cont_hook(ctx, n, c, out);
    for (uint32_t i = 0; i < c && s == 0; i++) {
        if (!ch[i].tag) {
            YMAP_ERR(ctx, SITE, "Tag name is not available!");
            s = YFW_MAP_ERR_NO_CHILDREN;
            break;
        }
        s = iv_child(row, ctx, &ch[i], out);
    }
    if (c == 0 && (is_read(kind(ctx)) || ((row->flags & YMAP_F_DEL_WHOLE) && yfw_map_is_request_delete(n)))) {
        const zumet w = iv_whole(row, ctx, n, out);
        s = s != 0 ? s : w;
    }
    yfw_map_remove_from_node_hierarchy(ctx, n);
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

const char *key_of(const ymap_walker_row *row) { return row->nkeys ? row->keys[0] : nullptr; }

zumet iv_list(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *e, ondel_yfw_datatree *out)
{
    const uint32_t k = kind(ctx);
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
    const char *key = key_of(row);
    // An added entry names its key first.
    if (s == 0 && c > 0 && key && yfw_map_is_request_add(ctx, &ch[0]) &&
        (!ch[0].tag || !same(ch[0].tag, key))) {
        YMAP_ERR(ctx, SITE, "List key '%s' expected.", key);
        if (ch[0].tag) {
            ymap_set_error_node(ctx, ch[0].tag);
        } else if (ctx->request->error_node_name) {
            ovra_named_free(ctx->request->error_node_name);
            ctx->request->error_node_name = nullptr;
        }
        yfw_oc_error_path(ctx);
        s = YFW_MAP_ERR_LIST_KEY;
    }
    if (s == 0) {
        s = row->node_hook(ctx, e, out);
        if (s == 0)
            ctx->list_node_edit_op = (e->flags & YFW_NODE_OP) ? e->op : 0;
    }
    for (uint32_t i = 0; i < c && s == 0; i++) {
        ondel_yfw_datatree *x = &ch[i];
        if (!x->tag) {
            YMAP_ERR(ctx, SITE, "Tag name is not available!");
            s = YFW_MAP_ERR_NO_CHILDREN;
        } else if (key && same(x->tag, key)) {
            if (needs_keys(k) && !(x->flags & YFW_NODE_VALUE)) {
                YMAP_ERR(ctx, SITE, "Empty list key specified.");
                ymap_set_error_node(ctx, x->tag);
                yfw_oc_error_path(ctx);
                s = YFW_MAP_ERR_LIST_KEY;
            } else if (yfw_map_is_request_delete(x)) {
                YMAP_ERR(ctx, SITE, "The key node should not have delete operation.");
                yfw_oc_error_path(ctx);
                s = YFW_MAP_ERR_KEY_DELETE;
            } else {
                s = row->key_walker ? row->key_walker(ctx, x, out) : 0;
            }
        } else {
            s = iv_child(row, ctx, x, out);
        }
    }
    if (c == 0 && is_read(k)) {
        const zumet w = iv_whole(row, ctx, e, out);
        s = s != 0 ? s : w;
    }
    yfw_map_remove_from_node_hierarchy(ctx, e);
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

// The state list entry is walked whole whatever it holds: its status is
// that of the list update and the list hook alone.
zumet iv_state_list(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *e, ondel_yfw_datatree *out)
{
    const uint32_t k = kind(ctx);
    yfw_map_add_to_node_hierarchy(ctx, e, YFW_MAP_LEVEL_LIST_ENTRY);
    zumet s = yfw_map_update_current_list_node(ctx, row->list_path);
    if (s == 0) {
        s = row->node_hook(ctx, e, out);
        if (s == 0)
            ctx->list_node_edit_op = (e->flags & YFW_NODE_OP) ? e->op : 0;
    }
    // Default walk: every callee is called; see ymap_walk_statuses.
    ymap_walk_statuses kept;
    if (k == YFW_MAP_REQ_GET_CONFIG) {
        kept(row->augments(ctx, e, out));
    } else if (k == YFW_MAP_REQ_GET) {
        for (unsigned i = 0; i < row->nchildren; i++)
            kept(row->children[i].walker(ctx, e, out));
        kept(row->augments(ctx, e, out));
    }
    s = kept.after(s);
    yfw_map_remove_from_node_hierarchy(ctx, e);
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

zumet iv_leaf(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    zumet s = row->node_hook(ctx, n, out);
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

const ymap_child *own_entry(const ymap_walker_row *row, const char *tag)
{
    for (unsigned i = 0; i < row->nchildren; i++)
        if (same(tag, row->children[i].tag))
            return &row->children[i];
    return nullptr;
}

// An augmentation handed over by the augmented library: dispatched on its
// own tag. On a read a node that is none of the entry's own (the augmented
// node itself, or a child of another namespace) is walked as each of them;
// an own node was walked by its walker already, and a delete removes only
// what it names.
zumet iv_augment(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    if (!n->tag) {
        YMAP_ERR(ctx, SITE, "Tag name is not available!");
        YMAP_TRC(ctx, SITE, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    YMAP_TRC(ctx, SITE, "Processing tag '%s'", n->tag);
    zumet s;
    const ymap_child *hit = own_entry(row, n->tag);
    if (hit)
        s = hit->walker(ctx, n, out);
    else if (same(row->own_ns->c_str(), n->ns))
        s = unsupported(row, ctx, n->tag);
    else
        s = row->augments(ctx, n, out);
    // Default walk: every callee is called; see ymap_walk_statuses.
    if (s == 0 && is_read(kind(ctx)) && !hit) {
        ymap_walk_statuses kept;
        for (unsigned i = 0; i < row->nchildren; i++)
            kept(row->children[i].walker(ctx, n, out));
        kept(row->augments(ctx, n, out));
        s = kept.first;
    }
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

// Guarded native entries take their children on a get only.
bool gated(const ymap_walker_row *row, yfw_map_ctx ctx)
{
    return !(row->flags & YMAP_F_GUARDED) || kind(ctx) == YFW_MAP_REQ_GET;
}

// Native list entry of the IETF variant: children as its container walker
// walks them, nothing else.
zumet vi_list(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *e, ondel_yfw_datatree *out)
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
    if (s == 0)
        s = row->node_hook(ctx, e, out);
    for (uint32_t i = 0; i < c && s == 0; i++) {
        ondel_yfw_datatree *x = &ch[i];
        if (!x->tag) {
            YMAP_ERR(ctx, SITE, "Tag name is not available!");
            s = YFW_MAP_ERR_NO_CHILDREN;
        } else if (const ymap_child *hit = gated(row, ctx) ? own_entry(row, x->tag) : nullptr) {
            s = hit->walker(ctx, x, out);
        } else if (same(row->own_ns->c_str(), x->ns)) {
            YMAP_TRC(ctx, SITE, "Unsupported tag. Ignoring.");
        } else {
            s = row->augments(ctx, x, out);
        }
    }
    yfw_map_remove_from_node_hierarchy(ctx, e);
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

zumet vi_augment(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    if (!n->tag) {
        YMAP_ERR(ctx, SITE, "Tag name is not available!");
        YMAP_TRC(ctx, SITE, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    YMAP_TRC(ctx, SITE, "Processing tag '%s'", n->tag);
    zumet s = 0;
    if (const ymap_child *hit = own_entry(row, n->tag))
        s = hit->walker(ctx, n, out);
    else if (same(row->own_ns->c_str(), n->ns))
        YMAP_TRC(ctx, SITE, "Unsupported tag. Ignoring.");
    else
        s = row->augments(ctx, n, out);
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

}  // namespace

zumet ymap_walk_ietf(const ymap_walker_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                     ondel_yfw_datatree *out)
{
    zumet s = 0;
    if (!enter(ctx, &row->site, node, out, &s))
        return s;
    switch (row->kind) {
    case YMAP_W_IV_CONT:
        return iv_cont(row, ctx, mut(node), out);
    case YMAP_W_IV_LIST:
        return iv_list(row, ctx, mut(node), out);
    case YMAP_W_IV_STATE_LIST:
        return iv_state_list(row, ctx, mut(node), out);
    case YMAP_W_IV_AUGMENT:
        return iv_augment(row, ctx, mut(node), out);
    case YMAP_W_VI_LIST:
        return vi_list(row, ctx, mut(node), out);
    case YMAP_W_VI_AUGMENT:
        return vi_augment(row, ctx, mut(node), out);
    default:
        return iv_leaf(row, ctx, mut(node), out);
    }
}

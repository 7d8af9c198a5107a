// OpenConfig-to-native walkers: container, configuration-false container,
// the three leaf walkers and the list-entry walker.
#include <string>

#include "ymap_engine_internal.h"

using namespace ymap;

namespace {

#define SITE (&row->site)

// The error line of an own-namespace tag that no row takes.
void unsupported_line(const ymap_walker_row *row, yfw_map_ctx ctx, const char *tag)
{
    if (row->flags & YMAP_F_PLAIN_UNSUP)
        YMAP_ERR(ctx, SITE, "Unsupported tag is specified in the request.");
    else
        YMAP_ERR(ctx, SITE, "Unsupported tag `%s` is specified in the request.", tag);
}

// Dispatch of one container child; returns the status and whether to stop.
zumet dispatch_cont_child(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *child,
                          ondel_yfw_datatree *out, bool state_variant)
{
    uint32_t k = kind(ctx);
    if (!child->tag) {
        YMAP_ERR(ctx, SITE, "Tag name is not available!");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    for (unsigned i = 0; i < row->nchildren; i++) {
        const ymap_child &c = row->children[i];
        if (!same(child->tag, c.tag))
            continue;
        if ((state_variant || (c.flags & YMAP_C_STATE)) && k != YFW_MAP_REQ_GET)
            break;  // falls through to the namespace test
        zumet s = c.walker(ctx, child, out);
        return s;
    }
    if (same(child->ns, row->own_ns->c_str())) {
        if (row->flags & YMAP_F_IGNORE) {
            YMAP_TRC(ctx, SITE, "Unsupported tag. Ignoring.");
            return 0;
        }
        unsupported_line(row, ctx, child->tag);
        if (is_read(k))
            return 0;
        ymap_set_error_node(ctx, child->tag);
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_UNSUPPORTED;
    }
    return row->augments(ctx, child, out);
}

// The key a list child's tag names (OpenConfig lists with several keys
// check them all), or nullptr.
const char *key_named(const ymap_walker_row *row, const char *tag)
{
    for (unsigned i = 0; tag && i < row->nkeys && (i == 0 || row->nkeys > 1); i++)
        if (same(tag, row->keys[i]))
            return row->keys[i];
    return nullptr;
}

// The walker of a key after the first.
yfw_map_walker_fn other_key_walker(const ymap_walker_row *row, const char *key)
{
    for (unsigned i = 0; i < row->nchildren; i++)
        if (same(key, row->children[i].tag))
            return row->children[i].walker;
    return nullptr;
}

bool is_other_key(const ymap_walker_row *row, const ymap_child &c)
{
    for (unsigned i = 1; row->nkeys > 1 && i < row->nkeys; i++)
        if (same(c.tag, row->keys[i]))
            return true;
    return false;
}

// A list child walked besides the key, config and state (nullptr: none).
const ymap_child *extra_child(const ymap_walker_row *row, const char *tag)
{
    for (unsigned i = 0; i < row->nchildren; i++) {
        const ymap_child &c = row->children[i];
        if (c.walker == row->key_walker || c.walker == row->config_walker || c.walker == row->state_walker ||
            is_other_key(row, c))
            continue;
        if (same(tag, c.tag))
            return &c;
    }
    return nullptr;
}

// Whether a list entry's dispatch takes a non-key child rather than meeting
// it as an unsupported tag of its own namespace.
bool takes_child(const ymap_walker_row *row, const ondel_yfw_datatree *x, uint32_t k)
{
    if (!x->tag || !same(x->ns, row->own_ns->c_str()))
        return true;
    if (same(x->tag, "config") && row->config_walker)
        return true;
    if (same(x->tag, "state") && k == YFW_MAP_REQ_GET && row->state_walker)
        return true;
    const ymap_child *xc = extra_child(row, x->tag);
    return xc && (!(xc->flags & YMAP_C_STATE) || k == YFW_MAP_REQ_GET);
}

// Default walk of a list entry's extra children: configuration ones, then
// state ones on a get (passes from..to of the two).
void walk_extras(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out,
                 ymap_walk_statuses &kept, int from = 0, int to = 1)
{
    for (int state = from; state <= to; state++) {
        if (state && kind(ctx) != YFW_MAP_REQ_GET)
            break;
        for (unsigned i = 0; i < row->nchildren; i++) {
            const ymap_child &c = row->children[i];
            if (c.walker == row->key_walker || c.walker == row->config_walker || c.walker == row->state_walker ||
                is_other_key(row, c))
                continue;
            if (((c.flags & YMAP_C_STATE) != 0) == (state != 0))
                kept(c.walker(ctx, n, out));
        }
    }
}

zumet ov_cont(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    const bool state_variant = row->kind == YMAP_W_OV_STATE;
    const bool ietf = row->flags & YMAP_F_IETF;
    yfw_map_request *r = ctx->request;
    const uint32_t k = kind(ctx);
    ondel_yfw_datatree *ch;
    uint32_t c;
    if (!children_of(n, &ch, &c)) {
        YMAP_ERR(ctx, SITE, "Failed to get subtrees!");
        YMAP_TRC(ctx, SITE, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    if (!ietf && !state_variant && r->default_walk != 1 && c != 0 && r->walk_all == 0 &&
        yfw_map_is_request_delete(n)) {
        YMAP_TRC(ctx, SITE, "Delete request with subtree present");
        YMAP_TRC(ctx, SITE, "End");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    uint32_t w = (!ietf && r->default_walk == 1 &&
                  ((r->walk_flags & YFW_MAP_WALK_SELECT_ALL) || (row->flags & YMAP_F_FILL_NONE)))
                     ? 0
                     : c;
    const bool in_default = r->default_walk == 1;
    if (!in_default) {
        yfw_map_add_to_node_hierarchy(ctx, n, YFW_MAP_LEVEL_CONTAINER);
        if (!ietf) {
            mark(n, YFW_MAP_MAPPED_CONTAINER);
            if (is_read(k))
                r->walk_flags &= YFW_MAP_WALK_LEVEL_MASK;
        }
    }
    const bool replace = !ietf && n->op == YFW_MAP_OP_REPLACE;
    ondel_yfw_datatree *saved_ch = nullptr;
    uint32_t saved_w = 0, saved_c = 0;
    int passes = 1;
    if (replace) {
        set_op(n, YFW_MAP_OP_REMOVE);
        r->replace_flags |= YFW_MAP_REPLACE_DELETE_PASS;
        r->replace_pending = 1;
        saved_ch = n->children;
        saved_c = n->child_count;
        saved_w = w;
        n->children = nullptr;
        n->child_count = 0;
        n->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        w = 0;
        passes = 2;
    }
    zumet s = 0;
    for (int pass = 0; pass < passes; pass++) {
        bool skip_to_end = false;
        if (s == 0) {
            zumet h = row->cont_hook(ctx, n, w, out);
            if (h == YFW_MAP_HANDLED) {
                if (r->replace_flags & YFW_MAP_REPLACE_DELETE_PASS) {
                    s = 0;
                    skip_to_end = true;
                } else {
                    if (replace && (row->flags & YMAP_F_READD_CLEANUP)) {
                        // The request's later nodes read their own operations, not this split's.
                        r->replace_flags &= ~(uint32_t)(YFW_MAP_REPLACE_DELETE_PASS | YFW_MAP_REPLACE_READD_PASS);
                        if (r->replace_pending == 1)
                            set_op(n, YFW_MAP_OP_REPLACE);
                        r->replace_pending = 0;
                    }
                    if (!in_default)
                        yfw_map_remove_from_node_hierarchy(ctx, n);
                    return 0;
                }
            } else {
                s = h;
            }
        }
        if (!skip_to_end) {
            if (w != 0 && s == 0)
                for (uint32_t i = 0; i < w && s == 0; i++)
                    s = dispatch_cont_child(row, ctx, &n->children[i], out, state_variant);
            if (!ietf && (r->walk_flags & (YFW_MAP_WALK_SELECTION_LEAF | YFW_MAP_WALK_MATCH_LEAF)) ==
                             YFW_MAP_WALK_MATCH_LEAF) {
                r->walk_flags |= YFW_MAP_WALK_SELECT_ALL;
                r->walk_flags &= ~(uint32_t)(YFW_MAP_WALK_SELECTION_LEAF | YFW_MAP_WALK_MATCH_LEAF);
            }
            bool del = !state_variant && !(row->flags & YMAP_F_IETF_READS) && yfw_map_is_request_delete(n);
            if ((w == 0 || (!ietf && (r->walk_flags & YFW_MAP_WALK_SELECT_ALL))) && (is_read(k) || del)) {
                bool set_here = r->default_walk != 1;
                r->default_walk = 1;
                bool switched = false;
                if (!state_variant && n->op == YFW_MAP_OP_DELETE && del) {
                    set_op(n, YFW_MAP_OP_REMOVE);
                    switched = true;
                }
                // Default walk: every callee is called; see ymap_walk_statuses.
                ymap_walk_statuses kept;
                for (unsigned i = 0; i < row->nchildren; i++)
                    if (!state_variant && !(row->children[i].flags & YMAP_C_STATE))
                        kept(row->children[i].walker(ctx, n, out));
                if (switched)
                    set_op(n, YFW_MAP_OP_DELETE);
                if (k == YFW_MAP_REQ_GET)
                    for (unsigned i = 0; i < row->nchildren; i++)
                        if (state_variant || (row->children[i].flags & YMAP_C_STATE))
                            kept(row->children[i].walker(ctx, n, out));
                kept(row->augments(ctx, n, out));
                s = kept.after(s);
                if (set_here)
                    r->default_walk = 0;
                if (!ietf) {
                    r->walk_flags &= YFW_MAP_WALK_LEVEL_MASK;
                    r->walk_flags &= ~(uint32_t)(YFW_MAP_WALK_SELECTION_LEAF | YFW_MAP_WALK_MATCH_LEAF);
                }
            }
        }
        if (replace && pass == 0) {
            set_op(n, YFW_MAP_OP_MERGE);
            r->replace_flags |= YFW_MAP_REPLACE_READD_PASS;
            r->replace_flags &= ~(uint32_t)YFW_MAP_REPLACE_DELETE_PASS;
            n->children = saved_ch;
            n->child_count = saved_c;
            if (saved_ch || saved_c)
                n->flags |= YFW_NODE_CHILDREN;
            w = saved_w;
        }
    }
    if (replace) {
        r->replace_flags &= ~(uint32_t)(YFW_MAP_REPLACE_DELETE_PASS | YFW_MAP_REPLACE_READD_PASS);
        if (r->replace_pending == 1)
            set_op(n, YFW_MAP_OP_REPLACE);
        r->replace_pending = 0;
    }
    if (row->on_leave)
        row->on_leave(ctx);
    if (!in_default)
        yfw_map_remove_from_node_hierarchy(ctx, n);
    if (row->after_leave)
        row->after_leave(ctx);
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

zumet ov_leaf(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    yfw_map_request *r = ctx->request;
    zumet s = row->node_hook(ctx, n, out);
    if (!(row->flags & YMAP_F_IETF) && r->default_walk != 1 && r->walk_all == 0) {
        if (row->kind == YMAP_W_OV_LEAF_LIST) {
            mark(n, YFW_MAP_MAPPED_LEAF_LIST);
        } else {
            mark(n, YFW_MAP_MAPPED_LEAF);
            if (row->kind == YMAP_W_OV_LEAF && is_read(kind(ctx))) {
                if (n->flags & YFW_NODE_VALUE) {
                    r->walk_flags |= YFW_MAP_WALK_MATCH_LEAF;
                    mark(n, YFW_MAP_MAPPED_MATCH_LEAF);
                    r->walk_flags |= YFW_MAP_WALK_MATCH_SEEN;
                } else {
                    r->walk_flags |= YFW_MAP_WALK_SELECTION_LEAF;
                }
            }
        }
    }
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

zumet ov_list(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *e, ondel_yfw_datatree *out)
{
    yfw_map_request *r = ctx->request;
    const uint32_t k = kind(ctx);
    const bool b = needs_keys(k);
    const char *key = row->nkeys ? row->keys[0] : nullptr;
    const bool oper = row->flags & YMAP_F_OPER;
    const bool ietf = row->flags & YMAP_F_IETF;
    const bool reads = ietf && (row->flags & YMAP_F_IETF_READS);
    ondel_yfw_datatree *ch;
    uint32_t c;
    // Gives a hidden claim back to the entry on every way out.
    struct Claim {
        ondel_yfw_datatree *node = nullptr;
        uint32_t count = 0;
        ~Claim()
        {
            if (node) {
                node->flags |= YFW_NODE_CHILDREN;
                node->child_count = count;
            }
        }
    } claim;
    if (!children_of(e, &ch, &c)) {
        // A read of operational state walks such an entry as one without
        // children; its missing array is never touched (and, hidden, not
        // seen by the walkers it calls with the entry either).
        if (!(oper && !(row->flags & YMAP_F_OPER_ARRAY) && is_read(k))) {
            YMAP_ERR(ctx, SITE, "Failed to get subtrees!");
            YMAP_TRC(ctx, SITE, "End");
            return YFW_MAP_ERR_NO_CHILDREN;
        }
        if (row->flags & YMAP_F_HIDE_CLAIM) {
            claim.node = e;
            claim.count = e->child_count;
            e->flags &= (uint8_t)~YFW_NODE_CHILDREN;
            e->child_count = 0;
        }
        ch = nullptr;
        c = 0;
    }
    const bool keyed = c > 0;
    const bool in_default = r->default_walk == 1;
    bool pushed = false;
    if (!keyed && (oper || reads)) {
        if (!in_default && r->walk_all == 0 && b) {
            YMAP_ERR(ctx, SITE, "No keys specified with a list node.");
            YMAP_TRC(ctx, SITE, "End");
            return YFW_MAP_ERR_NO_CHILDREN;
        }
    } else if (!keyed) {
        YMAP_ERR(ctx, SITE, "No keys specified with a list node.");
        if (!in_default && r->walk_all == 0 && b) {
            YMAP_ERR(ctx, SITE, "No keys specified with a list node.");
            YMAP_TRC(ctx, SITE, "End");
            return YFW_MAP_ERR_NO_CHILDREN;
        }
    }
    if (!in_default) {
        yfw_map_add_to_node_hierarchy(ctx, e, YFW_MAP_LEVEL_LIST_ENTRY);
        pushed = true;
        if (!ietf) {
            mark(e, YFW_MAP_MAPPED_LIST_ENTRY);
            if (is_read(k))
                r->walk_flags &= YFW_MAP_WALK_LEVEL_MASK;
        }
    }
    zumet s = yfw_map_update_current_list_node(ctx, row->list_path);
    unsigned key_count = 0, valued_keys = 0;
    bool key_no_value = false, other_child = false;
    bool key_error = false;
    if (ietf && keyed && s == 0 && !reads) {
        // Key order: an added or deleted first child is the first key, an
        // added or deleted second child the second one.
        for (unsigned i = 0; i < c && i < row->nkeys && i < 2 && !key_error; i++) {
            ondel_yfw_datatree *x = &ch[i];
            if (!yfw_map_is_request_add(ctx, x) && !yfw_map_is_request_delete(x))
                continue;
            if (x->tag && same(x->tag, row->keys[i]))
                continue;
            YMAP_ERR(ctx, SITE, "List key '%s' expected.", row->keys[i]);
            if (x->tag) {
                ymap_set_error_node(ctx, x->tag);
                yfw_oc_error_path(ctx);
            }
            s = YFW_MAP_ERR_LIST_KEY;
            key_error = true;
        }
    }
    const bool del_entry = yfw_map_is_request_delete(e);
    if (ietf && keyed && s == 0 && ((is_read(k) && !in_default) || (del_entry && r->walk_all == 0))) {
        // Every key counts, so an entry deleted by all its keys is deleted whole.
        for (uint32_t i = 0; i < c; i++) {
            ondel_yfw_datatree *x = &ch[i];
            if (!x->tag)
                continue;
            const bool is_key = key_named(row, x->tag) != nullptr;
            if (is_read(k) && is_key && !(x->flags & YFW_NODE_VALUE)) {
                mark_key(x);
                key_no_value = true;
                break;
            }
            if (!del_entry)
                continue;
            if (!is_key) {
                other_child = true;
                break;
            }
            mark_key(x);
            key_count++;
        }
    } else if (!ietf && keyed && s == 0) {
        for (uint32_t i = 0; i < c; i++) {
            if (r->default_walk == 1 || r->walk_all != 0)
                break;
            ondel_yfw_datatree *x = &ch[i];
            if (const char *xk = key_named(row, x->tag)) {
                if (b) {
                    zumet lr = yfw_map_check_oc_leafref(ctx, row->leafref_path ? row->leafref_path : row->list_path, "config",
                                                        xk, e);
                    if (lr != 0) {
                        YMAP_ERR(ctx, SITE, "leafref value check fail");
                        // The entry leaves the hierarchy on this way out too.
                        if (pushed)
                            yfw_map_remove_from_node_hierarchy(ctx, e);
                        YMAP_TRC(ctx, SITE, "End");
                        return lr;
                    }
                }
                key_count++;
                mark_key(x);
                if (x->flags & YFW_NODE_VALUE)
                    valued_keys++;
                else
                    key_no_value = true;
            } else if (!(row->flags & YMAP_F_UNSUP_UNCOUNTED) || takes_child(row, x, k)) {
                other_child = true;
            }
        }
        s = 0;
    }
    if (!ietf && keyed && s == 0 && !oper && r->default_walk != 1 && r->walk_all == 0) {
        if (row->flags & YMAP_F_KEYS_VALUED)
            key_error = (k == YFW_MAP_REQ_EDIT || k == YFW_MAP_REQ_EDIT2 || k == YFW_MAP_REQ_COPY) && valued_keys == 0;
        else if (row->nkeys > 1)
            // Every key or none; edits and copies need valued keys.
            key_error = ((k == YFW_MAP_REQ_EDIT || k == YFW_MAP_REQ_EDIT2 || k == YFW_MAP_REQ_COPY) &&
                         valued_keys == 0) ||
                        (key_count | 2) != 2 || (valued_keys | 2) != 2;
        else if (k == YFW_MAP_REQ_EDIT || k == YFW_MAP_REQ_EDIT2)
            key_error = !(key_count == 1 && valued_keys == 1);
        else
            key_error = key_count > 1 || (k == YFW_MAP_REQ_COPY && valued_keys == 0);
        if (key_error) {
            YMAP_ERR(ctx, SITE, "List key node error.");
            std::string names;
            for (unsigned i = 0; i < row->nkeys; i++)
                names += (i ? " " : "") + std::string(row->keys[i]);
            ymap_set_error_node(ctx, (row->flags & YMAP_F_KEYS_VALUED) && row->key_error_node ? row->key_error_node
                                     : row->nkeys > 1                                       ? names.c_str()
                                                                                            : key);
            yfw_oc_error_path(ctx);
            s = YFW_MAP_ERR_LIST_KEY;
        }
    }
    yfw_map_itree_entry top{};
    bool have_top = false;
    // A key error still splits a replace: the hook and the dispatch are
    // skipped on its status, but the request-wide replace word is cleared
    // like any other split's.
    if (!key_error || !ietf) {
        const bool replace = !ietf && e->op == YFW_MAP_OP_REPLACE;
        int passes = 1;
        if (replace) {
            set_op(e, YFW_MAP_OP_REMOVE);
            r->replace_flags |= YFW_MAP_REPLACE_DELETE_PASS;
            r->replace_pending = 1;
            key_no_value = false;
            other_child = false;
            passes = 2;
        }
        bool key_seen = key_count > 0;
        for (int pass = 0; pass < passes; pass++) {
            bool whole_delete = false, wa_set = false, pass_done = false;
            const bool del = yfw_map_is_request_delete(e);
            if (s == 0) {
                int before = yfw_map_util_itree_stack_size(ctx);
                zumet h;
                if (del && !other_child && key_count > 0 && r->walk_all == 0) {
                    r->walk_all = 2;
                    h = row->node_hook(ctx, e, out);
                    r->walk_all = 0;
                    whole_delete = true;
                } else {
                    if (!keyed && del && r->walk_all == 0 && r->default_walk == 1) {
                        r->walk_all = 1;
                        wa_set = true;
                        whole_delete = true;
                    }
                    h = row->node_hook(ctx, e, out);
                }
                if (h == YFW_MAP_HANDLED) {
                    s = 0;
                    if (wa_set)
                        r->walk_all = 0;
                    if (replace) {
                        set_op(e, YFW_MAP_OP_MERGE);
                        r->replace_flags &= ~(uint32_t)YFW_MAP_REPLACE_DELETE_PASS;
                    }
                    pass_done = true;
                } else {
                    s = h;
                    if (yfw_map_util_itree_stack_size(ctx) > before &&
                        yfw_map_util_itree_stack_peak(ctx, &top) == 0)
                        have_top = true;
                    if (s == 0)
                        ctx->list_node_edit_op = (e->flags & YFW_NODE_OP) ? e->op : 0;
                }
            }
            if (pass_done)
                continue;
            const bool use_top = have_top && s == 0 && top.instances && top.instance_count > 0;
            const uint32_t items = use_top ? top.instance_count : 1;
            for (uint32_t it = 0; it < items; it++) {
                ondel_yfw_datatree *node = use_top ? &top.instances[it] : e;
                bool item_pushed = false;
                if (use_top && it >= 1) {
                    yfw_map_add_to_node_hierarchy(ctx, node, YFW_MAP_LEVEL_LIST_ENTRY);
                    item_pushed = true;
                    s = yfw_map_update_current_list_node(ctx, row->list_path);
                }
                if (use_top && top.instance_cb) {
                    if (del)
                        set_op(node, YFW_MAP_OP_REMOVE);
                    // The entry callback only prepares the item; its status is not the walk's.
                    (void)top.instance_cb(ctx, node, out, 0);
                }
                ondel_yfw_datatree *nch;
                uint32_t nc;
                if (node == e) {
                    nch = ch;
                    nc = c;
                } else if (!children_of(node, &nch, &nc)) {
                    nch = nullptr;
                    nc = 0;
                }
                if (nc > 0 && s == 0 && nch) {
                    // A state entry takes no child of its own outside a get.
                    const bool none_taken = reads && k != YFW_MAP_REQ_GET;
                    for (uint32_t i = 0; i < nc && s == 0; i++) {
                        ondel_yfw_datatree *x = &nch[i];
                        if (!x->tag) {
                            YMAP_ERR(ctx, SITE, "Tag name is not available!");
                            s = YFW_MAP_ERR_NO_CHILDREN;
                        } else if (none_taken) {
                            if (!same(x->ns, row->own_ns->c_str())) {
                                s = row->augments(ctx, x, out);
                            } else {
                                YMAP_ERR(ctx, SITE, "Unsupported tag is specified in the request.");
                                if (!is_read(k)) {
                                    ymap_set_error_node(ctx, x->tag);
                                    yfw_oc_error_path(ctx);
                                    s = YFW_MAP_ERR_UNSUPPORTED;
                                }
                            }
                        } else if (const char *xk =
                                       (row->flags & YMAP_F_NO_KEY_WALKER) ||
                                               ((row->flags & YMAP_F_KEYS_GET_ONLY) && k != YFW_MAP_REQ_GET)
                                           ? nullptr
                                           : key_named(row, x->tag)) {
                            if (!oper && !reads && b && !(x->flags & YFW_NODE_VALUE)) {
                                YMAP_ERR(ctx, SITE, "Empty list key specified.");
                                ymap_set_error_node(ctx, x->tag);
                                yfw_oc_error_path(ctx);
                                s = YFW_MAP_ERR_LIST_KEY;
                            } else if (!oper && !reads && yfw_map_is_request_delete(x)) {
                                YMAP_ERR(ctx, SITE, "The key node should not have delete operation.");
                                yfw_oc_error_path(ctx);
                                s = YFW_MAP_ERR_KEY_DELETE;
                            } else {
                                yfw_map_walker_fn kw = xk == key ? row->key_walker : other_key_walker(row, xk);
                                s = kw ? kw(ctx, x, out) : 0;
                                if (x->flags & YFW_NODE_VALUE)
                                    key_seen = true;
                                mark_key(x);
                            }
                        } else if (same(x->tag, "config") && row->config_walker) {
                            if (!(r->replace_flags & YFW_MAP_REPLACE_DELETE_PASS)) {
                                s = row->config_walker(ctx, x, out);
                                other_child = true;
                            }
                        } else if (same(x->tag, "state") && k == YFW_MAP_REQ_GET &&
                                   row->state_walker) {
                            if (!(r->replace_flags & YFW_MAP_REPLACE_DELETE_PASS)) {
                                s = row->state_walker(ctx, x, out);
                                other_child = true;
                            }
                        } else if (const ymap_child *xc = extra_child(row, x->tag);
                                   xc && (!(xc->flags & YMAP_C_STATE) || k == YFW_MAP_REQ_GET)) {
                            if (!(r->replace_flags & YFW_MAP_REPLACE_DELETE_PASS)) {
                                s = xc->walker(ctx, x, out);
                                s = ((xc->flags & YMAP_C_LIST) && s == YFW_MAP_HANDLED) ? 0 : s;
                                other_child = true;
                            }
                        } else if (r->replace_flags & YFW_MAP_REPLACE_DELETE_PASS) {
                            // the delete pass maps only the key
                        } else if (same(x->ns, row->own_ns->c_str()) &&
                                   (row->flags & YMAP_F_IGNORE)) {
                            YMAP_TRC(ctx, SITE, "Unsupported tag. Ignoring.");
                        } else if (same(x->ns, row->own_ns->c_str())) {
                            if (row->flags & YMAP_F_PLAIN_UNSUP)
                                YMAP_ERR(ctx, SITE, "Unsupported tag is specified in the request.");
                            else
                                YMAP_ERR(ctx, SITE, "Unsupported tag `%s`is specified in the request.", x->tag);
                            if (!is_read(k)) {
                                ymap_set_error_node(ctx, x->tag);
                                yfw_oc_error_path(ctx);
                                s = YFW_MAP_ERR_UNSUPPORTED;
                            }
                        } else {
                            s = row->augments(ctx, x, out);
                            other_child = other_child || !ietf;
                        }
                    }
                }
                // Key-only walk: the entry named by its key alone means all of it.
                if (s == 0 && !key_no_value && !other_child && key_seen && (is_read(k) || del)) {
                    bool dw_set = r->default_walk != 1;
                    r->default_walk = 1;
                    bool wa1 = false;
                    if (whole_delete && r->walk_all == 0) {
                        r->walk_all = 1;
                        wa1 = true;
                    }
                    // The entry's own operation is given back afterwards.
                    const uint32_t sop = node->op;
                    const bool had_op = node->flags & YFW_NODE_OP;
                    if (del)
                        set_op(node, YFW_MAP_OP_REMOVE);
                    ondel_yfw_datatree *sch = node->children;
                    uint32_t scount = node->child_count;
                    uint8_t sflags = node->flags;
                    yfw_map_util_itree_stack_push(ctx, sch, scount, nullptr);
                    node->children = nullptr;
                    node->child_count = 0;
                    node->flags &= (uint8_t)~YFW_NODE_CHILDREN;
                    // Default walk: every callee is called; see ymap_walk_statuses.
                    ymap_walk_statuses kept;
                    if (row->flags & YMAP_F_MODEL_ORDER) {
                        for (unsigned i = 0; i < row->nchildren; i++) {
                            const ymap_child &xc = row->children[i];
                            if (xc.walker == row->key_walker || is_other_key(row, xc) ||
                                ((xc.flags & YMAP_C_STATE) && k != YFW_MAP_REQ_GET))
                                continue;
                            kept(xc.walker(ctx, node, out));
                        }
                    } else {
                        if (row->config_walker)
                            kept(row->config_walker(ctx, node, out));
                        if (k == YFW_MAP_REQ_GET && row->state_walker)
                            kept(row->state_walker(ctx, node, out));
                        walk_extras(row, ctx, node, out, kept);
                    }
                    kept(row->augments(ctx, node, out));
                    s = kept.after(s);
                    node->children = sch;
                    node->child_count = scount;
                    node->flags = (uint8_t)((node->flags & ~YFW_NODE_CHILDREN) | (sflags & YFW_NODE_CHILDREN));
                    yfw_map_util_itree_stack_pop(ctx);
                    if (del && (row->flags & YMAP_F_TABLE_ORDER)) {
                        node->op = sop;
                        if (!had_op)
                            node->flags &= (uint8_t)~YFW_NODE_OP;
                    }
                    if (dw_set)
                        r->default_walk = 0;
                    if (wa1)
                        r->walk_all = 0;
                }
                // No-children walk in table order, key included.
                if (nc == 0 && (row->flags & (YMAP_F_TABLE_ORDER | YMAP_F_IETF)) &&
                    (is_read(k) || (del && !oper && !reads))) {
                    bool dw_set = r->default_walk != 1;
                    r->default_walk = 1;
                    bool wa1 = false, switched = false;
                    if (del && !oper && !reads) {
                        if (e->op == YFW_MAP_OP_DELETE) {
                            set_op(e, YFW_MAP_OP_REMOVE);
                            switched = true;
                        }
                        if (r->walk_all == 0) {
                            r->walk_all = 1;
                            wa1 = true;
                        }
                    }
                    // Default walk: every callee is called; see ymap_walk_statuses.
                    ymap_walk_statuses kept;
                    if (!oper || k == YFW_MAP_REQ_GET)
                        for (unsigned i = 0; i < row->nchildren; i++)
                            if (!ietf || !(row->children[i].flags & YMAP_C_STATE) || k == YFW_MAP_REQ_GET)
                                kept(row->children[i].walker(ctx, e, out));
                    if (switched)
                        set_op(e, YFW_MAP_OP_DELETE);
                    kept(row->augments(ctx, e, out));
                    s = kept.after(s);
                    if (dw_set)
                        r->default_walk = 0;
                    if (wa1)
                        r->walk_all = 0;
                } else if (nc == 0 && !(row->flags & (YMAP_F_TABLE_ORDER | YMAP_F_IETF)) && (is_read(k) || del)) {
                    // No-children walk: an entry given without children.
                    bool dw_set = r->default_walk != 1;
                    r->default_walk = 1;
                    bool wa1 = false, switched = false;
                    if (del) {
                        if (e->op == YFW_MAP_OP_DELETE) {
                            set_op(e, YFW_MAP_OP_REMOVE);
                            switched = true;
                        }
                        if (r->walk_all == 0) {
                            r->walk_all = 1;
                            wa1 = true;
                        }
                    }
                    const bool keys_now = !(row->flags & YMAP_F_KEYS_GET_ONLY) || k == YFW_MAP_REQ_GET;
                    // Default walk: every callee is called; see ymap_walk_statuses.
                    ymap_walk_statuses kept;
                    if (row->key_walker && keys_now)
                        kept(row->key_walker(ctx, e, out));
                    for (unsigned i = 1; keys_now && row->nkeys > 1 && i < row->nkeys; i++)
                        if (yfw_map_walker_fn kw = other_key_walker(row, row->keys[i]))
                            kept(kw(ctx, e, out));
                    if (row->config_walker)
                        kept(row->config_walker(ctx, e, out));
                    const bool swap_extras = row->flags & YMAP_F_SWAP_EXTRAS;
                    if (swap_extras)
                        walk_extras(row, ctx, e, out, kept, 0, 0);
                    if (switched)
                        set_op(e, YFW_MAP_OP_DELETE);
                    if (k == YFW_MAP_REQ_GET && row->state_walker)
                        kept(row->state_walker(ctx, e, out));
                    walk_extras(row, ctx, e, out, kept, swap_extras ? 1 : 0, 1);
                    kept(row->augments(ctx, e, out));
                    s = kept.after(s);
                    if (dw_set)
                        r->default_walk = 0;
                    if (wa1)
                        r->walk_all = 0;
                }
                if (item_pushed)
                    yfw_map_remove_from_node_hierarchy(ctx, node);
            }
            // A read that names no key gets the key added, so the answer carries it.
            if (!ietf && s == 0 && is_read(k) && r->default_walk != 1 && other_child && !key_seen && key) {
                for (unsigned i = 0; i < (row->nkeys > 1 ? row->nkeys : 1); i++) {
                    ondel_yfw_datatree *made = nullptr;
                    s = yfw_map_datatree_add_path_flagged(ctx, e, row->keys[i], e->ns, nullptr, nullptr, &made, 0, 0);
                    if (made)
                        mark_key(made);
                }
            }
            if (replace) {
                set_op(e, YFW_MAP_OP_MERGE);
                r->replace_flags &= ~(uint32_t)YFW_MAP_REPLACE_DELETE_PASS;
            }
            if (wa_set)
                r->walk_all = 0;
        }
        if (replace) {
            r->replace_flags &= ~(uint32_t)(YFW_MAP_REPLACE_DELETE_PASS | YFW_MAP_REPLACE_READD_PASS);
            if (r->replace_pending == 1)
                set_op(e, YFW_MAP_OP_REPLACE);
            r->replace_pending = 0;
        }
    }
    if (have_top && top.instances)
        yfw_map_util_itree_stack_pop(ctx);
    // The IETF entry leaves the hierarchy in a default walk too.
    if (pushed || ietf)
        yfw_map_remove_from_node_hierarchy(ctx, e);
    // The enclosing entry's later children resolve against its own list:
    // when it cannot be made current again, they must not be walked.
    if (row->outer_list_path) {
        const zumet u = yfw_map_update_current_list_node(ctx, row->outer_list_path);
        if (s == 0)
            s = u;
    }
    YMAP_TRC(ctx, SITE, "End");
    return s;
}

// An augmentation's entry: it dispatches the node it is given by the node's
// own tag (not its children) and stays off the node hierarchy.
zumet ov_augment(const ymap_walker_row *row, yfw_map_ctx ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    ondel_yfw_datatree *ch;
    uint32_t c;
    if (!children_of(n, &ch, &c)) {
        YMAP_ERR(ctx, SITE, "Failed to get subtrees!");
        YMAP_TRC(ctx, SITE, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    zumet s = 0;
    const bool ietf = row->flags & YMAP_F_IETF;
    if (!n->tag) {
        YMAP_ERR(ctx, SITE, "Tag name is not available!");
        s = YFW_MAP_ERR_NO_CHILDREN;
        if (ietf || (row->flags & YMAP_F_AUG_TAGLESS_END)) {
            if (!(row->flags & YMAP_F_AUG_NO_END))
                YMAP_TRC(ctx, SITE, "End");
            return s;
        }
    }
    YMAP_TRC(ctx, SITE, "Processing tag '%s'", n->tag ? n->tag : "");
    const ymap_child *hit = nullptr;
    for (unsigned i = 0; n->tag && i < row->nchildren && !hit; i++)
        if (same(n->tag, row->children[i].tag))
            hit = &row->children[i];
    const uint32_t k = kind(ctx);
    if (hit) {
        s = hit->walker(ctx, n, out);
    } else if (n->tag && same(n->ns, row->own_ns->c_str())) {
        if (row->flags & YMAP_F_IGNORE) {
            YMAP_TRC(ctx, SITE, "Unsupported tag. Ignoring.");
        } else {
            unsupported_line(row, ctx, n->tag);
            if (!is_read(k)) {
                ymap_set_error_node(ctx, n->tag);
                yfw_oc_error_path(ctx);
                s = YFW_MAP_ERR_UNSUPPORTED;
            }
        }
    } else if (!same(n->ns, row->own_ns->c_str())) {
        s = row->augments(ctx, n, out);
    }
    // A childless node read or deleted as a whole walks every entry point.
    if (s == 0 && c == 0 && (is_read(k) || yfw_map_is_request_delete(n)) && (row->flags & YMAP_F_AUG_STATE)) {
        // State leaves are fetched on a get only; the node keeps its operation.
        // Default walk: every callee is called; see ymap_walk_statuses.
        ymap_walk_statuses kept;
        for (unsigned i = 0; i < row->nchildren && k == YFW_MAP_REQ_GET; i++)
            kept(row->children[i].walker(ctx, n, out));
        kept(row->augments(ctx, n, out));
        s = kept.after(s);
    } else if (s == 0 && c == 0 && (is_read(k) || yfw_map_is_request_delete(n))) {
        // The IETF entry walks its leaf on a get only, as the node came.
        const bool switched = !ietf && n->op == YFW_MAP_OP_DELETE;
        if (switched)
            set_op(n, YFW_MAP_OP_REMOVE);
        // Default walk: every callee is called; see ymap_walk_statuses.
        ymap_walk_statuses kept;
        for (unsigned i = 0; i < row->nchildren && (!ietf || k == YFW_MAP_REQ_GET); i++)
            kept(row->children[i].walker(ctx, n, out));
        if (switched)
            set_op(n, YFW_MAP_OP_DELETE);
        kept(row->augments(ctx, n, out));
        s = kept.after(s);
    }
    if (!(row->flags & YMAP_F_AUG_NO_END))
        YMAP_TRC(ctx, SITE, "End");
    return s;
}

}  // namespace

zumet ymap_walk_ov(const ymap_walker_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                   ondel_yfw_datatree *out)
{
    zumet s = 0;
    if (!enter(ctx, &row->site, node, out, &s))
        return s;
    for (unsigned i = 0; i < row->nclear; i++)
        *row->clear_flags[i] = 0;
    switch (row->kind) {
    case YMAP_W_OV_CONT:
    case YMAP_W_OV_STATE:
        return ov_cont(row, ctx, mut(node), out);
    case YMAP_W_OV_LIST:
        return ov_list(row, ctx, mut(node), out);
    case YMAP_W_OV_AUGMENT:
        return ov_augment(row, ctx, mut(node), out);
    default:
        return ov_leaf(row, ctx, mut(node), out);
    }
}

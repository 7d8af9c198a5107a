// Walk state of one request: node hierarchy, current list, output list,
// instance stack, error path and trim path, and the request tests.
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "plat_root.h"
#include "yfw_internal.h"
#include "yfw_request.h"

namespace {

yfw_walk_state *ws(yfw_map_ctx ctx) { return ctx ? ctx->walk : nullptr; }

// The request's view of the hierarchy after it changed below level from:
// entries [0, from) of the node data already mirror it, so only the rest is
// written.
void sync_request(yfw_map_ctx ctx, size_t from)
{
    yfw_walk_state *w = ws(ctx);
    if (!w || !ctx->request)
        return;
    size_t n = w->hierarchy.size();
    ctx->request->current_node = n ? const_cast<ondel_yfw_datatree *>(w->hierarchy[n - 1].node) : nullptr;
    ctx->request->parent_node = n > 1 ? const_cast<ondel_yfw_datatree *>(w->hierarchy[n - 2].node) : nullptr;
    // The node data mirrors the hierarchy, as deep as a tree goes; past it
    // only what an earlier sync set is cleared (the rest is still empty).
    size_t k = n < YFW_MAP_NODE_DATA_MAX ? n : YFW_MAP_NODE_DATA_MAX;
    ctx->request->node_data_count = (uint8_t)k;
    for (size_t i = from < k ? from : k; i < k; i++)
        ctx->request->node_data[i].node = const_cast<ondel_yfw_datatree *>(w->hierarchy[i].node);
    for (size_t i = k; i < w->node_data_high; i++)
        ctx->request->node_data[i].node = nullptr;
    w->node_data_high = k;
}

uint32_t kind_of(yfw_map_ctx ctx)
{
    return ctx && ctx->request && ctx->request->request_msg ? ctx->request->request_msg->kind : 0;
}

// Whether yfw_schema_path(n) is want, matched from the end without
// building the path: list-key callbacks ask this per entry.
bool schema_path_is(const ondel_yfw_datatree *n, std::string_view want)
{
    size_t end = want.size();
    for (; n; n = n->parent) {
        if (!n->tag)
            continue;
        size_t l = strlen(n->tag);
        if (end < l + 1 || want[end - l - 1] != '/' || want.compare(end - l, l, n->tag) != 0)
            return false;
        end -= l + 1;
    }
    return end == 0;
}

// The node of path on the walk: a hierarchy node or one of its ancestors.
const ondel_yfw_datatree *node_at(yfw_map_ctx ctx, const char *path)
{
    yfw_walk_state *w = ws(ctx);
    if (!w || !path)
        return nullptr;
    std::string_view want = path;
    while (want.size() > 1 && want.back() == '/')
        want.remove_suffix(1);
    size_t i = w->hierarchy.size();
    if (i == 0)
        return nullptr;
    // List-key callbacks ask one path for every entry of a list: an entry
    // with the tag and parent of the one asked about before has its answer
    // at the same depth, as their lines differ in nothing else. An untagged
    // parent's identity would rest on its address alone: no memo there (a
    // top without a parent is its whole line).
    const ondel_yfw_datatree *top = w->hierarchy[--i].node;
    const char *parent_tag = top->parent ? top->parent->tag : nullptr;
    auto depth_of = [&] {
        int d = 0;
        for (const ondel_yfw_datatree *n = top; n; n = n->parent, d++)
            if (schema_path_is(n, want))
                return d;
        return -1;
    };
    int depth;
    if (top->parent && !parent_tag) {
        depth = depth_of();
    } else {
        const uint64_t frees = yfw_tree_frees.load(std::memory_order_relaxed);
        if (!(w->at_set && w->at_parent == top->parent && w->at_parent_tag == parent_tag && w->at_frees == frees &&
              (top->tag ? !w->at_untagged && w->at_tag == top->tag : w->at_untagged) && w->at_path == want)) {
            w->at_depth = depth_of();
            w->at_set = true;
            w->at_parent = top->parent;
            w->at_parent_tag = parent_tag;
            w->at_untagged = !top->tag;
            w->at_tag = top->tag ? top->tag : "";
            w->at_frees = frees;
            w->at_path.assign(want.data(), want.size());
        }
        depth = w->at_depth;
    }
    if (depth >= 0) {
        const ondel_yfw_datatree *n = top;
        for (int d = 0; d < depth; d++)
            n = n->parent;
        return n;
    }
    while (i-- > 0)
        for (const ondel_yfw_datatree *n = w->hierarchy[i].node; n; n = n->parent)
            if (schema_path_is(n, want))
                return n;
    return nullptr;
}

}  // namespace

extern "C" {

int yfw_map_do_these_match(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

int yfw_map_is_request_delete(const ondel_yfw_datatree *node)
{
    return node && (node->op == YFW_MAP_OP_DELETE || node->op == YFW_MAP_OP_REMOVE);
}

int yfw_map_is_request_replace(const ondel_yfw_datatree *node) { return node && node->op == YFW_MAP_OP_REPLACE; }

int yfw_map_is_request_add(yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    if (!node)
        return 0;
    uint32_t k = kind_of(ctx);
    // A read adds nothing.
    if (ctx && (k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET))
        return 0;
    return node->op == YFW_MAP_OP_MERGE || node->op == YFW_MAP_OP_CREATE;
}

int yfw_map_state_only_read(yfw_map_ctx ctx)
{
    if (!ctx || !ctx->request || !ctx->request->request_msg)
        return 0;
    const yfw_map_request_msg *m = ctx->request->request_msg;
    return (m->option_flags & YFW_MAP_READ_OPT_MASK) != 0 && m->data_selector == 2;
}

int is_legacy_mode(const yfw_map_request_msg *msg) { return msg && (msg->option_flags & YFW_MAP_MSG_LEGACY) != 0; }

namespace {
yfw_map_stored_reader_fn stored_reader = nullptr;
}

void yfw_map_set_stored_reader(yfw_map_stored_reader_fn fn) { stored_reader = fn; }

int yfw_map_stored_value(const char *ns, const char *path, char *out, size_t len)
{
    if (!out || len == 0)
        return 0;
    out[0] = '\0';
    return stored_reader && ns && path && stored_reader(ns, path, out, len) == 1 ? 1 : 0;
}

const char *yfw_map_native_ns(const char *module)
{
    // Namespace texts live for the process; one per module asked for. The
    // base is short enough that every module namespace fits an 80-character
    // registration field.
    // Looked up by the caller's text itself: most calls find theirs.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    static thread_local std::unordered_map<std::string, std::string, Hash, std::equal_to<>> cache;
    if (!module)
        return "";
    auto it = cache.find(std::string_view(module));
    if (it != cache.end())
        return it->second.c_str();
    std::string ns = std::string(plat_fact("yfw.native_ns_base", "urn:zorvane:yang:")) + module;
    return cache.emplace(module, ns).first->second.c_str();
}

zumet yfw_map_add_to_node_hierarchy(yfw_map_ctx ctx, const ondel_yfw_datatree *node, int level)
{
    yfw_walk_state *w = ws(ctx);
    if (!w || !node)
        return YFW_MAP_ERR_INVALID_ARGS;
    w->hierarchy.push_back({node, level});
    sync_request(ctx, w->hierarchy.size() - 1);
    return 0;
}

zumet yfw_map_remove_from_node_hierarchy(yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    yfw_walk_state *w = ws(ctx);
    if (!w || !node)
        return YFW_MAP_ERR_INVALID_ARGS;
    // Whatever was pushed after this node and not taken off goes with it.
    for (size_t i = w->hierarchy.size(); i-- > 0;)
        if (w->hierarchy[i].node == node) {
            w->hierarchy.resize(i);
            sync_request(ctx, i);
            return 0;
        }
    return YFW_MAP_ERR_NO_CHILDREN;
}

zumet yfw_map_update_current_list_node(yfw_map_ctx ctx, const char *list_path)
{
    yfw_walk_state *w = ws(ctx);
    if (!w || !list_path || !*list_path)
        return YFW_MAP_ERR_INVALID_ARGS;
    w->current_list = list_path;
    return 0;
}

zumet yfw_add_to_output_list_ctx(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, ondel_yfw_datatree *out)
{
    yfw_walk_state *w = ws(ctx);
    if (!w || !entry || !out || !ctx->request)
        return YFW_MAP_ERR_INVALID_ARGS;
    std::string keys;
    if ((entry->flags & YFW_NODE_CHILDREN) && entry->children)
        for (uint32_t i = 0; i < entry->child_count; i++) {
            const ondel_yfw_datatree *c = &entry->children[i];
            if ((c->is_key || (c->flags2 & YFW_NODE2_KEY)) && c->value) {
                if (!keys.empty())
                    keys += ",";
                keys += c->value;
            }
        }
    // Only an entry with keys makes an output-list level.
    if (keys.empty() || ctx->list_index >= YFW_MAP_OUTPUT_KEYS_MAX || ctx->request->output_list_count == 255)
        return 0;
    w->out_list.push_back({entry});
    ctx->output_list_key[ctx->list_index++] = strdup(keys.c_str());
    ctx->request->output_list_count++;
    return 0;
}

zumet yfw_remove_from_output_list_ctx(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, ondel_yfw_datatree *out)
{
    (void)entry, (void)out;
    yfw_walk_state *w = ws(ctx);
    if (!w || !ctx->request)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (w->out_list.empty() || ctx->list_index <= 0)
        return YFW_MAP_ERR_NO_CHILDREN;
    w->out_list.pop_back();
    free(ctx->output_list_key[--ctx->list_index]);
    ctx->output_list_key[ctx->list_index] = nullptr;
    if (ctx->request->output_list_count)
        ctx->request->output_list_count--;
    return 0;
}

zumet yfw_oc_error_path(yfw_map_ctx ctx)
{
    yfw_walk_state *w = ws(ctx);
    if (!w)
        return YFW_MAP_ERR_INVALID_ARGS;
    w->error_path = w->hierarchy.empty() ? "/" : yfw_instance_path(w->hierarchy.back().node);
    return 0;
}

zumet yfw_map_check_oc_leafref(yfw_map_ctx ctx, const char *list_path, const char *container, const char *key,
                               const ondel_yfw_datatree *entry)
{
    (void)ctx;
    if (!entry || !container || !key || !list_path)
        return YFW_MAP_ERR_INVALID_ARGS;
    // The leafref names the entry's own list, by its schema path.
    if (yfw_schema_path(entry) != list_path)
        return YFW_MAP_ERR_LIST_KEY;
    const ondel_yfw_datatree *k = yfw_child_by_tag(entry, key);
    const ondel_yfw_datatree *c = yfw_child_by_tag(entry, container);
    const ondel_yfw_datatree *target = c ? yfw_child_by_tag(c, key) : nullptr;
    if (!k || !target || !k->value || !target->value)
        return 0;
    return strcmp(k->value, target->value) == 0 ? 0 : YFW_MAP_ERR_LIST_KEY;
}

zumet yfw_map_get_node_info(yfw_map_ctx ctx, const char *path, const char *leaf, char **value)
{
    if (!value)
        return YFW_MAP_ERR_INVALID_ARGS;
    *value = nullptr;
    const ondel_yfw_datatree *n = node_at(ctx, path);
    const ondel_yfw_datatree *l = n ? yfw_child_by_tag(n, leaf) : nullptr;
    if (!l || !l->value)
        return YFW_MAP_ERR_NO_CHILDREN;
    *value = l->value;
    return 0;
}

char *yfw_map_node_value(yfw_map_ctx ctx, const char *path, const char *leaf)
{
    char *value = nullptr;
    return yfw_map_get_node_info(ctx, path, leaf, &value) == 0 ? value : nullptr;
}

ondel_yfw_datatree *yfw_map_get_node(yfw_map_ctx ctx, const char *parent_path, const char *tag)
{
    const ondel_yfw_datatree *n = node_at(ctx, parent_path);
    return const_cast<ondel_yfw_datatree *>(n ? yfw_child_by_tag(n, tag) : nullptr);
}

zumet yfw_map_dfs_get_child_match(yfw_map_ctx ctx, const char *list_path, const char *container, const char *leaf,
                                  char **value, ondel_yfw_datatree **node)
{
    if (value)
        *value = nullptr;
    if (node)
        *node = nullptr;
    const ondel_yfw_datatree *e = node_at(ctx, list_path);
    const ondel_yfw_datatree *c = e && container ? yfw_child_by_tag(e, container) : e;
    const ondel_yfw_datatree *l = c ? yfw_child_by_tag(c, leaf) : nullptr;
    if (!l)
        return YFW_MAP_ERR_NO_CHILDREN;
    if (value)
        *value = l->value;
    if (node)
        *node = const_cast<ondel_yfw_datatree *>(l);
    return 0;
}

int yfw_map_util_itree_stack_size(yfw_map_ctx ctx)
{
    yfw_walk_state *w = ws(ctx);
    return w ? (int)w->itree.size() : 0;
}

zumet yfw_map_util_itree_stack_push(yfw_map_ctx ctx, ondel_yfw_datatree *nodes, uint32_t count,
                                    yfw_map_instance_cb cb)
{
    yfw_walk_state *w = ws(ctx);
    if (!w)
        return YFW_MAP_ERR_INVALID_ARGS;
    w->itree.push_back({nodes, count, cb});
    return 0;
}

zumet yfw_map_util_itree_stack_peak(yfw_map_ctx ctx, yfw_map_itree_entry *top)
{
    yfw_walk_state *w = ws(ctx);
    if (!w || !top)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (w->itree.empty()) {
        memset(top, 0, sizeof *top);
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    *top = w->itree.back();
    return 0;
}

zumet yfw_map_util_itree_stack_pop(yfw_map_ctx ctx)
{
    yfw_walk_state *w = ws(ctx);
    if (!w)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (w->itree.empty())
        return YFW_MAP_ERR_NO_CHILDREN;
    w->itree.pop_back();
    return 0;
}

zumet yfw_map_copy_trim_path_list_ctx(yfw_map_ctx ctx, const char *path)
{
    yfw_walk_state *w = ws(ctx);
    if (!w || !path)
        return YFW_MAP_ERR_INVALID_ARGS;
    w->trim_path = path;
    while (!w->trim_path.empty() && w->trim_path.back() == '/')
        w->trim_path.pop_back();
    return 0;
}

void yfw_map_free_trim_path_list_ctx(yfw_map_ctx ctx)
{
    if (yfw_walk_state *w = ws(ctx))
        w->trim_path.clear();
}

void yfw_map_datatree_reset_trim_path_ctx(yfw_map_ctx ctx) { yfw_map_free_trim_path_list_ctx(ctx); }

int yfw_request_trim_path_open(yfw_map_ctx ctx)
{
    yfw_walk_state *w = ws(ctx);
    return w && !w->trim_path.empty();
}

yfw_map_ctx yfw_request_new(uint32_t kind)
{
    auto *ctx = new yfw_map_ctx_s();
    ctx->request = new yfw_map_request();
    ctx->request->request_msg = new yfw_map_request_msg();
    ctx->request->request_msg->kind = kind;
    ctx->debug.level = -1;
    ctx->walk = new yfw_walk_state();
    if (const char *n = getenv("YFW_TEST_FAIL_WRITE"))
        ctx->walk->fail_write = (uint32_t)strtoul(n, nullptr, 10);
    return ctx;
}

void yfw_request_free(yfw_map_ctx ctx)
{
    if (!ctx)
        return;
    for (int i = 0; i < ctx->list_index && i < YFW_MAP_OUTPUT_KEYS_MAX; i++)
        free(ctx->output_list_key[i]);
    if (yfw_map_request *r = ctx->request) {
        ovra_named_free(r->error_node_name);
        ovra_named_free(r->error_message);
        // The cleanup takes the request record: it finds lib_ctx there and clears it.
        if (r->lib_ctx && r->lib_ctx_cleanup)
            r->lib_ctx_cleanup(r);
        delete r->request_msg;
        delete r;
    }
    delete ctx->walk;
    delete ctx;
}

const char *yfw_request_error_path(yfw_map_ctx ctx)
{
    yfw_walk_state *w = ws(ctx);
    return w ? w->error_path.c_str() : "";
}

uint32_t yfw_request_writes(yfw_map_ctx ctx)
{
    yfw_walk_state *w = ws(ctx);
    return w ? w->writes : 0;
}

int yfw_request_hierarchy_depth(yfw_map_ctx ctx)
{
    yfw_walk_state *w = ws(ctx);
    return w ? (int)(w->hierarchy.size() + w->itree.size()) : 0;
}

const char *yfw_map_status_text(zumet status)
{
    switch (status) {
    case 0: return "success";
    case YFW_MAP_ERR_INVALID_ARGS: return "invalid arguments";
    case YFW_MAP_ERR_NO_CHILDREN: return "children or tag missing, or a list without keys";
    case YFW_MAP_ERR_UNSUPPORTED: return "unsupported node";
    case YFW_MAP_ERR_AUGMENT: return "augmentation not handled";
    case YFW_MAP_HANDLED: return "handled, stop descending";
    case YFW_MAP_ERR_INVALID_VALUE: return "invalid value";
    case YFW_MAP_ERR_LIST_KEY: return "list key error";
    case YFW_MAP_ERR_KEY_DELETE: return "delete on a key leaf";
    case YFW_MAP_ERR_EXISTS: return "entry exists";
    case YFW_WRITE_REFUSED: return "tree write refused";
    default: return "error";
    }
}

}  // extern "C"

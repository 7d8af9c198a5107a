// Reads: the native trees a request asks, read from the data store (or a
// stand-in) and walked back into the request's model, typed by the table
// and matched over wildcard paths.
#include "yfed_road.h"
#include "yfed_road_parts.h"

#include <string.h>

#include <algorithm>

#include "yfed_schema.h"

namespace yfe {

namespace {

// Merges the children of from into to: a container of the same tag and
// namespace is merged, anything else appended.
void merge_tree(ondel_yfw_datatree *to, const ondel_yfw_datatree *from, int depth = 0)
{
    for (uint32_t i = 0; kids(from) && i < from->child_count; i++) {
        const ondel_yfw_datatree *c = &from->children[i];
        ondel_yfw_datatree *same = nullptr;
        if (kids(c) && !yfw_tree_is_list_entry(c) && depth < yfw::kMaxDepth)
            for (uint32_t j = 0; kids(to) && j < to->child_count; j++) {
                ondel_yfw_datatree *t = &to->children[j];
                if (t->tag && c->tag && !strcmp(t->tag, c->tag) && !yfw_tree_is_list_entry(t) && !t->value &&
                    (t->ns ? std::string(t->ns) : "") == (c->ns ? std::string(c->ns) : ""))
                    same = t;
            }
        if (same) {
            merge_tree(same, c, depth + 1);
            continue;
        }
        ondel_yfw_datatree *n = yfw_tree_add_child(to, c->tag, c->value, c->ns);
        n->is_key = c->is_key;
        n->flags2 = c->flags2;
        if (yfw_tree_is_list_entry(c))
            yfw_tree_mark_list_entry(n);
        yfw::copy_children(n, c, {});
    }
}

// Every node below n that elems[e...] name by their keys: the walkers of
// two native trees write an entry of the same keys apart (a network
// instance's protocols and its policy forwarding).
void nodes_at(const ondel_yfw_datatree *n, const std::vector<Elem> &elems, size_t e,
              std::vector<const ondel_yfw_datatree *> *found)
{
    if (e == elems.size()) {
        found->push_back(n);
        return;
    }
    std::string module, tag;
    split_name(elems[e].name, &module, &tag);
    for (uint32_t i = 0; kids(n) && i < n->child_count && found->size() < 64; i++) {
        const ondel_yfw_datatree *c = &n->children[i];
        if (c->tag && tag == c->tag && (elems[e].keys.empty() || key_matches(c, elems[e].keys)))
            nodes_at(c, elems, e + 1, found);
    }
}

// The key leaves of an entry: those marked as keys, else its "name".
std::vector<const ondel_yfw_datatree *> entry_keys(const ondel_yfw_datatree *n)
{
    std::vector<const ondel_yfw_datatree *> k;
    for (uint32_t i = 0; kids(n) && i < n->child_count; i++)
        if ((n->children[i].is_key || (n->children[i].flags2 & YFW_NODE2_KEY)) && n->children[i].value)
            k.push_back(&n->children[i]);
    for (uint32_t i = 0; k.empty() && kids(n) && i < n->child_count; i++)
        if (n->children[i].tag && !strcmp(n->children[i].tag, "name") && n->children[i].value && !kids(&n->children[i]))
            k.push_back(&n->children[i]);
    return k;
}

bool has_leaf(const ondel_yfw_datatree *n, const char *tag, const char *value)
{
    for (uint32_t i = 0; kids(n) && i < n->child_count; i++) {
        const ondel_yfw_datatree *c = &n->children[i];
        if (c->tag && tag && !strcmp(c->tag, tag) && !kids(c) && c->value && value && !strcmp(c->value, value))
            return true;
    }
    return false;
}

// Merges the children of from into to, deep: an entry goes into the entry
// of the same tag and keys, a container into the container of its tag, a
// leaf already there is not repeated. A node in from's own namespace (ns,
// or none) takes to's, so that one top's members render as one list.
void merge_into_ns(ondel_yfw_datatree *to, const ondel_yfw_datatree *from, const char *ns, int depth = 0)
{
    for (uint32_t i = 0; kids(from) && i < from->child_count && depth < yfw::kMaxDepth; i++) {
        const ondel_yfw_datatree *c = &from->children[i];
        if (!c->tag)
            continue;
        if (!kids(c)) {
            if (!has_leaf(to, c->tag, c->value)) {
                bool own = !c->ns || (ns && !strcmp(c->ns, ns));
                ondel_yfw_datatree *n = yfw_tree_add_child(to, c->tag, c->value, own ? to->ns : c->ns);
                n->is_key = c->is_key;
                n->flags2 = c->flags2;
                if (yfw_tree_is_list_entry(c))
                    yfw_tree_mark_list_entry(n);
            }
            continue;
        }
        std::vector<const ondel_yfw_datatree *> keys = entry_keys(c);
        ondel_yfw_datatree *same = nullptr;
        for (uint32_t j = 0; !same && kids(to) && j < to->child_count; j++) {
            ondel_yfw_datatree *t = &to->children[j];
            if (!t->tag || strcmp(t->tag, c->tag) || !kids(t))
                continue;
            bool fits = keys.empty() ? entry_keys(t).empty() : true;
            for (const ondel_yfw_datatree *k : keys)
                fits = fits && has_leaf(t, k->tag, k->value);
            if (fits)
                same = t;
        }
        if (!same) {
            bool own = !c->ns || (ns && !strcmp(c->ns, ns));
            same = yfw_tree_add_child(to, c->tag, nullptr, own ? to->ns : c->ns);
            same->is_key = c->is_key;
            same->flags2 = c->flags2;
        }
        if (yfw_tree_is_list_entry(c))
            yfw_tree_mark_list_entry(same);
        merge_into_ns(same, c, ns, depth + 1);
    }
}

// Whether every valued key leaf of req has its value among entry's leaves.
bool entry_fits(const ondel_yfw_datatree *entry, const ondel_yfw_datatree *req)
{
    for (uint32_t i = 0; kids(req) && i < req->child_count; i++) {
        const ondel_yfw_datatree *k = &req->children[i];
        if (!(k->is_key || (k->flags2 & YFW_NODE2_KEY)) || !k->value)
            continue;
        bool hit = false;
        for (uint32_t j = 0; kids(entry) && j < entry->child_count; j++) {
            const ondel_yfw_datatree *c = &entry->children[j];
            hit = hit || (c->tag && k->tag && !strcmp(c->tag, k->tag) && c->value && !strcmp(c->value, k->value));
        }
        if (!hit)
            return false;
    }
    return true;
}

// Copies into to the children of stored that the read's native request
// asks for: a list entry only when it fits the keys of one of the
// request's entries (a request entry without keys takes them all).
void copy_asked(ondel_yfw_datatree *to, const ondel_yfw_datatree *stored, const ondel_yfw_datatree *req,
                int depth = 0)
{
    for (uint32_t i = 0; kids(stored) && i < stored->child_count; i++) {
        const ondel_yfw_datatree *c = &stored->children[i];
        const ondel_yfw_datatree *match = nullptr;
        bool named = false;
        for (uint32_t j = 0; req && kids(req) && j < req->child_count; j++) {
            const ondel_yfw_datatree *r = &req->children[j];
            if (!r->tag || !c->tag || strcmp(r->tag, c->tag))
                continue;
            named = true;
            if (!has_valued_keys(r) || entry_fits(c, r)) {
                match = r;
                break;
            }
        }
        if (named && !match)
            continue;
        ondel_yfw_datatree *n = yfw_tree_add_child(to, c->tag, c->value, c->ns);
        n->is_key = c->is_key;
        n->flags2 = c->flags2;
        if (yfw_tree_is_list_entry(c))
            yfw_tree_mark_list_entry(n);
        if (depth < yfw::kMaxDepth && match && kids(match))
            copy_asked(n, c, match, depth + 1);
        else
            yfw::copy_children(n, c, {});
    }
}

std::string json_of(const ondel_yfw_datatree *n)
{
    if (kids(n))
        return yfw::tree_to_json(n, n->ns ? n->ns : "");
    if (!n->value)
        return "[null]";
    return dump(Json(n->value));
}

}  // namespace

void Road::add_missing_keys(ondel_yfw_datatree *oc, const ondel_yfw_datatree *req, const std::string &list_tag,
                            const SchemaNode &list, const ondel_yfw_datatree *native_entry)
{
    // The native entry's key leaf for an OpenConfig key: of the same name,
    // or ending in "-" and that name.
    auto native_key = [native_entry](const std::string &k) -> const char * {
        for (uint32_t c = 0; kids(native_entry) && c < native_entry->child_count; c++) {
            const ondel_yfw_datatree *nk = &native_entry->children[c];
            std::string t = nk->tag ? nk->tag : "";
            bool key = nk->is_key || (nk->flags2 & YFW_NODE2_KEY);
            if (key && nk->value &&
                (t == k || (t.size() > k.size() + 1 && t.compare(t.size() - k.size() - 1, std::string::npos, "-" + k) == 0)))
                return nk->value;
        }
        return nullptr;
    };
    auto config_key = [](const ondel_yfw_datatree *e, const std::string &k) -> const char * {
        for (uint32_t c = 0; kids(e) && c < e->child_count; c++) {
            const ondel_yfw_datatree *cfg = &e->children[c];
            if (!cfg->tag || strcmp(cfg->tag, "config") != 0)
                continue;
            for (uint32_t d = 0; kids(cfg) && d < cfg->child_count; d++)
                if (cfg->children[d].tag && k == cfg->children[d].tag && cfg->children[d].value)
                    return cfg->children[d].value;
        }
        return nullptr;
    };
    ondel_yfw_datatree *top = nullptr;
    for (uint32_t i = 0; !top && kids(oc) && i < oc->child_count; i++)
        if (oc->children[i].tag && req->tag && !strcmp(oc->children[i].tag, req->tag))
            top = &oc->children[i];
    bool entry_seen = false;
    for (uint32_t j = 0; top && kids(top) && j < top->child_count; j++)
        entry_seen = entry_seen || (top->children[j].tag && list_tag == top->children[j].tag);
    if (!entry_seen) {
        // The walkers wrote nothing of this entry: it exists natively, so
        // it is answered by its keys alone, but only when the native entry
        // is one of this list (its key named as ours or "<list>-<key>").
        // A native list that several models map (interface configurations
        // hold both interfaces and ports) is no component for every entry.
        for (const std::string &k : list.keys) {
            bool own = false;
            for (uint32_t c = 0; !own && kids(native_entry) && c < native_entry->child_count; c++) {
                const ondel_yfw_datatree *nk = &native_entry->children[c];
                own = (nk->is_key || (nk->flags2 & YFW_NODE2_KEY)) && nk->tag && nk->value &&
                      (k == nk->tag || list_tag + "-" + k == nk->tag);
            }
            if (!own)
                return;
        }
        // In the namespace of what holds them, as the walkers write theirs.
        if (!top)
            top = yfw_tree_add_child(oc, req->tag, nullptr, nullptr);
        yfw_tree_add_child(top, list_tag.c_str(), nullptr, top->ns);
    }
    for (uint32_t j = 0; kids(top) && j < top->child_count; j++) {
        ondel_yfw_datatree *e = &top->children[j];
        if (!e->tag || list_tag != e->tag)
            continue;
        for (const std::string &k : list.keys) {
            bool has = false;
            for (uint32_t c = 0; kids(e) && c < e->child_count; c++)
                has = has || (e->children[c].tag && k == e->children[c].tag);
            // An OpenConfig key is its entry's config leaf of that name
            // where the walkers wrote one; else the native entry's key.
            const char *v = has ? nullptr : config_key(e, k);
            if (!has && !v)
                v = native_key(k);
            if (v) {
                // Marked as a key, so the entries stay apart.
                ondel_yfw_datatree *kn = yfw_tree_add_child(e, k.c_str(), v, e->ns);
                kn->is_key = 1;
                kn->flags2 |= YFW_NODE2_KEY;
            }
        }
        yfw_tree_mark_list_entry(e);
    }
}

bool Road::read_tree(const ondel_yfw_datatree *req, Way way, bool state, ondel_yfw_datatree *out, std::string *err)
{
    err->clear();
    if (way == Way::Native) {
        ondel_yfw_datatree *t = store_.read(req, err);
        if (!t) {
            // A store that cannot be read is no answer of "nothing there".
            if (!err->empty())
                *err = err2("operation-failed", *err);
            return false;
        }
        ondel_yfw_datatree *h = wrap(t);  // out holds the top as its child
        merge_tree(out, h);
        yfw_tree_free(h);
        yfw_tree_free(t);
        return true;
    }
    const yfw::Registration *g = reg_.find(true, req);
    if (!g) {
        *err = std::string("No mapping for ") + req->tag;
        return false;
    }
    uint32_t kind = state ? YFW_MAP_REQ_GET : YFW_MAP_REQ_GET_CONFIG;
    auto traced = [](yfw_map_ctx ctx) {
        ctx->trace_buf = trace_buf();
        ctx->trace_on = ctx->trace_buf ? 1 : 0;
    };
    // What the OpenConfig walk keeps for its library in the request record
    // (the network-instance walkers' selection) is the read back's too, as
    // when one request runs both walks; it is released after the last.
    struct LibCtx {
        void *ctx = nullptr;
        void (*cleanup)(yfw_map_request *) = nullptr;
        ~LibCtx()
        {
            if (ctx && cleanup) {
                yfw_map_request r{};
                r.lib_ctx = ctx;
                cleanup(&r);
            }
        }
    } lib;
    ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
    yfw::WalkResult r = walk(*g, g->rec.oc_to_native_fn, kind, req, native, traced, [&lib](yfw_map_ctx ctx) {
        lib.ctx = ctx->request->lib_ctx;
        lib.cleanup = ctx->request->lib_ctx_cleanup;
        ctx->request->lib_ctx = nullptr;
        ctx->request->lib_ctx_cleanup = nullptr;
    });
    if (r.status != 0) {
        *err = !r.error_message.empty() ? r.error_message : yfw_map_status_text(r.status);
        if (!r.error_node.empty())
            *err += ": " + r.error_node;
        yfw_tree_free(native);
        return false;
    }
    // The walker asks only the native trees of the leaves the request
    // names: a read of an entry or a container whole also asks every other
    // native tree that a plug-in binds under this top, so that each
    // plug-in's part is answered, as a Set writes them all.
    // Whole: the request names no leaf but keys (a container or an entry).
    bool whole = true;
    std::vector<std::pair<const ondel_yfw_datatree *, const SchemaNode *>> todo;
    if (const SchemaNode *t = req->tag && req->ns ? Schema::get().top(yfw::module_of_ns(req->ns), req->tag) : nullptr)
        todo.push_back({req, t});
    while (whole && !todo.empty() && todo.size() < 4096) {
        auto [n, sn] = todo.back();
        todo.pop_back();
        for (uint32_t i = 0; kids(n) && i < n->child_count; i++) {
            const ondel_yfw_datatree *c = &n->children[i];
            const SchemaNode *cs = c->tag ? sn->child(c->tag) : nullptr;
            if (!cs)
                continue;
            if (cs->kind == SchemaNode::Leaf || cs->kind == SchemaNode::LeafList)
                whole = whole && (c->is_key || (c->flags2 & YFW_NODE2_KEY));
            else
                todo.push_back({c, cs});
        }
    }
    for (const yfw::Registration &o : reg_.regs()) {
        if (!whole || !o.rec.native_to_oc_fn || !*o.rec.native_top || !req->tag || o.rec.oc_top != std::string(req->tag) ||
            (req->ns && o.rec.oc_ns != std::string(req->ns)))
            continue;
        bool asked = false;
        for (uint32_t i = 0; !asked && kids(native) && i < native->child_count; i++) {
            const ondel_yfw_datatree *c = &native->children[i];
            asked = c->tag && o.rec.native_top == std::string(c->tag) &&
                    (!c->ns || !*o.rec.native_ns || o.rec.native_ns == std::string(c->ns));
        }
        if (!asked)
            yfw_tree_add_child(native, o.rec.native_top, nullptr, *o.rec.native_ns ? o.rec.native_ns : nullptr);
    }
    // Configuration trees are read back before operational ones: a state
    // conversion may tell the configuration conversion after it in the
    // same request to convert nothing (DNS), which would lose the
    // configuration of a read of both.
    std::vector<uint32_t> order;
    for (int pass = 0; pass < 2; pass++)
        for (uint32_t i = 0; kids(native) && i < native->child_count; i++)
            if (is_oper_ns(native->children[i].ns) == (pass == 1))
                order.push_back(i);
    bool any = false;
    for (uint32_t i : order) {
        std::string e;
        ondel_yfw_datatree *all = store_.read(&native->children[i], &e);
        if (!all && !e.empty()) {
            *err = err2("operation-failed", e);
            yfw_tree_free(native);
            return false;
        }
        if (!all && state)
            all = provided_oper(&native->children[i]);
        static const std::string sys_oper = native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-system-oper");
        const ondel_yfw_datatree *asked = &native->children[i];
        if (state && asked->tag && asked->ns && !strcmp(asked->tag, "ocsystem") && sys_oper == asked->ns)
            all = host_system_state(all);
        if (!all)
            continue;
        ondel_yfw_datatree *stored = yfw_tree_new(all->tag, nullptr, all->ns);
        copy_asked(stored, all, &native->children[i]);

        yfw_tree_free(all);
        const yfw::Registration *back = reg_.find_back(stored, req->ns ? req->ns : "");
        // The read back runs in legacy mode: the walkers that fill list
        // entries only inside an entry already in the output (the logging
        // remote servers) make the entry themselves there.
        auto walk_back = [&](const ondel_yfw_datatree *native_top, ondel_yfw_datatree *oc) {
            return walk(
                *back, back->rec.native_to_oc_fn, kind, native_top, oc,
                [&](yfw_map_ctx ctx) {
                    traced(ctx);
                    if (ctx->request->request_msg)
                        ctx->request->request_msg->option_flags |= YFW_MAP_MSG_LEGACY;
                    ctx->request->lib_ctx = lib.ctx;
                },
                [&lib](yfw_map_ctx ctx) {
                    // Lent, not given: a context the walk made itself is its own.
                    if (ctx->request->lib_ctx == lib.ctx)
                        ctx->request->lib_ctx = nullptr;
                });
        };
        const SchemaNode *list = nullptr;
        std::string list_tag;
        if (const SchemaNode *t = req->tag && req->ns ? Schema::get().top(yfw::module_of_ns(req->ns), req->tag) : nullptr)
            if (t->kids.size() == 1 && t->kids.begin()->second->kind == SchemaNode::List) {
                list = t->kids.begin()->second.get();
                list_tag = t->kids.begin()->first;
            }
        std::vector<const ondel_yfw_datatree *> entries;
        for (uint32_t k = 0; list && kids(stored) && k < stored->child_count; k++)
            if (yfw_tree_is_list_entry(&stored->children[k]))
                entries.push_back(&stored->children[k]);
        if (back && !entries.empty()) {
            // Entry by entry: walkers that write an entry without its keys
            // would merge every entry into one. An OpenConfig key they leave
            // out is the native entry's key of that name ("name" from
            // "interface-name").
            for (const ondel_yfw_datatree *en : entries) {
                if (!yfw::ReadScope::wanted()) {
                    *err = err2("operation-failed", yfw::kReadStopped);
                    yfw_tree_free(stored);
                    yfw_tree_free(native);
                    return false;
                }
                ondel_yfw_datatree *one = yfw_tree_new(stored->tag, nullptr, stored->ns);
                yfw::copy_node(one, en);
                ondel_yfw_datatree *oc = yfw_tree_new(nullptr, nullptr, nullptr);
                if (walk_back(one, oc).status == 0) {
                    add_missing_keys(oc, req, list_tag, *list, en);
                    merge_tree(out, oc);
                    any = true;
                }
                yfw_tree_free(oc);
                yfw_tree_free(one);
            }
        } else if (back) {
            ondel_yfw_datatree *oc = yfw_tree_new(nullptr, nullptr, nullptr);
            yfw::WalkResult rb = walk_back(stored, oc);
            if (rb.status == 0) {
                merge_tree(out, oc);
                any = true;
            }
            yfw_tree_free(oc);
        }
        yfw_tree_free(stored);
    }
    yfw_tree_free(native);
    return any;
}

bool Road::gnmi_read(const Json &own, const std::vector<Elem> &path, bool state, std::string *json, std::string *err,
                     uint32_t type)
{
    err->clear();
    if (path.empty())
        return root_read(own, state, type, json, err);
    std::vector<Elem> elems = path;
    Way way;
    std::string e = resolve(&elems, &way);
    if (!e.empty()) {
        *err = e;
        return false;
    }
    if (way == Way::Own) {
        const Json *n = own_find(own, elems);
        if (!n)
            return false;
        *json = n->dump();
        return true;
    }
    if (way == Way::Mapped)
        bare_identity_keys(&elems);
    // A list entry's key leaf at its own path: the walkers take keys only
    // with their entry.
    if (way == Way::Mapped && elems.size() > 2) {
        std::string module, tag;
        split_name(elems.back().name, &module, &tag);
        if (elems[elems.size() - 2].keys.count(tag))
            return leaf_of_entry(own, elems, state, type, json, err);
    }
    ondel_yfw_datatree *req = yfw::tree_from_path(to_path(elems), "", -1, modules_, &e);
    if (!req) {
        *err = err2("invalid-value", e);
        return false;
    }
    // A container read whole whose one list the walkers map entry by
    // entry (a top, an entry's protocols): asked as the list without keys,
    // every entry.
    if (way == Way::Mapped) {
        ondel_yfw_datatree *last = req;
        for (size_t i = 1; i < elems.size() && last; i++) {
            ondel_yfw_datatree *next = nullptr;
            for (uint32_t k = 0; kids(last) && k < last->child_count; k++)
                if (!last->children[k].is_key && !(last->children[k].flags2 & YFW_NODE2_KEY))
                    next = &last->children[k];
            last = next;
        }
        const SchemaNode *box = schema_at(elems);
        bool bare = last && (!kids(last) || std::all_of(last->children, last->children + last->child_count,
                                                          [](const ondel_yfw_datatree &c) { return c.is_key != 0; }));
        if (box && box->kind == SchemaNode::Container && bare && box->kids.size() == 1 &&
            box->kids.begin()->second->kind == SchemaNode::List)
            yfw_tree_add_child(last, box->kids.begin()->first.c_str(), nullptr, last->ns);
    }
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    bool ok = read_tree(req, way, state, out, &e);
    // The walkers may write the top once per native tree they walked back,
    // not always in the same namespace: one top answers.
    ondel_yfw_datatree *top = nullptr;
    for (uint32_t i = 0; ok && kids(out) && i < out->child_count; i++)
        if (out->children[i].tag && !strcmp(out->children[i].tag, req->tag)) {
            if (!top)
                top = &out->children[i];
            else
                merge_into_ns(top, &out->children[i], out->children[i].ns);
        }
    const ondel_yfw_datatree *n = nullptr;
    const SchemaNode *sn = schema_at(elems);
    json->clear();
    if (top && elems.size() > 1 && elems.back().keys.empty() && sn &&
        (sn->kind == SchemaNode::List || sn->kind == SchemaNode::LeafList)) {
        // A list named without keys: every entry; a leaf-list: every value.
        std::vector<Elem> up(elems.begin(), elems.end() - 1);
        const ondel_yfw_datatree *parent = node_at(top, up);
        std::string local, module;
        split_name(elems.back().name, &module, &local);
        std::string arr;
        for (uint32_t i = 0; parent && kids(parent) && i < parent->child_count; i++) {
            const ondel_yfw_datatree *c = &parent->children[i];
            if (c->tag && local == c->tag) {
                arr += (arr.empty() ? "" : ",") + json_of(c);
                n = c;
            }
        }
        if (n)
            *json = "[" + arr + "]";
    } else if (top) {
        n = node_at(top, elems);
        std::vector<const ondel_yfw_datatree *> all;
        nodes_at(top, elems, 1, &all);
        Json one;
        std::string perr;
        if (n && all.size() > 1 && kids(n) && parse_json(json_of(all[0]), &one, &perr) && one.is_object()) {
            // One node of the model: its parts merged, their lists' entries
            // by their keys (typed below).
            for (size_t i = 1; i < all.size(); i++) {
                Json part;
                if (parse_json(json_of(all[i]), &part, &perr) && part.is_object())
                    Schema::merge_json(&one, &part);
            }
            *json = dump(one);
        }
    }
    if (n && json->empty()) {
        *json = json_of(n);
        // An entry the walkers wrote without its keys still answers them.
        Json obj;
        std::string perr;
        if (kids(n) && !elems.back().keys.empty() && parse_json(*json, &obj, &perr) && obj.is_object()) {
            Json keyed = Json::object();
            for (const auto &[k, v] : elems.back().keys)
                if (!obj.contains(k))
                    keyed[k] = v;
            if (!keyed.empty()) {
                keyed.update(obj);
                *json = dump(keyed);
            }
        }
    }
    yfw_tree_free(out);
    yfw_tree_free(req);
    std::string miss;
    bool none = false;
    if (n)
        miss = typed(elems, type, json, &none);
    // A read of type CONFIG or STATE of a node that holds none of that kind
    // has no data, as a path with nothing stored.
    if (none) {
        json->clear();
        return false;
    }
    // Entries that come back without their keys cannot be told apart (the
    // walkers wrote them merged): refused rather than answered wrong.
    if (!miss.empty()) {
        std::string list = miss.substr(0, miss.find(' ')), key = miss.substr(miss.find(' ') + 1);
        *err = err2("operation-not-supported",
                    "The entries of " + list + " are read back without their key " + key + "; read each entry by its key");
        return false;
    }
    if (!n && e.empty() && way == Way::Mapped && sn && (sn->kind == SchemaNode::Leaf || sn->kind == SchemaNode::LeafList))
        return leaf_of_entry(own, elems, state, type, json, err);
    // Store failures come tagged; the rest is the request's fault.
    if (!e.empty() && !n)
        *err = e.find('\n') != std::string::npos ? e : err2("invalid-value", e);
    return n != nullptr;
}

const SchemaNode *Road::schema_at(const std::vector<Elem> &elems) const
{
    std::string module, tag;
    split_name(elems[0].name, &module, &tag);
    const SchemaNode *sn = Schema::get().top(module, tag);
    for (size_t i = 1; sn && i < elems.size(); i++)
        sn = sn->child(elems[i].name);
    return sn;
}

std::string Road::typed(const std::vector<Elem> &elems, uint32_t type, std::string *json, bool *none) const
{
    *none = false;
    const SchemaNode *sn = schema_at(elems);
    Json v;
    std::string e;
    if (!sn || !parse_json(*json, &v, &e))
        return "";
    Schema::type_value(*sn, &v);
    if ((type == 1 || type == 2 || type == 3) && !Schema::filter(*sn, type == 1 ? 1 : 2, &v) &&
        sn->kind != SchemaNode::List) {
        *none = true;
        return "";
    }
    *json = dump(v);
    if (sn->kind == SchemaNode::Leaf || sn->kind == SchemaNode::LeafList)
        return "";
    // An entry asked by its keys is answered with them (above).
    if (sn->kind == SchemaNode::List && !elems.back().keys.empty() && v.is_object())
        return "";
    return Schema::missing_key(*sn, elems.back().name, v);
}

bool Road::has_wildcard(const std::vector<Elem> &elems)
{
    for (const Elem &e : elems) {
        if (e.name == "*" || e.name == "...")
            return true;
        for (const auto &[k, v] : e.keys)
            if (v == "*")
                return true;
    }
    return false;
}

namespace {

std::string local_of(const std::string &name)
{
    size_t c = name.find(':');
    return c == std::string::npos ? name : name.substr(c + 1);
}

// Matches elems[i..] over v (the value at the concrete path at), adding
// one result per match. The keys of a list entry come from the schema;
// without them the match is refused.
bool match_json(const Json &v, const SchemaNode *sn, const std::vector<Elem> &elems, size_t i, std::vector<Elem> at,
                std::vector<std::pair<std::vector<Elem>, std::string>> *found, std::string *err, int depth = 0)
{
    if (depth > kMaxJsonDepth || found->size() > 100000)
        return true;
    if (i == elems.size()) {
        found->push_back({at, dump(v)});
        return true;
    }
    if (!v.is_object())
        return true;
    const Elem &e = elems[i];
    // One member (its entries for a list) against element e, named name.
    auto member = [&](const std::string &key, const Json &mv, size_t next) -> bool {
        const SchemaNode *cs = sn ? sn->child(key) : nullptr;
        std::string name = key;
        if (!mv.is_array()) {
            std::vector<Elem> a = at;
            a.push_back({name, {}});
            return match_json(mv, cs, elems, next, a, found, err, depth + 1);
        }
        if (!cs || cs->kind != SchemaNode::List) {
            // A leaf-list, or a list the table does not know: as a whole.
            // An array of values is a leaf-list, known or not; only entries
            // need the keys the table gives.
            bool entries = false;
            for (const Json &x : mv)
                entries = entries || x.is_object();
            if (!cs && entries) {
                *err = "invalid-value\nCannot expand the wildcard over " + local_of(key) +
                       ": the front end does not know the keys of that list";
                return false;
            }
            std::vector<Elem> a = at;
            a.push_back({name, {}});
            return match_json(mv, cs, elems, next, a, found, err, depth + 1);
        }
        for (const Json &entry : mv) {
            if (!entry.is_object())
                continue;
            Elem k{name, {}};
            bool fits = true;
            for (const std::string &key_name : cs->keys) {
                auto it = entry.find(key_name);
                if (it == entry.end()) {
                    *err = "operation-not-supported\nCannot expand the wildcard over " + local_of(key) +
                           ": its entries are read back without the key " + key_name;
                    return false;
                }
                std::string kv = it->is_string() ? it->get<std::string>() : it->dump();
                k.keys[key_name] = kv;
                if (next > i && elems[i].name != "*" && elems[i].name != "...") {
                    auto want = elems[i].keys.find(key_name);
                    fits = fits && (want == elems[i].keys.end() || want->second == "*" || want->second == kv);
                }
            }
            if (!fits)
                continue;
            std::vector<Elem> a = at;
            a.push_back(k);
            if (!match_json(entry, cs, elems, next, a, found, err, depth + 1))
                return false;
        }
        return true;
    };
    if (e.name == "...") {
        // Zero levels, then one more level of any member under "...".
        if (!match_json(v, sn, elems, i + 1, at, found, err, depth + 1))
            return false;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it->is_object() || it->is_array())
                if (!member(it.key(), it.value(), i))
                    return false;
        return true;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (e.name != "*" && local_of(it.key()) != local_of(e.name))
            continue;
        if (!member(it.key(), it.value(), i + 1))
            return false;
    }
    return true;
}

}  // namespace

bool Road::gnmi_expand(const Json &own, const std::vector<Elem> &elems, bool state, uint32_t type,
                       std::vector<std::pair<std::vector<Elem>, std::string>> *found, std::string *err)
{
    err->clear();
    size_t w = 0;
    while (w < elems.size() && !has_wildcard({elems[w]}))
        w++;
    if (w == 0) {
        *err = err2("invalid-value", "A wildcard at the top node is not expanded: name the model's top node");
        return false;
    }
    // The data below the last concrete element, read as any path is.
    std::vector<Elem> base(elems.begin(), elems.begin() + (long)w);
    std::string json;
    if (!gnmi_read(own, base, state, &json, err, type))
        return false;
    Json v;
    std::string perr;
    if (!parse_json(json, &v, &perr))
        return false;
    std::vector<Elem> resolved = base;
    Way way;
    (void)resolve(&resolved, &way);
    const SchemaNode *sn = schema_at(resolved);
    std::vector<Elem> at = base;
    at[0].name = resolved[0].name;
    if (!match_json(v, sn, elems, w, at, found, err))
        return false;
    return !found->empty();
}

Json Road::json_read(const Json &own, const Json &req, bool state, std::string *err)
{
    err->clear();
    Json out = Json::object();
    if (!req.is_object())
        return select(own, req);
    for (auto it = req.begin(); it != req.end(); ++it) {
        std::string module, tag;
        split_name(it.key(), &module, &tag);
        Way way = module.empty() ? Way::Own : way_of(module, tag);
        Json one = Json::object();
        one[it.key()] = it.value();
        if (way == Way::Unknown) {
            *err = err2("invalid-value", "Unknown model " + module);
            return Json::object();
        }
        if (way == Way::Own) {
            Json part = select(own, one);
            if (part.is_object())
                for (auto p = part.begin(); p != part.end(); ++p)
                    out[p.key()] = p.value();
            continue;
        }
        std::string text = dump(one), e;
        ondel_yfw_datatree *t = yfw::parse_json(text.data(), text.size(), modules_, &e);
        if (!t) {
            *err = err2("malformed-message", e);
            return Json::object();
        }
        // A container read whole whose one list the walkers map entry by
        // entry: asked as the list without keys, every entry.
        if (way == Way::Mapped && !kids(t)) {
            const SchemaNode *sn = Schema::get().top(module, tag);
            if (sn && sn->kids.size() == 1 && sn->kids.begin()->second->kind == SchemaNode::List)
                yfw_tree_add_child(t, sn->kids.begin()->first.c_str(), nullptr, t->ns);
        }
        ondel_yfw_datatree *tree = yfw_tree_new(nullptr, nullptr, nullptr);
        if (read_tree(t, way, state, tree, &e)) {
            if (way == Way::Mapped) {
                // The walkers may write the top once per native tree they
                // walked back, not always in the request's namespace: one
                // top answers, in it, as a gNMI read merges them.
                ondel_yfw_datatree *one_top = yfw_tree_new(nullptr, nullptr, nullptr);
                ondel_yfw_datatree *top = yfw_tree_add_child(one_top, t->tag, nullptr, t->ns);
                for (uint32_t i = 0; kids(tree) && i < tree->child_count; i++)
                    if (tree->children[i].tag && !strcmp(tree->children[i].tag, t->tag))
                        merge_into_ns(top, &tree->children[i], tree->children[i].ns);
                yfw_tree_free(tree);
                tree = one_top;
            }
            Json got;
            // A top the walkers wrote nothing below is no data.
            bool empty = way == Way::Mapped && !kids(&tree->children[0]);
            if (!empty && parse_json(yfw::tree_to_json(tree), &got, &e)) {
                Json part = select(got, one);
                if (part.is_object())
                    for (auto p = part.begin(); p != part.end(); ++p) {
                        // Typed as gNMI reads are (RFC 7951).
                        std::string pm, pt;
                        split_name(p.key(), &pm, &pt);
                        if (const SchemaNode *sn = Schema::get().top(pm, pt))
                            Schema::type_value(*sn, &p.value());
                        out[p.key()] = p.value();
                    }
            }
        } else if (e.find('\n') != std::string::npos) {
            *err = e;
            yfw_tree_free(tree);
            yfw_tree_free(t);
            return Json::object();
        }
        yfw_tree_free(tree);
        yfw_tree_free(t);
    }
    return out;
}

}  // namespace yfe

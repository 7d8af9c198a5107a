// Edits: a Set's trees and the configuration services' JSON checked by
// their types, walked into native configuration and gathered into one
// data-store batch; a commit replace's deletes.
#include "yfed_road.h"
#include "yfed_road_parts.h"

#include <string.h>

#include "yfed_schema.h"

namespace yfe {

namespace {

// Why an edit whose walkers answered success applies nothing, or "": they
// wrote no native node for a request that names nodes, or wrote only
// native operational trees, which are state and never configuration (the
// store would keep them as if applied, and nothing reads them there).
std::string nothing_applied(const ondel_yfw_datatree *top, const ondel_yfw_datatree *native)
{
    if (!kids(top))
        return "";
    const std::string what = std::string(top->tag ? top->tag : "?") + " {" + (top->ns ? top->ns : "") + "}";
    if (!kids(native))
        return "The plug-in of " + what + " maps none of the request's nodes to configuration; nothing is applied";
    for (uint32_t i = 0; i < native->child_count; i++)
        if (!is_oper_ns(native->children[i].ns))
            return "";
    return "The request's nodes under " + what + " are operational state, not configuration; nothing is applied";
}

// The first leaf value longer than the limit, by its tag; "" when none.
std::string long_leaf(const ondel_yfw_datatree *n, int depth = 0)
{
    if (n->value && strlen(n->value) > kMaxLeaf)
        return n->tag ? n->tag : "?";
    for (uint32_t i = 0; depth < yfw::kMaxDepth && kids(n) && i < n->child_count; i++) {
        std::string t = long_leaf(&n->children[i], depth + 1);
        if (!t.empty())
            return t;
    }
    return "";
}

std::string long_leaf(const Json &v, const std::string &name, int depth = 0)
{
    if (v.is_string())
        return v.get_ref<const std::string &>().size() > kMaxLeaf ? name : "";
    if (depth > yfw::kMaxDepth)
        return "";
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            std::string t = long_leaf(it.value(), it.key(), depth + 1);
            if (!t.empty())
                return t;
        }
    } else if (v.is_array()) {
        for (const Json &e : v) {
            std::string t = long_leaf(e, name, depth + 1);
            if (!t.empty())
                return t;
        }
    }
    return "";
}

std::string too_long(const std::string &leaf)
{
    return err2("too-big", "Value of leaf " + leaf + " is longer than " + std::to_string(kMaxLeaf) + " bytes");
}

// The models whose walkers take a replace as a merge (they make no delete
// pass of what the value leaves out).
bool walks_no_replace(const std::vector<Elem> &elems)
{
    return elems[0].name.rfind("ietf-interfaces:", 0) == 0;
}

}  // namespace

std::string Road::check_types(ondel_yfw_datatree *top) const
{
    if (!top->tag || !top->ns)
        return "";
    const SchemaNode *sn = Schema::get().top(yfw::module_of_ns(top->ns), top->tag);
    if (!sn)
        return "";
    // Depth-first over the request with the schema node of each level.
    struct At {
        ondel_yfw_datatree *n;
        const SchemaNode *s;
        std::string path;
    };
    std::vector<At> todo{{top, sn, std::string("/") + top->tag}};
    while (!todo.empty()) {
        At a = todo.back();
        todo.pop_back();
        for (uint32_t i = 0; kids(a.n) && i < a.n->child_count && todo.size() < 4096; i++) {
            ondel_yfw_datatree *c = &a.n->children[i];
            const SchemaNode *cs = c->tag ? a.s->child(c->tag) : nullptr;
            if (!cs)
                continue;
            std::string at = a.path + "/" + c->tag;
            if (cs->kind == SchemaNode::Leaf || cs->kind == SchemaNode::LeafList) {
                std::string why;
                if (c->value && !Schema::value_ok(*cs, c->value, &why))
                    return err2("invalid-value", "Invalid value \"" + std::string(c->value).substr(0, 64) + "\" of " +
                                                     at + " (type " + cs->type + "): " + why);
                // The walkers take an identity by its own name; RFC 7951
                // qualifies it with its module.
                std::string id = c->value ? ytype_identity_name(cs->yt, c->value) : "";
                if (!id.empty())
                    yfw_tree_set_value(c, id.c_str());
                continue;
            }
            if (a.path.size() < 4096)
                todo.push_back({c, cs, at});
        }
    }
    return "";
}

std::string Road::edit_tree(ondel_yfw_datatree *top, Way way, Batch *b)
{
    std::string leaf = long_leaf(top);
    if (!leaf.empty())
        return too_long(leaf);
    std::string err;
    if (way == Way::Native) {
        ondel_yfw_datatree *h = wrap(top);
        bool ok = store_.edit_ops(h, &b->ops, &err);
        yfw_tree_free(h);
        return ok ? "" : err2("operation-failed", err);
    }
    const yfw::Registration *g = reg_.find(true, top);
    if (!g)
        return err2("invalid-value", std::string("No mapping for ") + top->tag + " {" + (top->ns ? top->ns : "") + "}");
    ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
    yfw::WalkResult r = walk(*g, g->rec.oc_to_native_fn, YFW_MAP_REQ_EDIT, top, native, [](yfw_map_ctx ctx) {
        ctx->trace_buf = trace_buf();
        ctx->trace_on = ctx->trace_buf ? 1 : 0;
    });
    if (r.status != 0) {
        yfw_tree_free(native);
        std::string msg = !r.error_message.empty() ? r.error_message : yfw_map_status_text(r.status);
        if (!r.error_node.empty())
            msg += ": " + r.error_node;
        if (!r.error_path.empty())
            msg += " at " + r.error_path;
        return err2(r.status == YFW_MAP_ERR_UNSUPPORTED ? "operation-not-supported" : "invalid-value", msg);
    }
    std::string none = nothing_applied(top, native);
    if (!none.empty()) {
        yfw_tree_free(native);
        return err2("operation-not-supported", none);
    }
    mark_single_items(top, native);
    bool ok = store_.edit_ops(native, &b->ops, &err);
    yfw_tree_free(native);
    return ok ? "" : err2("operation-failed", err);
}

void Road::mark_single_items(const ondel_yfw_datatree *top, ondel_yfw_datatree *native) const
{
    // The values of the request's leaves that the table knows as single
    // leaves (not leaf-lists).
    std::vector<std::string> single;
    const SchemaNode *sn = top->tag && top->ns ? Schema::get().top(yfw::module_of_ns(top->ns), top->tag) : nullptr;
    std::vector<std::pair<const ondel_yfw_datatree *, const SchemaNode *>> todo;
    if (sn)
        todo.push_back({top, sn});
    while (!todo.empty() && todo.size() < 4096) {
        auto [n, s] = todo.back();
        todo.pop_back();
        for (uint32_t i = 0; kids(n) && i < n->child_count; i++) {
            const ondel_yfw_datatree *c = &n->children[i];
            const SchemaNode *cs = c->tag ? s->child(c->tag) : nullptr;
            if (cs && cs->kind == SchemaNode::Leaf && c->value)
                single.push_back(c->value);
            else if (cs && cs->kind != SchemaNode::LeafList)
                todo.push_back({c, cs});
        }
    }
    if (single.empty())
        return;
    // A native leaf-list item written from one of them stands for the one
    // value of that leaf: a merge of it replaces the items before.
    std::vector<ondel_yfw_datatree *> walk{native};
    for (size_t k = 0; k < walk.size() && k < 100000; k++) {
        ondel_yfw_datatree *n = walk[k];
        for (uint32_t i = 0; kids(n) && i < n->child_count; i++) {
            ondel_yfw_datatree *c = &n->children[i];
            if (kids(c)) {
                walk.push_back(c);
                continue;
            }
            bool del = (c->flags & YFW_NODE_OP) && (c->op == YFW_MAP_OP_DELETE || c->op == YFW_MAP_OP_REMOVE);
            if (yfw_tree_is_list_entry(c) && c->value && !del &&
                std::find(single.begin(), single.end(), c->value) != single.end())
                yfw_tree_set_op(c, YFW_MAP_OP_REPLACE);
        }
    }
}

std::vector<std::vector<Elem>> Road::replaced_entries(const Json &own, const std::vector<Elem> &elems)
{
    // The walkers remove an entry named by its keys, not every entry of a
    // container that holds the list: those are named one by one as read.
    const SchemaNode *sn = schema_at(elems);
    if (!sn || sn->kind != SchemaNode::Container)
        return {elems};
    std::vector<std::vector<Elem>> out{elems};
    std::string j, why;
    Json v;
    if (!gnmi_read(own, elems, false, &j, &why, 1) || !parse_json(j, &v, &why) || !v.is_object())
        return out;
    for (const auto &[name, kid] : sn->kids) {
        const Json *entries = nullptr;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it.key() == name || (it.key().size() > name.size() && it.key().ends_with(":" + name)))
                entries = &it.value();
        if (kid->kind != SchemaNode::List || !entries || !entries->is_array())
            continue;
        for (const Json &en : *entries) {
            Elem e{name, {}};
            for (const std::string &k : kid->keys)
                if (en.is_object() && en.contains(k))
                    e.keys[k] = en[k].is_string() ? en[k].get<std::string>() : dump(en[k]);
            if (e.keys.size() != kid->keys.size() || e.keys.empty())
                continue;
            std::vector<Elem> at = elems;
            at.push_back(std::move(e));
            out.push_back(std::move(at));
        }
    }
    return out;
}

std::string Road::gnmi_set(const SetReq &req, Batch *b)
{
    // The trees of the request are built and their values checked first;
    // no walker runs before the whole request has passed.
    struct Edit {
        ondel_yfw_datatree *tree;
        Way way;
    };
    std::vector<Edit> edits;
    std::vector<std::pair<std::vector<Elem>, const Json *>> checked;
    struct Free {
        std::vector<Edit> *e;
        ~Free()
        {
            for (Edit &x : *e)
                yfw_tree_free(x.tree);
        }
    } freed{&edits};
    for (const Path &p : req.dels) {
        std::vector<Elem> elems = joined(req.prefix, p);
        if (elems.empty()) {
            // The root: the own tree goes; the mapped trees are deleted by
            // their own paths.
            b->own = Json::object();
            b->own_changed = true;
            continue;
        }
        Way way;
        std::string e = resolve(&elems, &way);
        if (!e.empty())
            return e;
        if (way == Way::Own) {
            if (!own_remove(&b->own, elems))
                return err2("data-missing", "Data does not exist: " + path_text(elems));
            b->own_changed = true;
            continue;
        }
        if (way == Way::Mapped)
            bare_identity_keys(&elems);
        ondel_yfw_datatree *t = yfw::tree_from_path(to_path(elems), "", YFW_MAP_OP_DELETE, modules_, &e);
        if (!t)
            return err2("invalid-value", e);
        edits.push_back({t, way});
    }
    for (int pass = 0; pass < 2; pass++)
        for (const Update &u : pass == 0 ? req.repl : req.upd) {
            std::vector<Elem> elems = joined(req.prefix, u.path);
            if (!u.has_value)
                return err2("invalid-value", "No value for " + path_text(elems));
            std::string leaf = long_leaf(u.value, elems.empty() ? "/" : elems.back().name);
            if (!leaf.empty())
                return too_long(leaf);
            // The root takes an object of modules, each its own way.
            std::vector<std::pair<std::vector<Elem>, const Json *>> parts;
            if (elems.empty()) {
                if (!u.value.is_object() || u.value.empty())
                    return err2("invalid-value", "A value at the root path must be an object of modules");
                for (auto it = u.value.begin(); it != u.value.end(); ++it) {
                    if (it.key().find(':') == std::string::npos)
                        return err2("invalid-value", "Member " + it.key() + " at the root path names no module");
                    parts.push_back({{Elem{it.key(), {}}}, &it.value()});
                }
            } else {
                parts.push_back({elems, &u.value});
            }
            for (auto &[pe, value] : parts) {
                Way way;
                bool bare = pe[0].name.find(':') == std::string::npos;
                std::string e = resolve(&pe, &way);
                if (!e.empty())
                    return e;
                if (way == Way::Own) {
                    // A top without a module is taken only where the own
                    // tree already has it: no served model has that node.
                    if (bare && !own_find(b->own, {pe[0]}))
                        return err2("invalid-value", "Unknown top node " + pe[0].name + " in path " + path_text(pe) +
                                                         ": no served model has it");
                    e = own_update(&b->own, pe, *value, pass == 0, schema_at(pe));
                    if (!e.empty())
                        return e;
                    b->own_changed = true;
                    continue;
                }
                e = check_value(pe, *value, u.json);
                if (!e.empty())
                    return e;
                checked.push_back({pe, value});
                int op = pass == 0 ? YFW_MAP_OP_REPLACE : -1;
                Json holder;
                const SchemaNode *ll = way == Way::Mapped ? schema_at(pe) : nullptr;
                if (ll && ll->kind == SchemaNode::LeafList && value->is_array() && pe.size() > 1) {
                    // A leaf-list named at its own path takes its values as
                    // its container does.
                    holder = Json::object();
                    holder[pe.back().name] = *value;
                    pe.pop_back();
                    value = &holder;
                    op = -1;
                }
                if (op == YFW_MAP_OP_REPLACE && way == Way::Mapped && walks_no_replace(pe)) {
                    // Its walkers carry out no replace: the node goes
                    // first, so that what the value leaves out goes too.
                    for (std::vector<Elem> &at : replaced_entries(b->own, pe)) {
                        bare_identity_keys(&at);
                        ondel_yfw_datatree *gone =
                            yfw::tree_from_path(to_path(at), "", YFW_MAP_OP_REMOVE, modules_, &e);
                        if (!gone)
                            return err2("invalid-value", e);
                        edits.push_back({gone, way});
                    }
                    op = -1;
                }
                ondel_yfw_datatree *t = yfw::tree_from_path(to_path(pe), dump(*value), op, modules_, &e);
                if (!t)
                    return err2("invalid-value", e);
                if (!holder.is_null() && pass == 0)
                    replace_items(t, holder.begin().key());
                edits.push_back({t, way});
                e = check_types(t);
                if (!e.empty())
                    return e;
            }
        }
    std::string lr = check_leafrefs(b->own, checked);
    if (!lr.empty())
        return lr;
    for (const Edit &x : edits) {
        std::string e = edit_tree(x.tree, x.way, b);
        if (!e.empty())
            return e;
    }
    return "";
}

namespace {

void mark_leaves(ondel_yfw_datatree *n, uint32_t op, int depth = 0)
{
    if (!kids(n) || depth > yfw::kMaxDepth) {
        yfw_tree_set_op(n, op);
        return;
    }
    for (uint32_t i = 0; i < n->child_count; i++)
        if (!n->children[i].is_key)
            mark_leaves(&n->children[i], op, depth + 1);
}

// A leaf that names its list entry in the native models: "name", "...-name"
// or the configuration's "active".
bool key_like(const ondel_yfw_datatree &c)
{
    if (!c.tag || !c.value || ((c.flags & YFW_NODE_CHILDREN) && c.child_count))
        return false;
    std::string t = c.tag;
    return t == "name" || t == "active" || (t.size() > 5 && t.compare(t.size() - 5, 5, "-name") == 0);
}

// Native JSON comes without its schema: the object elements of an array
// become list entries keyed by their name-like leaves, so that the entries
// of one list stay apart in the store instead of overwriting each other.
void mark_native_lists(const Json &v, ondel_yfw_datatree *n, int depth = 0)
{
    if (!v.is_object() || !(n->flags & YFW_NODE_CHILDREN) || !n->children || depth > kMaxJsonDepth)
        return;
    for (auto it = v.begin(); it != v.end(); ++it) {
        size_t colon = it.key().find(':');
        std::string local = colon == std::string::npos ? it.key() : it.key().substr(colon + 1);
        std::vector<ondel_yfw_datatree *> same;
        for (uint32_t i = 0; i < n->child_count; i++)
            if (n->children[i].tag && local == n->children[i].tag)
                same.push_back(&n->children[i]);
        if (it.value().is_object() && !same.empty()) {
            mark_native_lists(it.value(), same[0], depth + 1);
            continue;
        }
        if (!it.value().is_array())
            continue;
        size_t k = 0;
        for (const Json &e : it.value()) {
            if (!e.is_object() || k >= same.size())
                continue;
            ondel_yfw_datatree *entry = same[k++];
            bool keyed = false;
            for (uint32_t i = 0; (entry->flags & YFW_NODE_CHILDREN) && i < entry->child_count; i++)
                if (key_like(entry->children[i])) {
                    entry->children[i].is_key = 1;
                    entry->children[i].flags2 |= YFW_NODE2_KEY;
                    keyed = true;
                }
            if (keyed)
                yfw_tree_mark_list_entry(entry);
            mark_native_lists(e, entry, depth + 1);
        }
    }
}

}  // namespace

std::string Road::json_edit(const Json &content, int op, Batch *b)
{
    if (!content.is_object())
        return err2("invalid-value", "Edit content must be a JSON object");
    std::string leaf = long_leaf(content, "/");
    if (!leaf.empty())
        return too_long(leaf);
    if (op == OpCommitReplace) {
        b->own = Json::object();
        b->own_changed = true;
    }
    // Every member is parsed and checked before any walker runs.
    struct Edit {
        ondel_yfw_datatree *tree;
        Way way;
    };
    std::vector<Edit> edits;
    struct Free {
        std::vector<Edit> *e;
        ~Free()
        {
            for (Edit &x : *e)
                yfw_tree_free(x.tree);
        }
    } freed{&edits};
    std::vector<std::pair<std::vector<Elem>, const Json *>> checked;
    for (auto it = content.begin(); it != content.end(); ++it) {
        std::string module, tag;
        split_name(it.key(), &module, &tag);
        if (module.empty())
            return err2("invalid-value", "Member " + it.key() + " names no module");
        Way way = way_of(module, tag);
        if (way == Way::Unknown)
            return err2("invalid-value", "Unknown model " + module);
        if (way == Way::Own) {
            std::string r = apply_edit(&b->own, it.key(), it.value(), op == OpCommitReplace ? OpMerge : op);
            if (!r.empty())
                return r;
            b->own_changed = true;
            continue;
        }
        Json one = Json::object();
        one[it.key()] = it.value();
        // A delete names what goes; its values are not stored.
        std::string e = op == OpDelete || op == OpRemove ? "" : check_value({Elem{it.key(), {}}}, it.value(), true);
        if (!e.empty())
            return e;
        if (way == Way::Mapped && op != OpDelete && op != OpRemove)
            checked.push_back({{Elem{it.key(), {}}}, &it.value()});
        std::string text = dump(one);
        ondel_yfw_datatree *t = yfw::parse_json(text.data(), text.size(), modules_, &e);
        if (!t)
            return err2("malformed-message", e);
        edits.push_back({t, way});
        if (way == Way::Native)
            mark_native_lists(it.value(), t);
        e = check_types(t);
        if (!e.empty())
            return e;
        if (op == OpReplace || op == OpCommitReplace)
            yfw_tree_set_op(t, YFW_MAP_OP_REPLACE);
        else if (op == OpDelete || op == OpRemove)
            mark_leaves(t, op == OpDelete ? YFW_MAP_OP_DELETE : YFW_MAP_OP_REMOVE);
    }
    std::string lr = check_leafrefs(b->own, checked);
    if (!lr.empty())
        return lr;
    if (op == OpCommitReplace) {
        std::string e = replace_all(b);
        if (!e.empty())
            return e;
    }
    for (const Edit &x : edits) {
        std::string e = edit_tree(x.tree, x.way, b);
        if (!e.empty())
            return e;
    }
    return "";
}

std::string Road::replace_all(Batch *b)
{
    // The whole configuration is replaced: the native subtrees that the
    // mapped OpenConfig and IETF trees write in the generic layout go
    // first, and the request's own edits write what stays. Subtrees that
    // processes read in their own layout (the daemon's server, SSH, the
    // host name, the RIB) are kept unless the request names them: a commit
    // replace does not take the management server away.
    std::vector<std::string> seen;
    for (const yfw::Registration &g : reg_.regs()) {
        if (!g.rec.oc_to_native_fn || !*g.rec.oc_top || !*g.rec.oc_ns)
            continue;
        std::string key = std::string(g.rec.oc_ns) + " " + g.rec.oc_top;
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        ondel_yfw_datatree *req = yfw_tree_new(g.rec.oc_top, nullptr, g.rec.oc_ns);
        const SchemaNode *sn = Schema::get().top(yfw::module_of_ns(g.rec.oc_ns), g.rec.oc_top);
        if (sn && sn->kids.size() == 1 && sn->kids.begin()->second->kind == SchemaNode::List)
            yfw_tree_add_child(req, sn->kids.begin()->first.c_str(), nullptr, g.rec.oc_ns);
        ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
        const yfw::Registration *w = reg_.find(true, req);
        yfw::WalkResult r = w ? walk(*w, w->rec.oc_to_native_fn, YFW_MAP_REQ_GET_CONFIG, req, native)
                              : yfw::WalkResult{};
        for (uint32_t i = 0; w && r.status == 0 && kids(native) && i < native->child_count; i++) {
            const ondel_yfw_datatree *top = &native->children[i];
            if (!top->tag || store_.map_of(top))
                continue;
            std::string k = std::string(top->ns ? top->ns : "") + " " + top->tag;
            if (std::find(seen.begin(), seen.end(), k) != seen.end())
                continue;
            seen.push_back(k);
            ondel_yfw_datatree *h = yfw_tree_new(nullptr, nullptr, nullptr);
            ondel_yfw_datatree *d = yfw_tree_add_child(h, top->tag, nullptr, top->ns);
            yfw_tree_set_op(d, YFW_MAP_OP_DELETE);  // the item and all below it
            std::string err;
            bool ok = store_.edit_ops(h, &b->ops, &err);
            yfw_tree_free(h);
            if (!ok) {
                yfw_tree_free(native);
                yfw_tree_free(req);
                return err2("operation-failed", err);
            }
        }
        yfw_tree_free(native);
        yfw_tree_free(req);
    }
    return "";
}

}  // namespace yfe

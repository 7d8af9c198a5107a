/*
 * Parses two text tables into a module index and trees of schema nodes, then uses those nodes to
 * check, type, merge and filter JSON values. A caller gets the shared instance, finds a top node,
 * walks down by child names and hands the node it reached to the static methods, which recurse
 * through node and value side by side. The trees are built in the constructor and are read-only
 * through the shared instance, whereas typing, merging and filtering change the caller's JSON in
 * place. Merged trees need typing afterwards, because merging just appends arrays and typing is
 * what folds list entries with equal keys into one.
 */
#include "yfed_schema.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <unordered_map>

#include "yfed_schema_data.h"

namespace yfe {

namespace {

// Empty pieces are kept, and an empty string gives one empty piece. The constructor relies on
// this: "/m:top/a" split at '/' gives "", "m:top", "a", and the empty first piece shows that the
// path is absolute.
std::vector<std::string> table_split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    out.push_back(cur);
    return out;
}

// Runs of blanks count as one separator, so table columns may be aligned freely. A blank line
// gives no words, which the constructor tests before it looks at the first word.
std::vector<std::string> table_words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string x;
    while (in >> x)
        w.push_back(x);
    return w;
}

// Cuts at the first colon; a name without one comes back whole.
std::string local_name(const std::string &name)
{
    size_t c = name.find(':');
    return c == std::string::npos ? name : name.substr(c + 1);
}

// Keys are matched exactly. A key that matches none takes the last return and is not reported as a
// table error.
const char *org_text(const std::string &key)
{
    if (key == "oc")
        return "OpenConfig working group";
    if (key == "oc-wg")
        return "OpenConfig Working Group";
    if (key == "ietf")
        return "IETF NETMOD (Network Modeling) Working Group";
    if (key == "ietf-dml")
        return "IETF NETMOD (NETCONF Data Modeling Language) Working Group";
    return "tessa";
}

}  // namespace

// The prefix is dropped and not compared, so "a:x" and "b:x" find the same child. The pointer
// belongs to the tree; NULL means that the table has no such node.
const SchemaNode *SchemaNode::child(const std::string &name) const
{
    auto it = kids.find(local_name(name));
    return it == kids.end() ? nullptr : it->second.get();
}

// A line that does not read is added to errs and the loading goes on, so one bad line does not
// cost the rest of the table.
Schema::Schema(const std::string &modules, const std::string &leaves, std::vector<std::string> *errs)
{
    for (const std::string &line : table_split(modules, '\n')) {
        std::vector<std::string> w = table_words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (w.size() != 7) {
            errs->push_back("module line: " + line);
            continue;
        }
        ModuleInfo m{w[0], w[1], w[2], w[3], w[4] == "-" ? "" : w[4], org_text(w[5]), w[6]};
        // The index is taken before the push_back, so size() is the position the module is about
        // to get. If a name or namespace occurs twice, the later line wins the look-up, while both
        // stay in the module list.
        by_name_[m.name] = modules_.size();
        by_ns_[m.ns] = modules_.size();
        modules_.push_back(m);
    }
    for (const std::string &line : table_split(leaves, '\n')) {
        std::vector<std::string> w = table_words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        std::vector<std::string> p = table_split(w[0], '/');
        if (w.size() < 2 || p.size() < 2 || !p[0].empty() || p[1].find(':') == std::string::npos) {
            errs->push_back("node line: " + line);
            continue;
        }
        std::string module = p[1].substr(0, p[1].find(':'));
        // Nodes are made on first mention, with the default kind Container. Lines may therefore
        // come in any order: a child's line creates its parents, and a parent's own line later
        // sets its kind and keys on the same node.
        std::unique_ptr<SchemaNode> &t = tops_[p[1]];
        if (!t) {
            t = std::make_unique<SchemaNode>();
            t->module = module;
        }
        SchemaNode *n = t.get();
        bool config = true;
        // The module carries down the path until an element names another: in "/a:x/b:y/z", x
        // belongs to a, and both y and z to b. It is stored when a node is created, so the first
        // line to mention a node decides it.
        for (size_t i = 2; i < p.size(); i++) {
            if (p[i].find(':') != std::string::npos)
                module = p[i].substr(0, p[i].find(':'));
            std::unique_ptr<SchemaNode> &k = n->kids[local_name(p[i])];
            if (!k) {
                k = std::make_unique<SchemaNode>();
                k->module = module;
            }
            // From a "state" element down, everything is operational state; the flag is not set
            // back further along the path.
            if (local_name(p[i]) == "state")
                config = false;
            k->config = config;
            n = k.get();
        }
        const std::string &what = w[1];
        std::string arg = w.size() > 2 ? w[2] : "";
        if (what == "list") {
            n->kind = SchemaNode::List;
            // "-": a state list without keys.
            if (arg != "-")
                n->keys = table_split(arg, ',');
        } else if (what == "config" || what == "state") {
            n->kind = SchemaNode::Leaf;
            // Both the path and the line's own word must say config: a leaf marked "config" below
            // a "state" element still ends up as state.
            n->config = config && what == "config";
            n->type = arg;
        } else if (what == "config-list" || what == "state-list") {
            n->kind = SchemaNode::LeafList;
            n->config = config && what == "config-list";
            n->type = arg;
        } else if (what != "container") {
            // The node is reported but stays in the tree.
            errs->push_back("node line: " + line);
        }
        std::string why;
        // The type text is parsed once, here, and later checks use the parsed form. An empty type
        // gets its own message and is not given to the parser.
        if ((n->kind == SchemaNode::Leaf || n->kind == SchemaNode::LeafList) && n->type.empty())
            errs->push_back("leaf without a type: " + line);
        else if ((n->kind == SchemaNode::Leaf || n->kind == SchemaNode::LeafList) && !ytype_parse(n->type, &n->yt, &why))
            errs->push_back(why + ": " + line);
    }
}

// The static is initialised once, also when several threads come first together. The object is not
// deleted, so node pointers taken from it stay valid until the process ends. Table errors are
// printed, and the schema serves what could be read.
const Schema &Schema::get()
{
    static const Schema *s = [] {
        std::vector<std::string> errs;
        Schema *x = new Schema(kSchemaModulesText, kSchemaLeavesText, &errs);
        for (const std::string &e : errs)
            fprintf(stderr, "yfed: schema table: %s\n", e.c_str());
        return x;
    }();
    return *s;
}

// The pointer leads into the module vector, which does not change after construction.
const ModuleInfo *Schema::by_name(const std::string &name) const
{
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &modules_[it->second];
}

const ModuleInfo *Schema::by_ns(const std::string &ns) const
{
    auto it = by_ns_.find(ns);
    return it == by_ns_.end() ? nullptr : &modules_[it->second];
}

// A prefix on the tag is replaced by the module given: module "a" with tag "b:x" looks up "a:x".
const SchemaNode *Schema::top(const std::string &module, const std::string &tag) const
{
    auto it = tops_.find(module + ":" + local_name(tag));
    return it == tops_.end() ? nullptr : it->second.get();
}

bool Schema::value_ok(const SchemaNode &leaf, const std::string &t, std::string *why)
{
    return ytype_text_ok(leaf.yt, t, leaf.module, why);
}

// Stops at the first fault. The depth limit bounds the recursion on nested input; below it nothing
// more is examined, and the result is that of a value without a fault.
std::string Schema::check_json(const SchemaNode &node, const Json &v, const std::string &at, int depth)
{
    if (depth > kMaxJsonDepth)
        return "";
    auto fault = [&](const std::string &why) { return at + ": " + why; };
    if (node.kind == SchemaNode::Leaf) {
        std::string why;
        if (!ytype_json_ok(node.yt, v, node.module, &why))
            return fault("invalid value " + dump(v).substr(0, 64) + " (type " + node.type + "): " + why);
        return "";
    }
    if (node.kind == SchemaNode::LeafList) {
        if (!v.is_array()) {
            // A single value of a leaf-list is checked as a leaf of the same type, so it gets the
            // same message. The fields are set one by one because a node owns its children through
            // unique_ptr and cannot be copied. Just a direct call gets here, as a leaf-list member
            // that is no array is refused further down.
            SchemaNode one;
            one.kind = SchemaNode::Leaf;
            one.type = node.type;
            one.yt = node.yt;
            one.module = node.module;
            return check_json(one, v, at, depth + 1);
        }
        for (const Json &e : v) {
            std::string why;
            if (!ytype_json_ok(node.yt, e, node.module, &why))
                return fault("invalid value " + dump(e).substr(0, 64) + " (type " + node.type + "): " + why);
        }
        return "";
    }
    if (node.kind == SchemaNode::List && v.is_array()) {
        for (const Json &e : v) {
            // Without this test an array inside the array would recurse as if it were the list
            // itself, and nested entries would pass.
            if (!e.is_object())
                return fault("a list entry is a JSON object, not " + dump(e).substr(0, 64));
            std::string f = check_json(node, e, at, depth + 1);
            if (!f.empty())
                return f;
        }
        return "";
    }
    // Containers and single list entries both arrive here, the latter from the loop above or
    // directly from a caller.
    if (!v.is_object())
        return fault(std::string(node.kind == SchemaNode::List ? "a list" : "a container") +
                     " takes a JSON object, not " + dump(v).substr(0, 64));
    for (auto it = v.begin(); it != v.end(); ++it) {
        // Members that the table does not know are passed over, not refused.
        const SchemaNode *c = node.child(it.key());
        if (!c)
            continue;
        // Stricter than for the value the call starts with: there one bare value or entry will do,
        // but as a member of an object both list kinds must be arrays.
        if (c->kind == SchemaNode::LeafList && !it.value().is_array())
            return fault(it.key() + ": a leaf-list takes a JSON array, not " + dump(it.value()).substr(0, 64));
        if (c->kind == SchemaNode::List && !it.value().is_array())
            return fault(it.key() + ": a list takes a JSON array of entries, not " + dump(it.value()).substr(0, 64));
        std::string f = check_json(*c, it.value(), at + "/" + it.key(), depth + 1);
        if (!f.empty())
            return f;
    }
    return "";
}

namespace {

// Adds what from holds to into: the members into lacks, containers member
// by member, arrays (entries, values) appended.
void merge_into(Json *into, Json *from, int depth)
{
    // On a conflict that is neither two objects nor two arrays, the value in into stays. For
    // example {"a":1,"c":[1]} with {"a":2,"b":3,"c":[2]} added becomes {"a":1,"b":3,"c":[1,2]}.
    // Values are moved, so from must not be read afterwards.
    for (auto it = from->begin(); it != from->end(); ++it) {
        auto at = into->find(it.key());
        if (at == into->end())
            (*into)[it.key()] = std::move(it.value());
        else if (depth < kMaxJsonDepth && at->is_object() && it.value().is_object())
            merge_into(&*at, &it.value(), depth + 1);
        else if (at->is_array() && it.value().is_array())
            for (Json &e : it.value())
                at->push_back(std::move(e));
    }
}

// One entry per key: walkers of two native trees (configuration and
// operational state) each write an entry of the same list, which is one
// entry of the model.
void merge_entries(const SchemaNode &list, Json *entries)
{
    if (list.keys.empty() || entries->size() < 2)
        return;
    Json out = Json::array();
    // Maps an entry's key text to its index in out; an index stays right when out grows, where a
    // pointer would not.
    std::unordered_map<std::string, size_t> at_key;
    for (Json &e : *entries) {
        std::string key;
        bool keyed = e.is_object();
        // An entry that is no object, lacks a key or has a structured key value is not merged but
        // kept as it is.
        for (const std::string &k : list.keys) {
            auto at = keyed ? e.find(k) : e.end();
            keyed = keyed && at != e.end() && !at->is_structured();
            // The newline ends each key's text: keys 1 and 23 would otherwise read the same as 12
            // and 3.
            if (keyed)
                key += dump(*at) + '\n';
        }
        if (keyed) {
            // The first entry with a key keeps its place and its values win. With key id,
            // [{id:1,a:1},{id:2},{id:1,a:5,b:2}] becomes [{id:1,a:1,b:2},{id:2}].
            auto [it, fresh] = at_key.emplace(key, out.size());
            if (!fresh) {
                merge_into(&out[it->second], &e, 0);
                continue;
            }
        }
        out.push_back(std::move(e));
    }
    *entries = std::move(out);
}

}  // namespace

void Schema::merge_json(Json *into, Json *from) { merge_into(into, from, 0); }

void Schema::type_value(const SchemaNode &node, Json *v)
{
    if (node.kind == SchemaNode::List || node.kind == SchemaNode::Container) {
        if (v->is_array()) {
            // Merging comes before the entries are typed, because it finds keys by their bare
            // names and typing may add a module prefix. Inner lists that the merge appended are
            // folded in turn when the recursion reaches them.
            if (node.kind == SchemaNode::List)
                merge_entries(node, v);
            for (Json &e : *v)
                type_value(node, &e);
            return;
        }
        if (!v->is_object())
            return;
        // A member of another module than its parent's is named with it,
        // whatever the walker's output tree said of its namespace.
        bool renamed = false;
        // The loop has no step of its own, since erase already returns the next member.
        for (auto it = v->begin(); it != v->end();) {
            const SchemaNode *c = node.child(it.key());
            if (!c) {
                ++it;
                continue;
            }
            // A list member is an array, also of one entry that the
            // walkers wrote as a plain object.
            if (c->kind == SchemaNode::List && it.value().is_object())
                it.value() = Json::array({std::move(it.value())});
            // The child is typed first, so the test for null below sees the typed result.
            type_value(*c, &it.value());
            // A leaf a walker wrote without a value (a placeholder it
            // fills only when the native side has one) answers nothing.
            if (c->kind == SchemaNode::Leaf && c->yt.base != YType::Empty && it.value().is_null()) {
                it = v->erase(it);
                continue;
            }
            // This pass just notes that a rename is due; a key cannot be changed in place, so the
            // object is rebuilt below. With a parent of module a, a member "x" of module b becomes
            // "b:x", and a name that already has a prefix is left alone.
            renamed = renamed || (c->module != node.module && it.key().find(':') == std::string::npos);
            ++it;
        }
        if (renamed) {
            Json out = Json::object();
            for (auto it = v->begin(); it != v->end(); ++it) {
                const SchemaNode *c = node.child(it.key());
                bool qualify = c && c->module != node.module && it.key().find(':') == std::string::npos;
                out[qualify ? c->module + ":" + it.key() : it.key()] = std::move(it.value());
            }
            *v = std::move(out);
        }
        return;
    }
    // A leaf holds one value, also where a walker wrote it as a leaf-list
    // item.
    if (node.kind == SchemaNode::Leaf && v->is_array() && v->size() == 1 && !(*v)[0].is_array() &&
        !(*v)[0].is_object() && node.yt.base != YType::Empty)
        *v = Json((*v)[0]);
    // A leaf-list is an array, also of one value that a walker wrote as a
    // leaf.
    if (node.kind == SchemaNode::LeafList && !v->is_array() && !v->is_null() && !v->is_structured())
        *v = Json::array({std::move(*v)});
    if (node.kind == SchemaNode::LeafList && v->is_array()) {
        for (Json &e : *v)
            e = ytype_json_of(node.yt, e);
        return;
    }
    *v = ytype_json_of(node.yt, *v);
}

// An entry's own keys are tested before its members are searched, so the outermost gap on a branch
// is reported first. An entry of "m:item" without its key id gives "item id".
std::string Schema::missing_key(const SchemaNode &node, const std::string &name, const Json &v, int depth)
{
    if (depth > kMaxJsonDepth)
        return "";
    if (v.is_array() && node.kind == SchemaNode::List) {
        for (const Json &e : v) {
            std::string m = missing_key(node, name, e, depth + 1);
            if (!m.empty())
                return m;
        }
        return "";
    }
    if (!v.is_object() || (node.kind != SchemaNode::List && node.kind != SchemaNode::Container))
        return "";
    if (node.kind == SchemaNode::List)
        for (const std::string &k : node.keys)
            if (!v.contains(k))
                return local_name(name) + " " + k;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (const SchemaNode *c = node.child(it.key())) {
            std::string m = missing_key(*c, it.key(), it.value(), depth + 1);
            if (!m.empty())
                return m;
        }
    return "";
}

// Prunes v in place and returns whether the caller should keep v itself; the caller does the
// erasing. Any kind other than 1 or 2 leaves v whole.
bool Schema::filter(const SchemaNode &node, int kind, Json *v)
{
    if (kind != 1 && kind != 2)
        return true;
    if (node.kind == SchemaNode::Leaf || node.kind == SchemaNode::LeafList)
        return node.config == (kind == 1);
    if (v->is_array()) {
        for (auto it = v->begin(); it != v->end();)
            if (!filter(node, kind, &*it))
                it = v->erase(it);
            else
                ++it;
        // An array with nothing left in it is dropped by the parent.
        return !v->empty();
    }
    if (!v->is_object())
        return true;
    bool any = false;
    for (auto it = v->begin(); it != v->end();) {
        const SchemaNode *c = node.child(it.key());
        bool key = false;
        for (const std::string &k : node.keys)
            key = key || k == local_name(it.key());
        bool keep;
        // Keys stay whatever is asked, so a state-only answer still tells which entry it
        // describes.
        if (key)
            keep = true;
        else if (c)
            keep = filter(*c, kind, &it.value());
        else if (local_name(it.key()) == "config" || local_name(it.key()) == "state")
            keep = (local_name(it.key()) == "config") == (kind == 1);
        else  // not in the table: kept as it is
            keep = true;
        if (keep && !key)
            any = true;
        if (keep)
            ++it;
        else
            it = v->erase(it);
    }
    // A container with nothing left goes, but a list entry stays even with just its keys. For kind
    // 1, {"name":"e0","state":{"up":true}} as a list entry keyed by name becomes {"name":"e0"}:
    // the state leaf goes, which empties its container, which goes too.
    return any || node.kind == SchemaNode::List;
}

}  // namespace yfe

// The paths of reads as the walkers take them: augment nodes named with
// their module, lists named without keys read entry by entry, and a leaf
// that the walkers write only with its list entry read through it.
#include "yfed_road.h"
#include "yfed_road_parts.h"

#include <algorithm>
#include <optional>

namespace yfe {

namespace {

std::string local_part(const std::string &name)
{
    size_t c = name.find(':');
    return c == std::string::npos ? name : name.substr(c + 1);
}

// The member of obj that a path element names, with or without a module.
const Json *member_named(const Json &obj, const std::string &name)
{
    if (!obj.is_object())
        return nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (local_part(it.key()) == local_part(name))
            return &it.value();
    return nullptr;
}

// The table's node of the path's top, and the module each element belongs to.
const SchemaNode *top_of(const std::vector<Elem> &elems)
{
    if (elems.empty())
        return nullptr;
    const std::string &n = elems[0].name;
    size_t c = n.find(':');
    return c == std::string::npos ? nullptr : Schema::get().top(n.substr(0, c), n.substr(c + 1));
}

// Whether the elements from i on name nodes below sn; "*" stands for any
// child, "..." for anything below.
bool in_table(const SchemaNode *sn, const std::vector<Elem> &elems, size_t i)
{
    for (; i < elems.size(); i++) {
        const std::string &n = elems[i].name;
        if (n == "...")
            return true;
        if (n == "*") {
            for (const auto &kid : sn->kids)
                if (in_table(kid.second.get(), elems, i + 1))
                    return true;
            return false;
        }
        sn = sn->child(n);
        if (!sn)
            return false;
    }
    return true;
}

}  // namespace

std::string Road::unserved(const Json &own, std::vector<Elem> elems)
{
    Way way;
    if (elems.empty() || !resolve(&elems, &way).empty())
        return "";
    const bool wild = elems[0].name == "*" || elems[0].name == "...";
    // The own and the native trees have no table: a top is theirs where
    // the own tree holds it, or where a plug-in binds the native top or
    // the store holds data under it. Below a known top nothing is checked.
    if (way == Way::Own && !wild && !own_find(own, {elems[0]}))
        return err2("unknown-element", "No served model holds the path " + path_text(elems));
    if (way == Way::Native && !wild && !native_top_known(own, elems[0]))
        return err2("unknown-element", "No served model holds the path " + path_text(elems));
    if (way != Way::Mapped)
        return "";
    const SchemaNode *top = top_of(elems);
    if (!top || in_table(top, elems, 1))
        return "";
    return err2("unknown-element", "No served model holds the path " + path_text(elems));
}

void Road::qualify(std::vector<Elem> *elems)
{
    const SchemaNode *sn = top_of(*elems);
    for (size_t i = 1; sn && i < elems->size(); i++) {
        const SchemaNode *c = sn->child((*elems)[i].name);
        if (c && c->module != sn->module && (*elems)[i].name.find(':') == std::string::npos)
            (*elems)[i].name = c->module + ":" + (*elems)[i].name;
        sn = c;
    }
}

bool Road::root_read(const Json &own, bool state, uint32_t type, std::string *json, std::string *err)
{
    ensure_loaded();
    // Several models read the same native trees (the interface
    // configurations, under most of them): each is read from the store
    // once for the whole root.
    std::optional<yfw::ReadScope> own_scope;
    if (!yfw::ReadScope::current())
        own_scope.emplace();
    yfw::ReadScope::current()->keep_trees();
    Json out = Json::object();
    std::vector<std::string> seen;
    for (const yfw::Registration &g : reg_.regs()) {
        if (!yfw::ReadScope::wanted()) {
            *err = std::string("operation-failed\n") + yfw::kReadStopped;
            return false;
        }
        if (!g.rec.oc_to_native_fn || !*g.rec.oc_top || !*g.rec.oc_ns)
            continue;
        std::string name = yfw::module_of_ns(g.rec.oc_ns) + ":" + g.rec.oc_top;
        const ModuleInfo *m = Schema::get().by_ns(g.rec.oc_ns);
        if (!m || !served(*m) || std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        std::string j, perr;
        Json v;
        if (gnmi_read(own, {Elem{name, {}}}, state, &j, err, type)) {
            if (parse_json(j, &v, &perr))
                out[name] = std::move(v);
        } else if (!err->empty()) {
            return false;
        }
    }
    // The front end's own tree: only the members of a model it lists.
    for (auto it = own.begin(); own.is_object() && it != own.end(); ++it) {
        const ModuleInfo *m = Schema::get().by_name(it.key().substr(0, it.key().find(':')));
        if (m && served(*m) && !out.contains(it.key()))
            out[it.key()] = it.value();
    }
    if (out.empty())
        return false;
    *json = dump(out);
    return true;
}

std::string Road::check_get_schemas(const GetReq &req)
{
    // Asked only where the request names a schema.
    std::vector<Model> served;
    bool read = false;
    auto listed = [&](const std::string &name) {
        if (!read)
            served = models();
        read = true;
        for (const Model &m : served)
            if (m.name == name)
                return true;
        return false;
    };
    std::vector<const Path *> paths{&req.prefix};
    for (const Path &p : req.paths)
        paths.push_back(&p);
    for (const Path *p : paths) {
        std::string o = p->origin;
        for (char &c : o)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (!o.empty() && o != "openconfig" && o != "yang" && !listed(p->origin))
            return "invalid-value\nUnknown origin " + p->origin.substr(0, 128) + ": the target serves no such schema";
    }
    for (const std::string &m : req.use_models)
        if (!listed(m))
            return "invalid-value\nModel " + m.substr(0, 128) + " of use_models is not served";
    return "";
}

void Road::replace_items(ondel_yfw_datatree *t, const std::string &tag)
{
    std::string local = local_part(tag);
    // The path down to the container holds one child per level.
    ondel_yfw_datatree *n = t;
    for (int depth = 0; n && depth < 64; depth++) {
        bool leaf_level = false;
        for (uint32_t i = 0; i < yfw_node_child_count(n); i++) {
            ondel_yfw_datatree *c = &n->children[i];
            if (c->tag && local == c->tag && c->value) {
                yfw_tree_set_op(c, YFW_MAP_OP_REPLACE);
                leaf_level = true;
            }
        }
        if (leaf_level || !(n->flags & YFW_NODE_CHILDREN) || !n->children || n->child_count != 1)
            return;
        n = &n->children[0];
    }
}

std::vector<Elem> Road::keyless_as_wildcard(const std::vector<Elem> &elems, size_t from)
{
    std::vector<Elem> out = elems, q = elems;
    Way way;
    if (q.empty() || !resolve(&q, &way).empty() || way != Way::Mapped)
        return out;
    const SchemaNode *sn = top_of(q);
    for (size_t i = 1; sn && i < out.size(); i++) {
        sn = sn->child(out[i].name);
        if (sn && sn->kind == SchemaNode::List && out[i].keys.empty() && i + 1 < out.size() && i >= from)
            for (const std::string &k : sn->keys)
                out[i].keys[k] = "*";
    }
    return out;
}

bool Road::leaf_of_entry(const Json &own, const std::vector<Elem> &elems, bool state, uint32_t type,
                         std::string *json, std::string *err)
{
    size_t k = elems.size() - 1;
    while (k > 0 && elems[k - 1].keys.empty())
        k--;
    if (k == 0)
        return false;
    // elems[k - 1] is the innermost entry named by its keys.
    std::vector<Elem> entry(elems.begin(), elems.begin() + static_cast<long>(k));
    std::string ej;
    if (!gnmi_read(own, entry, state, &ej, err, 0))
        return false;
    Json v;
    std::string perr;
    if (!parse_json(ej, &v, &perr))
        return false;
    const Json *at = &v;
    for (size_t i = k; at && i < elems.size(); i++)
        at = member_named(*at, elems[i].name);
    if (!at)
        return false;
    *json = dump(*at);
    bool none = false;
    (void)typed(elems, type, json, &none);
    if (none)
        json->clear();
    return !none;
}

}  // namespace yfe

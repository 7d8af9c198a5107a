// The check of a request's values by their YANG types, before any tree is
// built from them: the JSON value as RFC 7951 encodes it, a gNMI scalar by
// its text, the keys that the path's elements name, and the targets of
// leafrefs.
#include <map>
#include <set>

#include "yfed_road.h"

namespace yfe {

void Road::bare_identity_keys(std::vector<Elem> *elems)
{
    std::string module = (*elems)[0].name.substr(0, (*elems)[0].name.find(':'));
    const SchemaNode *sn = Schema::get().top(module, (*elems)[0].name);
    for (size_t i = 0; sn; i++) {
        for (auto &[k, v] : (*elems)[i].keys) {
            const SchemaNode *key = sn->kind == SchemaNode::List ? sn->child(k) : nullptr;
            std::string id = key && key->kind == SchemaNode::Leaf ? ytype_identity_name(key->yt, v) : "";
            if (!id.empty())
                v = id;
        }
        if (i + 1 == elems->size())
            break;
        sn = sn->child((*elems)[i + 1].name);
    }
}

std::string Road::check_value(const std::vector<Elem> &elems, const Json &value, bool json) const
{
    if (elems.empty())
        return "";
    std::string module = elems[0].name.substr(0, elems[0].name.find(':'));
    const SchemaNode *sn = Schema::get().top(module, elems[0].name);
    std::string at = "/" + elems[0].name;
    for (size_t i = 0; sn; i++) {
        for (const auto &[k, v] : elems[i].keys) {
            const SchemaNode *key = sn->kind == SchemaNode::List ? sn->child(k) : nullptr;
            std::string why;
            if (key && key->kind == SchemaNode::Leaf && !Schema::value_ok(*key, v, &why))
                return "invalid-value\nInvalid key " + k + "=" + v.substr(0, 64) + " of " + at + " (type " +
                       key->type + "): " + why;
        }
        if (i + 1 == elems.size())
            break;
        sn = sn->child(elems[i + 1].name);
        at += "/" + elems[i + 1].name;
    }
    if (!sn)
        return "";
    std::string fault;
    if (json) {
        fault = Schema::check_json(*sn, value, at);
    } else if ((sn->kind == SchemaNode::Leaf || sn->kind == SchemaNode::LeafList) &&
               (value.is_string() || value.is_number() || value.is_boolean())) {
        std::string text = value.is_string() ? value.get<std::string>() : value.dump(), why;
        if (!Schema::value_ok(*sn, text, &why))
            fault = at + ": invalid value " + text.substr(0, 64) + " (type " + sn->type + "): " + why;
    }
    return fault.empty() ? "" : "invalid-value\n" + fault;
}

}  // namespace yfe

namespace yfe {

namespace {

// One leaf value of a request, with where it is: its schema path (local
// names, the top "module:top"), its nodes and its instance path.
struct LeafAt {
    const SchemaNode *sn;
    std::vector<std::string> spath;
    std::vector<const SchemaNode *> nodes;
    std::vector<Elem> inst;
    std::string value;
};

std::string text_of(const Json &v)
{
    return v.is_string() ? v.get<std::string>() : v.dump();
}

std::string joined_path(const std::vector<std::string> &p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n && i < p.size(); i++)
        s += "/" + p[i];
    return s;
}

void collect(const SchemaNode *sn, LeafAt at, const Json &v, std::vector<LeafAt> *out, int depth = 0)
{
    if (depth > 64)
        return;
    switch (sn->kind) {
    case SchemaNode::Leaf:
        if (!v.is_object() && !v.is_array()) {
            at.sn = sn;
            at.value = text_of(v);
            out->push_back(std::move(at));
        }
        return;
    case SchemaNode::LeafList:
        for (const Json &x : v.is_array() ? v : Json::array({v}))
            if (!x.is_object() && !x.is_array()) {
                LeafAt one = at;
                one.sn = sn;
                one.value = text_of(x);
                out->push_back(std::move(one));
            }
        return;
    case SchemaNode::List:
        if (v.is_array()) {
            for (const Json &e : v)
                collect(sn, at, e, out, depth + 1);
            return;
        }
        if (v.is_object())
            for (const std::string &k : sn->keys)
                for (auto it = v.begin(); it != v.end(); ++it)
                    if (it.key().substr(it.key().find(':') + 1) == k && !it.value().is_structured())
                        at.inst.back().keys[k] = text_of(it.value());
        [[fallthrough]];
    case SchemaNode::Container:
        if (!v.is_object())
            return;
        for (auto it = v.begin(); it != v.end(); ++it) {
            std::string local = it.key().substr(it.key().find(':') + 1);
            const SchemaNode *kid = sn->child(local);
            if (!kid)
                continue;
            LeafAt below = at;
            below.spath.push_back(local);
            below.nodes.push_back(kid);
            below.inst.push_back(Elem{local, {}});
            collect(kid, std::move(below), it.value(), out, depth + 1);
        }
        return;
    }
}

// A leafref's path as schema steps (local names; the top "module:top"),
// from the leaf at spath; false when it stays inside the leaf's own list
// entry (the entry's own leaves, which its keys make present).
bool target_of(const LeafAt &l, std::vector<std::string> *steps)
{
    std::string p = l.sn->yt.leafref, flat;
    int depth = 0;
    for (char c : p) {
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        if (depth == 0 && c != ']')
            flat += c;
    }
    std::vector<std::string> parts;
    size_t from = flat[0] == '/' ? 1 : 0;
    while (from <= flat.size()) {
        size_t at = flat.find('/', from);
        parts.push_back(flat.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 1;
    }
    if (flat[0] == '/') {
        // A top without its module is of the leaf's module.
        std::string top = parts[0];
        if (top.find(':') == std::string::npos)
            top = l.spath[0].substr(0, l.spath[0].find(':') + 1) + top;
        steps->assign(1, top);
        for (size_t i = 1; i < parts.size(); i++)
            steps->push_back(parts[i].substr(parts[i].find(':') + 1));
        return true;
    }
    size_t ups = 0;
    while (ups < parts.size() && parts[ups] == "..")
        ups++;
    // The leaf's own list entry: up to the nearest list above the leaf.
    size_t below_list = 0;
    for (size_t i = l.nodes.size(); i-- > 0;) {
        if (l.nodes[i]->kind == SchemaNode::List)
            break;
        below_list++;
    }
    if (ups <= below_list || ups >= l.spath.size())
        return false;
    steps->assign(l.spath.begin(), l.spath.end() - static_cast<long>(ups));
    for (size_t i = ups; i < parts.size(); i++)
        steps->push_back(parts[i].substr(parts[i].find(':') + 1));
    return true;
}

}  // namespace

std::string Road::check_leafrefs(const Json &own, const std::vector<std::pair<std::vector<Elem>, const Json *>> &parts)
{
    std::vector<LeafAt> leaves;
    std::map<std::string, std::set<std::string>> have;
    for (const auto &[elems, value] : parts) {
        std::string module = elems[0].name.substr(0, elems[0].name.find(':'));
        const SchemaNode *sn = Schema::get().top(module, elems[0].name);
        LeafAt at{nullptr, {elems[0].name}, {sn}, {elems[0]}, ""};
        for (size_t i = 1; sn && i < elems.size(); i++) {
            std::string local = elems[i].name.substr(elems[i].name.find(':') + 1);
            sn = sn->child(local);
            at.spath.push_back(local);
            at.nodes.push_back(sn);
            at.inst.push_back(Elem{local, elems[i].keys});
        }
        // The keys a path names are leaves of the request too.
        for (size_t i = 0; i < at.inst.size(); i++)
            for (const auto &[k, v] : at.inst[i].keys) {
                have[joined_path(at.spath, i + 1) + "/" + k].insert(v);
                have[joined_path(at.spath, i + 1) + "/config/" + k].insert(v);
            }
        if (sn)
            collect(sn, at, *value, &leaves);
    }
    for (const LeafAt &l : leaves)
        have[joined_path(l.spath, l.spath.size())].insert(l.value);
    for (const LeafAt &l : leaves) {
        std::vector<std::string> steps;
        if (l.sn->yt.leafref.empty() || !l.sn->config || !target_of(l, &steps))
            continue;
        // The platform stand-in keeps no inventory of components: the
        // components it reads back are only those it configures, so a
        // component's name cannot be checked against the system's.
        if (steps[0] == "openconfig-platform:components")
            continue;
        auto h = have.find(joined_path(steps, steps.size()));
        if (h != have.end() && h->second.count(l.value))
            continue;
        // The store: the target read with the keys the leaf's own path
        // shares, the entry named by the value where the target is a key,
        // every entry elsewhere.
        std::string module = steps[0].substr(0, steps[0].find(':'));
        const SchemaNode *sn = Schema::get().top(module, steps[0]);
        std::vector<Elem> target{Elem{steps[0], {}}};
        bool shared = true;
        for (size_t i = 1; sn && i < steps.size(); i++) {
            shared = shared && i < l.spath.size() && l.spath[i] == steps[i];
            if (sn->kind == SchemaNode::List)
                for (const std::string &k : sn->keys) {
                    bool is_target = (i + 1 == steps.size() && steps[i] == k) ||
                                     (i + 2 == steps.size() && steps[i] == "config" && steps[i + 1] == k);
                    target.back().keys[k] = is_target ? l.value
                                            : shared && l.inst[i - 1].keys.count(k) ? l.inst[i - 1].keys.at(k)
                                                                                   : "*";
                }
            sn = sn->child(steps[i]);
            target.push_back(Elem{steps[i], {}});
        }
        bool found = false;
        if (sn) {
            std::vector<std::pair<std::vector<Elem>, std::string>> got;
            std::string json, err;
            if (!has_wildcard(target)) {
                if (gnmi_read(own, target, true, &json, &err))
                    got.push_back({target, json});
            } else {
                (void)gnmi_expand(own, target, true, 0, &got, &err);
            }
            for (const auto &g : got) {
                Json v = Json::parse(g.second, nullptr, false);
                std::string t = v.is_discarded() ? g.second : text_of(v);
                found = found || t == l.value || t.substr(t.find(':') + 1) == l.value;
            }
        }
        // The interfaces the system has are in its interfaces tree whether
        // configured or not: the interface manager's, as their state holds them.
        if (!found && steps.size() == 3 && steps[1] == "interface" && steps[2] == "name" &&
            (steps[0] == "openconfig-interfaces:interfaces" || steps[0] == "ietf-interfaces:interfaces")) {
            std::string json, err;
            std::vector<Elem> state{Elem{"ietf-interfaces:interfaces-state", {}},
                                    Elem{"interface", {{"name", l.value}}}};
            found = gnmi_read(own, state, true, &json, &err, 2);
        }
        if (!found)
            return "invalid-value\n" + path_text(l.inst) + ": leafref value " + l.value.substr(0, 64) +
                   " names no " + l.sn->yt.leafref + " (require-instance: not in the request, not in the store)";
    }
    return "";
}

}  // namespace yfe

#include "yfed_schema.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>

#include "yfed_schema_data.h"

namespace yfe {

namespace {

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

std::vector<std::string> table_words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string x;
    while (in >> x)
        w.push_back(x);
    return w;
}

std::string local_name(const std::string &name)
{
    size_t c = name.find(':');
    return c == std::string::npos ? name : name.substr(c + 1);
}

const char *org_text(const std::string &key)
{
    if (key == "oc")
        return "OpenConfig working group";
    if (key == "ietf")
        return "IETF NETMOD Working Group";
    return "tessa";
}

bool int_ok(const std::string &t, bool is_signed, int bits, std::string *why)
{
    if (t.empty() || t.size() > 21) {
        *why = "not a number";
        return false;
    }
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size() || (!is_signed && t[0] == '-')) {
        *why = "not an unsigned number";
        return false;
    }
    for (size_t k = i; k < t.size(); k++)
        if (!isdigit(static_cast<unsigned char>(t[k]))) {
            *why = "not a number";
            return false;
        }
    errno = 0;
    if (is_signed) {
        long long v = strtoll(t.c_str(), nullptr, 10);
        long long lo = bits == 64 ? INT64_MIN : -(1ll << (bits - 1)), hi = bits == 64 ? INT64_MAX : (1ll << (bits - 1)) - 1;
        if (errno == ERANGE || v < lo || v > hi) {
            *why = "out of range";
            return false;
        }
    } else {
        unsigned long long v = strtoull(t.c_str(), nullptr, 10);
        unsigned long long hi = bits == 64 ? UINT64_MAX : (1ull << bits) - 1;
        if (errno == ERANGE || v > hi) {
            *why = "out of range";
            return false;
        }
    }
    return true;
}

bool ip_ok(const std::string &t, int family)
{
    unsigned char buf[16];
    std::string a = t.substr(0, t.find('%'));
    return ((family == 0 || family == 4) && inet_pton(AF_INET, a.c_str(), buf) == 1) ||
           ((family == 0 || family == 6) && inet_pton(AF_INET6, a.c_str(), buf) == 1);
}

bool name_ok(const std::string &t)
{
    if (t.empty() || t.size() > 253)
        return false;
    for (char c : t)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// Integer types of at most 32 bits read back as JSON numbers.
int int_bits(const std::string &type, bool *is_signed)
{
    *is_signed = type[0] == 'i';
    size_t at = *is_signed ? 3 : 4;
    if (type.compare(0, at, *is_signed ? "int" : "uint") != 0 || type.size() <= at)
        return 0;
    int b = atoi(type.c_str() + at);
    return b == 8 || b == 16 || b == 32 || b == 64 ? b : 0;
}

}  // namespace

const SchemaNode *SchemaNode::child(const std::string &name) const
{
    auto it = kids.find(local_name(name));
    return it == kids.end() ? nullptr : it->second.get();
}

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
        std::unique_ptr<SchemaNode> &t = tops_[p[1]];
        if (!t) {
            t = std::make_unique<SchemaNode>();
            t->module = module;
        }
        SchemaNode *n = t.get();
        bool config = true;
        for (size_t i = 2; i < p.size(); i++) {
            if (p[i].find(':') != std::string::npos)
                module = p[i].substr(0, p[i].find(':'));
            std::unique_ptr<SchemaNode> &k = n->kids[local_name(p[i])];
            if (!k) {
                k = std::make_unique<SchemaNode>();
                k->module = module;
            }
            if (local_name(p[i]) == "state")
                config = false;
            k->config = config;
            n = k.get();
        }
        const std::string &what = w[1];
        std::string arg = w.size() > 2 ? w[2] : "";
        if (what == "list") {
            n->kind = SchemaNode::List;
            n->keys = table_split(arg, ',');
        } else if (what == "config" || what == "state") {
            n->kind = SchemaNode::Leaf;
            n->config = config && what == "config";
            n->type = arg;
        } else if (what == "config-list" || what == "state-list") {
            n->kind = SchemaNode::LeafList;
            n->config = config && what == "config-list";
            n->type = arg;
        } else if (what != "container") {
            errs->push_back("node line: " + line);
        }
        if ((n->kind == SchemaNode::Leaf || n->kind == SchemaNode::LeafList) && n->type.empty())
            errs->push_back("leaf without a type: " + line);
    }
}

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

const SchemaNode *Schema::top(const std::string &module, const std::string &tag) const
{
    auto it = tops_.find(module + ":" + local_name(tag));
    return it == tops_.end() ? nullptr : it->second.get();
}

bool Schema::value_ok(const SchemaNode &leaf, const std::string &t, std::string *why)
{
    const std::string &type = leaf.type;
    bool sg;
    int bits = int_bits(type, &sg);
    bool ok = true;
    if (bits) {
        ok = int_ok(t, sg, bits, why);
    } else if (type == "boolean") {
        ok = t == "true" || t == "false";
        *why = "not true or false";
    } else if (type == "empty") {
        ok = t.empty() || t == "[null]";
        *why = "a leaf of type empty takes no value";
    } else if (type == "decimal64") {
        char *end = nullptr;
        errno = 0;
        (void)strtod(t.c_str(), &end);
        ok = !t.empty() && end && !*end && errno == 0 && !isspace(static_cast<unsigned char>(t[0]));
        *why = "not a decimal number";
    } else if (type.rfind("enum:", 0) == 0) {
        ok = false;
        for (const std::string &e : table_split(type.substr(5), '|'))
            ok = ok || e == t;
        *why = "not one of " + type.substr(5);
    } else if (type.rfind("identity:", 0) == 0) {
        ok = name_ok(local_name(t)) && local_name(t).find('.') == std::string::npos;
        *why = "not an identity name";
    } else if (type == "ip" || type == "ipv4" || type == "ipv6") {
        ok = ip_ok(t, type == "ipv4" ? 4 : type == "ipv6" ? 6 : 0);
        *why = "not an " + std::string(type == "ip" ? "IP" : type == "ipv4" ? "IPv4" : "IPv6") + " address";
    } else if (type == "host") {
        ok = ip_ok(t, 0) || name_ok(t);
        *why = "not an address or a host name";
    } else if (type == "mac") {
        ok = t.size() == 17;
        for (size_t i = 0; ok && i < t.size(); i++)
            ok = i % 3 == 2 ? t[i] == ':' : isxdigit(static_cast<unsigned char>(t[i])) != 0;
        *why = "not a MAC address";
    }
    return ok;
}

void Schema::type_value(const SchemaNode &node, Json *v)
{
    if (node.kind == SchemaNode::List || node.kind == SchemaNode::Container) {
        if (v->is_array()) {
            for (Json &e : *v)
                type_value(node, &e);
            return;
        }
        if (!v->is_object())
            return;
        // A member of another module than its parent's is named with it,
        // whatever the walker's output tree said of its namespace.
        bool renamed = false;
        for (auto it = v->begin(); it != v->end(); ++it)
            if (const SchemaNode *c = node.child(it.key())) {
                // A list member is an array, also of one entry that the
                // walkers wrote as a plain object.
                if (c->kind == SchemaNode::List && it.value().is_object())
                    it.value() = Json::array({std::move(it.value())});
                type_value(*c, &it.value());
                renamed = renamed || (c->module != node.module && it.key().find(':') == std::string::npos);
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
    if (node.kind == SchemaNode::LeafList && v->is_array()) {
        SchemaNode one;
        one.kind = SchemaNode::Leaf;
        one.type = node.type;
        for (Json &e : *v)
            type_value(one, &e);
        return;
    }
    bool sg;
    int bits = int_bits(node.type, &sg);
    std::string why;
    if (v->is_string()) {
        const std::string t = v->get<std::string>();
        if (bits && bits <= 32 && int_ok(t, sg, bits, &why))
            *v = sg ? Json(strtoll(t.c_str(), nullptr, 10)) : Json(strtoull(t.c_str(), nullptr, 10));
        else if (node.type == "boolean" && (t == "true" || t == "false"))
            *v = t == "true";
        else if (node.type.rfind("identity:", 0) == 0 && !t.empty() && t.find(':') == std::string::npos)
            *v = node.type.substr(9) + ":" + t;
        else if (node.type == "empty")
            *v = Json::array({nullptr});
    } else if (v->is_number() && (bits == 64 || node.type == "decimal64")) {
        *v = v->dump();
    }
}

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
    return any || node.kind == SchemaNode::List;
}

}  // namespace yfe

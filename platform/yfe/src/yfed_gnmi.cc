// Wire reading goes through the platform cursor; only the fields the front
// end acts on are decoded, everything else is skipped by wire type.
#include "yfed_gnmi.h"

#include <map>
#include <utility>
#include <vector>

#include "plat_cursor.h"

namespace yfe {

namespace {

// One field of a message: number, wire type, and its varint or bytes.
struct Field {
    uint32_t num = 0, wt = 0;
    uint64_t v = 0;
    std::string bytes;
};

bool next_field(plat_cursor *c, Field *f)
{
    uint64_t tag;
    if (cursor_get_varint(c, &tag) != 0)
        return false;
    f->num = static_cast<uint32_t>(tag >> 3);
    f->wt = static_cast<uint32_t>(tag & 7);
    f->bytes.clear();
    switch (f->wt) {
    case 0:
        return cursor_get_varint(c, &f->v) == 0;
    case 1:
        return cursor_skip(c, 8) == 0;
    case 5:
        return cursor_skip(c, 4) == 0;
    case 2: {
        uint64_t n;
        const uint8_t *p;
        if (cursor_get_varint(c, &n) != 0 || cursor_get_span(c, &p, n) != 0)
            return false;
        f->bytes.assign(reinterpret_cast<const char *>(p), n);
        return true;
    }
    default:
        return false;
    }
}

// Calls fn for every field of msg; false when the bytes do not decode.
template <typename F> bool each_field(const std::string &msg, F fn)
{
    plat_cursor c;
    cursor_init(&c, msg.data(), msg.size());
    Field f;
    while (cursor_left(&c) > 0) {
        if (!next_field(&c, &f) || !fn(f))
            return false;
    }
    return cursor_end(&c) == 0;
}

bool decode_path(const std::string &b, Path *p)
{
    p->raw = b;
    return each_field(b, [&](const Field &f) {
        if (f.num == 2 && f.wt == 2)
            p->origin = f.bytes;
        if (f.num == 3 && f.wt == 2) {
            Elem e;
            bool ok = each_field(f.bytes, [&](const Field &g) {
                if (g.num == 1 && g.wt == 2)
                    e.name = g.bytes;
                if (g.num == 2 && g.wt == 2) {
                    std::string k, v;
                    if (!each_field(g.bytes, [&](const Field &h) {
                            if (h.wt == 2)
                                (h.num == 1 ? k : v) = h.bytes;
                            return true;
                        }))
                        return false;
                    e.keys[k] = v;
                }
                return true;
            });
            if (!ok)
                return false;
            p->elems.push_back(std::move(e));
        }
        return true;
    });
}

bool decode_value(const std::string &b, Json *v, bool *json, std::string *err)
{
    bool set = false;
    bool ok = each_field(b, [&](const Field &f) {
        switch (f.num) {
        case 10:
        case 11:
            if (!parse_json(f.bytes, v, err))
                return false;
            *json = true;
            break;
        case 1:
        case 12:
            *v = f.bytes;
            break;
        case 2:
            *v = static_cast<int64_t>(f.v);
            break;
        case 3:
            *v = f.v;
            break;
        case 4:
            *v = f.v != 0;
            break;
        default:
            *err = "unsupported value type " + std::to_string(f.num);
            return false;
        }
        set = true;
        return true;
    });
    if (ok && !set)
        *err = "empty value";
    return ok && set;
}

bool decode_update(const std::string &b, Update *u, std::string *err)
{
    return each_field(b, [&](const Field &f) {
        if (f.num == 1 && f.wt == 2 && !decode_path(f.bytes, &u->path))
            return false;
        if (f.num == 3 && f.wt == 2) {
            if (!decode_value(f.bytes, &u->value, &u->json, err))
                return false;
            u->has_value = true;
        }
        return true;
    });
}

void put_varint(std::string *o, uint64_t v)
{
    while (v >= 0x80) {
        o->push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    o->push_back(static_cast<char>(v));
}

void put_bytes(std::string *o, uint32_t num, const std::string &b)
{
    put_varint(o, (uint64_t{num} << 3) | 2);
    put_varint(o, b.size());
    o->append(b);
}

std::string key_text(const Json &v)
{
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// The member of obj that a path element names: the name itself, or a
// module-qualified member "module:name".
Json::iterator member(Json &obj, const std::string &name)
{
    auto it = obj.find(name);
    if (it != obj.end() || name.find(':') != std::string::npos)
        return it;
    for (it = obj.begin(); it != obj.end(); ++it) {
        const std::string &k = it.key();
        size_t c = k.find(':');
        if (c != std::string::npos && k.compare(c + 1, std::string::npos, name) == 0)
            return it;
    }
    return obj.end();
}

bool entry_matches(const Json &e, const std::map<std::string, std::string> &keys)
{
    if (!e.is_object())
        return false;
    for (const auto &[k, v] : keys) {
        auto it = e.find(k);
        if (it == e.end() || key_text(*it) != v)
            return false;
    }
    return true;
}

// The node at the path below tree, or nullptr. With create, missing
// members and list entries are made (entries with their key members).
Json *walk(Json *tree, const std::vector<Elem> &elems, bool create)
{
    Json *n = tree;
    for (const Elem &e : elems) {
        if (!n->is_object()) {
            if (!create || !n->is_null())
                return nullptr;
            *n = Json::object();
        }
        auto it = member(*n, e.name);
        if (it == n->end()) {
            if (!create)
                return nullptr;
            (*n)[e.name] = e.keys.empty() ? Json() : Json::array();
            it = n->find(e.name);
        }
        n = &*it;
        if (e.keys.empty())
            continue;
        if (!n->is_array())
            return nullptr;
        Json *found = nullptr;
        for (Json &entry : *n)
            if (entry_matches(entry, e.keys)) {
                found = &entry;
                break;
            }
        if (!found) {
            if (!create)
                return nullptr;
            Json entry = Json::object();
            for (const auto &[k, v] : e.keys)
                entry[k] = v;
            n->push_back(std::move(entry));
            found = &n->back();
        }
        n = found;
    }
    return n;
}

// Removes the node at the path; false when it does not exist.
bool remove_at(Json *tree, const std::vector<Elem> &elems)
{
    if (elems.empty()) {
        *tree = Json::object();
        return true;
    }
    std::vector<Elem> parent(elems.begin(), elems.end() - 1);
    Json *p = walk(tree, parent, false);
    if (!p || !p->is_object())
        return false;
    const Elem &last = elems.back();
    auto it = member(*p, last.name);
    if (it == p->end())
        return false;
    if (last.keys.empty()) {
        p->erase(it);
        return true;
    }
    if (!it->is_array())
        return false;
    for (size_t i = 0; i < it->size(); i++)
        if (entry_matches((*it)[i], last.keys)) {
            it->erase(i);
            return true;
        }
    return false;
}

}  // namespace

std::vector<Elem> joined(const Path &prefix, const Path &p)
{
    std::vector<Elem> out = prefix.elems;
    out.insert(out.end(), p.elems.begin(), p.elems.end());
    return out;
}

std::string path_text(const std::vector<Elem> &elems)
{
    std::string s;
    for (const Elem &e : elems)
        s += "/" + e.name;
    return s.empty() ? "/" : s;
}

bool decode_get(const std::string &req, GetReq *out, std::string *err)
{
    bool ok = each_field(req, [&](const Field &f) {
        if (f.num == 3 && f.wt == 0)  // the data type (5 is the encoding)
            out->type = static_cast<uint32_t>(f.v);
        if (f.wt != 2)
            return true;
        if (f.num == 1)
            return decode_path(f.bytes, &out->prefix);
        if (f.num == 2) {
            Path p;
            if (!decode_path(f.bytes, &p))
                return false;
            out->paths.push_back(std::move(p));
        }
        if (f.num == 6) {
            std::string name;
            if (!each_field(f.bytes, [&](const Field &m) {
                    if (m.num == 1 && m.wt == 2)
                        name = m.bytes;
                    return true;
                }))
                return false;
            out->use_models.push_back(std::move(name));
        }
        return true;
    });
    if (!ok)
        *err = "GetRequest does not decode";
    return ok;
}

bool decode_set(const std::string &req, SetReq *out, std::string *err)
{
    std::string why;
    bool ok = each_field(req, [&](const Field &f) {
        if (f.wt != 2)
            return true;
        switch (f.num) {
        case 1:
            return decode_path(f.bytes, &out->prefix);
        case 2:
            out->dels.emplace_back();
            return decode_path(f.bytes, &out->dels.back());
        case 3:
        case 4: {
            Update u;
            if (!decode_update(f.bytes, &u, &why))
                return false;
            (f.num == 3 ? out->repl : out->upd).push_back(std::move(u));
            return true;
        }
        default:
            return true;
        }
    });
    if (!ok)
        *err = "SetRequest does not decode" + (why.empty() ? "" : ": " + why);
    return ok;
}

const Json *own_find(const Json &tree, const std::vector<Elem> &elems)
{
    return walk(const_cast<Json *>(&tree), elems, false);
}

bool own_remove(Json *tree, const std::vector<Elem> &elems) { return remove_at(tree, elems); }

std::string own_update(Json *tree, const std::vector<Elem> &elems, const Json &value, bool replace,
                       const SchemaNode *node)
{
    Json *n = walk(tree, elems, true);
    if (!n)
        return "invalid-value\nPath does not fit the tree: " + path_text(elems);
    Json v = value;
    // A list entry keeps its key members whatever the value says.
    if (!elems.empty() && !elems.back().keys.empty() && v.is_object())
        for (const auto &[k, kv] : elems.back().keys)
            if (!v.contains(k))
                v[k] = kv;
    if (replace)
        *n = std::move(v);
    else
        merge_tree(n, v, node);
    return "";
}

std::string encode_path(const std::vector<Elem> &elems)
{
    std::string out;
    for (const Elem &e : elems) {
        std::string pe;
        put_bytes(&pe, 1, e.name);
        for (const auto &[k, v] : e.keys) {
            std::string kv;
            put_bytes(&kv, 1, k);
            put_bytes(&kv, 2, v);
            put_bytes(&pe, 2, kv);
        }
        put_bytes(&out, 3, pe);
    }
    return out;
}

std::string encode_get_response(int64_t ts, const std::string &prefix_raw,
                                const std::vector<std::pair<std::string, std::string>> &found)
{
    // One notification per path found, each with the request's prefix.
    std::string out;
    for (const auto &[raw, json] : found) {
        std::string notif, val, upd;
        put_varint(&notif, (1 << 3) | 0);
        put_varint(&notif, static_cast<uint64_t>(ts));
        if (!prefix_raw.empty())
            put_bytes(&notif, 2, prefix_raw);
        put_bytes(&val, 11, json);
        put_bytes(&upd, 1, raw);
        put_bytes(&upd, 3, val);
        put_bytes(&notif, 4, upd);
        put_bytes(&out, 1, notif);
    }
    return out;
}

}  // namespace yfe

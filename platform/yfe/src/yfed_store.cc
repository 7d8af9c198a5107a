#include "yfed_store.h"

#include "yfed_schema.h"
#include "yfed_text_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace yfe {

namespace {

// A text as the general writer quotes it; false when it holds a byte past
// ASCII.
bool dump_text(const std::string &t, std::string *out)
{
    *out += '"';
    // Plain runs are found by the scanner that is optimised in every build.
    const unsigned char *d = reinterpret_cast<const unsigned char *>(t.data());
    const size_t len = t.size();
    size_t run = 0;
    for (size_t i = 0; i < len; i++) {
        i = plain_run_end(d, i, len);
        if (i == len)
            break;
        unsigned char c = d[i];
        if (c >= 0x80)
            return false;
        out->append(t, run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            *out += "\\\"";
            break;
        case '\\':
            *out += "\\\\";
            break;
        case '\b':
            *out += "\\b";
            break;
        case '\f':
            *out += "\\f";
            break;
        case '\n':
            *out += "\\n";
            break;
        case '\r':
            *out += "\\r";
            break;
        case '\t':
            *out += "\\t";
            break;
        default: {
            char u[8];
            snprintf(u, sizeof u, "\\u%04x", c);
            *out += u;
        }
        }
    }
    out->append(t, run, t.size() - run);
    *out += '"';
    return true;
}

// The compact text of a tree whose texts are all ASCII and whose numbers
// are integers, as the general writer gives it; false for any other tree.
bool dump_plain(const Json &v, std::string *out)
{
    switch (v.type()) {
    case Json::value_t::object: {
        *out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                *out += ',';
            first = false;
            if (!dump_text(it.key(), out))
                return false;
            *out += ':';
            if (!dump_plain(it.value(), out))
                return false;
        }
        *out += '}';
        return true;
    }
    case Json::value_t::array: {
        *out += '[';
        bool first = true;
        for (const Json &e : v) {
            if (!first)
                *out += ',';
            first = false;
            if (!dump_plain(e, out))
                return false;
        }
        *out += ']';
        return true;
    }
    case Json::value_t::string:
        return dump_text(v.get_ref<const std::string &>(), out);
    case Json::value_t::boolean:
        *out += v.get<bool>() ? "true" : "false";
        return true;
    case Json::value_t::null:
        *out += "null";
        return true;
    case Json::value_t::number_integer:
        *out += std::to_string(v.get<int64_t>());
        return true;
    case Json::value_t::number_unsigned:
        *out += std::to_string(v.get<uint64_t>());
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string dump(const Json &v)
{
    // Most trees are plain: written here without the general writer's
    // byte-by-byte check of every text.
    std::string out;
    if (dump_plain(v, &out))
        return out;
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_body(const std::string &ns, const std::string &tag, const std::string &msg)
{
    Json e = Json::object();
    e["error-type"] = "application";
    e["error-tag"] = tag;
    e["error-severity"] = "error";
    e["error-message"] = msg;
    Json top = Json::object();
    top[ns.empty() ? "zorvane-grpc:errors" : ns] = Json{{"error", Json::array({e})}};
    return dump(top);
}

namespace {

// The members of one object being read, by name: an ordered object finds a
// name by walking its members, so a large object built member by member
// would cost the square of its size. Small objects are walked all the same.
class Members {
public:
    explicit Members(Json *obj) : obj_(&obj->get_ref<Json::object_t &>()) {}

    using Container = Json::object_t::Container;

    // Adds member k and returns where its value is; a repeated member
    // keeps its first place and its last value, as the general parser does.
    Json &add(std::string &&k, Json &&v)
    {
        constexpr size_t kWalked = 16;
        if (obj_->size() < kWalked) {
            for (auto &m : *obj_)
                if (m.first == k)
                    return m.second = std::move(v);
        } else {
            if (index_.empty())
                for (size_t i = 0; i < obj_->size(); i++)
                    index_.emplace((*obj_)[i].first, i);
            auto [it, fresh] = index_.emplace(k, obj_->size());
            if (!fresh)
                return (*obj_)[it->second].second = std::move(v);
        }
        if (obj_->size() == obj_->capacity())
            grow();
        return obj_->emplace_back(std::move(k), std::move(v)).second;
    }

private:
    // The list's own growth copies every member, value and subtree and all,
    // as its names are constant; here only the names are copied.
    void grow()
    {
        Container grown;
        grown.reserve(std::max<size_t>(4, obj_->capacity() * 2));
        for (auto &m : *obj_)
            grown.emplace_back(m.first, std::move(m.second));
        obj_->swap(grown);
    }

    Container *obj_;  // the object's members, in their order
    std::unordered_map<std::string, size_t> index_;
};

// The general parser's events built into a tree, each object's members
// added through Members, no deeper than kMaxJsonDepth.
class TreeBuilder {
public:
    explicit TreeBuilder(Json *root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const Json::string_t &) { return put(v); }
    bool string(Json::string_t &v) { return put(std::move(v)); }
    bool binary(Json::binary_t &v) { return put(Json::binary(std::move(v))); }
    bool start_object(size_t) { return open(Json::object()); }
    bool key(Json::string_t &k)
    {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        err_ = e.what();
        return false;
    }

    const std::string &error() const { return err_; }

private:
    struct Level {
        Json *node;
        std::unique_ptr<Members> members;  // for an object
    };

    // The stored value; a container's place holds still while it is open,
    // as only the innermost open container grows.
    Json *place(Json &&v)
    {
        if (stack_.empty()) {
            *root_ = std::move(v);
            return root_;
        }
        Level &l = stack_.back();
        if (l.node->is_array()) {
            l.node->push_back(std::move(v));
            return &l.node->back();
        }
        return &l.members->add(std::move(key_), std::move(v));
    }

    bool put(Json &&v)
    {
        place(std::move(v));
        return true;
    }

    bool open(Json &&v)
    {
        if (stack_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
            err_ = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        bool obj = v.is_object();
        Json *n = place(std::move(v));
        stack_.push_back({n, obj ? std::make_unique<Members>(n) : nullptr});
        return true;
    }

    bool close()
    {
        stack_.pop_back();
        return true;
    }

    Json *root_;
    std::vector<Level> stack_;
    std::string key_, err_;
};

// The reader of parse_json_plain: recursive descent, no deeper than
// kMaxJsonDepth; every read is checked against the text's end first.
class PlainReader {
public:
    explicit PlainReader(const std::string &t) : t_(t) {}

    bool run(Json *out)
    {
        if (!value(out, 0))
            return false;
        ws();
        return i_ == t_.size();
    }

private:
    static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void ws()
    {
        while (i_ < t_.size() && is_ws(t_[i_]))
            i_++;
    }
    bool at(char c)
    {
        ws();
        if (i_ < t_.size() && t_[i_] == c) {
            i_++;
            return true;
        }
        return false;
    }

    bool value(Json *out, int depth)
    {
        ws();
        if (i_ >= t_.size())
            return false;
        switch (t_[i_]) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case '"': {
            std::string s;
            if (!string(&s))
                return false;
            *out = std::move(s);
            return true;
        }
        case 't':
            return word("true", out, true);
        case 'f':
            return word("false", out, false);
        case 'n':
            return word("null", out, nullptr);
        default:
            return number(out);
        }
    }

    bool object(Json *out, int depth)
    {
        if (depth > kMaxJsonDepth)
            return false;
        i_++;
        *out = Json::object();
        if (at('}'))
            return true;
        Members members(out);
        do {
            ws();
            std::string k;
            Json v;
            if (i_ >= t_.size() || t_[i_] != '"' || !string(&k) || !at(':') || !value(&v, depth))
                return false;
            members.add(std::move(k), std::move(v));
        } while (at(','));
        return at('}');
    }

    bool array(Json *out, int depth)
    {
        if (depth > kMaxJsonDepth)
            return false;
        i_++;
        *out = Json::array();
        if (at(']'))
            return true;
        do {
            Json v;
            if (!value(&v, depth))
                return false;
            out->push_back(std::move(v));
        } while (at(','));
        return at(']');
    }

    template <class V> bool word(const char *w, Json *out, V v)
    {
        size_t n = strlen(w);
        if (t_.compare(i_, n, w) != 0)
            return false;
        i_ += n;
        *out = v;
        return true;
    }

    bool string(std::string *s)
    {
        i_++;  // the opening quote
        size_t run = i_;
        const unsigned char *d = reinterpret_cast<const unsigned char *>(t_.data());
        const size_t len = t_.size();
        while (i_ < len) {
            i_ = plain_run_end(d, i_, len);
            if (i_ >= len)
                break;
            unsigned char c = d[i_];
            if (c == '"') {
                s->append(t_, run, i_ - run);
                i_++;
                return true;
            }
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c != '\\') {
                i_++;
                continue;
            }
            s->append(t_, run, i_ - run);
            if (i_ + 1 >= t_.size())
                return false;
            static const char from[] = "\"\\/bfnrt", to[] = "\"\\/\b\f\n\r\t";
            const char *p = strchr(from, t_[i_ + 1]);
            if (!p || !*p)
                return false;
            *s += to[p - from];
            i_ += 2;
            run = i_;
        }
        return false;
    }

    // Integers that fit any integer type, typed as the general parser
    // types them; fractions and exponents are left to it.
    bool number(Json *out)
    {
        bool neg = t_[i_] == '-';
        size_t from = neg ? i_ + 1 : i_, j = from;
        uint64_t v = 0;
        while (j < t_.size() && t_[j] >= '0' && t_[j] <= '9')
            v = v * 10 + static_cast<uint64_t>(t_[j++] - '0');
        size_t digits = j - from;
        if (digits == 0 || digits > 18 || (digits > 1 && t_[from] == '0'))
            return false;
        if (j < t_.size() && (t_[j] == '.' || t_[j] == 'e' || t_[j] == 'E'))
            return false;
        i_ = j;
        if (neg)
            *out = -static_cast<int64_t>(v);
        else
            *out = v;
        return true;
    }

    const std::string &t_;
    size_t i_ = 0;
};

}  // namespace

bool parse_json_plain(const std::string &text, Json *out)
{
    Json v;
    if (!PlainReader(text).run(&v))
        return false;
    *out = std::move(v);
    return true;
}

bool parse_json(const std::string &text, Json *out, std::string *err)
{
    return parse_json_plain(text, out) || parse_json_full(text, out, err);
}

bool parse_json_full(const std::string &text, Json *out, std::string *err)
{
    // Deeper nesting is refused before it is built.
    Json v;
    TreeBuilder b(&v);
    try {
        if (!Json::sax_parse(text, &b)) {
            *err = b.error();
            return false;
        }
    } catch (const std::exception &e) {
        *err = e.what();
        return false;
    }
    *out = std::move(v);
    return true;
}

bool cli_to_json(const std::string &cli, Json *out, std::string *err)
{
    *out = Json::object();
    std::istringstream in(cli);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::vector<std::string> words;
        std::string w;
        while (ws >> w)
            words.push_back(w);
        if (words.empty() || words[0] == "!")
            continue;
        if (words.size() < 2) {
            *err = "incomplete command: " + line;
            return false;
        }
        // Each word becomes a level of the tree, which walks and prints recurse.
        if (words.size() > 64) {
            *err = "command of more than 64 words: " + line.substr(0, 64);
            return false;
        }
        Json *node = out;
        for (size_t i = 0; i + 1 < words.size(); i++) {
            Json &next = (*node)[words[i]];
            if (!next.is_object() || i + 2 == words.size())
                next = i + 2 == words.size() ? Json(words.back()) : Json::object();
            node = &next;
        }
    }
    return true;
}

namespace {

// An entry's identity by the members named: each value's text, length
// first; "" when the entry lacks one or it is not a leaf value.
std::string key_of(const Json &e, const std::vector<std::string> &keys)
{
    std::string id;
    if (!e.is_object() || keys.empty())
        return "";
    for (const std::string &k : keys) {
        auto it = e.find(k);
        if (it == e.end() || it->is_structured())
            return "";
        std::string t = it->is_string() ? it->get<std::string>() : it->dump();
        id += std::to_string(t.size()) + ":" + t;
    }
    return id;
}

// The entries of a list found by their keys, or by their whole value where
// they have none; each index is made once, so a merge costs by the lists'
// lengths rather than their product. A found entry is checked again, as a
// merge into an entry may have changed what an index holds for it.
class Entries {
public:
    explicit Entries(Json *list) : list_(list) {}

    Json *find(const std::vector<std::string> &keys, const Json &v)
    {
        std::string id = key_of(v, keys);
        const bool keyed = !id.empty();
        if (!keyed)
            id = v.dump();
        auto ident = [&](const Json &e) { return keyed ? key_of(e, keys) : e.dump(); };
        Index &ix = keyed ? index(keys) : by_value();
        auto f = ix.find(id);
        if (f != ix.end() && ident((*list_)[f->second]) == id)
            return &(*list_)[f->second];
        for (size_t i = 0; f != ix.end() && i < list_->size(); i++)
            if (ident((*list_)[i]) == id) {
                ix[id] = i;
                return &(*list_)[i];
            }
        return nullptr;
    }

    void add(const Json &v)
    {
        list_->push_back(v);
        note(list_->size() - 1);
    }

    // After a merge into the entry e.
    void changed(const Json *e) { note(static_cast<size_t>(e - &(*list_)[0])); }

private:
    using Index = std::unordered_map<std::string, size_t>;

    Index &index(const std::vector<std::string> &keys)
    {
        auto [it, fresh] = by_keys_.try_emplace(keys);
        if (fresh)
            for (size_t i = 0; i < list_->size(); i++) {
                std::string id = key_of((*list_)[i], keys);
                if (!id.empty())
                    it->second.emplace(std::move(id), i);
            }
        return it->second;
    }

    Index &by_value()
    {
        if (!valued_)
            for (size_t i = 0; i < list_->size(); i++)
                by_value_.emplace((*list_)[i].dump(), i);
        valued_ = true;
        return by_value_;
    }

    void note(size_t i)
    {
        for (auto &[keys, ix] : by_keys_) {
            std::string id = key_of((*list_)[i], keys);
            if (!id.empty())
                ix[id] = i;
        }
        if (valued_)
            by_value_[(*list_)[i].dump()] = i;
    }

    Json *list_;
    std::map<std::vector<std::string>, Index> by_keys_;
    Index by_value_;
    bool valued_ = false;
};

void merge_list(Json *dst, const Json &src, const SchemaNode *node)
{
    const bool leaf_list = node && node->kind == SchemaNode::LeafList;
    Entries entries(dst);
    for (const Json &v : src) {
        std::vector<std::string> keys;
        if (v.is_object() && !leaf_list) {
            if (node)
                keys = node->keys;
            else if (!v.empty())
                keys = {v.begin().key()};
        }
        Json *same = entries.find(keys, v);
        if (!same) {
            entries.add(v);
            continue;
        }
        merge_tree(same, v, node);
        entries.changed(same);
    }
}

bool is_leaf_request(const Json &v)
{
    return !v.is_object() || v.empty();
}

// Removes what req names; false when a named node is missing and strict.
bool remove_named(Json *tree, const Json &req, bool strict, std::string *missing)
{
    if (!req.is_object() || !tree->is_object())
        return !strict;
    for (auto it = req.begin(); it != req.end(); ++it) {
        auto f = tree->find(it.key());
        if (f == tree->end()) {
            if (strict) {
                *missing = it.key();
                return false;
            }
            continue;
        }
        if (is_leaf_request(it.value())) {
            tree->erase(f);
        } else {
            if (!remove_named(&f.value(), it.value(), strict, missing))
                return false;
            if (f.value().is_object() && f.value().empty())
                tree->erase(it.key());
        }
    }
    return true;
}

}  // namespace

void merge_tree(Json *dst, const Json &src, const SchemaNode *node)
{
    const bool list = !node || node->kind == SchemaNode::List || node->kind == SchemaNode::LeafList;
    if (list && src.is_array() && (dst->is_array() || dst->is_null())) {
        if (dst->is_null())
            *dst = Json::array();
        merge_list(dst, src, node);
        return;
    }
    if (!dst->is_object() || !src.is_object()) {
        *dst = src;
        return;
    }
    for (auto it = src.begin(); it != src.end(); ++it)
        merge_tree(&(*dst)[it.key()], it.value(), node ? node->child(it.key()) : nullptr);
}

namespace {
// Merges one top member of an edit into the tree, by its module's schema.
void merge_member(Json *tree, const std::string &key, const Json &value)
{
    size_t colon = key.find(':');
    const SchemaNode *top = colon == std::string::npos ? nullptr
                                                       : Schema::get().top(key.substr(0, colon), key.substr(colon + 1));
    merge_tree(&(*tree)[key], value, top);
}
}  // namespace

std::string apply_edit(Json *tree, const Json &req, int op)
{
    if (!tree->is_object())
        *tree = Json::object();
    if (!req.is_object())
        return "invalid-value\nEdit content must be a JSON object";
    std::string missing;
    switch (op) {
    case OpMerge:
        for (auto it = req.begin(); it != req.end(); ++it)
            merge_member(tree, it.key(), it.value());
        return "";
    case OpReplace:
        for (auto it = req.begin(); it != req.end(); ++it)
            (*tree)[it.key()] = it.value();
        return "";
    case OpDelete: {
        // The one edit that can fail half way: made on a copy.
        Json work = *tree;
        if (!remove_named(&work, req, true, &missing))
            return "data-missing\nData does not exist: " + missing;
        *tree = std::move(work);
        return "";
    }
    case OpRemove:
        remove_named(tree, req, false, &missing);
        return "";
    case OpCommitReplace:
        *tree = req;
        return "";
    default:
        return "operation-not-supported\nUnknown edit operation " + std::to_string(op);
    }
}

std::string apply_edit(Json *tree, const std::string &key, const Json &value, int op)
{
    if (op != OpMerge && op != OpReplace) {
        Json one = Json::object();
        one[key] = value;
        return apply_edit(tree, one, op);
    }
    if (!tree->is_object())
        *tree = Json::object();
    if (op == OpMerge)
        merge_member(tree, key, value);
    else
        (*tree)[key] = value;
    return "";
}

namespace {
// A key as stored or asked: typed or as text (numbers are read untyped).
bool same_key(const Json &a, const Json &b)
{
    auto text = [](const Json &v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    return a == b || text(a) == text(b);
}
}  // namespace

Json select(const Json &tree, const Json &req)
{
    if (req.is_array() && tree.is_array() && !req.empty() && req[0].is_object()) {
        // List entries asked by their keys (the members with values): the
        // entries that match, each cut to what else is asked; an entry
        // asked by its keys alone is answered whole.
        Json out = Json::array();
        for (const Json &r : req) {
            if (!r.is_object())
                continue;
            Json keys = Json::object(), below = Json::object();
            for (auto it = r.begin(); it != r.end(); ++it)
                (it.value().is_object() || it.value().is_null() ? below : keys)[it.key()] = it.value();
            for (const Json &e : tree) {
                bool match = e.is_object();
                for (auto k = keys.begin(); match && k != keys.end(); ++k)
                    match = e.contains(k.key()) && same_key(e[k.key()], k.value());
                if (!match)
                    continue;
                if (below.empty()) {
                    out.push_back(e);
                    continue;
                }
                Json part = select(e, below);
                if (!part.is_object() || part.empty())
                    continue;
                for (auto k = keys.begin(); k != keys.end(); ++k)
                    part[k.key()] = e[k.key()];
                out.push_back(std::move(part));
            }
        }
        return out.empty() ? Json() : out;
    }
    if (is_leaf_request(req) || (req.is_array() && (req.empty() || req[0].is_null())))
        return tree;
    if (!tree.is_object())
        return Json();
    Json out = Json::object();
    for (auto it = req.begin(); it != req.end(); ++it) {
        auto f = tree.find(it.key());
        // A tree read back before typing holds augment members by their
        // local names.
        size_t colon = it.key().find(':');
        if (f == tree.end() && colon != std::string::npos)
            f = tree.find(it.key().substr(colon + 1));
        if (f == tree.end())
            continue;
        Json sub = select(f.value(), it.value());
        if (!sub.is_null() && !(sub.is_object() && sub.empty() && !f.value().empty()))
            out[f.key()] = std::move(sub);
    }
    return out;
}

}  // namespace yfe

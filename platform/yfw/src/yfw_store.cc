// Native trees in the data store (yfw_dispatch.h), on its client library.
//
// Native trees live under "/cfg/gl/yang/": one string item per leaf, at the
// path of its tags; a list entry's component is "<tag>[<key>=<value>]"
// (encoded, one bracket per key), its keys being its key-marked leaves or,
// failing those, its leading leaf instances or its first leaf with a value;
// a leaf-list instance is the item "<tag>[.=<value>]". A container or entry
// in another namespace than its parent (an augmentation) keeps it in the
// item ".ns" under it; a leaf in another namespace keeps it in the item
// ".ns:<tag>" beside it (no tag holds a colon). A read returns every item under the request's top
// nodes as a tree in the top node's namespace, augmentations in theirs.
// A mapped subtree (StoreMap) keeps the leaves its table names at their
// items instead, in the layout of the process that reads them. A commit is
// one batch of the data store: applied whole or not at all.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dravo.h"
#include "dravo_tuple.h"
#include "yfw_dispatch.h"

namespace yfw {

namespace {
thread_local ReadScope *t_scope = nullptr;
}  // namespace

ReadScope::ReadScope(std::function<bool()> wanted) : wanted_(std::move(wanted)), outer_(t_scope)
{
    t_scope = this;
}

ReadScope::~ReadScope()
{
    for (auto &[key, tree] : trees_)
        yfw_tree_free(tree);
    t_scope = outer_;
}

ReadScope *ReadScope::current() { return t_scope; }

bool ReadScope::wanted()
{
    ReadScope *s = t_scope;
    if (!s || !s->wanted_)
        return true;
    // Asked every so many looks: a look may take a lock of the caller's.
    if (!s->gone_ && s->looks_++ % 16 == 0)
        s->gone_ = !s->wanted_();
    return !s->gone_;
}

ondel_yfw_datatree *ReadScope::kept(const std::string &key) const
{
    auto it = trees_.find(key);
    if (it == trees_.end())
        return nullptr;
    ondel_yfw_datatree *copy = yfw_tree_new(it->second->tag, it->second->value, it->second->ns);
    copy_children(copy, it->second, {});
    return copy;
}

void ReadScope::keep(const std::string &key, const ondel_yfw_datatree *tree)
{
    if (!keep_ || trees_.count(key))
        return;
    ondel_yfw_datatree *copy = yfw_tree_new(tree->tag, tree->value, tree->ns);
    copy_children(copy, tree, {});
    trees_[key] = copy;
}

namespace {

const char *kRoot = "/cfg/gl/yang/";
// The item that holds a subtree's own namespace; no node name starts with a dot.
const char *kNsItem = ".ns";
const std::string kLeafNsItem = ".ns:";

// One binding of "/cfg/" for the process: bound at first use and kept (a
// binding's record outlives its unbind anyway).
struct Conn {
    dravo_conn_t c = nullptr;
    zumet status = 0;
};

Conn &conn()
{
    static std::mutex mu;
    static Conn c;
    std::lock_guard<std::mutex> lk(mu);
    if (!c.c)
        c.status = _dravo_bind(&c.c, "/cfg/", DRAVO_BIND_OPTION_DEFAULT);
    return c;
}

// A path below "/cfg/" as the binding names it.
std::string rel(const std::string &abs) { return abs.compare(0, 5, "/cfg/") == 0 ? abs.substr(5) : abs; }

bool has_children(const ondel_yfw_datatree *n) { return yfw_node_has_children(n) != 0; }

std::string encode(const std::string &text)
{
    char *out = nullptr;
    uint32_t len = 0;
    if (dravo_string_encode(text.c_str(), &out, &len) != 0 || !out)
        return "";
    std::string s(out, len);
    free(out);
    return s;
}

std::string decode(const std::string &text)
{
    char *out = nullptr;
    int32_t len = 0;
    if (dravo_string_decode(text.c_str(), &out, &len) != 0 || !out)
        return text;
    std::string s(out, (size_t)(len < 0 ? 0 : len));
    free(out);
    return s;
}

bool is_instance_leaf(const ondel_yfw_datatree *n)
{
    return yfw_tree_is_list_entry(n) && !has_children(n) && n->value;
}

std::string component(const ondel_yfw_datatree *n)
{
    std::string c = n->tag ? n->tag : "";
    // A leaf-list instance: one item per value.
    if (is_instance_leaf(n))
        return encode(c + "[.=" + n->value + "]");
    if (!yfw_tree_is_list_entry(n) || !has_children(n))
        return encode(c);
    std::string keys;
    for (uint32_t i = 0; i < n->child_count; i++)
        if ((n->children[i].is_key || (n->children[i].flags2 & YFW_NODE2_KEY)) && n->children[i].value)
            keys += std::string("[") + n->children[i].tag + "=" + n->children[i].value + "]";
    // Unmarked keys: the leading leaves written as instances (several keys),
    // else the first leaf with a value.
    if (keys.empty())
        for (uint32_t i = 0; i < n->child_count && is_instance_leaf(&n->children[i]); i++)
            keys += std::string("[") + n->children[i].tag + "=" + n->children[i].value + "]";
    for (uint32_t i = 0; keys.empty() && i < n->child_count; i++)
        if (n->children[i].value && !has_children(&n->children[i]))
            keys = std::string("[") + n->children[i].tag + "=" + n->children[i].value + "]";
    return encode(c + keys);
}

// Items and directories directly under dir (a path ending in "/").
bool list_dir(Conn &conn, const std::string &dir, std::vector<std::pair<std::string, int32_t>> *out,
              std::string *err)
{
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet s = dravo_list(conn.c, rel(dir).c_str(), nullptr, &count, &list, 0);
    if (s == DRAVO_ERR_NOT_FOUND)
        return true;
    if (s != 0) {
        *err = "list " + dir + ": " + dravo_strerror(s);
        return false;
    }
    const char *name;
    int32_t type;
    uint32_t len;
    while (dravo_list_next(list, &name, &type, &len) == 0)
        out->emplace_back(std::string(name, len), type);
    dravo_list_free(list);
    return true;
}

// A stored subtree read whole in one search of the store (paged), kept as
// the listing of each of its folders gives it: the names directly under
// the folder in the store's order, a folder's ending in "/", an item's with
// its value. A read of a large subtree costs a few round trips instead of
// one per folder and item.
struct Snapshot {
    struct Child {
        std::string name;
        int32_t type;
        std::string value;
    };
    std::unordered_map<std::string, std::vector<Child>> dirs;  // by folder path, ending in "/"
};

// Most items a snapshot holds, as the store's own search gathers at most.
constexpr size_t kSnapshotMax = 1u << 20;

// The subtree under dir (a path ending in "/") into *out; false with *err.
bool snapshot_of(Conn &conn, const std::string &dir, Snapshot *out, std::string *err)
{
    std::string pat = "^";
    for (char ch : rel(dir)) {
        if (strchr(".[]()*+?{}|^$\\", ch))
            pat += '\\';
        pat += ch;
    }
    const std::string root = "/cfg/";
    std::unordered_set<std::string> seen;
    // Page by page: a caller that went stops the read between two pages.
    std::string start;
    for (size_t total = 0; total < kSnapshotMax;) {
        if (!ReadScope::wanted()) {
            *err = kReadStopped;
            return false;
        }
        dravo_datalist_t list = nullptr;
        uint32_t more = 0;
        zumet s = dravo_find_page(conn.c, pat.c_str(), start.c_str(), DRAVO_PAGE_MAX, &list, &more, 1);
        if (s == DRAVO_ERR_NOT_FOUND && start.empty())
            return true;
        if (s != 0) {
            *err = "find " + dir + ": " + dravo_strerror(s);
            return false;
        }
        const char *name;
        int32_t type;
        const void *data;
        uint32_t len, word;
        std::string last;
        while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
            total++;
            last = name;
            std::string path = root + name;
            if (path.compare(0, dir.size(), dir) != 0)
                continue;
            size_t at = dir.size();
            for (size_t slash = path.find('/', at); slash != std::string::npos; slash = path.find('/', at)) {
                std::string folder = path.substr(0, slash + 1);
                if (seen.insert(folder).second)
                    out->dirs[path.substr(0, at)].push_back(
                        {path.substr(at, slash + 1 - at), DRAVO_ITEM_DATATYPE_DIR, ""});
                at = slash + 1;
            }
            out->dirs[path.substr(0, at)].push_back(
                {path.substr(at), type, std::string(static_cast<const char *>(data ? data : ""), data ? len : 0)});
        }
        dravo_datalist_free(list);
        // A store that does not move past the start would page for ever.
        if (!more || last.empty() || last == start)
            break;
        start = last;
    }
    return true;
}

std::string last_component(const std::string &name)
{
    std::string n = name;
    if (!n.empty() && n.back() == '/')
        n.pop_back();
    size_t slash = n.rfind('/');
    return slash == std::string::npos ? n : n.substr(slash + 1);
}

bool remove_under(Conn &conn, const std::string &dir, int depth, std::vector<StoreOp> *ops, std::string *err)
{
    if (depth > kMaxDepth)
        return true;
    std::vector<std::pair<std::string, int32_t>> names;
    if (!list_dir(conn, dir, &names, err))
        return false;
    for (auto &e : names) {
        std::string path = dir + last_component(e.first);
        if (e.second == DRAVO_ITEM_DATATYPE_DIR) {
            if (!remove_under(conn, path + "/", depth + 1, ops, err))
                return false;
            continue;
        }
        ops->push_back({path, 0, ""});
    }
    return true;
}

bool is_del(const ondel_yfw_datatree *n)
{
    return (n->flags & YFW_NODE_OP) && (n->op == YFW_MAP_OP_DELETE || n->op == YFW_MAP_OP_REMOVE);
}

// Deletes of the stored items of leaf-list tag under dir ("tag[.=v]"), but
// for keep (an encoded component).
bool remove_instances(Conn &conn, const std::string &dir, const std::string &tag, const std::string &keep,
                      std::vector<StoreOp> *ops, std::string *err)
{
    std::vector<std::pair<std::string, int32_t>> names;
    if (!list_dir(conn, dir, &names, err))
        return false;
    const std::string head = tag + "[.=";
    for (auto &e : names) {
        std::string c = last_component(e.first);
        if (e.second != DRAVO_ITEM_DATATYPE_DIR && c != keep && decode(c).compare(0, head.size(), head) == 0)
            ops->push_back({dir + c, 0, ""});
    }
    return true;
}

const StoreLeaf *leaf_of(const StoreMap *m, const std::string &native)
{
    if (!m)
        return nullptr;
    for (const StoreLeaf &l : m->leaves)
        if (l.native == native)
            return &l;
    return nullptr;
}

std::string pack_texts(const std::vector<std::string> &texts)
{
    std::string b;
    b.push_back('T');
    b.push_back(static_cast<char>(texts.size()));
    for (const std::string &t : texts) {
        b.push_back('s');
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<char>((t.size() >> (8 * i)) & 0xff));
        b += t;
    }
    return b;
}

// A mapped leaf's item change; false with *err for a value its item type
// cannot hold.
bool mapped_op(const StoreLeaf &l, bool del, const std::vector<std::string> &values, std::vector<StoreOp> *ops,
               std::string *err)
{
    if (del) {
        ops->push_back({l.item, 0, ""});
        return true;
    }
    const std::string v = values.empty() ? "" : values[0];
    switch (l.type) {
    case DRAVO_ITEM_DATATYPE_FLAG:
        ops->push_back({l.item, v == "false" ? 0 : DRAVO_ITEM_DATATYPE_FLAG, ""});
        return true;
    case DRAVO_ITEM_DATATYPE_UINT32: {
        char *end = nullptr;
        errno = 0;
        unsigned long n = strtoul(v.c_str(), &end, 10);
        if (v.empty() || *end || errno || n > 0xffffffffu || v[0] == '-') {
            *err = "invalid value \"" + v + "\" for " + l.native;
            return false;
        }
        uint32_t u = static_cast<uint32_t>(n);
        ops->push_back({l.item, DRAVO_ITEM_DATATYPE_UINT32, std::string(reinterpret_cast<const char *>(&u), 4)});
        return true;
    }
    case DRAVO_ITEM_DATATYPE_TUPLE:
        if (values.size() > TUPLE_MAX_ELEMS) {
            *err = "more than 64 values for " + l.native;
            return false;
        }
        ops->push_back({l.item, DRAVO_ITEM_DATATYPE_TUPLE, pack_texts(values)});
        return true;
    default:
        ops->push_back({l.item, DRAVO_ITEM_DATATYPE_STRING, v + std::string(1, '\0')});
        return true;
    }
}

bool edit_node(Conn &conn, const ondel_yfw_datatree *n, const std::string &parent, int depth, const StoreMap *m,
               const std::string &native, std::vector<StoreOp> *ops, std::string *err,
               const char *parent_ns = nullptr)
{
    if (depth > kMaxDepth) {
        *err = "native tree deeper than 64 levels";
        return false;
    }
    std::string path = parent + component(n);
    bool del = is_del(n);
    if (const StoreLeaf *l = has_children(n) ? nullptr : leaf_of(m, native))
        return mapped_op(*l, del, {n->value ? n->value : ""}, ops, err);
    if (del && m) {
        // The mapped items below a deleted subtree go with it.
        for (const StoreLeaf &l : m->leaves)
            if (native.empty() || l.native.compare(0, native.size() + 1, native + "/") == 0)
                ops->push_back({l.item, 0, ""});
    }
    if (del && (has_children(n) || yfw_tree_is_list_entry(n))) {
        // A childless entry (a presence leaf marked as an instance) is kept
        // as an item of its own.
        if (!has_children(n))
            ops->push_back({path, 0, ""});
        return remove_under(conn, path + "/", depth, ops, err);
    }
    // A replace of a subtree: what is stored under it goes first.
    if (has_children(n) && (n->flags & YFW_NODE_OP) && n->op == YFW_MAP_OP_REPLACE) {
        if (m)
            for (const StoreLeaf &l : m->leaves)
                if (native.empty() || l.native.compare(0, native.size() + 1, native + "/") == 0)
                    ops->push_back({l.item, 0, ""});
        if (!remove_under(conn, path + "/", depth, ops, err))
            return false;
    }
    if (!has_children(n)) {
        if (del) {
            // A leaf deleted by its name alone takes its leaf-list items
            // with it.
            ops->push_back({path, 0, ""});
            if (n->tag)
                ops->push_back({parent + encode(kLeafNsItem + n->tag), 0, ""});
            if (n->tag && !remove_instances(conn, parent, n->tag, "", ops, err))
                return false;
            return remove_under(conn, path + "/", depth, ops, err);
        }
        // A replaced leaf-list item is the only one left.
        if (is_instance_leaf(n) && (n->flags & YFW_NODE_OP) && n->op == YFW_MAP_OP_REPLACE &&
            !remove_instances(conn, parent, n->tag, component(n), ops, err))
            return false;
        // A leaf written with an operation but no value is a presence
        // (empty-type) leaf: stored as an empty text.
        if (!n->value && !(n->flags & YFW_NODE_OP))
            return true;
        const char *v = n->value ? n->value : "";
        ops->push_back({path, DRAVO_ITEM_DATATYPE_STRING, std::string(v, strlen(v) + 1)});
        if (parent_ns && n->ns && n->tag && strcmp(parent_ns, n->ns) != 0)
            ops->push_back({parent + encode(kLeafNsItem + n->tag), DRAVO_ITEM_DATATYPE_STRING,
                            std::string(n->ns, strlen(n->ns) + 1)});
        return true;
    }
    if (parent_ns && n->ns && strcmp(parent_ns, n->ns) != 0)
        ops->push_back({path + "/" + encode(kNsItem), DRAVO_ITEM_DATATYPE_STRING,
                        std::string(n->ns, strlen(n->ns) + 1)});
    std::vector<std::string> grouped;
    for (uint32_t i = 0; i < n->child_count; i++) {
        const ondel_yfw_datatree *c = &n->children[i];
        std::string cn = native.empty() ? (c->tag ? c->tag : "") : native + "/" + (c->tag ? c->tag : "");
        const StoreLeaf *l = has_children(c) ? nullptr : leaf_of(m, cn);
        if (l && l->type == DRAVO_ITEM_DATATYPE_TUPLE) {
            // A leaf-list's instances are one tuple item.
            if (std::find(grouped.begin(), grouped.end(), cn) != grouped.end())
                continue;
            grouped.push_back(cn);
            std::vector<std::string> values;
            bool all_del = true;
            for (uint32_t j = i; j < n->child_count; j++) {
                const ondel_yfw_datatree *d = &n->children[j];
                if (!d->tag || !c->tag || strcmp(d->tag, c->tag) != 0 || has_children(d))
                    continue;
                all_del = all_del && is_del(d);
                if (!is_del(d) && d->value)
                    values.push_back(d->value);
            }
            if (!mapped_op(*l, all_del && values.empty(), values, ops, err))
                return false;
            continue;
        }
        if (!edit_node(conn, c, path + "/", depth + 1, m, cn, ops, err, n->ns))
            return false;
    }
    return true;
}

// Reads the items under dir into node; a list entry's key leaves (keys)
// come first, as in instance data.
bool read_under(Conn &conn, const std::string &dir, ondel_yfw_datatree *node, int depth, std::string *err,
                const std::vector<std::string> &keys = {}, const Snapshot *snap = nullptr)
{
    if (depth > kMaxDepth) {
        *err = "stored tree deeper than 64 levels";
        return false;
    }
    std::vector<std::pair<std::string, int32_t>> names;
    const std::vector<Snapshot::Child> *held = nullptr;
    if (snap) {
        auto it = snap->dirs.find(dir);
        if (it != snap->dirs.end())
            held = &it->second;
        for (size_t i = 0; held && i < held->size(); i++)
            names.emplace_back((*held)[i].name, (*held)[i].type);
    } else if (!list_dir(conn, dir, &names, err)) {
        return false;
    }
    // An item's value: from the snapshot (by name, so a folder of many items
    // costs what it holds), else asked of the store.
    std::unordered_map<std::string, size_t> by_name;
    for (size_t i = 0; held && i < held->size(); i++)
        if ((*held)[i].type != DRAVO_ITEM_DATATYPE_DIR)
            by_name.emplace((*held)[i].name, i);
    auto get = [&](const std::string &comp, int32_t *type, void **value, uint32_t *len) -> zumet {
        if (!snap)
            return dravo_item_get(conn.c, rel(dir + comp).c_str(), type, value, len, 0);
        auto at = by_name.find(comp);
        if (at == by_name.end())
            return DRAVO_ERR_NOT_FOUND;
        const Snapshot::Child &ch = (*held)[at->second];
        if (*type != 0 && *type != ch.type)
            return DRAVO_ERR_WRONG_TYPE;  // as the store answers a get of another type
        *type = ch.type;
        *value = malloc(ch.value.size() + 1);
        if (!*value)
            return DRAVO_ERR_NO_MEMORY;
        memcpy(*value, ch.value.data(), ch.value.size());
        static_cast<char *>(*value)[ch.value.size()] = 0;
        *len = static_cast<uint32_t>(ch.value.size());
        return 0;
    };
    // The subtree's own namespace first: its children are made in it.
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (it->second == DRAVO_ITEM_DATATYPE_DIR || decode(last_component(it->first)) != kNsItem)
            continue;
        int32_t type = DRAVO_ITEM_DATATYPE_STRING;
        void *value = nullptr;
        uint32_t len = 0;
        if (get(last_component(it->first), &type, &value, &len) == 0 && value) {
            free(node->ns);
            node->ns = strndup((const char *)value, len);
        }
        free(value);
        names.erase(it);
        break;
    }
    // Leaves in a namespace of their own, by tag.
    std::map<std::string, std::string> leaf_ns;
    for (auto it = names.begin(); it != names.end();) {
        std::string text = decode(last_component(it->first));
        if (it->second == DRAVO_ITEM_DATATYPE_DIR || text.compare(0, kLeafNsItem.size(), kLeafNsItem) != 0) {
            ++it;
            continue;
        }
        int32_t type = DRAVO_ITEM_DATATYPE_STRING;
        void *value = nullptr;
        uint32_t len = 0;
        if (get(last_component(it->first), &type, &value, &len) == 0 && value)
            leaf_ns[text.substr(kLeafNsItem.size())] = std::string((const char *)value, strnlen((const char *)value, len));
        free(value);
        it = names.erase(it);
    }
    std::stable_partition(names.begin(), names.end(), [&](const std::pair<std::string, int32_t> &e) {
        return e.second != DRAVO_ITEM_DATATYPE_DIR &&
               std::find(keys.begin(), keys.end(), decode(last_component(e.first))) != keys.end();
    });
    for (auto &e : names) {
        std::string comp = last_component(e.first);
        std::string text = decode(comp);
        if (e.second != DRAVO_ITEM_DATATYPE_DIR) {
            int32_t type = DRAVO_ITEM_DATATYPE_STRING;
            void *value = nullptr;
            uint32_t len = 0;
            zumet s = get(comp, &type, &value, &len);
            if (s != 0) {
                *err = "get " + dir + comp + ": " + dravo_strerror(s);
                return false;
            }
            std::string v = value ? std::string((const char *)value, strnlen((const char *)value, len)) : "";
            free(value);
            size_t inst = text.find("[.=");
            auto own = leaf_ns.find(text.substr(0, inst));
            yfw_tree_add_child(node, text.substr(0, inst).c_str(), v.c_str(),
                               own != leaf_ns.end() ? own->second.c_str() : node->ns);
            continue;
        }
        std::string tag = text;
        std::vector<std::string> keys;
        size_t lb = text.find('[');
        if (lb != std::string::npos && text.back() == ']') {
            tag = text.substr(0, lb);
            for (size_t at = lb; at < text.size() && text[at] == '[';) {
                size_t eq = text.find('=', at), rb = text.find(']', at);
                if (eq == std::string::npos || rb == std::string::npos || eq > rb)
                    break;
                keys.push_back(text.substr(at + 1, eq - at - 1));
                at = rb + 1;
            }
        }
        if (!ReadScope::wanted()) {
            *err = kReadStopped;
            return false;
        }
        uint32_t at = (node->flags & YFW_NODE_CHILDREN) ? node->child_count : 0;
        ondel_yfw_datatree *c = yfw_tree_add_child(node, tag.c_str(), nullptr, node->ns);
        if (!keys.empty())
            yfw_tree_mark_list_entry(c);
        if (!read_under(conn, dir + comp + "/", &node->children[at], depth + 1, err, keys, snap))
            return false;
        // The entry's key leaf came back as an item of its own: mark it.
        c = &node->children[at];
        for (uint32_t i = 0; has_children(c) && i < c->child_count; i++)
            for (const std::string &key : keys)
                if (c->children[i].tag && key == c->children[i].tag) {
                    c->children[i].is_key = 1;
                    c->children[i].flags2 |= YFW_NODE2_KEY;
                }
    }
    return true;
}

std::vector<std::string> unpack_texts(const std::string &b)
{
    std::vector<std::string> out;
    size_t at = 2;
    if (b.size() < 2 || b[0] != 'T')
        return out;
    for (unsigned i = 0; i < static_cast<unsigned char>(b[1]) && at + 5 <= b.size(); i++) {
        if (b[at] != 's')
            break;
        uint32_t len = 0;
        for (int k = 0; k < 4; k++)
            len |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1 + k])) << (8 * k);
        at += 5;
        if (len > b.size() - at)
            break;
        out.push_back(b.substr(at, len));
        at += len;
    }
    return out;
}

bool item_texts(Conn &conn, const std::string &path, std::vector<std::string> *texts, int32_t *type_out)
{
    int32_t type = 0;
    void *value = nullptr;
    uint32_t len = 0;
    if (dravo_item_get(conn.c, rel(path).c_str(), &type, &value, &len, 0) != 0) {
        free(value);
        return false;
    }
    std::string v = value ? std::string(static_cast<const char *>(value), len) : "";
    free(value);
    if (type_out)
        *type_out = type;
    switch (type) {
    case DRAVO_ITEM_DATATYPE_FLAG:
        texts->push_back("");
        break;
    case DRAVO_ITEM_DATATYPE_UINT32:
    case DRAVO_ITEM_DATATYPE_INT32: {
        uint32_t u = 0;
        if (v.size() == 4)
            memcpy(&u, v.data(), 4);
        texts->push_back(type == DRAVO_ITEM_DATATYPE_INT32 ? std::to_string(static_cast<int32_t>(u))
                                                           : std::to_string(u));
        break;
    }
    case DRAVO_ITEM_DATATYPE_TUPLE:
        *texts = unpack_texts(v);
        break;
    default:
        texts->push_back(std::string(v.c_str(), strnlen(v.c_str(), v.size())));
    }
    return true;
}

// The node of the tags of native below top, made where missing.
ondel_yfw_datatree *node_at(ondel_yfw_datatree *top, const std::vector<std::string> &tags)
{
    ondel_yfw_datatree *at = top;
    for (const std::string &t : tags) {
        ondel_yfw_datatree *found = nullptr;
        for (uint32_t i = 0; has_children(at) && i < at->child_count; i++)
            if (at->children[i].tag && t == at->children[i].tag && !at->children[i].value)
                found = &at->children[i];
        at = found ? found : yfw_tree_add_child(at, t.c_str(), nullptr, at->ns);
    }
    return at;
}

bool key_leaf(const ondel_yfw_datatree *n)
{
    return (n->is_key || (n->flags2 & YFW_NODE2_KEY)) && n->value && !has_children(n);
}

// The chain a request names below its top: containers, each the only
// child of its parent, ending at one list entry selected by leaf values.
// The names to try for the entry: its marked keys in each order, else its
// first leaves with values alone and together in each order (a write
// names an entry by the keys it marked, or by its first leaf with a value
// when it marked none). Nothing found under any: the whole read decides.
struct Narrow {
    std::vector<const ondel_yfw_datatree *> chain;
    std::string dir;  // below the top, the containers only
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;  // name, its key names
};

void add_names(const ondel_yfw_datatree *e, std::vector<std::pair<std::string, std::string>> kv, Narrow *out)
{
    std::sort(kv.begin(), kv.end());
    do {
        std::string c = e->tag ? e->tag : "";
        std::vector<std::string> keys;
        for (auto &[k, v] : kv) {
            c += "[" + k + "=" + v + "]";
            keys.push_back(k);
        }
        out->entries.emplace_back(encode(c), keys);
    } while (std::next_permutation(kv.begin(), kv.end()));
}

bool narrow_of(const ondel_yfw_datatree *top, Narrow *out)
{
    const ondel_yfw_datatree *at = top;
    for (int depth = 0; depth < kMaxDepth; depth++) {
        if (!has_children(at) || at->child_count != 1 || !has_children(&at->children[0]))
            break;
        const ondel_yfw_datatree *next = &at->children[0];
        std::vector<std::pair<std::string, std::string>> keys, leaves;
        bool inner = false;
        for (uint32_t i = 0; i < next->child_count; i++) {
            const ondel_yfw_datatree *c = &next->children[i];
            if (has_children(c))
                inner = true;
            else if (c->value && c->tag && key_leaf(c))
                keys.emplace_back(c->tag, c->value);
            else if (c->value && c->tag)
                leaves.emplace_back(c->tag, c->value);
        }
        if (inner || (keys.empty() && leaves.empty())) {
            // A container on the way (or a whole list): read below it.
            if (inner && keys.empty() && leaves.empty() && !yfw_tree_is_list_entry(next)) {
                out->chain.push_back(next);
                out->dir += encode(next->tag ? next->tag : "") + "/";
                at = next;
                continue;
            }
            break;
        }
        out->chain.push_back(next);
        if (!keys.empty() && keys.size() <= 3) {
            add_names(next, keys, out);
        } else if (keys.empty()) {
            // Unmarked: the first leaves, one, two or three of them.
            leaves.resize(std::min<size_t>(leaves.size(), 3));
            for (size_t i = 0; i < leaves.size(); i++)
                add_names(next, {leaves[i]}, out);
            for (size_t i = 0; i < leaves.size(); i++)
                for (size_t j = i + 1; j < leaves.size(); j++)
                    add_names(next, {leaves[i], leaves[j]}, out);
            if (leaves.size() == 3)
                add_names(next, leaves, out);
        }
        break;
    }
    return !out->entries.empty();
}

// A read of one keyed entry: only its directory is read. Null with no
// error when the entry is not stored under any name tried.
ondel_yfw_datatree *read_entry(Conn &c, const ondel_yfw_datatree *t, const Narrow &nw, std::string *err)
{
    std::string base = std::string(kRoot) + encode(t->tag) + "/" + nw.dir;
    for (const auto &[name, keys] : nw.entries) {
        std::vector<std::pair<std::string, int32_t>> names;
        if (!list_dir(c, base + name + "/", &names, err))
            return nullptr;
        if (names.empty())
            continue;
        ondel_yfw_datatree *top = yfw_tree_new(t->tag, nullptr, t->ns);
        ondel_yfw_datatree *at = top;
        for (size_t i = 0; i + 1 < nw.chain.size(); i++)
            at = yfw_tree_add_child(at, nw.chain[i]->tag, nullptr, at->ns);
        const ondel_yfw_datatree *want = nw.chain.back();
        uint32_t slot = (at->flags & YFW_NODE_CHILDREN) ? at->child_count : 0;
        ondel_yfw_datatree *e = yfw_tree_add_child(at, want->tag, nullptr, at->ns);
        yfw_tree_mark_list_entry(e);
        e = &at->children[slot];
        if (!read_under(c, base + name + "/", e, static_cast<int>(nw.chain.size()) + 1, err, keys)) {
            yfw_tree_free(top);
            return nullptr;
        }
        for (uint32_t i = 0; has_children(e) && i < e->child_count; i++)
            for (const std::string &key : keys)
                if (e->children[i].tag && key == e->children[i].tag) {
                    e->children[i].is_key = 1;
                    e->children[i].flags2 |= YFW_NODE2_KEY;
                }
        return top;
    }
    return nullptr;
}

// A stored entry's name "tag[k=v]...": its tag and pairs; false for a name
// of another form.
bool entry_name(const std::string &text, std::string *tag, std::vector<std::pair<std::string, std::string>> *pairs)
{
    size_t lb = text.find('[');
    if (lb == std::string::npos || text.back() != ']')
        return false;
    *tag = text.substr(0, lb);
    for (size_t at = lb; at < text.size();) {
        size_t eq = text.find('=', at), rb = text.find(']', at);
        if (text[at] != '[' || eq == std::string::npos || rb == std::string::npos || eq > rb)
            return false;
        pairs->emplace_back(text.substr(at + 1, eq - at - 1), text.substr(eq + 1, rb - eq - 1));
        at = rb + 1;
    }
    return true;
}

// Whether every name under dir starts with lead: its first name does, and
// none comes after the names that do. Two look-ups of one name, whatever
// the list holds; false when the store cannot tell.
bool all_start_with(Conn &c, const std::string &dir, const std::string &lead)
{
    if (lead.empty())
        return false;
    auto first_from = [&](const std::string &start, std::string *name) {
        dravo_list_t list = nullptr;
        uint32_t more = 0;
        zumet st = dravo_list_page(c.c, rel(dir).c_str(), start.c_str(), 1, &list, &more, 0);
        if (st == DRAVO_ERR_NOT_FOUND)
            return true;
        if (st != 0)
            return false;
        const char *n;
        int32_t type;
        uint32_t len;
        if (dravo_list_next(list, &n, &type, &len) == 0)
            name->assign(n, len);
        dravo_list_free(list);
        return true;
    };
    std::string past = lead, first, after;
    past.back() = static_cast<char>(past.back() + 1);
    return first_from("", &first) && !first.empty() && first.compare(0, lead.size(), lead) == 0 &&
           first_from(past, &after) && after.empty();
}

// A keyed entry stored under none of the names tried: the entries of its
// list stored under other leaves' names may still hold it. Their names are
// looked at first, so the read of an entry that is not there costs one
// listing of the list at most (two look-ups when every entry is named by
// the asked leaf), never a read of every entry. Null with no error when
// none holds it.
ondel_yfw_datatree *read_entry_named_otherwise(Conn &c, const ondel_yfw_datatree *t, const Narrow &nw,
                                               std::string *err)
{
    const ondel_yfw_datatree *want = nw.chain.back();
    // What selects the entry, as the names tried took it: its marked keys,
    // else its first leaves with values.
    std::map<std::string, std::string> asked;
    for (bool marked : {true, false}) {
        for (uint32_t i = 0; has_children(want) && i < want->child_count; i++) {
            if (!marked && asked.size() == 3)
                break;
            const ondel_yfw_datatree *k = &want->children[i];
            if (k->tag && k->value && !has_children(k) && (!marked || key_leaf(k)))
                asked[k->tag] = k->value;
        }
        if (!asked.empty())
            break;
    }
    std::string base = std::string(kRoot) + encode(t->tag) + "/" + nw.dir;
    if (asked.empty() || !want->tag)
        return nullptr;
    // A name whose first pair gives an asked leaf another value is told
    // apart without decoding it: most lists are stored by their keys.
    std::vector<std::pair<std::string, std::string>> first_pair;  // "tag[k=" and "tag[k=v]", encoded
    for (const auto &[k, v] : asked)
        first_pair.emplace_back(encode(std::string(want->tag) + "[" + k + "="),
                                encode(std::string(want->tag) + "[" + k + "=" + v + "]"));
    // A list whose every entry is named first by one asked leaf: only the
    // names that give it the asked value are looked at.
    std::vector<std::pair<std::string, int32_t>> names;
    bool narrowed = false;
    for (const auto &[lead, same] : first_pair) {
        if (narrowed || !all_start_with(c, base, lead))
            continue;
        dravo_list_t list = nullptr;
        uint32_t more = 0;
        zumet st = dravo_list_page(c.c, rel(base).c_str(), same.c_str(), 99, &list, &more, 0);
        if (st != 0 && st != DRAVO_ERR_NOT_FOUND)
            continue;
        const char *n;
        int32_t type;
        uint32_t len;
        bool past = false;
        while (st == 0 && dravo_list_next(list, &n, &type, &len) == 0) {
            std::string name(n, len);
            past = name.compare(0, same.size(), same) != 0;
            if (past)
                break;
            names.emplace_back(std::move(name), type);
        }
        if (list)
            dravo_list_free(list);
        // A page of nothing but such names: the rest is read whole.
        narrowed = past || !more;
        if (!narrowed)
            names.clear();
    }
    // Else the whole list in one paged search of the store: each entry is
    // then read from it, not asked of the store item by item.
    Snapshot snap;
    const Snapshot *listed = nullptr;
    if (!narrowed) {
        if (!snapshot_of(c, base, &snap, err))
            return nullptr;
        listed = &snap;
        auto it = snap.dirs.find(base);
        for (size_t i = 0; it != snap.dirs.end() && i < it->second.size(); i++)
            names.emplace_back(it->second[i].name, it->second[i].type);
    }
    ondel_yfw_datatree *top = nullptr, *at = nullptr;
    for (const auto &[full, type] : names) {
        bool skip = false;
        for (const auto &[lead, same] : first_pair)
            if (full.compare(0, lead.size(), lead) == 0) {
                skip = full.compare(0, same.size(), same) != 0;
                break;
            }
        if (skip)
            continue;
        std::string comp = last_component(full), text = decode(comp), tag;
        std::vector<std::pair<std::string, std::string>> pairs;
        // An entry its write did not mark as one is stored by its tag alone.
        if (type != DRAVO_ITEM_DATATYPE_DIR || (text != want->tag && (!entry_name(text, &tag, &pairs) || tag != want->tag)))
            continue;
        // A name that gives an asked leaf another value is another entry.
        bool other = false;
        std::vector<std::string> keys;
        for (const auto &[k, v] : pairs) {
            auto it = asked.find(k);
            other = other || (it != asked.end() && it->second != v);
            keys.push_back(k);
        }
        if (other)
            continue;
        ondel_yfw_datatree *e = yfw_tree_new(want->tag, nullptr, t->ns);
        yfw_tree_mark_list_entry(e);
        if (!read_under(c, base + comp + "/", e, static_cast<int>(nw.chain.size()) + 1, err, keys, listed)) {
            yfw_tree_free(e);
            yfw_tree_free(top);
            return nullptr;
        }
        size_t held = 0;
        for (uint32_t i = 0; has_children(e) && i < e->child_count; i++) {
            const ondel_yfw_datatree *l = &e->children[i];
            auto it = l->tag && l->value && !has_children(l) ? asked.find(l->tag) : asked.end();
            held += it != asked.end() && it->second == l->value;
        }
        yfw_tree_free(e);
        if (held != asked.size())
            continue;
        if (!top) {
            top = yfw_tree_new(t->tag, nullptr, t->ns);
            at = top;
            for (size_t i = 0; i + 1 < nw.chain.size(); i++)
                at = yfw_tree_add_child(at, nw.chain[i]->tag, nullptr, at->ns);
        }
        // Read again into its place: the tree has no move of a subtree.
        uint32_t slot = (at->flags & YFW_NODE_CHILDREN) ? at->child_count : 0;
        yfw_tree_mark_list_entry(yfw_tree_add_child(at, want->tag, nullptr, at->ns));
        ondel_yfw_datatree *placed = &at->children[slot];
        if (!read_under(c, base + comp + "/", placed, static_cast<int>(nw.chain.size()) + 1, err, keys, listed)) {
            yfw_tree_free(top);
            return nullptr;
        }
        for (uint32_t i = 0; has_children(placed) && i < placed->child_count; i++)
            for (const std::string &key : keys)
                if (placed->children[i].tag && key == placed->children[i].tag) {
                    placed->children[i].is_key = 1;
                    placed->children[i].flags2 |= YFW_NODE2_KEY;
                }
    }
    return top;
}

}  // namespace

const StoreMap *Store::map_of(const ondel_yfw_datatree *top) const
{
    for (const StoreMap &m : maps_)
        if (top && top->tag && m.native_top == top->tag && (!top->ns || m.native_ns == top->ns))
            return &m;
    return nullptr;
}

bool Store::edit_ops(const ondel_yfw_datatree *edit, std::vector<StoreOp> *ops, std::string *err) const
{
    Conn &c = conn();
    if (c.status != 0) {
        *err = std::string("bind: ") + dravo_strerror(c.status);
        return false;
    }
    if (!edit || !has_children(edit))
        return true;
    for (uint32_t i = 0; i < edit->child_count; i++) {
        const ondel_yfw_datatree *t = &edit->children[i];
        if (!edit_node(c, t, kRoot, 1, map_of(t), "", ops, err))
            return false;
    }
    return true;
}

void Store::apply_coming() const
{
    Conn &c = conn();
    if (c.status == 0)
        dravo_change_coming(c.c);
}

bool Store::apply(const std::vector<StoreOp> &ops, std::string *err) const
{
    if (ops.empty())
        return true;
    Conn &c = conn();
    if (c.status != 0) {
        *err = std::string("bind: ") + dravo_strerror(c.status);
        return false;
    }
    std::vector<std::string> paths;
    paths.reserve(ops.size());
    std::vector<dravo_batch_op_t> b;
    b.reserve(ops.size());
    for (const StoreOp &o : ops) {
        if (o.path.compare(0, 5, "/cfg/") != 0) {
            *err = "not a configuration path: " + o.path;
            return false;
        }
        paths.push_back(rel(o.path));
    }
    for (size_t i = 0; i < ops.size(); i++)
        b.push_back({paths[i].c_str(), ops[i].type, ops[i].value.data(), static_cast<uint32_t>(ops[i].value.size())});
    zumet s = dravo_batch_apply(c.c, b.data(), static_cast<uint32_t>(b.size()), 0);
    if (s != 0) {
        const char *m = dravo_last_message();
        // A refusal is the verifier's text; a store not reached keeps its
        // name (the front end answers by it), with the reason after it.
        if (s == DRAVO_ERR_NO_BROKER)
            *err = std::string(dravo_strerror(s)) + (m && *m ? std::string(": ") + m : "");
        else
            *err = m && *m ? m : dravo_strerror(s);
        while (!err->empty() && err->back() == '\n')
            err->pop_back();
        return false;
    }
    return true;
}

bool Store::undo_ops(const std::vector<StoreOp> &ops, std::vector<StoreOp> *undo, std::string *err) const
{
    Conn &c = conn();
    if (c.status != 0) {
        *err = std::string("bind: ") + dravo_strerror(c.status);
        return false;
    }
    std::vector<std::string> seen;
    for (const StoreOp &o : ops) {
        if (std::find(seen.begin(), seen.end(), o.path) != seen.end())
            continue;
        seen.push_back(o.path);
        int32_t type = 0;
        void *value = nullptr;
        uint32_t len = 0;
        zumet s = dravo_item_get(c.c, rel(o.path).c_str(), &type, &value, &len, 0);
        if (s == 0)
            undo->push_back({o.path, type, value ? std::string(static_cast<const char *>(value), len) : ""});
        else if (s == DRAVO_ERR_NOT_FOUND)
            undo->push_back({o.path, 0, ""});
        free(value);
        if (s != 0 && s != DRAVO_ERR_NOT_FOUND) {
            *err = "get " + o.path + ": " + dravo_strerror(s);
            return false;
        }
    }
    return true;
}

ondel_yfw_datatree *Store::read(const ondel_yfw_datatree *t, std::string *err) const
{
    err->clear();
    Conn &c = conn();
    if (c.status != 0) {
        *err = std::string("bind: ") + dravo_strerror(c.status);
        return nullptr;
    }
    // A keyed look-up reads its entry only; the items a map keeps are
    // never below a list entry. An entry stored under other names than its
    // keys give (its write did not mark them) is found by the names of the
    // list's entries.
    Narrow nw;
    if (!map_of(t) && narrow_of(t, &nw)) {
        if (ondel_yfw_datatree *one = read_entry(c, t, nw, err))
            return one;
        if (!err->empty())
            return nullptr;
        return read_entry_named_otherwise(c, t, nw, err);
    }
    // A tree this request read whole before is read again from what it
    // kept of it.
    ReadScope *scope = ReadScope::current();
    const std::string key = std::string(t->tag) + "\n" + (t->ns ? t->ns : "");
    if (ondel_yfw_datatree *kept = scope ? scope->kept(key) : nullptr)
        return kept;
    ondel_yfw_datatree *top = yfw_tree_new(t->tag, nullptr, t->ns);
    // A whole tree is read in one search, not a round trip per item.
    const std::string dir = std::string(kRoot) + encode(t->tag) + "/";
    Snapshot snap;
    if (!snapshot_of(c, dir, &snap, err) || !read_under(c, dir, top, 1, err, {}, &snap)) {
        yfw_tree_free(top);
        return nullptr;
    }
    if (const StoreMap *m = map_of(t)) {
        for (const StoreLeaf &l : m->leaves) {
            std::vector<std::string> texts;
            if (!item_texts(c, l.item, &texts, nullptr))
                continue;
            std::vector<std::string> tags;
            for (size_t b = 0, e; b <= l.native.size(); b = e + 1) {
                e = l.native.find('/', b);
                if (e == std::string::npos)
                    e = l.native.size();
                tags.push_back(l.native.substr(b, e - b));
            }
            std::string last = tags.back();
            tags.pop_back();
            ondel_yfw_datatree *parent = node_at(top, tags);
            // A flag reads as a presence leaf: a value without text, as the
            // generic layout keeps one.
            for (const std::string &v : texts)
                yfw_tree_add_child(parent, last.c_str(), v.c_str(), parent->ns);
        }
    }
    if (has_children(top)) {
        if (scope)
            scope->keep(key, top);
        return top;
    }
    yfw_tree_free(top);
    return nullptr;
}

ondel_yfw_datatree *Store::read_first(const ondel_yfw_datatree *request_native,
                                      const std::function<bool(const ondel_yfw_datatree *)> &wanted,
                                      std::string *err) const
{
    if (request_native && has_children(request_native))
        for (uint32_t i = 0; i < request_native->child_count; i++) {
            const ondel_yfw_datatree *t = &request_native->children[i];
            if (!t->tag || !wanted(t))
                continue;
            ondel_yfw_datatree *top = read(t, err);
            if (top)
                return top;
            if (!err->empty())
                return nullptr;
        }
    *err = "nothing stored under the native paths of the request";
    return nullptr;
}

bool store_get_text(const std::string &path, std::string *text, int32_t *type)
{
    Conn &c = conn();
    std::vector<std::string> texts;
    if (c.status != 0 || !item_texts(c, path, &texts, type) || texts.empty())
        return false;
    *text = texts[0];
    return true;
}

}  // namespace yfw

// The data store behind the harness, on the data-store client library.
//
// Native trees live under "/cfg/gl/yang/": one string item per leaf, at the
// path of its tags; a list entry's component is "<tag>[<key>=<value>]"
// (encoded, one bracket per key), its keys being its key-marked leaves or,
// failing those, its leading leaf instances or its first leaf with a value;
// a leaf-list instance is the item "<tag>[.=<value>]". A container or entry
// in another namespace than its parent (an augmentation) keeps it in the
// item ".ns" under it. A read returns every item under the request's top
// nodes as a tree in the top node's namespace, augmentations in theirs.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "dravo.h"
#include "yfwmap.h"

namespace yfwmap {

namespace {

const char *kRoot = "/cfg/gl/yang/";
// The item that holds a subtree's own namespace; no node name starts with a dot.
const char *kNsItem = ".ns";

struct Conn {
    dravo_conn_t c = nullptr;
    zumet status = 0;
    Conn() { status = _dravo_bind(&c, kRoot, DRAVO_BIND_OPTION_DEFAULT); }
    ~Conn()
    {
        if (c)
            _dravo_unbind(c);
    }
};

bool has_children(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_CHILDREN) && n->children && n->child_count; }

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
    zumet s = dravo_list(conn.c, dir.c_str(), nullptr, &count, &list, 0);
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

std::string last_component(const std::string &name)
{
    std::string n = name;
    if (!n.empty() && n.back() == '/')
        n.pop_back();
    size_t slash = n.rfind('/');
    return slash == std::string::npos ? n : n.substr(slash + 1);
}

bool remove_under(Conn &conn, const std::string &dir, int depth, std::string *err)
{
    if (depth > kMaxDepth)
        return true;
    std::vector<std::pair<std::string, int32_t>> names;
    if (!list_dir(conn, dir, &names, err))
        return false;
    for (auto &e : names) {
        std::string path = dir + last_component(e.first);
        if (e.second == DRAVO_ITEM_DATATYPE_DIR) {
            if (!remove_under(conn, path + "/", depth + 1, err))
                return false;
            continue;
        }
        zumet s = dravo_item_delete(conn.c, path.c_str(), 0);
        if (s != 0 && s != DRAVO_ERR_NOT_FOUND) {
            *err = "delete " + path + ": " + dravo_strerror(s);
            return false;
        }
    }
    return true;
}

bool commit_node(Conn &conn, const ondel_yfw_datatree *n, const std::string &parent, int depth, std::string *err,
                 const char *parent_ns = nullptr)
{
    if (depth > kMaxDepth) {
        *err = "native tree deeper than 64 levels";
        return false;
    }
    std::string path = parent + component(n);
    bool del = (n->flags & YFW_NODE_OP) && (n->op == YFW_MAP_OP_DELETE || n->op == YFW_MAP_OP_REMOVE);
    if (del && (has_children(n) || yfw_tree_is_list_entry(n)))
        return remove_under(conn, path + "/", depth, err);
    if (!has_children(n)) {
        if (del) {
            zumet s = dravo_item_delete(conn.c, path.c_str(), 0);
            if (s != 0 && s != DRAVO_ERR_NOT_FOUND) {
                *err = "delete " + path + ": " + dravo_strerror(s);
                return false;
            }
            return remove_under(conn, path + "/", depth, err);
        }
        // A leaf written with an operation but no value is a presence
        // (empty-type) leaf: stored as an empty text.
        if (!n->value && !(n->flags & YFW_NODE_OP))
            return true;
        const char *v = n->value ? n->value : "";
        zumet s = dravo_item_set(conn.c, path.c_str(), DRAVO_ITEM_DATATYPE_STRING, v, (uint32_t)strlen(v) + 1, 0);
        if (s != 0) {
            *err = "set " + path + ": " + dravo_strerror(s) + " " + dravo_last_message();
            return false;
        }
        return true;
    }
    if (parent_ns && n->ns && strcmp(parent_ns, n->ns) != 0) {
        zumet s = dravo_item_set(conn.c, (path + "/" + encode(kNsItem)).c_str(), DRAVO_ITEM_DATATYPE_STRING, n->ns,
                                 (uint32_t)strlen(n->ns) + 1, 0);
        if (s != 0) {
            *err = "set " + path + " namespace: " + dravo_strerror(s);
            return false;
        }
    }
    for (uint32_t i = 0; i < n->child_count; i++)
        if (!commit_node(conn, &n->children[i], path + "/", depth + 1, err, n->ns))
            return false;
    return true;
}

// Reads the items under dir into node; a list entry's key leaves (keys)
// come first, as in instance data.
bool read_under(Conn &conn, const std::string &dir, ondel_yfw_datatree *node, int depth, std::string *err,
                const std::vector<std::string> &keys = {})
{
    if (depth > kMaxDepth) {
        *err = "stored tree deeper than 64 levels";
        return false;
    }
    std::vector<std::pair<std::string, int32_t>> names;
    if (!list_dir(conn, dir, &names, err))
        return false;
    // The subtree's own namespace first: its children are made in it.
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (it->second == DRAVO_ITEM_DATATYPE_DIR || decode(last_component(it->first)) != kNsItem)
            continue;
        int32_t type = DRAVO_ITEM_DATATYPE_STRING;
        void *value = nullptr;
        uint32_t len = 0;
        std::string item = dir + last_component(it->first);
        if (dravo_item_get(conn.c, item.c_str(), &type, &value, &len, 0) == 0 && value) {
            free(node->ns);
            node->ns = strndup((const char *)value, len);
        }
        free(value);
        names.erase(it);
        break;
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
            zumet s = dravo_item_get(conn.c, (dir + comp).c_str(), &type, &value, &len, 0);
            if (s != 0) {
                *err = "get " + dir + comp + ": " + dravo_strerror(s);
                return false;
            }
            std::string v = value ? std::string((const char *)value, strnlen((const char *)value, len)) : "";
            free(value);
            size_t inst = text.find("[.=");
            yfw_tree_add_child(node, text.substr(0, inst).c_str(), v.c_str(), node->ns);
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
        uint32_t at = (node->flags & YFW_NODE_CHILDREN) ? node->child_count : 0;
        ondel_yfw_datatree *c = yfw_tree_add_child(node, tag.c_str(), nullptr, node->ns);
        if (!keys.empty())
            yfw_tree_mark_list_entry(c);
        if (!read_under(conn, dir + comp + "/", &node->children[at], depth + 1, err, keys))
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

}  // namespace

bool store_available() { return true; }

bool store_commit(const ondel_yfw_datatree *native_edit, std::string *err)
{
    Conn conn;
    if (conn.status != 0) {
        *err = std::string("bind: ") + dravo_strerror(conn.status);
        return false;
    }
    if (!native_edit || !has_children(native_edit))
        return true;
    for (uint32_t i = 0; i < native_edit->child_count; i++)
        if (!commit_node(conn, &native_edit->children[i], "", 1, err))
            return false;
    return true;
}

ondel_yfw_datatree *store_read(const ondel_yfw_datatree *request_native,
                               const std::function<bool(const ondel_yfw_datatree *)> &wanted, std::string *err)
{
    Conn conn;
    if (conn.status != 0) {
        *err = std::string("bind: ") + dravo_strerror(conn.status);
        return nullptr;
    }
    if (request_native && has_children(request_native))
        for (uint32_t i = 0; i < request_native->child_count; i++) {
            const ondel_yfw_datatree *t = &request_native->children[i];
            if (!t->tag || !wanted(t))
                continue;
            ondel_yfw_datatree *top = yfw_tree_new(t->tag, nullptr, t->ns);
            if (!read_under(conn, encode(t->tag) + "/", top, 1, err)) {
                yfw_tree_free(top);
                return nullptr;
            }
            if (has_children(top))
                return top;
            yfw_tree_free(top);
        }
    *err = "nothing stored under the native paths of the request";
    return nullptr;
}

}  // namespace yfwmap

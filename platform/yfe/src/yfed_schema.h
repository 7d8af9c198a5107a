// The schema the front end serves: the modules (published name, prefix,
// namespace, revision) and the nodes of them that the plug-ins map, with
// each leaf's YANG type, config or state, and each list's keys. Read once
// from the table kept in platform/yfe/schema and built into the library;
// look-ups go down a tree by local name, so a request costs by its own
// size, not by the schema's.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "yfed_store.h"
#include "yfed_types.h"

namespace yfe {

struct ModuleInfo {
    std::string name, prefix, ns, revision, version, org, via;
};

struct SchemaNode {
    enum Kind { Container, List, Leaf, LeafList } kind = Container;
    bool config = true;
    std::string module;  // the module the node belongs to
    std::string type;    // leaves: the table's type text
    YType yt;            // leaves: that type, read
    std::vector<std::string> keys;  // lists
    std::unordered_map<std::string, std::unique_ptr<SchemaNode>> kids;  // by local name
    const SchemaNode *child(const std::string &name) const;  // name with or without "module:"
};

class Schema {
public:
    static const Schema &get();
    // Built from the two table texts; lines that do not read are in *errs.
    Schema(const std::string &modules, const std::string &leaves, std::vector<std::string> *errs);

    const std::vector<ModuleInfo> &modules() const { return modules_; }
    const ModuleInfo *by_name(const std::string &name) const;
    const ModuleInfo *by_ns(const std::string &ns) const;
    // The top node of a module's tree (NULL when the table has none).
    const SchemaNode *top(const std::string &module, const std::string &tag) const;

    // Whether text is a value of the leaf's type; *why says why not.
    static bool value_ok(const SchemaNode &leaf, const std::string &text, std::string *why);
    // Checks v, a JSON value of node as RFC 7951 encodes it (a leaf's value,
    // a leaf-list's array or one of its values, a container's object, a
    // list's array of entries or one entry), at every member the table
    // knows. "" or the first fault, named by its path below at.
    static std::string check_json(const SchemaNode &node, const Json &v, const std::string &at, int depth = 0);
    // A JSON value read back typed as RFC 7951 wants it: numbers of at most
    // 32 bits and booleans as JSON, 64-bit numbers as strings, identities
    // qualified by their module; below a list node, each entry.
    static void type_value(const SchemaNode &node, Json *v);
    // Adds what from holds to into: missing members, containers member by
    // member, arrays appended (type_value merges a list's entries by key).
    static void merge_json(Json *into, Json *from);
    // Drops from v (the value of node) what kind does not ask: 1 config
    // only, 2 state only (config leaves go, the keys of list entries stay).
    static bool filter(const SchemaNode &node, int kind, Json *v);

    // The first list entry of v (the value of node) that lacks a key the
    // table gives its list, as "list key"; "" when none.
    static std::string missing_key(const SchemaNode &node, const std::string &name, const Json &v, int depth = 0);

private:
    std::vector<ModuleInfo> modules_;
    std::map<std::string, size_t> by_name_, by_ns_;
    std::map<std::string, std::unique_ptr<SchemaNode>> tops_;  // "module:tag"
};

}  // namespace yfe

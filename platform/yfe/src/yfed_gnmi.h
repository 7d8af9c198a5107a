// The front end's gNMI requests: decoding GetRequest and SetRequest bytes,
// reading and editing the front end's own tree by gNMI paths, and encoding
// the GetResponse. Pure data, like the store: the request layer locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "yfed_store.h"

namespace yfe {

struct Elem {
    std::string name;
    std::map<std::string, std::string> keys;
};
struct Path {
    std::string raw;  // as received, echoed in answers
    std::string origin;
    std::vector<Elem> elems;
};
struct Update {
    Path path;
    Json value;
    bool has_value = false;
    bool json = false;  // the value came as JSON (RFC 7951 types apply)
};
struct SetReq {
    Path prefix;
    std::vector<Path> dels;
    std::vector<Update> repl, upd;
};
struct GetReq {
    Path prefix;
    std::vector<Path> paths;
    uint32_t type = 0;  // 0 all, 1 config, 2 state, 3 operational
    std::vector<std::string> use_models;  // the names of its ModelData
};

// false and *err when the bytes do not decode.
bool decode_set(const std::string &req, SetReq *out, std::string *err);
bool decode_get(const std::string &req, GetReq *out, std::string *err);

// The prefix's elements followed by the path's.
std::vector<Elem> joined(const Path &prefix, const Path &p);
// "/a/b" of the elements, "/" for none.
std::string path_text(const std::vector<Elem> &elems);

// The own tree's node at the path, or nullptr.
const Json *own_find(const Json &tree, const std::vector<Elem> &elems);
// Removes the node at the path; false when it does not exist.
bool own_remove(Json *tree, const std::vector<Elem> &elems);
// Replaces (replace) or merges the value at the path, making the path; ""
// or an error tag and message joined by '\n'. node: the path's schema node
// or nullptr (merge_tree).
std::string own_update(Json *tree, const std::vector<Elem> &elems, const Json &value, bool replace,
                       const SchemaNode *node);

// The bytes of a gNMI Path of those elements.
std::string encode_path(const std::vector<Elem> &elems);

// The encoded GetResponse: one notification (timestamp ts, the request's
// prefix) per (path bytes, JSON text) found, with its one JSON_IETF update;
// "" when none.
std::string encode_get_response(int64_t ts, const std::string &prefix_raw,
                                const std::vector<std::pair<std::string, std::string>> &found);

}  // namespace yfe

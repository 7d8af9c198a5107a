// The front end's own JSON tree (the models it serves itself, yfed_road.h)
// and its edit operations. Pure data: no locks, no threads; the request
// layer serialises access.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace yfe {

using Json = nlohmann::ordered_json;

enum EditOp { OpMerge = 1, OpDelete = 2, OpRemove = 3, OpReplace = 4, OpCommitReplace = 5 };

// Compact text of a value; bytes that are not UTF-8 become U+FFFD (CLI
// text and parser messages may carry any bytes).
std::string dump(const Json &v);

// The error body the front end answers with, under the client's namespace.
std::string error_body(const std::string &ns, const std::string &tag, const std::string &msg);

// Deepest JSON the front end parses.
constexpr int kMaxJsonDepth = 64;

// Parses text as one JSON value, at most kMaxJsonDepth deep. false and
// *err on failure.
bool parse_json(const std::string &text, Json *out, std::string *err);
// The two ways parse_json takes. Plain: a quick reader of plain text only
// (ASCII strings with the short escapes, integers of at most 18 digits,
// true, false, null); false, *out unchanged, for anything else, valid or
// not. Full: the general parser. Where plain succeeds, full gives the same
// value.
bool parse_json_plain(const std::string &text, Json *out);
bool parse_json_full(const std::string &text, Json *out, std::string *err);

// CLI lines "a b ... value" as a nested tree {"a": {"b": ... "value"}};
// blank lines are skipped. false and *err for a line of one word.
bool cli_to_json(const std::string &cli, Json *out, std::string *err);

struct SchemaNode;

// Merges src into *dst as an edit merges: an object member by member, a
// list's entries by their keys (added where new), a leaf-list's values
// added where new, anything else replaced. node is dst's schema node, or
// nullptr: a list the table does not know takes each given entry's first
// member as its key, as keys come first in an entry.
void merge_tree(Json *dst, const Json &src, const SchemaNode *node);

// Applies one edit to tree. "" on success, else an error tag and message
// joined by '\n' (tree then unchanged). req is not part of tree.
std::string apply_edit(Json *tree, const Json &req, int op);
// The same for an edit of the one top member key with value.
std::string apply_edit(Json *tree, const std::string &key, const Json &value, int op);

// The part of tree that the path request selects: every member named in
// the request; a member whose request value is null, [null], {} or a scalar
// selects its whole subtree, an object selects within. An empty request
// selects the whole tree.
Json select(const Json &tree, const Json &req);

}  // namespace yfe

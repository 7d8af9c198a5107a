// The harness's parts: request-tree parsing, the plug-in's exported names,
// and the data store behind one pair of calls.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "yfw_request.h"

namespace yfwmap {

// Namespaces of module names used as JSON member prefixes.
using ModuleTable = std::map<std::string, std::string>;

// Largest request or reply file, and deepest tree, the harness reads.
constexpr size_t kMaxInput = 4u << 20;
constexpr int kMaxDepth = 64;

// Parses a request or reply tree from XML or JSON text. Returns the top
// node (caller frees with yfw_tree_free), or NULL with *err set.
ondel_yfw_datatree *parse_xml(const char *data, size_t len, std::string *err);
ondel_yfw_datatree *parse_json(const char *data, size_t len, const ModuleTable &modules, std::string *err);
// By the first non-blank byte: '<' XML, '{' JSON.
ondel_yfw_datatree *parse_tree(const char *data, size_t len, const ModuleTable &modules, std::string *err);

// Names of the defined dynamic symbols of an ELF shared object image.
bool elf_exported_names(const unsigned char *image, size_t len, std::vector<std::string> *names, std::string *err);

// The data store: the native reply to a read (the stored tree of the first
// top node of the read's native tree that is wanted and has data; caller
// frees), and a
// commit of a native edit. NULL / false with *err when unavailable.
bool store_available();
ondel_yfw_datatree *store_read(const ondel_yfw_datatree *request_native,
                               const std::function<bool(const ondel_yfw_datatree *)> &wanted, std::string *err);
bool store_commit(const ondel_yfw_datatree *native_edit, std::string *err);

}  // namespace yfwmap

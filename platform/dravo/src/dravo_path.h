// Path rules shared by the client library and the broker.
#pragma once

#include <string>

namespace dravo_path {

// A root: absolute, ends with "/", valid components.
bool valid_root(const std::string &root);
// An item path: absolute, no trailing "/", no wildcard components.
bool valid_item(const std::string &path);
// A directory path for a list: absolute, ends with "/", "*" components allowed.
bool valid_dir(const std::string &path);
// One character allowed inside a component of a path.
bool path_char_ok(char c);

}  // namespace dravo_path

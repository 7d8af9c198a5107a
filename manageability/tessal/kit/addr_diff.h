// Listen-address reconciliation helpers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessal {

// remove: entries of existing not in wanted (existing order); add: entries
// of wanted not in existing (wanted order). Exact text comparison.
std::pair<std::vector<std::string>, std::vector<std::string>> GetAddrDiff(const std::vector<std::string> &existing,
                                                                          const std::vector<std::string> &wanted);

// The listen address text of a configured address and port.
std::string listen_address_text(const std::string &addr, int64_t port);

}  // namespace tessal

// Shared by the stand-in's sources.
#pragma once

#include <map>
#include <string>

namespace mdt_stub {
// /etc/mdt.conf as key=value pairs, read now.
std::map<std::string, std::string> conf();
// One encoded SubscribeResponse for the path text; "" when it holds nothing.
std::string sample_path(const std::string &path_text);
}  // namespace mdt_stub

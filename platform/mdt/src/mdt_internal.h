// Shared by the stand-in's sources.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace mdt_stub {
// /etc/mdt.conf as key=value pairs, read now.
std::map<std::string, std::string> conf();
// One encoded SubscribeResponse for the path text; "" when it holds nothing.
std::string sample_path(const std::string &path_text);
// Path text ("a/b[k=v]") as an encoded gNMI Path.
std::string encode_path(const std::string &text);
// The front end's answer to one get of the encoded paths, split into the
// answer each would have had alone ("" for a path with nothing); false when
// the answer cannot be split so.
bool split_answer(const std::string &rsp, const std::vector<std::string> &paths, std::vector<std::string> *out);
}  // namespace mdt_stub

// Name resolution inside a VRF through the platform library.
#pragma once

#include <string>
#include <vector>

namespace tessal {

// family "ipv4" or "ipv6" restricts the answer; any other text asks for
// both. Returns the address texts; on failure an empty list and *err set
// ("addr-info: domain=..., af=..., vrf=...: <resolver text>").
std::vector<std::string> AddrInfoVRF(const std::string &host, const std::string &vrf, const std::string &family,
                                     std::string *err);

}  // namespace tessal

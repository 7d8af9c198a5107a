// General helpers shared by the daemon: address tests, file copy, numbers
// from files, and platform-path mapping under the runtime root.
#pragma once

#include <cstdint>
#include <string>

namespace tessal {

bool IsValidIPv4(const std::string &text);
bool IsValidIPv6(const std::string &text);

// Copies source to target (created 0644 or truncated). "" or the error text.
std::string SimpleCopy(const std::string &src_host, const std::string &dst_host);

// The file's decimal number (one trailing CR or LF removed); dflt when it
// cannot be read or is empty; 0 when it is not a decimal number.
int64_t getNumFromFile(const std::string &host_path, int64_t dflt);

// Host path of a platform path under the runtime root; "" when refused.
std::string host_path(const std::string &platform_path);

// Whether the host path exists (no symlink following for the last part is
// not needed: callers test files the daemon itself manages).
bool path_exists(const std::string &host);

}  // namespace tessal

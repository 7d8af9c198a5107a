// The gNMI path text handed to the telemetry library, and the key text and
// hash that identify a subscription list.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gnmi.pb.h"

namespace tessal::gnmi_srv {

// "name[k1=v1][k2=v2]", keys in ascending byte order of their names. Key
// values have "\", "]" and "/" escaped with "\" so that two different
// paths never give one text. Errors: "empty name", "empty key name".
std::optional<std::string> pathElemToString(const std::string &name,
                                            const std::map<std::string, std::string> &keys, std::string *out);
template <typename KeyMap>
std::optional<std::string> pathElemToString(const std::string &name, const KeyMap &keys, std::string *out)
{
    return pathElemToString(name, std::map<std::string, std::string>(keys.begin(), keys.end()), out);
}

// The elements joined by "/", no leading "/"; an absent path gives "".
// Error: "element at index %d: <reason>".
std::optional<std::string> PathToString(const gnmi::Path *p, std::string *out);

// "origin:" (unless empty or "yang" in any case), the prefix text, "/" when
// both texts are non-empty, the path text.
std::string fullPathText(const std::string &origin, const std::string &prefix, const std::string &path);

// One subscription's key text.
std::string subscriptionKey(const std::string &fullPath, uint64_t sampleNs, uint64_t heartbeat, int subMode,
                            int listMode, int encoding, bool updatesOnly);
// 64-bit FNV-1a over the sorted key texts, each preceded by its length (8
// bytes, little-endian) so that no two lists hash one byte sequence.
uint64_t subscriptionHash(std::vector<std::string> keys);

}  // namespace tessal::gnmi_srv

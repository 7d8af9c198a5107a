// The front end's gNMI requests: decoding GetRequest and SetRequest bytes,
// reading and editing the one tree by gNMI paths, and encoding the
// GetResponse. Pure data, like the store: the request layer locks.
#pragma once

#include <cstdint>
#include <string>

#include "yfed_store.h"

namespace yfe {

// The encoded GetResponse for the request's paths: one notification
// (timestamp ts, the request's prefix) with one JSON_IETF update per path
// found. "" when nothing was found. false and *err when the request does
// not decode.
bool gnmi_get(const Json &tree, const std::string &req, int64_t ts, std::string *out, std::string *err);

// Applies a SetRequest to tree as one edit (deletes, then replaces, then
// updates). "" on success, else an error tag and message joined by '\n'
// (tree then unchanged).
std::string gnmi_set(Json *tree, const std::string &req);

}  // namespace yfe

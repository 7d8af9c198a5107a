// Refusals of gNMI requests that carry what the service does not do, or
// that pass the input bounds, made before anything acts on the request:
// fields our schema revision does not know (UNIMPLEMENTED naming the
// field); nesting past the bound (decodeRequest), paths given in the
// deprecated `element` field, values in the deprecated `value` field, a
// value at the root path that is not a JSON object, JSON values and paths
// past the bounds (INVALID_ARGUMENT).
#pragma once

#include <string>

#include <grpcpp/grpcpp.h>

#include "gnmi.pb.h"

namespace tessal::gnmi_srv {

// Path elements (prefix and path together) of a Set beyond this are refused:
// each becomes a level of the front end's tree.
constexpr int kMaxPathElems = 64;

// The refusal of a request that decodeRequest does not take.
constexpr const char *kUndecodable = "request does not decode or nests deeper than 64 levels";

// OK, or the status that ends the call, its message beginning "gNMI: set: ",
// "gNMI: get: " or "gNMI: subscribe: ".
grpc::Status checkSetRequest(const gnmi::SetRequest &req);
grpc::Status checkGetRequest(const gnmi::GetRequest &req);
grpc::Status checkSubscribeRequest(const gnmi::SubscribeRequest &req);

// Decodes a request within the nesting bound (kInputMaxDepth levels, the
// outer message counted); false when the bytes do not decode or nest
// deeper. The framework's decoder allows 100 levels and answers INTERNAL
// with no message when a request passes them.
bool decodeRequest(const grpc::ByteBuffer &bytes, google::protobuf::Message *req);

// Refuses a Get ("get") or Set ("set") whose paths, or replaces and updates,
// or deletes number more than the daemon's limits (RESOURCE_EXHAUSTED),
// counted on the wire before the request is decoded.
grpc::Status checkEntryCounts(const grpc::ByteBuffer &bytes, const char *rpc);

// True when an extension holds a field our schema revision does not know
// (an extension kind of a later revision, such as commit or depth).
bool extensionUnknown(const gnmi_ext::Extension &e);

// Extensions of Get and Subscribe: master arbitration is not read; any
// other kind is UNIMPLEMENTED "gNMI: <rpc>: Unsupported extension", rpc
// the RPC's name in lower case.
grpc::Status checkReadExtensions(const google::protobuf::RepeatedPtrField<gnmi_ext::Extension> &exts,
                                 const char *rpc);

}  // namespace tessal::gnmi_srv

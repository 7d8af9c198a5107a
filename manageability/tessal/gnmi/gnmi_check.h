// Refusals of gNMI requests that carry what the service does not do, or
// that pass the input bounds, made before anything acts on the request:
// fields our schema revision does not know (UNIMPLEMENTED naming the
// field), nesting past the bound, paths given in the deprecated `element`
// field, values in the deprecated `value` field, a value at the root path
// that is not a JSON object, JSON values past the bounds (INVALID_ARGUMENT).
#pragma once

#include <string>

#include <grpcpp/grpcpp.h>

#include "gnmi.pb.h"

namespace tessal::gnmi_srv {

// Path elements (prefix and path together) of a Set beyond this are refused:
// each becomes a level of the front end's tree.
constexpr int kMaxPathElems = 64;

// rpc: the RPC's name in lower case, as in the messages ("get", "set",
// "subscribe").
grpc::Status checkSetRequest(const gnmi::SetRequest &req);
grpc::Status checkGetRequest(const gnmi::GetRequest &req);
grpc::Status checkSubscribeRequest(const gnmi::SubscribeRequest &req);

// True when an extension holds a field our schema revision does not know
// (an extension kind of a later revision, such as commit or depth).
bool extensionUnknown(const gnmi_ext::Extension &e);

// Extensions of Get and Subscribe: master arbitration is not read; any
// other kind is UNIMPLEMENTED "gNMI: <rpc>: Unsupported extension".
grpc::Status checkReadExtensions(const google::protobuf::RepeatedPtrField<gnmi_ext::Extension> &exts,
                                 const char *rpc);

}  // namespace tessal::gnmi_srv

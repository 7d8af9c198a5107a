// Ping request checks and reply decoding of the gNOI System service.
#pragma once

#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "gnoi/system.pb.h"

namespace tessal::gnoi::ping {

// The request's ranges, in the order the service checks them; OK or the
// first refusal (Unimplemented or InvalidArgument).
grpc::Status Validate(const ::gnoi::system::PingRequest &req);

// The device's ping reply as responses: one per reply record, then the
// summary. family 1 reads the first "ipv4" record, 2 the "ipv6" one.
grpc::Status PopulateResponse(const std::string &reply, int family, std::vector<::gnoi::system::PingResponse> *out);

}  // namespace tessal::gnoi::ping

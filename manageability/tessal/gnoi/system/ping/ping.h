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

// The device's ping reply; numbers inside texts are decimal.
struct pingReply {
    std::string reply_source, time, bytes, reply_index, ttl, result;
};
struct pingRecord {
    std::string source, time, total, hits, rtt_min, rtt_avg, rtt_max, std_dev, bytes, ttl, data_size, destination,
        repeat_count, timeout, pattern, sweep, success_rate, sweep_min, sweep_max, ping_error_response;
    int64_t interval = 0;
    bool rotate_pattern = false;
    std::vector<pingReply> replies;
};
struct pingOutput {
    std::vector<pingRecord> ipv4;
    pingRecord ipv6;
    bool has_ipv6 = false;
};
// Internal "Unmarshal: ..." for text that is not JSON, "Invalid JSON
// response: ..." for a reply of the wrong shape.
grpc::Status decodeResponse(const std::string &reply, pingOutput *out);
// One response per reply record, then the summary.
void populateResponse(const pingRecord &rec, std::vector<::gnoi::system::PingResponse> *out);

// The device's ping reply as responses: one per reply record, then the
// summary. family 1 reads the first "ipv4" record, 2 the "ipv6" one.
grpc::Status PopulateResponse(const std::string &reply, int family, std::vector<::gnoi::system::PingResponse> *out);

}  // namespace tessal::gnoi::ping

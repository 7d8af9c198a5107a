// gNMI Subscribe: checks the subscription list, hands it to the telemetry
// library by path text, and runs a send agent on the dial-in channel
// table until the client goes away or the library closes the channel.
#pragma once

#include <cstdint>
#include <string>

#include <grpcpp/grpcpp.h>

#include "gnmi.grpc.pb.h"
#include "cfg/daemon.h"
#include "gnmi/gnmi_sub_stream.h"

namespace tessal::gnmi_srv {

// The interval checks of one subscription; *sample_ns is set to 0 for
// ON_CHANGE. OK or the status (message without the "gNMI: subscribe: ").
grpc::Status checkIntervals(int listMode, int subMode, uint64_t *sample_ns, uint64_t heartbeat_ns);

// One call: requests arrive as bytes, decoded within the input bounds;
// responses leave as bytes, so that the library's encoded updates go out
// unchanged. d gives the configured DSCP of a list without its own.
grpc::Status subscribe(grpc::ServerContextBase *ctx, SubStream *stream, const DaemonContext &d);

// The platform's telemetry-subscription message: kind ("gNMI", "gRPC
// dial-in"), phase ("Start", "End"), request id and peer address.
void subscribeStreamMsg(const char *kind, const char *phase, int64_t reqID, const std::string &addr);

// Installs the dial-in table's gNMI operations and the library's callback.
void gnmiSubscribeInit();

}  // namespace tessal::gnmi_srv


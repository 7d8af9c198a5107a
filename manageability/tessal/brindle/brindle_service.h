// The gRPC service Brindle: each method hands its request to one client
// function and returns the result unchanged, with gRPC status OK.
#pragma once

namespace brindle {

// Puts the service into the daemon's registration list.
void BrindleServiceInit();

}  // namespace brindle

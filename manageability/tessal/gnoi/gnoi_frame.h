// The shared steps of a gNOI request: authenticate and admit against the
// front end's request limits, give the admission back, count the outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include <grpcpp/grpcpp.h>

namespace tessal {

// Counters of one RPC; atomic adds only.
struct gnoiDefStatistics {
    std::atomic<uint64_t> Requests{0}, Unauthenticated{0}, InvalidArg{0}, Internal{0}, Responses{0},
        FailedPrecondition{0}, ResourceExhausted{0}, Aborted{0};
};

// Authenticates the caller and takes one admission of the front end's
// limits. On success the caller owes exactly one sessionLimitDecr(user).
// UNAUTHENTICATED "gNOI: <why>" or RESOURCE_EXHAUSTED otherwise, nothing held.
std::pair<std::string, grpc::Status> authUserAndSessionLimitIncr(const grpc::ServerContextBase *ctx);
// Gives one admission of user back; a failure is traced only.
void sessionLimitDecr(const std::string &user);
// Counts one finished request by its final status.
void updateGnoiStatistics(const grpc::Status &st, gnoiDefStatistics &rec);

}  // namespace tessal

// Counter groups of the gNOI File, package and certificate RPCs in the
// daemon's gNOI statistics record (read by the statistics slot).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "gnoi/gnoi_frame.h"

namespace tessal {

// One flat group: a counter per outcome.
struct gnoiFlatStatistics {
    std::atomic<uint64_t> Requests{0}, Unauthenticated{0}, PermissionDenied{0}, ResourceExhausted{0},
        Unavailable{0}, InvalidArg{0}, Internal{0}, Aborted{0}, Unimplemented{0}, Responses{0}, NotFound{0},
        AlreadyExists{0}, FailedPrecondition{0};
};

struct gnoiFileCertCounters {
    gnoiFlatStatistics fileget, fileput, filestat, filerem, transferToRemote, setpkg;
    gnoiDefStatistics rotateRequest, installRequest, getCertsRequest, revokeRequest, canGenerateCSR, loadCertBundle;
};

// The process's counters (never freed).
gnoiFileCertCounters &fileCertCounters();

// Counts st in g when its code is one of codes (a success adds Responses);
// any other code is written to the daemon log.
void countFlat(gnoiFlatStatistics &g, const grpc::Status &st, const std::vector<grpc::StatusCode> &codes);

}  // namespace tessal

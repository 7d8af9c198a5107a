// gNMI request and outcome counters, the statistics record the platform
// library reads through callback slot 4 (slot 10 zeroes them), and the
// per-service statistics callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <grpcpp/grpcpp.h>

#include "tessald_slot_records.h"  // the slot-4 record

extern "C" {
// Slot 4: a new record (malloc'ed; the caller frees it with free()).
tessald_gnmi_statistic_t *tessald_gnmi_statistics_get_go(void);
// Slot 10: zeroes every gNMI counter.
void tessald_gnmi_clear_statis_go(void);
}

namespace tessal::gnmi_srv {

enum class Rpc { Capability, Get, Set };

// One counter set per RPC; atomic words only.
struct Counters {
    std::atomic<uint64_t> requests{0}, responses{0}, unauthenticated{0}, permissionDenied{0},
        resourceExhausted{0}, unavailable{0}, unimplemented{0}, invalidArg{0}, internal{0}, aborted{0}, notFound{0};
    // Get's per-data-type counters; Set's path counters.
    std::atomic<uint64_t> configRequests{0}, stateRequests{0}, operationalRequests{0}, configResponses{0},
        stateResponses{0}, operationalResponses{0};
    std::atomic<uint64_t> deletePaths{0}, replacePaths{0}, updatePaths{0};
};
Counters &counters(Rpc r);

// Counts an ended call by its status (only the codes the RPC keeps; the
// others are just logged).
void countOutcome(Rpc r, const grpc::Status &s);

// The plain service-statistics record gnmiServiceCb builds.
struct ServiceStats {
    std::string rpc;
    tessald_common_stats_t c{};
};
// Hands a filled record on; installed by the statistics component, absent
// until then.
using FillStatsBagFn = int (*)(void *bag, void *arg, const ServiceStats &st);
void setFillStatsBag(FillStatsBagFn fn);

// "GNMI_<rpc>": fills and hands on that RPC's counters; always 0.
int gnmiServiceCb(const std::string &service, void *bag, void *arg, ServiceStats *out = nullptr);

}  // namespace tessal::gnmi_srv

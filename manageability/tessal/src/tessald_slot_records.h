// Records the daemon's slots return, as the daemon declares them: a call
// through a slot must have the callee's own types. Layouts are pinned here.
#pragma once

#include <cstddef>
#include <cstdint>

// The record slot 4 returns, as the daemon declares it: the call through
// the slot must have the callee's own type.
extern "C" {
struct tessald_gnmi_common_stats_t {
    uint64_t requests, responses, unauthenticated, permissionDenied, resourceExhausted, unavailable, unimplemented,
        invalidArg, internal, aborted, notFound;
};
struct tessald_gnmi_get_health_t {
    uint64_t configRequests, stateRequests, operationalRequests, configResponses, stateResponses,
        operationalResponses;
};
struct tessald_gnmi_set_health_t {
    uint64_t deletePaths, replacePaths, updatePaths;
};
struct tessald_gnmi_statistic_t {
    tessald_gnmi_common_stats_t gnmi_get_common_stats;
    tessald_gnmi_get_health_t gnmi_get_health_stats;
    tessald_gnmi_common_stats_t gnmi_set_common_stats;
    tessald_gnmi_set_health_t gnmi_set_health_stats;
    tessald_gnmi_common_stats_t gnmi_capability_common_stats;
};
}
static_assert(offsetof(tessald_gnmi_statistic_t, gnmi_get_health_stats) == 88 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_set_health_stats) == 224 &&
                  sizeof(tessald_gnmi_statistic_t) == 336,
              "slot-4 record layout");

// Records the daemon's slots return, as the daemon declares them: a call
// through a slot must have the callee's own types. Layouts are pinned here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mgmt_stats.h"  // tessald_common_stats_t, tessald_audit_stats_t

// The record slot 4 returns, as the daemon declares it: the call through
// the slot must have the callee's own type. The common and audit parts are
// those of the statistics service record.
extern "C" {
struct tessald_gnmi_get_health_stats_t {
    uint64_t configRequests, stateRequests, operationalRequests, configResponses, stateResponses,
        operationalResponses;
};
struct tessald_gnmi_set_health_stats_t {
    uint64_t updatePaths, deletePaths, replacePaths;
};
struct tessald_gnmi_statistic_t {
    tessald_common_stats_t gnmi_get_common_stats;
    tessald_audit_stats_t gnmi_get_audit_stats;
    tessald_gnmi_get_health_stats_t gnmi_get_health_stats;
    tessald_common_stats_t gnmi_set_common_stats;
    tessald_audit_stats_t gnmi_set_audit_stats;
    tessald_gnmi_set_health_stats_t gnmi_set_health_stats;
    tessald_common_stats_t gnmi_capability_common_stats;
    tessald_audit_stats_t gnmi_capability_audit_stats;
};
}
static_assert(sizeof(tessald_common_stats_t) == 144 && sizeof(tessald_audit_stats_t) == 16 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_get_audit_stats) == 144 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_get_health_stats) == 160 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_set_common_stats) == 208 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_set_audit_stats) == 352 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_set_health_stats) == 368 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_capability_common_stats) == 392 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_capability_audit_stats) == 536 &&
                  sizeof(tessald_gnmi_statistic_t) == 552,
              "slot-4 record layout");

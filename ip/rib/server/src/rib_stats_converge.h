/* Converge statistics of a client protocol (update-complete and converge
 * items). */
#pragma once

#include <stdint.h>

struct rib_stats_converge_t {
    uint64_t version_errors;
    uint64_t versions_accepted;
    uint64_t syncs;
    uint64_t update_completes;
    uint64_t last_time; /* ms since the epoch of the last item */
};

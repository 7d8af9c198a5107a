/*
 * Process-wide statistics prepared at start-up: the batch, synchronous
 * request, next-hop batch and GRID records, each under its own mutex, and
 * the event-history class of client notifications.
 */
#pragma once

#include <stdint.h>

#include "rib_lock.h"
#include "zumet.h"

struct rib_stats_lwm_t {
    uint64_t count[32];
    uint64_t other;
    uint64_t per_client_unknown;
};

struct rib_evt_class {
    const char *name;
    struct {
        uint32_t id;
        const char *name;
    } kinds[3];
};

zumet rib_stats_init();
const rib_evt_class *rib_stats_client_notif_evt_class_get();
/* Counts one synchronous request of a client. */
void rib_stats_lwm_update(uint16_t client_id, uint32_t command, int one, uint32_t flag);
/* A copy of the synchronous-request counters (for show and tests). */
rib_stats_lwm_t rib_stats_lwm_get();

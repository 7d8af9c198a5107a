/*
 * A client's next-hop convergence notices: what next-hop tracking queues
 * on the client's nh_converge_updates for the update stream to carry.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "rib_dtl.h"
#include "zumet.h"

/* One notice; the link comes first (the queue gives back the notice). */
struct rib_nh_converge_notice_t {
    rib_dtl_link_t link;
    uint32_t tableid;
    uint32_t value;     /* the value given when queued */
    uint32_t converged; /* the table's converged flag */
};

/* Appends a notice and wakes the client ("next-hop update convergence");
 * takes the client mutex. 0, or 0xa2d28200 when it cannot be kept. */
zumet rib_client_enqueue_nh_converge_update(rib_client_t *c, uint32_t tableid, uint32_t value, uint32_t converged);
/* Frees every queued notice (client mutex held). */
void rib_client_nh_converge_updates_free(rib_client_t *c);

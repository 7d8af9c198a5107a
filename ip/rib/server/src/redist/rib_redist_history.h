/*
 * Route history of a redistribution client: a ring of the route records it
 * was sent, newest last, read by show data and kept for diagnosis.
 */
#pragma once

#include <stdint.h>

#include "rib_client_redist.h"
#include "rib_route.h"

/* What one record carried. */
struct rib_redist_hist_counts {
    uint16_t paths;
    uint16_t nnh;
    uint16_t sids;
    bool withdrawal; /* a Deleted or DeletedBackup record, or no route */
};

/* Writes the next entry of the ring (client mutex held). protoid 0xffff:
 * the route's own. mark_previous sets the end-of-data mark and value on
 * the entry written before this one. */
void rib_server_client_history_add_route(rib_client_redist_t *r, uint16_t protoid, const rib_route_head_t *h,
                                         const rib_route_proto_t *route, const rib_redist_hist_counts *counts,
                                         uint32_t tableid, uint16_t update_mode, uint64_t time,
                                         bool with_deleted_ids, bool mark_previous, uint8_t mark_value);
/* From now until rib_server_client_history_write_held, this thread's
 * entries for r (and its end-of-data marks on them) are kept aside, so
 * that a pass writes the ring once it has let go of its table (client
 * mutex held at each entry and at the write). */
void rib_server_client_history_hold(rib_client_redist_t *r);
/* Writes the entries kept aside into the ring in their order (client
 * mutex held); none when the client's redistribution is not the one held. */
void rib_server_client_history_write_held(rib_client_redist_t *r);
/* Sets the end-of-data mark on the newest entry; false without one. */
bool rib_server_client_history_mark_eod(rib_client_redist_t *r, uint8_t value);
/* Copies up to max entries, oldest first; the number copied. */
uint32_t rib_server_client_history_get(const rib_client_redist_t *r, rib_client_redist_hist_route_t *out,
                                       uint32_t max);

/*
 * Route-command marker items of a batch (operation 8, 64 bytes): the
 * marker is packed into the item, so the RIB can carry it in order with
 * the routes to the consumers that asked for markers. The item is the
 * same in both families' buffers, so these calls take no connection.
 *
 * Results: 1 written, 2 written and the buffer is now past its limit (send
 * it), -1 refused (no buffer or marker, the buffer already past its limit
 * or full). A refused call leaves the buffer as it was.
 */
#ifndef COPRIN_BATCH_MARKER_H
#define COPRIN_BATCH_MARKER_H

#include <stdint.h>

#include "coprin_batch.h"
#include "rcmd_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COPRIN_RCMD_MARKER_ITEM 64u

int coprin_batch_buffer_add_rcmd_marker(rib_batch_buffer *b, const rcmd_marker_t *marker);
/* 1 when a marker item still fits within the buffer's limit. */
int coprin_batch_buffer_rcmd_marker_fit(const rib_batch_buffer *b);
/* The same calls under their older names. */
int rib_batch_buffer_add_rcmd_marker(rib_batch_buffer *b, const rcmd_marker_t *marker);
int rib_batch_buffer_rcmd_marker_fit(const rib_batch_buffer *b);

#ifdef __cplusplus
}
#endif

#endif

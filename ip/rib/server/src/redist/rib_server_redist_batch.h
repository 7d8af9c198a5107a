/*
 * Redistribution batches (message 32886): one message of register and
 * unregister items of one update mode, answered by the status of the last
 * item (4 bytes, host order).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "event_mgr.h"
#include "rib_client.h"
#include "zumet.h"

#define RIB_REDIST_BATCH_MSG_TYPE 32886u

/* Applies the items of a message from client id; returns the status. */
zumet rib_server_redist_batch_process(rib_client_id_t id, const uint8_t *msg, size_t len);
int rib_server_redist_batch_handler(event_context_t *ev, void *msg);
/* The upgrade batch (type 32885, 12-byte items, from the other RIB
 * process during an in-service upgrade): the same items but opaque ones,
 * begun in update mode 10, 20 or 21; the status of the last item. */
#define RIB_ISSU_REDIST_BATCH_MSG_TYPE 32885u
zumet rib_server_issu_redist_batch_process(rib_client_id_t id, const uint8_t *msg, size_t len);
int rib_server_issu_redist_batch_handler(event_context_t *ev, void *msg);

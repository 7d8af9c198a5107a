/*
 * The next-hop batch message (type 32884), registered on the client
 * channel at start-up: a header of 28 bytes (the item area's length at
 * 24) and items of the family's size, each a codec entry of type 30 and a
 * delimiter. The reply is the 4-byte result in host order, or the record
 * of a synchronous registration.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "event_mgr.h"
#include "zumet.h"

#define RIB_NH_BATCH_MSG_TYPE 32884u
#define RIB_NH_BATCH_HDR_LEN 28u

/* Item types. */
#define COPRIN_NH_BATCH_INIT_ITEM 0u
#define COPRIN_NH_BATCH_REGISTER_ITEM 1u
#define COPRIN_NH_BATCH_UNREGISTER_ITEM 2u
#define COPRIN_NH_BATCH_REGISTER_CONVERGE_ITEM 3u
#define COPRIN_NH_BATCH_UNREGISTER_CONVERGE_ITEM 4u
#define COPRIN_NH_BATCH_SYNC_REGISTER_ITEM 5u
#define COPRIN_NH_BATCH_FINISH_ITEM 6u
#define COPRIN_NH_BATCH_NULL_ITEM 7u

/* The items of one message from the client of that channel datum; reply
 * gets the record of a synchronous registration that was the last item
 * handled (empty otherwise). Returns the last item's result. */
zumet rib_server_nh_batch_process(uint64_t client_datum, const uint8_t *msg, size_t len, std::vector<uint8_t> *reply);
int rib_server_nh_batch_handler(event_context_t *ev, void *msg);

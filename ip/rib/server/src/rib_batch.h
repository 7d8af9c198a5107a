/*
 * Client batch messages (type 32883): the handler registered on the main
 * event manager, the processing of one message against the route database,
 * and the reply writers. Every length and count in the message is checked
 * against the bytes received before use; a bad item gets an invalid-
 * parameter result and the server goes on.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "event_mgr.h"
#include "rib_client.h"

#define RIB_BATCH_MSG_TYPE 32883u
#define RIB_BATCH_HDR_LEN 48u
#define RIB_BATCH_REPLY_MAX 524288u
#define RIB_BATCH_PATH_RESULTS_MAX 2048u

/* Item operations. */
enum rib_batch_op : uint8_t {
    RIB_BATCH_OP_ROUTE = 1,
    RIB_BATCH_OP_ATTR = 2,
    RIB_BATCH_OP_SYNC = 3,
    RIB_BATCH_OP_CONVERGE = 4,
    RIB_BATCH_OP_OPAQUE = 5,
    RIB_BATCH_OP_TABLE = 6,
    RIB_BATCH_OP_PROTO = 7,
    RIB_BATCH_OP_MARKER = 8,
    RIB_BATCH_OP_COOKIE = 9,
};

/* Applies one batch of client id into reply (RIB_BATCH_REPLY_MAX bytes).
 * Returns the reply status (0, or -1 for a reply without data) and the
 * reply length. */
int rib_batch_process(rib_client_id_t id, const uint8_t *msg, size_t len, uint8_t *reply, uint32_t *reply_len);

/* The message handler: always answers with exactly one reply. */
int rib_batch_handler(event_context_t *ev, void *msg);

/* Texts of the protocol-name indexes 1..25 (null outside). */
const char *rib_batch_proto_name(uint32_t index);

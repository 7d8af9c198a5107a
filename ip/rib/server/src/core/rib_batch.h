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
#include "rib_db.h"
#include "rib_path.h"
#include "rib_proto.h"
#include "zumet.h"

#define RIB_BATCH_MSG_TYPE 32883u
#define RIB_BATCH_HDR_LEN 48u
#define RIB_BATCH_REPLY_MAX 524288u
#define RIB_BATCH_PATH_RESULTS_MAX 2048u
#define RIB_BATCH_PATH_REC_LEN 280u /* one path result record */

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
/* Set only by the test-only server build: the next hops of a flushed
 * route item are evaluated after the flush as well as at the item's end,
 * so a flushed re-send of the same paths is notified. */
extern bool rib_batch_nh_event_after_flush;

/* Texts of the protocol-name indexes 1..25 (null outside). */
const char *rib_batch_proto_name(uint32_t index);

/* Ends the work on the current table: clears the pending next-hop
 * convergence check, sweeps unused path lists, starts loop resolution when
 * routes were processed and prefixes wait in quarantine, and releases the
 * table (*db becomes null). */
void rib_server_handle_prev_table_ops(rib_db_t **db, bool routes_processed, bool *nh_check_pending);

/* 0, 4 no table, 5 unknown protocol, 6 protocol not registered by the
 * client. On success the table stays write-locked (created as a forward
 * reference when it did not exist); on failure all outputs are null. */
int rib_batch_handler_tbl_lkup(rib_client_t *client, uint32_t tableid, uint16_t protoid, rib_db_t **out_db,
                               rib_proto_t **out_proto, rib_client_proto_t **out_cproto);

/* True on a standby or upgrade secondary that mirrors another RIB. */
bool rib_is_slave();

/* Attribute items: the attribute id is the first 32-bit word of the key
 * (big-endian); the data is kept as the client protocol's opaque of type 0. */
void rib_server_add_attribute(rib_db_t *db, rib_client_t *client, rib_client_id_t client_id, rib_client_proto_t *cproto,
                              rib_proto_t *proto, uint32_t key_len, const uint8_t *key, uint32_t data_len,
                              const uint8_t *data, uint32_t distance, zumet *err);
void rib_server_delete_attribute(rib_db_t *db, rib_client_t *client, rib_client_id_t client_id,
                                 rib_client_proto_t *cproto, uint32_t key_len, const uint8_t *key, zumet *err);

/* Queues a feedback cookie on the client protocol. */

/* Folds a path's flag word into the route flags and back: path bit 43 sets
 * route flag 2, bit 23 route flag 8; route flags 8 and 64 set path bits 43
 * and 46. */
void rib_batch_path_flags_fold(uint32_t *route_flags, uint64_t *path_flags);

/* Copies a path item's next-hop pair into the path: the next hop of the
 * family's width, and the IPv6 next hop of an IPv4 route when it is set. */
void rib_batch_path_nexthop_copy(rib_path_t *x, const uint8_t *nh, uint32_t alen, const uint8_t *v6_nh);

/* The item handlers, on the batch in progress. */
struct rib_batch_ctx;
void rib_batch_buffer_handle_table_error(rib_batch_ctx &b);
void rib_batch_update_error_code(rib_batch_ctx &b, int state);
bool rib_batch_path_mod_args_fill(const rib_batch_ctx &b, const uint8_t *path, rib_path_args *a);
int rib_batch_route_sid_handler(rib_batch_ctx &b, const uint8_t *set, uint32_t set_len, uint16_t npaths,
                                uint8_t *prefix, uint8_t *plen, uint8_t *rec, int *state);
int rib_batch_route_iid_handler(rib_batch_ctx &b, const uint8_t *item, const uint8_t *set, uint32_t set_len,
                                uint16_t npaths, uint8_t *prefix, uint8_t *plen, uint8_t *rec, int *state);
void rib_batch_route_handler(rib_batch_ctx &b, const uint8_t *item, const uint8_t *set, uint32_t set_len,
                             uint16_t npaths);
void rib_server_batch_feedback_cookie_handler(rib_batch_ctx &b, const uint8_t *item);

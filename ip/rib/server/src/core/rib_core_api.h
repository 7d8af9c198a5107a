/*
 * The server core: start-up pieces, the client channel and its wake-ups,
 * the batch and synchronous-request handlers, clients and protocols,
 * timers, checked locks, collections and change queues, clears, loop
 * quarantine, garbage collection, debug, trace buffers, the message
 * catalogue and the statistics counters that clients and protocols carry.
 * It sits at the bottom beside the route database (db): the two use each
 * other's contracts; the folders above are reached only through
 * rib_core_hooks and rib_timer_kind_handler_set.
 *
 * What other folders may use, with the lock each call needs (lock order:
 * client collection, client, table collection, table, the locks inside a
 * table, client mutex; the timer-tree mutex innermost):
 * - rib_client.h: rib_client_lookup / rib_client_release (takes collection
 *   and client, read or write; a looked-up client is held for the whole
 *   operation), rib_client_traverse_collection, the client and client-table
 *   records and their table-notice flags; rib_client_nh.h: a client's
 *   next-hop convergence notices (client mutex taken inside).
 * - rib_io.h: rib_notify_client (client mutex held), the channel's reads
 *   and wake-ups; rib_server_info.h: the server descriptor.
 * - rib_lock.h, rib_collection.h, rib_array.h, rib_dtl.h: checked locks
 *   (every call names its caller), collections, index arrays and change
 *   queues; no lock of their own beyond the record's.
 * - rib_timer.h, rib_timer_handlers.h: timer leaves (tree mutex taken
 *   inside, released while a handler runs) and the handlers of the core's
 *   and the route database's kinds.
 * - rib_proto.h, rib_queue.h: protocols of a table and their change queues
 *   (table write-locked).
 * - rib_gc.h, rib_loop.h, rib_clear.h: sweeps and collectors, loop
 *   quarantine, clears (table write-locked, client held, as each says).
 * - rib_client_redist.h: a client's redistribution records (client held,
 *   its mutex for the markers).
 * - rib_batch.h, rib_lwm_server.h, rib_action.h, rib_keys.h,
 *   rib_debug_reg.h, rib_role.h: start-up and role steps of the program.
 * - rib_debug.h, rib_server_debug.h, rib_trace.h, rib_msgcat.h, rib_stats.h,
 *   rib_util.h, rib_wire.h: debug lines, trace records, catalogue
 *   messages, counters (under the lock their owner already holds), small
 *   services and big-endian fields; no lock.
 * - rib_core_hooks.h: the calls upward, filled by the program.
 * - rib_core_standin.h: the outside libraries this machine lacks.
 */
#pragma once

#include "rib_action.h"
#include "rib_array.h"
#include "rib_batch.h"
#include "rib_clear.h"
#include "rib_client.h"
#include "rib_client_nh.h"
#include "rib_client_redist.h"
#include "rib_collection.h"
#include "rib_core_hooks.h"
#include "rib_core_standin.h"
#include "rib_debug.h"
#include "rib_debug_reg.h"
#include "rib_dtl.h"
#include "rib_gc.h"
#include "rib_interface_db.h"
#include "rib_io.h"
#include "rib_keys.h"
#include "rib_lock.h"
#include "rib_loop.h"
#include "rib_lwm_server.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_role.h"
#include "rib_server_debug.h"
#include "rib_server_info.h"
#include "rib_stats.h"
#include "rib_timer.h"
#include "rib_timer_handlers.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "rib_wire.h"

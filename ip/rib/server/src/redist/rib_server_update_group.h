/*
 * Update groups: the forwarding consumers that the bulk-download producer
 * groups together. Each group has an internal client ("fundle_ug<id>")
 * registered for the group's tables in update mode 3; its wake timer
 * (kind 13) runs the send loop.
 *
 * rib_server_update_group.cc       the record, the collection, freezing,
 *                                  the producer's callbacks and the
 *                                  group notices to clients.
 * rib_server_update_group_send.cc  waking and the send loop.
 * rib_server_redist_fib.cc         the mode-3 walk into FIB update buffers.
 * rib_server_fib_route.cc          one route head as a FIB update message.
 * rib_server_fundle.cc             the producer's start and its event hook.
 *
 * Lock order: collection, group (two groups: lower id first), producer
 * mutex, client mutex, notify lock. The notify lock is dropped while a
 * client is packed; the collection is never taken under a client's mutex.
 */
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "fundle.h"
#include "rib_client.h"
#include "rib_timer.h"
#include "zumet.h"

/* Group ids of the consistency checker. */
#define RIB_UG_RCC_ONDEMAND 2u
#define RIB_UG_RCC_BG 3u

/* Flag word. */
#define RIB_UG_FLAG_DATA_PENDING 0x1u
#define RIB_UG_FLAG_WAIT_BUF 0x2u
#define RIB_UG_FLAG_NO_CP_HANDSHAKE 0x4u
#define RIB_UG_FLAG_RCC_START_SENT 0x8u
#define RIB_UG_FLAG_FLUSH_DONE_CP 0x10u
#define RIB_UG_FLAG_BG_DISABLED 0x20u
#define RIB_UG_FLAG_MERGED 0x40u

/* Freeze reasons. */
enum {
    RIB_UG_FREEZE_CHILD_INHERIT = 67,
    RIB_UG_FREEZE_MAX_BUFFERS = 68,
    RIB_UG_FREEZE_CHILD_CAUGHT_UP = 69,
    RIB_UG_FREEZE_RESUME = 70,
    RIB_UG_FREEZE_FLUSH_CP = 71,
    RIB_UG_FREEZE_FLUSH_INHERIT = 72,
    RIB_UG_FREEZE_RCC_BG = 73,
    RIB_UG_FREEZE_PARENT_ON_CHILD_DEL = 74,
};
const char *rib_ug_freeze_reason_text(int reason);

/* Wake reasons (debug-string indexes). */
#define RIB_DBG_STR_FEEDBACK_COOKIE 62
#define RIB_DBG_STR_FIB_UG_UPDATE 63

/* Notice kinds (coprin_fib_ug_notification_t). */
enum {
    COPRIN_FIB_UG_CREATED = 0,
    COPRIN_FIB_UG_MERGED = 1,
    COPRIN_FIB_UG_DESTROYED = 2,
    COPRIN_FIB_UG_PRUNE = 3,
};

/* The registry's table ids carry a 14-bit VRF index: a range wider than
 * that names ids no table can have. */
#define RIB_UG_RANGE_MAX_WIDTH 0x4000u

/* Trace points of "rib-fundle". */
#define RIB_TP_UG_PARENT_MISSING 0x204000002ULL /* id, where */
#define RIB_TP_UG_CREATE 0x204000003ULL          /* id, parent */
#define RIB_TP_UG_CREATE_FAILED 0x204000004ULL   /* id, status */
#define RIB_TP_UG_REG_FAILED 0x504000005ULL      /* client, table, status, what, group */
#define RIB_TP_UG_UNREG_FAILED 0x504000006ULL    /* client, table, status, group */
#define RIB_TP_UG_FREEZE 0x404000011ULL          /* group, count, reason, client */
#define RIB_TP_UG_UNFREEZE 0x404000012ULL        /* group, count, reason, client */
#define RIB_TP_UG_NOTIFY 0x404000018ULL          /* kind text, group, status, client */
#define RIB_TP_UG_UNPRUNE 0x404000016ULL         /* node, group, status, client */
#define RIB_TP_UG_SEND_START 0x30400001bULL      /* group */
#define RIB_TP_UG_REFUSED 0x204000020ULL         /* group, what, value (ignored producer input) */

struct rib_ug_notify_t {
    std::recursive_mutex mu;
    uint32_t freeze_count;
};

struct rib_server_ug_t {
    uint32_t ug_id;
    uint32_t parent_id;
    rib_client_id_t client_id;
    std::recursive_mutex lock;
    rib_ug_notify_t ug_notify;
    rib_timer_t *wake_timer;
    uint32_t flags; /* under ug_notify.mu */
    uint16_t producer_flags;
    uint8_t ug_type;
    uint32_t num_nodes;
    uint32_t nodes[FUNDLE_MAX_NODES];
    bool created_sent;
    uint8_t default_ug;
    /* checker groups */
    uint8_t rcc_plen;
    uint8_t rcc_prefix[16];
    uint32_t scan_id;
    uint32_t check_count;
    /* buffer sequence of the last send (FIB acknowledgement of cookies) */
    std::atomic<uint32_t> last_seq;
};

/* ---- collection */
zumet rib_ug_collection_init();
void rib_ug_collection_destroy();
/* Returns with the collection write-locked (the caller unlocks it through
 * rib_ug_collection_unlock_write): the group, existing or new, in *out; 12
 * when it cannot be made. */
zumet rib_ug_create_element(uint32_t id, uint32_t parent_id, uint16_t producer_flags, uint8_t type,
                            rib_server_ug_t **out);
void rib_ug_collection_unlock_write();
/* The collection is read-locked on return either way (release with
 * rib_ug_release): 0 or 0x42d2b800. */
zumet rib_ug_lookup(uint32_t id, rib_server_ug_t **out, const char *owner);
void rib_ug_release(const char *owner);
/* The group of the id, or null; the caller holds the collection lock. */
rib_server_ug_t *rib_ug_find(uint32_t id);
zumet rib_ug_pair_lookup(uint32_t id1, rib_server_ug_t **out1, uint32_t id2, rib_server_ug_t **out2,
                         const char *owner);
void rib_ug_lock(rib_server_ug_t *ug, const char *owner);
void rib_ug_unlock(rib_server_ug_t *ug, const char *owner);
void rib_ug_pair_lock(rib_server_ug_t *a, rib_server_ug_t *b);
void rib_ug_pair_unlock(rib_server_ug_t *a, rib_server_ug_t *b);
/* Deletes the group (collection write-locked by the caller). */
void rib_ug_delete(uint32_t id);
/* Every group but the background checker's. */
void rib_ug_delete_all();
/* Number of groups and their ids (show data, tests). */
uint32_t rib_ug_count();
/* The pruned nodes, at most max of them, copied under the collection read
 * lock; returns how many were copied. */
uint32_t rib_ug_pruned_nodes_copy(uint32_t *out, uint32_t max, const char *owner);
typedef int (*rib_ug_walk_fn)(rib_server_ug_t *ug, void *ctx);
int rib_ug_traverse_collection(rib_ug_walk_fn walk, void *ctx, const char *owner);
/* Walks the group ids under the collection's read lock, without taking any
 * group's own lock (a group busy sending does not hold up a show); stops at
 * the first walk that answers non-zero and returns that answer. */
typedef int (*rib_ug_id_walk_fn)(uint32_t ug_id, void *ctx);
int rib_ug_traverse_collection_ids(rib_ug_id_walk_fn walk, void *ctx, const char *owner);

/* ---- freezing (notify lock taken inside) */
void rib_ug_freeze(rib_server_ug_t *ug, int reason);
/* A group that is not frozen is traced and left as it is. */
void rib_ug_unfreeze(rib_server_ug_t *ug, int reason);
uint32_t rib_ug_freeze_count(rib_server_ug_t *ug);

/* ---- producer callbacks (slot order of fundle.h) */
int rib_fundle_process_new_ug_create(const void *params);
int rib_fundle_process_delete_ug(const void *params);
int rib_fundle_process_flush_done(const void *params);
int rib_fundle_process_reset_ug(const void *params);
int rib_fundle_process_unsubscribe(const void *params);
int rib_fundle_process_resume_ug_list(const void *params);
int rib_fundle_consumer_leave_notification(const void *params);
int rib_fundle_process_obituary(const void *params);
/* Unregisters the group's client from the tables of the ranges and from the
   SRv6 updates of the default IPv6 table; the first failure, else 0. */
zumet rib_fundle_ug_unsubscribe_tables(rib_server_ug_t *ug, const uint32_t (*ranges)[2], uint32_t n_ranges);

/* ---- notices */
void rib_fundle_ug_notify_clients(rib_server_ug_t *ug, uint32_t kind);
void rib_client_cleanup_fib_ug_notify_queue(rib_client_t *c);

/* ---- waking and sending (rib_server_update_group_send.cc) */
void rib_ug_wake(rib_server_ug_t *ug);
void rib_ug_wake_timer_start(rib_server_ug_t *ug);
void rib_ug_send_data(uint64_t ug_id);

/* The producer mutex and its restart flag (rib_server_fundle.cc). */
std::mutex &rib_fundle_producer_mutex();
std::atomic<bool> &rib_fundle_producer_restart();
zumet rib_fundle_producer_init(const char *service, event_mgr *evm);
zumet rib_server_fib_encode_startup(event_mgr *evm);
/* The producer's service index of this server's family. */
uint32_t rib_fundle_service_index();

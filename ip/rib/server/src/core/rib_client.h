/*
 * Clients of the RIB server: the client record, the collection that gives
 * each client its id (lowest free of 2500 slots), lookups with their locks,
 * reference counting and garbage collection, and the client's per-table
 * records and client-protocol instances.
 *
 * Lock order: collection lock, then client lock, then client mutex. A
 * looked-up client keeps the collection read lock until it is released.
 */
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <list>
#include <map>
#include <vector>

#include "rib_collection.h"
#include "rib_dtl.h"
#include "rib_lock.h"
#include "rib_stats.h"
#include "rib_timer.h"
#include "zumet.h"

struct event_mgr;

typedef uint16_t rib_client_id_t;
#define RIB_CLIENT_MAX 2500
#define RIB_CLIENT_ID_NONE ((rib_client_id_t)2500)
#define RIB_CLIENT_ID_RIB ((rib_client_id_t)2501)
#define RIB_CLIENT_ID_INVALID ((rib_client_id_t)0xFFFF)

static inline bool rib_client_id_valid(uint64_t id) { return id < RIB_CLIENT_MAX; }

/* Client flags. */
#define RIB_CLIENT_FLAG_FIB_UG_NOTIFY 0x1u
#define RIB_CLIENT_FLAG_STATE_SYNC_DONE 0x2u
#define RIB_CLIENT_FLAG_DISCONNECT 0x8u
#define RIB_CLIENT_FLAG_GRID 0x10u /* the GRID-updates receiver */
#define RIB_CLIENT_FLAG_KEPT 0x20u /* closed, its state kept for a return */

/* Wake state bits (rib_client_notify_state). */
#define RIB_CLIENT_WAKE_PENDING 0x1u
#define RIB_CLIENT_WAKE_NONCRITICAL 0x2u
#define RIB_CLIENT_WAKE_WATCHDOG 0x4u
#define RIB_CLIENT_WAKE_DELETED 0x8u

#define RIB_CLIENT_BUF_V1 131072u
#define RIB_CLIENT_BUF_DEFAULT 524288u
extern const char rib_client_inactive[]; /* "Inactive" */
#define RIB_CLIENT_INACTIVE rib_client_inactive
#define RIB_CLIENT_NAME_MAX 39

struct rib_client_s;
struct rib_client_table_s;

/* A cleared prefix the client is still to be told about. */
struct rib_clear_prefix_t {
    uint8_t prefix[16];
    uint16_t len;
    uint32_t kind;       /* 0 a clear request, 1 a SID route cleared by the SID manager */
    uint8_t block[240];  /* kind 1: the SID route's block, words in host order */
};

typedef struct rib_feedback_cookie_s {
    uint32_t cookie;
    uint32_t queue;
} rib_feedback_cookie_t;

typedef struct rib_client_proto_s {
    rib_client_table_s *ctable;
    rib_client_s *client;
    uint32_t ref_count;
    uint32_t distance;
    uint32_t max_metric;
    uint32_t purge_time;
    rib_timer_t *purge_timer;
    uint32_t closed;
    uint64_t outsync_time;
    uint32_t outsync;
    rib_timer_t *outsync_timer;
    uint64_t reg_flags;
    struct rib_client_proto_s *next;
    uint16_t protoid;
    uint32_t tableid;
    uint32_t clear_table_owed;
    /* Cleared prefixes owed to the client, newest first. A list and a
     * vector, which allocate nothing while empty (most client protocols
     * never have either). */
    std::list<rib_clear_prefix_t> pending_clears;
    rib_mutex_t *mutex;
    uint32_t feedback_cookie_q;
    /* Pending feedback cookies, oldest first: the cookie and the change
     * queue it waits on (14: none). */
    std::vector<rib_feedback_cookie_t> feedback_cookies;
    /* When the first route change after the last cookie came
     * (CLOCK_MONOTONIC; 0: none since): the next cookie names what
     * forwarding refused from then on. */
    uint64_t refusals_since_ns = 0;
    /* When its last cookie was given (0: none yet): a cookie given with
     * nothing pending names what forwarding refused since, such as routes
     * it took out when a next hop they go through changed. */
    uint64_t last_cookie_ns = 0;
    /* The table's cookie epoch its last cookie closed (valid once
     * has_cookie): the next one's span of head stamps starts after it. */
    uint16_t last_cookie_epoch = 0;
    uint64_t last_cookie_version = 0; /* the table's version at its last cookie */
    bool has_cookie = false;
    /* When the last refusal its cookies named that none of its batches
     * carried came (an SRv6 object, or a route forwarding took out later):
     * a later cookie names only those after it. */
    uint64_t others_named_ns = 0;
    rib_stats_client_proto_t stats;
} rib_client_proto_t;

/* Table-notice flags of a client table record (event_flags). */
#define RIB_CTABLE_FULL_SENT 0x1u
#define RIB_CTABLE_CREATED_PENDING 0x2u
#define RIB_CTABLE_LIMIT_PENDING 0x4u

typedef struct rib_client_table_s {
    uint32_t tableid;
    uint32_t event_flags;
    rib_client_proto_t *cproto_list;
} rib_client_table_t;

struct rib_client_redist_t;
struct rib_server_ug_t;
struct rib_redist_auto_reg_list_t;

typedef struct rib_client_s {
    rib_client_id_t client_id;
    uint32_t rib_master;
    uint32_t was_rib_master;
    std::atomic<uint32_t> flags;
    std::map<uint32_t, rib_client_table_t *> tables_tree;
    rib_timer_t *tables_gc_timer;
    uint32_t table_events_batch;
    uint32_t table_events_reg;
    uint32_t pending_clear_count;
    uint32_t ref_count;
    uint32_t clinfo;
    rib_mutex_t *mutex;
    rib_timer_t *wake_timer;
    uint32_t notify_state; /* under the client mutex */
    uint8_t wake_record[64]; /* word-aligned: bytes 12 to 15 hold the select mark */
    uint64_t event_value;
    uint32_t pulse_mode;
    uint8_t wake_full_logged; /* a pulse its full queue refused was logged; until one goes (client mutex) */
    uint64_t last_read_ts;
    uint32_t version;
    uint32_t buffer_size;
    rib_client_redist_t *redist;
    uint32_t num_child_redist_list_requests;
    /* automatic registrations to run outside the locks (client mutex) */
    rib_redist_auto_reg_list_t *auto_reg_pending;
    rib_rwlock_t *lock;
    char *node_name;
    char *proc_name;
    /* peer credentials of the channel, read at open */
    pid_t peer_pid;
    uid_t peer_uid;
    uint32_t nh_registration;
    uint32_t nh_producer; /* produces routes from its next hops (next-hop batch init) */
    rib_dtl_queue_t nh_update_critical_queue;
    rib_dtl_queue_t nh_update_noncritical_queue;
    rib_dtl_queue_t nh_converge_updates;
    rib_dtl_queue_t feedback_cookie_q;
    rib_dtl_queue_t fib_ug_notify_q;
    rib_stats_client_t stats;
    rib_server_ug_t *ug;
    uint8_t ug_rcc; /* ug is a consistency checker's (group 2 or 3) */
    uint16_t srv6_redist_reg;
    uint16_t srv6_notify_flags;
    uint64_t srv6_notify_version;
    uint16_t iid_redist_reg;
} rib_client_t;

/* Collection. evm carries the gc trigger; null in unit tests (call
 * rib_client_gc() yourself). */
zumet rib_client_collection_init(event_mgr *evm);
void rib_client_collection_destroy();
rib_collection_t *rib_client_collection_get();
/* The pseudo-client 2501 that stands for the RIB itself. */
rib_client_t *rib_client_rib_self();

rib_client_t *rib_client_create(uint32_t clinfo);
/* 0 with collection and client write-locked, 0x42D2A800 when full (id
 * 0xFFFF), 12 when the client lock cannot be made. */
zumet rib_client_create_element(rib_client_id_t *id_out, rib_client_t *client, int save_datum);

/* access 0 read, 1 write. 0 and both locks held, or 0x42D29C00. */
zumet rib_client_lookup(rib_client_id_t id, int access, rib_client_t **out, const char *context);
zumet rib_client_lookup_exclusive(rib_client_id_t id, int access, rib_client_t **out, const char *context);
/* Lookup that must succeed (fatal otherwise). */
rib_client_t *rib_client_get(rib_client_id_t id, int access, const char *context);
zumet rib_client_lookup_no_collect(rib_client_id_t id, int access, rib_client_t **out, const char *context);
void rib_client_release_no_collect(rib_client_t *c, const char *context);
rib_client_t *rib_client_from_id(rib_client_id_t id);
void rib_client_release(rib_client_t *c, const char *context);
void rib_client_unlock(rib_client_t *c, const char *context);

/* Locks the lower id first; a missing side is returned as null and nothing
 * stays locked. Returns 0 when both were found. */
zumet rib_client_pair_lookup(rib_client_id_t id1, int access1, rib_client_t **out1, rib_client_id_t id2,
                             int access2, rib_client_t **out2, const char *context);
void rib_client_pair_release(rib_client_t *c1, rib_client_t *c2, const char *context);

typedef int (*rib_client_walk_fn)(rib_client_t *c, void *data);
typedef int (*rib_client_done_fn)(void *data);
int rib_client_traverse_collection(rib_client_walk_fn walk, rib_client_done_fn done, void *data, int access,
                                   const char *context);
int rib_client_traverse_collection_wo_collect_lock(rib_client_walk_fn walk, rib_client_done_fn done, void *data,
                                                   int access, const char *context);
typedef int (*rib_client_id_fn)(rib_client_id_t id, void *data);
int rib_client_id_walk(rib_client_id_fn fn, void *data);

void rib_client_count_inc(rib_client_t *c, int reason);
void rib_client_count_dec(rib_client_t *c, int reason);
void rib_client_delete(rib_client_t *c);
void rib_client_gc();
/* Clients in the collection (for show and tests). */
uint32_t rib_client_count();

zumet rib_client_internal_client_create();
/* Forgets the internal and standby client ids (collection destroyed). */
void rib_client_internal_reset();
rib_client_id_t rib_client_internal_client_id_get();
zumet rib_client_create_slave_client();
/* The "rib_master" client's id (2500 when there is none); the clear forgets it. */
rib_client_id_t rib_client_slave_client_id_get();
void rib_client_slave_client_id_clear();
/* True on a standby for the "rib_master" client, whose routes and labels
 * are the active's copies. */
bool rib_client_is_mirror(uint16_t client_id);
void rib_client_set_rib_master(rib_client_t *c, int on);
zumet rib_client_notify_fib_ug_updates(rib_client_id_t id);
void rib_client_notify_all_state_sync_done();
void rib_client_set_state_sync_done_notify(rib_client_t *c);
void rib_client_disconnect_non_collocated();
const char *rib_client_route_notify_type_str(int type);

/* Client tables and client protocols. */
rib_client_table_t *rib_client_table_find(rib_client_t *c, uint32_t tableid);
typedef int (*rib_client_table_walk_fn)(rib_client_t *c, rib_client_table_t *t, void *data);
int rib_client_table_walk(rib_client_t *c, rib_client_table_walk_fn fn, void *data);
rib_client_proto_t *rib_client_proto_create(rib_client_t *c, uint32_t distance, uint32_t max_metric,
                                            uint32_t purge_time, uint16_t protoid, uint32_t tableid,
                                            uint64_t reg_flags);
rib_client_proto_t *rib_client_proto_find(rib_client_t *c, uint32_t tableid, uint16_t protoid);
void rib_client_proto_count_inc(rib_client_proto_t *cp, int reason);
void rib_client_proto_count_dec(rib_client_proto_t *cp, void *db, int reason);
void rib_client_table_gc_callback(rib_client_t *c);
void rib_client_start_proto_converge_timers();

/* Closes a client whose channel went away (the channel close handler). */
zumet rib_server_close_client(rib_client_id_t id);

/* Everything a closing client leaves: its redistribution registrations,
 * next-hop registrations and client protocols, and its close reference. */
void rib_server_cleanup_client_state(rib_client_t *c);

/*
 * RIB statistics: what clients send the server and what it sends back.
 * Process-wide summaries (batches, synchronous requests, next-hop batches,
 * the GRID queue) each have their own mutex; the records of clients,
 * client protocols and redistribution are held by pointer, made zeroed on
 * first update, freed with their owner, and updated under the locks their
 * caller already holds. No decision of the server reads them: they exist
 * for show data.
 *
 * Every record has the field order and widths of the show record that
 * displays it, so a show handler copies it whole; time fields hold
 * rib_get_timestamp() values.
 *
 * rib_stats.cc         start-up, the summaries, client records.
 * rib_stats_proto.cc   client-protocol, next-hop and redistribution records.
 */
#pragma once

#include <stdint.h>

#include "avl.h"
#include "rib_lock.h"
#include "zumet.h"

struct rib_table_s;
struct rcmd_marker_s;

/* ---- process-wide summaries */

struct rib_stats_batch_t {
    uint32_t total_msg_rx, route_op_arg_rx, attribute_arg_rx, complete_arg_rx, converge_arg_rx, opaque_arg_rx;
    uint32_t total_fwd_ref, invalid_client_id_error, mem_alloc_error, client_lookup_error, db_lookup_error;
    uint32_t proto_lookup_error, client_proto_lookup_error, table_missing_error, unknown_arg, success;
    uint32_t last_result, last_operation, last_client;
    uint64_t last_msg_rx_time;
};

/* Results folded by rib_stats_batch_update. */
typedef enum {
    RIB_STATS_BATCH_SUCCESS = 0,
    RIB_STATS_BATCH_INVALID_CLIENT_ID = 1,
    RIB_STATS_BATCH_MEM_ALLOC = 2,
    RIB_STATS_BATCH_CLIENT_LOOKUP = 3,
    RIB_STATS_BATCH_DB_LOOKUP = 4,
    RIB_STATS_BATCH_PROTO_LOOKUP = 5,
    RIB_STATS_BATCH_CLIENT_PROTO_LOOKUP = 6,
    RIB_STATS_BATCH_FWD_REF = 7,
    RIB_STATS_BATCH_TABLE_MISSING = 8,
    RIB_STATS_BATCH_NONE = 9,
    RIB_STATS_BATCH_UNKNOWN_ARG = 10,
} rib_stats_batch_result_t;

struct rib_stats_lwm_t {
    uint32_t total_lwm, route_add, route_delete, purge_protocol, purge_client, protocol_register;
    uint32_t protocol_unregister, protocol_modify, redist_proto, unreg_redist_proto, redist_reset;
    uint32_t update_complete, advertisement, unreg_advertisement, next_hop_register, next_hop_unregister;
    uint32_t bind_data, succcess, route_lookup, best_local_addr, is_connected, first_hop, find_proto;
    uint32_t free_all_srv6_sid, other, last_client, last_operation, last_oper_result;
    uint64_t last_lwm_time;
    uint32_t clear_aft;
};

struct rib_stats_batch_nh_t {
    uint32_t total_nh_batch_requests, total_nh_operations, batch_init, batch_register, batch_unregister;
    uint32_t register_complete, sync_register, batch_finish, batch_null, success, last_client;
    uint32_t last_nh_operation, last_result;
    uint64_t last_nh_time;
};

struct rib_stats_grid_t {
    uint32_t num_in_queue, num_enqueue, num_dequeue, num_enqueue_del_skipped, num_requeue;
    uint32_t num_enqueue_del_with_ref;
};

/* ---- client records */

#define RIB_STATS_NOTIF_HIST 64
struct rib_stats_notif_event_t {
    uint64_t time;
    uint32_t event; /* 1 pulse, 2 select, 3 read */
};

struct rib_stats_client_notf_t {
    uint32_t total_notifications, clear, nexthop_critical, nexthop_noncritical, nexthop_converge;
    uint32_t redist_register, redist_reset, preceeding_client, redist_list, gc_proto, gc_db, gc_attribute;
    uint32_t table_event, feedback_cookie, fib_ug_update, critical, non_critical, delay_timer;
    uint32_t skip_notification, end_of_data, disconnect, srv6_redist_register, srv6_cfg_updt;
    uint32_t srv6_opcode_updt, state_sync_done;
    uint64_t last_notification, last_eod;
    uint64_t total_pulse, total_select, total_read;
    /* event history of the class "RIB-CLIENT-NOTIF-EVENT-CLASS" */
    uint32_t hist_index;
    rib_stats_notif_event_t hist[RIB_STATS_NOTIF_HIST];
};

struct rib_stats_client_read_t {
    uint32_t total_redist;
    uint64_t last_redist;
};

struct rib_stats_client_tbl_t {
    uint32_t total_table_register, new_table, modification, deletion, cl_lookup_err, tbl_lookup_err;
    uint32_t invalid_id_lookup_err, tbl_create_err, success, last_result;
    uint64_t last_registration;
};

struct rib_stats_client_redist_tbl_t {
    uint32_t total_table_redist, table_created, table_full, has_space;
    uint8_t last_redist;
    uint64_t last_redist_time;
};

struct rib_stats_client_attribute_t {
    uint32_t total_registration, total_add, success, last_result;
    uint64_t last_registration;
};

struct rib_stats_client_lookups_t {
    uint32_t best_local_address, is_connected, route_lookups, next_hop_lookups, default_source;
};

struct rib_stats_client_fib_ug_upd_t {
    uint32_t fib_ug_updates, fib_ug_total_nodes;
};

struct rib_stats_client_ug_start_t {
    uint32_t fundle_ug_notify_num_not_started;
    uint64_t fundle_ug_last_notify_not_started_time;
};

struct rib_stats_client_t {
    rib_stats_client_notf_t *notification;
    rib_stats_client_read_t *read;
    rib_stats_client_tbl_t *table;
    rib_stats_client_redist_tbl_t *table_event;
    rib_stats_client_attribute_t *attribute;
    avl_tree *nh_tree; /* rib_stats_nh_t by table id */
    rib_stats_client_lookups_t *lookups;
    rib_stats_client_fib_ug_upd_t *fib_ug;
    rib_stats_client_ug_start_t *ug_start;
    /* wake pacing of the client channel */
    uint64_t wakes[128];
    uint64_t wakes_suppressed;
    uint64_t wakes_rearmed;
    uint64_t pulses_sent;
    uint64_t selects_sent;
    uint64_t notifications_sent;
};

/* Next-hop statistics of one client and table. */
struct rib_stats_nh_t {
    avl_node_type node;
    rib_stats_client_t *owner;
    uint32_t table_id;
    char vrf_name[33];
    uint32_t ref_count;
    uint32_t total_next_hop_reg, total_next_hop_unreg, total_sync_reg;
    uint64_t last_registration;
    uint32_t total_redist, total_converge, total_suppress;
    uint64_t last_redist;
    uint32_t total_converge_sent;
    uint64_t last_converge, last_converge_sent;
};

/* ---- client-protocol records */

struct rib_stats_route_op_t {
    uint32_t paths_add_op, prefix_added, paths_added, prefix_modified_add, paths_delete_op, prefix_deleted;
    uint32_t paths_deleted, prefix_modified_del, prefix_flushed, paths_flushed, invalid_op, flushed;
    uint32_t too_manypaths, invalid_parameter, no_ecmp_support, mem_alloc_error, path_backup, path_active;
    uint32_t path_change, path_nochange, table_limit, outsync;
    uint64_t last_outsync;
    uint16_t last_route_opt; /* 1 add, 2 delete, 0 flush */
    uint32_t last_result;
    uint64_t last_opt_time;
    uint32_t attribute_not_found;
    uint64_t last_attribute_not_found_time;
    uint32_t num_fb_cookies;
    uint64_t last_fb_cookie_op;
    uint32_t num_add_fb_cookies, num_del_fb_cookies, num_fb_cookies_timeout, num_fb_cookies_notified;
    uint32_t invalid_path_combination, invalid_pathid_change, path_attribute_too_large;
    uint32_t explicit_del_created, explicit_del_ignored;
};

struct rib_stats_advertisement_t {
    uint32_t total_adv, new_adv, modification, delete_, success, last_result;
    uint64_t last_adv_time;
};

struct rib_stats_batch_complete_t {
    uint32_t total_complete, insync;
    uint64_t last_insync, last_complete_msg;
};

struct rib_stats_batch_converge_t {
    uint32_t total_converge, insync;
    uint64_t last_insync;
    uint32_t bad_args, success;
    uint64_t last_converge_msg;
};

struct rib_stats_rcmd_marker_t {
    uint32_t no_attr_type, with_attr_type, priority[4];
    uint64_t last_marker;
};

typedef rib_stats_batch_converge_t rib_stats_complete_update_t;

struct rib_stats_purge_t {
    uint32_t total_purges, total_prefix_deleted, total_paths_deleted;
    uint64_t last_purge;
};

#define RIB_STATS_OPAQUE_TYPES 22
struct rib_stats_opaque_t {
    uint32_t total_registration, total_add, success, last_result;
    uint64_t last_registration;
};

struct rib_stats_client_proto_t {
    rib_stats_route_op_t *route_op;
    rib_stats_advertisement_t *advertisement;
    rib_stats_batch_complete_t *batch_complete;
    rib_stats_batch_converge_t *batch_converge;
    rib_stats_rcmd_marker_t *rcmd_marker;
    rib_stats_complete_update_t *complete_update;
    rib_stats_purge_t *purge;
    rib_stats_opaque_t *opaque[RIB_STATS_OPAQUE_TYPES];
    /* counts of the batch handler */
    uint64_t route_ops;
    uint64_t opaque_ops;
};

/* ---- redistribution records */

struct rib_stats_redist_route_t {
    uint32_t total_redist, update_sent, paths_sent, prefixes_deleted, total_advertisment, last_redist_delete;
    uint64_t last_redist;
};

struct rib_stats_redist_entries_t {
    uint32_t total_redist, total_tbl_entries;
    uint64_t last_redist;
};

struct rib_stats_redist_srv6_t {
    uint32_t total_redist;
    uint64_t last_redist;
};

struct rib_stats_redist_t {
    rib_stats_redist_route_t *route;
    rib_stats_redist_entries_t *attribute;
    rib_stats_redist_entries_t *opaque[RIB_STATS_OPAQUE_TYPES];
    rib_stats_redist_srv6_t *srv6;
};

/* ---- start-up and summaries (rib_stats.cc) */

zumet rib_stats_init();

/* The event-history class "RIB-CLIENT-NOTIF-EVENT-CLASS" (pulse, select,
 * read), made by rib_stats_init. */
struct evh_class;
const evh_class *rib_stats_client_notif_evt_class_get();

/* Item kinds 1 route, 2 attribute, 3 complete, 4 converge, 5 opaque. */
void rib_stats_batch_inc_op(rib_stats_batch_t *msg, uint32_t kind);
void rib_stats_batch_update(uint16_t client_id, const rib_stats_batch_t *msg, rib_stats_batch_result_t result);
/* One synchronous request of a known client (flag: the register flag of
 * command 12, the advertise flag of command 14). */
void rib_stats_lwm_update(uint16_t client_id, uint32_t command, int accepted, uint32_t flag);
/* Next-hop batch items (kinds 0..7; 4 and above 7 change nothing). */
void rib_stats_nh_batch_inc_result(rib_stats_batch_nh_t *msg, uint16_t client_id, uint32_t kind, int success);
void rib_stats_nh_batch_update(const rib_stats_batch_nh_t *msg);
void rib_stats_grid_update(const rib_stats_grid_t *grid);
/* Copies of the summaries. */
rib_stats_batch_t rib_stats_batch_get();
rib_stats_lwm_t rib_stats_lwm_get();
rib_stats_batch_nh_t rib_stats_nh_batch_get();
rib_stats_grid_t rib_stats_grid_get();

/* ---- client (rib_stats.cc) */

/* kind: a rib_debug_string_enum_t value (the wake reason). */
void rib_stats_notification_update(rib_stats_client_t *s, int kind, int critical, int skip, int delay);
void rib_stats_notification_sent_update(rib_stats_client_t *s);
void rib_stats_notification_sent_eod(rib_stats_client_t *s);
/* Counts (and records in the event history) a pulse, a select or a read;
 * nothing before the client's first notification request. */
void rib_stats_client_wakeup_update(rib_stats_client_t *s, int sent, int select);
void rib_stats_client_read_update(rib_stats_client_t *s);
/* Results 0..4 of a table registration, as the show record names them. */
typedef enum {
    RIB_STATS_TBL_CL_LOOKUP_ERR = 0,
    RIB_STATS_TBL_LOOKUP_ERR = 1,
    RIB_STATS_TBL_INVALID_ID = 2,
    RIB_STATS_TBL_CREATE_ERR = 3,
    RIB_STATS_TBL_SUCCESS = 4,
} rib_stats_tbl_result_t;
void rib_stats_table_update(rib_stats_client_t *s, int registered, int existed, rib_stats_tbl_result_t result);
/* Table events 1 created, 2 full, 3 has space. */
void rib_stats_table_event_update(rib_stats_client_t *s, uint32_t kind);
void rib_stats_attribute_update(rib_stats_client_t *s, int add, int success);
void rib_stats_client_lookup_update(rib_stats_client_t *s, uint32_t command);
void rib_stats_fib_ug_update(rib_stats_client_t *s, uint32_t nodes);
void rib_stats_ug_start_update(rib_stats_client_t *s);
/* Frees every record of the client but its next-hop records. */
void rib_stats_client_delete(rib_stats_client_t *s);

/* ---- next hops (rib_stats_proto.cc) */

rib_stats_nh_t *rib_stats_nh_find(rib_stats_client_t *s, uint32_t tableid);
rib_stats_nh_t *rib_stats_nh_lookup_create(rib_stats_client_t *s, uint32_t tableid, const char *name);
/* A new record (name cut to 32 characters), not yet in the tree. */
rib_stats_nh_t *rib_stats_nh_create(rib_stats_client_t *s, uint32_t tableid, const char *name);
/* Takes the record out of its owner's tree; false when it is not there.
 * The caller frees it. */
bool rib_stats_nh_delete(rib_stats_nh_t *r);
void rib_stats_nh_registration_update(const struct rib_table_s *table, uint32_t tableid, rib_stats_client_t *s,
                                      rib_stats_nh_t **out, int sync);
void rib_stats_nh_unregister_update(rib_stats_nh_t **rec);
void rib_stats_nh_redist_converge_update(rib_stats_client_t *s, uint32_t tableid);
void rib_stats_nh_redist_converge_sent_update(rib_stats_client_t *s, uint32_t tableid);
struct rib_stats_nh_walk_t {
    zumet result;
    void *context;
};
typedef int (*rib_stats_nh_walk_fnc)(rib_stats_nh_t *rec, rib_stats_nh_walk_t *walk);
zumet rib_stats_nh_walk(rib_stats_client_t *s, rib_stats_nh_walk_fnc fn, void *context);

/* ---- client protocol (rib_stats_proto.cc) */

void rib_stats_client_proto_init(rib_stats_client_proto_t *s);
/* The protocol's route-operation record, made zeroed on first use (its
 * feedback-cookie counters are kept by the cookies' own code). */
rib_stats_route_op_t *rib_stats_route_op_record(rib_stats_client_proto_t *s);
void rib_stats_route_opt_input_errors(rib_stats_route_op_t *item, int code);
void rib_stats_route_opt_inc_result(rib_stats_route_op_t *item, int add, int result, int active, int backup,
                                    uint32_t paths, int attribute_missing);
/* The same, stamped with a time the caller has read (one read per item). */
void rib_stats_route_opt_inc_result_at(rib_stats_route_op_t *item, uint64_t now, int add, int result, int active,
                                       int backup, uint32_t paths, int attribute_missing);
void rib_stats_route_op_update(int became_outsync, rib_stats_client_proto_t *s, int prefix_added,
                               int prefix_deleted, int prefix_modified, const rib_stats_route_op_t *item);
void rib_stats_update_adv(rib_stats_client_proto_t *s, int registered, int existed, int success);
void rib_stats_batch_complete_update(rib_stats_client_proto_t *s, const rib_stats_batch_complete_t *item);
void rib_stats_lwm_complete_update(rib_stats_client_proto_t *s, const rib_stats_complete_update_t *item);
void rib_stats_batch_converge_update(rib_stats_client_proto_t *s, const rib_stats_batch_converge_t *item);
void rib_stats_batch_rcmd_marker_update(rib_stats_client_proto_t *s, const struct rcmd_marker_s *m);
void rib_stats_purge_update(rib_stats_client_proto_t *s, const rib_stats_purge_t *item);
void rib_stats_opaque_update(rib_stats_client_proto_t *s, int add, uint32_t type, int success);
void rib_stats_client_proto_delete(rib_stats_client_proto_t *s);

/* ---- redistribution (rib_stats_proto.cc) */

/* now: the time of the send (0: read the clock); a walk that packs many
 * routes reads it once. */
void rib_stats_redist_route_update(rib_stats_redist_t *s, uint32_t paths, int advertise, uint64_t now = 0);
void rib_stats_redist_opaque_update(rib_stats_redist_t *s, uint32_t type, uint32_t entries);
void rib_stats_redist_srv6_update(rib_stats_redist_t *s);
void rib_stats_client_redist_delete(rib_stats_redist_t *s);

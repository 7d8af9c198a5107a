/*
 * Redistribution: what a client reads of the route database.
 *
 * rib_server_redist_reg.cc  registration (full table and per protocol),
 *                           unregistration, reset, route-convergence markers,
 *                           client markers on the table's change queues and
 *                           the deleted heads those markers still owe.
 * rib_server_redist.cc      the fetch: client notification, the update
 *                           header and flags, the walk of the client's most
 *                           urgent out-of-sync table from its markers.
 * rib_server_redist_protos.cc per-protocol registrations: the walk of the
 *                           protocols' change queues, the route filter, and
 *                           the route database's hooks into those queues.
 * rib_server_redist_read.cc what each fetch read (trace, counters, history).
 * rib_server_route_encode.cc the records of the update stream (route
 *                           messages, converge records, V0/V1 framing, IID
 *                           updates).
 * rib_redist_auto_reg.cc    automatic registration of subscriber instances.
 * rib_redist_parent.cc      inherited (child) registrations.
 * rib_redist_grid.cc        the GRID-updates receiver.
 * rib_redist_marker.cc,     route-convergence marker and NHID records.
 * rib_redist_nhid.cc
 *
 * Lock order: client (lookup), table (write), client mutex.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_core_hooks.h"
#include "rib_db.h"
#include "zumet.h"

struct rib_route_head_t;
struct rib_route_proto_t;

/* Trace points of the "rib-fundle" buffer. */
#define RIB_TP_REDIST_FUNDLE_REG 0x50400000bULL    /* table, client, parent, from parent, group */
#define RIB_TP_REDIST_FUNDLE_UNREG 0x50400001fULL  /* table, client, -1, 0, group */
#define RIB_TP_REDIST_CHILD_OUTSYNC 0x304000010ULL /* client, table, group */
#define RIB_TP_REDIST_FUNDLE_CLOSE 0x20400000cULL  /* client, group */

/* Update header flags. */
#define RIB_UPDATE_FLAG_EOD 0x1u
#define RIB_UPDATE_FLAG_STATE_SYNC_DONE 0x2u
#define RIB_UPDATE_FLAG_TABLE_CONVERGED 0x4u
#define RIB_UPDATE_FLAG_DISCONNECT 0x10u

/* RIB_UPDATE_HDR_LEN: rib_core_hooks.h */
#define RIB_UPDATE_REC_V1_LEN 16u
#define RIB_UPDATE_REC_V0_LEN 8u

/* The update stream's headers as they stand in the buffer: every field
 * big-endian (rib_update_header_put and friends write them). */
struct __attribute__((packed)) rib_update_header {
    uint32_t length; /* the update, this header included */
    uint16_t flags;
    uint16_t reserved;
};
struct __attribute__((packed)) rib_update_record_header_v1 {
    uint32_t tableid;
    uint16_t type;
    uint16_t reserved;
    uint32_t subtype; /* message kind of protocol-buffer records */
    uint32_t length;  /* the record, this header included */
};
struct __attribute__((packed)) rib_update_record_header_v0 {
    uint32_t tableid;
    uint16_t length;
    uint16_t type;
};
static_assert(sizeof(rib_update_header) == RIB_UPDATE_HDR_LEN, "update header");
static_assert(sizeof(rib_update_record_header_v1) == RIB_UPDATE_REC_V1_LEN, "V1 record header");
static_assert(sizeof(rib_update_record_header_v0) == RIB_UPDATE_REC_V0_LEN, "V0 record header");
void rib_update_header_put(uint8_t *dst, uint32_t length, uint16_t flags);
void rib_update_record_header_v1_put(uint8_t *dst, uint32_t tableid, uint16_t type, uint32_t subtype,
                                     uint32_t length);
void rib_update_record_header_v0_put(uint8_t *dst, uint32_t tableid, uint16_t type, uint16_t length);

/* Record types (rib_updatemode). */
#define RIB_UPD_ROUTE 2u
#define RIB_UPD_FIB 3u
#define RIB_UPD_CONVERGE 7u
#define RIB_UPD_ROUTE2 10u
#define RIB_UPD_REDIST_CONVERGE 12u
#define RIB_UPD_OPAQUES_CONSUMER 18u
#define RIB_MSG_KIND_ROUTE 51u
#define RIB_MSG_KIND_PROTOID 47u
#define RIB_UPD_PROTOID_MAP 16u
#define RIB_UPD_OPAQUE 17u
#define RIB_MSG_KIND_OPAQUE 50u

/* Notification types of a route record. */
enum rib_client_route_notf_t {
    RIB_NOTF_NONE = 0,
    RIB_NOTF_ACTIVE = 1,
    RIB_NOTF_BACKUP = 2,
    RIB_NOTF_DELETED = 3,
    RIB_NOTF_DELETED_BACKUP = 4,
    RIB_NOTF_SUPPRESS = 5,
};

/* Registration option bits: rib_client_redist.h. */
/* Table registration flag bits. */
#define RIB_REDIST_TBL_PROTOS 0x1u
#define RIB_REDIST_TBL_CONVERGE_SENT 0x2u
#define RIB_REDIST_TBL_FIB_OR_OPAQUE 0x10u
/* Pack flags of the route encoding. */
#define RIB_REDIST_TBL_QUARANTINE 0x20u
#define RIB_REDIST_TBL_ENCAP_KEYS 0x40u
#define RIB_REDIST_TBL_NO_PATH_CAP 0x80u
#define RIB_REDIST_TBL_CONNECTED_NH 0x400u
#define RIB_REDIST_TBL_PACK_FLAGS 0x4E0u

#define RIB_PROTOID_FULL_TABLE 0xFFFEu
#define RIB_PROTOID_FAILED16 0xFFFFu

/* ---- registration (rib_server_redist_reg.cc) */

/* Protocol id (0xFFFE full table, 0 opaque only, 0xFFFF failure); the
 * status through *status. Update modes 2, 10 and 18 are served; update
 * mode 3 (update groups) is refused with 0xA2D28A00. A full-table
 * registration with a parent (0xFFFF: none) follows the parent client's
 * registration of the table (rib_redist_parent.h). */
uint16_t rib_redist_register(rib_client_id_t id, uint32_t tableid, const char *proto, const char *inst,
                             uint16_t mode, rib_client_id_t parent, int from_parent, uint32_t opts,
                             uint64_t reg_flags, zumet *status);
uint16_t rib_redist_unregister(rib_client_id_t id, uint32_t tableid, const char *proto, const char *inst,
                               uint32_t opaque_flags, zumet *status);
/* Drops every registration of a closing client (client held for writing). */
void rib_redist_unregister_all(rib_client_t *c);
zumet rib_server_redist_reset(rib_client_id_t id, uint32_t tableid);
void rib_redist_register_rcmd_enable(rib_client_id_t id, uint32_t tableid, const char *proto, const char *inst,
                                     zumet *status);

/* Client markers on the table's change queues 2..13 (table write-locked,
 * client mutex held). add: at the queue heads; 1 when changes wait. */
int rib_db_add_client(rib_db_t *db, rib_client_redist_table_t *t);
void rib_db_remove_client(rib_db_t *db, rib_client_redist_table_t *t);
/* The table's members are about to be freed (collection write-locked):
 * every client marker leaves its queues; the registrations stay, their
 * markers off every queue. */
void rib_redist_table_gone(rib_db_t *db);
/* The same, after the parent registration's markers when from_parent is
 * set and the registration has a parent. */
int rib_db_add_client_from_parent(rib_db_t *db, rib_client_redist_table_t *t, int from_parent);
/* A child's markers go to just before its parent's, wherever each stands:
 * the child has read what the parent has, no more (its levels unchanged).
 * Queues where either has no marker are left. */
void rib_db_client_markers_to_parent(rib_db_t *db, rib_client_redist_table_t *t);
/* Moves a client's marker of a queue to just before `before` (null: the
 * tail), settling the deleted heads it passes. */
void rib_redist_marker_move(rib_db_t *db, rib_dtl_link_t *marker, rib_dtl_link_t *before);

/* A head that lost its last route: true when it stays queued (no longer in
 * the route tree) until every client marker ahead of it has passed; false
 * when no client can still read it and the caller frees it. */
bool rib_redist_keep_deleted_head(rib_db_t *db, rib_route_head_t *h);

/* A protocol of the table is known to clients that read protocol ids
 * (table write-locked): queued once, its readers woken. */
void rib_redist_proto_added(rib_db_t *db, struct rib_proto_s *proto);

/* True while client markers sit on the table's queues (table locked). */
bool rib_redist_table_has_readers(rib_db_t *db);

/* The table counts as converged once its start-up has ended. */
bool rib_redist_table_converged(rib_db_t *db);
/* At the end of a table's start-up: a whole-table reader of that table
 * (arg: the table id) that still owes its redistribution-converged record
 * goes out of sync on the converge queue and is woken, so it gets the
 * record though nothing else changes. Client walk function; 0. */
int rib_redist_startup_wake_full_table(rib_client_t *c, void *arg);

/* ---- per-protocol redistribution (rib_server_redist_protos.cc) */

struct rib_route_advertisement_t;

/* What the route filter makes of a route for a protocol registration:
 * RIB_NOTF_ACTIVE, _DELETED or _SUPPRESS; *row the filter row that applied
 * (3 when none). Without a route: Deleted. */
int rib_server_redist_route_filter(const rib_client_redist_table_proto_t *p, const rib_route_proto_t *r, int *row);
/* Whether the head of active route a still concerns the registration; the
 * advertisement to send with it through *adv, and *adv_only when only an
 * advertisement made it of interest. */
bool rib_server_redist_head_wanted(const rib_client_redist_table_t *t, const rib_route_proto_t *a,
                                   const rib_route_advertisement_t **adv, bool *adv_only);
/* The protocol walk of a registration with a protocol list: every
 * protocol's changes after the client's marker, written at *pos. Table
 * write-locked, client mutex held. Returns the records packed; *no_room
 * when a record did not fit. */
uint32_t rib_server_redist_pack_protos(rib_db_t *db, rib_client_t *c, rib_client_redist_table_t *t, uint8_t **pos,
                                       int64_t *left, bool *no_room);
/* Whether the redistribution converge may be sent: no registered protocol
 * still owes its initial update. */
bool rib_server_redist_protos_complete(rib_db_t *db, rib_client_t *c, const rib_client_redist_table_t *t);

/* The client's marker of a protocol registration goes on (at the head) or
 * off the protocol's change queue (table write-locked, client mutex held).
 * in: 1 when changes wait for the client. */
int rib_redist_proto_marker_in(rib_db_t *db, rib_client_redist_table_proto_t *p);
void rib_redist_proto_marker_out(rib_db_t *db, rib_client_redist_table_proto_t *p);
/* Every protocol marker of a registration off its queue. */
void rib_redist_proto_markers_out(rib_db_t *db, rib_client_redist_table_t *t);

/* Route database hooks (table write-locked). Before a route add: the
 * current first route of the prefix, when protocol readers exist. */
rib_route_proto_t *rib_redist_proutes_before(rib_db_t *db, const uint8_t *prefix, uint8_t len);
/* After a route add or change: the route, and the old and new first
 * routes when they differ, move to the tails of their protocols' queues. */
void rib_redist_proutes_after(rib_db_t *db, rib_route_proto_t *r, rib_route_proto_t *old_first);
/* A route lost its last path: true when it stays, path-less, at the tail
 * of its protocol's queue until that protocol's readers have passed it
 * (collected by the protocol's garbage collection); false when the caller
 * frees it. */
bool rib_redist_proute_keep_deleted(rib_db_t *db, rib_proto_s *proto, rib_route_head_t *h, rib_route_proto_t *r);
/* The first route r of h is about to go: the one after it is requeued for
 * its protocol's readers. */
void rib_redist_first_proute_leaving(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r);
/* Every producer of the protocol finished its update: its readers are
 * woken to learn that the redistribution has converged. */
void rib_redist_proto_update_complete(rib_proto_s *proto);
/* An advertisement was set or withdrawn: it moves to the tail of its
 * protocol's queue, readers woken. */
void rib_redist_advert_changed(rib_db_t *db, rib_route_advertisement_t *a);
/* An advertisement about to be freed leaves its protocol's queue. */
void rib_redist_advert_unlink(rib_db_t *db, rib_route_advertisement_t *a);
/* After a best-route change: each advertisement of the head moves to the
 * tail of its protocol's queue, readers woken. */
void rib_server_update_advertisements(rib_db_t *db, rib_route_head_t *h);

/* ---- fetch (rib_server_redist.cc) */

/* Builds the client's next update at buf (size bytes, hdr_size reserved
 * before it by the caller); returns its length, 0 when nothing was packed. */
uint32_t rib_server_notify(uint16_t client_id, uint8_t *buf, uint32_t size, uint32_t hdr_size, zumet *err);

/* The fetch kinds of the read trace (debug-string indexes). */
enum {
    RIB_FETCH_KIND_UNKNOWN = 40,
    RIB_FETCH_KIND_TABLE_EVENT = 41,
    RIB_FETCH_KIND_CLEAR = 42,
    RIB_FETCH_KIND_NH = 43,
    RIB_FETCH_KIND_COOKIES = 44,
    RIB_FETCH_KIND_FIB_UG = 45,
    RIB_FETCH_KIND_REDIST = 46,
    RIB_FETCH_KIND_DISCONNECT = 47,
    RIB_FETCH_KIND_GRID = 48,
    RIB_FETCH_KIND_SRV6 = 83,
    RIB_FETCH_KIND_SLOTS = 84
};

/* Table data of one fetch (client held, mutex not held): tables packed
 * until a stop reason, at most budget tables (0: no limit; negative:
 * none). Returns the bytes left. A protocol client gets one table. */
int64_t rib_server_pack_redist_updates_wrapper(rib_client_t *c, uint8_t *buf, int budget, int64_t capacity,
                                               int64_t bytes_left, uint32_t *tableid, int *prio, bool *eod_needed,
                                               bool *data_packed, bool *caught_parent, uint32_t *fib_entries,
                                               zumet *err);

/* A FIB update-group notice waiting on the client's notice queue. */
struct rib_client_fib_ug_updates_t {
    rib_dtl_link_t link;
    uint32_t kind;
    uint32_t default_group;
    uint32_t value;
    uint32_t num_nodes;
    uint32_t nodes[];
};
/* The notices that fit, each a type-15 record after an update header at
 * buf (client mutex held); the update's length, 0 when none fitted (the
 * bytes left then unchanged). */
uint32_t rib_server_pack_fib_ug_notices(rib_client_t *c, uint8_t *buf, int64_t *left);

/* ---- what a fetch read (rib_server_redist_read.cc) */

struct rib_redist_read_stats {
    uint64_t reads;
    uint64_t bytes;
    uint64_t eods;
    uint64_t by_kind[RIB_FETCH_KIND_SLOTS];
    uint32_t last_kind;
};
struct rib_client_notif_event {
    uint64_t time_ns;
    uint32_t event; /* 1 pulse, 2 select, 3 read */
};
/* Debug line, trace record and read counters of one fetch. */
void rib_server_client_read_trace(rib_client_t *c, uint32_t tableid, int converged, uint32_t kind, int bytes);
/* End of data: counted, and a "read" event in the client's history. */
void rib_server_client_read_eod(rib_client_t *c);
bool rib_server_client_read_stats_get(uint16_t client_id, rib_redist_read_stats *out);
/* The client's history, oldest first; the number of events copied. */
uint32_t rib_server_client_notif_history(uint16_t client_id, rib_client_notif_event *out, uint32_t max);
void rib_server_client_read_forget(uint16_t client_id);

/* The route the table walk reports for a head: its first route, or, when
 * that has only PIC paths and the registration lacks flag 0x40, the route
 * that lost its paths to it (private flag "old active", cleared here). */
const rib_route_proto_t *rib_server_redist_table_walk_route(const rib_client_redist_table_t *t, rib_route_head_t *h);

/* ---- records (rib_server_route_encode.cc) */

/* Encodes the route message of (head, route) into buf: its length, which is
 * above size when it did not fit. r null: a withdrawal of the prefix. */
size_t rib_server_redist_route_gpb_encode(const rib_route_proto_t *r, const rib_route_head_t *h, uint32_t tableid,
                                          int notf, uint32_t pack_flags, uint8_t *buf, size_t size);
/* One route record of the client's form at dst; 0 with *left lowered, or
 * 0x42D29200 when it does not fit (nothing written). */
zumet rib_server_redist_pack_route(rib_client_t *c, const rib_route_proto_t *r, const rib_route_head_t *h,
                                   uint32_t tableid, uint16_t type, int notf, uint8_t *dst, int64_t *left);
/* The same with the table registration's pack flags. */
zumet rib_server_redist_pack_route_flags(rib_client_t *c, const rib_route_proto_t *r, const rib_route_head_t *h,
                                         uint32_t tableid, uint16_t type, int notf, uint32_t pack_flags,
                                         uint8_t *dst, int64_t *left);
/* A route record with everything the walks choose: an advertisement whose
 * values override the paths' (or null), a protocol id other than the
 * route's (protoid_set), the registration's redistribution flags. */
struct rib_route_advertisement_t;
/* What one route record carried, for the route history. */
struct rib_route_hist_stats_t {
    uint32_t paths_packed;
    uint32_t nnh_packed;
    uint32_t sids_packed;
};
struct rib_redist_route_args {
    const rib_route_proto_t *r;
    const rib_route_head_t *h;
    rib_db_t *db; /* the route's table: with pack flag 0x40 its ids are looked up; null none */
    const rib_route_advertisement_t *adv;
    uint32_t tableid;
    int notf;
    uint32_t pack_flags;
    uint32_t redist_flags;
    uint32_t attr_flags;
    uint16_t protoid;
    bool protoid_set;
    rib_route_hist_stats_t *stats; /* out, or null: what the record carries */
    /* Attribute arrays to send: bit n for kind n (0 MVPN, 1 path route
     * targets, 2 VRF-import route targets, 3 source-AS route targets, 4
     * source route distinguishers, 5 segmented next hops). */
    uint32_t route_opts;
};
#define RIB_ROUTE_OPT_MVPN 0x1u
#define RIB_ROUTE_OPT_SOURCE_RD 0x10u
size_t rib_server_redist_route_encode_args(const rib_redist_route_args *a, uint8_t *buf, size_t size);
zumet rib_server_redist_pack_route_args(rib_client_t *c, uint16_t type, const rib_redist_route_args *a, uint8_t *dst,
                                        int64_t *left);
/* An internal-id update as the IID manager hands it over: the context of
 * the id (types 1 EVPN-VPWS, 2 LSS, 3 EVPN-ELAN, 4 AFT-NHG,
 * 5 L2VPN-IP-TUNNEL, 6 SL-ID), the id, its protocol and the
 * out-of-resources flag. */
struct rib_iid_ctx_rec {
    uint32_t type;
    uint32_t evi, eth_tag, kind;     /* 1, 3, 5 */
    uint8_t esi[10];                 /* 3, 5 */
    uint8_t nh[16];                  /* 2, 3, 5 */
    uint32_t opaque_id, encap;       /* 3, 5 */
    uint32_t headend_type, fmt, ifh; /* 2 */
    uint32_t num_sids;               /* 2 */
    const uint8_t (*sids)[16];
    uint32_t vrf_id; /* 4 */
    uint64_t aft_id;
    uint16_t policy_id; /* 6 */
    uint32_t preference;
    const char *sl_name;
};
struct rib_iid_update_rec {
    rib_iid_ctx_rec ctx;
    uint32_t iid;
    uint16_t protoid;
    uint32_t oor;
};
/* An IID update to a client: 0 (nothing encoded for an LSS context),
 * 0xA2D28000 without buffer, record or length out, 0x42D2B000 when it does
 * not fit. */
zumet rib_server_encode_iid_update(uint8_t *buf, size_t size, const rib_iid_update_rec *u, bool del, size_t *len);
/* An IID entry (context with its SIDs, and the id): 0, 0xA2D28000 for a
 * missing argument or size 0, 22 when nothing was encoded. */
zumet rib_server_encode_iid_entry(const rib_iid_update_rec *e, uint8_t *buf, size_t size, size_t *len);

/* The pack flags a full-table registration of that client gets from its
 * option bits (another RIB process only), into *flags. */
void rib_redist_pack_flags_apply(const char *proc_name, uint32_t opts, uint32_t *flags);
/* Applies a registration's option bits: 0x4 sends the converge record
 * again; a protocol registration (rp) takes the copied bits, each set or
 * cleared; a full-table one the pack flags. Client mutex held. */
void rib_redist_register_process_flags(rib_client_t *c, rib_client_redist_table_t *t,
                                       rib_client_redist_table_proto_t *rp, uint32_t opts);
/* How one protocol-buffer record is written: the encoder writes the message
 * and returns its length (a length above the space means it did not fit);
 * post_pack runs after a record was written. The table id is the explicit
 * one, else the registration's, else 0. */
struct gpb_encoding_visitor;
typedef size_t (*rib_gpb_encode_fn)(const gpb_encoding_visitor *v, uint8_t *out, size_t space);
struct gpb_encoding_visitor {
    rib_gpb_encode_fn encode;
    void (*post_pack)(const gpb_encoding_visitor *v, const uint8_t *rec, uint32_t len);
    const rib_client_redist_table_t *tinfo;
    uint32_t tableid;
    rib_client_t *client;
    uint16_t type;
    uint32_t kind;
    void *ctx;
};
/* One protocol-buffer record of the client's form (V0 for versions below 2,
 * else V1) at dst. 0 with *left lowered; 0x42D29200 when it does not fit;
 * an error when a V0 record would pass 65535 bytes (skipped, nothing
 * written). dst is not advanced. */
zumet rib_server_redist_pack_gpb_message(const gpb_encoding_visitor *v, uint8_t *dst, int64_t *left);
/* A registration's protocol registrations leave (an automatic registration
 * first); a protocol nothing else holds is deleted. Client mutex held; db
 * may be null when the table is gone. */
void rib_redist_table_release_protos(rib_db_t *db, rib_client_redist_table_t *t);
/* A registration leaves its table: children detached, its parent left,
 * opaque queues, the protocol-id marker and its change-queue markers. */
void rib_redist_full_table_remove(rib_db_t *db, rib_client_redist_table_t *t);
/* Option 0x80: the protocol-id marker goes to the head of the table's
 * protocol queue; true when a protocol follows it (ids owed). */
bool rib_redist_proto_ids_marker_set(rib_db_t *db, rib_client_redist_table_t *t);

/* Whether r is the head's active route for redistribution: its first
 * route, with more than PIC paths. */
bool rib_route_proto_is_active(const rib_route_proto_t *r, const rib_route_head_t *h);
/* The advertising protocols of field 27 into ids (room for 96). */
uint32_t rib_server_route_proto_ids_fill(const rib_route_head_t *h, const rib_route_proto_t *r, uint32_t *ids);

/* The table walk at class cls from the client's marker of that class
 * (table write-locked, client mutex held): records packed, and whether it
 * stopped for lack of room. */
struct table_walk_out {
    uint32_t packed;
    bool no_room;
};
table_walk_out rib_server_redist_pack_table(rib_client_t *c, rib_db_t *db, rib_client_redist_table_t *t, int cls,
                                            uint8_t **pos, int64_t *left);
/* The protocol-id map records of the table's protocols after the client's
 * protocol-id marker; records packed. */
uint32_t rib_server_redist_pack_protoids(rib_client_t *c, rib_db_t *db, rib_client_redist_table_t *t, uint8_t **pos,
                                         int64_t *left);

/* A feedback cookie: waiting for every update group (rib_server_feedback_
 * cookies.cc), then on its client's feedback_cookie_q until packed, and
 * freed with rib_feedback_cookie_free. */
/* Where a cookie's marker is (queue_type); 1: it has none, the protocol
 * had nothing pending. */
enum rib_fc_queue_type_t : uint32_t {
    RIB_FC_QUEUE_NONE = 2,          /* in the table's change queue */
    RIB_FC_QUEUE_CLIENT_NOTIFY = 3, /* every group passed: in the client's notify queue */
};
struct rib_client_feedback_cookies_t {
    rib_dtl_link_t cookie_marker; /* kind 13 */
    uint32_t tableid;
    uint16_t protoid;
    uint32_t value;
    uint64_t id; /* creation order; the timer's context */
    rib_client_id_t client_id;
    const void *cookie_cproto; /* identity only: compared, never followed */
    uint64_t table_version;
    /* The change queue the marker waits on: the highest the protocol's
     * changes reached since its last cookie; 14 none (no marker). */
    uint32_t priority;
    uint32_t rearm_index;
    uint32_t rearm_count;
    uint32_t queue_type; /* 1, or a rib_fc_queue_type_t */
    uint64_t created_ns;
    rib_timer_t *timer;
    /* A reason to look again came while its timer was not running (its
     * evaluation under way): that evaluation re-arms at the first step. */
    bool kicked;
    /* The heads its protocol's batches changed since its last cookie carry
     * a cookie epoch of the table in (epoch_last - epoch_span, epoch_last]:
     * forwarding's refusals of those are this cookie's to name. */
    uint16_t epoch_last;
    uint16_t epoch_span;
};
void rib_feedback_cookie_free(rib_client_feedback_cookies_t *k);
/* The FIB walk passed the cookie's marker (table write-locked): it is
 * evaluated again soon. */
void rib_feedback_cookie_rearm(rib_client_feedback_cookies_t *k, bool reset, const char *from);
/* Whether the group client's registration t has sent every change the
 * cookie waits for (table locked, the client's mutex held); first_change,
 * when given, the head of the first route change it has still to send
 * (null when none). */
bool rib_feedback_cookie_registration_passed(const rib_client_redist_table_t *t, uint32_t priority,
                                             uint64_t version, const rib_route_head_t **first_change = nullptr);
/* Tests only: called by an evaluation (the expired cookie's id) once it
 * has chosen the cookies it tests, before it tests them. */
extern void (*rib_feedback_cookie_eval_chosen_hook)(uint64_t id);
/* The cookie that owns a marker link. */
rib_client_feedback_cookies_t *rib_feedback_cookie_from_marker(rib_dtl_link_t *l);
/* Type-14 records of the client's answered cookies into one update at buf
 * (client held, mutex not held): bytes left after it; *packed set when
 * any was written. */
int64_t rib_server_pack_feedback_cookie_updates(rib_client_t *c, uint8_t *buf, int64_t left, bool *packed);
/* Whether any of the client's three next-hop queues holds an update. */
bool rib_client_nh_updates_pending(const rib_client_t *c);
/* Whether SRv6 updates wait for the client: never in this server, which
 * has no SID manager to produce them. */
bool rib_client_srv6_updates_pending(const rib_client_t *c);

/* The route encoder of route records: the visitor's context is the
 * route's rib_redist_route_args. */
size_t rib_server_redist_route_encode_callback(const gpb_encoding_visitor *v, uint8_t *buf, size_t space);
/* A protocol-id map record (type 16) of one protocol. */
zumet rib_server_redist_pack_protoid(rib_client_t *c, uint32_t tableid, const struct rib_proto_s *proto, uint8_t *dst,
                                     int64_t *left);
/* An opaque record (type 17) of a head: the add, or the delete when
 * deleted. */
zumet rib_server_redist_pack_opaque(rib_client_t *c, uint32_t tableid, const struct rib_opaque_head_t *h, bool deleted,
                                    uint8_t *dst, int64_t *left);
/* The opaque data owed to a table registration (class 1), written at *pos.
 * Table write-locked, client mutex held (dropped and taken again around the
 * opaque lock). Returns the records packed. An update group's client (pos
 * null) writes FIB attribute and opaque messages into fib instead; *frozen
 * tells that its group froze meanwhile and nothing was walked. */
uint32_t rib_server_redist_opaques_updates(rib_db_t *db, rib_client_t *c, rib_client_redist_table_t *t, uint8_t **pos,
                                           int64_t *left, bool *frozen = nullptr, struct fib_upd_buf *fib = nullptr);
/* A converge (7) or redistribution-converge (12) record at *pos. */
zumet rib_server_redist_pack_notification(uint8_t **pos, uint8_t *header, int64_t *left, uint32_t tableid,
                                          uint16_t type);

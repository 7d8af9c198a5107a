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
 * rib_server_route_encode.cc the records of the update stream (route
 *                           messages, converge records, V0/V1 framing).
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
#include "rib_db.h"
#include "zumet.h"

struct rib_route_head_t;
struct rib_route_proto_t;

/* Update header flags. */
#define RIB_UPDATE_FLAG_EOD 0x1u
#define RIB_UPDATE_FLAG_STATE_SYNC_DONE 0x2u
#define RIB_UPDATE_FLAG_TABLE_CONVERGED 0x4u
#define RIB_UPDATE_FLAG_DISCONNECT 0x10u

#define RIB_UPDATE_HDR_LEN 8u
#define RIB_UPDATE_REC_V1_LEN 16u
#define RIB_UPDATE_REC_V0_LEN 8u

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

/* Registration option bits (coprin_proto_redist_flags). */
#define RIB_REDIST_OPT_CONVERGE_AGAIN 0x4u
#define RIB_REDIST_OPT_RCMD 0x20u
#define RIB_REDIST_OPT_PROTO_IDS 0x80u
#define RIB_REDIST_OPT_FIB_OR_OPAQUE 0x100u
/* For another RIB process (client names "coprin4", "coprin6") only. */
#define RIB_REDIST_OPT_QUARANTINE 0x200u
#define RIB_REDIST_OPT_ENCAP_KEYS 0x400u
#define RIB_REDIST_OPT_NO_PATH_CAP 0x800u
#define RIB_REDIST_PROTO_COPY_BITS 0x8000107Au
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
/* The same, after the parent registration's markers when from_parent is
 * set and the registration has a parent. */
int rib_db_add_client_from_parent(rib_db_t *db, rib_client_redist_table_t *t, int from_parent);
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

/* ---- fetch (rib_server_redist.cc) */

/* Builds the client's next update at buf (size bytes, hdr_size reserved
 * before it by the caller); returns its length, 0 when nothing was packed. */
uint32_t rib_server_notify(uint16_t client_id, uint8_t *buf, uint32_t size, uint32_t hdr_size, zumet *err);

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
/* The pack flags a full-table registration of that client gets from its
 * option bits (another RIB process only), into *flags. */
void rib_redist_pack_flags_apply(const char *proc_name, uint32_t opts, uint32_t *flags);
/* One protocol-buffer record of the client's form (V0 for versions below 2,
 * else V1) at dst: encode(ctx, buf, space) writes the message and returns
 * its length. 0 with *left lowered; 0x42D29200 when it does not fit; an
 * error when a V0 record would pass 65535 bytes (skipped, nothing written). */
typedef size_t (*rib_gpb_encode_fn)(void *ctx, uint8_t *buf, size_t space);
zumet rib_server_redist_pack_gpb_message(rib_client_t *c, uint32_t tableid, uint16_t type, uint32_t kind,
                                         rib_gpb_encode_fn encode, void *ctx, uint8_t *dst, int64_t *left);
/* A protocol-id map record (type 16) of one protocol. */
zumet rib_server_redist_pack_protoid(rib_client_t *c, uint32_t tableid, const struct rib_proto_s *proto, uint8_t *dst,
                                     int64_t *left);
/* An opaque record (type 17) of a head: the add, or the delete when
 * deleted. */
zumet rib_server_redist_pack_opaque(rib_client_t *c, uint32_t tableid, const struct rib_opaque_head_t *h, bool deleted,
                                    uint8_t *dst, int64_t *left);
/* The opaque data owed to a table registration (class 1), written at *pos.
 * Table write-locked, client mutex held (dropped and taken again around the
 * opaque lock). Returns the records packed. */
uint32_t rib_server_redist_opaques_updates(rib_db_t *db, rib_client_t *c, rib_client_redist_table_t *t, uint8_t **pos,
                                           int64_t *left);
/* A converge (7) or redistribution-converge (12) record at *pos. */
zumet rib_server_redist_pack_notification(uint8_t **pos, uint8_t *header, int64_t *left, uint32_t tableid,
                                          uint16_t type);

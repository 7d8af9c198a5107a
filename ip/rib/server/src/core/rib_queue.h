/*
 * A protocol's queues and life: its routes and advertisements on the
 * change queue, stale marking, the protocol-id update list of its table,
 * the data-store notices of its creation and deletion (sent by timer kind
 * 12, three a second) and the check that deletes a protocol nothing refers
 * to any more. Callers hold the protocol's table for writing unless said
 * otherwise.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_db.h"
#include "rib_proto.h"
#include "rib_route.h"

/* Link kinds on a protocol's change queue. */
#define RIB_DTL_PROUTE 0u
#define RIB_DTL_ADVERT 1u
#define RIB_DTL_PROTO_MARKER 2u
#define RIB_DTL_ROUTE_MARKER 3u
#define RIB_DTL_RCMD_MARKER 11u

/* Pending protocol-id update (flag bits 12-13). */
#define RIB_PROTO_UPDATE_SHIFT 12
#define RIB_PROTO_UPDATE_MASK 0x3000u
#define RIB_PROTO_UPDATE_ADD 1u
#define RIB_PROTO_UPDATE_DELETE 2u
#define RIB_PROTO_FLAG_STALE_LABELS 0x40u
#define RIB_PROTO_FLAG_STALE_RPF 0x4000u

/* Data-store notice operations. */
#define RIB_PROTO_NOTIFY_CREATE 1u
#define RIB_PROTO_NOTIFY_DELETE 4u

void rib_proto_add_route(rib_proto_t *proto, rib_route_proto_t *r);
void rib_proto_remove_route(rib_proto_t *proto, rib_route_proto_t *r);
/* The same, also counted in the table's route counter. */
void rib_proto_add_route(rib_db_t *db, rib_proto_t *proto, rib_route_proto_t *r);
void rib_proto_remove_route(rib_db_t *db, rib_proto_t *proto, rib_route_proto_t *r);
/* Moves the route to the tail: every marker before it sees it again. */
void rib_proto_update_route(rib_proto_t *proto, rib_route_proto_t *r);
void rib_proto_add_advertisement(rib_proto_t *proto, rib_route_advertisement_t *a);
void rib_proto_update_advertisement(rib_proto_t *proto, rib_route_advertisement_t *a);
void rib_proto_remove_advertisement(rib_proto_t *proto, rib_route_advertisement_t *a);
/* Marks the routes and advertisements of a client stale; the count. */
uint32_t rib_proto_mark_routes_stale(rib_proto_t *proto, uint16_t client_id);
/* The table's route of a link on a protocol change queue. */
rib_route_proto_t *rib_proto_route_of_link(rib_dtl_link_t *l);
rib_route_advertisement_t *rib_proto_advert_of_link(rib_dtl_link_t *l);

/* Local labels on the protocol's local-label queue (link kind 10). */
struct rib_route_local_label_t;
void rib_proto_add_local_label(rib_proto_t *proto, rib_route_local_label_t *l);
void rib_proto_remove_local_label(rib_proto_t *proto, rib_route_local_label_t *l);
/* Marks the client's labels stale (flag bit 6); the count. */
uint32_t rib_proto_mark_local_label_stale(rib_proto_t *proto, uint16_t client_id);
/* Heads whose label RPF list belongs to the protocol (link kind 16 in the
 * head's rewrite lists). Adding needs the rewrite lists; removing needs the
 * head's list gone already. */
void rib_proto_add_rpf_head_list(rib_proto_t *proto, rib_route_head_t *h);
void rib_proto_remove_rpf_head_list(rib_proto_t *proto, rib_route_head_t *h);
/* The table's RPF lists of a client (-1: of all) become stale, their
 * counts 0; the number visited. */
uint32_t rib_server_mark_rpf_lists_stale(rib_db_t *db, int client_id);
/* A producer closed with a purge time: with registration flag 0x80 its
 * labels in the protocol, with 0x400 its RPF lists in the table become
 * stale (protocol flag bits 6 and 14); the number marked. */
uint32_t rib_proto_mark_client_data_stale(rib_db_t *db, rib_proto_t *proto, uint16_t client_id,
                                          uint64_t reg_flags);

/* Flag 1: one more route for the information source, 0: one less. */
zumet rib_proto_infosrc_update(int flag, const rib_route_proto_t *r, const uint8_t *infosrc, uint32_t afi);

/* A converge marker at the tail of the protocol's change queue, its readers
 * woken (the table reached its initial convergence). */
void rib_proto_inject_converge_marker(rib_proto_t *proto);
/* Go-active: every protocol of the table not yet announced to the data
 * store is. */
void rib_server_send_db_dravo_notification(uint32_t tableid);

/* A route-convergence-monitoring marker as it waits on a change queue. */
struct rib_rcmd_marker_rec {
    rib_dtl_link_t link;
    uint8_t marker[60];
    uint16_t protoid;
    uint16_t client_id;
    uint8_t copy; /* 1: the table's copy, 0: the protocol's */
};
/* 1 when a reader of the protocol asked for route-convergence markers. */
bool rib_proto_rcmd_enabled(const rib_proto_t *proto);
/* One record on table change queue priority + 5, one on the protocol's
 * change queue, their readers woken. 0. */
zumet rib_server_db_rcmd_marker_install(rib_db_t *db, rib_proto_t *proto, uint16_t client_id,
                                        const uint8_t packed[60], uint8_t priority);

/* Wakes the readers of the table's protocol-id update list and queues the
 * protocol at its tail with the pending update (add or delete). */
void rib_notify_clients_and_update_db_protoid_list(rib_db_t *db, rib_proto_t *proto, uint32_t op);

/* Protocol notices. The record is a fixed layout (table id, protocol id,
 * name, instance), all in host order. */
struct rib_proto_notify_record {
    uint32_t tableid;
    uint16_t protoid;
    char name[RIB_PROTO_NAME_LEN + 1];
    char instance[RIB_PROTO_NAME_LEN + 1];
};
/* 0 with a malloc()ed record, or an error code. */
zumet rib_table_proto_notify_bag_encode(rib_db_t *db, uint16_t protoid, void **out, uint32_t *len);
/* Takes the record over: 1 when queued, 0 when not (the caller frees). */
int rib_table_proto_notify_enqueue(rib_db_t *db, void *data, uint32_t len, uint16_t protoid, uint32_t op);
/* Notices still queued for a table (tests). */
size_t rib_table_proto_notify_pending(uint32_t tableid);
/* Drops a table's notices and timer (the table goes). */
void rib_table_proto_notify_free(uint32_t tableid);
/* Sends with this function in place of the data store (tests); null
 * restores it. */
typedef zumet (*rib_proto_notify_send_fn)(const void *record, uint32_t len, const char *path, uint32_t op);
void rib_proto_notify_send_set(rib_proto_notify_send_fn fn);
/* Registration's announcement of a protocol (once, on the active node). */
zumet rib_proto_notify_created(rib_db_t *db, rib_proto_t *proto);

/* Deletes the protocol when nothing refers to it any more; 1 when it was
 * deleted (the pointer is gone). */
int rib_server_check_and_delete_proto(rib_db_t *db, rib_proto_t *proto);

/* The last reference of a client protocol went: when no client produces
 * the protocol any more it is queued for deletion and collected. */
void rib_client_proto_deleted(rib_db_t *db, uint16_t protoid);
/* Queues the protocol's withdrawal for the protocol-id readers once no
 * client produces it and no departed producer's stale data waits on its
 * purge (table held for writing); nothing when already queued so. */
void rib_proto_withdraw_if_unproduced(rib_db_t *db, rib_proto_t *proto);

/*
 * Protocol instances of a table: one record per protocol name and instance,
 * its id the slot in the table's protocol array (96 slots). The record owns
 * the change queues through which redistribution walks the protocol's
 * routes and carries its priority class and counts. Called with the
 * protocol's table locked (write for changes).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_array.h"
#include "rib_dtl.h"
#include "rib_timer.h"

typedef uint16_t rib_protoid_td;
typedef uint32_t rib_tableid_td;
#define RIB_PROTOID_NONE ((rib_protoid_td)0xFFFF)
#define RIB_PROTO_MAX 96
#define RIB_PROTO_NAME_LEN 40
#define RIB_DTL_PROTOID 14

/* Protocol flags. */
#define RIB_PROTO_FLAG_CONVERGED 0x1u
#define RIB_PROTO_FLAG_EDM_CREATED 0x2u
#define RIB_PROTO_FLAG_LOCAL_SRV6 0x4u
#define RIB_PROTO_FLAG_STALE_ROUTES 0x8u
#define RIB_PROTO_FLAG_GC_SCHEDULED 0x10u
#define RIB_PROTO_FLAG_STALE_OPAQUES 0x20u
#define RIB_PROTO_FLAG_STALE_SRV6 0x80u
#define RIB_PROTO_FLAG_UPDATE_TIMEOUT_LOGGED 0x100u
#define RIB_PROTO_FLAG_INSYNC 0x200u
#define RIB_PROTO_FLAG_NO_ECMP 0x400u
#define RIB_PROTO_FLAG_OUTSYNC_STALE_WAIT 0x8000u
#define RIB_PROTO_FLAG_STATIC 0x800u

typedef struct rib_proto_s {
    char name[RIB_PROTO_NAME_LEN + 1];
    char instance[RIB_PROTO_NAME_LEN + 1];
    rib_tableid_td tableid;
    rib_protoid_td protoid;
    rib_protoid_td master_protoid;
    uint32_t type;
    int16_t num_client_protos_outsync;
    uint16_t num_client_protos_have_stale_data;
    uint32_t converge_version;
    rib_dtl_queue_t changeq;
    rib_dtl_queue_t local_labelq;
    rib_dtl_queue_t rpfq;
    rib_dtl_queue_t srv6_opcodeq;
    rib_dtl_queue_t iid_rwq;
    uint16_t num_clients;
    uint16_t num_redist_clients;
    rib_timer_t *gc_timer;
    uint32_t num_routes;
    uint32_t num_active_routes;
    uint32_t num_deleted_routes;
    uint32_t flags;
    uint8_t priority;
    uint64_t reg_flags;
    rib_dtl_link_t link;
} rib_proto_t;

/* The first protocol with that name and instance (null instance = ""). */
rib_protoid_td rib_proto_find_index(const rib_array_t *protos, const char *name, const char *instance);
/* Existing id, or a new record at the lowest free slot; 0xFFFF when full. */
rib_protoid_td rib_proto_create(rib_array_t *protos, const char *name, const char *instance, rib_tableid_td table);
void rib_proto_delete(rib_proto_t *proto);
/* 0, or 0x42D29A00 when the slot is empty. */
uint32_t rib_proto_lookup(const rib_array_t *protos, rib_protoid_td id, rib_proto_t **out);
/* A protocol that must exist (the process stops when it does not). */
void rib_proto_get(const rib_array_t *protos, rib_protoid_td id, rib_proto_t **out);
void rib_proto_set_priority(rib_proto_t *proto);
/* Inserts a client marker at the head of the change queue; 1 when the
 * client has something to read. */
int rib_proto_add_client(rib_proto_t *proto, bool table_converged, rib_dtl_link_t *marker);
void rib_proto_remove_client(rib_proto_t *proto, rib_dtl_link_t *marker);
void rib_proto_increment_client_count(rib_proto_t *proto);
void rib_proto_decrement_client_count(rib_proto_t *proto);
void rib_proto_set_master_protoid(rib_proto_t *proto, const char *name, const char *instance, rib_protoid_td id,
                                  int clear);
rib_proto_t *rib_server_lookup_master_proto(const rib_array_t *protos, rib_protoid_td master);

/* Names of a table's protocol into name and instance (each at most size
 * bytes with the terminator); empty for 0xFFFF or an unknown id. */
struct rib_db_t;
void rib_db_proto_name_get(const rib_db_t *db, rib_protoid_td id, char *name, char *instance, size_t size);

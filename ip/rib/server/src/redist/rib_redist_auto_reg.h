/*
 * Automatic protocol registration: a consumer that registers the protocol
 * "subscriber" without an instance is registered, protocol by protocol,
 * for every subscriber instance the table has or gets. Lists of pending
 * registrations are built under the locks and run after all are released.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "zumet.h"

#define RIB_PROTO_TYPE_SUBSCRIBER 27u
#define RIB_PROTO_FLAG_WITHDRAWN 0x2000u
#define RIB_REDIST_OPT_SUBSCRIBER 0x80000000u

struct rib_redist_auto_reg_item_t {
    rib_redist_auto_reg_item_t *next;
    uint32_t type;  /* protocol type (27 subscriber) */
    uint32_t flag;  /* 1 register, 0 unregister */
    char inst[41];
};

struct rib_redist_auto_reg_list_t;
typedef struct chunk_s chunk_t;
/* The pools of pending automatic-registration items ("Proto Instance
 * Info", 64-byte elements) and lists ("Augo Proto Reg List", 40 bytes),
 * in 4096-byte chunks; null when memory is exhausted. */
chunk_t *rib_db_proto_instance_chunk_create();
chunk_t *rib_db_auto_proto_reg_chunk_create();

struct rib_redist_auto_reg_list_t {
    rib_redist_auto_reg_list_t *next;
    rib_client_id_t client_id;
    uint32_t tableid;
    uint32_t count;
    rib_redist_auto_reg_item_t *items;
    rib_redist_auto_reg_item_t **items_tail;
};

/* Turns automatic registration of the client's registration of the table
 * on or off (the protocol id of the request is kept for show). 0, or
 * 0x42D28C00 when the client or its registration is missing, the table's
 * lookup error, 0xA2D28200 when a list cannot be had. Takes and releases
 * every lock itself; runs what it queued afterwards. */
zumet rib_redist_table_register_auto_proto_reg(rib_client_id_t id, uint32_t tableid, int enable, uint16_t protoid);

/* Queues on the client the registrations (or, not enabling, the
 * withdrawals) of the subscriber protocols behind the registration's link
 * on the table's protocol queue, then moves the link to the tail. Table
 * write-locked, client mutex held. 0 or 0xA2D28200. */
zumet rib_redist_auto_proto_reg_record(rib_db_t *db, rib_client_redist_table_t *t, int enabling);

/* Clears the automatic registration of t and takes its link off the
 * protocol queue (table write-locked, client mutex held). */
void rib_redist_table_auto_proto_reg_clear(rib_db_t *db, rib_client_redist_table_t *t);

/* Runs and frees the lists (no lock held). */
void rib_redist_auto_proto_reg_process(rib_client_id_t id, rib_redist_auto_reg_list_t *pending);

/* A protocol joined the table's protocol queue (table write-locked): every
 * automatic registration of the table records what now lies behind it. */
void rib_redist_auto_reg_proto_added(rib_db_t *db);

/* Frees lists never run (client going away). */
void rib_redist_auto_reg_lists_free(rib_redist_auto_reg_list_t *l);

/* The synchronous redistribution request (command 12): bit 0 of flags
 * registers, else unregisters; "subscriber" without an instance also turns
 * automatic registration on (after registering) or off (before). */
uint16_t rib_redist_sync_request(rib_client_id_t id, uint32_t tableid, const char *name, const char *inst,
                                 uint16_t mode, rib_client_id_t parent, int from_parent, uint32_t flags,
                                 zumet *status);

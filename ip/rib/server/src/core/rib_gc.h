/*
 * Garbage collection: the sweeps that delete a client's routes of a
 * protocol (all of them or only the stale ones), and the collectors per
 * protocol (timer kind 1) and per table (timer kind 2) that free what no
 * reading client still has to see. Sweeps and collectors run with the
 * table write-locked.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_proto.h"
#include "zumet.h"

#define RIB_GC_ALL_CLIENTS 0xFFFFu
/* Private route marks that ask for a collection run. */
#define RIB_PROUTE_PRIV_GC_REQUESTS 0x0106u

/* Counts of one route sweep (the client protocol's statistics). */
struct rib_gc_sweep_stats {
    uint32_t routes;
    uint32_t paths;
};

/* Deletes the paths of the client's routes (0xFFFF: every client) of the
 * protocol; with stale only, of the routes still marked stale. The number
 * of routes deleted. */
uint32_t rib_server_gc_sweep_client_routes(rib_db_t *db, rib_proto_t *proto, uint16_t client_id, int stale_only,
                                           rib_gc_sweep_stats *stats);

/* Deletes the client's (0xFFFF: every client's) local labels of the
 * protocol; with stale only, the stale ones. The number deleted. */
uint32_t rib_server_gc_sweep_client_local_labels(rib_db_t *db, rib_proto_t *proto, uint16_t client_id,
                                                 int stale_only);
/* Detaches the RPF lists the client (-1: any) owns from the protocol's
 * heads; with stale only, the stale ones. The number detached. */
uint32_t rib_server_gc_sweep_client_rpf_lists(rib_db_t *db, rib_proto_t *proto, int client_id, int stale_only);
/* Local labels, then RPF lists of the client in the protocol. */
void rib_server_gc_sweep_client_proto_data(rib_db_t *db, rib_proto_t *proto, uint16_t client_id, int stale_only);
/* The same, all of it, for a protocol given by id (none: nothing). */
void rib_server_gc_sweep_client_proto_data_by_id(rib_db_t *db, uint16_t protoid, uint16_t client_id);

/* The client whose marker holds back what follows it on a change queue,
 * or null for a marker that holds nothing back (the internal client of a
 * consistency checker's update group); what names the walk in the debug
 * line ("proto", "db", "opq"). */
rib_client_t *rib_gc_marker_blocking_client(rib_dtl_link_t *marker, const char *what);

void rib_server_gc_proto_schedule(rib_proto_t *proto);
void rib_server_gc_db_schedule(rib_db_t *db);
/* The period of a deleted table's collector for r in [0, 1): 30 to 38 s. */
uint32_t rib_gc_deleted_table_period(double r);

/* Timer kind 1's context for a protocol. */
uint64_t rib_gc_proto_timer_context(uint32_t tableid, uint16_t protoid);
void rib_server_gc_proto(uint32_t tableid, uint16_t protoid);
/* 1 when the protocol was deleted. */
int rib_gc_proto(rib_db_t *db, rib_proto_t *proto);
void rib_server_gc_db(uint32_t tableid);
/* Set only by tests, so a test can act in a gap of the table collector:
 * called with "empty" once it found a deleted table empty, before the
 * table is removed. No lock held. */
extern void (*rib_gc_db_test_point)(const char *point);
/* 1 when the (deleted) table is empty and may be removed. */
int rib_gc_db(rib_db_t *db);

/* Runs every scheduled protocol collector of the table now. */
void rib_test_trigger_proto_gc(uint32_t tableid);
/* The test trigger: collectors of the IID table (selector 1) or of the
 * default table, at once. 0. */
zumet rib_server_gc_trigger(uint32_t selector);

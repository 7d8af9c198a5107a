/*
 * Out-of-sync tracking of producers: a client protocol is out of sync from
 * its registration or its next route change until it says its update is
 * complete (sync item, converge item, update-complete request) or its
 * 1800 s timer fires. When every producer of a protocol is in sync and no
 * departed producer's stale data waits, the protocol's stale routes go.
 * Called with the table write-locked and the client held.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_proto.h"
#include "zumet.h"

void rib_server_db_proto_outsync(rib_db_t *db);
int rib_server_db_proto_insync(rib_db_t *db);

void rib_server_client_proto_outsync(rib_db_t *db, rib_proto_t *proto, rib_client_proto_t *cp, uint64_t ts,
                                     const char *reason);
/* A route change of a producer: out of sync unless it registered as
 * exempt (registration flag 0x100). */
void rib_server_client_proto_route_changed(rib_db_t *db, rib_proto_t *proto, rib_client_proto_t *cp, uint64_t ts);
/* The client protocol must be out of sync; returns the table's in-sync
 * result when the protocol became fully in sync, else 0. */
int rib_server_client_proto_sync(rib_db_t *db, rib_client_proto_t *cp, rib_proto_t *proto);
/* Update complete (batch item 3, request 19): syncs an out-of-sync client
 * protocol and counts the completion; the sync's result. */
zumet rib_server_client_proto_update_complete(rib_db_t *db, rib_client_proto_t *cp, rib_proto_t *proto);
/* Converge item: 0, or 0xa2d28000 for a version ahead of the table. */
zumet rib_server_client_proto_converge(rib_db_t *db, rib_proto_t *proto, rib_client_proto_t *cp, uint32_t final,
                                       uint32_t version);
/* Stops the out-of-sync timer, dropping its reference when it ran. */
void rib_client_proto_stop_outsync_timer(rib_client_proto_t *cp, rib_db_t *db);

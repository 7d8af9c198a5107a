/*
 * Synchronous commands answered from the route database: protocol
 * registration, unregistration, modification and lookup, table status,
 * purge, first hop, is-connected, best local address, default source,
 * route lookup and route listing. Each fills the reply (status first,
 * big-endian) and returns its length; a request shorter than its command's
 * body gets 0xa2d28000.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_client.h"
#include "zumet.h"

/* True when the command is served here. */
bool rib_lwm_request_served(uint32_t cmd);
size_t rib_lwm_request_handle(rib_client_id_t id, uint32_t cmd, uint8_t *msg, size_t len, uint8_t *reply,
                              zumet *status);

#include "rib_db.h"
#include "rib_proto.h"

/* Takes a table write-locked for garbage collection. */
zumet rib_server_get_db_for_gc(rib_db_t **db, uint32_t tableid);
/* Purges (command 7): every protocol of the client in the table; one
 * protocol of the client (a non-zero flag: stale data only); one protocol's
 * routes of every client with the client's protocol data. 0x42d29600 when
 * the client has no such record in the table. */
zumet rib_server_purge_client_all_proto_routes(rib_client_id_t id, uint32_t tableid);
zumet rib_server_purge_client_proto_routes(rib_client_id_t id, uint32_t tableid, uint16_t protoid, uint32_t flag);
zumet rib_server_purge_proto_routes(rib_client_id_t id, uint32_t tableid, uint16_t protoid, uint32_t flag);

/* One synchronous route delete (a zero next hop and no interface or tunnel
 * name the whole route): the delete state; *version the head's change
 * count's low byte. Table write-locked, client held. */
int rib_route_delete_internal(rib_client_id_t id, rib_db_t *db, rib_proto_t *proto, rib_client_proto_t *cp,
                              const uint8_t *prefix, uint8_t plen, const uint8_t *nh, uint32_t nh_tableid,
                              uint32_t ifh, uint32_t tunnel_id, uint8_t *version, zumet *err);

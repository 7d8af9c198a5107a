/*
 * Next-hop registrations: the synchronous register and unregister requests
 * (commands 20 and 21; client and table taken inside), the removal of a
 * closing client's registrations (client held for writing), the RIB's own
 * registrations for recursive paths (table write-locked) and a table's
 * counts of resolved and unresolved entries (table held).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_core_hooks.h"
#include "zumet.h"

struct rib_client_s;
typedef struct rib_client_s rib_client_t;
struct rib_db_t;
struct rib_path_t;
struct rib_route_head_t;

/* Returns the interface of the resolution (0 when unresolved) and fills
 * res; *err is 0 once the registration is stored. */
uint32_t rib_route_next_hop_register(uint32_t tableid, uint16_t client_id, const uint8_t *addr, uint32_t plen,
                                     uint32_t exact, uint32_t allow_default, uint32_t ifh, rib_nh_reg_result *res,
                                     zumet *err);
void rib_route_next_hop_unregister(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t exact,
                                   uint32_t allow_default, uint16_t client_id, zumet *err);
void rib_nh_notify_unregister_all_dbs(rib_client_t *c);
void rib_nh_reg_table_counts(rib_db_t *db, uint32_t *resolved, uint32_t *unresolved);

/* The RIB's own registration (client 2501, address/128, allow default and
 * recurse) of a recursive path of the route head h: the path is linked to
 * the entry. A next hop that only resolves through a loop registers
 * nothing and sets *loop. The _no_lock form runs under the next-hop DB
 * mutex. */
zumet rib_server_add_path_to_nh_db(rib_db_t *db, rib_route_head_t *h, rib_path_t *path, bool *loop);
zumet rib_server_add_path_to_nh_db_no_lock(rib_db_t *db, rib_route_head_t *h, rib_path_t *path, bool *loop);
void rib_server_nh_unregister_path_nexthop(rib_db_t *db, rib_path_t *path);
/* Registrations under the key in the table, 0 when none (table held). */
size_t rib_nh_reg_count(rib_db_t *db, const uint8_t *addr, uint32_t plen, uint32_t flags);

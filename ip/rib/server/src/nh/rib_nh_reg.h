/*
 * Synchronous next-hop registrations (commands 20 and 21): a client asks
 * how an address resolves in a table and is recorded as watching it. The
 * registrations are kept per table, address, length and lookup flags, one
 * entry for all clients that asked the same; a departing client's are
 * dropped with it.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_core_hooks.h"
#include "zumet.h"

struct rib_client_s;
typedef struct rib_client_s rib_client_t;

/* Nothing of the client was registered under that key. */
#define RIB_ERR_NH_NOT_REGISTERED 0x42d28c00u
/* The client asked for next-hop tracking. */
#define RIB_CLIENT_FLAG_NH_CLIENT 0x4u
/* rib_nh_reg_result: rib_core_hooks.h */

/* Returns the interface of the resolution (0 when unresolved) and fills
 * res; *err is 0 once the registration is stored. */
uint32_t rib_route_next_hop_register(uint32_t tableid, uint16_t client_id, const uint8_t *addr, uint32_t plen,
                                     uint32_t exact, uint32_t allow_default, uint32_t ifh, rib_nh_reg_result *res,
                                     zumet *err);
void rib_route_next_hop_unregister(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t exact,
                                   uint32_t allow_default, uint16_t client_id, zumet *err);
/* The RIB's own registrations (client 2501, no client record), with the
 * table held by the caller: recorded, and removed as below. */
void rib_nh_reg_register_held(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t exact,
                              uint32_t allow_default, uint16_t client_id);
/* The same with the table already held by the caller. */
void rib_nh_reg_unregister_held(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t exact,
                                uint32_t allow_default, uint16_t client_id, zumet *err);
/* Every registration of the client, in every table. */
void rib_nh_notify_unregister_all_dbs(rib_client_t *c);
/* Registrations under the key, 0 when none (for show and tests). */
size_t rib_nh_reg_count(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t flags);
struct rib_db_t;
/* Registered keys of the table that resolve now and that do not; the
 * caller holds the table. */
void rib_nh_reg_table_counts(rib_db_t *db, uint32_t *resolved, uint32_t *unresolved);

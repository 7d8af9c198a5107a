/*
 * The standby mirror: on the standby node the "rib_standby" thread binds to
 * the active RIB as a client, registers every local table for
 * redistribution and replays what it fetches into the local database on
 * behalf of the "rib_master" client.
 *
 * Locks: the pulse holds the "rib_master" client (collection read lock and
 * client lock) for the whole fetch and takes one table at a time under it;
 * the connection purge checks and clears the connection under the same
 * client lock, so a fetch never runs on a connection being unbound.
 */
#pragma once

#include <stdint.h>

#include <set>
#include <string>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_proto.h"
#include "rib_route_ops.h"
#include "zumet.h"

struct coprin_route2;
struct coprin_path;
struct coprin_nnh;
struct coprin_iid_update;
typedef struct coprin_iid_update coprin_iid_update_t;
struct rib_protoid_map;
struct rib_opaque_update;
struct coprin_srv6_config;
struct coprin_srv6_opcode_entry;
struct coprin_srv6_static_endpoint_entry;

/* Starts the mirror when the process is standby and no "rib_master"
 * client exists yet: the event connection towards the active, the
 * "rib_standby" thread, the client. */
zumet rib_slave_context_init();
/* Switchover: stops the connection's retries and purges the client. */
zumet rib_slave_conn_destroy();
/* Adds the table's (un)registration to the batch towards the active. */
zumet rib_slave_register_table(rib_db_t *db, int reg);
/* Table creation, confirmation (reg 1) and deletion (reg 0) on the standby:
 * the registration goes to the active at once when connected. */
void rib_slave_table_changed(uint32_t tableid, int reg);
/* A table deleted on the mirror: the protocols the "rib_master" clients
 * (the current one and older ones still present) hold in it are closed,
 * their routes going with them. */
void rib_slave_cleanup_table(uint32_t tableid);
/* Every table unregistered (the "rib_master" client went). */
zumet rib_slave_mark_register_table_all();
zumet rib_slave_redist_register_flush();
/* Whether what comes from the active is still applied: on the standby,
 * and after the switchover while the block fetched before it is being
 * replayed (the purge of the "rib_master" client waits for that fetch). */
bool rib_slave_mirroring();
/* The table registry's end of data: on the standby, the last table it
 * names is known, so the mirror may now be complete. */
void rib_slave_registry_eod();
/* The standby's state for show: "in sync" once every table the registry
 * names is registered with the active and a fetch begun after the last
 * registration has ended, "not in sync" before
 * that and after the connection went, "active" on the active. */
const char *rib_slave_sync_text();
/* Why the standby is not in sync ("" in sync and on the active). */
std::string rib_slave_sync_reason();
/* A mirrored route of the table could not be placed (table held): the
 * standby is not in sync, for that reason, until the active has sent the
 * table again and all of it was placed. */
void rib_slave_route_not_placed(uint32_t tableid, const char *why);
/* Whether the table's registration reached the active (for show and tests). */
bool rib_slave_table_registered(uint32_t tableid);
/* The active's answer to a registration batch (the result of its send):
 * one it did not take whole leaves the batch's tables (unsent) out of the
 * registered ones; unsent is emptied either way. True when tables were
 * dropped so. */
bool rib_slave_registration_answered(zumet rc, std::set<uint32_t> &registered, std::set<uint32_t> &unsent);

/* The replay of one fetch. db is the table held (write), at most one. */
struct rib_slave_redist_context_t {
    rib_db_t *db;
    rib_client_t *client;
};

/* Fetch handlers (kinds 8, 6, 15, 17). */
/* The route comes in generic form, paths back to back after its header. */
void rib_slave_redist_cb(uint32_t tableid, coprin_route2 *route, void *ctx);
void rib_slave_table_converge_event(uint32_t tableid, void *ctx);
void rib_slave_protoid_cb(uint32_t tableid, rib_protoid_map *rec, void *ctx);
void rib_slave_buffer_cb(void *ctx);
/* Kind 16: the active's opaque data in force under (type, key), held for
 * the record's protocol by the "rib_master" client; a delete (del
 * non-zero) removes ours. */
void rib_slave_opaque_cb(uint32_t tableid, uint32_t del, rib_opaque_update *rec, void *ctx);
/* Kind 20, on the HA standby only: a GRID sync list (type 46) sets or
 * deletes its keys' encap ids in the local service; an NHID record (type
 * 49) sets (operation 2) or releases (13) an NHID's encap id. */
void rib_slave_grid_cb(void *record, void *ctx, uint32_t type);
/* Kinds 22, 23, 25, default table only: the active's SRv6 settings and
 * locators, opcodes and static endpoints, handed to the SID manager. */
void rib_slave_srv6_cfg_cb(uint32_t tableid, coprin_srv6_config *cfg, void *ctx);
void rib_slave_srv6_opcode_cb(uint32_t tableid, coprin_srv6_opcode_entry *rec, uint32_t flag, void *ctx);
void rib_slave_srv6_static_endpoint_cb(uint32_t tableid, coprin_srv6_static_endpoint_entry *rec, uint32_t flag,
                                       void *ctx);
/* Kind 24: IID updates of the IID table, op 1 a delete. */
void rib_slave_iid_cb(uint32_t tableid, coprin_iid_update_t *rec, uint32_t op, void *ctx);

/* Standby only: the route r that the "rib_master" client mirrored goes
 * (hist may be null). The route result; -3 when the client has no
 * instance of its protocol. */
int rib_slave_delete_rib_master_proute(rib_route_proto_t *r, rib_client_t *client, rib_db_t *db,
                                       rib_server_route_history *hist);
/* Switchover (the process active): the paths the client mirrored take the
 * encapsulation ids the active gave their keys (the ids the standby set),
 * as a producer's paths take theirs (the first interface version only),
 * and NHID entries take the ids the standby set for theirs. */
void rib_slave_keep_mirrored_feids(rib_client_id_t client_id);
/* The local protocol mirroring the active's protocol id, or null. */
rib_proto_t *rib_slave_lookup_proto(rib_db_t *db, uint16_t master_protoid);
/* Makes the context hold that table, releasing another: 0 or 22. */
zumet rib_slave_rib_db_get(rib_slave_redist_context_t *ctx, uint32_t tableid);
void rib_slave_rib_db_release(rib_slave_redist_context_t *ctx);

/* The paths of a mirrored route: the first, and the one after p (null
 * after the last, or where a path would run past len bytes of the route). */
const coprin_path *rib_slave_route_first_path(const coprin_route2 *r, uint64_t len);
const coprin_path *rib_slave_route_next_path(const coprin_route2 *r, uint64_t len, const coprin_path *p,
                                             uint32_t index);
/* A mirrored path's attribute set: typed entries {type, pad, 16-bit
 * length, value}, as the path keeps them. The room holds a full list of
 * next-next hops beside every other type. */
#define RIB_SLAVE_ATTR_ROOM 4608u
struct rib_slave_attr_set {
    uint8_t buf[RIB_SLAVE_ATTR_ROOM];
    uint32_t len;
};
/* Appends one entry: 0, 0x42d2a000 when the type is in the set already,
 * 0x42d2a200 when the entry does not fit the room left. */
zumet rib_slave_attr_append(rib_slave_attr_set *set, uint8_t type, const void *value, uint32_t len);

/* The path's next-next hops as one list entry (type 2) of their first 512:
 * 0 (also for none), 0x42d2a000 when the set holds a list already, or
 * the append's refusal. */
zumet rib_slave_fill_path_nnh(const coprin_nnh *nnh, uint32_t count, rib_slave_attr_set *set);
/* The interface-index entry (type 3, host order): 0 (also for index 0),
 * 0x42d2a000 when the set holds one already. */
zumet rib_slave_fill_path_intf_index(uint32_t intf_index, rib_slave_attr_set *set);
/* The same for a mirrored route's path, a refusal logged with standby
 * debugging (filtered by the route's prefix) and traced. */
zumet rib_slave_fill_route_path_nnh(const rib_client_t *client, const coprin_route2 *route, const coprin_path *path,
                                    uint32_t path_index, rib_slave_attr_set *set);
zumet rib_slave_fill_route_path_intf_index(const rib_client_t *client, const coprin_route2 *route,
                                           const coprin_path *path, uint32_t path_index, rib_slave_attr_set *set);
/* The path's SRv6 SID list into set as the type-4 entry a client writes
 * (none when the path has no SIDs): 0, or the append's refusal, or
 * 0xa2d28000 for more than 24 SIDs; non-zero skips the path. */
zumet rib_slave_fill_route_path_srv6_sid_list(rib_db_t *db, const coprin_route2 *route, const coprin_path *path,
                                              uint32_t path_index, rib_slave_attr_set *set);

/* A mirrored route's arguments from the active's record, the path's
 * attributes in set (which must live until the path is added): 1 filled,
 * 0 the path is skipped. prefix_out holds 16 bytes; client (the
 * "rib_master" one) names the fill failures' traces. */
int rib_slave_fill_route_add_args(rib_server_route_mod_args *a, rib_db_t *db, const coprin_route2 *route,
                                  const coprin_path *path, uint32_t path_index, rib_slave_attr_set *set,
                                  uint8_t *prefix_out, const rib_client_t *client = nullptr);

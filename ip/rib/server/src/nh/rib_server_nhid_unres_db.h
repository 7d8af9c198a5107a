/*
 * Unresolved next-hop ids and interface lookups. The unresolved database
 * remembers, on the standby and during recovery, the routes (type 0) and
 * tracked next hops (type 1) whose paths did not find their NHID entry yet;
 * a 60-second timer (kind 15) retries their mapping. The lookups ask the
 * interface manager for an interface's type (which decides whether it gets
 * NHIDs), for the "Null0" handle and for upgrade translations of handles.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

enum rib_nhid_unres_type : uint8_t {
    RIB_NHID_UNRES_ROUTE = 0,
    RIB_NHID_UNRES_NH = 1,
};

struct rib_nhid_unres_entry_t {
    uint32_t tableid;
    uint8_t addr[16];
    uint8_t type;
    uint8_t prefix_len;
    uint16_t flags; /* 0 for routes; the registration flags of a next hop */
};

struct rib_nhid_unres_db_t;

/* Once (the checkpoint start-up): the database, its lock and its timer,
 * started. 0, or 12 when the lock cannot be had. */
zumet rib_nhid_unres_db_init(rib_nhid_unres_db_t *db);
/* The timer, the records and the lock go. */
void rib_nhid_unres_db_free(rib_nhid_unres_db_t *db);
rib_nhid_unres_db_t *rib_nhid_unres_db_get();
/* Initialised and not freed. */
bool rib_nhid_unres_db_is_open(const rib_nhid_unres_db_t *db);
void rib_nhid_unres_db_timer_start();
/* The entry found or added (null when it cannot be allocated); removal of
 * what is not there changes nothing. Their own lock inside. */
rib_nhid_unres_entry_t *rib_nhid_unres_entry_find_and_add(rib_nhid_unres_db_t *db, const uint8_t *addr,
                                                          uint8_t prefix_len, uint16_t flags, uint32_t tableid,
                                                          uint8_t type);
void rib_nhid_unres_entry_find_and_remove(rib_nhid_unres_db_t *db, const uint8_t *addr, uint8_t prefix_len,
                                          uint16_t flags, uint32_t tableid, uint8_t type);
/* Under the read lock; an entry returned stays while the caller holds the
 * table collection or the table that records it. */
rib_nhid_unres_entry_t *rib_nhid_unres_entry_find(rib_nhid_unres_db_t *db, const uint8_t *addr, uint8_t prefix_len,
                                                  uint16_t flags, uint32_t tableid, uint8_t type);
rib_nhid_unres_entry_t *rib_nhid_unres_db_first_entry(rib_nhid_unres_db_t *db);
rib_nhid_unres_entry_t *rib_nhid_unres_db_next_entry(rib_nhid_unres_db_t *db, const rib_nhid_unres_entry_t *e);
uint32_t rib_nhid_unres_db_count(rib_nhid_unres_db_t *db);

/* Timer kind 15: the retry the program sets (the checkpoint mapping) when
 * records wait, then the timer again. */
void rib_nhid_unres_timer(uint64_t unused);
void rib_nhid_unres_retry_set(zumet (*retry)());

struct event_mgr;
struct rib_server_info;
/* Opens the connection to the interface manager on evm (start-up, main
 * thread): up while the manager is, retried while it is not. 0, or the
 * error of the connection's creation, logged. */
zumet rib_nhid_imc_connect(event_mgr *evm, rib_server_info *info);
/* An upgrade's handle mapping is complete (set by its report or at
 * connect, cleared on disconnect). */
bool rib_imc_ifh_in_sync();
/* Whether the last connection attempt found no interface manager on the
 * node: then no handle waits to be mapped. */
bool rib_imc_absent();
/* Tests: the connection goes. */
void rib_nhid_imc_disconnect_for_test();
/* Tests: the connection reports this condition; the cached "Null0" handle
 * is forgotten. */
void rib_nhid_imc_condition_for_test(unsigned condition);
void rib_imc_null0_forget_for_test();

/* Interface lookups, from any thread. 0 when the interface manager cannot
 * answer. */
uint16_t rib_imc_ifh_type_get(uint32_t ifh);
uint32_t rib_imc_null0_ifh_get();
/* 0 with *new_ifh, or the interface manager's error (22 without it). */
zumet rib_imc_ifh_issu_map(uint32_t ifh, uint32_t *new_ifh);
/* Whether the platform gives NHIDs over the interface (its type). */
bool rib_imc_ifh_supports_nhid(uint32_t ifh);

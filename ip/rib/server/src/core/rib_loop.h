/*
 * Route loop detection and quarantine. A path whose next hop resolves back
 * through the route it belongs to (or deeper than the recursion limit)
 * leaves the route and waits in the table's quarantine; the loop-resolution
 * timer (kind 9) looks at every quarantined prefix again and gives back the
 * paths that no longer loop. Callers hold the table write-locked unless said
 * otherwise.
 */
#pragma once

#include <stdint.h>

#include <vector>

#include "rib_db.h"
#include "rib_path.h"
#include "rib_route.h"
#include "zumet.h"

/* Route-head flag: the head's first route has no usable path because of
 * quarantine. */
#define RIB_HEAD_FLAG_QUARANTINED 0x0002u
/* Table flag: a one-second loop resolution is pending. */
#define RIB_DB_FLAG_LOOP_IMMEDIATE 0x10u
#define RIB_LOOP_PERIOD 10
#define RIB_LOOP_IMMEDIATE_PERIOD 1

/* Resolves a next-hop address of the table recursively over every path. 1
 * when it resolved to an interface (*ifh, *rhead the head of the last path
 * that gave one); *loop is 1 when any path's resolution came back to origin
 * or ran past the recursion limit, and then nothing resolved. expected, when
 * given, is the head the caller found covering nh; another one found is
 * told in the next-hop debug. With log_loop a loop is logged, naming the
 * producer of the route the lookup came back to. */
int rib_server_routing_nexthop_lookup(rib_db_t *db, const uint8_t *nh, const rib_route_head_t *origin,
                                      uint32_t *ifh, rib_route_head_t **rhead, int *loop,
                                      const rib_route_head_t *expected = nullptr, bool log_loop = false);
/* The next-hop debug line of a finished next-hop lookup: what was looked up,
 * the paths it resolved over, the interface, the resolving head and whether
 * it looped. Nothing is formatted with that debugging off. */
void rib_nh_lookup_debug(const uint8_t *addr, uint32_t plen, uint32_t paths, uint32_t ifh,
                         const rib_route_head_t *rhead, bool loop);

/* Moves the looping paths of the head's first route to quarantine. */
zumet rib_server_handle_loop_paths(rib_db_t *db, rib_route_head_t *head, const rib_path_t *paths, uint32_t count);
/* The paths of the head's first route whose next hop loops go to
 * quarantine (what the next-hop side does when it registers a route's
 * paths); the number moved. */
uint32_t rib_server_check_route_loops(rib_db_t *db, rib_route_head_t *head);

void rib_server_loop_resolution_timer_start(rib_db_t *db, int immediate);
/* Timer kind 9 and the test trigger; takes the table. */
void rib_server_loop_resolution_timer_expired(uint32_t tableid);
void rib_server_loop_reeval_quarantine(rib_db_t *db);
/* Test trigger: the next quarantined path that re-evaluation tries to give
 * back fails to move, as a failed path-list clone would. */
void rib_loop_fail_next_return();

/* Quarantined prefixes of a table, and paths of one route. */
uint32_t rib_loop_quarantine_count(uint32_t tableid);
uint32_t rib_loop_quarantined_paths(uint32_t tableid, const rib_route_head_t *head, const rib_route_proto_t *r);
/* Copies of the route's quarantined paths (attribute sets into attrs). */
void rib_loop_quarantined_path_copy(uint32_t tableid, const rib_route_head_t *head, const rib_route_proto_t *r,
                                    std::vector<rib_path_t> *paths, std::vector<std::vector<uint8_t>> *attrs);
/* 1 while the loop-resolution timer of the table runs; its seconds left. */
uint32_t rib_loop_timer_remaining(uint32_t tableid);
/* Drops the quarantined paths of a route (its producer deleted it); 1 when
 * it had any. */
bool rib_loop_forget_route(rib_db_t *db, rib_route_head_t *head, const rib_route_proto_t *r);
/* Moves the quarantined paths of a route back into its path list (it is
 * no longer its head's active route); 1 when it had any. */
bool rib_loop_give_back_route(rib_db_t *db, rib_route_head_t *head, rib_route_proto_t *r);
/* Drops a table's quarantine and timer (the table goes). */
void rib_loop_table_free(uint32_t tableid);
/* The quarantined prefix after (prefix, len) in prefix order, or the first
 * when first is set: true with it in out (16 bytes) and *out_len. */
bool rib_loop_quarantine_next(uint32_t tableid, const uint8_t *prefix, uint8_t len, bool first, uint8_t *out,
                              uint8_t *out_len);

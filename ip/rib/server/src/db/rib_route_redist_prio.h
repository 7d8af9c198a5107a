/*
 * Redistribution class of a route head: derived from its first route and
 * its next-hop bookkeeping; backup route changes that must reach readers.
 */
#pragma once

#include <stdint.h>

#include "rib_db.h"
#include "rib_proto.h"
#include "rib_route.h"

/* Head flags of the class: held as recursive (class 11), class lowered. */
#define RIB_HEAD_FLAG_HELD_RECURSIVE 0x0010u
#define RIB_HEAD_FLAG_PRIO_LOWERED 0x0020u
/* Route priority of recursive routes saved for removal. */
#define RIB_ROUTE_PRIORITY_RECURSIVE_SVD_REM 12

/* The head's new class (1..12); sets or clears the held-as-recursive mark
 * and sets the lowered mark when the class's download priority drops. */
uint8_t rib_derive_updated_redist_priority(rib_db_t *db, rib_route_head_t *h);
/* rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h)) once
 * more, when that can only move the head's version: its class stays, it
 * is its queue's tail and no client's marker waits just before it. False,
 * having changed nothing, otherwise. */
bool rib_db_update_route_again(rib_db_t *db, rib_route_head_t *h);
/* A backup route r of proto changed: 1 when the head was re-queued. The
 * head is r's own unless given. */
int rib_server_update_route_redist_priority(rib_db_t *db, rib_proto_t *proto, rib_route_proto_t *r,
                                            rib_route_head_t *h = nullptr);
/* Local next hops resolving through the head. */
void rib_route_head_increment_local_nexthops(rib_db_t *db, rib_route_head_t *h);
void rib_route_head_decrement_local_nexthops(rib_db_t *db, rib_route_head_t *h);
/* Download priority of a class in a table. */
uint8_t rib_redist_priority_to_fundle_priority(uint8_t cls, uint32_t tableid);

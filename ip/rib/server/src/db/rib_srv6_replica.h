/*
 * SRv6 replicas of a route: a route whose micro-SID endpoint behaviour the
 * platform replicates also stands, longer or shifted, under other
 * prefixes of the same table (a drop pair, a shift pair, a local-only
 * pair). Route add and delete run the replicas' nested adds and deletes
 * through this file, under the locks they hold themselves.
 */
#pragma once

#include <stdint.h>

#include "rib_route_ops.h"

struct rib_db_t;
struct rib_proto_s;
struct rib_client_proto_s;

/* The five replica flags of a behaviour under a SID format, and the
 * replica length (the format's micro-SID size; 0: the format makes no
 * replicas). */
struct rib_srv6_replica_info {
    bool local_only, loop, nonshift, copy, combo_no_redist;
    uint8_t len;
};

/* The platform's support for the behaviour under the format: all false when
 * the platform reports none; the length is the format's micro-SID length (0
 * for a format without micro-SIDs). */
void rib_srv6_get_endpoint_support_flags(uint32_t format, uint32_t behavior, rib_srv6_replica_info *out);
/* The replica SID of a loop replica: the route's prefix followed by its
 * node micro-SID (the one after the block). 0, or 22 without arguments or
 * when the prefix has no room for it. */
int rib_srv6_build_sid_with_locator(uint8_t out[16], const rib_server_route_mod_args *a);
/* The route's SID with its first micro-SID after the block removed (the
 * rest moves up). 0, or 22 when the format's block and node lengths do not
 * fit the prefix length. */
int rib_srv6_sid_shift(uint8_t out[16], const rib_server_route_mod_args *a);
/* The behaviour a copied shift replica leaves on its route: a shift-only
 * behaviour becomes its plain form, others stay. */
uint32_t rib_srv6_endpoint_converted(uint32_t behavior);

/* The references the routes replicating to a local-only replica hold on it
 * (0 for every other route), and their update; 0 forgets the count. Kept
 * beside the route, which carries only RIB_PROUTE_PRIV_LOCAL_ONLY_REFS, so
 * that the million routes that have none pay nothing for it. Called with
 * the route's table write-locked. */
uint32_t rib_srv6_local_only_refs(const rib_route_proto_t *r);
void rib_srv6_local_only_refs_set(rib_route_proto_t *r, uint32_t n);

/* Route add's replicas (before the route itself goes in). When the route's
 * behaviour is converted for the rest of the add, *restore_func holds the
 * behaviour to put back on return and the result is true. */
bool rib_server_route_add_srv6_replicas(rib_db_t *db, rib_proto_s *proto, uint16_t client_id,
                                        rib_client_proto_s *cproto, rib_server_route_mod_args *args, bool record_hist,
                                        uint32_t *restore_func);
/* Route delete's replicas; names_no_path tells whether the delete takes the
 * whole route. */
void rib_server_route_delete_srv6_replicas(rib_db_t *db, rib_proto_s *proto, uint16_t client_id,
                                           rib_server_route_mod_args *args, bool record_hist, bool names_no_path);

/*
 * Route add and delete: the modification arguments and route history every
 * route operation passes around, and the operations themselves. Called with
 * the table write-locked and the client held.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_path.h"
#include "rib_route.h"
#include "zumet.h"

struct rib_db_t;
struct rib_proto_s;
struct rib_client_proto_s;

struct rib_server_route_mod_args {
    const uint8_t *prefix;
    uint8_t prefix_length;
    rib_route_attrs route;
    rib_path_args path;
    bool replace_all_paths;
    /* Leave the route's path list mutable: the caller adds more paths and
     * saves it once (rib_server_pathlist_save_mutable_to_share_db) when the route is done. */
    bool defer_save;
    uint64_t timestamp;
    /* The caller has just looked the prefix up and found no head: route add
     * creates one without a second lookup. */
    bool head_absent;
    /* The caller's search for the prefix: a new head's insert starts where
     * it ended, when the tree has not changed since (null: none). */
    const radix_hint_t *head_hint;
    /* A new route takes this shared list as its paths instead of building
     * the path part (rib_server_route_add_shared; null: build it). */
    rib_pathlist_t *shared_pl;
    /* Out: 1 when the add made a new head for a new route, 2 when it added
     * a new path to the first route of a head that already held its paths
     * and changed nothing else of the route, 3 when it took up again the
     * producer's deleted route, alone on its head, with flags of its own
     * (it starts as a new route would), 0 otherwise. */
    uint8_t add_kind;
    /* Out: set when the route named an attribute id that no client holds
     * (missing, deleted or marked for deletion); the route went in without
     * it. */
    bool attr_missing;
    /* The operation is on a replica; on a local-only one; a local-only
     * replica's add takes one more reference to its route. */
    bool is_replica;
    bool is_local_only_replica;
    bool count_local_only_ref;
    /* The route is not to be downloaded to forwarding. */
    bool no_redist;
    /* The item's AFT id block (its transaction id; route entry 18), null
     * when it carries none: a delete leaves it on the route it changed. */
    const rib_route_aft *aft;
};

struct rib_server_route_history {
    uint32_t new_head;
    uint32_t head_deleted;
    uint32_t route_changed;
    uint32_t backup_route_changed;
    rib_route_proto_t *old_active_route;
    rib_route_head_t *rthead;
    rib_route_proto_t *new_active_route; /* the head's first route after the change */
    /* The active route, and its list, that the caller found free of loops
     * with nothing changed since: the next-hop event need not look again. */
    const rib_route_proto_t *loops_checked;
    const rib_pathlist_t *loops_checked_pl;
};

/* A size the compiler cannot see, for clearing and copying records of a few
 * hundred bytes per route: the C library's vector loops then do it, not a
 * string instruction, whose start-up costs more at these sizes. */
static inline size_t rib_size_hidden(size_t n)
{
    __asm__("" : "+r"(n));
    return n;
}

/* Zeroes the record with no route attributes and no path. */
void rib_server_route_mod_args_init(rib_server_route_mod_args *a, const uint8_t *prefix, uint8_t len);
/* The path part alone: no path, no binding label, an empty protected-path
 * bitmap. */
void rib_server_route_mod_args_path_init(rib_server_route_mod_args *a);

/* Results (ribresulttype): 1 backup changed, 2 route changed, 3 first backup
 * changed, 4 no change, 8 table full, -1 no memory, -3 invalid (also a
 * route whose paths are all backups: error 0xa2d28000), -4 too many paths,
 * -8 no ECMP. */
/* Whether a route may refer to attribute id: a client added it and it is
 * neither deleted nor marked for deletion. */
bool rib_server_route_attr_available(rib_db_t *db, uint32_t attr_id);

int rib_server_route_add(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_client_proto_s *cproto,
                         rib_server_route_mod_args *args, rib_server_route_history *hist,
                         rib_route_proto_t **out_route, rib_route_head_t **io_head, zumet *err);

/* A route on a new head, or the producer's deleted route alone on a found
 * head (add kind 3), with the n paths whose built and saved list is pl, a
 * shared list free of interfaces, backups and route-level path flags
 * (rib_pathlist_shared_plain): the route takes pl itself and nothing is
 * built; each further path's add is then repeated for the route and its
 * head as the path by path add would have done it. The result is the first
 * path's; unless it is 2 with add kind 1 or 3 nothing was repeated (a found
 * head that does not qualify got its first path built) and the caller adds
 * the further paths one by one. */
int rib_server_route_add_shared(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_client_proto_s *cproto,
                                rib_server_route_mod_args *args, rib_server_route_history *hist,
                                rib_route_head_t **io_head, zumet *err, rib_pathlist_t *pl, uint16_t n);

/* States: 0 a backup route lost paths, 2 active route changed, 3 first backup
 * changed, 4 nothing deleted (error 2), -3 the path's SRv6 SID list cannot
 * be read. A delete whose path part names no path removes the whole route;
 * the route's SRv6 replicas go with it (rib_srv6_replica.h), and a
 * local-only replica's whole-route delete first drops one reference. */
int rib_server_route_delete(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_server_route_mod_args *args,
                            rib_server_route_history *hist, uint32_t *deleted, zumet *err);

/* Removes every route of (protocol, client) in the table; returns how many
 * (client close, unregister, purge). */
uint32_t rib_server_delete_client_proto_routes(rib_db_t *db, uint16_t protoid, uint16_t client_id,
                                               bool stale_only = false);
/* Removes every client's stale routes of the protocol; returns how many. */
uint32_t rib_server_sweep_stale_proto_routes(rib_db_t *db, rib_proto_s *proto);
/* Marks them stale (closed with a purge time). */
uint32_t rib_server_mark_client_proto_routes_stale(rib_db_t *db, uint16_t protoid, uint16_t client_id);

/* Explicit delete of a route item's paths, after the whole-route delete
 * that returned prev_state: when that found nothing and no route with paths
 * holds the prefix, the route is added from the arguments and deleted
 * again, so readers see the prefix withdrawn. Returns 2 (done), 1 (another
 * protocol's route, or one with paths, stays first: not forwarded), 4
 * (nothing to do), or the failing add or delete result (negative, or 8 at
 * the table limit). A pathless first route of this protocol keeps the
 * explicit-delete mark until the table's collection. */
struct rib_client_s;
/* After a batch route delete of a SID route: the route's pure backups that
 * protect nothing go; when the route is left without paths and the item
 * asked for the free (free_requested), its SID goes back to the SID
 * manager as a free of no paths would give it (sid_req, the item's
 * 256-byte SID request entry, is as it was on return), and
 * *result_state becomes 10. Returns the SID manager's code, 0 when nothing
 * was freed. */
int rib_server_route_courtesy_free_sid(rib_db_t *db, rib_client_s *client, rib_proto_s *proto,
                                       rib_client_proto_s *cproto, const uint8_t *prefix, uint8_t plen,
                                       uint8_t *result_buf, uint8_t *sid_req, bool route_delete, bool free_requested,
                                       int *result_state);
int rib_server_route_explicit_path_delete(rib_db_t *db, rib_proto_s *proto, rib_client_s *client,
                                          rib_client_proto_s *cproto, rib_server_route_mod_args *args,
                                          rib_server_route_history *hist, rib_route_head_t **io_head, zumet *err,
                                          uint64_t timestamp, uint8_t *version, int prev_state);

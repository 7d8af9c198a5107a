/*
 * Next-hop events: what the route database tells next-hop tracking after a
 * route add, delete or change (table write-locked; the database's mutex is
 * taken inside).
 */
#pragma once

struct rib_db_t;
struct rib_route_head_t;
struct rib_server_route_history;
struct rib_route_proto_t;

void rib_server_nh_event(rib_db_t **db, rib_server_route_history *hist, const char *caller);
/* The head left the route tree: its entries go to the covering route or
 * become unresolved. */
void rib_server_nh_head_removed(rib_db_t *db, rib_route_head_t *h);
/* The RIB's own registrations (client 2501) of the route's recursive paths
 * that are not registered yet; the count of those whose next hop only
 * resolves through a loop. Next-hop DB mutex held. The _no_lock form takes
 * only a route that is the active route of its head and has paths. */
int rib_server_nh_event_proute_add_modify(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r);
int rib_server_add_active_paths_to_nh_db_no_lock(rib_db_t *db, rib_route_proto_t *r);

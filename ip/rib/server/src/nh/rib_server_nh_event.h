/*
 * Next-hop events: what the route database tells next-hop tracking after a
 * route add, delete or change (table write-locked; the database's mutex is
 * taken inside).
 */
#pragma once

struct rib_db_t;
struct rib_route_head_t;
struct rib_server_route_history;

void rib_server_nh_event(rib_db_t **db, rib_server_route_history *hist, const char *caller);
/* The head left the route tree: its entries go to the covering route or
 * become unresolved. */
void rib_server_nh_head_removed(rib_db_t *db, rib_route_head_t *h);

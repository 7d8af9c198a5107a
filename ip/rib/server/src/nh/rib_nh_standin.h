/*
 * Next-hop work that is not built yet (next-hop ids' checkpoint and
 * unresolved next-hop ids), in the
 * least form that lets the server start and serve binds.
 */
#pragma once

#include <stdint.h>

#include "rib_server_info.h"
#include "zumet.h"

struct event_mgr;
struct rib_db_t;
struct rib_route_proto_t;
struct rib_path_instance_t;
struct rib_path_t;


/* Role change to active. */
void rib_nhid_resolve_missing_chkpt_all_table();


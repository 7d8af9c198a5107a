/*
 * Next-hop work that is not built yet (next-hop ids and their history and
 * checkpoint, FIB encapsulation ids and unresolved next-hop ids), in the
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

/* Start-up steps of the main thread and the management thread. */
zumet rib_nhid_hist_init();
zumet rib_nhid_imc_connect(event_mgr *evm, rib_server_info *info);
zumet rib_feid_mgr_init(event_mgr *evm, rib_server_info *info);

/* Roles. */
bool rib_feid_is_init_ready();
void rib_feid_set_ha_role(uint32_t role);
void rib_nhid_resolve_missing_chkpt_all_table();

/* Next-hop side of paths: the encapsulation id a path holds goes (stand-in:
 * no encapsulation-id service, so only the path's mark goes). */
int rib_feid_path_release(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst);

/* Timer kind 15. */
void rib_nhid_unres_timer(uint64_t unused);

/*
 * Next hops: the registrations of next hops that clients and the RIB
 * itself watch, their resolution, events on route changes, damping and
 * notification, and the next-next-hop and interface-index attributes of
 * paths. Above the core and the route database, beside redistribution.
 *
 * What other folders may use:
 * - rib_server_nh_reg.h: rib_route_next_hop_register / _unregister (client
 *   and table taken inside), rib_nh_notify_unregister_all_dbs (closing
 *   client held for writing), the RIB's own path registrations and
 *   rib_nh_reg_table_counts (table held).
 * - rib_server_nh_db.h: the tracking database's records, for the update
 *   packer (table held, the database's mutex and the client mutex taken
 *   as it says).
 * - rib_server_nh_batch.h: the next-hop batch handler (registered at
 *   start-up; client and tables taken inside).
 * - rib_server_nh_event.h: route changes reaching the tracked next hops
 *   (table write-locked).
 * - rib_server_nh_notify.h: the undamp timer, a table's next-hop
 *   convergence check and the damping switch.
 * - rib_server_nhid.h: next-hop ids (the pool at start-up; the rest with
 *   the table held and the next-hop database's mutex taken; the steps of
 *   a transition to active take the tables themselves).
 * - rib_server_nhid_unres_db.h: unresolved next-hop ids (their own lock)
 *   and the interface lookups (any thread).
 * - rib_path_nnh.h: a path's NNH and interface-index entries in a client
 *   route record (table held).
 * - rib_server_feid.h: FIB encapsulation ids: the service connection and
 *   roles (management thread), path ids (table held).
 * - rib_server_grid_ha.h: the GRID collection (its own lock inside) and
 *   its key conversions.
 * - rib_server_grid_enc.h: GRID lists as update-stream records (the fetch
 *   of the GRID receiver; client held, its mutex not).
 */
#pragma once

#include "rib_path_nnh.h"
#include "rib_server_feid.h"
#include "rib_server_grid_enc.h"
#include "rib_server_grid_ha.h"
#include "rib_server_nh_batch.h"
#include "rib_server_nh_db.h"
#include "rib_server_nh_event.h"
#include "rib_server_nh_notify.h"
#include "rib_server_nh_reg.h"
#include "rib_server_nhid.h"
#include "rib_server_nhid_unres_db.h"

/*
 * Next hops: the registrations of next hops that clients and the RIB
 * itself watch, their resolution, and the next-next-hop and
 * interface-index attributes of paths. Above the core and the route
 * database, beside redistribution.
 *
 * What other folders may use:
 * - rib_nh_reg.h: rib_route_next_hop_register / _unregister (client and
 *   table taken inside), rib_nh_reg_register_held / _unregister_held (the
 *   caller holds the table; the registry's own mutex inside),
 *   rib_nh_notify_unregister_all_dbs (closing client held for writing),
 *   rib_nh_reg_table_counts (table held).
 * - rib_path_nnh.h: a path's NNH and interface-index entries in a client
 *   route record (table held).
 * - rib_nh_standin.h: the next-hop work not built yet.
 */
#pragma once

#include "rib_nh_reg.h"
#include "rib_nh_standin.h"
#include "rib_path_nnh.h"

/*
 * The route database: tables and their prefix limits, route heads and
 * per-protocol routes, best-path order, route add and delete, paths, shared
 * paths and path lists, attributes and VPN attributes, opaque data, label
 * RPF lists, local labels, advertisements, lookups, protocol registration
 * and synchronisation, batch items, the information-source tables of the
 * table infrastructure. It sits at the bottom beside the core; the folders
 * above are reached only through rib_db_hooks.
 *
 * What other folders may use, with the lock each call needs (lock order:
 * client collection, client, table-creation mutex, table collection,
 * table, then the next-hop database mutex, label RPF lock or opaque
 * database lock, then the client mutex; each attribute type's own lock):
 * - rib_db.h: rib_db_lookup / rib_db_release (takes collection and table,
 *   read or write), the table record, its pools and change queues,
 *   rib_server_create_db and the table walks.
 * - rib_route.h, rib_route_ops.h, rib_route_lookup.h: route heads and
 *   routes; add and delete (table write-locked, client held); lookups
 *   (table read-locked unless they take it themselves, as each says).
 * - rib_path.h, rib_path_build.h (also the client path flag word),
 *   rib_pathlist_shared.h, rib_shared_path.h,
 *   rib_route_proto_path.h, rib_vpn_attr.h, rib_vpn_attr_srv6.h,
 *   rib_vpn_attr_show.h: paths,
 *   shared path lists and values (table write-locked for changes),
 *   attribute values and their show forms (their type's lock, taken
 *   inside).
 * - rib_opaque_db.h, rib_label_rpf.h, rib_local_label.h, rib_adv.h,
 *   rib_aft.h: opaque data (opaque lock inside), RPF lists, local labels,
 *   advertisements and AFT ids (table write-locked); rib_feid_path_pair.h:
 *   the encapsulation-id view of a head's labels (table held);
 *   rib_srv6_replica.h: a route's local-only replica references (table
 *   write-locked).
 * - rib_proto_reg.h, rib_proto_sync.h, rib_route_add_sync.h,
 *   rib_batch_args.h, rib_route_redist_prio.h, rib_db_converge.h:
 *   protocol registration and synchronisation (client held, table taken
 *   inside), batch items, redistribution class of a head, convergence.
 * - rib_ti.h: the table-infrastructure instance (no lock); rib_ti_iid.h:
 *   the IID rewrites of a head (table held).
 * - rib_db_hooks.h: the calls upward, filled by the program.
 * - rib_db_standin.h: the database work and codec not built yet.
 */
#pragma once

#include "rib_adv.h"
#include "rib_aft.h"
#include "rib_batch_args.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_db_standin.h"
#include "rib_feid_path_pair.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_opaque_db.h"
#include "rib_path.h"
#include "rib_path_build.h"
#include "rib_pathlist_shared.h"
#include "rib_proto_reg.h"
#include "rib_proto_sync.h"
#include "rib_route.h"
#include "rib_route_add_sync.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_route_proto_path.h"
#include "rib_route_redist_prio.h"
#include "rib_shared_path.h"
#include "rib_srv6_replica.h"
#include "rib_ti.h"
#include "rib_ti_iid.h"
#include "rib_vpn_attr.h"
#include "rib_vpn_attr_srv6.h"
#include "rib_vpn_attr_show.h"

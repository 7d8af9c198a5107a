/*
 * Redistribution and FIB download: what a client reads of the route
 * database (registrations, the update stream and its records, markers,
 * inherited registrations, per-protocol queues), redistribution batches,
 * feedback cookies, the consistency checker's view and the FIB encoder it
 * uses, and the client route records. Above the core and the route
 * database, beside next hops.
 *
 * What other folders may use (lock order as in rib_core_api.h; a client's
 * mutex is dropped while a table lock is taken):
 * - rib_server_redist.h: rib_server_notify (the fetch; client looked up
 *   inside), registration and reset (client looked up inside), the route
 *   database's queue calls (table write-locked), client markers (table
 *   write-locked, client mutex held), the update-stream headers.
 * - rib_redist_auto_reg.h, rib_redist_grid.h: automatic registration
 *   (table write-locked) and the GRID receiver (closing client held).
 * - rib_server_redist_batch.h: the batch handler, registered at start-up.
 * - rib_server_redist_nh.h: next-hop update records (the fetch's packer and
 *   the synchronous registration's record; table held, the next-hop
 *   database's mutex as each says).
 * - rib_rcc.h: rib_server_check_range (takes the table).
 * - rib_route_pack.h, rib_route_pack_writer.h: client route records and
 *   their entry writer (table held).
 * - rib_redist_hooks.h: the calls upward, filled by the program.
 * - rib_redist_links.h: other subsystems' elements on the change queues
 *   (their packers, the IID set-link reader and delete records).
 * - rib_redist_standin.h: the feedback cookies' entries.
 * - rib_server_rcc.h: the consistency checker's producer and groups.
 */
#pragma once

#include "rib_rcc.h"
#include "rib_redist_auto_reg.h"
#include "rib_redist_grid.h"
#include "rib_redist_hooks.h"
#include "rib_redist_links.h"
#include "rib_redist_standin.h"
#include "rib_route_pack.h"
#include "rib_route_pack_writer.h"
#include "rib_server_rcc.h"
#include "rib_server_redist.h"
#include "rib_server_redist_batch.h"
#include "rib_server_redist_nh.h"

/*
 * Configuration, VRF tables and redundancy: the VRF and table registry
 * client (tables announced and withdrawn, default table ids, VRF names and
 * ids, configured prefix limits). Above the core, the route database, next
 * hops and redistribution.
 *
 * What other folders may use (no lock of the caller's; the registry's
 * words are atomic):
 * - rib_server_welk.h: rib_welk_init and its handlers (start-up, on the
 *   management thread's manager), the default table id, table-id checks,
 *   VRF name and id lookups, configured prefix limits.
 * - rib_server_config.h: rib_server_config_init (start-up, management
 *   thread), the settings it keeps (plain words), the self-restart timer.
 * - rib_server_acct.h: prefix accounting (plain words; the walk takes the
 *   default table) and the counters (under their owner's table lock).
 * - rib_server_iid_rw.h: IID requests of route items, rewrite elements
 *   and their sweeps (table held), IID update registrations.
 * - rib_server_chkpt.h: NHID checkpoint records and tables (the checkpoint
 *   service's callbacks take table locks per record).
 * - rib_server_slave.h: the standby mirror (its own thread; the
 *   "rib_master" client's lock around every fetch and purge).
 * - rib_cfg_standin.h: the redundancy and IID manager work not built yet.
 */
#pragma once

#include "rib_cfg_standin.h"
#include "rib_server_acct.h"
#include "rib_server_chkpt.h"
#include "rib_server_config.h"
#include "rib_server_iid_rw.h"
#include "rib_server_slave.h"
#include "rib_server_welk.h"

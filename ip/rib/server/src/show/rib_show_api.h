/*
 * Show data and statistics: the show-data server under the active and
 * standby show roots, the statistics records, the shared-path records.
 * At the top beside configuration; nothing below calls it.
 *
 * What other folders may use:
 * - rib_server_edm.h: rib_edm_init and the show roots (start-up, on
 *   the management thread; handlers then run there and copy records under
 *   their owners' locks).
 * - rib_server_stats.h: the statistics handlers (management thread).
 * - rib_shared_path_show.h: records of a table's shared-path database
 *   (table read-locked).
 */
#pragma once

#include "rib_server_edm.h"
#include "rib_server_stats.h"
#include "rib_shared_path_show.h"

// Least forms of the redundancy and IID manager work not built yet (see
// rib_cfg_standin.h). Replaced by:
// - the in-service-upgrade roles and channel (rib_server_issu_*).
#include "rib_cfg_standin.h"

#include <stdlib.h>

#include "rib_errors.h"
#include "rib_trace.h"

// The message channels here have no attributes to change after creation:
// an upgrade primary's channel keeps those it was made with, and says so.
void rib_server_issu_chan_save(const void *) {}
void rib_server_issu_chan_update() { rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "msg chan update for the primary"); }


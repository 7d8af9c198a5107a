// Least forms of the redundancy and IID manager work not built yet (see
// rib_cfg_standin.h). Replaced by:
// - the in-service-upgrade roles and channel (rib_server_issu_*).
#include "rib_cfg_standin.h"

#include <stdlib.h>

#include "rib_errors.h"
#include "rib_trace.h"

void rib_server_issu_chan_save(const void *) {}
void rib_server_issu_chan_update() {}


// Least forms of the redundancy and IID manager work not built yet (see
// rib_cfg_standin.h). Replaced by:
// - registration with the process manager (rib_server_procmgr_register);
// - the in-service-upgrade roles and channel (rib_server_issu_*).
#include "rib_cfg_standin.h"

#include <stdlib.h>

#include "rib_errors.h"
#include "rib_role.h"
#include "rib_trace.h"

// The upgrade library runs on the event manager the process manager's
// handle would; nothing else of the registration is built.
zumet rib_server_procmgr_register(event_mgr *evm)
{
    rib_server_issu_evm_set(evm);
    return 0;
}

void rib_server_issu_chan_save(const void *) {}
void rib_server_issu_chan_update() {}


// Least forms of the redundancy and IID manager work not built yet (see
// rib_cfg_standin.h). Replaced by:
// - registration with the process manager (rib_server_procmgr_register);
// - the mapping of recovered NHIDs to routes and next hops
//   (rib_chkpt_map_nhid_to_prev_routes_or_nhs);
// - the in-service-upgrade roles and channel (rib_server_issu_*);
// - the IID manager's show data, deferred route clears and prefix decoding
//   (iidmgr_edm_server_init, iid_prefix_to_iid).
#include "rib_cfg_standin.h"

#include <stdlib.h>

#include "rib_errors.h"
#include "rib_trace.h"


zumet rib_server_procmgr_register(event_mgr *) { return 0; }

zumet rib_chkpt_map_nhid_to_prev_routes_or_nhs() { return 0; }
bool rib_server_is_issu_role_primary() { return false; }
void rib_server_issu_chan_save(const void *) {}
void rib_server_issu_chan_update() {}

zumet iidmgr_edm_server_init(event_mgr *) { return 0; }
// No IID routes exist yet: the deferred work has nothing to clear.
void rib_server_gc_clear_iid_routes_by_prefix_async_cb(void *req) { free(req); }
// The IID manager is not built yet: no address carries a known IID.
zumet iid_prefix_to_iid(const uint8_t *, uint32_t, uint32_t, uint32_t *) { return RIB_ERR_NOT_FOUND; }

// Least forms of the SID manager's calls (see sidmgr_standin.h). Replaced
// by the SRv6 SID manager: locators and their retry, SID allocation,
// contexts and opcodes with their hold time, its debug, show data and
// actions, its roles and resynchronisation, the local SID service and the
// RIB server's deferred SRv6 route and opcode clears; SRv6 is reported as
// unsupported meanwhile.
#include "sidmgr_standin.h"

#include <stdlib.h>

#include "rib_trace.h"

zumet sidmgr_server_init(event_mgr *)
{
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "sid manager");
    return 0;
}
zumet rib_server_lss_register_internal_route_proto() { return 0; }
zumet sidmgr_debug_init(event_mgr *) { return 0; }
zumet sidmgr_edm_init(event_mgr *) { return 0; }
zumet sidmgr_edm_action_init(event_mgr *) { return 0; }

zumet sidmgr_server_go_active(event_mgr *) { return 0; }
zumet sidmgr_server_go_standby(event_mgr *) { return 0; }
bool rib_server_lss_is_enabled() { return false; }
// The stand-in registers no large-SID-stack protocol.
uint16_t rib_server_lss_internal_protoid_get() { return 0xFFFF; }
void rib_server_srv6_lss_eod() {}
// SRv6 is reported as unsupported until the SID manager is built.
bool sidmgr_srv6_is_supported() { return false; }
bool sidmgr_cfg_eoc_rcvd() { return true; }

// No SRv6 routes exist yet: the deferred work has nothing to clear.
void rib_server_srv6_update_notify_async_cb(void *req) { free(req); }
void rib_server_gc_clear_srv6_opcodes_by_locator_async_cb(void *req) { free(req); }
void rib_server_gc_clear_srv6_routes_by_prefix_async_cb(void *req) { free(req); }

void sidmgr_loc_retry_timer_handler(uint64_t) {}
void sidmgr_opcode_holdtime_timer_handler(uint64_t) {}
void sidmgr_imc_sync_pending_max_timer_handler(uint64_t) {}
void sidmgr_cfg_eoc_pending_max_timer_handler(uint64_t) {}

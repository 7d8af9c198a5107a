/*
 * Start-up bands, the final tier after a failover and the node-down
 * notification of the process manager, delivered on an event manager.
 * Outside a supervisor every band is ready at once: the handler runs once,
 * soon after registration. The final tier is reached after a failover: when
 * the platform description ("/etc/platform.conf" under the runtime root)
 * turns the node role from standby to active. Node-down comes when the
 * description says "node_state=down", or when the supervisor asks
 * (sysmgr_stub_node_down).
 */
#ifndef SYSMGR_BAND_H
#define SYSMGR_BAND_H

#include <stdint.h>

#include "event_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*sysmgr_notify_cb)(void *arg);

/* 0 or an errno value. */
int sysmgr_register_band_ready(event_mgr_t *evm, uint32_t band, sysmgr_notify_cb cb, void *arg);
int sysmgr_register_tier_ready(event_mgr_t *evm, uint32_t tier, sysmgr_notify_cb cb, void *arg);
int sysmgr_register_shutdown_notify(event_mgr_t *evm, sysmgr_notify_cb cb, void *arg);
/* The process has done what node-down needs. 0 or errno. */
int sysmgr_proc_shutdown_completed(void);
/* The supervisor's side, for this process: runs the node-down handlers. */
int sysmgr_stub_node_down(void);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Process-manager calls about roles on an event manager: the role-change
 * notification, the clean-up notification and the "available" report.
 * The role is the node role of sysmgr_get_proc_role(); it is delivered at
 * registration and again each time the platform description file
 * ("/etc/platform.conf" under the runtime root) is written, on the
 * caller's event manager.
 */
#ifndef SYSMGR_ROLE_H
#define SYSMGR_ROLE_H

#include <stdint.h>

#include "event_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called on the manager's threads with the new role (1 active, 2 standby). */
typedef void (*sysmgr_role_cb)(uint32_t role, void *arg);
/* Registers cb; the current role follows as the first event. 0 or errno. */
int sysmgr_register_proc_role_change(event_mgr_t *evm, sysmgr_role_cb cb, void *arg);

/* Called with the clean-up value when the process manager asks the process
 * to clean up before it is stopped. 0 or errno. */
typedef void (*sysmgr_cleanup_cb)(uint32_t value, void *arg);
int sysmgr_register_cleanup_notify_evm(event_mgr_t *evm, sysmgr_cleanup_cb cb, void *arg);

/* Tells the process manager the process now serves as active. 0 or errno. */
int sysmgr_proc_available(void);

#ifdef __cplusplus
}
#endif

#endif

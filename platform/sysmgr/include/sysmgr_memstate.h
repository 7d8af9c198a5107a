/*
 * Memory-state notifications of the memory monitor (wdsysmon) and the
 * process manager's clean-up notification, delivered on an event manager.
 *
 * The monitor publishes the node's memory state in
 * "/var/run/wdsysmon/mem_state" under the runtime root (a decimal number);
 * the process manager asks process <pid> to clean up by writing the value
 * in "/var/run/sysmgr/cleanup/<pid>". Both files are written whole (a
 * temporary file renamed into place) by the calls below, and watched by the
 * registrations; each change is delivered once.
 */
#ifndef SYSMGR_MEMSTATE_H
#define SYSMGR_MEMSTATE_H

#include <stdint.h>
#include <sys/types.h>

#include "event_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory states; 0 and values above 4 have no text. */
#define WDSYSMON_MEM_STATE_NORMAL 1
#define WDSYSMON_MEM_STATE_MINOR 2
#define WDSYSMON_MEM_STATE_SEVERE 3
#define WDSYSMON_MEM_STATE_CRITICAL 4

/* The state's text, or null for a state the monitor does not know. */
const char *wdsysmon_get_mem_state_string(uint32_t state);

typedef struct wdsysmon_mem_reg wdsysmon_mem_reg_t;
/* Called on the manager's threads with the new state (any 32-bit value the
 * monitor published, known or not). */
typedef void (*wdsysmon_mem_state_cb)(uint32_t state, void *arg);
/*
 * Registers cb for changes of the memory state; states is a mask of
 * (1 << state) bits, -1 for every state. 0 with *out set, or an errno value.
 */
int wdsysmon_register_mem_state(event_mgr_t *evm, int32_t states, wdsysmon_mem_state_cb cb, void *arg,
                                wdsysmon_mem_reg_t **out);
/* Stops the deliveries and frees the registration. No callback of it may
 * be running or start meanwhile: call it from no handler of the manager, or
 * once the manager's threads have stopped. 0 or EINVAL. */
int wdsysmon_unregister_mem_state(wdsysmon_mem_reg_t *reg);
/* The monitor's side: publishes a new memory state. 0 or an errno value. */
int wdsysmon_publish_mem_state(uint32_t state);

/* Called with the clean-up value when the process manager asks the process
 * to clean up before it is stopped. */
typedef void (*sysmgr_cleanup_cb)(uint32_t value, void *arg);
/* Registers cb for this process's clean-up notification. 0 or errno. */
int sysmgr_register_cleanup_notify_evm(event_mgr_t *evm, sysmgr_cleanup_cb cb, void *arg);
/* The process manager's side: asks process pid to clean up. 0 or errno. */
int sysmgr_cleanup_notify(pid_t pid, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Process control across nodes: a program on one node asks the supervisor
 * (sysmgr) of a process on another node, or its own, to stop or start it.
 *
 * Every supervisor listens on "/var/run/sysmgr/ctl/<node>/<name>" under the
 * shared runtime root (the node name with "/" as "_", the program's base
 * name), a Unix socket of mode 0600 that also checks its peer's credentials
 * as the platform's other sockets do. A request is one line, "stop" or
 * "start"; the answer is one line, "ok TEXT" or "error TEXT", sent once the
 * process is down (reaped) or up (it told its supervisor start-up is done,
 * sysmgr_proc_ready). Stopping a stopped process, or starting a running
 * one, answers ok and changes nothing. A stopped process stays stopped
 * until a start; its supervisor keeps running.
 */
#ifndef SYSMGR_CTL_H
#define SYSMGR_CTL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSMGR_CTL_STOP 0
#define SYSMGR_CTL_START 1

/* The host path of the control socket of process name on node (null: this
 * node). 0, EINVAL for a name that is no plain file name, ENAMETOOLONG. */
int sysmgr_ctl_path(const char *node, const char *name, char *buf, size_t len);

/*
 * Stops (SYSMGR_CTL_STOP) or starts (SYSMGR_CTL_START) process name on node
 * and waits at most timeout_ms for the answer. 0 on success; otherwise
 * EINVAL (bad argument), ENXIO (no supervisor of that node answers),
 * ESRCH (the node runs no such process), ETIMEDOUT, EACCES (refused), EIO
 * (the supervisor answered an error) or another errno value. msg (when
 * not null) gets the supervisor's text or what went wrong.
 */
int sysmgr_proc_control(const char *node, const char *name, int op, unsigned timeout_ms, char *msg, size_t msglen);

#ifdef __cplusplus
}
#endif

#endif

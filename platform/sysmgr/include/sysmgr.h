/*
 * Process manager calls, and the supervisor program `sysmgr` that stands in
 * for the process manager: it starts a program by absolute path, restarts it
 * when it ends (unless it said it is exiting), and tells each start its
 * respawn count (1 on the first start).
 *
 * The supervisor passes TESSA_SYSMGR_FD (a pipe to it) and
 * TESSA_SYSMGR_RESPAWN to the program. Outside a supervisor the calls answer
 * as for a first start that nobody watches.
 *
 * The node role comes from TESSA_NODE_ROLE, else the node's role file
 * "/var/run/sysmgr/roles/<node>" (the node name with "/" as "_"), which
 * supervisors started with -r write, else the platform fact "node_role"
 * ("active" or "standby"; default active).
 *
 * Two nodes may share a root: a supervisor started with -r takes part in
 * the node roles. The one that gets the exclusive lock
 * "/var/run/sysmgr/active.lock" makes its node active; one whose node is
 * already active (a sibling supervisor of that node holds the lock) starts
 * active too; any other starts standby and waits on the lock, and when the
 * kernel drops it (every supervisor of the active node died) writes its
 * node's role active, which the processes of that node see as a role change
 * from standby to active.
 *
 * sysmgr_proc_ready() also leaves "/var/run/sysmgr/ready/<pid>" under the
 * runtime root.
 */
#ifndef SYSMGR_H
#define SYSMGR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSMGR_ROLE_ACTIVE 1
#define SYSMGR_ROLE_STANDBY 2

/* The host path of a node's role file (node null: this node's). */
int sysmgr_role_file(const char *node, char *buf, size_t len);

/* The role a role file holds, its first line ("active", "standby") in buf
 * (at most len - 1 characters). 0, ENOENT for an empty file, or the errno
 * value of the open or read; buf is empty unless 0. */
int sysmgr_role_file_read(const char *path, char *buf, size_t len);

/* 0 with *role filled, or an errno value. */
int sysmgr_get_proc_role(int *role);
/* Tells the process manager start-up is done. 0 or an errno value. */
int sysmgr_proc_ready(void);
/* Waits until the node role is active; evm is the caller's event manager.
 * 0 or an errno value. */
int sysmgr_block_until_primary_evm(void *evm);
/* 0 with *count (1 first start, more on a respawn), or an errno value. */
int sysmgr_get_respawn_count(uint32_t *count);
/* Asks to be restarted; does not return. Outside a supervisor the process
 * just ends (status 0). */
void sysmgr_restart_self(void);
/* Says the coming exit is wanted, so the process is not restarted. */
int sysmgr_proc_exiting(void);
/* Reopens descriptor 2 (on the supervisor's log, or /dev/null). 0 or an
 * errno value. */
int sysmgr_stderr_reopen(void);

#ifdef __cplusplus
}
#endif

#endif

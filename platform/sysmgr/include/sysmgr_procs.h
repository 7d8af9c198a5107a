/*
 * The processes the process manager runs: each supervised program's pid is
 * kept in /var/run/sysmgr/procs/<name> under the runtime root ("<pid>
 * <start time>", the start time in clock ticks from /proc) while it runs.
 * A pid is managed only while it is still that same process.
 */
#ifndef SYSMGR_PROCS_H
#define SYSMGR_PROCS_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records (pid > 0) or forgets (pid 0) the running process of name. 0 or -1. */
int sysmgr_procs_set(const char *name, pid_t pid);
/* The pid of the managed process with exactly this name. 0 or -1. */
int sysmgr_managed_pid(const char *name, pid_t *pid);
/* 0 when pid is a managed process now, else -1. */
int sysmgr_is_managed_pid(pid_t pid);

#ifdef __cplusplus
}
#endif

#endif

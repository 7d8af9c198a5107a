/*
 * The processes the process manager runs: each supervised program's pid is
 * kept in /var/run/sysmgr/procs/<name> under the runtime root ("<pid>
 * <start time>", the start time in clock ticks from /proc) while it runs.
 * A pid is managed only while it is still that same process.
 */
#ifndef SYSMGR_PROCS_H
#define SYSMGR_PROCS_H

#include <stdint.h>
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
/* The calling process's name: the one the process manager records it
 * under, or its program name when it was not started by the manager. *len
 * is the buffer's size on entry and the name's length on return. 0, or -1
 * for a missing argument or a buffer too small (then *len is the size the
 * name needs). */
int sysmgr_get_proc_name(char *buf, uint32_t *len);

#ifdef __cplusplus
}
#endif

#endif

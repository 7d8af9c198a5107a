/*
 * The processes the process manager runs: each supervised program's pid is
 * kept in /var/run/sysmgr/procs/<node>/<name> under the runtime root (the
 * supervisor's node name with "/" as "_"; "<pid> <start time> <recorder>",
 * the start time in clock ticks from /proc, the recorder the pid of the
 * process that wrote it) while it runs. Each node has its own
 * record, so a program supervised on two nodes sharing a root keeps both.
 * The calls below read and write the calling process's node's records.
 * A pid is managed only while it is still that same process.
 */
#ifndef SYSMGR_PROCS_H
#define SYSMGR_PROCS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host path of the record of name on node (null: this node). 0, or
 * EINVAL for a bad name or node, ENAMETOOLONG when buf is too small. */
int sysmgr_procs_file(const char *node, const char *name, char *buf, size_t len);
/* Records (pid > 0) or forgets (pid 0) the running process of name. A
 * forget removes only a record the caller wrote: two supervisors of one
 * program on a node keep the later run's. 0, or -1 (also when the record
 * is missing or another's). */
int sysmgr_procs_set(const char *name, pid_t pid);
/* The pid of the managed process with exactly this name. 0 or -1. */
int sysmgr_managed_pid(const char *name, pid_t *pid);
/* The same on node (null: this node). 0 or -1. */
int sysmgr_node_managed_pid(const char *node, const char *name, pid_t *pid);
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

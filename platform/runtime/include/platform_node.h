/*
 * The node and process facts a client sends when it binds: this node's
 * name and id (from the node scope, plat_root.h) and a process's program
 * path. Each answers 0, or non-zero with nothing written.
 */
#ifndef PLATFORM_NODE_H
#define PLATFORM_NODE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The node name, terminated, cut to len - 1 characters. */
int platform_get_node_name(char *buf, size_t len);
int platform_get_my_nodeid(uint32_t *id);
/* The program path the process runs (its first argument), terminated. */
int procfs_get_name(pid_t pid, char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif

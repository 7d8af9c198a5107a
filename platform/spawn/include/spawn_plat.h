/*
 * Process spawning with a descriptor map.
 *
 * spawnp() starts a program with the child's descriptors 0..fd_count-1 taken
 * from fd_map (SPAWN_FDCLOSED leaves one closed); no other descriptor is
 * inherited. The program must be named by an absolute path: no search on
 * PATH is made, so a writable folder on PATH can never choose the program.
 * With envp NULL the child gets no environment of its own beyond the
 * platform's runtime scope (TESSA_ROOT, TESSA_NODE_NAME, TESSA_NODE_ID),
 * which stands in for the machine's one file-system namespace.
 */
#ifndef SPAWN_PLAT_H
#define SPAWN_PLAT_H

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPAWN_FDCLOSED (-1)

/* Flags of struct inheritance. */
#define SPAWN_SETGROUP 0x0001UL
#define SPAWN_SETSIGMASK 0x0002UL
#define SPAWN_SETSIGDEF 0x0004UL

/* 416 bytes; only the words named by flags are used. */
struct inheritance {
    unsigned long flags;
    pid_t pgroup;
    uint32_t pad0;
    sigset_t sigmask;
    sigset_t sigdefault;
    sigset_t sigignore;
    uint8_t reserved[16];
};

/*
 * Starts path with the descriptor map and inheritance record. Returns the
 * child's pid, or -1 with errno (EINVAL for a path that is not absolute or a
 * bad map, otherwise the error of the start).
 */
pid_t spawnp(const char *path, int fd_count, const int fd_map[], const struct inheritance *inherit,
             char *const argv[], char *const envp[]);

#ifdef __cplusplus
}
#endif

#endif

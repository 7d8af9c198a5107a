/*
 * Shared-memory objects by platform name ("/dev/shmem/<name>"), kept as
 * files under the runtime root so every process of one root shares them.
 * Names with another prefix or a further "/" are refused (EINVAL); links
 * are never followed.
 */
#ifndef PLAT_SHMEM_H
#define PLAT_SHMEM_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_SHMEM_PREFIX "/dev/shmem/"

/* As shm_open(3): a close-on-exec descriptor, or -1 with errno. */
int _shm_open(const char *name, int oflag, mode_t mode);
/* As shm_unlink(3). */
int _shm_unlink(const char *name);
/* As mmap(2). */
void *veskos_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off);

#ifdef __cplusplus
}
#endif

#endif

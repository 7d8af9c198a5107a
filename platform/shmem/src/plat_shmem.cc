// Shared-memory names mapped onto files under the runtime root.
#include "plat_shmem.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "plat_root.h"

namespace {

int host_path(const char *name, char *out, size_t len)
{
    size_t plen = strlen(PLAT_SHMEM_PREFIX);
    if (!name || strncmp(name, PLAT_SHMEM_PREFIX, plen) != 0 || !name[plen] || strchr(name + plen, '/') ||
        strcmp(name + plen, ".") == 0 || strcmp(name + plen, "..") == 0) {
        errno = EINVAL;
        return -1;
    }
    return plat_path(name, out, len);
}

}  // namespace

extern "C" int _shm_open(const char *name, int oflag, mode_t mode)
{
    char path[PLAT_PATH_MAX];
    if (host_path(name, path, sizeof(path)) != 0)
        return -1;
    if ((oflag & O_CREAT) && plat_mkdirs_for(path) != 0)
        return -1;
    return open(path, oflag | O_NOFOLLOW | O_CLOEXEC, mode);
}

extern "C" int _shm_unlink(const char *name)
{
    char path[PLAT_PATH_MAX];
    if (host_path(name, path, sizeof(path)) != 0)
        return -1;
    return unlink(path);
}

extern "C" void *veskos_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    return mmap(addr, len, prot, flags, fd, off);
}

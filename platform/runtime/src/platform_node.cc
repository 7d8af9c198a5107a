// Node and process facts (platform_node.h).
#include "platform_node.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "plat_root.h"

extern "C" int platform_get_node_name(char *buf, size_t len)
{
    const char *n = plat_node_name();
    if (!buf || !len || !n) {
        errno = EINVAL;
        return -1;
    }
    snprintf(buf, len, "%s", n);
    return 0;
}

extern "C" int platform_get_my_nodeid(uint32_t *id)
{
    if (!id) {
        errno = EINVAL;
        return -1;
    }
    *id = plat_node_id();
    return 0;
}

extern "C" int procfs_get_name(pid_t pid, char *buf, size_t len)
{
    if (!buf || len < 2)
        return -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, len - 1);
    close(fd);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    return 0;
}

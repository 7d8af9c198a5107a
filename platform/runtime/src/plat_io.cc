#include "plat_io.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int plat_write_all(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

extern "C" int plat_replace_file(const char *path, const void *data, size_t len, mode_t mode, int sync)
{
    if (!path || !*path || (len && !data)) {
        errno = EINVAL;
        return -1;
    }
    // Hidden, so that folder scans and watchers pass over it.
    std::string p = path;
    size_t slash = p.rfind('/');
    std::string tmp = p.substr(0, slash + 1) + "." + p.substr(slash + 1) + "." + std::to_string(getpid()) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    int rc = fchmod(fd, mode) == 0 && plat_write_all(fd, data, len) == 0 && (!sync || fsync(fd) == 0) ? 0 : -1;
    int e = errno;
    if (close(fd) != 0 && rc == 0) {
        rc = -1;
        e = errno;
    }
    if (rc == 0 && rename(tmp.c_str(), path) != 0) {
        rc = -1;
        e = errno;
    }
    if (rc != 0) {
        unlink(tmp.c_str());
        errno = e;
    }
    return rc;
}

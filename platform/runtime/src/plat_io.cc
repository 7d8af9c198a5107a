/*
 * Writes buffers whole, reserves file space and replaces files in one step. A replacement goes
 * through plat_write_all() into a temporary file in the target's folder, which is then renamed
 * over the target. The temporary name carries the writer's process id, and the stale-file sweep
 * reads that id back to tell leftovers from files still being written. The two functions must
 * therefore agree on the name's form.
 */
#include "plat_io.h"

#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int plat_write_all(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would loop forever if retried, so it is reported as
        // EIO.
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

extern "C" int plat_reserve(int fd, off_t off, off_t len)
{
    int rc;
    // posix_fallocate() returns the error number and leaves errno alone, hence the copy below.
    do
        rc = posix_fallocate(fd, off, len);
    while (rc == EINTR);
    if (rc != 0) {
        errno = rc;
        return -1;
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
    // With no slash, npos + 1 wraps to 0, giving an empty folder part and the whole name. For
    // "/etc/a.conf" and process 42 this is "/etc/.a.conf.42.tmp".
    std::string tmp = p.substr(0, slash + 1) + "." + p.substr(slash + 1) + "." + std::to_string(getpid()) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    // The umask cuts the mode given to open(), and a leftover file keeps its old one; fchmod()
    // sets it exactly.
    int rc = fchmod(fd, mode) == 0 && plat_write_all(fd, data, len) == 0 && (!sync || fsync(fd) == 0) ? 0 : -1;
    // Kept because close() and unlink() below may change errno.
    int e = errno;
    if (close(fd) != 0 && rc == 0) {
        rc = -1;
        e = errno;
    }
    if (rc == 0 && rename(tmp.c_str(), path) != 0) {
        rc = -1;
        e = errno;
    }
    // The rename itself is kept only once its folder is flushed: without
    // it a power loss can keep one file's new name and lose another's.
    if (rc == 0 && sync) {
        int dfd = open(slash == std::string::npos ? "." : p.substr(0, slash + 1).c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0 || fsync(dfd) != 0) {
            rc = -1;
            e = errno;
        }
        if (dfd >= 0)
            close(dfd);
    }
    if (rc != 0) {
        unlink(tmp.c_str());
        errno = e;
    }
    return rc;
}

extern "C" int plat_remove_stale_tmp(const char *dir)
{
    DIR *d = dir ? opendir(dir) : nullptr;
    if (!d)
        return 0;
    int removed = 0;
    while (dirent *e = readdir(d)) {
        // ".<name>.<pid>.tmp"
        std::string n = e->d_name;
        if (n.size() < 7 || n[0] != '.' || n.compare(n.size() - 4, 4, ".tmp") != 0)
            continue;
        // Starts the search just before ".tmp", so it finds the dot in front of the process id.
        size_t dot = n.rfind('.', n.size() - 5);
        if (dot == std::string::npos || dot == 0)
            continue;
        std::string digits = n.substr(dot + 1, n.size() - 4 - dot - 1);
        // At most nine digits, so the number fits pid_t.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
            continue;
        pid_t pid = static_cast<pid_t>(strtol(digits.c_str(), nullptr, 10));
        // Signal 0 only asks whether the process exists; EPERM means it does, under another user.
        if (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM))
            continue;  // its writer may still rename it
        if (unlinkat(dirfd(d), e->d_name, 0) == 0)
            removed++;
    }
    closedir(d);
    return removed;
}

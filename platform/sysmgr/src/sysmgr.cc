// Process manager client calls: a line protocol on the pipe the supervisor
// hands down ("ready", "exiting", "restart").
#include "sysmgr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "plat_root.h"

namespace {

// Gives the supervisor's pipe, or -1 when the variable is unset, has trailing text ("7x") or lies
// outside 3 to 1023; 0 to 2 are the standard streams.
int sup_fd()
{
    const char *e = getenv("TESSA_SYSMGR_FD");
    if (!e || !*e)
        return -1;
    char *end = nullptr;
    long v = strtol(e, &end, 10);
    if (*end || v < 3 || v > 1023)
        return -1;
    return static_cast<int>(v);
}

int tell(const char *line)
{
    int fd = sup_fd();
    // Having no supervisor counts as success, so the calls built on this also work in a program
    // started by hand.
    if (fd < 0)
        return 0;
    size_t n = strlen(line);
    return write(fd, line, n) == static_cast<ssize_t>(n) ? 0 : errno;
}

// Asks the sources in falling priority: environment, this node's role file, platform fact. It
// rereads the facts on every call, so a waiting caller sees a change.
int role_now()
{
    plat_fact_reload();
    const char *r = getenv("TESSA_NODE_ROLE");
    // r may end up pointing into text, so text has to live as long as r does.
    char file[PLAT_PATH_MAX], text[16] = "";
    if ((!r || !*r) && sysmgr_role_file(nullptr, file, sizeof file) == 0 &&
        sysmgr_role_file_read(file, text, sizeof text) == 0)
        r = text;
    if (!r || !*r)
        r = plat_fact("node_role", "active");
    // Any word other than "standby" counts as active.
    return strcmp(r, "standby") == 0 ? SYSMGR_ROLE_STANDBY : SYSMGR_ROLE_ACTIVE;
}

}  // namespace

extern "C" int sysmgr_role_file(const char *node, char *buf, size_t len)
{
    std::string n = node ? node : plat_node_name();
    // Flattens the name to one path component: "0/1" becomes "0_1".
    for (char &c : n)
        if (c == '/')
            c = '_';
    if (n.empty() || n == "." || n == "..")
        return EINVAL;
    return plat_path(("/var/run/sysmgr/roles/" + n).c_str(), buf, len) == 0 ? 0 : ENAMETOOLONG;
}

extern "C" int sysmgr_role_file_read(const char *path, char *buf, size_t len)
{
    if (!path || !buf || len == 0)
        return EINVAL;
    buf[0] = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    ssize_t n = read(fd, buf, len - 1);
    // Saved before close, which may overwrite errno.
    int err = n < 0 ? errno : 0;
    close(fd);
    if (n <= 0)
        return n < 0 ? err : ENOENT;
    buf[n] = 0;
    // "active\n" becomes "active"; a file that starts with a newline leaves nothing and is
    // reported as ENOENT, like an empty one.
    buf[strcspn(buf, "\n")] = 0;
    return buf[0] ? 0 : ENOENT;
}

extern "C" int sysmgr_get_proc_role(int *role)
{
    if (!role)
        return EINVAL;
    *role = role_now();
    return 0;
}

// Readiness is also left as "/var/run/sysmgr/ready/<pid>" under the root, so
// tests and tools can see it without a supervisor.
extern "C" int sysmgr_proc_ready(void)
{
    char path[PLAT_PATH_MAX];
    // The marker file is best effort: failing to create it does not change the result, which comes
    // from the pipe alone.
    if (plat_path(("/var/run/sysmgr/ready/" + std::to_string(getpid())).c_str(), path, sizeof(path)) == 0 &&
        plat_mkdirs_for(path) == 0) {
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0)
            close(fd);
    }
    return tell("ready\n");
}

extern "C" int sysmgr_block_until_primary_evm(void *evm)
{
    (void)evm;
    // Polls every 100 ms with no time limit.
    while (role_now() != SYSMGR_ROLE_ACTIVE)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

extern "C" int sysmgr_get_respawn_count(uint32_t *count)
{
    if (!count)
        return EINVAL;
    const char *e = getenv("TESSA_SYSMGR_RESPAWN");
    // Text without a number parses as 0, and 0 is reported as 1, a first start.
    unsigned long v = (e && *e) ? strtoul(e, nullptr, 10) : 1;
    *count = v == 0 || v > 0xffffffffUL ? 1 : static_cast<uint32_t>(v);
    return 0;
}

extern "C" void sysmgr_restart_self(void)
{
    tell("restart\n");
    // Skips atexit handlers and stdio flushing, so buffered output is lost unless the caller
    // flushed it.
    _exit(0);
}

extern "C" int sysmgr_proc_exiting(void) { return tell("exiting\n"); }

extern "C" int sysmgr_stderr_reopen(void)
{
    const char *p = getenv("TESSA_SYSMGR_STDERR");
    int fd = open(p && *p ? p : "/dev/null", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Descriptor 2 is still untouched here, so a failed open leaves the old stderr in place.
    if (fd < 0)
        return errno;
    int rc = dup2(fd, 2) < 0 ? errno : 0;
    close(fd);
    return rc;
}

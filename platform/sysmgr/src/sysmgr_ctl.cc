// The requesting side of process control across nodes (sysmgr_ctl.h).
#include "sysmgr_ctl.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plat_root.h"
#include "plat_unix.h"

namespace {

// Accepts 1 to 64 bytes without slash, space or control characters, so the name stays a single
// path component.
bool plain_name(const char *n)
{
    if (!n || !*n || strlen(n) > 64 || strcmp(n, ".") == 0 || strcmp(n, "..") == 0)
        return false;
    // The unsigned cast keeps bytes from 0x80 up out of the control range where char is signed, so
    // UTF-8 names pass.
    for (const char *p = n; *p; p++)
        if (*p == '/' || static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7f)
            return false;
    return true;
}

// Runs before the plain_name check, so a node may contain slashes ("0/1" gives "0_1") while a
// process name may not.
std::string node_dir_name(const char *node)
{
    std::string n = node ? node : plat_node_name();
    for (char &c : n)
        if (c == '/')
            c = '_';
    return n;
}

// Returns rc unchanged, so a caller can fill the message and return its error in one statement.
// Long text is cut to fit, and a null or empty buffer is skipped.
__attribute__((format(printf, 4, 5))) int say(char *msg, size_t len, int rc, const char *fmt, ...)
{
    if (msg && len) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(msg, len, fmt, ap);
        va_end(ap);
    }
    return rc;
}

// Whether any supervisor of the node's folder answers.
bool node_answers(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    bool any = false;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // Connects rather than trusting the directory entry, since a socket file can outlive the
        // process that bound it. Nothing is sent, so no process is stopped or started by the
        // probe.
        int fd = plat_unix_connect((dir + "/" + e->d_name).c_str(), 0);
        if (fd >= 0) {
            close(fd);
            any = true;
            break;
        }
    }
    closedir(d);
    return any;
}

}  // namespace

extern "C" int sysmgr_ctl_path(const char *node, const char *name, char *buf, size_t len)
{
    std::string n = node_dir_name(node);
    if (!buf || !len || !plain_name(name) || !plain_name(n.c_str()))
        return EINVAL;
    return plat_path(("/var/run/sysmgr/ctl/" + n + "/" + name).c_str(), buf, len) == 0 ? 0 : ENAMETOOLONG;
}

extern "C" int sysmgr_proc_control(const char *node, const char *name, int op, unsigned timeout_ms, char *msg,
                                   size_t msglen)
{
    if (msg && msglen)
        msg[0] = 0;
    const char *what = op == SYSMGR_CTL_STOP ? "stop" : op == SYSMGR_CTL_START ? "start" : nullptr;
    // A null node is refused here, although sysmgr_ctl_path would take it as this node: control
    // requests must name their target.
    if (!what || !node || !*node)
        return say(msg, msglen, EINVAL, "bad request: %s", what ? "no node named" : "neither stop nor start");
    char path[PLAT_PATH_MAX];
    if (int rc = sysmgr_ctl_path(node, name, path, sizeof path); rc != 0)
        return say(msg, msglen, rc, "bad process or node name for %s", what);
    int fd = plat_unix_connect(path, 0);
    if (fd < 0) {
        // Kept at once, because the later calls may change errno.
        int err = errno;
        if (err == ENAMETOOLONG)
            return say(msg, msglen, err, "control socket path too long: %s", path);
        if (err == EACCES || err == EPERM)
            return say(msg, msglen, EACCES, "not allowed to control %s on %s", name, node);
        std::string dir = path;
        // Cuts the process name off, leaving the node's folder: ".../ctl/0_1/foo" becomes
        // ".../ctl/0_1".
        dir.erase(dir.rfind('/'));
        // Tells two failures apart: if no socket in the folder answers, the node is unknown; if
        // another one does, only this process is missing.
        if (!node_answers(dir))
            return say(msg, msglen, ENXIO, "unknown node %s: no supervisor of it answers", node);
        return say(msg, msglen, ESRCH, "node %s runs no process %s", node, name);
    }
    std::string req = std::string(what) + "\n";
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // caller.
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        int err = errno;
        close(fd);
        return say(msg, msglen, err, "cannot ask the supervisor of %s on %s: %s", name, node, strerror(err));
    }
    // One deadline covers all rounds of the loop, so an answer trickling in cannot extend the
    // wait, and the steady clock ignores changes of the system time. The request is already sent,
    // so ETIMEDOUT does not mean it was not carried out.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string line;
    char b[256];
    // The answer may come in pieces. The size limit is tested before each read of up to 256 bytes,
    // so line ends at 1279 bytes at most.
    while (line.find('\n') == std::string::npos && line.size() < 1024) {
        // The cast drops fractions, so less than 1 ms left counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            close(fd);
            return say(msg, msglen, ETIMEDOUT, "%s of %s on %s not done within %u ms", what, name, node, timeout_ms);
        }
        pollfd pf = {fd, POLLIN, 0};
        int n = poll(&pf, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        // Goes back to the deadline check, which is what reports a timeout.
        if (n <= 0)
            continue;
        ssize_t r = read(fd, b, sizeof b);
        if (r < 0 && errno == EINTR)
            continue;
        // End of stream without a newline falls through to the EIO answer below.
        if (r <= 0)
            break;
        line.append(b, static_cast<size_t>(r));
    }
    close(fd);
    size_t nl = line.find('\n');
    if (nl == std::string::npos)
        return say(msg, msglen, EIO, "the supervisor of %s on %s ended without an answer", name, node);
    // Drops the newline and whatever was read after it.
    line.resize(nl);
    // rfind from position 0 tests for a prefix: "ok stopped" returns 0 with "stopped" as the
    // message.
    if (line.rfind("ok ", 0) == 0)
        return say(msg, msglen, 0, "%s", line.c_str() + 3);
    if (line.rfind("denied ", 0) == 0)
        return say(msg, msglen, EACCES, "%s", line.c_str() + 7);
    // A line with no known prefix also counts as an error and is passed on whole.
    return say(msg, msglen, EIO, "%s", line.rfind("error ", 0) == 0 ? line.c_str() + 6 : line.c_str());
}

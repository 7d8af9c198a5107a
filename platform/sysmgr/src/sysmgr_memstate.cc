// Memory-state and clean-up notifications: one small file per notice under
// the runtime root, written whole and watched with inotify on the
// receiver's event manager.
#include "sysmgr_memstate.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <new>
#include <string>

#include "plat_io.h"
#include "plat_root.h"
#include "sysmgr_role.h"

namespace {
const char k_mem_dir[] = "/var/run/wdsysmon";
const char k_mem_file[] = "mem_state";
const char k_cleanup_dir[] = "/var/run/sysmgr/cleanup";

// One watched notice file: the callback runs with the number it holds.
struct notice_watch {
    event_mgr_t *evm;
    int fd;
    std::string dir;   // host path of the folder
    std::string name;  // file name inside it
    bool consume;      // remove the file once read
    void (*deliver)(void *owner, uint32_t value);
    // Handed back to deliver; both registrations set it to the struct that contains this watch.
    void *owner;
};

struct cleanup_reg {
    notice_watch w;
    sysmgr_cleanup_cb cb;
    void *arg;
};

// The folder is created if needed, because an inotify watch can only be put on a folder that
// exists, and a sender may run before any receiver.
int host_dir(const char *platform_dir, std::string *out)
{
    char dir[PLAT_PATH_MAX];
    int rc = plat_path(platform_dir, dir, sizeof dir);
    if (rc != 0)
        return rc;
    rc = plat_mkdirs(dir, 0755);
    if (rc != 0)
        return rc;
    *out = dir;
    return 0;
}

// A decimal 32-bit number, nothing else but a trailing newline.
bool parse_u32(const char *text, uint32_t *out)
{
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit.
    if (text[0] < '0' || text[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    // "7\n" gives 7, while "7 " and "4294967296" are refused; errno catches numbers too big even
    // for 64 bits.
    if (errno != 0 || v > 0xFFFFFFFFull || (*end != '\0' && strcmp(end, "\n") != 0))
        return false;
    *out = (uint32_t)v;
    return true;
}

bool read_notice(const std::string &path, uint32_t *value)
{
    // O_NOFOLLOW refuses a symbolic link as the notice, and O_NONBLOCK keeps the open from hanging
    // the event loop if the name is a FIFO.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char buf[32];
    // One byte is left for the terminator. The longest valid text is ten digits and a newline, so
    // 31 bytes are enough.
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    return parse_u32(buf, value);
}

int write_notice(const std::string &dir, const std::string &name, uint32_t value)
{
    std::string text = std::to_string(value) + "\n";
    return plat_replace_file((dir + "/" + name).c_str(), text.data(), text.size(), 0600, 0) == 0 ? 0 : errno;
}

// Runs when the inotify descriptor is readable. The value comes from the file, not from the
// events, so several quick writes may end in one callback with the latest number.
int watch_changed(event_context_t *, void *arg)
{
    auto *w = static_cast<notice_watch *>(arg);
    // The buffer is read as inotify_event structs, so it needs their alignment.
    char buf[4096] __attribute__((aligned(__alignof__(inotify_event))));
    bool ours = false;
    ssize_t n;
    // The descriptor is non-blocking: the loop drains all queued events and ends when read fails
    // with EAGAIN.
    while ((n = read(w->fd, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; off + (ssize_t)sizeof(inotify_event) <= n;) {
            auto *ev = reinterpret_cast<inotify_event *>(buf + off);
            // The watch covers the whole folder, so events for other names, such as another
            // process's clean-up notice, arrive here too and are passed over.
            if (ev->len && w->name == ev->name)
                ours = true;
            // len counts the padding after the name, so this lands exactly on the next event.
            off += (ssize_t)sizeof(inotify_event) + ev->len;
        }
    }
    if (!ours)
        return 0;
    std::string path = w->dir + "/" + w->name;
    uint32_t value = 0;
    bool ok = read_notice(path, &value);
    // Removed even when its content did not parse, so a bad notice does not linger.
    if (w->consume)
        unlink(path.c_str());
    if (ok)
        w->deliver(w->owner, value);
    return 0;
}

int watch_start(notice_watch *w)
{
    w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd < 0)
        return errno;
    int rc = 0;
    // The folder is watched rather than the file, which may not exist yet and may be replaced by a
    // new inode. IN_MOVED_TO catches a file renamed into place, IN_CLOSE_WRITE one written
    // directly.
    if (inotify_add_watch(w->fd, w->dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
        rc = errno;
    else
        rc = event_file_attach(w->evm, w->fd, EVENT_FILE_READ, watch_changed, w);
    // On failure nothing stays open, so the caller only has to delete its registration.
    if (rc != 0) {
        close(w->fd);
        w->fd = -1;
    }
    return rc;
}

void deliver_cleanup(void *owner, uint32_t value)
{
    auto *r = static_cast<cleanup_reg *>(owner);
    r->cb(value, r->arg);
}
}  // namespace

struct wdsysmon_mem_reg {
    notice_watch w;
    uint32_t mask;
    wdsysmon_mem_state_cb cb;
    void *arg;
};

namespace {
void deliver_mem(void *owner, uint32_t state)
{
    auto *r = static_cast<wdsysmon_mem_reg *>(owner);
    // Bit n of the mask selects state n: with mask 4, state 2 is delivered and state 1 dropped. A
    // state of 32 or more has no bit and is delivered whatever the mask; testing it first also
    // keeps the shift defined.
    if (state < 32 && !(r->mask & (1u << state)))
        return;
    r->cb(state, r->arg);
}
}  // namespace

extern "C" const char *wdsysmon_get_mem_state_string(uint32_t state)
{
    switch (state) {
    case WDSYSMON_MEM_STATE_NORMAL: return "Normal";
    case WDSYSMON_MEM_STATE_MINOR: return "Minor";
    case WDSYSMON_MEM_STATE_SEVERE: return "Severe";
    case WDSYSMON_MEM_STATE_CRITICAL: return "Critical";
    // Callers must be ready for null on an unknown state.
    default: return nullptr;
    }
}

// Reports changes only: the state already in the file at registration is not delivered. On success
// the caller owns *out and gives it back through the unregister call; on failure *out is left
// untouched.
extern "C" int wdsysmon_register_mem_state(event_mgr_t *evm, int32_t states, wdsysmon_mem_state_cb cb, void *arg,
                                           wdsysmon_mem_reg_t **out)
{
    if (!evm || !cb || !out)
        return EINVAL;
    auto *r = new (std::nothrow) wdsysmon_mem_reg();
    if (!r)
        return ENOMEM;
    r->w.evm = evm;
    r->w.fd = -1;
    r->w.name = k_mem_file;
    // The file holds the current state for every receiver, so none of them may remove it.
    r->w.consume = false;
    r->w.deliver = deliver_mem;
    r->w.owner = r;
    r->mask = (uint32_t)states;
    r->cb = cb;
    r->arg = arg;
    int rc = host_dir(k_mem_dir, &r->w.dir);
    if (rc == 0)
        rc = watch_start(&r->w);
    if (rc != 0) {
        delete r;
        return rc;
    }
    *out = r;
    return 0;
}

extern "C" int wdsysmon_unregister_mem_state(wdsysmon_mem_reg_t *reg)
{
    if (!reg)
        return EINVAL;
    // Detached before the close, so the event manager does not keep a descriptor number that may
    // be reused, and before the delete, since the handler's argument points into reg.
    event_file_attach(reg->w.evm, reg->w.fd, EVENT_FILE_DETACH, nullptr, nullptr);
    close(reg->w.fd);
    delete reg;
    return 0;
}

extern "C" int wdsysmon_publish_mem_state(uint32_t state)
{
    std::string dir;
    int rc = host_dir(k_mem_dir, &dir);
    return rc != 0 ? rc : write_notice(dir, k_mem_file, state);
}

extern "C" int sysmgr_register_cleanup_notify_evm(event_mgr_t *evm, sysmgr_cleanup_cb cb, void *arg)
{
    if (!evm || !cb)
        return EINVAL;
    // Kept for the life of the process: the registration is never undone.
    auto *r = new (std::nothrow) cleanup_reg();
    if (!r)
        return ENOMEM;
    r->w.evm = evm;
    r->w.fd = -1;
    // The file is named after the receiver's process id, the same name sysmgr_cleanup_notify
    // builds from its pid: a notice for process 1234 is the file "1234".
    r->w.name = std::to_string(getpid());
    r->w.consume = true;
    r->w.deliver = deliver_cleanup;
    r->w.owner = r;
    r->cb = cb;
    r->arg = arg;
    int rc = host_dir(k_cleanup_dir, &r->w.dir);
    // Only notices written from now on count: a file left by an earlier
    // process with this id is not ours.
    if (rc == 0)
        rc = watch_start(&r->w);
    if (rc != 0) {
        delete r;
        return rc;
    }
    return 0;
}

// Success means the notice was written, not that a process with this id exists or has registered.
extern "C" int sysmgr_cleanup_notify(pid_t pid, uint32_t value)
{
    if (pid <= 0)
        return EINVAL;
    std::string dir;
    int rc = host_dir(k_cleanup_dir, &dir);
    return rc != 0 ? rc : write_notice(dir, std::to_string(pid), value);
}

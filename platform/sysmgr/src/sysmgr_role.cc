// Role and clean-up notifications on an event manager. The node role is
// read again whenever the platform description changes, so a role change
// (standby to active, or the refused active to standby) reaches the process
// as it would from the process manager.
#include "sysmgr_role.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string_view>

#include "plat_root.h"
#include "sysmgr.h"

namespace {
struct role_reg {
    sysmgr_role_cb cb;
    void *arg;
    int code;
    int fd;
    char node_file[256]; /* the base name of this node's role file */
};

int role_event(event_context_t *ctx, void *arg)
{
    auto *r = static_cast<role_reg *>(arg);
    r->cb((uint32_t)ctx->value, r->arg);
    return 0;
}

// The description file was written: deliver the role it now gives.
int desc_changed(event_context_t *, void *arg)
{
    auto *r = static_cast<role_reg *>(arg);
    char buf[4096];
    bool ours = false;
    ssize_t n;
    while ((n = read(r->fd, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; off < n;) {
            auto *ev = reinterpret_cast<inotify_event *>(buf + off);
            if (ev->len && (std::string_view(ev->name) == "platform.conf" || std::string_view(ev->name) == r->node_file))
                ours = true;
            off += (ssize_t)sizeof(inotify_event) + ev->len;
        }
    }
    if (!ours)
        return 0;
    plat_fact_reload();
    int role = 0;
    if (sysmgr_get_proc_role(&role) == 0)
        r->cb((uint32_t)role, r->arg);
    return 0;
}
}  // namespace

extern "C" int sysmgr_register_proc_role_change(event_mgr_t *evm, sysmgr_role_cb cb, void *arg)
{
    if (!evm || !cb)
        return EINVAL;
    int role = 0;
    int rc = sysmgr_get_proc_role(&role);
    if (rc != 0)
        return rc;
    // Kept for the life of the process: the registration is never undone.
    auto *r = static_cast<role_reg *>(calloc(1, sizeof(role_reg)));
    if (!r)
        return ENOMEM;
    r->cb = cb;
    r->arg = arg;
    r->fd = -1;
    r->code = event_async_attach(evm, EVENT_ASYNC_ANY, role_event, r);
    if (r->code == -1) {
        int err = errno;
        free(r);
        return err;
    }
    char dir[PLAT_PATH_MAX];
    if (plat_path("/etc", dir, sizeof dir) == 0 && plat_mkdirs(dir, 0755) == 0) {
        r->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The node's role file, written by the supervisors that elect the
        // active node.
        char roles[PLAT_PATH_MAX], file[PLAT_PATH_MAX];
        if (r->fd >= 0 && sysmgr_role_file(nullptr, file, sizeof file) == 0 &&
            plat_path("/var/run/sysmgr/roles", roles, sizeof roles) == 0 && plat_mkdirs(roles, 0755) == 0) {
            const char *base = strrchr(file, '/');
            base = base ? base + 1 : file;
            // A base name longer than a file name can be names no file to watch.
            if (strlen(base) < sizeof r->node_file) {
                memcpy(r->node_file, base, strlen(base) + 1);
                inotify_add_watch(r->fd, roles, IN_CLOSE_WRITE | IN_MOVED_TO);
            }
        }
        if (r->fd >= 0 && (inotify_add_watch(r->fd, dir, IN_CLOSE_WRITE | IN_MOVED_TO) < 0 ||
                           event_file_attach(evm, r->fd, EVENT_FILE_READ, desc_changed, r) != 0)) {
            close(r->fd);
            r->fd = -1;
        }
    }
    if (event_async_send(evm, r->code, (uint64_t)role) != 0)
        return errno;
    return 0;
}

// sysmgr_register_cleanup_notify_evm() is in sysmgr_memstate.cc.

extern "C" int sysmgr_proc_available(void) { return 0; }

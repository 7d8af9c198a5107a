// Band, tier and node-down notifications: each registration is a pulse code
// of the caller's event manager, so handlers run on its threads. The
// platform description ("/etc/platform.conf" under the runtime root) is
// watched once the first tier or node-down handler is registered: a role
// that turns from standby to active is a failover, whose final tier then
// fires; "node_state=down" is the node-down notice.
#include "sysmgr_band.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "plat_root.h"

namespace {

struct Reg {
    sysmgr_notify_cb cb;
    void *arg;
    event_mgr_t *evm;
    int code;
};

std::mutex g_mu;
std::vector<Reg *> g_shutdown;  // kept for the life of the process
std::vector<Reg *> g_tier;

// The description watcher: one per process, on the event manager of the
// first registration that needs it.
int g_watch_fd = -1;
bool g_was_standby;
bool g_was_down;

bool desc_standby()
{
    const char *r = getenv("TESSA_NODE_ROLE");
    if (!r || !*r)
        r = plat_fact("node_role", "active");
    return strcmp(r, "standby") == 0;
}

bool desc_down() { return strcmp(plat_fact("node_state", "up"), "down") == 0; }

void send_all(const std::vector<Reg *> &regs)
{
    for (Reg *r : regs)
        event_async_send(r->evm, r->code, 0);
}

int desc_written(event_context_t *, void *)
{
    if (!event_inotify_saw(g_watch_fd, "platform.conf"))
        return 0;
    plat_fact_reload();
    bool standby = desc_standby();
    bool down = desc_down();
    std::lock_guard<std::mutex> g(g_mu);
    if (g_was_standby && !standby)
        send_all(g_tier);
    if (down && !g_was_down)
        send_all(g_shutdown);
    g_was_standby = standby;
    g_was_down = down;
    return 0;
}

// g_mu held. A failure leaves the notices to sysmgr_stub_node_down only.
void watch_desc(event_mgr_t *evm)
{
    if (g_watch_fd >= 0)
        return;
    char dir[PLAT_PATH_MAX];
    if (plat_path("/etc", dir, sizeof dir) != 0 || plat_mkdirs(dir, 0755) != 0)
        return;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return;
    plat_fact_reload();
    g_was_standby = desc_standby();
    g_was_down = desc_down();
    g_watch_fd = fd;
    if (inotify_add_watch(fd, dir, IN_CLOSE_WRITE | IN_MOVED_TO) < 0 ||
        event_file_attach(evm, fd, EVENT_FILE_READ, desc_written, nullptr) != 0) {
        close(fd);
        g_watch_fd = -1;
    }
}

int fire(event_context_t *, void *arg)
{
    auto *r = static_cast<Reg *>(arg);
    r->cb(r->arg);
    return 0;
}

Reg *attach(event_mgr_t *evm, sysmgr_notify_cb cb, void *arg, int *err)
{
    if (!evm || !cb) {
        *err = EINVAL;
        return nullptr;
    }
    auto *r = static_cast<Reg *>(calloc(1, sizeof(Reg)));
    if (!r) {
        *err = ENOMEM;
        return nullptr;
    }
    *r = Reg{cb, arg, evm, event_async_attach(evm, EVENT_ASYNC_ANY, fire, r)};
    if (r->code == -1) {
        *err = errno;
        free(r);
        return nullptr;
    }
    return r;
}

}  // namespace

extern "C" int sysmgr_register_band_ready(event_mgr_t *evm, uint32_t, sysmgr_notify_cb cb, void *arg)
{
    int err = 0;
    Reg *r = attach(evm, cb, arg, &err);
    if (!r)
        return err;
    return event_async_send(evm, r->code, 0) == 0 ? 0 : errno;
}

extern "C" int sysmgr_register_tier_ready(event_mgr_t *evm, uint32_t, sysmgr_notify_cb cb, void *arg)
{
    int err = 0;
    Reg *r = attach(evm, cb, arg, &err);
    if (!r)
        return err;
    std::lock_guard<std::mutex> g(g_mu);
    g_tier.push_back(r);
    watch_desc(evm);
    return 0;
}

extern "C" int sysmgr_register_shutdown_notify(event_mgr_t *evm, sysmgr_notify_cb cb, void *arg)
{
    int err = 0;
    Reg *r = attach(evm, cb, arg, &err);
    if (!r)
        return err;
    std::lock_guard<std::mutex> g(g_mu);
    g_shutdown.push_back(r);
    watch_desc(evm);
    return 0;
}

extern "C" int sysmgr_proc_shutdown_completed(void) { return 0; }

extern "C" int sysmgr_stub_node_down(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    for (Reg *r : g_shutdown)
        if (event_async_send(r->evm, r->code, 0) != 0)
            return errno;
    return 0;
}

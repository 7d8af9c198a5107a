// Band, tier and node-down notifications: each registration is a pulse code
// of the caller's event manager, so handlers run on its threads.
#include "sysmgr_band.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

struct Reg {
    sysmgr_notify_cb cb;
    void *arg;
    event_mgr_t *evm;
    int code;
};

std::mutex g_mu;
std::vector<Reg *> g_shutdown;  // kept for the life of the process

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
    return attach(evm, cb, arg, &err) ? 0 : err;
}

extern "C" int sysmgr_register_shutdown_notify(event_mgr_t *evm, sysmgr_notify_cb cb, void *arg)
{
    int err = 0;
    Reg *r = attach(evm, cb, arg, &err);
    if (!r)
        return err;
    std::lock_guard<std::mutex> g(g_mu);
    g_shutdown.push_back(r);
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

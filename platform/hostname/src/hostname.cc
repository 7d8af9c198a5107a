// Host-name notifications through a pulse of the caller's event manager.
#include "hostname_notify.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "plat_root.h"

namespace {
struct Reg {
    hostname_notify_fn fn;
    void *arg;
    std::atomic<bool> live;
};

int fire(event_context_t *, void *arg)
{
    auto *r = static_cast<Reg *>(arg);
    if (!r->live.load())
        return 0;
    std::string name = plat_fact("hostname", "");
    r->fn(name.empty() ? nullptr : name.c_str(), r->arg);
    return 0;
}
}  // namespace

extern "C" int hostname_register_notification(event_mgr_t *evm, hostname_notify_fn fn, void *arg, uint64_t *handle)
{
    if (!evm || !fn || !handle)
        return EINVAL;
    // Kept for the life of the process: a pulse may still be queued after
    // an unregister.
    auto *r = new Reg{fn, arg, {true}};
    int code = event_async_attach(evm, EVENT_ASYNC_ANY, fire, r);
    if (code == -1)
        return errno;
    *handle = reinterpret_cast<uintptr_t>(r);
    return event_async_send(evm, code, 0) == 0 ? 0 : errno;
}

extern "C" int hostname_unregister_notification(uint64_t handle)
{
    if (!handle)
        return EINVAL;
    reinterpret_cast<Reg *>(static_cast<uintptr_t>(handle))->live.store(false);
    return 0;
}

// Process-manager connection stand-in: local connect, readiness, notice
// registrations and their delivery.
#include "procmgr.h"

#include <errno.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// Keeps the live handles in one process-wide set and the last state stated for a process in a map,
// both changed under one mutex. A handle has to connect before readiness and registrations are
// taken; until then they answer ENOTCONN. A delivery picks matching handles under the lock and
// calls them after releasing it.
struct procmgr {
    void *evm = nullptr;
    procmgr_callbacks_t cbs{};
    void *ctx = nullptr;
    bool connected = false;
    // Being a set, it holds a pair once, so registering the same kind and process twice still
    // gives one notify call per delivery.
    std::set<std::pair<uint32_t, pid_t>> regs;
};

namespace {
std::mutex g_mu;
std::set<procmgr *> g_handles;
std::map<pid_t, uint32_t> g_states;
}

extern "C" zumet procmgr_create(void *evm, const procmgr_callbacks_t *cbs, void *ctx, procmgr_t **out)
{
    if (!evm || !cbs || !out)
        return zumet_from_errno(EINVAL);
    auto *h = new procmgr;
    h->evm = evm;
    h->cbs = *cbs;
    h->ctx = ctx;
    std::lock_guard<std::mutex> g(g_mu);
    g_handles.insert(h);
    *out = h;
    return 0;
}

extern "C" zumet procmgr_connect(procmgr_t *h)
{
    if (!h)
        return zumet_from_errno(EINVAL);
    {
        // The lock ends before the callback: g_mu is not recursive, and a connect callback that
        // registers or states readiness takes it again.
        std::lock_guard<std::mutex> g(g_mu);
        h->connected = true;
    }
    if (h->cbs.connect)
        h->cbs.connect(h, 0, h->ctx);
    return 0;
}

extern "C" zumet procmgr_proc_ready(procmgr_t *h, pid_t pid, uint32_t state)
{
    if (!h)
        return zumet_from_errno(EINVAL);
    std::lock_guard<std::mutex> g(g_mu);
    if (!h->connected)
        return zumet_from_errno(ENOTCONN);
    // Keyed by process alone, so a later state replaces the earlier one whichever handle brings
    // it, and it outlives the handle.
    g_states[pid] = state;
    return 0;
}

extern "C" zumet procmgr_notify_register(procmgr_t *h, uint32_t kind, pid_t pid)
{
    if (!h)
        return zumet_from_errno(EINVAL);
    std::lock_guard<std::mutex> g(g_mu);
    if (!h->connected)
        return zumet_from_errno(ENOTCONN);
    h->regs.insert({kind, pid});
    return 0;
}

extern "C" void procmgr_destroy(procmgr_t *h)
{
    if (!h)
        return;
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_handles.erase(h);
    }
    if (h->connected && h->cbs.disconnect)
        h->cbs.disconnect(h, h->ctx);
    delete h;
}

extern "C" uint32_t procmgr_deliver(uint32_t kind, pid_t pid, const procmgr_notice_t *n)
{
    if (!n)
        return 0;
    std::vector<procmgr *> to;
    {
        std::lock_guard<std::mutex> g(g_mu);
        // A handle without a notify callback is passed over and not counted in the result.
        for (procmgr *h : g_handles)
            if (h->connected && h->regs.count({kind, pid}) && h->cbs.notify)
                to.push_back(h);
    }
    for (procmgr *h : to)
        h->cbs.notify(h, n, h->ctx);
    return (uint32_t)to.size();
}

extern "C" uint32_t procmgr_proc_state(pid_t pid)
{
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_states.find(pid);
    return it == g_states.end() ? 0 : it->second;
}

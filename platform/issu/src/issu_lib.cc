// In-service upgrade library stand-in: milestones, readiness, phases and
// the abort debug record.
#include "issu_lib.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plat_root.h"

// Keeps one in-memory record per client name, with that client's milestones and phase callback,
// and writes a one-line debug record to disk on request. issu_lib_init hands out the record
// pointer that the other issu_lib calls take; a milestone then moves from registered through
// started to met, and readiness is worked out from those states whenever it is asked for. One
// mutex guards the registry and the contents of its records. issu_lib_reset destroys the records,
// so a handle obtained before it must not be used afterwards.
struct issu_lib {
    std::string client;
    std::map<uint32_t, uint32_t> milestones;  // id -> state
    std::map<uint32_t, std::string> names;
    issu_phase_cb_t cb = nullptr;
    void *cb_ctx = nullptr;
    uint32_t nphases = 0;
};

namespace {
std::mutex g_mu;
std::map<std::string, std::unique_ptr<issu_lib>> g_libs;
zumet errno_code(int e) { return zumet_from_errno(e); }
}

extern "C" zumet issu_lib_init(void *evm, const char *client, issu_lib_t **out)
{
    if (!evm || !client || !*client || !out)
        return errno_code(EINVAL);
    std::lock_guard<std::mutex> g(g_mu);
    // A new client gets an empty slot that is filled below, while a known one gets its existing
    // record back with milestones and callback intact. The unique_ptr keeps the record's address
    // fixed as the map grows.
    auto &slot = g_libs[client];
    if (!slot) {
        slot = std::make_unique<issu_lib>();
        slot->client = client;
    }
    *out = slot.get();
    return 0;
}

extern "C" zumet issu_lib_milestone_register(issu_lib_t *lib, uint32_t id, const char *name, const char *script)
{
    if (!lib || !name || !script)
        return errno_code(EINVAL);
    std::lock_guard<std::mutex> g(g_mu);
    lib->names[id] = name;
    // emplace leaves an existing state alone, so registering an id again changes its name but does
    // not undo progress already made.
    lib->milestones.emplace(id, ISSU_MILESTONE_REGISTERED);
    return 0;
}

extern "C" zumet issu_lib_milestone_start(issu_lib_t *lib, uint32_t id)
{
    if (!lib)
        return errno_code(EINVAL);
    std::lock_guard<std::mutex> g(g_mu);
    // operator[] adds a zero state for an id not seen before, so this call does not itself demand
    // a registration.
    uint32_t &st = lib->milestones[id];
    if (st >= ISSU_MILESTONE_STARTED)
        return errno_code(EEXIST);
    st = ISSU_MILESTONE_STARTED;
    return 0;
}

extern "C" zumet issu_lib_milestone_met(issu_lib_t *lib, uint32_t id)
{
    if (!lib)
        return errno_code(EINVAL);
    std::lock_guard<std::mutex> g(g_mu);
    auto it = lib->milestones.find(id);
    if (it == lib->milestones.end() || it->second < ISSU_MILESTONE_STARTED)
        return errno_code(ENOENT);
    it->second = ISSU_MILESTONE_MET;
    return 0;
}

extern "C" zumet issu_lib_is_ready(issu_lib_t *lib, int *ready)
{
    if (!lib || !ready)
        return errno_code(EINVAL);
    std::lock_guard<std::mutex> g(g_mu);
    // Milestones not yet started are ignored. One met and one registered gives ready; one met and
    // one started does not; none started gives not ready, which is what any is for.
    bool any = false, all = true;
    for (const auto &[id, st] : lib->milestones) {
        if (st < ISSU_MILESTONE_STARTED)
            continue;
        any = true;
        all = all && st == ISSU_MILESTONE_MET;
    }
    *ready = any && all;
    return 0;
}

extern "C" zumet issu_lib_phase_register(issu_lib_t *lib, uint32_t nphases, issu_phase_cb_t cb, void *ctx)
{
    if (!lib || !cb || nphases == 0 || nphases > 64)
        return errno_code(EINVAL);
    std::lock_guard<std::mutex> g(g_mu);
    lib->cb = cb;
    lib->cb_ctx = ctx;
    lib->nphases = nphases;
    return 0;
}

extern "C" zumet issu_lib_phase_deliver(issu_lib_t *lib, uint32_t phase)
{
    if (!lib)
        return errno_code(EINVAL);
    issu_phase_cb_t cb;
    void *ctx;
    {
        std::lock_guard<std::mutex> g(g_mu);
        // Phase codes run 1 to nphases (the abort phase, 32, is the last of 32).
        if (!lib->cb || phase == 0 || phase > lib->nphases)
            return errno_code(ENOENT);
        // The callback is copied out so that it runs without the lock: std::mutex is not
        // recursive, and a callback that called back into this library would otherwise deadlock.
        cb = lib->cb;
        ctx = lib->cb_ctx;
    }
    cb(lib, phase, ctx);
    return 0;
}

extern "C" uint32_t issu_lib_milestone_state(issu_lib_t *lib, uint32_t id)
{
    if (!lib)
        return ISSU_MILESTONE_UNKNOWN;
    std::lock_guard<std::mutex> g(g_mu);
    auto it = lib->milestones.find(id);
    return it == lib->milestones.end() ? ISSU_MILESTONE_UNKNOWN : it->second;
}

extern "C" zumet issu_debug_log_create(const char *script, uint32_t nodeid, const char *process)
{
    // The process name becomes part of a file name, so a slash is refused because it would select
    // another folder.
    if (!script || !*script || !process || !*process || strchr(process, '/'))
        return errno_code(EINVAL);
    char rel[256], path[PLAT_PATH_MAX];
    snprintf(rel, sizeof rel, "/var/log/issu/%s.0x%x", process, nodeid);
    if (plat_path(rel, path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
        return errno_code(errno);
    // O_TRUNC replaces an earlier record of the same process and node, and O_NOFOLLOW makes the
    // open fail if the last path component is a symbolic link.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0)
        return errno_code(errno);
    std::string line = std::string(script) + "\n";
    bool ok = write(fd, line.data(), line.size()) == (ssize_t)line.size();
    // errno is saved before close can overwrite it. A close failure counts only when the write
    // succeeded, so the first error is the one reported.
    int e = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    return ok ? 0 : errno_code(e ? e : EIO);
}

extern "C" void issu_lib_reset(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_libs.clear();
}

// The SR-TE policy client library stand-in: state under one mutex, written
// whole to its file after each change (the file stays small: one line per
// policy), injectable results read from the runtime root at each call.
#include "srte_api.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "plat_io.h"
#include "plat_root.h"
#include "srte_state.h"
#include "srte_wire.h"

namespace {

std::mutex g_mu;
srte::State g_state;  // guarded by g_mu
bool g_loaded;        // guarded by g_mu

// Loads policies kept by an earlier run of the client; counters start at 0.
void loadLocked()
{
    if (g_loaded)
        return;
    g_loaded = true;
    srte::State old;
    if (srte::read_state_file(&old))
        g_state.policies = std::move(old.policies);
}

void saveLocked()
{
    std::string text = srte::state_text(g_state);
    char path[PLAT_PATH_MAX];
    if (plat_path(srte::kStatePath, path, sizeof path) != 0 || plat_mkdirs_for(path) != 0 ||
        plat_replace_file(path, text.data(), text.size(), 0600, 0) != 0)
        fprintf(stderr, "srte stand-in: cannot write %s: %s\n", srte::kStatePath, strerror(errno));
}

// The injected result for key, 0 when none.
unsigned injected(const char *key)
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/etc/srte.conf", path, sizeof path) != 0)
        return 0;
    std::ifstream in(path);
    std::string line;
    const std::string want = std::string(key) + "=";
    while (std::getline(in, line))
        if (line.rfind(want, 0) == 0)
            return static_cast<unsigned>(strtoul(line.c_str() + want.size(), nullptr, 0));
    return 0;
}

template <class Fn>
void change(Fn fn)
{
    std::lock_guard<std::mutex> g(g_mu);
    loadLocked();
    fn(g_state);
    saveLocked();
}

template <class Fn>
auto read(Fn fn)
{
    std::lock_guard<std::mutex> g(g_mu);
    loadLocked();
    return fn(g_state);
}

void count_error(srte::Counters &c, srte_rpc_error_type_t kind)
{
    c.errors[kind < SRTE_RPC_ERR_KINDS ? kind : SRTE_RPC_ERR_KINDS]++;
}

unsigned run(void *block, unsigned len, bool add)
{
    unsigned rc = injected(add ? "add_rc" : "del_rc");
    if (rc != 0)
        return rc;
    std::vector<srte::WirePolicy> ps;
    if (len > 0 && block == nullptr)
        return SRTE_RC_BAD_MSG;
    if (!srte::parse_policy_msg(static_cast<const uint8_t *>(block), len, &ps))
        return SRTE_RC_BAD_MSG;
    std::lock_guard<std::mutex> g(g_mu);
    loadLocked();
    auto &m = g_state.policies;
    if (add) {
        for (auto &p : ps)
            m[p.key] = std::move(p.bytes);
    } else {
        for (auto &p : ps)
            if (m.find(p.key) == m.end())
                return SRTE_RC_NO_POLICY;
        for (auto &p : ps)
            m.erase(p.key);
    }
    saveLocked();
    return 0;
}

}  // namespace

extern "C" {

int srte_api_is_initialized(void)
{
    return read([](srte::State &s) { return s.initialized ? 1 : 0; });
}

int srte_api_init(const char *client_name)
{
    unsigned rc = injected("init_rc");
    if (rc != 0)
        return static_cast<int>(rc);
    change([client_name](srte::State &s) {
        s.initialized = true;
        s.client = client_name ? client_name : "";
    });
    return 0;
}

int srte_api_is_service_enabled(void)
{
    return read([](srte::State &s) { return s.enabled ? 1 : 0; });
}

void srte_api_set_service_enabled(void)
{
    change([](srte::State &s) { s.enabled = true; });
}

void srte_api_set_service_disabled(void)
{
    change([](srte::State &s) { s.enabled = false; });
}

int srte_api_change_proc_role_to_active(void)
{
    unsigned rc = injected("active_rc");
    if (rc != 0)
        return static_cast<int>(rc);
    change([](srte::State &s) { s.role = "active"; });
    return 0;
}

int srte_api_change_proc_role_to_standby(void)
{
    unsigned rc = injected("standby_rc");
    if (rc != 0)
        return static_cast<int>(rc);
    change([](srte::State &s) { s.role = "standby"; });
    return 0;
}

// Counts are written with the next change; the response, counted last in
// every request, writes them all.
void srte_api_stats_increment_add_requests(void)
{
    read([](srte::State &s) { return ++s.add.requests; });
}

void srte_api_stats_increment_add_responses(void)
{
    change([](srte::State &s) { s.add.responses++; });
}

void srte_api_stats_increment_add_errors(srte_rpc_error_type_t kind)
{
    read([kind](srte::State &s) {
        count_error(s.add, kind);
        return 0;
    });
}

void srte_api_stats_increment_del_requests(void)
{
    read([](srte::State &s) { return ++s.del.requests; });
}

void srte_api_stats_increment_del_responses(void)
{
    change([](srte::State &s) { s.del.responses++; });
}

void srte_api_stats_increment_del_errors(srte_rpc_error_type_t kind)
{
    read([kind](srte::State &s) {
        count_error(s.del, kind);
        return 0;
    });
}

unsigned srte_policy_add(void *block, unsigned len)
{
    return run(block, len, true);
}

unsigned srte_policy_delete(void *block, unsigned len)
{
    return run(block, len, false);
}

}  // extern "C"

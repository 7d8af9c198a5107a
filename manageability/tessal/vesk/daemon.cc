#include "cfg/daemon.h"

#include <mutex>

#include "cfg/cfg_mgmt.h"
#include "svr/svr_mgmt.h"

namespace tessal {

namespace {

std::mutex g_lock;
FileWatcher *g_watcher;           // guarded by g_lock
std::string g_watched_vrf_path;   // guarded by g_lock
bool g_svr_disabled_by_cfg;       // guarded by g_lock
bool g_trustpoint_deleted;        // guarded by g_lock
std::string g_trustpoint_in_use;  // guarded by g_lock

}  // namespace

CfgMgmt &cfg()
{
    static auto *c = new CfgMgmt();  // lives for the process
    return *c;
}

SvrMgmt &svr()
{
    static auto *s = new SvrMgmt();
    return *s;
}

DaemonContext daemonContext() { return {cfg(), svr()}; }

FileWatcher *fileWatcher()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_watcher;
}

void setFileWatcher(FileWatcher *w)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_watcher = w;
}

std::string watchedVrfPath()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_watched_vrf_path;
}

void setWatchedVrfPath(const std::string &p)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_watched_vrf_path = p;
}

bool svrDisabledByCfg()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_svr_disabled_by_cfg;
}

void setSvrDisabledByCfg(bool v)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_svr_disabled_by_cfg = v;
}

bool trustpointDeleted()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_trustpoint_deleted;
}

void setTrustpointDeleted(bool v)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_trustpoint_deleted = v;
}

std::string trustpointInUse()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_trustpoint_in_use;
}

void setTrustpointInUse(const std::string &v)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_trustpoint_in_use = v;
}

}  // namespace tessal

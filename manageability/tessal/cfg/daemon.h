// Process-wide objects of tessald that exist exactly once: the configuration
// state, the server manager, the file watcher and the small flags the
// configuration items and the certificate preparation share.
#pragma once

#include <string>

namespace tessal {

class CfgMgmt;
class SvrMgmt;
class FileWatcher;

CfgMgmt &cfg();
SvrMgmt &svr();
// The file watcher, or nullptr when it could not be created.
FileWatcher *fileWatcher();
void setFileWatcher(FileWatcher *w);

// The VRF registration path now watched ("" when none); platform path.
std::string watchedVrfPath();
void setWatchedVrfPath(const std::string &p);

// Shared state of the configuration items and the certificate preparation;
// each read or write is serialised by one lock.
bool svrDisabledByCfg();
void setSvrDisabledByCfg(bool v);
bool trustpointDeleted();
void setTrustpointDeleted(bool v);
std::string trustpointInUse();
void setTrustpointInUse(const std::string &v);

// The daemon as a service sees it: its configuration state and its server
// manager, handed by the start-up to what it starts and by a service's
// factory to the service it makes, so that each names what it reads of the
// daemon. The callback table's slots and the configuration items, which
// the platform library calls without a context, keep to the accessors
// above.
struct DaemonContext {
    CfgMgmt &cfg;
    SvrMgmt &svr;
};
// The process's own.
DaemonContext daemonContext();

}  // namespace tessal

// Dial-out dialer tables: one agent per VRF, each on its own thread inside
// the VRF's network namespace, makes every outbound telemetry socket of
// that VRF; a request task per table serves the dial requests one by one.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "kit/chan.h"

namespace tessal::mdt {

struct mdtDialReq {
    int64_t ReqID = 0;
    uint64_t DstepID = 0;
    bool UseTLS = false;
    std::string AddrStr;
    std::string TLSHost;
    std::string DomainName;
    uint64_t SubID = 0;
    std::string Compression;
};

struct NsDialerResult {
    int NetConn = -1;  // connected socket, owned by the receiver
    std::string Err;
};
using NsDialerResultQueue = Chan<NsDialerResult>;

struct NsDialerArgs {
    std::string Addr;
    std::chrono::milliseconds Timeout{0};
    std::shared_ptr<NsDialerResultQueue> RspChan;
};
using NsDialerQueue = Chan<NsDialerArgs>;

struct mdtDialerParam {
    std::string mdtDialerNamespace;
    std::shared_ptr<NsDialerQueue> mdtDialerChan;
    bool mdtDialerDeleting = false;
    int64_t mdtDialerNamespaceTS = 0;
};

class mdtDialerTable {
public:
    std::mutex dialerLock;
    std::map<std::string, mdtDialerParam> dialerMap;  // guarded by dialerLock
    std::shared_ptr<Chan<mdtDialReq>> dialReqChan;
    int dialerType = 0;
};

// Capacity of a table's request queue.
constexpr size_t kDialReqCap = 500;

// Sets the type, an empty map and the request queue; with startAgent, the
// table's request task.
void mdtDialerTableInit(mdtDialerTable *t, int type, bool startAgent = true);
// Queues a request, waiting while the queue is full.
void queueDialRequest(mdtDialerTable *t, const mdtDialReq &r);
// Queues a request unless the queue is full; false when refused.
bool tryQueueDialRequest(mdtDialerTable *t, const mdtDialReq &r);
// The dial function: a socket connected from the VRF of the current target
// text, or -1 and *err.
int mdtDialer(mdtDialerTable *t, const std::string &addr, std::string *err);
bool getAddDialerChanWithLock(mdtDialerTable *t, const std::string &vrf, mdtDialerParam *cand);
int deleteDialer(mdtDialerTable *t, const std::string &vrf);
void mdtDialerSetQOS(int fd, const std::string &addr, int dscp);

// The current target text of the dial in flight ("" between dials) and the
// lock that serialises dials of both tables.
std::shared_mutex &targetLock();
std::string &currentTarget();  // guarded by targetLock
std::mutex &dialLock();

// The two tables (0 and 1).
mdtDialerTable &dialerTable(int type);

// Connects a TCP socket to addr ("host:port", "[v6]:port") from local (""
// for any) within timeout; -1 and *err on failure.
int dialTCP(const std::string &addr, const std::string &local, std::chrono::milliseconds timeout, std::string *err);

}  // namespace tessal::mdt

// SvrMgmt: owner of the gRPC server, its listeners and the start/stop/leave
// queue. One run loop carries out every start, stop and leave; others queue
// a command on the unbuffered queue and wait until the loop takes it.
//
// svrToken guards server, listenerMap, svrRunning and err; it is held only
// for short reads and writes and listener-map changes, never while a command
// is queued nor across stopGrpc.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfg_mgmt.h"
#include "kit/chan.h"
#include "svr/conn_relay.h"

namespace tessal {

using ConfigChMsg = int;  // 0 start, 1 stop, 2 leave

class SvrMgmt : public ServerControl {
public:
    void Init(CfgMgmt *c);
    void Run();
    void StartSvr() override;
    void StopSvr() override;
    void ExitTessald();
    bool SvrRunning();
    void SetSvrRunning(bool v);
    void exitOrNot();
    // Whether a server exists now (looked up under svrToken).
    bool HasServer();
    std::string LastListenError();
    // The running server, or null (looked up under svrToken).
    std::shared_ptr<ServingServer> ServingNow();

    void StartGrpcTunnel(const CfgTunnel &t) override;
    void StopGrpcTunnel(const std::string &dest) override;

    // Listeners. Errors are returned as text; "" is success.
    std::string CreateAndAddListener(const std::string &address, bool unix_sock);
    std::string CloseAndDeleteListener(const std::string &address, bool unix_sock);
    std::vector<std::string> ListenerKeys();
    // Local port of a listener by key, or -1 (for reports and tests).
    int ListenerPort(const std::string &key);

    // Cancels every wait of the run loop's senders (process end).
    Cancel &stopping() { return stop_; }
    // Replaces the run loop's pause after a start (given its length) so a
    // test can watch it; set before Run.
    void setStartPause(std::function<void(std::chrono::milliseconds)> p) { startPause_ = std::move(p); }
    // The configuration state given to Init, or null before it.
    CfgMgmt *config() { return grpcCfg; }

    void startGrpc();
    void stopGrpc();

private:
    friend std::string updateListenAddrs(SvrMgmt &s, bool reset);
    friend void setTCPSocketTOSAllListeners(SvrMgmt &s);
    friend void setTCPSocketTTLAllListeners(SvrMgmt &s);
    std::string createListenerConnection(const std::string &address);
    std::string createUnixListenerConnection();
    std::string closeAndDeleteListenerUnsafe(const std::string &address, bool unix_sock);
    std::string deleteListenerConnectionUnsafe(const std::string &address);
    std::string deleteUnixListenerConnectionUnsafe();
    void spawn_serving(std::shared_ptr<ListenerWrapper> l, std::shared_ptr<ServingServer> srv, bool tcp,
                       const std::string &what);

    std::mutex svrToken;
    Chan<ConfigChMsg> svrExc{0};
    CfgMgmt *grpcCfg = nullptr;
    std::map<std::string, std::shared_ptr<ListenerWrapper>> listenerMap;
    std::shared_ptr<ServingServer> server;
    bool svrRunning = false;
    std::string err;
    Cancel stop_;
    std::function<void(std::chrono::milliseconds)> startPause_;
};

// Listen-address reconciliation and socket options on the open listeners
// of s, from the configuration state s was given (Init).
std::string updateListenAddrs(SvrMgmt &s, bool reset);
void setTCPSocketTOSAllListeners(SvrMgmt &s);
void setTCPSocketTTLAllListeners(SvrMgmt &s);
// Directory and path of the Unix socket (platform paths).
std::pair<std::string, std::string> getSockAddr();
// Listens on a Unix socket at a host path, removing what was there.
int UnixListen(const std::string &host, std::string *err);

// Exit requests for the exit-or-not task, which asks s whether the
// process may end.
Chan<int> &exitRequestQueue();
void toExitOrNotToExit(SvrMgmt *s);

// Retries an operation returning "" on success: true once it succeeds,
// false when stop (if given) is cancelled first; a cancel wakes the wait.
bool retry(std::chrono::milliseconds delay, const std::function<std::string()> &op, Cancel *stop = nullptr);
std::string retryWithCount(int count, std::chrono::milliseconds delay, const std::function<std::string()> &op);

}  // namespace tessal

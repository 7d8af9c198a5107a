// gRPC tunnels: for each configured destination a connect loop registers
// this router with the tunnel server and the daemon's gRPC server serves the
// sessions that arrive through it. The running records live in
// grpcTunnelTable; their status fields are written by the tunnel's own
// tasks under the table's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfg_mgmt.h"
#include "kit/chan.h"

namespace tessal {

class SvrMgmt;
class ListenerWrapper;
namespace tunnel {
class Listener;
}

struct grpcTunnel {
    std::shared_ptr<ListenerWrapper> listener;  // while serving
    std::function<void()> Cancel;               // ends the tunnel's context
    int nsFd = 0;                               // namespace of the last dial; 0 none
    std::string vrf;
    std::string srcIntf;
    std::string operSrcIntf;
    std::string srcIp;
    std::string srcVIP;
    std::string srcVrf;
    std::string operSrcVRF;
    std::string target;
    std::string addrFamily;
    int status = 0;
    std::string status_str;
    int64_t last_connected_ts = 0;
    int64_t last_attempted_ts = 0;
    bool srcVirtualIPv6 = false;
    bool srcVirtualIPv4 = false;
    bool effectiveAFIPv4 = false;
    std::string listenAddress;

    // Not in the published record: the destination it serves, its context
    // and the tunnel client's listener.
    std::string addr;
    std::shared_ptr<tessal::Cancel> ctx = std::make_shared<tessal::Cancel>();
    std::shared_ptr<tunnel::Listener> tl;

    bool virtualSource() const { return srcVirtualIPv4 || srcVirtualIPv6; }

    // The helpers below read the record; callers hold the table's lock
    // where a tunnel task may write the same fields.
    std::string effectiveVRF() const;
    std::string effectiveSourceInterface(bool ipv4) const;
    // "" with *err set on failure (status_str set too).
    std::string nns(std::string *err);
    std::string setNs();
    // Source address to bind; "" on success, else the error (status_str set).
    std::string resolveSourceIP(std::string *ip);
    std::string resolveVIP(bool ipv4, std::string *ip);
    std::string setSourceVIP(bool ipv4);
    bool isVRFMismatch() const;
    // Candidate server addresses of dest, in order.
    std::vector<std::string> address(const std::string &dest, std::string *err) const;
    // Connected socket to the tunnel server, or -1 with *err.
    int dialer(const std::string &server, std::string *err);
};

struct grpcTunnelTableT {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<grpcTunnel>> tunnels;
};
grpcTunnelTableT &grpcTunnelTable();

// Status fields of one running tunnel, copied under the table's lock.
struct grpcTunnelStatus {
    int status = 0;
    std::string status_str;
    int64_t last_connected_ts = 0;
    int64_t last_attempted_ts = 0;
    std::string listenAddress;
    std::string addrFamily;
    std::string srcVIP;
};
bool grpcTunnelLookup(const std::string &addr, grpcTunnelStatus *out);

void StartGrpcTunnel(SvrMgmt *svr, const CfgTunnel &t);
void StopGrpcTunnel(SvrMgmt *svr, const std::string &dest);

// Client certificate of a destination: "" with *err when the destination
// would name a file outside the certificate directory.
std::string tunnelCertFile(const std::string &dest, std::string *err);

}  // namespace tessal

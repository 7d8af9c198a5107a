// Accepted network connections by peer address text ("host:port", IPv6 in
// brackets), so that the first telemetry call on a connection can set the
// DSCP marking of its socket. The entry holds the accepted network socket
// itself (not the relay's plaintext end) and goes when the connection
// closes, whatever calls it carried.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <grpcpp/grpcpp.h>

namespace tessal::mdt {

struct dialinConnParam {
    int dianConn = -1;        // the accepted network socket
    std::string peerAddrStr;  // its key
};

class dialinConnTable {
public:
    int AddDialinConn(const std::string &addr, int fd);
    int DeleteDialinConn(const std::string &addr);
    void DropDialinConn(const std::string &addr, int fd);
    int SetQOSDialinConn(const std::string &addr, uint32_t dscp);
    int AddressConn(const std::string &addr, std::string *err);

private:
    std::mutex lock;
    std::map<std::string, dialinConnParam> conns;  // guarded by lock
};

// The one table of the daemon.
dialinConnTable &dialinConns();

// 0, or -1 when the address is taken ("conn already exists, %s").
int AddDialinConn(const std::string &addr, int fd);
int DeleteDialinConn(const std::string &addr);
// Removes the entry only if it still holds fd (the connection's own close).
void DropDialinConn(const std::string &addr, int fd);
// Removes the entry and marks its socket with dscp*4; -1 when absent.
int SetQOSDialinConn(const std::string &addr, uint32_t dscp);
// The stored socket of addr, or -1 and *err.
int AddressConn(const std::string &addr, std::string *err);
// The stored socket of the call's peer, or -1 and *err.
int StreamConn(const grpc::ServerContextBase *ctx, std::string *err);
// On every way out of gNMI unary calls and configuration-service calls;
// "" or the error.
std::string tessalDeleteDialinConn(const grpc::ServerContextBase *ctx);
// The telemetry call's marking: dscp 0 only drops the entry. "" or the
// error of a call without a peer, which callers may ignore.
std::string mdtSetDialinStreamQOS(const grpc::ServerContextBase *ctx, uint32_t dscp);

}  // namespace tessal::mdt

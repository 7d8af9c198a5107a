/*
 * Maps the address text of accepted connections to their socket descriptors and uses the map to
 * set the DSCP marking of a connection. The free functions forward to one process-wide table;
 * those that take a gRPC context first derive the address from the call's peer. An entry serves
 * for one marking at most, because marking removes it. The table stores descriptor numbers and
 * closes none of them.
 */
#include "gnmi/dialin_conn.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

#include "gnmi/mdt_chan_table.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"

namespace tessal::mdt {

namespace {

// The host part of "host:port" / "[v6]:port".
std::string hostOf(const std::string &addr)
{
    if (!addr.empty() && addr[0] == '[') {
        size_t e = addr.find(']');
        return e == std::string::npos ? "" : addr.substr(1, e - 1);
    }
    // Cuts at the last colon, so "host:50" gives "host"; a text without a colon comes back whole.
    return addr.substr(0, addr.rfind(':'));
}

int markSocket(int fd, const std::string &host, int tos)
{
    in_addr a4;
    in6_addr a6;
    // A v4-mapped IPv6 address counts as IPv4, since its packets are IPv4 and carry the TOS byte,
    // not the IPv6 traffic class. The mapped test reads a6 only after inet_pton has filled it.
    bool v4 = inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
              (inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_V4MAPPED(&a6));
    return v4 ? setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos)
              : setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
}

}  // namespace

dialinConnTable &dialinConns()
{
    static dialinConnTable t;
    return t;
}

int dialinConnTable::AddDialinConn(const std::string &addr, int fd)
{
    std::lock_guard<std::mutex> g(lock);
    // emplace leaves an existing entry as it is, so the first descriptor stays on a duplicate
    // address.
    if (!conns.emplace(addr, dialinConnParam{fd, addr}).second) {
        mdtLogInfo("conn already exists, %s", addr.c_str());
        return -1;
    }
    return 0;
}

int dialinConnTable::DeleteDialinConn(const std::string &addr)
{
    std::lock_guard<std::mutex> g(lock);
    if (conns.erase(addr) == 0) {
        mdtLogInfo("Not found dialin conn for %s", addr.c_str());
        return -1;
    }
    return 0;
}

void dialinConnTable::DropDialinConn(const std::string &addr, int fd)
{
    std::lock_guard<std::mutex> g(lock);
    auto it = conns.find(addr);
    // The address may by now belong to a newer connection; comparing the descriptor keeps an older
    // connection's close from removing that entry.
    if (it != conns.end() && it->second.dianConn == fd)
        conns.erase(it);
}

int dialinConnTable::SetQOSDialinConn(const std::string &addr, uint32_t dscp)
{
    // Marked under the lock: the relay drops its entry under this lock
    // before it closes the socket, so the number cannot be reused here.
    std::lock_guard<std::mutex> g(lock);
    auto it = conns.find(addr);
    if (it == conns.end()) {
        mdtLogInfo("Not found dialin conn for dscp setting %u of %s", dscp, addr.c_str());
        return -1;
    }
    // Copied first, because the erase invalidates the iterator and the fields are still needed
    // below.
    dialinConnParam p = it->second;
    conns.erase(it);
    mdtLogInfo("Set dscp %u of address %s", dscp, p.peerAddrStr.c_str());
    // DSCP is the upper six bits of the byte, above two ECN bits, hence times 4: dscp 46 sets 184.
    // A failed marking is only logged; the entry is already gone and the result is still 0.
    if (markSocket(p.dianConn, hostOf(p.peerAddrStr), static_cast<int>(dscp * 4)) != 0)
        mdtLogError("Set dscp %u of address %s: %s", dscp, p.peerAddrStr.c_str(), strerror(errno));
    return 0;
}

int dialinConnTable::AddressConn(const std::string &addr, std::string *err)
{
    std::lock_guard<std::mutex> g(lock);
    auto it = conns.find(addr);
    if (it == conns.end()) {
        *err = "connection of " + addr + " does not exist";
        return -1;
    }
    return it->second.dianConn;
}

int AddDialinConn(const std::string &addr, int fd) { return dialinConns().AddDialinConn(addr, fd); }
int DeleteDialinConn(const std::string &addr) { return dialinConns().DeleteDialinConn(addr); }
void DropDialinConn(const std::string &addr, int fd) { dialinConns().DropDialinConn(addr, fd); }
int SetQOSDialinConn(const std::string &addr, uint32_t dscp) { return dialinConns().SetQOSDialinConn(addr, dscp); }
int AddressConn(const std::string &addr, std::string *err) { return dialinConns().AddressConn(addr, err); }

int StreamConn(const grpc::ServerContextBase *ctx, std::string *err)
{
    std::string addr = ctx ? peerAddrFromCall(ctx->peer()) : "";
    if (addr.empty()) {
        *err = "peer information does not exist in context";
        return -1;
    }
    return AddressConn(addr, err);
}

std::string tessalDeleteDialinConn(const grpc::ServerContextBase *ctx)
{
    std::string peer = ctx ? ctx->peer() : "";
    if (peer.empty()) {
        mdtLogError("%s", "Failed to get peer from context for delete conn map");
        return "Failed to get peer from context";
    }
    std::string addr = peerAddrFromCall(peer);
    // Unix-socket calls have no network entry.
    if (!addr.empty())
        DeleteDialinConn(addr);
    return "";
}

std::string mdtSetDialinStreamQOS(const grpc::ServerContextBase *ctx, uint32_t dscp)
{
    std::string addr = ctx ? peerAddrFromCall(ctx->peer()) : "";
    if (addr.empty()) {
        mdtLogInfo("%s", "Failed to get context of stream when set qos");
        return "Failed to get peer from stream";
    }
    if (dscp == 0) {
        mdtLogInfo("No QOS setting for %s", addr.c_str());
        DeleteDialinConn(addr);
        return "";
    }
    // The result is dropped on purpose: a later call on the same connection finds no entry, and
    // that is no error for the stream.
    SetQOSDialinConn(addr, dscp);
    return "";
}

}  // namespace tessal::mdt

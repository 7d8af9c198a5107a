// Audit lists of the daemon's RPCs: per RPC name, the last callers (user,
// peer address and port, whether authentication succeeded), oldest first.
// A name without a list is not audited. Safe for many threads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace tessal::stats {

struct AuditStats {
    std::string Username;
    std::string ClientIPAddress;
    std::string AddressType;  // "IPv4", "IPv6" or "None"
    int PortNum = -1;
    int Authenticated = 0;
};

struct UserInfo {
    std::vector<AuditStats> Elements;
    int Length = 0;
    int MaxSize = 0;
};

inline constexpr int kAuditMax = 25;

// Creates (or replaces) the RPC's list, empty, holding at most
// min(maximum, 25) entries.
void AddEntry(const std::string &rpc, int maximum);
// Appends one caller of rpc, dropping the oldest at capacity; the peer's
// host and port come from the call. Does nothing for an RPC without list.
void UpdateAuditStats(const std::string &rpc, const std::string &user, int authenticated,
                      const grpc::ServerContextBase *ctx);
// The same with the peer given ("" host and -1 port: none).
void UpdateAuditStatsPeer(const std::string &rpc, const std::string &user, int authenticated, const std::string &host,
                          int port);
// A copy of the RPC's list; found false when it has none.
struct AuditList {
    std::vector<AuditStats> entries;
    int length = 0, maximum = 0;
    bool found = false;
};
AuditList GetAuditStats(const std::string &rpc);
// ("IPv4" | "IPv6", "") for an address text, ("None", "Invalid IP Address
// <text>") otherwise; an IPv4-mapped IPv6 address is IPv4.
std::pair<std::string, std::string> ipType(const std::string &addr);

}  // namespace tessal::stats

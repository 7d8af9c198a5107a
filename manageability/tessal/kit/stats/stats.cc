#include "kit/stats/stats.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "kit/tessallog.h"
#include "kit/utils/utils.h"

namespace tessal::stats {

namespace {

std::mutex g_mu;
std::map<std::string, UserInfo> g_lists;  // guarded by g_mu

}  // namespace

void AddEntry(const std::string &rpc, int maximum)
{
    std::lock_guard<std::mutex> g(g_mu);
    UserInfo u;
    u.MaxSize = std::clamp(maximum, 0, kAuditMax);
    g_lists[rpc] = u;
}

std::pair<std::string, std::string> ipType(const std::string &addr)
{
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, addr.c_str(), &v4) == 1)
        return {"IPv4", ""};
    if (inet_pton(AF_INET6, addr.c_str(), &v6) == 1)
        return {IN6_IS_ADDR_V4MAPPED(&v6) ? "IPv4" : "IPv6", ""};
    return {"None", "Invalid IP Address " + addr};
}

void UpdateAuditStatsPeer(const std::string &rpc, const std::string &user, int authenticated, const std::string &host,
                          int port)
{
    auto [kind, err] = ipType(host);
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_lists.find(rpc);
    if (it == g_lists.end())
        return;
    UserInfo &u = it->second;
    if (u.MaxSize <= 0)
        return;
    if (!err.empty())
        logger().Println({err});
    if (static_cast<int>(u.Elements.size()) >= u.MaxSize)
        u.Elements.erase(u.Elements.begin());
    u.Elements.push_back({user, host, kind, port, authenticated});
    u.Length = static_cast<int>(u.Elements.size());
}

void UpdateAuditStats(const std::string &rpc, const std::string &user, int authenticated,
                      const grpc::ServerContextBase *ctx)
{
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (g_lists.count(rpc) == 0)
            return;
    }
    PeerHostPort p;
    if (ctx)
        p = GetPeerHostPort(rpc, *ctx);
    UpdateAuditStatsPeer(rpc, user, authenticated, p.host, p.port);
}

AuditList GetAuditStats(const std::string &rpc)
{
    std::lock_guard<std::mutex> g(g_mu);
    AuditList out;
    auto it = g_lists.find(rpc);
    if (it == g_lists.end())
        return out;
    out.entries = it->second.Elements;
    out.length = it->second.Length;
    out.maximum = it->second.MaxSize;
    out.found = true;
    return out;
}

}  // namespace tessal::stats

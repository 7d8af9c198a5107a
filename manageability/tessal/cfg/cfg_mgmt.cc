#include "cfg/cfg_mgmt.h"

#include <climits>

#include "kit/tessallog.h"
#include "kit/utils/utils.h"

namespace tessal {

namespace {

// The process's soft memory limit in bytes; enforcement is left to the
// allocator, the value is kept and reported.
int64_t g_soft_limit = INT64_MAX;
std::mutex g_soft_limit_lock;

int64_t set_soft_limit(int64_t bytes)
{
    std::lock_guard<std::mutex> g(g_soft_limit_lock);
    int64_t old = g_soft_limit;
    if (bytes >= 0)
        g_soft_limit = bytes;
    return old;
}

}  // namespace

#define GETTER(T, Name, field)               \
    T CfgMgmt::Name()                        \
    {                                        \
        std::lock_guard<std::mutex> g(lock); \
        return field;                        \
    }
#define SETTER_MARK(T, Name, field)          \
    void CfgMgmt::Name(T v)                  \
    {                                        \
        std::lock_guard<std::mutex> g(lock); \
        if (field != v)                      \
            cfgChange = true;                \
        field = v;                           \
    }
#define SETTER(T, Name, field)               \
    void CfgMgmt::Name(T v)                  \
    {                                        \
        std::lock_guard<std::mutex> g(lock); \
        field = v;                           \
    }

GETTER(bool, GetActiveRole, activeRole)
SETTER(bool, SetActiveRole, activeRole)
GETTER(bool, GetSvrEnable, svrEnable)
SETTER_MARK(bool, SetSvrEnable, svrEnable)
GETTER(bool, GetBandRdy, bandRdy)
SETTER(bool, SetBandRdy, bandRdy)
GETTER(bool, TLS, !notls)
GETTER(bool, TLSMutual, mutual)
SETTER_MARK(bool, SetTLSMutual, mutual)
GETTER(bool, GetCertAuth, certAuth)
SETTER_MARK(bool, SetCertAuth, certAuth)
GETTER(bool, GetTLSv1Disable, tlsv1disable)
SETTER_MARK(bool, SetTLSv1Disable, tlsv1disable)
GETTER(std::string, GetTrustpoint, trustpoint)
SETTER_MARK(const std::string &, SetTrustpoint, trustpoint)
GETTER(uint64_t, ConfigMaxStreams, streams.max)
GETTER(uint64_t, ConfigMaxStreamsPerUser, streams.maxPerUser)
GETTER(uint8_t, DSCP, dscp)
SETTER(uint8_t, SetDSCP, dscp)
GETTER(std::string, Cert, cert)
SETTER(const std::string &, SetCert, cert)
GETTER(std::string, Authen, methodList)
SETTER(const std::string &, SetAuthen, methodList)
GETTER(int64_t, Getlport, lport)
SETTER_MARK(int64_t, Setlport, lport)
GETTER(std::string, GetSocketNsPath, socketNsPath)
SETTER_MARK(const std::string &, SetSocketNsPath, socketNsPath)
GETTER(std::string, GetNetProto, netProto)
SETTER_MARK(const std::string &, SetNetProto, netProto)
GETTER(std::string, GetServerName, svrName)
GETTER(bool, IsCfgChg, cfgChange)
GETTER(bool, GetNsProcShut, nsProcShut)
SETTER(bool, SetNsProcShut, nsProcShut)
GETTER(int64_t, GetMinKAIntvl, minKAIntvl)
SETTER_MARK(int64_t, SetMinKAIntvl, minKAIntvl)
GETTER(uint16_t, MemoryLimit, memoryLimit)
GETTER(bool, GetLocalConn, localConn)
SETTER_MARK(bool, SetLocalConn, localConn)
GETTER(std::string, GetHostname, hostname)
GETTER(uint8_t, TTL, ttl)
SETTER(uint8_t, SetTTL, ttl)
GETTER(std::vector<std::string>, GetListenAddresses, laddrs)
SETTER(const std::vector<std::string> &, SetListenAddresses, laddrs)
GETTER(std::string, VRFName, vrfName)
SETTER(const std::string &, SetVRFName, vrfName)

void CfgMgmt::SetTLS(bool on)
{
    std::lock_guard<std::mutex> g(lock);
    if (notls != !on)
        cfgChange = true;
    notls = !on;
}

void CfgMgmt::SetConfigMaxStreams(uint64_t v)
{
    std::lock_guard<std::mutex> g(lock);
    if (v >= 1 && v <= 128)
        streams.max = v;
}

void CfgMgmt::UnsetConfigMaxStreams()
{
    std::lock_guard<std::mutex> g(lock);
    streams.max = 32;
}

void CfgMgmt::SetConfigMaxStreamsPerUser(uint64_t v)
{
    std::lock_guard<std::mutex> g(lock);
    if (v >= 1 && v <= 128)
        streams.maxPerUser = v;
}

void CfgMgmt::UnsetConfigMaxStreamsPerUser()
{
    std::lock_guard<std::mutex> g(lock);
    streams.maxPerUser = 32;
}

void CfgMgmt::SetServerName(const std::string &v)
{
    std::lock_guard<std::mutex> g(lock);
    if (svrName != v)
        svrName = v;
}

void CfgMgmt::ClearCfgChg()
{
    std::lock_guard<std::mutex> g(lock);
    cfgChange = false;
}

void CfgMgmt::SetMemoryLimit(uint16_t mib)
{
    std::lock_guard<std::mutex> g(lock);
    if (mib == memoryLimit)
        return;
    int64_t prev = set_soft_limit(static_cast<int64_t>(mib) * 1048576);
    tessalLogInfo("Previous memory limit (bytes) %lld", static_cast<long long>(prev));
    tessalLogInfo("New memory limit (bytes) %lld", static_cast<long long>(set_soft_limit(-1)));
    memoryLimit = mib;
}

void CfgMgmt::SetHostname(const std::string &v)
{
    std::lock_guard<std::mutex> g(lock);
    bool changed = hostname != v;
    hostname = v;
    if (!changed)
        return;
    for (auto &kv : tunnelDest)
        if (kv.second->target.empty())
            kv.second->reconnect = true;
}

// Cipher settings mark only while TLS is on, and a list only in its mode.

void CfgMgmt::SetTLSCipherDefault(uint8_t mode)
{
    std::lock_guard<std::mutex> g(lock);
    if (ciphers.cDefault == mode)
        return;
    ciphers.cDefault = mode;
    if (!notls)
        cfgChange = true;
}

void CfgMgmt::UnsetTLSCipherDefault()
{
    std::lock_guard<std::mutex> g(lock);
    if (ciphers.cDefault == 0)
        return;
    ciphers.cDefault = 0;
    if (!notls)
        cfgChange = true;
}

GETTER(uint8_t, TLSCipherDefault, ciphers.cDefault)
GETTER(std::string, TLSCipherDisable, ciphers.disable)
GETTER(std::string, TLSCipherEnable, ciphers.enable)

std::string CfgMgmt::SetTLSCipherDisable(const std::string &text)
{
    std::lock_guard<std::mutex> g(lock);
    if (ciphers.TLSCipherDisableCompare(text))
        return "";
    std::string err = ciphers.SetTLSCipherDisable(text);
    if (!notls && ciphers.cDefault == 2)
        cfgChange = true;
    return err;
}

void CfgMgmt::UnsetTLSCipherDisable()
{
    std::lock_guard<std::mutex> g(lock);
    if (ciphers.disable.empty())
        return;
    ciphers.disable.clear();
    ciphers.disableIDs.clear();
    if (!notls && ciphers.cDefault == 2)
        cfgChange = true;
}

std::string CfgMgmt::SetTLSCipherEnable(const std::string &text)
{
    std::lock_guard<std::mutex> g(lock);
    if (ciphers.TLSCipherEnableCompare(text))
        return "";
    std::string err = ciphers.SetTLSCipherEnable(text);
    if (!notls && ciphers.cDefault == 1)
        cfgChange = true;
    return err;
}

void CfgMgmt::UnsetTLSCipherEnable()
{
    std::lock_guard<std::mutex> g(lock);
    if (ciphers.enable.empty())
        return;
    ciphers.enable.clear();
    ciphers.enableIDs.clear();
    if (!notls && ciphers.cDefault == 1)
        cfgChange = true;
}

std::vector<uint16_t> CfgMgmt::SetTLSCipherOperational()
{
    std::lock_guard<std::mutex> g(lock);
    ciphers.operational = ciphers.TLSCipherEffective();
    return ciphers.operational;
}

std::pair<std::string, std::string> CfgMgmt::TLSCipherOperEnableDisable()
{
    std::lock_guard<std::mutex> g(lock);
    return ciphers.TLSCipherOperEnableDisable();
}

bool CfgMgmt::IsRdyToStartSvr()
{
    if (!GetActiveRole()) {
        tessalLogConf("%s", "tessald is not in active role. Not starting server now");
        return false;
    }
    if (!GetSvrEnable()) {
        tessalLogConf("%s", "tessald is not in enabled. Not starting server now");
        return false;
    }
    if (!GetBandRdy()) {
        tessalLogConf("%s", "tessald is not in band ready. Not starting server now");
        return false;
    }
    if (!IsCfgChg()) {
        tessalLogConf("%s", "No cfg change. Not restarting server now");
        return false;
    }
    return true;
}

void CfgMgmt::StartSvr()
{
    if (!IsRdyToStartSvr())
        return;
    if (Server)
        Server->StartSvr();
    ClearCfgChg();
}

void CfgMgmt::StopSvr()
{
    if (!GetActiveRole())
        return;
    if (Server)
        Server->StopSvr();
    ClearCfgChg();
}

TunnelSource parse_tunnel_source(const std::string &text)
{
    std::vector<std::string> parts;
    size_t b = 0;
    for (;;) {
        size_t e = text.find('#', b);
        parts.push_back(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    TunnelSource s;
    if (parts.size() == 4) {
        s.intf = parts[0];
        s.addr = parts[1];
        s.vrf = parts[2];
        s.up = parts[3] == "up";
    } else {
        s.intf = text;
    }
    return s;
}

namespace {

void reconnect_unless_virtual(CfgTunnel *t)
{
    if (!t->srcVirtualIPv4 && !t->srcVirtualIPv6)
        t->reconnect = true;
}

}  // namespace

#define WITH_TUNNEL(dest)                  \
    std::lock_guard<std::mutex> g(lock);   \
    auto it = tunnelDest.find(dest);       \
    if (it == tunnelDest.end())            \
        return;                            \
    CfgTunnel *t = it->second.get();

void CfgMgmt::SetTunnelDialout(const std::string &dest)
{
    std::lock_guard<std::mutex> g(lock);
    if (tunnelDest.count(dest))
        return;
    auto t = std::make_unique<CfgTunnel>();
    t->addr = dest;
    tunnelDest[dest] = std::move(t);
}

void CfgMgmt::UnsetTunnelDialout(const std::string &dest)
{
    WITH_TUNNEL(dest)
    t->del = true;
}

void CfgMgmt::SetTunnelDialoutVrf(const std::string &dest, const std::string &vrf)
{
    WITH_TUNNEL(dest)
    if (t->vrf != vrf)
        t->reconnect = true;
    t->vrf = vrf;
}

void CfgMgmt::UnsetTunnelDialoutVrf(const std::string &dest, const std::string &)
{
    WITH_TUNNEL(dest)
    t->vrf.clear();
    t->reconnect = true;
}

void CfgMgmt::SetTunnelDialoutSrcIntf(const std::string &dest, const std::string &src)
{
    TunnelSource s = parse_tunnel_source(src);
    std::lock_guard<std::mutex> g(lock);
    tessalLogConf("src interface %s %s %s", s.intf.c_str(), s.addr.c_str(), s.vrf.c_str());
    auto it = tunnelDest.find(dest);
    if (it == tunnelDest.end())
        return;
    CfgTunnel *t = it->second.get();
    reconnect_unless_virtual(t);
    t->srcIntf = s.intf;
    t->srcIp = s.addr;
    t->srcVrf = s.vrf;
    t->ifState = s.up;
}

void CfgMgmt::SetTunnelDialoutSrcIntfUpdate(const std::string &intf, const std::string &src)
{
    TunnelSource s = parse_tunnel_source(src);
    std::lock_guard<std::mutex> g(lock);
    tessalLogConf("src interface %s %s %s", s.intf.c_str(), s.addr.c_str(), s.vrf.c_str());
    for (auto &kv : tunnelDest) {
        CfgTunnel *t = kv.second.get();
        if (t->srcIntf != intf)
            continue;
        bool changed = t->ifState != s.up || t->srcIp != s.addr || t->srcVrf != s.vrf;
        if (changed) {
            reconnect_unless_virtual(t);
            if (!t->srcVirtualIPv4 && !t->srcVirtualIPv6)
                tessalLogConf("reconnect src interface %s %s %s", s.intf.c_str(), s.addr.c_str(), s.vrf.c_str());
        }
        t->srcIntf = s.intf;
        t->srcIp = s.addr;
        t->srcVrf = s.vrf;
        t->ifState = s.up;
    }
}

void CfgMgmt::UnsetTunnelDialoutSrcIntf(const std::string &dest)
{
    WITH_TUNNEL(dest)
    t->srcIntf.clear();
    t->srcIp.clear();
    t->srcVrf.clear();
    reconnect_unless_virtual(t);
}

void CfgMgmt::SetTunnelDialoutTarget(const std::string &dest, const std::string &target)
{
    WITH_TUNNEL(dest)
    if (t->target != target)
        t->reconnect = true;
    t->target = target;
}

void CfgMgmt::SetTunnelDialoutAddrFamily(const std::string &dest, const std::string &family)
{
    WITH_TUNNEL(dest)
    t->addrFamily = family;
}

void CfgMgmt::SetTunnelSourceVirtualIPv4(const std::string &dest)
{
    WITH_TUNNEL(dest)
    if (!t->srcVirtualIPv4 && IsAFIPv4(dest))
        t->reconnect = true;
    t->srcVirtualIPv4 = true;
}

void CfgMgmt::SetTunnelSourceVirtualIPv6(const std::string &dest)
{
    WITH_TUNNEL(dest)
    if (!t->srcVirtualIPv6 && !IsAFIPv4(dest))
        t->reconnect = true;
    t->srcVirtualIPv6 = true;
}

void CfgMgmt::UnsetTunnelSourceVirtualIPv4(const std::string &dest)
{
    WITH_TUNNEL(dest)
    t->srcVirtualIPv4 = false;
    if (IsAFIPv4(dest))
        t->reconnect = true;
}

void CfgMgmt::UnsetTunnelSourceVirtualIPv6(const std::string &dest)
{
    WITH_TUNNEL(dest)
    t->srcVirtualIPv6 = false;
    if (!IsAFIPv4(dest))
        t->reconnect = true;
}

// Runs on the event thread only, which alone changes the map; the walk
// therefore takes no lock, and the client calls run without it.
void CfgMgmt::CloseOrReconnectTunnels()
{
    for (auto it = tunnelDest.begin(); it != tunnelDest.end();) {
        CfgTunnel *t = it->second.get();
        if (t->del) {
            if (Server)
                Server->StopGrpcTunnel(t->addr);
            std::lock_guard<std::mutex> g(lock);
            it = tunnelDest.erase(it);
            continue;
        }
        if (t->reconnect) {
            if (Server) {
                Server->StopGrpcTunnel(t->addr);
                CfgTunnel copy;
                {
                    std::lock_guard<std::mutex> g(lock);
                    copy = *t;
                    if (copy.target.empty())
                        copy.target = hostname;
                }
                Server->StartGrpcTunnel(copy);
            }
            std::lock_guard<std::mutex> g(lock);
            t->reconnect = false;
        }
        ++it;
    }
}

bool CfgMgmt::TunnelEntry(const std::string &dest, CfgTunnel *out)
{
    std::lock_guard<std::mutex> g(lock);
    auto it = tunnelDest.find(dest);
    if (it == tunnelDest.end())
        return false;
    *out = *it->second;
    return true;
}

std::vector<CfgTunnel> CfgMgmt::TunnelEntries()
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<CfgTunnel> out;
    for (auto &kv : tunnelDest)
        out.push_back(*kv.second);
    return out;
}

size_t CfgMgmt::TunnelCount()
{
    std::lock_guard<std::mutex> g(lock);
    return tunnelDest.size();
}

}  // namespace tessal

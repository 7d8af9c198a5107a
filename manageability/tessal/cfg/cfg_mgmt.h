// CfgMgmt: the daemon's single server configuration record. One lock guards
// every field; each accessor takes it for its body only and never across a
// call into the server manager or a tunnel client. The start gate reads the
// four conditions through separate getters.
#pragma once

#include "kit/utils/utils.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/tls_ciphers.h"

namespace tessal {

struct CfgTunnel {
    std::string addr;
    std::string vrf;
    std::string srcIp;
    std::string srcIntf;
    std::string srcVrf;
    bool ifState = false;
    std::string target;
    std::string addrFamily;
    bool reconnect = true;
    bool del = false;  // `delete` of the record
    bool srcVirtualIPv4 = false;
    bool srcVirtualIPv6 = false;
};

// Where start, stop and tunnel requests go (the server manager).
class ServerControl {
public:
    virtual ~ServerControl() = default;
    virtual void StartSvr() = 0;
    virtual void StopSvr() = 0;
    virtual void StartGrpcTunnel(const CfgTunnel &t) = 0;
    virtual void StopGrpcTunnel(const std::string &dest) = 0;
};

struct Streams {
    uint64_t max = 0;
    uint64_t maxPerUser = 0;
};

class CfgMgmt {
public:
    CfgMgmt() = default;
    CfgMgmt(const CfgMgmt &) = delete;
    CfgMgmt &operator=(const CfgMgmt &) = delete;

    ServerControl *Server = nullptr;

    bool GetActiveRole();
    void SetActiveRole(bool v);
    bool GetSvrEnable();
    void SetSvrEnable(bool v);
    bool GetBandRdy();
    void SetBandRdy(bool v);
    bool TLS();
    void SetTLS(bool on);
    bool TLSMutual();
    void SetTLSMutual(bool v);
    bool GetCertAuth();
    void SetCertAuth(bool v);
    bool GetTLSv1Disable();
    void SetTLSv1Disable(bool v);
    std::string GetTrustpoint();
    void SetTrustpoint(const std::string &v);
    uint64_t ConfigMaxStreams();
    void SetConfigMaxStreams(uint64_t v);
    void UnsetConfigMaxStreams();
    uint64_t ConfigMaxStreamsPerUser();
    void SetConfigMaxStreamsPerUser(uint64_t v);
    void UnsetConfigMaxStreamsPerUser();
    uint8_t DSCP();
    void SetDSCP(uint8_t v);
    std::string Cert();
    void SetCert(const std::string &v);
    std::string Authen();
    void SetAuthen(const std::string &v);
    int64_t Getlport();
    void Setlport(int64_t v);
    std::string GetSocketNsPath();
    void SetSocketNsPath(const std::string &v);
    std::string GetNetProto();
    void SetNetProto(const std::string &v);
    std::string GetServerName();
    void SetServerName(const std::string &v);
    bool IsCfgChg();
    void ClearCfgChg();
    bool GetNsProcShut();
    void SetNsProcShut(bool v);
    int64_t GetMinKAIntvl();
    void SetMinKAIntvl(int64_t v);
    uint16_t MemoryLimit();
    void SetMemoryLimit(uint16_t mib);
    bool GetLocalConn();
    void SetLocalConn(bool v);
    std::string GetHostname();
    void SetHostname(const std::string &v);
    uint8_t TTL();
    void SetTTL(uint8_t v);
    std::vector<std::string> GetListenAddresses();
    void SetListenAddresses(const std::vector<std::string> &v);
    std::string VRFName();
    void SetVRFName(const std::string &v);

    // Cipher settings; the list setters return the mapping error or "".
    void SetTLSCipherDefault(uint8_t mode);
    void UnsetTLSCipherDefault();
    uint8_t TLSCipherDefault();
    std::string SetTLSCipherDisable(const std::string &text);
    void UnsetTLSCipherDisable();
    std::string TLSCipherDisable();
    std::string SetTLSCipherEnable(const std::string &text);
    void UnsetTLSCipherEnable();
    std::string TLSCipherEnable();
    std::vector<uint16_t> SetTLSCipherOperational();
    std::pair<std::string, std::string> TLSCipherOperEnableDisable();

    // Start gate and the requests it guards.
    bool IsRdyToStartSvr();
    void StartSvr();
    void StopSvr();

    // Tunnel destinations; the map is changed only on the event thread.
    void SetTunnelDialout(const std::string &dest);
    void UnsetTunnelDialout(const std::string &dest);
    void SetTunnelDialoutVrf(const std::string &dest, const std::string &vrf);
    void UnsetTunnelDialoutVrf(const std::string &dest, const std::string &ignored);
    void SetTunnelDialoutSrcIntf(const std::string &dest, const std::string &src);
    void UnsetTunnelDialoutSrcIntf(const std::string &dest);
    void SetTunnelDialoutTarget(const std::string &dest, const std::string &target);
    void SetTunnelDialoutAddrFamily(const std::string &dest, const std::string &family);
    void SetTunnelSourceVirtualIPv4(const std::string &dest);
    void UnsetTunnelSourceVirtualIPv4(const std::string &dest);
    void SetTunnelSourceVirtualIPv6(const std::string &dest);
    void UnsetTunnelSourceVirtualIPv6(const std::string &dest);
    void SetTunnelDialoutSrcIntfUpdate(const std::string &intf, const std::string &src);
    void CloseOrReconnectTunnels();
    // Copy of a tunnel entry, for reports and tests; false when absent.
    bool TunnelEntry(const std::string &dest, CfgTunnel *out);
    size_t TunnelCount();
    // Copies of every tunnel entry, in the map's order.
    std::vector<CfgTunnel> TunnelEntries();

private:
    std::mutex lock;
    Streams streams;
    bool notls = false;
    bool mutual = false;
    std::string trustpoint;
    TLSCiphers ciphers;
    int64_t lport = 0;
    uint8_t dscp = 0;
    std::string socketNsPath;
    std::string vrfName;
    bool nsProcShut = false;
    std::string netProto;
    bool activeRole = false;
    bool svrEnable = false;
    bool bandRdy = false;
    bool cfgChange = true;
    std::string cert;
    std::string methodList;
    int64_t minKAIntvl = 0;
    bool certAuth = false;
    bool localConn = false;
    std::string hostname;
    std::map<std::string, std::unique_ptr<CfgTunnel>> tunnelDest;
    bool tlsv1disable = false;
    std::string svrName;
    uint8_t ttl = 0;
    std::vector<std::string> laddrs;
    uint16_t memoryLimit = 0;
};

// Splits a tunnel source text "intf#addr#vrf#state".
struct TunnelSource {
    std::string intf, addr, vrf;
    bool up = false;
};
TunnelSource parse_tunnel_source(const std::string &text);


}  // namespace tessal

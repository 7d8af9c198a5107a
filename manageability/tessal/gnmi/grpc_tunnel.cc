#include "gnmi/grpc_tunnel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "gnmi/tunnel_client.h"
#include "kit/dn.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"
#include "kit/virtual_ip.h"
#include "net/netns.h"
#include "net/ns_client.h"
#include "net/vrf.h"
#include "svr/conn_relay.h"
#include "svr/svr_mgmt.h"

namespace tessal {

namespace {

const char kTunnelCertDir[] = "/misc/config/grpc/";
const char kTunnelTargetType[] = "GNMI_GNOI";
constexpr auto kTunnelRetry = std::chrono::seconds(30);
constexpr auto kTunnelDialPause = std::chrono::seconds(10);
constexpr int kTunnelDialTimeoutMs = 30000;

int64_t tunnelNow() { return static_cast<int64_t>(time(nullptr)); }

// Sleeps for d unless ctx ends first.
void tunnelNap(const Cancel &ctx, std::chrono::milliseconds d)
{
    Waiter w;
    CancelWatch cw(&ctx, &w);
    auto until = Clock::now() + d;
    while (!ctx.cancelled() && Clock::now() < until)
        w.wait(until);
}

// Splits "host:port" or "[v6]:port".
bool tunnelSplitHostPort(const std::string &s, std::string *host, std::string *port)
{
    size_t c = s.rfind(':');
    if (c == std::string::npos)
        return false;
    *host = s.substr(0, c);
    *port = s.substr(c + 1);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    return !host->empty() && !port->empty();
}

bool tunnelNumericAddr(const std::string &host, const std::string &port, sockaddr_storage *ss, socklen_t *len)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res)
        return false;
    memcpy(ss, res->ai_addr, res->ai_addrlen);
    *len = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

// TCP connection from src (any when empty, port chosen by the system) to
// server within the time-out; -1 with *err.
int tunnelDialTCP(const std::string &server, const std::string &src, std::string *err)
{
    std::string host, port;
    sockaddr_storage dst{};
    socklen_t dlen = 0;
    if (!tunnelSplitHostPort(server, &host, &port) || !tunnelNumericAddr(host, port, &dst, &dlen)) {
        *err = "dial tcp " + server + ": invalid address";
        return -1;
    }
    int fd = socket(dst.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *err = "dial tcp " + server + ": " + strerror(errno);
        return -1;
    }
    if (!src.empty()) {
        sockaddr_storage sa{};
        socklen_t slen = 0;
        if (!tunnelNumericAddr(src, "0", &sa, &slen) || sa.ss_family != dst.ss_family ||
            bind(fd, reinterpret_cast<sockaddr *>(&sa), slen) != 0) {
            *err = "dial tcp " + src + "->" + server + ": " +
                   (sa.ss_family != dst.ss_family ? std::string("address family mismatch") : strerror(errno));
            close(fd);
            return -1;
        }
    }
    int rc = connect(fd, reinterpret_cast<sockaddr *>(&dst), dlen);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int n;
        do
            n = poll(&p, 1, kTunnelDialTimeoutMs);
        while (n < 0 && errno == EINTR);
        int soerr = 0;
        socklen_t sl = sizeof soerr;
        if (n == 0)
            soerr = ETIMEDOUT;
        else if (n < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0)
            soerr = errno;
        rc = soerr ? -1 : 0;
        errno = soerr;
    }
    if (rc != 0) {
        *err = "dial tcp " + server + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void tunnelSet(const std::function<void()> &f)
{
    std::lock_guard<std::mutex> g(grpcTunnelTable().lock);
    f();
}

void tunnelSetStatusStr(grpcTunnel *t, const std::string &s)
{
    tunnelSet([&] { t->status_str = s; });
}

}  // namespace

grpcTunnelTableT &grpcTunnelTable()
{
    static grpcTunnelTableT t;
    return t;
}

bool grpcTunnelLookup(const std::string &addr, grpcTunnelStatus *out)
{
    grpcTunnelTableT &tab = grpcTunnelTable();
    std::lock_guard<std::mutex> g(tab.lock);
    auto it = tab.tunnels.find(addr);
    if (it == tab.tunnels.end())
        return false;
    const grpcTunnel &t = *it->second;
    out->status = t.status;
    out->status_str = t.status_str;
    out->last_connected_ts = t.last_connected_ts;
    out->last_attempted_ts = t.last_attempted_ts;
    out->listenAddress = t.listenAddress;
    out->addrFamily = t.addrFamily;
    out->srcVIP = t.srcVIP;
    return true;
}

std::string tunnelCertFile(const std::string &dest, std::string *err)
{
    // The destination names a file in the directory and nothing else.
    if (dest.empty() || dest.find('/') != std::string::npos || dest.find('\0') != std::string::npos ||
        dest == "." || dest == "..") {
        *err = "invalid certificate name for destination " + dest;
        return "";
    }
    return kTunnelCertDir + dest + ".pem";
}

std::string grpcTunnel::effectiveVRF() const
{
    if (virtualSource()) {
        std::string v = LookupVRFEntryByAFType(effectiveAFIPv4);
        return v.empty() ? "default" : v;
    }
    if (!vrf.empty())
        return vrf;
    if (!srcVrf.empty())
        return srcVrf;
    return "default";
}

std::string grpcTunnel::effectiveSourceInterface(bool ipv4) const
{
    if (virtualSource())
        return LookupIntfEntryByAFType(ipv4);
    return "";
}

std::string grpcTunnel::nns(std::string *err)
{
    std::string v = effectiveVRF();
    std::string e;
    std::string n = VRFToNNS(v, &e);
    if (!e.empty()) {
        tunnelSetStatusStr(this, "Error: VRF to namespace");
        *err = "VRF to namespace: vrf=" + v + ": " + e;
        return "";
    }
    return "/var/run/netns/" + n;
}

std::string grpcTunnel::setNs()
{
    std::string err;
    std::string path = nns(&err);
    if (path.empty())
        return err;
    int fd = 0;
    std::string e = setNsForClient(path, &fd);
    if (!e.empty()) {
        tunnelSetStatusStr(this, "Error: Set namespace");
        return "set namespace " + path + ": " + e;
    }
    tunnelSet([&] { nsFd = fd; });
    return "";
}

std::string grpcTunnel::resolveSourceIP(std::string *ip)
{
    if (srcIp.empty()) {
        tunnelSetStatusStr(this, "Not-configured: Source IP");
        return "not-configured: source IP: interface=" + srcIntf;
    }
    if (!IsValidIPv4(srcIp) && !IsValidIPv6(srcIp)) {
        tunnelSetStatusStr(this, "Error: Resolve source IP");
        return "resolve: src-ip=" + srcIp + ": invalid IP address";
    }
    *ip = srcIp;
    return "";
}

std::string grpcTunnel::resolveVIP(bool ipv4, std::string *ip)
{
    std::string vip;
    tunnelSet([&] { vip = srcVIP; });
    if (vip.empty()) {
        tunnelSetStatusStr(this, "Source virtual IP unavailable");
        return "Virtual IP unavailable: VRF=" + srcVrf + ", AF=" + (ipv4 ? "IPv4" : "IPv6");
    }
    if (!IsValidIPv4(vip) && !IsValidIPv6(vip)) {
        tunnelSetStatusStr(this, "Error: Resolve virtual IP");
        return "Resolve: virtual IP=" + vip + ": invalid IP address";
    }
    *ip = vip;
    return "";
}

std::string grpcTunnel::setSourceVIP(bool ipv4)
{
    bool v4 = srcVirtualIPv4 && ipv4;
    std::string vip = SourceIP(operSrcVRF, v4);
    srcVIP = vip;
    if (vip.empty())
        return v4 ? "Virtual IPv4 is unavailable" : "Virtual IPv6 is unavailable";
    return "";
}

bool grpcTunnel::isVRFMismatch() const
{
    if (vrf.empty() || srcIntf.empty())
        return false;
    if (!virtualSource())
        return vrf != srcVrf;
    return vrf != effectiveVRF();
}

std::vector<std::string> grpcTunnel::address(const std::string &dest, std::string *err) const
{
    size_t c = dest.find(':');
    if (c == std::string::npos || dest.find(':', c + 1) != std::string::npos || IsValidIPv4(dest.substr(0, c)))
        return {dest};
    std::string host = dest.substr(0, c), port = dest.substr(c + 1);
    std::string v = effectiveVRF();
    tessalLogInfo("Get addr-info: domain=%s, af=%s, vrf=%s", host.c_str(), addrFamily.c_str(), v.c_str());
    std::vector<std::string> ips = AddrInfoVRF(host, v, addrFamily, err);
    if (!err->empty())
        return {};
    std::vector<std::string> out;
    for (const std::string &ip : ips)
        out.push_back(IsValidIPv4(ip) ? ip + ":" + port : "[" + ip + "]:" + port);
    return out;
}

int grpcTunnel::dialer(const std::string &server, std::string *err)
{
    bool v4 = false;
    if (virtualSource()) {
        std::string e;
        std::string vip, ovrf, ointf;
        tunnelSet([&] {
            v4 = effectiveAFIPv4;
            operSrcVRF = effectiveVRF();
            operSrcIntf = effectiveSourceInterface(v4);
            e = setSourceVIP(v4);
            if (!e.empty())
                status_str = e;
            vip = srcVIP;
            ovrf = operSrcVRF;
            ointf = operSrcIntf;
        });
        if (!e.empty()) {
            *err = e;
            return -1;
        }
        tessalLogInfo("Tunnel dial: addr=%s, vrf=%s, virtual-ip=%s, src-vrf=%s, src-intf=%s", server.c_str(),
                      vrf.c_str(), vip.c_str(), ovrf.c_str(), ointf.c_str());
    } else {
        tessalLogInfo("Tunnel dial: addr=%s, vrf=%s, src-ip=%s, src-vrf=%s", server.c_str(), vrf.c_str(),
                      srcIp.c_str(), srcVrf.c_str());
    }
    int old = 0;
    tunnelSet([&] {
        last_attempted_ts = tunnelNow();
        old = nsFd;
        nsFd = 0;
    });
    if (old > 0)
        close(old);
    // The socket is made on this thread, inside the namespace it entered.
    std::string e = setNs();
    if (!e.empty()) {
        *err = e;
        return -1;
    }
    std::string src;
    if (!srcIntf.empty() && !virtualSource())
        e = resolveSourceIP(&src);
    else if (virtualSource())
        e = resolveVIP(v4, &src);
    if (!e.empty()) {
        *err = e;
        return -1;
    }
    int fd = tunnelDialTCP(server, src, &e);
    if (fd < 0) {
        tessalLogError("Tunnel dial: %s", e.c_str());
        tunnelSetStatusStr(this, e);
        tunnelNap(*ctx, kTunnelDialPause);
        *err = e;
        return -1;
    }
    tunnelSetStatusStr(this, "");
    return fd;
}

namespace {

// The host of "host:port" or "[v6]:port", brackets taken off.
std::string tunnelHostOf(const std::string &addr)
{
    std::string h = addr.substr(0, addr.rfind(':'));
    if (h.size() > 1 && h.front() == '[')
        h = h.substr(1, h.size() - 2);
    return h;
}

// The PEM text of the tunnel server's certificate; "" with *err.
std::string tunnelReadCert(const std::shared_ptr<grpcTunnel> &t, std::string *err)
{
    std::string cert = tunnelCertFile(t->addr, err);
    if (cert.empty())
        return "";
    std::string host = host_path(cert);
    std::ifstream f(host);
    if (host.empty() || !f) {
        *err = "not-found: certificate=" + cert;
        return "";
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Registers with the tunnel server at one candidate address; its sessions
// are dialled back through the tunnel's own dialer. Null with *err.
std::shared_ptr<tunnel::Listener> tunnelListenAt(const std::shared_ptr<grpcTunnel> &t, const std::string &cand,
                                                 const std::string &pem, std::string *err)
{
    std::vector<tunnel::Target> targets = {{t->target, kTunnelTargetType}};
    std::weak_ptr<grpcTunnel> wt = t;
    return tunnel::Listen(
        *t->ctx, cand, tunnelHostOf(t->addr), pem, targets,
        [wt](const std::string &server, std::string *de) {
            auto tt = wt.lock();
            if (!tt) {
                *de = "tunnel stopped";
                return -1;
            }
            return tt->dialer(server, de);
        },
        err);
}

// How a tunnel listener's serving ended, as the server reports it.
struct TunnelServeExit {
    std::mutex mu;
    bool done = false;
    std::string why;
};

// Serves the registered listener l as one of srv's listeners until the
// server stops, the listener is closed or the tunnel server ends the
// registration; "" when the server stopped serving it.
std::string tunnelServe(const std::shared_ptr<ServingServer> &srv, const std::shared_ptr<grpcTunnel> &t,
                        const std::shared_ptr<tunnel::Listener> &l)
{
    int lfd = l->DupFd();
    if (lfd < 0 || t->ctx->cancelled()) {
        if (lfd >= 0)
            close(lfd);
        l->Close();
        return t->ctx->cancelled() ? "context canceled" : "listen: " + std::string(strerror(errno));
    }
    auto lw = make_listener(lfd, false, "tunnel " + t->addr, 0);
    std::string la = l->Addr();
    // Sessions are remote callers, not local Unix-socket ones.
    lw->set_peer("tunnel", tunnelHostOf(la));
    tessalLogInfo("Tunnel listen %s", la.c_str());
    tunnelSet([&] {
        t->tl = l;
        t->listener = lw;
        t->status = 1;
        t->last_connected_ts = tunnelNow();
        t->listenAddress = la;
    });
    auto ex = std::make_shared<TunnelServeExit>();
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    lw->serve(srv, [ex, wake](const std::string &why) {
        {
            std::lock_guard<std::mutex> g(ex->mu);
            ex->done = true;
            ex->why = why;
        }
        uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    });
    // A stop may come before the listener was filed: the context ends
    // the wait then.
    pollfd p[2] = {{wake, POLLIN, 0}, {l->done_fd(), POLLIN, 0}};
    for (;;) {
        int n = poll(p, 2, 500);
        if (n > 0 || (n < 0 && errno != EINTR) || t->ctx->cancelled())
            break;
    }
    lw->Close();
    l->Close();
    close(wake);
    std::string regErr = l->Err();
    bool served;
    std::string why;
    {
        std::lock_guard<std::mutex> g(ex->mu);
        served = ex->done;
        why = ex->why;
    }
    tunnelSet([&] {
        t->listener.reset();
        t->tl.reset();
        t->status = 0;
        t->listenAddress.clear();
    });
    if (!(p[0].revents && served))
        return "listen: " + regErr;
    if (!why.empty())
        return "listen: " + why;
    tessalLogInfo("%s", "gRPC server has stopped");
    return "";
}

// One connect attempt; "" when the server stopped serving the listener.
std::string tunnelConnectAttempt(SvrMgmt *svr, const std::shared_ptr<grpcTunnel> &t)
{
    tunnelSetStatusStr(t.get(), "Connecting");
    std::shared_ptr<ServingServer> srv = svr ? svr->ServingNow() : nullptr;
    if (!srv)
        return "gRPC server is not ready";
    std::string err;
    std::string pem = tunnelReadCert(t, &err);
    if (pem.empty() && !err.empty())
        return err;
    std::vector<std::string> cands = t->address(t->addr, &err);
    if (!err.empty())
        return "listen " + t->addr + ": " + err;
    tunnelSet([&] { t->listenAddress.clear(); });
    std::string lastErr = "no address";
    for (const std::string &cand : cands) {
        bool mismatch = false;
        tunnelSet([&] {
            t->effectiveAFIPv4 = IsAFIPv4(cand);
            mismatch = t->isVRFMismatch();
        });
        if (mismatch) {
            tessalLogError("Tunnel: VRF mismatch: vrf=%s, src-if=%s, src-vrf=%s", t->vrf.c_str(), t->srcIntf.c_str(),
                           t->srcVrf.c_str());
            tunnelSetStatusStr(t.get(), "VRF mismatch");
            return "VRF mismatch for " + t->addr;
        }
        std::string e;
        std::shared_ptr<tunnel::Listener> l = tunnelListenAt(t, cand, pem, &e);
        if (!l) {
            tessalLogError("Tunnel listen: %s", e.c_str());
            lastErr = e;
            continue;
        }
        return tunnelServe(srv, t, l);
    }
    return "listen " + t->addr + ": " + lastErr;
}

void tunnelConnectLoop(SvrMgmt *svr, std::shared_ptr<grpcTunnel> t)
{
    for (;;) {
        tunnelSet([&] { t->last_attempted_ts = tunnelNow(); });
        std::string e = tunnelConnectAttempt(svr, t);
        if (e.empty()) {
            if (t->ctx->cancelled())
                break;
            continue;
        }
        tunnelSet([&] {
            t->status_str = e;
            t->status = 0;
        });
        tessalLogError("Tunnel connect: %s", e.c_str());
        if (t->ctx->cancelled())
            break;
        tunnelNap(*t->ctx, kTunnelRetry);
        if (t->ctx->cancelled())
            break;
    }
    tessalLogInfo("Tunnel context done: %s", "context canceled");
}

}  // namespace

void StartGrpcTunnel(SvrMgmt *svr, const CfgTunnel &c)
{
    tessalLogConf("Tunnel start: destination=%s", c.addr.c_str());
    auto t = std::make_shared<grpcTunnel>();
    std::shared_ptr<Cancel> ctx = t->ctx;
    t->Cancel = [ctx] { ctx->cancel(); };
    t->addr = c.addr;
    t->vrf = c.vrf;
    t->srcIntf = c.srcIntf;
    t->srcIp = c.srcIp;
    t->srcVrf = c.srcVrf;
    // The configuration state hands its tunnels over with the host name as
    // target already; the server's own is the fallback.
    CfgMgmt *cfg = svr ? svr->config() : nullptr;
    t->target = !c.target.empty() ? c.target : cfg ? cfg->GetHostname() : "";
    t->addrFamily = c.addrFamily;
    t->srcVirtualIPv4 = c.srcVirtualIPv4;
    t->srcVirtualIPv6 = c.srcVirtualIPv6;
    std::shared_ptr<grpcTunnel> old;
    {
        grpcTunnelTableT &tab = grpcTunnelTable();
        std::lock_guard<std::mutex> g(tab.lock);
        auto it = tab.tunnels.find(c.addr);
        if (it != tab.tunnels.end())
            old = it->second;
        tab.tunnels[c.addr] = t;
    }
    if (old) {
        // A replaced record's task must not keep running unseen: its
        // listener closes and its loop ends after the current attempt.
        std::shared_ptr<ListenerWrapper> lw;
        tunnelSet([&] { lw = old->listener; });
        if (lw)
            lw->Close();
        old->Cancel();
    }
    if (!c.srcIntf.empty() && !t->virtualSource() && (!c.ifState || c.srcIp.empty())) {
        tessalLogError("Tunnel: precondition: src-if=%s, src-ip=%s", c.srcIntf.c_str(), c.srcIp.c_str());
        tunnelSetStatusStr(t.get(), c.ifState ? "Not-configured: Source IP" : "Source interface is down");
        return;
    }
    tessalLogConf("Tunnel(configured): vrf=%s, src-if=%s, src-ip=%s, src-vrf=%s", c.vrf.c_str(), c.srcIntf.c_str(),
                  c.srcIp.c_str(), c.srcVrf.c_str());
    std::thread(tunnelConnectLoop, svr, t).detach();
}

void StopGrpcTunnel(SvrMgmt *, const std::string &dest)
{
    std::shared_ptr<grpcTunnel> t;
    std::shared_ptr<ListenerWrapper> lw;
    int fd = 0;
    {
        grpcTunnelTableT &tab = grpcTunnelTable();
        std::lock_guard<std::mutex> g(tab.lock);
        auto it = tab.tunnels.find(dest);
        if (it == tab.tunnels.end()) {
            tessalLogInfo("Tunnel stop: not-found: destination=%s", dest.c_str());
            return;
        }
        t = it->second;
        if (t->status == 1) {
            lw = t->listener;
            t->listener.reset();
        }
        fd = t->nsFd;
        t->nsFd = 0;
        tab.tunnels.erase(it);
    }
    // Closed without the table's lock: the serving task takes it on its way
    // out, and ends the registration with the tunnel server itself, so the
    // event thread never waits for a dial in progress.
    if (lw)
        lw->Close();
    t->Cancel();
    if (fd > 0)
        close(fd);
    tessalLogConf("Tunnel stop: destination=%s", dest.c_str());
}

}  // namespace tessal

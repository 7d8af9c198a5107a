#include "gnmi/mdt_dialer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "gnmi/mdt_dialout.h"
#include "net/netns.h"
#include "net/ns_client.h"
#include "gnmi/mdt_chan_table.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"
#include "net/vrf.h"

namespace tessal::mdt {

namespace {

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t b = 0;
    for (;;) {
        size_t e = s.find(sep, b);
        out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos)
            return out;
        b = e + 1;
    }
}

bool splitHostPort(const std::string &addr, std::string *host, std::string *port)
{
    if (!addr.empty() && addr[0] == '[') {
        size_t rb = addr.find(']');
        if (rb == std::string::npos || rb + 1 >= addr.size() || addr[rb + 1] != ':')
            return false;
        *host = addr.substr(1, rb - 1);
        *port = addr.substr(rb + 2);
    } else {
        size_t c = addr.rfind(':');
        if (c == std::string::npos)
            return false;
        *host = addr.substr(0, c);
        *port = addr.substr(c + 1);
    }
    return !port->empty();
}

std::string gaiError(const std::string &what, int rc)
{
    return "lookup " + what + ": " + gai_strerror(rc);
}

// The local address to bind: one result of resolving text as an IP address.
bool resolveLocal(const std::string &text, sockaddr_storage *ss, socklen_t *len, std::string *err)
{
    std::string t = text;
    if (t.size() > 1 && t.front() == '[' && t.back() == ']')
        t = t.substr(1, t.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(t.c_str(), "0", &hints, &res);
    if (rc != 0 || !res) {
        *err = gaiError(text, rc ? rc : EAI_NONAME);
        return false;
    }
    memcpy(ss, res->ai_addr, res->ai_addrlen);
    *len = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

int connectOne(const addrinfo *ai, const sockaddr_storage *local, socklen_t localLen,
               std::chrono::steady_clock::time_point deadline, std::string *err)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
        *err = std::string("socket: ") + strerror(errno);
        return -1;
    }
    if (local && bind(fd, reinterpret_cast<const sockaddr *>(local), localLen) != 0) {
        *err = std::string("bind: ") + strerror(errno);
        close(fd);
        return -1;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
        *err = std::string("connect: ") + strerror(errno);
        close(fd);
        return -1;
    }
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *err = "i/o timeout";
            close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;
        int soerr = 0;
        socklen_t sl = sizeof soerr;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
        if (soerr != 0) {
            *err = std::string("connect: ") + strerror(soerr);
            close(fd);
            return -1;
        }
        break;
    }
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // The relay hands on the gRPC frames as they come, as gRPC's own
    // sockets do: with Nagle's wait, a small frame behind one not yet
    // acknowledged waited for the peer's delayed acknowledgement.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A dial to parts[0] from the local address parts[1]; the socket or the
// error goes back on the request's answer queue.
static void dialFromLocal(int type, const std::vector<std::string> &parts, int dscp, const NsDialerArgs &a)
{
    sockaddr_storage ss{};
    socklen_t sl = 0;
    std::string err;
    int fd = -1;
    if (resolveLocal(parts[1], &ss, &sl, &err)) {
        fd = dialTCP(parts[0], parts[1], a.Timeout, &err);
        if (fd >= 0 && dscp != 0)
            mdtDialerSetQOS(fd, parts[0], dscp);
    }
    mdtLogInfo("%d: Dialing out on %s,local %s", type, parts[0].c_str(), parts[1].c_str());
    std::string local;
    if (fd >= 0) {
        sockaddr_storage la{};
        socklen_t ll = sizeof la;
        getsockname(fd, reinterpret_cast<sockaddr *>(&la), &ll);
        char h[NI_MAXHOST] = "", p[NI_MAXSERV] = "";
        getnameinfo(reinterpret_cast<sockaddr *>(&la), ll, h, sizeof h, p, sizeof p,
                    NI_NUMERICHOST | NI_NUMERICSERV);
        local = std::string(h) + ":" + p;
    }
    if (a.RspChan->send({fd, err}) != ChanStatus::Ok && fd >= 0)
        close(fd);
    if (fd < 0)
        mdtLogInfo("%d:Dial err: %s ", type, err.c_str());
    else
        mdtLogInfo("%d:Local addr %s", type, local.c_str());
}

void mdtDialerAgent(mdtDialerTable *t, std::string vrf, std::shared_ptr<NsDialerQueue> q)
{
    int type = t->dialerType;
    mdtLogInfo("nsDialer: Enter dialer agent of %s", vrf.c_str());
    bool ready = false;
    int nsfd = -1;
    std::string e;
    std::string nns = VRFToNNS(vrf, &e);
    if (!e.empty()) {
        mdtLogError("dialer: %s", e.c_str());
        deleteDialer(t, vrf);
    } else {
        std::string err = setNsForClient("/var/run/netns/" + nns, &nsfd);
        if (!err.empty()) {
            mdtLogError("nsDialer Agent failed to initialize ns: %s %s", nns.c_str(), err.c_str());
            nsfd = -1;
            deleteDialer(t, vrf);
        } else {
            mdtLogInfo("nsDialer: dialer agent nsFd %d for %s", nsfd, vrf.c_str());
            ready = true;
        }
    }
    for (;;) {
        NsDialerArgs a;
        if (q->recv(&a) != ChanStatus::Ok)
            break;
        if (!ready && a.Addr != "Close") {
            mdtLogInfo("%d: Return nil conn for %s, %s", type, vrf.c_str(), a.Addr.c_str());
            a.RspChan->send({-1, "namespace doesn't exsit"});
            continue;
        }
        std::vector<std::string> d = split(a.Addr, '$');
        int dscp = 0;
        std::string rest = a.Addr;
        if (d.size() >= 2) {
            rest = d[0];
            char *end = nullptr;
            long v = strtol(d[1].c_str(), &end, 10);
            dscp = (!d[1].empty() && end && *end == '\0' && v >= 0 && v < 64) ? static_cast<int>(v) : 0;
        }
        std::vector<std::string> parts = split(rest, ',');
        if (parts.size() >= 2) {
            dialFromLocal(type, parts, dscp, a);
            continue;
        }
        if (rest == "Close")
            break;
        std::string err;
        int fd = dialTCP(rest, "", a.Timeout, &err);
        if (fd >= 0 && dscp != 0)
            mdtDialerSetQOS(fd, rest, dscp);
        if (a.RspChan->send({fd, err}) != ChanStatus::Ok && fd >= 0)
            close(fd);
    }
    mdtLogInfo("%d: Received close for %s", type, vrf.c_str());
    mdtLogInfo("%d: Close dialer for namespace '%s', chan %p", type, vrf.c_str(), static_cast<void *>(q.get()));
    q->close();
    if (nsfd >= 0)
        nsClose(nsfd);
    // The thread sits in the VRF's namespace: it ends here, never reused.
}

void dialReqAgent(mdtDialerTable *t)
{
    mdtLogInfo("%d: Enter Dial Req Agent", t->dialerType);
    for (;;) {
        mdtDialReq r;
        if (t->dialReqChan->recv(&r) != ChanStatus::Ok)
            return;
        if (r.AddrStr == "Closevrf") {
            mdtLogInfo("%d: got closevrf for %s", t->dialerType, r.TLSHost.c_str());
            deleteDialer(t, r.TLSHost);
            continue;
        }
        mdtConnEstablish(r.ReqID, r.DstepID, r.UseTLS, r.AddrStr, r.TLSHost, r.DomainName, r.SubID, t,
                         r.Compression);
        mdtLogInfo("%d: req %lld, entries when dequeue is %zu", t->dialerType, static_cast<long long>(r.ReqID),
                   t->dialReqChan->size());
    }
}

}  // namespace

int dialTCP(const std::string &addr, const std::string &local, std::chrono::milliseconds timeout, std::string *err)
{
    std::string host, port;
    if (!splitHostPort(addr, &host, &port)) {
        *err = "address " + addr + ": missing port in address";
        return -1;
    }
    sockaddr_storage ls{};
    socklen_t ll = 0;
    if (!local.empty() && !resolveLocal(local, &ls, &ll, err))
        return -1;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = local.empty() ? AF_UNSPEC : ls.ss_family;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        *err = gaiError(addr, rc);
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = -1;
    *err = "no address for " + addr;
    for (addrinfo *ai = res; ai && fd < 0; ai = ai->ai_next)
        fd = connectOne(ai, local.empty() ? nullptr : &ls, ll, deadline, err);
    freeaddrinfo(res);
    if (fd >= 0)
        err->clear();
    else
        *err = "dial tcp " + addr + ": " + *err;
    return fd;
}

void mdtDialerSetQOS(int fd, const std::string &addr, int dscp)
{
    mdtLogInfo("Set dscp %d of address %s", dscp, addr.c_str());
    int v = dscp * 4;
    int rc = addr.find('[') != std::string::npos ? setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &v, sizeof v)
                                                 : setsockopt(fd, IPPROTO_IP, IP_TOS, &v, sizeof v);
    if (rc != 0)
        mdtLogError("Set dscp %d of address %s: %s", dscp, addr.c_str(), strerror(errno));
}

void mdtDialerTableInit(mdtDialerTable *t, int type, bool startAgent)
{
    t->dialerType = type;
    {
        std::lock_guard<std::mutex> g(t->dialerLock);
        t->dialerMap.clear();
    }
    t->dialReqChan = std::make_shared<Chan<mdtDialReq>>(kDialReqCap);
    if (startAgent)
        std::thread(dialReqAgent, t).detach();
}

void queueDialRequest(mdtDialerTable *t, const mdtDialReq &r)
{
    mdtLogInfo("%d: req %lld, dialer entries in queue %zu.", t->dialerType, static_cast<long long>(r.ReqID),
               t->dialReqChan->size());
    t->dialReqChan->send(r);
}

bool tryQueueDialRequest(mdtDialerTable *t, const mdtDialReq &r)
{
    mdtLogInfo("%d: req %lld, dialer entries in queue %zu.", t->dialerType, static_cast<long long>(r.ReqID),
               t->dialReqChan->size());
    return t->dialReqChan->send(r, nullptr, after(std::chrono::milliseconds(0))) == ChanStatus::Ok;
}

bool getAddDialerChanWithLock(mdtDialerTable *t, const std::string &vrf, mdtDialerParam *cand)
{
    t->dialerLock.lock();
    auto it = t->dialerMap.find(vrf);
    if (it != t->dialerMap.end()) {
        if (it->second.mdtDialerNamespaceTS == cand->mdtDialerNamespaceTS) {
            *cand = it->second;
            mdtLogInfo("%d:Found existing dialer for namespace %s", t->dialerType, vrf.c_str());
            return true;
        }
        mdtLogInfo("Closing the dialer for namespace %s", vrf.c_str());
        it->second.mdtDialerChan->send({"Close", std::chrono::milliseconds(0), nullptr});
    }
    t->dialerMap[vrf] = *cand;
    mdtLogInfo("%d: Start a dialer for namespace %s", t->dialerType, vrf.c_str());
    std::thread(mdtDialerAgent, t, vrf, cand->mdtDialerChan).detach();
    return false;
}

int deleteDialer(mdtDialerTable *t, const std::string &vrf)
{
    std::lock_guard<std::mutex> g(t->dialerLock);
    auto it = t->dialerMap.find(vrf);
    if (it == t->dialerMap.end()) {
        mdtLogInfo("%d: Failed to find namespace %s", t->dialerType, vrf.c_str());
        return -1;
    }
    mdtLogInfo("%d: Delete namespace %s", t->dialerType, vrf.c_str());
    it->second.mdtDialerChan->send({"Close", std::chrono::milliseconds(0), nullptr});
    t->dialerMap.erase(it);
    return 0;
}

int mdtDialer(mdtDialerTable *t, const std::string &addr, std::string *err)
{
    std::string target;
    {
        std::shared_lock<std::shared_mutex> g(targetLock());
        target = currentTarget();
    }
    if (target.empty()) {
        *err = "dial: missing context of '" + addr + "'";
        return -1;
    }
    if (target.find(addr) == std::string::npos) {
        *err = "dial: mismatch context '" + addr + "' '" + target + "'";
        return -1;
    }
    auto rsp = std::make_shared<NsDialerResultQueue>(20);
    struct CloseRsp {
        std::shared_ptr<NsDialerResultQueue> q;
        ~CloseRsp() { q->close(); }
    } closeRsp{rsp};
    std::vector<std::string> parts = split(target, '#');
    std::string vrf = "default", agentText = target;
    if (parts.size() >= 2) {
        vrf = parts[0];
        agentText = parts[1];
    }
    std::string nerr;
    std::string nns = VRFToNNS(vrf, &nerr);
    if (!nerr.empty()) {
        *err = nerr;
        return -1;
    }
    std::string file = host_path("/var/run/netns/" + nns);
    struct stat st{};
    if (file.empty() || stat(file.c_str(), &st) != 0) {
        *err = "stat /var/run/netns/" + nns + ": " + (file.empty() ? "refused path" : strerror(errno));
        return -1;
    }
    mdtLogInfo("%d: namespace %s, args %s", t->dialerType, vrf.c_str(), target.c_str());
    mdtDialerParam cand{vrf, std::make_shared<NsDialerQueue>(20), false,
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    auto fresh = cand.mdtDialerChan;
    if (getAddDialerChanWithLock(t, vrf, &cand)) {
        fresh->close();
        mdtLogInfo("%d: Reuse dialerChan %p for %s", t->dialerType, static_cast<void *>(cand.mdtDialerChan.get()),
                   vrf.c_str());
    } else {
        mdtLogInfo("%d: Create dialerChan %p for %s", t->dialerType, static_cast<void *>(cand.mdtDialerChan.get()),
                   vrf.c_str());
    }
    ChanStatus sent = cand.mdtDialerChan->send({agentText, std::chrono::seconds(5), rsp});
    t->dialerLock.unlock();
    if (sent != ChanStatus::Ok) {
        *err = "dial: dialer of " + vrf + " has closed";
        return -1;
    }
    NsDialerResult r;
    if (rsp->recv(&r) != ChanStatus::Ok) {
        *err = "dial: no answer from the dialer of " + vrf;
        return -1;
    }
    if (r.NetConn < 0) {
        *err = r.Err;
        return -1;
    }
    return r.NetConn;
}

std::shared_mutex &targetLock()
{
    static std::shared_mutex m;
    return m;
}

std::string &currentTarget()
{
    static std::string s;
    return s;
}

std::mutex &dialLock()
{
    static std::mutex m;
    return m;
}

mdtDialerTable &dialerTable(int type)
{
    static mdtDialerTable t[2];
    return t[type ? 1 : 0];
}

}  // namespace tessal::mdt

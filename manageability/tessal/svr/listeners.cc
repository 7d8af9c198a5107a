// Listeners of the server manager: TCP listeners per listen address (or one
// for all addresses) inside the VRF's namespace, the Unix socket, listen-
// address reconciliation and DSCP/TTL on the listening sockets.
#include <cerrno>
#include <cstring>
#include <ftw.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kit/addr_diff.h"
#include "kit/flags.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"
#include "net/netns.h"
#include "plat_root.h"
#include "svr/svr_mgmt.h"

namespace tessal {

namespace {

void nap_cancel(Cancel &c, std::chrono::milliseconds d)
{
    Waiter w;
    CancelWatch cw(&c, &w);
    auto until = Clock::now() + d;
    while (!c.cancelled() && Clock::now() < until)
        w.wait(until);
}

int rm_entry(const char *p, const struct stat *, int, struct FTW *)
{
    return remove(p);
}

// Removes whatever is at the path, recursively; absence is no error.
int remove_all(const std::string &host)
{
    struct stat st;
    if (lstat(host.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return unlink(host.c_str());
    return nftw(host.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The port a TCP socket is bound to (the one the kernel chose for port 0);
// -1 when it cannot be read.
int bound_port(int fd)
{
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &sl) != 0)
        return -1;
    return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
}

}  // namespace

std::pair<std::string, std::string> getSockAddr()
{
    std::string dir = tessald_is_platform_sparvel() == 1 ? "/var/lib/docker/tessal" : "/misc/app_host/tessal";
    return {dir, dir + "/grpc.sock"};
}

int UnixListen(const std::string &host, std::string *err)
{
    if (remove_all(host) != 0) {
        *err = std::string(strerror(errno)) + "; Failed to delete socket path";
        return -1;
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (host.size() >= sizeof sa.sun_path) {
        *err = "path too long; Failed to resolve Unix socket address " + host;
        return -1;
    }
    memcpy(sa.sun_path, host.c_str(), host.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *err = std::string("socket: ") + strerror(errno);
        return -1;
    }
    // Local clients share the daemon's user or group; nobody else connects.
    mode_t old = umask(0117);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    umask(old);
    if (rc != 0 || listen(fd, 128) != 0) {
        *err = "listen unix " + host + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

void SvrMgmt::spawn_serving(std::shared_ptr<ListenerWrapper> l, std::shared_ptr<ServingServer> srv, bool tcp,
                            const std::string &what)
{
    if (tcp)
        tessalLogInfo("Spawned TCP listener: %s", what.c_str());
    else
        tessalLogInfo("Spawned Unix listener: socket %s", what.c_str());
    l->serve(srv, [tcp](const std::string &why) {
        if (tcp) {
            if (why.empty())
                tessalLogConf("%s", "Server stopped");
            else
                tessalLogConf("Server exited: %s", why.c_str());
        } else {
            if (why.empty())
                tessalLogInfo("%s", "Server stopped");
            else
                tessalLogInfo("Server exited: %s", why.c_str());
        }
    });
}

std::string SvrMgmt::CreateAndAddListener(const std::string &address, bool unix_sock)
{
    tessalLogInfo("Create listener for IP address %s", address.c_str());
    return unix_sock ? createUnixListenerConnection() : createListenerConnection(address);
}

std::string SvrMgmt::createListenerConnection(const std::string &address)
{
    std::string text = listen_address_text(address, grpcCfg->Getlport());
    std::string key = address.empty() ? "any" : address;
    std::string ns = grpcCfg->GetSocketNsPath();
    std::string net = grpcCfg->GetNetProto();
    std::string e;
    int fd = -1;
    if (!ns.empty()) {
        for (int i = 0; i < 15 && fd < 0 && !stop_.cancelled(); i++) {
            fd = nsListen(ns, net, text, &e);
            if (fd < 0) {
                tessalLogError("nsListen: retry=%d, address-family=%s, address=%s, ns=%s (%s)", i, net.c_str(),
                               text.c_str(), ns.c_str(), e.c_str());
                nap_cancel(stop_, std::chrono::seconds(2));
            }
        }
    } else {
        fd = tcp_listen(net, text, &e);
    }
    if (fd < 0) {
        tessalLogError("Failed to open listen port: address-family=%s, address=%s, ns=%s (%s)", net.c_str(),
                       text.c_str(), ns.c_str(), e.c_str());
        {
            std::lock_guard<std::mutex> g(svrToken);
            err = e;
        }
        std::string msg = "Failed to open listen port: address=" + text;
        tessald_kelvomsg_failure(msg.c_str());
        return e;
    }
    // Port 0 leaves the choice to the kernel: the lines name the port taken.
    if (int port = bound_port(fd); port >= 0)
        text = listen_address_text(address, port);
    tessalLogInfo("Created TCP listener: address-family=%s, address=%s, ns=%s", net.c_str(), text.c_str(), ns.c_str());
    auto l = make_listener(fd, true, key, flags().max_tcp_con);
    std::shared_ptr<ListenerWrapper> entry;
    std::shared_ptr<ServingServer> srv;
    std::shared_ptr<ListenerWrapper> old;
    {
        std::lock_guard<std::mutex> g(svrToken);
        auto it = listenerMap.find(key);
        if (it != listenerMap.end())
            old = it->second;
        listenerMap[key] = l;
        entry = listenerMap[key];
        srv = server;
    }
    if (old)
        old->Close();
    setTCPSocketTOSAllListeners(*this);
    setTCPSocketTTLAllListeners(*this);
    if (!srv)
        return "gRPC server is nil";
    if (!entry)
        return "gRPC listener for " + key + " is nil";
    spawn_serving(entry, srv, true,
                  "address-family=" + net + ", address=" + text + ", ns=" + ns);
    return "";
}

std::string SvrMgmt::createUnixListenerConnection()
{
    auto [dir, path] = getSockAddr();
    tessalLogInfo("Create listener for %s", path.c_str());
    std::string hdir = host_path(dir), hpath = host_path(path);
    if (!path_exists(hdir) && plat_mkdirs(hdir.c_str(), 0755) != 0) {
        std::string e = strerror(errno);
        tessalLogError("Error creating %s:%s", dir.c_str(), e.c_str());
        return e;
    }
    std::string e;
    int fd = UnixListen(hpath, &e);
    if (fd < 0) {
        tessalLogError("Failed to open Unix listen socket %s", e.c_str());
        tessald_kelvomsg_failure("Failed to open Unix listen socket");
        return e;
    }
    tessalLogInfo("Created UDS listener: socket %s", path.c_str());
    auto l = make_listener(fd, false, path, 0);
    std::shared_ptr<ListenerWrapper> entry, old;
    std::shared_ptr<ServingServer> srv;
    {
        std::lock_guard<std::mutex> g(svrToken);
        auto it = listenerMap.find(path);
        if (it != listenerMap.end())
            old = it->second;
        listenerMap[path] = l;
        entry = l;
        srv = server;
    }
    if (old)
        old->Close();
    if (!srv)
        return "gRPC server is nil";
    spawn_serving(entry, srv, false, path);
    return "";
}

std::string SvrMgmt::CloseAndDeleteListener(const std::string &address, bool unix_sock)
{
    std::lock_guard<std::mutex> g(svrToken);
    return closeAndDeleteListenerUnsafe(address, unix_sock);
}

std::string SvrMgmt::closeAndDeleteListenerUnsafe(const std::string &address, bool unix_sock)
{
    return unix_sock ? deleteUnixListenerConnectionUnsafe() : deleteListenerConnectionUnsafe(address);
}

std::string SvrMgmt::deleteListenerConnectionUnsafe(const std::string &address)
{
    tessalLogInfo("Deleting listener for IP address %s", address.c_str());
    std::string key = address.empty() ? "any" : address;
    auto it = listenerMap.find(key);
    if (it != listenerMap.end()) {
        it->second->Close();
        listenerMap.erase(it);
    }
    return "";
}

std::string SvrMgmt::deleteUnixListenerConnectionUnsafe()
{
    auto [dir, path] = getSockAddr();
    tessalLogInfo("Deleting Unix Domain socket: %s", path.c_str());
    if (remove_all(host_path(path)) != 0) {
        std::string e = strerror(errno);
        tessalLogError("Failed to remove unix socket file:%s", e.c_str());
        return e;
    }
    auto it = listenerMap.find(path);
    if (it != listenerMap.end()) {
        it->second->Close();
        listenerMap.erase(it);
    }
    return "";
}

std::vector<std::string> SvrMgmt::ListenerKeys()
{
    std::lock_guard<std::mutex> g(svrToken);
    std::vector<std::string> keys;
    for (auto &kv : listenerMap)
        keys.push_back(kv.first);
    return keys;
}

int SvrMgmt::ListenerPort(const std::string &key)
{
    std::lock_guard<std::mutex> g(svrToken);
    auto it = listenerMap.find(key);
    if (it == listenerMap.end() || !it->second->tcp())
        return -1;
    return bound_port(it->second->fd());
}

std::string updateListenAddrs(SvrMgmt &s, bool reset)
{
    CfgMgmt &c = *s.grpcCfg;
    std::vector<std::string> L = c.GetListenAddresses();
    if (reset || L.empty()) {
        for (auto &a : L) {
            tessalLogInfo("Close and delete listener for IP address %s:", a.c_str());
            std::string e = s.CloseAndDeleteListener(a, false);
            if (!e.empty()) {
                tessalLogInfo("Failed to remove listener for IP address %s, err %s", a.c_str(), e.c_str());
                return e;
            }
        }
        c.SetListenAddresses({});
        std::string e = s.CreateAndAddListener("", false);
        if (!e.empty()) {
            tessalLogInfo("Failed to add listener for ANY, err %s", e.c_str());
            return e;
        }
        return "";
    }
    std::vector<std::string> keys = s.ListenerKeys();
    std::string joined;
    for (auto &k : keys)
        joined += (joined.empty() ? "" : " ") + k;
    tessalLogInfo("Existing listen addresses: [%s]", joined.c_str());
    auto [rm, add] = GetAddrDiff(keys, L);
    std::string unix_path = getSockAddr().second;
    for (auto &k : rm) {
        tessalLogInfo("Remove IP address %s from listener list:", k.c_str());
        if (k == unix_path)
            continue;
        std::string e = s.CloseAndDeleteListener(k == "any" ? "" : k, false);
        if (!e.empty()) {
            tessalLogInfo("Failed to remove listener for IP address %s, err %s", k.c_str(), e.c_str());
            return e;
        }
    }
    for (auto &a : add) {
        tessalLogInfo("Add IP address %s to listener list:", a.c_str());
        std::string e = s.CreateAndAddListener(a, false);
        if (!e.empty()) {
            tessalLogInfo("Failed to add listener for IP address %s, err %s", a.c_str(), e.c_str());
            return e;
        }
    }
    return "";
}

namespace {

// The TCP listeners the socket options apply to: the configured addresses,
// else the all-addresses listener. The Unix listener is never touched.
std::vector<std::shared_ptr<ListenerWrapper>> option_targets(CfgMgmt &c,
                                                              std::map<std::string, std::shared_ptr<ListenerWrapper>> &m,
                                                              std::mutex &tok)
{
    std::vector<std::shared_ptr<ListenerWrapper>> out;
    std::vector<std::string> L = c.GetListenAddresses();
    std::lock_guard<std::mutex> g(tok);
    if (!L.empty()) {
        for (auto &a : L) {
            auto it = m.find(a);
            if (it != m.end())
                out.push_back(it->second);
        }
    } else {
        auto it = m.find("any");
        if (it != m.end())
            out.push_back(it->second);
    }
    return out;
}

std::string SetTOSOnRawConn(int fd, int t, const std::string &net)
{
    if (fd < 0)
        return "no descriptor";
    if (setsockopt(fd, IPPROTO_IP, IP_TOS, &t, sizeof t) != 0)
        tessalLogError("failed to configure TOS: %s", strerror(errno));
    // An IPv4 socket (a listener on an IPv4 address) has no IPv6 traffic
    // class: setting one can only fail.
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    bool v4_socket = getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &sl) == 0 && ss.ss_family == AF_INET;
    if ((!net.empty() && net.back() == '4') || v4_socket) {
        tessalLogInfo("%s", "Skip setting IPV6_TOS");
        return "";
    }
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &t, sizeof t) != 0)
        tessalLogError("failed to configure IPV6_TOS: %s", strerror(errno));
    return "";
}

std::string SetTTLOnRawConn(int fd, int ttl)
{
    if (fd < 0)
        return "no descriptor";
    if (setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)
        tessalLogError("failed to configure TTL: %s", strerror(errno));
    return "";
}

void setTCPSocketTOS(const std::shared_ptr<ListenerWrapper> &l, CfgMgmt &c)
{
    if (!l) {
        tessalLogError("%s", "Listener is nil");
        return;
    }
    if (!l->tcp()) {
        tessalLogError("%s", "Unknown net.Listener type");
        return;
    }
    unsigned d = c.DSCP();
    tessalLogConf("Calling SetTOS to set TOS to %u", (d % 64) * 4);
    std::string e = SetTOSOnRawConn(l->fd(), static_cast<int>((d * 4) % 256), c.GetNetProto());
    if (!e.empty())
        tessalLogError("Failed to SetTOSOnRawConn : %s", e.c_str());
}

void setTCPSocketTTL(const std::shared_ptr<ListenerWrapper> &l, CfgMgmt &c)
{
    if (!l) {
        tessalLogError("%s", "Listener is nil");
        tessalLogError("%s", "Failed to get raw conn");
        return;
    }
    if (!l->tcp()) {
        tessalLogError("%s", "Unknown net.Listener type");
        tessalLogError("%s", "Failed to get raw conn");
        return;
    }
    std::string e = SetTTLOnRawConn(l->fd(), c.TTL());
    if (!e.empty())
        tessalLogError("Failed to SetTTLOnRawConn : %s", e.c_str());
}

}  // namespace

void setTCPSocketTOSAllListeners(SvrMgmt &s)
{
    for (auto &l : option_targets(*s.grpcCfg, s.listenerMap, s.svrToken))
        setTCPSocketTOS(l, *s.grpcCfg);
}

void setTCPSocketTTLAllListeners(SvrMgmt &s)
{
    for (auto &l : option_targets(*s.grpcCfg, s.listenerMap, s.svrToken))
        setTCPSocketTTL(l, *s.grpcCfg);
}

}  // namespace tessal

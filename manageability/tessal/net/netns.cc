#include "net/netns.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"
#include "net/file_watcher.h"
#include "net/vrf.h"
#include "svr/svr_mgmt.h"

namespace tessal {

const std::vector<Namespace> &namespaceTable()
{
    static const std::vector<Namespace> t = {
        {"ns/user", CLONE_NEWUSER}, {"ns/ipc", CLONE_NEWIPC}, {"ns/uts", CLONE_NEWUTS},
        {"ns/net", CLONE_NEWNET},   {"ns/pid", CLONE_NEWPID}, {"ns/mnt", CLONE_NEWNS},
    };
    return t;
}

int tcp_listen(const std::string &network, const std::string &address, std::string *err)
{
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        *err = "listen " + network + " " + address + ": missing port in address";
        return -1;
    }
    std::string host = address.substr(0, colon), port_s = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    char *end = nullptr;
    long port = strtol(port_s.c_str(), &end, 10);
    if (port_s.empty() || *end || port < 0 || port > 65535) {
        *err = "listen " + network + " " + address + ": invalid port";
        return -1;
    }
    sockaddr_storage ss{};
    socklen_t sl;
    int family;
    bool v6only = false;
    auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (host.empty()) {
        family = network == "tcp4" ? AF_INET : AF_INET6;
        v6only = network == "tcp6";
    } else if (inet_pton(AF_INET, host.c_str(), &s4->sin_addr) == 1) {
        family = AF_INET;
    } else if (inet_pton(AF_INET6, host.c_str(), &s6->sin6_addr) == 1) {
        family = AF_INET6;
        v6only = true;
    } else {
        *err = "listen " + network + " " + address + ": address is not an IP address";
        return -1;
    }
    if ((network == "tcp4" && family != AF_INET) || (network == "tcp6" && family != AF_INET6 && !host.empty())) {
        *err = "listen " + network + " " + address + ": address family mismatch";
        return -1;
    }
    if (family == AF_INET) {
        s4->sin_family = AF_INET;
        s4->sin_port = htons(static_cast<uint16_t>(port));
        sl = sizeof *s4;
    } else {
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(static_cast<uint16_t>(port));
        sl = sizeof *s6;
    }
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 && family == AF_INET6 && host.empty() && network == "tcp") {
        // No IPv6 on this host: all addresses means all IPv4 addresses.
        family = AF_INET;
        ss = {};
        s4->sin_family = AF_INET;
        s4->sin_port = htons(static_cast<uint16_t>(port));
        sl = sizeof *s4;
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0) {
        *err = std::string("socket: ") + strerror(errno);
        return -1;
    }
    int one = 1, v6 = v6only ? 1 : 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6, sizeof v6);
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), sl) != 0 || listen(fd, 128) != 0) {
        *err = "listen " + network + " " + address + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int Setns(int fd, int nstype)
{
    tessalLogInfo("fd=%d, nstype=%d syscall table=%d", fd, nstype, 308);
    return setns(fd, nstype) == 0 ? 0 : errno;
}

int nsOpen(const std::string &host, std::string *err)
{
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = "open " + host + ": " + strerror(errno);
        return -1;
    }
    tessalLogInfo("nsPath=%s, fd=%d", host.c_str(), fd);
    return fd;
}

void nsClose(int fd)
{
    tessalLogInfo("fd=%d", fd);
    close(fd);
}

std::string nsProcessPath(int pid, uint64_t kind, std::string *err)
{
    for (const Namespace &n : namespaceTable())
        if (n.Type == kind)
            return "/proc/" + std::to_string(pid) + "/" + n.Path;
    *err = "Cannot find namespace type";
    return "";
}

int nsOpenProcess(int pid, uint64_t kind, std::string *err)
{
    std::string p = nsProcessPath(pid, kind, err);
    if (p.empty())
        return -1;
    tessalLogInfo("Namespace path: pid=%d, path=%s", pid, p.c_str());
    return nsOpen(p, err);
}

int nsSocket(int nsfd, const std::string &network, const std::string &address, std::string *err)
{
    int self = nsOpenProcess(getpid(), CLONE_NEWNET, err);
    if (self < 0)
        return -1;
    int rc = Setns(nsfd, CLONE_NEWNET);
    int fd = -1;
    if (rc != 0) {
        *err = "SYS_SETNS: fd=" + std::to_string(nsfd) + ", flag=1073741824: " + strerror(rc);
    } else {
        fd = tcp_listen(network, address, err);
    }
    // Back into our own namespace before anything else runs on this thread.
    if (Setns(self, CLONE_NEWNET) != 0) {
        tessalLogError("%s", "cannot switch back to the daemon's namespace; thread retired");
        nsClose(self);
        if (fd >= 0)
            close(fd);
        *err = "setns back failed";
        // The thread must not run anything else in the wrong namespace.
        for (;;)
            pause();
    }
    nsClose(self);
    return fd;
}

int nsListenNoLockThread(const std::string &ns_path, const std::string &network, const std::string &address,
                         std::string *err)
{
    tessalLogInfo("tpnnsPath=%s,  network proto=%s, local address=%s", ns_path.c_str(), network.c_str(),
                  address.c_str());
    std::string e;
    std::string host = host_path(ns_path);
    int nsfd = host.empty() ? -1 : nsOpen(host, &e);
    if (nsfd < 0) {
        *err = "open: " + (host.empty() ? std::string("refused path ") + ns_path : e);
        return -1;
    }
    int fd = nsSocket(nsfd, network, address, &e);
    nsClose(nsfd);
    if (fd < 0)
        *err = "socket: " + e;
    return fd;
}

int nsListen(const std::string &ns_path, const std::string &network, const std::string &address, std::string *err)
{
    tessalLogInfo("%s", "Creating listen socket via locking pthread");
    int fd = -1;
    std::string e;
    std::thread t([&] { fd = nsListenNoLockThread(ns_path, network, address, &e); });
    t.join();
    tessalLogInfo("%s", "Got listen result");
    if (fd < 0)
        *err = e;
    return fd;
}

Chan<FileEvent> &vrfWatchQueue()
{
    static auto *q = new Chan<FileEvent>(0);
    return *q;
}

std::string vrfAddWatcher(const std::string &vrf, std::string *err)
{
    std::string path = tessald_get_vrf_registration_path(vrf);
    tessalLogInfo("Adding watcher on %s", path.c_str());
    FileWatcher *w = fileWatcher();
    std::string e = path.empty() ? "no registration path" : w ? w->Add(path, &vrfWatchQueue(), 5) : "no file watcher";
    if (!e.empty()) {
        tessalLogError("Add watcher on %s: %s", path.c_str(), e.c_str());
        *err = e;
        return "";
    }
    return path;
}

void vrfWatch(Chan<FileEvent> *queue, DaemonContext d)
{
    for (;;) {
        FileEvent ev;
        if (queue->recv(&ev) != ChanStatus::Ok)
            return;
        if (ev.ops & 1) {
            tessalLogInfo("Watcher notify: create: path=%s", ev.path.c_str());
            d.svr.StartSvr();
        }
        if (ev.ops & 4) {
            tessalLogInfo("Watcher notify: remove: path=%s", ev.path.c_str());
            d.cfg.SetNsProcShut(true);
            d.cfg.StopSvr();
        }
    }
}

}  // namespace tessal

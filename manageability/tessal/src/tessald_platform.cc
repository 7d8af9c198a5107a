// Platform, node and VRF helpers: platform questions, VRF to network
// namespace, and name resolution inside a VRF.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brevo_vrf.h"
#include "plat_root.h"
#include "tessald_infra.h"
#include "tessald_vesk.h"

extern "C" int tessald_is_platform_sparvel(void)
{
    return strcmp(plat_fact("sparvel", "0"), "1") == 0 ? 1 : 0;
}

extern "C" int tessald_is_optical_platform(void)
{
    return strcmp(plat_fact("optical", "0"), "1") == 0 ? 1 : 0;
}

// VRF name resolution: a VRF is the network namespace registered at
// /var/run/netns/<nns>; the lookup runs on a thread of its own that enters
// that namespace, so no other work ever runs in it.
namespace {

constexpr size_t kNnsLen = 46;
constexpr int kErrNoVrf = 1;      // the VRF's namespace is not registered
constexpr int kErrEnterVrf = 2;   // the namespace cannot be entered

const char *gai_strerror_vesk(int code)
{
    if (code == kErrNoVrf)
        return "VRF namespace not found";
    if (code == kErrEnterVrf)
        return "cannot enter the VRF namespace";
    return gai_strerror(code);
}

bool same_netns(int fd)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat("/proc/thread-self/ns/net", &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int getaddrinfo_vrf(const char *vrf, const char *host, const struct addrinfo *hints, struct addrinfo **res)
{
    char nns[kNnsLen];
    if (brevo_translator_vesk_vrf_to_nns(vrf, nns, sizeof nns) != 0)
        return kErrNoVrf;
    char path[PLAT_PATH_MAX];
    if (plat_path((std::string("/var/run/netns/") + nns).c_str(), path, sizeof path) != 0)
        return kErrNoVrf;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kErrNoVrf;
    int rc;
    if (same_netns(fd)) {
        rc = getaddrinfo(host, nullptr, hints, res);
    } else {
        rc = kErrEnterVrf;
        std::thread t([&] {
            int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            if (self < 0)
                return;
            if (setns(fd, CLONE_NEWNET) == 0) {
                rc = getaddrinfo(host, nullptr, hints, res);
                // A thread that cannot return is not reused: it ends here.
                setns(self, CLONE_NEWNET);
            }
            close(self);
        });
        t.join();
    }
    close(fd);
    return rc;
}

}  // namespace

extern "C" uint32_t tessald_vesk_vrf_to_nns(const char *vrf, char **out)
{
    if (!vrf || !out)
        return 0xa0000016u;
    char nns[kNnsLen];
    uint32_t rc = brevo_translator_vesk_vrf_to_nns(vrf, nns, sizeof nns);
    if (rc != 0)
        return rc;
    char *p = static_cast<char *>(malloc(kNnsLen));
    if (!p)
        return 0xa000000cu;
    memcpy(p, nns, kNnsLen);
    *out = p;
    return 0;
}

extern "C" const char *tessal_addrinfo_vrf(const char *host, const char *vrf, const char *family, char **out)
{
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    if (family && strcmp(family, "ipv4") == 0)
        hints.ai_family = AF_INET;
    else if (family && strcmp(family, "ipv6") == 0)
        hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (!host || !vrf || !out)
        return "invalid argument";
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo_vrf(vrf, host, &hints, &res);
    if (rc != 0) {
        const char *txt = gai_strerror_vesk(rc);
        if (!txt)
            return nullptr;
        std::string line = std::string("Tessal-INFO:tessal_addrinfo_vrf addrinfo: domain=") + host +
                           ", af=" + (family ? family : "") + ", vrf=" + vrf + ", err=" + txt;
        tessald_trace_info(line.c_str());
        return txt;
    }
    std::string list;
    for (struct addrinfo *a = res; a; a = a->ai_next) {
        char buf[INET6_ADDRSTRLEN];
        const void *src = nullptr;
        if (a->ai_family == AF_INET)
            src = &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr;
        else if (a->ai_family == AF_INET6)
            src = &reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr;
        if (!src || !inet_ntop(a->ai_family, src, buf, sizeof buf))
            continue;
        if (!list.empty())
            list += ' ';
        list += buf;
    }
    freeaddrinfo(res);
    char *p = strdup(list.c_str());
    if (!p)
        return "out of memory";
    *out = p;
    return nullptr;
}

// The VRF table and management-plane access services are not on this
// platform: the registrations report so, and start-up goes on.
extern "C" int tessald_vrf_welk_register(void *)
{
    return ENOSYS;
}

extern "C" int tessald_register_smiap(void *, tessal_infra_context_t *)
{
    return ENOSYS;
}

// Platform, node and VRF helpers: platform questions, VRF to network
// namespace, and name resolution inside a VRF.
#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// Socket addresses on this platform have the Linux layout (a 16-bit family
// first), not a length byte before the family.
extern "C" const char *tessal_sockaddr_ntop(const struct sockaddr *sa, char *buf, socklen_t size)
{
    errno = EAFNOSUPPORT;
    if (!sa || !buf)
        return nullptr;
    if (sa->sa_family == AF_INET6)
        return inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, buf, size);
    if (sa->sa_family == AF_INET)
        return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, buf, size);
    return nullptr;
}

extern "C" char *tessal_addrinfo_addr(const struct addrinfo *list)
{
    if (!list)
        return nullptr;
    size_t n = 0;
    for (const struct addrinfo *a = list; a; a = a->ai_next)
        n++;
    size_t cap = 47 * n;
    char *out = static_cast<char *>(calloc(cap, 1));
    if (!out)
        return nullptr;
    size_t used = 0;
    for (const struct addrinfo *a = list; a; a = a->ai_next) {
        if (!a->ai_addr)
            continue;
        char buf[46];
        if (!tessal_sockaddr_ntop(a->ai_addr, buf, sizeof buf)) {
            char dump[57] = "";
            const unsigned char *b = reinterpret_cast<const unsigned char *>(a->ai_addr);
            size_t len = std::min<size_t>(28, a->ai_addrlen);
            for (size_t i = 0; i < len; i++)
                snprintf(dump + 2 * i, 3, "%02x", b[i]);
            vesk_trace(VeskErr, "Tessal-ERR:%s ntop: err=0x%x, data=0x%s", __func__, errno, dump);
            continue;
        }
        std::string piece = (used ? " " : "") + std::string(buf);
        for (char c : piece) {
            if (used + 1 >= cap)
                break;
            out[used++] = c;
        }
    }
    return out;
}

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
    if (!res)
        return nullptr;
    char *p = tessal_addrinfo_addr(res);
    freeaddrinfo(res);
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

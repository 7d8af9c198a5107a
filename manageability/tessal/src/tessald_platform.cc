// Platform, node and VRF helpers: platform questions, VRF to network
// namespace, and name resolution inside a VRF.
#include <algorithm>
#include <atomic>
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
#include "event_conn.h"
#include "kit/tessald_vesk.h"
#include "plat_root.h"
#include "smiap_consumer.h"
#include "tessald_infra.h"
#include "tessald_node.h"
#include "vesk_inet.h"
#include "welk_c.h"

extern "C" int tessald_is_platform_sparvel(void)
{
    return strcmp(plat_fact("sparvel", "0"), "1") == 0 ? 1 : 0;
}

// The optical platforms are router types 7 and 18.
extern "C" int tessald_is_optical_platform(void)
{
    int t = platform_get_router_type();
    return t == 7 || t == 18 ? 1 : 0;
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

// Socket addresses on this platform have the layout of this kernel (a 16-bit family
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

// VRF-table client: registered once; bound while its connection is open,
// so a VRF id can be named. After a close nothing binds it again.
namespace {

bool g_welk_client;
int g_welk_bind_id = -1;
// The management-plane access context. Set before the registration, which
// delivers the current set from the event thread at once.
std::atomic<tessal_infra_context_t *> g_smiap_ctx{nullptr};

int tessald_welk_evc_open(void *)
{
    g_welk_bind_id = -1;
    if (welk_c_bind(WELK_C_KIND_LOOKUP) != WELK_C_OK)
        return -1;
    g_welk_bind_id = WELK_C_KIND_LOOKUP;
    return welk_c_fd(WELK_C_KIND_LOOKUP);
}

void tessald_welk_evc_close(event_conn_t *, unsigned, void *)
{
    welk_c_unbind(WELK_C_KIND_LOOKUP);
    g_welk_client = false;
    g_welk_bind_id = -1;
}

}  // namespace

extern "C" int tessald_vrf_welk_register(void *evm)
{
    if (g_welk_client)
        return 0;
    uint32_t st = welk_c_lib_init(WELK_C_KIND_LOOKUP, "tessal-vrf", evm, nullptr, nullptr);
    if (st != WELK_C_OK)
        return static_cast<int>(st);
    g_welk_client = true;
    event_conn_t *ec = nullptr;
    zumet z = event_conn_create(&ec, static_cast<event_mgr_t *>(evm), tessald_welk_evc_open, nullptr, 10);
    if (z == 0)
        z = event_conn_notify(ec, EVENT_CONN_ERROR | EVENT_CONN_DOWN, tessald_welk_evc_close);
    if (z == 0)
        z = event_conn_open(ec);
    return z == EVENT_CONN_OPEN_PENDING ? 0 : static_cast<int>(z);
}

extern "C" uint32_t tessald_vrf_welk_vrf_id_to_vrf_name(uint32_t vrf_id, char *name)
{
    if (!name)
        return 22;
    snprintf(name, 32, "%s", "default");
    if (g_welk_bind_id == -1)
        return 19;
    welk_c_mdb_t *mdb = welk_c_mdb_init(WELK_C_KIND_LOOKUP);
    if (!mdb)
        return WELK_C_ERR_NOMEM;
    welk_c_lookup_reply_t *reply = nullptr;
    uint32_t st = welk_c_mdb_add_vrf_by_vrf_id(mdb, vrf_id);
    if (st == WELK_C_OK)
        st = welk_c_lookup(mdb, &reply);
    if (st == WELK_C_OK && reply)
        st = reply->status;
    if (st == WELK_C_OK) {
        if (!reply || reply->count == 0 || !reply->items[0].has_vrf)
            st = 2;
        else
            snprintf(name, 32, "%.31s", reply->items[0].vrf_name);  // the caller's buffer keeps 31 characters
    }
    welk_c_lookup_reply_free(reply);
    welk_c_mdb_free(mdb);
    return st;
}

// Management-plane access: each notification is handed entry by entry to
// the daemon's virtual-address slot, the first entry clearing its store.
extern "C" void tessal_smiap_add_entry(uint32_t vrf_id, const smiap_addr_t *addr, uint32_t ifhandle,
                                       uint32_t ipv4, uint32_t ipv6, int first)
{
    char v4[INET_ADDRSTRLEN] = "", v6[INET6_ADDRSTRLEN] = "";
    if (addr && addr->family == 2)
        inet_ntop(AF_INET, addr->addr, v4, sizeof v4);
    else if (addr && addr->family == 10)
        inet_ntop(AF_INET6, addr->addr, v6, sizeof v6);
    else
        vesk_trace(VeskInfo, "Tessal-INFO:%s SMIAP: Unknown address family '%d'", __func__,
                   addr ? addr->family : -1);
    if (!ipv4)
        v4[0] = 0;
    if (!ipv6)
        v6[0] = 0;
    tessal_infra_context_t *ctx = g_smiap_ctx.load();
    if (!ctx || !ctx->slot14)
        return;
    char ifname[64] = "";
    uint32_t rc = tessal_ifhandle2ifname(ifhandle, ifname);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s [SMIAP] IF handle(%u) translation: '%d'", __func__, ifhandle,
                   static_cast<int>(rc));
        ifname[0] = 0;
    }
    char vrf[32];
    tessald_vrf_welk_vrf_id_to_vrf_name(vrf_id, vrf);
    char entry[256];
    snprintf(entry, sizeof entry, "%s#%s#%s#%s#%d", v4, v6, ifname, vrf, first);
    vesk_trace(VeskInfo, "Tessal-INFO:%s SMIAP entry: '%s'", __func__, entry);
    reinterpret_cast<int (*)(const char *)>(ctx->slot14)(entry);
}

extern "C" void tessal_smiap_nfn_fn(const smiap_notif_t *n, void *)
{
    if (!n || n->count == 0)
        return;
    vesk_trace(VeskInfo, "Tessal-INFO:%s SMIAP notification: %d, %d, %d", __func__, static_cast<int>(n->count),
               static_cast<int>(n->ipv4), static_cast<int>(n->ipv6));
    for (uint32_t i = 0; i < n->count && i < SMIAP_MAX_ENTRIES; i++)
        tessal_smiap_add_entry(n->entries[i].vrf_id, &n->entries[i].addr, n->entries[i].ifhandle, n->ipv4, n->ipv6,
                               i == 0 ? 1 : 0);
}

extern "C" int tessald_register_smiap(void *evm, tessal_infra_context_t *ctx)
{
    int rc = smiap_v2_ens_consumer_init(evm, ctx);
    if (rc != 0)
        return rc;
    g_smiap_ctx.store(ctx);
    int reg = 0;
    rc = smiap_v2_ens_consumer_register(tessal_smiap_nfn_fn, &reg);
    vesk_trace(VeskInfo, "Tessal-INFO:%s SMIAP notification callback register status: %d", __func__,
               rc != 0 ? rc : reg);
    if (rc != 0) {
        g_smiap_ctx.store(nullptr);
        return rc;
    }
    return 0;
}

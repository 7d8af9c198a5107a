// BSD-style socket calls over Linux. Per-descriptor state (family, VRF,
// options set) lets a VRF change re-create the socket in another network
// namespace; setns moves only the calling thread and is undone at once.
#include "plat_sock.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plat_root.h"
#include "welk_c.h"

static_assert(sizeof(struct vesk_vrf_opt) == 24, "VRF option is 24 bytes");
static_assert(sizeof(struct vesk_vbind_req) == 56, "bind request is 56 bytes");
static_assert(offsetof(struct vesk_vbind_req, addr) == 8 && offsetof(struct vesk_vbind_req, addrlen) == 40 &&
                  offsetof(struct vesk_vbind_req, vrf_err) == 48,
              "bind request layout");

namespace {

// Holds the Linux level and name, already translated, with the raw value bytes, so that a move can
// replay it without mapping again.
struct Opt {
    int level, name;
    std::vector<uint8_t> val;
};

// Everything needed to build the socket a second time. nbio and err_ext stand apart from opts
// because neither is set through a Linux setsockopt call. vrf_id is the VRF the socket is in now,
// not one merely asked for.
struct SockState {
    int family = 0, type = 0, protocol = 0;
    uint32_t vrf_id = 0;
    bool nbio = false;
    int err_ext = 0;
    std::vector<Opt> opts;
};

std::mutex g_lock;  // guards g_socks
std::map<int, SockState> g_socks;

// Finds or creates the state of fd; the caller holds g_lock. A descriptor that did not come from
// vsocket, such as an accepted one, gets its entry here on first use, with family and type read
// from the kernel and the default VRF assumed. The reference stays good while other descriptors
// are added, since std::map does not move its elements; only erasing this entry ends it.
SockState &state_locked(int fd)
{
    auto it = g_socks.find(fd);
    if (it != g_socks.end())
        return it->second;
    SockState s;
    s.vrf_id = welk_c_vrf_id_dflt();
    int v = 0;
    socklen_t l = sizeof(v);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &v, &l) == 0)
        s.family = v;
    l = sizeof(v);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &v, &l) == 0)
        s.type = v;
    return g_socks[fd] = s;
}

// Maps a BSD option to Linux; false when unknown.
bool map_opt(int level, int opt, int *llevel, int *lopt)
{
    switch (level) {
    case VESK_SOL_SOCKET:
        *llevel = SOL_SOCKET;
        switch (opt) {
        case VESK_SO_REUSEADDR: *lopt = SO_REUSEADDR; return true;
        case VESK_SO_KEEPALIVE: *lopt = SO_KEEPALIVE; return true;
        case VESK_SO_LINGER: *lopt = SO_LINGER; return true;
        default: return false;
        }
    case VESK_IPPROTO_TCP:
        *llevel = IPPROTO_TCP;
        switch (opt) {
        case VESK_TCP_NODELAY: *lopt = TCP_NODELAY; return true;
        // TCP_KEEPIDLE is the idle time in seconds before the first probe, so a value of 30 starts
        // probing after half a minute of silence.
        case VESK_TCP_KEEPALIVE: *lopt = TCP_KEEPIDLE; return true;
        default: return false;
        }
    case VESK_IPPROTO_IP:
        *llevel = IPPROTO_IP;
        if (opt == VESK_IP_TOS) {
            *lopt = IP_TOS;
            return true;
        }
        return false;
    case VESK_IPPROTO_IPV6:
        *llevel = IPPROTO_IPV6;
        if (opt == VESK_IPV6_TCLASS) {
            *lopt = IPV6_TCLASS;
            return true;
        }
        return false;
    default:
        return false;
    }
}

// A non-zero local port counts as bound. A socket that getsockname cannot describe, or one of
// another family, counts as not bound.
bool is_bound(int fd)
{
    struct sockaddr_storage ss;
    socklen_t l = sizeof(ss);
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &l) != 0)
        return false;
    if (ss.ss_family == AF_INET)
        return reinterpret_cast<struct sockaddr_in *>(&ss)->sin_port != 0;
    if (ss.ss_family == AF_INET6)
        return reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_port != 0;
    return false;
}

int make_socket(int family, int type, int protocol)
{
    int s = socket(family, type | SOCK_CLOEXEC, protocol);
    // Without IPV6_V6ONLY a bind to "::" would normally claim the port for IPv4 too, and an IPv4
    // listener on the same port would then fail with EADDRINUSE.
    if (s >= 0 && family == AF_INET6) {
        int one = 1;
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    }
    return s;
}

// Re-creates fd inside the namespace of vrf_id; the caller holds g_lock.
int move_to_vrf_locked(int fd, SockState &st, uint32_t vrf_id)
{
    // Tested before is_bound, so asking for the VRF the socket is already in succeeds even after a
    // bind.
    if (st.vrf_id == vrf_id)
        return 0;
    // The replacement is a new, unbound socket, so moving a bound one would silently lose its
    // address and port.
    if (is_bound(fd)) {
        errno = EBUSY;
        return -1;
    }
    int target = welk_ns_open_by_id(vrf_id);
    if (target < 0)
        return -1;
    // thread-self, not self: setns changes one thread, and /proc/self would name the namespace of
    // the main thread. This descriptor is the way back, so it must be open before the first setns.
    int here = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (here < 0) {
        // close may overwrite errno, so the cause is saved around it.
        int e = errno;
        close(target);
        errno = e;
        return -1;
    }
    int s = -1, err = 0;
    if (setns(target, CLONE_NEWNET) != 0) {
        err = errno;
    } else {
        // A socket belongs to the namespace its creating thread is in at that moment and stays
        // there, so only this one call needs to run inside the target.
        s = make_socket(st.family, st.type, st.protocol);
        if (s < 0)
            err = errno;
        if (setns(here, CLONE_NEWNET) != 0) {
            // A thread left in the wrong namespace would create every later
            // socket there; nothing can be trusted after that.
            abort();
        }
    }
    close(target);
    close(here);
    if (s < 0) {
        errno = err;
        return -1;
    }
    // Replayed in the order they were set, so when an option was set twice the later value wins,
    // as it did on the old socket. A failure here does not stop the move.
    for (auto &o : st.opts)
        setsockopt(s, o.level, o.name, o.val.data(), static_cast<socklen_t>(o.val.size()));
    // O_NONBLOCK belongs to the open file, not to the socket options, so the new socket starts
    // without it.
    if (st.nbio)
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    // dup3 closes the old socket and puts the new one under the same number in one step, so the
    // caller's descriptor stays valid and no other thread can take the number in between. If it
    // fails, the old socket and st.vrf_id are both left as they were.
    if (dup3(s, fd, O_CLOEXEC) < 0) {
        err = errno;
        close(s);
        errno = err;
        return -1;
    }
    close(s);
    st.vrf_id = vrf_id;
    return 0;
}

// Offsets into data are two less than in the whole address, because the length and family bytes
// come first: the IPv6 address at offset 8 is data + 6, and the scope id at 24 is data + 22. The
// size comes from alen; the len byte inside the address is not read. The port is copied as it is,
// already in network order.
int to_linux_addr(const struct vesk_sockaddr *a, uint32_t alen, struct sockaddr_storage *out, socklen_t *olen)
{
    memset(out, 0, sizeof(*out));
    // Four bytes are the least that hold length, family and port; 32 is the whole structure.
    // Within that range IPv4 needs 8 bytes and IPv6 needs 28, and a shorter one ends in
    // EAFNOSUPPORT below.
    if (alen < 4 || alen > sizeof(*a)) {
        errno = EINVAL;
        return -1;
    }
    uint16_t port;
    memcpy(&port, a->data, 2);
    if (a->family == AF_INET && alen >= 8) {
        auto *s = reinterpret_cast<struct sockaddr_in *>(out);
        s->sin_family = AF_INET;
        s->sin_port = port;
        memcpy(&s->sin_addr, a->data + 2, 4);
        *olen = sizeof(*s);
        return 0;
    }
    if (a->family == AF_INET6 && alen >= 28) {
        auto *s = reinterpret_cast<struct sockaddr_in6 *>(out);
        s->sin6_family = AF_INET6;
        s->sin6_port = port;
        memcpy(&s->sin6_flowinfo, a->data + 2, 4);
        memcpy(&s->sin6_addr, a->data + 6, 16);
        memcpy(&s->sin6_scope_id, a->data + 22, 4);
        *olen = sizeof(*s);
        return 0;
    }
    errno = EAFNOSUPPORT;
    return -1;
}

// Listeners on every address go to the platform's listen address when it
// names one, so a router run for trying things out is not reachable from
// the network unless asked. Port 0 is a client's bind and stays as it is.
int narrow_wildcard(struct sockaddr_storage *ss)
{
    const char *want = nullptr;
    void *addr = nullptr;
    if (ss->ss_family == AF_INET) {
        auto *s = reinterpret_cast<struct sockaddr_in *>(ss);
        if (s->sin_port == 0 || s->sin_addr.s_addr != htonl(INADDR_ANY))
            return 0;
        want = plat_fact("listen_addr4", "");
        addr = &s->sin_addr;
    } else if (ss->ss_family == AF_INET6) {
        auto *s = reinterpret_cast<struct sockaddr_in6 *>(ss);
        if (s->sin6_port == 0 || !IN6_IS_ADDR_UNSPECIFIED(&s->sin6_addr))
            return 0;
        want = plat_fact("listen_addr6", "");
        addr = &s->sin6_addr;
    }
    // An unset fact reads as the empty default and leaves the wildcard in place.
    if (!want || !*want)
        return 0;
    if (inet_pton(ss->ss_family, want, addr) != 1) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int vsocket(int family, int type, int protocol)
{
    int s = make_socket(family, type, protocol);
    if (s < 0)
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    SockState st;
    st.family = family;
    st.type = type;
    st.protocol = protocol;
    st.vrf_id = welk_c_vrf_id_dflt();
    // Assignment, not insert: the kernel reuses descriptor numbers, and an entry left by an
    // earlier socket with this number must be replaced.
    g_socks[s] = st;
    return s;
}

extern "C" int _vesk_setsockopt(int fd, int level, int opt, const void *val, socklen_t len)
{
    if (!val) {
        errno = EFAULT;
        return -1;
    }
    std::lock_guard<std::mutex> g(g_lock);
    SockState &st = state_locked(fd);
    if (level == VESK_SOL_VRF && opt == VESK_SO_VRF) {
        if (len < sizeof(struct vesk_vrf_opt)) {
            errno = EINVAL;
            return -1;
        }
        struct vesk_vrf_opt v;
        memcpy(&v, val, sizeof(v));
        if (v.op == VESK_VRF_OP_SET)
            return move_to_vrf_locked(fd, st, v.vrf_id);
        // CLEAR goes back to the default VRF and ignores the vrf_id in the record.
        if (v.op == VESK_VRF_OP_CLEAR)
            return move_to_vrf_locked(fd, st, welk_c_vrf_id_dflt());
        errno = EINVAL;
        return -1;
    }
    if (level == VESK_SOL_SOCKET && (opt == VESK_SO_NBIO || opt == VESK_SO_ERR_EXT)) {
        if (len < sizeof(int)) {
            errno = EINVAL;
            return -1;
        }
        int on;
        memcpy(&on, val, sizeof(on));
        if (opt == VESK_SO_ERR_EXT) {
            // Extended error reporting has no Linux counterpart; kept so
            // that it reads back as set.
            st.err_ext = on;
            return 0;
        }
        int fl = fcntl(fd, F_GETFL);
        // Only O_NONBLOCK changes; the other status flags are read first and written back.
        if (fl < 0 || fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) != 0)
            return -1;
        st.nbio = on != 0;
        return 0;
    }
    int llevel, lopt;
    if (!map_opt(level, opt, &llevel, &lopt)) {
        errno = ENOPROTOOPT;
        return -1;
    }
    if (setsockopt(fd, llevel, lopt, val, len) != 0)
        return -1;
    const uint8_t *b = static_cast<const uint8_t *>(val);
    // Recorded only after the kernel has accepted the value, so a refused option is never replayed
    // on a move.
    st.opts.push_back(Opt{llevel, lopt, std::vector<uint8_t>(b, b + len)});
    return 0;
}

extern "C" int _vesk_getsockopt(int fd, int level, int opt, void *val, socklen_t *len)
{
    if (!val || !len) {
        errno = EFAULT;
        return -1;
    }
    std::lock_guard<std::mutex> g(g_lock);
    SockState &st = state_locked(fd);
    if (level == VESK_SOL_SOCKET && (opt == VESK_SO_NBIO || opt == VESK_SO_ERR_EXT)) {
        if (*len < sizeof(int)) {
            errno = EINVAL;
            return -1;
        }
        // Both answers come from the recorded state, not from the kernel.
        int v = opt == VESK_SO_ERR_EXT ? st.err_ext : (st.nbio ? 1 : 0);
        memcpy(val, &v, sizeof(v));
        *len = sizeof(v);
        return 0;
    }
    if (level == VESK_SOL_VRF && opt == VESK_SO_VRF) {
        if (*len < sizeof(struct vesk_vrf_opt)) {
            errno = EINVAL;
            return -1;
        }
        struct vesk_vrf_opt v;
        memset(&v, 0, sizeof(v));
        v.vrf_id = st.vrf_id;
        memcpy(val, &v, sizeof(v));
        *len = sizeof(v);
        return 0;
    }
    int llevel, lopt;
    if (!map_opt(level, opt, &llevel, &lopt)) {
        errno = ENOPROTOOPT;
        return -1;
    }
    return getsockopt(fd, llevel, lopt, val, len);
}

// The order matters. The address is checked and narrowed first, so a bad one fails before the
// socket is touched; the move comes before the bind because a bound socket cannot change VRF.
extern "C" int vbind(int fd, struct vesk_vbind_req *req)
{
    if (!req) {
        errno = EFAULT;
        return -1;
    }
    req->vrf_err = 0;
    struct sockaddr_storage ss;
    socklen_t sl;
    if (to_linux_addr(&req->addr, req->addrlen, &ss, &sl) != 0 || narrow_wildcard(&ss) != 0)
        return -1;
    {
        std::lock_guard<std::mutex> g(g_lock);
        SockState &st = state_locked(fd);
        if (move_to_vrf_locked(fd, st, req->vrf_id) != 0) {
            // Tells a failed move from other failures: a bound socket asked to move gives EBUSY,
            // 16, here, while a bad address or a failed bind leaves 0.
            req->vrf_err = static_cast<uint32_t>(errno) & 0x1ff;
            return -1;
        }
    }
    return bind(fd, reinterpret_cast<struct sockaddr *>(&ss), sl);
}

extern "C" int _vesk_listen(int fd, int backlog) { return listen(fd, backlog); }

extern "C" int _vesk_accept(int fd, void *peer, socklen_t *len)
{
    struct sockaddr_storage ss;
    socklen_t sl = sizeof(ss);
    int c = accept4(fd, reinterpret_cast<struct sockaddr *>(&ss), &sl, SOCK_CLOEXEC);
    if (c < 0)
        return -1;
    if (peer && len) {
        struct vesk_sockaddr a;
        memset(&a, 0, sizeof(a));
        if (ss.ss_family == AF_INET) {
            auto *s = reinterpret_cast<struct sockaddr_in *>(&ss);
            a.len = 16;
            a.family = AF_INET;
            memcpy(a.data, &s->sin_port, 2);
            memcpy(a.data + 2, &s->sin_addr, 4);
        } else if (ss.ss_family == AF_INET6) {
            auto *s = reinterpret_cast<struct sockaddr_in6 *>(&ss);
            a.len = 32;
            a.family = AF_INET6;
            memcpy(a.data, &s->sin6_port, 2);
            memcpy(a.data + 2, &s->sin6_flowinfo, 4);
            memcpy(a.data + 6, &s->sin6_addr, 16);
            memcpy(a.data + 22, &s->sin6_scope_id, 4);
        }
        // The full 32-byte form is offered for both families, and *len becomes the number of bytes
        // written. A 128-byte buffer gets 32, and a 16-byte one gets the first 16, which is enough
        // for IPv4 but cuts an IPv6 address short.
        socklen_t n = *len < sizeof(a) ? *len : static_cast<socklen_t>(sizeof(a));
        memcpy(peer, &a, n);
        *len = n;
    }
    return c;
}

extern "C" int vesk_close(int fd)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Erased before the close: once the number is free, another thread's vsocket may get it,
        // and a later erase would drop that new socket's state.
        g_socks.erase(fd);
    }
    return close(fd);
}

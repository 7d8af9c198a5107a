// The forwarding stand-in: one bulk-download consumer of a RIB server that
// programs the Linux kernel of each table's network namespace by rtnetlink.
//
//   fib_consumer -f 4|6 [-n /platform/path/of/netns] [-t first-last]...
//                [-C bg|table|prefix|error [-p prefix/len]...]
//
// The node comes from the environment (TESSA_NODE_ID). The default table's
// namespace is the file -n names, else the platform fact "fib_default_netns"
// (a platform path under the runtime root, outside the VRFs' folder
// /var/run/netns/); without one the routes are kept for the show and
// refused, so this machine's own routing table is never touched. Other
// tables are VRFs: the table id's VRF index names the VRF in the registry
// (platform/welk), whose namespace file it opens. Routes get our own
// rtm_protocol; paths through gRIBI next hops and groups are resolved from
// the IPv6 RIB's AFT table. A route the kernel cannot take (labels without
// MPLS, SRv6, next-next-hop, pseudowire paths, or the kernel's refusal) is
// not installed, and the buffer's ack carries its refusal with why. A
// buffer is acknowledged once the kernel answered every route of it. At
// start every route of ours is stale until its table's end of data; the
// stale ones then go. SIGHUP asks for the tables again.
//
// Every route given, programmed or not, is kept per table as the decoder
// read it (bounded) and shown by fib_show4/fib_show6 through a Unix socket
// under the runtime root (/dev/fib/show4_0xNODE, /dev/fib/show6_0xNODE).
//
// With -C it is the checker instead: it asks the RIB's consistency-check
// producer once for its view (every table, one table, or given prefixes),
// compares it with our routes in each table's kernel and prints every
// difference; it programs nothing.
#include <arpa/inet.h>
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/lwtunnel.h>
#include <linux/mpls_iptunnel.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fib_nhobj.h"
#include "fib_store.h"
#include "fib_upd_msg_encode.h"
#include "fundle.h"
#include "imc_client.h"
#include "plat_root.h"
#include "plat_usage.h"
#include "rt_check.h"
#include "sl_aft_record.h"
#include "sysmgr.h"
#include "welk_c.h"

namespace {
constexpr uint8_t k_proto = 0xc8;  // our routes in the kernel
constexpr uint32_t k_tbl_base = 0xe0000000u;
// Routes per netlink send: their answers fit the socket's buffer even
// where it cannot be grown.
constexpr uint32_t k_send_max = 2048;

uint32_t g_afi = 2;
std::string g_default_ns;
volatile sig_atomic_t g_stop = 0;
// SIGHUP: the operator wants the tables sent again from the start.
volatile sig_atomic_t g_resend_asked = 0;

void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "fib_consumer: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
}

struct prefix {
    uint8_t len;
    uint8_t a[16];
    bool operator<(const prefix &o) const { return len != o.len ? len < o.len : memcmp(a, o.a, 16) < 0; }
};

std::string text(const prefix &p)
{
    char b[64];
    inet_ntop(g_afi == 1 ? AF_INET : AF_INET6, p.a, b, sizeof b);
    return std::string(b) + "/" + std::to_string(p.len);
}

// One namespace's netlink socket and the routes of ours it holds.
struct nsock {
    mnl_socket *nl = nullptr;
    int ifq = -1;  // made in the namespace: interface names resolve there
    uint32_t seq = 1;
    // Multipath routes' next-hop groups, and the kernel's notices of them.
    std::unique_ptr<fib_nhobj::table> nh;
    mnl_socket *mon = nullptr;
    std::set<prefix> stale;
    // No namespace yet (a VRF's may come after its routes): looked for
    // again at next_look, said once.
    bool absent = false;
    int64_t next_look = 0;
    std::string why;  // no kernel for it: why
};

constexpr int64_t k_look_again_ms = 5000;
// A table's namespace came after routes of it were acknowledged unprogrammed:
// the group is asked for its tables again.
bool g_reset_wanted = false;

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

std::map<uint32_t, nsock> g_tables;  // by table id
imc_db_t g_imc;

// The table's namespace, opened: -1 when it has none (or it is gone).
int ns_open(uint32_t tableid)
{
    uint32_t index = tableid & 0x3fffu;
    if (index)
        return welk_ns_open_by_id(welk_c_vrf_id_dflt() + index);
    if (g_default_ns.empty())
        return -1;
    char path[PLAT_PATH_MAX];
    if (plat_path(g_default_ns.c_str(), path, sizeof path) != 0)
        return -1;
    return open(path, O_RDONLY | O_CLOEXEC);
}

// The namespace file the table's routes go to, for what is said of it.
std::string ns_path_text(uint32_t tableid)
{
    char path[PLAT_PATH_MAX];
    uint32_t index = tableid & 0x3fffu;
    if (!index)
        return plat_path(g_default_ns.c_str(), path, sizeof path) == 0 ? path : g_default_ns;
    char name[128];
    if (welk_c_lookup_vrf_name(welk_c_vrf_id_dflt() + index, name, sizeof name) != 0)
        return "";  // no VRF of that id here
    std::string plat = std::string("/var/run/netns/") + name;
    return plat_path(plat.c_str(), path, sizeof path) == 0 ? path : plat;
}

// Two tables in one kernel table would take each other's routes for stale.
bool same_ns(int a, int b)
{
    struct stat x, y;
    return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

int family() { return g_afi == 1 ? AF_INET : AF_INET6; }

using hops_t = std::set<std::string>;
using view_t = std::map<prefix, hops_t>;

std::string addr_text(const uint8_t *a)
{
    char b[64];
    inet_ntop(family(), a, b, sizeof b);
    return b;
}

// Our routes of the namespace with the next hops their dump names, and
// the next-hop object of each one that names none.
void dump_routes(nsock &s, view_t *out, std::map<prefix, uint32_t> *through)
{
    std::pair<view_t *, std::map<prefix, uint32_t> *> data{out, through};
    char buf[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *n = mnl_nlmsg_put_header(buf);
    n->nlmsg_type = RTM_GETROUTE;
    n->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    n->nlmsg_seq = s.seq++;
    auto *rt = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(rtmsg)));
    rt->rtm_family = (uint8_t)family();
    if (mnl_socket_sendto(s.nl, n, n->nlmsg_len) < 0)
        return;
    for (;;) {
        ssize_t r = mnl_socket_recvfrom(s.nl, buf, sizeof buf);
        if (r <= 0)
            return;
        int rc = mnl_cb_run(
            buf, (size_t)r, 0, 0,
            [](const nlmsghdr *m, void *data) -> int {
                auto *d = static_cast<std::pair<view_t *, std::map<prefix, uint32_t> *> *>(data);
                view_t *v = d->first;
                auto *rt = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(m));
                if (rt->rtm_protocol != k_proto || rt->rtm_table != RT_TABLE_MAIN)
                    return MNL_CB_OK;
                prefix p{rt->rtm_dst_len, {}};
                hops_t h;
                uint32_t nhid = 0;
                size_t alen = g_afi == 1 ? 4 : 16;
                auto *tail = static_cast<const char *>(mnl_nlmsg_get_payload_tail(m));
                for (auto *a = static_cast<const nlattr *>(mnl_nlmsg_get_payload_offset(m, sizeof(rtmsg)));
                     mnl_attr_ok(a, (int)(tail - reinterpret_cast<const char *>(a))); a = mnl_attr_next(a)) {
                    uint16_t t = mnl_attr_get_type(a);
                    if (t == RTA_DST)
                        memcpy(p.a, mnl_attr_get_payload(a), std::min<size_t>(16, mnl_attr_get_payload_len(a)));
                    else if (t == RTA_NH_ID && mnl_attr_get_payload_len(a) == 4)
                        nhid = mnl_attr_get_u32(a);
                    else if (t == RTA_GATEWAY && mnl_attr_get_payload_len(a) == alen)
                        h.insert(addr_text(static_cast<const uint8_t *>(mnl_attr_get_payload(a))));
                    else if (t == RTA_MULTIPATH) {
                        auto *nh = static_cast<const rtnexthop *>(mnl_attr_get_payload(a));
                        int left = (int)mnl_attr_get_payload_len(a);
                        while (left >= (int)sizeof(rtnexthop) && nh->rtnh_len >= sizeof(rtnexthop) &&
                               nh->rtnh_len <= left) {
                            int al = nh->rtnh_len - (int)RTNH_ALIGN(sizeof(rtnexthop));
                            for (auto *x = reinterpret_cast<const nlattr *>(RTNH_DATA(nh)); mnl_attr_ok(x, al);
                                 x = mnl_attr_next(x)) {
                                if (mnl_attr_get_type(x) == RTA_GATEWAY && mnl_attr_get_payload_len(x) == alen)
                                    h.insert(addr_text(static_cast<const uint8_t *>(mnl_attr_get_payload(x))));
                                al -= (int)MNL_ALIGN(x->nla_len);
                            }
                            left -= (int)RTNH_ALIGN(nh->rtnh_len);
                            nh = RTNH_NEXT(nh);
                        }
                    }
                }
                if (nhid && h.empty())
                    (*d->second)[p] = nhid;
                (*v)[p] = h;
                return MNL_CB_OK;
            },
            &data);
        if (rc <= MNL_CB_STOP)
            return;
    }
}

// Our routes of the namespace with their next hops.
void dump_view(nsock &s, view_t *out)
{
    // Routes through a next-hop object whose dump names no gateway (the
    // namespace shows objects without their next hops): looked up after.
    std::map<prefix, uint32_t> through;
    dump_routes(s, out, &through);
    if (through.empty())
        return;
    const auto gw = fib_nhobj::gateways(s.nl);
    for (const auto &[p, id] : through) {
        auto it = gw.find(id);
        if (it != gw.end())
            (*out)[p].insert(it->second.begin(), it->second.end());
    }
}

// Our routes of the namespace, stale until end of data.
void dump_ours(nsock &s)
{
    view_t v;
    dump_view(s, &v);
    for (const auto &r : v)
        s.stale.insert(r.first);
}

bool g_checker = false;  // -C: compares, programs nothing

nsock *table(uint32_t tableid)
{
    auto it = g_tables.find(tableid);
    bool was_absent = false;
    if (it != g_tables.end()) {
        nsock &e = it->second;
        if (e.nl || !e.absent || now_ms() < e.next_look)
            return e.nl ? &e : nullptr;
        was_absent = true;
    }
    nsock &s = g_tables[tableid];
    auto absent = [&](const char *why) -> nsock * {
        if (!was_absent)
            log_line("table 0x%x: %s; its routes are refused, not programmed", tableid, why);
        s.why = why;
        s.absent = true;
        s.next_look = now_ms() + k_look_again_ms;
        return nullptr;
    };
    int target = ns_open(tableid);
    if (target < 0) {
        const int err = errno;
        const std::string path = (tableid & 0x3fffu) || !g_default_ns.empty() ? ns_path_text(tableid) : "";
        char why[PLAT_PATH_MAX + 128];
        if (!path.empty())
            snprintf(why, sizeof why, "no namespace for it: %s: %s", path.c_str(), strerror(err));
        else if (tableid & 0x3fffu)
            snprintf(why, sizeof why, "no namespace for it (no VRF of id 0x%x here)",
                     welk_c_vrf_id_dflt() + (tableid & 0x3fffu));
        else
            snprintf(why, sizeof why, "no namespace for it (no -n or fib_default_netns)");
        return absent(why);
    }
    if (tableid & 0x3fffu) {
        int dflt = ns_open(tableid & ~0x3fffu);
        bool clash = dflt >= 0 && same_ns(dflt, target);
        if (dflt >= 0)
            close(dflt);
        if (clash) {
            log_line("table 0x%x: its VRF's namespace is the default table's; its routes are refused, not programmed",
                     tableid);
            s.why = "its VRF's namespace is the default table's";
            close(target);
            s.nl = nullptr;
            s.absent = false;
            return nullptr;
        }
    }
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (self < 0 || setns(target, CLONE_NEWNET) != 0) {
        // A file where no namespace is mounted: the VRF's namespace is missing.
        std::string why = errno == EINVAL ? "no namespace for it: " + ns_path_text(tableid) +
                                                " is a file, not a network namespace"
                                          : std::string("cannot enter its namespace ") + ns_path_text(tableid) + ": " +
                                                strerror(errno);
        if (self >= 0)
            close(self);
        close(target);
        return absent(why.c_str());
    }
    s.nl = mnl_socket_open(NETLINK_ROUTE);
    if (s.nl && mnl_socket_bind(s.nl, 0, MNL_SOCKET_AUTOPID) != 0) {
        mnl_socket_close(s.nl);
        s.nl = nullptr;
    }
    if (s.nl) {
        // Every route of a send is answered: short answers (without the
        // request) into a buffer that holds a whole send's.
        int fd = mnl_socket_get_fd(s.nl), one = 1, sz = 4 << 20;
        setsockopt(fd, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof one);
        setsockopt(fd, SOL_NETLINK, NETLINK_EXT_ACK, &one, sizeof one);  // the kernel's own text
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &sz, sizeof sz) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
        // An answer the kernel dropped must not stop us for ever: the
        // buffer then goes unacknowledged and the tables come again.
        struct timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The kernel's own changes of our next-hop objects (an interface
        // gone takes its next hops out of their groups).
        if (!g_checker && (s.mon = mnl_socket_open2(NETLINK_ROUTE, SOCK_NONBLOCK | SOCK_CLOEXEC))) {
            int grp = RTNLGRP_NEXTHOP;
            if (mnl_socket_bind(s.mon, 0, MNL_SOCKET_AUTOPID) != 0 ||
                setsockopt(mnl_socket_get_fd(s.mon), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &grp, sizeof grp) != 0) {
                mnl_socket_close(s.mon);
                s.mon = nullptr;
            }
        }
    }
    s.ifq = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    s.absent = false;
    if (setns(self, CLONE_NEWNET) != 0) {
        // Every later table would be opened from the wrong namespace.
        log_line("cannot go back to our own namespace: %s; stopping", strerror(errno));
        _exit(1);
    }
    close(self);
    close(target);
    if (!s.nl) {
        log_line("table 0x%x: no netlink socket", tableid);
        return nullptr;
    }
    if (was_absent && !g_checker) {
        log_line("table 0x%x: its namespace is there now; asking for the tables again", tableid);
        g_reset_wanted = true;
    }
    if (g_checker)
        return &s;
    // Without the notices an object changed behind our back would go on
    // being used: multipath routes then carry their next hops.
    if (s.mon) {
        s.nh = std::make_unique<fib_nhobj::table>(family(), k_proto, log_line);
        s.nh->open(s.nl, s.mon);
    }
    dump_ours(s);
    log_line("table 0x%x: %zu routes of ours stale until end of data", tableid, s.stale.size());
    return &s;
}

// Tables still without a namespace are looked for again on time, not only
// when a buffer of theirs comes: the RIB may have nothing more to send them.
void look_again()
{
    int64_t now = now_ms();
    std::vector<uint32_t> due;
    for (auto &[id, s] : g_tables)
        if (s.absent && now >= s.next_look)
            due.push_back(id);
    for (uint32_t id : due)
        table(id);
}

// A path the kernel can take as it is: a plain next hop (an interface,
// when named). A subscriber's or cross-connect's value and a local SID's
// behaviour are nothing a kernel route holds.
bool programmable(const fib_upd_path_t &p)
{
    return !(p.kinds & (FIB_UPD_PATH_KIND_LABELLED | FIB_UPD_PATH_KIND_SRV6 | FIB_UPD_PATH_KIND_NNH |
                        FIB_UPD_PATH_KIND_PW)) &&
           !(p.sec & (FIB_UPD_PATH_SEC_SUBSCRIBER | FIB_UPD_PATH_SEC_L2_XCID | FIB_UPD_PATH_SEC_SRV6_END));
}

// A path through a gRIBI next hop or group (its AFT id in a VRF id) and
// nothing else the kernel cannot hold: resolved here to its next hops.
bool via_aft(const fib_upd_path_t &p)
{
    return p.via_aft_vrf && (p.via_aft_type == 1 || p.via_aft_type == 2) &&
           !(p.kinds & (FIB_UPD_PATH_KIND_LABELLED | FIB_UPD_PATH_KIND_SRV6 | FIB_UPD_PATH_KIND_PW)) &&
           !(p.sec & (FIB_UPD_PATH_SEC_NNH | FIB_UPD_PATH_SEC_TUNNEL | FIB_UPD_PATH_SEC_PW | FIB_UPD_PATH_SEC_SUBSCRIBER |
                      FIB_UPD_PATH_SEC_L2_XCID | FIB_UPD_PATH_SEC_SRV6_END | FIB_UPD_PATH_SEC_SRV6_SIDS |
                      FIB_UPD_PATH_SEC_SRV6_ENCAP | FIB_UPD_PATH_SEC_VIA_SID));
}

std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%x", v);
    return b;
}

// The kernel takes MPLS label pushes (lightweight tunnels) only with its
// MPLS support loaded.
bool mpls_here()
{
    static const bool here = access("/proc/sys/net/mpls", F_OK) == 0;
    return here;
}

// Why a path that is neither plain nor through a gRIBI object is not
// programmed.
std::string path_refusal(const fib_upd_path_t &p)
{
    if (p.kinds & FIB_UPD_PATH_KIND_SRV6 || p.sec & (FIB_UPD_PATH_SEC_SRV6_SIDS | FIB_UPD_PATH_SEC_SRV6_ENCAP |
                                                      FIB_UPD_PATH_SEC_SRV6_END | FIB_UPD_PATH_SEC_VIA_SID))
        return "an SRv6 path, which this forwarding does not program";
    if (p.kinds & FIB_UPD_PATH_KIND_PW || p.sec & (FIB_UPD_PATH_SEC_PW | FIB_UPD_PATH_SEC_L2_XCID))
        return "a pseudowire or cross-connect path, which this forwarding does not program";
    if (p.kinds & FIB_UPD_PATH_KIND_LABELLED)
        return mpls_here() ? "an MPLS label push with more than this forwarding programs (labels only)"
                           : "an MPLS label push, which this kernel cannot program (no /proc/sys/net/mpls)";
    if (p.sec & FIB_UPD_PATH_SEC_SUBSCRIBER)
        return "a subscriber's path, which this forwarding does not program";
    if (p.sec & FIB_UPD_PATH_SEC_TUNNEL)
        return "a tunnel path, which this forwarding does not program";
    return "a next-next-hop path, which this forwarding does not program";
}

// ---- gRIBI's next hops and groups: the records of the IPv6 RIB's AFT
// table, which its bulk download carries as opaque data of type 18. Both
// families join it; a route through an AFT id is programmed with the
// addresses and interfaces its next hops have there.
struct aft_ref {
    uint8_t kind;  // slapi_aft::kNh or kNhg
    uint32_t vrf;
    uint64_t id;
    bool operator<(const aft_ref &o) const { return std::tie(kind, vrf, id) < std::tie(o.kind, o.vrf, o.id); }
};
std::map<aft_ref, slapi_aft::Nh> g_aft_nh;
std::map<aft_ref, slapi_aft::Nhg> g_aft_nhg;
fundle_consumer_t *g_aft = nullptr;
int64_t g_aft_next_try = 0;
std::set<aft_ref> g_aft_seen;      // since the last join, for its end of data
bool g_aft_eod = false;
// Joined once a route through a gRIBI object comes: a node without gRIBI
// has no group of ours on the IPv6 RIB's AFT table.
bool g_aft_wanted = false;
std::set<aft_ref> g_aft_changed;   // since the routes through them were last made again
// How long a route through an AFT id not known yet waits for its record
// (written to the IPv6 RIB before the route reached ours) per buffer.
constexpr int64_t k_aft_wait_ms = 2000;

// One buffer of the AFT table's download into the records.
void aft_take(const fundle_data_t &d)
{
    if (!d.len || fib_upd_msg_decode_check(d.payload, d.len) != 0)
        return;
    plat_cursor c;
    cursor_init(&c, d.payload, d.len);
    fib_upd_head_t h;
    fib_upd_msg_decode_head(&c, &h);
    fib_upd_rec_t rec;
    while (fib_upd_msg_decode_next(&c, &rec) == 0) {
        uint32_t type, op, klen, dlen;
        const uint8_t *key, *data;
        if (rec.type != FIB_UPD_REC_OPAQUE ||
            fib_upd_msg_decode_opaque(&rec, &type, &op, &key, &klen, &data, &dlen) != 0 ||
            type != slapi_aft::kOpaqueType)
            continue;
        slapi_aft::Key k;
        if (!slapi_aft::parse_key(key, klen, &k))
            continue;
        aft_ref ref{k.kind, k.vrf_id, k.aft_id};
        g_aft_changed.insert(ref);
        bool ok = false;
        if (op != FIB_UPD_OPAQUE_DELETE) {
            if (k.kind == slapi_aft::kNh) {
                slapi_aft::Nh n;
                if ((ok = slapi_aft::decode(data, dlen, &n)))
                    g_aft_nh[ref] = n;
            } else {
                slapi_aft::Nhg n;
                if ((ok = slapi_aft::decode(data, dlen, &n)))
                    g_aft_nhg[ref] = n;
            }
        }
        if (ok) {
            g_aft_seen.insert(ref);
        } else {
            g_aft_nh.erase(ref);
            g_aft_nhg.erase(ref);
        }
    }
    if (h.gflags & FIB_UPD_GFLAG_EOD) {
        g_aft_eod = true;
        // Records the new join did not bring again are gone.
        auto sweep = [](auto &m) {
            for (auto it = m.begin(); it != m.end();) {
                if (g_aft_seen.count(it->first)) {
                    ++it;
                } else {
                    g_aft_changed.insert(it->first);
                    it = m.erase(it);
                }
            }
        };
        sweep(g_aft_nh);
        sweep(g_aft_nhg);
    }
}

// A test's hold of the AFT table's download (null in the product): asked
// before each read of it ("take": true holds it back) and after each
// buffer of the routes acknowledged ("acked"), so a test has a route
// reach forwarding before the record it goes through.
bool (*fib_aft_test_point)(const char *point) = nullptr;

// AFT buffers taken and not yet acknowledged, while g_aft_defer is set: the
// routes their changes take out of the kernel are told to the routes'
// group before the ack answers the change's cookie.
bool g_aft_defer = false;
std::vector<std::pair<uint32_t, uint32_t>> g_aft_owed;

void aft_close()
{
    fundle_consumer_close(g_aft);
    g_aft = nullptr;
    g_aft_owed.clear();
}

void aft_ack_owed()
{
    for (auto [ug, seq] : g_aft_owed)
        if (g_aft && fundle_consumer_ack(g_aft, ug, seq) != 0) {
            aft_close();
            break;
        }
    g_aft_owed.clear();
}

// Reads what the AFT table's download has for us, waiting at most wait_ms
// for the first buffer; false when nothing came.
bool aft_pump(int wait_ms)
{
    if (!g_aft) {
        if (!g_aft_wanted || now_ms() < g_aft_next_try)
            return false;
        uint32_t range[1][2] = {{slapi_aft::kTable, slapi_aft::kTable}};
        g_aft = fundle_consumer_open(3, plat_node_id(), 1, range);
        if (!g_aft) {
            g_aft_next_try = now_ms() + 1000;
            return false;
        }
        g_aft_seen.clear();
    }
    if (fib_aft_test_point && fib_aft_test_point("take"))
        return false;
    static std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    bool got = false;
    for (;;) {
        fundle_data_t d;
        int rc = fundle_consumer_recv(g_aft, buf.data(), buf.size(), &d, got ? 0 : wait_ms);
        if (rc == 0)
            return got;
        if (rc >= 0) {
            aft_take(d);
            if (g_aft_defer && g_aft_owed.size() + 1 < FUNDLE_MAX_UNACKED) {
                g_aft_owed.emplace_back(d.ug_id, d.seq);
                got = true;
                continue;
            }
            g_aft_owed.emplace_back(d.ug_id, d.seq);
            aft_ack_owed();
            if (g_aft) {
                got = true;
                continue;
            }
            return got;
        }
        aft_close();
        return got;
    }
}

// The index of the handle's interface in the table's own namespace (a VRF's
// interfaces are not in ours); 0 when it has none there.
unsigned ifindex_of(const nsock &s, uint32_t ifh)
{
    if (!ifh || !g_imc || s.ifq < 0)
        return 0;
    char name[IF_NAMESIZE + 16];
    if (imc_s_interface_name(g_imc, ifh, name, sizeof name) != 0 || strlen(name) >= IF_NAMESIZE)
        return 0;
    struct ifreq ifr{};
    memcpy(ifr.ifr_name, name, strlen(name));
    if (ioctl(s.ifq, SIOCGIFINDEX, &ifr) != 0)
        return 0;
    return (unsigned)ifr.ifr_ifindex;
}

// The index of a named interface in the table's namespace; 0 when none.
unsigned ifindex_named(const nsock &s, const std::string &name)
{
    if (name.empty() || name.size() >= IF_NAMESIZE || s.ifq < 0)
        return 0;
    struct ifreq ifr{};
    memcpy(ifr.ifr_name, name.data(), name.size());
    if (ioctl(s.ifq, SIOCGIFINDEX, &ifr) != 0)
        return 0;
    return (unsigned)ifr.ifr_ifindex;
}

// A next hop as the kernel takes it.
struct hop {
    uint8_t addr[16];
    unsigned ifindex;
    uint32_t weight;
    uint8_t nlabels;  // pushed, outermost first (only where the kernel has MPLS)
    uint32_t labels[FIB_UPD_MAX_LABELS];
};

// A path whose only trait beyond a plain next hop is the labels it pushes.
bool labelled_only(const fib_upd_path_t &p)
{
    return p.kinds == FIB_UPD_PATH_KIND_LABELLED && p.nlabels > 0 && p.nlabels <= FIB_UPD_MAX_LABELS &&
           !(p.sec & (FIB_UPD_PATH_SEC_SUBSCRIBER | FIB_UPD_PATH_SEC_L2_XCID | FIB_UPD_PATH_SEC_SRV6_END));
}

// One path as it goes to the kernel: a plain next hop, or a gRIBI next
// hop or group resolved whenever the route is made.
struct leg {
    hop plain;
    bool via;
    aft_ref ref;
    uint32_t weight;
};

// Routes through gRIBI objects, by table: made again when one changes.
std::map<uint32_t, std::map<prefix, std::vector<leg>>> g_aft_routes;

// The route's paths as legs; false (and why) when a path is nothing this
// kernel can program: the route is then not installed.
bool legs_of(const nsock &s, const fib_upd_route_t &r, std::vector<leg> *out, std::string *why)
{
    out->clear();
    for (uint16_t i = 0; i < r.npaths; i++) {
        const fib_upd_path_t &p = r.paths[i];
        leg l{};
        if (programmable(p) || (labelled_only(p) && mpls_here())) {
            memcpy(l.plain.addr, p.nexthop, 16);
            l.plain.ifindex = ifindex_of(s, p.ifhandle);
            l.plain.weight = p.weight;
            if (!programmable(p)) {
                l.plain.nlabels = p.nlabels;
                memcpy(l.plain.labels, p.labels, sizeof(uint32_t) * p.nlabels);
            }
        } else if (via_aft(p)) {
            l.via = true;
            g_aft_wanted = true;
            l.ref = aft_ref{p.via_aft_type == 1 ? slapi_aft::kNh : slapi_aft::kNhg, p.via_aft_vrf, p.via_aft_id};
            l.weight = p.weight;
        } else {
            *why = path_refusal(p);
            return false;
        }
        out->push_back(l);
    }
    if (out->empty()) {
        *why = "no path";
        return false;
    }
    return true;
}

std::string ref_text(const aft_ref &r)
{
    return std::string(r.kind == slapi_aft::kNh ? "next hop " : "next-hop group ") + std::to_string(r.id) +
           " of AFT VRF id 0x" + hex(r.vrf);
}

// A link-local IPv6 next hop names no link by itself.
bool needs_interface(const hop &h)
{
    return g_afi == 2 && h.addr[0] == 0xfe && (h.addr[1] & 0xc0) == 0x80 && !h.ifindex;
}

// The kernel next hops of the legs; false (and why) when one cannot be
// had, *unknown when that is for a gRIBI object not known (yet).
bool resolve_legs(const nsock &s, const std::vector<leg> &legs, std::vector<hop> *out, std::string *why,
                  bool *unknown)
{
    out->clear();
    *unknown = false;
    auto nh_hop = [&](const aft_ref &ref, uint32_t weight) {
        auto it = g_aft_nh.find(ref);
        if (it == g_aft_nh.end()) {
            *why = ref_text(ref) + " is not known to forwarding";
            *unknown = true;
            return false;
        }
        const slapi_aft::Nh &n = it->second;
        if (n.afi != g_afi) {
            *why = ref_text(ref) + " has no address of the route's family";
            return false;
        }
        if (n.encap) {
            *why = ref_text(ref) + " encapsulates (IP in IP), which this forwarding does not program";
            return false;
        }
        if (!n.labels.empty() && (!mpls_here() || n.labels.size() > FIB_UPD_MAX_LABELS)) {
            *why = ref_text(ref) + " pushes MPLS labels, which this kernel cannot program (no /proc/sys/net/mpls)";
            return false;
        }
        hop h{};
        memcpy(h.addr, n.addr, 16);
        h.weight = weight;
        h.nlabels = (uint8_t)n.labels.size();
        std::copy(n.labels.begin(), n.labels.end(), h.labels);
        if (!n.intf.empty() && !(h.ifindex = ifindex_named(s, n.intf))) {
            *why = ref_text(ref) + ": interface " + n.intf + " is not in the table's namespace";
            return false;
        }
        out->push_back(h);
        return true;
    };
    for (const leg &l : legs) {
        if (!l.via) {
            out->push_back(l.plain);
            continue;
        }
        if (l.ref.kind == slapi_aft::kNh) {
            if (!nh_hop(l.ref, l.weight))
                return false;
            continue;
        }
        auto g = g_aft_nhg.find(l.ref);
        if (g == g_aft_nhg.end()) {
            *why = ref_text(l.ref) + " is not known to forwarding";
            *unknown = true;
            return false;
        }
        for (const auto &[id, w] : g->second.members)
            if (!nh_hop(aft_ref{slapi_aft::kNh, l.ref.vrf, id}, w))
                return false;
    }
    for (const hop &h : *out) {
        if (needs_interface(h)) {
            *why = "next hop " + addr_text(h.addr) + " is link-local and names no interface";
            return false;
        }
    }
    if (out->empty()) {
        *why = "no next hop";
        return false;
    }
    return true;
}

// Room one route message may take: its head and attributes, and a next
// hop with its gateway per hop.
size_t route_room(size_t nhops)
{
    // The socket buffer size is the page size, looked up each time it is named.
    static const size_t head = (size_t)MNL_SOCKET_BUFFER_SIZE / 2;
    return head +
           nhops * (MNL_ALIGN(sizeof(rtnexthop)) + MNL_ATTR_HDRLEN + MNL_ALIGN(16) + 4 * MNL_ATTR_HDRLEN + 8 +
                    4 * FIB_UPD_MAX_LABELS);
}

// The hop's label push as a lightweight tunnel: RTA_ENCAP_TYPE and the
// stack (outermost first, bottom of stack on the last).
void put_labels(nlmsghdr *n, const hop &h)
{
    if (!h.nlabels)
        return;
    mnl_attr_put_u16(n, RTA_ENCAP_TYPE, LWTUNNEL_ENCAP_MPLS);
    nlattr *e = mnl_attr_nest_start(n, RTA_ENCAP);
    uint32_t stack[FIB_UPD_MAX_LABELS];
    for (uint8_t i = 0; i < h.nlabels; i++)
        stack[i] = htonl(((h.labels[i] & 0xfffffu) << 12) | (i + 1 == h.nlabels ? 0x100u : 0u));
    mnl_attr_put(n, MPLS_IPTUNNEL_DST, sizeof(uint32_t) * h.nlabels, stack);
    mnl_attr_nest_end(n, e);
}

// One route message into a batch buffer (a withdrawal without hops). It
// asks for no acknowledgement: the kernel answers a refused route anyway,
// and the batch's last message asks for one.
bool put_route(char *buf, size_t room, uint32_t seq, const uint8_t *prefix, uint8_t plen, bool del,
               const std::vector<hop> &hops, uint32_t nhid, size_t *len)
{
    if (room < route_room(hops.size()))
        return false;
    nlmsghdr *n = mnl_nlmsg_put_header(buf);
    n->nlmsg_type = del ? RTM_DELROUTE : RTM_NEWROUTE;
    n->nlmsg_flags = NLM_F_REQUEST | (del ? 0 : NLM_F_CREATE | NLM_F_REPLACE);
    n->nlmsg_seq = seq;
    auto *rt = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(rtmsg)));
    rt->rtm_family = (uint8_t)family();
    rt->rtm_dst_len = plen;
    rt->rtm_table = RT_TABLE_MAIN;
    rt->rtm_protocol = k_proto;
    rt->rtm_scope = RT_SCOPE_UNIVERSE;
    rt->rtm_type = RTN_UNICAST;
    size_t alen = g_afi == 1 ? 4 : 16;
    mnl_attr_put(n, RTA_DST, alen, prefix);
    if (!del) {
        if (nhid) {
            mnl_attr_put_u32(n, RTA_NH_ID, nhid);
        } else if (hops.size() == 1) {
            mnl_attr_put(n, RTA_GATEWAY, alen, hops[0].addr);
            if (hops[0].ifindex)
                mnl_attr_put_u32(n, RTA_OIF, hops[0].ifindex);
            put_labels(n, hops[0]);
        } else {
            nlattr *mp = mnl_attr_nest_start(n, RTA_MULTIPATH);
            for (const hop &h : hops) {
                auto *nh = static_cast<rtnexthop *>(mnl_nlmsg_get_payload_tail(n));
                n->nlmsg_len += MNL_ALIGN(sizeof(rtnexthop));
                memset(nh, 0, sizeof *nh);
                uint32_t w = h.weight ? h.weight : 1;
                nh->rtnh_hops = (uint8_t)((w > 256 ? 256 : w) - 1);
                nh->rtnh_ifindex = (int)h.ifindex;
                mnl_attr_put(n, RTA_GATEWAY, alen, h.addr);
                put_labels(n, h);
                nh->rtnh_len = (unsigned short)((char *)mnl_nlmsg_get_payload_tail(n) - (char *)nh);
            }
            mnl_attr_nest_end(n, mp);
        }
    }
    *len = n->nlmsg_len;
    return true;
}

// A route the consumer did not install, with why: logged, and carried by
// the buffer's acknowledgement.
struct refusal {
    uint32_t tableid;
    prefix p;
    std::string why;
    uint8_t object = FUNDLE_REFUSED_ROUTE;
};
std::vector<refusal> g_refused;  // of the buffer being applied
// Routes a changed gRIBI next hop or group took out of the kernel, not yet
// told to the producer.
std::vector<refusal> g_follow_refused;
// Routes the producer was told of as refused; one installed later is told
// as installed (g_installed with its buffer, g_follow_installed after a
// next-hop change), so a cookie answered later does not name it.
std::set<std::pair<uint32_t, prefix>> g_told_refused;
std::vector<refusal> g_installed, g_follow_installed;

// A route given to the kernel again has its take-back queued before the
// kernel answers. Refused again, it was never installed meanwhile: that
// take-back does not go, so the refusal told before stands beside the new
// one. Sent, it would leave the producer a moment with no refusal of the
// route at all, and an answer stamped before this buffer none for good.
void refuse(uint32_t tableid, const prefix &p, const std::string &why)
{
    log_line("route %s, table 0x%x: not programmed: %s", text(p).c_str(), tableid, why.c_str());
    g_refused.push_back(refusal{tableid, p, why});
    if (g_told_refused.insert({tableid, p}).second && (!g_installed.empty() || !g_follow_installed.empty())) {
        auto same = [&](const refusal &x) {
            return x.object == FUNDLE_REFUSED_ROUTE && x.tableid == tableid && x.p.len == p.len &&
                   memcmp(x.p.a, p.a, 16) == 0;
        };
        for (std::vector<refusal> *v : {&g_installed, &g_follow_installed})
            v->erase(std::remove_if(v->begin(), v->end(), same), v->end());
    }
}

// A route given to the kernel again, or deleted: taken back from the
// refused, if told so. A refusal of it not yet sent goes too: the take-back
// travels ahead of the refusals, which would otherwise stand after it.
void installing(uint32_t tableid, const prefix &p, std::vector<refusal> *out)
{
    if (g_told_refused.empty() || !g_told_refused.erase({tableid, p}))
        return;
    auto same = [&](const refusal &x) {
        return x.object == FUNDLE_REFUSED_ROUTE && x.tableid == tableid && x.p.len == p.len &&
               memcmp(x.p.a, p.a, 16) == 0;
    };
    for (std::vector<refusal> *v : {&g_refused, &g_follow_refused})
        v->erase(std::remove_if(v->begin(), v->end(), same), v->end());
    out->push_back(refusal{tableid, p, ""});
}

// An SRv6 locator or SID: this kernel stand-in programs neither, so an add
// is refused with why; a delete takes away nothing, as nothing went in.
void srv6_record(uint32_t tableid, const fib_upd_rec_t &rec)
{
    fib_upd_srv6_t r;
    if (fib_upd_msg_decode_srv6(&rec, &r) != 0)
        return;
    prefix p{r.prefix_len, {}};
    memcpy(p.a, r.prefix, 16);
    const bool loc = r.object == FIB_UPD_SRV6_LOCATOR;
    const char *what = loc ? "SRv6 locator" : "SRv6 SID";
    if (r.op == FIB_UPD_SRV6_DELETE) {
        log_line("%s %s (%s), table 0x%x: deleted; it was never programmed", what, text(p).c_str(), r.name, tableid);
        return;
    }
    std::string why = loc ? "this forwarding stand-in cannot program SRv6 locators"
                          : "this forwarding stand-in cannot program SRv6 SIDs";
    log_line("%s %s (%s), table 0x%x: not programmed: %s", what, text(p).c_str(), r.name, tableid, why.c_str());
    g_refused.push_back(
        refusal{tableid, p, why, (uint8_t)(loc ? FUNDLE_REFUSED_SRV6_LOCATOR : FUNDLE_REFUSED_SRV6_SID)});
}

// The kernel's own text of an answer, where it gave one, after the error's.
std::string kernel_text(const nlmsghdr *m, int err)
{
    std::string t = strerror(err);
    if (!(m->nlmsg_flags & NLM_F_ACK_TLVS))
        return t;
    const char *msg = nullptr;
    mnl_attr_parse(m, sizeof(nlmsgerr),
                   [](const nlattr *a, void *data) -> int {
                       if (mnl_attr_get_type(a) == NLMSGERR_ATTR_MSG && mnl_attr_validate(a, MNL_TYPE_NUL_STRING) == 0)
                           *static_cast<const char **>(data) = mnl_attr_get_str(a);
                       return MNL_CB_OK;
                   },
                   &msg);
    if (msg && *msg)
        t += std::string(": ") + msg;
    return t;
}

// Route messages of one table on their way to its kernel, a send at a
// time; each answer is taken for its route. Only refusals are answered,
// and the last message, whose answer comes after every other one: an
// acknowledgement per route was a good part of the kernel's work.
struct batch_room {
    std::vector<char> buf = std::vector<char>(1 << 20);
    struct sent {
        prefix p;
        bool del;
        uint32_t nhid;  // the next-hop group it refers to, or 0
    };
    std::vector<sent> msgs;
    // Routes through a group the kernel refused: sent again with their
    // next hops, whose answer is the one that counts.
    std::vector<std::pair<prefix, std::vector<hop>>> again;
    std::vector<fib_nhobj::member> members;
};
// A batcher's room goes back here for the next one: made afresh (and its
// megabyte zeroed) for every data buffer, it cost as much as the decoding.
std::vector<std::unique_ptr<batch_room>> g_batch_rooms;

struct batcher {
    nsock &s;
    uint32_t tableid;
    std::unique_ptr<batch_room> room;
    std::vector<char> &buf;
    std::vector<batch_room::sent> &msgs;
    size_t used = 0, last = 0;
    uint32_t first = 0;
    using sent = batch_room::sent;
    batcher(nsock &ns, uint32_t t) : s(ns), tableid(t), room(take_room()), buf(room->buf), msgs(room->msgs)
    {
        first = s.seq;
        msgs.clear();
        room->again.clear();
        if (s.nh)
            s.nh->sync();
    }
    ~batcher() { g_batch_rooms.push_back(std::move(room)); }
    batcher(const batcher &) = delete;
    batcher &operator=(const batcher &) = delete;
    static std::unique_ptr<batch_room> take_room()
    {
        if (g_batch_rooms.empty())
            return std::make_unique<batch_room>();
        std::unique_ptr<batch_room> r = std::move(g_batch_rooms.back());
        g_batch_rooms.pop_back();
        return r;
    }

    // Sends what is batched and reads an answer for every message of it;
    // false when the kernel did not answer them all.
    bool flush()
    {
        for (;;) {
            uint32_t count = (uint32_t)msgs.size();
            if (!count)
                return true;
            bool ok = send_and_read(count);
            used = 0;
            msgs.clear();
            first = s.seq;
            if (!ok)
                return false;
            if (room->again.empty())
                return true;
            std::vector<std::pair<prefix, std::vector<hop>>> again;
            again.swap(room->again);
            for (const auto &[p, hops] : again)
                if (!put(p, false, hops, 0))
                    return false;
        }
    }
    bool send_and_read(uint32_t count)
    {
        reinterpret_cast<nlmsghdr *>(buf.data() + last)->nlmsg_flags |= NLM_F_ACK;
        if (mnl_socket_sendto(s.nl, buf.data(), used) < 0) {
            log_line("netlink send: %s", strerror(errno));
            return false;
        }
        bool done = false;
        char in[MNL_SOCKET_BUFFER_SIZE];
        // Forgotten once every answer is in: other routes of the send may
        // have gone through the same group.
        std::vector<uint32_t> forget;
        std::vector<bool> refused(count);
        while (!done) {
            ssize_t r = mnl_socket_recvfrom(s.nl, in, sizeof in);
            if (r <= 0) {
                log_line("netlink answers: the last of %u messages not answered: %s", count,
                         r < 0 ? strerror(errno) : "closed");
                return false;
            }
            for (auto *m = reinterpret_cast<nlmsghdr *>(in); mnl_nlmsg_ok(m, (int)r);
                 m = mnl_nlmsg_next(m, reinterpret_cast<int *>(&r))) {
                if (m->nlmsg_type != NLMSG_ERROR || m->nlmsg_seq < first || m->nlmsg_seq >= first + count)
                    continue;
                done = done || m->nlmsg_seq == first + count - 1;
                auto *e = static_cast<const nlmsgerr *>(mnl_nlmsg_get_payload(m));
                const sent &x = msgs[m->nlmsg_seq - first];
                if (!e->error || (x.del && e->error == -ESRCH))
                    continue;
                refused[m->nlmsg_seq - first] = true;
                if (x.nhid) {
                    // Its group is not what we made (gone, or changed by
                    // someone else): made again for the next route.
                    if (const std::vector<fib_nhobj::member> *mm = s.nh->members(x.nhid)) {
                        std::vector<hop> hops;
                        for (const fib_nhobj::member &k : *mm) {
                            hop h{};
                            memcpy(h.addr, k.addr, 16);
                            h.ifindex = k.ifindex;
                            h.weight = k.weight;
                            hops.push_back(h);
                        }
                        forget.push_back(x.nhid);
                        room->again.emplace_back(x.p, std::move(hops));
                        continue;
                    }
                }
                std::string why = "the kernel refused it: " + kernel_text(m, -e->error);
                if (x.del)
                    log_line("route %s, table 0x%x: not removed: %s", text(x.p).c_str(), tableid, why.c_str());
                else
                    refuse(tableid, x.p, why);
            }
        }
        for (uint32_t id : forget)
            s.nh->forget(id);
        // Objects no route refers to any more go, now that the kernel has
        // the routes that left them.
        if (s.nh) {
            for (uint32_t i = 0; i < count; i++)
                s.nh->answered(msgs[i].p.a, msgs[i].p.len, msgs[i].del, msgs[i].nhid, !refused[i]);
            s.nh->collect();
        }
        return true;
    }
    // One route message; false when the kernel did not answer a send. A
    // route of plain next hops, more than one, goes through their group.
    bool add(const prefix &p, bool del, const std::vector<hop> &hops)
    {
        uint32_t nhid = 0;
        if (!del && hops.size() > 1 && s.nh &&
            std::none_of(hops.begin(), hops.end(), [](const hop &h) { return h.nlabels > 0; })) {
            std::vector<fib_nhobj::member> &mm = room->members;
            mm.resize(hops.size());
            for (size_t i = 0; i < hops.size(); i++) {
                memcpy(mm[i].addr, hops[i].addr, 16);
                mm[i].ifindex = hops[i].ifindex;
                mm[i].weight = hops[i].weight;
            }
            // Made between sends: the socket has nothing outstanding.
            nhid = s.nh->group(mm);
        }
        return put(p, del, hops, nhid);
    }
    bool put(const prefix &p, bool del, const std::vector<hop> &hops, uint32_t nhid)
    {
        if (buf.size() - used < route_room(hops.size()) || msgs.size() >= k_send_max)
            if (!flush())
                return false;
        size_t len;
        if (!put_route(buf.data() + used, buf.size() - used, s.seq, p.a, p.len, del, hops, nhid, &len))
            return true;  // beyond any buffer: cannot be (hops are bounded)
        last = used;
        used += MNL_ALIGN(len);
        s.seq++;
        msgs.push_back(sent{p, del, nhid});
        return true;
    }
};

bool end_of_data(uint32_t tableid, nsock &s)
{
    if (!s.stale.empty()) {
        batcher b(s, tableid);
        for (const prefix &p : s.stale)
            if (!b.add(p, true, {}))
                return false;
        if (!b.flush())
            return false;
        log_line("table 0x%x: %zu stale routes removed at end of data", tableid, s.stale.size());
        s.stale.clear();
    }
    // No route of ours refers to an earlier run's next-hop objects now.
    if (s.nh)
        s.nh->end_of_data();
    return true;
}

// Every route given, kept for the show whether or not a kernel takes it.
// A kept path is a whole decoded path (about 750 bytes): 512k of them
// bound the store near 400 MB per family.
constexpr size_t k_keep_routes = 262144, k_keep_paths = 1u << 19;
// Made once the family is known and never freed: the show's thread reads
// it until the process ends.
fib_store::store *g_store = nullptr;
bool g_keep_full_said = false;

// Opaque data and route attributes are only kept for the show: the kernel
// has no use for them.
void keep_opaque(uint32_t tableid, const fib_upd_rec_t &rec)
{
    int kept;
    {
        std::lock_guard<std::mutex> g(g_store->mu);
        kept = g_store->update_opaque(tableid, rec);
    }
    static bool said = false;
    if (kept == 0 && !said) {
        said = true;
        log_line("table 0x%x: opaque data beyond what the show keeps (%zu entries, 64 MiB); such data is not shown",
                 tableid, k_keep_routes);
    }
}

void keep(uint32_t tableid, const fib_upd_route_t &r)
{
    bool kept;
    {
        std::lock_guard<std::mutex> g(g_store->mu);
        kept = g_store->update(tableid, r);
    }
    if (!kept && !g_keep_full_said) {
        g_keep_full_said = true;
        log_line("table 0x%x: a route of %u paths is beyond what the show keeps (%zu routes, %zu paths) or "
                 "malformed; such routes are not shown",
                 tableid, r.npaths, k_keep_routes, k_keep_paths);
    }
}

// Why a table without a kernel refuses its routes.
std::string table_refusal(uint32_t tableid)
{
    auto it = g_tables.find(tableid);
    std::string why = it != g_tables.end() && !it->second.why.empty() ? it->second.why : "no namespace for it";
    return "no kernel for its table (" + why + ")";
}

// The route's kernel next hops; false (and why) when it cannot be
// installed. A gRIBI object not known yet is waited for until deadline:
// its record went to the IPv6 RIB before the route came to this one.
bool route_hops(const nsock &s, uint32_t tableid, const prefix &p, const fib_upd_route_t &r, int64_t deadline,
                std::vector<hop> *hops, std::string *why)
{
    static std::vector<leg> legs;
    if (!legs_of(s, r, &legs, why)) {
        g_aft_routes[tableid].erase(p);
        return false;
    }
    bool through_aft = std::any_of(legs.begin(), legs.end(), [](const leg &l) { return l.via; });
    if (through_aft)
        g_aft_routes[tableid][p] = legs;
    else if (!g_aft_routes.empty())
        g_aft_routes[tableid].erase(p);
    bool unknown;
    while (!resolve_legs(s, legs, hops, why, &unknown)) {
        int64_t left = deadline - now_ms();
        if (!unknown || left <= 0)
            return false;
        // What comes is acknowledged once the other routes through what it
        // changed were made again, as in the main loop.
        g_aft_defer = true;
        aft_pump((int)std::min<int64_t>(left, 100));
        g_aft_defer = false;
    }
    return true;
}

// Routes through gRIBI objects that changed are made again, in the kernel
// of their table.
bool aft_follow()
{
    if (g_aft_changed.empty())
        return true;
    std::set<aft_ref> changed;
    changed.swap(g_aft_changed);
    // A changed next hop changes the groups it is a member of.
    for (const auto &[ref, g] : g_aft_nhg)
        for (const auto &m : g.members)
            if (changed.count(aft_ref{slapi_aft::kNh, ref.vrf, m.first}))
                changed.insert(ref);
    g_refused.clear();
    for (auto &[tableid, routes] : g_aft_routes) {
        auto t = g_tables.find(tableid);
        if (t == g_tables.end() || !t->second.nl)
            continue;
        batcher b(t->second, tableid);
        std::vector<hop> hops;
        std::string why;
        bool unknown;
        for (const auto &[p, legs] : routes) {
            if (!std::any_of(legs.begin(), legs.end(), [&](const leg &l) { return l.via && changed.count(l.ref); }))
                continue;
            bool ok = resolve_legs(t->second, legs, &hops, &why, &unknown);
            if (!ok) {
                log_line("route %s, table 0x%x: removed from the kernel: %s", text(p).c_str(), tableid, why.c_str());
                g_refused.push_back(refusal{tableid, p, why});
                g_told_refused.insert({tableid, p});
            } else {
                installing(tableid, p, &g_follow_installed);
            }
            if (!b.add(p, !ok, hops))
                return false;
        }
        if (!b.flush())
            return false;
    }
    // A change of its own, in no buffer of the routes' group: its refusals
    // go to the group as of its last buffer, for the cookies that follow.
    g_follow_refused.insert(g_follow_refused.end(), g_refused.begin(), g_refused.end());
    g_refused.clear();
    return true;
}

// One data buffer: every route into the kernel, then the ack; false when
// the kernel did not answer all of it, which must not be acknowledged.
// The routes not installed are in g_refused.
bool apply(const fundle_data_t &d)
{
    g_refused.clear();
    g_installed.clear();
    if (!d.len)
        return true;
    if (fib_upd_msg_decode_check(d.payload, d.len) != 0) {
        // Nothing in it can be installed, and asking again brings the same bytes.
        log_line("buffer %u of group %u is malformed; skipped", d.seq, d.ug_id);
        return true;
    }
    plat_cursor c;
    cursor_init(&c, d.payload, d.len);
    fib_upd_head_t h;
    fib_upd_msg_decode_head(&c, &h);
    static fib_upd_route_t r;
    std::unique_ptr<batcher> b;
    nsock *s = nullptr;
    uint32_t tableid = 0;
    bool in_table = false;
    const int64_t deadline = now_ms() + k_aft_wait_ms;
    std::vector<hop> hops;
    std::string why;
    fib_upd_rec_t rec;
    while (fib_upd_msg_decode_next(&c, &rec) == 0) {
        if (rec.type == FIB_UPD_REC_TABLE) {
            if (b && !b->flush())
                return false;
            uint32_t fl;
            in_table = fib_upd_msg_decode_table(&rec, &tableid, &fl) == 0;
            s = in_table ? table(tableid) : nullptr;
            b.reset(s ? new batcher(*s, tableid) : nullptr);
            continue;
        }
        if (in_table && (rec.type == FIB_UPD_REC_ATTRIBUTE || rec.type == FIB_UPD_REC_OPAQUE)) {
            keep_opaque(tableid, rec);
            continue;
        }
        if (in_table && rec.type == FIB_UPD_REC_SRV6) {
            srv6_record(tableid, rec);
            continue;
        }
        if (rec.type != FIB_UPD_REC_ROUTE || !in_table || fib_upd_msg_decode_route(&rec, &r) != 0)
            continue;
        keep(tableid, r);
        prefix p{r.prefix_len, {}};
        memcpy(p.a, r.prefix, 16);
        bool del = r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW;
        if (!s) {
            if (!del)
                refuse(tableid, p, table_refusal(tableid));
            continue;
        }
        s->stale.erase(p);
        if (del) {
            if (!g_aft_routes.empty())
                g_aft_routes[tableid].erase(p);
            installing(tableid, p, &g_installed);
        } else if (!route_hops(*s, tableid, p, r, deadline, &hops, &why)) {
            // Nothing the kernel can take: what it may hold goes.
            refuse(tableid, p, why);
            del = true;
        } else {
            installing(tableid, p, &g_installed);
        }
        if (!b->add(p, del, hops))
            return false;
    }
    if (b && !b->flush())
        return false;
    if ((h.gflags & FIB_UPD_GFLAG_EOD) && in_table) {
        size_t gone;
        {
            std::lock_guard<std::mutex> g(g_store->mu);
            gone = g_store->end_of_data(tableid);
        }
        if (gone)
            log_line("table 0x%x: %zu stale routes dropped from the show at end of data", tableid, gone);
    }
    if ((h.gflags & FIB_UPD_GFLAG_EOD) && s)
        return end_of_data(tableid, *s);
    return true;
}

bool parse_range(const char *t, uint32_t r[2])
{
    char *end;
    r[0] = (uint32_t)strtoul(t, &end, 0);
    if (*end != '-')
        return false;
    r[1] = (uint32_t)strtoul(end + 1, &end, 0);
    return *end == 0 && r[0] <= r[1];
}
}  // namespace


// ---- the checker (-C): the RIB's view against the kernel's routes of ours
namespace {
struct check_state {
    std::map<uint32_t, view_t> rib;  // by table
    bool done = false;
    uint32_t reason = 0;
    uint32_t buffers = 0;
};

// One data buffer of the check: the RIB's routes as forwarding would take
// them.
void take(check_state &st, const rt_check_answer_t &a)
{
    st.buffers++;
    if (!a.len || fib_upd_msg_decode_check(a.payload, a.len) != 0)
        return;
    plat_cursor c;
    cursor_init(&c, a.payload, a.len);
    fib_upd_head_t h;
    fib_upd_msg_decode_head(&c, &h);
    static fib_upd_route_t r;
    uint32_t tableid = 0;
    fib_upd_rec_t rec;
    while (fib_upd_msg_decode_next(&c, &rec) == 0) {
        uint32_t fl;
        if (rec.type == FIB_UPD_REC_TABLE && fib_upd_msg_decode_table(&rec, &tableid, &fl) == 0) {
            st.rib[tableid];
            continue;
        }
        if (rec.type != FIB_UPD_REC_ROUTE || fib_upd_msg_decode_route(&rec, &r) != 0)
            continue;
        prefix p{r.prefix_len, {}};
        memcpy(p.a, r.prefix, 16);
        // Forwarding's hops of it, as the consumer resolves them; none when
        // the consumer refuses it.
        hops_t hops;
        static std::vector<leg> legs;
        std::vector<hop> kh;
        std::string why;
        bool unknown;
        // In the table's own namespace, where the consumer looks its
        // next hops' interfaces up.
        static const nsock none;
        const nsock *ns = table(tableid);
        const nsock &in = ns ? *ns : none;
        bool ok = legs_of(in, r, &legs, &why);
        // gRIBI's next hops, to resolve the routes through them as the
        // consumer does.
        for (int64_t until = now_ms() + 5000; ok && g_aft_wanted && !g_aft_eod && now_ms() < until;)
            aft_pump(100);
        if (ok && resolve_legs(in, legs, &kh, &why, &unknown))
            for (const hop &x : kh)
                hops.insert(addr_text(x.addr));
        if ((r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW) || hops.empty())
            st.rib[tableid].erase(p);  // nothing forwarding would hold
        else
            st.rib[tableid][p] = hops;
    }
}

std::string hops_text(const hops_t &h)
{
    std::string t;
    for (const std::string &x : h)
        t += (t.empty() ? "" : ",") + x;
    return t.empty() ? "-" : t;
}

// Prints every difference; their number, or -1 when the table's kernel
// cannot be read. only: the prefixes asked for (empty: the whole table).
int compare(uint32_t tableid, const view_t &rib, const std::set<prefix> &only)
{
    nsock *s = table(tableid);
    if (!s) {
        printf("table 0x%x: not programmed here; not compared\n", tableid);
        return -1;
    }
    view_t fib;
    dump_view(*s, &fib);
    int n = 0;
    auto wanted = [&](const prefix &p) { return only.empty() || only.count(p); };
    for (const auto &[p, h] : rib) {
        if (!wanted(p))
            continue;
        auto it = fib.find(p);
        if (it == fib.end()) {
            printf("table 0x%x: %s in the RIB, not in forwarding\n", tableid, text(p).c_str());
            n++;
        } else if (it->second != h) {
            printf("table 0x%x: %s next hops differ: RIB %s, forwarding %s\n", tableid, text(p).c_str(),
                   hops_text(h).c_str(), hops_text(it->second).c_str());
            n++;
        }
    }
    for (const auto &[p, h] : fib)
        if (wanted(p) && !rib.count(p)) {
            printf("table 0x%x: %s in forwarding, not in the RIB\n", tableid, text(p).c_str());
            n++;
        }
    printf("table 0x%x: %d mismatches\n", tableid, n);
    return n;
}

bool parse_prefix(const char *t, prefix *p)
{
    std::string x(t);
    size_t slash = x.find('/');
    if (slash == std::string::npos)
        return false;
    char *end;
    unsigned long len = strtoul(x.c_str() + slash + 1, &end, 10);
    *p = prefix{(uint8_t)len, {}};
    return *end == 0 && slash + 1 < x.size() && len <= (g_afi == 1 ? 32u : 128u) &&
           inet_pton(family(), x.substr(0, slash).c_str(), p->a) == 1;
}

// One check against the RIB's producer; 0 clean, 1 mismatches, 2 failure.
int run_check(const std::string &mode, uint32_t tableid, const std::vector<prefix> &prefixes)
{
    g_checker = true;
    rt_check_checker_t *c = rt_check_checker_open(g_afi);
    if (!c) {
        fprintf(stderr, "fib_consumer: no consistency-check producer for family %u: %s\n", g_afi, strerror(errno));
        return 2;
    }
    uint32_t scan = (uint32_t)getpid();
    std::vector<uint8_t> pkt(RT_CHECK_MAX_PACKET);
    size_t n = 0;
    uint32_t kind;
    if (mode == "bg") {
        kind = RT_CHECK_KIND_BG;
        n = rt_check_put_notice(pkt.data(), pkt.size(), RT_CHECK_BG_START, scan, 1);
    } else if (mode == "table") {
        kind = RT_CHECK_KIND_DEMAND;
        n = rt_check_put_demand(pkt.data(), pkt.size(), scan, tableid, 1, 0, 0, nullptr);
    } else if (mode == "prefix") {
        kind = RT_CHECK_KIND_DEMAND;
        n = rt_check_put_demand(pkt.data(), pkt.size(), scan, tableid, 0, 0, prefixes[0].len, prefixes[0].a);
    } else {
        kind = RT_CHECK_KIND_ERROR;
        std::vector<rt_check_prefix_t> px;
        for (const prefix &p : prefixes) {
            rt_check_prefix_t x{p.len, {}};
            memcpy(x.prefix, p.a, 16);
            px.push_back(x);
        }
        n = rt_check_put_error(pkt.data(), pkt.size(), scan, tableid, 0, (uint32_t)px.size(), px.data(), 0, 0,
                               nullptr);
    }
    if (!n || rt_check_checker_send(c, pkt.data(), n) != 0) {
        fprintf(stderr, "fib_consumer: the check request could not be sent\n");
        rt_check_checker_close(c);
        return 2;
    }
    check_state st;
    std::vector<uint8_t> buf(RT_CHECK_MAX_PACKET);
    while (!st.done && !g_stop) {
        rt_check_answer_t a;
        int rc = rt_check_checker_recv(c, buf.data(), buf.size(), &a, 60000);
        if (rc <= 0) {
            fprintf(stderr, "fib_consumer: %s\n", rc ? "the producer went" : "no answer from the producer in 60 s");
            rt_check_checker_close(c);
            return 2;
        }
        if (a.scan_id != scan || a.kind != kind)
            continue;
        if (a.type == RT_CHECK_MSG_DATA)
            take(st, a);
        else {
            st.done = true;
            st.reason = a.reason;
        }
    }
    if (kind == RT_CHECK_KIND_BG) {
        n = rt_check_put_notice(pkt.data(), pkt.size(), RT_CHECK_BG_STOP, scan, 0);
        rt_check_checker_send(c, pkt.data(), n);
    }
    rt_check_checker_close(c);
    if (st.reason) {
        printf("check refused by the RIB: reason %u\n", st.reason);
        return 2;
    }
    std::set<prefix> only(prefixes.begin(), prefixes.end());
    if (kind != RT_CHECK_KIND_BG)
        st.rib[tableid];  // an empty answer still compares the table
    int total = 0;
    bool failed = false;
    for (const auto &[id, v] : st.rib) {
        int m = compare(id, v, only);
        failed = failed || m < 0;
        total += m > 0 ? m : 0;
    }
    printf("check done: %d mismatches in %zu tables\n", total, st.rib.size());
    fflush(stdout);
    for (auto &[id, ns] : g_tables) {
        if (ns.nl)
            mnl_socket_close(ns.nl);
        if (ns.ifq >= 0)
            close(ns.ifq);
        ns = nsock{};
    }
    return total ? 1 : failed && st.rib.size() == 1 ? 2 : 0;
}
}  // namespace

namespace {
const char *const k_usage =
    "usage: fib_consumer -f 4|6 [-n /PLATFORM/PATH/OF/NETNS] [-t FIRST-LAST]...\n"
    "                    [-C bg|table|prefix|error [-p PREFIX/LEN]...]\n"
    "  the forwarding stand-in: a bulk-download consumer of the RIB server of\n"
    "  family 4 or 6 that programs each table's network namespace and keeps\n"
    "  every route it is given for fib_show4 / fib_show6\n"
    "  -n the default table's namespace file (else the platform fact\n"
    "     fib_default_netns; without one routes are kept and refused, not programmed)\n"
    "  -t a table range to consume (at most 8; default: the default table\n"
    "     and VRF tables 1 to 63)\n"
    "  -C bg|table|prefix|error: compares the RIB's view with the kernel\n"
    "     once and exits (0 clean, 1 mismatches, 2 failure): the background\n"
    "     scan of every table, an on-demand scan of the first -t table (or\n"
    "     the default table), or the RIB's view of the -p prefixes\n"
    "  -p PREFIX/LEN a prefix to check (-C prefix: one; -C error: many)\n";
}  // namespace

#ifdef FIB_TEST_AFT_HOLD
// While /fib-aft-hold is under the root, the AFT table's download is not
// read, and each buffer of the routes acknowledged meanwhile is logged.
bool fib_test_aft_hold(const char *point)
{
    char hold[PLAT_PATH_MAX];
    if (plat_path("/fib-aft-hold", hold, sizeof hold) != 0 || access(hold, F_OK) != 0)
        return false;
    if (strcmp(point, "acked") == 0) {
        log_line("a buffer of the routes acknowledged, the AFT download held (test)");
        return false;
    }
    // The download's socket stays readable: a pause, not a spin.
    struct timespec ts{0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    return true;
}
#endif

int main(int argc, char **argv)
{
    std::vector<std::array<uint32_t, 2>> ranges;
    const char *ns = nullptr;
    std::string check;
    std::vector<std::string> prefix_args;
    int opt;
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(k_usage);
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--", 2) == 0 && argv[i][2])
            return plat_usage_error("fib_consumer", argv[i], k_usage);
    opterr = 0;
    while ((opt = getopt(argc, argv, "f:n:t:C:p:")) != -1) {
        if (opt == 'C') {
            check = optarg;
            if (check != "bg" && check != "table" && check != "prefix" && check != "error") {
                fprintf(stderr, "fib_consumer: unknown check %s\n", optarg);
                return plat_usage_error("fib_consumer", nullptr, k_usage);
            }
        } else if (opt == 'p')
            prefix_args.push_back(optarg);
        else if (opt == 'f')
            g_afi = strcmp(optarg, "4") == 0 ? 1 : 2;
        else if (opt == 'n')
            ns = optarg;
        else if (opt == 't') {
            uint32_t r[2];
            if (!parse_range(optarg, r) || ranges.size() >= FUNDLE_MAX_RANGES) {
                fprintf(stderr, "fib_consumer: bad table range %s (first-last, at most %u)\n", optarg,
                        FUNDLE_MAX_RANGES);
                return plat_usage_error("fib_consumer", nullptr, k_usage);
            }
            ranges.push_back({r[0], r[1]});
        } else {
            char bad[3] = {'-', (char)optopt, 0};
            return plat_usage_error("fib_consumer", bad, k_usage);
        }
    }
    g_default_ns = ns ? ns : plat_fact("fib_default_netns", "");
#ifdef FIB_TEST_AFT_HOLD
    fib_aft_test_point = fib_test_aft_hold;
    log_line("test-only build: the AFT table's download is held while /fib-aft-hold is under the root");
#endif
    if (ranges.empty()) {
        uint32_t base = k_tbl_base | (g_afi == 2 ? 0x800000u : 0);
        ranges.push_back({base, base});
        ranges.push_back({base + 1, base + 63});
    }
    imc_db_bind(0, 0, &g_imc);
    signal(SIGPIPE, SIG_IGN);
    if (!check.empty()) {
        std::vector<prefix> px;
        for (const std::string &t : prefix_args) {
            prefix p;
            if (!parse_prefix(t.c_str(), &p)) {
                fprintf(stderr, "fib_consumer: bad prefix %s\n", t.c_str());
                return plat_usage_error("fib_consumer", nullptr, k_usage);
            }
            px.push_back(p);
        }
        if ((check == "prefix" && px.size() != 1) || (check == "error" && px.empty())) {
            fprintf(stderr, "fib_consumer: -C %s needs %s -p prefix\n", check.c_str(), check == "prefix" ? "one" : "a");
            return plat_usage_error("fib_consumer", nullptr, k_usage);
        }
        return run_check(check, ranges[0][0], px);
    }
    // Without restarting calls, so a stop ends a wait on the kernel too.
    struct sigaction sa{};
    sa.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = [](int) { g_resend_asked = 1; };
    sigaction(SIGHUP, &sa, nullptr);
    g_store = new fib_store::store(g_afi, k_keep_routes, k_keep_paths);
    std::string why;
    const std::string show_sock = fib_store::socket_path(g_afi, plat_node_id());
    if (!fib_store::serve(*g_store, show_sock, &why))
        log_line("no show of the routes: %s", why.c_str());
    uint32_t raw[FUNDLE_MAX_RANGES][2];
    for (size_t i = 0; i < ranges.size(); i++) {
        raw[i][0] = ranges[i][0];
        raw[i][1] = ranges[i][1];
    }
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    uint32_t svc = g_afi == 1 ? 2 : 3;
    log_line("node 0x%x, family %u, default namespace \"%s\"", plat_node_id(), g_afi, g_default_ns.c_str());
    while (!g_stop) {
        fundle_consumer_t *c = fundle_consumer_open(svc, plat_node_id(), (uint32_t)ranges.size(), raw);
        if (!c) {
            struct timespec ts{0, 200 * 1000 * 1000};
            nanosleep(&ts, nullptr);
            continue;
        }
        log_line("joined %s", fundles_name[svc]);
        uint32_t last_ug = 0, last_seq = 0;  // the group's last buffer acknowledged
        // Up for the process manager: a start request is answered now.
        static bool said_ready = false;
        if (!said_ready) {
            sysmgr_proc_ready();
            said_ready = true;
        }
        while (!g_stop) {
            fundle_data_t d;
            struct pollfd pf[2] = {{fundle_consumer_fd(c), POLLIN, 0}, {g_aft ? fundle_consumer_fd(g_aft) : -1, POLLIN, 0}};
            poll(pf, 2, g_aft_owed.empty() ? 500 : 0);  // an AFT ack owed goes without a wait
            g_aft_defer = true;
            aft_pump(0);
            g_aft_defer = false;
            if (!aft_follow())
                log_line("routes through changed gRIBI next hops not all made again");
            if ((!g_follow_refused.empty() || !g_follow_installed.empty()) && last_ug) {
                bool told = true;
                // Taken back first: a route refused again after it comes next.
                for (const refusal &x : g_follow_installed)
                    told = told && fundle_consumer_installed_object(c, last_ug, last_seq, x.tableid, x.object, x.p.len,
                                                                    x.p.a) == 0;
                g_follow_installed.clear();
                for (const refusal &x : g_follow_refused)
                    told = told && fundle_consumer_refused(c, last_ug, last_seq, x.tableid, x.p.len, x.p.a,
                                                           x.why.c_str()) == 0;
                g_follow_refused.clear();
                if (!told) {
                    aft_ack_owed();
                    break;
                }
            }
            aft_ack_owed();
            int rc = fundle_consumer_recv(c, buf.data(), buf.size(), &d, 0);
            if (rc < 0)
                break;
            look_again();
            if (g_resend_asked) {
                g_resend_asked = 0;
                log_line("asked for the tables again");
                g_reset_wanted = true;
            }
            if (rc == 0 && !g_reset_wanted)
                continue;
            if (rc == 0) {
                g_reset_wanted = false;
                if (fundle_consumer_control(c, FUNDLE_CTRL_RESET) != 0)
                    break;
                continue;
            }
            // A buffer the kernel did not take whole is not acknowledged:
            // rejoining brings the tables whole again.
            if (!apply(d)) {
                log_line("buffer %u of group %u not installed; rejoining", d.seq, d.ug_id);
                break;
            }
            // The routes not installed go with the ack: the cookies the
            // buffer passes answer with them.
            bool told = true;
            for (const refusal &x : g_installed)
                told = told && fundle_consumer_installed_object(c, d.ug_id, d.seq, x.tableid, x.object, x.p.len,
                                                                x.p.a) == 0;
            for (const refusal &x : g_refused)
                told = told && fundle_consumer_refused_object(c, d.ug_id, d.seq, x.tableid, x.object, x.p.len, x.p.a,
                                                              x.why.c_str()) == 0;
            if (!told || fundle_consumer_ack(c, d.ug_id, d.seq) != 0)
                break;
            if (fib_aft_test_point)
                fib_aft_test_point("acked");
            last_ug = d.ug_id;
            last_seq = d.seq;
            if (g_reset_wanted) {
                g_reset_wanted = false;
                if (fundle_consumer_control(c, FUNDLE_CTRL_RESET) != 0)
                    break;
            }
        }
        fundle_consumer_close(c);
        {
            std::lock_guard<std::mutex> g(g_store->mu);
            g_store->rejoin();
        }
        if (g_stop)
            break;
        // Rejoining: what the kernel holds is stale until the tables' end
        // of data comes again.
        for (auto &[id, s] : g_tables)
            if (s.nl)
                dump_ours(s);
        log_line("producer went; rejoining");
    }
    char host[PLAT_PATH_MAX];
    if (plat_path(show_sock.c_str(), host, sizeof host) == 0)
        unlink(host);
    return 0;
}

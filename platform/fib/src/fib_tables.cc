// The tables' kernels: each table's network namespace, the netlink
// sockets opened in it, and our routes it holds.
#include <errno.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "fib_consumer.h"
#include "plat_root.h"
#include "welk_c.h"

namespace fibc {
std::string text(const prefix &p)
{
    char b[64];
    inet_ntop(g_afi == 1 ? AF_INET : AF_INET6, p.a, b, sizeof b);
    return std::string(b) + "/" + std::to_string(p.len);
}

constexpr int64_t k_look_again_ms = 5000;
bool g_reset_wanted = false;
bool g_first_join = true;

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

std::map<uint32_t, nsock> g_tables;  // by table id
imc_db_t g_imc;

namespace {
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
}  // namespace

int family() { return g_afi == 1 ? AF_INET : AF_INET6; }

std::string addr_text(const uint8_t *a)
{
    char b[64];
    inet_ntop(family(), a, b, sizeof b);
    return b;
}

// A route message of the kernel: whether it is one of ours in the main
// table, and then its prefix, the gateways it names and its next-hop
// object (0: none).
bool parse_our_route(const nlmsghdr *m, prefix *p, hops_t *h, uint32_t *nhid)
{
    if (m->nlmsg_type != RTM_NEWROUTE || m->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    auto *rt = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(m));
    if (rt->rtm_protocol != k_proto || rt->rtm_table != RT_TABLE_MAIN)
        return false;
    *p = prefix{rt->rtm_dst_len, {}};
    h->clear();
    *nhid = 0;
    size_t alen = g_afi == 1 ? 4 : 16;
    auto *tail = static_cast<const char *>(mnl_nlmsg_get_payload_tail(m));
    for (auto *a = static_cast<const nlattr *>(mnl_nlmsg_get_payload_offset(m, sizeof(rtmsg)));
         mnl_attr_ok(a, (int)(tail - reinterpret_cast<const char *>(a))); a = mnl_attr_next(a)) {
        uint16_t t = mnl_attr_get_type(a);
        if (t == RTA_DST)
            memcpy(p->a, mnl_attr_get_payload(a), std::min<size_t>(16, mnl_attr_get_payload_len(a)));
        else if (t == RTA_NH_ID && mnl_attr_get_payload_len(a) == 4)
            *nhid = mnl_attr_get_u32(a);
        else if (t == RTA_GATEWAY && mnl_attr_get_payload_len(a) == alen)
            h->insert(addr_text(static_cast<const uint8_t *>(mnl_attr_get_payload(a))));
        else if (t == RTA_MULTIPATH) {
            auto *nh = static_cast<const rtnexthop *>(mnl_attr_get_payload(a));
            int left = (int)mnl_attr_get_payload_len(a);
            while (left >= (int)sizeof(rtnexthop) && nh->rtnh_len >= sizeof(rtnexthop) && nh->rtnh_len <= left) {
                int al = nh->rtnh_len - (int)RTNH_ALIGN(sizeof(rtnexthop));
                for (auto *x = reinterpret_cast<const nlattr *>(RTNH_DATA(nh)); mnl_attr_ok(x, al);
                     x = mnl_attr_next(x)) {
                    if (mnl_attr_get_type(x) == RTA_GATEWAY && mnl_attr_get_payload_len(x) == alen)
                        h->insert(addr_text(static_cast<const uint8_t *>(mnl_attr_get_payload(x))));
                    al -= (int)MNL_ALIGN(x->nla_len);
                }
                left -= (int)RTNH_ALIGN(nh->rtnh_len);
                nh = RTNH_NEXT(nh);
            }
        }
    }
    return true;
}

namespace {
// Our routes of the namespace with the next hops their dump names, and
// the next-hop object of each one that names none.
void dump_routes(nsock &s, view_t *out, std::map<prefix, uint32_t> *through)
{
    char buf[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *n = mnl_nlmsg_put_header(buf);
    n->nlmsg_type = RTM_GETROUTE;
    n->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    const uint32_t seq = n->nlmsg_seq = s.seq++;
    auto *rt = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(rtmsg)));
    rt->rtm_family = (uint8_t)family();
    if (mnl_socket_sendto(s.nl, n, n->nlmsg_len) < 0)
        return;
    for (;;) {
        ssize_t r = mnl_socket_recvfrom(s.nl, buf, sizeof buf);
        if (r <= 0)
            return;
        // Answers of an earlier send the kernel gave late are not the dump's.
        for (auto *m = reinterpret_cast<nlmsghdr *>(buf); fib_nhobj::nl_msg_ok(m, (int)r);
             m = mnl_nlmsg_next(m, reinterpret_cast<int *>(&r))) {
            if (m->nlmsg_seq != seq)
                continue;
            if (m->nlmsg_type == NLMSG_DONE || m->nlmsg_type == NLMSG_ERROR)
                return;
            prefix p;
            hops_t h;
            uint32_t nhid = 0;
            if (parse_our_route(m, &p, &h, &nhid)) {
                if (nhid && h.empty())
                    (*through)[p] = nhid;
                (*out)[p] = std::move(h);
            }
        }
    }
}
}  // namespace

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
    s.stale_found = s.stale.size();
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

void open_known_tables(const std::vector<std::array<uint32_t, 2>> &ranges)
{
    struct walk {
        uint32_t base;
        std::vector<uint32_t> ids;
    } w{k_tbl_base | (g_afi == 2 ? 0x800000u : 0), {}};
    w.ids.push_back(w.base);
    welk_c_walk_vrfs(
        [](const char *, uint32_t vrf_id, void *ctx) {
            auto *x = static_cast<walk *>(ctx);
            const uint32_t index = vrf_id - welk_c_vrf_id_dflt();
            if (index && index <= 0x3fffu)
                x->ids.push_back(x->base | index);
            return 0;
        },
        &w);
    for (uint32_t id : w.ids) {
        const bool ours =
            std::any_of(ranges.begin(), ranges.end(), [&](const auto &r) { return id >= r[0] && id <= r[1]; });
        if (!ours || g_tables.count(id))
            continue;
        // A VRF without a namespace here has no kernel of ours to read.
        int fd = ns_open(id);
        if (fd < 0)
            continue;
        close(fd);
        table(id);
    }
}

void joined()
{
    for (auto &[id, s] : g_tables)
        s.given = s.eod = false;
}

void tend_objects()
{
    for (auto &[id, s] : g_tables)
        if (s.nh)
            s.nh->collect();
}
}  // namespace fibc

#include "fib_nhobj.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace fib_nhobj {
bool (*refused_removal_test_point)() = nullptr;

namespace {
// Objects of ours a namespace may hold: past it, routes carry their next
// hops as before.
constexpr size_t k_max_objects = 16384;
constexpr uint32_t k_range = 0x10000000u;

uint32_t id_base(int family) { return family == AF_INET ? 0x40000000u : 0x50000000u; }

size_t addr_len(int family) { return family == AF_INET ? 4 : 16; }

// Calls f with each attribute of m after its head of off bytes.
template <class F>
void each_attr(const nlmsghdr *m, size_t off, F f)
{
    auto *tail = static_cast<const char *>(mnl_nlmsg_get_payload_tail(m));
    for (auto *a = static_cast<const nlattr *>(mnl_nlmsg_get_payload_offset(m, off));
         mnl_attr_ok(a, (int)(tail - reinterpret_cast<const char *>(a))); a = mnl_attr_next(a))
        f(a);
}


// Asks for a dump (the request in buf, seq) and hands every message of its
// answer to f; true only when it came whole: a view read in part would
// take objects in use for unused.
template <class F>
bool dump_each(mnl_socket *nl, char *buf, size_t size, uint32_t seq, F f)
{
    if (mnl_socket_sendto(nl, buf, reinterpret_cast<nlmsghdr *>(buf)->nlmsg_len) < 0)
        return false;
    for (;;) {
        ssize_t r = mnl_socket_recvfrom(nl, buf, size);
        if (r <= 0)
            return false;
        for (auto *m = reinterpret_cast<nlmsghdr *>(buf); nl_msg_ok(m, (int)r);
             m = mnl_nlmsg_next(m, reinterpret_cast<int *>(&r))) {
            if (m->nlmsg_seq != seq)
                continue;  // a late answer to something sent before
            if (m->nlmsg_flags & NLM_F_DUMP_INTR)
                return false;
            if (m->nlmsg_type == NLMSG_DONE)
                return true;
            if (m->nlmsg_type == NLMSG_ERROR)
                return false;
            f(m);
        }
    }
}

// Every next-hop object of the namespace, by id; false when not read whole.
bool dump(mnl_socket *nl, uint32_t seq, std::map<uint32_t, dumped> *out)
{
    out->clear();
    char buf[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *n = mnl_nlmsg_put_header(buf);
    n->nlmsg_type = RTM_GETNEXTHOP;
    n->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    n->nlmsg_seq = seq;
    auto *nh = static_cast<nhmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(nhmsg)));
    nh->nh_family = AF_UNSPEC;
    return dump_each(nl, buf, sizeof buf, seq, [&](const nlmsghdr *m) {
        dumped d;
        if (uint32_t id = parse_nexthop(m, &d))
            (*out)[id] = d;
    });
}
}  // namespace

uint32_t parse_nexthop(const nlmsghdr *m, dumped *d)
{
    if (m->nlmsg_type != RTM_NEWNEXTHOP || m->nlmsg_len < NLMSG_LENGTH(sizeof(nhmsg)))
        return 0;
    auto *h = static_cast<const nhmsg *>(mnl_nlmsg_get_payload(m));
    *d = dumped{};
    d->protocol = h->nh_protocol;
    uint32_t id = 0;
    each_attr(m, sizeof(nhmsg), [&](const nlattr *a) {
        uint16_t t = mnl_attr_get_type(a);
        const uint16_t len = mnl_attr_get_payload_len(a);
        if (t == NHA_ID && len == 4) {
            id = mnl_attr_get_u32(a);
        } else if (t == NHA_OIF && len == 4) {
            d->oif = mnl_attr_get_u32(a);
        } else if (t == NHA_GATEWAY && (len == 4 || len == 16)) {
            char b[64];
            inet_ntop(len == 4 ? AF_INET : AF_INET6, mnl_attr_get_payload(a), b, sizeof b);
            d->gateways.push_back(b);
            memcpy(d->gw, mnl_attr_get_payload(a), len);
        } else if (t == NHA_GROUP) {
            auto *g = static_cast<const nexthop_grp *>(mnl_attr_get_payload(a));
            for (size_t i = 0; i < len / sizeof(nexthop_grp); i++) {
                d->members.push_back(g[i].id);
                d->weights.push_back(g[i].weight + 1u);
            }
        }
    });
    return id;
}

bool parse_route(const nlmsghdr *m, routed *out)
{
    if (m->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    auto *rt = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(m));
    *out = routed{};
    out->family = rt->rtm_family;
    out->len = rt->rtm_dst_len;
    out->protocol = rt->rtm_protocol;
    out->tos = rt->rtm_tos;
    out->table = rt->rtm_table;
    each_attr(m, sizeof(rtmsg), [&](const nlattr *a) {
        const uint16_t t = mnl_attr_get_type(a), len = mnl_attr_get_payload_len(a);
        if (t == RTA_TABLE && len == 4)
            out->table = mnl_attr_get_u32(a);
        else if (t == RTA_PRIORITY && len == 4)
            out->priority = mnl_attr_get_u32(a);
        else if (t == RTA_NH_ID && len == 4)
            out->nhid = mnl_attr_get_u32(a);
        else if (t == RTA_DST)
            memcpy(out->dst, mnl_attr_get_payload(a), std::min<size_t>(len, sizeof out->dst));
    });
    return true;
}

namespace {

// The family's routes of the namespace that refer to a next-hop object.
bool dump_routes(mnl_socket *nl, int family, uint32_t seq, std::vector<routed> *out)
{
    out->clear();
    char buf[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *n = mnl_nlmsg_put_header(buf);
    n->nlmsg_type = RTM_GETROUTE;
    n->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    n->nlmsg_seq = seq;
    auto *rt = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(rtmsg)));
    rt->rtm_family = (uint8_t)family;
    return dump_each(nl, buf, sizeof buf, seq, [&](const nlmsghdr *m) {
        routed r;
        if (m->nlmsg_type == RTM_NEWROUTE && parse_route(m, &r) && r.nhid)
            out->push_back(r);
    });
}
}  // namespace

bool table::hop_key::operator<(const hop_key &o) const
{
    int c = memcmp(addr, o.addr, sizeof addr);
    return c != 0 ? c < 0 : ifindex < o.ifindex;
}

void table::open(mnl_socket *nl, mnl_socket *mon)
{
    nl_ = nl;
    mon_ = mon;
    // Every object made or removed, ours too, is a notice here, a few
    // hundred of which fill a socket of the default size; the notices lost,
    // nothing made is used again.
    if (mon_) {
        int fd = mnl_socket_get_fd(mon_), sz = 8 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &sz, sizeof sz) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
        // Our own changes are known from their answers: only others' come
        // (the kernel names the socket that asked), so a route per route
        // of ours does not fill the socket.
        const uint32_t self = mnl_socket_get_portid(nl_);
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(nlmsghdr, nlmsg_pid)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(self), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0),
            BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
        };
        sock_fprog prog{(unsigned short)(sizeof code / sizeof code[0]), code};
        filtered_ = setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
    }
    const uint32_t base = id_base(family_);
    std::map<uint32_t, dumped> all;
    dump(nl, seq_++, &all);
    for (const auto &[id, d] : all) {
        taken_.insert(id);
        if (d.protocol == protocol_ && id >= base && id - base < k_range)
            stale_.insert(id);
    }
}

// Others' changes of routes matter only for routes through objects of
// ours. With no listener, the kernel builds no notice for each route we
// send, so the family's notices are asked for only while this run has
// objects: from before the first is made, which no route can refer to
// yet, until the last is gone.
void table::hear_routes(bool on)
{
    if (!mon_ || !filtered_ || on == hearing_)
        return;
    int grp = family_ == AF_INET ? RTNLGRP_IPV4_ROUTE : RTNLGRP_IPV6_ROUTE;
    if (setsockopt(mnl_socket_get_fd(mon_), SOL_NETLINK, on ? NETLINK_ADD_MEMBERSHIP : NETLINK_DROP_MEMBERSHIP, &grp,
                   sizeof grp) == 0) {
        hearing_ = on;
    } else if (on && log_ && !told_deaf_) {
        told_deaf_ = true;
        log_("routes changed by others not heard: %s; a route of ours removed by hand still counts for its "
             "next-hop group",
             strerror(errno));
    }
}

uint32_t table::new_id()
{
    for (uint32_t n = 0; n < k_range; n++) {
        uint32_t id = id_base(family_) + (next_++ % (k_range - 1)) + 1;
        if (!taken_.count(id) && !objs_.count(id))
            return id;
    }
    return 0;
}

// Sends count messages (seq first on) that each ask for an answer and reads
// the answers; 0, or -1 when they did not all come.
int table::request(const char *buf, size_t len, uint32_t first, uint32_t count, std::vector<int> *errors)
{
    errors->assign(count, 0);
    if (mnl_socket_sendto(nl_, buf, len) < 0)
        return -1;
    char in[MNL_SOCKET_BUFFER_SIZE];
    for (uint32_t got = 0; got < count;) {
        ssize_t r = mnl_socket_recvfrom(nl_, in, sizeof in);
        if (r <= 0)
            return -1;
        for (auto *m = reinterpret_cast<nlmsghdr *>(in); nl_msg_ok(m, (int)r);
             m = mnl_nlmsg_next(m, reinterpret_cast<int *>(&r))) {
            if (m->nlmsg_type != NLMSG_ERROR || m->nlmsg_seq < first || m->nlmsg_seq - first >= count)
                continue;
            (*errors)[m->nlmsg_seq - first] = -static_cast<const nlmsgerr *>(mnl_nlmsg_get_payload(m))->error;
            got++;
        }
    }
    return 0;
}

// The interface the namespace reaches a gateway through, when it is on a
// link of its own; 0 when not (no route, or one through another gateway).
unsigned table::oif_of(const uint8_t *addr)
{
    char buf[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *n = mnl_nlmsg_put_header(buf);
    n->nlmsg_type = RTM_GETROUTE;
    n->nlmsg_flags = NLM_F_REQUEST;
    const uint32_t seq = n->nlmsg_seq = seq_++;
    auto *rt = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(rtmsg)));
    rt->rtm_family = (uint8_t)family_;
    rt->rtm_dst_len = (uint8_t)(8 * addr_len(family_));
    mnl_attr_put(n, RTA_DST, addr_len(family_), addr);
    if (mnl_socket_sendto(nl_, n, n->nlmsg_len) < 0)
        return 0;
    for (;;) {
        ssize_t r = mnl_socket_recvfrom(nl_, buf, sizeof buf);
        if (r <= 0)
            return 0;
        for (auto *m = reinterpret_cast<nlmsghdr *>(buf); nl_msg_ok(m, (int)r);
             m = mnl_nlmsg_next(m, reinterpret_cast<int *>(&r))) {
            if (m->nlmsg_seq != seq)
                continue;
            if (m->nlmsg_type != RTM_NEWROUTE)
                return 0;
            auto *a = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(m));
            if (a->rtm_type != RTN_UNICAST)
                return 0;
            unsigned oif = 0;
            bool via = false;
            each_attr(m, sizeof(rtmsg), [&](const nlattr *x) {
                via = via || mnl_attr_get_type(x) == RTA_GATEWAY;
                if (mnl_attr_get_type(x) == RTA_OIF && mnl_attr_get_payload_len(x) == 4)
                    oif = mnl_attr_get_u32(x);
            });
            return via ? 0 : oif;
        }
    }
}

table::hop_key table::key_of(const member &m)
{
    hop_key k{};
    memcpy(k.addr, m.addr, sizeof k.addr);
    k.ifindex = m.ifindex;
    return k;
}

uint32_t table::hop(const member &m)
{
    const hop_key k = key_of(m);
    auto it = hops_.find(k);
    if (it != hops_.end())
        return it->second;
    const unsigned oif = m.ifindex ? m.ifindex : oif_of(m.addr);
    if (!oif)
        return 0;
    hear_routes(true);
    for (int tries = 0; tries < 4; tries++) {
        const uint32_t id = new_id();
        if (!id)
            return 0;
        char buf[MNL_SOCKET_BUFFER_SIZE];
        nlmsghdr *n = mnl_nlmsg_put_header(buf);
        n->nlmsg_type = RTM_NEWNEXTHOP;
        n->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
        const uint32_t seq = n->nlmsg_seq = seq_++;
        auto *h = static_cast<nhmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(nhmsg)));
        h->nh_family = (uint8_t)family_;
        h->nh_protocol = protocol_;
        mnl_attr_put_u32(n, NHA_ID, id);
        mnl_attr_put_u32(n, NHA_OIF, oif);
        mnl_attr_put(n, NHA_GATEWAY, addr_len(family_), m.addr);
        std::vector<int> err;
        if (request(buf, n->nlmsg_len, seq, 1, &err) != 0)
            return 0;
        if (err[0] == EEXIST) {
            taken_.insert(id);  // made by someone else since we looked
            continue;
        }
        if (err[0])
            return 0;
        hops_[k] = id;
        hop_of_[id] = k;
        objs_[id];
        idle_.insert(id);  // until a group takes it
        return id;
    }
    return 0;
}

uint32_t table::group(const std::vector<member> &members)
{
    if (!nl_ || members.size() < 2)
        return 0;
    // Routes come in runs through the same next hops.
    if (last_id_ && members.size() == last_.size() &&
        std::equal(members.begin(), members.end(), last_.begin(), [](const member &a, const member &b) {
            return a.ifindex == b.ifindex && a.weight == b.weight && memcmp(a.addr, b.addr, sizeof a.addr) == 0;
        }))
        return give(last_id_);
    std::vector<std::pair<uint32_t, uint32_t>> key;
    key.reserve(members.size());
    for (const member &m : members) {
        uint32_t w = m.weight ? m.weight : 1;
        key.emplace_back(0, w > 256 ? 256 : w);
    }
    // The same set in another order is another group: the kernel keeps
    // the members in the order given, as it keeps a route's next hops.
    for (size_t i = 0; i < members.size(); i++) {
        auto it = hops_.find(key_of(members[i]));
        key[i].first = it != hops_.end() ? it->second : 0;
    }
    if (std::none_of(key.begin(), key.end(), [](const auto &e) { return e.first == 0; })) {
        auto g = groups_.find(key);
        if (g != groups_.end()) {
            last_ = members;
            last_id_ = g->second;
            return give(g->second);
        }
    }
    if (objects() + members.size() + 1 > k_max_objects)
        return 0;
    for (size_t i = 0; i < members.size(); i++)
        if (!key[i].first && !(key[i].first = hop(members[i])))
            return 0;
    for (int tries = 0; tries < 4; tries++) {
        const uint32_t id = new_id();
        if (!id)
            return 0;
        char buf[MNL_SOCKET_BUFFER_SIZE * 2];
        nlmsghdr *n = mnl_nlmsg_put_header(buf);
        n->nlmsg_type = RTM_NEWNEXTHOP;
        n->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
        const uint32_t seq = n->nlmsg_seq = seq_++;
        auto *h = static_cast<nhmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(nhmsg)));
        h->nh_family = AF_UNSPEC;
        h->nh_protocol = protocol_;
        mnl_attr_put_u32(n, NHA_ID, id);
        std::vector<nexthop_grp> grp(key.size());
        for (size_t i = 0; i < key.size(); i++) {
            grp[i] = nexthop_grp{};
            grp[i].id = key[i].first;
            grp[i].weight = (uint8_t)(key[i].second - 1);
        }
        mnl_attr_put(n, NHA_GROUP, grp.size() * sizeof(nexthop_grp), grp.data());
        std::vector<int> err;
        if (request(buf, n->nlmsg_len, seq, 1, &err) != 0)
            return 0;
        if (err[0] == EEXIST) {
            taken_.insert(id);
            continue;
        }
        if (err[0])
            return 0;
        groups_[key] = id;
        group_of_[id] = members;
        object &o = objs_[id];
        o.is_group = true;
        o.key = key;
        for (const auto &e : key)
            use(e.first);
        last_ = members;
        last_id_ = id;
        return give(id);
    }
    return 0;
}

uint32_t table::single(const member &m)
{
    if (!nl_)
        return 0;
    auto it = hops_.find(key_of(m));
    if (it != hops_.end())
        return give(it->second);
    if (objects() + 1 > k_max_objects)
        return 0;
    const uint32_t id = hop(m);
    return id ? give(id) : 0;
}

bool table::hops_of(uint32_t id, std::vector<member> *out) const
{
    auto g = group_of_.find(id);
    if (g != group_of_.end()) {
        *out = g->second;
        return true;
    }
    auto h = hop_of_.find(id);
    if (h == hop_of_.end())
        return false;
    member m{};
    memcpy(m.addr, h->second.addr, sizeof m.addr);
    m.ifindex = h->second.ifindex;
    m.weight = 1;
    out->assign(1, m);
    return true;
}

uint32_t table::give(uint32_t id)
{
    object &o = objs_[id];
    o.held++;
    idle_.erase(id);
    if (o.kept) {
        o.kept = false;
        kept_--;
    }
    return id;
}

void table::use(uint32_t id)
{
    auto it = objs_.find(id);
    if (it == objs_.end())
        return;  // gone from the kernel meanwhile
    it->second.users++;
    idle_.erase(id);
    if (it->second.kept) {
        it->second.kept = false;
        kept_--;
    }
}

void table::unuse(uint32_t id)
{
    auto it = objs_.find(id);
    if (it == objs_.end() || !it->second.users)
        return;
    if (!--it->second.users && !it->second.held && !it->second.kept)
        idle_.insert(id);
}

void table::answered(const uint8_t *dst, uint8_t len, bool del, uint32_t nhid, bool ok)
{
    if (!ok || (!nhid && routes_.empty())) {
        if (nhid) {
            auto it = objs_.find(nhid);
            if (it != objs_.end() && it->second.held && !--it->second.held && !it->second.users &&
                !it->second.kept)
                idle_.insert(nhid);
        }
        return;
    }
    route_key k{};
    k[0] = len;
    memcpy(k.data() + 1, dst, 16);
    point(k, del ? 0 : nhid);
    if (nhid) {
        auto it = objs_.find(nhid);
        if (it != objs_.end() && it->second.held && !--it->second.held && !it->second.users && !it->second.kept)
            idle_.insert(nhid);
    }
}

// Our route k refers to now (0: to no object of ours) in the kernel.
void table::point(const route_key &k, uint32_t now)
{
    auto r = routes_.find(k);
    const uint32_t was = r == routes_.end() ? 0 : r->second;
    if (now == was)
        return;
    if (now) {
        use(now);
        if (r == routes_.end())
            routes_.emplace(k, now);
        else
            r->second = now;
    } else {
        routes_.erase(r);
    }
    if (!was)
        return;
    unuse(was);
    auto it = objs_.find(was);
    if (it != objs_.end() && it->second.users && it->second.users == it->second.others && log_)
        log_("next-hop %s %u: no route of ours uses it; kept, as %zu routes not ours do",
             it->second.is_group ? "group" : "object", was, it->second.others);
}

// A route someone else made, changed or removed (the kernel's notice).
void table::route_notice(const nlmsghdr *m)
{
    routed r;
    if (!parse_route(m, &r) || r.family != family_)
        return;
    const bool del = m->nlmsg_type == RTM_DELROUTE;
    const uint32_t now = !del && objs_.count(r.nhid) ? r.nhid : 0;
    route_key k{};
    k[0] = r.len;
    memcpy(k.data() + 1, r.dst, 16);
    if (r.protocol == protocol_ && r.table == RT_TABLE_MAIN) {
        point(k, now);  // one of ours, by someone else's hand
        return;
    }
    // Put in the place of ours (same table, metric and TOS as ours have).
    if (!del && (m->nlmsg_flags & NLM_F_REPLACE) && r.table == RT_TABLE_MAIN && !r.tos &&
        r.priority == (family_ == AF_INET ? 0u : 1024u))
        point(k, 0);
    other_key o{};
    memcpy(o.data(), &r.table, 4);
    memcpy(o.data() + 4, &r.priority, 4);
    o[8] = r.tos;
    o[9] = r.len;
    memcpy(o.data() + 10, r.dst, 16);
    auto it = others_.find(o);
    const uint32_t was = it == others_.end() ? 0 : it->second;
    if (now == was)
        return;
    if (now) {
        use(now);
        objs_[now].others++;
        others_[o] = now;
    } else {
        others_.erase(it);
    }
    if (was) {
        auto w = objs_.find(was);
        if (w != objs_.end() && w->second.others)
            w->second.others--;
        unuse(was);
    }
}

// Deletes the objects (all groups, or all next hops: a group goes before
// its members) from the kernel, a send of messages at a time.
void table::remove(const std::vector<uint32_t> &ids)
{
    constexpr size_t k_per_send = 128;
    for (size_t at = 0; at < ids.size(); at += k_per_send) {
        const size_t count = std::min(k_per_send, ids.size() - at);
        char buf[MNL_SOCKET_BUFFER_SIZE];
        size_t used = 0;
        const uint32_t first = seq_;
        for (size_t i = 0; i < count; i++) {
            nlmsghdr *n = mnl_nlmsg_put_header(buf + used);
            n->nlmsg_type = RTM_DELNEXTHOP;
            n->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
            n->nlmsg_seq = seq_++;
            auto *h = static_cast<nhmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(nhmsg)));
            h->nh_family = AF_UNSPEC;
            if (refused_removal_test_point && refused_removal_test_point())
                h->nh_flags = RTNH_F_DEAD;  // a removal has no flags: the kernel refuses it
            mnl_attr_put_u32(n, NHA_ID, ids[at + i]);
            used += MNL_ALIGN(n->nlmsg_len);
        }
        std::vector<int> err;
        // Unanswered: nothing is known of them; they are tried again.
        if (request(buf, used, first, (uint32_t)count, &err) != 0)
            return;
        for (size_t i = 0; i < count; i++) {
            const uint32_t id = ids[at + i];
            auto it = objs_.find(id);
            if (it == objs_.end())
                continue;
            idle_.erase(id);
            if (err[i] && err[i] != ENOENT) {
                object &o = it->second;
                if (!o.kept) {
                    o.kept = true;
                    kept_++;
                }
                if (log_)
                    log_("next-hop %s %u: not removed, though no route of ours uses it: the kernel refused it: %s; "
                         "kept (%zu such kept)",
                         o.is_group ? "group" : "object", id, strerror(err[i]), kept_);
                continue;
            }
            gone(id, true);
        }
    }
}

void table::collect()
{
    // A route someone else made through one would go with it.
    sync();
    if (!idle_.empty() && nl_)
        for (bool groups : {true, false}) {
            std::vector<uint32_t> ids;
            for (uint32_t id : idle_) {
                auto it = objs_.find(id);
                if (it != objs_.end() && it->second.is_group == groups && !it->second.users && !it->second.held)
                    ids.push_back(id);
            }
            remove(ids);
        }
    if (objs_.empty())
        hear_routes(false);
}

// Not found for new routes any more; what refers to it is still counted.
void table::retire(uint32_t id)
{
    auto it = objs_.find(id);
    if (it == objs_.end() || !it->second.live)
        return;
    object &o = it->second;
    o.live = false;
    if (last_id_ == id)
        last_id_ = 0;
    if (o.is_group) {
        groups_.erase(o.key);
        group_of_.erase(id);
    } else {
        auto h = hop_of_.find(id);
        if (h != hop_of_.end()) {
            hops_.erase(h->second);
            hop_of_.erase(h);
        }
    }
    if (!o.users && !o.held && !o.kept)
        idle_.insert(id);
}

// No longer ours in the kernel (removed, or taken by someone else): not
// tracked any more. release: a group's members are no longer in it.
void table::gone(uint32_t id, bool release)
{
    auto it = objs_.find(id);
    if (it == objs_.end())
        return;
    // A next hop no group holds is in none.
    if (!it->second.is_group && it->second.users)
        forget_hop(id);
    retire(id);
    it = objs_.find(id);
    if (release)
        for (const auto &e : it->second.key)
            unuse(e.first);
    if (it->second.kept)
        kept_--;
    idle_.erase(id);
    objs_.erase(it);
}

void table::forget(uint32_t id)
{
    auto it = objs_.find(id);
    if (it == objs_.end())
        return;
    if (it->second.is_group)
        retire(id);
    else
        forget_hop(id);
}

// A next hop not ours as made any more: every group through it is not
// either.
void table::forget_hop(uint32_t id)
{
    std::vector<uint32_t> through;
    for (const auto &[gid, o] : objs_)
        if (o.is_group && o.live &&
            std::any_of(o.key.begin(), o.key.end(), [&](const auto &e) { return e.first == id; }))
            through.push_back(gid);
    for (uint32_t gid : through)
        retire(gid);
    retire(id);
}

void table::sync()
{
    if (!mon_)
        return;
    char buf[MNL_SOCKET_BUFFER_SIZE];
    const uint32_t self = mnl_socket_get_portid(nl_);
    bool lost = false;
    for (;;) {
        ssize_t r = recv(mnl_socket_get_fd(mon_), buf, sizeof buf, MSG_DONTWAIT);
        if (r < 0 && errno == ENOBUFS) {
            lost = true;
            continue;
        }
        if (r <= 0)
            break;
        for (auto *m = reinterpret_cast<nlmsghdr *>(buf); nl_msg_ok(m, (int)r);
             m = mnl_nlmsg_next(m, reinterpret_cast<int *>(&r))) {
            if (m->nlmsg_pid == self)
                continue;  // known from its answer
            if (m->nlmsg_type == RTM_NEWROUTE || m->nlmsg_type == RTM_DELROUTE) {
                route_notice(m);
                continue;
            }
            if ((m->nlmsg_type != RTM_NEWNEXTHOP && m->nlmsg_type != RTM_DELNEXTHOP) ||
                m->nlmsg_len < NLMSG_LENGTH(sizeof(nhmsg)))
                continue;
            const bool del = m->nlmsg_type == RTM_DELNEXTHOP;
            const bool still_ours = static_cast<const nhmsg *>(mnl_nlmsg_get_payload(m))->nh_protocol == protocol_;
            each_attr(m, sizeof(nhmsg), [&](const nlattr *a) {
                if (mnl_attr_get_type(a) != NHA_ID || mnl_attr_get_payload_len(a) != 4)
                    return;
                const uint32_t id = mnl_attr_get_u32(a);
                auto it = objs_.find(id);
                if (it == objs_.end())
                    return;
                if (del)
                    gone(id, true);
                else if (!still_ours)
                    // Someone else's now, with members we do not know:
                    // those of ours it held are kept, never pulled out
                    // from under it.
                    gone(id, false);
                else if (it->second.is_group)
                    retire(id);
                else
                    forget_hop(id);
            });
        }
    }
    if (lost && log_)
        log_("notices of next-hop objects or routes lost; reading the kernel's view again");
    if ((lost || resync_wanted_) && !resync() && lost) {
        // Nothing known of what changed: nothing made so far is used
        // again, and the counts stand until a view is read whole.
        if (log_)
            log_("the kernel's view not read whole; the %zu next-hop objects made so far are not used for new routes",
                 objs_.size());
        std::vector<uint32_t> all;
        for (const auto &e : objs_)
            all.push_back(e.first);
        for (uint32_t id : all)
            retire(id);
    }
}

bool table::resync()
{
    if (!nl_)
        return false;
    std::map<uint32_t, dumped> now;
    std::vector<routed> through;
    if (!dump(nl_, seq_++, &now) || !dump_routes(nl_, family_, seq_++, &through)) {
        resync_wanted_ = true;
        return false;
    }
    resync_wanted_ = false;
    // What someone else removed, took or changed meanwhile.
    std::vector<uint32_t> ids;
    for (const auto &e : objs_)
        ids.push_back(e.first);
    for (uint32_t id : ids) {
        auto d = now.find(id);
        if (d == now.end() || d->second.protocol != protocol_) {
            gone(id, false);
            continue;
        }
        const object &o = objs_[id];
        if (!o.live)
            continue;
        bool same;
        if (o.is_group) {
            same = d->second.members.size() == o.key.size();
            for (size_t i = 0; same && i < o.key.size(); i++)
                same = d->second.members[i] == o.key[i].first && d->second.weights[i] == o.key[i].second;
        } else {
            const hop_key &k = hop_of_[id];
            same = memcmp(d->second.gw, k.addr, addr_len(family_)) == 0 && (!k.ifindex || k.ifindex == d->second.oif);
        }
        if (!same)
            o.is_group ? retire(id) : forget_hop(id);
    }
    for (const auto &e : now)
        if (!objs_.count(e.first) && !stale_.count(e.first))
            taken_.insert(e.first);
    // Counted again from what the kernel holds; nothing sent is waiting.
    for (auto &[id, o] : objs_)
        o.users = o.others = o.held = 0;
    routes_.clear();
    others_.clear();
    for (const routed &r : through) {
        auto it = objs_.find(r.nhid);
        if (it == objs_.end())
            continue;
        it->second.users++;
        if (r.protocol == protocol_ && r.table == RT_TABLE_MAIN) {
            route_key k{};
            k[0] = r.len;
            memcpy(k.data() + 1, r.dst, 16);
            routes_[k] = r.nhid;
        } else {
            other_key o{};
            memcpy(o.data(), &r.table, 4);
            memcpy(o.data() + 4, &r.priority, 4);
            o[8] = r.tos;
            o[9] = r.len;
            memcpy(o.data() + 10, r.dst, 16);
            others_[o] = r.nhid;
            it->second.others++;
        }
    }
    // A next hop counts every group it is in, ours or not.
    for (const auto &[gid, d] : now)
        for (uint32_t m : d.members) {
            auto it = objs_.find(m);
            if (it != objs_.end() && !it->second.is_group)
                it->second.users++;
        }
    idle_.clear();
    for (const auto &[id, o] : objs_)
        if (!o.users && !o.kept)
            idle_.insert(id);
    return true;
}

void table::end_of_data()
{
    if (!nl_)
        return;
    if (kept_)
        for (bool groups : {true, false}) {
            std::vector<uint32_t> ids;
            for (const auto &[id, o] : objs_)
                if (o.kept && o.is_group == groups && !o.users && !o.held)
                    ids.push_back(id);
            remove(ids);
        }
    if (stale_.empty())
        return;
    std::map<uint32_t, dumped> now;
    std::vector<routed> through;
    if (!dump(nl_, seq_++, &now) || !dump_routes(nl_, family_, seq_++, &through)) {
        if (log_)
            log_("the kernel's next-hop objects not read whole; the %zu of the last run stay", stale_.size());
        return;
    }
    // One a route still refers to stays (the kernel would take the route
    // with it), and so do its members, and a next hop of another's group.
    std::set<uint32_t> used;
    for (const routed &r : through)
        used.insert(r.nhid);
    for (const auto &[id, d] : now)
        if (used.count(id) || !stale_.count(id))
            used.insert(d.members.begin(), d.members.end());
    // Groups before their members: a member in a group cannot go first.
    std::vector<uint32_t> order;
    for (uint32_t id : stale_)
        if (now.count(id) && !now[id].members.empty() && !used.count(id))
            order.push_back(id);
    for (uint32_t id : stale_)
        if (now.count(id) && now[id].members.empty() && !used.count(id))
            order.push_back(id);
    size_t left = 0;
    for (uint32_t id : stale_)
        left += now.count(id) && used.count(id);
    if (left && log_)
        log_("%zu next-hop objects of the last run stay: routes or groups not ours refer to them", left);
    for (uint32_t id : order) {
        char buf[MNL_SOCKET_BUFFER_SIZE];
        nlmsghdr *n = mnl_nlmsg_put_header(buf);
        n->nlmsg_type = RTM_DELNEXTHOP;
        n->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
        const uint32_t seq = n->nlmsg_seq = seq_++;
        auto *h = static_cast<nhmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(nhmsg)));
        h->nh_family = AF_UNSPEC;
        mnl_attr_put_u32(n, NHA_ID, id);
        std::vector<int> err;
        if (request(buf, n->nlmsg_len, seq, 1, &err) != 0)
            return;
    }
    // Those still referred to are tried again at the next end of data.
    for (auto it = stale_.begin(); it != stale_.end();) {
        if (now.count(*it) && used.count(*it)) {
            ++it;
        } else {
            taken_.erase(*it);
            it = stale_.erase(it);
        }
    }
}

std::map<uint32_t, std::vector<std::string>> gateways(mnl_socket *nl)
{
    std::map<uint32_t, dumped> all;
    dump(nl, 0x7fffffffu, &all);
    std::map<uint32_t, std::vector<std::string>> out;
    for (const auto &[id, d] : all) {
        std::vector<std::string> &g = out[id];
        g = d.gateways;
        for (uint32_t m : d.members) {
            auto it = all.find(m);
            if (it != all.end())
                g.insert(g.end(), it->second.gateways.begin(), it->second.gateways.end());
        }
    }
    return out;
}

}  // namespace fib_nhobj

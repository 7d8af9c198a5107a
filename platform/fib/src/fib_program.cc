// Route programming: each buffer's routes into their table's kernel, a
// netlink send of many at a time, multipath ones through next-hop
// groups; what the kernel refused, for the buffer's ack.
#include <arpa/inet.h>
#include <errno.h>
#include <libmnl/libmnl.h>
#include <linux/lwtunnel.h>
#include <linux/mpls_iptunnel.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "fib_consumer.h"

namespace fibc {
namespace {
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

}  // namespace

bool (*fib_send_test_point)(const char *point) = nullptr;
std::vector<refusal> g_refused;
std::vector<refusal> g_follow_refused;
std::vector<refusal> g_installed, g_follow_installed;
fib_store::store *g_store = nullptr;

namespace {
// Routes through gRIBI objects, by table: made again when one changes.
std::map<uint32_t, std::map<prefix, std::vector<leg>>> g_aft_routes;

// Routes the producer was told of as refused; one installed later is told
// as installed (g_installed with its buffer, g_follow_installed after a
// next-hop change), so a cookie answered later does not name it.
std::set<std::pair<uint32_t, prefix>> g_told_refused;

// A route given to the kernel again has its take-back queued before the
// kernel answers. Refused again, it was never installed meanwhile: that
// take-back does not go, so the refusal told before stands beside the new
// one. Sent, it would leave the producer a moment with no refusal of the
// route at all, and an answer stamped before this buffer none for good.
void refuse(uint32_t tableid, const prefix &p, const std::string &why)
{
    log_refusal("route %s, table 0x%x: not programmed: %s", text(p).c_str(), tableid, why.c_str());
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
    log_refusal("%s %s (%s), table 0x%x: not programmed: %s", what, text(p).c_str(), r.name, tableid, why.c_str());
    g_refused.push_back(
        refusal{tableid, p, why, (uint8_t)(loc ? FUNDLE_REFUSED_SRV6_LOCATOR : FUNDLE_REFUSED_SRV6_SID)});
}

}  // namespace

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

namespace {

// Route messages of one table on their way to its kernel, a send at a
// time; each answer is taken for its route. Only refusals are answered,
// and the last message, whose answer comes after every other one: an
// acknowledgement per route was a good part of the kernel's work.
struct batch_room {
    std::vector<char> buf = std::vector<char>(1 << 20);
    struct sent {
        prefix p;
        bool del;
        uint32_t nhid;  // the next-hop object of ours it refers to, or 0
    };
    std::vector<sent> msgs;
    // Routes through an object the kernel refused: sent again with their
    // next hops, whose answer is the one that counts.
    std::vector<std::pair<prefix, std::vector<hop>>> again;
    std::vector<fib_nhobj::member> members;
    std::vector<fib_nhobj::member> refused_hops;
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
            unanswered();
            return false;
        }
        if (fib_send_test_point && fib_send_test_point("sent")) {
            log_line("netlink answers: the %u of this send not read (test)", count);
            unanswered();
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
                unanswered();
                return false;
            }
            for (auto *m = reinterpret_cast<nlmsghdr *>(in); fib_nhobj::nl_msg_ok(m, (int)r);
                 m = mnl_nlmsg_next(m, reinterpret_cast<int *>(&r))) {
                if (m->nlmsg_type != NLMSG_ERROR || m->nlmsg_seq < first || m->nlmsg_seq >= first + count ||
                    m->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    continue;
                done = done || m->nlmsg_seq == first + count - 1;
                auto *e = static_cast<const nlmsgerr *>(mnl_nlmsg_get_payload(m));
                const sent &x = msgs[m->nlmsg_seq - first];
                if (!e->error || (x.del && e->error == -ESRCH))
                    continue;
                refused[m->nlmsg_seq - first] = true;
                if (x.nhid) {
                    // Its object is not what we made (gone, or changed by
                    // someone else): made again for the next route.
                    if (s.nh->hops_of(x.nhid, &room->refused_hops)) {
                        std::vector<hop> hops;
                        for (const fib_nhobj::member &k : room->refused_hops) {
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
            // Others' changes made before this send's come first: a route
            // of ours someone removed and this send made again counts.
            s.nh->sync();
            for (uint32_t i = 0; i < count; i++)
                s.nh->answered(msgs[i].p.a, msgs[i].p.len, msgs[i].del, msgs[i].nhid, !refused[i]);
            s.nh->collect();
        }
        return true;
    }
    // What the kernel took of a send is not known: its objects' counts are
    // read back from it, rather than held for answers that do not come.
    void unanswered()
    {
        if (s.nh && !s.nh->resync())
            log_line("table 0x%x: the kernel's routes not read back; its next-hop objects' counts are read again "
                     "later",
                     tableid);
    }
    // One route message; false when the kernel did not answer a send. A
    // route of plain next hops, more than one, goes through their group;
    // a route of one gateway, through its object.
    bool add(const prefix &p, bool del, const std::vector<hop> &hops)
    {
        uint32_t nhid = 0;
        if (!del && !hops.empty() && s.nh &&
            std::none_of(hops.begin(), hops.end(), [](const hop &h) { return h.nlabels > 0; })) {
            std::vector<fib_nhobj::member> &mm = room->members;
            mm.resize(hops.size());
            for (size_t i = 0; i < hops.size(); i++) {
                memcpy(mm[i].addr, hops[i].addr, 16);
                mm[i].ifindex = hops[i].ifindex;
                mm[i].weight = hops[i].weight;
            }
            // Made between sends: the socket has nothing outstanding.
            if (hops.size() > 1)
                nhid = s.nh->group(mm);
            else if (std::any_of(hops[0].addr, hops[0].addr + 16, [](uint8_t b) { return b != 0; }))
                nhid = s.nh->single(mm[0]);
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

bool end_of_data(uint32_t tableid, nsock &s, const char *when = "at end of data")
{
    if (!s.stale.empty()) {
        batcher b(s, tableid);
        for (const prefix &p : s.stale)
            if (!b.add(p, true, {}))
                return false;
        if (!b.flush())
            return false;
    }
    if (!s.stale.empty() || s.stale_found)
        log_line("table 0x%x: %zu stale routes removed %s", tableid, s.stale.size(), when);
    s.stale.clear();
    s.stale_found = 0;
    // No route of ours refers to an earlier run's next-hop objects now.
    if (s.nh)
        s.nh->end_of_data();
    return true;
}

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
}  // namespace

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
    uint32_t tableid = 0, table_flags = 0;
    bool in_table = false, given = false;  // given: a route of the table came
    const int64_t deadline = now_ms() + k_aft_wait_ms;
    std::vector<hop> hops;
    std::string why;
    fib_upd_rec_t rec;
    while (fib_upd_msg_decode_next(&c, &rec) == 0) {
        if (rec.type == FIB_UPD_REC_TABLE) {
            if (b && !b->flush())
                return false;
            in_table = fib_upd_msg_decode_table(&rec, &tableid, &table_flags) == 0;
            given = false;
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
        if (!given) {
            g_tables[tableid].given = true;
            given = true;
        }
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
    // After a rejoin, an end of data before the table converged (a
    // restarting server's start-up) is not the whole table: what is stale
    // stays. On this process's first join the stale routes are an earlier
    // run's, and the table's end of data is whole whatever its flags.
    const bool eod = (h.gflags & FIB_UPD_GFLAG_EOD) && in_table &&
                     (g_first_join || (table_flags & FIB_UPD_TABLE_FLAG_CONVERGED));
    if (eod) {
        size_t gone;
        {
            std::lock_guard<std::mutex> g(g_store->mu);
            gone = g_store->end_of_data(tableid);
        }
        if (gone)
            log_line("table 0x%x: %zu stale routes dropped from the show at end of data", tableid, gone);
    }
    if (eod)
        g_tables[tableid].eod = true;
    if (eod && s)
        return end_of_data(tableid, *s);
    return true;
}

bool sweep_untold(int64_t quiet_since, bool started)
{
    // Between two tables of the producer's first pass it is not quiet for long.
    constexpr int64_t k_quiet_ms = 2000;
    if (now_ms() - quiet_since < k_quiet_ms)
        return true;
    bool all_ended = true, any_eod = false;
    for (const auto &[id, s] : g_tables) {
        all_ended = all_ended && (!s.given || s.eod);
        any_eod = any_eod || s.eod;
    }
    // A producer that came back holds its tables back until its start-up
    // ends: until then a table it gave nothing of may still come.
    if (!started && !(all_ended && any_eod))
        return true;
    for (auto &[id, s] : g_tables) {
        if (s.given || s.eod || !s.nl)
            continue;
        if (!end_of_data(id, s, "(the RIB has no route of the table)"))
            return false;
        s.eod = true;
    }
    return true;
}
}  // namespace fibc

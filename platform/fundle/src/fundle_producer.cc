// The producer side: consumers and groups, control messages for the
// producer's hook, data buffers and their acknowledgements.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "event_mgr.h"
#include "fundle.h"
#include "fundle_sock.h"
#include "fundle_wire.h"
#include "plat_root.h"

const char *const fundles_name[FUNDLE_SERVICES] = {
    "fundles_l2",    "fundles_mpls",  "fundles_coprin4", "fundles_coprin6", "fundles_mfib4", "fundles_mfib6",
    "fundles_adj",   "fundles_te",    "fundles_l2vpn",   "fundles_srv6",    "fundles_bfd",   "fundles_test",
};

struct fundle_ctrl_msg {
    uint32_t slot;
    union {
        t_producer_cb_params create;
        t_producer_unsub_params unsub;
        t_producer_flush_params flush;
        t_producer_resume_params resume;
        t_producer_ug_params ug;
        t_producer_leave_params leave;
    } u;
};

namespace {
struct consumer {
    int fd;
    uint64_t gen;    // tells this connection from a later one on the same number
    uint32_t node;
    uint32_t ug;     // its group, 0 before the hello
    uint32_t acked;  // of its group
    bool hello;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    uint64_t joined_ns = 0;  // its hello
    // The child group it read before it joined the parent, and that
    // child's last buffer: until it acknowledges one of the parent, what it
    // refuses or takes back still names the child.
    uint32_t merged_from = 0, merged_seq = 0;
};

// What a refusal names: its table and object, and the consumer that
// refused it (its generation; 0 in an answer, which names objects): one
// consumer's take-back leaves another's refusal of the object standing.
struct refusal_key {
    uint32_t tableid;
    uint8_t object, prefix_len;
    std::array<uint8_t, 16> prefix;
    uint64_t by = 0;
    // By table first (answers walk one table's), then the prefix's bytes in
    // their order, read as two big-endian words: a call to compare them
    // was much of a refusal's cost once the kept ones filled, and their
    // order keeps a run of prefixes refused together close in the tree.
    bool operator<(const refusal_key &o) const
    {
        if (tableid != o.tableid || object != o.object || prefix_len != o.prefix_len)
            return std::tie(tableid, object, prefix_len) < std::tie(o.tableid, o.object, o.prefix_len);
        const uint64_t a0 = word(0), a1 = word(8), b0 = o.word(0), b1 = o.word(8);
        return std::tie(a0, a1, by) < std::tie(b0, b1, o.by);
    }
    uint64_t word(size_t at) const
    {
        uint64_t w;
        memcpy(&w, prefix.data() + at, sizeof w);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap64(w);
#endif
        return w;
    }
};

refusal_key key_of(uint32_t tableid, uint8_t object, uint8_t prefix_len, const uint8_t *prefix, uint64_t by = 0)
{
    refusal_key k{tableid, object, prefix_len, {}, by};
    memcpy(k.prefix.data(), prefix, 16);
    return k;
}

// The refusals of one object let go of the kept: when the last came, the
// buffers they were for, and whether they came with their buffer (1) or
// after it (2, late): a cookie's answer names the two kinds by different
// rules.
struct dropped_refusal {
    uint64_t at_ns;
    uint32_t seq_min, seq_max;
    uint8_t kinds;
};

uint8_t kind_of(const fundle_refusal_t &r) { return r.late ? 2 : 1; }

// A refusal kept, or its place once taken back (gone): taking one out of
// the middle moved every later one.
struct kept_refusal {
    uint64_t at_ns;
    fundle_refusal_t r;
    bool gone;
    uint64_t by;  // the consumer's generation
};

refusal_key key_of(const kept_refusal &e)
{
    return key_of(e.r.tableid, e.r.object, e.r.prefix_len, e.r.prefix, e.by);
}

struct group {
    uint32_t id;
    uint32_t type;  // 0 child, 1 ordinary
    uint32_t parent;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    uint32_t seq = 0;
    bool refused = false;
    bool caught = false;
    bool phantom = false;  // made by a send, not by consumers
    bool lent = false;     // buf is with a sender, between getting it and sending it
    std::vector<uint8_t> buf;
    // Routes its consumers did not install, newest last, with when each
    // came; at most FUNDLE_REFUSALS_KEPT not gone (live).
    std::deque<kept_refusal> refusals;
    size_t live = 0;
    // How many of them name each object: a take-back of one none names
    // (as a rule) costs no walk of them all.
    std::map<refusal_key, uint32_t> kept;
    // Those let go of the kept, by what they name, until taken back: an
    // answer may be whole again only once none of them stands unnamed.
    std::map<refusal_key, dropped_refusal> dropped;
    // Per table, when the last one came that was let go of both (more than
    // FUNDLE_REFUSALS_TRACKED let go): no answer from then on is whole.
    std::map<uint32_t, uint64_t> lost_ns;
};

uint64_t mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

struct producer {
    std::mutex mu;  // everything below
    fundle_producer_cfg_t cfg{};
    bool configured = false;
    int pulse = -1;
    int lfd = -1;
    int efd = -1;
    int stopfd = -1;
    std::thread io;
    std::map<int, consumer> consumers;  // by descriptor
    std::map<uint32_t, group> groups;
    // Buffers lent out when their group went: the sender may still be
    // writing into one, so each lives until it is handed back to the send.
    std::map<const uint8_t *, std::vector<uint8_t>> orphan_bufs;
    uint32_t next_id = 16;
    uint64_t next_gen = 1;
    std::deque<fundle_ctrl_msg *> queue;
    bool acked_queued = false;  // an acknowledged notice waits in the queue
    // Data buffers go to the sockets on a thread of their own, in the order
    // they were handed in: the group's sender packs its next buffer while
    // the last one is written. A sequence number is given at the hand-in, so
    // what was sent is known at once; a consumer acknowledges only what it
    // read. wire_mu is held while a consumer's socket is written and while
    // one is closed (p.mu first), so a queued write never reaches a number
    // that was closed and taken again; out_mu guards the queue and the
    // spare buffers (last of the three).
    std::mutex wire_mu, out_mu;
    std::condition_variable out_cv;
    struct outgoing {
        std::vector<uint8_t> buf;
        size_t len;
        std::vector<std::pair<int, uint64_t>> to;  // descriptor and generation
    };
    std::deque<outgoing> out;
    std::vector<std::vector<uint8_t>> spare;
    bool out_stop = false;
    // A buffer queued with the writer left asleep: a wake-up costs the
    // sender several microseconds, and one serves two buffers as well.
    bool wake_owed = false;
    std::thread writer;
    // Refusals of consumers that went while they stood, by table and node:
    // the newest of them, and when its consumer went. An answer may miss
    // them until that node has a consumer joined since in a group that sent
    // the table whole. They outlive the groups and the producer's end.
    struct buried {
        uint64_t newest_ns, gone_ns;
    };
    std::map<std::pair<uint32_t, uint32_t>, buried> gone;
    // Per table, the newest of those past FUNDLE_REFUSALS_GONE_MAX: never
    // known to be covered.
    std::map<uint32_t, uint64_t> gone_lost;
};

producer &P()
{
    static producer p;
    return p;
}

std::map<uint32_t, group>::iterator erase_group_locked(producer &p, std::map<uint32_t, group>::iterator it)
{
    if (it->second.lent) {
        const uint8_t *b = it->second.buf.data();
        p.orphan_bufs.emplace(b, std::move(it->second.buf));
    }
    return p.groups.erase(it);
}

void pulse_locked(producer &p)
{
    if (p.cfg.evm && p.pulse >= 0)
        event_async_send(p.cfg.evm, p.pulse, 0);
}

void enqueue_locked(producer &p, fundle_ctrl_msg *m)
{
    p.queue.push_back(m);
    pulse_locked(p);
}

fundle_ctrl_msg *msg_new(uint32_t slot)
{
    auto *m = static_cast<fundle_ctrl_msg *>(calloc(1, sizeof(fundle_ctrl_msg)));
    if (!m)
        abort();  // a few hundred bytes; nothing sensible is left without them
    m->slot = slot;
    return m;
}

void queue_create_locked(producer &p, const group &g, uint32_t flags, const std::vector<uint32_t> &nodes)
{
    fundle_ctrl_msg *m = msg_new(FUNDLE_CB_NEW_UG);
    t_producer_cb_params &c = m->u.create;
    c.ug_type = g.type;
    c.ug_id = g.id;
    c.parent_id = g.parent;
    c.num_ranges = (uint32_t)g.ranges.size();
    for (size_t i = 0; i < g.ranges.size(); i++) {
        c.ranges[i][0] = g.ranges[i].first;
        c.ranges[i][1] = g.ranges[i].second;
    }
    c.flags = flags;
    c.num_nodes = (uint32_t)std::min<size_t>(nodes.size(), FUNDLE_MAX_NODES);
    for (uint32_t i = 0; i < c.num_nodes; i++)
        c.nodes[i] = nodes[i];
    enqueue_locked(p, m);
}

void queue_ug_locked(producer &p, uint32_t slot, uint32_t id)
{
    fundle_ctrl_msg *m = msg_new(slot);
    m->u.ug.ug_id = id;
    enqueue_locked(p, m);
}

void queue_flush_locked(producer &p, uint32_t id, uint32_t other, uint32_t post_inherit)
{
    fundle_ctrl_msg *m = msg_new(FUNDLE_CB_FLUSH_DONE);
    m->u.flush = t_producer_flush_params{0, id, other, post_inherit};
    enqueue_locked(p, m);
}

uint32_t acked_locked(producer &p, const group &g)
{
    uint32_t a = g.seq;
    for (auto &[fd, c] : p.consumers)
        if (c.ug == g.id)
            a = std::min(a, c.acked);
    return a;
}

void lose_locked(group &g, uint32_t tableid, uint64_t at_ns)
{
    uint64_t &l = g.lost_ns[tableid];
    l = std::max(l, at_ns);
}

// A refusal let go of the kept, remembered by what it names.
// A download refuses its prefixes in their order, and they are let go in
// it: a key past the last one held is new and goes at the end, without a
// descent of the tree (those were most of a refused route's cost here).
template <typename M> bool past_last(const M &m, const refusal_key &k)
{
    return !m.empty() && m.rbegin()->first < k;
}

void drop_refusal_locked(group &g, const refusal_key &k, const dropped_refusal &x)
{
    const bool last = past_last(g.dropped, k);
    if (g.dropped.size() >= FUNDLE_REFUSALS_TRACKED && (last || !g.dropped.count(k))) {
        // Past the bound: what it names is not remembered, only when.
        lose_locked(g, k.tableid, x.at_ns);
        return;
    }
    if (last) {
        g.dropped.emplace_hint(g.dropped.end(), k, x);
        return;
    }
    auto [it, fresh] = g.dropped.try_emplace(k, x);
    if (!fresh) {
        dropped_refusal &d = it->second;
        d.at_ns = std::max(d.at_ns, x.at_ns);
        d.seq_min = std::min(d.seq_min, x.seq_min);
        d.seq_max = std::max(d.seq_max, x.seq_max);
        d.kinds |= x.kinds;
    } else if (g.dropped.size() > FUNDLE_REFUSALS_TRACKED) {
        g.dropped.erase(it);
        lose_locked(g, k.tableid, x.at_ns);
    }
}

void keep_refusal_locked(group &g, uint64_t at_ns, const fundle_refusal_t &r, uint64_t by)
{
    g.refusals.push_back(kept_refusal{at_ns, r, false, by});
    g.live++;
    const refusal_key k = key_of(g.refusals.back());
    if (past_last(g.kept, k))
        g.kept.emplace_hint(g.kept.end(), k, 1);
    else
        g.kept[k]++;
}

void trim_gone_locked(group &g)
{
    while (!g.refusals.empty() && g.refusals.front().gone)
        g.refusals.pop_front();
    if (g.refusals.size() > 2 * g.live + 1024)
        g.refusals.erase(std::remove_if(g.refusals.begin(), g.refusals.end(), [](const kept_refusal &e) { return e.gone; }),
                         g.refusals.end());
}

void drop_oldest_locked(group &g)
{
    trim_gone_locked(g);
    const kept_refusal &e = g.refusals.front();
    const refusal_key k = key_of(e);
    drop_refusal_locked(g, k, dropped_refusal{e.at_ns, e.r.seq, e.r.seq, kind_of(e.r)});
    // The oldest is, as a rule, the least held.
    auto it = g.kept.begin();
    if (it == g.kept.end() || it->first < k || k < it->first)
        it = g.kept.find(k);
    if (it != g.kept.end() && !--it->second)
        g.kept.erase(it);
    g.refusals.pop_front();
    g.live--;
}

// A consumer that goes takes its standing refusals out of its group: no
// take-back of them can come any more. What they named is buried by table
// and node, so an answer that could have named them says it may not be
// whole (p.mu held, the consumer's group not erased yet).
void bury_consumer_locked(producer &p, const consumer &c)
{
    auto git = c.ug ? p.groups.find(c.ug) : p.groups.end();
    if (git == p.groups.end())
        return;
    group &g = git->second;
    std::map<uint32_t, uint64_t> newest;
    auto note = [&](uint32_t t, uint64_t at) {
        uint64_t &n = newest[t];
        n = std::max(n, at);
    };
    if (g.live) {
        for (kept_refusal &e : g.refusals)
            if (!e.gone && e.by == c.gen) {
                e.gone = true;
                g.live--;
                if (auto kt = g.kept.find(key_of(e)); kt != g.kept.end() && !--kt->second)
                    g.kept.erase(kt);
                note(e.r.tableid, e.at_ns);
            }
        trim_gone_locked(g);
    }
    for (auto d = g.dropped.begin(); d != g.dropped.end();)
        if (d->first.by == c.gen) {
            note(d->first.tableid, d->second.at_ns);
            d = g.dropped.erase(d);
        } else
            ++d;
    // Those let go of both are no one's in particular: each consumer that
    // goes may have been one's.
    for (const auto &[t, at] : g.lost_ns)
        note(t, at);
    const uint64_t now = mono_ns();
    for (const auto &[t, at] : newest) {
        auto [it, fresh] = p.gone.try_emplace({t, c.node}, producer::buried{at, now});
        if (!fresh) {
            it->second.newest_ns = std::max(it->second.newest_ns, at);
            it->second.gone_ns = now;
        } else if (p.gone.size() > FUNDLE_REFUSALS_GONE_MAX) {
            p.gone.erase(it);
            uint64_t &l = p.gone_lost[t];
            l = std::max(l, at);
        }
    }
}

// The child's refusals go on in the parent, in the order they came, so a
// cookie still waiting when the child goes is answered with them. Every
// buffer of the child is acknowledged by now; its sequence numbers mean
// nothing to the parent, so they count as of its first buffer.
void merge_refusals_locked(group &child, group &parent)
{
    for (const auto &[k, d] : child.dropped)
        drop_refusal_locked(parent, k, dropped_refusal{d.at_ns, 0, 0, d.kinds});
    for (const auto &[t, at] : child.lost_ns)
        lose_locked(parent, t, at);
    child.dropped.clear();
    child.lost_ns.clear();
    if (!child.live)
        return;
    auto gone = [](const kept_refusal &e) { return e.gone; };
    for (group *g : {&child, &parent})
        g->refusals.erase(std::remove_if(g->refusals.begin(), g->refusals.end(), gone), g->refusals.end());
    for (auto &e : child.refusals)
        e.r.seq = 0;
    std::deque<kept_refusal> all;
    std::merge(parent.refusals.begin(), parent.refusals.end(), child.refusals.begin(), child.refusals.end(),
               std::back_inserter(all), [](const auto &x, const auto &y) { return x.at_ns < y.at_ns; });
    parent.refusals = std::move(all);
    parent.live += child.live;
    for (const auto &[k, n] : child.kept)
        parent.kept[k] += n;
    while (parent.live > FUNDLE_REFUSALS_KEPT)
        drop_oldest_locked(parent);
    child.refusals.clear();
    child.kept.clear();
    child.live = 0;
}

// A caught child whose buffers are all acknowledged hands its consumers to
// the parent, which has sent nothing since (the two are frozen together).
void try_merge_locked(producer &p, group &g)
{
    if (!g.caught || acked_locked(p, g) != g.seq)
        return;
    auto pit = p.groups.find(g.parent);
    if (pit == p.groups.end())
        return;
    uint32_t child = g.id, parent = g.parent;
    for (auto &[fd, c] : p.consumers)
        if (c.ug == child) {
            c.ug = parent;
            c.acked = pit->second.seq;
            c.merged_from = child;
            c.merged_seq = g.seq;
        }
    merge_refusals_locked(g, pit->second);
    erase_group_locked(p, p.groups.find(child));
    queue_flush_locked(p, parent, child, 0);
    queue_ug_locked(p, FUNDLE_CB_DELETE_UG, child);
}

void check_resume_locked(producer &p, group &g)
{
    if (g.refused && g.seq - acked_locked(p, g) < FUNDLE_MAX_UNACKED) {
        g.refused = false;
        fundle_ctrl_msg *m = msg_new(FUNDLE_CB_RESUME);
        m->u.resume.count = 1;
        m->u.resume.ug_ids[0] = (uint16_t)g.id;
        enqueue_locked(p, m);
    }
}

void queue_leave_locked(producer &p, uint32_t node, bool death)
{
    fundle_ctrl_msg *m = msg_new(FUNDLE_CB_LEAVE);
    m->u.leave = t_producer_leave_params{0, node, death ? 1u : 0u};
    enqueue_locked(p, m);
}

// A consumer's socket closes only between writes, and no queued buffer
// names it any more (p.mu held).
void close_consumer_fd_locked(producer &p, int fd)
{
    std::lock_guard<std::mutex> w(p.wire_mu);
    {
        std::lock_guard<std::mutex> o(p.out_mu);
        for (producer::outgoing &x : p.out)
            x.to.erase(std::remove_if(x.to.begin(), x.to.end(), [&](const auto &t) { return t.first == fd; }),
                       x.to.end());
    }
    close(fd);
}

// PEER_GONE: the consumer's end closed (the process ended), as opposed to a
// consumer this side let go (garbage, too far behind, its group went). Only
// a node left with no connection at all after its end closed is dead.
void drop_consumer_locked(producer &p, int fd, bool peer_gone)
{
    auto it = p.consumers.find(fd);
    if (it == p.consumers.end())
        return;
    consumer c = it->second;
    epoll_ctl(p.efd, EPOLL_CTL_DEL, fd, nullptr);
    close_consumer_fd_locked(p, fd);
    p.consumers.erase(it);
    if (!c.ug)
        return;
    bury_consumer_locked(p, c);
    bool node_left = std::any_of(p.consumers.begin(), p.consumers.end(),
                                 [&](const auto &e) { return e.second.hello && e.second.node == c.node; });
    queue_leave_locked(p, c.node, peer_gone && !node_left);
    auto git = p.groups.find(c.ug);
    if (git == p.groups.end())
        return;
    bool empty = std::none_of(p.consumers.begin(), p.consumers.end(),
                              [&](const auto &e) { return e.second.ug == c.ug; });
    if (empty) {
        uint32_t id = c.ug;
        erase_group_locked(p, git);
        queue_ug_locked(p, FUNDLE_CB_DELETE_UG, id);
        // A child waiting on this group as its parent cannot merge: it
        // carries on as an ordinary group would not; deleting it is simpler.
        // Its consumers are let go (a leave each, their nodes alive), so they
        // join again and get an ordinary group: kept without one they would
        // never get data.
        for (auto it2 = p.groups.begin(); it2 != p.groups.end();)
            if (it2->second.parent == id && it2->second.type == 0) {
                uint32_t cid = it2->first;
                std::vector<int> orphans;
                for (auto &[f, k] : p.consumers)
                    if (k.ug == cid)
                        orphans.push_back(f);
                for (int f : orphans) {
                    bury_consumer_locked(p, p.consumers[f]);
                    queue_leave_locked(p, p.consumers[f].node, false);
                    epoll_ctl(p.efd, EPOLL_CTL_DEL, f, nullptr);
                    close_consumer_fd_locked(p, f);
                    p.consumers.erase(f);
                }
                it2 = erase_group_locked(p, it2);
                queue_ug_locked(p, FUNDLE_CB_DELETE_UG, cid);
            } else
                ++it2;
    } else {
        check_resume_locked(p, git->second);
        try_merge_locked(p, git->second);
    }
}

// Resume lists carry group ids in 16 bits: ids stay below 0x10000 (from 16,
// below which the RIB keeps its own), skipping those in use. 0: none free.
uint32_t new_group_id_locked(producer &p)
{
    for (uint32_t n = 0; n < 0x10000u; n++) {
        uint32_t id = p.next_id++;
        if (p.next_id > 0xffffu)
            p.next_id = 16;
        if (!p.groups.count(id))
            return id;
    }
    return 0;
}

void hello_locked(producer &p, consumer &c, const fundle_consumer_msg_t &m)
{
    c.node = m.node_id;
    c.hello = true;
    c.joined_ns = mono_ns();
    for (uint32_t i = 0; i < m.num_ranges; i++)
        c.ranges.emplace_back(m.ranges[i][0], m.ranges[i][1]);
    group *parent = nullptr;
    for (auto &[id, g] : p.groups)
        if (g.type == 1 && !g.phantom && g.ranges == c.ranges) {
            parent = &g;
            break;
        }
    group g;
    g.id = new_group_id_locked(p);
    if (!g.id) {
        fprintf(stderr, "fundle: no group id left for node 0x%x; closed\n", m.node_id);
        drop_consumer_locked(p, c.fd, false);
        return;
    }
    g.ranges = c.ranges;
    g.type = parent ? 0 : 1;
    g.parent = parent ? parent->id : 0;
    c.ug = g.id;
    c.acked = 0;
    uint32_t id = g.id, pid = g.parent;
    p.groups.emplace(id, std::move(g));
    // Freeze both at creation, without inheriting the parent's markers:
    // this producer keeps no copy of what the parent's consumers got, so
    // the child reads the tables from the start up to its parent.
    queue_create_locked(p, p.groups[id], parent ? 0x1u : 0u, {c.node});
    if (parent)
        queue_flush_locked(p, id, pid, 1);  // the parent has nothing in flight to flush
}

// The group is announced again, with its consumers' nodes: the RIB then
// registers its tables anew and sends them from the start.
void reannounce_locked(producer &p, uint32_t id)
{
    auto it = p.groups.find(id);
    if (it == p.groups.end())
        return;
    std::vector<uint32_t> nodes;
    for (auto &[fd, c] : p.consumers)
        if (c.ug == id && std::find(nodes.begin(), nodes.end(), c.node) == nodes.end())
            nodes.push_back(c.node);
    queue_create_locked(p, it->second, 0, nodes);
}

// A consumer's refusal, or its take-back (FUNDLE_REFUSAL_WITHDRAWN), of
// an object (p.mu held); one of another group or of a buffer not sent yet
// is not kept.
void refusal_locked(producer &p, consumer &c, fundle_consumer_msg_t &m)
{
    auto git = p.groups.find(c.ug);
    // One that names the child it merged from is of a buffer it had
    // acknowledged (the merge waits for that): late, and of the parent
    // as of its first buffer, as the child's refusals are.
    const bool of_child = c.merged_from && m.ug_id == c.merged_from && m.ug_id != c.ug;
    if (of_child) {
        if (m.seq > c.merged_seq)
            return;
        m.seq = 0;
    } else if (m.ug_id != c.ug || git == p.groups.end() || m.seq > git->second.seq)
        return;
    if (git == p.groups.end())
        return;
    group &gr = git->second;
    if (m.object & FUNDLE_REFUSAL_WITHDRAWN) {
        // Installed since: a cookie answered later must not name it.
        const uint8_t object = m.object & ~FUNDLE_REFUSAL_WITHDRAWN;
        const refusal_key k = key_of(m.tableid, object, m.prefix_len, m.prefix, c.gen);
        if (auto kt = gr.kept.find(k); kt != gr.kept.end()) {
            for (kept_refusal &e : gr.refusals) {
                const fundle_refusal_t &x = e.r;
                if (!e.gone && e.by == c.gen && x.seq <= m.seq && x.tableid == m.tableid && x.object == object &&
                    x.prefix_len == m.prefix_len && memcmp(x.prefix, m.prefix, 16) == 0) {
                    e.gone = true;
                    gr.live--;
                    if (!--kt->second)
                        break;
                }
            }
            if (!kt->second)
                gr.kept.erase(kt);
            trim_gone_locked(gr);
        }
        auto d = gr.dropped.find(k);
        if (d != gr.dropped.end() && d->second.seq_max <= m.seq)
            gr.dropped.erase(d);
        return;
    }
    fundle_refusal_t r{};
    r.seq = m.seq;
    r.tableid = m.tableid;
    r.object = m.object;
    r.prefix_len = m.prefix_len;
    memcpy(r.prefix, m.prefix, 16);
    memcpy(r.why, m.why, sizeof r.why);
    r.late = of_child || m.seq <= c.acked;
    if (gr.live >= FUNDLE_REFUSALS_KEPT)
        drop_oldest_locked(gr);
    keep_refusal_locked(gr, mono_ns(), r, c.gen);
}

void consumer_packet_locked(producer &p, int fd, const uint8_t *buf, size_t n)
{
    auto it = p.consumers.find(fd);
    if (it == p.consumers.end())
        return;
    consumer &c = it->second;
    fundle_consumer_msg_t m;
    if (fundle_decode_consumer_msg(buf, n, &m) != 0 || (m.type == FUNDLE_MSG_HELLO) == c.hello) {
        // Garbage, a second hello, or data before the hello: the consumer
        // goes, as if it had closed.
        fprintf(stderr, "fundle: consumer on %d sent a malformed or unexpected message; closed\n", fd);
        drop_consumer_locked(p, fd, false);
        return;
    }
    switch (m.type) {
    case FUNDLE_MSG_HELLO:
        hello_locked(p, c, m);
        break;
    case FUNDLE_MSG_ACK: {
        if (m.ug_id != c.ug)
            break;  // a late ack of the group it left
        auto git = p.groups.find(c.ug);
        if (git == p.groups.end() || m.seq > git->second.seq || m.seq < c.acked)
            break;
        c.merged_from = 0;  // it reads the parent's buffers now
        const uint32_t was = acked_locked(p, git->second);
        c.acked = m.seq;
        // Whoever waits on forwarding (feedback cookies) looks again now,
        // not at its next timer.
        if (acked_locked(p, git->second) != was && !p.acked_queued && p.cfg.cbs[FUNDLE_CB_ACKED]) {
            p.acked_queued = true;
            queue_ug_locked(p, FUNDLE_CB_ACKED, git->first);
        }
        check_resume_locked(p, git->second);
        try_merge_locked(p, git->second);
        break;
    }
    case FUNDLE_MSG_REFUSED:
        refusal_locked(p, c, m);
        break;
    case FUNDLE_MSG_REFUSALS: {
        // Checked whole before any of them counts.
        static thread_local std::vector<fundle_consumer_msg_t> many(FUNDLE_REFUSALS_PER_PACKET);
        const int n_many = fundle_decode_refusals(buf, n, many.data());
        if (n_many < 0) {
            fprintf(stderr, "fundle: consumer on %d sent a malformed refusals message; closed\n", fd);
            drop_consumer_locked(p, fd, false);
            return;
        }
        for (int i = 0; i < n_many; i++)
            refusal_locked(p, c, many[(size_t)i]);
        break;
    }
    case FUNDLE_MSG_CONTROL:
        if (m.command == FUNDLE_CTRL_OBITUARY)
            enqueue_locked(p, msg_new(FUNDLE_CB_OBITUARY));
        else if (m.command == FUNDLE_CTRL_RESET && c.ug)
            reannounce_locked(p, c.ug);
        break;
    }
}

// Epoll tags: a consumer's carries its generation beside the descriptor, so
// an event still in hand after another thread closed that consumer (a failed
// send) is seen to be stale even once the number belongs to someone else.
constexpr uint64_t k_tag_listen = ~0ull;
constexpr uint64_t k_tag_stop = ~0ull - 1;

uint64_t consumer_tag(const consumer &c) { return c.gen << 32 | (uint32_t)c.fd; }

// Tests only: called before the reader takes a consumer's message.
std::atomic<void (*)(void)> g_read_hold{nullptr};

// What the consumers sent and the reader has not taken yet, taken now
// (lock held). A consumer sends a refusal or take-back to this producer
// before it acknowledges the change that caused it to another (a gRIBI
// next hop's): whoever asks for refusals after that acknowledgement must
// see them, however far behind the reader is.
void take_pending_locked(producer &p)
{
    static thread_local std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    std::vector<int> fds;
    for (const auto &[fd, c] : p.consumers)
        fds.push_back(fd);
    for (int fd : fds) {
        while (p.consumers.count(fd)) {
            ssize_t r = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (r <= 0)
                break;  // nothing more, or gone: the reader sees to it
            consumer_packet_locked(p, fd, buf.data(), (size_t)r > buf.size() ? buf.size() + 1 : (size_t)r);
        }
    }
}

void io_loop(int lfd, int efd, std::promise<void> *started)
{
    producer &p = P();
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    started->set_value();
    for (;;) {
        epoll_event ev[16];
        int n = epoll_wait(efd, ev, 16, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        for (int i = 0; i < n; i++) {
            uint64_t tag = ev[i].data.u64;
            if (tag == k_tag_stop)
                return;
            if (tag == k_tag_listen) {
                int cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (cfd < 0)
                    continue;
                if (!fundle_sock_peer_allowed(cfd)) {
                    close(cfd);
                    continue;
                }
                int sz = 4 << 20;
                setsockopt(cfd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
                std::lock_guard<std::mutex> g(p.mu);
                consumer &c = p.consumers[cfd] = consumer{cfd, p.next_gen++, 0, 0, 0, false, {}};
                epoll_event e{};
                e.events = EPOLLIN | EPOLLRDHUP;
                e.data.u64 = consumer_tag(c);
                if (epoll_ctl(efd, EPOLL_CTL_ADD, cfd, &e) != 0) {
                    close(cfd);
                    p.consumers.erase(cfd);
                }
                continue;
            }
            if (void (*hold)(void) = g_read_hold.load())
                hold();
            // Read under the lock every closer takes, and only a consumer
            // still open: the number may be another socket of this process.
            int fd = (int)(uint32_t)tag;
            std::lock_guard<std::mutex> g(p.mu);
            auto it = p.consumers.find(fd);
            if (it == p.consumers.end() || consumer_tag(it->second) != tag)
                continue;
            ssize_t r = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (r < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (r <= 0) {
                drop_consumer_locked(p, fd, true);
                continue;
            }
            consumer_packet_locked(p, fd, buf.data(), (size_t)r > buf.size() ? buf.size() + 1 : (size_t)r);
        }
    }
}

// Writes the queued buffers in order. A consumer whose write fails is let
// go once the socket is no longer held (gone, or too far behind), and gets
// nothing more meanwhile: a later buffer without the one lost would leave
// it short of routes.
void writer_loop()
{
    producer &p = P();
    std::vector<std::pair<int, uint64_t>> failed;
    std::vector<std::pair<std::pair<int, uint64_t>, bool>> to_drop;
    for (;;) {
        {
            std::unique_lock<std::mutex> o(p.out_mu);
            p.out_cv.wait(o, [&] { return p.out_stop || !p.out.empty() || !to_drop.empty(); });
            if (p.out_stop)
                return;
        }
        if (to_drop.empty()) {
            if (fundle_producer_writer_test_point)
                fundle_producer_writer_test_point("write");
            std::unique_lock<std::mutex> w(p.wire_mu);
            producer::outgoing x;
            {
                std::lock_guard<std::mutex> o(p.out_mu);
                if (p.out.empty())
                    continue;
                x = std::move(p.out.front());
                p.out.pop_front();
            }
            for (const auto &t : x.to) {
                if (std::find(failed.begin(), failed.end(), t) != failed.end())
                    continue;
                if (send(t.first, x.buf.data(), x.len, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
                    failed.push_back(t);
                    to_drop.push_back({t, errno == EPIPE || errno == ECONNRESET});
                }
            }
            w.unlock();
            std::lock_guard<std::mutex> o(p.out_mu);
            if (p.spare.size() < FUNDLE_MAX_UNACKED)
                p.spare.push_back(std::move(x.buf));
        }
        if (!to_drop.empty()) {
            // p.mu before the socket's lock: taken with neither held.
            std::lock_guard<std::mutex> g(p.mu);
            for (const auto &[t, peer_gone] : to_drop) {
                auto it = p.consumers.find(t.first);
                if (it != p.consumers.end() && it->second.gen == t.second)
                    drop_consumer_locked(p, t.first, peer_gone);
                failed.erase(std::remove(failed.begin(), failed.end(), t), failed.end());
            }
            to_drop.clear();
        }
    }
}

void writer_stop(producer &p)
{
    {
        std::lock_guard<std::mutex> o(p.out_mu);
        p.out_stop = true;
    }
    p.out_cv.notify_all();
    if (p.writer.joinable())
        p.writer.join();
    std::lock_guard<std::mutex> o(p.out_mu);
    p.out.clear();
    p.out_stop = false;
    p.wake_owed = false;
}

int hook_pulse(event_context_t *ctx, void *)
{
    producer &p = P();
    return p.cfg.hook ? p.cfg.hook(ctx, p.cfg.hook_arg) : 0;
}
}  // namespace

extern "C" {

void (*fundle_producer_writer_test_point)(const char *point);

int producer_bstate_init(const fundle_producer_cfg_t *cfg)
{
    if (!cfg || cfg->service_index >= FUNDLE_SERVICES || !cfg->source)
        return -1;
    producer &p = P();
    std::lock_guard<std::mutex> g(p.mu);
    p.cfg = *cfg;
    p.configured = true;
    return 0;
}

int init_fundle_transport_interfaces(void)
{
    producer &p = P();
    std::lock_guard<std::mutex> g(p.mu);
    if (!p.configured)
        return -1;
    if (p.cfg.evm && p.pulse < 0) {
        p.pulse = event_async_attach(p.cfg.evm, EVENT_ASYNC_ANY, hook_pulse, nullptr);
        if (p.pulse < 0)
            return -1;
    }
    return 0;
}

int producer_init_fundles(void)
{
    producer &p = P();
    std::lock_guard<std::mutex> g(p.mu);
    if (!p.configured)
        return -1;
    if (p.lfd >= 0)
        return 0;
    char plat[128], path[PLAT_PATH_MAX];
    snprintf(plat, sizeof plat, "/dev/fundle/%s", fundles_name[p.cfg.service_index]);
    if (plat_path(plat, path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
        return -1;
    p.lfd = fundle_sock_listen(path, 64);
    if (p.lfd < 0)
        return -1;
    p.efd = epoll_create1(EPOLL_CLOEXEC);
    p.stopfd = p.efd < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = k_tag_listen;
    bool ok = p.stopfd >= 0 && epoll_ctl(p.efd, EPOLL_CTL_ADD, p.lfd, &e) == 0;
    e.data.u64 = k_tag_stop;
    ok = ok && epoll_ctl(p.efd, EPOLL_CTL_ADD, p.stopfd, &e) == 0;
    if (!ok) {
        // Without its loop no consumer would ever be heard: leave nothing
        // half made, so a later call starts again.
        int err = errno;
        fprintf(stderr, "fundle: cannot start the producer's event loop: %s\n", strerror(err));
        for (int *fd : {&p.stopfd, &p.efd, &p.lfd})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        unlink(path);
        errno = err;
        return -1;
    }
    // Returns once the loop is set up and idle: a process that forks right
    // after start-up (a test's consumer child) then never copies a thread
    // caught inside the allocator.
    std::promise<void> started;
    std::future<void> up = started.get_future();
    p.io = std::thread(io_loop, p.lfd, p.efd, &started);
    up.wait();
    p.writer = std::thread(writer_loop);
    return 0;
}

void terminate_producer_fundle(void)
{
    producer &p = P();
    std::thread io;
    {
        std::lock_guard<std::mutex> g(p.mu);
        if (p.lfd < 0)
            return;
        uint64_t one = 1;
        if (write(p.stopfd, &one, sizeof one) < 0) {
            // The eventfd cannot be full after one write; nothing to do.
        }
        io = std::move(p.io);
    }
    if (io.joinable())
        io.join();
    writer_stop(p);
    std::lock_guard<std::mutex> g(p.mu);
    // The socket goes before the consumers do, so one that sees its
    // connection end finds no listener of the old producer to join.
    close(p.lfd);
    p.lfd = -1;
    for (auto &[fd, c] : p.consumers) {
        bury_consumer_locked(p, c);
        close(fd);
    }
    p.consumers.clear();
    for (auto it = p.groups.begin(); it != p.groups.end();)
        it = erase_group_locked(p, it);
    for (fundle_ctrl_msg *m : p.queue)
        free(m);
    p.queue.clear();
    p.acked_queued = false;
    close(p.efd);
    close(p.stopfd);
    p.efd = p.stopfd = -1;
}

fundle_ctrl_msg_t *fundle_dequeue_msg_to_producer(void)
{
    producer &p = P();
    std::lock_guard<std::mutex> g(p.mu);
    if (p.queue.empty())
        return nullptr;
    fundle_ctrl_msg *m = p.queue.front();
    p.queue.pop_front();
    if (m->slot == FUNDLE_CB_ACKED)
        p.acked_queued = false;  // acknowledgements from here on queue another
    return m;
}

int process_fundles_ctrl_msg(fundle_ctrl_msg_t *m)
{
    if (!m)
        return -1;
    producer &p = P();
    fundle_producer_cb_t cb;
    {
        std::lock_guard<std::mutex> g(p.mu);
        cb = m->slot < FUNDLE_CB_SLOTS ? p.cfg.cbs[m->slot] : nullptr;
    }
    int rc = cb ? cb(&m->u) : 0;
    free(m);
    return rc;
}

int producer_get_free_data_buf_desc(uint32_t ug_id, uint32_t size, uint8_t **buf, uint32_t *hdr_space)
{
    producer &p = P();
    if (size > 0xc000u)
        return -1;
    std::lock_guard<std::mutex> g(p.mu);
    auto it = p.groups.find(ug_id);
    group *gr;
    if (it == p.groups.end()) {
        // Groups the producer did not make (the checker's) send into a
        // buffer that goes nowhere.
        group x;
        x.id = ug_id;
        x.type = 1;
        x.phantom = true;
        gr = &p.groups.emplace(ug_id, std::move(x)).first->second;
    } else
        gr = &it->second;
    if (gr->seq - acked_locked(p, *gr) >= FUNDLE_MAX_UNACKED) {
        gr->refused = true;
        return -1;
    }
    gr->buf.resize(FUNDLE_DATA_HDR_LEN + size);
    gr->lent = true;
    *buf = gr->buf.data();
    *hdr_space = FUNDLE_DATA_HDR_LEN;
    return 0;
}

void fundle_producer_set_fundle_header(uint32_t ug_id, uint32_t tableid, uint32_t priority, uint8_t *buf)
{
    fundle_put_data_header(buf, 0, ug_id, tableid, 0, priority);
}

namespace {
int data_send(uint32_t ug_id, uint32_t len, uint8_t *buf, bool more)
{
    producer &p = P();
    std::lock_guard<std::mutex> g(p.mu);
    auto it = p.groups.find(ug_id);
    if (it == p.groups.end() || buf != it->second.buf.data()) {
        p.orphan_bufs.erase(buf);  // its group went while it was being filled
        return -1;
    }
    if (FUNDLE_DATA_HDR_LEN + (uint64_t)len > it->second.buf.size())
        return -1;
    group &gr = it->second;
    gr.lent = false;
    uint32_t seq = ++gr.seq;
    fundle_patch_data_header(buf, FUNDLE_DATA_HDR_LEN + len, seq);
    producer::outgoing x;
    for (auto &[fd, c] : p.consumers)
        if (c.ug == ug_id)
            x.to.emplace_back(fd, c.gen);
    if (x.to.empty())
        return 0;
    x.len = FUNDLE_DATA_HDR_LEN + len;
    x.buf = std::move(gr.buf);
    {
        std::lock_guard<std::mutex> o(p.out_mu);
        if (!p.spare.empty()) {
            gr.buf = std::move(p.spare.back());
            p.spare.pop_back();
        }
        // With nothing queued before it the writer sleeps: it may sleep on
        // until the next buffer, one at most.
        const bool defer = more && p.out.empty() && !p.wake_owed;
        p.out.push_back(std::move(x));
        p.wake_owed = defer;
        if (defer)
            return 0;
    }
    p.out_cv.notify_one();
    return 0;
}
}  // namespace

int producer_data_send(uint32_t ug_id, uint32_t len, uint8_t *buf) { return data_send(ug_id, len, buf, false); }

int producer_data_send_more(uint32_t ug_id, uint32_t len, uint8_t *buf) { return data_send(ug_id, len, buf, true); }

void producer_data_wake(void)
{
    producer &p = P();
    {
        std::lock_guard<std::mutex> o(p.out_mu);
        if (!p.wake_owed)
            return;
        p.wake_owed = false;
    }
    p.out_cv.notify_one();
}

uint32_t fundle_producer_last_seq(uint32_t ug_id)
{
    producer &p = P();
    std::lock_guard<std::mutex> g(p.mu);
    auto it = p.groups.find(ug_id);
    return it == p.groups.end() ? 0 : it->second.seq;
}

uint32_t fundle_producer_acked_seq(uint32_t ug_id)
{
    producer &p = P();
    std::lock_guard<std::mutex> g(p.mu);
    auto it = p.groups.find(ug_id);
    return it == p.groups.end() ? 0 : acked_locked(p, it->second);
}

void fundle_producer_read_hold_set(void (*hold)(void)) { g_read_hold.store(hold); }

size_t fundle_producer_refusals(uint32_t ug_id, uint32_t tableid, uint64_t since_ns, uint32_t seq,
                                fundle_refusal_t *out, size_t max, int *more)
{
    producer &p = P();
    std::lock_guard<std::mutex> g(p.mu);
    take_pending_locked(p);
    *more = 0;
    auto it = p.groups.find(ug_id);
    if (it == p.groups.end())
        return 0;
    const group &gr = it->second;
    if (auto l = gr.lost_ns.find(tableid); l != gr.lost_ns.end() && l->second >= since_ns)
        *more = 1;
    size_t n = 0;
    for (const auto &[at, r, gone, by] : gr.refusals) {
        if (gone || at < since_ns || r.tableid != tableid || r.seq > seq)
            continue;
        if (n == max) {
            *more = 1;
            return n;
        }
        out[n] = r;
        out[n++].at_ns = at;
    }
    // One let go of the kept that may be of this answer is named by a
    // later refusal of the same object and kind, kept and named here, or
    // is more.
    const refusal_key lo{tableid, 0, 0, {}};
    std::map<refusal_key, uint8_t> named;
    for (auto d = gr.dropped.lower_bound(lo); !*more && d != gr.dropped.end() && d->first.tableid == tableid; ++d) {
        if (d->second.at_ns < since_ns || d->second.seq_min > seq)
            continue;
        if (named.empty())
            for (size_t i = 0; i < n; i++)
                named[key_of(out[i].tableid, out[i].object, out[i].prefix_len, out[i].prefix)] |= kind_of(out[i]);
        refusal_key of = d->first;
        of.by = 0;
        auto x = named.find(of);
        if (x == named.end() || (d->second.kinds & ~x->second))
            *more = 1;
    }
    return n;
}

int fundle_producer_refusals_gone(uint32_t tableid, uint64_t since_ns, const uint32_t *whole_ugs, size_t n)
{
    producer &p = P();
    std::lock_guard<std::mutex> g(p.mu);
    take_pending_locked(p);
    int missed = 0;
    if (auto l = p.gone_lost.find(tableid); l != p.gone_lost.end() && l->second >= since_ns)
        missed = 1;
    const uint32_t *end = whole_ugs + (whole_ugs ? n : 0);
    for (auto it = p.gone.lower_bound({tableid, 0}); it != p.gone.end() && it->first.first == tableid;) {
        const uint32_t node = it->first.second;
        const producer::buried &b = it->second;
        const bool covered = std::any_of(p.consumers.begin(), p.consumers.end(), [&](const auto &e) {
            const consumer &c = e.second;
            return c.hello && c.node == node && c.joined_ns > b.gone_ns && std::find(whole_ugs, end, c.ug) != end;
        });
        if (covered) {
            it = p.gone.erase(it);
            continue;
        }
        if (b.newest_ns >= since_ns)
            missed = 1;
        ++it;
    }
    return missed;
}

int send_caught_parent_msg(uint32_t ug_id, uint32_t parent_id)
{
    producer &p = P();
    std::lock_guard<std::mutex> g(p.mu);
    auto it = p.groups.find(ug_id);
    if (it == p.groups.end() || it->second.type != 0 || it->second.parent != parent_id)
        return -1;
    it->second.caught = true;
    try_merge_locked(p, it->second);
    return 0;
}

}  // extern "C"

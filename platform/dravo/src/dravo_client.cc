// The client side: one broker channel per process shared by every binding,
// read by one thread at a time: a caller waiting for its reply reads the
// channel itself (so the reply wakes it directly), otherwise the link's
// reader thread does. Whoever reads matches replies to callers and hands
// requests from the broker (provider reads, verifications, applies,
// notifications) to the dispatcher of the event manager named at
// registration.
//
// When the broker goes, whoever reads fails the waiting calls; the reader
// thread then, while this process holds registrations, connects again with
// back-off, registers everything again and tells the reconnect callbacks.
//
// Lock order: Client::mu_ before Link::wmu. Callbacks never run with
// either held.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "backend.h"
#ifdef DRAVO_HAVE_EVENT
#include "event_mgr.h"
#endif
#include "dravo.h"
#include "dravo_client.h"
#include "dravo_internal.h"
#include "dravo_path.h"
#include "dravo_wire.h"
#include "plat_root.h"
#include "plat_unix.h"

using namespace dravo_wire;
using namespace dravo_internal;

namespace {

thread_local std::string t_last_message;
// The calling thread's read observer (dravo_read_observe).
thread_local dravo_read_fn t_read_fn = nullptr;
thread_local void *t_read_ctx = nullptr;
// The calling thread's reply-near hook (dravo_reply_near). One word, not
// two: the plug-ins that carry this client keep their thread-local block
// at a size the sanitized builds' leak checker reads right (a block a
// word larger was taken for another library's header, and the check
// crashed at exit).
thread_local const dravo_reply_near_t *t_near = nullptr;

void observe_read(const std::string &full)
{
    if (t_read_fn)
        t_read_fn(t_read_ctx, full.c_str());
}

// Most entries one list call gathers over all its pages.
constexpr size_t kListMax = 1u << 20;

}  // namespace

namespace dravo_internal {

Client *g_client = new Client();

}  // namespace dravo_internal

namespace {

// The next estimate of a low quantile of call times (sixteenths of a
// microsecond) after one that took took_us: a call quicker than it moves
// it down by a step, a slower one up by a ninth of a step, so about one in
// ten calls is quicker. The step is a share of the estimate: it follows a
// disk that speeds up within some tens of calls and one that slows within
// some hundreds, and meanwhile the look starts no earlier than
// kLookBeforeUs before the usual time.
int64_t next_early16(int64_t q, int64_t took_us)
{
    int64_t t = took_us * 16;
    if (q <= 0)
        return t;
    int64_t step = std::max<int64_t>(16, q / 32);
    return t < q ? std::max(t, q - step) : q + std::max<int64_t>(1, step / 9);
}

// How long a call waits for its reply (tests shorten it).
std::chrono::milliseconds call_limit()
{
    static const std::chrono::milliseconds limit = [] {
        const char *t = getenv("DRAVO_CALL_TIMEOUT_MS");
        long v = t ? strtol(t, nullptr, 10) : 0;
        return std::chrono::milliseconds(v > 0 && v <= 600000 ? v : 60000);
    }();
    return limit;
}

}  // namespace

namespace dravo_internal {

zumet Client::ensure()
{
    std::unique_lock<std::mutex> g(mu_);
    if (link_)
        return 0;
    return connect_locked();
}

void Client::hint(Out &o)
{
    LinkP link;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!link_ || link_->callers > 0)
            return;
        link = link_;
    }
    (void)link->write(o.frame());
}

// Called with mu_ held. Connects, says hello and registers again what this
// process held before a broker restart.
zumet Client::connect_locked()
{
    char path[PLAT_PATH_MAX];
    if (plat_path(DRAVO_SOCK_PATH, path, sizeof path) != 0) {
        t_last_message = std::string("no socket path under the runtime root: ") + strerror(errno);
        return DRAVO_ERR_NO_BROKER;
    }
    int fd = plat_unix_connect(path, 0);
    if (fd < 0) {
        t_last_message = std::string("connect ") + path + ": " + strerror(errno);
        return DRAVO_ERR_NO_BROKER;
    }
    auto link = std::make_shared<Link>();
    link->fd = fd;
    link_ = link;
    std::thread([this, link] { reader(link); }).detach();
    Out h(HELLO, 0);
    h.str(plat_node_name());
    link->write(h.frame());
    for (auto &kv : regs_) {
        Out o(kv.second.kind == RK_VERIFY ? REG_VERIFY : kv.second.kind == RK_EDM ? REG_EDM : REG_NOTIFY, 0);
        register_msg(o, kv.first, kv.second);
        link->write(o.frame());
    }
    return 0;
}

void Client::register_msg(Out &o, uint32_t id, const LocalReg &reg)
{
    o.u32(id);
    o.str(reg.root);
    o.u32(reg.mask);
    o.u32(static_cast<uint32_t>(reg.pats.size()));
    for (auto &p : reg.pats)
        o.str(p);
}

zumet Client::call(Out &o, Reply *r)
{
    Pending p;
    uint32_t id;
    LinkP link;
    bool reads, kick, alone;
    {
        std::unique_lock<std::mutex> g(mu_);
        if (!link_) {
            zumet st = connect_locked();
            if (st)
                return st;
        }
        id = next_id_++;
        if (next_id_ == 0)
            next_id_ = 1;
        pending_[id] = &p;
        link = link_;
        p.link = link.get();
        link->callers++;
        // Nobody reads: this caller will once its request is out; else it
        // sleeps until its reply or its turn to read comes.
        reads = !link->reading;
        if (reads)
            link->reading = true;
        else
            p.asleep = true;
        kick = link->thread_reads;
        alone = link->callers == 1;
    }
    // The request id sits right after the length and the type.
    std::string frame = o.frame();
    for (int i = 0; i < 4; i++)
        frame[5 + i] = static_cast<char>((id >> (8 * i)) & 0xff);
    bool sent = link->write(frame);
    // The reader thread is asked to leave once the request is on its way:
    // the hand-over overlaps the broker's work, and the request does not
    // wait for it. A reply the thread still catches reaches us through it.
    if (sent && kick && link->wake >= 0)
        (void)!eventfd_write(link->wake, 1);
    auto start = std::chrono::steady_clock::now();
    const auto limit = call_limit();
    auto deadline = start + limit;
    uint8_t type = static_cast<uint8_t>(frame[4]);
    int64_t usual = usual_us_[type].load(std::memory_order_relaxed);
    int64_t early16 = early16_[type].load(std::memory_order_relaxed);
    int64_t early = std::clamp(early16 / 16, usual - kLookBeforeUs, usual);
    int64_t oversleep = std::clamp<int64_t>(oversleep_us_.load(std::memory_order_relaxed), 0, kOversleepMostUs);
    // Looking early for a late reply pays only for a caller alone; with
    // others waiting, their replies keep the channel busy anyway.
    bool late = alone && usual > kLateFromUs;
    using us = std::chrono::microseconds;
    auto wake_at = start + us(early - kLateLeadUs - oversleep);
    auto look_until = start + us(usual + kLateTailUs);
    bool slept = false;
    // A slot among the lookers, taken once; none free: this caller sleeps.
    bool looker = false, asked = false;
    bool near = true;  // the reply-near hook is still to run
    auto take_look = [&](bool *held) {
        if (!asked) {
            asked = true;
            *held = looking_.fetch_add(1, std::memory_order_acq_rel) < kLookers;
            if (!*held)
                looking_.fetch_sub(1, std::memory_order_acq_rel);
        }
        return *held;
    };
    std::unique_lock<std::mutex> g(mu_, std::defer_lock);
    while (sent) {
        if (!reads) {
            bool woke = sleep_word(&p.word, 0, deadline);
            g.lock();
            if (p.done || link->dead || !woke)
                break;
            if (!link->reading) {
                link->reading = reads = true;
                p.asleep = false;
            } else {
                p.word.store(0, std::memory_order_relaxed);
            }
            g.unlock();
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        bool alive = true;
        if (left.count() > 0) {
            if (late && now < wake_at) {
                alive = read_step_us(*link, std::chrono::duration_cast<us>(wake_at - now).count(), false);
                slept = true;
            } else if (late && now < look_until && take_look(&looker)) {
                if (std::exchange(near, false) && t_near)
                    t_near->fn(t_near->ctx);
                alive = read_step_us(*link, 0, false);
                sched_yield();
            } else {
                // The look is over: its slot goes to the next caller.
                if (looker) {
                    looking_.fetch_sub(1, std::memory_order_acq_rel);
                    looker = false;
                }
                alive = read_step(*link, static_cast<int>(left.count()) + 1, false);
            }
        }
        g.lock();
        if (std::exchange(slept, false) && !p.done)
            note_oversleep(std::chrono::steady_clock::now() - wake_at);
        if (!alive)
            link_down_locked(link);
        if (p.done || link->dead || left.count() <= 0)
            break;
        g.unlock();
    }
    if (!g.owns_lock())
        g.lock();
    if (reads)
        link->reading = false;
    p.asleep = false;
    if (looker)
        looking_.fetch_sub(1, std::memory_order_acq_rel);
    // A call ended by the link going down says nothing of the usual time.
    if (p.done && sent && p.r.status != DRAVO_ERR_NO_BROKER) {
        int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                           .count();
        usual_us_[type].store(usual == 0 ? took : (7 * usual + took) / 8, std::memory_order_relaxed);
        early16_[type].store(next_early16(early16, took), std::memory_order_relaxed);
    }
    pending_.erase(id);
    link->callers--;
    // The next caller or the reader thread takes the channel over; woken
    // with the lock let go, so it need not wait for it.
    Wake w = hand_over_locked(link.get());
    g.unlock();
    w.run(cv_);
    if (!p.done) {
        // Said as it happened: a broker that was reached but did not answer
        // in time is not one that cannot be reached.
        if (!sent) {
            t_last_message = "request not sent: the connection to the broker ended";
            return DRAVO_ERR_NO_BROKER;
        }
        t_last_message = "no reply from the broker within " +
                         (limit.count() % 1000 ? std::to_string(limit.count()) + " ms"
                                               : std::to_string(limit.count() / 1000) + " s");
        return DRAVO_ERR_TIMEOUT;
    }
    *r = std::move(p.r);
    return 0;
}

void Client::send_async(Out &o)
{
    LinkP link;
    {
        std::lock_guard<std::mutex> g(mu_);
        link = link_;
    }
    if (link)
        link->write(o.frame());
}

zumet Client::add_reg(uint32_t id, const LocalReg &reg)
{
    // Connect first: a connect replays the registrations already held.
    zumet cst = ensure();
    if (cst)
        return cst;
    {
        std::lock_guard<std::mutex> g(mu_);
        regs_[id] = reg;
    }
    Out o(reg.kind == RK_VERIFY ? REG_VERIFY : reg.kind == RK_EDM ? REG_EDM : REG_NOTIFY, 0);
    register_msg(o, id, reg);
    Reply r;
    zumet st = call(o, &r);
    if (!st)
        st = r.status;
    if (st) {
        std::lock_guard<std::mutex> g(mu_);
        regs_.erase(id);
        t_last_message = r.text;
    }
    return st;
}

zumet Client::remove_reg(dravo_conn_t conn, uint32_t id)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = regs_.find(id);
        if (it == regs_.end() || it->second.conn != conn)
            return DRAVO_ERR_NOT_FOUND;
        regs_.erase(it);
    }
    Out o(UNREG, 0);
    o.u32(id);
    Reply r;
    zumet st = call(o, &r);
    return st ? st : r.status;
}

void Client::drop_conn_regs(dravo_conn_t conn)
{
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto &kv : regs_)
            if (kv.second.conn == conn)
                ids.push_back(kv.first);
    }
    for (uint32_t id : ids)
        remove_reg(conn, id);
}

// Waits up to ms for the channel (and, for the reader thread, its wake),
// reads what is there and hands each whole frame on. False when the link is
// finished.
bool Client::read_step(Link &l, int ms, bool thread)
{
    return read_step_us(l, ms < 0 ? -1 : static_cast<int64_t>(ms) * 1000, thread);
}

bool Client::read_step_us(Link &l, int64_t us, bool thread)
{
    pollfd pf[2] = {{l.fd, POLLIN, 0}, {l.wake, POLLIN, 0}};
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    int n = ppoll(pf, thread && l.wake >= 0 ? 2 : 1, us < 0 ? nullptr : &ts, nullptr);
    if (n < 0)
        return errno == EINTR;
    if (thread && (pf[1].revents & POLLIN)) {
        eventfd_t v;
        (void)!eventfd_read(l.wake, &v);
    }
    if (!pf[0].revents)
        return true;
    ssize_t got = recv(l.fd, l.tmp.data(), l.tmp.size(), MSG_DONTWAIT);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0)
        return false;
    l.buf.append(l.tmp.data(), static_cast<size_t>(got));
    size_t off = 0;
    bool bad = false;
    std::vector<std::pair<uint32_t, Reply>> replies;
    while (l.buf.size() - off >= 4) {
        plat_cursor c;
        cursor_init(&c, l.buf.data() + off, 4);
        uint32_t len;
        cursor_get_u32_le(&c, &len);
        if (len > kFrameMax || len < 5) {
            bad = true;
            break;
        }
        if (static_cast<uint64_t>(l.buf.size() - off) < 4ull + len)
            break;
        on_frame(reinterpret_cast<const uint8_t *>(l.buf.data() + off + 4), len, &replies);
        off += 4 + len;
    }
    deliver(&replies);
    l.buf.erase(0, off);
    return !bad;
}

Wake Client::hand_over_locked(Link *link)
{
    Wake w;
    if (link->reading || link->dead)
        return w;
    for (auto &kv : pending_) {
        Pending *p = kv.second;
        if (p->link == link && p->asleep && !p->done) {
            p->word.store(1, std::memory_order_release);
            w.word = &p->word;
            return w;
        }
    }
    // Callers not yet asleep look for themselves.
    w.thread = link->callers == 0;
    return w;
}

void Client::let_go_locked(dravo_conn_t conn)
{
    std::erase_if(kept_, [conn](Kept &k) {
        std::erase(k.holders, conn);
        if (!k.holders.empty())
            return false;
        ::close(k.fd);
        return true;
    });
}

// The broker went away: fail every waiting call. Called with mu_ held by
// the one that was reading.
void Client::link_down_locked(const LinkP &link)
{
    link->dead = true;
    if (link_ == link)
        link_.reset();
    // A watcher's event thread may still remove or test the number: closing
    // it here would let another open reuse the number under that thread.
    if (!link->handed_to.empty()) {
        if (link->shut_fd())
            kept_.push_back({link->fd, std::move(link->handed_to)});
    } else {
        link->close_fd();
    }
    for (auto &kv : pending_) {
        // Answered already, its caller not yet awake: the answer stands.
        if (kv.second->done)
            continue;
        kv.second->done = true;
        kv.second->r = Reply();
        kv.second->r.status = DRAVO_ERR_NO_BROKER;
        kv.second->r.text = "the connection to the broker ended before its reply";
        // Under the lock: the caller cannot leave meanwhile.
        kv.second->word.store(1, std::memory_order_release);
        wake_word(&kv.second->word);
    }
    cv_.notify_all();
}

void Client::reader(LinkP link)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> g(mu_);
            cv_.wait(g, [&] { return link->dead || (!link->reading && link->callers == 0); });
            if (link->dead)
                break;
            link->reading = link->thread_reads = true;
        }
        bool alive = read_step(*link, -1, true);
        Wake w;
        {
            std::lock_guard<std::mutex> g(mu_);
            link->reading = link->thread_reads = false;
            if (!alive) {
                link_down_locked(link);
                break;
            }
            if (link->callers)
                w = hand_over_locked(link.get());
        }
        w.run(cv_);
    }
    bool again;
    {
        std::lock_guard<std::mutex> g(mu_);
        again = !link_ && (!regs_.empty() || !reconnect_cbs_.empty());
    }
    // Providers, verifiers and subscribers must not wait for this process's
    // next call: connect again now. Otherwise the next call connects.
    if (again)
        reconnect();
}

void Client::reconnect()
{
    auto wait = std::chrono::milliseconds(20);
    for (;;) {
        std::this_thread::sleep_for(wait);
        std::vector<ReconnectCb> cbs;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (link_)
                return;  // a call connected meanwhile (and registered again)
            if (connect_locked() != 0) {
                wait = std::min(wait * 2, std::chrono::milliseconds(2000));
                continue;
            }
            cbs = reconnect_cbs_;
        }
        for (auto &cb : cbs) {
            auto fn = cb.fn;
            void *ctx = cb.ctx;
            dispatch(cb.evm, [fn, ctx] { fn(ctx); });
        }
        return;
    }
}

void Client::deliver(std::vector<std::pair<uint32_t, Reply>> *replies)
{
    if (replies->empty())
        return;
    // Woken once the lock is let go, so that none of them waits for it.
    std::vector<std::atomic<uint32_t> *> wake;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto &[req, r] : *replies) {
            auto it = pending_.find(req);
            if (it == pending_.end())
                continue;
            Pending *p = it->second;
            p->r = std::move(r);
            p->done = true;
            if (p->asleep) {
                p->word.store(1, std::memory_order_release);
                wake.push_back(&p->word);
            }
        }
    }
    replies->clear();
    for (auto *w : wake)
        wake_word(w);
}

void Client::on_frame(const uint8_t *p, size_t n, std::vector<std::pair<uint32_t, Reply>> *replies)
{
    In in(p, n);
    uint8_t type;
    uint32_t req;
    if (!in.u8(&type) || !in.u32(&req))
        return;
    if (type == REPLY) {
        Reply r;
        if (!in.reply(&r) || !in.end())
            return;
        replies->emplace_back(req, std::move(r));
        return;
    }
    deliver(replies);
    uint32_t regid;
    if (!in.u32(&regid))
        return;
    LocalReg reg;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = regs_.find(regid);
        if (it == regs_.end())
            return;
        reg = it->second;
    }
    if (type == EDM_REQ) {
        uint8_t kind;
        uint32_t count;
        auto d = std::make_shared<std::tuple<std::string, std::string, std::string>>();
        int32_t itype;
        if (!in.u8(&kind) || !in.str(&std::get<0>(*d)) || !in.str(&std::get<1>(*d)) || !in.u32(&count) ||
            !in.i32(&itype) || !in.str(&std::get<2>(*d)) || !in.end())
            return;
        dispatch(reg.evm, [reg, req, kind, count, d, itype] {
            dravo_edm_info_t info{};
            info.path = std::get<0>(*d).c_str();
            info.start = std::get<1>(*d).empty() ? nullptr : std::get<1>(*d).c_str();
            info.count = count;
            info.in_type = itype;
            info.in_data = std::get<2>(*d).data();
            info.in_len = static_cast<uint32_t>(std::get<2>(*d).size());
            dravo_edm_fn fn = kind == EDM_GET ? reg.efns.get
                              : kind == EDM_LIST ? reg.efns.list
                              : kind == EDM_DATALIST ? reg.efns.datalist
                                                     : reg.efns.set;
            Reply r;
            r.status = fn ? fn(reg.conn, reg.ctx, &info) : DRAVO_ERR_NOT_SERVED;
            if (kind == EDM_GET && r.status == 0) {
                r.type = info.type;
                if (info.data)
                    r.data.assign(static_cast<const char *>(info.data), info.len);
            }
            if (info.data)
                free(info.data);
            if (info.list) {
                if (r.status == 0)
                    dravo_internal::list_take(info.list, &r.entries, &r.more);
                dravo_edm_list_free(info.list);
            }
            Out o(EDM_REPLY, 0);
            o.u32(req);
            o.reply(r);
            if (o.frame().size() > kFrameMax - 64) {
                // Too large for one frame: the reader gets a clear status instead.
                Reply big;
                big.status = DRAVO_ERR_TOO_BIG;
                big.text = "provider reply too large";
                Out b(EDM_REPLY, 0);
                b.u32(req);
                b.reply(big);
                g_client->send_async(b);
                return;
            }
            g_client->send_async(o);
            note_page_answered(page_with_more(kind, r.more));
        });
        return;
    }
    if (type == VERIFY_REQ || type == APPLY) {
        uint8_t abort_flag = 0;
        if (type == APPLY && !in.u8(&abort_flag))
            return;
        auto d = std::make_shared<std::tuple<std::string, std::string, std::string>>();
        uint32_t flags;
        int32_t ntype, otype;
        if (!in.str(&std::get<0>(*d)) || !in.u32(&flags) || !in.i32(&ntype) || !in.str(&std::get<1>(*d)) ||
            !in.i32(&otype) || !in.str(&std::get<2>(*d)) || !in.end())
            return;
        bool verify = type == VERIFY_REQ;
        dispatch(reg.evm, [reg, req, d, flags, ntype, otype, verify, abort_flag] {
            dravo_change_t chg{};
            chg.path = std::get<0>(*d).c_str();
            chg.flags = flags;
            chg.type = ntype;
            bool del = flags & DRAVO_EVENT_DELETE;
            chg.value = del ? nullptr : std::get<1>(*d).data();
            chg.value_len = static_cast<uint32_t>(std::get<1>(*d).size());
            chg.old_type = otype;
            chg.old_value = otype ? std::get<2>(*d).data() : nullptr;
            chg.old_len = static_cast<uint32_t>(std::get<2>(*d).size());
            if (!verify) {
                if (abort_flag) {
                    if (reg.vfns.abort)
                        reg.vfns.abort(reg.conn, reg.ctx);
                } else if (reg.vfns.apply) {
                    reg.vfns.apply(reg.conn, reg.ctx, &chg);
                }
                return;
            }
            char *msg = nullptr;
            int accept = 1;
            int st = reg.vfns.verify ? reg.vfns.verify(reg.conn, reg.ctx, &chg, &msg, &accept) : 0;
            Out o(VERIFY_REPLY, 0);
            o.u32(req);
            o.u32(static_cast<uint32_t>(st));
            o.u8(accept ? 1 : 0);
            std::string m = msg ? std::string(msg, strnlen(msg, 4095)) : std::string();
            free(msg);
            o.str(m);
            g_client->send_async(o);
        });
        return;
    }
    if (type == NOTIFY) {
        auto d = std::make_shared<std::tuple<std::string, std::string, std::string>>();
        uint32_t flags;
        int32_t itype;
        if (!in.str(&std::get<0>(*d)) || !in.u32(&flags) || !in.i32(&itype) || !in.str(&std::get<1>(*d)) ||
            !in.str(&std::get<2>(*d)) || !in.end())
            return;
        dispatch(reg.evm, [reg, d, flags, itype] {
            dravo_notif_t ev{};
            ev.path = std::get<0>(*d).c_str();
            ev.flags = flags;
            ev.type = itype;
            for (int i = 0; i < 2; i++) {
                const std::string &v = i == 0 ? std::get<1>(*d) : std::get<2>(*d);
                bool present = i == 0 ? !(flags & (DRAVO_EVENT_CREATE)) && !v.empty()
                                      : !(flags & DRAVO_EVENT_DELETE);
                ev.value[i] = present ? v.data() : nullptr;
                ev.len[i] = present ? static_cast<uint32_t>(v.size()) : 0;
            }
            if (reg.nfn)
                reg.nfn(reg.conn, reg.ctx, &ev);
        });
    }
}

bool conn_ok(dravo_conn_t c) { return c && c->bound; }

// Joins a relative path to the connection's root; false when the result is
// not a valid path of the wanted form.
bool full_path(dravo_conn_t c, const char *rel, bool dir, std::string *out)
{
    if (!rel)
        return false;
    std::string r = rel;
    if (!r.empty() && r[0] == '/')
        r.erase(0, 1);
    *out = c->root + r;
    if (dir && out->back() != '/')
        *out += '/';
    return dir ? dravo_path::valid_dir(*out) : dravo_path::valid_item(*out);
}

zumet finish(zumet st, const Reply &r)
{
    if (st)
        return st;
    if (r.status)
        t_last_message = r.text;
    return r.status;
}

}  // namespace dravo_internal

namespace {

// A search reads the folder its pattern's plain start names.
void observe_find(dravo_conn_t conn, const std::string &pat)
{
    if (!t_read_fn)
        return;
    size_t from = !pat.empty() && pat[0] == '^' ? 1 : 0;
    size_t plain = pat.find_first_of(".[]()*+?{}|^$\\", from);
    std::string lead = pat.substr(from, plain == std::string::npos ? std::string::npos : plain - from);
    lead = lead.substr(0, lead.rfind('/') == std::string::npos ? 0 : lead.rfind('/') + 1);
    observe_read(conn->root + (!lead.empty() && lead[0] == '/' ? lead.substr(1) : lead));
}

zumet fetch_list(dravo_conn_t conn, bool find, const std::string &path_or_pat, uint32_t *count,
                 dravo_list_t *list, bool withdata)
{
    uint32_t want = (!count || *count == 0) ? UINT32_MAX : *count;
    std::vector<Entry> all;
    std::string start;
    if (find) {
        observe_find(conn, path_or_pat);
    } else if (t_read_fn) {
        observe_read(path_or_pat);
    }
    for (;;) {
        uint32_t left = want - static_cast<uint32_t>(all.size());
        uint32_t ask = left < DRAVO_PAGE_MAX ? left : DRAVO_PAGE_MAX;
        Out o(find ? FIND : LIST, 0);
        if (find)
            o.str(conn->root);
        o.str(path_or_pat);
        o.str(start);
        o.u32(ask);
        o.u8(withdata ? 1 : 0);
        Reply r;
        zumet st = finish(g_client->call(o, &r), r);
        if (st) {
            if (all.empty())
                return st;
            break;
        }
        size_t before = all.size();
        for (auto &e : r.entries) {
            if (all.size() == want)
                break;
            all.push_back(std::move(e));
        }
        // A provider that does not move past the start name would loop for ever.
        if (!r.more || all.size() == want || all.size() == before || all.back().name == start ||
            all.size() >= kListMax)
            break;
        start = all.back().name;
    }
    if (count)
        *count = static_cast<uint32_t>(all.size());
    *list = dravo_internal::list_make(std::move(all));
    return *list ? 0 : DRAVO_ERR_NO_MEMORY;
}

}  // namespace

// ---- Connections ----

extern "C" zumet _dravo_bind(dravo_conn_t *conn, const char *root, uint32_t mode)
{
    if (!conn || !root)
        return DRAVO_ERR_BAD_REQUEST;
    std::string r = root;
    if (r.empty() || r.back() != '/')
        r += '/';
    if (!dravo_path::valid_root(r))
        return DRAVO_ERR_BAD_PATH;
    t_last_message.clear();
    zumet st = g_client->ensure();
    if (st)
        return st;
    auto *c = new (std::nothrow) dravo_conn;
    if (!c)
        return DRAVO_ERR_NO_MEMORY;
    c->root = r;
    c->mode = mode;
    *conn = c;
    return 0;
}

extern "C" zumet _dravo_unbind(dravo_conn_t conn)
{
    if (!conn_ok(conn))
        return DRAVO_ERR_BAD_REQUEST;
    g_client->drop_conn_regs(conn);
    g_client->unbound(conn);
    // Callbacks already queued may still name the connection, so its record
    // stays allocated (marked unbound); it is a few bytes per binding.
    conn->bound = false;
    dravo_internal::retire_conn(conn);
    return 0;
}

extern "C" zumet dravo_conn_to_coid(dravo_conn_t conn, int *coid)
{
    if (!conn_ok(conn) || !coid)
        return DRAVO_ERR_BAD_REQUEST;
    zumet st = g_client->ensure();
    if (st)
        return st;
    *coid = g_client->fd(conn);
    return 0;
}

extern "C" const char *dravo_conn_root(dravo_conn_t conn) { return conn ? conn->root.c_str() : ""; }

// ---- Items ----

extern "C" zumet dravo_item_get(dravo_conn_t conn, const char *path, int32_t *type, void **value,
                                uint32_t *len, uint32_t)
{
    std::string full;
    if (!conn_ok(conn) || !value)
        return DRAVO_ERR_BAD_REQUEST;
    if (!full_path(conn, path, false, &full))
        return DRAVO_ERR_BAD_PATH;
    observe_read(full);
    Out o(GET, 0);
    o.str(full);
    o.i32(type ? *type : 0);
    Reply r;
    zumet st = finish(g_client->call(o, &r), r);
    if (st)
        return st;
    if (type && *type != 0 && r.type != *type)
        return DRAVO_ERR_WRONG_TYPE;
    *value = nullptr;
    if (!r.data.empty()) {
        *value = malloc(r.data.size() + 1);
        if (!*value)
            return DRAVO_ERR_NO_MEMORY;
        memcpy(*value, r.data.data(), r.data.size());
        static_cast<char *>(*value)[r.data.size()] = 0;
    }
    if (len)
        *len = static_cast<uint32_t>(r.data.size());
    if (type)
        *type = r.type;
    return 0;
}

extern "C" zumet dravo_item_set(dravo_conn_t conn, const char *path, int32_t type, const void *value,
                                uint32_t len, uint32_t)
{
    std::string full;
    t_last_message.clear();
    if (!conn_ok(conn) || (len && !value))
        return DRAVO_ERR_BAD_REQUEST;
    if (!full_path(conn, path, false, &full))
        return DRAVO_ERR_BAD_PATH;
    if (len > DRAVO_VALUE_MAX)
        return DRAVO_ERR_TOO_BIG;
    Out o(SET, 0);
    o.str(full);
    o.i32(type);
    o.blob(value, len);
    Reply r;
    return finish(g_client->call(o, &r), r);
}

extern "C" zumet dravo_item_delete(dravo_conn_t conn, const char *path, uint32_t)
{
    std::string full;
    t_last_message.clear();
    if (!conn_ok(conn))
        return DRAVO_ERR_BAD_REQUEST;
    if (!full_path(conn, path, false, &full))
        return DRAVO_ERR_BAD_PATH;
    Out o(DEL, 0);
    o.str(full);
    Reply r;
    return finish(g_client->call(o, &r), r);
}

extern "C" zumet dravo_batch_apply(dravo_conn_t conn, const dravo_batch_op_t *ops, uint32_t n, uint32_t)
{
    t_last_message.clear();
    if (!conn_ok(conn) || !ops || n == 0 || n > 65536)
        return DRAVO_ERR_BAD_REQUEST;
    Out o(BATCH, 0);
    o.u32(n);
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < n; i++) {
        std::string full;
        if (!ops[i].path || (ops[i].len && !ops[i].value))
            return DRAVO_ERR_BAD_REQUEST;
        if (!full_path(conn, ops[i].path, false, &full))
            return DRAVO_ERR_BAD_PATH;
        if (ops[i].len > DRAVO_VALUE_MAX)
            return DRAVO_ERR_TOO_BIG;
        bytes += uint64_t{ops[i].len} + full.size() + 16;
        if (bytes > kFrameMax - 64)
            return DRAVO_ERR_TOO_BIG;
        o.u8(ops[i].type == 0 ? 1 : 0);
        o.str(full);
        o.i32(ops[i].type);
        o.blob(ops[i].type == 0 ? nullptr : ops[i].value, ops[i].type == 0 ? 0 : ops[i].len);
    }
    Reply r;
    return finish(g_client->call(o, &r), r);
}

extern "C" void dravo_change_coming(dravo_conn_t conn)
{
    if (!conn_ok(conn))
        return;
    Out o(COMING, 0);
    g_client->hint(o);
}

extern "C" const char *dravo_last_message(void) { return t_last_message.c_str(); }

namespace {
// The texts of the library's codes, for zumet_strerror().
const zumet_text kDravoTexts[] = {
    {DRAVO_ERR_NOT_SERVED, "dravo: not served by the provider"},
    {DRAVO_ERR_NOT_FOUND, "dravo: no such item"},
    {DRAVO_ERR_BAD_REQUEST, "dravo: malformed request"},
    {DRAVO_ERR_EXISTS, "dravo: already registered on this node"},
    {DRAVO_ERR_BAD_PATH, "dravo: invalid path"},
    {DRAVO_ERR_WRONG_TYPE, "dravo: wrong item type"},
    {DRAVO_ERR_TIMEOUT, "dravo: no answer in time"},
    {DRAVO_ERR_NO_BROKER, "dravo: data store not reachable"},
    {DRAVO_ERR_REFUSED, "dravo: change refused"},
    {DRAVO_ERR_NO_MEMORY, "dravo: out of memory"},
    {DRAVO_ERR_TOO_BIG, "dravo: value too large"},
    {DRAVO_ERR_NO_PROVIDER, "dravo: provider went away"},
    {DRAVO_ERR_PERSIST, "dravo: configuration could not be saved"},
    {DRAVO_ERR_LIB_ABSENT, "dravo: data store library not installed"},
};
const bool kDravoTextsRegistered =
    zumet_register_group(ZUMET_GROUP(DRAVO_ERR_NOT_FOUND), "dravo", kDravoTexts,
                         sizeof kDravoTexts / sizeof kDravoTexts[0]) == 0;
}  // namespace

extern "C" const char *dravo_strerror(zumet st)
{
    (void)kDravoTextsRegistered;
    switch (st) {
    case 0: return "success";
    case DRAVO_ERR_NOT_SERVED: return "not served by the provider";
    case DRAVO_ERR_NOT_FOUND: return "no such item";
    case DRAVO_ERR_BAD_REQUEST: return "malformed request";
    case DRAVO_ERR_EXISTS: return "already registered on this node";
    case DRAVO_ERR_BAD_PATH: return "invalid path";
    case DRAVO_ERR_WRONG_TYPE: return "wrong item type";
    case DRAVO_ERR_TIMEOUT: return "no answer in time";
    case DRAVO_ERR_NO_BROKER: return "data store not reachable";
    case DRAVO_ERR_REFUSED: return "change refused";
    case DRAVO_ERR_NO_MEMORY: return "out of memory";
    case DRAVO_ERR_TOO_BIG: return "value too large";
    case DRAVO_ERR_NO_PROVIDER: return "provider went away";
    case DRAVO_ERR_PERSIST: return "configuration could not be saved";
    case DRAVO_ERR_LIB_ABSENT: return "data store library not installed";
    // A verifier's or provider's own code: its component's registered text.
    default: return zumet_strerror(st);
    }
}

// ---- Lists ----

extern "C" zumet dravo_list(dravo_conn_t conn, const char *path, const char *, uint32_t *count,
                            dravo_list_t *list, uint32_t)
{
    std::string full;
    if (!conn_ok(conn) || !list)
        return DRAVO_ERR_BAD_REQUEST;
    if (!full_path(conn, path ? path : "", true, &full))
        return DRAVO_ERR_BAD_PATH;
    return fetch_list(conn, false, full, count, list, false);
}

extern "C" zumet dravo_datalist(dravo_conn_t conn, const char *path, const char *, uint32_t *count,
                                dravo_datalist_t *list, uint32_t)
{
    std::string full;
    if (!conn_ok(conn) || !list)
        return DRAVO_ERR_BAD_REQUEST;
    if (!full_path(conn, path ? path : "", true, &full))
        return DRAVO_ERR_BAD_PATH;
    return fetch_list(conn, false, full, count, list, true);
}

// A paged request ends alike for names and for data: where to start, how
// many, whether with data; its page comes back as one list.
static zumet page_call(Out &o, const char *start, uint32_t count, uint32_t withdata, dravo_list_t *list, uint32_t *more)
{
    o.str(start ? start : "");
    o.u32(count >= 1 && count < DRAVO_PAGE_MAX ? count : DRAVO_PAGE_MAX);
    o.u8(withdata ? 1 : 0);
    Reply r;
    if (zumet st = finish(g_client->call(o, &r), r); st)
        return st;
    if (more)
        *more = r.more ? 1 : 0;
    *list = dravo_internal::list_make(std::move(r.entries));
    return *list ? 0 : DRAVO_ERR_NO_MEMORY;
}

extern "C" zumet dravo_list_page(dravo_conn_t conn, const char *path, const char *start, uint32_t count,
                                 dravo_list_t *list, uint32_t *more, uint32_t withdata)
{
    std::string full;
    if (!conn_ok(conn) || !list)
        return DRAVO_ERR_BAD_REQUEST;
    if (!full_path(conn, path ? path : "", true, &full))
        return DRAVO_ERR_BAD_PATH;
    if (start && strlen(start) > DRAVO_PATH_MAX)
        return DRAVO_ERR_BAD_PATH;
    observe_read(full);
    Out o(LIST, 0);
    o.str(full);
    return page_call(o, start, count, withdata, list, more);
}

extern "C" zumet dravo_find_page(dravo_conn_t conn, const char *pattern, const char *start, uint32_t count,
                                 dravo_datalist_t *list, uint32_t *more, uint32_t withdata)
{
    if (!conn_ok(conn) || !list || !pattern || strlen(pattern) > DRAVO_PATH_MAX)
        return DRAVO_ERR_BAD_REQUEST;
    if (start && strlen(start) > DRAVO_PATH_MAX)
        return DRAVO_ERR_BAD_PATH;
    observe_find(conn, pattern);
    Out o(FIND, 0);
    o.str(conn->root);
    o.str(pattern);
    return page_call(o, start, count, withdata, list, more);
}

extern "C" void dravo_read_observe(dravo_read_fn fn, void *ctx)
{
    t_read_fn = fn;
    t_read_ctx = ctx;
}

extern "C" void dravo_reply_near(const dravo_reply_near_t *hook)
{
    t_near = hook;
}

extern "C" zumet dravo_find(dravo_conn_t conn, const char *pattern, const char *, uint32_t *count,
                            dravo_list_t *list, uint32_t, uint32_t)
{
    if (!conn_ok(conn) || !list || !pattern || strlen(pattern) > DRAVO_PATH_MAX)
        return DRAVO_ERR_BAD_REQUEST;
    return fetch_list(conn, true, pattern, count, list, false);
}

extern "C" zumet dravo_find_data(dravo_conn_t conn, const char *pattern, const char *, uint32_t *count,
                                 dravo_datalist_t *list, uint32_t, uint32_t)
{
    if (!conn_ok(conn) || !list || !pattern || strlen(pattern) > DRAVO_PATH_MAX)
        return DRAVO_ERR_BAD_REQUEST;
    return fetch_list(conn, true, pattern, count, list, true);
}

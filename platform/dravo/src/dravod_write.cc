// The broker's write path: changes queued one at a time past the
// verifiers of the changed path, their journal records flushed once per
// group, then applies, notifications and the caller's answer.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

#include "dravo.h"
#include "dravo_path.h"
#include "dravod_broker.h"

namespace dravod {

namespace {

// The checks every change passes before it is queued; "" or why not.
uint32_t check_part(const Part &p, std::string *why)
{
    if (!dravo_path::valid_item(p.path)) {
        *why = "invalid path";
        return DRAVO_ERR_BAD_PATH;
    }
    if (p.data.size() > DRAVO_VALUE_MAX) {
        *why = "value too large";
        return DRAVO_ERR_TOO_BIG;
    }
    if (p.del)
        return 0;
    if (p.type < 1 || p.type > DRAVO_ITEM_DATATYPE_BAG) {
        *why = "unknown item type";
        return DRAVO_ERR_WRONG_TYPE;
    }
    if (p.type == DRAVO_ITEM_DATATYPE_UINT32 && p.data.size() != 4) {
        *why = "a uint32 item holds 4 bytes";
        return DRAVO_ERR_WRONG_TYPE;
    }
    if (p.type == DRAVO_ITEM_DATATYPE_INT32 && p.data.size() != 4) {
        *why = "an int32 item holds 4 bytes";
        return DRAVO_ERR_WRONG_TYPE;
    }
    return 0;
}

bool is_action(const std::string &path) { return path.rfind("/action/", 0) == 0; }

// Changes of one batch; more would only be a way to hold the broker.
constexpr uint32_t kBatchMax = 65536;

}  // namespace

void Broker::on_write(Conn *c, uint32_t req, In &in, bool del)
{
    look_until_ = {};  // what a hint announced has come
    WriteOp op;
    op.client = c->id;
    op.req = req;
    Part p;
    p.del = del;
    bool ok = in.str(&p.path, DRAVO_PATH_MAX + 1);
    if (!del)
        ok = ok && in.i32(&p.type) && in.str(&p.data, DRAVO_VALUE_MAX + 1);
    if (!ok || !in.end())
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
    std::string why;
    if (uint32_t st = check_part(p, &why))
        return reply_status(c->id, req, st, why);
    if (const Reg *prov = provider_for(p.path, c->node)) {
        if (del)
            return reply_status(c->id, req, DRAVO_ERR_NOT_SERVED, "provider paths cannot be deleted");
        return forward(c, req, prov, EDM_SET, p.path, "", 0, p.type, p.data);
    }
    // An action is carried out by the process serving it; kept as an item
    // it would only look done.
    if (is_action(p.path))
        return reply_status(c->id, req, DRAVO_ERR_NOT_SERVED, p.path + ": no process serves this action");
    op.parts.push_back(std::move(p));
    writes_.push_back(std::move(op));
    next_write();
}

void Broker::on_batch(Conn *c, uint32_t req, In &in)
{
    look_until_ = {};
    WriteOp op;
    op.client = c->id;
    op.req = req;
    op.batch = true;
    uint32_t n = 0;
    if (!in.u32(&n) || n == 0 || n > kBatchMax)
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST, "a batch holds 1 to 65536 changes");
    for (uint32_t i = 0; i < n; i++) {
        Part p;
        uint8_t del = 0;
        if (!in.u8(&del) || !in.str(&p.path, DRAVO_PATH_MAX + 1) || !in.i32(&p.type) ||
            !in.str(&p.data, DRAVO_VALUE_MAX + 1))
            return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
        p.del = del != 0;
        std::string why;
        if (uint32_t st = check_part(p, &why))
            return reply_status(c->id, req, st, p.path + ": " + why);
        // Provider paths are answered by their process, which cannot take
        // part in an all-or-nothing change.
        if (provider_for(p.path, c->node))
            return reply_status(c->id, req, DRAVO_ERR_NOT_SERVED, p.path + ": provider paths cannot be in a batch");
        if (is_action(p.path))
            return reply_status(c->id, req, DRAVO_ERR_NOT_SERVED, p.path + ": no process serves this action");
        op.parts.push_back(std::move(p));
    }
    if (!in.end())
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
    writes_.push_back(std::move(op));
    next_write();
}

std::vector<uint64_t> Broker::verifiers_of(const std::string &path) const
{
    std::vector<uint64_t> keys;
    index_.each_level(REG_K_VERIFY, path, [&](size_t, const std::vector<uint64_t> &at) {
        for (uint64_t k : at) {
            const Reg &r = regs_.at(k);
            std::string rel = path.substr(r.root.size());
            bool hit = r.pats.empty();
            for (auto &p : r.pats)
                hit = hit || matches(*p, rel);
            if (hit)
                keys.push_back(k);
        }
    });
    std::sort(keys.begin(), keys.end());  // registration order, as a scan gave
    return keys;
}

namespace {
bool meet(const std::vector<uint64_t> &a, const std::vector<uint64_t> &b)
{
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j])
            return true;
        a[i] < b[j] ? i++ : j++;
    }
    return false;
}

bool share_path(const WriteOp &a, const std::vector<std::string> &paths)
{
    for (const Part &p : a.parts)
        if (std::find(paths.begin(), paths.end(), p.path) != paths.end())
            return true;
    return false;
}
}  // namespace

void Broker::next_write()
{
    // finish_write calls back here; the pass below already goes on.
    if (in_next_)
        return;
    in_next_ = true;
    // A change starts unless it shares a path or a verifier with a running
    // change or with one queued before it (which keeps the order of changes
    // that could see each other).
    std::vector<std::string> held_paths;
    std::vector<uint64_t> held_keys;
    for (auto it = writes_.begin(); it != writes_.end();) {
        std::vector<uint64_t> keys;
        for (const Part &p : it->parts) {
            std::vector<uint64_t> k = verifiers_of(p.path);
            keys.insert(keys.end(), k.begin(), k.end());
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        bool wait = share_path(*it, held_paths) || meet(keys, held_keys);
        for (auto a = active_.begin(); !wait && a != active_.end(); ++a) {
            std::vector<std::string> ap;
            for (const Part &p : a->second.op.parts)
                ap.push_back(p.path);
            wait = share_path(*it, ap) || meet(keys, a->second.keys);
        }
        if (wait) {
            for (const Part &p : it->parts)
                held_paths.push_back(p.path);
            held_keys.insert(held_keys.end(), keys.begin(), keys.end());
            std::sort(held_keys.begin(), held_keys.end());
            ++it;
            continue;
        }
        WriteOp op = std::move(*it);
        it = writes_.erase(it);
        start_write(std::move(op), std::move(keys));
    }
    in_next_ = false;
}

void Broker::start_write(WriteOp &&op, std::vector<uint64_t> &&keys)
{
    uint64_t txn = next_txn_++;
    Current &cur = active_[txn];
    cur.op = std::move(op);
    cur.keys = std::move(keys);
    // Within a batch a later change of a path sees the earlier one as its
    // old value.
    std::map<std::string, std::optional<Value>> seen;  // nullopt: deleted earlier in the batch
    std::vector<Part> kept;
    for (Part &p : cur.op.parts) {
        auto s = seen.find(p.path);
        std::optional<Value> old;
        if (s != seen.end()) {
            old = s->second;
        } else {
            auto it = items_.find(p.path);
            if (it != items_.end())
                old = it->second;
        }
        p.had_old = old.has_value();
        if (old)
            p.old = *old;
        if (p.del && !p.had_old) {
            if (!cur.op.batch) {
                reply_status(cur.op.client, cur.op.req, DRAVO_ERR_NOT_FOUND);
                active_.erase(txn);
                return;
            }
            // A batch's delete of what is not there has nothing to do.
            continue;
        }
        p.flags = p.del ? DRAVO_EVENT_DELETE : p.had_old ? DRAVO_EVENT_SET : DRAVO_EVENT_CREATE;
        seen[p.path] = p.del ? std::nullopt : std::optional<Value>(Value{p.type, p.data});
        kept.push_back(std::move(p));
    }
    cur.op.parts = std::move(kept);
    cur.active = true;
    cur.deadline = Clock::now() + timeout_;
    verify_step(txn);
}

// A batch's parts are verified one after another, each told to its voters
// as applied before the next is verified, so a verifier that judges by what
// it applied before (the SSH checker's "not all three login methods")
// judges every part as it would judge single changes. A refusal then
// reverses the parts told before it.
void Broker::verify_step(uint64_t txn)
{
    for (;;) {
        auto at = active_.find(txn);
        if (at == active_.end())
            return;
        Current &cur = at->second;
        if (cur.step >= cur.op.parts.size())
            return finish_write(txn, true, 0, "");
        Part &p = cur.op.parts[cur.step];
        cur.deadline = Clock::now() + timeout_;
        for (uint64_t k : verifiers_of(p.path)) {
            const Reg &r = regs_.at(k);
            if (!(r.mask & p.flags))
                continue;
            std::string rel = p.path.substr(r.root.size());
            uint32_t breq = next_req_++;
            if (next_req_ == 0)
                next_req_ = 1;
            cur.waiting[breq] = r.conn;
            vreq_[breq] = txn;
            p.voters.push_back(k);
            Out o(VERIFY_REQ, breq);
            o.u32(r.id);
            o.str(rel);
            o.u32(p.flags);
            o.i32(p.del ? 0 : p.type);
            o.str(p.data);
            o.i32(p.had_old ? p.old.type : 0);
            o.str(p.old.data);
            send(r.conn, o);
        }
        if (!cur.waiting.empty())
            return;
        if (cur.op.batch)
            tentative_apply(p);
        cur.step++;
    }
}

// A batch's part as its verifiers and later parts see it: told as applied
// and held in memory (journalled only with the whole batch).
void Broker::tentative_apply(Part &p)
{
    send_apply(p, false, false);
    p.applied = true;
    if (p.del)
        items_.erase(p.path);
    else
        items_[p.path] = Value{p.type, p.data};
}

void Broker::part_verified(uint64_t txn)
{
    auto at = active_.find(txn);
    if (at == active_.end())
        return;
    Current &cur = at->second;
    if (cur.op.batch && cur.step < cur.op.parts.size())
        tentative_apply(cur.op.parts[cur.step]);
    cur.step++;
    verify_step(txn);
}

// Tells a part's voters its outcome: applied, aborted, or (reverse) taken
// back, as a change from its new value to its old one.
void Broker::send_apply(const Part &p, bool abort, bool reverse)
{
    for (uint64_t key : p.voters) {
        auto r = regs_.find(key);
        if (r == regs_.end())
            continue;
        Out o(APPLY, 0);
        o.u32(r->second.id);
        o.u8(abort ? 1 : 0);
        o.str(p.path.substr(r->second.root.size()));
        if (!reverse) {
            o.u32(p.flags);
            o.i32(p.del ? 0 : p.type);
            o.str(p.data);
            o.i32(p.had_old ? p.old.type : 0);
            o.str(p.old.data);
        } else {
            uint32_t flags = !p.had_old ? DRAVO_EVENT_DELETE : p.del ? DRAVO_EVENT_CREATE : DRAVO_EVENT_SET;
            o.u32(flags);
            o.i32(p.had_old ? p.old.type : 0);
            o.str(p.had_old ? p.old.data : std::string());
            o.i32(p.del ? 0 : p.type);
            o.str(p.del ? std::string() : p.data);
        }
        send(r->second.conn, o);
    }
}

void Broker::finish_write(uint64_t txn, bool ok, uint32_t st, const std::string &text)
{
    auto at = active_.find(txn);
    if (at == active_.end())
        return;
    Done d;
    d.cur = std::move(at->second);
    active_.erase(at);
    for (auto &w : d.cur.waiting)
        vreq_.erase(w.first);
    d.ok = ok;
    d.st = st;
    d.text = text;
    bool cfg = false;
    if (!ok) {
        // What a failed batch held in memory goes back.
        for (auto p = d.cur.op.parts.rbegin(); p != d.cur.op.parts.rend(); ++p) {
            if (!p->applied)
                continue;
            if (p->had_old)
                items_[p->path] = p->old;
            else
                items_.erase(p->path);
        }
    }
    if (ok) {
        for (const Part &p : d.cur.op.parts) {
            if (p.del)
                items_.erase(p.path);
            else
                items_[p.path] = Value{p.type, p.data};
            cfg = cfg || prefix(p.path, "/cfg/");
        }
    }
    if (ok && cfg) {
        // Told once the group's journal flush is done (commit_group). A
        // batch is one journal record, so a crash keeps all of it or none.
        std::vector<const Part *> kept;
        for (const Part &p : d.cur.op.parts)
            if (prefix(p.path, "/cfg/"))
                kept.push_back(&p);
        if (d.cur.op.batch) {
            store_.begin_batch();
            for (const Part *p : kept)
                p->del ? store_.add_del(p->path) : store_.add_set(p->path, p->type, p->data);
            store_.end_batch();
        } else {
            const Part &p = *kept[0];
            p.del ? store_.add_del(p.path) : store_.add_set(p.path, p.type, p.data);
        }
        group_.push_back(std::move(d));
    } else {
        tell_outcome(d);
    }
    next_write();
}

void Broker::commit_group()
{
    if (group_.empty())
        return;
    // What comes while a flush runs waits for the next one anyway: it is
    // appended once, when the running one ends, not in every turn (and a
    // refused append's tail is cut with no flush running).
    if (flusher_ && flushing_to_ != 0)
        return;
    std::vector<Done> g;
    g.swap(group_);
    if (!flusher_) {
        if (!store_.commit()) {
            std::string why = std::string("configuration could not be saved: ") + strerror(errno);
            log_line(__func__, "cannot write " + cfg_path_ + ": " + strerror(errno));
            fail_groups({&g}, why);
            return;
        }
        for (auto &d : g)
            tell_outcome(d);
        Overlay over = unstored();
        store_.maybe_compact(items_, &over);
        return;
    }
    if (!store_.append()) {
        std::string why = std::string("configuration could not be saved: ") + strerror(errno);
        log_line(__func__, "cannot write " + cfg_path_ + ": " + strerror(errno));
        store_.cut(store_.bytes());
        fail_groups({&g}, why);
        return;
    }
    // A lone change is flushed here, with nothing to do meanwhile; a group
    // of several came from callers that keep coming, whose next changes
    // the loop takes while the flusher's thread flushes. A stop's flushes
    // stay on that thread, which its deadline may leave behind.
    bool here = g.size() == 1 && !stopping_ && std::this_thread::get_id() == loop_thread_;
    unsynced_.push_back({store_.bytes(), std::move(g)});
    if (here)
        return flush_here();
    start_flush();
}

void Broker::flush_here()
{
    // How long a flush may hold the loop before the flusher's thread runs
    // it: longer than a disk that answers takes, short against the callers'
    // and verifiers' deadlines.
    constexpr auto kStandInAfter = std::chrono::milliseconds(20);
    flushing_to_ = unsynced_.back().end;
    here_ = true;
    flusher_->watch(Clock::now() + kStandInAfter);
    mu_.unlock();
    Flusher::hold_wait(hold_);
    uint64_t covered = 0;
    bool ok = store_.flush(&covered);
    int e = ok ? 0 : errno;
    mu_.lock();
    here_ = false;
    // A stop past this flush answered its changes and ends the process
    // from the flusher's thread.
    while (abandoned_)
        flushed_cv_.wait(mu_);
    flusher_->unwatch();
    cork();
    flush_done(ok, e, covered);
    uncork();
    flushes_told_++;
    flushed_cv_.notify_all();
    if (lent_) {
        (void)!eventfd_write(back_fd_, 1);
        loop_cv_.wait(mu_, [this] { return !lent_; });
    }
}

// What memory holds but no answer said was stored: the changes waiting for
// their journal record, and the parts of batches still being verified.
Overlay Broker::unstored() const
{
    Overlay over;
    auto add = [&](const Part &p) { over[p.path] = p.had_old ? std::optional<Value>(p.old) : std::nullopt; };
    // Newest first, so each path ends with the value before its oldest change.
    for (const auto &a : active_)
        for (auto p = a.second.op.parts.rbegin(); p != a.second.op.parts.rend(); ++p)
            if (p->applied)
                add(*p);
    for (auto d = group_.rbegin(); d != group_.rend(); ++d)
        for (auto p = d->cur.op.parts.rbegin(); p != d->cur.op.parts.rend(); ++p)
            add(*p);
    return over;
}

void Broker::fail_groups(std::vector<std::vector<Done> *> groups, const std::string &why)
{
    // Batches being verified may hold parts applied over these changes:
    // taken off first, then put back on what is left, with the old values
    // they now replace.
    for (auto &a : active_)
        for (auto p = a.second.op.parts.rbegin(); p != a.second.op.parts.rend(); ++p)
            if (p->applied && p->had_old)
                items_[p->path] = p->old;
            else if (p->applied)
                items_.erase(p->path);
    for (auto gi = groups.rbegin(); gi != groups.rend(); ++gi) {
        for (auto d = (*gi)->rbegin(); d != (*gi)->rend(); ++d) {
            for (auto p = d->cur.op.parts.rbegin(); p != d->cur.op.parts.rend(); ++p) {
                if (p->had_old)
                    items_[p->path] = p->old;
                else
                    items_.erase(p->path);
            }
            d->ok = false;
            d->st = DRAVO_ERR_PERSIST;
            d->text = why;
        }
    }
    for (auto &a : active_) {
        std::vector<std::string> seen;
        for (Part &p : a.second.op.parts) {
            if (std::find(seen.begin(), seen.end(), p.path) == seen.end()) {
                auto it = items_.find(p.path);
                p.had_old = it != items_.end();
                p.old = p.had_old ? it->second : Value{};
                seen.push_back(p.path);
            }
            if (p.applied && p.del)
                items_.erase(p.path);
            else if (p.applied)
                items_[p.path] = Value{p.type, p.data};
        }
    }
    for (std::vector<Done> *g : groups)
        for (auto &d : *g)
            tell_outcome(d);
}

void Broker::start_flush()
{
    if (flushing_to_ != 0 || unsynced_.empty())
        return;
    flushing_to_ = unsynced_.back().end;
    flusher_->start();
}

void Broker::on_flushed(bool ok, int err, uint64_t covered)
{
    std::lock_guard<std::mutex> g(mu_);
    if (abandoned_)
        return;
    // The answers of one flush leave together: a peer with many callers
    // waiting gets them in one read.
    cork();
    flush_done(ok, err, covered);
    uncork();
    flushes_told_++;
    // As the loop ends a turn after its events (which appends what came
    // meanwhile and starts the next flush); a stop runs its own steps.
    if (!stopping_)
        turn_end();
    start_flush();
    flushed_cv_.notify_all();
}

void Broker::flush_done(bool ok, int err, uint64_t covered)
{
    // The flush holds what was appended when it began, which may be more
    // than was there when it was asked for.
    flushing_to_ = 0;
    if (ok) {
        durable_ = covered;
        while (!unsynced_.empty() && unsynced_.front().end <= durable_) {
            for (auto &d : unsynced_.front().group)
                tell_outcome(d);
            unsynced_.pop_front();
        }
    } else {
        // Nothing past the last good flush is sure to be on disk: every
        // group after it fails, and its records leave the journal, as do
        // the changes of this turn that were made on top of them.
        log_line(__func__, "cannot write " + cfg_path_ + ": " + strerror(err));
        std::vector<std::vector<Done> *> gs;
        for (Unsynced &u : unsynced_)
            gs.push_back(&u.group);
        gs.push_back(&group_);
        store_.cut(durable_);
        store_.drop_pending();
        fail_groups(gs, std::string("configuration could not be saved: ") + strerror(err));
        unsynced_.clear();
        group_.clear();
    }
    // Compacting replaces the journal: only with no flush running. Under a
    // steady stream of changes some always wait; the snapshot, written from
    // memory and flushed, holds theirs too, and they are answered with it.
    // It holds nothing else that was not answered stored.
    Overlay over = unstored();
    if (!unsynced_.empty() && store_.compaction_due()) {
        bool written = false;
        store_.compact(items_, &over, &written);
        if (written) {
            for (Unsynced &u : unsynced_)
                for (auto &d : u.group)
                    tell_outcome(d);
            unsynced_.clear();
        }
    }
    if (unsynced_.empty()) {
        store_.maybe_compact(items_, &over);
        durable_ = store_.bytes();
    }
}

Flusher::Flusher(CfgStore *store, std::string hold, std::function<void(bool, int, uint64_t)> done,
                 std::function<void()> stand_in)
    : store_(store), hold_(std::move(hold)), done_(std::move(done)), stand_in_(std::move(stand_in))
{
    th_ = std::thread([this] { loop(); });
}

Flusher::~Flusher()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    th_.join();
}

void Flusher::abandon()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    th_.detach();
}

void Flusher::start()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        want_ = true;
        ended_.store(false, std::memory_order_release);
    }
    cv_.notify_one();
}

void Flusher::watch(std::chrono::steady_clock::time_point at)
{
    bool wake;
    {
        std::lock_guard<std::mutex> g(mu_);
        watch_at_ = at;
        wake = !timed_;
    }
    if (wake)
        cv_.notify_one();
}

void Flusher::unwatch()
{
    std::lock_guard<std::mutex> g(mu_);
    watch_at_ = {};
}

void Flusher::hold_wait(const std::string &hold)
{
    while (!hold.empty() && access(hold.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Flusher::loop()
{
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
        if (watch_at_ != std::chrono::steady_clock::time_point{} && !want_ && !stop_) {
            auto at = watch_at_;
            timed_ = true;
            bool woken = cv_.wait_until(g, at, [this] { return want_ || stop_; });
            timed_ = false;
            // Still the same watch at its end: that flush has not ended.
            if (!woken && watch_at_ == at) {
                watch_at_ = {};
                g.unlock();
                stand_in_();
                g.lock();
            }
            if (!woken)
                continue;
        } else {
            cv_.wait(g, [this] {
                return want_ || stop_ || watch_at_ != std::chrono::steady_clock::time_point{};
            });
        }
        if (stop_)
            return;
        if (!want_)
            continue;
        want_ = false;
        g.unlock();
        hold_wait(hold_);
        uint64_t covered = 0;
        bool ok = store_->flush(&covered);
        int e = ok ? 0 : errno;
        ended_.store(true, std::memory_order_release);
        // Told from here, with this lock let go: a flush it starts again
        // is seen once it returns.
        done_(ok, e, covered);
        g.lock();
    }
}

void Broker::tell_outcome(Done &d)
{
    const Current &done = d.cur;
    bool ok = d.ok;
    // Verifiers that saw a change hear its outcome: an apply, or an abort;
    // the parts of a batch already told as applied are taken back when the
    // batch fails.
    for (auto p = done.op.parts.rbegin(); p != done.op.parts.rend(); ++p) {
        if (p->applied) {
            if (!ok)
                send_apply(*p, false, true);
        } else {
            send_apply(*p, !ok, false);
        }
    }
    if (!ok) {
        reply_status(done.op.client, done.op.req, d.st ? d.st : DRAVO_ERR_REFUSED, d.text);
        return;
    }
    for (const Part &p : done.op.parts)
        notify(p.path, p.flags, p.del ? p.old.type : p.type, p.old.data, p.del ? std::string() : p.data);
    reply_status(done.op.client, done.op.req, 0);
}

void Broker::notify(const std::string &path, uint32_t flags, int32_t type, const std::string &old,
                    const std::string &neu)
{
    std::vector<uint64_t> keys;
    index_.each_level(REG_K_NOTIFY, path, [&](size_t, const std::vector<uint64_t> &at) {
        for (uint64_t k : at) {
            const Reg &r = regs_.at(k);
            std::string rel = path.substr(r.root.size());
            uint32_t m = r.mask | ((r.mask & DRAVO_EVENT_SET) ? DRAVO_EVENT_CREATE : 0);
            if ((m & flags) && (r.pats.empty() || matches(*r.pats[0], rel)))
                keys.push_back(k);
        }
    });
    std::sort(keys.begin(), keys.end());
    for (uint64_t k : keys) {
        const Reg &r = regs_.at(k);
        Out o(NOTIFY, 0);
        o.u32(r.id);
        o.str(path.substr(r.root.size()));
        o.u32(flags);
        o.i32(type);
        o.str(old);
        o.str(neu);
        send(r.conn, o);
    }
}

void Broker::on_verify_reply(Conn *c, In &in)
{
    uint32_t breq, st;
    uint8_t accept;
    std::string msg;
    if (!in.u32(&breq) || !in.u32(&st) || !in.u8(&accept) || !in.str(&msg, 4096) || !in.end())
        return;
    auto v = vreq_.find(breq);
    if (v == vreq_.end())
        return;
    uint64_t txn = v->second;
    Current &cur = active_.at(txn);
    auto w = cur.waiting.find(breq);
    if (w == cur.waiting.end() || w->second != c->id)
        return;
    cur.waiting.erase(w);
    vreq_.erase(v);
    if (!accept || st != 0)
        return finish_write(txn, false, st, msg);
    if (cur.waiting.empty())
        part_verified(txn);
}

}  // namespace dravod

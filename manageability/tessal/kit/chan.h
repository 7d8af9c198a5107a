// Channel kit: bounded and unbuffered channels, select over channels, and a
// cancellation that wakes every wait registered with it. Every wait takes a
// deadline and an optional cancellation, so nothing waits forever unless the
// caller asks for it.
//
// Lock order: a channel's or a cancellation's mutex before a waiter's own
// mutex. Waiters are woken while that mutex is held: a waiter removes its
// registration under the same mutex before it goes away, so a wake never
// reaches a waiter that has already returned. Nothing takes a channel's or
// a cancellation's mutex while holding a waiter's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

namespace tessal {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline Deadline no_deadline() { return Deadline::max(); }
inline Deadline after(std::chrono::milliseconds d) { return Clock::now() + d; }

enum class ChanStatus { Ok, Closed, Cancelled, Timeout };

// One waiting party: woken by channels and cancellations it is registered with.
struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool signalled = false;  // guarded by mu
    void wake()
    {
        std::lock_guard<std::mutex> g(mu);
        signalled = true;
        cv.notify_all();
    }
    // Waits for a wake since the last wait; false when the deadline passed.
    bool wait(Deadline dl)
    {
        std::unique_lock<std::mutex> wl(mu);
        bool ok = true;
        if (dl == Deadline::max())
            cv.wait(wl, [this] { return signalled; });
        else
            ok = cv.wait_until(wl, dl, [this] { return signalled; });
        signalled = false;
        return ok;
    }
};

// A list of waiters to wake on a state change; guarded by its owner's mutex.
class WaiterList {
public:
    using Handle = std::list<Waiter *>::iterator;
    Handle add(Waiter *w) { return list_.insert(list_.end(), w); }
    void remove(Handle h) { list_.erase(h); }
    std::vector<Waiter *> snapshot() const { return {list_.begin(), list_.end()}; }
    // Wakes each waiter; the owner's mutex keeps the list as it is meanwhile.
    void wake_all() const
    {
        for (Waiter *w : list_)
            w->wake();
    }

private:
    std::list<Waiter *> list_;
};

// One-shot cancellation: cancel() wakes every wait that watches it.
class Cancel {
public:
    void cancel()
    {
        std::lock_guard<std::mutex> g(mu_);
        if (done_)
            return;
        done_ = true;
        for (Waiter *w : waiters_.snapshot())
            w->wake();
    }
    bool cancelled() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return done_;
    }
    // Registration used by waits; the waiter stays valid until removed.
    WaiterList::Handle watch(Waiter *w)
    {
        std::lock_guard<std::mutex> g(mu_);
        return waiters_.add(w);
    }
    void unwatch(WaiterList::Handle h)
    {
        std::lock_guard<std::mutex> g(mu_);
        waiters_.remove(h);
    }

private:
    mutable std::mutex mu_;
    bool done_ = false;
    WaiterList waiters_;
};

// Registers a waiter with a cancellation (if any) for one scope.
class CancelWatch {
public:
    CancelWatch(const Cancel *c, Waiter *w) : c_(const_cast<Cancel *>(c))
    {
        if (c_)
            h_ = c_->watch(w);
    }
    ~CancelWatch()
    {
        if (c_)
            c_->unwatch(h_);
    }
    CancelWatch(const CancelWatch &) = delete;
    CancelWatch &operator=(const CancelWatch &) = delete;

private:
    Cancel *c_;
    WaiterList::Handle h_;
};

// A channel of T. Capacity 0 is unbuffered: a send returns only once a
// receiver has taken the value (or the send was cancelled, timed out or the
// channel closed, in which case the value was not delivered).
template <class T>
class Chan {
public:
    explicit Chan(size_t capacity = 0) : cap_(capacity) {}
    Chan(const Chan &) = delete;
    Chan &operator=(const Chan &) = delete;

    ChanStatus send(T v, const Cancel *c = nullptr, Deadline dl = no_deadline())
    {
        Waiter w;
        CancelWatch cw(c, &w);
        std::unique_lock<std::mutex> lk(mu_);
        auto reg = waiters_.add(&w);
        ChanStatus st = ChanStatus::Ok;
        // Room: one value in flight for an unbuffered channel.
        while (!closed_ && q_.size() >= (cap_ ? cap_ : 1)) {
            if (c && c->cancelled()) {
                st = ChanStatus::Cancelled;
                break;
            }
            if (!wait(lk, w, dl)) {
                st = ChanStatus::Timeout;
                break;
            }
        }
        if (st == ChanStatus::Ok && closed_)
            st = ChanStatus::Closed;
        if (st != ChanStatus::Ok) {
            waiters_.remove(reg);
            return st;
        }
        uint64_t ticket = ++next_ticket_;
        q_.push_back({std::move(v), ticket});
        count_.store(q_.size(), std::memory_order_release);
        notify_locked(lk);
        lk.lock();
        if (cap_ == 0) {
            while (taken_ < ticket) {
                bool gone = closed_ || (c && c->cancelled());
                if (gone || !wait(lk, w, dl)) {
                    // Withdraw the value unless a receiver got it meanwhile.
                    for (auto it = q_.begin(); it != q_.end(); ++it) {
                        if (it->ticket == ticket) {
                            q_.erase(it);
                            count_.store(q_.size(), std::memory_order_release);
                            st = closed_ ? ChanStatus::Closed
                                         : (c && c->cancelled()) ? ChanStatus::Cancelled : ChanStatus::Timeout;
                            break;
                        }
                    }
                    if (st != ChanStatus::Ok)
                        break;
                }
            }
        }
        waiters_.remove(reg);
        return st;
    }

    ChanStatus recv(T *out, const Cancel *c = nullptr, Deadline dl = no_deadline())
    {
        Waiter w;
        CancelWatch cw(c, &w);
        std::unique_lock<std::mutex> lk(mu_);
        auto reg = waiters_.add(&w);
        ChanStatus st = ChanStatus::Ok;
        for (;;) {
            if (take_locked(out)) {
                waiters_.remove(reg);
                notify_locked(lk);
                return ChanStatus::Ok;
            }
            if (closed_) {
                st = ChanStatus::Closed;
                break;
            }
            if (c && c->cancelled()) {
                st = ChanStatus::Cancelled;
                break;
            }
            if (!wait(lk, w, dl)) {
                st = ChanStatus::Timeout;
                break;
            }
        }
        waiters_.remove(reg);
        return st;
    }

    // Non-blocking send of a buffered channel: Ok when v was added, Timeout
    // when there is no room (an unbuffered channel never has room for it),
    // Closed when closed; v is left as it was unless added.
    ChanStatus try_send(T &v)
    {
        std::unique_lock<std::mutex> lk(mu_);
        if (closed_)
            return ChanStatus::Closed;
        if (cap_ == 0 || q_.size() >= cap_)
            return ChanStatus::Timeout;
        q_.push_back({std::move(v), ++next_ticket_});
        count_.store(q_.size(), std::memory_order_release);
        notify_locked(lk);
        return ChanStatus::Ok;
    }

    // Non-blocking receive: Ok with a value, Closed when closed and empty,
    // Timeout when nothing is there.
    ChanStatus try_recv(T *out)
    {
        std::unique_lock<std::mutex> lk(mu_);
        if (take_locked(out)) {
            notify_locked(lk);
            return ChanStatus::Ok;
        }
        return closed_ ? ChanStatus::Closed : ChanStatus::Timeout;
    }

    // Non-blocking receive of up to max values in order, each handed to
    // take under one lock rather than one each: how many were taken.
    template <class F>
    size_t try_recv_many(size_t max, F &&take)
    {
        std::unique_lock<std::mutex> lk(mu_);
        size_t n = 0;
        for (; n < max && !q_.empty(); n++) {
            take(std::move(q_.front().v));
            taken_ = q_.front().ticket;
            q_.pop_front();
        }
        if (n == 0)
            return 0;
        count_.store(q_.size(), std::memory_order_release);
        notify_locked(lk);
        return n;
    }

    void close()
    {
        std::unique_lock<std::mutex> lk(mu_);
        closed_ = true;
        notify_locked(lk);
    }

    // Whether a value may be waiting, without the lock: a thread that looks
    // for a value asks this first, so its looking does not hold the lock
    // against the sender. Can be stale; try_recv decides.
    bool maybe_ready() const { return count_.load(std::memory_order_acquire) != 0; }
    // Records waiting, without the lock; as stale as maybe_ready.
    size_t size_hint() const { return count_.load(std::memory_order_acquire); }

    // Records waiting now, and the capacity the channel was made with.
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu_);
        return q_.size();
    }
    size_t capacity() const { return cap_; }

    // Used by select: wake w whenever the channel changes.
    WaiterList::Handle watch(Waiter *w)
    {
        std::lock_guard<std::mutex> g(mu_);
        return waiters_.add(w);
    }
    void unwatch(WaiterList::Handle h)
    {
        std::lock_guard<std::mutex> g(mu_);
        waiters_.remove(h);
    }

private:
    struct Item {
        T v;
        uint64_t ticket;
    };

    bool take_locked(T *out)
    {
        if (q_.empty())
            return false;
        *out = std::move(q_.front().v);
        taken_ = q_.front().ticket;
        q_.pop_front();
        count_.store(q_.size(), std::memory_order_release);
        return true;
    }

    // Wakes every waiter while mu_ is held (see the lock order), then
    // releases mu_.
    void notify_locked(std::unique_lock<std::mutex> &lk)
    {
        waiters_.wake_all();
        lk.unlock();
    }

    // Waits for a change; false on deadline. mu_ is released while waiting.
    bool wait(std::unique_lock<std::mutex> &lk, Waiter &w, Deadline dl)
    {
        lk.unlock();
        bool ok = w.wait(dl);
        lk.lock();
        return ok;
    }

    std::mutex mu_;
    size_t cap_;
    bool closed_ = false;
    std::deque<Item> q_;
    std::atomic<size_t> count_{0};  // q_.size(), also read without mu_
    uint64_t next_ticket_ = 0;
    uint64_t taken_ = 0;
    WaiterList waiters_;
};

// Waits until one of the channels has a value; receives it into *out and
// sets *which to its index. Returns Closed when every channel is closed.
template <class T>
ChanStatus select_recv(const std::vector<Chan<T> *> &chans, size_t *which, T *out, const Cancel *c = nullptr,
                       Deadline dl = no_deadline())
{
    Waiter w;
    CancelWatch cw(c, &w);
    std::vector<WaiterList::Handle> hs;
    for (auto *ch : chans)
        hs.push_back(ch->watch(&w));
    ChanStatus st = ChanStatus::Timeout;
    for (;;) {
        size_t closed = 0;
        bool got = false;
        for (size_t i = 0; i < chans.size(); i++) {
            ChanStatus s = chans[i]->try_recv(out);
            if (s == ChanStatus::Ok) {
                *which = i;
                got = true;
                break;
            }
            if (s == ChanStatus::Closed)
                closed++;
        }
        if (got) {
            st = ChanStatus::Ok;
            break;
        }
        if (closed == chans.size()) {
            st = ChanStatus::Closed;
            break;
        }
        if (c && c->cancelled()) {
            st = ChanStatus::Cancelled;
            break;
        }
        if (!w.wait(dl)) {
            st = ChanStatus::Timeout;
            break;
        }
    }
    for (size_t i = 0; i < chans.size(); i++)
        chans[i]->unwatch(hs[i]);
    return st;
}

}  // namespace tessal

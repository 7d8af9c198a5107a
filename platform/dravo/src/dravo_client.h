// The client's broker channel and the registrations this process holds,
// shared by dravo_client.cc (the channel, its reader and the calls) and
// dravo_reg.cc (verifiers, notifications, providers). Hidden: each
// program or plug-in that carries the client has a channel of its own.
//
// Lock order: Client::mu_ before Link::wmu. Callbacks never run with
// either held.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dravo.h"
#include "dravo_wire.h"

struct dravo_conn {
    std::string root;
    uint32_t mode = 0;
    bool bound = true;
};

#pragma GCC visibility push(hidden)
namespace dravo_internal {

using dravo_wire::Out;
using dravo_wire::Reply;
using dravo_wire::write_all;

enum RegKind : uint8_t { RK_VERIFY, RK_EDM, RK_NOTIFY };

struct LocalReg {
    RegKind kind = RK_VERIFY;
    dravo_conn_t conn = nullptr;
    void *evm = nullptr;
    void *ctx = nullptr;
    dravo_vrfn_fns_t vfns{};
    dravo_edm_fns_t efns{};
    dravo_notif_fn nfn = nullptr;
    std::string root;
    uint32_t mask = 0;
    std::vector<std::string> pats;
};

// A caller waiting for its reply sleeps on a word of its own: a reply, or
// the channel left for it to read, wakes that caller alone. The word is
// set under Client::mu_ and woken after the lock is let go; once set, the
// waker touches the caller's memory no more (a wake that comes after the
// caller left is only a spurious one for whatever lives there next).
struct Link;
struct Pending {
    bool done = false;
    bool asleep = false;  // Client::mu_: waits on word
    Link *link = nullptr;
    std::atomic<uint32_t> word{0};  // 0: sleep on
    Reply r;
};

// False when the deadline passed first.
inline bool sleep_word(std::atomic<uint32_t> *w, uint32_t v, std::chrono::steady_clock::time_point until)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    long rc = syscall(SYS_futex, reinterpret_cast<uint32_t *>(w), FUTEX_WAIT_BITSET_PRIVATE, v, &ts, nullptr,
                      FUTEX_BITSET_MATCH_ANY);
    return rc == 0 || errno != ETIMEDOUT;
}

inline void wake_word(std::atomic<uint32_t> *w)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(w), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Whom a hand-over wakes, once the lock is let go.
struct Wake {
    std::atomic<uint32_t> *word = nullptr;
    bool thread = false;
    void run(std::condition_variable &cv) const
    {
        if (word)
            wake_word(word);
        else if (thread)
            cv.notify_all();
    }
};

// One connection to the broker. Writers hold wmu and check `closed`; the
// reader closes the descriptor only under wmu, so no write reaches a
// descriptor number that was closed and perhaps reused.
struct Link {
    int fd = -1;
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // calls the reader thread off the channel
    std::mutex wmu;
    bool closed = false;  // wmu
    bool broken = false;  // wmu: a write failed; the reader finds the link ended
    // Client::mu_: who reads, and how many callers wait for a reply.
    bool reading = false, thread_reads = false, dead = false;
    // Client::mu_: the connections the descriptor was handed to as their
    // channel id; an event manager of theirs may be watching its number.
    std::vector<dravo_conn_t> handed_to;
    int callers = 0;
    // Only the one reading touches these.
    std::string buf;
    std::vector<char> tmp = std::vector<char>(65536);
    ~Link()
    {
        if (wake >= 0)
            ::close(wake);
    }
    // A frame that did not go out whole would run into the next one: the
    // link is shut and nothing more is written to it.
    bool write(const std::string &frame)
    {
        std::lock_guard<std::mutex> g(wmu);
        if (closed || broken)
            return false;
        if (write_all(fd, frame))
            return true;
        broken = true;
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    void close_fd()
    {
        std::lock_guard<std::mutex> g(wmu);
        if (!closed)
            ::close(fd);
        closed = true;
    }
    // Ends the channel for its watchers (they see a hang-up) while keeping
    // the number taken; true when the caller is to close fd later.
    bool shut_fd()
    {
        std::lock_guard<std::mutex> g(wmu);
        if (closed)
            return false;
        ::shutdown(fd, SHUT_RDWR);
        closed = true;
        return true;
    }
};
using LinkP = std::shared_ptr<Link>;

struct ReconnectCb {
    void *evm;
    dravo_reconnect_fn fn;
    void *ctx;
};

// A caller whose replies come late (a change waits for the broker's disk)
// sleeps until kLateLeadUs before the time from which its replies come,
// then looks for its reply until kLateTailUs after their usual time, so
// that its wake-up does not follow the reply. That time is a low quantile
// of their times, not their mean, which half of them beat. The look starts
// at most kLookBeforeUs before the usual time, and the sleep is cut short
// by at most kOversleepMostUs to make up for the time its wake-up takes.
// A reply is late once its usual time passes kLateFromUs: a change on a
// quick disk (a flush of about 150 us) is, and its wake-up costs as much.
constexpr int64_t kLateLeadUs = 40, kLateTailUs = 150, kLateFromUs = 100;
constexpr int64_t kLookBeforeUs = 200, kOversleepMostUs = 150;
constexpr int kLookers = 2;

class Client {
public:
    zumet ensure();
    zumet call(Out &o, Reply *r);
    // A hint with no reply, on the channel there is now; dropped without
    // one, or while other calls of this process wait (the broker is busy
    // with them, and their replies keep it from sleeping long).
    void hint(Out &o);
    uint32_t new_id()
    {
        std::lock_guard<std::mutex> g(mu_);
        uint32_t id = next_id_++;
        if (next_id_ == 0)
            next_id_ = 1;
        return id;
    }
    zumet add_reg(uint32_t id, const LocalReg &reg);
    zumet remove_reg(dravo_conn_t conn, uint32_t id);
    void drop_conn_regs(dravo_conn_t conn);
    int fd(dravo_conn_t conn)
    {
        std::lock_guard<std::mutex> g(mu_);
        // A connection asking again has let its watch of a lost channel go
        // (an event connection's watch ends before it opens again).
        let_go_locked(conn);
        if (!link_)
            return -1;
        if (std::find(link_->handed_to.begin(), link_->handed_to.end(), conn) == link_->handed_to.end())
            link_->handed_to.push_back(conn);
        return link_->fd;
    }
    // The connection is unbound: no watch of its channel ids is left.
    void unbound(dravo_conn_t conn)
    {
        std::lock_guard<std::mutex> g(mu_);
        let_go_locked(conn);
        if (link_)
            std::erase(link_->handed_to, conn);
    }
    void send_async(Out &o);
    void add_reconnect(const ReconnectCb &cb)
    {
        std::lock_guard<std::mutex> g(mu_);
        reconnect_cbs_.push_back(cb);
    }

private:
    zumet connect_locked();
    void reader(LinkP link);
    bool read_step(Link &l, int ms, bool thread);
    // The same with a wait in microseconds (0: only what is there now).
    bool read_step_us(Link &l, int64_t us, bool thread);
    void link_down_locked(const LinkP &link);
    // Nobody reads the link: one sleeping caller of it, or with none left
    // the reader thread, takes the channel over.
    Wake hand_over_locked(Link *link);
    void let_go_locked(dravo_conn_t conn);
    void reconnect();
    // A reply is parsed into `replies` (handed over with the others of the
    // same read, under one lock); any other frame is handled at once, after
    // the replies before it.
    void on_frame(const uint8_t *p, size_t n, std::vector<std::pair<uint32_t, Reply>> *replies);
    void deliver(std::vector<std::pair<uint32_t, Reply>> *replies);
    void register_msg(Out &o, uint32_t id, const LocalReg &reg);
    void note_oversleep(std::chrono::steady_clock::duration d)
    {
        // One long stall (the caller preempted) moves it by a bounded step.
        int64_t o = std::min<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count(),
                                      2 * kOversleepMostUs);
        if (o < 0)
            return;
        int64_t old = oversleep_us_.load(std::memory_order_relaxed);
        oversleep_us_.store(old == 0 ? o : (7 * old + o) / 8, std::memory_order_relaxed);
    }

    std::mutex mu_;
    std::condition_variable cv_;
    LinkP link_;  // null while not connected
    uint32_t next_id_ = 1;
    std::map<uint32_t, Pending *> pending_;
    std::map<uint32_t, LocalReg> regs_;
    std::vector<ReconnectCb> reconnect_cbs_;
    // Shut-down descriptors of lost links that were handed out, each closed
    // once every connection it went to has asked again or is unbound (the
    // last unbind leaves none), so a watcher never meets its number reused.
    struct Kept {
        int fd;
        std::vector<dravo_conn_t> holders;
    };
    std::vector<Kept> kept_;
    // How long replies of each request type took of late, in microseconds
    // (0 until one came); read and written without the lock.
    std::atomic<int64_t> usual_us_[256] = {};
    // The same, a low quantile (about one reply in ten came sooner), in
    // sixteenths of a microsecond: the time from which a reply is likely.
    std::atomic<int64_t> early16_[256] = {};
    // How much later than asked a timed sleep before a look ended of late,
    // in microseconds: on a host whose idle processors wake slowly it is
    // far more than the timer's slack.
    std::atomic<int64_t> oversleep_us_{0};
    // Callers looking for their reply now, at most kLookers.
    std::atomic<int> looking_{0};
};

extern Client *g_client;

bool conn_ok(dravo_conn_t c);
// Joins a relative path to the connection's root; false when the result is
// not a valid path of the wanted form.
bool full_path(dravo_conn_t c, const char *rel, bool dir, std::string *out);
// The call's status, or the broker's, whose text becomes the last message.
zumet finish(zumet st, const Reply &r);

// Callbacks (dravo_dispatch.cc): onto the caller's event manager when one
// was given, else onto the library's own thread.
void dispatch(void *evm, std::function<void()> fn);
// Waits up to limit for evm's queued callbacks to run; false on time-out.
bool drain(void *evm, std::chrono::milliseconds limit);
// Set by a provider's callback that answered a page with more after it.
void note_page_answered(bool more);

}  // namespace dravo_internal
#pragma GCC visibility pop

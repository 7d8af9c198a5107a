// The data store broker's state and its handlers (dravod.cc: connections,
// reads, lists and registrations; dravod_write.cc: changes, verification and
// notifications; dravod_store.cc: the configuration on disk;
// dravod_index.cc: registrations by root).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <regex.h>
#include <sys/epoll.h>
#include <sys/types.h>

#include "dravo_wire.h"
#include "dravod_index.h"
#include "dravod_store.h"

namespace dravod {

using namespace dravo_wire;
using Clock = std::chrono::steady_clock;

struct Regex {
    regex_t re{};
    bool ok = false;
    ~Regex()
    {
        if (ok)
            regfree(&re);
    }
};

enum RegKind { REG_K_VERIFY, REG_K_EDM, REG_K_NOTIFY };

struct Reg {
    uint64_t conn = 0;
    uint32_t id = 0;
    RegKind kind = REG_K_VERIFY;
    std::string root;                          // absolute, ends with "/"
    std::string iroot;                         // root and the patterns' fixed folders: its index key
    std::vector<std::shared_ptr<Regex>> pats;  // verify: prefix match; notify: whole match
    uint32_t mask = 0;
    std::string node;
    uint64_t seq = 0;
};

struct Conn {
    uint64_t id = 0;
    int fd = -1;
    pid_t pid = 0;
    std::string node;
    std::string in;   // received bytes of frames not yet whole
    std::string out;
    bool want_out = false;
    bool doomed = false;  // closed after the current event, not in the middle of a walk
    bool corked = false;  // in Broker::corked_conns_
};

struct Fwd {
    uint64_t client = 0;
    uint32_t client_req = 0;
    uint64_t provider = 0;
    uint8_t kind = 0;  // EdmKind
    Clock::time_point deadline;
};

// One item change; a write is one change, a batch several applied together.
struct Part {
    std::string path;
    int32_t type = 0;
    std::string data;
    bool del = false;
    uint32_t flags = 0;
    bool had_old = false;
    Value old;
    std::vector<uint64_t> voters;  // registration keys that saw the change
    bool applied = false;          // a batch's part its voters were told to apply
};

struct WriteOp {
    uint64_t client = 0;
    uint32_t req = 0;
    bool batch = false;
    std::vector<Part> parts;
};

struct Current {
    bool active = false;
    WriteOp op;
    std::map<uint32_t, uint64_t> waiting;  // broker request id -> conn
    std::vector<uint64_t> keys;            // verifiers of the paths, whatever the change (sorted)
    Clock::time_point deadline;
    size_t step = 0;                       // the part being verified
};

// A change applied in memory whose journal record waits for the group's
// flush; its outcome is told once the flush is done.
struct Done {
    Current cur;
    bool ok = true;
    uint32_t st = 0;
    std::string text;
};

// The journal's flushes. A lone change's is made by the loop's thread
// itself (a hand-over would put this thread's wake-up on its path); this
// thread watches such a flush and, should it still run at its watch's end,
// stands in for the loop until it ends (stand_in), so that a slow disk
// holds the callers waiting for it and no one else. This thread makes the
// flushes of groups of several changes, while the loop goes on taking the
// next ones, and a stop's, which a deadline may leave running: their
// outcome is handed to `done` on this thread, which answers it there.
struct Flusher {
    // hold: while a file of that name exists a flush waits before it
    // syncs, as a disk that stops answering would ("" for none).
    Flusher(CfgStore *store, std::string hold, std::function<void(bool ok, int err, uint64_t covered)> done,
            std::function<void()> stand_in);
    ~Flusher();
    // Lets the thread go on without being joined; the object must then
    // outlive it (never destroyed).
    void abandon();
    // Starts a flush of what the store holds appended; one at a time.
    void start();
    // The flush started last has ended, its outcome told or about to be.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // A flush on the loop's thread began: stand_in runs at `at` unless
    // unwatch() came first. Woken only when not already waiting for an
    // earlier watch, whose end it then waits for again.
    void watch(std::chrono::steady_clock::time_point at);
    void unwatch();
    // What a flush waits for while the hold file exists.
    static void hold_wait(const std::string &hold);

private:
    void loop();
    CfgStore *store_;
    std::string hold_;
    std::function<void(bool, int, uint64_t)> done_;
    std::function<void()> stand_in_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool want_ = false, stop_ = false;  // mu_
    std::chrono::steady_clock::time_point watch_at_{};  // mu_: {} for none
    bool timed_ = false;                                // mu_: waiting for a watch's end
    std::atomic<bool> ended_{true};
    std::thread th_;
};

class Broker {
public:
    int run();
    // After run(): a flush that did not end by the stop's deadline still
    // runs on the store, so the process must end without destroying it.
    bool abandoned() const { return abandoned_; }
    // Sockets, configuration and signals; false when the broker cannot run.
    bool setup();
    // For the request fuzzer: a peer on descriptor fd (the broker's end of
    // a socket pair) and bytes received from it.
    uint64_t add_peer(int fd, pid_t pid);
    void feed(uint64_t conn, const void *p, size_t n);
    void drop_peer(uint64_t conn) { close_conn(conn); }
    // Ends the current loop turn: flushes the commit group, expires
    // deadlines, closes doomed connections.
    void turn_end();

private:
    void accept_conn();
    void read_conn(Conn *c);
    void take_frames(Conn *c);
    void close_conn(uint64_t id);
    void send(uint64_t conn, Out &o);
    void flush(Conn *c);
    // Frames sent meanwhile wait in their connection's queue and leave in
    // one write each, on uncork.
    void cork() { corked_ = true; }
    void uncork();
    void handle(Conn *c, const uint8_t *p, size_t n);
    void reply(uint64_t conn, uint32_t req, const Reply &r);
    void reply_status(uint64_t conn, uint32_t req, uint32_t st, const std::string &text = "");

    void on_get(Conn *c, uint32_t req, In &in);
    void on_write(Conn *c, uint32_t req, In &in, bool del);
    void on_batch(Conn *c, uint32_t req, In &in);
    void on_list(Conn *c, uint32_t req, In &in);
    void on_find(Conn *c, uint32_t req, In &in);
    void on_reg(Conn *c, uint32_t req, In &in, RegKind kind);
    void on_unreg(Conn *c, uint32_t req, In &in);
    void on_edm_reply(Conn *c, In &in);
    void on_verify_reply(Conn *c, In &in);
    void on_gen_notify(Conn *c, uint32_t req, In &in);
    void on_coming(In &in);

    const Reg *provider_for(const std::string &path, const std::string &node) const;
    void forward(Conn *c, uint32_t req, const Reg *prov, uint8_t kind, const std::string &path,
                 const std::string &start, uint32_t count, int32_t type, const std::string &data);
    void next_write();
    void finish_write(uint64_t txn, bool ok, uint32_t st, const std::string &text);
    // The verifiers of the current part all accepted: the next part.
    void part_verified(uint64_t txn);
    void verify_step(uint64_t txn);
    void send_apply(const Part &p, bool abort, bool reverse);
    void tentative_apply(Part &p);
    std::vector<uint64_t> verifiers_of(const std::string &path) const;
    void start_write(WriteOp &&op, std::vector<uint64_t> &&keys);
    void tell_outcome(Done &d);
    void commit_group();
    // Memory and file must agree: the groups' changes undone, newest first,
    // and each told it was not stored, and why.
    void fail_groups(std::vector<std::vector<Done> *> groups, const std::string &why);
    void start_flush();
    // The group just appended, flushed on this thread and answered.
    void flush_here();
    // On the flusher's thread: runs the loop while the loop's thread is in
    // a slow flush.
    void stand_in();
    // A turn's events; false at a stop's signal, which is left to the caller.
    bool dispatch(const epoll_event *evs, int n);
    // covered: the journal size the flush holds.
    void flush_done(bool ok, int err, uint64_t covered);
    // On the flusher's thread: a flush ended; answered under mu_.
    void on_flushed(bool ok, int err, uint64_t covered);
    Overlay unstored() const;
    // On a stop: changes not yet verified are refused, the rest flushed and
    // answered, and the replies sent.
    void stop_writes();
    // Its first and last steps.
    void refuse_waiting();
    void send_replies();
    // The running flush did not end by the stop's deadline: what waits for
    // it is answered, the flusher left running.
    void abandon_flush();
    void reg_erase(std::map<uint64_t, Reg>::iterator it);
    void notify(const std::string &path, uint32_t flags, int32_t type, const std::string &old,
                const std::string &neu);
    void expire();
    int next_timeout_ms() const;

    int ep_ = -1;
    int lfd_ = -1;
    int sfd_ = -1;
    uid_t uid_ = 0;
    std::string sock_path_;
    std::string cfg_path_;
    Items items_;
    CfgStore store_;
    std::vector<Done> group_;  // changes not yet appended: this turn's, or all since the running flush began
    RegIndex index_;           // regs_ by kind and root
    std::map<uint64_t, std::unique_ptr<Conn>> conns_;
    std::map<uint64_t, Reg> regs_;  // key: conn << 32 | id
    std::map<uint32_t, Fwd> fwds_;
    std::deque<WriteOp> writes_;
    // Changes past their verifiers, by transaction. Changes run together
    // when they touch other paths and other verifiers; the rest wait in
    // writes_ in order.
    std::map<uint64_t, Current> active_;
    std::map<uint32_t, uint64_t> vreq_;  // verification request -> transaction
    uint64_t next_txn_ = 1;
    uint64_t next_conn_ = 1;
    uint32_t next_req_ = 1;
    uint64_t next_seq_ = 1;
    bool in_next_ = false;
    // A change was announced, or a page passed on with more after it: the
    // loop looks for the change or the next page's request until then.
    Clock::time_point look_until_{};
    std::vector<uint64_t> doomed_;
    bool corked_ = false;
    std::vector<uint64_t> corked_conns_;
    std::chrono::milliseconds timeout_{5000};
    size_t in_bytes_ = 0;  // partial frames held over all connections
    // Partial frames held over all connections, and how long one may go
    // without a byte.
    size_t partial_max_ = 64u << 20;
    std::chrono::milliseconds frame_deadline_{10000};
    std::map<uint64_t, Clock::time_point> partial_;  // conn -> when bytes of its frame last came
    // Groups appended to the journal and waiting for a flush, oldest first,
    // each with the journal size that holds it. Used once run() started
    // the flusher; without it (the request fuzzer) each group is flushed
    // at the end of its turn.
    struct Unsynced {
        uint64_t end = 0;
        std::vector<Done> group;
    };
    std::deque<Unsynced> unsynced_;
    uint64_t durable_ = 0;     // journal bytes on disk
    uint64_t flushing_to_ = 0; // the least the running flush covers; 0 when none runs
    bool abandoned_ = false;
    bool stopping_ = false;
    std::string hold_;                // the flush hold (tests)
    std::thread::id loop_thread_;     // run()'s
    bool here_ = false;               // mu_: a flush runs on the loop's thread
    bool lent_ = false;               // mu_: the flusher's thread runs the loop meanwhile
    std::condition_variable_any loop_cv_;  // the loop is handed back
    int back_fd_ = -1;                // wakes the stand-in: the loop is wanted back
    // The broker's state, shared by the loop and the flusher's thread (which
    // answers the flushes it ends); held by the loop except while it waits.
    std::mutex mu_;
    std::condition_variable_any flushed_cv_;  // a flush's outcome was told
    uint64_t flushes_told_ = 0;               // mu_
    std::unique_ptr<Flusher> flusher_;  // last: stopped before the store goes
};

uint64_t reg_key(uint64_t conn, uint32_t id);
void log_line(const char *fn, const std::string &s);
bool prefix(const std::string &s, const std::string &p);
std::shared_ptr<Regex> compile(const std::string &pat, bool whole);
bool matches(const Regex &r, const std::string &s);
// The folders every match of the patterns starts with ("a/b/" for
// "a/b/.*/c"), so a registration is indexed below its root.
std::string fixed_dirs(const std::vector<std::string> &pats);

}  // namespace dravod

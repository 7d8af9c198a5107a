// Stand-in for the front end's request calls: the running configuration in
// the data store (yfed_road.h: mapped, native and the front end's own
// trees, one batch per request, on disk before the answer), edit sessions,
// confirmed commits with roll-back, request limits, the model list, and
// replies delivered on the library's own reply threads (a small pool, so one
// slow reply never holds up the others; the chunks of one reply go out in
// order from one thread).
//
// Tests steer it through /etc/yfed.conf (read again after each change of it
// or its folder, so every call sees what was written before it), key=value:
//   delay_ms=N      wait N ms before each reply
//   no_reply=a,b    never answer these calls
//   fail=a,b        refuse these calls at once (YFED_ERR_INJECTED)
//   chunk=N         reply chunk size in bytes (default 4096)
// Call names: get_config get_oper get_all action edit commit confirm gnmi.
// Operational data: /etc/yfed/oper.json plus the front end's own counters.
// Native device actions and queries: yfed_native.h.
//
// The calls' files: yfed_req_queue.cc the settings, the reply threads' job
// queue and the request limits; yfed_req_get.cc gets, actions and their
// replies; yfed_req_edit.cc edits, edit sessions and commits of the
// configuration services, confirmed commits and their roll-back;
// yfed_req_set.cc gNMI Sets made side by side and committed in groups;
// yfed_req_models.cc the model list. This header holds what they share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "yfed_api.h"
#include "yfed_road.h"

namespace yfed_req {

using yfe::Json;
using Clock = std::chrono::steady_clock;

// A platform path as the host's path ("" when it has none).
std::string host(const char *p);

// A file's bytes ("" when unreadable; *ok tells which).
std::string read_file(const std::string &path, bool *ok = nullptr);

struct Conf {
    int delay_ms = 0;
    std::string no_reply, fail;
    size_t chunk = 4096;
    bool listed(const std::string &list, const char *name) const
    {
        std::string l = "," + list + ",";
        return l.find(std::string(",") + name + ",") != std::string::npos || list == "all";
    }
};

// The settings, read again only after the kernel tells of a change in the
// folder: a read per call cost more than the call's own work. Without a
// watch (no folder yet) every call reads.
Conf read_conf();

struct Job {
    int64_t chan;
    Clock::time_point due;
    std::function<void()> run;
};

// The jobs of one user (the caller's name; "" for the front end's own
// work), in order, and how many of them run.
struct UserJobs {
    std::deque<Job> jobs;
    uint32_t running = 0;
};

// A confirmed commit waiting for its confirmation: what undoes it.
struct Pending {
    yfe::Batch undo;
    Clock::time_point deadline;
};

// An open edit session and what the session manager lists of it.
struct Session {
    Json tree;                                // the own tree as the session leaves it
    std::vector<std::pair<Json, int>> edits;  // the session's edits, committed together
    uint64_t created = 0, last_op = 0;  // seconds since the epoch
    std::string last_op_type, user;
    uint32_t enqueued = 0, dequeued = 0, max_queue = 0;
};

// The trees, sessions and confirmed commits. Lock order: commit_mu, then
// g.mu, then q.mu; callbacks run without any. A commit holds commit_mu
// across its store round trip; the configuration services' commits hold
// g.mu with it, a group of gNMI Sets holds g.mu alone only to take its
// result in. What every call takes on its way in and out lives in q.
extern std::mutex &commit_mu;

struct State {
    // Writers (commits, sessions, roll-backs) hold it alone; Gets and the
    // making of gNMI Sets share it.
    std::shared_mutex mu;
    bool loaded = false;
    Json running = Json::object();
    std::map<uint32_t, Session> sessions;
    std::map<uint32_t, Pending> pending;
    uint32_t next_id = 1000000000;
    // Moves on with every hold of mu alone: a Set made under the shared
    // lock is committed as made only if nothing wrote in between.
    uint64_t generation = 0;
};
extern State &g;

// What the commits since a generation wrote (commit_mu): a gNMI Set made
// before them stands as made where it read none of it.
struct Written {
    uint64_t generation = 0;
    bool all = false;  // not known: every Set made before is made again
    bool own = false;  // the own tree changed
    std::set<std::string> paths;  // data-store paths, without a final "/"
};
extern std::deque<Written> &written;

// A new generation and what it wrote; commit_mu and g.mu (alone) held.
void written_locked(Written w);

// g.mu held alone, by a writer, with commit_mu: nothing commits beside it.
struct Writer {
    std::lock_guard<std::mutex> one{commit_mu};
    std::lock_guard<std::shared_mutex> lk{g.mu};
    Writer()
    {
        Written w;
        w.all = true;
        written_locked(std::move(w));
    }
};

// The reply queue, the request counts and limits, and when the next
// confirmed commit runs out (its roll-back is done by a reply thread).
// Each user's jobs wait in a queue of their own, and the reply threads take
// them from the users in turn, a user's jobs on no more threads at once
// than user_bound(): however many requests and subscriptions one user
// keeps going, a thread is soon free for another's.
struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    std::map<std::string, UserJobs> users;
    std::deque<std::string> turn;  // the users with jobs waiting, the next first
    Clock::time_point rollback_due = Clock::time_point::max();
    uint32_t total_limit = 128, user_limit = 10;
    uint32_t total = 0;
    std::map<std::string, uint32_t> per_user;
    uint64_t served = 0;
    // The channels of the jobs running, and those of them whose caller
    // left (yfed_client_close): such a job stops at its next step.
    std::map<int64_t, int> running;
    std::set<int64_t> left;
};
extern Queue &q;

// Whether the caller of a running job on chan left.
bool chan_left(int64_t chan);

// A reply thread looks at the confirmed commits by `due`; g.mu held.
void rollback_by_locked(Clock::time_point due);

// The own tree as the data store holds it; a tree the front end kept in
// its old file before is taken over at the next commit.
void load_locked();

// Rolls back confirmed commits whose time ran out.
void roll_back_due();

// The user of the job this thread runs, for what it hands on.
extern thread_local std::string t_user;

// Set while a call runs on its caller's thread (queue with `here`).
extern thread_local bool t_here;

// Hands fn to a reply thread, due after delay_ms, as a job of user.
void push_job(int64_t chan, const std::string &user, int delay_ms, std::function<void()> fn);

// Queues a reply unless the call is told never to answer. With `here` and
// no delay asked, the call runs on the caller's thread instead, counted as
// a running job of chan: a hand-over to a reply thread and back costs two
// wake-ups, more than a short call takes. Such a call hands on to a reply
// thread whatever could hold its caller (a reply of many chunks, others'
// commits).
void queue(const Conf &c, const char *name, int64_t chan, const std::string &user, std::function<void()> fn,
           bool here = false);

// Whether the settings refuse the call name at once.
bool refused(const Conf &c, const char *name);

// A caller's text; null is "".
std::string s(const char *p);

// The road's error (its tag and message joined by '\n') as an error body.
std::string body_of(const std::string &ns, const std::string &r);

}  // namespace yfed_req

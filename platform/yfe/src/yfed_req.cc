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
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "dravo.h"
#include "plat_io.h"
#include "plat_root.h"
#include "yfed_api.h"
#include "yfed_internal.h"
#include "yfed_gnmi.h"
#include "yfed_native.h"
#include "yfed_road.h"
#include "yfed_store.h"

using yfe::Json;
using Clock = std::chrono::steady_clock;

namespace {

std::string host(const char *p)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(p, buf, sizeof buf) == 0 ? buf : "";
}

std::string read_file(const std::string &path, bool *ok = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (ok)
        *ok = bool(in);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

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

// Read whole with plain calls.
std::string read_small(const std::string &path)
{
    std::string out;
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || out.size() > (1u << 20))
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

Conf parse_conf(const std::string &text)
{
    Conf c;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "delay_ms")
            c.delay_ms = atoi(v.c_str());
        else if (k == "no_reply")
            c.no_reply = v;
        else if (k == "fail")
            c.fail = v;
        else if (k == "chunk" && atoi(v.c_str()) > 0)
            c.chunk = static_cast<size_t>(atoi(v.c_str()));
    }
    return c;
}

// The settings, read again only after the kernel tells of a change in the
// folder: a read per call cost more than the call's own work. Without a
// watch (no folder yet) every call reads.
Conf read_conf()
{
    static std::mutex mu;
    static std::string path;
    static int ifd = -1;
    static bool valid = false;
    static Conf cached;
    std::string now = host("/etc/yfed.conf");
    std::lock_guard<std::mutex> g(mu);
    if (now != path || ifd < 0) {
        if (ifd >= 0)
            close(ifd);
        path = now;
        valid = false;
        ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
        const uint32_t ev = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                            IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
        if (ifd >= 0 && (dir.empty() || inotify_add_watch(ifd, dir.c_str(), ev) < 0)) {
            close(ifd);
            ifd = -1;
        }
    }
    if (ifd < 0)
        return parse_conf(read_small(path));
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(ifd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + off);
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
                // The folder itself went: watch again at the next call.
                close(ifd);
                ifd = -1;
                return parse_conf(read_small(path));
            }
            if (e->len && strcmp(e->name, "yfed.conf") == 0)
                valid = false;
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    if (!valid) {
        cached = parse_conf(read_small(path));
        valid = true;
    }
    return cached;
}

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

constexpr int kReplyThreads = 8;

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
// Never destroyed, as g and q: a reply thread may hold it at process exit.
std::mutex &commit_mu = *new std::mutex();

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
// Never destroyed: the reply thread may still wait on it at process exit.
State &g = *new State();

// What the commits since a generation wrote (commit_mu): a gNMI Set made
// before them stands as made where it read none of it.
struct Written {
    uint64_t generation = 0;
    bool all = false;  // not known: every Set made before is made again
    bool own = false;  // the own tree changed
    std::set<std::string> paths;  // data-store paths, without a final "/"
};
std::deque<Written> &written = *new std::deque<Written>();
constexpr size_t kWrittenKept = 64;

// A new generation and what it wrote; commit_mu and g.mu (alone) held.
void written_locked(Written w)
{
    w.generation = ++g.generation;
    written.push_back(std::move(w));
    if (written.size() > kWrittenKept)
        written.pop_front();
}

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
Queue &q = *new Queue();

// The threads one user's jobs may take at once (q.mu held): the per-user
// request limit, and never more than half of them.
uint32_t user_bound_locked(const std::string &user)
{
    if (user.empty())
        return kReplyThreads;
    return std::max<uint32_t>(1, std::min<uint32_t>(q.user_limit, kReplyThreads / 2));
}

// Takes the next job that is due and whose user is under its bound, that
// user's turn then going to the back; false when none (*next: when the
// first one waiting for its time is due). q.mu held.
bool take_job_locked(Clock::time_point now, Job *out, std::string *user, Clock::time_point *next)
{
    for (size_t i = 0; i < q.turn.size(); i++) {
        auto it = q.users.find(q.turn[i]);
        if (it == q.users.end() || it->second.jobs.empty())
            continue;
        UserJobs &u = it->second;
        if (u.jobs.front().due > now) {
            *next = std::min(*next, u.jobs.front().due);
            continue;
        }
        if (u.running >= user_bound_locked(it->first))
            continue;
        *out = std::move(u.jobs.front());
        u.jobs.pop_front();
        u.running++;
        *user = it->first;
        q.turn.erase(q.turn.begin() + static_cast<long>(i));
        if (!u.jobs.empty())
            q.turn.push_back(*user);
        return true;
    }
    return false;
}

// A job of user ended (q.mu held): its user's turn comes again if it waited
// only for a thread.
void job_done_locked(const std::string &user)
{
    auto it = q.users.find(user);
    if (it == q.users.end())
        return;
    it->second.running--;
    if (it->second.jobs.empty() && it->second.running == 0)
        q.users.erase(it);
}

// Whether the caller of a running job on chan left.
bool chan_left(int64_t chan)
{
    std::lock_guard<std::mutex> lk(q.mu);
    return q.left.count(chan) != 0;
}

// What a read of the whole tree, or one its caller left midway, built is
// freed in pieces that the allocator's arenas keep (hundreds of MB over
// many entries): it goes back to the system once the read's job is over.
struct GiveBackAfter {
    int64_t chan;
    bool whole_tree = false;
    ~GiveBackAfter()
    {
        if (whole_tree || chan_left(chan))
            malloc_trim(0);
    }
};

// Reads of the whole tree running at once in the daemon, of any users:
// one stands in memory at about 150 MB over 50,000 entries, and a user's
// share of the reply threads would hold four. Others wait their turn.
constexpr int kWholeTreeReads = 2;

// The turns taken; never destroyed, as the reply threads are detached.
struct WholeTreeTurns {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
};
WholeTreeTurns &tree_turns = *new WholeTreeTurns();

// A turn to read the whole tree, waited for until the caller left.
class WholeTreeTurn {
public:
    explicit WholeTreeTurn(int64_t chan)
    {
        std::unique_lock<std::mutex> lk(tree_turns.mu);
        // A caller's departure is not signalled here: looked at often.
        while (tree_turns.running >= kWholeTreeReads) {
            if (chan_left(chan))
                return;
            tree_turns.cv.wait_for(lk, std::chrono::milliseconds(20));
        }
        tree_turns.running++;
        held_ = true;
    }
    ~WholeTreeTurn()
    {
        if (!held_)
            return;
        {
            std::lock_guard<std::mutex> lk(tree_turns.mu);
            tree_turns.running--;
        }
        tree_turns.cv.notify_one();
    }
    WholeTreeTurn(const WholeTreeTurn &) = delete;
    WholeTreeTurn &operator=(const WholeTreeTurn &) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false;
};

// The largest gNMI Get answer built, in bytes (0: none).
std::atomic<uint64_t> g_reply_limit{0};

// A reply thread looks at the confirmed commits by `due`; g.mu held.
void rollback_by_locked(Clock::time_point due)
{
    {
        std::lock_guard<std::mutex> lk(q.mu);
        if (due >= q.rollback_due)
            return;
        q.rollback_due = due;
    }
    q.cv.notify_all();
}

uint64_t now_s()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

const char *op_name(int op)
{
    static const char *const names[] = {"", "merge", "delete", "remove", "replace", "commit-replace"};
    return op >= 1 && op <= 5 ? names[op] : "edit";
}

// The session list for the session manager's readers (yfed_session_first);
// g.mu held. Written whole and renamed into place.
void publish_sessions_locked()
{
    std::string text;
    for (const auto &[id, ss] : g.sessions) {
        char line[128];
        uint32_t qlen = ss.enqueued - ss.dequeued;
        snprintf(line, sizeof line, "%u %llu %llu %u %u %u %u %s\t", id, static_cast<unsigned long long>(ss.created),
                 static_cast<unsigned long long>(ss.last_op), ss.enqueued, ss.dequeued, qlen, ss.max_queue,
                 ss.last_op_type.c_str());
        text += line;
        // A user name ends its line: tabs and line ends in it are spaces.
        for (char c : ss.user)
            text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
        text += '\n';
    }
    std::string p = host("/var/run/yfed/sessions");
    if (!p.empty() && plat_mkdirs_for(p.c_str()) == 0)
        plat_replace_file(p.c_str(), text.data(), text.size(), 0644, 0);
}

// The own tree as the data store holds it; a tree the front end kept in
// its old file before is taken over at the next commit.
void load_locked()
{
    if (g.loaded)
        return;
    g.loaded = true;
    g.next_id = std::max(g.next_id, yfe::Road::get().load_last_id());
    g.running = yfe::Road::get().load_own();
    if (!g.running.empty())
        return;
    std::string err;
    Json j;
    bool ok = false;
    std::string text = read_file(host("/etc/yfed/running.json"), &ok);
    if (ok && yfe::parse_json(text, &j, &err) && j.is_object())
        g.running = j;
}

// Reloads the own tree after the store changed behind it (a roll-back).
void reload_locked()
{
    g.loaded = false;
    load_locked();
}

// Rolls back confirmed commits whose time ran out.
void roll_back_due()
{
    Writer lk;
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto it = g.pending.begin(); it != g.pending.end();) {
        if (it->second.deadline <= now) {
            std::string r = yfe::Road::get().commit(it->second.undo);
            if (!r.empty())
                fprintf(stderr, "yfed: roll-back of commit %u failed: %s\n", it->first, r.c_str());
            reload_locked();
            it = g.pending.erase(it);
        } else {
            next = std::min(next, it->second.deadline);
            ++it;
        }
    }
    if (next != Clock::time_point::max())
        rollback_by_locked(next);
}

// The user of the job this thread runs, for what it hands on.
thread_local std::string t_user;

void worker()
{
    // Named, so what runs a request can be told apart from the daemon's own.
    pthread_setname_np(pthread_self(), "yfed_reply");
    std::unique_lock<std::mutex> lk(q.mu);
    for (;;) {
        auto now = Clock::now();
        if (q.rollback_due <= now) {
            q.rollback_due = Clock::time_point::max();
            lk.unlock();
            roll_back_due();
            lk.lock();
            continue;
        }
        Job j;
        std::string user;
        auto next = q.rollback_due;
        if (take_job_locked(now, &j, &user, &next)) {
            q.running[j.chan]++;
            lk.unlock();
            t_user = user;
            j.run();
            j.run = nullptr;  // what it holds goes before the lock is taken
            t_user.clear();
            lk.lock();
            job_done_locked(user);
            if (--q.running[j.chan] == 0) {
                q.running.erase(j.chan);
                q.left.erase(j.chan);
            }
            // A user at its bound may have jobs waiting: another thread
            // may take them now.
            q.cv.notify_one();
            continue;
        }
        if (next == Clock::time_point::max())
            q.cv.wait(lk);
        else
            q.cv.wait_until(lk, next);
    }
}

// Set while a call runs on its caller's thread (queue with `here`).
thread_local bool t_here = false;

// Hands fn to a reply thread, due after delay_ms, as a job of user.
void push_job(int64_t chan, const std::string &user, int delay_ms, std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lk(q.mu);
        if (!q.started) {
            q.started = true;
            for (int i = 0; i < kReplyThreads; i++)
                std::thread(worker).detach();
        }
        UserJobs &u = q.users[user];
        if (u.jobs.empty())
            q.turn.push_back(user);
        u.jobs.push_back({chan, Clock::now() + std::chrono::milliseconds(delay_ms), std::move(fn)});
    }
    // Outside the lock: the woken thread takes it at once.
    q.cv.notify_one();
}

// Queues a reply unless the call is told never to answer. With `here` and
// no delay asked, the call runs on the caller's thread instead, counted as
// a running job of chan: a hand-over to a reply thread and back costs two
// wake-ups, more than a short call takes. Such a call hands on to a reply
// thread whatever could hold its caller (a reply of many chunks, others'
// commits).
void queue(const Conf &c, const char *name, int64_t chan, const std::string &user, std::function<void()> fn,
           bool here = false)
{
    if (c.listed(c.no_reply, name))
        return;
    if (!here || c.delay_ms != 0) {
        {
            std::lock_guard<std::mutex> lk(q.mu);
            q.served++;
        }
        push_job(chan, user, c.delay_ms, std::move(fn));
        return;
    }
    {
        std::lock_guard<std::mutex> lk(q.mu);
        q.served++;
        q.running[chan]++;
    }
    t_here = true;
    t_user = user;
    fn();
    t_user.clear();
    t_here = false;
    std::lock_guard<std::mutex> lk(q.mu);
    if (--q.running[chan] == 0) {
        q.running.erase(chan);
        q.left.erase(chan);
    }
}

bool refused(const Conf &c, const char *name)
{
    return c.listed(c.fail, name);
}

std::string s(const char *p)
{
    return p ? p : "";
}

void send_chunks(yfed_get_rsp_cb_t cb, int64_t req, int64_t chan, const std::string &data, const std::string &status,
                 size_t chunk)
{
    if (!status.empty() || data.empty()) {
        cb(req, 1, data.data(), static_cast<uint32_t>(data.size()), status.c_str(), 0, chan);
        return;
    }
    // The caller's queue may have room for one record only: on its own
    // thread, a reply of more chunks would wait for room only it can make.
    if (t_here && data.size() > chunk) {
        push_job(chan, t_user, 0, [=] { send_chunks(cb, req, chan, data, status, chunk); });
        return;
    }
    for (size_t off = 0; off < data.size(); off += chunk) {
        size_t n = std::min(chunk, data.size() - off);
        int last = off + n >= data.size() ? 1 : 0;
        if (cb(req, last, data.data() + off, static_cast<uint32_t>(n), "", 0, chan) != 0)
            return;  // the handler left
    }
}

enum Kind { KConfig, KOper, KAll };

Json oper_tree_locked()
{
    Json t = Json::object();
    std::string err;
    bool ok = false;
    std::string text = read_file(host("/etc/yfed/oper.json"), &ok);
    if (ok && !yfe::parse_json(text, &t, &err))
        t = Json::object();
    if (!t.is_object())
        t = Json::object();
    std::lock_guard<std::mutex> lk(q.mu);
    t["tessa-yfe:front-end"] = {{"sessions", g.sessions.size()}, {"requests-in-progress", q.total},
                                {"requests-served", q.served}};
    return t;
}

zumet get(const char *name, Kind kind, int64_t req, const char *path, const char *user, yfed_get_rsp_cb_t cb,
          int64_t chan, const std::string *gnmi_req = nullptr)
{
    if (!cb)
        return YFED_ERR_INVALID_ARG;
    const Conf c = read_conf();
    const size_t chunk = c.chunk;
    if (refused(c, name))
        return YFED_ERR_INJECTED;
    std::string p = s(path), ns = yfe_error_ns();
    auto greq = gnmi_req ? std::make_shared<const std::string>(*gnmi_req) : nullptr;
    queue(c, name, chan, s(user), [=] {
        // Made first, so it looks last: after the scope's kept trees went.
        GiveBackAfter give_back{chan};
        // A read that its caller left (its deadline passed, or it went)
        // stops at its next step, inside one path's read too.
        yfw::ReadScope scope([chan] { return !chan_left(chan); });
        Json preq;
        std::string err;
        if (!p.empty() && !yfe::parse_json(p, &preq, &err)) {
            send_chunks(cb, req, chan, "", yfe::error_body(ns, "malformed-message", "Invalid path: " + err), chunk);
            return;
        }
        std::string native, native_err;
        if (kind == KOper && !greq && !p.empty() && yfe::native_get(ns, preq, &native, &native_err)) {
            send_chunks(cb, req, chan, native, native_err, chunk);
            return;
        }
        // Reads run side by side; a commit waits for them and they for it.
        // Only the first read loads the tree, alone.
        std::shared_lock<std::shared_mutex> lk(g.mu);
        while (!g.loaded) {
            lk.unlock();
            {
                Writer w;
                load_locked();
            }
            lk.lock();
        }
        std::string lb_if;
        if (kind == KOper && !greq && yfe::loopback_query(preq, &lb_if)) {
            std::string why;
            Json cfg = yfe::Road::get().json_read(g.running, Json{{yfe::kInterfaceCfg, Json::object()}}, false, &why);
            send_chunks(cb, req, chan, why.empty() ? yfe::loopback_reply(lb_if, cfg) : "",
                        why.empty() ? "" : yfe::error_body(ns, why.substr(0, why.find('\n')), why.substr(why.find('\n') + 1)),
                        chunk);
            return;
        }
        // A configuration read walks the running tree in place (under g.mu):
        // a copy per read would cost as much as the tree is large.
        Json built;
        if (kind == KOper) {
            built = oper_tree_locked();
        } else if (kind == KAll) {
            built = g.running;
            Json oper = oper_tree_locked();  // items() must not outlive it
            for (auto &[k, v] : oper.items())
                built[k] = v;
        }
        const Json &tree = kind == KConfig ? g.running : built;
        yfe::Road &road = yfe::Road::get();
        bool state = kind != KConfig;
        if (greq) {
            yfe::GetReq gr;
            if (!yfe::decode_get(*greq, &gr, &err)) {
                send_chunks(cb, req, chan, "", yfe::error_body(ns, "malformed-message", err), chunk);
                return;
            }
            if (std::string bad = road.check_get_schemas(gr); !bad.empty()) {
                send_chunks(cb, req, chan, "", yfe::error_body(ns, "invalid-value", bad.substr(bad.find('\n') + 1)), chunk);
                return;
            }
            std::vector<std::pair<std::string, std::string>> found;
            std::map<std::string, std::string> read_once;  // by the path's bytes
            const uint64_t limit = g_reply_limit.load();
            uint64_t size = 0;
            std::optional<WholeTreeTurn> turn;  // held until the reply went
            for (const yfe::Path &gp : gr.paths) {
                // A caller that left (its deadline passed, or it went) is
                // answered no further.
                if (chan_left(chan))
                    return;
                std::string json, why;
                std::vector<yfe::Elem> elems = road.keyless_as_wildcard(yfe::joined(gr.prefix, gp), gr.prefix.elems.size());
                if (elems.empty() && !turn) {
                    give_back.whole_tree = true;
                    if (!turn.emplace(chan).held())
                        return;
                }
                // Stops once the answer passes the reply limit: what was read
                // goes at once.
                auto too_big = [&](size_t add) {
                    size += add;
                    if (!limit || size <= limit)
                        return false;
                    decltype(found)().swap(found);
                    send_chunks(cb, req, chan, "",
                                yfe::error_body(ns, "resource-denied",
                                                "reply larger than " + std::to_string(limit) + " bytes"),
                                chunk);
                    return true;
                };
                if (yfe::Road::has_wildcard(elems)) {
                    // Each match is an update of its own concrete path.
                    std::vector<std::pair<std::vector<yfe::Elem>, std::string>> got;
                    if (yfe::Road::has_wildcard(gr.prefix.elems)) {
                        why = "invalid-value\nA wildcard in the prefix is not expanded";
                    } else if (road.gnmi_expand(tree, elems, state, gr.type, &got, &why)) {
                        for (auto &[at, j] : got) {
                            std::string path =
                                yfe::encode_path(std::vector<yfe::Elem>(at.begin() + (long)gr.prefix.elems.size(), at.end()));
                            if (too_big(j.size() + path.size()))
                                return;
                            found.emplace_back(std::move(path), std::move(j));
                        }
                        continue;
                    }
                    if (chan_left(chan))
                        return;
                    if (why.empty()) {
                        // One path without data: NOT_FOUND for the request.
                        send_chunks(cb, req, chan, "", "", chunk);
                        return;
                    }
                    send_chunks(cb, req, chan, "",
                                yfe::error_body(ns, why.substr(0, why.find('\n')), why.substr(why.find('\n') + 1)),
                                chunk);
                    return;
                }
                // A path the request names again is answered as read the
                // first time: its data is read once.
                std::string key = yfe::encode_path(elems);
                auto again = read_once.find(key);
                if (again != read_once.end()) {
                    if (too_big(again->second.size() + gp.raw.size()))
                        return;
                    found.emplace_back(gp.raw, again->second);
                } else if (road.gnmi_read(tree, elems, state, &json, &why, gr.type)) {
                    if (too_big(json.size() + gp.raw.size()))
                        return;
                    read_once.emplace(std::move(key), json);
                    found.emplace_back(gp.raw, std::move(json));
                } else if (chan_left(chan)) {
                    return;
                } else if (why.empty()) {
                    // One path without data: NOT_FOUND for the request.
                    send_chunks(cb, req, chan, "", "", chunk);
                    return;
                } else {
                    send_chunks(cb, req, chan, "",
                                yfe::error_body(ns, why.substr(0, why.find('\n')), why.substr(why.find('\n') + 1)),
                                chunk);
                    return;
                }
            }
            int64_t ts = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
            send_chunks(cb, req, chan, yfe::encode_get_response(ts, gr.prefix.raw, found), "", chunk);
            return;
        }
        if (p.empty()) {
            send_chunks(cb, req, chan, tree.is_object() && tree.empty() ? "" : yfe::dump(tree), "", chunk);
            return;
        }
        Json out = road.json_read(tree, preq, state, &err);
        if (!err.empty()) {
            send_chunks(cb, req, chan, "",
                        yfe::error_body(ns, err.substr(0, err.find('\n')), err.substr(err.find('\n') + 1)), chunk);
            return;
        }
        send_chunks(cb, req, chan, out.is_object() && out.empty() ? "" : yfe::dump(out), "", chunk);
    }, kind == KConfig && !greq);
    return 0;
}

// The edit's content as a tree; "" or an error body. Runs without the lock.
std::string parse_edit(const std::string &ns, const std::string &cli, const std::string &json, Json *req)
{
    std::string err;
    bool ok = cli.empty() ? yfe::parse_json(json, req, &err) : yfe::cli_to_json(cli, req, &err);
    return ok ? "" : yfe::error_body(ns, "malformed-message", err);
}

// One edit in the front end's terms; "" or an error body. *id: commit or
// session id of the answer.
std::string body_of(const std::string &ns, const std::string &r)
{
    return yfe::error_body(ns, r.substr(0, r.find('\n')), r.substr(r.find('\n') + 1));
}

// One edit in the front end's terms; "" or an error body. *id: commit or
// session id of the answer.
std::string do_edit_locked(const std::string &ns, const Json &req, int op, uint32_t session, int mode,
                           uint32_t timeout, uint32_t *id, const std::string &user)
{
    load_locked();
    yfe::Road &road = yfe::Road::get();
    if (mode == 3) {
        uint32_t sid = session;
        if (sid == 0) {
            sid = ++g.next_id;
            Session &n = g.sessions[sid];
            n.tree = g.running;
            n.created = now_s();
            n.user = user;
            n.enqueued = n.max_queue = 1;
        }
        auto it = g.sessions.find(sid);
        if (it == g.sessions.end())
            return yfe::error_body(ns, "invalid-value", "No such session " + std::to_string(sid));
        Session &ss = it->second;
        ss.dequeued++;
        ss.last_op = now_s();
        ss.last_op_type = op_name(op);
        // Checked now, made at the session's commit.
        yfe::Batch b;
        b.own = ss.tree;
        std::string r = road.json_edit(req, op, &b);
        publish_sessions_locked();
        if (!r.empty())
            return body_of(ns, r);
        ss.tree = std::move(b.own);
        ss.edits.emplace_back(req, op);
        *id = sid;
        return "";
    }
    yfe::Batch b;
    b.own = g.running;
    std::string r = road.json_edit(req, op, &b);
    if (!r.empty())
        return body_of(ns, r);
    // Only a confirmed commit needs what undoes it.
    yfe::Batch undo;
    std::string err;
    if (mode == 1 && !road.undo_of(b, &undo, &err))
        return yfe::error_body(ns, "operation-failed", err);
    r = road.commit(b, g.next_id + 1);
    if (!r.empty())
        return body_of(ns, r);
    if (b.own_changed)
        g.running = std::move(b.own);
    *id = ++g.next_id;
    if (mode == 1) {
        auto due = Clock::now() + std::chrono::seconds(timeout);
        g.pending[*id] = {std::move(undo), due};
        rollback_by_locked(due);
    }
    return "";
}

// Plain commits waiting for the one thread that commits them. Edits that
// arrive while a commit waits for the store go together in the next: those
// that change only the own tree (held whole in memory, so checking each
// against the batch so far is what one commit after the other would do)
// share one batch of the data store; any other edit commits alone, in its
// turn. Should a shared batch fail, its edits are made again one by one, so
// each gets the answer it would have had alone.
struct PlainEdit {
    Json content;
    int op = 0;
    int64_t req = 0, chan = 0;
    yfed_edit_rsp_cb_t cb = nullptr;
    std::string ns, status;
    uint32_t id = 0;
};
// Lock order: never held while g.mu is taken.
std::mutex plain_mu;
std::vector<PlainEdit> plain_wait;  // plain_mu
bool plain_busy = false;            // plain_mu: a thread commits them

// The edits of l from `from` on, one commit each; g.mu held.
void commit_alone_locked(std::vector<PlainEdit> &l, size_t from, size_t to)
{
    for (size_t k = from; k < to; k++) {
        l[k].id = 0;
        l[k].status = do_edit_locked(l[k].ns, l[k].content, l[k].op, 0, 0, 0, &l[k].id, "");
    }
}

// Commits a batch the edit alone made; the edit's answer.
void commit_one_locked(PlainEdit &e, yfe::Batch &b)
{
    std::string r = yfe::Road::get().commit(b, g.next_id + 1);
    if (!r.empty()) {
        e.status = body_of(e.ns, r);
        return;
    }
    if (b.own_changed)
        g.running = std::move(b.own);
    e.id = ++g.next_id;
}

void commit_plain_locked(std::vector<PlainEdit> &l)
{
    load_locked();
    yfe::Road &road = yfe::Road::get();
    for (size_t i = 0; i < l.size();) {
        yfe::Batch b;
        b.own = g.running;
        std::vector<size_t> in;
        std::optional<yfe::Batch> stop;  // the edit at j made on top of b
        size_t j = i;
        for (; j < l.size(); j++) {
            // An edit on top of others is tried on a copy of the batch. The
            // first is made on the batch itself, which is what the running
            // tree makes again should it fail: a lone edit copies the own
            // tree once, not twice.
            const bool first = in.empty();
            yfe::Batch trial;
            if (!first)
                trial = b;
            yfe::Batch &on = first ? b : trial;
            std::string r = road.json_edit(l[j].content, l[j].op, &on);
            if (!r.empty()) {
                l[j].status = body_of(l[j].ns, r);
                if (first) {
                    b = yfe::Batch();
                    b.own = g.running;
                }
                continue;
            }
            if (!on.ops.empty()) {
                stop = std::move(on);
                break;
            }
            if (!first)
                b = std::move(trial);
            in.push_back(j);
        }
        // A batch of one edit is that edit's own commit: it is not made
        // again. Nor is the edit at j when b commits, as it was made on
        // top of b; only a failed shared batch makes its edits again.
        bool shared_ok = true;
        if (in.size() == 1) {
            commit_one_locked(l[in[0]], b);
        } else if (!in.empty()) {
            if (road.commit(b, g.next_id + static_cast<uint32_t>(in.size())).empty()) {
                if (b.own_changed)
                    g.running = std::move(b.own);
                for (size_t k : in)
                    l[k].id = ++g.next_id;
            } else {
                commit_alone_locked(l, i, j);
                shared_ok = false;
            }
        }
        if (j < l.size()) {
            if (shared_ok && (in.size() != 1 || l[in[0]].status.empty()))
                commit_one_locked(l[j], *stop);
            else
                commit_alone_locked(l, j, j + 1);
            j++;
        }
        i = j;
    }
}

// A job no caller's close takes off the queue.
constexpr int64_t kNoCaller = INT64_MIN;

// Commits what waits until none is left; the thread holds plain_busy. On
// a caller's thread, one commit only: edits that came meanwhile go on with
// a reply thread, so the caller's answer never waits for theirs.
void commit_waiting()
{
    bool once = t_here;
    for (int round = 0;; round++) {
        std::vector<PlainEdit> l;
        {
            std::lock_guard<std::mutex> lk(plain_mu);
            if (plain_wait.empty()) {
                plain_busy = false;
                return;
            }
            if (once && round > 0) {
                push_job(kNoCaller, "", 0, commit_waiting);
                return;
            }
            l.swap(plain_wait);
        }
        {
            Writer lk;
            commit_plain_locked(l);
        }
        for (PlainEdit &d : l)
            d.cb(d.req, d.status.c_str(), 0, d.chan, d.status.empty() ? d.id : 0);
    }
}

// Takes e and, unless another thread commits already, commits.
void commit_plain(PlainEdit &&e)
{
    {
        std::lock_guard<std::mutex> lk(plain_mu);
        plain_wait.push_back(std::move(e));
        if (plain_busy)
            return;
        plain_busy = true;
    }
    commit_waiting();
}

zumet edit(int64_t req, const char *cli, const char *json, const char *user, int32_t oper, yfed_edit_rsp_cb_t cb,
           int64_t chan, uint32_t session, int32_t mode, uint32_t timeout)
{
    if (!cb || (!cli && !json) || oper < 1 || oper > 5)
        return YFED_ERR_INVALID_ARG;
    const Conf c = read_conf();
    if (refused(c, "edit"))
        return YFED_ERR_INJECTED;
    std::string text = s(cli), j = s(json), ns = yfe_error_ns(), u = s(user);
    if (session != 0) {
        // A request of an open session waits in its queue until it runs.
        Writer lk;
        auto it = g.sessions.find(session);
        if (it != g.sessions.end()) {
            Session &ss = it->second;
            ss.enqueued++;
            ss.max_queue = std::max(ss.max_queue, ss.enqueued - ss.dequeued);
            publish_sessions_locked();
        }
    }
    const bool plain = session == 0 && mode == 0 && oper <= 4;
    // The commit follows on this thread after the parse and the edit: the
    // data store wakes for it meanwhile.
    if (plain && c.delay_ms == 0)
        yfe::Road::get().commit_coming();
    // The texts move into the job: a request's JSON is copied once here.
    const std::string owner = u;  // u moves into the job
    queue(c, "edit", chan, owner, [=, text = std::move(text), j = std::move(j), ns = std::move(ns), u = std::move(u)] {
        uint32_t id = 0;
        Json content;
        std::string st = parse_edit(ns, text, j, &content);
        if (st.empty() && plain) {
            PlainEdit e;
            e.content = std::move(content);
            e.op = oper;
            e.req = req;
            e.chan = chan;
            e.cb = cb;
            e.ns = ns;
            commit_plain(std::move(e));
            return;
        }
        if (st.empty()) {
            Writer lk;
            st = do_edit_locked(ns, content, oper, session, mode, timeout, &id, u);
        } else if (session != 0) {
            Writer lk;
            auto it = g.sessions.find(session);
            if (it != g.sessions.end()) {
                it->second.dequeued++;
                publish_sessions_locked();
            }
        }
        cb(req, st.c_str(), 0, chan, st.empty() ? id : 0);
    }, plain);
    return 0;
}

}  // namespace

extern "C" zumet yfed_api_get_config(int64_t req, const char *path, const char *user, const char *,
                                     yfed_get_rsp_cb_t cb, int64_t chan, int32_t, int32_t)
{
    return get("get_config", KConfig, req, path, user, cb, chan);
}

extern "C" zumet yfed_api_get_oper(int64_t req, const char *path, const char *user, const char *, yfed_get_rsp_cb_t cb,
                                   int64_t chan, int32_t, int32_t)
{
    return get("get_oper", KOper, req, path, user, cb, chan);
}

extern "C" zumet yfed_api_get_all(int64_t req, const char *path, const char *user, const char *, yfed_get_rsp_cb_t cb,
                                  int64_t chan, int32_t, int32_t)
{
    return get("get_all", KAll, req, path, user, cb, chan);
}

// Actions the stand-in knows: "tessa-yfe:echo" answers its input.
extern "C" zumet yfed_api_action_JSON(int64_t req, const char *action, const char *user, const char *,
                                      yfed_get_rsp_cb_t cb, int64_t chan, int32_t)
{
    if (!cb || !action)
        return YFED_ERR_INVALID_ARG;
    const Conf c = read_conf();
    const size_t chunk = c.chunk;
    if (refused(c, "action"))
        return YFED_ERR_INJECTED;
    std::string a = action, ns = yfe_error_ns();
    queue(c, "action", chan, s(user), [=] {
        Json j;
        std::string err;
        if (!yfe::parse_json(a, &j, &err) || !j.is_object() || j.size() != 1) {
            send_chunks(cb, req, chan, "", yfe::error_body(ns, "malformed-message", "Invalid action input"), chunk);
            return;
        }
        auto it = j.begin();
        std::string native, native_err;
        if (it.key() != "tessa-yfe:echo" && yfe::native_action(ns, j, &native, &native_err)) {
            send_chunks(cb, req, chan, native, native_err, chunk);
            return;
        }
        if (it.key() != "tessa-yfe:echo") {
            send_chunks(cb, req, chan, "",
                        yfe::error_body(ns, "operation-not-supported", "Unknown action " + it.key()), chunk);
            return;
        }
        Json out = {{it.key(), {{"output", it.value()}}}};
        send_chunks(cb, req, chan, yfe::dump(out), "", chunk);
    });
    return 0;
}

extern "C" zumet yfed_api_edit_config(int64_t req, const char *cli, const char *json, const char *user,
                                      const char *, int32_t oper, yfed_edit_rsp_cb_t cb, int64_t chan, int32_t mode,
                                      uint32_t timeout, int32_t)
{
    return edit(req, cli, json, user, oper, cb, chan, 0, mode, timeout);
}

extern "C" zumet yfed_api_edit_config_next(int64_t req, const char *cli, const char *json, const char *user,
                                           const char *, int32_t oper, yfed_edit_rsp_cb_t cb, int64_t chan,
                                           uint32_t session, int32_t mode, uint32_t timeout, int32_t)
{
    if (session == 0)
        return YFED_ERR_INVALID_ARG;
    return edit(req, cli, json, user, oper, cb, chan, session, mode, timeout);
}

extern "C" zumet yfed_api_edit_config_commit(int64_t req, const char *user, const char *, yfed_commit_rsp_cb_t cb,
                                             int64_t chan, uint32_t session, int32_t)
{
    if (!cb || session == 0)
        return YFED_ERR_INVALID_ARG;
    const Conf c = read_conf();
    if (refused(c, "commit"))
        return YFED_ERR_INJECTED;
    std::string ns = yfe_error_ns();
    queue(c, "commit", chan, s(user), [=] {
        std::string st;
        {
            Writer lk;
            auto it = g.sessions.find(session);
            if (it == g.sessions.end()) {
                st = yfe::error_body(ns, "invalid-value", "No such session " + std::to_string(session));
            } else {
                // Every edit of the session in one batch.
                load_locked();
                yfe::Batch b;
                b.own = g.running;
                std::string r;
                for (const auto &[content, op] : it->second.edits) {
                    r = yfe::Road::get().json_edit(content, op, &b);
                    if (!r.empty())
                        break;
                }
                if (r.empty())
                    r = yfe::Road::get().commit(b, g.next_id);
                if (!r.empty()) {
                    st = body_of(ns, r);
                } else {
                    yfe::journal_commit(session, it->second.edits);
                    if (b.own_changed)
                        g.running = std::move(b.own);
                }
                g.sessions.erase(it);
                publish_sessions_locked();
            }
        }
        cb(req, st.c_str(), 0, chan);
    });
    return 0;
}

extern "C" zumet yfed_api_commit_config(int64_t req, const char *user, const char *, yfed_commit_rsp_cb_t cb,
                                        int64_t chan, uint32_t commit_id, int32_t)
{
    if (!cb)
        return YFED_ERR_INVALID_ARG;
    const Conf c = read_conf();
    if (refused(c, "confirm"))
        return YFED_ERR_INJECTED;
    std::string ns = yfe_error_ns();
    queue(c, "confirm", chan, s(user), [=] {
        std::string st;
        {
            Writer lk;
            if (g.pending.erase(commit_id) == 0)
                st = yfe::error_body(ns, "invalid-value",
                                     "No commit waiting for confirmation with id " + std::to_string(commit_id));
        }
        cb(req, st.c_str(), 0, chan);
    });
    return 0;
}

extern "C" zumet yfed_client_close(int64_t chan)
{
    std::lock_guard<std::mutex> lk(q.mu);
    for (auto it = q.users.begin(); it != q.users.end();) {
        std::deque<Job> &jobs = it->second.jobs;
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [chan](const Job &j) { return j.chan == chan; }),
                   jobs.end());
        if (!jobs.empty()) {
            ++it;
            continue;
        }
        q.turn.erase(std::remove(q.turn.begin(), q.turn.end(), it->first), q.turn.end());
        it = it->second.running == 0 ? q.users.erase(it) : std::next(it);
    }
    if (q.running.count(chan))
        q.left.insert(chan);
    return 0;
}

extern "C" int yfed_stub_jobs_queued(void)
{
    std::lock_guard<std::mutex> lk(q.mu);
    size_t n = 0;
    for (const auto &[user, u] : q.users)
        n += u.jobs.size();
    return static_cast<int>(n);
}

// The stand-in cannot decode gNMI requests: gets answer the whole tree of
// the kind asked for, a Set is refused and says why.
#define GNMI_GET(fn, kind)                                                                                        \
    extern "C" zumet fn(int64_t req, const char *, const char *user, const char *, yfed_get_rsp_cb_t cb,          \
                        int64_t chan, int32_t, const void *data, uint32_t len, int32_t)                           \
    {                                                                                                             \
        if (!data && len)                                                                                         \
            return YFED_ERR_INVALID_ARG;                                                                          \
        std::string bytes(static_cast<const char *>(data ? data : ""), len);                                      \
        return get("gnmi", kind, req, nullptr, user, cb, chan, &bytes);                                           \
    }
GNMI_GET(yfed_api_gnmi_get_config, KConfig)
GNMI_GET(yfed_api_gnmi_get_oper, KOper)
GNMI_GET(yfed_api_gnmi_get_all, KAll)

extern "C" zumet yfed_api_gnmi_paths_served(const void *data, uint32_t len, char **why)
{
    if ((!data && len) || !why)
        return YFED_ERR_INVALID_ARG;
    *why = nullptr;
    yfe::GetReq gr;
    std::string err;
    if (!yfe::decode_get(std::string(static_cast<const char *>(data ? data : ""), len), &gr, &err))
        return YFED_ERR_INVALID_ARG;
    std::shared_lock<std::shared_mutex> lk(g.mu);
    for (const yfe::Path &gp : gr.paths) {
        std::string e = yfe::Road::get().unserved(g.running, yfe::joined(gr.prefix, gp));
        if (e.empty())
            continue;
        *why = strdup(yfe::error_body(yfe_error_ns(), e.substr(0, e.find('\n')), e.substr(e.find('\n') + 1)).c_str());
        return *why ? YFED_ERR_NO_ENTRY : YFED_ERR_INVALID_ARG;
    }
    return 0;
}

namespace {

// A gNMI Set made and waiting for its commit.
struct SetJob {
    yfe::SetReq sr;
    yfe::Batch b;
    std::vector<std::string> reads;  // what its making read of the store, sorted
    uint64_t made_at = 0;            // the generation it was made at
    std::string status;              // its answer: "" committed, else why not
    uint32_t id = 0;
    std::function<void(const SetJob &)> answer;
};
using SetJobP = std::shared_ptr<SetJob>;

// A data-store path as compared: without a final "/".
std::string bare(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

void note_read(void *ctx, const char *path)
{
    static_cast<std::vector<std::string> *>(ctx)->push_back(bare(path));
}

// Makes j's Set on the running configuration, noting what it reads of the
// store; g.mu held, shared or alone.
void make_set_locked(SetJob &j)
{
    j.b = yfe::Batch();
    j.b.own = g.running;
    j.reads.clear();
    j.made_at = g.generation;
    dravo_read_observe(note_read, &j.reads);
    j.status = yfe::Road::get().gnmi_set(j.sr, &j.b);
    dravo_read_observe(nullptr, nullptr);
    std::sort(j.reads.begin(), j.reads.end());
    j.reads.erase(std::unique(j.reads.begin(), j.reads.end()), j.reads.end());
}

// Whether a path of paths is one of reads, or holds one, or is held by one.
bool touches(const std::set<std::string> &paths, const std::vector<std::string> &reads)
{
    for (const std::string &r : reads) {
        if (paths.count(r))
            return true;
        auto below = paths.lower_bound(r + "/");
        if (below != paths.end() && below->compare(0, r.size() + 1, r + "/") == 0)
            return true;
        for (size_t slash = r.rfind('/'); slash != std::string::npos && slash > 0; slash = r.rfind('/', slash - 1))
            if (paths.count(r.substr(0, slash)))
                return true;
    }
    return false;
}

// Whether j stands as made: no commit since it was made wrote what it read
// (commit_mu held).
bool still_made(const SetJob &j)
{
    if (written.empty() || written.front().generation > j.made_at + 1)
        return j.made_at == g.generation;
    for (const Written &w : written)
        if (w.generation > j.made_at && (w.all || (w.own && j.b.own_changed) || touches(w.paths, j.reads)))
            return false;
    return true;
}

// What a Set writes, as compared.
void paths_of(const yfe::Batch &b, std::set<std::string> *out)
{
    for (const yfw::StoreOp &o : b.ops)
        out->insert(bare(o.path));
}

// The Sets waiting for their commit, and whether a thread commits them.
// Lock order: alone. Never destroyed.
struct SetWait {
    std::mutex mu;
    std::deque<SetJobP> jobs;  // mu
    bool busy = false;         // mu
};
SetWait &set_wait = *new SetWait();

// Most data-store changes one group of Sets takes (the store's batch bound).
constexpr size_t kGroupOps = 65536;

// Commits what l holds as one group, one flush: each Set in turn that
// stands as made (or is made again) and read nothing an earlier one of the
// group writes joins it; the others wait for the next group (*later). A
// Set refused is answered alone. Should the group's batch fail, its Sets
// commit one by one, each with the answer it would have had alone.
// commit_mu held; answers are set, not given.
void commit_group_locked(std::vector<SetJobP> &l, std::vector<SetJobP> *later)
{
    yfe::Road &road = yfe::Road::get();
    std::vector<SetJobP> in;
    std::set<std::string> writes;
    const yfe::Json *own = nullptr;
    size_t ops = 0;
    for (SetJobP &j : l) {
        // Once the group changes the own tree, a Set that changed it when
        // last made waits for the next group as it is: made again now, it
        // would only be made again there, so a queue of such Sets would
        // be made over once for every commit ahead of it.
        if (own && j->b.own_changed) {
            later->push_back(j);
            continue;
        }
        if (!still_made(*j)) {
            std::shared_lock<std::shared_mutex> lk(g.mu);
            make_set_locked(*j);
            if (!j->status.empty())
                continue;
        }
        if ((own && j->b.own_changed) || touches(writes, j->reads) ||
            (!in.empty() && ops + j->b.ops.size() > kGroupOps)) {
            later->push_back(j);
            continue;
        }
        in.push_back(j);
        ops += j->b.ops.size();
        paths_of(j->b, &writes);
        if (j->b.own_changed)
            own = &j->b.own;
    }
    if (in.empty())
        return;
    uint32_t last = g.next_id;  // only commits change it, under commit_mu
    std::vector<SetJobP> done;
    yfe::Batch all;
    for (const SetJobP &j : in)
        all.ops.insert(all.ops.end(), j->b.ops.begin(), j->b.ops.end());
    if (own) {
        all.own = *own;
        all.own_changed = true;
    }
    std::string r = road.commit(all, last + static_cast<uint32_t>(in.size()));
    if (r.empty()) {
        for (const SetJobP &j : in)
            j->id = ++last;
        done = in;
    } else if (in.size() == 1) {
        in[0]->status = r;
    } else {
        for (const SetJobP &j : in) {
            j->status = road.commit(j->b, last + 1);
            if (!j->status.empty())
                continue;
            j->id = ++last;
            done.push_back(j);
        }
    }
    if (done.empty())
        return;
    Written w;
    for (const SetJobP &j : done) {
        paths_of(j->b, &w.paths);
        w.own = w.own || j->b.own_changed;
    }
    std::lock_guard<std::shared_mutex> lk(g.mu);
    for (const SetJobP &j : done)
        if (j->b.own_changed)
            g.running = j->b.own;
    g.next_id = last;
    written_locked(std::move(w));
}

// Takes a made Set and, unless another thread commits already, commits
// groups until none is left waiting; each Set is answered once the flush
// that holds it is on disk, or with its refusal.
void commit_set(SetJobP j)
{
    {
        std::lock_guard<std::mutex> lk(set_wait.mu);
        set_wait.jobs.push_back(std::move(j));
        if (set_wait.busy)
            return;
        set_wait.busy = true;
    }
    for (;;) {
        std::vector<SetJobP> l, later;
        {
            std::lock_guard<std::mutex> lk(set_wait.mu);
            if (set_wait.jobs.empty()) {
                set_wait.busy = false;
                return;
            }
            l.assign(set_wait.jobs.begin(), set_wait.jobs.end());
            set_wait.jobs.clear();
        }
        {
            std::lock_guard<std::mutex> one(commit_mu);
            commit_group_locked(l, &later);
        }
        for (const SetJobP &x : l)
            if (std::find(later.begin(), later.end(), x) == later.end())
                x->answer(*x);
        std::lock_guard<std::mutex> lk(set_wait.mu);
        set_wait.jobs.insert(set_wait.jobs.begin(), later.begin(), later.end());
    }
}

// Makes a decoded gNMI Set under the shared lock, beside the reads: "" when
// made (then committed by commit_set), else the refusal. A refused Set never
// waits for a commit.
std::string gnmi_set_make(SetJob &j)
{
    std::shared_lock<std::shared_mutex> lk(g.mu);
    while (!g.loaded) {
        lk.unlock();
        {
            Writer w;
            load_locked();
        }
        lk.lock();
    }
    make_set_locked(j);
    return j.status;
}

}  // namespace

extern "C" zumet yfed_api_gnmi_edit_config(int64_t req, const void *data, uint32_t len, const char *user, const char *,
                                           yfed_edit_rsp_cb_t cb, int64_t chan, int32_t)
{
    if (!cb || (!data && len))
        return YFED_ERR_INVALID_ARG;
    const Conf c = read_conf();
    if (refused(c, "gnmi"))
        return YFED_ERR_INJECTED;
    std::string ns = yfe_error_ns();
    std::string bytes(static_cast<const char *>(data ? data : ""), len);
    queue(c, "gnmi", chan, s(user), [=] {
        // Read (values parsed) before the lock: only the commit holds the
        // others out, however large the request.
        auto j = std::make_shared<SetJob>();
        std::string err;
        bool decoded = yfe::decode_set(bytes, &j->sr, &err);
        if (chan_left(chan))
            return;  // nothing made, and no one to tell
        std::string r = decoded ? gnmi_set_make(*j) : "malformed-message\n" + err;
        if (!r.empty()) {
            cb(req, body_of(ns, r).c_str(), 0, chan, 0);
            return;
        }
        j->answer = [=](const SetJob &done) {
            std::string st = done.status.empty() ? "" : body_of(ns, done.status);
            cb(req, st.c_str(), 0, chan, done.status.empty() ? done.id : 0);
        };
        commit_set(std::move(j));
    });
    return 0;
}

namespace {

// The first quoted or bare argument of a statement "kw arg;" in YANG text.
std::string stmt_arg(const std::string &text, const std::string &kw)
{
    size_t pos = 0;
    while ((pos = text.find(kw, pos)) != std::string::npos) {
        bool start = pos == 0 || isspace(static_cast<unsigned char>(text[pos - 1]));
        size_t e = pos + kw.size();
        if (start && e < text.size() && isspace(static_cast<unsigned char>(text[e]))) {
            while (e < text.size() && isspace(static_cast<unsigned char>(text[e])))
                e++;
            if (e < text.size() && text[e] == '"') {
                size_t q = text.find('"', e + 1);
                return q == std::string::npos ? "" : text.substr(e + 1, q - e - 1);
            }
            size_t f = text.find_first_of(" \t\r\n;{", e);
            return text.substr(e, f == std::string::npos ? std::string::npos : f - e);
        }
        pos = e;
    }
    return "";
}

}  // namespace

extern "C" zumet yfed_api_tessal_get_models(yfed_models_rsp_cb_t cb)
{
    if (!cb)
        return YFED_ERR_INVALID_ARG;
    std::string dir = host("/pkg/yang");
    DIR *d = opendir(dir.c_str());
    if (!d)
        return YFED_ERR_NO_ENTRY;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".yang") == 0)
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string text = read_file(dir + "/" + n);
        std::string name = stmt_arg(text, "module");
        if (name.empty())
            continue;
        int kind = text.find("\n  deviation ") != std::string::npos ? 2
                   : text.find("\n  augment ") != std::string::npos ? 1
                                                                     : 0;
        cb(name.c_str(), stmt_arg(text, "namespace").c_str(), stmt_arg(text, "revision").c_str(),
           stmt_arg(text, "oc-ext:openconfig-version").c_str(), kind, stmt_arg(text, "organization").c_str());
    }
    return 0;
}

extern "C" zumet yfed_api_total_request_limit_set(uint32_t limit)
{
    std::lock_guard<std::mutex> lk(q.mu);
    q.total_limit = limit;
    return 0;
}

extern "C" zumet yfed_api_reply_limit_set(uint64_t bytes)
{
    g_reply_limit.store(bytes);
    return 0;
}

extern "C" zumet yfed_api_per_user_request_limit_set(uint32_t limit)
{
    std::lock_guard<std::mutex> lk(q.mu);
    q.user_limit = limit;
    return 0;
}

extern "C" zumet yfed_api_request_limit_check_inc(int64_t, const char *user)
{
    std::string u = s(user);
    std::lock_guard<std::mutex> lk(q.mu);
    if (q.total >= q.total_limit)
        return YFED_ERR_TOTAL_LIMIT;
    if (q.per_user[u] >= q.user_limit)
        return YFED_ERR_USER_LIMIT;
    q.total++;
    q.per_user[u]++;
    return 0;
}

extern "C" zumet yfed_api_request_decr(int64_t, const char *user)
{
    std::string u = s(user);
    std::lock_guard<std::mutex> lk(q.mu);
    auto it = q.per_user.find(u);
    if (it == q.per_user.end() || it->second == 0 || q.total == 0)
        return YFED_ERR_NO_ENTRY;
    q.total--;
    if (--it->second == 0)
        q.per_user.erase(it);
    return 0;
}

extern "C" int yfed_api_grpc_current_session(void)
{
    std::shared_lock<std::shared_mutex> lk(g.mu);
    return static_cast<int>(g.sessions.size());
}

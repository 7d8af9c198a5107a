// The request calls' settings (/etc/yfed.conf), the reply threads and the
// job queue they take from, and the request limits (yfed_req.h).
#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "plat_root.h"
#include "yfed_api.h"
#include "yfed_req.h"

using namespace yfed_req;

namespace yfed_req {

std::string host(const char *p)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(p, buf, sizeof buf) == 0 ? buf : "";
}

// *ok tells whether the file opened, taken before reading, so an empty file still counts as read;
// a missing one gives "" and false.
std::string read_file(const std::string &path, bool *ok)
{
    std::ifstream in(path, std::ios::binary);
    if (ok)
        *ok = bool(in);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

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
        // The size is tested before the append, so the result ends at 1 MiB plus one 4096-byte
        // buffer at most; the rest of a longer file is ignored.
        if (n <= 0 || out.size() > (1u << 20))
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

Conf parse_conf(const std::string &text)
{
    // Keys not in the text keep Conf's defaults, and the last of repeated keys wins. Nothing is
    // trimmed: "chunk =5" has the key "chunk " and is ignored. A chunk of 0 is not taken, as
    // send_chunks would then never advance.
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

constexpr int kReplyThreads = 8;

}  // namespace

Conf read_conf()
{
    // All of these are guarded by mu. The parsed settings are reused until inotify reports a
    // change, so a request normally costs no file read.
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
        // The folder is watched, not the file: that also reports the file being created, deleted
        // or replaced by a rename. "/etc/yfed.conf" gives "/etc".
        std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
        const uint32_t ev = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                            IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
        if (ifd >= 0 && (dir.empty() || inotify_add_watch(ifd, dir.c_str(), ev) < 0)) {
            close(ifd);
            ifd = -1;
        }
    }
    // Without a watch nothing would invalidate the cache, so the file is read at each call and the
    // watch tried again.
    if (ifd < 0)
        return parse_conf(read_small(path));
    alignas(inotify_event) char buf[4096];
    // Drains the pending events; the descriptor is non-blocking, so read fails once none are left.
    // This comes before the file is read: a change made after the drain leaves an event that makes
    // the next call read again.
    for (;;) {
        ssize_t n = read(ifd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + off);
            // An overflowed event queue has lost changes, so it is treated like a lost watch; ifd
            // at -1 makes the next call drop the cache.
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

// Never destroyed, as the detached workers may still use it while the process exits.
Queue &q = *new Queue();

namespace {


// The threads one user's jobs may take at once (q.mu held): the per-user
// request limit, and never more than half of them.
uint32_t user_bound_locked(const std::string &user)
{
    if (user.empty())
        return kReplyThreads;
    // With 8 threads, a limit of 10 gives 4, a limit of 3 gives 3, and 0 still gives 1, so queued
    // jobs are not stuck forever.
    return std::max<uint32_t>(1, std::min<uint32_t>(q.user_limit, kReplyThreads / 2));
}

// Takes the next job that is due and whose user is under its bound, that
// user's turn then going to the back; false when none (*next: when the
// first one waiting for its time is due). q.mu held.
bool take_job_locked(Clock::time_point now, Job *out, std::string *user, Clock::time_point *next)
{
    // q.turn names each user with waiting jobs once. Only a user's first job is looked at, so a
    // delayed one holds back those queued behind it and the user's jobs start in order.
    for (size_t i = 0; i < q.turn.size(); i++) {
        auto it = q.users.find(q.turn[i]);
        if (it == q.users.end() || it->second.jobs.empty())
            continue;
        UserJobs &u = it->second;
        if (u.jobs.front().due > now) {
            *next = std::min(*next, u.jobs.front().due);
            continue;
        }
        // Leaves *next alone: no time frees this user, only the end of one of its jobs, after
        // which worker() notifies.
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
    // The entry must outlive its last queued job while one still runs, or the count behind the
    // user's bound would be lost.
    if (it->second.jobs.empty() && it->second.running == 0)
        q.users.erase(it);
}

}  // namespace

// True only for a channel closed while one of its jobs was running; the mark goes when its last
// running job ends.
bool chan_left(int64_t chan)
{
    std::lock_guard<std::mutex> lk(q.mu);
    return q.left.count(chan) != 0;
}

// Takes q.mu itself, so the caller must not hold it. Only an earlier time replaces the one set;
// sleeping workers are woken to shorten their wait.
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

// The user whose job this thread is running; send_chunks queues a follow-up job under it.
thread_local std::string t_user;

namespace {

void worker()
{
    // Named, so what runs a request can be told apart from the daemon's own.
    pthread_setname_np(pthread_self(), "yfed_reply");
    std::unique_lock<std::mutex> lk(q.mu);
    for (;;) {
        auto now = Clock::now();
        if (q.rollback_due <= now) {
            // Cleared before unlocking, so one worker alone takes this rollback and a time set
            // meanwhile is not overwritten.
            q.rollback_due = Clock::time_point::max();
            lk.unlock();
            roll_back_due();
            lk.lock();
            continue;
        }
        Job j;
        std::string user;
        // Starts from the rollback time, so the wait below ends at whichever is earlier, the
        // rollback or the first delayed job.
        auto next = q.rollback_due;
        if (take_job_locked(now, &j, &user, &next)) {
            // Counted before the lock is released: a close arriving from here on finds the channel
            // running and marks it left.
            q.running[j.chan]++;
            lk.unlock();
            t_user = user;
            j.run();
            j.run = nullptr;  // what it holds goes before the lock is taken
            t_user.clear();
            lk.lock();
            job_done_locked(user);
            // The last running job clears the mark too, so a later use of the same channel number
            // does not start as left.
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

}  // namespace

thread_local bool t_here = false;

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
        // A user joins the turns only when its first job arrives; joining per job would give it
        // several places.
        if (u.jobs.empty())
            q.turn.push_back(user);
        u.jobs.push_back({chan, Clock::now() + std::chrono::milliseconds(delay_ms), std::move(fn)});
    }
    // Outside the lock: the woken thread takes it at once.
    q.cv.notify_one();
}

void queue(const Conf &c, const char *name, int64_t chan, const std::string &user, std::function<void()> fn, bool here)
{
    // A request listed in no_reply is dropped here: fn never runs and the caller gets no answer.
    if (c.listed(c.no_reply, name))
        return;
    // Even a call meant for the caller's own thread goes to the workers when a delay is set, so
    // the caller is not held up.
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
    // Makes send_chunks hand a reply of several chunks to a worker instead of sending it on this
    // thread.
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

}  // namespace yfed_req

// Waiting jobs of the channel are removed under all users. Running ones cannot be stopped, so they
// are left to notice through chan_left.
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
        // Done before the entry may be erased, as it->first is the name searched for. An entry
        // with running jobs stays for job_done_locked.
        q.turn.erase(std::remove(q.turn.begin(), q.turn.end(), it->first), q.turn.end());
        it = it->second.running == 0 ? q.users.erase(it) : std::next(it);
    }
    // Marked only if something runs, since only the end of a running job removes the mark.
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

extern "C" zumet yfed_api_total_request_limit_set(uint32_t limit)
{
    std::lock_guard<std::mutex> lk(q.mu);
    q.total_limit = limit;
    return 0;
}

// Bounds the user's reply threads as well, through user_bound_locked.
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
    // Both limits are tested before either count rises, so a refused request changes no count and
    // needs no yfed_api_request_decr.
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
    // A decrement without a matching increment is refused, so neither count drops below zero.
    if (it == q.per_user.end() || it->second == 0 || q.total == 0)
        return YFED_ERR_NO_ENTRY;
    q.total--;
    if (--it->second == 0)
        q.per_user.erase(it);
    return 0;
}

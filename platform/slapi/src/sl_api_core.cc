// Engine of the library stand-in: worker thread, readiness and role, the
// control socket, client sessions, limits, traces and the calls common to
// every batch.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>

#include "plat_root.h"
#include "plat_unix.h"
#include "sl_api_int.h"
#include "vorrik.h"

namespace slapi {

namespace {

// Client calls and control commands put jobs on one queue, and a single worker thread runs them in
// order, so client callbacks come from that thread with no lock held. The mutex in Lib guards the
// queue, the readiness inputs and the test knobs, while the route index is changed by the worker
// alone. Readiness is recomputed wherever one of its inputs changes, and a change is reported
// through a queued job. sl_api_init picks the backend and then starts the worker and the control
// socket; a timer thread starts with the first delayed job and passes due jobs to the same queue.
std::atomic<uint64_t> g_timeouts{0};
vorrik_handle_t g_trace;
std::once_flag g_trace_once;

// The job is taken out under the lock but run after the lock is released, so a job may itself
// post, take Lib::mu or call back into the library. A slow job, or a callback that blocks, holds
// up everything queued behind it.
void worker()
{
    Lib &l = lib();
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> g(l.mu);
            l.cv.wait(g, [&] { return !l.jobs.empty(); });
            job = std::move(l.jobs.front());
            l.jobs.pop_front();
        }
        // Every other job finds gRIBI's programming as if it were serial.
        if (!job.beside)
            gribi_drain();
        job.fn();
    }
}

// Recomputes readiness (mu held); returns the status to report, or -1.
int readiness_change_locked()
{
    Lib &l = lib();
    // The order of the tests matters: the backend pointer is set only by sl_api_init, so inited
    // must be tested before it is dereferenced. A role set before init is thus recorded and first
    // counts when init recomputes this.
    bool now = l.inited && l.active && !l.forced_down && l.backend->bound();
    // Only a change is reported. Setting the active role twice, for instance, gives 0 on the first
    // call if that made the library ready and -1 on the second.
    if (now == l.ready)
        return -1;
    l.ready = now;
    return now ? 0 : 1;
}

// Takes the result of readiness_change_locked: 0 for ready, 1 for not ready, -1 for nothing to
// say. It must be called without Lib::mu, which post takes.
void report_readiness(int st)
{
    if (st < 0)
        return;
    post([st] {
        // The callbacks are read when the job runs, not when it is posted, and copied so that they
        // are called without the lock. A callback can then call functions such as
        // sl_api_is_server_ready, which would deadlock if mu were still held.
        sl_api_service_cb_t cb, gcb;
        {
            std::lock_guard<std::mutex> g(lib().mu);
            cb = lib().service_cb;
            gcb = lib().gribi_cb;
        }
        trace("service state %d", st);
        if (cb)
            cb(static_cast<uint32_t>(st));
        if (gcb)
            gcb(static_cast<uint32_t>(st));
    });
}

// Programs the index of family ai into the backend again, VRF by VRF;
// returns each VRF with its replay code. Worker thread, mu not held: only
// this thread changes the index.
std::vector<std::pair<std::string, sl_api_errcode_t>> replay(int ai)
{
    // The index ai is 0 for IPv4 and 1 for IPv6, as afi_index gives it. Each VRF is replayed by
    // itself: a failure ends that VRF's replay but not the next one's.
    Lib &l = lib();
    std::vector<std::pair<std::string, sl_api_errcode_t>> done;
    for (auto &entry : l.vrfs[ai]) {
        const std::string &name = entry.first;
        Vrf &v = entry.second;
        // Registration comes before the routes, with the distance and purge time kept in the
        // index, because a backend bound anew knows nothing of the VRF.
        bool ok = l.backend->vrf_register(ai, name, v.ad, v.purge) == 0;
        std::vector<sl_api_route_s> objs;
        std::vector<const sl_api_route_s *> chunk;
        auto flush = [&] {
            // Pointers into objs are taken only here, once the batch is complete. Taken while the
            // vector still grows, they would dangle as soon as it reallocated.
            for (const sl_api_route_s &r : objs)
                chunk.push_back(&r);
            std::vector<sl_api_errcode_t> codes(chunk.size(), 0);
            if (!chunk.empty())
                l.backend->program(ai, name, 1, chunk, codes);
            // One refused route marks the whole VRF as failed; the loop below then stops and no
            // end of routes is sent.
            for (sl_api_errcode_t c : codes)
                ok = ok && c == 0;
            chunk.clear();
            objs.clear();
        };
        // Routes go out in batches of at most kMaxRoutesPerBatch, with the flush after the loop
        // sending the rest. A VRF with two full batches and one more route makes three program
        // calls; an empty VRF makes none.
        for (auto it = v.routes.begin(); ok && it != v.routes.end(); ++it) {
            load_route(it->first, it->second, name, &objs.emplace_back());
            if (objs.size() == kMaxRoutesPerBatch)
                flush();
        }
        if (ok)
            flush();
        // The end of routes is repeated only if it is recorded for this VRF, and only after all
        // its routes were accepted, so the backend is not told that a partial set is complete.
        if (ok && v.eof)
            ok = l.backend->vrf_eof(ai, name) == 0;
        trace("replay of VRF %s family %d: %s (%zu routes)", name.c_str(), ai ? 6 : 4, ok ? "ok" : "failed",
              v.routes.size());
        done.emplace_back(name, ok ? kReplayOk[ai] : kReplayFatal[ai]);
    }
    return done;
}

// The backend bound, lost or bound again: a family bound anew holds none of
// the index, which is replayed; the client hears of each VRF's replay.
void backend_changed()
{
    // Runs as a job on the worker, posted by the listener that sl_api_init gives the backend.
    // Running it when nothing changed does no harm: the generations match and readiness reports
    // -1.
    Lib &l = lib();
    std::vector<std::pair<std::string, sl_api_errcode_t>> replays;
    sl_api_fatal_nfn_cb_t fatal = nullptr;
    int st;
    for (int ai = 0; ai < 2; ai++) {
        // The generation is read before the replay and stored after it. If the backend binds again
        // meanwhile, the stored value is already old, so the next run replays the family again
        // instead of taking it as done.
        uint64_t gen = l.backend->generation(ai);
        if (gen == l.replayed[ai])
            continue;
        auto r = replay(ai);
        gribi_replay(ai);
        replays.insert(replays.end(), r.begin(), r.end());
        l.replayed[ai] = gen;
    }
    {
        std::lock_guard<std::mutex> g(l.mu);
        st = readiness_change_locked();
        if (l.client_msg)
            fatal = l.client_msg->fatal;
    }
    // Readiness is posted as a job, while the replay results below are called directly from this
    // one, so the client hears of the replays before the new state.
    report_readiness(st);
    for (auto &[name, code] : replays) {
        if (!fatal)
            break;
        // The batch carries just the VRF name; the family shows in the code, which replay picks by
        // index. The callback receives the batch and with it the duty to free it.
        auto *b = new sl_api_batch_s(SlKind::Route);
        b->vrf = name;
        fatal(b, code);
    }
}

// RIB mode unless told otherwise, where the RIB servers run.
std::unique_ptr<Backend> choose_backend()
{
    // An empty value counts as unset. Any other value than "rib" selects the memory backend,
    // without looking at the sockets.
    const char *mode = getenv("SLAPI_BACKEND");
    bool rib = false;
    if (mode && *mode)
        rib = strcmp(mode, "rib") == 0;
    else {
        char p4[PLAT_PATH_MAX], p6[PLAT_PATH_MAX];
        // Both families' sockets must exist for RIB mode to be chosen; with just one of them the
        // memory backend is used.
        rib = plat_path("/dev/ip/coprin4", p4, sizeof(p4)) == 0 && plat_path("/dev/ip/coprin6", p6, sizeof(p6)) == 0 &&
              access(p4, F_OK) == 0 && access(p6, F_OK) == 0;
    }
    return rib ? make_rib_backend() : make_memory_backend();
}

// Handles one command per connection: one line in, one answer out. Bytes after the first newline
// are ignored, and a line that does not end within 511 bytes gets the error answer.
void serve_control(int fd)
{
    char buf[512];
    size_t n = 0;
    while (n < sizeof(buf) - 1) {
        ssize_t r = read(fd, buf + n, sizeof(buf) - 1 - n);
        // End of input, an error and the receive timeout set by control_listener all end the
        // reading; what has arrived by then is still looked at.
        if (r <= 0)
            break;
        n += static_cast<size_t>(r);
        if (memchr(buf, '\n', n))
            break;
    }
    buf[n] = 0;
    char *nl = strchr(buf, '\n');
    std::string ans;
    if (!nl)
        ans = "error: no command line\n";
    else {
        *nl = 0;
        ans = control(buf) + "\n";
    }
    size_t off = 0;
    // A socket may take just part of the answer, so the rest is sent from where the last write
    // stopped.
    while (off < ans.size()) {
        ssize_t w = write(fd, ans.data() + off, ans.size() - off);
        if (w <= 0)
            break;
        off += static_cast<size_t>(w);
    }
}

// Bound before the init call returns, so a control program started right
// after it finds the socket.
int control_listen()
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/dev/slapi/ctl", path, sizeof(path)) != 0 || plat_mkdirs_for(path) != 0) {
        trace("control socket: no path");
        return -1;
    }
    // A socket file left by an earlier process would make the bind fail, as the path would be in
    // use.
    unlink(path);
    int lfd = plat_unix_listen(path, SOCK_CLOEXEC, 0600, 8, nullptr);
    if (lfd < 0)
        trace("control socket: listen failed errno %d", errno);
    return lfd;
}

// Connections are served one after the other on this thread, so a command that waits for the
// worker also delays the next control client.
void control_listener(int lfd)
{
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These two concern a single call or connection, so accepting goes on; other errors
            // end the thread.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // Limits each read to five seconds, so a client that connects and stays silent cannot
        // occupy this thread for good.
        struct timeval tv = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        serve_control(fd);
        close(fd);
    }
}

}  // namespace

Lib &lib()
{
    static Lib *l = new Lib();  // lives for the process: its worker never ends
    return *l;
}

// For jobs that must see the result of gRIBI programming still under way: the worker finishes it
// before it runs one of these. Takes Lib::mu, so the caller must not hold it.
void post(std::function<void()> fn)
{
    Lib &l = lib();
    {
        std::lock_guard<std::mutex> g(l.mu);
        l.jobs.push_back(Job{std::move(fn), false});
    }
    l.cv.notify_one();
}

// For jobs that may run while gRIBI batches are still with the RIB. They keep their place in the
// queue and still run on the worker, but do not wait for those batches first; such a job must do
// any waiting it needs itself.
void post_beside(std::function<void()> fn)
{
    Lib &l = lib();
    {
        std::lock_guard<std::mutex> g(l.mu);
        l.jobs.push_back(Job{std::move(fn), true});
    }
    l.cv.notify_one();
}

namespace {

// Jobs waiting for their time, soonest first (ties in the order posted);
// one thread hands each to the worker when it is due.
struct Timers {
    std::mutex mu;
    std::condition_variable cv;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;
    bool started = false;
};

Timers &timers()
{
    static Timers *t = new Timers();  // lives for the process, as its thread does
    return *t;
}

// After each wait the loop looks at the map afresh, so an early wakeup or a newly posted sooner
// job is handled alike. With jobs due in 50 and 10 ms, the second one wakes the thread, becomes
// the first entry and is waited for instead.
void timer_thread()
{
    Timers &t = timers();
    std::unique_lock<std::mutex> g(t.mu);
    for (;;) {
        if (t.due.empty()) {
            t.cv.wait(g);
            continue;
        }
        auto first = t.due.begin();
        if (std::chrono::steady_clock::now() < first->first) {
            // The key stays valid while the lock is released in the wait: inserting into a
            // multimap leaves its elements in place, and only this thread erases them.
            t.cv.wait_until(g, first->first);
            continue;
        }
        // The function is moved out before the erase destroys its entry, then run by the worker
        // and not here, so a timed job follows the same threading rules as the others.
        std::function<void()> fn = std::move(first->second);
        t.due.erase(first);
        // post takes the library's lock, which a caller of post_after may hold.
        g.unlock();
        post(std::move(fn));
        g.lock();
    }
}

}  // namespace

namespace {

// Calls a test has told to fail ("fault"), by name; looked at only while
// one is set.
struct Faults {
    std::mutex mu;
    std::map<std::string, sl_api_errcode_t> codes;
    std::atomic<bool> any{false};
};

Faults &faults()
{
    static Faults *f = new Faults();
    return *f;
}

}  // namespace

// Code 0 removes the fault. The flag is recomputed under the same lock as the map, so it falls
// back to false once the last fault is gone.
void set_fault(const std::string &call, sl_api_errcode_t code)
{
    Faults &f = faults();
    std::lock_guard<std::mutex> g(f.mu);
    if (code)
        f.codes[call] = code;
    else
        f.codes.erase(call);
    f.any = !f.codes.empty();
}

sl_api_errcode_t fault_of(const char *call)
{
    Faults &f = faults();
    // The flag only spares the lock in the usual case without faults; the map itself is read under
    // the mutex.
    if (!f.any.load(std::memory_order_relaxed))
        return 0;
    std::lock_guard<std::mutex> g(f.mu);
    auto it = f.codes.find(call);
    return it == f.codes.end() ? 0 : it->second;
}

// May be called with Lib::mu held, as it takes only the timers' own lock. The delay is a minimum:
// when due, the job joins the end of the worker's queue.
void post_after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    Timers &t = timers();
    {
        std::lock_guard<std::mutex> g(t.mu);
        t.due.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
        // The flag is tested and set under the timers' lock, so two first callers at once still
        // start one thread.
        if (!t.started) {
            t.started = true;
            std::thread(timer_thread).detach();
        }
    }
    t.cv.notify_one();
}

// Call without Lib::mu: it is taken here for each answer, and the callbacks run outside it. A
// batch passes to its callback, or is deleted here when there is none to take it.
void deliver(std::vector<Out> &outs)
{
    Lib &l = lib();
    for (Out &o : outs) {
        uint32_t delay = 0;
        bool drop = false, nobatch = false;
        // Test knobs apply to answers alone; other notifications pass unchanged. Drop comes before
        // fail and leaves its count untouched: with drop 1 and fail 2 set, the first answer
        // vanishes, the next two carry the fail code and the fourth is normal.
        if (o.answer) {
            std::lock_guard<std::mutex> g(l.mu);
            delay = l.delay_ms;
            if (l.drop_n) {
                l.drop_n--;
                drop = true;
            } else if (l.fail_n) {
                l.fail_n--;
                o.err = l.fail_code;
            }
            if (!drop && l.nobatch_n) {
                l.nobatch_n--;
                nobatch = true;
            }
        }
        if (nobatch && o.batch) {
            // The callback is still made, with its code and correlator but a null batch.
            delete o.batch;
            o.batch = nullptr;
        }
        // Sleeping on the worker delays the later jobs too, which keeps answers in order. A
        // dropped answer also takes its delay.
        if (delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (drop) {
            trace("answer for correlator %llu dropped by control", static_cast<unsigned long long>(o.corr));
            if (o.batch)
                delete o.batch;
            continue;
        }
        if (o.cb)
            o.cb(o.batch, o.err, o.corr);
        else if (o.batch)
            delete o.batch;
    }
    // The batches now belong to the callbacks or are gone, so the entries must not be used again.
    outs.clear();
}

// Takes no Lib lock, so it may be called with mu held. Text beyond 511 characters is cut off, and
// without a trace handle the line is discarded.
void trace(const char *fmt, ...)
{
    std::call_once(g_trace_once, [] { vorrik_init2("sl_api", 0, 0, 4096, 0, 0, &g_trace); });
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    if (g_trace)
        _lstrace(g_trace, VORRIK_LINE_DESC, line);
}

int afi_index(sl_api_afi_t afi)
{
    return afi == 1 ? 0 : afi == 2 ? 1 : -1;
}

sl_api_errcode_t copy_text(const std::string &s, char *buf, uint32_t size)
{
    // Text longer than the buffer is cut, still with result 0, and text that fills it gets no
    // terminator: "abc" in a buffer of 3 is stored as three bytes, in one of 4 with a zero after
    // it. Readers must therefore stop at size.
    if (!buf || size == 0)
        return SL_API_EINVAL;
    size_t n = s.size() < size ? s.size() : size;
    memcpy(buf, s.data(), n);
    if (n < size)
        buf[n] = 0;
    return 0;
}

// Must not run on the worker: ready and intf wait for a job of their own, which the worker could
// then never reach. It must also be called without Lib::mu.
std::string control(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    Lib &l = lib();
    std::vector<Out> outs;
    std::ostringstream ans;
    if (cmd == "ready") {
        std::string v;
        in >> v;
        if (v != "up" && v != "down")
            return "error: ready up|down";
        int st;
        {
            std::lock_guard<std::mutex> g(l.mu);
            l.forced_down = v == "down";
            st = readiness_change_locked();
        }
        report_readiness(st);
        // Wait until the report is made, so the caller sees its effect.
        std::promise<void> done;
        post([&done] { done.set_value(); });
        done.get_future().wait();
        return "ok";
    }
    if (cmd == "intf") {
        std::string name, st;
        in >> name >> st;
        // A number is the library's own state value, known or not.
        char *end = nullptr;
        unsigned long raw = st.empty() ? 0 : strtoul(st.c_str(), &end, 10);
        bool number = !st.empty() && end && *end == '\0' && raw <= 0xffffffffUL;
        if (name.empty() || name.size() > kMaxIntfName || (st != "up" && st != "down" && !number))
            return "error: intf <name> up|down|STATE";
        std::promise<void> done;
        // The lambda may refer to the promise on this stack because the caller waits below until
        // it is set. The wait also means that the notifications have been delivered before the
        // command answers.
        post([&, name, st, number, raw] {
            std::vector<Out> o;
            {
                std::lock_guard<std::mutex> g(l.mu);
                // An interface not seen before is created here. By name, up is stored as 2 and
                // down as 1, so "intf X 2" has the same effect as "intf X up".
                Intf &i = l.intfs[name];
                i.state = number ? static_cast<uint32_t>(raw) : st == "up" ? 2 : 1;
                i.seq = ++l.intf_seq;
                notify_intf_locked(name, o);
            }
            deliver(o);
            done.set_value();
        });
        done.get_future().wait();
        return "ok";
    }
    if (cmd == "delay" || cmd == "drop" || cmd == "nobatch") {
        // A missing number leaves -1 in place, which the range check refuses; fault and fail below
        // rely on the same.
        long v = -1;
        in >> v;
        if (v < 0 || v > 3600000)
            return "error: " + cmd + " <n>";
        std::lock_guard<std::mutex> g(l.mu);
        (cmd == "delay" ? l.delay_ms : cmd == "drop" ? l.drop_n : l.nobatch_n) = static_cast<uint32_t>(v);
        return "ok";
    }
    if (cmd == "fault") {
        std::string call;
        long code = -1;
        in >> call >> code;
        if (call.empty() || code < 0 || code > 0xffffffffL)
            return "error: fault <call> <code>";
        set_fault(call, static_cast<sl_api_errcode_t>(code));
        return "ok";
    }
    if (cmd == "nostats" || cmd == "stats") {
        long n = -1, objects = 0;
        in >> n;
        if (cmd == "stats")
            in >> objects;
        // For nostats, objects stays 0, so that command also resets a value left by an earlier
        // stats.
        if (n < 0 || n > 1000000 || objects < 0 || objects > 2 || in.fail())
            return cmd == "stats" ? "error: stats <n> <objects 0-2>" : "error: nostats <n>";
        std::lock_guard<std::mutex> g(l.mu);
        l.nostats_n = static_cast<uint32_t>(n);
        l.stats_objects = static_cast<uint32_t>(objects);
        return "ok";
    }
    if (cmd == "fail") {
        long n = -1, code = -1;
        in >> n >> code;
        if (n < 0 || n > 1000000 || code < 0 || code > 0xffffffffL)
            return "error: fail <n> <code>";
        std::lock_guard<std::mutex> g(l.mu);
        l.fail_n = static_cast<uint32_t>(n);
        l.fail_code = static_cast<sl_api_errcode_t>(code);
        return "ok";
    }
    if (cmd == "show") {
        std::lock_guard<std::mutex> g(l.mu);
        ans << "ready " << (l.ready ? 1 : 0) << " timeouts " << g_timeouts.load();
        for (int a = 0; a < 2; a++) {
            size_t n = 0;
            for (auto &[name, v] : l.vrfs[a])
                n += v.routes.size();
            ans << " vrfs" << (a ? 6 : 4) << " " << l.vrfs[a].size() << " routes" << (a ? 6 : 4) << " " << n;
        }
        return ans.str();
    }
    if (cmd == "gribi")
        return gribi_control(in);
    if (cmd == "mpls")
        return mpls_control(in);
    if (cmd == "bfd")
        return bfd_control(in);
    if (cmd == "l2")
        return l2_control(in);
    return "error: unknown command (ready, intf, delay, drop, fail, fault, nobatch, nostats, stats, show, gribi, mpls, "
           "bfd, l2)";
}

// Once no VRF, MPLS or L2 registration is left, nothing of the old client remains to be taken
// over, so the next client init is answered with the clear state and not the ready one. Lib::mu
// must be held.
void forget_client_if_purged_locked()
{
    Lib &l = lib();
    if (l.vrfs[0].empty() && l.vrfs[1].empty() && !mpls_registered_locked() && !l2_registered_locked())
        l.had_client = false;
}

}  // namespace slapi

using namespace slapi;

extern "C" {

sl_api_errcode_t sl_api_init(const sl_api_init_params_t *params)
{
    if (!params)
        return SL_API_EINVAL;
    Lib &l = lib();
    int st;
    {
        std::lock_guard<std::mutex> g(l.mu);
        // A repeated init succeeds without effect: the first service callback stays, and no second
        // worker or listener is started.
        if (l.inited)
            return 0;
        // Test aid: SLAPI_INIT_FAIL=<n> refuses the first n starts.
        static int refusals = [] {
            const char *v = getenv("SLAPI_INIT_FAIL");
            return v ? atoi(v) : 0;
        }();
        if (refusals > 0) {
            refusals--;
            trace("sl_api_init: refused as SLAPI_INIT_FAIL asks (stand-in test aid)");
            return SL_API_INTERNAL;
        }
        l.inited = true;
        l.service_cb = params->service_cb;
        l.backend = choose_backend();
        // The listener and the route sink only post jobs, so the index is changed on the worker
        // whichever thread the backend calls from.
        l.backend->set_listener([] { post(backend_changed); });
        l.backend->set_route_sink([](int ai, const std::string &vrf, std::vector<sl_api_route_s> routes, bool dump) {
            post([ai, vrf, routes = std::move(routes), dump] { backend_routes(ai, vrf, routes, dump); });
        });
        std::thread(worker).detach();
        // A failed listen does not fail the init; the library then runs without a control socket.
        if (int lfd = control_listen(); lfd >= 0)
            std::thread(control_listener, lfd).detach();
        st = readiness_change_locked();
    }
    trace("sl_api_init: %s backend, version %d.%d.%d", l.backend->name(), SL_API_MAJOR_VERSION,
          SL_API_MINOR_VERSION, SL_API_SUB_VERSION);
    report_readiness(st);
    return 0;
}

sl_api_errcode_t sl_api_is_server_ready(void)
{
    std::lock_guard<std::mutex> g(lib().mu);
    return lib().ready ? 0 : SL_API_NOT_AVAILABLE;
}

// Needs no earlier init. The role is stored, and a report follows only if it changes readiness.
static sl_api_errcode_t set_role(bool active)
{
    int st;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        lib().active = active;
        st = readiness_change_locked();
    }
    trace("role %s", active ? "active" : "standby");
    report_readiness(st);
    return 0;
}

sl_api_errcode_t sl_api_set_active(void)
{
    return set_role(true);
}

sl_api_errcode_t sl_api_set_standby(void)
{
    return set_role(false);
}

void sl_api_handle_timeout(void)
{
    g_timeouts++;
    trace("caller wait timed out (%llu so far)", static_cast<unsigned long long>(g_timeouts.load()));
}

uint64_t sl_api_timeout_count(void)
{
    return g_timeouts.load();
}

void sl_api_vorrik(const char *text, int)
{
    // The text is passed as an argument and not as the format, so percent signs in it are printed
    // as they are.
    if (text)
        trace("%s", text);
}

void sl_api_route_err_trace(const char *text, sl_api_errcode_t err)
{
    if (text)
        trace("%s (err 0x%x)", text, err);
}

void sl_api_route_evt_trace(const char *text)
{
    if (text)
        trace("%s", text);
}

sl_api_client_init_msg_t sl_api_client_init_msg_ctor(uint32_t, sl_api_errcode_t *err)
{
    if (err)
        *err = 0;
    return new sl_api_client_init_msg_s();
}

void sl_api_client_init_msg_dtor(sl_api_client_init_msg_t msg)
{
    delete msg;
}

sl_api_errcode_t sl_api_client_init_msg_set_version(sl_api_client_init_msg_t msg, uint32_t major, uint32_t minor,
                                                    uint32_t sub)
{
    if (!msg)
        return SL_API_EINVAL;
    msg->major = major;
    msg->minor = minor;
    msg->sub = sub;
    return 0;
}

sl_api_errcode_t sl_api_client_init_msg_set_fatal_nfn_cb(sl_api_client_init_msg_t msg, sl_api_fatal_nfn_cb_t cb)
{
    if (!msg)
        return SL_API_EINVAL;
    msg->fatal = cb;
    return 0;
}

// Success means only that the request was queued; the result comes through cb on the worker. The
// message passes to the library only then: after an error return here it is still the caller's to
// free.
sl_api_errcode_t sl_api_client_init(sl_api_client_init_msg_t msg, sl_api_client_init_cb_t cb, uint64_t correlator)
{
    if (!msg || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready() != 0)
        return SL_API_NOT_AVAILABLE;
    post([msg, cb, correlator] {
        Lib &l = lib();
        sl_api_errcode_t res;
        uint32_t delay = 0;
        bool drop = false;
        {
            std::lock_guard<std::mutex> g(l.mu);
            // Major and minor must match exactly, while the sub version is only traced.
            if (msg->major != SL_API_MAJOR_VERSION || msg->minor != SL_API_MINOR_VERSION)
                res = SL_API_INIT_UNSUPPORTED_VER;
            else
                res = l.had_client ? SL_API_INIT_STATE_READY : SL_API_INIT_STATE_CLEAR;
            // Set before the test knobs act, so an init whose answer is dropped or replaced still
            // counts. A client that retries after a dropped answer is told the ready state, as if
            // it had been there before.
            if (res != SL_API_INIT_UNSUPPORTED_VER)
                l.had_client = true;
            // Frees the message of the previous client init. This happens for an unsupported
            // version too, so the fatal callback used from now on is the one in this message.
            l.client_msg.reset(msg);  // the library keeps the client's message
            delay = l.delay_ms;
            if (l.drop_n) {
                l.drop_n--;
                drop = true;
            } else if (l.fail_n) {
                l.fail_n--;
                res = l.fail_code;
            }
        }
        trace("client init %u.%u.%u: 0x%x%s", msg->major, msg->minor, msg->sub, res, drop ? " (dropped)" : "");
        if (delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (!drop)
            cb(res, correlator);
    });
    return 0;
}

sl_api_errcode_t sl_api_get_server_version(uint32_t *major, uint32_t *minor, uint32_t *sub)
{
    if (!major || !minor || !sub)
        return SL_API_EINVAL;
    *major = SL_API_MAJOR_VERSION;
    *minor = SL_API_MINOR_VERSION;
    *sub = SL_API_SUB_VERSION;
    return 0;
}

// The function's own name is the key for fault_of, so the command "fault sl_api_max_paths 5" makes
// that call return 5 and leave the output untouched, until a code of 0 clears it.
#define SL_LIMIT(fn, val)                                                                                       \
    sl_api_errcode_t fn(uint32_t *v)                                                                            \
    {                                                                                                           \
        if (!v)                                                                                                 \
            return SL_API_EINVAL;                                                                               \
        if (sl_api_errcode_t e = fault_of(#fn))                                                                 \
            return e;                                                                                           \
        *v = (val);                                                                                             \
        return 0;                                                                                               \
    }
SL_LIMIT(sl_api_max_vrf_name_len, kMaxVrfName)
SL_LIMIT(sl_api_max_interface_name_len, kMaxIntfName)
SL_LIMIT(sl_api_max_paths, kMaxPaths)
SL_LIMIT(sl_api_max_primary_paths, kMaxPrimary)
SL_LIMIT(sl_api_max_backup_paths, kMaxBackup)
SL_LIMIT(sl_api_max_path_labels, kMaxLabels)
SL_LIMIT(sl_api_max_remote_backup_addr, kMaxRemote)
SL_LIMIT(sl_api_max_l2_bd_name_len, 32)
SL_LIMIT(sl_api_max_l2_pmsi_tunnel_id_len, 16)
SL_LIMIT(sl_api_mpls_max_label_blk_client_name_len, 32)
SL_LIMIT(sl_api_max_intfs_reg_per_batch, kMaxIntfPerBatch)
SL_LIMIT(sl_api_max_vrf_reg_msg_per_batch, kMaxVrfPerBatch)
SL_LIMIT(sl_api_max_routes_per_batch, kMaxRoutesPerBatch)
#undef SL_LIMIT

sl_api_errcode_t sl_api_primary_path_id_range(uint32_t *min, uint32_t *max)
{
    if (!min || !max)
        return SL_API_EINVAL;
    *min = kMinPrimaryId;
    *max = kMaxPrimaryId;
    return 0;
}

sl_api_errcode_t sl_api_pure_backup_path_id_range(uint32_t *min, uint32_t *max)
{
    if (!min || !max)
        return SL_API_EINVAL;
    *min = kMinBackupId;
    *max = kMaxBackupId;
    return 0;
}

sl_api_errcode_t sl_api_batch_get_cb_type(sl_api_batch_t batch, uint32_t *type)
{
    return SL_FIELD_OF(batch, cb_type, type);
}

sl_api_errcode_t sl_api_batch_set_correlator(sl_api_batch_t batch, uint64_t correlator)
{
    if (!batch)
        return SL_API_EINVAL;
    batch->correlator = correlator;
    return 0;
}

sl_api_errcode_t sl_api_batch_get_correlator(sl_api_batch_t batch, uint64_t *correlator)
{
    return SL_FIELD_OF(batch, correlator, correlator);
}

}  // extern "C"

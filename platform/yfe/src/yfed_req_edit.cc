// Edits and commits of the configuration services: the running
// configuration, edit sessions, plain edits committed together, confirmed
// commits and their roll-back (yfed_req.h).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "plat_io.h"
#include "plat_root.h"
#include "yfed_api.h"
#include "yfed_internal.h"
#include "yfed_native.h"
#include "yfed_req.h"
#include "yfed_road.h"
#include "yfed_store.h"

using namespace yfed_req;

namespace yfed_req {

// Never destroyed, as g and q: a reply thread may hold it at process exit.
std::mutex &commit_mu = *new std::mutex();

// Never destroyed: the reply thread may still wait on it at process exit.
State &g = *new State();

std::deque<Written> &written = *new std::deque<Written>();

constexpr size_t kWrittenKept = 64;

void written_locked(Written w)
{
    w.generation = ++g.generation;
    written.push_back(std::move(w));
    if (written.size() > kWrittenKept)
        written.pop_front();
}

namespace {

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

}  // namespace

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

namespace {

// Reloads the own tree after the store changed behind it (a roll-back).
void reload_locked()
{
    g.loaded = false;
    load_locked();
}

}  // namespace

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

std::string body_of(const std::string &ns, const std::string &r)
{
    return yfe::error_body(ns, r.substr(0, r.find('\n')), r.substr(r.find('\n') + 1));
}

namespace {

// The edit's content as a tree; "" or an error body. Runs without the lock.
std::string parse_edit(const std::string &ns, const std::string &cli, const std::string &json, Json *req)
{
    std::string err;
    bool ok = cli.empty() ? yfe::parse_json(json, req, &err) : yfe::cli_to_json(cli, req, &err);
    return ok ? "" : yfe::error_body(ns, "malformed-message", err);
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
}  // namespace yfed_req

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

extern "C" int yfed_api_grpc_current_session(void)
{
    std::shared_lock<std::shared_mutex> lk(g.mu);
    return static_cast<int>(g.sessions.size());
}

// gNMI Sets: made side by side under the shared lock, then committed in
// groups, one data-store flush each, with what they read checked against
// what commits since wrote (yfed_req.h).
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "dravo.h"
#include "yfed_api.h"
#include "yfed_gnmi.h"
#include "yfed_internal.h"
#include "yfed_req.h"
#include "yfed_road.h"

using namespace yfed_req;

namespace yfed_req {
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
}  // namespace yfed_req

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

// gRIBI flushes of the library stand-in: an instance's objects, or every
// instance's, removed in reference order from the store and the RIB.
#include <mutex>

#include "sl_api_gribi.h"
#include "sl_api_gribi_store.h"
#include "sl_api_rib_aft.h"

using namespace slapi;
using namespace slapi::gstore;

extern "C" {

// Checks the arguments on the caller's thread, then posts one job that does the flush and reports
// through cb. Under l.mu the job empties the entry tables of the chosen instances, then removes
// groups and next hops whose reference count has reached zero. Whatever is still referenced goes
// into the answer batch as a kept object. In RIB mode the lock is dropped around each RIB call and
// taken again afterwards. An immediate error means that nothing was queued and cb will not be
// called for this request.
sl_api_errcode_t sl_api_route_batch_gribi_route_flush(const char *vrf, uint8_t all, sl_api_gribi_cb_t cb,
                                                      uint64_t ctx)
{
    if (!cb || (!all && (!vrf || !*vrf)))
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    // vrf may be null when all is set, so it is read only in the other case. The job gets its own
    // string because it can run after the caller's buffer is gone.
    std::string name = all ? "" : vrf;
    post([name, all, cb, ctx] {
        Lib &l = lib();
        Gribi &g = gr();
        std::vector<Out> outs;
        {
            std::unique_lock<std::mutex> lk(l.mu);
            auto *b = new sl_api_batch_s(SlKind::Route);
            b->vrf = name;
            sl_api_errcode_t err = 0;
            std::vector<std::string> names;
            if (all) {
                for (auto &[n, a] : g.vrfs)
                    names.push_back(n);
            } else if (g.vrfs.count(name)) {
                names.push_back(name);
            } else {
                // An unknown instance leaves names empty, so the loops below do nothing, the RIB
                // step is skipped, and the callback still gets this code.
                err = SL_API_AFT_NO_SUCH_VRF;
            }
            // Entries first, then groups (a backup group after the groups
            // naming it), then next hops: what is still referenced from
            // an instance not flushed stays.
            std::vector<RibChange> gone;
            for (const std::string &n : names) {
                Aft &a = g.vrfs[n];
                for (auto *t : {&a.v4, &a.v6}) {
                    for (auto &[k, o] : *t) {
                        if (rib_mode()) {
                            RibChange c{};
                            c.ai = t == &a.v4 ? 0 : 1;
                            c.vrf = n;
                            c.op = 3;
                            // The RIB change is built while the entry and the groups in the store
                            // still exist; both may be gone further down.
                            c.route = rib_route(g, o.r, n);
                            gone.push_back(std::move(c));
                        }
                        adjust_refs(g, o.r, n, -1);
                    }
                    t->clear();
                }
            }
            if (!gone.empty()) {
                // The store may change while the lock is dropped, so no reference into g.vrfs is
                // kept across this call; the later loops look each instance up again. A refused
                // delete is only traced and does not alter the flush's code.
                lk.unlock();
                std::vector<sl_api_errcode_t> codes = rib_program(g, gone);
                lk.lock();
                for (size_t i = 0; i < codes.size(); i++)
                    if (codes[i])
                        trace("gribi flush: RIB delete in %s answered 0x%x", gone[i].vrf.c_str(), codes[i]);
            }
            std::vector<std::pair<std::string, sl_api_route_s>> gone_objs;  // next hops and groups removed
            // Erasing a group lowers the counts of what it refers to, which can free a group
            // already passed over. Say group 1 is the backup of group 2 and is visited first: pass
            // one skips 1 and erases 2, pass two erases 1, pass three removes nothing and ends the
            // loop.
            for (bool progress = true; progress;) {
                progress = false;
                for (const std::string &n : names) {
                    Aft &a = g.vrfs[n];
                    for (auto it = a.nhg.begin(); it != a.nhg.end();) {
                        if (it->second.refs) {
                            ++it;
                            continue;
                        }
                        adjust_refs(g, it->second.r, n, -1);
                        gone_objs.push_back({n, it->second.r});
                        it = a.nhg.erase(it);
                        progress = true;
                    }
                }
            }
            for (const std::string &n : names) {
                Aft &a = g.vrfs[n];
                // One pass is enough here: the group counts are final, and erasing a next hop
                // releases nothing further.
                for (auto it = a.nh.begin(); it != a.nh.end();) {
                    if (it->second.refs) {
                        ++it;
                        continue;
                    }
                    gone_objs.push_back({n, it->second.r});
                    it = a.nh.erase(it);
                }
                for (auto *t : {&a.nhg, &a.nh}) {
                    for (auto &[id, o] : *t) {
                        auto kept = std::make_unique<sl_api_route_s>(read_copy(o, n));
                        kept->result = SL_API_AFT_REFERENCED;
                        b->routes.push_back({std::move(kept), 0});
                    }
                }
            }
            if (rib_mode() && !err) {
                // The records of what went: an instance that keeps nothing
                // is cleared with one request, the others record by record.
                std::set<std::string> keeps;
                for (auto &s : b->routes)
                    keeps.insert(s.obj->vrf);
                std::vector<std::string> clear;
                std::vector<AftWrite> dels;
                // One request with an empty name covers every instance, and is also sent when the
                // store has none. Otherwise, if A keeps a group and B keeps nothing, B is cleared
                // whole and only A's removed objects are deleted singly.
                if (all && keeps.empty()) {
                    clear.push_back("");
                } else {
                    for (const std::string &n : names)
                        if (!keeps.count(n))
                            clear.push_back(n);
                    // Each write points into gone_objs, which must stay unchanged until
                    // rib_aft_write returns.
                    for (auto &[n, o] : gone_objs)
                        if (keeps.count(n))
                            dels.push_back(AftWrite{n, &o, true});
                }
                lk.unlock();
                sl_api_errcode_t e = 0;
                // A failure does not stop the remaining requests; the last non-zero code is the
                // one reported.
                for (const std::string &n : clear)
                    if (sl_api_errcode_t x = rib_aft_clear(n))
                        e = x;
                if (!dels.empty())
                    if (sl_api_errcode_t x = rib_aft_write(dels))
                        e = x;
                lk.lock();
                if (e) {
                    trace("gribi flush: AFT records of '%s' not removed from the RIB: 0x%x", name.c_str(), e);
                    err = e;
                }
            }
            // The code set by "gribi keptresult" replaces the result of the last kept object. It
            // serves one flush and is reset even if nothing was kept.
            if (g.kept_result && !b->routes.empty())
                b->routes.back().obj->result = g.kept_result;
            g.kept_result = 0;
            b->capacity = static_cast<uint32_t>(b->routes.size());
            // Kept objects turn success into SL_API_SOME_ERR, but an earlier error code has
            // precedence.
            if (!err && !b->routes.empty())
                err = SL_API_SOME_ERR;
            trace("gribi flush '%s' all %u: code 0x%x, %zu kept", name.c_str(), all, err, b->routes.size());
            outs.push_back(Out{cb, b, err, ctx, true});
        }
        // Runs after the inner scope has released l.mu, so this job does not hold the lock during
        // delivery.
        deliver(outs);
    });
    return 0;
}

}  // extern "C"

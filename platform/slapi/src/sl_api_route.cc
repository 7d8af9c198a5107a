// Route objects and route batches (add, update, delete, get) of the
// library stand-in; sl_api_route_notif.cc holds route notifications and
// route statistics.
#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>
#include <memory>
#include <mutex>

#include "plat_root.h"
#include "sl_api_backend.h"
#include "sl_api_gribi.h"
#include "sl_api_int.h"

namespace slapi {

namespace {

uint32_t max_len(sl_api_afi_t afi)
{
    return afi == 1 ? 32 : 128;
}

bool host_bits_set(const sl_api_route_s &r)
{
    uint32_t bytes = r.afi == 1 ? 4 : 16;
    for (uint32_t bit = r.len; bit < bytes * 8; bit++)
        if (r.prefix[bit / 8] & (0x80 >> (bit % 8)))
            return true;
    return false;
}

Key key_of(const sl_api_route_s &r)
{
    return {r.prefix, r.len};
}

sl_api_errcode_t check_paths(const sl_api_route_s &r)
{
    if (r.paths.size() > kMaxPaths)
        return SL_API_ROUTE_INVALID_NUM_PATHS;
    std::bitset<kMaxBackupId + 1> ids;
    uint32_t primary = 0;
    for (const sl_api_path_s &p : r.paths) {
        if (p.path_id > kMaxBackupId)
            return SL_API_PATH_INVALID_ID;
        if (p.path_id && ids.test(p.path_id))
            return SL_API_PATH_PRIMARY_ID_REPEATED;
        ids.set(p.path_id);
        if (p.path_id < kMinBackupId)
            primary++;
    }
    if (primary > kMaxPrimary)
        return SL_API_ROUTE_TOOMANY_PRIMARY_PATHS;
    return 0;
}

using Routes = decltype(Vrf::routes);

// The first entry not before k, looked for at pos and the one after it
// first: a batch's keys mostly come in order, and a lookup in a big index
// misses the cache at every level. Past the last entry is the end, not a
// step: stepping from the last climbs the whole tree, and routes added in
// order after the index's last each took that climb.
Routes::iterator lower_near(Routes &m, Routes::iterator pos, const Key &k)
{
    const KeyLess less;
    if (pos != m.end() && less(pos->first, k))
        pos = pos == std::prev(m.end()) ? m.end() : std::next(pos);
    if ((pos == m.end() || !less(pos->first, k)) && (pos == m.begin() || less(std::prev(pos)->first, k)))
        return pos;
    return m.lower_bound(k);
}

// Checks one entry of an add, update or delete against the index (mu
// held); pos is where the batch's previous entry was looked for.
sl_api_errcode_t check_locked(Vrf &v, uint32_t op, const sl_api_route_s &r, Routes::iterator &pos)
{
    if (!r.has_prefix)
        return SL_API_EINVAL;
    if (r.len > max_len(r.afi))
        return SL_API_ROUTE_INVALID_PREFIX_LEN;
    if (host_bits_set(r))
        return SL_API_ROUTE_HOST_BITS_SET;
    if (op == 3)
        return 0;
    if (r.paths.empty())
        return op == 1 ? SL_API_ROUTE_ADD_NO_PATHS : SL_API_ROUTE_UPDATE_NO_PATHS;
    if (r.ad > 255)
        return SL_API_ROUTE_INVALID_ADMIN_DISTANCE;
    if (sl_api_errcode_t e = check_paths(r))
        return e;
    if (op == 1) {
        const Key k = key_of(r);
        pos = lower_near(v.routes, pos, k);
        // A route kept from before the client registered the VRF again is
        // the client's to send again.
        if (pos != v.routes.end() && KeyLess::same(pos->first, k) && !pos->second.stale)
            return SL_API_ROUTE_EEXIST;
    }
    return 0;
}

// Applies a checked entry to the index (mu held); what changed goes to
// changed unless it is null (nobody is told from here). pos: as for
// check_locked.
void apply_locked(Vrf &v, const std::string &vrf, uint32_t op, const sl_api_route_s &r,
                  std::vector<sl_api_route_s> *changed, Routes::iterator &pos)
{
    const Key k = key_of(r);
    auto it = lower_near(v.routes, pos, k);
    const bool found = it != v.routes.end() && KeyLess::same(it->first, k);
    if (op == 3) {
        pos = it;
        if (found) {
            if (changed) {
                sl_api_route_s &gone = changed->emplace_back();
                load_route(k, it->second, vrf, &gone);
                gone.paths.clear();  // a route without paths tells its removal
            }
            pos = v.routes.erase(it);
        }
        return;
    }
    if (!found)
        it = v.routes.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple());
    store_route(r, vrf, v.ad, &it->second);
    pos = it;
    if (changed)
        load_route(k, it->second, vrf, &changed->emplace_back());
}

#if defined(__x86_64__) && defined(__GLIBCXX__)
static_assert(sizeof(sl_api_path_s) == 96 && sizeof(sl_api_path_more_s) == 200 && sizeof(sl_api_route_s) == 320,
              "a new field of a route or path: compact_fits, load_route, RoutePool's reset and "
              "sl_api_path_more_s::clear must know it");
#endif

// Whether the compact form holds path p whole: its other fields ORed and
// tested once, not a branch for each, as this runs for every path stored.
bool path_compact(const sl_api_path_s &p)
{
    uint64_t any = p.aft_id | p.via_vrf_id | p.via_type | (p.afi >> 8);
    any |= uint64_t(p.has_more()) | uint64_t(p.gribi) | uint64_t(p.has_aft_id);
    return any == 0;
}

// True when the compact form holds r of VRF vrf whole: whatever it does
// not keep is as load_route makes it.
bool compact_fits(const sl_api_route_s &r, const std::string &vrf)
{
    if ((r.afi != 1 && r.afi != 2) || r.type != r.afi || !r.has_prefix || r.aft_id || r.backup_nhg || r.has_meta ||
        !r.meta.empty() || !r.nhs.empty() || r.rib_status || r.fib_status || !r.err_string.empty() || r.vrf != vrf ||
        r.aft_vrf_id || r.aft_txn)
        return false;
    for (const sl_api_path_s &p : r.paths)
        if (!path_compact(p))
            return false;
    return true;
}

}  // namespace

void store_route(const sl_api_route_s &r, const std::string &vrf, uint32_t ad, StoredRoute *out)
{
    out->stale = false;
    out->npaths = 0;
    out->more.clear();
    if (!compact_fits(r, vrf)) {
        if (out->full)
            *out->full = r;
        else
            out->full = std::make_unique<sl_api_route_s>(r);
        sl_api_route_s &f = *out->full;
        f.result = 0;
        f.src_proto = kSrcProto;
        f.src_tag.clear();
        if (!f.ad)
            f.ad = ad;
        return;
    }
    out->full.reset();
    out->ad = r.ad ? r.ad : ad;
    out->local_label = r.local_label;
    out->tag = r.tag;
    out->flags = r.flags;
    out->op = r.op;
    out->afi = r.afi;
    out->op_id = r.op_id;
    // Field by field into the entry: a path built on the stack and copied
    // over stalled on reading back, as one, the bytes just written apart.
    auto store = [](StoredPath &q, const sl_api_path_s &p) {
        q.nh = p.nh;
        q.bitmap = p.bitmap;
        q.load_metric = p.load_metric;
        q.encap = p.encap;
        q.metric = p.metric;
        q.path_id = p.path_id;
        q.afi = static_cast<uint8_t>(p.afi);
        q.has_nh = p.has_nh;
        q.has_mac = p.has_mac;
        q.mac = p.mac;
    };
    out->npaths = static_cast<uint32_t>(r.paths.size());
    if (r.paths.empty())
        return;
    store(out->first, r.paths[0]);
    out->more.resize(r.paths.size() - 1);
    for (size_t i = 1; i < r.paths.size(); i++)
        store(out->more[i - 1], r.paths[i]);
}

void load_route(const Key &k, const StoredRoute &s, const std::string &vrf, sl_api_route_s *out)
{
    if (s.full) {
        *out = *s.full;
        return;
    }
    out->afi = s.afi;
    out->type = s.afi;
    out->prefix = k.first;
    out->len = k.second;
    out->has_prefix = true;
    out->ad = s.ad;
    out->local_label = s.local_label;
    out->tag = s.tag;
    out->flags = s.flags;
    out->src_proto = kSrcProto;
    out->op = s.op;
    out->op_id = s.op_id;
    out->vrf = vrf;
    out->paths.resize(s.npaths);
    for (size_t i = 0; i < s.npaths; i++) {
        const StoredPath &q = i ? s.more[i - 1] : s.first;
        sl_api_path_s &p = out->paths[i];
        p.afi = q.afi;
        p.nh = q.nh;
        p.load_metric = q.load_metric;
        p.encap = q.encap;
        p.has_mac = q.has_mac;
        p.mac = q.mac;
        p.metric = q.metric;
        p.path_id = q.path_id;
        p.bitmap = q.bitmap;
        p.has_nh = q.has_nh;
    }
}

namespace {

// A prefix twice in one add batch exists the second time: every later
// entry of a prefix is refused and taken out of routes, whose order stays.
void drop_repeats(std::vector<sl_api_route_s *> &routes)
{
    if (routes.size() < 2)
        return;
    // Length, then the prefix bytes as two big-endian words (memcmp's order).
    auto before = [](const sl_api_route_s &x, const sl_api_route_s &y) {
        if (x.len != y.len)
            return x.len < y.len;
        const uint64_t x0 = KeyLess::word(x.prefix.data()), y0 = KeyLess::word(y.prefix.data());
        if (x0 != y0)
            return x0 < y0;
        return KeyLess::word(x.prefix.data() + 8) < KeyLess::word(y.prefix.data() + 8);
    };
    // A batch in strictly rising order (the usual one) repeats nothing:
    // one pass instead of a sort.
    size_t k = 1;
    while (k < routes.size() && before(*routes[k - 1], *routes[k]))
        k++;
    if (k == routes.size())
        return;
    std::vector<uint32_t> order(routes.size());
    for (uint32_t i = 0; i < order.size(); i++)
        order[i] = i;
    auto less = [&](uint32_t a, uint32_t b) {
        const sl_api_route_s &x = *routes[a], &y = *routes[b];
        if (x.len != y.len)
            return x.len < y.len;
        int c = memcmp(x.prefix.data(), y.prefix.data(), x.prefix.size());
        return c != 0 ? c < 0 : a < b;
    };
    std::sort(order.begin(), order.end(), less);
    bool any = false;
    for (size_t i = 1; i < order.size(); i++) {
        const sl_api_route_s &x = *routes[order[i - 1]], &y = *routes[order[i]];
        if (x.len == y.len && x.prefix == y.prefix) {
            routes[order[i]]->result = SL_API_ROUTE_EEXIST;
            any = true;
        }
    }
    if (any)
        routes.erase(std::remove_if(routes.begin(), routes.end(), [](const sl_api_route_s *r) { return r->result; }),
                     routes.end());
}

// One route batch on its way: checked against the index, programmed into
// the backend, then applied and answered.
struct RouteJob {
    sl_api_batch_t batch = nullptr;
    int ai = 0;
    uint32_t op = 0;
    sl_api_batch_cb_t cb = nullptr;
    uint64_t corr = 0;
    bool registered = false;
    std::vector<sl_api_route_s *> fwd;  // entries that passed the checks
    std::vector<sl_api_errcode_t> codes;  // the backend's, one per fwd entry
    std::unique_ptr<Backend::Prepared> written;  // fwd as the backend will send it
    // Where the reply waits for forwarding: the cookie that rode the
    // batch's last send, and where its answer and the batch's results meet.
    Backend::CookieReq cookie;
    std::shared_ptr<struct FibMeet> meet;
};

// A batch's results and its cookie's answer, whichever comes first waiting
// for the other (the answer may come before route_finish has the results).
struct FibMeet {
    std::mutex mu;
    bool answered = false, finished = false;
    bool ok = false;
    FibRefused refused;
    std::shared_ptr<RouteJob> job;
    std::vector<size_t> waiting;
    std::vector<Out> outs;
};

// The library's own checks (mu held): what passes goes to fwd.
void route_check_locked(RouteJob &j)
{
    Lib &l = lib();
    auto vit = l.vrfs[j.ai].find(j.batch->vrf);
    if (vit == l.vrfs[j.ai].end())
        return;
    j.registered = true;
    j.fwd.reserve(j.batch->routes.size());
    auto pos = vit->second.routes.begin();
    auto &slots = j.batch->routes;
    for (size_t i = 0; i < slots.size(); i++) {
        auto &s = slots[i];
        if (i + 2 < slots.size() && slots[i + 2].obj)
            prefetch_route(slots[i + 2].obj.get(), true);
        if (!s.obj) {
            if (!s.err)
                s.err = SL_API_EINVAL;
        } else if (s.err) {
            s.obj->result = s.err;
        } else if (static_cast<int>(s.obj->afi) != j.ai + 1) {
            s.obj->result = SL_API_EINVAL;
        } else if ((s.obj->result = check_locked(vit->second, j.op, *s.obj, pos)) == 0) {
            j.fwd.push_back(s.obj.get());
        }
    }
    if (j.op == 1)
        drop_repeats(j.fwd);
    j.codes.assign(j.fwd.size(), 0);
}

// The backend's part; it may talk to the RIB, so no lock is held. Only the
// worker changes the index, and nothing of this batch's entries until
// route_finish.
void routes_fib_answered(const std::shared_ptr<RouteJob> &j, std::vector<size_t> waiting, std::vector<Out> outs,
                         bool ok, const FibRefused &refused);
bool routes_wait_for_forwarding();
bool rib_mode_routes();

// Whether the batch's reply waits for forwarding, so its cookie rides its
// routes: given on its own after the RIB's answer, it could come behind a
// later batch's routes, and the RIB names a refusal with the cookie that
// follows the batch that carried the route.
bool route_cookie_rides(const RouteJob &j)
{
    return j.op != 3 && rib_mode_routes() && routes_wait_for_forwarding();
}

void route_send(RouteJob &j)
{
    if (j.fwd.empty())
        return;
    Backend &b = *lib().backend;
    if (route_cookie_rides(j)) {
        auto m = std::make_shared<FibMeet>();
        j.meet = m;
        j.cookie.done = [m](bool ok, const FibRefused &refused) {
            std::lock_guard<std::mutex> g(m->mu);
            m->answered = true;
            m->ok = ok;
            m->refused = refused;
            if (m->finished && m->job) {
                // Taken out, so the job and its meeting point do not hold each other.
                post_beside([job = std::move(m->job), w = std::move(m->waiting), o = std::move(m->outs), ok,
                             refused]() mutable { routes_fib_answered(job, std::move(w), std::move(o), ok, refused); });
            }
        };
        std::vector<const sl_api_route_s *> fwd(j.fwd.begin(), j.fwd.end());
        b.program(j.ai, j.batch->vrf, j.op, fwd, j.codes, &j.cookie);
        return;
    }
    if (j.written) {
        const bool sent = b.send_prepared(*j.written, j.codes);
        j.written.reset();
        if (sent)
            return;
        std::fill(j.codes.begin(), j.codes.end(), 0);
    }
    std::vector<const sl_api_route_s *> fwd(j.fwd.begin(), j.fwd.end());
    b.program(j.ai, j.batch->vrf, j.op, fwd, j.codes);
}

// The backend's items of a checked batch, written on the worker while the
// RIB has the batch before (no lock held).
void route_write(RouteJob &j)
{
    if (j.fwd.empty() || route_cookie_rides(j))
        return;
    std::vector<const sl_api_route_s *> fwd(j.fwd.begin(), j.fwd.end());
    j.written = lib().backend->prepare(j.ai, j.batch->vrf, j.op, fwd, j.codes);
}

bool rib_mode_routes()
{
    return strcmp(lib().backend->name(), "RIB") == 0;
}

// Whether route replies wait for forwarding: the system has a kernel for
// the default table (the platform fact forwarding programs it from), and
// the backend hears forwarding's acknowledgements.
bool routes_wait_for_forwarding()
{
    static const bool kernel = plat_fact("fib_default_netns", "")[0] != 0;
    return kernel && lib().backend->fib_feedback();
}

// The answer of a batch whose routes the RIB took, once forwarding
// acknowledged them: a route that failed there fails the batch.
void routes_fib_answered(const std::shared_ptr<RouteJob> &j, std::vector<size_t> waiting, std::vector<Out> outs,
                         bool ok, const FibRefused &refused)
{
    const size_t failed = routes_fib_results(j->fwd, waiting, ok, refused, j->batch->vrf);
    if (failed) {
        trace("route batch of VRF %s: %zu routes the RIB took are not in forwarding", j->batch->vrf.c_str(), failed);
        outs.front().err = SL_API_SOME_ERR;
    }
    deliver(outs);
}
}  // namespace

size_t routes_fib_results(const std::vector<sl_api_route_s *> &routes, const std::vector<size_t> &waiting, bool ok,
                          const FibRefused &refused, const std::string &vrf)
{
    size_t failed = 0;
    for (size_t i : waiting) {
        sl_api_route_s &r = *routes[i];
        const char *why = nullptr;
        if (!ok || refused.more) {
            why = ok ? "forwarding refused more routes of the table than it named" : "forwarding's answer was lost";
        } else {
            for (const FibRefused::Route &x : refused.routes)
                if (x.len == r.len && memcmp(x.prefix, r.prefix.data(), 16) == 0) {
                    r.err_string = "not programmed in forwarding: " + x.why;
                    why = r.err_string.c_str();
                    break;
                }
        }
        if (!why)
            continue;
        if (r.err_string.empty())
            r.err_string = std::string("not known to be programmed in forwarding: ") + why;
        r.result = SL_API_FIB_FAILED;
        failed++;
        if (failed <= 8)
            trace("route of VRF %s, index %zu: %s", vrf.c_str(), i, r.err_string.c_str());
    }
    return failed;
}

namespace {

// What the backend took goes into the index; then the answer (worker
// thread, lock not held), after forwarding's where replies wait for it.
void route_finish(const std::shared_ptr<RouteJob> &jp)
{
    RouteJob &j = *jp;
    Lib &l = lib();
    std::vector<Out> outs;
    std::vector<size_t> waiting;  // fwd entries the RIB took, to be installed
    const bool wait = rib_mode_routes() && routes_wait_for_forwarding();
    {
        std::lock_guard<std::mutex> g(l.mu);
        sl_api_errcode_t err = 0;
        auto vit = l.vrfs[j.ai].find(j.batch->vrf);
        if (!j.registered || vit == l.vrfs[j.ai].end()) {
            err = SL_API_RPC_ROUTE_VRF_TABLE_NOT_REGISTERED;
        } else {
            std::vector<sl_api_route_s> changed;
            // In RIB mode the change comes back through the RIB's
            // redistribution, like any other client's.
            bool tell = !l.backend->notifies();
            auto pos = vit->second.routes.begin();
            for (size_t i = 0; i < j.fwd.size(); i++) {
                if (i + 4 < j.fwd.size())
                    prefetch_route(j.fwd[i + 4], false);
                if (i + 2 < j.fwd.size())
                    prefetch_route(j.fwd[i + 2], true);
                j.fwd[i]->result = j.codes[i];
                if (!j.codes[i]) {
                    apply_locked(vit->second, j.batch->vrf, j.op, *j.fwd[i], tell ? &changed : nullptr, pos);
                    if (wait && j.op != 3)
                        waiting.push_back(i);
                }
            }
            for (auto &s : j.batch->routes)
                if (s.obj ? s.obj->result : s.err)
                    err = SL_API_SOME_ERR;
            if (tell)
                notify_routes_locked(j.ai, j.batch->vrf, changed, outs);
        }
        outs.insert(outs.begin(), Out{j.cb, j.batch, err, j.corr, true});
    }
    if (j.meet && j.cookie.sent) {
        // The cookie rode the routes: its answer may be here already.
        FibMeet &m = *j.meet;
        std::unique_lock<std::mutex> g(m.mu);
        m.finished = true;
        if (waiting.empty()) {
            g.unlock();
            deliver(outs);
            return;
        }
        if (!m.answered) {
            m.job = jp;
            m.waiting = std::move(waiting);
            m.outs = std::move(outs);
            return;
        }
        const bool ok = m.ok;
        const FibRefused refused = m.refused;
        g.unlock();
        routes_fib_answered(jp, std::move(waiting), std::move(outs), ok, refused);
        return;
    }
    if (waiting.empty()) {
        deliver(outs);
        return;
    }
    // A cookie behind the batch's routes on the VRF's protocol: its answer
    // says which of them forwarding installed.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto done = [jp, waiting, outs, answered](bool ok, const FibRefused &refused) {
        if (answered->exchange(true))
            return;
        post_beside([jp, waiting, outs, ok, refused] { routes_fib_answered(jp, waiting, outs, ok, refused); });
    };
    sl_api_errcode_t e = l.backend->fib_cookie(j.ai, j.batch->vrf, done);
    if (e) {
        trace("route batch of VRF %s: feedback cookie not sent: 0x%x", j.batch->vrf.c_str(), e);
        routes_fib_answered(jp, waiting, std::move(outs), false, FibRefused{});
    }
}

// A route's place in the pipe to the RIB: family, VRF and key.
uint64_t route_key_hash(int ai, size_t vrf_hash, const sl_api_route_s &r)
{
    uint64_t h = (vrf_hash ^ (uint64_t(ai + 1) << 60) ^ r.len) * 0x9e3779b97f4a7c15ull;
    for (uint8_t b : r.prefix)
        h = (h ^ b) * 0x100000001b3ull;
    return h;
}

sl_api_errcode_t route_op(sl_api_batch_t batch, sl_api_afi_t afi, uint32_t op, sl_api_batch_cb_t cb, uint64_t corr)
{
    int ai = afi_index(afi);
    if (!batch || batch->kind != SlKind::Route || ai < 0 || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    auto j = std::make_shared<RouteJob>();
    j->batch = batch;
    j->ai = ai;
    j->op = op;
    j->cb = cb;
    j->corr = corr;
    if (!rib_mode_routes()) {
        post([j] {
            Lib &l = lib();
            {
                std::lock_guard<std::mutex> g(l.mu);
                route_check_locked(*j);
            }
            route_send(*j);
            route_finish(j);
        });
        return 0;
    }
    // RIB mode: the batch goes to the RIB on the pipe's thread while the
    // worker checks the next one. An add reads the index, so it waits for
    // the batches still with the RIB that change one of its entries.
    post_beside([j] {
        pipe_reap_answered();
        std::vector<uint64_t> keys;
        keys.reserve(j->batch->routes.size());
        const size_t vh = std::hash<std::string>()(j->batch->vrf);
        bool wait = false;
        auto &slots = j->batch->routes;
        for (size_t i = 0; i < slots.size(); i++) {
            if (i + 4 < slots.size() && slots[i + 4].obj)
                prefetch_route(slots[i + 4].obj.get(), false);
            if (slots[i].obj) {
                keys.push_back(route_key_hash(j->ai, vh, *slots[i].obj));
                wait = wait || (j->op == 1 && pipe_holds(keys.back()));
            }
        }
        if (wait)
            gribi_drain();
        {
            std::lock_guard<std::mutex> g(lib().mu);
            route_check_locked(*j);
        }
        route_write(*j);
        pipe_push_job(std::move(keys), [j] { route_send(*j); }, [j] { route_finish(j); });
    });
    return 0;
}

// Route objects of finished batches serve the next ones: a batch of a
// thousand routes otherwise costs thousands of allocations, made on the
// caller's thread and freed on another, where the allocator's locks meet.
// A pooled object is reset to a new one's state when it is taken again, on
// the thread that fills it next: reset when given back, each object was
// brought into the giver's cache only for the next caller's thread to
// fetch it again to fill it.
class RoutePool {
public:
    // A route in a new object's state with npaths paths, each a new path's.
    sl_api_route_s *take(size_t npaths)
    {
        sl_api_route_s *r = nullptr;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!free_.empty()) {
                r = free_.back();
                free_.pop_back();
                // The next ones taken: the object after next, and the
                // paths of the next, whose object came the time before.
                const size_t n = free_.size();
                if (n >= 2)
                    prefetch_route(free_[n - 2], false, true);
                if (n >= 1)
                    prefetch_route(free_[n - 1], true, true);
            }
        }
        if (!r) {
            r = new sl_api_route_s();
            r->paths.resize(npaths);
            return r;
        }
        reset(*r, npaths);
        return r;
    }
    void give(std::unique_ptr<sl_api_route_s> *rs, size_t n)
    {
        size_t kept = 0;
        {
            std::lock_guard<std::mutex> g(mu_);
            for (; kept < n && free_.size() < kMax; kept++)
                if (rs[kept])
                    free_.push_back(rs[kept].release());
        }
        for (size_t i = kept; i < n; i++)
            rs[i].reset();
    }

private:
    static constexpr size_t kMax = 4 * kMaxRoutesPerBatch;
    // Back to a new object's state with npaths paths. The paths it keeps
    // stay built, each back to a new path's state with its strings' and
    // lists' room kept: destroying eight paths and building eight again
    // for the next route wrote each path twice.
    static void reset(sl_api_route_s &r, size_t npaths)
    {
        if (r.paths.capacity() > kMaxPaths)
            r.paths = {};
        const size_t kept = std::min(r.paths.size(), npaths);
        for (size_t i = 0; i < kept; i++)
            reset_path(r.paths[i]);
        r.paths.resize(npaths);
        // Field by field, strings and lists emptied with their room kept:
        // assigning a new object moved every string and list of it.
        r.afi = 1;
        r.prefix = {};
        r.len = 0;
        r.has_prefix = false;
        r.ad = 0;
        r.local_label = 0;
        r.tag = 0;
        r.flags = 0;
        r.src_proto.clear();
        r.src_tag.clear();
        r.result = 0;
        r.op = 0;
        r.type = 0;
        r.aft_id = 0;
        r.backup_nhg = 0;
        r.has_meta = false;
        r.meta.clear();
        r.nhs.clear();
        r.rib_status = 0;
        r.fib_status = 0;
        r.err_string.clear();
        r.vrf.clear();
        r.op_id = 0;
        r.aft_vrf_id = 0;
        r.aft_txn = 0;
    }
    static void reset_path(sl_api_path_s &p)
    {
        static_cast<sl_api_path_fields &>(p) = sl_api_path_fields{};
        p.clear_more();
    }
    std::mutex mu_;
    std::vector<sl_api_route_s *> free_;  // guarded by mu_
};

RoutePool &pool()
{
    static RoutePool *p = new RoutePool();  // lives for the process, beside the worker
    return *p;
}

sl_api_batch_t notif_batch(const std::string &vrf)
{
    auto *b = new sl_api_batch_s(SlKind::Notif);
    b->vrf = vrf;
    b->notif_data = true;
    return b;
}

}  // namespace

sl_api_route_s *route_take()
{
    return pool().take(0);
}

void notify_routes_locked(int ai, const std::string &vrf, const std::vector<sl_api_route_s> &routes,
                          std::vector<Out> &outs)
{
    Lib &l = lib();
    auto f = l.notif_vrfs[ai].find(vrf);
    if (routes.empty() || !l.route_sub[ai].cb || f == l.notif_vrfs[ai].end())
        return;
    std::vector<const sl_api_route_s *> pass;
    for (const sl_api_route_s &r : routes)
        if (f->second.pass(r))
            pass.push_back(&r);
    for (size_t i = 0; i < pass.size(); i += kNotifChunk) {
        sl_api_batch_t b = notif_batch(vrf);
        for (size_t j = i; j < pass.size() && j < i + kNotifChunk; j++)
            b->routes.push_back({std::make_unique<sl_api_route_s>(*pass[j]), 0});
        outs.push_back(Out{l.route_sub[ai].cb, b, 0, l.route_sub[ai].corr, false});
    }
}

void notify_vrf_locked(int ai, const std::string &vrf, uint32_t event, std::vector<Out> &outs)
{
    Lib &l = lib();
    if (!l.route_sub[ai].cb)
        return;
    sl_api_batch_t b = notif_batch(vrf);
    b->table_event = event;
    outs.push_back(Out{l.route_sub[ai].cb, b, 0, l.route_sub[ai].corr, false});
}

void notify_table_locked(int ai, const std::string &vrf, const Subscriber &s, const NotifFilter &filter,
                         const std::vector<sl_api_route_s> &routes, std::vector<Out> &outs)
{
    (void)ai;
    std::vector<const sl_api_route_s *> pass;
    for (const sl_api_route_s &r : routes)
        if (filter.pass(r))
            pass.push_back(&r);
    size_t first = outs.size();
    for (size_t i = 0; i == 0 || i < pass.size(); i += kNotifChunk) {
        sl_api_batch_t b = notif_batch(vrf);
        for (size_t j = i; j < pass.size() && j < i + kNotifChunk; j++)
            b->routes.push_back({std::make_unique<sl_api_route_s>(*pass[j]), 0});
        outs.push_back(Out{s.cb, b, 0, s.corr, false});
    }
    outs[first].batch->soc = 1;
    outs.back().batch->eoc = 1;
}

void backend_routes(int ai, const std::string &vrf, const std::vector<sl_api_route_s> &routes, bool dump)
{
    Lib &l = lib();
    std::vector<Out> outs;
    {
        std::lock_guard<std::mutex> g(l.mu);
        auto f = l.notif_vrfs[ai].find(vrf);
        if (f == l.notif_vrfs[ai].end())
            return;
        if (!dump) {
            notify_routes_locked(ai, vrf, routes, outs);
        } else {
            // A table sent again (the RIB server restarted) goes to the
            // subscriber of the whole family.
            auto d = l.dump_to[ai].find(vrf);
            Subscriber s = d != l.dump_to[ai].end() ? d->second : l.route_sub[ai];
            if (d != l.dump_to[ai].end())
                l.dump_to[ai].erase(d);
            if (s.cb)
                notify_table_locked(ai, vrf, s, f->second, routes, outs);
        }
    }
    deliver(outs);
}

}  // namespace slapi

using namespace slapi;

extern "C" {

sl_api_batch_t sl_api_route_batch_ctor(const char *vrf_name, uint32_t count, sl_api_errcode_t *err)
{
    sl_api_errcode_t e = 0;
    sl_api_batch_t b = nullptr;
    if (!vrf_name) {
        // gRIBI batches: each route names its own network instance.
        if (count > kMaxRoutesPerBatch)
            e = SL_API_RPC_ROUTE_TOO_MANY_ROUTES;
        else {
            b = new sl_api_batch_s(SlKind::Route);
            b->capacity = count;
        }
    } else if (!*vrf_name)
        e = SL_API_RPC_ROUTE_VRF_NAME_MISSING;
    else if (strlen(vrf_name) > kMaxVrfName)
        e = SL_API_RPC_ROUTE_VRF_NAME_TOOLONG;
    else if (count > kMaxRoutesPerBatch)
        e = SL_API_RPC_ROUTE_TOO_MANY_ROUTES;
    else {
        b = new sl_api_batch_s(SlKind::Route);
        b->vrf = vrf_name;
        b->capacity = count;
        b->routes.reserve(count);
    }
    if (err)
        *err = e;
    return b;
}

void sl_api_route_batch_dtor(sl_api_batch_t batch)
{
    if (batch && !batch->routes.empty()) {
        std::vector<std::unique_ptr<sl_api_route_s>> objs;
        objs.reserve(batch->routes.size());
        for (auto &s : batch->routes)
            objs.push_back(std::move(s.obj));
        pool().give(objs.data(), objs.size());
    }
    delete batch;
}

sl_api_route_t sl_api_route_ctor(uint16_t num_paths, sl_api_afi_t afi, sl_api_errcode_t *err)
{
    if (afi >= 4 && afi <= 7) {
        // gRIBI objects: a group holds members, the others one path.
        sl_api_route_s *r = pool().take(afi == 5 ? 0 : num_paths);
        r->type = afi;
        r->afi = afi == 7 ? 2 : 1;
        if (afi == 5)
            r->nhs.resize(num_paths);
        for (sl_api_path_s &p : r->paths) {
            p.gribi = true;
            p.afi = 0;
        }
        if (err)
            *err = 0;
        return r;
    }
    if (afi_index(afi) < 0) {
        if (err)
            *err = SL_API_EINVAL;
        return nullptr;
    }
    sl_api_route_s *r = pool().take(num_paths);
    r->afi = afi;
    r->type = afi;
    for (sl_api_path_s &p : r->paths)
        p.afi = afi;  // a path without next hop (interface only) is of its route's family
    if (err)
        *err = 0;
    return r;
}

void sl_api_route_dtor(sl_api_route_t route)
{
    std::unique_ptr<sl_api_route_s> r(route);
    pool().give(&r, 1);
}

static sl_api_errcode_t set_prefix(sl_api_route_t r, const uint8_t *p, uint32_t size, uint32_t len,
                                   sl_api_afi_t afi)
{
    if (!r || !p)
        return SL_API_EINVAL;
    if (r->afi != afi || size != (afi == 1 ? 4u : 16u))
        return SL_API_ROUTE_INVALID_PREFIX_SZ;
    r->prefix.fill(0);
    memcpy(r->prefix.data(), p, size);
    r->len = len;
    r->has_prefix = true;
    return 0;
}

static void v4_bytes(uint32_t a, uint8_t out[4])
{
    out[0] = static_cast<uint8_t>(a >> 24);
    out[1] = static_cast<uint8_t>(a >> 16);
    out[2] = static_cast<uint8_t>(a >> 8);
    out[3] = static_cast<uint8_t>(a);
}

static uint32_t v4_num(const uint8_t *b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

sl_api_errcode_t sl_api_route_set_ipv4_prefix(sl_api_route_t route, uint32_t prefix, uint32_t len)
{
    uint8_t b[4];
    v4_bytes(prefix, b);
    return set_prefix(route, b, 4, len, 1);
}

sl_api_errcode_t sl_api_route_set_ipv6_prefix(sl_api_route_t route, const uint8_t *prefix, uint32_t size, uint32_t len)
{
    return set_prefix(route, prefix, size, len, 2);
}

sl_api_errcode_t sl_api_route_set_ipv4_prefix_key(sl_api_route_t route, uint32_t prefix, uint32_t len)
{
    return sl_api_route_set_ipv4_prefix(route, prefix, len);
}

sl_api_errcode_t sl_api_route_set_ipv6_prefix_key(sl_api_route_t route, const uint8_t *prefix, uint32_t size,
                                                  uint32_t len)
{
    return set_prefix(route, prefix, size, len, 2);
}

sl_api_errcode_t sl_api_route_batch_set_route_operation(sl_api_batch_t batch, sl_api_route_t route, const char *vrf,
                                                        uint32_t op, uint64_t op_id, sl_api_errcode_t err)
{
    if (!batch || batch->kind != SlKind::Route || batch->routes.size() >= batch->capacity)
        return SL_API_EINVAL;
    if (route && route->type >= 4 && route->type <= 7)
        gribi_hold_point("set");
    if (route) {
        route->op = op;
        route->op_id = op_id;
        if (vrf)
            route->vrf = vrf;
    }
    batch->routes.push_back({std::unique_ptr<sl_api_route_s>(route), err});
    return 0;
}

sl_api_errcode_t sl_api_route_batch_set_route(sl_api_batch_t batch, sl_api_route_t route, uint32_t)
{
    if (!batch || !route || batch->kind != SlKind::Route || batch->routes.size() >= batch->capacity)
        return SL_API_EINVAL;
    batch->routes.push_back({std::unique_ptr<sl_api_route_s>(route), 0});
    return 0;
}

sl_api_errcode_t sl_api_route_batch_route_add(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                              uint64_t correlator)
{
    return route_op(batch, afi, 1, cb, correlator);
}

sl_api_errcode_t sl_api_route_batch_route_update(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                                 uint64_t correlator)
{
    return route_op(batch, afi, 2, cb, correlator);
}

sl_api_errcode_t sl_api_route_batch_route_delete(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                                 uint64_t correlator)
{
    return route_op(batch, afi, 3, cb, correlator);
}

sl_api_errcode_t sl_api_route_batch_route_get(sl_api_batch_t batch, sl_api_afi_t afi, uint32_t count,
                                              uint8_t get_next, sl_api_batch_cb_t cb, uint64_t correlator)
{
    int ai = afi_index(afi);
    if (!batch || batch->kind != SlKind::Route || batch->routes.size() != 1 || !batch->routes[0].obj || ai < 0 ||
        !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    post([batch, ai, count, get_next, cb, correlator] {
        Lib &l = lib();
        std::vector<Out> outs;
        {
            std::lock_guard<std::mutex> g(l.mu);
            Key k = key_of(*batch->routes[0].obj);
            batch->routes.clear();
            batch->eof = 1;
            sl_api_errcode_t err = 0;
            auto vit = l.vrfs[ai].find(batch->vrf);
            if (vit == l.vrfs[ai].end()) {
                err = SL_API_RPC_ROUTE_VRF_TABLE_NOT_REGISTERED;
            } else {
                auto &m = vit->second.routes;
                auto it = get_next ? m.upper_bound(k) : m.lower_bound(k);
                uint32_t want = count ? count : kMaxRoutesPerBatch;
                for (; it != m.end() && batch->routes.size() < want; ++it) {
                    auto r = std::make_unique<sl_api_route_s>();
                    load_route(it->first, it->second, batch->vrf, r.get());
                    batch->routes.push_back({std::move(r), 0});
                }
                batch->eof = it == m.end() ? 1 : 0;
            }
            outs.push_back(Out{cb, batch, err, correlator, true});
        }
        deliver(outs);
    });
    return 0;
}

sl_api_errcode_t sl_api_route_batch_get_route_count(sl_api_batch_t batch, uint32_t *count)
{
    if (!batch || !count)
        return SL_API_EINVAL;
    *count = static_cast<uint32_t>(batch->routes.size());
    return 0;
}

sl_api_route_t sl_api_route_batch_get_route_operation(sl_api_batch_t batch, uint32_t idx, uint32_t *op,
                                                      uint64_t *op_id, sl_api_errcode_t *err)
{
    sl_api_errcode_t e = 0;
    sl_api_route_t r = nullptr;
    if (!batch || idx >= batch->routes.size())
        e = SL_API_EINVAL;
    else if (!batch->routes[idx].obj)
        e = batch->routes[idx].err ? batch->routes[idx].err : SL_API_EINVAL;
    else {
        r = batch->routes[idx].obj.get();
        if (op)
            *op = r->op;
        if (op_id)
            *op_id = r->op_id;
    }
    if (err)
        *err = e;
    return r;
}

sl_api_route_t sl_api_route_batch_get_route(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err)
{
    return sl_api_route_batch_get_route_operation(batch, idx, nullptr, nullptr, err);
}

sl_api_errcode_t sl_api_route_batch_get_eof(sl_api_batch_t batch, uint8_t *eof)
{
    return SL_FIELD_OF(batch, eof, eof);
}

sl_api_errcode_t sl_api_route_batch_get_vrf_name(sl_api_batch_t batch, char *buf, uint32_t size)
{
    if (!batch)
        return SL_API_EINVAL;
    return copy_text(batch->vrf, buf, size);
}

sl_api_errcode_t sl_api_route_batch_get_table_event(sl_api_batch_t batch, uint32_t *event)
{
    return SL_FIELD_OF(batch, table_event, event);
}

sl_api_errcode_t sl_api_route_batch_get_soc_eoc(sl_api_batch_t batch, uint8_t *soc, uint8_t *eoc)
{
    if (!batch || !soc || !eoc)
        return SL_API_EINVAL;
    *soc = batch->soc;
    *eoc = batch->eoc;
    return 0;
}

sl_api_errcode_t sl_api_route_get_op_result(sl_api_route_t route, sl_api_errcode_t *result)
{
    return SL_FIELD_OF(route, result, result);
}

#define SL_SET(fn, T, field, check)                                                                             \
    sl_api_errcode_t fn(T *o, uint32_t v)                                                                       \
    {                                                                                                           \
        if (!o)                                                                                                 \
            return SL_API_EINVAL;                                                                               \
        check;                                                                                                  \
        o->field = v;                                                                                           \
        return 0;                                                                                               \
    }
SL_SET(sl_api_route_set_admin_distance, sl_api_route_s, ad, if (v > 255) return SL_API_ROUTE_INVALID_ADMIN_DISTANCE)
SL_SET(sl_api_route_set_local_label, sl_api_route_s, local_label, (void)0)
SL_SET(sl_api_route_set_tag, sl_api_route_s, tag, (void)0)
SL_SET(sl_api_route_set_rt_flags, sl_api_route_s, flags, (void)0)
SL_SET(sl_api_path_set_load_metric, sl_api_path_s, load_metric, (void)0)
SL_SET(sl_api_path_set_encap_type, sl_api_path_s, encap, if (v > (o->gribi ? 5u : 2u)) return SL_API_EINVAL)
SL_SET(sl_api_path_set_metric, sl_api_path_s, metric, (void)0)
SL_SET(sl_api_path_set_path_id, sl_api_path_s, path_id, if (v > kMaxBackupId) return SL_API_PATH_INVALID_ID)
#undef SL_SET

sl_api_path_t sl_api_route_get_path(sl_api_route_t route, uint16_t idx, sl_api_errcode_t *err)
{
    sl_api_path_t p = nullptr;
    sl_api_errcode_t e = 0;
    if (!route || idx >= route->paths.size())
        e = SL_API_EINVAL;
    else
        p = &route->paths[idx];
    if (err)
        *err = e;
    return p;
}

sl_api_errcode_t sl_api_path_set_ipv6_next_hop(sl_api_path_t path, const uint8_t *addr, uint32_t size)
{
    if (!path || !addr)
        return SL_API_EINVAL;
    if (size != 16)
        return SL_API_PATH_NH_INVALID_ADDR_SZ;
    memcpy(path->nh.data(), addr, 16);
    path->afi = 2;
    path->has_nh = true;
    return 0;
}

sl_api_errcode_t sl_api_path_set_ipv4_next_hop(sl_api_path_t path, uint32_t addr)
{
    if (!path)
        return SL_API_EINVAL;
    path->nh.fill(0);
    v4_bytes(addr, path->nh.data());
    path->afi = 1;
    path->has_nh = true;
    return 0;
}

sl_api_errcode_t sl_api_path_set_interface_name(sl_api_path_t path, const char *name)
{
    if (!path)
        return SL_API_EINVAL;
    if (name && strlen(name) > kMaxIntfName)
        return SL_API_PATH_NH_INTF_NAME_TOOLONG;
    if (name || path->has_more()) {
        sl_api_path_more_s &m = path->take_more();
        m.has_intf = name != nullptr;
        m.intf = name ? name : "";
    }
    return 0;
}

sl_api_errcode_t sl_api_path_set_router_mac(sl_api_path_t path, const uint8_t *mac, uint32_t size)
{
    if (!path || !mac)
        return SL_API_EINVAL;
    if (size != 6)
        return SL_API_PATH_ROUTER_MAC_ADDR_INVALID_SZ;
    memcpy(path->mac.data(), mac, 6);
    path->has_mac = true;
    return 0;
}

sl_api_errcode_t sl_api_path_set_vrf_name(sl_api_path_t path, const char *name)
{
    if (!path)
        return SL_API_EINVAL;
    if (name && strlen(name) > kMaxVrfName)
        return SL_API_PATH_VRF_NAME_TOOLONG;
    if (name || path->has_more()) {
        sl_api_path_more_s &m = path->take_more();
        m.has_vrf = name != nullptr;
        m.vrf = name ? name : "";
    }
    return 0;
}

sl_api_errcode_t sl_api_path_set_protected_bitmap(sl_api_path_t path, uint64_t v)
{
    if (!path)
        return SL_API_EINVAL;
    path->bitmap = v;
    return 0;
}

sl_api_errcode_t sl_api_path_set_num_remote_labels(sl_api_path_t path, uint32_t n)
{
    if (!path)
        return SL_API_EINVAL;
    if (n > kMaxLabels)
        return SL_API_PATH_INVALID_LABEL_COUNT;
    if (n || path->has_more())
        path->take_more().labels.assign(n, 0);
    return 0;
}

sl_api_errcode_t sl_api_path_set_remote_label(sl_api_path_t path, uint32_t idx, uint32_t label)
{
    if (!path || idx >= path->more().labels.size())
        return SL_API_EINVAL;
    path->take_more().labels[idx] = label;
    return 0;
}

sl_api_errcode_t sl_api_path_set_num_remote_backup_addr(sl_api_path_t path, uint32_t n)
{
    if (!path)
        return SL_API_EINVAL;
    if (n > kMaxRemote)
        return SL_API_PATH_INVALID_REMOTE_ADDR_COUNT;
    if (n || path->has_more()) {
        sl_api_path_more_s &m = path->take_more();
        m.raddr.assign(n, {});
        m.raddr_afi.assign(n, 0);
    }
    return 0;
}

sl_api_errcode_t sl_api_path_set_ipv6_remote_backup_addr(sl_api_path_t path, uint32_t idx, const uint8_t *addr,
                                                         uint32_t size)
{
    if (!path || !addr || idx >= path->more().raddr.size())
        return SL_API_EINVAL;
    if (size != 16)
        return SL_API_PATH_REMOTE_ADDR_INVALID_SZ;
    sl_api_path_more_s &m = path->take_more();
    memcpy(m.raddr[idx].data(), addr, 16);
    m.raddr_afi[idx] = 2;
    return 0;
}

sl_api_errcode_t sl_api_path_set_ipv4_remote_backup_addr(sl_api_path_t path, uint32_t idx, uint32_t addr)
{
    if (!path || idx >= path->more().raddr.size())
        return SL_API_EINVAL;
    sl_api_path_more_s &m = path->take_more();
    m.raddr[idx].fill(0);
    v4_bytes(addr, m.raddr[idx].data());
    m.raddr_afi[idx] = 1;
    return 0;
}

#define SL_GET(fn, T, VT, expr)                                                                                 \
    sl_api_errcode_t fn(T *o, VT *v)                                                                            \
    {                                                                                                           \
        if (!o || !v)                                                                                           \
            return SL_API_EINVAL;                                                                               \
        *v = static_cast<VT>(expr);                                                                             \
        return 0;                                                                                               \
    }
SL_GET(sl_api_route_get_afi, sl_api_route_s, sl_api_afi_t, o->afi)
SL_GET(sl_api_route_get_prefix_len, sl_api_route_s, uint8_t, o->len)
SL_GET(sl_api_route_get_ipv4_prefix, sl_api_route_s, uint32_t, v4_num(o->prefix.data()))
SL_GET(sl_api_route_get_admin_distance, sl_api_route_s, uint16_t, o->ad)
SL_GET(sl_api_route_get_local_label, sl_api_route_s, uint32_t, o->local_label)
SL_GET(sl_api_route_get_tag, sl_api_route_s, uint32_t, o->tag)
SL_GET(sl_api_route_get_rt_flags, sl_api_route_s, uint32_t, o->flags)
SL_GET(sl_api_route_get_num_paths, sl_api_route_s, uint16_t, o->type == 5 ? o->nhs.size() : o->paths.size())
SL_GET(sl_api_path_get_afi, sl_api_path_s, sl_api_afi_t, o->afi)
SL_GET(sl_api_path_get_load_metric, sl_api_path_s, uint32_t, o->load_metric)
SL_GET(sl_api_path_get_metric, sl_api_path_s, uint32_t, o->metric)
SL_GET(sl_api_path_get_path_id, sl_api_path_s, uint16_t, o->path_id)
SL_GET(sl_api_path_get_protected_bitmap, sl_api_path_s, uint64_t, o->bitmap)
SL_GET(sl_api_path_get_num_remote_labels, sl_api_path_s, uint8_t, o->more().labels.size())
SL_GET(sl_api_path_get_num_remote_backup_addr, sl_api_path_s, uint8_t, o->more().raddr.size())
SL_GET(sl_api_path_get_encap_type, sl_api_path_s, uint32_t, o->encap)
#undef SL_GET

sl_api_errcode_t sl_api_path_get_ipv4_next_hop(sl_api_path_t path, uint32_t *addr)
{
    if (!path || !addr)
        return SL_API_EINVAL;
    if (path->gribi && !path->has_nh)
        return SL_API_AFT_NO_VALUE;
    if (path->gribi && path->afi != 1)
        return SL_API_OTHER_AFI;
    *addr = v4_num(path->nh.data());
    return 0;
}

static sl_api_errcode_t copy_bytes(const uint8_t *src, uint32_t n, uint8_t *buf, uint32_t size)
{
    if (!buf || size < n)
        return SL_API_EINVAL;
    memcpy(buf, src, n);
    return 0;
}

sl_api_errcode_t sl_api_route_get_ipv6_prefix(sl_api_route_t route, uint8_t *buf, uint32_t size)
{
    return route ? copy_bytes(route->prefix.data(), 16, buf, size) : SL_API_EINVAL;
}

sl_api_errcode_t sl_api_route_get_src_proto(sl_api_route_t route, char *proto, uint32_t proto_size, char *tag,
                                            uint32_t tag_size)
{
    if (!route)
        return SL_API_EINVAL;
    if (sl_api_errcode_t e = copy_text(route->src_proto, proto, proto_size))
        return e;
    return copy_text(route->src_tag, tag, tag_size);
}

sl_api_errcode_t sl_api_path_get_ipv6_next_hop(sl_api_path_t path, uint8_t *buf, uint32_t size)
{
    return path ? copy_bytes(path->nh.data(), 16, buf, size) : SL_API_EINVAL;
}

sl_api_errcode_t sl_api_path_get_interface_name(sl_api_path_t path, char *buf, uint32_t size)
{
    if (!path)
        return SL_API_EINVAL;
    if (!path->more().has_intf)
        return SL_API_NO_INTERFACE;
    return copy_text(path->more().intf, buf, size);
}

sl_api_errcode_t sl_api_path_get_vrf_name(sl_api_path_t path, char *buf, uint32_t size)
{
    if (!path)
        return SL_API_EINVAL;
    if (!path->more().has_vrf)
        return SL_API_NO_VRF_NAME;
    return copy_text(path->more().vrf, buf, size);
}

sl_api_errcode_t sl_api_path_get_remote_label(sl_api_path_t path, uint8_t idx, uint32_t *label)
{
    if (!path || !label || idx >= path->more().labels.size())
        return SL_API_EINVAL;
    *label = path->more().labels[idx];
    return 0;
}

sl_api_errcode_t sl_api_path_get_ipv4_remote_backup_addr(sl_api_path_t path, uint8_t idx, uint32_t *addr)
{
    if (!path || !addr || idx >= path->more().raddr.size())
        return SL_API_EINVAL;
    *addr = v4_num(path->more().raddr[idx].data());
    return 0;
}

sl_api_errcode_t sl_api_path_get_ipv6_remote_backup_addr(sl_api_path_t path, uint8_t idx, uint8_t *buf,
                                                         uint32_t size)
{
    if (!path || idx >= path->more().raddr.size())
        return SL_API_EINVAL;
    return copy_bytes(path->more().raddr[idx].data(), 16, buf, size);
}

sl_api_errcode_t sl_api_path_get_router_mac(sl_api_path_t path, uint8_t *buf, uint32_t size)
{
    return path ? copy_bytes(path->mac.data(), 6, buf, size) : SL_API_EINVAL;
}

}  // extern "C"

// gRIBI store of the library stand-in: AFT objects per network instance
// with reference counts, programming batches answered through the
// acceptance and response callbacks, and the RIB's pipe of batches.
// sl_api_gribi_read.cc pages reads, sl_api_gribi_flush.cc flushes.
//
// Runs on the library's worker thread under Lib::mu; callbacks are made
// through deliver() once the lock is released.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "chunk.h"
#include "coprin_batch_aft.h"
#include "sl_api_gribi.h"
#include "sl_api_int.h"
#include "sl_api_gribi_store.h"
#include "sl_api_rib_aft.h"

using namespace slapi;
using namespace slapi::gstore;

namespace {

constexpr uint32_t kGribiDistance = 5;
constexpr uint32_t kGribiPurge = 600;


const std::string &entry_nhg_vrf(const sl_api_route_s &r, const std::string &own)
{
    if (!r.paths.empty() && r.paths[0].more().has_vrf)
        return r.paths[0].more().vrf;
    return own;
}

uint64_t entry_nhg(const sl_api_route_s &r)
{
    return !r.paths.empty() && r.paths[0].has_aft_id ? r.paths[0].aft_id : 0;
}

// Calls f (instance, kind, id) for each object a new version of r would
// name, in order; nothing is copied (this runs for every operation).
template <class F>
void each_ref(const sl_api_route_s &r, const std::string &vrf, F f)
{
    if (r.type == SL_API_ROUTE_TYPE_NHG) {
        for (const sl_api_nhg_nh_s &m : r.nhs)
            f(vrf, SL_API_ROUTE_TYPE_NH, m.aft_id);
        if (r.backup_nhg)
            f(vrf, SL_API_ROUTE_TYPE_NHG, r.backup_nhg);
    } else if (r.type == SL_API_ROUTE_TYPE_IPV4_ENTRY || r.type == SL_API_ROUTE_TYPE_IPV6_ENTRY) {
        f(entry_nhg_vrf(r, vrf), SL_API_ROUTE_TYPE_NHG, entry_nhg(r));
    }
}

Obj *find_ref(Gribi &g, const std::string &vrf, uint32_t type, uint64_t id)
{
    auto v = g.vrfs.find(vrf);
    if (v == g.vrfs.end())
        return nullptr;
    auto &m = type == SL_API_ROUTE_TYPE_NH ? v->second.nh : v->second.nhg;
    auto it = m.find(id);
    return it == m.end() ? nullptr : &it->second;
}

}  // namespace

namespace slapi::gstore {

void adjust_refs(Gribi &g, const sl_api_route_s &r, const std::string &vrf, int by)
{
    each_ref(r, vrf, [&](const std::string &v, uint32_t type, uint64_t id) {
        if (Obj *o = find_ref(g, v, type, id))
            o->refs = static_cast<uint32_t>(static_cast<int64_t>(o->refs) + by);
    });
}

}  // namespace slapi::gstore

namespace {

// Looks the object of r up in its table: the slot and whether it exists.
template <class F>
auto with_table(Aft &a, const sl_api_route_s &r, F f)
{
    switch (r.type) {
    case SL_API_ROUTE_TYPE_NH: return f(a.nh, r.aft_id);
    case SL_API_ROUTE_TYPE_NHG: return f(a.nhg, r.aft_id);
    case SL_API_ROUTE_TYPE_IPV4_ENTRY: return f(a.v4, gribi_key_of(r));
    default: return f(a.v6, gribi_key_of(r));
    }
}

sl_api_errcode_t check_object(const sl_api_route_s &r)
{
    if (r.type < 4 || r.type > 7)
        return SL_API_AFT_BAD_OBJECT;
    if ((r.type == 6 || r.type == 7) && !r.has_prefix)
        return SL_API_AFT_BAD_OBJECT;
    if (r.type == SL_API_ROUTE_TYPE_NH && r.aft_id == 0)
        return SL_API_AFT_BAD_OBJECT;
    if (r.type == SL_API_ROUTE_TYPE_NHG && r.aft_id == 0)
        return SL_API_AFT_BAD_OBJECT;
    return 0;
}

// Applies one operation (lock held); the route's result code. A stored
// object gets FIB status fib_status. When it changes the store and prev is
// given, *existed and *prev tell what the table held before. With stored,
// an added or replaced object takes r's paths (r keeps none) and *stored
// points at it until the table next changes.
sl_api_errcode_t apply_locked(Gribi &g, sl_api_route_s &r, uint8_t fib_status = 1, bool *existed = nullptr,
                              Obj *prev = nullptr, const Obj **stored = nullptr)
{
    if (sl_api_errcode_t e = check_object(r))
        return e;
    if (r.vrf.empty() || r.vrf.size() > kMaxVrfName)
        return r.vrf.empty() ? SL_API_RPC_ROUTE_VRF_NAME_MISSING : SL_API_RPC_ROUTE_VRF_NAME_TOOLONG;
    Aft &a = g.vrfs[r.vrf];
    return with_table(a, r, [&](auto &table, auto key) -> sl_api_errcode_t {
        // One walk of the table: the slot found, or where a new one goes.
        // Keys past the last one (a run programmed in order) need none.
        const bool last = !table.empty() && table.key_comp()(std::prev(table.end())->first, key);
        auto it = last ? table.end() : table.lower_bound(key);
        const bool found = it != table.end() && !table.key_comp()(key, it->first);
        auto tell = [&] {
            if (!prev)
                return;
            *existed = found;
            if (found)
                *prev = it->second;
        };
        if (r.op == 3) {
            // A delete is idempotent: nothing to delete is done.
            if (!found) {
                tell();
                return SL_API_RIB_PROGRAMMED;
            }
            if (it->second.refs)
                return SL_API_AFT_REFERENCED;
            tell();
            adjust_refs(g, it->second.r, r.vrf, -1);
            table.erase(it);
            return SL_API_RIB_PROGRAMMED;
        }
        if (r.op != 1 && r.op != 2)
            return SL_API_EINVAL;
        if (r.op == 2 && !found)
            return SL_API_AFT_NOT_FOUND;
        if ((r.type == 6 || r.type == 7) && entry_nhg(r) == 0)
            return SL_API_AFT_MISSING_REF;
        sl_api_errcode_t bad = 0;
        each_ref(r, r.vrf, [&](const std::string &v, uint32_t type, uint64_t id) {
            if (bad)
                return;
            // a group may not name itself as its backup
            if (type == r.type && v == r.vrf && r.type == SL_API_ROUTE_TYPE_NHG && id == r.aft_id)
                bad = SL_API_EINVAL;
            else if (!find_ref(g, v, type, id))
                bad = SL_API_AFT_MISSING_REF;
        });
        if (bad)
            return bad;
        tell();
        uint32_t refs = 0;
        if (found) {
            refs = it->second.refs;
            adjust_refs(g, it->second.r, r.vrf, -1);
        } else {
            it = table.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
        }
        Obj &o = it->second;
        if (stored) {
            std::vector<sl_api_path_s> paths = std::move(r.paths);
            r.paths.clear();
            o.r = r;
            o.r.paths = std::move(paths);
            *stored = &o;
        } else {
            o.r = r;
        }
        o.r.result = 0;
        o.r.op = 0;
        o.r.aft_txn = r.op_id;
        o.r.op_id = 0;
        o.r.rib_status = 1;
        o.r.fib_status = fib_status;
        o.refs = refs;
        adjust_refs(g, o.r, r.vrf, +1);
        return SL_API_RIB_PROGRAMMED;
    });
}

// Puts back what one operation on r changed (lock held): the object as it
// was (old, when it existed) or none, with the references it makes.
void restore_locked(Gribi &g, const sl_api_route_s &r, bool existed, const Obj &old)
{
    Aft &a = g.vrfs[r.vrf];
    with_table(a, r, [&](auto &table, auto key) {
        auto it = table.find(key);
        if (it != table.end()) {
            adjust_refs(g, it->second.r, r.vrf, -1);
            table.erase(it);
        }
        if (existed) {
            table[key] = old;
            adjust_refs(g, old.r, r.vrf, +1);
        }
        return 0;
    });
}

// The stored object an operation on r finds (lock held), copied.
bool find_copy_locked(Gribi &g, const sl_api_route_s &r, Obj *out)
{
    auto v = g.vrfs.find(r.vrf);
    if (v == g.vrfs.end())
        return false;
    return with_table(v->second, r, [&](auto &table, auto key) {
        auto it = table.find(key);
        if (it == table.end())
            return false;
        *out = it->second;
        return true;
    });
}

// RIB mode: applies one next-hop or group operation (lock held through lk)
// and writes its record to the RIB's AFT table before the next operation,
// so a refusal puts back this one alone; the operation's result.
sl_api_errcode_t apply_with_record(Gribi &g, sl_api_route_s &r, std::unique_lock<std::mutex> &lk, uint8_t fib_status)
{
    if (sl_api_errcode_t e = rib_aft_check(r.vrf, r))
        return e;  // the RIB cannot hold its record: nothing changes
    Obj old;
    bool existed = find_copy_locked(g, r, &old);
    sl_api_errcode_t res = apply_locked(g, r, fib_status);
    if (res != SL_API_RIB_PROGRAMMED || (r.op == 3 && !existed))
        return res;  // refused, or nothing to delete: the RIB's record stays as it is
    // Only the worker thread changes the store, so it stands meanwhile.
    lk.unlock();
    sl_api_errcode_t e = rib_aft_write({AftWrite{r.vrf, &r, r.op == 3}});
    lk.lock();
    if (!e)
        return res;
    restore_locked(g, r, existed, old);
    trace("gribi: RIB refused the record of AFT object %llu of %s: 0x%x", static_cast<unsigned long long>(r.aft_id),
          r.vrf.c_str(), e);
    if (existed && r.op != 3 && r.type == SL_API_ROUTE_TYPE_NHG && e != SL_API_NOT_CONNECTED) {
        // A refused replace may have left part of the new members in the
        // group's route: it goes back to the members the store kept.
        lk.unlock();
        sl_api_errcode_t x = rib_aft_write({AftWrite{r.vrf, &old.r, false}});
        lk.lock();
        if (x)
            trace("gribi: group %llu of %s not put back in the RIB: 0x%x", static_cast<unsigned long long>(r.aft_id),
                  r.vrf.c_str(), x);
    }
    return e;
}





// The route an entry programs (lock held), made in r, a route as new:
// moving a returned route into a change cost as much as making it. Its
// paths go into room's storage when given.
void rib_route_into(Gribi &g, const sl_api_route_s &e, const std::string &vrf, sl_api_route_s &r,
                    std::vector<sl_api_path_s> *room = nullptr)
{
    if (room) {
        r.paths = std::move(*room);
        r.paths.clear();
    }
    r.afi = e.type == SL_API_ROUTE_TYPE_IPV6_ENTRY ? 2 : 1;
    r.type = r.afi;
    r.prefix = e.prefix;
    r.len = e.len;
    r.has_prefix = true;
    // The route names its group, each path the next hop it goes through,
    // as AFT ids in the RIB's VRF id of the group's instance.
    const std::string &gvrf = entry_nhg_vrf(e, vrf);
    uint32_t vrf_id = 0;
    if (rib_aft_vrf_id(gvrf, &vrf_id)) {
        r.aft_id = entry_nhg(e);
        r.aft_vrf_id = vrf_id;
        r.aft_txn = e.op_id ? e.op_id : e.aft_txn;
    }
    if (Obj *grp = find_ref(g, gvrf, SL_API_ROUTE_TYPE_NHG, entry_nhg(e))) {
        for (const sl_api_nhg_nh_s &m : grp->r.nhs) {
            Obj *n = find_ref(g, gvrf, SL_API_ROUTE_TYPE_NH, m.aft_id);
            if (!n || n->r.paths.empty())
                continue;
            const sl_api_path_s &np = n->r.paths[0];
            sl_api_path_s p;
            p.afi = np.has_nh ? np.afi : r.afi;
            if (p.afi != r.afi)
                continue;  // a next hop of the other family cannot carry this entry
            p.nh = np.nh;
            if (np.more().has_intf) {
                sl_api_path_more_s &pm = p.take_more();
                pm.has_intf = true;
                pm.intf = np.more().intf;
            }
            p.load_metric = m.weight;  // the member's share of the traffic
            if (vrf_id) {
                p.has_aft_id = true;
                p.aft_id = m.aft_id;
                p.via_vrf_id = vrf_id;
                p.via_type = COPRIN_VIA_AFT_NEXT_HOP;
            }
            p.path_id = static_cast<uint32_t>(r.paths.size() + 1);
            r.paths.push_back(std::move(p));
            if (r.paths.size() >= kMaxPrimary)
                break;
        }
    }
}

}  // namespace

namespace slapi::gstore {

sl_api_route_s rib_route(Gribi &g, const sl_api_route_s &e, const std::string &vrf)
{
    sl_api_route_s r;
    rib_route_into(g, e, vrf, r);
    return r;
}

}  // namespace slapi::gstore

namespace {

// The entry the last call found, for a run of calls under one hold of
// the lock that changes no table: the next entry of a batch is most often
// the one after it, found without a walk of the table.
struct EntryFinger {
    const std::string *vrf = nullptr;
    uint32_t type = 0;
    EntryTable *table = nullptr;
    EntryTable::iterator it;
};

// Sets the FIB status of the stored object r names (lock held) when it is
// still the version operation op_id made (0: whichever it is); f, when
// given, is where the search starts and what it leaves.
void set_fib_status_locked(Gribi &g, const sl_api_route_s &r, uint64_t op_id, uint8_t status,
                           EntryFinger *f = nullptr)
{
    auto set = [&](Obj &o) {
        if (!op_id || o.r.aft_txn == op_id)
            o.r.fib_status = status;
    };
    const bool entry = r.type == SL_API_ROUTE_TYPE_IPV4_ENTRY || r.type == SL_API_ROUTE_TYPE_IPV6_ENTRY;
    if (f && f->table && entry && f->type == r.type && *f->vrf == r.vrf) {
        EntryTable &t = *f->table;
        const Key k = gribi_key_of(r);
        auto next = std::next(f->it);
        auto it = next != t.end() && !t.key_comp()(k, next->first) && !t.key_comp()(next->first, k) ? next : t.find(k);
        if (it != t.end()) {
            set(it->second);
            f->it = it;
        }
        return;
    }
    auto v = g.vrfs.find(r.vrf);
    if (v == g.vrfs.end())
        return;
    if (f && entry) {
        EntryTable &t = r.type == SL_API_ROUTE_TYPE_IPV4_ENTRY ? v->second.v4 : v->second.v6;
        auto it = t.find(gribi_key_of(r));
        if (it != t.end()) {
            set(it->second);
            *f = EntryFinger{&v->first, r.type, &t, it};
        }
        return;
    }
    with_table(v->second, r, [&](auto &table, auto key) {
        auto it = table.find(key);
        if (it != table.end())
            set(it->second);
        return 0;
    });
}

// What a FIB result and a later FIB status change read of an operation:
// its object's kind and key, operation and result, without its paths.
void result_copy_into(const sl_api_route_s &r, sl_api_route_s *c)
{
    c->afi = r.afi;
    c->type = r.type;
    c->prefix = r.prefix;
    c->len = r.len;
    c->has_prefix = r.has_prefix;
    c->aft_id = r.aft_id;
    c->vrf = r.vrf;
    c->op = r.op;
    c->op_id = r.op_id;
    c->result = r.result;
    c->err_string = r.err_string;
}

sl_api_route_s result_copy(const sl_api_route_s &r)
{
    sl_api_route_s c;
    result_copy_into(r, &c);
    return c;
}

using TableKey = std::pair<int, std::string>;  // family index, RIB VRF name
// The AFT table's answer, beside the families' tables: it names no entry.
const TableKey kAftTableKey{2, ""};


// A batch of acknowledgement type 2 waiting for forwarding: its FIB
// results, whose routes other than deletes name the objects whose FIB
// status they set (a second copy of each cost as much as the first).
struct FibWait {
    std::mutex mu;
    size_t left = 0;  // cookies not yet answered
    bool lost = false;
    sl_api_batch_t fib = nullptr;
    sl_api_gribi_cb_t cb = nullptr;
    uint64_t ctx = 0;
    std::map<TableKey, FibRefused> refused;  // what each table's answer named
};

// Calls f for each object the FIB results of w set the status of.
template <class F>
void each_fib_obj(const FibWait &w, F f)
{
    for (const auto &slot : w.fib->routes)
        if (slot.obj && slot.obj->op != 3)
            f(*slot.obj);
}

void settle_objects(const FibWait &w);

// Why forwarding did not install entry r, from the answers; false when it
// did.
bool fib_refusal(const std::map<TableKey, FibRefused> &refused, const sl_api_route_s &r, std::string *why)
{
    if (refused.empty() || r.op == 3 ||
        (r.type != SL_API_ROUTE_TYPE_IPV4_ENTRY && r.type != SL_API_ROUTE_TYPE_IPV6_ENTRY))
        return false;
    auto t = refused.find({r.type == SL_API_ROUTE_TYPE_IPV4_ENTRY ? 0 : 1, rib_vrf(r.vrf)});
    if (t == refused.end())
        return false;
    for (const FibRefused::Route &x : t->second.routes) {
        if (x.len == r.len && memcmp(x.prefix, r.prefix.data(), 16) == 0) {
            *why = "not programmed in forwarding: " + x.why;
            return true;
        }
    }
    if (t->second.more) {
        *why = "not known to be programmed in forwarding: it refused more routes of the table than it named";
        return true;
    }
    return false;
}

// Entries through next hops and groups whose change forwarding acknowledged:
// it made them again, took out of the kernel those it can no longer
// program and put back those it had refused for want of the record. The
// batch's own entries too: their results were sent with what forwarding
// had said before it had the records, and stand, but Get follows. A cookie
// of each of their tables, given with nothing pending, names every refusal
// of the table still standing; the entries named are not programmed in
// Get, the others are. An answer that does not say it names them all
// (the cookie went behind changes of a batch in flight) only takes the
// entries it names out (worker thread, no lock).
void follow_entries(const std::vector<sl_api_route_s> &objs)
{
    Lib &l = lib();
    std::map<TableKey, std::vector<sl_api_route_s>> deps;
    {
        std::lock_guard<std::mutex> g(l.mu);
        Gribi &gb = gr();
        std::set<std::pair<std::string, uint64_t>> nhs, nhgs;
        // Only objects something names; the walks below cost the whole
        // store, so a batch of objects nothing uses yet costs nothing.
        auto named = [&](const sl_api_route_s &r) {
            const Obj *o = find_ref(gb, r.vrf, r.type, r.aft_id);
            return o && o->refs;
        };
        for (const sl_api_route_s &r : objs) {
            if (r.type == SL_API_ROUTE_TYPE_NH) {
                if (named(r))
                    nhs.insert({r.vrf, r.aft_id});
            } else if (r.type == SL_API_ROUTE_TYPE_NHG) {
                if (named(r))
                    nhgs.insert({r.vrf, r.aft_id});
            }
        }
        if (nhs.empty() && nhgs.empty())
            return;
        // The batch's own entries follow as the version they made (a later
        // batch's result is that batch's); the walk below skips them.
        std::set<std::tuple<std::string, uint32_t, Key>> own;
        for (const sl_api_route_s &r : objs)
            if (r.type == SL_API_ROUTE_TYPE_IPV4_ENTRY || r.type == SL_API_ROUTE_TYPE_IPV6_ENTRY) {
                own.insert({r.vrf, r.type, gribi_key_of(r)});
                deps[{r.type == SL_API_ROUTE_TYPE_IPV4_ENTRY ? 0 : 1, rib_vrf(r.vrf)}].push_back(r);
            }
        if (!nhs.empty())
            for (const auto &[vrf, a] : gb.vrfs)
                for (const auto &[id, o] : a.nhg)
                    if (o.refs)
                        for (const sl_api_nhg_nh_s &m : o.r.nhs)
                            if (nhs.count({vrf, m.aft_id}))
                                nhgs.insert({vrf, id});
        for (const auto &[vrf, a] : gb.vrfs)
            for (const auto *table : {&a.v4, &a.v6})
                for (const auto &[key, o] : *table)
                    if (nhgs.count({entry_nhg_vrf(o.r, vrf), entry_nhg(o.r)}) && !own.count({vrf, o.r.type, key})) {
                        sl_api_route_s c = result_copy(o.r);
                        c.vrf = vrf;
                        deps[{o.r.type == SL_API_ROUTE_TYPE_IPV4_ENTRY ? 0 : 1, rib_vrf(vrf)}].push_back(std::move(c));
                    }
    }
    for (auto &[table, entries] : deps) {
        auto es = std::make_shared<std::vector<sl_api_route_s>>(std::move(entries));
        const TableKey key = table;
        sl_api_errcode_t e = l.backend->fib_cookie(key.first, key.second, [es, key](bool ok, const FibRefused &refused) {
            if (!ok)
                return;  // forwarding's state is not known: Get stays as it was
            post_beside([es, key, refused] {
                std::map<TableKey, FibRefused> answer{{key, refused}};
                std::string why;
                std::lock_guard<std::mutex> g(lib().mu);
                for (const sl_api_route_s &r : *es) {
                    const bool out = fib_refusal(answer, r, &why);
                    if (out)
                        trace("gribi: entry of %s %s", r.vrf.c_str(), why.c_str());
                    else if (!refused.whole)
                        continue;  // a refusal named before may still stand
                    set_fib_status_locked(gr(), r, r.op_id, out ? 0 : 1);
                }
            });
        });
        if (e)
            trace("gribi: feedback cookie for the entries of %s family %d not sent: 0x%x", key.second.c_str(),
                  key.first + 1, e);
    }
}

// One cookie of w answered (ok, with the routes of its table forwarding
// refused) or lost; the last one sends the FIB results on the library's
// thread, or, with any lost, none: forwarding's state is not known, and a
// FIB result would claim it.
void fib_acked(const std::shared_ptr<FibWait> &w, const TableKey &table, bool ok, const FibRefused &refused)
{
    {
        std::lock_guard<std::mutex> g(w->mu);
        w->lost = w->lost || !ok;
        if (!refused.routes.empty() || refused.more) {
            FibRefused &r = w->refused[table];
            r.routes.insert(r.routes.end(), refused.routes.begin(), refused.routes.end());
            r.more = r.more || refused.more;
        }
        if (--w->left)
            return;
    }
    post_beside([w] {
        settle_objects(*w);
        if (w->lost) {
            trace("gribi: forwarding's acknowledgement lost with the RIB client; no FIB results for context %llu",
                  static_cast<unsigned long long>(w->ctx));
            delete w->fib;
            return;
        }
        std::string why;
        {
            std::lock_guard<std::mutex> g(lib().mu);
            EntryFinger finger;
            each_fib_obj(*w, [&](const sl_api_route_s &r) {
                if (!fib_refusal(w->refused, r, &why))
                    set_fib_status_locked(gr(), r, r.op_id, 1, &finger);
            });
        }
        // The results go with the batch: what a change of next hops and
        // groups makes follow is copied first.
        std::vector<sl_api_route_s> objs;
        bool aft = false;
        each_fib_obj(*w, [&](const sl_api_route_s &r) {
            aft = aft || r.type == SL_API_ROUTE_TYPE_NH || r.type == SL_API_ROUTE_TYPE_NHG;
        });
        if (aft)
            each_fib_obj(*w, [&](const sl_api_route_s &r) { objs.push_back(result_copy(r)); });
        // A route forwarding did not install is FIB failed, with why.
        for (auto &slot : w->fib->routes) {
            if (slot.obj && slot.obj->result == SL_API_FIB_PROGRAMMED && fib_refusal(w->refused, *slot.obj, &why)) {
                slot.obj->result = SL_API_FIB_FAILED;
                slot.obj->err_string = why;
                trace("gribi: entry %s", why.c_str());
            }
        }
        std::vector<Out> outs{Out{w->cb, w->fib, 0, w->ctx, true}};
        deliver(outs);
        if (!objs.empty())
            follow_entries(objs);
    });
}

// Lists of RIB changes of finished batches, emptied, for the next ones
// (worker thread only): a new list per batch cost two large allocations.
std::vector<std::vector<RibChange>> &change_scratch()
{
    static auto *v = new std::vector<std::vector<RibChange>>();
    return *v;
}

// Path lists of earlier RIB changes, emptied, for the next batch's routes
// (worker thread only).
std::vector<std::vector<sl_api_path_s>> &path_scratch()
{
    static auto *v = new std::vector<std::vector<sl_api_path_s>>();
    return *v;
}

// Empties the list of changes, keeping their path lists' room.
void clear_changes(std::vector<RibChange> &changes)
{
    auto &spare = path_scratch();
    for (RibChange &c : changes) {
        if (spare.size() >= kMaxRoutesPerBatch || c.route.paths.capacity() == 0 ||
            c.route.paths.capacity() > kMaxPaths)
            continue;
        c.route.paths.clear();
        spare.push_back(std::move(c.route.paths));
    }
    changes.clear();
}

// The feedback cookie of one table asked with a batch's routes, before
// the batch's FIB wait exists: its answer waits here for the wait, or
// passes to it once attached; a wait never attached drops it.
struct CookieRelay {
    std::mutex mu;
    bool answered = false, ok = false;
    FibRefused refused;
    TableKey table;
    std::shared_ptr<FibWait> w;
    static CookieDone done(const std::shared_ptr<CookieRelay> &r)
    {
        return [r](bool ok, const FibRefused &refused) {
            std::shared_ptr<FibWait> w;
            {
                std::lock_guard<std::mutex> g(r->mu);
                if (!(w = r->w)) {
                    r->answered = true;
                    r->ok = ok;
                    r->refused = refused;
                    return;
                }
            }
            fib_acked(w, r->table, ok, refused);
        };
    }
    void attach(const std::shared_ptr<FibWait> &fw)
    {
        {
            std::lock_guard<std::mutex> g(mu);
            if (!answered) {
                w = fw;
                return;
            }
        }
        fib_acked(fw, table, ok, refused);
    }
};

}  // namespace

namespace slapi::gstore {

struct CookieReqs {
    std::map<TableKey, Backend::CookieReq> reqs;
    std::map<TableKey, std::shared_ptr<CookieRelay>> relays;
    Backend::CookieReq *at(const TableKey &k)
    {
        auto [it, added] = reqs.try_emplace(k);
        if (added) {
            auto r = std::make_shared<CookieRelay>();
            r->table = k;
            relays[k] = r;
            it->second.done = CookieRelay::done(r);
        }
        return &it->second;
    }
};

// Sends the changes to the RIB (lock not held), runs of the same family,
// instance and operation together; the code of each. With cookies, the
// last run of each family and instance carries a feedback cookie, filed
// in *cookies under the table.
std::vector<sl_api_errcode_t> rib_program(Gribi &g, std::vector<RibChange> &changes, CookieReqs *cookies)
{
    Lib &l = lib();
    std::vector<sl_api_errcode_t> codes(changes.size(), 0);
    for (RibChange &c : changes)
        if (c.op != 3 && c.route.paths.empty())
            c.op = 3;  // a group without usable next hops forwards nothing
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < changes.size();) {
        RibChange &c = changes[i];
        size_t j = i + 1;
        while (j < changes.size() && j - i < kMaxRoutesPerBatch && changes[j].ai == c.ai &&
               changes[j].vrf == c.vrf && changes[j].op == c.op)
            j++;
        runs.push_back({i, j});
        i = j;
    }
    for (size_t n = 0; n < runs.size(); n++) {
        auto [i, j] = runs[n];
        RibChange &c = changes[i];
        std::string v = rib_vrf(c.vrf);
        Backend::CookieReq *cookie = nullptr;
        if (cookies) {
            bool last = true;
            for (size_t m = n + 1; m < runs.size() && last; m++)
                last = !(changes[runs[m].first].ai == c.ai && rib_vrf(changes[runs[m].first].vrf) == v);
            if (last)
                cookie = cookies->at({c.ai, v});
        }
        sl_api_errcode_t e = 0;
        if (!g.rib_regs[c.ai].count(v)) {
            e = l.backend->vrf_register(c.ai, v, kGribiDistance, kGribiPurge);
            if (!e)
                g.rib_regs[c.ai].insert(v);
        }
        if (e) {
            for (size_t k = i; k < j; k++)
                codes[k] = e;
        } else {
            std::vector<const sl_api_route_s *> run;
            for (size_t k = i; k < j; k++)
                run.push_back(&changes[k].route);
            std::vector<sl_api_errcode_t> rc(run.size(), 0);
            l.backend->program(c.ai, v, c.op, run, rc, cookie);
            for (size_t k = i; k < j; k++)
                codes[k] = rc[k - i];
        }
    }
    return codes;
}

}  // namespace slapi::gstore

namespace {

// A programming call in RIB mode from its changes to the store to its
// answers: what the answers need, and the RIB's codes of its changes.
struct Programming {
    sl_api_batch_t batch = nullptr;
    uint64_t ctx = 0;
    sl_api_ack_type_t ack = 0;
    sl_api_gribi_cb_t resp_cb = nullptr;
    bool rib = false;
    bool fib_pending = false;
    std::vector<RibChange> changes;
    CookieReqs cookies;
    std::vector<sl_api_errcode_t> codes;
    std::vector<uint64_t> keys;  // the entries it changes (entry_hash)
    bool done = false;           // codes set; under RibPipe::mu
    // Another family's batch (pipe_push_job): its own send and finish.
    std::function<void()> send, finish;
};

// How many queued batches change each entry (by entry_hash), in a flat
// table probed in line: every batch adds and drops a key per entry, and a
// node allocated per key was most of that.
class KeyCounts {
public:
    void add(uint64_t k)
    {
        if ((used_ + 1) * 2 > slots_.size())
            grow();
        Slot &s = slots_[find_slot(k)];
        if (!s.n) {
            s.k = k;
            used_++;
        }
        s.n++;
    }
    void drop(uint64_t k)
    {
        if (slots_.empty())
            return;
        size_t i = find_slot(k);
        if (!slots_[i].n || --slots_[i].n)
            return;
        used_--;
        // The keys after it move up to where a probe from their home
        // reaches them again.
        const size_t mask = slots_.size() - 1;
        for (size_t j = (i + 1) & mask; slots_[j].n; j = (j + 1) & mask) {
            size_t home = mix(slots_[j].k) & mask;
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                slots_[j].n = 0;
                i = j;
            }
        }
    }
    bool has(uint64_t k) const { return !slots_.empty() && slots_[find_slot(k)].n; }

private:
    struct Slot {
        uint64_t k = 0;
        uint32_t n = 0;  // 0: free
    };
    static uint64_t mix(uint64_t k)
    {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        return k ^ (k >> 33);
    }
    size_t find_slot(uint64_t k) const
    {
        const size_t mask = slots_.size() - 1;
        size_t i = mix(k) & mask;
        while (slots_[i].n && slots_[i].k != k)
            i = (i + 1) & mask;
        return i;
    }
    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 4096 : old.size() * 2, Slot{});
        for (const Slot &s : old)
            if (s.n)
                slots_[find_slot(s.k)] = s;
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// Batches whose changes go to the RIB on a thread of their own, in order,
// so the worker makes the next batch's changes meanwhile. A batch whose
// store changes could depend on an earlier one's RIB answer (a next hop or
// group, or an entry of one still with the RIB) waits for those first, as
// does every other job of the worker: each sees what serial programming
// would have shown it.
struct RibPipe {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Programming>> q;  // in call order; answered ones first
    bool sender = false;
    KeyCounts busy;  // worker thread only: entries of q
};

RibPipe &pipe()
{
    static auto *p = new RibPipe();
    return *p;
}

// Enough to overlap one batch's sends with the next one's store changes.
constexpr size_t kPipeDepth = 3;
constexpr int kSenderNice = -10;

uint64_t entry_hash(const std::string &vrf, uint32_t type, const Key &k)
{
    uint64_t h = std::hash<std::string>()(vrf) ^ (uint64_t(type) << 56) ^ k.second;
    for (uint8_t b : k.first)
        h = (h ^ b) * 0x100000001b3ull;
    return h;
}

uint64_t entry_hash(const sl_api_route_s &r)
{
    return entry_hash(r.vrf, r.type, gribi_key_of(r));
}

bool is_entry(const sl_api_route_s &r)
{
    return r.type == SL_API_ROUTE_TYPE_IPV4_ENTRY || r.type == SL_API_ROUTE_TYPE_IPV6_ENTRY;
}

void finish_programming(Programming &p);

// Finishes the batches at the front the RIB has answered, then waits for
// and finishes more until at most keep are left (worker thread, no lock).
void pipe_reap(size_t keep)
{
    RibPipe &rp = pipe();
    for (;;) {
        std::unique_ptr<Programming> p;
        {
            std::unique_lock<std::mutex> g(rp.mu);
            if (rp.q.empty() || (!rp.q.front()->done && rp.q.size() <= keep))
                return;
            rp.cv.wait(g, [&] { return rp.q.front()->done; });
            p = std::move(rp.q.front());
            rp.q.pop_front();
        }
        for (uint64_t k : p->keys) {
            rp.busy.drop(k);
        }
        if (p->finish)
            p->finish();
        else
            finish_programming(*p);
    }
}

bool pipe_empty()
{
    RibPipe &rp = pipe();
    std::lock_guard<std::mutex> g(rp.mu);
    return rp.q.empty();
}

bool pipe_busy(uint64_t key)
{
    return pipe().busy.has(key);
}

void pipe_sender()
{
    // This thread and the RIB take turns on every batch, while the threads
    // that feed it have queues to fill its gaps: each slice they take from
    // it stalls the whole pipeline. Without the right to raise it, it runs
    // as the others do.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kSenderNice);
    RibPipe &rp = pipe();
    for (;;) {
        Programming *p = nullptr;
        {
            std::unique_lock<std::mutex> g(rp.mu);
            rp.cv.wait(g, [&] {
                for (auto &x : rp.q)
                    if (!x->done)
                        return (p = x.get()) != nullptr;
                return false;
            });
        }
        // The RIB registrations are this thread's while batches are queued
        // here: every other user of them waits for the queue to empty.
        std::vector<sl_api_errcode_t> codes;
        if (p->send)
            p->send();
        else if (!p->changes.empty())
            codes = rib_program(gr(), p->changes, p->fib_pending ? &p->cookies : nullptr);
        {
            std::lock_guard<std::mutex> g(rp.mu);
            p->codes = std::move(codes);
            p->done = true;
        }
        rp.cv.notify_all();
        post_beside([] { pipe_reap(SIZE_MAX); });
    }
}

// Hands p to the RIB's thread (worker thread, no lock).
void pipe_push(std::unique_ptr<Programming> p)
{
    pipe_reap(kPipeDepth - 1);
    RibPipe &rp = pipe();
    for (uint64_t k : p->keys)
        rp.busy.add(k);
    {
        std::lock_guard<std::mutex> g(rp.mu);
        rp.q.push_back(std::move(p));
        if (!rp.sender) {
            rp.sender = true;
            std::thread(pipe_sender).detach();  // lives for the process, as the worker
        }
    }
    rp.cv.notify_all();
}

// FIB results of objects a batch still with the RIB changes again wait
// for it, as its answer may put back what they describe.
void settle_objects(const FibWait &w)
{
    if (pipe_empty())
        return;
    for (const auto &slot : w.fib->routes) {
        if (slot.obj && slot.obj->op != 3 && pipe_busy(entry_hash(*slot.obj))) {
            pipe_reap(0);
            return;
        }
    }
}

// The end of a programming call (worker thread, no lock): the RIB's codes
// taken in, the results, and the wait for forwarding where it acknowledges.
void finish_programming(Programming &p)
{
    Lib &l = lib();
    Gribi &g = gr();
    sl_api_batch_t batch = p.batch;
    const uint64_t ctx = p.ctx;
    const sl_api_ack_type_t ack = p.ack;
    const sl_api_gribi_cb_t resp_cb = p.resp_cb;
    const bool rib = p.rib, fib_pending = p.fib_pending;
    std::vector<RibChange> &changes = p.changes;
    std::vector<Out> outs;
    sl_api_batch_t fib = nullptr;
    std::shared_ptr<FibWait> fib_wait;
    std::set<std::pair<int, std::string>> fib_tables;  // forwarding was given changes of these
    bool aft_written = false;  // and records of the AFT table
    {
        std::unique_lock<std::mutex> lk(l.mu);
        // Runs of one table are the rule: each run is filed once.
        const RibChange *filed = nullptr;
        for (size_t i = 0; i < changes.size(); i++) {
            if (p.codes[i] || (filed && filed->ai == changes[i].ai && filed->vrf == changes[i].vrf))
                continue;
            filed = &changes[i];
            fib_tables.insert({changes[i].ai, rib_vrf(changes[i].vrf)});
        }
        // Refused changes are undone last first: an entry added and then
        // replaced in one batch goes back to not being there. One a later
        // accepted change of the batch set stays as the RIB holds it.
        std::set<std::tuple<int, std::string, Key>> accepted;
        bool refused = false;
        for (size_t i = 0; i < changes.size() && !refused; i++)
            refused = p.codes[i] != 0;
        for (size_t i = refused ? changes.size() : 0; i-- > 0;) {
            RibChange &c = changes[i];
            if (!p.codes[i]) {
                if (c.slot)
                    accepted.insert({c.ai, c.vrf, gribi_key_of(*c.slot)});
                continue;
            }
            if (!c.slot) {
                trace("gribi: RIB refused the new paths of an entry of %s: 0x%x", c.vrf.c_str(), p.codes[i]);
                continue;
            }
            if (accepted.count({c.ai, c.vrf, gribi_key_of(*c.slot)})) {
                c.slot->result = p.codes[i];
                trace("gribi: RIB refused an entry of %s a later change set: 0x%x", c.vrf.c_str(), p.codes[i]);
                continue;
            }
            // The RIB refused: the store goes back to what it held.
            Aft &a = g.vrfs[c.vrf];
            auto &t = c.ai == 0 ? a.v4 : a.v6;
            auto it = t.find(gribi_key_of(*c.slot));
            if (it != t.end()) {
                adjust_refs(g, it->second.r, c.vrf, -1);
                t.erase(it);
            }
            if (c.existed) {
                t[gribi_key_of(c.old->r)] = *c.old;
                adjust_refs(g, c.old->r, c.vrf, +1);
            }
            c.slot->result = p.codes[i];
            trace("gribi: RIB refused an entry of %s: 0x%x", c.vrf.c_str(), p.codes[i]);
        }
        // Forwarding's acknowledgement, where the backend has one and
        // forwarding was given something of this batch.
        const bool wait_fib = ack == 2 && rib && l.backend->fib_feedback() && !fib_tables.empty();
        if (wait_fib) {
            fib_wait = std::make_shared<FibWait>();
            fib_wait->cb = resp_cb;
            fib_wait->ctx = ctx;
            // Forwarding takes the records of next hops and groups on the
            // AFT table's download, apart from the routes through them: a
            // route that came first was made with the old record, and only
            // the AFT table's answer says the routes were made again with
            // the new one.
            for (auto &slot : batch->routes)
                aft_written = aft_written || (slot.obj && slot.obj->result == SL_API_RIB_PROGRAMMED &&
                                              (slot.obj->type == SL_API_ROUTE_TYPE_NH ||
                                               slot.obj->type == SL_API_ROUTE_TYPE_NHG));
        }
        bool some = false;
        // A forwarding failure the RIB's own answer reports, among routes it
        // programmed: one answer of mixed results.
        if (g.mixed_at && g.mixed_at <= batch->routes.size()) {
            auto &slot = batch->routes[g.mixed_at - 1];
            if (slot.obj && slot.obj->result == SL_API_RIB_PROGRAMMED) {
                slot.obj->result = SL_API_FIB_FAILED;
                slot.obj->err_string = "FIB programming failed (injected)";
            }
            g.mixed_at = 0;
        }
        for (auto &slot : batch->routes) {
            sl_api_errcode_t res = slot.obj ? slot.obj->result : (slot.err ? slot.err : SL_API_EINVAL);
            if (res != SL_API_RIB_PROGRAMMED) {
                some = true;
                continue;
            }
            g.programmed++;
            if (ack != 2)
                continue;
            if (!fib) {
                fib = new sl_api_batch_s(SlKind::Route);
                fib->capacity = kMaxRoutesPerBatch;
            }
            // Not in forwarding until it acknowledges (stored so): the
            // copy names the object for the wait (each_fib_obj).
            // From the pool that the batch's own routes go back to.
            std::unique_ptr<sl_api_route_s> copy(route_take());
            result_copy_into(*slot.obj, copy.get());
            if (g.fib_fail) {
                g.fib_fail--;
                copy->result = SL_API_FIB_FAILED;
                copy->err_string = "FIB programming failed (injected)";
            } else {
                copy->result = SL_API_FIB_PROGRAMMED;
            }
            fib->routes.push_back({std::move(copy), 0});
        }
        outs.push_back(Out{resp_cb, batch, some ? static_cast<sl_api_errcode_t>(SL_API_SOME_ERR) : 0, ctx, true});
        if (fib && fib_wait)
            fib_wait->fib = fib;
        else if (fib)
            outs.push_back(Out{resp_cb, fib, 0, ctx, true});
        if (!fib)
            fib_wait.reset();  // no FIB result to wait for
        if (fib_pending && !fib_wait)
            for (auto &slot : batch->routes)
                if (slot.obj && slot.obj->result == SL_API_RIB_PROGRAMMED && slot.obj->op != 3)
                    set_fib_status_locked(g, *slot.obj, 0, 1);
        clear_changes(changes);
    }
    if (change_scratch().size() <= kPipeDepth)
        change_scratch().push_back(std::move(changes));
    if (fib && !fib_wait)
        trace("gribi: FIB results follow the RIB results (%s), context %llu",
              rib_mode() ? "forwarding was given nothing of the batch" : "no FIB feedback in this backend",
              static_cast<unsigned long long>(ctx));
    if (fib_wait) {
        // One cookie per family and instance the batch changed, and one in
        // the AFT table after its records; the FIB results go once
        // forwarding acknowledged every one.
        fib_wait->left = fib_tables.size() + (aft_written ? 1 : 0);
        for (const auto &[ai, vrf] : fib_tables) {
            auto rq = p.cookies.reqs.find({ai, vrf});
            if (rq != p.cookies.reqs.end() && rq->second.sent) {
                p.cookies.relays[{ai, vrf}]->attach(fib_wait);
                continue;
            }
            TableKey key{ai, vrf};
            sl_api_errcode_t e = l.backend->fib_cookie(
                ai, vrf, [fib_wait, key](bool ok, const FibRefused &refused) { fib_acked(fib_wait, key, ok, refused); });
            if (e) {
                trace("gribi: feedback cookie for %s family %d not sent: 0x%x", vrf.c_str(), ai + 1, e);
                fib_acked(fib_wait, key, false, FibRefused{});
            }
        }
        if (aft_written) {
            sl_api_errcode_t e = rib_aft_cookie(
                [fib_wait](bool ok, const FibRefused &refused) { fib_acked(fib_wait, kAftTableKey, ok, refused); });
            if (e) {
                trace("gribi: feedback cookie for the AFT table not sent: 0x%x", e);
                fib_acked(fib_wait, kAftTableKey, false, FibRefused{});
            }
        }
    }
    deliver(outs);
}

}  // namespace

namespace slapi {

void gribi_drain()
{
    pipe_reap(0);
}

void pipe_push_job(std::vector<uint64_t> keys, std::function<void()> send, std::function<void()> finish)
{
    auto p = std::make_unique<Programming>();
    p->keys = std::move(keys);
    p->send = std::move(send);
    p->finish = std::move(finish);
    pipe_push(std::move(p));
}

void pipe_reap_answered()
{
    pipe_reap(SIZE_MAX);
}

bool pipe_holds(uint64_t key)
{
    return pipe_busy(key);
}

void gribi_replay(int ai)
{
    if (!rib_mode() || gribi_replay_deferred(ai))
        return;
    Lib &l = lib();
    Gribi &g = gr();
    std::vector<RibChange> changes;
    std::vector<std::pair<std::string, sl_api_route_s>> objs;
    {
        std::lock_guard<std::mutex> lk(l.mu);
        g.rib_regs[ai].clear();
        for (auto &[name, a] : g.vrfs) {
            for (auto &[k, o] : ai == 0 ? a.v4 : a.v6) {
                RibChange c{};
                c.ai = ai;
                c.vrf = name;
                c.op = 2;
                c.route = rib_route(g, o.r, name);
                c.slot = nullptr;
                changes.push_back(std::move(c));
            }
            // The AFT table is in the IPv6 RIB.
            for (auto *t : {&a.nh, &a.nhg})
                for (auto &[id, o] : *t)
                    if (ai == 1)
                        objs.emplace_back(name, o.r);
        }
    }
    size_t bad = 0;
    if (ai == 1) {
        rib_aft_reset();
        std::vector<AftWrite> w;
        for (auto &[name, r] : objs)
            w.push_back(AftWrite{name, &r, false});
        if (!w.empty() && rib_aft_write(w))
            bad += w.size();
    }
    if (!changes.empty())
        for (sl_api_errcode_t c : rib_program(g, changes))
            bad += c != 0;
    trace("gribi: replayed %zu entries and %zu records into the IPv%d RIB, %zu refused", changes.size(), objs.size(),
          ai ? 6 : 4, bad);
}


}  // namespace slapi

extern "C" {

sl_api_errcode_t sl_api_service_ready_cb_set(sl_vertical_e vertical, sl_api_service_cb_t cb)
{
    if (vertical != 0)
        return SL_API_EINVAL;
    Lib &l = lib();
    bool inited, ready;
    {
        std::lock_guard<std::mutex> g(l.mu);
        l.gribi_cb = cb;
        inited = l.inited;
        ready = l.ready;
    }
    // Tell the new callback the state now, on the library's thread.
    if (inited && cb)
        post([cb, ready] { cb(ready ? 0 : SL_API_NOT_AVAILABLE); });
    return 0;
}

sl_api_errcode_t sl_api_aft_route_batch_gribi_rib_mr(sl_api_batch_t batch, uint64_t ctx, sl_api_ack_type_t ack,
                                                     sl_api_gribi_cb_t resp_cb, sl_api_gribi_cb_t sync_cb)
{
    if (!batch || batch->kind != SlKind::Route || !resp_cb || !sync_cb || (ack != 1 && ack != 2))
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    uint64_t gen;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        gen = gr().gen;
    }
    // The batch is accepted once the worker reaches it, before it is
    // programmed: the caller's next batch is made meanwhile, and at most
    // this one waits behind those with the RIB (kPipeDepth).
    post_beside([ctx, sync_cb] {
        std::vector<Out> outs{Out{sync_cb, nullptr, 0, ctx, true}};
        deliver(outs);
    });
    post_beside([batch, ctx, ack, resp_cb, gen] {
        gribi_hold_point("push");
        Lib &l = lib();
        Gribi &g = gr();
        auto p = std::make_unique<Programming>();
        p->batch = batch;
        p->ctx = ctx;
        p->ack = ack;
        p->resp_cb = resp_cb;
        // Answers of earlier batches go out first; this one's changes to
        // the store wait for the batches still with the RIB when their
        // answers could change what it finds.
        pipe_reap(SIZE_MAX);
        if (!pipe_empty()) {
            for (auto &slot : batch->routes) {
                if (slot.obj && !slot.err && (!is_entry(*slot.obj) || pipe_busy(entry_hash(*slot.obj)))) {
                    pipe_reap(0);
                    break;
                }
            }
        }
        {
            std::unique_lock<std::mutex> lk(l.mu);
            bool cancelled = gen != g.gen;
            bool rib = rib_mode();
            // Objects are stored as not yet in forwarding where forwarding
            // will acknowledge them; put back below when it will not.
            const bool fib_pending = ack == 2 && rib && l.backend->fib_feedback();
            const uint8_t stored_fib = fib_pending ? 2 : 1;
            p->rib = rib;
            p->fib_pending = fib_pending;
            if (!change_scratch().empty()) {
                p->changes = std::move(change_scratch().back());
                change_scratch().pop_back();
            }
            std::vector<RibChange> &changes = p->changes;
            changes.clear();
            changes.reserve(batch->routes.size());
            Obj old;  // one for the batch: an object per operation cost a route made and unmade
            for (auto &slot : batch->routes) {
                sl_api_errcode_t res;
                bool entry = slot.obj && (slot.obj->type == 6 || slot.obj->type == 7);
                bool existed = false;
                const Obj *stored = nullptr;
                bool aft = slot.obj && (slot.obj->type == 4 || slot.obj->type == 5);
                if (!slot.obj)
                    res = slot.err ? slot.err : SL_API_EINVAL;
                else if (slot.err)
                    res = slot.err;
                else if (cancelled)
                    res = SL_API_AFT_CANCELLED;
                else if (rib && aft && !slot.obj->vrf.empty())
                    res = apply_with_record(g, *slot.obj, lk, stored_fib);
                else if (rib && entry)
                    res = apply_locked(g, *slot.obj, stored_fib, &existed, &old, &stored);
                else
                    res = apply_locked(g, *slot.obj, stored_fib);
                if (slot.obj)
                    slot.obj->result = res;
                if (rib && entry && res == SL_API_RIB_PROGRAMMED && (existed || slot.obj->op != 3)) {
                    RibChange &c = changes.emplace_back();
                    c.existed = existed;
                    if (existed)
                        c.old = std::make_unique<Obj>(std::move(old));
                    c.ai = slot.obj->type == 6 ? 0 : 1;
                    c.vrf = slot.obj->vrf;
                    c.op = slot.obj->op == 3 ? 3 : 2;
                    // An add's paths are the stored object's now.
                    auto &spare = path_scratch();
                    std::vector<sl_api_path_s> *room = spare.empty() ? nullptr : &spare.back();
                    rib_route_into(g, c.op == 3 ? c.old->r : stored->r, c.vrf, c.route, room);
                    if (room)
                        spare.pop_back();
                    c.slot = slot.obj.get();
                    p->keys.push_back(entry_hash(*slot.obj));
                }
            }
            // A next hop or group that changed changes the routes of the
            // entries forwarding over it.
            for (auto &slot : batch->routes) {
                if (!rib || !slot.obj || slot.obj->result != SL_API_RIB_PROGRAMMED || slot.obj->op == 3 ||
                    (slot.obj->type != SL_API_ROUTE_TYPE_NH && slot.obj->type != SL_API_ROUTE_TYPE_NHG))
                    continue;
                const std::string &vrf = slot.obj->vrf;
                std::set<uint64_t> groups;
                Aft &a = g.vrfs[vrf];
                if (slot.obj->type == SL_API_ROUTE_TYPE_NHG) {
                    groups.insert(slot.obj->aft_id);
                } else {
                    for (auto &[id, o] : a.nhg)
                        for (const sl_api_nhg_nh_s &m : o.r.nhs)
                            if (m.aft_id == slot.obj->aft_id)
                                groups.insert(id);
                }
                for (auto &[name, other] : g.vrfs) {
                    for (auto *t : {&other.v4, &other.v6}) {
                        for (auto &[k, o] : *t) {
                            if (entry_nhg_vrf(o.r, name) != vrf || !groups.count(entry_nhg(o.r)))
                                continue;
                            RibChange c{};
                            c.ai = t == &other.v4 ? 0 : 1;
                            c.vrf = name;
                            c.op = 2;
                            c.route = rib_route(g, o.r, name);
                            c.slot = nullptr;
                            changes.push_back(std::move(c));
                        }
                    }
                }
            }
        }
        if (p->rib)
            pipe_push(std::move(p));
        else
            finish_programming(*p);
    });
    return 0;
}

void sl_api_route_batch_gribi_cancel_operations(void)
{
    std::lock_guard<std::mutex> g(lib().mu);
    gr().gen++;
}



}  // extern "C"

// BFD of the library stand-in: registrations, IPv4 and IPv6 sessions and
// the session-event subscription per family, in memory. Session states
// change only through the control socket ("bfd 4|6 state ...").
#include <arpa/inet.h>

#include <cstring>
#include <future>
#include <map>
#include <sstream>
#include <tuple>

#include "sl_api_int.h"

namespace slapi {

namespace {

using BfdKey = std::tuple<std::string, std::array<uint8_t, 16>, std::string, std::array<uint8_t, 16>, uint32_t>;

// Identifies a session within its family's map. The tuple's order is also the paging order of
// reads: VRF, neighbour, interface, source, then type. Interval, multiplier, state and sequence
// number stay out of the key, so an update can change them and still find its session; the family
// is left out because each one has its own map.
BfdKey key_of(const sl_api_bfd_s &b)
{
    return BfdKey{b.vrf, b.nbr, b.intf, b.src, b.type};
}

// What one address family holds. It is reached through fam() with lib().mu held, both by the
// posted tasks and by the control commands that read or change it directly.
struct Family {
    bool registered = false;
    bool eof = false;
    // Last sequence number handed out. An add, update, delete or forced state change each takes
    // the next one, and unregistering does not reset it, so numbers keep rising across a new
    // registration.
    uint64_t seq = 0;
    Subscriber sub;
    std::map<BfdKey, sl_api_bfd_s> sessions;
};

// ai indexes the array unchecked: it must be 0 for IPv4 or 1 for IPv6, so callers turn away a
// negative index first. The reference stays valid after the lock is dropped, but what it refers to
// may be used only under it.
Family &fam(int ai)
{
    static Family f[2];  // guarded by lib().mu
    return f[ai];
}

// The checks the batch calls share, made before anything is posted: on an error the callback is
// not called for that request. Arguments are judged first, so a wrong batch kind gives
// SL_API_EINVAL even while the server is not ready.
sl_api_errcode_t ready_for(sl_api_batch_t b, SlKind k, sl_api_afi_t afi, sl_api_batch_cb_t cb)
{
    if (!is_kind(b, k) || !cb || afi_index(afi) < 0)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready() != 0)
        return SL_API_NOT_AVAILABLE;
    return 0;
}

// One event entry for the family's subscriber (mu held).
void notify_locked(int ai, const sl_api_bfd_s &s, std::vector<Out> &outs)
{
    Family &f = fam(ai);
    // Without a subscriber the event is dropped, not queued; the sequence number the caller took
    // for it stays used.
    if (!f.sub.cb)
        return;
    auto *b = new sl_api_batch_s(SlKind::Bfd);
    // The event carries its own copy of the session, so later changes to the map do not reach it.
    // Its result is cleared because the stored one may hold a code set by the "opres" control
    // command, which is meant for reads.
    auto e = std::make_unique<sl_api_bfd_s>(s);
    e->notif_type = 1;
    e->result = 0;
    b->bfds.push_back({std::move(e), 0});
    outs.push_back(Out{f.sub.cb, b, 0, f.sub.corr, false});
}

// Checks an add or update in a fixed order, so an entry with several faults reports the first. The
// afi compared here is the one the address setters left in the object, and an all-zero neighbour
// counts as none given.
sl_api_errcode_t session_check(int ai, const sl_api_bfd_s &s)
{
    if (s.type != 1 && s.type != 2)
        return SL_API_BFD_INVALID_SESSION_TYPE;
    if (s.afi != static_cast<sl_api_afi_t>(ai + 1) || s.nbr == std::array<uint8_t, 16>{})
        return SL_API_BFD_INVALID_NBR;
    // A single-hop session runs over one interface.
    if (s.type == 1 && !s.has_intf)
        return SL_API_BFD_INTF_NAME_MISSING;
    // The lowest interval allowed depends on the session type; the lowest multiplier is the same
    // for both.
    if (s.tx < (s.type == 1 ? SL_API_BFD_MIN_TX_SINGLE : SL_API_BFD_MIN_TX_MULTI) || s.mult < SL_API_BFD_MIN_MULT)
        return SL_API_BFD_BAD_PARAMETER;
    return 0;
}

// op 1 add, 2 update, 3 delete (mu held).
sl_api_errcode_t session_apply_locked(int ai, const sl_api_bfd_s &s, uint32_t op, std::vector<Out> &outs)
{
    Family &f = fam(ai);
    auto it = f.sessions.find(key_of(s));
    // Delete comes before session_check because it needs only the key: an entry without valid
    // timers still removes its session.
    if (op == 3) {
        if (it == f.sessions.end())
            return SL_API_BFD_SESSION_NOT_FOUND;
        // Copied before the erase, which destroys the stored session; the subscriber gets this
        // last copy with state 3 (unconfigured).
        sl_api_bfd_s gone = it->second;
        f.sessions.erase(it);
        gone.state = 3;
        gone.diag = 0;
        gone.seq = ++f.seq;
        notify_locked(ai, gone, outs);
        return 0;
    }
    if (sl_api_errcode_t e = session_check(ai, s))
        return e;
    if (op == 1 && it != f.sessions.end())
        return SL_API_BFD_SESSION_EXISTS;
    if (op == 2 && it == f.sessions.end())
        return SL_API_BFD_SESSION_NOT_FOUND;
    // Only the timers are taken from the request. State, diagnostic and result stay as they were,
    // and no event is sent.
    if (op == 2) {
        it->second.tx = s.tx;
        it->second.mult = s.mult;
        it->second.seq = ++f.seq;
        return 0;
    }
    // State and sequence number are the library's to set, so whatever the client put in these
    // fields is overwritten. An add sends no event; the first one comes with a state change or a
    // delete.
    sl_api_bfd_s kept = s;
    kept.result = 0;
    kept.state = 2;  // down until the neighbour answers
    kept.diag = 0;
    kept.seq = ++f.seq;
    f.sessions.emplace(key_of(kept), kept);
    return 0;
}

// Common path of add, update and delete. The checks run in the caller's thread and fail the call
// itself; the entries are applied in a posted task, which answers through cb with the same batch,
// now holding a result per entry.
sl_api_errcode_t session_process(sl_api_batch_t batch, sl_api_afi_t afi, uint32_t op, sl_api_batch_cb_t cb,
                                 uint64_t ctx)
{
    if (sl_api_errcode_t e = ready_for(batch, SlKind::Bfd, afi, cb))
        return e;
    int ai = afi_index(afi);
    {
        std::lock_guard<std::mutex> g(lib().mu);
        // registered is set by the posted task of the registration, so a client has to wait for
        // that answer before it sends sessions, or it may be refused here.
        if (!fam(ai).registered)
            return ai ? SL_API_RPC_BFD_V6_NOT_REGISTERED : SL_API_RPC_BFD_V4_NOT_REGISTERED;
    }
    post([batch, ai, op, cb, ctx] {
        std::vector<Out> outs;
        sl_api_errcode_t code = 0;
        {
            std::lock_guard<std::mutex> g(lib().mu);
            for (auto &s : batch->bfds) {
                // An entry the client stored with an error keeps that error as its result and is
                // not applied. One failure does not stop the others: of three adds where the
                // second repeats the first, the results are 0, SL_API_BFD_SESSION_EXISTS and 0,
                // and the batch's code is SL_API_SOME_ERR.
                if (s.obj)
                    s.obj->result = s.err ? s.err : session_apply_locked(ai, *s.obj, op, outs);
                if (s.err || !s.obj || s.obj->result)
                    code = SL_API_SOME_ERR;
            }
        }
        // The answer goes before the events it caused.
        outs.insert(outs.begin(), Out{cb, batch, code, ctx, true});
        // Runs after the lock's scope has ended. The mutex is not recursive, so a callback that
        // called back into the library with it held would lock up.
        deliver(outs);
    });
    return 0;
}

// Fails when the text is not an address of family ai. An IPv4 address fills the first 4 bytes and
// leaves 12 zeros, the same form set_addr stores, so the arrays can be compared whole.
bool parse_addr(int ai, const std::string &text, std::array<uint8_t, 16> *out)
{
    *out = {};
    return inet_pton(ai ? AF_INET6 : AF_INET, text.c_str(), out->data()) == 1;
}

}  // namespace

// Control "bfd 4|6 events NBR KIND...": one event batch to the family's
// subscriber with an entry per KIND, each the session to neighbour NBR
// carrying that event kind (kinds other than 1 and 2 are ones the daemon
// does not know).
std::string bfd_events(int ai, const std::string &nbr, std::istream &in)
{
    std::array<uint8_t, 16> addr;
    std::vector<uint32_t> kinds;
    for (uint32_t k; in >> k;)
        kinds.push_back(k);
    // The test of ai has to come first: parse_addr takes any non-zero ai, -1 included, as IPv6.
    if (ai < 0 || !parse_addr(ai, nbr, &addr) || kinds.empty() || kinds.size() > 100)
        return "error: bfd 4|6 events NBR KIND... (1 to 100 kinds)";
    Lib &l = lib();
    std::promise<std::string> done;
    // The task uses this function's locals by reference, which holds because the function waits on
    // the future below. It must not be called with the lock held, since the task needs it to
    // finish.
    post([&, ai, addr, kinds] {
        std::vector<Out> outs;
        std::string ans = "ok";
        {
            std::lock_guard<std::mutex> g(l.mu);
            Family &f = fam(ai);
            auto it = f.sessions.begin();
            // Takes the first match in key order when several sessions share the neighbour, unlike
            // the state command, which changes them all.
            while (it != f.sessions.end() && it->second.nbr != addr)
                ++it;
            if (it == f.sessions.end()) {
                ans = "error: no session with that neighbour";
            } else if (!f.sub.cb) {
                ans = "error: no subscriber";
            } else {
                auto *b = new sl_api_batch_s(SlKind::Bfd);
                for (uint32_t k : kinds) {
                    // Each entry is a copy with only the event kind and result replaced. The
                    // stored session and the family's sequence number stay as they are, so all
                    // entries carry the same number.
                    auto e = std::make_unique<sl_api_bfd_s>(it->second);
                    e->notif_type = k;
                    e->result = 0;
                    b->bfds.push_back({std::move(e), 0});
                }
                outs.push_back(Out{f.sub.cb, b, 0, f.sub.corr, false});
            }
        }
        deliver(outs);
        done.set_value(ans);
    });
    return done.get_future().get();
}

// Runs one "bfd" control command and returns its answer as text. The first word is either "show"
// or the family; an unknown family becomes ai -1 and is refused by the usage check of whichever
// verb follows.
std::string bfd_control(std::istream &in)
{
    std::string what;
    in >> what;
    Lib &l = lib();
    if (what == "show") {
        std::lock_guard<std::mutex> g(l.mu);
        std::ostringstream o;
        // Gives one line for both families, such as "v4 registered 1 subscriber 0 sessions 3 v6
        // registered 0 subscriber 0 sessions 0".
        for (int ai = 0; ai < 2; ai++)
            o << (ai ? " " : "") << "v" << (ai ? 6 : 4) << " registered " << (fam(ai).registered ? 1 : 0)
              << " subscriber " << (fam(ai).sub.cb ? 1 : 0) << " sessions " << fam(ai).sessions.size();
        return o.str();
    }
    std::string famtxt, verb, nbr, state;
    // Stays -1 when the command ends before a diagnostic, which the range check below turns into
    // the usage error.
    long diag = -1;
    famtxt = what;
    in >> verb >> nbr;
    int ai = famtxt == "4" ? 0 : famtxt == "6" ? 1 : -1;
    if (verb == "events")
        return bfd_events(ai, nbr, in);
    if (verb == "opres") {
        // Reads of the family's sessions to NBR report operation result CODE.
        long code = -1;
        std::array<uint8_t, 16> addr;
        if (ai < 0 || !(in >> code) || code < 0 || code > 0xffffffffL || !parse_addr(ai, nbr, &addr))
            return "error: bfd 4|6 opres NBR CODE";
        // Changed directly under the lock, not in a posted task, because it causes no event. The
        // code stays on the stored session, so every later read returns it until another opres
        // replaces it or the session is deleted and added again.
        std::lock_guard<std::mutex> g(l.mu);
        size_t n = 0;
        for (auto &[k, s] : fam(ai).sessions)
            if (s.nbr == addr) {
                s.result = static_cast<sl_api_errcode_t>(code);
                n++;
            }
        return n ? "ok" : "error: no session with that neighbour";
    }
    in >> state >> diag;
    // 0 stands for a state not understood. A number of up to three digits is then tried below: "7"
    // is stored as state 7, while "0" and "1000" leave st at 0 and get the usage error.
    uint32_t st = state == "up" ? 1 : state == "down" ? 2 : state == "unconfig" ? 3 : 0;
    // A state or diagnostic outside the schema's (a number) tests how the
    // daemon reads one the library reports.
    if (!st && !state.empty() && state.size() <= 3 && state.find_first_not_of("0123456789") == std::string::npos)
        st = static_cast<uint32_t>(std::stoul(state));
    std::array<uint8_t, 16> addr;
    if (ai < 0 || verb != "state" || !st || diag < 0 || diag > 255 || !parse_addr(ai, nbr, &addr))
        return "error: bfd 4|6 state NBR up|down|unconfig|STATE DIAG(0-255) | bfd 4|6 events NBR KIND... | "
               "bfd 4|6 opres NBR CODE | bfd show";
    std::promise<size_t> done;
    // Applies the state to every session with this neighbour, whatever its VRF, interface or type,
    // and makes one event for each. With two matches and the sequence at 7, they get 8 and 9.
    post([&, ai, addr, st, diag] {
        std::vector<Out> outs;
        size_t n = 0;
        {
            std::lock_guard<std::mutex> g(l.mu);
            Family &f = fam(ai);
            for (auto &[k, s] : f.sessions) {
                if (s.nbr != addr)
                    continue;
                s.state = st;
                s.diag = static_cast<uint32_t>(diag);
                // Set before notify_locked, which copies the session as it stands at that moment.
                s.seq = ++f.seq;
                notify_locked(ai, s, outs);
                // Counts sessions changed, not events sent, so the command answers "ok" even with
                // no subscriber.
                n++;
            }
        }
        deliver(outs);
        done.set_value(n);
    });
    size_t n = done.get_future().get();
    return n ? "ok" : "error: no session with that neighbour";
}

}  // namespace slapi

using namespace slapi;

extern "C" {

sl_api_bfd_reg_t sl_api_bfd_reg_ctor(sl_api_errcode_t *err)
{
    set_err(err, 0);
    return new sl_api_bfd_reg_s();
}

// Only for a registration that was not put in a batch; after sl_api_bfd_reg_batch_set_object
// succeeds, the batch frees it.
void sl_api_bfd_reg_dtor(sl_api_bfd_reg_t reg)
{
    delete reg;
}

sl_api_errcode_t sl_api_bfd_reg_set_opcode(sl_api_bfd_reg_t reg, sl_api_bfd_reg_op_t op)
{
    // 1 to 5 are the operations the process call acts on: register, unregister, end of file,
    // subscribe and unsubscribe.
    if (!reg || op < 1 || op > 5)
        return SL_API_EINVAL;
    reg->op = op;
    return 0;
}

sl_api_batch_t sl_api_bfd_reg_batch_ctor(sl_api_errcode_t *err)
{
    return batch_make({SlKind::BfdReg}, 0, err);
}

void sl_api_bfd_reg_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

// On success the batch owns reg. On an error nothing is taken and the caller still has to free it.
// A second object is refused, so a batch carries one operation.
sl_api_errcode_t sl_api_bfd_reg_batch_set_object(sl_api_batch_t batch, sl_api_bfd_reg_t reg)
{
    if (!is_kind(batch, SlKind::BfdReg) || !reg || !batch->bregs.empty())
        return SL_API_EINVAL;
    batch->bregs.push_back({std::unique_ptr<sl_api_bfd_reg_s>(reg), 0});
    return 0;
}

// Carries out the batch's single operation in a posted task. The answer is the same batch, except
// for a subscribe, which is answered with a new event batch.
sl_api_errcode_t sl_api_bfd_reg_batch_process(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                              uint64_t ctx)
{
    if (sl_api_errcode_t e = ready_for(batch, SlKind::BfdReg, afi, cb))
        return e;
    // Setting the object already limits the batch to one, so this refuses an empty one before the
    // task reads entry 0.
    if (batch->bregs.size() != 1)
        return SL_API_EINVAL;
    int ai = afi_index(afi);
    post([batch, ai, cb, ctx] {
        std::vector<Out> outs;
        sl_api_batch_t answer = batch;
        {
            std::lock_guard<std::mutex> g(lib().mu);
            Family &f = fam(ai);
            // Read into a local now because a subscribe deletes the batch, and the trace below
            // still needs the opcode.
            uint32_t op = batch->bregs[0].obj->op;
            sl_api_errcode_t res = 0;
            bool replaced = false;
            if (op == 1) {
                f.registered = true;
                f.eof = false;
            } else if (op == 2) {
                f.registered = false;
                // The sessions go without delete events. The subscription is left in place, since
                // it has operations of its own.
                f.sessions.clear();
            } else if (op == 3) {
                f.eof = true;
            } else if (op == 4) {
                // A newer subscriber replaces the older: one per family. The
                // reply is an event batch with one subscribe-reply entry.
                f.sub = Subscriber{cb, ctx};
                replaced = true;
                // From here batch must not be touched: the answer is the new batch, and replaced
                // keeps the result line below away from the old one.
                delete batch;
                answer = new sl_api_batch_s(SlKind::Bfd);
                auto e = std::make_unique<sl_api_bfd_s>();
                e->notif_type = 2;
                answer->bfds.push_back({std::move(e), 0});
            } else if (op == 5) {
                // Only the context the subscription was made with ends it. If a newer subscriber
                // has taken over with another context, it is kept, and the request still succeeds.
                if (f.sub.corr == ctx)
                    f.sub = Subscriber{};
            }
            // Not told by comparing addresses: the reply may be allocated
            // where the deleted registration was.
            if (!replaced)
                batch->bregs[0].obj->result = res;
            trace("BFD v%d opcode %u", ai ? 6 : 4, op);
        }
        outs.push_back(Out{cb, answer, 0, ctx, true});
        deliver(outs);
    });
    return 0;
}

sl_api_errcode_t sl_api_max_bfds_per_batch(uint32_t *v)
{
    if (!v)
        return SL_API_EINVAL;
    // A fault set by a test is returned before *v is written, so the caller's value stays as it
    // was.
    if (sl_api_errcode_t e = fault_of("sl_api_max_bfds_per_batch"))
        return e;
    *v = SL_API_BFD_MAX_PER_BATCH;
    return 0;
}

sl_api_errcode_t sl_api_get_min_tx_interval(sl_api_bfd_session_type_t type, uint32_t *v)
{
    if (!v || (type != 1 && type != 2))
        return SL_API_EINVAL;
    // A test's fault names the session type: "sl_api_get_min_tx_interval:2".
    if (sl_api_errcode_t e = fault_of(type == 1 ? "sl_api_get_min_tx_interval:1" : "sl_api_get_min_tx_interval:2"))
        return e;
    *v = type == 1 ? SL_API_BFD_MIN_TX_SINGLE : SL_API_BFD_MIN_TX_MULTI;
    return 0;
}

sl_api_errcode_t sl_api_get_min_detect_multplr(sl_api_bfd_session_type_t type, uint32_t *v)
{
    if (!v || (type != 1 && type != 2))
        return SL_API_EINVAL;
    if (sl_api_errcode_t e =
            fault_of(type == 1 ? "sl_api_get_min_detect_multplr:1" : "sl_api_get_min_detect_multplr:2"))
        return e;
    *v = SL_API_BFD_MIN_MULT;
    return 0;
}

// The requested count is ignored: the answer holds one statistics entry per family asked for.
sl_api_batch_t sl_api_bfd_global_stats_batch_ctor(uint32_t, sl_api_errcode_t *err)
{
    return batch_make({SlKind::BfdStats}, 0, err);
}

void sl_api_bfd_global_stats_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

// Like the session read, this does not require the family to be registered; an unregistered family
// simply reports the sessions it has, normally 0.
sl_api_errcode_t sl_api_bfd_get_global_stats(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                             uint64_t ctx)
{
    if (sl_api_errcode_t e = ready_for(batch, SlKind::BfdStats, afi, cb))
        return e;
    int ai = afi_index(afi);
    post([batch, ai, cb, ctx] {
        {
            std::lock_guard<std::mutex> g(lib().mu);
            sl_api_bfd_stats_s s;
            s.count = static_cast<uint32_t>(fam(ai).sessions.size());
            // The family's latest number, which may be higher than that of any session still held,
            // because a delete takes one too.
            s.seq = fam(ai).seq;
            // Replaces what the batch held, so a batch used again still has exactly one entry.
            batch->bstats.assign(1, s);
        }
        std::vector<Out> outs{Out{cb, batch, 0, ctx, true}};
        deliver(outs);
    });
    return 0;
}

sl_api_errcode_t sl_api_bfd_global_stats_batch_get_stats_count(sl_api_batch_t batch, uint32_t *count)
{
    return stats_count(batch, &sl_api_batch_s::bstats, count, SlKind::BfdStats);
}

sl_api_bfd_stats_t sl_api_bfd_global_stats_batch_get_stats(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err)
{
    return stats_at(batch, &sl_api_batch_s::bstats, idx, err, SlKind::BfdStats);
}

sl_api_errcode_t sl_api_bfd_global_stats_get_bfd_count(sl_api_bfd_stats_t stats, uint32_t *count)
{
    return SL_FIELD_OF(stats, count, count);
}

sl_api_errcode_t sl_api_bfd_global_stats_get_sequence_num(sl_api_bfd_stats_t stats, uint64_t *seq)
{
    return SL_FIELD_OF(stats, seq, seq);
}

sl_api_batch_t sl_api_bfd_batch_ctor(uint32_t count, sl_api_errcode_t *err)
{
    return batch_make({SlKind::Bfd, SL_API_BFD_MAX_PER_BATCH, SL_API_RPC_BFD_TOO_MANY_BFD_SESSIONS}, count, err);
}

void sl_api_bfd_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

sl_api_bfd_t sl_api_bfd_ctor(sl_api_errcode_t *err)
{
    set_err(err, 0);
    return new sl_api_bfd_s();
}

void sl_api_bfd_dtor(sl_api_bfd_t bfd)
{
    delete bfd;
}

// Shared by the four address setters. It also sets the session's afi, so the address set last
// decides the family, and session_check refuses a session whose afi is not that of the request.
static sl_api_errcode_t set_addr(sl_api_bfd_t b, std::array<uint8_t, 16> &dst, sl_api_afi_t afi, const uint8_t *a,
                                 uint32_t size)
{
    if (!b || !a)
        return SL_API_EINVAL;
    if (size != (afi == 1 ? 4u : 16u))
        return SL_API_BFD_INVALID_PREFIX_SIZE;
    // Cleared first so that an IPv4 address always ends in 12 zero bytes; leftovers of an earlier
    // IPv6 address would give the same neighbour a different key.
    dst = {};
    memcpy(dst.data(), a, size);
    b->afi = afi;
    return 0;
}

sl_api_errcode_t sl_api_bfd_set_ipv4_nbr(sl_api_bfd_t bfd, uint32_t addr)
{
    // The number is split from the high byte down, so 0x01020304 is stored as 1, 2, 3, 4, the
    // order inet_pton gives too.
    uint8_t a[4] = {uint8_t(addr >> 24), uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
    // bfd is tested here as well because bfd->nbr is formed before set_addr can make its own
    // check.
    return bfd ? set_addr(bfd, bfd->nbr, 1, a, 4) : SL_API_EINVAL;
}

sl_api_errcode_t sl_api_bfd_set_ipv4_src(sl_api_bfd_t bfd, uint32_t addr)
{
    uint8_t a[4] = {uint8_t(addr >> 24), uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
    return bfd ? set_addr(bfd, bfd->src, 1, a, 4) : SL_API_EINVAL;
}

sl_api_errcode_t sl_api_bfd_set_ipv6_nbr(sl_api_bfd_t bfd, const uint8_t *addr, uint32_t size)
{
    return bfd ? set_addr(bfd, bfd->nbr, 2, addr, size) : SL_API_EINVAL;
}

sl_api_errcode_t sl_api_bfd_set_ipv6_src(sl_api_bfd_t bfd, const uint8_t *addr, uint32_t size)
{
    return bfd ? set_addr(bfd, bfd->src, 2, addr, size) : SL_API_EINVAL;
}

sl_api_errcode_t sl_api_bfd_set_interface_name(sl_api_bfd_t bfd, const char *name)
{
    if (!bfd)
        return SL_API_EINVAL;
    // The scan stops one past the limit, which is enough to tell: a name of exactly kMaxIntfName
    // characters passes, one more is refused and the old name stays.
    if (name && strnlen(name, kMaxIntfName + 1) > kMaxIntfName)
        return SL_API_BFD_INTF_NAME_TOOLONG;
    // Null and "" both mean no interface, which a single-hop session is later refused for.
    bfd->has_intf = name && *name;
    bfd->intf = bfd->has_intf ? name : "";
    return 0;
}

sl_api_errcode_t sl_api_bfd_set_vrf_name(sl_api_bfd_t bfd, const char *name)
{
    if (!bfd)
        return SL_API_EINVAL;
    if (name && strnlen(name, kMaxVrfName + 1) > kMaxVrfName)
        return SL_API_BFD_VRF_NAME_TOOLONG;
    // Null or "" clears the VRF. The key then holds an empty name, and the name getter returns
    // SL_API_BFD_VRF_NOT_FOUND.
    bfd->has_vrf = name && *name;
    bfd->vrf = bfd->has_vrf ? name : "";
    return 0;
}

sl_api_errcode_t sl_api_bfd_set_session_type(sl_api_bfd_t bfd, sl_api_bfd_session_type_t type)
{
    if (!bfd)
        return SL_API_EINVAL;
    // Stored unchecked: an add or update reports a bad type in the entry's result, and in a read's
    // query type 0 asks for the start of the table.
    bfd->type = type;
    return 0;
}

sl_api_errcode_t sl_api_bfd_set_tx_intrvl_usec(sl_api_bfd_t bfd, uint32_t usec)
{
    if (!bfd)
        return SL_API_EINVAL;
    // The minimum is not checked here but when the session is added or updated, since it depends
    // on the type, which may be set later.
    bfd->tx = usec;
    return 0;
}

sl_api_errcode_t sl_api_bfd_set_detect_mult(sl_api_bfd_t bfd, uint32_t mult)
{
    if (!bfd)
        return SL_API_EINVAL;
    bfd->mult = mult;
    return 0;
}

sl_api_errcode_t sl_api_bfd_set_sequence_num(sl_api_bfd_t bfd, uint64_t seq)
{
    if (!bfd)
        return SL_API_EINVAL;
    // An add or update does not keep this value; the stored session gets the family's next number.
    bfd->seq = seq;
    return 0;
}

sl_api_errcode_t sl_api_bfd_batch_set_bfd(sl_api_batch_t batch, sl_api_bfd_t bfd, sl_api_errcode_t err)
{
    // When this refuses, the caller still owns bfd; otherwise the batch does. A non-zero err marks
    // the entry as failed beforehand, so processing reports it and does not apply it.
    if (!is_kind(batch, SlKind::Bfd) || batch->bfds.size() >= batch->capacity)
        return SL_API_EINVAL;
    batch->bfds.push_back({std::unique_ptr<sl_api_bfd_s>(bfd), err});
    return 0;
}

sl_api_errcode_t sl_api_bfd_batch_bfd_add(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return session_process(batch, afi, 1, cb, ctx);
}

sl_api_errcode_t sl_api_bfd_batch_bfd_update(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                             uint64_t ctx)
{
    return session_process(batch, afi, 2, cb, ctx);
}

sl_api_errcode_t sl_api_bfd_batch_bfd_delete(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                             uint64_t ctx)
{
    return session_process(batch, afi, 3, cb, ctx);
}

// Reads a page of sessions. The batch's one entry is the query, and the answer is the same batch
// with that entry replaced by the sessions found.
sl_api_errcode_t sl_api_bfd_batch_bfd_get(sl_api_batch_t batch, sl_api_afi_t afi, uint32_t count, uint8_t get_next,
                                          sl_api_batch_cb_t cb, uint64_t ctx)
{
    if (sl_api_errcode_t e = ready_for(batch, SlKind::Bfd, afi, cb))
        return e;
    if (batch->bfds.size() != 1 || !batch->bfds[0].obj)
        return SL_API_EINVAL;
    // 0 asks for as many as a batch may hold, and a larger count is cut to that.
    if (count == 0 || count > SL_API_BFD_MAX_PER_BATCH)
        count = SL_API_BFD_MAX_PER_BATCH;
    int ai = afi_index(afi);
    post([batch, ai, count, get_next, cb, ctx] {
        {
            std::lock_guard<std::mutex> g(lib().mu);
            // A copy, because clearing the batch below frees the entry the query came in.
            const sl_api_bfd_s q = *batch->bfds[0].obj;
            auto &sessions = fam(ai).sessions;
            auto it = sessions.begin();
            // get_next starts after the query's key, so passing the last session of one page gives
            // the next page without repeating it. Otherwise the read starts at the key, or at the
            // next one present if that session is gone.
            if (q.type != 0)
                it = get_next ? sessions.upper_bound(key_of(q)) : sessions.lower_bound(key_of(q));
            batch->bfds.clear();
            for (; it != sessions.end() && batch->bfds.size() < count; ++it)
                batch->bfds.push_back({std::make_unique<sl_api_bfd_s>(it->second), 0});
            // Set when nothing is left after this page, even if the page is full: four sessions
            // read two at a time give 0, then 1. An empty answer has it set as well.
            batch->eof = it == sessions.end() ? 1 : 0;
        }
        std::vector<Out> outs{Out{cb, batch, 0, ctx, true}};
        deliver(outs);
    });
    return 0;
}

sl_api_errcode_t sl_api_bfd_batch_get_eof(sl_api_batch_t batch, uint8_t *eof)
{
    if (!is_kind(batch, SlKind::Bfd) || !eof)
        return SL_API_EINVAL;
    *eof = batch->eof;
    return 0;
}

sl_api_errcode_t sl_api_bfd_batch_get_bfd_count(sl_api_batch_t batch, uint32_t *count)
{
    return slot_count(batch, SlKind::Bfd, &sl_api_batch_s::bfds, count);
}

sl_api_bfd_t sl_api_bfd_batch_get_bfd(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err)
{
    return slot_obj(batch, SlKind::Bfd, &sl_api_batch_s::bfds, idx, err);
}

sl_api_errcode_t sl_api_bfd_get_op_result(sl_api_bfd_t bfd, sl_api_errcode_t *result)
{
    return op_result(bfd, result);
}

sl_api_errcode_t sl_api_bfd_event_get_notif_type(sl_api_bfd_t bfd, sl_api_bfd_event_notif_type_t *type)
{
    return SL_FIELD_OF(bfd, notif_type, type);
}

sl_api_errcode_t sl_api_bfd_get_vrf_name(sl_api_bfd_t bfd, char *buf, uint32_t size)
{
    if (!bfd)
        return SL_API_EINVAL;
    // A session without a VRF name has its own code, so the caller can tell it from one with a
    // name.
    if (!bfd->has_vrf)
        return SL_API_BFD_VRF_NOT_FOUND;
    return copy_text(bfd->vrf, buf, size);
}

sl_api_errcode_t sl_api_bfd_get_interface_name(sl_api_bfd_t bfd, char *buf, uint32_t size)
{
    if (!bfd)
        return SL_API_EINVAL;
    if (!bfd->has_intf)
        return SL_API_BFD_INTF_NOT_FOUND;
    return copy_text(bfd->intf, buf, size);
}

// Reverses the split made by the IPv4 setters. Each byte is widened before its shift, because a
// byte of 128 or more shifted by 24 would not fit a signed int.
static uint32_t v4_of(const std::array<uint8_t, 16> &a)
{
    return uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
}

sl_api_errcode_t sl_api_bfd_get_ipv4_nbr(sl_api_bfd_t bfd, uint32_t *addr)
{
    if (!bfd || !addr)
        return SL_API_EINVAL;
    *addr = v4_of(bfd->nbr);
    return 0;
}

sl_api_errcode_t sl_api_bfd_get_ipv4_src(sl_api_bfd_t bfd, uint32_t *addr)
{
    if (!bfd || !addr)
        return SL_API_EINVAL;
    *addr = v4_of(bfd->src);
    return 0;
}

sl_api_errcode_t sl_api_bfd_get_ipv6_nbr(sl_api_bfd_t bfd, uint8_t *buf, uint32_t size)
{
    // Always writes 16 bytes, so a smaller buffer is refused whole and a larger one keeps its tail
    // unchanged.
    if (!bfd || !buf || size < 16)
        return SL_API_EINVAL;
    memcpy(buf, bfd->nbr.data(), 16);
    return 0;
}

sl_api_errcode_t sl_api_bfd_get_ipv6_src(sl_api_bfd_t bfd, uint8_t *buf, uint32_t size)
{
    if (!bfd || !buf || size < 16)
        return SL_API_EINVAL;
    memcpy(buf, bfd->src.data(), 16);
    return 0;
}

// Defines a getter that refuses a null session or result pointer and otherwise copies one field.
#define SL_BFD_GET(fn, type, field)                                                                             \
    sl_api_errcode_t fn(sl_api_bfd_t bfd, type *v)                                                              \
    {                                                                                                           \
        if (!bfd || !v)                                                                                         \
            return SL_API_EINVAL;                                                                               \
        *v = bfd->field;                                                                                        \
        return 0;                                                                                               \
    }
// The values come back as stored, so state and diagnostic can be numbers outside the schema's when
// the control command set them.
SL_BFD_GET(sl_api_bfd_get_session_type, uint32_t, type)
SL_BFD_GET(sl_api_bfd_get_state, uint32_t, state)
SL_BFD_GET(sl_api_bfd_get_diag, uint32_t, diag)
SL_BFD_GET(sl_api_bfd_get_sequence_num, uint64_t, seq)
SL_BFD_GET(sl_api_bfd_get_tx_intrvl_usec, uint32_t, tx)
SL_BFD_GET(sl_api_bfd_get_detect_mult, uint32_t, mult)
#undef SL_BFD_GET

}  // extern "C"

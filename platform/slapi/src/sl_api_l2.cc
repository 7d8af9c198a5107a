// The layer-2 routing table of the library stand-in: registrations, bridge
// domains, MAC and IMET routes and the notification subscription, in
// memory. Bridge domains of the platform come and go through the control
// socket ("l2 bd add|del NAME").
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "sl_api_int.h"

namespace slapi {

namespace {

using RouteKey = std::tuple<std::string, uint32_t, std::array<uint8_t, 6>, uint32_t, uint32_t, std::array<uint8_t, 16>>;

// Leaves out of the key what does not identify a route of its type: the Ethernet tag for type 2,
// the MAC address for type 3. Two type 2 routes that differ only in eth_tag therefore share a key,
// and the later replaces the earlier. Types other than 2 are keyed as 3, so callers check the type
// first.
RouteKey key_of(const sl_api_l2rib_s &r)
{
    if (r.obj_type == 2)
        return RouteKey{r.bd, 2, r.mac, 0, r.afi, r.ip};
    return RouteKey{r.bd, 3, {}, r.eth_tag, r.afi, r.ip};
}

// The two sets of bridge domains are independent. A client may register a domain the platform
// lacks, and routes are checked against the client's set alone.
struct L2 {
    bool registered = false;
    // Set by opcodes 10 and 11, cleared when a client registers or its state is dropped.
    bool eof = false;
    // The client's registrations carry no purge interval to the library:
    // the library's own, set through the control socket ("l2 purge SECONDS").
    uint32_t purge = 0;
    // Zero means that no purge is pending, so a departure has to be numbered from one up.
    uint64_t left = 0;  // the client departure whose purge the state awaits
    std::set<std::string> platform_bds;  // bridge domains the platform has
    std::set<std::string> client_bds;    // registered by the client
    std::map<RouteKey, sl_api_l2rib_s> routes;
    Subscriber sub;
    // Kept apart from route_bds: while it is set, routes of every bridge domain are reported,
    // whatever names the set holds.
    bool route_all = false;
    std::set<std::string> route_bds;
};

L2 &l2()
{
    static L2 s;  // guarded by lib().mu
    return s;
}

constexpr uint32_t kMaxBdName = 32;

// Bounds check shared by the next hop accessors. *nh is written only on success and points into
// the event's vector, so it is no longer valid once sl_api_l2rib_notify_set_nh_count resizes that.
sl_api_l2rib_t event_at(sl_api_l2rib_t ev, uint32_t idx, sl_api_l2_nh_s **nh)
{
    if (!ev || idx >= ev->nhs.size())
        return nullptr;
    *nh = &ev->nhs[idx];
    return ev;
}

// One 32-bit field of next hop idx of the event.
sl_api_errcode_t nh_word(sl_api_l2rib_t ev, uint32_t idx, uint32_t *out, uint32_t sl_api_l2_nh_s::*field)
{
    // Left uninitialised on purpose of order: it is read only after event_at has succeeded and set
    // it.
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh) || !out)
        return SL_API_EINVAL;
    *out = nh->*field;
    return 0;
}

// Builds an end marker. In this table kinds 1 and 2 enclose the list of bridge domains and 4
// closes a list of routes; the control command may ask for other numbers.
std::unique_ptr<sl_api_l2rib_s> eoc(uint32_t kind)
{
    auto e = std::make_unique<sl_api_l2rib_s>();
    e->event_type = 1;
    e->obj_type = 5;
    e->eoc = kind;
    return e;
}

std::unique_ptr<sl_api_l2rib_s> bd_state(const std::string &name, uint32_t state)
{
    auto e = std::make_unique<sl_api_l2rib_s>();
    e->event_type = 1;
    e->obj_type = 1;
    // The operation follows the state: state 2 is sent as operation 2, and other states as 1.
    e->oper = state == 2 ? 2 : 1;
    e->bd = name;
    e->bd_state = state;
    return e;
}

bool route_watched_locked(const std::string &bd)
{
    L2 &s = l2();
    return s.sub.cb && (s.route_all || s.route_bds.count(bd));
}

// Call with mu held and a subscriber present, since the callback is taken from the subscription
// unchecked. The event is only queued here.
void to_subscriber_locked(sl_api_batch_t b, std::vector<Out> &outs)
{
    outs.push_back(Out{l2().sub.cb, b, 0, l2().sub.corr, false});
}

// The routes of the bridge domains a route subscription names, then the
// route end marker.
sl_api_batch_t routes_of_locked(bool all, const std::string &bd)
{
    auto *b = new sl_api_batch_s(SlKind::L2);
    for (auto &[k, r] : l2().routes)
        if (all || r.bd == bd) {
            // The batch gets copies, because it is read after mu is released, when the table may
            // already have changed.
            auto e = std::make_unique<sl_api_l2rib_s>(r);
            e->oper = 1;
            b->l2.push_back({std::move(e), 0});
        }
    // The marker is added even if no route matched, so the subscriber can tell an empty table from
    // an answer still to come.
    b->l2.push_back({eoc(4), 0});
    return b;
}

// The client's registration, bridge domains and routes go; the platform's
// bridge domains and the notification subscription stay.
void drop_client_state_locked()
{
    L2 &s = l2();
    s.registered = false;
    s.eof = false;
    s.left = 0;
    s.client_bds.clear();
    s.routes.clear();
}

// Carries out one registration request with mu held. The return value becomes the result of that
// event, and follow-up notifications are appended to outs. *answer is set only by opcode 3, whose
// reply is a new batch instead of the request's own.
sl_api_errcode_t regop_locked(sl_api_l2rib_s &ev, sl_api_batch_cb_t cb, uint64_t ctx, std::vector<Out> &outs,
                              sl_api_batch_t *answer)
{
    L2 &s = l2();
    switch (ev.opcode) {
    case 1:
        if (!s.registered)
            return SL_API_L2_BD_REGISTRATION_ERR;
        if (ev.bd.empty())
            return SL_API_L2_ROUTE_BD_NAME_MISSING;
        if (ev.bd.size() > kMaxBdName)
            return SL_API_L2_BD_REG_NAME_TOO_LONG;
        // Registering the same bridge domain twice succeeds and changes nothing.
        s.client_bds.insert(ev.bd);
        return 0;
    case 2:
        // There is no separate check for a registered client: dropping the client's state empties
        // client_bds, so the erase then fails by itself.
        if (!s.client_bds.erase(ev.bd))
            return SL_API_L2_BD_UNREGISTRATION_ERR;
        // The routes of a bridge domain go with it. erase() returns the next valid iterator, which
        // is why the loop header does not advance.
        for (auto it = s.routes.begin(); it != s.routes.end();)
            it = it->second.bd == ev.bd ? s.routes.erase(it) : std::next(it);
        return 0;
    case 3: {
        // The subscribe reply, then the bridge domains between markers, in
        // the answer itself.
        s.sub = Subscriber{cb, ctx};
        s.route_all = false;
        s.route_bds.clear();
        auto *b = new sl_api_batch_s(SlKind::L2);
        // The reply is a copy of the request, because process() deletes the request's batch once
        // this one takes its place.
        auto reply = std::make_unique<sl_api_l2rib_s>(ev);
        b->l2.push_back({std::move(reply), 0});
        b->l2.push_back({eoc(1), 0});
        // With two platform bridge domains the answer holds five objects: the reply, marker 1, two
        // domains with state 1, and marker 2.
        for (auto &name : s.platform_bds)
            b->l2.push_back({bd_state(name, 1), 0});
        b->l2.push_back({eoc(2), 0});
        *answer = b;
        return 0;
    }
    case 4:
        s.sub = Subscriber{};
        s.route_all = false;
        s.route_bds.clear();
        return 0;
    case 5:
    case 6:
        if (!s.sub.cb)
            return SL_API_RPC_L2_NOTIF_CLIENT_NOT_REGISTERED;
        // A global unsubscribe also clears the names subscribed one by one. An unsubscribe by name
        // leaves route_all alone, so after a global subscription that domain is still reported.
        if (ev.opcode == 6) {
            if (ev.global_bd)
                s.route_all = false, s.route_bds.clear();
            else
                s.route_bds.erase(ev.bd);
            return 0;
        }
        if (ev.global_bd)
            s.route_all = true;
        else
            s.route_bds.insert(ev.bd);
        // Known routes are replayed on each subscribe, also on a repeated one. They travel as an
        // event batch, which process() puts behind the answer.
        to_subscriber_locked(routes_of_locked(ev.global_bd, ev.bd), outs);
        return 0;
    // Changes nothing and only tells whether a client is registered.
    case 7:
        return s.registered ? 0 : SL_API_L2_EOF_ERR;
    case 8:
        // A client registering again keeps the state a departed one left.
        s.registered = true;
        s.eof = false;
        s.left = 0;
        return 0;
    case 9:
        if (!s.registered)
            return SL_API_L2_UNREGISTRATION_ERR;
        // The subscription survives this. Only opcode 4 ends it, or opcode 3 replaces it.
        drop_client_state_locked();
        return 0;
    case 10:
    case 11:
        if (!s.registered)
            return SL_API_L2_EOF_ERR;
        s.eof = true;
        return 0;
    default:
        return SL_API_EINVAL;
    }
}

// Adds or removes one route with mu held. All checks on the event come before the table is
// touched, so a rejected event leaves no trace. A route may be added only to a bridge domain the
// client has registered.
sl_api_errcode_t route_locked(const sl_api_l2rib_s &ev, std::vector<Out> &outs)
{
    L2 &s = l2();
    if (ev.event_type != 1 || (ev.obj_type != 2 && ev.obj_type != 3) || (ev.oper != 1 && ev.oper != 2))
        return SL_API_L2_ROUTE_INVALID_ARGS;
    if (ev.bd.empty())
        return SL_API_L2_ROUTE_BD_NAME_MISSING;
    if (!s.client_bds.count(ev.bd))
        return SL_API_L2_ROUTE_BD_NOT_REGISTERED;
    // has_mac separates an address that was never set from one that is all zeros.
    if (ev.obj_type == 2 && !ev.has_mac)
        return SL_API_L2_ROUTE_INVALID_ARGS;
    for (auto &nh : ev.nhs)
        if (nh.type != 2 && nh.type != 3)
            return SL_API_L2_ROUTE_INVALID_ARGS;
    RouteKey k = key_of(ev);
    // Removal goes by key alone, so next hops and labels need not match those of the stored route.
    // Removing an unknown route is an error.
    if (ev.oper == 2) {
        auto it = s.routes.find(k);
        if (it == s.routes.end())
            return SL_API_L2_ROUTE_INVALID_ARGS;
        s.routes.erase(it);
    } else {
        // The stored copy may later be replayed to a subscriber, so a result left from an earlier
        // use of the event is cleared. An add with a known key overwrites the whole route, next
        // hops included.
        sl_api_l2rib_s kept = ev;
        kept.result = 0;
        s.routes[k] = kept;
    }
    if (route_watched_locked(ev.bd)) {
        auto *b = new sl_api_batch_s(SlKind::L2);
        // The event keeps the operation of the request, which is how the subscriber tells an added
        // route from a removed one.
        auto e = std::make_unique<sl_api_l2rib_s>(ev);
        e->result = 0;
        b->l2.push_back({std::move(e), 0});
        to_subscriber_locked(b, outs);
    }
    return 0;
}

// Common path of both batch calls: regop selects registration requests, otherwise the entries are
// routes. A return of 0 means that the work is queued and that cb will bring the results. From
// then on the batch belongs to that work, which may even delete it.
sl_api_errcode_t process(sl_api_batch_t batch, bool regop, sl_api_batch_cb_t cb, uint64_t ctx)
{
    if (!is_kind(batch, SlKind::L2) || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready() != 0)
        return SL_API_NOT_AVAILABLE;
    // Only routes are refused up front. A registration batch has to pass without a client, since
    // it may be the one that registers it, so regop_locked checks each opcode.
    if (!regop) {
        std::lock_guard<std::mutex> g(lib().mu);
        if (!l2().registered)
            return SL_API_RPC_L2_ROUTE_CLIENT_NOT_REGISTERED;
    }
    post([batch, regop, cb, ctx] {
        std::vector<Out> events;
        sl_api_batch_t answer = batch;
        sl_api_errcode_t code = 0;
        {
            std::lock_guard<std::mutex> g(lib().mu);
            // Entries take effect in order, and later ones see what earlier ones did. One batch
            // can thus register the client with opcode 8 and then a bridge domain with opcode 1.
            for (auto &s : batch->l2) {
                if (s.obj) {
                    sl_api_batch_t own = nullptr;
                    // An entry that was added with an error is not carried out; that error becomes
                    // its result.
                    s.obj->result = s.err ? s.err
                                    : regop ? regop_locked(*s.obj, cb, ctx, events, &own)
                                            : route_locked(*s.obj, events);
                    if (own) {
                        // A subscription answers with its own batch.
                        delete answer;
                        answer = own;
                        // The loop must end here: the batch it walks over has just been deleted.
                        // Entries behind a successful subscription are therefore not carried out.
                        break;
                    }
                }
                // One failed entry marks the whole answer with SL_API_SOME_ERR. The exact code is
                // in that event's own result.
                if (s.err || !s.obj || s.obj->result)
                    code = SL_API_SOME_ERR;
            }
        }
        // The answer is placed before the events, so a subscriber sees the reply to its request
        // ahead of the routes it caused.
        std::vector<Out> outs{Out{cb, answer, code, ctx, true}};
        outs.insert(outs.end(), events.begin(), events.end());
        deliver(outs);
    });
    return 0;
}

}  // namespace

// The client left (mu held): its L2 registration, bridge domains and routes
// go once the L2 purge interval has passed, unless a client registers again
// first.
void l2_client_left_locked(uint64_t gen)
{
    L2 &s = l2();
    // While a departure is pending a second one is ignored, so it does not extend the interval.
    if (!s.registered || s.left)
        return;
    s.left = gen;
    // The interval is read now. A later "l2 purge" does not move a timer that is already running.
    post_after(std::chrono::seconds(s.purge), [gen] {
        std::lock_guard<std::mutex> g(lib().mu);
        L2 &now = l2();
        // Registering again sets left to 0, which disarms the timer. If departure 3 is followed by
        // a new registration and departure 4, the timer of 3 finds 4 and does nothing, and the
        // state waits for the timer of 4.
        if (now.left != gen)
            return;
        trace("purged the L2 state (%zu bridge domains, %zu routes): its client left", now.client_bds.size(),
              now.routes.size());
        // The trace above needs the counts, so the state is dropped after it and before the check
        // on the whole client.
        drop_client_state_locked();
        forget_client_if_purged_locked();
    });
}

bool l2_registered_locked()
{
    return l2().registered;
}

// One notification object of the control "l2 notify": "eoc:K" an end of
// content of kind K, "bd:NAME" a bridge domain added, "mac:BD:AFI" a MAC
// route of BD whose key address is of family AFI (families the daemon does
// not read included). Null for any other text.
std::unique_ptr<sl_api_l2rib_s> notify_object(const std::string &item)
{
    // Nine digits at most, so the largest value is 999999999. That fits in 32 bits and std::stoul
    // cannot overflow.
    auto num = [](const std::string &t, uint32_t *v) {
        if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *v = static_cast<uint32_t>(std::stoul(t));
        return true;
    };
    uint32_t v = 0;
    if (item.rfind("eoc:", 0) == 0)
        return num(item.substr(4), &v) ? eoc(v) : nullptr;
    if (item.rfind("bd:", 0) == 0 && item.size() > 3 && item.size() - 3 <= kMaxBdName)
        return bd_state(item.substr(3), 1);
    // The last colon separates the family, so a bridge domain may contain colons itself:
    // "mac:a:b:1" gives domain "a:b" and family 1. In "mac::1" the last colon is at position 4,
    // which means an empty name and is refused.
    size_t colon = item.rfind(':');
    if (item.rfind("mac:", 0) != 0 || colon <= 4 || colon - 4 > kMaxBdName || !num(item.substr(colon + 1), &v))
        return nullptr;
    auto e = std::make_unique<sl_api_l2rib_s>();
    e->event_type = 1;
    e->obj_type = 2;
    e->oper = 1;
    e->bd = item.substr(4, colon - 4);
    e->has_mac = true;
    // The MAC and IP addresses are fixed, so objects for the same bridge domain differ only in
    // family.
    e->mac = {0x02, 0, 0, 0, 0, 0x33};
    e->afi = v;
    e->ip = {10, 0, 0, 0x33};
    return e;
}

// Runs one control command and returns its reply text. "notify" and "bd" queue work and wait for
// it, and that work takes lib().mu, so the caller must not hold the mutex.
std::string l2_control(std::istream &in)
{
    std::string what, verb, name;
    in >> what;
    Lib &l = lib();
    if (what == "notify") {
        auto *b = new sl_api_batch_s(SlKind::L2);
        for (std::string item; in >> item;) {
            auto e = notify_object(item);
            // One bad item rejects the whole command and nothing is sent. The size is tested
            // before adding, so the 100th item is accepted and the 101st refused.
            if (!e || b->l2.size() >= 100) {
                delete b;
                return "error: l2 notify eoc:K|bd:NAME|mac:BD:AFI... (up to 100)";
            }
            b->l2.push_back({std::move(e), 0});
        }
        std::promise<bool> done;
        // Capturing by reference works because this function waits on the promise below, so its
        // locals outlive the work.
        post([&, b] {
            std::vector<Out> outs;
            bool sent;
            {
                std::lock_guard<std::mutex> g(l.mu);
                sent = l2().sub.cb && !b->l2.empty();
                if (sent)
                    to_subscriber_locked(b, outs);
            }
            // A batch that was not queued has no receiver and is freed here. outs is then empty.
            if (!sent)
                delete b;
            deliver(outs);
            // Set after deliver() has returned, so the reply to the control command does not
            // overtake that call.
            done.set_value(sent);
        });
        return done.get_future().get() ? "ok" : "error: no subscriber, or nothing to send";
    }
    if (what == "show") {
        std::lock_guard<std::mutex> g(l.mu);
        L2 &s = l2();
        std::ostringstream o;
        o << "registered " << (s.registered ? 1 : 0) << " eof " << (s.eof ? 1 : 0) << " bds "
          << s.platform_bds.size() << " registered_bds " << s.client_bds.size() << " routes " << s.routes.size()
          << " subscriber " << (s.sub.cb ? 1 : 0) << " purge " << s.purge;
        return o.str();
    }
    if (what == "purge") {
        uint32_t seconds;
        if (!(in >> seconds))
            return "error: l2 purge SECONDS";
        std::lock_guard<std::mutex> g(l.mu);
        l2().purge = seconds;
        return "ok";
    }
    in >> verb >> name;
    // Unknown commands end up here too and get the usage text.
    if (what != "bd" || (verb != "add" && verb != "del") || name.empty() || name.size() > kMaxBdName)
        return "error: l2 bd add|del NAME | l2 purge SECONDS | l2 notify ITEM... | l2 show";
    std::promise<bool> done;
    post([&, verb, name] {
        std::vector<Out> outs;
        bool changed;
        {
            std::lock_guard<std::mutex> g(l.mu);
            L2 &s = l2();
            // True only for a real change: adding a known name or deleting an unknown one gives
            // false, which becomes the error reply and sends no event.
            changed = verb == "add" ? s.platform_bds.insert(name).second : s.platform_bds.erase(name) > 0;
            if (changed && s.sub.cb) {
                auto *b = new sl_api_batch_s(SlKind::L2);
                // The client's own registration of this name and its routes stay as they are, even
                // when the platform's domain goes.
                b->l2.push_back({bd_state(name, verb == "add" ? 1 : 2), 0});
                to_subscriber_locked(b, outs);
            }
        }
        deliver(outs);
        done.set_value(changed);
    });
    return done.get_future().get() ? "ok" : "error: bridge domain " + std::string(verb == "add" ? "exists" : "unknown");
}

}  // namespace slapi

using namespace slapi;

extern "C" {

sl_api_errcode_t sl_api_max_l2_bd_reg_msg_per_batch(uint32_t *v)
{
    if (!v)
        return SL_API_EINVAL;
    // A nonzero fault is returned in place of the limit, and *v is left untouched.
    if (sl_api_errcode_t e = fault_of("sl_api_max_l2_bd_reg_msg_per_batch"))
        return e;
    *v = SL_API_L2_MAX_BD_REG_PER_BATCH;
    return 0;
}

sl_api_errcode_t sl_api_max_l2_routes_per_batch(uint32_t *v)
{
    if (!v)
        return SL_API_EINVAL;
    if (sl_api_errcode_t e = fault_of("sl_api_max_l2_routes_per_batch"))
        return e;
    *v = SL_API_L2_MAX_ROUTES_PER_BATCH;
    return 0;
}

sl_api_batch_t sl_api_l2rib_batch_ctor(uint32_t count, sl_api_errcode_t *err)
{
    return batch_make({SlKind::L2, SL_API_L2_MAX_ROUTES_PER_BATCH, SL_API_RPC_L2_ROUTE_TOO_MANY_MSGS}, count, err);
}

void sl_api_l2rib_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

sl_api_l2rib_t sl_api_l2rib_event_ctor(sl_api_errcode_t *err)
{
    set_err(err, 0);
    return new sl_api_l2rib_s();
}

void sl_api_l2rib_event_dtor(sl_api_l2rib_t ev)
{
    delete ev;
}

// On success the batch owns ev; on SL_API_EINVAL the caller keeps it. Unlike an interface batch,
// one made for no entries takes none.
sl_api_errcode_t sl_api_l2rib_batch_set_l2rib(sl_api_batch_t batch, sl_api_l2rib_t ev, sl_api_errcode_t err)
{
    if (!is_kind(batch, SlKind::L2) || batch->l2.size() >= batch->capacity)
        return SL_API_EINVAL;
    batch->l2.push_back({std::unique_ptr<sl_api_l2rib_s>(ev), err});
    return 0;
}

sl_api_errcode_t sl_api_l2rib_batch_process_regop(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return process(batch, true, cb, ctx);
}

sl_api_errcode_t sl_api_l2rib_batch_process_notify(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return process(batch, false, cb, ctx);
}

sl_api_errcode_t sl_api_l2rib_batch_get_l2rib_count(sl_api_batch_t batch, uint32_t *count)
{
    if (!is_kind(batch, SlKind::L2) || !count)
        return SL_API_EINVAL;
    *count = static_cast<uint32_t>(batch->l2.size());
    return 0;
}

// The returned object still belongs to the batch and must not be deleted by the caller. *err tells
// only whether the slot has an object; how its operation went is read with
// sl_api_l2rib_get_batch_op_result.
sl_api_l2rib_t sl_api_l2rib_batch_get_l2rib(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err)
{
    if (!is_kind(batch, SlKind::L2) || idx >= batch->l2.size()) {
        set_err(err, SL_API_EINVAL);
        return nullptr;
    }
    SlSlot<sl_api_l2rib_s> &s = batch->l2[idx];
    set_err(err, s.obj ? 0 : s.err ? s.err : SL_API_INTERNAL);
    return s.obj.get();
}

sl_api_errcode_t sl_api_l2rib_get_batch_op_result(sl_api_l2rib_t ev, sl_api_errcode_t *result)
{
    return SL_FIELD_OF(ev, result, result);
}

// Defines a setter. The check is an expression on the parameter v, evaluated before the write, so
// a refused value leaves the field as it was.
#define L2_SET(fn, field, check)                                                                                \
    sl_api_errcode_t fn(sl_api_l2rib_t ev, uint32_t v)                                                          \
    {                                                                                                           \
        if (!ev || !(check))                                                                                    \
            return SL_API_EINVAL;                                                                               \
        ev->field = v;                                                                                          \
        return 0;                                                                                               \
    }
// Defines a getter. The field is pasted behind "ev->", so it can also be an expression such as
// nhs.size().
#define L2_GET(fn, field)                                                                                       \
    sl_api_errcode_t fn(sl_api_l2rib_t ev, uint32_t *v)                                                         \
    {                                                                                                           \
        if (!ev || !v)                                                                                          \
            return SL_API_EINVAL;                                                                               \
        *v = ev->field;                                                                                         \
        return 0;                                                                                               \
    }
// Ranges are enforced when a value is set. Opcode 11 is accepted, for example, while 12 gives
// SL_API_EINVAL.
L2_SET(sl_api_l2rib_set_event_type, event_type, v == 1 || v == 2)
L2_GET(sl_api_l2rib_get_event_type, event_type)
L2_SET(sl_api_l2rib_regop_set_opcode, opcode, v >= 1 && v <= 11)
L2_GET(sl_api_l2rib_regop_get_opcode, opcode)
L2_SET(sl_api_l2rib_notify_set_oper, oper, v == 1 || v == 2)
L2_SET(sl_api_l2rib_notify_set_obj_type, obj_type, v >= 1 && v <= 5)
L2_SET(sl_api_l2rib_mac_notify_set_seqnum, seq, true)
L2_SET(sl_api_l2rib_imet_notify_set_encap_type, encap, v == 1 || v == 2)
L2_SET(sl_api_l2rib_imet_notify_set_key_eth_tag_id, eth_tag, true)
L2_SET(sl_api_l2rib_imet_notify_set_pmsi_label, label, true)
L2_SET(sl_api_l2rib_imet_notify_set_pmsi_tunnel_type, tunnel_type, v <= 7)
L2_SET(sl_api_l2rib_imet_notify_set_pmsi_tunnel_len, tunnel_len, v <= 16)
// A test can make the kind of a notification unreadable ("fault").
sl_api_errcode_t sl_api_l2rib_notify_get_obj_type(sl_api_l2rib_t ev, uint32_t *v)
{
    if (!ev || !v)
        return SL_API_EINVAL;
    if (sl_api_errcode_t e = fault_of("sl_api_l2rib_notify_get_obj_type"))
        return e;
    *v = ev->obj_type;
    return 0;
}
L2_GET(sl_api_l2rib_eoc_notify_get_eoc, eoc)
L2_GET(sl_api_l2rib_notify_get_oper, oper)
L2_GET(sl_api_l2rib_bd_notify_get_bdstate, bd_state)
L2_GET(sl_api_l2rib_mac_notify_get_afi, afi)
L2_GET(sl_api_l2rib_mac_notify_get_seqnum, seq)
L2_GET(sl_api_l2rib_notify_get_nh_count, nhs.size())
L2_GET(sl_api_l2rib_imet_notify_get_afi, afi)
L2_GET(sl_api_l2rib_imet_notify_get_encap_type, encap)
L2_GET(sl_api_l2rib_imet_notify_get_key_eth_tag_id, eth_tag)
L2_GET(sl_api_l2rib_imet_notify_get_pmsi_flags, pmsi_flags)
L2_GET(sl_api_l2rib_imet_notify_get_pmsi_label, label)
L2_GET(sl_api_l2rib_imet_notify_get_pmsi_tunnel_type, tunnel_type)
L2_GET(sl_api_l2rib_imet_notify_get_pmsi_tunnel_len, tunnel_len)
#undef L2_SET
#undef L2_GET

static sl_api_errcode_t set_name(std::string &dst, const char *name)
{
    if (!name)
        return SL_API_EINVAL;
    // Looks at no more than 33 bytes, so an overlong text is not scanned to its end. 32 characters
    // pass and 33 fail.
    if (strnlen(name, kMaxBdName + 1) > kMaxBdName)
        return SL_API_L2_ROUTE_BD_NAME_TOOLONG;
    dst = name;
    return 0;
}

sl_api_errcode_t sl_api_l2rib_regop_register_set_bdname(sl_api_l2rib_t ev, const char *name)
{
    if (!ev)
        return SL_API_EINVAL;
    sl_api_errcode_t e = set_name(ev->bd, name);
    // The shared helper reports an overlong name with the route code; a registration has a code of
    // its own.
    return e == SL_API_L2_ROUTE_BD_NAME_TOOLONG ? SL_API_L2_BD_REG_NAME_TOO_LONG : e;
}

sl_api_errcode_t sl_api_l2rib_regop_subscribe_set_global_bd(sl_api_l2rib_t ev, uint32_t all)
{
    if (!ev)
        return SL_API_EINVAL;
    // Any nonzero value selects all bridge domains, and the name in the event is then not used to
    // pick routes.
    ev->global_bd = all != 0;
    return 0;
}

sl_api_errcode_t sl_api_l2rib_regop_subscribe_set_bdname(sl_api_l2rib_t ev, const char *name)
{
    return ev ? set_name(ev->bd, name) : SL_API_EINVAL;
}

sl_api_errcode_t sl_api_l2rib_notify_set_bdname(sl_api_l2rib_t ev, const char *name)
{
    return ev ? set_name(ev->bd, name) : SL_API_EINVAL;
}

// Stores the key address together with its family: 4 bytes for family 1, otherwise 16. A null
// pointer gives SL_API_EINVAL, while a wrong size for family 2 gives SL_API_L2_ROUTE_INVALID_ARGS.
// On failure the event is unchanged.
static sl_api_errcode_t set_ip(sl_api_l2rib_t ev, uint32_t afi, const uint8_t *a, uint32_t size)
{
    if (!ev || !a || size != (afi == 1 ? 4u : 16u))
        return afi == 2 && ev && a ? sl_api_errcode_t(SL_API_L2_ROUTE_INVALID_ARGS) : sl_api_errcode_t(SL_API_EINVAL);
    ev->afi = afi;
    // All 16 bytes are part of the route key. Without clearing, an IPv4 address set over an IPv6
    // one would keep 12 old bytes and make a different key.
    ev->ip = {};
    memcpy(ev->ip.data(), a, size);
    return 0;
}

// Writes the most significant byte first, whatever the host's byte order: 0x0A000001 becomes 10,
// 0, 0, 1. rd32 is the inverse.
static void be32(uint32_t v, uint8_t out[4])
{
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
}

static uint32_t rd32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

sl_api_errcode_t sl_api_l2rib_mac_notify_set_macaddr(sl_api_l2rib_t ev, const uint8_t *mac, uint32_t size)
{
    if (!ev || !mac || size != 6)
        return ev && mac ? sl_api_errcode_t(SL_API_L2_ROUTE_INVALID_ARGS) : sl_api_errcode_t(SL_API_EINVAL);
    memcpy(ev->mac.data(), mac, 6);
    // route_locked refuses a type 2 route without this flag.
    ev->has_mac = true;
    return 0;
}

sl_api_errcode_t sl_api_l2rib_mac_notify_set_ipv4_addr(sl_api_l2rib_t ev, uint32_t addr)
{
    uint8_t a[4];
    be32(addr, a);
    return set_ip(ev, 1, a, 4);
}

sl_api_errcode_t sl_api_l2rib_mac_notify_set_ipv6_addr(sl_api_l2rib_t ev, const uint8_t *addr, uint32_t size)
{
    return set_ip(ev, 2, addr, size);
}

sl_api_errcode_t sl_api_l2rib_imet_notify_set_ipv4_addr(sl_api_l2rib_t ev, uint32_t addr)
{
    return sl_api_l2rib_mac_notify_set_ipv4_addr(ev, addr);
}

sl_api_errcode_t sl_api_l2rib_imet_notify_set_ipv6_addr(sl_api_l2rib_t ev, const uint8_t *addr, uint32_t size)
{
    return set_ip(ev, 2, addr, size);
}

// Has to come before the setters that take a next hop index, since event_at refuses an index
// beyond this count. Growing adds default next hops and keeps the existing ones; shrinking drops
// those at the end.
sl_api_errcode_t sl_api_l2rib_notify_set_nh_count(sl_api_l2rib_t ev, uint32_t count)
{
    if (!ev)
        return SL_API_EINVAL;
    if (count > SL_API_L2_MAX_NH)
        return SL_API_L2_ROUTE_INVALID_ARGS;
    ev->nhs.resize(count);
    return 0;
}

// Stores nothing: the next hops already exist after sl_api_l2rib_notify_set_nh_count, and this
// only confirms that the count agrees.
sl_api_errcode_t sl_api_l2rib_notify_set_nh_array(sl_api_l2rib_t ev, uint32_t count)
{
    if (!ev || count != ev->nhs.size())
        return SL_API_EINVAL;
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_set_nh_type(sl_api_l2rib_t ev, uint32_t idx, uint32_t type)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh) || (type != 2 && type != 3))
        return SL_API_EINVAL;
    nh->type = type;
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_set_nh_interface(sl_api_l2rib_t ev, uint32_t idx, const char *name)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh) || !name)
        return SL_API_EINVAL;
    if (strnlen(name, kMaxIntfName + 1) > kMaxIntfName)
        return SL_API_L2_ROUTE_INVALID_ARGS;
    nh->intf = name;
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_set_overlay_nh_ipv4_addr(sl_api_l2rib_t ev, uint32_t idx, uint32_t addr)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh))
        return SL_API_EINVAL;
    nh->afi = 1;
    // Clears what a former IPv6 address may have left behind the first four bytes.
    nh->ip = {};
    be32(addr, nh->ip.data());
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_set_overlay_nh_ipv6_addr(sl_api_l2rib_t ev, uint32_t idx, const uint8_t *addr,
                                                              uint32_t size)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh) || !addr)
        return SL_API_EINVAL;
    if (size != 16)
        return SL_API_L2_ROUTE_INVALID_ARGS;
    nh->afi = 2;
    memcpy(nh->ip.data(), addr, 16);
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_set_overlay_nh_l2_label(sl_api_l2rib_t ev, uint32_t idx, uint32_t label)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh))
        return SL_API_EINVAL;
    nh->l2_label = label;
    return 0;
}

// Each call appends a label, so the order of calls is the order of the labels. Calling it again
// does not replace an earlier label, and past SL_API_L2_MAX_L3_LABELS the call is refused.
sl_api_errcode_t sl_api_l2rib_notify_set_overlay_nh_l3_label(sl_api_l2rib_t ev, uint32_t idx, uint32_t label)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh))
        return SL_API_EINVAL;
    if (nh->l3_labels.size() >= SL_API_L2_MAX_L3_LABELS)
        return SL_API_L2_ROUTE_INVALID_ARGS;
    nh->l3_labels.push_back(label);
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_set_overlay_nh_rmac(sl_api_l2rib_t ev, uint32_t idx, const uint8_t *mac,
                                                         uint32_t size)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh) || !mac)
        return SL_API_EINVAL;
    if (size != 6)
        return SL_API_L2_ROUTE_INVALID_ARGS;
    memcpy(nh->rmac.data(), mac, 6);
    nh->has_rmac = true;
    return 0;
}

// A length of 0 clears the identifier, and id may then be null. tunnel_len is not changed here; it
// has its own setter.
sl_api_errcode_t sl_api_l2rib_imet_notify_set_pmsi_tunnel_id(sl_api_l2rib_t ev, const uint8_t *id, uint32_t len)
{
    if (!ev || (!id && len))
        return SL_API_EINVAL;
    if (len > 16)
        return SL_API_L2_ROUTE_INVALID_ARGS;
    ev->tunnel_id = {};
    if (len)
        memcpy(ev->tunnel_id.data(), id, len);
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_get_bdname(sl_api_l2rib_t ev, char *buf, uint32_t size)
{
    return ev ? copy_text(ev->bd, buf, size) : SL_API_EINVAL;
}

sl_api_errcode_t sl_api_l2rib_mac_notify_get_macaddr(sl_api_l2rib_t ev, uint8_t *buf, uint32_t size)
{
    // A larger buffer is fine when reading, whereas the setter wants exactly 6 bytes.
    if (!ev || !buf || size < 6)
        return SL_API_EINVAL;
    memcpy(buf, ev->mac.data(), 6);
    return 0;
}

sl_api_errcode_t sl_api_l2rib_mac_notify_get_ipv4_addr(sl_api_l2rib_t ev, uint32_t *addr)
{
    // The stored family must be IPv4. For a family other than 1 and 2, which "l2 notify mac:" can
    // produce, both address getters fail, so callers should read the family first.
    if (!ev || !addr || ev->afi != 1)
        return SL_API_EINVAL;
    *addr = rd32(ev->ip.data());
    return 0;
}

sl_api_errcode_t sl_api_l2rib_mac_notify_get_ipv6_addr(sl_api_l2rib_t ev, uint8_t *buf, uint32_t size)
{
    if (!ev || !buf || size < 16 || ev->afi != 2)
        return SL_API_EINVAL;
    memcpy(buf, ev->ip.data(), 16);
    return 0;
}

sl_api_errcode_t sl_api_l2rib_imet_notify_get_ipv4_addr(sl_api_l2rib_t ev, uint32_t *addr)
{
    return sl_api_l2rib_mac_notify_get_ipv4_addr(ev, addr);
}

sl_api_errcode_t sl_api_l2rib_imet_notify_get_ipv6_addr(sl_api_l2rib_t ev, uint8_t *buf, uint32_t size)
{
    return sl_api_l2rib_mac_notify_get_ipv6_addr(ev, buf, size);
}

sl_api_errcode_t sl_api_l2rib_mac_notify_get_esi(sl_api_l2rib_t ev, uint8_t *buf, uint32_t size)
{
    if (!ev || !buf || size < 10)
        return SL_API_EINVAL;
    memcpy(buf, ev->esi.data(), 10);
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_get_nh_type(sl_api_l2rib_t ev, uint32_t idx, uint32_t *type)
{
    // The pointer to member selects the field, so nh_word does the null and index checks for all
    // the plain 32-bit getters.
    return nh_word(ev, idx, type, &sl_api_l2_nh_s::type);
}

sl_api_errcode_t sl_api_l2rib_notify_get_nh_interface(sl_api_l2rib_t ev, uint32_t idx, char *buf, uint32_t size)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh))
        return SL_API_EINVAL;
    return copy_text(nh->intf, buf, size);
}

sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_afi(sl_api_l2rib_t ev, uint32_t idx, uint32_t *afi)
{
    return nh_word(ev, idx, afi, &sl_api_l2_nh_s::afi);
}

sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_ipv4_addr(sl_api_l2rib_t ev, uint32_t idx, uint32_t *addr)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh) || !addr || nh->afi != 1)
        return SL_API_EINVAL;
    *addr = rd32(nh->ip.data());
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_ipv6_addr(sl_api_l2rib_t ev, uint32_t idx, uint8_t *buf,
                                                              uint32_t size)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh) || !buf || size < 16 || nh->afi != 2)
        return SL_API_EINVAL;
    memcpy(buf, nh->ip.data(), 16);
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_encap_type(sl_api_l2rib_t ev, uint32_t idx, uint32_t *encap)
{
    return nh_word(ev, idx, encap, &sl_api_l2_nh_s::encap);
}

sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_l2_label(sl_api_l2rib_t ev, uint32_t idx, uint32_t *label)
{
    return nh_word(ev, idx, label, &sl_api_l2_nh_s::l2_label);
}

sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_l3_label_count(sl_api_l2rib_t ev, uint32_t idx, uint32_t *n)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh) || !n)
        return SL_API_EINVAL;
    *n = static_cast<uint32_t>(nh->l3_labels.size());
    return 0;
}

// k counts from zero in the order the labels were added and must be below the count returned by
// the getter above.
sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_l3_label(sl_api_l2rib_t ev, uint32_t idx, uint32_t k,
                                                             uint32_t *label)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh) || !label || k >= nh->l3_labels.size())
        return SL_API_EINVAL;
    *label = nh->l3_labels[k];
    return 0;
}

sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_rmac(sl_api_l2rib_t ev, uint32_t idx, uint8_t *buf,
                                                         uint32_t size)
{
    sl_api_l2_nh_s *nh;
    if (!event_at(ev, idx, &nh) || !buf || size < 6)
        return SL_API_EINVAL;
    memcpy(buf, nh->rmac.data(), 6);
    return 0;
}

sl_api_errcode_t sl_api_l2rib_imet_notify_get_pmsi_tunnel_id(sl_api_l2rib_t ev, uint8_t *buf, uint32_t size)
{
    if (!ev || !buf || size < 16)
        return SL_API_EINVAL;
    // All 16 bytes are copied whatever the identifier's length. The setter zeroes the bytes behind
    // a shorter one, and the length is read through its own getter.
    memcpy(buf, ev->tunnel_id.data(), 16);
    return 0;
}

}  // extern "C"

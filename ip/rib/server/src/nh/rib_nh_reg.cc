// Synchronous next-hop registrations and their resolution from the table.
#include "rib_nh_reg.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_stats.h"
#include "rib_util.h"

namespace {
// Exact match, allow default, and recurse (always set here).
constexpr uint32_t nh_reg_flags(uint32_t exact, uint32_t allow_default)
{
    // Any non-zero exact or allow_default gives the same bit, so a register with 1 and an
    // unregister with 2 meet on one key. Exact 0 with allow_default 5 gives 2 | 4 = 6.
    return (exact ? 1u : 0u) | (allow_default ? 2u : 0u) | 4u;
}

using nh_reg_key = std::tuple<uint32_t, rib_addr16_t, uint32_t, uint32_t>;
struct nh_reg_key_less {
    // The table id must stay the leading field: rib_nh_reg_table_counts walks one table as a
    // contiguous range of the map. Addresses then sort by unsigned bytes, and length and flags
    // break ties.
    bool operator()(const nh_reg_key &a, const nh_reg_key &b) const
    {
        if (std::get<0>(a) != std::get<0>(b))
            return std::get<0>(a) < std::get<0>(b);
        int c = memcmp(std::get<1>(a).b, std::get<1>(b).b, 16);
        if (c)
            return c < 0;
        return std::tie(std::get<2>(a), std::get<3>(a)) < std::tie(std::get<2>(b), std::get<3>(b));
    }
};

// Innermost: taken inside the table lock, never around it.
std::mutex g_nh_reg_mutex;
// Key to the ids of the clients watching it. No key is left with an empty set, because both
// removal paths erase the key along with its last client.
std::map<nh_reg_key, std::set<uint16_t>, nh_reg_key_less> g_nh_regs;

void nh_reg_debug(const char *what, const uint8_t *addr, uint32_t plen, uint32_t flags, const uint8_t *via,
                  uint32_t route_flags)
{
    // Leaves before any text is formatted, so a registration costs one test while next-hop
    // debugging is off.
    if (!rib_debug_on(RIB_DEBUG_NEXTHOP))
        return;
    char p[80], v[80];
    rib_prefix_text(addr, plen, p, sizeof p);
    // The via address is formatted as a full-length prefix and then cut at the slash, leaving the
    // bare address.
    rib_prefix_text(via, rib_db_max_prefix_len(), v, sizeof v);
    if (char *slash = strrchr(v, '/'))
        *slash = 0;
    char a[80];
    snprintf(a, sizeof a, "%s", p);
    char *slash = strrchr(a, '/');
    if (slash)
        *slash = 0;
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s %s %s/%d, flags - 0x%x, via %s (fl: 0x%x)", "rib_route_next_hop_register",
                   what, a, (int)plen, flags, v, route_flags);
}

// "name" or "name instance", each cut at 39 characters; the length counts
// the terminating zero.
void nh_reg_proto_name(const rib_proto_t *p, rib_nh_reg_result *res)
{
    // With name "bgp" and instance "100" the text is "bgp 100": n is 7 and name_len 8.
    int n = p->instance[0] ? snprintf(res->name, sizeof res->name, "%.39s %.39s", p->name, p->instance)
                           : snprintf(res->name, sizeof res->name, "%.39s", p->name);
    res->name_len = (uint8_t)(n + 1);
}

// The resolution of (addr, plen) in db; the caller holds the table.
uint32_t nh_reg_resolve(rib_db_t *db, const uint8_t *addr, uint32_t plen, bool exact, bool allow_default,
                        rib_nh_reg_result *res)
{
    // The lookup takes allow_default before exact, the reverse of this function's own parameters.
    rib_route_head_t *h = rib_server_routing_find_route_head(db, addr, plen, allow_default, exact);
    // An unresolved result still tells two cases apart by its metric: 0 when no route head
    // matched, UINT32_MAX when one matched but gave no next hop.
    res->metric = h ? UINT32_MAX : 0;
    if (!h)
        return 0;
    rib_next_hop_out o{};
    o.metric = UINT32_MAX;
    rib_addr16_t p = rib_addr16(h->prefix);
    // Recursion starts from the matched head's prefix, not from the address asked for: a /32
    // covered by a /16 is resolved as that /16. A caller that refuses the default route has that
    // refusal passed on here too.
    uint32_t ifh = rib_route_get_next_hop(db, p.b, h->prefix_length, 0, RIB_RECURSION_DEPTH,
                                          allow_default ? 0 : RIB_LOOKUP_NO_DEFAULT, &o);
    if (!ifh || !o.rhead)
        return 0;
    // Distance, route flags and protocol come from the first route of the matched head, while
    // gateway and metric come from the recursive lookup.
    const rib_route_proto_t *r = h->routes;
    memcpy(res->gateway, o.nh, 16);
    res->distance = r->distance;
    res->metric = o.metric;
    res->route_flags = r->route_flags;
    res->protoid = r->protoid;
    res->tableid = db->tableid;
    // A protocol missing from the table only leaves the name empty; the resolution still stands.
    rib_proto_t *proto = nullptr;
    if (rib_proto_lookup(&db->protos, r->protoid, &proto) == 0 && proto)
        nh_reg_proto_name(proto, res);
    return ifh;
}
}  // namespace

// Resolves first and then records, both before the table is released. An address that does not
// resolve is registered as well, so a return of 0 with *err 0 is a stored registration waiting for
// a route, and only *err tells a failure.
uint32_t rib_route_next_hop_register(uint32_t tableid, uint16_t client_id, const uint8_t *addr, uint32_t plen,
                                     uint32_t exact, uint32_t allow_default, uint32_t, rib_nh_reg_result *res,
                                     zumet *err)
{
    memset(res, 0, sizeof *res);
    // 0xffff stands for no protocol, and is what the caller sees on every failure and for an
    // unresolved address.
    res->protoid = 0xffff;
    // Checked before the client or the table is taken, so this return has nothing to release.
    if (plen > rib_db_max_prefix_len()) {
        *err = RIB_ERR_INVALID_ARG;
        return 0;
    }
    rib_client_t *c;
    // The client is taken before the table and released after it; rib_route_next_hop_unregister
    // keeps the same order.
    if ((*err = rib_client_lookup(client_id, 1, &c, "rib_route_next_hop_register")) != 0)
        return 0;
    rib_db_t *db;
    if ((*err = rib_db_create_db_fwd_ref_wrlookup(tableid, &db)) != 0) {
        rib_client_release(c, "rib_route_next_hop_register");
        return 0;
    }
    // Set on each request that gets this far, repeats included. The unregister functions below do
    // not clear it, even when the client's last registration goes.
    c->flags |= RIB_CLIENT_FLAG_NH_CLIENT;
    rib_addr16_t a = rib_addr16(addr);
    uint32_t ifh = nh_reg_resolve(db, a.b, plen, exact != 0, allow_default != 0, res);
    uint32_t flags = nh_reg_flags(exact, allow_default);
    bool added;
    {
        std::lock_guard<std::mutex> g(g_nh_reg_mutex);
        // The subscript creates the key if it is new, and second is true only if this client was
        // not yet in the set. That bool decides below whether a statistics reference is taken.
        added = g_nh_regs[nh_reg_key{tableid, a, plen, flags}].insert(client_id).second;
    }
    // One statistics reference per stored registration; a repeat counts
    // as a request only.
    rib_stats_nh_t *rec = nullptr;
    if (added)
        rib_stats_nh_registration_update(&db->ident, tableid, &c->stats, &rec, 0);
    else if ((rec = rib_stats_nh_find(&c->stats, tableid)) != nullptr) {
        rec->total_next_hop_reg++;
        rec->last_registration = rib_get_timestamp();
    }
    nh_reg_debug("ADD", a.b, plen, flags, res->gateway, res->route_flags);
    rib_db_release(db, "rib_route_next_hop_register");
    rib_client_release(c, "rib_route_next_hop_register");
    return ifh;
}

void rib_route_next_hop_unregister(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t exact,
                                   uint32_t allow_default, uint16_t client_id, zumet *err)
{
    rib_client_t *c;
    if ((*err = rib_client_lookup(client_id, 1, &c, "rib_route_next_hop_unregister")) != 0)
        return;
    rib_db_t *db;
    if ((*err = rib_db_lookup(tableid, &db, 1, "rib_route_next_hop_unregister")) != 0) {
        rib_client_release(c, "rib_route_next_hop_unregister");
        return;
    }
    rib_nh_reg_unregister_held(tableid, addr, plen, exact, allow_default, client_id, err);
    // Only an actual removal gives a statistics reference back; an unknown key returns its error
    // with the counters untouched.
    if (*err == 0) {
        rib_stats_nh_t *rec = rib_stats_nh_find(&c->stats, tableid);
        rib_stats_nh_unregister_update(&rec);
    }
    rib_db_release(db, "rib_route_next_hop_unregister");
    rib_client_release(c, "rib_route_next_hop_unregister");
}

// Records only: there is no resolution, statistics update or length check, and repeating a call
// changes nothing.
void rib_nh_reg_register_held(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t exact,
                              uint32_t allow_default, uint16_t client_id)
{
    std::lock_guard<std::mutex> g(g_nh_reg_mutex);
    g_nh_regs[nh_reg_key{tableid, rib_addr16(addr), plen, nh_reg_flags(exact, allow_default)}].insert(client_id);
}

void rib_nh_reg_unregister_held(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t exact,
                                uint32_t allow_default, uint16_t client_id, zumet *err)
{
    rib_addr16_t a = rib_addr16(addr);
    uint32_t flags = nh_reg_flags(exact, allow_default);
    bool removed = false;
    {
        std::lock_guard<std::mutex> g(g_nh_reg_mutex);
        auto it = g_nh_regs.find(nh_reg_key{tableid, a, plen, flags});
        // With clients 7 and 9 on a key, removing 7 leaves the key with 9, removing 9 erases the
        // key, and a further call reports RIB_ERR_NH_NOT_REGISTERED.
        if (it != g_nh_regs.end() && it->second.erase(client_id)) {
            removed = true;
            if (it->second.empty())
                g_nh_regs.erase(it);
        }
    }
    if (removed) {
        // A removal has no gateway to show, so the DELETE line carries an all-ones address and
        // route flags 0.
        uint8_t ones[16];
        memset(ones, 0xff, sizeof ones);
        nh_reg_debug("DELETE", a.b, plen, flags, ones, 0);
    }
    *err = removed ? 0 : RIB_ERR_NH_NOT_REGISTERED;
}

// The client id is not part of the key, so every key of every table is visited. The registration
// mutex is held throughout, so no table lock may be taken in this loop.
void rib_nh_notify_unregister_all_dbs(rib_client_t *c)
{
    std::lock_guard<std::mutex> g(g_nh_reg_mutex);
    for (auto it = g_nh_regs.begin(); it != g_nh_regs.end();) {
        if (it->second.erase(c->client_id)) {
            rib_stats_nh_t *rec = rib_stats_nh_find(&c->stats, std::get<0>(it->first));
            rib_stats_nh_unregister_update(&rec);
        }
        // Erasing invalidates the iterator, so the walk goes on from the one erase returns.
        it = it->second.empty() ? g_nh_regs.erase(it) : std::next(it);
    }
}

// Here flags is the packed key value, including the bit that is always set: an exact lookup
// without default is 5, not 1.
size_t rib_nh_reg_count(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t flags)
{
    std::lock_guard<std::mutex> g(g_nh_reg_mutex);
    auto it = g_nh_regs.find(nh_reg_key{tableid, rib_addr16(addr), plen, flags});
    return it == g_nh_regs.end() ? 0 : it->second.size();
}

void rib_nh_reg_table_counts(rib_db_t *db, uint32_t *resolved, uint32_t *unresolved)
{
    // Keys are copied so that the mutex is free again before the route lookups start. Keys are
    // counted, not clients: two clients watching the same address with the same flags add one.
    std::vector<nh_reg_key> keys;
    {
        std::lock_guard<std::mutex> g(g_nh_reg_mutex);
        // A zero address, length and flags form the lowest key the table can have, so the walk
        // starts at its first registration.
        for (auto it = g_nh_regs.lower_bound(nh_reg_key{db->tableid, rib_addr16_t{}, 0, 0});
             it != g_nh_regs.end() && std::get<0>(it->first) == db->tableid; ++it)
            keys.push_back(it->first);
    }
    *resolved = *unresolved = 0;
    for (const nh_reg_key &k : keys) {
        rib_nh_reg_result res{};
        uint32_t flags = std::get<3>(k);
        // Unpacks what nh_reg_flags packed: flags 6 gives exact false and allow_default true.
        bool ok = nh_reg_resolve(db, std::get<1>(k).b, std::get<2>(k), flags & 1u, flags & 2u, &res) != 0;
        ++*(ok ? resolved : unresolved);
    }
}

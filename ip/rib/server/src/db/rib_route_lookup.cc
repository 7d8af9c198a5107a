// Route, first-hop, local-address and listing lookups.
#include "rib_route_lookup.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_route_proto_path.h"
#include "rib_wire.h"
#include "tarnel/rib_tlv.h"

// Set by next_hop_of_head when a path's next hop belongs to another table, which this lookup does
// not enter.
#define RIB_ERR_OTHER_TABLE 0x42d2ae00u
// Returned by rib_best_local_address when the destination resolves to no route or interface.
#define RIB_ERR_NO_LOCAL_ADDR 11u

uint32_t rib_route_recursion_depth()
{
    return rib_db_hooks.routing_depth ? rib_db_hooks.routing_depth() : RIB_RECURSION_DEPTH;
}

namespace {
rib_route_head_t *lookup_head_of(radix_node_t *n) { return reinterpret_cast<rib_route_head_t *>(n); }

// The names of the client a synchronous lookup answers, copied so that
// the client is not held with the table; the RIB's own asks are the show
// back-end's.
struct asking_client {
    std::string name, node;
    zumet get(rib_client_id_t id, const char *fn)
    {
        // The RIB's own id is answered without a client lookup, so there is no reference to
        // release for it.
        if (id == RIB_CLIENT_ID_RIB) {
            name = "show_rib";
            return 0;
        }
        rib_client_t *c = nullptr;
        if (zumet rc = rib_client_lookup(id, 0, &c, fn); rc != 0)
            return rc;
        // A null name becomes an empty string, because a std::string must not be built from a null
        // pointer.
        name = c->proc_name ? c->proc_name : "";
        node = c->node_name ? c->node_name : "";
        rib_client_release(c, fn);
        return 0;
    }
};

// Compares just the bytes of the current address family, so the padding behind an IPv4 address has
// no influence.
bool all_bytes(const uint8_t *a, uint8_t v)
{
    for (uint32_t i = 0; i < rib_db_addr_len(); i++)
        if (a[i] != v)
            return false;
    return true;
}

// True when (prefix, len) lies inside (cover, clen).
bool covers(const uint8_t *cover, uint32_t clen, const uint8_t *prefix, uint32_t len)
{
    if (len < clen)
        return false;
    uint32_t bytes = clen / 8, bits = clen % 8;
    if (memcmp(cover, prefix, bytes) != 0)
        return false;
    // Besides saving work, this keeps a /128 cover from reading cover[16], one past the address.
    if (!bits)
        return true;
    uint8_t mask = (uint8_t)(0xFF << (8 - bits));
    return (cover[bytes] & mask) == (prefix[bytes] & mask);
}

// Returns buf, or a constant "?" when the conversion fails, so callers must use the result rather
// than buf.
const char *addr_text(const uint8_t *a, char *buf, size_t n)
{
    return inet_ntop(rib_db_afi() == 1 ? AF_INET : AF_INET6, a, buf, (socklen_t)n) ? buf : "?";
}

// Records a resolved path; false when the collection is full.
bool record_path(rib_db_t *db, rib_allocated_pathlist_t *pl, const rib_path_t *p)
{
    rib_alloc_plist_insert_args a{};
    a.nh = p->nh;
    a.ifh = p->ifh;
    a.metric = p->metric;
    a.infosrc = p->infosrc;
    a.nh_tableid = p->nh_tableid;
    a.nhid_handle = p->nhid_handle;
    a.path_flags = p->pub_flags;
    a.attr = p->attr;
    a.attr_len = p->attr_len;
    a.load_metric = p->load_metric;
    bool ok = rib_server_route_alloc_plist_insert(pl, db, &a) == 0;
    if (rib_debug_on(RIB_DEBUG_LOOKUP)) {
        char nh[64], src[64];
        if (ok)
            rib_debug_line(RIB_DEBUG_LOOKUP, "%s add path to path list, addr %s, source %s, metric %d, intf 0x%x",
                           rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr), addr_text(p->nh, nh, sizeof nh),
                           addr_text(p->infosrc, src, sizeof src), (int)p->metric, p->ifh);
        else
            rib_debug_line(RIB_DEBUG_LOOKUP, "%s coulnd't add path, over limit (%d), addr %s, intf 0x%x",
                           rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr), (int)db->max_paths,
                           addr_text(p->nh, nh, sizeof nh), p->ifh);
    }
    return ok;
}

// One head's paths in path-list order; the result is that of the last path
// examined unless an interface to match stops the walk.
uint32_t next_hop_of_head(rib_db_t *db, rib_route_head_t *h, const uint8_t *addr, uint32_t match_ifh, int depth,
                          uint32_t flags, rib_next_hop_out *out)
{
    // The head must have a route: r is used without a test. Just the first route on the head is
    // followed; backups of other protocols further down are not tried.
    const rib_route_proto_t *r = h->routes;
    uint32_t res = 0;
    for (uint32_t i = 0; r->pl && i < r->pl->count; i++) {
        const rib_path_t *p = &r->pl->paths[i];
        if (rib_debug_on(RIB_DEBUG_LOOKUP)) {
            char nh[INET6_ADDRSTRLEN], src[INET6_ADDRSTRLEN], intf[16];
            snprintf(intf, sizeof intf, "0x%x", p->ifh);
            rib_debug_line(RIB_DEBUG_LOOKUP, "%s retroute %p found path %s, intf %s (%s), source %s, metric %d",
                           rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr), (void *)h, addr_text(p->nh, nh, sizeof nh), intf,
                           p->ifh ? "Attached" : "Not Att", addr_text(p->infosrc, src, sizeof src), (int)p->metric);
        }
        // Filled in before the path is judged, so after a skipped path these outputs describe that
        // path. They mean something only together with a nonzero result, and
        // rib_route_get_next_hop clears rhead when there is none.
        out->rhead = h;
        memcpy(out->nh, p->nh, 16);
        memcpy(out->infosrc, p->infosrc, 16);
        // With flags zero no path is skipped here. With other flags set, PIC and backup paths are
        // passed over, except that one with a server backup id stays in unless 0x80 is set.
        if (flags && (p->pub_flags & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP)) &&
            ((flags & 0x80) || !(p->pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID))) {
            // Clearing res keeps an interface found for an earlier path from being returned as the
            // answer of this one.
            res = 0;
            continue;
        }
        bool direct = true;
        // A next hop in another table ends the resolution: the path's own interface, possibly 0,
        // is the result. err stays set even if a later path resolves, so callers look at it only
        // when the interface is 0.
        if (p->nh_tableid && p->nh_tableid != db->tableid) {
            res = p->ifh;
            out->err = RIB_ERR_OTHER_TABLE;
        } else if (p->ifh) {
            res = p->ifh;
            // An attached path forwards to the address itself.
            static const uint8_t zero[16] = {};
            if (memcmp(p->nh, zero, 16) == 0)
                memcpy(out->nh, addr, 16);
        } else {
            // A path without an interface is resolved through its next hop with one level less.
            // The inner call overwrites rhead, nh and infosrc, so the outputs end up describing
            // the hop at the bottom of the chain.
            res = rib_route_get_next_hop(db, p->nh, 0, match_ifh, depth - 1, flags, out);
            if (!res)
                continue;
            direct = false;
        }
        if (match_ifh && res != match_ifh) {
            res = 0;
            continue;
        }
        // Routes with bit 12 set report the address that was asked for as next hop, replacing
        // whatever the path or the recursion filled in.
        if (r->route_flags & (1u << 12))
            memcpy(out->nh, addr, 16);
        // UINT32_MAX marks the metric as unset, so the first path to get here sets it. The
        // recursion returns before this line runs, hence on a chain the innermost path's metric is
        // kept, not that of the outer route.
        if (out->metric == UINT32_MAX)
            out->metric = p->metric;
        // Paths reached by recursion were recorded by the inner call; recording the outer path too
        // would put an unresolved hop into the collection. A full collection ends the walk with
        // the current interface as result.
        if (direct && out->plist && !record_path(db, out->plist, p))
            break;
        // When a particular interface was asked for, the first path that matches it is the answer,
        // and a later mismatch must not clear it.
        if (match_ifh)
            break;
    }
    return res;
}

// Returns the first live head the subtree walk meets whose length is at most bound, or null.
// Returning 1 from the callback ends the walk.
rib_route_head_t *longer_prefix(rib_db_t *db, const uint8_t *addr, uint32_t len, uint32_t bound)
{
    struct ctx {
        uint32_t bound;
        rib_route_head_t *found;
    } c{bound, nullptr};
    radix_walk_subtree(
        &db->route_tree, addr, len,
        [](radix_node_t *n, void *arg) {
            auto *c = static_cast<ctx *>(arg);
            rib_route_head_t *h = lookup_head_of(n);
            if (!rib_route_head_is_live(h) || h->prefix_length > c->bound)
                return 0;
            c->found = h;
            return 1;
        },
        &c);
    return c.found;
}
}  // namespace

rib_addr16_t rib_addr16(const uint8_t *addr)
{
    // Zero-filled first, so an IPv4 address leaves the rest of the 16 bytes zero and can be
    // compared over the full width elsewhere.
    rib_addr16_t a{};
    memcpy(a.b, addr, rib_db_addr_len());
    return a;
}

const char *rib_prefix_text(const uint8_t *prefix, uint32_t len, char *buf, size_t n)
{
    char a[INET6_ADDRSTRLEN];
    if (!inet_ntop(rib_db_afi() == 1 ? AF_INET : AF_INET6, prefix, a, sizeof a))
        snprintf(a, sizeof a, "?");
    snprintf(buf, n, "%s/%u", a, len);
    return buf;
}

rib_route_head_t *rib_server_routing_find_route_head(rib_db_t *db, const uint8_t *addr, uint32_t len,
                                                     bool allow_default, bool exact)
{
    rib_route_head_t *h;
    if (exact) {
        h = rib_server_db_lookup_exact_route(db, addr, len);
    } else {
        radix_node_t *n = radix_longest_match(&db->route_tree, addr, len);
        // The tree can hold heads that are not live, so the best match may be unusable. Climbing
        // to the parents finds the next shorter covering prefix that is live.
        while (n && !rib_route_head_is_live(lookup_head_of(n)))
            n = radix_parent(&db->route_tree, n);
        h = n ? lookup_head_of(n) : nullptr;
    }
    // Applies to exact and longest matches alike: without allow_default the /0 head counts as not
    // found.
    if (h && h->prefix_length == 0 && !allow_default)
        return nullptr;
    return h;
}

uint32_t rib_route_get_next_hop(rib_db_t *db, const uint8_t *addr, uint32_t len, uint32_t match_ifh, int depth,
                                uint32_t flags, rib_next_hop_out *out)
{
    // Two limits are at work. depth bounds the length of one chain, which ends next hops that
    // resolve through each other. visits is shared by all branches through out and bounds their
    // total: two levels of 8 paths could otherwise mean 64 inner lookups. Callers therefore have
    // to start with a zeroed out.
    if (depth < 1 || ++out->visits > RIB_NEXT_HOP_MAX_VISITS)
        return 0;
    bool allow_default = !(flags & RIB_LOOKUP_NO_DEFAULT);
    uint8_t a[16];
    memcpy(a, addr, 16);  // the outputs may alias the address
    // A length of 0 asks for the host address, not for the default route.
    rib_route_head_t *h =
        rib_server_routing_find_route_head(db, a, len ? len : rib_db_max_prefix_len(), allow_default, false);
    const bool dbg = rib_debug_on(RIB_DEBUG_LOOKUP);
    char text[INET6_ADDRSTRLEN];
    if (dbg)
        addr_text(a, text, sizeof text);
    if (!h) {
        if (dbg)
            rib_debug_line(RIB_DEBUG_LOOKUP, "%s prefix %s, NULL head", rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr), text);
        return 0;
    }
    uint32_t ifh = next_hop_of_head(db, h, a, match_ifh, depth, flags, out);
    // A best match that yields no interface falls back to the default route, if permitted. Testing
    // def against h avoids walking the same paths twice when the best match already was the
    // default.
    if (!ifh && allow_default) {
        static const uint8_t zero[16] = {};
        rib_route_head_t *def = rib_server_db_lookup_exact_route(db, zero, 0);
        if (def && def != h)
            ifh = next_hop_of_head(db, def, a, match_ifh, depth, flags, out);
    }
    if (!ifh) {
        if (dbg)
            rib_debug_line(RIB_DEBUG_LOOKUP, "%s Resetting retroute because of default route, %s",
                           rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr), text);
        // The path walk left rhead pointing at the last head it tried; cleared here so that
        // callers can rely on it. err is kept, as it tells them why there is no answer.
        out->rhead = nullptr;
    }
    if (dbg)
        rib_debug_line(RIB_DEBUG_LOOKUP, "%s get next hop returning ifh %p retroute %p for %s",
                       rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr), (void *)(uintptr_t)ifh, (void *)out->rhead, text);
    return ifh;
}

// The flags select one of four searches: a range of lengths, longer prefixes, one exact prefix, or
// the best match for a host address. The recursive flag then resolves the found route further. On
// an error *out is not written, though *metric may already hold the route's own metric.
zumet rib_server_routing_route_lookup(rib_db_t *db, const uint8_t *addr, uint32_t len, uint32_t flags,
                                      uint32_t *metric, rib_route_head_t **out, rib_allocated_pathlist_t *plist)
{
    rib_route_head_t *h;
    uint32_t max = rib_db_max_prefix_len();
    if (rib_debug_on(RIB_DEBUG_LOOKUP)) {
        char text[INET6_ADDRSTRLEN];
        rib_debug_line(RIB_DEBUG_LOOKUP, "%s %s route lookup for %s/%d", rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr),
                       (flags & RIB_LOOKUP_RECURSIVE) ? "recursive" : "", addr_text(addr, text, sizeof text),
                       (int)(len & 0xFFFF));
    }
    if (flags & RIB_LOOKUP_RANGE) {
        // Range lookups pack two lengths into len: the low 16 bits are the prefix to search under,
        // the high 16 the longest length accepted. 0x00180010 searches under a /16 for prefixes up
        // to /24.
        uint32_t lo = len & 0xFFFF, hi = len >> 16;
        h = lo <= max ? longer_prefix(db, addr, lo, hi) : nullptr;
    } else if (flags & RIB_LOOKUP_LONGER) {
        h = len <= max ? longer_prefix(db, addr, len, max) : nullptr;
    } else if (len || (flags & RIB_LOOKUP_TAKE_LEN)) {
        h = len <= max ? rib_server_routing_find_route_head(db, addr, len, !(flags & RIB_LOOKUP_NO_DEFAULT), true)
                       : nullptr;
    } else {
        h = rib_server_routing_find_route_head(db, addr, max, !(flags & RIB_LOOKUP_NO_DEFAULT), false);
    }
    if (!h)
        return RIB_ERR_NOT_FOUND;
    *metric = h->routes->metric;
    if (flags & RIB_LOOKUP_RECURSIVE) {
        rib_next_hop_out o{};
        o.metric = UINT32_MAX;
        // One collection per request ("ALLOC PLIST"), the caller's when given.
        std::unique_ptr<rib_allocated_pathlist_t, void (*)(void *)> pl(
            plist ? nullptr : static_cast<rib_allocated_pathlist_t *>(calloc(1, sizeof(rib_allocated_pathlist_t))),
            free);
        if (!plist && !pl)
            RIB_NOMEM();
        o.plist = plist ? plist : pl.get();
        // A collection passed in by the caller is initialised here too, so callers need not
        // prepare it.
        rib_server_route_alloc_plist_init(o.plist, false);
        // Resolution starts from the prefix that was found, at its own length, rather than from
        // the address asked for.
        rib_addr16_t p = rib_addr16(h->prefix);
        uint32_t ifh = rib_route_get_next_hop(db, p.b, h->prefix_length, 0, rib_route_recursion_depth(),
                                              flags & RIB_LOOKUP_NO_DEFAULT, &o);
        // A caller that accepts unresolved routes still gets the head here when no interface was
        // found or the next hop lies in another table. If no path supplied a metric, it then
        // receives UINT32_MAX.
        if (!ifh) {
            if (o.err == RIB_ERR_OTHER_TABLE) {
                if (!(flags & RIB_LOOKUP_UNRESOLVED_OK))
                    return o.err;
            } else if (o.err) {
                return o.err;
            } else if (!(flags & RIB_LOOKUP_UNRESOLVED_OK)) {
                return RIB_ERR_NOT_FOUND;
            }
        }
        *metric = o.metric;
        if (rib_debug_on(RIB_DEBUG_LOOKUP)) {
            char text[INET6_ADDRSTRLEN];
            rib_debug_line(RIB_DEBUG_LOOKUP, "%s found path addr %s, recurse metric %d",
                           rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr), addr_text(o.nh, text, sizeof text), (int)o.metric);
        }
    }
    *out = h;
    return 0;
}

zumet rib_route_next_hop(rib_client_id_t client_id, uint32_t tableid, const uint8_t *addr, uint32_t len,
                         uint32_t ifh, uint32_t flags, uint32_t *out_ifh, uint8_t *out_nh, uint32_t *out_metric,
                         uint32_t *out_route_flags)
{
    asking_client who;
    // The names are copied and the client released before the table is looked up, so the two are
    // not held together.
    zumet rc = who.get(client_id, "rib_route_next_hop");
    if (rc != 0)
        return rc;
    rib_db_t *db;
    rc = rib_db_lookup(tableid, &db, 0, "rib_route_next_hop");
    if (rc != 0)
        return rc;
    rib_next_hop_out o{};
    o.metric = UINT32_MAX;
    rib_addr16_t a = rib_addr16(addr);
    // Longer lengths are cut to the family's maximum instead of being refused, so an IPv4 request
    // with 128 is handled as /32.
    if (len > rib_db_max_prefix_len())
        len = rib_db_max_prefix_len();
    if (rib_debug_on(RIB_DEBUG_LOOKUP)) {
        char text[INET6_ADDRSTRLEN];
        rib_debug_line(RIB_DEBUG_LOOKUP, "%s First hop address lookup for %s/%d, client %s %s",
                       rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr), addr_text(a.b, text, sizeof text), (int)len,
                       who.name.c_str(), who.node.c_str());
    }
    uint32_t found = rib_route_get_next_hop(db, a.b, len, ifh, rib_route_recursion_depth(), flags, &o);
    // The outputs are written just on success; on failure the caller's values stay as they were.
    // The route flags come from the head where resolution ended, not from the route that first
    // matched.
    if (found && o.rhead) {
        *out_ifh = found;
        memcpy(out_nh, o.nh, 16);
        *out_metric = o.metric;
        *out_route_flags = o.rhead->routes->route_flags;
    } else {
        rc = o.err ? o.err : RIB_ERR_NOT_FOUND;
    }
    rib_db_release(db, "rib_route_next_hop");
    return rc;
}

zumet rib_route_connected(uint32_t tableid, const uint8_t *addr, uint32_t *out_ifh, uint8_t *out_prefix,
                          uint32_t *out_len, uint32_t *out_route_flags)
{
    rib_db_t *db;
    zumet rc = rib_db_lookup(tableid, &db, 0, "rib_route_connected");
    if (rc != 0)
        return rc;
    rib_addr16_t a = rib_addr16(addr);
    // The default route is excluded as a starting point: an address covered by nothing more
    // specific is reported as not found.
    rib_route_head_t *start = rib_server_routing_find_route_head(db, a.b, rib_db_max_prefix_len(), false, false);
    rc = RIB_ERR_NOT_FOUND;
    // Up from the best match: a covering connected or local route answers
    // through a path on an interface the best match also uses.
    for (radix_node_t *n = start ? &start->node : nullptr; n && rc; n = radix_parent(&db->route_tree, n)) {
        rib_route_head_t *h = lookup_head_of(n);
        const rib_route_proto_t *r = h->routes;
        if (!rib_route_head_is_live(h) || !(r->route_flags & 3))
            continue;
        for (uint32_t i = 0; i < r->pl->count && rc; i++) {
            uint32_t ifh = r->pl->paths[i].ifh;
            // On the best match itself a path with an interface is enough. On a covering route,
            // the interface must also appear among the best match's paths: if that uses interface
            // 5, a covering route on 7 is passed over. Paths without an interface do not answer.
            bool ok = ifh && h == start;
            for (uint32_t k = 0; ifh && !ok && k < start->routes->pl->count; k++)
                ok = start->routes->pl->paths[k].ifh == ifh;
            if (!ok)
                continue;
            *out_ifh = ifh;
            memcpy(out_prefix, h->prefix, 16);
            *out_len = h->prefix_length;
            *out_route_flags = r->route_flags;
            rc = 0;
        }
    }
    rib_db_release(db, "rib_route_connected");
    return rc;
}

zumet rib_route_lookup(uint32_t tableid, const uint8_t *addr, uint32_t len, uint32_t flags, uint8_t *rec,
                       size_t room, size_t *used)
{
    *used = 0;
    rib_db_t *db;
    zumet rc = rib_db_lookup(tableid, &db, 0, "rib_route_lookup");
    if (rc != 0)
        return rc;
    rib_addr16_t a = rib_addr16(addr);
    uint32_t metric = UINT32_MAX;
    rib_route_head_t *h = nullptr;
    rc = rib_server_routing_route_lookup(db, a.b, len, flags, &metric, &h);
    if (rc == 0) {
        // Lookup flags that shape the copy: backups (0x80), communities
        // (0x1000), no path cap (0x800), quarantine paths (0x20).
        uint32_t n = room > UINT32_MAX ? UINT32_MAX : (uint32_t)room;
        if (rib_db_hooks.redist_lookup_record_put(rec, db, h, &n, flags)) {
            // The record's metric is the lookup's (the recursion's, or -1).
            const size_t d = rib_db_afi() == 1 ? 16 : 0;
            // Written over the metric already in the record. The offset past the header is 52 for
            // IPv6 and 16 less, 36, for IPv4, so a change of the record layout has to be followed
            // here.
            put32(rec + RIB_TLV_HDR_LEN + 52 - d, metric);
            *used = n;
            rib_debug_line(RIB_DEBUG_LOOKUP, "%s (%d) paths in client route", rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr),
                           (int)rec[RIB_TLV_HDR_LEN + 3]);
        } else {
            rc = RIB_ERR_NOMEM;
        }
    }
    rib_db_release(db, "rib_route_lookup");
    return rc;
}

// Finds the source address to use towards dest. io_ifh carries a wanted interface in and the
// chosen one out. A return of 0 does not promise an address: without one, out_addr stays all ones
// and io_ifh 0.
zumet rib_best_local_address(rib_client_id_t client_id, uint32_t tableid, const uint8_t *dest, uint8_t *out_addr,
                             uint32_t *io_ifh, uint32_t *connected)
{
    // Saved before the outputs are reset, because the hint arrives in the same variable that
    // returns the answer.
    uint32_t hint = *io_ifh;
    *io_ifh = 0;
    *connected = 0;
    memset(out_addr, 0xFF, 16);
    asking_client who;
    zumet rc = who.get(client_id, "rib_best_local_address");
    if (rc != 0)
        return rc;
    rib_db_t *db;
    rc = rib_db_lookup(tableid, &db, 0, "rib_best_local_address");
    if (rc != 0)
        return rc;
    rib_addr16_t d = rib_addr16(dest);
    if (rib_debug_on(RIB_DEBUG_LOOKUP)) {
        char text[INET6_ADDRSTRLEN];
        rib_debug_line(RIB_DEBUG_LOOKUP, "%s Best local address lookup for %s/%d, client %s %s",
                       rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr), addr_text(d.b, text, sizeof text),
                       (int)rib_db_max_prefix_len(), who.name.c_str(), who.node.c_str());
    }
    const uint8_t *answer = nullptr;
    uint32_t ifh = 0;
    // All-ones and all-zero destinations are not looked up in the table. The hinted interface's
    // first address answers, and without a hint there is no answer.
    if (all_bytes(d.b, 0xFF) || all_bytes(d.b, 0)) {
        if (hint) {
            ifh = hint;
            answer = rib_interface_db_get_first_addr(db->ifaddrs, hint);
        }
    } else {
        rib_next_hop_out o{};
        o.metric = UINT32_MAX;
        // The hint is passed as the interface to match, so a route through another interface does
        // not count as found.
        ifh = rib_route_get_next_hop(db, d.b, 0, hint, rib_route_recursion_depth(), 0, &o);
        if (!ifh || !o.rhead) {
            char text[64];
            RIB_ERRMSG(err_lookup, tableid, rib_prefix_text(d.b, rib_db_max_prefix_len(), text, sizeof text),
                       (int)rib_db_max_prefix_len(), hint, "rib_best_local_address");
            rib_db_release(db, "rib_best_local_address");
            return RIB_ERR_NO_LOCAL_ADDR;
        }
        const rib_route_proto_t *rr = o.rhead->routes;
        // Route flag bit 0 marks the connected case: the head's own prefix is returned as the
        // address, with no query to the interface table.
        if (rr->route_flags & 1) {
            answer = o.rhead->prefix;
            *connected = 1;
        } else if (rib_db_afi() == 2 && o.nh[0] == 0xFE && (o.nh[1] & 0xC0) == 0x80) {
            rib_debug_line(RIB_DEBUG_LOOKUP, "%s Best local address lookup got link local addr",
                           rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr));
            answer = rib_interface_db_get_first_addr(db->ifaddrs, ifh);
        } else {
            rib_addr16_t found = rib_addr16(o.rhead->prefix);
            // The next hop is looked up a second time when the route lacks bit 1 and the next hop
            // is a real address, not all ones or zeros. The result decides which prefix the local
            // address should be near.
            if (!(rr->route_flags & 2) && !all_bytes(o.nh, 0xFF) && !all_bytes(o.nh, 0)) {
                rib_next_hop_out o2{};
                o2.metric = UINT32_MAX;
                // A separate output struct is used because o.nh is the address being looked up,
                // and because visits, err and metric have to start fresh.
                uint32_t via = rib_route_get_next_hop(db, o.nh, 0, 0, rib_route_recursion_depth(), 0, &o2);
                if (via && o2.rhead && (o2.rhead->routes->route_flags & 1)) {
                    answer = o2.rhead->prefix;
                    *connected = 1;
                } else if (via && o2.rhead && (o2.rhead->routes->route_flags & 2)) {
                    // Interface and prefix are replaced together, since the search below looks for
                    // the address on that interface that best matches that prefix.
                    ifh = via;
                    found = rib_addr16(o2.rhead->prefix);
                }
            }
            if (!answer)
                answer = rib_interface_db_best_match_addr(db->ifaddrs, ifh, found.b);
        }
    }
    // The platform's own interface addresses are not known here: an
    // interface without an address in the table gives no answer.
    if (answer) {
        // Copies just the family's address length, so for IPv4 the bytes behind the address keep
        // the 0xFF set at the start.
        memcpy(out_addr, answer, rib_db_addr_len());
        *io_ifh = ifh;
        char text[INET6_ADDRSTRLEN];
        rib_debug_line(RIB_DEBUG_LOOKUP, "%s Best local address lookup returning %s",
                       rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr), addr_text(out_addr, text, sizeof text));
    } else {
        rib_debug_line(RIB_DEBUG_LOOKUP, "%s Best local address lookup returning NULLIF handle",
                       rib_debug_pre(RIB_DEBUG_LOOKUP, nullptr));
    }
    rib_db_release(db, "rib_best_local_address");
    return 0;
}

// The result is 0 for every table; the lookup serves to report through err whether the table can
// be had. The reference is given back only if it was obtained.
uint32_t rib_default_netsource(uint32_t tableid, zumet *err)
{
    rib_db_t *db;
    *err = rib_db_lookup(tableid, &db, 0, "rib_default_netsource");
    if (*err == 0)
        rib_db_release(db, "rib_default_netsource");
    return 0;
}

// Lists live routes in tree order, one page per call. To continue, a caller passes the last prefix
// it received as start with inclusive false. count, more and used are reset first, so they hold on
// error returns too.
zumet rib_get_routes(const rib_get_routes_args *a, uint8_t *data, size_t room, uint32_t *count, bool *more,
                     size_t *used)
{
    *count = 0;
    *more = false;
    *used = 0;
    rib_db_t *db;
    zumet rc = rib_db_lookup(a->tableid, &db, 0, "rib_get_routes");
    if (rc != 0)
        return rc;
    uint32_t max = rib_db_max_prefix_len();
    rib_protoid_td pid = rib_proto_find_index(&db->protos, a->proto_name, a->instance);
    bool named = a->proto_name[0] != '\0';
    // A named instance that does not exist, or a length beyond the family's maximum, matches
    // nothing and yields an empty list with success. A name without an instance goes on, to be
    // compared by name in the loop.
    if ((pid == RIB_PROTOID_NONE && named && a->instance[0]) || a->start_len > max || a->filter_len > max) {
        rib_db_release(db, "rib_get_routes");
        return 0;
    }
    rib_addr16_t start = rib_addr16(a->start), filter = rib_addr16(a->filter);
    // An all-zero filter address switches off the address comparison, but filter_len still applies
    // as a minimum length.
    bool filtered = !all_bytes(filter.b, 0);
    radix_node_t *n = nullptr;
    if (a->inclusive) {
        // The start head is taken even if it is not live, since it is just a position; the loop
        // skips it. If there is none, the walk begins at the next key.
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, start.b, a->start_len);
        n = h ? &h->node : nullptr;
    }
    if (!n)
        n = radix_next_key(&db->route_tree, start.b, a->start_len);
    for (; n; n = radix_next(&db->route_tree, n)) {
        rib_route_head_t *h = lookup_head_of(n);
        if (!rib_route_head_is_live(h) || h->prefix_length < a->filter_len ||
            (filtered && !covers(filter.b, a->filter_len, h->prefix, h->prefix_length)))
            continue;
        if (pid != RIB_PROTOID_NONE) {
            // Judged by the first route on the head: a prefix where the protocol merely holds a
            // later route is not listed.
            if (h->routes->protoid != pid)
                continue;
        } else if (named) {
            rib_proto_t *p = nullptr;
            // Without a resolved protocol id the bare name is compared, so routes from several
            // instances sharing that name are listed.
            if (rib_proto_lookup(&db->protos, h->routes->protoid, &p) != 0 || strcmp(p->name, a->proto_name) != 0)
                continue;
        }
        uint32_t n_used = room - *used > UINT32_MAX ? UINT32_MAX : (uint32_t)(room - *used);
        // Reached after the filters, so more means that a further matching route exists which did
        // not fit. If the very first record is too big for the buffer, count is 0 and more is
        // true.
        if (*count >= a->max_routes || !rib_db_hooks.redist_lookup_record_put(data + *used, db, h, &n_used, 0)) {
            *more = true;
            break;
        }
        *used += n_used;
        (*count)++;
    }
    rib_db_release(db, "rib_get_routes");
    return 0;
}

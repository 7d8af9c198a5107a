// Next-hop registration requests: commands 20 and 21, a closing client's
// registrations, and the RIB's own registrations of recursive paths.
#include "rib_server_nh_reg.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "rib_client.h"
#include "rib_client_nh.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_server_nh_db.h"
#include "rib_server_nh_notify.h"
#include "rib_util.h"

namespace {
// Exact match, allow default, and recurse (always set here).
constexpr uint32_t nh_reg_flags(uint32_t exact, uint32_t allow_default)
{
    // Registering and unregistering both build their flags here, because the flags are part of the
    // key an entry is found by. Unregistering with another exact or allow_default value than the
    // one registered looks for a different entry.
    return (exact ? RIB_NH_FLAG_EXACT : 0u) | (allow_default ? RIB_NH_FLAG_ALLOW_DEFAULT : 0u) | RIB_NH_FLAG_RECURSE;
}

void nh_reg_debug(const char *what, const uint8_t *addr, uint32_t plen, uint32_t flags, const uint8_t *via,
                  uint32_t route_flags)
{
    if (!rib_debug_on(RIB_DEBUG_NEXTHOP))
        return;
    char a[80], v[80];
    rib_prefix_text(addr, plen, a, sizeof a);
    // The prefix text carries its own length, which is cut off because the debug line prints the
    // length separately.
    if (char *slash = strrchr(a, '/'))
        *slash = 0;
    rib_prefix_text(via, rib_db_max_prefix_len(), v, sizeof v);
    if (char *slash = strrchr(v, '/'))
        *slash = 0;
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s %s %s/%d, flags - 0x%x, via %s (fl: 0x%x)", "rib_route_next_hop_register",
                   what, a, (int)plen, flags, v, route_flags);
}

// "name" or "name instance", each cut at 39 characters; the length counts
// the terminating zero.
void nh_reg_proto_name(const rib_proto_t *p, rib_nh_reg_result *res)
{
    int n = p->instance[0] ? snprintf(res->name, sizeof res->name, "%.39s %.39s", p->name, p->instance)
                           : snprintf(res->name, sizeof res->name, "%.39s", p->name);
    // For example, "static" with instance "one" gives "static one", 10 characters, and a name_len
    // of 11. The precision limits keep the text to 79 characters at most, so the length fits in 8
    // bits.
    res->name_len = (uint8_t)(n + 1);
}
}  // namespace

// Resolves the address, fills the reply from the covering route and records the client's
// registration, all under one hold of the next-hop mutex so that no change can slip in between the
// answer and the registration. Client, table and next-hop mutex are taken in that order and
// released in reverse. It returns the outgoing interface, or 0 if the request failed or the next
// hop is unresolved.
uint32_t rib_route_next_hop_register(uint32_t tableid, uint16_t client_id, const uint8_t *addr, uint32_t plen,
                                     uint32_t exact, uint32_t allow_default, uint32_t, rib_nh_reg_result *res,
                                     zumet *err)
{
    // Filled in before any check, so an early return or an unresolved next hop leaves a zeroed
    // reply with protoid 0xffff.
    memset(res, 0, sizeof *res);
    res->protoid = 0xffff;
    if (plen > rib_db_max_prefix_len()) {
        *err = RIB_ERR_INVALID_ARG;
        return 0;
    }
    rib_client_t *c;
    if ((*err = rib_client_lookup(client_id, 1, &c, "rib_route_next_hop_register")) != 0)
        return 0;
    rib_db_t *db;
    if ((*err = rib_db_create_db_fwd_ref_wrlookup(tableid, &db)) != 0) {
        // The client was already looked up, so this early return has to release it.
        rib_client_release(c, "rib_route_next_hop_register");
        return 0;
    }
    c->flags |= RIB_CLIENT_FLAG_NH_CLIENT;
    rib_addr16_t a = rib_addr16(addr);
    uint32_t flags = nh_reg_flags(exact, allow_default);
    rib_server_nh_db_t *nh_db = rib_server_nh_db_get(db, true);
    rib_server_nh_db_lock(nh_db, "rib_route_next_hop_register");
    rib_nh_resolution r;
    rib_nh_lookup(db, a.b, plen, flags, &r);
    uint32_t ifh = 0;
    // Three outcomes: 0 when no route head was found, UINT32_MAX when one was found but the next
    // hop does not resolve through it, and the route's metric, set below, when it does.
    res->metric = r.rthead ? UINT32_MAX : 0;
    if (r.resolved) {
        const rib_route_proto_t *rt = r.rthead->routes;
        ifh = r.ifh;
        memcpy(res->gateway, r.gateway, 16);
        res->distance = rt->distance;
        res->metric = (rt->route_flags & 0x4000u) ? r.alt_metric : r.metric;
        res->route_flags = rt->route_flags;
        res->protoid = rt->protoid;
        res->tableid = r.tableid;
        // If the protocol is not found, the name stays empty and name_len stays 0, while the rest
        // of the reply is still valid.
        rib_proto_t *proto = nullptr;
        if (rib_proto_lookup(&db->protos, rt->protoid, &proto) == 0 && proto)
            nh_reg_proto_name(proto, res);
    }
    rib_nh_db_add_args args{};
    args.addr = a.b;
    args.plen = plen;
    args.reg_flags = flags;
    args.origin = 0;
    // The lookup may return a head without having resolved, so the head is passed on only for a
    // resolved next hop.
    args.rthead = r.resolved ? r.rthead : nullptr;
    args.copy_resolution = true;
    args.res = &r;
    args.client = c;
    args.sync = true;
    *err = rib_nh_notify_db_add(nh_db, &args, nullptr);
    if (*err == 0)
        nh_reg_debug("ADD", a.b, plen, flags, res->gateway, res->route_flags);
    // Every synchronously registering client gets the convergence markers.
    rib_server_nh_db_converge_client_add(nh_db, c);
    rib_server_nh_db_unlock(nh_db, "rib_route_next_hop_register");
    rib_db_release(db, "rib_route_next_hop_register");
    rib_client_release(c, "rib_route_next_hop_register");
    return ifh;
}

// Removes one client's registration, found by address, length and flags. A table without next-hop
// state gives the same RIB_ERR_NH_NOT_REGISTERED as a key that matches nothing, and that state is
// not created just to search it.
void rib_route_next_hop_unregister(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t exact,
                                   uint32_t allow_default, uint16_t client_id, zumet *err)
{
    rib_db_t *db;
    if ((*err = rib_db_lookup(tableid, &db, 1, "rib_route_next_hop_unregister")) != 0)
        return;
    rib_addr16_t a = rib_addr16(addr);
    uint32_t flags = nh_reg_flags(exact, allow_default);
    bool removed = false;
    if (rib_server_nh_db_t *nh_db = rib_server_nh_db_get(db, false)) {
        rib_server_nh_db_lock(nh_db, "rib_route_next_hop_unregister");
        rib_nh_notify_db_delete_by_addr(nh_db, nullptr, a.b, plen, flags, client_id, &removed);
        rib_server_nh_db_unlock(nh_db, "rib_route_next_hop_unregister");
    }
    if (removed) {
        // A removal has no gateway to show, so the debug line prints an all-ones address in its
        // place.
        uint8_t ones[16];
        memset(ones, 0xff, sizeof ones);
        nh_reg_debug("DELETE", a.b, plen, flags, ones, 0);
    }
    *err = removed ? 0 : RIB_ERR_NH_NOT_REGISTERED;
    rib_db_release(db, "rib_route_next_hop_unregister");
}

namespace {
// Removes the client from every entry of the tree; an entry freed on the
// way does not break the walk (the next one is taken first).
void unregister_all_tree(rib_server_nh_db_t *nh_db, rib_nh_tree_t &t, uint16_t id)
{
    for (auto it = t.begin(); it != t.end();) {
        rib_server_nh_entry_t *e = *it++;
        bool removed;
        // The removed result is ignored, as the client need not be registered on every entry.
        rib_nh_notify_db_delete(nh_db, nullptr, e, id, &removed);
    }
}

int unregister_all_table(rib_db_t *db, void *arg)
{
    auto *c = static_cast<rib_client_t *>(arg);
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (!nh_db)
        return 0;
    rib_server_nh_db_lock(nh_db, "rib_nh_notify_unregister_all_dbs");
    unregister_all_tree(nh_db, nh_db->res_nh_db_avl, c->client_id);
    unregister_all_tree(nh_db, nh_db->unres_nh_db_avl, c->client_id);
    // The convergence list keeps a pointer to the client, which rib_server_nh_notify_send_converge
    // follows, so the client has to leave it before it goes away.
    rib_server_nh_db_converge_client_remove(nh_db, c);
    rib_server_nh_db_unlock(nh_db, "rib_nh_notify_unregister_all_dbs");
    return 0;
}
}  // namespace

void rib_nh_notify_unregister_all_dbs(rib_client_t *c)
{
    int rc = rib_db_walk_all(unregister_all_table, c, 0, "rib_nh_notify_unregister_all_dbs");
    if (rc != 0)
        RIB_ERRMSG(nexthops_traverse, c->proc_name, "table walk failed");
    // Queued markers are freed after the walk, because a table not yet walked could still queue
    // another one. The client's mutex is not held during the walk either: notification takes it
    // inside the next-hop mutex, and the opposite order could deadlock.
    rib_pthread_mutex_lock(c->mutex, "rib_nh_notify_unregister_all_dbs");
    rib_client_nh_converge_updates_free(c);
    rib_pthread_mutex_unlock(c->mutex, "rib_nh_notify_unregister_all_dbs");
}

void rib_nh_reg_table_counts(rib_db_t *db, uint32_t *resolved, uint32_t *unresolved)
{
    *resolved = *unresolved = 0;
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (!nh_db)
        return;
    // Both sizes are read under one hold, so an entry moving between the trees is not counted
    // twice or missed.
    rib_server_nh_db_lock(nh_db, "rib_nh_reg_table_counts");
    *resolved = (uint32_t)nh_db->res_nh_db_avl.size();
    *unresolved = (uint32_t)nh_db->unres_nh_db_avl.size();
    rib_server_nh_db_unlock(nh_db, "rib_nh_reg_table_counts");
}

// Registers a path's next hop for the RIB itself, as a full-length address that may resolve
// through the default route. The next-hop mutex must be held. A return of 0 does not prove that it
// was registered: a next hop that loops also returns 0, with loop set and nothing added.
zumet rib_server_add_path_to_nh_db_no_lock(rib_db_t *db, rib_route_head_t *, rib_path_t *path, bool *loop)
{
    *loop = false;
    const uint32_t plen = rib_db_max_prefix_len();
    const uint32_t flags = RIB_NH_FLAG_ALLOW_DEFAULT | RIB_NH_FLAG_RECURSE;
    rib_server_nh_db_t *nh_db = rib_server_nh_db_get(db, true);
    rib_nh_resolution r;
    rib_nh_lookup(db, path->nh, plen, flags, &r);
    if (r.loop) {
        *loop = true;
        return 0;
    }
    rib_route_head_t *cover = r.resolved ? r.rthead : nullptr;
    // The lookup result picks the tree to search: resolved entries are in one, unresolved ones in
    // the other.
    rib_server_nh_entry_t *e =
        rib_nh_tree_find(cover ? nh_db->res_nh_db_avl : nh_db->unres_nh_db_avl, path->nh, plen, flags);
    if (e && e->rthead != cover) {
        // Placed by an earlier event: it follows the lookup.
        if (e->rthead)
            rib_server_del_nh_entry_from_route_head(e->rthead, db, e);
        rib_server_nh_event_move_nh_entry(nh_db, e, cover != nullptr);
        if (cover)
            rib_server_add_nh_entry_to_route_head(cover, db, e);
    }
    rib_nh_db_add_args a{};
    a.addr = path->nh;
    a.plen = plen;
    a.reg_flags = flags;
    a.origin = 1;
    a.rthead = cover;
    a.path = path;
    a.client = nullptr;
    a.sync = true;
    zumet rc = rib_nh_notify_db_add(nh_db, &a, e ? &e : nullptr);
    if (rc != 0)
        RIB_ERRMSG(nh_db_add, zumet_strerror(rc));
    return rc;
}

zumet rib_server_add_path_to_nh_db(rib_db_t *db, rib_route_head_t *h, rib_path_t *path, bool *loop)
{
    // The mutex lives in the next-hop database, so that has to exist before it can be locked.
    rib_server_nh_db_t *nh_db = rib_server_nh_db_get(db, true);
    rib_server_nh_db_lock(nh_db, "rib_server_add_path_to_nh_db");
    zumet rc = rib_server_add_path_to_nh_db_no_lock(db, h, path, loop);
    rib_server_nh_db_unlock(nh_db, "rib_server_add_path_to_nh_db");
    return rc;
}

void rib_server_nh_unregister_path_nexthop(rib_db_t *db, rib_path_t *path)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (!nh_db)
        return;
    // The same flags as in rib_server_add_path_to_nh_db_no_lock, so that a path without a link is
    // looked for under the key it was registered with.
    const uint32_t flags = RIB_NH_FLAG_ALLOW_DEFAULT | RIB_NH_FLAG_RECURSE;
    bool removed;
    rib_server_nh_db_lock(nh_db, "rib_server_nh_unregister_path_nexthop");
    // A linked path leaves the entry it is on, found through its link: a key
    // derived again from the path may name no entry (or another one), and
    // the path's list is freed right after this.
    if (rib_dtl_is_queued(&path->dep_link) && path->nh_entry) {
        auto *e = reinterpret_cast<rib_server_nh_entry_t *>(path->nh_entry);
        rib_nh_notify_db_delete(nh_db, path, e, RIB_CLIENT_ID_RIB, &removed);
    } else {
        rib_nh_notify_db_delete_by_addr(nh_db, path, path->nh, rib_db_max_prefix_len(), flags, RIB_CLIENT_ID_RIB,
                                        &removed);
    }
    rib_server_nh_db_unlock(nh_db, "rib_server_nh_unregister_path_nexthop");
}

size_t rib_nh_reg_count(rib_db_t *db, const uint8_t *addr, uint32_t plen, uint32_t flags)
{
    rib_server_nh_db_t *nh_db = db->nh_db;
    if (!nh_db)
        return 0;
    rib_server_nh_db_lock(nh_db, "rib_nh_reg_count");
    // The caller's flags are reduced to the bits that belong to an entry's key, as any other bit
    // would make the search miss. The unresolved tree is searched only if the resolved one has no
    // match, and an unknown next hop counts as 0.
    rib_server_nh_entry_t *e = rib_nh_tree_find(nh_db->res_nh_db_avl, addr, plen, flags & RIB_NH_FLAGS_ENTRY);
    if (!e)
        e = rib_nh_tree_find(nh_db->unres_nh_db_avl, addr, plen, flags & RIB_NH_FLAGS_ENTRY);
    size_t n = 0;
    for (rib_nh_client_t *r = e ? e->clients : nullptr; r; r = r->next)
        n++;
    rib_server_nh_db_unlock(nh_db, "rib_nh_reg_count");
    return n;
}

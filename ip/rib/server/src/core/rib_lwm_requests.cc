// Synchronous commands that read or change the route database.
#include "rib_wire.h"
#include "rib_core_hooks.h"
#include "rib_pathlist_shared.h"
#include "rib_lwm_requests.h"

#include <stdio.h>
#include <string.h>

#include "rib_adv.h"
#include "rib_clear.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_loop.h"
#include "rib_lwm_msg.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_proto_sync.h"
#include "rib_route.h"
#include "rib_route_add_sync.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_stats.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "tarnel/rib_tlv.h"

namespace {
#define F(type, field) offsetof(type, field)

// A TLV list of just its delimiter at pos; returns the end.
size_t delimit(uint8_t *reply, size_t pos)
{
    uint8_t *p = reply + pos;
    uint64_t left = RIB_LWM_TLV_HDR;
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &p, &left);
    return (size_t)(p - reply);
}

// Names from the wire: at most 40 characters, terminated inside the field.
bool name_ok(const uint8_t *p) { return memchr(p, 0, RIB_LWM_NAME_LEN) != nullptr; }

// The client's gRIBI next hops of one VRF (0: all) in the AFT table.
zumet clear_aft(rib_client_id_t id, uint16_t protoid, uint32_t vrf_id)
{
    const char *fn = "rib_server_clear_aft_by_vrf";
    rib_client_t *c;
    zumet rc = rib_client_lookup(id, 1, &c, fn);
    if (rc != 0)
        return rc;
    rib_db_t *db;
    if ((rc = rib_db_lookup(RIB_IID_TABLEID, &db, 1, fn)) != 0) {
        rib_client_release(c, fn);
        return rc;
    }
    rib_proto_t *proto = nullptr;
    rib_client_proto_t *cp = rib_client_proto_find(c, RIB_IID_TABLEID, protoid);
    if (rib_proto_lookup(&db->protos, protoid, &proto) != 0 || !cp) {
        rc = RIB_ERR_NOTHING_TO_READ;
    } else {
        rib_server_gc_sweep_client_opaques(&db->opaque_db, protoid, id, cp->reg_flags, 0, 1, vrf_id);
    }
    rib_db_release(db, fn);
    rib_client_release(c, fn);
    return rc;
}

// The client, the table (for garbage collection) and, with a protocol id,
// the protocol and the client's record of it; released by purge_release.
struct purge_ctx {
    rib_client_t *c = nullptr;
    rib_db_t *db = nullptr;
    rib_proto_t *proto = nullptr;
    rib_client_proto_t *cp = nullptr;
};
zumet purge_take(purge_ctx &x, rib_client_id_t id, uint32_t tableid, const char *fn)
{
    zumet rc = rib_client_lookup(id, 1, &x.c, fn);
    if (rc != 0)
        return rc;
    if ((rc = rib_server_get_db_for_gc(&x.db, tableid)) != 0) {
        rib_client_release(x.c, fn);
        x.c = nullptr;
    }
    return rc;
}
void purge_release(purge_ctx &x, const char *fn)
{
    rib_pathlist_shared_db_sweep_del_list(x.db);
    rib_db_release_for_gc(x.db, fn);
    rib_client_release(x.c, fn);
}
zumet purge_take_proto(purge_ctx &x, rib_client_id_t id, uint32_t tableid, uint16_t protoid, const char *fn)
{
    zumet rc = purge_take(x, id, tableid, fn);
    if (rc != 0)
        return rc;
    x.cp = rib_client_proto_find(x.c, tableid, protoid);
    if (!x.cp || rib_proto_lookup(&x.db->protos, protoid, &x.proto) != 0) {
        rib_debug_line(RIB_DEBUG_GC, "%s %s: client %d has no protocol %d in table 0x%x",
                       rib_debug_pre(RIB_DEBUG_GC, nullptr), fn, (int)id, (int)protoid, tableid);
        purge_release(x, fn);
        return RIB_ERR_NOTHING_TO_READ;
    }
    return 0;
}
}  // namespace

int rib_route_delete_internal(rib_client_id_t id, rib_db_t *db, rib_proto_t *proto, rib_client_proto_t *cp,
                              const uint8_t *prefix, uint8_t plen, const uint8_t *nh, uint32_t nh_tableid,
                              uint32_t ifh, uint32_t tunnel_id, uint8_t *version, zumet *err)
{
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, prefix, plen);
    a.timestamp = rib_get_timestamp();
    memcpy(a.path.path.nh, nh, 16);
    a.path.path.nh_tableid = nh_tableid;
    a.path.path.ifh = ifh;
    a.path.path.tunnel_id = tunnel_id;
    uint32_t deleted = 0;
    const bool was_outsync = cp && cp->outsync;
    auto stands = [&] {
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix, plen);
        rib_route_proto_t *r = h ? rib_route_head_find_proto(h, proto->protoid, id) : nullptr;
        return r && rib_route_proto_has_paths(r);
    };
    const bool had_route = stands();
    rib_server_route_history hist{};
    int state = rib_server_route_delete(db, proto, id, &a, &hist, &deleted, err);
    if (state == 0 || state == 2 || state == 3)
        rib_server_client_proto_route_changed(db, proto, cp, a.timestamp);
    if (cp) {
        rib_stats_route_op_t ost;
        memset(&ost, 0, rib_size_hidden(sizeof ost));
        rib_stats_route_opt_inc_result(&ost, 0, state, 0, 0, deleted, 0);
        const bool have_route = stands();
        rib_stats_route_op_update(!was_outsync && cp->outsync, &cp->stats, 0, had_route && !have_route,
                                  had_route && have_route && deleted, &ost);
    }
    if (hist.rthead)
        rib_db_hooks.nh_event(&db, &hist, "rib_route_delete_internal");
    // Paths that left may free quarantined ones: resolve loops at once.
    if (deleted && rib_loop_quarantine_count(db->tableid) != 0)
        rib_server_loop_resolution_timer_start(db, 1);
    *version = 0;
    if (rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix, plen))
        *version = (uint8_t)h->change_count;
    return state;
}

zumet rib_server_get_db_for_gc(rib_db_t **db, uint32_t tableid)
{
    return rib_db_lookup_for_gc(tableid, db, "rib_server_get_db_for_gc");
}

zumet rib_server_purge_client_all_proto_routes(rib_client_id_t id, uint32_t tableid)
{
    static const char fn[] = "rib_server_purge_client_all_proto_routes";
    purge_ctx x;
    zumet rc = purge_take(x, id, tableid, fn);
    if (rc != 0)
        return rc;
    rib_client_table_t *t = rib_client_table_find(x.c, tableid);
    if (!t) {
        rc = RIB_ERR_NOTHING_TO_READ;
    } else {
        for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next) {
            rib_server_gc_sweep_client_opaques(&x.db->opaque_db, cp->protoid, id, RIB_OPAQUE_ALL_TYPES, 0, 0, 0);
            rib_server_gc_sweep_client_proto_data_by_id(x.db, cp->protoid, id);
            rib_server_delete_client_proto_routes(x.db, cp->protoid, id);
        }
    }
    purge_release(x, fn);
    return rc;
}

zumet rib_server_purge_client_proto_routes(rib_client_id_t id, uint32_t tableid, uint16_t protoid, uint32_t flag)
{
    static const char fn[] = "rib_server_purge_client_proto_routes";
    purge_ctx x;
    zumet rc = purge_take_proto(x, id, tableid, protoid, fn);
    if (rc != 0)
        return rc;
    rib_server_gc_sweep_client_opaques(&x.db->opaque_db, protoid, id, RIB_OPAQUE_ALL_TYPES, flag != 0, 0, 0);
    rib_server_gc_sweep_client_proto_data(x.db, x.proto, id, flag != 0);
    rib_server_delete_client_proto_routes(x.db, protoid, id, flag != 0);
    purge_release(x, fn);
    return 0;
}

zumet rib_server_purge_proto_routes(rib_client_id_t id, uint32_t tableid, uint16_t protoid, uint32_t flag)
{
    static const char fn[] = "rib_server_purge_proto_routes";
    purge_ctx x;
    zumet rc = purge_take_proto(x, id, tableid, protoid, fn);
    if (rc != 0)
        return rc;
    rib_server_gc_sweep_client_proto_data(x.db, x.proto, id, flag != 0);
    rib_server_gc_sweep_client_routes(x.db, x.proto, RIB_GC_ALL_CLIENTS, flag != 0, nullptr);
    purge_release(x, fn);
    return 0;
}

namespace {

template <int AF>
size_t first_hop(rib_client_id_t id, uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_first_hop_req<AF>;
    using res = rib_lwm_first_hop_res<AF>;
    uint32_t ifh = 0, metric = 0, flags = 0;
    uint8_t nh[16] = {};
    *status = rib_route_next_hop(id, be32(m + F(req, table_id)), m + F(req, addr), be32(m + F(req, prefix_len)),
                                 be32(m + F(req, in_ifh)), be32(m + F(req, flags)), &ifh, nh, &metric, &flags);
    if (*status)
        return 4;
    put32(reply + F(res, ifh), ifh);
    memcpy(reply + F(res, next_hop), nh, sizeof(rib_lwm_addr<AF>));
    put32(reply + F(res, metric), metric);
    put32(reply + F(res, route_flags), flags);
    return delimit(reply, F(res, tlv));
}

template <int AF>
size_t best_local(rib_client_id_t id, uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_best_local_addr_req<AF>;
    using res = rib_lwm_best_local_addr_res<AF>;
    uint8_t addr[16];
    uint32_t ifh = be32(m + F(req, ifh_hint)), connected = 0;
    *status = rib_best_local_address(id, be32(m + F(req, table_id)), m + F(req, dest), addr, &ifh, &connected);
    if (*status)
        return 4;
    memcpy(reply + F(res, local), addr, sizeof(rib_lwm_addr<AF>));
    put32(reply + F(res, out_ifh), ifh);
    put32(reply + F(res, connected), connected);
    return delimit(reply, F(res, tlv));
}

template <int AF>
size_t route_lookup(uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_route_lookup_req<AF>;
    // The route, then the (empty) list of attribute entries.
    size_t room = rib_lwm_sizes<AF>::cmd[RIB_LWM_ROUTE_LOOKUP].reply_cap - RIB_LWM_LOOKUP_ROUTE_OFF - RIB_LWM_TLV_HDR;
    size_t used = 0;
    *status = rib_route_lookup(be32(m + F(req, table_id)), m + F(req, addr), be32(m + F(req, prefix_len)),
                               be32(m + F(req, flags)), reply + RIB_LWM_LOOKUP_ROUTE_OFF, room, &used);
    if (*status)
        return 4;
    size_t end = delimit(reply, RIB_LWM_LOOKUP_ROUTE_OFF + used);
    // The client reads attribute entries up to the delimiter: a list sent
    // without one would run it past the reply.
    const struct {
        uint16_t type;
    } last{rib_tlv_type(reply + end - RIB_LWM_TLV_HDR)}, *crash_tlv = &last;
    RIB_ASSERT(crash_tlv->type == RIB_TLV_DELIMIT);
    return end;
}

template <int AF>
size_t get_routes(uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_get_routes_req<AF>;
    if (!name_ok(m + F(req, proto_name)) || !name_ok(m + F(req, instance))) {
        *status = RIB_ERR_INVALID_ARG;
        return 4;
    }
    rib_get_routes_args a{};
    a.proto_name = (const char *)m + F(req, proto_name);
    a.instance = (const char *)m + F(req, instance);
    a.tableid = be32(m + F(req, table_id));
    a.start = m + F(req, start);
    a.start_len = be32(m + F(req, start_len));
    a.filter = m + F(req, filter);
    a.filter_len = be32(m + F(req, filter_len));
    a.inclusive = m[F(req, inclusive)] != 0;
    a.max_routes = be32(m + F(req, max_routes));
    size_t room = RIB_LWM_FETCH_CAP - RIB_LWM_GET_ROUTES_DATA_OFF;
    if (be32(m + F(req, room)) < room)
        room = be32(m + F(req, room));
    uint32_t count = 0;
    bool more = false;
    size_t used = 0;
    *status = rib_get_routes(&a, reply + RIB_LWM_GET_ROUTES_DATA_OFF, room, &count, &more, &used);
    if (*status)
        return 4;
    put32(reply + F(rib_lwm_get_routes_res, count), count);
    reply[F(rib_lwm_get_routes_res, more)] = more ? 1 : 0;
    return RIB_LWM_GET_ROUTES_DATA_OFF + used;
}

// Deletes one path (or, naming none, the whole route) of a protocol the
// client registered in the table.
template <int AF>
size_t route_delete(rib_client_id_t id, uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_route_delete_req<AF>;
    uint32_t tableid = be32(m + F(req, table_id)), plen = be16(m + F(req, prefix_len));
    uint16_t protoid = be16(m + F(req, protoid));
    // client, table, protocol
    constexpr uint64_t k_tp_sync_delete_refused = RIB_TP(0x1ee);
    if ((protoid >= RIB_PROTO_MAX && protoid != 0xFFFE) || plen > rib_db_max_prefix_len()) {
        rib_trace(RIB_TRACE_SYNC, k_tp_sync_delete_refused, (uint64_t)id, (uint64_t)tableid, (uint64_t)protoid);
        *status = 22;
        return 4;
    }
    rib_client_t *c;
    if ((*status = rib_client_lookup(id, 1, &c, "rib_route_delete")) != 0)
        return 4;
    rib_db_t *db;
    if ((*status = rib_server_get_db_for_gc(&db, tableid)) != 0) {
        rib_client_release(c, "rib_route_delete");
        return 4;
    }
    rib_proto_t *proto = nullptr;
    rib_client_proto_t *cp = rib_client_proto_find(c, tableid, protoid);
    uint8_t version = 0;
    if (!cp || cp->closed || rib_proto_lookup(&db->protos, protoid, &proto) != 0) {
        rib_trace(RIB_TRACE_SYNC, k_tp_sync_delete_refused, (uint64_t)id, (uint64_t)tableid, (uint64_t)protoid);
        *status = RIB_ERR_NOTHING_TO_READ;
    } else {
        uint8_t prefix[16] = {}, nh[16] = {};
        memcpy(prefix, m + F(req, prefix), sizeof(rib_lwm_addr<AF>));
        memcpy(nh, m + F(req, next_hop), sizeof(rib_lwm_addr<AF>));
        uint32_t nht = be32(m + F(req, nh_table_id));
        rib_route_delete_internal(id, db, proto, cp, prefix, (uint8_t)plen, nh, nht ? nht : tableid,
                                  be32(m + F(req, ifh)), be32(m + F(req, tunnel_id)), &version, status);
        rib_pathlist_shared_db_sweep_del_list(db);
    }
    rib_client_release(c, "rib_route_delete");
    rib_db_release_for_gc(db, "rib_route_delete");
    if (*status)
        return 4;
    reply[F(rib_lwm_route_delete_res, version)] = version;
    return 8;
}

// Names of the requested protocol ids, each in the entry of its id.
size_t protoid_names(uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_protoid_names_req;
    using res = rib_lwm_protoid_names_res;
    uint16_t n;
    memcpy(&n, m + F(req, count), 2);  // host order
    if (n > RIB_LWM_MAX_PROTOIDS) {
        *status = RIB_ERR_INVALID_ARG;
        return 4;
    }
    rib_db_t *db;
    if ((*status = rib_db_lookup(be32(m + F(req, table_id)), &db, 0, "rib_protoid_lookup")) != 0)
        return 4;
    memset(reply + F(res, entry), 0, sizeof(res::entry));
    for (uint16_t i = 0; i < n; i++) {
        uint16_t pid;
        memcpy(&pid, m + F(req, protoids) + 2 * i, 2);
        if (pid >= RIB_LWM_MAX_PROTOIDS)
            continue;  // no entry to hold it
        auto *e = reinterpret_cast<rib_lwm_protoid_name_entry *>(reply + F(res, entry)) + pid;
        memset(e, 0, sizeof *e);
        rib_db_proto_name_get(db, pid, e->proto_name, e->instance, sizeof e->proto_name);
    }
    rib_db_release(db, "rib_protoid_lookup");
    return sizeof(res);
}

template <int AF>
size_t is_connected(uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_is_connected_req<AF>;
    using res = rib_lwm_is_connected_res<AF>;
    uint32_t ifh = 0, len = 0, flags = 0;
    uint8_t prefix[16] = {};
    *status = rib_route_connected(be32(m + F(req, table_id)), m + F(req, addr), &ifh, prefix, &len, &flags);
    if (*status)
        return 4;
    put32(reply + F(res, connected), 1);
    memcpy(reply + F(res, subnet), prefix, sizeof(rib_lwm_addr<AF>));
    put32(reply + F(res, subnet_len), len);
    put32(reply + F(res, route_flags), flags);
    delimit(reply, F(res, tlv));
    return 296;
}

// Registers the client's interest in the address and answers how it
// resolves now.
template <int AF>
size_t nh_register(rib_client_id_t id, uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_nh_register_req<AF>;
    using res = rib_lwm_nh_register_res<AF>;
    rib_nh_reg_result r;
    uint32_t ifh = rib_core_hooks.nh_register(be32(m + F(req, table_id)), id, m + F(req, addr),
                                              be32(m + F(req, prefix_len)), be32(m + F(req, v1)),
                                              be32(m + F(req, v2)), be32(m + F(req, ifh)), &r, status);
    put32(reply + F(res, ifh), ifh);
    memcpy(reply + F(res, resolved), r.gateway, sizeof(rib_lwm_addr<AF>));
    put32(reply + F(res, distance), r.distance);
    put32(reply + F(res, metric), r.metric);
    put32(reply + F(res, flags), r.route_flags);
    put32(reply + F(res, protoid), r.protoid);
    put32(reply + F(res, table_id), r.tableid);
    static_assert(sizeof(res::name) <= sizeof(r.name));
    reply[F(res, name_len)] = r.name_len;
    memcpy(reply + F(res, name), r.name, sizeof(res::name));
    return delimit(reply, F(res, tlv));
}

template <int AF>
size_t nh_unregister(rib_client_id_t id, uint8_t *m, zumet *status)
{
    using req = rib_lwm_nh_unregister_req<AF>;
    rib_core_hooks.nh_unregister(be32(m + F(req, table_id)), m + F(req, addr), be32(m + F(req, v1)),
                                 be32(m + F(req, v2)), be32(m + F(req, v3)), id, status);
    return 4;
}

// The RIB's view of a prefix range, one reply at a time.
template <int AF>
size_t check_range(uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_check_range_req<AF>;
    using res = rib_lwm_check_range_res<AF>;
    rib_check_range_reply r{};
    r.last = reply + F(res, last);
    r.data = reply + sizeof(res);
    *status = rib_core_hooks.redist_check_range(be32(m + F(req, table_id)), m + F(req, start),
                                                be32(m + F(req, start_len)), m + F(req, mask), &r,
                                                be32(m + F(req, inclusive)), be32(m + F(req, client_id2)),
                                                be32(m + F(req, reply_size)));
    if (*status)
        return 4;
    put32(reply + F(res, last_len), r.last_len);
    put32(reply + F(res, data_len), r.data_len);
    put32(reply + F(res, not_ready), r.not_ready);
    put32(reply + F(res, done), r.done);
    return sizeof(res) + (r.data_len ? r.data_len + RIB_LWM_TLV_HDR : 0);
}

// Sets (flag non-zero) or removes the protocol's advertisement on a prefix.
template <int AF>
size_t advertisement(rib_client_id_t id, uint8_t *m, zumet *status)
{
    using req = rib_lwm_advertisement_req<AF>;
    uint32_t tableid = be32(m + F(req, table_id)), len = be32(m + F(req, prefix_len));
    uint16_t protoid = be16(m + F(req, protoid));
    if (be32(m + F(req, adv_flag))) {
        rib_adv_comms comms{be16(m + F(req, comm_count)), be16(m + F(req, comm_value)), m + F(req, comms)};
        rib_server_set_advertisement(tableid, protoid, id, m + F(req, prefix), len, m[F(req, opaque_flags)],
                                     be32(m + F(req, opaque_value)), &comms, status);
    } else {
        rib_server_unset_advertisement(tableid, protoid, id, m + F(req, prefix), len, status);
    }
    return *status ? 4 : 12;
}

// One route of one path; the reply carries the route result either way.
template <int AF>
size_t route_add(rib_client_id_t id, uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_route_add_req<AF>;
    rib_route_add_req r{};
    r.protoid = be16(m + F(req, protoid));
    r.tableid = be32(m + F(req, table_id));
    r.prefix = m + F(req, prefix);
    r.prefix_len = m[F(req, prefix_len)];
    r.next_hop = m + F(req, next_hop);
    r.nh_tableid = be32(m + F(req, v72));
    r.ifh = be32(m + F(req, v76));
    r.infosrc = m + F(req, addr2);
    uint8_t version = 0;
    int res = rib_route_add(id, &r, &version, status);
    put32(reply + F(rib_lwm_route_add_res, value), (uint32_t)res);
    reply[F(rib_lwm_route_add_res, result)] = version;
    return 12;
}
}  // namespace

bool rib_lwm_request_served(uint32_t cmd)
{
    switch (cmd) {
    case RIB_LWM_FIRST_HOP: case RIB_LWM_IS_CONNECTED: case RIB_LWM_PURGE_PROTOCOL: case RIB_LWM_FIND_PROTO:
    case RIB_LWM_PROTOCOL_REGISTER: case RIB_LWM_PROTOCOL_UNREGISTER: case RIB_LWM_PROTOCOL_MODIFY:
    case RIB_LWM_TABLE_STATUS: case RIB_LWM_BEST_LOCAL_ADDR: case RIB_LWM_DEFAULT_SOURCE:
    case RIB_LWM_ROUTE_LOOKUP: case RIB_LWM_GET_ROUTES: case RIB_LWM_PURGE_CLIENT:
    case RIB_LWM_ROUTE_DELETE: case RIB_LWM_PROTOID_TO_NAMES: case RIB_LWM_UPDATE_COMPLETE:
    case RIB_LWM_REDIST_PROTO: case RIB_LWM_RCMD_MARKERS: case RIB_LWM_REDIST_RESET: case RIB_LWM_CLEAR_AFT:
    case RIB_LWM_NEXT_HOP_REGISTER: case RIB_LWM_NEXT_HOP_UNREGISTER: case RIB_LWM_CHECK_RANGE:
    case RIB_LWM_ADVERTISEMENT: case RIB_LWM_ROUTE_ADD: case RIB_LWM_FREE_ALL_SRV6_SID:
        return true;
    default:
        return false;
    }
}

size_t rib_lwm_request_handle(rib_client_id_t id, uint32_t cmd, uint8_t *m, size_t len, uint8_t *reply,
                              zumet *status)
{
    bool v6 = rib_db_afi() == 2;
    uint32_t body = v6 ? rib_lwm_sizes<6>::cmd[cmd].body_len : rib_lwm_sizes<4>::cmd[cmd].body_len;
    *status = 0;
    if (len < RIB_LWM_HDR_LEN + (uint64_t)body) {
        *status = RIB_ERR_INVALID_ARG;
        return 4;
    }
    memset(reply, 0, 300);
    switch (cmd) {
    case RIB_LWM_FIRST_HOP:
        return v6 ? first_hop<6>(id, m, reply, status) : first_hop<4>(id, m, reply, status);
    case RIB_LWM_IS_CONNECTED:
        return v6 ? is_connected<6>(m, reply, status) : is_connected<4>(m, reply, status);
    case RIB_LWM_BEST_LOCAL_ADDR:
        return v6 ? best_local<6>(id, m, reply, status) : best_local<4>(id, m, reply, status);
    case RIB_LWM_ROUTE_LOOKUP:
        return v6 ? route_lookup<6>(m, reply, status) : route_lookup<4>(m, reply, status);
    case RIB_LWM_GET_ROUTES:
        return v6 ? get_routes<6>(m, reply, status) : get_routes<4>(m, reply, status);
    case RIB_LWM_ROUTE_DELETE:
        return v6 ? route_delete<6>(id, m, reply, status) : route_delete<4>(id, m, reply, status);
    case RIB_LWM_PROTOID_TO_NAMES:
        return protoid_names(m, reply, status);
    case RIB_LWM_NEXT_HOP_REGISTER:
        return v6 ? nh_register<6>(id, m, reply, status) : nh_register<4>(id, m, reply, status);
    case RIB_LWM_NEXT_HOP_UNREGISTER:
        return v6 ? nh_unregister<6>(id, m, status) : nh_unregister<4>(id, m, status);
    case RIB_LWM_ROUTE_ADD:
        return v6 ? route_add<6>(id, m, reply, status) : route_add<4>(id, m, reply, status);
    case RIB_LWM_ADVERTISEMENT:
        return v6 ? advertisement<6>(id, m, status) : advertisement<4>(id, m, status);
    case RIB_LWM_CHECK_RANGE:
        return v6 ? check_range<6>(m, reply, status) : check_range<4>(m, reply, status);
    case RIB_LWM_UPDATE_COMPLETE: {
        // End of a producer's update: its client protocol must exist.
        using req = rib_lwm_update_complete_req;
        uint32_t tableid = be32(m + F(req, table_id));
        uint16_t protoid = be16(m + F(req, protoid));
        rib_client_t *c;
        if ((*status = rib_client_lookup(id, 1, &c, "rib_server_proto_converge")) != 0)
            return 4;
        rib_db_t *db;
        if ((*status = rib_db_lookup(tableid, &db, 1, "rib_server_proto_converge")) == 0) {
            rib_client_proto_t *cp = rib_client_proto_find(c, tableid, protoid);
            rib_proto_t *proto = nullptr;
            if (!cp || cp->closed || rib_proto_lookup(&db->protos, protoid, &proto) != 0)
                *status = RIB_ERR_INVALID_ARG;
            else {
                rib_stats_complete_update_t item{};
                const bool was_outsync = cp->outsync;
                *status = rib_server_client_proto_update_complete(db, cp, proto);
                if (was_outsync && !cp->outsync) {
                    item.insync = 1;
                    item.last_insync = rib_get_timestamp();
                }
                rib_stats_lwm_complete_update(&cp->stats, &item);
            }
            rib_db_release(db, "rib_server_proto_converge");
        }
        rib_client_release(c, "rib_server_proto_converge");
        return *status ? 4 : delimit(reply, 4);
    }
    case RIB_LWM_DEFAULT_SOURCE: {
        uint32_t source = rib_default_netsource(be32(m + F(rib_lwm_table_req, table_id)), status);
        if (*status)
            return 4;
        put32(reply + F(rib_lwm_default_source_res, source), source);
        return delimit(reply, 8);
    }
    case RIB_LWM_TABLE_STATUS: {
        uint32_t limit = 0, count = 0;
        if ((*status = rib_server_db_get_status(be32(m + F(rib_lwm_table_req, table_id)), &limit, &count)) != 0)
            return 4;
        put32(reply + 4, limit);
        put32(reply + 8, count);
        return delimit(reply, 12);
    }
    case RIB_LWM_PURGE_PROTOCOL: {
        using req = rib_lwm_purge_protocol_req;
        uint32_t tableid = be32(m + F(req, table_id)), flag = be32(m + F(req, purge_flag));
        uint16_t protoid = be16(m + F(req, protoid));
        *status = protoid == 0xFFFE ? rib_server_purge_client_all_proto_routes(id, tableid)
                  : flag            ? rib_server_purge_proto_routes(id, tableid, protoid, flag)
                                    : rib_server_purge_client_proto_routes(id, tableid, protoid, 0);
        return *status ? 4 : 12;
    }
    case RIB_LWM_FREE_ALL_SRV6_SID: {
        using req = rib_lwm_free_all_srv6_sid_req;
        *status = rib_core_hooks.srv6_free_all_sid
                      ? rib_core_hooks.srv6_free_all_sid(id, be32(m + F(req, table_id)), be16(m + F(req, protoid)),
                                                         be32(m + F(req, v1)), be32(m + F(req, v2)))
                      : RIB_ERR_UNKNOWN_CMD;
        return *status ? 4 : 12;
    }
    case RIB_LWM_CLEAR_AFT: {
        using req = rib_lwm_clear_aft_req;
        *status = clear_aft(id, be16(m + F(req, protoid)), be32(m + F(req, vrf_id)));
        return *status ? 4 : 12;
    }
    case RIB_LWM_FIND_PROTO: {
        using req = rib_lwm_find_proto_req;
        if (!name_ok(m + F(req, proto_name)) || !name_ok(m + F(req, instance))) {
            *status = RIB_ERR_INVALID_ARG;
            return 4;
        }
        rib_db_t *db;
        if ((*status = rib_db_lookup(be32(m + F(req, table_id)), &db, 0, "rib_find_protoid")) != 0)
            return 4;
        uint16_t pid = rib_proto_find_index(&db->protos, (const char *)m + F(req, proto_name),
                                            (const char *)m + F(req, instance));
        rib_db_release(db, "rib_find_protoid");
        if (pid == RIB_PROTOID_NONE) {
            // A name and instance nobody registered, not an empty slot.
            *status = RIB_ERR_PROTO_NAME_UNKNOWN;
            return 4;
        }
        put16(reply + F(rib_lwm_protoid_res, protoid), pid);
        return 16;
    }
    case RIB_LWM_PROTOCOL_REGISTER: {
        using req = rib_lwm_protocol_register_req;
        if (!name_ok(m + F(req, proto_name)) || !name_ok(m + F(req, instance)) || !m[F(req, proto_name)]) {
            *status = RIB_ERR_INVALID_ARG;
            return 4;
        }
        rib_client_t *c;
        if ((*status = rib_client_lookup(id, 1, &c, "rib_protocol_register")) != 0)
            return 4;
        int fwd;
        uint16_t pid = rib_protocol_register_int(be32(m + F(req, table_id)), (const char *)m + F(req, proto_name),
                                                 (const char *)m + F(req, instance), be32(m + F(req, distance)),
                                                 be32(m + F(req, max_metric)), be32(m + F(req, purge_time)),
                                                 be64(m + F(req, reg_flags)), c, &fwd, status);
        rib_client_release(c, "rib_protocol_register");
        if (pid == RIB_PROTOID_FAILED)
            return 4;
        put16(reply + F(rib_lwm_protoid_res, protoid), pid);
        return delimit(reply, 8);
    }
    case RIB_LWM_PROTOCOL_UNREGISTER: {
        using req = rib_lwm_protocol_unregister_req;
        rib_client_t *c;
        if ((*status = rib_client_lookup(id, 1, &c, "rib_protocol_unregister")) != 0)
            return 4;
        rib_protocol_unregister_int(be32(m + F(req, table_id)), be16(m + F(req, protoid)), c, status);
        rib_client_release(c, "rib_protocol_unregister");
        return 4;
    }
    case RIB_LWM_PROTOCOL_MODIFY: {
        using req = rib_lwm_protocol_modify_req;
        rib_client_t *c;
        if ((*status = rib_client_lookup(id, 1, &c, "rib_protocol_modify")) != 0)
            return 4;
        rib_client_proto_t *cp = rib_client_proto_find(c, be32(m + F(req, table_id)), be16(m + F(req, protoid)));
        if (!cp || cp->closed) {
            *status = 2;
        } else {
            uint32_t d = be32(m + F(req, distance)), mm = be32(m + F(req, max_metric)),
                     pt = be32(m + F(req, purge_time));
            if (d != RIB_VALUE_KEEP)
                cp->distance = d;
            if (mm != RIB_VALUE_KEEP)
                cp->max_metric = mm;
            if (pt != RIB_VALUE_KEEP)
                cp->purge_time = pt;
            // Counted as the modification it is.
            rib_stats_table_update(&c->stats, 1, 1, RIB_STATS_TBL_SUCCESS);
        }
        rib_client_release(c, "rib_protocol_modify");
        return 4;
    }
    case RIB_LWM_REDIST_PROTO: {
        using req = rib_lwm_redist_proto_req;
        if (!name_ok(m + F(req, proto_name)) || !name_ok(m + F(req, instance))) {
            *status = RIB_ERR_INVALID_ARG;
            return 4;
        }
        const char *name = (const char *)m + F(req, proto_name), *inst = (const char *)m + F(req, instance);
        uint32_t flags = be32(m + F(req, redist_flags)), parent = be32(m + F(req, parent_client_id));
        uint32_t mode = be32(m + F(req, update_mode)), tableid = be32(m + F(req, table_id));
        uint16_t pid = rib_core_hooks.redist_sync_request(id, tableid, name, inst, (uint16_t)mode,
                                                          (rib_client_id_t)parent,
                                                          be32(m + F(req, child_flags)) != 0, flags, status);
        if (*status != 0)
            return 4;
        put16(reply + F(rib_lwm_redist_proto_res, protoid), pid);
        put32(reply + F(rib_lwm_redist_proto_res, client_id), id);
        return delimit(reply, F(rib_lwm_redist_proto_res, tlv));
    }
    case RIB_LWM_RCMD_MARKERS: {
        using req = rib_lwm_redist_proto_req;
        if (!name_ok(m + F(req, proto_name)) || !name_ok(m + F(req, instance))) {
            *status = RIB_ERR_INVALID_ARG;
            return 4;
        }
        rib_core_hooks.redist_register_rcmd_enable(id, be32(m + F(req, table_id)),
                                                   (const char *)m + F(req, proto_name),
                                                   (const char *)m + F(req, instance), status);
        return 4;
    }
    case RIB_LWM_REDIST_RESET:
        *status = rib_core_hooks.redist_reset(id, be32(m + F(rib_lwm_table_req, table_id)));
        return 4;
    case RIB_LWM_PURGE_CLIENT: {
        using req = rib_lwm_purge_client_req;
        const uint8_t *proc = m + F(req, proc_name), *node = m + F(req, node_name);
        if (!memchr(proc, 0, RIB_LWM_PROC_NAME_LEN) || !memchr(node, 0, RIB_LWM_NODE_NAME_LEN) || !proc[0] ||
            !node[0]) {
            *status = RIB_ERR_INVALID_ARG;
            return 4;
        }
        *status = (zumet)rib_clear_client_all_route((const char *)proc, (const char *)node);
        return *status ? 4 : 12;
    }
    default:
        *status = RIB_ERR_UNKNOWN_CMD;
        return 4;
    }
}

// Legacy single-route add.
#include "rib_route_add_sync.h"

#include <arpa/inet.h>
#include <string.h>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_loop.h"
#include "rib_msgcat.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_proto_sync.h"
#include "rib_route_ops.h"
#include "rib_stats.h"
#include "rib_trace.h"
#include "rib_util.h"

// Adds one route with one path to a table for a client, in a single synchronous call. Control runs
// from the client to the table, which is created as forward referenced if unknown, then to the
// protocol's registration, and only then to the route itself. The prefix is clamped and masked
// before rib_server_route_add sees it, and its outcome then feeds the version byte, the statistics
// and the next-hop event. A result of -3 covers the failures found before the add, with the reason
// in *err.
int rib_route_add(uint16_t client_id, const rib_route_add_req *req, uint8_t *version, zumet *err)
{
    const char *fn = "rib_route_add";
    *version = 0;
    rib_client_t *c;
    if ((*err = rib_client_lookup(client_id, 1, &c, fn)) != 0)
        return -3;
    rib_db_t *db;
    bool known = rib_db_lookup(req->tableid, &db, 1, fn) == 0;
    if (!known) {
        // Only the client is held if this fails, so this exit releases it alone; the shared exit
        // at the bottom would also release a table that was never obtained.
        if ((*err = rib_db_create_db_fwd_ref_wrlookup(req->tableid, &db)) != 0) {
            rib_client_release(c, fn);
            return -3;
        }
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Route add for table id 0x%x (forward referenced)", fn, req->tableid);
    }
    rib_proto_t *proto = nullptr;
    rib_client_proto_t *cp = rib_client_proto_find(c, req->tableid, req->protoid);
    int res = -3;
    // Both records are needed: the table must know the protocol and this client must have an open
    // registration for it. Otherwise res keeps its -3 and control still reaches the releases
    // below.
    if (rib_proto_lookup(&db->protos, req->protoid, &proto) != 0 || !cp || cp->closed) {
        *err = RIB_ERR_NOTHING_TO_READ;
        // client, table, protocol
        constexpr uint64_t k_tp_sync_add_unregistered = RIB_TP(0x1ec);
        rib_trace(RIB_TRACE_SYNC, k_tp_sync_add_unregistered, (uint64_t)client_id, (uint64_t)req->tableid,
                  (uint64_t)req->protoid);
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Protocol %u not registered by client %u in table 0x%x", fn,
                       req->protoid, client_id, req->tableid);
    } else {
        uint32_t max = rib_db_max_prefix_len(), alen = rib_db_addr_len();
        // An overlong length is clamped, not refused: with a maximum of 32, a request for 40 goes
        // on as 32.
        uint32_t plen = req->prefix_len > max ? max : req->prefix_len;
        if (plen != req->prefix_len) {
            // client, table, the length given
            constexpr uint64_t k_tp_sync_add_long_prefix = RIB_TP(0x1ed);
            rib_trace(RIB_TRACE_SYNC, k_tp_sync_add_long_prefix, (uint64_t)client_id, (uint64_t)req->tableid,
                      (uint64_t)req->prefix_len);
        }
        uint8_t prefix[16] = {};
        memcpy(prefix, req->prefix, alen);
        // Clears the bits past the prefix length. For length 20 the first is i = 20: byte 2, mask
        // 0x08, so byte 2 keeps its upper four bits and every later byte becomes zero.
        for (uint32_t i = plen; i < 128; i++)
            prefix[i / 8] &= (uint8_t) ~(0x80 >> (i % 8));
        // Stray host bits are only reported, with the prefix as the caller gave it; the add goes
        // on with the masked one.
        if (memcmp(prefix, req->prefix, alen) != 0) {
            char text[INET6_ADDRSTRLEN] = "";
            inet_ntop(rib_db_afi() == 1 ? AF_INET : AF_INET6, req->prefix, text, sizeof text);
            RIB_ERRMSG(improper_prefix_mask_len, text, (int)plen, c->proc_name ? c->proc_name : "Unknown",
                       proto->name, proto->instance, db->ident.table_name ? db->ident.table_name : "NULL!",
                       db->tableid);
        }
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, prefix, (uint8_t)plen);
        // The request always carries the route's attributes: none of them
        // is absent.
        a.route.present = true;
        a.route.route_flags = 0;
        a.route.ext_flags = 0;
        a.route.priority = proto->priority;
        a.timestamp = rib_get_timestamp();
        memcpy(a.path.path.nh, req->next_hop, alen);
        a.path.path.nh_tableid = req->nh_tableid ? req->nh_tableid : db->tableid;
        a.path.path.ifh = req->ifh;
        memcpy(a.path.path.infosrc, req->infosrc, alen);
        rib_route_head_t *h = nullptr;
        // Taken before the add, which may change both this flag and the routes on the head; the
        // statistics below compare before with after.
        const bool was_outsync = cp->outsync;
        rib_route_head_t *h0 = rib_server_db_lookup_exact_head(db, prefix, (uint8_t)plen);
        const bool had_route = h0 && rib_route_head_find_proto(h0, proto->protoid, client_id);
        rib_server_route_history hist{};
        rib_route_proto_t *r = nullptr;
        res = rib_server_route_add(db, proto, client_id, cp, &a, &hist, &r, &h, err);
        // *version stays 0 unless the head handed back is still the one in the tree. The cast
        // keeps the low byte, so a count of 256 also reads as 0.
        if (h && h == rib_server_db_lookup_exact_head(db, prefix, plen))
            *version = (uint8_t)h->change_count;
        rib_stats_route_op_t ost;
        memset(&ost, 0, rib_size_hidden(sizeof ost));
        const bool active = h && h->routes && h->routes == r;
        rib_stats_route_opt_inc_result(&ost, 1, res, active, !active && res > 0 && res != 8, 1, 0);
        rib_stats_route_op_update(!was_outsync && cp->outsync, &cp->stats, !had_route && r, 0,
                                  had_route && res >= 1 && res <= 3, &ost);
        // hist starts zeroed, so the event is raised only if the add recorded a head.
        if (hist.rthead)
            rib_db_hooks.nh_event(&db, &hist, fn);
        // Paths quarantined as looping may resolve now: at once, as the
        // end of a batch's work on the table does.
        if (rib_loop_quarantine_count(db->tableid) != 0)
            rib_server_loop_resolution_timer_start(db, 1);
        rib_pathlist_shared_db_sweep_del_list(db);
    }
    rib_db_release(db, fn);
    rib_client_release(c, fn);
    return res;
}

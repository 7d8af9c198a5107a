// Synchronous commands that read or change the route database.
#include "rib_wire.h"
#include "rib_lwm_requests.h"

#include <string.h>

#include "rib_clear.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_route.h"
#include "rib_route_ops.h"
#include "rib_server_redist.h"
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

zumet purge(rib_client_id_t id, uint32_t tableid, uint16_t protoid)
{
    rib_client_t *c;
    zumet rc = rib_client_lookup(id, 1, &c, "rib_server_purge_client_proto_routes");
    if (rc != 0)
        return rc;
    rib_db_t *db;
    if ((rc = rib_db_lookup(tableid, &db, 1, "rib_server_purge_client_proto_routes")) != 0) {
        rib_client_release(c, "rib_server_purge_client_proto_routes");
        return rc;
    }
    rib_client_table_t *t = rib_client_table_find(c, tableid);
    if (!t) {
        rc = RIB_ERR_NOTHING_TO_READ;
    } else {
        bool any = false;
        for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
            if (protoid == 0xFFFE || cp->protoid == protoid) {
                rib_server_delete_client_proto_routes(db, cp->protoid, id);
                any = true;
            }
        rib_db_pathlist_sweep(db);
        if (!any)
            rc = RIB_ERR_NOTHING_TO_READ;
    }
    rib_db_release(db, "rib_server_purge_client_proto_routes");
    rib_client_release(c, "rib_server_purge_client_proto_routes");
    return rc;
}

template <int AF>
size_t first_hop(uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_first_hop_req<AF>;
    using res = rib_lwm_first_hop_res<AF>;
    uint32_t tableid = be32(m + F(req, table_id)), plen = be32(m + F(req, prefix_len));
    uint8_t addr[16] = {};
    memcpy(addr, m + F(req, addr), sizeof(rib_lwm_addr<AF>));
    rib_db_t *db;
    if ((*status = rib_db_lookup(tableid, &db, 0, "rib_route_next_hop")) != 0)
        return 4;
    if (plen > rib_db_max_prefix_len())
        plen = rib_db_max_prefix_len();
    // Resolve recursively until a path with an interface, at most 8 deep;
    // a connected route forwards to the address itself.
    const rib_path_t *path = nullptr;
    const rib_route_proto_t *r = nullptr;
    uint8_t nh[16];
    memcpy(nh, addr, 16);
    for (int depth = 0; depth < 8; depth++) {
        rib_route_head_t *h = rib_server_db_lookup_longest_match(db, addr, plen);
        if (!h) {
            path = nullptr;
            break;
        }
        r = h->routes;
        path = &r->pl->paths[0];
        if (r->route_flags & 1)
            break;
        memcpy(nh, path->nh, 16);
        if (path->ifh)
            break;
        memcpy(addr, path->nh, 16);
        plen = rib_db_max_prefix_len();
    }
    if (!path) {
        rib_db_release(db, "rib_route_next_hop");
        *status = RIB_ERR_NOT_FOUND;
        return 4;
    }
    put32(reply + F(res, ifh), path->ifh);
    memcpy(reply + F(res, next_hop), nh, sizeof(rib_lwm_addr<AF>));
    put32(reply + F(res, metric), path->metric);
    put32(reply + F(res, route_flags), r->route_flags);
    rib_db_release(db, "rib_route_next_hop");
    return delimit(reply, F(res, tlv));
}

template <int AF>
size_t is_connected(uint8_t *m, uint8_t *reply, zumet *status)
{
    using req = rib_lwm_is_connected_req<AF>;
    using res = rib_lwm_is_connected_res<AF>;
    uint32_t tableid = be32(m + F(req, table_id));
    uint8_t addr[16] = {};
    memcpy(addr, m + F(req, addr), sizeof(rib_lwm_addr<AF>));
    rib_db_t *db;
    if ((*status = rib_db_lookup(tableid, &db, 0, "rib_route_connected")) != 0)
        return 4;
    rib_route_head_t *h = rib_server_db_lookup_longest_match(db, addr, rib_db_max_prefix_len());
    bool conn = h && (h->routes->route_flags & 1);
    put32(reply + F(res, connected), conn ? 1 : 0);
    if (h) {
        memcpy(reply + F(res, subnet), h->prefix, sizeof(rib_lwm_addr<AF>));
        put32(reply + F(res, subnet_len), h->prefix_length);
        put32(reply + F(res, route_flags), h->routes->route_flags);
    }
    rib_db_release(db, "rib_route_connected");
    delimit(reply, F(res, tlv));
    return 296;
}
}  // namespace

bool rib_lwm_request_served(uint32_t cmd)
{
    switch (cmd) {
    case RIB_LWM_FIRST_HOP: case RIB_LWM_IS_CONNECTED: case RIB_LWM_PURGE_PROTOCOL: case RIB_LWM_FIND_PROTO:
    case RIB_LWM_PROTOCOL_REGISTER: case RIB_LWM_PROTOCOL_UNREGISTER: case RIB_LWM_PROTOCOL_MODIFY:
    case RIB_LWM_TABLE_STATUS: case RIB_LWM_REDIST_PROTO: case RIB_LWM_RCMD_MARKERS: case RIB_LWM_REDIST_RESET:
    case RIB_LWM_PURGE_CLIENT:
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
        return v6 ? first_hop<6>(m, reply, status) : first_hop<4>(m, reply, status);
    case RIB_LWM_IS_CONNECTED:
        return v6 ? is_connected<6>(m, reply, status) : is_connected<4>(m, reply, status);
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
        *status = purge(id, be32(m + F(req, table_id)), be16(m + F(req, protoid)));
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
            *status = RIB_ERR_PROTO_NOT_FOUND;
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
        int fwd, existed;
        uint16_t pid = rib_protocol_register_int(be32(m + F(req, table_id)), (const char *)m + F(req, proto_name),
                                                 (const char *)m + F(req, instance), be32(m + F(req, distance)),
                                                 be32(m + F(req, max_metric)), be32(m + F(req, purge_time)),
                                                 be64(m + F(req, reg_flags)), c, &fwd, &existed, status);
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
        uint16_t pid;
        if (flags & 1)
            pid = rib_redist_register(id, tableid, name, inst, (uint16_t)mode, (rib_client_id_t)parent,
                                      be32(m + F(req, child_flags)) != 0, flags & 0x7FFFFFFFu, 0, status);
        else
            pid = rib_redist_unregister(id, tableid, name, inst, 0, status);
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
        rib_redist_register_rcmd_enable(id, be32(m + F(req, table_id)), (const char *)m + F(req, proto_name),
                                        (const char *)m + F(req, instance), status);
        return 4;
    }
    case RIB_LWM_REDIST_RESET:
        *status = rib_server_redist_reset(id, be32(m + F(rib_lwm_table_req, table_id)));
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

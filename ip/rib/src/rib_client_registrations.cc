// Protocol registrations (commands 7 to 11 and 19), child redistribution
// registrations (12) and next-hop tracking (20, 21 and message 32884) of
// the client core.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprin_registrations.h"
#include "msg_chan.h"
#include "rib_client_lwm.h"
#include "rib_client_wire.h"
#include "rib_errors.h"
#include "rib_lib_msg.h"
#include "rib_lwm_msg.h"
#include "tarnel/rib_tlv.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#if RIB_AF == 6
#define P(name) coprin6_##name
#else
#define P(name) coprin4_##name
#endif

namespace {
constexpr uint32_t k_reg_alen = RIB_AF == 6 ? 16 : 4;
constexpr uint32_t k_reg_max_plen = k_reg_alen * 8;
constexpr uint32_t k_reg_names_errno = 36;
constexpr uint32_t k_no_parent_errno = 22;
constexpr uint16_t k_no_proto = 0xFFFF;

bool names_fit(const char *name, const char *inst) { return strlen(name) + strlen(inst) < RIB_LWM_NAME_LEN; }

struct reg_request {
    uint8_t m[RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA] = {};
    uint8_t reply[512] = {};
    void u32(size_t off, uint32_t v) { rib_wr_be(m + off, v, 4); }
    void u16(size_t off, uint16_t v) { rib_wr_be(m + off, v, 2); }
    void name(size_t off, const char *s) { memcpy(m + off, s, strlen(s)); }
    zumet send(coprin_conn_p conn, uint32_t cmd, size_t tlv_off)
    {
        uint8_t *t = m + tlv_off;
        uint64_t left = RIB_LWM_TLV_HDR;
        rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &t, &left);
        uint32_t cap = rib_lwm_sizes<RIB_AF>::cmd[cmd].reply_cap;
        return rib_client_lwm_send(conn, cmd, m, rib_lwm_sizes<RIB_AF>::cmd[cmd].body_len, reply,
                                   cap < sizeof reply ? cap : sizeof reply);
    }
};

bool all_ones(const void *a) { return rib_bytes_are(a, k_reg_alen, 0xFF); }

// ---- next-hop batch (message 32884) ----
constexpr uint32_t k_nh_msg = 32884, k_nh_hdr = 28;
constexpr uint32_t k_nh_value = RIB_AF == 6 ? 40 : 24;
constexpr uint32_t k_nh_item = RIB_LWM_TLV_HDR + k_nh_value + RIB_LWM_TLV_HDR;
constexpr uint32_t k_nh_items_max = COPRIN_NH_BATCH_MAX_ITEMS * k_nh_item;
constexpr uint16_t k_nh_tlv = 30;

struct nh_batch {
    uint32_t table;     // the table of the last item
    uint32_t len;       // bytes of items
    uint32_t last_type; // of the last item, all ones when empty
    uint8_t msg[k_nh_hdr + k_nh_items_max];
};

void nh_item(nh_batch *b, uint32_t type, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
             uint8_t init_flag)
{
    uint8_t *pos = b->msg + k_nh_hdr + b->len;
    uint64_t left = k_nh_item;
    rib_tlv_stamp(k_nh_tlv, (uint16_t)k_nh_value, &pos, &left);
    memset(pos, 0, k_nh_value);
    rib_wr_be(pos, type, 4);
    rib_wr_be(pos + 4, table, 4);
    if (addr)
        memcpy(pos + 8, addr, k_reg_alen);
    rib_wr_be(pos + 8 + k_reg_alen, plen, 4);
    rib_wr_be(pos + 12 + k_reg_alen, flags, 4);
    pos[16 + k_reg_alen] = init_flag;
    pos += k_nh_value;
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);
    b->len += k_nh_item;
    b->last_type = type;
}

// Sends what the buffer holds; the buffer is empty afterwards.
zumet nh_send(coprin_conn_p conn, nh_batch *b)
{
    uint32_t type = k_nh_msg;
    memcpy(b->msg, &type, 4);
    rib_wr_be(b->msg + 20, b->table, 4);
    rib_wr_be(b->msg + 24, b->len, 4);
    zumet st = 0;
    long n = rib_client_batch_send(conn, b->msg, k_nh_hdr + b->len, &st, sizeof st);
    b->len = 0;
    b->last_type = UINT32_MAX;
    memset(b->msg + 20, 0, 8);
    if (n < (long)sizeof st)
        return RIB_ERR_BATCH_SEND;
    return st;  // host order
}

// Appends one item; a buffer it fills is sent at once and the next one
// carries the table on.
zumet nh_add(coprin_conn_p conn, nh_batch *b, uint32_t type, uint32_t table, const void *addr, uint32_t plen,
             uint32_t flags)
{
    if (b->len + k_nh_item > k_nh_items_max)
        return RIB_ERR_INVALID_ARG;
    if (b->last_type == COPRIN_NH_BATCH_FINISH)
        return RIB_ERR_UNKNOWN_CMD;
    nh_item(b, type, table, addr, plen, flags, 0);
    b->table = table;
    if (b->len < k_nh_items_max)
        return 0;
    zumet st = nh_send(conn, b);
    b->table = table;
    nh_item(b, COPRIN_NH_BATCH_NULL, table, nullptr, 0, 0, 0);
    return st;
}

template <class F>
zumet nh_locked(coprin_conn_p conn, const char *fn, F body)
{
    if (!conn)
        return RIB_ERR_INVALID_ARG;
    return rib_client_locked(conn, fn, [&] { return body(static_cast<nh_batch *>(conn->nh_buff)); });
}

void host32_at(uint8_t *p)
{
    uint32_t v = rib_rd_be32(p);
    memcpy(p, &v, 4);
}
void host16_at(uint8_t *p)
{
    uint16_t v = rib_rd_be16(p);
    memcpy(p, &v, 2);
}
// The numbers of a next-hop batch update record.
void nh_update_to_host(uint8_t *r)
{
#if RIB_AF == 6
    static constexpr uint8_t w32[] = {0, 48, 56, 60, 64, 68, 72, 76, 80}, w16[] = {24, 26, 52, 54, 84, 86};
#else
    static constexpr uint8_t w32[] = {0, 16, 24, 28, 32, 36, 40, 44, 48}, w16[] = {8, 10, 20, 22, 52, 54};
#endif
    for (uint8_t o : w32)
        host32_at(r + o);
    for (uint8_t o : w16)
        host16_at(r + o);
}
}  // namespace

EXPORT uint16_t P(register_protocol_2)(coprin_conn_p conn, const coprin_proto_reg_record *rec, zumet *status)
{
    using req = rib_lwm_protocol_register_req;
    if (!status)
        return k_no_proto;
    if (!conn || !rec || !rec->name || !rec->instance) {
        *status = RIB_ERR_INVALID_ARG;
        return k_no_proto;
    }
    if (!names_fit(rec->name, rec->instance)) {
        *status = k_reg_names_errno;
        return k_no_proto;
    }
    reg_request r;
    r.name(offsetof(req, proto_name), rec->name);
    r.name(offsetof(req, instance), rec->instance);
    r.u32(offsetof(req, table_id), rec->table_id);
    r.u32(offsetof(req, distance), rec->distance);
    r.u32(offsetof(req, max_metric), rec->max_metric);
    r.u32(offsetof(req, purge_time), rec->purge_time);
    rib_wr_be(r.m + offsetof(req, reg_flags), rec->flags, 8);
    *status = r.send(conn, RIB_LWM_PROTOCOL_REGISTER, offsetof(req, tlv));
    uint16_t pid = *status == 0 ? rib_rd_be16(r.reply + offsetof(rib_lwm_protoid_res, protoid)) : k_no_proto;
    if (rec->protoid_out)
        *rec->protoid_out = pid;
    return pid;
}

EXPORT uint16_t P(register_protocol)(coprin_conn_p conn, const char *name, const char *inst, uint32_t table,
                                     uint32_t distance, uint32_t max_metric, uint32_t purge_time, zumet *status)
{
    coprin_proto_reg_record rec{name, inst, table, distance, max_metric, purge_time, nullptr, 0};
    return P(register_protocol_2)(conn, &rec, status);
}

EXPORT uint16_t P(findpdb)(coprin_conn_p conn, const char *name, const char *inst, uint32_t table, zumet *status)
{
    using req = rib_lwm_find_proto_req;
    if (!conn || !name || !inst) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return k_no_proto;
    }
    if (!names_fit(name, inst)) {
        rib_set_status(status, k_reg_names_errno);
        return k_no_proto;
    }
    reg_request r;
    r.name(offsetof(req, proto_name), name);
    r.name(offsetof(req, instance), inst);
    r.u32(offsetof(req, table_id), table);
    zumet st = r.send(conn, RIB_LWM_FIND_PROTO, offsetof(req, tlv));
    rib_set_status(status, st);
    return st == 0 ? rib_rd_be16(r.reply + offsetof(rib_lwm_protoid_res, protoid)) : k_no_proto;
}

EXPORT int P(modify_protocol)(coprin_conn_p conn, uint16_t protoid, uint32_t table, uint32_t distance,
                              uint32_t max_metric, uint32_t purge_time, zumet *status)
{
    using req = rib_lwm_protocol_modify_req;
    if (!conn) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return 0;
    }
    reg_request r;
    r.u32(offsetof(req, table_id), table);
    r.u16(offsetof(req, protoid), protoid);
    r.u32(offsetof(req, distance), distance);
    r.u32(offsetof(req, max_metric), max_metric);
    r.u32(offsetof(req, purge_time), purge_time);
    zumet st = r.send(conn, RIB_LWM_PROTOCOL_MODIFY, offsetof(req, tlv));
    rib_set_status(status, st);
    return st == 0 ? 1 : 0;
}

EXPORT zumet P(protocol_unregister)(coprin_conn_p conn, uint16_t protoid, uint32_t table)
{
    using req = rib_lwm_protocol_unregister_req;
    if (!conn)
        return RIB_ERR_INVALID_ARG;
    reg_request r;
    r.u16(offsetof(req, protoid), protoid);
    r.u32(offsetof(req, table_id), table);
    return r.send(conn, RIB_LWM_PROTOCOL_UNREGISTER, offsetof(req, tlv));
}

EXPORT int P(purge_protocol)(coprin_conn_p conn, uint16_t protoid, uint32_t table, uint32_t purge_flag,
                             uint32_t value, zumet *status)
{
    using req = rib_lwm_purge_protocol_req;
    if (!conn) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return -1;
    }
    reg_request r;
    r.u16(offsetof(req, protoid), protoid);
    r.u32(offsetof(req, table_id), table);
    r.u32(offsetof(req, purge_flag), purge_flag);
    r.u32(offsetof(req, unused), value);
    zumet st = r.send(conn, RIB_LWM_PURGE_PROTOCOL, offsetof(req, tlv));
    rib_set_status(status, st);
    return st == 0 ? 0 : -1;
}

EXPORT zumet P(update_complete)(coprin_conn_p conn, uint16_t protoid, uint32_t table)
{
    using req = rib_lwm_update_complete_req;
    if (!conn)
        return RIB_ERR_INVALID_ARG;
    reg_request r;
    r.u32(offsetof(req, table_id), table);
    r.u16(offsetof(req, protoid), protoid);
    return r.send(conn, RIB_LWM_UPDATE_COMPLETE, offsetof(req, tlv));
}

namespace {
// Commands 12 and 13. A registration (12) names its parent's client id,
// 0xffff without a parent, and keeps the client id the server gives this
// connection on its channel, for children of its own.
zumet rib_client_redist_protocol_common(coprin_conn_p conn, uint32_t command, const char *name, const char *inst,
                                        uint32_t table, uint32_t flags, uint32_t mode, coprin_conn_p parent,
                                        uint32_t child_flags, uint16_t *protoid)
{
    using req = rib_lwm_redist_proto_req;
    if (!conn || !name || !inst)
        return RIB_ERR_INVALID_ARG;
    if (!names_fit(name, inst))
        return command == RIB_LWM_RCMD_MARKERS ? RIB_ERR_INVALID_ARG : k_reg_names_errno;
    uint32_t parent_id = 0xFFFF;
    if (parent) {
        uint64_t d = 0;
        if (msg_conn_get_datum(parent->conn, &d) != 0)
            return k_no_parent_errno;
        parent_id = (uint32_t)d;
    }
    reg_request r;
    r.name(offsetof(req, proto_name), name);
    r.name(offsetof(req, instance), inst);
    r.u32(offsetof(req, redist_flags), flags);
    r.u32(offsetof(req, update_mode), mode);
    r.u32(offsetof(req, table_id), table);
    r.u32(offsetof(req, child_flags), child_flags);
    r.u32(offsetof(req, parent_client_id), parent_id);
    zumet st = r.send(conn, command, offsetof(req, tlv));
    if (st != 0 || command != RIB_LWM_REDIST_PROTO)
        return st;
    if (msg_conn_save_datum(conn->conn, rib_rd_be32(r.reply + offsetof(rib_lwm_redist_proto_res, client_id))) != 0) {
        fprintf(stderr, "protocol_redist: the client id cannot be kept on the channel\n");
        abort();
    }
    if (protoid)
        *protoid = rib_rd_be16(r.reply + offsetof(rib_lwm_redist_proto_res, protoid));
    return 0;
}
}  // namespace

EXPORT uint16_t P(protocol_redist)(coprin_conn_p conn, const char *name, const char *inst, uint32_t table,
                                   uint32_t flags, uint32_t mode, zumet *status)
{
    if (!status)
        return k_no_proto;
    uint16_t pid = k_no_proto;
    *status = rib_client_redist_protocol_common(conn, RIB_LWM_REDIST_PROTO, name, inst, table, flags, mode, nullptr,
                                                0, &pid);
    return *status == 0 ? pid : k_no_proto;
}

EXPORT uint16_t P(child_protocol_redist)(coprin_conn_p conn, const char *name, const char *inst, uint32_t table,
                                         int reg, uint32_t mode, coprin_conn_p parent, uint32_t child_flags,
                                         zumet *status)
{
    if (!status)
        return k_no_proto;
    uint16_t pid = k_no_proto;
    *status = rib_client_redist_protocol_common(conn, RIB_LWM_REDIST_PROTO, name, inst, table, reg ? 1 : 0, mode,
                                                parent, child_flags, &pid);
    return *status == 0 ? pid : k_no_proto;
}

EXPORT zumet P(redist_enable_rcmd_markers)(coprin_conn_p conn, const char *name, const char *inst, uint32_t table)
{
    return rib_client_redist_protocol_common(conn, RIB_LWM_RCMD_MARKERS, name, inst, table, 0, 0, nullptr, 0,
                                             nullptr);
}

EXPORT uint32_t P(next_hop_register)(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                     uint32_t v1, uint32_t v2, coprin_nh_result *out, zumet *status)
{
    using req = rib_lwm_nh_register_req<RIB_AF>;
    using res = rib_lwm_nh_register_res<RIB_AF>;
    if (!conn || !addr) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return 0;
    }
    reg_request r;
    r.u32(offsetof(req, table_id), table);
    memcpy(r.m + offsetof(req, addr), addr, k_reg_alen);
    r.u32(offsetof(req, prefix_len), plen);
    r.u32(offsetof(req, v1), v1);
    r.u32(offsetof(req, v2), v2);
    zumet st = r.send(conn, RIB_LWM_NEXT_HOP_REGISTER, offsetof(req, tlv));
    rib_set_status(status, st);
    if (st != 0)
        return 0;
    if (out) {
        memset(out, 0, sizeof *out);
        memcpy(out->resolved, r.reply + offsetof(res, resolved), k_reg_alen);
        out->distance = rib_rd_be32(r.reply + offsetof(res, distance));
        out->metric = rib_rd_be32(r.reply + offsetof(res, metric));
        out->flags = rib_rd_be32(r.reply + offsetof(res, flags));
        out->protoid = rib_rd_be32(r.reply + offsetof(res, protoid));
        out->table_id = rib_rd_be32(r.reply + offsetof(res, table_id));
        uint8_t n = r.reply[offsetof(res, name_len)];
        out->name_len = n < RIB_LWM_NH_NAME_LEN ? n : RIB_LWM_NH_NAME_LEN;
        memcpy(out->name, r.reply + offsetof(res, name), out->name_len);  // may fill the field unterminated
    }
    return rib_rd_be32(r.reply + offsetof(res, ifh));
}

EXPORT void P(next_hop_unregister)(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t v1, uint32_t v2,
                                   uint32_t v3, zumet *status)
{
    using req = rib_lwm_nh_unregister_req<RIB_AF>;
    if (!conn || !addr) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return;
    }
    reg_request r;
    r.u32(offsetof(req, table_id), table);
    memcpy(r.m + offsetof(req, addr), addr, k_reg_alen);
    r.u32(offsetof(req, v1), v1);
    r.u32(offsetof(req, v2), v2);
    r.u32(offsetof(req, v3), v3);
    rib_set_status(status, r.send(conn, RIB_LWM_NEXT_HOP_UNREGISTER, offsetof(req, tlv)));
}

EXPORT zumet P(nh_batch_init)(coprin_conn_p conn, uint8_t init_flag)
{
    return nh_locked(conn, "rib_lib_nh_batch_init", [&](nh_batch *b) -> zumet {
        if (!b) {
            b = static_cast<nh_batch *>(calloc(1, sizeof *b));
            if (!b)
                return RIB_ERR_NOMEM;
            conn->nh_buff = b;
        }
        b->len = 0;
        b->last_type = UINT32_MAX;
        nh_item(b, COPRIN_NH_BATCH_INIT, b->table, nullptr, 0, 0, init_flag);
        return nh_send(conn, b);
    });
}

EXPORT zumet P(nh_batch_register)(coprin_conn_p conn, int reg, uint32_t table, const void *addr, uint32_t plen,
                                  uint32_t flags)
{
    return nh_locked(conn, "rib_lib_nh_batch_register", [&](nh_batch *b) -> zumet {
        if (!b || !addr || all_ones(addr) || plen > k_reg_max_plen)
            return RIB_ERR_INVALID_ARG;
        return nh_add(conn, b, reg ? COPRIN_NH_BATCH_REGISTER : COPRIN_NH_BATCH_UNREGISTER, table, addr, plen, flags);
    });
}

EXPORT zumet P(nh_batch_register_converge)(coprin_conn_p conn, uint32_t table)
{
    return nh_locked(conn, "rib_lib_nh_batch_register_converge", [&](nh_batch *b) -> zumet {
        return b ? nh_add(conn, b, COPRIN_NH_BATCH_REGISTER_CONVERGE, table, nullptr, 0, 0) : RIB_ERR_INVALID_ARG;
    });
}

EXPORT zumet P(nh_batch_unregister_converge)(coprin_conn_p conn, uint32_t table)
{
    return nh_locked(conn, "rib_lib_nh_batch_unregister_converge", [&](nh_batch *b) -> zumet {
        return b ? nh_add(conn, b, COPRIN_NH_BATCH_UNREGISTER_CONVERGE, table, nullptr, 0, 0) : RIB_ERR_INVALID_ARG;
    });
}

EXPORT zumet P(nh_batch_finish)(coprin_conn_p conn)
{
    return nh_locked(conn, "rib_lib_nh_batch_finish", [&](nh_batch *b) -> zumet {
        if (!b)
            return RIB_ERR_INVALID_ARG;
        if (b->len + k_nh_item > k_nh_items_max || b->last_type == COPRIN_NH_BATCH_FINISH)
            return RIB_ERR_UNKNOWN_CMD;
        nh_item(b, COPRIN_NH_BATCH_FINISH, b->table, nullptr, 0, 0, 0);
        return nh_send(conn, b);
    });
}

EXPORT void P(nh_batch_free)(coprin_conn_p conn)
{
    nh_locked(conn, "rib_lib_nh_batch_free", [&](nh_batch *b) -> zumet {
        free(b);
        conn->nh_buff = nullptr;
        return 0;
    });
}

// One NH_BATCH_SYNC_REGISTER item sent alone; the reply is the current
// resolution as one next-hop batch update record.
namespace {
zumet nh_sync_register(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
                       void *update_out)
{
    if (table == 0)
        return RIB_ERR_TABLE_NOT_FOUND;
    if (all_ones(addr) || plen > k_reg_max_plen)
        return RIB_ERR_INVALID_ARG;
    nh_batch b{};
    b.last_type = UINT32_MAX;
    nh_item(&b, COPRIN_NH_BATCH_SYNC_REGISTER, table, addr, plen, flags, 0);
    uint32_t type = k_nh_msg;
    memcpy(b.msg, &type, 4);
    rib_wr_be(b.msg + 24, b.len, 4);
    auto *out = static_cast<uint8_t *>(update_out);
    long n = rib_client_batch_send(conn, b.msg, k_nh_hdr + b.len, out, RIB_LWM_FETCH_CAP);
    constexpr long k_record = RIB_AF == 6 ? 88 : 56;
    if (n < 4)
        return RIB_ERR_BATCH_SEND;
    if (n < k_record) {
        zumet st;  // a refusal: the status alone, host order
        memcpy(&st, out, 4);
        return st ? st : RIB_ERR_BATCH_SEND;
    }
    nh_update_to_host(out);
    return 0;
}
}  // namespace

zumet rib_lib_nh_batch_sync_register(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                     uint32_t flags, void *update_out)
{
    if (!conn || !addr || !update_out)
        return RIB_ERR_INVALID_ARG;
    return rib_client_locked(conn, "rib_lib_nh_batch_sync_register",
                             [&] { return nh_sync_register(conn, table, addr, plen, flags, update_out); });
}

EXPORT zumet P(nh_batch_sync_register)(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                       uint32_t flags, void *update_out)
{
    return rib_lib_nh_batch_sync_register(conn, table, addr, plen, flags, update_out);
}

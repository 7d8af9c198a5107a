// Synchronous requests of clients: bind, fetch and the commands served so far.
#include "rib_lwm_server.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include "tarnel/ondel_msgs.h"
#include "rib_bind_parse.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_lwm_msg.h"
#include "rib_lwm_requests.h"
#include "rib_msgcat.h"
#include "rib_stats.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "tarnel/rib_tlv.h"

namespace {
// Answers a client's synchronous request in one pass: the handler takes the command from the
// header and the client id from the connection, runs the command into a shared reply buffer,
// updates the counters and sends. Commands fill the buffer from offset 4 and report a length; the
// handler writes the big-endian status into the first four bytes last. A non-zero status cuts the
// reply to those four bytes, so partly built results are not sent. Fetch leaves early through
// ribio_read, and the batch handler answers in host byte order.
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

int send_reply(msg_conn_t ci, const uint8_t *buf, size_t len)
{
    if (msg_reply(ci, 0, buf, len) != 0) {
        RIB_ERRMSG(lwm_reply, strerror(errno));
        return -1;
    }
    return 0;
}

int status_reply(msg_conn_t ci, uint8_t *buf, uint32_t status)
{
    put_be32(buf, status);
    return send_reply(ci, buf, 4);
}

// Command 24: the request's layout is rib_bind_data_arg.
size_t handle_bind(rib_client_id_t id, const uint8_t *msg, size_t len, uint8_t *reply, zumet *status)
{
    rib_bind_request req;
    *status = rib_bind_request_parse(msg, len, &req);
    if (*status != 0)
        return 4;
    *status = rib_server_activate_client(id, req.has_wake ? req.wake : nullptr, req.pulse_value, req.node_name,
                                         req.proc_name, req.option, req.version);
    // The reply body starts only once activation has succeeded; on failure the length of 4 covers
    // just the status word.
    if (*status != 0)
        return 4;
    put_be32(reply + 4, rib_server_get_node_id());
    put_be32(reply + 8, id);
    uint8_t *pos = reply + 12;
    // Room for the largest encoded record plus two TLV headers, the bind reply's and the closing
    // delimiter's.
    uint64_t left = 248 + 2 * RIB_TLV_HDR_LEN;
    ondel_rib_bind_reply rec{};
    rec.server_version = 1;
    ondel_rib_bind_reply_set_has_server_version(&rec, 1);
    uint8_t enc[248];
    size_t n = ondel_rib_bind_reply_encode_ext(&rec, enc, sizeof enc, nullptr, nullptr, 0);
    // The encoder must stay strictly below its buffer size; a record that fills all 248 bytes
    // stops the process.
    RIB_ASSERT_MSG(n < sizeof enc, "num_bytes < bytes_left");
    uint8_t *start = pos;
    // The header needs the encoded length, so the record is encoded into enc first and copied
    // behind the stamped header, where pos then points.
    rib_tlv_stamp(RIB_TLV_BIND_REPLY, (uint16_t)n, &pos, &left);
    memcpy(pos, enc, n);
    pos += n;
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);
    // Status, node id and client id take 12 bytes; the rest is two TLV headers plus n.
    return 12 + (size_t)(pos - start);
}
}  // namespace

int rib_lwm_server_handler(event_context_t *ev, void *msg)
{
    msg_conn_t ci = ev->msg_conn;
    const auto *m = static_cast<const uint8_t *>(msg);
    size_t len = ev->msg_len;
    uint8_t *reply = rib_lwm_reply_buf();
    if (!reply) {
        // With no reply buffer, the status still goes out from four bytes on the stack.
        uint8_t st[4];
        return status_reply(ci, st, RIB_ERR_NOMEM);
    }
    if (len < RIB_LWM_HDR_LEN)
        return status_reply(ci, reply, RIB_ERR_INVALID_ARG);
    // Big-endian command number: bytes 00 00 00 18 give 24, the bind.
    uint32_t cmd = ((uint32_t)m[20] << 24) | ((uint32_t)m[21] << 16) | ((uint32_t)m[22] << 8) | m[23];
    uint64_t datum;
    // The datum attached to the connection is the client id; without a valid one no command runs.
    if (msg_conn_get_datum(ci, &datum) != 0 || !rib_client_id_valid(datum))
        return status_reply(ci, reply, RIB_ERR_BAD_CLIENT);
    auto id = (rib_client_id_t)datum;

    zumet status = 0;
    size_t rlen = 4;
    switch (cmd) {
    case RIB_LWM_BIND_DATA:
        rlen = handle_bind(id, m, len, reply, &status);
        break;
    case RIB_LWM_FETCH:
        // Counted here because this path returns before the common accounting below, and no reply
        // is sent from this function.
        rib_stats_lwm_update(id, cmd, 1, 0);
        return ribio_read(ci, RIB_LWM_FETCH_CAP);
    case RIB_LWM_FIB_UG_NOTICES:
        status = rib_client_notify_fib_ug_updates(id);
        break;
    default:
        // Unused numbers, numbers above 31, and the commands whose
        // subsystems are not part of this server yet.
        if (cmd < RIB_LWM_COMMAND_MAX && rib_lwm_request_served(cmd))
            rlen = rib_lwm_request_handle(id, cmd, const_cast<uint8_t *>(m), len, reply, &status);
        else
            status = RIB_ERR_UNKNOWN_CMD;
        break;
    }
    // Lookup commands are also counted per client, whatever their status. The lookup and release
    // carry the same tag and must stay paired.
    if (cmd == RIB_LWM_FIRST_HOP || (cmd >= RIB_LWM_BEST_LOCAL_ADDR && cmd <= RIB_LWM_ROUTE_LOOKUP)) {
        rib_client_t *c = nullptr;
        if (rib_client_lookup(id, 1, &c, "rib_stats_client_lookup_update") == 0) {
            rib_stats_client_lookup_update(&c->stats, cmd);
            rib_client_release(c, "rib_stats_client_lookup_update");
        }
    }
    // Command 12 counts registrations and unregistrations apart.
    uint32_t stats_flag = cmd == RIB_LWM_REDIST_PROTO && len >= 112 ? (uint32_t)(m[111] & 1) : 0;
    // Command 14 counts advertisements and withdrawals apart.
    if (cmd == RIB_LWM_ADVERTISEMENT) {
        // The flag's offset depends on the address family the server runs, so it comes from the
        // matching request layout.
        const bool v6 = rib_db_afi() == 2;
        const size_t off = v6 ? offsetof(rib_lwm_advertisement_req<6>, adv_flag)
                              : offsetof(rib_lwm_advertisement_req<4>, adv_flag);
        // Any non-zero byte sets the flag, so byte order does not matter; a request too short to
        // hold the field counts as 0.
        stats_flag = len >= off + 4 && (m[off] | m[off + 1] | m[off + 2] | m[off + 3]) ? 1 : 0;
    }
    rib_stats_lwm_update(id, cmd, 1, stats_flag);
    rib_trace(RIB_TRACE_IO, RIB_TP_IO_LWM, (uint64_t)id, (uint64_t)cmd, (uint64_t)status);
    put_be32(reply, status);
    return send_reply(ci, reply, status == 0 ? rlen : 4);
}

int rib_batch_handler_unserved(event_context_t *ev, void *)
{
    // Batch replies carry the status in host order, unlike the
    // synchronous requests.
    uint32_t st = RIB_ERR_UNKNOWN_CMD;
    return send_reply(ev->msg_conn, reinterpret_cast<const uint8_t *>(&st), 4);
}

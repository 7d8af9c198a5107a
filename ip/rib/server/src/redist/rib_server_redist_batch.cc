// Redistribution batches: each whole 16-byte item the header's length
// holds is applied in order. The answer is the first refused item's status,
// else the last item's: a batch ending with FINISH must not hide a refusal.
#include "rib_server_redist_batch.h"

#include <string.h>

#include "msg_server.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_redist_grid.h"
#include "rib_redist_hooks.h"
#include "rib_server_redist.h"
#include "rib_wire.h"

namespace {
constexpr uint32_t k_hdr = 28, k_item = 16;
constexpr uint64_t k_common_flags = 0xfff87f;

const char *item_name(uint32_t kind)
{
    static const char *const names[] = {"REDIST_BATCH_INIT",
                                        "REDIST_BATCH_REGISTER",
                                        "REDIST_BATCH_UNREGISTER",
                                        "REDIST_BATCH_FINISH",
                                        "REDIST_OPAQUES_BATCH_REGISTER",
                                        "REDIST_OPAQUES_BATCH_UNREGISTER",
                                        "RIB_LIB_REDIST_SRV6_BATCH_REGISTER",
                                        "RIB_LIB_REDIST_SRV6_BATCH_UNREGISTER",
                                        "RIB_LIB_REDIST_IID_BATCH_REGISTER",
                                        "RIB_LIB_REDIST_IID_BATCH_UNREGISTER"};
    return kind < 10 ? names[kind] : "UNKNOWN";
}

// SRv6 consumers are served by the SID manager where there is one.
zumet srv6_item(rib_client_id_t id, uint32_t table, uint64_t value, bool reg, bool from_rib)
{
    auto fn = reg ? rib_redist_hooks.srv6_register : rib_redist_hooks.srv6_unregister;
    zumet st = fn ? fn(id, table, value) : RIB_ERR_UNKNOWN_CMD;
    const char *pre = rib_debug_pre(RIB_DEBUG_REDIST, nullptr);
    // The upgrade batch carries 16-bit flags, the client batch 64-bit ones.
    if (from_rib)
        rib_debug_line(RIB_DEBUG_REDIST,
                       reg ? "%s SRv6 redist register request for Table 0x%x from RIB V2 (clientid %d), SRv6 flags 0x%x, "
                             "result %d"
                           : "%s SRv6 redist un-register request for Table 0x%x from RIB V2 (clientid %d), SRv6 flags "
                             "0x%x, result %d",
                       pre, table, (int)id, (unsigned)value, (int)st);
    else
        rib_debug_line(RIB_DEBUG_REDIST,
                       reg ? "%s SRv6 redist register request for Table 0x%x from v2 client (%d), SRv6 flags 0x%lx, "
                             "result %d"
                           : "%s SRv6 redist un-register request for Table 0x%x from v2 client (%d), SRv6 flags "
                             "0x%lx, result %d",
                       pre, table, (int)id, (unsigned long)value, (int)st);
    return st;
}
}  // namespace

zumet rib_server_redist_batch_process(rib_client_id_t id, const uint8_t *msg, size_t len)
{
    if (!msg || len < k_hdr)
        return RIB_ERR_INVALID_ARG;
    if (!rib_client_id_valid(id) || id > 2498)
        return RIB_ERR_BAD_CLIENT;
    uint16_t mode = be16(msg + 20);
    uint32_t area = be32(msg + 24);
    // Items beyond what came are not read (the length is the sender's word).
    uint64_t avail = len - k_hdr;
    if (area > avail)
        area = (uint32_t)avail;
    const char *pre = rib_debug_pre(RIB_DEBUG_REDIST, nullptr);
    rib_debug_line(RIB_DEBUG_REDIST, "%s Processing new redist batch request from clientid (%d)", pre, id);
    zumet st = RIB_ERR_INVALID_ARG;  // a batch without a whole item
    zumet first_err = 0;
    for (uint32_t off = 0; off + k_item <= area; off += k_item) {
        const uint8_t *it = msg + k_hdr + off;
        uint32_t kind = be32(it), table = be32(it + 4);
        uint64_t value = be64(it + 8);
        rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x Processing redist batch item %s, clientid (%d)", pre, table,
                       item_name(kind), id);
        st = 0;
        switch (kind) {
        case 0:
            if (value & 1)
                rib_redist_register_grid_updates(id);
            break;
        case 1:
        case 4: {
            uint16_t pid = kind == 1 ? rib_redist_register(id, table, "", "", mode, 0xFFFF, 0, (uint32_t)value,
                                                          k_common_flags, &st)
                                     : rib_redist_register(id, table, "", "", mode, 0xFFFF, 0, 0, value, &st);
            rib_debug_line(RIB_DEBUG_REDIST,
                           kind == 1 ? "%s 0x%x Table register request from v1 client (%d), %s flags 0x%lx, result %d"
                                     : "%s 0x%x Table register request from v2 client (%d), %s flags 0x%lx, result %d",
                           pre, table, id, mode == 18 ? "opaques" : "proto", (unsigned long)value, pid);
            break;
        }
        case 2:
        case 5: {
            uint16_t pid = rib_redist_unregister(id, table, "", "", mode == 18 ? (uint32_t)value : 0, &st);
            rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x Table un-register (%s) request from clientid %d result %d", pre,
                           table, kind == 5 ? "opaques" : "proto", id, pid);
            break;
        }
        case 3:
            rib_debug_line(RIB_DEBUG_REDIST, "%s Redist finish from clientid (%d) result %d", pre, id, 0);
            break;
        case 6: case 7:
            st = srv6_item(id, table, value, kind == 6, false);
            break;
        case 8:
            st = rib_redist_hooks.iid_register(id, table, (uint16_t)value);
            rib_debug_line(RIB_DEBUG_REDIST, "%s IID redist register request for tableid: 0x%02x from client: %d, flags: 0x%lx, result: %d",
                           pre, table, id, (unsigned long)value, (int)st);
            break;
        case 9:
            st = rib_redist_hooks.iid_unregister(id, table, (uint16_t)value);
            rib_debug_line(RIB_DEBUG_REDIST, "%s IID redist un-register request for tableid: 0x%02x from client: %d, flags: 0x%lx, result: %d",
                           pre, table, id, (unsigned long)value, (int)st);
            break;
        default:
            rib_debug_line(RIB_DEBUG_REDIST, "%s Bad redist batch item %u from clientid (%d) from batch handler", pre,
                           kind, id);
            st = RIB_ERR_INVALID_ARG;
            break;
        }
        if (st != 0) {
            rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x Error %s on batch item %s, clientid (%d)", pre, table,
                           zumet_strerror(st), item_name(kind), id);
            if (first_err == 0)
                first_err = st;
        }
    }
    if (first_err != 0)
        st = first_err;
    if (st != 0)
        RIB_ERRMSG(generic_error, "Error in processing redist request", zumet_strerror(st));
    return st;
}

int rib_server_redist_batch_handler(event_context_t *ev, void *msg)
{
    uint64_t datum;
    zumet st;
    if (msg_conn_get_datum(ev->msg_conn, &datum) != 0 || datum > 0xFFFF)
        st = RIB_ERR_BAD_CLIENT;
    else
        st = rib_server_redist_batch_process((rib_client_id_t)datum, static_cast<const uint8_t *>(msg), ev->msg_len);
    uint8_t reply[4];
    memcpy(reply, &st, 4);  // host order
    return msg_reply(ev->msg_conn, 0, reply, 4);
}

zumet rib_server_issu_redist_batch_process(rib_client_id_t id, const uint8_t *msg, size_t len)
{
    constexpr uint32_t k_item_v2 = 12;
    if (!msg || len < k_hdr)
        return RIB_ERR_INVALID_ARG;
    if (!rib_client_id_valid(id) || id > 2498)
        return RIB_ERR_BAD_CLIENT;
    uint16_t mode = be16(msg + 20);
    uint32_t area = be32(msg + 24);
    uint64_t avail = len - k_hdr;
    if (area > avail)
        area = (uint32_t)avail;
    const char *pre = rib_debug_pre(RIB_DEBUG_REDIST, nullptr);
    rib_debug_line(RIB_DEBUG_REDIST, "%s Processing new redist batch request from RIB V2 (clientid %d)", pre, id);
    zumet st = RIB_ERR_INVALID_ARG;  // a batch without a whole item
    for (uint32_t off = 0; off + k_item_v2 <= area; off += k_item_v2) {
        const uint8_t *it = msg + k_hdr + off;
        uint32_t kind = be32(it), table = be32(it + 4);
        uint16_t value = be16(it + 8);
        rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x Processing redist batch item %s, RIB V2 (clientid %d)", pre, table,
                       item_name(kind), id);
        st = 0;
        bool stop = false;
        switch (kind) {
        case 0:
            // Only the route, SRv6 and IID modes are upgrade modes: a batch
            // begun in another is not read further.
            if (mode != 10 && mode != 20 && mode != 21) {
                st = RIB_ERR_INVALID_ARG;
                stop = true;
                break;
            }
            if (value & 1)
                rib_redist_register_grid_updates(id);
            break;
        case 1: {
            uint16_t pid = rib_redist_register(id, table, "", "", mode, 0xFFFF, 0, value, k_common_flags, &st);
            rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x Table register request from RIB V2 (clientid %d), proto flags 0x%x, "
                           "result %d", pre, table, id, (unsigned)value, pid);
            break;
        }
        case 2: {
            uint16_t pid = rib_redist_unregister(id, table, "", "", 0, &st);
            rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x Table un-register (proto) request from RIB V2 (clientid %d) result %d",
                           pre, table, id, pid);
            break;
        }
        case 3:
            rib_debug_line(RIB_DEBUG_REDIST, "%s Redist finish from RIB V2 (clientid %d) result %d", pre, id, 0);
            break;
        case 6: case 7:
            st = srv6_item(id, table, value, kind == 6, true);
            break;
        case 8:
            st = rib_redist_hooks.iid_register(id, table, (uint16_t)value);
            rib_debug_line(RIB_DEBUG_REDIST, "%s IID redist register request for tableid: 0x%02x from RIB V2 (clientid %d), flags: 0x%x, result: %d",
                           pre, table, id, (unsigned)value, (int)st);
            break;
        case 9:
            st = rib_redist_hooks.iid_unregister(id, table, (uint16_t)value);
            rib_debug_line(RIB_DEBUG_REDIST, "%s IID redist un-register request for tableid: 0x%02x from RIB V2 (clientid %d), flags: 0x%x, result: %d",
                           pre, table, id, (unsigned)value, (int)st);
            break;
        default:
            rib_debug_line(RIB_DEBUG_REDIST, "%s Bad redist batch item %u from RIB V2 (clientid %d) from batch handler",
                           pre, kind, id);
            st = RIB_ERR_INVALID_ARG;
            break;
        }
        if (st != 0)
            rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x Error %s on batch item %s, RIB V2 (clientid %d)", pre, table,
                           zumet_strerror(st), item_name(kind), id);
        if (stop)
            break;
    }
    if (st != 0)
        RIB_ERRMSG(generic_error, "Error in processing redist request", zumet_strerror(st));
    return st;
}

int rib_server_issu_redist_batch_handler(event_context_t *ev, void *msg)
{
    uint64_t datum;
    zumet st;
    if (msg_conn_get_datum(ev->msg_conn, &datum) != 0 || datum > 0xFFFF)
        st = RIB_ERR_BAD_CLIENT;
    else
        st = rib_server_issu_redist_batch_process((rib_client_id_t)datum, static_cast<const uint8_t *>(msg),
                                                  ev->msg_len);
    uint8_t reply[4];
    memcpy(reply, &st, 4);  // host order
    return msg_reply(ev->msg_conn, 0, reply, 4);
}

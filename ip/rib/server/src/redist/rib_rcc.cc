// Range check of a route consistency checker.
#include "rib_rcc.h"

#include <string.h>

#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "fib_upd_msg_encode.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_server_redist.h"
#include "tarnel/rib_tlv.h"

namespace {
rib_route_head_t *rcc_head(radix_node_t *n) { return reinterpret_cast<rib_route_head_t *>(n); }

// The next live head after n in preorder.
rib_route_head_t *rcc_next_live(rib_db_t *db, radix_node_t *n)
{
    while (n && !rib_route_head_is_live(rcc_head(n)))
        n = radix_next(&db->route_tree, n);
    return n ? rcc_head(n) : nullptr;
}

uint32_t rcc_mask_len(const uint8_t *mask)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < rib_db_addr_len(); i++) {
        uint8_t b = mask[i];
        for (int bit = 7; bit >= 0; bit--, n++)
            if (!(b >> bit & 1))
                return n;
    }
    return n;
}

bool rcc_in_range(const uint8_t *start, const uint8_t *prefix, uint32_t range_len)
{
    uint32_t bytes = range_len / 8, bits = range_len % 8;
    if (memcmp(start, prefix, bytes) != 0)
        return false;
    if (!bits)
        return true;
    uint8_t m = (uint8_t)(0xFF << (8 - bits));
    return (start[bytes] & m) == (prefix[bytes] & m);
}

// A client that still owes its own updates is not checked against.
bool rcc_client_ready(const rib_client_t *c)
{
    if (c->redist && c->redist->num_tables_outsync)
        return false;
    return !c->nh_update_critical_queue.count && !c->nh_update_noncritical_queue.count &&
           !c->nh_converge_updates.count && !c->feedback_cookie_q.count && !c->fib_ug_notify_q.count;
}

// The active route of the head as route download encodes it.
bool rcc_pack_route(fib_upd_buf_t *b, const rib_route_head_t *h, uint32_t tableid)
{
    size_t space = fib_upd_msg_encode_buffer_record_space(b);
    if (!space)
        return false;
    size_t n = rib_server_redist_route_gpb_encode(h->routes, h, tableid, 0, 0,
                                                  fib_upd_msg_encode_buffer_record_body(b), space);
    if (n > space)
        return false;
    fib_upd_msg_encode_buffer_record_commit(b, FIB_UPD_REC_ROUTE_PB, n);
    return true;
}
}  // namespace

zumet rib_server_check_range(uint32_t tableid, const uint8_t *start, uint32_t start_len, const uint8_t *mask,
                             rib_check_range_reply *reply, uint32_t inclusive, uint32_t client_id,
                             uint32_t reply_size)
{
    const char *fn = "rib_server_check_range";
    reply->done = 0;
    reply->data_len = 0;
    if (client_id != 0xffff) {
        rib_client_t *c;
        if (rib_client_lookup((rib_client_id_t)client_id, 0, &c, fn) != 0) {
            rib_debug_line(RIB_DEBUG_RCC, "%s Parent not found", fn);
            return 0;
        }
        bool ready = rcc_client_ready(c);
        rib_client_release(c, fn);
        if (!ready) {
            reply->not_ready = 1;
            return 0;
        }
    }
    rib_db_t *db;
    zumet rc = rib_db_lookup(tableid, &db, 0, fn);
    if (rc != 0)
        return rc;
    rib_debug_line(RIB_DEBUG_RCC, "%s Check data requested", fn);

    // The data part: a TLV holding the encoded buffer, then the delimiter.
    uint32_t size = reply_size < RIB_RCC_REPLY_MAX ? reply_size : RIB_RCC_REPLY_MAX;
    size_t room = size > RIB_RCC_REPLY_HEAD + 2 * RIB_TLV_HDR_LEN ? size - RIB_RCC_REPLY_HEAD - 2 * RIB_TLV_HDR_LEN : 0;
    uint8_t *enc = reply->data + RIB_TLV_HDR_LEN;
    fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(enc, room, rib_db_afi());
    if (!b || fib_upd_msg_encode_table(b, tableid, 0) != 0) {
        fib_upd_msg_encode_buffer_free(b);
        rib_db_release(db, fn);
        return 0;  // no room even for the table: nothing packed, not done
    }

    uint32_t addr_len = rib_db_addr_len(), max = rib_db_max_prefix_len();
    uint32_t range_len = rcc_mask_len(mask);
    if (start_len > max)
        start_len = max;
    uint8_t s[16] = {};
    memcpy(s, start, addr_len);
    rib_route_head_t *h = nullptr;
    if (inclusive) {
        fib_upd_msg_encode_buffer_add_global_flag(b, FIB_UPD_GFLAG_CHECK_START);
        h = rib_server_db_lookup_exact_head(db, s, range_len);
        if (h && !rib_route_head_is_live(h))
            h = nullptr;
    }
    if (!h)
        h = rcc_next_live(db, radix_next_key(&db->route_tree, s, start_len));
    if (!h)
        reply->done = 1;
    while (h) {
        if (!rcc_in_range(s, h->prefix, range_len)) {
            reply->done = 1;
            break;
        }
        if (!rcc_pack_route(b, h, tableid))
            break;  // full: the next request starts after the last packed
        memcpy(reply->last, h->prefix, addr_len);
        reply->last_len = h->prefix_length;
        h = rcc_next_live(db, radix_next(&db->route_tree, &h->node));
        if (!h)
            reply->done = 1;
    }
    if (reply->done)
        fib_upd_msg_encode_buffer_add_global_flag(b, FIB_UPD_GFLAG_CHECK_END);
    size_t used = fib_upd_msg_encode_buffer_bake_for_fundle(b);
    fib_upd_msg_encode_buffer_free(b);
    uint8_t *pos = reply->data;
    uint64_t left = RIB_TLV_HDR_LEN + used + RIB_TLV_HDR_LEN;
    rib_tlv_stamp(RIB_TLV_RCC_DATA, (uint16_t)used, &pos, &left);
    pos += used;
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);
    reply->data_len = (uint32_t)(used + RIB_TLV_HDR_LEN);
    rib_db_release(db, fn);
    return 0;
}

// Feedback cookies answered to their client: one type-14 record each.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "rib_debug.h"
#include "rib_lock.h"
#include "rib_queue.h"
#include "rib_server_redist.h"
#include "rib_wire.h"
#include "tarnel/rib_tlv.h"

namespace {
constexpr uint32_t k_cookie_rec_len = 40;
constexpr uint16_t k_tlv_cookie = 34;
constexpr uint16_t k_upd_cookie = 14;
}  // namespace

rib_client_feedback_cookies_t *rib_feedback_cookie_from_marker(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_client_feedback_cookies_t *>(reinterpret_cast<uint8_t *>(l) -
                                                     offsetof(rib_client_feedback_cookies_t, marker));
}

int64_t rib_server_pack_feedback_cookie_updates(rib_client_t *c, uint8_t *buf, int64_t left, bool *packed)
{
    *packed = false;
    if (left < (int64_t)(RIB_UPDATE_HDR_LEN + k_cookie_rec_len))
        return left;
    rib_pthread_mutex_lock(c->mutex, "rib_server_pack_feedback_cookie_updates");
    int64_t l = left - RIB_UPDATE_HDR_LEN;
    uint8_t *pos = buf + RIB_UPDATE_HDR_LEN;
    int n = 0;
    while (rib_dtl_link_t *link = c->feedback_cookie_q.head) {
        if (l < (int64_t)k_cookie_rec_len)
            break;
        rib_client_feedback_cookies_t *k = rib_feedback_cookie_from_marker(link);
        rib_update_record_header_v1_put(pos, k->tableid, k_upd_cookie, 0, k_cookie_rec_len);
        uint8_t *p = pos + RIB_UPDATE_REC_V1_LEN;
        uint64_t room = k_cookie_rec_len - RIB_UPDATE_REC_V1_LEN;
        rib_tlv_stamp(k_tlv_cookie, 8, &p, &room);
        put16(p, k->protoid);
        put16(p + 2, 0);
        put32(p + 4, k->value);
        p += 8;
        rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &p, &room);
        pos += k_cookie_rec_len;
        l -= k_cookie_rec_len;
        n++;
        rib_server_dtl_remove_middle(&c->feedback_cookie_q, link);
        free(k);
    }
    if (n) {
        uint32_t len = (uint32_t)(left - l);
        rib_update_header h{len, 0, 0};  // host order until the fetch ends
        memcpy(buf, &h, sizeof h);
        *packed = true;
        rib_debug_line(RIB_DEBUG_REDIST, "%s Packed %d feedback cookies to client %s, bytes packed %d",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), n, c->proc_name, (int)len);
        left = l;
    }
    rib_pthread_mutex_unlock(c->mutex, "rib_server_pack_feedback_cookie_updates");
    return left;
}

bool rib_client_srv6_updates_pending(const rib_client_t *) { return false; }

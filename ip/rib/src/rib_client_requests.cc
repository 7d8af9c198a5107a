// Single-shot maintenance requests of the client core.
#include <string.h>

#include "coprin_requests.h"
#include "rib_client_lwm.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "tarnel/rib_tlv.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#if RIB_AF == 6
namespace {
void put_be(uint8_t *p, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        p[i] = (uint8_t)v;
}
}  // namespace

EXPORT int coprin6_clear_aft_by_vrf(coprin_conn_p conn, uint16_t protoid, uint32_t vrf_id, zumet *status)
{
    zumet st = RIB_ERR_INVALID_ARG;
    if (conn) {
        uint8_t req[RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA] = {};
        put_be(req + offsetof(rib_lwm_clear_aft_req, protoid), protoid, 2);
        put_be(req + offsetof(rib_lwm_clear_aft_req, vrf_id), vrf_id, 4);
        uint8_t *t = req + offsetof(rib_lwm_clear_aft_req, tlv);
        uint64_t left = RIB_LWM_TLV_HDR;
        rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &t, &left);
        uint8_t reply[64] = {};
        st = rib_client_lwm_send(conn, RIB_LWM_CLEAR_AFT, req, RIB_LWM_REQ_AREA, reply, sizeof reply);
    }
    if (status)
        *status = st;
    return st == 0 ? 0 : -1;
}
#endif

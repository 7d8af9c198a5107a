// Route-convergence marker records.
#include "rib_redist_marker.h"

#include <string.h>

#include "rcmd_lib.h"
#include "rib_debug.h"
#include "rib_queue.h"
#include "rib_wire.h"

namespace {
constexpr zumet k_marker_no_room = 0x42D29200u;
constexpr uint32_t k_marker_stage_sent = 3, k_marker_stage_dropped = 5;
}  // namespace

zumet rib_server_pack_rcmd_marker_update(const uint8_t marker[60], uint32_t tableid, uint8_t **pos, int64_t *left)
{
    if (*left < (int64_t)RIB_RCMD_MARKER_REC_LEN)
        return k_marker_no_room;
    uint8_t *p = *pos;
    memset(p, 0, 16);
    put32(p, tableid);
    put16(p + 4, RIB_UPD_RCMD_MARKER);
    put32(p + 12, RIB_RCMD_MARKER_REC_LEN);
    memcpy(p + 16, marker, RCMD_MARKER_PACKED_LEN);
    // Packed again by the library so the wire form is always its own.
    rcmd_marker_t m;
    if (rcmd_lib_unpack_marker(p + 16, RCMD_MARKER_PACKED_LEN, &m) == 0)
        rcmd_lib_pack_marker(&m, p + 16);
    *pos += RIB_RCMD_MARKER_REC_LEN;
    *left -= RIB_RCMD_MARKER_REC_LEN;
    return 0;
}

namespace {
// Packs the marker for the registration; markers are not resent, so one
// without room is traced as lost. 1 packed.
int marker_send(rib_client_redist_table_t *t, rib_rcmd_marker_rec *rec, uint8_t **pos, int64_t *left)
{
    rcmd_marker_t m;
    bool valid = rcmd_lib_unpack_marker(rec->marker, sizeof rec->marker, &m) == 0;
    if (rib_server_pack_rcmd_marker_update(rec->marker, t->tableid, pos, left) != 0) {
        if (valid)
            rcmd_lib_trace_marker(&m, k_marker_stage_dropped);
        return 0;
    }
    if (valid)
        rcmd_lib_trace_marker(&m, k_marker_stage_sent);
    rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x Packed rcmd marker for client %s (%d)",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), t->tableid, t->client->proc_name,
                   t->client->client_id);
    return 1;
}
}  // namespace

int rib_server_redist_rcmd_marker_step(rib_client_redist_table_t *t, rib_dtl_link_t *l, uint8_t **pos,
                                       int64_t *left)
{
    auto *rec = reinterpret_cast<rib_rcmd_marker_rec *>(l);
    if (!rec->copy)
        return 0;
    // A per-protocol reader gets the markers of the protocols it asked
    // them for.
    if (t->protos) {
        rib_client_redist_table_proto_t *p = rib_client_redist_table_proto_find(t, rec->protoid);
        if (!p || !(p->flags & 0x20u))
            return 0;
    }
    return marker_send(t, rec, pos, left);
}

int rib_server_redist_proto_rcmd_marker_step(rib_client_redist_table_proto_t *p, rib_dtl_link_t *l, uint8_t **pos,
                                             int64_t *left)
{
    auto *rec = reinterpret_cast<rib_rcmd_marker_rec *>(l);
    if (rec->copy || !(p->flags & 0x20u) || !p->table)
        return 0;
    return marker_send(p->table, rec, pos, left);
}

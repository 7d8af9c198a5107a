// Path add items written in steps: the open path sits at the buffer's
// data length, in host order (the caller may set its fields in place),
// until its done call converts it to the wire form and counts it in.
#include <arpa/inet.h>
#include <string.h>

#include <initializer_list>

#include "coprin_batch_path.h"
#include "coprin_batch_rpf.h"
#include "rib_client_batch_buf.h"
#include "rib_client_batch_path_len.h"
#include "rib_client_wire.h"

#if RIB_AF == 6
#define P(name) coprin6_##name
#define PA_FIXED 280u
#define PA_OPEN 344u
#define PA_TBL 176u
#define PA_TUNNEL 200u
#define PA_INFOSRC 184u
#define PA_SRCFAM 224u
#define PA_LABELS 232u
#define PA_VPN 228u
#define PA_SETLEN 272u
#define PA_NH 160u
#define ALEN 16u
#else
#define P(name) coprin4_##name
#define PA_FIXED 264u
#define PA_OPEN 316u
#define PA_TBL 160u
#define PA_TUNNEL 184u
#define PA_INFOSRC 168u
#define PA_SRCFAM 208u
#define PA_LABELS 216u
#define PA_VPN 212u
#define PA_SETLEN 256u
#define PA_NH 156u
#define ALEN 4u
#endif
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr uint32_t kPathHdr = 48, kMaxPaths = 2048, kNoLabel = 0x100001;


uint8_t *route_of(rib_batch_buffer *b)
{
    uint8_t *r = b->route_in ? b->msg + kPathHdr + b->route_in - 1 : nullptr;
    return r && r[0] == 1 ? r : nullptr;
}
// The path opened in steps, while it is still the buffer's last item.
uint8_t *open_path(rib_batch_buffer *b)
{
    if (!b || !b->path_open || b->path_open != b->data_len + 1 || !route_of(b))
        return nullptr;
    return b->msg + kPathHdr + b->data_len;
}

uint32_t hint_bytes(const coprin_batch_path_params *prm)
{
    uint32_t n = 8u * prm->num_ecomms + 8u * prm->num_nnh;
    if (prm->num_sids)
        n += 16u + 32u * prm->num_sids;
    const uint32_t f = prm->entry_flags;
    return n + (f >> 1 & 1) * 16 + (f >> 3 & 1) * 4 + ((f >> 2 & 1) + (f >> 4 & 1) + (f >> 5 & 1)) * 24;
}

// The open add item's fixed part to the wire form.
void path_to_wire(uint8_t *p)
{
    rib_host_to_wire<uint32_t>(p + 4);
    rib_host_to_wire<uint64_t>(p + 8);
    rib_host_to_wire<uint16_t>(p + 16);
    rib_host_to_wire<uint16_t>(p + 18);
    for (uint32_t at : {20u, 24u, 28u, 32u, 36u, 40u, 44u, 80u, 84u, 152u, PA_TBL, PA_TUNNEL, PA_VPN})
        rib_host_to_wire<uint32_t>(p + at);
    for (uint32_t i = 0; i < 10; i++)
        rib_host_to_wire<uint32_t>(p + PA_LABELS + 4 * i);
    rib_host_to_wire<uint16_t>(p + PA_SETLEN);
}

int finish(rib_batch_buffer *b, bool primary)
{
    uint8_t *p = open_path(b);
    if (!p)
        return -1;
    uint8_t *r = route_of(b);
    // One or over the bitmap's eight words: this runs for every path written.
    uint64_t w[8];
    memcpy(w, p + 88, sizeof w);
    const bool empty = ((w[0] | w[1]) | (w[2] | w[3]) | (w[4] | w[5]) | (w[6] | w[7])) == 0;
    if (primary && empty) {
        // A primary path clears the writers' marks on its route.
        rib_wr_be32(r + 8, rib_rd_be32(r + 8) & ~0x8000u);
        r[31] = (uint8_t)(r[31] & ~0x80u);
    }
    path_to_wire(p);
    b->data_len += PA_FIXED + P(batch_path_extra_len)(p);
    b->path_open = 0;
    return b->data_len > b->limit ? 2 : 1;
}
}  // namespace

EXPORT int P(batch_buffer_add_path_init)(rib_batch_buffer *b, const void *nexthop,
                                         const coprin_batch_path_params *prm)
{
    if (!b || !prm)
        return -1;
    if (!nexthop)
        nexthop = prm->nexthop;
    uint8_t *r = route_of(b);
    if (!nexthop || !r || rib_rd_be16(r + 4) >= kMaxPaths ||
        (uint64_t)b->data_len + PA_OPEN + hint_bytes(prm) > b->capacity)
        return -1;
    // Only a route carrying the list flag can have its list written.
    if ((rib_rd_be32(r + 8) & COPRIN_ROUTE_FLAG_RPF_LIST) && P(batch_rpf_list_written)(b))
        return -1;
    if (prm->infosrc && prm->infosrc_afi != 1 && prm->infosrc_afi != 2)
        return -1;
    uint8_t *p = b->msg + kPathHdr + b->data_len;
    rib_zero_fixed<PA_FIXED>(p);
    p[0] = 1;
    for (int i = 0; i < 3; i++)
        rib_host_wr<uint32_t>(p + 28 + 4 * i, kNoLabel);
    rib_host_wr<uint32_t>(p + 40, kNoLabel);
    // Large-bitmap record for 512 ids: 8 words, none set.
    rib_host_wr<uint32_t>(p + 80, 512);
    rib_host_wr<uint32_t>(p + 84, 8);
    rib_host_wr<uint32_t>(p + 152, prm->ifh);
    memcpy(p + PA_NH, nexthop, ALEN);
    rib_host_wr<uint32_t>(p + PA_TBL, prm->nh_tableid);
    rib_host_wr<uint32_t>(p + PA_TUNNEL, prm->tunnel_id);
    if (prm->infosrc) {
        memcpy(p + PA_INFOSRC, prm->infosrc, prm->infosrc_afi == 1 ? 4 : 16);
        p[PA_SRCFAM] = (uint8_t)prm->infosrc_afi;
    }
    rib_wr_be16(r + 4, (uint16_t)(rib_rd_be16(r + 4) + 1));
    b->reply_est += 280;
    b->path_open = b->data_len + 1;
    return 1;
}

EXPORT int P(batch_buffer_add_path_done)(rib_batch_buffer *b) { return finish(b, true); }
EXPORT int P(batch_buffer_add_backup_path_done)(rib_batch_buffer *b) { return finish(b, false); }

EXPORT int P(batch_buffer_path_set_remote_label_stack)(rib_batch_buffer *b, uint8_t count, const uint32_t *labels)
{
    uint8_t *p = open_path(b);
    if (!p || !labels || count < 1 || count > 10)
        return -1;
    p[2] = count;
    for (int i = 0; i < 3; i++)
        rib_host_wr<uint32_t>(p + 28 + 4 * i, 0);
    for (int i = 0; i < 10; i++)
        rib_host_wr<uint32_t>(p + PA_LABELS + 4 * i, 0);
    for (uint8_t i = 0; i < count; i++)
        rib_host_wr<uint32_t>(count <= 3 ? p + 28 + 4 * i : p + PA_LABELS + 4 * i, labels[i]);
    return 1;
}

EXPORT int P(batch_buffer_path_set_binding_label)(rib_batch_buffer *b, uint32_t label)
{
    uint8_t *p = open_path(b);
    // As for the path's entries: nothing is set once VPN attributes follow.
    if (!p || (p[0] == 1 && rib_host_rd<uint32_t>(p + PA_VPN) != 0))
        return -1;
    rib_host_wr<uint32_t>(p + 40, label);
    return 1;
}

EXPORT int P(batch_buffer_path_set_metrics)(rib_batch_buffer *b, uint32_t metric, uint32_t load_metric,
                                            uint16_t path_id)
{
    uint8_t *p = open_path(b);
    if (!p || path_id > 64)
        return -1;
    rib_host_wr<uint32_t>(p + 4, metric);
    rib_host_wr<uint16_t>(p + 18, path_id);
    rib_host_wr<uint32_t>(p + 24, load_metric);
    return 1;
}

EXPORT int P(batch_buffer_path_set_recursion_len)(rib_batch_buffer *b, uint8_t len)
{
    uint8_t *p = open_path(b);
    // Only an add item carries a length; above the host length it names no prefix.
    if (!p || p[0] != 1 || len > ALEN * 8)
        return -1;
    p[1] = len;
    return 1;
}

EXPORT int P(batch_buffer_path_set_flags)(rib_batch_buffer *b, uint64_t flags)
{
    uint8_t *p = open_path(b);
    if (!p || p[0] != 1)
        return -1;
    rib_host_wr<uint64_t>(p + 8, flags);
    return 1;
}

EXPORT int P(batch_buffer_backup_add_protected_bitmap)(rib_batch_buffer *b, uint64_t mask, uint8_t num_remote,
                                                       const uint8_t (*remote)[16])
{
    uint8_t *p = open_path(b);
    if (!p || num_remote > 2 || (num_remote && !remote))
        return -1;
    // The bit words stay in host order on the wire too.
    memcpy(p + 88, &mask, 8);
    p[3] = num_remote;
    memset(p + 48, 0, 32);
    for (uint8_t i = 0; i < num_remote; i++)
        memcpy(p + 48 + 16 * i, remote[i], 16);
    return 1;
}

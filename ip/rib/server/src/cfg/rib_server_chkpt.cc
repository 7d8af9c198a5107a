// The NHID checkpoint records and their checks.
#include "rib_server_chkpt.h"

#include <arpa/inet.h>
#include <string.h>

namespace {
constexpr size_t k_off_ifh = 16, k_off_table = 20, k_off_nhid = 24, k_off_feature = 28, k_off_sids = 40,
                 k_off_num_sids = 328;
static_assert(k_off_sids + RIB_CHKPT_MAX_SIDS * RIB_CHKPT_SID_ENTRY_LEN == k_off_num_sids, "SID list");

void put32(uint8_t *p, uint32_t v)
{
    v = htonl(v);
    memcpy(p, &v, 4);
}
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}
}  // namespace

int rib_chkpt_nhid_table_index(uint8_t feature) { return feature == RIB_CHKPT_FEATURE_STAT ? 2 : 1; }

zumet rib_chkpt_nhid_encode(const rib_chkpt_nhid_rec *in, uint8_t *buf, size_t size, uint32_t *len)
{
    if (!in || !buf || !len || size < RIB_CHKPT_STAT_NHID_REC_LEN || in->num_sids > RIB_CHKPT_MAX_SIDS)
        return (zumet)22;
    memset(buf, 0, RIB_CHKPT_STAT_NHID_REC_LEN);
    memcpy(buf, in->addr, 16);
    put32(buf + k_off_ifh, in->ifh);
    put32(buf + k_off_table, in->tableid);
    put32(buf + k_off_nhid, in->nhid);
    buf[k_off_feature] = in->feature;
    bool stat = in->feature == RIB_CHKPT_FEATURE_STAT;
    if (stat && in->num_sids) {
        buf[k_off_num_sids] = in->num_sids;
        memcpy(buf + k_off_sids, in->sids, (size_t)in->num_sids * RIB_CHKPT_SID_ENTRY_LEN);
    }
    *len = stat ? RIB_CHKPT_STAT_NHID_REC_LEN : RIB_CHKPT_NHID_REC_LEN;
    return 0;
}

zumet rib_chkpt_nhid_decode(int table, const void *data, uint32_t len, rib_chkpt_nhid_rec *out)
{
    if (!data || !out || (table != 1 && table != 2))
        return (zumet)22;
    if (len != (table == 2 ? RIB_CHKPT_STAT_NHID_REC_LEN : RIB_CHKPT_NHID_REC_LEN))
        return (zumet)22;
    const auto *p = static_cast<const uint8_t *>(data);
    if (rib_chkpt_nhid_table_index(p[k_off_feature]) != table)
        return (zumet)22;
    memset(out, 0, sizeof *out);
    memcpy(out->addr, p, 16);
    out->ifh = get32(p + k_off_ifh);
    out->tableid = get32(p + k_off_table);
    out->nhid = get32(p + k_off_nhid);
    out->feature = p[k_off_feature];
    if (table == 2) {
        // The count comes from storage or the active: more than the list
        // holds would read past it.
        if (p[k_off_num_sids] > RIB_CHKPT_MAX_SIDS)
            return (zumet)22;
        out->num_sids = p[k_off_num_sids];
        memcpy(out->sids, p + k_off_sids, (size_t)out->num_sids * RIB_CHKPT_SID_ENTRY_LEN);
    }
    return 0;
}

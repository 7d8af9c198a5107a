// A path's SRv6 SIDs, from its attribute chain or from what its producer gave.
#include "rib_path_srv6_sids.h"

#include <string.h>

#include "rib_path.h"

namespace {
// The producer's via-SRv6-SID entry (the SID, then its length) and the
// parts of a SID record of its list entry (the SID's length follows it).
constexpr uint8_t k_entry_via_srv6_sid = 7;
constexpr uint32_t k_rec_format_off = 4, k_rec_sid_off = 8;
}  // namespace

bool rib_path_sids_get(const rib_path_instance_t *path, rib_path_sids_t *out)
{
    *out = {};
    if (!path)
        return false;
    // The list as its producer gave it first: keys and statistics name the
    // SIDs as sent, not the carriers they share.
    const rib_path_t *p = rib_path_of_inst(path);
    if (rib_server_attr_get_sid_list_args_init(&out->given, p->attr, p->attr_len) != 0)
        return true;
    if (const rib_vpn_attrib_container_t *c = rib_vpn_attrib_chain_get(path->attr_chain, rib_attrib_srv6_sid)) {
        out->chain = &c->u.sid_list;
        return true;
    }
    return false;
}

uint32_t rib_path_sids_count(const rib_path_sids_t *s)
{
    return s->chain ? s->chain->num_carriers : s->given.num_sids;
}

uint32_t rib_path_sids_encap_func(const rib_path_sids_t *s)
{
    return s->chain ? s->chain->transit_type : s->given.headend;
}

const uint8_t *rib_path_sids_at(const rib_path_sids_t *s, uint32_t i, uint32_t *format)
{
    if (s->chain) {
        // A longer count than the carriers held is the caller's to cut.
        if (i >= s->chain->num_carriers || i >= RIB_SRV6_MAX_CARRIERS || !s->chain->carriers[i])
            return nullptr;
        if (format)
            *format = s->chain->format;
        return s->chain->carriers[i]->value;
    }
    if (i >= s->given.num_sids || !s->given.sids)
        return nullptr;
    const uint8_t *rec = s->given.sids + RIB_SID_LIST_SID_LEN * i;
    if (format)
        memcpy(format, rec + k_rec_format_off, 4);
    return rec + k_rec_sid_off;
}

const uint8_t *rib_path_via_srv6_sid_get(const rib_path_instance_t *path)
{
    if (!path)
        return nullptr;
    if (const rib_vpn_attrib_container_t *c = rib_vpn_attrib_chain_get(path->attr_chain, rib_attrib_via_srv6_sid))
        return c->u.value ? c->u.value->value : nullptr;
    const rib_path_t *p = rib_path_of_inst(path);
    uint16_t len = 0;
    const uint8_t *v = rib_attr_set_entry(p->attr, p->attr_len, k_entry_via_srv6_sid, &len);
    return v && len >= 17 ? v : nullptr;
}

// Reading a route record in place (libcoprin internal): fields turned to
// host order once, and the entry lists whose headers the parse left in host
// order.
#pragma once

#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "coprin_route_generic.h"
#include "rib_client_wire.h"
#include "tarnel/rib_native.h"
#include "tarnel/rib_tlv.h"

// A field already in host order.
template <typename T>
T coprin_rec_host(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void coprin_rec_to_host32(uint8_t *p)
{
    uint32_t v = rib_rd_be32(p);
    memcpy(p, &v, 4);
}
inline void coprin_rec_to_host16(uint8_t *p)
{
    uint16_t v = rib_rd_be16(p);
    memcpy(p, &v, 2);
}

// The parse checked that the entries, and the delimiters ending each list,
// lie inside the record; the bounds are checked again all the same.
struct coprin_rec_cursor {
    uint8_t *pos;
    uint8_t *end;
    bool at_delim() const
    {
        return end - pos >= (long)RIB_TLV_HDR_LEN && rib_tlv_type(pos) == 0 && rib_tlv_len(pos) == 0;
    }
    uint8_t *next()
    {
        if (end - pos < (long)RIB_TLV_HDR_LEN || at_delim() ||
            rib_tlv_len(pos) > (uint64_t)(end - pos) - RIB_TLV_HDR_LEN)
            return nullptr;
        uint8_t *it = pos;
        pos += RIB_TLV_HDR_LEN + rib_tlv_len(it);
        return it;
    }
    bool delim()
    {
        if (!at_delim())
            return false;
        pos += RIB_TLV_HDR_LEN;
        return true;
    }
};

// A family's record shape: d shifts the fixed part's fields from byte 32 on,
// pd a path's fields from the information source on.
struct coprin_rec_family {
    uint32_t afi, alen, fixed, d, pd, mvpn_entry;
};
constexpr coprin_rec_family k_coprin_rec_v6{2, 16, 128, 0, 0, 28}, k_coprin_rec_v4{1, 4, 112, 16, 28, 16};

// The fixed part's numbers to host order (once per record), then the header
// fields both generic route forms carry.
template <typename Route>
void coprin_rec_read_head(const coprin_rec_family &f, uint8_t *r, Route *out)
{
    coprin_rec_to_host16(r + 6);
    coprin_rec_to_host16(r + 8);
    coprin_rec_to_host16(r + 10);
    for (uint32_t o : {32u, 36u, 44u, 48u, 52u, 56u, 60u})
        coprin_rec_to_host32(r + o - f.d);
    coprin_rec_to_host16(r + 40 - f.d);
    out->afi = f.afi;
    out->prefix_len = r[0];
    out->paths_in_server = r[1];
    out->last_path_index = r[2];
    out->path_count = r[3];
    out->aux = r[4];
    out->priority = r[5];
    out->route_type = coprin_rec_host<uint16_t>(r + 6);
    out->distance = coprin_rec_host<uint16_t>(r + 8);
    out->source = coprin_rec_host<uint16_t>(r + 10);
    memcpy(out->prefix, r + (f.afi == 2 ? 16 : 12), f.alen);
    out->table_id = coprin_rec_host<uint32_t>(r + 32 - f.d);
    out->tag = coprin_rec_host<uint32_t>(r + 44 - f.d);
    out->flags = coprin_rec_host<uint32_t>(r + 48 - f.d);
    out->metric = coprin_rec_host<uint32_t>(r + 52 - f.d);
    out->version = coprin_rec_host<uint32_t>(r + 56 - f.d);
    out->attribute_id = coprin_rec_host<uint32_t>(r + 60 - f.d);
    out->traffic_index = r[64 - f.d];
    out->precedence = r[65 - f.d];
    out->qos_group = r[66 - f.d];
    out->flow_tag = r[67 - f.d];
}

// A path entry's fixed part into p, its numbers turned to host order first;
// false when the entry is too short. Labels stay as the server wrote them
// (host order).
inline bool coprin_rec_read_path(const coprin_rec_family &f, uint8_t *v, uint32_t len, coprin_path &p)
{
    const uint32_t pd = f.pd;
    if (len < 80 - pd)
        return false;
    for (uint32_t o : {0u, 4u, 8u})
        coprin_rec_to_host32(v + o);
    for (uint32_t o : {48u, 52u, 68u, 72u})
        coprin_rec_to_host32(v + o - pd);
    if (len >= 84 - pd) {
        coprin_rec_to_host16(v + 80 - pd);
        coprin_rec_to_host16(v + 82 - pd);
    }
    p.nh_table_id = coprin_rec_host<uint32_t>(v);
    p.ifh = coprin_rec_host<uint32_t>(v + 4);
    p.flags = coprin_rec_host<uint32_t>(v + 8);
    memcpy(p.nh_address, v + (f.afi == 2 ? 16 : 12), f.alen);
    memcpy(p.infosource, v + (f.afi == 2 ? 32 : 16), f.alen);
    p.infosource_afi = f.afi;
    memset(p.nh_prefix_address, 0xFF, sizeof p.nh_prefix_address);
    p.nh_prefix_len = -1;
    p.path_value = coprin_rec_host<uint32_t>(v + 48 - pd);
    for (int k = 0; k < 10; k++)
        p.labels[k] = k < 3 ? coprin_rec_host<uint32_t>(v + 56 - pd + 4 * k) : RIB_NO_LABEL;
    p.tunnel_id = coprin_rec_host<uint32_t>(v + 68 - pd);
    p.area_id = coprin_rec_host<uint32_t>(v + 72 - pd);
    p.path_id = v[76 - pd];
    p.backup_path_id = v[77 - pd];
    p.num_labels = v[78 - pd];
    p.binding_label = RIB_NO_LABEL;
    return true;
}

// Reading a route record in place (libcoprin internal): fields turned to
// host order once, and the entry lists whose headers the parse left in host
// order.
#pragma once

#include <stdint.h>
#include <string.h>

#include "rib_client_wire.h"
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

// The update stream's type-length-value items, read through a bounded cursor.
#include <tarnel/rib_tlv.h>

#include <arpa/inet.h>
#include <cstring>

namespace {

// Writes and reads items whose header has four zero bytes, a 16-bit type at offset 4 and a 16-bit
// length at offset 6, in network order on the stream. A writer uses rib_tlv_stamp when the length
// is known, or rib_tlv_insert and then rib_tlv_and_buf_update when it is not. On reading,
// rib_tlv_fetch returns null at a delimiter without consuming it, and rib_tlv_handle_delim steps
// over it.
void put16(uint8_t *p, uint16_t v)
{
    uint16_t n = htons(v);
    memcpy(p, &n, 2);
}

uint16_t get16be(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

} // namespace

extern "C" {

// *pos stops at the value while *left already pays for it, so the caller moves *pos on by len.
int rib_tlv_stamp(uint16_t type, uint16_t len, uint8_t **pos, uint64_t *left)
{
    if (!pos || !*pos || !left || *left < uint64_t{RIB_TLV_HDR_LEN} + len)
        return -1;
    uint8_t *p = *pos;
    memset(p, 0, 4);
    put16(p + 4, type);
    put16(p + 6, len);
    *pos = p + RIB_TLV_HDR_LEN;
    *left -= uint64_t{RIB_TLV_HDR_LEN} + len;
    return 0;
}

int rib_tlv_insert(uint16_t type, uint8_t **pos, uint64_t *left)
{
    if (!pos || !*pos || !left || *left < RIB_TLV_HDR_LEN)
        return -1;
    uint8_t *p = *pos;
    memset(p, 0, 4);
    put16(p + 4, type);
    put16(p + 6, 0);
    *pos = p + RIB_TLV_HDR_LEN;
    *left -= RIB_TLV_HDR_LEN;
    return 0;
}

// *pos must still stand right behind the header from rib_tlv_insert, which is found by stepping
// back.
int rib_tlv_and_buf_update(uint16_t type, uint8_t **pos, uint16_t len, uint64_t *left)
{
    if (!pos || !*pos || !left || *left < len)
        return -1;
    uint8_t *hdr = *pos - RIB_TLV_HDR_LEN;
    put16(hdr + 4, type);
    put16(hdr + 6, len);
    *pos += len;
    *left -= len;
    return 0;
}

uint8_t *rib_tlv_strip(rib_tlv_cursor *c)
{
    if (!c || !c->pos || c->left < RIB_TLV_HDR_LEN)
        return nullptr;
    uint8_t *item = c->pos;
    uint16_t type = get16be(item + 4), len = get16be(item + 6);
    if (uint64_t{RIB_TLV_HDR_LEN} + len > c->left)
        return nullptr;
    // Puts both fields into host order in the buffer, as rib_tlv_type and rib_tlv_len expect, so
    // an item may be stripped only once.
    memcpy(item + 4, &type, 2);
    memcpy(item + 6, &len, 2);
    c->pos += RIB_TLV_HDR_LEN + len;
    c->left -= uint64_t{RIB_TLV_HDR_LEN} + len;
    return item;
}

uint8_t *rib_tlv_fetch(rib_tlv_cursor *c)
{
    if (!c || !c->pos || c->left < RIB_TLV_HDR_LEN)
        return nullptr;
    if (get16be(c->pos + 4) == RIB_TLV_DELIMIT && get16be(c->pos + 6) == 0)
        return nullptr;
    return rib_tlv_strip(c);
}

int rib_tlv_handle_delim(rib_tlv_cursor *c)
{
    if (!c || !c->pos || c->left < RIB_TLV_HDR_LEN)
        return -1;
    if (get16be(c->pos + 4) != RIB_TLV_DELIMIT || get16be(c->pos + 6) != 0)
        return -1;
    c->pos += RIB_TLV_HDR_LEN;
    c->left -= RIB_TLV_HDR_LEN;
    return 0;
}

uint16_t rib_tlv_type(const uint8_t *item)
{
    uint16_t v;
    memcpy(&v, item + 4, 2);
    return v;
}

uint16_t rib_tlv_len(const uint8_t *item)
{
    uint16_t v;
    memcpy(&v, item + 6, 2);
    return v;
}

} // extern "C"

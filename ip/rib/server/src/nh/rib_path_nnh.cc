// NNH and interface-index entries of paths, and attribute-set appends.
#include "rib_path_nnh.h"

#include <string.h>

#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_path.h"
#include "rib_trace.h"
#include "rib_wire.h"

namespace {
constexpr uint64_t k_tp_nnh_kind_skipped = RIB_TP(0x1f5);  // kind, 2

// Copied bytewise because entries are not aligned: an entry of type 16 takes 4 + 1 bytes, leaving
// the next one at an odd offset. The value stays in host order.
uint16_t u16_at(const uint8_t *v, size_t off)
{
    uint16_t x;
    memcpy(&x, v + off, 2);
    return x;
}
uint32_t u32_at(const uint8_t *v, size_t off)
{
    uint32_t x;
    memcpy(&x, v + off, 4);
    return x;
}

// Entry length of a type from its source structure; -1 for an unknown type,
// 0 for nothing to append.
int64_t entry_len(uint8_t type, const uint8_t *d)
{
    switch (type) {
    case 1:
    case 2:
        // Three entries give 4 + 8 * 3 = 28. The 64-bit result can exceed what the 16-bit length
        // field holds; rib_copy_var_attr_set refuses such a length.
        return u16_at(d, 0) ? 4 + 8 * (int64_t)u16_at(d, 0) : 0;
    case 3:
    case 9:
    case 17:
        return 4;
    case 4:
        // Unlike types 1 and 2, a count of 0 still yields an entry, of 16 bytes.
        return 16 + 32 * (int64_t)d[0];
    case 5:
        return 40;
    case 6:
        return 16;
    case 7:
    case 10:
    case 11:
    case 18:
        return 24;
    case 12:
        return 8;
    case 13:
        return 4 + 12 * (int64_t)u16_at(d, 2);
    case 14:
        return 256;
    case 15:
        return 168;
    case 16:
        return 1;
    default:
        return -1;
    }
}
}  // namespace

const uint8_t *rib_path_attr_find(const rib_path_t *p, uint8_t type, uint16_t want, uint16_t *len)
{
    uint32_t off = 0;
    while (p->attr && off + 4 <= p->attr_len) {
        uint16_t l = u16_at(p->attr, off + 2);
        // An entry running past attr_len ends the search, so a returned pointer has its whole
        // length inside the attributes.
        if (off + 4 + (uint32_t)l > p->attr_len)
            return nullptr;
        if (p->attr[off] == type) {
            if (len)
                *len = l;
            // Only the first entry of the type is considered. If it is shorter than want the
            // result is null, though *len has already been set.
            return l >= want ? p->attr + off + 4 : nullptr;
        }
        off += 4 + l;
    }
    return nullptr;
}

int rib_tlv_stamp_path_nnh(const rib_path_t *p, rib_cr_writer &cursor, uint32_t *count)
{
    uint16_t len = 0;
    const uint8_t *v = rib_path_attr_find(p, 2, 4, &len);
    if (!v)
        return 0;
    uint16_t n = u16_at(v, 0);
    // Bounded by the count and by the entry's real length: a count of 3 in 20 bytes yields two
    // TLVs, since the third would need 28.
    for (uint32_t i = 0; i < n && 4u + 8u * (i + 1) <= len; i++) {
        const uint8_t *e = v + 4 + 8 * i;
        // The kind is the entry's first byte; the second is not part of it.
        const uint8_t kind = e[0];
        if (kind != rib_edm_nnh_ipv4_address && kind != rib_edm_nnh_if_index) {
            rib_trace(RIB_TRACE_IO, k_tp_nnh_kind_skipped, (uint64_t)kind, (uint64_t)2);
            continue;
        }
        uint8_t *t = cursor.tlv(kind == rib_edm_nnh_ipv4_address ? 20 : 21, 8);
        t[0] = 1;
        t[1] = 1;
        // An address is copied byte for byte as stored, while an interface index is a host-order
        // number and goes through put32.
        if (kind == rib_edm_nnh_ipv4_address)
            memcpy(t + 4, e + 4, 4);
        else
            put32(t + 4, u32_at(e, 4));
        if (count)
            (*count)++;
    }
    return 1;
}

int rib_tlv_stamp_path_intf_index(const rib_path_t *p, rib_cr_writer &cursor)
{
    // The return value is 0 whether or not a TLV was written, so it does not tell the caller which
    // happened.
    if (const uint8_t *v = rib_path_attr_find(p, 3, 4, nullptr))
        if (uint32_t x = u32_at(v, 0))
            put32(cursor.tlv(22, 4), x);
    return 0;
}

int rib_copy_var_attr_set(coprin_attr_set_array_td *set, rib_attr_type_t type, const void *data)
{
    RIB_ASSERT_MSG(set != nullptr, "attr_set");
    if (!data)
        return 1;
    auto *d = static_cast<const uint8_t *>(data);
    int64_t len = entry_len(type, d);
    if (len < 0)
        return 0;
    // Tested before the search for duplicates, so an empty list succeeds even when the set already
    // holds that type.
    if (len == 0)
        return 1;
    uint32_t off = 0;
    while (off + 4 <= set->used) {
        if (set->data[off] == type)
            return 0;
        off += 4 + u16_at(set->data, off + 2);
    }
    // The entry must fit with its 4-byte header: in an empty set, type 1 with 1023 entries takes 4
    // + 8188 = 8192 bytes and just fits, while 1024 is refused.
    if (len > UINT16_MAX || (uint64_t)set->used + 4 + (uint64_t)len > sizeof set->data)
        return 0;
    uint8_t *e = set->data + set->used;
    // Zeroing first gives the bytes the cases below skip a defined value, such as bytes 1 to 3 and
    // 8 to 15 of type 4.
    memset(e, 0, 4 + (size_t)len);
    e[0] = type;
    uint16_t l16 = (uint16_t)len;
    memcpy(e + 2, &l16, 2);
    uint8_t *o = e + 4;
    switch (type) {
    case 2:  // count, two bytes not written, entries
        memcpy(o, d, 2);
        memcpy(o + 4, d + 4, (size_t)len - 4);
        break;
    case 4:  // count, a word at 4, then the first 32 bytes of each 48-byte entry
        o[0] = d[0];
        memcpy(o + 4, d + 4, 4);
        // Source and entry strides differ: SID 2 is read at 16 + 96 = 112 and written at 16 + 64 =
        // 80.
        for (uint32_t i = 0; i < d[0]; i++)
            memcpy(o + 16 + 32 * i, d + 16 + 48 * i, 32);
        break;
    case 13:  // two bytes not written, count, entries
        memcpy(o + 2, d + 2, (size_t)len - 2);
        break;
    // The caller's structure must be readable for the full len bytes. Type 1 comes here too, so
    // its bytes 2 and 3 are copied, unlike those of type 2.
    default:
        memcpy(o, d, (size_t)len);
        break;
    }
    // Advanced last, so every refusal above leaves the set as it was.
    set->used = (uint16_t)(set->used + 4 + len);
    return 1;
}

// Attribute entries and VPN attributes of a path add item opened in steps,
// path delete items, and the fit checks of whole routes and tables.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_srv6.h"
#include "rib_client_batch_buf.h"
#include "rib_client_wire.h"
#include "rib_client_batch_path_len.h"
#include "rib_client_batch_attr_set.h"
#include "rib_lib_msg.h"
#include "srv6_util.h"

#if RIB_AF == 6
// PA_ offsets belong to a path add item, PD_ ones to a path delete item, which is laid out
// differently but has the same fixed size, PA_FIXED. An add item's set starts four bytes before
// the fixed part ends (276 of 280 here, 260 of 264 for IPv4), while the item's length is PA_FIXED
// plus the set length.
#define P(name) coprin6_##name
#define PA_FIXED 280u
#define PA_VPN 228u
#define PA_SETLEN 272u
#define PA_SET 276u
#define PD_NH 120u
#define PD_TBL 136u
#define PD_VAL 236u
#define PD_SETLEN 240u
#define PD_SET 244u
#define PA_TBL 176u
#define PA_V6NH 208u
#define PD_V6NH 144u
#define PA_NH 160u
#define PA_TUNNEL 200u
#define PD_TUNNEL 160u
#define ALEN 16u
#define ROUTE_FIT 340u
#define PATH_FIT 280u
#define TABLE_FIT 352u
#define TROUTE_FIT 344u
#else
#define P(name) coprin4_##name
#define PA_FIXED 264u
#define PA_VPN 212u
#define PA_SETLEN 256u
#define PA_SET 260u
#define PD_NH 116u
#define PD_TBL 120u
#define PD_VAL 220u
#define PD_SETLEN 224u
#define PD_SET 228u
#define PA_TBL 160u
#define PA_V6NH 192u
#define PD_V6NH 128u
#define PA_NH 156u
#define PA_TUNNEL 184u
#define PD_TUNNEL 144u
#define ALEN 4u
#define ROUTE_FIT 332u
#define PATH_FIT 264u
#define TABLE_FIT 344u
#define TROUTE_FIT 328u
#endif
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// kAttrHdr has to equal kRibBatchHdr: items are written here with the one and found again by
// rib_batch_open_path with the other.
constexpr uint32_t kAttrHdr = 48, kAttrMaxPaths = 2048, kDelOpen = 344;

uint32_t pa_vpn_bytes(uint32_t bits)
{
    // The first attribute takes 24 bytes, the next five 8 each.
    if (!(bits & 0x3f))
        return 0;
    // Bits 0 and 2 give 24 + 8 = 32 bytes; all six give 64, the amount pa_fit_bytes charges for a
    // VPN path.
    return (bits & 1) * 24 + ((bits >> 1 & 1) + (bits >> 2 & 1) + (bits >> 3 & 1) + (bits >> 4 & 1) + (bits >> 5 & 1)) * 8;
}

// Appends a typed entry (host order) to the open item's set: 1, or -1 for
// a second entry of the type, VPN attributes already present or no room.
// A value in two parts (an array header and its entries) is joined first.
int pa_append(rib_batch_buffer *b, uint8_t *p, uint32_t setlen_off, uint32_t set_off, uint8_t type,
              const void *value, uint16_t len, const void *value2 = nullptr, uint16_t len2 = 0)
{
    // VPN attributes lie behind the set, so an entry added now would run into them.
    if (p[0] == 1 && rib_host_rd<uint32_t>(p + PA_VPN) != 0)
        return -1;
    uint16_t cur = rib_host_rd<uint16_t>(p + setlen_off);
    uint32_t add = 4u + len + len2;
    // Both bounds are tested before anything is written: the buffer's capacity, and the 16 bits of
    // the set's length field.
    if ((uint64_t)b->data_len + PA_FIXED + cur + add > b->capacity || cur + add > 0xFFFF)
        return -1;
    uint8_t joined[4 + 8 * 512];
    if (len2) {
        if ((uint32_t)len + len2 > sizeof joined)
            return -1;
        memcpy(joined, value, len);
        memcpy(joined + len, value2, len2);
        value = joined;
    }
    if (!rib_copy_var_attr_set(p + set_off, &cur, type, value, (uint16_t)(len + len2)))
        return -1;
    // Stored only after the copy succeeded, so a refused entry leaves the item's set length as it
    // was.
    rib_host_wr<uint16_t>(p + setlen_off, cur);
    return 1;
}

int pa_add_entry(rib_batch_buffer *b, uint8_t type, const void *value, uint16_t len)
{
    uint8_t *p = rib_batch_open_path(b, 1);
    if (!p || !value)
        return -1;
    return pa_append(b, p, PA_SETLEN, PA_SET, type, value, len);
}

// VPN attributes go after the set in bit order; a later bit already set
// refuses an earlier one.
int pa_vpn_attr(rib_batch_buffer *b, uint32_t bit, const void *value, uint32_t len)
{
    uint8_t *p = rib_batch_open_path(b, 1);
    if (!p || !value)
        return -1;
    uint32_t bits = rib_host_rd<uint32_t>(p + PA_VPN);
    // This refuses the same attribute twice as well as one that comes too late. With bits 1 and 4
    // present (5), adding 2 tests 5 & ~1 = 4 and fails, while adding 8 tests 5 & ~7 = 0 and
    // passes.
    if (bits & ~(bit - 1))
        return -1;
    // For an IPv6 item with a 20-byte set and bit 1 present, the next attribute goes to 280 + 20 +
    // 24 = 324.
    uint32_t at = PA_FIXED + rib_host_rd<uint16_t>(p + PA_SETLEN) + pa_vpn_bytes(bits);
    if ((uint64_t)b->data_len + at + len > b->capacity)
        return -1;
    memcpy(p + at, value, len);
    rib_host_wr<uint32_t>(p + PA_VPN, bits | bit);
    return 1;
}

// Closes a delete item opened by batch_buffer_del_path_init: converts its fixed fields in place
// and moves data_len past it. Result 2 says the buffer is now over its limit, but the item is
// counted in all the same.
int pa_del_finish(rib_batch_buffer *b, bool primary)
{
    uint8_t *p = rib_batch_open_path(b, 2);
    if (!p)
        return -1;
    uint8_t *r = rib_batch_open_route_item(b);
    bool empty = true;
    for (uint32_t i = 8; i < 72; i++)
        empty = empty && p[40 + i] == 0;
    // batch_buffer_add_route3 sets 0x8000 in the route's flags, and batch_buffer_init_route sets
    // the 0x80 that ends up in byte 31. A primary path with an empty bitmap takes both off; a
    // backup path, or one with a bit set, leaves them. The route is already in wire form here,
    // hence the big-endian access.
    if (primary && empty) {
        rib_wr_be(r + 8, rib_rd_be32(r + 8) & ~0x8000u, 4);
        r[31] = (uint8_t)(r[31] & ~0x80u);
    }
    // Read before the conversion below, after which the field no longer holds a host value.
    const uint16_t set_len = rib_host_rd<uint16_t>(p + PD_SETLEN);
    for (uint32_t at : {40u, 44u, 112u, PD_TBL, PD_TUNNEL, PD_VAL})
        rib_host_to_wire<uint32_t>(p + at);
    rib_host_to_wire<uint16_t>(p + PD_SETLEN);
    b->data_len += PA_FIXED + set_len;
    b->path_open = 0;
    return b->data_len > b->limit ? 2 : 1;
}

// Writes a whole delete item in one call, straight in wire form, so no done call follows. Set and
// bitmap stay empty: the item is exactly PA_FIXED long, and the route's marks can be cleared
// without the test pa_del_finish makes.
int pa_delete(rib_batch_buffer *b, const void *nexthop, uint32_t tbl, uint32_t ifh, uint32_t value, uint8_t byte2)
{
    // A path opened in steps occupies the bytes at data_len without being counted, so a new item
    // would overwrite it.
    if (!b || !nexthop || b->path_open)
        return -1;
    uint8_t *r = rib_batch_open_route_item(b);
    if (!r || rib_rd_be16(r + 4) >= kAttrMaxPaths || (uint64_t)b->data_len + PA_FIXED > b->capacity ||
        P(batch_rpf_list_written)(b))
        return -1;
    uint8_t *p = b->msg + kAttrHdr + b->data_len;
    rib_zero_fixed<PA_FIXED>(p);
    p[0] = 2;
    p[2] = byte2;
    rib_wr_be(p + 40, 512, 4);  // empty bitmap record for 512 ids
    rib_wr_be(p + 44, 8, 4);
    rib_wr_be(p + 112, ifh, 4);
    memcpy(p + PD_NH, nexthop, ALEN);
    rib_wr_be(p + PD_TBL, tbl, 4);
    rib_wr_be(p + PD_VAL, value, 4);
    rib_wr_be(r + 8, rib_rd_be32(r + 8) & ~0x8000u, 4);
    r[31] = (uint8_t)(r[31] & ~0x80u);
    rib_wr_be(r + 4, (uint16_t)(rib_rd_be16(r + 4) + 1), 2);
    b->reply_est += 280;
    b->data_len += PA_FIXED;
    return b->data_len > b->limit ? 2 : 1;
}

uint64_t pa_fit_bytes(const coprin_batch_fit_params *f)
{
    // For IPv4, two paths and a list of one SID come to 344 + 2 * 264 + (16 + 32) = 920 bytes. The
    // 16-byte list header is charged once, however many SIDs there are.
    uint64_t n = TABLE_FIT + (uint64_t)PATH_FIT * f->num_paths + 64ull * f->num_vpn_paths +
                 (f->num_sids ? 16ull + 32ull * f->num_sids : 0) + 8ull * f->num_8byte + 12ull * f->num_algo_labels +
                 16ull * f->num_16byte + 4ull * f->num_4byte;
    for (uint32_t c : f->num_24byte)
        n += 24ull * c;
    if (f->iid_req)
        n += 168;
    if (f->srv6_sid_req)
        n += 256;
    if (f->header_flags)
        n += 4;
    if (f->l2_byte)
        n += 1;
    if (f->aft_id)
        n += 24;
    return n;
}
}  // namespace

// Reads wire order, so the path writer's finish() calls it only after path_to_wire. A delete item
// gives 0, since pa_del_finish adds that item's set length itself.
uint32_t P(batch_path_extra_len)(const uint8_t *p)
{
    return p[0] == 1 ? rib_rd_be16(p + PA_SETLEN) + pa_vpn_bytes(rib_rd_be32(p + PA_VPN)) : 0;
}

// The value is a 4-byte header (count, then flags) with 8 bytes per community behind it. A count
// of zero still appends an entry, made of the header alone.
EXPORT int P(batch_buffer_path_set_ecomms_array)(rib_batch_buffer *b, const coprin_batch_ecomm_array *a)
{
    if (!a || (a->num && !a->values))
        return -1;
    if (a->num > 8)
        return 4;
    uint8_t *p = rib_batch_open_path(b, 1);
    if (!p)
        return -1;
    uint8_t hdr[4];
    memcpy(hdr, &a->num, 2);
    memcpy(hdr + 2, &a->flags, 2);
    return pa_append(b, p, PA_SETLEN, PA_SET, 1, hdr, 4, a->values, (uint16_t)(8u * a->num));
}

EXPORT int P(batch_buffer_path_set_nnh_set)(rib_batch_buffer *b, uint16_t num, const coprin_batch_nnh *set)
{
    if (!set && num)
        return -1;
    if (num > 512)
        return 5;
    uint8_t *p = rib_batch_open_path(b, 1);
    if (!p)
        return -1;
    // The set sorted as the server expects, then copied as one entry.
    uint8_t sorted[4 + 8 * 512] = {};
    memcpy(sorted, &num, 2);
    if (num)
        memcpy(sorted + 4, set, sizeof(coprin_batch_nnh) * num);
    // The sort is given nothing but the buffer, so count and entries must be in place first. It
    // works on a copy, which leaves the caller's array in its own order. The largest set, 512,
    // fills the copy exactly: 4 + 8 * 512 = 4100 bytes.
    rib_sort_path_attr_type_nnh_set(sorted);
    return pa_append(b, p, PA_SETLEN, PA_SET, 2, sorted, (uint16_t)(4 + 8u * num));
}

EXPORT int P(batch_buffer_path_set_intf_index)(rib_batch_buffer *b, uint32_t ifindex)
{
    if (ifindex == 0)
        return 6;
    return pa_add_entry(b, 3, &ifindex, 4);
}

EXPORT int P(batch_buffer_path_set_l2_info)(rib_batch_buffer *b, const void *info16)
{
    return pa_add_entry(b, 6, info16, 16);
}

// With bits 1 and 2 of the first word both set, the low 24 bits of the words at 4 and 8 must
// agree: 0x01000064 and 0x02000064 pass, 0x64 and 0x65 give 25. Null skips the test and gets -1
// from pa_add_entry.
EXPORT int P(batch_buffer_path_set_ip_tunnel_info)(rib_batch_buffer *b, const void *info24)
{
    if (info24) {
        auto *v = static_cast<const uint8_t *>(info24);
        uint16_t w;
        uint32_t a, c;
        memcpy(&w, v, 2);
        memcpy(&a, v + 4, 4);
        memcpy(&c, v + 8, 4);
        if ((w >> 1 & 1) && (w >> 2 & 1) && (a & 0xFFFFFF) != (c & 0xFFFFFF))
            return 25;
    }
    return pa_add_entry(b, 10, info24, 24);
}

EXPORT int P(batch_buffer_path_set_grouping_id)(rib_batch_buffer *b, uint32_t id)
{
    return pa_add_entry(b, 9, &id, 4);
}

EXPORT int P(batch_buffer_path_set_sl_id_info)(rib_batch_buffer *b, const void *info8)
{
    if (info8 && static_cast<const uint8_t *>(info8)[0] != 1 && static_cast<const uint8_t *>(info8)[0] != 2)
        return 26;
    return pa_add_entry(b, 12, info8, 8);
}

EXPORT int P(batch_buffer_path_set_via_srv6_sid)(rib_batch_buffer *b, const uint8_t *sid, uint8_t sid_len)
{
    if (!sid || sid_len < 1 || sid_len > 128)
        return -1;
    uint8_t v[24] = {};
    // All 16 bytes are read whatever sid_len says, so the caller must supply a full address even
    // for a short prefix.
    memcpy(v, sid, 16);
    v[16] = sid_len;
    return pa_add_entry(b, 7, v, 24);
}

EXPORT int P(batch_buffer_path_set_reflect)(rib_batch_buffer *b, uint32_t value)
{
    uint8_t *p = rib_batch_open_path(b, 1);
    if (!p)
        return -1;
    // This word is PA_LABELS + 4 in the path writer, shared with the remote label stack. Setting
    // the stack rewrites all ten words, so it has to come before this call for the value to last.
    rib_host_wr<uint32_t>(p + PA_VPN + 8, value);  // the second label word
    return 1;
}

// These six calls must come in ascending bit order, though some may be left out, and after the set
// entries, binding label and IPv6 next hop, which are refused once a VPN bit is set. The sizes
// passed must match pa_vpn_bytes, which finds the end of the attributes from the bits alone.
EXPORT int P(batch_buffer_path_set_mvpn_attr)(rib_batch_buffer *b, const void *a) { return pa_vpn_attr(b, 1, a, 24); }
EXPORT int P(batch_buffer_path_set_path_rt_attr)(rib_batch_buffer *b, const void *a) { return pa_vpn_attr(b, 2, a, 8); }
EXPORT int P(batch_buffer_path_set_vrf_import_rt_attr)(rib_batch_buffer *b, const void *a)
{
    return pa_vpn_attr(b, 4, a, 8);
}
EXPORT int P(batch_buffer_path_set_source_as_rt_attr)(rib_batch_buffer *b, const void *a)
{
    return pa_vpn_attr(b, 8, a, 8);
}
EXPORT int P(batch_buffer_path_set_source_rd_attr)(rib_batch_buffer *b, const void *a)
{
    return pa_vpn_attr(b, 16, a, 8);
}
EXPORT int P(batch_buffer_path_set_seg_nh_attr)(rib_batch_buffer *b, const void *a) { return pa_vpn_attr(b, 32, a, 8); }

// Opens a delete item at data_len, in host order until a done call converts it. The route's path
// count and the reply estimate grow here already; data_len and the route's marks change only at
// done.
EXPORT int P(batch_buffer_del_path_init)(rib_batch_buffer *b, const void *nexthop, const coprin_batch_path_params *prm)
{
    if (!b || !prm || b->path_open)
        return -1;
    if (!nexthop)
        nexthop = prm->nexthop;
    uint8_t *r = rib_batch_open_route_item(b);
    // Room for announced entries is asked for up front: two SIDs and flag 0x20 need 344 + (16 +
    // 64) + 24 = 448 bytes. pa_append still checks the capacity for an entry when it is added.
    uint64_t need = kDelOpen + (prm->num_sids ? 16u + 32u * prm->num_sids : 0) + (prm->entry_flags & 0x20 ? 24 : 0);
    if (!nexthop || !r || rib_rd_be16(r + 4) >= kAttrMaxPaths || (uint64_t)b->data_len + need > b->capacity ||
        P(batch_rpf_list_written)(b))
        return -1;
    uint8_t *p = b->msg + kAttrHdr + b->data_len;
    rib_zero_fixed<PA_FIXED>(p);
    p[0] = 2;
    rib_host_wr<uint32_t>(p + 40, 512);
    rib_host_wr<uint32_t>(p + 44, 8);
    rib_host_wr<uint32_t>(p + 112, prm->ifh);
    memcpy(p + PD_NH, nexthop, ALEN);
    rib_host_wr<uint32_t>(p + PD_TBL, prm->nh_tableid);
    rib_host_wr<uint32_t>(p + PD_TUNNEL, prm->tunnel_id);
    rib_wr_be(r + 4, (uint16_t)(rib_rd_be16(r + 4) + 1), 2);
    b->reply_est += 280;
    // The + 1 keeps 0 free to mean none when the item sits at offset 0.
    b->path_open = b->data_len + 1;
    return 1;
}

EXPORT int P(batch_buffer_del_path_done)(rib_batch_buffer *b) { return pa_del_finish(b, true); }
EXPORT int P(batch_buffer_del_backup_path_done)(rib_batch_buffer *b) { return pa_del_finish(b, false); }

// Fills the first of the eight bitmap words, so just the first 64 of the 512 ids can be named. As
// mask is not 0, the bitmap is no longer empty and pa_del_finish leaves the route's marks alone.
EXPORT int P(batch_buffer_backup_delete_protected_bitmap)(rib_batch_buffer *b, uint64_t mask)
{
    uint8_t *p = rib_batch_open_path(b, 2);
    if (!p || mask == 0)
        return -1;
    memcpy(p + 48, &mask, 8);  // bit words in host order
    p[1] = 0;
    return 1;
}

EXPORT int P(batch_buffer_delete_path2)(rib_batch_buffer *b, const void *nexthop, uint32_t nh_tableid, uint32_t ifh,
                                        uint32_t value)
{
    return pa_delete(b, nexthop, nh_tableid, ifh, value, 0);
}

EXPORT int P(batch_buffer_delete_path3)(rib_batch_buffer *b, const void *nexthop, uint32_t nh_tableid, uint32_t ifh,
                                        uint32_t value, uint8_t byte2)
{
    return pa_delete(b, nexthop, nh_tableid, ifh, value, byte2);
}

EXPORT int P(batch_buffer_table_fits)(const rib_batch_buffer *b, uint32_t paths, uint32_t routes)
{
    // Measured against limit, beyond which the writers return 2, and not against capacity. For
    // IPv4, two paths and one route need 344 + 528 + 328 = 1200 bytes past data_len.
    return b && (uint64_t)b->data_len + TABLE_FIT + (uint64_t)PATH_FIT * paths + (uint64_t)TROUTE_FIT * routes <=
                    b->limit;
}

EXPORT int P(batch_buffer_route_fits2)(const rib_batch_buffer *b, const coprin_batch_fit_params *f)
{
    return b && f && (uint64_t)b->data_len + pa_fit_bytes(f) <= b->limit;
}

EXPORT int P(batch_buffer_table_fits2)(const rib_batch_buffer *b, const coprin_batch_fit_params *f)
{
    return b && f && (uint64_t)b->data_len + pa_fit_bytes(f) + 12 <= b->limit;
}

// An IPv6 next hop for the open path (an IPv4 route over IPv6): an add
// item gives up its own next hop and must have no VPN attributes yet; a
// delete item's own next hop must be zero.
EXPORT int P(batch_buffer_path_set_v6_nexthop)(rib_batch_buffer *b, const uint8_t *v6_nexthop)
{
    if (!v6_nexthop)
        return -1;
    if (uint8_t *p = rib_batch_open_path(b, 1)) {
        if (rib_host_rd<uint32_t>(p + PA_VPN) != 0)
            return -1;
        memset(p + PA_NH, 0, ALEN);
        memcpy(p + PA_V6NH, v6_nexthop, 16);
        return 1;
    }
    if (uint8_t *p = rib_batch_open_path(b, 2)) {
        // batch_buffer_del_path_init has already copied its next hop here, so it must have been
        // given a zero address for the IPv6 one to be accepted.
        if (!rib_bytes_are(p + PD_NH, ALEN, 0))
            return -1;
        memcpy(p + PD_V6NH, v6_nexthop, 16);
        return 1;
    }
    return -1;
}

namespace {
// The buffer result that names what the SID validation found: the format
// and block mismatches, the format type and the structure have their own;
// any other refusal is an invalid SID of the list. (The validation's own
// values overlap the buffer's success and full results.)
int sid_list_refusal(uint32_t validation)
{
    switch (validation) {
    case 1: return 20;
    case 2: return 21;
    case 3: return 16;
    case 4: return 18;
    default: return 19;
    }
}

// Each SID's structure brought to this image's layout by the SRv6
// utility (18 when it cannot be), then the list validated as the client's
// SID routines validate any list, against no caller block table.
int sid_list_normalise(coprin_srv6_sid_info_list *l)
{
    // The structures are rewritten in place, which is why sid_list_entry passes its own copy and
    // not the caller's list.
    for (uint8_t i = 0; i < l->count; i++) {
        coprin_srv6_sid_info &s = l->sids[i];
        uint8_t st[SRV6_SID_STRUCT_LEN] = {s.block_len, s.node_len, s.func_len, s.cleared, s.arg_len};
        if (srv6_util_sid_struct_interop_update(st) != 0)
            return 18;
        s.block_len = st[0];
        s.node_len = st[1];
        s.func_len = st[2];
        s.cleared = st[3];
        s.arg_len = st[4];
    }
    uint32_t rc = coprin_srv6_validate_sid_list(l, nullptr,
                                                coprin_srv6_get_fmt_bitmap_from_fmt_type(SRV6_SID_FORMAT_BASE) |
                                                    coprin_srv6_get_fmt_bitmap_from_fmt_type(SRV6_SID_FORMAT_USID_F3216));
    return rc == 0 ? 1 : sid_list_refusal(rc);
}

// The SID list entry (type 4) of the open add (kind 1) or delete (2) item:
// count, headend behaviour at 4, then the first 32 bytes of each 48-byte
// SID record from 16.
int sid_list_entry(rib_batch_buffer *b, uint8_t kind, const void *list)
{
    if (!list)
        return -1;
    auto *l = static_cast<const uint8_t *>(list);
    uint8_t count = l[0];
    if (count == 0)
        return -1;
    if (count > 24)
        return 7;
    uint32_t headend;
    memcpy(&headend, l + 4, 4);
    if (!srv6_util_headend_is_valid(headend))
        return 8;
    if (!rib_batch_open_route_item(b))
        return -1;
    uint8_t *p = rib_batch_open_path(b, kind);
    if (!p)
        return -1;
    // The count test above bounds this copy, as work has room for 24 records. The buffer is
    // aligned because it is then used as the list type itself.
    alignas(coprin_srv6_sid_info_list) uint8_t work[sizeof(coprin_srv6_sid_info_list) + 24 * sizeof(coprin_srv6_sid_info)];
    memcpy(work, l, sizeof(coprin_srv6_sid_info_list) + count * sizeof(coprin_srv6_sid_info));
    auto *wl = reinterpret_cast<coprin_srv6_sid_info_list *>(work);
    if (int rc = sid_list_normalise(wl); rc != 1)
        return rc;
    uint8_t v[16 + 32 * 24] = {};
    v[0] = count;
    memcpy(v + 4, &headend, 4);
    // Taken from the normalised copy. Two SIDs make an entry value of 16 + 2 * 32 = 80 bytes, the
    // same sum batch_buffer_del_path_init reserves.
    for (uint8_t i = 0; i < count; i++)
        memcpy(v + 16 + 32 * i, &wl->sids[i], 32);
    uint16_t len = (uint16_t)(16 + 32 * count);
    return kind == 1 ? pa_append(b, p, PA_SETLEN, PA_SET, RIB_ATTR_TYPE_SRV6_SID_LIST, v, len)
                     : pa_append(b, p, PD_SETLEN, PD_SET, RIB_ATTR_TYPE_SRV6_SID_LIST, v, len);
}

int sid_list_logged(int result)
{
    if (result != 1)
        kelvo_errmsg(kelvo_msg_rec_rib_lib_batch_buffer_err_getfn(), -1, "SRv6 SID list add", (uint32_t)result);
    return result;
}
}  // namespace

EXPORT int P(batch_buffer_path_set_srv6_sid_list)(rib_batch_buffer *b, const void *list)
{
    return sid_list_logged(sid_list_entry(b, 1, list));
}

EXPORT int P(batch_buffer_path_del_srv6_sid_list)(rib_batch_buffer *b, const void *list)
{
    return sid_list_logged(sid_list_entry(b, 2, list));
}

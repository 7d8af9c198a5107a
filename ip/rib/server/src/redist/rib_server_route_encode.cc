// Records of the update stream: route messages and their framing, converge
// records.
#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include "rib_aft.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_loop.h"
#include "rib_msgcat.h"
#include "rib_path.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_route_pack.h"
#include "rib_route_proto_path.h"
#include "rib_server_feid.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"
#include "rib_server_redist.h"
#include "rib_server_redist_fib.h"
#include "rib_server_route_encode.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "rib_wire.h"
#include "tarnel/ondel_codec.h"
#include "tarnel/ondel_msgs.h"
#include "tarnel/rib_tlv.h"

namespace {
// Returned when a record does not fit. It is returned before the caller's remaining-space count is
// changed, so a count that did not move means that no record was added, though bytes past the
// write position may already have been overwritten.
constexpr zumet k_encode_no_room = 0x42D29200u;
constexpr uint64_t k_tp_nnh_kind = 0x78000720000073ULL;
constexpr uint64_t k_tp_no_paths = 0x78000720000072ULL;
/* Route flag bit 0: a connected route. */
constexpr uint32_t RIB_ROUTE_FLAG_CONNECTED = 0x1u;

// Marks a member as present through its bit in the record. Writing the value alone does not set
// that bit, so every optional member needs the assignment and this call together.
void set(const ondel_msg_desc *d, void *rec, unsigned bit) { ondel_msg_set_has(d, rec, bit, 1); }

// Field numbers of the messages name their presence bits through the
// descriptor (declaration order).
unsigned bit_of(const ondel_msg_desc *d, uint32_t number) { return (unsigned)d->by_number[number]; }

}  // namespace

void rib_server_encode_rib_addr(const uint8_t *addr, uint32_t family, ondel_rib_address *a)
{
    // Clears the record first, so callers can pass uninitialised memory. Family 1 copies 4 bytes;
    // any other value is treated as IPv6, sent as family 2, and needs 16 readable bytes at addr.
    // The bytes are copied as they lie, without a byte swap.
    const ondel_msg_desc *d = &ondel_rib_address_desc;
    memset(a, 0, sizeof *a);
    if (family == 1) {
        a->family = 1;
        memcpy(&a->ipv4, addr, 4);
        set(d, a, bit_of(d, 1));
        set(d, a, bit_of(d, 2));
        return;
    }
    a->family = 2;
    memcpy(&a->ipv6.high, addr, 8);
    memcpy(&a->ipv6.low, addr + 8, 8);
    set(&ondel_rib_ipv6_address_desc, &a->ipv6, 0);
    set(&ondel_rib_ipv6_address_desc, &a->ipv6, 1);
    set(d, a, bit_of(d, 1));
    set(d, a, bit_of(d, 3));
}

namespace {
// Addresses go in the server's own family.
void fill_address(ondel_rib_address *a, const uint8_t *addr)
{
    rib_server_encode_rib_addr(addr, rib_db_afi() == 1 ? 1u : 2u, a);
}

// A typed entry of the path's attribute set (host order), or null.
const uint8_t *path_attr(const rib_path_t *p, uint8_t type, uint16_t want)
{
    // Walks entries made of a type byte at 0, a 16-bit length at 2 and the value at 4, with no
    // padding between them. A type 3 entry of length 4 takes 8 bytes, so the next one starts at
    // offset 8. The result points into the path's own attribute set.
    uint32_t off = 0;
    while (p->attr && off + 4 <= p->attr_len) {
        uint16_t len;
        memcpy(&len, p->attr + off + 2, 2);
        // An entry whose length runs past the end of the set stops the search, so no caller gets a
        // pointer to a value that is only partly there.
        if (off + 4 + (uint32_t)len > p->attr_len)
            return nullptr;
        // The first entry of the type decides. If it is shorter than the caller needs, the
        // attribute counts as absent, and a later entry of the same type is not tried.
        if (p->attr[off] == type)
            return len >= want ? p->attr + off + 4 : nullptr;
        off += 4 + len;
    }
    return nullptr;
}

// Reads through memcpy because values follow each other without padding and may be unaligned for
// T. There is no bounds check here: the length passed to path_attr as the minimum has to cover the
// offset plus the size of T.
template <class T>
T attr_word(const uint8_t *v, size_t off)
{
    T x;
    memcpy(&x, v + off, sizeof x);
    return x;
}


// The path's attribute entries: interface index (3), layer-2 information
// (6), via SRv6 SID (7), grouping id (9), IP tunnel (10), via AFT id (11),
// segment-list id (12).
void fill_path_attrs(ondel_rib_path *m, const rib_path_t *p)
{
    // Each attribute is handled on its own, and one that is missing or too short leaves its field
    // absent. The record must come in zeroed, since nothing here clears the fields that are
    // skipped.
    const ondel_msg_desc *d = &ondel_rib_path_desc;
    if (const uint8_t *v = path_attr(p, 3, 4)) {
        // An interface index of zero is treated the same as no entry, so it does not go out as a
        // present field.
        if (uint32_t x = attr_word<uint32_t>(v, 0)) {
            m->intf_index = x;
            set(d, m, bit_of(d, 22));
        }
    }
    if (const uint8_t *v = path_attr(p, 6, 16)) {
        const ondel_msg_desc *ld = &ondel_rib_path_l2_info_desc;
        m->l2_info.xcid = attr_word<uint32_t>(v, 0);
        m->l2_info.ac_ifhandle = attr_word<uint32_t>(v, 4);
        set(ld, &m->l2_info, bit_of(ld, 5));
        set(ld, &m->l2_info, bit_of(ld, 6));
        // The first two values above are marked present even when zero, because the entry exists.
        // This one and the bridge id are marked only when nonzero, so a reader sees absence where
        // the producer stored zero.
        if ((m->l2_info.shg_id = attr_word<uint32_t>(v, 8)))
            set(ld, &m->l2_info, bit_of(ld, 7));
        if ((m->l2_info.bridge_id = attr_word<uint32_t>(v, 12)))
            set(ld, &m->l2_info, bit_of(ld, 8));
        set(d, m, bit_of(d, 30));
    }
    // The minimum of 17 covers the 16 SID bytes and the resolution length in byte 16.
    if (const uint8_t *v = path_attr(p, 7, 17)) {
        const ondel_msg_desc *sd = &ondel_rib_path_via_srv6_sid_desc;
        memcpy(&m->via_srv6_sid.sid.high, v, 8);
        memcpy(&m->via_srv6_sid.sid.low, v + 8, 8);
        set(&ondel_rib_ipv6_address_desc, &m->via_srv6_sid.sid, 0);
        set(&ondel_rib_ipv6_address_desc, &m->via_srv6_sid.sid, 1);
        m->via_srv6_sid.resolution_len = v[16];
        set(sd, &m->via_srv6_sid, bit_of(sd, 2));
        set(sd, &m->via_srv6_sid, bit_of(sd, 3));
        set(d, m, bit_of(d, 32));
    }
    if (const uint8_t *v = path_attr(p, 9, 4)) {
        const ondel_msg_desc *gd = &ondel_rib_path_grouping_info_desc;
        m->grouping_info.grouping_id = attr_word<uint32_t>(v, 0);
        set(gd, &m->grouping_info, bit_of(gd, 2));
        set(d, m, bit_of(d, 40));
    }
    if (const uint8_t *v = path_attr(p, 10, 24)) {
        const ondel_msg_desc *td = &ondel_rib_path_ip_tunnel_info_desc;
        ondel_rib_path_ip_tunnel_info &t = m->ip_tunnel_info;
        // Bit 0 is the auto-create flag, bits 1 to 4 tell which of the four values below are
        // valid, and bits 5 to 9 hold the tunnel type. For w = 0x46 the type is 2, auto-create is
        // 0, and only the EVNI and the VNI are sent.
        uint16_t w = attr_word<uint16_t>(v, 0);
        t.auto_create = w & 0x1u;
        set(td, &t, bit_of(td, 5));
        uint32_t type = (w >> 5) & 0x1Fu;
        // Type 14 is sent as 0, and the field is still marked present. For example w = 0x1C0 gives
        // 14 after the shift and leaves here as 0; the other types keep their number.
        t.tunnel_type = type == 14 ? 0 : type;
        set(td, &t, bit_of(td, 6));
        if (w & 0x2u) {
            // Only the low 24 bits are kept, here and for the VNI below, so anything stored in the
            // top byte does not reach the reader.
            t.evni = attr_word<uint32_t>(v, 4) & 0xFFFFFFu;
            set(td, &t, bit_of(td, 7));
        }
        if (w & 0x4u) {
            t.vni = attr_word<uint32_t>(v, 8) & 0xFFFFFFu;
            set(td, &t, bit_of(td, 9));
        }
        if (w & 0x8u) {
            t.tunnel_id = attr_word<uint32_t>(v, 12);
            set(td, &t, bit_of(td, 8));
        }
        if (w & 0x10u) {
            t.rtep_id = attr_word<uint64_t>(v, 16);
            set(td, &t, bit_of(td, 10));
        }
        set(d, m, bit_of(d, 34));
    }
    if (const uint8_t *v = path_attr(p, 11, 16)) {
        const ondel_msg_desc *ad = &ondel_rib_path_via_aft_id_desc;
        m->via_aft_id.aft_id = attr_word<uint64_t>(v, 0);
        m->via_aft_id.vrf_id = attr_word<uint32_t>(v, 8);
        m->via_aft_id.type = attr_word<uint32_t>(v, 12);
        set(ad, &m->via_aft_id, bit_of(ad, 5));
        set(ad, &m->via_aft_id, bit_of(ad, 6));
        set(ad, &m->via_aft_id, bit_of(ad, 7));
        set(d, m, bit_of(d, 35));
    }
    if (const uint8_t *v = path_attr(p, 12, 8)) {
        // A zero type byte means that there is no segment-list id, so the entry is ignored even
        // though it is long enough. The id itself starts at offset 4; the three bytes in between
        // are not read.
        if (v[0]) {
            const ondel_msg_desc *ld = &ondel_rib_path_sl_id_info_desc;
            m->sl_id_info.sl_id_type = v[0];
            m->sl_id_info.sl_id = attr_word<uint32_t>(v, 4);
            set(ld, &m->sl_id_info, bit_of(ld, 2));
            set(ld, &m->sl_id_info, bit_of(ld, 3));
            set(d, m, bit_of(d, 36));
        }
    }
}

// Next-next hops (entry 2): a 16-bit count, then 8-byte entries of a
// 16-bit kind and a 32-bit value; kind 1 an IPv4 address, 2 an interface
// index, any other kind traced and sent with its kind alone.
void fill_path_nnh(ondel_rib_path *m, const rib_path_t *p, std::vector<ondel_rib_nnh> *store)
{
    const uint8_t *v = path_attr(p, 2, 4);
    if (!v)
        return;
    uint16_t n = attr_word<uint16_t>(v, 0);
    uint16_t len;
    // The value begins 4 bytes into its entry and the entry's length is at byte 2, so v - 2 is
    // that length. It is needed because path_attr only checked for the 4 bytes that hold the
    // count.
    memcpy(&len, v - 2, 2);
    // The count has to fit the entry: 3 hops need 4 + 24 = 28 bytes. If it does not, the whole set
    // is left out rather than cut short. n is 16-bit, so the unsigned sum cannot overflow.
    if (4u + 8u * n > len)
        return;
    // The store owns the hop records and the path record only points to them. It must stay alive
    // and unchanged until the message is encoded, which is why each path gets a store of its own.
    store->assign(n, ondel_rib_nnh{});
    const ondel_msg_desc *nd = &ondel_rib_nnh_desc;
    for (uint16_t i = 0; i < n; i++) {
        const uint8_t *e = v + 4 + 8 * i;
        ondel_rib_nnh &x = (*store)[i];
        x.nnh_type = attr_word<uint16_t>(e, 0);
        set(nd, &x, bit_of(nd, 1));
        uint32_t val = attr_word<uint32_t>(e, 4);
        if (x.nnh_type == 2) {
            x.if_index = val;
            set(nd, &x, bit_of(nd, 3));
        } else if (x.nnh_type == 1) {
            x.address = val;
            set(nd, &x, bit_of(nd, 2));
        } else {
            rib_trace(RIB_TRACE_ERROR, k_tp_nnh_kind, x.nnh_type, 2);
        }
    }
    m->nnh = store->data();
    m->n_nnh = n;
    set(&ondel_rib_path_desc, m, bit_of(&ondel_rib_path_desc, 21));
}

// Internal-id attribute (entry 5, 40 bytes): the id, the context type, the
// prefix length, the address family and the 16 address bytes.
void fill_path_iid(ondel_rib_path *m, const rib_path_t *p)
{
    // The 40 bytes hold the id at 0, the context type at 4, the prefix length at 8, the family at
    // 12 and the address from 16 on. An IPv4 address uses only the first 4 of the 16 address
    // bytes.
    const uint8_t *v = path_attr(p, 5, 40);
    if (!v)
        return;
    const ondel_msg_desc *id = &ondel_rib_path_iid_attr_desc;
    ondel_rib_path_iid_attr &a = m->iid_attr;
    a.iid_value = attr_word<uint32_t>(v, 0);
    set(id, &a, bit_of(id, 1));
    a.iid_ctx_type = attr_word<uint32_t>(v, 4);
    set(id, &a, bit_of(id, 4));
    uint32_t fam = attr_word<uint32_t>(v, 12);
    // With any other family the prefix is left out, while the id and its context type are still
    // sent. The family comes from the attribute itself and may differ from the family of the RIB.
    if (fam == 1 || fam == 2) {
        ondel_rib_address &ad = a.iid_prefix.address;
        const ondel_msg_desc *ad_d = &ondel_rib_address_desc;
        ad.family = fam;
        set(ad_d, &ad, bit_of(ad_d, 1));
        if (fam == 1) {
            memcpy(&ad.ipv4, v + 16, 4);
            set(ad_d, &ad, bit_of(ad_d, 2));
        } else {
            memcpy(&ad.ipv6.high, v + 16, 8);
            memcpy(&ad.ipv6.low, v + 24, 8);
            set(&ondel_rib_ipv6_address_desc, &ad.ipv6, 0);
            set(&ondel_rib_ipv6_address_desc, &ad.ipv6, 1);
            set(ad_d, &ad, bit_of(ad_d, 3));
        }
        a.iid_prefix.prefix_len = attr_word<uint32_t>(v, 8);
        set(&ondel_rib_prefix_desc, &a.iid_prefix, 0);
        set(&ondel_rib_prefix_desc, &a.iid_prefix, 1);
        set(id, &a, bit_of(id, 3));
    }
    set(&ondel_rib_path_desc, m, bit_of(&ondel_rib_path_desc, 29));
}

}  // namespace

bool rib_server_route_encode_ext_comms(const uint8_t *vals, uint16_t n, uint32_t set_flags, uint64_t *store,
                                       ondel_rib_ecomm_array *arr)
{
    // The limit protects store, which has to hold RIB_ADV_MAX_COMMS values. Communities beyond it
    // are dropped from the end. With no values the function returns false and leaves arr
    // untouched, so the caller must not mark the array present.
    if (n > RIB_ADV_MAX_COMMS)
        n = RIB_ADV_MAX_COMMS;  // the record holds 8
    if (!n || !vals)
        return false;
    for (uint16_t i = 0; i < n; i++)
        memcpy(&store[i], vals + 8 * i, 8);
    // The array refers to store and not to vals, so store has to outlive the encoding, while vals
    // is no longer needed after the copy loop.
    arr->ecomms = store;
    arr->n_ecomms = n;
    arr->ecomm_flags = set_flags;
    set(&ondel_rib_ecomm_array_desc, arr, bit_of(&ondel_rib_ecomm_array_desc, 1));
    set(&ondel_rib_ecomm_array_desc, arr, bit_of(&ondel_rib_ecomm_array_desc, 2));
    return true;
}

void rib_server_route_path_srv6_sid_list_pack(ondel_rib_path *m, const rib_path_t *p,
                                              std::vector<ondel_rib_path_srv6_sid_info> *store,
                                              uint32_t *sid_counter)
{
    // A path without a SID list returns here with the record, the store and the counter unchanged.
    rib_sid_list_args sl;
    if (!rib_server_attr_get_sid_list_args_init(&sl, p->attr, p->attr_len))
        return;
    // Every SID of a list shares the first one's format and structure.
    const uint8_t *first = sl.sids;
    uint32_t format;
    memcpy(&format, first + 4, 4);
    m->srv6_headend_behavior = sl.headend;
    ondel_rib_path_set_has_srv6_headend_behavior(m, 1);
    m->srv6_sid_format = format;
    ondel_rib_path_set_has_srv6_sid_format(m, 1);
    // Micro-SIDs share a carrier as they were packed at the add: as many as
    // fit after the block, at most 7.
    uint32_t per = 1;
    if (format == RIB_SRV6_SID_FORMAT_USID) {
        // Bytes 25 to 27 of a SID record give the block length and the two parts of the micro-SID
        // length, in bits. Block 32 with 16 + 0 gives (128 - 32) / 16 = 6 per carrier; block 32
        // with 8 + 0 gives 12, which is cut to 7.
        uint32_t block = first[25], usid = (uint32_t)first[26] + first[27];
        if (usid && block < 128)
            per = (128 - block) / usid > 7 ? 7 : (128 - block) / usid;
        // A micro-SID longer than the room after the block gives zero, as with block 120 and
        // length 16. The value is a divisor in the loop below, so it has to be at least 1.
        if (per == 0)
            per = 1;
    }
    store->assign(sl.num_sids, ondel_rib_path_srv6_sid_info{});
    for (uint32_t i = 0; i < sl.num_sids; i++) {
        const uint8_t *s = sl.sids + RIB_SID_LIST_SID_LEN * i;
        ondel_rib_path_srv6_sid_info &x = (*store)[i];
        // SIDs are IPv6 addresses in an IPv4 RIB too, so family 2 is passed directly instead of
        // going through fill_address.
        rib_server_encode_rib_addr(s + 8, 2, &x.sid_prefix.address);
        ondel_rib_prefix_set_has_address(&x.sid_prefix, 1);
        x.sid_prefix.prefix_len = s[24];
        ondel_rib_prefix_set_has_prefix_len(&x.sid_prefix, 1);
        ondel_rib_path_srv6_sid_info_set_has_sid_prefix(&x, 1);
        // Traced once per carrier, at its first SID. With 8 SIDs and 6 per carrier the lines
        // report 6 at i = 0 and 2 at i = 6.
        if (i % per == 0 && rib_debug_on(RIB_DEBUG_REDIST))
            rib_debug_line(RIB_DEBUG_REDIST, "%s %s Num SIDS in carrier %d \n", rib_debug_pre(RIB_DEBUG_REDIST, nullptr),
                           "rib_server_route_path_srv6_sid_list_pack",
                           (int)(sl.num_sids - i < per ? sl.num_sids - i : per));
        // Marks every SID that another one follows in the same carrier. With 8 SIDs and 6 per
        // carrier, SIDs 0 to 4 and 6 are marked; SID 5 closes the first carrier and SID 7 ends the
        // list. Without micro-SIDs per is 1 and nothing is marked.
        if (per > 1 && (i + 1) % per != 0 && i + 1 < sl.num_sids) {
            x.not_last_in_carrier = 1;
            ondel_rib_path_srv6_sid_info_set_has_not_last_in_carrier(&x, 1);
        }
        if (rib_debug_on(RIB_DEBUG_REDIST))
            rib_debug_line(RIB_DEBUG_REDIST, "%s %s SID %u of %u, not last in carrier: %u",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), "rib_server_route_path_srv6_sid_list_pack",
                           i + 1, (unsigned)sl.num_sids, x.not_last_in_carrier);
    }
    // The record borrows the store's elements, so the store may not be resized between here and
    // the encoding.
    m->srv6_sids = store->data();
    m->n_srv6_sids = sl.num_sids;
    ondel_rib_path_set_has_srv6_sids(m, 1);
    *sid_counter += sl.num_sids;
}

bool rib_server_route_adv_comms_replace(const rib_route_advertisement_t *adv, uint32_t path_kind)
{
    // path_kind holds the route's flags, and either of the two low bits allows the replacement.
    // Both the packing of a path and the warning about a path's own communities ask this function,
    // so they agree on whose set is sent.
    return adv && adv->comm_count && (path_kind & 0x3u);
}

void rib_server_route_path_pack(ondel_rib_path *m, const rib_path_t *p, const rib_route_advertisement_t *adv,
                                uint32_t attr_flags, uint64_t *comm_store, ondel_rib_address *backups,
                                bool pack_backups, std::vector<ondel_rib_nnh> *nnh, uint32_t path_kind,
                                bool connected_nh, std::vector<ondel_rib_path_srv6_sid_info> *sids)
{
    // The record must be zeroed by the caller: values that are absent are skipped here, not
    // cleared. Communities, backups, next-next hops, SIDs and labels are borrowed by pointer, so
    // the stores passed in and the path itself must last until the encoding.
    const bool connected = (path_kind & RIB_ROUTE_FLAG_CONNECTED) != 0;
    const ondel_msg_desc *d = &ondel_rib_path_desc;
    // An all-zero address stands for no address in the comparisons below, and the matching field
    // is then left out.
    static const uint8_t zero16[16] = {};
    m->nh_table_id = p->nh_tableid;
    set(d, m, bit_of(d, 1));
    if (p->ifh) {
        m->ifhandle = p->ifh;
        set(d, m, bit_of(d, 2));
    }
    if (memcmp(p->infosrc, zero16, 16) != 0) {
        fill_address(&m->infosource, p->infosrc);
        set(d, m, bit_of(d, 5));
    }
    if (p->recursion_len) {
        m->recursion_len = p->recursion_len;
        set(d, m, bit_of(d, 28));
    }
    if (memcmp(p->v6_nh, zero16, 16) != 0) {
        memcpy(&m->v6_nexthop.high, p->v6_nh, 8);
        memcpy(&m->v6_nexthop.low, p->v6_nh + 8, 8);
        set(&ondel_rib_ipv6_address_desc, &m->v6_nexthop, 0);
        set(&ondel_rib_ipv6_address_desc, &m->v6_nexthop, 1);
        set(d, m, bit_of(d, 18));
    }
    // Backups go only when the caller asks for them and the path is itself marked as a remote
    // backup. The count is cut to RIB_MAX_REMOTE_BACKUPS, which is also the number of slots the
    // caller sets aside for each path.
    if (pack_backups && (p->pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID) && p->num_remote_backups) {
        uint8_t n = p->num_remote_backups > RIB_MAX_REMOTE_BACKUPS ? RIB_MAX_REMOTE_BACKUPS : p->num_remote_backups;
        for (uint8_t i = 0; i < n; i++) {
            memset(&backups[i], 0, sizeof backups[i]);
            // Remote backups are IPv6 address records whatever the family.
            const ondel_msg_desc *ad = &ondel_rib_address_desc;
            backups[i].family = 2;
            memcpy(&backups[i].ipv6.high, p->remote_backup[i], 8);
            memcpy(&backups[i].ipv6.low, p->remote_backup[i] + 8, 8);
            set(&ondel_rib_ipv6_address_desc, &backups[i].ipv6, 0);
            set(&ondel_rib_ipv6_address_desc, &backups[i].ipv6, 1);
            set(ad, &backups[i], bit_of(ad, 1));
            set(ad, &backups[i], bit_of(ad, 3));
        }
        m->remote_backup_addrs = backups;
        m->n_remote_backup_addrs = n;
        set(d, m, bit_of(d, 17));
    }
    fill_path_attrs(m, p);
    fill_path_nnh(m, p, nnh);
    if (sids) {
        uint32_t counted = 0;
        rib_server_route_path_srv6_sid_list_pack(m, p, sids, &counted);
    }
    fill_path_iid(m, p);
    uint32_t flags = p->pub_flags;
    // An override names the area itself, or none; a path alone its own.
    uint32_t area = adv ? 0 : p->ospf_area_id;
    // Bit 0 of the opaque flags says that the advertisement carries an area. Bit 1 then picks
    // between two flag patterns: path flags 0x20004 become 0x60004 with both bits set, and 0x40004
    // with bit 0 alone, because 0x20000 is cleared in that case.
    if (adv && (adv->opaque_flags & 0x1u)) {
        area = adv->opaque_value;
        flags = (adv->opaque_flags & 0x2u) ? flags | 0x60000u : (flags | 0x40000u) & ~0x20000u;
    }
    if (area) {
        m->ospf_area_id = area;
        set(d, m, bit_of(d, 11));
    }
    // The mask keeps bits 28 to 31 and bit 11 from reaching the reader. Flags that are zero after
    // masking are not marked present.
    if ((m->flags = flags & 0x0FFFF7FFu))
        set(d, m, bit_of(d, 3));
    if (auto *e = static_cast<const rib_server_nhid_entry_t *>(p->nhid_handle); e && e->nhid) {
        m->nhid = e->nhid;
        set(d, m, bit_of(d, 16));
    }
    // The prefix that resolves the path's tracked next hop.
    if (rib_nh_dep_paths_t *dep = rib_path_inst_nh_entry_get(p)) {
        const auto *e = reinterpret_cast<const rib_server_nh_entry_t *>(dep);
        // The prefix is sent only while the tracked next hop is resolved and has a route head; the
        // entry can exist without either.
        if (e->in_resolved && e->rthead) {
            fill_address(&m->resolve_prefix.address, e->rthead->prefix);
            m->resolve_prefix.prefix_len = e->rthead->prefix_length;
            set(&ondel_rib_prefix_desc, &m->resolve_prefix, 0);
            set(&ondel_rib_prefix_desc, &m->resolve_prefix, 1);
            set(d, m, bit_of(d, 6));
        }
    }
    // A connected route's next hop goes only to the RIB processes that
    // ask for it (pack flag 0x400), and never when it is all zero.
    if (!connected || (connected_nh && memcmp(p->nh, zero16, 16) != 0)) {
        fill_address(&m->nexthop, p->nh);
        set(d, m, bit_of(d, 4));
    }
    if (p->load_metric) {
        m->load_metric = p->load_metric;
        set(d, m, bit_of(d, 8));
    }
    if (p->tunnel_id) {
        m->tunnel_id = p->tunnel_id;
        set(d, m, bit_of(d, 10));
    }
    if (p->path_id) {
        m->path_id = p->path_id;
        set(d, m, bit_of(d, 12));
    }
    if (p->backup_id) {
        m->backup_path_id = p->backup_id;
        set(d, m, bit_of(d, 13));
    }
    if (p->num_labels) {
        // The label stack is not copied. The cast only satisfies the record's pointer type, and
        // the labels still belong to the path.
        m->labelstk = const_cast<uint32_t *>(p->labels);
        m->n_labelstk = p->num_labels;
        set(d, m, bit_of(d, 9));
    }
    // Zero and RIB_LABEL_NONE both mean that the path has no binding label.
    if (p->binding_label && p->binding_label != RIB_LABEL_NONE) {
        m->binding_label = p->binding_label;
        set(d, m, bit_of(d, 19));
    }
    // The caller provides comm_store only when this bit is set and passes null otherwise, so the
    // two tests must stay in step.
    if (attr_flags & 0x1000u) {
        uint16_t n = 0;
        const uint8_t *v = nullptr;
        const bool replace = rib_server_route_adv_comms_replace(adv, path_kind);
        if (replace) {
            n = adv->comm_count;
            v = &adv->comms[0][0];
        } else {
            rib_path_ext_comms(p, &n, &v);
        }
        // The community flags belong to the advertisement's set. When the path's own communities
        // are sent, the flags are zero.
        if (rib_server_route_encode_ext_comms(v, n, replace ? adv->comm_flags : 0, comm_store, &m->ecomm_array))
            set(d, m, bit_of(d, 26));
    }
}

namespace {
// A path is considered when it is not a server-kept alternative (0x1000
// without 0x2000); taken when backups are wanted or it is not a remote
// backup (0x100), and when PIC paths are wanted or it is none (0x18).
bool path_considered(const rib_path_t *p) { return (p->pub_flags & 0x2000u) || !(p->pub_flags & 0x1000u); }
bool path_taken(const rib_path_t *p, bool backups, bool pic)
{
    // This does not look at 0x1000, so a server-kept alternative would pass. Callers have to ask
    // path_considered first.
    return (backups || !(p->pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID)) &&
           (pic || !(p->pub_flags & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP)));
}

}  // namespace

// Advertising protocols: the diversion route's protocol first, then every
// advertisement that is not withdrawn; at most 96.
uint32_t rib_server_route_proto_ids_fill(const rib_route_head_t *h, const rib_route_proto_t *r, uint32_t *ids)
{
    // ids must have room for 96 entries. The diversion protocol counts towards that limit, which
    // leaves 95 for advertisements when there is one. Ids are not compared, so a protocol found
    // both ways is listed twice.
    uint32_t n = 0;
    if (const rib_route_proto_t *x = rib_route_proto_diversion_route(h, r))
        ids[n++] = x->protoid;
    for (const rib_route_advertisement_t *a = h->adverts; a && n < 96; a = a->next)
        if (!a->deleted)
            ids[n++] = a->protoid;
    return n;
}

namespace {

// The head's label applies unless it belongs to another protocol than the
// first route and that route asks to keep foreign labels off (route flag
// bit 29, extended flag 0x8).
const rib_route_local_label_t *applying_label(const rib_route_head_t *h)
{
    // A head without routes has no first route to object, so its label applies. A label of the
    // first route's own protocol applies whatever that route's flags say.
    if (!h->rw_lists || !h->rw_lists->labels)
        return nullptr;
    const rib_route_local_label_t *l = h->rw_lists->labels;
    const rib_route_proto_t *first = h->routes;
    if (first && l->protoid != first->protoid && ((first->route_flags & (1u << 29)) || (first->ext_flags & 0x8u)))
        return nullptr;
    return l;
}

// Algorithm labels of the head's set (entries of 12 bytes: the algorithm
// at byte 3, the label, its metric), in set order.
void fill_algo_labels(ondel_rib_route *m, const rib_route_local_label_t *l, std::vector<ondel_rib_algo_label> *store)
{
    if (!l || !l->algo_labels)
        return;
    // The set starts with a 16-bit count, and the entries begin at offset 4, so the second one is
    // at 16. A count of zero or above RIB_ALGO_LABEL_MAX sends no algorithm labels at all, rather
    // than the first few.
    uint16_t n;
    memcpy(&n, l->algo_labels, 2);
    if (!n || n > RIB_ALGO_LABEL_MAX)
        return;
    store->assign(n, ondel_rib_algo_label{});
    const ondel_msg_desc *ad = &ondel_rib_algo_label_desc;
    for (uint16_t i = 0; i < n; i++) {
        const uint8_t *e = l->algo_labels + 4 + 12 * i;
        ondel_rib_algo_label &x = (*store)[i];
        x.label = attr_word<uint32_t>(e, 4);
        x.algo_id = e[3];
        x.metric = attr_word<uint32_t>(e, 8);
        set(ad, &x, bit_of(ad, 1));
        set(ad, &x, bit_of(ad, 2));
        set(ad, &x, bit_of(ad, 4));
    }
    m->algo_labels = store->data();
    m->n_algo_labels = n;
    set(&ondel_rib_route_desc, m, bit_of(&ondel_rib_route_desc, 17));
}

bool path_eligible(const rib_path_t *p, bool pic)
{
    // Unlike path_taken this lets remote backups through whatever the reader asked for. The
    // attribute arrays can therefore count paths that the record's own path list leaves out.
    return path_considered(p) && (pic || !(p->pub_flags & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP)));
}

}  // namespace

namespace {
// Counting and copying one kind of the head's first path list: the
// eligible paths that carry the kind's value.
uint32_t count_attr(const rib_route_head_t *h, uint32_t kind, bool pic)
{
    // Only the head's first route is looked at, which need not be the route being sent. The test
    // in the loop has to match the one in copy_attr, because rib_server_route_attributes_pack
    // asserts that both find the same number.
    const rib_route_proto_t *first = h->routes;
    if (!first || !first->pl)
        return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < first->pl->count; i++) {
        const rib_path_t *p = &first->pl->paths[i];
        if (path_eligible(p, pic) && path_attr(p, (uint8_t)(RIB_PATH_ATTR_VPN_BASE + kind), kind ? 8 : 24))
            n++;
    }
    return n;
}

uint32_t copy_attr(const rib_route_head_t *h, uint32_t kind, bool pic, rib_route_attr_array_t *out)
{
    const rib_route_proto_t *first = h->routes;
    out->kind = 0;
    out->array_size = 0;
    // Values kept for the IPv4 RIB's MVPN attributes are 12 bytes long.
    uint16_t size = kind ? 8 : 24;
    // The attribute itself must still be 24 bytes long to be found, even when only its first 12
    // are kept. An entry in the output is then 12 + 4 = 16 bytes, against 28 for an IPv6 RIB and
    // 12 for the kinds of 8 bytes.
    out->attr_size = kind == 0 && rib_db_afi() == 1 ? 12 : size;
    out->entries.clear();
    if (!first || !first->pl)
        return 0;
    // Counts eligible paths, including those without this attribute, so the reader can tell which
    // path a value belongs to. If the first and third of three eligible paths carry a value, the
    // stored indexes are 0 and 2.
    uint32_t index = 0;
    for (uint32_t i = 0; i < first->pl->count; i++) {
        const rib_path_t *p = &first->pl->paths[i];
        if (!path_eligible(p, pic))
            continue;
        if (const uint8_t *v = path_attr(p, (uint8_t)(RIB_PATH_ATTR_VPN_BASE + kind), size)) {
            size_t at = out->entries.size();
            // Each entry is the value followed by its 4-byte path index, packed without padding.
            // rib_server_generic_attr_array_fill relies on this step when it takes the entries
            // apart.
            out->entries.resize(at + out->attr_size + 4);
            memcpy(&out->entries[at], v, out->attr_size);
            memcpy(&out->entries[at + out->attr_size], &index, 4);
            out->array_size++;
        }
        index++;
    }
    return out->array_size;
}
}  // namespace

const uint8_t *rib_path_vpn_attr_value(const rib_path_t *p, uint32_t kind)
{
    // The result points into the path's attribute set and lasts only as long as that set. Kinds
    // above 5 have no attribute type here and give null.
    if (!p || kind > 5)
        return nullptr;
    return path_attr(p, (uint8_t)(RIB_PATH_ATTR_VPN_BASE + kind), kind ? 8 : 24);
}

uint32_t rib_count_mvpn_attr_in_route(const rib_route_head_t *h, bool pic) { return count_attr(h, 0, pic); }
uint32_t rib_count_path_rt_attr_in_route(const rib_route_head_t *h, bool pic) { return count_attr(h, 1, pic); }
uint32_t rib_count_vrf_import_rt_attr_in_route(const rib_route_head_t *h, bool pic) { return count_attr(h, 2, pic); }
uint32_t rib_count_source_as_rt_attr_in_route(const rib_route_head_t *h, bool pic) { return count_attr(h, 3, pic); }
uint32_t rib_count_source_rd_attr_in_route(const rib_route_head_t *h, bool pic) { return count_attr(h, 4, pic); }
uint32_t rib_count_seg_nh_attr_in_route(const rib_route_head_t *h, bool pic) { return count_attr(h, 5, pic); }
uint32_t rib_copy_mvpn_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out)
{
    return copy_attr(h, 0, pic, out);
}
uint32_t rib_copy_path_rt_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out)
{
    return copy_attr(h, 1, pic, out);
}
uint32_t rib_copy_vrf_import_rt_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out)
{
    return copy_attr(h, 2, pic, out);
}
uint32_t rib_copy_source_as_rt_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out)
{
    return copy_attr(h, 3, pic, out);
}
uint32_t rib_copy_source_rd_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out)
{
    return copy_attr(h, 4, pic, out);
}
uint32_t rib_copy_seg_nh_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out)
{
    return copy_attr(h, 5, pic, out);
}

void rib_server_generic_attr_array_fill(const rib_route_attr_array_t *tmp, ondel_rib_generic_attr_array *arr,
                                        std::vector<ondel_rib_generic_attr_info> *infos)
{
    infos->clear();
    // The same step as in copy_attr: the value and then the 4-byte index.
    size_t step = (size_t)tmp->attr_size + 4;
    for (uint32_t i = 0; i < tmp->array_size; i++) {
        const uint8_t *e = &tmp->entries[i * step];
        ondel_rib_generic_attr_info x{};
        memcpy(&x.path_index, e + tmp->attr_size, 4);
        // The value stays in tmp, so tmp must not be refilled or freed before the message is
        // encoded. The same goes for infos, whose elements arr points to.
        x.value.data = const_cast<uint8_t *>(e);
        x.value.len = tmp->attr_size;
        set(&ondel_rib_generic_attr_info_desc, &x, 0);
        set(&ondel_rib_generic_attr_info_desc, &x, 1);
        infos->push_back(x);
    }
    arr->attr_flags = tmp->kind;
    arr->attrs = infos->data();
    arr->n_attrs = (uint32_t)infos->size();
    set(&ondel_rib_generic_attr_array_desc, arr, 0);
    set(&ondel_rib_generic_attr_array_desc, arr, 1);
}

namespace {
struct attr_kind_ops {
    uint32_t (*count)(const rib_route_head_t *, bool);
    uint32_t (*copy)(const rib_route_head_t *, bool, rib_route_attr_array_t *);
};
// Indexed by attribute kind. The order has to match the numbers that the wrappers above pass on,
// the targets array in the route encoder, and the bits of route_opts; moving one entry would send
// values under another kind's field.
const attr_kind_ops k_attr_kinds[6] = {
    {rib_count_mvpn_attr_in_route, rib_copy_mvpn_attr_from_route},
    {rib_count_path_rt_attr_in_route, rib_copy_path_rt_attr_from_route},
    {rib_count_vrf_import_rt_attr_in_route, rib_copy_vrf_import_rt_attr_from_route},
    {rib_count_source_as_rt_attr_in_route, rib_copy_source_as_rt_attr_from_route},
    {rib_count_source_rd_attr_in_route, rib_copy_source_rd_attr_from_route},
    {rib_count_seg_nh_attr_in_route, rib_copy_seg_nh_attr_from_route},
};
}  // namespace

bool rib_server_route_attributes_pack(ondel_rib_route *m, ondel_rib_generic_attr_array *arr, uint32_t kind,
                                      const rib_route_head_t *h, bool pic, rib_route_attr_store_t *st)
{
    // kind must be below 6, as the table is not bounds-checked. A kind that no path carries
    // returns false and leaves its field absent, not present and empty.
    const attr_kind_ops &ops = k_attr_kinds[kind];
    uint32_t num = ops.count(h, pic);
    if (!num)
        return false;
    uint32_t copied = ops.copy(h, pic, &st->tmp);
    // Counting and copying walk the same path list with the same test, so a difference means that
    // the two tests or the list changed in between.
    RIB_ASSERT_MSG(st->tmp.array_size == num && copied == num, "attrs->array_size == num");
    // The field number is 28 plus the kind, so kind 0 marks field 28 and kind 4 marks field 32.
    rib_server_generic_attr_array_fill(&st->tmp, arr, &st->infos);
    set(&ondel_rib_route_desc, m, bit_of(&ondel_rib_route_desc, 28 + kind));
    return true;
}

namespace {
// Route properties the producer gave.
void fill_route_props(ondel_rib_route *m, const rib_route_proto_t *r, const rib_route_head_t *h)
{
    const ondel_msg_desc *d = &ondel_rib_route_desc;
    m->srv6_endpoint_behavior = r->srv6_func;
    m->srv6_format = r->sid_format;
    m->private_flags2 = r->priv_flags;
    // Properties that are sent only when nonzero, each with its field number. The values assigned
    // directly around this table are written even when zero and get no presence bit in this
    // function.
    struct {
        uint32_t *dst;
        uint32_t v;
        uint32_t field;
    } nz[] = {{&m->traffic_index, r->traffic_index, 19}, {&m->route_precedence, r->route_precedence, 20},
              {&m->qos_group, r->qos_group, 21},         {&m->flow_tag, r->flow_tag, 22},
              {&m->svd_type, r->type_bits & 0x3u, 25}};
    for (auto &x : nz)
        if (x.v) {
            *x.dst = x.v;
            set(d, m, bit_of(d, x.field));
        }
    m->fwd_class = r->fwd_class;
    // The flexible algorithm comes from the head's first route, not from the route being sent, so
    // the two can differ when r is not first.
    if (h->routes && h->routes->flex_algo) {
        m->flex_algo = h->routes->flex_algo;
        set(d, m, bit_of(d, 35));
    }
    // type_bits holds two 2-bit values: the SVD type in bits 0 and 1, and the layer-2 type in bits
    // 2 and 3. For 0x9 the SVD type is 1 and the layer-2 type is 2. Zero means that there is no
    // layer-2 information.
    if (uint32_t l2 = (r->type_bits >> 2) & 0x3u) {
        ondel_rib_route_l2_info &li = m->l2_info;
        li.type = l2;
        set(&ondel_rib_route_l2_info_desc, &li, bit_of(&ondel_rib_route_l2_info_desc, 5));
        set(d, m, bit_of(d, 36));
    }
}
}  // namespace

namespace {
// The encapsulation ids of a route sent to a reader of its keys (another
// RIB process): under the second interface the head's key list is looked
// up, and queued to the GRID receiver while its changes go by the bulk
// pass; under the first each path's id is looked up and queued. Either way
// a receiver bound after the ids were taken gets them from the walk.
struct redist_feid_keys {
    // Used as start, then path for each path, then finish. Under the second interface the keys
    // gather in this object in that order, with the prefix key first and the path-list key last,
    // and finish looks them up together.
    rib_db_t *db = nullptr;
    rib_route_proto_t *r = nullptr;
    bool v2 = false;
    uint32_t max = 0, n = 0;
    std::vector<fib_encap_id_path_key_t> keys;

    // q: the route sent; backup: the head's backup route, whose paths join
    // q's list under the second interface as they do for forwarding.
    void start(rib_db_t *d, const rib_route_proto_t *q, const rib_route_proto_t *backup)
    {
        db = d;
        r = const_cast<rib_route_proto_t *>(q);
        v2 = rib_feid_v2_api_support();
        n = 0;
        auto count = [](const rib_route_proto_t *x) { return x && x->pl ? (uint32_t)x->pl->count : 0u; };
        // Room for each path of both routes plus the prefix key and the path-list key: 4 paths and
        // 1 backup path need 7. The first interface gathers no list, so its size stays 0.
        max = v2 ? count(q) + count(backup) + 2 : 0;
        keys.resize(max);
        const rib_feid_key_args_t prefix{FIB_ENCAP_ID_KEY_PREFIX};
        if (v2)
            rib_feid_path_add_to_update(db, r, nullptr, max, keys.data(), &n, &prefix);
    }
    // A path of route q (the route sent or its backup route).
    void path(const rib_route_proto_t *q, const rib_path_t *p)
    {
        rib_feid_path_add_to_update(db, const_cast<rib_route_proto_t *>(q), const_cast<rib_path_instance_t *>(&p->inst),
                                    max, keys.data(), &n, nullptr);
    }
    uint32_t finish()
    {
        // Under the first interface each path was already handled by its own call, so there is
        // nothing left to look up.
        if (!v2)
            return 0;
        const rib_feid_key_args_t plist{FIB_ENCAP_ID_KEY_PATH_LIST};
        rib_feid_path_add_to_update(db, r, nullptr, max, keys.data(), &n, &plist);
        if (n) {
            std::vector<fib_encap_id_t> ids(n, FIB_ENCAP_ID_NONE);
            rib_feid_list_redist(db, r, keys.data(), ids.data(), n);
        }
        return n;
    }
};

// The head's backup route (a diversion route, or the second active route
// with its backup paths) and its packing type; null when it has none.
const rib_route_proto_t *redist_backup_route(rib_db_t *db, const rib_route_proto_t *r, const rib_route_head_t *h,
                                             uint8_t *type)
{
    const rib_route_proto_t *sel[2] = {nullptr, nullptr};
    *type = 1;
    int nsel = rib_server_fib_proutes_select(db, h, sel, type);
    // For type 2 the backup is whichever selected route is not r, since r may stand in either
    // place. Otherwise it is the second route, and only when two were selected. A result equal to
    // r or without a head is dropped, so r's paths are not added twice.
    const rib_route_proto_t *b = *type == 2 ? (sel[0] != r ? sel[0] : sel[1]) : nsel == 2 ? sel[1] : nullptr;
    return b && b != r && b->head ? b : nullptr;
}

// The backup route's paths whose keys are sent; their count.
uint32_t redist_backup_feid_paths(redist_feid_keys &k, const rib_route_proto_t *b, uint8_t type)
{
    const uint32_t before = k.n;
    for (uint16_t i = 0; b && b->pl && i < b->pl->count; i++) {
        const rib_path_t *p = &b->pl->paths[i];
        // For type 1 only paths with flag 0x10 join, as the route's other paths are not backups.
        // The other packing types take each path that is considered.
        if (path_considered(p) && (type != 1 || (p->pub_flags & 0x10u)))
            k.path(b, p);
    }
    return k.n - before;
}
}  // namespace

uint32_t rib_server_route_paths_gpb_pack(const rib_redist_route_args *args, rib_route_paths_store_t *st)
{
    // Fills st with path records and returns their number. The records point into the stores of
    // st, so st has to live until the message is encoded.
    const rib_route_proto_t *r = args->r;
    const rib_route_head_t *h = args->h;
    uint32_t pack_flags = args->pack_flags;
    // Two settings can ask for remote backups: the attribute flags and the redistribution flags.
    // Either one is enough.
    bool backups = (args->attr_flags & 0x80u) || (args->redist_flags & 0x8u);
    bool pic = (args->redist_flags & 0x40u) != 0;
    bool comms = (args->attr_flags & 0x1000u) != 0;
    st->paths = st->fixed_paths;
    bool sends_paths = args->notf != RIB_NOTF_DELETED && args->notf != RIB_NOTF_DELETED_BACKUP;
    if (sends_paths && (pack_flags & RIB_REDIST_TBL_QUARANTINE))
        rib_loop_quarantined_path_copy(args->tableid, h, r, &st->quarantine, &st->quarantine_attrs);
    uint32_t n = 0;
    uint32_t own = r->pl ? r->pl->count : 0;
    // Another RIB process may take every path; others get 128.
    uint32_t total = sends_paths ? own + (uint32_t)st->quarantine.size() : 0;
    // A route of 300 paths is cut to the fixed number unless the table has no path cap, in which
    // case the limit becomes 300. The table's own maximum comes last and so overrides both: with a
    // maximum of 64 only 64 can go.
    uint32_t cap = RIB_ROUTE_PATHS_FIXED;
    if ((pack_flags & RIB_REDIST_TBL_NO_PATH_CAP) && total > cap)
        cap = total;
    // Never more than the table's path limit, quarantined paths counted.
    if (args->db && args->db->max_paths && cap > args->db->max_paths)
        cap = args->db->max_paths;
    if (rib_debug_on(RIB_DEBUG_REDIST)) {
        // For the trace only. PIC paths are subtracted when they are not wanted, and the
        // comparison keeps the unsigned difference from wrapping when there are more of them than
        // paths in total.
        const uint32_t pics = pic ? 0 : r->pic_count, counted = total > pics ? total - pics : 0;
        rib_debug_line(RIB_DEBUG_REDIST, "%s %s copy %d paths\n", rib_debug_pre(RIB_DEBUG_REDIST, nullptr),
                       "rib_server_route_count_paths_and_flags", (int)(counted < cap ? counted : cap));
    }
    if (!total)
        return 0;
    // The fixed array is used unless the limit exceeds it. The choice has to be made before the
    // first path is packed, because records are written through st->paths.
    if (cap > RIB_ROUTE_PATHS_FIXED) {
        st->more_paths.resize(cap);
        st->paths = st->more_paths.data();
    }
    // Room for the paths that can be taken, not for the cap: a route of one
    // path made and freed 128 of each store, about half the cost of packing it.
    const uint32_t room = total < cap ? total : cap;
    // All stores get their final size here, before any path is packed. Growing one later could
    // move its elements and leave the records already packed with pointers to freed memory.
    if (comms)
        st->comm_store.resize((size_t)room * RIB_ADV_MAX_COMMS);
    st->backup_store.resize((size_t)room * RIB_MAX_REMOTE_BACKUPS);
    st->nnh_store.resize(room);
    st->sid_store.resize(room);
    // Packs one path into slot n and gives it its own slice of each store. With 8 communities a
    // path, path 2 writes from index 16. The caller checks n against the limit before the call.
    auto take = [&](const rib_path_t *p) {
        // Clearing the slot is required, since rib_server_route_path_pack writes only the fields
        // that the path has.
        memset(&st->paths[n], 0, sizeof st->paths[n]);
        rib_server_route_path_pack(&st->paths[n], p, args->adv, args->attr_flags,
                                   comms ? &st->comm_store[(size_t)n * RIB_ADV_MAX_COMMS] : nullptr,
                                   &st->backup_store[(size_t)n * RIB_MAX_REMOTE_BACKUPS], backups, &st->nnh_store[n],
                                   r->route_flags, (pack_flags & RIB_REDIST_TBL_CONNECTED_NH) != 0,
                                   &st->sid_store[n]);
        // The advertisement's set stands for the path's; a path that brings
        // its own as well is not expected.
        uint16_t own = 0;
        const uint8_t *own_vals = nullptr;
        // This only warns. The path's own communities are not sent in this case, because the
        // packing above has already used the advertisement's set.
        if (comms && rib_server_route_adv_comms_replace(args->adv, r->route_flags) &&
            rib_path_ext_comms(p, &own, &own_vals) && own) {
            char pt[INET6_ADDRSTRLEN] = "";
            inet_ntop(rib_db_max_prefix_len() == 32 ? AF_INET : AF_INET6, r->head->prefix, pt, sizeof pt);
            RIB_ERRMSG(warn_unexpected_ext_comm, "Strange, connected route has vpn attributes!", pt,
                       (int)r->head->prefix_length, args->tableid);
        }
        static const uint8_t zero16[16] = {};
        if ((r->route_flags & RIB_ROUTE_FLAG_CONNECTED) && (pack_flags & RIB_REDIST_TBL_CONNECTED_NH) &&
            memcmp(p->nh, zero16, 16) != 0 && rib_debug_on(RIB_DEBUG_REDIST)) {
            char pt[80], nt[80];
            rib_prefix_text(r->head->prefix, r->head->prefix_length, pt, sizeof pt);
            rib_prefix_text(p->nh, rib_db_max_prefix_len(), nt, sizeof nt);
            // Cuts the prefix length off both texts, since the message prints the route's length
            // itself and the next hop is a plain address.
            for (char *t : {pt, nt})
                if (char *slash = strchr(t, '/'))
                    *slash = '\0';
            rib_debug_line(RIB_DEBUG_REDIST, "%s %s connected route %s/%d packed a non-empty nh: %s\n",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), "rib_server_route_path_pack", pt,
                           (int)r->head->prefix_length, nt);
        }
        n++;
    };
    // Encapsulation keys are added only if the table asks for them, the id service has a handle, a
    // database is given, and h is the route's own head.
    bool feid = args->db && h == r->head && (pack_flags & RIB_REDIST_TBL_ENCAP_KEYS) && rib_feid_handle_get();
    redist_feid_keys keys;
    uint8_t btype = 1;
    const rib_route_proto_t *backup = feid ? redist_backup_route(args->db, r, h, &btype) : nullptr;
    if (feid)
        keys.start(args->db, r, backup);
    for (uint32_t i = 0; i < own && n < cap; i++) {
        const rib_path_t *p = &r->pl->paths[i];
        if (!path_considered(p))
            continue;
        // Keys are gathered for every considered path reached, even one that path_taken then
        // leaves out of the record. The path limit ends both, because the loop stops once n
        // reaches it.
        if (feid)
            keys.path(r, p);
        if (path_taken(p, backups, pic))
            take(p);
    }
    if (feid) {
        uint32_t packed = 0;
        if (keys.v2) {
            packed = redist_backup_feid_paths(keys, backup, btype);
            keys.finish();
        } else if (backup) {
            // First version: each backup path looks its own id up.
            redist_feid_keys own_keys;
            own_keys.start(args->db, backup, nullptr);
            redist_backup_feid_paths(own_keys, backup, btype);
        }
        if (backup)
            rib_debug_line(RIB_DEBUG_ENCAPID, "%s Packed %u backup route encaps keys, packing type: %u",
                           rib_debug_pre(RIB_DEBUG_ENCAPID, nullptr), (unsigned)packed, (unsigned)btype);
    }
    const uint32_t own_taken = n;
    // Quarantined paths come after the route's own and get only the room that is left. They skip
    // the considered and taken tests, so the backup and PIC settings do not filter them.
    for (size_t i = 0; i < st->quarantine.size() && n < cap; i++)
        take(&st->quarantine[i]);
    if (n > own_taken)
        rib_debug_line(RIB_DEBUG_REDIST, "%s %s copy %d quarantine paths. num_paths = % d ",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), "rib_server_route_paths_gpb_pack",
                       (int)(n - own_taken), (int)n);
    return n;
}

size_t rib_server_redist_route_gpb_encode(const rib_route_proto_t *r, const rib_route_head_t *h, uint32_t tableid,
                                          int notf, uint32_t pack_flags, uint8_t *buf, size_t size)
{
    // Arguments that are not given stay zero. With no database the table's path limit is not
    // applied and no encapsulation keys are gathered; with no protocol override the source is the
    // route's own protocol.
    rib_redist_route_args a{};
    a.r = r;
    a.h = h;
    a.tableid = tableid;
    a.notf = notf;
    a.pack_flags = pack_flags;
    return rib_server_redist_route_encode_args(&a, buf, size);
}

size_t rib_server_redist_route_encode_args(const rib_redist_route_args *args, uint8_t *buf, size_t size)
{
    const rib_route_proto_t *r = args->r;
    const rib_route_head_t *h = args->h;
    int notf = args->notf;
    const ondel_msg_desc *d = &ondel_rib_route_desc;
    // The message holds pointers to local stores declared further down, so it must be encoded
    // before this function returns. The result is the encoded length, and one larger than size
    // tells the caller that the record did not fit.
    ondel_rib_route m;
    memset(&m, 0, sizeof m);
    fill_address(&m.prefix.address, h->prefix);
    m.prefix.prefix_len = h->prefix_length;
    set(&ondel_rib_prefix_desc, &m.prefix, 0);
    set(&ondel_rib_prefix_desc, &m.prefix, 1);
    set(d, &m, bit_of(d, 1));
    m.table_id = args->tableid;
    set(d, &m, bit_of(d, 9));
    // Carries the low 32 bits of the head's version: version 0x100000005 is sent as 5 here, while
    // the field below is given the uncast value.
    m.route_version = (uint32_t)h->version;
    set(d, &m, bit_of(d, 16));
    m.table_version = h->version;
    set(d, &m, bit_of(d, 40));
    m.modify_time_ns = rib_timestamp_to_realtime(h->modify_time);
    set(d, &m, bit_of(d, 41));
    bool backup = notf == RIB_NOTF_BACKUP || notf == RIB_NOTF_DELETED_BACKUP;
    // Flag 0x10 tells the reader that the notification is about a backup route. It is set for the
    // deletion of a backup as well.
    m.flags = (r ? r->route_flags : 0) | (backup ? 0x10u : 0);
    set(d, &m, bit_of(d, 14));
    const rib_route_local_label_t *label = applying_label(h);
    std::vector<ondel_rib_algo_label> algo_store;
    fill_algo_labels(&m, label, &algo_store);
    // Without a route the record ends here. It names the prefix, table, versions, flags and
    // algorithm labels, plus the source protocol, which is 0xFFFF when the caller gave none. The
    // code below may therefore use r without a check.
    if (!r) {
        m.source = args->protoid_set ? args->protoid : 0xFFFF;
        set(d, &m, bit_of(d, 8));
        return ondel_msg_encode(d, &m, buf, size, nullptr, nullptr, 0);
    }
    // The paths the route has here, whatever this record carries.
    // A path list holds at most 0xFFFF paths (its count is 16-bit).
    m.num_paths = r->pl ? r->pl->count : 0;
    set(d, &m, bit_of(d, 2));
    m.priority = r->priority;
    set(d, &m, bit_of(d, 5));
    m.route_type = r->route_type;
    set(d, &m, bit_of(d, 6));
    m.distance = r->distance;
    set(d, &m, bit_of(d, 7));
    m.source = args->protoid_set ? args->protoid : r->protoid;
    set(d, &m, bit_of(d, 8));
    // With no label that applies, RIB_LABEL_NONE and protocol 0xFFFF are sent as present values,
    // so the reader is told that there is no label.
    m.local_label = label ? label->label : RIB_LABEL_NONE;
    set(d, &m, bit_of(d, 10));
    m.local_label_protoid = label ? label->protoid : 0xFFFF;
    set(d, &m, bit_of(d, 11));
    set(d, &m, bit_of(d, 12));
    fill_route_props(&m, r, h);
    if (r->tag) {
        m.tag = r->tag;
        set(d, &m, bit_of(d, 13));
    }
    m.metric = r->metric;
    set(d, &m, bit_of(d, 15));
    if (r->attr_id) {
        m.attribute_id = r->attr_id;
        set(d, &m, bit_of(d, 18));
    }
    rib_aft_route_encode(&m, r);
    set(d, &m, bit_of(d, 23));
    // Bits 0..3 and 5..7 stay, bit 4 moves to 8, bits 8..12 to 9..13.
    uint32_t x = r->ext_flags;
    // The label's flags are merged at positions from before the move, so they must be added before
    // the next statement. They leave as 0x100 for prefer-AIB and 0x800 for withhold.
    if (label)
        x |= ((label->flags & RIB_LOCAL_LABEL_FLAG_PREFER_AIB) ? 0x10u : 0u) |
             ((label->flags & RIB_LOCAL_LABEL_FLAG_WITHHOLD) ? 0x400u : 0u);
    // For x = 0x1110, bit 4 moves to 8, bit 8 to 9 and bit 12 to 13, which gives 0x2300. Bits 13
    // and up are dropped.
    m.extended_flags = (x & 0xEFu) | ((x & 0x10u) << 4) | ((x & 0x1F00u) << 1);
    set(d, &m, bit_of(d, 24));
    set(d, &m, bit_of(d, 37));
    set(d, &m, bit_of(d, 38));
    // The size matches the limit inside rib_server_route_proto_ids_fill, which is not told how
    // large the array is; change both together.
    uint32_t ids[96];
    uint32_t n_ids = rib_server_route_proto_ids_fill(h, r, ids);
    if (n_ids) {
        m.advertisement.proto_ids = ids;
        m.advertisement.n_proto_ids = n_ids;
        set(&ondel_rib_client_advertisement_desc, &m.advertisement, 0);
        set(d, &m, bit_of(d, 27));
    }

    bool pic = (args->redist_flags & 0x40u) != 0;
    // Declared at function level on purpose of lifetime: the path records and the message refer to
    // it until the final encode call.
    rib_route_paths_store_t ps;
    uint32_t n = rib_server_route_paths_gpb_pack(args, &ps);
    // One store for each kind, because every array in the message keeps pointing into its own
    // store.
    rib_route_attr_store_t arrays[6];
    ondel_rib_generic_attr_array *targets[6] = {&m.mvpn_attrs,         &m.path_rt_attrs,   &m.vrf_import_rt_attrs,
                                                &m.source_as_rt_attrs, &m.source_rd_attrs, &m.seg_nh_attrs};
    // Bit k of route_opts asks for kind k, so 0x11 asks for kinds 0 and 4. When no path was packed
    // no attributes are added either, which covers withdrawals.
    for (uint32_t k = 0; n && k < 6; k++)
        if (args->route_opts >> k & 1u)
            rib_server_route_attributes_pack(&m, targets[k], k, h, pic, &arrays[k]);
    bool sends_paths = notf != RIB_NOTF_DELETED && notf != RIB_NOTF_DELETED_BACKUP;
    ondel_rib_path *paths = ps.paths;
    // An update that ends up without paths is traced but still sent. Withdrawals have none by
    // design and are not traced.
    if (!n && sends_paths) {
        char pfx[80];
        rib_trace(RIB_TRACE_ERROR, k_tp_no_paths, args->tableid, r->protoid,
                  rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx));
    }
    if (args->stats)
        args->stats->paths_packed = n;
    if (n) {
        m.paths = paths;
        m.n_paths = n;
        set(d, &m, bit_of(d, 26));
        m.last_path_index = n - 1;
    }
    set(d, &m, bit_of(d, 3));
    return ondel_msg_encode(d, &m, buf, size, nullptr, nullptr, 0);
}

void rib_update_header_put(uint8_t *dst, uint32_t length, uint16_t flags)
{
    // The header is built in network byte order and then copied, so dst needs no alignment.
    rib_update_header h{htonl(length), htons(flags), 0};
    memcpy(dst, &h, sizeof h);
}

void rib_update_record_header_v1_put(uint8_t *dst, uint32_t tableid, uint16_t type, uint32_t subtype,
                                     uint32_t length)
{
    rib_update_record_header_v1 h{htonl(tableid), htons(type), 0, htonl(subtype), htonl(length)};
    memcpy(dst, &h, sizeof h);
}

void rib_update_record_header_v0_put(uint8_t *dst, uint32_t tableid, uint16_t type, uint16_t length)
{
    // The length comes before the type here, while the newer header puts the type first and the
    // length last. It is a 16-bit field, which is what limits the size of a record in this form.
    rib_update_record_header_v0 h{htonl(tableid), htons(length), htons(type)};
    memcpy(dst, &h, sizeof h);
}

zumet rib_server_redist_pack_gpb_message(const gpb_encoding_visitor *v, uint8_t *dst, int64_t *left)
{
    rib_client_t *c = v->client;
    bool v0 = c->version < 2;
    // The old form needs an 8-byte header, an 8-byte TLV header and an 8-byte closing TLV; the
    // newer one needs a 16-byte header. In both, the body starts at dst + 16. A body of 100 bytes
    // makes a record of 124 or 116 bytes.
    uint32_t over = v0 ? 24 : 16;
    if (*left < (int64_t)over)
        return k_encode_no_room;
    uint64_t space = (uint64_t)*left - over;
    size_t len = v->encode(v, dst + 16, space);
    // The encoder reports the length it needs, so a value above the space it was given means that
    // the body was not fully written. Nothing is counted against the buffer in that case.
    if (len > space)
        return k_encode_no_room;
    uint64_t rec = len + over;
    // With 24 bytes of framing the largest body in this form is 65511 bytes.
    if (v0 && rec > 0xFFFF) {
        // The short header cannot say this length: the record is skipped
        // for this client, never asserted on.
        rib_debug_line(RIB_DEBUG_REDIST, "%s record of %u bytes too long for client %s (%d), skipped",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), (unsigned)rec, c->proc_name, c->client_id);
        RIB_ERRMSG(generic_error, "rib_server_redist_pack_gpb_message", "record too long for a V0 client");
        // A different code from the one for a full buffer, since more room would not help. The
        // space left is unchanged here too, so the stream goes on without the record.
        return RIB_ERR_INVALID_ARG;
    }
    // The visitor's own table id comes first, then that of its table information, then 0.
    uint32_t tableid = v->tableid ? v->tableid : v->tinfo ? v->tinfo->tableid : 0;
    if (v0) {
        rib_update_record_header_v0_put(dst, tableid, v->type, (uint16_t)rec);
        uint8_t *p = dst + 8;
        uint64_t room = 8 + len;
        rib_tlv_stamp((uint16_t)v->kind, (uint16_t)len, &p, &room);
        // The closing TLV goes directly after the body. The pointer and the room are set again
        // because the first stamp works on them through their addresses.
        p = dst + 16 + len;
        room = 8;
        rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &p, &room);
    } else {
        rib_update_record_header_v1_put(dst, tableid, v->type, v->kind, (uint32_t)rec);
    }
    *left -= (int64_t)rec;
    // Runs when the header and body are complete and the space has been taken off, so it sees the
    // finished record and its full length. The length is not returned: callers learn it from the
    // change in *left.
    if (v->post_pack)
        v->post_pack(v, dst, (uint32_t)rec);
    return 0;
}

size_t rib_server_redist_route_encode_callback(const gpb_encoding_visitor *v, uint8_t *buf, size_t space)
{
    // The context has to be a rib_redist_route_args, as the cast is unchecked;
    // rib_server_redist_pack_route_args sets the two together.
    return rib_server_redist_route_encode_args(static_cast<const rib_redist_route_args *>(v->ctx), buf, space);
}

namespace {
size_t encode_protoid(const gpb_encoding_visitor *v, uint8_t *buf, size_t space)
{
    auto *p = static_cast<const rib_proto_s *>(v->ctx);
    const ondel_msg_desc *d = &ondel_coprin_proto_update_desc;
    ondel_coprin_proto_update m;
    memset(&m, 0, sizeof m);
    m.proto_id = p->protoid;
    m.proto_added = 1;
    m.reg_flags = p->reg_flags;
    // The names are borrowed from the protocol entry, which must stay in place until the encode
    // call below.
    m.proto_name = const_cast<char *>(p->name);
    m.proto_instance = const_cast<char *>(p->instance);
    // The instance name goes only when the protocol has one.
    for (unsigned b = 0; b < 5; b++)
        if (b != 4 || p->instance[0])
            set(d, &m, b);
    return ondel_msg_encode(d, &m, buf, space, nullptr, nullptr, 0);
}
struct opaque_ctx {
    const rib_opaque_head_t *h;
    bool deleted;
};
size_t encode_opaque(const gpb_encoding_visitor *v, uint8_t *buf, size_t space)
{
    auto *x = static_cast<const opaque_ctx *>(v->ctx);
    const ondel_msg_desc *d = &ondel_coprin_opaque_desc;
    ondel_coprin_opaque m;
    memset(&m, 0, sizeof m);
    m.opaque_type = x->h->type;
    m.deleted = x->deleted;
    m.key.data = x->h->key;
    m.key.len = x->h->key_len;
    set(d, &m, bit_of(d, 2));
    set(d, &m, bit_of(d, 3));
    set(d, &m, bit_of(d, 5));
    // A head marked empty is treated as having no client data, even if its data pointer is still
    // set.
    const rib_opaque_client_data_t *cd = x->h->empty ? nullptr : x->h->cdata;
    // A live entry reports its data even when the length is 0, with the data bytes themselves left
    // out. A deleted entry reports it only when there are bytes to send, and otherwise goes with
    // just the type, the key and the deletion mark.
    if (cd && (!x->deleted || cd->data_len)) {
        // The data's protocol travels in the flags field.
        m.opaque_flags = cd->protoid;
        m.data_len = cd->data_len;
        set(d, &m, bit_of(d, 1));
        set(d, &m, bit_of(d, 4));
        if (cd->data_len) {
            m.data.data = const_cast<uint8_t *>(cd->data);
            m.data.len = cd->data_len;
            set(d, &m, bit_of(d, 6));
        }
    }
    return ondel_msg_encode(d, &m, buf, space, nullptr, nullptr, 0);
}
}  // namespace

zumet rib_server_redist_pack_opaque(rib_client_t *c, uint32_t tableid, const rib_opaque_head_t *h, bool deleted,
                                    uint8_t *dst, int64_t *left)
{
    // The context and the visitor can live on the stack because the body is encoded before the
    // pack call returns.
    opaque_ctx x{h, deleted};
    gpb_encoding_visitor v{encode_opaque, nullptr, nullptr, tableid, c, RIB_UPD_OPAQUE, RIB_MSG_KIND_OPAQUE, &x};
    return rib_server_redist_pack_gpb_message(&v, dst, left);
}

zumet rib_server_redist_pack_route_flags(rib_client_t *c, const rib_route_proto_t *r, const rib_route_head_t *h,
                                         uint32_t tableid, uint16_t type, int notf, uint32_t pack_flags,
                                         uint8_t *dst, int64_t *left)
{
    rib_redist_route_args a{};
    a.r = r;
    a.h = h;
    a.tableid = tableid;
    a.notf = notf;
    a.pack_flags = pack_flags;
    a.route_opts = RIB_ROUTE_OPT_MVPN;  // routes of a table walk
    return rib_server_redist_pack_route_args(c, type, &a, dst, left);
}

zumet rib_server_redist_pack_route_args(rib_client_t *c, uint16_t type, const rib_redist_route_args *a, uint8_t *dst,
                                        int64_t *left)
{
    // A head made for something else (an advertisement, a label) that never
    // had a route is no route of the table: a withdrawal of it would name a
    // prefix the reader never had. Its advertisements still go.
    if (a->h && (a->h->flags & RIB_HEAD_FLAG_NO_ROUTES) && !a->adv)
        return 0;
    // Works on a copy, as the caller's arguments are const and the options added below depend on
    // the record type.
    rib_redist_route_args x = *a;
    if (type == RIB_UPD_ROUTE2)
        x.attr_flags |= 0x1000u;  // route form 2 carries extended communities
    // The source RD kind is asked for in every route record, on top of what the caller chose;
    // paths that carry none simply leave the field absent.
    x.route_opts |= RIB_ROUTE_OPT_SOURCE_RD;
    gpb_encoding_visitor v{rib_server_redist_route_encode_callback, nullptr, nullptr, a->tableid, c, type,
                           RIB_MSG_KIND_ROUTE, &x};
    return rib_server_redist_pack_gpb_message(&v, dst, left);
}

zumet rib_server_redist_pack_route(rib_client_t *c, const rib_route_proto_t *r, const rib_route_head_t *h,
                                   uint32_t tableid, uint16_t type, int notf, uint8_t *dst, int64_t *left)
{
    return rib_server_redist_pack_route_flags(c, r, h, tableid, type, notf, 0, dst, left);
}

void rib_redist_pack_flags_apply(const char *proc_name, uint32_t opts, uint32_t *flags)
{
    // Compares only the first 7 characters, so a longer name with one of these beginnings matches
    // too. For other names, or none, the flags stay as they were.
    if (!proc_name || (strncmp(proc_name, "coprin4", 7) != 0 && strncmp(proc_name, "coprin6", 7) != 0))
        return;
    *flags &= ~(RIB_REDIST_TBL_QUARANTINE | RIB_REDIST_TBL_ENCAP_KEYS | RIB_REDIST_TBL_NO_PATH_CAP);
    // The three flags were cleared just above, so each follows the current options: one that was
    // set before and is no longer asked for goes away.
    if (opts & RIB_REDIST_OPT_QUARANTINE)
        *flags |= RIB_REDIST_TBL_QUARANTINE;
    if (opts & RIB_REDIST_OPT_ENCAP_KEYS)
        *flags |= RIB_REDIST_TBL_ENCAP_KEYS;
    if (opts & RIB_REDIST_OPT_NO_PATH_CAP)
        *flags |= RIB_REDIST_TBL_NO_PATH_CAP;
    *flags |= RIB_REDIST_TBL_CONNECTED_NH;
}

zumet rib_server_redist_pack_protoid(rib_client_t *c, uint32_t tableid, const rib_proto_s *proto, uint8_t *dst,
                                     int64_t *left)
{
    gpb_encoding_visitor v{encode_protoid,          nullptr, nullptr, tableid, c, RIB_UPD_PROTOID_MAP,
                           RIB_MSG_KIND_PROTOID, const_cast<rib_proto_s *>(proto)};
    return rib_server_redist_pack_gpb_message(&v, dst, left);
}

zumet rib_server_redist_pack_notification(uint8_t **pos, uint8_t *header, int64_t *left, uint32_t tableid,
                                          uint16_t type)
{
    RIB_ASSERT_MSG(type == RIB_UPD_CONVERGE || type == RIB_UPD_REDIST_CONVERGE, "notification type");
    // A notification is a bare 16-byte header without a body, so nothing is encoded and the fit
    // can be decided in advance.
    if (*left < 16)
        return k_encode_no_room;
    uint8_t *p = *pos;
    rib_update_record_header_v1_put(p, tableid, type, 0, RIB_UPDATE_REC_V1_LEN);
    uint32_t hl;
    // Adds the record to the length kept at the start of the buffer's header. There is no byte
    // swap, so that length has to be in host order at this point, unlike what
    // rib_update_header_put writes.
    memcpy(&hl, header, 4);
    hl += 16;
    memcpy(header, &hl, 4);
    *pos = p + 16;
    *left -= 16;
    return 0;
}

namespace {
constexpr zumet k_iid_no_room = 0x42D2B000u;
constexpr uint64_t k_tp_iid_ctx_type = 0x12000003aULL;

// EVPN-ELAN and L2VPN-IP-TUNNEL carry the same values.
template <class T>
void fill_iid_elan(T *e, const rib_iid_ctx_rec *c, const ondel_msg_desc *sd)
{
    // Works for both message types because their members have the same names and their fields 1 to
    // 7 match. The 10-byte segment id and the 16-byte next hop are borrowed from the context,
    // which must last until the encoding.
    e->evi = c->evi;
    e->esi.data = const_cast<uint8_t *>(c->esi);
    e->esi.len = 10;
    e->eth_tag = c->eth_tag;
    e->type = c->kind;
    e->nh.data = const_cast<uint8_t *>(c->nh);
    e->nh.len = 16;
    e->opaque_id = c->opaque_id;
    e->encap = c->encap;
    for (uint32_t f = 1; f <= 7; f++)
        set(sd, e, bit_of(sd, f));
}

// The context's own sub-message in field type + 1; types 2 and 6 leave
// their field 1 unset.
bool fill_iid_ctx(ondel_coprin_iid_ctx *m, const rib_iid_ctx_rec *c, bool with_sids,
                  std::vector<ondel_srv6_prefix> *sids)
{
    // Fills the one sub-message that c->type selects; type 4, for example, marks field 5. An
    // unknown type is traced and returns false with neither the type nor a sub-message marked.
    const ondel_msg_desc *d = &ondel_coprin_iid_ctx_desc;
    switch (c->type) {
    case 1: {
        const ondel_msg_desc *sd = &ondel_coprin_iid_evpn_vpws_ctx_desc;
        m->evpn_vpws.evi = c->evi;
        m->evpn_vpws.eth_tag = c->eth_tag;
        m->evpn_vpws.type = c->kind;
        for (uint32_t f = 1; f <= 3; f++)
            set(sd, &m->evpn_vpws, bit_of(sd, f));
        break;
    }
    case 2: {
        const ondel_msg_desc *sd = &ondel_coprin_iid_lss_ctx_desc;
        ondel_coprin_iid_lss_ctx &l = m->lss;
        l.headend_type = c->headend_type;
        l.fmt = c->fmt;
        l.if_handle = c->ifh;
        l.nh_prefix.data = const_cast<uint8_t *>(c->nh);
        l.nh_prefix.len = 16;
        for (uint32_t f = 2; f <= 5; f++)
            set(sd, &l, bit_of(sd, f));
        // sids may be null when with_sids is false, so that test has to come first. The list holds
        // only pointers to the 16-byte addresses in the context.
        if (with_sids && c->num_sids && c->sids) {
            sids->assign(c->num_sids, ondel_srv6_prefix{});
            for (uint32_t i = 0; i < c->num_sids; i++) {
                (*sids)[i].addr.data = const_cast<uint8_t *>(c->sids[i]);
                (*sids)[i].addr.len = 16;
                set(&ondel_srv6_prefix_desc, &(*sids)[i], bit_of(&ondel_srv6_prefix_desc, 1));
            }
            l.sids = sids->data();
            l.n_sids = c->num_sids;
            set(sd, &l, bit_of(sd, 6));
        }
        break;
    }
    case 3:
        fill_iid_elan(&m->evpn_elan, c, &ondel_coprin_iid_evpn_elan_ctx_desc);
        break;
    case 5:
        fill_iid_elan(&m->l2vpn_ip_tunnel, c, &ondel_coprin_iid_l2vpn_ip_tunnel_ctx_desc);
        break;
    case 4: {
        const ondel_msg_desc *sd = &ondel_coprin_iid_aft_nhg_ctx_desc;
        m->aft_nhg.vrf_id = c->vrf_id;
        m->aft_nhg.aft_id = c->aft_id;
        set(sd, &m->aft_nhg, bit_of(sd, 1));
        set(sd, &m->aft_nhg, bit_of(sd, 2));
        break;
    }
    case 6: {
        const ondel_msg_desc *sd = &ondel_coprin_iid_sl_id_ctx_desc;
        m->sl_id.policy_id = c->policy_id;
        m->sl_id.preference = c->preference;
        // A missing name is sent as an empty string, because the loop below marks the field
        // present in either case.
        m->sl_id.sl_name = const_cast<char *>(c->sl_name ? c->sl_name : "");
        for (uint32_t f = 2; f <= 4; f++)
            set(sd, &m->sl_id, bit_of(sd, f));
        break;
    }
    default:
        rib_trace(RIB_TRACE_ERROR, k_tp_iid_ctx_type, c->type);
        return false;
    }
    m->type = c->type;
    set(d, m, bit_of(d, 1));
    set(d, m, bit_of(d, c->type + 1));
    return true;
}
}  // namespace

zumet rib_server_encode_iid_update(uint8_t *buf, size_t size, const rib_iid_update_rec *u, bool del, size_t *len)
{
    if (!buf || !u || !len)
        return RIB_ERR_INVALID_ARG;
    *len = 0;
    // The update is skipped and 0 is returned with *len at 0, so callers must look at the length
    // before they treat the call as having produced a record. This also keeps the null SID store
    // below from being needed.
    if (u->ctx.type == 2) {
        rib_debug_line(RIB_DEBUG_REDIST, "%s Skipping, LSS redist unsupported",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr));
        return 0;
    }
    const ondel_msg_desc *d = &ondel_coprin_iid_update_desc;
    ondel_coprin_iid_update m;
    memset(&m, 0, sizeof m);
    fill_iid_ctx(&m.iid_ctx, &u->ctx, false, nullptr);
    set(d, &m, bit_of(d, 1));
    m.is_delete = del;
    m.iid = u->iid;
    m.proto_id = u->protoid;
    m.oor = u->oor != 0;
    for (uint32_t f = 2; f <= 5; f++)
        set(d, &m, bit_of(d, f));
    size_t n = ondel_msg_encode(d, &m, buf, size, nullptr, nullptr, 0);
    // The encoder returns the length it needs. When that exceeds the buffer, *len stays 0 and the
    // contents of buf must not be used.
    if (n > size) {
        rib_debug_line(RIB_DEBUG_REDIST, "%s: iid updt enc incomplete: iid 0x%02x didn't fit: buf_len: %zu: encoded_len: %zu",
                       "rib_server_encode_iid_update", u->iid, size, n);
        return k_iid_no_room;
    }
    *len = n;
    return 0;
}

zumet rib_server_encode_iid_entry(const rib_iid_update_rec *e, uint8_t *buf, size_t size, size_t *len)
{
    if (!e || !buf || !len || !size)
        return RIB_ERR_INVALID_ARG;
    const ondel_msg_desc *d = &ondel_coprin_iid_update_desc;
    ondel_coprin_iid_update m;
    memset(&m, 0, sizeof m);
    // Has to outlive the encode call, since the context's SID list points into it.
    std::vector<ondel_srv6_prefix> sids;
    // Unlike the update record this one includes the SIDs and accepts type 2. Besides the context
    // it carries only the id, without the protocol, deletion or out-of-resource fields.
    fill_iid_ctx(&m.iid_ctx, &e->ctx, true, &sids);
    set(d, &m, bit_of(d, 1));
    m.iid = e->iid;
    set(d, &m, bit_of(d, 3));
    size_t n = ondel_msg_encode(d, &m, buf, size, nullptr, nullptr, 0);
    *len = n <= size ? n : 0;
    // An entry that did not fit has its length set to 0 just above and returns 22, and so does one
    // that encodes to nothing. Success therefore means that *len is above 0.
    return *len ? 0 : 22;
}

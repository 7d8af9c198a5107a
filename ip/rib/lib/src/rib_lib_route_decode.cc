// Protocol-buffer routes into the native rib_routetype: one allocation for
// the fixed part and its paths, plus up to seven attribute blocks.
#include <tarnel/rib_lib_api.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Decodes the message into a temporary ondel_rib_route, sizes one zeroed rib_routetype with
// paths_room, and copies the fields across, packing the paths back to back in next_hops. The
// advertisement and the generic attribute arrays get blocks of their own, which
// rib_lib_route_release frees with the record. Order matters: the prefix comes first because its
// family sets the value width of the first attribute array, and extended_flags comes before
// flex_algo, which tests one of its bits.
constexpr uint32_t kMaxAttrEntries = 0xFFFF; // the block's count is 16 bits

bool any_addr_bit(bool bit, const ondel_rib_address &a) { return bit || a.has_bits || a.ipv6.has_bits; }

void put_u64_le(uint8_t *out, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bits 0-3 and 5-7 stay, incoming bit 4 is dropped, bit 8 moves to bit 4, and bits 9-13 move to
// 8-12; higher bits are lost. So 0x104 becomes 0x14.
uint64_t remap_extended_flags(uint64_t w)
{
    return (w & 0xEFu) | ((w >> 8) & 1u) << 4 | ((w >> 9) & 0x1Fu) << 8;
}

// Room the paths need: at most RIB_MAX_PATHS paths are kept, and a path
// that does not convert leaves its room to the next one, so the largest
// RIB_MAX_PATHS lengths bound what unpacking can use.
uint64_t paths_room(const ondel_rib_route &m)
{
    std::vector<uint32_t> lens;
    lens.reserve(m.n_paths);
    for (uint32_t i = 0; i < m.n_paths; i++)
        if (uint32_t l = rib_lib_path_len(&m.paths[i]))
            lens.push_back(l);
    if (lens.size() > RIB_MAX_PATHS) {
        // Brings the largest lengths to the front without a full sort; the size test keeps the nth
        // iterator inside the vector. With lengths 5, 9, 7 and a cap of 2, the room is 16.
        std::nth_element(lens.begin(), lens.begin() + RIB_MAX_PATHS, lens.end(), std::greater<uint32_t>());
        lens.resize(RIB_MAX_PATHS);
    }
    uint64_t room = 0;
    for (uint32_t l : lens)
        room += l;
    return room;
}

} // namespace

extern "C" {

// *afi is written before the family is checked, so it is set even when RIB_CERR_BAD_AFI comes
// back. Family 1 fills only the first 4 bytes of addr and leaves the rest as they were, so addr
// should arrive zeroed.
zumet rib_lib_route_address_unpack(const struct ondel_rib_address *m, uint8_t addr[16], uint32_t *afi)
{
    if (!ondel_rib_address_has_family(m))
        return RIB_CERR_BAD_ARGS;
    *afi = m->family;
    if (m->family == 1) {
        if (!ondel_rib_address_has_ipv4(m))
            return RIB_CERR_BAD_ARGS;
        memcpy(addr, &m->ipv4, 4);
        return ZUMET_OK;
    }
    if (m->family == 2) {
        if (!ondel_rib_address_has_ipv6(m) && !m->ipv6.has_bits)
            return RIB_CERR_BAD_ARGS;
        put_u64_le(addr, m->ipv6.high);
        put_u64_le(addr + 8, m->ipv6.low);
        return ZUMET_OK;
    }
    return RIB_CERR_BAD_AFI;
}

// *prefix_len is written on every return, -1 when the message has no length. With no address at
// all this succeeds with a zeroed addr but leaves *afi alone, so a caller that reads the family
// must set it first.
zumet rib_lib_route_prefix_unpack(const struct ondel_rib_prefix *m, uint8_t addr[16], int32_t *prefix_len,
                                  uint32_t *afi)
{
    *prefix_len = ondel_rib_prefix_has_prefix_len(m) ? static_cast<int32_t>(m->prefix_len) : -1;
    if (any_addr_bit(ondel_rib_prefix_has_address(m), m->address))
        return rib_lib_route_address_unpack(&m->address, addr, afi);
    memset(addr, 0, 16);
    return ZUMET_OK;
}

// The block is a 2-byte tag, a 2-byte count, then for each entry vs value bytes and a 4-byte path
// index. Three entries with vs 8 take 4 + 3 * 12 = 40 bytes. Entries past kMaxAttrEntries are
// dropped, and one value of the wrong length discards the whole block.
zumet rib_lib_route_generic_attributes_unpack(const struct ondel_rib_generic_attr_array *m, uint32_t vs,
                                              uint8_t **block)
{
    uint32_t n = std::min(m->n_attrs, kMaxAttrEntries);
    auto *b = static_cast<uint8_t *>(calloc(1, uint64_t{n} * (vs + 4) + 4));
    *block = b;
    if (!b)
        return RIB_CERR_NOMEM;
    uint16_t tag = ondel_rib_generic_attr_array_has_attr_flags(m) ? static_cast<uint16_t>(m->attr_flags) : 0;
    uint16_t cnt = static_cast<uint16_t>(n);
    memcpy(b, &tag, 2);
    memcpy(b + 2, &cnt, 2);
    uint8_t *e = b + 4;
    for (uint32_t i = 0; i < n; i++) {
        const ondel_rib_generic_attr_info &a = m->attrs[i];
        if (a.value.len != vs) {
            free(b);
            *block = nullptr;
            return RIB_CERR_BAD_ARGS;
        }
        if (vs)
            memcpy(e, a.value.data, vs);
        memcpy(e + vs, &a.path_index, 4);
        e += vs + 4;
    }
    return ZUMET_OK;
}

// The block is a 4-byte count and then 2-byte ids. An empty list still gets a block, holding count
// 0, so it differs from an absent advertisement.
zumet rib_lib_route_advertisement_unpack(const struct ondel_rib_client_advertisement *m, uint8_t **block)
{
    auto *b = static_cast<uint8_t *>(calloc(1, 4 + 2 * uint64_t{m->n_proto_ids}));
    *block = b;
    if (!b)
        return RIB_CERR_NOMEM;
    memcpy(b, &m->n_proto_ids, 4);
    for (uint32_t i = 0; i < m->n_proto_ids; i++) {
        uint16_t v = static_cast<uint16_t>(m->proto_ids[i]);
        memcpy(b + 4 + 2 * i, &v, 2);
    }
    return ZUMET_OK;
}

// r->ecomm is not freed here: it points into one of the record's own paths and goes with free(r).
void rib_lib_route_release(rib_routetype *r)
{
    if (!r)
        return;
    free(r->advertisement);
    for (uint8_t *g : r->generic_attrs)
        free(g);
    free(r);
}

// *out is null until the record is allocated. A failure after that leaves the partly filled record
// there, still to be released with rib_lib_route_release.
zumet rib_lib_route_decode(const uint8_t *buf, uint32_t len, rib_routetype **out)
{
    *out = nullptr;
    ondel_rib_route m;
    // Frees what the decode allocated inside m on every return below, so nothing in the native
    // record may point into m.
    struct Guard {
        ondel_rib_route *m;
        ~Guard() { ondel_rib_route_free_ext(m, ondel_sys_release, nullptr, 0); }
    } guard{&m};
    if (ondel_rib_route_decode_ext(&m, buf, len, ondel_sys_alloc, nullptr, 0))
        return RIB_CERR_BAD_ARGS;
    if (ondel_rib_route_has_reject_mark(&m))
        return RIB_CERR_BAD_AFI;

    uint64_t room = paths_room(m);
    auto *r = static_cast<rib_routetype *>(calloc(1, RIB_ROUTE_FIXED_LEN + room));
    if (!r)
        return RIB_CERR_NOMEM;
    *out = r;

    if (ondel_rib_route_has_prefix(&m) || m.prefix.has_bits || m.prefix.address.has_bits ||
        m.prefix.address.ipv6.has_bits) {
        int32_t plen;
        if (rib_lib_route_prefix_unpack(&m.prefix, r->prefix, &plen, &r->afi))
            return RIB_CERR_BAD_ARGS;
        r->prefix_len = static_cast<uint8_t>(plen); // -1 (no length) becomes 0xFF
    }

// An absent field keeps the zero from calloc, and a present one is cut to the member's width:
// 0x10001 in a 16-bit member reads 1. value_2 takes the message's num_paths, while path_count
// counts the paths stored.
#define TAKE(field, member, type)                                                                                      \
    if (ondel_rib_route_has_##field(&m))                                                                               \
    r->member = static_cast<type>(m.field)
    TAKE(num_paths, value_2, uint16_t);
    TAKE(last_path_index, value_3, uint16_t);
    TAKE(route_aux, value_4, uint8_t);
    TAKE(priority, value_5, uint8_t);
    TAKE(route_type, value_6, uint16_t);
    TAKE(distance, distance, uint16_t);
    TAKE(source, source, uint16_t);
    TAKE(table_id, value_9, uint32_t);
    TAKE(local_label, local_label, uint32_t);
    TAKE(local_label_protoid, local_label_protoid, uint16_t);
    TAKE(srv6_endpoint_behavior, srv6_func, uint32_t);
    TAKE(tag, value_13, uint32_t);
    TAKE(flags, flags, uint32_t);
    TAKE(metric, metric, uint32_t);
    TAKE(route_version, value_16, uint32_t);
    TAKE(attribute_id, attribute_id, uint32_t);
    TAKE(traffic_index, value_19, uint8_t);
    TAKE(route_precedence, value_20, uint8_t);
    TAKE(qos_group, value_21, uint8_t);
    TAKE(flow_tag, value_22, uint8_t);
    TAKE(svd_type, value_25, uint8_t);
    TAKE(srv6_format, srv6_fmt, uint32_t);
    TAKE(private_flags2, value_38, uint16_t);
    TAKE(table_version, table_version, uint64_t);
    TAKE(modify_time_ns, modify_time_ns, uint64_t);
#undef TAKE

    if (ondel_rib_route_has_algo_labels(&m)) {
        for (uint32_t i = 0; i < m.n_algo_labels && r->num_algo_labels < RIB_MAX_ALGO_LABELS; i++) {
            const ondel_rib_algo_label &a = m.algo_labels[i];
            if (!ondel_rib_algo_label_has_label(&a) || !ondel_rib_algo_label_has_algo_id(&a) ||
                ondel_rib_algo_label_has_marker(&a))
                continue;
            rib_algo_label_entry &e = r->algo_label[r->num_algo_labels++];
            e.algo_id = static_cast<uint8_t>(a.algo_id);
            e.local_label = a.label;
            if (ondel_rib_algo_label_has_metric(&a))
                e.metric = a.metric;
        }
    }
    if (ondel_rib_route_has_extended_flags(&m))
        r->extended_flags = remap_extended_flags(m.extended_flags);
    if (ondel_rib_route_has_flex_algo(&m)) {
        r->value_35 = static_cast<uint8_t>(m.flex_algo);
        if (r->extended_flags & 0x4)
            r->value_35_copy = r->value_35;
    }
    if (ondel_rib_route_has_l2_info(&m) || m.l2_info.has_bits) {
        bool marker_ok = !ondel_rib_route_l2_info_has_marker(&m.l2_info) || m.l2_info.marker <= 1;
        if (marker_ok && ondel_rib_route_l2_info_has_type(&m.l2_info))
            r->l2_info.type = static_cast<uint8_t>(m.l2_info.type);
    }
    const ondel_rib_route_aft_id &aft = m.aft_id;
    // All three ids must be present; aft_id_valid then tells a real set of zeros from none.
    if (ondel_rib_route_aft_id_has_aft_id(&aft) && ondel_rib_route_aft_id_has_vrf_id(&aft) &&
        ondel_rib_route_aft_id_has_transaction_id(&aft) && !ondel_rib_route_aft_id_has_marker(&aft)) {
        r->aft_id.aft_id = aft.aft_id;
        r->aft_id.vrf_id = aft.vrf_id;
        r->aft_id.transaction_id = aft.transaction_id;
        r->aft_id_valid = 1;
    }
    if (ondel_rib_route_has_advertisement(&m) || m.advertisement.has_bits) {
        if (zumet z = rib_lib_route_advertisement_unpack(&m.advertisement, &r->advertisement))
            return z;
    }
    // Entry i must be the array whose presence index is 27 + i, and i also picks the slot in
    // r->generic_attrs, so the order here is fixed.
    const ondel_rib_generic_attr_array *arrays[6] = {&m.mvpn_attrs,         &m.path_rt_attrs,   &m.vrf_import_rt_attrs,
                                                     &m.source_as_rt_attrs, &m.source_rd_attrs, &m.seg_nh_attrs};
    for (unsigned i = 0; i < 6; i++) {
        if (!ondel_msg_has(&ondel_rib_route_desc, &m, 27 + i) && !arrays[i]->has_bits)
            continue;
        // A route without a prefix has afi 0 and so takes the 12-byte width.
        uint32_t vs = i ? 8 : (r->afi == 2 ? 24 : 12);
        zumet z = rib_lib_route_generic_attributes_unpack(arrays[i], vs, &r->generic_attrs[i]);
        // Only a lack of memory ends the decode. An array with a value of the wrong length is left
        // out, its pointer null.
        if (z == RIB_CERR_NOMEM)
            return z;
    }
    if (ondel_rib_route_has_paths(&m)) {
        uint8_t *pos = r->next_hops;
        uint64_t left = room;
        for (uint32_t i = 0; i < m.n_paths && r->path_count < RIB_MAX_PATHS; i++) {
            uint32_t need = rib_lib_path_len(&m.paths[i]);
            if (!need || need > left)
                continue;
            // pos itself moves only once the path has converted, so the next path reuses the bytes
            // of a failed one. The slot is not null, so the path decoder allocates nothing here.
            void *slot = pos;
            rib_ecomm_block *ec = nullptr;
            uint32_t l = rib_lib_route_path_unpack(&m.paths[i], &slot, &ec);
            if (!l)
                continue;
            // Taken only after the path has converted, since a failed path's slot is overwritten.
            // The first kept path with communities wins.
            if (ec && !r->ecomm)
                r->ecomm = ec;
            r->path_count++;
            pos += l;
            left -= l;
        }
    }
    return ZUMET_OK;
}

} // extern "C"

// Batch item walking and the batch reply records.
#include "rib_batch_args.h"

#include <string.h>

#include "rib_batch.h"
#include "rib_batch_records.h"
#include "rib_db.h"
#include "rib_msgcat.h"
#include "rib_path.h"
#include "rib_wire.h"

#define HO(f) offsetof(rib_batch_hdr_out, f)
#define TO(f) offsetof(rib_batch_table_out, f)
#define RO(f) offsetof(rib_batch_route_result_out, f)
#define PO(f) offsetof(rib_batch_proto_out, f)

namespace {
// One build's offsets, taken from the item records.
template <uint32_t A>
constexpr rib_batch_layout layout_of()
{
    using R = rib_batch_route_in<A>;
    using P = rib_batch_add_path_in<A>;
    using D = rib_batch_del_path_in<A>;
    return {A,
            (uint32_t)sizeof(R),
            (uint32_t)offsetof(R, bori_set_len),
            (uint32_t)offsetof(R, bori_set),
            (uint32_t)sizeof(P),
            (uint32_t)offsetof(P, bapfi_nh.addr),
            (uint32_t)offsetof(P, bapfi_nh_tableid),
            (uint32_t)offsetof(P, bapfi_infosrc),
            (uint32_t)offsetof(P, bapfi_tunnel_id),
            (uint32_t)offsetof(P, bapfi_v6_nh),
            (uint32_t)offsetof(P, bapfi_infosrc_af),
            (uint32_t)offsetof(P, bapfi_vpn_bits),
            (uint32_t)offsetof(P, bapfi_labels),
            (uint32_t)offsetof(P, bapfi_set_len),
            (uint32_t)offsetof(P, bapfi_set),
            (uint32_t)sizeof(D),
            (uint32_t)offsetof(D, bdpfi_nh.addr),
            (uint32_t)offsetof(D, bdpfi_nh_tableid),
            (uint32_t)offsetof(D, bdpfi_v6_nh),
            (uint32_t)offsetof(D, bdpfi_tunnel_id),
            (uint32_t)offsetof(D, bdpfi_set_len),
            (uint32_t)offsetof(D, bdpfi_set)};
}
constexpr rib_batch_layout k_v6 = layout_of<16>();
constexpr rib_batch_layout k_v4 = layout_of<4>();
static_assert(k_v6.pa_tbl == 176 && k_v4.pd_set == 228, "item layouts");

uint64_t round4(uint64_t n) { return (n + 3) & ~3ull; }

uint64_t path_size(const rib_batch_layout &L, const uint8_t *p)
{
    return p[0] == 1 ? (uint64_t)L.pa_fixed + be16(p + L.pa_set_len) + rib_batch_vpn_bytes(be32(p + L.pa_vpn))
                     : (uint64_t)L.pd_fixed + be16(p + L.pd_set_len);
}

// Size of a non-route item, 0 when it is shorter than its fixed part.
uint64_t item_size(const uint8_t *it, uint64_t left, bool carries_data)
{
    switch (it[0]) {
    case 2:
        if (left < sizeof(rib_batch_attr_in))
            return 0;
        return sizeof(rib_batch_attr_in) + round4(be32(it + offsetof(rib_batch_attr_in, bati_len)));
    case 3: return sizeof(rib_batch_sync_in);
    case 4: return sizeof(rib_batch_converge_in);
    case 5: {
        if (left < sizeof(rib_batch_opaque_in))
            return 0;
        const uint64_t klen = be32(it + offsetof(rib_batch_opaque_in, boi_key_len));
        const uint8_t sub = it[offsetof(rib_batch_opaque_in, boi_subop)];
        // A plain delete carries no data length: its key starts there.
        if (sub != 1 && sub != 3)
            return offsetof(rib_batch_opaque_in, boi_data_len) + round4(klen);
        return sizeof(rib_batch_opaque_in) + round4(klen + be32(it + offsetof(rib_batch_opaque_in, boi_data_len)));
    }
    case 6:
        if (left < sizeof(rib_batch_table_in))
            return 0;
        return sizeof(rib_batch_table_in) +
               (carries_data ? (uint64_t)be32(it + offsetof(rib_batch_table_in, bti_len)) : 0);
    case 7: return sizeof(rib_batch_proto_in);
    case 8: return sizeof(rib_batch_marker_in);
    case 9: return sizeof(rib_batch_cookie_in);
    default: return 0;
    }
}
}  // namespace

const rib_batch_layout *rib_batch_layout_get() { return rib_db_afi() == 1 ? &k_v4 : &k_v6; }

uint64_t rib_batch_route_item_size(const uint8_t *it, uint64_t left, uint32_t *set_len, uint16_t *npaths)
{
    const rib_batch_layout &L = *rib_batch_layout_get();
    if (left < L.route_fixed)
        return 0;
    *set_len = be16(it + L.route_set_len);
    *npaths = be16(it + offsetof(rib_batch_route_fixed_in<16>, borfi_num_paths));
    uint64_t off = (uint64_t)L.route_fixed + *set_len;
    if (off > left)
        return 0;
    for (uint16_t i = 0; i < *npaths; i++) {
        if (off + 1 > left)
            return 0;
        const uint8_t *p = it + off;
        const uint8_t kind = p[offsetof(rib_batch_add_path_in<16>, bapfi_type)];
        uint64_t fixed = kind == 1 ? L.pa_fixed : kind == 2 ? L.pd_fixed : 0;
        if (!fixed || off + fixed > left)
            return 0;
        uint64_t sz = path_size(L, p);
        if (off + sz > left)
            return 0;
        off += sz;
    }
    if (be32(it + offsetof(rib_batch_route_fixed_in<16>, borfi_flags)) & (1u << 18)) {
        if (off + sizeof(rib_batch_rpf_list_in) > left)
            return 0;
        off += sizeof(rib_batch_rpf_list_in) +
               (uint64_t)RIB_BATCH_RPF_NEIGHBOR_LEN * it[off + offsetof(rib_batch_rpf_list_in, brli_count)];
        if (off > left)
            return 0;
    }
    return off;
}

const uint8_t *rib_batch_first_arg_in(const uint8_t *msg)
{
    const uint32_t total = be32(msg + offsetof(rib_batch_hdr_in, bai_total_len));
    return total > sizeof(rib_batch_hdr_in) ? msg + sizeof(rib_batch_hdr_in) : nullptr;
}

const uint8_t *rib_batch_next_arg_in(const uint8_t *msg, const uint8_t *item, bool carries_data, bool *malformed)
{
    const uint8_t *end = msg + be32(msg + offsetof(rib_batch_hdr_in, bai_total_len));
    if (item < msg + sizeof(rib_batch_hdr_in) || item >= end)
        return nullptr;
    uint64_t left = (uint64_t)(end - item), size;
    if (item[0] == 1) {
        uint32_t set_len;
        uint16_t npaths;
        size = rib_batch_route_item_size(item, left, &set_len, &npaths);
    } else if (item[0] >= 2 && item[0] <= 9) {
        size = item_size(item, left, carries_data);
    } else {
        RIB_ERRMSG(invalid_batch_operation, (uint32_t)item[0]);
        return nullptr;
    }
    if (!size || size > left) {
        if (malformed)
            *malformed = true;
        return nullptr;
    }
    return size < left ? item + size : nullptr;
}

const uint8_t *rib_batch_arg_in_first_path(const uint8_t *item)
{
    if (item[0] != 1 || be16(item + offsetof(rib_batch_route_fixed_in<16>, borfi_num_paths)) == 0)
        return nullptr;
    const rib_batch_layout &L = *rib_batch_layout_get();
    const uint8_t *p = item + L.route_fixed + be16(item + L.route_set_len);
    return p[0] == 1 || p[0] == 2 ? p : nullptr;
}

const uint8_t *rib_batch_arg_in_next_path(const uint8_t *item, const uint8_t *path)
{
    if (item[0] != 1 || (path[0] != 1 && path[0] != 2))
        return nullptr;
    const uint8_t *p = path + path_size(*rib_batch_layout_get(), path);
    return p[0] == 1 || p[0] == 2 ? p : nullptr;
}

void rib_batch_args_out_reset(uint8_t *out)
{
    memset(out, 0, RIB_BATCH_HDR_LEN);
    uint32_t len = RIB_BATCH_HDR_LEN;
    memcpy(out, &len, 4);
}

uint32_t rib_batch_args_out_len(const uint8_t *out)
{
    uint32_t len;
    memcpy(&len, out, 4);
    return len;
}

namespace {
void set_len(uint8_t *out, uint32_t len) { memcpy(out, &len, 4); }
void set_last(uint8_t *out, uint32_t off) { memcpy(out + HO(bao_last_route), &off, 4); }
uint32_t last(const uint8_t *out)
{
    uint32_t off;
    memcpy(&off, out + HO(bao_last_route), 4);
    return off;
}
uint8_t *append(uint8_t *out, uint32_t n)
{
    uint32_t len = rib_batch_args_out_len(out);
    if ((uint64_t)len + n > RIB_BATCH_REPLY_MAX)
        return nullptr;
    uint8_t *r = out + len;
    memset(r, 0, rib_size_hidden(n));
    set_len(out, len + n);
    return r;
}
}  // namespace

void rib_batch_args_out_header_set(uint8_t *out, uint32_t tableid, uint16_t protoid, int16_t result)
{
    put32(out + HO(bao_tableid), tableid);
    put16(out + HO(bao_protoid), protoid);
    memcpy(out + HO(bao_result), &result, 2);
    uint16_t fam = (uint16_t)rib_db_afi();
    memcpy(out + HO(bao_family), &fam, 2);
}

void rib_batch_args_out_finish(uint8_t *out)
{
    uint32_t len = rib_batch_args_out_len(out), lr = last(out);
    uint16_t res, fam;
    memcpy(&res, out + HO(bao_result), 2);
    memcpy(&fam, out + HO(bao_family), 2);
    put32(out + HO(bao_len), len);
    put32(out + HO(bao_last_route), lr);
    put16(out + HO(bao_result), res);
    put16(out + HO(bao_family), fam);
}

int rib_batch_args_out_add_table(uint8_t *out, uint32_t tableid, uint16_t protoid, uint16_t result, uint8_t **rec)
{
    uint8_t *t = out ? append(out, sizeof(rib_batch_table_out)) : nullptr;
    if (!t)
        return 0;
    t[TO(bto_type)] = 6;
    put16(t + TO(bto_result), result);
    put32(t + TO(bto_tableid), tableid);
    put16(t + TO(bto_protoid), protoid);
    if (rec)
        *rec = t;
    return 1;
}

int rib_batch_args_out_add_route(uint8_t *out, const uint8_t *prefix, uint8_t plen, uint32_t value, uint8_t status,
                                 uint8_t **rec)
{
    if (!out)
        return 0;
    uint32_t at = rib_batch_args_out_len(out);
    uint8_t *r = append(out, sizeof(rib_batch_route_out));
    if (!r)
        return 0;
    r[RO(boro_type)] = 1;
    r[RO(boro_prefix_len)] = plen;
    r[RO(boro_status)] = status;
    memcpy(r + RO(boro_prefix), prefix, rib_batch_layout_get()->alen);
    put32(r + RO(boro_result), value);
    set_last(out, at);
    if (rec)
        *rec = r;
    return 1;
}

namespace {
constexpr uint32_t k_path_rec = RIB_BATCH_PATH_REC_LEN;

// Path results go behind the last route record, at most 2048 of them. The
// record is cleared unless the caller fills all of it.
uint8_t *path_record(uint8_t *out, uint8_t kind, bool clear = true)
{
    RIB_ASSERT(out && last(out) >= RIB_BATCH_HDR_LEN);
    uint8_t *route = out + last(out);
    if (route[0] != 1 || be16(route + RO(boro_num_paths)) >= RIB_BATCH_PATH_RESULTS_MAX)
        return nullptr;
    uint32_t len = rib_batch_args_out_len(out);
    if ((uint64_t)len + k_path_rec > RIB_BATCH_REPLY_MAX)
        return nullptr;
    uint8_t *r = out + len;
    if (clear)
        memset(r, 0, rib_size_hidden(k_path_rec));
    set_len(out, len + k_path_rec);
    r[0] = kind;
    put16(route + RO(boro_num_paths), (uint16_t)(be16(route + RO(boro_num_paths)) + 1));
    return r;
}
}  // namespace

int rib_batch_args_out_copy_path(uint8_t *out, const uint8_t *from, int result)
{
    uint8_t *r = path_record(out, 1, false);
    if (!r)
        return 0;
    memcpy(r, from, rib_size_hidden(k_path_rec));
    put32(r + 48, (uint32_t)result);
    return 1;
}

int rib_batch_args_out_copy_paths(uint8_t *out, const uint8_t *from, uint32_t n, int result)
{
    RIB_ASSERT(out && last(out) >= RIB_BATCH_HDR_LEN);
    uint8_t *route = out + last(out);
    const uint32_t have = be16(route + RO(boro_num_paths));
    const uint32_t len = rib_batch_args_out_len(out);
    if (route[0] != 1 || have + n > RIB_BATCH_PATH_RESULTS_MAX ||
        (uint64_t)len + (uint64_t)k_path_rec * n > RIB_BATCH_REPLY_MAX)
        return 0;
    // One copy for the run: the records of an item like the one before are
    // that item's, which lie back to back.
    uint8_t *r = out + len;
    memcpy(r, from, rib_size_hidden((size_t)k_path_rec * n));
    for (uint32_t i = 0; i < n; i++) {
        r[(size_t)k_path_rec * i] = 1;
        put32(r + (size_t)k_path_rec * i + 48, (uint32_t)result);
    }
    set_len(out, len + k_path_rec * n);
    put16(route + RO(boro_num_paths), (uint16_t)(have + n));
    return 1;
}

int rib_batch_args_out_add_path(uint8_t *out, const rib_path_args *a, int result)
{
    uint8_t *r = path_record(out, 1);
    if (!r)
        return 0;
    put32(r + 4, a->path.ifh);
    memcpy(r + 8, a->path.nh, 16);
    memcpy(r + 24, a->path.infosrc, 16);
    put32(r + 40, a->path.nh_tableid);
    put32(r + 44, a->path.num_labels ? a->path.labels[0] : RIB_LABEL_NONE);
    put32(r + 48, (uint32_t)result);
    return 1;
}

int rib_batch_args_out_delete_path(uint8_t *out, const rib_path_args *a, int result)
{
    uint8_t *r = path_record(out, 2);
    if (!r)
        return 0;
    put32(r + 4, a->path.ifh);
    memcpy(r + 8, a->path.nh, 16);
    put32(r + 24, a->path.nh_tableid);
    put32(r + 32, (uint32_t)result);
    return 1;
}

int rib_batch_args_out_add_proto(uint8_t *out, uint8_t subop, uint8_t index, const char *instance, uint32_t tableid,
                                 uint16_t protoid, int32_t result)
{
    uint8_t *r = out ? append(out, sizeof(rib_batch_proto_out)) : nullptr;
    if (!r)
        return 0;
    put32(r + PO(bpro_subop), subop);
    r[PO(bpro_name_id)] = index;
    if (instance)
        strncpy(reinterpret_cast<char *>(r + PO(bpro_instance)), instance, sizeof(rib_batch_proto_out::bpro_instance));
    put32(r + PO(bpro_tableid), tableid);
    put16(r + PO(bpro_protoid), protoid);
    put32(r + PO(bpro_result), (uint32_t)result);
    return 1;
}

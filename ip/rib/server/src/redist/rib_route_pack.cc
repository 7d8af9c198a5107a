// The client route record: body, paths (rib_route_pack_path.cc), the
// route's entries; the label-set entries and the route-head tests.
#include "rib_route_pack.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "rib_aft.h"
#include "rib_db.h"
#include "rib_local_label.h"
#include "rib_loop.h"
#include "rib_route_pack_writer.h"
#include "rib_server_redist.h"
#include "rib_server_route_encode.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_util.h"
#include "rib_wire.h"
#include "tarnel/rib_tlv.h"

namespace {
// The address family comes from rib_db_afi() and not from the record's table, so one family holds
// for all records packed. 1 is IPv4.
bool v4() { return rib_db_afi() == 1; }
uint16_t route_len() { return v4() ? RIB_LEGACY_ROUTE_LEN_V4 : RIB_LEGACY_ROUTE_LEN_V6; }
constexpr uint32_t k_rp_bgp_kind = 13;  // "bgp" of the debug strings
// Bounds the list of advertising protocols, whose entry is then at most 4 + 2 * 1000 = 2004 bytes
// and fits the 16-bit length.
constexpr uint32_t k_max_adv_ids = 1000;

// h16 and h32 store in host order, put64 in network order. memcpy is used because the fields need
// not be aligned.
void h16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
void h32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
void put64(uint8_t *p, uint64_t v)
{
    // High word first, so the eight bytes are big-endian as a whole.
    put32(p, (uint32_t)(v >> 32));
    put32(p + 4, (uint32_t)v);
}
// Turns a host-order field into network order in place. It must run once per field: on a
// little-endian host a second run would turn it back.
void swap16(uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    put16(p, v);
}
void swap32(uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    put32(p, v);
}

// The head's local label as the route may show it: the active label, unless
// it is another protocol's and the route keeps to its own (route flag byte
// 0x20 or path-list flag 0x8).
const rib_route_local_label_t *label_for(const rib_route_head_t *h, const rib_route_proto_t *r)
{
    rib_route_local_label_t *l = nullptr;
    // Without a route, or when the head has no local label, the record shows none.
    if (!r || !rib_route_head_local_label_get(h, &l))
        return nullptr;
    // Both flags matter only when the label belongs to another protocol. A route's own label is
    // shown in either case.
    if (l->protoid != r->protoid && ((r->route_flags & (1u << 29)) || (r->ext_flags & 0x0008u)))
        return nullptr;
    return l;
}

// The route that takes the prefix's traffic instead of r: the first
// following route with flag 0x2.
const rib_route_proto_t *diversion_of(const rib_route_head_t *h, const rib_route_proto_t *r)
{
    if (!rib_route_proto_has_diversion(h, r))
        return nullptr;
    for (const rib_route_proto_t *x = r->next; x; x = x->next)
        if (x->route_flags & 0x2u)
            return x;
    // Reached when rib_route_proto_has_diversion counted two 0x2 routes on the whole head but none
    // follows r. With routes A and B both flagged and r being B, the test says yes, yet nothing
    // comes after B.
    return nullptr;
}

void adv_protos(rib_cr_writer &w, const rib_route_head_t *h, const rib_route_proto_t *r)
{
    uint32_t n = 0;
    // The diverting route's protocol takes the first place in the list and counts towards the
    // limit.
    const rib_route_proto_t *div = diversion_of(h, r);
    n += div ? 1 : 0;
    // This pass fixes n, and with it the entry's length. The fill below skips deleted
    // advertisements in the same way and stops at n, so the list must not change between the two.
    for (const rib_route_advertisement_t *a = h->adverts; a && n < k_max_adv_ids; a = a->next)
        n += a->deleted ? 0 : 1;
    // Written even when the list is empty. A diversion and two live advertisements give n = 3 and
    // a length of 10.
    uint8_t *v = w.tlv(RIB_TLV_ROUTE_ADV_PROTOS, (uint16_t)(4 + 2 * n));
    h32(v, n);
    uint32_t i = 0;
    if (div)
        h16(v + 4 + 2 * i++, div->protoid);
    for (const rib_route_advertisement_t *a = h->adverts; a && i < n; a = a->next)
        if (!a->deleted)
            h16(v + 4 + 2 * i++, a->protoid);
}

// The label's algorithm set as 12-byte entries (algorithm id at 3, label,
// third word; host order), or 0.
uint16_t label_set_of(const rib_route_local_label_t *l, const uint8_t **entries)
{
    // *entries is left untouched when 0 is returned, so a caller may use it only with a nonzero
    // count.
    if (!l || !l->algo_labels)
        return 0;
    // The set starts with a 16-bit count; the entries begin at byte 4.
    uint16_t n;
    memcpy(&n, l->algo_labels, 2);
    *entries = l->algo_labels + 4;
    return n;
}

// Fills the fixed part of the record, multi-byte fields in host order. body_swap lists the same
// offsets, so a field added or moved here must be changed there too. npaths is what the record
// will carry, quarantined paths included.
void route_body(uint8_t *v, const rib_route_proto_t *r, const rib_route_head_t *h, rib_db_t *db, uint32_t tableid,
                int notf, uint32_t copy_flags, uint32_t npaths, const rib_route_local_label_t *l)
{
    // An IPv4 prefix sits at 12 to 15, an IPv6 one at 16 to 31, so the fields after it lie 16
    // bytes lower for IPv4. The table id is at 32 for IPv6 and at 16 for IPv4.
    const size_t d = v4() ? 16 : 0;
    uint32_t total = r && r->pl ? r->pl->count : 0;
    v[0] = h->prefix_length;
    // The size of the route's own path list, held at 255 to fit the byte. It may be more than the
    // paths sent, because filters and limits do not lower it.
    v[1] = (uint8_t)(total > 255 ? 255 : total);
    // Byte 2 is the index of the last path and byte 3 the number of paths: three paths give 2 and
    // 3. With no path both are 0, so byte 3 is what tells none from one.
    v[2] = (uint8_t)(npaths ? npaths - 1 : 0);
    v[3] = (uint8_t)npaths;
    // Without a route the fields get fixed fillers: priority 14, distance 255, a metric of all
    // ones.
    v[5] = r ? r->priority : 14;
    h16(v + 6, r ? r->route_type : 0);
    h16(v + 8, r ? r->distance : 255);
    // The table's own protocol id on request; without a route the
    // protocol the head last lost.
    uint16_t protoid = h->value;
    if (r)
        protoid = (copy_flags & RIB_CLIENT_COPY_TABLE_PROTOID) && db ? db->auto_reg_protoid : r->protoid;
    h16(v + 10, protoid);
    memcpy(v + (v4() ? 12 : 16), h->prefix, rib_db_addr_len());
    h32(v + 32 - d, tableid);
    // No label is said twice, by RIB_LABEL_NONE here and by protocol id 0xFFFF in the next field.
    // This is also the case when label_for withholds the label.
    h32(v + 36 - d, l ? l->label : RIB_LABEL_NONE);
    h16(v + 40 - d, l ? l->protoid : 0xFFFF);
    h32(v + 44 - d, r ? r->tag : 0);
    bool backup = notf == RIB_NOTF_BACKUP || notf == RIB_NOTF_DELETED_BACKUP;
    // Bit 0x10 is added for the two backup notifications and is the only bit set when there is no
    // route.
    h32(v + 48 - d, r ? r->route_flags | (backup ? 0x10u : 0) : 0x10u);
    h32(v + 52 - d, r ? r->metric : 0xFFFFFFFFu);
    h32(v + 56 - d, h->change_count);
    h32(v + 60 - d, r ? r->attr_id : 0);
    if (r) {
        v[64 - d] = r->traffic_index;
        v[65 - d] = r->route_precedence;
        v[66 - d] = r->qos_group;
        v[67 - d] = r->flow_tag;
        v[68 - d] = r->type_bits & 0x3u;  // the layer-2 half has its own entry
    }
}

void body_swap(uint8_t *v)
{
    const size_t d = v4() ? 16 : 0;
    // The 16-bit fields, then the 32-bit ones. For IPv4 these are offsets 6, 8, 10, 24 and 16, 20,
    // 28, 32, 36, 40, 44. The prefix is a byte string and single bytes have no order, so both are
    // left out.
    for (size_t o : {size_t{6}, size_t{8}, size_t{10}, 40 - d})
        swap16(v + o);
    for (size_t o : {32u, 36u, 44u, 48u, 52u, 56u, 60u})
        swap32(v + o - d);
}

// The route's entries after the paths.
// The attribute arrays the options ask for and the route has: MVPN (kind,
// count and path indexes big-endian), then the five 8-byte kinds in host
// order.
struct attr_kind {
    uint16_t type;
    // Both functions get the same head and the same backups choice; attr_array asserts that their
    // numbers agree.
    uint32_t (*count)(const rib_route_head_t *, bool);
    uint32_t (*copy)(const rib_route_head_t *, bool, rib_route_attr_array_t *);
    const char *check;  // the copier fills what the counter counted
};
// The position in this table has meaning: it selects the option word in attr_arrays, gives the
// kind bit in attr_array and the place in the debug line. Rows must not be reordered.
const attr_kind k_attr_kinds[6] = {
    {6, rib_count_mvpn_attr_in_route, rib_copy_mvpn_attr_from_route, "mvpn_attrs->array_size == num_mvpn_attrs"},
    {8, rib_count_path_rt_attr_in_route, rib_copy_path_rt_attr_from_route,
     "path_rt_attrs->array_size == num_path_rt_attrs"},
    {9, rib_count_vrf_import_rt_attr_in_route, rib_copy_vrf_import_rt_attr_from_route,
     "vrf_import_rt_attrs->array_size == num_vrf_import_rt_attrs"},
    {10, rib_count_source_as_rt_attr_in_route, rib_copy_source_as_rt_attr_from_route,
     "src_as_rt_attrs->array_size == num_src_as_rt_attrs"},
    {11, rib_count_source_rd_attr_in_route, rib_copy_source_rd_attr_from_route,
     "src_rd_attrs->array_size == num_src_rd_attrs"},
    {15, rib_count_seg_nh_attr_in_route, rib_copy_seg_nh_attr_from_route,
     "seg_nh_attrs->array_size == num_seg_nh_attrs"},
};

// One kind's array when the route has it.
void attr_array(rib_cr_writer &w, int k, const rib_route_head_t *h, bool backups)
{
    const attr_kind &ak = k_attr_kinds[k];
    const uint32_t num = ak.count(h, backups);
    // A kind the route does not have leaves no entry at all, not an empty one.
    if (!num)
        return;
    rib_route_attr_array_t a;
    ak.copy(h, backups, &a);
    RIB_ASSERT_MSG(a.array_size == num, ak.check);
    // An entry is the attribute followed by a 4-byte path index. With 8-byte attributes an entry
    // takes 12 bytes, and three of them make a value of 4 + 36 = 40.
    const uint32_t esz = a.attr_size + 4u;
    uint8_t *v = w.tlv(ak.type, (uint16_t)(4 + esz * a.array_size));
    // The kind is 0 for the first row and a single bit for the others: 2 for row 1, up to 32 for
    // row 5.
    uint16_t kind = k ? (uint16_t)(1u << k) : 0;
    if (k == 0) {
        put16(v, kind);
        put16(v + 2, a.array_size);
    } else {
        h16(v, kind);
        h16(v + 2, a.array_size);
    }
    for (uint32_t i = 0; i < a.array_size; i++) {
        uint8_t *e = v + 4 + esz * i;
        memcpy(e, &a.entries[esz * i], esz);
        // For MVPN only the path index is turned to network order; the attribute's bytes go out as
        // they were copied.
        if (k == 0) {
            uint32_t idx;
            memcpy(&idx, e + a.attr_size, 4);
            put32(e + a.attr_size, idx);
        }
    }
}

void attr_arrays(rib_cr_writer &w, const rib_route_proto_t *r, const rib_route_head_t *h,
                 const rib_client_route_options_t *opts, bool backups)
{
    // A withdrawal without a route, or a caller without options, gets no attribute arrays.
    if (!r || !opts)
        return;
    for (int k = 0; k < 6; k++)
        if (opts->w[k])
            attr_array(w, k, h, backups);
}

void route_entries(rib_cr_writer &w, const rib_route_proto_t *r, const rib_route_head_t *h,
                   const rib_route_local_label_t *l, const rib_client_route_options_t *opts, bool backups)
{
    adv_protos(w, h, r);
    attr_arrays(w, r, h, opts, backups);
    *w.tlv(RIB_TLV_ROUTE_BYTE, 1) = r ? r->fwd_class : 0;
    // Starts from the route's 16-bit flags, widened to 64 bits, and adds two bits that come from
    // the label. Since l is the result of label_for, a withheld label adds neither.
    uint64_t ext = 0;
    if (r) {
        ext = r->ext_flags;
        if (l && (l->flags & RIB_LOCAL_LABEL_FLAG_PREFER_AIB))
            ext |= 0x10u;
        if (l && (l->flags & RIB_LOCAL_LABEL_FLAG_WITHHOLD))
            ext |= 0x400u;
    }
    memcpy(w.tlv(RIB_TLV_ROUTE_EXT_FLAGS, 8), &ext, 8);
    rib_tlv_stamp_route_srv6_func(w, r);
    // The algorithm entry is left out when the value is 0, while the SRv6 function entry above is
    // always present.
    if (r && r->flex_algo)
        rib_tlv_stamp_route_algo(w, r);
    const uint8_t *e = nullptr;
    if (uint16_t n = label_set_of(l, &e)) {
        // Unpacks the 12-byte entries into aligned structures for the stamping function: id from
        // byte 3, label from byte 4, third word from byte 8.
        std::vector<rib_algo_label_entry_t> set(n);
        for (uint16_t i = 0; i < n; i++) {
            set[i].algo_id = e[12 * i + 3];
            memcpy(&set[i].label, e + 12 * i + 4, 4);
            memcpy(&set[i].value, e + 12 * i + 8, 4);
        }
        rib_algo_label_set_t s{l->protoid, n, set.data()};
        // 0 for a set that is too large. Both passes then leave the set out, so the counted size
        // still matches the written one.
        uint32_t need = rib_tlv_get_algo_label_stamp_size_internal(n);
        // A null pos means counting. The stamping function works on raw pointers and knows nothing
        // of w.n, so n is raised by hand in both branches; otherwise the final size check would
        // fail.
        if (!w.pos) {
            w.n += need;
        } else if (need) {
            RIB_ASSERT_MSG(rib_tlv_stamp_route_algo_label_set(&s, &w.pos, &w.left), "algo label set");
            w.n += need;
        }
    }
    if (r && (r->type_bits >> 2 & 0x3u))
        rib_tlv_stamp_route_l2_info(w, r);
    // The entry reads through r->aft, so it is stamped only when there is one.
    if (r && r->aft)
        rib_tlv_stamp_route_aft_id(w, r);
    rib_tlv_stamp_route_modify_info(w, h);
    w.delim();
}

// Writes (or, with w.pos null, counts) the whole record.
uint32_t copy_record(rib_cr_writer &w, const rib_route_proto_t *r, const rib_route_head_t *h,
                     const rib_route_advertisement_t *adv, const rib_pathlist_t *pl, rib_db_t *db, uint32_t tableid,
                     uint32_t flags, int notf, uint32_t copy_flags, uint32_t npaths,
                     const rib_client_route_options_t *opts, const rib_path_t *quarantined = nullptr,
                     uint32_t nquarantined = 0)
{
    // Found once and handed on, so the body and the entries show the same label.
    const rib_route_local_label_t *l = label_for(h, r);
    uint8_t *body = w.tlv(RIB_TLV_ROUTE, route_len());
    route_body(body, r, h, db, tableid, notf, copy_flags, npaths + nquarantined, l);
    rib_cr_path_ctx c{db, h, adv, r ? r->route_flags : 0, r ? r->ext_flags : (uint16_t)0, flags, copy_flags};
    // The body above already states the number of paths, so exactly npaths must follow; the
    // assertion holds the path writer to that.
    uint32_t written = npaths ? rib_cr_paths(w, c, pl, 0, npaths) : 0;
    RIB_ASSERT_MSG(written == npaths, "invalid client route");
    written += rib_cr_path_array(w, c, quarantined, nquarantined);
    // Backups count as asked for when either flag word says so. The two words have separate bits
    // for it.
    route_entries(w, r, h, l, opts, (flags & RIB_CLIENT_ROUTE_BACKUPS) || (copy_flags & RIB_CLIENT_COPY_BACKUPS));
    return written;
}

// The record's size and the size of each of its route entries.
void packed_debug(const rib_route_proto_t *r, const rib_route_head_t *h, const rib_client_route_options_t *opts,
                  uint64_t size, bool backups)
{
    // A writer without a position only counts, so sizes are measured by running the real packing
    // functions again.
    rib_cr_writer adv;
    adv_protos(adv, h, r);
    uint64_t arr[6] = {};
    for (int k = 0; k < 6 && r && opts; k++) {
        if (!opts->w[k])
            continue;
        rib_cr_writer w;
        attr_array(w, k, h, backups);
        arr[k] = w.n;
    }
    // first stays -1 when nobody advertises the prefix. A diversion comes first, as in adv_protos,
    // so it wins over the advertisements.
    int advs = 0, first = -1;
    if (const rib_route_proto_t *div = diversion_of(h, r)) {
        advs++;
        first = div->protoid;
    }
    // The post-increment is reached for live advertisements only: it counts each and picks the
    // first one if no diversion was counted.
    for (const rib_route_advertisement_t *a = h->adverts; a && advs < (int)k_max_adv_ids; a = a->next)
        if (!a->deleted && advs++ == 0)
            first = a->protoid;
    char pfx[64];
    rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx);
    // The length is printed on its own, so it is cut from the prefix text.
    if (char *slash = strchr(pfx, '/'))
        *slash = '\0';
    rib_debug_line(RIB_DEBUG_REDIST,
                   "%s Packed prefix %s/%d, route size %d, adv size %d, mvpn size %d, path rt attr size %d,, vrf import rt size %d, src as rt size %d, src rd size %d, seg nh size %d, num advs %d, first adv %d",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), pfx, (int)h->prefix_length, (int)size, (int)adv.n,
                   (int)arr[0], (int)arr[1], (int)arr[2], (int)arr[3], (int)arr[4], (int)arr[5], advs, first);
}

// Packs in two passes, first counting and then writing. When the record does not fit, 0 is
// returned with rec and *room untouched; otherwise 1, with *room set to the bytes used.
int copy_to_client_route(uint8_t *rec, const rib_route_proto_t *r, const rib_route_head_t *h,
                         const rib_route_advertisement_t *adv, const rib_pathlist_t *pl, uint32_t *room, rib_db_t *db,
                         uint32_t tableid, uint32_t flags, const rib_client_route_options_t *opts, int notf,
                         uint32_t copy_flags, uint32_t extra_flags, bool swap)
{
    RIB_ASSERT_MSG(rec && room, "bufptr && nbytes");
    // Paths: none for a withdrawal; the table's path limit, at most 128
    // unless lifted.
    uint32_t limit = db->max_paths ? db->max_paths : RIB_CLIENT_ROUTE_PATH_CAP;
    // With max_paths at 300 the limit is 128, or 255 when the cap is lifted.
    if (!(copy_flags & RIB_CLIENT_COPY_NO_PATH_CAP) && limit > RIB_CLIENT_ROUTE_PATH_CAP)
        limit = RIB_CLIENT_ROUTE_PATH_CAP;
    if (limit > 255)
        limit = 255;  // the body counts paths in a byte
    // A list given by the caller takes the place of the route's own.
    const rib_pathlist_t *paths = pl ? pl : r ? r->pl : nullptr;
    // Counts the wanted paths up to the limit. copy_record then asserts that the path writer
    // produced exactly as many, so this test and the writer's must pick the same paths.
    uint32_t npaths = 0;
    if (r && paths && notf != RIB_NOTF_DELETED && notf != RIB_NOTF_DELETED_BACKUP) {
        rib_cr_path_ctx c{db, h, adv, r->route_flags, r->ext_flags, flags, copy_flags};
        const bool backups = (flags & RIB_CLIENT_ROUTE_BACKUPS) || (copy_flags & RIB_CLIENT_COPY_BACKUPS);
        uint32_t skipped = 0;
        for (uint32_t i = 0; i < paths->count; i++) {
            const bool wanted = rib_cr_path_wanted(c, &paths->paths[i]);
            if (wanted && npaths < limit)
                npaths++;
            else if (!wanted && !backups && (paths->paths[i].pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID))
                skipped++;
        }
        if (skipped)
            rib_debug_line(RIB_DEBUG_REDIST, "%s %s skip %d backup paths\n", rib_debug_pre(RIB_DEBUG_REDIST, nullptr),
                           "rib_route_copy_to_client_route", (int)skipped);
        rib_debug_line(RIB_DEBUG_REDIST, "%s %s copy %d paths\n", rib_debug_pre(RIB_DEBUG_REDIST, nullptr),
                       "rib_route_copy_to_client_route", (int)npaths);
    }
    // The route's quarantined paths follow its own when asked for (not
    // with a path list given), within the same limit.
    std::vector<rib_path_t> quarantined;
    // Declared beside the paths, at the scope of the whole function, so that both last through the
    // two copy_record calls.
    std::vector<std::vector<uint8_t>> quarantined_attrs;
    if (!pl && r && (extra_flags & RIB_CLIENT_EXTRA_QUARANTINE) && notf != RIB_NOTF_DELETED &&
        notf != RIB_NOTF_DELETED_BACKUP)
        rib_loop_quarantined_path_copy(db->tableid, h, r, &quarantined, &quarantined_attrs);
    // Own paths come first. With a limit of 128, 126 own paths and five quarantined ones, two of
    // the five are sent. npaths never exceeds limit, so the subtraction cannot wrap.
    const uint32_t nq = (uint32_t)std::min<size_t>(quarantined.size(), limit - npaths);
    // Same arguments as the writing pass below. Any difference would make the size wrong and trip
    // the assertion after it.
    rib_cr_writer count;
    copy_record(count, r, h, adv, paths, db, tableid, flags, notf, copy_flags, npaths, opts, quarantined.data(), nq);
    if (count.n > *room)
        return 0;
    rib_cr_writer w;
    w.pos = rec;
    w.left = *room;
    copy_record(w, r, h, adv, paths, db, tableid, flags, notf, copy_flags, npaths, opts, quarantined.data(), nq);
    RIB_ASSERT_MSG((uint64_t)(w.pos - rec) == count.n, "nbytes == ((char*)bufptr - (char*)initial_bufptr)");
    // Only the fixed body is turned, and only after everything is written. The entries behind it
    // have their own byte order already.
    if (swap)
        body_swap(rec + RIB_TLV_HDR_LEN);
    *room = (uint32_t)count.n;
    if (nq)
        rib_debug_line(RIB_DEBUG_REDIST, "%s %s copy %d quarantine paths. num_paths=%d",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), "rib_route_copy_to_client_route", (int)nq,
                       (int)(npaths + nq));
    if (rib_debug_on(RIB_DEBUG_REDIST))
        packed_debug(r, h, opts, count.n,
                     (flags & RIB_CLIENT_ROUTE_BACKUPS) || (copy_flags & RIB_CLIENT_COPY_BACKUPS));
    return 1;
}
}  // namespace

int rib_route_copy_to_client_route(uint8_t *rec, const rib_route_proto_t *r, const rib_route_head_t *h,
                                   const rib_route_advertisement_t *adv, const rib_pathlist_t *pl, uint32_t *room,
                                   rib_db_t *db, uint32_t tableid, uint32_t flags,
                                   const rib_client_route_options_t *opts, int notf, uint32_t copy_flags,
                                   uint32_t extra_flags)
{
    // The record's body stays in host order; the _swap variant differs in this last argument
    // alone.
    return copy_to_client_route(rec, r, h, adv, pl, room, db, tableid, flags, opts, notf, copy_flags, extra_flags,
                                false);
}

int rib_route_copy_to_client_route_swap(uint8_t *rec, const rib_route_proto_t *r, const rib_route_head_t *h,
                                        const rib_route_advertisement_t *adv, const rib_pathlist_t *pl,
                                        uint32_t *room, rib_db_t *db, uint32_t tableid, uint32_t flags,
                                        const rib_client_route_options_t *opts, int notf, uint32_t copy_flags,
                                        uint32_t extra_flags)
{
    return copy_to_client_route(rec, r, h, adv, pl, room, db, tableid, flags, opts, notf, copy_flags, extra_flags,
                                true);
}

int rib_route_lookup_record_put(uint8_t *rec, rib_db_t *db, rib_route_head_t *h, uint32_t *room,
                                uint32_t lookup_flags)
{
    // Lookups and listings carry every attribute array the route has.
    static const rib_client_route_options_t all_attr_arrays = {{1, 1, 1, 1, 1, 1}};
    // Uses the head's first route, which may be null; the record then carries the fillers of
    // route_body and no paths. The caller's flags are masked so that only the named bits reach
    // each flag word, and the paths' NHID is always asked for.
    return rib_route_copy_to_client_route_swap(rec, h->routes, h, nullptr, nullptr, room, db, db->tableid,
                                               lookup_flags & (RIB_CLIENT_ROUTE_BACKUPS | RIB_CLIENT_ROUTE_ECOMMS),
                                               &all_attr_arrays, 0,
                                               (lookup_flags & RIB_CLIENT_COPY_NO_PATH_CAP) | RIB_CLIENT_COPY_PATH_NHID,
                                               lookup_flags & RIB_CLIENT_EXTRA_QUARANTINE);
}

uint32_t rib_route_copy_add_pathlist(uint8_t *rec, uint32_t route_flags, uint16_t ext_flags, uint32_t copy_flags,
                                     const rib_pathlist_t *pl, uint32_t limit,
                                     const rib_route_advertisement_t *adv, uint32_t flags, uint32_t pos,
                                     rib_db_t *db, const rib_route_proto_t *r)
{
    uint8_t *body = rec + RIB_TLV_HDR_LEN;
    // The number of paths already in the record, which is also the index in pl to go on from. pl
    // must therefore continue the list the record was begun with.
    uint32_t start = body[3];
    RIB_ASSERT_MSG(start <= limit, "invalid client route");
    rib_cr_writer w;
    w.pos = rec + pos;
    w.left = UINT64_MAX;  // the caller sized the record
    // Without a route there is no head to take from it, so flags come as separate arguments.
    rib_cr_path_ctx c{db, r ? r->head : nullptr, adv, route_flags, ext_flags, flags, copy_flags};
    uint32_t n = start + rib_cr_paths(w, c, pl, start, limit);
    // Brings the path bytes up to date: four paths and three more give 6 and 7. The count is a
    // byte, so limit must not go above 255. The total in byte 1 is not changed.
    body[2] = (uint8_t)(n ? n - 1 : 0);
    body[3] = (uint8_t)n;
    // The new end of the record, to be passed as pos for the next addition.
    return pos + (uint32_t)w.n;
}

void rib_tlv_stamp_route_srv6_func(rib_cr_writer &w, const rib_route_proto_t *r)
{
    // The 16 bytes are stamped for every record. A leading 1 says that a function follows; the SID
    // format at 12 is given with or without one.
    uint8_t *f = w.tlv(RIB_TLV_ROUTE_SRV6_FUNC, 16);
    if (r && r->srv6_func) {
        put32(f, 1);
        put32(f + 4, r->srv6_func);
    }
    if (r)
        put32(f + 12, r->sid_format);
}

void rib_tlv_stamp_route_algo(rib_cr_writer &w, const rib_route_proto_t *r)
{
    *w.tlv(RIB_TLV_ROUTE_ALGO, 1) = r->flex_algo;
}

void rib_tlv_stamp_route_l2_info(rib_cr_writer &w, const rib_route_proto_t *r)
{
    uint8_t *v = w.tlv(RIB_TLV_ROUTE_L2_INFO, 6);
    v[0] = 1;
    v[1] = 1;
    // Bits 2 and 3 of the type; route_body sends bits 0 and 1. A value of 9 gives 2 here and 1
    // there.
    v[4] = (uint8_t)(r->type_bits >> 2 & 0x3u);
}

void rib_tlv_stamp_route_aft_id(rib_cr_writer &w, const rib_route_proto_t *r)
{
    // Reads r->aft unchecked, so the caller tests it first. Bytes 12 to 15 are skipped so that the
    // transaction id starts at 16.
    uint8_t *v = w.tlv(RIB_TLV_ROUTE_AFT_ID, 24);
    put64(v, r->aft->aft_id);
    put32(v + 8, r->aft->vrf_id);
    put64(v + 16, r->aft->transaction_id);
}

void rib_tlv_stamp_route_modify_info(rib_cr_writer &w, const rib_route_head_t *h)
{
    uint8_t *v = w.tlv(RIB_TLV_ROUTE_MODIFY_INFO, 16);
    // The head's own timestamp is converted to real time, so that a client can read it without
    // knowing the server's clock.
    put64(v, rib_timestamp_to_realtime(h->modify_time));
    put64(v + 8, h->version);
}

bool rib_route_proto_has_diversion(const rib_route_head_t *h, const rib_route_proto_t *r)
{
    if (!r)
        return false;
    // A route with 0x1 is diverted when a route behind it has 0x2.
    if (r->route_flags & 0x1u)
        for (const rib_route_proto_t *x = r->next; x; x = x->next)
            if (x->route_flags & 0x2u)
                return true;
    // Otherwise two routes with 0x2 anywhere on the head are enough, whatever r's own flags and
    // place. diversion_of may still find no route to name in that case.
    int n = 0;
    for (const rib_route_proto_t *x = h->routes; x; x = x->next)
        if ((x->route_flags & 0x2u) && ++n >= 2)
            return true;
    return false;
}

const rib_route_proto_t *rib_route_proto_diversion_route(const rib_route_head_t *h, const rib_route_proto_t *r)
{
    return diversion_of(h, r);
}

uint32_t rib_server_num_paths_to_pack(const rib_route_proto_t *r, uint32_t limit)
{
    // A route is required, but its path list may be missing and then counts as empty.
    RIB_ASSERT_MSG(r, "proute");
    if (!r->pl)
        return 0;
    return r->pl->count < limit ? r->pl->count : limit;
}

bool rib_route_copy_path_wanted(const rib_path_t *p, bool backups, bool pic)
{
    // Bit 0x1000 alone rules a path out whatever the caller asks for; together with 0x2000 the
    // path goes on to the tests below.
    if (!(p->pub_flags & 0x2000u) && (p->pub_flags & 0x1000u))
        return false;
    if (!backups && (p->pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID))
        return false;
    // Without pic both the PIC and the plain backup paths are dropped, even if backups is set:
    // that flag only governs the server backup id test above.
    return pic || !(p->pub_flags & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP));
}

uint32_t rib_tlv_get_algo_label_stamp_size_internal(uint32_t count)
{
    if (count == 0 || count > RIB_ALGO_LABELS_MAX) {
        // A set the record cannot say is left out, never asserted on.
        RIB_ERRMSG(generic_error, "rib_tlv_get_algo_label_stamp_size_internal", "label set of 0 or over 256 labels");
        return 0;
    }
    // Each label is an entry of its own with its own header, so three labels take three headers
    // and 36 bytes of values.
    return (RIB_TLV_HDR_LEN + 12) * count;
}

bool rib_tlv_stamp_route_algo_label_set(const rib_algo_label_set_t *set, uint8_t **pos, uint64_t *left)
{
    uint32_t need = set ? rib_tlv_get_algo_label_stamp_size_internal(set->count) : 0;
    // The whole set is checked against the space before the first byte is written, so a refusal
    // leaves *pos and *left as they were.
    if (!need || need > *left)
        return false;
    for (uint32_t i = 0; i < set->count; i++) {
        // Writes the header and leaves *pos at the value; the 12 value bytes are stepped over by
        // hand at the end of the round.
        rib_tlv_stamp(RIB_TLV_ROUTE_ALGO_LABEL, 12, pos, left);
        uint8_t *v = *pos;
        v[0] = 1;
        v[1] = 2;
        v[2] = 0;
        v[3] = set->labels[i].algo_id;
        put32(v + 4, set->labels[i].label);
        put32(v + 8, set->labels[i].value);
        *pos += 12;
    }
    return true;
}

bool rib_route_head_paths_have_no_ifh(const rib_route_head_t *h)
{
    const rib_route_proto_t *a = h->routes;
    // Looks at the first route only, and answers no unless the head has the PIC flag.
    if (!(h->flags & RIB_HEAD_FLAG_PIC) || !a || (a->route_flags & 0x1000u))
        return false;
    // One path with an interface is enough for a no. A route with no path list, or an empty one,
    // has none and gives true.
    for (uint32_t i = 0; a->pl && i < a->pl->count; i++)
        if (a->pl->paths[i].ifh)
            return false;
    return true;
}

int rib_server_redist_get_active_proutes(const rib_db_t *db, const rib_route_head_t *h,
                                         const rib_route_proto_t *out[2])
{
    out[0] = h->routes;
    out[1] = nullptr;
    // A yes here also means that the first route exists, which the loop below depends on. In the
    // other case 1 is returned even for a head without routes, with out[0] null.
    if (!rib_route_head_paths_have_no_ifh(h))
        return 1;
    // Takes the first later BGP route that is not mirrored. A route whose protocol cannot be
    // looked up is passed over.
    for (const rib_route_proto_t *r = h->routes->next; r; r = r->next) {
        rib_proto_t *p = nullptr;
        if (rib_proto_lookup(&db->protos, r->protoid, &p) != 0 || p->type != k_rp_bgp_kind ||
            (r->priv_flags & RIB_PROUTE_PRIV_MIRRORED))
            continue;
        out[1] = r;
        return 2;
    }
    return 1;
}

bool rib_route_path_is_single_backup_match(const rib_path_t *p, uint32_t a, uint32_t b)
{
    return a == 1 && b == 1 && (p->pub_flags & RIB_PATH_PUB_BACKUP);
}

bool rib_route_head_first_proute_flagged(const rib_route_head_t *h)
{
    // Either of the bits 0x1 and 0x2 that rib_route_proto_has_diversion works with. A head without
    // routes gives false.
    return h->routes && (h->routes->route_flags & 0x3u);
}

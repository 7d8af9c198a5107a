// Path building from a path item, in-place update, path identity and the
// association of protected paths with their backups.
#include "rib_path_build.h"

#include <arpa/inet.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_route_ops.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_pathlist_shared.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_trace.h"
#include "rib_vpn_attr.h"
#include "rib_vpn_attr_srv6.h"

namespace {
constexpr uint32_t k_lookup_idle = 0xDEADF001u;
constexpr size_t k_lookup_buf_len = 4196;
thread_local uint8_t *t_lookup_buf;


int cmp_u(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int cmp_bytes(const uint8_t *a, uint16_t la, const uint8_t *b, uint16_t lb)
{
    if (int c = cmp_u(la, lb))
        return c;
    int c = la ? memcmp(a, b, la) : 0;
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

uint32_t u32_of(const uint8_t *v, uint16_t len)
{
    uint32_t x = 0;
    if (v && len >= 4)
        memcpy(&x, v, 4);
    return x;
}

uint32_t grouping_id(const rib_path_t *p) { return rib_path_inst_grouping_id_get(&p->inst); }
uint32_t intf_index(const rib_path_t *p) { return rib_path_inst_intf_index_get(&p->inst); }

uint32_t primary_count(const rib_route_proto_t *r)
{
    uint32_t n = rib_pathlist_count(r->pl);
    uint32_t b = r->backup_bitmap ? lbitmap_count_below(r->backup_bitmap, 64) : 0;
    return n > b ? n - b : 0;
}

const char *addr_text(const uint8_t *a, char *buf, size_t len)
{
    if (!inet_ntop(rib_db_afi() == 1 ? AF_INET : AF_INET6, a, buf, (socklen_t)len))
        snprintf(buf, len, "?");
    return buf;
}

rib_path_t *find_by_id(rib_route_proto_t *r, rib_pathid_td id, const rib_path_t *except)
{
    if (!id || !r->pl)
        return nullptr;
    for (uint16_t i = 0; i < r->pl->count; i++)
        if (&r->pl->paths[i] != except && r->pl->paths[i].path_id == id)
            return &r->pl->paths[i];
    return nullptr;
}

bool bpa_empty(const rt_add_bpa_t &a) { return a.path_id == 0 && a.protected_bm.words[0] == 0; }

// Whether a path of any route of h still asks for diversion.
bool head_has_diversion_path(const rib_route_head_t *h)
{
    for (const rib_route_proto_t *o = h->routes; o; o = o->next)
        for (uint16_t i = 0; o->pl && i < o->pl->count; i++)
            if (o->pl->paths[i].pub_flags & RIB_PATH_PUB_DIVERSION)
                return true;
    return false;
}

// Client entries of one value each and the attribute type each becomes,
// with the bytes of the entry the shared value takes (the rest of the
// value is zero).
struct entry_attr {
    uint8_t entry;
    uint8_t type;
    uint8_t bytes;
};
constexpr entry_attr k_entry_attrs[] = {
    {RIB_PATH_ENTRY_INTF_INDEX, rib_attrib_intf_index, 4},
    {5, rib_attrib_iid, 40},
    {6, rib_attrib_l2_info, 16},
    {7, rib_attrib_via_srv6_sid, 17},
    {RIB_PATH_ENTRY_GROUPING_ID, rib_attrib_grouping_id, 4},
    {10, rib_attrib_ip_tunnel_info, 24},
    {RIB_PATH_ENTRY_VIA_AFT_ID, rib_attrib_via_aft_id, 16},
    {RIB_PATH_ATTR_VPN_BASE + 0, rib_vpn_attrib_mvpn, 24},
    {RIB_PATH_ATTR_VPN_BASE + 1, rib_vpn_attrib_path_rt, 8},
    {RIB_PATH_ATTR_VPN_BASE + 2, rib_vpn_attrib_vrf_import_rt, 8},
    {RIB_PATH_ATTR_VPN_BASE + 3, rib_vpn_attrib_source_as_rt, 8},
    {RIB_PATH_ATTR_VPN_BASE + 4, rib_vpn_attrib_source_rd, 8},
    {RIB_PATH_ATTR_VPN_BASE + 5, rib_vpn_attrib_seg_nh, 8},
};
constexpr uint8_t k_entry_ecomms = 1, k_entry_nnh = 2;

// Sets the type to the input (null: takes it off); whether the chain
// changed, and false in *ok when a value given could not be held.
bool attr_set(rib_path_t *p, uint32_t type, const void *input, bool *ok)
{
    bool changed = rib_update_vpn_attrib(&p->inst.attr_chain, type, input) != 0;
    if (input && !rib_vpn_attrib_chain_get(p->inst.attr_chain, type))
        *ok = false;
    return changed;
}

// A set entry (16-bit count, 16-bit word, 8-byte values) as a set input;
// an empty set is none, and so is one longer than the kind holds (the
// batch refuses those; a set so long would stop the process).
const void *set_input_of(const rib_path_t *p, uint8_t entry, bool with_flags, uint16_t max,
                         rib_vpn_attrib_set_input *in)
{
    uint16_t len;
    const uint8_t *v = rib_path_entry_get(p, entry, &len);
    if (!v || len < 4)
        return nullptr;
    *in = {};
    memcpy(&in->num, v, 2);
    if (with_flags)
        memcpy(&in->flags, v + 2, 2);
    in->values = v + 4;
    return in->num && in->num <= max && 4u + 8u * in->num <= len ? in : nullptr;
}

// The label and tunnel values as attribute 14 when they say anything;
// labels past the count are zero so that equal values compare equal.
const void *vpnpath_value_of(const rib_vpnpath_info_t &vi, uint8_t (&value)[52])
{
    if (!rib_path_inst_vpnpath_info_needed(&vi))
        return nullptr;
    memset(value, 0, sizeof value);
    const uint32_t n = vi.num_remote_labels;
    memcpy(value, &vi.tunnel_id, 4);
    memcpy(value + 4, &vi.binding_label, 4);
    memcpy(value + 8, &n, 4);
    memcpy(value + 12, vi.remote_labels, 4u * n);
    return value;
}

// The SID list as shared carriers (attribute 10). A list the carriers
// cannot hold (more classic SIDs than carriers, micro-SIDs that do not
// pack) is not shared: the path keeps it as given, which the SID readers
// take, as a community set longer than its kind holds stays unshared.
bool sid_list_sync(rib_path_t *p, uint32_t endpoint, bool *ok)
{
    const rib_vpn_attrib_container_t *cur = rib_vpn_attrib_chain_get(p->inst.attr_chain, rib_attrib_srv6_sid);
    rib_sid_list_args given;
    rib_allocated_sid_list_t cache;
    bool have = false;
    if (rib_server_attr_get_sid_list_args_init(&given, p->attr, p->attr_len)) {
        // Entries lie at any offset: the list is read from an aligned copy.
        uint16_t len;
        const uint8_t *v = rib_path_entry_get(p, 4, &len);
        alignas(rib_client_srv6_sid_list_t) uint8_t list[RIB_SID_LIST_HDR_LEN + RIB_SID_LIST_SID_LEN * RIB_SID_LIST_MAX_SIDS];
        memcpy(list, v, RIB_SID_LIST_HDR_LEN + RIB_SID_LIST_SID_LEN * given.num_sids);
        int rc = 0;
        rib_server_attr_get_sid_list(reinterpret_cast<const rib_client_srv6_sid_list_t *>(list), &cache, &rc, endpoint);
        have = rc == 0;
    }
    if (!have && !cur)
        return false;
    if (have && cur && rib_server_compare_sid_lists(&cur->u.sid_list, &cache.list) == 0)
        return false;
    if (cur)
        rib_delete_vpn_attrib(&p->inst.attr_chain, rib_attrib_srv6_sid);
    if (have && !rib_vpn_attrib_srv6_sid_list_set(&p->inst.attr_chain, &cache.list))
        *ok = false;
    return true;
}

// The attribute-set entries of one value each, the extended communities,
// the next-next hops, the VPN values and the label and tunnel values as
// the path's shared attributes; an entry that is gone takes its attribute
// off. Whether any changed; false in *ok when one could not be held.
bool attr_chain_sync(rib_path_t *p, const rib_vpnpath_info_t &vi, uint32_t endpoint, bool *ok)
{
    bool changed = false;
    uint8_t vp[52];
    changed |= attr_set(p, rib_attrib_vpnpath_info, vpnpath_value_of(vi, vp), ok);
    // Most paths carry no entries: nothing more to set or take off.
    if (!p->attr_len && !p->inst.attr_chain)
        return changed;
    rib_vpn_attrib_set_input in;
    changed |= attr_set(p, rib_vpn_attrib_extcomm, set_input_of(p, k_entry_ecomms, true, RIB_EXTCOMM_SET_MAX, &in), ok);
    changed |= attr_set(p, rib_attrib_nnh, set_input_of(p, k_entry_nnh, false, RIB_NNH_SET_MAX, &in), ok);
    changed |= sid_list_sync(p, endpoint, ok);
    static_assert(rib_vpn_attrib_max <= 32, "a held type is a bit of a word");
    uint32_t held = 0;
    for (const rib_vpn_attrib_container_t *c = p->inst.attr_chain; c; c = c->next)
        held |= 1u << c->vpn_attrib_type;
    for (const entry_attr &k : k_entry_attrs) {
        uint16_t len;
        const uint8_t *v = rib_path_entry_get(p, k.entry, &len);
        const bool given = v && len >= k.bytes;
        // Neither given nor held: nothing to set or take off.
        if (!given && !(held >> k.type & 1))
            continue;
        uint8_t value[40] = {};
        if (given)
            memcpy(value, v, k.bytes);
        changed |= attr_set(p, k.type, given ? value : nullptr, ok);
    }
    // A segment-list id whose type is none of the known ones is not shared.
    uint16_t len;
    const uint8_t *v = rib_path_entry_get(p, RIB_PATH_ENTRY_SL_ID, &len);
    uint8_t sl[8] = {};
    const bool has_sl = v && len >= 8 && (v[0] == 1 || v[0] == 2);
    if (has_sl) {
        sl[0] = v[0];
        memcpy(sl + 4, v + 4, 4);
    }
    changed |= attr_set(p, rib_attrib_sl_id_info, has_sl ? sl : nullptr, ok);
    return changed;
}

// Applies the client's path flag word to the public flags by the argument
// mapping; bits the server keeps itself (protection, backup ids, recursion)
// are untouched. An update leaves bits 9 and 42 and never clears bit 38.
void apply_flags(rib_route_proto_t *r, rib_path_t *p, uint64_t flags, bool created)
{
    uint32_t before = p->pub_flags;
    uint32_t mapped = rib_path_args_flags_to_public(flags);
    uint32_t managed = RIB_PATH_ARGS_MANAGED_PUB;
    if (!created) {
        managed &= ~(0x4u | 0x80000u | 0x20000u | 0x40000u);
        mapped |= before & 0x1000u;
        // Bit 26 carries the area bits; without it they stay as they are.
        if (flags >> 26 & 1)
            managed |= 0x20000u | 0x40000u;
    }
    p->pub_flags = (before & ~managed) | (mapped & managed);
    bool was_local = !created && (before & RIB_PATH_PUB_LOCAL);
    bool now_local = p->pub_flags & RIB_PATH_PUB_LOCAL;
    if (now_local && !was_local)
        r->local_path_count++;
    else if (!now_local && was_local && r->local_path_count)
        r->local_path_count--;
    bool was_pic = !created && (before & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP));
    bool now_pic = p->pub_flags & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP);
    if (now_pic && !was_pic)
        r->pic_count++;
    else if (!now_pic && was_pic && r->pic_count)
        r->pic_count--;
    if ((p->pub_flags & RIB_PATH_PUB_BACKUP) && r->head)
        r->head->flags |= RIB_HEAD_FLAG_PIC;
    else if (!r->pic_count && was_pic && r->head)
        r->head->flags &= ~RIB_HEAD_FLAG_PIC;
    // A route still being built is marked when it joins its head.
    if ((p->pub_flags & RIB_PATH_PUB_DIVERSION) && r->head)
        r->head->flags |= RIB_HEAD_FLAG_DIVERSION;
    else if (!created && (before & RIB_PATH_PUB_DIVERSION) && r->head && !head_has_diversion_path(r->head))
        r->head->flags &= ~RIB_HEAD_FLAG_DIVERSION;
}
// A source of the server's own family is kept; the IPv4 server keeps an
// IPv6 one only for a path whose next hop is IPv6 over IPv4.
bool infosource_family_kept(const rib_server_path_add_args *a)
{
    const uint32_t afi = rib_db_afi();
    if (a->infosource_afi == afi)
        return true;
    if (afi != 1 || a->infosource_afi != 2 || !a->v4_over_v6_nh)
        return false;
    for (uint32_t i = 0; i < 16; i++)
        if (a->v4_over_v6_nh[i])
            return true;
    return false;
}
}  // namespace

namespace {
// One argument bit per public bit; bit 25 counts only with bit 26.
constexpr uint8_t k_flags_map[][2] = {{9, 2},   {11, 0},  {12, 1},  {26, 18}, {32, 3},  {33, 4},  {34, 5},
                                      {35, 9},  {36, 10}, {38, 12}, {39, 13}, {40, 14}, {41, 16}, {42, 19},
                                      {44, 21}, {45, 22}, {46, 23}, {47, 24}, {48, 25}, {49, 26}, {50, 27}};
struct flags_by_bit {
    uint64_t mapped = 0;   // argument bits that have a public bit
    uint8_t pub[64] = {};  // the public bit of each
    constexpr flags_by_bit()
    {
        for (const auto &m : k_flags_map) {
            mapped |= 1ull << m[0];
            pub[m[0]] = m[1];
        }
    }
};
constexpr flags_by_bit k_flags_by_bit;
}  // namespace

uint32_t rib_path_args_flags_to_public(uint64_t a)
{
    // Only the bits set are looked at: most paths carry none or few.
    uint32_t pub = 0;
    for (uint64_t m = a & k_flags_by_bit.mapped; m; m &= m - 1)
        pub |= 1u << k_flags_by_bit.pub[__builtin_ctzll(m)];
    if ((a >> 25 & 1) && (a >> 26 & 1))
        pub |= 1u << 17;
    return pub;
}

uint64_t rib_path_public_flags_to_args(uint32_t pub)
{
    // The bits a route's own flags do not carry: public 3-5, 9-10, 12-13,
    // 16, 19 and 21-27 as argument bits 32-34, 35-36, 38-39, 41, 42, 44-50.
    static const uint8_t k_map[][2] = {{3, 32},  {4, 33},  {5, 34},  {9, 35},  {10, 36}, {12, 38}, {13, 39},
                                       {16, 41}, {19, 42}, {21, 44}, {22, 45}, {23, 46}, {24, 47}, {25, 48},
                                       {26, 49}, {27, 50}};
    uint64_t a = 0;
    for (const auto &m : k_map)
        if (pub >> m[0] & 1)
            a |= 1ull << m[1];
    return a;
}

const uint8_t *rib_path_entry_get(const rib_path_t *p, uint8_t type, uint16_t *len)
{
    *len = 0;
    for (uint32_t off = 0; p->attr && off + 4 <= p->attr_len;) {
        uint16_t l;
        memcpy(&l, p->attr + off + 2, 2);
        if (off + 4u + l > p->attr_len)
            return nullptr;
        if (p->attr[off] == type) {
            *len = l;
            return p->attr + off + 4;
        }
        off += 4u + l;
    }
    return nullptr;
}

void rib_server_path_add_args_fill(rib_server_path_add_args *out, const rib_path_args *a)
{
    const rib_path_t &x = a->path;
    memset(out, 0, rib_size_hidden(sizeof *out));
    out->item = &x;
    out->nh = x.nh;
    out->nh_tableid = x.nh_tableid;
    out->v4_over_v6_nh = x.v6_nh;
    out->ifh = x.ifh;
    out->metric = x.metric;
    out->infosource = x.infosrc;
    out->infosource_afi = x.infosrc_af;
    out->load_metric = x.load_metric;
    out->ospf_area_id = x.ospf_area_id;
    out->recursion_len = x.recursion_len;
    out->bpa.path_id = x.path_id;
    out->bpa.num_remote_backups = x.num_remote_backups;
    out->bpa.protected_bm = a->protected_bm;
    if (!a->has_protected)
        out->bpa.protected_bm.words[0] = 0;
    out->bpa.remote_backup = x.remote_backup;
    out->attr_set = x.attr;
    out->attr_set_len = x.attr_len;
    out->vpnpath_info.tunnel_id = x.tunnel_id;
    out->vpnpath_info.binding_label = x.binding_label;
    out->vpnpath_info.num_remote_labels = x.num_labels;
    for (uint8_t i = 0; i < RIB_MAX_LABELS; i++)
        out->vpnpath_info.remote_labels[i] = i < x.num_labels ? x.labels[i] : RIB_LABEL_NONE;
    out->path_flags = x.client_flags;
}

void rib_server_path_get_args_fill(rib_server_path_get_args *out, const rib_path_t *item)
{
    memset(out, 0, rib_size_hidden(sizeof *out));
    out->nh = item->nh;
    out->nh_tableid = item->nh_tableid;
    memcpy(out->v4_over_v6_nh, item->v6_nh, 16);
    out->ifh = item->ifh;
    uint16_t len;
    const uint8_t *v = rib_path_entry_get(item, RIB_PATH_ENTRY_INTF_INDEX, &len);
    out->intf_index = u32_of(v, len);
    out->tunnel_id = item->tunnel_id;
    v = rib_path_entry_get(item, RIB_PATH_ENTRY_GROUPING_ID, &len);
    out->grouping_id = u32_of(v, len);
    out->num_remote_backups = item->num_remote_backups;
    out->remote_backup = item->remote_backup;
    out->srv6_sid_list = rib_path_entry_get(item, RIB_PATH_ENTRY_SRV6_SID_LIST, &out->srv6_sid_list_len);
    out->via_aft_id = rib_path_entry_get(item, RIB_PATH_ENTRY_VIA_AFT_ID, &out->via_aft_id_len);
}

bool rib_path_inst_vpnpath_info_needed(const rib_vpnpath_info_t *v)
{
    RIB_ASSERT_MSG(v->num_remote_labels <= RIB_MAX_LABELS, "num_remote_labels <= 10");
    return v->tunnel_id != 0 || v->binding_label != RIB_LABEL_NONE ||
           (v->num_remote_labels > 0 && v->remote_labels[0] != RIB_LABEL_NONE);
}

void rib_path_inst_process_vpnpath_info_flags(rib_path_instance_t *inst, const rib_vpnpath_info_t *v)
{
    uint16_t bits = RIB_PATH_PRIV_VPNPATH_INFO;
    bits |= v->num_remote_labels <= 3 ? RIB_PATH_PRIV_FEW_REMOTE_LABELS : RIB_PATH_PRIV_MANY_REMOTE_LABELS;
    rib_path_inst_set_priv_flags(inst, bits);
}

bool rib_path_inst_handle_resolv_len_update(rib_path_instance_t *inst, uint8_t len)
{
    bool changed = rib_path_inst_recursion_len_get(inst) != len;
    rib_path_inst_recursion_len_set(inst, len);
    return changed;
}

void rib_path_inst_path_id_set(rib_path_instance_t *inst, rib_pathid_td id)
{
    rib_path_t *p = rib_path_of_inst(inst);
    p->path_id = id;
    if (inst->backup_info)
        inst->backup_info->path_id = id;
    if (id > RIB_PATHID_MAX_PRIMARY)
        inst->flags |= RIB_PATH_PUB_SERVER_BACKUP_ID;
    else
        inst->flags &= ~RIB_PATH_PUB_SERVER_BACKUP_ID;
}

bool rib_path_inst_integrity_check(const rib_path_instance_t *inst)
{
    const rib_path_t *p = rib_path_of_inst(inst);
    if (inst->flags >> 28 || inst->priv_flags >> 12)
        return false;
    static const uint8_t zero[sizeof p->infosrc] = {};
    if (p->infosrc_af != 1 && p->infosrc_af != 2 && memcmp(p->infosrc, zero, sizeof zero) != 0)
        return false;
    if (p->path_id > RIB_PATHID_MAX_BACKUP || p->backup_id > RIB_PATHID_MAX_BACKUP)
        return false;
    if (inst->backup_info && inst->backup_info->path_id > RIB_PATHID_MAX_BACKUP)
        return false;
    return p->num_labels <= RIB_MAX_LABELS && p->num_remote_backups <= RIB_MAX_REMOTE_BACKUPS;
}

int rib_path_inst_backup_addr_compare(const rib_path_instance_t *a, const rib_path_instance_t *b)
{
    const rib_path_t *pa = rib_path_of_inst(a), *pb = rib_path_of_inst(b);
    uint8_t na = pa->num_remote_backups, nb = pb->num_remote_backups;
    if (int c = cmp_u(na, nb))
        return c;
    for (uint8_t i = 0; i < na && i < RIB_MAX_REMOTE_BACKUPS; i++)
        if (int c = memcmp(pa->remote_backup[i], pb->remote_backup[i], 16))
            return c < 0 ? -1 : 1;
    return 0;
}

int rib_path_inst_compare_func(const rib_path_instance_t *a, const rib_path_instance_t *b, bool skip_intf_index)
{
    const rib_path_t *pa = rib_path_of_inst(a), *pb = rib_path_of_inst(b);
    // Paths without entries or attributes (most) have no grouping id,
    // interface index, SID list or via-AFT id: only the fixed fields count.
    const bool plain = !pa->attr_len && !pb->attr_len && !a->attr_chain && !b->attr_chain;
    uint32_t ga = plain ? 0 : grouping_id(pa), gb = plain ? 0 : grouping_id(pb);
    if ((ga != 0) != (gb != 0))
        rib_debug_line(RIB_DEBUG_PATHSHARE,
                       "%s Path grouping id (%u) set for one path (0x%x) in compare but not the other (0x%x). This may cause unexpected sharing behavior",
                       rib_debug_pre(RIB_DEBUG_PATHSHARE, nullptr), ga ? ga : gb,
                       (unsigned)(uintptr_t)(ga ? pa : pb), (unsigned)(uintptr_t)(ga ? pb : pa));
    int c;
    if ((c = cmp_u(ga, gb)))
        return c;
    if (!plain && !skip_intf_index && (c = cmp_u(intf_index(pa), intf_index(pb))))
        return c;
    if ((c = cmp_u(pa->ifh, pb->ifh)))
        return c;
    if ((c = memcmp(pa->nh, pb->nh, 16)) || (c = memcmp(pa->v6_nh, pb->v6_nh, 16)))
        return c < 0 ? -1 : 1;
    if ((c = cmp_u(pa->nh_tableid, pb->nh_tableid)) || (c = cmp_u(pa->tunnel_id, pb->tunnel_id)))
        return c;
    if ((c = rib_path_inst_backup_addr_compare(a, b)))
        return c;
    if (plain)
        return 0;
    uint16_t la, lb;
    const uint8_t *va = rib_path_entry_get(pa, RIB_PATH_ENTRY_SRV6_SID_LIST, &la);
    const uint8_t *vb = rib_path_entry_get(pb, RIB_PATH_ENTRY_SRV6_SID_LIST, &lb);
    if ((c = cmp_bytes(va, la, vb, lb)))
        return c;
    va = rib_path_entry_get(pa, RIB_PATH_ENTRY_VIA_AFT_ID, &la);
    vb = rib_path_entry_get(pb, RIB_PATH_ENTRY_VIA_AFT_ID, &lb);
    return cmp_bytes(va, la, vb, lb);
}

int rib_path_mutable_compare_func(const rib_path_t *a, const rib_path_t *b)
{
    RIB_ASSERT_MSG((a->inst.priv_flags & RIB_PATH_PRIV_MUTABLE) && (b->inst.priv_flags & RIB_PATH_PRIV_MUTABLE),
                   "mutable paths");
    bool skip = rib_path_mutable_is_del_flag_set(a) || rib_path_mutable_is_del_flag_set(b);
    return rib_path_inst_compare_func(&a->inst, &b->inst, skip);
}

void rib_path_inst_backup_reset(rib_path_t *q, rib_path_t *p, rib_route_proto_t *r)
{
    RIB_ASSERT(q && p);
    if (q->backup_id && q->backup_id == p->path_id) {
        q->backup_id = 0;
        q->pub_flags &= ~RIB_PATH_PUB_PROTECTED;
        if (p->path_id && p->num_protected && --p->num_protected == 0)
            p->pub_flags &= ~RIB_PATH_PUB_PROTECTING;
        rib_path_inst_backup_info_sync(p);
        return;
    }
    // protected path's id, its backup id, the backup's id, 1 inconsistent
    // or 2 double delete
    constexpr uint64_t k_tp_backup_reset_bad = RIB_TP(0x2e3);
    rib_trace(RIB_TRACE_ERROR, k_tp_backup_reset_bad, (uint64_t)q->path_id, (uint64_t)q->backup_id,
              (uint64_t)p->path_id, q->backup_id ? 1ull : 2ull);
    if (!rib_debug_on(RIB_DEBUG_ERRORS))
        return;
    char qa[64], pa[64];
    const char *fmt = q->backup_id
                          ? "%s ERROR: Inconsistent delete. Active-pathbackup-path mapping incorrect.proto-id - %d, "
                            "client-id - %d prefix - %s, active_path: %s flags - 0x%x pid - %d,backup_path: %s flags "
                            "- 0x%x pid - %d refcount - %d"
                          : "%s ERROR: Double delete on active-pathbackup-path mapping.proto-id - %d, client-id - %d "
                            "prefix - %s, active_path: %s flags - 0x%x pid - %d,backup_path: %s flags - 0x%x pid - "
                            "%d refcount - %d";
    char pfx[80] = "-";
    if (r && r->head)
        rib_prefix_text(r->head->prefix, r->head->prefix_length, pfx, sizeof pfx);
    rib_debug_line(RIB_DEBUG_ERRORS, fmt, rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), r ? r->protoid : 0,
                   r ? r->client_id : 0, pfx, addr_text(q->nh, qa, sizeof qa), q->pub_flags, q->path_id,
                   addr_text(p->nh, pa, sizeof pa), p->pub_flags, p->path_id, p->num_protected);
}

int rib_path_inst_add_backup_assoc(rib_db_t *db, rib_route_proto_t *r, rib_path_t *p, const rt_add_bpa_t *a)
{
    if (!p->inst.backup_info && !(p->inst.backup_info = rib_path_inst_backup_info_alloc(db))) {
        RIB_ERRMSG(generic_error, "Failure in allocating memory for backup info", __func__);
        return 0;
    }
    rib_pathid_td b = a->path_id, c = p->path_id;
    uint64_t bm = a->protected_bm.words[0];
    if (b && !c) {
        rib_path_inst_path_id_set(&p->inst, b);
    } else if (!b && c) {
        // The id stays.
    } else if (b && b <= RIB_PATHID_MAX_PRIMARY && c > RIB_PATHID_MAX_PRIMARY) {
        // A backup becomes a primary path.
        if (primary_count(r) >= db->max_ecmp_paths)
            return 0;
        rib_path_inst_path_id_set(&p->inst, b);
        rib_server_deallocate_path_id(r, c);
        // The paths it protects keep it as their backup under its new id.
        for (uint16_t i = 0; r->pl && i < r->pl->count; i++)
            if (&r->pl->paths[i] != p && r->pl->paths[i].backup_id == c)
                r->pl->paths[i].backup_id = b;
    } else if (b && c && b <= RIB_PATHID_MAX_PRIMARY && c <= RIB_PATHID_MAX_PRIMARY && b != c) {
        return 0;
    } else if (!b && !c && bm) {
        uint32_t slot = rib_server_get_next_available_path_id(r);
        if (!slot) {
            // table, protocol, client
            constexpr uint64_t k_tp_no_backup_id = RIB_TP(0x2e4);
            rib_trace(RIB_TRACE_ERROR, k_tp_no_backup_id, (uint64_t)db->tableid, (uint64_t)r->protoid,
                      (uint64_t)r->client_id);
            return 0;
        }
        rib_server_update_proute_bkup_bitmap(r, slot, true);
        rib_path_inst_path_id_set(&p->inst, (rib_pathid_td)(RIB_PATHID_MAX_PRIMARY + slot));
    }
    p->protected_ids = bm;
    if (bm && r->pl) {
        for (uint16_t i = 0; i < r->pl->count; i++) {
            rib_path_t *q = &r->pl->paths[i];
            if (q == p || q->path_id == 0 || q->path_id > RIB_PATHID_MAX_PRIMARY || !(bm >> (q->path_id - 1) & 1))
                continue;
            if (q->backup_id && p->path_id) {
                if (q->backup_id == p->path_id)
                    continue;
                if (rib_path_t *old = find_by_id(r, q->backup_id, q))
                    rib_path_inst_backup_reset(q, old, r);
                else
                    q->backup_id = 0;
            }
            q->backup_id = p->path_id;
            q->pub_flags |= RIB_PATH_PUB_PROTECTED;
            p->num_protected++;
            if (p->path_id && p->num_protected)
                p->pub_flags |= RIB_PATH_PUB_PROTECTING;
        }
    }
    uint8_t n = a->num_remote_backups > RIB_MAX_REMOTE_BACKUPS ? RIB_MAX_REMOTE_BACKUPS : a->num_remote_backups;
    if (n && a->remote_backup && rib_debug_on(RIB_DEBUG_BKUPPATH))
        for (int i = 0; i < 2; i++) {
            char o[64], w[64];
            rib_debug_line(RIB_DEBUG_BKUPPATH, "%s remote backup[%d] change from %s to %s ",
                           rib_debug_pre(RIB_DEBUG_BKUPPATH, nullptr), i, addr_text(p->remote_backup[i], o, sizeof o),
                           addr_text(a->remote_backup[i], w, sizeof w));
        }
    p->num_remote_backups = n;
    if (n && a->remote_backup && p->remote_backup != a->remote_backup)
        memcpy(p->remote_backup, a->remote_backup, sizeof p->remote_backup);
    rib_path_inst_backup_info_sync(p);
    return 1;
}

rib_path_t *rib_path_inst_init_from_args(rib_db_t *db, rib_route_proto_t *r, const rib_server_path_add_args *a,
                                         rib_path_t *slot, int *result)
{
    if (a->item) {
        // The item's own values (labels, tag, route type, flags word), with
        // a fresh mutable instance. Written once: clearing the slot first
        // and reading it back stalls on the clearing stores.
        RIB_ASSERT(db);
        memcpy(slot, a->item, rib_size_hidden(sizeof *slot));
        slot->inst = rib_path_instance_t{};
        slot->inst.priv_flags = RIB_PATH_PRIV_MUTABLE;
        slot->dep_link = rib_dtl_link_t{};
        slot->nh_entry = nullptr;
        slot->del_flag = 0;
        rib_path_shared_count_mutable(db, 1, 0);
    } else {
        rib_path_mutable_create(db, slot);
    }
    slot->attr = nullptr;
    slot->attr_len = 0;
    slot->backup_id = 0;
    slot->num_protected = 0;
    slot->protected_ids = 0;
    slot->path_id = 0;
    slot->num_remote_backups = 0;
    memset(slot->remote_backup, 0, sizeof slot->remote_backup);
    rib_path_instance_t *pi = &slot->inst;
    rib_path_inst_ifhandle_set(pi, a->ifh);
    rib_path_inst_metric_set(pi, a->metric);
    rib_path_inst_tableid_set(pi, a->nh_tableid);
    rib_path_inst_load_metric_set(pi, a->load_metric);
    rib_path_inst_ospf_area_id_set(pi, a->ospf_area_id);
    rib_path_inst_recursion_len_set(pi, a->recursion_len);
    memcpy(slot->nh, a->nh, rib_db_addr_len());
    if (a->v4_over_v6_nh)
        memcpy(slot->v6_nh, a->v4_over_v6_nh, 16);
    slot->tunnel_id = a->vpnpath_info.tunnel_id;
    // Information source: of the server's own family, else left unspecified.
    uint32_t afi = rib_db_afi();
    bool zero_src = true;
    for (uint32_t i = 0; a->infosource && i < 16; i++)
        zero_src = zero_src && a->infosource[i] == 0;
    if (!a->infosource || zero_src) {
        memset(slot->infosrc, 0, 16);
        slot->infosrc_af = a->infosource_afi;
    } else if (infosource_family_kept(a)) {
        memcpy(slot->infosrc, a->infosource, 16);
        slot->infosrc_af = a->infosource_afi;
    } else {
        memset(slot->infosrc, 0, 16);
        slot->infosrc_af = (uint8_t)afi;
        static const uint8_t no_prefix[16] = {};
        const uint8_t *prefix = r && r->head ? r->head->prefix : no_prefix;
        const uint8_t plen = r && r->head ? r->head->prefix_length : 0;
        // route prefix (packed), information-source family given
        constexpr uint64_t k_tp_cross_afi_infosrc = RIB_TP(0x2e5);
        rib_trace_prefix tp{};
        rib_trace_prefix_pack_af(prefix, plen, (int)afi, &tp);
        rib_trace(RIB_TRACE_ERROR, k_tp_cross_afi_infosrc, tp.w[0], tp.w[1], tp.w[2], tp.w[3], tp.w[4],
                  (uint64_t)a->infosource_afi);
        if (rib_debug_on(RIB_DEBUG_ERRORS)) {
            char pfx[64], pa[64];
            rib_debug_line(RIB_DEBUG_ERRORS,
                           "%s Cross AFI infosource not supported without v4 over V6  nexthop.  Prefix %s/%u, path %s",
                           rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), addr_text(prefix, pfx, sizeof pfx),
                           (unsigned)plen, addr_text(slot->nh, pa, sizeof pa));
        }
    }
    if (a->attr_set_len) {
        slot->attr = static_cast<uint8_t *>(malloc(a->attr_set_len));
        if (!slot->attr)
            RIB_NOMEM();
        memcpy(slot->attr, a->attr_set, a->attr_set_len);
        slot->attr_len = a->attr_set_len;
        uint16_t len;
        if (rib_path_entry_get(slot, RIB_PATH_ENTRY_INTF_INDEX, &len))
            rib_path_inst_set_priv_flags(pi, RIB_PATH_PRIV_INTF_INDEX);
    }
    // Every attribute value becomes a shared value; one that cannot be held
    // refuses the path. A lookup path takes none: its identity reads the
    // entries, and it lives only for the lookup. The SID readers take the
    // SID list as given.
    if (!(a->presence & RIB_PATH_PRESENCE_ID_ONLY)) {
        bool ok = true;
        attr_chain_sync(slot, a->vpnpath_info, r ? r->srv6_func : 0, &ok);
        if (!ok) {
            rib_path_mutable_free(db, slot);
            *result = -10;
            return nullptr;
        }
    }
    if (rib_path_inst_vpnpath_info_needed(&a->vpnpath_info))
        rib_path_inst_process_vpnpath_info_flags(pi, &a->vpnpath_info);
    if (a->path_mark)
        rib_path_inst_set_priv_flags(pi, RIB_PATH_PRIV_MARK);
    (void)r;
    *result = 2;
    return slot;
}

rib_path_t *rib_path_mutable_alloc(rib_db_t *db, rib_route_proto_t *r, const rib_server_path_add_args *a, int *result)
{
    RIB_ASSERT_MSG(r->pl_mutable && r->pl, "pathlist_inst mutable");
    if (r->pl->count == r->pl->cap) {
        uint16_t cap = (uint16_t)(r->pl->cap * 2 > 2048 ? 2048 : r->pl->cap * 2);
        auto *n = static_cast<rib_pathlist_t *>(realloc(r->pl, sizeof(rib_pathlist_t) + cap * sizeof(rib_path_t)));
        if (!n)
            RIB_NOMEM();
        n->cap = cap;
        r->pl = n;
    }
    rib_path_t *p = rib_path_inst_init_from_args(db, r, a, &r->pl->paths[r->pl->count], result);
    if (!p)
        return nullptr;
    if (!bpa_empty(a->bpa) && !rib_path_inst_add_backup_assoc(db, r, p, &a->bpa)) {
        rib_path_mutable_free(db, p);
        *result = -11;
        return nullptr;
    }
    p->num_remote_backups = a->bpa.num_remote_backups;
    if (a->bpa.remote_backup)
        memcpy(p->remote_backup, a->bpa.remote_backup, sizeof p->remote_backup);
    if (!(a->presence & RIB_PATH_PRESENCE_ID_ONLY)) {
        apply_flags(r, p, a->path_flags, true);
        if (!rib_path_is_backup(p) && p->metric < r->metric)
            r->metric = p->metric;
    }
    return p;
}

int rib_path_inst_update(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst,
                         const rib_server_path_add_args *a, int *result)
{
    rib_path_t *p = rib_path_mutable_from_inst(inst);
    *result = 4;
    // Under the first encap-id interface the path's id follows its labels:
    // given back here, taken again at the end.
    bool feid_v1 = !rib_db_feid_v2_supported();
    if (feid_v1)
        rib_db_hooks.nh_feid_path_release(db, r, inst);
    bool was_backup = rib_path_is_backup(p);
    rib_vpnpath_info_t old_info{p->tunnel_id, p->binding_label, p->num_labels, {}};
    memcpy(old_info.remote_labels, p->labels, sizeof old_info.remote_labels);
    const rib_vpnpath_info_t &ni = a->vpnpath_info;
    if (ni.binding_label != p->binding_label || ni.num_remote_labels != p->num_labels ||
        memcmp(ni.remote_labels, p->labels, sizeof(uint32_t) * ni.num_remote_labels) != 0) {
        *result = 2;
        rib_path_inst_clr_priv_flags(inst, RIB_PATH_PRIV_VPNPATH_INFO | RIB_PATH_PRIV_FEW_REMOTE_LABELS |
                                               RIB_PATH_PRIV_MANY_REMOTE_LABELS);
        if (rib_path_inst_vpnpath_info_needed(&ni))
            rib_path_inst_process_vpnpath_info_flags(inst, &ni);
        p->binding_label = ni.binding_label;
        p->num_labels = ni.num_remote_labels;
        memset(p->labels, 0, sizeof p->labels);
        memcpy(p->labels, ni.remote_labels, sizeof(uint32_t) * ni.num_remote_labels);
        rib_debug_prefix_buginf(RIB_DEBUG_ROUTING, r->head ? r->head->prefix : nullptr,
                                r->head ? r->head->prefix_length : 0,
                                "%s path (%p) fl 0x%x label/tunnel attributes modified, client %d proto %d ",
                                rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), static_cast<void *>(p), p->pub_flags,
                                r->client_id, r->protoid);
    }
    if (!bpa_empty(a->bpa) || p->protected_ids) {
        if (!rib_path_inst_add_backup_assoc(db, r, p, &a->bpa)) {
            *result = -11;
            return 22;
        }
        if (!bpa_empty(a->bpa))
            *result = 2;
    } else if (p->num_remote_backups != a->bpa.num_remote_backups) {
        p->num_remote_backups = a->bpa.num_remote_backups;
        *result = 2;
    }
    if (!(a->presence & RIB_PATH_PRESENCE_ID_ONLY)) {
        const rib_path_t *it = a->item;
        if (a->infosource) {
            static const uint8_t unspecified[16] = {};
            const bool kept =
                memcmp(a->infosource, unspecified, 16) == 0 || infosource_family_kept(a);
            const uint8_t *src = kept ? a->infosource : unspecified;
            const uint8_t af = kept ? a->infosource_afi : (uint8_t)rib_db_afi();
            if (memcmp(p->infosrc, src, 16) != 0 || p->infosrc_af != af) {
                memcpy(p->infosrc, src, 16);
                p->infosrc_af = af;
                *result = 2;
            }
        }
        if (p->load_metric != a->load_metric) {
            p->load_metric = a->load_metric;
            *result = 2;
        }
        p->ospf_area_id = a->ospf_area_id;
        if (rib_path_inst_handle_resolv_len_update(inst, a->recursion_len))
            *result = 2;
        if (p->client_flags != a->path_flags) {
            p->client_flags = a->path_flags;
            apply_flags(r, p, a->path_flags, false);
            *result = 2;
        }
        if (it && (p->tag != it->tag || p->route_type != it->route_type || p->vpn_bits != it->vpn_bits ||
                   memcmp(p->v6_nh, it->v6_nh, 16) != 0)) {
            p->tag = it->tag;
            p->route_type = it->route_type;
            p->vpn_bits = it->vpn_bits;
            memcpy(p->v6_nh, it->v6_nh, 16);
            *result = 2;
        }
        bool recompute = false;
        auto metric_line = [&] {
            if (!rib_debug_on(RIB_DEBUG_ROUTING))
                return;
            char pfx[80] = "-", pa[64];
            if (r->head)
                rib_prefix_text(r->head->prefix, r->head->prefix_length, pfx, sizeof pfx);
            rib_debug_line(RIB_DEBUG_ROUTING, "%s Metric change to %s via %s, new metric [%u/%u]",
                           rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), pfx, addr_text(p->nh, pa, sizeof pa),
                           a->metric, r->metric);
        };
        if (was_backup != rib_path_is_backup(p)) {
            recompute = true;
            if (p->metric != a->metric) {
                p->metric = a->metric;
                *result = 2;
            }
        } else if (a->metric < p->metric) {
            p->metric = a->metric;
            if (!rib_path_is_backup(p) && a->metric < r->metric) {
                metric_line();
                r->metric = a->metric;
            }
            *result = 2;
        } else if (a->metric > p->metric) {
            const bool was_minimum = p->metric == r->metric;
            p->metric = a->metric;
            metric_line();
            if (was_minimum) {
                r->metric = a->metric;
                recompute = true;
            }
            *result = 2;
        }
        if (p->attr_len != a->attr_set_len ||
            (a->attr_set_len && memcmp(p->attr, a->attr_set, a->attr_set_len) != 0)) {
            free(p->attr);
            p->attr = nullptr;
            p->attr_len = 0;
            if (a->attr_set_len) {
                p->attr = static_cast<uint8_t *>(malloc(a->attr_set_len));
                if (!p->attr)
                    RIB_NOMEM();
                memcpy(p->attr, a->attr_set, a->attr_set_len);
                p->attr_len = a->attr_set_len;
            }
            uint16_t len;
            if (rib_path_entry_get(p, RIB_PATH_ENTRY_INTF_INDEX, &len))
                rib_path_inst_set_priv_flags(inst, RIB_PATH_PRIV_INTF_INDEX);
            else
                rib_path_inst_clr_priv_flags(inst, RIB_PATH_PRIV_INTF_INDEX);
            *result = 2;
        }
        // The shared values follow the entries and labels just stored.
        bool ok = true;
        if (attr_chain_sync(p, a->vpnpath_info, r ? r->srv6_func : 0, &ok))
            *result = 2;
        if (!ok) {
            *result = -10;  // a value given could not be held: refused as on add
            return 22;
        }
        if (a->path_mark)
            rib_path_inst_set_priv_flags(inst, RIB_PATH_PRIV_MARK);
        else
            rib_path_inst_clr_priv_flags(inst, RIB_PATH_PRIV_MARK);
        if (recompute || *result == 2)
            rib_route_proto_recompute_metric(r);
    }
    if (feid_v1)
        rib_db_hooks.nh_feid_path_update(db, r, inst);
    return 0;
}

void rib_route_proto_sid_lists_resync(rib_db_t *db, rib_route_proto_t *r, bool defer_save)
{
    if (!rib_route_proto_has_paths(r))
        return;
    rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
    for (uint16_t i = 0; i < r->pl->count; i++) {
        // A value that cannot be held leaves the list unshared, as on add.
        bool ok = true;
        sid_list_sync(&r->pl->paths[i], r->srv6_func, &ok);
    }
    if (!defer_save)
        rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
}

rib_path_t *rib_path_create_tmp_mutable_path(rib_db_t *db, rib_route_proto_t *r, const rib_server_path_get_args *a,
                                             rib_path_t *out)
{
    if (!t_lookup_buf) {
        t_lookup_buf = static_cast<uint8_t *>(malloc(k_lookup_buf_len));
        if (!t_lookup_buf)
            RIB_NOMEM();
        memcpy(t_lookup_buf, &k_lookup_idle, 4);
    }
    uint32_t word;
    memcpy(&word, t_lookup_buf, 4);
    RIB_ASSERT_MSG(word == k_lookup_idle, "attr_set_buf idle");
    // Every byte of the set is written below: only the mark is cleared.
    memset(t_lookup_buf, 0, 4);
    uint32_t len = 0;
    auto put = [&](uint8_t type, const void *v, uint16_t l) {
        if (len + 4u + l > k_lookup_buf_len)
            return;
        t_lookup_buf[len] = type;
        t_lookup_buf[len + 1] = 0;
        memcpy(t_lookup_buf + len + 2, &l, 2);
        memcpy(t_lookup_buf + len + 4, v, l);
        len += 4u + l;
    };
    if (a->intf_index)
        put(RIB_PATH_ENTRY_INTF_INDEX, &a->intf_index, 4);
    if (a->srv6_sid_list)
        put(RIB_PATH_ENTRY_SRV6_SID_LIST, a->srv6_sid_list, a->srv6_sid_list_len);
    if (a->grouping_id)
        put(RIB_PATH_ENTRY_GROUPING_ID, &a->grouping_id, 4);
    if (a->via_aft_id)
        put(RIB_PATH_ENTRY_VIA_AFT_ID, a->via_aft_id, a->via_aft_id_len);
    rib_server_path_add_args pa{};
    pa.nh = a->nh;
    pa.nh_tableid = a->nh_tableid;
    pa.v4_over_v6_nh = a->v4_over_v6_nh;
    pa.ifh = a->ifh;
    pa.infosource_afi = 2;
    pa.attr_set = len ? t_lookup_buf : nullptr;
    pa.attr_set_len = (uint16_t)len;
    pa.vpnpath_info.tunnel_id = a->tunnel_id;
    pa.vpnpath_info.binding_label = RIB_LABEL_NONE;
    pa.path_mark = 1;
    pa.presence = RIB_PATH_PRESENCE_ID_ONLY;
    int result;
    rib_path_t *p = rib_path_inst_init_from_args(db, r, &pa, out, &result);
    if (p && a->num_remote_backups && a->remote_backup) {
        p->num_remote_backups = a->num_remote_backups > RIB_MAX_REMOTE_BACKUPS ? RIB_MAX_REMOTE_BACKUPS
                                                                               : a->num_remote_backups;
        memcpy(p->remote_backup, a->remote_backup, 16u * p->num_remote_backups);
        if (!(p->inst.backup_info = rib_path_inst_backup_info_alloc(db))) {
            RIB_ERRMSG(generic_error, "Failure in allocating memory for backup info", __func__);
            rib_path_mutable_destroy(db, p);
            p = nullptr;
        } else {
            rib_path_inst_backup_info_sync(p);
        }
    }
    memcpy(t_lookup_buf, &k_lookup_idle, 4);
    return p;
}

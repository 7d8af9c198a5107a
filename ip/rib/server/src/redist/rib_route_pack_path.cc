// Path entries of the client route record: the path's value, then its own
// entries (communities, labels, NHID, backups, resolving prefix, path
// attributes) and a delimiter.
#include <arpa/inet.h>
#include <string.h>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_path.h"
#include "rib_path_nnh.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_route_pack.h"
#include "rib_route_pack_writer.h"
#include "rib_route_proto_path.h"
#include "rib_server_nhid.h"
#include "rib_wire.h"

namespace {
bool v4() { return rib_db_afi() == 1; }

void put64(uint8_t *p, uint64_t v)
{
    put32(p, (uint32_t)(v >> 32));
    put32(p + 4, (uint32_t)v);
}

template <class T>
T word(const uint8_t *v, size_t off)
{
    T x;
    memcpy(&x, v + off, sizeof x);
    return x;
}

// A typed entry of the path's attribute set (host order), or null.
const uint8_t *attr(const rib_path_t *p, uint8_t type, uint16_t want, uint16_t *len = nullptr)
{
    return rib_path_attr_find(p, type, want, len);
}

bool zero16(const uint8_t *a)
{
    static const uint8_t z[16] = {};
    return memcmp(a, z, 16) == 0;
}

void put_value(uint8_t *v, const rib_cr_path_ctx &c, const rib_path_t *p, uint16_t ncomms)
{
    const bool f4 = v4();
    const uint32_t a = rib_db_addr_len();
    put32(v + 0, p->nh_tableid ? p->nh_tableid : c.db->tableid);
    put32(v + 4, p->ifh);
    uint32_t flags = p->pub_flags;
    uint32_t area = p->ospf_area_id;
    if (c.adv && (c.adv->opaque_flags & 0x1u)) {
        flags |= 0x40000u;
        flags = (c.adv->opaque_flags & 0x2u) ? flags | 0x20000u : flags & ~0x20000u;
        area = c.adv->opaque_value;
    }
    if (c.ext_flags & 0x2u)
        flags |= 0x100000u;
    put32(v + 8, flags);
    // A local route's paths name no next hop.
    if (!(c.route_flags & 0x2u))
        memcpy(v + (f4 ? 12 : 16), p->nh, a);
    memcpy(v + (f4 ? 16 : 32), p->infosrc, a);
    const size_t d = f4 ? 28 : 0;
    put32(v + 48 - d, 1);
    put32(v + 52 - d, p->load_metric);
    // Three labels in host order; more go into their own entry.
    const bool own_entry = p->num_labels > 3;
    for (int i = 0; i < 3; i++) {
        uint32_t l = !own_entry && i < p->num_labels ? p->labels[i] : RIB_LABEL_NONE;
        memcpy(v + 56 - d + 4 * i, &l, 4);
    }
    put32(v + 68 - d, p->tunnel_id);
    put32(v + 72 - d, area);
    v[76 - d] = (uint8_t)p->path_id;
    v[77 - d] = (uint8_t)p->backup_id;
    v[78 - d] = own_entry ? 0 : p->num_labels;
    v[79 - d] = (p->pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID) ? p->num_remote_backups : 0;
    put16(v + 80 - d, ncomms);
}

// The extended communities the path goes out with: an advertisement's set
// replaces the path's own; at most 8.
uint16_t comms_of(const rib_cr_path_ctx &c, const rib_path_t *p, const uint8_t **vals, uint16_t *cflags)
{
    *cflags = 0;
    if (!(c.flags & RIB_CLIENT_ROUTE_ECOMMS))
        return 0;
    uint16_t n = 0;
    if (c.adv && c.adv->comm_count) {
        n = c.adv->comm_count;
        *vals = &c.adv->comms[0][0];
        *cflags = c.adv->comm_flags;
        // The advertisement's set stands for the path's; a path that brings
        // its own as well is not expected.
        uint16_t own = 0;
        const uint8_t *own_vals = nullptr;
        if (rib_path_ext_comms(p, &own, &own_vals) && own) {
            char text[INET6_ADDRSTRLEN] = "";
            inet_ntop(rib_db_max_prefix_len() == 32 ? AF_INET : AF_INET6, c.h->prefix, text, sizeof text);
            RIB_ERRMSG(warn_unexpected_ext_comm, "Strange, connected route has vpn attributes!", text,
                       (int)c.h->prefix_length, c.db->tableid);
        }
    } else if (!rib_path_ext_comms(p, &n, vals)) {
        n = 0;
    }
    return n > RIB_ADV_MAX_COMMS ? RIB_ADV_MAX_COMMS : n;
}

// The prefix that resolves the path's next hop in the path's own table;
// none for an attached path or one into another table.
const rib_route_head_t *resolving_head(const rib_cr_path_ctx &c, const rib_path_t *p)
{
    if (zero16(p->nh) || (p->nh_tableid && p->nh_tableid != c.db->tableid))
        return nullptr;
    rib_addr16_t a = rib_addr16(p->nh);
    rib_route_head_t *r = rib_server_routing_find_route_head(c.db, a.b, rib_db_max_prefix_len(), true, false);
    return r != c.h ? r : nullptr;
}

void path_attr_entries(rib_cr_writer &w, const rib_path_t *p)
{
    rib_tlv_stamp_path_nnh(p, w, nullptr);
    rib_tlv_stamp_path_intf_index(p, w);
    rib_tlv_stamp_path_srv6_sid_list(w, p);
    if (const uint8_t *v = attr(p, 5, 40))
        rib_tlv_stamp_path_iid(w, v);
    if (const uint8_t *v = attr(p, 6, 16))
        rib_tlv_stamp_path_l2_info(w, v);
    if (const uint8_t *v = attr(p, 9, 4))
        rib_tlv_stamp_path_grouping_id(w, v);
    if (const uint8_t *v = attr(p, 10, 24))
        rib_tlv_stamp_path_ip_tunnel_info(w, v);
    if (const uint8_t *v = attr(p, 12, 8))
        if (v[0])
            rib_tlv_stamp_path_sl_id_info(w, v);
    if (const uint8_t *v = attr(p, 11, 16))
        rib_tlv_stamp_path_via_aft_id(w, v);
    if (p->recursion_len)
        rib_tlv_stamp_path_recursion_len(w, p->recursion_len);
    if (const uint8_t *v = attr(p, 7, 17))
        rib_tlv_stamp_path_via_srv6_sid(w, v);
}

void write_path(rib_cr_writer &w, const rib_cr_path_ctx &c, const rib_path_t *p)
{
    const uint8_t *cvals = nullptr;
    uint16_t cflags = 0;
    uint16_t ncomms = comms_of(c, p, &cvals, &cflags);
    put_value(w.tlv(RIB_TLV_ROUTE_PATH, v4() ? RIB_LEGACY_PATH_LEN_V4 : RIB_LEGACY_PATH_LEN_V6), c, p, ncomms);
    if (ncomms) {
        uint8_t *t = w.tlv(5, (uint16_t)(4 + 8 * ncomms));
        put16(t, ncomms);
        put16(t + 2, cflags);
        for (uint16_t i = 0; i < ncomms; i++)
            put64(t + 4 + 8 * i, word<uint64_t>(cvals, 8 * i));
    }
    if (p->binding_label && p->binding_label != RIB_LABEL_NONE)
        put32(w.tlv(17, 4), p->binding_label);
    if (!zero16(p->v6_nh))
        memcpy(w.tlv(12, 32), p->v6_nh, 16);
    if (p->num_labels > 3)
        rib_tlv_local_label_ext(w, p);
    // A lookup names the path's NHID; the update stream keeps its own
    // NHID records.
    uint32_t nhid = 0;
    if (c.copy_flags & RIB_CLIENT_COPY_PATH_NHID)
        if (auto *e = static_cast<const rib_server_nhid_entry_t *>(rib_path_inst_nhid_handle_get(&p->inst)))
            nhid = e->nhid;
    put32(w.tlv(13, 4), nhid);
    if (((c.flags & RIB_CLIENT_ROUTE_BACKUPS) || (c.copy_flags & RIB_CLIENT_COPY_BACKUPS)) &&
        (p->pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID)) {
        uint8_t n = p->num_remote_backups > RIB_MAX_REMOTE_BACKUPS ? RIB_MAX_REMOTE_BACKUPS : p->num_remote_backups;
        for (uint8_t i = 0; i < n; i++)
            memcpy(w.tlv(39, 16), p->remote_backup[i], 16);
    }
    rib_tlv_stamp_path_resolving_prefix(w, resolving_head(c, p));
    path_attr_entries(w, p);
    w.delim();
}
}  // namespace

void rib_tlv_local_label_ext(rib_cr_writer &w, const rib_path_t *p)
{
    // Eight label slots and the label information word; a stack of 9 or
    // 10 labels uses that word for its last two labels.
    uint8_t *t = w.tlv(43, 44);
    put16(t, 1);
    t[2] = 10;
    t[3] = p->num_labels;
    for (int i = 0; i < RIB_MAX_LABELS; i++)
        put32(t + 4 + 4 * i, i < p->num_labels ? p->labels[i] : RIB_LABEL_NONE);
}

void rib_tlv_stamp_path_srv6_sid_list(rib_cr_writer &w, const rib_path_t *p)
{
    rib_sid_list_args sl;
    if (!rib_server_attr_get_sid_list_args_init(&sl, p->attr, p->attr_len))
        return;
    // The list's format is that of its first SID (all share it).
    uint32_t format;
    memcpy(&format, sl.sids + 4, 4);
    const bool usid = format == RIB_SRV6_SID_FORMAT_USID;
    const uint16_t esz = usid ? RIB_SID_LIST_SID_LEN : 24;
    uint8_t *t = w.tlv(usid ? 102 : 23, (uint16_t)(16 + esz * sl.num_sids));
    t[0] = usid ? 2 : 1;  // entry version: 2 names the format at 12
    t[3] = sl.num_sids;
    t[11] = (uint8_t)sl.headend;
    t[12] = usid ? (uint8_t)format : 1;
    for (uint8_t i = 0; i < sl.num_sids; i++) {
        const uint8_t *s = sl.sids + RIB_SID_LIST_SID_LEN * i;
        // Micro-SIDs keep their whole record (behaviour, format, SID and its
        // structure); a classic SID is its address and lengths.
        memcpy(t + 16 + esz * i, usid ? s : s + 8, esz);
    }
}

void rib_tlv_stamp_path_resolving_prefix(rib_cr_writer &w, const rib_route_head_t *r)
{
    uint8_t *t = w.tlv(18, 24);
    if (r) {
        memcpy(t, r->prefix, 16);
        put32(t + 16, r->prefix_length);
    } else {
        memset(t, 0xFF, 20);
    }
}

void rib_tlv_stamp_path_iid(rib_cr_writer &w, const uint8_t *v)
{
    uint8_t *t = w.tlv(26, 48);
    t[0] = 1;
    t[1] = 2;
    memcpy(t + 8, v, 40);
}

void rib_tlv_stamp_path_l2_info(rib_cr_writer &w, const uint8_t *v)
{
    uint8_t *t = w.tlv(28, 20);
    t[0] = 2;
    t[1] = 1;
    for (int i = 0; i < 4; i++)
        put32(t + 4 + 4 * i, word<uint32_t>(v, 4 * i));
}

void rib_tlv_stamp_path_grouping_id(rib_cr_writer &w, const uint8_t *v) { put32(w.tlv(103, 4), word<uint32_t>(v, 0)); }

void rib_tlv_stamp_path_ip_tunnel_info(rib_cr_writer &w, const uint8_t *v)
{
    uint8_t *t = w.tlv(105, 24);
    put16(t, word<uint16_t>(v, 0));
    put32(t + 4, word<uint32_t>(v, 4));
    put32(t + 8, word<uint32_t>(v, 8));
    put32(t + 12, word<uint32_t>(v, 12));
    put64(t + 16, word<uint64_t>(v, 16));
}

void rib_tlv_stamp_path_sl_id_info(rib_cr_writer &w, const uint8_t *v)
{
    uint8_t *t = w.tlv(109, 8);
    put32(t, v[0]);
    put32(t + 4, word<uint32_t>(v, 4));
}

void rib_tlv_stamp_path_via_aft_id(rib_cr_writer &w, const uint8_t *v)
{
    uint8_t *t = w.tlv(106, 24);
    put64(t, word<uint64_t>(v, 0));
    put32(t + 8, word<uint32_t>(v, 8));
    put32(t + 12, word<uint32_t>(v, 12));
}

void rib_tlv_stamp_path_recursion_len(rib_cr_writer &w, uint8_t len)
{
    uint8_t *t = w.tlv(100, 6);
    t[0] = 1;
    t[1] = 1;
    t[4] = len;
}

void rib_tlv_stamp_path_via_srv6_sid(rib_cr_writer &w, const uint8_t *v)
{
    uint8_t *t = w.tlv(101, 32);
    t[0] = 1;
    t[1] = 1;
    memcpy(t + 8, v, 16);
    put32(t + 24, v[16]);
}

bool rib_cr_path_wanted(const rib_cr_path_ctx &c, const rib_path_t *p)
{
    bool backups = (c.flags & RIB_CLIENT_ROUTE_BACKUPS) || (c.copy_flags & RIB_CLIENT_COPY_BACKUPS);
    return rib_route_copy_path_wanted(p, backups, (c.copy_flags & RIB_CLIENT_COPY_PIC) != 0);
}

uint32_t rib_cr_paths(rib_cr_writer &w, const rib_cr_path_ctx &c, const rib_pathlist_t *pl, uint32_t start,
                      uint32_t limit)
{
    uint32_t k = 0, written = 0;
    for (uint32_t i = 0; pl && i < pl->count && k < limit; i++) {
        const rib_path_t *p = &pl->paths[i];
        if (!rib_cr_path_wanted(c, p))
            continue;
        if (k++ < start)
            continue;
        if (w.pos && rib_debug_on(RIB_DEBUG_BKUPPATH))
            rib_debug_line(RIB_DEBUG_BKUPPATH, "%s:%s ifhandle = 0x%x, path id = %d, backup path id = %d flags = 0x%x\n",
                           rib_debug_pre(RIB_DEBUG_BKUPPATH, nullptr), "rib_route_copy_add_pathlist", p->ifh,
                           (int)p->path_id, (int)p->backup_id, p->pub_flags);
        write_path(w, c, p);
        written++;
    }
    return written;
}

uint32_t rib_cr_path_array(rib_cr_writer &w, const rib_cr_path_ctx &c, const rib_path_t *paths, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        write_path(w, c, &paths[i]);
    return n;
}

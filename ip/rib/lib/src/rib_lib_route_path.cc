// One protocol-buffer path into one native path of a route.
#include <tarnel/rib_lib_api.h>

#include <cstdlib>
#include <cstring>

namespace {

// Turns one path message into one rib_pathtype, with its 8-byte communities following in the same
// memory. rib_lib_path_len gives the byte count, or 0 for a path that cannot be stored; the route
// decoder sizes its record with it and rib_lib_route_path_unpack clears and fills that many bytes.
// An embedded message counts as present when its own bit is clear but a nested one is set. A bad
// next hop or an over-long list drops the whole path, while many smaller parts are just left zero
// when incomplete.
bool addr_seen(bool bit, const ondel_rib_address &a) { return bit || a.has_bits || a.ipv6.has_bits; }
bool prefix_seen(bool bit, const ondel_rib_prefix &p) { return bit || p.has_bits || p.address.has_bits || p.address.ipv6.has_bits; }
bool ecomm_seen(const ondel_rib_path &m) { return ondel_rib_path_has_ecomm_array(&m) || m.ecomm_array.has_bits; }

} // namespace

extern "C" {

// Three communities give RIB_PATH_BASE_LEN + 24. The sum stays in 64 bits until the count is
// checked, because 8 times a 32-bit count can overflow 32 bits.
uint32_t rib_lib_path_len(const struct ondel_rib_path *m)
{
    if (ondel_rib_path_has_exclude_mark(m))
        return 0;
    uint64_t l = RIB_PATH_BASE_LEN;
    if (ecomm_seen(*m))
        l += 8ull * m->ecomm_array.n_ecomms;
    // A count that cannot be described by the block's 16-bit count is not
    // a path this record can hold.
    if (ecomm_seen(*m) && m->ecomm_array.n_ecomms > 0xFFFF)
        return 0;
    return static_cast<uint32_t>(l);
}

// With *slot set, the path goes into the caller's memory, which must hold rib_lib_path_len bytes.
// With *slot null it is allocated and handed over there, and it stays there even when a later
// check returns 0. *ecomm points inside the path and lives only as long as it does.
uint32_t rib_lib_route_path_unpack(const struct ondel_rib_path *m, void **slot, struct rib_ecomm_block **ecomm)
{
    uint32_t len = rib_lib_path_len(m);
    if (!len || !slot)
        return 0;
    rib_pathtype *p;
    if (*slot) {
        p = static_cast<rib_pathtype *>(*slot);
        // The slot may hold the remains of a path that failed. Absent members below rely on this
        // clearing to read as 0.
        memset(p, 0, len);
    } else {
        p = static_cast<rib_pathtype *>(calloc(1, len));
        if (!p)
            return 0;
        *slot = p;
    }

    if (ecomm_seen(*m)) {
        if (ecomm)
            *ecomm = &p->ecomm;
        const ondel_rib_ecomm_array &e = m->ecomm_array;
        if (!ondel_rib_ecomm_array_has_marker(&e)) {
            p->ecomm.count = static_cast<uint16_t>(e.n_ecomms);
            p->ecomm.tag = ondel_rib_ecomm_array_has_ecomm_flags(&e) ? static_cast<uint16_t>(e.ecomm_flags) : 0;
            // The list goes straight after the fixed part, into the bytes rib_lib_path_len added
            // for it. The count's cast above loses nothing, as a count over 0xFFFF has already
            // returned 0.
            if (e.n_ecomms)
                memcpy(reinterpret_cast<uint8_t *>(p) + RIB_PATH_BASE_LEN, e.ecomms, 8ull * e.n_ecomms);
        }
    }

    if (ondel_rib_path_has_nh_table_id(m)) p->nh_value_1 = m->nh_table_id;
    if (ondel_rib_path_has_ifhandle(m)) p->nh_value_2 = m->ifhandle;
    // Clears bit 11 and bits 28-31: 0xF0000801 is stored as 0x1.
    if (ondel_rib_path_has_flags(m)) p->flags = m->flags & 0x0FFFF7FFu;
    if (ondel_rib_path_has_load_metric(m)) p->load_metric = m->load_metric;
    if (ondel_rib_path_has_tunnel_id(m)) p->nh_value_10 = m->tunnel_id;
    if (ondel_rib_path_has_ospf_area_id(m)) p->nh_value_11 = m->ospf_area_id;
    if (ondel_rib_path_has_path_id(m)) p->path_id = static_cast<uint16_t>(m->path_id);
    if (ondel_rib_path_has_backup_path_id(m)) p->backup_path_id = static_cast<uint16_t>(m->backup_path_id);
    if (ondel_rib_path_has_recursion_len(m)) p->recursion_len = static_cast<uint8_t>(m->recursion_len);
    if (ondel_rib_path_has_nhid(m)) p->nh_value_16 = m->nhid;
    // Absence is stored as RIB_NO_LABEL because 0 is itself an MPLS label value.
    p->nh_value_19 = ondel_rib_path_has_binding_label(m) ? m->binding_label : RIB_NO_LABEL;
    p->nh_value_22 = ondel_rib_path_has_intf_index(m) ? m->intf_index : 0;
    p->nh_value_25 = ondel_rib_path_has_srv6_headend_behavior(m) ? m->srv6_headend_behavior : 0;
    p->nh_value_31 = ondel_rib_path_has_srv6_sid_format(m) ? m->srv6_sid_format : 0;

    uint32_t afi;
    if (addr_seen(ondel_rib_path_has_nexthop(m), m->nexthop) &&
        rib_lib_route_address_unpack(&m->nexthop, p->nh_address, &afi))
        return 0;
    if (addr_seen(ondel_rib_path_has_infosource(m), m->infosource) &&
        rib_lib_route_address_unpack(&m->infosource, p->infosource.addr, &p->infosource.afi))
        return 0;
    if (ondel_rib_path_has_v6_nexthop(m) || m->v6_nexthop.has_bits) {
        // Only the high half is required. The two halves are stored as native 64-bit numbers, not
        // as a byte string like nh_address.
        if (!ondel_rib_ipv6_address_has_high(&m->v6_nexthop))
            return 0;
        p->nh_ipv6_address[0] = m->v6_nexthop.high;
        p->nh_ipv6_address[1] = m->v6_nexthop.low;
    }
    if (prefix_seen(ondel_rib_path_has_resolve_prefix(m), m->resolve_prefix)) {
        if (rib_lib_route_prefix_unpack(&m->resolve_prefix, p->nh_prefix_address, &p->nh_prefix_len, &afi))
            return 0;
    } else {
        // -1 marks the lack of a prefix, since 0 is a real length, that of a default route.
        p->nh_prefix_len = -1;
    }

    if (ondel_rib_path_has_labelstk(m)) {
        // A stack of more than 10 labels is refused, not cut. In a shorter one the entries past
        // nh_num_labels stay 0 instead of RIB_NO_LABEL, so readers must go by the count.
        if (m->n_labelstk > 10)
            return 0;
        p->nh_num_labels = static_cast<uint8_t>(m->n_labelstk);
        for (uint32_t i = 0; i < m->n_labelstk; i++)
            p->nh_labels[i] = m->labelstk[i];
    } else {
        for (uint32_t &l : p->nh_labels)
            l = RIB_NO_LABEL;
    }

    for (uint32_t i = 0; i < m->n_nnh && p->nh_num_nnh < 512; i++) {
        const ondel_rib_nnh &n = m->nnh[i];
        if (!ondel_rib_nnh_has_nnh_type(&n) || ondel_rib_nnh_has_unknown_val(&n))
            continue;
        bool a = ondel_rib_nnh_has_address(&n), x = ondel_rib_nnh_has_if_index(&n);
        uint32_t v;
        // Type 1 must carry an address and no interface index, type 2 the reverse. Other entries
        // are skipped and do not count towards the 512.
        if (n.nnh_type == 1 && a && !x)
            v = n.address;
        else if (n.nnh_type == 2 && x && !a)
            v = n.if_index;
        else
            continue;
        rib_nnh_entry &e = p->nh_nnh[p->nh_num_nnh++];
        e.afi = static_cast<uint8_t>(n.nnh_type);
        e.value = v;
    }

    const ondel_rib_path_iid_attr &iid = m->iid_attr;
    if ((ondel_rib_path_has_iid_attr(m) || iid.has_bits || iid.iid_prefix.has_bits || iid.iid_prefix.address.has_bits ||
         iid.iid_prefix.address.ipv6.has_bits) &&
        ondel_rib_path_iid_attr_has_iid_value(&iid) && !ondel_rib_path_iid_attr_has_marker(&iid)) {
        p->nh_iid_attr.id = iid.iid_value;
        p->nh_iid_attr.value = ondel_rib_path_iid_attr_has_iid_ctx_type(&iid) ? iid.iid_ctx_type : 0;
        if (prefix_seen(ondel_rib_path_iid_attr_has_iid_prefix(&iid), iid.iid_prefix)) {
            int32_t plen;
            // Starts at 0 because the prefix unpacker leaves it alone when no address was sent.
            // The unpacker's result is ignored: after a bad address the length is still stored and
            // prefix_addr stays zero.
            uint32_t fam = 0;
            rib_lib_route_prefix_unpack(&iid.iid_prefix, p->nh_iid_attr.prefix_addr, &plen, &fam);
            p->nh_iid_attr.afi = static_cast<uint8_t>(fam);
            p->nh_iid_attr.prefix_len = static_cast<uint8_t>(plen);
        }
    }

    const ondel_rib_path_l2_info &l2 = m->l2_info;
    if ((ondel_rib_path_has_l2_info(m) || l2.has_bits) && !ondel_rib_path_l2_info_has_marker(&l2)) {
        if (ondel_rib_path_l2_info_has_xcid(&l2)) p->l2_info[0] = l2.xcid;
        if (ondel_rib_path_l2_info_has_ac_ifhandle(&l2)) p->l2_info[1] = l2.ac_ifhandle;
        p->l2_info[2] = ondel_rib_path_l2_info_has_shg_id(&l2) ? l2.shg_id : 0;
        p->l2_info[3] = ondel_rib_path_l2_info_has_bridge_id(&l2) ? l2.bridge_id : 0;
    }

    const ondel_rib_path_via_aft_id &va = m->via_aft_id;
    if ((ondel_rib_path_has_via_aft_id(m) || va.has_bits) && ondel_rib_path_via_aft_id_has_aft_id(&va) &&
        ondel_rib_path_via_aft_id_has_vrf_id(&va) && ondel_rib_path_via_aft_id_has_type(&va) &&
        !ondel_rib_path_via_aft_id_has_marker(&va)) {
        p->via_aft_id.aft_id = va.aft_id;
        p->via_aft_id.vrf_id = va.vrf_id;
        // An unknown type is stored as 0, and the two ids are kept.
        p->via_aft_id.type = va.type < 3 ? va.type : 0;
    }

    const ondel_rib_path_grouping_info &g = m->grouping_info;
    if ((ondel_rib_path_has_grouping_info(m) || g.has_bits) && ondel_rib_path_grouping_info_has_grouping_id(&g) &&
        !ondel_rib_path_grouping_info_has_marker(&g))
        p->grouping_info.grouping_id = g.grouping_id;

    const ondel_rib_path_ip_tunnel_info &t = m->ip_tunnel_info;
    if ((ondel_rib_path_has_ip_tunnel_info(m) || t.has_bits) && !ondel_rib_path_ip_tunnel_info_has_marker(&t)) {
        // Bit 0 is auto_create, bits 1-4 tell which of evni, vni, tunnel_id and rtep_id were sent,
        // and the tunnel type starts at bit 5. Type 1 with a vni gives 0x20 | 0x04 = 0x24. A type
        // above 13 leaves its bits 0 and then looks like type 0.
        uint16_t f = 0;
        if (ondel_rib_path_ip_tunnel_info_has_auto_create(&t))
            f |= t.auto_create & 1u;
        if (ondel_rib_path_ip_tunnel_info_has_tunnel_type(&t) && t.tunnel_type <= 13)
            f |= static_cast<uint16_t>(t.tunnel_type << 5);
        if (ondel_rib_path_ip_tunnel_info_has_evni(&t)) {
            f |= 1u << 1;
            p->ip_tunnel_info.evni = t.evni & 0xFFFFFFu;
        }
        if (ondel_rib_path_ip_tunnel_info_has_vni(&t)) {
            f |= 1u << 2;
            // Kept to 24 bits, the width of a VNI: 0x1000007 becomes 7.
            p->ip_tunnel_info.vni = t.vni & 0xFFFFFFu;
        }
        if (ondel_rib_path_ip_tunnel_info_has_tunnel_id(&t)) {
            f |= 1u << 3;
            p->ip_tunnel_info.tunnel_id = t.tunnel_id;
        }
        if (ondel_rib_path_ip_tunnel_info_has_rtep_id(&t)) {
            f |= 1u << 4;
            p->ip_tunnel_info.rtep_id = t.rtep_id;
        }
        p->ip_tunnel_info.flags = f;
    }

    const ondel_rib_path_sl_id_info &sl = m->sl_id_info;
    if ((ondel_rib_path_has_sl_id_info(m) || sl.has_bits) && ondel_rib_path_sl_id_info_has_sl_id_type(&sl) &&
        !ondel_rib_path_sl_id_info_has_marker(&sl)) {
        // Any type but 1 and 2 becomes 0, and the id then stays 0 too.
        uint8_t ty = (sl.sl_id_type == 1 || sl.sl_id_type == 2) ? static_cast<uint8_t>(sl.sl_id_type) : 0;
        p->sl_id_info.sl_id_type = ty;
        if (ty && ondel_rib_path_sl_id_info_has_sl_id(&sl))
            p->sl_id_info.sl_id = sl.sl_id;
    }

    const ondel_rib_path_via_srv6_sid &vs = m->via_srv6_sid;
    if ((ondel_rib_path_has_via_srv6_sid(m) || vs.has_bits || vs.sid.has_bits) &&
        !ondel_rib_path_via_srv6_sid_has_marker(&vs) && ondel_rib_path_via_srv6_sid_has_sid(&vs)) {
        p->via_srv6_sid.addr[0] = vs.sid.high;
        p->via_srv6_sid.addr[1] = vs.sid.low;
        // A missing resolution_len is stored as 1, not 0.
        p->via_srv6_sid.value = ondel_rib_path_via_srv6_sid_has_resolution_len(&vs) ? vs.resolution_len : 1;
    }

    if (ondel_rib_path_has_remote_backup_addrs(m)) {
        if (m->n_remote_backup_addrs > 2)
            return 0;
        p->nh_num_addresses = static_cast<uint8_t>(m->n_remote_backup_addrs);
        // An address that does not unpack keeps its place as 16 zero bytes, so the others keep
        // their index and the count still matches the message.
        for (uint32_t i = 0; i < m->n_remote_backup_addrs; i++)
            if (rib_lib_route_address_unpack(&m->remote_backup_addrs[i], p->nh_addresses[i], &afi))
                memset(p->nh_addresses[i], 0, 16);
    }

    // Paths without SIDs leave here, so whatever applies to every path must come before this line.
    if (!ondel_rib_path_has_srv6_sids(m))
        return len;
    if (m->n_srv6_sids > 24)
        return 0;
    p->num_srv6_sids = static_cast<uint8_t>(m->n_srv6_sids);
    for (uint32_t i = 0; i < m->n_srv6_sids; i++) {
        const ondel_rib_path_srv6_sid_info &s = m->srv6_sids[i];
        rib_srv6_sid_entry &e = p->srv6_sid_info[i];
        memset(&e, 0, sizeof e);
        int32_t plen;
        // The result is ignored: a SID with a bad address stays zero and still counts. plen is set
        // either way, and a missing length, -1, becomes 0xFFFFFFFF below.
        rib_lib_route_prefix_unpack(&s.sid_prefix, e.sid.addr, &plen, &afi);
        e.prefix_len = static_cast<uint32_t>(plen);
        // Only the low byte is tested, so a value of 0x100 leaves marker at 0.
        if (ondel_rib_path_srv6_sid_info_has_not_last_in_carrier(&s) && (s.not_last_in_carrier & 0xFF))
            e.marker = 42;
    }
    return len;
}

} // extern "C"


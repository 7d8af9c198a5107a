// Route and path records from route heads, protocol routes and paths.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "coprin4_edm_bag.h"
#include "rib_aft.h"
#include "rib_db.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_loop.h"
#include "rib_msgcat.h"
#include "rib_path_nnh.h"
#include "rib_proto.h"
#include "rib_redist_api.h"
#include "rib_role.h"
#include "rib_route_proto_path.h"
#include "rib_server_feid.h"
#include "rib_server_iid_rw.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"
#include "rib_server_nhid.h"
#include "rib_show_util.h"
#include "rib_util.h"
#include "rib_vpn_attr.h"
#include "rib_vpn_attr_srv6.h"
#include "sidmgr_server.h"
#include "srv6_util.h"
#include "welk_c.h"

namespace {
// MPLS labels are 20 bits wide, at most 0xFFFFF, so this value lies outside the range and cannot
// be mistaken for a real label.
constexpr uint32_t k_no_label = 0x100001;
// The preset of the id fields. It remains where no lookup was made, and so differs from
// FIB_ENCAP_ID_NONE, which is written when the lookup step was reached but gave no id.
constexpr uint64_t k_no_feid = (uint64_t)-2;

// Gives the record text of its own, with empty text for null. The bag free functions pass these
// fields to free(), so a literal or a borrowed string must never be stored there directly.
char *copy_text(const char *s) { return strdup(s ? s : ""); }

// Describes the table in which the path's next hop lives. It tries the database first, then the
// well-known default table, then decoding the id, so a next hop in a table this process does not
// hold still gets a family and a name.
void nh_table_fill(rib_db_t *db, const rib_path_t *p, coprin6_edm_path_t *rec)
{
    const uint32_t n = p->nh_tableid;
    // Without a table to compare against, the raw id is reported and the name fields stay null.
    if (!db) {
        rec->NextHopTableID = n;
        return;
    }
    // Zero means "the route's own table". A path in table 5 whose nh_tableid is 5 reports 0, just
    // like one that names no table, and neither gets names.
    if (n == 0 || n == db->tableid) {
        rec->NextHopTableID = 0;
        return;
    }
    rec->NextHopTableID = n;
    rib_db_t *other = nullptr;
    // This lookup has a matching release of its own kind, used below. The names are copied before
    // it, because they belong to the other table.
    if (rib_db_lookup_no_collect(n, &other, 0, "rib_edm_set_path_nh_info") == 0 && other) {
        rec->NextHopVRFName = copy_text(other->ident.vrf_name);
        rec->NextHopTableName = copy_text(other->ident.table_name);
        rec->NextHopAFI = other->ident.afi;
        rec->NextHopSAFI = other->ident.safi;
        rib_db_release_no_collect(other, "rib_edm_set_path_nh_info");
        return;
    }
    // The default IPv4 unicast table is recognized by its id, which avoids both the decode and the
    // VRF name query. AFI 1 with SAFI 1 is IPv4 unicast.
    if (n == welk_c_tbl_id_ipv4_ucast_dflt()) {
        rec->NextHopVRFName = copy_text("default");
        rec->NextHopTableName = copy_text("default");
        rec->NextHopAFI = 1;
        rec->NextHopSAFI = 1;
        return;
    }
    uint32_t afi = 0, safi = 0;
    // A failed decode may have written one of the two values, so both are reset and the record
    // shows 0 and 0 instead of half an answer.
    if (welk_c_tbl_id_decode2(n, &afi, &safi) != 0)
        afi = safi = 0;
    rec->NextHopAFI = afi;
    rec->NextHopSAFI = safi;
    char vrf[RIB_EDM_VRF_NAME_MAX + 1];
    // The family fields are already set at this point, so an id whose VRF cannot be named still
    // reports its AFI and SAFI next to the placeholder names.
    if (rib_get_vrf_name_from_tbl_id(rib_edm_process_name(), n, vrf, sizeof vrf) != 0) {
        rec->NextHopVRFName = copy_text("Unknown VRF");
        rec->NextHopTableName = copy_text("unkn-tbl");
        return;
    }
    rec->NextHopVRFName = copy_text(vrf);
    rec->NextHopTableName = copy_text("default");
}

// Places the path's labels. Two or more form a stack; a single one is a label or, depending on the
// flags, another kind of number that shares the same slot. RouteLabel stays at k_no_label when the
// slot holds such a number.
void label_fill(const rib_route_proto_t *r, const rib_path_t *p, coprin6_edm_path_t *rec)
{
    rec->RouteLabel = k_no_label;
    // With a stack the first label also goes into RouteLabel. The flag tests below are not
    // applied, so a stack is never read as an interface or network id.
    if (p->num_labels >= 2) {
        rec->RouteLabel = p->labels[0];
        rec->has_labelstk = 1;
        rec->num_labels = p->num_labels;
        rec->labelstk.count = p->num_labels;
        // The stack is copied into memory owned by the record; rib_edm_path_bag_free releases it.
        rec->labelstk.data = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * p->num_labels));
        if (!rec->labelstk.data)
            RIB_NOMEM();
        memcpy(rec->labelstk.data, p->labels, sizeof(uint32_t) * p->num_labels);
        return;
    }
    if (p->num_labels == 0)
        return;
    // For the non-label meanings the "no label" value is turned into 0; the plain label case at
    // the end stores it unchanged.
    const uint32_t l1 = p->labels[0], v = l1 == k_no_label ? 0 : l1;
    // Without a route its flags count as clear, and only the path's own flags can give the slot
    // another meaning.
    const uint32_t rflags = r ? r->route_flags : 0;
    // The first match wins and route flags go before path flags. With bit 19 set in both words the
    // value is an XCID and not a VXLAN network id, so reordering the branches changes what such
    // paths show.
    if (rflags & 0x400u) {
        rec->HasSubscriberParentInterface = 1;
        rec->SubscriberParentInterface = v;
    } else if (rflags & (1u << 19)) {
        rec->HasXCID = 1;
        rec->XCID = v;
    } else if (p->pub_flags & (1u << 25)) {
        rec->HasSPANDiagInterface = 1;
        rec->SPANDiagInterface = v;
    } else if (p->pub_flags & (1u << 19)) {
        rec->HasVXLANNetworkID = 1;
        rec->VXLANNetworkID = v;
    } else {
        rec->RouteLabel = l1;
    }
}

// Reference counts are signed in the tables but unsigned in the record; a negative one is shown as
// 0 and not as a number near four billion.
uint32_t refs_of(int32_t n) { return n > 0 ? (uint32_t)n : 0; }

// The path's NHID entries and encapsulation ids: the statistics entry and
// the MPLS id need the table, the MPLS id the route as well.
void ids_fill(rib_db_t *db, const rib_route_proto_t *r, const rib_path_t *p, coprin6_edm_path_t *rec)
{
    // Both ids are preset because the steps below may skip them: a path with no NHID entry keeps
    // this value, as does mpls_feid when table or route is null.
    rec->nhid_feid = k_no_feid;
    rec->mpls_feid = k_no_feid;
    {
        // The entries are read in place, so the lock spans the handle fetch and the last field
        // read. It ends with this scope, before the id lookup further down.
        rib_edm_nh_lock nh(db, "rib_edm_path_bag_fill");
        if (auto *e = static_cast<const rib_server_nhid_entry_t *>(rib_path_inst_nhid_handle_get(&p->inst))) {
            rec->NextHopID = e->nhid;
            rec->nhid_feid = (uint64_t)e->feid;
            rec->NextHopIDRefcount = refs_of(e->refcount);
        }
        if (const rib_stat_nhid_entry_t *s = rib_path_inst_stat_nhid_get(db, &p->inst)) {
            rec->StatsNextHopID = s->nhid.nhid;
            rec->StatsNextHopIDRefcount = refs_of(s->nhid.refcount);
        }
    }
    // From here the MPLS id is concerned, and it cannot be looked up without both.
    if (!db || !r)
        return;
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    // The first interface version keeps ids for the paths it was asked
    // for; a standby holds what the active sent.
    if (rib_feid_v2_api_support() || !rib_is_active() || rib_path_feid_is_set(r, &p->inst))
        rib_feid_lookup_single(db, r, &p->inst, &id);
    // When the lookup was not made, id is still FIB_ENCAP_ID_NONE and replaces the preset value.
    rec->mpls_feid = id;
}

// Reads a value at a byte offset. memcpy is used because attribute bytes need not be aligned for
// T. Nothing is checked here: the caller must have obtained v with a length that covers off plus
// the size of T.
template <class T>
T word_at(const uint8_t *v, size_t off)
{
    T x;
    memcpy(&x, v + off, sizeof x);
    return x;
}

// Kinds 1 to 13 index the table, so 3 gives "vxlan-l2"; 0 and anything from 14 up give "unknown".
// The result is a literal, hence callers copy it before putting it in a record. New names go at
// the end, as position is meaning.
const char *tunnel_type_text(uint32_t kind)
{
    static const char *const k_names[] = {nullptr, "l2tpv3", "mgre", "vxlan-l2", "gre", "ip", "te", "vxlan-l3",
                                          "vxlan-l3-sfi", "mpls-udp", "ip-nh", "ip-nh-tbl", "vxlan", "per-intf"};
    return kind >= 1 && kind < sizeof k_names / sizeof k_names[0] ? k_names[kind] : "unknown";
}

// The path's attribute entries as the client gave them (host order; the
// entry types of the batch item, VPN attributes after them).
void attrs_fill(const rib_path_t *p, coprin6_edm_path_t *rec)
{
    // In the searches below, the number after the entry type is the length the code goes on to
    // read, so each fixed offset stays inside it. Raise that number when reading further into an
    // entry.
    uint16_t len = 0;
    if (const uint8_t *v = rib_path_attr_find(p, 2, 4, &len)) {
        const uint16_t n = word_at<uint16_t>(v, 0);
        // The count in the entry is not trusted beyond its length: after a 4-byte header each
        // element takes 8 bytes. With len 20 and n 5, (20 - 4) / 8 = 2 elements are read, while
        // NumberOfNNH still reports 5.
        const uint32_t fit = (len - 4u) / 8u < n ? (len - 4u) / 8u : n;
        rec->NumberOfNNH = n;
        if (fit) {
            rec->NextNextHop.data = static_cast<coprin6_edm_n65_t *>(calloc(fit, sizeof(coprin6_edm_n65_t)));
            if (!rec->NextNextHop.data)
                RIB_NOMEM();
            rec->NextNextHop.count = fit;
            for (uint32_t i = 0; i < fit; i++) {
                // Element i starts at 4 + 8 * i with a 16-bit kind, and its value follows four
                // bytes later. Element 1 thus has its kind at offset 12 and its value at 16.
                const uint16_t kind = word_at<uint16_t>(v, 4 + 8 * i);
                rec->NextNextHop.data[i].value.disc =
                    kind == rib_edm_nnh_ipv4_address || kind == rib_edm_nnh_if_index ? (uint32_t)kind
                                                                                     : (uint32_t)rib_edm_nnh_unknown;
                // The 32-bit value is stored through this one member for all kinds; disc tells the
                // reader how to take it, and kinds other than the two known ones are marked
                // unknown.
                rec->NextNextHop.data[i].value.u.UnknownVal = word_at<uint32_t>(v, 8 + 8 * i);
            }
        }
    }
    if (const uint8_t *v = rib_path_attr_find(p, 3, 4, nullptr)) {
        rec->InterfaceIndexPresent = 1;
        rec->InterfaceIndexAttribute = word_at<uint32_t>(v, 0);
    }
    // The internal id as its prefix: the address after id, context type,
    // length and family.
    if (const uint8_t *v = rib_path_attr_find(p, 5, 40, nullptr)) {
        rec->IIDPresent = 1;
        memcpy(rec->IID, v + 16, 16);
    }
    // Four consecutive 32-bit words in host order, which is where the length of 16 comes from.
    if (const uint8_t *v = rib_path_attr_find(p, 6, 16, nullptr)) {
        rec->HasL2Info = 1;
        rec->L2Info.XCID = word_at<uint32_t>(v, 0);
        rec->L2Info.ACInterface = word_at<uint32_t>(v, 4);
        rec->L2Info.SplitHorizonGroupID = word_at<uint32_t>(v, 8);
        rec->L2Info.BridgeID = word_at<uint32_t>(v, 12);
    }
    if (const uint8_t *v = rib_path_attr_find(p, 9, 4, nullptr)) {
        rec->HasPathGroupingInfo = 1;
        rec->PathGroupingInfo.GroupingID = word_at<uint32_t>(v, 0);
    }
    if (const uint8_t *v = rib_path_attr_find(p, 10, 24, nullptr)) {
        // One flags word steers the rest: bit 0 auto-created, bits 1 to 4 say which ids are
        // present, bits 5 to 9 hold the tunnel type. With f at 0x64 only the VNI is present and
        // the type is 3, "vxlan-l2".
        const uint16_t f = word_at<uint16_t>(v, 0);
        rib_edm_path_ip_tunnel_info_t &t = rec->IPTunnelInfo;
        rec->HasIPTunnelInfo = 1;
        t.AutoCreated = f & 1u;
        t.TunnelType = copy_text(tunnel_type_text(f >> 5 & 0x1Fu));
        // The assignment inside the condition is intended: it records the presence bit and tests
        // it. An absent id keeps the zero of the cleared record. VNIs are 24 bits wide, so the
        // upper byte of the word is masked off.
        if ((t.HasEVNI = f >> 1 & 1u))
            t.eVNI = word_at<uint32_t>(v, 4) & 0xFFFFFFu;
        if ((t.HasVNI = f >> 2 & 1u))
            t.VNI = word_at<uint32_t>(v, 8) & 0xFFFFFFu;
        if ((t.HasTunnelID = f >> 3 & 1u))
            t.TunnelID = word_at<uint32_t>(v, 12);
        if ((t.HasRTEP_ID = f >> 4 & 1u))
            t.RTEP_ID = word_at<uint64_t>(v, 16);
    }
    if (const uint8_t *v = rib_path_attr_find(p, 11, 16, nullptr)) {
        rib_edm_path_via_aft_id_t &a = rec->ViaAFT_ID;
        rec->HasViaAFT_ID = 1;
        a.AFT_ID = word_at<uint64_t>(v, 0);
        a.VRF_ID = word_at<uint32_t>(v, 8);
        a.Type = word_at<uint32_t>(v, 12);
        char vrf[RIB_EDM_VRF_NAME_MAX + 1];
        // The name is copied in either case, so the record owns it and can free it the same way.
        a.VRFName = copy_text(rib_get_vrf_name_from_vrf_id(rib_edm_process_name(), a.VRF_ID, vrf, sizeof vrf) == 0
                                  ? vrf
                                  : "Unknown VRF");
    }
    if (const uint8_t *v = rib_path_attr_find(p, 12, 8, nullptr)) {
        rec->HasSegmentListIDInfo = 1;
        rec->SegmentListIDInfo.Type = v[0];
        rec->SegmentListIDInfo.SL_ID = word_at<uint32_t>(v, 4);
    }
    // One row per VPN attribute: where its presence mark and its bytes go, and how many bytes it
    // has. The row number is added to RIB_PATH_ATTR_VPN_BASE to form the entry type, so the rows
    // must stay in that order.
    struct vpn {
        uint32_t *present;
        uint8_t *value;
        uint16_t size;
    } const vpns[] = {
        {&rec->MVPNPresent, rec->MVPNAttribute, 24},
        {&rec->PATHRTPresent, rec->PATHRTAttribute, 8},
        {&rec->VRFIMPORTRTPresent, rec->VRFIMPORTRTAttribute, 8},
        {&rec->SOURCEASRTPresent, rec->SOURCEASRTAttribute, 8},
        {&rec->SOURCERDPresent, rec->SOURCERDAttribute, 8},
        {&rec->SegmentedNexthopPresent, rec->SegmentedNexthopAttribute, 8},
    };
    // The bound must match the number of rows above. The size is used both for the search and for
    // the copy, so a value shorter than its field is not read past its end.
    for (uint8_t i = 0; i < 6; i++)
        if (const uint8_t *v = rib_path_attr_find(p, (uint8_t)(RIB_PATH_ATTR_VPN_BASE + i), vpns[i].size, nullptr)) {
            *vpns[i].present = 1;
            memcpy(vpns[i].value, v, vpns[i].size);
        }
}

// Asks for at least one element, because calloc of zero may return null, which would look like
// memory running out. A caller with no SIDs therefore still gets an array to free. The elements
// start zeroed.
coprin6_edm_n49_t *sid_array(uint32_t n)
{
    auto *a = static_cast<coprin6_edm_n49_t *>(calloc(n ? n : 1, sizeof(coprin6_edm_n49_t)));
    if (!a)
        RIB_NOMEM();
    return a;
}

// Frees the owned parts and clears the struct, so a second call does nothing. That matters when
// rib_edm_path_srv6_info_fill fails: it frees here itself, and rib_edm_path_bag_free then comes
// here again.
void srv6_info_free(rib_edm_path_srv6_info_t *s)
{
    free(s->SRv6_CarrierFormat.Description);
    free(s->SRv6_CarrierFormat.DetailedDesc);
    free(s->SRv6HeadendBehavior.Description);
    free(s->SRv6_Carrier.data);
    free(s->SRv6_USID.data);
    free(s->SRv6_USIDInternal.data);
    *s = {};
}
}  // namespace

void rib_edm_route_prefix_feid_fill(coprin6_edm_route_t *rec, rib_db_t *db, const rib_route_proto_t *r)
{
    // Written to the record even when no lookup is made, so this function replaces the k_no_feid
    // preset with FIB_ENCAP_ID_NONE at least. The null path in the lookup asks for the prefix's id
    // and not that of one path.
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    // Prefix ids exist only with the second interface version.
    if (rib_feid_v2_api_support())
        rib_feid_lookup_single(db, r, nullptr, &id);
    rec->prefix_feid = id;
}

// Accepts a null route and a route without a path list, both counted as 0, so callers can size and
// loop without testing first.
uint32_t rib_edm_proute_path_count(const rib_route_proto_t *r) { return r && r->pl ? r->pl->count : 0; }

zumet rib_edm_path_srv6_info_fill(coprin6_edm_path_t *rec, const rib_path_t *p)
{
    // The path's SID-list value as the table holds it, built under its
    // route's endpoint function (none when that function leaves micro-SIDs
    // unpacked), not the list its producer sent.
    const rib_vpn_attrib_container_t *c = rib_vpn_attrib_chain_get(p->inst.attr_chain, rib_attrib_srv6_sid);
    // A path without SIDs is the ordinary case: it succeeds and leaves SRv6Info untouched.
    if (!c || !c->u.sid_list.num_carriers)
        return 0;
    const rib_srv6_sid_list_t &sl = c->u.sid_list;
    const uint32_t format = sl.format;
    srv6_sid_fmt_info_t f;
    if (int rc = srv6_sid_fmt_get_info(format, &f); rc != 0)
        return (zumet)rc;
    const uint32_t per_carrier = srv6_util_get_max_sids_per_carrier(&f);
    // Checked before anything is allocated, since this number sizes the array of unpacked SIDs and
    // limits the count taken from each carrier.
    if (per_carrier == 0)
        return 22;
    rib_edm_path_srv6_info_t *s = &rec->SRv6Info;
    const uint32_t m = sl.num_carriers < RIB_SRV6_MAX_CARRIERS ? sl.num_carriers : RIB_SRV6_MAX_CARRIERS;
    // Gives null for an empty carrier slot, which is how the loop below finds the end.
    auto value_of = [&](uint32_t i) { return sl.carriers[i] ? sl.carriers[i]->value : nullptr; };
    s->SRv6_USID.data = sid_array(m);
    s->SRv6_Carrier.data = sid_array(m);
    // The value keeps no count of carriers in use apart from its own.
    uint32_t n = 0;
    // Stops at the first empty slot, so n counts the carriers in one unbroken run from the start.
    // The same 16 bytes go into both arrays.
    for (; n < m && value_of(n); n++) {
        memcpy(s->SRv6_USID.data[n].SID, value_of(n), 16);
        memcpy(s->SRv6_Carrier.data[n].SID, value_of(n), 16);
    }
    s->SRv6_USID.count = s->SRv6_Carrier.count = n;
    s->NumberOfSRv6_Carriers = (uint8_t)n;
    if (int rc = srv6_mgmt_util_edm_fmt_bag_fill(format, &s->SRv6_CarrierFormat.Type, &s->SRv6_CarrierFormat.Description,
                                                 &s->SRv6_CarrierFormat.DetailedDesc);
        rc != 0) {
        // The carrier arrays are already attached to the record at this point, so they have to be
        // released before returning.
        srv6_info_free(s);
        return (zumet)rc;
    }
    if (format == SRV6_SID_FORMAT_USID_F3216) {
        // Each carrier's micro-SIDs (their count in the low three bits of
        // its metadata); the carriers added inside for a large stack are
        // no micro-SIDs of the list.
        s->SRv6_USIDInternal.data = sid_array(n * per_carrier);
        uint32_t k = 0;
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t *v = value_of(i);
            // Skipped carriers take no room in the result, and k then counts only micro-SIDs that
            // were really unpacked.
            if (v[RIB_SRV6_CARRIER_INTERNAL_OFF])
                continue;
            uint32_t meta;
            memcpy(&meta, v + RIB_SRV6_CARRIER_META_OFF, 4);
            // Three bits can say 7 while the format may have room for fewer, so the count is
            // capped: with six per carrier, 7 becomes 6.
            const uint32_t count = (meta & 7u) < per_carrier ? (meta & 7u) : per_carrier;
            // Each call writes from position k on and is told the room left. With two carriers of
            // six places the array holds 12; counts of 6 and 2 give k 6 and then 8, and the second
            // call is offered the remaining 6.
            k += rib_srv6_unpack_srv6_carrier_to_sids(v, &f, count,
                                                      reinterpret_cast<uint8_t(*)[16]>(s->SRv6_USIDInternal.data + k),
                                                      n * per_carrier - k);
        }
        s->SRv6_USIDInternal.count = k;
    }
    // A transit type of 0 means that no headend behavior goes with the list.
    if (sl.transit_type != 0) {
        s->HasSRv6HeadendBehavior = 1;
        srv6_mgmt_util_edm_headend_bag_fill(sl.transit_type, &s->SRv6HeadendBehavior.Type,
                                            &s->SRv6HeadendBehavior.Description);
    }
    return 0;
}

zumet rib_edm_path_bag_fill(rib_db_t *db, const rib_route_proto_t *r, const rib_path_t *p, coprin6_edm_path_t *rec)
{
    *rec = {};
    // The address family belongs to the process, not to the path: AFI 1 uses four bytes and any
    // other sixteen. The unused tail of the 16-byte fields remains zero from the cleared record.
    const size_t alen = rib_db_afi() == 1 ? 4 : 16;
    // A route with this flag shows a zero Address although the path still has bytes in nh; without
    // a route the address is always copied.
    if (!(r && (r->route_flags & 0x2u)))
        memcpy(rec->Address, p->nh, alen);
    memcpy(rec->InformationSource, p->infosrc, alen);
    static const uint8_t zero16[16] = {};
    // The full 16-byte source is added only in an IPv4 process, for a source of family 2, and when
    // the path has a nonzero IPv6 next hop.
    if (alen == 4 && p->infosrc_af == 2 && memcmp(p->v6_nh, zero16, 16) != 0)
        memcpy(rec->V6InformationSource, p->infosrc, 16);
    memcpy(rec->V6Nexthop, p->v6_nh, 16);
    rec->InterfaceName = p->ifh;
    rec->Metric = p->metric;
    rec->LoadMetric = p->load_metric;
    rec->MinimumRecurseLength = p->recursion_len;
    rec->Flags64 = p->pub_flags;
    // The low 16 bits of the same word, so public flags from bit 16 up are visible in Flags64
    // alone: 0x40010 appears here as 0x0010.
    rec->Flags = (uint16_t)p->pub_flags;
    rec->TunnelID = p->tunnel_id;
    rec->binding_label = p->binding_label;
    label_fill(r, p, rec);
    ids_fill(db, r, p, rec);
    // Path id 0 means that the path has none, and its backup id is then not reported either.
    if (p->path_id) {
        rec->Pathid = p->path_id;
        rec->BackupPathid = p->backup_id;
    }
    // The record has two places, so a larger count on the path is cut to 2.
    for (uint8_t i = 0; i < p->num_remote_backups && i < 2; i++)
        memcpy(rec->RemoteBackupAddr[i].value, p->remote_backup[i], 16);
    if (r && (r->route_type & 0x301eu) && (p->pub_flags & 0x40000u)) {
        char text[48];
        const uint32_t a = p->ospf_area_id;
        if (p->pub_flags & 0x20000u)
            snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255);
        else
            snprintf(text, sizeof text, "%u", a);
        rec->OSPFAreaID = copy_text(text);
    }
    uint16_t ncomms = 0;
    const uint8_t *comms = nullptr;
    if (rib_path_ext_comms(p, &ncomms, &comms) && comms) {
        // The count as the attribute carries it; the record holds eight.
        rec->NumberOfExtendedCommunities = ncomms;
        // Communities are 8 bytes each. With ten on the path, 64 bytes are copied while
        // NumberOfExtendedCommunities still says 10, so a reader must not use that count as the
        // array length.
        const size_t n = ncomms < 8 ? ncomms : 8;
        memcpy(rec->ExtendedCommunities, comms, n * 8);
    }
    nh_table_fill(db, p, rec);
    attrs_fill(p, rec);
    // On failure the record is emptied here, so the caller has only the struct itself to dispose
    // of, as rib_edm_pathlist_paths_fill does.
    if (zumet rc = rib_edm_path_srv6_info_fill(rec, p); rc != 0) {
        rib_edm_path_bag_free(rec);
        return rc;
    }
    // The path's set keeps the via-SRv6-SID as its 16 bytes and the
    // resolution length.
    if (const uint8_t *v = rib_path_attr_find(p, 7, 17, nullptr)) {
        // Set after the SID list was filled and independent of it: a path without a list can still
        // carry this SID.
        rec->SRv6Info.HasViaSRv6_SID = 1;
        memcpy(rec->SRv6Info.ViaSRv6_SID.SID, v, 16);
        rec->SRv6Info.ViaSRv6_SID.ResolutionLength = v[16];
    }
    return 0;
}

// Releases what the record owns but not the record, which may be part of a larger allocation. The
// pointers and counts are cleared, so calling it again on the same record does no harm.
void rib_edm_path_bag_free(coprin6_edm_path_t *rec)
{
    if (!rec)
        return;
    free(rec->OSPFAreaID);
    free(rec->NextHopVRFName);
    free(rec->NextHopTableName);
    free(rec->labelstk.data);
    free(rec->NextNextHop.data);
    free(rec->IPTunnelInfo.TunnelType);
    free(rec->ViaAFT_ID.VRFName);
    rec->OSPFAreaID = rec->NextHopVRFName = rec->NextHopTableName = nullptr;
    rec->IPTunnelInfo.TunnelType = rec->ViaAFT_ID.VRFName = nullptr;
    rec->labelstk.data = nullptr;
    rec->labelstk.count = 0;
    rec->NextNextHop.data = nullptr;
    rec->NextNextHop.count = 0;
    srv6_info_free(&rec->SRv6Info);
}

// Releases all that the fill functions attach to a route record, including the path chain. The
// functions here also call it on half-filled records, which works because they start from a
// cleared record and their list counts cover allocated entries only.
void rib_edm_route_bag_free(coprin6_edm_route_t *rec)
{
    if (!rec)
        return;
    for (coprin6_edm_path_t *p = rec->RoutePath; p;) {
        // Read before the node is freed. The path's contents go first, since the node holds the
        // pointers to them.
        coprin6_edm_path_t *next = p->next;
        rib_edm_path_bag_free(p);
        free(p);
        p = next;
    }
    rec->RoutePath = nullptr;
    free(rec->ProtocolName);
    free(rec->Instance);
    rec->ProtocolName = rec->Instance = nullptr;
    // The entries own a name and an array of their own, so these go before the list that holds
    // them. The count is reset along with the pointer, or a second call would index a null array.
    for (uint32_t i = 0; i < rec->local_label_list.count; i++) {
        free(rec->local_label_list.data[i].ProtocolName);
        free(rec->local_label_list.data[i].AlgorithmLabel.data);
    }
    free(rec->local_label_list.data);
    rec->local_label_list.data = nullptr;
    rec->local_label_list.count = 0;
    for (uint32_t i = 0; i < rec->iid_list.count; i++)
        free(rec->iid_list.data[i].ProtocolName);
    free(rec->iid_list.data);
    rec->iid_list.data = nullptr;
    rec->iid_list.count = 0;
    free(rec->AlgorithmLabel.data);
    rec->AlgorithmLabel.data = nullptr;
    rec->AlgorithmLabel.count = rec->NumberOfAlgorithmLabels = 0;
    free(rec->AFT.VRFName);
    rec->AFT.VRFName = nullptr;
    free(rec->DiversionProtoName);
    rec->DiversionProtoName = nullptr;
    for (uint32_t i = 0; i < rec->srv6_opcode_list.count; i++) {
        rib_edm_srv6_rw_opcode_t &o = rec->srv6_opcode_list.data[i];
        free(o.ProtocolName);
        free(o.SRv6Format.Description);
        free(o.SRv6Format.DetailedDesc);
        free(o.SRv6EndpointBehavior.Description);
    }
    free(rec->srv6_opcode_list.data);
    rec->srv6_opcode_list.data = nullptr;
    rec->srv6_opcode_list.count = 0;
    rib_edm_route_srv6_info_t &s = rec->SRv6Info;
    free(s.SRv6EndpointBehavior.Description);
    free(s.SRv6Format.Description);
    free(s.SRv6Format.DetailedDesc);
    // Clearing the whole struct drops the freed text pointers together with the endpoint and
    // locator marks.
    s = {};
}

// Chooses the label to show as the head's own: the first in its list, unless the first route
// forbids it. The result points into the head and is valid only as long as the head is.
const rib_route_local_label_t *rib_edm_head_label(const rib_route_head_t *h)
{
    const rib_route_local_label_t *l = h && h->rw_lists ? h->rw_lists->labels : nullptr;
    if (!l)
        return nullptr;
    const rib_route_proto_t *r = h->routes;
    // A label from another protocol than the first route's is hidden when that route carries
    // either flag. A head without routes, or one whose protocols agree, shows its label whatever
    // the flags are.
    if (r && r->protoid != l->protoid && ((r->route_flags & (1u << 29)) || (r->ext_flags & 0x0008u)))
        return nullptr;
    return l;
}

// Unpacks a stored label set into a new array that the caller owns and must free. The return value
// is the number of elements; with 0 the output pointer is null, and a null set is accepted.
uint16_t rib_edm_algo_label_set_fill(const uint8_t *set, rib_edm_algo_label_set_t **out)
{
    *out = nullptr;
    uint16_t n = 0;
    if (set)
        memcpy(&n, set, 2);
    // The database never keeps more; a larger count is no set it wrote.
    if (n == 0 || n > RIB_ALGO_LABEL_MAX)
        return 0;
    auto *e = static_cast<rib_edm_algo_label_set_t *>(calloc(n, sizeof(rib_edm_algo_label_set_t)));
    if (!e)
        RIB_NOMEM();
    for (uint16_t i = 0; i < n; i++) {
        // The set starts with a 16-bit count, and its elements of 12 bytes begin at offset 4.
        // Element 2 is at 4 + 24 = 28, with its algorithm at 31, its label at 32 and its metric at
        // 36.
        const uint8_t *a = set + 4 + 12u * i;
        e[i].AlgorithmID = a[3];
        memcpy(&e[i].Label, a + 4, 4);
        memcpy(&e[i].Metric, a + 8, 4);
    }
    *out = e;
    return n;
}

// The head's local labels, in list order (the active one first).
zumet rib_edm_route_local_labels_fill(rib_db_t *db, const rib_route_head_t *h, coprin6_edm_route_t *rec)
{
    // The list is walked twice, first to size the array and then to fill it, so the head must not
    // change in between.
    uint32_t n = 0;
    for (const rib_route_local_label_t *l = h->rw_lists ? h->rw_lists->labels : nullptr; l; l = l->next)
        n++;
    if (!n)
        return 0;
    auto *out = static_cast<rib_edm_local_label_t *>(calloc(n, sizeof(rib_edm_local_label_t)));
    // Running out of memory here is returned as an error and does not go through RIB_NOMEM.
    // Nothing is attached to the record yet, so there is nothing to undo.
    if (!out)
        return 0xa2d28200u;
    rec->local_label_list.data = out;
    for (const rib_route_local_label_t *l = h->rw_lists->labels; l; l = l->next) {
        // The count grows as entries are begun, so rib_edm_route_bag_free covers just the entries
        // in use.
        rib_edm_local_label_t &e = out[rec->local_label_list.count++];
        char name[RIB_PROTO_NAME_LEN + 1] = {}, inst[RIB_PROTO_NAME_LEN + 1] = {};
        rib_db_proto_name_get(db, l->protoid, name, inst, sizeof name);
        e.ProtocolName = copy_text(name);
        e.ClientID = l->client_id;
        e.Stale = l->stale;
        e.Mirrored = l->mirrored;
        e.RedistOnly = l->redist_only;
        e.PreferAIB = (l->flags & RIB_LOCAL_LABEL_FLAG_PREFER_AIB) != 0;
        e.WithholdAdvertisement = (l->flags & RIB_LOCAL_LABEL_FLAG_WITHHOLD) != 0;
        e.Label = l->label;
        e.Distance = l->distance;
        e.Metric = l->metric;
        rib_edm_algo_label_set_t *algo = nullptr;
        e.NumberOfAlgorithmLabels = e.AlgorithmLabel.count = rib_edm_algo_label_set_fill(l->algo_labels, &algo);
        e.AlgorithmLabel.data = algo;
    }
    return 0;
}

zumet rib_edm_route_srv6_info_fill(rib_db_t *db, const rib_route_head_t *h, coprin6_edm_route_t *rec)
{
    // The list is reset first, so the early returns leave a valid empty one. This overwrites a
    // pointer without freeing it; call the function once per cleared record.
    rec->srv6_opcode_list.count = 0;
    rec->srv6_opcode_list.data = nullptr;
    if (!db || !h)
        return 0;
    const std::vector<sidmgr_rw_opcode> ops = sidmgr_rw_opcodes(db->tableid, h->prefix, h->prefix_length);
    if (ops.empty())
        return 0;
    auto *out = static_cast<rib_edm_srv6_rw_opcode_t *>(calloc(ops.size(), sizeof(rib_edm_srv6_rw_opcode_t)));
    if (!out)
        RIB_NOMEM();
    rec->srv6_opcode_list.data = out;
    for (const sidmgr_rw_opcode &o : ops) {
        // The entry is counted before it is filled. If the format lookup below fails, the zeroed
        // or partly filled entry is already inside the range that the free function walks.
        rib_edm_srv6_rw_opcode_t &e = out[rec->srv6_opcode_list.count++];
        rib_proto_t *p = nullptr;
        // For id 0xFFFF, or a protocol the table does not know, ProtocolName stays null while
        // ProtocolID still carries the number.
        if (o.protoid != 0xFFFF && rib_proto_lookup(&db->protos, o.protoid, &p) == 0 && p)
            e.ProtocolName = strdup(p->name);
        e.ClientID = o.client_id;
        e.ProtocolID = o.protoid;
        e.LocatorID = o.locator_id;
        e.SIDOpcode = o.opcode;
        // An unknown format ends the fill with the list half built and still attached. The caller
        // must call rib_edm_route_bag_free on error, as both callers here do.
        if (zumet rc = (zumet)srv6_mgmt_util_edm_fmt_bag_fill(o.format, &e.SRv6Format.Type, &e.SRv6Format.Description,
                                                              &e.SRv6Format.DetailedDesc);
            rc != 0)
            return rc;
        srv6_mgmt_util_edm_endpoint_bag_fill(o.behavior, &e.SRv6EndpointBehavior.Type,
                                             &e.SRv6EndpointBehavior.Description);
        e.Stale = o.stale;
        e.Mirrored = o.mirrored;
        e.DelayedDelete = 0;
    }
    return 0;
}

void rib_edm_route_srv6_endpoint_fill(coprin6_edm_route_t *rec, const rib_route_proto_t *r)
{
    // A route without an endpoint function is not an endpoint, and its SRv6 fields remain as they
    // were.
    if (!r || !r->srv6_func)
        return;
    rib_edm_route_srv6_info_t &s = rec->SRv6Info;
    s.IsSRv6Endpoint = 1;
    srv6_mgmt_util_edm_endpoint_bag_fill(r->srv6_func, &s.SRv6EndpointBehavior.Type, &s.SRv6EndpointBehavior.Description);
    // The format the route was added with; a code the library does not
    // know leaves the record's format empty.
    srv6_mgmt_util_edm_fmt_bag_fill(r->sid_format, &s.SRv6Format.Type, &s.SRv6Format.Description,
                                    &s.SRv6Format.DetailedDesc);
}

namespace {
// The head's IID rewrite elements, in list order.
zumet iid_list_fill(rib_db_t *db, const rib_route_head_t *h, coprin6_edm_route_t *rec)
{
    uint32_t n = 0;
    rib_iid_rw_attr_t *a = nullptr;
    if (zumet rc = rib_edm_route_iid_attrs_get(db, h, &n, &a); rc != 0)
        return rc;
    // The array is released even when the count is 0; free accepts a null pointer in case none was
    // allocated.
    if (!n) {
        free(a);
        return 0;
    }
    auto *out = static_cast<rib_edm_iid_rw_t *>(calloc(n, sizeof(rib_edm_iid_rw_t)));
    if (!out)
        RIB_NOMEM();
    for (uint32_t i = 0; i < n; i++) {
        rib_edm_iid_rw_t &e = out[i];
        e.ProtocolName = a[i].proto_name;  // the list takes the name
        e.ClientID = a[i].client_id;
        e.ProtocolID = a[i].protoid;
        e.IIDValue = a[i].iid;
        e.ReferenceCount = a[i].ref_cnt;
        e.Stale = a[i].stale;
        e.Mirrored = a[i].mirrored;
    }
    // Frees the array alone. The names inside now belong to the record's list, which releases them
    // in rib_edm_route_bag_free.
    free(a);
    rec->iid_list.data = out;
    rec->iid_list.count = n;
    return 0;
}
}  // namespace

// Fills a record with the head's identity and its rewrites only: local labels, SRv6 opcodes and
// IIDs, without route attributes or paths. On error the record has been emptied, so the caller
// frees it only after success.
zumet rib_edm_route_rewrites_fill(rib_db_t *db, const rib_route_head_t *h, uint16_t protoid, coprin6_edm_route_t *rec)
{
    *rec = {};
    memcpy(rec->Prefix, h->prefix, rib_db_afi() == 1 ? 4 : 16);
    rec->PrefixLength = h->prefix_length;
    // RouteVersion keeps the low 32 bits of the head's version while TblVersion receives the value
    // itself, so the two can differ once the version passes 4294967295.
    rec->RouteVersion = (uint32_t)h->version;
    rec->TblVersion = h->version;
    rec->ProtocolID = protoid;
    zumet rc = rib_edm_route_local_labels_fill(db, h, rec);
    // Each step runs only if the one before it succeeded, and the first failure is the code
    // returned.
    if (rc == 0)
        rc = rib_edm_route_srv6_info_fill(db, h, rec);
    if (rc == 0)
        rc = iid_list_fill(db, h, rec);
    if (rc != 0)
        rib_edm_route_bag_free(rec);
    return rc;
}

// Fills the record from the route's own path list, or with no paths for a null route. backup_mode
// turns composition off, so such a caller gets r's paths and never those of the routes shown in
// its place.
zumet rib_edm_route_fill(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r, bool per_proto,
                         coprin6_edm_route_t *rec, bool backup_mode)
{
    return rib_edm_route_fill_paths(db, h, r, per_proto, r && r->pl ? r->pl->paths : nullptr,
                                    rib_edm_proute_path_count(r), rec, !backup_mode);
}

namespace {
// The routes whose paths the table form shows in place of r's own (0: r's):
// a diversion head's diversion routes, or the two active routes of the
// head r is first of.
int composed_routes(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r,
                    const rib_route_proto_t *out[2], bool *diversion)
{
    *diversion = false;
    if ((h->flags & RIB_HEAD_FLAG_DIVERSION) && !rib_route_head_first_proute_flagged(h)) {
        // A diversion head whose first route is not flagged itself is settled here: either its
        // diversion routes are shown or the answer is 0. It does not fall through to the test for
        // two active routes.
        if (int n = rib_server_get_diversion_proutes(db, h, out)) {
            *diversion = true;
            return n;
        }
        return 0;
    }
    // Composition belongs to the first route's record. The head's other routes show their own
    // paths, otherwise the same paths would appear under several routes.
    if (r != h->routes)
        return 0;
    // Only a full pair is composed; with a single active route r's own list is already the right
    // one.
    return rib_server_redist_get_active_proutes(db, h, out) == 2 ? 2 : 0;
}
}  // namespace

// The full fill behind both the table form and the per-protocol form. Head fields come first, then
// route fields, then the table form's extras, then the paths. rec is overwritten at the start, so
// it must own nothing on entry; after an error nothing is left to free.
zumet rib_edm_route_fill_paths(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r, bool per_proto,
                               const rib_path_t *paths, uint32_t n, coprin6_edm_route_t *rec, bool compose)
{
    *rec = {};
    memcpy(rec->Prefix, h->prefix, rib_db_afi() == 1 ? 4 : 16);
    rec->PrefixLength = h->prefix_length;
    rec->RouteVersion = (uint32_t)h->version;
    rec->TblVersion = h->version;
    const uint64_t now = rib_get_timestamp();
    // Zero when the head has no time or one at or after now, which keeps the unsigned difference
    // from wrapping. Whole seconds are kept, so 1999999999 ns counts as 1.
    rec->RouteAge = h->modify_time && now > h->modify_time ? (uint32_t)((now - h->modify_time) / 1000000000u) : 0;
    rec->RouteModifyTime = h->modify_time ? rib_timestamp_to_realtime(h->modify_time) : 0;
    rec->PrivateFlags = h->flags;
    rec->RouteLabel = k_no_label;
    rec->prefix_feid = k_no_feid;
    if (zumet rc = rib_edm_route_local_labels_fill(db, h, rec); rc != 0)
        return rc;
    // A head without a route is still a valid record, with prefix, versions, age and local labels.
    // RouteLabel and prefix_feid then keep their presets.
    if (!r)
        return 0;
    rib_edm_route_prefix_feid_fill(rec, db, r);
    rib_edm_route_srv6_endpoint_fill(rec, r);
    char name[RIB_PROTO_NAME_LEN + 1] = {}, inst[RIB_PROTO_NAME_LEN + 1] = {};
    rib_db_proto_name_get(db, r->protoid, name, inst, sizeof name);
    rec->ProtocolName = copy_text(name);
    rec->Instance = copy_text(inst);
    rec->ProtocolID = r->protoid;
    rec->ClientID = r->client_id;
    rec->RouteType = r->route_type;
    rec->Priority = r->priority;
    rec->Flags = r->route_flags;
    rec->ExtendedFlags = r->ext_flags;
    rec->Tag = r->tag;
    rec->Distance = r->distance;
    rec->Metric = r->metric;
    rec->AttributeIdentity = r->attr_id;
    rec->TrafficIndex = r->traffic_index;
    rec->RoutePrecedence = r->route_precedence;
    rec->QosGroup = r->qos_group;
    rec->FlowTag = r->flow_tag;
    rec->FwdClass = r->fwd_class;
    rec->PICCount = (uint8_t)r->pic_count;
    rec->PrivateFlags2 = r->priv_flags;
    // The active route is the first on the head's list, so the mark is found by comparing
    // addresses. r must be the head's own entry and not a copy of it.
    rec->Active = h->routes == r;
    rec->NoFIBRedist = (r->priv_flags & RIB_PROUTE_PRIV_NO_FIB_REDIST) || (r->ext_flags & 0x1000u);
    rec->FlexibleAlgorithm = r->flex_algo;
    // Rewrites, label, AFT data and the locator mark are filled for the table form only; a
    // per-protocol record leaves them at their cleared or preset values.
    if (!per_proto) {
        zumet rc = rib_edm_route_srv6_info_fill(db, h, rec);
        if (rc == 0)
            rc = iid_list_fill(db, h, rec);
        if (rc != 0) {
            rib_edm_route_bag_free(rec);
            return rc;
        }
        // A remote locator's route carries its algorithm as the SRv6 one.
        if (r->ext_flags & 0x4u) {
            rec->SRv6Info.IsSRv6Locator = 1;
            rec->SRv6Info.SRv6LocatorAlgo = r->flex_algo;
        }
        rec->Version = rec->RouteVersion;
        rec->Mirrored = (r->priv_flags & RIB_PROUTE_PRIV_MIRRORED) != 0;
        // Two 2-bit fields share type_bits: bits 0 and 1 give the SVD type, bits 2 and 3 the L2
        // route type. A value of 6 splits into 2 and 1.
        rec->SVDType = r->type_bits & 3u;
        rec->L2RouteType = r->type_bits >> 2 & 3u;
        // The one label chosen for the head. It appears besides the complete list of local labels
        // filled earlier, and when it is hidden RouteLabel keeps k_no_label.
        if (const rib_route_local_label_t *l = rib_edm_head_label(h)) {
            rec->RouteLabel = l->label;
            rib_edm_algo_label_set_t *algo = nullptr;
            rec->NumberOfAlgorithmLabels = rec->AlgorithmLabel.count = rib_edm_algo_label_set_fill(l->algo_labels, &algo);
            rec->AlgorithmLabel.data = algo;
        }
        if (r->aft) {
            rec->HasAFT = 1;
            rec->AFT.AFT_ID = r->aft->aft_id;
            rec->AFT.VRF_ID = r->aft->vrf_id;
            rec->AFT.TransactionID = r->aft->transaction_id;
            char vrf[RIB_EDM_VRF_NAME_MAX + 1];
            rec->AFT.VRFName = copy_text(
                rib_get_vrf_name_from_vrf_id(rib_edm_process_name(), r->aft->vrf_id, vrf, sizeof vrf) == 0 ? vrf
                                                                                                          : "Unknown VRF");
        }
    }
    rec->PathsCount = n;
    // The tail is carried across the calls below, so the paths of two composed routes form one
    // chain in the order of the routes.
    coprin6_edm_path_t **tail = &rec->RoutePath;
    const rib_route_proto_t *routes[2] = {};
    bool diversion = false;
    // A return of 0 means that the caller's paths are shown; otherwise they are ignored and the
    // lists of the returned routes are used instead.
    const int nroutes = compose && !per_proto ? composed_routes(db, h, r, routes, &diversion) : 0;
    if (nroutes) {
        // The count is of the records the walks make: each walk lowers it
        // by what it passes over.
        rec->PathsCount = 0;
        // Starts from the full length of the lists. With 3 and 2 paths the count is 5, and if one
        // of the second route's paths is no backup, the walk lowers it to 4.
        for (int k = 0; k < nroutes; k++)
            rec->PathsCount += rib_edm_proute_path_count(routes[k]);
        if (diversion) {
            rec->Diversion = 1;
            char name[RIB_PROTO_NAME_LEN + 1] = {}, inst[RIB_PROTO_NAME_LEN + 1] = {};
            // With two diversion routes, the last one returned gives the name.
            rib_db_proto_name_get(db, routes[nroutes - 1]->protoid, name, inst, sizeof name);
            free(rec->DiversionProtoName);
            rec->DiversionProtoName = copy_text(name);
        }
    }
    // Runs once over the caller's paths when nothing is composed, or once for each composed route
    // with that route's own list.
    for (int k = 0; k < (nroutes ? nroutes : 1); k++) {
        const rib_route_proto_t *q = nroutes ? routes[k] : r;
        const rib_path_t *list = nroutes ? (q->pl ? q->pl->paths : nullptr) : paths;
        const uint32_t count = nroutes ? rib_edm_proute_path_count(q) : n;
        // The second active route adds its backups only.
        const bool backup_only = nroutes && !diversion && k == 1;
        if (zumet rc = rib_edm_pathlist_paths_fill(list, count, q, rec, nullptr, db, &tail, false, backup_only);
            rc != 0) {
            // Paths linked before the failure hang on rec, so this one call releases them together
            // with the names, labels and rewrites.
            rib_edm_route_bag_free(rec);
            return rc;
        }
    }
    // The per-protocol chain reads in reverse order.
    if (per_proto) {
        // Reverses the chain in place by moving each node to the front of rev, so paths a, b, c
        // come out as c, b, a. The tail pointer is no longer valid for appending after this.
        coprin6_edm_path_t *rev = nullptr;
        for (coprin6_edm_path_t *p = rec->RoutePath; p;) {
            coprin6_edm_path_t *next = p->next;
            p->next = rev;
            rev = p;
            p = next;
        }
        rec->RoutePath = rev;
    }
    return 0;
}

// Appends one record per path to the chain at *tail and moves the tail along, so calls can follow
// one another. rec supplies the count to lower and takes the diversion distance. After an error
// the caller still has to free the chain.
zumet rib_edm_pathlist_paths_fill(const rib_path_t *paths, uint32_t n, const rib_route_proto_t *r,
                                  coprin6_edm_route_t *rec, uint32_t *counter, rib_db_t *db,
                                  coprin6_edm_path_t ***tail, bool skip_flagged, bool backup_only)
{
    for (uint32_t i = 0; i < n; i++) {
        const rib_path_t &p = paths[i];
        // Two separate filters: skip_flagged leaves out paths with one flag, and backup_only keeps
        // just the paths that have the other. A path passed over gets no record.
        if ((skip_flagged && (p.pub_flags & 0x100u)) || (backup_only && !(p.pub_flags & 0x10u))) {
            // The test for zero keeps the unsigned count from wrapping for a caller that did not
            // preset it.
            if (rec->PathsCount)
                rec->PathsCount--;
            continue;
        }
        auto *pr = static_cast<coprin6_edm_path_t *>(calloc(1, sizeof(coprin6_edm_path_t)));
        if (!pr)
            RIB_NOMEM();
        // The path fill has already released the contents of a failed record, so only the struct
        // is freed. The detailed code is replaced by one fixed error code.
        if (rib_edm_path_bag_fill(db, r, &p, pr) != 0) {
            free(pr);
            return 0xa2d28200u;
        }
        // If several paths carry the diversion flag, the last one's route sets the distance.
        if (r && (p.pub_flags & RIB_PATH_PUB_DIVERSION))
            rec->DiversionDistance = r->distance;
        **tail = pr;
        *tail = &pr->next;
        // The counter is optional, and it counts the records made, not the paths visited.
        if (counter)
            (*counter)++;
    }
    return 0;
}

// Encodes the head with the route's quarantined paths in place of the route's own list. The paths
// are copied into local vectors first, so the fill works on private data. Without a route the
// record has no paths.
zumet rib_edm_route_quarantine_bag_encode(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r,
                                          void **buf, uint32_t *len)
{
    std::vector<rib_path_t> paths;
    // Handed to the copy next to the path array and kept in scope until the fill is over; do not
    // narrow its lifetime to that of the copy call.
    std::vector<std::vector<uint8_t>> attrs;
    if (r)
        rib_loop_quarantined_path_copy(db->tableid, h, r, &paths, &attrs);
    coprin6_edm_route_t rec;
    if (zumet rc = rib_edm_route_fill_paths(db, h, r, false, paths.data(), (uint32_t)paths.size(), &rec); rc != 0)
        return rc;
    // The record is freed whether or not the encoding worked, and its result is returned. After a
    // failed fill no free is needed, because the fill has cleaned up after itself.
    zumet rc = bag_encode(buf, len, &rec, rib_edm_desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag));
    rib_edm_route_bag_free(&rec);
    return rc;
}

// The per-protocol form: no rewrites or AFT data, no composition, and the path chain in reverse
// order.
zumet rib_edm_proto_route_bag_encode(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r, void **buf,
                                     uint32_t *len)
{
    return rib_edm_route_bag_encode(db, h, r, true, buf, len);
}

// Fill, encode, free: the record exists only inside this call, and what the caller receives is the
// encoded buffer and its length. If the fill fails, buf and len are not written.
zumet rib_edm_route_bag_encode(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r, bool per_proto,
                               void **buf, uint32_t *len, bool backup_mode)
{
    coprin6_edm_route_t rec;
    if (zumet rc = rib_edm_route_fill(db, h, r, per_proto, &rec, backup_mode); rc != 0)
        return rc;
    zumet rc = bag_encode(buf, len, &rec, rib_edm_desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag));
    rib_edm_route_bag_free(&rec);
    return rc;
}

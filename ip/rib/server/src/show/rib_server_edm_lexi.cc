// Show data of a table's routes named by printable address and decimal
// length in the table's prefix order, and of the protocols that advertise
// a route.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "addr_text.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_interface_name.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"
#include "rib_vpn_attr.h"
#include "rib_vpn_attr_show.h"

namespace {
int lexi_af() { return rib_db_afi() == 1 ? AF_INET : AF_INET6; }

// A route whose first protocol route has flag bit 0 is passed over at the
// start unless one of its paths goes over a loopback interface.
bool rib_edm_lexi_route_skip(const rib_route_head_t *h)
{
    const rib_route_proto_t *r = h->routes;
    if (!r || !(r->route_flags & 1u))
        return false;
    const uint32_t n = rib_edm_proute_path_count(r);
    for (uint32_t i = 0; i < n; i++)
        if (strncmp(interface_name(r->pl->paths[i].ifh, 1), "Loopback", 7) == 0)
            return false;
    return true;
}

rib_route_head_t *lexi_from(rib_db_t *db, rib_route_head_t *h)
{
    while (h && rib_edm_lexi_route_skip(h))
        h = rib_server_db_lookup_next_route(db, h);
    return h;
}
rib_route_head_t *rib_edm_lexi_first_route(rib_db_t *db) { return lexi_from(db, rib_server_db_lookup_first_route(db)); }
rib_route_head_t *rib_edm_lexi_next_route(rib_db_t *db, const uint8_t *addr, uint32_t len)
{
    return lexi_from(db, rib_server_db_lookup_next_route_by_prefix(db, addr, len));
}

struct lexi_keys {
    uint8_t addr[16] = {};
    int32_t len = 0;
    bool zero = true;
};

// Address text of the server's family and a signed length whose size is
// checked before it is negated or used.
zumet lexi_keys_get(const backend_args_t *args, lexi_keys *k)
{
    if (!args || args->nkeys < 3 || (args->wildcard_mask >> 2 & 1) || !args->keys[2])
        return DRAVO_ERR_BAD_REQUEST;
    const char *a = rib_edm_key_text(args, 1);
    if (!a || inet_pton(lexi_af(), a, k->addr) != 1)
        return DRAVO_ERR_NOT_FOUND;
    k->len = (int32_t)*static_cast<const uint32_t *>(args->keys[2]);
    const int64_t mag = k->len < 0 ? -(int64_t)k->len : k->len;
    if (mag > (int64_t)rib_db_max_prefix_len())
        return DRAVO_ERR_BAD_REQUEST;
    k->zero = std::all_of(k->addr, k->addr + 16, [](uint8_t b) { return b == 0; });
    return 0;
}

rib_route_head_t *lexi_start(rib_db_t *db, const lexi_keys &k, bool get)
{
    if (k.len < 0) {
        const uint32_t len = (uint32_t)(-(int64_t)k.len);
        rib_route_head_t *h = rib_server_db_lookup_exact_route(db, k.addr, len);
        return h ? h : rib_edm_lexi_next_route(db, k.addr, len);
    }
    if (k.len > 0)
        return rib_edm_lexi_next_route(db, k.addr, (uint32_t)k.len);
    if (k.zero)
        return rib_edm_lexi_first_route(db);
    return get ? rib_server_db_lookup_longest_match(db, k.addr, rib_db_max_prefix_len()) : nullptr;
}

// The advertisement record of element a of a route in table db.
zumet rib_edm_advert_bag_encode(void **buf, uint32_t *len, const rib_route_advertisement_t *a, rib_db_t *db)
{
    coprin6_edm_advert_t rec{};
    rec.ProtocolID = a->protoid;
    rec.ClientID = a->client_id;
    const uint32_t n = std::min<uint32_t>(a->comm_count, RIB_ADV_MAX_COMMS);
    rec.NumberOfExtendedCommunities = n;
    for (uint32_t i = 0; i < n; i++)
        memcpy(rec.ExtendedCommunities + 8 * i, a->comms[i], 8);
    rec.protocol_opaque_flags = (uint8_t)a->opaque_flags;
    rec.protocol_opaque = a->opaque_value;
    char name[RIB_PROTO_NAME_LEN + 1] = {}, inst[RIB_PROTO_NAME_LEN + 1] = {};
    rib_db_proto_name_get(db, a->protoid, name, inst, sizeof name);
    char both[2 * RIB_PROTO_NAME_LEN + 2];
    snprintf(both, sizeof both, "%s/%s", name, inst);
    // The record keeps the first 40 characters, terminated.
    snprintf(reinterpret_cast<char *>(rec.instance_name), sizeof rec.instance_name, "%.40s", both);
    return bag_encode(buf, len, &rec, rib_edm_desc(&coprin6_edm_advert_bag, &coprin4_edm_advert_bag));
}

// The route of the advertisement keys 4 (address) and 5 (length).
zumet advert_route(const backend_args_t *args, rib_edm_db_hold *h, rib_route_head_t **head)
{
    const char *a = rib_edm_key_text(args, 4), *l = rib_edm_key_text(args, 5);
    if (!a || !*a || !l)
        return DRAVO_ERR_NOT_FOUND;
    uint8_t addr[16];
    if (zumet rc = rib_edm_addr_key(a, addr); rc != 0)
        return rc;
    uint32_t len = 0;
    if (zumet rc = rib_edm_prefix_len_key(l, &len); rc != 0)
        return rc;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    if (zumet rc = rib_db_lookup(tableid, &h->db, 0, h->caller); rc != 0)
        return rc;
    *head = len ? rib_server_db_lookup_exact_route(h->db, addr, len)
                : rib_server_db_lookup_longest_match(h->db, addr, rib_db_max_prefix_len());
    return *head ? 0 : DRAVO_ERR_NOT_FOUND;
}
}  // namespace

zumet rib_edm_table_route_get_lexi(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 3)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    lexi_keys k;
    if (zumet rc = lexi_keys_get(args, &k); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_table_route_get_lexi");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_route_head_t *head = lexi_start(h.db, k, true);
    if (!head || !head->routes)
        return DRAVO_ERR_NOT_FOUND;
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = rib_edm_route_bag_encode(h.db, head, head->routes, false, &buf, &len); rc != 0)
        return rc;
    rib_edm_get_reply(info, buf, len);
    return 0;
}

zumet rib_edm_table_route_get_lexi_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 3)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    lexi_keys k;
    if (zumet rc = lexi_keys_get(args, &k); rc != 0)
        return rc;
    const bool dbg = rib_debug_on(RIB_DEBUG_EDM);
    const char *pre = dbg ? rib_debug_pre(RIB_DEBUG_EDM, nullptr) : "";
    if (dbg) {
        const char *a = rib_edm_key_text(args, 1);
        rib_debug_line(RIB_DEBUG_EDM, "%s route name %s, prefix_len %d", pre, a, (int)k.len);
        if (k.len < 0)
            rib_debug_line(RIB_DEBUG_EDM, "%s route name %s, prefix_len %d", pre, a, (int)-k.len);
    }
    rib_edm_db_hold h("rib_edm_table_route_get_lexi_datalist");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_datalist_create(&list); rc != 0)
        return rc;
    const uint32_t page = rib_edm_page(args);
    uint32_t n = 0;
    rib_route_head_t *first = lexi_start(h.db, k, false);
    if (dbg) {
        if (!first)
            rib_debug_line(RIB_DEBUG_EDM, "%s first_route == NULL, Error returned %s, line no %d", pre,
                           zumet_strerror(DRAVO_ERR_NOT_FOUND), __LINE__);
        else if (k.len > 0)
            rib_debug_line(RIB_DEBUG_EDM, "%s first route not null &length not zero", pre);
        else if (k.len == 0)
            rib_debug_line(RIB_DEBUG_EDM, "%s prefix_len 0", pre);
    }
    for (rib_route_head_t *head = first; head && n < page; head = rib_server_db_lookup_next_route(h.db, head)) {
        char text[INET6_ADDRSTRLEN] = {}, name[100];
        inet_ntop(lexi_af(), head->prefix, text, sizeof text);
        snprintf(name, sizeof name, "%s,%d", text, (int)head->prefix_length);
        void *buf = nullptr;
        uint32_t len = 0;
        zumet rc = rib_edm_route_bag_encode(h.db, head, head->routes, false, &buf, &len);
        if (rc == 0)
            rc = dravo_edm_datalist_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
        free(buf);
        if (rc != 0) {
            if (dbg)
                rib_debug_line(RIB_DEBUG_EDM, "%s Error returned %s, line no %d", pre, zumet_strerror(rc), __LINE__);
            dravo_edm_datalist_free(list);
            return rc;
        }
        if (dbg)
            rib_debug_line(RIB_DEBUG_EDM, "%s -----------> prefix_string = %s, item = %s", pre, text, name);
        n++;
    }
    if (dbg)
        rib_debug_line(RIB_DEBUG_EDM, "%s item count = %d", pre, (int)n);
    info->list = list;
    return 0;
}

zumet rib_edm_table_route_advert_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 7)
        return DRAVO_ERR_BAD_REQUEST;
    // The whole number decides: 65536 is no protocol 0.
    uint64_t proto = 0;
    const char *p = rib_edm_key_text(args, 6);
    if (!p || !rib_edm_parse_dec(p, &proto) || proto >= 96)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h("rib_edm_table_route_advert_get");
    rib_route_head_t *head = nullptr;
    if (zumet rc = advert_route(args, &h, &head); rc != 0)
        return rc;
    for (const rib_route_advertisement_t *a = head->adverts; a; a = a->next) {
        if (a->protoid != proto)
            continue;
        void *buf = nullptr;
        uint32_t len = 0;
        if (zumet rc = rib_edm_advert_bag_encode(&buf, &len, a, h.db); rc != 0)
            return rc;
        rib_edm_get_reply(info, buf, len);
        return 0;
    }
    return DRAVO_ERR_NOT_FOUND;
}

zumet rib_edm_table_route_advert_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 6)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h("rib_edm_table_route_advert_datalist");
    rib_route_head_t *head = nullptr;
    if (zumet rc = advert_route(args, &h, &head); rc != 0)
        return rc;
    if (!head->adverts)
        return 0;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_datalist_create(&list); rc != 0)
        return rc;
    for (const rib_route_advertisement_t *a = head->adverts; a; a = a->next) {
        char name[16];
        snprintf(name, sizeof name, "%d", (int)a->protoid);
        void *buf = nullptr;
        uint32_t len = 0;
        zumet rc = rib_edm_advert_bag_encode(&buf, &len, a, h.db);
        if (rc == 0)
            rc = dravo_edm_datalist_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
        free(buf);
        if (rc != 0) {
            dravo_edm_datalist_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}

namespace {
// Kinds of the VPN attribute database by registration tag 100..117.
uint32_t rib_edm_vpnattrs_kind_from_tag(uint32_t tag)
{
    static const uint32_t k_kinds[18] = {1, 2, 0, 0, 0, 0, 0, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    return tag >= 100 && tag <= 117 ? k_kinds[tag - 100] : 0;
}

uint32_t va32(const uint8_t *v, size_t off)
{
    uint32_t x;
    memcpy(&x, v + off, 4);
    return x;
}
uint64_t va64(const uint8_t *v, size_t off)
{
    uint64_t x;
    memcpy(&x, v + off, 8);
    return x;
}

// A text field of the database's show form of a value.
const char *va_text(const rib_vpn_attr_edm_rec &r, const char *name)
{
    for (uint32_t i = 0; i < r.num; i++)
        if (r.field[i].name && strcmp(r.field[i].name, name) == 0)
            return r.field[i].text;
    return "";
}

// The show record of an attribute of a kind, from its value.
zumet vpnattr_encode(uint32_t kind, const rib_vpn_attrib_t *a, void **buf, uint32_t *len)
{
    rib_vpn_attr_edm_rec text;
    if (zumet rc = rib_vpn_attribute_edm_encode(kind, a, &text); rc != 0)
        return rc;
    const uint8_t *v = a->value;
    const uint32_t refs = a->u.rib_ext.ref_count;
    switch (kind) {
    case 1: {
        rib_edm_extcomms_t r{};
        memcpy(r.ext_comm, v, 8);
        r.ref_count = refs;
        return bag_encode(buf, len, &r, &rib_edm_extcomms_bag);
    }
    case 2: {
        rib_edm_mvpnattr_t r{};
        memcpy(r.MVPNAttribute, v, 24);
        r.ref_count = refs;
        return bag_encode(buf, len, &r, &rib_edm_mvpnattr_bag);
    }
    case 8: {
        rib_edm_nnh_attr_t r{};
        r.NnhAttribute.value.disc = v[0] == 1 || v[0] == 2 ? v[0] : 0;
        r.NnhAttribute.value.u.Address = va32(v, 4);
        r.RefCount = refs;
        return bag_encode(buf, len, &r, &rib_edm_nnh_attr_bag);
    }
    case 9: {
        rib_edm_intf_index_attr_t r{va32(v, 0), refs};
        return bag_encode(buf, len, &r, &rib_edm_intf_index_attr_bag);
    }
    case 10: {
        rib_edm_srv6_carrier_attr_t r{};
        memcpy(r.CarrierAttributeInfo.CarrierAddress, v, 16);
        r.CarrierAttributeInfo.CarrierLen = v[16];
        r.CarrierAttributeInfo.NumSIDsInCarrier = (uint8_t)(va32(v, 20) & 7);
        r.CarrierAttributeInfo.MetaData = va32(v, 20);
        r.RefCount = refs;
        return bag_encode(buf, len, &r, &rib_edm_srv6_carrier_attr_bag);
    }
    case 11: {
        rib_edm_iid_attr_t r{};
        memcpy(r.IID, v + 4, 16);
        r.IIDPrefixLength = v[21];
        r.RefCount = refs;
        r.IIDValue = va32(v, 0);
        r.InternalIDContextType = va32(v, 24);
        return bag_encode(buf, len, &r, &rib_edm_iid_attr_bag);
    }
    case 12: {
        rib_edm_l2_info_attr_t r{va32(v, 0), va32(v, 4), refs, va32(v, 8), va32(v, 12)};
        return bag_encode(buf, len, &r, &rib_edm_l2_info_attr_bag);
    }
    case 13: {
        rib_edm_via_srv6_sid_attr_t r{};
        memcpy(r.ViaSRv6_SID.SID, v, 16);
        r.ViaSRv6_SID.ResolutionLength = v[16];
        r.RefCount = refs;
        return bag_encode(buf, len, &r, &rib_edm_via_srv6_sid_attr_bag);
    }
    case 14: {
        rib_edm_vpnpath_info_attr_t r{};
        uint32_t labels[10];
        const uint32_t n = std::min<uint32_t>(va32(v, 8), 10);
        for (uint32_t i = 0; i < n; i++)
            labels[i] = va32(v, 12 + 4 * i);
        r.TunnelID = va32(v, 0);
        r.BindingLabel = va32(v, 4);
        r.Labels.count = n;
        r.Labels.data = n ? labels : nullptr;
        r.RefCount = refs;
        return bag_encode(buf, len, &r, &rib_edm_vpnpath_info_attr_bag);
    }
    case 15: {
        rib_edm_path_grouping_id_attr_t r{va32(v, 0), refs};
        return bag_encode(buf, len, &r, &rib_edm_path_grouping_id_attr_bag);
    }
    case 16: {
        const uint32_t f = va32(v, 0);
        rib_edm_ip_tunnel_info_attr_t r{};
        r.AutoCreated = f & 1;
        r.TunnelType = const_cast<char *>(va_text(text, "TunnelType"));
        r.HasEVNI = f >> 1 & 1;
        r.eVNI = va32(v, 4) & 0xFFFFFF;
        r.HasTunnelID = f >> 3 & 1;
        r.TunnelID = va32(v, 12);
        r.RefCount = refs;
        r.HasVNI = f >> 2 & 1;
        r.VNI = va32(v, 8) & 0xFFFFFF;
        r.HasRTEP_ID = f >> 4 & 1;
        r.RTEP_ID = va64(v, 16);
        return bag_encode(buf, len, &r, &rib_edm_ip_tunnel_info_attr_bag);
    }
    case 17: {
        rib_edm_via_aft_id_attr_t r{};
        r.AFT_ID = va64(v, 0);
        r.VRF_ID = va32(v, 8);
        r.Type = va32(v, 12);
        r.RefCount = refs;
        r.VRFName = const_cast<char *>(va_text(text, "VRFName"));
        return bag_encode(buf, len, &r, &rib_edm_via_aft_id_attr_bag);
    }
    case 18: {
        rib_edm_sl_id_info_attr_t r{v[0], va32(v, 4), refs};
        return bag_encode(buf, len, &r, &rib_edm_sl_id_info_attr_bag);
    }
    default:
        return DRAVO_ERR_NOT_FOUND;
    }
}

bool key_wild(const backend_args_t *args, uint32_t k) { return k >= args->nkeys || (args->wildcard_mask >> k & 1); }

// An attribute's name as a path key: names hold blanks, which a path
// carries encoded. 0 with the text, or the decoder's code.
zumet vpnattr_path_key(const backend_args_t *args, std::string *out)
{
    char *text = nullptr;
    if (zumet rc = dravo_string_decode(rib_edm_key_text(args, 0), &text, nullptr); rc != 0)
        return rc;
    *out = text;
    free(text);
    return 0;
}

zumet rib_edm_vpnattrs_list_common(uint32_t kind, bool data, dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!kind || !info)
        return DRAVO_ERR_BAD_REQUEST;
    if (!rib_vpn_attrib_db_initialized(kind))
        return DRAVO_ERR_NOT_FOUND;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = data ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list); rc != 0)
        return rc;
    auto fail = [&](zumet rc) {
        data ? dravo_edm_datalist_free(list) : dravo_edm_list_free(list);
        return rc;
    };
    const uint32_t n = rib_edm_page(args);
    const bool from_start = args->start && *args->start;
    std::string path_key;
    if (!from_start && !key_wild(args, 0))
        if (zumet rc = vpnattr_path_key(args, &path_key); rc != 0)
            return fail(rc);
    const char *text = from_start ? args->start : path_key.empty() ? nullptr : path_key.c_str();
    uint8_t *key = nullptr;
    if (text)
        if (zumet rc = rib_vpn_attribute_build_edm_key(kind, args, text, &key); rc != 0)
            return fail(rc);
    rib_vpn_attrib_db_walk_begin(kind);
    rib_vpn_attrib_t *a = nullptr;
    if (key) {
        int next = 0;
        a = rib_vpn_attrib_get_greater_equal(kind, key, &next);
        // Continued from a start name, the attribute it names was listed.
        if (a && from_start && memcmp(a->value, key, rib_vpn_attrib_value_size(kind)) == 0)
            a = rib_vpn_attrib_db_get_next(kind, a);
        free(key);
    } else {
        a = rib_vpn_attrib_db_get_first(kind);
    }
    uint32_t added = 0;
    zumet rc = 0;
    for (; a; a = rib_vpn_attrib_db_get_next(kind, a)) {
        if (added == n) {
            dravo_edm_list_set_more_flag(list);
            break;
        }
        char *name = nullptr;
        if ((rc = rib_vpn_attribute_build_edm_name(kind, a, &name)) != 0)
            break;
        if (data) {
            void *buf = nullptr;
            uint32_t len = 0;
            if ((rc = vpnattr_encode(kind, a, &buf, &len)) == 0)
                rc = dravo_edm_datalist_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
            free(buf);
        } else {
            rc = dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0);
        }
        free(name);
        if (rc != 0)
            break;
        added++;
    }
    rib_vpn_attrib_db_walk_done(kind);
    if (rc != 0)
        return fail(rc);
    info->list = list;
    return 0;
}
}  // namespace

zumet rib_edm_vpnattrs_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_NOT_FOUND;
    const uint32_t kind = rib_edm_vpnattrs_kind_from_tag(args->tag);
    std::string text;
    if (!kind || !rib_vpn_attrib_db_initialized(kind) || key_wild(args, 0) || vpnattr_path_key(args, &text) != 0 ||
        text.empty())
        return DRAVO_ERR_NOT_FOUND;
    uint8_t *key = nullptr;
    if (rib_vpn_attribute_build_edm_key(kind, args, text.c_str(), &key) != 0)
        return DRAVO_ERR_NOT_FOUND;
    // Held while encoding: a path that goes may free the value meanwhile.
    rib_vpn_attrib_db_walk_begin(kind);
    rib_vpn_attrib_t *a = rib_vpn_attrib_find(kind, key);
    free(key);
    void *buf = nullptr;
    uint32_t len = 0;
    const bool found = a && vpnattr_encode(kind, a, &buf, &len) == 0;
    rib_vpn_attrib_db_walk_done(kind);
    if (!found)
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_get_reply(info, buf, len);
    return 0;
}

zumet rib_edm_vpnattrs_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!args)
        return DRAVO_ERR_BAD_REQUEST;
    return rib_edm_vpnattrs_list_common(rib_edm_vpnattrs_kind_from_tag(args->tag), false, info, args);
}

zumet rib_edm_vpnattrs_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!args)
        return DRAVO_ERR_BAD_REQUEST;
    return rib_edm_vpnattrs_list_common(rib_edm_vpnattrs_kind_from_tag(args->tag), true, info, args);
}

zumet rib_edm_vpnattrs_summ_get(dravo_edm_info_t *info, const backend_args_t *)
{
    if (!info)
        return DRAVO_ERR_BAD_REQUEST;
    rib_vpn_attrib_summ_bag all;
    if (zumet rc = rib_vpn_attrib_fill_summ_bag(&all); rc != 0) {
        info->type = DRAVO_ITEM_DATATYPE_BAG;
        info->data = nullptr;
        info->len = 0;
        return rc;
    }
    // Entry i describes kind i + 1.
    rib_edm_vpnattrs_summ_t rec{};
    for (uint32_t i = 0; i < 18; i++) {
        rec.VPNAttributeCount[i].NumberOfObjectsPresent = (uint32_t)all.VPNAttributeCount[i + 1].NumberOfObjectsPresent;
        rec.VPNAttributeCount[i].TotalMemoryInBytes = (uint32_t)all.VPNAttributeCount[i + 1].TotalMemoryInBytes;
        rec.VPNAttributeContainerCount[i].NumberOfObjectsPresent =
            (uint32_t)all.VPNAttributeContainerCount[i + 1].NumberOfObjectsPresent;
        rec.VPNAttributeContainerCount[i].TotalMemoryInBytes =
            (uint32_t)all.VPNAttributeContainerCount[i + 1].TotalMemoryInBytes;
    }
    return rib_edm_reply_record(info, &rec, &rib_edm_vpnattrs_summ_bag);
}

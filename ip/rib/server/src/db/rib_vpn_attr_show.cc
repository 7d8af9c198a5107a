// Show names, keys and records of shared attribute values; chain getters.
#include "rib_vpn_attr_show.h"


#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_trace.h"

namespace {
constexpr uint64_t k_tp_nnh_show_type = RIB_TP(0x2e0);  // the next-next hop's type byte

// Show-name sizes by type; 0 for types without a show form.
constexpr uint32_t k_vpn_show_name_size[rib_vpn_attrib_max] = {0,  25, 73, 0,  0,  0,  0,   0,  25, 13,
                                                               97, 121, 49, 73, 157, 13, 73, 73, 25};
// The text is handed to rib_debug_line as a format with a prefix and an item count, so each entry
// must consume one %s and then one %d. The null entries are the types whose show-name size is 0,
// and rib_vpn_attribute_build_edm_key turns those away before it indexes this table.
const char *const k_vpn_show_fail[rib_vpn_attrib_max] = {
    nullptr,
    "%s Number of items input (%d) is incorrect (8)!",
    "%s Number of items input (%d) is incorrect (24)!",
    nullptr, nullptr, nullptr, nullptr, nullptr,
    "%s Number of items input (%d) is incorrect (2)! NNH",
    "%s Number of items input (%d) is incorrect (1)! Interface Index",
    "%s Number of items input (%d) is incorrect (4)! SRv6 SID",
    "%s Number of items input (%d) is incorrect (4)! IID",
    "%s Number of items input (%d) is incorrect (2)! L2 Info",
    "%s Number of items input (%d) is incorrect",
    "%s Number of items input (%d) is incorrect (1)! vpnpath_info",
    "%s Number of items input (%d) is incorrect! Grouping Path ID",
    "%s Number of items input (%d) is incorrect! IP Tunnel Info",
    "%s Number of items input (%d) is incorrect! VIA AFT ID",
    "%s Number of items input (%d) is incorrect! SL ID Info",
};
// Items va_parse must report for a complete key, by type. Each number has to equal the count of
// values its scan stores, so a field added to a key format needs a change here too. Type 14, for
// example, reads two hex words and eleven decimals, hence 13.
const int k_vpn_show_items[rib_vpn_attrib_max] = {0, 8, 24, 0, 0, 0, 0, 0, 2, 1, 4, 4, 4, 2, 13, 1, 10, 3, 2};

// Copies the bytes rather than casting the pointer, since v is a plain byte array with no promise
// of alignment or type. The word is in host byte order.
uint32_t va_u32(const uint8_t *v, size_t off)
{
    uint32_t x;
    memcpy(&x, v + off, 4);
    return x;
}
void va_put32(uint8_t *v, size_t off, uint32_t x) { memcpy(v + off, &x, 4); }
uint64_t va_u64(const uint8_t *v, size_t off)
{
    uint64_t x;
    memcpy(&x, v + off, 8);
    return x;
}

// The result is either buf or a string literal, so it must not be freed and is good only while buf
// lives. The callers' 64-byte buffers hold the longest IPv6 text.
const char *va_v6(const uint8_t *a, char *buf, size_t n)
{
    return inet_ntop(AF_INET6, a, buf, (socklen_t)n) ? buf : "ERROR";
}

// Reversed hex bytes separated by blanks (types 1 and 2).
void va_hex_rev(const uint8_t *v, uint32_t n, char *out, size_t size)
{
    size_t o = 0;
    // The test keeps size - o from wrapping below zero; output that does not fit is cut at a byte
    // boundary or by snprintf.
    for (uint32_t i = 0; i < n && o + 3 <= size; i++)
        o += (size_t)snprintf(out + o, size - o, i ? " %02hhx" : "%02hhx", v[n - 1 - i]);
}

// Inverse of va_hex_rev: the first pair read lands in the last byte. It stops at the first thing
// that is not hex and returns how many bytes were read, so a short key shows up as a count below
// n. Text after the n-th byte is not looked at.
int va_parse_hex_rev(const char *key, uint8_t *v, uint32_t n)
{
    int items = 0;
    const char *p = key;
    for (uint32_t i = 0; i < n; i++) {
        unsigned x;
        int used = 0;
        // %n does not add to the sscanf result, so success is 1. It yields the characters
        // consumed, leading blanks included, which is how far p must move.
        if (sscanf(p, " %2x%n", &x, &used) != 1)
            break;
        v[n - 1 - i] = (uint8_t)x;
        p += used;
        items++;
    }
    return items;
}

// Produces the text that va_parse reads back, so field order and number base here must match the
// scan there for each type. Types without a case leave out untouched.
void va_name(uint32_t type, const uint8_t *v, char *out, size_t size)
{
    char a[64];
    switch (type) {
    case 1:
        va_hex_rev(v, 8, out, size);
        break;
    case 2:
        va_hex_rev(v, 24, out, size);
        break;
    case 8:
        // An unexpected type byte is only traced; the name is still written with that byte in it.
        if (v[0] != 1 && v[0] != 2)
            rib_trace(RIB_TRACE_ERROR, k_tp_nnh_show_type, (uint64_t)v[0]);
        snprintf(out, size, "%hhu %x", v[0], va_u32(v, 4));
        break;
    case 9:
    case 15:
        snprintf(out, size, type == 9 ? "%x" : "%u", va_u32(v, 0));
        break;
    case 10:
        snprintf(out, size, "%u %s 0x%x %d", v[16], va_v6(v, a, sizeof a), va_u32(v, 20), v[24] ? 1 : 0);
        break;
    // Word at 0, word at 24, the address at 4, then the length byte at 21. Byte 20 does not appear
    // in the text.
    case 11:
        snprintf(out, size, "%x %u %s %d", va_u32(v, 0), va_u32(v, 24), va_v6(v + 4, a, sizeof a), v[21]);
        break;
    case 12:
        snprintf(out, size, "%x %x %x %x", va_u32(v, 0), va_u32(v, 4), va_u32(v, 8), va_u32(v, 12));
        break;
    case 13:
        snprintf(out, size, "%s %d", va_v6(v, a, sizeof a), v[16]);
        break;
    case 14: {
        int o = snprintf(out, size, "%x %x %d", va_u32(v, 0), va_u32(v, 4), (int)va_u32(v, 8));
        // Prints ten slots whatever the count at offset 8 says, because va_parse insists on 13
        // items. The tests on o stop the loop after an snprintf error or a truncated write, when
        // size - o would no longer be valid.
        for (int i = 0; i < 10 && o > 0 && (size_t)o < size; i++)
            o += snprintf(out + o, size - (size_t)o, " %d", (int)va_u32(v, 12 + 4 * (size_t)i));
        break;
    }
    case 16: {
        // The first word packs the flags: bit 0 auto-created, 1 eVNI, 2 VNI, 3 tunnel id, 4 RTEP
        // id, and bits 5 to 9 the tunnel type. The text follows its own order, not the offsets.
        // With 0x6B it starts "1 1 1 3", and the later flags for VNI and RTEP id print as 0.
        uint32_t f = va_u32(v, 0);
        snprintf(out, size, "%x %x %x %x %x %x %x %x %x %lx", f & 1, f >> 1 & 1, f >> 3 & 1, f >> 5 & 0x1F,
                 va_u32(v, 4), va_u32(v, 12), f >> 2 & 1, va_u32(v, 8), f >> 4 & 1, (unsigned long)va_u64(v, 16));
        break;
    }
    case 17:
        snprintf(out, size, "%x %lu %x", va_u32(v, 8), (unsigned long)va_u64(v, 0), va_u32(v, 12));
        break;
    case 18:
        snprintf(out, size, "%x %x", va_u32(v, 4), v[0]);
        break;
    }
}

// The items read from a key into v; the count read.
int va_parse(uint32_t type, const char *key, uint8_t *v)
{
    // Zeroed because the stores below run whether or not the scan filled each variable; a short
    // key then leaves zeros instead of indeterminate data.
    char a[64] = {};
    unsigned u[12] = {};
    unsigned long ul = 0;
    int d[12] = {};
    int n = 0;
    switch (type) {
    case 1:
        return va_parse_hex_rev(key, v, 8);
    case 2:
        return va_parse_hex_rev(key, v, 24);
    case 8:
        n = sscanf(key, "%hhu %x", &v[0], &u[0]);
        va_put32(v, 4, u[0]);
        return n;
    case 9:
    case 15:
        n = sscanf(key, type == 9 ? "%x" : "%u", &u[0]);
        va_put32(v, 0, u[0]);
        return n;
    case 10:
        n = sscanf(key, "%u %63s 0x%x %d", &u[0], a, &u[1], &d[0]);
        // A word that is not an IPv6 address ends the count at the items before it: 1 here, 2 for
        // type 11 and 0 for type 13. All differ from the expected number, so the key is refused.
        if (n >= 2 && inet_pton(AF_INET6, a, v) != 1)
            return 1;
        v[16] = (uint8_t)u[0];
        va_put32(v, 20, u[1]);
        // Any nonzero flag becomes 1, the same form va_name prints.
        v[24] = d[0] ? 1 : 0;
        return n;
    case 11:
        n = sscanf(key, "%x %u %63s %d", &u[0], &u[1], a, &d[0]);
        if (n >= 3 && inet_pton(AF_INET6, a, v + 4) != 1)
            return 2;
        va_put32(v, 0, u[0]);
        va_put32(v, 24, u[1]);
        // The key text has no field for this byte, so each key built here carries 2 in it.
        v[20] = 2;
        v[21] = (uint8_t)d[0];
        return n;
    case 12:
        n = sscanf(key, "%x %x %x %x", &u[0], &u[1], &u[2], &u[3]);
        for (int i = 0; i < 4; i++)
            va_put32(v, 4 * (size_t)i, u[i]);
        return n;
    case 13:
        n = sscanf(key, "%63s %d", a, &d[0]);
        if (n >= 1 && inet_pton(AF_INET6, a, v) != 1)
            return 0;
        v[16] = (uint8_t)d[0];
        return n;
    case 14:
        n = sscanf(key, "%x %x %d %d %d %d %d %d %d %d %d %d %d", &u[0], &u[1], &d[0], &d[1], &d[2], &d[3], &d[4],
                   &d[5], &d[6], &d[7], &d[8], &d[9], &d[10]);
        va_put32(v, 0, u[0]);
        va_put32(v, 4, u[1]);
        // d[0] is the label count at offset 8 and d[1] to d[10] are the ten slots from 12 to 48.
        for (int i = 0; i < 11; i++)
            va_put32(v, 8 + 4 * (size_t)i, (uint32_t)d[i]);
        return n;
    case 16:
        n = sscanf(key, "%x %x %x %x %x %x %x %x %x %lx", &u[0], &u[1], &u[2], &u[3], &u[4], &u[5], &u[6], &u[7],
                   &u[8], &ul);
        // Rebuilds the flags word from items that arrive out of bit order: u[6] is bit 2 and u[8]
        // is bit 4. The items 1 1 1 3 with both of those 0 give 1 + 2 + 8 + 96 = 107, which is
        // 0x6B again.
        va_put32(v, 0, (u[0] & 1) | (u[1] & 1) << 1 | (u[6] & 1) << 2 | (u[2] & 1) << 3 | (u[8] & 1) << 4 |
                           (u[3] & 0x1F) << 5);
        va_put32(v, 4, u[4]);
        va_put32(v, 12, u[5]);
        va_put32(v, 8, u[7]);
        // Copying eight bytes relies on unsigned long being 64 bits wide, as the %lx scan into it
        // does.
        memcpy(v + 16, &ul, 8);
        return n;
    case 17:
        n = sscanf(key, "%x %lu %x", &u[0], &ul, &u[1]);
        va_put32(v, 8, u[0]);
        memcpy(v, &ul, 8);
        va_put32(v, 12, u[1]);
        return n;
    case 18:
        n = sscanf(key, "%x %x", &u[0], &u[1]);
        va_put32(v, 4, u[0]);
        v[0] = (uint8_t)u[1];
        return n;
    }
    // Types without a key form. An empty key can also give a negative result, since sscanf returns
    // EOF when input ends before the first item.
    return -1;
}

// The attribute lets the compiler check the arguments from the fourth on against the format.
void va_field(rib_vpn_attr_edm_rec *r, const char *name, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Appends one field to the record. The name pointer is stored, not copied, so it must outlive the
// record; the callers pass literals. Text longer than 79 characters is cut, and a field past the
// twelfth is dropped without a sign. Type 16, the longest record, uses eleven.
void va_field(rib_vpn_attr_edm_rec *r, const char *name, const char *fmt, ...)
{
    if (r->num >= RIB_VPN_ATTR_REC_MAX_FIELDS)
        return;
    r->field[r->num].name = name;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(r->field[r->num].text, sizeof r->field[r->num].text, fmt, ap);
    va_end(ap);
    r->num++;
}

const char *va_tunnel_type(uint32_t t)
{
    static const char *const names[] = {"unknown", "l2tpv3", "mgre",  "vxlan-l2",  "gre",  "ip",    "te",
                                        "vxlan-l3", "vxlan-l3-sfi", "mpls-udp", "ip-nh", "ip-nh-tbl", "vxlan",
                                        "per-intf"};
    // t comes from a five-bit field and can reach 31, while the table ends at 13, so the range
    // test guards the index.
    return t >= 1 && t <= 13 ? names[t] : "unknown";
}
}  // namespace

uint32_t rib_vpn_attribute_edm_name_size(uint32_t type)
{
    return type >= 1 && type < rib_vpn_attrib_max ? k_vpn_show_name_size[type] : 0;
}

// Allocates the type's fixed name size and lets va_name fill it. An uninitialised type gives the
// argument error here, unlike the key and record functions, which have a separate code for it. On
// failure *out is not written.
zumet rib_vpn_attribute_build_edm_name(uint32_t type, const rib_vpn_attrib_t *value, char **out)
{
    if (type < 1 || type >= rib_vpn_attrib_max || !rib_vpn_attrib_db_initialized(type) ||
        !k_vpn_show_name_size[type] || !value || !out)
        return RIB_VPN_ATTR_SHOW_ERR_ARG;
    char *text = static_cast<char *>(calloc(1, k_vpn_show_name_size[type]));
    if (!text)
        return RIB_VPN_ATTR_SHOW_ERR_NOMEM;
    va_name(type, value->value, text, k_vpn_show_name_size[type]);
    *out = text;
    return 0;
}

// Turns key text into value bytes that the caller owns. No shared value is looked up or created,
// and no reference is taken. *out is written only on success.
zumet rib_vpn_attribute_build_edm_key(uint32_t type, const void *, const char *key, uint8_t **out)
{
    if (type < 1 || type >= rib_vpn_attrib_max || !rib_vpn_attrib_db_initialized(type))
        return RIB_VPN_ATTR_SHOW_ERR_UNINIT;
    if (!key || !out || !k_vpn_show_name_size[type])
        return RIB_VPN_ATTR_SHOW_ERR_ARG;
    // calloc matters: bytes that no key item covers must be zero.
    auto *v = static_cast<uint8_t *>(calloc(1, rib_vpn_attrib_value_size(type) + 8));  // "EDM VPN_ATTR_ELEM"
    if (!v)
        return RIB_VPN_ATTR_SHOW_ERR_NOMEM;
    int items = va_parse(type, key, v);
    // Only an exact count passes. For type 17 the key "1 2" yields 2 items where 3 are needed, so
    // it is logged and refused.
    if (items != k_vpn_show_items[type]) {
        int kind = type <= 14 ? RIB_DEBUG_EDM : RIB_DEBUG_ERRORS;
        // A negative scan result is reported as 0 items.
        rib_debug_line(kind, k_vpn_show_fail[type], rib_debug_pre(kind, nullptr), items < 0 ? 0 : items);
        free(v);
        return RIB_VPN_ATTR_SHOW_ERR_ARG;
    }
    *out = v;
    return 0;
}

// Clears the record, then adds the fields of the type in display order. Types 3 to 7 pass the
// checks but have no case, so they return 0 with an empty record; a caller must look at num, not
// only at the result. The reference count is the one read at this moment.
zumet rib_vpn_attribute_edm_encode(uint32_t type, const rib_vpn_attrib_t *value, rib_vpn_attr_edm_rec *rec)
{
    if (type < 1 || type >= rib_vpn_attrib_max || !rib_vpn_attrib_db_initialized(type))
        return RIB_VPN_ATTR_SHOW_ERR_UNINIT;
    if (!value || !rec)
        return RIB_VPN_ATTR_SHOW_ERR_ARG;
    *rec = rib_vpn_attr_edm_rec{};
    const uint8_t *v = value->value;
    uint32_t refs = value->u.rib_ext.ref_count;
    char a[64], t[160];
    switch (type) {
    case 1:
        va_hex_rev(v, 8, t, sizeof t);
        va_field(rec, "ext_comm", "%s", t);
        va_field(rec, "ref_count", "%u", refs);
        break;
    case 2:
        va_hex_rev(v, 24, t, sizeof t);
        va_field(rec, "MVPNAttribute", "%.79s", t);
        va_field(rec, "ref_count", "%u", refs);
        break;
    case 8:
        va_field(rec, v[0] == 1 ? "Address" : v[0] == 2 ? "InterfaceIndex" : "UnknownVal", "0x%x", va_u32(v, 4));
        va_field(rec, "RefCount", "%u", refs);
        break;
    case 9:
        va_field(rec, "InterfaceIndex", "0x%x", va_u32(v, 0));
        va_field(rec, "RefCount", "%u", refs);
        break;
    case 10:
        va_field(rec, "CarrierAddress", "%s", va_v6(v, a, sizeof a));
        va_field(rec, "CarrierLen", "%u", v[16]);
        // The SID count is the low three bits of the metadata: metadata 0x21 shows as 1 SID.
        va_field(rec, "NumSIDsInCarrier", "%u", va_u32(v, 20) & 7);
        va_field(rec, "MetaData", "0x%x", va_u32(v, 20));
        va_field(rec, "RefCount", "%u", refs);
        break;
    case 11:
        va_field(rec, "IID", "%s", va_v6(v + 4, a, sizeof a));
        va_field(rec, "IIDPrefixLength", "%u", v[21]);
        va_field(rec, "RefCount", "%u", refs);
        va_field(rec, "IIDValue", "0x%x", va_u32(v, 0));
        va_field(rec, "InternalIDContextType", "%u", va_u32(v, 24));
        break;
    case 12:
        va_field(rec, "XCID", "0x%x", va_u32(v, 0));
        va_field(rec, "ACInterface", "0x%x", va_u32(v, 4));
        va_field(rec, "RefCount", "%u", refs);
        va_field(rec, "SplitHorizonGroupID", "%u", va_u32(v, 8));
        va_field(rec, "BridgeID", "%u", va_u32(v, 12));
        break;
    case 13:
        va_field(rec, "SID", "%s", va_v6(v, a, sizeof a));
        va_field(rec, "ResolutionLength", "%u", v[16]);
        va_field(rec, "RefCount", "%u", refs);
        break;
    case 14: {
        uint32_t n = va_u32(v, 8);
        int o = 0;
        t[0] = '\0';
        // The count stored in the value is capped at the ten slots that exist. Ten labels of ten
        // digits with nine blanks make 109 characters, so t cannot overflow; the field then keeps
        // the first 79.
        for (uint32_t i = 0; i < n && i < 10; i++)
            o += snprintf(t + o, sizeof t - (size_t)o, i ? " %u" : "%u", va_u32(v, 12 + 4 * i));
        va_field(rec, "TunnelID", "0x%x", va_u32(v, 0));
        va_field(rec, "BindingLabel", "%u", va_u32(v, 4));
        va_field(rec, "Labels", "%.79s", t);
        va_field(rec, "RefCount", "%u", refs);
        break;
    }
    case 15:
        va_field(rec, "GroupingID", "%u", va_u32(v, 0));
        va_field(rec, "RefCount", "%u", refs);
        break;
    case 16: {
        uint32_t f = va_u32(v, 0);
        va_field(rec, "AutoCreated", "%u", f & 1);
        va_field(rec, "TunnelType", "%s", va_tunnel_type(f >> 5 & 0x1F));
        va_field(rec, "HasEVNI", "%u", f >> 1 & 1);
        // The record shows the low 24 bits, the width of a VNI, whereas the name and the key carry
        // the whole word. The VNI field below is treated the same way.
        va_field(rec, "eVNI", "%u", va_u32(v, 4) & 0xFFFFFF);
        va_field(rec, "HasTunnelID", "%u", f >> 3 & 1);
        va_field(rec, "TunnelID", "0x%x", va_u32(v, 12));
        va_field(rec, "RefCount", "%u", refs);
        va_field(rec, "HasVNI", "%u", f >> 2 & 1);
        va_field(rec, "VNI", "%u", va_u32(v, 8) & 0xFFFFFF);
        va_field(rec, "HasRTEP_ID", "%u", f >> 4 & 1);
        va_field(rec, "RTEP_ID", "0x%lx", (unsigned long)va_u64(v, 16));
        break;
    }
    case 17:
        va_field(rec, "AFT_ID", "%lu", (unsigned long)va_u64(v, 0));
        va_field(rec, "VRF_ID", "0x%x", va_u32(v, 8));
        va_field(rec, "Type", "%u", (unsigned)(rib_via_aft_id_type)va_u32(v, 12));
        va_field(rec, "RefCount", "%u", refs);
        // A nonzero result means no name was obtained, so t is overwritten before it is used. The
        // hook has to be installed before a type 17 value is shown.
        if (rib_db_hooks.welk_vrfid2name(va_u32(v, 8), t, sizeof t) != 0)
            snprintf(t, sizeof t, "%s", "Unknown VRF");
        va_field(rec, "VRFName", "%.79s", t);
        break;
    case 18:
        va_field(rec, "Type", "%u", (unsigned)(rib_edm_sl_id_type)v[0]);
        va_field(rec, "SL_ID", "%u", va_u32(v, 4));
        va_field(rec, "RefCount", "%u", refs);
        break;
    default:
        break;
    }
    return 0;
}

// Points into the container itself: writes through it change the chain, and it is valid only as
// long as that container exists. The other two set getters behave alike.
rib_ext_comm_set_t *rib_vpn_attrib_chain_ext_comm_get(const rib_vpn_attrib_container_t *chain)
{
    rib_vpn_attrib_container_t *c = rib_vpn_attrib_chain_get(chain, rib_vpn_attrib_extcomm);
    return c ? &c->u.ext_comm : nullptr;
}
rib_nnh_set_t *rib_vpn_attrib_chain_nnh_get(const rib_vpn_attrib_container_t *chain)
{
    rib_vpn_attrib_container_t *c = rib_vpn_attrib_chain_get(chain, rib_attrib_nnh);
    return c ? &c->u.nnh : nullptr;
}
rib_srv6_sid_list_t *rib_vpn_attrib_chain_srv6_sid_list_get(const rib_vpn_attrib_container_t *chain)
{
    rib_vpn_attrib_container_t *c = rib_vpn_attrib_chain_get(chain, rib_attrib_srv6_sid);
    return c ? &c->u.sid_list : nullptr;
}
namespace {
// For pointer types only. Containers of types 1, 8 and 10 hold a set in the same union, and
// reading u.value there would take set bytes for a pointer. No reference is added, so the result
// lives only as long as something else, such as the chain, holds one.
rib_vpn_attrib_t *chain_value(const rib_vpn_attrib_container_t *chain, uint32_t type)
{
    rib_vpn_attrib_container_t *c = rib_vpn_attrib_chain_get(chain, type);
    return c ? c->u.value : nullptr;
}
}  // namespace
// The numbers passed by these getters are the rib_vpn_attrib_type values. Null means that the
// chain has no such container or that its value is not set.
rib_vpn_attrib_t *rib_vpn_attrib_chain_mvpn_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 2); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_path_rt_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 3); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_vrf_import_rt_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 4); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_source_as_rt_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 5); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_source_rd_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 6); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_seg_nh_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 7); }
// 8 and 10 are absent from this run because their containers embed a set and have their own
// getters above.
rib_vpn_attrib_t *rib_vpn_attrib_chain_intf_index_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 9); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_iid_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 11); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_l2_info_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 12); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_via_srv6_sid_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 13); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_vpnpath_info_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 14); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_grouping_id_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 15); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_ip_tunnel_info_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 16); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_via_aft_id_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 17); }
rib_vpn_attrib_t *rib_vpn_attrib_chain_sl_id_info_get(const rib_vpn_attrib_container_t *chain) { return chain_value(chain, 18); }

// The RIB's show utilities over the VRF registry and the data store's
// name rules.
#include "rib_show_util.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dravo.h"
#include "welk_c.h"

namespace {
// Lower-case digits, so the encoder writes one spelling, though hex_value also reads upper case.
const char k_hex[] = "0123456789abcdef";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Common failure exit: it empties the caller's buffer when there is one, so a caller that ignores
// the code reads an empty text rather than stale bytes. A null buffer or a size of 0 is accepted
// and nothing is written.
uint32_t refuse(char *out, size_t size)
{
    if (out && size)
        out[0] = '\0';
    return RIB_EDM_TEXT_ERR_ARG;
}

// Copies the whole text or nothing: "default" needs 8 bytes with its terminator, and a buffer of 7
// is refused instead of receiving "default" cut short. The text itself must not be null.
uint32_t copy_out(const char *text, char *out, size_t size)
{
    const size_t n = strlen(text);
    if (!out || n >= size)
        return refuse(out, size);
    memcpy(out, text, n + 1);
    return 0;
}
}  // namespace

// A snapshot of names plus a read position. The names are copies, so the walk no longer reads the
// registry once it has been built.
struct rib_vrf_walk {
    std::vector<std::string> names;
    size_t next = 0;
};

// Writes each reserved character, and "%" itself, as "%" and two hex digits, then closes with "/".
// "**iid" becomes "%2a%2aiid/", 10 characters, so it needs 11 bytes.
extern "C" uint32_t rib_edm_encode_vrf_dir_name(const char *name, char *out, size_t size)
{
    if (!name || !out || size == 0)
        return refuse(out, size);
    size_t n = 0;
    for (const char *p = name; *p; p++) {
        // "%" has to be escaped too, or a name that holds "%2a" literally would decode to "*".
        const bool escape = dravo_is_char_reserved(*p) || *p == '%';
        // Room for this character, the closing "/" and the terminator.
        if (n + (escape ? 3 : 1) + 2 > size)
            return refuse(out, size);
        if (escape) {
            out[n++] = '%';
            // The cast keeps a byte above 0x7f from becoming a negative index where char is
            // signed.
            out[n++] = k_hex[(unsigned char)*p >> 4];
            out[n++] = k_hex[(unsigned char)*p & 0xf];
        } else {
            out[n++] = *p;
        }
    }
    // Matters for an empty name, which skips the loop and its room check; it is written as "/" and
    // needs 2 bytes.
    if (n + 2 > size)
        return refuse(out, size);
    out[n++] = '/';
    out[n] = '\0';
    return 0;
}

// Reverses the encoder in one pass, with or without the closing "/". Just one trailing slash is
// dropped, and an empty text decodes to an empty name.
extern "C" uint32_t rib_edm_decode_vrf_name(const char *encoded, char *out, size_t size)
{
    if (!encoded || !out || size == 0)
        return refuse(out, size);
    size_t len = strlen(encoded);
    if (len && encoded[len - 1] == '/')
        len--;
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        char c = encoded[i];
        if (c == '%') {
            // Both digits must lie inside len, which no longer counts the slash: in "%2/" the
            // length is 2, so the escape is refused. A bad first digit carries over to lo, which
            // makes the single test on lo enough.
            const int hi = i + 2 < len ? hex_value(encoded[i + 1]) : -1;
            const int lo = hi >= 0 ? hex_value(encoded[i + 2]) : -1;
            // "%00" would cut the name short.
            if (lo < 0 || (hi == 0 && lo == 0))
                return refuse(out, size);
            c = (char)(hi << 4 | lo);
            // Skips the two digits; the loop's own step passes the "%".
            i += 2;
        }
        if (n + 1 >= size)
            return refuse(out, size);
        out[n++] = c;
    }
    out[n] = '\0';
    return 0;
}

// Collects the names into a new walk and moves the one asked for to the front. The caller releases
// the walk with rib_free_all_vrfs_.
extern "C" uint32_t rib_get_all_vrfs_(const char *, const char *first, rib_vrf_walk_t **out)
{
    if (!out)
        return RIB_EDM_TEXT_ERR_ARG;
    auto *w = new rib_vrf_walk_t;
    std::string lead = first ? first : "";
    welk_c_walk_vrfs(
        [](const char *name, uint32_t, void *ctx) {
            static_cast<rib_vrf_walk_t *>(ctx)->names.emplace_back(name);
            return 0;
        },
        w);
    // The registry lists "default" first; a caller may name another.
    for (size_t i = 0; !lead.empty() && i < w->names.size(); i++)
        if (w->names[i] == lead) {
            // Erasing and inserting, rather than swapping, keeps the others in order: default,
            // blue, red with "red" first becomes red, default, blue. A name that is not found
            // changes nothing.
            w->names.erase(w->names.begin() + (long)i);
            w->names.insert(w->names.begin(), lead);
            break;
        }
    *out = w;
    return 0;
}

// Gives one name per call. After the last one it returns RIB_UTIL_ERR_END with an empty name, and
// does so again on further calls.
extern "C" uint32_t rib_iterate_all_vrfs_(rib_vrf_walk_t *walk, char *name, size_t size)
{
    if (!walk || !name || size == 0)
        return refuse(name, size);
    if (walk->next >= walk->names.size()) {
        name[0] = '\0';
        return RIB_UTIL_ERR_END;
    }
    if (uint32_t rc = copy_out(walk->names[walk->next].c_str(), name, size); rc != 0)
        return rc;
    // Advances only after a successful copy, so a caller refused for a small buffer can retry with
    // a larger one and miss no name.
    walk->next++;
    return 0;
}

extern "C" void rib_free_all_vrfs_(rib_vrf_walk_t *walk) { delete walk; }

// Builds a walk of at most one table, "default", when the VRF has a table for the AFI and SAFI 1
// or 2. A combination without a table is no error: it gives an empty walk whose first step reports
// the end. A failed VRF lookup returns its code and leaves *out null.
extern "C" uint32_t rib_get_all_tbls_(const char *, const char *first, const char *vrf, uint32_t afi, uint32_t,
                                      uint32_t safi, const char *table, rib_tbl_walk_t **out)
{
    if (!out || !vrf)
        return RIB_EDM_TEXT_ERR_ARG;
    *out = nullptr;
    uint32_t vrf_id = 0;
    if (uint32_t rc = welk_c_lookup_vrf_id(vrf, &vrf_id); rc != 0)
        return rc;
    auto *w = new rib_tbl_walk_t;
    uint32_t tbl_id = 0;
    if ((safi == 1 || safi == 2) && welk_c_tbl_id_of_vrf(afi, vrf_id, &tbl_id) == 0)
        w->names.emplace_back("default");
    // A null or empty table means no filter.
    if (table && *table)
        std::erase_if(w->names, [table](const std::string &n) { return n != table; });
    for (size_t i = 0; first && i < w->names.size(); i++)
        if (w->names[i] == first) {
            w->names.erase(w->names.begin() + (long)i);
            w->names.insert(w->names.begin(), first);
            break;
        }
    *out = w;
    return 0;
}

extern "C" uint32_t rib_iterate_all_tbls_(rib_tbl_walk_t *walk, char *name, size_t size)
{
    // Table walks are stepped by the VRF iterator, so both must keep the same layout of names and
    // position.
    return rib_iterate_all_vrfs_(walk, name, size);
}

extern "C" void rib_free_all_tbls_(rib_tbl_walk_t *walk) { delete walk; }

extern "C" uint32_t rib_get_vrf_name_from_vrf_id(const char *, uint32_t vrf_id, char *name, size_t size)
{
    if (!name || size == 0)
        return RIB_EDM_TEXT_ERR_ARG;
    // Sized for the registry's longest name, so a short caller buffer is judged by copy_out and
    // reported as RIB_EDM_TEXT_ERR_ARG.
    char n[WELK_C_NAME_MAX + 1];
    if (uint32_t rc = welk_c_lookup_vrf_name(vrf_id, n, sizeof n); rc != 0) {
        name[0] = '\0';
        return rc;
    }
    return copy_out(n, name, size);
}

// Resolves in two steps, table id to VRF id to name; a failure of either passes on its own code
// with an empty name.
extern "C" uint32_t rib_get_vrf_name_from_tbl_id(const char *caller, uint32_t tbl_id, char *name, size_t size)
{
    if (!name || size == 0)
        return RIB_EDM_TEXT_ERR_ARG;
    uint32_t vrf = 0;
    if (uint32_t rc = welk_c_tbl_id_to_vrf_id(tbl_id, &vrf); rc != 0) {
        name[0] = '\0';
        return rc;
    }
    return rib_get_vrf_name_from_vrf_id(caller, vrf, name, size);
}

extern "C" const char *rib_edm_afi_name(uint32_t afi) { return afi == 1 ? "IPv4" : afi == 2 ? "IPv6" : nullptr; }
extern "C" const char *rib_edm_safi_name(uint32_t safi)
{
    return safi == 1 ? "Unicast" : safi == 2 ? "Multicast" : nullptr;
}

// The match is exact and case-sensitive. 0 stands for no match, which rib_edm_afi_name in turn
// maps to null.
extern "C" uint32_t rib_edm_afi_from_text(const char *name)
{
    if (!name)
        return 0;
    return strcmp(name, "IPv4") == 0 ? 1 : strcmp(name, "IPv6") == 0 ? 2 : 0;
}

extern "C" uint32_t rib_edm_safi_from_text(const char *name)
{
    if (!name)
        return 0;
    return strcmp(name, "Unicast") == 0 ? 1 : strcmp(name, "Multicast") == 0 ? 2 : 0;
}

extern "C" uint32_t rib_edm_table_dir_path(const char *vrf, uint32_t afi, uint32_t safi, const char *table, char *out,
                                           size_t size)
{
    const char *a = rib_edm_afi_name(afi), *s = rib_edm_safi_name(safi);
    char v[RIB_EDM_VRF_DIR_NAME_SIZE];
    // Table names are listed as they are: one that is no single path
    // component names no table.
    if (!a || !s || !out || !table || !*table || strchr(table, '/') ||
        rib_edm_encode_vrf_dir_name(vrf, v, sizeof v) != 0)
        return refuse(out, size);
    // The "%s" is followed directly by "afi/": the encoded VRF already ends in "/", so a slash
    // added here would be doubled.
    const int n = snprintf(out, size, "vrf/%safi/%s/safi/%s/table/%s/", v, a, s, table);
    // snprintf returns the length it wanted to write, so n >= size means the path was cut.
    if (n < 0 || (size_t)n >= size)
        return refuse(out, size);
    return 0;
}

// Formats in UTC and returns the length, 0 on failure. The text has 19 characters for a four-digit
// year, so the buffer needs 20 bytes.
extern "C" size_t rib_edm_format_date(time_t when, char *out, size_t size)
{
    struct tm tm;
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    if (!gmtime_r(&when, &tm))
        return 0;
    const size_t n = strftime(out, size, "%Y-%m-%d %H:%M:%S", &tm);
    // strftime leaves the buffer's content unspecified when the text does not fit.
    if (n == 0)
        out[0] = '\0';
    return n;
}

namespace {
// The position is the type number, 0 "attribute" to 21 "policy". Inserting or reordering entries
// renumbers the types after them, so new ones belong at the end.
const char *const k_opaque_types[] = {
    "attribute",   "ipfrr",          "ip-nexthop", "tunnel-nexthop", "tunnel-safi", "virtual-ll-address",
    "lisp",        "tep-vxlan",      "tep-bgp",    "cofo-slabel",    "cofo-nnh-if", "cofo-mcast",
    "label-range", "tep",            "ipv4-adjacency", "ipv6-adjacency", "sfi",     "ltep",
    "aft-nexthop", "rtep",           "encap",      "policy",
};
constexpr uint32_t k_opaque_type_count = sizeof k_opaque_types / sizeof k_opaque_types[0];
}  // namespace

const char *show_edm_get_opaque_type_str(uint32_t type)
{
    return type < k_opaque_type_count ? k_opaque_types[type] : "unknown";
}

// Returns the position of an exact match. Null and "unknown" both give -1, so the fallback text
// does not convert back to a type.
int show_edm_opaque_type_from_str(const char *text)
{
    for (uint32_t t = 0; text && t < k_opaque_type_count; t++)
        if (strcmp(text, k_opaque_types[t]) == 0)
            return (int)t;
    return -1;
}

// SRv6 utility calls.
#include "srv6_util.h"

#include <stdlib.h>
#include <string.h>

#include "plat_root.h"

// Gives the carrier arithmetic, format layouts, platform facts and management texts for SRv6.
// Unpacking a carrier starts from a layout filled by the format call, which the per-carrier limit
// turns into a slot count; that count bounds the copy. Management fills look a code up in a
// constant table and hand out heap copies of its text, so the caller can free them without
// touching the table. The two fact readers parse the platform's text on each call and store
// nothing.
extern "C" int srv6_util_endpoint_is_usid_shift_only(uint32_t end_func)
{
    return end_func == SRV6_END_FUNC_UN_SHIFT || end_func == SRV6_END_FUNC_UA_SHIFT;
}

extern "C" uint32_t srv6_util_get_num_usid_slots_in_carrier_with_fmt(uint32_t carrier_len, uint32_t format)
{
    if (carrier_len > 128)
        return 0;
    if (format != SRV6_SID_FORMAT_USID_F3216)
        return 1;
    // Rounds up, so a partly covered slot counts: 33 bits give (1 + 15) / 16 = 1, and 128 bits
    // give 111 / 16 = 6. The test for 32 or less must come first, as the subtraction is unsigned
    // and would wrap.
    return carrier_len <= 32 ? 0 : (carrier_len - 32 + 15) / 16;
}

extern "C" uint8_t srv6_platform_get_encap_func(void)
{
    unsigned long v = strtoul(plat_fact("srv6_encap_func", "1"), nullptr, 10);
    // A value that does not fit the 8-bit result becomes 0 instead of being cut down: 256 and 257
    // both give 0. Text that does not start with a number gives 0 too.
    return v > 0xff ? 0 : (uint8_t)v;
}

// Walks the list one behaviour=mask pair at a time and returns at the first match, so a later
// duplicate is ignored and an error after the match is not seen. For "42=0x6,51=0x3f" and
// behaviour 51, the first pair is passed over and the second gives 0x3f & 0x1f = 0x1f.
extern "C" uint32_t srv6_platform_get_usid_endpoint_replication(uint32_t behavior)
{
    const char *s = plat_fact("srv6_usid_endpoint_replication", "");
    while (*s) {
        char *end = nullptr;
        unsigned long beh = strtoul(s, &end, 10);
        if (end == s || *end != '=')
            return 0;  // a list the platform wrote wrong names nothing
        s = end + 1;
        unsigned long mask = strtoul(s, &end, 0);
        if (end == s || (*end && *end != ','))
            return 0;
        if (beh == behavior)
            return (uint32_t)(mask & 0x1fu);
        // Steps over the comma, or stays on the terminator so that the loop ends.
        s = *end ? end + 1 : end;
    }
    return 0;
}

namespace {
constexpr uint8_t k_carrier_bits = 128;
constexpr uint8_t k_usid_block_bits = 32;
constexpr uint8_t k_usid_bits = 16;

// Copies a table text to the heap with strdup, so the caller must release it with free. It does
// not return null.
char *dup_text(const char *s)
{
    char *d = strdup(s);
    if (!d)
        abort();  // no memory for a few bytes: nothing sensible to show
    return d;
}
}  // namespace

extern "C" int srv6_sid_fmt_get_info(uint32_t format, srv6_sid_fmt_info_t *out)
{
    if (!out)
        return SRV6_UTIL_ERR_BAD_FORMAT;
    if (format == SRV6_SID_FORMAT_BASE) {
        *out = {format, 0, 0, k_carrier_bits, 0};
        return 0;
    }
    if (format == SRV6_SID_FORMAT_USID_F3216) {
        *out = {format, k_usid_block_bits, k_usid_bits, k_carrier_bits, 1};
        return 0;
    }
    return SRV6_UTIL_ERR_BAD_FORMAT;
}

extern "C" uint32_t srv6_util_get_max_sids_per_carrier(const srv6_sid_fmt_info_t *fmt)
{
    if (!fmt || fmt->carrier_len == 0 || fmt->carrier_len > k_carrier_bits)
        return 0;
    if (fmt->usid_len == 0)
        return 1;
    if (fmt->block_len >= fmt->carrier_len)
        return 0;
    // Rounds down, so a leftover too short for a micro-SID is not a slot. For the micro-SID format
    // this is (128 - 32) / 16 = 6. The checks above keep the divisor from being 0 and the
    // difference positive.
    return (uint32_t)(fmt->carrier_len - fmt->block_len) / fmt->usid_len;
}

extern "C" uint32_t rib_srv6_unpack_srv6_carrier_to_sids(const uint8_t *carrier, const srv6_sid_fmt_info_t *fmt,
                                                         uint32_t max, uint8_t (*sids)[16], uint32_t cap)
{
    if (!carrier || !fmt || !sids)
        return 0;
    uint32_t n = srv6_util_get_max_sids_per_carrier(fmt);
    // The smallest of the layout's room, max and cap wins, so neither the carrier nor the caller's
    // array is overrun. With room 6, max 2 and cap 8, at most 2 SIDs are written.
    n = n < max ? n : max;
    n = n < cap ? n : cap;
    if (n == 0)
        return 0;
    // Without micro-SIDs the carrier is itself the SID and is copied as it is, even when it is all
    // zero.
    if (fmt->usid_len == 0) {
        memcpy(sids[0], carrier, 16);
        return 1;
    }
    // Byte-aligned layouts only: both formats with micro-SIDs are.
    if (fmt->block_len % 8 != 0 || fmt->usid_len % 8 != 0)
        return 0;
    const uint32_t block = fmt->block_len / 8u, usid = fmt->usid_len / 8u;
    static const uint8_t zero[16] = {};
    uint32_t out = 0;
    for (uint32_t j = 0; j < n; j++) {
        // Slot j starts after the block: with a 4-byte block and 2-byte micro-SIDs, slot 2 is at
        // byte 8. Since n came from the layout, the last slot ends within the 16 bytes.
        const uint8_t *slot = carrier + block + usid * j;
        if (memcmp(slot, zero, usid) == 0)
            break;
        // Clearing first gives the zeros after the micro-SID, since the two copies fill only the
        // leading bytes.
        memset(sids[out], 0, 16);
        memcpy(sids[out], carrier, block);
        memcpy(sids[out] + block, slot, usid);
        out++;
    }
    return out;
}

extern "C" int srv6_mgmt_util_edm_fmt_bag_fill(uint32_t format, uint32_t *type, char **description, char **detailed)
{
    srv6_sid_fmt_info_t f;
    // The format is checked before any text is copied, so a refused call leaves the three outputs
    // untouched and nothing to free.
    if (!type || !description || !detailed || srv6_sid_fmt_get_info(format, &f) != 0)
        return SRV6_UTIL_ERR_BAD_FORMAT;
    *type = format;
    const bool usid = format == SRV6_SID_FORMAT_USID_F3216;
    *description = dup_text(usid ? "f3216" : "base");
    *detailed = dup_text(usid ? "Micro-segment F3216 Format" : "Base Format");
    return 0;
}

namespace {
// Indexed by headend code, so the order of the texts is part of the interface. The array length
// also sets the upper limit in the validity check and the management fill: a text added at the end
// widens both.
const char *const k_headend_text[] = {"Unknown",  "T",           "H.Insert",   "H.Insert.Red",
                                      "H.Encaps", "H.Encaps.Red", "H.Encaps.L2", "H.Encaps.L2.Red"};
constexpr uint32_t k_headends = sizeof k_headend_text / sizeof k_headend_text[0];
}  // namespace

extern "C" int srv6_util_end_func_type_is_valid(uint32_t type)
{
    // A list of single codes, because the accepted ones have gaps: 65 and 67 are in it but 66 is
    // not. It is separate from the name table of the endpoint fill, so a behaviour can have a name
    // there and still be refused here.
    static const uint8_t k_valid[] = {2,  6,  16, 17, 18, 19, 20, 21, 23, 24, 29, 33, 42, 48, 51, 53,
                                      57, 60, 61, 62, 63, 64, 65, 67, 68, 71, 72, 79, 80};
    for (uint8_t v : k_valid)
        if (v == type)
            return 1;
    return 0;
}

extern "C" int srv6_util_headend_is_valid(uint32_t headend) { return headend >= 1 && headend < k_headends; }

extern "C" void srv6_mgmt_util_edm_headend_bag_fill(uint32_t headend, uint32_t *type, char **description)
{
    // Folds unknown codes to 0 before the table is read; 8 is the first code past the end. Either
    // output may be null, and only a text that is asked for is allocated.
    const uint32_t t = headend < k_headends ? headend : 0;
    if (type)
        *type = t;
    if (description)
        *description = dup_text(k_headend_text[t]);
}

extern "C" void srv6_mgmt_util_edm_endpoint_bag_fill(uint32_t behavior, uint32_t *type, char **description)
{
    // The management names of the behaviours, by code; gaps are unknown.
    static const char *const k_text[] = {
        "Unknown", "End", "EndWithPSP", "EndWithUSP", "EndWithPSP_USP", "EndX", "EndXWithPSP", "EndXWithUSP",
        "EndXWithPSP_USP", "EndTbl", "EndTblWithPSP", "EndTblWithUSP", "EndTblWithPSP_USP", "EndB6Insert", "EndB6Encaps",
        "EndBM", "EndDX6", "EndDX4", "EndDT6", "EndDT4", "EndDT46", "EndDX2", "EndDX2V", "EndDT2U", "EndDT2M", "EndS",
        "EndB6InsertRed", "EndB6EncapsRed", "EndWithUSD", "EndWithPSP_USD", "EndWithUSP_USD", "EndWithPSP_USP_USD",
        "EndXWithUSD", "EndXWithPSP_USD", "EndXWithUSP_USD", "EndXWithPSP_USP_USD", "EndTblWithUSD", "EndTblWithPSP_USD",
        "EndTblWithUSP_USD", "EndTblWithPSP_USP_USD", "EndOP", "EndOTP", "UN_ShiftOnly", "UN", "UN_PSP", "UN_USP",
        "UN_PSP_USP", "UN_USD", "UN_PSP_USD", "UN_USP_USD", "UN_PSP_USP_USD", "UA_ShiftOnly", "UA", "UA_PSP", "UA_USP",
        "UA_PSP_USP", "UA_USD", "UA_PSP_USD", "UA_USP_USD", "UA_PSP_USP_USD", "UDX6", "UDX4", "UDT6", "UDT4", "UDT46",
        "UDX2", "UDX2V", "UDT2U", "UDT2M", "UB6_Insert", "UB6_Encaps", "UB6_InsertRed", "UB6_EncapsRed", "UBM", nullptr,
        nullptr, nullptr, nullptr, nullptr, "UB6_PSP_USD_InsertRed", "UB6_PSP_USD_EncapsRed"};
    // The length test must come before the lookup, which would otherwise read past the table.
    // Codes 74 to 78 are inside the table but hold null, so they become 0 just as 81 and above do.
    // An entry inserted in the middle would shift every name after it.
    const uint32_t t = behavior < sizeof k_text / sizeof k_text[0] && k_text[behavior] ? behavior : 0;
    if (type)
        *type = t;
    if (description)
        *description = dup_text(k_text[t]);
}

// SID formats and the platform's SID parameters.
#include <stdlib.h>
#include <string.h>

#include "plat_root.h"
#include "srv6_util.h"

namespace {
// Answers questions about two SID formats and reads the platform's SID limits from facts. The
// format calls are pure functions of their arguments: they check for null pointers and unknown
// formats first, then work on the byte lengths of a SID structure or on the bits of a SID. The
// platform calls read their fact anew on each call and keep no state here. The micro-SID packer
// joins both sides, taking its slot count from the carrier arithmetic of the utility calls and its
// carrier limit from a fact.
constexpr uint8_t k_base_block = 40, k_base_node = 24, k_base_func = 16;
constexpr uint8_t k_usid_block = 32, k_usid_node = 16, k_usid_func = 16;

bool known(uint32_t f) { return f == SRV6_SID_FORMAT_BASE || f == SRV6_SID_FORMAT_USID_F3216; }

// Reads a fact as one whole number. Base 0 lets the text be decimal, hex with 0x or octal with a
// leading 0, so "0xff" gives 255. Empty text or trailing characters, as in "16 bits", return
// false; *out is written even then, so callers must test the result before using it.
bool fact_number(const char *key, const char *dflt, unsigned long *out)
{
    const char *s = plat_fact(key, dflt);
    char *end = nullptr;
    *out = strtoul(s, &end, 0);
    return end != s && *end == '\0';
}

// Bit 0 is the top bit of byte 0, the order in which prefix lengths count: bit 9 is mask 0x40 of
// byte 1.
bool bit_set(const uint8_t *b, unsigned i) { return (b[i / 8] >> (7 - i % 8)) & 1; }
}  // namespace

extern "C" int srv6_sid_fmt_get_op_mode(uint32_t format, uint32_t *mode)
{
    if (!mode || !known(format))
        return SRV6_UTIL_ERR_BAD_FORMAT;
    *mode = format;
    return 0;
}

extern "C" int srv6_sid_fmt_calc_sid_spec(uint32_t format, uint32_t behavior, uint8_t out[SRV6_SID_STRUCT_LEN])
{
    if (!out || !known(format))
        return SRV6_UTIL_ERR_BAD_FORMAT;
    memset(out, 0, SRV6_SID_STRUCT_LEN);
    if (format == SRV6_SID_FORMAT_BASE) {
        out[0] = k_base_block;
        out[1] = k_base_node;
        out[2] = k_base_func;
    } else {
        out[0] = k_usid_block;
        out[1] = k_usid_node;
        // A shift-only behaviour has no function part, so its structure totals 32 + 16 = 48 bits,
        // against 64 for other micro-SID behaviours and 80 for the base format.
        out[2] = srv6_util_endpoint_is_usid_shift_only(behavior) ? 0 : k_usid_func;
    }
    return 0;
}

extern "C" int srv6_sid_fmt_struct_is_valid(uint32_t format, uint32_t, const uint8_t st[SRV6_SID_STRUCT_LEN])
{
    if (!st || !known(format))
        return 0;
    // Byte 3 is left out of the sum because it is the unused one. Adding as unsigned keeps a sum
    // such as 200 + 100 from wrapping at 256.
    unsigned total = (unsigned)st[0] + st[1] + st[2] + st[4];
    if (total < 1 || total > 128)
        return 0;
    return format == SRV6_SID_FORMAT_BASE || (st[0] == k_usid_block && st[1] == k_usid_node);
}

extern "C" int srv6_sid_fmt_sid_is_valid(uint32_t format, const uint8_t sid[16], uint8_t sid_len)
{
    if (!sid || !known(format) || sid_len > 128)
        return 0;
    bool any = false;
    for (unsigned i = 0; i < 128; i++)
        if (bit_set(sid, i)) {
            // With sid_len 48, bit 47 may be set but bit 48 refuses the SID. A sid_len of 0
            // therefore refuses every SID.
            if (i >= sid_len)
                return 0;
            any = true;
        }
    return any;
}

extern "C" int srv6_util_endpoint_is_overlay(uint32_t b)
{
    return (b >= 16 && b <= 21) || b == 23 || b == 24 || (b >= 60 && b <= 68 && b != 66);
}

extern "C" uint32_t srv6_sid_fmt_overlay_behavior(uint32_t format, uint32_t b)
{
    if (!srv6_util_endpoint_is_overlay(b) || !known(format))
        return 0xffff;
    if (format == SRV6_SID_FORMAT_BASE || b >= 60)
        return b;
    // The first six codes sit at a fixed distance from their micro-SID forms: 16 + 44 = 60 and 21
    // + 44 = 65. The last two, 23 and 24, do not fit that step and are mapped by hand below.
    if (b <= 21)
        return b + 44;
    return b == 23 ? 67 : 68;
}

extern "C" int srv6_util_sid_struct_interop_update(uint8_t st[SRV6_SID_STRUCT_LEN])
{
    return !st || (unsigned)st[0] + st[1] + st[2] + st[4] > 128;
}

extern "C" int srv6_platform_get_encap_params(uint32_t *carrier_bits)
{
    unsigned long v;
    // The order matters: v is set by fact_number, so the range test must come after it.
    if (!carrier_bits || !fact_number("srv6_carrier_bits", "16", &v) || v > 128)
        return SRV6_UTIL_ERR_BAD_FORMAT;
    *carrier_bits = (uint32_t)v;
    return 0;
}

extern "C" int srv6_platform_behavior_supported(uint32_t behavior)
{
    const char *s = plat_fact("srv6_unsupported_behaviors", "");
    while (*s) {
        char *end = nullptr;
        unsigned long v = strtoul(s, &end, 10);
        if (end == s)
            return 1;  // a list the platform wrote wrong refuses nothing
        // The match is tested before the separator, so in "42;51" behaviour 42 is still refused,
        // while 51 is never reached and counts as supported.
        if (v == behavior)
            return 0;
        s = *end == ',' ? end + 1 : end;
        if (*end && *end != ',')
            return 1;
    }
    return 1;
}

extern "C" int srv6_platform_get_sid_block_params(uint32_t format, uint32_t *block_id_mask)
{
    unsigned long v;
    if (!block_id_mask || !known(format) || !fact_number("srv6_block_id_mask", "0xff", &v))
        return SRV6_UTIL_ERR_BAD_FORMAT;
    *block_id_mask = (uint32_t)v;
    return 0;
}

extern "C" int srv6_platform_sid_block_id(const uint8_t sid[16], uint8_t block_len, uint32_t *block_id)
{
    if (!sid || !block_id || (block_len > 0 && block_len < 8) || block_len > 128)
        return SRV6_UTIL_ERR_BAD_FORMAT;
    uint32_t id = 0;  // a SID whose structure names no block carries no block id
    // Takes the last 8 bits of the block: for a 32-bit block bits 24 to 31, which is byte 3, and
    // for a 40-bit block byte 4. With block_len 0 the loop does not run.
    for (unsigned i = block_len ? block_len - 8u : 0u; i < block_len; i++)
        id = id << 1 | (uint32_t)bit_set(sid, i);
    *block_id = id;
    return 0;
}

extern "C" int srv6_util_usid_list_pack(const uint8_t (*sids)[16], uint32_t count)
{
    if (!sids || count == 0)
        return 7;
    unsigned long max;
    if (!fact_number("srv6_max_carriers", "3", &max))
        max = 3;
    const uint32_t slots = srv6_util_get_num_usid_slots_in_carrier_with_fmt(128, SRV6_SID_FORMAT_USID_F3216);
    uint32_t carriers = 0, used = 0;
    const uint8_t *block = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        if (sids[i][4] == 0 && sids[i][5] == 0)
            return 6;
        // A SID is compared only with the block of the carrier being filled, so order counts:
        // blocks A, B, A need three carriers, while A, A, B need two. Seven SIDs of one block also
        // need two, as the seventh finds six slots used.
        if (!block || memcmp(block, sids[i], k_usid_block / 8) != 0 || used == slots) {
            carriers++;
            used = 0;
            block = sids[i];
        }
        used++;
    }
    return carriers > max ? 4 : 0;
}

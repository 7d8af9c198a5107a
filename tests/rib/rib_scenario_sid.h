// An SRv6 SID list as a producer hands it to the client library: the
// count at 0, the headend behaviour at 4, then one 48-byte record per SID
// (behaviour, format, the SID at 8, its length at 24, block and node
// lengths at 25 and 26).
#pragma once

#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace rib_scenario {

constexpr uint32_t kSidListHdr = 16, kSidRec = 48;

// Micro-SIDs (format 2) are 48 bits long, classic ones 128; SID i carries
// 0x10 + i in the micro-SID after the 32-bit block.
inline std::vector<uint8_t> sid_list(uint32_t format, uint32_t headend, uint8_t count, uint8_t block, uint8_t node)
{
    std::vector<uint8_t> l(kSidListHdr + kSidRec * count, 0);
    l[0] = count;
    memcpy(&l[4], &headend, 4);
    for (uint8_t i = 0; i < count; i++) {
        uint8_t *r = &l[kSidListHdr + kSidRec * i];
        uint32_t behaviour = 48;
        memcpy(r, &behaviour, 4);
        memcpy(r + 4, &format, 4);
        inet_pton(AF_INET6, "fcbb:bb00::", r + 8);
        r[13] = (uint8_t)(0x10 + i);
        r[24] = format == 2 ? 48 : 128;
        r[25] = block;
        r[26] = node;
    }
    return l;
}
// The record of SID i in such a list.
inline const uint8_t *sid_record(const std::vector<uint8_t> &l, uint8_t i) { return &l[kSidListHdr + kSidRec * i]; }

}  // namespace rib_scenario

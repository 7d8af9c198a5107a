// Addresses of the family under test for the RIB server scenarios.
#pragma once

#include <stdint.h>

namespace rib_scenario {
// An address of the family in 16 bytes (IPv4 in the first 4).
struct addr {
    uint8_t b[16];
};
// 10.<i high>.<i low>.0 or 2001:db8:<i>::
inline addr prefix_of(uint32_t afi, uint32_t i)
{
    addr a{};
    if (afi == 1) {
        a.b[0] = 10;
        a.b[1] = (uint8_t)(i >> 8);
        a.b[2] = (uint8_t)i;
    } else {
        a.b[0] = 0x20;
        a.b[1] = 0x01;
        a.b[2] = 0x0d;
        a.b[3] = 0xb8;
        a.b[4] = (uint8_t)(i >> 8);
        a.b[5] = (uint8_t)i;
    }
    return a;
}
// 192.0.2.<i + 1> or fe80::<i + 1>
inline addr nexthop(uint32_t afi, uint32_t i)
{
    addr a{};
    if (afi == 1) {
        a.b[0] = 192;
        a.b[2] = 2;
        a.b[3] = (uint8_t)(i + 1);
    } else {
        a.b[0] = 0xfe;
        a.b[1] = 0x80;
        a.b[14] = (uint8_t)((i + 1) >> 8);
        a.b[15] = (uint8_t)(i + 1);
    }
    return a;
}

}  // namespace rib_scenario

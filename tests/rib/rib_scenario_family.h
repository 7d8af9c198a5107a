// A RIB scenario fixture that writes its addresses and prefix lengths in
// the family under test.
#pragma once

#include <arpa/inet.h>

#include <vector>

#include "rib_scenario_fixture.h"

namespace rib_scenario {

class RibFamilyScenario : public RibScenario {
protected:
    // The family's address of the two texts, in 16 bytes (IPv4 in the first 4).
    std::vector<uint8_t> addr(const char *v4, const char *v6)
    {
        std::vector<uint8_t> a(16, 0);
        if (GetParam().afi == 1)
            inet_pton(AF_INET, v4, a.data());
        else
            inet_pton(AF_INET6, v6, a.data());
        return a;
    }
    uint8_t plen() const { return GetParam().afi == 1 ? 24 : 48; }
};

}  // namespace rib_scenario

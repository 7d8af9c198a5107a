// A RIB scenario fixture that writes its addresses and prefix lengths in
// the family under test.
#pragma once

#include <arpa/inet.h>

#include <vector>

#include "rib_scenario_fixture.h"

namespace rib_scenario {

class RibFamilyScenario : public RibScenario {
protected:
    bool v4() const { return GetParam().afi == 1; }
    // The family's address of the two texts, in 16 bytes (IPv4 in the first 4).
    std::vector<uint8_t> addr(const char *a4, const char *a6)
    {
        std::vector<uint8_t> a(16, 0);
        EXPECT_EQ(v4() ? inet_pton(AF_INET, a4, a.data()) : inet_pton(AF_INET6, a6, a.data()), 1);
        return a;
    }
    uint8_t plen() const { return v4() ? 24 : 48; }
};

}  // namespace rib_scenario

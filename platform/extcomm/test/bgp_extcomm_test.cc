/*
 * Runs pairs of community sets through the comparison and checks the sign of each result, then
 * compares two null sets.
 */
#include "bgp_extcomm.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ExtcommCost, Table)
{
    const uint64_t rt = 0x0002000100000064ull;  // a route target, not a cost
    struct tc {
        std::vector<uint64_t> a, b;
        int want;
    } cases[] = {
        {{bgp_extcomm_cost_make(128, 1, 10)}, {bgp_extcomm_cost_make(128, 1, 20)}, -1},
        {{bgp_extcomm_cost_make(128, 1, 20)}, {bgp_extcomm_cost_make(128, 1, 10)}, 1},
        {{bgp_extcomm_cost_make(128, 1, 10)}, {bgp_extcomm_cost_make(128, 1, 10), rt}, 0},
        // The lower community id decides first.
        {{bgp_extcomm_cost_make(128, 1, 50), bgp_extcomm_cost_make(128, 2, 1)},
         {bgp_extcomm_cost_make(128, 1, 40), bgp_extcomm_cost_make(128, 2, 99)},
         1},
        // A missing community counts the default cost.
        {{bgp_extcomm_cost_make(128, 1, 10)}, {}, -1},
        {{bgp_extcomm_cost_make(128, 1, 0x7FFFFFFF)}, {rt}, 0},
        {{bgp_extcomm_cost_make(128, 3, 0xFFFFFFF0)}, {}, 1},
        // Repeated community: the lowest cost counts.
        {{bgp_extcomm_cost_make(128, 1, 30), bgp_extcomm_cost_make(128, 1, 5)}, {bgp_extcomm_cost_make(128, 1, 6)}, -1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        auto &c = cases[i];
        // The sets only point into the case's vectors, which outlive the call. Flags are 1 even
        // for sets without a cost, as the comparison reads count and values alone.
        bgp_extcomm_set_t a{(uint16_t)c.a.size(), 1, c.a.data()}, b{(uint16_t)c.b.size(), 1, c.b.data()};
        int r = bgp_extcomm_cost_compare(&a, &b, 0);
        // The header promises only a sign, so the result is brought to -1, 0 or 1 first: 5 would
        // give 1 - 0 = 1.
        EXPECT_EQ((r > 0) - (r < 0), c.want) << "case " << i;
    }
    // Null sets count as empty, so neither is preferred.
    EXPECT_EQ(bgp_extcomm_cost_compare(nullptr, nullptr, 0), 0);
}

// SRv6 utility calls: shift-only behaviours, carrier slots, the platform's
// encapsulation function.
#include <gtest/gtest.h>

#include <fstream>

#include "plat_root.h"
#include "srv6_util.h"
#include "tessa_test.h"

TEST(Srv6Util, ShiftOnlyBehaviours)
{
    for (uint32_t f : {SRV6_END_FUNC_UN_SHIFT, SRV6_END_FUNC_UA_SHIFT})
        EXPECT_TRUE(srv6_util_endpoint_is_usid_shift_only(f)) << f;
    for (uint32_t f : {0u, 2u, 48u, 57u, 62u})
        EXPECT_FALSE(srv6_util_endpoint_is_usid_shift_only(f)) << f;
}

TEST(Srv6Util, CarrierSlots)
{
    struct {
        uint32_t len, fmt, slots;
    } cases[] = {{128, SRV6_SID_FORMAT_USID_F3216, 6}, {64, SRV6_SID_FORMAT_USID_F3216, 2},
                 {48, SRV6_SID_FORMAT_USID_F3216, 1}, {32, SRV6_SID_FORMAT_USID_F3216, 0},
                 {128, SRV6_SID_FORMAT_BASE, 1},      {129, SRV6_SID_FORMAT_USID_F3216, 0}};
    for (auto &c : cases)
        EXPECT_EQ(c.slots, srv6_util_get_num_usid_slots_in_carrier_with_fmt(c.len, c.fmt)) << c.len << " " << c.fmt;
}

TEST(Srv6Util, EncapFunctionIsAPlatformFact)
{
    tessa_test::TempRoot root;
    plat_fact_reload();
    EXPECT_EQ(1, srv6_platform_get_encap_func());
    plat_mkdirs((root.path() + "/etc").c_str(), 0755);
    std::ofstream(root.path() + "/etc/platform.conf") << "srv6_encap_func=3\n";
    plat_fact_reload();
    EXPECT_EQ(3, srv6_platform_get_encap_func());
    plat_fact_reload();
}

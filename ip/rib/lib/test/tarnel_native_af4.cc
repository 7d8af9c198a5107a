// The shared native header compiles, with its layout checks, for the
// family this file is built for (the test builds it for both).
#include <tarnel/rib_native.h>

#include <gtest/gtest.h>

#define TARNEL_CAT2(a, b) a##b
#define TARNEL_CAT(a, b) TARNEL_CAT2(a, b)

TEST(TarnelNative, TARNEL_CAT(LayoutFamily, RIB_AF_FAMILY))
{
    EXPECT_EQ(sizeof(rib_routetype), RIB_ROUTE_FIXED_LEN);
    EXPECT_EQ(sizeof(rib_pathtype), RIB_PATH_BASE_LEN);
    EXPECT_EQ(RIB_NATIVE_AFI, RIB_AF_FAMILY == 4 ? 1u : 2u);
}

// liboptarn's exports against the names of its interface (test data).
#include <gtest/gtest.h>

#include "tessa_test.h"
#include "ymap_test_support.h"

TEST(OptarnExports, MatchTheInterface)
{
    size_t required = 0;
    ymap_test::check_exports(tessa_test::bin_path("../lib/liboptarn.so"),
                             "manageability/yang/framework/mapping/ocoptical/test/expected_exports.txt", &required);
    EXPECT_EQ(required, 149u);
}

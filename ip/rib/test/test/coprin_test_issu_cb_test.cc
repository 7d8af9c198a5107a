// The ISSU folder's callbacks given crafted updates: fewer paths than
// expected, one route or opaque too many, a protocol id that differs. Each
// is logged, the case goes on, and nothing is read past what the update or
// the expectations hold (the records are exact-size heap blocks).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "coprin_test_script.h"
#include "script_capture.h"
#include "zeltf.h"

extern "C" {
extern int ix_reached;
void ix_register(void);
}

namespace {

std::string run(const std::string &script, int *status) { return coprin_test::run_script(script, status); }

struct Case {
    const char *name;
    int reached;              // what the case records after its last callback
    const char *const logged; // a line the callback logs
};

class IssuCallbacks : public ::testing::TestWithParam<Case> {};

TEST_P(IssuCallbacks, LogAndGoOn)
{
    const Case &c = GetParam();
    zeltf_reset();
    ix_register();
    ix_reached = 0;
    int st = 0;
    std::string out = run(std::string("run ix ") + c.name + "\n", &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find(std::string("FAIL ix/") + c.name + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    EXPECT_EQ(ix_reached, c.reached) << "the case ran on after its callbacks\n" << out;
    zeltf_reset();
}

INSTANTIATE_TEST_SUITE_P(
    Updates, IssuCallbacks,
    ::testing::Values(
        Case{"case_route_fewer_paths", 1, "check_route_paths: Expected: 4, Got: 2. "},
        Case{"case_route_one_too_many", 2, "every expected route was already received"},
        Case{"case_opaque_one_too_many", 2,
             "Expected: 2 to be Less/Eq to: 1. Received more callbacks then expected"},
        Case{"case_protoid_mismatch", 1, "Expected: 7, Got: 8. "}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace

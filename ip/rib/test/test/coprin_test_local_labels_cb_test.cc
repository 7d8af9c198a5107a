// The local-label folder's route callback given crafted routes: a route
// with two paths, another label or other extended flags is logged and still
// counted; flags that differ above their low 32 bits are not looked at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "coprin_test_script.h"
#include "script_capture.h"
#include "zeltf.h"

extern "C" {
extern int lx_received;
void lx_register(void);
}

namespace {

std::string run(const std::string &script, int *status) { return coprin_test::run_script(script, status); }

struct Case {
    const char *name;
    const char *logged;  // the callback's line; none: the case passes
};

class LocalLabelsRouteCallback : public ::testing::TestWithParam<Case> {};

TEST_P(LocalLabelsRouteCallback, LogsAndCounts)
{
    const Case &c = GetParam();
    zeltf_reset();
    lx_received = -1;
    lx_register();
    int st = 0;
    std::string out = run(std::string("run lx ") + c.name + "\n", &st);
    EXPECT_EQ(lx_received, 1) << "the route counts whatever was logged\n" << out;
    if (c.logged) {
        EXPECT_EQ(st, 1) << out;
        EXPECT_NE(out.find(std::string("FAIL lx/") + c.name + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    } else {
        EXPECT_EQ(st, 0) << out;
        EXPECT_NE(out.find(std::string("PASS lx/") + c.name + "\n"), std::string::npos) << out;
    }
    zeltf_reset();
}

INSTANTIATE_TEST_SUITE_P(
    Routes, LocalLabelsRouteCallback,
    ::testing::Values(Case{"case_two_paths", "helper_route_cb: Expected: 1, Got: 2. bad path count"},
                      Case{"case_other_label", "helper_route_cb: Expected: 16002, Got: 16001. bad local label"},
                      Case{"case_other_ext_flags",
                           "helper_route_cb: Expected: 0x00000400, Got: 0x00000008. bad extended flags"},
                      Case{"case_high_ext_flags_ignored", nullptr}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace

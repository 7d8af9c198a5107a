// The next-hop folder's callbacks given crafted next-hop records: a
// destination path without an mLDP root (index -1), a root index past the
// record's roots, fewer paths than roots expected and a record of another
// table are each logged and the case goes on, while a metric other than the
// expected one ends the case; nothing is read past the record's counts (roots past the count
// are made to look right, so reading one would pass the case); the spy
// keeps the last of several next hops.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coprin_test_script.h"
#include "script_capture.h"
#include "zeltf.h"

extern "C" {
extern int nx_reached;
void nx_register(void);
}

namespace {

std::string run(const std::string &script, int *status) { return coprin_test::run_script(script, status); }

struct Case {
    const char *name;
    bool passes;
    std::vector<const char *> logged;  // lines the callback logs, in order
    bool ends = false;                  // the callback's hard check ends the case
};

class NhCallbacks : public ::testing::TestWithParam<Case> {};

TEST_P(NhCallbacks, LogAndGoOn)
{
    const Case &c = GetParam();
    zeltf_reset();
    nx_register();
    nx_reached = 0;
    int st = 0;
    std::string out = run(std::string("run nx ") + c.name + "\n", &st);
    EXPECT_EQ(st, c.passes ? 0 : 1) << out;
    EXPECT_NE(out.find(std::string(c.passes ? "PASS" : "FAIL") + " nx/" + c.name + "\n"), std::string::npos) << out;
    size_t at = 0;
    for (const char *l : c.logged) {
        size_t f = out.find(l, at);
        EXPECT_NE(f, std::string::npos) << "missing, or out of order: " << l << "\n" << out;
        if (f != std::string::npos)
            at = f;
    }
    if (c.ends)
        EXPECT_EQ(nx_reached, 0) << "the case ran on after the callback's failed hard check\n" << out;
    else
        EXPECT_EQ(nx_reached, 1) << "the case did not run on after the callback as it should\n" << out;
    zeltf_reset();
}

INSTANTIATE_TEST_SUITE_P(
    Records, NhCallbacks,
    ::testing::Values(
        Case{"case_mldp_all_roots", true, {}},
        Case{"case_mldp_missing_roots",
             false,
             {"Expected: an mLDP root, Got: index -1 of 1. Destination path 1 has no mLDP root",
              "Expected: an mLDP root, Got: index 1 of 1. Destination path 2 has no mLDP root",
              "Expected: 4, Got: 3. No destination path 3 for its mLDP root"}},
        Case{"case_metric_mismatch", false, {"Expected: 1024, Got: 512. ", "case ended by a failed hard check"},
             true},
        Case{"case_metric_match", true, {}},
        Case{"case_default_keeps_last", true, {}},
        Case{"case_wrong_table", false, {"Expected: 3758096384, Got: 3758096385. AFI: 1, Clear event for wrong tableid"}}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace

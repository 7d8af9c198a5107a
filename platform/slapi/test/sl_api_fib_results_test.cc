// Forwarding's answer for a route batch, turned into the routes' results:
// built answers, including one that says forwarding refused more than it
// names (which a running system shows only past thousands of refusals).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sl_api_backend.h"
#include "sl_api_gribi.h"
#include "sl_api_int.h"

namespace {
using slapi::FibRefused;

sl_api_route_s route(uint8_t third)
{
    sl_api_route_s r;
    r.prefix = {10, 0, third, 0};
    r.len = 24;
    return r;
}
FibRefused::Route refused(uint8_t third, const char *why)
{
    FibRefused::Route x{};
    x.prefix[0] = 10;
    x.prefix[2] = third;
    x.len = 24;
    x.why = why;
    return x;
}
}  // namespace

TEST(SlApiFibResults, EachRouteTakesWhatTheAnswerSaysOfIt)
{
    struct Case {
        const char *what;
        bool ok;
        std::vector<FibRefused::Route> named;
        bool more;
        std::vector<bool> failed;  // routes 1, 2, 3 (route 4 never waited)
        std::string why2;          // route 2's error text
    };
    const Case cases[] = {
        {"one named", true, {refused(2, "an MPLS label push")}, false, {false, true, false},
         "not programmed in forwarding: an MPLS label push"},
        {"none named", true, {}, false, {false, false, false}, ""},
        {"one named, more refused than named", true, {refused(2, "an MPLS label push")}, true, {true, true, true},
         "not known to be programmed in forwarding: forwarding refused more routes of the table than it named"},
        {"more refused, none named", true, {}, true, {true, true, true},
         "not known to be programmed in forwarding: forwarding refused more routes of the table than it named"},
        {"answer lost", false, {}, false, {true, true, true},
         "not known to be programmed in forwarding: forwarding's answer was lost"},
        {"a route that did not wait", true, {refused(4, "no next hop")}, false, {false, false, false}, ""},
    };
    for (const Case &c : cases) {
        std::vector<sl_api_route_s> rs = {route(1), route(2), route(3), route(4)};
        std::vector<sl_api_route_s *> ptrs;
        for (auto &r : rs)
            ptrs.push_back(&r);
        FibRefused answer;
        answer.routes = c.named;
        answer.more = c.more;
        size_t want = 0;
        for (bool f : c.failed)
            want += f;
        EXPECT_EQ(slapi::routes_fib_results(ptrs, {0, 1, 2}, c.ok, answer, "default"), want) << c.what;
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(rs[i].result, c.failed[i] ? SL_API_FIB_FAILED : 0) << c.what << ", route " << i + 1;
        EXPECT_EQ(rs[3].result, 0) << c.what << ": a route that did not wait keeps its result";
        EXPECT_EQ(rs[1].err_string, c.why2) << c.what;
    }
}

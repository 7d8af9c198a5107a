/*
 * Checks plat_json_bounds with small limits on short texts, JSON or not, then at the edge of the
 * byte limit and on deep nesting under the header's own limits.
 */
#include "plat_json_bounds.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// With the default depth of 3, "[[[1]]]" just fits and a fourth open bracket is refused.
int bounds(const std::string &t, unsigned depth = 3, uint64_t bytes = 1000)
{
    return plat_json_bounds(t.data(), t.size(), depth, bytes);
}

}  // namespace

TEST(JsonBounds, CountsOpenLevelsOutsideStrings)
{
    struct Case {
        std::string text;
        int want;
    } cases[] = {
        {"", PLAT_JSON_WITHIN},
        {"\"x\"", PLAT_JSON_WITHIN},
        {"[[[1]]]", PLAT_JSON_WITHIN},
        {"[[[[1]]]]", PLAT_JSON_TOO_DEEP},
        {R"({"a":{"b":[{}]}})", PLAT_JSON_TOO_DEEP},
        {R"({"a":[1],"b":[2],"c":[3],"d":[4]})", PLAT_JSON_WITHIN},
        // Brackets inside strings, escaped quotes included, do not count.
        {R"(["[[[[", "\"[[[[", "\\"])", PLAT_JSON_WITHIN},
        {R"(["\\"[[[[])", PLAT_JSON_TOO_DEEP},
        // Text that is not JSON is still bounded: closers never go below 0.
        {"]]]]][[[[", PLAT_JSON_TOO_DEEP},
        {"\"unterminated [[[[", PLAT_JSON_WITHIN},
        {"\"\\", PLAT_JSON_WITHIN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bounds(c.text), c.want) << c.text;
}

TEST(JsonBounds, RefusesTextPastTheSize)
{
    // Exactly max_bytes still passes, since only a greater length is too large.
    EXPECT_EQ(bounds(std::string(1000, ' ')), PLAT_JSON_WITHIN);
    EXPECT_EQ(bounds(std::string(1001, ' ')), PLAT_JSON_TOO_LARGE);
    // 100000 bytes are far below PLAT_JSON_MAX_BYTES, so depth alone refuses this text, at its
    // 65th bracket.
    std::string deep(100000, '[');
    EXPECT_EQ(plat_json_bounds(deep.data(), deep.size(), PLAT_JSON_MAX_DEPTH, PLAT_JSON_MAX_BYTES),
              PLAT_JSON_TOO_DEEP);
}

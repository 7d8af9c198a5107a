// Registrations are kept per component, whole or not at all.
#include <errno.h>
#include <gtest/gtest.h>

#include "fim.h"

// Runs a table of cases in order against one shared registry, then reads a description back and
// checks that a reset empties it. The order matters: the refused cases come first, so their count
// of 0 shows that nothing was left behind, and the last case needs the two points registered just
// before it.
TEST(Fim, ComponentRegistersOnceWholeOrNotAtAll)
{
    fim_reset();
    char table[2][FIM_DESC_LEN] = {"first point", "second point"};
    char unended[1][FIM_DESC_LEN];
    memset(unended[0], 'x', FIM_DESC_LEN);
    struct {
        const char *what, *component;
        const char (*descs)[FIM_DESC_LEN];
        uint32_t count;
        int rc;
        uint32_t points;
    } cases[] = {
        {"no component", nullptr, table, 2, EINVAL, 0},
        {"empty component", "", table, 2, EINVAL, 0},
        {"no description", "c", table, 0, EINVAL, 0},
        {"a description without its end", "c", unended, 1, EINVAL, 0},
        {"registered", "c", table, 2, 0, 2},
        {"again", "c", table, 1, EEXIST, 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fim_register_component(c.component, c.descs, c.count), c.rc) << c.what;
        // Offering one description again must leave the count at 2.
        EXPECT_EQ(fim_component_points("c", 0, nullptr, 0), c.points) << c.what;
    }
    char d[FIM_DESC_LEN];
    EXPECT_EQ(fim_component_points("c", 1, d, sizeof d), 2u);
    EXPECT_STREQ(d, "second point");
    fim_reset();
    EXPECT_EQ(fim_component_points("c", 0, nullptr, 0), 0u);
}

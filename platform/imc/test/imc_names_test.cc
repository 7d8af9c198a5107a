// The stand-in's interface name strings: internal and display forms.
#include <errno.h>

#include <gtest/gtest.h>

#include "imc_client.h"

TEST(ImcNames, DisplayReversesInternal)
{
    char buf[64];
    const struct {
        const char *internal, *display;
    } rows[] = {{"x_y", "x/y"}, {"Gig0_0_0_1", "Gig0/0/0/1"}, {"plain", "plain"}};
    for (const auto &r : rows) {
        ASSERT_EQ(0, imc_display_namestring(r.internal, buf, sizeof buf, 0)) << r.internal;
        EXPECT_STREQ(r.display, buf);
        char back[64];
        ASSERT_EQ(0, im_internal_namestring(buf, back, sizeof back));
        EXPECT_STREQ(r.internal, back);
    }
    EXPECT_EQ(EINVAL, imc_display_namestring("", buf, sizeof buf, 0));
    EXPECT_EQ(EINVAL, imc_display_namestring(nullptr, buf, sizeof buf, 0));
    EXPECT_EQ(EINVAL, imc_display_namestring("x_y", buf, sizeof buf, 1));
    EXPECT_EQ(ERANGE, imc_display_namestring("x_y", buf, 3, 0));
    EXPECT_STREQ("", buf);
}

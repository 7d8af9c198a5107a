// The bounded string functions the components rely on refuse what does not
// fit instead of overrunning.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include "safe_mem_lib.h"
#include "safe_str_lib.h"
}

namespace {

TEST(Safec, BoundedCopiesAndCompares)
{
    char small[8];
    EXPECT_EQ(strcpy_s(small, sizeof small, "abc"), EOK);
    EXPECT_STREQ(small, "abc");
    EXPECT_NE(strcpy_s(small, sizeof small, "much too long"), EOK);
    EXPECT_EQ(small[0], '\0');  // a refused copy leaves an empty text

    EXPECT_EQ(strncpy_s(small, sizeof small, "abcdef", 3), EOK);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(strcat_s(small, sizeof small, "de"), EOK);
    EXPECT_STREQ(small, "abcde");
    EXPECT_NE(strcat_s(small, sizeof small, "xyz"), EOK);

    int ind = 1;
    EXPECT_EQ(strcmp_s("same", 5, "same", &ind), EOK);
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(strnlen_s("abcdef", 4), 4u);
    char *found = nullptr;
    char hay[] = "ssh/server/error";
    EXPECT_EQ(strstr_s(hay, sizeof hay, "server", 6, &found), EOK);
    EXPECT_EQ(found, hay + 4);

    char dst[4];
    EXPECT_EQ(memcpy_s(dst, sizeof dst, "wxyz", 4), EOK);
    // A length known only at run time, as lengths from outside are.
    volatile rsize_t too_long = 7;
    EXPECT_NE(memcpy_s(dst, sizeof dst, "toolong", too_long), EOK);
    EXPECT_EQ(memset_s(dst, sizeof dst, 0, sizeof dst), EOK);
    int diff = 1;
    EXPECT_EQ(memcmp_s(dst, sizeof dst, "\0\0\0\0", 4, &diff), EOK);
    EXPECT_EQ(diff, 0);
}

}  // namespace

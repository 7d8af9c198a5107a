// The shared environment of the server core's tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

TEST(RibTestEnvDeath, ChildLogsUnderItsParentsRoot)
{
    // The child runs afresh and dies without tearing down: a root of its
    // own would stay behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string root = getenv("TESSA_ROOT");
    EXPECT_EXIT(
        {
            fprintf(stderr, "root %s.\n", getenv("TESSA_ROOT"));
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "root " + root + "\\.");
}

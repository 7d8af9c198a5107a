// The interface-map producer: a publication is seen by a reader in another
// process, a later one of the same index replaces it, a removal drops it,
// and bad names change nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "oc_ifmap.h"
#include "ocoptical_ifmap.h"
#include "tessa_test.h"

namespace {

// The name another process reads for index ("" when none).
std::string read_elsewhere(uint32_t index)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char buf[64] = "";
        if (ocoptical_ifmap_c_find_ifname(index, buf, sizeof buf) == 0)
            (void)!write(fds[1], buf, strlen(buf));
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got;
}

TEST(OcIfmap, PublishedNamesReachAnotherProcess)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(oc_ifmap_p_init(), 0);
    EXPECT_EQ(read_elsewhere(7), "");
    ASSERT_EQ(oc_ifmap_publish("CoherentDSP0_2_0_1", 7, 1), 0);
    ASSERT_EQ(oc_ifmap_publish("HundredGigE0_2_0_1", 3, 1), 0);
    EXPECT_EQ(read_elsewhere(7), "CoherentDSP0_2_0_1");
    EXPECT_EQ(read_elsewhere(3), "HundredGigE0_2_0_1");
    ASSERT_EQ(oc_ifmap_publish("HundredGigE0_2_0_1_0", 3, 1), 0);
    EXPECT_EQ(read_elsewhere(3), "HundredGigE0_2_0_1_0");
    ASSERT_EQ(oc_ifmap_publish(nullptr, 3, 0), 0);
    EXPECT_EQ(read_elsewhere(3), "");
    for (const char *bad : {"", "two words", "line\nbreak", (const char *)nullptr})
        EXPECT_EQ(oc_ifmap_publish(bad, 9, 1), EINVAL);
    EXPECT_EQ(oc_ifmap_publish(std::string(64, 'x').c_str(), 9, 1), EINVAL);
    EXPECT_EQ(read_elsewhere(7), "CoherentDSP0_2_0_1");
}

}  // namespace

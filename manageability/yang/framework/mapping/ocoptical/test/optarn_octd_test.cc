// The optical graph end to end: terminal-device edits through the
// terminal-device stand-in, the real yfwmap and the broker. Four 100G
// clients on a 400G optical channel write the transponder mode and DAC rate
// and commit, and another process reads the published names; a trunk
// mismatch is refused by the commit callback; a loop and an over-allocation
// are refused with their messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "ocoptical_ifmap.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"liboctd.so", "manageability/yang/framework/mapping/ocoptical/test"};

int yfwmap(std::vector<std::string> more, std::string *out)
{
    std::vector<std::string> a = {"--bind-ov", "octd_terminal_device_to_low", "--kind", "1",
                                  "--commit-cb", "test_ocoptical_commit_cb", "--discard-cb", "test_ocoptical_discard_cb"};
    a.insert(a.end(), more.begin(), more.end());
    int status = 0;
    *out = kPlug.run(a, true, &status);
    return status;
}

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

TEST(OptarnEndToEnd, FourClientsCommitAndPublish)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    std::ofstream(root.host("/etc/imc/interfaces")) << "0x100 HundredGigE0/2/0/1\n";
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    ASSERT_EQ(yfwmap({"R:four_clients.xml", "--commit"}, &out), 0) << out;
    EXPECT_TRUE(has(out, "xponder = \"4x100\"")) << out;
    EXPECT_TRUE(has(out, "optics-dac-rate = \"1:1.50\"")) << out;
    EXPECT_TRUE(has(out, "commit-cb: test_ocoptical_commit_cb\nstatus: 0x00000000")) << out;
    EXPECT_TRUE(has(out, "commit: done")) << out;
    char name[64] = "";
    EXPECT_EQ(ocoptical_ifmap_c_find_ifname(100, name, sizeof name), 0);
    EXPECT_STREQ(name, "CoherentDSP0_2_0_1");
    EXPECT_EQ(ocoptical_ifmap_c_find_ifname(1, name, sizeof name), 0);
    EXPECT_STREQ(name, "HundredGigE0_2_0_1");
}

TEST(OptarnEndToEnd, Refusals)
{
    tessa_test::TempRoot root;
    const struct {
        const char *file;
        const char *status, *message;
    } cases[] = {
        {"trunk_mismatch.xml", "commit-cb: test_ocoptical_commit_cb\nstatus: 0xaaf2f400",
         "Invalid request :Optical allocation via Operational Mode and Logical channel bandwidth allocation mismatch"},
        {"over_allocation.xml", "status: 0xaaf2f400",
         "Config failed: Allocated BW 101000000 exceeds rate class BW 100000000 for logical_channel 100"},
        {"loop.xml", "status: 0xaaf2f400", "error-message: Loop found between"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_NE(yfwmap({std::string("R:") + c.file}, &out), 0) << c.file << "\n" << out;
        EXPECT_TRUE(has(out, c.status)) << c.file << "\n" << out;
        EXPECT_TRUE(has(out, c.message)) << c.file << "\n" << out;
    }
}

}  // namespace
